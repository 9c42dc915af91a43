// The list view under input: keys moving the current cell and the
// selection, presses and releases (deferred on selected draggable rows,
// double clicks asking for an edit), header clicks changing the sort keys,
// column borders, drag gestures, drag over and drop positions, editing, the
// editors' reports, and the notifications in their order. Clicks on a list
// of 100,000 rows read the selection flags of the selected rows, not of
// every row.

#include "libs/tkl/ListControlBase.h"

#include "libs/tkl/ControlEvents.h"
#include "libs/uia/DragDrop.h"
#include "libs/uia/Events.h"
#include "libs/uia/KeyState.h"
#include "tests/libs/tkl/ListRig.h"

#include <gtest/gtest.h>

namespace ListInputTests {

using namespace Hcy::TKL::DETAIL;
using Hcy::UIA::Point;
using Hcy::UIA::Rect;
using ListRig::CountingList;
using ListRig::Heard;

constexpr uint32_t kShift = Hcy::UIA::ModifierShift;
constexpr uint32_t kCtrl = Hcy::UIA::ModifierCtrl;

// The left button held or not, as the platform would tell.
class Buttons : public Hcy::UIA::KeyStateSource {
public:
    bool isDown(Hcy::UIA::PlatformKey key) const override { return key == Hcy::UIA::PlatformKey::MouseLeft && left; }
    bool left = false;
};

class ListInput : public ListRig::ListFixture {
protected:
    void TearDown() override
    {
        Hcy::UIA::setKeyStateSource(nullptr);
        ListFixture::TearDown();
    }
    // The form point at the middle of a cell (row -1: the header cell).
    static Point at(CountingList* list, int32_t row, int32_t column, int32_t dy = -1)
    {
        const Rect cell = list->getCellRect(row, column);
        const Rect& view = list->viewport();
        const int32_t y = dy >= 0 ? cell.top + dy : (cell.top + cell.bottom) / 2;
        if (row == -1) return Point{view.left + list->offsetX() + (cell.left + cell.right) / 2, list->headerRect().top + y};
        return Point{view.left + list->offsetX() + (cell.left + cell.right) / 2, view.top + list->offsetY() + y};
    }
    static bool button(CountingList* list, Point p, int32_t action, uint32_t modifiers = 0)
    {
        Hcy::UIA::MouseEvent event{p.x, p.y, modifiers, Hcy::UIA::MouseLeft, action};
        return list->handleEvent(Hcy::UIA::EventMouse, &event);
    }
    static void click(CountingList* list, int32_t row, int32_t column, uint32_t modifiers = 0)
    {
        const Point p = at(list, row, column);
        button(list, p, Hcy::UIA::MouseDown, modifiers);
        button(list, p, Hcy::UIA::MouseUp, modifiers);
    }
    static bool move(CountingList* list, Point p)
    {
        Hcy::UIA::MouseMoveEvent event{p.x, p.y, 0};
        return list->handleEvent(Hcy::UIA::EventMouseMove, &event);
    }
    static bool key(CountingList* list, uint32_t code)
    {
        Hcy::UIA::KeyEvent event{code, 0, true};
        return list->handleEvent(Hcy::UIA::EventKeyDown, &event);
    }
    static void select(CountingList* list, std::initializer_list<int32_t> rows)
    {
        list->selected.assign(size_t(list->rows), 0);
        for (int32_t row : rows) list->selected[size_t(row)] = 1;
        list->selectionStoreChanged();
    }
};

// ---- keyboard ---------------------------------------------------------------------------

TEST_F(ListInput, KeysMoveTheCurrentCellAndTheSelection)
{
    struct Case {
        const char* what;
        std::vector<int32_t> selected;
        ListCell current; // (-1, -1): none
        int32_t anchor;
        uint32_t code;
        std::vector<int32_t> expected;
        ListCell expectedCurrent;
    };
    // 100 rows of 25 pixels in a view 175 high.
    const Case cases[] = {
        {"shift+down from 3", {0, 3, 7}, {3, 0}, 3, ListControlBase::KeyDown | kShift, {3, 4}, {4, 0}},
        {"ctrl+shift+down keeps the others", {0, 3, 7}, {3, 0}, 3, ListControlBase::KeyDown | kShift | kCtrl,
         {0, 3, 4, 7}, {4, 0}},
        {"shift+up from an anchor below", {5}, {5, 1}, 5, ListControlBase::KeyUp | kShift, {4, 5}, {4, 1}},
        {"up without a current cell", {}, {-1, -1}, 0, ListControlBase::KeyUp, {0}, {0, 0}},
        {"down without a current cell", {}, {-1, -1}, 0, ListControlBase::KeyDown, {0}, {0, 0}},
        {"down", {2}, {2, 1}, 2, ListControlBase::KeyDown, {3}, {3, 1}},
        {"up past the first row does nothing", {0}, {0, 0}, 0, ListControlBase::KeyUp, {0}, {0, 0}},
        {"down past the last row does nothing", {99}, {99, 0}, 99, ListControlBase::KeyDown, {99}, {99, 0}},
        {"left past the first column does nothing", {4}, {4, 0}, 4, ListControlBase::KeyLeft, {4}, {4, 0}},
        {"right", {4}, {4, 0}, 4, ListControlBase::KeyRight, {4}, {4, 1}},
        {"home", {40}, {40, 1}, 40, ListControlBase::KeyHome, {0}, {0, 1}},
        {"end", {4}, {4, 0}, 4, ListControlBase::KeyEnd, {99}, {99, 0}},
        {"page down", {0}, {0, 0}, 0, ListControlBase::KeyPageDown, {7}, {7, 0}},
        // The last row's bottom edge (2495) less the view's height: row 92.
        {"page up without a current cell", {}, {-1, -1}, 0, ListControlBase::KeyPageUp, {92}, {92, 0}},
        {"page up", {50}, {50, 0}, 50, ListControlBase::KeyPageUp, {43}, {43, 0}},
        {"enter collapses to the current row", {2, 3, 4}, {3, 0}, 2, ListControlBase::KeyEnter, {3}, {3, 0}},
        {"keypad enter", {2, 3, 4}, {3, 0}, 2, ListControlBase::KeyEnter | 0x800000, {3}, {3, 0}},
        {"F2", {2, 3, 4}, {4, 1}, 2, ListControlBase::KeyF2, {4}, {4, 1}},
    };
    for (const Case& c : cases) {
        CountingList* list = add(100, 2);
        list->setHasFocus(true);
        list->selected.assign(100, 0);
        for (int32_t row : c.selected) list->selected[size_t(row)] = 1;
        list->selectionStoreChanged();
        list->setCurrentCell(c.current.row, c.current.column);
        list->setAnchor(c.anchor, 0);
        recorder.heard.clear();
        EXPECT_TRUE(key(list, c.code)) << c.what;
        EXPECT_EQ(list->selectedRows(), c.expected) << c.what;
        EXPECT_EQ((ListCell{list->currentRow(), list->currentColumn()}), c.expectedCurrent) << c.what;
        // Keys never open an editor.
        EXPECT_EQ(recorder.count(ListEditRequested), 0u) << c.what;
        EXPECT_FALSE(list->isEditing()) << c.what;
        form->deleteControl(5);
    }
}

TEST_F(ListInput, KeysAreDeclinedWithoutFocusOrOutsideTheListsKeys)
{
    CountingList* list = add(10, 3);
    EXPECT_FALSE(key(list, ListControlBase::KeyDown));
    EXPECT_TRUE(list->selectedRows().empty());
    list->setHasFocus(true);
    recorder.heard.clear();
    EXPECT_FALSE(key(list, 'A'));
    EXPECT_FALSE(key(list, 18));
    list->setCurrentCell(-1, -1);
    EXPECT_FALSE(key(list, ListControlBase::KeyEnter));
    EXPECT_TRUE(recorder.heard.empty());
}

// ---- selection --------------------------------------------------------------------------

TEST_F(ListInput, DeselectionsAreReportedBeforeTheSelection)
{
    CountingList* list = add(10, 3);
    click(list, 1, 0);
    click(list, 5, 0, kCtrl);
    EXPECT_EQ(list->selectedRows(), (std::vector<int32_t>{1, 5}));
    recorder.heard.clear();
    click(list, 3, 2);
    const std::vector<Heard> expected{
        {ListCellPressed, 3, 2, 1000},     {ListRowDeselected, 1, 0, 1000},
        {ListRowDeselected, 5, 0, 1000},   {ListRowSelected, 3, 0, 1000},
        {ListCurrentCellChanged, 3, 2, 1000},
    };
    EXPECT_EQ(recorder.heard, expected);
    // A Shift-click with the anchor at 3: the range in row order, the rows
    // outside it deselected where they lie.
    select(list, {0, 3, 8});
    list->setAnchor(3, 0);
    recorder.heard.clear();
    click(list, 5, 0, kShift);
    const std::vector<Heard> range{
        {ListCellPressed, 5, 0, 1000}, {ListRowDeselected, 0, 0, 1000}, {ListRowSelected, 4, 0, 1000},
        {ListRowSelected, 5, 0, 1000}, {ListRowDeselected, 8, 0, 1000}, {ListCurrentCellChanged, 5, 0, 1000},
    };
    EXPECT_EQ(recorder.heard, range);
    EXPECT_EQ(list->selectedRows(), (std::vector<int32_t>{3, 4, 5}));
    EXPECT_EQ(list->anchorRow(), 3);
}

TEST_F(ListInput, AClickOnAHugeListReadsOnlyTheSelectedRows)
{
    CountingList* list = add(100000, 8);
    list->logPaints = false;
    click(list, 2, 0);
    click(list, 6, 0, kCtrl);
    list->selectionReads = 0;
    recorder.heard.clear();
    // A click far down (scrolled there first).
    list->scrollRowIntoView(99000);
    click(list, 99000, 1);
    EXPECT_LT(list->selectionReads, 64);
    EXPECT_EQ(recorder.of(ListRowDeselected), (std::vector<Heard>{{ListRowDeselected, 2, 0, 1000},
                                                                   {ListRowDeselected, 6, 0, 1000}}));
    EXPECT_EQ(list->selectedRows(), (std::vector<int32_t>{99000}));
    // deselectAll reads no more.
    list->selectionReads = 0;
    list->deselectAll(true);
    EXPECT_LT(list->selectionReads, 8);
    EXPECT_TRUE(list->selectedRows().empty());

    // A Shift-click from row 0 to the last row selects every row, each
    // reported once, in order.
    list->scrollRowIntoView(0);
    click(list, 0, 0);
    recorder.heard.clear();
    list->scrollRowIntoView(99999);
    click(list, 99999, 0, kShift);
    const std::vector<Heard> selected = recorder.of(ListRowSelected);
    ASSERT_EQ(selected.size(), 99999u);
    EXPECT_EQ(selected.front().row, 1);
    EXPECT_EQ(selected.back().row, 99999);
    EXPECT_EQ(list->countSelectedRows(), 100000);
    // And a plain click collapses it again, the deselections first.
    recorder.heard.clear();
    click(list, 99999, 0);
    EXPECT_EQ(recorder.count(ListRowDeselected), 99999u);
    EXPECT_EQ(list->selectedRows(), (std::vector<int32_t>{99999}));
}

TEST_F(ListInput, SingleSelectionTreatsCtrlAndShiftAsAPlainClick)
{
    CountingList* list = add(10, 3);
    list->multi = false;
    click(list, 2, 0);
    click(list, 4, 0, kCtrl);
    EXPECT_EQ(list->selectedRows(), (std::vector<int32_t>{4}));
    click(list, 6, 0, kShift);
    EXPECT_EQ(list->selectedRows(), (std::vector<int32_t>{6}));
}

TEST_F(ListInput, OutOfRangeCellsAreRefusedSilently)
{
    CountingList* list = add(5, 3);
    for (ListCell cell : {ListCell{-1, 0}, ListCell{0, -1}, ListCell{5, 0}, ListCell{0, 3}, ListCell{INT32_MAX, 0}})
        EXPECT_FALSE(list->selectCell(cell.row, cell.column, false, false, false)) << cell.row << "," << cell.column;
    // A press below the last row, inside the view: declined.
    const Point below{list->viewport().left + 10, list->viewport().top + 150};
    EXPECT_GE(list->hitTest(below).row, 5);
    button(list, below, Hcy::UIA::MouseDown);
    button(list, below, Hcy::UIA::MouseUp);
    EXPECT_TRUE(recorder.heard.empty());
    EXPECT_TRUE(list->selectedRows().empty());
}

// ---- presses, releases, editing ---------------------------------------------------------

TEST_F(ListInput, APressOnOneOfSeveralSelectedDraggableRowsWaitsForTheRelease)
{
    CountingList* list = add(10, 3);
    click(list, 2, 0);
    click(list, 4, 0, kShift);
    ASSERT_EQ(list->selectedRows(), (std::vector<int32_t>{2, 3, 4}));
    recorder.heard.clear();
    const Point p = at(list, 3, 1);
    EXPECT_TRUE(button(list, p, Hcy::UIA::MouseDown));
    EXPECT_EQ(list->selectedRows(), (std::vector<int32_t>{2, 3, 4}));
    EXPECT_FALSE(list->selectedOnPress());
    EXPECT_EQ(recorder.heard, (std::vector<Heard>{{ListCellPressed, 3, 1, 1000}}));
    // The release collapses to the row and asks for an edit.
    EXPECT_TRUE(button(list, p, Hcy::UIA::MouseUp));
    EXPECT_EQ(list->selectedRows(), (std::vector<int32_t>{3}));
    EXPECT_EQ(recorder.of(ListEditRequested), (std::vector<Heard>{{ListEditRequested, 3, 1, 1000}}));
    EXPECT_TRUE(list->isEditing());
    EXPECT_EQ(list->editRow(), 3);

    // Rows that may not be dragged collapse at the press.
    list->dragAllowed = [](int32_t, int32_t) { return false; };
    click(list, 6, 0, kShift);
    recorder.heard.clear();
    button(list, at(list, 5, 0), Hcy::UIA::MouseDown);
    EXPECT_EQ(list->selectedRows(), (std::vector<int32_t>{5}));
    EXPECT_TRUE(list->selectedOnPress());
    EXPECT_EQ(recorder.count(ListEditRequested), 1u);
}

TEST_F(ListInput, ADoubleClickOnAnUnselectedRowSelectsItAndAsksForAnEdit)
{
    CountingList* list = add(10, 3);
    click(list, 1, 0);
    recorder.heard.clear();
    button(list, at(list, 6, 2), Hcy::UIA::MouseDoubleClick);
    EXPECT_EQ(list->selectedRows(), (std::vector<int32_t>{6}));
    EXPECT_EQ(recorder.of(ListEditRequested), (std::vector<Heard>{{ListEditRequested, 6, 2, 1000}}));
    EXPECT_TRUE(list->isEditing());
    // A single click elsewhere ends the edit without a notification.
    click(list, 2, 0);
    EXPECT_FALSE(list->isEditing());
    EXPECT_EQ(recorder.count(ListEditEnded), 0u);
}

TEST_F(ListInput, BeginEditWithTwoRowsSelectedIsRefusedButStillRequested)
{
    CountingList* list = add(10, 3);
    select(list, {1, 2});
    EXPECT_FALSE(list->beginEdit(1, 0));
    EXPECT_EQ(recorder.of(ListEditRequested), (std::vector<Heard>{{ListEditRequested, 1, 0, 0}}));
    EXPECT_FALSE(list->isEditing());
    select(list, {1});
    EXPECT_TRUE(list->beginEdit(1, 0));
    // Ending and cancelling report once each, only while editing.
    list->cancelEdit(true);
    list->cancelEdit(true);
    list->endEdit(true);
    EXPECT_EQ(recorder.count(ListEditCancelled), 1u);
    EXPECT_EQ(recorder.count(ListEditEnded), 0u);
}

TEST_F(ListInput, EditorsReportThroughTheList)
{
    CountingList* list = add(10, 3);
    ASSERT_TRUE(list->beginEdit(4, 2));
    Hcy::TKL::ValueEvent change;
    recorder.answer = [](int32_t event, void*) { return event == ListEditorChanged; };
    EXPECT_TRUE(list->onControlEvent(0, Hcy::TKL::EventValueChanged, &change));
    EXPECT_EQ(recorder.heard.back(), (Heard{ListEditorChanged, 4, 2, Hcy::TKL::EventValueChanged}));
    // The editor's end of touch by a key ends the edit and gives the list
    // the keyboard focus back.
    host.calls.clear();
    Hcy::UIA::KeyEvent enter{ListControlBase::KeyEnter, 0, true};
    Hcy::TKL::TouchEvent touch{Hcy::UIA::EventKeyDown, &enter};
    list->onControlEvent(0, Hcy::TKL::EventTouchEnd, &touch);
    EXPECT_FALSE(list->isEditing());
    EXPECT_EQ(recorder.heard.back(), (Heard{ListEditEnded, 4, 2, Hcy::UIA::EventKeyDown}));
    EXPECT_EQ(host.named("focus"), (std::vector<const void*>{static_cast<Hcy::TKL::Control*>(list)}));
    // Ended by a move, the focus stays where it is.
    ASSERT_TRUE(list->beginEdit(4, 2));
    host.calls.clear();
    Hcy::UIA::MouseMoveEvent moved;
    Hcy::TKL::TouchEvent byMove{Hcy::UIA::EventMouseMove, &moved};
    list->onControlEvent(0, Hcy::TKL::EventTouchEnd, &byMove);
    EXPECT_TRUE(host.named("focus").empty());
}

// ---- header -----------------------------------------------------------------------------

TEST_F(ListInput, HeaderClicksFlipTheFirstKeyOrPutTheColumnFirst)
{
    CountingList* list = add(10, 3);
    list->sortable = {0, 1, 2};
    auto headerClick = [&](int32_t column) { click(list, -1, column); };
    using Keys = std::vector<SortKey>;
    headerClick(1);
    EXPECT_EQ(list->sortKeys(), (Keys{{1, 0}}));
    headerClick(1);
    EXPECT_EQ(list->sortKeys(), (Keys{{1, 1}}));
    headerClick(0);
    EXPECT_EQ(list->sortKeys(), (Keys{{0, 0}, {1, 1}}));
    headerClick(2);
    EXPECT_EQ(list->sortKeys(), (Keys{{2, 0}, {0, 0}, {1, 1}}));
    headerClick(1);
    EXPECT_EQ(list->sortKeys(), (Keys{{1, 0}, {2, 0}, {0, 0}}));
    EXPECT_EQ(list->sortChanges.size(), 5u);
    EXPECT_EQ(recorder.of(ListHeaderClicked).back(), (Heard{ListHeaderClicked, 0, 1, 1000}));
    EXPECT_EQ(list->getSortDirection(0), 0);
    EXPECT_EQ(list->getSortDirection(5), 2);
    // Fewer columns: the keys never outnumber them.
    list->columns = 2;
    headerClick(0);
    EXPECT_EQ(list->sortKeys(), (Keys{{0, 0}, {1, 0}}));
    // setSortKey with direction 2 removes a key.
    list->setSortKey(0, 2);
    EXPECT_EQ(list->sortKeys(), (Keys{{1, 0}}));
    // A column that does not sort: handled, nothing changes, no notice.
    list->sortable = {};
    recorder.heard.clear();
    headerClick(1);
    EXPECT_EQ(list->sortKeys(), (Keys{{1, 0}}));
    EXPECT_EQ(recorder.count(ListHeaderClicked), 0u);
    EXPECT_TRUE(list->selectedRows().empty());
}

TEST_F(ListInput, ColumnBordersResizeAndADoubleClickAutoSizesAboveTheMinimum)
{
    CountingList* list = add(10, 3);
    Buttons buttons;
    Hcy::UIA::setKeyStateSource(&buttons);
    list->preferred = {{0, 150}, {1, 30}};
    // Between columns 0 and 1: content x from 98 to 107 is column 0's border.
    const Point border0{list->viewport().left + 103, list->headerRect().top + 5};
    EXPECT_TRUE(move(list, border0));
    EXPECT_EQ(list->resizeMode(), 1);
    EXPECT_EQ(list->resizeIndex(), 0);
    EXPECT_TRUE(list->hasMouseCapture() || !host.named("capture").empty());
    EXPECT_TRUE(button(list, border0, Hcy::UIA::MouseDoubleClick));
    EXPECT_EQ(list->getColumnWidth(0), 150);
    // Off the border the mode ends.
    EXPECT_FALSE(move(list, Point{list->viewport().left + 60, list->headerRect().top + 5}));
    EXPECT_EQ(list->resizeMode(), 0);

    // Column 1's preferred width lies below its minimum: no change.
    list->setMinColumnWidth(1, 50);
    const Point border1{list->viewport().left + list->columnLeft(2) - 2, list->headerRect().top + 5};
    EXPECT_TRUE(move(list, border1));
    EXPECT_EQ(list->resizeIndex(), 1);
    button(list, border1, Hcy::UIA::MouseDoubleClick);
    EXPECT_EQ(list->getColumnWidth(1), 100);

    // A drag of the border: press on it, then moves with the button held.
    EXPECT_TRUE(button(list, border1, Hcy::UIA::MouseDown));
    buttons.left = true;
    recorder.heard.clear();
    const int32_t left1 = list->columnLeft(1);
    EXPECT_TRUE(move(list, Point{list->viewport().left + left1 + 70, list->headerRect().top + 5}));
    EXPECT_EQ(list->getColumnWidth(1), 70);
    EXPECT_EQ(recorder.heard.back(), (Heard{ListColumnWidthChanged, -1, 1, Hcy::UIA::EventMouseMove}));
    move(list, Point{list->viewport().left + left1 + 20, list->headerRect().top + 5});
    EXPECT_EQ(list->getColumnWidth(1), 50);
    buttons.left = false;
    button(list, border1, Hcy::UIA::MouseUp);
    // No sort key came of the border's release.
    EXPECT_TRUE(list->sortKeys().empty());
}

// ---- drag and drop ----------------------------------------------------------------------

TEST_F(ListInput, ADragGestureOnACellRequestsADrag)
{
    CountingList* list = add(10, 3);
    const Point p = at(list, 2, 1);
    button(list, p, Hcy::UIA::MouseDown);
    recorder.heard.clear();
    EXPECT_TRUE(move(list, Point{p.x + 10, p.y + 10}));
    EXPECT_EQ(recorder.heard, (std::vector<Heard>{{ListDragRequested, 2, 1, Hcy::UIA::EventMouseMove}}));
    // Cells that may not be dragged request nothing.
    list->dragAllowed = [](int32_t, int32_t) { return false; };
    button(list, p, Hcy::UIA::MouseUp);
    button(list, p, Hcy::UIA::MouseDown);
    recorder.heard.clear();
    move(list, Point{p.x + 10, p.y + 10});
    EXPECT_EQ(recorder.count(ListDragRequested), 0u);
}

TEST_F(ListInput, DropPositionsFallBetweenRowsAndAfterTheLast)
{
    CountingList* list = add(4, 2);
    int32_t effect = Hcy::UIA::DropEffectMove;
    recorder.answer = [&](int32_t event, void* record) {
        if (event != ListDragOver && event != ListDropped) return false;
        auto* drag = static_cast<Hcy::UIA::DragDropEvent*>(
            const_cast<void*>(static_cast<ListNotification*>(record)->sourceData));
        drag->chosenEffect = effect;
        return true;
    };
    auto over = [&](int32_t row, int32_t dy) {
        const Point p = at(list, row, 0, dy);
        Hcy::UIA::DragDropEvent drag;
        drag.x = p.x;
        drag.y = p.y;
        drag.allowedEffects = 3;
        recorder.heard.clear();
        list->handleEvent(Hcy::UIA::EventDragOver, &drag);
        const auto heard = recorder.of(ListDragOver);
        return heard.empty() ? -99 : heard.back().row;
    };
    struct Case {
        int32_t row, dy, position;
    };
    // Rows are 20 high: the upper half drops before the row, the lower
    // half before the next; below the last row's middle is after it.
    const Case cases[] = {{0, 2, 0}, {0, 10, 0}, {0, 11, 1}, {2, 15, 3}, {3, 5, 3}, {3, 15, 4}, {3, 22, 4}};
    for (const Case& c : cases) EXPECT_EQ(over(c.row, c.dy), c.position) << c.row << "+" << c.dy;
    EXPECT_EQ(list->dropRow(), 4);
    EXPECT_EQ(list->dropMode(), 1);
    // Where the list takes no drops, only the place after the last row is
    // acceptable.
    list->dropAllowed = [](int32_t, int32_t) { return false; };
    for (const Case& c : cases)
        EXPECT_EQ(over(c.row, c.dy), c.position == 4 ? 4 : -99) << c.row << "+" << c.dy;
    // The drop answers with the listeners' answer there, and declines
    // elsewhere.
    auto drop = [&](int32_t row, int32_t dy) {
        const Point p = at(list, row, 0, dy);
        Hcy::UIA::DragDropEvent event;
        event.x = p.x;
        event.y = p.y;
        return list->handleEvent(Hcy::UIA::EventDrop, &event);
    };
    EXPECT_TRUE(drop(3, 15));
    EXPECT_EQ(recorder.heard.back().event, ListDropped);
    EXPECT_EQ(recorder.heard.back().row, 4);
    recorder.heard.clear();
    EXPECT_FALSE(drop(1, 5));
    EXPECT_TRUE(recorder.heard.empty());
    // The drag leaving clears the indicator.
    EXPECT_TRUE(list->handleEvent(Hcy::UIA::EventDragLeave, nullptr));
    EXPECT_EQ(list->dropMode(), 0);
}

TEST_F(ListInput, ADragNearTheEdgeScrollsOnTicks)
{
    CountingList* list = add(100, 2);
    list->scrollTo(0, -500);
    const Rect& rect = list->getRect();
    Hcy::UIA::DragDropEvent drag;
    drag.x = list->viewport().left + 150;
    drag.y = rect.bottom - 4;
    list->handleEvent(Hcy::UIA::EventDragOver, &drag);
    EXPECT_EQ(list->autoScrollY(), -16);
    EXPECT_EQ(drag.acceptingTarget, static_cast<Hcy::UIA::EventTarget*>(static_cast<Hcy::TKL::Control*>(list)));
    list->handleEvent(Hcy::UIA::EventTimer, nullptr);
    EXPECT_EQ(list->offsetY(), -516);
    // Near the top of the rows (below the header) it scrolls back.
    drag.y = rect.top + 20 + 6;
    drag.acceptingTarget = nullptr;
    list->handleEvent(Hcy::UIA::EventDragOver, &drag);
    EXPECT_EQ(list->autoScrollY(), 14);
    Hcy::UIA::MouseMoveEvent leave;
    list->handleEvent(Hcy::UIA::EventMouseLeave, &leave);
    EXPECT_EQ(list->autoScrollY(), 0);
    list->handleEvent(Hcy::UIA::EventTimer, nullptr);
    EXPECT_EQ(list->offsetY(), -516);
}

} // namespace ListInputTests
