#include "libs/fxcore/BeatLfoClock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "libs/gp/FloatMode.h"
#include "tests/support/BeatTransport.h"

// The clock is driven as an effect drives it: per 128-frame block the
// eighths per second and the block's beat phase from a synthetic transport
// (as the mixer hands every effect its timing), then per frame phase() and
// advance(). The transport's left channel keeps the phase of every frame.

namespace {

using namespace Hcy::FXCORE;
using TestSupport::BeatTransport;

constexpr float kRate = 44100.0f;

constexpr BeatDivision kRows[] = {
    {1, 16, "1/16"}, {1, 8, "1/8"}, {1, 4, "1/4"}, {1, 2, "1/2"}, {1, 1, "1 Bar"}, {2, 1, "2 Bars"}, {4, 1, "4 Bars"},
};
constexpr int32_t kCount = 7;
float knobOf(int32_t row) { return float(row) / 6.0f; }

struct LfoRig {
    BeatLfoClock clock{kRows, kCount};
    BeatTransport beat;
    double jump = 0.0; // beats added to the transport's phase from now on

    LfoRig(double bpm, bool freeRate, float knob, double startBeat = 0.0) : beat(kRate, bpm, startBeat)
    {
        clock.setSampleRate(kRate);
        clock.setFreeRate(freeRate);
        clock.setRateKnob(knob);
        clock.requestReset();
    }

    void run(int64_t frames)
    {
        beat.runWith(
            [&](Hcy::FX4::FX4ProcessBlock& block) {
                clock.setEighthsPerSecond(2.0f * block.tempo);
                clock.startBlock(BeatTransport::phaseOf(block.beatPhase + jump));
                for (uint32_t i = 0; i < block.frames; ++i) {
                    block.left[i] = clock.phase();
                    clock.advance();
                }
            },
            frames);
    }
    void runSeconds(double seconds) { run(int64_t(seconds * kRate)); }
    // Runs to the first block that starts at least `seconds` after the next
    // eighth boundary; returns that boundary's (fractional) frame.
    double runPastBoundary(double seconds)
    {
        const double eighthFrames = kRate / (2.0 * beat.beatsPerSecond());
        const double eighths = (beat.beatAt(beat.frame()) + jump) * 2.0;
        const double boundary = (std::ceil(eighths) - eighths) * eighthFrames + double(beat.frame());
        while (double(beat.frame()) < boundary + seconds * kRate) run(beat.blockFrames());
        return boundary;
    }
    float at(int64_t frame) const { return beat.left[size_t(frame)]; }
    // Frames at which the phase fell back (a new cycle).
    std::vector<int64_t> wraps(int64_t from, int64_t to) const
    {
        std::vector<int64_t> found;
        for (int64_t n = std::max<int64_t>(from, 1); n < to; ++n)
            if (at(n) < at(n - 1) - 0.3f) found.push_back(n);
        return found;
    }
};

class BeatLfoClockTest : public ::testing::Test {
protected:
    Hcy::GP::AudioFloatModeScope m_floatMode;
};

} // namespace

TEST_F(BeatLfoClockTest, SynchronisedCyclesStartOnTheEighthGridAtTheirNoteLength)
{
    const struct {
        double bpm;
        int32_t row;
        double startBeat;
    } cases[] = {
        {120.0, 0, 0.3}, {120.0, 1, 0.3}, {120.0, 2, 0.1}, {120.0, 4, 0.7}, {97.0, 1, 0.45}, {97.0, 2, 0.2}, {174.0, 0, 0.9},
    };
    for (const auto& c : cases) {
        LfoRig rig(c.bpm, false, knobOf(c.row), c.startBeat);
        rig.runSeconds(8.5);
        const double eighthFrames = kRate * 30.0 / c.bpm;
        const double cycleFrames = eighthFrames * 8.0 * rig.clock.table().value(c.row);
        const auto wraps = rig.wraps(0, rig.beat.frame());
        ASSERT_GE(wraps.size(), 2u) << c.bpm << " row " << c.row;
        // The reset starts the first cycle on the first eighth boundary.
        const double firstEighth = (std::ceil(c.startBeat * 2.0) - c.startBeat * 2.0) * eighthFrames;
        EXPECT_NEAR(double(wraps[0]), std::ceil(firstEighth), 1.0) << c.bpm << " row " << c.row;
        for (size_t i = 0; i < wraps.size(); ++i) {
            const double expected = std::ceil(firstEighth + double(i) * cycleFrames);
            EXPECT_NEAR(double(wraps[i]), expected, 1.0) << c.bpm << " row " << c.row << " cycle " << i;
        }
        // Between wraps the phase rises by one cycle's share per frame.
        const int64_t n = wraps[0] + 100;
        EXPECT_NEAR(rig.at(n + 50) - rig.at(n), 50.0 / cycleFrames, 1e-5) << c.bpm << " row " << c.row;
    }
}

