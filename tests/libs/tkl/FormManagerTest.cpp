// The form manager on a frame of the test's own that records what the
// manager asks of its window: composing into the back buffer, what is
// invalidated, sizes, focus, the keyboard control and tooltips. The window
// hosts' ownership rules and the window adaptor's lifetime run on the
// headless window backend.

#include "libs/tkl/FormManager.h"

#include "libs/gp/UpdateRegion.h"
#include "libs/tkl/ControlEvents.h"
#include "libs/tkl/Frame.h"
#include "libs/tkl/ResourceManager.h"
#include "libs/tkl/Window.h"
#include "libs/uia/Application.h"
#include "libs/uia/Events.h"
#include "libs/uia/MouseEvent.h"
#include "libs/uia/Picture.h"
#include "libs/uia/Timer.h"
#include "libs/uia/WindowImpl.h"
#include "libs/uia/WindowImplHeadless.h"
#include "libs/uia/WindowParams.h"
#include "tests/libs/tkl/FormRig.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace FormRig;
using Hcy::TKL::FormManager;
using Hcy::TKL::Frame;
using Hcy::TKL::ManagerContainer;
using Hcy::TKL::Size;
using Hcy::UIA::Picture;

namespace {

constexpr uint32_t kRed = 0xFFC00000;
constexpr uint32_t kGreen = 0xFF00A000;
constexpr uint32_t kBlue = 0xFF0000C0;
constexpr uint32_t kYellow = 0xFFE0E000;
constexpr uint32_t kGrey = 0xFF808080;

// A window as the form manager sees it, in memory: it records every request.
class RecordingFrame : public Frame {
public:
    explicit RecordingFrame(FormManager* manager) : Frame(nullptr, manager, false) {}
    Hcy::UIA::WindowBase* getNativeWindow() override { return nullptr; }
    const Hcy::UIA::WindowBase* getNativeWindow() const override { return nullptr; }
    bool hasNoWindow() const override { return !windowExists; }
    void grabKeyboard() override { calls.push_back("grabKeyboard"); }
    void releaseKeyboard() override { calls.push_back("releaseKeyboard"); }
    void captureMouse() override { calls.push_back("captureMouse"); }
    void releaseMouse() override { calls.push_back("releaseMouse"); }
    Hcy::UIA::Size getClientSize() const override { return client; }
    void setClientSize(Hcy::UIA::Size size) override
    {
        sizesSet.push_back(size);
        client = size;
    }
    Point clientToScreen(Point p) const override { return Point{p.x + 100, p.y + 50}; }
    void invalidateAll() override { ++wholeInvalidations; }
    void invalidateRect(const Rect& rect) override { invalidated.push_back(rect); }
    void setCursor(uint32_t kind) override { cursors.push_back(int32_t(kind)); }
    void resetCursor() override { cursors.push_back(-1); }

    bool windowExists = true;
    Hcy::UIA::Size client;
    std::vector<Hcy::UIA::Size> sizesSet;
    std::vector<Rect> invalidated;
    int wholeInvalidations = 0;
    std::vector<std::string> calls;
    std::vector<int32_t> cursors;
};

// A manager that records what a subclass would show as tooltips.
class TooltipManager : public FormManager {
public:
    void showTooltip(Point position, const Hcy::GP::String& text, bool firstTime) override
    {
        shown.push_back({position, text, firstTime});
    }
    void hideTooltip() override { ++hides; }
    Hcy::GP::String resolveTooltipText(const Hcy::GP::String& text) override { return u"[" + text + u"]"; }
    struct Shown {
        Point position;
        Hcy::GP::String text;
        bool firstTime;
    };
    std::vector<Shown> shown;
    int hides = 0;
};

// A control that takes the keyboard focus.
class FocusControl : public TestControl {
public:
    FocusControl(std::string name, Log* log, Rect rect) : TestControl(std::move(name), log, rect, 3, true)
    {
        setFocusable(true);
    }
    // The focus flag follows the focus moves as a control's does.
    bool handleEvent(int32_t type, void* event) override
    {
        const bool taken = TestControl::handleEvent(type, event);
        if (type == Hcy::TKL::EventFocusMoved || type == Hcy::TKL::EventKeyboardControlLost)
            Control::handleEvent(type, event);
        return taken;
    }
};

class FormManagerTest : public ::testing::Test {
protected:
    void SetUp() override { FormManager::tooltipSettings() = FormManager::TooltipSettings{}; }

