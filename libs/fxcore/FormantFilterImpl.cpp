/*
 * Shapes a stereo signal with three parallel band-passes per channel, limits their sum and
 * crossfades it with the input. Knobs and buttons become ramp targets, the ramps advance on
 * control ticks, and only the filter sections whose frequency or resonance moved are rebuilt. Both
 * channels share the coefficients and one limiter gain but keep their own filter states. reset()
 * sets the rate and drops all settings, prepare() derives the rate-dependent values and jumps to
 * the targets, and process() may follow.
 */
#include "libs/fxcore/FormantFilterImpl.h"

#include <algorithm>
#include <cmath>

#include "libs/fxcore/StateRecovery.h"

namespace Hcy::FXCORE {

namespace {

using namespace FastMath;

// One bit per ramp in the order of the Ramp enum; the masks below depend on that order.
constexpr uint32_t bit(int32_t k) { return 1u << k; }
constexpr uint32_t kFrequencies = 0x7u;
// Bits 3 to 8, the resonances and the gains.
constexpr uint32_t kResonancesAndGains = 0x1F8u;
constexpr uint32_t kAll = (1u << FormantFilterImpl::kRamps) - 1u;

// Row = set offset (0 or 15) + 3 x vowel + formant.
constexpr float kFrequencyTable[30] = {233,  326,  1914, 317, 451, 2270, 726, 1190, 2383, 429,  1920, 2987, 370, 2578, 4731,
                                       247,  698,  2055, 165, 830, 2082, 632, 1095, 2463, 695,  1760, 2470, 165, 2160, 3235};
// Same row layout as the frequencies. Values stay below 1, since derive() uses 1 - resonance as
// the bandwidth factor and that has to stay positive.
constexpr float kResonanceTable[30] = {
    0.9039f, 0.9233f, 0.9785f, 0.9039f, 0.9233f, 0.9339f, 0.9436f, 0.9613f, 0.9132f, 0.9573f,
    0.9573f, 0.9556f, 0.9436f, 0.9706f, 0.9666f, 0.9039f, 0.9233f, 0.9785f, 0.9039f, 0.9233f,
    0.9344f, 0.9436f, 0.9613f, 0.9132f, 0.9573f, 0.9573f, 0.9556f, 0.9436f, 0.973f,  0.975f};
// Levels in dB, turned into linear gains in computeTargets().
constexpr float kLevelTable[30] = {-9.45f,  -26.94f, -30.72f, -13.26f, -11.34f, -19.71f, -3.78f,  -5.22f,
                                   -7.68f,  -7.14f,  -2.88f,  -8.52f,  -10.48f, -7.04f,  -9.05f,  -18.57f,
                                   -14.85f, -11.34f, -18.54f, -8.25f,  -5.37f,  -11.77f, -3.22f,  -4.6f,
                                   -7.9f,   -3.25f,  -2.2f,   -15.66f, -4.0f,   -5.0f};
// The last entry repeats so that size 1, which lands on index 2, still has a right-hand neighbour.
constexpr float kSizeTable[4] = {0.666f, 1.0f, 1.5f, 1.5f};

// The integer part of x, NaN-safely held to 0..most.
int32_t heldIndex(float x, int32_t most) { return int32_t(std::fmin(std::fmax(std::trunc(x), 0.0f), float(most))); }

} // namespace

void FormantFilterImpl::reset(float rate)
{
    *this = FormantFilterImpl();
    // Set after the assignment, which would otherwise wipe it.
    m_fs = rate;
}

void FormantFilterImpl::computeTargets()
{
    const bool group = m_mode == 1;
    const float talk = group ? m_knobs[0] : m_knobs[1];
    const float size = group ? 0.5f : m_knobs[2];
    const float sharp = group ? 1.0f : m_knobs[3];
    const float depth = group ? 1.0f : m_knobs[4];
    const int32_t setOffset = group ? 0 : 15 * int32_t(m_buttons[1]);
    const float on = group ? m_buttons[0] : m_buttons[4];

    const float p = 4.0f * talk;
    const int32_t vowel = heldIndex(p, 10);
    // Talk 0.3 gives p = 1.2, vowel 1 and fraction 0.2, so the first formant is 317 + 0.2 x (726 -
    // 317) = 398.8 Hz before the size scale.
    const float fraction = p - float(vowel);
    const float sizeAt = 2.0f * size;
    const int32_t s = heldIndex(sizeAt, 3);
    // Linear between entries: size 0.25 gives 0.5, halfway from 0.666 to 1, so 0.833; size 0.5
    // gives exactly 1.
    m_frequencyScale = kSizeTable[s] + (kSizeTable[std::min(s + 1, 3)] - kSizeTable[s]) * (sizeAt - float(s));
    const float h = (2.0f - sharp) * sharp;
    m_levelOffset = 6.0f * h - 6.0f + 22.0f;
    m_resonanceScale = 0.9f + 0.1f * h;
    for (int32_t j = 0; j < 3; ++j) {
        const int32_t r0 = std::min(setOffset + 3 * vowel + j, 29);
        // At talk 1 in the first set this row already belongs to the second set, but the fraction
        // is 0 there, so it adds nothing. The cap at 29 covers the same case at the end of the
        // table.
        const int32_t r1 = std::min(r0 + 3, 29);
        const auto at = [&](const float(&t)[30]) { return t[r0] + (t[r1] - t[r0]) * fraction; };
        m_targets[Frequency + j] = at(kFrequencyTable) * m_frequencyScale;
        m_targets[Resonance + j] = at(kResonanceTable) * m_resonanceScale;
        // 0.166096 is log2(10) / 20, so this is dB to amplitude. Talk 0 at full sharpness gives
        // -9.45 + 22 = 12.55 dB, a gain of about 4.24.
        m_targets[Gain + j] = exp2c(0.166096f * (at(kLevelTable) + m_levelOffset));
    }
    m_targets[Wet] = depth * on;
}

// Recomputes every target but passes on only the ramps in the mask, so a control leaves the ramps
// it does not affect alone. A control's mask has to cover each target that depends on it.
void FormantFilterImpl::retarget(uint32_t ramps)
{
    computeTargets();
    for (int32_t k = 0; k < kRamps; ++k)
        if (ramps & bit(k)) m_ramps.retarget(k, m_targets[k]);
}

void FormantFilterImpl::setMode(float mode)
{
    m_mode = int32_t(roundEven(mode));
    retarget(kAll);
}

void FormantFilterImpl::setKnob(int32_t knob, float value)
{
    switch (knob) {
    case 0:
        m_knobs[0] = value;
        retarget(kFrequencies | kResonancesAndGains);
        // Stores the talk value for the normal form as well, so both forms hold the same position.
        setKnob(1, value);
        break;
    case 1:
        m_knobs[1] = value;
        retarget(kFrequencies | kResonancesAndGains);
        break;
    case 2:
        m_knobs[2] = value;
        retarget(kFrequencies);
        break;
    case 3:
        m_knobs[3] = value;
        retarget(kResonancesAndGains);
        break;
    case 4:
        m_knobs[4] = value;
        retarget(bit(Wet));
        break;
    default: break;
    }
}

void FormantFilterImpl::setButton(int32_t button, float value)
{
    switch (button) {
    case 0:
    case 4:
        m_buttons[button] = roundEven(value);
        retarget(bit(Wet));
        break;
    case 1:
        m_buttons[1] = roundEven(value);
        retarget(kFrequencies | kResonancesAndGains);
        break;
    default: break; // no button, "RST"
    }
}

void FormantFilterImpl::prepare()
{
    const float fs = m_fs;
    m_ramps.setTiming(fs, kPeriodPerHz, kRampSeconds);
    m_twoPiOverFs = 6.2831853f / fs;
    const float pi = 3.14159265f;
    // The wet low shelf, the detector's low and high shelves.
    const float g3 = exp2q(0.290668696f), g2 = exp2q(0.249144614f), g1 = exp2c(0.332192808f);
    m_w3 = onePole(tanT(pi * std::fmin(fs, 300.0f / g3) / fs));
    // g3 is 1.75 dB as a ratio, so its square is 3.5 dB, about 1.496, and k3 is the 0.496 on top
    // of unity. The other two work the same way with 3 dB and 4 dB.
    m_k3 = g3 * g3 - 1.0f;
    m_w2 = onePole(tanT(pi * std::fmin(fs, 200.0f / g2) / fs));
    m_k2 = g2 * g2 - 1.0f;
    m_w1 = onePole(tanT(pi * std::fmin(fs, 3000.0f * g1) / fs));
    m_k1 = g1 * g1 - 1.0f;
    // ln 2 over 0.11 s of samples: the envelope covers half the distance to its goal in about 110
    // ms.
    m_release = 0.693147f / std::fmax(0.11f * fs, 1.0f);
    computeTargets();
    for (int32_t k = 0; k < kRamps; ++k) m_ramps.jump(k, m_targets[k]);
    // The jumps bypass the moved mask that advance() returns, so all sections are built here.
    derive(kAll);
    m_ramps.restartCounter();
    float l, r;
    sampleStep(m_inL, m_inR, l, r);
}

void FormantFilterImpl::derive(uint32_t moved)
{
    for (int32_t j = 0; j < 3; ++j) {
        const bool frequency = moved & bit(Frequency + j);
        if (frequency) {
            // At 44.1 kHz the limits are about 1.8 Hz and 20753 Hz. The highest formant, 4731 x
            // 1.5 = 7097 Hz, meets the upper one only at rates below about 15.1 kHz.
            const float f = std::fmin(std::fmax(m_ramps.value(Frequency + j), lowestHz()), highestHz());
            m_angles[j] = biquadAngle(m_twoPiOverFs * f);
        }
        // A section needs both angle and bandwidth, so a move of either rebuilds it. Gains and the
        // wet amount are read directly per sample and need nothing here.
        if (frequency || (moved & bit(Resonance + j)))
            m_sections[j] = rbjBandPass(m_angles[j], (1.0f - m_ramps.value(Resonance + j)) * m_angles[j].sinW);
    }
}

void FormantFilterImpl::sampleStep(float xl, float xr, float& outL, float& outR)
{
    // The dry path is one sample late.
    const float dl = m_inL, dr = m_inR;
    // The previous input was copied to dl and dr just above; swapping the order would lose the dry
    // path's delay.
    m_inL = xl;
    m_inR = xr;
    // tick() comes first in the condition so that the counter runs on every sample, even while no
    // ramp is active.
    if (m_ramps.tick() && m_ramps.active() != 0) derive(m_ramps.advance());
    float sl = 0.0f, sr = 0.0f;
    for (int32_t j = 0; j < 3; ++j) {
        const float g = m_ramps.value(Gain + j);
        sl += g * m_left[j].run(m_sections[j], xl);
        sr += g * m_right[j].run(m_sections[j], xr);
    }
    const float wetL = m_shelfL.lowShelf(m_w3, m_k3, sl);
    const float wetR = m_shelfR.lowShelf(m_w3, m_k3, sr);
    // The louder channel drives one gain for both, which keeps the stereo balance.
    const float u = atLeast(std::fabs(wetL), std::fabs(wetR));
    const float u2 = m_detectorLow.lowShelf(m_w2, m_k2, u);
    const float u3 = u2 + m_k1 * m_detectorHigh.highPass(m_w1, u2);
    const float e = atLeast(u3, 1.0f); // a NaN level counts as the floor
    if (e > m_envelope) {
        // Attack is immediate and e is at least 1, so the envelope ends each sample at 1 or more
        // and the gain at 1 or less. A level of 4 gives 0.25; after 110 ms of quiet the envelope
        // is near 2.5 and the gain near 0.4.
        m_envelope = e;
    } else {
        m_envelope += m_release * (e - m_envelope) + kAntiDenormal;
    }
    const float n = 1.0f / m_envelope;
    m_lastGain = n;
    const float wet = m_ramps.value(Wet);
    outL = dl + wet * (n * wetL - dl);
    outR = dr + wet * (n * wetR - dr);
}

void FormantFilterImpl::process(float* left, float* right, uint32_t frames)
{
    for (uint32_t i = 0; i < frames; ++i) sampleStep(left[i], right[i], left[i], right[i]);
    clearIfNonFinite();
}

void FormantFilterImpl::clearIfNonFinite()
{
    // Adding the values gives a non-finite sum if one of them is non-finite.
    bool finite = m_shelfL.finite() && m_shelfR.finite() && m_detectorLow.finite() && m_detectorHigh.finite() &&
                  std::isfinite(m_envelope + m_inL + m_inR);
    for (int32_t j = 0; j < 3; ++j) finite = finite && m_left[j].finite() && m_right[j].finite();
    recoverState(finite, [&] {
        for (int32_t j = 0; j < 3; ++j) m_left[j] = m_right[j] = BiquadState();
        m_shelfL = m_shelfR = m_detectorLow = m_detectorHigh = OnePoleState();
        // Zero is below the floor of 1, so the next sample sets the envelope afresh.
        m_envelope = 0.0f;
        m_inL = m_inR = 0.0f;
    });
}

} // namespace Hcy::FXCORE
