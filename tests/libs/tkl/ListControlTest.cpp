// The simple list: rows and cells kept in range, its geometry with and
// without a header, titles shortened with "~", the grid in the gaps, the
// selected tint over or under the text, and its record.

#include "libs/tkl/ListControl.h"

#include "libs/uia/Picture.h"
#include "tests/libs/tkl/FormRecords.h"
#include "tests/libs/tkl/ToolkitResources.h"
#include "tests/libs/uia/PictureFiles.h"

#include <gtest/gtest.h>

using namespace FormRecords;
using Hcy::TKL::ListControl;
using Hcy::UIA::Rect;

namespace {

// Texts read from records are translated through the module's tables: the
// module must be this test's, whatever ran before.
class List : public ToolkitResources::ModuleFixture {
protected:
    void SetUp() override
    {
        install();
        list.setRect(Rect{0, 0, 100, 60});
        ASSERT_TRUE(canvas.resize(100, 60, true));
    }
    void paint()
    {
        canvas.fill(0xFF000000);
        list.paint(canvas);
    }
    ListControl list;
    Hcy::UIA::Picture canvas;
};

} // namespace

TEST_F(List, RowsAndCellsStayInRange)
{
    EXPECT_EQ(list.addRow(), 0);
    EXPECT_EQ(list.addRow(), 1);
    EXPECT_TRUE(list.setCellText(1, 47, u"last", u"key"));
    EXPECT_EQ(list.getCellText(1, 47), u"last");
    EXPECT_FALSE(list.setCellText(1, 48, u"x"));
    EXPECT_FALSE(list.setCellText(2, 0, u"x"));
    EXPECT_TRUE(list.setRowData(1, 77));
    EXPECT_EQ(list.findRowByData(77), 1);
    EXPECT_EQ(list.findRowByData(5), -1);
    list.setRowCount(-5);
    EXPECT_EQ(list.rowCount(), 0);
    list.setRowCount(3);
    EXPECT_EQ(list.rowCount(), 3);
    EXPECT_EQ(list.getCellText(2, 0), u"");
}

TEST_F(List, CellsLieBelowTheHeaderUnlessItIsHidden)
{
    list.setColumn(0, 20, u"A");
    list.setColumn(2, 30, u"C"); // column 1 does not exist
    list.addRow();
    // Rows are 8 (text without a font) + 2 (margins) + 2 (gap) = 12 tall.
    EXPECT_EQ(list.rowHeight(), 12);
    EXPECT_EQ(list.getCellRect(0, 2), (Rect{23, 12, 53, 22}));
    list.setHeaderHidden(true);
    EXPECT_EQ(list.getCellRect(0, 0), (Rect{0, 0, 20, 10}));
    int32_t column = -1;
    bool onIcon = false, inHeader = false;
    EXPECT_EQ(list.listHitTest(Hcy::UIA::Point{30, 5}, column, onIcon, inHeader), 0);
    EXPECT_EQ(column, 2);
    list.setHeaderHidden(false);
    EXPECT_EQ(list.listHitTest(Hcy::UIA::Point{30, 5}, column, onIcon, inHeader), -1);
    EXPECT_TRUE(inHeader);
    EXPECT_EQ(column, 2);
    // The separator zone of column 0: 19 to 24.
    EXPECT_EQ(list.columnSeparatorAt(Hcy::UIA::Point{19, 5}), 0);
    EXPECT_EQ(list.columnSeparatorAt(Hcy::UIA::Point{24, 5}), 0);
    EXPECT_EQ(list.columnSeparatorAt(Hcy::UIA::Point{10, 5}), -1);
}

TEST_F(List, GridLinesFillTheGapsAndTheSelectionTintsTheRow)
{
    list.setColumn(0, 20, u"");
    list.setHeaderHidden(true);
    list.addRow();
    list.setGridLines(true);
    paint();
    // The 3-pixel column gap right of the cell, as tall as the cell, and
    // the 2-pixel row gap below it.
    EXPECT_EQ(canvas.pixel(21, 5), list.gridColour());
    EXPECT_EQ(canvas.pixel(5, 11), list.gridColour());
    EXPECT_EQ(canvas.pixel(24, 5), 0xFF000000u);

    const uint32_t before = canvas.pixel(5, 5);
    list.selectRow(0);
    EXPECT_EQ(list.getSelectedRow(), 0);
    paint();
    EXPECT_NE(canvas.pixel(5, 5), before);
}

TEST_F(List, TheRecordRoundTripsAndAnOlderOneTakesTheCellFont)
{
    Common c;
    c.right = 100, c.bottom = 60;
    Writer w;
    w.append(common(c)).u32(9).append(textPanel(panel(1, 0xFF202020), "")).append(textPanel(panel(0, 0), ""));
    w.u32(2).u32(4).u32(1).u32(2).u32(0x11111111).u32(0x22222222).u32(0x80FFFFFF).u32(0x80000080).u32(0xC0000000);
    w.u8(1).u32(0xFF808080).u32(0).u32(0).u8(0).u8(1);
    {
        PictureFiles::BytesStream in(w.bytes);
        ASSERT_TRUE(list.read(in.stream()));
    }
    EXPECT_EQ(list.selectionMode(), 2);
    EXPECT_EQ(list.columnGap(), 4);
    EXPECT_EQ(list.rowGap(), 1);
    EXPECT_TRUE(list.gridLines());
    EXPECT_FALSE(list.sortable());
    EXPECT_TRUE(list.highlightUnderText());
    EXPECT_EQ(ToolkitResources::written([&](Hcy::GP::Stream& s) { return list.write(s); }), w.bytes);

    // Version 2: the header panel and a text item whose font is the cells'.
    Writer old;
    old.append(common(c)).u32(2).append(textPanel(panel(1, 0xFF202020), ""));
    old.u32(1).u32(1).u32(9).u32(1).u32(0);
    str(old, "");
    ListControl older;
    PictureFiles::BytesStream in(old.bytes);
    ASSERT_TRUE(older.read(in.stream()));
    EXPECT_EQ(older.cellPanel().fontId(), 9u);
    EXPECT_EQ(older.cellPanel().horizontalAlignment(), 1u);
}

TEST_F(List, TitlesWiderThanTheirColumnEndInATilde)
{
    // Without a font 8 pixels a character: "Ti~" is 24 > 20, "T~" fits.
    list.setColumn(0, 20, u"Title");
    EXPECT_EQ(list.shortenedTitle(0), u"T~");
    list.setColumn(1, 40, u"Title");
    EXPECT_EQ(list.shortenedTitle(1), u"Title");
    list.setColumn(2, 1, u"Title");
    EXPECT_EQ(list.shortenedTitle(2), u"~");
}
