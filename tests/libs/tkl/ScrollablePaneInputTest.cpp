// The scrollable pane under the mouse: held arrows and tracks repeating
// with the ticks, thumbs dragged at full and fine speed, plus and minus
// buttons, the wheel, and an action ended by the loss of the capture.

#include "libs/tkl/ScrollablePane.h"

#include "libs/tkl/ControlEvents.h"
#include "tests/libs/tkl/FormRig.h"
#include "tests/libs/tkl/ScrollablePaneRig.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ScrollablePaneInputTests {

using namespace ScrollablePaneRig;
using namespace Hcy::TKL::DETAIL;
using Hcy::UIA::ModifierCtrl;
using Hcy::UIA::ModifierShift;
using Strings = std::vector<std::string>;

// Host 100 x 300 over content 50 wide: a vertical bar only, viewport
// 88 x 300. With scroll arrows (style 1, one at each end) the track runs
// from 18 to 282, the thumb's travel from 20 to 280 (260 pixels).
class PaneInput : public ::testing::Test {
protected:
    TestPane& pane(int32_t contentHeight, int32_t arrowStyle = 1)
    {
        m_pane = std::make_unique<TestPane>(Rect{0, 0, 100, 300}, 50, contentHeight);
        m_pane->setArrowStyle(arrowStyle);
        return *m_pane;
    }
    FormRig::RegionPool pool;
    std::unique_ptr<TestPane> m_pane;
};

TEST_F(PaneInput, AHeldArrowStepsOnceThenRepeatsAfterTheDelay)
{
    TestPane& p = pane(1000);
    ASSERT_EQ(p.rectOf(ScrollablePane::DownArrow), (Rect{88, 285, 100, 297}));
    EXPECT_TRUE(p.press(Point{94, 290}));
    EXPECT_EQ(p.scrollPart(), ScrollDownArrow);
    EXPECT_EQ(p.offsetY(), -10);
    EXPECT_TRUE(p.captured);
    EXPECT_EQ(p.tickStarts, (std::vector<std::pair<int32_t, int32_t>>{{0, 1}}));
    EXPECT_EQ(p.hooks, (Strings{"begin6"}));
    p.ticks(9);
    EXPECT_EQ(p.offsetY(), -10);
    p.ticks(1);
    EXPECT_EQ(p.offsetY(), -20);
    p.ticks(5);
    EXPECT_EQ(p.offsetY(), -70);
    EXPECT_TRUE(p.release(Point{0, 0}));
    EXPECT_EQ(p.scrollPart(), ScrollNone);
    EXPECT_FALSE(p.captured);
    EXPECT_EQ(p.tickStops, (std::vector<int32_t>{0}));
    EXPECT_EQ(p.hooks, (Strings{"begin6", "end"}));
    p.ticks(20);
    EXPECT_EQ(p.offsetY(), -70);
    // A release with no action is not the pane's.
    EXPECT_FALSE(p.release());

    // The up arrow goes back; at the start it stays at 0.
    EXPECT_TRUE(p.press(Point{94, 5}));
    p.ticks(30);
    EXPECT_EQ(p.offsetY(), 0);
    p.release();
}

TEST_F(PaneInput, AHeldTrackPagesUntilTheThumbPassesThePointer)
{
    TestPane& p = pane(1000);
    ASSERT_EQ(p.rectOf(ScrollablePane::VerticalThumb), (Rect{90, 20, 98, 98}));
    EXPECT_TRUE(p.press(Point{94, 200}));
    EXPECT_EQ(p.scrollPart(), ScrollPageDown);
    EXPECT_EQ(p.offsetY(), -300);
    EXPECT_EQ(p.rectOf(ScrollablePane::VerticalThumb), (Rect{90, 98, 98, 176}));
    p.ticks(10);
    EXPECT_EQ(p.offsetY(), -600);
    EXPECT_EQ(p.rectOf(ScrollablePane::VerticalThumb).bottom, 254);
    // The thumb has passed the pointer: paging stops, the action holds.
    p.ticks(5);
    EXPECT_EQ(p.offsetY(), -600);
    EXPECT_EQ(p.scrollPart(), ScrollPageDown);
    // The pointer moves on past the thumb: paging resumes.
    EXPECT_TRUE(p.move(Point{94, 270}));
    p.ticks(1);
    EXPECT_EQ(p.offsetY(), -700);
    p.release();

    // Above the thumb pages back.
    EXPECT_TRUE(p.press(Point{94, 30}));
    EXPECT_EQ(p.scrollPart(), ScrollPageUp);
    EXPECT_EQ(p.offsetY(), -400);
    p.release();
}

