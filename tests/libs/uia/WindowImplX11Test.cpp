/*
 * Drives the library's X11 windows on a real X server and checks both what the library reports and
 * what the server holds. The fixture owns an Xvfb server, and openbox where a test needs one, and
 * connects the library to it; a second connection, the Observer, reads properties and geometry
 * back as another program would see them. Requests and events travel asynchronously, so a test
 * calls settle() before it looks, or pumps the event loop until a condition holds when the answer
 * depends on events or on the window manager. Changes made without a window manager are mostly
 * checked at once, those made with one are waited for. Tests are skipped where Xvfb or openbox
 * cannot start.
 */
#include "libs/uia/WindowImplX11.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "libs/gp/String.h"
#include "libs/uia/Cursors.h"
#include "libs/uia/DeviceContext.h"
#include "libs/uia/DisplayX11.h"
#include "libs/uia/Monitors.h"
#include "libs/uia/WindowParams.h"
#include "tests/libs/uia/PictureFiles.h"
#include "tests/libs/uia/WindowProbe.h"
#include "tests/support/LibraryLogCapture.h"
#include "tests/support/OpenboxTestProcess.h"
#include "tests/support/XScreenshot.h"
#include "tests/support/XvfbTestServer.h"

using namespace Hcy::UIA;
using WindowTests::Probe;
using WindowTests::pumpFor;
using WindowTests::pumpUntil;

namespace {

// A connection of the test's own, as the window manager or another program
// would look at the program's windows.
class Observer {
public:
    // Create one only after START_SERVER has succeeded: the methods below hand the connection
    // straight to Xlib.
    explicit Observer(const std::string& display) : m_display(XOpenDisplay(display.c_str())) {}
    ~Observer()
    {
        if (m_display) XCloseDisplay(m_display);
    }
    Display* get() const { return m_display; }

    // Reads a property of 32-bit items, such as atoms or hints. Xlib hands these over as an array
    // of C long, which is 8 bytes per item on 64-bit Linux, so the data must be read as long and
    // not as a 32-bit type. A property that is not set, or has another format, gives an empty
    // vector.
    std::vector<long> longs(uint64_t window, const char* name) const
    {
        std::vector<long> out;
        Atom type = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        // The length is counted in 32-bit units, so up to 400000 bytes are read. A property that
        // is not set also counts as Success, with format 0 and no items, which is why the format
        // is tested before the data is used.
        if (XGetWindowProperty(m_display, window, XInternAtom(m_display, name, False), 0, 100000, False,
                               AnyPropertyType, &type, &format, &items, &after, &data) == Success &&
            data) {
            if (format == 32) out.assign(reinterpret_cast<long*>(data), reinterpret_cast<long*>(data) + items);
            XFree(data);
        }
        return out;
    }
    // Like longs(), but for properties made of bytes. The length comes from the item count and not
    // from a terminator, so zero bytes inside the value are kept; WM_CLASS has them.
    std::string text(uint64_t window, const char* name) const
    {
        std::string out;
        Atom type = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(m_display, window, XInternAtom(m_display, name, False), 0, 100000, False,
                               AnyPropertyType, &type, &format, &items, &after, &data) == Success &&
            data) {
            if (format == 8) out.assign(reinterpret_cast<char*>(data), items);
            XFree(data);
        }
        return out;
    }
    bool hasAtom(uint64_t window, const char* property, const char* atom) const
    {
        // With False the atom is created when it does not exist yet, so the lookup gives a usable
        // value even for a name nobody has set, and the search then simply finds nothing.
        const long wanted = long(XInternAtom(m_display, atom, False));
        for (long a : longs(window, property))
            if (a == wanted) return true;
        return false;
    }
    // What the window manager does with the close box.
    void sendClose(uint64_t window) const
    {
        XEvent message{};
        message.xclient.type = ClientMessage;
        message.xclient.window = window;
        message.xclient.message_type = XInternAtom(m_display, "WM_PROTOCOLS", False);
        message.xclient.format = 32;
        message.xclient.data.l[0] = long(XInternAtom(m_display, "WM_DELETE_WINDOW", False));
        message.xclient.data.l[1] = CurrentTime;
        // With an empty event mask the server delivers the message to the client that created the
        // window, whatever events that client selected.
        XSendEvent(m_display, window, False, NoEventMask, &message);
        // Once this returns the server has processed the message, so it is already on its way to
        // the program under test.
        XSync(m_display, False);
    }
    // The window's client area on the screen.
    Rect geometry(uint64_t window) const
    {
        ::Window root = 0, child = 0;
        int x = 0, y = 0;
        unsigned int w = 0, h = 0, border = 0, depth = 0;
        // The position returned here is relative to the parent, which is the frame when a window
        // manager has wrapped the window. Only the size and the root are kept from this call.
        XGetGeometry(m_display, window, &root, &x, &y, &w, &h, &border, &depth);
        // Translating the window's own corner 0,0 to the root replaces x and y with the position
        // on the screen, whether or not there is a frame in between.
        XTranslateCoordinates(m_display, window, root, 0, 0, &x, &y, &child);
        // Right and bottom lie one past the last pixel: a 320 by 240 window at 30,40 gives {30,
        // 40, 350, 280}.
        return Rect{x, y, x + int(w), y + int(h)};
    }
    ::Window parentOf(uint64_t window) const
    {
        ::Window root = 0, parent = 0;
        ::Window* children = nullptr;
        unsigned int count = 0;
        // When the query fails the variables keep their zeros, so 0 means that there is no such
        // window.
        XQueryTree(m_display, window, &root, &parent, &children, &count);
        // Xlib allocates the list of children even though only the parent is wanted, and leaves it
        // null when there are none.
        if (children) XFree(children);
        return parent;
    }

private:
    Display* m_display;
};

class WindowsOnXvfb : public ::testing::Test {
protected:
    // Chooses the X11 back end but connects to nothing: the tests start their server themselves,
    // because some need another depth and one begins without a connection.
    void SetUp() override
    {
        ASSERT_TRUE(createAsyncEventWindow());
        DETAIL::setWindowBackend(DETAIL::WindowBackend::X11);
        ASSERT_TRUE(registerWindowClasses());
    }
    // Takes things down in the reverse order of their use: the library's connection goes while the
    // server still runs, then the window manager, then the server both were connected to. The
    // shared memory switch outlives a test, so it is turned on again in case a paint test turned
    // it off.
    void TearDown() override
    {
        disconnectDisplayX11();
        refreshMonitors();
        m_wm.reset();
        m_server.reset();
        destroyAsyncEventWindow();
        DETAIL::setSharedMemoryPresentationX11(true);
    }
    // Starts a server of the test's own and connects to it; false (the test
    // skips) when none can start.
    bool startServer(int depth = 24)
    {
        m_server = std::make_unique<TestSupport::XvfbTestServer>(depth);
        if (!m_server->running()) return false;
        if (!connectDisplayX11(m_server->display().c_str())) return false;
        // Reads the monitors again now that there is a connection; placement and maximising in the
        // tests count on this server's 1920 by 1080 screen.
        refreshMonitors();
        return true;
    }
    bool startWindowManager()
    {
        // The object is kept even when openbox did not start, because START_WINDOW_MANAGER asks it
        // for the reason.
        m_wm = std::make_unique<TestSupport::OpenboxTestProcess>(m_server->display());
        // A window manager may publish a work area of its own, so the monitors are read once more.
        refreshMonitors();
        return m_wm->running();
    }
    const std::string& display() const { return m_server->display(); }
    // Everything the program asked of the server has been done.
    static void settle()
    {
        // Events are handled first because handling them can send new requests; XSync then waits
        // until the server has carried those out too. This is a single pass: whatever needs a
        // later answer from the window manager has to be waited for with pumpUntil.
        DETAIL::processDisplayEventsX11();
        XSync(displayX11(), False);
    }

    // Declared before the window manager, so members are destroyed with the window manager first
    // and the server last, even if TearDown's resets did not run.
    std::unique_ptr<TestSupport::XvfbTestServer> m_server;
    std::unique_ptr<TestSupport::OpenboxTestProcess> m_wm;
};

