/*
 * Runs a stereo echo loop whose length is a note value times the current length of a thirty-second
 * note. Setters store raw inputs in one shared state and mark it changed; the next control tick
 * turns them into targets, which linear ramps approach. For a frame, the input and the previous
 * echo go into two rings written in step, then a fractional read passes the filters and the
 * saturation and is both heard and fed back. Call setSampleRate before activate, which derives its
 * constants from the rate, and activate before process. A later rate change needs deactivate
 * before it and activate after it.
 */
#include "libs/fx4/RampDelay.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <xmmintrin.h>

#include "libs/fxcore/DelayLine.h"
#include "libs/fxcore/OnePole.h"

namespace Hcy::FX4 {

using Hcy::FXCORE::DelayLine;

namespace {

constexpr Hcy::FXCORE::BeatDivision kRates[] = {
    {4, 4, "4/4"}, {3, 8, "3/8"}, {1, 4, "1/4"}, {3, 16, "3/16"}, {1, 8, "1/8"}, {1, 16, "1/16"}, {1, 32, "1/32"},
};
// The count is written by hand, so it has to change together with the rows above.
constexpr Hcy::FXCORE::BeatDivisionTable kRateTable(kRates, 7);

// Glide times: thirty-seconds and the text shown.
struct Duration {
    float thirtySeconds;
    const char* label;
};
// rowOf() gives 0..6 and its result indexes this array without a further check, so the clamp there
// and the number of rows here belong together.
constexpr Duration kDurations[] = {
    {8.0f, "1/4"}, {16.0f, "2/4"}, {32.0f, "4/4"}, {64.0f, "2  bars"}, {128.0f, "4  bars"}, {256.0f, "8  bars"}, {512.0f, "16 bars"},
};

// Note numbers of the filters' corners at FILTER x 4 = 0..4.
constexpr float kHighPassNotes[] = {12.0f, 12.0f, 12.0f, 60.0f, 130.0f};
// At FILTER 0.5 both corners are at their open ends, notes 12 and 130. Below that only the
// low-pass moves, above it only the high-pass.
constexpr float kLowPassNotes[] = {12.0f, 83.0f, 130.0f, 130.0f, 130.0f};

// The group form has no knobs for these three, so the accessors of the state put them in place of
// the knob values. 0.5 picks duration row 3, which is 64 thirty-seconds.
constexpr float kGroupDuration = 0.5f;
constexpr float kGroupFilter = 0.48f;
constexpr float kGroupDryWet = 0.5f;

// In the default rounding mode ties go to the even neighbour: 1.5 and 2.5 both give 2.
int32_t roundToInt(float x) { return int32_t(std::nearbyint(x)); }

// Spreads 0..1 over seven rows, the two end rows getting half the width of the others. 0.25 gives
// 1.5 and so row 2; values outside 0..1 end at row 0 or 6.
int32_t rowOf(float x) { return std::clamp(roundToInt(x * 6.0f), 0, 6); }

// The delay of a rate row in thirty-second notes: 32 x numerator /
// denominator (4/4 is 32, 1/32 is 1).
float thirtySecondsOf(int32_t row)
{
    // For example, 3/16 gives 32 x 3 / 16 = 6 thirty-seconds.
    const Hcy::FXCORE::BeatDivision& r = kRateTable.entry(row);
    return 32.0f * float(r.numerator) / float(r.denominator);
}

// A note number's frequency: the octave's power of two by the exponent and
// a cubic for the rest.
float noteToHz(float note)
{
    // About note / 12, the octaves above note 0. Rounding to the nearest octave leaves t within
    // -0.5..0.5, the short range in which the cubic stays close to 2^t. Note 60 gives l = 4.99975,
    // m = 5 and t = -0.00025, so about 32 x 8.177 = 261.6 Hz.
    const float l = note * 0.0833292f;
    const float m = std::nearbyint(l);
    const float t = l - m;
    return (((0.056f * t + 0.242f) * t + 0.693f) * t + 1.0f) * std::ldexp(1.0f, int(m)) * 8.17742f;
}

float filterNote(const float (&table)[5], float filter)
{
    // Interpolates between neighbouring notes, so the corner moves evenly in pitch and not in Hz.
    // FILTER 0.48 gives a = 1.92: the low-pass note is 83 x 0.08 + 130 x 0.92 = 126.24.
    const float a = std::clamp(filter * 4.0f, 0.0f, 4.0f);
    const int32_t i = int32_t(a);
    const float f = a - float(i);
    // At FILTER 1 the index is already 4, and without the min the neighbour would lie past the end
    // of the table; its weight is 0 there.
    return table[i] * (1.0f - f) + table[std::min(i + 1, 4)] * f;
}

} // namespace

// The part zeroed at every setSampleRate.
struct RampDelayState {
    // The control tick only tests whether any bit is set and then recomputes all targets, so a new
    // input needs a bit here but no branch of its own.
    enum Input : uint32_t {
        ModeInput = 1u << 0,
        OnGroupInput = 1u << 1,
        OnSingleInput = 1u << 2,
        FreezeInput = 1u << 3,
        DurationInput = 1u << 4,
        GroupKnobInput = 1u << 5,
        RateInput = 1u << 6,
        DryWetInput = 1u << 7,
        FilterInput = 1u << 8,
        FeedbackPlusInput = 1u << 9,
    };

