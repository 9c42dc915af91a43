#pragma once
// One input pair's timecode turned into what the decks assigned to the pair
// follow: position, offset, speed and its averages, the skip and rescue
// flags, and what a DJ does with the needle rather than the mouse: relative
// play at the end of the medium (rescue), the lead-in offset, skip
// detection, loading tracks by spinning the medium in its browse zone,
// loading the next track when the record is flipped, 45 rpm and the status
// text a deck shows.
//
// The values go out through TimecodeInputHost, which the engine implements
// over its control table and decks (this library sits below them).
//
// Threads: configure, setEnabled and setFortyFive off the audio thread or
// between blocks; settingsChanged from any thread (the next block applies
// it); processBlock on the audio thread (no allocation, no lock, no I/O);
// the readers from the GUI thread (single words). The host's methods called
// from processBlock run on the audio thread.

#include "Base/Audio/Timecode/TimecodeProcessor.h"
#include "libs/ab/SampleRateConverter.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// A mean over the last `capacity` values, kept as a running sum that is
// recounted from the stored values every 5000 adds so rounding never builds
// up. Storage is allocated by reset; add allocates nothing.
class RunningAverage {
public:
    static constexpr int32_t kRecountEvery = 5000;

    explicit RunningAverage(int32_t capacity);
    void add(double x);
    double average() const { return m_count > 0 ? m_sum / m_count : 0.0; }
    // Empties the ring; a capacity other than the current one reallocates.
    void reset(int32_t capacity);
    int32_t capacity() const { return m_capacity; }
    int32_t count() const { return m_count; }

private:
    std::vector<double> m_ring;
    int32_t m_capacity = 0;
    double m_sum = 0.0;
    int32_t m_count = 0;
    int32_t m_next = 0;
    int32_t m_recountIn = kRecountEvery;
};

// The process-wide timecode settings, stored when the application applies
// its settings and read by every input on its next block.
struct TimecodeSettings {
    std::atomic<double> leadInMs{0.0};       // whole turns of 1800.0001 ms
    std::atomic<bool> fortyFive{false};
    std::atomic<bool> recordFlip{false};
    std::atomic<bool> vinylLoad{false};
    std::atomic<bool> switchAbsolute{false};
    // "Switch to Absolute Mode when loading": kept for the loading path.
    std::atomic<bool> switchAbsoluteOnLoad{false};
    std::atomic<bool> dustDetect{false}; // the setting's default: off

    // A lead-in of `minutes` as rint(minutes x 33.333332) turns of
    // 1800.0001 ms.
    static double leadInFromMinutes(double minutes);
};
TimecodeSettings& timecodeSettings();

// What a timecode input writes and reads outside itself.
class TimecodeInputHost {
public:
    // Per input pair.
    enum Value : int32_t {
        Position,        // "Deck Scratch Position", ms
        PositionOffset,  // "Deck Scratch Position Offset", ms
        Pitch,           // "Deck Scratch Pitch"
        PitchAvg,        // "Deck Scratch Pitch AVG"
        PitchAvgKeyLock, // "Deck Scratch Pitch AVG for KeyLock"
        PitchStable,     // "Deck Scratch Pitch Stable"
        DustWarning,     // "Deck Scratch Dust Warning"
        Rescue,          // "Deck Scratch Rescue"
        HugeSkipping,    // "Deck Scratch HugeSkipping"
        HumWarning,      // "Hum Warning"
    };
    // Per deck.
    enum Command : int32_t { Unload, LoadSelected, ForcedLoadNext };

    virtual ~TimecodeInputHost() = default;
    virtual void setValue(Value value, int32_t pair, double v) = 0;
    virtual void resetValue(Value value, int32_t pair) = 0;
    virtual double value(Value value, int32_t pair) const = 0;
    virtual int32_t deckCount() const = 0;
    // "Assign Deck to Scratch Control": the deck's input pair, -1 none.
    virtual int32_t deckPair(int32_t deck) const = 0;
    // "Playback Mode Int/Rel/Abs": 0 absolute, 1 relative, 2 internal.
    virtual int32_t deckPlaybackMode(int32_t deck) const = 0;
    // Whether the deck's active deck holds content.
    virtual bool deckHasContent(int32_t deck) const = 0;
    virtual void deckCommand(int32_t deck, Command command) = 0;
    // "List Select Up/Down" set to step.
    virtual void listSelect(int32_t step) = 0;
};

class TimecodeInput {
public:
    static constexpr int32_t kBufferFrames = 2048;
    static constexpr int32_t kPitchAverageSize = 620;
    static constexpr int32_t kKeyLockAverageSize = 200;
    static constexpr double kSkipMs = 25.0;
    static constexpr double kHugeSkipMs = 5400.0;
    static constexpr double kTurnMs = 1800.0;
    static constexpr float kMaxSpeed = 15.9f;
    static constexpr float kSkippingShowMs = 500.0f;
    static constexpr float kBrowseStepMs = 100.0f;
    static constexpr float kBrowseIdleMs = 250.0f;
    static constexpr float kBrowseStillSpeed = 0.05f;

