#pragma once
// The deck that plays one track of the collection through its player. It
// takes a load request from the channel and hands it to the player, owns the
// deck's control surface (most of it passed on to the player), reacts to the
// end of the track (auto-load of the next one, the stop there, the end
// warning), hands sync and start over to the player, and turns the
// controller's adaptive buttons into hotcue commands.
//
// A deck built without a player (no player kind is given to it) is empty
// for good: every operation that needs the player does nothing.
//
// Deactivating the deck mutes its player at once; the unload itself, which
// closes the track's stream (blocking locks, freed buffers), is handed to
// the load thread (requestDeferredUnload), because the channel switches
// decks from control handlers on the audio thread.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "Base/Audio/Mixer/Decks/TrackPlayer.h"
#include "Base/Audio/Mixer/Decks/UnifiedDeckBase.h"
#include "Base/Database/ContentEntryTrack.h"
#include "Base/Utils/SmartPtr.h"

class ContentCollectionMgr;

class TrackDeck : public UnifiedDeckBase, public TrackPlayerSink {
public:
    // Makes the deck's player (its parent controls are the deck's); empty
    // when no player kind is available.
    using PlayerFactory = std::function<std::shared_ptr<TrackPlayer>(TrackDeck& deck)>;

    // The end of the track counts from its length plus this.
    static constexpr double kEndMarginSeconds = 0.1;
    // A loop is off the beat grid when it misses a whole number of beats by
    // at least this on either side.
    static constexpr double kOffGridToleranceMs = 1.0;

    TrackDeck(const Hcy::GP::String& ownerName, MixerDeckChannel* channel, Controllable* parent,
              const PlayerFactory& makePlayer = {});
    ~TrackDeck() override;

    // ---- deck operations ----
    // The player node into the target with gain 1.0; false without a target
    // or a player.
    bool attachToGraph(Graph<MixerStream>& graph, const DeckNodeInfo& nodeInfo) override;
    bool registerControls(ControlManager* controls) override;
    // Deactivating mutes the player and asks for the deferred unload.
    void setActive(bool active) override;
    bool canLoad(const MediaReference& reference) override;
    // Load thread.
    bool load(const MediaReference& reference, Controllable* slotKey) override;
    void afterLoad() override;
    // Load thread. Nothing for a slot key (meant for a sample slot).
    void unload(Controllable* slotKey) override;
    bool hasContent() const override;
    // Audio thread: end of track, end warning, phase.
    void updateBlock() override;
    void refresh(uint32_t elapsedMs) override;
    void setSyncEnabled(bool on) override;
    void setStarted(bool on) override;
    bool isLoopOffGrid() const override;
    void forwardControl(MappedControlValue& value) override;
    void adaptiveButton(bool primary, int32_t index, MappedControlValue& value) override;

    // ---- transport ----
    void update() override;
    void setFlag(bool flag) override;
    bool getControlFlag() const override;
    // ---- phase sync ----
    void setPhaseSync(bool on) override;

    // ---- deferred unload ----
    // Audio thread: posts the unload of the current track to the load
    // thread (through the channel). Without a load thread the deck is not
    // running in a mixer and unloads on the spot.
    void requestDeferredUnload();
    // Load thread: the deferred unload, carried out unless another track
    // was loaded since it was asked for (serial of that request).
    bool executeDeferredUnload(uint32_t serial);
    uint32_t loadSerial() const { return m_loadSerial.load(std::memory_order_acquire); }

    // ---- queries ----
    std::shared_ptr<TrackPlayer> getPlayer() const { return m_player; }
    // The same without a counted copy (the audio thread's per-block reads).
    TrackPlayer* player() const { return m_player.get(); }
    // Seconds; 0 without a player.
    double getPositionSeconds() const;
    // The loaded track's entry (empty when nothing is loaded or the entry
    // is gone).
    SmartPtr<ContentEntryTrack> getLoadedTrackEntry() const;
    uint32_t getLoadedKey() const { return m_loadedKey.load(std::memory_order_acquire); }
    SmartPtr<ContentCollectionMgr> getCollectionHandle() const;
    // The speed as a pitch: true and 12 x log2(speed) when it lies within
    // 0.5..2.0; false otherwise.
    bool getPitchSemitones(double& semitones) const;

    void setPlayOnLoad(bool on) { m_playOnLoad = on; }
    bool playOnLoad() const { return m_playOnLoad; }
    // Set by the thread applying settings, read by the audio thread.
    void setStopAtEnd(bool on) { m_stopAtEnd.store(on, std::memory_order_relaxed); }
    bool stopAtEnd() const { return m_stopAtEnd.load(std::memory_order_relaxed); }
    bool isSyncRequested() const { return m_syncEnabled; }
    bool isStarted() const { return m_started; }
    uint8_t heldPrimaryButtons() const { return m_heldPrimaryButtons; }

private:
    // The player publishes its seek position: the deck's seek follows it
    // unless someone else's write of it is still waiting for its handler.
    void onPlayerSeek(Controllable& child, MappedControlValue& value);
    // The auto-load at the end of the track, the stop at its end and the
    // end warning, from what updateBlock read while it held the loader.
    void endOfTrackStep(double position, double length, bool loaded, bool installing, bool looping);

    std::shared_ptr<TrackPlayer> m_player;
    // The deck's own "Seek Position" value (registerControls).
    MappedControlValue* m_seekValue = nullptr;
    // Its "Track End Warning Time" and "Track End Warning" values, found by
    // registerControls for the audio thread's end-of-track step.
    MappedControlValue* m_endWarningTimeValue = nullptr;
    MappedControlValue* m_endWarningValue = nullptr;
    std::atomic<uint32_t> m_loadedKey{0};
    SmartPtr<ContentCollectionMgr> m_collectionHandle;
    bool m_syncEnabled = false;
    bool m_started = false;
    bool m_playOnLoad = false;
    std::atomic<bool> m_stopAtEnd{false};
    uint8_t m_heldPrimaryButtons = 0;
    // Counts loads, so that a deferred unload never takes a newer track.
    std::atomic<uint32_t> m_loadSerial{0};
};
