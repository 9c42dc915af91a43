#pragma once
// The engine of "Filter:92 LFO": a trapezoidal two-pole state-variable
// low-pass swept by the LFO wave (LfoFilterControls.h says how), faded out
// toward note 129 so that the open filter passes the input.
//
//     hp = (x - (k + g) t1 - t2) / (1 + g (k + g))
//     bp = g hp + t1      lp = g bp + t2
//     t1 = 2 bp - t1      t2 = 2 lp - t2
//     out = lp + (x - lp) mix
//
// g = tanT(pi fc / fs), k = 2 (1.99 - 1.75 r) with r = (2 - v) v, mix rising
// from 0 at 12 kHz to 1 at 14079.3 Hz. "UP" flips the sweep at once: the
// cutoff jumps to the mirrored position in the next sample.
//
// The cutoff follows the LFO every sample; the ramps (5 ms) run on a
// control tick of 5 samples at 44.1 and 48 kHz.
//
// Bad input: states found non-finite at a block's end are cleared (one
// check per block), so the next finite block is finite.
// Life cycle: reset zeroes everything and stores the rate; prepare puts
// every ramp on its target and runs one sample on the stored input.
// Threads: setters between blocks, the rest on the audio thread (no
// allocation, no lock).

#include <cstdint>

#include "libs/fxcore/LfoFilterControls.h"

namespace Hcy::FXCORE {

class XoneFilterLFOImpl {
public:
    static constexpr float kPeriodPerHz = 0.00011337869f; // 5 / 44100
    static constexpr float kRampSeconds = 0.005f;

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
    float g() const { return m_g; }
    float damping() const { return m_k; }

private:
    float filter(float& t1, float& t2, float x) const;

    LfoFilterControls m_controls{{1.0f, kPeriodPerHz, kRampSeconds}};
    float m_fs = 0.0f;
    float m_piOverFs = 0.0f;
    float m_phase = 0.0f;
    float m_inL = 0.0f, m_inR = 0.0f;
    float m_k = 2.0f;
    float m_note = 0.0f, m_fc = 0.0f, m_mix = 0.0f, m_g = 0.0f;
    float m_t1L = 0.0f, m_t2L = 0.0f, m_t1R = 0.0f, m_t2R = 0.0f;
};

} // namespace Hcy::FXCORE