// GTEST_SKIP returns from the function it stands in, so this has to be a macro used directly in
// the test body; inside a helper it would leave only the helper. Without an argument the depth is
// 24.
#define START_SERVER(...)                                                                    \
    if (!startServer(__VA_ARGS__)) GTEST_SKIP() << "Xvfb unavailable"
// Needs START_SERVER before it, since the window manager is started on that server's display.
#define START_WINDOW_MANAGER()                                                               \
    if (!startWindowManager()) GTEST_SKIP() << "openbox unavailable: " << m_wm->whyNotRunning()

// A popup without a caption gets no frame, so its window and client rectangles are the same and a
// test can expect exactly the numbers it passed in.
WindowParams frameless(int x, int y, int w, int h)
{
    WindowParams p;
    p.setRect(x, y, w, h);
    p.styleFlags = PopupNoCaption;
    return p;
}

// A picture whose every pixel differs from its neighbours.
void fillPattern(Picture& picture, int w, int h)
{
    // ASSERT_TRUE can only be used in a function returning void. It ends this function, not the
    // test that called it.
    ASSERT_TRUE(picture.resize(w, h, true));
    // Red depends on both coordinates, green only on x and blue only on y, so a shifted row, a
    // shifted column or swapped channels all show up. Pixel (1,0) is 0xFF070D05 and pixel (0,1) is
    // 0xFF030010.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            picture.row(y)[x] = 0xFF000000u | uint32_t((x * 7 + y * 3) & 0xFF) << 16 | uint32_t((x * 13) & 0xFF) << 8 |
                                uint32_t((y * 11 + 5) & 0xFF);
}

} // namespace

// Creation has to fail without leaving an implementation object behind, first with no connection
// at all and then with one whose server is gone. The same window object is used for both, so a
// failed create must leave it fit for another try.
TEST_F(WindowsOnXvfb, WithoutADisplayCreationFailsCleanly)
{
    TestSupport::LibraryLogCapture log;
    disconnectDisplayX11();
    PopupWindow window;
    EXPECT_FALSE(window.create(frameless(0, 0, 10, 10)));
    EXPECT_EQ(window.getImpl(), nullptr);
    Point p;
    window.getPosition(p, false);
    // Without a native window the position comes back as -1,-1, not as whatever the caller's point
    // held.
    EXPECT_EQ(p, (Point{-1, -1}));
    EXPECT_TRUE(log.contains("no X display"));

    // A connection whose server went away is no better.
    START_SERVER();
    m_server->stop();
    // Xlib's own default for a broken connection is to end the process, so getting past this line
    // already shows that the library handles the loss.
    XSync(displayX11(), False); // Xlib notices the broken connection
    ASSERT_TRUE(isDisplayLostX11());
    EXPECT_FALSE(window.create(frameless(0, 0, 10, 10)));
    EXPECT_EQ(window.getImpl(), nullptr);
}

TEST_F(WindowsOnXvfb, PopupOptionsBecomeWindowManagerHints)
{
    START_SERVER();
    Observer x(display());
    // One row for a set of options, followed by the hints expected from it. The popup is a utility
    // window unless it is resizable or refuses activation, then it is a normal one; the title bar
    // disappears only with PopupNoCaption.
    const struct {
        uint32_t options;
        bool utility, above, takesInput, title, resizable;
    } cases[] = {
        {0, true, false, true, true, false},
        {PopupResizable, false, false, true, true, true},
        {PopupTopmost, true, true, true, true, false},
        // No-activate wins over topmost and drops the tool-window kind.
        {PopupNoActivate | PopupTopmost, false, false, false, true, false},
        {PopupNoCaption, true, false, true, false, false},
    };
    for (const auto& c : cases) {
        // Adds the options to a failure message, since the rows share the same checks.
        SCOPED_TRACE(c.options);
        PopupWindow window;
        WindowParams params;
        params.setRect(100, 100, 200, 150);
        params.styleFlags = c.options;
        ASSERT_TRUE(window.create(params));
        const uint64_t id = window.getNativeHandle();
        // Before this the property changes may still sit in the library's output buffer, where the
        // observer's connection cannot see them.
        settle();
        EXPECT_EQ(x.hasAtom(id, "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_UTILITY"), c.utility);
        EXPECT_EQ(x.hasAtom(id, "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_NORMAL"), !c.utility);
        EXPECT_EQ(x.hasAtom(id, "_NET_WM_STATE", "_NET_WM_STATE_ABOVE"), c.above);
        // Xlib allocates the hints and returns null when the window has none, so they are tested
        // before use and freed afterwards.
        XWMHints* hints = XGetWMHints(x.get(), id);
        ASSERT_NE(hints, nullptr);
        EXPECT_EQ(bool(hints->input), c.takesInput);
        XFree(hints);
        // The Motif hints are five items: flags, functions, decorations, input mode and status.
        // Item 1 holds the allowed functions, where bit 2 is resizing, and item 2 the decorations.
        const std::vector<long> motif = x.longs(id, "_MOTIF_WM_HINTS");
        ASSERT_EQ(motif.size(), 5u);
        EXPECT_EQ((motif[2] & 8) != 0, c.title); // title bar decoration
        EXPECT_EQ((motif[1] & 2) != 0, c.resizable);
        XSizeHints size{};
        long supplied = 0;
        ASSERT_TRUE(XGetWMNormalHints(x.get(), id, &size, &supplied));
        // Static gravity asks the window manager to keep the client area at the given position and
        // to put the frame around it, instead of placing the frame's corner there.
        EXPECT_EQ(size.win_gravity, StaticGravity);
        // A window without a sizing frame has one size.
        EXPECT_EQ((size.flags & PMaxSize) && size.min_width == size.max_width && size.max_width == 200,
                  !c.resizable);
        // WM_CLASS is two strings, each with its terminating zero: 7 + 1 + 7 + 1 = 16 bytes. The
        // explicit length is needed because a std::string made from the literal alone would end at
        // the first zero.
        EXPECT_EQ(x.text(id, "WM_CLASS"), std::string("sorvane\0Sorvane\0", 16));
        window.close();
    }
}

TEST_F(WindowsOnXvfb, TitleOwnerAndSizeLimits)
{
    START_SERVER();
    Observer x(display());
    PopupWindow owner;
    ASSERT_TRUE(owner.create(frameless(0, 0, 50, 50)));
    Probe<PopupWindow> window;
    // Must be set before create(), which asks the window for its limits while it sets up the
    // native window.
    window.limits = SizeLimits{SizeLimits::MinimumGiven | SizeLimits::MaximumGiven, 120, 90, 800, 600};
    WindowParams params;
    params.setRect(10, 10, 300, 200);
    params.styleFlags = PopupResizable;
    // The note sign lies outside Latin-1, so this title can only be read back intact from the
    // UTF-8 property.
    params.setTitle(u"Größe ♫");
    params.setParent(&owner);
    ASSERT_TRUE(window.create(params));
    EXPECT_EQ(window.getParent(), &owner);
    settle();
    const uint64_t id = window.getNativeHandle();
    EXPECT_EQ(x.text(id, "_NET_WM_NAME"), "Größe ♫");
    ::Window transient = 0;
    // An owned popup stays a top-level window in X; the tie to its owner is only this hint, which
    // window managers use to keep it above the owner.
    ASSERT_TRUE(XGetTransientForHint(x.get(), id, &transient));
    EXPECT_EQ(transient, owner.getNativeHandle());
    // The owner's limits were asked before the window was created.
    ASSERT_GE(window.records.size(), 2u);
    EXPECT_EQ(window.records[0].type, EventQuerySizeLimits);
    EXPECT_EQ(window.records[1].type, EventWindowCreated);
    XSizeHints size{};
    long supplied = 0;
    ASSERT_TRUE(XGetWMNormalHints(x.get(), id, &size, &supplied));
    EXPECT_TRUE(size.flags & PMinSize);
    EXPECT_TRUE(size.flags & PMaxSize);
    EXPECT_EQ(size.min_width, 120);
    EXPECT_EQ(size.min_height, 90);
    EXPECT_EQ(size.max_width, 800);
    EXPECT_EQ(size.max_height, 600);

    // The modified mark follows the title; a Latin-1 title is also WM_NAME.
    window.setTitle(u"T");
    // The mark is a star added to the end, T becoming T*. Taking it off has to give back exactly
    // the title that was set.
    window.getImpl()->setTitleModified(true);
    settle();
    EXPECT_EQ(x.text(id, "_NET_WM_NAME"), "T*");
    EXPECT_EQ(x.text(id, "WM_NAME"), "T*");
    window.getImpl()->setTitleModified(false);
    settle();
    EXPECT_EQ(x.text(id, "_NET_WM_NAME"), "T");
    // The owned window is closed first, as closing the owner would take it along.
    window.close();
    owner.close();
}

