#include "libs/uia/Init_UIA.h"

#include <gtest/gtest.h>

// Only interface 0x4000000 with version 0x70001 passes; each half of the
// version fails on its own line.
TEST(UiaInitDeathTest, TheVersionCheckNamesWhatDiffers)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Hcy::UIA::checkUIAVersion(0x4000000, 0x70001);
    EXPECT_EXIT(Hcy::UIA::checkUIAVersion(0x4000001, 0x70001), ::testing::ExitedWithCode(1), "Error Init_UIA:188");
    EXPECT_EXIT(Hcy::UIA::checkUIAVersion(0x4000000, 0x70002), ::testing::ExitedWithCode(1), "Error Init_UIA:191");
    EXPECT_EXIT(Hcy::UIA::checkUIAVersion(0x4000000, 0x80001), ::testing::ExitedWithCode(1), "Error Init_UIA:194");
}
