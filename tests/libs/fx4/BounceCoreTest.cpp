#include "libs/fx4/BounceCore.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "libs/gp/FloatMode.h"

namespace {

using namespace Hcy::FX4::BounceCore;

} // namespace

TEST(BounceCore, ValuesFixedAtActivationFollowTheSampleRate)
{
    const struct {
        float rate;
        int32_t divider, controlRate, lookAhead, startup;
    } cases[] = {
        {44100.0f, 5, 8820, 309, 6880},
        {48000.0f, 5, 9600, 336, 7488},
        {88200.0f, 10, 8820, 617, 13759},
        {96000.0f, 11, 8727, 672, 14976},
    };
    for (const auto& c : cases) {
        Timing t{};
        t.compute(c.rate);
        EXPECT_EQ(t.divider, c.divider) << c.rate;
        EXPECT_EQ(t.controlRate, c.controlRate) << c.rate;
        EXPECT_FLOAT_EQ(t.window100, float(c.controlRate) * 0.1f) << c.rate;
        EXPECT_EQ(t.lookAhead, c.lookAhead) << c.rate;
        EXPECT_EQ(t.startupLength, c.startup) << c.rate;
        // A ramp arrives after 7 ms.
        Ramp ramp{};
        ramp.restart(1.0f);
        int32_t steps = 0;
        while (ramp.moving()) {
            ramp.next(t.rampStep);
            ++steps;
        }
        // 7 ms, give or take the last sample's rounding.
        EXPECT_NEAR(steps, c.rate * 0.007f, 1.0f) << c.rate;
        EXPECT_EQ(ramp.value, 1.0f);
    }
    // The capture: 2.97 s at 44.1 kHz, 1.37 s at 96 kHz.
    EXPECT_NEAR(kCaptureFrames / 44100.0, 2.97, 0.005);
    EXPECT_NEAR(kCaptureFrames / 96000.0, 1.37, 0.005);
}

TEST(BounceCore, TheWindowLastsASixteenthAtMost100MsAndTempoZeroLooksNotAhead)
{
    Timing t{};
    t.compute(44100.0f);
    Clock clock{};
    const struct {
        float bps;
        int32_t window; // control ticks
        float lookAhead;
    } cases[] = {
        {2.0f, 882, 309.0f * 2.0f / 44100.0f},    // a sixteenth is 125 ms: held to 100 ms
        {3.0f, 735, 309.0f * 3.0f / 44100.0f},    // 83 ms
        {0.0f, 882, 0.0f},                        // no tempo: no grid to look ahead on
        {10.0f, 220, 309.0f * 10.0f / 44100.0f},  // rint(220.5) ties to even
    };
    for (const auto& c : cases) {
        clock.setTempo(c.bps, t);
        EXPECT_EQ(clock.windowLength, c.window) << c.bps;
        EXPECT_FLOAT_EQ(clock.lookAheadBeats, c.lookAhead) << c.bps;
    }
}

TEST(BounceCore, TheClockMarksEighthsAndSixteenthsAndClosesTheWindowInControlTicks)
{
    Timing t{};
    t.compute(44100.0f);
    Clock clock{};
    clock.setTempo(0.0f, t); // no look-ahead: the phase is the grid
    clock.forgetGrid();
    bool dropped = false;
    // After forgetting the grid the first sample is an eighth boundary.
    EXPECT_EQ(clock.advance(0.3f, t, dropped), uint32_t(Clock::Eighth | Clock::Sixteenth));
    EXPECT_EQ(clock.early, 1);
    const struct {
        float phase;
        uint32_t events;
    } steps[] = {
        {0.3f, 0},                                  // same thirty-second
        {0.37f, 0},
        {0.4f, 0},                                  // next thirty-second, same sixteenth
        {0.49f, 0},
        {0.5f, Clock::Eighth | Clock::Sixteenth},
        {0.74f, 0},
        {0.75f, Clock::Sixteenth},
        {0.0f, Clock::Eighth | Clock::Sixteenth},   // the next beat
        {0.99f, Clock::Eighth | Clock::Sixteenth},  // backwards, as a host's jump
    };
    for (const auto& s : steps) EXPECT_EQ(clock.advance(s.phase, t, dropped), s.events) << s.phase;

    // The window: W ticks of D samples after the boundary; the sample that
    // finds W ticks counted closes it and says so once.
    clock.place(0.0f);
    clock.advance(0.5f, t, dropped);
    clock.tickCounter = 0;
    int64_t closedAt = -1;
    for (int64_t n = 1; n < 20000; ++n) {
        clock.advance(0.5f, t, dropped);
        if (dropped) {
            EXPECT_EQ(closedAt, -1) << "closes once";
            closedAt = n;
        }
    }
    // 882 ticks counted, the 883rd closes: 4415 samples, 100.1 ms.
    EXPECT_EQ(closedAt, 883 * 5);
    EXPECT_EQ(clock.early, 0);
}

