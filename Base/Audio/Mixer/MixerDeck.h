#pragma once
// The mixer deck: the owner of the mixer graph and of every stream it is
// made of (the six engine outputs and inputs, the four deck channels and
// the preview channel, the master, cue, monitor, record and microphone
// buses, the clicks, the loop recorder), of the mixer variables its gain
// functions read, and of the decks' load and refresh threads.
//
// The graph is wired once (init) and never rewired: every routing choice
// (internal or external mixer, cue, monitor mix, microphone and recording
// sources, crossfader, loop recorder) acts through the gain functions,
// which the renderer evaluates once per engine block:
//
//   output                      internal mixer              external mixer
//   "Audio Out 1 / Master"      master bus, metered          deck A
//   "Audio Out 2 / Monitor"     master and cue by the mix    deck B
//   "Audio Out 3 / Record Out"  record bus                   deck C
//   "Audio Out 4"               nothing                      deck D
//   "Audio Out 5 / Preview"     nothing (cue bus only)       the preview
//   "Audio Out 6 / Send FX Out" send return                  send return and loop playback
//
// Life: constructed with the engine; init once at application start (wires
// the graph and places the effects); start at every engine (re)start (format,
// buffers, threads, listeners, controls); processBlock once per engine
// block; shutdown when the engine stops (graph cleared before anything it
// points at goes).
//
// Threads: construction, init, start and shutdown on the GUI thread with
// block processing suspended. processBlock, updateTransports and every gain
// function on the audio thread: no allocation, free, lock, log or system
// call. The queries take no lock and may run on any thread.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "Base/Audio/Mixer/AudioMixer.h"
#include "Base/Audio/Mixer/ClipEffect.h"
#include "Base/Audio/Mixer/Crossfader.h"
#include "Base/Audio/Mixer/LevelFunctor.h"
#include "Base/Audio/Mixer/LevelMeter.h"
#include "Base/Audio/Mixer/LoadThread.h"
#include "Base/Audio/Mixer/Metronome.h"
#include "Base/Audio/Mixer/MixerDeckInterface.h"
#include "Base/Audio/Mixer/MixerStream.h"
#include "Base/Audio/Mixer/MonoEffect.h"
#include "Base/Audio/Mixer/RefreshThread.h"
#include "Base/Database/ContentCollectionMgr.h"
#include "Base/Settings/AudioSettings.h"
#include "Base/Utils/CallbackSink.h"

class Control;
class MappedControlValue;
class FXUnit;
class AudioStream;
class ContentEntryTrackCue;
struct MixerSettings;
class SettingsStore;

