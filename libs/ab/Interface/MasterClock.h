#pragma once
// The bridge's musical clock, advanced once per audio block. It holds tempo,
// meter, play state and a position with sub-beat resolution, and either runs
// freely at its tempo or follows a MIDI clock arriving through the bridge's
// MIDI input: it then reads the sender's tempo from the tick intervals,
// starts, continues and stops with the sender, and places its position from
// song-position messages and the tick count. Tempo and meter changes reach
// the engine as tempo events in the block's MIDI list.
//
// Threads: processBlock and everything it calls run on the audio thread
// inside the block (no allocation, no lock). The setters may run on any
// thread: they only write the requested values and raise bits of the
// atomic change word, which the block step takes in one exchange.
// Diagnostic texts (channel "-QSA.MIDI.Clock") are formatted on the audio
// thread into fixed slots and written out by takeDiagnostic on another
// thread; nothing is written while the channel is off.

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <string>

#include "libs/ab/Interface/Transport.h"

namespace Hcy::AB {

class EventList;
class InterfaceBase;

// Follows MIDI clock ticks: a ring of the last 96 ticks with their
// intervals, a smoothed tick time that absorbs jitter, and the tempo read
// from the mean interval of a window that restarts when the sender changes
// tempo. Audio thread.
class MidiClockTracker {
public:
    static constexpr int32_t kRingSize = 96;
    struct Record {
        uint64_t time = 0;
        uint64_t smoothed = 0;
        int64_t interval = 0;
        int64_t deviation = 0;
        int64_t error = 0;
        int32_t frame = 0;
    };
    // Texts the tracker has to say, as a printf format and its arguments:
    // the owner decides where they go and whether they are formatted at all.
    using Say = void (*)(void* context, const char* format, va_list args);

    MidiClockTracker();
    void setSink(Say say, void* context)
    {
        m_say = say;
        m_sayContext = context;
    }

    // Forgets every tick; the tempo estimate becomes `tempo`.
    void reset(float tempo);
    // One timing clock at time (microseconds) and engine frame.
    void tick(uint64_t time, int32_t frame);

    bool empty() const { return m_last < 0; }
    // The ring position the next tick takes.
    int32_t nextIndex() const { return m_last < 0 ? 0 : (m_last + 1) % kRingSize; }
    const Record* newest() const { return m_last < 0 ? nullptr : &m_ring[m_last]; }
    float tempo() const { return m_tempo; }
    double meanInterval() const { return m_mean; }
    double standardDeviation() const { return m_deviation; }
    int64_t minimumInterval() const { return m_minimum; }
    int64_t maximumInterval() const { return m_maximum; }
    uint32_t windowCount() const { return m_count; }
    // The newest tick's timing error (its time minus its smoothed time).
    int64_t lastError() const { return m_last < 0 ? 0 : m_ring[m_last].error; }

private:
    void addInterval(int32_t index);
    void removeInterval(int32_t index);
    void rebuildWindow(int32_t start, int32_t end);
    void updateEstimate();
    void say(const char* format, ...) __attribute__((format(printf, 2, 3)));

    Record m_ring[kRingSize];
    int32_t m_last = -1;        // newest record
    int32_t m_windowStart = -1; // oldest record of the window (its interval is not counted)
    uint32_t m_count = 0;
    double m_sum = 0.0;         // microseconds
    double m_sumSquares = 0.0;  // milliseconds squared
    int64_t m_minimum = 1000000;
    int64_t m_maximum = 0;
    double m_mean = 0.0;
    double m_deviation = 0.0;
    float m_tempo = 120.0f;
    int32_t m_deviationCounter = 0;
    int64_t m_deviationSum = 0;
    int32_t m_errorCounter = 0;
    int64_t m_errorSum = 0;
    Say m_say = nullptr;
    void* m_sayContext = nullptr;
};

// The state the clock reports, and the change word its setters raise.
class SyncedClock : public Transport {
public:
    enum Change : uint32_t {
        ChangeTempo = 1,
        ChangeMeter = 2,
        ChangePlayState = 4,
        ChangeLoop = 8,
        ChangePosition = 0x10,
    };

    SyncedClock(InterfaceBase* owner, float tempo) : m_owner(owner), m_tempo(tempo) {}

    float tempo() const { return m_tempo.load(std::memory_order_relaxed); }
    uint32_t beatsPerBar() const { return m_beatsPerBar; }
    uint32_t beatUnit() const { return m_beatUnit; }
    bool isPlaying() const { return m_playing; }
    bool isLoopActive() const { return m_loopActive; }
    const MusicalPosition& blockStart() const { return m_blockStart; }
    const MusicalPosition& blockEnd() const { return m_blockEnd; }
    const MusicalPosition& loopStart() const { return m_loopStart; }
    const MusicalPosition& loopEnd() const { return m_loopEnd; }
    uint32_t blockFrames() const { return m_blockFrames; }
    uint32_t pendingChanges() const { return m_changes.load(std::memory_order_acquire); }

protected:
    void raise(uint32_t change) { m_changes.fetch_or(change, std::memory_order_acq_rel); }
    uint32_t takeChanges() { return m_changes.exchange(0, std::memory_order_acq_rel); }

