// The list view's geometry, painting and content form: sparse widths and
// heights with their clamping, content sizes, hit tests with and without a
// header and while scrolled, positions that never overflow on hostile
// sizes, the cells painted into a memory picture (and those never painted),
// the drop indicator, and controls of the content form living in content
// coordinates.

#include "libs/tkl/ListControlBase.h"

#include "libs/gp/UpdateRegion.h"
#include "libs/tkl/ControlEvents.h"
#include "libs/tkl/Form.h"
#include "libs/tkl/Init_TKL.h"
#include "libs/tkl/ResourceManager.h"
#include "libs/tkl/ScrollablePaneControl.h"
#include "libs/tkl/PanelItem.h"
#include "libs/uia/DragDrop.h"
#include "libs/uia/Events.h"
#include "libs/uia/Picture.h"
#include "tests/libs/tkl/FormRig.h"
#include "tests/libs/tkl/ListRig.h"
#include "tests/libs/tkl/ToolkitResources.h"

#include <gtest/gtest.h>

#include <climits>

namespace ListGeometryTests {

using Hcy::TKL::DETAIL::ListCell;
using Hcy::UIA::Point;
using Hcy::UIA::Rect;
using ListRig::CountingList;

using ListRig::ListFixture;

// ---- sizes ------------------------------------------------------------------------------

TEST_F(ListFixture, AWidthEqualToTheDefaultIsNoEntryAndFollowsALaterDefault)
{
    CountingList* list = add(3, 4);
    list->setColumnWidth(1, 150);
    EXPECT_EQ(list->columnWidths().count(1), 1u);
    list->setColumnWidth(1, 100);
    EXPECT_TRUE(list->columnWidths().empty());
    list->setDefaultColumnWidth(60);
    EXPECT_EQ(list->getColumnWidth(1), 60);
    EXPECT_EQ(list->columnLeft(2), 2 * 65);
    // Each change was reported with row -1 and the position.
    ASSERT_EQ(recorder.count(Hcy::TKL::DETAIL::ListColumnWidthChanged), 2u);
    EXPECT_EQ(recorder.of(Hcy::TKL::DETAIL::ListColumnWidthChanged)[0], (ListRig::Heard{100112, -1, 1, 0}));
}

TEST_F(ListFixture, ColumnWidthsNeverGoBelowTenOrTheColumnsMinimum)
{
    struct Case {
        int32_t minimum;
        int32_t asked;
        int32_t stored;
    };
    const Case cases[] = {{0, 0, 10}, {0, -50, 10}, {0, 9, 10}, {0, 11, 11}, {40, 20, 40}, {40, 55, 55}, {5, 7, 10}};
    for (const Case& c : cases) {
        CountingList* list = add(3, 4);
        if (c.minimum) list->setMinColumnWidth(2, c.minimum);
        list->setColumnWidth(2, c.asked);
        EXPECT_EQ(list->getColumnWidth(2), c.stored) << "min " << c.minimum << " asked " << c.asked;
        form->deleteControl(5);
    }
}

TEST_F(ListFixture, ContentSizeHasNoTrailingSpacing)
{
    struct Case {
        int32_t rows, columns;
        std::map<int32_t, int32_t> heights;
        int32_t width, height;
    };
    const Case cases[] = {
        {3, 2, {}, 205, 70},
        {0, 0, {}, 0, 0},
        {1, 1, {}, 100, 20},
        {3, 2, {{1, 50}}, 205, 100},
        // An entry beyond the rows does not count.
        {3, 2, {{7, 50}}, 205, 70},
    };
    for (const Case& c : cases) {
        CountingList* list = add(c.rows, c.columns);
        for (const auto& [row, height] : c.heights) list->setRowHeight(row, height);
        int32_t w = -1, h = -1;
        list->getContentSize(w, h);
        EXPECT_EQ(w, c.width) << c.rows << "x" << c.columns;
        EXPECT_EQ(h, c.height) << c.rows << "x" << c.columns;
        form->deleteControl(5);
    }
}

TEST_F(ListFixture, ColumnAndRowAtWalkTheEntriesAndGoOnAtTheDefaultPitch)
{
    CountingList* list = add(10, 4);
    list->setColumnWidth(1, 200); // column 1 spans 105..305, its spacing to 310
    list->setRowHeight(2, 40);    // row 2 spans 50..90, its spacing to 95
    struct Case {
        int32_t at, column, row;
    };
    const Case cases[] = {
        {-1, -1, -1}, {0, 0, 0},    {24, 0, 0},   {25, 0, 1},   {104, 0, 3},
        {105, 1, 3},  {309, 1, 11}, {310, 2, 11}, {415, 3, 15}, {520, 4, 20},
        // Past the last column (row) the count continues.
        {1030, 8, 40}, {49, 0, 1}, {50, 0, 2}, {94, 0, 2},  {95, 0, 3},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(list->columnAt(c.at), c.column) << "x " << c.at;
        EXPECT_EQ(list->rowAt(c.at), c.row) << "y " << c.at;
    }
    EXPECT_EQ(list->columnLeft(2), 310);
    EXPECT_EQ(list->rowTop(3), 95);
    EXPECT_EQ(list->getCellRect(2, 1), (Rect{105, 50, 305, 90}));
}

TEST_F(ListFixture, HitTestsAnswerTheHeaderBandTheViewOrNothing)
{
    CountingList* list = add(100, 3);
    const Rect view = list->viewport();
    // The header takes the top margin: 20 high, then 5 of spacing.
    EXPECT_EQ(view.top, list->getRect().top + 25);
    EXPECT_EQ(list->hitTest(Point{view.left + 2, view.top + 2}), (ListCell{0, 0}));
    EXPECT_EQ(list->hitTest(Point{view.left + 110, view.top + 60}), (ListCell{2, 1}));
    EXPECT_EQ(list->hitTest(Point{view.left + 2, list->getRect().top + 5}), (ListCell{-1, 0}));
    // Scrolled down and sideways: the header still answers row -1, and the
    // column under the point moves with the content.
    list->setColumnWidth(0, 400);
    list->scrollTo(-300, -500);
    ASSERT_EQ(list->offsetY(), -500);
    ASSERT_EQ(list->offsetX(), -300);
    EXPECT_EQ(list->hitTest(Point{view.left + 2, list->getRect().top + 5}), (ListCell{-1, 0}));
    EXPECT_EQ(list->hitTest(Point{view.left + 2, view.top + 2}), (ListCell{20, 0}));
    EXPECT_EQ(list->hitTest(Point{view.left + 110, list->getRect().top + 5}), (ListCell{-1, 1}));
    // Outside the list, and in the spacing under the header.
    EXPECT_EQ(list->hitTest(Point{0, 0}), (ListCell{}));
    EXPECT_EQ(list->hitTest(Point{view.left + 2, view.top - 2}), (ListCell{}));
}

TEST_F(ListFixture, WithoutColumnsEveryPointMissesAndNothingIsPainted)
{
    CountingList* list = add(5, 0);
    const Rect view = list->viewport();
    EXPECT_EQ(list->hitTest(Point{view.left + 2, view.top + 2}), (ListCell{}));
    EXPECT_EQ(list->hitTest(Point{view.left + 2, list->getRect().top + 2}), (ListCell{}));
    auto picture = paint(list);
    EXPECT_TRUE(list->painted.empty());
    EXPECT_TRUE(list->headerPainted.empty());
    EXPECT_FALSE(list->selectCell(0, 0, false, false, false));
}

TEST_F(ListFixture, NegativeCountsBehaveAsNone)
{
    CountingList* list = add(-1, -1);
    int32_t w = -1, h = -1;
    list->getContentSize(w, h);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
    EXPECT_EQ(list->hitTest(Point{list->viewport().left + 1, list->viewport().top + 1}), (ListCell{}));
    EXPECT_FALSE(list->selectCell(0, 0, false, false, false));
    EXPECT_FALSE(list->beginEdit(0, 0));
    EXPECT_EQ(list->clampRow(5), 0);
    auto picture = paint(list);
    EXPECT_TRUE(list->painted.empty());
    EXPECT_TRUE(recorder.of(Hcy::TKL::DETAIL::ListRowSelected).empty());
}

TEST_F(ListFixture, HostileSizesNeverWrapAPosition)
{
    CountingList* list = add(4, 4);
    list->rowHeightsAsGiven = true;
    for (int32_t column = 0; column < 4; ++column) list->setColumnWidth(column, INT_MAX);
    int32_t w = 0, h = 0;
    list->getContentSize(w, h);
    EXPECT_EQ(w, INT_MAX);
    int32_t previous = -1;
    for (int32_t column = 0; column < 5; ++column) {
        EXPECT_GE(list->columnLeft(column), previous) << column;
        previous = list->columnLeft(column);
    }
    EXPECT_EQ(list->columnAt(INT_MAX - 1), 0);
    EXPECT_GE(list->getCellRect(0, 3).right, list->getCellRect(0, 3).left);
    // Heights of 0 and below: each position is the 64-bit sum held in
    // range, never a wrapped one, and the content height never negative.
    list->setRowHeight(0, -1000);
    list->setRowHeight(1, 0);
    list->setRowHeight(2, INT_MIN);
    const int64_t top3 = 3 * 25 + (-1000 - 20) + (0 - 20) + (int64_t(INT_MIN) - 20);
    EXPECT_EQ(list->rowTop(3), std::max<int64_t>(top3, INT_MIN));
    EXPECT_EQ(list->rowTop(1), 25 - 1020);
    list->getContentSize(w, h);
    EXPECT_EQ(h, 0);
    for (int32_t y : {0, 5, 100, INT_MAX}) EXPECT_GE(list->rowAt(y), -1) << y;
    list->setRowHeight(0, 20);
    list->setRowHeight(1, 20);
    list->setRowHeight(2, 20);
    list->setDefaultRowHeight(INT_MAX);
    list->getContentSize(w, h);
    EXPECT_EQ(h, INT_MAX);
    EXPECT_EQ(list->rowTop(3), INT_MAX);
    EXPECT_EQ(list->rowAt(INT_MAX - 1), 0);
    // Painting and a click over such a list do not crash.
    auto picture = paint(list);
    list->selectCell(1, 1, false, false, false);
}

// ---- painting ---------------------------------------------------------------------------

TEST_F(ListFixture, OnlyTheVisibleCellsArePaintedAtTheirPlaces)
{
    CountingList* list = add(1000, 8);
    const Rect view = list->viewport();
    auto picture = paint(list);
    // 300 wide: columns 0..2 meet the view (the bar takes its share);
    // 175 high: rows 0..6.
    std::set<std::pair<int32_t, int32_t>> painted(list->painted.begin(), list->painted.end());
    const int32_t lastColumn = list->columnAt(view.width() - 1);
    const int32_t lastRow = list->rowAt(view.height() - 1);
    EXPECT_EQ(painted.size(), size_t((lastColumn + 1) * (lastRow + 1)));
    EXPECT_EQ(lastRow, 6);
    EXPECT_EQ(lastColumn, 2);
    EXPECT_EQ(picture->pixel(view.left + 10, view.top + 10), ListRig::cellColour(0, 0));
    EXPECT_EQ(picture->pixel(view.left + 110, view.top + 60), ListRig::cellColour(2, 1));
    // The spacing between cells is left alone.
    EXPECT_EQ(picture->pixel(view.left + 102, view.top + 10), 0xFF000000u);
    // The header, once per column shown, above the view.
    EXPECT_EQ(list->headerPainted, (std::vector<int32_t>{0, 1, 2}));
    EXPECT_EQ(picture->pixel(view.left + 10, list->getRect().top + 10), ListRig::kHeaderColour);
    EXPECT_EQ(picture->pixel(view.left + 10, list->getRect().top + 22), 0xFF000000u);

    // Scrolled by three rows and 50 pixels: row 3 at the top, shifted left;
    // the header moves sideways only.
    list->scrollTo(-50, -75);
    picture = paint(list);
    EXPECT_EQ(picture->pixel(view.left + 10, view.top + 2), ListRig::cellColour(3, 0));
    EXPECT_EQ(picture->pixel(view.left + 60, view.top + 2), ListRig::cellColour(3, 1));
    EXPECT_EQ(picture->pixel(view.left + 60, list->getRect().top + 10), ListRig::kHeaderColour);
    EXPECT_EQ(picture->pixel(view.left + 52, list->getRect().top + 10), 0xFF000000u);
    // Nothing above the view but the header.
    EXPECT_EQ(picture->pixel(view.left + 10, view.top - 3), 0xFF000000u);
}

TEST_F(ListFixture, TheCellUnderAnOpenEditorIsNeverPainted)
{
    CountingList* list = add(10, 3);
    ASSERT_TRUE(list->beginEdit(1, 1));
    auto picture = paint(list);
    const std::set<std::pair<int32_t, int32_t>> painted(list->painted.begin(), list->painted.end());
    EXPECT_EQ(painted.count({1, 1}), 0u);
    EXPECT_EQ(painted.count({1, 0}), 1u);
    const Rect view = list->viewport();
    EXPECT_EQ(picture->pixel(view.left + 110, view.top + 30), 0xFF000000u);
    list->endEdit(false);
    picture = paint(list);
    EXPECT_EQ(picture->pixel(view.left + 110, view.top + 30), ListRig::cellColour(1, 1));
}

TEST_F(ListFixture, TheDropBarOfTheFirstRowStartsAtTheTopAndAfterTheLastRowAtItsBottom)
{
    CountingList* list = add(3, 2);
    const Rect view = list->viewport();
    list->setDropIndicator(0, 1);
    auto picture = paint(list);
    // The bar is blended over the cell: neither the cell's colour nor black.
    auto red = [](uint32_t pixel) { return ((pixel >> 16) & 0xFF) >= 0x7F; };
    for (int32_t y = 0; y < 3; ++y) EXPECT_NE(picture->pixel(view.left + 10, view.top + y), ListRig::cellColour(0, 0)) << y;
    EXPECT_TRUE(red(picture->pixel(view.left + 10, view.top)));
    EXPECT_EQ(picture->pixel(view.left + 10, view.top + 3), ListRig::cellColour(0, 0));
    // Across both columns, spacing included.
    EXPECT_TRUE(red(picture->pixel(view.left + 102, view.top + 1)));
    EXPECT_EQ(picture->pixel(view.left + 206, view.top + 1), 0xFF000000u);

    // After the last row: 2 pixels above the last row's bottom edge (70).
    list->setDropIndicator(3, 1);
    picture = paint(list);
    EXPECT_EQ(picture->pixel(view.left + 10, view.top + 67), ListRig::cellColour(2, 0));
    EXPECT_TRUE(red(picture->pixel(view.left + 10, view.top + 68)));
    EXPECT_TRUE(red(picture->pixel(view.left + 10, view.top + 70)));
    EXPECT_EQ(picture->pixel(view.left + 10, view.top + 71), 0xFF000000u);

    // Mode 2 covers the whole row.
    list->setDropIndicator(1, 2);
    picture = paint(list);
    EXPECT_NE(picture->pixel(view.left + 10, view.top + 44), ListRig::cellColour(1, 0));
    EXPECT_EQ(picture->pixel(view.left + 10, view.top + 46), 0xFF000000u);
    EXPECT_EQ(picture->pixel(view.left + 10, view.top + 52), ListRig::cellColour(2, 0));
}

// ---- the content form -------------------------------------------------------------------

TEST_F(ListFixture, ContentControlsLiveInContentCoordinatesAndScrollWithTheRows)
{
    FormRig::Log log;
    CountingList* list = add(100, 2);
    Hcy::TKL::Form* content = list->hostedForm();
    ASSERT_NE(content, nullptr);
    const Rect view = list->viewport();
    EXPECT_EQ(content->getSize(), (Hcy::TKL::Size{view.width(), view.height()}));
    auto probe = std::make_unique<FormRig::TestControl>("cell", &log, Rect{10, 60, 60, 80}, 3, true, 0xFF00FF00);
    probe->setId(1);
    probe->takes = {Hcy::UIA::EventMouse};
    content->addControl(std::move(probe));

    auto picture = paint(list);
    EXPECT_EQ(picture->pixel(view.left + 20, view.top + 65), 0xFF00FF00u);
    // A press at its place reaches it in content coordinates.
    Hcy::UIA::MouseEvent press{view.left + 20, view.top + 65, 0, Hcy::UIA::MouseLeft, Hcy::UIA::MouseDown};
    EXPECT_TRUE(list->handleEvent(Hcy::UIA::EventMouse, &press));
    auto pressed = [&log] {
        for (const FormRig::Seen& s : log)
            if (s.type == Hcy::UIA::EventMouse) return s;
        return FormRig::Seen{};
    };
    EXPECT_EQ(pressed(), FormRig::seen("cell", Hcy::UIA::EventMouse, Point{20, 65}));
    EXPECT_EQ(press.x, view.left + 20); // the record is given back unchanged

    // Scrolled by 50: it moved up with the rows, and is hit there.
    list->scrollTo(0, -50);
    picture = paint(list);
    EXPECT_EQ(picture->pixel(view.left + 20, view.top + 15), 0xFF00FF00u);
    EXPECT_NE(picture->pixel(view.left + 20, view.top + 65), 0xFF00FF00u);
    log.clear();
    Hcy::UIA::MouseEvent again{view.left + 20, view.top + 15, 0, Hcy::UIA::MouseLeft, Hcy::UIA::MouseDown};
    list->handleEvent(Hcy::UIA::EventMouse, &again);
    EXPECT_EQ(pressed(), FormRig::seen("cell", Hcy::UIA::EventMouse, Point{20, 65}));

    // Scrolled so far that it lies above the view: not drawn over the header.
    list->scrollTo(0, -75);
    picture = paint(list);
    EXPECT_NE(picture->pixel(view.left + 20, view.top - 5), 0xFF00FF00u);

    // A press outside the view is a leave for the controls; drops never
    // reach them.
    log.clear();
    Hcy::UIA::MouseEvent outside{view.left + 20, list->getRect().top + 5, 0, Hcy::UIA::MouseLeft, Hcy::UIA::MouseDown};
    list->handleEvent(Hcy::UIA::EventMouse, &outside);
    for (const FormRig::Seen& s : log) EXPECT_NE(s.type, Hcy::UIA::EventMouse) << s;
    Hcy::UIA::DragDropEvent drop;
    drop.x = view.left + 20;
    drop.y = view.top + 15;
    log.clear();
    list->handleEvent(Hcy::UIA::EventDrop, &drop);
    for (const FormRig::Seen& s : log) EXPECT_NE(s.type, Hcy::UIA::EventDrop) << s;
}

TEST_F(ListFixture, ContentControlsConvertAndRepaintAtTheirScrolledPlace)
{
    CountingList* list = add(100, 2);
    Hcy::TKL::Form* content = list->hostedForm();
    auto probe = std::make_unique<FormRig::TestControl>("cell", nullptr, Rect{10, 60, 60, 80}, 3, true);
    probe->setId(1);
    FormRig::TestControl* cell = static_cast<FormRig::TestControl*>(content->addControl(std::move(probe)));
    list->scrollTo(0, -50);
    const Rect view = list->viewport();
    EXPECT_EQ(cell->toScreen(Point{10, 60}), (Point{view.left + 10, view.top + 10}));
    EXPECT_EQ(cell->rectToClient(Rect{10, 60, 60, 80}), (Rect{view.left + 10, view.top + 10, view.left + 60, view.top + 30}));
    // Its repaint reaches the parent form at that place, cut to the view.
    Hcy::GP::UpdateRegion ignored;
    form->getRepaintRegion(ignored);
    list->scrollTo(0, -70);
    form->getRepaintRegion(ignored);
    cell->invalidate();
    Hcy::GP::UpdateRegion dirty;
    ASSERT_TRUE(list->getRepaintRegion(dirty, 0));
    EXPECT_EQ(dirty.bounds(), (Hcy::GP::RegionRect{view.left + 10, view.top, view.left + 60, view.top + 10}));
}

TEST_F(ListFixture, APressOutsideTheViewMakesTheHoveredContentControlLeave)
{
    FormRig::Log log;
    CountingList* list = add(100, 2);
    Hcy::TKL::Form* content = list->hostedForm();
    auto probe = std::make_unique<FormRig::TestControl>("cell", &log, Rect{0, 0, 80, 40}, 3, true);
    probe->setId(1);
    content->addControl(std::move(probe));
    const Rect view = list->viewport();
    Hcy::UIA::MouseMoveEvent move{view.left + 5, view.top + 5, 0};
    list->handleEvent(Hcy::UIA::EventMouseMove, &move);
    log.clear();
    Hcy::UIA::MouseEvent header{view.left + 5, list->getRect().top + 5, 0, Hcy::UIA::MouseLeft, Hcy::UIA::MouseDown};
    list->handleEvent(Hcy::UIA::EventMouse, &header);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].type, Hcy::UIA::EventMouseLeave);
}

