// The window objects on the headless backend: creation parameters and
// styles, forwarding, the main window's questions to the application, and
// the lifetime rules (a handler may close its own window).

#include "libs/uia/Window.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "libs/uia/Application.h"
#include "libs/uia/Menu.h"
#include "libs/uia/WindowImplHeadless.h"
#include "tests/libs/uia/WindowProbe.h"

using namespace Hcy::UIA;
using WindowTests::Probe;

namespace {

// The cast is unchecked, so it holds only for windows created while the headless backend is
// selected. Once a window is closed getImpl() gives null, and so does this; the tests fetch the
// pointer right after create().
DETAIL::WindowImplHeadless* headless(const WindowBase& window)
{
    return static_cast<DETAIL::WindowImplHeadless*>(window.getImpl());
}

// A monitor source with a work area and a window manager's frame.
struct FakeScreen : MonitorSource {
    // One monitor whose work area is 40 units shorter at the bottom. The creation tests depend on
    // these numbers: a window placed too far right and down ends up at 1920, 1040.
    std::vector<MonitorInfo> enumerateMonitors() const override
    {
        return {MonitorInfo{Rect{0, 0, 1920, 1080}, Rect{0, 0, 1920, 1040}, 1}};
    }
    Rect screen() const override { return {0, 0, 1920, 1080}; }
    Rect workArea() const override { return {0, 0, 1920, 1040}; }
    FrameExtents frameExtents() const override { return frame; }
    // The order is left, right, top, bottom. A client area starting at 10, 30 therefore belongs to
    // a window starting at 6, 6, because 4 is taken off the left and 24 off the top.
    FrameExtents frame{4, 4, 24, 4};
};

// Stands in for the program: it records what windows pass on to it and answers the quit question
// with mayQuit. The tests steer it through its public fields, which start afresh with the new
// object made for each test.
class ProgramApp : public Application {
public:
    bool handleEvent(int32_t type, void* event) override
    {
        if (type == EventQueryQuit) {
            ++questions;
            *static_cast<bool*>(event) = mayQuit;
            return true;
        }
        return Application::handleEvent(type, event);
    }
    bool dispatchEventFrom(int32_t type, void* event, WindowBase** source) override
    {
        // Recorded before the event is handled, so refused events are listed too. Both vectors
        // grow together, so one index names the same event in types and sources.
        types.push_back(type);
        sources.push_back(source ? *source : nullptr);
        // Drag events are answered here and never reach the base class, so a test may send one
        // with a dummy record behind the event pointer.
        if (type >= EventDragFirst && type <= EventDragLast) return true;
        return Application::dispatchEventFrom(type, event, source);
    }
    bool mayQuit = true;
    int questions = 0;
    std::vector<int32_t> types;
    std::vector<WindowBase*> sources;
};

struct Module : AppModule {
    bool init() override { return true; }
    void exit(bool) override {}
};

// Gives each test a headless backend, a known screen and a fresh application. If an assertion in
// SetUp fails, the test body is skipped but TearDown still runs.
class HeadlessWindows : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(createAsyncEventWindow());
        DETAIL::setWindowBackend(DETAIL::WindowBackend::Headless);
        ASSERT_TRUE(registerWindowClasses());
        // The library is given the address of a fixture member, so TearDown must take it back
        // before the fixture dies. Each change of source is followed by refreshMonitors(), so that
        // the monitor data comes from the new source.
        setMonitorSource(&m_screen);
        refreshMonitors();
        // The object is handed to the module and goes away through destroyApplication(), not
        // through a delete here. m_app is only a borrowed pointer for the tests to look through.
        m_app = new ProgramApp;
        ASSERT_TRUE(m_module.setApplication(m_app));
    }
    void TearDown() override
    {
        // Undone in the reverse of the SetUp order: the application goes first, while the backend
        // and the event window that it was set up with are still in place.
        m_module.destroyApplication();
        setMonitorSource(nullptr);
        refreshMonitors();
        DETAIL::setWindowBackend(DETAIL::WindowBackend::X11);
        destroyAsyncEventWindow();
    }
    FakeScreen m_screen;
    Module m_module;
    ProgramApp* m_app = nullptr;
};

} // namespace

