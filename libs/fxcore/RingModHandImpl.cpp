/*
 * Multiplies a stereo signal by a shared carrier that blends a sine with a smoothed stepped wave,
 * then adds a band-pass peak and the dry input. Setters store a value, recompute the targets and
 * send only the affected ramps towards them. While processing, ramps that moved have their filter
 * and oscillator coefficients derived again before the frame is computed. The sample rate comes
 * from reset, and prepare must follow it before audio runs.
 */
#include "libs/fxcore/RingModHandImpl.h"

#include <algorithm>
#include <cmath>

#include "libs/fxcore/StateRecovery.h"

namespace Hcy::FXCORE {

namespace {

using namespace FastMath;

constexpr uint32_t bit(int32_t k) { return 1u << k; }
constexpr uint32_t kAll = (1u << RingModHandImpl::kRamps) - 1u;

// The prewarped one-pole coefficient of a tone filter at hz, held to
// 0 .. 0.494 fs so that the tangent stays finite.
float toneT(float hz, float piOverFs, float maxHz)
{
    const float w = piOverFs * std::fmin(std::fmax(hz, 0.0f), maxHz);
    return sinP(w) / cosP(w);
}

} // namespace

// The curve is flatter near the middle and passes note 43.3 at p = 0, about 69 at 0.5 and 120 at
// 1. The absolute value makes it symmetric about 0 for negative p.
float RingModHandImpl::carrierHz(float p) { return noteHz(43.3f + 76.7f * p * (0.34f + 0.66f * std::fabs(p))); }

// Polynomial for one sine cycle over -0.5..0.5; the phase must already be wrapped. It is 0 at 0
// and at both ends, and about 1 at 0.25.
float RingModHandImpl::carrierSine(float phase)
{
    const float a = std::fabs(phase);
    return 60.2522f * phase * (a - 0.5f) * (a - 0.924933f) * (a + 0.424933f) * ((a - 2.05802f) * a + 1.21551f) *
           ((a + 1.05802f) * a + 0.436501f);
}

// Knobs, buttons and mode return to their defaults as well, not only the audio state.
void RingModHandImpl::reset(float rate)
{
    *this = RingModHandImpl();
    m_fs = rate;
}

void RingModHandImpl::computeTargets()
{
    const bool group = m_mode == 1;
    const float p = group ? m_knobs[0] : m_knobs[1];
    const float r = group ? 0.0f : m_knobs[2];
    const float a = group ? 1.0f : m_knobs[3];
    const float d = group ? 1.0f : m_knobs[4];
    const float on = group ? m_buttons[0] : m_buttons[4];
    // Stays 1 up to p = 0.72 and falls to 0 at p = 1, which lowers the level for high carriers.
    // With a = 1 the level goes from 1.1 down to 0.38.
    const float high = 1.0f - (std::fmin(std::fmax(p, 0.72f), 1.0f) - 0.72f) * 3.57143f;
    const float h = high * high;
    m_level = h * (0.36f + 0.36f * a) + (0.64f - 0.36f * a) + (0.4f - 0.3f * a);
    const float m = on * d;
    m_targets[Carrier] = carrierHz(p);
    m_targets[Blend] = 0.5f + 0.5f * a;
    // With m = 0 only dry passes, and with m = 1 only wet. At 0.5 both factors are 0.75, before
    // the level and r corrections.
    m_targets[Wet] = (2.0f - m) * m * (1.0f - 0.2f * r) * m_level;
    m_targets[Dry] = 1.0f - m * m;
    m_targets[InputLowPass] = 24000.0f - 17000.0f * p * p;
    m_targets[RawBlend] = r;
    m_targets[SquareSmoothing] = 400.0f + 3600.0f * p;
    m_targets[PeakAmount] = 1.1f - 0.4f * p;
}

// Every target is recomputed, but only the ramps in the mask move. A caller's mask must therefore
// name each target that depends on the value it changed.
void RingModHandImpl::retarget(uint32_t ramps)
{
    computeTargets();
    for (int32_t k = 0; k < kRamps; ++k)
        if (ramps & bit(k)) m_ramps.retarget(k, m_targets[k]);
}

void RingModHandImpl::setMode(float mode)
{
    m_mode = int32_t(roundEven(mode));
    retarget(kAll);
}

void RingModHandImpl::setKnob(int32_t knob, float value)
{
    // Wet belongs here because its level drops at high p.
    constexpr uint32_t pitch = bit(Carrier) | bit(InputLowPass) | bit(SquareSmoothing) | bit(PeakAmount) | bit(Wet);
    switch (knob) {
    case 0:
        m_knobs[0] = value;
        retarget(pitch);
        // Knob 1 takes the same value, so the pitch carries over when the mode changes, until knob
        // 1 is set itself.
        setKnob(1, value);
        break;
    case 1:
        m_knobs[1] = value;
        retarget(pitch);
        break;
    case 2:
        m_knobs[2] = value;
        retarget(bit(RawBlend) | bit(Wet));
        break;
    case 3:
        m_knobs[3] = value;
        retarget(bit(Blend) | bit(Wet));
        break;
    case 4:
        m_knobs[4] = value;
        retarget(bit(Wet) | bit(Dry));
        break;
    default: break;
    }
}

void RingModHandImpl::setButton(int32_t button, float value)
{
    if (button != 0 && button != 4) return; // 1, 2 and "RST" do nothing
    m_buttons[button] = roundEven(value);
    retarget(bit(Wet) | bit(Dry));
}

void RingModHandImpl::prepare()
{
    m_piOverFs = 3.14159265f / m_fs;
    m_invFs = 1.0f / m_fs;
    m_maxFilter = 0.494f * m_fs;
    m_ramps.setTiming(m_fs, kPeriodPerHz, kRampSeconds);
    computeTargets();
    // Jumping instead of gliding makes the first frame start at the set values; the coefficients
    // then need a full derive.
    for (int32_t k = 0; k < kRamps; ++k) m_ramps.jump(k, m_targets[k]);
    derive(kAll);
    float l, r;
    frameStep(m_inL, m_inR, l, r);
}

void RingModHandImpl::derive(uint32_t moved)
{
    if (moved & bit(Carrier)) {
        const float f = m_ramps.value(Carrier);
        m_increment = f * m_invFs;
        m_gc = tanT(m_piOverFs * std::fmax(f, 0.0f));
    }
    if (moved & bit(Blend)) {
        m_b = m_ramps.value(Blend);
        m_oneMinusB = 1.0f - m_b;
    }
    if (moved & bit(InputLowPass)) m_t1 = onePole(toneT(m_ramps.value(InputLowPass), m_piOverFs, m_maxFilter));
    if (moved & bit(SquareSmoothing)) m_t2 = onePole(toneT(m_ramps.value(SquareSmoothing), m_piOverFs, m_maxFilter));
    if (moved & bit(PeakAmount)) {
        const float q = m_ramps.value(PeakAmount);
        m_kappa = 0.4161f / (1.19f * q);
        // Zero at q = 1, so the peak vanishes there; q above 1 adds to the band and q below 1
        // takes from it.
        m_peakGain = (q * q - 1.0f) * m_kappa;
    }
    // Must come last, since it combines the two values updated above.
    if (moved & (bit(Carrier) | bit(PeakAmount))) m_band = bilinearBandPass(m_gc, m_kappa);
}

void RingModHandImpl::frameStep(float xl, float xr, float& outL, float& outR)
{
    if (m_ramps.tick() && m_ramps.active() != 0) derive(m_ramps.advance());
    // The carrier.
    float phase = m_phase + m_increment;
    // Removing the nearest integer keeps the phase in -0.5..0.5, the range carrierSine needs.
    phase -= roundEven(phase);
    m_phase = phase + kAntiDenormal;
    const float s = carrierSine(phase);
    // Three levels, not two: 0 while the phase is within a quarter of 0, and 1 or -1 beyond it.
    const float sq = roundEven(2.0f * phase);
    const float smoothed = m_square.lowPass(m_t2, sq);
    const float cr = s + (smoothed - s) * m_ramps.value(RawBlend);
    // At b = 0.5 a full-scale carrier swings the gain between 0 and 1; at b = 1 it swings between
    // -1 and 1 and inverts the signal.
    const float M = (cr * m_b + m_oneMinusB) * m_ramps.value(Wet);
    m_modulator = M;
    const float dry = m_ramps.value(Dry);
    // Right first, then left, with the same modulator.
    const auto channel = [&](OnePoleState& input, BiquadState& band, float x) {
        const float y = input.lowPass(m_t1, x) * M;
        return y + m_peakGain * band.run(m_band, y) + dry * x;
    };
    outR = channel(m_inputR, m_bandR, xr);
    outL = channel(m_inputL, m_bandL, xl);
}

void RingModHandImpl::process(float* left, float* right, uint32_t frames)
{
    for (uint32_t i = 0; i < frames; ++i) {
        m_inL = left[i];
        m_inR = right[i];
        frameStep(m_inL, m_inR, left[i], right[i]);
    }
    clearIfNonFinite();
}

// Clears only what the input reaches. The phase and the stepped-wave filter are left alone because
// no audio feeds them.
void RingModHandImpl::clearIfNonFinite()
{
    const bool finite =
        m_inputL.finite() && m_inputR.finite() && m_bandL.finite() && m_bandR.finite() && std::isfinite(m_inL + m_inR);
    recoverState(finite, [&] {
        m_inputL = m_inputR = OnePoleState();
        m_bandL = m_bandR = BiquadState();
        m_inL = m_inR = 0.0f;
    });
}

} // namespace Hcy::FXCORE
