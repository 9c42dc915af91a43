/*
 * Runs two resonant filters over a stereo pair in SSE vectors, one after the other or side by
 * side. A setter stores its value in the controls, and the laws turn it into targets for the
 * ramp's lanes; process then glides the lanes and rebuilds the coefficients while a cutoff or the
 * resonance moves. The laws that build coefficients read the ramp's present values, not its
 * targets, so a knob turn is heard through the glide in process. A pending snap makes the next
 * block start on the targets instead.
 */
#include "libs/fxcore/XoneFilterHandImpl.h"

#include <algorithm>
#include <cmath>
#include <emmintrin.h>

#include "libs/fxcore/Conversions.h"
#include "libs/fxcore/StateRecovery.h"

namespace Hcy::FXCORE {

namespace {

constexpr float kPi = 3.14159265f;

constexpr HandFilterConstants kXoneConstants = {
    104.0f, 30.0f, 96.0f, 30.0f, // split pitches: first 30..134, second 30..126
    109.0f, 20.0f,               // separate pitches
    1.0f,                        // resonance
    129.0f, 20.0f, 32.0f, 0.015f, 12.0f,
    0.0f,                         // single-knob resonance knob
    0.03f, 33.333366f, 33.333332f, // dead zone
    true,
};

} // namespace

XoneFilterHandImpl::XoneFilterHandImpl() : m_controls(kXoneConstants)
{
    setSampleRate(kDefaultRate);
    // Sets the targets; the snap left pending by setSampleRate makes the first block jump to them.
    updateAll();
}

// ---- setters: each stores its value, then re-runs the laws that use it ----

void XoneFilterHandImpl::setCutoffKnob(float x)
{
    m_controls.setKnob(0, x);
    updateCutoffs();
    updateResonance();
    updateRouting();
}

void XoneFilterHandImpl::setMainKnob(float x)
{
    m_controls.setKnob(1, x);
    updateCutoffs();
    updateResonance();
    updateRouting();
}

void XoneFilterHandImpl::setResonanceKnob(float x)
{
    m_controls.setKnob(2, x);
    updateResonance();
}

void XoneFilterHandImpl::setSecondKnob(float x)
{
    m_controls.setKnob(3, x);
    updateCutoffs();
    updateResonance();
}

void XoneFilterHandImpl::setDryWetKnob(float x)
{
    m_controls.setKnob(4, x);
    updateRouting();
}

void XoneFilterHandImpl::setSingleOn(bool on)
{
    m_controls.setButton(0, on);
    updateRouting();
}

void XoneFilterHandImpl::setSplitSwitch(bool on)
{
    m_controls.setButton(1, on);
    updateCutoffs();
    updateRouting();
    updateModes();
    // Comes after updateModes because it recomputes the damping, whose offset depends on the modes
    // just set.
    updateResonance();
}

void XoneFilterHandImpl::setBandRejectSwitch(bool on)
{
    m_controls.setButton(2, on);
    updateRouting();
    updateModes();
}

void XoneFilterHandImpl::setOn(bool on)
{
    m_controls.setButton(4, on);
    updateRouting();
}

void XoneFilterHandImpl::setSingleKnobMode(bool single)
{
    m_controls.setSingleKnobMode(single);
    updateAll();
}

void XoneFilterHandImpl::updateAll()
{
    updateCutoffs();
    updateResonance();
    updateRouting();
    updateModes();
}

void XoneFilterHandImpl::activate()
{
    m_active = true;
    m_snap = true;
}

void XoneFilterHandImpl::deactivate()
{
    m_active = false;
    // Leaves no tail of the old sound to ring out after the next activation.
    clearMemories();
}

void XoneFilterHandImpl::setSampleRate(float rate)
{
    // round(rate x 0.02 / 128) in double: 7.5 at 48 kHz must round up.
    m_ramp.setTicks(int32_t(std::max(1.0, std::round(double(rate) * kRampSeconds / kControlPeriod))));
    // updateDamping below divides by m_rate, so the new rate has to be in place first.
    m_rate = rate;
    updateFades();
    updateDamping();
    clearMemories();
    m_snap = true;
}

// ---- laws ----

void XoneFilterHandImpl::updateCutoffs()
{
    const HandFilterControls::Pitches pitches = m_controls.updateCutoffs();
    m_ramp.setTarget(0, FirstCutoff, pitchToHz(pitches.first));
    m_ramp.setTarget(0, SecondCutoff, pitchToHz(pitches.second));
    updateFades();
    updateDamping();
}

void XoneFilterHandImpl::updateResonance()
{
    m_ramp.setTarget(0, Resonance, m_controls.resonanceTarget());
    updateDamping();
}

void XoneFilterHandImpl::updateRouting()
{
    m_ramp.setTarget(0, Routing, m_controls.routing());
    updateMix();
}

void XoneFilterHandImpl::updateMix()
{
    const HandFilterControls::MixWeights w = m_controls.mixWeights();
    // Lane numbers run on across the ramp's vectors of four, so subtracting 4 gives the place
    // within vector 1, and subtracting 8 the place within vector 2.
    m_ramp.setTarget(1, Dry - 4, w.dry);
    m_ramp.setTarget(1, SecondWeight - 4, w.second);
    m_ramp.setTarget(1, FirstWeight - 4, w.first);
}

void XoneFilterHandImpl::updateModes()
{
    // Each mode is kept twice: the enum picks the offset when the damping is next computed, while
    // the float lane glides the output blend in runFilter. That makes the enum's numeric values
    // matter, as the lane takes them over directly.
    m_filters[0].mode = m_controls.firstMode();
    m_filters[1].mode = m_controls.secondMode();
    m_ramp.setTarget(1, FirstMode - 4, float(int32_t(m_filters[0].mode)));
    m_ramp.setTarget(2, SecondMode - 8, float(int32_t(m_filters[1].mode)));
}

void XoneFilterHandImpl::updateFades()
{
    for (int i = 0; i < 2; ++i) {
        const float cutoff = current(Lane(FirstCutoff + i));
        // Rises from 0 at 9000 Hz to 1 at 14880 Hz; 11940 Hz gives 0.5.
        m_filters[i].fade = (std::clamp(cutoff, 9000.0f, 14880.0f) - 9000.0f) * 0.00017006803f;
    }
}

void XoneFilterHandImpl::updateDamping()
{
    const float r = current(Resonance);
    const float highest = kHighestCutoff * m_rate;
    for (int i = 0; i < 2; ++i) {
        Filter& f = m_filters[i];
        const float offset = f.mode == HandFilterMode::LowPass ? 0.99f : 0.9f;
        // With r = 1 this gives 0.48 for a low-pass and 0.3 otherwise; with r = 0 it gives 3.98
        // and 3.8.
        f.twoR = 2.0f * (1.0f - (1.75f * r - offset));
        const float cutoff = std::min(std::max(current(Lane(FirstCutoff + i)), 0.0f), highest);
        // The prewarping is linear, without a tangent. As the cutoff is held to a fixed share of
        // the rate, g stays at or below kHighestCutoff x pi.
        f.g = cutoff * kPi / m_rate;
        f.twoRPlusG = f.twoR + f.g;
        f.h = 1.0f / (f.twoRPlusG * f.g + 1.0f);
    }
}

void XoneFilterHandImpl::clearMemories()
{
    for (int i = 0; i < 2; ++i) m_z1[i] = m_z2[i] = _mm_setzero_ps();
}

// ---- the sample loop ----

namespace {

struct FilterVectors {
    __m128 g, twoRPlusG, h, keep; // keep = 1 - fade
    __m128 fade;