    TestForm& newForm(const std::string& name, Size size, uint32_t colour)
    {
        forms.push_back(std::make_unique<TestForm>(name, &log));
        TestForm& form = *forms.back();
        form.logOwnEvents = false;
        form.setSize(size);
        form.setBackgroundColour(colour);
        return form;
    }
    void tick()
    {
        Hcy::UIA::TimerEvent event{nullptr, 20};
        manager.onTimer(&event);
    }
    // The forms painted wholly, each at its place, as the window should
    // show them.
    std::unique_ptr<Picture> composed(int32_t width, int32_t height)
    {
        auto expected = picture(width, height, 0);
        for (uint32_t i = 0; i < manager.formCount(); ++i) {
            Hcy::TKL::Form* form = manager.getForm(i);
            if (!form->isVisible()) continue;
            const Rect slot = manager.formRect(form);
            expected->setOrigin(slot.left, slot.top);
            form->paintTo(*expected, Hcy::GP::UpdateRegion(Hcy::GP::RegionRect{0, 0, slot.width(), slot.height()}));
            expected->resetOrigin();
        }
        return expected;
    }
    static bool samePixels(const Picture& a, const Picture& b)
    {
        if (a.width() != b.width() || a.height() != b.height()) return false;
        for (int32_t y = 0; y < a.height(); ++y)
            for (int32_t x = 0; x < a.width(); ++x)
                if (a.pixel(x, y) != b.pixel(x, y)) return false;
        return true;
    }
    Hcy::UIA::MouseEvent press(int32_t x, int32_t y, int32_t action = Hcy::UIA::MouseDown)
    {
        Hcy::UIA::MouseEvent event;
        event.x = x;
        event.y = y;
        event.button = Hcy::UIA::MouseLeft;
        event.action = action;
        return event;
    }
    void moveTo(int32_t x, int32_t y)
    {
        Hcy::UIA::MouseMoveEvent move;
        move.x = x;
        move.y = y;
        manager.handleEvent(Hcy::UIA::EventMouseMove, &move);
    }