TEST_F(WindowsOnXvfb, TitleModifiedReadsTheShownTitleWhenNoneIsStored)
{
    START_SERVER();
    Observer x(display());
    PopupWindow window;
    ASSERT_TRUE(window.create(frameless(0, 0, 40, 40)));
    settle();
    // Someone else named the window.
    const std::string name = "Deck A";
    // The name is written through the observer's connection, so the library has no record of it
    // and can only learn it by asking the server.
    XChangeProperty(x.get(), window.getNativeHandle(), XInternAtom(x.get(), "_NET_WM_NAME", False),
                    XInternAtom(x.get(), "UTF8_STRING", False), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(name.data()), int(name.size()));
    // There is no fixed order between requests of two connections. Without this wait the library
    // could read the property before the new name is in place.
    XSync(x.get(), False);
    window.getImpl()->setTitleModified(true);
    settle();
    EXPECT_EQ(x.text(window.getNativeHandle(), "_NET_WM_NAME"), "Deck A*");
    window.close();
}

TEST_F(WindowsOnXvfb, ChildWithOnlyASizeCoversItsParentsClientArea)
{
    START_SERVER();
    Observer x(display());
    PopupWindow parent;
    ASSERT_TRUE(parent.create(frameless(30, 40, 320, 240)));
    ChildWindow child;
    WindowParams params;
    // Only a size is given and no position. The 10 by 10 is not used: the child gets the whole 320
    // by 240 client area of its parent.
    params.setSize(10, 10);
    params.setParent(&parent);
    ASSERT_TRUE(child.create(params));
    settle();
    // Unlike an owned popup, a child window is placed inside its parent in the server's window
    // tree.
    EXPECT_EQ(x.parentOf(child.getNativeHandle()), parent.getNativeHandle());
    Rect r;
    child.getRect(r, true);
    EXPECT_EQ(r, (Rect{0, 0, 320, 240}));
    // On the screen the child starts at the parent's corner: 30 + 320 = 350 and 40 + 240 = 280.
    EXPECT_EQ(x.geometry(child.getNativeHandle()), (Rect{30, 40, 350, 280}));
    // Shown with its parent.
    EXPECT_FALSE(child.isVisible());
    parent.setVisible(true);
    EXPECT_TRUE(child.isVisible());
    Point p{5, 6};
    child.clientToScreen(p);
    // The parent's offset of 30,40 is added to the point: 5 + 30 = 35 and 6 + 40 = 46.
    EXPECT_EQ(p, (Point{35, 46}));
    // A child's position is in its parent: no monitor holds it back.
    child.setPosition(Point{3000, 2000}, false);
    child.getPosition(p, false);
    EXPECT_EQ(p, (Point{3000, 2000}));
    // Moved back to the parent's corner, so the conversion below adds the parent's 30,40 and
    // nothing else.
    child.setPosition(Point{0, 0}, false);
    Rect onScreen{1, 2, 11, 12};
    child.getImpl()->clientToScreenRect(onScreen);
    EXPECT_EQ(onScreen, (Rect{31, 42, 41, 52}));

    // No parent, no child.
    ChildWindow orphan;
    // These parameters name no parent, so creation fails and no implementation object is left.
    EXPECT_FALSE(orphan.create(WindowParams()));
    EXPECT_EQ(orphan.getImpl(), nullptr);
    parent.close();
    // The child went with its parent.
    EXPECT_EQ(child.getImpl(), nullptr);
}

TEST_F(WindowsOnXvfb, PlacementKeepsWindowsInsideTheWorkArea)
{
    START_SERVER();
    // Sets the work area on the root window the way a window manager would, leaving out the bottom
    // 40 of the screen's 1080 rows.
    ASSERT_EQ(m_server->run({"xprop", "-root", "-f", "_NET_WORKAREA", "32c", "-set", "_NET_WORKAREA",
                             "0, 0, 1920, 1040"}),
              0);
    // The monitors were already read when the server was started, so the new work area takes
    // effect only after this.
    refreshMonitors();
    PopupWindow window;
    ASSERT_TRUE(window.create(frameless(5000, 5000, 100, 80)));
    Point p;
    window.getPosition(p, false);
    // Creation moves the corner back only as far as the work area's own corner, 1920,1040, which
    // is less strict than the move that follows.
    EXPECT_EQ(p, (Point{1920, 1040}));
    // Moved there, it keeps 4 pixels on the monitor's work area.
    window.setPosition(Point{5000, 5000}, false);
    window.getPosition(p, false);
    // 1920 - 4 = 1916 and 1040 - 4 = 1036.
    EXPECT_EQ(p, (Point{1916, 1036}));
    // Positions to the left are taken as they are: the window is 100 wide and ends at -200 here.
    window.setPosition(Point{-300, 20}, false);
    window.getPosition(p, false);
    EXPECT_EQ(p, (Point{-300, 20}));
    window.close();
}

TEST_F(WindowsOnXvfb, StatesPlacementAndTheRestoredRectangleWithoutAWindowManager)
{
    START_SERVER();
    Probe<PopupWindow> window;
    WindowParams params = frameless(100, 120, 400, 300);
    params.styleFlags = PopupNoCaption | PopupResizable;
    ASSERT_TRUE(window.create(params));
    window.setVisible(true);
    DETAIL::WindowImpl* impl = window.getImpl();

    // With no window manager to ask, the library changes the state itself, so the result is
    // checked straight away without pumping events.
    impl->maximize();
    EXPECT_TRUE(impl->isMaximized());
    Rect r;
    window.getRect(r, false);
    EXPECT_EQ(r, (Rect{0, 0, 1920, 1080}));
    // Moving a maximised window moves only where it goes back to.
    window.setPosition(Point{200, 210}, false);
    window.getRect(r, false);
    EXPECT_EQ(r, (Rect{0, 0, 1920, 1080}));
    impl->getRestoredRect(r, false);
    // The new corner with the old normal size of 400 by 300: 200 + 400 = 600 and 210 + 300 = 510.
    EXPECT_EQ(r, (Rect{200, 210, 600, 510}));
    // ... and a second move keeps its size too.
    window.setPosition(Point{10, 20}, false);
    impl->getRestoredRect(r, false);
    EXPECT_EQ(r, (Rect{10, 20, 410, 320}));

    impl->minimize();
    EXPECT_TRUE(impl->isMinimized());
    WindowPlacement placement;
    // Even while the window is minimised, the placement reports the normal rectangle and not the
    // one it has at the moment.
    impl->getPlacement(placement);
    EXPECT_EQ(placement.state, PlacementMinimised);
    EXPECT_EQ(placement.x, 10);
    EXPECT_EQ(placement.width, 400);

    // The window was maximised before it was minimised, yet restoring leads straight to the normal
    // rectangle.
    impl->restore();
    EXPECT_TRUE(impl->isNormal());
    window.getRect(r, false);
    EXPECT_EQ(r, (Rect{10, 20, 410, 320}));
    // One size event for each change of state. The two moves while maximised added none.
    EXPECT_EQ(window.sizes(), (std::vector<int32_t>{WindowMaximised, WindowMinimised, WindowRestored}));

    // setPlacement: the normal rectangle and the state; marks below -9999
    // leave a value as it is.
    const struct {
        // A size of 0 also keeps the present size. In the third row -9999 is not below the mark
        // and so counts as a real position: with the kept 300 by 200, the right edge is -9999 +
        // 300 = -9699 and the bottom 70 + 200 = 270.
        WindowPlacement in;
        int32_t state;
        Rect normal;
    } cases[] = {
        {{PlacementMaximised, 50, 60, 300, 200, -10000, -10000, 0, 0}, PlacementMaximised, {50, 60, 350, 260}},
        {{PlacementNormal, -10000, -10000, 0, 0, -10000, -10000, 0, 0}, PlacementNormal, {50, 60, 350, 260}},
        {{PlacementMinimised, -9999, 70, 0, 0, 3, 4, 0, 0}, PlacementMinimised, {-9999, 70, -9699, 270}},
        {{PlacementHidden, 5, 6, 0, 0, -10000, -10000, 0, 0}, PlacementHidden, {5, 6, 305, 206}},
    };
    // The rows build on each other, because values left out come from the row before; changing
    // their order changes the expected rectangles.
    for (const auto& c : cases) {
        impl->setPlacement(c.in);
        WindowPlacement out;
        out.minX = out.minY = 77;
        impl->getPlacement(out);
        EXPECT_EQ(out.state, c.state);
        impl->getRestoredRect(r, false);
        EXPECT_EQ(r, c.normal);
    }
    WindowPlacement out;
    impl->getPlacement(out);
    // 3 and 4 were set by the third row; the fourth passed -10000 for both and so left them alone.
    EXPECT_EQ(out.minX, 3);
    EXPECT_EQ(out.minY, 4);
    EXPECT_FALSE(window.isVisible());
    window.close();
}

