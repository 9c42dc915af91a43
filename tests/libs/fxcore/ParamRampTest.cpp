/*
 * Checks how a set of four-lane parameter vectors glides to its targets. A setter only records a
 * target; the next control tick, every 128 samples, turns it into a per-sample increment and a
 * countdown, and each step then moves the values. The loop helper plays the part of a model by
 * running clock, tick and step in that order, and the tests read the states and values it
 * collects. They cover length, landing, retargeting, tiny changes and the immediate jumps.
 */
#include "libs/fxcore/ParamRamp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "libs/gp/FloatMode.h"

namespace {

using namespace Hcy::FXCORE;

// A model's sample loop: the control tick, then the ramp step.
template <int N>
struct Loop {
    ParamRamp<N> ramp;
    ControlClock clock;
    // Grows across calls to run, so an index counts from the loop's first sample, not from the
    // latest call.
    std::vector<RampState> states; // after each sample's tick
    int64_t sample = 0;

    void run(int64_t samples, int vector = 0, int lane = 0, std::vector<float>* values = nullptr)
    {
        for (int64_t i = 0; i < samples; ++i, ++sample) {
            // The tick comes before the step, so the sample on which a ramp starts already moves
            // by one increment. A value collected at index i of a ramp therefore holds i + 1
            // steps.
            if (clock.advance()) ramp.tick();
            states.push_back(ramp.state());
            ramp.step();
            if (values) values->push_back(ramp.current(vector, lane));
        }
    }
};

} // namespace

TEST(ParamRamp, RampLengthIsRoundedControlTicksOfAtLeastOne)
{
    const struct {
        float rate;
        float seconds;
        int32_t ticks;
    } cases[] = {
        {44100.0f, 0.05f, 17}, // 17.2
        {48000.0f, 0.05f, 19}, // 18.75
        {96000.0f, 0.1f, 75},
        {8000.0f, 0.001f, 1}, // 0.06: at least one tick
        {44100.0f, 0.0f, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rampTicks(c.rate, c.seconds), c.ticks) << c.rate << " " << c.seconds;
        ParamRamp<1> ramp;
        ramp.setLength(c.rate, c.seconds);
        EXPECT_EQ(ramp.ticks(), c.ticks);
        // The fraction is one over the ramp's samples: 17 ticks give 1 / 2176.
        EXPECT_EQ(ramp.stepFraction(), 1.0f / float(128 * c.ticks));
    }
}

TEST(ParamRamp, FiftyMillisecondsAt44100GlideLinearlyFor2176SamplesAndEndExactlyOnTarget)
{
    Hcy::GP::AudioFloatModeScope audioMode;
    Loop<3> loop;
    loop.ramp.setLength(44100.0f, 0.05f);
    // Puts the first tick on sample 0, so that the indices below count from the ramp's start.
    loop.clock.tickAtNextSample();
    // A setter marks the change at once; nothing moves before the tick.
    loop.ramp.setTargets(2, 0.0f, 0.0f, 0.7f, 0.0f);
    loop.ramp.setTarget(0, 1, -3.0f);
    EXPECT_EQ(loop.ramp.state(), RampState::TargetChanged);
    EXPECT_EQ(loop.ramp.current(2, 2), 0.0f);

    std::vector<float> values;
    // The extra 256 samples take in the landing tick at 2176 and the idle one at 2304.
    loop.run(2176 + 256, 2, 2, &values);
    const float step = 0.7f / 2176.0f;
    // The picks straddle a tick at 127 and 128, where a glide could show a kink. The tolerance is
    // far below one step of about 3.2e-4, so being one sample off would fail.
    for (int i : {0, 1, 127, 128, 1087, 2000, 2174})
        EXPECT_NEAR(values[i], step * float(i + 1), 2e-5f) << "sample " << i;
    EXPECT_LT(values[2174], 0.7f) << "still moving one sample before the end";
    EXPECT_EQ(values[2176], 0.7f) << "the tick 17 x 128 samples after the start lands on the target";
    EXPECT_EQ(loop.ramp.current(0, 1), -3.0f) << "the other vectors move alike";
    EXPECT_EQ(loop.ramp.increment(2, 2), 0.0f);

    // The states of Algorithms: started, ramping, ended, idle.
    EXPECT_EQ(loop.states[0], RampState::Started);
    EXPECT_EQ(loop.states[127], RampState::Started);
    EXPECT_EQ(loop.states[128], RampState::Ramping);
    EXPECT_EQ(loop.states[2175], RampState::Ramping);
    EXPECT_EQ(loop.states[2176], RampState::Ended);
    EXPECT_EQ(loop.states[2304], RampState::Idle);
    EXPECT_FALSE(loop.ramp.isActive());

    // Idle ticks count nothing down.
    loop.run(128 * 1000);
    // The countdown must rest at 0 through a thousand further ticks, not run below it.
    EXPECT_EQ(loop.ramp.countdown(), 0);
    EXPECT_EQ(loop.ramp.state(), RampState::Idle);
    EXPECT_EQ(values.back(), 0.7f);
}