    RegionPool pool;
    Log log;
    // Borrowed by the manager: they outlive it.
    std::vector<std::unique_ptr<TestForm>> forms;
    TooltipManager manager;
    RecordingFrame frame{&manager};
};

// ---- painting ------------------------------------------------------------------

// The window's creation composes every form into the back buffer; a later
// change reaches the window on the next tick as exactly the changed
// control's rectangle, in window coordinates.
TEST_F(FormManagerTest, FullPaintComposesTheFormsAndATickPaintsOnlyWhatChanged)
{
    TestForm& top = newForm("top", Size{60, 40}, kRed);
    TestForm& bottom = newForm("bottom", Size{60, 30}, kGreen);
    top.add("a", Rect{10, 10, 30, 20}, 3, true, kBlue);
    TestControl* b = bottom.add("b", Rect{5, 5, 25, 15}, 3, true, kBlue);
    manager.addForm(&top, 0, 0, 60, 40, true);
    manager.appendForm(&bottom, true);
    EXPECT_EQ(manager.backBuffer().width(), 60);
    EXPECT_EQ(manager.backBuffer().height(), 70);

    frame.invalidated.clear();
    manager.handleEvent(Hcy::UIA::EventWindowCreated, nullptr);
    EXPECT_TRUE(samePixels(manager.backBuffer(), *composed(60, 70)));
    EXPECT_EQ(frame.invalidated, (std::vector<Rect>{{0, 0, 60, 40}, {0, 40, 60, 70}}));

    frame.invalidated.clear();
    tick();
    EXPECT_TRUE(frame.invalidated.empty()) << "nothing changed";

    b->colour = kYellow;
    b->invalidate();
    tick();
    EXPECT_EQ(frame.invalidated, (std::vector<Rect>{{5, 45, 25, 55}}));
    EXPECT_EQ(manager.backBuffer().pixel(5, 45), kYellow);
    EXPECT_TRUE(samePixels(manager.backBuffer(), *composed(60, 70)));
}

// Two controls changed at the form's two ends are painted and shown apart:
// what lies between them is neither painted nor sent to the window again
// (many faders moved by a controller repaint their handles, not the mixer).
TEST_F(FormManagerTest, ChangesFarApartArePaintedApartNotTheSpanBetween)
{
    TestForm& form = newForm("wide", Size{200, 20}, kGrey);
    TestControl* left = form.add("l", Rect{0, 5, 10, 15}, 3, true, kBlue);
    TestControl* right = form.add("r", Rect{190, 5, 200, 15}, 3, true, kBlue);
    manager.addForm(&form, 0, 0, 200, 20, true);
    manager.handleEvent(Hcy::UIA::EventWindowCreated, nullptr);
    tick();
    // A mark between them that only a repaint of the span would wipe.
    manager.backBuffer().fillRect(100, 10, 1, 1, kYellow);

    left->colour = kRed;
    right->colour = kGreen;
    left->invalidate();
    right->invalidate();
    frame.invalidated.clear();
    tick();
    EXPECT_EQ(frame.invalidated, (std::vector<Rect>{{0, 5, 10, 15}, {190, 5, 200, 15}}));
    EXPECT_EQ(manager.backBuffer().pixel(5, 10), kRed);
    EXPECT_EQ(manager.backBuffer().pixel(195, 10), kGreen);
    EXPECT_EQ(manager.backBuffer().pixel(100, 10), kYellow) << "the span between was painted";
}

// A form's repaint region of more rectangles than the limit is painted and
// invalidated as its bounding rectangle; at the limit, rectangle by
// rectangle.
TEST_F(FormManagerTest, ARegionOfMoreThanTheLimitBecomesItsBoundingRectangle)
{
    for (const int count : {200, 201}) {
        SCOPED_TRACE(count);
        TestForm& form = newForm("many" + std::to_string(count), Size{80, 60}, kGrey);
        std::vector<TestControl*> controls;
        for (int i = 0; i < count; ++i) {
            const int32_t x = (i % 20) * 4, y = (i / 20) * 4;
            controls.push_back(form.add("c", Rect{x, y, x + 2, y + 2}, 3, true, kBlue));
        }
        manager.removeAllForms();
        manager.addForm(&form, 0, 0, 80, 60, true);
        tick();
        for (TestControl* c : controls) c->invalidate();
        frame.invalidated.clear();
        tick();
        if (count <= FormManager::kDefaultRepaintRectLimit) {
            EXPECT_EQ(frame.invalidated.size(), size_t(count));
        } else {
            const int32_t rows = (count + 19) / 20;
            EXPECT_EQ(frame.invalidated, (std::vector<Rect>{{0, 0, 78, (rows - 1) * 4 + 2}}));
        }
    }
}

// A full paint asked for while a paint runs does nothing; a tick while a
// tick runs is dropped.
TEST_F(FormManagerTest, PaintsAndTicksDoNotNest)
{
    TestForm& form = newForm("form", Size{40, 30}, kGrey);
    TestControl* c = form.add("c", Rect{0, 0, 10, 10}, 3, true, kBlue);
    manager.addForm(&form, 0, 0, 40, 30, true);

    struct Nesting : TestControl {
        using TestControl::TestControl;
        void paint(Picture& picture) override
        {
            TestControl::paint(picture);
            if (manager) manager->handleEvent(Hcy::UIA::EventWindowCreated, nullptr);
        }
        FormManager* manager = nullptr;
    };
    auto nesting = std::make_unique<Nesting>("nesting", &log, Rect{20, 0, 30, 10}, 3, true, kRed);
    Nesting* n = nesting.get();
    n->manager = &manager;
    form.addControl(std::move(nesting));
    c->paints = n->paints = 0;
    manager.handleEvent(Hcy::UIA::EventWindowCreated, nullptr);
    EXPECT_EQ(c->paints, 1);
    EXPECT_EQ(n->paints, 1);
    n->manager = nullptr;

    int ticks = 0;
    form.onEvent = [&](int32_t type) {
        if (type != Hcy::UIA::EventTimer) return;
        ++ticks;
        tick();
    };
    tick();
    EXPECT_EQ(ticks, 1);
}

// The overlay form lies over every form: painted over what the forms
// repaint, and the forms repainted under whatever only the overlay changed;
// once it hides, the forms show again.
TEST_F(FormManagerTest, TheOverlayIsDrawnOverEveryForm)
{
    TestForm& top = newForm("top", Size{60, 40}, kRed);
    TestForm& bottom = newForm("bottom", Size{60, 30}, kGreen);
    TestControl* a = top.add("a", Rect{0, 30, 60, 40}, 3, true, kBlue);
    manager.addForm(&top, 0, 0, 60, 40, true);
    manager.appendForm(&bottom, true);
    manager.handleEvent(Hcy::UIA::EventWindowCreated, nullptr);

    // Borrowed by the overlay form; the test keeps it.
    TestControl tip("tip", &log, Rect{20, 20, 40, 60}, 3, true, kYellow);
    tip.setId(77);
    ASSERT_TRUE(manager.showTooltipControl(&tip));
    EXPECT_TRUE(manager.overlayForm().isVisible());
    EXPECT_EQ(manager.tooltipControlId(), 77);
    tick();
    EXPECT_EQ(manager.backBuffer().pixel(25, 35), kYellow);
    EXPECT_EQ(manager.backBuffer().pixel(25, 45), kYellow);

    // A form repaints under the overlay: the overlay is drawn again on top.
    a->colour = kGrey;
    a->invalidate();
    frame.invalidated.clear();
    tick();
    EXPECT_EQ(manager.backBuffer().pixel(10, 35), kGrey);
    EXPECT_EQ(manager.backBuffer().pixel(25, 35), kYellow);

    // Only the overlay changed: the forms under it are repainted first.
    top.backgroundClips.clear();
    bottom.backgroundClips.clear();
    tip.colour = 0x80000000 | (kBlue & 0xFFFFFF); // a tint shows what lies under it
    tip.invalidate();
    tick();
    EXPECT_FALSE(top.backgroundClips.empty());
    EXPECT_FALSE(bottom.backgroundClips.empty());
    // Painted once over the fresh form pixels, not over the old tip.
    const uint32_t underTop = manager.backBuffer().pixel(25, 35);
    EXPECT_NE(underTop, kYellow);
    EXPECT_NE(underTop, kGrey);

    ASSERT_TRUE(manager.hideTooltipControl());
    EXPECT_FALSE(manager.overlayForm().isVisible());
    EXPECT_EQ(manager.overlayForm().findControl(77), nullptr);
    tick();
    EXPECT_EQ(manager.backBuffer().pixel(25, 35), kGrey);
    EXPECT_EQ(manager.backBuffer().pixel(25, 45), kGreen);
    EXPECT_EQ(tip.form(), nullptr);
}

// ---- sizes ------------------------------------------------------------------

TEST_F(FormManagerTest, SizeQueriesAreAnsweredForOneResizableFormOnly)
{
    TestForm& form = newForm("form", Size{500, 350}, kGrey);
    form.setMinimumSize(true, Size{400, 300});
    form.setDefaultSize(Size{520, 360});
    manager.addForm(&form, 0, 0, 500, 350, true);

    Hcy::UIA::SizeLimits limits;
    ASSERT_TRUE(manager.handleEvent(Hcy::UIA::EventQuerySizeLimits, &limits));
    EXPECT_EQ(limits.flags & 1u, 1u);
    EXPECT_EQ(limits.minimumWidth, 400);
    EXPECT_EQ(limits.minimumHeight, 300);
    Hcy::UIA::ZoomSize zoom;
    ASSERT_TRUE(manager.handleEvent(Hcy::UIA::EventQueryZoomSize, &zoom));
    EXPECT_EQ(zoom.clientWidth, 520);
    EXPECT_EQ(zoom.clientHeight, 360);

    TestForm& second = newForm("second", Size{100, 100}, kGrey);
    manager.appendForm(&second, true);
    Hcy::UIA::SizeLimits none;
    Hcy::UIA::ZoomSize noZoom;
    EXPECT_FALSE(manager.handleEvent(Hcy::UIA::EventQuerySizeLimits, &none));
    EXPECT_FALSE(manager.handleEvent(Hcy::UIA::EventQueryZoomSize, &noZoom));
    EXPECT_EQ(none.flags, 0u);
    EXPECT_EQ(noZoom.clientWidth, 0);
}

// The window's new size resizes its one resizable form, never below its
// minimum; a window of no size at all is taken as 1 x 1.
TEST_F(FormManagerTest, ResizingTheWindowResizesItsOneResizableForm)
{
    TestForm& form = newForm("form", Size{500, 350}, kGrey);
    form.setMinimumSize(true, Size{400, 300});
    manager.addForm(&form, 0, 0, 500, 350, true);
    ASSERT_EQ(frame.client, (Hcy::UIA::Size{500, 350}));

    const struct {
        Hcy::UIA::Size client;
        Size form;
    } cases[] = {{{640, 480}, {640, 480}}, {{300, 200}, {400, 300}}, {{0, 0}, {400, 300}}, {{450, 310}, {450, 310}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.client.width << "x" << c.client.height);
        frame.client = c.client;
        frame.sizesSet.clear();
        int32_t state = Hcy::UIA::WindowRestored;
        manager.handleEvent(Hcy::UIA::EventWindowSized, &state);
        EXPECT_EQ(form.getSize(), c.form);
        EXPECT_EQ(manager.formRect(&form), (Rect{0, 0, c.form.width, c.form.height}));
        EXPECT_EQ(manager.backBuffer().width(), c.form.width);
        // The window is not sized back while it is being sized.
        EXPECT_TRUE(frame.sizesSet.empty());
        EXPECT_TRUE(manager.isResizeHandling());
    }
}

// formsChanged: the back buffer and the overlay take the forms' extent and
// the window its client size; memory is given back on shrinking unless
// kept.
TEST_F(FormManagerTest, FormsChangedSizesTheBufferTheOverlayAndTheWindow)
{
    TestForm& big = newForm("big", Size{200, 100}, kGrey);
    TestForm& small = newForm("small", Size{50, 20}, kGrey);
    manager.addForm(&big, 0, 0, 200, 100, true);
    manager.addForm(&small, 0, 100, 50, 120, true);
    EXPECT_EQ(frame.sizesSet.back(), (Hcy::UIA::Size{200, 120}));
    EXPECT_EQ(manager.overlayForm().getSize(), (Size{200, 120}));
    EXPECT_EQ(manager.backBuffer().width(), 200);
    EXPECT_EQ(manager.backBuffer().height(), 120);
    const size_t allocated = manager.backBuffer().allocatedSize();

    manager.showForm(&big, false);
    EXPECT_EQ(frame.sizesSet.back(), (Hcy::UIA::Size{50, 120}));
    EXPECT_EQ(manager.backBuffer().width(), 50);
    EXPECT_LT(manager.backBuffer().allocatedSize(), allocated);

    manager.showForm(&big, true);
    manager.setKeepBackBuffer(true);
    manager.showForm(&big, false);
    EXPECT_EQ(manager.backBuffer().width(), 50);
    EXPECT_EQ(manager.backBuffer().allocatedSize(), allocated);

    // A size at least the extent makes the buffer that big at once.
    manager.setKeepBackBuffer(true, Hcy::UIA::Size{300, 200});
    EXPECT_EQ(manager.backBuffer().width(), 300);

    // Without a native window the window is left alone.
    frame.windowExists = false;
    frame.sizesSet.clear();
    manager.showForm(&big, true);
    EXPECT_TRUE(frame.sizesSet.empty());
}

TEST_F(FormManagerTest, StackFormsStacksTheVisibleFormsFromTheTop)
{
    TestForm& a = newForm("a", Size{100, 30}, kGrey);
    TestForm& hidden = newForm("hidden", Size{100, 50}, kGrey);
    TestForm& b = newForm("b", Size{80, 20}, kGrey);
    TestForm& c = newForm("c", Size{90, 10}, kGrey);
    manager.addForm(&a, 5, 7, 105, 37, true);
    manager.addForm(&hidden, 0, 200, 100, 250, false);
    manager.addForm(&b, 40, 300, 120, 320, true);
    manager.addForm(&c, 0, 0, 90, 10, true);
    manager.stackForms(nullptr);
    EXPECT_EQ(manager.formRect(&a), (Rect{0, 0, 100, 30}));
    EXPECT_EQ(manager.formRect(&hidden), (Rect{0, 200, 100, 250}));
    EXPECT_EQ(manager.formRect(&b), (Rect{0, 30, 80, 50}));
    EXPECT_EQ(manager.formRect(&c), (Rect{0, 50, 90, 60}));
    EXPECT_TRUE(b.wholeFormDirty());

    // From a form on: those before it keep their places.
    manager.moveForm(&a, Point{3, 3});
    manager.moveForm(&c, Point{0, 90});
    manager.stackForms(&b);
    EXPECT_EQ(manager.formRect(&a), (Rect{3, 3, 103, 33}));
    EXPECT_EQ(manager.formRect(&b), (Rect{0, 30, 80, 50}));
    EXPECT_EQ(manager.formRect(&c), (Rect{0, 50, 90, 60}));
}

// ---- capture, cursor, coordinates -----------------------------------------------

// The requests of forms reach the native window through the frame; window
// conversions go through the frame's client-to-screen, the overlay form's
// coordinates are the window's.
TEST_F(FormManagerTest, CaptureCursorAndCoordinatesReachTheFrame)
{
    TestForm& top = newForm("top", Size{50, 40}, kGrey);
    TestForm& bottom = newForm("bottom", Size{50, 40}, kGrey);
    TestControl* c = bottom.add("c", Rect{10, 10, 20, 20}, 3, true);
    manager.addForm(&top, 0, 0, 50, 40, true);
    manager.addForm(&bottom, 0, 40, 50, 80, true);
    frame.calls.clear();

    c->captureMouse();
    EXPECT_EQ(manager.captureForm(), &bottom);
    EXPECT_EQ(frame.calls, (std::vector<std::string>{"captureMouse"}));
    c->captureMouse(); // the same form again: nothing more
    EXPECT_EQ(frame.calls.size(), 1u);
    // The window lost the capture: the forms hear it and it ends.
    log.clear();
    EXPECT_TRUE(manager.handleEvent(Hcy::UIA::EventWindowCaptureLost, nullptr));
    EXPECT_EQ(manager.captureForm(), nullptr);
    EXPECT_EQ(frame.calls, (std::vector<std::string>{"captureMouse", "releaseMouse"}));
    EXPECT_EQ(log, (Log{seen("c", Hcy::TKL::EventCaptureEnded)}));

    c->setCursor(5);
    c->resetCursor();
    EXPECT_EQ(frame.cursors, (std::vector<int32_t>{5, -1}));
    EXPECT_EQ(manager.cursorKind(), 0u);

    EXPECT_EQ(c->toScreen(Point{1, 2}), (Point{101, 92}));
    EXPECT_EQ(c->rectToClient(Rect{1, 2, 3, 4}), (Rect{1, 42, 3, 44}));
    EXPECT_EQ(manager.toWindowRect(&bottom, Rect{0, 0, 5, 5}), (Rect{100, 90, 105, 95}));
    EXPECT_EQ(manager.toWindowPoint(&manager.overlayForm(), Point{7, 8}), (Point{107, 58}));
}

// ---- focus --------------------------------------------------------------------

TEST_F(FormManagerTest, TheFocusMovesDropsAndFollowsVisibility)
{
    TestForm& one = newForm("one", Size{100, 50}, kGrey);
    TestForm& two = newForm("two", Size{100, 50}, kGrey);
    auto a = std::make_unique<FocusControl>("A", &log, Rect{0, 0, 20, 20});
    auto b = std::make_unique<FocusControl>("B", &log, Rect{30, 0, 50, 20});
    auto c = std::make_unique<FocusControl>("C", &log, Rect{0, 0, 20, 20});
    FocusControl* A = a.get();
    FocusControl* B = b.get();
    FocusControl* C = c.get();
    one.addControl(std::move(a));
    one.addControl(std::move(b));
    two.addControl(std::move(c));
    manager.addForm(&one, 0, 0, 100, 50, true);
    manager.addForm(&two, 0, 50, 100, 100, true);

    manager.setFocusControl(A, &one, true);
    EXPECT_TRUE(A->hasFocus());
    EXPECT_EQ(frame.calls, (std::vector<std::string>{"grabKeyboard"}));

    log.clear();
    manager.setFocusControl(B, &one, true);
    // Every control heard that the focus left before B got it.
    EXPECT_EQ(log, (Log{seen("B", Hcy::TKL::EventFocusMoved), seen("A", Hcy::TKL::EventFocusMoved),
                        seen("C", Hcy::TKL::EventFocusMoved)}));
    EXPECT_FALSE(A->hasFocus());
    EXPECT_TRUE(B->hasFocus());
    EXPECT_EQ(manager.focusControl(), B);
    EXPECT_EQ(manager.focusForm(), &one);

    // Disabled or hidden, the focus control loses the focus.
    B->setEnabled(false);
    EXPECT_EQ(manager.focusControl(), nullptr);
    EXPECT_FALSE(B->hasFocus());
    manager.setFocusControl(A, &one, true);
    A->setVisible(false);
    EXPECT_EQ(manager.focusControl(), nullptr);

    // Hiding the focus form drops the focus; hiding another form does not.
    manager.setFocusControl(C, &two, true);
    manager.showForm(&one, false);
    EXPECT_EQ(manager.focusControl(), C);
    manager.showForm(&two, false);
    EXPECT_EQ(manager.focusControl(), nullptr);
    EXPECT_EQ(manager.focusForm(), nullptr);
    EXPECT_FALSE(C->hasFocus());
}

// ---- the keyboard control ------------------------------------------------------

class TestApplication : public Hcy::UIA::Application {};

struct TestModule : Hcy::UIA::AppModule {
    bool init() override { return true; }
    void exit(bool) override {}
};

TEST_F(FormManagerTest, TheKeyboardControlHearsKeysFirstUntilThePointerLeavesIt)
{
    TestModule module;
    auto* application = new TestApplication;
    ASSERT_TRUE(module.setApplication(application));

    TestForm& form = newForm("form", Size{100, 50}, kGrey);
    auto e = std::make_unique<FocusControl>("edit", &log, Rect{0, 0, 40, 20});
    FocusControl* edit = e.get();
    edit->takes = {Hcy::UIA::EventKeyDown};
    TestControl* other = form.add("other", Rect{50, 0, 90, 20}, 3, true);
    other->takes = {Hcy::UIA::EventKeyUp};
    form.addControl(std::move(e));
    manager.addForm(&form, 0, 0, 100, 50, true);

    edit->beginEdit();
    EXPECT_EQ(manager.getKeyboardControl(), edit);
    EXPECT_TRUE(application->isTextInput());

    // Keys: the keyboard control first; what it leaves goes to the form.
    log.clear();
    Hcy::UIA::KeyEvent key;
    key.keyCode = 'A';
    EXPECT_TRUE(manager.handleEvent(Hcy::UIA::EventKeyDown, &key));
    EXPECT_EQ(log, (Log{seen("edit", Hcy::UIA::EventKeyDown)}));
    log.clear();
    EXPECT_TRUE(manager.handleEvent(Hcy::UIA::EventKeyUp, &key));
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.front(), seen("edit", Hcy::UIA::EventKeyUp));
    EXPECT_EQ(log.back(), seen("other", Hcy::UIA::EventKeyUp));

