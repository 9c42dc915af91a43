#pragma once
// The engine half of the application object: it owns the engine control
// table, the mixer deck, the master clock, one timecode transport control per
// input pair, the pending loads of the decks and the engine listeners, runs
// the per-block engine update and the tempo master selection on the audio
// thread, and hands a new sample rate and block length to its listeners and
// the mixer deck when the audio engine restarts.
//
// Per engine block (updateBlock, audio thread), in this order:
//   1. the application's engineBlockHook, then updateCrossfadeTimer (auto
//      crossfade, played time, external clock, master selection);
//   2. onEngineBlock of every listener, unless a thread is changing the list
//      (the lock is only tried: that block's calls are skipped);
//   3. the engine list of the control table (its handlers; "Sync (dummy)"
//      runs updateSync there every block). The table (EngineControlTable)
//      is registered at construction, in its order;
//   4. the tempo fader display of every deck;
//   5. the jog hold countdown of every deck;
//   6. the mixer deck's block.
//
// The effects manager reaches the table's effect-select controls through the
// engine from construction to destruction (EngineEffectSelectors.h).
//
// Threads: updateBlock, updateCrossfadeTimer, updateSync, followExternalClock,
// updatePhase and the master selection run on the audio thread: no
// allocation, free, blocking lock, log or system call. restartEngine runs with
// block processing suspended; the other operations on the GUI thread unless
// noted.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "Base/Audio/Mixer/EngineEffectSelectors.h"
#include "Base/Audio/Mixer/IAppBaseEngine.h"
#include "Base/Audio/Mixer/MasterClock.h"
#include "Base/Audio/Mixer/MixerDeckInterface.h"
#include "Base/Audio/Mixer/PhaseErrorFilter.h"
#include "Base/Audio/Mixer/TransportControl.h"
#include "Base/Controls/ControlManager.h"
#include "Base/Utils/CallbackSink.h"
#include "libs/gp/CriticalSection.h"

class Control;
class EngineTimecode;
class TimecodeInput;
struct ControlValue;

class SorvaneEngine : public virtual IAppBaseEngine {
public:
    static constexpr int32_t kMaxDecks = 4;
    static constexpr int32_t kPendingSlots = kMaxDecks + 1; // decks and the preview
    static constexpr int32_t kInputPairs = 4;
    // Engine blocks a jog keeps its scratch or bend after its last move.
    static constexpr int32_t kJogHoldBlocks = 34;

    // Builds the members in order; the mixer deck (null: none yet) gets the
    // master clock and the engine's mixer-deck sink.
    explicit SorvaneEngine(std::unique_ptr<MixerDeckInterface> mixerDeck = nullptr);
    ~SorvaneEngine() override;
    SorvaneEngine(const SorvaneEngine&) = delete;
    SorvaneEngine& operator=(const SorvaneEngine&) = delete;

    // ---- engine operations of the application interface ----
    ControlManager* getControls() override { return &m_controls; }
    // Stored on the thread that switches it, read by the audio thread's
    // cruise step.
    void setCruiseMode(int32_t mode) override { m_cruiseMode.store(mode, std::memory_order_relaxed); }
    int32_t getCruiseMode() const { return m_cruiseMode.load(std::memory_order_relaxed); }
    // Logs the format, tells the listeners of a changed rate or block
    // length, starts the mixer deck and re-runs updateMaster. The flag is
    // not read.
    void restartEngine(uint32_t sampleRate, uint32_t blockSize, int32_t flag) override;
    void setExternalMixing(bool on) override;
    bool isExternalMixing() override { return m_externalMixing.load(std::memory_order_relaxed) != 0; }
    void setMixerDeckCount(int32_t count) override;
    void syncToMaster() override;
    float getMasterTempo() override;
    void addEngineCallback(SorvaneEngineCallback* callback) override;
    void removeEngineCallback(SorvaneEngineCallback* callback) override;
    void updateCrossfadeTimer(float ms) override;
    float getPlayedTime(int32_t deck) override;
    // The external clock follow (see updateExternalClock); the application
    // adds its MIDI clock output by overriding and calling this first.
    void updatePhase(float ms) override;

    // Refreshes the mixer deck's elements (forced); while a deck loads the
    // buffer is sized to 0 frames; else to one engine block, which is
    // rendered (updateBlock) and whose record bus is copied in when it fits.
    // The buffer keeps its storage at 0 frames: after the first block only a
    // longer engine block allocates.
    void processRecordingBlock(AudioWavePair& buffer) override;