TEST(WindowParams, DefaultsCopiesAndTitles)
{
    WindowParams p;
    EXPECT_EQ(p.flags, 0u);
    EXPECT_EQ(p.titleCapacity, 16u);
    EXPECT_EQ(p.title[0], 0);
    EXPECT_EQ(p.parent, nullptr);

    const std::u16string forty(40, u'x');
    p.setTitle(forty);
    // 40 characters and the terminator make 41 units, more than the 16 units a new object starts
    // with, so the buffer has to grow.
    EXPECT_EQ(p.titleCapacity, 41u);
    EXPECT_EQ(std::u16string(p.title), forty);
    EXPECT_EQ(p.flags, WindowParamTitle);
    // A shorter title keeps the buffer.
    p.setTitle(u"Deck");
    EXPECT_EQ(p.titleCapacity, 41u);
    EXPECT_EQ(std::u16string(p.title), u"Deck");

    p.setRect(10, 20, 300, 200);
    WindowParams copy(p);
    // A copy must own its buffer, or the later change of p's title would show in it and both
    // destructors would deal with one pointer. It takes over the capacity of 41 too, not just the
    // 5 units that "Deck" needs.
    EXPECT_NE(copy.title, p.title);
    EXPECT_EQ(copy.titleCapacity, 41u);
    EXPECT_EQ(std::u16string(copy.title), u"Deck");
    // setRect() takes a position and a size but stores edges: 10 + 300 gives the right edge 310,
    // and 20 + 200 the bottom edge 220.
    EXPECT_EQ(copy.right, 310);
    EXPECT_EQ(copy.bottom, 220);
    p.setTitle(u"Other");
    EXPECT_EQ(std::u16string(copy.title), u"Deck");
    WindowParams assigned;
    assigned = p;
    EXPECT_EQ(assigned.titleCapacity, 41u);
    EXPECT_EQ(std::u16string(assigned.title), u"Other");
    EXPECT_EQ(assigned.flags, WindowParamTitle | WindowParamSize | WindowParamPosition);
}

TEST(WindowParams, BoundedCopiesNeverEndOnAHalfCharacter)
{
    const char16_t smile[] = u"ab\U0001F600c"; // a, b, high, low, c
    const struct {
        // The size of the target, terminator included. With 4 units there is room for three
        // characters, a, b and the high surrogate; as its partner no longer fits, the high
        // surrogate is dropped and the result is 2.
        size_t units;
        std::u16string expected;
    } cases[] = {
        {1, u""},
        {3, u"ab"},
        {4, u"ab"}, // the high surrogate would stand alone
        {5, u"ab\U0001F600"},
        {6, u"ab\U0001F600c"},
        {20, u"ab\U0001F600c"},
    };
    for (const auto& c : cases) {
        char16_t buffer[20];
        // Filled with a visible character, so that a missing terminator would make the string
        // comparison below run on into the # signs and fail.
        std::fill(std::begin(buffer), std::end(buffer), u'#');
        EXPECT_EQ(copyUtf16Bounded(buffer, smile, c.units), c.expected.size()) << c.units;
        EXPECT_EQ(std::u16string(buffer), c.expected) << c.units;
    }
    // With no room at all, not even the terminator may be written.
    char16_t untouched = u'#';
    EXPECT_EQ(copyUtf16Bounded(&untouched, smile, 0), 0u);
    EXPECT_EQ(untouched, u'#');
}

// Runs without the fixture, because it needs the classes unregistered at the start. It therefore
// selects the backend itself and puts it back at the end.
TEST(WindowClasses, RegisteredOnceAndUndoneWhenOneFails)
{
    unregisterWindowClasses();
    EXPECT_STREQ(windowClassName(WindowClassKind::Normal), "HcyNormalWindow");
    EXPECT_STREQ(windowClassName(WindowClassKind::PluginChild), "HcyRTASChildWindow");
    EXPECT_STREQ(windowClassName(WindowClassKind::VstChild), "HcyVSTChildWindow");
    EXPECT_EQ(windowClassName(WindowClassKind(6)), nullptr);

    // Lets the registration of one class fail. The classes registered before it must be taken
    // back, so that a failure leaves no kind registered and a later attempt starts from nothing.
    DETAIL::failWindowClassRegistrationForTest(3);
    EXPECT_FALSE(registerWindowClasses());
    for (int32_t kind = 0; kind < kWindowClassKindCount; ++kind)
        EXPECT_FALSE(isWindowClassRegistered(WindowClassKind(kind))) << kind;
    DETAIL::setWindowBackend(DETAIL::WindowBackend::Headless);
    PopupWindow window;
    // Without registered classes creation fails cleanly: the window keeps no implementation, and
    // the same object can be created further down once registration has succeeded.
    EXPECT_FALSE(window.create(WindowParams()));
    EXPECT_EQ(window.getImpl(), nullptr);

    // -1 switches the failure off.
    DETAIL::failWindowClassRegistrationForTest(-1);
    EXPECT_TRUE(registerWindowClasses());
    for (int32_t kind = 0; kind < kWindowClassKindCount; ++kind)
        EXPECT_TRUE(isWindowClassRegistered(WindowClassKind(kind))) << kind;
    // Once only: a failure set now changes nothing.
    DETAIL::failWindowClassRegistrationForTest(0);
    // Succeeds although the first class is set to fail, which shows that a second call registers
    // nothing again. The setting is switched off right after, as it would outlast this test.
    EXPECT_TRUE(registerWindowClasses());
    DETAIL::failWindowClassRegistrationForTest(-1);
    EXPECT_TRUE(window.create(WindowParams()));
    window.close();
    DETAIL::setWindowBackend(DETAIL::WindowBackend::X11);
}

