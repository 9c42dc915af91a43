/*
 * Checks the monitor list, the work area and the maximum client size as they are read over a real
 * X connection, with Xvfb as the server. A test first brings the server into the state it needs,
 * using xrandr, xprop or a connection that acts as window manager. Only then does it connect and
 * compare the results with exact rectangles. The connection and the list are shared by the whole
 * process, so the fixture resets both after each test.
 */
#include "libs/uia/MonitorsX11.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "libs/uia/DisplayX11.h"
#include "tests/support/XvfbTestServer.h"

using namespace Hcy::UIA;

namespace {

class MonitorsOnXvfb : public ::testing::Test {
protected:
    void TearDown() override
    {
        // The list is kept until the next refresh, so the refresh comes after the disconnect; the
        // other way round it would read this test's server again.
        disconnectDisplayX11();
        refreshMonitors();
    }
};

} // namespace

// Without monitors of its own, Xvfb's one output is the one monitor; no
// window manager, so no work area and no frame.
TEST_F(MonitorsOnXvfb, TheScreenAlone)
{
    REQUIRE_XVFB(server);
    ASSERT_TRUE(connectDisplayX11(server.display().c_str()));
    // The test sets no source itself: connecting has to install one.
    ASSERT_NE(monitorSource(), nullptr);
    refreshMonitors();
    ASSERT_EQ(monitorList().size(), 1u);
    EXPECT_EQ(monitorList()[0].monitor, (Rect{0, 0, 1920, 1080}));
    EXPECT_EQ(monitorList()[0].work, (Rect{0, 0, 1920, 1080}));
    EXPECT_EQ(getWorkArea(), (Rect{0, 0, 1920, 1080}));
    const ClientSize size = getMaximumClientSize();
    EXPECT_EQ(size.width, 1920);
    EXPECT_EQ(size.height, 1080);
}

TEST_F(MonitorsOnXvfb, TwoMonitorsSideBySide)
{
    REQUIRE_XVFB(server);
    // The geometry is width/mm x height/mm + x + y, so B spans x 1920 to 3840, beyond the 1920
    // pixel screen. It is defined before A, yet the list must run from left to right.
    ASSERT_EQ(server.run({"xrandr", "--setmonitor", "B", "1920/508x1080/286+1920+0", "none"}), 0);
    ASSERT_EQ(server.run({"xrandr", "--setmonitor", "A", "1920/508x1080/286+0+0", "screen"}), 0);
    // A panel along the bottom of the first monitor.
    ASSERT_EQ(server.run({"xprop", "-root", "-f", "_NET_WORKAREA", "32c", "-set", "_NET_WORKAREA", "0, 0, 1920, 1040"}), 0);
    ASSERT_TRUE(connectDisplayX11(server.display().c_str()));
    refreshMonitors();
    ASSERT_EQ(monitorList().size(), 2u);
    EXPECT_FALSE(isVerticalMonitorLayout());
    EXPECT_EQ(monitorList()[0].monitor, (Rect{0, 0, 1920, 1080}));
    EXPECT_EQ(monitorList()[0].work, (Rect{0, 0, 1920, 1040}));
    EXPECT_EQ(monitorList()[1].monitor, (Rect{1920, 0, 3840, 1080}));
    // The work area ends at x = 1920, where this monitor begins; with no overlap, the monitor
    // keeps its full rectangle.
    EXPECT_EQ(monitorList()[1].work, (Rect{1920, 0, 3840, 1080}));
    EXPECT_EQ(monitorAtPoint(1920, 100).monitor.left, 1920);
    EXPECT_EQ(nearestMonitor(5000, 100).monitor.left, 1920);
    EXPECT_EQ(nearestMonitor(-50, 100).monitor.left, 0);
    EXPECT_EQ(getWorkArea(), (Rect{0, 0, 1920, 1040}));
    EXPECT_EQ(getMaximumClientSize().height, 1040);
}

