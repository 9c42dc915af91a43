#include "libs/fx4/BounceMappings.h"

#include <gtest/gtest.h>

#include <set>

namespace {

using namespace Hcy::FX4::BounceMappings;

} // namespace

TEST(BounceMappings, SpeedBendsTheBaseRateUpTo142AndDownToABouncePerTwoBeats)
{
    // 120 beats per minute: bps 2.
    const struct {
        float speed;
        float rate, rateX2;
    } cases[] = {
        {0.0f, 1.0f, 1.0f},         // s = -1: one bounce per two beats
        {0.475f, 4.0f, 8.0f},       // the centre: a bounce per eighth, per sixteenth with x2
        {0.5f, 4.0f, 8.0f},
        {0.525f, 4.0f, 8.0f},
        {0.7625f, 38.5f, 41.5f},    // s = 0.5
        {1.0f, 142.0f, 142.0f},     // s = 1
    };
    for (const auto& c : cases) {
        const float s = speedPosition(c.speed);
        const float up = s > 0.0f ? s * s : 0.0f, down = s > 0.0f ? 0.0f : -s;
        EXPECT_NEAR(bounceRate(2.0f, 2.0f, s, up, down), c.rate, 1e-3f) << c.speed;
        EXPECT_NEAR(bounceRate(2.0f, 4.0f, s, up, down), c.rateX2, 1e-3f) << c.speed;
    }
    // The dead zone gives the base rate exactly, at any tempo.
    for (float v : {0.475f, 0.49f, 0.5f, 0.51f, 0.525f}) {
        const float s = speedPosition(v);
        EXPECT_EQ(s, 0.0f) << v;
        // The up amount an earlier positive position left is not used.
        EXPECT_EQ(bounceRate(1.7f, 2.0f, s, 0.3f, -s), 1.7f * 2.0f) << v;
    }
    EXPECT_LT(speedPosition(0.47f), 0.0f);
    EXPECT_GT(speedPosition(0.53f), 0.0f);
    // Without a tempo: nothing at or below the centre, 142 s^2 above it.
    EXPECT_EQ(bounceRate(0.0f, 2.0f, 0.0f, 0.0f, 0.0f), 0.0f);
    EXPECT_EQ(bounceRate(0.0f, 4.0f, -1.0f, 0.0f, 1.0f), 0.0f);
    EXPECT_NEAR(bounceRate(0.0f, 2.0f, 0.5f, 0.25f, 0.0f), 35.5f, 1e-4f);
}

TEST(BounceMappings, TranspAndFilterGiveTheirRatiosAndCutoffs)
{
    EXPECT_NEAR(transpRatio(0.0f), 0.12499979f, 2e-8f);
    EXPECT_NEAR(transpRatio(1.0f), 8.0000134f, 2e-6f);
    for (float v : {0.495f, 0.5f, 0.505f}) EXPECT_EQ(transpRatio(v), 1.0f) << v;
    EXPECT_LT(transpRatio(0.49f), 1.0f);
    EXPECT_GT(transpRatio(0.51f), 1.0f);
    // An octave down at t = -1/3 (linear below), an octave up at t^2 = 1/3.
    EXPECT_NEAR(transpRatio(0.33f), 0.5f, 1e-3f);
    EXPECT_NEAR(transpRatio(0.5f + 0.5f * (0.01f + 0.99f * std::sqrt(1.0f / 3.0f))), 2.0f, 2e-3f);
    // Values outside the knob stay within the guard.
    EXPECT_EQ(transpRatio(5.0f), 12.0f);
    EXPECT_NEAR(transpRatio(-5.0f), 0.12499979f, 2e-8f);

    EXPECT_NEAR(cutoff(0.0f), 82.4f, 0.05f);
    EXPECT_NEAR(cutoff(0.5f), 1174.6f, 0.5f);
    EXPECT_NEAR(cutoff(1.0f), 16741.0f, 1.0f);
}

TEST(BounceMappings, PatternNumbersRoundTiesToEven)
{
    const struct {
        float value;
        int32_t pattern;
    } cases[] = {{0.1f, 0}, {0.9f, 4}, {0.125f, 0}, {0.375f, 2}, {0.625f, 2}, {0.5f, 2},
                 {1.0f, 4},  {-0.4f, 0}, {3.0f, 4}};
    for (const auto& c : cases) EXPECT_EQ(patternIndex(c.value), c.pattern) << c.value;
}

