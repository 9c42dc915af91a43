#include "libs/fxcore/HyperverbImpl.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "libs/fxcore/Conversions.h"
#include "libs/fxcore/StateRecovery.h"

namespace Hcy::FXCORE {

namespace {

constexpr float kRampSeconds = 0.14f;
constexpr float kFreezeSeconds = 0.125f;
// Base delay in seconds at pitch -g: pitchToHz(-g) times this.
constexpr float kBaseDelayScale = 0.014954345f;
// Modulation depth per unit of the depth factor, in seconds.
constexpr float kDepthSeconds = 0.0005f;
// Keeps the recursive signals off the denormal range.
constexpr float kTiny = 1e-27f;
// The loop gain at -144 dB and below.
constexpr float kFloorGain = 6.309573e-08f;
// The highest shelf corner as a fraction of the rate: the bilinear
// transform's tan turns negative at half the rate, which would make the
// high shelf unstable at low rates (its corner reaches 8.4 kHz).
constexpr float kHighestCorner = 0.47f;

inline __m128 wrapPhase(__m128 p)
{
    // A phase of 0.5 or more goes one turn back.
    return _mm_sub_ps(p, _mm_and_ps(_mm_cmpge_ps(p, _mm_set1_ps(0.5f)), _mm_set1_ps(1.0f)));
}

// 1 + (8 - 16 |p|) p: a parabolic sine between 0 and 2.
inline __m128 parabola(__m128 p)
{
    const __m128 magnitude = _mm_andnot_ps(_mm_set1_ps(-0.0f), p);
    return _mm_add_ps(_mm_set1_ps(1.0f),
                      _mm_mul_ps(_mm_sub_ps(_mm_set1_ps(8.0f), _mm_mul_ps(_mm_set1_ps(16.0f), magnitude)), p));
}

inline float lane(__m128 v, int k)
{
    alignas(16) float f[4];
    _mm_store_ps(f, v);
    return f[k];
}

} // namespace

HyperverbImpl::HyperverbImpl()
    : m_first4{&m_line0, &m_line1, &m_line2, &m_line3},
      m_last4{&m_line4, &m_line5, &m_line6, &m_line7}
{
    m_ramp.clear();
    m_ramp.setTicks(1);
    m_clock.tickAtNextSample();
    m_phase = 0.0f;
    m_c0 = m_c1 = m_a = m_b = m_gainMinus1 = _mm_setzero_ps();
    m_groupMode = true;
    m_resetFlag = true;
    reset();
}

// ---- controls ----

void HyperverbImpl::setGroupKnob(float k)
{
    m_groupKnob = k;
    if (!m_groupMode) return;
    setSize(k);
    m_dryWet = std::min(10.0f * k, 0.5f);
    updateDryWet();
}

void HyperverbImpl::setSize(float x)
{
    m_sizeKnob = x;
    const float a = (0.69f * x + 0.31f) * x;
    const float e = (2.0f - x) * x;
    m_ramp.setTarget(Levels, DecayRate, pitchToHz(-96.0f * a) * m_reciprocalRate);

    // Below a = 0.2 the base delay grows again and the allpasses soften, so
    // that the smallest sizes do not collapse into a metallic ring.
    const float s = (1.0f - a - 0.8f) * 5.0f;
    float g = 30.0f - 16.0f * a;
    float softening = 1.0f;
    if (a < 0.2f) {
        g += 12.0f * s * s;
        softening = 1.0f - 0.4f * s * s;
    }
    const float baseA = m_rate * pitchToHz(-g) * kBaseDelayScale;
    const float baseB = m_rate * pitchToHz(-(g - 2.0f * e - 1.0f)) * kBaseDelayScale;
    m_ramp.setTargets(Delays, baseA, baseB, e + 0.3f, 0.9f - 0.4f * a * a);
    m_ramp.setTarget(Filters, AllpassK, -(std::max(a, 1e-4f) * 0.0416666679f + 0.5f) * softening);
}

void HyperverbImpl::setLowPass(float x)
{
    m_lowPassKnob = x;
    const float cut = dbToGain(-6.0f * (1.0f - x * x));
    const float hz = pitchToHz(120.0f - 34.0f * (1.0f - x));
    const float corner = std::min(hz * cut, kHighestCorner * m_rate);
    m_ramp.setTarget(Filters, HighShelfGainMinus1, cut * cut - 1.0f);
    m_ramp.setTarget(Filters, HighShelfG, std::tan(0.5f * m_twoPiOverRate * corner));
}

void HyperverbImpl::setHighPass(float x)
{
    m_highPassKnob = x;
    const float down = dbToGain(-9.0f * x);
    const float up = dbToGain(9.0f * x);
    const float hz = pitchToHz(24.0f * x + 40.0f);
    const float corner = std::min(hz * up, kHighestCorner * m_rate);
    m_ramp.setTarget(Gates, LowShelfGainMinus1, down * down - 1.0f);
    m_ramp.setTarget(Filters, LowShelfG, std::tan(0.5f * m_twoPiOverRate * corner));
}

void HyperverbImpl::setDryWet(float w)
{
    m_dryWet = w;
    updateDryWet();
}

void HyperverbImpl::updateDryWet()
{
    float dryLevel, wetShare;
    if (m_dryWet < 0.5f) {
        dryLevel = 1.0f;
        wetShare = 2.0f * m_dryWet;
    } else {
        dryLevel = 2.0f * (1.0f - m_dryWet);
        wetShare = 1.0f;
    }
    m_ramp.setTarget(Levels, Wet, 0.9f * wetShare);
    m_ramp.setTarget(Gates, InputLevel, m_freezePending || (m_on && !m_frozen) ? 1.0f : 0.0f);
    const float dry = !m_on ? 1.0f : m_frozen ? 0.0f : dryLevel;
    m_ramp.setTarget(Levels, LeftDry, dry);
    m_ramp.setTarget(Levels, RightDry, dry);
}

void HyperverbImpl::updateFreeze()
{
    if (m_on && m_freezeButton) {
        m_freezePending = true;
        m_freezeCountdown = m_freezeReload;
    } else {
        m_freezePending = false;
        m_frozen = false;
    }
    m_ramp.setTarget(Gates, FreezeLevel, m_frozen ? 0.0f : 1.0f);
    updateDryWet();
}

void HyperverbImpl::setOn(int32_t on)
{
    m_on = on != 0;
    updateFreeze();
}

void HyperverbImpl::setFreeze(int32_t freeze)
{
    m_freezeButton = freeze != 0;
    updateFreeze();
}

void HyperverbImpl::setGroupOn(int32_t on)
{
    m_groupOnButton = on;
    if (!m_groupMode) return;
    m_on = on != 0;
    updateFreeze();
}

void HyperverbImpl::setGroupMode(bool group)
{
    m_groupMode = group;
    if (!group) return;
    setLowPass(0.92f);
    setHighPass(0.2f);
    m_freezeButton = false;
    updateFreeze();
}

void HyperverbImpl::setSampleRate(float rate)
{
    m_rate = rate;
    m_reciprocalRate = 1.0f / rate;
    m_twoPiOverRate = 6.2831853f / rate;
    m_lfoIncrement = kLfoHz / rate;
    m_freezeReload = int32_t(rate * kFreezeSeconds);
    m_freezeCountdown = m_freezeReload;
    m_ramp.setLength(rate, kRampSeconds);
}

void HyperverbImpl::activate()
{
    m_ramp.jumpToTargets();
    // The shelves follow values that jumped rather than glided: their
    // coefficients are due at the next sample. Without this, a knob moved
    // while the effect was off would leave the shelves on the old setting
    // until it moved again.
    m_resetFlag = true;
}

void HyperverbImpl::deactivate()
{
    m_ramp.clear();
    reset();
}

void HyperverbImpl::reset()
{
    for (DelayLine* line : {&m_line0, &m_line1, &m_line2, &m_line3, &m_line4, &m_line5, &m_line6, &m_line7})
        line->clear();
    std::fill(std::begin(m_taps), std::end(m_taps), 0.0f);
    std::fill(std::begin(m_secondOut), std::end(m_secondOut), 0.0f);
    std::fill(std::begin(m_feedback), std::end(m_feedback), 0.0f);
    m_filterIn = m_filterOut = m_shelfOut = _mm_setzero_ps();
    m_freezeCountdown = m_freezeReload;
}

// Lanes 0, 1 the low shelf (low-pass: c0 = c1 = g), lanes 2, 3 the high
// shelf (high-pass: c0 = 1, c1 = -1); a = 1 / (1 + g), b = g - 1.
void HyperverbImpl::computeShelves(bool low, bool high)
{
    alignas(16) float c0[4], c1[4], a[4], b[4], gm1[4];
    _mm_store_ps(c0, m_c0);
    _mm_store_ps(c1, m_c1);
    _mm_store_ps(a, m_a);
    _mm_store_ps(b, m_b);
    _mm_store_ps(gm1, m_gainMinus1);
    if (low) {
        const float g = m_ramp.current(Filters, LowShelfG);
        for (int k = 0; k < 2; ++k) {
            c0[k] = c1[k] = g;
            a[k] = 1.0f / (1.0f + g);
            b[k] = g - 1.0f;
            gm1[k] = m_ramp.current(Gates, LowShelfGainMinus1);
        }
    }
    if (high) {
        const float g = m_ramp.current(Filters, HighShelfG);
        for (int k = 2; k < 4; ++k) {
            c0[k] = 1.0f;
            c1[k] = -1.0f;
            a[k] = 1.0f / (1.0f + g);
            b[k] = g - 1.0f;
            gm1[k] = m_ramp.current(Filters, HighShelfGainMinus1);
        }
    }
    m_c0 = _mm_load_ps(c0);
    m_c1 = _mm_load_ps(c1);
    m_a = _mm_load_ps(a);
    m_b = _mm_load_ps(b);
    m_gainMinus1 = _mm_load_ps(gm1);
}

// ---- the sample loop ----

void HyperverbImpl::process(float* left, float* right, int32_t frames)
{
    const __m128 offsetsFirst = _mm_setr_ps(0.0f, 0.125f, 0.5f, 0.625f);
    const __m128 offsetsLast = _mm_setr_ps(0.25f, 0.375f, 0.75f, 0.875f);
    const __m128 factorsFirst = _mm_loadu_ps(kLineFactors);
    const __m128 factorsLast = _mm_loadu_ps(kLineFactors + 4);
    const __m128 longest = _mm_set1_ps(kLongestPosition);
    const __m128 tiny = _mm_set1_ps(kTiny);

    for (int32_t n = 0; n < frames; ++n) {
        const float inLeft = left[n], inRight = right[n];

        m_ramp.step();
        if (m_clock.advance()) {
            m_ramp.tick();
            const bool active = m_ramp.isActive();
            m_lowShelfGlide = active && (m_ramp.isMoving(Filters, LowShelfG) || m_ramp.isMoving(Gates, LowShelfGainMinus1));
            m_highShelfGlide =
                active && (m_ramp.isMoving(Filters, HighShelfG) || m_ramp.isMoving(Filters, HighShelfGainMinus1));
        }

        if (m_lowShelfGlide || m_highShelfGlide || m_resetFlag) {
            computeShelves(m_lowShelfGlide || m_resetFlag, m_highShelfGlide || m_resetFlag);
            m_resetFlag = false;
        }

        if (m_freezePending && --m_freezeCountdown <= 0) {
            m_freezePending = false;
            m_frozen = true;
            updateDryWet();
            m_ramp.setTarget(Gates, FreezeLevel, 0.0f);
        }

        // Eight phases 45 degrees apart, one per line.
        m_phase += m_lfoIncrement;
        if (m_phase >= 0.5f) m_phase -= 1.0f;
        const __m128 phase = _mm_set1_ps(m_phase);
        const __m128 swingFirst = parabola(wrapPhase(_mm_add_ps(phase, offsetsFirst)));
        const __m128 swingLast = parabola(wrapPhase(_mm_add_ps(phase, offsetsLast)));
        const __m128 depth =
            _mm_set1_ps(m_ramp.current(Delays, DepthFactor) * m_rate * kDepthSeconds);

        // The loop inputs.
        const float freezeLevel = m_ramp.current(Gates, FreezeLevel);
        const float inputLevel = m_ramp.current(Gates, InputLevel);
        const float pass = 1.0f - (1.0f - freezeLevel) * inputLevel;
        const float gate = freezeLevel * inputLevel * pass * m_ramp.current(Delays, InputScale);
        const float uLeft = gate * inLeft + m_feedback[0] + kTiny;
        const float uRight = gate * inRight + m_feedback[1] + kTiny;

        // The shelves: low shelf on the input, high shelf on the low shelf's
        // previous output.
        const __m128 x = _mm_shuffle_ps(_mm_setr_ps(uLeft, uRight, 0.0f, 0.0f), m_shelfOut, _MM_SHUFFLE(1, 0, 1, 0));
        const __m128 y = _mm_mul_ps(_mm_sub_ps(_mm_add_ps(_mm_mul_ps(m_c0, x), _mm_mul_ps(m_c1, m_filterIn)),
                                               _mm_mul_ps(m_b, m_filterOut)),
                                    m_a);
        m_filterIn = x;
        m_filterOut = y;
        m_shelfOut = _mm_add_ps(_mm_add_ps(x, _mm_mul_ps(m_gainMinus1, y)), tiny);
        const float hLeft = lane(m_shelfOut, 2), hRight = lane(m_shelfOut, 3);

        // Read positions of this sample: base times the line's factor plus
        // the modulation, held inside the line.
        const float baseA = m_ramp.current(Delays, BaseA), baseB = m_ramp.current(Delays, BaseB);
        const __m128 bases = _mm_setr_ps(baseA, baseB, baseA, baseB);
        const __m128 posFirst =
            _mm_min_ps(_mm_add_ps(_mm_mul_ps(bases, factorsFirst), _mm_mul_ps(swingFirst, depth)), longest);
        const __m128 posLast =
            _mm_min_ps(_mm_add_ps(_mm_mul_ps(bases, factorsLast), _mm_mul_ps(swingLast, depth)), longest);
        _mm_store_ps(m_positions, posFirst);
        _mm_store_ps(m_positions + 4, posLast);
        const __m128 readFirst = readLanes(m_first4, m_positions);
        const __m128 readLast = readLanes(m_last4, m_positions + 4);

        // The allpasses on the taps of the previous sample.
        const float k = m_ramp.current(Filters, AllpassK);
        const float y0Left = m_taps[0] - k * hLeft + kTiny;
        const float y0Right = m_taps[1] - k * hRight + kTiny;
        m_line0.write(k * y0Left + hLeft);
        m_line1.write(k * y0Right + hRight);
        const float y4Left = m_taps[4] - k * y0Left + kTiny;
        const float y4Right = m_taps[5] - k * y0Right + kTiny;
        m_line4.write(k * y4Left + y0Left);
        m_line5.write(k * y4Right + y0Right);
        const float y2Left = m_taps[2] - k * m_secondOut[0] + kTiny;
        const float y2Right = m_taps[3] - k * m_secondOut[1] + kTiny;
        m_line2.write(k * y2Left + m_secondOut[0]);
        m_line3.write(k * y2Right + m_secondOut[1]);
        m_secondOut[0] = y4Left;
        m_secondOut[1] = y4Right;
        m_line6.write(y2Left);
        m_line7.write(y2Right);

        // The loop gain holds the decay time per pass of the loop's delay.
        const float decayRate = m_ramp.current(Levels, DecayRate);
        const float levelLeft = -60.0f * m_positions[6] * decayRate;
        const float levelRight = -60.0f * m_positions[7] * decayRate;
        m_feedback[0] = m_taps[6] * (levelLeft <= -144.0f ? kFloorGain : dbToGain(levelLeft));
        m_feedback[1] = m_taps[7] * (levelRight <= -144.0f ? kFloorGain : dbToGain(levelRight));

        _mm_store_ps(m_taps, readFirst);
        _mm_store_ps(m_taps + 4, readLast);

        const float wet = m_ramp.current(Levels, Wet);
        left[n] = m_ramp.current(Levels, LeftDry) * pass * inLeft + wet * y2Left;
        right[n] = m_ramp.current(Levels, RightDry) * pass * inRight + wet * y2Right;
    }
    // A non-finite sample in the tank spreads through it for good: it shows
    // in the block that reads it, and the tank is cleared after that block.
    recoverState(blockFinite(left, right, size_t(frames)), [this] { reset(); });
}

} // namespace Hcy::FXCORE