    // A press that nobody takes, outside the field: the editing ends (the
    // control hears 100002) and the forms still had the press.
    log.clear();
    auto outside = press(70, 40);
    EXPECT_FALSE(manager.handleEvent(Hcy::UIA::EventMouse, &outside));
    EXPECT_EQ(manager.getKeyboardControl(), nullptr);
    EXPECT_FALSE(application->isTextInput());
    EXPECT_EQ(log, (Log{seen("edit", Hcy::TKL::EventKeyboardControlLost)}));

    // A release does not end it; the window losing the keyboard does.
    edit->beginEdit();
    auto release = press(70, 40, Hcy::UIA::MouseUp);
    manager.handleEvent(Hcy::UIA::EventMouse, &release);
    EXPECT_EQ(manager.getKeyboardControl(), edit);
    EXPECT_TRUE(manager.handleEvent(Hcy::UIA::EventWindowFocusLost, nullptr));
    EXPECT_EQ(manager.getKeyboardControl(), nullptr);
    EXPECT_FALSE(application->isTextInput());

    // A press another control takes is that control's business: the
    // editing goes on.
    edit->beginEdit();
    other->takes.insert(Hcy::UIA::EventMouse);
    auto onOther = press(60, 10);
    EXPECT_TRUE(manager.handleEvent(Hcy::UIA::EventMouse, &onOther));
    EXPECT_EQ(manager.getKeyboardControl(), edit);
    manager.clearKeyboardControl();
    EXPECT_FALSE(application->isTextInput());
    manager.removeAllForms();
    module.destroyApplication();
}