    // ---- per block (audio thread) ----
    bool updateBlock(int32_t frames, double ms);
    // Right after updateBlock: whether the blocks from now on, as long as
    // nothing counted changes (Hcy::GP::changeCount), would only move on
    // what restBlock moves: the mixer deck rests, no deck runs, no jog
    // holds, no auto crossfade, no master deck, the internal clock.
    bool restAllowed();
    // Whether the mixer deck lets this block be left out (see
    // MixerDeckInterface::canRestBlock).
    bool canRestBlock() { return m_mixerDeck && m_mixerDeck->canRestBlock(); }
    bool canRestBlockAgain() { return m_mixerDeck && m_mixerDeck->canRestBlockAgain(); }
    // A block left out after restAllowed: of updateBlock's steps what
    // moves with time alone, in its order: the phase step (updatePhase),
    // the listeners, the master clock, the mixer deck's rest.
    void restBlock(double ms);
    void updateDeckTempoFader(int32_t deck);
    // The sync step: master transport, clock advance, phase monitors,
    // transports of the decks, the mixer deck's transports.
    void updateSync();
    // With "Clock Int/Ext" external and a playing host transport: the clock
    // phase from "Master Clock Phase", the phase error against the host's
    // beat position, then followExternalClock(host tempo, error, 1).
    void updateExternalClock();
    // Moves "Master Tempo" towards the tempo, corrected by the filtered phase
    // error; mode 0 tempo only, 1 and 2 a phase correction scaled by 0.01 and
    // 0.1, 3 full with the integrator pulled towards the phase.
    void followExternalClock(double tempo, double phaseError, int32_t mode);
    double clockIntegrator() const { return m_clockIntegrator; }
    const PhaseErrorFilter& phaseFilter() const { return m_phaseFilter; }

    // ---- master selection (audio thread) ----
    bool canBeMaster(int32_t deck);
    void updateMaster();
    void onMasterChanged();
    void updateTempoFaderEnable(int32_t deck);
    Transport* masterTransport() const { return m_masterTransport; }

    // ---- auto crossfade and decks ----
    // From the current "X-Fader" to the target in `seconds` (negative: jump
    // after that delay); "Auto X-Fade" 1 towards the left, 2 the right.
    void startAutoCrossfade(float seconds, float target);
    // keepPosition: stays where it is; else jumps to the target.
    void stopAutoCrossfade(bool keepPosition);
    // "Gain" of the deck from the track's gain (auto on) or unity.
    void applyAutoGain(int32_t deck, bool on);
    float autoGainFactor(int32_t deck) const;
    void setAutoGainMode(int32_t mode) { m_autoGainMode = mode; }
    int32_t getAutoGainMode() const { return m_autoGainMode; }
    // 0 switches key lock off on every deck.
    void setKeyLockMode(int32_t mode);
    int32_t getKeyLockMode() const { return m_keyLockMode; }
    // Starts the played time of the deck from 0 (a new track).
    void resetPlayedTime(int32_t deck);
    // The jog layer's state of a deck (its handler counts from kJogHoldBlocks).
    void setJogHold(int32_t deck, int32_t blocks);
    int32_t jogHold(int32_t deck) const;
    float jogPreviousValue(int32_t deck) const;
    void setJogPreviousValue(int32_t deck, float value);

    // ---- timecode ----
    // What a deck follows under the timecode of input pair `pair`; null
    // outside 0..3.
    TransportControlTimecode* getTimecodeControl(int32_t pair);
    // The timecode input of input pair `pair` (it writes what the pair's
    // timecode control reads); null outside 0..3.
    TimecodeInput* getTimecodeInput(int32_t pair);
    EngineTimecode& timecode() { return *m_timecode; }

    // ---- pending loads (GUI thread) ----
    // Keeps the entry for the deck (0..4) until the next GUI tick; nothing
    // while one waits, and an entry that can no longer be referenced is
    // dropped.
    void setPendingLoad(int32_t deck, ContentEntry* entry);
    bool hasPendingLoad(int32_t deck) const;
    // Entries waiting in any slot: the tick looks at the slots only while
    // one waits. Any thread, no lock.
    bool anyPendingLoad() const { return m_pendingCount.load(std::memory_order_acquire) != 0; }
    // GUI tick: loads what waits for the deck (loadTrackChecked, flag 0).
    void servicePendingLoads(int32_t deck);

    // ---- shut-down ----
    // onEngineStop of every listener, then the mixer deck's threads stop.
    void stopEngineCallbacks();

    // ---- listeners of the decks' loads and unloads, through the engine ----
    void addMixerDeckSink(MixerDeckSink* sink) { m_deckSinks.addSink(sink); }
    void removeMixerDeckSink(MixerDeckSink* sink) { m_deckSinks.removeSink(sink); }
    // Every listener's deckUnloaded, under the list's lock, in the order
    // they were added (the queued additions and removals applied first).
    // Not on the audio thread: the pass takes the list's lock.
    void notifyDeckUnloaded(int32_t deck);

    // ---- state ----
    MasterClock& masterClock() { return m_clock; }
    MixerDeckInterface* mixerDeck() const { return m_mixerDeck.get(); }
    int32_t deckCount() const { return m_deckCount; }
    int32_t deckCountWithPreview() const { return m_deckCountWithPreview; }
    int32_t sampleSlotCount() const { return m_sampleSlotCount; }
    int32_t previewDeck() const { return m_previewDeck; }
    int32_t broadcastRate() const { return m_broadcastRate; }
    int32_t broadcastBlockSize() const { return m_broadcastBlockSize; }
    float autoCrossfadePosition() const { return m_xfCurrent.load(std::memory_order_relaxed); }
    float autoCrossfadeTarget() const { return m_xfTarget.load(std::memory_order_relaxed); }
    float autoCrossfadeDuration() const { return m_xfDuration.load(std::memory_order_relaxed); }

private:
    // Forwards the mixer deck's load notices to the engine's own listeners.
    class DeckSink : public MixerDeckSink {
    public:
        explicit DeckSink(CallbackSink& listeners) : m_listeners(listeners) {}
        void loadSucceeded(int32_t slot, ContentEntry* entry) override;
        void loadFailed(int32_t slot, ContentEntry* entry) override;

