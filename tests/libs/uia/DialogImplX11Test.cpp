// Modal dialogs on a real X server: the template their parameters make,
// where they appear, how they end (Escape, the close box, a worker's
// request, endDialog), the owner's input while they run, and the GUI tick
// in their nested loop.

#include "libs/uia/DialogImplX11.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "libs/uia/Application.h"
#include "libs/uia/Dialog.h"
#include "libs/uia/DisplayX11.h"
#include "libs/uia/Events.h"
#include "libs/uia/KeyTables.h"
#include "libs/uia/Monitors.h"
#include "libs/uia/Timer.h"
#include "libs/uia/Window.h"
#include "libs/uia/WindowSystemX11.h"
#include "tests/libs/uia/WindowProbe.h"
#include "tests/support/LibraryLogCapture.h"
#include "tests/support/OpenboxTestProcess.h"
#include "tests/support/XTestHand.h"
#include "tests/support/XvfbTestServer.h"

using namespace Hcy::UIA;
using WindowTests::Probe;
using WindowTests::pumpFor;
using WindowTests::pumpUntil;

namespace {

// ---- the template ------------------------------------------------------------------

struct FramedScreen : MonitorSource {
    std::vector<MonitorInfo> enumerateMonitors() const override
    {
        return {MonitorInfo{Rect{0, 0, 1920, 1080}, Rect{0, 0, 1920, 1040}, 1}};
    }
    Rect screen() const override { return {0, 0, 1920, 1080}; }
    Rect workArea() const override { return {0, 0, 1920, 1040}; }
    FrameExtents frameExtents() const override { return {4, 4, 24, 4}; }
};

std::u16string titleOf(const DETAIL::DialogTemplate& t) { return std::u16string(t.title); }

} // namespace

TEST(DialogTemplate, StyleSizePositionAndTitleFromTheParameters)
{
    FramedScreen screen;
    setMonitorSource(&screen);
    using DETAIL::DialogTemplateStyle::Center;
    using DETAIL::DialogTemplateStyle::ModalFrame;
    const struct {
        uint32_t options;
        uint32_t style;
    } styles[] = {
        {0, WindowStyle::Caption | Center | ModalFrame},
        {DialogNoCaption, WindowStyle::Popup | Center | ModalFrame},
        {DialogSizable, WindowStyle::Caption | Center | WindowStyle::SizingFrame},
        {DialogNoFrame | DialogSizable, WindowStyle::Caption | Center},
        {DialogSystemMenu, WindowStyle::Caption | Center | ModalFrame | WindowStyle::SystemMenu},
    };
    for (const auto& c : styles) {
        SCOPED_TRACE(c.options);
        WindowParams params;
        params.styleFlags = c.options;
        const DETAIL::DialogTemplate t = DETAIL::makeDialogTemplate(params, Point{});
        EXPECT_EQ(t.style, c.style);
        EXPECT_EQ(t.width, 100);
        EXPECT_EQ(t.height, 100);
        EXPECT_EQ(t.x, 0);
        EXPECT_EQ(t.y, 0);
        EXPECT_EQ(titleOf(t), u"");
    }
    // 100 units are 200 pixels either way.
    EXPECT_EQ(DETAIL::dialogUnitsToPixelsX(100), 200);
    EXPECT_EQ(DETAIL::dialogUnitsToPixelsY(100), 200);

    // A client size in units; a window size less the caption's frame
    // first; odd pixels round down.
    WindowParams sized;
    sized.setSize(300, 201);
    sized.flags |= WindowParamClientSize;
    DETAIL::DialogTemplate t = DETAIL::makeDialogTemplate(sized, Point{});
    EXPECT_EQ(t.width, 150);
    EXPECT_EQ(t.height, 100);
    sized.flags &= ~WindowParamClientSize;
    t = DETAIL::makeDialogTemplate(sized, Point{});
    EXPECT_EQ(DETAIL::dialogUnitsToPixelsX(t.width), 300 - 8);
    EXPECT_EQ(DETAIL::dialogUnitsToPixelsY(t.height), 200 - 28);
    EXPECT_NE(t.style & Center, 0u); // a size alone keeps the centring

    // A position ends the centring; with a parent it counts from the
    // parent's client area.
    WindowParams placed;
    placed.setPosition(301, 151);
    t = DETAIL::makeDialogTemplate(placed, Point{100, 50});
    EXPECT_EQ(t.style & Center, 0u);
    EXPECT_EQ(t.x, 150);
    EXPECT_EQ(t.y, 75);
    PopupWindow parent;
    placed.setParent(&parent);
    t = DETAIL::makeDialogTemplate(placed, Point{100, 50});
    EXPECT_EQ(t.x, 100);
    EXPECT_EQ(t.y, 50);

    // Titles keep 255 units and the terminator, never half a character.
    WindowParams titled;
    titled.setTitle(std::u16string(300, u'a'));
    t = DETAIL::makeDialogTemplate(titled, Point{});
    EXPECT_EQ(titleOf(t), std::u16string(255, u'a'));
    std::u16string split(254, u'b');
    split += u"\U0001F3B5"; // its high half would be the 255th unit
    split += u"cc";
    titled.setTitle(split);
    t = DETAIL::makeDialogTemplate(titled, Point{});
    EXPECT_EQ(titleOf(t), std::u16string(254, u'b'));
    setMonitorSource(nullptr);
}

