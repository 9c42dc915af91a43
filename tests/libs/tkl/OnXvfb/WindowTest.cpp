// A native window showing forms, on an X server of the test's own: the
// screen, read back, equals the forms composed by the test into a picture
// of its own, and a change reaches the screen with the next tick as a paint
// of only the changed control's area.

#include "libs/tkl/Window.h"

#include "libs/tkl/Control.h"
#include "libs/uia/DeviceContext.h"
#include "libs/uia/Events.h"
#include "libs/uia/Timer.h"
#include "libs/uia/WindowParams.h"
#include "tests/libs/tkl/FormRig.h"
#include "tests/libs/tkl/OnXvfb/XvfbRig.h"
#include "tests/support/XTestHand.h"

#include <X11/keysym.h>

#include <gtest/gtest.h>

#include <vector>

using Hcy::UIA::Point;
using Hcy::UIA::Rect;

namespace {

constexpr uint32_t kSlate = 0xFF304050;
constexpr uint32_t kSand = 0xFFC0A070;
constexpr uint32_t kRed = 0xFFD02020;
constexpr uint32_t kTeal = 0xFF20A0A0;
constexpr uint32_t kPlum = 0xFF803070;

// Records the area of each paint it gets before showing the back buffer.
class PaintedWindow : public Hcy::TKL::Window<Hcy::UIA::PopupWindow> {
public:
    using Window::Window;
    bool handleEvent(int32_t type, void* event) override
    {
        if (type == Hcy::UIA::EventWindowPaint && event)
            paints.push_back(*static_cast<Hcy::UIA::DeviceContext*>(event)->paintRect());
        return Window::handleEvent(type, event);
    }
    std::vector<Rect> paints;
};

class FormWindowOnXvfb : public XvfbRig::ToolkitOnXvfb {};

#define START()                                                                              \
    if (!start()) GTEST_SKIP() << "Xvfb unavailable"

TEST_F(FormWindowOnXvfb, TheScreenShowsTheFormsAndAChangeAfterTheNextTick)
{
    resources.add("FRM", 10,
                  XvfbRig::form(200, 120, kSlate,
                                {XvfbRig::label(1, Rect{10, 10, 90, 40}, kRed), XvfbRig::label(2, Rect{100, 60, 190, 110}, kTeal)}));
    resources.add("FRM", 11, XvfbRig::form(200, 50, kSand, {XvfbRig::label(3, Rect{20, 5, 60, 45}, kPlum)}));
    START();

    Hcy::TKL::Form top, bottom;
    PaintedWindow window;
    window.setResourceManager(&toolkitResources);
    Hcy::TKL::FormManager* manager = window.formManager();
    manager->loadAndAddForm(&top, 10, 0, 0, 200, 120, true);
    manager->loadAndAppendForm(&bottom, 11, true);
    ASSERT_EQ(manager->getExtent(), (Hcy::UIA::Size{200, 170}));

    Hcy::UIA::WindowParams params;
    params.setRect(30, 40, 200, 170);
    params.styleFlags = Hcy::UIA::PopupNoCaption;
    ASSERT_TRUE(window.create(params));
    ASSERT_NE(window.tickSubscription(), nullptr);
    window.setVisible(true);
    ASSERT_TRUE(WindowTests::pumpUntil([&] { return !window.paints.empty(); }));
    settle();

    const auto expected = compose({{10, Point{0, 0}}, {11, Point{0, 120}}});
    TestSupport::XScreenshot shot(display(), window.getNativeHandle(), 0, 0, 200, 170);
    ASSERT_TRUE(shot.valid());
    EXPECT_EQ(shot.differences(expected->pixels(), 200), (std::vector<std::pair<int, int>>{}));

    // One label of the lower form hides: the next tick paints its area,
    // and only that.
    bottom.setControlVisible(3, false);
    window.paints.clear();
    Hcy::UIA::dispatchTimers();
    ASSERT_TRUE(WindowTests::pumpUntil([&] { return !window.paints.empty(); }));
    settle();
    EXPECT_EQ(window.paints, (std::vector<Rect>{{20, 125, 60, 165}}));
    const auto changed = compose({{10, Point{0, 0}}, {11, Point{0, 120}}}, [](Hcy::TKL::Form& f, size_t i) {
        if (i == 1) f.setControlVisible(3, false);
    });
    TestSupport::XScreenshot after(display(), window.getNativeHandle(), 0, 0, 200, 170);
    EXPECT_EQ(after.differences(changed->pixels(), 200), (std::vector<std::pair<int, int>>{}));
    EXPECT_EQ(after.pixel(30, 130), after.pixelOf(kSand));

    // The window goes: its tick ends with it.
    const size_t timers = Hcy::UIA::timerCount();
    window.close();
    settle();
    EXPECT_EQ(window.tickSubscription(), nullptr);
    EXPECT_EQ(Hcy::UIA::timerCount(), timers - 1);
    manager->removeAllForms();
}

// A control that edits: it takes the focus and hears what it asked for.
class EditControl : public FormRig::TestControl {
public:
    EditControl(FormRig::Log* log, Rect rect) : TestControl("edit", log, rect, 3, true, kTeal) { setFocusable(true); }
    bool handleEvent(int32_t type, void* event) override
    {
        if (type == Hcy::UIA::EventKeyDown && event) keys.push_back(static_cast<Hcy::UIA::KeyEvent*>(event)->keyCode);
        const bool taken = TestControl::handleEvent(type, event);
        if (type == Hcy::TKL::EventFocusMoved || type == Hcy::TKL::EventKeyboardControlLost)
            Control::handleEvent(type, event);
        return taken;
    }
    std::vector<uint32_t> keys;
};

// A user's clicks and keys take the server's whole way to the control, in
// the control's form's coordinates; the keyboard control has the keys and
// the application's text-input flag until a click elsewhere.
TEST_F(FormWindowOnXvfb, ClicksAndKeysReachTheControlsInTheirFormsCoordinates)
{
    resources.add("FRM", 13, XvfbRig::form(200, 60, kSlate, {}));
    START();
    FormRig::Log log;
    Hcy::TKL::Form top;
    FormRig::TestForm bottom("bottom", &log);
    bottom.logOwnEvents = false;
    bottom.setSize(Hcy::TKL::Size{200, 80});
    bottom.setBackgroundColour(kSand);
    auto owned = std::make_unique<EditControl>(&log, Rect{20, 10, 120, 40});
    EditControl* edit = owned.get();
    edit->takes = {Hcy::UIA::EventMouse, Hcy::UIA::EventKeyDown};
    bottom.addControl(std::move(owned));
    PaintedWindow window;
    window.setResourceManager(&toolkitResources);
    window.formManager()->loadAndAddForm(&top, 13, 0, 0, 200, 60, true);
    window.formManager()->addForm(&bottom, 0, 60, 200, 140, true);
    Hcy::UIA::WindowParams params;
    params.setRect(50, 50, 200, 140);
    params.styleFlags = Hcy::UIA::PopupNoCaption;
    ASSERT_TRUE(window.create(params));
    window.setVisible(true);
    ASSERT_TRUE(WindowTests::pumpUntil([&] { return !window.paints.empty(); }));
    settle();

    auto heard = [&](int32_t type, Point at) {
        for (const FormRig::Seen& s : log)
            if (s.who == "edit" && s.type == type && s.point == at) return true;
        return false;
    };
    TestSupport::XTestHand hand(display());
    hand.moveTo(50 + 30, 50 + 60 + 15);
    hand.click(1);
    ASSERT_TRUE(WindowTests::pumpUntil([&] { return heard(Hcy::UIA::EventMouse, Point{30, 15}); }));

    edit->beginEdit();
    settle();
    EXPECT_TRUE(m_application->isTextInput());
    ASSERT_TRUE(WindowTests::pumpUntil([&] { return hand.focus() == window.getNativeHandle(); }));
    hand.tap(XK_a);
    ASSERT_TRUE(WindowTests::pumpUntil([&] { return !edit->keys.empty(); }));
    EXPECT_EQ(edit->keys.front() & Hcy::UIA::KeyCodeKeyMask, uint32_t('A'));

    // A click on the other form, where nothing takes it: the editing ends.
    hand.moveTo(50 + 150, 50 + 20);
    hand.click(1);
    ASSERT_TRUE(WindowTests::pumpUntil([&] { return !m_application->isTextInput(); }));
    EXPECT_TRUE(heard(Hcy::TKL::EventKeyboardControlLost, Point{}));
    EXPECT_EQ(window.formManager()->getKeyboardControl(), nullptr);
    window.close();
    window.formManager()->removeAllForms();
}

// One resizable form: the window's size limits are the form's minimum, and
// resizing the window resizes the form, never below its minimum.
TEST_F(FormWindowOnXvfb, AResizableFormFollowsItsWindow)
{
    resources.add("FRM", 12,
                  XvfbRig::form(300, 200, kSlate, {XvfbRig::label(1, Rect{10, 10, 50, 50}, kRed)},
                                Hcy::UIA::Size{240, 160}));
    START();
    Hcy::TKL::Form form;
    PaintedWindow window;
    window.setResourceManager(&toolkitResources);
    window.formManager()->loadAndAddForm(&form, 12, 0, 0, 300, 200, true);
    ASSERT_TRUE(form.isResizable());
    Hcy::UIA::WindowParams params;
    params.setRect(0, 0, 300, 200);
    params.styleFlags = Hcy::UIA::PopupNoCaption | Hcy::UIA::PopupResizable;
    ASSERT_TRUE(window.create(params));
    window.setVisible(true);
    settle();
    XSizeHints hints{};
    long supplied = 0;
    ASSERT_TRUE(XGetWMNormalHints(Hcy::UIA::displayX11(), window.getNativeHandle(), &hints, &supplied));
    EXPECT_TRUE(hints.flags & PMinSize);
    EXPECT_EQ(hints.min_width, 240);
    EXPECT_EQ(hints.min_height, 160);

    window.setSize(Hcy::UIA::Size{400, 260}, true);
    ASSERT_TRUE(WindowTests::pumpUntil([&] { return form.getSize() == Hcy::TKL::Size{400, 260}; }));
    EXPECT_EQ(window.formManager()->backBuffer().width(), 400);
    // Without a window manager nothing enforces the hints: the form keeps
    // its minimum all the same.
    window.setSize(Hcy::UIA::Size{100, 80}, true);
    settle();
    WindowTests::pumpFor(std::chrono::milliseconds(200));
    EXPECT_EQ(form.getSize(), (Hcy::TKL::Size{240, 160}));
    window.close();
    window.formManager()->removeAllForms();
}

} // namespace
