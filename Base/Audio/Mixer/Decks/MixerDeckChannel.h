#pragma once
// One deck position of the mixer ("Channel A".."Channel D", "Preview"): a
// node of the mixer graph, the owner of the channel's controls, the channel
// transport and an element of the mixer deck. It owns one deck of each kind
// it was built with (a track deck, and for the four deck positions a live
// deck), of which exactly one is active. Commands addressed to the channel
// are passed to the active deck; what the active deck publishes is mirrored
// on the channel's own controls. Tempo, play, scratch and bend act on the
// channel's transport; every deck's transport follows it.
//
// Graph: the decks play into "FX" (behind which the effect-unit inserts
// sit), "FX" into the channel, the channel into "Channel Cue" (the send to
// the headphone bus). Switching decks never rewires: the live deck's edge
// and the track player's processing are switched per block.
//
// Threads: construction, registerControls and attachToGraph on the GUI
// thread; control handlers, processBlock, update and setDeckType on the
// audio thread (no allocation, no lock, no system call); refresh on the
// refresh thread; loadTrack on the load thread.

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "Base/Audio/Mixer/Decks/DeckBase.h"
#include "Base/Audio/Mixer/Decks/TrackDeck.h"
#include "Base/Audio/Mixer/LevelMeter.h"
#include "Base/Audio/Mixer/MixerDeckInterface.h"
#include "Base/Audio/Mixer/MixerStream.h"
#include "Base/Audio/Mixer/Transport.h"
#include "Base/Audio/Mixer/TransportControl.h"
#include "Base/Controls/Controllable.h"

class EffectsManager;
class FXUnit;
class LiveDeck;
class SampleDeck;
class LoadThread;
class MediaReference;
class MappedControlValue;
struct LoadRequest;