TEST_F(WindowsOnXvfb, ZoomTakesTheOwnersSize)
{
    START_SERVER();
    Probe<PopupWindow> window;
    ASSERT_TRUE(window.create(frameless(0, 0, 100, 100)));
    DETAIL::WindowImpl* impl = window.getImpl();
    // The zoom size is asked from the window. The probe gives none until its zoom field is set,
    // and then the size must not change.
    impl->zoom(); // no answer: nothing
    Size s;
    window.getSize(s, true);
    EXPECT_EQ(s, (Size{100, 100}));
    window.zoom = ZoomSize{320, 240};
    EXPECT_FALSE(impl->isAtZoomSize());
    impl->zoom();
    window.getSize(s, true);
    EXPECT_EQ(s, (Size{320, 240}));
    EXPECT_TRUE(impl->isAtZoomSize());
    window.close();
}

TEST_F(WindowsOnXvfb, CloseBoxAsksTheWindowFirst)
{
    START_SERVER();
    Observer x(display());
    Probe<PopupWindow> window;
    ASSERT_TRUE(window.create(frameless(0, 0, 60, 60)));
    window.setVisible(true);
    // The probe's answer to EventQueryClose. With false, the close request must end in the
    // question and nothing more.
    window.mayClose = false;
    const uint64_t id = window.getNativeHandle();
    x.sendClose(id);
    ASSERT_TRUE(pumpUntil([&] { return window.count(EventQueryClose) == 1; }));
    EXPECT_NE(window.getImpl(), nullptr);
    EXPECT_EQ(window.count(EventWindowDestroyed), 0);

    window.mayClose = true;
    x.sendClose(id);
    ASSERT_TRUE(pumpUntil([&] { return window.getImpl() == nullptr; }));
    EXPECT_EQ(window.count(EventWindowDestroyed), 1);
    // After destruction the handle reads 0 and no longer names the destroyed X window.
    EXPECT_EQ(window.getNativeHandle(), 0u);
}

// A handler that closes its own window: the objects go after it returned,
// the window object too with autoDelete, and the windows it owns with it.
TEST_F(WindowsOnXvfb, HandlerThatClosesItsOwnWindow)
{
    START_SERVER();
    Observer x(display());
    // Static because a local class cannot use the automatic variables of the function around it.
    // It is set to 0 separately, since a static is initialised only once while a test may be
    // repeated in one process.
    static int deleted = 0;
    deleted = 0;
    struct Counted : Probe<PopupWindow> {
        ~Counted() override { ++deleted; }
    };
    auto* window = new Counted;
    // With autoDelete the library deletes the object once the window is gone, which is why both
    // windows are made with new and the test never deletes them.
    window->setAutoDelete(true);
    ASSERT_TRUE(window->create(frameless(0, 0, 60, 60)));
    auto* owned = new Counted;
    owned->setAutoDelete(true);
    WindowParams params = frameless(10, 10, 20, 20);
    params.setParent(window);
    ASSERT_TRUE(owned->create(params));
    window->setVisible(true);
    // close() is called from inside the window's own event handling. Adding a record afterwards
    // writes into the object, so deletion has to wait until the handler has returned.
    window->onClose = [](Probe<PopupWindow>& self) {
        self.close();
        // Still here while the handler runs.
        self.records.push_back({-1, 0});
    };
    x.sendClose(window->getNativeHandle());
    // Only the first window was asked to close; the count reaches 2 because the window it owns is
    // closed and deleted with it.
    ASSERT_TRUE(pumpUntil([&] { return deleted == 2; }));
    settle();
    EXPECT_EQ(x.parentOf(window->getNativeHandle()), 0u);
}

TEST_F(WindowsOnXvfb, BringingToTheTopTellsTheWindow)
{
    START_SERVER();
    Probe<PopupWindow> a, b;
    ASSERT_TRUE(a.create(frameless(0, 0, 50, 50)));
    ASSERT_TRUE(b.create(frameless(20, 20, 50, 50)));
    a.setVisible(true);
    b.setVisible(true);
    // b was shown last and lies above a, so bringing a to the top really has to change the order.
    settle();
    a.bringToTop();
    ASSERT_TRUE(pumpUntil([&] { return a.count(EventWindowToTop) == 1; }));
    WindowPlacement pa, pb;
    a.getImpl()->getPlacement(pa);
    b.getImpl()->getPlacement(pb);
    // The index counts from the top of the layer, so the window in front has 0.
    EXPECT_EQ(pa.layerIndex, 0);
    EXPECT_EQ(pb.layerIndex, 1); // a lies directly above it, in the same layer
    EXPECT_EQ(pa.layer, WindowLayerToolWindow);
    a.close();
    b.close();
}

TEST_F(WindowsOnXvfb, FocusActivatesWindowsAndTheApplication)
{
    START_SERVER();
    // Notes only the two activation events and passes them, like the others, on to the base class.
    struct App : Application {
        bool handleEvent(int32_t type, void* event) override
        {
            if (type == EventAppActivated || type == EventAppDeactivated) changes.push_back(type);
            return Application::handleEvent(type, event);
        }
        std::vector<int32_t> changes;
    };
    // Its destructor destroys the application, so the test does not delete app itself. As module
    // is declared before the windows, they are destroyed before the application goes.
    struct Module : AppModule {
        bool init() override { return true; }
        void exit(bool) override {}
        ~Module() override { destroyApplication(); }
    } module;
    auto* app = new App;
    ASSERT_TRUE(module.setApplication(app));
    Probe<PopupWindow> a, b;
    ASSERT_TRUE(a.create(frameless(0, 0, 50, 50)));
    ASSERT_TRUE(b.create(frameless(100, 0, 50, 50)));
    a.setVisible(true);
    b.setVisible(true);
    // X gives the focus only to a window that is already viewable, so the call is repeated while
    // events are pumped until it succeeds.
    ASSERT_TRUE(pumpUntil([&] { return a.setFocus(); }));
    ASSERT_TRUE(pumpUntil([&] { return a.count(EventWindowActivated) == 1; }));
    // The result is not checked here: if nothing arrives in time, the comparison below fails and
    // prints what was recorded.
    pumpUntil([&] { return !app->changes.empty(); });
    EXPECT_EQ(app->changes, (std::vector<int32_t>{EventAppActivated}));

    ASSERT_TRUE(b.setFocus());
    ASSERT_TRUE(pumpUntil([&] { return b.count(EventWindowActivated) == 1; }));
    EXPECT_EQ(a.count(EventWindowDeactivated), 1);
    EXPECT_EQ(a.count(EventWindowFocusLost), 1);
    // Still one of ours: the application stays active.
    EXPECT_EQ(app->changes.size(), 1u);

    // Takes the focus away without giving it to one of the program's own windows, as happens when
    // the user turns to another program.
    XSetInputFocus(displayX11(), PointerRoot, RevertToPointerRoot, CurrentTime);
    // Nothing here waits for a reply, so the request has to be pushed out of Xlib's buffer.
    XFlush(displayX11());
    ASSERT_TRUE(pumpUntil([&] { return b.count(EventWindowDeactivated) == 1; }));
    pumpUntil([&] { return app->changes.size() == 2; });
    EXPECT_EQ(app->changes, (std::vector<int32_t>{EventAppActivated, EventAppDeactivated}));
    a.close();
    b.close();
}

