#pragma once
// The engine of "Filter LFO": the four-pole ladder with saturating
// feedback (LadderStep.h, square root by table) tapped after its second
// stage, swept by the LFO wave (LfoFilterControls.h says how).
//
//     out = gain x y2 + mix x
//
// mix fades the filter out from 12 kHz to 14079.3 Hz (note 129); the gain
// lifts the output by up to 0.72 q between 46 and 540 Hz (q = (2 - r) r)
// and falls with (1 - mix); the feedback 4r is reduced by a third from 5 to
// 12 kHz; r = 0.84 (2 - v) v.
//
// The sweep's term up - direction x w is smoothed (half-life 1.25 ms)
// before it sets the note, note = 129 - term x D: pressing "UP" mid-cycle
// then glides from the sweep to its mirror. Smoothing only the wave and
// flipping "up" at once would drop the cutoff far below the sweep for a few
// milliseconds (from note 83 to -9 at depth 92, mid-cycle) on every press.
//
// The cutoff follows the LFO every sample; the ramps (10 ms) run on a
// control tick of 4 samples at 44.1 kHz, 5 at 48 kHz.
//
// Bad input, life cycle and threads as XoneFilterLFOImpl.h.

#include <cstdint>

#include "libs/fxcore/LadderStep.h"
#include "libs/fxcore/LfoFilterControls.h"

namespace Hcy::FXCORE {

class LadderFilterLFOImpl {
public:
    static constexpr float kPeriodPerHz = 0.000102040816f; // 4.5 / 44100
    static constexpr float kRampSeconds = 0.01f;

    void reset(float rate);
    void prepare();
    void setMode(float mode) { m_controls.setMode(mode); }
    void setKnob(int32_t knob, float value) { m_controls.setKnob(knob, value); }
    void setButton(int32_t button, float value) { m_controls.setButton(button, value); }
    // ---- audio thread ----
    void setLfoPhase(float phase) { m_phase = phase; }
    // One stereo sample in place.
    void step(float& left, float& right);
    void endBlock();

    // ---- observers ----
    const LfoFilterControls& controls() const { return m_controls; }
    float note() const { return m_note; }
    float cutoffHz() const { return m_fc; }
    float mix() const { return m_mix; }
    float shapedResonance() const { return m_q; }
    float fullFeedback() const { return m_k0; }
    const LadderCoefficients& ladder() const { return m_ladder; }
    float outputGain() const { return m_gain; }
    float smoothedTerm() const { return m_term; }
    float smoothing() const { return m_smoothing; }

private:
    LfoFilterControls m_controls{{0.84f, kPeriodPerHz, kRampSeconds}};
    float m_fs = 0.0f;
    float m_piOverFs = 0.0f;
    float m_smoothing = 0.0f;
    float m_phase = 0.0f;
    float m_inL = 0.0f, m_inR = 0.0f;
    float m_q = 0.0f, m_k0 = 0.0f;
    float m_term = 0.0f;
    float m_note = 0.0f, m_fc = 0.0f, m_mix = 0.0f, m_gain = 0.0f;
    LadderCoefficients m_ladder;
    float m_left[4] = {}, m_right[4] = {};
};

} // namespace Hcy::FXCORE