TEST_F(ListFixture, TheContentFormFollowsTheViewsSize)
{
    CountingList* list = add(3, 2);
    Hcy::TKL::Form* content = list->hostedForm();
    list->setRect(Rect{20, 10, 420, 310});
    const Rect view = list->viewport();
    EXPECT_EQ(view.width(), 400);
    EXPECT_EQ(content->getSize(), (Hcy::TKL::Size{view.width(), view.height()}));
    // Without a header the view begins at the top.
    list->header = false;
    list->invalidate();
    EXPECT_EQ(list->viewport().top, 10);
    EXPECT_EQ(content->getSize().height, list->viewport().height());
}

TEST_F(ListFixture, ScrollingARowIntoViewAlignsATallRowToItsTop)
{
    CountingList* list = add(100, 2);
    const int32_t viewHeight = list->viewport().height();
    list->scrollRowIntoView(50);
    // Row 50's bottom at the view's bottom.
    EXPECT_EQ(-list->offsetY() + viewHeight, 50 * 25 + 20);
    list->scrollRowIntoView(2);
    EXPECT_EQ(-list->offsetY(), 50);
    list->setRowHeight(10, viewHeight * 3);
    list->scrollRowIntoView(10);
    EXPECT_EQ(-list->offsetY(), 250);
}

