/*
 * Sweeps a delay line per channel with an outside phase and mixes the result with the input,
 * feeding some of it back. The caller sets the phase before a step() and calls endBlock() after
 * the last step of a block, since step() itself does not check for bad samples. Setters recompute
 * the targets from the stored inputs; step() glides the smoothed ones on control ticks, while clip
 * level, direction and mix amount apply at once. reset() and then prepare() come before the first
 * block.
 */
#include "libs/fxcore/FlangerLFOImpl.h"

#include <cmath>

#include "libs/fxcore/FastMath.h"
#include "libs/fxcore/StateRecovery.h"

namespace Hcy::FXCORE {

void FlangerLFOImpl::reset(float rate)
{
    m = State();
    m.fs = rate;
    m_lines.clear();
}

void FlangerLFOImpl::computeTargets()
{
    const float w = group() ? 0.8f : m.knobs[4];
    const float w2 = w * w;
    // In samples, so the rate from reset() has to be in place before any target is computed.
    m.values[Range].target = (0.0022f + 0.0033f * w2) * m.fs;
    const float cw = 0.9f + 0.1f * w2;
    m.e = std::fmin(2.0f * w, 1.0f);
    // The tiny floor keeps the division for m.clip finite. At w = 1 the level is 0.666, the limit
    // 1.332 and the clip factor about 0.375.
    m.clipLevel = std::fmax(1.25f - 0.584f * w2, 2e-12f);
    m.clipLimit = 2.0f * m.clipLevel;
    m.clip = 0.25f / m.clipLevel;
    const float b = group() ? 0.9f : m.knobs[2];
    const float fb = cw * b * (2.0f - b);
    m.values[Feedback].target = fb;
    // Maps feedback 0.4..1 to 0..1. For example w = 0 and b = 0.5 give fb = 0.675, over = 0.458, h
    // = 0.067 and g = 0.70, so strong feedback lowers the level.
    const float over = 1.6666666f * (fb - 0.4f);
    m.h = fb > 0.4f ? over * over * 0.32f : 0.0f;
    m.g = 0.75f * (1.0f - m.h);
    const float q = (group() ? m.buttons[0] : m.buttons[4]) * m.e;
    m.values[Wet].target = q * (2.0f - q) * m.g;
    m.values[Dry].target = 1.0f + q * q * (m.g - 1.0f);
    const float spread = group() ? 0.0f : m.knobs[3];
    m.values[Spread].target = 0.5f * spread * spread;
    m.up = group() ? 1.0f : m.buttons[2];
}

void FlangerLFOImpl::prepare()
{
    m.counter.setPeriod(controlPeriod(m.fs, kPeriodPerHz));
    const float alpha = SmoothedValue::alphaFor(controlTicksPerSecond(m.fs, m.counter.period()), 0.05f);
    for (SmoothedValue& v : m.values) v.alpha = alpha;
    m.shortest = 2.5e-5f * m.fs;
    m.fadeBelow = 1.25e-4f * m.fs;
    m.fadeScale = 1.0f / m.fadeBelow;
    computeTargets();
    for (SmoothedValue& v : m.values) v.settle();
    // step() works in place, so copies go in and the output is dropped; what stays is the first
    // delayed sample.
    float l = m.inL, r = m.inR;
    step(l, r);
    m.counter.restart();
}

void FlangerLFOImpl::setMode(float mode)
{
    m.mode = int32_t(FastMath::roundEven(mode));
    computeTargets();
}

void FlangerLFOImpl::setKnob(int32_t knob, float value)
{
    if (knob < 2 || knob > 4) return; // the rate knobs are the clock's
    m.knobs[knob] = value;
    computeTargets();
}

void FlangerLFOImpl::setButton(int32_t button, float value)
{
    if (button != 0 && button != 2 && button != 4) return; // "FR.R" is the clock's, "RST" nothing
    m.buttons[button] = FastMath::roundEven(value);
    computeTargets();
}

float FlangerLFOImpl::sweep(float phase) const
{
    // A triangle: phase 0 gives 1, 0.25 gives 0.5, 0.5 gives 0, and it climbs back to 1 at the
    // cycle's end.
    const float t = std::fabs(phase - 0.5f) * 2.0f;
    return m.up > 0.0f ? t : 1.0f - t;
}

void FlangerLFOImpl::step(float& left, float& right)
{
    // Saved before left and right are overwritten below; the line is fed from these copies.
    m.inL = left;
    m.inR = right;
    if (m.counter.tick())
        for (SmoothedValue& v : m.values) v.smooth();
    float rightPhase = m.phase + m.values[Spread].value;
    // Wraps into 0..1: 1.2 loses roundEven(0.7) = 1 and becomes 0.2. Exactly 1 stays 1, which
    // sweep() treats like 0.
    rightPhase -= FastMath::roundEven(rightPhase - 0.5f);
    const float range = m.values[Range].value;
    m.d[0] = range * sweep(m.phase) + m.shortest;
    m.d[1] = range * sweep(rightPhase) + m.shortest;
    const float wet = m.values[Wet].value, dry = m.values[Dry].value, fb = m.values[Feedback].value;
    left = dry * m.inL + wet * m.delayed[0];
    right = dry * m.inR + wet * m.delayed[1];
    const float in[2] = {m.inL, m.inR};
    for (int c = 0; c < 2; ++c) {
        // At the shortest delay, 25 us, the fade is 0.2; from 125 us up it is 1.
        const float fade = std::fmin(std::fmax(m.d[c], 0.0f), m.fadeBelow) * m.fadeScale;
        m_lines.put(c, in[c] + clippedFeedback(fb * fade * m.delayed[c], m.clipLimit, m.clip));
        const float d = std::fmin(std::fmax(m.d[c], 0.0f), float(kLength - 2)); // NaN reads as 0
        const float i = std::floor(d);
        const int32_t k = int32_t(i);
        m.delayed[c] = hermite(m_lines.at(c, k - 1), m_lines.at(c, k), m_lines.at(c, k + 1), m_lines.at(c, k + 2), d - i) +
                       kFlangerFloor;
    }
    m_lines.advance();
}

void FlangerLFOImpl::endBlock()
{
    // The sum is non-finite if either delayed sample is, so one test covers both channels.
    recoverState(m_lines.finite() && std::isfinite(m.delayed[0] + m.delayed[1]), [&] {
        const int32_t write = m_lines.write;
        m_lines.clear();
        m_lines.write = write;
        m.delayed[0] = m.delayed[1] = 0.0f;
        m.inL = m.inR = 0.0f;
    });
}

} // namespace Hcy::FXCORE