TEST_F(HeadlessWindows, WithoutANativeWindowEveryOperationIsSafe)
{
    PopupWindow window;
    EXPECT_FALSE(window.isVisible());
    EXPECT_FALSE(window.setVisible(true));
    EXPECT_FALSE(window.close());
    EXPECT_FALSE(window.setIcon(nullptr, 1));
    EXPECT_FALSE(window.releaseMouse());
    EXPECT_FALSE(window.setFocus());
    EXPECT_EQ(window.getNativeHandle(), 0u);
    // Starts with other values so that the check proves getRect() writes an empty rectangle
    // instead of leaving its argument alone. The size below is tested the same way, while a
    // position comes back as -1, -1.
    Rect r{1, 2, 3, 4};
    window.getRect(r, false);
    EXPECT_EQ(r, Rect{});
    Point p;
    window.getPosition(p, true);
    EXPECT_EQ(p, (Point{-1, -1}));
    Size s{5, 6};
    window.getSize(s, false);
    EXPECT_EQ(s, Size{});
    window.setTitle(u"x");
    window.setCursor(7);
    window.resetCursor();
    window.bringToTop();
    window.invalidate();
    window.invalidateRect(Rect{0, 0, 1, 1});
    window.update();
    window.setPosition(Point{1, 1}, false);
    window.setSize(Size{1, 1}, false);
    window.clientToScreen(p);
    window.captureMouse();
    window.setAutoDelete(true);
    EXPECT_TRUE(window.getAutoDelete());
    // Must be off again before the end of the scope: the window lives on the stack, and
    // auto-delete is meant for objects made with new.
    window.setAutoDelete(false);
}

TEST_F(HeadlessWindows, SetSizeToTheCurrentSizeMakesNoPlatformCall)
{
    PopupWindow window;
    WindowParams params;
    params.setRect(10, 10, 200, 100);
    ASSERT_TRUE(window.create(params));
    DETAIL::WindowImplHeadless* impl = headless(window);
    Size s;
    window.getSize(s, false);
    // Drops the calls made by create() and by the getSize() above, so the list holds only what
    // setSize() causes.
    impl->clearCalls();
    window.setSize(s, false);
    EXPECT_EQ(impl->calls(), (std::vector<std::string>{"getSize"}));
    window.setSize(Size{s.width + 1, s.height}, false);
    // The list was not cleared in between: the first getSize is from the call that changed
    // nothing, the other two entries are from this one. setSize() asks for the current size first
    // and goes on to the platform only when it differs.
    EXPECT_EQ(impl->calls(), (std::vector<std::string>{"getSize", "getSize", "setSize"}));
    window.close();
}

TEST_F(HeadlessWindows, PopupOptionsGiveTheirStyles)
{
    const struct {
        uint32_t options;
        // Compare the rows with the first one: resizable adds 0x40000 and clears the extended
        // style, while topmost adds 0x8 to it. No caption takes away 0xC80000, which includes the
        // 0x80000 that the option for no system menu removes alone.
        uint32_t style, exStyle;
        bool resizable;
    } cases[] = {
        {0, 0x82C80000, 0x180, false},
        {PopupResizable, 0x82CC0000, 0, true},
        {PopupNoBorder, 0x82480000, 0x180, false},
        {PopupNoSystemMenu, 0x82C00000, 0x180, false},
        {PopupNoCaption, 0x82000000, 0x180, false},
        {PopupTopmost, 0x82C80000, 0x188, false},
        // No-activate wins: not topmost, no tool window.
        {PopupNoActivate | PopupTopmost, 0x82C80000, 0x08000000, false},
        {PopupResizable | PopupTopmost, 0x82CC0000, 0x8, true},
    };
    for (const auto& c : cases) {
        PopupWindow window;
        WindowParams params;
        params.styleFlags = c.options;
        ASSERT_TRUE(window.create(params));
        DETAIL::WindowImplHeadless* impl = headless(window);
        EXPECT_EQ(impl->classKind(), WindowClassKind::Normal);
        EXPECT_EQ(impl->style(), c.style) << std::hex << c.options;
        EXPECT_EQ(impl->exStyle(), c.exStyle) << std::hex << c.options;
        EXPECT_EQ(impl->isResizable(), c.resizable) << std::hex << c.options;
        // create() leaves the window hidden; showing it is a separate step.
        EXPECT_FALSE(window.isVisible());
        window.close();
    }
}