TEST_F(ListFixture, FittingToTheContentLeavesNoBlankUnderTheRows)
{
    CountingList* list = add(3, 2);
    list->preferred = {{0, 50}, {1, 70}};
    list->setBarThickness(12);
    list->fitToContent(1000, 1000);
    // 50 + 5 + 70 wide; the header's 25 and three rows' 70 high.
    EXPECT_EQ(list->getRect(), (Rect{20, 10, 145, 105}));
    EXPECT_EQ(list->viewport().height(), 70);
    EXPECT_FALSE(list->verticalBarShown());
    // Cut to a height that cannot show every row: the vertical bar's
    // thickness is added to the width.
    list->fitToContent(1000, 60);
    EXPECT_EQ(list->getRect(), (Rect{20, 10, 157, 70}));
    EXPECT_TRUE(list->verticalBarShown());
}

// A plain pane control of the list's geometry: its content size, margins
// and bar look.
class LikeAList : public Hcy::TKL::ScrollablePaneControl {
public:
    void getContentSize(int32_t& width, int32_t& height) override
    {
        width = 205;
        height = 2495;
    }
};

template <class Pane> void lookLikeAList(Pane& pane)
{
    pane.setBarInsets(0, 0, 0, 0);
    pane.setPart9Type(0);
    pane.setBarThickness(12);
    for (int32_t part = 1; part <= 4; ++part) pane.setPartType(part, Hcy::TKL::TextPanelColour);
}

