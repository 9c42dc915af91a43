/*
 * Checks the pitch-to-hertz and decibel-to-gain conversions against the exact exponentials within
 * the table's range, and against fixed values beyond it: 0 below, 2^20 above.
 */
#include "libs/fxcore/Conversions.h"

#include <gtest/gtest.h>

#include <cmath>

TEST(Conversions, PitchToHzFollowsTwelveStepsPerOctaveFrom440AtPitch69)
{
    using Hcy::FXCORE::pitchToHz;
    for (float pitch : {69.0f, 57.0f, 81.0f, 60.0f, 69.5f, -20.0f, 136.5f, 0.0f, 127.0f}) {
        const double hz = 440.0 * std::exp2((pitch - 69.0) / 12.0);
        // The tolerance scales with the result, which runs from about 2.57 Hz at pitch -20 to 21.7
        // kHz at 136.5.
        EXPECT_NEAR(pitchToHz(pitch), hz, hz * 2e-5) << pitch;
    }
    EXPECT_NEAR(pitchToHz(69.0f), 440.0f, 0.005f);
}

TEST(Conversions, DbToGainIsTenToTheTwentiethWithUnityExact)
{
    using Hcy::FXCORE::dbToGain;
    EXPECT_EQ(dbToGain(0.0f), 1.0f);
    // The outermost levels lie just within the table: 120 dB is a gain of 1000000, under the 2^20
    // = 1048576 top.
    const float levels[] = {-120.0f, -47.96f, -12.0f, -6.0206f, -0.05f, 3.0f, 12.0f, 20.0f, 120.0f};
    for (float dB : levels) EXPECT_NEAR(dbToGain(dB), std::pow(10.0, dB / 20.0), std::pow(10.0, dB / 20.0) * 2e-5) << dB;
}

TEST(Conversions, BothEndsOfTheTableHoldNoMatterHowFarOut)
{
    using Hcy::FXCORE::dbToGain;
    using Hcy::FXCORE::pitchToHz;
    const float top = float(std::exp2(20.0));
    EXPECT_EQ(dbToGain(-121.0f), 0.0f);
    EXPECT_EQ(dbToGain(-1e6f), 0.0f);
    EXPECT_EQ(dbToGain(121.0f), top);
    EXPECT_EQ(pitchToHz(-277.0f), 0.0f);
    // Just past the end: 440 x 2^(135/12) would be about 1.07 million.
    EXPECT_EQ(pitchToHz(204.0f), top);
    // Far above the table the index passes 32767: still the top, not the
    // silence a 16-bit index would wrap to.
    EXPECT_EQ(pitchToHz(7000.0f), top);
    EXPECT_EQ(pitchToHz(1e9f), top);
    EXPECT_EQ(dbToGain(5000.0f), top);
}
