// Columns the user hides, shows and moves: widths and sort keys follow
// their columns, the layout text written and read (and refused when it is
// not a layout), and a header cell dragged along the header.

#include "libs/tkl/ListControlCustomColumns.h"

#include "libs/gp/UpdateRegion.h"
#include "libs/tkl/Form.h"
#include "libs/tkl/Init_TKL.h"
#include "libs/tkl/ResourceManager.h"
#include "libs/uia/DataObject.h"
#include "libs/uia/DragDrop.h"
#include "libs/uia/Picture.h"
#include "tests/libs/tkl/FormRig.h"
#include "tests/libs/tkl/ListRig.h"
#include "tests/libs/tkl/ToolkitResources.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using Hcy::TKL::EditValue;
using Hcy::TKL::DETAIL::ListControlCustomColumns;
using Hcy::TKL::DETAIL::SortKey;
using Hcy::UIA::Rect;
using Record = ListControlCustomColumns::ColumnRecord;

// The smallest concrete list for these tests. It supplies titles and values by column key, and it
// records what the base class reports: each new set of sort keys goes into told, and the position
// of each column drag into started. Since startColumnDrag only notes the position, a test goes on
// by itself with the payload from lastColumnDrag().
class ColumnList : public ListControlCustomColumns {
public:
    explicit ColumnList(uint32_t columns = 3) : ListControlCustomColumns("TestColumns", columns) {}
    Hcy::GP::String getColumnTitle(int32_t key) override { return Hcy::GP::String(1, char16_t(u'A' + key)); }
    // The value depends on the key, not on the position, so it stays with its column when that is
    // moved: row 2 of key 1 gives 21 wherever the column stands.
    void getCellValue(int32_t row, int32_t key, EditValue& value) override { value.setInt(row * 10 + key); }
    int32_t getEditorKind(int32_t) override { return 0; }
    int32_t getRowCount() override { return rows; }
    void storeRowSelected(int32_t, bool) override {}
    bool isRowSelected(int32_t) override { return false; }
    void onSortKeysChanged(const std::vector<SortKey>& keys) override { told.push_back(keys); }
    void startColumnDrag(ColumnDrag& payload) override { started.push_back(payload.position); }

    int32_t rows = 10;
    std::vector<std::vector<SortKey>> told;
    std::vector<int32_t> started;
};

// Reads the widths by position, so hidden columns are left out and the result gets shorter when
// one is hidden.
std::vector<int32_t> widths(ColumnList& list)
{
    std::vector<int32_t> out;
    for (int32_t p = 0; p < list.getColumnCount(); ++p) out.push_back(list.getColumnWidth(p));
    return out;
}

TEST(ListColumns, HidingAndShowingMovesTheWidthsWithTheirColumns)
{
    ColumnList list;
    list.setColumnWidth(1, 80);
    list.setColumnWidth(2, 120);
    EXPECT_EQ(widths(list), (std::vector<int32_t>{100, 80, 120}));
    list.setColumnVisible(1, false);
    EXPECT_EQ(widths(list), (std::vector<int32_t>{100, 120}));
    EXPECT_EQ(list.visibleKeys(), (std::vector<uint32_t>{0, 2}));
    // While a column is hidden its width is kept in its record, because it has no position that
    // could hold one.
    EXPECT_EQ(list.columnRecords()[1], (Record{1, 80}));
    // The text is the number of columns, then a key and a width for each; a minus sign marks a
    // hidden column, and the trailing space belongs to the format. Column 0 is written with the
    // default of 100 although no width was set for it.
    EXPECT_EQ(list.getColumnSetup(), "3 0 100 1 -80 2 120 ");
    list.toggleColumn(1);
    EXPECT_EQ(widths(list), (std::vector<int32_t>{100, 80, 120}));
    // Only the widths 80 and 120 are entries; column 0 follows the default, and hiding and showing
    // must not leave an entry for it.
    EXPECT_EQ(list.columnWidths().size(), 2u);

    // The only visible column stays.
    list.setColumnVisible(0, false);
    list.setColumnVisible(1, false);
    EXPECT_EQ(list.visibleKeys(), (std::vector<uint32_t>{2}));
    // Key 2 is the last visible column by now, so this call has no effect.
    list.setColumnVisible(2, false);
    EXPECT_EQ(list.visibleKeys(), (std::vector<uint32_t>{2}));
    EXPECT_FALSE(list.isColumnVisible(0));
    // Unknown keys change nothing.
    list.setColumnVisible(7, true);
    list.setColumnVisible(-1, true);
    EXPECT_EQ(list.visibleKeys(), (std::vector<uint32_t>{2}));
}

