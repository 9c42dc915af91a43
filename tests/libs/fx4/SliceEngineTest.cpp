#include "libs/fx4/SliceEngine.h"

#include <gtest/gtest.h>

#include <set>

#include "libs/gp/FloatMode.h"

// The values the slicers derive from the rate, the tempo and the knobs, and
// the two slice tables. What the engine does with them is heard in
// BeatSlicerBTest and BeatSlicerTest.

namespace {

using namespace Hcy::FX4::Slicing;

class SliceEngineTest : public ::testing::Test {
protected:
    Hcy::GP::AudioFloatModeScope m_floatMode;
};

} // namespace

TEST_F(SliceEngineTest, RingsAndControlTicksFollowTheRate)
{
    // Two bars and 300 ms fit the rings down to 85 beats per minute at
    // 44.1 kHz and 93 at 48 kHz and above (a fixed 2^18 frames would need
    // 197 at 96 kHz).
    const struct {
        float rate;
        int32_t ring;
        int32_t period;
        int32_t ticks;
    } cases[] = {
        {22050.0f, 1 << 18, 2, 11025}, // 2.5 rounds to even
        {44100.0f, 1 << 18, 5, 8820},  {48000.0f, 1 << 18, 5, 9600},   {88200.0f, 1 << 19, 10, 8820},
        {96000.0f, 1 << 19, 11, 8727}, {176400.0f, 1 << 20, 20, 8820}, {192000.0f, 1 << 20, 22, 8727},
        {1000.0f, 1 << 18, 1, 1000},   // at least one sample per tick
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ringFramesFor(c.rate), c.ring) << c.rate;
        EXPECT_EQ(controlPeriodFor(c.rate), c.period) << c.rate;
        EXPECT_EQ(ticksPerSecondFor(c.rate), c.ticks) << c.rate;
        const double slowest = 8.0 * 60.0 / (double(c.ring) / c.rate - 0.3);
        EXPECT_LT(slowest, 93.0) << c.rate;
    }
}

TEST_F(SliceEngineTest, TempoValues)
{
    const struct {
        float rate;
        float bps;
        int32_t go;
        int32_t freeze;
        int32_t window;
    } cases[] = {
        // 120 BPM: the freeze 4.3 s after the switch-on, the window 100 ms.
        {44100.0f, 2.0f, 3674, 189629, 881},
        // 180 BPM: the window is a sixteenth.
        {44100.0f, 3.0f, 2450, 130829, 734},
        {48000.0f, 2.0f, 3999, 206399, 959},
        {96000.0f, 2.0f, 7998, 412799, 872},
        // No tempo: 0.01 beats per second.
        {44100.0f, 0.0f, 734816, 35293229, 881},
    };
    for (const auto& c : cases) {
        const TempoValues v = tempoValuesFor(c.rate, c.bps);
        EXPECT_FLOAT_EQ(v.lookAheadBeats, 0.007f * std::max(c.bps, 0.01f)) << c.rate << " " << c.bps;
        EXPECT_EQ(v.goLength, c.go) << c.rate << " " << c.bps;
        EXPECT_EQ(v.freezeDelay, c.freeze) << c.rate << " " << c.bps;
        EXPECT_EQ(v.earlyWindowTicks, c.window) << c.rate << " " << c.bps;
    }
}

TEST_F(SliceEngineTest, KnobSteps)
{
    const struct {
        float x;
        int32_t step;
    } cases[] = {{0.0f, 0}, {0.124f, 0}, {0.125f, 0}, {0.126f, 1}, {0.375f, 2}, {0.625f, 2},
                 {0.9f, 4},  {1.0f, 4},   {-3.0f, 0},  {7.0f, 4},   {std::nanf(""), 0}};
    for (const auto& c : cases) EXPECT_EQ(knobStep(c.x), c.step) << c.x;
}

TEST_F(SliceEngineTest, BuzzRepeatsPerBeatRiseWithTheCubeFromFourToSixty)
{
    EXPECT_FLOAT_EQ(buzzRepeatsPerBeat(0.0f), 4.0f);
    EXPECT_FLOAT_EQ(buzzRepeatsPerBeat(0.1454f), 4.0f);
    EXPECT_NEAR(buzzRepeatsPerBeat(1.0f), 60.0f, 1e-3f);
    const float f = (0.6f - 0.1454f) * 1.1701381f;
    EXPECT_NEAR(buzzRepeatsPerBeat(0.6f), 4.0f + 56.0f * f * f * f, 1e-4f);
}

TEST_F(SliceEngineTest, SliceClasses)
{
    const std::set<int> onBeat = {0, 4, 8, 12, 16, 20, 24, 28};
    const std::set<int> noBuzz = {0, 4, 6, 8, 12, 16, 20, 22, 24, 28};
    for (int slice = 0; slice < 32; ++slice) {
        EXPECT_EQ(kOffBeat[slice], onBeat.count(slice) ? 0 : 1) << slice;
        EXPECT_EQ(kBuzzes[slice], noBuzz.count(slice) ? 0 : 1) << slice;
    }
}
