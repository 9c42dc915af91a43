#pragma once
// The "Hyperverb" core: a stereo reverb in which each channel runs its own
// closed loop of a low and a high shelf, three modulated allpass diffusers
// and one modulated delay. The channels do not cross-feed; they differ in
// their base delay.
//
// SIZE x (0..1), a = (0.69 x + 0.31) x, e = (2 - x) x:
//   decay time T60  = 1 / pitchToHz(-96 a) s (0.122 s at 0, 31.3 s at 1);
//   base delays     A = rate pitchToHz(-g) 0.014954345 samples, B = A
//                   2^((2 e + 1) / 12), g = 30 - 16 a (plus 12 s^2 with
//                   s = (0.2 - a) 5 below a = 0.2): 10.8 / 11.4 ms at 0,
//                   54.5 / 64.8 ms at 1;
//   allpass k       -(max(a, 1e-4) / 24 + 0.5) (times 1 - 0.4 s^2 below
//                   a = 0.2): -0.3 .. -0.5417;
//   modulation      depth (e + 0.3) 0.5 ms, a 1.5151515 Hz parabolic sine,
//                   each line 45 degrees from the next.
// Each loop: shelves -> allpass (line 0 / 1, 0.506 base) -> allpass (line
// 4 / 5, 0.804 base) -> allpass (line 2 / 3, 1.0 base, fed one sample late)
// -> delay (line 6 / 7, 1.498 base) -> back to the shelves through the
// gain dbToGain(-60 x line-6 delay / T60), so the decay time holds per pass
// of the loop's delay line. Left lines read base A, right lines base B.
// LP x: a high shelf cutting up to 12 dB; HP x: a low shelf cutting up to
// 18 dB. D/W w: wet 0.9 min(1, 2 w), dry min(1, 2 (1 - w)), dry 1 while
// off and 0 while frozen. FRZ while on keeps the input open for 125 ms,
// then closes input and dry; the tail decays at the current decay time.
//
// Every value glides over 140 ms (ParamRamp.h, the ramp stepped before its
// tick); activation puts every value on its target. Read positions are held
// inside the 2^14-sample lines, which the longest (line 7 at size 1 with
// full modulation, 98.3 ms) would leave above about 166 kHz.
//
// Threads: setters, setSampleRate, activate, deactivate and reset between
// blocks on the thread that handles the engine controls; process on the
// audio or a render thread, without allocation or lock.

#include <cstdint>

#include <xmmintrin.h>

#include "libs/fxcore/DelayLine.h"
#include "libs/fxcore/ParamRamp.h"

namespace Hcy::FXCORE {

class HyperverbImpl {
public:
    static constexpr uint32_t kLog2LineLength = 14;
    // The longest read position, in samples: the four samples around it
    // stay inside the line.
    static constexpr float kLongestPosition = 16382.0f;
    // Read positions of each line as a multiple of its base delay.
    static constexpr float kLineFactors[8] = {0.506394386f, 0.506394386f, 1.0f,        1.0f,
                                              0.803851008f, 0.803851008f, 1.49830711f, 1.49830711f};
    static constexpr float kLfoHz = 1.5151515f;

    // The ramp's vectors and lanes.
    enum Vector { Delays = 0, Filters = 1, Levels = 2, Gates = 3 };
    enum DelaysLane { BaseA = 0, BaseB = 1, DepthFactor = 2, InputScale = 3 };
    enum FiltersLane { AllpassK = 0, HighShelfG = 1, HighShelfGainMinus1 = 2, LowShelfG = 3 };
    enum LevelsLane { DecayRate = 0, Wet = 1, LeftDry = 2, RightDry = 3 };
    enum GatesLane { LowShelfGainMinus1 = 0, InputLevel = 2, FreezeLevel = 3 };

    HyperverbImpl();