TEST(ListColumns, SortKeysFollowHiddenShownAndMovedColumns)
{
    ColumnList list;
    // Keys are set by position, and the key set last becomes the most significant one.
    list.setSortKey(0, SortKey::Ascending);
    list.setSortKey(1, SortKey::Descending);
    list.setSortKey(2, SortKey::Ascending);
    // Most significant first: 2, 1, 0.
    list.setColumnVisible(1, false);
    // Hiding drops the column's own sort key and renumbers those behind it: the key at position 2
    // becomes position 1, while position 0 stays.
    EXPECT_EQ(list.sortKeys(), (std::vector<SortKey>{{1, SortKey::Ascending}, {0, SortKey::Ascending}}));
    EXPECT_EQ(list.told.back(), list.sortKeys());
    list.setColumnVisible(1, true);
    // Shown again, the column takes back its position but not its sort key; the key behind it
    // returns from 1 to 2.
    EXPECT_EQ(list.sortKeys(), (std::vector<SortKey>{{2, SortKey::Ascending}, {0, SortKey::Ascending}}));
    list.moveColumn(0, 3);
    EXPECT_EQ(list.visibleKeys(), (std::vector<uint32_t>{1, 2, 0}));
    // The keys keep their order of significance and follow their columns: the one at 2 is now at
    // 1, and the one at 0 is now at 2.
    EXPECT_EQ(list.sortKeys(), (std::vector<SortKey>{{1, SortKey::Ascending}, {2, SortKey::Ascending}}));
}

TEST(ListColumns, MovingCountsTheTargetBeforeTheColumnIsTakenOut)
{
    struct Case {
        int32_t from, to;
        std::vector<uint32_t> keys;
        std::vector<int32_t> widths;
    };
    // The target is the gap in front of a position, counted with the moved column still in place.
    // So 0 to 2 ends at position 1, and a target equal to the count, as in 0 to 3, means the end.
    // A width goes along with its column.
    const Case cases[] = {
        {0, 2, {1, 0, 2}, {80, 100, 120}},
        {0, 3, {1, 2, 0}, {80, 120, 100}},
        {2, 0, {2, 0, 1}, {120, 100, 80}},
        {1, 1, {0, 1, 2}, {100, 80, 120}},
        {0, 4, {0, 1, 2}, {100, 80, 120}},  // beyond the count: nothing
        {-1, 1, {0, 1, 2}, {100, 80, 120}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to);
        ColumnList list;
        list.setColumnWidth(1, 80);
        list.setColumnWidth(2, 120);
        list.moveColumn(c.from, c.to);
        EXPECT_EQ(list.visibleKeys(), c.keys);
        EXPECT_EQ(widths(list), c.widths);
    }
    // Hidden records stay beside the visible ones they followed.
    ColumnList five(5);
    five.setColumnVisible(1, false);
    five.setColumnVisible(3, false);
    // The target gap lies between 2 and 4, where hidden 3 stands as well. The column is put
    // straight after 2, so 3 stays in front of 4.
    five.moveColumn(0, 2); // visible 0, 2, 4: 0 goes after 2
    std::vector<uint32_t> order;
    for (const Record& r : five.columnRecords()) order.push_back(r.key);
    EXPECT_EQ(order, (std::vector<uint32_t>{1, 2, 0, 3, 4}));
    five.moveColumn(2, 0); // 4 goes before 2
    order.clear();
    for (const Record& r : five.columnRecords()) order.push_back(r.key);
    EXPECT_EQ(order, (std::vector<uint32_t>{1, 4, 2, 0, 3}));
    EXPECT_EQ(five.visibleKeys(), (std::vector<uint32_t>{4, 2, 0}));
}

