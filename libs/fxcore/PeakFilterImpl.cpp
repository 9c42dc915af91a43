/*
 * Runs a stereo peaking filter or notch, levels the result with one gain shared by both channels,
 * and fades it against the dry input. Setters store a control, recompute the targets from all
 * stored controls and let the ramps glide there; on a control tick the ramps advance and the
 * coefficients that depend on a moved ramp are rebuilt. After reset, prepare must run before
 * process, since it sets the ramp timing, the rate-dependent constants and the first coefficients.
 */
#include "libs/fxcore/PeakFilterImpl.h"

#include <algorithm>
#include <cmath>

#include "libs/fxcore/StateRecovery.h"

namespace Hcy::FXCORE {

namespace {

using namespace FastMath;

// Read at 47 x position, linear between points; entry 48 repeats 47.
constexpr float kBoostTable[49] = {
    0.878f,    0.901979f, 0.925521f, 0.945104f, 0.960313f, 0.968854f, 0.977396f, 0.984896f, 0.989896f, 0.995f,
    0.999063f, 1.0f,      1.0f,      1.0f,      1.0f,      1.0f,      1.0f,      1.0f,      1.0f,      1.0f,
    1.0f,      1.0f,      0.999063f, 0.989896f, 0.9725f,   0.948438f, 0.921562f, 0.893125f, 0.862708f, 0.830104f,
    0.796667f, 0.766667f, 0.737292f, 0.705833f, 0.673958f, 0.643125f, 0.611771f, 0.58f,     0.545104f, 0.506875f,
    0.468125f, 0.4275f,   0.380417f, 0.333333f, 0.282396f, 0.219583f, 0.145104f, 0.0f,      0.0f};
constexpr float kBandwidthTable[49] = {
    3.95686f,  3.89464f,  3.83242f,  3.77019f,  3.70797f,  3.64574f,  3.58352f,  3.5213f,   3.45907f,  3.39685f,
    3.33463f,  3.2724f,   3.21018f,  3.14795f,  3.08573f,  3.02351f,  2.96128f,  2.89906f,  2.83684f,  2.77461f,
    2.71239f,  2.65017f,  2.58794f,  2.52572f,  2.46349f,  2.40127f,  2.33905f,  2.27682f,  2.2146f,   2.15238f,
    2.09015f,  2.02793f,  1.96571f,  1.88922f,  1.79608f,  1.66569f,  1.51667f,  1.36765f,  1.23725f,  1.10686f,
    1.01373f,  0.939216f, 0.864706f, 0.790196f, 0.734314f, 0.659804f, 0.603922f, 0.566667f, 0.566667f};
constexpr float kOutputDepthTable[49] = {
    0.933824f, 0.917647f, 0.901961f, 0.882353f, 0.866667f, 0.854902f, 0.840625f, 0.829871f, 0.82069f,  0.812982f,
    0.805274f, 0.797566f, 0.789858f, 0.78215f,  0.774442f, 0.766735f, 0.759027f, 0.751319f, 0.743611f, 0.735903f,
    0.728195f, 0.720487f, 0.712779f, 0.705071f, 0.697363f, 0.689656f, 0.681948f, 0.670588f, 0.662745f, 0.65098f,
    0.639869f, 0.624837f, 0.609804f, 0.594771f, 0.579739f, 0.556863f, 0.537255f, 0.509804f, 0.486275f, 0.458824f,
    0.435294f, 0.399525f, 0.356078f, 0.310588f, 0.265098f, 0.212531f, 0.12549f,  0.0f,      0.0f};

// Position 0.5 gives x = 23.5, halfway between entries 23 and 24: 0.981198 in the boost table.
// From x = 48 up both indices are 48 and the result stays flat; below 0 the first segment's slope
// continues. A NaN position gets a valid index but still returns NaN.
float table49(const float (&t)[49], float position)
{
    const float x = 47.0f * position;
    // The integer part, NaN-safely held to the table (48 at most).
    const float held = std::fmin(std::fmax(std::trunc(x), 0.0f), 48.0f);
    const int32_t i = int32_t(held);
    const int32_t i1 = std::min(i + 1, 48);
    return t[i] + (t[i1] - t[i]) * (x - float(i));
}

constexpr float kTwoPi = 6.2831853f;
// 2^0.3321928 by the quadratic exp2, standing for 10^0.1.
float tenthDecade() { return exp2q(0.3321928f); }

constexpr uint32_t bit(int32_t k) { return 1u << k; }

} // namespace

float PeakFilterImpl::centreOf(float position) { return noteHz(37.0f + 98.0f * position); }

void PeakFilterImpl::reset(float rate)
{
    *this = PeakFilterImpl();
    m_fs = rate;
}

PeakFilterImpl::Params PeakFilterImpl::current() const
{
    const bool group = m_mode == 1;
    Params p;
    p.position = group ? m_knobs[0] : m_knobs[1];
    p.edge = group ? 0.2f : m_knobs[2];
    p.pump = group ? 0.25f : m_knobs[3];
    p.depth = group ? 1.0f : m_knobs[4];
    p.kill = group ? 0 : int32_t(m_buttons[1]);
    p.on = int32_t(group ? m_buttons[0] : m_buttons[4]);
    return p;
}

void PeakFilterImpl::computeTargets()
{
    const Params p = current();
    // Runs a little ahead of the knob between 0 and 1: depth 0.5 gives 0.5 x 1.125 = 0.5625. It
    // scales both the boost in dB and the output gain's distance from 1.
    const float s = p.depth * (1.25f - 0.25f * std::fabs(p.depth));
    m_boostBase = p.kill != 0 ? -45.0f : 34.0f - 5.0f * p.edge;
    const float centre = centreOf(p.position);
    m_targets[Centre] = std::fmin(std::fmax(centre, 1.0f), std::fmax(m_maxCentre, 1.0f));
    m_targets[Boost] = s * table49(kBoostTable, p.position) * m_boostBase;
    m_targets[Bandwidth] =
        std::fmax(0.001f, table49(kBandwidthTable, p.position) * (1.5f - 1.26f * p.edge) * (p.kill != 0 ? 0.5f : 1.0f));
    // 0 while killed, which takes the edge-dependent cut out of the exponent below. There 0.166096
    // is log2(10) / 20, so the bracket is in dB: edge 0.2 gives 3.436 - 34 = -30.6 dB.
    const float notKilled = float((~uint32_t(p.kill)) & 1u);
    m_targets[OutputGain] =
        1.0f + s * table49(kOutputDepthTable, p.position) * (exp2c(0.166096f * notKilled * (17.18f * p.edge - 34.0f)) - 1.0f);
    m_targets[Threshold] = 1.0f - 0.7f * p.pump;
    // Below depth 0.1 the wet share fades out as a square: depth 0.05 gives fade 0.25 and wet
    // 0.75, depth 0 leaves the dry signal alone.
    const float fade = 1.0f - p.depth > 0.9f ? (10.0f * (0.1f - p.depth)) * (10.0f * (0.1f - p.depth)) : 0.0f;
    m_wetTarget = (1.0f - fade) * float(p.on);
}

// Recomputes every target but starts only the ramps in the mask, so a caller must name each ramp
// its control feeds or that ramp keeps heading for the old value.
void PeakFilterImpl::retarget(uint32_t ramps)
{
    computeTargets();
    for (int32_t k = 0; k < kRamps; ++k)
        if (ramps & bit(k)) m_ramps.retarget(k, m_targets[k]);
}

void PeakFilterImpl::setMode(float mode)
{
    m_mode = int32_t(roundEven(mode));
    retarget(bit(Centre) | bit(Bandwidth) | bit(Boost) | bit(OutputGain) | bit(Threshold));
}

void PeakFilterImpl::setKnob(int32_t knob, float value)
{
    switch (knob) {
    case 0:
        m_knobs[0] = value;
        retarget(bit(Centre) | bit(Bandwidth) | bit(Boost) | bit(OutputGain));
        setKnob(1, value);
        break;
    case 1:
        m_knobs[1] = value;
        retarget(bit(Centre) | bit(Bandwidth) | bit(Boost) | bit(OutputGain));
        break;
    case 2:
        // The boost base follows the edge here too (see the header).
        m_knobs[2] = value;
        retarget(bit(Bandwidth) | bit(Boost) | bit(OutputGain));
        break;
    case 3:
        m_knobs[3] = value;
        retarget(bit(Threshold));
        break;
    case 4:
        m_knobs[4] = value;
        retarget(bit(Boost) | bit(OutputGain));
        break;
    default: break;
    }
}

void PeakFilterImpl::setButton(int32_t button, float value)
{
    switch (button) {
    case 0:
    case 4:
        m_buttons[button] = roundEven(value);
        // The on switches feed only m_wetTarget, which sampleStep smooths itself, so no ramp needs
        // a new target.
        computeTargets();
        break;
    case 1:
        m_buttons[1] = roundEven(value);
        retarget(bit(Bandwidth) | bit(Boost) | bit(OutputGain));
        break;
    default: break; // no button, "RST": nothing
    }
}

void PeakFilterImpl::prepare()
{
    const float fs = m_fs;
    m_ramps.setTiming(fs, kPeriodPerHz, kRampSeconds);
    m_twoPiOverFs = kTwoPi / fs;
    m_maxCentre = 0.48f * fs;
    // The detector's weighting: a low shelf of +1 dB-per-tenth-decade weight
    // below 118.8 Hz and a half-octave peak at 2300 Hz.
    const float g = tenthDecade();
    const float fc = std::fmin(fs, 150.0f / g);
    m_shelfW = onePole(tanT(3.14159265f * fc / fs));
    m_shelfK = g * g - 1.0f;
    const BiquadAngle presence = biquadAngle(kTwoPi * 2300.0f / fs);
    const float alpha2 = std::fmin(0.5f, presence.sinW * sinhQ(0.173287f * presence.wOverSin));
    m_presence = rbjPeaking(presence, alpha2, g);
    // ln 2 over a sample count makes that count roughly the half-life: at 44.1 kHz 4851 samples
    // for the release and 1102.5 for the wet fade. The floor of 1 keeps both coefficients at or
    // below 0.693.
    m_release = 0.693147f / std::fmax(0.11f * fs, 1.0f);
    m_wetCoefficient = 0.693147f / std::fmax(0.025f * fs, 1.0f);

    // Needs m_maxCentre from above, which bounds the centre; the ramps must then jump before
    // derive reads them. m_wet does not jump: after a reset it starts at 0 and fades in.
    computeTargets();
    for (int32_t k = 0; k < kRamps; ++k) m_ramps.jump(k, m_targets[k]);
    derive(bit(Centre) | bit(Bandwidth) | bit(Boost) | bit(OutputGain) | bit(Threshold));
    m_ramps.restartCounter();
    float l, r;
    sampleStep(m_inL, m_inR, l, r);
}

// The order follows the dependencies: angle, then alpha, then the peaking coefficients. A moved
// centre rebuilds all three. OutputGain has no step here because sampleStep reads that ramp
// directly.
void PeakFilterImpl::derive(uint32_t moved)
{
    if (moved & bit(Centre)) m_angle = biquadAngle(m_twoPiOverFs * m_ramps.value(Centre));
    if (moved & (bit(Centre) | bit(Bandwidth))) m_alpha = rbjAlpha(m_angle, m_ramps.value(Bandwidth), m_ramps.value(Bandwidth));
    // 0.025 x 3.32193 is log2(10) / 40, so this is 10^(dB / 40), the square root of the peak gain
    // that the RBJ form works with: 34 dB gives about 7.08.
    if (moved & bit(Boost)) m_boostFactor = exp2q(0.025f * 3.32193f * m_ramps.value(Boost));
    if (moved & (bit(Centre) | bit(Bandwidth) | bit(Boost))) m_main = rbjPeaking(m_angle, m_alpha, m_boostFactor);
    if (moved & bit(Threshold)) {
        m_thresholdFloor = std::fmax(0.01f, m_ramps.value(Threshold));
        m_normScale = 1.0f / std::fmax(m_thresholdFloor, 1.0f);
    }
}

void PeakFilterImpl::sampleStep(float xl, float xr, float& outL, float& outR)
{
    m_wet += (m_wetTarget - m_wet) * m_wetCoefficient + kAntiDenormal;
    if (m_ramps.tick() && m_ramps.active() != 0) derive(m_ramps.advance());
    const float G = m_ramps.value(OutputGain);
    const float gl = G * m_left.run(m_main, xl);
    const float gr = G * m_right.run(m_main, xr);
    // The louder channel sets one level for both, so the normaliser does not shift the stereo
    // balance. The weighting filters run on this rectified level, not on the audio.
    const float u = atLeast(std::fabs(gl), std::fabs(gr));
    const float u2 = m_shelf.lowShelf(m_shelfW, m_shelfK, u);
    const float u3 = m_detector.run(m_presence, u2);
    const float e = atLeast(u3, m_thresholdFloor); // a NaN level counts as the floor
    // Attack is instant, release gradual. Since e is at least 0.01, the first sample lifts a
    // zeroed envelope before the division below.
    if (e > m_envelope) {
        m_envelope = e;
    } else {
        m_envelope += m_release * (e - m_envelope) + kAntiDenormal;
    }
    // With a threshold up to 1, m_normScale is 1 and the gain is 1 / envelope: level 4 gives 0.25,
    // while quiet input settles at the threshold, where 0.825 gives about 1.21.
    const float n = 1.0f / (m_normScale * m_envelope);
    m_lastGain = n;
    outL = xl + m_wet * (n * gl - xl);
    outR = xr + m_wet * (n * gr - xr);
}

void PeakFilterImpl::process(float* left, float* right, uint32_t frames)
{
    for (uint32_t i = 0; i < frames; ++i) {
        m_inL = left[i];
        m_inR = right[i];
        sampleStep(m_inL, m_inR, left[i], right[i]);
    }
    clearIfNonFinite();
}

void PeakFilterImpl::clearIfNonFinite()
{
    const bool finite = m_left.finite() && m_right.finite() && m_detector.finite() && m_shelf.finite() &&
                        std::isfinite(m_envelope) && std::isfinite(m_inL + m_inR);
    // Only signal states are zeroed; the ramps, coefficients and m_wet keep their values, so the
    // controls stay where they were.
    recoverState(finite, [&] {
        m_left = BiquadState();
        m_right = BiquadState();
        m_detector = BiquadState();
        m_shelf = OnePoleState();
        m_envelope = 0.0f;
        m_inL = m_inR = 0.0f;
    });
}

} // namespace Hcy::FXCORE
