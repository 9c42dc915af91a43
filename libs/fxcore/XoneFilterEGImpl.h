#pragma once
// The engine of "Filter:92 Pulse": a two-pole state-variable low-pass
// (direct trapezoidal form) whose band and low states saturate softly,
// its cutoff following the input's envelope (EnvelopeFilterControls.h says
// how). The range crossfades dry to filtered over its first tenth, and
// resonance above 0.5 lowers the wet level (to 0.7 at full resonance).
//
//     hp = (x - (k + 2g) b - g (k + g) h - l) / (1 + g (k + g))
//     bp = (hp + h) g + b          lp = (bp + b) g + l
//     out = compensation x wet x lp + (1 - wet) x
//     h = hp   b = sat(bp)   l = sat(lp)
//
// g = tanT(pi fc / fs), k = 2 (1 - 0.88 r), sat(v) = w (1 - |w| / (4 I)) with
// w = v held to +-2I, I from 60 below 400 Hz down to 10 from 3 kHz. The
// cutoff is not limited from above: the polynomial tangent has no pole, so
// the filter stays stable and passes the band.
//
// Cutoff, prewarping and saturation level are recomputed on control ticks
// (every 5 samples at 44.1 and 48 kHz), the follower runs every sample.
//
// Bad input: a block that leaves a state or the envelope non-finite clears
// them at its end (one check per block), so the next finite block is finite.
// Life cycle: reset zeroes everything and stores the rate; prepare puts
// every ramp on its target and runs one sample on the stored input.
// Threads: setters between blocks, process on the audio thread (no
// allocation, no lock).

#include <cstdint>

#include "libs/fxcore/EnvelopeFilterControls.h"

namespace Hcy::FXCORE {

class XoneFilterEGImpl {
public:
    static constexpr float kPeriodPerHz = 0.00011337869f; // 5 / 44100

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
    float g() const { return m_g; }
    float saturation() const { return m_saturation; }
    float damping() const { return m_k; }
    float compensation() const { return m_compensation; }
    float wet() const { return m_wet; }
    float dry() const { return m_dry; }
    float wetGain() const { return m_wetGain; }

private:
    struct Channel {
        float h = 0.0f, b = 0.0f, l = 0.0f;
    };
    void derive(uint32_t moved);
    void frameStep(float xl, float xr, float& outL, float& outR);
    float filter(Channel& c, float x) const;
    void clearIfNonFinite();

    EnvelopeFilterControls m_controls{{0.75f, 1.0f, 1e30f, kPeriodPerHz}};
    float m_fs = 0.0f;
    float m_piOverFs = 0.0f;
    float m_inL = 0.0f, m_inR = 0.0f;
    float m_note = 0.0f, m_fc = 0.0f;
    float m_g = 0.0f;
    float m_saturation = 60.0f, m_limit = 120.0f, m_quarterOverI = 0.25f / 60.0f;
    float m_k = 2.0f;
    float m_compensation = 1.0f;
    float m_compensationThreshold = 0.5f, m_compensationSlope = 2.0f;
    float m_wet = 0.0f, m_dry = 1.0f, m_wetGain = 0.0f;
    float m_sum = 0.0f, m_prod = 0.0f, m_norm = 1.0f;
    Channel m_left, m_right;
};

} // namespace Hcy::FXCORE
