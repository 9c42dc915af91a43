#include "libs/dsp/FiniteSamples.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#include "libs/gp/FloatMode.h"

// Every kind of value at every place of blocks of 0 to 21 samples, so that
// both the vector groups and the tail are covered: finite values (the
// largest, the smallest subnormal, -0) count as finite and stay; NaN and
// both infinities are found and replaced by 0, and nothing else moves.
TEST(FiniteSamples, FindsAndZeroesNaNAndInfinityAnywhereAndLeavesEveryFiniteValue)
{
    const float kBad[] = {std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::quiet_NaN(),
                          std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()};
    const float kGood[] = {std::numeric_limits<float>::max(), -std::numeric_limits<float>::max(),
                           std::numeric_limits<float>::denorm_min(), -0.0f, 1e30f};
    for (bool audioMode : {false, true}) {
        std::optional<Hcy::GP::AudioFloatModeScope> mode;
        if (audioMode) mode.emplace();
        for (size_t count = 0; count <= 21; ++count) {
            std::vector<float> clean(count);
            for (size_t i = 0; i < count; ++i) clean[i] = 0.25f * float(i) - 1.0f;
            EXPECT_TRUE(Hcy::DSP::samplesFinite(clean.data(), count)) << count;
            for (size_t at = 0; at < count; ++at) {
                for (float good : kGood) {
                    std::vector<float> v = clean;
                    v[at] = good;
                    EXPECT_TRUE(Hcy::DSP::samplesFinite(v.data(), count)) << count << " " << at << " " << good;
                    EXPECT_EQ(Hcy::DSP::zeroNonFinite(v.data(), count), 0u);
                    EXPECT_EQ(std::memcmp(&v[at], &good, sizeof good), 0) << "kept bit for bit";
                }
                for (float bad : kBad) {
                    std::vector<float> v = clean;
                    v[at] = bad;
                    EXPECT_FALSE(Hcy::DSP::samplesFinite(v.data(), count)) << count << " " << at << " " << bad;
                    EXPECT_EQ(Hcy::DSP::zeroNonFinite(v.data(), count), 1u);
                    std::vector<float> expected = clean;
                    expected[at] = 0.0f;
                    EXPECT_EQ(v, expected) << count << " " << at;
                }
            }
        }
    }
}
