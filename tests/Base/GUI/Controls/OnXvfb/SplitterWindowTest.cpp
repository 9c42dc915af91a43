// The splitter between two panes in a native window on an X server of the
// test's own: an XTest drag of the bar moves the boundary by the pointer's
// movement, the listeners hear the ratio, the pointer takes the size shape
// over the bar only, and the screen, read back, equals the same form
// painted in the test's process with the boundary moved as far.

#include "Base/GUI/Controls/SplitterControl.h"

#include "libs/tkl/SubFormControl.h"
#include "libs/tkl/Window.h"
#include "libs/uia/Cursors.h"
#include "libs/uia/Events.h"
#include "libs/uia/WindowParams.h"
#include "tests/libs/tkl/OnXvfb/XvfbRig.h"
#include "tests/support/XTestHand.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace SplitterWindowTests {

using Hcy::TKL::Form;
using Hcy::TKL::SubFormControl;
using Hcy::UIA::Rect;

// The window's top left corner on the screen. XTest moves the pointer in screen coordinates, so
// each position below adds these to a point of the form: kLeft + 101 is form x 101, inside the
// bar's 100..104.
constexpr int32_t kLeft = 30, kTop = 40;

class PaintCountingWindow : public Hcy::TKL::Window<Hcy::UIA::PopupWindow> {
public:
    using Window::Window;
    bool handleEvent(int32_t type, void* event) override
    {
        // Counted before the base class handles the event, so a count above 0 says that a paint
        // has arrived, not that its drawing is on the screen. The test therefore still calls
        // settle() after waiting for it.
        if (type == Hcy::UIA::EventWindowPaint) ++paints;
        return Window::handleEvent(type, event);
    }
    int paints = 0;
};

// Keeps the ratios in the order they arrive. One drag may report several, so the test looks at the
// last.
struct Ratios : SplitterControlSink {
    void onSplitterMoved(float ratio) override { seen.push_back(ratio); }
    std::vector<float> seen;
};

// A host form 300 x 100: a left pane 0..100 and a right pane 104..280, each
// showing a form of its own colour (minimum width 40), the bar between.
struct Panes {
    Form host, leftForm, rightForm;
    SubFormControl* left = nullptr;
    SubFormControl* right = nullptr;
    SplitterControl* bar = nullptr;

    explicit Panes(Hcy::TKL::ResourceManager& manager)
    {
        for (Form* f : {&host, &leftForm, &rightForm}) f->setResourceManager(&manager);
        host.setSize(Hcy::TKL::Size{300, 100});
        host.setBackgroundColour(0xFF101418);
        leftForm.setSize(Hcy::TKL::Size{100, 100});
        leftForm.setBackgroundColour(0xFF3060A0);
        // The minimum of 40 stays out of the way of this test: a drag by 30 leaves the panes 130
        // and 146 wide, so neither is held back.
        leftForm.setMinimumSize(true, {40, 10});
        rightForm.setSize(Hcy::TKL::Size{176, 100});
        rightForm.setBackgroundColour(0xFFA06030);
        rightForm.setMinimumSize(true, {40, 10});
        host.updateBackground();
        auto l = std::make_unique<SubFormControl>("SubForm", 1);
        l->setRect(Rect{0, 0, 100, 100});
        l->hostForm(&leftForm);
        // The host owns the control from here on. The plain pointer it returns is cast back to the
        // type just made, and is good only while the host keeps the control.
        left = static_cast<SubFormControl*>(host.addControl(std::move(l)));
        auto r = std::make_unique<SubFormControl>("SubForm", 2);
        r->setRect(Rect{104, 0, 280, 100});
        r->hostForm(&rightForm);
        right = static_cast<SubFormControl*>(host.addControl(std::move(r)));
        auto b = std::make_unique<SplitterControl>();
        b->setId(3);
        b->setRect(Rect{100, 0, 104, 100});
        bar = static_cast<SplitterControl*>(host.addControl(std::move(b)));
        bar->setHostForm(&host);
        // Done last, when both panes exist and have their places. The true says that they lie side
        // by side; with false the bar moves nothing.
        bar->setPanes(left, right, true);
    }
};

class SplitterOnXvfb : public XvfbRig::ToolkitOnXvfb {};

