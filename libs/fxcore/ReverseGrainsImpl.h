#pragma once
// The engine of the reverse grain effect: records the input into a ring
// while it is off; switched on, it stops recording and plays the recorded
// material back as overlapping grains (by default each backwards) whose
// starts step back through a loop region of a power of two of sixteenths at
// the block's tempo. Evaluated one stereo frame at a time.
//
// Units: positions, lengths and counters in frames of the ring (2^18
// frames), tempo in beats per second, knobs 0..1, buttons 0/1.
//
// Bad input: a tempo that is not above 0 or not finite keeps the last good
// one (1 beat per second after prepare, 0.01 if prepare saw none); a
// sixteenth shorter than a frame counts as one frame; a start with nothing
// recorded since the last stop waits, recording, until a sixteenth is there;
// every ring index stays in the ring whatever a position holds.
//
// Threads: the constructor allocates the rings and reset clears them, both
// off the audio thread; prepare, the setters and processBlock never
// allocate, lock or wait; one thread at a time calls them.

#include <cstdint>
#include <memory>

namespace Hcy::FXCORE {

class ReverseGrainsImpl {
public:
    static constexpr int32_t kRingFrames = 1 << 18;
    static constexpr int32_t kLastIndex = kRingFrames - 1;
    static constexpr int32_t kNothingRecorded = -99999999;
    static constexpr int32_t kFadeSteps = 500;

    // The on/off fade curve, 0 at 0 and 0.999939 at 1.
    static float fadeCurve(float x);
    // The power of two nearest to n in the engine's logarithm measure.
    static int32_t nearestPowerOfTwo(int32_t n);
    // Approximate base-2 logarithm of n > 0.
    static float approxLog2(int32_t n);
    // A voice's read: where a voice at `position` reads this frame (inside
    // 0..kLastIndex - 1 for any position, NaN included), and its position
    // for the next frame.
    static float readPosition(float position, float increment, float& next);

    ReverseGrainsImpl();
    ~ReverseGrainsImpl();
    ReverseGrainsImpl(const ReverseGrainsImpl&) = delete;
    ReverseGrainsImpl& operator=(const ReverseGrainsImpl&) = delete;

    // Zeroes everything, rings included, and stores the rate. Never on the
    // audio thread. Off the audio
    // thread.
    void reset(float sampleRate);
    // Latches the inputs (tempo 1 beat per second until the first block) and
    // starts the one-bar startup.
    void prepare();

    // The tempo prepare latches (the effect sets 1 beat per second).
    void setTempoInput(float tempo);
    void setMode(float group);
    void setKnob(int32_t knob, float value);     // 0..4
    void setButton(int32_t button, float value); // 0, 1, 2, 4

    // Processes `frames` frames in place at `tempo` beats per second.
    // Audio thread: no allocation, no lock.
    void processBlock(float* left, float* right, uint32_t frames, float tempo);

    // The loop computation for a recorded length at the current tempo:
    // stores and returns the loop period.
    int32_t computeLoop(int32_t recordedLength);

    // For the tests.
    struct Voice {
        float position;
        float increment;
    };
    int32_t sixteenth() const;
    int32_t loopPeriod() const;
    int32_t halfPeriod() const;
    int32_t controlDivider() const;
    float smoothingCoefficient() const;
    int32_t startupLength() const;
    bool ready() const;
    bool active() const;
    bool startPending() const;
    int32_t grainLength() const;
    int32_t crossfadeLength() const;
    int32_t writeIndex() const;
    int32_t highestWritten() const;
    int32_t anchor() const;
    int32_t grainPosition() const;
    int32_t voiceIndex() const;
    Voice voice(int32_t which) const;
    float crossfade() const; // x, 0..1
    float wetGain() const;
    float dryGain() const;
    float grainGain() const;
    float throughGain() const;
    float speed() const;
    float pitch() const;
    int32_t grainTarget() const;
    int32_t grainsStarted() const;
    // The offset of the last grain started (frames before the anchor).
    int32_t lastOffset() const;

private:
    struct State;
    void applyAll();
    void applySpeed();
    void applyGrain();
    void applyPitch();
    void applyDryWet();
    void applyDirections();
    void onOffStep();
    void stopStep();
    void startStep();
    void restartFade();
    void fadeGains(int32_t r);
    void restartGlide();
    void crossfadeFromBlock();
    void deriveTempo(float tempo);
    int32_t grainEvent(int32_t advance);
    void startVoice(int32_t which, int32_t offset);
    float readVoice(int32_t which, const float* ring) const;
    void frame(float inL, float inR, float& outL, float& outR);

    std::unique_ptr<State> m;
    std::unique_ptr<float[]> m_left;
    std::unique_ptr<float[]> m_right;
};

} // namespace Hcy::FXCORE
