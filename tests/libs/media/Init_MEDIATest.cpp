/*
 * Starts the media library with a matching version pair and shuts it down, then checks that a
 * mismatch or second start ends the process.
 */
#include "libs/media/Init_MEDIA.h"

#include <gtest/gtest.h>

namespace {

TEST(Init_MEDIATest, StartsOnceWithTheBuiltVersions)
{
    // Holds only while no earlier test in this process left the library started.
    ASSERT_FALSE(Hcy::MEDIA::isMediaLibraryInitialised());
    Hcy::MEDIA::initMediaLibrary(0x2000000, 0x70001);
    EXPECT_TRUE(Hcy::MEDIA::isMediaLibraryInitialised());
    Hcy::MEDIA::exitMediaLibrary();
    EXPECT_FALSE(Hcy::MEDIA::isMediaLibraryInitialised());
}

TEST(Init_MEDIADeathTest, MismatchesAndASecondStartAreFatal)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Each row has one argument off; 0x70002 against 0x70001 differs only in the lowest digit.
    const struct {
        int32_t interfaceVersion, version;
    } bad[] = {{0x2020000, 0x70001}, {0x2000000, 0x70002}, {0x2000000, 0x80001}, {0x2000000, 0x10001}};
    for (auto& b : bad)
        EXPECT_EXIT(Hcy::MEDIA::initMediaLibrary(b.interfaceVersion, b.version), ::testing::ExitedWithCode(1),
                    "Init_MEDIA");
    // Runs in a child process, so the first start leaves the parent's state alone.
    EXPECT_EXIT(
        {
            Hcy::MEDIA::initMediaLibrary(0x2000000, 0x70001);
            Hcy::MEDIA::initMediaLibrary(0x2000000, 0x70001);
        },
        ::testing::ExitedWithCode(1), "Init_MEDIA");
}

} // namespace