TEST_F(HeadlessWindows, StandaloneWindowsBecomeTheMainWindowWithTheMenuBar)
{
    HMenuBar bar;
    bar.create();
    // Set before any window exists, because a standalone window picks the bar up from the
    // application when it is created.
    m_app->setMenuBar(bar.handle());
    const struct {
        uint32_t options;
        WindowClassKind kind;
        uint32_t style;
        // Kept apart from the style: in the last row the frameless style wins, yet the fixed-size
        // option still makes the window not resizable.
        bool resizable;
    } cases[] = {
        {0, WindowClassKind::Normal, 0x00CF0000, true},
        {StandaloneFixedSize, WindowClassKind::Normal, 0x00CA0000, false},
        {StandaloneFrameless, WindowClassKind::Frameless, 0x80000000, true},
        // Frameless wins over the fixed size.
        {StandaloneFixedSize | StandaloneFrameless, WindowClassKind::Frameless, 0x80000000, false},
    };
    for (const auto& c : cases) {
        StandaloneWindow window;
        WindowParams params;
        params.setRect(100, 100, 640, 480);
        params.styleFlags = c.options;
        ASSERT_TRUE(window.create(params));
        DETAIL::WindowImplHeadless* impl = headless(window);
        EXPECT_TRUE(impl->isStandalone());
        EXPECT_EQ(impl->classKind(), c.kind);
        EXPECT_EQ(impl->style(), c.style);
        EXPECT_EQ(impl->exStyle(), 0u);
        EXPECT_EQ(impl->isResizable(), c.resizable);
        // Each round expects the same handle, so closing a window must leave the application's bar
        // alive for the next one.
        EXPECT_EQ(impl->getMenuBar(), bar.handle());
        EXPECT_EQ(m_app->getMainWindow(), &window);
        // A frameless window is all client area.
        Rect client, whole;
        window.getRect(client, true);
        window.getRect(whole, false);
        // Checks both directions: the two rectangles must be equal for a frameless window and must
        // differ for one with a frame.
        EXPECT_EQ(client == whole, c.kind == WindowClassKind::Frameless);
        // Cleared before closing, so that the next round's check of getMainWindow() can only
        // succeed through that round's own create().
        m_app->setMainWindow(nullptr);
        window.close();
    }
    // A window that replaces its menu bar destroys the old one.
    StandaloneWindow window;
    ASSERT_TRUE(window.create(WindowParams()));
    HMenuBar other;
    other.create();
    // Counted after the second bar was made, so the drop by one can only come from the old bar.
    const size_t menus = storedMenuCount();
    window.getImpl()->setMenuBar(other.handle());
    EXPECT_EQ(storedMenuCount(), menus - 1);
    EXPECT_EQ(HMenu(bar.handle()).getItemCount(), 0); // gone: names nothing
    m_app->setMainWindow(nullptr);
    window.close();
    other.destroy();
}

TEST_F(HeadlessWindows, ChildWindowsFillTheirParentWithoutAFullRectangle)
{
    PopupWindow parent;
    WindowParams params;
    params.setRect(50, 60, 400, 300);
    ASSERT_TRUE(parent.create(params));
    Size client;
    parent.getSize(client, true);
    // The coordinates are the same in every row and only the flags differ. Size and position must
    // both be given for them to count; otherwise the child covers the parent's client area.
    const struct {
        uint32_t given;
        Rect expected;
    } cases[] = {
        {WindowParamSize, Rect{0, 0, client.width, client.height}},
        {WindowParamPosition, Rect{0, 0, client.width, client.height}},
        {WindowParamSize | WindowParamClientSize, Rect{0, 0, client.width, client.height}},
        {WindowParamSize | WindowParamPosition, Rect{5, 6, 15, 26}},
    };
    for (const auto& c : cases) {
        ChildWindow child;
        WindowParams p;
        p.left = 5;
        p.top = 6;
        p.right = 15;
        p.bottom = 26;
        // Set directly, because setRect() would turn on both the size and the position flag and
        // the partial cases could not be made.
        p.flags = c.given;
        p.setParent(&parent);
        ASSERT_TRUE(child.create(p));
        DETAIL::WindowImplHeadless* impl = headless(child);
        EXPECT_EQ(impl->style(), 0x50010000u);
        EXPECT_EQ(impl->exStyle(), 0x10000u);
        EXPECT_EQ(impl->classKind(), WindowClassKind::Child);
        EXPECT_FALSE(impl->isResizable());
        Rect r;
        // A child's rectangle is relative to its parent's client area: it starts at 0, 0 although
        // the parent stands at 50, 60.
        child.getRect(r, false);
        EXPECT_EQ(r, c.expected) << c.given;
        child.close();
    }
    ChildWindow orphan;
    // A child window cannot be created without a parent.
    EXPECT_FALSE(orphan.create(WindowParams()));
    parent.close();
}