    // A value that moves linearly to a new target in 25 ms, a step at every
    // control tick.
    struct Smoothed {
        float value;
        float start;
        float difference;
        float position; // 0 at a new target, 1 when arrived
        float target;

        void jump(float to)
        {
            value = start = target = to;
            difference = 0.0f;
            position = 1.0f;
        }
        // Leaving early on an unchanged target matters because applyTargets() passes in all levels
        // whenever one input changes: without it, moving one knob would restart the ramps of the
        // others. A real change starts from the present value, so a ramp can be redirected midway
        // without a jump.
        void retarget(float to)
        {
            if (to == target) return;
            target = to;
            start = value;
            difference = to - value;
            position = 0.0f;
        }
        // Returns true on the arriving tick as well, so that a caller computing something from the
        // value also does so for the final one.
        bool tick(float increment)
        {
            if (position >= 1.0f) return false;
            position = std::min(position + increment, 1.0f);
            value = start + difference * position;
            return true;
        }
    };

    // Inputs as the effect wrote them.
    float sampleRate;
    int32_t group;
    int32_t onGroup;
    int32_t onSingle;
    int32_t freeze;
    int32_t feedbackPlus;
    float duration;
    float tempo; // beats per second
    float groupKnob;
    float rateKnob;
    float dryWet;
    float filter;
    // Set by the setters and cleared by the control tick that applies the inputs.
    uint32_t changed;

    // Fixed at activation.
    int32_t controlPeriod;
    int32_t controlCounter;
    float rampIncrement;
    double ticksPerSample;
    float minimumCutoff;
    float maximumCutoff;
    float piOverRate;
    double halfTimeCoefficient; // of the samples-per-thirty-second glide

    // Samples per thirty-second note, from the tempo and as it glides. In
    // double: a float glide with so small a coefficient would stall up to
    // half a sample short of its target.
    double thirtySecondTarget;
    double thirtySecond;

    // The delay length in thirty-seconds and its glide.
    float length;
    float lengthStart;
    float lengthDifference;
    float lengthPosition;
    float lengthTarget;

    Smoothed inputGain;
    Smoothed feedbackGain;
    Smoothed highPassCutoff;
    Smoothed lowPassCutoff;
    Smoothed dryGain;
    Smoothed wetGain;

    Hcy::FXCORE::OnePoleCoefficients lowPass;
    Hcy::FXCORE::OnePoleCoefficients highPass;
    Hcy::FXCORE::OnePolePair filters; // lanes 0 and 1: left and right
    __m128 feedback;                  // the loop's last output, per lane

