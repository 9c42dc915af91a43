// A table of texts mirrored into a toolkit list through the observer.

#include "Base/GUI/Controls/ListObsHelpers.h"

#include "libs/tkl/ListControl.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Hcy::GP::String;
using namespace ListObsHelpers;

// A two-column model whose second column is derived from the first, so one stored name feeds both
// cells of a row.
class Effects : public ObservableList {
public:
    int32_t rowCount() override { return int32_t(rows.size()); }
    int32_t columnCount() override { return 2; }
    void cellText(int32_t row, int32_t column, String& out) override
    {
        out = column == 0 ? rows[size_t(row)] : String(u"#") + rows[size_t(row)];
    }
    void columnTitle(int32_t column, String& out) override { out = column == 0 ? u"Effect" : u"Tag"; }
    int32_t columnWidth(int32_t column) override { return column == 0 ? 120 : 40; }

    void remove(size_t row)
    {
        // The row goes before the observers hear of it, so they find the shortened model while the
        // index they get is the row's old one. The row must exist.
        rows.erase(rows.begin() + long(row));
        notifySingleAlt(int32_t(row));
    }
    void rename(size_t row, const String& name)
    {
        // Copied before the overwrite, because the notification carries both the old and the new
        // text.
        const String before = rows[row];
        rows[row] = name;
        notifyListChanged(int32_t(row), 0, before, name);
    }
    std::vector<String> rows;
};

struct Counting : ListObserver {
    void rowRemoved(int32_t) override { ++removed; }
    int removed = 0;
};

TEST(ListObservers, TheWidgetMirrorsTheModel)
{
    Effects model;
    // Filled without notifying, which works because the observer is made afterwards and copies the
    // rows it finds.
    model.rows = {u"Echo", u"Flanger", u"Reverb"};
    Hcy::TKL::ListControl widget;
    TKLListObserver observer(model, widget);
    ASSERT_EQ(widget.rowCount(), 3);
    EXPECT_EQ(widget.column(0).title, String(u"Effect"));
    EXPECT_EQ(widget.column(1).width, 40);
    EXPECT_EQ(widget.getCellText(2, 1), String(u"#Reverb"));

    model.rename(1, u"Phaser");
    EXPECT_EQ(widget.getCellText(1, 0), String(u"Phaser"));
    model.remove(0);
    ASSERT_EQ(widget.rowCount(), 2);
    EXPECT_EQ(widget.getCellText(0, 0), String(u"Phaser"));
    // Removing row 0 moves the others up, so their stored 1 and 2 must become 0 and 1.
    for (int32_t r = 0; r < 2; ++r) EXPECT_EQ(widget.getRow(r)->data, r) << "the user word is the index again";
}

TEST(ListObservers, AnEmptyModelLeavesColumnsOnly)
{
    Effects model;
    // Declared outside the block so that it outlives the observer that writes to it.
    Hcy::TKL::ListControl widget;
    {
        TKLListObserver observer(model, widget);
        EXPECT_EQ(widget.rowCount(), 0);
        EXPECT_EQ(widget.column(0).width, 120);
        EXPECT_EQ(model.observers().observerCount(), 1u);
    }
    EXPECT_EQ(model.observers().observerCount(), 0u) << "the observer leaves with its destruction";
}

TEST(ListObservers, TwiceRegisteredIsCalledTwiceAndRemovedAtOnce)
{
    Effects model;
    model.rows = {u"a", u"b"};
    Counting counting;
    model.observers().addObserver(&counting);
    // The list does not filter duplicates: one removal reaches the same observer twice.
    model.observers().addObserver(&counting);
    model.remove(0);
    EXPECT_EQ(counting.removed, 2);
    // A single call drops both registrations, so the next removal leaves the count at 2.
    model.observers().removeObserver(&counting);
    model.remove(0);
    EXPECT_EQ(counting.removed, 2);
    EXPECT_EQ(model.observers().observerCount(), 0u);
}

} // namespace