TEST_F(BeatLfoClockTest, ADivisionChangeLateInAnEighthWaitsForTheNextBoundary)
{
    const struct {
        double bpm;
        int32_t from, to;
        double secondsAfterBoundary;
        bool atOnce;
    } cases[] = {
        {120.0, 3, 1, 0.05, true},   // 0.2 of an eighth: before half of the new length
        {120.0, 3, 1, 0.2, false},   // 0.8: past half of it
        {120.0, 3, 0, 0.05, true},   // 0.2 of an eighth, half of 1/16 is 0.25
        {120.0, 3, 0, 0.07, false},  // 0.28
        {60.0, 3, 2, 0.14, true},    // within 0.15 s
        {60.0, 3, 2, 0.16, false},   // past 0.15 s, though early in the eighth
    };
    for (const auto& c : cases) {
        LfoRig rig(c.bpm, false, knobOf(c.from), 0.1);
        rig.runSeconds(1.0);
        const double boundary = rig.runPastBoundary(c.secondsAfterBoundary);
        const int64_t changed = rig.beat.frame();
        rig.clock.setRateKnob(knobOf(c.to));
        rig.run(128);
        EXPECT_EQ(rig.clock.waitingForEighth(), !c.atOnce) << c.bpm << " " << c.to << " " << c.secondsAfterBoundary;
        const double eighthFrames = kRate * 30.0 / c.bpm;
        const double newCycle = eighthFrames * 8.0 * rig.clock.table().value(c.to);
        if (c.atOnce) {
            // The new cycle began on the boundary just passed.
            const double since = (double(changed) - boundary) / newCycle;
            EXPECT_NEAR(rig.at(changed), since - std::floor(since), 2e-4) << c.bpm << " " << c.to;
        } else {
            // The old cycle goes on to the next boundary, where the new one
            // starts from 0.
            const double oldCycle = eighthFrames * 8.0 * rig.clock.table().value(c.from);
            EXPECT_NEAR(rig.at(changed + 1) - rig.at(changed), 1.0 / oldCycle, 1e-6);
            rig.runSeconds(1.0);
            const double next = boundary + eighthFrames;
            const int64_t before = int64_t(std::floor(next)) - 1;
            EXPECT_NEAR(rig.at(before) - rig.at(before - 1), 1.0 / oldCycle, 1e-6) << c.bpm << " " << c.to;
            for (const int64_t n : {int64_t(std::ceil(next)) + 1, int64_t(std::ceil(next)) + 300}) {
                const double since = (double(n) - next) / newCycle;
                EXPECT_NEAR(rig.at(n), since - std::floor(since), 1.5 / newCycle) << c.bpm << " " << c.to << " " << n;
            }
            EXPECT_FALSE(rig.clock.waitingForEighth());
        }
        EXPECT_FLOAT_EQ(rig.clock.period(), 8.0f * rig.clock.table().value(c.to));
    }
}

TEST_F(BeatLfoClockTest, FreeRateFollowsTheKnobAtOnceAndRestartsOnResync)
{
    LfoRig rig(120.0, true, 0.5f, 0.37);
    char text[16];
    rig.clock.valueText(text, sizeof text);
    EXPECT_STREQ(text, "4.00"); // half a bar, in eighths
    rig.runSeconds(0.73);

    // A new length is taken at the next block without moving the phase.
    const float knob = 3.25f / 6.0f; // a quarter of the way from half a bar to a bar
    rig.clock.setRateKnob(knob);
    rig.clock.valueText(text, sizeof text);
    EXPECT_STREQ(text, "5.00");
    const int64_t changed = rig.beat.frame();
    rig.run(256);
    EXPECT_NEAR(rig.clock.period(), 5.0f, 1e-5f);
    const double eighthFrames = kRate / 4.0;
    EXPECT_NEAR(rig.at(changed) - rig.at(changed - 1), 1.0 / (4.0 * eighthFrames), 1e-6);
    EXPECT_NEAR(rig.at(changed + 1) - rig.at(changed), 1.0 / (5.0 * eighthFrames), 1e-6);

    // resetLfo: phase 0 at the next block, wherever the beat is.
    rig.clock.requestResync();
    const int64_t reset = rig.beat.frame();
    rig.run(128);
    EXPECT_EQ(rig.at(reset), 0.0f);
    EXPECT_NEAR(rig.at(reset + 100), 100.0 / (5.0 * eighthFrames), 1e-6);

    // Synchronised mode names the row instead.
    rig.clock.setFreeRate(false);
    rig.clock.valueText(text, sizeof text);
    EXPECT_STREQ(text, "1/2");
    char tiny[3];
    rig.clock.valueText(tiny, sizeof tiny);
    EXPECT_STREQ(tiny, "1/");
}

