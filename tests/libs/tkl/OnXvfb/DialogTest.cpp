// Dialogs that show forms, run modally on an X server of the test's own: the
// size and frame a dialog takes from its forms, the child window that shows
// them, a resize by someone else reaching the form, and the about box that
// ends on its close control only.

#include "libs/tkl/Dialog.h"

#include "libs/tkl/ControlEvents.h"
#include "libs/uia/Events.h"
#include "libs/uia/Timer.h"
#include "libs/uia/WindowParams.h"
#include "tests/libs/tkl/OnXvfb/XvfbRig.h"
#include "tests/support/OpenboxTestProcess.h"
#include "tests/support/XTestHand.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

using Hcy::UIA::Rect;

namespace {

constexpr uint32_t kSlate = 0xFF304050;
constexpr uint32_t kRed = 0xFFD02020;
constexpr uint32_t kTeal = 0xFF20A0A0;

// Remembers its native window for the test's other thread.
class RecordingDialog : public Hcy::TKL::Dialog {
public:
    using Dialog::Dialog;
    bool handleEvent(int32_t type, void* event) override
    {
        if (type == Hcy::UIA::EventWindowCreated) handle.store(getNativeHandle());
        return Dialog::handleEvent(type, event);
    }
    std::atomic<uint64_t> handle{0};
};

// Ends the dialog once it reached the size: the resize came through.
class SizeWatchForm : public Hcy::TKL::Form {
public:
    void setSize(Hcy::TKL::Size size) override
    {
        Form::setSize(size);
        if (!dialog || getSize() != target) return;
        dialog->getSize(dialogClient, true);
        dialog->endDialog();
    }
    Hcy::UIA::Dialog* dialog = nullptr;
    Hcy::TKL::Size target;
    // The dialog's client size when the form reached the target.
    Hcy::UIA::Size dialogClient;
};

// The user's side, on a thread of its own with an X connection of its own.
class User : public TestSupport::XTestHand {
public:
    using XTestHand::XTestHand;
    Rect geometry(uint64_t window) const
    {
        ::Window root = 0;
        int x = 0, y = 0;
        unsigned int w = 0, h = 0, border = 0, depth = 0;
        XGetGeometry(get(), window, &root, &x, &y, &w, &h, &border, &depth);
        return Rect{x, y, x + int(w), y + int(h)};
    }
    ::Window firstChild(uint64_t window) const
    {
        ::Window root = 0, parent = 0, child = 0;
        ::Window* children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(get(), window, &root, &parent, &children, &count) && count) child = children[0];
        if (children) XFree(children);
        return child;
    }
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
};

class Worker {
public:
    explicit Worker(std::function<void()> body) : m_thread(std::move(body)) {}
    ~Worker() { join(); }
    // What the worker saw may be read after this.
    void join()
    {
        if (m_thread.joinable()) m_thread.join();
    }

private:
    std::thread m_thread;
};

class FormDialogOnXvfb : public XvfbRig::ToolkitOnXvfb {};

#define START()                                                                              \
    if (!start()) GTEST_SKIP() << "Xvfb unavailable"

TEST_F(FormDialogOnXvfb, TheParametersComeFromTheForms)
{
    resources.add("FRM", 20,
                  XvfbRig::form(160, 100, kSlate, {XvfbRig::label(1, Rect{10, 10, 50, 50}, kRed)},
                                Hcy::UIA::Size{120, 80}));
    resources.add("FRM", 21, XvfbRig::form(160, 40, kSlate, {}));
    START();
    RecordingDialog dialog;
    dialog.setResourceManager(&toolkitResources);
    Hcy::TKL::Form resizable, fixed;
    dialog.formManager()->loadAndAddForm(&resizable, 20, 0, 0, 160, 100, true);
    EXPECT_EQ(dialog.childWindow().formManager(), dialog.formManager());
    EXPECT_FALSE(dialog.childWindow().ownsFormManager());
    EXPECT_EQ(dialog.childWindow().resourceManager(), &toolkitResources);

    Hcy::UIA::WindowParams params;
    params.setPosition(30, 20);
    Hcy::UIA::WindowParams prepared = dialog.prepareParams(params);
    EXPECT_EQ(prepared.flags & (Hcy::UIA::WindowParamSize | Hcy::UIA::WindowParamClientSize),
              Hcy::UIA::WindowParamSize | Hcy::UIA::WindowParamClientSize);
    EXPECT_EQ((Rect{prepared.left, prepared.top, prepared.right, prepared.bottom}), (Rect{30, 20, 190, 120}));
    EXPECT_NE(prepared.styleFlags & Hcy::UIA::DialogSizable, 0u);

    // A given size stays; two forms or resize handling off: no sizing frame.
    params.setSize(300, 300);
    prepared = dialog.prepareParams(params);
    EXPECT_EQ(prepared.right - prepared.left, 300);
    dialog.formManager()->setResizeHandling(false);
    EXPECT_EQ(dialog.prepareParams(Hcy::UIA::WindowParams()).styleFlags & Hcy::UIA::DialogSizable, 0u);
    dialog.formManager()->setResizeHandling(true);
    dialog.formManager()->loadAndAppendForm(&fixed, 21, true);
    prepared = dialog.prepareParams(Hcy::UIA::WindowParams());
    EXPECT_EQ(prepared.styleFlags & Hcy::UIA::DialogSizable, 0u);
    EXPECT_EQ(prepared.bottom - prepared.top, 140);

    // With a parent container, its window owns the dialog.
    Hcy::TKL::Window<Hcy::UIA::PopupWindow> owner;
    Hcy::TKL::Dialog child(&owner, nullptr, false);
    prepared = child.prepareParams(Hcy::UIA::WindowParams());
    EXPECT_EQ(prepared.parent, &owner);
    EXPECT_NE(prepared.flags & Hcy::UIA::WindowParamParent, 0u);
    dialog.formManager()->removeAllForms();
}

