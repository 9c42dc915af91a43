#pragma once
// The mix recorder's panel (form 119): the record gain, record, cut, edit
// and delete-last buttons, the broadcast button, the record level meters
// and the status line, which every timer event sets from the recorders'
// published state: "Not Rec." while the file recorder is idle, else "Rec. "
// with the size and the time of the current file (since the last cut).
// The record button is lit and the cut button usable exactly while the
// recorder records; the broadcast button blinks while connecting or while
// switched on without a connection (waiting to reconnect), 160 ms on and off
// at the 20 ms tick.
//
// GUI thread.

#include "Base/GUI/Panels/PanelKnobs.h"

#include <cstdint>

namespace RecorderControls {
constexpr int32_t kAudioRecorderGain = 29;
constexpr int32_t kAudioRecorderCut = 2055;
constexpr int32_t kAudioRecorderOn = 2056;
constexpr int32_t kBroadcastingOn = 2057;
constexpr int32_t kRecordLevelLeft = 2698;
constexpr int32_t kRecordLevelRight = 2699;
constexpr int32_t kRecordClipLeft = 2700;
constexpr int32_t kRecordClipRight = 2701;
constexpr int32_t kEditLastRecordedTrack = 3082;
constexpr int32_t kDeleteLastRecordedTrack = 3083;
} // namespace RecorderControls

class AudioRecorderForm : public KnobPanelForm {
public:
    static constexpr int32_t kResource = 119;
    static constexpr int32_t kStatusKey = 4;
    static constexpr int32_t kRecordKey = 31;
    static constexpr int32_t kCutKey = 32;
    static constexpr int32_t kBroadcastKey = 43;
    explicit AudioRecorderForm(PanelEngine* engine);

    bool handleEvent(int32_t type, void* event) override;
    // Its handling acts on the tick itself.
    bool hearsTicksItself() const override { return true; }
    // The status line's text for the recorder's state; any size and time
    // (2^64 - 1 bytes included) formats without overflow.
    static Hcy::GP::String statusText(bool recording, uint64_t bytes, uint64_t seconds);
    // The timer event's work.
    void updateStatus();
    uint32_t blinkCounter() const { return m_blink; }

private:
    uint32_t m_blink = 0;
};