TEST_F(PaneInput, AShortThumbIsGrabbedNearItsCentre)
{
    // Content 100000 tall: the thumb has its least length, 4, at 20..24.
    TestPane& p = pane(100000);
    ASSERT_EQ(p.rectOf(ScrollablePane::VerticalThumb), (Rect{90, 20, 98, 24}));
    const std::vector<std::pair<int32_t, int32_t>> cases = {
        {18, ScrollVerticalThumb}, {22, ScrollVerticalThumb}, {29, ScrollVerticalThumb}, {30, ScrollPageDown}};
    for (auto [y, part] : cases) {
        SCOPED_TRACE(y);
        EXPECT_TRUE(p.press(Point{94, y}));
        EXPECT_EQ(p.scrollPart(), part);
        p.release();
        p.scrollTo(0, 0);
    }
}

TEST_F(PaneInput, DraggingTheThumb)
{
    // Content twice the viewport: the thumb runs at half the content's speed.
    TestPane& p = pane(600);
    EXPECT_TRUE(p.press(Point{94, 50}));
    EXPECT_EQ(p.scrollPart(), ScrollVerticalThumb);
    EXPECT_EQ(p.hooks, (Strings{"begin2"}));
    EXPECT_TRUE(p.captured);
    EXPECT_TRUE(p.move(Point{94, 60}));
    EXPECT_EQ(p.offsetY(), -20);
    EXPECT_TRUE(p.release());
    EXPECT_EQ(p.hooks, (Strings{"begin2", "end"}));
    EXPECT_FALSE(p.captured);

    // With Shift a tenth of the speed.
    p.scrollTo(0, 0);
    p.press(Point{94, 50}, ModifierShift);
    p.move(Point{94, 60}, ModifierShift);
    EXPECT_EQ(p.offsetY(), -2);
    p.release();

    // Shift pressed and released mid-drag: each change goes on from where
    // the content is, without a jump.
    p.scrollTo(0, 0);
    p.press(Point{94, 50});
    p.move(Point{94, 60});
    EXPECT_EQ(p.offsetY(), -20);
    p.move(Point{94, 60}, ModifierShift);
    EXPECT_EQ(p.offsetY(), -20);
    p.move(Point{94, 70}, ModifierShift);
    EXPECT_EQ(p.offsetY(), -22);
    p.move(Point{94, 70});
    EXPECT_EQ(p.offsetY(), -22);
    p.move(Point{94, 80});
    EXPECT_EQ(p.offsetY(), -42);
    p.release();

    // Moves without an action are not the pane's.
    EXPECT_FALSE(p.move(Point{94, 90}));
}

TEST_F(PaneInput, ACtrlDragReportsFractionsAndLeavesTheOffset)
{
    TestPane& p = pane(600);
    EXPECT_TRUE(p.press(Point{94, 50}, ModifierCtrl));
    EXPECT_EQ(p.hooks, Strings{});
    EXPECT_TRUE(p.move(Point{94, 80}));
    EXPECT_TRUE(p.move(Point{94, 80}, ModifierShift));
    EXPECT_EQ(p.offsetY(), 0);
    ASSERT_EQ(p.fine.size(), 2u);
    EXPECT_FLOAT_EQ(p.fine[0], -0.1f);
    EXPECT_FLOAT_EQ(p.fine[1], -0.005f);
    const int repaints = p.repaints;
    p.move(Point{94, 20});
    EXPECT_FLOAT_EQ(p.fine.back(), 0.1f);
    EXPECT_EQ(p.repaints, repaints + 1); // the hook asked for it
    p.release();
    EXPECT_EQ(p.hooks, (Strings{"fineEnd"}));
    // The next plain drag is not fine.
    p.press(Point{94, 50});
    p.move(Point{94, 60});
    EXPECT_EQ(p.offsetY(), -20);
    p.release();
}