TEST_F(MonitorsOnXvfb, TwoMonitorsStacked)
{
    REQUIRE_XVFB(server);
    ASSERT_EQ(server.run({"xrandr", "--setmonitor", "Lower", "1920/508x540/143+200+540", "none"}), 0);
    ASSERT_EQ(server.run({"xrandr", "--setmonitor", "Upper", "1920/508x540/143+0+0", "screen"}), 0);
    ASSERT_TRUE(connectDisplayX11(server.display().c_str()));
    refreshMonitors();
    ASSERT_EQ(monitorList().size(), 2u);
    // The upper monitor's middle, x = 960, lies within the lower one's 200 to 2120, which makes
    // the layout vertical.
    EXPECT_TRUE(isVerticalMonitorLayout());
    EXPECT_EQ(monitorList()[0].monitor, (Rect{0, 0, 1920, 540}));
    EXPECT_EQ(monitorList()[1].monitor, (Rect{200, 540, 2120, 1080}));
    EXPECT_EQ(nearestMonitor(100, 5000).monitor.top, 540);
}

// A window manager that frames windows answers the frame-extents request;
// the test plays it on a connection of its own.
TEST_F(MonitorsOnXvfb, FrameOfTheWindowManager)
{
    REQUIRE_XVFB(server);
    XInitThreads();
    Display* wm = XOpenDisplay(server.display().c_str());
    ASSERT_NE(wm, nullptr);
    const ::Window root = DefaultRootWindow(wm);
    const ::Window check = XCreateSimpleWindow(wm, root, 0, 0, 1, 1, 0, 0, 0);
    const Atom supporting = XInternAtom(wm, "_NET_SUPPORTING_WM_CHECK", False);
    const Atom request = XInternAtom(wm, "_NET_REQUEST_FRAME_EXTENTS", False);
    const Atom extents = XInternAtom(wm, "_NET_FRAME_EXTENTS", False);
    XChangeProperty(wm, root, supporting, XA_WINDOW, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&check), 1);
    XSelectInput(wm, root, SubstructureRedirectMask);
    // Requests on different connections have no fixed order, so the property and the event
    // selection must have reached the server before the tested code connects.
    XSync(wm, False);
    std::atomic<bool> stop{false};
    std::thread manager([&] {
        while (!stop) {
            // Polling instead of blocking in XNextEvent lets the thread notice stop when no event
            // arrives.
            while (XPending(wm)) {
                XEvent event;
                XNextEvent(wm, &event);
                if (event.type == ClientMessage && event.xclient.message_type == request) {
                    // The order is left, right, top, bottom. Xlib takes format 32 data as longs,
                    // whatever their size.
                    const long frame[4] = {3, 5, 30, 7};
                    XChangeProperty(wm, event.xclient.window, extents, XA_CARDINAL, 32, PropModeReplace,
                                    reinterpret_cast<const unsigned char*>(frame), 4);
                    XFlush(wm);
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    ASSERT_TRUE(connectDisplayX11(server.display().c_str()));
    const ClientSize size = getMaximumClientSize();
    stop = true;
    // The thread uses wm until it ends, so the join must precede the close.
    manager.join();
    XCloseDisplay(wm);
    EXPECT_EQ(size.width, 1920 - 3 - 5);
    EXPECT_EQ(size.height, 1080 - 30 - 7);
}

// The monitor list and the work area are what was read last once the
// server is gone.
TEST_F(MonitorsOnXvfb, TheListOutlivesTheDisplay)
{
    REQUIRE_XVFB(server);
    ASSERT_TRUE(connectDisplayX11(server.display().c_str()));
    // The list has to be read while the server still answers.
    refreshMonitors();
    server.stop();
    EXPECT_EQ(monitorAtPoint(10, 10).monitor, (Rect{0, 0, 1920, 1080}));
    EXPECT_EQ(getMaximumClientSize().width, 0); // nothing to read: no area
}
