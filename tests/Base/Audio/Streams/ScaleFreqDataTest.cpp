/*
 * Checks the resampler that AudioWavePair runs with one ScaleFreqData per channel. The step is the
 * input advance per output frame in units of 1/65536; whole frames are consumed and the remainder
 * stays in the state as the phase, next to the eight newest samples. A ResampleRange carries the
 * input and output positions from call to call, so a stream continues only if the same range and
 * states are passed again. Expected values come from counting loops, ramps and sines, whose result
 * at a given input time can be worked out by hand.
 */
#include "Base/Audio/Streams/ScaleFreqData.h"

#include "Base/Audio/Streams/AudioWavePair.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace {

// The counting loops as the resampler's contract states them, one output
// frame at a time; the closed forms must agree with them.
uint64_t inputFramesByLoop(uint32_t phase, uint32_t step, uint32_t n)
{
    // Each output frame adds the step to the phase; the part above 16 bits is input consumed, the
    // rest is carried on. With phase 0, step 32768 and n = 3 the sums are 32768, 65536 and 32768,
    // so one input frame is used.
    uint64_t sum = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const uint64_t next = uint64_t(phase) + step;
        sum += next >> 16;
        phase = uint32_t(next & 0xFFFF);
    }
    return sum;
}

uint64_t outputFramesByLoop(uint32_t phase, uint32_t step, uint32_t a)
{
    // Counts output frames until the input used reaches a, and takes the last one back if it went
    // past. With step 131072 and a = 3 the sums are 2 and 4, so the answer is 1. The body runs
    // before the test, so a = 0 still gives 1 when the first step stays below a whole frame. A
    // step of 0 would never end for a above 0.
    uint64_t count = 0, sum = 0;
    do {
        ++count;
        const uint64_t next = uint64_t(phase) + step;
        sum += next >> 16;
        phase = uint32_t(next & 0xFFFF);
    } while (sum < a);
    return a < sum ? count - 1 : count;
}

ScaleFreqData stateAt(uint32_t phase, uint32_t step)
{
    ScaleFreqData s;
    s.setStep(step);
    s.setPhase(phase);
    return s;
}

std::vector<float> ramp(size_t n, float scale = 1.0f)
{
    // Starts at 1, so that no input frame can be taken for the zeros of a silent history.
    std::vector<float> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = scale * float(i + 1);
    return v;
}

// Resamples `count` output frames in calls of at most `chunk` frames.
std::vector<float> resampleInChunks(const std::vector<float>& left, const std::vector<float>& right, uint32_t step,
                                    uint32_t count, uint32_t chunk, std::vector<float>* rightOut = nullptr,
                                    uint32_t* consumed = nullptr)
{
    // Both states and the range live across all the calls, which is what joins the chunks into one
    // stream. The input must be long enough for count frames at this step.
    AudioWavePair out;
    EXPECT_TRUE(out.resize(count));
    ScaleFreqData l, r;
    l.setStep(step);
    r.setStep(step);
    ResampleRange range;
    while (range.outputIndex < count) {
        // The last call is cut to what remains: 1000 frames in chunks of 128 are seven full calls
        // and one of 104. The loop ends because resample moves outputIndex on.
        range.outputCount = std::min(chunk, count - range.outputIndex);
        EXPECT_EQ(out.resample(range, left.data(), l, right.data(), r), range.outputCount);
    }
    if (consumed) *consumed = range.inputIndex;
    if (rightOut) rightOut->assign(out.right(), out.right() + count);
    return std::vector<float>(out.left(), out.left() + count);
}

} // namespace