    private:
        CallbackSink& m_listeners;
    };

    struct DeckState {
        float jogPrevious = 0.0f;
        int32_t jogHold = 0;
        float autoGain = 1.0f;
        // Milliseconds; a double so that hours of play still add up block by
        // block. Counted by the audio thread, reset by a deck's load on the
        // thread that loads, read by any.
        std::atomic<double> playedMs{0.0};
    };

    // Registers the engine control table in order, then its steps, links
    // and change callbacks (construction).
    void registerControlTable();
    // The engine's own handler of a table row, or an empty callable.
    ControlManager::ChangeCallback tableHandler(int32_t id);
    // The handlers bound to the engine object (SorvaneEngineHandlers.cpp);
    // an empty callable for a row whose behaviour is not the engine's.
    // Engine-list ones run on the audio thread: no allocation, free,
    // blocking lock or system call.
    ControlManager::ChangeCallback engineHandler(int32_t id);
    void onMasterTempoSelect(const ControlValue& v);
    void onClockPhaseSync();
    void onClockIntExt(const ControlValue& v);
    void onAutoMasterMode(const ControlValue& v);
    void onTempoRange(int32_t deck, const ControlValue& v);
    void onSnapMode(const ControlValue& v);
    void onCueSetStore(int32_t deck);
    // "Loop Size + Set" (backward false) and "Backward Loop Size + Set".
    void onLoopSizeSet(int32_t deck, const ControlValue& v, bool backward);
    void onCueLoopMoveStep(int32_t deck, const ControlValue& v);
    void onBeatjumpStep(int32_t deck, const ControlValue& v);
    void onNextPrevCue(int32_t deck, const ControlValue& v);
    // GUI list: the selected cue's new type goes to the player's write-back
    // queue.
    void onCueType(int32_t deck, const ControlValue& v);
    void onJogScratchTempoBend(int32_t deck, const ControlValue& v);
    Control* control(int32_t id) const { return m_controls.control(id); }
    ControlValue value(int32_t id, int32_t channel) const;
    void set(int32_t id, int32_t channel, const ControlValue& v);
    void reset(int32_t id, int32_t channel);
    MixerDeckChannelInterface* channel(int32_t index) const;
    bool isAudible(int32_t deck) const;
    bool isDeckRunning(int32_t deck) const;
    void updatePlayedTime(int32_t deck, float ms);
    bool validDeck(int32_t deck) const { return deck >= 0 && deck < m_deckCount; }

    CallbackSink m_deckSinks{true};
    DeckSink m_deckSink{m_deckSinks};
    ControlManager m_controls;
    // What the effects manager moves when the selection list changes; the
    // manager holds it while the table exists.
    EngineEffectSelectors m_effectSelectors{m_controls};
    std::unique_ptr<MixerDeckInterface> m_mixerDeck;
    MasterClock m_clock{&m_controls};
    mutable Hcy::GP::CriticalSection m_pendingLock;
    std::array<SmartPtr<ContentEntry>, kPendingSlots> m_pending;
    std::atomic<uint32_t> m_pendingCount{0};
    PhaseErrorFilter m_phaseFilter;
    double m_clockIntegrator = 0.0;
    std::array<DeckState, kMaxDecks> m_decks{};
    // The auto crossfade: started and stopped on the GUI thread, stepped on
    // the audio thread.
    std::atomic<float> m_xfCurrent{0.0f};
    std::atomic<float> m_xfTarget{0.0f};
    std::atomic<float> m_xfDuration{0.0f};
    int32_t m_broadcastRate = 0;
    int32_t m_broadcastBlockSize = 0;
    int32_t m_deckCount = 4;
    int32_t m_deckCountWithPreview = 5;
    int32_t m_sampleSlotCount = 16;
    int32_t m_previewDeck = 4;
    std::atomic<uint8_t> m_externalMixing{0};
    int32_t m_keyLockMode = 0;
    std::atomic<int32_t> m_cruiseMode{0};
    int32_t m_autoGainMode = 2;
    Transport* m_masterTransport = nullptr;
    std::vector<std::shared_ptr<TransportControlTimecode>> m_timecodeControls;
    std::unique_ptr<EngineTimecode> m_timecode;
    mutable Hcy::GP::CriticalSection m_callbackLock;
    std::vector<SorvaneEngineCallback*> m_callbacks;
    // The block length of the block being processed, for the sync step.
    double m_blockMs = 0.0;
};

// Set while key lock may use the efficient stretcher (key-lock mode other
// than 2); read by the time-stretch path on any thread.
bool keyLockAllowsEfficientMode();