TEST_F(HeadlessWindows, CreationRectangleWithFrameAndWorkArea)
{
    const struct {
        uint32_t flags;
        int32_t left, top, right, bottom;
        // In the client case the frame is added outwards: 10 - 4, 30 - 24, 110 + 4 and 80 + 4 give
        // 6, 6, 114, 84. The cases far outside move but keep their size of 100 by 50, so 5000,
        // 5000 becomes 1920, 1040, and -5000, -10 becomes 0, 0.
        Rect window;
    } cases[] = {
        {WindowParamSize | WindowParamPosition, 10, 20, 110, 70, {10, 20, 110, 70}},
        // Client size and position: the frame goes around them.
        {WindowParamSize | WindowParamPosition | WindowParamClientSize | WindowParamClientPosition, 10, 30, 110, 80,
         {6, 6, 114, 84}},
        // Far outside: placed at the work area's right and bottom edges.
        {WindowParamSize | WindowParamPosition, 5000, 5000, 5100, 5050, {1920, 1040, 2020, 1090}},
        {WindowParamSize | WindowParamPosition, -5000, -10, -4900, 40, {0, 0, 100, 50}},
    };
    for (const auto& c : cases) {
        PopupWindow window;
        WindowParams p;
        p.flags = c.flags;
        p.left = c.left;
        p.top = c.top;
        p.right = c.right;
        p.bottom = c.bottom;
        ASSERT_TRUE(window.create(p));
        Rect r;
        window.getRect(r, false);
        EXPECT_EQ(r, c.window) << c.left << "," << c.top;
        window.close();
    }
}

TEST_F(HeadlessWindows, MainWindowAsksTheApplicationBeforeClosing)
{
    struct Main : StandaloneWindow {
        bool handleEvent(int32_t type, void* event) override
        {
            // Counts and then passes the event on, as the base class still has to do its own work
            // on destruction, such as ending the program.
            destroyed += type == EventWindowDestroyed;
            return StandaloneWindow::handleEvent(type, event);
        }
        int destroyed = 0;
    } window;
    ASSERT_TRUE(window.create(WindowParams()));
    DETAIL::WindowImplHeadless* impl = headless(window);
    m_app->mayQuit = false;
    impl->requestClose();
    EXPECT_EQ(m_app->questions, 1);
    // A refused close must leave the very same implementation in place, not a new one.
    EXPECT_EQ(window.getImpl(), impl);
    EXPECT_FALSE(m_app->isQuitRequested());
    // Must stop the test when it fails, since back() on an empty vector is undefined.
    ASSERT_FALSE(m_app->sources.empty());
    EXPECT_EQ(m_app->sources.back(), &window);

    m_app->mayQuit = true;
    impl->requestClose();
    // The question is put again for each request; the earlier refusal is not remembered.
    EXPECT_EQ(m_app->questions, 2);
    EXPECT_EQ(window.getImpl(), nullptr);
    // Destroying the main window ends the program.
    EXPECT_TRUE(m_app->isQuitRequested());
    EXPECT_EQ(window.destroyed, 1);
}

TEST_F(HeadlessWindows, MainWindowPassesDragAndDropToTheApplication)
{
    StandaloneWindow window;
    ASSERT_TRUE(window.create(WindowParams()));
    int32_t record = 0;
    // 1300 and 1399 are the two ends of the range that is passed on, and 1400 is the first number
    // past it. The last one must be missing from the application's list as well as return false.
    EXPECT_TRUE(window.dispatchEvent(1300, &record));
    EXPECT_TRUE(window.dispatchEvent(1399, &record));
    EXPECT_FALSE(window.dispatchEvent(1400, &record));
    EXPECT_EQ(m_app->types, (std::vector<int32_t>{1300, 1399}));
    EXPECT_EQ(m_app->sources, (std::vector<WindowBase*>{&window, &window}));
    m_app->setMainWindow(nullptr);
    window.close();
    // Only the main window's destruction quits; this one was not the main
    // window any more but is still a main-window object.
    EXPECT_TRUE(m_app->isQuitRequested());
}

// A handler that closes its own window: the objects are deleted only after
// it returned (autoDelete deletes the window object too), and the windows
// it owns are closed with it.
TEST_F(HeadlessWindows, HandlerClosingItsOwnWindow)
{
    // Static, because a local class cannot use the automatic variables of the function around it.
    // It outlives one run of the test, hence the clear() below.
    static std::vector<std::string> trace;
    trace.clear();
    struct Traced : Probe<PopupWindow> {
        ~Traced() override { trace.push_back("deleted"); }
        bool handleEvent(int32_t type, void* event) override
        {
            if (type == EventWindowPaint) {
                close();
                // The implementation is still there while the handler runs.
                trace.push_back(getImpl() ? "impl" : "no impl");
                // close() has already detached the window, so getImpl() gives null and the trace
                // says "no impl". The device context behind the event must still be readable until
                // the handler returns.
                trace.push_back(std::to_string(static_cast<DeviceContext*>(event)->paintRect()->right));
                return true;
            }
            return Probe<PopupWindow>::handleEvent(type, event);
        }
    };
    auto* window = new Traced;
    // Needs an object made with new. The update() below deletes it, so nothing after that call may
    // touch the pointer.
    window->setAutoDelete(true);
    WindowParams params;
    params.setRect(0, 0, 100, 50);
    params.styleFlags = PopupNoCaption;
    ASSERT_TRUE(window->create(params));
    window->setVisible(true);
    // These two rectangles together reach only to 30. The handler still sees 100, because showing
    // the window left all of it waiting to be painted and the new parts are joined to that.
    window->invalidateRect(Rect{0, 0, 10, 10});
    window->invalidateRect(Rect{20, 5, 30, 40});
    window->update();
    EXPECT_EQ(trace, (std::vector<std::string>{"no impl", "100", "deleted"}));
}