    // Switching.
    int32_t appliedOn;
    int32_t switchPending; // the on state takes effect at the first frame
    // The request as last seen, kept so that updateFreeze() can tell a new request from one that
    // continues.
    int32_t freezeRequested;
    int32_t freezeCount; // frames since the freeze was asked for
    int32_t frozen;
    double delay; // frames, of the last frame

    int32_t mode() const { return group ? 1 : 0; }
    float rate() const { return group ? groupKnob : rateKnob; }
    int32_t modeOn() const { return (group ? onGroup : onSingle) != 0; }
    bool plus() const { return !group && feedbackPlus != 0; }
    float dryWetAmount() const { return group ? kGroupDryWet : dryWet; }
    float filterAmount() const { return group ? kGroupFilter : filter; }
    float durationAmount() const { return group ? kGroupDuration : duration; }
    // Depends on appliedOn, so whoever changes the on state has to do it before calling
    // updateFreeze().
    bool freezeAsked() const { return !group && freeze != 0 && appliedOn; }

    void setTempo(float beatsPerSecond)
    {
        tempo = beatsPerSecond;
        // No tempo (or none that makes sense) counts as the slowest.
        const float bps = beatsPerSecond > 0.01f ? beatsPerSecond : 0.01f;
        // A beat is 8 thirty-seconds: at 48 kHz and 2 beats per second this is 48000 / 16 = 3000
        // frames, and a 4/4 delay is 32 x 3000 = 96000. A NaN tempo fails the comparison above and
        // also ends at 0.01.
        thirtySecondTarget = std::nearbyint(double(sampleRate) / (double(bps) * 8.0));
    }

    void setCoefficients()
    {
        const auto g = [this](float hz) {
            // The upper limit of 8/17 of the rate keeps x at or below about 1.48, short of pi/2,
            // where the tangent has its pole. At a rate of 22050 Hz a corner of 14.9 kHz is held
            // at about 10376 Hz.
            const float x = piOverRate * std::clamp(hz, minimumCutoff, maximumCutoff);
            const float x2 = x * x;
            // The first three terms of the series for tan(x): x + x^3 / 3 + 2 x^5 / 15.
            return _mm_set1_ps(x + (0.333333f + 0.133333f * x2) * x2 * x);
        };
        highPass.set(g(highPassCutoff.value));
        lowPass.set(g(lowPassCutoff.value));
    }

    // Every level's target and the delay length from the inputs and the
    // switch state: ramped and glided, or with `glide` false (activation)
    // taken at once.
    void applyTargets(bool glide)
    {
        const float r = rate();
        float base = 0.9f;
        // With the higher feedback less input enters the loop, and less still as the rate knob
        // rises past 0.4: 0.7 up to there, 0.65 at 0.7 and 0.5 at 1.
        if (plus()) {
            const float over = (r - 0.4f) * 1.6666666f;
            base = r > 0.4f ? 0.7f - 0.2f * over * over : 0.7f;
        }
        const float dw = dryWetAmount();
        // Dry stays full up to D/W 0.5 and then falls as a square. At 0.75 dryOn is 0.5 and the
        // dry gain 0.25, while the wet gain is 0.75 x 1.25 = 0.9375.
        const float dryOn = std::min(1.0f, 2.0f * (1.0f - dw));
        // The order has to match the pointers in levels below. The wet gain does not depend on
        // appliedOn, which lets the echoes ring on after switching off; a freeze closes the input
        // and the dry path and leaves the loop alone at gain 1.
        const float targets[6] = {
            frozen ? 0.0f : base * float(appliedOn),
            frozen ? 1.0f : plus() ? 0.9449f : 0.52f,
            noteToHz(filterNote(kHighPassNotes, filterAmount())),
            noteToHz(filterNote(kLowPassNotes, filterAmount())),
            !appliedOn ? 1.0f : frozen ? 0.0f : dryOn * dryOn,
            frozen ? 1.0f : dw * (2.0f - std::fabs(dw)),
        };
        Smoothed* levels[6] = {&inputGain, &feedbackGain, &highPassCutoff, &lowPassCutoff, &dryGain, &wetGain};
        for (int i = 0; i < 6; ++i) {
            if (glide) levels[i]->retarget(targets[i]);
            else levels[i]->jump(targets[i]);
        }

        // Compared with the target further down and not with the present length, so a refresh
        // caused by another input leaves a running glide undisturbed.
        const float newLength = thirtySecondsOf(kRateTable.indexAt(r));
        if (!glide) {
            length = lengthStart = lengthTarget = newLength;
            lengthDifference = 0.0f;
            lengthPosition = 1.0f;
        } else if (newLength != lengthTarget) {
            // From wherever a glide under way has got to.
            lengthTarget = newLength;
            lengthStart = length;
            lengthDifference = newLength - length;
            lengthPosition = 0.0f;
        }
    }