TEST_F(BeatLfoClockTest, ResyncInSynchronisedModeRealignsTheCycleWithTheEighthGrid)
{
    // A cycle thrown off the grid by a jump of the track's beat is locked
    // back to it at the next block without a jump of the output; resetLfo
    // early in an eighth restarts the cycle on that eighth's boundary.
    LfoRig rig(120.0, false, knobOf(2), 0.0); // 1/4: two eighths
    rig.runSeconds(1.0);
    rig.jump = 0.37;
    const int64_t jumped = rig.beat.frame();
    rig.runSeconds(1.0);
    EXPECT_LT(std::fabs(rig.at(jumped) - rig.at(jumped - 1)), 1e-3) << "the output carried on";
    const double cycle = kRate / 2.0;
    // The cycle now starts where the jumped beat has its eighth boundaries.
    const auto wraps = rig.wraps(jumped + 128, rig.beat.frame());
    ASSERT_FALSE(wraps.empty());
    const double eighthsAtWrap = (rig.beat.beatAt(wraps[0]) + rig.jump) * 2.0;
    EXPECT_NEAR(eighthsAtWrap - std::round(eighthsAtWrap), 0.0, 2.0 / (kRate / 4.0));

    const double boundary = rig.runPastBoundary(0.01);
    rig.clock.requestResync();
    const int64_t asked = rig.beat.frame();
    rig.run(128);
    // On the boundary just passed.
    const double since = (double(asked) - boundary) / cycle;
    EXPECT_NEAR(rig.at(asked), since, 1e-3);
}

TEST_F(BeatLfoClockTest, FromFreeRateBackToTheSameRowTheRowsLengthReturns)
{
    // Knob 0.3 is row "1/4" (two eighths) but, interpolated, 1.8 eighths in
    // free-rate mode. Leaving free-rate mode must bring the two eighths
    // back even though the row's division was the one pending all along.
    LfoRig rig(120.0, false, 0.3f);
    rig.run(256);
    EXPECT_FLOAT_EQ(rig.clock.period(), 2.0f);
    rig.clock.setFreeRate(true);
    rig.run(256);
    EXPECT_FLOAT_EQ(rig.clock.period(), 1.8f);
    rig.clock.setFreeRate(false);
    rig.runSeconds(0.6);
    EXPECT_FLOAT_EQ(rig.clock.period(), 2.0f);
    const auto wraps = rig.wraps(rig.beat.frame() - int64_t(kRate * 0.55), rig.beat.frame());
    ASSERT_FALSE(wraps.empty());
    EXPECT_NEAR(rig.at(wraps[0] + 1000) - rig.at(wraps[0]), 1000.0 / (kRate / 2.0), 1e-5);
}

TEST_F(BeatLfoClockTest, AfterAWrapTheOutputMayDipJustBelowZeroWhileACorrectionFades)
{
    // The beat drifts back a little every block (a nudged track): every
    // block start re-locks the cycle, and the correction that keeps the
    // output from jumping fades over the next samples. A wrap while it
    // fades can leave the output just below 0, never by more than 2 % of
    // the correction.
    LfoRig rig(120.0, false, knobOf(0));
    rig.runSeconds(0.5);
    float lowest = 1.0f;
    for (int block = 0; block < 3000; ++block) {
        rig.jump -= 0.0021;
        const int64_t start = rig.beat.frame();
        rig.run(128);
        for (int64_t n = start + 1; n < rig.beat.frame(); ++n)
            if (rig.at(n) < rig.at(n - 1) - 0.3f) lowest = std::min(lowest, rig.at(n));
    }
    EXPECT_LT(lowest, 0.0f);
    const float correction = 2.0f * 2.0f * 0.0021f; // n = 1, d = 2 eighths per beat
    EXPECT_GT(lowest, -0.02f * correction * 1.05f);
}

TEST_F(BeatLfoClockTest, WithoutATempoTheClockStandsStill)
{
    LfoRig rig(120.0, false, knobOf(1), 0.2);
    rig.runSeconds(0.4);
    rig.beat.setBpm(0.0);
    rig.clock.setRateKnob(knobOf(2)); // waits for an eighth that never comes
    const int64_t stopped = rig.beat.frame();
    rig.runSeconds(0.5);
    for (int64_t n = stopped + 1; n < rig.beat.frame(); ++n) {
        ASSERT_TRUE(std::isfinite(rig.at(n)));
        ASSERT_NEAR(rig.at(n), rig.at(stopped), 1e-3) << n;
    }
    EXPECT_TRUE(rig.clock.waitingForEighth());
}

// The text for a knob position and mode from the table alone, which the
// effects show while the control thread sets the clock: the same as the
// clock's own text once it has taken that position and mode.
TEST_F(BeatLfoClockTest, TheTextAtAPositionIsTheClocksTextThere)
{
    BeatLfoClock clock(kRows, kCount);
    char own[16], at[16];
    for (const bool freeRate : {false, true})
        for (const float knob : {0.0f, 0.1f, 3.25f / 6.0f, 0.5f, 0.93f, 1.0f, 1.5f, -0.2f}) {
            clock.setFreeRate(freeRate);
            clock.setRateKnob(knob);
            clock.valueText(own, sizeof own);
            clock.valueTextAt(knob, freeRate, at, sizeof at);
            EXPECT_STREQ(at, own) << freeRate << " " << knob;
        }
    clock.valueTextAt(0.5f, false, nullptr, 4); // no buffer: nothing written
}
