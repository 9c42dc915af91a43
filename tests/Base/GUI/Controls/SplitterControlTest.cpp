// The splitter between two panes: drags move the boundary within the
// panes' forms' minimum widths (the right one's wins), a host narrower
// than the panes shrinks the right pane, and nothing moves unless the
// panes lie side by side.

#include "Base/GUI/Controls/SplitterControl.h"

#include "libs/gp/UpdateRegion.h"
#include "libs/tkl/Form.h"
#include "libs/tkl/SubFormControl.h"
#include "libs/uia/MouseEvent.h"

#include <gtest/gtest.h>

using Hcy::TKL::Form;
using Hcy::TKL::SubFormControl;
using Hcy::UIA::Rect;

namespace {

struct Ratios : SplitterControlSink {
    void onSplitterMoved(float ratio) override { seen.push_back(ratio); }
    std::vector<float> seen;
};

// A host form 300 wide with a left pane 0..100 and a right pane 104..280
// (right offset 20), each hosting a plain form.
class Splitter : public ::testing::Test {
protected:
    void SetUp() override
    {
        host.setSize({300, 100});
        left.hostForm(&leftForm);
        right.hostForm(&rightForm);
        left.setRect(Rect{0, 0, 100, 100});
        right.setRect(Rect{104, 0, 280, 100});
        splitter.setRect(Rect{100, 0, 104, 100});
        splitter.setHostForm(&host);
        splitter.setPanes(&left, &right, true);
        splitter.addSink(&ratios);
    }
    void minimum(SubFormControl& pane, int32_t width) { pane.hostedForm()->setMinimumSize(true, {width, 10}); }

    // First: every form of the test is gone before the pool ends.
    struct RegionPool {
        RegionPool() { Hcy::GP::startRegionPool(); }
        ~RegionPool() { Hcy::GP::endRegionPool(); }
    } pool;
    Form host, leftForm, rightForm;
    SubFormControl left, right;
    SplitterControl splitter;
    Ratios ratios;
};

} // namespace

TEST_F(Splitter, ADragMovesTheBoundaryAndTellsTheRatio)
{
    splitter.applyPosition(30);
    EXPECT_EQ(left.getRect(), (Rect{0, 0, 130, 100}));
    EXPECT_EQ(right.getRect(), (Rect{134, 0, 280, 100}));
    EXPECT_EQ(splitter.getRect(), (Rect{130, 0, 134, 100}));
    EXPECT_EQ(left.hostedForm()->getSize().width, 130);
    ASSERT_EQ(ratios.seen.size(), 1u);
    EXPECT_FLOAT_EQ(ratios.seen[0], 130.0f / 276.0f);
}

TEST_F(Splitter, TheLeftPaneStopsAtItsFormsMinimum)
{
    minimum(left, 80);
    splitter.applyPosition(-50);
    EXPECT_EQ(left.getRect().width(), 80);
    // The right pane moved only as far as the left one shrank.
    EXPECT_EQ(right.getRect(), (Rect{84, 0, 280, 100}));
}

TEST_F(Splitter, TheRightPanesMinimumWins)
{
    minimum(right, 150);
    minimum(left, 120);
    splitter.applyPosition(60);
    EXPECT_EQ(right.getRect().width(), 150);
    EXPECT_EQ(right.getRect().right, 280);
    EXPECT_EQ(left.getRect().width(), 126);
}

TEST_F(Splitter, ANarrowerHostShrinksTheRightPaneAndKeepsItsOffset)
{
    host.setSize({250, 100});
    splitter.applyPosition(0);
    EXPECT_EQ(left.getRect().width(), 100);
    EXPECT_EQ(right.getRect(), (Rect{104, 0, 230, 100}));
}

TEST_F(Splitter, PanesOnTopOfEachOtherMoveNothing)
{
    splitter.setPanes(&left, &right, false);
    splitter.applyPosition(30);
    EXPECT_EQ(left.getRect().width(), 100);
    EXPECT_FLOAT_EQ(splitter.getRatio(), 0.5f);
    EXPECT_TRUE(ratios.seen.empty());
}

TEST_F(Splitter, RatiosSetAndReadBack)
{
    EXPECT_FLOAT_EQ(splitter.getRatio(), 100.0f / 276.0f);
    splitter.setRatio(0.5f);
    EXPECT_EQ(left.getRect().width(), 138);
    EXPECT_EQ(right.getRect().width(), 138);
}

TEST_F(Splitter, APressAndMoveDragTheBoundary)
{
    Hcy::UIA::MouseEvent press{101, 50, 0, Hcy::UIA::MouseLeft, Hcy::UIA::MouseDown};
    splitter.handleEvent(Hcy::UIA::EventMouse, &press);
    EXPECT_TRUE(splitter.dragging());
    Hcy::UIA::MouseMoveEvent move{111, 50, 0};
    splitter.handleEvent(Hcy::UIA::EventMouseMove, &move);
    EXPECT_EQ(left.getRect().width(), 110);
    Hcy::UIA::MouseEvent release{111, 50, 0, Hcy::UIA::MouseLeft, Hcy::UIA::MouseUp};
    splitter.handleEvent(Hcy::UIA::EventMouse, &release);
    EXPECT_FALSE(splitter.dragging());
    Hcy::UIA::MouseMoveEvent later{140, 50, 0};
    splitter.handleEvent(Hcy::UIA::EventMouseMove, &later);
    EXPECT_EQ(left.getRect().width(), 110);
}
