#pragma once
// The peak filter's engine: a stereo RBJ peaking filter whose centre a
// musical frequency knob sweeps (69.3 Hz at 0, 1175 Hz at 0.5, 19.9 kHz at
// 1, held to 1 Hz .. 0.48 fs), a deep notch instead while "KILL" is on, and
// a level normaliser ("PUMP") after it whose detector listens through a low
// shelf and a 2300 Hz peak (a loudness weighting).
//
//   knob 0 "PFTR"  frequency, group form (also stored as knob 1's)
//   knob 1 "FREQ"  frequency              button 0 "ON"   on, group form
//   knob 2 "EDGE"  boost and width        button 1 "KILL" notch
//   knob 3 "PUMP"  normaliser make-up     button 3 "RST"  nothing
//   knob 4 "D/W"   depth                  button 4 "ON"   on, single form
//
// The group form runs with edge 0.2, pump 0.25, depth 1 and no kill. Both
// forms' values are kept; a change of form glides to the other's settings.
//
// Five ramps of 25 ms on a control tick of fs/8820 samples (5 at 44.1 and
// 48 kHz): 0 centre (Hz), 1 bandwidth (octaves), 2 boost (dB), 3 output gain,
// 4 normaliser threshold. The boost base is 34 - 5 x edge (-45 while killed);
// it follows EDGE at once like the width and the output gain, so that the
// same knob positions give the same boost whatever the order they were set.
//
// Bad input: a block whose filter or detector states end non-finite (an
// input of Inf, NaN or 1e30) has them cleared at its end, so the output is
// finite again from the next block.
//
// Life cycle: reset (zero state, the rate), then the mode and the controls,
// then prepare (every ramp at its target); process on the audio thread (no
// allocation, no lock); the setters between blocks.

#include <cstdint>

#include "libs/fxcore/ControlRamps.h"
#include "libs/fxcore/ToneFilters.h"

namespace Hcy::FXCORE {

class PeakFilterImpl {
public:
    enum Ramp : int32_t { Centre = 0, Bandwidth, Boost, OutputGain, Threshold, kRamps };
    static constexpr float kPeriodPerHz = 0.000113378686f; // 5 / 44100
    static constexpr float kRampSeconds = 0.025f;

    // Zero state, then the rate.
    void reset(float rate);
    // Reads every stored input, sets every ramp at its target and runs one
    // sample step on the stored input samples.
    void prepare();
    void setMode(float mode);
    void setKnob(int32_t knob, float value);
    void setButton(int32_t button, float value);
    // Audio thread.
    void process(float* left, float* right, uint32_t frames);

    // ---- what tests read ----
    float sampleRate() const { return m_fs; }
    int32_t mode() const { return m_mode; }
    float storedKnob(int32_t knob) const { return knob >= 0 && knob < 5 ? m_knobs[knob] : 0.0f; }
    const ControlRamps<kRamps>& ramps() const { return m_ramps; }
    float wet() const { return m_wet; }
    float wetTarget() const { return m_wetTarget; }
    float boostBase() const { return m_boostBase; }
    const BiquadCoefficients& peaking() const { return m_main; }
    float normaliserGain() const { return m_lastGain; }
    // The targets of the five ramps from the current form's values.
    float targetOf(int32_t ramp) const { return m_targets[ramp]; }

    // Position 0..1 to the centre in Hz (unheld).
    static float centreOf(float position);

private:
    struct Params {
        float position = 0.0f, edge = 0.0f, pump = 0.0f, depth = 0.0f;
        int32_t kill = 0, on = 0;
    };
    Params current() const;
    void computeTargets();
    void retarget(uint32_t ramps);
    void derive(uint32_t moved);
    void sampleStep(float xl, float xr, float& outL, float& outR);
    void clearIfNonFinite();

    float m_fs = 0.0f;
    // Inputs as stored: knobs 0..4, buttons 0..4 (rounded), the mode.
    float m_knobs[5] = {};
    float m_buttons[5] = {};
    int32_t m_mode = 0;
    float m_inL = 0.0f, m_inR = 0.0f;

    ControlRamps<kRamps> m_ramps;
    float m_targets[kRamps] = {};
    float m_boostBase = 0.0f;
    float m_wetTarget = 0.0f;

    // Derived.
    float m_twoPiOverFs = 0.0f;
    float m_maxCentre = 0.0f;
    BiquadAngle m_angle;
    float m_alpha = 0.0f;
    float m_boostFactor = 1.0f;
    BiquadCoefficients m_main;
    float m_thresholdFloor = 1.0f;
    float m_normScale = 1.0f;
    OnePole m_shelfW;
    float m_shelfK = 0.0f;
    BiquadCoefficients m_presence;
    float m_release = 0.0f, m_wetCoefficient = 0.0f;

    // States.
    BiquadState m_left, m_right, m_detector;
    OnePoleState m_shelf;
    float m_envelope = 0.0f;
    float m_wet = 0.0f;
    float m_lastGain = 1.0f;
};

} // namespace Hcy::FXCORE
