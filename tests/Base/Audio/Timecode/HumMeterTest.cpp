#include "Base/Audio/Timecode/HumMeter.h"

#include <cmath>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

#include "tests/Base/Audio/Timecode/TimecodeTestSupport.h"

namespace {

using HumMetering = TimecodeTest::AudioModeTest;

// Feeds a sine on both channels for a while in 256-frame blocks; the
// level after every block.
std::vector<float> feed(HumMeter& meter, double hz, double peak, double seconds, double rate, double& phase)
{
    std::vector<float> levels;
    float l[256], r[256];
    for (int32_t b = int32_t(seconds * rate / 256.0); b > 0; --b) {
        for (int32_t i = 0; i < 256; ++i) {
            l[i] = r[i] = float(peak * std::sin(2.0 * std::numbers::pi * phase));
            phase += hz / rate;
        }
        meter.process(l, r, 256);
        levels.push_back(meter.level());
    }
    return levels;
}

TEST_F(HumMetering, LevelFollowsHumOnlyAfterTwoSeconds)
{
    // The envelope of a resonator at Q 40 with skirt gain 40 reads about
    // 40 x 2 / pi of the peak amplitude per unit at resonance, so a small
    // hum already passes 0.15; the level maps its dB from -18 (0) to -8 (1).
    for (double hz : {50.0, 60.0}) {
        for (double rate : {44100.0, 48000.0}) {
            SCOPED_TRACE(testing::Message() << hz << " Hz at " << rate);
            HumMeter meter;
            meter.setRate(float(rate));
            ASSERT_TRUE(meter.ready());
            double phase = 0.0;
            const std::vector<float> early = feed(meter, hz, 0.01, 1.9, rate, phase);
            for (float l : early) EXPECT_EQ(l, 0.0f);
            const std::vector<float> late = feed(meter, hz, 0.01, 2.0, rate, phase);
            EXPECT_GT(late.back(), 0.3f);
            EXPECT_LE(late.back(), 1.0f);
        }
    }
}

TEST_F(HumMetering, LevelScaleAndLimits)
{
    const double rate = 48000.0;
    auto settled = [&](double hz, double peak) {
        HumMeter meter;
        meter.setRate(float(rate));
        double phase = 0.0;
        return feed(meter, hz, peak, 5.0, rate, phase).back();
    };
    // A hum well off 50 and 60 Hz never passes the envelope threshold.
    EXPECT_EQ(settled(100.0, 0.2), 0.0f);
    EXPECT_EQ(settled(1000.0, 0.25), 0.0f);
    // Louder input is limited to 0.25 upwards: no reading beyond 1.
    const float loud = settled(50.0, 5.0);
    EXPECT_GT(loud, 0.0f);
    EXPECT_LE(loud, 1.0f);
    // Monotonic in between.
    const float a = settled(50.0, 0.004), b = settled(50.0, 0.008);
    EXPECT_LE(a, b);
    // The dB mapping: an envelope of -18 dB reads 0, -8 dB reads 1. The
    // resonator's gain at its centre is Q, 40, so a peak p gives an
    // envelope (mean of the rectified sine) of 40 x p x 2 / pi. Below the
    // 0.15 threshold (-16.5 dB) nothing counts.
    auto peakFor = [](double db) { return std::pow(10.0, db / 20.0) / (40.0 * 2.0 / std::numbers::pi); };
    EXPECT_EQ(settled(50.0, peakFor(-17.0)), 0.0f);
    EXPECT_NEAR(settled(50.0, peakFor(-15.0)), 0.3f, 0.03f);
    EXPECT_NEAR(settled(60.0, peakFor(-9.0)), 0.9f, 0.03f);
    EXPECT_EQ(settled(60.0, peakFor(-6.0)), 1.0f);
}

TEST_F(HumMetering, SilentBelowAThousandHertzAndAfterClear)
{
    HumMeter slow;
    slow.setRate(800.0f);
    EXPECT_FALSE(slow.ready());
    double phase = 0.0;
    for (float l : feed(slow, 50.0, 0.2, 4.0, 800.0, phase)) EXPECT_EQ(l, 0.0f);

    HumMeter meter;
    meter.setRate(44100.0f);
    phase = 0.0;
    EXPECT_GT(feed(meter, 50.0, 0.1, 4.0, 44100.0, phase).back(), 0.0f);
    meter.clear();
    EXPECT_EQ(meter.level(), 0.0f);
}

} // namespace
