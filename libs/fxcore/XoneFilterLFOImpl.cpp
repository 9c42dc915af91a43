/*
 * Each step takes in one stereo sample, ticks the controls, turns the LFO phase into a note, a
 * cutoff and coefficients, then runs both channels through the same filter code. The states live
 * across blocks, and endBlock checks them together with the stored input.
 */
#include "libs/fxcore/XoneFilterLFOImpl.h"

#include <cmath>

#include "libs/fxcore/FastMath.h"
#include "libs/fxcore/StateRecovery.h"

namespace Hcy::FXCORE {

using namespace FastMath;

namespace {
// Added to both states every sample, so that in silence they settle at tiny normal floats instead
// of decaying into slow denormals.
constexpr float kFloor = 1e-18f;
} // namespace

void XoneFilterLFOImpl::reset(float rate)
{
    *this = XoneFilterLFOImpl();
    m_fs = rate;
    m_controls.setRate(rate);
}

void XoneFilterLFOImpl::prepare()
{
    m_piOverFs = 3.14159265f / m_fs;
    m_controls.prepare();
    const float r = m_controls.resonance();
    // step recomputes the damping only when a tick moves the resonance, so the settled value is
    // applied here: r = 1 gives 0.48.
    m_k = 2.0f * (1.99f - 1.75f * r);
    float l = m_inL, rr = m_inR;
    step(l, rr);
}

float XoneFilterLFOImpl::filter(float& t1, float& t2, float x) const
{
    const float kg = m_k + m_g;
    const float hp = (x - kg * t1 - t2) / (1.0f + m_g * kg);
    const float bp = m_g * hp + t1;
    const float lp = m_g * bp + t2;
    t1 = 2.0f * bp - t1 + kFloor;
    t2 = 2.0f * lp - t2 + kFloor;
    return lp + (x - lp) * m_mix;
}

void XoneFilterLFOImpl::step(float& left, float& right)
{
    m_inL = left;
    m_inR = right;
    uint32_t moved = 0;
    if (m_controls.tick(moved) && (moved & (1u << LfoFilterControls::Resonance)))
        m_k = 2.0f * (1.99f - 1.75f * m_controls.resonance());
    const float w = m_controls.wave(m_phase);
    m_note = LfoFilterControls::kOpenNote - (m_controls.up() - m_controls.direction() * w) * m_controls.depth();
    m_fc = noteHz(m_note);
    m_mix = (std::fmin(std::fmax(m_fc, 12000.0f), 14079.3f) - 12000.0f) * 0.000480931f;
    m_g = tanT(m_piOverFs * std::fmax(m_fc, 0.0f));
    left = filter(m_t1L, m_t2L, m_inL);
    right = filter(m_t1R, m_t2R, m_inR);
}

void XoneFilterLFOImpl::endBlock()
{
    bool finite = true;
    for (const float v : {m_t1L, m_t2L, m_t1R, m_t2R, m_inL, m_inR}) finite = finite && std::isfinite(v);
    recoverState(finite, [&] {
        m_t1L = m_t2L = m_t1R = m_t2R = 0.0f;
        // prepare replays the stored input, so a bad sample left here would spoil the states
        // again.
        m_inL = m_inR = 0.0f;
    });
}

} // namespace Hcy::FXCORE