// ---- tooltips -----------------------------------------------------------------

TEST_F(FormManagerTest, TooltipsFollowThePointerAndTheTicks)
{
    TestForm& form = newForm("form", Size{100, 50}, kGrey);
    TestControl* tipped = form.add("tipped", Rect{0, 0, 40, 20}, 3, true);
    tipped->setTooltip(u"Gain");
    form.add("plain", Rect{50, 0, 90, 20}, 3, true);
    manager.addForm(&form, 0, 0, 100, 50, true);
    manager.setTooltipsEnabled(true);

    moveTo(10, 10);
    EXPECT_EQ(manager.showCountdown(), 12);
    EXPECT_EQ(manager.tooltipPosition(), (Point{20, 0}));
    for (int i = 0; i < 11; ++i) tick();
    EXPECT_TRUE(manager.shown.empty());
    // Another move restarts the delay.
    moveTo(12, 10);
    for (int i = 0; i < 11; ++i) tick();
    EXPECT_TRUE(manager.shown.empty());
    tick();
    ASSERT_EQ(manager.shown.size(), 1u);
    EXPECT_EQ(manager.shown[0].text, u"[Gain]");
    EXPECT_EQ(manager.shown[0].position, (Point{22, 0}));
    EXPECT_TRUE(manager.shown[0].firstTime);

    // Queried again on every 13th tick while shown.
    for (int i = 0; i < 12; ++i) tick();
    EXPECT_EQ(manager.shown.size(), 1u);
    tick();
    ASSERT_EQ(manager.shown.size(), 2u);
    EXPECT_FALSE(manager.shown[1].firstTime);
    for (int i = 0; i < 13; ++i) tick();
    EXPECT_EQ(manager.shown.size(), 3u);

    // Over an area without a tooltip it goes at once.
    const int hides = manager.hides;
    moveTo(60, 10);
    EXPECT_EQ(manager.hides, hides + 1);
    EXPECT_EQ(manager.showCountdown(), -1);
    EXPECT_EQ(manager.refreshCountdown(), -1);
    for (int i = 0; i < 30; ++i) tick();
    EXPECT_EQ(manager.shown.size(), 3u);

    // A press hides it too.
    moveTo(10, 10);
    auto click = press(10, 10);
    manager.handleEvent(Hcy::UIA::EventMouse, &click);
    EXPECT_EQ(manager.showCountdown(), -1);
    for (int i = 0; i < 30; ++i) tick();
    EXPECT_EQ(manager.shown.size(), 3u);

    // A text that changed meanwhile to nothing: the refresh hides it.
    moveTo(10, 10);
    for (int i = 0; i < 12; ++i) tick();
    ASSERT_EQ(manager.shown.size(), 4u);
    tipped->setTooltip(u"");
    const int before = manager.hides;
    for (int i = 0; i < 13; ++i) tick();
    EXPECT_EQ(manager.hides, before + 1);
    EXPECT_EQ(manager.refreshCountdown(), -1);

    // Switched off: hidden.
    manager.setTooltipsEnabled(false);
    EXPECT_EQ(manager.hides, before + 2);
}

