/*
 * Turns mode, knobs and buttons into targets for three ramps, and keeps the wave's slopes matched
 * to the ramped skew. Setters store a value and retarget the ramps it can affect, while prepare
 * jumps them all to their targets. The direction has no ramp and changes at once.
 */
#include "libs/fxcore/LfoFilterControls.h"

#include <cmath>

#include "libs/fxcore/FastMath.h"

namespace Hcy::FXCORE {

namespace {
constexpr uint32_t bit(int32_t k) { return 1u << k; }
} // namespace

void LfoFilterControls::computeTargets()
{
    // Group mode bypasses the stored knobs without overwriting them, so leaving it brings their
    // values back.
    const float v = group() ? 0.9f : m_knobs[2];
    const float shape = group() ? 0.0f : m_knobs[3];
    const float d = group() ? 0.78f : m_knobs[4];
    const float on = group() ? m_buttons[0] : m_buttons[4];
    // For v = 0.9 and scale 0.84 this gives 0.84 x 1.1 x 0.9 = 0.8316.
    m_targets[Resonance] = m_shape.resonanceScale * (2.0f - v) * v;
    m_targets[Depth] = kFullDepth * on * d;
    m_targets[Skew] = 0.5f + 0.5f * shape;
}

void LfoFilterControls::retarget(uint32_t ramps)
{
    computeTargets();
    for (int32_t k = 0; k < kRamps; ++k)
        if (ramps & bit(k)) m_ramps.retarget(k, m_targets[k]);
}

void LfoFilterControls::updateDirection()
{
    m_up = group() ? 0.0f : m_buttons[2];
    m_direction = m_up > 0.0f ? 1.0f : -1.0f;
}

void LfoFilterControls::updateSkew()
{
    const float s = m_ramps.value(Skew);
    // At shape 1 the skew is 1 and the fall has no length; the clamp keeps its inverse finite.
    m_inverseRise = 1.0f / std::fmax(s, 1e-6f);
    m_inverseFall = 1.0f / std::fmax(1.0f - s, 1e-6f);
}

void LfoFilterControls::prepare()
{
    m_ramps.setTiming(m_fs, m_shape.periodPerHz, m_shape.rampSeconds);
    updateDirection();
    computeTargets();
    for (int32_t k = 0; k < kRamps; ++k) m_ramps.jump(k, m_targets[k]);
    // Has to follow the jumps, because it reads the ramp's current value.
    updateSkew();
}

void LfoFilterControls::setMode(float mode)
{
    // Stored first, since both calls below choose their values by it.
    m_mode = int32_t(FastMath::roundEven(mode));
    updateDirection();
    retarget(kAllRamps);
}

void LfoFilterControls::setKnob(int32_t knob, float value)
{
    if (knob < 2 || knob > 4) return; // the rate knobs are the clock's
    m_knobs[knob] = value;
    retarget(bit(knob == 2 ? Resonance : knob == 3 ? Skew : Depth));
}

void LfoFilterControls::setButton(int32_t button, float value)
{
    if (button != 0 && button != 2 && button != 4) return; // "FR.R" is the clock's, "RST" nothing
    m_buttons[button] = FastMath::roundEven(value);
    if (button == 2) updateDirection();
    else retarget(bit(Depth));
}

} // namespace Hcy::FXCORE
