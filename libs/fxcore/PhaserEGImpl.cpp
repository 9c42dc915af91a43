/*
 * Runs a stereo phaser whose sweep follows the input level. The louder channel drives a follower;
 * at each control tick its envelope and the amount ramp set the all-pass frequencies, and each
 * channel then runs the feedback loop, a low shelf and the wet/dry mix. Setters recompute the
 * targets and glide the affected ramps, except for the follower's shape and the right channel's
 * offset, which have no ramp. After reset, prepare must run before process to set the timing, rate
 * constants and coefficients.
 */
#include "libs/fxcore/PhaserEGImpl.h"

#include <cmath>

#include "libs/fxcore/FastMath.h"
#include "libs/fxcore/StateRecovery.h"

namespace Hcy::FXCORE {

namespace {
constexpr uint32_t bit(int32_t k) { return 1u << k; }
constexpr uint32_t kAll = (1u << PhaserEGImpl::kRamps) - 1u;
// kClip is 1 / (2 x kLimit), which makes the soft clip level off exactly at the limit: a held
// value of 10 gives 10 x (1 - 0.5) = 5. Change the two together.
constexpr float kLimit = 10.0f, kClip = 0.05f;
constexpr float kLevelFloor = 1e-6f;
} // namespace

const float PhaserEGImpl::kGains[11] = {16.0f, 7.0f, 3.1f, 2.2f, 1.66f, 1.22f, 1.0f, 0.84f, 0.71f, 0.43f, 0.4f};

void PhaserEGImpl::reset(float rate)
{
    *this = PhaserEGImpl();
    m_fs = rate;
}

void PhaserEGImpl::computeTargets()
{
    const float a = group() ? m_knobs[0] : m_knobs[1];
    const float sa = 2.0f * a - 1.0f;
    const float d = group() ? 0.66f : m_knobs[2];
    // Feedback stays below 1 over the knob's range: d = 0 gives 0.2, the group form's 0.66 about
    // 0.89, and 1 gives 0.98.
    m_u = 0.2f + 0.78f * d * (2.0f - d);
    m_G = FastMath::lookup(kGains, 11, m_u);
    const float q = 1.0f - 0.1f * (1.0f - m_u);
    const float ea = sa > 0.01f ? 1.0f : 1.0f - 0.1f * std::fabs(sa);
    m_m = 1.2f * q * ea * m_G;
    const float w = group() ? 1.0f : m_knobs[4];
    const float on = group() ? m_buttons[0] : m_buttons[4];
    const float mix = on * w;
    m_targets[Feedback] = m_u;
    m_targets[Blend] = group() ? 1.0f : m_buttons[2];
    m_targets[Wet] = m_m * mix;
    // With mix 0 this is 1 and Wet is 0, so the input passes alone. With mix 1 it is (m_u - 1) x
    // m_m, a negative share that takes part of the direct input back out of the wet signal.
    m_targets[Dry] = 1.0f + mix * ((m_u - 1.0f) * m_m - 1.0f);
    m_targets[Shelf] = 1.0f - 0.4f * m_u * m_u;
    m_targets[Amount] = a;
    m_rightOffset = 0.25f * (group() ? 1.0f : m_buttons[1]);
}

void PhaserEGImpl::retarget(uint32_t ramps)
{
    computeTargets();
    for (int32_t k = 0; k < kRamps; ++k)
        if (ramps & bit(k)) m_ramps.retarget(k, m_targets[k]);
}

void PhaserEGImpl::updateShape() { m_follower.setShape(m_fs, group() ? 0.6f : m_knobs[3]); }

// The shelf's gain at DC is 1 + m_kappa = lambda squared: feedback 0.98 gives lambda 0.616, so
// lows fall to about 0.38 and the corner moves up to about 162 Hz.
void PhaserEGImpl::updateShelf()
{
    const float lambda = m_ramps.value(Shelf);
    m_kappa = lambda * lambda - 1.0f;
    const float corner = std::fmax(0.0f, std::fmin(m_fs, 100.0f / lambda));
    m_W = FastMath::tanT(m_piOverFs * corner);
    m_Winv = 1.0f / (1.0f + m_W);
}

// The two frequencies from the amount ramp and the envelope.
void PhaserEGImpl::sweep()
{
    const float s = 2.0f * m_ramps.value(Amount) - 1.0f;
    const float A = std::fabs(s);
    // The amount's side of 0.5 picks the direction: amount 1 sweeps up from note 27 to 75 as the
    // envelope rises, amount 0 down from 131 to 47, and 0.5 stays at 111.
    const float base = s <= 0.0f ? 111.0f + 20.0f * A : 111.0f - 84.0f * A;
    const float depth = s <= 0.0f ? -84.0f * A : 48.0f * A;
    const float note = base + depth * std::fmin(m_follower.envelope, 1.0f);
    m_hzL = phaserHz(note);
    m_hzR = phaserHz(note + m_rightOffset);
    const float k = m_ramps.value(Blend), fb = m_ramps.value(Feedback);
    m_left.core.sections.tune(m_hzL, m_lowest, m_highest, m_twoPiOverFs);
    m_right.core.sections.tune(m_hzR, m_lowest, m_highest, m_twoPiOverFs);
    for (Channel* c : {&m_left, &m_right}) {
        // tune must come first: the chain gain is built from its new coefficient, and the loop
        // denominator from that gain.
        c->core.sections.blendGain(k);
        c->core.solveDenominator(m_loop, fb);
    }
}

void PhaserEGImpl::prepare()
{
    m_ramps.setTiming(m_fs, kPeriodPerHz, kRampSeconds);
    m_twoPiOverFs = 6.28319f / m_fs;
    m_piOverFs = 3.14159f / m_fs;
    m_lowest = m_fs * 4.0690105e-5f;
    m_highest = m_fs * 0.47058824f;
    m_loop.setRate(m_fs, 11000.0f);
    computeTargets();
    for (int32_t k = 0; k < kRamps; ++k) m_ramps.jump(k, m_targets[k]);
    updateShape();
    // Both this and sweep read ramp values, so they must follow the jumps.
    updateShelf();
    sweep();
    float l, r;
    frameStep(m_inL, m_inR, l, r);
    m_ramps.restartCounter();
}

void PhaserEGImpl::setMode(float mode)
{
    m_mode = int32_t(FastMath::roundEven(mode));
    retarget(kAll);
    // The follower's shape is not a ramp, so the mask above does not reach it.
    updateShape();
}

void PhaserEGImpl::setKnob(int32_t knob, float value)
{
    switch (knob) {
    case 0:
        m_knobs[0] = value;
        // The amount also enters the make-up gain m_m, hence the dry and wet ramps.
        retarget(bit(Amount) | bit(Dry) | bit(Wet));
        [[fallthrough]]; // knob 0 sets knob 1 too
    case 1:
        m_knobs[1] = value;
        retarget(bit(Amount) | bit(Dry) | bit(Wet));
        break;
    case 2:
        m_knobs[2] = value;
        retarget(bit(Feedback) | bit(Shelf) | bit(Dry) | bit(Wet));
        break;
    case 3:
        m_knobs[3] = value;
        updateShape();
        break;
    case 4:
        m_knobs[4] = value;
        retarget(bit(Dry) | bit(Wet));
        break;
    default: break;
    }
}

void PhaserEGImpl::setButton(int32_t button, float value)
{
    if (button < 0 || button > 4 || button == 3) return; // "RST" does nothing
    m_buttons[button] = FastMath::roundEven(value);
    switch (button) {
    case 1: computeTargets(); break; // the right offset, from the next tick
    case 2: retarget(bit(Blend)); break;
    default: retarget(bit(Dry) | bit(Wet)); break;
    }
}

float PhaserEGImpl::channelStep(Channel& c, float in)
{
    float xs;
    c.core.step<true>(m_loop, in, m_ramps.value(Feedback), m_ramps.value(Blend), kLimit, kClip, xs);
    const float v = (xs - (m_W - 1.0f) * c.shelf) * m_Winv;
    const float shelved = xs + m_kappa * m_W * (v + c.shelf);
    c.shelf = v + kPhaserFloor;
    return m_ramps.value(Wet) * shelved + m_ramps.value(Dry) * in;
}

void PhaserEGImpl::frameStep(float xl, float xr, float& outL, float& outR)
{
    m_follower.step(std::fmax(std::fmax(std::fabs(xl), std::fabs(xr)), kLevelFloor)); // NaN reads as the floor
    if (m_ramps.tick()) {
        if (m_ramps.active() != 0 && (m_ramps.advance() & bit(Shelf))) updateShelf();
        // Runs on each tick even with all ramps at rest, because the envelope keeps moving the
        // frequencies.
        sweep();
    }
    outL = channelStep(m_left, xl);
    outR = channelStep(m_right, xr);
}

void PhaserEGImpl::process(float* left, float* right, uint32_t frames)
{
    for (uint32_t i = 0; i < frames; ++i) {
        m_inL = left[i];
        m_inR = right[i];
        frameStep(m_inL, m_inR, left[i], right[i]);
    }
    const bool finite = m_left.core.finite() && m_right.core.finite() && std::isfinite(m_left.shelf + m_right.shelf) &&
                        m_follower.finite() && std::isfinite(m_inL + m_inR);
    recoverState(finite, [&] {
        for (Channel* c : {&m_left, &m_right}) {
            c->core.clearStates();
            c->shelf = 0.0f;
        }
        m_follower.clear();
        m_inL = m_inR = 0.0f;
        // Retunes from the cleared envelope at once; otherwise the old frequencies would last
        // until the next tick.
        sweep();
    });
}

} // namespace Hcy::FXCORE
