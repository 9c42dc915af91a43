/*
 * Delays each channel by a time that follows the input's envelope and mixes the result with the
 * dry signal. The setters store the controls and derive targets from them; each frame steps the
 * follower, and on a control tick the smoothed targets become read positions and feedback. Reset
 * wipes the stored controls too, so the setters come after it, and prepare derives the
 * rate-dependent constants from the rate it stored.
 */
#include "libs/fxcore/FlangerEGImpl.h"

#include <cmath>

#include "libs/fxcore/FastMath.h"
#include "libs/fxcore/StateRecovery.h"

namespace Hcy::FXCORE {

void FlangerEGImpl::reset(float rate)
{
    m = State();
    m.fs = rate;
    m_lines.clear();
}

void FlangerEGImpl::computeTargets()
{
    const float a = group() ? m.knobs[0] : m.knobs[1];
    const float s = 2.0f * a - 1.0f;
    const float t = std::fabs(s);
    // With a = 0.75, s = t = 0.5 and the target is 0.5 x 0.6 x 0.078 = 0.0234 s.
    m.values[Depth].target = (s > 0.0f ? 1.0f : -1.0f) * t * (0.2f + 0.8f * t) * 0.078f;
    const float fade = std::fmin(t, 0.02f) * 50.0f;
    const float spr = group() ? 1.0f : m.buttons[1];
    // Rounding makes this a switch: with spr at 1 the offset jumps from 0 to 0.1 ms once t passes
    // 0.01.
    m.offset = FastMath::roundEven(spr * fade) * 0.0001f;
    const bool negative = !group() && m.buttons[2] != 0.0f;
    m.multiplier = negative ? 0.5f : 1.0f;
    m.sign = negative ? -1.0f : 1.0f;
    const float o = negative ? 0.44f : 0.54f;
    const float r = negative ? 0.51f : 0.46f;
    m.b = 0.25f + 0.745f * (group() ? 1.0f : m.knobs[2]);
    const float over = (m.b - o) / (1.0f - std::fmax(o, 0.001f));
    // At b = 0.995 without negative feedback, over = 0.455 / 0.46 = 0.989 and h = 0.45, so strong
    // feedback lowers the level to 0.55.
    m.h = m.b > o ? over * over * r : 0.0f;
    const float g = 1.0f - m.h;
    const float w = group() ? 0.78f : m.knobs[4];
    const float q = (group() ? m.buttons[0] : m.buttons[4]) * w * (1.45f - 0.45f * std::fabs(w));
    const float l = (negative ? 1.0f : 0.5f) * fade;
    m.values[Wet].target = q * (2.0f - q) * g * l * (2.0f - l);
    m.values[Dry].target = 1.0f + q * q * (g * (1.0f - l * l) - 1.0f);
}

void FlangerEGImpl::updateShape() { m.follower.setShape(m.fs, group() ? 0.66f : m.knobs[3]); }

void FlangerEGImpl::prepare()
{
    m.counter.setPeriod(controlPeriod(m.fs, kPeriodPerHz));
    const int32_t perSecond = controlTicksPerSecond(m.fs, m.counter.period());
    for (SmoothedValue& v : m.values) v.alpha = SmoothedValue::alphaFor(perSecond, 0.05f);
    m.values[Envelope].alpha = SmoothedValue::alphaFor(perSecond, 0.004f);
    updateShape();
    computeTargets();
    m.values[Envelope].target = m.follower.envelope;
    for (SmoothedValue& v : m.values) v.settle();
    tick();
    // The feedback target depends on the delay that tick has just computed, so it can settle only
    // now.
    m.values[Feedback].settle();
    float l, r;
    // Replays the last input and discards the output; the frame also ticks the counter, hence the
    // restart after it.
    frameStep(m.inL, m.inR, l, r);
    m.counter.restart();
}

void FlangerEGImpl::setMode(float mode)
{
    m.mode = int32_t(FastMath::roundEven(mode));
    computeTargets();
    updateShape();
}

void FlangerEGImpl::setKnob(int32_t knob, float value)
{
    if (knob < 0 || knob > 4) return;
    m.knobs[knob] = value;
    if (knob == 3) updateShape();
    else computeTargets();
}

void FlangerEGImpl::setButton(int32_t button, float value)
{
    if (button < 0 || button > 4 || button == 3) return; // "RST" does nothing
    m.buttons[button] = FastMath::roundEven(value);
    computeTargets();
}

void FlangerEGImpl::tick()
{
    m.values[Envelope].target = m.follower.envelope;
    for (int32_t k : {Wet, Dry, Depth, Envelope}) m.values[k].smooth();
    const float depth = m.values[Depth].value;
    const float swing = std::fmin(depth, 0.0f);
    const float base = kShortest - swing + m.values[Envelope].value * depth;
    for (int c = 0; c < 2; ++c) {
        // The floor is applied after the halving, so the multiplier cannot push the delay below
        // kShortest.
        m.delay[c] = std::fmax((base + (c == 1 ? m.offset : 0.0f)) * m.multiplier, kShortest);
        // Inside the ring whatever the knobs gave; NaN reads as the shortest.
        const float p = std::fmin(std::fmax(m.fs * m.delay[c], 1.0f), float(kLength - 3));
        // For p = 1.973, i = 1 and f = 0.027, so i + 1 - f gives p back.
        const float i = FastMath::roundEven(p - 0.5f);
        m.i[c] = int32_t(i);
        m.f[c] = 1.0f - (p - i);
    }
    // Feedback fades in with the left delay: 0.179 of b at 44.75 us, all of it from 0.25 ms.
    m.values[Feedback].target = m.sign * m.b * std::fmin(std::fmax(m.delay[0], 0.0f), 0.00025f) * 4000.0f;
    m.values[Feedback].smooth();
}

void FlangerEGImpl::frameStep(float xl, float xr, float& outL, float& outR)
{
    // NaN reads as the floor.
    m.follower.step(std::fmin(std::fmax(std::fmax(std::fabs(xl), std::fabs(xr)), 1e-6f), 0.95f));
    if (m.counter.tick()) tick();
    const float wet = m.values[Wet].value, dry = m.values[Dry].value, fb = m.values[Feedback].value;
    outL = dry * xl + wet * m.delayed[0];
    outR = dry * xr + wet * m.delayed[1];
    const float in[2] = {xl, xr};
    for (int c = 0; c < 2; ++c) {
        // Written before the read and advanced after it, so that at(c, 0) is the newest sample.
        m_lines.put(c, in[c] + clippedFeedback(fb * m.delayed[c], kFeedbackLimit, kFeedbackClip));
        const int32_t i = m.i[c];
        m.delayed[c] =
            hermite(m_lines.at(c, i + 2), m_lines.at(c, i + 1), m_lines.at(c, i), m_lines.at(c, i - 1), m.f[c]) + kFlangerFloor;
    }
    m_lines.advance();
}

void FlangerEGImpl::process(float* left, float* right, uint32_t frames)
{
    for (uint32_t i = 0; i < frames; ++i) {
        m.inL = left[i];
        m.inR = right[i];
        frameStep(m.inL, m.inR, left[i], right[i]);
    }
    recoverState(m_lines.finite() && m.follower.finite() && std::isfinite(m.delayed[0] + m.delayed[1]), [&] {
        // clear also zeroes the write position, so it is saved and put back; the glides and the
        // control counter are left alone.
        const int32_t write = m_lines.write;
        m_lines.clear();
        m_lines.write = write;
        m.follower.clear();
        m.delayed[0] = m.delayed[1] = 0.0f;
        m.inL = m.inR = 0.0f;
    });
}

} // namespace Hcy::FXCORE