// While the overlay form is shown it sees pointer and keyboard events
// first, its tooltip control takes the wheel, and it answers tooltip
// requests; a lost capture reaches it as the end of its capture.
TEST_F(FormManagerTest, TheShownOverlayHearsFirst)
{
    TestForm& form = newForm("form", Size{100, 50}, kGrey);
    TestControl* under = form.add("under", Rect{0, 0, 100, 50}, 3, true);
    under->setTooltip(u"Under");
    under->takes = {Hcy::UIA::EventMouse, Hcy::UIA::EventMouseWheel};
    manager.addForm(&form, 0, 0, 100, 50, true);
    TestControl tip("tip", &log, Rect{10, 10, 30, 30}, 3, true);
    tip.setId(5);
    tip.setTooltip(u"Tip");
    tip.takes = {Hcy::UIA::EventMouse, Hcy::UIA::EventMouseWheel};
    manager.showTooltipControl(&tip);

    log.clear();
    auto onTip = press(15, 15);
    EXPECT_TRUE(manager.handleEvent(Hcy::UIA::EventMouse, &onTip));
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.front(), seen("tip", Hcy::UIA::EventMouse, Point{15, 15}));
    for (const Seen& s : log) EXPECT_NE(s.who, "under");
    log.clear();
    Hcy::UIA::WheelEvent wheel;
    wheel.x = 60;
    wheel.y = 40;
    EXPECT_TRUE(manager.handleEvent(Hcy::UIA::EventMouseWheel, &wheel));
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().who, "tip") << "the wheel goes to the tooltip control wherever the pointer is";
    Hcy::TKL::TooltipRequest request = tooltipRequest(60, 40);
    EXPECT_FALSE(manager.handleEvent(Hcy::TKL::EventTooltipRequest, &request)) << "the overlay answers, not the form";
    request = tooltipRequest(15, 15);
    EXPECT_TRUE(manager.handleEvent(Hcy::TKL::EventTooltipRequest, &request));
    EXPECT_EQ(request.text, u"Tip");

    tip.captureMouse();
    log.clear();
    manager.handleEvent(Hcy::UIA::EventWindowCaptureLost, nullptr);
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.front(), seen("tip", Hcy::TKL::EventCaptureEnded));

    manager.hideTooltipControl();
    moveTo(60, 40); // the pointer over the form: its tooltip requests go there
    request = tooltipRequest(60, 40);
    EXPECT_TRUE(manager.handleEvent(Hcy::TKL::EventTooltipRequest, &request));
    EXPECT_EQ(request.text, u"Under");
}