    // The order counts: updateFreeze() reads appliedOn, and applyTargets() reads both appliedOn
    // and frozen.
    void switchTo(int32_t on)
    {
        appliedOn = on;
        updateFreeze();
        applyTargets(true);
    }

    // FRZ while on starts the count to one delay length; FRZ off, or
    // switching off, ends a freeze.
    void updateFreeze()
    {
        const int32_t asked = freezeAsked() ? 1 : 0;
        // The count restarts only on a new request, so turning a knob while a freeze is pending
        // does not put it off.
        if (asked && !freezeRequested) freezeCount = 0;
        if (!asked) frozen = 0;
        freezeRequested = asked;
    }

    void controlTick()
    {
        if (changed) {
            changed = 0;
            // Before the first frame has done its switch the on state is left to that step; at a
            // control period of 1 a tick can come ahead of it.
            if (!switchPending && modeOn() != appliedOn) appliedOn = modeOn();
            updateFreeze();
            applyTargets(true);
        }
        inputGain.tick(rampIncrement);
        feedbackGain.tick(rampIncrement);
        dryGain.tick(rampIncrement);
        wetGain.tick(rampIncrement);
        const bool high = highPassCutoff.tick(rampIncrement);
        const bool low = lowPassCutoff.tick(rampIncrement);
        // The coefficients are shared by both channels and recomputed only on ticks where a corner
        // moved.
        if (high || low) setCoefficients();
        if (lengthPosition < 1.0f) {
            // The whole glide lasts the duration's thirty-seconds at the
            // tempo of the moment.
            const float glide = kDurations[rowOf(durationAmount())].thirtySeconds;
            // Two bars at 48 kHz and 2 beats per second: 64 x 3000 x 0.2 = 38400 ticks, or 4
            // seconds. Computed anew at each tick of a glide, so a change of DURATION or tempo
            // alters the pace of what remains without moving the position.
            const double ticks = double(glide) * thirtySecond * ticksPerSample;
            lengthPosition = std::min(lengthPosition + float(1.0 / std::max(ticks, 1.0)), 1.0f);
            length = lengthStart + lengthDifference * lengthPosition;
        }
    }