TEST_F(HeadlessWindows, ADeletedWindowObjectLeavesItsRunningHandlerAlone)
{
    static bool deleted = false;
    struct SelfDeleting : PopupWindow {
        ~SelfDeleting() override { deleted = true; }
        bool handleEvent(int32_t type, void*) override
        {
            // After this nothing may touch a member; returning a constant is all that is left to
            // do. Control then goes back into the implementation, which therefore has to outlive
            // the window object.
            if (type == EventWindowToTop) delete this;
            return true;
        }
    };
    auto* window = new SelfDeleting;
    ASSERT_TRUE(window->create(WindowParams()));
    window->bringToTop(); // the handler deletes the object; the implementation waits
    EXPECT_TRUE(deleted);
}

TEST_F(HeadlessWindows, ACreationDuringAnotherIsRefused)
{
    // Starts as true, so the check passes only if the nested creation really ran and was refused.
    static bool nestedResult = true;
    PopupWindow outer;
    // Made by hand instead of by create(), so that the callback is in place before creation
    // starts.
    DETAIL::WindowImplHeadless* impl = new DETAIL::WindowImplHeadless(&outer, false);
    impl->onCreating = [](DETAIL::WindowImplHeadless&) {
        // While the outer window is being created it is registered as the one under construction,
        // and that is what makes the nested create() fail. The refusal must not disturb the outer
        // creation, which still succeeds.
        EXPECT_NE(DETAIL::WindowImpl::underConstruction(), nullptr);
        PopupWindow nested;
        nestedResult = nested.create(WindowParams());
    };
    struct Access : PopupWindow {
        using WindowBase::createWith;
    };
    ASSERT_TRUE(static_cast<Access&>(outer).createWith(impl, WindowParams(), 0, WindowStyle::Popup, 0, false));
    EXPECT_FALSE(nestedResult);
    EXPECT_EQ(DETAIL::WindowImpl::underConstruction(), nullptr);
    // Afterwards creations work again.
    PopupWindow later;
    EXPECT_TRUE(later.create(WindowParams()));
    later.close();
    outer.close();
}

TEST_F(HeadlessWindows, PostedCommandsGoThroughTheWindowToTheApplication)
{
    Probe<PopupWindow> window;
    ASSERT_TRUE(window.create(WindowParams()));
    window.postCommandEvent(0x12345); // only the low 16 bits travel
    // Posting only queues the command; it reaches the window when the queue is processed. The
    // result is the number of events taken from the queue.
    EXPECT_EQ(processPendingEvents(), 1);
    ASSERT_EQ(window.count(EventCommand), 1);
    EXPECT_EQ(m_app->types, (std::vector<int32_t>{EventCommand}));
    window.close();
    window.postCommandEvent(5);
    // The command posted to the closed window is still taken from the queue, hence 1, but it is
    // not delivered: the window's count stays as it was.
    EXPECT_EQ(processPendingEvents(), 1);
    EXPECT_EQ(window.count(EventCommand), 1);
}

TEST_F(HeadlessWindows, HooksSeeTheWindowsEventsFirst)
{
    struct Blocker : EventHook {
        bool onEvent(HookChainNode* node, HookableEventTarget* target, int32_t type, void* event) override
        {
            seen.push_back(type);
            // True ends the event here, so the window never sees it. Other events go to the base
            // class, which passes them along the chain to the window.
            if (type == EventWindowToTop) return true;
            return EventHook::onEvent(node, target, type, event);
        }
        std::vector<int32_t> seen;
    } hook;
    Probe<PopupWindow> window;
    ASSERT_TRUE(window.create(WindowParams()));
    // Added after creation, so the list holds no creation events. The hook is declared before the
    // window and so outlives it.
    window.addHook(&hook);
    window.bringToTop();
    window.getImpl()->zoom();
    EXPECT_EQ(hook.seen, (std::vector<int32_t>{EventWindowToTop, EventQueryZoomSize}));
    EXPECT_EQ(window.count(EventWindowToTop), 0);
    EXPECT_EQ(window.count(EventQueryZoomSize), 1);
    window.close();
}