class MixerDeckChannel : public BufferedMixerStream,
                         public Controllable,
                         public Transport,
                         public HasPhaseSync,
                         public MixerDeckChannelInterface {
public:
    enum DeckType : int32_t { TrackDeckType = 0, LiveDeckType = 1, SampleDeckType = 2 };
    static constexpr const char16_t* kFxStreamName = u"FX";
    static constexpr const char16_t* kCueStreamName = u"Channel Cue";
    // A timecode control's speed above this counts as started.
    static constexpr double kStartedSpeed = 0.1;
    // Tempos further apart than this (BPM) are out of phase sync.
    static constexpr double kPhaseSyncBpmWindow = 3.0;

    // withAllDecks: the four deck positions (a track and a live deck);
    // otherwise the preview (a track deck only). The track deck's player
    // comes from makePlayer.
    MixerDeckChannel(const Hcy::GP::String& name, Controllable* parent, bool withAllDecks,
                     const TrackDeck::PlayerFactory& makePlayer = {});
    ~MixerDeckChannel() override;

    // ---- decks ----
    std::shared_ptr<TrackDeck> getTrackDeck() const { return m_trackDeck; }
    // The same without a counted copy (the audio thread's per-block reads:
    // the channel keeps its decks for its lifetime).
    TrackDeck* trackDeck() const { return m_trackDeck.get(); }
    std::shared_ptr<LiveDeck> getLiveDeck() const { return m_liveDeck; }
    // Wiring (GUI thread, before the channel registers its controls and
    // joins the graph): the channel's sample deck, active for type 2; its
    // transport follows the channel's like the other decks'.
    void setSampleDeck(std::shared_ptr<SampleDeck> deck);
    std::shared_ptr<SampleDeck> getSampleDeck() const { return m_sampleDeck; }
    // 0 track, 1 live, 2 sample; empty for any other type or a deck not built.
    std::shared_ptr<DeckBase> getDeckByType(int32_t type) const;
    std::shared_ptr<DeckBase> getActiveDeck() const { return getDeckByType(deckType()); }
    const std::vector<std::shared_ptr<DeckBase>>& decks() const { return m_decks; }
    // Read by every thread (the load, refresh and GUI threads ask for the
    // active deck); written by setDeckType on the audio thread.
    int32_t deckType() const { return m_deckType.load(std::memory_order_acquire); }
    // The active deck has content; false without one.
    bool queryActiveDeck() const;
    // Audio thread (control handlers): nothing for the current type or a
    // deck not built; otherwise the old deck goes inactive, the transport
    // keeps its control, the new deck goes active and the controls are
    // published again.
    void setDeckType(int32_t type) override;

    // ---- loading (load thread) ----
    // True when the active deck took the track. The tempo factor, the sync
    // step and the deck's afterLoad belong to the audio thread, which moves
    // the same transports every block: the load leaves them to the next
    // update, which runs them before its own sync step.
    bool loadTrack(const MediaReference& reference, Controllable* slotKey);
    // The mixer deck's load thread and this channel's slot index there:
    // deferred unloads of the track deck go to it.
    void setLoadThread(LoadThread* loadThread, int32_t index);
    bool hasLoadThread() const { return m_loadThread != nullptr; }
    // Audio thread: posts the track deck's deferred unload; false when there
    // is no load thread or its request pool is full.
    bool postDeferredUnload(TrackDeck& deck, uint32_t serial);
    // Audio thread: posts the unload of a sample slot of this channel's
    // sample deck, the same way.
    bool postSampleSlotUnload(SamplePlayer& slot);
    // Load thread (the mixer deck's request handler): carries out a
    // deferred unload this channel posted; false for any other request.
    bool executeUnloadRequest(const LoadRequest& request);

    // Binds the channel's controls to channel `index` of channel map 1, the
    // track deck's to the same channel of map 0 and the sample deck's slots
    // to channels 4 x index .. 4 x index + 3 of the sample-slot map, so that
    // the control adapters of the deck index reach them. Wiring time.
    void registerSlots(ControlManager* registry, int32_t index) override;
    void attachApplication(IAppBaseEngine* app, int32_t deck) override;
    // Null while the channel is outside an application; any thread.
    IAppBaseEngine* application() const { return m_application.load(std::memory_order_acquire); }
    int32_t applicationDeck() const { return m_applicationDeck.load(std::memory_order_acquire); }
    Controllable* trackDeckControls() override { return m_trackDeck.get(); }

    // ---- tempo and transport ----
    // Sets "Tempo" (1.0 for a sample deck), the internal tempo, and resets
    // the tempo factor.
    void setTempo(double value);
    // While the control runs at a tempo speed of 0.1 or more, that becomes
    // the tempo; otherwise the tempo factor is reset.
    void adoptControlTempo();
    // The transport's control is the internal one (not timecode).
    bool isInternalControl() const { return transportControl() == &m_internalControl; }
    TransportControlInternal& internalControl() { return m_internalControl; }
    TransportControl* externalControl() const { return m_externalControl; }
    // Effect unit 1..4 inserted on "FX" processes this channel (the
    // insert's enable function reads it).
    void setEffectInsert(int32_t unit, bool on) override;
    bool isEffectInserted(int32_t unit) const;
    // Units 1..4 on "FX"; the filter (7, switched on) and the equaliser (5)
    // on the channel itself, after "FX" was mixed in; then the sample deck's
    // filter on each of its slots. Wiring time.
    void installEffectInserts(EffectsManager& effects);
    // The same with the process-wide effects manager.
    void installEffectInserts() override;
    // Display speeds of the deck forms.
    double getDisplaySpeed() const;
    double getDisplayTempoSpeed() const;

    // ---- crossfader (mixer deck) ----
    // -1 left, 1 right, anything else none.
    void setCrossfaderSide(int32_t side) override;
    int32_t crossfaderSide() const override { return m_crossfaderSide.load(std::memory_order_relaxed); }
    float isCrossfaderLeft() const { return crossfaderSide() == CrossfaderLeft ? 1.0f : 0.0f; }
    float isCrossfaderRight() const { return crossfaderSide() == CrossfaderRight ? 1.0f : 0.0f; }
    bool isCrossfaderAssigned() const { return crossfaderSide() != CrossfaderNone; }

    // ---- graph ----
    // fxStream -> channel -> cueStream -> cue bus, then every deck with the
    // live input as source and fxStream as target; true when no deck failed.
    bool attachToGraph(Graph<MixerStream>& graph, const DeckNodeInfo& nodeInfo) override;
    BufferedMixerStream& fxStream() { return m_fxStream; }
    BufferedMixerStream& cueStream() { return m_cueStream; }
    // The gains of the channel's send into "Channel Cue" (0 while the
    // sample deck is shown with some of its slots not cued: those cued reach
    // the cue bus on their own) and of that into the cue bus ("Monitor
    // Cue").
    float cueSendGain() const;
    float monitorCueGain() const;

    // ---- MixerStream ----
    // Audio thread (render pass): sync state, phase-sync indicator, the
    // timecode start trigger, "Running", the active deck's block.
    void processBlock() override;
    // Every value of the channel is published again.
    void republishControls();

    // ---- Transport ----
    // Element and transport update: after a load, the new track's tempo
    // factor (recomputed while synced, else reset) and the loaded deck's
    // afterLoad; the sync step, then the active deck's transport, whose
    // phase becomes the channel's.
    void update() override;
    bool canSync() const override;
    // Remembers the control (timecode) and follows it, or the internal
    // control when null.
    void setTransportControl(TransportControl* control) override;
    // Stores the tempo and publishes it on the channel's "BPM".
    void setReportedValue(double bpm) override;
    void setFlag(bool flag) override;
    bool getControlFlag() const override;

    // ---- MixerDeckElementInterface ----
    void refresh(uint32_t elapsedMs) override;
    bool registerControls(ControlManager* controls) override;
    void setSyncMaster(SyncUnit* master) override;

    // ---- MixerDeckChannelInterface ----
    Transport* transport() override { return this; }
    bool activeDeckIsTrackDeck() const override { return deckType() == TrackDeckType; }
    int32_t activeDeckKind() const override { return deckType(); }
    MixerDeckChannel* asDeckChannel() override { return this; }
    bool activeDeckHasContent() const override { return queryActiveDeck(); }
    bool isGraphNodeActive() const override { return wasActiveInLastBlock(); }
    void reapplyTempo() override { adoptControlTempo(); }

    // ---- what the mixer deck reaches ----
    // The channel strip's node and the owner of the channel's controls.
    MixerStream& stream() override { return *this; }
    Controllable& controllable() override { return *this; }
    // The entry loaded on the track deck, or empty. Any thread.
    SmartPtr<ContentEntry> loadedTrackEntry() const override;
    // The track deck's player while the track deck is active, else empty.
    std::shared_ptr<TrackPlayer> activeTrackPlayer() const override;
    // The sample deck's slot owned by `key`; empty without a sample deck.
    std::shared_ptr<SamplePlayer> findSampleSlot(const Controllable* key) const override;
    void forEachSampleSlot(const std::function<void(const std::shared_ptr<SamplePlayer>&)>& visit) const override;
    bool hasTrackDeck() const override { return m_trackDeck != nullptr; }
    // A MediaReference on the entry through loadTrack.
    bool loadEntry(const SmartPtr<ContentEntry>& entry, Controllable* requester) override;
    void unloadActiveDeck(Controllable* requester) override;
    // The meter the mixer deck puts on the channel's own output edge.
    StereoLevelMeter& elementMeter() override { return m_elementMeter; }
    // The channel's own phase-sync flag (the sync-mode setting writes it).
    void setPhaseSync(bool on) override { HasPhaseSync::setPhaseSync(on); }

    TempoBend& tempoBend() { return m_tempoBend; }
    // The commands the channel passes to its active deck unchanged.
    static const int32_t kPassedOn[27];

protected:
    // The change goes to the same command of the active deck, when the
    // deck owns it.
    void passOn(MappedControlValue& value);

private:
    void onBeatSync(MappedControlValue& value);
    void onMatchTempo();
    // The default child handler: a deck's published change is mirrored
    // when the deck is the active one.
    void mirrorActiveDeck(Controllable& child, MappedControlValue& value);
    void followActiveDeckSeek(Controllable& child, MappedControlValue& value);
    bool isActiveDeck(const Controllable& child) const;
    DeckBase* activeDeck() const;
    // Synced to a master that is within kPhaseSyncBpmWindow of this tempo.
    bool closeToMaster() const;

    std::atomic<int32_t> m_crossfaderSide{CrossfaderNone};
    std::atomic<int32_t> m_deckType{TrackDeckType};
    std::vector<std::shared_ptr<DeckBase>> m_decks;
    std::shared_ptr<TrackDeck> m_trackDeck;
    std::shared_ptr<LiveDeck> m_liveDeck;
    std::shared_ptr<SampleDeck> m_sampleDeck;
    TransportControlInternal m_internalControl;
    TransportControl* m_externalControl = nullptr;
    MappedControlValue* m_running = nullptr;
    MappedControlValue* m_syncState = nullptr;
    MappedControlValue* m_beatSync = nullptr;
    MappedControlValue* m_monitorCue = nullptr;
    // The channel's own "Seek Position" value (registerControls).
    MappedControlValue* m_seekValue = nullptr;
    MappedControlValue* m_tempoBendButtons = nullptr;
    // The units installEffectInserts put on the channel and on "FX": held
    // here, so that the effects manager lets them go once the channel has.
    std::vector<std::shared_ptr<FXUnit>> m_effectUnits;
    BufferedMixerStream m_fxStream;
    BufferedMixerStream m_cueStream;
    double m_lastControlSpeed = 0.0;
    TempoBend m_tempoBend;
    // The unit given by setSyncMaster; Beat Sync checks its chain even
    // while the master is detached (this channel being the master).
    SyncUnit* m_syncMaster = nullptr;
    StereoLevelMeter m_elementMeter;
    std::atomic<bool> m_effectInserts[5] = {false, true, true, true, true};
    LoadThread* m_loadThread = nullptr;
    int32_t m_loadIndex = -1;
    // The deck a load just filled, until the audio thread's update settles
    // its tempo and runs its afterLoad (null: nothing waits). A second load
    // before that update replaces it: only the newest track needs settling.
    std::atomic<DeckBase*> m_loadedDeck{nullptr};
    std::atomic<IAppBaseEngine*> m_application{nullptr};
    std::atomic<int32_t> m_applicationDeck{-1};
};
