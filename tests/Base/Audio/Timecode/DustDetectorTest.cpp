/*
 * Feeds generated timecode to a detector that rates clicks, and checks that its level stays near
 * zero on a clean signal and rises with the click rate. Quiet input, samples that are no number
 * and the detector's static angle function are tested on their own. The calls follow one order:
 * rate and enabling first, then for each block beginBlock(), process() for its samples and level()
 * at the end.
 */
#include "Base/Audio/Timecode/DustDetector.h"

#include <cmath>
#include <limits>
#include <numbers>

#include <gtest/gtest.h>

#include "tests/Base/Audio/Timecode/TimecodeTestSupport.h"

namespace {

using namespace TimecodeTest;
using Dust = AudioModeTest;

struct Levels {
    float max = 0.0f, mean = 0.0f;
};

// Three seconds of timecode through the detector in 128-sample blocks; the
// first second (the filters settling) is left out.
Levels measure(double clicksPerSecond, double speed, float noise = 0.0f, double rate = 44100.0)
{
    TestSupport::LegacyTimecodeSignal::Options o;
    o.sampleRate = rate;
    o.startCode = 200000;
    o.speed = speed;
    o.clicksPerSecond = clicksPerSecond;
    o.noise = noise;
    TestSupport::LegacyTimecodeSignal signal(o);
    DustDetector d;
    d.setRate(float(rate));
    d.setEnabled(true);
    float left[128], right[128];
    Levels levels;
    // At 44100 Hz this gives 1033 blocks, 344 of them for settling; the mean is taken over the
    // other 689.
    const int32_t blocks = int32_t(3.0 * rate / 128.0), settle = blocks / 3;
    for (int32_t b = 0; b < blocks; ++b) {
        signal.render(left, right, 128);
        d.beginBlock();
        for (int32_t i = 0; i < 128; ++i) d.process(left[i], right[i]);
        if (b < settle) continue;
        levels.max = std::max(levels.max, d.level());
        levels.mean += d.level() / float(blocks - settle);
    }
    return levels;
}

TEST_F(Dust, CleanMotionReadsNearZeroAndClicksRaiseTheLevel)
{
    // A little noise on a clean medium; slow, the carrier sinks towards
    // the detector's high-pass and the noise weighs more.
    for (double speed : {1.0, -1.0, 1.5}) EXPECT_LT(measure(0.0, speed, 0.005f).max, 1e-3f) << speed;
    EXPECT_LT(measure(0.0, 0.3, 0.005f).max, 8e-3f);
    float previous = 0.0f;
    for (double clicks : {2.0, 10.0, 50.0}) {
        for (double speed : {1.0, -1.0}) {
            const Levels dusty = measure(clicks, speed);
            if (clicks >= 10.0) {
                EXPECT_GT(dusty.max, 0.02f) << clicks << " " << speed;
            }
            // Only forward runs are ranked against each other, starting from 0; backward runs have
            // just the peak bound above.
            if (speed > 0.0) {
                EXPECT_GT(dusty.mean, previous) << "more clicks, more dust: " << clicks;
                previous = dusty.mean;
            }
        }
    }
    EXPECT_GT(measure(10.0, 1.0, 0.0f, 96000.0).max, 0.02f);
}

TEST_F(Dust, QuietInputAndStrayNumbersReadZero)
{
    DustDetector d;
    d.setRate(48000.0f);
    d.setEnabled(true);
    // Below -35 dB nothing counts, however the phase jumps.
    d.beginBlock();
    // The remainders run over -6..6 and -5..5, so each channel stays within 0.01. Both at their
    // peak make 0.0141, about -37 dB, still under the limit.
    for (int32_t i = 0; i < 48000; ++i)
        d.process(0.01f * float(i * 7919 % 13 - 6) / 6.0f, 0.01f * float(i * 7727 % 11 - 5) / 5.0f);
    EXPECT_EQ(d.level(), 0.0f);
    // A sample that is no number resets the filters; nothing poisons them.
    d.beginBlock();
    d.process(std::numeric_limits<float>::quiet_NaN(), 0.5f);
    d.process(std::numeric_limits<float>::infinity(), -0.5f);
    // A tenth of a second of clean 2000 Hz rotation follows without a new beginBlock(), so the
    // level read below belongs to the block that also held the two bad samples.
    for (int32_t i = 0; i < 4800; ++i) {
        const double a = 2.0 * std::numbers::pi * 2000.0 * i / 48000.0;
        d.process(float(0.3 * std::cos(a)), float(-0.3 * std::sin(a)));
    }
    EXPECT_TRUE(std::isfinite(d.level()));
    EXPECT_LT(d.level(), 1e-3f);
}

TEST_F(Dust, TheAngleIsInHalfTurns)
{
    for (int32_t i = -179; i <= 180; i += 7) {
        const double a = i * std::numbers::pi / 180.0;
        // The angle must not depend on the radius, from 1e-6 up to beyond full scale. As an
        // example of the unit, 90 degrees is 0.5.
        for (double r : {1e-6, 0.3, 5.0}) {
            const float x = float(r * std::cos(a)), y = float(r * std::sin(a));
            EXPECT_NEAR(DustDetector::angle(x, y), std::atan2(double(y), double(x)) / std::numbers::pi, 1e-5) << i;
        }
    }
    // The origin has no direction and is defined as 0, and the negative x axis reads +1, not -1.
    EXPECT_EQ(DustDetector::angle(0.0f, 0.0f), 0.0f);
    EXPECT_EQ(DustDetector::angle(-1.0f, 0.0f), 1.0f);
}

} // namespace