TEST_F(HeadlessWindows, PaintingCollectsOneRectangleAndShowsThePicture)
{
    Picture picture;
    ASSERT_TRUE(picture.resize(100, 50, true));
    picture.fill(0xFF123456);
    Probe<PopupWindow> window;
    // The probe keeps only the pointer, so the picture is declared first and outlives the window.
    window.picture = &picture;
    WindowParams params;
    params.setRect(0, 0, 100, 50);
    params.styleFlags = PopupNoCaption;
    ASSERT_TRUE(window.create(params));
    window.setVisible(true);
    window.update();
    ASSERT_EQ(window.paints, 1);
    // The first paint covers the whole window although nothing was invalidated by hand; showing it
    // was enough.
    EXPECT_EQ(window.lastPaint, (Rect{0, 0, 100, 50}));
    const Picture& shown = headless(window)->surface();
    ASSERT_EQ(shown.width(), 100);
    EXPECT_EQ(shown.pixel(99, 49), 0xFF123456u);

    const Rect parts[] = {{10, 10, 20, 20}, {30, 5, 40, 8}};
    window.getImpl()->invalidateRegion(parts, Rect{});
    window.update();
    // The smallest rectangle around both parts: left 10, top 5, right 40, bottom 20. It also
    // covers ground that lies in neither part.
    EXPECT_EQ(window.lastPaint, (Rect{10, 5, 40, 20}));
    // With no parts given, the single rectangle is the area to paint.
    window.getImpl()->invalidateRegion({}, Rect{1, 2, 3, 4});
    window.update();
    EXPECT_EQ(window.lastPaint, (Rect{1, 2, 3, 4}));
    EXPECT_EQ(window.paints, 3);
    window.update(); // nothing pending
    EXPECT_EQ(window.paints, 3);
    window.close();
}

TEST_F(HeadlessWindows, ZoomAndStatesRaiseSizeEvents)
{
    Probe<PopupWindow> window;
    WindowParams params;
    params.setRect(0, 0, 100, 100);
    params.styleFlags = PopupResizable;
    ASSERT_TRUE(window.create(params));
    DETAIL::WindowImpl* impl = window.getImpl();
    // The probe gives this as its answer when zoom() asks for a size. It is a client size, which
    // is why the check below reads the client area.
    window.zoom = ZoomSize{300, 200};
    impl->zoom();
    Size s;
    window.getSize(s, true);
    EXPECT_EQ(s, (Size{300, 200}));
    EXPECT_TRUE(impl->isAtZoomSize());
    impl->maximize();
    EXPECT_FALSE(impl->isAtZoomSize());
    impl->zoom(); // only a normal window zooms
    impl->minimize();
    impl->restore();
    // One entry each for zoom, maximize, minimize and restore; the zoom() on the maximised window
    // adds none. Restoring from the minimised state reports a restored window, not a maximised
    // one.
    EXPECT_EQ(window.sizes(),
              (std::vector<int32_t>{WindowRestored, WindowMaximised, WindowMinimised, WindowRestored}));
    window.close();
}

namespace {

// Answers the menu updates it is told to, and records every one it sees.
class MenuWindow : public Probe<PopupWindow> {
public:
    bool handleEvent(int32_t type, void* event) override
    {
        if (type == EventMenuUpdate || type == EventMenuItemUpdate || type == EventCommand) {
            // The event pointer leads to a plain number for a command and to a MenuUpdateEvent for
            // the two updates, so the type must be checked before the cast.
            const int32_t id = type == EventCommand ? *static_cast<int32_t*>(event)
                                                    : static_cast<MenuUpdateEvent*>(event)->commandId;
            updates.emplace_back(type, id);
            if (type == EventMenuItemUpdate && id == disableId) {
                static_cast<MenuUpdateEvent*>(event)->setEnabled(false);
                return true;
            }
            // Returns without calling the base class, so these events do not appear in records. An
            // unhandled one still reaches the application, because the dispatch passes it on after
            // the handler has returned false.
            return handleWhole && type == EventMenuUpdate;
        }
        return Probe<PopupWindow>::handleEvent(type, event);
    }
    std::vector<std::pair<int32_t, int32_t>> updates;
    bool handleWhole = false;
    int32_t disableId = 0;
};

} // namespace

