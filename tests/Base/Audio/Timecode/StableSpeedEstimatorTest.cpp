#include "Base/Audio/Timecode/StableSpeedEstimator.h"

#include <gtest/gtest.h>

#include "tests/Base/Audio/Timecode/TimecodeTestSupport.h"

namespace {

using namespace TimecodeTest;
using StableSpeed = AudioModeTest;

// Fills the window with values spread evenly from low to high.
void fill(StableSpeedEstimator& e, float low, float high)
{
    for (int32_t i = 0; i < StableSpeedEstimator::kWindow; ++i)
        e.add(low + (high - low) * float(i) / float(StableSpeedEstimator::kWindow - 1));
}

TEST_F(StableSpeed, AWindowIsStableWhenItsValuesAreClose)
{
    struct Case {
        float low, high;
        bool stable;
    } cases[] = {
        {1.0f, 1.0149f, true},
        {1.0f, 1.0151f, false}, // ratio beyond 1.015
        {1.0f, 1.019f, false},  // spread below 0.02, ratio beyond
        {1.3f, 1.319f, true},   // ratio 1.0146
        {1.3f, 1.3205f, false}, // spread beyond 0.02
        {0.5f, 0.507f, true},
        {0.5f, 0.508f, false},  // ratio 1.016
        {-1.0f, -1.01f, false}, // backwards: the minimum is kept above 0
    };
    for (const Case& c : cases) {
        StableSpeedEstimator e;
        fill(e, c.low, c.high);
        float mean, min, max;
        EXPECT_EQ(e.query(mean, min, max), c.stable) << c.low << ".." << c.high;
        if (c.low > 0.0f) {
            EXPECT_NEAR(mean, (c.low + c.high) / 2.0f, 1e-5f);
            EXPECT_FLOAT_EQ(min, c.low);
            EXPECT_FLOAT_EQ(max, c.high);
        }
    }
}

TEST_F(StableSpeed, SlowReadingsNeverEnterTheWindow)
{
    StableSpeedEstimator e;
    fill(e, 1.0f, 1.005f);
    for (int32_t i = 0; i < 500; ++i) e.add(i % 2 ? 0.09f : -0.0999f);
    float mean, min, max;
    EXPECT_TRUE(e.query(mean, min, max));
    EXPECT_NEAR(mean, 1.0025f, 1e-5f);
}

TEST_F(StableSpeed, AnUnfilledWindowIsNotStable)
{
    StableSpeedEstimator e;
    for (int32_t i = 0; i < StableSpeedEstimator::kWindow - 1; ++i) e.add(1.0f);
    float mean, min, max;
    EXPECT_FALSE(e.query(mean, min, max));
    EXPECT_EQ(min, 1e-10f) << "the empty slot counts as 0, kept above it";
    e.add(1.0f);
    EXPECT_TRUE(e.query(mean, min, max));
}

TEST_F(StableSpeed, AnExtremeLeavingTheWindowIsForgotten)
{
    // A jolt of 1.5 makes the window unstable; once 64 steady readings have
    // pushed it out, the running maximum must not still hold it.
    StableSpeedEstimator e;
    fill(e, 1.0f, 1.0f);
    e.add(1.5f);
    float mean, min, max;
    EXPECT_FALSE(e.query(mean, min, max));
    EXPECT_FLOAT_EQ(max, 1.5f);
    for (int32_t i = 0; i < StableSpeedEstimator::kWindow; ++i) {
        e.add(1.0f);
        e.query(mean, min, max);
    }
    EXPECT_TRUE(e.query(mean, min, max));
    EXPECT_FLOAT_EQ(max, 1.0f);
    EXPECT_FLOAT_EQ(mean, 1.0f);
}

} // namespace