    TimecodeInput();
    ~TimecodeInput();
    TimecodeInput(const TimecodeInput&) = delete;
    TimecodeInput& operator=(const TimecodeInput&) = delete;

    // Rebuilds the processor only when the rate changes.
    void configure(TimecodeInputHost* host, uint32_t sampleRate, int32_t pairIndex);
    void setEnabled(bool on);
    // One engine block of the pair; true when the pair's values were
    // written from a locked medium.
    bool processBlock(const float* left, const float* right, int32_t count, float blockMs);
    void setFortyFive(bool on);
    // The process-wide settings changed while blocks may be running: the
    // next block applies the stored 45 rpm setting (setFortyFive) and the
    // dust detectors' switch on the audio thread.
    void settingsChanged() { m_settingsChanged.store(true, std::memory_order_release); }

    // ---- readers (GUI thread) ----
    // Unless flagsOnly, text is replaced by the state line; the flag lines
    // are appended.
    void getStatusText(std::string& text, bool flagsOnly) const;
    TimecodeProcessor::ScopeView getDecoderState() const;
    int32_t getDecoderStatus() const;
    int32_t state() const;
    int32_t statusBits() const;
    void scopeGains(float& left, float& right) const;
    float dustLevel() const;
    float qualityOrProgress() const;
    double leadInSeconds() const;
    double playSeconds() const;
    // The medium's play area after its zero mark and its lead-in before it
    // (negative), in seconds: what a display of the whole medium spans, the
    // difference of the two its length. 0 unless the input is locked.
    double getSpanAfterMarkSeconds() const;
    double getSpanBeforeMarkSeconds() const;
    bool isFortyFive() const;
    bool locked() const { return state() == TimecodeProcessor::Locked; }

    // ---- the application's per-block deck update (audio thread) ----
    bool takeReachedEnd() { return std::exchange(m_reachedEnd, false); }
    bool takeNotLocked() { return std::exchange(m_notLocked, false); }
    void setRelativeMode(bool on) { m_relativeMode = on; }
    bool relativeMode() const { return m_relativeMode; }
    double integratedPosition() const { return m_integratedPosition; }
    bool calibrationFailed() const;

    // ---- inspection ----
    TimecodeProcessor* processor() const { return m_processor.get(); }
    uint32_t sampleRate() const { return m_sampleRate; }
    const Hcy::AB::SampleRateConverter& converter() const { return m_converter; }
    bool enabled() const { return m_enabled; }
    bool browsing() const { return m_browsing.load(std::memory_order_relaxed); }
    bool browseEnded() const { return m_browseEnded; }
    bool rescue() const { return m_rescue; }
    double positionOut() const { return m_positionOut; }
    double positionOffset() const { return m_positionOffset; }
    float drift() const { return m_drift; }
    bool skipping() const { return m_skippingMs.load(std::memory_order_relaxed) > 0.0f; }
    int32_t lastMediumId() const { return m_lastMediumId; }
    const RunningAverage& pitchAverage() const { return m_pitchAverage; }
    const RunningAverage& pitchAverageKeyLock() const { return m_pitchAverageKeyLock; }

private:
    void writeDisabled();
    bool knownMedium() const;
    // True when browsing took the block.
    bool browse(float blockMs, bool hugeSkip);
    template <typename F>
    void forAssignedDecks(F&& f);
    void commandDecks(TimecodeInputHost::Command command);

    std::unique_ptr<TimecodeProcessor> m_processor;
    uint32_t m_sampleRate = 0;
    double m_positionOut = 0.0;
    double m_integratedPosition = 0.0;
    double m_positionOffset = 0.0;
    double m_decoderPosition = -1.0;
    double m_decoderSpeed = 0.0;
    float m_browseAccumulator = 0.0f;
    bool m_decodedThisBlock = false;
    bool m_enabled = false;
    bool m_browseMoved = false;
    bool m_relativeMode = false;
    float m_browseIdleMs = 0.0f;
    std::atomic<float> m_skippingMs{0.0f};
    RunningAverage m_pitchAverage{kPitchAverageSize};
    RunningAverage m_pitchAverageKeyLock{kKeyLockAverageSize};
    float m_drift = 0.0f;
    std::atomic<bool> m_browsing{false};
    bool m_browseEnded = false, m_reachedEnd = false, m_notLocked = false, m_rescue = false, m_browseStepped = false;
    int32_t m_lastMediumId = 0;
    int32_t m_oversampling = 1;
    std::vector<float> m_buffer[2];
    // The block's way into the buffers: sampleRate to sampleRate x
    // oversampling, a plain copy at ratio 1.
    Hcy::AB::SampleRateConverter m_converter;
    std::atomic<bool> m_settingsChanged{false};
    int32_t m_pairIndex = 0;
    TimecodeInputHost* m_host = nullptr;
};