TEST(BounceCore, Pow2IsExactAtWholeExponentsAndCloseBetween)
{
    for (int32_t i = -20; i <= 20; ++i) EXPECT_EQ(pow2(float(i)), std::ldexp(1.0f, i)) << i;
    for (float y = -8.0f; y <= 8.0f; y += 0.01f) EXPECT_NEAR(pow2(y) / std::exp2(y), 1.0, 1e-3) << y;
    // Out of the float range the exponent is held, never garbage.
    EXPECT_GT(pow2(400.0f), 1e38f);
    EXPECT_GT(pow2(-400.0f), 0.0f);
}

TEST(BounceCore, HermiteMeetsTheSamplesFollowsLinesAndStaysInTheBuffer)
{
    std::vector<float> buffer(kCaptureFrames);
    for (int32_t i = 0; i < kCaptureFrames; ++i) buffer[size_t(i)] = float(i % 1000) * 0.001f;
    for (int32_t i = 1; i < 990; i += 7) {
        EXPECT_FLOAT_EQ(hermite(buffer.data(), float(i)), buffer[size_t(i)]) << i;
        // On a straight line the cubic is the line.
        for (float r : {0.25f, 0.5f, 0.75f}) EXPECT_NEAR(hermite(buffer.data(), float(i) + r), (float(i) + r) * 0.001f, 1e-6f);
    }
    // At the start the missing point before is the first; past the end the
    // last slot is read.
    EXPECT_EQ(hermite(buffer.data(), 0.0f), buffer[0]);
    buffer[kLastCaptureFrame] = 0.625f;
    EXPECT_EQ(hermite(buffer.data(), float(kCaptureFrames) + 5000.0f), 0.625f);
    EXPECT_EQ(hermite(buffer.data(), 1e9f), 0.625f);
}

TEST(BounceCore, TheBouncePhaseRetakenWithANewIncrementNeverBouncesTwiceForOneWrap)
{
    BouncePhase p{};
    // A step that wraps, taken again with a larger increment: the bounce has
    // happened; the phase moves to where the new increment puts it.
    p.phase = 0.99f;
    EXPECT_TRUE(p.step(0.02f));
    EXPECT_FALSE(p.retake(0.03f));
    EXPECT_NEAR(p.phase, 0.02f, 1e-6f);
    // A step that did not wrap but does with the new increment bounces once.
    p.phase = 0.97f;
    EXPECT_FALSE(p.step(0.02f));
    EXPECT_TRUE(p.retake(0.05f));
    EXPECT_NEAR(p.phase, 0.02f, 1e-6f);
    EXPECT_FALSE(p.retake(0.05f)) << "the same retake again";
    // A capture's reset stands.
    p.restartAtCapture();
    EXPECT_FALSE(p.step(0.5f)) << "the capture's sample keeps 0";
    EXPECT_EQ(p.phase, 0.0f);
    p.restartAtCapture();
    p.captured = 0; // made by a control operation between blocks
    EXPECT_FALSE(p.retake(0.9f));
    EXPECT_EQ(p.phase, 0.0f);
    EXPECT_FALSE(p.step(0.25f));
    EXPECT_EQ(p.phase, 0.25f);
}
