/*
 * Runs a stereo delay whose length is either a tempo division or a free time, with a filter and a
 * saturator in the feedback loop and a freeze that holds the loop. Setters keep the raw control
 * values and set ramp targets; gains that depend on several controls are rebuilt together in
 * updateFeedbackAndInput and updateDryWet. In process the ramps advance first, then the lines are
 * written and read, the taps are filtered and saturated, and the result goes both to the output
 * and into the next line input. After clear, the next process call starts with the ramps on their
 * targets.
 */
#include "libs/fxcore/QX3DelayImpl.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "libs/fxcore/Conversions.h"
#include "libs/fxcore/OnePole.h"
#include "libs/fxcore/StateRecovery.h"

namespace Hcy::FXCORE {

namespace {

constexpr float kRampSeconds = 0.05f;
constexpr float kFreeRateSeconds = 1.0f;
constexpr float kTempoSeconds = 0.1f;

// The first enum picks a row of m_params and the next three a lane within it. Lane numbers repeat
// between rows, so they must be paired correctly: lane 1 is FreezeLevel in Gains but Wet in Mix.
enum : int { Gains = 0, Mix = 1, Time = 2 };
enum : int { InputGain = 0, FreezeLevel = 1, FeedbackGain = 2 };
enum : int { Dry = 0, Wet = 1, LowPassG = 2, HighPassG = 3 };
enum : int { Division = 0, FreeTime = 1 };

// Division lengths in 1/32 notes; the "next" of the last is 1 again.
constexpr float kDivisions[kDelayDivisions + 1] = {32, 12, 8, 6, 4, 2, 1, 1};

// FILTER x 4 indexes these (MIDI pitches): at 0 both corners sit at pitch
// 12 (16 Hz, the loop nearly silent), at the centre the band is 16 Hz ..
// 14.9 kHz, at 1 both sit at pitch 130. The sixth entry is only ever
// weighted by 0.
constexpr int32_t kFilterEntries = 5;
constexpr float kHighPassPitch[kFilterEntries + 1] = {12, 12, 12, 60, 130, 12};
constexpr float kLowPassPitch[kFilterEntries + 1] = {12, 83, 130, 130, 130, 32};

// Just below unity: full feedback rings for minutes, not forever.
constexpr float kFeedbackScale = 0.999981f;

// k must be 0..3; the array is aligned because _mm_store_ps requires a 16-byte boundary.
float lane(__m128 v, int k)
{
    alignas(16) float f[4];
    _mm_store_ps(f, v);
    return f[k];
}

} // namespace

// The ramp lengths are set before the setters give them targets, and clear comes last so that the
// first process call snaps to those targets instead of gliding.
QX3DelayImpl::QX3DelayImpl() : m_lines(tempoDelayLineLog2(44100.0f))
{
    m_params.setLength(m_sampleRate, kRampSeconds);
    m_freeAmount.setLength(m_sampleRate, kFreeRateSeconds);
    m_samplesPer32nd.setLength(m_sampleRate, kTempoSeconds);
    m_clock.tickAtNextSample();
    setRate(m_rate);
    setFilter(0.0f);
    setFeedback(0.0f);
    setDryWet(0.0f);
    clear();
}

// ---- controls ----

void QX3DelayImpl::setGroupKnob(float k)
{
    // Stored in both forms, as getValueText prints it in the group form, but it drives the rate
    // only while that form is active.
    m_groupKnob = k;
    if (m_groupForm) setRate(k);
}

void QX3DelayImpl::setGroupOn(int32_t b)
{
    m_groupOn = b;
    if (m_groupForm) setOn(b);
}

void QX3DelayImpl::setRate(float x)
{
    m_rate = x;
    // 2.005 s at 0, 5 ms at 1, steepest at the long end.
    const float u = 1.0f - x;
    // For example, x = 0.5 gives u^4 = 0.0625 and so 0.13 s.
    m_params.setTarget(Time, FreeTime, (2.0f * u * u * u * u + 0.005f) * m_sampleRate);
    // The index is ramped as a float, so a change of division passes through fractional positions,
    // which process turns into a crossfade.
    m_params.setTarget(Time, Division, float(delayDivisionIndex(x)));
    updateFeedbackAndInput();
}

void QX3DelayImpl::setFreeRate(int32_t b)
{
    m_freeRate = b > 0 ? 1 : 0;
    m_freeAmount.setTarget(0, 0, float(m_freeRate));
    // The input gain depends on the free rate at high feedback.
    updateFeedbackAndInput();
}

void QX3DelayImpl::setFeedback(float x)
{
    m_feedback = x;
    // Lifts the middle of the range and leaves the ends alone: 0.5 becomes 0.625, 0.7 becomes
    // 0.805, and 1 stays 1.
    m_shapedFeedback = x * (1.5f - 0.5f * std::fabs(x));
    updateFeedbackAndInput();
}

void QX3DelayImpl::setFreeze(int32_t b)
{
    // A press only registers the request; process engages it later through engageFreezeRequest. A
    // release acts at once, lowering the freeze level and restoring the gains.
    if (b > 0) {
        m_freeze.press(m_on);
        return;
    }
    m_freeze.release();
    m_params.setTarget(Gains, FreezeLevel, 0.0f);
    updateFeedbackAndInput();
    updateDryWet();
}

void QX3DelayImpl::setFilter(float x)
{
    m_filter = x;
    // The integer part of a picks the table segment and f the place in it. The group form's 0.48
    // gives a = 1.92, so the high-pass pitch is 12 and the low-pass pitch 83 + 47 x 0.92 = 126.2.
    // At x = 1, i is 4 and i + 1 reaches the sixth entry.
    const float a = std::clamp(4.0f * x, 0.0f, float(kFilterEntries - 1));
    const int32_t i = int32_t(a);
    const float f = a - float(i);
    const float hpPitch = kHighPassPitch[i] + (kHighPassPitch[i + 1] - kHighPassPitch[i]) * f;
    const float lpPitch = kLowPassPitch[i] + (kLowPassPitch[i + 1] - kLowPassPitch[i]) * f;
    const float lowest = m_sampleRate * 4.0690105e-5f;
    const float highest = m_sampleRate * 0.47058824f;
    m_highPassHz = std::clamp(pitchToHz(hpPitch), lowest, highest);
    m_lowPassHz = std::clamp(pitchToHz(lpPitch), lowest, highest);
    m_params.setTarget(Mix, LowPassG, onePoleG(m_lowPassHz, m_sampleRate));
    m_params.setTarget(Mix, HighPassG, onePoleG(m_highPassHz, m_sampleRate));
    // The filter knob also raises the input gain, by up to 0.33.
    updateFeedbackAndInput();
}

void QX3DelayImpl::setDryWet(float d)
{
    m_dryWet = d;
    updateDryWet();
}

void QX3DelayImpl::setOn(int32_t b)
{
    m_on = b > 0 ? 1 : 0;
    updateFeedbackAndInput();
    // Switching on leaves the dry and wet targets alone; when a request is pending,
    // engageFreezeRequest recomputes them after it has waited out the delay time.
    if (m_on) {
        m_freeze.switchOn();
        return;
    }
    m_freeze.switchOff();
    m_params.setTarget(Gains, FreezeLevel, 0.0f);
    // Repeated because the gains read the freeze state, which switchOff has just been told to
    // update.
    updateFeedbackAndInput();
    updateDryWet();
}

void QX3DelayImpl::setGroupMode(bool group)
{
    m_groupForm = group;
    // Leaving the group form changes no setting: the values set below stay until their own setters
    // are called.
    if (!group) return;
    setFeedback(0.7f);
    setFilter(0.48f);
    setDryWet(0.5f);
    setFreeze(0);
    m_freeRate = 0;
    m_freeAmount.setTarget(0, 0, 0.0f);
    updateFeedbackAndInput();
}

void QX3DelayImpl::setTempo(float beatsPerSecond)
{
    m_tempo = beatsPerSecond;
    m_tempoSet = true;
    const float samples = samplesPer32nd(m_sampleRate, beatsPerSecond);
    // Sent before every block: an unchanged tempo must not restart a glide.
    if (samples != m_samplesPer32nd.target(0, 0)) m_samplesPer32nd.setTarget(0, 0, samples);
}

void QX3DelayImpl::setSampleRate(float rate)
{
    // The negated comparison also rejects NaN, and the second test infinity, so the old rate stays
    // in force.
    if (!(rate > 0.0f) || !std::isfinite(rate)) return;
    m_sampleRate = rate;
    m_params.setLength(rate, kRampSeconds);
    m_freeAmount.setLength(rate, kFreeRateSeconds);
    m_samplesPer32nd.setLength(rate, kTempoSeconds);
    // The lines are cleared only if resize reports a change; clear also makes the next block snap
    // its ramps.
    if (m_lines.resize(tempoDelayLineLog2(rate))) clear();
    // The free time and the filter corners are counted against the rate.
    setRate(m_rate);
    setFilter(m_filter);
    if (m_tempoSet) setTempo(m_tempo);
}

void QX3DelayImpl::activate()
{
    m_params.setTarget(Gains, FreezeLevel, 0.0f);
    m_freeze.activate(m_on);
    updateFeedbackAndInput();
    // With a request pending, the dry signal starts at full level and stays there until the
    // request is engaged. This must come before the jump below, which makes it the starting value.
    if (m_freeze.pending) m_params.setTarget(Mix, Dry, 1.0f);
    m_params.jumpToTargets();
    m_freeAmount.jumpToTargets();
    m_samplesPer32nd.jumpToTargets();
}

void QX3DelayImpl::clear()
{
    m_lines.clear();
    m_filterIn = m_filterOut = _mm_setzero_ps();
    m_g = m_a = m_b = _mm_setzero_ps();
    m_lowPassGUsed = m_highPassGUsed = 0.0f;
    m_lineInputLeft = m_lineInputRight = 0.0f;
    // Makes the next process call snap the ramps and rebuild the filter coefficients, which were
    // zeroed above.
    m_reset = true;
}

void QX3DelayImpl::getValueText(char* text, size_t size) const
{
    if (size == 0) return;
    if (m_freeRate) {
        // The free rate reads from 1.00 at knob 0 down to 0.03 at knob 1.
        std::snprintf(text, size, "%.2f", double(1.0f - 0.97f * m_rate));
        return;
    }
    delayDivisionText(m_groupForm ? m_groupKnob : m_rate, text, size);
}

float QX3DelayImpl::saturate(float y)
{
    // The curve is flat at the clamp, where 512 gives 512 - 256 = 256, so the output stays within
    // -256..256 and bends without a corner. Infinities are clamped too, but NaN passes through and
    // is left to the check at the block's end.
    const float s = std::clamp(y, -512.0f, 512.0f);
    return s - s * std::fabs(s) * 0.0009765625f;
}

// ---- derived targets ----

void QX3DelayImpl::updateFeedbackAndInput()
{
    const bool on = m_on != 0;
    const bool frozen = m_freeze.frozen != 0;
    const float fb = m_shapedFeedback;
    // Unity holds the loop only while frozen and on. When switched off, the normal feedback
    // remains, so the echoes die away.
    const float feedbackGain = frozen && on ? 1.0f : fb * kFeedbackScale;
    float h = fb;
    if (fb > 0.5f) {
        // Above half feedback the input backs off little, and less still
        // at long free times, where the echoes spread out anyway.
        const float x = m_rate;
        const float q = x <= 0.3f ? x : 0.28f * ((x - 0.3f) * 1.4285715f) * ((x - 0.3f) * 1.4285715f);
        const float e = (fb - 0.5f) * 2.0f;
        // In the group form fb is 0.805 and the free rate off, so e = 0.61 and h = 0.037.
        h = e * e * (float(m_freeRate) * q + 0.1f);
    }
    // A frozen or switched-off delay takes in nothing new. The group form, when on, gives 0.158 +
    // 1 - 0.037 = 1.12.
    const float inputGain = frozen ? 0.0f : (0.33f * m_filter + 1.0f - h) * float(m_on);
    m_params.setTarget(Gains, InputGain, inputGain);
    m_params.setTarget(Gains, FeedbackGain, feedbackGain);
}

void QX3DelayImpl::updateDryWet()
{
    const float d = m_dryWet;
    const bool on = m_on != 0;
    float dry, wet;
    if (m_freeze.frozen) {
        wet = on ? 1.0f : (2.0f - d) * d;
        dry = on ? 0.0f : 1.0f;
    } else {
        wet = (2.0f - d) * d;
        // The dry signal stays full up to d = 0.5 and then falls as a square: d = 0.75 gives a =
        // 0.5 and dry 0.25, with wet at 0.94. When off, dry is 1 while wet is kept, so the tail is
        // still heard.
        const float a = std::min(1.0f, 2.0f * (1.0f - d));
        dry = on ? a * a : 1.0f;
    }
    m_params.setTarget(Mix, Dry, dry);
    m_params.setTarget(Mix, Wet, wet);
}

void QX3DelayImpl::engageFreezeRequest()
{
    // Comes first, because the level and both updates below read the frozen state it settles.
    m_freeze.engage();
    m_params.setTarget(Gains, FreezeLevel, float(m_freeze.frozen));
    updateFeedbackAndInput();
    updateDryWet();
}

QX3DelayImpl::Levels QX3DelayImpl::targets() const
{
    // The values fill Levels by position, so this list and the one in currents must keep the same
    // order.
    const auto& p = m_params;
    return {p.target(Gains, InputGain), p.target(Gains, FreezeLevel), p.target(Gains, FeedbackGain),
            p.target(Mix, Dry),         p.target(Mix, Wet),           p.target(Mix, LowPassG),
            p.target(Mix, HighPassG),   p.target(Time, Division),     p.target(Time, FreeTime),
            m_freeAmount.target(0, 0),  m_samplesPer32nd.target(0, 0)};
}

QX3DelayImpl::Levels QX3DelayImpl::currents() const
{
    const auto& p = m_params;
    return {p.current(Gains, InputGain), p.current(Gains, FreezeLevel), p.current(Gains, FeedbackGain),
            p.current(Mix, Dry),         p.current(Mix, Wet),           p.current(Mix, LowPassG),
            p.current(Mix, HighPassG),   p.current(Time, Division),     p.current(Time, FreeTime),
            m_freeAmount.current(0, 0),  m_samplesPer32nd.current(0, 0)};
}

float QX3DelayImpl::currentDelay() const
{
    const float l = m_freeAmount.current(0, 0);
    float m = 0.0f;
    if (l < 1.0f) {
        const float k = std::min(std::max(0.0f, m_params.current(Time, Division)), float(kLastDelayDivision));
        // Only the whole part of the index counts, so during a division glide this reports the row
        // being left or passed, like times[0] in process, not a blend of two.
        m = kDivisions[int32_t(k)] * m_samplesPer32nd.current(0, 0);
    }
    // A quarter of the way to the free time, 1000 samples with a free time of 5000 gives 2000.
    if (l > 0.0f) m += (m_params.current(Time, FreeTime) - m) * l;
    return m;
}

// ---- audio ----

void QX3DelayImpl::snapRamps()
{
    m_params.jumpToTargets();
    m_params.markChanged();
    m_freeAmount.jumpToTargets();
    m_freeAmount.markChanged();
    m_samplesPer32nd.jumpToTargets();
    m_samplesPer32nd.markChanged();
}

void QX3DelayImpl::process(float* left, float* right, uint32_t frames)
{
    // Done before the empty-block return; m_reset stays set in that case, so the next block with
    // samples still rebuilds its coefficients.
    if (m_reset) snapRamps();
    if (frames == 0) return;

    const __m128 one = _mm_set1_ps(1.0f);
    // Lanes 0 and 1 low-pass: g (x + x'); lanes 2 and 3 high-pass: x - x'.
    const __m128 lowLanes = _mm_castsi128_ps(_mm_setr_epi32(-1, -1, 0, 0));

    for (uint32_t n = 0; n < frames; ++n) {
        const float inLeft = left[n];
        const float inRight = right[n];

        // Ticks come at the control rate, steps on every sample; both precede the reads below so
        // that the whole sample uses one set of values.
        if (m_clock.advance()) {
            m_params.tick();
            m_freeAmount.tick();
            m_samplesPer32nd.tick();
        }
        m_params.step();
        m_freeAmount.step();
        m_samplesPer32nd.step();

        if (m_freeze.pending) ++m_freeze.counter;

        // Times: the division and the next, moved towards the free time by
        // the free-rate amount.
        const float l = m_freeAmount.current(0, 0);
        const float divisionIndex = m_params.current(Time, Division);
        float times[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        float r = 0.0f;
        if (l < 1.0f) {
            // Limits the index so that o + 1 stays inside the table. At index 2.25, o is 2 and r
            // 0.25: the rows hold 8 and 6 units, and the echo is three quarters of the first and
            // one quarter of the second.
            const float k = std::min(std::max(0.0f, divisionIndex), float(kLastDelayDivision));
            const int32_t o = int32_t(k);
            r = k - float(o);
            const float spp = m_samplesPer32nd.current(0, 0);
            times[0] = times[2] = kDivisions[o] * spp;
            times[1] = times[3] = kDivisions[o + 1] * spp;
        }
        if (l > 0.0f) {
            const float freeTime = m_params.current(Time, FreeTime);
            // All four times approach the same free time, so at l = 1 the two rows coincide.
            for (float& t : times) t += (freeTime - t) * l;
        }

        // The request waits for more samples than the current delay time, counted from when it
        // became pending, so a full loop has passed through the lines first.
        if (m_freeze.pending && float(m_freeze.counter) > times[0]) engageFreezeRequest();

        // Writes what the previous sample left at its end. That pair is kept in members so that
        // the loop carries on across block borders.
        m_lines.left().write(m_lineInputLeft);
        m_lines.right().write(m_lineInputRight);

        const __m128 taps = m_lines.read(times);
        float tapLeft = lane(taps, 0);
        float tapRight = lane(taps, 2);
        // Only a division glide in synchronised time crossfades the rows;
        // elsewhere the row's own tap is the echo.
        if (m_params.isMoving(Time, Division) && l < 1e-4f) {
            tapLeft += (lane(taps, 1) - tapLeft) * r;
            tapRight += (lane(taps, 3) - tapRight) * r;
        }

        // Coefficients whenever a g moved since they were made (and after a
        // clear): a = 1 / (1 + g) from the reciprocal estimate and one
        // Newton step, b = g - 1.
        const float lowPassG = m_params.current(Mix, LowPassG);
        const float highPassG = m_params.current(Mix, HighPassG);
        if (m_reset || std::fabs(lowPassG - m_lowPassGUsed) + std::fabs(highPassG - m_highPassGUsed) != 0.0f) {
            m_lowPassGUsed = lowPassG;
            m_highPassGUsed = highPassG;
            m_g = _mm_setr_ps(lowPassG, lowPassG, highPassG, highPassG);
            const __m128 d = _mm_add_ps(one, m_g);
            const __m128 e = _mm_rcp_ps(d);
            m_a = _mm_sub_ps(_mm_add_ps(e, e), _mm_mul_ps(_mm_mul_ps(e, e), d));
            m_b = _mm_sub_ps(m_g, one);
        }

        // Lanes 2 and 3 receive the previous sample's low-pass outputs, so the high-pass runs one
        // sample behind and both filters fit in a single vector step.
        const __m128 x = _mm_movelh_ps(_mm_setr_ps(tapLeft, tapRight, 0.0f, 0.0f), m_filterOut);
        const __m128 numerator = _mm_or_ps(_mm_and_ps(lowLanes, _mm_mul_ps(m_g, _mm_add_ps(x, m_filterIn))),
                                           _mm_andnot_ps(lowLanes, _mm_sub_ps(x, m_filterIn)));
        // This is (numerator - (g - 1) y') / (1 + g). For a constant input the low-pass settles at
        // y = x and the high-pass at 0.
        const __m128 y = _mm_mul_ps(_mm_sub_ps(numerator, _mm_mul_ps(m_b, m_filterOut)), m_a);
        m_filterIn = x;
        m_filterOut = y;

        // The saturated value feeds both the output and the loop, so what is heard is what is
        // repeated.
        const float outLeft = saturate(lane(y, 2));
        const float outRight = saturate(lane(y, 3));

        const float feedbackGain = m_params.current(Gains, FeedbackGain);
        // The freeze level moves the gain from the feedback value to 1: at 0.5 with a feedback
        // gain of 0.8 it is 0.9.
        const float loopGain = feedbackGain + m_params.current(Gains, FreezeLevel) * (1.0f - feedbackGain);
        const float inputGain = m_params.current(Gains, InputGain);
        m_lineInputLeft = loopGain * outLeft + inputGain * inLeft;
        m_lineInputRight = loopGain * outRight + inputGain * inRight;

        const float dry = m_params.current(Mix, Dry);
        const float wet = m_params.current(Mix, Wet);
        left[n] = dry * inLeft + wet * outLeft;
        right[n] = dry * inRight + wet * outRight;
    }
    // Must come before the recovery below: a clear there sets m_reset again, and that has to last
    // until the next block.
    m_reset = false;
    // A non-finite sample in the lines comes round for good: it shows in
    // the block that reads it, and the lines are cleared after that block.
    recoverState(blockFinite(left, right, frames), [this] { clear(); });
}

} // namespace Hcy::FXCORE