TEST_F(ListFixture, AHeldScrollBarRepeatsAtThePanesOwnPace)
{
    CountingList* list = add(100, 2);
    lookLikeAList(*list);
    list->invalidate();
    auto made = std::make_unique<LikeAList>();
    made->setId(6);
    made->setRect(Rect{330, 10, 630, 210});
    lookLikeAList(*made);
    made->setMarginTop(25);
    LikeAList* pane = static_cast<LikeAList*>(form->addControl(std::move(made)));
    ASSERT_EQ(list->viewport().height(), pane->viewport().height());
    ASSERT_TRUE(list->verticalBarShown());
    // Both held on their tracks near the bottom: paging down, repeated.
    for (Hcy::TKL::Control* control : {static_cast<Hcy::TKL::Control*>(list), static_cast<Hcy::TKL::Control*>(pane)}) {
        const Rect& r = control->getRect();
        Hcy::UIA::MouseEvent press{r.right - 6, r.bottom - 10, 0, Hcy::UIA::MouseLeft, Hcy::UIA::MouseDown};
        EXPECT_TRUE(control->handleEvent(Hcy::UIA::EventMouse, &press));
    }
    ASSERT_EQ(list->scrollPart(), Hcy::TKL::DETAIL::ScrollPageDown);
    ASSERT_EQ(list->offsetY(), pane->offsetY());
    Hcy::UIA::TimerEvent tick{};
    for (int i = 0; i < 40; ++i) {
        form->dispatchTick(&tick);
        ASSERT_EQ(list->offsetY(), pane->offsetY()) << "tick " << i;
    }
    EXPECT_LT(list->offsetY(), -175);
}

} // namespace ListGeometryTests