TEST(Resampler, InterpolatorSpansTheFourthAndFifthNewestSamples)
{
    // As u goes from 0 to 1 the full weight passes from index 3 to index 4, so at both ends an
    // input sample comes through unchanged.
    float w[8];
    ScaleFreqData::weights(0.0f, w);
    for (int k = 0; k < 8; ++k) EXPECT_NEAR(w[k], k == 3 ? 1.0f : 0.0f, 1e-6f) << k;
    ScaleFreqData::weights(1.0f, w);
    for (int k = 0; k < 8; ++k) EXPECT_NEAR(w[k], k == 4 ? 1.0f : 0.0f, 1e-6f) << k;
    // In between the weights pass a constant through (within the table's
    // rounding) and favour the two middle samples.
    for (float u : {0.1f, 0.25f, 0.5f, 0.75f, 0.9f}) {
        ScaleFreqData::weights(u, w);
        float sum = 0.0f;
        for (float x : w) sum += x;
        EXPECT_NEAR(sum, 1.0f, 1e-3f) << u;
        EXPECT_GT(w[3] + w[4], 0.9f) << u;
    }
    ScaleFreqData::weights(0.5f, w);
    EXPECT_NEAR(w[3], w[4], 1e-3f) << "the midpoint weighs both neighbours alike";
}

TEST(Resampler, UnityStepIsTheInputFourFramesLate)
{
    ScaleFreqData state;
    EXPECT_EQ(state.phase(), 0u);
    EXPECT_EQ(state.step(), 65536u);
    EXPECT_EQ(state.inputFramesFor(128), 128u);
    EXPECT_EQ(state.outputFramesFor(128), 128u);

    // The right ramp is negated so that swapped or mixed channels would show.
    const std::vector<float> left = ramp(200), right = ramp(200, -1.0f);
    std::vector<float> outRight;
    uint32_t consumed = 0;
    const std::vector<float> out = resampleInChunks(left, right, 65536, 128, 128, &outRight, &consumed);
    EXPECT_EQ(consumed, 128u);
    for (uint32_t i = 0; i < 128; ++i) {
        // The first four outputs come from the silent history. The tolerance grows with the ramp,
        // and its fixed part serves the zeros.
        const float expected = i < 4 ? 0.0f : left[i - 4];
        EXPECT_NEAR(out[i], expected, 1e-4f * std::fabs(expected) + 1e-6f) << i;
        EXPECT_NEAR(outRight[i], -expected, 1e-4f * std::fabs(expected) + 1e-6f) << i;
    }
}

TEST(Resampler, HalfStepConsumesHalfTheInput)
{
    AudioWavePair out;
    ASSERT_TRUE(out.resize(128));
    ScaleFreqData l, r;
    out.setupStep(l, 44100, 0.5, true);
    out.setupStep(r, 44100, 0.5, true);
    EXPECT_EQ(l.step(), 32768u);
    EXPECT_EQ(l.inputFramesFor(128), 64u);
    EXPECT_EQ(l.outputFramesFor(64), 128u);

    const std::vector<float> in = ramp(64);
    // The fields are input index, output index and output count. Output i has taken (i + 1) / 2
    // input frames when i is odd, so the newest is in[(i + 1) / 2 - 1] and the one four frames
    // late in[(i + 1) / 2 - 5]; i = 9 is the first to reach in[0].
    ResampleRange range{0, 0, 128};
    EXPECT_EQ(out.resample(range, in.data(), l, in.data(), r), 128u);
    EXPECT_EQ(range.inputIndex, 64u);
    EXPECT_EQ(range.outputIndex, 128u);
    // Every other output frame lies on an input frame, four frames late.
    for (uint32_t i = 9; i < 128; i += 2) EXPECT_NEAR(out.left()[i], in[(i + 1) / 2 - 5], 1e-3f) << i;
    // A ramp stays a ramp between them (once the silent history has left
    // the eight taps): midpoints halfway, within the table's rounding.
    for (uint32_t i = 18; i < 126; i += 2) {
        // For i = 18 the neighbours are in[4] = 5 and in[5] = 6, so about 5.5 is expected.
        const float mid = (out.left()[i - 1] + out.left()[i + 1]) / 2;
        EXPECT_NEAR(out.left()[i], mid, 1e-4f * mid) << i;
    }
}