TEST(ListColumns, TheSetupTextRoundTrips)
{
    ColumnList list;
    EXPECT_EQ(list.getColumnSetup(), "3 0 100 1 100 2 100 ");
    ASSERT_TRUE(list.setColumnSetup("2 1 50 0 -70"));
    // Key 2 is not named in the text, so it is appended as visible. The record of a visible column
    // holds 0, since its width is kept by position; only hidden key 0 remembers its 70 here.
    EXPECT_EQ(list.columnRecords(), (std::vector<Record>{{1, 0}, {0, 70}, {2, 0}}));
    EXPECT_EQ(list.visibleKeys(), (std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(list.getColumnWidth(0), 50);
    const std::string setup = list.getColumnSetup();
    EXPECT_EQ(setup, "3 1 50 0 -70 2 100 ");
    ColumnList again;
    ASSERT_TRUE(again.setColumnSetup(setup));
    EXPECT_EQ(again.getColumnSetup(), setup);
    // No count: every column back in key order.
    ASSERT_TRUE(again.setColumnSetup(""));
    EXPECT_EQ(again.visibleKeys(), (std::vector<uint32_t>{0, 1, 2}));
    // A width of 0 is visible with nothing remembered.
    ASSERT_TRUE(again.setColumnSetup("3 2 0 1 60 0 -5"));
    EXPECT_EQ(again.visibleKeys(), (std::vector<uint32_t>{2, 1}));
    EXPECT_EQ(again.getColumnWidth(1), 60);
}

TEST(ListColumns, ASetupTextThatIsNoLayoutLeavesTheLayout)
{
    // In order: a repeated key, a key out of range, a negative count, a count far beyond the pairs
    // given, one column more than the list has, fewer pairs than counted, nothing left visible, a
    // negative key, a width too large for 32 bits, and a word in place of a number.
    const char* hostile[] = {
        "3 0 10 0 10 0 10", "2 7 10", "-1", "99999999 0 1 1 1 2 1", "4 0 1 1 1 2 1 3 1", "2 1 50",
        "3 0 -10 1 -10 2 -10", "1 -3 10", "1 0 99999999999", "2 1 x 0 5",
    };
    for (const char* text : hostile) {
        SCOPED_TRACE(text);
        ColumnList list;
        // Starting from a hidden column and a sort key makes a half-applied text, or a reset to
        // the default layout, show up in the comparisons below.
        list.setColumnVisible(1, false);
        list.setSortKey(0, SortKey::Descending);
        const std::string before = list.getColumnSetup();
        EXPECT_FALSE(list.setColumnSetup(text));
        EXPECT_EQ(list.getColumnSetup(), before);
        EXPECT_EQ(list.sortKeys(), (std::vector<SortKey>{{0, SortKey::Descending}}));
        // The cast turns a negative key into a very large one, so the single bound checks both
        // ends.
        for (int32_t p = 0; p < list.getColumnCount(); ++p) EXPECT_LT(uint32_t(list.keyAtPosition(p)), 3u);
    }
}

// ---- the header drag --------------------------------------------------------------------

class HeaderDrag : public ListRig::ListFixture {
protected:
    // The form takes ownership; the returned pointer is only borrowed from it.
    ColumnList* addColumns(int32_t id, Rect rect)
    {
        auto made = std::make_unique<ColumnList>();
        made->setId(id);
        made->setRect(rect);
        return static_cast<ColumnList*>(form->addControl(std::move(made)));
    }
    // A point 5 pixels into the header cell. columnLeft() is in content coordinates, so the view's
    // left edge and the scroll offset, which is negative once scrolled, are added.
    Hcy::UIA::Point headerPoint(ColumnList* list, int32_t column)
    {
        const Rect header = list->headerRect();
        return {list->viewport().left + list->offsetX() + list->columnLeft(column) + 5, header.top + 2};
    }
    // Delivers a drag event whose data object carries the payload's address within the process.
    // The reader is local, so the event's pointer to it is cleared before returning, as the caller
    // keeps the event. Only a drag-over allows a move; a drop arrives with no allowed effects and
    // must still work.
    bool dragEvent(ColumnList* list, int32_t type, ListControlCustomColumns::ColumnDrag& payload, Hcy::UIA::Point at,
                   Hcy::UIA::DragDropEvent& event)
    {
        auto object = std::make_shared<Hcy::UIA::DETAIL::DirectDataObject>(Hcy::UIA::InternalClipBoardFormat(&payload, nullptr));
        Hcy::UIA::DataObjectReader reader(object);
        event.x = at.x;
        event.y = at.y;
        event.data = &reader;
        event.allowedEffects = type == Hcy::UIA::EventDragOver ? Hcy::UIA::DropEffectMove : 0;
        const bool handled = list->handleEvent(type, &event);
        event.data = nullptr;
        return handled;
    }
};

TEST_F(HeaderDrag, AHeaderCellDraggedOntoAnotherMovesItsColumn)
{
    auto* list = addColumns(5, Rect{20, 10, 420, 210});
    list->addListener(&recorder);
    // A drag gesture on a header cell starts a column drag, not the listeners'.
    EXPECT_TRUE(list->canStartDrag(Hcy::UIA::MouseEvent{headerPoint(list, 0).x, headerPoint(list, 0).y}));
    // Row -1 stands for the header, followed by the column position. The list handles this request
    // itself, so the recorder hears nothing of it.
    Hcy::TKL::DETAIL::ListNotification start{0, nullptr, -1, 0};
    EXPECT_TRUE(list->notify(Hcy::TKL::DETAIL::ListDragRequested, start));
    EXPECT_EQ(list->started, std::vector<int32_t>{0});
    EXPECT_EQ(recorder.count(Hcy::TKL::DETAIL::ListDragRequested), 0u);
    ListControlCustomColumns::ColumnDrag payload = list->lastColumnDrag();
    EXPECT_EQ(payload.list, list);

    Hcy::UIA::DragDropEvent over;
    EXPECT_TRUE(dragEvent(list, Hcy::UIA::EventDragOver, payload, headerPoint(list, 2), over));
    EXPECT_EQ(over.chosenEffect, Hcy::UIA::DropEffectMove);
    EXPECT_EQ(list->dropColumn(), 2);
    EXPECT_EQ(list->autoScrollY(), 0);
    // The bar before the drop column.
    auto picture = FormRig::picture(640, 480, 0xFF000000);
    const Rect& r = list->getRect();
    list->paintRegion(*picture, Hcy::GP::UpdateRegion(Hcy::GP::RegionRect{r.left, r.top, r.right, r.bottom}));
    // The bar is expected one pixel left of the drop column's edge, and is sampled 100 pixels down
    // to show that it runs on below the header. The list is not scrolled yet, so no offset is
    // added.
    const int32_t barX = list->viewport().left + list->columnLeft(2) - 1;
    EXPECT_GT((picture->pixel(barX, r.top + 100) >> 16) & 0xFF, 0x70u);

    // Past the last column it stays on the last one.
    Hcy::UIA::DragDropEvent far;
    dragEvent(list, Hcy::UIA::EventDragOver, payload, {r.right - 5, headerPoint(list, 0).y}, far);
    EXPECT_EQ(list->dropColumn(), 2);
    // Offsets fall below zero as the content moves left, so a negative step near the right edge
    // brings later columns into view.
    EXPECT_LT(list->autoScrollX(), 0);

    Hcy::UIA::DragDropEvent drop;
    EXPECT_TRUE(dragEvent(list, Hcy::UIA::EventDrop, payload, headerPoint(list, 2), drop));
    // The drop puts the column in front of the one pointed at, just as moveColumn(0, 2) would.
    EXPECT_EQ(list->visibleKeys(), (std::vector<uint32_t>{1, 0, 2}));
    EXPECT_EQ(list->dropColumn(), -1);

    list->handleEvent(Hcy::UIA::EventDragLeave, nullptr);
    EXPECT_EQ(list->autoScrollX(), 0);
    list->removeListener(&recorder);
}

// Takes the way through real mouse events instead of calling notify(). Both points lie well inside
// the cell, and the 10 pixels between them are enough to count as a drag.
TEST_F(HeaderDrag, APressAndMoveOnAHeaderCellStartsTheColumnDrag)
{
    auto* list = addColumns(5, Rect{20, 10, 420, 210});
    const Hcy::UIA::Point p = headerPoint(list, 1);
    Hcy::UIA::MouseEvent press{p.x + 20, p.y, 0, Hcy::UIA::MouseLeft, Hcy::UIA::MouseDown};
    list->handleEvent(Hcy::UIA::EventMouse, &press);
    Hcy::UIA::MouseMoveEvent move{p.x + 30, p.y + 1, 0};
    list->handleEvent(Hcy::UIA::EventMouseMove, &move);
    EXPECT_EQ(list->started, std::vector<int32_t>{1});
}

// Both lists have the same keys and positions, so the payload would fit either; only the list it
// came from tells them apart. Neither the drag-over nor the drop may take effect, in the target or
// in the source.
TEST_F(HeaderDrag, AnotherListsHeaderIsNoColumnMove)
{
    auto* list = addColumns(5, Rect{20, 10, 420, 210});
    auto* other = addColumns(6, Rect{20, 250, 420, 450});
    Hcy::TKL::DETAIL::ListNotification start{0, nullptr, -1, 0};
    other->notify(Hcy::TKL::DETAIL::ListDragRequested, start);
    ListControlCustomColumns::ColumnDrag payload = other->lastColumnDrag();
    Hcy::UIA::DragDropEvent over;
    dragEvent(list, Hcy::UIA::EventDragOver, payload, headerPoint(list, 2), over);
    EXPECT_EQ(list->dropColumn(), -1);
    Hcy::UIA::DragDropEvent drop;
    dragEvent(list, Hcy::UIA::EventDrop, payload, headerPoint(list, 2), drop);
    EXPECT_EQ(list->visibleKeys(), (std::vector<uint32_t>{0, 1, 2}));
    EXPECT_EQ(other->visibleKeys(), (std::vector<uint32_t>{0, 1, 2}));
}

} // namespace
