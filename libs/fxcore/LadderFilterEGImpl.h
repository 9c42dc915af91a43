#pragma once
// The engine of "Filter Pulse": the four-pole ladder with saturating
// feedback (LadderStep.h, square root by table) tapped after its second
// stage, its cutoff following the input's envelope
// (EnvelopeFilterControls.h says how), the note held to at most 140.
//
//     out = gain x y2 + m x
//
// m, the dry share, fades the filter out between 12 kHz and 14079.3 Hz
// (note 129), so the fully open filter passes the input; the gain lifts the
// output by up to q/2 between 46 and 540 Hz (q = (2 - r) r) and falls with
// (1 - m). The feedback is 4r, reduced by a third from 5 to 12 kHz; the
// resonance r = 0.82 (2 - v) v.
//
// Cutoff, stage and gain values are recomputed on control ticks (every 2
// samples at 44.1 and 48 kHz), the follower runs every sample.
//
// Bad input, life cycle and threads as XoneFilterEGImpl.h.

#include <cstdint>

#include "libs/fxcore/EnvelopeFilterControls.h"
#include "libs/fxcore/LadderStep.h"

namespace Hcy::FXCORE {

class LadderFilterEGImpl {
public:
    static constexpr float kPeriodPerHz = 4.5351473e-05f; // 2 / 44100

    void reset(float rate);
    void prepare();
    void setMode(float mode) { m_controls.setMode(mode); }
    void setKnob(int32_t knob, float value) { m_controls.setKnob(knob, value); }
    void setButton(int32_t button, float value) { m_controls.setButton(button, value); }
    // Audio thread.
    void process(float* left, float* right, uint32_t frames);

    // ---- observers ----
    float storedKnob(int32_t knob) const { return m_controls.storedKnob(knob); }
    const EnvelopeFilterControls& controls() const { return m_controls; }
    EnvelopeFilterControls& controls() { return m_controls; }
    float note() const { return m_note; }
    float cutoffHz() const { return m_fc; }
    const LadderCoefficients& ladder() const { return m_ladder; }
    float shapedResonance() const { return m_q; }
    float fullFeedback() const { return m_k0; }
    float dryShare() const { return m_dryShare; }
    float outputGain() const { return m_gain; }

private:
    void derive(uint32_t moved);
    void frameStep(float xl, float xr, float& outL, float& outR);
    void clearIfNonFinite();

    EnvelopeFilterControls m_controls{{0.66f, 0.82f, 140.0f, kPeriodPerHz}};
    float m_fs = 0.0f;
    float m_piOverFs = 0.0f;
    float m_inL = 0.0f, m_inR = 0.0f;
    float m_note = 0.0f, m_fc = 0.0f;
    LadderCoefficients m_ladder;
    float m_q = 0.0f, m_k0 = 0.0f;
    float m_dryShare = 0.0f, m_gain = 0.0f;
    float m_left[4] = {}, m_right[4] = {};
};

} // namespace Hcy::FXCORE