TEST(Resampler, BlockSplitsDoNotChangeTheOutput)
{
    std::vector<float> left(4096), right(4096);
    for (size_t i = 0; i < left.size(); ++i) {
        left[i] = float(std::sin(0.05 * double(i)));
        right[i] = float(std::cos(0.031 * double(i)));
    }
    // Whole and quarter-frame steps (which reuse four frames' weights) among
    // ones whose phase never repeats within a block.
    for (uint32_t step : {65536u, 72089u, 32768u, 16384u, 49152u, 81920u, 150000u, 1234u}) {
        ScaleFreqData probe;
        probe.setStep(step);
        // Keeps the reads within the 4096 input frames. At the largest step, 150000, 4000 input
        // frames would still give about 1747 outputs, so 1000 is used for each step here.
        const uint32_t count = std::min<uint32_t>(1000, probe.outputFramesFor(4000));
        std::vector<float> wholeRight;
        uint32_t wholeConsumed = 0;
        const std::vector<float> whole = resampleInChunks(left, right, step, count, count, &wholeRight, &wholeConsumed);
        // One frame per call puts a boundary after every frame, and 7 does not divide 1000, so the
        // last call is short. The comparison is exact: phase and history must come through each
        // boundary without any rounding of their own.
        for (uint32_t chunk : {1u, 7u, 128u}) {
            std::vector<float> partsRight;
            uint32_t consumed = 0;
            const std::vector<float> parts = resampleInChunks(left, right, step, count, chunk, &partsRight, &consumed);
            EXPECT_EQ(parts, whole) << step << " in calls of " << chunk;
            EXPECT_EQ(partsRight, wholeRight) << step << " in calls of " << chunk;
            EXPECT_EQ(consumed, wholeConsumed);
        }
        EXPECT_EQ(wholeConsumed, probe.inputFramesFor(count)) << step;
    }
}

TEST(Resampler, RightStateFollowsTheLeftPhase)
{
    AudioWavePair out;
    ASSERT_TRUE(out.resize(16));
    // The right state starts with another phase and step, so agreement afterwards cannot come from
    // equal beginnings. Both histories are still silent, which the equal outputs below depend on.
    ScaleFreqData l = stateAt(0, 72089), r = stateAt(0x1234, 20000);
    const std::vector<float> in = ramp(64);
    ResampleRange range{0, 0, 5};
    out.resample(range, in.data(), l, in.data(), r);
    EXPECT_EQ(r.phase(), l.phase());
    // 5 x 72089 = 360445, which is five whole input frames and a phase of 32765.
    EXPECT_EQ(l.phase(), (5u * 72089u) & 0xFFFF);
    EXPECT_EQ(r.step(), 20000u) << "the right step is not used and not changed";
    // Both channels were read with the left step: the outputs agree.
    for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(out.left()[i], out.right()[i]);
}

TEST(Resampler, OutputStopsAtTheEndOfTheBuffer)
{
    AudioWavePair out;
    ASSERT_TRUE(out.resize(10));
    ScaleFreqData l, r;
    const std::vector<float> in = ramp(64);
    // From output index 6 only four of the ten frames are left, so 100 is cut to 4, and the input
    // advances for those four alone.
    ResampleRange range{0, 6, 100};
    EXPECT_EQ(out.resample(range, in.data(), l, in.data(), r), 4u);
    EXPECT_EQ(range.outputIndex, 10u);
    EXPECT_EQ(range.inputIndex, 4u);
    EXPECT_EQ(out.resample(range, in.data(), l, in.data(), r), 0u);
    AudioWavePair empty;
    range = {0, 0, 10};
    EXPECT_EQ(empty.resample(range, in.data(), l, in.data(), r), 0u);
}