TEST_F(PaneInput, APlusButtonFiresOnceOnRelease)
{
    // Style 2: plus and minus at the bottom end, minus last.
    TestPane& p = pane(1000, 2);
    ASSERT_EQ(p.rectOf(ScrollablePane::UpArrow), (Rect{88, 270, 100, 282}));
    const int repaints = p.repaints;
    EXPECT_TRUE(p.press(Point{94, 275}));
    EXPECT_EQ(p.scrollPart(), ScrollVerticalPlus);
    EXPECT_TRUE(p.captured);
    EXPECT_EQ(p.hooks, Strings{});
    EXPECT_EQ(p.offsetY(), 0);
    p.ticks(30);
    EXPECT_TRUE(p.release(Point{5, 5})); // wherever the pointer is
    EXPECT_EQ(p.hooks, (Strings{"v+"}));
    EXPECT_GT(p.repaints, repaints);
    EXPECT_FALSE(p.release());
    EXPECT_EQ(p.hooks, (Strings{"v+"}));
    EXPECT_TRUE(p.press(Point{94, 290}));
    p.release();
    EXPECT_EQ(p.hooks, (Strings{"v+", "v-"}));
}

TEST_F(PaneInput, TheWheel)
{
    struct Case {
        std::string name;
        int32_t wheelMode;
        int32_t delta;
        bool verticalWheel;
        uint32_t modifiers;
        bool consumed;
        Point offset;
    };
    // Content 1000 x 1000 in a 100 x 300 host: both bars, viewport 88 x 288,
    // starting at (-500, -500).
    const std::vector<Case> cases = {
        {"one notch down: one line", 1, -120, true, 0, true, {-500, -510}},
        {"one notch up", 1, 120, true, 0, true, {-500, -490}},
        {"two notches", 1, -240, true, 0, true, {-500, -520}},
        {"half a notch", 1, -60, true, 0, true, {-500, -505}},
        {"Ctrl: one page", 1, 120, true, ModifierCtrl, true, {-500, -212}},
        {"horizontal wheel", 1, -120, false, 0, true, {-510, -500}},
        {"Ctrl on the horizontal wheel", 1, -120, false, ModifierCtrl, true, {-588, -500}},
        {"mode 2 swaps the axes", 2, -120, true, 0, true, {-510, -500}},
        {"mode 2, horizontal wheel", 2, -120, false, 0, true, {-500, -510}},
        {"mode 0 leaves it to the host", 0, -120, true, 0, false, {-500, -500}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestPane p(Rect{0, 0, 100, 300}, 1000, 1000);
        ASSERT_EQ(p.viewport(), (Rect{0, 0, 88, 288}));
        p.setWheelMode(c.wheelMode);
        p.scrollTo(-500, -500);
        EXPECT_EQ(p.wheel(c.delta, c.verticalWheel, c.modifiers), c.consumed);
        EXPECT_EQ((Point{p.offsetX(), p.offsetY()}), c.offset);
    }
}

TEST_F(PaneInput, LosingTheCaptureEndsTheAction)
{
    TestPane& p = pane(1000);
    p.press(Point{94, 290});
    ASSERT_EQ(p.offsetY(), -10);
    EXPECT_TRUE(p.handlePaneEvent(Hcy::TKL::EventCaptureEnded, nullptr));
    EXPECT_EQ(p.scrollPart(), ScrollNone);
    EXPECT_EQ(p.tickStops, (std::vector<int32_t>{0}));
    EXPECT_EQ(p.hooks, (Strings{"begin6", "end"}));
    p.ticks(20);
    EXPECT_EQ(p.offsetY(), -10);

    // A drag ends the same way, without the repeat's tick.
    p.press(Point{94, 50});
    EXPECT_TRUE(p.handlePaneEvent(Hcy::TKL::EventCaptureEnded, nullptr));
    EXPECT_EQ(p.scrollPart(), ScrollNone);
    EXPECT_EQ(p.tickStops.size(), 1u);
    // Other buttons and presses outside the bars are not the pane's.
    Hcy::UIA::MouseEvent right;
    right.x = 94, right.y = 290, right.button = Hcy::UIA::MouseRight;
    EXPECT_FALSE(p.handlePaneEvent(Hcy::UIA::EventMouse, &right));
    EXPECT_FALSE(p.press(Point{40, 40}));
}

// The horizontal bar of a 300 x 100 host over content 1000 wide: arrows
// at 3..15 and 285..297, the thumb's travel 20..280, the thumb 78 long.
TEST_F(PaneInput, TheHorizontalBarWorksAlike)
{
    TestPane p(Rect{0, 0, 300, 100}, 1000, 50);
    p.setArrowStyle(1);
    ASSERT_TRUE(p.horizontalBarShown());
    ASSERT_FALSE(p.verticalBarShown());
    ASSERT_EQ(p.rectOf(ScrollablePane::HorizontalThumb), (Rect{20, 90, 98, 98}));
    EXPECT_TRUE(p.press(Point{290, 94}));
    EXPECT_EQ(p.scrollPart(), ScrollRightArrow);
    EXPECT_EQ(p.offsetX(), -10);
    p.release();
    EXPECT_TRUE(p.press(Point{200, 94}));
    EXPECT_EQ(p.scrollPart(), ScrollPageRight);
    EXPECT_EQ(p.offsetX(), -310);
    p.release();
    p.scrollTo(0, 0);
    EXPECT_TRUE(p.press(Point{50, 94}));
    EXPECT_EQ(p.scrollPart(), ScrollHorizontalThumb);
    p.move(Point{60, 20}); // across the bar does not matter
    EXPECT_EQ(p.offsetX(), -33);
    EXPECT_EQ(p.offsetY(), 0);
    p.release();
    EXPECT_TRUE(p.press(Point{9, 94}));
    EXPECT_EQ(p.scrollPart(), ScrollLeftArrow);
    EXPECT_EQ(p.offsetX(), -23);
    p.release();

    // The corner between two bars takes a press and does nothing.
    TestPane both(Rect{0, 0, 100, 300}, 1000, 1000);
    ASSERT_EQ(both.rectOf(ScrollablePane::Corner), (Rect{88, 288, 100, 300}));
    EXPECT_TRUE(both.press(Point{94, 294}));
    EXPECT_EQ(both.scrollPart(), ScrollNone);
    EXPECT_FALSE(both.captured);
}

// A page step is the viewport's size when the page is taken, also after the
// viewport changed size since the last page of the same kind.
TEST_F(PaneInput, APageAfterAResizeIsTheNewViewport)
{
    TestPane& p = pane(1000);
    p.press(Point{94, 200});
    EXPECT_EQ(p.offsetY(), -300);
    p.release();
    p.scrollTo(0, 0);
    p.host.bottom = 200;
    p.layout();
    ASSERT_EQ(p.viewport().height(), 200);
    p.press(Point{94, 150});
    EXPECT_EQ(p.scrollPart(), ScrollPageDown);
    EXPECT_EQ(p.offsetY(), -200);
    p.release();
    // The wheel's page follows too.
    p.host.bottom = 250;
    p.layout();
    p.scrollTo(0, 0);
    p.wheel(-120, true, ModifierCtrl);
    EXPECT_EQ(p.offsetY(), -250);
}

} // namespace ScrollablePaneInputTests