TEST_F(WindowsOnXvfb, RefusedRequestsAreLoggedAndTheProgramGoesOn)
{
    START_SERVER();
    TestSupport::LibraryLogCapture log;
    // Errors from the server come back later and not from the call itself; the XSync below waits
    // for them, so the log can be read right after it.
    XDestroyWindow(displayX11(), 0x1234567); // no such window
    XSync(displayX11(), False);
    EXPECT_TRUE(log.contains("The X server refused a request"));
    {
        // While the trap is in scope, the caller gets the error code back from sync() and can
        // decide for itself.
        XErrorTrapX11 trap;
        XDestroyWindow(displayX11(), 0x1234567);
        EXPECT_EQ(trap.sync(), BadWindow);
    }
    PopupWindow window;
    // The connection must still be usable after both errors.
    EXPECT_TRUE(window.create(frameless(0, 0, 10, 10)));
    window.close();
}

TEST_F(WindowsOnXvfb, ServerGoingAwayEndsTheLoop)
{
    START_SERVER();
    TestSupport::LibraryLogCapture log;
    Probe<PopupWindow> window;
    ASSERT_TRUE(window.create(frameless(0, 0, 50, 50)));
    window.setVisible(true);
    settle();
    // Stops the server from inside an event handler, so the connection breaks while the loop is
    // running and not before it has started.
    struct Stopper : EventTarget {
        TestSupport::XvfbTestServer* server = nullptr;
        bool handleEvent(int32_t, void*) override
        {
            server->stop();
            return true;
        }
    };
    AsyncEventTarget<Stopper> stopper;
    stopper.server = m_server.get();
    // Only posts the command; it is delivered once runEventLoop() runs.
    stopper.postCommand(1);
    // The loop has to end by itself and return 1, where it could otherwise wait for a server that
    // no longer answers.
    EXPECT_EQ(runEventLoop(), 1);
    EXPECT_TRUE(log.contains("The X server went away"));
    // The window is told of its destruction even though the server is gone, so its owner can still
    // let go of what it holds.
    EXPECT_EQ(window.count(EventWindowDestroyed), 1);
    EXPECT_EQ(window.getImpl(), nullptr);
}

TEST_F(WindowsOnXvfb, TheIconComesFromTheIconResource)
{
    START_SERVER();
    Observer x(display());
    // Left half opaque red, right half blue with alpha 0x80. The border lies at column 32 of 64,
    // which falls between two pixels at the sizes 32 and 16 as well, so scaling down need not mix
    // the colours.
    std::vector<uint32_t> pixels(64 * 64);
    for (int y = 0; y < 64; ++y)
        for (int i = 0; i < 64; ++i) pixels[size_t(y * 64 + i)] = i < 32 ? 0xFFFF0000u : 0x800000FFu;
    const PictureFiles::Bytes png = PictureFiles::writePngRgba(64, 64, pixels);
    // The entry points into the PNG bytes, so png has to live as long as the table is used.
    const Hcy::GP::ResourceEntry entries[] = {{"ICON", nullptr, 7, png.data(), uint32_t(png.size())}};
    const Hcy::GP::ResourceTable table{entries, 1};

    PopupWindow window;
    ASSERT_TRUE(window.create(frameless(0, 0, 10, 10)));
    EXPECT_FALSE(window.setIcon(&table, 8)); // none of that id: nothing
    settle();
    EXPECT_TRUE(x.longs(window.getNativeHandle(), "_NET_WM_ICON").empty());
    ASSERT_TRUE(window.setIcon(&table, 7));
    settle();
    const std::vector<long> icon = x.longs(window.getNativeHandle(), "_NET_WM_ICON");
    // The property is a row of pictures, each with width, height and then its ARGB pixels, one per
    // item: 2 + 1024 + 2 + 256 = 1284 items for the sizes 32 and 16.
    ASSERT_EQ(icon.size(), size_t(2 + 32 * 32 + 2 + 16 * 16));
    EXPECT_EQ(icon[0], 32);
    EXPECT_EQ(icon[1], 32);
    // Xlib returns the 32-bit items as signed longs, so a pixel with its top bit set can come back
    // negative; the cast keeps just the 32 bits.
    EXPECT_EQ(uint32_t(icon[2]), 0xFFFF0000u);      // left half
    EXPECT_EQ(uint32_t(icon[2 + 31]), 0x800000FFu); // right half, alpha kept
    // The second picture starts after the first one's two sizes and 1024 pixels. Its first row
    // ends 15 pixels after its own two sizes, which is the item checked below.
    EXPECT_EQ(icon[2 + 1024], 16);
    EXPECT_EQ(uint32_t(icon[2 + 1024 + 2 + 15]), 0x800000FFu);
    window.close();
}

TEST_F(WindowsOnXvfb, InvalidationsOfOnePassArriveAsOnePaint)
{
    START_SERVER();
    Probe<PopupWindow> window;
    ASSERT_TRUE(window.create(frameless(0, 0, 200, 100)));
    window.setVisible(true);
    ASSERT_TRUE(pumpUntil([&] { return window.paints == 1; }));
    EXPECT_EQ(window.lastPaint, (Rect{0, 0, 200, 100}));
    window.invalidateRect(Rect{10, 10, 20, 20});
    window.invalidateRect(Rect{50, 40, 60, 90});
    window.invalidateRect(Rect{150, 90, 400, 300}); // cut to the client area
    ASSERT_TRUE(pumpUntil([&] { return window.paints == 2; }));
    // The smallest rectangle around the three, after the last was cut to {150, 90, 200, 100}: left
    // and top from the first, right and bottom from the last.
    EXPECT_EQ(window.lastPaint, (Rect{10, 10, 200, 100}));
    // Pumps on for a while to give a second paint the time to turn up, if there were one.
    pumpFor(std::chrono::milliseconds(100));
    EXPECT_EQ(window.paints, 2);
    // update paints at once.
    window.invalidateRect(Rect{1, 2, 3, 4});
    // No events are pumped between this and the check, so the paint has to happen inside the call.
    window.update();
    EXPECT_EQ(window.paints, 3);
    EXPECT_EQ(window.lastPaint, (Rect{1, 2, 3, 4}));
    // A hidden window keeps what is pending until it is shown.
    window.setVisible(false);
    settle();
    window.invalidate();
    pumpFor(std::chrono::milliseconds(100));
    EXPECT_EQ(window.paints, 3);
    window.setVisible(true);
    ASSERT_TRUE(pumpUntil([&] { return window.paints == 4; }));
    window.close();
}

// Events Xlib read into its queue outside the pump (any call that waits
// for a reply reads what came before it) leave the socket empty: the loop's
// next pass must still find them rather than sleep on the socket.
TEST_F(WindowsOnXvfb, EventsAlreadyInXlibsQueueAreHandledByTheNextPass)
{
    START_SERVER();
    Observer x(display());
    Probe<PopupWindow> window;
    ASSERT_TRUE(window.create(frameless(0, 0, 200, 100)));
    window.setVisible(true);
    ASSERT_TRUE(pumpUntil([&] { return window.paints == 1; }));
    // Three rounds, so that a pass which leaves something behind for the next one is noticed too.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        const int painted = window.paints;
        // Another client's clear with exposures sends the window an Expose.
        XClearArea(x.get(), window.getNativeHandle(), 5, 5, 10, 10, True);
        // The server has now carried out the clear and queued the Expose for the program's
        // connection, before the program makes its own round trip.
        XSync(x.get(), False);
        XSync(displayX11(), False); // its reply comes after the Expose
        ASSERT_GT(XQLength(displayX11()), 0) << "the Expose is in Xlib's queue";
        // One pass, with a timeout far beyond the test's patience: no
        // timer, post or byte on the socket would end it.
        const auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(waitAndProcessEvents(60000));
        // Half of the 60 second timeout: a pass that slept until the timeout would fail here,
        // while a slow machine still has plenty of room.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
        // Exactly one more paint, of just the cleared area: 5 + 10 = 15 on both axes.
        EXPECT_EQ(window.paints, painted + 1);
        EXPECT_EQ(window.lastPaint, (Rect{5, 5, 15, 15}));
        EXPECT_EQ(XQLength(displayX11()), 0);
    }
    window.close();
}

