/*
 * Checks the waveform generator against values worked out by hand. Given a rate and a length it
 * fills an overview of 1024 columns; given a target through setTarget it draws into the caller's
 * StripeData, wrapping at the row mask. Samples enter through addSamples, which holds back a part
 * column until finish pads it, or through renderColumns, which draws whole columns. With 64 bins a
 * sample v lies at v x 31 + 31 and marks bin rint(position - 0.5) and those on the way from the
 * last position. A frame's weight is split between its column and the next.
 */
#include "Base/Utils/Waveform/WaveformDataGenerator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "tests/support/LogCapture.h"

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace {

// Room for rounding where many small weights are summed in float.
constexpr float kEps = 1e-4f;

// A generator for `rate` Hz and `seconds`, fed `frames` frames of the given
// signals in blocks of `block`, finished and copied out.
StripeData overviewOf(float rate, double seconds, const std::vector<float>& left, const std::vector<float>& right,
                      int32_t block)
{
    // The length given here sets the frames per column, not the amount fed: the signal may be
    // shorter than seconds.
    WaveformDataGenerator generator(rate, seconds);
    for (size_t at = 0; at < left.size(); at += size_t(block)) {
        // The last block is whatever is left, so a signal of 400 frames fed in blocks of 512 goes
        // in as one block of 400.
        const int32_t n = int32_t(std::min(left.size() - at, size_t(block)));
        generator.addSamples(left.data() + at, right.data() + at, n);
    }
    // Has to come before the copy, or the frames of the last part column would be missing from it.
    generator.finish();
    StripeData out;
    generator.getStripeData(out);
    return out;
}

// Takes the field as a member pointer, so one loop serves coverage and the three bands. Data
// without rows gives 0.
float maxField(const StripeData& data, float StripeEntry::*field)
{
    float best = 0.0f;
    for (int32_t r = 0; r < data.rowCount(); ++r)
        for (int32_t b = 0; b < data.binCount(); ++b) best = std::max(best, data.row(r)[b].*field);
    return best;
}

TEST(WaveformDataGeneratorTest, OverviewGeometryFollowsRateAndLength)
{
    WaveformDataGenerator threeMinutes(44100.0f, 180.0);
    StripeData out;
    threeMinutes.getStripeData(out);
    EXPECT_EQ(out.rowCount(), 1024);
    EXPECT_EQ(out.binCount(), 64);
    EXPECT_EQ(out.framesPerRow(), 7752); // ceil(7938000 / 1024)
    EXPECT_EQ(threeMinutes.target() != nullptr, true);

    // 1024 x 10 / 1024 is exactly 10, so the rounding up must add nothing.
    WaveformDataGenerator exact(1024.0f, 10.0);
    exact.getStripeData(out);
    EXPECT_EQ(out.framesPerRow(), 10);

    // No length: no columns, and feeding it does nothing.
    WaveformDataGenerator none(44100.0f, 0.0);
    none.getStripeData(out);
    EXPECT_TRUE(out.isEmpty());
    const float samples[4] = {};
    none.addSamples(samples, samples, 4);
    none.finish();
    EXPECT_EQ(none.nextColumn(), 0);
}

TEST(WaveformDataGeneratorTest, SilenceDrawsALineInBinThirtyAfterTheFirstFrame)
{
    // 400 frames at 40 a column fill ten columns exactly, which leaves finish nothing to pad.
    const std::vector<float> silence(10 * 40, 0.0f);
    const StripeData out = overviewOf(1024.0f, 40.0, silence, silence, 512);
    ASSERT_EQ(out.framesPerRow(), 40);
    // Column 0: the line starts at the initial last position 32, so the
    // first frame marks bins 30 to 32; then it stays at 31.0, which is bin
    // rint(30.5) = 30.
    const float first = 1.0f / 40.0f;
    EXPECT_NEAR(out.row(0)[31].coverage, first, kEps);
    EXPECT_NEAR(out.row(0)[32].coverage, first, kEps);
    // Frame j keeps 1 - j / 40 of its weight here and gives j / 40 to the next column. The given
    // parts add up to 19.5, so (40 - 19.5) / 40 = 41 / 80 stays.
    EXPECT_NEAR(out.row(0)[30].coverage, 41.0f / 80.0f, kEps); // sum of (1 - j/F) / F
    EXPECT_EQ(out.row(0)[29].coverage, 0.0f);
    // Inner columns: each frame's weight split between two columns adds up.
    for (int r = 1; r < 10; ++r) {
        // 39 / 80 from the column before and 41 / 80 of its own.
        EXPECT_NEAR(out.row(r)[30].coverage, 1.0f, kEps) << r;
        for (int b = 0; b < 64; ++b)
            if (b != 30) { EXPECT_EQ(out.row(r)[b].coverage, 0.0f) << r << " " << b; }
        EXPECT_EQ(out.row(r)[30].low, 0.0f);
    }
    // The column after the last shows only the spill-over.
    EXPECT_NEAR(out.row(10)[30].coverage, 39.0f / 80.0f, kEps);
    EXPECT_EQ(out.row(11)[30].coverage, 0.0f);
}

TEST(WaveformDataGeneratorTest, FullScaleIsClampedToBinsZeroAndSixtyTwo)
{
    std::vector<float> left(4000);
    // Beyond full scale and with the sign changing at each frame, so each line runs across the
    // whole height.
    for (size_t i = 0; i < left.size(); ++i) left[i] = (i % 2) ? 3.0f : -3.0f;
    const StripeData out = overviewOf(1024.0f, 4000.0 / 1024.0, left, left, 4000);
    for (int r = 1; r < 100; ++r) {
        EXPECT_GT(out.row(r)[0].coverage, 0.9f);
        EXPECT_GT(out.row(r)[62].coverage, 0.9f);
        // Clamped to 1, a sample lies at 62 and marks bin rint(61.5) = 62, while -1 lies at 0; bin
        // 63 is out of reach.
        EXPECT_EQ(out.row(r)[63].coverage, 0.0f);
        EXPECT_LE(out.row(r)[31].coverage, 1.0f + kEps);
    }
    // The weights that meet in one column add up to 1, so even a bin crossed by each line stays
    // within it.
    EXPECT_EQ(maxField(out, &StripeEntry::coverage) <= 1.0f + kEps, true);
}

TEST(WaveformDataGeneratorTest, ATrackShorterThanOneColumnStillGivesOne)
{
    WaveformDataGenerator generator(44100.0f, 10.0); // 431 frames a column
    // 100 frames are less than one column, so they wait as pending frames until finish pads them
    // with silence.
    const std::vector<float> samples(100, 0.5f);
    generator.addSamples(samples.data(), samples.data(), 100);
    EXPECT_EQ(generator.nextColumn(), 0);
    EXPECT_EQ(generator.pendingFrames(), 100);
    generator.finish();
    EXPECT_EQ(generator.nextColumn(), 1);
    EXPECT_EQ(generator.pendingFrames(), 0);
    StripeData out;
    generator.getStripeData(out);
    // 0.5 draws at 0.5 x 31 + 31 = 46.5 (bin rint(46) = 46), the padded
    // silence back at bin 30.
    EXPECT_GT(out.row(0)[46].coverage, 0.0f);
    EXPECT_GT(out.row(0)[30].coverage, 0.0f);
    // The single column spills into row 1, and nothing may go further.
    EXPECT_GT(out.row(1)[30].coverage, 0.0f);
    EXPECT_EQ(out.row(2)[30].coverage, 0.0f);
    // finish again does nothing.
    generator.finish();
    EXPECT_EQ(generator.nextColumn(), 1);
}

TEST(WaveformDataGeneratorTest, AWholeRingOfColumnsWrapsTheLastSpillOverIntoRowZero)
{
    const std::vector<float> silence(1024 * 10, 0.0f);
    const StripeData full = overviewOf(1024.0f, 10.0, silence, silence, 1000);
    // One column fewer ends its spill in row 1023, which leaves row 0 with its own share alone:
    // (10 - 4.5) / 10 = 11 / 20.
    const std::vector<float> shorter(1023 * 10, 0.0f);
    const StripeData oneLess = overviewOf(1024.0f, 10.0, shorter, shorter, 1000);
    EXPECT_NEAR(oneLess.row(0)[30].coverage, 11.0f / 20.0f, kEps);
    // Column 1024 is row 0: the last column's spill (9/20) lands on it.
    EXPECT_NEAR(full.row(0)[30].coverage, 11.0f / 20.0f + 9.0f / 20.0f, kEps);
    EXPECT_NEAR(full.row(1023)[30].coverage, 1.0f, kEps);
}

TEST(WaveformDataGeneratorTest, BlockSizesDoNotChangeTheResult)
{
    std::mt19937 random(5);
    std::normal_distribution<float> noise(0.0f, 0.3f);
    std::vector<float> left(44100), right(44100);
    for (size_t i = 0; i < left.size(); ++i) {
        left[i] = std::sin(float(i) * 0.05f) * 0.6f + noise(random);
        right[i] = noise(random);
    }
    const StripeData whole = overviewOf(44100.0f, 1.0, left, right, 44100);
    // A column holds 44 frames here, 44100 / 1024 rounded up. Blocks of 1, 37 and 43 cut the
    // columns at shifting places, while 512 and 4096 cover several columns at once; both ways have
    // to give the same result.
    for (int32_t block : {1, 37, 43, 512, 4096}) {
        const StripeData split = overviewOf(44100.0f, 1.0, left, right, block);
        for (int r = 0; r < 1024; ++r)
            for (int b = 0; b < 64; ++b) {
                // Equality is exact, without kEps: the split must not change even the rounding.
                // ASSERT stops at the first difference instead of reporting up to 65536 entries.
                ASSERT_EQ(split.row(r)[b].coverage, whole.row(r)[b].coverage) << block << " " << r << " " << b;
                ASSERT_EQ(split.row(r)[b].high, whole.row(r)[b].high) << block;
            }
    }
    EXPECT_LE(maxField(whole, &StripeEntry::coverage), 1.0f + kEps);
    EXPECT_GT(maxField(whole, &StripeEntry::low), 0.0f);
    EXPECT_GT(maxField(whole, &StripeEntry::mid), 0.0f);
    EXPECT_GT(maxField(whole, &StripeEntry::high), 0.0f);
}

TEST(WaveformDataGeneratorTest, BandsFollowTheSignalsFrequency)
{
    auto bandsOf = [](float frequency) {
        std::vector<float> tone(44100);
        // The amplitude is the same for each tone, so differences between the bands come from the
        // frequency alone.
        for (size_t i = 0; i < tone.size(); ++i) tone[i] = 0.5f * std::sin(2.0f * 3.14159265f * frequency * float(i) / 44100.0f);
        const StripeData out = overviewOf(44100.0f, 1.0, tone, tone, 44100);
        return std::array<float, 3>{maxField(out, &StripeEntry::low), maxField(out, &StripeEntry::mid),
                                    maxField(out, &StripeEntry::high)};
    };
    const auto bass = bandsOf(60.0f);
    const auto voice = bandsOf(700.0f);
    const auto hiss = bandsOf(9000.0f);
    // Each band is compared between two tones and not with a fixed level, so the exact gains of
    // the filters do not enter.
    EXPECT_GT(bass[0], 5 * voice[0]);
    EXPECT_GT(voice[1], 3 * hiss[1]);
    EXPECT_GT(hiss[2], 5 * bass[2]);
}

TEST(WaveformDataGeneratorTest, LowRatesUseTheOnePoleHighBandScaledByTheRate)
{
    // One frame of 0.5 after silence: the first high value is the input
    // itself through the state-variable high-pass, or (rate / 44100) x 0.5
    // through the one-pole substitute below 44000 Hz; its envelope attacks
    // with exp(-1 / (rate x 2.5 ms)).
    for (float rate : {44100.0f, 32000.0f}) {
        StripeData ring;
        // With one frame per row the frame keeps its full weight in its own column, hence the
        // coverage of exactly 1 below.
        ASSERT_TRUE(ring.setDimensions(2, 64, 1));
        WaveformDataGenerator generator;
        generator.setTarget(&ring, rate);
        const float left = 0.5f, right = 0.5f;
        // Reads from frame 0 with mask -1, which leaves each index as it is, and draws one column,
        // number 0.
        ASSERT_TRUE(generator.renderColumns(&left, &right, 0, -1, 0, 1));
        const float attack = std::exp(-1.0f / (rate * 0.0025f));
        // At 32000 Hz this is about 0.363, at 44100 Hz it is 0.5.
        const float high = rate < 44000.0f ? rate / 44100.0f * 0.5f : 0.5f;
        // Position 46.5: the line from 32 covers bins 32 to 46.
        EXPECT_NEAR(ring.row(0)[40].high, 1.2f * (1.0f - attack) * high, 1e-6f) << rate;
        EXPECT_EQ(ring.row(0)[40].coverage, 1.0f);
        // The first low value has the filter coefficient 2 pi x 150 / rate in it twice, about
        // 0.0214 squared at 44100 Hz, and its envelope attacks over 10 ms instead of 2.5 ms.
        EXPECT_NEAR(ring.row(0)[40].low, 0.6f * (1.0f - std::exp(-1.0f / (rate * 0.010f))) *
                                             (2.0f * 3.14159265f * 150.0f / rate) * (2.0f * 3.14159265f * 150.0f / rate) * 0.5f,
                    1e-7f);
    }
}

TEST(WaveformDataGeneratorTest, LiveRenderingReadsTheRingThroughTheMask)
{
    // The same 8 columns of 16 frames rendered from a linear array and from
    // a 64-frame ring that holds them wrapped around.
    std::mt19937 random(9);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    std::vector<float> linear(8 * 16);
    for (float& v : linear) v = value(random);
    StripeData a, b;
    a.setDimensions(8, 16, 16);
    b.setDimensions(8, 16, 16);
    WaveformDataGenerator first, second;
    first.setTarget(&a, 48000.0f);
    second.setTarget(&b, 48000.0f);
    // Columns 5 to 8 fall on rows 5, 6, 7 and 0 and columns 9 to 12 on rows 1 to 4, so the two
    // calls together write each of the 8 rows. Each call takes 4 x 16 = 64 frames.
    ASSERT_TRUE(first.renderColumns(linear.data(), linear.data(), 0, -1, 5, 4));
    ASSERT_TRUE(first.renderColumns(linear.data() + 64, linear.data() + 64, 0, -1, 9, 4));

    std::vector<float> ring(64);
    const int32_t offset = 40; // column 0 of each call starts at frame 40
    for (int call = 0; call < 2; ++call) {
        // Frames 0 to 23 of the call land at 40 to 63 and frames 24 to 63 at 0 to 39. The whole
        // ring is refilled for each call.
        for (int i = 0; i < 64; ++i) ring[size_t((offset + i) & 63)] = linear[size_t(call * 64 + i)];
        // 63 is the ring's length less one, so reading past its end comes back to index 0.
        ASSERT_TRUE(second.renderColumns(ring.data(), ring.data(), offset, 63, 5 + 4 * call, 4));
    }
    for (int r = 0; r < 8; ++r)
        for (int bin = 0; bin < 16; ++bin) {
            EXPECT_EQ(a.row(r)[bin].coverage, b.row(r)[bin].coverage);
            EXPECT_EQ(a.row(r)[bin].mid, b.row(r)[bin].mid);
        }

    // No columns to draw and no target to draw into are both refused, while setting a null target
    // counts as a success.
    EXPECT_FALSE(first.renderColumns(linear.data(), linear.data(), 0, -1, 0, 0));
    WaveformDataGenerator noTarget;
    EXPECT_FALSE(noTarget.renderColumns(linear.data(), linear.data(), 0, -1, 0, 1));
    EXPECT_TRUE(noTarget.setTarget(nullptr, 44100.0f));
}

TEST(WaveformDataGeneratorTest, ANewTargetOfAnotherSizeGetsFreshAccumulators)
{
    StripeData small, large;
    small.setDimensions(4, 8, 4);
    large.setDimensions(16, 32, 4);
    WaveformDataGenerator generator;
    const float samples[64] = {};
    generator.setTarget(&small, 44100.0f);
    // Leaves the generator with accumulators and a last position that belong to 8 bins.
    ASSERT_TRUE(generator.renderColumns(samples, samples, 0, -1, 0, 2));
    generator.setTarget(&large, 44100.0f);
    // Columns 14 and 15 are the last two of the 16 rows.
    ASSERT_TRUE(generator.renderColumns(samples, samples, 0, -1, 14, 2));
    // Silence with 32 bins: half = 15, bin rint(14.5) = 14, starting from
    // the fresh last position 16.
    EXPECT_GT(large.row(14)[14].coverage, 0.0f);
    // Only a line starting from 16 marks this bin. With 8 bins silence lies at 3, and a line drawn
    // up from there would end at bin 14.
    EXPECT_GT(large.row(14)[16].coverage, 0.0f);
    EXPECT_EQ(large.row(14)[17].coverage, 0.0f);
}

TEST(WaveformDataGeneratorTest, NullInputIsIgnoredAndAFailedRenderIsReported)
{
    WaveformDataGenerator generator(44100.0f, 1.0);
    const float samples[100] = {};
    // One missing channel drops the whole block, so no frame is left pending.
    generator.addSamples(nullptr, samples, 100);
    generator.addSamples(samples, nullptr, 100);
    EXPECT_EQ(generator.pendingFrames(), 0);

    TestSupport::LogCapture log;
    // A target emptied behind the generator's back (clear keeps its frames
    // per row): the columns cannot be rendered, which is logged.
    StripeData emptied;
    emptied.setDimensions(4, 8, 10);
    WaveformDataGenerator live;
    live.setTarget(&emptied, 44100.0f);
    emptied.clear();
    // 25 frames make two whole columns and leave 5 pending. The column count moves on although
    // nothing could be drawn, and one message covers both columns.
    live.addSamples(samples, samples, 25);
    EXPECT_EQ(live.nextColumn(), 2);
    EXPECT_EQ(log.count("RTCheck failed: ..\\Base\\Utils\\Waveform\\WaveformDataGenerator (138) !"), 1u);
    // 5 more frames complete the pending column, which fails at another place; the number in
    // parentheses tells the places apart.
    live.addSamples(samples, samples, 5);
    EXPECT_EQ(log.count("RTCheck failed: ..\\Base\\Utils\\Waveform\\WaveformDataGenerator (124) !"), 1u);
    live.addSamples(samples, samples, 3);
    // The last 3 frames are padded to a column by finish, the third place where a failure is
    // logged.
    live.finish();
    EXPECT_EQ(log.count("RTCheck failed: ..\\Base\\Utils\\Waveform\\WaveformDataGenerator (174) !"), 1u);
    // Two columns, then one, then one more, each counted in spite of its failure.
    EXPECT_EQ(live.nextColumn(), 4);
}

} // namespace

#if defined(__SSE__)
namespace {

TEST(WaveformDataGeneratorTest, TheAnalyserLeavesFlushToZeroSetOnItsThread)
{
    // The control register belongs to the thread, so it is saved here and put back at the end for
    // the tests that run after this one.
    const unsigned before = _mm_getcsr();
    _mm_setcsr(0x1F80); // the default: no flush-to-zero
    StripeData ring;
    ring.setDimensions(2, 8, 4);
    WaveformDataGenerator generator;
    generator.setTarget(&ring, 44100.0f);
    const float samples[4] = {1e-30f, 1e-30f, 0.0f, 0.0f};
    ASSERT_TRUE(generator.renderColumns(samples, samples, 0, -1, 0, 1));
    // Flush-to-zero is bit 15, and 0x1F80 with 0x8000 added is 0x9F80. The mask drops the six
    // lowest bits, the exception flags that ordinary arithmetic may set, but keeps bit 6, so
    // denormals-are-zero has to stay off.
    EXPECT_EQ(_mm_getcsr() & 0xFFC0u, 0x9F80u); // the sticky flags aside
    _mm_setcsr(before);
}

} // namespace
#endif
