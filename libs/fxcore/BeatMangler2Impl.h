#pragma once
// The engine of the beat mangler: captures one bar of stereo input on the
// eighth-note grid of the master beat and replays a loop cut from it on the
// sixteenth grid, evaluated one frame at a time.
//
// Grid: the beat phase is read 8 ms ahead, so that the 8 ms voice crossfade
// of a jump is complete when the beat arrives. A start within the start
// window after an eighth boundary (a sixteenth, at most 156 ms) is early:
// the loop continues from the input without a jump and the bar is captured
// from that boundary; a later start waits for the next eighth boundary.
// After 17 steps (the bar and its closing boundary) the capture ring runs
// on for half a second and freezes until the next stop.
//
// Inputs (knobs and buttons as the effect numbers them) keep their last
// value in both modes; the mode picks which of them act (single mode:
// knobs 1..4, buttons 1, 2 and 4; group mode: knob 0 as the length and
// button 0 as on, with no rotation, no gate, all wet, wrap on).
//
// Units: positions and lengths in frames, tempo in beats per second
// (anything not above 0.01, or not finite, counts as 0.01), phase in beats
// within [0, 1).
//
// Threads: the constructor and reset allocate and run off the audio thread
// (reset sizes the capture rings by the rate: 2^18 frames up to 48 kHz,
// 2^19 up to 96 kHz, 2^20 above, so that a bar, a sixteenth and the half
// second before the freeze fit at slow tempos as well). prepare, the
// setters and processBlock never allocate, lock or wait; one thread at a
// time calls them.

#include <cstdint>
#include <memory>

namespace Hcy::FXCORE {

class BeatMangler2Impl {
public:
    static constexpr int32_t kLengths = 9;
    static const char* lengthLabel(int32_t index); // "4/4" .. "1/32"; index held to 0..8
    // The length row of a knob value: value x 8 rounded (ties to even),
    // held to 0..8 (below 0 and not a number read row 0).
    static int32_t lengthIndexOf(float knob);
    // The ring length for a sample rate.
    static int32_t ringFramesFor(float sampleRate);

    // What a gate restart computed from the gate knob of that moment.
    struct Gate {
        int32_t counter;
        int32_t limit;
        float openLength;   // frames of each loop pass that stay open
        float openFraction; // of the loop pass
        float floor;        // closed level
        float depth;        // open level above the floor
        float dryFill;      // 1: the input fills the gaps
        float envelope;
    };

    BeatMangler2Impl();
    ~BeatMangler2Impl();
    BeatMangler2Impl(const BeatMangler2Impl&) = delete;
    BeatMangler2Impl& operator=(const BeatMangler2Impl&) = delete;

    // Zeroes everything, rings included, and stores the rate; reallocates
    // the rings when the rate needs another length. Off the audio thread.
    void reset(float sampleRate);
    // Derives every value from the rate, the inputs and a placeholder tempo
    // of one beat per second, and starts the 156 ms warm-up.
    void prepare();

    // The setters run the inputs' handlers at once.
    void setMode(float group);
    void setKnob(int32_t knob, float value);     // 0..4
    void setButton(int32_t button, float value); // 0, 1, 2, 4

    // Processes `frames` frames in place; `phase` is the beat phase at the
    // first frame and `tempo` the beats per second of the block. Audio
    // thread: no allocation, no lock.
    void processBlock(float* left, float* right, uint32_t frames, double phase, float tempo);

    // For the tests: the state the handlers and steps leave.
    int32_t ringFrames() const;
    bool ready() const;
    bool active() const;
    bool playing() const;
    bool frozen() const;
    bool full() const;
    int32_t lengthIndex() const;
    int32_t recordedCount() const;
    float speed() const;
    const Gate& gate() const;

private:
    struct State;
    void deriveTempo(float tempo);
    void applyLength();
    void applyRotation();
    void applyGateShape();
    void applyDryWet();
    void applyReverse();
    void applyOn();
    void applyAllParameters();
    void start();
    void stop();
    void restartRamp(float target);
    void restartGate();
    void jump(double target);
    void step();
    void step32();
    void frame(float& left, float& right);

    std::unique_ptr<State> m;
    std::unique_ptr<float[]> m_ringLeft;
    std::unique_ptr<float[]> m_ringRight;
};

} // namespace Hcy::FXCORE
