// The windowing library's start and shut-down: the version checks, the
// steps and their undoing, the display, and the GUI thread's queue that
// the program made before the base library.

#include "libs/uia/Init_UIA.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "libs/gp/DeviceNotification.h"
#include "libs/gp/Init_GP.h"
#include "libs/gp/Volumes.h"
#include "libs/uia/AsyncEvent.h"
#include "libs/uia/Cursors.h"
#include "libs/uia/DisplayX11.h"
#include "libs/uia/DrawingResources.h"
#include "libs/uia/Window.h"
#include "libs/uia/WindowImpl.h"
#include "tests/libs/uia/WindowProbe.h"
#include "tests/support/LibraryLogCapture.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"
#include "tests/support/XvfbTestServer.h"

using namespace Hcy::UIA;
using WindowTests::Probe;
using WindowTests::pumpUntil;

// Each mismatch ends the process with code 1, so those checks run in a child process that
// EXPECT_EXIT starts. The matching pair is called directly: if it exited, the whole test program
// would end.
TEST(UIAVersionDeathTest, OnlyThisLibrarysVersionsPass)
{
    checkUIAVersion(0x4000000, 0x70001);
    EXPECT_EXIT(checkUIAVersion(0x4000001, 0x70001), ::testing::ExitedWithCode(1), "Error Init_UIA:188");
    // The second argument is checked in two parts: a different low half (0x0002) and a different
    // high half (0x0008) end with different error numbers.
    EXPECT_EXIT(checkUIAVersion(0x4000000, 0x70002), ::testing::ExitedWithCode(1), "Error Init_UIA:191");
    EXPECT_EXIT(checkUIAVersion(0x4000000, 0x80001), ::testing::ExitedWithCode(1), "Error Init_UIA:194");
    // The start checks before it does anything.
    EXPECT_EXIT(initUIALibrary(0x4000001, 0x70001), ::testing::ExitedWithCode(1), "Error Init_UIA:188");
}

namespace {

class UIAStart : public ::testing::Test {
protected:
    // A queue left over from elsewhere would be adopted by the start and would then survive its
    // end, which would spoil the checks below.
    void SetUp() override { ASSERT_FALSE(hasAsyncEventWindow()); }
    // Everything touched here is process-wide, so it is put back even if a test stopped halfway.
    // The library goes first, while its backend and queue are still in place; -1 switches the
    // forced failure off.
    void TearDown() override
    {
        exitUIALibrary();
        DETAIL::failWindowClassRegistrationForTest(-1);
        DETAIL::setWindowBackend(DETAIL::WindowBackend::X11);
        if (hasAsyncEventWindow()) destroyAsyncEventWindow();
    }
    // Nothing the start does is left behind.
    static void expectNothingStarted()
    {
        // Looks at one trace of each start step. It suits tests in which the library made the
        // queue itself; an adopted queue would rightly still be there.
        EXPECT_FALSE(isUIALibraryStarted());
        EXPECT_FALSE(drawingResourcesStarted());
        EXPECT_FALSE(isWindowClassRegistered(WindowClassKind::Normal));
        EXPECT_EQ(displayX11(), nullptr);
        EXPECT_EQ(standardCursor(Hcy::UIA::Cursor::Arrow), 0u);
        EXPECT_FALSE(hasAsyncEventWindow());
    }
};

} // namespace

TEST_F(UIAStart, HeadlessStartStopAndStartAgain)
{
    DETAIL::setWindowBackend(DETAIL::WindowBackend::Headless);
    // The second round shows that the exit left nothing behind that would block or alter a new
    // start.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(initUIALibrary());
        EXPECT_TRUE(isUIALibraryStarted());
        EXPECT_TRUE(drawingResourcesStarted());
        EXPECT_TRUE(isWindowClassRegistered(WindowClassKind::VstChild));
        EXPECT_TRUE(hasAsyncEventWindow());
        EXPECT_EQ(displayX11(), nullptr); // no display on this backend
        // Creating a window proves that the registered classes can be used, not just that they are
        // marked as registered.
        PopupWindow window;
        EXPECT_TRUE(window.create(WindowParams()));
        window.close();
        // A second start changes nothing.
        {
            TestSupport::LibraryLogCapture log;
            EXPECT_FALSE(initUIALibrary());
            EXPECT_TRUE(log.contains("second time"));
        }
        // The refused second start must not take the running library down with it.
        EXPECT_TRUE(isUIALibraryStarted());
        EXPECT_TRUE(drawingResourcesStarted());
        exitUIALibrary();
        expectNothingStarted();
    }
}

TEST_F(UIAStart, AFailingStepUndoesTheStepsBeforeIt)
{
    DETAIL::setWindowBackend(DETAIL::WindowBackend::Headless);
    TestSupport::LibraryLogCapture log;
    // The drawing resources are started by the time this class fails, so the start has something
    // to undo.
    DETAIL::failWindowClassRegistrationForTest(int32_t(WindowClassKind::Child));
    EXPECT_FALSE(initUIALibrary());
    expectNothingStarted();
    DETAIL::failWindowClassRegistrationForTest(-1);
    // The drawing resources were stopped again: a start now succeeds.
    EXPECT_TRUE(initUIALibrary());
}

