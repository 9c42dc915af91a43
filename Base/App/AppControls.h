#pragma once
// The application's own engine controls and their handlers: the object the
// application builds at construction registers every row of AppControlTable
// on the engine's control manager (in table order, results ignored: a row
// refused leaves its control absent and every user of the id skips it), then
// the "Load Loop Play" command (LoadLoopPlay.h) and the links that order the
// control lists (ControlLinks.h); it binds the handlers (its own, the mixer
// deck's and the recorder controls'), sets the value labels, channel names,
// flags and the scratch-input restriction, and sets the initial crossfader
// assignment (deck A left, deck B right).
//
// What the handlers keep: the focused deck and the previous one, the master
// tempo's tap module, the MIDI clock's start flag and phase, the multi-core
// and optimized-processing switches and the slider value display.
//
// Threads: construction and registration on the GUI thread before any
// update pass. Handlers of GUI-list controls run on the GUI tick; those of
// engine-list controls ("Deck Jump To Start", "Scratch Monitor Timecode Ok")
// on the audio thread and only set control values (no allocation, no lock).
// The focus is a relaxed atomic: the mapping layer reads it on any thread.

#include <atomic>
#include <cstdint>
#include <functional>

#include "Base/Analysis/TapModule.h"
#include "Base/Controls/ControlManager.h"
#include "Base/Utils/ControlValue.h"

class SorvaneMidi;
class Control;
class RecorderControls;
class SorvaneEngine;

class AppControls {
public:
    // What the handlers reach outside the engine. Empty functions and null
    // pointers leave the control alone (the rows stay registered).
    struct Services {
        // The mix recorder's controls (they register 2056, 2055 and 2057
        // themselves, in the table's place); null registers the three rows
        // without handlers.
        RecorderControls* recorder = nullptr;
        // Unloads a deck (deck, force) -> whether it was unloaded.
        std::function<bool(int32_t deck, bool force)> unloadDeck;
        // Seconds an automatic crossfade takes.
        std::function<float()> autoCrossfadeTime;
        // Stores the music collection (GUI thread).
        std::function<void()> storeCollection;
        // The MIDI output object the clock's stop goes through (null: the
        // audio object's queue directly).
        std::function<SorvaneMidi*()> midi;
    };

    // Control ids the handlers read or write.
    static constexpr int32_t kDeckFocusSelect = 9;
    static constexpr int32_t kHwFocusSelect = 15;
    static constexpr int32_t kMasterTempoClockSend = 2468;
    static constexpr int32_t kMasterTempoClockSyncMidi = 2473;
    static constexpr int32_t kMasterTempoBeatTap = 2469;
    static constexpr int32_t kBeatTapEngaged = 2471;
    static constexpr int32_t kBeatTapIdleTimer = 2472;
    static constexpr int32_t kPitchBendUp = 2476;
    static constexpr int32_t kPitchBendDown = 2477;
    static constexpr int32_t kAutoXFadeLeft = 2113;
    static constexpr int32_t kAutoXFadeRight = 2114;
    static constexpr int32_t kUnload = 2178;
    static constexpr int32_t kPreviewUnload = 2179;
    static constexpr int32_t kDeckJumpToStart = 2358;
    static constexpr int32_t kDuplicateDeck = 2400;
    static constexpr int32_t kDuplicateDeckA = 2401;
    static constexpr int32_t kSetToMaster = 2293;
    static constexpr int32_t kDeckPhaseAdjust = 2294;
    static constexpr int32_t kBpm = 2238;
    static constexpr int32_t kBpmQuality = 2239;
    static constexpr int32_t kLockBpm = 2241;
    static constexpr int32_t kBpmDouble = 2258;
    static constexpr int32_t kBpmHalve = 2259;
    static constexpr int32_t kToggleLastFocus = 2588;
    static constexpr int32_t kShowSliderValues = 2748;
    static constexpr int32_t kMulticoreSupport = 3049;
    static constexpr int32_t kOptimizedProcessing = 3051;
    static constexpr int32_t kSwapChannels = 2800;
    static constexpr int32_t kResetTempoOffset = 5154;
    static constexpr int32_t kRelativeModeAllowed = 5131;
    static constexpr int32_t kCruiseMode = 8194;
    static constexpr int32_t kSaveCollection = 3214;
    static constexpr int32_t kDeckMode = 2288;
    // Engine controls the handlers set.
    static constexpr int32_t kStartedTrigger = 133;
    static constexpr int32_t kBeatjumpStayInLoop = 2183;
    static constexpr int32_t kResetSyncFactor = 138;
    static constexpr int32_t kDeckSeek = 103;

