// The main window in the running program as a user meets it: "Fullscreen"
// chosen in the View menu makes the window cover the screen with the main
// form alone (no menu bar); under a reparenting window manager twenty moves
// leave the window where each put it, and the next run opens at the place
// and size the window had; there a menu row clicked as soon as the menu
// shows is chosen.

#include "tests/app/ExpectedPictures.h"
#include "tests/app/MenuChoice.h"
#include "tests/app/ProgramRun.h"
#include "tests/app/ProgramScreen.h"
#include "tests/app/ProgramSession.h"
#include "tests/support/OpenboxTestProcess.h"
#include "tests/support/XScreenshot.h"
#include "tests/support/XTestHand.h"
#include "tests/support/XvfbTestServer.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace ProgramRun;

namespace {

using ProgramScreen::chooseMenuItem;
using ProgramScreen::Screen;
using ProgramScreen::Shown;

// The window manager's frame around a client: left, right, top, bottom.
std::vector<long> frameExtentsOf(Display* x, ::Window window)
{
    std::vector<long> out;
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(x, window, XInternAtom(x, "_NET_FRAME_EXTENTS", False), 0, 4, False, XA_CARDINAL, &type,
                           &format, &items, &after, &data) == Success && data) {
        if (items == 4)
            for (int i = 0; i < 4; ++i) out.push_back(reinterpret_cast<long*>(data)[i]);
        XFree(data);
    }
    return out;
}

// Whether the window manager keeps the window in the state (an atom's name,
// "_NET_WM_STATE_FULLSCREEN").
bool hasNetState(Display* x, ::Window window, const char* state)
{
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    bool found = false;
    if (XGetWindowProperty(x, window, XInternAtom(x, "_NET_WM_STATE", False), 0, 32, False, XA_ATOM, &type, &format,
                           &items, &after, &data) == Success && data) {
        const Atom wanted = XInternAtom(x, state, False);
        for (unsigned long i = 0; i < items && !found; ++i) found = reinterpret_cast<Atom*>(data)[i] == wanted;
        XFree(data);
    }
    return found;
}

// The client area's top-left corner on the screen.
std::pair<int, int> clientOrigin(Display* x, ::Window window)
{
    int left = 0, top = 0;
    ::Window child = 0;
    XTranslateCoordinates(x, window, DefaultRootWindow(x), 0, 0, &left, &top, &child);
    return {left, top};
}

// A window of the program among the window manager's clients, by its
// title (framed windows are no longer children of the root).
std::optional<::Window> managedWindow(Display* x, pid_t pid, const std::string& wanted)
{
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    std::optional<::Window> found;
    if (XGetWindowProperty(x, DefaultRootWindow(x), XInternAtom(x, "_NET_CLIENT_LIST", False), 0, 1024, False,
                           XA_WINDOW, &type, &format, &items, &after, &data) != Success || !data)
        return found;
    const Atom pidAtom = XInternAtom(x, "_NET_WM_PID", False);
    for (unsigned long i = 0; i < items && !found; ++i) {
        const ::Window w = reinterpret_cast<::Window*>(data)[i];
        unsigned char* pidData = nullptr;
        unsigned long n = 0;
        pid_t owner = 0;
        if (XGetWindowProperty(x, w, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &n, &after, &pidData) ==
                Success && pidData) {
            if (n == 1) owner = pid_t(*reinterpret_cast<unsigned long*>(pidData));
            XFree(pidData);
        }
        XTextProperty name{};
        std::string title;
        if (XGetWMName(x, w, &name) && name.value) {
            title.assign(reinterpret_cast<const char*>(name.value), name.nitems);
            XFree(name.value);
        }
        if (owner == pid && title == wanted) found = w;
    }
    XFree(data);
    return found;
}

} // namespace

