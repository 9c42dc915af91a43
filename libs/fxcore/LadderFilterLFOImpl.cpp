/*
 * Runs a stereo ladder filter sample by sample, recomputing its cutoff from the LFO wave on each
 * step. reset stores the rate that prepare needs, and prepare derives the factors that step needs.
 * Both channels share one set of coefficients but keep separate stage memories, which endBlock
 * checks for non-finite values.
 */
#include "libs/fxcore/LadderFilterLFOImpl.h"

#include <cmath>

#include "libs/fxcore/FastMath.h"
#include "libs/fxcore/StateRecovery.h"

namespace Hcy::FXCORE {

using namespace FastMath;

namespace {
constexpr float kFloor = 1e-18f;
} // namespace

void LadderFilterLFOImpl::reset(float rate)
{
    *this = LadderFilterLFOImpl();
    // The fresh object above also drops mode, knobs, buttons and phase, so they must be set again
    // after a reset.
    m_fs = rate;
    m_controls.setRate(rate);
}

void LadderFilterLFOImpl::prepare()
{
    m_piOverFs = 3.14159265f / m_fs;
    m_controls.prepare();
    // ln 2 over the half-life in samples: at 44100 Hz, 0.693147 / 55.125 = 0.01257.
    m_smoothing = 0.693147f / std::fmax(1.0f, 0.00125f * m_fs);
    const float r = m_controls.resonance();
    m_q = (2.0f - r) * r;
    m_k0 = 4.0f * r;
    // Steps copies of the last input, so the derived values are filled before the first block.
    float l = m_inL, rr = m_inR;
    step(l, rr);
}

void LadderFilterLFOImpl::step(float& left, float& right)
{
    m_inL = left;
    m_inR = right;
    uint32_t moved = 0;
    if (m_controls.tick(moved) && (moved & (1u << LfoFilterControls::Resonance))) {
        const float r = m_controls.resonance();
        m_q = (2.0f - r) * r;
        m_k0 = 4.0f * r;
    }
    const float w = m_controls.wave(m_phase);
    const float term = m_controls.up() - m_controls.direction() * w;
    m_term = m_term + (term - m_term) * m_smoothing + kFloor;
    m_note = LfoFilterControls::kOpenNote - m_term * m_controls.depth();
    m_fc = noteHz(m_note);
    m_mix = (std::fmin(std::fmax(m_fc, 12000.0f), 14079.3f) - 12000.0f) * 0.000480931f;
    const float g = tanT(m_piOverFs * std::fmax(m_fc, 0.0f));
    m_ladder.set(g, m_k0 * (1.0f - 0.33f * (std::fmin(std::fmax(m_fc, 5000.0f), 12000.0f) - 5000.0f) * 0.000142857f));
    // With q = 1 and 540 Hz or more, the first factor reaches 1.72.
    m_gain = (1.0f + 0.72f * m_q * (std::fmin(std::fmax(m_fc, 46.0f), 540.0f) - 46.0f) * 0.00202429f) * (1.0f - m_mix);
    left = m_gain * ladderStep<TableSqrt>(m_ladder, m_left, m_inL, kFloor).y2 + m_mix * m_inL;
    right = m_gain * ladderStep<TableSqrt>(m_ladder, m_right, m_inR, kFloor).y2 + m_mix * m_inR;
}

void LadderFilterLFOImpl::endBlock()
{
    // The term feeds back into itself, so a NaN would persist.
    bool finite = std::isfinite(m_term) && std::isfinite(m_inL) && std::isfinite(m_inR);
    for (int i = 0; i < 4; ++i) finite = finite && std::isfinite(m_left[i]) && std::isfinite(m_right[i]);
    recoverState(finite, [&] {
        for (int i = 0; i < 4; ++i) m_left[i] = m_right[i] = 0.0f;
        m_inL = m_inR = 0.0f;
        m_term = 0.0f;
    });
}

} // namespace Hcy::FXCORE