TEST_F(SplitterOnXvfb, ADragMovesTheBoundaryOnScreen)
{
    resources.add("PM", 1, ToolkitResources::pmIndex({}));
    resources.add("FM", 1, ToolkitResources::fmIndex({}));
    // A machine without Xvfb skips the test instead of failing it.
    if (!start()) GTEST_SKIP() << "Xvfb unavailable";
    ASSERT_TRUE(toolkitResources.init(1, 1));
    Panes panes(toolkitResources);
    Ratios ratios;
    panes.bar->addSink(&ratios);

    PaintCountingWindow window;
    window.setResourceManager(&toolkitResources);
    window.formManager()->addForm(&panes.host, 0, 0, 300, 100, true);
    Hcy::UIA::WindowParams params;
    params.setRect(kLeft, kTop, 300, 100);
    params.styleFlags = Hcy::UIA::PopupNoCaption;
    ASSERT_TRUE(window.create(params));
    window.setVisible(true);
    ASSERT_TRUE(WindowTests::pumpUntil([&] { return window.paints > 0; }));
    settle();

    TestSupport::XTestHand hand(display());
    // Both moves end inside the bar, so the second is a movement within it. The press then happens
    // at form x 102, the point from which the drag is measured.
    hand.moveTo(kLeft + 101, kTop + 50);
    hand.moveTo(kLeft + 102, kTop + 50);
    ASSERT_TRUE(WindowTests::pumpUntil([&] { return panes.host.cursorControl() == panes.bar; }))
        << "the size pointer over the bar";
    hand.button(1, true);
    ASSERT_TRUE(WindowTests::pumpUntil([&] { return panes.bar->dragging(); }));
    // From 102 to 132 is 30 pixels, so the left pane must grow from 100 to 130.
    hand.moveTo(kLeft + 132, kTop + 50);
    ASSERT_TRUE(WindowTests::pumpUntil([&] { return panes.left->getRect().width() == 130; }));
    hand.button(1, false);
    // The release has to be handled before the pointer goes on to x 60, or that move would still
    // count as part of the drag.
    ASSERT_TRUE(WindowTests::pumpUntil([&] { return !panes.bar->dragging(); }));
    // The right pane starts after the 4 pixel bar, at 130 + 4, and its right edge stays at 280.
    EXPECT_EQ(panes.right->getRect(), (Rect{134, 0, 280, 100}));
    ASSERT_FALSE(ratios.seen.empty());
    // The ratio is the left width over both panes' widths without the bar: 130 / (130 + 146).
    EXPECT_FLOAT_EQ(ratios.seen.back(), 130.0f / 276.0f);
    hand.moveTo(kLeft + 60, kTop + 50);
    ASSERT_TRUE(WindowTests::pumpUntil([&] { return panes.host.cursorControl() == nullptr; }))
        << "the pointer's own shape over the pane";

    // A second set of the same panes with resources of its own, painted with no window or X server
    // involved. applyPosition(30) does in one step what the drag did on the screen.
    Hcy::TKL::ResourceManager ownResources;
    ASSERT_TRUE(ownResources.init(1, 1));
    Panes expectedPanes(ownResources);
    expectedPanes.bar->applyPosition(30);
    Hcy::TKL::FormManager composer;
    composer.addForm(&expectedPanes.host, 0, 0, 300, 100, true);
    Hcy::UIA::Picture expected;
    expected.resize(300, 100, true);
    expected.fill(0);
    composer.paintInto(expected, false);
    composer.removeAllForms();

    // The window's tick collects what changed and paints it.
    const auto screenMatches = [&] {
        settle();
        TestSupport::XScreenshot shot(display(), window.getNativeHandle(), 0, 0, 300, 100);
        return shot.valid() && shot.differences(expected.pixels(), 300).empty();
    };
    // The result is left unchecked on purpose: if the wait runs out, the comparison below fails
    // and lists the pixels that differ.
    WindowTests::pumpUntil(screenMatches);
    TestSupport::XScreenshot shot(display(), window.getNativeHandle(), 0, 0, 300, 100);
    ASSERT_TRUE(shot.valid());
    EXPECT_EQ(shot.differences(expected.pixels(), 300), (std::vector<std::pair<int, int>>{}));
    // Comparing the two pictures alone would pass if both were wrong in the same way. x 120 lay in
    // the right pane before the move and must now have the left form's colour.
    EXPECT_EQ(expected.pixel(120, 50), 0xFF3060A0u) << "the left pane reaches past its old edge";

    // The host form belongs to panes, not to the window, so it is taken out of the window's form
    // manager before either goes away.
    window.close();
    window.formManager()->removeAllForms();
}

} // namespace SplitterWindowTests