TEST(BounceMappings, PatternTablesHoldTheirTriggersAndEachSequenceRunsToTheNextTrigger)
{
    const std::set<int> triggers[2][kPatterns] = {
        {{0}, {0, 16}, {0, 8, 16, 24}, {0, 4, 8, 12, 16, 20, 24, 28}, {0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30}},
        {{0, 24},
         {0, 12, 24},
         {0, 6, 12, 16, 22, 28},
         {0, 3, 6, 8, 11, 14, 16, 19, 22, 24, 27, 30},
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30,
          31}},
    };
    for (int alt = 0; alt < 2; ++alt) {
        for (int p = 0; p < kPatterns; ++p) {
            const int base = alt * kAltOffset + kPatternSteps * p;
            for (int s = 0; s < kPatternSteps; ++s) {
                const bool trigger = triggers[alt][p].count(s) != 0;
                EXPECT_EQ(kTrigger[base + s], trigger ? 1.0f : 0.0f) << alt << " " << p << " " << s;
                // The length at a step is the distance from the sequence's
                // trigger to the next one (or to the end of the two bars).
                auto next = triggers[alt][p].upper_bound(s);
                auto start = std::prev(next);
                const int length = (next == triggers[alt][p].end() ? 32 : *next) - *start;
                EXPECT_EQ(kSequenceLength[base + s], float(length)) << alt << " " << p << " " << s;
            }
        }
    }
    // Spot values as the patterns are written down.
    EXPECT_EQ(kSequenceLength[0], 32.0f);
    EXPECT_EQ(kSequenceLength[kAltOffset + 23], 24.0f);
    EXPECT_EQ(kSequenceLength[kAltOffset + 24], 8.0f);
    EXPECT_EQ(kSequenceLength[kAltOffset + 32 * 2 + 12], 4.0f);
    EXPECT_EQ(kSequenceLength[kAltOffset + 32 * 4 + 17], 1.0f);
    EXPECT_EQ(tableIndex(-3), 0);
    EXPECT_EQ(tableIndex(400), kPatternTableSize - 1);
}

TEST(BounceMappings, BendInterpolatesItsThreePointsAndHoldsTheCentre)
{
    const struct {
        float v;
        float start, end, shape;
    } cases[] = {
        {0.0f, 2.0f, 128.0f, 1.0f},
        {0.475f, 16.0f, 16.0f, 0.66f},
        {0.5f, 16.0f, 16.0f, 0.66f},
        {0.525f, 16.0f, 16.0f, 0.66f},
        {1.0f, 128.0f, 2.0f, 0.66f},
        // Halfway on each side: w = 0.5 and 1.5.
        {0.25f - 0.0125f, 9.0f, 72.0f, 0.83f},
        {0.75f + 0.0125f, 72.0f, 9.0f, 0.66f},
    };
    for (const auto& c : cases) {
        const Bend b = bend(c.v);
        EXPECT_NEAR(b.start, c.start, 1e-3f) << c.v;
        EXPECT_NEAR(b.end, c.end, 1e-3f) << c.v;
        EXPECT_NEAR(b.shape, c.shape, 1e-5f) << c.v;
    }
    // The centre is exact: 16 x 0.375 = 6 repeats per second.
    EXPECT_EQ(bend(0.49f).start * 0.375f, 6.0f);
    EXPECT_EQ(bend(0.49f).end * 0.75f, 12.0f);
    // Beyond the knob the interpolation indexes stay in the table.
    EXPECT_TRUE(std::isfinite(bend(-3.0f).start));
    EXPECT_TRUE(std::isfinite(bend(4.0f).end));
}

TEST(BounceMappings, SequencePitchAndCurve)
{
    EXPECT_EQ(sequenceSemitones(1.0f), 24.0f);
    EXPECT_EQ(sequenceSemitones(0.0f), -24.0f);
    for (float v : {0.475f, 0.5f, 0.525f}) EXPECT_EQ(sequenceSemitones(v), 0.0f) << v;
    // Quadratic on both sides: t = -0.45 / 0.95 at 0.25.
    EXPECT_NEAR(sequenceSemitones(0.25f), -24.0f * 0.4736842f * 0.4736842f, 1e-3f);
    EXPECT_NEAR(sequenceRatio(24.0f, 1.0f), 4.0000048f, 1e-6f);
    EXPECT_NEAR(sequenceRatio(-24.0f, 1.0f), 0.25f, 1e-6f);
    EXPECT_EQ(sequenceRatio(24.0f, 0.0f), 1.0f) << "a sequence starts untransposed";

    for (float h : {0.5f, 0.33f}) {
        EXPECT_NEAR(curve(0.0f, h), 0.0f, 1e-6f);
        EXPECT_NEAR(curve(0.5f, h), 0.5f, 1e-6f);
        EXPECT_NEAR(curve(1.0f, h), 1.0f, 1e-6f);
        float previous = -1.0f;
        for (float p = 0.0f; p <= 1.0f; p += 0.01f) {
            const float z = curve(p, h);
            EXPECT_GT(z, previous) << p;
            previous = z;
        }
        // S-shaped: slow at the ends, steep in the middle.
        EXPECT_LT(curve(0.1f, h), 0.1f);
        EXPECT_GT(curve(0.9f, h), 0.9f);
    }
    EXPECT_LT(curve(0.25f, 0.5f), curve(0.25f, 0.33f)) << "the larger shape is steeper";
}
