// Cascading popup menus driven as a user drives them, through a window's
// form manager: the levels' hover rules (the 5-pixel guard, separators,
// disabled entries, the highlight that stays on the way to an open
// sub-menu), the sub-menu delay counted in ticks, choosing, the placement of
// levels near the window's edges, closing by a press outside, reopening,
// the drawn marks pixel by pixel, and paths that leave the tree.

#include "libs/tkl/MenuControl.h"
#include "libs/tkl/PopupMenuControl.h"

#include "libs/uia/Picture.h"
#include "tests/libs/tkl/FormRig.h"
#include "tests/libs/tkl/MenuCascadeRig.h"
#include "tests/libs/uia/PictureFiles.h"

#include <gtest/gtest.h>

namespace MenuCascadeTests {

using namespace MenuCascadeRig;
using Hcy::TKL::PopupMenuControlBase;
using Hcy::TKL::DETAIL::CheckMenuEntry;
using Hcy::TKL::DETAIL::CommonMenuEntry;
using Hcy::TKL::DETAIL::SeparatorMenuEntry;
using Hcy::TKL::DETAIL::StandardMenuControl;

// Short names for the event types the tests compare. The recorder's list for one type holds a path
// per event, so an expected value such as {1, 1} names the entry or level the event was about.
constexpr int32_t kChosen = PopupMenuControlBase::EventEntryChosen;
constexpr int32_t kCreated = PopupMenuControlBase::EventLevelCreated;
constexpr int32_t kDestroyed = PopupMenuControlBase::EventLevelDestroyed;
constexpr int32_t kHighlighted = PopupMenuControlBase::EventEntryHighlighted;

// The tree the cascade tests share. A path lists child indices from the root, and a separator
// takes an index like any other entry: Open is {0}, Sub {1}, the separator {2}, Disabled {3} and
// Quit {4}. Inserting an entry shifts the row numbers used throughout the tests below.
class MenuCascade : public CascadeFixture {
protected:
    void SetUp() override
    {
        start(640, 480);
        makePopup();
        // Open, [Sub] > (Deep > (Leaf), Inner), separator, Disabled, Quit
        command({}, u"Open", 1);
        subMenu({}, u"Sub");
        // The path names the parent, so Sub must already stand at index 1 before anything can be
        // put under {1}. The same holds for Deep at {1, 0}, which takes Leaf.
        subMenu({1}, u"Deep");
        command({1, 0}, u"Leaf", 10);
        command({1}, u"Inner", 11);
        ASSERT_NE(Hcy::TKL::DETAIL::appendSeparator(*popup, {}), nullptr);
        auto disabled = std::make_unique<CommonMenuEntry>(u"Disabled", 4);
        // Disabled before it is handed over, because the move gives the entry to the popup and
        // leaves this pointer null.
        disabled->setEnabled(false);
        ASSERT_TRUE(popup->appendEntry({}, std::move(disabled)));
        command({}, u"Quit", 5);
    }
};

TEST_F(MenuCascade, OpeningShowsTheFirstLevelInTheOverlayHoldingTheMouse)
{
    popup->open(Point{50, 60}, manager);
    ASSERT_EQ(popup->levelCount(), 1);
    EXPECT_EQ(popup->form(), &manager.overlayForm());
    EXPECT_EQ(manager.overlayForm().captureControl(), popup.get());
    EXPECT_EQ(levelRect(0).left, 50);
    EXPECT_EQ(levelRect(0).top, 60);
    // The separator counts as a row, the entries below Sub do not: Open, Sub, separator, Disabled
    // and Quit make five.
    EXPECT_EQ(level(0)->getRowCount(), 5);
    EXPECT_EQ(level(0)->getId(), 0);
    // A level is named by the path of the entry that opened it, so the first level, which hangs on
    // the root, has the empty path.
    EXPECT_EQ(recorder.of(kCreated), std::vector<MenuPath>{MenuPath{}});
    Hcy::TKL::EditValue caption;
    level(0)->getCellValue(1, 0, caption);
    EXPECT_EQ(caption.text(), u"Sub");
    level(0)->getCellValue(2, 0, caption);
    EXPECT_TRUE(caption.text().empty()) << "a separator shows no text";
    EXPECT_FALSE(level(0)->isRowEnabled(3));
    EXPECT_FALSE(level(0)->hasHeader());
    EXPECT_TRUE(level(0)->isFocusable());
    EXPECT_TRUE(popup->isFocusable());
    EXPECT_EQ(popup->getId(), 0xFFFABC);
}

TEST_F(MenuCascade, NothingIsHighlightedUntilThePointerHasMovedFivePixels)
{
    popup->open(Point{50, 60}, manager);
    const Point start = onRow(0, 0);
    move(start);
    // The stored point is in the popup's coordinates while the mouse helpers take window
    // coordinates, hence the subtraction of the popup's corner.
    const Point inPopup{start.x - popup->getRect().left, start.y - popup->getRect().top};
    EXPECT_EQ(level(0)->lastPoint(), inPopup) << "the first point is only stored";
    move(Point{start.x + 3, start.y + 3}); // 4.24 pixels away
    EXPECT_EQ(level(0)->highlighted(), -1);
    EXPECT_TRUE(recorder.of(kHighlighted).empty());
    // The distance counts from the first stored point, not from the previous move: this step is 1
    // pixel long, yet 3 across and 4 down from the start make exactly 5, which is enough.
    move(Point{start.x + 3, start.y + 4}); // 5 pixels away
    EXPECT_EQ(level(0)->highlighted(), 0);
    // Once the guard has been passed the stored point goes to (-16, -16), so it no longer matches
    // the place where the pointer came in.
    EXPECT_EQ(level(0)->lastPoint(), (Point{-16, -16}));
    EXPECT_EQ(recorder.of(kHighlighted), std::vector<MenuPath>{MenuPath{0}});
    // From then on every move counts.
    move(onRow(0, 4));
    EXPECT_EQ(level(0)->highlighted(), 4);
    // A new highlight also makes its path the pending one and sets the countdown to the full
    // delay. No tick has run yet, so all 10 are left.
    EXPECT_EQ(popup->pendingPath(), (MenuPath{4}));
    EXPECT_EQ(popup->countdown(), 10);
}

TEST_F(MenuCascade, SeparatorsAreNeverHighlightedAndDisabledEntriesNeverChosen)
{
    popup->open(Point{50, 60}, manager);
    // Gets the pointer past the 5-pixel guard first. Without that, a missing highlight further
    // down could be the guard's doing and would say nothing about separators.
    hover(onRow(0, 0));
    ASSERT_EQ(level(0)->highlighted(), 0);
    move(onRow(0, 2));
    EXPECT_EQ(level(0)->highlighted(), 0) << "a separator is not selectable";
    move(onRow(0, 3));
    EXPECT_EQ(level(0)->highlighted(), 3) << "a disabled entry may be highlighted";
    // The release is what chooses an entry, so a release alone is enough to show that a disabled
    // entry refuses to be chosen.
    mouse(Hcy::UIA::MouseUp, onRow(0, 3));
    EXPECT_TRUE(recorder.of(kChosen).empty());
    EXPECT_EQ(popup->levelCount(), 1) << "the menu stays open";
}

// Covers both sides of the delay: nine ticks must not open the level and the tenth must.
// Afterwards the pending path is empty and the countdown is -1, the state in which further ticks
// have nothing to do.
TEST_F(MenuCascade, ASubMenuOpensOnTheTenthTickAfterTheHoverAndNeverWhenLeftEarlier)
{
    popup->open(Point{50, 60}, manager);
    hover(onRow(0, 1));
    ticks(9);
    EXPECT_EQ(popup->levelCount(), 1);
    ticks(1);
    ASSERT_EQ(popup->levelCount(), 2);
    EXPECT_EQ(level(1)->path(), (MenuPath{1}));
    EXPECT_EQ(level(1)->getRowCount(), 2);
    EXPECT_EQ(popup->countdown(), -1);
    EXPECT_TRUE(popup->pendingPath().empty());
    // Beside its entry: the entry's bottom-right corner moved by (-10, -10).
    const Rect entry = level(0)->getCellRect(1, 0).translated(level(0)->contentDelta());
    // The cell rectangle is in the level's content coordinates. The content delta takes it to the
    // level, and the level's own corner takes it to the window, where the two levels can be
    // compared.
    EXPECT_EQ(levelRect(1).left, levelRect(0).left + entry.right - 10);
    EXPECT_EQ(levelRect(1).top, levelRect(0).top + entry.bottom - 10);

    // Hovering another entry closes it after the delay; a hover over the
    // sub-menu entry left within the delay never opens it.
    move(onRow(0, 0));
    // Open has no sub-menu, so when its delay runs out the level below Sub is closed and nothing
    // takes its place.
    ticks(10);
    EXPECT_EQ(popup->levelCount(), 1);
    move(onRow(0, 1));
    ticks(5);
    // Moving on after 5 of the 10 ticks replaces the pending path, so the 30 ticks that follow
    // count for Quit and not for Sub.
    move(onRow(0, 4));
    ticks(30);
    EXPECT_EQ(popup->levelCount(), 1);
    // The first level and one sub-menu make two. A third creation would mean that Sub had opened
    // and closed again unnoticed by the level counts above.
    EXPECT_EQ(recorder.of(kCreated).size(), 2u);
}

TEST_F(MenuCascade, LeavingALevelKeepsTheHighlightOnlyWhileItsSubMenuIsOpen)
{
    popup->open(Point{50, 60}, manager);
    hover(onRow(0, 1));
    ticks(10);
    ASSERT_EQ(popup->levelCount(), 2);
    // Into the sub-menu: the first level hears that the pointer left.
    hover(onRow(1, 1));
    EXPECT_EQ(level(1)->highlighted(), 1);
    EXPECT_EQ(level(0)->highlighted(), 1) << "the way to the open sub-menu stays highlighted";

    // Without a sub-menu open, leaving takes the highlight away.
    popup->closeLevelsBelow({});
    hover(onRow(0, 0));
    ASSERT_EQ(level(0)->highlighted(), 0);
    // The first level starts at (50, 60), so this point lies outside it and the level hears that
    // the pointer has left.
    move(Point{5, 5});
    EXPECT_EQ(level(0)->highlighted(), -1);
}

// The deepest open level is the reference for the levels above it. Its path {1, 0} says which row
// each of them must highlight: row 1 in the first level and row 0 in the second.
TEST_F(MenuCascade, TheChainOfHighlightsLeadsToTheDeepestOpenLevel)
{
    popup->open(Point{50, 60}, manager);
    hover(onRow(0, 1));
    ticks(10);
    hover(onRow(1, 0));
    ticks(10);
    ASSERT_EQ(popup->levelCount(), 3);
    // Something moved the first level's highlight away; the deepest level's
    // next repaint puts the whole chain back, without telling anyone.
    level(0)->setHighlightedQuietly(4);
    level(1)->setHighlightedQuietly(1);
    // Counted after the two quiet changes, so the comparison at the end covers the repaint and
    // nothing before it.
    const size_t before = recorder.heard.size();
    level(2)->invalidate();
    EXPECT_EQ(level(1)->highlighted(), 0);
    EXPECT_EQ(level(0)->highlighted(), 1);
    EXPECT_EQ(recorder.heard.size(), before);
}

TEST_F(MenuCascade, ChoosingACommandTellsTheListenersThenRunsTheCallbackThenCloses)
{
    std::vector<std::string> order;
    // Notes the moment the listener hears of the choice. The callback writes into the same list,
    // so the order of the two strings is the order of the two calls.
    recorder.onHeard = [&](int32_t type) {
        if (type == kChosen) order.push_back("heard");
    };
    popup->entryAt({1, 1})->setCallback([&] { order.push_back("callback"); });
    popup->open(Point{50, 60}, manager);
    hover(onRow(0, 1));
    ticks(10);
    hover(onRow(1, 1));
    // Drops the creation and highlight events of the way here. What is left afterwards comes from
    // the choice itself: one chosen path and the destruction of the two open levels.
    recorder.heard.clear();
    mouse(Hcy::UIA::MouseDown, onRow(1, 1));
    mouse(Hcy::UIA::MouseUp, onRow(1, 1));
    EXPECT_EQ(order, (std::vector<std::string>{"heard", "callback"}));
    EXPECT_EQ(recorder.of(kChosen), std::vector<MenuPath>{(MenuPath{1, 1})});
    EXPECT_EQ(popup->levelCount(), 0);
    EXPECT_EQ(popup->form(), nullptr) << "out of the overlay form";
    EXPECT_FALSE(manager.overlayForm().isVisible());
    EXPECT_EQ(recorder.of(kDestroyed).size(), 2u);
}

// Choosing an entry with a sub-menu does not close the popup as a command does. It cuts the hover
// delay short, so one tick is enough where a hover needs ten.
TEST_F(MenuCascade, ChoosingASubMenuEntryOpensItOnTheNextTick)
{
    popup->open(Point{50, 60}, manager);
    hover(onRow(0, 1));
    mouse(Hcy::UIA::MouseUp, onRow(0, 1));
    EXPECT_EQ(recorder.of(kChosen), std::vector<MenuPath>{MenuPath{1}});
    EXPECT_EQ(popup->levelCount(), 1) << "not closed";
    ticks(1);
    EXPECT_EQ(popup->levelCount(), 2);
}

// The result of the mouse helper tells whether the press was handled. A press on a level is kept
// by the popup, while one outside closes it and is reported as unhandled.
TEST_F(MenuCascade, APressOutsideEveryLevelClosesThePopupAndIsNotHandled)
{
    popup->open(Point{50, 60}, manager);
    EXPECT_TRUE(mouse(Hcy::UIA::MouseDown, onRow(0, 0))) << "a press on a level is swallowed";
    EXPECT_EQ(popup->levelCount(), 1);
    EXPECT_FALSE(mouse(Hcy::UIA::MouseDown, Point{600, 400}));
    EXPECT_EQ(popup->levelCount(), 0);
    EXPECT_FALSE(manager.overlayForm().isVisible());
    EXPECT_EQ(recorder.of(kDestroyed), std::vector<MenuPath>{MenuPath{}});
}

TEST_F(MenuCascade, ALostCaptureClosesThePopup)
{
    popup->open(Point{50, 60}, manager);
    // The event goes straight to the popup, which answers that it handled it although there is no
    // event data. The popup depends on the overlay's capture to hear of presses outside its
    // levels, so it does not stay open without it.
    EXPECT_TRUE(popup->handleEvent(Hcy::TKL::EventCaptureEnded, nullptr));
    EXPECT_EQ(popup->levelCount(), 0);
    EXPECT_FALSE(manager.overlayForm().isVisible());
}

// Opening an open popup is allowed and starts from nothing. All three old levels must be gone
// before the new one is created, otherwise levels of both openings would exist together.
TEST_F(MenuCascade, OpeningAgainClosesTheOldLevelsFirst)
{
    popup->open(Point{50, 60}, manager);
    hover(onRow(0, 1));
    ticks(10);
    hover(onRow(1, 0));
    ticks(10);
    ASSERT_EQ(popup->levelCount(), 3);
    // Cleared so that the first event heard from here on belongs to the second opening.
    recorder.heard.clear();
    popup->open(Point{100, 100}, manager);
    EXPECT_EQ(recorder.of(kDestroyed).size(), 3u);
    EXPECT_EQ(recorder.heard.front().event, kDestroyed) << "closed before the new level is made";
    EXPECT_EQ(popup->levelCount(), 1);
    EXPECT_EQ(levelRect(0).left, 100);
}

TEST_F(MenuCascade, ScrollingALevelClosesItsSubMenus)
{
    // A window too low for the first level: it scrolls.
    for (int i = 0; i < 40; ++i) command({}, u"More");
    popup->open(Point{50, 60}, manager);
    ASSERT_TRUE(level(0)->verticalBarShown());
    hover(onRow(0, 1));
    ticks(10);
    ASSERT_EQ(popup->levelCount(), 2);
    // The wheel's position is worked out before the event is sent, because scrolling moves the
    // rows and with them the result of onRow. It lies on the first level, so that level scrolls
    // and not the sub-menu.
    Hcy::UIA::WheelEvent wheel{onRow(0, 3).x, onRow(0, 3).y, 0, -120, 1};
    manager.handleEvent(Hcy::UIA::EventMouseWheel, &wheel);
    // The offset turns negative as the content moves up. A sub-menu is placed beside its entry,
    // and that entry has now moved away from it.
    EXPECT_LT(level(0)->offsetY(), 0);
    EXPECT_EQ(popup->levelCount(), 1);
}

// The keys are tried in turn on one level, so each expected row follows from the one before: Down
// goes from 0 to 1, End to the last row 4, Enter leaves it at 4 and chooses nothing, and Home
// returns to 0.
TEST_F(MenuCascade, TheKeysOnlyMoveTheHighlight)
{
    popup->open(Point{50, 60}, manager);
    hover(onRow(0, 0));
    // The level has the keyboard focus as a press on it would give it.
    level(0)->setHasFocus(true);
    struct Case {
        uint32_t key;
        int32_t highlighted;
    } cases[] = {{Hcy::TKL::DETAIL::ListControlBase::KeyDown, 1},
                 {Hcy::TKL::DETAIL::ListControlBase::KeyEnd, 4},
                 {Hcy::TKL::DETAIL::ListControlBase::KeyEnter, 4},
                 {Hcy::TKL::DETAIL::ListControlBase::KeyHome, 0}};
    for (const Case& c : cases) {
        Hcy::UIA::KeyEvent key{c.key, 0, true};
        level(0)->handleEvent(Hcy::UIA::EventKeyDown, &key);
        EXPECT_EQ(level(0)->highlighted(), c.highlighted) << c.key;
    }
    EXPECT_TRUE(recorder.of(kChosen).empty());
    EXPECT_EQ(popup->levelCount(), 1);
}

// A path that names no entry gives 0 or null when asked about, and does nothing when acted on. The
// popup must stay open with its one level through all of these calls.
TEST_F(MenuCascade, PathsThatLeaveTheTreeAreIgnored)
{
    popup->open(Point{50, 60}, manager);
    EXPECT_EQ(popup->kindOf({9}), 0);
    // {1, 0, 0} is Leaf, which has no children, so the path leaves the tree at its last step.
    // Checking the first index alone would not catch it.
    EXPECT_EQ(popup->kindOf({1, 0, 0, 5}), 0);
    EXPECT_EQ(popup->entryAt({-1}), nullptr);
    EXPECT_EQ(popup->childCount({3, 3}), 0);
    popup->choose({9, 9});
    // The empty path names the root, which holds no entry, so there is nothing to choose.
    popup->choose({});
    EXPECT_TRUE(recorder.of(kChosen).empty());
    // Setting a pending path does not check it, and the 20 ticks are twice the delay. The path
    // must therefore do no harm when the countdown ends.
    popup->setPendingPath({7, 1});
    ticks(20);
    EXPECT_EQ(popup->levelCount(), 1);
    popup->closeLevelsBelow({1, 2, 3, 4, 5});
    EXPECT_EQ(popup->levelCount(), 1);
    EXPECT_FALSE(popup->appendEntry({8}, std::make_unique<CommonMenuEntry>(u"x")));
}

// ---- placement -----------------------------------------------------------------------------

class MenuPlacement : public CascadeFixture {
protected:
    // A small window and a chain with a single entry per level, so that row 0 leads on at every
    // step and four levels can be open at once.
    void SetUp() override
    {
        start(400, 300);
        makePopup();
        subMenu({}, u"First");
        subMenu({0}, u"Second");
        subMenu({0, 0}, u"Third");
        command({0, 0, 0}, u"Leaf");
    }
    // Opens the levels one after another. Level i must exist before onRow can find a place on it,
    // so each hover waits its full 10 ticks before the next begins.
    void openAll(Point at)
    {
        popup->open(at, manager);
        for (int32_t i = 0; i < 3; ++i) {
            hover(onRow(i, 0));
            ticks(10);
        }
        ASSERT_EQ(popup->levelCount(), 4);
    }
};

TEST_F(MenuPlacement, SubMenusOpenToTheRightWhereThereIsRoom)
{
    // Starts far from the right edge of the 400-pixel window, which leaves room for all four
    // levels to the right.
    openAll(Point{10, 10});
    for (int32_t i = 1; i < 4; ++i) EXPECT_GT(levelRect(i).left, levelRect(i - 1).left) << i;
    // The popup covers exactly its levels.
    Rect all = levelRect(0);
    for (int32_t i = 1; i < 4; ++i) {
        const Rect r = levelRect(i);
        all = Rect{std::min(all.left, r.left), std::min(all.top, r.top), std::max(all.right, r.right),
                   std::max(all.bottom, r.bottom)};
    }
    EXPECT_EQ(popup->getRect(), all);
}

TEST_F(MenuPlacement, NearTheRightEdgeSubMenusTurnLeftAndStayLeft)
{
    openAll(Point{345, 10});
    // Taken together once everything is open, so the comparisons below describe one and the same
    // layout.
    const Rect first = levelRect(0), second = levelRect(1), third = levelRect(2), fourth = levelRect(3);
    EXPECT_LT(second.left, first.left);
    EXPECT_LT(third.left, second.left) << "a chain that turned keeps opening to the left";
    EXPECT_LT(fourth.left, third.left);
    // Moved left by the flip distance: twice the overlap plus both widths
    // without their pane margins (no scroll bars here).
    const int32_t h = 2 * -10 + (second.width() - 2) + (first.width() - 2);
    const Rect entry = level(0)->getCellRect(0, 0).translated(level(0)->contentDelta());
    EXPECT_EQ(second.left, first.left + entry.right - 10 - h);
    for (int32_t i = 0; i < 4; ++i) EXPECT_GE(levelRect(i).left, 0);
}

TEST_F(MenuPlacement, AFirstLevelWiderThanTheWindowEndsAtItsRightEdge)
{
    popup->clear();
    command({}, u"A caption far too long for the narrow window it opens in, much longer");
    // Opened at 150, the level would run past the right edge. It is moved left and limited to the
    // window, so it fills it from 0 to 400.
    popup->open(Point{150, 20}, manager);
    EXPECT_EQ(levelRect(0).right, 400);
    EXPECT_EQ(levelRect(0).left, 0);
    // And one near the bottom moves up.
    popup->clear();
    command({}, u"Low");
    // Only 5 pixels remain below this point in the 300-pixel window, so the level is moved up
    // until its bottom meets the edge.
    popup->open(Point{20, 295}, manager);
    EXPECT_EQ(levelRect(0).bottom, 300);
}

// ---- the drawn marks ------------------------------------------------------------------------

TEST(MenuMarks, TheDrawnArrowIsTheLargestOddHeightTheCellAndMarginAllow)
{
    // The heights follow from the smaller of cell height and margin, less 4, rounded down to an
    // odd number. 20 and 24 leave 16 and so 15; 24 and 21 leave 17, limited by the margin; a cell
    // of 4 leaves nothing and gives 0.
    struct Case {
        int32_t cellHeight, margin, height;
    } cases[] = {{20, 24, 15}, {24, 21, 17}, {14, 24, 9}, {5, 24, 1}, {4, 24, 0}, {30, 10, 5}};
    for (const Case& c : cases)
        EXPECT_EQ(StandardMenuControl::drawnArrowHeight(c.cellHeight, c.margin), c.height)
            << c.cellHeight << " " << c.margin;
}

class MenuMarksPainted : public CascadeFixture {
protected:
    void SetUp() override
    {
        start(640, 480);
        makePopup();
        popup->setFont(-1);
        // Empty captions leave nothing but the marks to paint, so a pixel that differs between two
        // rows belongs to a mark. Row 0 carries no mark and is the one to compare with.
        command({}, u"");
        subMenu({}, u"");
        ASSERT_TRUE(popup->appendEntry({}, std::make_unique<CheckMenuEntry>(u"", 0, false)));
        ASSERT_TRUE(popup->appendEntry({}, std::make_unique<CheckMenuEntry>(u"", 0, true)));
        popup->open(Point{10, 10}, manager);
    }
    // One row painted alone over an opaque background.
    std::unique_ptr<Hcy::UIA::Picture> row(int32_t index, int32_t left, int32_t right)
    {
        auto* standard = dynamic_cast<StandardMenuControl*>(level(0));
        // The cell item is shared by all rows of the level and keeps these margins, so both are
        // set at each call. Rows to be compared must be painted with the same pair.
        standard->cellItem().setLeftMargin(left);
        standard->cellItem().setRightMargin(right);
        auto picture = FormRig::picture(100, 20, 0xFF204060);
        standard->paintCell(*picture, index, 0, Rect{0, 0, 100, 20});
        return picture;
    }
};

TEST_F(MenuMarksPainted, TheArrowInvertsColourBitsOnlyInATriangleFifteenPixelsTall)
{
    auto* standard = dynamic_cast<StandardMenuControl*>(level(0));
    ASSERT_NE(standard, nullptr);
    EXPECT_TRUE(standard->hasSubMenus());
    EXPECT_TRUE(standard->hasCheckEntries());
    const auto plain = row(0, 1, 24);
    const auto arrow = row(1, 1, 24);
    // Start values beyond the picture on the opposite side, so the first changed pixel replaces
    // all four.
    int32_t changed = 0, top = 100, bottom = -1, left = 100, right = -1;
    for (int32_t y = 0; y < 20; ++y)
        for (int32_t x = 0; x < 100; ++x) {
            const uint32_t a = plain->pixel(x, y), b = arrow->pixel(x, y);
            if (a == b) continue;
            ++changed;
            EXPECT_EQ(a ^ b, 0x00FFFFFFu) << x << "," << y << ": colour bits inverted, alpha kept";
            top = std::min(top, y), bottom = std::max(bottom, y);
            left = std::min(left, x), right = std::max(right, x);
        }
    EXPECT_EQ(bottom - top + 1, 15);
    EXPECT_EQ(right - left + 1, 8);
    // The columns lose a pixel at the top and one at the bottom from each to the next, which gives
    // eight columns and 64 pixels.
    EXPECT_EQ(changed, 15 + 13 + 11 + 9 + 7 + 5 + 3 + 1);
    EXPECT_GE(left, 100 - 24) << "inside the right margin";
    EXPECT_EQ(top, 2) << "centred: (20 - 15) / 2";
}

TEST_F(MenuMarksPainted, TheDrawnCheckBoxKeepsItsCornersAndFillsWhenChecked)
{
    const auto plain = row(0, 24, 1);
    const auto off = row(2, 24, 1);
    const auto on = row(3, 24, 1);
    // side = min(24 - 4, 20 - 4) = 16, centred in the 24-pixel margin.
    const int32_t side = 16, left = 4, top = 2;
    // Tells a mark by its difference from the unmarked row, so the test does not depend on the
    // background colour.
    auto flipped = [&](const Hcy::UIA::Picture& p, int32_t x, int32_t y) { return p.pixel(x, y) != plain->pixel(x, y); };
    EXPECT_FALSE(flipped(*off, left, top)) << "a corner is inverted twice";
    EXPECT_TRUE(flipped(*off, left + 1, top));
    EXPECT_TRUE(flipped(*off, left, top + 5));
    // The right edge is the last pixel inside the box: 4 + 16 - 1 = 19. The edges are one pixel
    // wide, and two of them meet in each corner, where the second inversion undoes the first.
    EXPECT_TRUE(flipped(*off, left + side - 1, top + 5));
    EXPECT_FALSE(flipped(*off, left + 5, top + 5)) << "unchecked: an empty box";
    EXPECT_TRUE(flipped(*on, left + 5, top + 5));
    EXPECT_FALSE(flipped(*on, left + 1, top + 5)) << "the inside is inset by 2";
    EXPECT_EQ((off->pixel(left + 1, top) ^ plain->pixel(left + 1, top)), 0x00FFFFFFu);
}

TEST_F(MenuCascade, TheAuxiliaryTextIsTheEntrysTooltip)
{
    popup->entryAt({4})->setAuxiliaryText(u"Ends the program");
    popup->open(Point{50, 60}, manager);
    const Point at = onRow(0, 4);
    // The request carries a point in the popup's coordinates, like the guard's stored point, and
    // the level writes its answer into the text field.
    Hcy::TKL::TooltipRequest request{at.x - popup->getRect().left, at.y - popup->getRect().top, {}, false};
    EXPECT_TRUE(level(0)->handleEvent(Hcy::TKL::EventTooltipRequest, &request));
    EXPECT_EQ(request.text, u"Ends the program");
    const Point plain = onRow(0, 0);
    Hcy::TKL::TooltipRequest none{plain.x - popup->getRect().left, plain.y - popup->getRect().top, {}, false};
    // An entry without auxiliary text is still handled. The empty text, not the result, tells that
    // there is no tooltip.
    EXPECT_TRUE(level(0)->handleEvent(Hcy::TKL::EventTooltipRequest, &none));
    EXPECT_TRUE(none.text.empty());
}

TEST_F(MenuCascade, LevelsTakeThePopupsFontsWhenTheyAreMade)
{
    // A font of -1 for disabled or highlighted entries falls back to the popup's main font, as the
    // first case shows. The second gives both their own.
    struct Case {
        int32_t font, disabled, highlight;
        uint32_t cell, disabledLook, selectedLook;
    } cases[] = {{int32_t(kFont), -1, -1, kFont, kFont, kFont}, {int32_t(kFont), 55, 56, kFont, 55, 56}};
    for (const Case& c : cases) {
        popup->setFont(c.font);
        popup->setDisabledFont(c.disabled);
        popup->setHighlightFont(c.highlight);
        // Made directly, without opening the popup. Each pass needs a fresh level because the
        // fonts are taken when a level is made, and this one is destroyed at the end of the pass.
        auto made = popup->createLevel({});
        auto* standard = dynamic_cast<StandardMenuControl*>(made.get());
        ASSERT_NE(standard, nullptr);
        EXPECT_EQ(standard->cellItem().fontId(), c.cell);
        EXPECT_EQ(standard->headerItem().fontId(), c.cell);
        // The names do not match one to one: the disabled font goes to the item's highlight font,
        // and the popup's highlight font to the item's selected font.
        EXPECT_EQ(standard->cellItem().highlightFontId(), c.disabledLook);
        EXPECT_EQ(standard->cellItem().selectedFontId(), c.selectedLook);
        EXPECT_EQ(standard->cellItem().selectionColour(), 0x7D7D7D7Du);
        EXPECT_EQ(standard->cellItem().highlightColour(), 0u);
        EXPECT_EQ(standard->getColumnSpacing(), 0);
        EXPECT_EQ(standard->getRowSpacing(), 0);
        EXPECT_EQ(standard->background().colour(), 0xFFFFFFFFu);
    }
}

// ---- the skin's marks -------------------------------------------------------------------

constexpr uint32_t kArrows = 60, kChecks = 61, kLine = 62;
// In frame order: enabled, then disabled.
constexpr uint32_t kArrowColours[] = {0xFFE00000, 0xFF00E000};
// In frame order: unchecked, checked, then checked and disabled.
constexpr uint32_t kCheckColours[] = {0xFF0000E0, 0xFFE0E000, 0xFF00E0E0};

// Makes one strip with a plain block of colour per frame, so a single pixel tells which frame was
// painted. With a width of 8 and two colours the strip is 16 wide, and column 9 falls in frame 9 /
// 8 = 1.
ToolkitResources::Bytes frames(int32_t width, int32_t height, const std::vector<uint32_t>& colours)
{
    const int32_t total = width * int32_t(colours.size());
    std::vector<uint32_t> pixels(size_t(total) * size_t(height));
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < total; ++x) pixels[size_t(y) * size_t(total) + size_t(x)] = colours[size_t(x / width)];
    return PictureFiles::writePngRgba(total, height, pixels);
}