TEST(SorvaneMainWindow, FullscreenFromTheViewMenuCoversTheScreenWithTheMainFormAlone)
{
    REQUIRE_XVFB(server);
    Screen screen(server.display());
    ASSERT_NE(screen.x(), nullptr);
    const int screenWidth = DisplayWidth(screen.x(), DefaultScreen(screen.x()));
    const int screenHeight = DisplayHeight(screen.x(), DefaultScreen(screen.x()));
    ExpectedPictures expected;
    expected.mainFormSize = Hcy::UIA::Size{screenWidth & ~1, screenHeight & ~1};
    ASSERT_TRUE(expected.render(server.display())) << expected.why;
    User user;
    writeNullDeviceSettings(user);
    Running run;
    run.pid = user.start("run", server.display());
    const std::optional<Shown> main = startedMainWindow(screen, user, run.pid, 0);
    ASSERT_TRUE(main) << readAll(user.out("run.err"));
    const int width = main->width, height = main->height;

    ASSERT_TRUE(chooseMenuItem(screen, server.display(), main->id, expected, 13060));
    EXPECT_TRUE(eventually([&] {
        const auto now = screen.mainWindow(run.pid);
        return now && now->width == screenWidth && now->height == screenHeight;
    })) << "full screen";
    // The whole screen is the main form: no menu bar strip at the top.
    std::string why;
    EXPECT_TRUE(eventually([&] {
        TestSupport::XScreenshot shot(server.display(), main->id, 0, 0, expected.mainForm.width,
                                      expected.mainForm.height);
        if (!shot.valid()) return false;
        const auto differences = shot.differences(expected.mainForm.pixels.data(), expected.mainForm.width);
        why = differences.empty() ? std::string()
                                  : "differs first at " + std::to_string(differences[0].first) + ", " +
                                        std::to_string(differences[0].second);
        return differences.empty();
    })) << why;

    // Quit from full screen: the window's own size is what is kept.
    screen.askToClose(main->id);
    EXPECT_EQ(waitForExit(run.pid), 0) << readAll(user.out("run.err"));
    EXPECT_EQ(storedSetting(user, "View.Window.Size.X"), std::to_string(width));
    EXPECT_EQ(storedSetting(user, "View.Window.Size.Y"), std::to_string(height));
}