// Made without a size, the dialog's client area is its form's extent and
// its child window covers it; resized from outside, the child window and
// then the form follow.
TEST_F(FormDialogOnXvfb, TheChildWindowAndTheFormFollowTheDialog)
{
    resources.add("FRM", 20,
                  XvfbRig::form(160, 100, kSlate, {XvfbRig::label(1, Rect{10, 10, 50, 50}, kRed)},
                                Hcy::UIA::Size{120, 80}));
    START();
    RecordingDialog dialog;
    dialog.setResourceManager(&toolkitResources);
    SizeWatchForm form;
    form.dialog = &dialog;
    form.target = Hcy::TKL::Size{240, 150};
    dialog.formManager()->loadAndAddForm(&form, 20, 0, 0, 160, 100, true);

    Rect client, child, childAfter, minimum;
    bool fixedSize = true;
    ::Window childWindow = 0;
    std::atomic<bool> ended{false};
    Worker worker([&] {
        User user(display());
        if (!user.waitFor([&] {
                const uint64_t id = dialog.handle.load();
                return id && user.viewable(id) && user.firstChild(id) != 0;
            })) {
            dialog.close();
            return;
        }
        const uint64_t id = dialog.handle.load();
        XSizeHints hints{};
        long supplied = 0;
        if (XGetWMNormalHints(user.get(), id, &hints, &supplied)) {
            if (hints.flags & PMinSize) minimum = Rect{0, 0, hints.min_width, hints.min_height};
            fixedSize = (hints.flags & PMaxSize) && hints.max_width == hints.min_width &&
                        hints.max_height == hints.min_height;
        }
        client = user.geometry(id);
        childWindow = user.firstChild(id);
        user.waitFor([&] { return user.viewable(childWindow); });
        child = user.geometry(childWindow);
        XResizeWindow(user.get(), id, 240, 150);
        XSync(user.get(), False);
        if (!user.waitFor([&] { return ended.load(); })) dialog.close();
        childAfter = user.geometry(childWindow);
    });
    Hcy::UIA::WindowParams params;
    params.setTitle(u"Settings");
    const bool ran = dialog.createWindow(params);
    ended = true;
    worker.join();
    ASSERT_TRUE(ran);
    // A sizing frame whose least size is the form's minimum.
    EXPECT_FALSE(fixedSize);
    EXPECT_EQ(minimum, (Rect{0, 0, 120, 80}));
    EXPECT_EQ(client.width(), 160);
    EXPECT_EQ(client.height(), 100);
    EXPECT_EQ(child, (Rect{0, 0, 160, 100}));
    EXPECT_EQ(form.getSize(), (Hcy::TKL::Size{240, 150}));
    EXPECT_EQ(form.dialogClient, (Hcy::UIA::Size{240, 150}));
    EXPECT_EQ(dialog.formManager()->formRect(&form), (Rect{0, 0, 240, 150}));
    EXPECT_EQ(dialog.formManager()->backBuffer().width(), 240);
    dialog.formManager()->removeAllForms();
}

