#pragma once
// The formant filter's engine: per channel three parallel band-passes tuned
// to the formants of one of five vowels, "TALK" gliding between the vowels
// (talk 0: 233, 326, 1914 Hz; 1: 370, 2578, 4731 Hz), "SIZE" scaling every
// formant (x 0.666 .. x 1.5), "SHARP" raising the resonances and the level
// (+16 .. +22 dB), "TYP" the second vowel set. The summed formants pass a
// low shelf and a limiter that never amplifies; "D/W" crossfades with the
// input one sample late.
//
//   knob 0 "FFTR" talk, group form (also stored as "TALK")
//   knob 1 "TALK"  knob 2 "SIZE"  knob 3 "SHARP"  knob 4 "D/W"
//   button 0 "ON" (group)  button 1 "TYP"  button 3 "RST" nothing  button 4 "ON"
//
// Group form: size 0.5, sharp 1, depth 1, the first vowel set. Ten ramps of
// 10 ms on a control tick of fs/11025 samples (4 at 44.1 and 48 kHz): the
// three frequencies, three resonances, three gains and the wet amount.
//
// Bad input: non-finite states are cleared at a block's end. Life cycle and
// threads as PeakFilterImpl.h.

#include <cstdint>

#include "libs/fxcore/ControlRamps.h"
#include "libs/fxcore/ToneFilters.h"

namespace Hcy::FXCORE {

class FormantFilterImpl {
public:
    // Frequencies 0..2, resonances 3..5, gains 6..8, the wet amount 9.
    enum Ramp : int32_t { Frequency = 0, Resonance = 3, Gain = 6, Wet = 9, kRamps = 10 };
    static constexpr float kPeriodPerHz = 9.07029462e-05f;
    static constexpr float kRampSeconds = 0.01f;

    void reset(float rate);
    void prepare();
    void setMode(float mode);
    void setKnob(int32_t knob, float value);
    void setButton(int32_t button, float value);
    // Audio thread.
    void process(float* left, float* right, uint32_t frames);

    float storedKnob(int32_t knob) const { return knob >= 0 && knob < 5 ? m_knobs[knob] : 0.0f; }
    const ControlRamps<kRamps>& ramps() const { return m_ramps; }
    float targetOf(int32_t ramp) const { return m_targets[ramp]; }
    float levelOffsetDb() const { return m_levelOffset; }
    float resonanceScale() const { return m_resonanceScale; }
    float frequencyScale() const { return m_frequencyScale; }
    // Formant j's section (both channels have equal ones).
    const BiquadCoefficients& section(int32_t j) const { return m_sections[j]; }
    float limiterGain() const { return m_lastGain; }
    // The frequency limits at this rate.
    float lowestHz() const { return 4.06901054e-05f * m_fs; }
    float highestHz() const { return 0.470588237f * m_fs; }

private:
    void computeTargets();
    void retarget(uint32_t ramps);
    void derive(uint32_t moved);
    void sampleStep(float xl, float xr, float& outL, float& outR);
    void clearIfNonFinite();

    float m_fs = 0.0f;
    float m_knobs[5] = {};
    float m_buttons[5] = {};
    int32_t m_mode = 0;
    float m_inL = 0.0f, m_inR = 0.0f;

    ControlRamps<kRamps> m_ramps;
    float m_targets[kRamps] = {};
    float m_frequencyScale = 1.0f, m_resonanceScale = 1.0f, m_levelOffset = 0.0f;

    float m_twoPiOverFs = 0.0f;
    BiquadAngle m_angles[3];
    BiquadCoefficients m_sections[3];
    OnePole m_w3, m_w2, m_w1;
    float m_k3 = 0.0f, m_k2 = 0.0f, m_k1 = 0.0f;
    float m_release = 0.0f;

    BiquadState m_left[3], m_right[3];
    OnePoleState m_shelfL, m_shelfR, m_detectorLow, m_detectorHigh;
    float m_envelope = 0.0f;
    float m_lastGain = 1.0f;
};

} // namespace Hcy::FXCORE