    // Needs sampleRate to be set, since the values below divide by it or scale with it. The tempo
    // starts at one beat per second, and process() then glides from there to that of the block.
    void activate()
    {
        setTempo(1.0f);
        // 5 at 44.1 and 48 kHz, 11 at 96 kHz. The max keeps the divisions below valid at very low
        // rates.
        controlPeriod = std::max(1, roundToInt(sampleRate * 5.0f / 44100.0f));
        const int32_t ticksPerSecond = std::max(1, roundToInt(sampleRate) / controlPeriod);
        // At 44.1 kHz there are 8820 ticks per second, so a ramp covers 1 / 220.5 of its way per
        // tick.
        rampIncrement = 1.0f / (float(ticksPerSecond) * 0.025f);
        ticksPerSample = double(ticksPerSecond) / double(sampleRate);
        minimumCutoff = sampleRate / 24576.0f;
        maximumCutoff = sampleRate * 8.0f / 17.0f;
        piOverRate = 3.14159f / sampleRate;
        // ln 2 over the frames in 50 ms: at 48 kHz 0.693147 / 2400, about 0.00029 of the remaining
        // gap per frame.
        halfTimeCoefficient = 0.693147 / std::max(1.0, 0.05 * double(sampleRate));
        thirtySecond = thirtySecondTarget;
        controlCounter = 0;
        changed = 0;
        appliedOn = 0;
        switchPending = 1;
        freezeRequested = 0;
        freezeCount = 0;
        frozen = 0;
        // Takes the levels of the off state at once, with appliedOn still 0. An effect whose
        // button is already on then opens its input by a ramp from the first frame.
        applyTargets(false);
        setCoefficients();
    }
};

struct RampDelayEngine {
    RampDelayState s;
    std::unique_ptr<DelayLine> left;
    std::unique_ptr<DelayLine> right;

    explicit RampDelayEngine(uint32_t log2Frames)
        : left(std::make_unique<DelayLine>(log2Frames)), right(std::make_unique<DelayLine>(log2Frames))
    {
        std::memset(static_cast<void*>(&s), 0, sizeof s);
    }

    // Off the render side: a ring of the size the rate needs, silent.
    void reset(float rate)
    {
        const uint32_t log2Frames = RampDelay::ringLog2For(rate);
        // Equal sizes keep their memory and are only cleared. Both rings are always replaced or
        // cleared together, because read() uses the index and mask of the left one for both.
        if (left->length() != (1u << log2Frames)) {
            left = std::make_unique<DelayLine>(log2Frames);
            right = std::make_unique<DelayLine>(log2Frames);
        } else {
            left->clear();
            right->clear();
        }
        // This clears the knob and button inputs too, so they have to be sent again after a rate
        // change.
        std::memset(static_cast<void*>(&s), 0, sizeof s);
        s.sampleRate = rate;
    }

    // Interpolation also reaches the frame at whole + 2. Just below this limit that is still the
    // oldest frame in the ring; at the limit itself the fraction is 0 and the curve returns y0
    // alone. With 2^18 frames the limit is 262142.
    uint32_t maxDelay() const { return left->length() - 2; }

    // The four frames around `delay` frames behind the newest (0 is the
    // newest), of both channels, and their Catmull-Rom value at the
    // fraction: lanes 0 and 1.
    __m128 read(double delay) const
    {
        const uint32_t whole = uint32_t(delay);
        const float fraction = float(delay - double(whole));
        const uint32_t mask = left->mask();
        // Delays whole + 2 .. whole - 1 lie side by side from here, the
        // guard entries covering the wrap.
        const uint32_t base = (left->writeIndex() - 3u - whole) & mask;
        const float* l = left->entries() + base;
        const float* r = right->entries() + base;
        // Memory runs from old to new while the delay counts backwards, so the entries are taken
        // in reverse: a delay of 100.25 lies a quarter of the way from l[2], 100 frames back, to
        // l[1], 101 back.
        const __m128 ym1 = _mm_setr_ps(l[3], r[3], 0.0f, 0.0f);
        const __m128 y0 = _mm_setr_ps(l[2], r[2], 0.0f, 0.0f);
        const __m128 y1 = _mm_setr_ps(l[1], r[1], 0.0f, 0.0f);
        const __m128 y2 = _mm_setr_ps(l[0], r[0], 0.0f, 0.0f);
        return Hcy::FXCORE::catmullRom(ym1, y0, y1, y2, _mm_set1_ps(fraction));
    }

