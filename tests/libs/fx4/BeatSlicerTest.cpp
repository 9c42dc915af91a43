#include "libs/fx4/BeatSlicer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "libs/gp/FloatMode.h"
#include "tests/support/BeatTransport.h"
#include "tests/support/SlicerRig.h"

// The BeatSlicer (type 30) is the BeatSlicerB's engine without the group
// form and the start-up hold, looping all 32 steps from its first switch-on
// and reading from a ring that never freezes. What both share is tested in
// BeatSlicerBTest; here, what differs.

namespace {

using namespace Hcy::FX4;
using TestSupport::BeatTransport;
using namespace TestSupport::Slicer;

constexpr float kRate = 44100.0f;

bool sameAsInput(const BeatTransport& beat, int64_t from, int64_t to)
{
    for (int64_t n = from; n < to; ++n) {
        float l, r;
        beat.inputAt(n, l, r);
        if (beat.left[size_t(n)] != l || beat.right[size_t(n)] != r) {
            ADD_FAILURE() << "frame " << n << ": " << beat.left[size_t(n)] << " for " << l;
            return false;
        }
    }
    return true;
}

class BeatSlicerTest : public ::testing::Test {
protected:
    Hcy::GP::AudioFloatModeScope m_floatMode;
};

} // namespace

TEST_F(BeatSlicerTest, ThereIsNoGroupFormAndOnActsFromTheFirstFrame)
{
    // The group form asked for, its ON pressed and knob 0 at "P 1": all
    // ignored, the single form's "P 5" (PAT at 1) and button 4 count.
    auto fx = make<BeatSlicer>({.group = true, .knob0 = 0.0f, .pat = 1.0f, .onGroup = 1});
    EXPECT_EQ(fx->typeIndex(), 30);
    EXPECT_STREQ(fx->getKnobName(0), "SLICER");
    BeatTransport beat(kRate, 120.0);
    beat.runSeconds(*fx, 1.0);
    EXPECT_TRUE(sameAsInput(beat, 0, beat.frame()));

    // Switched on before activation: no hold. The first frame is a new grid
    // (an early window), so step 0 starts there and step 1 replays it.
    auto on = make<BeatSlicer>({.pat = 1.0f, .on = 1});
    BeatTransport fresh(kRate, 120.0);
    const int64_t step1 = seenAt(fresh, 0.25);
    fresh.runTo(*on, step1 + 3000);
    EXPECT_TRUE(sameAsInput(fresh, 0, int64_t(0.050 * kRate)));
    EXPECT_NEAR(fresh.sourceAt(step1 + 2000), 2000.0, 1.0);
}

TEST_F(BeatSlicerTest, AfterASwitchOnItLoopsAll32StepsAndTheRingKeepsFollowingTheInput)
{
    // "P 1" with 2 BAR off: the second bar still plays slices 16-31. In the
    // third pass the slice positions hold what the writer put there one
    // ring (2^18 frames) after the recording.
    auto fx = make<BeatSlicer>({.twoBars = 0});
    BeatTransport beat(kRate, 120.0, 7.5);
    switchOnAt(*fx, beat, 8.0);
    beat.runTo(*fx, probeFrame(beat, 8.0, 96) + 1);
    for (int64_t t = 1; t < 64; ++t) {
        const int64_t n = probeFrame(beat, 8.0, t);
        EXPECT_EQ(sliceOfSource(beat, n, 8.0), t % 32) << t;
        EXPECT_NEAR(beat.right[size_t(n)], BeatTransport::markerOf(t % 32), 1e-5) << t;
    }
    for (int64_t t = 64; t < 96; ++t) {
        const int64_t n = probeFrame(beat, 8.0, t);
        const double recorded = beat.sourceAt(n) - double(1 << 18);
        EXPECT_EQ(int64_t(std::floor((beat.beatAt(int64_t(std::llround(recorded))) - 8.0) * 4.0)), t % 32) << t;
    }
}
