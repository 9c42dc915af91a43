#pragma once
// The settings the application applies to the mixer deck whenever settings
// are applied: the headroom of the outputs and the record bus, what the
// record bus records, the mono switches of the master and monitor buses,
// the phase-sync mode of the decks and whether a loaded track starts at its
// first load marker.
//
// Threads: read on the thread that applies settings (the GUI thread), under
// the store's own lock.

#include <cstdint>

class SettingsStore;

struct MixerSettings {
    static constexpr const char* kHeadroomKey = "Mixer.Headroom";                     // float, dB
    static constexpr const char* kRecordingSourceKey = "Recording.Source";            // -1 the mix, 0..3 an input, 4 "Send FX In"
    static constexpr const char* kMasterMonoKey = "Routing.Out.Internal.Master.Mono"; // bool
    static constexpr const char* kMonitorMonoKey = "Routing.Out.Internal.Monitor.Mono";
    static constexpr const char* kSyncModeKey = "Transport.SyncMode"; // 1: phase sync
    static constexpr const char* kJumpToLoadMarkerKey = "Loading.Advanced.CueToMarker"; // bool

    float headroomDb = 0.0f;
    int32_t recordingSource = -1;
    bool masterMono = false;
    bool monitorMono = false;
    int32_t syncMode = 0;
    bool jumpToLoadMarker = false;

    // Each key's stored value, or its default when the store holds none; a
    // key the store does not know leaves its field as it is.
    static MixerSettings read(const SettingsStore& store);
    // The headroom as a linear gain: 10^(dB x 0.05).
    float headroomGain() const;
};
