/*
 * Low-passes a stereo signal with a cutoff that follows the signal's own envelope. Each sample
 * goes through frameStep, which advances the controls, feeds the follower and then filters both
 * channels. The coefficients are shared by the channels, which own just their three states, and
 * within a block they change only on control ticks. reset has to come before prepare, because the
 * rate starts at zero and prepare divides by it.
 */
#include "libs/fxcore/XoneFilterEGImpl.h"

#include <cmath>

#include "libs/fxcore/FastMath.h"
#include "libs/fxcore/StateRecovery.h"

namespace Hcy::FXCORE {

using namespace FastMath;

namespace {
constexpr float kFloor = 1e-18f;
constexpr uint32_t kRange = 1u << EnvelopeFilterControls::Range;
constexpr uint32_t kResonance = 1u << EnvelopeFilterControls::Resonance;
} // namespace

void XoneFilterEGImpl::reset(float rate)
{
    *this = XoneFilterEGImpl();
    m_fs = rate;
    m_controls.setRate(rate);
}

void XoneFilterEGImpl::prepare()
{
    m_piOverFs = 3.14159265f / m_fs;
    m_controls.prepare();
    m_compensationThreshold = 0.5f;
    m_compensationSlope = 2.0f;
    // Comes before frameStep so that its sample has coefficients even if no tick falls on it.
    derive(EnvelopeFilterControls::kAllRamps);
    float l, r;
    frameStep(m_inL, m_inR, l, r);
}

void XoneFilterEGImpl::derive(uint32_t moved)
{
    m_note = m_controls.note();
    m_fc = noteHz(m_note);
    m_g = tanT(m_piOverFs * std::fmax(m_fc, 0.0f));
    // The last factor is 1/2600: a cutoff of 1700 Hz gives 60 - 50 x 0.5 = 35.
    m_saturation = 60.0f - 50.0f * (std::fmin(std::fmax(m_fc, 400.0f), 3000.0f) - 400.0f) * 0.000384615f;
    m_limit = 2.0f * m_saturation;
    m_quarterOverI = 0.25f / m_saturation;
    if (moved & kRange) {
        // A range of 0.05 gives half wet and half dry.
        m_wet = 10.0f * std::fmin(std::fmax(m_controls.range(), 0.0f), 0.1f);
        m_dry = 1.0f - m_wet;
    }
    if (moved & kResonance) {
        const float r = m_controls.resonance();
        m_k = 2.0f * (1.0f - 0.88f * r);
        m_compensation = r > m_compensationThreshold ? 1.0f - (r - m_compensationThreshold) * m_compensationSlope * 0.3f : 1.0f;
    }
    if (moved & (kRange | kResonance)) m_wetGain = m_compensation * m_wet;
    m_sum = m_k + 2.0f * m_g;
    m_prod = m_g * (m_k + m_g);
    m_norm = 1.0f / (1.0f + m_prod);
}

float XoneFilterEGImpl::filter(Channel& c, float x) const
{
    const float hp = (x - m_sum * c.b - m_prod * c.h - c.l) * m_norm;
    const float bp = (hp + c.h) * m_g + c.b;
    const float lp = (bp + c.b) * m_g + c.l;
    const auto sat = [this](float v) {
        const float w = std::fmin(std::fmax(v, -m_limit), m_limit);
        return w * (1.0f - std::fabs(w) * m_quarterOverI);
    };
    // The tiny offset keeps decaying states out of the slow denormal range.
    c.h = hp + kFloor;
    c.b = sat(bp) + kFloor;
    c.l = sat(lp) + kFloor;
    return m_wetGain * lp + m_dry * x;
}

void XoneFilterEGImpl::frameStep(float xl, float xr, float& outL, float& outR)
{
    uint32_t moved = 0;
    const bool tick = m_controls.tick(moved);
    m_controls.follow(xl, xr);
    if (tick) derive(moved);
    outL = filter(m_left, xl);
    outR = filter(m_right, xr);
}

void XoneFilterEGImpl::process(float* left, float* right, uint32_t frames)
{
    for (uint32_t i = 0; i < frames; ++i) {
        m_inL = left[i];
        m_inR = right[i];
        frameStep(m_inL, m_inR, left[i], right[i]);
    }
    clearIfNonFinite();
}

void XoneFilterEGImpl::clearIfNonFinite()
{
    bool finite = m_controls.follower().finite();
    for (const float v : {m_left.h, m_left.b, m_left.l, m_right.h, m_right.b, m_right.l, m_inL, m_inR})
        finite = finite && std::isfinite(v);
    recoverState(finite, [&] {
        m_left = m_right = Channel();
        m_inL = m_inR = 0.0f;
        // The old coefficients came from the bad envelope and would last until the next tick; 0
        // leaves mix and damping alone.
        m_controls.follower().clearLevels();
        derive(0);
    });
}

} // namespace Hcy::FXCORE