TEST_F(HeadlessWindows, MenuUpdateAsksForTheMenuThenForEachOrdinaryItem)
{
    MenuWindow window;
    ASSERT_TRUE(window.create(WindowParams()));
    HMenu sub;
    sub.createPopup();
    sub.insertItem(-1, u"Inner", 900);
    HMenu menu;
    menu.createPopup();
    menu.insertItem(-1, u"Open", 100);
    menu.insertSeparator(-1);
    menu.insertPopup(-1, u"More", sub);
    // Inserted greyed, so that finding it enabled later proves the update changed it. Its position
    // is 3, as the separator and the submenu count as positions too.
    menu.insertItem(-1, u"&Zoom Window", CommandZoomWindow, MenuItemGreyed);
    menu.insertItem(-1, u"Close", 200);
    using Update = std::pair<int32_t, int32_t>;

    // Handled as a whole: no item is asked.
    window.handleWhole = true;
    EXPECT_TRUE(window.updateMenu(menu.handle()));
    // The question about the menu as a whole carries the command id -1.
    EXPECT_EQ(window.updates, (std::vector<Update>{{EventMenuUpdate, -1}}));

    // Nobody answers: every ordinary item in position order, on to the
    // application; the zoom item follows the window's state; the last
    // item's answer is the result.
    window.handleWhole = false;
    window.updates.clear();
    m_app->types.clear();
    EXPECT_FALSE(window.updateMenu(menu.handle()));
    // The separator and the submenu item are skipped, and so is item 900 inside the submenu: only
    // the items of this level are asked.
    EXPECT_EQ(window.updates, (std::vector<Update>{{EventMenuUpdate, -1},
                                                   {EventMenuItemUpdate, 100},
                                                   {EventMenuItemUpdate, CommandZoomWindow},
                                                   {EventMenuItemUpdate, 200}}));
    EXPECT_EQ(m_app->types, (std::vector<int32_t>{EventMenuUpdate, EventMenuItemUpdate, EventMenuItemUpdate,
                                                   EventMenuItemUpdate}));
    EXPECT_EQ(menu.getItemFlags(3) & MenuItemGreyed, 0u);
    window.getImpl()->maximize();
    window.updateMenu(menu.handle());
    // While the window is maximised it cannot zoom, so the unanswered item is greyed.
    EXPECT_EQ(menu.getItemFlags(3) & MenuItemGreyed, MenuItemGreyed);

    // An answered zoom item is left to its handler; an answered last item
    // ends the update handled.
    window.getImpl()->restore();
    window.disableId = CommandZoomWindow;
    window.updateMenu(menu.handle());
    // The window is normal again and the default would enable the item, so it is greyed only
    // because the handler said so.
    EXPECT_EQ(menu.getItemFlags(3) & MenuItemGreyed, MenuItemGreyed);
    window.disableId = 200;
    EXPECT_TRUE(window.updateMenu(menu.handle()));
    // Now only item 200 is answered, so the zoom item follows the window's state again and is
    // enabled.
    EXPECT_EQ(menu.getItemFlags(3) & MenuItemGreyed, 0u);
    EXPECT_EQ(menu.getItemFlags(4) & MenuItemGreyed, MenuItemGreyed);

    HMenu empty;
    empty.createPopup();
    // With no items there is no last answer to report, and the update counts as handled although
    // nobody answered the question about the menu.
    EXPECT_TRUE(window.updateMenu(empty.handle()));
    window.close();
    EXPECT_FALSE(window.updateMenu(menu.handle()));
    menu.destroy();
    empty.destroy();
}

TEST_F(HeadlessWindows, WindowMenuCommandsZoomAndAskForTheToolbar)
{
    MenuWindow window;
    WindowParams params;
    params.setRect(0, 0, 100, 100);
    // Popup styles and window menu options share this one set of flags.
    params.styleFlags = PopupResizable | WindowOptionZoomCommand | WindowOptionToolbarCommand;
    ASSERT_TRUE(window.create(params));
    const std::vector<WindowMenuCommand> commands = window.getWindowMenuCommands();
    // The order is fixed, with the toolbar before the zoom command, whatever the order of the
    // flags above.
    ASSERT_EQ(commands.size(), 2u);
    EXPECT_EQ(commands[0].commandId, CommandShowToolbar);
    EXPECT_EQ(commands[0].text, u"Show &Toolbar");
    EXPECT_EQ(commands[1].commandId, CommandZoomWindow);
    EXPECT_EQ(commands[1].text, u"&Zoom Window");

    // The toolbar command goes to the window alone.
    m_app->types.clear();
    // True although the handler returns false for commands: the system command counts as taken
    // once it has been sent to the window.
    EXPECT_TRUE(window.systemCommand(CommandShowToolbar));
    EXPECT_EQ(window.updates, (std::vector<std::pair<int32_t, int32_t>>{{EventCommand, CommandShowToolbar}}));
    EXPECT_TRUE(m_app->types.empty());
    window.zoom = ZoomSize{320, 240};
    EXPECT_TRUE(window.systemCommand(CommandZoomWindow));
    Size size;
    window.getSize(size, true);
    EXPECT_EQ(size, (Size{320, 240}));
    // A number that is not one of the window menu's commands is reported as not handled.
    EXPECT_FALSE(window.systemCommand(500));
    window.close();

    PopupWindow plain;
    ASSERT_TRUE(plain.create(WindowParams()));
    EXPECT_TRUE(plain.getWindowMenuCommands().empty());
    plain.close();
    EXPECT_FALSE(plain.systemCommand(CommandZoomWindow));
}
