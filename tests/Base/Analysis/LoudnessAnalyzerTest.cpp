/*
 * Feeds LoudnessAnalyzer with sines, noise and silence and checks the gain in decibels it
 * proposes. The order of calls is setup with a rate and channel count, process for each block,
 * then gain once, since gain also ends the track; reset drops a track part way. Samples are floats
 * on the 16-bit scale, not -1 to 1. Apart from a few wide bounds, gains are compared with each
 * other, so the tests rest on level differences and not on an absolute reference.
 */
#include "Base/Analysis/LoudnessAnalyzer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "tests/support/AllocationCounter.h"

namespace {

// A 1 kHz sine of `amplitude` (16-bit scale) for `frames` frames, starting
// at phase sample `start`.
void sine(std::vector<float>& out, double amplitude, int32_t rate, int32_t frames, int64_t start)
{
    // Counting the phase from start lets consecutive calls continue one wave without a jump, even
    // when the amplitude changes between them.
    for (int32_t i = 0; i < frames; ++i)
        out.push_back(float(amplitude * std::sin(2.0 * M_PI * 1000.0 * double(start + i) / rate)));
}

// Feeds mono `samples` in blocks of `block` and answers the gain.
double gainOf(LoudnessAnalyzer& analyzer, const std::vector<float>& samples, int32_t block = 512)
{
    // The last block may be shorter. Every block must be accepted, or the gain would describe only
    // part of the samples.
    for (size_t at = 0; at < samples.size(); at += size_t(block)) {
        const float* channels[1] = {samples.data() + at};
        EXPECT_EQ(analyzer.process(channels, int32_t(std::min(samples.size() - at, size_t(block))), 1),
                  LoudnessAnalyzer::Processed);
    }
    return analyzer.gain();
}

TEST(LoudnessAnalyzerTest, WindowsAreFiftyMillisecondsTruncated)
{
    struct Case {
        int32_t rate;
        int32_t index;
        int32_t window;
    };
    // The truncation shows where a twentieth of the rate is not whole: 22050 gives 1102.5, so
    // 1102, and 11025 gives 551.25, so 551.
    for (const Case c : {Case{96000, 0, 4800}, Case{48000, 1, 2400}, Case{44100, 2, 2205}, Case{32000, 3, 1600},
                         Case{24000, 4, 1200}, Case{22050, 5, 1102}, Case{16000, 6, 800}, Case{12000, 7, 600},
                         Case{11025, 8, 551}, Case{8000, 9, 400}}) {
        EXPECT_EQ(LoudnessAnalyzer::rateIndex(c.rate), c.index);
        EXPECT_EQ(LoudnessAnalyzer::windowLength(c.rate), c.window) << c.rate;
        LoudnessAnalyzer analyzer;
        analyzer.setup(c.rate, 2);
        EXPECT_TRUE(analyzer.isReady());
        EXPECT_EQ(analyzer.windowSamples(), c.window);
    }
    // 88200 lies between two supported rates but is refused, not mapped to a neighbour.
    EXPECT_EQ(LoudnessAnalyzer::rateIndex(88200), LoudnessAnalyzer::kUnsupportedRate);
    EXPECT_EQ(LoudnessAnalyzer::rateIndex(0), LoudnessAnalyzer::kUnsupportedRate);
}

TEST(LoudnessAnalyzerTest, RefusedSetUpsAndCallsAnswerTheirCodes)
{
    std::vector<float> block(512, 100.0f);
    const float* channels[8];
    // All eight pointers share one block, so the refusals below come from the counts and not from
    // the data.
    std::fill(std::begin(channels), std::end(channels), block.data());

    LoudnessAnalyzer unsupported;
    unsupported.setup(88200, 2);
    EXPECT_FALSE(unsupported.isReady());
    EXPECT_EQ(unsupported.process(channels, 512, 2), LoudnessAnalyzer::UnsupportedRate);
    EXPECT_EQ(unsupported.gain(), 0.0);

    LoudnessAnalyzer eight;
    eight.setup(44100, 8);
    EXPECT_FALSE(eight.isReady());
    // A refused setup leaves no channel count behind, so even a call with the same 8 channels is
    // turned down.
    EXPECT_EQ(eight.channelCount(), 0);
    EXPECT_EQ(eight.process(channels, 512, 8), LoudnessAnalyzer::BadChannelCount);

    LoudnessAnalyzer never;
    EXPECT_EQ(never.process(channels, 512, 0), LoudnessAnalyzer::BadChannelCount);

    LoudnessAnalyzer stereo;
    stereo.setup(44100, 2);
    // The channel count matches the setup here, so only the number of frames can cause the
    // refusal.
    EXPECT_EQ(stereo.process(channels, 0, 2), LoudnessAnalyzer::NoFrames);
    EXPECT_EQ(stereo.process(channels, -5, 2), LoudnessAnalyzer::NoFrames);
    EXPECT_EQ(stereo.process(channels, 512, 1), LoudnessAnalyzer::BadChannelCount);
    // The array has eight entries, so a count of 9 has to be refused before the ninth pointer is
    // read.
    EXPECT_EQ(stereo.process(channels, 512, 9), LoudnessAnalyzer::BadChannelCount);
    const float* missing[2] = {block.data(), nullptr};
    EXPECT_EQ(stereo.process(missing, 512, 2), LoudnessAnalyzer::BadChannelCount);
    // The refused calls above must not have spoiled the analyzer: a correct call still goes
    // through.
    EXPECT_EQ(stereo.process(channels, 512, 2), LoudnessAnalyzer::Processed);

    // Seven channels are the most.
    LoudnessAnalyzer seven;
    seven.setup(48000, 7);
    EXPECT_TRUE(seven.isReady());
    EXPECT_EQ(seven.process(channels, 512, 7), LoudnessAnalyzer::Processed);
}

TEST(LoudnessAnalyzerTest, AQuieterTrackNeedsMoreGainBySixDecibelsPerHalving)
{
    std::vector<float> loud, quiet;
    sine(loud, 16000.0, 44100, 44100 * 3, 0);
    sine(quiet, 8000.0, 44100, 44100 * 3, 0);
    LoudnessAnalyzer analyzer;
    analyzer.setup(44100, 1);
    const double g1 = gainOf(analyzer, loud);
    analyzer.reset();
    const double g2 = gainOf(analyzer, quiet);
    // Halving the amplitude lowers the level by 20 log10(2), about 6.02 dB, and the gain rises by
    // the same amount.
    EXPECT_NEAR(g2 - g1, 20.0 * std::log10(2.0), 0.01);
    // A half-scale 1 kHz sine is louder than the reference: it needs less.
    EXPECT_LT(g1, 0.0);
    EXPECT_GT(g1, -20.0);
}

TEST(LoudnessAnalyzerTest, TheSameSignalGivesTheSameGainAtEveryRateAndChannelCount)
{
    std::vector<double> gains;
    for (int32_t rate : {96000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000}) {
        std::vector<float> tone;
        // Two seconds make 40 whole windows at each of these rates, so the gains rest on equal
        // amounts of signal.
        sine(tone, 10000.0, rate, rate * 2, 0);
        LoudnessAnalyzer analyzer;
        analyzer.setup(rate, 1);
        gains.push_back(gainOf(analyzer, tone));
    }
    // The equal-loudness tables of the rates agree on a 1 kHz tone within
    // their fits (about 1.4 dB apart at most).
    for (double g : gains) EXPECT_NEAR(g, gains[2], 1.5);

    // Stereo: the mean over the channels of the same tone on both.
    std::vector<float> tone;
    sine(tone, 10000.0, 44100, 44100 * 2, 0);
    LoudnessAnalyzer stereo;
    stereo.setup(44100, 2);
    for (size_t at = 0; at < tone.size(); at += 512) {
        const float* channels[2] = {tone.data() + at, tone.data() + at};
        stereo.process(channels, int32_t(std::min<size_t>(512, tone.size() - at)), 2);
    }
    // If the channels were summed instead of averaged, the energy would double and the gain would
    // come out about 3 dB lower.
    EXPECT_NEAR(stereo.gain(), gains[2], 1e-6);
}

TEST(LoudnessAnalyzerTest, BlockSizesDoNotChangeTheResult)
{
    // The fixed seed makes every run use the same noise.
    std::mt19937 random(3);
    std::normal_distribution<float> noise(0.0f, 3000.0f);
    std::vector<float> samples(44100 * 2);
    for (float& s : samples) s = noise(random);
    LoudnessAnalyzer a;
    a.setup(44100, 1);
    const double whole = gainOf(a, samples, int32_t(samples.size()));
    // 2205 and 4410 end exactly on window boundaries, 100 and 512 straddle them, and 1 carries
    // state over at every frame.
    for (int32_t block : {1, 100, 512, 2205, 4410}) {
        LoudnessAnalyzer b;
        b.setup(44100, 1);
        // Equality is exact, so filter history and the partly filled window must carry over
        // between calls without changing the arithmetic.
        EXPECT_EQ(gainOf(b, samples, block), whole) << block;
    }
}

TEST(LoudnessAnalyzerTest, TheWindowAtTheNinetyFifthPercentileDecides)
{
    // Windows of distinct levels in a shuffled order; the gain tells which
    // level was picked: each level k (1..n) is a 1 kHz sine of k x 300, so
    // picking level k gives the steady gain of level 1 minus 20 log10(k).
    const int32_t window = 2205;
    LoudnessAnalyzer steady;
    steady.setup(44100, 1);
    std::vector<float> base;
    sine(base, 300.0, 44100, window * 20, 0);
    const double gainOfOne = gainOf(steady, base);

    struct Case {
        int32_t windows;
        int32_t pickedLevel; // sorted index + 1
    };
    // The level picked matches 0.95 times the number of windows, rounded up: 20 gives 19, 100
    // gives 95, 10 gives 9.5 and so 10, and 1 gives 1.
    for (const Case c : {Case{20, 19}, Case{100, 95}, Case{10, 10}, Case{1, 1}}) {
        std::vector<int32_t> levels(size_t(c.windows));
        for (int32_t i = 0; i < c.windows; ++i) levels[size_t(i)] = i + 1;
        // Shuffling makes sure the level is picked by rank and not by order of arrival.
        std::shuffle(levels.begin(), levels.end(), std::mt19937(11));
        std::vector<float> samples;
        for (int32_t i = 0; i < c.windows; ++i) sine(samples, 300.0 * levels[size_t(i)], 44100, window, int64_t(i) * window);
        // A partial window at the end is never counted.
        sine(samples, 300.0 * 1000, 44100, window - 1, int64_t(c.windows) * window);
        LoudnessAnalyzer analyzer;
        analyzer.setup(44100, 1);
        const float* channels[1] = {samples.data()};
        ASSERT_EQ(analyzer.process(channels, int32_t(samples.size()), 1), LoudnessAnalyzer::Processed);
        EXPECT_EQ(analyzer.windowCount(), size_t(c.windows));
        // With 20 windows, levels 19 and 20 are about 0.45 dB apart, so picking the loudest window
        // would fall outside the tolerance.
        EXPECT_NEAR(analyzer.gain(), gainOfOne - 20.0 * std::log10(double(c.pickedLevel)), 0.25) << c.windows;
    }
}

TEST(LoudnessAnalyzerTest, SilenceGivesAFiniteGainAndASecondCallGivesZero)
{
    LoudnessAnalyzer analyzer;
    analyzer.setup(44100, 2);
    std::vector<float> silence(44100, 0.0f);
    const float* channels[2] = {silence.data(), silence.data()};
    ASSERT_EQ(analyzer.process(channels, 44100, 2), LoudnessAnalyzer::Processed);
    const double g = analyzer.gain();
    // The logarithm of a zero level would be infinite, so silence needs a finite floor; the result
    // is a very large gain.
    EXPECT_TRUE(std::isfinite(g));
    EXPECT_GT(g, 150.0);
    EXPECT_EQ(analyzer.gain(), 0.0);

    // Fewer frames than a window: no window, no gain.
    analyzer.process(channels, 2204, 2);
    EXPECT_EQ(analyzer.windowCount(), 0u);
    EXPECT_EQ(analyzer.gain(), 0.0);
}

TEST(LoudnessAnalyzerTest, ResetStartsAFreshTrack)
{
    std::vector<float> tone;
    sine(tone, 12000.0, 48000, 48000, 0);
    LoudnessAnalyzer fresh;
    fresh.setup(48000, 1);
    const double first = gainOf(fresh, tone);

    LoudnessAnalyzer reused;
    reused.setup(48000, 1);
    std::vector<float> other;
    // 30000 frames are 12 and a half windows of 2400, so reset has to clear a partly filled window
    // as well as the finished ones.
    sine(other, 500.0, 48000, 30000, 7);
    const float* channels[1] = {other.data()};
    reused.process(channels, 30000, 1);
    reused.reset();
    EXPECT_EQ(reused.windowCount(), 0u);
    // Exact equality shows that nothing of the other signal remains, neither in the windows nor in
    // the filters.
    EXPECT_EQ(gainOf(reused, tone), first);
}

TEST(LoudnessAnalyzerTest, FeedingATrackDoesNotAllocate)
{
    LoudnessAnalyzer analyzer;
    analyzer.setup(44100, 2);
    std::vector<float> tone;
    sine(tone, 9000.0, 44100, 44100 * 60, 0);
    {
    // Counting starts only after setup and after the tone is built, since both may allocate. The
    // result is read before the counter goes out of scope.
    TestSupport::AllocationCounter counter;
    for (size_t at = 0; at + 512 <= tone.size(); at += 512) {
        const float* channels[2] = {tone.data() + at, tone.data() + at};
        analyzer.process(channels, 512, 2);
    }
    EXPECT_TRUE(counter.realTimeSafe());
    }
    // Only whole blocks are fed: 5167 x 512 = 2645504 frames, which hold 1199 windows of 2205.
    EXPECT_EQ(analyzer.windowCount(), size_t(44100 * 60 / 512 * 512 / 2205));
}

} // namespace