// The picture a paint blits is what the screen shows, pixel for pixel, at
// both depths and both ways of sending it.
struct PaintCase {
    int depth;
    bool sharedMemory;
};

// Adds the parameter to the fixture, so the paint test has the same server, window and clean-up
// steps as the others.
class PaintOnXvfb : public WindowsOnXvfb, public ::testing::WithParamInterface<PaintCase> {};

TEST_P(PaintOnXvfb, TheScreenShowsThePicture)
{
    const PaintCase c = GetParam();
    START_SERVER(c.depth);
    // Chosen before the window is created, so its first paint already goes the wanted way.
    // TearDown turns it on again.
    DETAIL::setSharedMemoryPresentationX11(c.sharedMemory);
    Picture picture;
    // An odd width on purpose: at depth 16 a row has 97 * 2 = 194 bytes and is padded to 196 when
    // rows are aligned to 4 bytes, so mixing up row length and width would slant the picture.
    fillPattern(picture, 97, 61);
    Probe<PopupWindow> window;
    // The window holds a pointer and blits from it at each paint, so the picture must outlive the
    // window's paints, and changes made to it show at the next one.
    window.picture = &picture;
    ASSERT_TRUE(window.create(frameless(13, 17, 97, 61)));
    window.setVisible(true);
    ASSERT_TRUE(pumpUntil([&] { return window.paints >= 1; }));
    settle();
    auto* impl = static_cast<DETAIL::WindowImplX11*>(window.getImpl());
    // Checks which way was really taken; if the library fell back to the other one, the pixels
    // alone would not tell.
    EXPECT_EQ(impl->presentsThroughSharedMemory(), c.sharedMemory);
    TestSupport::XScreenshot shot(display(), window.getNativeHandle(), 0, 0, 97, 61);
    ASSERT_TRUE(shot.valid());
    // Compared with an empty list instead of a count, so a failure prints the differing positions.
    EXPECT_EQ(shot.differences(picture.pixels(), 97), (std::vector<std::pair<int, int>>{}));

    // A part painted again: only it changes.
    for (int y = 0; y < 61; ++y)
        for (int x = 0; x < 97; ++x) picture.row(y)[x] ^= 0x00FFFFFFu;
    // The colours of the whole picture were inverted above, but only this part is announced as
    // changed.
    window.invalidateRect(Rect{20, 10, 40, 30});
    ASSERT_TRUE(pumpUntil([&] { return window.paints >= 2; }));
    settle();
    TestSupport::XScreenshot after(display(), window.getNativeHandle(), 0, 0, 97, 61);
    // The rectangle's right and bottom are exclusive: 39,29 is its last pixel and must be new,
    // 40,30 lies just outside and must still show the old colour, which inverting the picture's
    // value once more gives. pixelOf brings the expected colour to the screen's depth, so that
    // depth 16 can be compared as well.
    EXPECT_EQ(after.pixel(20, 10), after.pixelOf(picture.pixel(20, 10)));
    EXPECT_EQ(after.pixel(39, 29), after.pixelOf(picture.pixel(39, 29)));
    EXPECT_EQ(after.pixel(40, 30), after.pixelOf(picture.pixel(40, 30) ^ 0x00FFFFFFu));
    EXPECT_EQ(after.pixel(0, 0), after.pixelOf(picture.pixel(0, 0) ^ 0x00FFFFFFu));
    window.close();
}

INSTANTIATE_TEST_SUITE_P(DepthsAndPaths, PaintOnXvfb,
                         ::testing::Values(PaintCase{24, true}, PaintCase{24, false}, PaintCase{16, true},
                                           PaintCase{16, false}),
                         [](const auto& info) {
                             // Gives names such as Depth24SharedMemory or Depth16PutImage.
                             // GoogleTest needs them unique and made of letters and digits only.
                             return "Depth" + std::to_string(info.param.depth) +
                                    (info.param.sharedMemory ? "SharedMemory" : "PutImage");
                         });

// The shared segment is marked for removal as soon as the server holds it:
// nothing is left behind if either side ends without cleaning up.
TEST_F(WindowsOnXvfb, SharedSegmentsAreRemovedOnceAttached)
{
    START_SERVER();
    Picture picture;
    fillPattern(picture, 64, 64);
    Probe<PopupWindow> window;
    window.picture = &picture;
    ASSERT_TRUE(window.create(frameless(0, 0, 64, 64)));
    window.setVisible(true);
    ASSERT_TRUE(pumpUntil([&] { return window.paints >= 1; }));
    auto* impl = static_cast<DETAIL::WindowImplX11*>(window.getImpl());
    // Without shared memory there would be no segment to look for.
    ASSERT_TRUE(impl->presentsThroughSharedMemory());
    // Linux lists the System V shared memory segments here, one per line.
    std::ifstream table("/proc/sysvipc/shm");
    std::string line;
    std::getline(table, line); // the heading
    int mine = 0;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        long key = 0, id = 0, size = 0, cpid = 0;
        unsigned perms = 0;
        // The permissions column is printed in octal and the others in decimal, so the stream is
        // switched for that one field and then back.
        fields >> key >> id >> std::oct >> perms >> std::dec >> size >> cpid;
        // The list covers the whole system; only segments created by this process count.
        if (cpid != long(::getpid())) continue;
        ++mine;
        // A segment marked for removal stays in the list until its last user detaches, so it is
        // still found here while the window uses it.
        EXPECT_NE(perms & 01000, 0u) << line; // marked for destruction
    }
    // Makes sure the loop checked something; with no segment found it would pass without testing
    // anything.
    EXPECT_GE(mine, 1);
    window.close();
}

// ---- with a window manager ---------------------------------------------------

TEST_F(WindowsOnXvfb, WindowManagerFramesCaptionedWindowsOnly)
{
    START_SERVER();
    START_WINDOW_MANAGER();
    Observer x(display());
    StandaloneWindow framed;
    WindowParams params;
    params.setRect(200, 150, 400, 300);
    // Makes the rectangle mean the client area, so the frame is added outside 200,150 and 400 by
    // 300.
    params.flags |= WindowParamClientSize | WindowParamClientPosition;
    ASSERT_TRUE(framed.create(params));
    framed.setVisible(true);
    auto* impl = static_cast<DETAIL::WindowImplX11*>(framed.getImpl());
    // The frame's size is known only after the window manager has wrapped the window and the
    // library has heard of it.
    ASSERT_TRUE(pumpUntil([&] { return impl->frame().top > 0; }));
    Rect client, window;
    // The window manager placed the client where it was asked to, and we
    // know it.
    ASSERT_TRUE(pumpUntil([&] {
        framed.getRect(client, true);
        return client == Rect{200, 150, 600, 450} && x.geometry(framed.getNativeHandle()) == client;
    }));
    framed.getRect(window, false);
    const FrameExtents f = impl->frame();
    // The window rectangle is the client rectangle grown by the frame on each side.
    EXPECT_EQ(window, (Rect{200 - f.left, 150 - f.top, 600 + f.right, 450 + f.bottom}));
    // A client rectangle set is where the client area goes.
    impl->setRect(Rect{300, 250, 620, 490}, true);
    ASSERT_TRUE(pumpUntil([&] { return x.geometry(framed.getNativeHandle()) == Rect{300, 250, 620, 490}; }));
    // Leaves time for late position reports from the window manager, which must not shift the
    // rectangle the library keeps.
    pumpFor(std::chrono::milliseconds(100));
    framed.getRect(window, false);
    EXPECT_EQ(window, (Rect{300 - f.left, 250 - f.top, 620 + f.right, 490 + f.bottom}));
    framed.close();

    // Frameless wins over the fixed size: no frame, client and window agree.
    StandaloneWindow bare;
    params.styleFlags = StandaloneFixedSize | StandaloneFrameless;
    ASSERT_TRUE(bare.create(params));
    bare.setVisible(true);
    auto* bareImpl = static_cast<DETAIL::WindowImplX11*>(bare.getImpl());
    EXPECT_EQ(bareImpl->classKind(), WindowClassKind::Frameless);
    ASSERT_TRUE(pumpUntil([&] {
        bare.getRect(client, true);
        // The width is tested too, so that the two sides cannot agree on some earlier size.
        return x.geometry(bare.getNativeHandle()) == client && client.width() == 400;
    }));
    // A frame would be added only after mapping, so the test waits a little before it takes its
    // absence as settled.
    pumpFor(std::chrono::milliseconds(200));
    bare.getRect(window, false);
    bare.getRect(client, true);
    EXPECT_EQ(window, client);
    bare.close();
}

