/*
 * Checks a table of 256 cosine and sine values over one full turn, each stored with the step to
 * the next entry, and the table's build and release cycle.
 */
#include "Base/Audio/Timecode/SineTable.h"

#include <cmath>
#include <numbers>

#include <gtest/gtest.h>

#include "tests/Base/Audio/Timecode/TimecodeTestSupport.h"

namespace {

using namespace TimecodeTest;
using SineTables = AudioModeTest;

TEST_F(SineTables, HoldAFullTurnWithStepsLeadingBackToTheStart)
{
    SineTable::build();
    const SineTableEntry* t = SineTable::entries();
    ASSERT_NE(t, nullptr);
    for (int32_t i = 0; i < SineTable::kSize; ++i) {
        // Entry 64 is a quarter turn: 64 * 2 pi / 256 = pi / 2, so cosine 0 and sine 1.
        const double a = double(i) * 2.0 * std::numbers::pi / 256.0;
        EXPECT_NEAR(t[i].cosine, std::cos(a), 1e-7) << i;
        EXPECT_NEAR(t[i].sine, std::sin(a), 1e-7) << i;
        // The modulo pairs entry 255 with entry 0.
        const SineTableEntry& next = t[(i + 1) % 256];
        EXPECT_NEAR(t[i].cosine + t[i].cosineStep, next.cosine, 1e-7) << i;
        EXPECT_NEAR(t[i].sine + t[i].sineStep, next.sine, 1e-7) << i;
    }
    // The last entry's steps lead back to entry 0.
    EXPECT_NEAR(t[255].cosineStep, 1.0f - t[255].cosine, 1e-7);
    EXPECT_NEAR(t[255].sineStep, 0.0f - t[255].sine, 1e-7);
}

TEST_F(SineTables, AreBuiltOnceAndFreedOnRelease)
{
    SineTable::build();
    const SineTableEntry* first = SineTable::entries();
    SineTable::build();
    EXPECT_EQ(SineTable::entries(), first);
    SineTable::release();
    EXPECT_EQ(SineTable::entries(), nullptr);
    // With the table already gone, a second release must do no harm, and the next build must make
    // a table again.
    SineTable::release();
    SineTable::build();
    EXPECT_NE(SineTable::entries(), nullptr);
}

} // namespace