// Under a window manager the form's minimum holds the dialog: a request for
// less gives the minimum, and the form follows the dialog to it.
TEST_F(FormDialogOnXvfb, UnderAWindowManagerTheFormsMinimumHoldsTheDialog)
{
    resources.add("FRM", 20,
                  XvfbRig::form(160, 100, kSlate, {XvfbRig::label(1, Rect{10, 10, 50, 50}, kRed)},
                                Hcy::UIA::Size{120, 80}));
    START();
    TestSupport::OpenboxTestProcess wm(display());
    if (!wm.running()) GTEST_SKIP() << "openbox unavailable: " << wm.whyNotRunning();
    Hcy::UIA::refreshMonitors();
    RecordingDialog dialog;
    dialog.setResourceManager(&toolkitResources);
    SizeWatchForm form;
    form.dialog = &dialog;
    form.target = Hcy::TKL::Size{120, 80};
    dialog.formManager()->loadAndAddForm(&form, 20, 0, 0, 160, 100, true);
    std::atomic<bool> ended{false};
    Worker worker([&] {
        User user(display());
        if (!user.waitFor([&] {
                const uint64_t id = dialog.handle.load();
                return id && user.viewable(id);
            })) {
            dialog.close();
            return;
        }
        const uint64_t id = dialog.handle.load();
        XResizeWindow(user.get(), id, 60, 40);
        XSync(user.get(), False);
        if (!user.waitFor([&] { return ended.load(); })) dialog.close();
    });
    Hcy::UIA::WindowParams params;
    params.setTitle(u"Settings");
    const bool ran = dialog.createWindow(params);
    ended = true;
    worker.join();
    ASSERT_TRUE(ran);
    EXPECT_EQ(form.getSize(), (Hcy::TKL::Size{120, 80}));
    // The window manager kept the dialog at the minimum the form gave it.
    EXPECT_EQ(form.dialogClient, (Hcy::UIA::Size{120, 80}));
    EXPECT_EQ(dialog.formManager()->backBuffer().width(), 120);
    dialog.formManager()->removeAllForms();
}

// The program's about box: its form comes from the resources; a click
// from any other control leaves it open, one from its close control ends
// it.
class TestAbout : public Hcy::TKL::AboutDialog2 {
public:
    int32_t formResourceId() const override { return 30; }
    Hcy::GP::String title() const override { return u"About Sorvane"; }
    int32_t closeControlId() const override { return 2; }
    void onFormLoaded(tAboutForm& form) override { loaded = form.controlCount(); }
    size_t loaded = 0;
};

// Clicks the about box's controls on the ticks of the GUI thread, while the
// dialog runs.
class Clicker : public Hcy::UIA::EventTarget {
public:
    explicit Clicker(TestAbout& about) : m_about(about) {}
    bool handleEvent(int32_t type, void*) override
    {
        if (type != Hcy::UIA::EventTimer) return false;
        ++ticks;
        Hcy::TKL::Form& form = m_about.aboutForm();
        if (ticks == 2 && form.findControl(1)) otherTaken = form.findControl(1)->notifyListeners(Hcy::TKL::EventValueChanged, nullptr);
        if (ticks == 3) runningAfterOther = m_about.isRunning();
        if (ticks == 4 && form.findControl(2)) {
            closeTaken = form.findControl(2)->notifyListeners(Hcy::TKL::EventValueChanged, nullptr);
            closedAt = ticks;
        }
        return true;
    }
    int ticks = 0;
    int closedAt = 0;
    bool otherTaken = true;
    bool runningAfterOther = false;
    bool closeTaken = false;

private:
    TestAbout& m_about;
};

TEST_F(FormDialogOnXvfb, TheAboutBoxEndsOnItsCloseControlOnly)
{
    resources.add("FRM", 30,
                  XvfbRig::form(200, 100, kSlate,
                                {XvfbRig::label(1, Rect{10, 10, 90, 40}, kRed), XvfbRig::label(2, Rect{110, 60, 190, 90}, kTeal)}));
    START();
    TestAbout about;
    EXPECT_TRUE(about.ownsFormManager());
    about.setResourceManager(&toolkitResources);
    Clicker clicker(about);
    Hcy::UIA::TimerNode* timer = clicker.startTimer(20);
    std::atomic<bool> ended{false};
    Worker watchdog([&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (!ended.load() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (!ended.load()) about.close();
    });
    const bool ran = about.run(nullptr);
    ended = true;
    watchdog.join();
    clicker.stopTimer(timer);
    ASSERT_TRUE(ran);
    EXPECT_EQ(about.loaded, 2u);
    EXPECT_FALSE(clicker.otherTaken);
    EXPECT_TRUE(clicker.runningAfterOther);
    EXPECT_TRUE(clicker.closeTaken);
    EXPECT_EQ(clicker.closedAt, 4);
    EXPECT_FALSE(about.isRunning());
    // Only clicks end it.
    EXPECT_FALSE(about.onControlEvent(2, Hcy::TKL::EventTouchBegin, nullptr));
}

} // namespace