TEST_F(WindowsOnXvfb, WindowManagerMaximisesAndRestores)
{
    START_SERVER();
    START_WINDOW_MANAGER();
    Probe<StandaloneWindow> window;
    WindowParams params;
    params.setRect(100, 100, 500, 400);
    ASSERT_TRUE(window.create(params));
    window.setVisible(true);
    DETAIL::WindowImpl* impl = window.getImpl();
    ASSERT_TRUE(pumpUntil([&] { return static_cast<DETAIL::WindowImplX11*>(impl)->frame().top > 0; }));
    impl->maximize();
    // The state is the window manager's to grant, so it is waited for here, unlike in the test
    // without one.
    ASSERT_TRUE(pumpUntil([&] { return impl->isMaximized(); }));
    Size size;
    // The new size is waited for separately, as state and size reach the library as different
    // events.
    ASSERT_TRUE(pumpUntil([&] {
        window.getSize(size, false);
        return size.width == 1920;
    }));
    impl->restore();
    ASSERT_TRUE(pumpUntil([&] { return impl->isNormal(); }));
    const std::vector<int32_t> sizes = window.sizes();
    ASSERT_FALSE(sizes.empty());
    // The window manager may cause further size events, so the test asks only that maximising was
    // reported and that the last event is the restore.
    EXPECT_NE(std::find(sizes.begin(), sizes.end(), WindowMaximised), sizes.end());
    EXPECT_EQ(sizes.back(), WindowRestored);
    impl->minimize();
    ASSERT_TRUE(pumpUntil([&] { return impl->isMinimized(); }));
    window.close();
}

// The user closes the main window: the application is asked, the window
// is destroyed and the program's loop ends.
TEST_F(WindowsOnXvfb, ClosingTheMainWindowEndsTheProgram)
{
    START_SERVER();
    Observer x(display());
    struct App : Application {
        bool handleEvent(int32_t type, void* event) override
        {
            // The event is a pointer to a bool that takes the answer. The counter is raised before
            // the comparison: the first question gives 1 > 1, which is no, the second 2 > 1, which
            // is yes.
            if (type == EventQueryQuit) {
                *static_cast<bool*>(event) = ++questions > 1; // the first time: not yet
                return true;
            }
            return Application::handleEvent(type, event);
        }
        int questions = 0;
    };
    struct Module : AppModule {
        bool init() override { return true; }
        void exit(bool) override {}
        ~Module() override { destroyApplication(); }
    } module;
    auto* app = new App;
    ASSERT_TRUE(module.setApplication(app));
    StandaloneWindow window;
    WindowParams params;
    params.setRect(10, 10, 300, 200);
    ASSERT_TRUE(window.create(params));
    // The application takes the standalone window as its main window without being told.
    EXPECT_EQ(app->getMainWindow(), &window);
    window.setVisible(true);
    settle();
    struct Closer : EventTarget {
        const Observer* x = nullptr;
        uint64_t id = 0;
        bool handleEvent(int32_t, void*) override
        {
            // Two requests: the first is turned down by the application, the second accepted.
            x->sendClose(id);
            x->sendClose(id);
            return true;
        }
    };
    AsyncEventTarget<Closer> closer;
    closer.x = &x;
    closer.id = window.getNativeHandle();
    // Posted before run(), so the requests are sent once the loop is running.
    closer.postCommand(1);
    // Comes back only when the loop ends, so a second request that failed to end the program would
    // hang here.
    app->run();
    EXPECT_EQ(app->questions, 2);
    EXPECT_TRUE(app->isQuitRequested());
    EXPECT_EQ(window.getImpl(), nullptr);
}

// With a frame around the window, moving it while maximised keeps the size
// it goes back to: the restored rectangle is the normal rectangle, not the
// current client size grown by the frame.
TEST_F(WindowsOnXvfb, MovingAMaximisedFramedWindowKeepsItsRestoredSize)
{
    START_SERVER();
    START_WINDOW_MANAGER();
    StandaloneWindow window;
    WindowParams params;
    params.setRect(100, 100, 500, 400);
    ASSERT_TRUE(window.create(params));
    window.setVisible(true);
    auto* impl = static_cast<DETAIL::WindowImplX11*>(window.getImpl());
    ASSERT_TRUE(pumpUntil([&] { return impl->frame().top > 0; }));
    Rect before;
    impl->getRestoredRect(before, false);
    impl->maximize();
    Size size;
    ASSERT_TRUE(pumpUntil([&] {
        window.getSize(size, true);
        // The client area is narrower than the 1920 of the screen if the frame has side borders,
        // hence the looser limit.
        return impl->isMaximized() && size.width >= 1900;
    }));
    // Several moves in a row, because an error that adds the frame once per move would grow with
    // each. The left edge goes 40, 50, 60 while width and height stay those read before
    // maximising.
    for (int i = 0; i < 3; ++i) {
        window.setPosition(Point{40 + 10 * i, 50}, false);
        Rect restored;
        impl->getRestoredRect(restored, false);
        EXPECT_EQ(restored, (Rect{40 + 10 * i, 50, 40 + 10 * i + before.width(), 50 + before.height()}));
        Rect client;
        // Asked for the client area, the same rectangle comes back smaller by the frame on each
        // side.
        impl->getRestoredRect(client, true);
        const FrameExtents f = impl->frame();
        EXPECT_EQ(client, (Rect{restored.left + f.left, restored.top + f.top, restored.right - f.right,
                                restored.bottom - f.bottom}));
    }
    EXPECT_TRUE(impl->isMaximized());
    window.getSize(size, true);
    EXPECT_GE(size.width, 1900); // still the maximised size
    window.close();
}

TEST_F(WindowsOnXvfb, CaptureCursorAndDrawingOutsideAPaint)
{
    START_SERVER();
    TestSupport::LibraryLogCapture log;
    Observer x(display());
    PopupWindow window;
    ASSERT_TRUE(window.create(frameless(0, 0, 40, 30)));
    window.setVisible(true);
    settle();
    // The capture is the pointer grab: another client cannot take it.
    window.captureMouse();
    settle();
    ::Window other = XCreateSimpleWindow(x.get(), DefaultRootWindow(x.get()), 0, 0, 5, 5, 0, 0, 0);
    // The window has to be mapped, because a grab on one that is not viewable is refused for that
    // reason and not because of the other client's grab.
    XMapWindow(x.get(), other);
    XSync(x.get(), False);
    EXPECT_EQ(XGrabPointer(x.get(), other, False, ButtonPressMask, GrabModeAsync, GrabModeAsync, None, None,
                           CurrentTime),
              AlreadyGrabbed);
    // Once the capture is given up, the same grab by the other client has to succeed.
    EXPECT_TRUE(window.releaseMouse());
    settle();
    EXPECT_EQ(XGrabPointer(x.get(), other, False, ButtonPressMask, GrabModeAsync, GrabModeAsync, None, None,
                           CurrentTime),
              GrabSuccess);
    // Gives the pointer back, so the cursor steps below run without a foreign grab.
    XUngrabPointer(x.get(), CurrentTime);
    XSync(x.get(), False);

    ASSERT_TRUE(loadStandardCursors());
    window.setCursor(standardCursor(Hcy::UIA::Cursor::Hand));
    window.resetCursor();
    window.resetCursor(); // nothing remembered: nothing to do
    settle();
    // Covers the steps so far: the server must not have turned down a request for the capture or
    // the cursor.
    EXPECT_FALSE(log.contains("refused"));

    // A device context outside a paint draws where it is told.
    Picture dot;
    ASSERT_TRUE(dot.resize(3, 2, true));
    dot.fill(0xFF20C040);
    DeviceContext* dc = window.getImpl()->getDC();
    ASSERT_NE(dc, nullptr);
    EXPECT_EQ(dc->drawPicture(10, 5, dot, 0), 2);
    // Gives the context back before the screen is read; settle() then makes sure the drawing has
    // reached the server.
    window.getImpl()->releaseDC();
    settle();
    TestSupport::XScreenshot shot(display(), window.getNativeHandle(), 10, 5, 3, 2);
    ASSERT_TRUE(shot.valid());
    // The last pixel of the 3 by 2 picture, at 12,6 in the window.
    EXPECT_EQ(shot.pixel(2, 1), shot.pixelOf(0xFF20C040));
    window.close();
}