TEST(SorvaneMainWindow, TwentyMovesUnderAWindowManagerStayPutAndTheNextRunOpensThere)
{
    REQUIRE_XVFB(server);
    Screen screen(server.display());
    ASSERT_NE(screen.x(), nullptr);
    User user;
    writeNullDeviceSettings(user);
    Running first;
    first.pid = user.start("first", server.display());
    const std::optional<Shown> shown = startedMainWindow(screen, user, first.pid, 0);
    ASSERT_TRUE(shown) << readAll(user.out("first.err"));
    const ::Window main = shown->id;
    // The window manager comes and frames the window that is shown.
    REQUIRE_OPENBOX(wm, server);
    std::vector<long> extents;
    ASSERT_TRUE(eventually([&] {
        extents = frameExtentsOf(screen.x(), main);
        return extents.size() == 4 && extents[2] > 0;
    })) << "framed";
    const Atom moveResize = XInternAtom(screen.x(), "_NET_MOVERESIZE_WINDOW", False);
    int x = 0, y = 0;
    for (int i = 0; i < 20; ++i) {
        x = 40 + 13 * i;
        y = 30 + 7 * i;
        XEvent message{};
        message.xclient.type = ClientMessage;
        message.xclient.window = main;
        message.xclient.message_type = moveResize;
        message.xclient.format = 32;
        message.xclient.data.l[0] = 1 | (1 << 8) | (1 << 9) | (2 << 12); // north-west, x and y, from a pager
        message.xclient.data.l[1] = x;
        message.xclient.data.l[2] = y;
        XSendEvent(screen.x(), DefaultRootWindow(screen.x()), False, SubstructureNotifyMask | SubstructureRedirectMask,
                   &message);
        XFlush(screen.x());
        const std::pair<int, int> put{x + int(extents[0]), y + int(extents[2])};
        ASSERT_TRUE(eventually([&] { return clientOrigin(screen.x(), main) == put; })) << "move " << i;
        std::this_thread::sleep_for(std::chrono::milliseconds(150)); // a move of its own would come now
        EXPECT_EQ(clientOrigin(screen.x(), main), put) << "move " << i;
    }
    XWindowAttributes before;
    ASSERT_TRUE(XGetWindowAttributes(screen.x(), main, &before));
    screen.askToClose(main);
    ASSERT_EQ(waitForExit(first.pid), 0) << readAll(user.out("first.err"));
    EXPECT_EQ(storedSetting(user, "View.Window.Position.X"), std::to_string(x));
    EXPECT_EQ(storedSetting(user, "View.Window.Position.Y"), std::to_string(y));

    Running second;
    second.pid = user.start("second", server.display());
    std::optional<::Window> again;
    ASSERT_TRUE(eventually([&] {
        again = managedWindow(screen.x(), second.pid, "Sorvane");
        return (again && occurrences(logText(rootOf(user) / "Sorvane.log"), "Start-up completed.") > 1) ||
               !stillRuns(second.pid);
    }));
    ASSERT_TRUE(again && stillRuns(second.pid)) << readAll(user.out("second.err"));
    const std::pair<int, int> expectedOrigin{x + int(extents[0]), y + int(extents[2])};
    EXPECT_TRUE(eventually([&] {
        XWindowAttributes now;
        return clientOrigin(screen.x(), *again) == expectedOrigin && XGetWindowAttributes(screen.x(), *again, &now) &&
               now.width == before.width && now.height == before.height;
    })) << "the same place and size";
    screen.askToClose(*again);
    EXPECT_EQ(waitForExit(second.pid), 0) << readAll(user.out("second.err"));
}

// Under a window manager the menu's window shows a little after the program
// asked for it, and the pointer can be held only then: a row clicked as soon
// as the menu shows is the menu's all the same, not the panel's below it
// (the header's logo there opens the About box instead). "Fullscreen" chosen
// there is asked of the window manager, which marks the window so.
TEST(SorvaneMainWindow, AMenuRowClickedAsSoonAsTheMenuShowsUnderAWindowManagerIsChosen)
{
    REQUIRE_XVFB(server);
    Screen screen(server.display());
    ASSERT_NE(screen.x(), nullptr);
    ExpectedPictures expected;
    ASSERT_TRUE(expected.render(server.display())) << expected.why;
    User user;
    writeNullDeviceSettings(user);
    Running run;
    run.pid = user.start("run", server.display());
    const std::optional<Shown> main = startedMainWindow(screen, user, run.pid, 0);
    ASSERT_TRUE(main) << readAll(user.out("run.err"));
    REQUIRE_OPENBOX(wm, server);
    ASSERT_TRUE(eventually([&] {
        const std::vector<long> extents = frameExtentsOf(screen.x(), main->id);
        return extents.size() == 4 && extents[2] > 0;
    })) << "framed";

    ASSERT_TRUE(chooseMenuItem(screen, server.display(), main->id, expected, 13060));
    std::optional<::Window> about;
    bool fullScreen = false;
    EXPECT_TRUE(eventually([&] {
        about = managedWindow(screen.x(), run.pid, "About Sorvane");
        fullScreen = hasNetState(screen.x(), main->id, "_NET_WM_STATE_FULLSCREEN");
        return fullScreen || about;
    }));
    EXPECT_FALSE(about) << "the click went to the logo below the menu";
    EXPECT_TRUE(fullScreen) << "full screen, chosen from the menu";
    if (about) screen.askToClose(*about);
    screen.askToClose(main->id);
    EXPECT_EQ(waitForExit(run.pid), 0) << readAll(user.out("run.err"));
}
