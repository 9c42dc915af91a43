/*
 * Exercises the library's start, stop and version check. A start must be paired with exitDSP
 * before the next one, so each successful start here is undone before the test ends.
 */
#include "libs/dsp/Init_DSP.h"

#include <gtest/gtest.h>

using namespace Hcy::DSP;

TEST(DSPLibrary, StartsStopsAndReportsTheRevision)
{
    EXPECT_FALSE(isDSPStarted());
    EXPECT_TRUE(initDSP(0x2010000, 0x70001));
    EXPECT_TRUE(isDSPStarted());
    exitDSP();
    EXPECT_FALSE(isDSPStarted());
    EXPECT_TRUE(initDSP());
    exitDSP();
    EXPECT_EQ(checkDSPVersion(0x2010000, 0x70001), 1u);
}

TEST(DSPLibraryDeathTest, SecondStartAndWrongVersionsAreFatal)
{
    // The threadsafe style runs each death statement in a freshly started process, so starts made
    // there leave this process stopped.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT({ initDSP(); initDSP(); }, ::testing::ExitedWithCode(1), R"(\.\\src\\Init_DSP:52)");
    EXPECT_EXIT(initDSP(0x2010001, 0x70001), ::testing::ExitedWithCode(1), R"(\.\\src\\Init_DSP:90)");
    EXPECT_EXIT(initDSP(0x2010000, 0x70002), ::testing::ExitedWithCode(1), R"(\.\\src\\Init_DSP:93)");
    EXPECT_EXIT(initDSP(0x2010000, 0x80001), ::testing::ExitedWithCode(1), R"(\.\\src\\Init_DSP:96)");
    EXPECT_EXIT(checkDSPVersion(0x2010000, 0x60001), ::testing::ExitedWithCode(1), R"(\.\\src\\Init_DSP:96)");
}