    void load(const XoneFilterHandImpl::Filter& f)
    {
        g = _mm_set1_ps(f.g);
        twoRPlusG = _mm_set1_ps(f.twoRPlusG);
        h = _mm_set1_ps(f.h);
        fade = _mm_set1_ps(f.fade);
        keep = _mm_set1_ps(1.0f - f.fade);
    }
};

// One filter on both channels (lanes 0 and 1); mode is the mode lane.
inline __m128 runFilter(const FilterVectors& c, __m128& z1, __m128& z2, __m128 x, __m128 mode)
{
    const __m128 two = _mm_set1_ps(2.0f);
    // The memories hold half-size values, hence the doubling: a constant x is in balance at z1 = 0
    // and z2 = x / 2, where hp is 0.
    const __m128 hp = _mm_mul_ps(
        _mm_sub_ps(x, _mm_mul_ps(two, _mm_add_ps(_mm_mul_ps(c.twoRPlusG, z1), z2))), c.h);
    z1 = _mm_add_ps(z1, _mm_mul_ps(c.g, hp));
    const __m128 z2new = _mm_add_ps(z2, _mm_mul_ps(c.g, z1));
    const __m128 lp = _mm_add_ps(z2new, z2);
    z2 = z2new;
    // Mode 0 gives lp, 1 gives hp, and a value in between during a glide mixes the two.
    const __m128 shaped = _mm_add_ps(lp, _mm_mul_ps(_mm_sub_ps(hp, lp), mode));
    const __m128 lowShare = _mm_sub_ps(_mm_set1_ps(1.0f), mode);
    // At fade 1 the filter drops out of the path: mode 0 returns x unchanged and mode 1 returns
    // silence.
    return _mm_add_ps(_mm_mul_ps(shaped, c.keep), _mm_mul_ps(_mm_mul_ps(c.fade, lowShare), x));
}

} // namespace

bool XoneFilterHandImpl::isAtRest() const
{
    if (m_snap || m_gliding || m_ramp.isChanged() || m_ramp.isActive() || m_ramp.state() != RampState::Idle)
        return false;
    // Every lane, the two unused ones too, at +0.0 exactly.
    const __m128i bits = _mm_or_si128(_mm_or_si128(_mm_castps_si128(m_z1[0]), _mm_castps_si128(m_z1[1])),
                                      _mm_or_si128(_mm_castps_si128(m_z2[0]), _mm_castps_si128(m_z2[1])));
    // Tests the OR of the bit patterns, so one set bit in a lane, even that of -0.0 or a denormal,
    // means not at rest.
    return _mm_movemask_epi8(_mm_cmpeq_epi8(bits, _mm_setzero_si128())) == 0xFFFF;
}

void XoneFilterHandImpl::process(float* left, float* right, uint32_t frames)
{
    if (m_snap) {
        // A new or re-activated filter starts on its targets: a glide from
        // zero would be 127 frames of silence and a 20 ms fade-in.
        m_snap = false;
        m_ramp.jumpToTargets();
        updateFades();
        updateDamping();
    }
    FilterVectors first, second;
    first.load(m_filters[0]);
    second.load(m_filters[1]);
    // The loop works on local copies; they are stored back after it, before the finite check reads
    // the members.
    __m128 z1a = m_z1[0], z2a = m_z2[0], z1b = m_z1[1], z2b = m_z2[1];
    for (uint32_t i = 0; i < frames; ++i) {
        // m_gliding is a member so that a glide running over several blocks still gets its final
        // coefficient update.
        bool update = false;
        if (m_clock.advance()) {
            m_ramp.tick();
            // The glide's last tick puts the lanes exactly on their targets.
            if (m_ramp.state() == RampState::Ended && m_gliding) update = true, m_gliding = false;
        }
        m_ramp.step();
        // Only a cutoff or the resonance on the move: a mode glide alone
        // leaves the damping of the mode it had.
        if (m_ramp.isActive() && (m_ramp.isMoving(0, FirstCutoff) || m_ramp.isMoving(0, SecondCutoff) ||
                                  m_ramp.isMoving(0, Resonance)))
            update = m_gliding = true;
        if (update) {
            updateFades();
            updateDamping();
            first.load(m_filters[0]);
            second.load(m_filters[1]);
        }

        const __m128 v0 = m_ramp.currentVector(0), v1 = m_ramp.currentVector(1), v2 = m_ramp.currentVector(2);
        const __m128 routing = _mm_shuffle_ps(v0, v0, _MM_SHUFFLE(3, 3, 3, 3));
        const __m128 dry = _mm_shuffle_ps(v1, v1, _MM_SHUFFLE(0, 0, 0, 0));
        const __m128 secondWeight = _mm_shuffle_ps(v1, v1, _MM_SHUFFLE(1, 1, 1, 1));
        const __m128 firstWeight = _mm_shuffle_ps(v1, v1, _MM_SHUFFLE(2, 2, 2, 2));
        const __m128 firstMode = _mm_shuffle_ps(v1, v1, _MM_SHUFFLE(3, 3, 3, 3));
        const __m128 secondMode = _mm_shuffle_ps(v2, v2, _MM_SHUFFLE(0, 0, 0, 0));

        // Gives {left, right, 0, 0}; the zeros feed the two unused lanes, whose memories isAtRest
        // also compares with zero.
        const __m128 x = _mm_unpacklo_ps(_mm_load_ss(left + i), _mm_load_ss(right + i));
        const __m128 a = runFilter(first, z1a, z2a, x, firstMode);
        // Routing 0 feeds the second filter from the first (series), 1 feeds it the input
        // (parallel); values between crossfade the two.
        const __m128 v = _mm_add_ps(a, _mm_mul_ps(_mm_sub_ps(x, a), routing));
        const __m128 b = runFilter(second, z1b, z2b, v, secondMode);
        // The first filter's output has its own weight because with parallel routing it does not
        // reach b.
        const __m128 out =
            _mm_add_ps(_mm_add_ps(_mm_mul_ps(secondWeight, b), _mm_mul_ps(dry, x)), _mm_mul_ps(firstWeight, a));
        _mm_store_ss(left + i, out);
        _mm_store_ss(right + i, _mm_shuffle_ps(out, out, _MM_SHUFFLE(1, 1, 1, 1)));
    }
    m_z1[0] = z1a;
    m_z2[0] = z2a;
    m_z1[1] = z1b;
    m_z2[1] = z2b;
    // A non-finite input stays in the sections' memories for good.
    recoverState(statesFinite(reinterpret_cast<const float*>(m_z1), 8) &&
                     statesFinite(reinterpret_cast<const float*>(m_z2), 8),
                 [this] { clearMemories(); });
}

} // namespace Hcy::FXCORE