TEST(DialogHeadless, WithoutADisplayNoDialogIsShown)
{
    TestSupport::LibraryLogCapture log;
    DETAIL::setWindowBackend(DETAIL::WindowBackend::Headless);
    Dialog dialog;
    EXPECT_FALSE(dialog.runModal(WindowParams()));
    EXPECT_EQ(dialog.getImpl(), nullptr);
    EXPECT_FALSE(dialog.isRunning());
    EXPECT_FALSE(dialog.close());
    EXPECT_TRUE(log.contains("without a display"));
    DETAIL::setWindowBackend(DETAIL::WindowBackend::X11);
}

// ---- on a server ---------------------------------------------------------------------

namespace {

// Records the events it hears of, with the size state of EventWindowSized;
// runs `onCreated` when it is made.
class ProbeDialog : public Dialog {
public:
    ~ProbeDialog() override
    {
        if (destroyed) *destroyed = true;
    }
    bool handleEvent(int32_t type, void* event) override
    {
        types.push_back(type);
        if (type == EventWindowCreated) {
            handle.store(getNativeHandle());
            if (onCreated) onCreated();
        }
        if (type == EventQueryClose && ignoreClose) return false;
        const bool result = Dialog::handleEvent(type, event);
        if (type == EventQueryClose || type == EventQueryCancelDialog) answers.push_back(*static_cast<bool*>(event));
        return result;
    }
    int count(int32_t type) const
    {
        int n = 0;
        for (int32_t t : types) n += t == type;
        return n;
    }
    std::vector<int32_t> types;
    std::vector<bool> answers;
    std::atomic<uint64_t> handle{0};
    std::function<void()> onCreated;
    bool ignoreClose = false;
    bool* destroyed = nullptr;
};

class RecordingApp : public Application {
public:
    bool handleEvent(int32_t type, void* event) override
    {
        types.push_back(type);
        return Application::handleEvent(type, event);
    }
    std::vector<int32_t> types;
};

struct Module : AppModule {
    bool init() override { return true; }
    void exit(bool) override {}
};

// A connection of the test's own, as a window manager or the user's hand
// sees the program's windows; used by the worker thread while the dialog
// runs on the test's.
class Observer : public TestSupport::XTestHand {
public:
    using XTestHand::XTestHand;
    Rect geometry(uint64_t window) const
    {
        ::Window root = 0, child = 0;
        int x = 0, y = 0;
        unsigned int w = 0, h = 0, border = 0, depth = 0;
        XGetGeometry(get(), window, &root, &x, &y, &w, &h, &border, &depth);
        XTranslateCoordinates(get(), window, root, 0, 0, &x, &y, &child);
        return Rect{x, y, x + int(w), y + int(h)};
    }
    bool hasAtom(uint64_t window, const char* property, const char* atom) const
    {
        Atom type = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        bool found = false;
        const Atom wanted = XInternAtom(get(), atom, False);
        if (XGetWindowProperty(get(), window, XInternAtom(get(), property, False), 0, 64, False, XA_ATOM, &type,
                               &format, &items, &after, &data) == Success &&
            data) {
            for (unsigned long i = 0; i < items; ++i) found |= reinterpret_cast<Atom*>(data)[i] == wanted;
            XFree(data);
        }
        return found;
    }
    void sendClose(uint64_t window) const
    {
        XEvent message{};
        message.xclient.type = ClientMessage;
        message.xclient.window = window;
        message.xclient.message_type = XInternAtom(get(), "WM_PROTOCOLS", False);
        message.xclient.format = 32;
        message.xclient.data.l[0] = long(XInternAtom(get(), "WM_DELETE_WINDOW", False));
        message.xclient.data.l[1] = CurrentTime;
        XSendEvent(get(), window, False, NoEventMask, &message);
        XSync(get(), False);
    }
    // Waits (generously) until the condition holds.
    template <class Condition>
    bool waitFor(Condition condition) const
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }
    // The dialog's window is shown and has the keyboard.
    bool waitForDialog(const ProbeDialog& dialog) const
    {
        return waitFor([&] {
            const uint64_t id = dialog.handle.load();
            return id && viewable(id) && focus() == id;
        });
    }
};