class MixerDeck : public ContentCollectionMgrSink,
                  public AudioSettingsSink,
                  public MixerDeckInterface,
                  public ElementRefresher,
                  public LoadRequestHandler {
public:
    static constexpr int32_t kChannelCount = 4;
    static constexpr int32_t kSlotCount = kChannelCount + 1; // and the preview
    static constexpr int32_t kPreviewIndex = 4;
    static constexpr int32_t kOutputs = 6;
    static constexpr int32_t kInputs = 6;
    static constexpr int32_t kSendReturnInput = 4; // "Send FX In"
    static constexpr int32_t kAuxInput = 5;        // "Aux In"
    // Above this a channel's level counts as "On Air" (2^-23).
    static constexpr float kOnAirThreshold = 1.1920929e-7f;
    // The channel map of the sample slots (channels 0..15) and the longest
    // audio a slot takes.
    static constexpr int32_t kSampleSlotMap = 3;
    static constexpr int32_t kSampleSlots = 16;
    static constexpr int32_t kMaxSlotSeconds = 48;

    // The listener of the mixer deck's loads (told on the load thread).
    using MixerDeckSink = ::MixerDeckSink;

    // {object, member, index}: a gain of the graph that asks one member
    // function for one channel index.
    template <class Object, class Index>
    struct ChannelBinder {
        using Member = float (Object::*)(Index) const;
        const Object* object = nullptr;
        Member member = nullptr;
        Index index{};
        float get() const { return (object->*member)(index); }
        // Holds a plain pointer to this binder: the binder outlives the graph.
        GainFunction gain() const
        {
            return [this] { return get(); };
        }
    };

    // The values the graph's gain functions and the outputs read. Written by
    // the control handlers and the application's settings (any thread but
    // the audio thread, or the audio thread's control pass); read on the
    // audio thread once per block without a lock (a single float or byte:
    // a change is seen at the next block).
    struct MixerVars {
        explicit MixerVars(const MixerDeck& deck);
        MixerVars(const MixerVars&) = delete;
        MixerVars& operator=(const MixerVars&) = delete;

        std::atomic<float> monitorMaster{0.0f};
        std::atomic<float> monitorCue{0.0f};
        Crossfader crossfader;
        MonoEffect mono;
        ClipEffect clip;
        std::atomic<bool> monoMaster{false};
        std::atomic<bool> monoMonitor{false};
        std::atomic<bool> externalMode{false};
        // -1 the mix, 0..3 that audio input, 4 "Send FX In".
        std::atomic<int32_t> recordSource{-1};
        std::atomic<float> recorderGain{1.0f};
        std::atomic<float> masterLevel{1.0f};
        std::atomic<float> headroom{1.0f};

        // Gains of the graph (audio thread).
        float recordSourceGain(int32_t source) const;
        float recordMixGain() const;
        float masterOutGain() const;
        float deckOutGain() const;
        float monitorMixMasterGain() const;
        float monitorMixCueGain() const;
        bool isExternal() const { return externalMode.load(std::memory_order_relaxed); }

        using DeckBinder = ChannelBinder<MixerDeck, uint32_t>;
        using VarsBinder = ChannelBinder<MixerVars, int32_t>;
        std::array<DeckBinder, kChannelCount> channelGain;
        std::array<DeckBinder, kChannelCount> cueClickGain;
        std::array<DeckBinder, kChannelCount> externalCueClickGain;
        std::array<DeckBinder, kChannelCount + 1> micSourceGain; // 4: "Aux In"
        std::array<VarsBinder, kChannelCount + 1> recordSourceGainOf; // 4: "Send FX In"
        std::shared_ptr<StereoLevelMeter> masterMeter;
    };

    // Builds every stream and, through `parts`, the channels and the loop
    // recorder (see the construction order in the .cpp).
    explicit MixerDeck(const MixerDeckParts& parts);
    ~MixerDeck() override;
    MixerDeck(const MixerDeck&) = delete;
    MixerDeck& operator=(const MixerDeck&) = delete;

    // ---- life cycle (GUI thread) ----
    // Once, after the engine exists: wires the graph and its effects (a
    // second call only clears the loading flags).
    void init();
    // Every engine (re)start, processing suspended.
    void start(IAppBaseEngine* engine, int32_t clickCount) override;
    // The engine stops: the block in progress (if any) ends, render and
    // worker threads end, the graph is cleared, then channels, functors,
    // listeners and the recorder go. Never on the audio thread.
    void shutdown();
    bool isRunning() const { return m_running.load(std::memory_order_acquire); }

    // ---- wiring (init; public so a rebuilt graph can be checked) ----
    void buildGraph();
    void installEffects();

    // ---- engine interface ----
    // The engine's clock: every element follows it (attachSyncMaster).
    void setMasterClock(MasterClock* clock) override;
    MasterClock* masterClock() const { return m_masterClock; }
    void addSink(MixerDeckSink* sink) override { m_sinks.addSink(sink); }
    void removeSink(MixerDeckSink* sink) override { m_sinks.removeSink(sink); }
    int32_t clickCount() const override { return m_clickCount.load(std::memory_order_relaxed); }
    void setClickCount(int32_t count) override { m_clickCount.store(count, std::memory_order_relaxed); }
    void switchRouting(bool external) override;
    void stopThreads() override { shutdown(); }
    MixerDeckChannelInterface* channel(int32_t index) override { return getChannel(index); }
    float trackGainForDeck(int32_t deck) override;

    // ---- audio thread ----
    bool processBlock(int32_t frames, double ms) override;
    bool processBlock();
    void updateTransports() override;
    // Nothing loaded or loading anywhere, the loop recorder empty and
    // still, and the graph standing still: a rested block then renders the
    // clicks (their beat follows the clock), takes the clock's tempo and
    // phase, and passes its silence to the effects at rest.
    bool restAllowed() override;
    bool canRestBlock() override;
    bool canRestBlockAgain() override;
    void restBlock() override;

    // ---- refresh thread (and processRecordingBlock, forced) ----
    void refreshElements(bool force) override;
    // The last engine block was quiet, the loop recorder wanted no refresh,
    // and no deck, preview or sample slot has anything loaded or loading.
    bool elementsAtRest() const override;

    // ---- loading ----
    // The caller's thread (GUI, or the load thread for requests from the
    // audio thread) only checks and queues; the load itself runs as a job
    // on the load thread, which resolves the entry again by its key, lets
    // the channel load it, tells the listeners (loadSucceeded / loadFailed,
    // under the list's lock) and the engine (onDeckLoaded). The channel is
    // loading from the queueing to the end of the job (of the last job,
    // when several are queued).
    // Refused (false) for a null entry, one being destroyed, one that is
    // not a track, a null channel, a channel of another mixer deck and one
    // without a track deck; a refusal leaves every loading count as it was.
    bool loadTrack(MixerDeckChannelInterface* channel, Controllable* requester, ContentEntry* entry);
    // loadTrack into deck 0..3, no requester; false without that channel.
    bool loadIntoDeck(int32_t index, ContentEntry* entry);
    // loadTrack into the preview channel, no requester.
    bool loadIntoPreview(ContentEntry* entry);
    // The sample slot connected to channel `slot` of the sample-slot map
    // (kSampleSlotMap) loads the entry through its channel's sample deck
    // (loadTrack with the slot's Controllable as requester). Refused, and
    // logged at WARNING level, for a null or dying entry, a track with a
    // stored play time above kMaxSlotSeconds, or a channel whose active deck
    // is not its sample deck; refused silently when no slot of this mixer
    // deck is connected there.
    bool loadIntoSampleSlot(int32_t slot, ContentEntry* entry);
    // The slot takes the source's channel settings: "Gain" = (ln g / ln 4 +
    // 1) * 0.5 with g the final gain of the source's owning stream (where its
    // ramp ends), at least 0.0001 (the inverse of the channel gain law
    // 4^(2v - 1)), kept in the control's range 0..1; when the owning stream has a deck filter unit (kind 7),
    // "Filter On/Off" = its on state and "Filter Amount" = its first knob.
    static void copyChannelSettingsToSlot(SamplePlayer& slot, MixerStream& source);
    // Queues unloadJob (the channel, no requester); false without a channel
    // at that index.
    bool unloadDeck(int32_t index);
    // Load thread: the jobs.
    void executeLoad(MixerDeckChannelInterface* channel, Controllable* requester, uint32_t key);
    // The channel's active deck unloads what the requester names, then the
    // engine chooses its tempo master again.
    void unloadJob(MixerDeckChannelInterface* channel, Controllable* requester);
    // Load thread, after a failed load for the sample slot `requester`:
    // when the slot refused the entry as longer than it holds, the log says
    // so (IDS_SAMPLE_TOO_LONG_FOR_SLOT, a warning the browser's status line
    // shows) and the result is true: the load is then no failed load.
    static bool refusedAsTooLongForSlot(const MixerDeckChannelInterface& channel, const Controllable& requester,
                                        ContentEntry& entry);
    static constexpr const char* kSampleTooLongForSlotId = "IDS_SAMPLE_TOO_LONG_FOR_SLOT";
    // A load into one of the decks 0..3 is pending (the preview does not
    // count).
    bool isAnyDeckLoading() const override;

    // ---- load commands ----
    // Handlers of the channels' "Load From List", "Load Next Track" and
    // "Unload" (also the sample slots' "Unload"), bound by connectControls.
    // They fire on the audio thread for mapped input, where nothing may be allocated, locked, logged or looked
    // up in the collection: each only hands the load thread a plain request
    // naming the command's owner (dropped and counted when the request pool
    // is full); executeLoadRequest does the rest there.
    void requestListLoad(MappedControlValue& value);
    void requestLoadNext(MappedControlValue& value);
    void requestUnload(MappedControlValue& value);
    // The sample slots' "Copy From Loop Recorder" and "Save Sample", the
    // same way: a plain request. On the load thread the loop recorder's
    // recording is copied into the slot (WARNING "Can't copy from empty
    // loop recorder." without one, "Something went wrong while copying from
    // loop recorder to loop slot." when the copy fails), or the slot exports
    // its audio.
    void copySlotFromLoopRecorder(MappedControlValue& value);
    void saveSlot(MappedControlValue& value);
    // The target slot's "Copy From Slot" (the value is the source slot
    // index, -1 none): a plain request naming the target and the source.
    // On the load thread the target's "Copy From Slot" goes back to -1; the
    // source must be another slot (WARNING "Source and target slot cannot
    // be the same.") holding a loop (WARNING "Source loop slot needs to
    // have a loop set in order to be copied."); the target copies the
    // source's audio (WARNING "Something went wrong while copying into the
    // sample slot." when that fails), the channel settings of the source's
    // stream (copyChannelSettingsToSlot) and its "Slot Play Mode" (1 when
    // the source plays as a loop, else 0). A source whose audio is not held
    // in memory has its loop copied as from a deck (copyDeckLoopToSampleSlot
    // with the source's key and play mode). A playing source copied into a
    // running channel gives the target a pending start from it. A source
    // index outside 0..15, or no slot connected there, changes nothing.
    void copySlotFromSlot(MappedControlValue& value);
    // A slot's "Load From List", "Load From Deck" (the value is the source
    // deck, -1 none) and "Load From Default Deck", the same way: a plain
    // request naming the slot. On the load thread "Load From List" sets the
    // application's "Load From List" at the slot's index; "Load From Deck"
    // goes back to -1 and the source deck's loop (or "Loop Size" beats from
    // its position) is copied into the slot (copyDeckLoopToSampleSlot), the
    // slot starting in phase when the source deck runs (WARNING "Error
    // loading sample slot from deck: Current active deck is not a track
    // deck." / "... has no track loaded."); "Load From Default Deck" sets
    // the slot's "Load From Deck" to its default source deck
    // (defaultSourceDeck).
    void requestSlotListLoad(MappedControlValue& value);
    void loadSlotFromDeck(MappedControlValue& value);
    void loadSlotFromDefaultDeck(MappedControlValue& value);
    // The deck a slot loads from by default: slots 0..3 (deck A's) from
    // deck C, 4..7 from D, 8..11 from A, 12..15 from B; an index outside
    // 0..15 counts as slot 0.
    static int32_t defaultSourceDeck(int32_t slot);
    // Binds the slot's commands to the handlers above (and requestUnload,
    // copySlotFromLoopRecorder, copySlotFromSlot, saveSlot). connectControls
    // runs it for every slot of every channel's sample deck.
    void connectSamplePlayer(SamplePlayer& slot);
    // Load thread: checks the copy of the source player's loop (or, outside
    // it, of "Loop Size" beats at the deck's tempo from its position) into
    // the slot and queues copyLoopJob on the refresh thread, after the slot
    // unloads. Logged at WARNING level and nothing queued without a track
    // (key 0: "Deck needs a track to copy to sample slot."), without a
    // loaded stream ("Source deck needs to be loaded for copying to sampler
    // slot.") and for more than 48000 ms ("Loop is too long for being
    // copied to loop slot (max. 48 seconds)"). True when the copy was
    // queued. A copy refused here or failing later clears the slot's
    // pending start (nothing is loaded to take it).
    bool copyDeckLoopToSampleSlot(const std::shared_ptr<SamplePlayer>& slot, const std::shared_ptr<TrackPlayer>& source,
                                  uint32_t key, bool loop);
    // Refresh thread: the cue's range of the source's stream into a new
    // MemoryAudioStream that the slot loads (with the key, cue and the
    // entry's stored tempo); then "Slot Play Mode" = 1 for a loop, else 0,
    // and the source's channel settings. An entry no longer in the
    // collection ends it silently; a source that unloaded meanwhile, a
    // failed or throwing copy or load logs WARNING "Something went wrong
    // during loop copy process." and leaves play mode and settings as they
    // were. `stream`: the source's stream the copy was checked against (a
    // stream loaded since is not copied); null takes the one loaded.
    void copyLoopJob(const std::shared_ptr<SamplePlayer>& slot, const std::shared_ptr<TrackPlayer>& source,
                     const ContentEntryTrackCue& cue, uint32_t key, bool loop,
                     const std::shared_ptr<AudioStream>& stream = nullptr);

    // ---- sample-deck controls (handlers the application binds) ----
    // "Group Play" of sample deck `deck` (its slots are channels deck * 4 +
    // j of "Deck Play"): switched on while any of them plays, it is set back
    // to 0 (which stops all four through this handler); otherwise every
    // slot's "Deck Play" = the value as 0 or 1. The thread applying the
    // change (the audio thread for the engine list): no allocation, no lock.
    void onGroupPlay(int32_t deck, const ControlValue& value);
    // "Group Trigger": every slot's "Retrigger" of that sample deck = the
    // value.
    void onGroupTrigger(int32_t deck, const ControlValue& value);
    // Load thread: "Load From List" sets "Load Selected" at the deck's index
    // to 1 ("Preview Load Selected" 0 for the preview), "Load Next Track"
    // "Forced Load Next" at the deck's index, "Unload" runs unloadJob (for
    // a sample slot: with the slot as requester, and only while its channel
    // shows its sample deck); an owner that is none of this mixer deck's
    // channels or slots changes nothing.
    // Every other request goes to the handler set with
    // setLoadRequestHandler.
    void executeLoadRequest(const LoadRequest& request) override;

    // ---- queries (any thread, no lock) ----
    MixerDeckChannelInterface* getChannel(int32_t index) const;
    bool hasChannel(int32_t index) const { return getChannel(index) != nullptr; }
    MixerDeckChannelInterface* findChannelByControllable(const Controllable* controllable) const;
    int32_t indexOfChannel(const MixerDeckChannelInterface* channel) const;
    SmartPtr<ContentEntry> getDeckTrackEntry(int32_t index) const;
    std::shared_ptr<TrackPlayer> getChannelPlayer(int32_t index) const;
    struct SampleSlotHit {
        std::shared_ptr<SamplePlayer> player;
        MixerDeckChannelInterface* channel = nullptr;
    };
    SampleSlotHit findSampleSlot(const Controllable* key) const;
    // postMeter: the channel stream's own meters; else its edge meter.
    void getChannelLevel(int32_t index, bool postMeter, float& left, float& right) const;
    void getRecordLevel(float& left, float& right) const;
    void getRecordClip(int32_t& left, int32_t& right) const;
    void getMasterClip(int32_t& left, int32_t& right) const;
    void getMasterLevel(float& left, float& right) const;
    // The monitor mix's level (the monitor buffer's meters), as the master's.
    void getMonitorLevel(float& left, float& right) const;
    AudioWavePair& recordBufferOutput() override { return m_recordBuffer.getOutputBuffer(); }

    // The engine-table handlers that belong to the mixer deck: the mixing
    // controls, then the effect routing and panel controls.
    ControlHandler tableHandler(int32_t id) override;
    bool isLoopRecorderPlaying() const;
    void attachSyncMaster(SyncUnit* master);

    // ---- settings (the thread applying them) ----
    // Headroom, recording source, the mono switches and the sync mode.
    void applySettings(const MixerSettings& settings);
    // The headroom gain on the master and monitor outputs (all six in
    // external mode) and, times the recorder gain, on the record bus.
    void applyHeadroom(float gain);
    void setRecordingSource(int32_t source) { m_vars.recordSource.store(source, std::memory_order_relaxed); }
    // The channel's crossfader side: -1 left, 1 right, anything else none.
    void setCrossfaderSide(int32_t index, int32_t side);
    // Phase sync of the four decks on in mode 1.
    void setSyncMode(int32_t mode);
    // The two mono switches of the output routing and the recording source
    // (-1 the mix, 0..3 that input, 4 "Send FX In").
    bool isMasterMono() const { return m_vars.monoMaster.load(std::memory_order_relaxed); }
    bool isMonitorMono() const { return m_vars.monoMonitor.load(std::memory_order_relaxed); }
    void setMonoFlags(bool master, bool monitor);
    int32_t recordingSource() const { return m_vars.recordSource.load(std::memory_order_relaxed); }
    // Both floats to 0.0 (a level pair with nothing to show).
    static void clearPair(float& left, float& right) { left = right = 0.0f; }

    // ---- mixing (MixerDeckMixing.cpp) ----
    // The engine's mixer mode switch (any thread but the audio thread):
    // "Mixer Mode", the crossfader reset and the loop recorder's source when
    // going external, the direct-thru states, then the routing byte and the
    // outputs' headroom.
    void setMixerMode(bool external);
    // A master or monitor volume position as text: "0.0 dB" at unity (0.75),
    // "-00 dB" at 0, empty below 0.
    static Hcy::GP::String formatVolumeDb(float x);
    // "Loop Recorder Dry/Wet" as text: a volume in external mode, the signed
    // share ("%+.1f") in internal mode.
    Hcy::GP::String loopRecorderDryWetText(float v) const;
    // The two input pairs (0..4, -1 unassigned) deck `deck` hears, from the
    // current profile's output routing; count 0 without audio settings.
    struct InputPairs {
        int32_t count = 0;
        std::array<int32_t, 2> pair{-1, -1};
    };
    InputPairs deckInputPairs(int32_t deck) const;
    // "Direct Thru Software State" of each deck from the hardware states of
    // its input pairs (also run when the audio settings change).
    void updateDirectThru();
    // keepKind: the channel back on its track deck only. Otherwise the deck
    // stops at once ("Deck Play" off) and its unload goes to the load
    // thread as a plain request (safe on the audio thread).
    void stopAndUnload(int32_t index, bool keepKind);

    // ---- effect routing and effect panels (MixerDeckEffects.cpp) ----
    static constexpr int32_t kEffectUnits = 4;
    // Effect unit `unit` (0..3) is inserted on the deck channels assigned to
    // it ("Insert" routing) or runs on "Send FX In" ("Send" routing). The
    // thread running the effect handlers (the audio thread): no allocation,
    // no lock.
    void updateEffectRouting(int32_t unit);
    // Selects the effect of that type into a unit's panel: group mode the
    // select control of slot 0..2, single mode "Effect Select" (0 "no
    // Effect" when it is not in the selection list). With remember an absent
    // effect is first appended to "Audio.FX.Selection" and the settings are
    // applied (the effects manager then moves the selectors with the list).
    // GUI thread, never the audio thread (remember writes settings).
    void selectEffect(int32_t unit, int32_t slot, int32_t type, bool groupMode, bool remember);
    // The application's step that applies a changed settings store (the
    // effects manager takes the selection list from it); set before the
    // first selectEffect with remember.
    using SettingsApplier = std::function<void(SettingsStore&)>;
    void setSettingsApplier(SettingsApplier applier) { m_settingsApplier = std::move(applier); }
    // The assignment matrix and the routing per unit as the handlers left them.
    bool isEffectAssigned(int32_t unit, int32_t deck) const
    {
        return unit >= 0 && unit < kEffectUnits && deck >= 0 && deck < kChannelCount && fxAssign[unit][deck];
    }
    bool isEffectInsertRouting(int32_t unit) const { return unit >= 0 && unit < kEffectUnits && fxInsert[unit]; }

    // ---- the rest of the application's seams ----
    // The requests from the audio thread that are not the mixer deck's own
    // commands (the channels' deferred unloads) go to this handler on the
    // load thread; before the first start.
    void setLoadRequestHandler(LoadRequestHandler* handler) { m_loadRequestHandler = handler; }
    // Binds the per-channel and sample-slot commands after the elements
    // registered their controls; run by connectControls.
    using ControlConnector = std::function<void(MixerDeck&, ControlManager&)>;
    void setControlConnector(ControlConnector connector) { m_controlConnector = std::move(connector); }
    // Once per program run (the first start): every element registers its
    // controls, the channels' commands are bound, the preview's track deck
    // becomes the preview player (always on the cue bus), each deck channel
    // registers its slots, then the connector binds the rest.
    void connectControls();
    // The audio settings changed (the thread that changed them): the
    // channels' inputs may have moved, so the direct-thru states follow
    // (updateDirectThru).
    void onAudioSettingsChanged(bool mixerModeChanged) override;

    // ---- state ----
    MixerVars& vars() { return m_vars; }
    const MixerVars& vars() const { return m_vars; }
    AudioMixer& mixer() { return m_mixer; }
    CallbackSink& sinks() { return m_sinks; }
    IAppBaseEngine* engine() const { return m_engine; }
    int32_t channelCount() const { return m_channelCount; }
    // Whether init has wired the graph (once per mixer deck).
    bool isWired() const { return m_wired; }
    int32_t slotCount() const { return m_slotCount; }
    uint32_t sampleRate() const { return m_sampleRate; }
    WrappedMixerStream& output(int32_t i) { return m_outputs[size_t(i)]; }
    WrappedMixerStream& input(int32_t i) { return m_inputs[size_t(i)]; }
    BufferedMixerStream& masterPreLoopRec() { return m_masterPreLoopRec; }
    BufferedMixerStream& masterBuffer() { return m_masterBuffer; }
    BufferedMixerStream& recordBuffer() { return m_recordBuffer; }
    BufferedMixerStream& cueBuffer() { return m_cueBuffer; }
    BufferedMixerStream& monitorBuffer() { return m_monitorBuffer; }
    BufferedMixerStream& microphoneIn() { return m_microphoneIn; }
    Metronome& masterClick() { return m_masterClick; }
    Metronome& click(int32_t i) { return m_clicks[size_t(i)]; }
    MixerStream& monitorOut() { return *m_monitorOut; }
    MixerStream& sendReturn() { return *m_sendReturn; }
    MixerStream& auxIn() { return *m_auxIn; }
    MixerStream& sendOut() { return *m_sendOut; }
    MixerStream& previewOut() { return *m_previewOut; }
    MixerStream& recordOut() { return *m_recordOut; }
    LoopRecorderInterface* loopRecorder() const { return m_loopRecorder.get(); }
    const std::vector<std::shared_ptr<MixerDeckElementInterface>>& elements() const { return m_elements; }
    const std::vector<std::shared_ptr<LevelFunctor>>& levelFunctors() const { return m_levelFunctors; }
    // Effect units this mixer deck created (limiters and send units), in
    // creation order.
    const std::vector<std::shared_ptr<FXUnit>>& effectUnits() const { return m_effectUnits; }
    // A slot is loading from the moment a load is queued until every load
    // queued for it has run: `on` counts one more, off one fewer.
    bool isLoading(int32_t slot) const;
    void setLoading(int32_t slot, bool on);
    bool loadThreadRunning() const { return m_loadThreadRunning; }
    bool refreshThreadRunning() const { return m_refreshThreadRunning; }
    uint32_t lastRefreshMs() const { return m_refreshClock.lastRefreshMs(); }
    LoadThread& loadThread() { return m_loadThread; }
    RefreshThread& refreshThread() { return m_refreshThread; }
    // Passes of the effect buttons' check that looked at the buttons (those
    // left out because their inputs stood do not count).
    uint32_t effectButtonPasses() const { return m_effectButtonPasses; }

    // ---- gains of the graph (audio thread) ----
    float channelGain(uint32_t channel) const;
    float cueClickGain(uint32_t channel) const;
    float externalCueClickGain(uint32_t channel) const;
    float micSourceGain(uint32_t source) const;
    float tickGain() const;

private:
    // The handler of a mixing control (MixerDeckMixing.cpp) or of an effect
    // control (MixerDeckEffects.cpp); empty for other ids.
    ControlHandler mixingHandler(int32_t id);
    ControlHandler effectHandler(int32_t id);
    // The mixing handlers with more than one step (MixerDeckMixing.cpp);
    // each runs where its control's changes are applied, the audio thread
    // included: no allocation, no lock.
    void onTempoFader(int32_t channel, float value);
    void onDeckScratchPitch(int32_t pair, const ControlValue& value);
    void onInputSelect(int32_t channel, bool live);
    void onDeckFlavor(int32_t channel, int32_t flavor);
    void onDirectThruSoftwareState(int32_t channel, int32_t state);
    void setControl(int32_t id, int32_t channel, const ControlValue& value);
    ControlValue controlValue(int32_t id, int32_t channel) const;
    // Audio thread: the channel's unload as a plain request to the load
    // thread, as its "Unload" command does.
    void postUnload(MixerDeckChannelInterface& channel);
    // The handlers of the effect routing and panel controls.
    void onEffectUnitOn(int32_t unit, int32_t deck, const ControlValue& value);
    void onEffectRouting(int32_t unit, const ControlValue& value);
    void onFxPanelMode(int32_t unit, const ControlValue& value);
    void checkEffectButtons();

    // What the effect buttons' check reads, as counts that move with it:
    // the unit count, the effects' names (FXSlot::nameChanges) and the
    // store counts of the controls it reads and writes. Equal to the last
    // pass's, nothing it looks at moved, so it has nothing to do.
    struct EffectButtonInputs {
        static constexpr size_t kControls = 12;
        int32_t units = -1;
        uint32_t names = 0;
        std::array<uint32_t, kControls> stores{};
        bool operator==(const EffectButtonInputs&) const = default;
    };
    EffectButtonInputs m_effectButtonInputs;
    uint32_t m_effectButtonPasses = 0;

    // The controls the gains and the block read, looked up at every start
    // (other owners register some of them).
    struct Controls {
        Control* volumeFader = nullptr;
        Control* deckMute = nullptr;
        Control* monitorCue = nullptr;
        Control* masterTempoTick = nullptr;
        Control* microphoneSource = nullptr;
        Control* masterTempo = nullptr;
        Control* masterClockPhase = nullptr;
        Control* beatPosition = nullptr;
        Control* undoState = nullptr;
        Control* recorderState = nullptr;
        Control* loopRecorderRecord = nullptr;
        Control* inputLevelLeft = nullptr;
        Control* inputLevelRight = nullptr;
    };

    void postCommandRequest(LoadRequestKind kind, const MappedControlValue& value);
    // Load thread: "Copy From Slot" of the target slot owned by targetKey.
    void executeCopySlotFromSlot(const Controllable* targetKey, int32_t sourceIndex);
    // Load thread: the slot requests of kinds 11..13; false for another kind.
    bool executeSlotRequest(const LoadRequest& request);
    void executeLoadSlotFromDeck(const Controllable* slotKey, int32_t sourceDeck);
    void setCommandControl(int32_t id, int32_t channel);
    // Under the listener list's lock, in registration order.
    void notifyLoaded(int32_t index, ContentEntry* entry, bool ok);
    static void onLoopRecorderState(LoopRecorderInterface& recorder, int32_t state, void* user);
    void lookUpControls(ControlManager* controls);
    void registerListeners();
    void unregisterListeners();
    // Audio thread: step 6 of the block.
    void updateInputMeters();
    // The clicks' block (processBlock and restBlock alike); `unheard`: every
    // click is known to be unheard (the rest), its edges are not asked.
    void renderClicks(float masterTempo, float masterPhase, bool unheard = false);
    // Whether any of a click's edges has a gain other than 0 in this block.
    static bool clickHeard(const std::vector<const GraphNodeBase::Edge*>& edges);
    float recordGain() const;
    std::shared_ptr<FXUnit> newLimiter();
    static float controlFloat(const Control* control, int32_t channel);

    // Gone last, when the channels and the units below have let go of their
    // effect units: the effects manager drops them, so that the effect
    // controls of the decks that follow address only their own units.
    struct EffectUnitRelease {
        EffectUnitRelease() = default;
        EffectUnitRelease(const EffectUnitRelease&) = delete;
        EffectUnitRelease& operator=(const EffectUnitRelease&) = delete;
        ~EffectUnitRelease();
    };

    // Declared in the reverse of the order they are destroyed in.
    EffectUnitRelease m_effectUnitRelease;
    CallbackSink m_sinks{true};
    IAppBaseEngine* m_engine = nullptr;
    uint8_t m_channelCount = kChannelCount;
    uint8_t m_slotCount = kSlotCount;
    AudioMixer m_mixer;
    std::array<WrappedMixerStream, kOutputs> m_outputs;
    std::array<WrappedMixerStream, kInputs> m_inputs;
    MixerStream* m_monitorOut = nullptr;
    MixerStream* m_sendReturn = nullptr;
    MixerStream* m_auxIn = nullptr;
    MixerStream* m_sendOut = nullptr;
    MixerStream* m_previewOut = nullptr;
    MixerStream* m_recordOut = nullptr;
    std::vector<std::shared_ptr<MixerDeckChannelInterface>> m_channels;
    std::shared_ptr<MixerDeckChannelInterface> m_preview;
    std::vector<std::shared_ptr<MixerDeckElementInterface>> m_elements;
    BufferedMixerStream m_masterPreLoopRec{u"Master PreLoopRec", u"Master Section"};
    BufferedMixerStream m_masterBuffer{u"Master Buffer", u"Master Section"};
    BufferedMixerStream m_recordBuffer{u"Record Buffer", u"Master Section"};
    BufferedMixerStream m_cueBuffer{u"Cue Buffer", u"Master Section"};
    BufferedMixerStream m_monitorBuffer{u"Monitor Buffer", u"Master Section"};
    BufferedMixerStream m_microphoneIn{u"Microphone In", u"Master Section"};
    Metronome m_masterClick{u"Master Click", u"Master Section"};
    std::array<Metronome, kChannelCount> m_clicks;
    LoadThread m_loadThread;
    bool m_loadThreadRunning = false;
    bool m_refreshThreadRunning = false;
    RefreshThread m_refreshThread;
    // The last block was quiet and the loop recorder wanted no refresh
    // (audio thread; read by the refresh thread).
    std::atomic<bool> m_lastBlockRestful{false};
    // The edges out of the deck clicks and (last) the master click.
    std::array<std::vector<const GraphNodeBase::Edge*>, kChannelCount + 1> m_clickEdges;
    // The effects a rested block passes its silence to (restAllowed).
    std::array<MixerEffect*, AudioMixer::kMaxRestingEffects> m_restingEffects{};
    uint32_t m_restingEffectCount = 0;
    ElementRefreshClock m_refreshClock;
    std::array<std::atomic<int32_t>, kSlotCount> m_loading{}; // loads queued and not yet run
    std::atomic<bool> m_running{false};
    // Set for good by shutdown, before it waits for the blocks in flight.
    std::atomic<bool> m_dismantling{false};
    // Blocks (and element refreshes) inside the graph; shutdown waits for
    // them before it takes the graph and the elements apart.
    std::atomic<int32_t> m_blocksInFlight{0};
    // Entered at the start of every audio-thread entry point (and of the
    // element refresh): counts the block in, then reads the deck's state.
    // Both sequentially consistent, so that shutdown either sees the block
    // counted or the block sees the deck stopped.
    struct BlockScope {
        explicit BlockScope(MixerDeck& deck) : deck(deck)
        {
            deck.m_blocksInFlight.fetch_add(1, std::memory_order_seq_cst);
            running = deck.m_running.load(std::memory_order_seq_cst);
            dismantling = deck.m_dismantling.load(std::memory_order_seq_cst);
        }
        ~BlockScope() { deck.m_blocksInFlight.fetch_sub(1, std::memory_order_release); }
        BlockScope(const BlockScope&) = delete;
        BlockScope& operator=(const BlockScope&) = delete;
        MixerDeck& deck;
        bool running = false;
        bool dismantling = false;
    };
    std::shared_ptr<LoopRecorderInterface> m_loopRecorder;
    std::atomic<int32_t> m_clickCount{0};
    uint32_t m_sampleRate = 44100;
    std::vector<std::shared_ptr<LevelFunctor>> m_levelFunctors;
    std::vector<std::shared_ptr<FXUnit>> m_effectUnits;
    Controls m_controls;
    MasterClock* m_masterClock = nullptr;
    LoadRequestHandler* m_loadRequestHandler = nullptr;
    ControlConnector m_controlConnector;
    bool m_controlsConnected = false;
    bool m_wired = false;
    SmartPtr<ContentCollectionMgr> m_collection; // the manager it listens to
    AudioSettings* m_audioSettings = nullptr;    // the settings it listens to
    MixerVars m_vars{*this};
    // fxAssign[u][d]: effect unit u+1 is assigned to deck d; fxInsert[u]:
    // unit u+1 is inserted ("Insert") rather than on the send ("Send").
    // Written and read by the effect handlers (audio thread).
    uint8_t fxAssign[kEffectUnits][kChannelCount] = {};
    uint8_t fxInsert[kEffectUnits] = {};
    SettingsApplier m_settingsApplier;
};
