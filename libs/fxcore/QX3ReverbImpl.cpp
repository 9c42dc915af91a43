/*
 * Runs a stereo reverb as one feedback loop that process advances a sample at a time. The setters
 * turn knob values into targets for two ramps, and process moves the current values towards them,
 * so a new setting is heard as a glide. Within a sample, the input joins the other channel's tank
 * tap, passes three allpass stages and two shelves, and is written to the tank line; the taps read
 * at the end of the sample feed the next one. Rate-derived values must be set before the size and
 * the shelf corners are computed, because both depend on them.
 */
#include "libs/fxcore/QX3ReverbImpl.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include <xmmintrin.h>

#include "libs/fxcore/Conversions.h"
#include "libs/fxcore/StateRecovery.h"

namespace Hcy::FXCORE {

namespace {

// Wrapping by AND needs kLineFrames to be a power of two.
constexpr uint32_t kMask = QX3ReverbImpl::kLineFrames - 1;
constexpr float kAllpass = 0.8f;
constexpr float kLevelSeconds = 0.025f;
constexpr float kDelaySeconds = 0.06f;
constexpr float kFreezeSeconds = 0.125f;
constexpr float kLfoHz = 0.5f;
// Lowest and highest shelf corners as fractions of the rate.
constexpr float kLowestFrequency = 4.0690105e-5f;
constexpr float kHighestFrequency = 0.47058824f;

// The nearest integer in the audio thread's rounding mode (ties to even).
inline int32_t nearest(float x) { return _mm_cvtss_si32(_mm_set_ss(x)); }

// tan q for the corners (q up to 0.47 pi): an odd polynomial to the 15th
// power, exact enough for a shelf corner and free of the maths library.
inline float tanPolynomial(float q)
{
    const float q2 = q * q;
    float p = 0.00951681f;
    p = 0.00290053f + q2 * p;
    p = 0.0245651f + q2 * p;
    p = 0.0533741f + q2 * p;
    p = 0.133392f + q2 * p;
    p = 0.333331f + q2 * p;
    return q * (1.0f + q2 * p);
}

// Line lane `lane` of the frame `delay` frames before `index`.
inline float frameLane(const float* line, uint32_t index, int32_t delay, int lane)
{
    // The unsigned subtraction may wrap below zero and the mask still finds the right frame: index
    // 5 with delay 10 gives frame 16379. A delay of -1 works the same way and gives index + 1.
    return line[((index - uint32_t(delay)) & kMask) * 4 + uint32_t(lane)];
}

// The tank's read: cubic Hermite between the samples at delays i and i + 1
// (i = pos rounded down, as round(pos - 0.5)), its tangent at the first
// from the two neighbours, at the second from the segment itself.
inline float tankRead(const float* line, uint32_t index, int lane, float pos)
{
    // For pos = 100.25, i is 100 and f is 0.25. A whole pos may round either way without harm:
    // 101.0 gives i = 100 and f = 1, where the weights leave just y1, the sample at delay 101.
    const int32_t i = nearest(pos - 0.5f);
    const float f = pos - float(i);
    const float y0 = frameLane(line, index, i, lane);
    const float y1 = frameLane(line, index, i + 1, lane);
    const float ym = frameLane(line, index, i - 1, lane);
    const float m0 = 0.5f * (y1 - ym);
    const float m1 = 0.5f * (y1 - y0);
    const float f2 = f * f, f3 = f2 * f;
    return (2.0f * f3 - 3.0f * f2 + 1.0f) * y0 + (f3 - 2.0f * f2 + f) * m0 + (3.0f * f2 - 2.0f * f3) * y1 +
           (f3 - f2) * m1;
}

// The upper limit of 16382 leaves room for tankRead's i + 1, which then reaches 16383, the oldest
// frame in the line.
inline float clampDelay(float d) { return std::min(std::max(d, 0.0f), QX3ReverbImpl::kLongestDelay); }

} // namespace

// The line pointers are taken from m_lines, so m_lines must stay declared before them in the
// class. A rate of 1 and ramps of one tick stand in until setSampleRate.
QX3ReverbImpl::QX3ReverbImpl()
    : m_lines(3 * size_t(kLineFrames) * 4),
      m_lineA(m_lines.data()),
      m_lineB(m_lines.data() + size_t(kLineFrames) * 4),
      m_lineT(m_lines.data() + 2 * size_t(kLineFrames) * 4)
{
    deriveRateValues(1.0f);
    m_levels.setTicks(1);
    m_delays.setTicks(1);
    computeShelves();
    reset();
}

// At 44100 Hz the corner limits are about 1.8 Hz and 20753 Hz, and the freeze countdown is 5512
// samples, the half sample being cut off.
void QX3ReverbImpl::deriveRateValues(float rate)
{
    m_rate = rate;
    m_minFrequency = rate * kLowestFrequency;
    m_maxFrequency = rate * kHighestFrequency;
    m_twoPiOverRate = 6.2831853f / rate;
    m_lfoIncrement = kLfoHz / rate;
    m_freezeReload = int32_t(rate * kFreezeSeconds);
}

// ---- controls ----

void QX3ReverbImpl::setSize(float t)
{
    m_size = t;
    // At t = 0.5 this is 60 dB, a gain of 1000, hence 1 s. The tank gains below spread 60 dB of
    // loss over that time: a period of 0.08 s would lose 4.8 dB per pass.
    const float decaySeconds = dbToGain(72.0f * t + 24.0f) * 0.001f;
    const float w = 24.0f * (1.0f - t);
    const float leftPeriod = 1.0f / pitchToHz(w + 7.5f);
    const float rightPeriod = 1.0f / pitchToHz(w + 10.5f);
    // A decay time of 0 (far below the knob's range) gives -inf: the floor
    // holds it.
    const float leftGain = dbToGain(std::max(-144.0f, -60.0f * leftPeriod / decaySeconds));
    const float rightGain = dbToGain(std::max(-144.0f, -60.0f * rightPeriod / decaySeconds));
    m_levels.setTarget(Gains, LeftTankGain, leftGain);
    m_levels.setTarget(Gains, RightTankGain, rightGain);
    auto delay = [&](float pitch) { return m_rate / pitchToHz(w + pitch); };
    m_delays.setTargets(0, delay(16.5f), delay(19.5f), delay(13.5f), delay(16.5f));
    // The tank periods stay in seconds, unlike the allpass delays, because process adds the LFO
    // swing in seconds before it multiplies by the rate.
    m_delays.setTargets(1, delay(10.5f), delay(13.5f), leftPeriod, rightPeriod);
}

// The result is tan(pi hz / rate). The upper limit keeps the argument below pi / 2, where the
// tangent has its pole.
float QX3ReverbImpl::cornerG(float pitch) const
{
    const float hz = std::min(std::max(pitchToHz(pitch), m_minFrequency), m_maxFrequency);
    return tanPolynomial(0.5f * m_twoPiOverRate * hz);
}

// At x = 1 the shelf gain is 0 dB and the filter passes its input unchanged; x = 0.5 gives -3 dB
// at corner pitch 95.
void QX3ReverbImpl::setLowPass(float x)
{
    m_lowPass = x;
    const float open = 1.0f - x;
    m_levels.setTarget(Shelves, LowPassG, cornerG(70.0f * x + 60.0f));
    m_levels.setTarget(Shelves, LowPassShelfGain, dbToGain(-12.0f * open * open));
}

// Flat at x = 0; x = 0.5 gives -6 dB at corner pitch 56.
void QX3ReverbImpl::setHighPass(float x)
{
    m_highPass = x;
    m_levels.setTarget(Shelves, HighPassG, cornerG(32.0f * x + 40.0f));
    m_levels.setTarget(Shelves, HighPassShelfGain, dbToGain(-24.0f * x * x));
}

// Also called with the stored m_dryWet when on or the freeze changes, since dryLevel depends on
// those flags. At x = 0.25 wet is 0.5, and at 0.75 it is 1.
void QX3ReverbImpl::setDryWet(float x)
{
    m_dryWet = x;
    const float wet = std::min(1.0f, 2.0f * x);
    m_levels.setTarget(Gains, DryGain, dryLevel(x));
    m_levels.setTarget(Gains, WetGain, wet);
}

void QX3ReverbImpl::updateInputGain()
{
    const float gain = inputOpen() ? kInputGain : 0.0f;
    m_levels.setTargets(Inputs, gain, gain, 0.0f, 0.0f);
}

void QX3ReverbImpl::updateFreeze()
{
    // The flags must move first: the dry level and the input gain below are worked out from them.
    updateFreezeState();
    setDryWet(m_dryWet);
    updateInputGain();
}

void QX3ReverbImpl::applyParameter(int32_t knob, float x)
{
    switch (knob) {
    case 1: setSize(x); break;
    case 2: setLowPass(x); break;
    default: setHighPass(x); break;
    }
}

// Goes past the stored knobs, so the single form finds its own LP and HP values again on return.
// The values give about -0.08 dB for LP and -0.96 dB for HP.
void QX3ReverbImpl::applyGroupFixed()
{
    setLowPass(0.92f);
    setHighPass(0.2f);
}

void QX3ReverbImpl::setSampleRate(float rate)
{
    // Must come first, as the corners and delays re-applied below use the new rate.
    deriveRateValues(rate);
    // A freeze that is still pending starts its wait again at the new rate.
    m_freezeCountdown = m_freezeReload;
    m_levels.setLength(rate, kLevelSeconds);
    m_delays.setLength(rate, kDelaySeconds);
    setLowPass(m_lowPass);
    setHighPass(m_highPass);
    setSize(m_size);
}

void QX3ReverbImpl::activate()
{
    m_active = true;
    m_levels.jumpToTargets();
    m_delays.jumpToTargets();
    // The coefficients follow the ramps' current values, so they are recomputed after the jump.
    computeShelves();
}

void QX3ReverbImpl::deactivate()
{
    m_active = false;
    reset();
}

// Leaves the ramps, the stored controls and the freeze flags alone, so the reverb goes on with the
// same settings after a recovery.
void QX3ReverbImpl::reset()
{
    m_lines.clear();
    m_index = 0;
    std::fill(std::begin(m_tapA), std::end(m_tapA), 0.0f);
    std::fill(std::begin(m_tapB), std::end(m_tapB), 0.0f);
    std::fill(std::begin(m_tankTap), std::end(m_tankTap), 0.0f);
    std::fill(std::begin(m_lowState), std::end(m_lowState), 0.0f);
    std::fill(std::begin(m_lowOut), std::end(m_lowOut), 0.0f);
    std::fill(std::begin(m_highState), std::end(m_highState), 0.0f);
    m_phase = 0.0f;
    m_clock.tickAtNextSample();
    m_freezeCountdown = m_freezeReload;
}

// Both are one-pole shelves. With a = 1 and g = 0.25, k1 is 0, r0 is 0.625 and r1 is 0.375: their
// sum gives gain 1 at DC, their difference 0.25 at Nyquist. With g = 1, r1 equals -k1 and the
// filter cancels to a plain pass.
void QX3ReverbImpl::computeShelves()
{
    const float a = m_levels.current(Shelves, LowPassG);
    const float g = m_levels.current(Shelves, LowPassShelfGain);
    const float b = m_levels.current(Shelves, HighPassG);
    const float h = m_levels.current(Shelves, HighPassShelfGain);
    m_shelf.k1 = (1.0f - a) / (1.0f + a);
    m_shelf.r0 = 1.0f + (g - 1.0f) / (1.0f + a);
    m_shelf.r1 = -(g - 1.0f) / (1.0f + a) - m_shelf.k1;
    m_shelf.k2 = (1.0f - b) / (1.0f + b);
    m_shelf.m0 = 1.0f + b * (h - 1.0f) / (1.0f + b);
    m_shelf.m1 = b * (h - 1.0f) / (1.0f + b) - m_shelf.k2;
}

// ---- the sample loop ----

void QX3ReverbImpl::process(float* left, float* right, int32_t frames)
{
    for (int32_t n = 0; n < frames; ++n) {
        // Kept because the buffers are overwritten in place and the dry part still needs the input
        // at the end.
        const float inLeft = left[n], inRight = right[n];

        bool ticked = false;
        if (m_clock.advance()) {
            m_levels.tick();
            m_delays.tick();
            ticked = true;
            m_shelvesGlide = m_levels.isActive() &&
                             (m_levels.isMoving(Shelves, 0) || m_levels.isMoving(Shelves, 1) ||
                              m_levels.isMoving(Shelves, 2) || m_levels.isMoving(Shelves, 3));
        }
        m_levels.step();
        m_delays.step();

        // The countdown runs only while a freeze is pending. The flags change before the two calls
        // that read them, and the new levels are ramp targets, so input and dry fade instead of
        // cutting off.
        if (m_freezePending && --m_freezeCountdown <= 0) {
            m_freezePending = false;
            m_frozen = true;
            setDryWet(m_dryWet);
            updateInputGain();
        }

        // While the shelves glide, and once more at every tick: a tick can
        // land them on their targets or jump a lane too close to move.
        if (m_shelvesGlide || ticked) computeShelves();

        m_phase += m_lfoIncrement;
        // Keeps the phase within -0.5 to 0.5, the range the parabola below expects.
        m_phase -= float(nearest(m_phase));
        float second = m_phase + 0.333f;
        second -= float(nearest(second));

        // The index moves before the writes, while the taps in use were read at the old index, so
        // a tap of delay d is heard d + 1 samples after its write.
        m_index = (m_index + 1) & kMask;
        float* a = m_lineA + m_index * 4;
        float* b = m_lineB + m_index * 4;
        float* t = m_lineT + m_index * 4;

        // Each channel takes the other's tank.
        const float xLeft = m_tankTap[1] + m_levels.current(Inputs, LeftInput) * inLeft;
        const float xRight = m_tankTap[0] + m_levels.current(Inputs, RightInput) * inRight;

        // Three allpass stages per channel.
        const float y1Left = kAllpass * xLeft + m_tapA[0];
        // An impulse of 1 into an empty stage gives 0.8 at once and stores 0.36, which comes out
        // one delay later and stores -0.288 in turn.
        a[0] = xLeft - kAllpass * y1Left;
        const float y1Right = kAllpass * xRight + m_tapA[1];
        a[1] = xRight - kAllpass * y1Right;
        const float y2Left = kAllpass * y1Left + m_tapA[2];
        a[2] = y1Left - kAllpass * y2Left;
        const float y2Right = kAllpass * y1Right + m_tapA[3];
        a[3] = y1Right - kAllpass * y2Right;
        const float sLeft = kAllpass * y2Left + m_tapB[0];
        b[2] = y2Left - kAllpass * sLeft;
        const float sRight = kAllpass * y2Right + m_tapB[1];
        b[3] = y2Right - kAllpass * sRight;

        // LP shelf now, HP shelf on the LP shelf's previous output.
        const float s[2] = {sLeft, sRight};
        float q[2];
        for (int c = 0; c < 2; ++c) {
            const float v = s[c] + m_shelf.k1 * m_lowState[c];
            const float p = m_shelf.r0 * v + m_shelf.r1 * m_lowState[c];
            m_lowState[c] = v;
            // Reads m_lowOut before it is replaced below; that order makes the one-sample delay
            // between the shelves.
            const float u = m_lowOut[c] + m_shelf.k2 * m_highState[c];
            q[c] = m_shelf.m0 * u + m_shelf.m1 * m_highState[c];
            m_highState[c] = u;
            m_lowOut[c] = p;
        }
        // The tank records the shelved signal, so both shelves act again on each trip round the
        // loop.
        t[2] = q[0];
        t[3] = q[1];

        // The taps of the next sample.
        const int32_t d1l = nearest(clampDelay(m_delays.current(0, LeftStage1)));
        const int32_t d1r = nearest(clampDelay(m_delays.current(0, RightStage1)));
        const int32_t d2l = nearest(clampDelay(m_delays.current(0, LeftStage2)));
        const int32_t d2r = nearest(clampDelay(m_delays.current(0, RightStage2)));
        const int32_t d3l = nearest(clampDelay(m_delays.current(1, LeftStage3)));
        const int32_t d3r = nearest(clampDelay(m_delays.current(1, RightStage3)));
        m_tapA[0] = frameLane(m_lineA, m_index, d1l, 0);
        m_tapA[1] = frameLane(m_lineA, m_index, d1r, 1);
        m_tapA[2] = frameLane(m_lineA, m_index, d2l, 2);
        m_tapA[3] = frameLane(m_lineA, m_index, d2r, 3);
        m_tapB[0] = frameLane(m_lineB, m_index, d3l, 2);
        m_tapB[1] = frameLane(m_lineB, m_index, d3r, 3);

        // Tank taps +-1 ms around their periods on a parabolic sine.
        const float swingLeft = (0.008f - 0.016f * std::fabs(m_phase)) * m_phase;
        // At phase 0.25 this is (0.008 - 0.004) x 0.25 = 0.001 s. It is 0 at both ends of the
        // range, so the wrap makes no jump.
        const float swingRight = (0.008f - 0.016f * std::fabs(second)) * second;
        const float posLeft = clampDelay((m_delays.current(1, LeftTankPeriod) + swingLeft) * m_rate);
        const float posRight = clampDelay((m_delays.current(1, RightTankPeriod) + swingRight) * m_rate);
        // The decay gain is applied here, at the read, so the next sample adds the tap to its
        // input as it is.
        m_tankTap[0] = tankRead(m_lineT, m_index, 2, posLeft) * m_levels.current(Gains, LeftTankGain);
        m_tankTap[1] = tankRead(m_lineT, m_index, 3, posRight) * m_levels.current(Gains, RightTankGain);

        const float wet = m_levels.current(Gains, WetGain), dry = m_levels.current(Gains, DryGain);
        // The wet signal is the shelf output, the same value that went into the tank, so the
        // diffused input is heard without waiting for a tank period.
        left[n] = wet * q[0] + dry * inLeft;
        right[n] = wet * q[1] + dry * inRight;
    }
    // A non-finite sample in the tank spreads through it for good: it shows
    // in the block that reads it, and the tank is cleared after that block.
    recoverState(blockFinite(left, right, size_t(frames)), [this] { reset(); });
}

} // namespace Hcy::FXCORE
