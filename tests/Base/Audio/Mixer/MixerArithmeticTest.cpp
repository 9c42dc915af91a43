// The four-frame loops against the per-frame definition, for every way a
// ramp can meet a group of four and a count that is not a multiple of four.
#include "Base/Audio/Mixer/MixerArithmetic.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

// The step is applied before the first frame, and the gain holds once the steps are used up: {0.3,
// 0.01, 5} gives 0.31 at frame 0 and 0.35 from frame 4 on. The index is widened to a signed type
// so that a negative step count compares as negative and means no ramp.
float reference(const GainRamp& r, uint32_t i)
{
    return int64_t(i) < r.steps ? r.value + float(i + 1) * r.step : r.value + float(r.steps > 0 ? r.steps : 0) * r.step;
}

// Peaks at 1.3, so samples beyond full scale are covered and must not be clipped.
std::vector<float> signal(uint32_t n, float seed)
{
    std::vector<float> v(n);
    for (uint32_t i = 0; i < n; ++i) v[i] = std::sin(seed + float(i) * 0.37f) * 1.3f;
    return v;
}

} // namespace

TEST(MixerArithmetic, RampedLoopsMatchThePerFrameGain)
{
    // Ramps of 3 and 5 steps end inside a group of four, 64 ends on a boundary, and 130 outlasts
    // all block sizes but 139.
    const GainRamp ramps[] = {{1.0f, 0.0f, 0},      {0.7f, 0.0f, 0},     {0.0f, 0.015625f, 64},
                              {1.0f, -0.0078125f, 3}, {0.3f, 0.01f, 5},  {0.9f, -0.001f, 130},
                              {0.5f, 0.25f, -2}};
    for (const GainRamp& ramp : ramps)
        for (uint32_t n : {0u, 1u, 3u, 4u, 5u, 7u, 8u, 63u, 64u, 65u, 128u, 139u}) {
            const std::vector<float> in = signal(n, ramp.value);
            std::vector<float> scaled = in, into(n, 9.0f), summed = signal(n, 2.0f);
            // mulAdd overwrites its target, so the starting values are kept for the comparison.
            const std::vector<float> base = summed;
            MixerArithmetic::scale(scaled.data(), n, ramp);
            MixerArithmetic::scaleInto(into.data(), in.data(), n, ramp);
            MixerArithmetic::mulAdd(summed.data(), in.data(), n, ramp);
            for (uint32_t i = 0; i < n; ++i) {
                const float g = reference(ramp, i);
                // Compared exactly, not within a tolerance: the loops must round just as the
                // per-frame formula does.
                ASSERT_EQ(MixerArithmetic::gainAt(ramp, i), g);
                ASSERT_EQ(scaled[i], in[i] * g) << n << " " << i;
                ASSERT_EQ(into[i], in[i] * g) << n << " " << i;
                ASSERT_EQ(summed[i], base[i] + in[i] * g) << n << " " << i;
            }
        }
}

TEST(MixerArithmetic, AdvanceTakesAtMostTheFramesGiven)
{
    // The step is 1/64, exact in binary: 40 steps give 0.625, and the remaining 24 add 0.375 to
    // reach 1 without rounding.
    GainRamp r{0.0f, 0.015625f, 64};
    MixerArithmetic::advance(r, 40);
    EXPECT_EQ(r.steps, 24);
    EXPECT_EQ(r.value, 0.625f);
    MixerArithmetic::advance(r, 128);
    EXPECT_EQ(r.steps, 0);
    EXPECT_EQ(r.value, 1.0f);
    MixerArithmetic::advance(r, 128);
    EXPECT_EQ(r.value, 1.0f);
    EXPECT_TRUE(MixerArithmetic::isUnity(r));
    // A gain of 1 that is still moving does not count as unity.
    EXPECT_FALSE(MixerArithmetic::isUnity(GainRamp{1.0f, 0.1f, 1}));
}

TEST(MixerArithmetic, PeakIgnoresNaNAndSeesTheTail)
{
    // Eleven samples are two groups of four and a tail of three: the NaN and -0.75 fall in the
    // groups, index 10 in the tail.
    std::vector<float> v(11, 0.25f);
    v[2] = std::numeric_limits<float>::quiet_NaN();
    v[5] = -0.75f;
    EXPECT_EQ(MixerArithmetic::peak(v.data(), 11), 0.75f);
    v[10] = -2.0f;
    EXPECT_EQ(MixerArithmetic::peak(v.data(), 11), 2.0f);
    EXPECT_EQ(MixerArithmetic::peak(v.data(), 0), 0.0f);
    // Six samples make one group of four and a tail of two.
    std::vector<float> a(6, 1.0f), b(6, 0.5f);
    MixerArithmetic::add(a.data(), b.data(), 6);
    for (float x : a) EXPECT_EQ(x, 1.5f);
}
