#include "libs/fxcore/DelayImpl.h"

#include <algorithm>
#include <cmath>

#include "libs/fxcore/Conversions.h"
#include "libs/fxcore/StateRecovery.h"

namespace Hcy::FXCORE {

namespace {

constexpr float kRampSeconds = 0.05f;

// Ramp lanes.
enum : int { Gains = 0, Mix = 1, Time = 2 };
enum : int { InputGain = 0, FreezeLevel = 1, FeedbackGain = 2, SpreadOffset = 3 };
enum : int { Dry = 0, Wet = 1, LowPassG = 2, HighPassG = 3 };
enum : int { Division = 1 };

// Per division, in 1/32 notes: the left time at this row and at the next,
// and the right times that spread gives (a longer division on the right).
struct DivisionRow {
    float left, leftNext, right, rightNext;
};
constexpr DivisionRow kDivisions[kDelayDivisions] = {
    {32, 12, 32, 16}, {12, 8, 16, 12}, {8, 6, 12, 8}, {6, 4, 8, 6}, {4, 2, 6, 4}, {2, 1, 4, 1}, {1, 1, 1, 1},
};

// Loop filter corners as MIDI pitches, indexed by 10 (FILTER + 1): FILTER
// 0 .. 1 reaches entries 10 to 20, where the band narrows from 2.6 Hz ..
// 21.7 kHz to 359.5 .. 4921 Hz.
constexpr int32_t kFilterEntries = 21;
constexpr float kHighPassPitch[kFilterEntries] = {-20, -20, -20, -20, -20, -20,  -20,  -20,  -20,  -20, -20,
                                                  -9,  12.5, 30, 44.5, 51,  55,   59.5, 63.5, 64.5, 65.5};
constexpr float kLowPassPitch[kFilterEntries] = {143,   143,   143, 143,   142,   142,   141.5, 141,   139.5, 138, 136.5,
                                                 134.5, 132.5, 130.5, 128, 124.2, 119.8, 114.3, 111.8, 111.1, 110.8};

// The loop gain stays below 1 (0.91 of the shaped knob) unless the filter
// narrows the band, which takes energy out that the boost gives back.
constexpr float kFeedbackScale = 0.91f;

float lane(__m128 v, int k)
{
    alignas(16) float f[4];
    _mm_store_ps(f, v);
    return f[k];
}

} // namespace

DelayImpl::DelayImpl() : m_lines(tempoDelayLineLog2(44100.0f))
{
    m_params.setLength(m_sampleRate, kRampSeconds);
    m_samplesPer32nd.setLength(m_sampleRate, kRampSeconds);
    m_clock.tickAtNextSample();
    m_params.setTarget(Time, Division, float(delayDivisionIndex(m_rate)));
    setFilter(0.0f);
    setFeedback(0.0f);
    setDryWet(0.0f);
    clear();
}

// ---- controls ----

void DelayImpl::setGroupKnob(float k)
{
    m_groupKnob = k;
    if (!m_groupForm) return;
    // The lower half fades the echo in, the upper half adds feedback.
    setFeedback(std::max(0.0f, 2.0f * k - 1.0f));
    setDryWet(std::min(k, 0.5f));
}

void DelayImpl::setGroupOn(int32_t b)
{
    m_groupOn = b;
    if (m_groupForm) setOn(b);
}

void DelayImpl::setRate(float x)
{
    m_rate = x;
    m_params.setTarget(Time, Division, float(delayDivisionIndex(x)));
}

void DelayImpl::setSpread(int32_t b)
{
    m_spreadButton = b > 0 ? 1 : 0;
    m_spreadActive = m_spreadButton * m_on;
}

void DelayImpl::setFeedback(float x)
{
    m_feedback = x;
    const float shaped = x * (1.666f - 0.666f * std::fabs(x));
    m_shapedFeedback = shaped * shaped;
    updateFeedbackAndInput();
}

void DelayImpl::setFreeze(int32_t b)
{
    if (b > 0) {
        m_freeze.press(m_on);
        return;
    }
    m_freeze.release();
    m_params.setTarget(Gains, FreezeLevel, 0.0f);
    updateFeedbackAndInput();
    updateDryWet();
}

void DelayImpl::setFilter(float x)
{
    m_filter = x;
    const float a = std::clamp((x + 1.0f) * 0.5f * 20.0f, 0.0f, float(kFilterEntries - 1));
    const int32_t i = int32_t(a);
    const float f = a - float(i);
    // The entry after the last is 0 and only ever weighted by 0.
    const float hpNext = i + 1 < kFilterEntries ? kHighPassPitch[i + 1] : 0.0f;
    const float lpNext = i + 1 < kFilterEntries ? kLowPassPitch[i + 1] : 0.0f;
    const float hpPitch = kHighPassPitch[i] + (hpNext - kHighPassPitch[i]) * f;
    const float lpPitch = kLowPassPitch[i] + (lpNext - kLowPassPitch[i]) * f;
    const float limit = 0.494f * m_sampleRate;
    m_highPassHz = std::min(pitchToHz(hpPitch), limit);
    m_lowPassHz = std::min(pitchToHz(lpPitch), limit);
    m_params.setTarget(Mix, LowPassG, onePoleG(m_lowPassHz, m_sampleRate));
    m_params.setTarget(Mix, HighPassG, onePoleG(m_highPassHz, m_sampleRate));
    m_filterBoost = x > 0.2f ? (x - 0.2f) * 0.225f : 0.0f;
    updateFeedbackAndInput();
}

void DelayImpl::setDryWet(float d)
{
    m_dryWet = d;
    updateDryWet();
}

void DelayImpl::setOn(int32_t b)
{
    m_on = b > 0 ? 1 : 0;
    updateFeedbackAndInput();
    m_spreadActive = m_on * m_spreadButton;
    if (m_on) {
        // Switching on resolves the freeze button after one delay time, as
        // a press would.
        m_freeze.switchOn();
        return;
    }
    m_freeze.switchOff();
    m_params.setTarget(Gains, FreezeLevel, 0.0f);
    updateFeedbackAndInput();
    updateDryWet();
}

void DelayImpl::setGroupMode(bool group)
{
    m_groupForm = group;
    if (!group) return;
    m_rate = 0.5f;
    m_params.setTarget(Time, Division, float(delayDivisionIndex(m_rate)));
    setFilter(0.0f);
    setFreeze(0);
    m_spreadButton = 0;
    m_spreadActive = 0;
}

void DelayImpl::setTempo(float beatsPerSecond)
{
    m_tempo = beatsPerSecond;
    m_tempoSet = true;
    const float samples = samplesPer32nd(m_sampleRate, beatsPerSecond);
    // The wrapper sends the tempo before every block: an unchanged tempo
    // must not restart a running glide, or the glide would depend on the
    // block size.
    if (samples != m_samplesPer32nd.target(0, 0)) m_samplesPer32nd.setTarget(0, 0, samples);
}

void DelayImpl::setSampleRate(float rate)
{
    if (!(rate > 0.0f) || !std::isfinite(rate)) return;
    m_sampleRate = rate;
    m_params.setLength(rate, kRampSeconds);
    m_samplesPer32nd.setLength(rate, kRampSeconds);
    if (m_lines.resize(tempoDelayLineLog2(rate))) clear();
    // Everything counted in samples or set against the rate follows it.
    setFilter(m_filter);
    updateDryWet();
    if (m_tempoSet) setTempo(m_tempo);
}

void DelayImpl::activate()
{
    m_params.setTarget(Gains, FreezeLevel, 0.0f);
    m_freeze.activate(m_on);
    updateFeedbackAndInput();
    // A pending freeze keeps the dry signal until it engages.
    if (m_freeze.pending) m_params.setTarget(Mix, Dry, 1.0f);
    m_params.jumpToTargets();
    m_samplesPer32nd.jumpToTargets();
}

void DelayImpl::clear()
{
    m_lines.clear();
    m_filters.clear();
    m_lowPass = OnePoleCoefficients{};
    m_highPass = OnePoleCoefficients{};
    m_lineInputLeft = m_lineInputRight = 0.0f;
    m_reset = true;
}

void DelayImpl::getValueText(char* text, size_t size) const
{
    delayDivisionText(m_groupForm ? m_groupKnob : m_rate, text, size);
}

// ---- derived targets ----

void DelayImpl::updateFeedbackAndInput()
{
    const bool on = m_on != 0;
    const bool frozen = m_freeze.frozen != 0;
    const float fb = m_shapedFeedback;
    const float feedbackGain = frozen && on ? 1.0f : fb * kFeedbackScale + m_filterBoost;
    // Less input as the feedback grows, so that the echoes do not pile up
    // louder than the signal; the filter's losses are made up by more.
    const float h = fb <= 0.5f ? fb : 0.5f * (2.0f * fb - 1.0f) * (2.0f * fb - 1.0f);
    const float inputGain = frozen ? 0.0f : (0.33f * m_filter + 1.0f - h) * float(m_on);
    m_params.setTarget(Gains, InputGain, inputGain);
    m_params.setTarget(Gains, FeedbackGain, feedbackGain);
}

void DelayImpl::updateDryWet()
{
    const float d = m_dryWet;
    const bool on = m_on != 0;
    float dry, wet, offset;
    if (m_freeze.frozen) {
        wet = on ? 1.0f : (2.0f - d) * d;
        dry = on ? 0.0f : 1.0f;
        offset = 0.0f;
    } else {
        wet = (2.0f - d) * d;
        const float a = std::min(1.0f, 2.0f * (1.0f - d));
        dry = on ? a * a : 1.0f;
        offset = std::round(0.002f * m_sampleRate * d * (1.0f - d));
    }
    m_params.setTarget(Mix, Dry, dry);
    m_params.setTarget(Mix, Wet, wet);
    m_params.setTarget(Gains, SpreadOffset, offset);
}

void DelayImpl::engageFreezeRequest()
{
    m_freeze.engage();
    m_params.setTarget(Gains, FreezeLevel, float(m_freeze.frozen));
    updateFeedbackAndInput();
    updateDryWet();
}

DelayImpl::Levels DelayImpl::targets() const
{
    const auto& p = m_params;
    return {p.target(Gains, InputGain), p.target(Gains, FreezeLevel), p.target(Gains, FeedbackGain),
            p.target(Gains, SpreadOffset), p.target(Mix, Dry), p.target(Mix, Wet), p.target(Mix, LowPassG),
            p.target(Mix, HighPassG), p.target(Time, Division), m_samplesPer32nd.target(0, 0)};
}

DelayImpl::Levels DelayImpl::currents() const
{
    const auto& p = m_params;
    return {p.current(Gains, InputGain), p.current(Gains, FreezeLevel), p.current(Gains, FeedbackGain),
            p.current(Gains, SpreadOffset), p.current(Mix, Dry), p.current(Mix, Wet), p.current(Mix, LowPassG),
            p.current(Mix, HighPassG), p.current(Time, Division), m_samplesPer32nd.current(0, 0)};
}

// ---- audio ----

void DelayImpl::process(float* left, float* right, uint32_t frames)
{
    if (m_reset) {
        // After a clear every glide starts where it is meant to be.
        m_params.jumpToTargets();
        m_params.markChanged();
        m_samplesPer32nd.jumpToTargets();
        m_samplesPer32nd.markChanged();
    }
    if (frames == 0) return;

    for (uint32_t n = 0; n < frames; ++n) {
        const float inLeft = left[n];
        const float inRight = right[n];

        if (m_clock.advance()) {
            m_params.tick();
            m_samplesPer32nd.tick();
        }
        m_params.step();
        m_samplesPer32nd.step();

        if (m_freeze.pending) ++m_freeze.counter;

        // Times of the four taps: this row and the next, left and right.
        const float k = std::min(std::max(0.0f, m_params.current(Time, Division)), float(kLastDelayDivision));
        const int32_t row = int32_t(k);
        const float r = k - float(row);
        const DivisionRow& d = kDivisions[row];
        const float rightAt = m_spreadActive ? d.right : d.left;
        const float rightNext = m_spreadActive ? d.rightNext : d.leftNext;
        const float spp = m_samplesPer32nd.current(0, 0);
        const float offset = m_params.current(Gains, SpreadOffset);
        const float times[4] = {d.left * spp + offset, d.leftNext * spp + offset, rightAt * spp - offset,
                                rightNext * spp - offset};

        // The line now holds a whole loop of the input since the request.
        if (m_freeze.pending && float(m_freeze.counter) > times[0]) engageFreezeRequest();

        m_lines.left().write(m_lineInputLeft);
        m_lines.right().write(m_lineInputRight);

        // Whole delays read the stored samples; anything else (a glide, a
        // crossfade between rows) reads Catmull-Rom values.
        const __m128 taps = m_lines.read(times);
        float tapLeft = lane(taps, 0);
        float tapRight = lane(taps, 2);
        if (r != 0.0f) {
            tapLeft += (lane(taps, 1) - tapLeft) * r;
            tapRight += (lane(taps, 3) - tapRight) * r;
        }

        // Coefficients follow their g whenever it moved (a glide, a jump,
        // the snap after a clear).
        const float lowPassG = m_params.current(Mix, LowPassG);
        const float highPassG = m_params.current(Mix, HighPassG);
        if (m_reset || lowPassG != lane(m_lowPass.g, 0)) m_lowPass.set(_mm_set1_ps(lowPassG));
        if (m_reset || highPassG != lane(m_highPass.g, 0)) m_highPass.set(_mm_set1_ps(highPassG));
        m_reset = false;

        // Lanes 0 and 1 filter the new taps, lanes 2 and 3 the previous
        // frame's output of lanes 0 and 1 again.
        const __m128 x = _mm_movelh_ps(_mm_setr_ps(tapLeft, tapRight, 0.0f, 0.0f), m_filters.highOut);
        const __m128 z = m_filters.process(x, m_lowPass, m_highPass);
        const float outLeft = lane(z, 2);
        const float outRight = lane(z, 3);

        const float feedbackGain = m_params.current(Gains, FeedbackGain);
        const float loopGain = feedbackGain + m_params.current(Gains, FreezeLevel) * (1.0f - feedbackGain);
        const float inputGain = m_params.current(Gains, InputGain);
        m_lineInputLeft = loopGain * outLeft + inputGain * inLeft;
        m_lineInputRight = loopGain * outRight + inputGain * inRight;

        const float dry = m_params.current(Mix, Dry);
        const float wet = m_params.current(Mix, Wet);
        left[n] = dry * inLeft + wet * outLeft;
        right[n] = dry * inRight + wet * outRight;
    }
    // A non-finite sample in the lines comes round for good: it shows in
    // the block that reads it, and the lines are cleared after that block.
    recoverState(blockFinite(left, right, frames), [this] { clear(); });
}

} // namespace Hcy::FXCORE
