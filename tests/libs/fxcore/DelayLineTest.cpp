#include "libs/fxcore/DelayLine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <new>
#include <random>
#include <vector>

#include "libs/gp/FloatMode.h"

namespace {

using namespace Hcy::FXCORE;

float lane(__m128 v, int k)
{
    alignas(16) float f[4];
    _mm_store_ps(f, v);
    return f[k];
}

} // namespace

TEST(DelayLine, WholeDelaysReturnTheStoredSampleBitForBitAtEveryPosition)
{
    Hcy::GP::AudioFloatModeScope audioMode;
    DelayLine line(4); // 16 samples
    std::mt19937 random(7);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    std::vector<float> history;
    // Several turns of the line, so that every write index and every read
    // position (odd and even, across the wrap) is met.
    for (int n = 0; n < 70; ++n) {
        history.push_back(value(random));
        line.write(history.back());
        for (uint32_t d = 1; d <= 16 && d <= history.size(); ++d) {
            const float stored = history[history.size() - d];
            ASSERT_EQ(line.read(float(d)), stored) << "after " << n << " writes, delay " << d;
            ASSERT_EQ(line.tap(float(d)).fraction, 0.0f);
        }
    }
    EXPECT_EQ(line.writeIndex(), 70u % 16u);
    // The guards repeat the first three entries.
    for (uint32_t i = 0; i < DelayLine::kGuard; ++i) EXPECT_EQ(line.entries()[16 + i], line.entries()[i]);
}

TEST(DelayLine, FractionalReadsOfLinesAndParabolasAreExactUpToRounding)
{
    Hcy::GP::AudioFloatModeScope audioMode;
    // Catmull-Rom takes its slopes from central differences, which a
    // parabola's are, so it reproduces linear and quadratic input. It reads
    // one sample on either side, so fractional delays start above 2.
    const struct {
        const char* name;
        double (*signal)(double);
    } signals[] = {
        {"line", [](double n) { return 0.25 - 0.013 * n; }},
        {"parabola", [](double n) { return 0.4 - 0.02 * n + 0.0007 * n * n; }},
    };
    for (const auto& s : signals) {
        DelayLine line(5); // 32: the reads below wrap and use the guards
        for (int n = 0; n < 45; ++n) {
            line.write(float(s.signal(n)));
            if (n < 8) continue;
            for (float d : {2.25f, 2.5f, 3.0625f, 3.75f, 5.5f, 9.875f}) {
                if (d > float(n)) continue; // reaches before the first sample
                // Delay d after writing sample n reads sample n + 1 - d.
                const double expected = s.signal(n + 1.0 - d);
                EXPECT_NEAR(line.read(d), expected, 2e-6) << s.name << " n " << n << " delay " << d;
            }
        }
    }
}

TEST(DelayLine, TooLongDelaysReadWrappedPositionsInsideTheLine)
{
    Hcy::GP::AudioFloatModeScope audioMode;
    DelayLine line(4);
    for (int n = 0; n < 5; ++n) line.write(float(n + 1));
    // Positions before the start of the line (negative) and a whole number
    // of turns back read the same sample as the short delay.
    for (float d : {2.0f, 3.5f, 4.25f})
        for (float turns : {1.0f, 3.0f, 62.0f}) EXPECT_EQ(line.read(d + 16.0f * turns), line.read(d)) << d << " " << turns;
}

TEST(DelayLine, FourLanesReadTwoLinesAsTheScalarReadDoes)
{
    Hcy::GP::AudioFloatModeScope audioMode;
    DelayLine left(6), right(6);
    std::mt19937 random(3);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    for (int n = 0; n < 100; ++n) {
        left.write(value(random));
        right.write(value(random));
    }
    const DelayLine* lines[4] = {&left, &left, &right, &right};
    const float whole[4] = {1.0f, 17.0f, 2.0f, 63.0f};
    const __m128 exact = readLanes(lines, whole);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(lane(exact, k), lines[k]->read(whole[k])) << k;

    const float mixed[4] = {1.0f, 17.5f, 2.125f, 70.75f};
    const __m128 interpolated = readLanes(lines, mixed);
    for (int k = 0; k < 4; ++k) {
        const DelayTap tap = lines[k]->tap(mixed[k]);
        EXPECT_FLOAT_EQ(lane(interpolated, k), catmullRom(tap)) << k;
    }
    // A lane at a whole delay among interpolated ones still gives its sample.
    EXPECT_EQ(lane(interpolated, 0), left.read(1.0f));
}

TEST(DelayLine, ClearSilencesEveryEntryAndSizesOutsideTheRangeAreRefused)
{
    DelayLine line(3);
    for (int n = 0; n < 11; ++n) line.write(1.0f);
    line.clear();
    EXPECT_EQ(line.writeIndex(), 0u);
    for (uint32_t i = 0; i < line.length() + DelayLine::kGuard; ++i) EXPECT_EQ(line.entries()[i], 0.0f) << i;
    EXPECT_EQ(line.mask(), 7u);
    EXPECT_THROW(DelayLine(0), std::bad_alloc);
    EXPECT_THROW(DelayLine(25), std::bad_alloc);
}
