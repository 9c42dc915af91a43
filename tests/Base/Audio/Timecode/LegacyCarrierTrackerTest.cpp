#include "Base/Audio/Timecode/LegacyCarrierTracker.h"

#include <cmath>
#include <numbers>

#include <gtest/gtest.h>

#include "tests/Base/Audio/Timecode/TimecodeTestSupport.h"

namespace {

using namespace TimecodeTest;
using CarrierTracker = AudioModeTest;

// Runs a signal through a tracker; returns the last step.
LegacyCarrierTracker::Step run(LegacyCarrierTracker& t, TestSupport::LegacyTimecodeSignal& s, double seconds,
                               int32_t* cycles = nullptr)
{
    float left[64], right[64];
    LegacyCarrierTracker::Step last;
    const int32_t blocks = int32_t(seconds * t.sampleRate() / 64.0);
    for (int32_t b = 0; b < blocks; ++b) {
        s.render(left, right, 64);
        for (int32_t i = 0; i < 64; ++i) {
            last = t.step(left[i], right[i]);
            if (cycles && last.cycleCompleted) ++*cycles;
        }
    }
    return last;
}

TestSupport::LegacyTimecodeSignal::Options carrier(double rate, double speed)
{
    TestSupport::LegacyTimecodeSignal::Options o;
    o.sampleRate = rate;
    o.speed = speed;
    o.startCode = 500000;
    return o;
}

TEST_F(CarrierTracker, LoopGainsFollowTheRate)
{
    for (float rate : {22050.0f, 44100.0f, 96000.0f, 192000.0f}) {
        LegacyCarrierTracker t;
        t.setRate(rate);
        EXPECT_FLOAT_EQ(t.integralGain(), 0.354819f * 1778.30f * 1000.0f / rate);
        EXPECT_FLOAT_EQ(t.proportionalGain(), (0.354819f * 1000.0f / rate + 1.0f) * 1778.30f);
    }
}

TEST_F(CarrierTracker, OctantsCountCounterClockwiseFromTheLeftAxis)
{
    for (int32_t k = 0; k < 8; ++k) {
        const double a = (22.5 + 45.0 * k) * std::numbers::pi / 180.0;
        EXPECT_EQ(LegacyCarrierTracker::octant(float(std::cos(a)), float(std::sin(a))), k + 1) << k;
    }
    // On the axes: x <= 0 and y <= 0 count as negative.
    EXPECT_EQ(LegacyCarrierTracker::octant(0.0f, 1.0f), 3);
    EXPECT_EQ(LegacyCarrierTracker::octant(-1.0f, 0.0f), 5);
}

TEST_F(CarrierTracker, TrackingStartsAfterTwentyOctantsOneWay)
{
    // The pair steps one octant per sample, landing mid-octant. The count
    // starts forwards: turning backwards restarts it once.
    for (int32_t direction : {1, -1}) {
        LegacyCarrierTracker t;
        t.setRate(44100.0f);
        int32_t startedAt = -1;
        for (int32_t n = 0; n < 40 && startedAt < 0; ++n) {
            const double a = (22.5 + 45.0 * direction * n) * std::numbers::pi / 180.0;
            t.step(float(0.5 * std::cos(a)), float(0.5 * std::sin(a)));
            if (t.tracking()) startedAt = n;
        }
        EXPECT_EQ(startedAt, direction > 0 ? 20 : 21) << direction;
        // The reference starts opposite the pair's angle.
        const int32_t octant = ((direction * startedAt) % 8 + 8) % 8 + 1;
        EXPECT_EQ(t.phase(), float(((12 - octant) % 8) * 32)) << direction;
    }
    // A jump of three octants, or a turn back, starts the count again.
    for (int32_t jumpAt : {10, 15}) {
        LegacyCarrierTracker t;
        t.setRate(44100.0f);
        double angle = 22.5;
        int32_t startedAt = -1;
        for (int32_t n = 0; n < 60 && startedAt < 0; ++n) {
            angle += n == jumpAt ? (jumpAt == 10 ? 135.0 : -45.0) : 45.0;
            const double a = angle * std::numbers::pi / 180.0;
            t.step(float(0.5 * std::cos(a)), float(0.5 * std::sin(a)));
            if (t.tracking()) startedAt = n;
        }
        // After the turn back the next step forwards is a turn as well.
        EXPECT_EQ(startedAt, jumpAt + (jumpAt == 10 ? 20 : 21)) << jumpAt;
    }
}

TEST_F(CarrierTracker, LocksToTheCarrierWithOneCycleForEachCode)
{
    for (double rate : {22050.0, 44100.0, 96000.0, 192000.0}) {
        for (double speed : {1.0, -1.0, 0.5, 2.5}) {
            SCOPED_TRACE(testing::Message() << rate << " " << speed);
            LegacyCarrierTracker t;
            t.setRate(float(rate));
            TestSupport::LegacyTimecodeSignal s(carrier(rate, speed));
            run(t, s, 0.5);
            int32_t cycles = 0;
            const double before = s.code();
            const LegacyCarrierTracker::Step last = run(t, s, 1.0, &cycles);
            EXPECT_TRUE(t.tracking());
            EXPECT_NEAR(last.frequency, 2000.0 * speed, 2000.0 * std::fabs(speed) * 0.01);
            EXPECT_NEAR(double(cycles), std::fabs(s.code() - before), 2.0);
        }
    }
}

TEST_F(CarrierTracker, AChannelFarQuieterThanTheOtherIsMissing)
{
    struct Case {
        float share; // power of the right channel relative to the left
        bool missing;
    } cases[] = {{0.05f, true}, {0.09f, true}, {0.12f, false}, {0.5f, false}};
    for (const Case& c : cases) {
        LegacyCarrierTracker t;
        t.setRate(44100.0f);
        TestSupport::LegacyTimecodeSignal s(carrier(44100.0, 1.0));
        float left[64], right[64];
        for (int32_t b = 0; b < 44100 * 6 / 64; ++b) {
            s.render(left, right, 64);
            for (int32_t i = 0; i < 64; ++i) t.step(left[i], right[i] * std::sqrt(c.share));
        }
        EXPECT_EQ(t.rightMissing(), c.missing) << c.share;
        EXPECT_FALSE(t.leftMissing());
        if (c.missing) { EXPECT_EQ(t.gainRight(), 0.0f); }
        else EXPECT_GT(t.gainRight(), 0.0f);
        EXPECT_TRUE(t.tracking());
    }
    // With one channel gone the loop still runs, forwards.
    for (double speed : {1.0, -1.0}) {
        TestSupport::LegacyTimecodeSignal s(carrier(44100.0, speed));
        LegacyCarrierTracker t;
        t.setRate(44100.0f);
        int32_t cycles = 0;
        run(t, s, 0.5);
        s.setDrop(TestSupport::LegacyTimecodeSignal::Drop::Left);
        run(t, s, 2.0);
        const double before = s.code();
        const LegacyCarrierTracker::Step last = run(t, s, 1.0, &cycles);
        EXPECT_TRUE(t.leftMissing());
        EXPECT_NEAR(last.frequency, 2000.0, 20.0) << speed;
        EXPECT_NEAR(double(cycles), std::fabs(s.code() - before), 4.0);
    }
}

TEST_F(CarrierTracker, DemodulatesABandPassedPairOnlyAboveNineKilohertz)
{
    LegacyCarrierTracker t;
    t.setRate(96000.0f);
    TestSupport::LegacyTimecodeSignal s(carrier(96000.0, 4.75)); // 9500 Hz
    run(t, s, 0.5);
    EXPECT_TRUE(t.usingBandPass());
    s.setSpeed(4.0); // 8000 Hz: between the two, the choice holds
    run(t, s, 0.3);
    EXPECT_TRUE(t.usingBandPass());
    s.setSpeed(3.25); // 6500 Hz
    run(t, s, 0.3);
    EXPECT_FALSE(t.usingBandPass());
    s.setSpeed(4.0);
    run(t, s, 0.3);
    EXPECT_FALSE(t.usingBandPass());
    // At 44.1 kHz the band-pass tuned to 10 kHz would be past its stable
    // range; the levels it gives must stay those of the signal.
    LegacyCarrierTracker fast;
    fast.setRate(44100.0f);
    TestSupport::LegacyTimecodeSignal t2(carrier(44100.0, 5.0));
    run(fast, t2, 0.5);
    float left[64], right[64];
    float loudest = 0.0f;
    int32_t cycles = 0;
    LegacyCarrierTracker::Step last;
    for (int32_t b = 0; b < 44100 / 64; ++b) {
        t2.render(left, right, 64);
        for (int32_t i = 0; i < 64; ++i) {
            last = fast.step(left[i], right[i]);
            if (!last.cycleCompleted) continue;
            ++cycles;
            for (float u : last.amplitudes) loudest = std::isfinite(u) ? std::max(loudest, std::fabs(u)) : 1e30f;
        }
    }
    EXPECT_TRUE(fast.usingBandPass());
    EXPECT_NEAR(last.frequency, 10000.0, 100.0);
    EXPECT_GT(cycles, 9000);
    EXPECT_LT(loudest, 1.0f);
}

TEST_F(CarrierTracker, RemovesDcOnlyFromVinyl)
{
    // The DC estimate ripples with the carrier; its mean is the offset.
    auto meanDc = [](LegacyCarrierTracker& t, TestSupport::LegacyTimecodeSignal& s, float& left, float& right) {
        run(t, s, 0.5);
        float l[1], r[1];
        left = right = 0.0f;
        for (int32_t n = 0; n < 4410; ++n) {
            s.render(l, r, 1);
            t.step(l[0], r[0]);
            left += t.dcLeft() / 4410.0f;
            right += t.dcRight() / 4410.0f;
        }
    };
    TestSupport::LegacyTimecodeSignal::Options o = carrier(44100.0, 1.0);
    o.dcLeft = 0.1f;
    o.dcRight = -0.05f;
    for (bool vinyl : {true, false}) {
        LegacyCarrierTracker t;
        t.setRate(44100.0f);
        t.setVinyl(vinyl);
        TestSupport::LegacyTimecodeSignal s(o);
        float left, right;
        meanDc(t, s, left, right);
        EXPECT_NEAR(left, vinyl ? 0.1f : 0.0f, 0.005f) << vinyl;
        EXPECT_NEAR(right, vinyl ? -0.05f : 0.0f, 0.005f) << vinyl;
        EXPECT_TRUE(t.tracking()) << vinyl;
    }
    // Told vinyl again, it removes DC again.
    LegacyCarrierTracker t;
    t.setRate(44100.0f);
    t.setVinyl(false);
    t.setVinyl(true);
    TestSupport::LegacyTimecodeSignal s(o);
    float left, right;
    meanDc(t, s, left, right);
    EXPECT_NEAR(left, 0.1f, 0.005f);
}

TEST_F(CarrierTracker, CycleAmplitudesCarryTheCodeLevels)
{
    // Forwards a cycle's level is the sum of its four half-cycles,
    // backwards the second and fourth. Every cycle of a 1 bit must read
    // louder than every cycle of a 0 bit.
    for (double speed : {1.0, -1.0, 0.7, -1.4}) {
        SCOPED_TRACE(speed);
        TestSupport::LegacyTimecodeSignal::Options o = carrier(48000.0, speed);
        TestSupport::LegacyTimecodeSignal s(o);
        const int64_t base = 500000 - 6000;
        const std::vector<int32_t> bits = codeBits(1, base, 12000);
        LegacyCarrierTracker t;
        t.setRate(48000.0f);
        run(t, s, 0.5);
        float left[1], right[1];
        float quietestOne = 1e9f, loudestZero = 0.0f;
        int32_t cycles = 0;
        const double startCode = s.code();
        for (int32_t n = 0; n < 48000; ++n) {
            s.render(left, right, 1);
            const LegacyCarrierTracker::Step st = t.step(left[0], right[0]);
            if (!st.cycleCompleted) continue;
            ++cycles;
            // Forwards a cycle ends three quarters into its code, backwards
            // half a code before it (the code the sample was rendered at).
            const double c = s.code() - speed * 2000.0 / 48000.0;
            const int64_t k = speed > 0 ? std::llround(c - 0.75) : std::llround(c + 0.5);
            const float x = speed > 0 ? st.amplitudes[0] + st.amplitudes[1] + st.amplitudes[2] + st.amplitudes[3]
                                      : st.amplitudes[1] + st.amplitudes[3];
            ASSERT_TRUE(k >= base && k < base + 12000);
            if (bits[size_t(k - base)]) quietestOne = std::min(quietestOne, x);
            else loudestZero = std::max(loudestZero, x);
        }
        EXPECT_NEAR(double(cycles), std::fabs(s.code() - startCode), 2.0);
        EXPECT_GT(quietestOne, loudestZero * 1.1220185f);
    }
}

} // namespace
