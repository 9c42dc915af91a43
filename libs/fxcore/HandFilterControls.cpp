/*
 * Stores knob and button values and derives from them the pitches, resonance, mix weights and
 * filter modes for a pair of filters. The laws read the stored values through the header's
 * accessors, which pick the single-knob or full-form source. The knob position is the one derived
 * value kept between calls: updateCutoffs writes it and mixWeights reads it, so in the split form
 * updateCutoffs has to run first after a knob change.
 */
#include "libs/fxcore/HandFilterControls.h"

#include <algorithm>
#include <cmath>

namespace Hcy::FXCORE {

HandFilterControls::HandFilterControls(const HandFilterConstants& constants) : m_constants(constants)
{
    overwriteFullForm();
}

void HandFilterControls::overwriteFullForm()
{
    // Every setter ends here, so while this condition lets the copy run, a value written to
    // full-form knob 1 is replaced by knob 0 at once.
    if (!m_single || !m_constants.singleOverwritesFullForm) return;
    m_knobs[1] = m_knobs[0];
    m_knobs[3] = 1.0f;
    m_knobs[2] = m_constants.singleResonance;
    m_knobs[4] = 1.0f;
    m_buttons[4] = m_buttons[0];
    m_buttons[2] = false;
    m_buttons[1] = true;
}

void HandFilterControls::setKnob(int32_t index, float value)
{
    if (index < 0 || index >= kKnobs) return;
    m_knobs[index] = value;
    overwriteFullForm();
}

void HandFilterControls::setButton(int32_t index, bool on)
{
    if (index < 0 || index >= kButtons || index == 3) return;
    m_buttons[index] = on;
    overwriteFullForm();
}

void HandFilterControls::setSingleKnobMode(bool single)
{
    m_single = single;
    overwriteFullForm();
}

HandFilterControls::Pitches HandFilterControls::updateCutoffs()
{
    const HandFilterConstants& c = m_constants;
    const float cut = cutKnob();
    // p runs 0 .. 0.5 over the left 47.5 % of the knob, stays at 0.5 up to
    // 52.5 % and runs on to 1 over the rest.
    const float d = cut - 0.5f;
    // A cut of 0.2 gives 0.2 x 1.0526 = 0.21; a cut of 0.8 gives the same 0.21, mirrored below to
    // 0.79.
    float p = std::min(0.5f - std::fabs(d), 0.475f) * 1.0526316f;
    if (d > 0.0f) p = 1.0f - p;
    if (!separate()) {
        m_position = p;
        const float s = 2.0f * m_position - 1.0f;
        // One pitch moves at a time: at q = 0.25, s is -0.5, so the first sits half its span above
        // its base while the second rests on its base.
        return {(std::min(s, 0.0f) + 1.0f) * c.firstSpan + c.firstBase, std::max(s, 0.0f) * c.secondSpan + c.secondBase};
    }
    const float upper = cut * c.separateSpan + c.separateBase;
    const float lower = secondKnob() * c.separateSpan + c.separateBase;
    // The separate form leaves m_position untouched, so it keeps its last split value.
    return {std::min(upper, lower), upper};
}

float HandFilterControls::resonanceTarget() const
{
    const HandFilterConstants& c = m_constants;
    const float rho = resonanceKnob();
    float scale = 1.0f;
    if (separate()) {
        const float n1 = cutKnob() * c.scaleSpan + c.scaleCutBase;
        const float n3 = secondKnob() * c.scaleSpan + c.scaleSecondBase;
        // Two edges close together ring: the resonance gives way.
        if (n1 <= n3) scale = 1.0f - c.scaleStep * std::min(n3 - n1, c.scaleLimit);
    }
    // The curve rises fast and flattens towards 1: rho = 0.5 already gives 0.75 of the maximum.
    return c.resonanceMax * rho * (2.0f - rho) * scale;
}

HandFilterMix HandFilterControls::mixCase() const
{
    if (!separate()) return HandFilterMix::Split;
    return bandReject() ? HandFilterMix::BandReject : HandFilterMix::BandPass;
}

HandFilterControls::MixWeights HandFilterControls::mixWeights() const
{
    const HandFilterConstants& c = m_constants;
    const float e = amount();
    const float w = (2.0f - e) * e;
    switch (mixCase()) {
    case HandFilterMix::BandReject: return {1.0f - w, w, w};
    case HandFilterMix::BandPass: return {1.0f - w, w, 0.0f};
    case HandFilterMix::Split: break;
    }
    const float q = m_position;
    // At most one of high and low is above zero, and both are zero at q = 0.5, which leaves only
    // the dry signal.
    const float high = (std::clamp(q, 0.5f, 0.5f + c.deadZoneWidth) - 0.5f) * c.highFactor;
    const float low = (0.5f - std::clamp(q, 0.5f - c.deadZoneWidth, 0.5f)) * c.lowFactor;
    return {1.0f - (low + high) * w, high * w, low * w};
}

HandFilterMode HandFilterControls::firstMode() const
{
    // In band-pass the first filter has the lower pitch, so it must be the high-pass; band-reject
    // swaps the modes.
    if (separate() && !bandReject()) return HandFilterMode::HighPass;
    return HandFilterMode::LowPass;
}

HandFilterMode HandFilterControls::secondMode() const
{
    return firstMode() == HandFilterMode::LowPass ? HandFilterMode::HighPass : HandFilterMode::LowPass;
}

} // namespace Hcy::FXCORE
