/*
 * Filters stereo audio in place through one ladder per channel, both using the same coefficient
 * set, whose cutoff follows the input level. Each frame steps the controls, feeds the follower
 * and, on a control tick, derives new coefficients before the ladders run. Call reset, which
 * stores the rate, before prepare, which divides by it and fills the coefficients.
 */
#include "libs/fxcore/LadderFilterEGImpl.h"

#include <cmath>

#include "libs/fxcore/FastMath.h"
#include "libs/fxcore/StateRecovery.h"

namespace Hcy::FXCORE {

using namespace FastMath;

namespace {
constexpr float kFloor = 1e-18f;
constexpr uint32_t kResonance = 1u << EnvelopeFilterControls::Resonance;
} // namespace

void LadderFilterEGImpl::reset(float rate)
{
    *this = LadderFilterEGImpl();
    m_fs = rate;
    m_controls.setRate(rate);
}

void LadderFilterEGImpl::prepare()
{
    m_piOverFs = 3.14159265f / m_fs;
    m_controls.prepare();
    derive(EnvelopeFilterControls::kAllRamps);
    float l, r;
    frameStep(m_inL, m_inR, l, r);
}

void LadderFilterEGImpl::derive(uint32_t moved)
{
    m_note = m_controls.note();
    m_fc = noteHz(m_note);
    const float g = tanT(m_piOverFs * std::fmax(m_fc, 0.0f));
    // m_q and m_k0 are kept between ticks, so a tick that moves only the cutoff reuses them.
    if (moved & kResonance) {
        const float r = m_controls.resonance();
        m_q = (2.0f - r) * r;
        m_k0 = 4.0f * r;
    }
    // At 13040 Hz the share is about 0.5: half the input passes and the filter's gain is halved.
    m_dryShare = (std::fmin(std::fmax(m_fc, 12000.0f), 14079.3f) - 12000.0f) * 0.000480931f;
    m_gain = (1.0f + 0.5f * m_q * (std::fmin(std::fmax(m_fc, 46.0f), 540.0f) - 46.0f) * 0.00202429f) * (1.0f - m_dryShare);
    m_ladder.set(g, m_k0 * (1.0f - 0.33f * (std::fmin(std::fmax(m_fc, 5000.0f), 12000.0f) - 5000.0f) * 0.000142857f));
}

void LadderFilterEGImpl::frameStep(float xl, float xr, float& outL, float& outR)
{
    uint32_t moved = 0;
    const bool tick = m_controls.tick(moved);
    // Follows before derive, so a tick's cutoff already counts the current sample.
    m_controls.follow(xl, xr);
    if (tick) derive(moved);
    outL = m_gain * ladderStep<TableSqrt>(m_ladder, m_left, xl, kFloor).y2 + m_dryShare * xl;
    outR = m_gain * ladderStep<TableSqrt>(m_ladder, m_right, xr, kFloor).y2 + m_dryShare * xr;
}

void LadderFilterEGImpl::process(float* left, float* right, uint32_t frames)
{
    for (uint32_t i = 0; i < frames; ++i) {
        m_inL = left[i];
        m_inR = right[i];
        frameStep(m_inL, m_inR, left[i], right[i]);
    }
    clearIfNonFinite();
}

void LadderFilterEGImpl::clearIfNonFinite()
{
    bool finite = m_controls.follower().finite() && std::isfinite(m_inL) && std::isfinite(m_inR);
    for (int i = 0; i < 4; ++i) finite = finite && std::isfinite(m_left[i]) && std::isfinite(m_right[i]);
    recoverState(finite, [&] {
        for (int i = 0; i < 4; ++i) m_left[i] = m_right[i] = 0.0f;
        m_inL = m_inR = 0.0f;
        m_controls.follower().clearLevels();
        // Rebuilds the cutoff from the cleared levels; the mask 0 keeps the resonance terms.
        derive(0);
    });
}

} // namespace Hcy::FXCORE