class PicturedPopup : public Hcy::TKL::PopupMenuControl {
public:
    // Adds the pictures while the level is being made, before the popup gets it, because the
    // margins and the separator's height depend on them. The cast relies on the base class making
    // a StandardMenuControl.
    std::unique_ptr<Hcy::TKL::DETAIL::ListControlBase> createLevel(const MenuPath& path) override
    {
        auto level = PopupMenuControl::createLevel(path);
        auto* standard = static_cast<StandardMenuControl*>(level.get());
        standard->setArrowPicture(kArrows);
        standard->setCheckPicture(kChecks);
        standard->setArrowOffset(2, 1);
        standard->setCheckOffset(3, 0);
        standard->separatorItem().setType(Hcy::TKL::TextPanelPicture);
        standard->separatorItem().setPictureId(kLine, nullptr);
        return level;
    }
};

class MenuSkinMarks : public CascadeFixture {
protected:
    void SetUp() override
    {
        resources.add("PICTURE", kArrows, frames(8, 10, {kArrowColours[0], kArrowColours[1]}));
        resources.add("PICTURE", kChecks, frames(10, 10, {kCheckColours[0], kCheckColours[1], kCheckColours[2]}));
        resources.add("PICTURE", kLine, frames(50, 3, {0xFF101010}));
        ToolkitResources::PictureRecord two, three, one;
        // Frames side by side.
        two.frames = 2;
        three.frames = 3;
        one.frames = 1;
        two.layout = three.layout = one.layout = 2;
        start(640, 480, {{kArrows, two}, {kChecks, three}, {kLine, one}});
        popup = std::make_unique<PicturedPopup>();
        // This popup is not made by makePopup, so the recorder is attached by hand.
        popup->addListener(&recorder);
        // One row per state, and the tests address them by number: 0 sub-menu, 1 disabled
        // sub-menu, 2 unchecked, 3 checked, 4 checked and disabled, 5 separator.
        subMenu({}, u"");
        auto disabledSub = std::make_unique<Hcy::TKL::DETAIL::SubMenuMenuEntry>(u"");
        disabledSub->setEnabled(false);
        ASSERT_TRUE(popup->appendEntry({}, std::move(disabledSub)));
        ASSERT_TRUE(popup->appendEntry({}, std::make_unique<CheckMenuEntry>(u"", 0, false)));
        ASSERT_TRUE(popup->appendEntry({}, std::make_unique<CheckMenuEntry>(u"", 0, true)));
        auto disabledCheck = std::make_unique<CheckMenuEntry>(u"", 0, true);
        disabledCheck->setEnabled(false);
        ASSERT_TRUE(popup->appendEntry({}, std::move(disabledCheck)));
        ASSERT_NE(Hcy::TKL::DETAIL::appendSeparator(*popup, {}), nullptr);
        popup->open(Point{10, 10}, manager);
    }
    // Paints the row into a new picture each time, so no mark of an earlier row remains. The cell
    // starts at (0, 0), which makes the point relative to the cell as well.
    uint32_t paintedAt(int32_t row, Point at)
    {
        auto picture = FormRig::picture(100, 20, 0xFF204060);
        static_cast<StandardMenuControl*>(level(0))->paintCell(*picture, row, 0, Rect{0, 0, 100, 20});
        return picture->pixel(at.x, at.y);
    }
};

