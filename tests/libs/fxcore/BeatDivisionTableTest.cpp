#include "libs/fxcore/BeatDivisionTable.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace {

using namespace Hcy::FXCORE;

// Eleven rows from a thirty-second note to four bars.
constexpr BeatDivision kEleven[] = {
    {1, 32, "1/32"}, {1, 16, "1/16"}, {1, 8, "1/8"},   {3, 16, "3/16"}, {1, 4, "1/4"},  {3, 8, "3/8"},
    {1, 2, "1/2"},   {3, 4, "3/4"},   {1, 1, "1 Bar"}, {2, 1, "2 Bars"}, {4, 1, "4 Bars"},
};

} // namespace

TEST(BeatDivisionTable, KnobPositionsGoToTheNearestRowTiesToEven)
{
    const struct {
        int32_t count;
        float position;
        int32_t row;
    } cases[] = {
        {5, 0.5f, 2},   {7, 0.5f, 3},   {11, 0.5f, 5},  // the middle
        {5, 0.0f, 0},   {7, 0.0f, 0},   {11, 0.0f, 0},  // the ends
        {5, 1.0f, 4},   {7, 1.0f, 6},   {11, 1.0f, 10},
        {5, 0.625f, 2}, {5, 0.875f, 4}, {5, 0.125f, 0}, // 2.5, 3.5 and 0.5 to even
        {5, 0.126f, 1}, {7, 0.25f, 2},  {7, 0.75f, 4},  // 1.5 and 4.5 to even
        {5, -0.3f, 0},  {5, 1.7f, 4},                   // held to the table
        {5, std::numeric_limits<float>::quiet_NaN(), 0},
    };
    for (const auto& c : cases) {
        const BeatDivisionTable table(kEleven, c.count);
        EXPECT_EQ(table.indexAt(c.position), c.row) << c.count << " rows at " << c.position;
    }
}

TEST(BeatDivisionTable, LengthsInterpolateBetweenRowsInBars)
{
    const BeatDivisionTable table(kEleven, 11);
    EXPECT_FLOAT_EQ(table.lengthAt(1.0f), 4.0f);         // the last row
    EXPECT_FLOAT_EQ(table.lengthAt(0.5f), 3.0f / 8.0f);  // row 5
    EXPECT_FLOAT_EQ(table.lengthAt(0.0f), 1.0f / 32.0f); // row 0
    // Between rows 8 (a bar) and 9 (two bars), a quarter of the way.
    EXPECT_FLOAT_EQ(table.lengthAt(0.825f), 1.25f);
    // Rows 0 and 1 around position 0.05: half way.
    EXPECT_FLOAT_EQ(table.lengthAt(0.05f), (1.0f / 32.0f + 1.0f / 16.0f) / 2.0f);

    const BeatDivisionTable five(kEleven, 5);
    EXPECT_FLOAT_EQ(five.lengthAt(1.0f), 0.25f);
    EXPECT_FLOAT_EQ(five.lengthAt(0.375f), (1.0f / 16.0f + 1.0f / 8.0f) / 2.0f);
    const BeatDivisionTable one(kEleven + 4, 1);
    EXPECT_FLOAT_EQ(one.lengthAt(0.7f), 0.25f);
}

TEST(BeatDivisionTable, NoteValuesBecomeExactLengthsInEighths)
{
    const struct {
        int32_t numerator, denominator, n, d;
    } cases[] = {
        {1, 4, 2, 1},  {3, 16, 3, 2}, {1, 32, 1, 4}, {3, 8, 3, 1}, {16, 1, 128, 1},
        {1, 8, 1, 1},  {1, 16, 1, 2}, {4, 4, 8, 1},  {1, 64, 1, 8}, // at most three factors of two move
        {1, 3, 8, 3},  {1, 12, 2, 3},                                // odd parts stay
    };
    for (const auto& c : cases) {
        const EighthsDivision e = toEighths(c.numerator, c.denominator);
        EXPECT_EQ(e.n, c.n) << c.numerator << "/" << c.denominator;
        EXPECT_EQ(e.d, c.d) << c.numerator << "/" << c.denominator;
        EXPECT_FLOAT_EQ(e.eighths(), 8.0f * float(c.numerator) / float(c.denominator));
    }
}

TEST(BeatDivisionTable, TheEighthPositionOfABeatPhase)
{
    const struct {
        double phase, eighth;
    } cases[] = {{0.0, 0.0}, {0.25, 0.5}, {0.5, 1.0}, {0.5000001, 0.0000002}, {0.75, 0.5}, {0.999, 0.998}};
    for (const auto& c : cases) EXPECT_NEAR(eighthPositionOf(c.phase), c.eighth, 1e-12) << c.phase;
    // Exactly half a beat is the end of the first eighth, not the start of
    // the second.
    EXPECT_EQ(eighthPositionOf(0.5), 1.0);
}

TEST(BeatDivisionTable, LabelsAreCopiedWithTheirTerminatorAndNeverPastTheBuffer)
{
    const BeatDivisionTable table(kEleven, 11);
    char text[16];
    std::memset(text, 'x', sizeof text);
    table.copyLabel(10, text, sizeof text);
    EXPECT_STREQ(text, "4 Bars");
    EXPECT_EQ(text[7], 'x');

    char small[4];
    std::memset(small, 'x', sizeof small);
    table.copyLabel(9, small, sizeof small);
    EXPECT_STREQ(small, "2 B");
    table.copyLabel(0, small, 0); // nothing written
    EXPECT_STREQ(small, "2 B");
    table.copyLabel(-5, text, sizeof text); // held to the table
    EXPECT_STREQ(text, "1/32");
    table.copyLabel(40, text, sizeof text);
    EXPECT_STREQ(text, "4 Bars");
}