// ---- hosts ------------------------------------------------------------------

class CountedManager : public FormManager {
public:
    explicit CountedManager(int* destroyed) : m_destroyed(destroyed) {}
    ~CountedManager() override { ++*m_destroyed; }

private:
    int* m_destroyed;
};

struct Container : ManagerContainer {
    using ManagerContainer::ManagerContainer;
    Hcy::UIA::WindowBase* getNativeWindow() override { return nullptr; }
    const Hcy::UIA::WindowBase* getNativeWindow() const override { return nullptr; }
};

TEST(ManagerContainerTest, OwnsTheManagerItMadeOrWasGiven)
{
    RegionPool pool;
    TestForm form;
    {
        Container made(nullptr, nullptr, false);
        ASSERT_NE(made.formManager(), nullptr);
        EXPECT_TRUE(made.ownsFormManager());
        made.formManager()->addForm(&form, 0, 0, 10, 10, true);
        EXPECT_EQ(form.formContainer(), made.formManager());
    }
    // The container deleted its manager, which let the form go.
    EXPECT_EQ(form.formContainer(), nullptr);

    int destroyed = 0;
    CountedManager kept(&destroyed);
    {
        Container borrowing(nullptr, &kept, false);
        EXPECT_EQ(borrowing.formManager(), &kept);
    }
    EXPECT_EQ(destroyed, 0);

    int replaced = 0;
    Container owning(nullptr, new CountedManager(&replaced), true);
    owning.setFormManager(&kept, false);
    EXPECT_EQ(replaced, 1);
    owning.setFormManager(&kept, false);
    EXPECT_EQ(destroyed, 0);

    // A child container takes its parent's resource manager.
    Hcy::TKL::ResourceManager resources;
    owning.setResourceManager(&resources);
    Container child(&owning, nullptr, false);
    EXPECT_EQ(child.resourceManager(), &resources);
}