    InterfaceBase* m_owner;
    std::atomic<float> m_tempo;
    uint32_t m_beatsPerBar = 4;
    uint32_t m_beatUnit = 4;
    bool m_playing = false;
    bool m_loopActive = false;
    MusicalPosition m_blockStart;
    MusicalPosition m_loopStart;
    MusicalPosition m_loopEnd;
    MusicalPosition m_blockEnd;
    uint32_t m_blockFrames = 0;

private:
    std::atomic<uint32_t> m_changes{0};
};

class MasterClock : public SyncedClock {
public:
    enum class Mode : int32_t { FreeRunning = 0, FollowMidiClock = 1 };
    static constexpr const char* kDebugChannel = "-QSA.MIDI.Clock";

    // Tempo, 4/4, stopped, position 0, free-running; then rateChanged.
    MasterClock(InterfaceBase* owner, float tempo);

    // Rescales the per-frame step and the delay compensation to the
    // owner's engine rate. Not on the audio thread.
    void rateChanged() override;

    // ---- setters: any thread -------------------------------------------------
    // When different: stores it, raises ChangeTempo, rescales the step.
    void setTempo(float beatsPerMinute);
    void setMeter(uint32_t beatsPerBar, uint32_t beatUnit);
    // Play state and position asked for; the next block applies them.
    void setPlaying(bool playing);
    void locate(const MusicalPosition& position);
    void setLoop(bool active, const MusicalPosition& start, const MusicalPosition& end);
    void setDelayCompensation(int32_t milliseconds);
    void requestMode(Mode mode) { m_requestedMode.store(mode, std::memory_order_release); }
    // Whether diagnostic texts are formatted at all; checked here, off the
    // audio thread, because the channel table takes a lock.
    void refreshDiagnostics();

    // ---- the block: audio thread ---------------------------------------------
    // Applies requested changes (tempo events, and with bit 3 of the mask
    // position, continue and stop messages, into the block list at frame
    // 0), then either follows the system messages of the block or runs
    // freely over `engineFrames`. Returns true when diagnostic texts are
    // waiting.
    bool processBlock(EventList& systemMessages, EventList& outgoing, EventList& blockEvents, uint32_t eventKindMask,
                      uint32_t engineFrames);
    void fillTransportInfo(TransportInfo& info) const;

    // Takes the oldest waiting diagnostic text; false when there is none.
    // One thread at a time, not the audio thread.
    bool takeDiagnostic(std::string& text);

    // ---- state, for the interface and for tests --------------------------------
    Mode requestedMode() const { return m_requestedMode.load(std::memory_order_acquire); }
    Mode mode() const { return m_mode; }
    const MusicalPosition& position() const { return m_position; }
    double increment() const { return m_increment.load(std::memory_order_relaxed); }
    double carry() const { return m_carry; }
    int32_t delayCompensation() const { return m_delayMilliseconds.load(std::memory_order_relaxed); }
    uint32_t delayCompensationFrames() const { return m_delayFrames.load(std::memory_order_relaxed); }
    int64_t tickCounter() const { return m_tickCounter; }
    uint32_t pendingSongPosition() const { return m_songPosition; }
    const MusicalPosition& restartPosition() const { return m_restartPosition; }
    bool positionSet() const { return m_positionSet; }
    const MidiClockTracker& tracker() const { return m_tracker; }

private:
    void applyIncrement();
    void advanceFreely(uint32_t frames);
    void followMidiClock(EventList& systemMessages, uint32_t frames);
    void onTimingClock(uint64_t time, int32_t frame, uint32_t frames, const MusicalPosition& before);
    void onContinue(uint64_t time);
    void diagnostic(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void diagnosticList(const char* format, va_list args);
    static void trackerSays(void* context, const char* format, va_list args);

    std::atomic<Mode> m_requestedMode{Mode::FreeRunning};
    Mode m_mode = Mode::FreeRunning;
    MusicalPosition m_position;
    std::atomic<double> m_increment{0.0};
    double m_carry = 0.0;
    std::atomic<int32_t> m_delayMilliseconds{0};
    std::atomic<uint32_t> m_delayFrames{0};

    // Requested copies, written by the setters.
    std::atomic<uint32_t> m_requestedBeatsPerBar{4};
    std::atomic<uint32_t> m_requestedBeatUnit{4};
    std::atomic<bool> m_requestedPlaying{false};
    std::atomic<bool> m_requestedLoopActive{false};
    // Positions packed as beats (high half) and sub-beat (low half), so a
    // setter on another thread never leaves half a position behind.
    std::atomic<uint64_t> m_requestedPosition{0};
    std::atomic<uint64_t> m_requestedLoopStart{0};
    std::atomic<uint64_t> m_requestedLoopEnd{0};

    // MIDI clock following.
    uint32_t m_songPosition = 0;
    MusicalPosition m_restartPosition;
    int64_t m_tickCounter = 0;
    bool m_startOrContinue = false;
    bool m_positionSet = false;
    int32_t m_continueIndex = -1;
    int32_t m_stopIndex = -1;
    MidiClockTracker m_tracker;

    // Diagnostics: fixed slots, one producer (the audio thread), one reader.
    static constexpr uint32_t kDiagnosticSlots = 16;
    static constexpr uint32_t kDiagnosticLength = 160;
    std::atomic<bool> m_diagnosticsOn{false};
    char m_diagnostics[kDiagnosticSlots][kDiagnosticLength] = {};
    std::atomic<uint32_t> m_diagnosticsWritten{0};
    std::atomic<uint32_t> m_diagnosticsRead{0};
    bool m_saidSomething = false;
};

} // namespace Hcy::AB
