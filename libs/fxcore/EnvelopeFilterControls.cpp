/*
 * Turns knob, button and mode values into four ramp targets (offset, scale, range, resonance) and
 * into the settings of an envelope follower. Setters store the value first, then refresh what
 * derives from it: ramps through retarget, the follower directly. Preparation instead derives
 * everything for the current sample rate and jumps the ramps.
 */
#include "libs/fxcore/EnvelopeFilterControls.h"

#include "libs/fxcore/FastMath.h"

namespace Hcy::FXCORE {

using FastMath::lookup;
using FastMath::roundEven;

// Semitones at amount 0, 1/8 .. 1: negative amounts open the filter at
// silence and close it as the level rises, positive ones the reverse.
const float EnvelopeFilterControls::kOffsets[9] = {140.0f, 130.0f, 120.0f, 90.0f, -20.0f, -20.0f, -20.0f, -20.0f, -20.0f};
const float EnvelopeFilterControls::kScales[9] = {-130.0f, -120.0f, -80.0f, -50.0f, 0.0f, 80.0f, 120.0f, 160.0f, 170.0f};
// Indexed by the range knob, not the amount: a wider range gets a shorter release, from 80 ms down
// to 36 ms.
const float EnvelopeFilterControls::kReleaseMs[9] = {80.0f, 70.0f, 65.0f, 60.0f, 55.0f, 50.0f, 45.0f, 40.0f, 36.0f};

namespace {
constexpr uint32_t bit(int32_t k) { return 1u << k; }
} // namespace

void EnvelopeFilterControls::computeTargets()
{
    const float a = amount();
    const float v = resonanceKnob();
    m_targets[Offset] = lookup(kOffsets, 9, a);
    m_targets[Scale] = lookup(kScales, 9, a);
    // Switching off only brings this target to 0, so buttons 0 and 4 need to retarget no other
    // ramp.
    m_targets[Range] = on() * rangeKnob();
    // The curve flattens towards the top: v = 0.5 already gives 0.75 of the scale, v = 1 all of
    // it.
    m_targets[Resonance] = m_shape.resonanceScale * (2.0f - v) * v;
}

// Recomputes all targets but passes on only those in the mask; a ramp left out keeps its earlier
// target.
void EnvelopeFilterControls::retarget(uint32_t ramps)
{
    computeTargets();
    for (int32_t k = 0; k < kRamps; ++k)
        if (ramps & bit(k)) m_ramps.retarget(k, m_targets[k]);
}

void EnvelopeFilterControls::updateRelease()
{
    m_follower.setRelease(m_fs, lookup(kReleaseMs, 9, rangeKnob()));
}

void EnvelopeFilterControls::updateSoftness() { m_follower.setSoftness(m_fs, softnessKnob()); }

void EnvelopeFilterControls::updatePulse()
{
    // The group form ignores buttons 1 and 2: pulse mode stays off and the threshold 0.5.
    m_follower.pulseMode = !group() && m_buttons[1] > 0.0f;
    m_follower.threshold = !group() && m_buttons[2] > 0.0f ? 0.8f : 0.5f;
}

void EnvelopeFilterControls::prepare()
{
    m_ramps.setTiming(m_fs, m_shape.periodPerHz, kRampSeconds);
    m_follower.setPulseLength(m_fs);
    m_follower.setAttack(m_fs);
    updateRelease();
    updateSoftness();
    updatePulse();
    computeTargets();
    for (int32_t k = 0; k < kRamps; ++k) m_ramps.jump(k, m_targets[k]);
}

void EnvelopeFilterControls::setMode(float mode)
{
    m_mode = int32_t(roundEven(mode));
    updatePulse();
    updateRelease();
    updateSoftness();
    retarget(kAllRamps);
}

void EnvelopeFilterControls::setKnob(int32_t knob, float value)
{
    if (knob < 0 || knob > 4) return;
    m_knobs[knob] = value;
    switch (knob) {
    case 0:
    case 4:
        // The range also sets the release time, so both are refreshed.
        retarget(bit(Range));
        updateRelease();
        break;
    case 1: retarget(bit(Offset) | bit(Scale)); break;
    case 2: retarget(bit(Resonance)); break;
    case 3: updateSoftness(); break;
    default: break;
    }
}

void EnvelopeFilterControls::setButton(int32_t button, float value)
{
    if (button < 0 || button > 4 || button == 3) return; // "RST" has no input
    m_buttons[button] = roundEven(value);
    if (button == 0 || button == 4) retarget(bit(Range));
    else updatePulse();
}

} // namespace Hcy::FXCORE