// The part of the test that plays the user while the dialog runs.
class Worker {
public:
    explicit Worker(std::function<void()> body) : m_thread(std::move(body)) {}
    ~Worker()
    {
        if (m_thread.joinable()) m_thread.join();
    }

private:
    std::thread m_thread;
};

class DialogsOnXvfb : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(createAsyncEventWindow());
        DETAIL::setWindowBackend(DETAIL::WindowBackend::X11);
        ASSERT_TRUE(registerWindowClasses());
        initKeyTables();
        m_app = new RecordingApp;
        ASSERT_TRUE(m_module.setApplication(m_app));
    }
    void TearDown() override
    {
        disconnectDisplayX11();
        refreshMonitors();
        m_server.reset();
        m_module.destroyApplication();
        destroyAsyncEventWindow();
    }
    bool startServer(bool blackRoot = false)
    {
        m_server = std::make_unique<TestSupport::XvfbTestServer>(24, blackRoot);
        if (!m_server->running()) return false;
        if (!connectDisplayX11(m_server->display().c_str())) return false;
        refreshMonitors();
        refreshKeyLayout();
        return true;
    }
    std::string display() const { return m_server->display(); }
    // An owner window shown at the place.
    void showOwner(Probe<PopupWindow>& owner, int x, int y, int width, int height)
    {
        WindowParams params;
        params.setRect(x, y, width, height);
        params.styleFlags = PopupNoCaption;
        ASSERT_TRUE(owner.create(params));
        owner.setVisible(true);
        Observer look(display());
        ASSERT_TRUE(pumpUntil([&] { return look.viewable(owner.getNativeHandle()); }));
    }

    Module m_module;
    RecordingApp* m_app = nullptr;
    std::unique_ptr<TestSupport::XvfbTestServer> m_server;
};

#define START_SERVER()                                                                       \
    if (!startServer()) GTEST_SKIP() << "Xvfb unavailable"

} // namespace

