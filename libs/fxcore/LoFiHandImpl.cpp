/*
 * Crushes each stereo frame to a coarse level grid, holds the result for a clock period and mixes
 * it with the input. Setters turn stored knob and button values into ramp targets; frameStep
 * advances the ramps on a control tick, lets derive refresh the clock and grid values, then runs
 * channelOut per channel. Call reset first, since prepare divides by the rate it stores, then
 * prepare before process.
 */
#include "libs/fxcore/LoFiHandImpl.h"

#include <algorithm>
#include <cmath>

#include "libs/fxcore/FastMath.h"
#include "libs/fxcore/StateRecovery.h"
#include "libs/fxcore/ToneFilters.h"

namespace Hcy::FXCORE {

namespace {

using namespace FastMath;

constexpr uint32_t bit(int32_t k) { return 1u << k; }
constexpr uint32_t kAll = (1u << LoFiHandImpl::kRamps) - 1u;

} // namespace

float LoFiHandImpl::roundHalfEven(float x) { return roundEven(x); }

float LoFiHandImpl::groupRate(float a)
{
    const float y = 1.9f * a;
    return 0.5f * y * (2.0f - y);
}

// Knobs, buttons and mode return to zero along with the audio state, so they must be set again
// afterwards.
void LoFiHandImpl::reset(float rate)
{
    *this = LoFiHandImpl();
    m_fs = rate;
}

void LoFiHandImpl::computeTargets()
{
    const bool group = m_mode == 1;
    const float a = m_knobs[0];
    const float rate = group ? groupRate(a) : m_knobs[1];
    const float dryWet = group ? 1.0f : m_knobs[4];
    const float on = group ? m_buttons[0] : m_buttons[4];
    m_targets[Rate] = rate;
    m_targets[RateEnable] = rate > 0.0f ? 1.0f : 0.0f;
    m_targets[Bits] = group ? groupBits(a) : m_knobs[3];
    m_targets[Smoothing] = group ? 0.0f : m_knobs[2];
    m_targets[DryWet] = on * dryWet;
    const float spread = group ? 1.0f : m_buttons[1];
    // Gives 5.0 with spread on, 0.5 off. For a left position of 0.25, frameStep then puts the
    // right at 5.25 - 5 + 0.5 = 0.75, or at 0.75 - 1 + 0.5 = 0.25.
    m_spreadOffset = spread * 4.5f + 0.5f;
}

void LoFiHandImpl::retarget(uint32_t ramps)
{
    computeTargets();
    for (int32_t k = 0; k < kRamps; ++k)
        if (ramps & bit(k)) m_ramps.retarget(k, m_targets[k]);
}

void LoFiHandImpl::setMode(float mode)
{
    m_mode = int32_t(roundEven(mode));
    retarget(kAll);
}

void LoFiHandImpl::setKnob(int32_t knob, float value)
{
    switch (knob) {
    case 0:
        m_knobs[0] = value;
        retarget(bit(Rate) | bit(RateEnable) | bit(Bits));
        // Knob 0 overwrites knob 1 as well, so outside the group form it sets the clock rate
        // directly.
        setKnob(1, value);
        break;
    case 1:
        m_knobs[1] = value;
        retarget(bit(Rate) | bit(RateEnable));
        break;
    case 2:
        m_knobs[2] = value;
        retarget(bit(Smoothing));
        break;
    case 3:
        m_knobs[3] = value;
        retarget(bit(Bits));
        break;
    case 4:
        m_knobs[4] = value;
        retarget(bit(DryWet));
        break;
    default: break;
    }
}

void LoFiHandImpl::setButton(int32_t button, float value)
{
    switch (button) {
    case 0:
    case 4:
        m_buttons[button] = roundEven(value);
        retarget(bit(DryWet));
        break;
    case 1:
        m_buttons[1] = roundEven(value);
        computeTargets(); // the spread offset
        break;
    default: break; // no button, "RST"
    }
}

void LoFiHandImpl::prepare()
{
    m_invFs = 1.0f / m_fs;
    m_ramps.setTiming(m_fs, kPeriodPerHz, kRampSeconds);
    m_ramps.tickNext();
    m_attack = 0.693147f;
    m_release = 0.693147f / std::fmax(1.0f, 0.004f * m_fs);
    const float fc = std::fmin(2.0f, 0.494f * m_fs);
    const float w = 3.14159265f * fc / m_fs;
    // T is tan(w); the 0.494 fs limit on fc keeps w below pi / 2, where the cosine reaches zero.
    const float T = sinP(w) / cosP(w);
    m_hpP = T - 1.0f;
    m_hpG = 1.0f / (T + 1.0f);
    computeTargets();
    for (int32_t k = 0; k < kRamps; ++k) m_ramps.jump(k, m_targets[k]);
    m_clockHz = -1.0f; // the clock values are computed whatever they were
    derive(kAll);
    m_clock = -0.5f;
    m_noise = 0;
    float l, r;
    frameStep(m_inL, m_inR, l, r);
}

void LoFiHandImpl::derive(uint32_t moved)
{
    if (moved & bit(Rate)) {
        const float hz = 32100.0f * exp2c(m_ramps.value(Rate) * -100.0f * 0.0833334f);
        if (hz != m_clockHz) {
            m_clockHz = hz;
            m_increment = hz * m_invFs;
            // 0.30103 log2 is log10, so the boost passes 1 only below 800 Hz: about 1.9 at 99.5
            // Hz.
            m_boost = std::fmax(1.0f, 0.30103f * log2P(8000.0f / hz));
        }
    }
    if (moved & bit(Bits)) {
        const float b = m_ramps.value(Bits);
        m_q = exp2q(11.0f - 11.3f * b);
        m_invQ = 1.0f / m_q;
        m_ditherScale = 0.25f / m_q;
        m_levelGain = b > 0.7f ? 1.0f - 2.5f * (b - 0.7f) : 1.0f;
    }
}

float LoFiHandImpl::channelOut(Channel& c, float in, float crushed, float previousPosition, bool wrapNow)
{
    // A new value loads only if the frame before did not wrap, so a run of wrapping frames loads
    // once.
    if (wrapNow && c.wrapped == 0) {
        c.previousHeld = c.held;
        c.held = crushed;
        c.difference = c.held - c.previousHeld;
    }
    c.wrapped = wrapNow ? 1 : 0;
    const float v = atMost(atLeast((c.previousHeld + c.difference * previousPosition) * m_boost, -1.0f), 1.0f);
    const float smoothed = c.held + (v - c.held) * m_ramps.value(Smoothing);
    const float w = crushed + (smoothed - crushed) * m_ramps.value(RateEnable);
    // For a steady w the memory settles at w / 2T, where hv equals it and h is 0: the offset is
    // gone.
    const float hv = (w - m_hpP * c.highPass) * m_hpG;
    const float h = hv - c.highPass;
    c.highPass = hv + kAntiDenormal;
    return in + (h - in) * m_ramps.value(DryWet);
}

void LoFiHandImpl::frameStep(float inL, float inR, float& outL, float& outR)
{
    m_noise = m_noise * 1103515245u + 12345u;
    const float noise = float(int32_t(m_noise)) * 4.6567e-10f;
    if (m_ramps.tick() && m_ramps.active() != 0) derive(m_ramps.advance());

    const float qL = quantise(inL), qR = quantise(inR);
    // At a bit amount of 0 the envelope is frozen, not cleared, and the dither still uses it.
    if (m_ramps.value(Bits) > 0.0f) {
        const float u = atLeast(std::fabs(inL), std::fabs(inR));
        const float k = u > m_envelope ? m_attack : m_release;
        m_envelope = m_envelope + k * (u - m_envelope) + kAntiDenormal;
    }
    const float D = m_envelope * noise * m_ditherScale;
    m_lastDither = D;
    const float crushedR = (qR - D) * m_levelGain;
    const float crushedL = (qL + D) * m_levelGain;

    float clock = m_clock + m_increment;
    // Keeps the clock within +-0.5 and the positions within 0..1; a position lower than the last
    // one therefore means a wrap.
    clock -= roundEven(clock);
    m_clock = clock;
    const float previousL = m_posL, previousR = m_posR;
    m_posL = clock + 0.5f;
    const float y = m_spreadOffset + m_posL;
    m_posR = y - roundEven(y) + 0.5f;
    outL = channelOut(m_left, inL, crushedL, previousL, previousL > m_posL);
    outR = channelOut(m_right, inR, crushedR, previousR, previousR > m_posR);
}

void LoFiHandImpl::process(float* left, float* right, uint32_t frames)
{
    for (uint32_t i = 0; i < frames; ++i) {
        m_inL = left[i];
        m_inR = right[i];
        frameStep(m_inL, m_inR, left[i], right[i]);
    }
    clearIfNonFinite();
}

void LoFiHandImpl::clearIfNonFinite()
{
    const Channel& l = m_left;
    const Channel& r = m_right;
    // One sum tests every value: a NaN or infinity carries through, and opposite infinities give
    // NaN. The stored inputs count because prepare replays them.
    const bool finite = std::isfinite(l.held + l.previousHeld + l.difference + l.highPass + r.held + r.previousHeld +
                                      r.difference + r.highPass + m_envelope + m_inL + m_inR);
    recoverState(finite, [&] {
        m_left = Channel();
        m_right = Channel();
        m_envelope = 0.0f;
        m_inL = m_inR = 0.0f;
    });
}

} // namespace Hcy::FXCORE
