#pragma once
// The engine of the transpose and stretch effect: a granular pitch shifter.
// The input is recorded continuously into a ring and played back by two
// grain voices half a grain apart, each windowed by a raised cosine and
// reading at the transposition ratio. While frozen ("STRCH" above 0 and the
// effect on) the recording goes on for two bars and 100 ms after the moment
// of freezing and then stops, and the voices loop over one bar of that
// material (two with "ST.2"), moving through it slower than real time by the
// stretch amount.
//
// Parameter changes glide over 100 ms of control ticks (one every P
// frames), through the shared ControlRamps.
//
// Units: positions in ring frames, grain sizes in frames (knob sizes in
// ms), tempo in beats per second, ratios in times normal speed.
//
// Bad input: a tempo that is not above 0 or not finite keeps the last good
// one; knob values outside 0..1 read the nearest end (NaN reads 0); every
// ring read wraps into the ring whatever the position.
//
// Memory: the rings hold 2^19 frames up to 48 kHz, 2^20 up to 96 kHz and
// 2^21 above, so that two bars and 100 ms fit down to about 41 BPM at every
// rate; below that the post-freeze recording and the loop are held to the
// ring less the longest grain, so the recording never overwrites the frozen
// material. The constructor and reset allocate, off the audio thread;
// prepare, the setters and processBlock never allocate, lock or wait; one
// thread at a time calls them.

#include <cstdint>
#include <memory>

namespace Hcy::FXCORE {

class TransposeImpl {
public:
    struct KeyMapping {
        float semitones; // quarter-semitone steps
        float ratio;
        float grainMs; // the default grain size
    };
    // The key knob's transposition (0.5 is no change).
    static KeyMapping keyMapping(float key);
    // The raised-cosine grain window at phase 0..1.
    static float window(float phase);
    static int32_t ringFramesFor(float sampleRate);

    TransposeImpl();
    ~TransposeImpl();
    TransposeImpl(const TransposeImpl&) = delete;
    TransposeImpl& operator=(const TransposeImpl&) = delete;

    // Zeroes everything, rings included, and stores the rate; reallocates
    // the rings when the rate needs another length. Off the audio thread.
    void reset(float sampleRate);
    // The tempo prepare latches (the effect sets 1 beat per second).
    void setTempoInput(float tempo);
    // Derives every value from the inputs, sets every ramp on its target and
    // starts the 156 ms startup.
    void prepare();

    void setMode(float group);
    void setKnob(int32_t knob, float value);     // 0..4
    void setButton(int32_t button, float value); // 0, 1, 2, 4

    // Processes `frames` frames in place at `tempo` beats per second.
    // Audio thread: no allocation, no lock.
    void processBlock(float* left, float* right, uint32_t frames, float tempo);

    // For the tests.
    int32_t ringFrames() const;
    float ringSample(int32_t index, int32_t channel) const;
    int32_t controlPeriod() const;
    float rampStep() const;
    int32_t startupLength() const;
    bool ready() const;
    bool frozen() const;
    bool recordingDone() const;
    float ratio() const;
    float ratioTarget() const;
    float grainSize() const; // frames
    float grainSizeTarget() const;
    float stretch() const;
    float dryWet() const; // the ramp's value
    float dryGain() const;
    float wetGain() const;
    int32_t readDelay() const;
    float anchor() const;
    float loopOffset() const;
    float loopLength() const;
    int32_t postFreezeLength() const;
    int32_t postFreezeCounter() const;
    int32_t writeIndex() const;
    uint32_t activeRamps() const;

private:
    struct State;
    void applyKey();
    void applyGrainKnob();
    void retargetGrain();
    void applyStretch();
    void applyDryWet();
    void applyTwoBars();
    void applyGrainFromKnob();
    void applyAll();
    void onStep();
    void freezeCheck();
    void deriveTempo(float tempo);
    void derive(uint32_t bits);
    void frame(float inL, float inR, float& outL, float& outR);

    std::unique_ptr<State> m;
};

} // namespace Hcy::FXCORE