TEST_F(MenuSkinMarks, FramesByStateAtTheirOffsetsAndMarginsWidenedForThem)
{
    auto* standard = static_cast<StandardMenuControl*>(level(0));
    // Old margin 1 + offset + frame width.
    EXPECT_EQ(standard->cellItem().rightMargin(), 2 + 1 + 8);
    EXPECT_EQ(standard->cellItem().leftMargin(), 3 + 1 + 10);
    EXPECT_EQ(standard->getRowHeight(5), 3) << "the separator row is its picture's height";
    EXPECT_EQ(standard->minColumnWidth(0), 20);
    // Arrows at the cell's right less the offset and the frame width.
    EXPECT_EQ(paintedAt(0, Point{100 - 2 - 8, 1}), kArrowColours[0]);
    // The arrow's last pixel: column 90 + 8 - 1 = 97 and, with the offset of 1 down, row 1 + 10 -
    // 1 = 10.
    EXPECT_EQ(paintedAt(0, Point{100 - 2 - 1, 10}), kArrowColours[0]);
    EXPECT_EQ(paintedAt(1, Point{100 - 2 - 8, 1}), kArrowColours[1]) << "disabled";
    EXPECT_NE(paintedAt(0, Point{100 - 1, 1}), kArrowColours[0]);
    // Check marks at the cell's left plus the offset.
    EXPECT_EQ(paintedAt(2, Point{3, 0}), kCheckColours[0]);
    EXPECT_EQ(paintedAt(3, Point{3, 0}), kCheckColours[1]);
    // The far corner of the check frame, 3 + 10 - 1 = 12 across and 9 down, shows that the whole
    // frame is painted and not just its start.
    EXPECT_EQ(paintedAt(4, Point{12, 9}), kCheckColours[2]) << "checked and disabled";
    EXPECT_NE(paintedAt(4, Point{2, 0}), kCheckColours[2]);
    // The separator's picture over the cell.
    EXPECT_EQ(paintedAt(5, Point{20, 1}), 0xFF101010u);
}

} // namespace MenuCascadeTests