TEST(ParamRamp, OnlyTheLastTargetOfAControlPeriodIsRampedTo)
{
    Hcy::GP::AudioFloatModeScope audioMode;
    Loop<1> loop;
    loop.ramp.setTicks(4);
    loop.run(5); // mid-period
    loop.ramp.setTarget(0, 0, 1.0f);
    loop.run(50);
    // Both targets fall within the same control period, so the tick sees only 0.25.
    loop.ramp.setTarget(0, 0, 0.25f);
    std::vector<float> values;
    // Four ticks last 512 samples. Even a ramp that starts at sample 128 is done by 640, and this
    // run goes on to 655.
    loop.run(600, 0, 0, &values);
    for (float v : values) ASSERT_LE(v, 0.25f);
    EXPECT_EQ(values.back(), 0.25f);
    EXPECT_EQ(loop.ramp.increment(0, 0), 0.0f);
}

TEST(ParamRamp, AChangeDuringARampStartsAFullRampFromWhereItIs)
{
    Hcy::GP::AudioFloatModeScope audioMode;
    Loop<1> loop;
    loop.ramp.setTicks(4);
    loop.clock.tickAtNextSample();
    loop.ramp.setTarget(0, 0, 1.0f);
    loop.run(256); // half way
    const float halfWay = loop.ramp.current(0, 0);
    EXPECT_NEAR(halfWay, 0.5f, 1e-5f);
    loop.ramp.setTarget(0, 0, -1.0f);
    loop.run(1); // the tick that sees the change
    EXPECT_EQ(loop.ramp.state(), RampState::Started);
    // The increment spreads the whole distance over all 512 samples, not over the 256 that were
    // left: -1.5 / 512 per sample.
    EXPECT_FLOAT_EQ(loop.ramp.increment(0, 0), (-1.0f - halfWay) / 512.0f);
    loop.run(510);
    EXPECT_GT(loop.ramp.current(0, 0), -1.0f);
    // This is the 512th step of the new ramp, and no tick has landed it yet. Exact equality still
    // holds because 1 / 512 and 1.5 / 512 are exact in binary, so the sums do not round.
    loop.run(1);
    EXPECT_EQ(loop.ramp.current(0, 0), -1.0f);
}

TEST(ParamRamp, LanesMovingLessThanAboutThreeE8PerSampleJumpAtTheTick)
{
    Hcy::GP::AudioFloatModeScope audioMode;
    // 17 ticks: increment = change / 2176, squared below 1e-15 below a change
    // of about 6.9e-5.
    const struct {
        float change;
        bool jumps;
    } cases[] = {{5e-5f, true}, {-6e-5f, true}, {8e-5f, false}, {-1e-4f, false}, {0.0f, true}};
    // Worked through, 6e-5 / 2176 squares to about 7.6e-16 and jumps, while 8e-5 / 2176 squares to
    // about 1.35e-15 and glides. Squaring makes the sign irrelevant.
    for (const auto& c : cases) {
        Loop<1> loop;
        loop.ramp.setTicks(17);
        loop.ramp.setTargets(0, 0.5f, 0.5f, 0.5f, 0.5f);
        // Brings the current values to 0.5 first, so that lane 1 has only the small change to
        // cover.
        loop.ramp.finish();
        loop.clock.tickAtNextSample();
        loop.ramp.setTarget(0, 1, 0.5f + c.change);
        // The 0.4 change keeps the ramp running, which shows that the jump is decided lane by
        // lane.
        loop.ramp.setTarget(0, 3, 0.9f); // a lane that moves, beside
        loop.run(1);
        EXPECT_EQ(loop.ramp.current(0, 1) == 0.5f + c.change, c.jumps) << c.change;
        EXPECT_EQ(loop.ramp.isMoving(0, 1), !c.jumps) << c.change;
        EXPECT_TRUE(loop.ramp.isMoving(0, 3));
        EXPECT_EQ(loop.ramp.current(0, 0), 0.5f) << "untouched lanes stay";

        // Alone, a jumping change ends the ramp at the tick it is seen.
        Loop<1> alone;
        // Here the lane starts from 0 and no other lane moves, so a jump leaves nothing to count
        // down and the state goes straight to Ended.
        alone.ramp.setTicks(17);
        alone.clock.tickAtNextSample();
        alone.ramp.setTarget(0, 2, c.change);
        alone.run(1);
        EXPECT_EQ(alone.ramp.state(), c.jumps ? RampState::Ended : RampState::Started) << c.change;
        EXPECT_EQ(alone.ramp.isActive(), !c.jumps) << c.change;
    }
}

TEST(ParamRamp, ClearAndJumpToTargets)
{
    ParamRamp<2> ramp;
    ramp.setTicks(2);
    ramp.setTargets(1, 1.0f, 2.0f, 3.0f, 4.0f);
    ramp.tick();
    // One step of a 256-sample ramp leaves it well short of its targets, so the jump below has
    // real distance to cover.
    ramp.step();
    EXPECT_TRUE(ramp.isActive());
    ramp.jumpToTargets();
    EXPECT_FALSE(ramp.isActive());
    EXPECT_EQ(ramp.current(1, 3), 4.0f);
    EXPECT_EQ(ramp.increment(1, 3), 0.0f);
    // Targets are zeroed along with the values; a target left behind would be a difference for a
    // later tick to ramp to.
    ramp.clear();
    EXPECT_EQ(ramp.current(1, 3), 0.0f);
    EXPECT_EQ(ramp.target(1, 3), 0.0f);
    EXPECT_EQ(ramp.state(), RampState::Idle);
    EXPECT_FALSE(ramp.isChanged());
    EXPECT_EQ(ramp.ticks(), 2) << "the length is the model's, not state";
}