// The tooltip control is the caller's: a manager that goes while it is
// shown hands it back instead of deleting it with its overlay form.
TEST(ManagerContainerTest, AManagerGoingWithItsTooltipShownLeavesTheControl)
{
    RegionPool pool;
    TestControl tip("tip", nullptr, Rect{0, 0, 4, 4}, 3, true);
    tip.setId(3);
    {
        Container host(nullptr, nullptr, false);
        ASSERT_TRUE(host.formManager()->showTooltipControl(&tip));
        EXPECT_EQ(tip.form(), &host.formManager()->overlayForm());
    }
    EXPECT_EQ(tip.form(), nullptr);
    tip.setRect(Rect{1, 1, 5, 5}); // still a live control
}

// The window adaptor on the headless backend: its tick from creation to
// destruction, what its destruction does first, and events that come after
// the native window went.
TEST(WindowHostTest, TickPaintAndDestructionOrder)
{
    RegionPool pool;
    Hcy::UIA::DETAIL::setWindowBackend(Hcy::UIA::DETAIL::WindowBackend::Headless);
    ASSERT_TRUE(Hcy::UIA::registerWindowClasses());
    const size_t timersBefore = Hcy::UIA::timerCount();
    FormManager manager;
    TestForm form;
    form.setSize(Size{30, 20});
    form.setBackgroundColour(kGreen);
    TestControl* c = form.add("c", Rect{5, 5, 15, 15}, 3, true, kBlue);
    TestControl tip("tip", nullptr, Rect{0, 0, 4, 4}, 3, true, kYellow);
    tip.setId(9);
    auto window = std::make_unique<Hcy::TKL::Window<Hcy::UIA::PopupWindow>>(nullptr, &manager, false);
    manager.addForm(&form, 0, 0, 30, 20, true);
    Hcy::UIA::WindowParams params;
    params.setRect(0, 0, 30, 20);
    ASSERT_TRUE(window->create(params));
    EXPECT_EQ(Hcy::UIA::timerCount(), timersBefore + 1);
    ASSERT_NE(window->tickSubscription(), nullptr);
    window->setVisible(true);
    window->update();
    auto* impl = static_cast<Hcy::UIA::DETAIL::WindowImplHeadless*>(window->getImpl());
    ASSERT_NE(impl, nullptr);
    EXPECT_EQ(impl->surface().pixel(6, 6), kBlue);
    EXPECT_EQ(impl->surface().pixel(20, 6), kGreen);

    // A change reaches the window's surface with the next tick.
    c->colour = kRed;
    c->invalidate();
    Hcy::UIA::dispatchTimers();
    window->update();
    EXPECT_EQ(impl->surface().pixel(6, 6), kRed);

    manager.showTooltipControl(&tip);
    window.reset();
    // The tooltip control was handed back, the tick ended, and the manager
    // (not owned) no longer knows the window.
    EXPECT_FALSE(manager.overlayForm().isVisible());
    EXPECT_EQ(manager.overlayForm().findControl(9), nullptr);
    EXPECT_EQ(Hcy::UIA::timerCount(), timersBefore);
    EXPECT_EQ(manager.getWindow(), nullptr);
    // Events after the window went: nothing breaks, nothing is painted
    // outside the buffer.
    c->invalidate();
    Hcy::UIA::TimerEvent event{nullptr, 20};
    manager.onTimer(&event);
    manager.handleEvent(Hcy::UIA::EventWindowSized, nullptr);
    manager.handleEvent(Hcy::UIA::EventWindowCreated, nullptr);
    manager.removeAllForms();
}

// A form that removes itself while handling its own event.
TEST_F(FormManagerTest, AFormRemovedDuringItsOwnEvent)
{
    TestForm& form = newForm("form", Size{40, 30}, kGrey);
    TestForm& other = newForm("other", Size{40, 30}, kGrey);
    form.add("c", Rect{0, 0, 40, 30}, 3, true);
    manager.addForm(&form, 0, 0, 40, 30, true);
    manager.addForm(&other, 0, 30, 40, 60, true);
    form.onEvent = [&](int32_t type) {
        if (type == Hcy::UIA::EventMouse) manager.removeForm(&form);
    };
    auto click = press(5, 5);
    manager.handleEvent(Hcy::UIA::EventMouse, &click);
    EXPECT_EQ(manager.formCount(), 1u);
    EXPECT_EQ(manager.formRect(&other), (Rect{0, 30, 40, 60}));
    tick();
    EXPECT_EQ(manager.backBuffer().height(), 60);
}

} // namespace
