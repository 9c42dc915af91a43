/*
 * Checks a low-pass filter by its output: the gain for sines, the value it settles on, and its
 * cut-off under an override. A tracker takes its cut-off when constructed and counts as configured
 * only once setRate has supplied a rate. One without a positive cut-off stays unconfigured.
 */
#include "Base/Audio/Timecode/SpeedTracker.h"

#include <cmath>
#include <numbers>

#include <gtest/gtest.h>

#include "tests/Base/Audio/Timecode/TimecodeTestSupport.h"

namespace {

using namespace TimecodeTest;
using SpeedTrackers = AudioModeTest;

// The filter's gain at a frequency: the amplitude of its settled output for
// a unit sine.
double gainAt(double cutoff, double rate, double hz)
{
    SpeedTracker t(cutoff);
    t.setRate(rate);
    double peak = 0.0;
    // Twenty periods of the cut-off let the start-up transient die out, then four periods of the
    // tone are measured: 2296 and 2756 steps for a 3 Hz cut-off, a rate of 344.5 and a 0.5 Hz
    // tone.
    const int64_t settle = int64_t(rate * 20.0 / cutoff), measure = int64_t(rate * 4.0 / hz);
    for (int64_t n = 0; n < settle + measure; ++n) {
        const double y = t.step(std::sin(2.0 * std::numbers::pi * hz * double(n) / rate));
        if (n >= settle) peak = std::max(peak, std::fabs(y));
    }
    return peak;
}

TEST_F(SpeedTrackers, AreFourthOrderButterworthLowPasses)
{
    // |H|^2 = 1 / (1 + (f / fc)^8): 3 dB down at the cut-off, 24 dB an
    // octave above, flat well below.
    struct Case {
        double cutoff, rate, hz, gain;
    } cases[] = {
        {3.0, 44100.0 / 128.0, 0.5, 1.0},    {3.0, 44100.0 / 128.0, 3.0, std::sqrt(0.5)},
        {3.0, 44100.0 / 128.0, 6.0, 1.0 / std::sqrt(257.0)},
        {100.0, 48000.0, 100.0, std::sqrt(0.5)}, {100.0, 48000.0, 200.0, 1.0 / std::sqrt(257.0)},
    };
    // The 1% tolerance also covers a peak falling between samples: 6 Hz at 344.5 has about 57
    // samples a cycle, at most 0.15% short.
    for (const Case& c : cases)
        EXPECT_NEAR(gainAt(c.cutoff, c.rate, c.hz), c.gain, 0.01 * c.gain + 1e-4) << c.cutoff << " " << c.hz;
}

TEST_F(SpeedTrackers, SettleOnASteadyValue)
{
    SpeedTracker t(3.0);
    t.setRate(44100.0);
    double y = 0.0;
    for (int n = 0; n < 5 * 44100; ++n) y = t.step(1.25);
    EXPECT_NEAR(y, 1.25, 1e-6);
    // If the settled history survived clear, the next output would still be near 1.25.
    t.clear();
    EXPECT_NEAR(t.step(0.0), 0.0, 1e-15);
}

TEST_F(SpeedTrackers, AnOverrideOnlyLowersTheCutOff)
{
    struct Case {
        double cutoff, rate, override, effective;
    } cases[] = {
        {3.0, 1000.0, -1.0, 3.0},   // none
        {3.0, 1000.0, 400.0, 1.25}, // 1000 / 400 / 2
        {3.0, 1000.0, 100.0, 3.0},  // 5 Hz would exceed the stored 3
        {3.0, 1000.0, 0.0, 3.0},    // an infinite cut-off lowers nothing
    };
    for (const Case& c : cases) {
        SpeedTracker t(c.cutoff);
        t.setRate(c.rate, c.override);
        EXPECT_DOUBLE_EQ(t.effectiveCutoff(), c.effective) << c.override;
        // The override limits only the effective cut-off; the stored one keeps its constructed
        // value.
        EXPECT_DOUBLE_EQ(t.cutoff(), c.cutoff);
    }
}

TEST_F(SpeedTrackers, WithoutACutOffTheyAreUnconfigured)
{
    for (double cutoff : {0.0, -5.0}) {
        SpeedTracker t(cutoff);
        t.setRate(44100.0);
        EXPECT_FALSE(t.configured());
        // Unconfigured, step hands its input back unchanged.
        EXPECT_EQ(t.step(0.75), 0.75);
    }
    SpeedTracker t(3.0);
    EXPECT_FALSE(t.configured()) << "no rate yet";
    t.setRate(44100.0);
    EXPECT_TRUE(t.configured());
    // reset puts the rate back to 1, and the tracker is unconfigured again.
    t.reset(10.0);
    EXPECT_EQ(t.rate(), 1.0);
    EXPECT_FALSE(t.configured());
}

} // namespace