TEST_F(UIAStart, WithoutADisplayTheStartFailsAndSaysWhichDisplay)
{
    {
        // A null value removes the variable for this scope, a different case from a display name
        // that leads nowhere.
        TestSupport::ScopedEnv unset("DISPLAY", nullptr);
        TestSupport::LibraryLogCapture log;
        EXPECT_FALSE(initUIALibrary());
        EXPECT_TRUE(log.contains("DISPLAY is not set"));
        expectNothingStarted();
    }
    {
        // A display where no server answers.
        TestSupport::ScopedEnv nowhere("DISPLAY", ":987");
        TestSupport::LibraryLogCapture log;
        EXPECT_FALSE(initUIALibrary());
        // The message has to quote the name that was tried, so that a wrong setting can be told
        // from a missing one.
        EXPECT_TRUE(log.contains("\":987\"")) << log.text();
        expectNothingStarted();
    }
}

TEST_F(UIAStart, OnAnXServer)
{
    REQUIRE_XVFB(server);
    // Must be set before the start, which reads DISPLAY to find its server.
    TestSupport::ScopedEnv display("DISPLAY", server.display());
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(initUIALibrary());
        ASSERT_NE(displayX11(), nullptr);
        EXPECT_NE(standardCursor(Hcy::UIA::Cursor::Arrow), 0u);
        EXPECT_TRUE(hasAsyncEventWindow());
        // The display's events come through the GUI thread's loop alone.
        Probe<PopupWindow> window;
        WindowParams params;
        params.setRect(10, 10, 100, 80);
        params.styleFlags = PopupNoCaption;
        ASSERT_TRUE(window.create(params));
        window.setVisible(true);
        // A paint arrives only if events from the server reach the loop being pumped, so this
        // tests the connection between display and queue, not just the window.
        EXPECT_TRUE(pumpUntil([&] { return window.paints > 0; }));
        window.close();
        exitUIALibrary();
        expectNothingStarted();
    }
}

namespace {

class VolumeLog : public Hcy::GP::VolumeManagerListener {
public:
    // Joins flag and name into one string to compare: "0 " and the mount path for an arrival, "1 "
    // and the path for a removal.
    void volumeChanged(uint32_t removed, const Hcy::GP::VolumeInfo& volume) override
    {
        seen.push_back(std::to_string(removed) + " " + Hcy::GP::toUtf8(volume.name));
    }
    std::vector<std::string> seen;
};

} // namespace

// The program makes the GUI thread's queue before the base library, whose
// volume notifications come through it; the windowing library adopts it
// and leaves it to the program at its end.
TEST_F(UIAStart, TheBaseLibrarysNotificationsKeepArrivingThroughTheAdoptedQueue)
{
    namespace fs = std::filesystem;
    TestSupport::TempDir dir;
    const std::string stick = (dir / "STICK").string();
    fs::create_directories(stick);
    fs::create_directories(dir / "sys");
    auto writeTable = [&](bool withStick) {
        std::string text = "1 0 0:50 / / rw - overlay overlay rw\n";
        if (withStick) text += "40 1 8:17 / " + stick + " rw - vfat /dev/sdb1 rw\n";
        const std::string next = (dir / "mountinfo.new").string();
        // The temporary stream closes at the end of this statement, so the text is completely
        // written before the rename. Renaming replaces the table in one step, and the watcher can
        // never read a half-written one.
        std::ofstream(next) << text;
        fs::rename(next, dir / "mountinfo");
    };
    // The table without the stick has to exist before the base library starts, so that the stick
    // counts as an arrival later.
    writeTable(false);
    Hcy::GP::VolumeSources sources;
    sources.mountInfoPath = (dir / "mountinfo").string();
    sources.sysfsRoot = (dir / "sys").string();
    // Without udev the mount table is the source of changes, whatever devices the machine running
    // the test has.
    sources.useUdev = false;
    Hcy::GP::setVolumeSources(sources);
    Hcy::GP::setDeviceWatchInterval(5);

    // The order is what this test is about: the queue first, then the base library, then the
    // windowing library, which finds a queue and adopts it.
    ASSERT_TRUE(createAsyncEventWindow());
    ASSERT_TRUE(Hcy::GP::initGPLibrary(Hcy::GP::makeFourCC('S', 'O', 'R', 'V'), u"Sorvane"));
    DETAIL::setWindowBackend(DETAIL::WindowBackend::Headless);
    ASSERT_TRUE(initUIALibrary());
    VolumeLog volumes;
    Hcy::GP::addVolumeManagerListener(&volumes);

    writeTable(true);
    EXPECT_TRUE(pumpUntil([&] { return !volumes.seen.empty(); }));
    // Comparing the whole list also catches a notification delivered twice.
    EXPECT_EQ(volumes.seen, (std::vector<std::string>{"0 " + stick}));

    // The queue outlives the windowing library: it was the program's.
    exitUIALibrary();
    EXPECT_TRUE(hasAsyncEventWindow());
    writeTable(false);
    // A second entry can arrive only if the queue still works after the windowing library has
    // gone.
    EXPECT_TRUE(pumpUntil([&] { return volumes.seen.size() >= 2; }));
    EXPECT_EQ(volumes.seen.back(), "1 " + stick);

    // The base library ends before the queue its notifications come through. The sources and the
    // interval are process-wide too and are reset for the tests that follow.
    Hcy::GP::exitGPLibrary();
    destroyAsyncEventWindow();
    Hcy::GP::setVolumeSources(Hcy::GP::VolumeSources{});
    Hcy::GP::setDeviceWatchInterval(1000);
}
