/*
 * Checks the gain curves that turn control positions from 0 to 1 into levels, and the tables
 * sampled from them. The curves are first tested directly at a few positions; the tables are then
 * compared with the curves, entry by entry or by lookup. A lookup picks the entry at or below the
 * position and does not interpolate, so its result can lie slightly under the curve. The tables
 * are shared single objects.
 */
#include "Base/Audio/Mixer/LevelMappingTable.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

TEST(LevelMappingTable, FiveCurvesAtTheirLandmarks)
{
    // curve(x) at 0.25, 0.5, 0.75 and 1, within the precision of the
    // 32-bit constants the curves are written with.
    struct Case {
        const char* name;
        long double (*curve)(long double);
        double at[4];
    };
    const Case cases[] = {
        {"Fader", &FaderTable::curve, {0.1, 0.2154, 0.4642, 1.0}},
        {"Volume", &VolumeTable::curve, {0.1, 0.3162, 0.9999, 3.162}},
        {"XFade0", &XFade0Table::curve, {0.1465, 0.5000, 0.8536, 1.0}},
        {"XFade1", &XFade1Table::curve, {0.5, 0.7071, 0.8660, 1.0}},
        {"Level", &LevelTable::curve, {0.5485, 0.7742, 0.9063, 1.0}},
    };
    // The tolerance is relative, a thousandth of the expected value, so that small gains are
    // checked as strictly as large ones.
    for (const Case& c : cases)
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(double(c.curve(0.25L * (i + 1))), c.at[i], 1e-3 * c.at[i]) << c.name << " at " << 0.25 * (i + 1);

    // Below the knee: linear parts; XFade1 rounded off.
    EXPECT_NEAR(double(FaderTable::curve(0.1L)), 0.04, 1e-7);
    // The same slope of 0.4 as the fader above: 0.2 x 0.4 = 0.08.
    EXPECT_NEAR(double(VolumeTable::curve(0.2L)), 0.08, 1e-7);
    // Slope 0.25 here: 0.04 x 0.25 = 0.01.
    EXPECT_NEAR(double(LevelTable::curve(0.04L)), 0.01, 1e-7);
    // Higher up this curve follows the square root, as 0.25 gives 0.5; near zero it must fall
    // below it.
    EXPECT_LT(double(XFade1Table::curve(0.1L)), std::sqrt(0.1));
    EXPECT_NEAR(double(XFade0Table::curve(0.0L)), 0.0, 1e-7);
}

TEST(LevelMappingTable, LookupTakesTheEntryBelowWithoutInterpolation)
{
    const FaderTable& fader = FaderTable::instance();
    const VolumeTable& volume = VolumeTable::instance();
    const XFade0Table& xfade0 = XFade0Table::instance();
    const LevelTable& level = LevelTable::instance();

    // Entry i holds curve(i x (float)(1/259)).
    const float s = 1.0f / 259.0f;
    // Steps of 37 hit both ends, 0 and 259. The equality is exact, so the position must be
    // computed as stated: the step rounded to float first, the product taken in long double.
    for (uint32_t i = 0; i < 260; i += 37) EXPECT_EQ(fader.entry(i), float(FaderTable::curve((long double)i * s))) << i;

    EXPECT_FLOAT_EQ(fader.lookup(1.0f), 1.0f);
    EXPECT_NEAR(volume.lookup(1.0f), 3.162f, 1e-5f);
    EXPECT_FLOAT_EQ(level.lookup(1.0f), 1.0f);
    EXPECT_EQ(fader.lookup(1.0f), fader.entry(259));

    // 0.5 x 259 = 129.5, cut to 129.
    EXPECT_EQ(xfade0.lookup(0.5f), xfade0.entry(129));
    EXPECT_NEAR(xfade0.lookup(0.5f), 0.4970f, 5e-4f) << "curve(129/259), not curve(0.5)";
    // 0.25 x 259 = 64.75, cut to 64.
    EXPECT_EQ(fader.lookup(0.25f), fader.entry(64));
    EXPECT_NEAR(fader.lookup(0.25f), 0.0988f, 1e-4f);
    // 0.1 x 259 = 25.9 still takes entry 25, not the nearer 26.
    EXPECT_EQ(level.lookup(0.1f), level.entry(25));
    EXPECT_NEAR(level.lookup(0.1f), 0.238f, 1e-3f);
    EXPECT_EQ(fader.lookup(0.0f), 0.0f);

    // Outside [0, 1], and NaN, which no range test orders: 0.
    for (float x : {-0.001f, 1.001f, -1e30f, 1e30f, std::numeric_limits<float>::infinity(),
                    -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()}) {
        EXPECT_EQ(fader.lookup(x), 0.0f) << x;
        EXPECT_EQ(volume.lookup(x), 0.0f) << x;
        EXPECT_EQ(level.lookup(x), 0.0f) << x;
    }
    // Entries run from 0 to 259; an index past the end reads as 0.
    EXPECT_EQ(fader.entry(260), 0.0f);
}

TEST(LevelMappingTable, OneSharedTableOfEachCurve)
{
    // Built before main: the same object every time, kept by its pointer.
    EXPECT_EQ(&FaderTable::instance(), FaderTable::shared().get());
    EXPECT_EQ(&FaderTable::instance(), &FaderTable::instance());
    EXPECT_GE(FaderTable::shared().use_count(), 1);
    // The tables have different types, so their addresses are compared as untyped pointers.
    EXPECT_NE(static_cast<const void*>(&XFade0Table::instance()), static_cast<const void*>(&XFade1Table::instance()));
    // Monotonic gains: a fader moved up never gets quieter.
    for (uint32_t i = 1; i < 260; ++i) {
        EXPECT_GE(FaderTable::instance().entry(i), FaderTable::instance().entry(i - 1)) << i;
        EXPECT_GE(VolumeTable::instance().entry(i), VolumeTable::instance().entry(i - 1)) << i;
        EXPECT_GE(XFade0Table::instance().entry(i), XFade0Table::instance().entry(i - 1)) << i;
    }
}