// A main window with a content window lets it follow its width.
TEST_F(WindowsOnXvfb, TheContentWindowFollowsTheMainWindowsWidth)
{
    START_SERVER();
    Probe<StandaloneWindow> main;
    WindowParams params = frameless(0, 0, 400, 300);
    params.styleFlags = StandaloneFrameless;
    ASSERT_TRUE(main.create(params));
    ChildWindow content;
    WindowParams inner;
    inner.setRect(0, 20, 100, 200);
    inner.setParent(&main);
    ASSERT_TRUE(content.create(inner));
    main.setVisible(true);
    auto* impl = dynamic_cast<DETAIL::StandaloneWindowImpl*>(main.getImpl());
    ASSERT_NE(impl, nullptr);
    // The content window has to be attached by hand: being a child of the main window is not
    // enough.
    EXPECT_FALSE(impl->resizeContent(10, 10)); // none attached yet
    impl->contentWindow = &content;
    main.setSize(Size{640, 300}, true);
    Size s;
    content.getSize(s, true);
    // Only the width follows, from 100 to 640; the height stays at 200.
    EXPECT_EQ(s, (Size{640, 200}));
    // The main window heard of its own size change, then once more from
    // the content's resize.
    EXPECT_EQ(main.sizes(), (std::vector<int32_t>{WindowRestored, WindowRestored}));
    main.close();
}

// A background colour is what the server shows where nobody paints; 0 is
// the system's window colour (white).
TEST_F(WindowsOnXvfb, BackgroundColourShowsWhereNobodyPaints)
{
    START_SERVER();
    const struct {
        // The lowest byte is red, the reverse of the ARGB order: 0x00336699 has red 0x99, green
        // 0x66 and blue 0x33, which is 0xFF996633.
        uint32_t colourRef; // 0x00BBGGRR
        uint32_t argb;
    } cases[] = {{0x000000FF, 0xFFFF0000}, {0x00336699, 0xFF996633}, {0, 0xFFFFFFFF}};
    for (const auto& c : cases) {
        PopupWindow window;
        WindowParams params = frameless(0, 0, 30, 20);
        params.setBackgroundColour(c.colourRef);
        ASSERT_TRUE(window.create(params));
        window.setVisible(true);
        settle();
        // This popup has no handler that paints, so what the screenshot shows is the background
        // alone.
        pumpFor(std::chrono::milliseconds(50));
        TestSupport::XScreenshot shot(display(), window.getNativeHandle(), 0, 0, 30, 20);
        ASSERT_TRUE(shot.valid());
        EXPECT_EQ(shot.pixel(0, 0), shot.pixelOf(c.argb)) << std::hex << c.colourRef;
        EXPECT_EQ(shot.pixel(29, 19), shot.pixelOf(c.argb)) << std::hex << c.colourRef;
        window.close();
    }
}

TEST_F(WindowsOnXvfb, FrameAndTopmostFollowSetFrame)
{
    START_SERVER();
    START_WINDOW_MANAGER();
    Observer x(display());
    PopupWindow window;
    WindowParams params;
    params.setRect(100, 100, 200, 150);
    params.styleFlags = PopupResizable;
    ASSERT_TRUE(window.create(params));
    window.getImpl()->setVisible(true);
    const uint64_t id = window.getNativeHandle();
    settle();
    // Reads the property anew at each call, so it can serve as a condition for pumpUntil; the size
    // is tested first because the vector may be empty.
    auto title = [&] {
        const std::vector<long> motif = x.longs(id, "_MOTIF_WM_HINTS");
        return motif.size() == 5 && (motif[2] & 8) != 0;
    };
    auto above = [&] { return x.hasAtom(id, "_NET_WM_STATE", "_NET_WM_STATE_ABOVE"); };
    ASSERT_TRUE(title());

    // Returns whether anything changed, so the same call repeated below must return false.
    EXPECT_TRUE(window.getImpl()->setFrame(false, true));
    // Both hints are awaited together, since they live in separate properties and the window
    // manager has a part in the state of a visible window.
    EXPECT_TRUE(pumpUntil([&] { return !title() && above(); })) << "frame gone, above the others";
    EXPECT_FALSE(window.getImpl()->setFrame(false, true)) << "no change";

    EXPECT_TRUE(window.getImpl()->setFrame(true, false));
    EXPECT_TRUE(pumpUntil([&] { return title() && !above(); })) << "frame back, in the ordinary layer";
    window.close();
}

TEST_F(WindowsOnXvfb, FullScreenStateCoversTheScreenAndGoesBack)
{
    START_SERVER();
    START_WINDOW_MANAGER();
    Observer x(display());
    PopupWindow window;
    WindowParams params;
    params.setRect(100, 100, 320, 200);
    params.styleFlags = PopupResizable; // a normal window: window managers keep utilities in their place
    ASSERT_TRUE(window.create(params));
    window.getImpl()->setVisible(true);
    const uint64_t id = window.getNativeHandle();
    // Framed by the window manager: the client's place is its choice.
    ASSERT_TRUE(pumpUntil([&] { return window.getImpl()->isVisible() && x.parentOf(id) != DefaultRootWindow(x.get()); }));
    // Lets the window manager finish placing the window, because the rectangle read next is what
    // the window has to return to.
    pumpFor(std::chrono::milliseconds(300));
    const Rect before = x.geometry(id);
    // If the window already filled the screen's width, going back could not be told from staying
    // full-screen.
    ASSERT_LT(before.width(), 1920);

    window.getImpl()->setFullscreenState(true);
    // The library's own answer changes at once, while the geometry follows only when the window
    // manager has acted.
    EXPECT_TRUE(window.getImpl()->isFullscreenState());
    EXPECT_TRUE(pumpUntil([&] { return x.geometry(id) == Rect{0, 0, 1920, 1080}; })) << x.geometry(id).width();
    EXPECT_TRUE(x.hasAtom(id, "_NET_WM_STATE", "_NET_WM_STATE_FULLSCREEN"));

    window.getImpl()->setFullscreenState(false);
    EXPECT_FALSE(window.getImpl()->isFullscreenState());
    EXPECT_TRUE(pumpUntil([&] { return x.geometry(id) == before; })) << x.geometry(id).width();
    EXPECT_FALSE(x.hasAtom(id, "_NET_WM_STATE", "_NET_WM_STATE_FULLSCREEN"));
    window.close();
}

TEST_F(WindowsOnXvfb, ScreenModesAreTheServersRandrModes)
{
    START_SERVER();
    std::string out;
    ASSERT_EQ(m_server->run({"xrandr", "-q"}, &out), 0);
    // Mode lines: blanks, then "<width>x<height>" and the rates.
    std::vector<Size> listed;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        // Lines for the screen and its outputs start in the first column, so the leading blank
        // picks out the mode lines.
        if (line.empty() || line[0] != ' ') continue;
        int w = 0, h = 0;
        // A line such as "   1920x1080  60.00*+" gives 1920 and 1080. A size is kept only once,
        // even if it is listed again.
        if (std::sscanf(line.c_str(), " %dx%d", &w, &h) == 2 &&
            std::find(listed.begin(), listed.end(), Size{w, h}) == listed.end())
            listed.push_back({w, h});
    }
    ASSERT_FALSE(listed.empty()) << out;
    std::vector<Size> modes = listScreenModes();
    // Equal counts, together with the search for each listed size below, mean that the two lists
    // hold the same sizes in whatever order.
    EXPECT_EQ(modes.size(), listed.size());
    for (const Size& s : listed)
        EXPECT_NE(std::find(modes.begin(), modes.end(), s), modes.end()) << s.width << "x" << s.height;
    EXPECT_NE(std::find(modes.begin(), modes.end(), Size{1920, 1080}), modes.end()) << "the screen's own size";
    disconnectDisplayX11();
    EXPECT_TRUE(listScreenModes().empty()) << "no connection, no modes";
}
