/*
 * Runs a stereo feedback phaser swept by a phase that the caller supplies. For a block, the caller
 * gives the tempo, then sets the phase and calls step for the samples, and ends with endBlock,
 * which checks the states. On control ticks step advances the ramps and sweep turns the phase into
 * a frequency for either channel; between ticks the coefficients stand still. Setters reach the
 * sound through the ramps, except the sweep direction, which sweep reads directly.
 */
#include "libs/fxcore/PhaserLFOImpl.h"

#include <cmath>

#include "libs/fxcore/FastMath.h"
#include "libs/fxcore/StateRecovery.h"

namespace Hcy::FXCORE {

namespace {
constexpr uint32_t bit(int32_t k) { return 1u << k; }
constexpr uint32_t kAll = (1u << PhaserLFOImpl::kRamps) - 1u;
constexpr float kLimit = 16.0f, kClip = 0.03125f;
} // namespace

const float PhaserLFOImpl::kGains[11] = {16.0f, 7.0f, 3.3f, 2.2f, 1.66f, 1.22f, 1.0f, 0.84f, 0.71f, 0.46f, 0.42f};

void PhaserLFOImpl::reset(float rate)
{
    *this = PhaserLFOImpl();
    m_fs = rate;
}

void PhaserLFOImpl::computeTargets()
{
    const float d = group() ? 0.78f : m_knobs[2];
    m_u = 0.1f + 0.774f * d * (2.0f - d);
    m_G = FastMath::lookup(kGains, 11, m_u);
    const float w = group() ? 1.0f : m_knobs[4];
    const float on = group() ? m_buttons[0] : m_buttons[4];
    const float q = on * w;
    const float mix = q * (2.0f - q);
    const float spread = group() ? 0.0f : m_knobs[3];
    // Squared for finer control of small spreads: a knob at 0.5 gives 0.125 of a cycle.
    m_targets[Spread] = 0.5f * spread * spread;
    m_targets[Feedback] = m_u;
    m_targets[Wet] = m_G * mix;
    m_targets[Dry] = 1.0f + mix * ((m_u - 1.0f) * m_G - 1.0f);
    m_up = group() ? 1.0f : m_buttons[2];
}

void PhaserLFOImpl::retarget(uint32_t ramps)
{
    computeTargets();
    for (int32_t k = 0; k < kRamps; ++k)
        if (ramps & bit(k)) m_ramps.retarget(k, m_targets[k]);
}

void PhaserLFOImpl::setTempo(float beatsPerSecond)
{
    const float b = std::isfinite(beatsPerSecond) && beatsPerSecond > 0.0f ? beatsPerSecond : 0.0f;
    // r grows from 0 towards 1, so the bottom note stays below 79 at any tempo: at b = 3, r is
    // 0.412 and the note 67.4.
    const float r = 1.0f - 1.0f / (1.0f + std::fmax(0.0f, b - 2.3f));
    m_lowNote = 65.0f + 14.0f * r * r;
}

float PhaserLFOImpl::noteAt(float phase) const
{
    // Expects a phase within 0..1. With the sweep upwards and a bottom of 65, phase 0 gives 65,
    // phase 0.25 gives t = 0.5 and note 83.1, and phase 0.5 gives the top.
    float t = std::fabs(phase - 0.5f) * 2.0f;
    if (m_up > 0.0f) t = 1.0f - t;
    return m_lowNote + (kTopNote - m_lowNote) * t * (0.5f + 0.5f * t);
}

void PhaserLFOImpl::sweep()
{
    float right = m_phase + m_ramps.value(Spread);
    // Brings the sum back into 0..1, as noteAt needs: 0.9 + 0.5 = 1.4 becomes 0.4, while 0.75
    // stays.
    right -= FastMath::roundEven(right - 0.5f);
    m_hzL = phaserHz(noteAt(m_phase));
    m_hzR = phaserHz(noteAt(right));
    m_left.sections.tune(m_hzL, m_lowest, m_highest, m_twoPiOverFs);
    m_right.sections.tune(m_hzR, m_lowest, m_highest, m_twoPiOverFs);
    const float fb = m_ramps.value(Feedback);
    for (PhaserChannel<LowPassAllPassLoop>* c : {&m_left, &m_right}) {
        c->sections.blendGain(1.0f);
        c->solveDenominator(m_loop, fb);
    }
}

void PhaserLFOImpl::prepare()
{
    m_ramps.setTiming(m_fs, kPeriodPerHz, kRampSeconds);
    m_twoPiOverFs = 6.28319f / m_fs;
    m_lowest = m_fs * 4.0690105e-5f;
    m_highest = m_fs * 0.47058824f;
    m_loop.setRate(m_fs, 14000.0f);
    computeTargets();
    for (int32_t k = 0; k < kRamps; ++k) m_ramps.jump(k, m_targets[k]);
    sweep();
    float l = m_inL, r = m_inR;
    step(l, r);
    m_ramps.restartCounter();
}

void PhaserLFOImpl::setMode(float mode)
{
    m_mode = int32_t(FastMath::roundEven(mode));
    retarget(kAll);
}

void PhaserLFOImpl::setKnob(int32_t knob, float value)
{
    if (knob < 2 || knob > 4) return; // the rate knobs are the clock's
    m_knobs[knob] = value;
    retarget(knob == 2 ? bit(Feedback) | bit(Dry) | bit(Wet) : knob == 3 ? bit(Spread) : bit(Dry) | bit(Wet));
}

void PhaserLFOImpl::setButton(int32_t button, float value)
{
    if (button != 0 && button != 2 && button != 4) return; // "FR.R" is the clock's, "RST" nothing
    m_buttons[button] = FastMath::roundEven(value);
    // The direction has no ramp, so only m_up has to be refreshed; the next sweep picks it up.
    if (button == 2) computeTargets(); // "UP", from the next tick
    else retarget(bit(Dry) | bit(Wet));
}

float PhaserLFOImpl::channelStep(PhaserChannel<LowPassAllPassLoop>& c, float in)
{
    float xs;
    const float x = c.step<false>(m_loop, in, m_ramps.value(Feedback), 1.0f, kLimit, kClip, xs);
    return m_ramps.value(Wet) * x + m_ramps.value(Dry) * in;
}

void PhaserLFOImpl::step(float& left, float& right)
{
    m_inL = left;
    m_inR = right;
    if (m_ramps.tick()) {
        // The sweep runs on every tick even when no ramp is active, because the phase and the
        // tempo's bottom note move on their own.
        if (m_ramps.active() != 0) m_ramps.advance();
        sweep();
    }
    left = channelStep(m_left, m_inL);
    right = channelStep(m_right, m_inR);
}

void PhaserLFOImpl::endBlock()
{
    recoverState(m_left.finite() && m_right.finite() && std::isfinite(m_inL + m_inR), [&] {
        m_left.clearStates();
        m_right.clearStates();
        m_inL = m_inR = 0.0f;
    });
}

} // namespace Hcy::FXCORE
