#pragma once
// The ring modulator's engine: the input times a carrier whose pitch is set
// by hand (99.7 Hz at 0, 440 Hz at 0.5, 1343 Hz at 0.72, 8371 Hz at 1),
// a sine blended toward a smoothed three-level square ("RAW"), offset for
// amplitude modulation or not ("AM-RM"), with a gentle low-pass on the
// input and a peak at the carrier on the output that follow the pitch, and
// a level that makes up for the settings.
//
//   knob 0 "RINGM" pitch, group form (also stored as "PITCH")
//   knob 1 "PITCH"   knob 2 "RAW"   knob 3 "AM-RM"   knob 4 "D/W"
//   button 0 "ON" (group), button 4 "ON" (single); 1, 2 and 3 do nothing
//
// The group form runs raw 0, ring modulation and mix 1. Eight ramps of
// 10 ms on a control tick of fs x 5/44100 samples.
//
// Bad input: filter states found non-finite at a block's end are cleared.
// Life cycle and threads as PeakFilterImpl.h.

#include <cstdint>

#include "libs/fxcore/ControlRamps.h"
#include "libs/fxcore/ToneFilters.h"

namespace Hcy::FXCORE {

class RingModHandImpl {
public:
    enum Ramp : int32_t { Carrier = 0, Blend, Wet, Dry, InputLowPass, RawBlend, SquareSmoothing, PeakAmount, kRamps };
    static constexpr float kPeriodPerHz = 0.00011337869f;
    static constexpr float kRampSeconds = 0.01f;

    void reset(float rate);
    void prepare();
    void setMode(float mode);
    void setKnob(int32_t knob, float value);
    void setButton(int32_t button, float value);
    // Audio thread.
    void process(float* left, float* right, uint32_t frames);

    // sin(2 pi phase) for phase in -0.5..0.5, within about 2e-5.
    static float carrierSine(float phase);
    // The carrier frequency for pitch p.
    static float carrierHz(float p);

    float storedKnob(int32_t knob) const { return knob >= 0 && knob < 5 ? m_knobs[knob] : 0.0f; }
    const ControlRamps<kRamps>& ramps() const { return m_ramps; }
    float targetOf(int32_t ramp) const { return m_targets[ramp]; }
    float level() const { return m_level; }
    float phase() const { return m_phase; }
    // The last sample's modulator (carrier, blend and wet level).
    float modulator() const { return m_modulator; }

private:
    void computeTargets();
    void retarget(uint32_t ramps);
    void derive(uint32_t moved);
    void frameStep(float xl, float xr, float& outL, float& outR);
    void clearIfNonFinite();

    float m_fs = 0.0f;
    float m_knobs[5] = {};
    float m_buttons[5] = {};
    int32_t m_mode = 0;
    float m_inL = 0.0f, m_inR = 0.0f;

    ControlRamps<kRamps> m_ramps;
    float m_targets[kRamps] = {};
    float m_level = 0.0f;

    float m_piOverFs = 0.0f, m_invFs = 0.0f, m_maxFilter = 0.0f;
    float m_increment = 0.0f;
    float m_gc = 0.0f;
    float m_b = 0.0f, m_oneMinusB = 0.0f;
    OnePole m_t1, m_t2;
    float m_kappa = 0.0f, m_peakGain = 0.0f;
    BiquadCoefficients m_band;

    float m_phase = 0.0f;
    float m_modulator = 0.0f;
    OnePoleState m_square;
    OnePoleState m_inputL, m_inputR;
    BiquadState m_bandL, m_bandR;
};

} // namespace Hcy::FXCORE