TEST(Resampler, CountsInClosedFormAgreeWithTheLoop)
{
    struct Case {
        uint32_t phase, step, n;
    };
    // The fixed cases sit around the carry into a whole frame: phase 1 with step 65535 just
    // reaches 65536 and uses a frame, while phase 0 with the same step does not. Each n serves as
    // an output count for one function and as an input count for the other.
    std::vector<Case> cases = {
        {0, 65536, 128}, {0, 32768, 64},  {0, 32768, 0},   {0, 1, 0},         {0, 1, 3},
        {65535, 1, 2},   {65535, 65536, 5}, {100, 72089, 128}, {40000, 200000, 9}, {0, 0xFFFF0000u, 3},
        {1, 65535, 1},   {0, 65535, 1},   {32768, 32768, 1},
    };
    // The fixed seed gives the same cases on every run, and adding 1 keeps the step above zero.
    std::mt19937 random(21);
    for (int i = 0; i < 300; ++i)
        cases.push_back({uint32_t(random() & 0xFFFF), uint32_t(1 + random() % 600000), uint32_t(random() % 2000)});
    for (const Case& c : cases) {
        const ScaleFreqData s = stateAt(c.phase, c.step);
        EXPECT_EQ(s.inputFramesFor(c.n), inputFramesByLoop(c.phase, c.step, c.n))
            << c.phase << " " << c.step << " " << c.n;
        EXPECT_EQ(s.outputFramesFor(c.n), outputFramesByLoop(c.phase, c.step, c.n))
            << c.phase << " " << c.step << " " << c.n;
    }
    // The counts saturate rather than wrap.
    const ScaleFreqData slowest = stateAt(0, 1);
    EXPECT_EQ(slowest.outputFramesFor(std::numeric_limits<uint32_t>::max()), std::numeric_limits<uint32_t>::max());
    const ScaleFreqData fastest = stateAt(0xFFFF, ScaleFreqData::kMaxStep);
    EXPECT_EQ(fastest.inputFramesFor(std::numeric_limits<uint32_t>::max()), std::numeric_limits<uint32_t>::max());
}

TEST(Resampler, StepIsNeverZero)
{
    // A zero step would consume nothing, and counting the output frames
    // for any input would never end.
    ScaleFreqData s;
    s.setStep(0);
    EXPECT_EQ(s.step(), 1u);
    // At one unit per output frame it takes 65536 of them to use one input frame. For no input the
    // answer is 1, as the first step uses none.
    EXPECT_EQ(s.outputFramesFor(1), 65536u);
    EXPECT_EQ(s.outputFramesFor(0), 1u);

    AudioWavePair at48k;
    ASSERT_TRUE(at48k.setRateAndResize(128, 48000));
    struct Case {
        double sourceRate, ratio;
        uint32_t step;
    };
    // The step is sourceRate x ratio x 65536 / 48000, rounded down and held between 1 and
    // kMaxStep. C++ leaves the conversion of NaN or of a double too large for the integer
    // undefined, so those rows need the limits applied before the conversion.
    const Case cases[] = {
        {44100, 1.0, 60211},   // 44100 x 65536 / 48000 = 60211.2
        {48000, 1.1, 72089},   // 72089.6
        {48000, 0.0, 1},       // a stopped deck still moves a little
        {48000, -2.0, 1},
        {48000, std::nan(""), 1},
        {48000, 1e12, ScaleFreqData::kMaxStep},
        {0, 1.0, 1},
        {48000, 1e-6, 1},      // 0.065: below one unit
    };
    for (const Case& c : cases) {
        ScaleFreqData state;
        at48k.setupStep(state, c.sourceRate, c.ratio, false);
        EXPECT_EQ(state.step(), c.step) << c.sourceRate << " x " << c.ratio;
    }
    AudioWavePair noRate;
    noRate.setSampleRate(0);
    ScaleFreqData state;
    noRate.setupStep(state, 44100, 1.0, false);
    // An output rate of 0 ends at the upper limit, where a source rate of 0 ended at 1.
    EXPECT_EQ(state.step(), ScaleFreqData::kMaxStep);
}

TEST(Resampler, SetupResetsPhaseAndHistoryOnlyWhenAsked)
{
    AudioWavePair out;
    ASSERT_TRUE(out.resize(8));
    ScaleFreqData l, r;
    out.setupStep(l, 44100, 1.1, true);
    out.setupStep(r, 44100, 1.1, true);
    const std::vector<float> in = ramp(16);
    ResampleRange range{0, 0, 8};
    out.resample(range, in.data(), l, in.data(), r);
    // Eight steps of 72089 leave a phase of 52424. Without a nonzero phase and history here, the
    // checks that they survive would prove nothing.
    ASSERT_NE(l.phase(), 0u);
    ASSERT_NE(l.history()[0], 0.0f);

    out.setupStep(l, 44100, 0.5, false);
    EXPECT_EQ(l.step(), 32768u);
    EXPECT_NE(l.phase(), 0u);
    EXPECT_NE(l.history()[0], 0.0f);
    out.setupStep(l, 44100, 0.5, true);
    EXPECT_EQ(l.phase(), 0u);
    for (int k = 0; k < 8; ++k) EXPECT_EQ(l.history()[k], 0.0f);

    // Unlike a setup that clears the state, this also returns the step from 32768 to unity.
    l.reset();
    EXPECT_EQ(l.step(), 65536u);
}

