// The print dialog's column table: the columns given are marked first in
// their order and the others follow in table order; a double click marks
// or unmarks a row's column; a row dragged onto another moves its column
// there; a cancelled run leaves the dialog as it was.

#include "Base/GUI/Dialogs/CollectionPrintDialog.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

std::vector<std::u16string> names(const CollectionPrintDialog& dialog, size_t count)
{
    std::vector<std::u16string> out;
    const std::vector<int32_t> order = dialog.rowOrder();
    for (size_t row = 0; row < count && row < order.size(); ++row)
        out.push_back(CollectionPrintDialog::columns()[size_t(order[row])].name);
    return out;
}

struct Scripted : CollectionPrintPresenter {
    bool accepts = true;
    bool present(CollectionPrintDialog& dialog, const Hcy::GP::String&, bool& accepted) override
    {
        dialog.toggleRow(0);
        dialog.title = u"Changed";
        accepted = accepts;
        return true;
    }
};

} // namespace

TEST(CollectionPrintDialog, TheGivenColumnsComeFirstMarkedAndTheOthersFollowInTableOrder)
{
    CollectionPrintDialog dialog;
    EXPECT_TRUE(dialog.getColumns().empty()) << "nothing is marked at first";
    dialog.setColumns({3, 2, 99, 3});
    EXPECT_EQ(dialog.getColumns(), (std::vector<int32_t>{3, 2}));
    EXPECT_EQ(names(dialog, 4), (std::vector<std::u16string>{u"Artist", u"Title", u"Entry #", u"Time"}));
    EXPECT_TRUE(dialog.isMarked(0));
    EXPECT_TRUE(dialog.isMarked(1));
    EXPECT_FALSE(dialog.isMarked(2));
    // "Played Public" has the id 0 and is the last column.
    dialog.setColumns({0});
    EXPECT_EQ(dialog.getColumns(), (std::vector<int32_t>{0}));
    EXPECT_EQ(names(dialog, 1), (std::vector<std::u16string>{u"Played Public"}));
}

TEST(CollectionPrintDialog, ADoubleClickMarksAndADragMovesTheColumn)
{
    CollectionPrintDialog dialog;
    dialog.setColumns({});
    dialog.toggleRow(2);
    dialog.toggleRow(5);
    EXPECT_EQ(dialog.getColumns(), (std::vector<int32_t>{3, 6}));
    dialog.toggleRow(2);
    EXPECT_EQ(dialog.getColumns(), (std::vector<int32_t>{6}));
    // Row 5 ("Track") onto row 1: rows 1..4 move down one.
    dialog.moveRow(5, 1);
    EXPECT_EQ(names(dialog, 7), (std::vector<std::u16string>{u"Entry #", u"Track", u"Title", u"Artist", u"Time",
                                                              u"BPM", u"Release"}));
    EXPECT_TRUE(dialog.isMarked(1));
    // Down the list: row 0 onto row 3.
    dialog.moveRow(0, 3);
    EXPECT_EQ(names(dialog, 4), (std::vector<std::u16string>{u"Track", u"Title", u"Artist", u"Entry #"}));
    // Rows outside the table: nothing.
    const std::vector<int32_t> before = dialog.rowOrder();
    for (auto [s, t] : {std::pair{-1, 2}, {2, -1}, {29, 0}, {0, 29}}) dialog.moveRow(s, t);
    EXPECT_EQ(dialog.rowOrder(), before);
    std::vector<int32_t> sorted = before;
    std::sort(sorted.begin(), sorted.end());
    for (int32_t i = 0; i < CollectionPrintDialog::kColumnCount; ++i) EXPECT_EQ(sorted[size_t(i)], i);
}

TEST(CollectionPrintDialog, ACancelledRunChangesNothing)
{
    Scripted presenter;
    setCollectionPrintPresenter(&presenter);
    CollectionPrintDialog dialog;
    dialog.setColumns({2});
    presenter.accepts = false;
    EXPECT_FALSE(dialog.run(u"Print Track List"));
    EXPECT_EQ(dialog.getColumns(), (std::vector<int32_t>{2}));
    EXPECT_EQ(dialog.title, u"Playlist");
    presenter.accepts = true;
    EXPECT_TRUE(dialog.run(u"Print Track List"));
    EXPECT_TRUE(dialog.getColumns().empty());
    EXPECT_EQ(dialog.title, u"Changed");
    setCollectionPrintPresenter(nullptr);
    EXPECT_FALSE(dialog.run(u"Print Track List"));
}