    // ---- knobs and buttons ----
    void setGroupKnob(float k);     // knob 0: stored; size and D/W in the group form
    void setSize(float x);          // knob 1, at once
    void setLowPass(float x);       // knob 2, at once
    void setHighPass(float x);      // knob 3, at once
    void setDryWet(float w);        // knob 4, at once
    void setGroupOn(int32_t on);    // button 0: stored; on in the group form
    void setFreeze(int32_t freeze); // button 2, at once
    void setOn(int32_t on);         // button 4, at once
    // Entering the group form sets LP 0.92, HP 0.2 and releases FRZ.
    void setGroupMode(bool group);

    void setSampleRate(float rate);
    // Every value takes its target at once.
    void activate();
    // Clears the ramp and resets.
    void deactivate();
    // Silent lines, taps, filters and loop; the LFO and the write positions
    // run on; the freeze countdown is reloaded.
    void reset();

    // Both channels in place. Audio thread: no allocation, no lock.
    void process(float* left, float* right, int32_t frames);

    // ---- observers ----
    const ParamRamp<4>& ramp() const { return m_ramp; }
    // Where line `line` (0..7) was read at the last sample, in samples.
    float readPosition(int line) const { return m_positions[line]; }
    float sampleRate() const { return m_rate; }
    bool isGroupMode() const { return m_groupMode; }
    bool isOn() const { return m_on; }
    bool isFrozen() const { return m_frozen; }
    bool isFreezePending() const { return m_freezePending; }
    // The last values given to the knobs' operations (D/W also from the
    // group knob).
    float groupKnob() const { return m_groupKnob; }
    float sizeKnob() const { return m_sizeKnob; }
    float lowPassKnob() const { return m_lowPassKnob; }
    float highPassKnob() const { return m_highPassKnob; }
    float dryWet() const { return m_dryWet; }

private:
    void updateDryWet();
    void updateFreeze();
    void computeShelves(bool low, bool high);

    ParamRamp<4> m_ramp;
    ControlClock m_clock;

    // Lines 0 / 1 first allpass, 4 / 5 second, 2 / 3 third, 6 / 7 the loop
    // delay (left / right).
    DelayLine m_line0{kLog2LineLength}, m_line1{kLog2LineLength}, m_line2{kLog2LineLength},
        m_line3{kLog2LineLength}, m_line4{kLog2LineLength}, m_line5{kLog2LineLength}, m_line6{kLog2LineLength},
        m_line7{kLog2LineLength};
    const DelayLine* m_first4[4];
    const DelayLine* m_last4[4];

    // Shelf filters on four lanes: lanes 0, 1 a low-pass on the loop input
    // (the low shelf), lanes 2, 3 a high-pass on the low shelf's previous
    // output (the high shelf). y = (c0 x + c1 x' - b y') a; out = x +
    // (gain - 1) y.
    __m128 m_c0, m_c1, m_a, m_b, m_gainMinus1;
    __m128 m_filterIn, m_filterOut, m_shelfOut;

    // Stored controls.
    float m_sizeKnob = 0.5f, m_lowPassKnob = 0.0f, m_highPassKnob = 0.0f, m_dryWet = 0.0f, m_groupKnob = 0.0f;
    int32_t m_groupOnButton = 0;
    bool m_on = false, m_freezeButton = false, m_frozen = false, m_freezePending = false;
    bool m_groupMode = true;
    bool m_resetFlag = true;
    int32_t m_freezeCountdown = 0, m_freezeReload = 0;

    float m_rate = 1.0f, m_reciprocalRate = 1.0f, m_twoPiOverRate = 6.2831853f;
    float m_lfoIncrement = kLfoHz;
    float m_phase = 0.0f;

    // The eight taps read at the previous sample, the second allpass's
    // previous outputs, the loop feedback.
    alignas(16) float m_taps[8] = {};
    float m_secondOut[2] = {};
    float m_feedback[2] = {};
    alignas(16) float m_positions[8] = {};

    bool m_lowShelfGlide = false, m_highShelfGlide = false;
};

} // namespace Hcy::FXCORE
