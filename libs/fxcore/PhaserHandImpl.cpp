/*
 * Runs a stereo feedback phaser whose centre frequency is set by a knob. Setters store their
 * value, computeTargets derives all targets from the stored ones, and retarget passes on those
 * named in a bit mask. On a control tick frameStep advances the ramps and refreshes the
 * coefficients that depend on them, which channelStep then uses for the sample. Call reset before
 * the setters, since it also wipes knobs, buttons and mode, and prepare before process, since it
 * sets the ramp timing and the rate constants.
 */
#include "libs/fxcore/PhaserHandImpl.h"

#include <cmath>

#include "libs/fxcore/FastMath.h"
#include "libs/fxcore/StateRecovery.h"

namespace Hcy::FXCORE {

namespace {
constexpr uint32_t bit(int32_t k) { return 1u << k; }
constexpr uint32_t kAll = (1u << PhaserHandImpl::kRamps) - 1u;
constexpr float kLimit = 16.0f, kClip = 0.03125f;
} // namespace

// The level falls as feedback rises: the entry for u = 0.1 is 7.0, and u = 0.874 reads between
// 0.71 and 0.43.
const float PhaserHandImpl::kGains[11] = {16.0f, 7.0f, 3.3f, 2.2f, 1.66f, 1.22f, 1.0f, 0.84f, 0.71f, 0.43f, 0.4f};

void PhaserHandImpl::reset(float rate)
{
    *this = PhaserHandImpl();
    m_fs = rate;
}

void PhaserHandImpl::computeTargets()
{
    const float v = group() ? m_knobs[0] : m_knobs[1];
    const float t = std::fabs(2.0f * v - 1.0f);
    m_targets[Frequency] = phaserHz(34.4f + 88.4f * t);
    const float over = 5.0000005f * (t - 0.8f);
    // The reduction starts from zero at t = 0.8, so the level has no step there: t = 0.9 gives
    // over = 0.5 and h = 0.0825.
    m_h = t > 0.8f ? over * over * 0.33f : 0.0f;
    const float d = group() ? 0.78f : m_knobs[2];
    m_u = 0.1f + 0.774f * d * (2.0f - d);
    m_G = FastMath::lookup(kGains, 11, m_u);
    m_m = m_G * (1.0f - m_h);
    m_targets[Feedback] = m_u;
    const float w = group() ? 1.0f : m_knobs[4];
    const float on = group() ? m_buttons[0] : m_buttons[4];
    const float q = on * w;
    m_mix = q * (2.0f - q);
    m_targets[Wet] = m_m * m_mix;
    m_targets[Dry] = 1.0f + m_mix * ((m_u - 1.0f) * m_m - 1.0f);
    m_targets[Blend] = group() ? 1.0f : m_buttons[2];
}

void PhaserHandImpl::retarget(uint32_t ramps)
{
    // All targets are recomputed, but a ramp left out of the mask keeps its old goal. A setter
    // must therefore name every ramp its value feeds; feedback, for example, also moves dry and
    // wet through u and G.
    computeTargets();
    for (int32_t k = 0; k < kRamps; ++k)
        if (ramps & bit(k)) m_ramps.retarget(k, m_targets[k]);
}

void PhaserHandImpl::tuneLeft()
{
    m_left.sections.tune(m_ramps.value(Frequency), m_lowest, m_highest, m_twoPiOverFs);
    m_left.sections.blendGain(m_ramps.value(Blend));
    // Solved last, because it has to match the section tuning and blend just set; frameStep keeps
    // the same order.
    m_left.solveDenominator(m_loop, m_ramps.value(Feedback));
}

void PhaserHandImpl::tuneRight()
{
    m_right.sections.tune(m_ramps.value(Frequency) * m_s, m_lowest, m_highest, m_twoPiOverFs);
    m_right.sections.blendGain(m_ramps.value(Blend));
    m_right.solveDenominator(m_loop, m_ramps.value(Feedback));
}

// "SPR" and the form retune the right channel at once. Its last sample is
// not run again: the sections keep two past inputs and outputs, and a
// second pass would store the last sample twice and drop the one before.
void PhaserHandImpl::applySpread()
{
    m_s = 1.0f + 0.12f * (group() ? 1.0f : m_buttons[1]);
    if (m_twoPiOverFs > 0.0f) tuneRight(); // once prepared
}

void PhaserHandImpl::prepare()
{
    m_ramps.setTiming(m_fs, kPeriodPerHz, kRampSeconds);
    m_twoPiOverFs = 6.28319f / m_fs;
    // The tuning limits scale with the rate: at 44100 Hz they are about 1.8 Hz and 20753 Hz.
    m_lowest = m_fs * 4.0690105e-5f;
    m_highest = m_fs * 0.47058824f;
    m_loop.setRate(m_fs);
    computeTargets();
    for (int32_t k = 0; k < kRamps; ++k) m_ramps.jump(k, m_targets[k]);
    m_s = 1.0f + 0.12f * (group() ? 1.0f : m_buttons[1]);
    tuneLeft();
    tuneRight();
    channelStep(m_left, m_inL);
    channelStep(m_right, m_inR);
    m_ramps.restartCounter();
}

void PhaserHandImpl::setMode(float mode)
{
    m_mode = int32_t(FastMath::roundEven(mode));
    retarget(kAll);
    applySpread();
}

void PhaserHandImpl::setKnob(int32_t knob, float value)
{
    switch (knob) {
    case 0:
        m_knobs[0] = value;
        // In the group form this already aims at the new sweep; in the single form the frequency
        // follows knob 1, so only the second retarget below moves it.
        retarget(bit(Frequency) | bit(Dry) | bit(Wet));
        [[fallthrough]]; // knob 0 sets knob 1 too
    case 1:
        m_knobs[1] = value;
        retarget(bit(Frequency) | bit(Dry) | bit(Wet));
        break;
    case 2:
        m_knobs[2] = value;
        retarget(bit(Feedback) | bit(Dry) | bit(Wet));
        break;
    case 4:
        m_knobs[4] = value;
        retarget(bit(Dry) | bit(Wet));
        break;
    default: break; // knob 3 does nothing
    }
}

void PhaserHandImpl::setButton(int32_t button, float value)
{
    if (button < 0 || button > 4 || button == 3) return; // "RST" does nothing
    m_buttons[button] = FastMath::roundEven(value);
    switch (button) {
    case 1: applySpread(); break;
    case 2: retarget(bit(Blend)); break;
    default: retarget(bit(Dry) | bit(Wet)); break;
    }
}

float PhaserHandImpl::channelStep(PhaserChannel<AllPassLoop>& c, float in)
{
    const float k = m_ramps.value(Blend);
    float xs;
    c.step<true>(m_loop, in, m_ramps.value(Feedback), k, kLimit, kClip, xs);
    return m_ramps.value(Wet) * xs + m_ramps.value(Dry) * in;
}

void PhaserHandImpl::frameStep(float xl, float xr, float& outL, float& outR)
{
    if (m_ramps.tick() && m_ramps.active() != 0) {
        const uint32_t moved = m_ramps.advance();
        // A frequency move retunes both channels in full, which covers blend and feedback moves of
        // the same tick. Without one, the cheaper branch redoes only the blend and the
        // denominator. Dry and wet need no coefficients.
        if (moved & bit(Frequency)) {
            tuneLeft();
            tuneRight();
        } else if (moved & (bit(Blend) | bit(Feedback))) {
            const float k = m_ramps.value(Blend), fb = m_ramps.value(Feedback);
            for (PhaserChannel<AllPassLoop>* c : {&m_left, &m_right}) {
                if (moved & bit(Blend)) c->sections.blendGain(k);
                c->solveDenominator(m_loop, fb);
            }
        }
    }
    outL = channelStep(m_left, xl);
    outR = channelStep(m_right, xr);
}

void PhaserHandImpl::process(float* left, float* right, uint32_t frames)
{
    for (uint32_t i = 0; i < frames; ++i) {
        // Both inputs are copied before either output is written, as the buffers are processed in
        // place; the last pair stays stored for prepare.
        m_inL = left[i];
        m_inR = right[i];
        frameStep(m_inL, m_inR, left[i], right[i]);
    }
    recoverState(m_left.finite() && m_right.finite() && std::isfinite(m_inL + m_inR), [&] {
        m_left.clearStates();
        m_right.clearStates();
        m_inL = m_inR = 0.0f;
    });
}

} // namespace Hcy::FXCORE