TEST(Resampler, SineKeepsItsShapeAtEveryStep)
{
    // A 1 kHz sine at 44.1 kHz, resampled; output frame n lies at input
    // time n x step - 4 frames (the interpolator's delay) plus the phase.
    constexpr double kRate = 44100.0, kTone = 1000.0;
    std::vector<float> in(20000);
    for (size_t i = 0; i < in.size(); ++i) in[i] = float(0.5 * std::sin(2 * M_PI * kTone * double(i) / kRate));
    for (uint32_t step : {65536u, 72089u, 32768u, 90000u}) {
        AudioWavePair out;
        ASSERT_TRUE(out.resize(8000));
        ScaleFreqData l, r;
        l.setStep(step);
        r.setStep(step);
        ResampleRange range{0, 0, 8000};
        out.resample(range, in.data(), l, in.data(), r);
        double error = 0, signal = 0;
        // The first 100 outputs are skipped so that the silent history has left the taps even at
        // the smallest step.
        for (uint32_t n = 100; n < 8000; ++n) {
            // The step is added before a frame is produced, hence n + 1. At unity this gives n -
            // 4, the delay of four frames.
            const double t = double(n + 1) * step / 65536.0 - 5.0;
            const double expected = 0.5 * std::sin(2 * M_PI * kTone * t / kRate);
            error += (out.left()[n] - expected) * (out.left()[n] - expected);
            signal += expected * expected;
        }
        // 60 dB means that the error has less than a millionth of the signal's power.
        EXPECT_GT(10 * std::log10(signal / error), 60.0) << step;
    }
}

TEST(Resampler, AUnityStepOnTheFrameGridLeavesTheNewestEightSamplesBehind)
{
    // The copy taken for a unity step at phase 0 hands the next block the
    // history the interpolator would have: the newest samples, newest
    // first, from this block and the one before when it was short.
    const std::vector<float> left = ramp(300), right = ramp(300, -1.0f);
    AudioWavePair out;
    ASSERT_TRUE(out.resize(128));
    ScaleFreqData l, r;
    ResampleRange range{0, 0, 100};
    out.resample(range, left.data(), l, right.data(), r);
    for (uint32_t k = 0; k < 8; ++k) EXPECT_EQ(l.history()[k], left[99 - k]) << k;
    // Only the output side is rewound; inputIndex stays at 100. The three new frames are fewer
    // than eight, so the history must join inputs 100 to 102 with 95 to 99 from the call before.
    range.outputIndex = 0;
    range.outputCount = 3;
    out.resample(range, left.data(), l, right.data(), r);
    for (uint32_t k = 0; k < 8; ++k) EXPECT_EQ(r.history()[k], right[102 - k]) << k;
    // Four frames late, the first output of this call is input 100 - 4 = 96.
    EXPECT_EQ(out.left()[0], left[96]);
    EXPECT_EQ(out.left()[2], left[98]);
    // A fractional step carries on from that history.
    l.setStep(72089);
    r.setStep(72089);
    // Input goes on at 103. The first step of 72089 takes that one frame and leaves a phase of
    // 6553, about 0.1, so the output lies between left[99] = 100 and left[100] = 101, near 100.1.
    range.outputIndex = 0;
    range.outputCount = 16;
    out.resample(range, left.data(), l, right.data(), r);
    for (uint32_t i = 1; i < 16; ++i) EXPECT_GT(out.left()[i], out.left()[i - 1]) << i;
    // One new frame in, a tenth of a frame past the fifth newest.
    EXPECT_NEAR(out.left()[0], left[99] + 0.1f * (left[100] - left[99]), 1e-4f * left[99]);
}
