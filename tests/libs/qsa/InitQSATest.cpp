/*
 * Checks the library's started state through start and exit, and that a repeated start or an
 * unaccepted version pair ends the process with code 1.
 */
#include "libs/qsa/Init_QSA.h"

#include <gtest/gtest.h>

using namespace Hcy::QSA;

TEST(AudioDeviceLibrary, ExitLetsTheLibraryStartAgain)
{
    EXPECT_FALSE(isAudioDeviceLibraryStarted());
    exitAudioDeviceLibrary(); // without a start: no change
    EXPECT_FALSE(isAudioDeviceLibraryStarted());
    EXPECT_TRUE(initAudioDeviceLibrary());
    EXPECT_TRUE(isAudioDeviceLibraryStarted());
    exitAudioDeviceLibrary();
    EXPECT_FALSE(isAudioDeviceLibraryStarted());
    // Succeeds only because the exit cleared the state; a second start without it is fatal.
    EXPECT_TRUE(initAudioDeviceLibrary());
    exitAudioDeviceLibrary();
}

TEST(AudioDeviceLibraryDeathTest, SecondStartAndVersionMismatchAreFatal)
{
    // This style runs the test program anew for each death test, so the library is not yet started
    // there.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT({ initAudioDeviceLibrary(); initAudioDeviceLibrary(); },
                ::testing::ExitedWithCode(1), "Init_QSA:45");
    EXPECT_EXIT(initAudioDeviceLibrary(0x3000001, 0x70001), ::testing::ExitedWithCode(1), "Init_QSA:94");
    EXPECT_EXIT(initAudioDeviceLibrary(0x3000000, 0x70002), ::testing::ExitedWithCode(1), "Init_QSA:97");
    EXPECT_EXIT(initAudioDeviceLibrary(0x3000000, 0x80001), ::testing::ExitedWithCode(1), "Init_QSA:100");
}
