/*
 * Delays each stereo channel by a knob-set time, feeds part of the delayed signal back into its
 * line and mixes it with the input. The setters store raw inputs and refresh targets; on control
 * ticks the smoothed values move towards those targets, and the two delays become read positions
 * for the per-sample step. The rate and a clean state come from reset(), so it goes first, then
 * prepare() for timing and read positions, then process().
 */
#include "libs/fxcore/FlangerHandImpl.h"

#include <cmath>

#include "libs/fxcore/FastMath.h"
#include "libs/fxcore/StateRecovery.h"

namespace Hcy::FXCORE {

void FlangerHandImpl::reset(float rate)
{
    // Knobs, buttons and mode go too, so settings have to be sent again after a reset.
    m = State();
    m.fs = rate;
    m_lines.clear();
}

// Every handler of this engine only sets targets, so each recomputes them
// all from the stored inputs.
void FlangerHandImpl::computeTargets()
{
    const float v = group() ? m.knobs[0] : m.knobs[1];
    const float t = std::fabs(2.0f * v - 1.0f);
    const float spr = group() ? 1.0f : m.buttons[1];
    const float delay[2] = {4.475e-5f + 0.00531f * t, (4.475e-5f + 0.00531f * t) * (1.0f + 0.066f * spr)};
    m.fade = std::fmin(t, 0.03f) * 33.3333f;
    const float b = 0.26f + 0.57f * (group() ? 1.0f : m.knobs[2]);
    const bool negative = !group() && m.buttons[2] != 0.0f;
    const float sign = negative ? -1.0f : 1.0f;
    for (int c = 0; c < 2; ++c) {
        // The scale reaches 1 at 0.25 ms; the shortest delay, 44.75 us, gives 0.179, so little
        // feedback is left there.
        m.scale[c] = std::fmin(std::fmax(delay[c], 0.0f), 0.00025f) * 4000.0f;
        m.values[DelayL + c].target = delay[c];
        m.values[FeedbackL + c].target = sign * b * m.scale[c];
    }
    const float over = 2.0f * (b - 0.5f);
    const float h = b > 0.5f ? over * over * 0.33f : 0.0f;
    m.g = (1.2f - 0.33f * m.fade) * (1.0f - h);
    const float l = (negative ? 1.0f : 0.5f) * m.fade;
    const float q = (group() ? m.buttons[0] : m.buttons[4]) * (group() ? 1.0f : m.knobs[4]);
    m.values[Wet].target = q * (2.0f - q) * m.g * l * (2.0f - l);
    // With q = 0 this is 1 and wet is 0, so the input passes unchanged. With q = 1 and a full
    // fade, "FB-" gives l = 1, hence dry 0 and wet g; without it l = 0.5 makes both 0.75 g.
    m.values[Dry].target = 1.0f + q * q * (m.g * (1.0f - l * l) - 1.0f);
}

void FlangerHandImpl::prepare()
{
    m.counter.setPeriod(controlPeriod(m.fs, kPeriodPerHz));
    const int32_t perSecond = controlTicksPerSecond(m.fs, m.counter.period());
    const float slow = SmoothedValue::alphaFor(perSecond, 0.1f), fast = SmoothedValue::alphaFor(perSecond, 0.05f);
    // Relies on the enum order: the two delays come first and take the slower glide.
    for (int32_t k = 0; k < kSmoothed; ++k) m.values[k].alpha = k <= DelayR ? slow : fast;
    computeTargets();
    for (SmoothedValue& v : m.values) v.settle();
    tick();
    float l, r;
    // Fills m.delayed from the stored input; tick() has to run first because only it sets the read
    // positions. The output is dropped.
    frameStep(m.inL, m.inR, l, r);
    m.counter.restart();
}

void FlangerHandImpl::setMode(float mode)
{
    m.mode = int32_t(FastMath::roundEven(mode));
    computeTargets();
}

void FlangerHandImpl::setKnob(int32_t knob, float value)
{
    if (knob < 0 || knob > 4 || knob == 3) return; // knob 3 does nothing
    m.knobs[knob] = value;
    if (knob == 0) m.knobs[1] = value; // knob 0 sets knob 1 too
    computeTargets();
}

void FlangerHandImpl::setButton(int32_t button, float value)
{
    if (button < 0 || button > 4 || button == 3) return; // "RST" does nothing
    m.buttons[button] = FastMath::roundEven(value);
    computeTargets();
}

// The values glide and the read offsets follow the delays.
void FlangerHandImpl::tick()
{
    for (SmoothedValue& v : m.values) v.smooth();
    for (int c = 0; c < 2; ++c) {
        // One sample comes off because frameStep() outputs m.delayed one call later. At 44.1 kHz,
        // 44.75 us is 1.973 samples, so d = 0.973, i = 0 and f = 0.973.
        const float d = std::fmin(std::fmax(m.fs * m.values[DelayL + c].value - 1.0f, 0.0f), float(kLength - 2));
        const float i = FastMath::roundEven(d - 0.5f);
        m.read[c].i = int32_t(i);
        m.read[c].f = d - i;
    }
}

void FlangerHandImpl::frameStep(float xl, float xr, float& outL, float& outR)
{
    if (m.counter.tick()) tick();
    const float wet = m.values[Wet].value, dry = m.values[Dry].value;
    outL = dry * xl + wet * m.delayed[0];
    outR = dry * xr + wet * m.delayed[1];
    const float in[2] = {xl, xr};
    for (int c = 0; c < 2; ++c) {
        const float y = clippedFeedback(m.values[FeedbackL + c].value * m.delayed[c], kFeedbackLimit, kFeedbackClip);
        m_lines.put(c, in[c] + y);
        const int32_t i = m.read[c].i;
        // Offset 0 is the sample just put, so at i = 0 it also stands in for the newer neighbour,
        // which does not exist yet.
        m.delayed[c] = hermite(m_lines.at(c, i > 1 ? i - 1 : 0), m_lines.at(c, i), m_lines.at(c, i + 1), m_lines.at(c, i + 2),
                               m.read[c].f) +
                       kFlangerFloor;
    }
    m_lines.advance();
}

void FlangerHandImpl::process(float* left, float* right, uint32_t frames)
{
    for (uint32_t i = 0; i < frames; ++i) {
        m.inL = left[i];
        m.inR = right[i];
        frameStep(m.inL, m.inR, left[i], right[i]);
    }
    recoverState(m_lines.finite() && std::isfinite(m.delayed[0] + m.delayed[1]), [&] {
        // The write position is kept across the clear; only the contents and the stored samples
        // are dropped.
        const int32_t write = m_lines.write;
        m_lines.clear();
        m_lines.write = write;
        m.delayed[0] = m.delayed[1] = 0.0f;
        m.inL = m.inR = 0.0f;
    });
}

} // namespace Hcy::FXCORE
