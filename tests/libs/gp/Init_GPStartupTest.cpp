#include "libs/gp/Init_GP.h"

#include <gtest/gtest.h>

#include "libs/gp/DeviceNotification.h"
#include "libs/gp/FileType.h"
#include "libs/gp/FloatMode.h"
#include "libs/gp/Registry.h"
#include "libs/gp/SystemInfo.h"
#include "libs/gp/Thread.h"
#include "libs/gp/Volumes.h"
#include "tests/support/TempDir.h"

using namespace Hcy::GP;

namespace {

class StartupTest : public ::testing::Test {
protected:
    // Device arrival needs the GUI thread's event queue, which the windowing
    // library brings later; unit tests start without it.
    void SetUp() override { setDeviceNotificationEnabled(false); }
    void TearDown() override
    {
        if (isGPLibraryInitialised()) exitGPLibrary();
        setDeviceNotificationEnabled(true);
    }
};

// A fast-math shared library (Debian's SoundTouch) turns flush-to-zero and
// denormals-are-zero on for the whole process as it loads; every thread the
// program starts would inherit that. The start puts IEEE behaviour back.
TEST_F(StartupTest, StartTurnsFlushToZeroAndDenormalsAreZeroOff)
{
    const uint32_t before = currentFloatMode();
    setFloatMode(kAudioFloatMode | 0x0040);
    ASSERT_TRUE(initGPLibrary(makeFourCC('S', 'O', 'R', 'V'), u"Sorvane", kGPInterfaceVersion, kGPLibraryVersion));
    const uint32_t after = currentFloatMode();
    volatile float tiny = 1e-39f; // a denormal, read as itself again
    const float product = tiny * 1.0f;
    exitGPLibrary();
    setFloatMode(before);
#if defined(__x86_64__) || defined(__i386__)
    EXPECT_EQ(after, kDefaultFloatMode);
    EXPECT_GT(product, 0.0f);
#else
    (void)after;
    (void)product;
#endif
}

TEST_F(StartupTest, StartAndExitSetUpAndUndoTheLibrary)
{
    ASSERT_FALSE(isGPLibraryInitialised());
    ASSERT_TRUE(initGPLibrary(makeFourCC('S', 'O', 'R', 'V'), u"Sorvane", kGPInterfaceVersion, kGPLibraryVersion));
    EXPECT_TRUE(isGPLibraryInitialised());
    EXPECT_EQ(getApplicationCode(), 0x534F5256u);
    EXPECT_EQ(std::u16string(getLibraryCaption()), u"Sorvane");
    EXPECT_NE(threadFlagSlot(), 0u);
    ASSERT_NE(MainThread::instance(), nullptr);
    EXPECT_TRUE(MainThread::isCurrent());
    EXPECT_TRUE(volumesStarted());
    EXPECT_GE(SystemInfo::physicalCoreCount(), 1);
    EXPECT_FALSE(isRegistryElevationAvailable());

    // The registry opened by the application is flushed and closed at exit.
    TestSupport::TempDir dir;
    setUserStoreFolder(dir.str());
    setMachineStoreFolder((dir / "machine").string(), true);
    Registry::open("Sorvane Atlas 2", "Sorvane Atlas 2 2.1.2");
    ASSERT_TRUE(Registry::writeNumber("Log.Verbosity", 3, 0));

    exitGPLibrary();
    EXPECT_FALSE(isGPLibraryInitialised());
    EXPECT_EQ(Registry::implementation(), nullptr);
    EXPECT_EQ(MainThread::instance(), nullptr);
    EXPECT_EQ(threadFlagSlot(), 0u);
    EXPECT_FALSE(volumesStarted());

    // What was written survives for the next run.
    Registry::open("Sorvane Atlas 2", "Sorvane Atlas 2 2.1.2");
    int32_t v = 0;
    EXPECT_TRUE(Registry::readNumber("Log.Verbosity", 2, v, 0));
    EXPECT_EQ(v, 3);
    Registry::close();
    setUserStoreFolder("");
    setMachineStoreFolder("");

    // The library starts again after an exit; no caption gives "Halcyra".
    ASSERT_TRUE(initGPLibrary(makeFourCC('S', 'O', 'R', 'V'), nullptr));
    EXPECT_EQ(std::u16string(getLibraryCaption()), u"Halcyra");
}

TEST_F(StartupTest, SecondStartIsFatal)
{
    EXPECT_EXIT(
        {
            initGPLibrary(makeFourCC('S', 'O', 'R', 'V'), u"Sorvane");
            initGPLibrary(makeFourCC('S', 'O', 'R', 'V'), u"Sorvane");
        },
        testing::ExitedWithCode(1), "Sorvane: Error Init_GP:66 \\[OK\\*\\]");
}

TEST_F(StartupTest, VersionMismatchIsFatalBeforeAnythingStarts)
{
    EXPECT_EXIT(
        {
            initGPLibrary(makeFourCC('S', 'O', 'R', 'V'), u"Sorvane", 0x2020000, 0x70002);
        },
        testing::ExitedWithCode(1), "Error Init_GP:208");
    EXPECT_FALSE(isGPLibraryInitialised());
}

} // namespace
