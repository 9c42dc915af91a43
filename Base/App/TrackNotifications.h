#pragma once
// What the application does when a deck's track could not be loaded, and
// when a playing track has been heard long enough to count as played.
//
// A failed load: the file is named in the log (IDS_UNPLAYABLE_FILE, as a
// warning), the collection's entry loses its present flag, the
// application's observers hear of it (IAppBaseSink::onDeckLoadFailed), and
// in cruise mode the deck asks for the next track ("Load Next") once,
// unless by the time the notice runs it has been given a track or is
// loading one.
//
// A played track ("Track Playtime reached threshold" of the deck): the
// track's collection entry counts one more play, is marked played on
// today's date and is appended to the play history; while the broadcast is
// on air the stream's artist and title follow it, each sent only when it
// differs from the one sent last (a track played twice sends nothing the
// second time). A track the collection does not hold is neither counted
// nor entered into the history.
//
// Threads: the mixer deck reports a failed load on its load thread
// (loadFailed); the report is handed to the GUI thread, where everything
// else here runs: onTrackLoadFailed and onTrackPlayed, the latter being the
// handler of a GUI-list control.
//
// When a track counts as played is the engine's per-block accounting
// against the played-state delay kept here: "Transport.PlayedStateDelay"
// (seconds, 10 until the settings are read), read by the audio thread.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "Base/Audio/Mixer/MixerDeckInterface.h"
#include "Base/Settings/IAppBaseSink.h"
#include "Base/Utils/SmartPtr.h"
#include "libs/gp/String.h"

namespace Hcy::GP {
class DateTime;
}
class BroadcastStorageAudioRecorder;
class CallbackSink;
class ContentEntry;
class ContentListAccessorBase;
class SorvaneEngine;

class TrackNotifications : public MixerDeckSink, public IAppBaseSink {
public:
    static constexpr const char* kUnplayableFileId = "IDS_UNPLAYABLE_FILE";
    // Control ids.
    static constexpr int32_t kLoadNext = 2176;
    static constexpr int32_t kTrackPlaytimeReachedThreshold = 2410;
    static constexpr const char* kPlayedStateDelayKey = "Transport.PlayedStateDelay";
    static constexpr float kDefaultPlayedStateDelay = 10.0f;

    struct Services {
        // The application's observers (IAppBaseSink entries); may be null.
        CallbackSink* appSinks = nullptr;
        // The play recorder with the history list; null while there is none.
        std::function<ContentListAccessorBase*()> history;
        // The broadcast recorder; null while there is none.
        std::function<BroadcastStorageAudioRecorder*()> broadcast;
        // Runs a job on the GUI thread; empty: invokeInGuiThread.
        std::function<void(std::function<void()>)> toGuiThread;
        // The local date and time; empty: the wall clock.
        std::function<void(Hcy::GP::DateTime&)> clock;
        // Whether the deck still waits for a track: holds none and loads
        // none (GUI thread). The failure's notice runs after the failure,
        // and meanwhile cruise mode may have given the deck its next track.
        // Empty: the deck waits.
        std::function<bool(int32_t deck)> awaitsTrack;
    };

    // Adds itself to the engine's mixer-deck listeners and binds
    // onTrackPlayed to "Track Playtime reached threshold" (when the engine's
    // control table has it). GUI thread, before the first engine block.
    TrackNotifications(SorvaneEngine& engine, Services services);
    // Leaves the listeners (waiting for a notice under way) and unbinds the
    // handler.
    ~TrackNotifications() override;
    TrackNotifications(const TrackNotifications&) = delete;
    TrackNotifications& operator=(const TrackNotifications&) = delete;

    // Load thread: hands the failure to the GUI thread, the entry counted.
    void loadFailed(int32_t deck, ContentEntry* entry) override;
    // Load thread: the application's observers hear of the deck's new
    // track (IAppBaseSink::onDeckTrackChanged) on this thread.
    void loadSucceeded(int32_t deck, ContentEntry* entry) override;

    // GUI thread. `entry` is the track the deck failed on (may be null).
    void onTrackLoadFailed(int32_t deck, const SmartPtr<ContentEntry>& entry);
    // GUI thread: the track loaded on the deck has been played.
    void onTrackPlayed(int32_t deck);

    // The settings round: "Transport.PlayedStateDelay" (a store without it
    // leaves the delay).
    void readSettings(SettingsStore& store) override;
    // Seconds a track plays before it counts as played. Any thread, the
    // audio thread included (one atomic load).
    float playedStateDelay() const { return m_playedStateDelay.load(std::memory_order_relaxed); }

    // The deck that reported the last played track (-1: none yet).
    int32_t lastPlayedDeck() const { return m_lastPlayedDeck; }
    // The artist and title last sent to the broadcast stream.
    const Hcy::GP::String& lastArtistSent() const { return m_lastArtist; }
    const Hcy::GP::String& lastTitleSent() const { return m_lastTitle; }

private:
    void sendToBroadcast(const Hcy::GP::String& artist, const Hcy::GP::String& title);

    SorvaneEngine& m_engine;
    Services m_services;
    int32_t m_lastPlayedDeck = -1;
    Hcy::GP::String m_lastArtist;
    Hcy::GP::String m_lastTitle;
    std::atomic<float> m_playedStateDelay{kDefaultPlayedStateDelay};
    // Jobs handed to the GUI thread hold it; they do nothing once this
    // object is gone.
    std::shared_ptr<TrackNotifications*> m_self;
};