    // The tap sequence's first idle time and its fall per GUI pass (ms).
    static constexpr float kFirstTapIdleMs = 8000.0f;
    static constexpr float kIdleFallPerPass = 50.0f;
    static constexpr float kPitchBendStep = 0.03f;
    static constexpr float kPhaseAdjustStep = 0.01f;

    AppControls(SorvaneEngine& engine, Services services);
    AppControls(const AppControls&) = delete;
    AppControls& operator=(const AppControls&) = delete;

    // Registers every row, then the labels, flags, restrictions and the
    // initial crossfader assignment, and rebuilds the update lists.
    void registerControls();

    // ---- state ----
    int32_t focusDeck() const { return m_focusDeck.load(std::memory_order_relaxed); }
    int32_t previousFocusDeck() const { return m_previousFocusDeck; }
    TapModule& tapModule() { return m_tap; }
    bool clockStartPending() const { return m_clockStartPending.load(std::memory_order_relaxed); }
    float clockPhase() const { return m_clockPhase; }
    void setClockPhase(float phase) { m_clockPhase = phase; }
    void clearClockStartPending() { m_clockStartPending.store(false, std::memory_order_relaxed); }
    bool optimizedProcessing() const { return m_optimizedProcessing; }
    // The MIDI clock output runs from its first pulse until it is stopped;
    // whoever sends the pulses marks it running.
    void setClockOutputRunning(bool on) { m_clockOutputRunning.store(on, std::memory_order_relaxed); }
    bool clockOutputRunning() const { return m_clockOutputRunning.load(std::memory_order_relaxed); }
    // A running clock output sends the MIDI stop message (0xFC) through the
    // MIDI object and is marked stopped; otherwise nothing. Any thread.
    void sendClockStop();
    bool multiCore() const { return m_multiCore; }
    // The slider controls' value display (process-wide).
    static bool showSliderValues();

    // ---- handlers ----
    void onDeckFocusSelect(const ControlValue& value);
    void onToggleLastFocus();
    void onMidiClockSend(const ControlValue& value);
    void onMidiClockSync();
    void onMasterTempoBeatTap();
    void onBeatTapIdleTimer(const ControlValue& value);
    void onMasterTempoBend(const ControlValue& value, bool up);
    void onAutoCrossfade(float target);
    void onUnload(int32_t channel);
    void onPreviewUnload();
    void onDeckJumpToStart(int32_t channel);
    void onDuplicateDeckSource(int32_t channel, int32_t source);
    void onSetToMaster(int32_t channel, const ControlValue& value);
    void onDeckPhaseAdjust(int32_t channel, const ControlValue& value);
    void onBpmScale(int32_t channel, bool doubled);
    void onShowSliderValues(const ControlValue& value);
    void onCrossfaderAssign(int32_t channel, const ControlValue& value, bool left);
    void switchMultiCore(const ControlValue& value);
    void onOptimizedProcessing(const ControlValue& value);
    void onSwapChannels(int32_t channel, const ControlValue& value);
    void onResetTempoOffset(int32_t channel);
    void onTimecodeSignal(int32_t channel, const ControlValue& value);
    void onCruiseModeControl(const ControlValue& value);

    // Deck A on the crossfader's left, deck B on its right, every other
    // deck on neither side.
    void resetCrossfaderAssignment() { setInitialCrossfaderAssignment(); }

private:
    ControlManager::ChangeCallback handlerFor(int32_t id);
    void setLabelsAndFlags();
    void restrictScratchInputs();
    void setInitialCrossfaderAssignment();
    Control* control(int32_t id) const;
    ControlValue value(int32_t id, int32_t channel) const;
    // The set operation with notification (nothing for an absent id).
    void set(int32_t id, int32_t channel, const ControlValue& v);
    void setClamped(int32_t id, int32_t channel, const ControlValue& v);
    void reset(int32_t id, int32_t channel);
    bool deckPlaying(int32_t deck) const;

    SorvaneEngine& m_engine;
    ControlManager& m_controls;
    Services m_services;
    std::atomic<int32_t> m_focusDeck{0};
    int32_t m_previousFocusDeck = 0;
    TapModule m_tap;
    // Set by the send switch's handler, taken by the audio thread's clock.
    std::atomic<bool> m_clockStartPending{false};
    float m_clockPhase = 0.0f;
    bool m_multiCore = false;
    bool m_optimizedProcessing = true;
    std::atomic<bool> m_clockOutputRunning{false};
};