    void process(float* inL, float* inR, uint32_t frames)
    {
        const __m128 limit = _mm_set1_ps(512.0f);
        const __m128 sign = _mm_set1_ps(-0.0f);
        const double maximum = double(maxDelay());
        for (uint32_t i = 0; i < frames; ++i) {
            // Done per frame and not per control tick, so a tempo change moves the read position
            // without steps.
            s.thirtySecond += (s.thirtySecondTarget - s.thirtySecond) * s.halfTimeCoefficient + 1e-18;
            if (++s.controlCounter >= s.controlPeriod) {
                s.controlCounter = 0;
                s.controlTick();
            }
            if (s.switchPending) {
                s.switchPending = 0;
                s.switchTo(s.modeOn());
            }

            // At the slowest tempos the rings hold less than the note value.
            s.delay = std::clamp(double(s.length) * s.thirtySecond, 0.0, maximum);
            // Counting stops once frozen. A delay of 12000 frames freezes on the 11999th counted
            // frame, by which time the ring holds about one delay length recorded since the
            // request.
            if (s.freezeRequested && !s.frozen && ++s.freezeCount >= int32_t(std::nearbyint(s.delay)) - 1) {
                s.frozen = 1;
                s.applyTargets(true);
            }

            const __m128 input = _mm_setr_ps(inL[i], inR[i], 0.0f, 0.0f);
            alignas(16) float written[4];
            // The feedback is the echo of the previous frame, since the read comes after the
            // write. Filters aside, a trip round the loop therefore takes one frame more than the
            // delay.
            _mm_store_ps(written, _mm_add_ps(_mm_mul_ps(_mm_set1_ps(s.inputGain.value), input),
                                             _mm_mul_ps(_mm_set1_ps(s.feedbackGain.value), s.feedback)));
            left->write(written[0]);
            right->write(written[1]);

            const __m128 echo = s.filters.process(read(s.delay), s.lowPass, s.highPass);
            // Soft saturation: v (1 - |v| / 1024) within +-512.
            const __m128 v = _mm_min_ps(_mm_max_ps(echo, _mm_sub_ps(_mm_setzero_ps(), limit)), limit);
            const __m128 magnitude = _mm_andnot_ps(sign, v);
            const __m128 saturated =
                _mm_mul_ps(v, _mm_sub_ps(_mm_set1_ps(1.0f), _mm_mul_ps(magnitude, _mm_set1_ps(1.0f / 1024.0f))));
            s.feedback = saturated;

            alignas(16) float out[4];
            // Uses the input copied before the buffers are overwritten, as the effect works in
            // place.
            _mm_store_ps(out, _mm_add_ps(_mm_mul_ps(saturated, _mm_set1_ps(s.wetGain.value)),
                                         _mm_mul_ps(input, _mm_set1_ps(s.dryGain.value))));
            inL[i] = out[0];
            inR[i] = out[1];
        }
    }
};

namespace {
constinit const RampDelay::StaticProperties g_properties;
constexpr float kConstructionRate = 48000.0f;
} // namespace

const RampDelay::StaticProperties& RampDelay::staticProperties() { return g_properties; }

const Hcy::FXCORE::BeatDivisionTable& RampDelay::rateTable() { return kRateTable; }

uint32_t RampDelay::ringLog2For(float rate)
{
    if (rate <= 48000.0f) return 18;
    if (rate <= 96000.0f) return 19;
    return 20;
}

// Only the rings are ready after this; the state is all zero, its sample rate included, until
// setSampleRate runs.
RampDelay::RampDelay() : m_engine(std::make_unique<RampDelayEngine>(ringLog2For(kConstructionRate))) {}

RampDelay::~RampDelay() = default;

void RampDelay::setSampleRate(float rate) { m_engine->reset(rate); }

// A second call while active does nothing, so it cannot restart the ramps or the glide in
// mid-play.
void RampDelay::activate()
{
    if (m_active) return;
    m_engine->s.activate();
    m_active = true;
}

// Leaves the rings, the filters and the last feedback as they are; setSampleRate is what silences
// them.
void RampDelay::deactivate() { m_active = false; }

void RampDelay::process(FX4ProcessBlock& block)
{
    if (!m_active || !block.left || !block.right) return;
    // Sets the tempo once per block, before the frames that glide towards it.
    m_engine->s.setTempo(block.tempo);
    m_engine->process(block.left, block.right, block.frames);
}

// Takes effect at the next control tick, where the accessors start to read the other form's knob,
// button and constants.
void RampDelay::setGroupMode(bool group)
{
    RampDelayState& s = m_engine->s;
    s.group = group ? 1 : 0;
    s.changed |= RampDelayState::ModeInput;
}

// The rows are kept beside the engine state for getValueText(), which thus shows a new value at
// once, before the delay has glided there.
void RampDelay::applyKnob(int32_t knob, float value)
{
    RampDelayState& s = m_engine->s;
    switch (knob) {
    case 0:
        s.groupKnob = value;
        m_rowKnob0 = kRateTable.indexAt(value);
        s.changed |= RampDelayState::GroupKnobInput;
        break;
    case 1:
        s.rateKnob = value;
        m_rowKnob1 = kRateTable.indexAt(value);
        s.changed |= RampDelayState::RateInput;
        break;
    case 2:
        s.duration = value;
        m_durationRow = rowOf(value);
        s.changed |= RampDelayState::DurationInput;
        break;
    case 3:
        s.filter = value;
        s.changed |= RampDelayState::FilterInput;
        break;
    case 4:
        s.dryWet = value;
        s.changed |= RampDelayState::DryWetInput;
        break;
    default: break;
    }
}

void RampDelay::setButton(int32_t button, int32_t value)
{
    RampDelayState& s = m_engine->s;
    switch (button) {
    case 0:
        s.onGroup = value;
        s.changed |= RampDelayState::OnGroupInput;
        break;
    case 1:
        s.feedbackPlus = value;
        s.changed |= RampDelayState::FeedbackPlusInput;
        break;
    case 2:
        s.freeze = value;
        s.changed |= RampDelayState::FreezeInput;
        break;
    case 4:
        s.onSingle = value;
        s.changed |= RampDelayState::OnSingleInput;
        break;
    default: break; // button 3 ("RST") has nothing to reset
    }
}

void RampDelay::getValueText(int32_t knob, char* text, size_t size) const
{
    switch (knob) {
    case 0: kRateTable.copyLabel(m_rowKnob0, text, size); break;
    case 1: kRateTable.copyLabel(m_rowKnob1, text, size); break;
    case 2:
        if (text && size) {
            const char* label = kDurations[m_durationRow].label;
            // Leaves room for the terminator, and the check above keeps size - 1 from wrapping at
            // 0. With a size of 4, "16 bars" becomes "16 ".
            const size_t n = std::min(std::strlen(label), size - 1);
            std::memcpy(text, label, n);
            text[n] = '\0';
        }
        break;
    default: FX4Effect::getValueText(knob, text, size); break;
    }
}

const char* RampDelay::getKnobName(int32_t knob) const
{
    switch (knob) {
    case 0: return "RMPDLY";
    case 1: return "RATE";
    case 2: return "DURATION";
    case 3: return "FILTER";
    case 4: return "D/W";
    default: return "";
    }
}

const char* RampDelay::getButtonName(int32_t button) const
{
    switch (button) {
    case 0: return "On";
    case 1: return "FB+";
    case 2: return "FRZ";
    case 3: return "RST";
    case 4: return "ON";
    default: return "";
    }
}

double RampDelay::delayFrames() const { return m_engine->s.delay; }

uint32_t RampDelay::maxDelayFrames() const { return m_engine->maxDelay(); }

// Turns true when the count has run out, not when the button is pressed.
bool RampDelay::frozen() const { return m_engine->s.frozen != 0; }

} // namespace Hcy::FX4
