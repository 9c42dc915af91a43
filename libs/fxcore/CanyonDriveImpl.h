#pragma once
// The drive's engine: a stereo overdrive inside a resonant feedback loop.
// Each channel runs a state-variable filter at 370 Hz; its low-pass output
// feeds one saturation path (lows cut before a low clip ceiling, restored
// after, two low-passes at f and 1.333 f), its band-pass output another
// (lows boosted before a high ceiling, cut after, fixed low-passes at 8150
// and 10863.9 Hz). "DRIVE" raises the gain into both clippers (40 .. 12535),
// deepens the emphasis (-12 .. -40 dB), lowers f (9000 .. 3756 Hz) and
// crossfades from the first path to the second. The result goes through a
// short delay line ("TONE": 10 us .. 29 ms, lengthened by up to 0.39 ms by
// the input's level, which decays with a 178 ms half-life) whose output
// returns to the input ("FEEDB", up to 0.24; "FB-" inverts it). "D/W" 0.5
// passes dry and wet both at full level.
//
//   knob 0 "CNDRV" drive, group form   knob 1 "DRIVE"  knob 2 "FEEDB"
//   knob 3 "TONE"  knob 4 "D/W"        button 0 "ON" (group)  button 2 "FB-"
//   button 3 "RST" nothing             button 4 "ON"
//
// Group form: feedback 0, tone 0.66, depth 0.5, not inverted. Ramps of
// 10 ms on a control tick of fs/8820 samples; the delay length glides by
// the ramp step towards its target on every tick.
//
// Memory: two delay lines of 20000 floats live in the engine (160 kB): the
// effect makes it on the heap. Reset zeroes them in place.
//
// Silence: at high drive the loop's small-signal gain is far above 1, so
// the 1e-18 offsets that keep the states off denormals would grow into a
// tone on digital silence. The loop is closed while the input's envelope
// is below -80 dBFS (it opens and closes in one ramp time), so silence in
// gives silence out once the tail has died; on any real input the loop is
// fully open and the sound is the same.
//
// Bad input: the delay length from the input's envelope is held NaN-safely
// within the line; a block that leaves a state non-finite or writes a
// non-finite sample into a line has the states and lines cleared at its
// end. Life cycle and threads as PeakFilterImpl.h.

#include <cstdint>

#include "libs/fxcore/ControlRamps.h"
#include "libs/fxcore/ToneFilters.h"

namespace Hcy::FXCORE {

class CanyonDriveImpl {
public:
    enum Ramp : int32_t { PathMix = 0, DriveGain, LowPass, LoopGain, DelayLength, OutputGain, Wet, kRamps };
    static constexpr float kPeriodPerHz = 0.00011337869f;
    static constexpr float kRampSeconds = 0.01f;
    static constexpr int32_t kLineFrames = 20000;

    void reset(float rate);
    void prepare();
    void setMode(float mode);
    void setKnob(int32_t knob, float value);
    void setButton(int32_t button, float value);
    // Audio thread.
    void process(float* left, float* right, uint32_t frames);

    // ---- what tests read ----
    struct DriveValues {
        float s, mix, gain, emphasisDb, lowPassHz, levelDb, c1, c2;
    };
    static DriveValues driveValues(float drive);
    float storedKnob(int32_t knob) const { return knob >= 0 && knob < 5 ? m.knobs[knob] : 0.0f; }
    const ControlRamps<kRamps>& ramps() const { return m.ramps; }
    float targetOf(int32_t ramp) const { return m.targets[ramp]; }
    float svfK() const { return m.svfK; }
    float svfU() const { return m.svfU; }
    float clip1() const { return m.c1; }
    float clip2() const { return m.c2; }
    float toneDelaySeconds() const { return m.toneDelay; }
    float delayLength() const { return m.delayLength; }
    float envelope() const { return m.envelope; }
    float release() const { return m.release; }
    // The second low-pass of path 1 (at 1.333 f) and the fixed ones of path 2.
    float secondLowPassHz() const { return 1.333f * m.ramps.value(LowPass); }
    float dryGain() const;
    float wetGain() const;

private:
    struct Shelf {
        OnePole W;
        float K = 0.0f;
    };
    // The two saturation paths share one shape (two high-passes, a shelf, the
    // clipper, a shelf, two low-passes) with their own coefficients, so both
    // paths of both channels step together, one lane each:
    // {left path 1, left path 2, right path 1, right path 2}.
    struct alignas(16) Lanes {
        float v[4] = {};
    };
    struct PathStates {
        Lanes hp1, hp2, pre, post; // one-pole states
        Lanes lp1[4], lp2[4];      // biquads: x1, x2, y1, y2
    };
    struct Channel {
        float band = 0.0f, low = 0.0f;
        float feedback = 0.0f;
    };
    // Everything but the lines: reset assigns it whole.
    struct Core {
        float fs = 0.0f;
        float knobs[5] = {};
        float buttons[5] = {};
        int32_t mode = 0;
        float inL = 0.0f, inR = 0.0f;
        ControlRamps<kRamps> ramps;
        float targets[kRamps] = {};
        float sign = 1.0f;
        float driveLevelDb = 0.0f;
        float toneDelay = 0.0f;
        float delayLength = 0.0f, delayFraction = 0.0f;
        int32_t delayWhole = 0;
        float svfK = 0.0f, svfU = 0.0f;
        Shelf pre1, post1, pre2, post2;
        float c1 = 0.0f, c2 = 0.0f;
        OnePole hpW1, hpW2;
        BiquadCoefficients lowA, lowB, fixedA, fixedB;
        float envelope = 0.0f, release = 0.0f;
        // How far the feedback loop is open, 0 .. 1 (see kOpenLevel).
        float loopOpen = 0.0f;
        Channel left, right;
        PathStates paths;
        int32_t writePos = 0;
        float written = 0.0f; // the sum of a block's writes, checked once
    };

    void setDrive();
    void setFeedback();
    void retarget(uint32_t ramps);
    void derive(uint32_t moved);
    float tanOf(float hz) const;
    void setShelf(Shelf& shelf, float r) const;
    // The sample loop, in place; m.inL/inR end as the last frame's input.
    void run(float* left, float* right, uint32_t frames);
    void clearIfNonFinite();

    Core m;
    float m_lines[2][kLineFrames] = {};
};

} // namespace Hcy::FXCORE