TEST_F(DialogsOnXvfb, ADefaultDialogIsCentredModalAndKeepsItsOwnerFromInput)
{
    START_SERVER();
    Probe<PopupWindow> owner;
    showOwner(owner, 50, 60, 300, 200);
    ProbeDialog dialog;
    WindowParams params;
    params.setTitle(u"Preferences");
    params.setParent(&owner);
    std::atomic<bool> checked{false};
    Rect where;
    ::Window transient = 0;
    bool modal = false, dialogType = false, runningSeen = false;
    Worker worker([&] {
        Observer user(display());
        if (!user.waitForDialog(dialog)) return;
        const uint64_t id = dialog.handle.load();
        where = user.geometry(id);
        XGetTransientForHint(user.get(), id, &transient);
        modal = user.hasAtom(id, "_NET_WM_STATE", "_NET_WM_STATE_MODAL");
        dialogType = user.hasAtom(id, "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_DIALOG");
        runningSeen = dialog.isRunning();
        // A click on the owner while the dialog runs reaches nobody.
        user.moveTo(100, 100);
        user.click(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        checked = true;
        dialog.close();
    });
    ASSERT_TRUE(dialog.runModal(params));
    ASSERT_TRUE(checked.load());
    EXPECT_EQ(where, (Rect{860, 440, 1060, 640}));
    EXPECT_EQ(transient, owner.getNativeHandle());
    EXPECT_TRUE(modal);
    EXPECT_TRUE(dialogType);
    EXPECT_TRUE(runningSeen);
    EXPECT_FALSE(dialog.isRunning());
    EXPECT_EQ(dialog.getImpl(), nullptr);
    EXPECT_EQ(dialog.getParent(), &owner);
    EXPECT_EQ(owner.count(EventMouse), 0);
    // What a dialog hears of: made, sized, gone; no paint, no input.
    ASSERT_FALSE(dialog.types.empty());
    EXPECT_EQ(dialog.types.front(), EventQuerySizeLimits);
    EXPECT_EQ(dialog.count(EventWindowCreated), 1);
    EXPECT_EQ(dialog.types.back(), EventWindowDestroyed);
    for (int32_t type : dialog.types) {
        EXPECT_NE(type, EventWindowPaint);
        EXPECT_FALSE(type >= 1000 && type < 1300) << type;
        EXPECT_NE(type, EventWindowActivated);
    }
    // The owner takes input again.
    Observer user(display());
    user.moveTo(100, 100);
    user.click(1);
    EXPECT_TRUE(pumpUntil([&] { return owner.count(EventMouse) >= 2; }));
    owner.close();
}

// A dialog's window erases nothing when it is mapped: until the first frame
// of its content lands it shows what lay under it (here the black root), so
// a dialog over the splash never flashes a white rectangle.
TEST_F(DialogsOnXvfb, AMappedDialogShowsNoWhiteBeforeItsFirstFrame)
{
    if (!startServer(true)) GTEST_SKIP() << "Xvfb unavailable";
    ProbeDialog dialog; // paints nothing
    WindowParams params;
    params.setTitle(u"Loading");
    bool looked = false;
    int whitePixels = -1;
    Worker worker([&] {
        Observer user(display());
        if (!user.waitForDialog(dialog)) return;
        const uint64_t id = dialog.handle.load();
        XWindowAttributes a{};
        if (XGetWindowAttributes(user.get(), id, &a) && a.width > 0 && a.height > 0) {
            if (XImage* image = XGetImage(user.get(), id, 0, 0, unsigned(a.width), unsigned(a.height), AllPlanes,
                                          ZPixmap)) {
                whitePixels = 0;
                for (int y = 0; y < a.height; ++y)
                    for (int x = 0; x < a.width; ++x)
                        whitePixels += (XGetPixel(image, x, y) & 0xFFFFFF) == 0xFFFFFF;
                XDestroyImage(image);
                looked = true;
            }
        }
        dialog.close();
    });
    ASSERT_TRUE(dialog.runModal(params));
    ASSERT_TRUE(looked);
    EXPECT_EQ(whitePixels, 0);
}

// With a window manager: the dialog gets its frame, stays centred with it,
// and has the keyboard while it runs.
TEST_F(DialogsOnXvfb, UnderAWindowManager)
{
    START_SERVER();
    TestSupport::OpenboxTestProcess wm(display());
    if (!wm.running()) GTEST_SKIP() << "openbox unavailable: " << wm.whyNotRunning();
    refreshMonitors();
    Probe<PopupWindow> owner;
    showOwner(owner, 50, 60, 300, 200);
    ProbeDialog dialog;
    WindowParams params;
    params.setTitle(u"About");
    params.setParent(&owner);
    Rect where;
    bool framed = false;
    Worker worker([&] {
        Observer user(display());
        if (user.waitForDialog(dialog)) {
            const uint64_t id = dialog.handle.load();
            where = user.geometry(id);
            ::Window root = 0, parent = 0;
            ::Window* children = nullptr;
            unsigned int count = 0;
            XQueryTree(user.get(), id, &root, &parent, &children, &count);
            if (children) XFree(children);
            framed = parent != root;
        }
        dialog.close();
    });
    ASSERT_TRUE(dialog.runModal(params));
    EXPECT_TRUE(framed);
    EXPECT_EQ(where.width(), 200);
    EXPECT_EQ(where.height(), 200);
    const Rect work = getWorkArea();
    EXPECT_NEAR(where.left + 100, work.left + work.width() / 2, 20);
    EXPECT_NEAR(where.top + 100, work.top + work.height() / 2, 40);
    owner.close();
}

// Without a parent the dialog belongs to the program's topmost window that
// is not a popup; with only popups, to the last one seen from the top.
TEST_F(DialogsOnXvfb, WithoutAParentTheOwnerIsFound)
{
    START_SERVER();
    Probe<PopupWindow> tool;
    showOwner(tool, 400, 60, 200, 100);
    ::Window transient = 0;
    auto run = [&] {
        ProbeDialog dialog;
        transient = 0;
        Worker worker([&] {
            Observer user(display());
            if (user.waitForDialog(dialog)) XGetTransientForHint(user.get(), dialog.handle.load(), &transient);
            dialog.close();
        });
        EXPECT_TRUE(dialog.runModal(WindowParams()));
    };
    run();
    EXPECT_EQ(transient, tool.getNativeHandle());

    StandaloneWindow main;
    WindowParams params;
    params.setRect(50, 60, 300, 200);
    ASSERT_TRUE(main.create(params));
    main.setVisible(true);
    Observer look(display());
    ASSERT_TRUE(pumpUntil([&] { return look.viewable(main.getNativeHandle()); }));
    tool.bringToTop();
    pumpFor(std::chrono::milliseconds(50));
    run();
    EXPECT_EQ(transient, main.getNativeHandle());
    main.close();
    tool.close();
}

TEST_F(DialogsOnXvfb, APositionEndsTheCentring)
{
    START_SERVER();
    for (const bool clientSize : {true, false}) {
        SCOPED_TRACE(clientSize);
        ProbeDialog dialog;
        WindowParams params;
        params.setRect(301, 151, 240, 161);
        if (clientSize) params.flags |= WindowParamClientSize;
        Rect where;
        Worker worker([&] {
            Observer user(display());
            if (user.waitForDialog(dialog)) where = user.geometry(dialog.handle.load());
            dialog.close();
        });
        ASSERT_TRUE(dialog.runModal(params));
        // Without a window manager there is no frame: both sizes are the
        // client's. Dialog units keep even pixels.
        EXPECT_EQ(where, (Rect{300, 150, 540, 310}));
    }
}

TEST_F(DialogsOnXvfb, EscapeCancelsOnlyWhenAllowedAndIsTheDialogsOwn)
{
    START_SERVER();
    ProbeDialog dialog;
    dialog.setCloseFlags(DialogCloseFromFrame);
    bool stillShown = false;
    Worker worker([&] {
        Observer user(display());
        if (!user.waitForDialog(dialog)) return dialog.close(), void();
        user.tap(XK_Escape);
        user.tap(XK_a);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        stillShown = user.viewable(dialog.handle.load());
        dialog.setCloseFlags(DialogCloseFromFrame | DialogCloseByCancel);
        user.tap(XK_Escape);
    });
    ASSERT_TRUE(dialog.runModal(WindowParams()));
    EXPECT_TRUE(stillShown);
    EXPECT_EQ(dialog.count(EventQueryCancelDialog), 2);
    EXPECT_EQ(dialog.answers, (std::vector<bool>{false, true}));
    // The keys were the dialog's: nothing reached the application.
    for (int32_t type : m_app->types) EXPECT_FALSE(type >= 1100 && type < 1200) << type;
}

TEST_F(DialogsOnXvfb, TheCloseBoxAsksTheDialog)
{
    START_SERVER();
    // A dialog whose handler does not answer the question stays open; the
    // worker's request ends it through the cancel command.
    {
        ProbeDialog dialog;
        dialog.ignoreClose = true;
        bool stillShown = false;
        Worker worker([&] {
            Observer user(display());
            if (!user.waitForDialog(dialog)) return dialog.close(), void();
            user.sendClose(dialog.handle.load());
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            stillShown = user.viewable(dialog.handle.load());
            dialog.close();
        });
        ASSERT_TRUE(dialog.runModal(WindowParams()));
        EXPECT_TRUE(stillShown);
        EXPECT_EQ(dialog.count(EventQueryClose), 2); // the close box and the request
        EXPECT_EQ(dialog.count(EventQueryCancelDialog), 1);
    }
    // closeFlags decide: without bit 0 the close box does nothing.
    {
        ProbeDialog dialog;
        dialog.setCloseFlags(DialogCloseByCancel);
        bool stillShown = false;
        Worker worker([&] {
            Observer user(display());
            if (!user.waitForDialog(dialog)) return dialog.close(), void();
            user.sendClose(dialog.handle.load());
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            stillShown = user.viewable(dialog.handle.load());
            dialog.setCloseFlags(DialogCloseFromFrame);
            user.sendClose(dialog.handle.load());
        });
        ASSERT_TRUE(dialog.runModal(WindowParams()));
        EXPECT_TRUE(stillShown);
        EXPECT_EQ(dialog.answers, (std::vector<bool>{false, true}));
        EXPECT_EQ(dialog.count(EventQueryCancelDialog), 0);
    }
}

TEST_F(DialogsOnXvfb, ASecondDialogWhileOneIsMadeIsRefusedAndNestingAfterwardsWorks)
{
    START_SERVER();
    ProbeDialog outer, inner, late;
    bool refused = false, innerRan = false;
    outer.onCreated = [&] {
        // Still being made: no other dialog now.
        refused = !inner.runModal(WindowParams());
    };
    // Later, from inside the outer dialog's loop, a dialog of its own.
    EventTarget* opener = nullptr;
    struct Opener : EventTarget {
        std::function<void()> run;
        bool handleEvent(int32_t, void*) override
        {
            run();
            return true;
        }
    } open;
    open.run = [&] {
        WindowParams params;
        params.setParent(&outer);
        innerRan = late.runModal(params);
    };
    opener = &open;
    const uint32_t id = registerAsyncEventTarget(opener);
    Worker worker([&] {
        Observer user(display());
        if (!user.waitForDialog(outer)) return outer.close(), void();
        postAsyncCommand(id, 1);
        if (user.waitForDialog(late)) user.tap(XK_Escape);
        user.waitFor([&] { return !late.isRunning(); });
        outer.close();
    });
    ASSERT_TRUE(outer.runModal(WindowParams()));
    unregisterAsyncEventTarget(id);
    EXPECT_TRUE(refused);
    EXPECT_TRUE(innerRan);
    EXPECT_EQ(inner.count(EventWindowCreated), 0);
    EXPECT_EQ(late.count(EventWindowDestroyed), 1);
    EXPECT_EQ(outer.count(EventWindowDestroyed), 1);
}

// A window inside a dialog has the keyboard (a form of it) when the dialog
// opens another: once that one has ended, the keyboard is that window's
// again, not the outer dialog's frame, which would take only Escape.
TEST_F(DialogsOnXvfb, TheWindowThatHadTheKeyboardHasItBackAfterANestedDialog)
{
    START_SERVER();
    ProbeDialog outer, late;
    ChildWindow content;
    outer.onCreated = [&] {
        WindowParams params;
        params.setSize(10, 10);
        params.setParent(&outer);
        content.create(params);
    };
    struct Opener : EventTarget {
        std::function<void()> run;
        bool handleEvent(int32_t, void*) override
        {
            run();
            return true;
        }
    } open;
    bool contentHadIt = false;
    open.run = [&] {
        content.setFocus();
        contentHadIt = pumpUntil([&] {
            DETAIL::WindowSystemX11* system = DETAIL::WindowSystemX11::existing();
            return system && system->focusWindow() == content.getNativeHandle();
        });
        WindowParams params;
        params.setParent(&outer);
        late.runModal(params);
    };
    const uint32_t id = registerAsyncEventTarget(&open);
    std::atomic<bool> focusBack{false};
    Worker worker([&] {
        Observer user(display());
        if (!user.waitForDialog(outer)) return outer.close(), void();
        postAsyncCommand(id, 1);
        if (user.waitForDialog(late)) user.tap(XK_Escape);
        user.waitFor([&] { return !late.isRunning(); });
        focusBack = user.waitFor([&] { return user.focus() == content.getNativeHandle(); });
        outer.close();
    });
    ASSERT_TRUE(outer.runModal(WindowParams()));
    unregisterAsyncEventTarget(id);
    ASSERT_TRUE(contentHadIt);
    EXPECT_EQ(late.count(EventWindowDestroyed), 1);
    EXPECT_TRUE(focusBack.load()) << "the keyboard stayed with the outer dialog's frame";
}

namespace {

// Opens a dialog from its key-down handler.
class Opener : public Probe<PopupWindow> {
public:
    bool handleEvent(int32_t type, void* event) override
    {
        if (type == EventKeyDown && dialog) {
            WindowParams params;
            params.setParent(this);
            ran = dialog->runModal(params);
            return true;
        }
        return Probe<PopupWindow>::handleEvent(type, event);
    }
    ProbeDialog* dialog = nullptr;
    bool ran = false;
};

} // namespace

// The dialog's loop runs inside the handling of an X event: the window
// events that follow still reach the dialog (Escape ends it).
TEST_F(DialogsOnXvfb, ADialogOpenedByAKeyPressRunsOnTheEventsThatFollow)
{
    START_SERVER();
    Opener owner;
    ProbeDialog dialog;
    owner.dialog = &dialog;
    showOwner(owner, 50, 60, 300, 200);
    ASSERT_TRUE(owner.setFocus());
    Observer user(display());
    ASSERT_TRUE(pumpUntil([&] { return user.focus() == owner.getNativeHandle(); }));
    std::atomic<bool> timedOut{false};
    Worker worker([&] {
        Observer hand(display());
        hand.tap(XK_o);
        if (hand.waitForDialog(dialog)) {
            hand.tap(XK_Escape);
        } else {
            timedOut = true;
            dialog.close();
        }
    });
    ASSERT_TRUE(pumpUntil([&] { return owner.ran; }, std::chrono::seconds(20)));
    EXPECT_FALSE(timedOut.load());
    EXPECT_EQ(dialog.count(EventQueryCancelDialog), 1);
    owner.close();
}

TEST_F(DialogsOnXvfb, EndDialogAndAutoDelete)
{
    START_SERVER();
    bool destroyed = false;
    auto* dialog = new ProbeDialog;
    dialog->destroyed = &destroyed;
    dialog->setAutoDelete(true);
    dialog->onCreated = [dialog] { dialog->endDialog(); };
    ASSERT_TRUE(dialog->runModal(WindowParams()));
    // Ended before its loop ran, gone with its window.
    EXPECT_TRUE(destroyed);
}

namespace {

// Counts the GUI tick's dispatches.
struct TickCounter : EventTarget {
    bool handleEvent(int32_t type, void*) override
    {
        if (type == EventTimer) ++ticks;
        return type == EventTimer;
    }
    int ticks = 0;
};

// The application's starvation check before each posted event.
struct StarvationObserver : EventLoopObserver {
    void beforePostedEvent() override { dispatchTimersIfStarved(); }
    void afterLoopEvent() override {}
};

struct Sink : EventTarget {
    std::function<void()> run;
    bool handleEvent(int32_t, void*) override
    {
        if (run) run();
        return true;
    }
};

} // namespace

// A nested dialog loop runs the tick once for the expiries it finds, and
// keeps it running at its pace while the dialog is open.
TEST_F(DialogsOnXvfb, TheGuiTickRunsOnceForEachExpiryWhileADialogIsOpen)
{
    START_SERVER();
    ASSERT_TRUE(setBaseTick(20));
    StarvationObserver observer;
    EventLoopObserver* previous = setEventLoopObserver(&observer);
    TickCounter counter;
    TimerNode* tick = counter.startTimer(20);
    ASSERT_TRUE(pumpUntil([&] { return counter.ticks >= 2; }));

    // The dialog is made while the GUI thread has been busy for five ticks
    // and a post waits: its loop's first pass finds both.
    ProbeDialog dialog;
    Sink sink;
    const uint32_t sinkId = registerAsyncEventTarget(&sink);
    int atCreation = 0;
    dialog.onCreated = [&] {
        atCreation = counter.ticks;
        postAsyncCommand(sinkId, 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    };
    sink.run = [&] { dialog.endDialog(); };
    ASSERT_TRUE(dialog.runModal(WindowParams()));
    EXPECT_EQ(counter.ticks - atCreation, 1);

    // Open for a while with posts streaming in: ticks keep their pace.
    ProbeDialog open;
    sink.run = nullptr;
    std::atomic<bool> stop{false};
    int before = 0;
    auto started = std::chrono::steady_clock::now();
    open.onCreated = [&] {
        before = counter.ticks;
        started = std::chrono::steady_clock::now();
    };
    Worker poster([&] {
        while (!stop.load()) {
            postAsyncCommand(sinkId, 1);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    Worker closer([&] {
        Observer user(display());
        user.waitForDialog(open);
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        open.close();
    });
    ASSERT_TRUE(open.runModal(WindowParams()));
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    stop = true;
    const int ticks = counter.ticks - before;
    // Every expiry of the window once, and one more: an expiry due while
    // the dialog was being made (on a busy machine) is delivered after it.
    EXPECT_LE(ticks, elapsed / 20 + 2);
    EXPECT_GE(ticks, elapsed / 20 / 4);
    unregisterAsyncEventTarget(sinkId);
    counter.stopTimer(tick);
    setEventLoopObserver(previous);
}
