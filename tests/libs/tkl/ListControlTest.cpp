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
        // No background: the pixels the list leaves alone stay the canvas's.
        list.setTracksColour(0);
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

// ---- the list at work in a form: scrolling, selection, sorting, resizing,
// the rubber band, the in-place editor, drag and drop ---------------------------

#include "libs/gp/UpdateRegion.h"
#include "libs/tkl/ControlEvents.h"
#include "libs/tkl/Form.h"
#include "libs/tkl/Init_TKL.h"
#include "libs/tkl/ResourceManager.h"
#include "libs/tkl/TextEditControl.h"
#include "libs/uia/DragDrop.h"
#include "libs/uia/Events.h"
#include "libs/uia/KeyState.h"
#include "libs/uia/MouseEvent.h"

#include <memory>
#include <string>
#include <vector>

namespace {

namespace UIA = Hcy::UIA;
using Hcy::TKL::ListEventRecord;
using Hcy::UIA::Point;

constexpr uint32_t kShift = UIA::ModifierShift;
constexpr uint32_t kCtrl = UIA::ModifierCtrl;
constexpr uint32_t kGlyphs = 302;
constexpr uint32_t kFont = 7;
constexpr uint32_t kIcon = 303; // 6 x 8, green

// One event a listener heard: its type and the record's row and column.
struct Heard {
    int32_t type = 0;
    int32_t row = -1;
    int32_t column = -1;
    friend bool operator==(const Heard&, const Heard&) = default;
    friend std::ostream& operator<<(std::ostream& out, const Heard& h)
    {
        return out << h.type << "(" << h.row << "," << h.column << ")";
    }
};
using HeardList = std::vector<Heard>;

struct Listener : Hcy::TKL::ControlListener {
    HeardList heard;
    bool acceptDrops = true;
    bool onControlEvent(int32_t, int32_t type, void* event) override
    {
        const auto* r = static_cast<const ListEventRecord*>(event);
        heard.push_back(Heard{type, r ? r->row : -1, r ? r->column : -1});
        return type == ListControl::EventListDragOver ? acceptDrops : false;
    }
    HeardList only(int32_t type) const
    {
        HeardList out;
        for (const Heard& h : heard)
            if (h.type == type) out.push_back(h);
        return out;
    }
};

// Rows are 12 pixels (8 of text without a font, 1 + 1 of margins, a gap of
// 2), cells 10; the header is row -1 at the top.
class ListAtWork : public ToolkitResources::ModuleFixture {
protected:
    void SetUp() override
    {
        install();
        ASSERT_TRUE(Hcy::TKL::initToolkit(Hcy::TKL::kTKLInterfaceVersion, Hcy::TKL::kTKLLibraryVersion));
        // A font of 6 x 12 cells whose pixels name their character, for
        // the tests that tell rows by their text.
        resources.add("PICTURE", kGlyphs, ToolkitResources::fixedPitchStripPng(6, 12, 0xFF400000));
        resources.add("PICTURE", kIcon, ToolkitResources::solidPng(6, 8, 0xFF00FF00));
        resources.add("PM", 1, ToolkitResources::pmIndex({{kIcon, ToolkitResources::PictureRecord{}}}));
        ToolkitResources::FontRecord glyphs;
        glyphs.glyphs = kGlyphs;
        resources.add("FNT", kFont, ToolkitResources::fntRecord(glyphs));
        resources.add("FM", 1, ToolkitResources::fmIndex({kFont}));
        ASSERT_TRUE(manager.init(1, 1));
        form = std::make_unique<Hcy::TKL::Form>();
        form->setResourceManager(&manager);
        form->setSize(Hcy::TKL::Size{200, 200});
        form->updateBackground();
        list = make(*form, 6);
        list->addListener(&listener);
    }
    void TearDown() override
    {
        list->removeListener(&listener);
        form.reset();
        manager.release();
        Hcy::TKL::exitToolkit();
    }
    // A list of 100 x 60 at 0, 0 with three columns (30, 30, 15 wide: with
    // their gaps narrower than the viewport beside a vertical bar).
    static ListControl* make(Hcy::TKL::Form& into, int32_t rows)
    {
        auto made = std::make_unique<ListControl>();
        made->setId(3);
        made->setRect(Rect{0, 0, 100, 60});
        auto* l = static_cast<ListControl*>(into.addControl(std::move(made)));
        l->setColumn(0, 30, u"Name");
        l->setColumn(1, 30, u"Kind");
        l->setColumn(2, 15, u"N");
        for (int32_t r = 0; r < rows; ++r) {
            l->addRow();
            const std::u16string n = u"r" + std::u16string(1, char16_t(u'A' + r % 26));
            l->setCellText(r, 0, n.c_str());
            l->setRowData(r, r);
        }
        return l;
    }
    void mouse(int32_t action, int32_t x, int32_t y, uint32_t modifiers = 0, int32_t button = UIA::MouseLeft)
    {
        UIA::MouseEvent event;
        event.x = x, event.y = y, event.modifiers = modifiers, event.button = button, event.action = action;
        list->handleEvent(UIA::EventMouse, &event);
    }
    void click(int32_t x, int32_t y, uint32_t modifiers = 0)
    {
        mouse(UIA::MouseDown, x, y, modifiers);
        mouse(UIA::MouseUp, x, y, modifiers);
    }
    // The middle of a row's cell in a column.
    Point at(int32_t row, int32_t column)
    {
        const Rect r = list->getCellRect(row, column);
        return Point{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    }
    void clickRow(int32_t row, uint32_t modifiers = 0)
    {
        const Point p = at(row, 1);
        click(p.x, p.y, modifiers);
    }
    void move(int32_t x, int32_t y, uint32_t modifiers = 0)
    {
        UIA::MouseMoveEvent event;
        event.x = x, event.y = y, event.modifiers = modifiers;
        list->handleEvent(UIA::EventMouseMove, &event);
    }
    bool wheel(int32_t delta)
    {
        UIA::WheelEvent event;
        event.delta = delta;
        return list->handleEvent(UIA::EventMouseWheel, &event);
    }
    std::vector<int32_t> column0Order()
    {
        std::vector<int32_t> out;
        for (int32_t r = 0; r < list->rowCount(); ++r) out.push_back(list->getRow(r)->data);
        return out;
    }

    Hcy::TKL::ResourceManager manager;
    std::unique_ptr<Hcy::TKL::Form> form;
    ListControl* list = nullptr;
    Listener listener;
};

} // namespace

TEST_F(ListAtWork, TheWheelAndTheThumbReachRowsPastTheViewportUnderAFixedHeader)
{
    list->setRowCount(0);
    for (int32_t r = 0; r < 50; ++r) list->setRowData(list->addRow(), r);
    list->layout();
    ASSERT_TRUE(list->verticalBarShown());
    // 50 rows and the header: 612 pixels of content in 60.
    EXPECT_EQ(list->getCellRect(0, 0).top, 12);
    int32_t column = -1;
    bool onIcon = false, inHeader = false;
    EXPECT_EQ(list->listHitTest(Point{10, 30}, column, onIcon, inHeader), 1);

    // One notch down: one row. Row 1 now lies right under the header,
    // which stays where it was.
    ASSERT_TRUE(wheel(-120));
    EXPECT_EQ(list->offsetY(), -12);
    EXPECT_EQ(list->getCellRect(1, 0).top, 12);
    EXPECT_EQ(list->listHitTest(Point{10, 30}, column, onIcon, inHeader), 2);
    EXPECT_EQ(list->listHitTest(Point{10, 5}, column, onIcon, inHeader), -1);
    EXPECT_TRUE(inHeader);
    EXPECT_EQ(column, 0);

    // The thumb dragged to the end of its track shows the last row.
    const Rect thumb = list->rectOf(Hcy::TKL::DETAIL::ScrollablePane::VerticalThumb);
    mouse(UIA::MouseDown, thumb.left + 2, thumb.top + 2);
    move(thumb.left + 2, thumb.top + 500);
    mouse(UIA::MouseUp, thumb.left + 2, thumb.top + 500);
    EXPECT_EQ(list->offsetY(), 60 - 612);
    EXPECT_EQ(list->listHitTest(Point{10, 55}, column, onIcon, inHeader), 49);
    EXPECT_EQ(list->getCellRect(49, 0).bottom, 58);

    // Without the header row 0 starts at the viewport's top and a press
    // there is on a row, never on a header.
    list->scrollTo(0, 0);
    list->setHeaderHidden(true);
    EXPECT_EQ(list->getCellRect(0, 0).top, 0);
    EXPECT_EQ(list->listHitTest(Point{40, 5}, column, onIcon, inHeader), 0);
    EXPECT_FALSE(inHeader);
    EXPECT_EQ(list->headerColumnAt(Point{40, 5}), -1);
    EXPECT_EQ(list->columnSeparatorAt(Point{30, 5}), -1);
    listener.heard.clear();
    click(40, 5);
    EXPECT_TRUE(listener.only(ListControl::EventSorted).empty());
}

TEST_F(ListAtWork, AScrolledPictureEqualsTheSameRowsPaintedFresh)
{
    // The list's pixels after any run of scrolls are those of a list that
    // never scrolled but was made at that offset: the kept picture of the
    // rows is moved and completed, never stale. Opaque (kept) and see-through
    // (drawn every time) lists alike; rows of 19 pixels, so scrolls are no
    // multiple of the area's height.
    for (const uint32_t background : {0xFF102030u, 0x00000000u}) {
        SCOPED_TRACE(background);
        list->setRowCount(0);
        list->setTextFont(list->cellPanel(), kFont);
        list->setTracksColour(background);
        list->setRowGap(5);
        for (int32_t r = 0; r < 40; ++r) {
            list->addRow();
            list->setCellText(r, 1, (u"w" + std::u16string(1, char16_t(u'a' + r % 26))).c_str());
            list->setRowMarked(r, r % 3 == 0);
        }
        list->selectRow(7);
        UIA::Picture shown, fresh;
        ASSERT_TRUE(shown.resize(100, 60, true));
        ASSERT_TRUE(fresh.resize(100, 60, true));
        ASSERT_NE(list->cellPanel().currentFont().get(), nullptr);
        ASSERT_EQ(list->rowHeight(), 12 + 2 + 5);
        const std::vector<int32_t> offsets = {-19, -38, -45, -64, -15, -200, -185, -186, -9, 0, -300, -283};
        for (const int32_t offset : offsets) {
            SCOPED_TRACE(offset);
            list->scrollTo(0, offset);
            shown.fill(0xFF000000);
            list->paint(shown);

            Hcy::TKL::Form other;
            other.setResourceManager(&manager);
            other.updateBackground();
            ListControl* copy = make(other, 0);
            copy->setTextFont(copy->cellPanel(), kFont);
            copy->setTracksColour(background);
            copy->setRowGap(5);
            for (int32_t r = 0; r < 40; ++r) {
                copy->addRow();
                copy->setCellText(r, 1, list->getCellText(r, 1).c_str());
                copy->setRowMarked(r, r % 3 == 0);
            }
            copy->selectRow(7);
            copy->scrollTo(0, offset);
            fresh.fill(0xFF000000);
            copy->paint(fresh);
            ASSERT_EQ(list->offsetY(), copy->offsetY());
            ASSERT_NE(copy->cellPanel().currentFont().get(), nullptr);
            int32_t differing = 0;
            for (int32_t y = 0; y < 60; ++y)
                for (int32_t x = 0; x < 100; ++x) {
                    if (shown.pixel(x, y) != fresh.pixel(x, y) && differing < 3)
                        ADD_FAILURE() << x << "," << y << " " << std::hex << shown.pixel(x, y) << " " << fresh.pixel(x, y);
                    differing += shown.pixel(x, y) != fresh.pixel(x, y);
                }
            EXPECT_EQ(differing, 0);
        }
    }
}

TEST_F(ListAtWork, AnOpaqueListDrawsOnlyTheRowsAScrollUncovers)
{
    list->setRowCount(0);
    for (int32_t r = 0; r < 200; ++r) list->addRow();
    UIA::Picture canvas;
    ASSERT_TRUE(canvas.resize(100, 60, true));
    list->paint(canvas);
    const uint64_t first = list->rowsPainted();
    EXPECT_EQ(first, 4u); // 48 pixels of rows under the header
    wheel(-120);
    list->paint(canvas);
    EXPECT_LE(list->rowsPainted() - first, 2u);
    // A change of a row draws them all again.
    list->setCellText(100, 0, u"x");
    const uint64_t before = list->rowsPainted();
    list->paint(canvas);
    EXPECT_GE(list->rowsPainted() - before, 4u);
}

TEST_F(ListAtWork, RowsOutOfRangeAndACountBelowZero)
{
    list->selectRow(4);
    EXPECT_EQ(list->rangeAnchor(), 4);
    const std::u16string before = list->getCellText(2, 0);
    EXPECT_FALSE(list->setCellText(2, 48, u"x"));
    EXPECT_FALSE(list->setCellText(6, 0, u"x"));
    EXPECT_FALSE(list->setCellText(-1, 0, u"x"));
    EXPECT_EQ(list->getCellText(2, 0), before);
    EXPECT_EQ(list->findRowByData(5), 5);
    EXPECT_EQ(list->findRowByData(99), -1);
    list->setRowCount(-5);
    EXPECT_EQ(list->rowCount(), 0);
    EXPECT_EQ(list->rangeAnchor(), -1);
    EXPECT_EQ(list->getCellRect(0, 0).top, 12);
}

TEST_F(ListAtWork, SingleAndMultipleSelectionByClicks)
{
    // Single mode: row 3, then row 5 (eight rows, all in view).
    list->setRect(Rect{0, 0, 100, 120});
    list->setRowCount(8);
    clickRow(3);
    EXPECT_EQ(listener.only(ListControl::EventRowSelected), (HeardList{{100106, 3, -1}}));
    listener.heard.clear();
    clickRow(5);
    HeardList changes;
    for (const Heard& h : listener.heard)
        if (h.type == 100106 || h.type == 100107) changes.push_back(h);
    EXPECT_EQ(changes, (HeardList{{100107, 3, -1}, {100106, 5, -1}}));
    EXPECT_EQ(list->getSelectedRow(), 5);
    // Shift and Ctrl mean nothing outside multiple mode.
    clickRow(1, kShift);
    EXPECT_EQ(list->getSelectedRows(), (std::vector<int32_t>{1}));

    // Multiple mode: anchor 2, Shift on 6, Ctrl on 4.
    list->setSelectionMode(ListControl::SelectMultiple);
    list->clearSelection();
    clickRow(2);
    clickRow(6, kShift);
    EXPECT_EQ(list->getSelectedRows(), (std::vector<int32_t>{2, 3, 4, 5, 6}));
    EXPECT_EQ(list->rangeAnchor(), 2);
    clickRow(4, kCtrl);
    EXPECT_EQ(list->getSelectedRows(), (std::vector<int32_t>{2, 3, 5, 6}));
    EXPECT_EQ(list->getSelectedRow(), -1) << "only single mode has the one selected row";

    // A press on a member and a release without moving keeps only it.
    const Point p = at(3, 1);
    mouse(UIA::MouseDown, p.x, p.y);
    EXPECT_EQ(list->getSelectedRows(), (std::vector<int32_t>{2, 3, 5, 6})) << "the press alone keeps the selection";
    mouse(UIA::MouseUp, p.x, p.y);
    EXPECT_EQ(list->getSelectedRows(), (std::vector<int32_t>{3}));

    // Mode 0 selects nothing.
    list->clearSelection();
    list->setSelectionMode(ListControl::SelectNone);
    clickRow(1);
    list->selectRow(2);
    EXPECT_TRUE(list->getSelectedRows().empty());
}

TEST_F(ListAtWork, AShiftRangeReachesRowsPastTheViewport)
{
    list->setSelectionMode(ListControl::SelectMultiple);
    clickRow(2);
    list->scrollTo(0, -100);
    const Point p = at(5, 1);
    ASSERT_TRUE(list->viewport().contains(p));
    click(p.x, p.y, kShift);
    EXPECT_EQ(list->getSelectedRows(), (std::vector<int32_t>{2, 3, 4, 5}));
}

namespace {

// The neighbour-exchange passes the sort must agree with: swap while the
// upper row is strictly after the lower one in the direction.
std::vector<int32_t> exchangeOrder(const std::vector<ListControl::Row>& rows, int32_t first, int32_t column,
                                   int32_t direction)
{
    std::vector<ListControl::Row> sorted = rows;
    for (bool swapped = true; swapped;) {
        swapped = false;
        for (size_t i = size_t(std::max(0, first)); i + 1 < sorted.size(); ++i) {
            if (ListControl::compareRows(sorted[i], sorted[i + 1], column) * direction > 0) {
                std::swap(sorted[i], sorted[i + 1]);
                swapped = true;
            }
        }
    }
    std::vector<int32_t> out;
    for (const ListControl::Row& r : sorted) out.push_back(r.data);
    return out;
}

} // namespace

TEST_F(ListAtWork, HeaderClicksSortStablyAscendingThenDescending)
{
    struct Case {
        std::vector<std::u16string> texts;
        std::vector<std::u16string> keys; // "" none
        int32_t first;
    };
    const std::vector<Case> cases = {
        {{u"b", u"a", u"B", u"c", u"A", u"a"}, {}, 0},
        {{u"x", u"x", u"x", u"x"}, {}, 0},
        {{u"z", u"y", u"b", u"a", u"b"}, {}, 2},
        {{u"10", u"9", u"100", u"9"}, {u"b", u"a", u"c", u"a"}, 0},
        {{u"", u"m", u"", u"M", u"a"}, {}, 1},
        {{u"q"}, {}, 5},
    };
    for (size_t n = 0; n < cases.size(); ++n) {
        SCOPED_TRACE(n);
        const Case& c = cases[n];
        list->setRowCount(0);
        list->setColumnSortDirection(1, 1);
        list->setFirstSortableRow(c.first);
        std::vector<ListControl::Row> rows;
        for (size_t r = 0; r < c.texts.size(); ++r) {
            const int32_t row = list->addRow();
            list->setRowData(row, row);
            const std::u16string key = r < c.keys.size() ? c.keys[r] : u"";
            list->setCellText(row, 1, c.texts[r].c_str(), key.c_str());
            rows.push_back(*list->getRow(row));
        }
        listener.heard.clear();
        const Point header{45, 5};
        click(header.x, header.y);
        EXPECT_EQ(column0Order(), exchangeOrder(rows, c.first, 1, 1)) << "ascending";
        EXPECT_EQ(listener.only(ListControl::EventSorted), (HeardList{{100112, -1, 1}}));
        std::vector<ListControl::Row> now;
        for (int32_t r = 0; r < list->rowCount(); ++r) now.push_back(*list->getRow(r));
        click(header.x, header.y);
        EXPECT_EQ(column0Order(), exchangeOrder(now, c.first, 1, -1)) << "descending";
    }
    // Spot checks of what the table's reference means: ties keep their
    // order, case is ignored, keys win where both rows have one.
    list->setRowCount(0);
    list->setColumnSortDirection(1, 1);
    list->setFirstSortableRow(1);
    for (const char16_t* t : {u"z", u"b", u"A", u"a", u"B"}) list->setCellText(list->addRow(), 1, t);
    for (int32_t r = 0; r < 5; ++r) list->setRowData(r, r);
    list->sortByColumn(1);
    EXPECT_EQ(column0Order(), (std::vector<int32_t>{0, 2, 3, 1, 4}));
}

TEST_F(ListAtWork, ASortOfManyEqualRowsKeepsTheirOrder)
{
    list->setRowCount(100000);
    for (int32_t r = 0; r < 100000; ++r) {
        list->setRowData(r, r);
        list->setCellText(r, 1, u"same", u"key");
    }
    list->setColumnSortDirection(1, -1);
    list->sortByColumn(1);
    bool inOrder = true;
    for (int32_t r = 0; r < 100000; ++r) inOrder = inOrder && list->getRow(r)->data == r;
    EXPECT_TRUE(inOrder);
}

TEST_F(ListAtWork, ASeparatorDragStopsAtTheMinimumAndTellsEachMove)
{
    list->setColumnMinimumWidth(0, 12);
    EXPECT_EQ(list->columnSeparatorAt(Point{30, 5}), 0);
    mouse(UIA::MouseDown, 30, 5);
    EXPECT_EQ(list->resizingColumn(), 0);
    listener.heard.clear();
    move(25, 5);
    EXPECT_EQ(list->column(0).width, 25);
    move(2, 5);
    EXPECT_EQ(list->column(0).width, 12);
    move(50, 5);
    EXPECT_EQ(list->column(0).width, 50);
    EXPECT_EQ(listener.heard, (HeardList{{100111, -1, 0}, {100111, -1, 0}, {100111, -1, 0}}))
        << "no 100101 while resizing";
    mouse(UIA::MouseUp, 50, 5);
    EXPECT_EQ(list->resizingColumn(), -1);
    EXPECT_EQ(list->getCellRect(0, 1).left, 53);
    // The header click that follows sorts, it does not resize.
    EXPECT_EQ(listener.only(ListControl::EventSorted).size(), 0u);
}

TEST_F(ListAtWork, TheRubberBandSelectsTheRowsItMeetsAndShiftAdds)
{
    list->setRowCount(3); // rows at 12, 24 and 36; nothing below 46
    list->setSelectionMode(ListControl::SelectMultiple);
    list->selectRow(0);
    mouse(UIA::MouseDown, 50, 55);
    EXPECT_TRUE(list->bandActive());
    EXPECT_TRUE(list->getSelectedRows().empty()) << "a press below the rows clears the selection";
    move(60, 30); // meets rows 1 and 2
    EXPECT_EQ(list->getSelectedRows(), (std::vector<int32_t>{1, 2}));
    move(60, 40); // only row 2 now
    EXPECT_EQ(list->getSelectedRows(), (std::vector<int32_t>{2}));
    mouse(UIA::MouseUp, 60, 40);
    EXPECT_FALSE(list->bandActive());
    EXPECT_EQ(list->getSelectedRows(), (std::vector<int32_t>{2}));

    // With Shift the rows met are added to those selected.
    list->clearSelection();
    list->selectRow(0);
    mouse(UIA::MouseDown, 50, 55, kShift);
    move(60, 40, kShift);
    EXPECT_EQ(list->getSelectedRows(), (std::vector<int32_t>{0, 2}));
    move(60, 52, kShift);
    EXPECT_EQ(list->getSelectedRows(), (std::vector<int32_t>{0, 2})) << "Shift never takes a row away";

    // The band is drawn between its corners in its colour.
    UIA::Picture canvas;
    ASSERT_TRUE(canvas.resize(100, 60, true));
    list->setTracksColour(0xFF000000);
    list->setBandColour(0xFFFF00FF);
    list->paint(canvas);
    EXPECT_EQ(canvas.pixel(50, 55), 0xFFFF00FFu);
    EXPECT_EQ(canvas.pixel(60, 52), 0xFFFF00FFu);
    EXPECT_NE(canvas.pixel(55, 54), 0xFFFF00FFu);
    mouse(UIA::MouseUp, 60, 52, kShift);
}

TEST_F(ListAtWork, TheEditorOpensOverASelectedEditableCellAndStoresItsText)
{
    list->setColumnEditable(1, true);
    const Point cell = at(2, 1);
    // A press on an unselected row selects it; only a press on the selected
    // row opens the editor.
    click(cell.x, cell.y);
    Hcy::TKL::TextEditControl* editor = list->editor();
    ASSERT_NE(editor, nullptr);
    EXPECT_FALSE(editor->isVisible());
    listener.heard.clear();
    mouse(UIA::MouseDown, cell.x, cell.y);
    ASSERT_TRUE(editor->isVisible());
    EXPECT_EQ(listener.only(ListControl::EventSelectedRowPressed), (HeardList{{100108, 2, 1}}));
    EXPECT_EQ(list->editingRow(), 2);
    EXPECT_EQ(list->editingColumn(), 1);
    const Rect r = list->getCellRect(2, 1);
    EXPECT_EQ(editor->getRect(), (Rect{r.left + 1, r.top + 1, r.right - 1, r.bottom - 1}));
    EXPECT_EQ(editor->getId(), int32_t(3u | ListControl::kEditorIdBit));
    list->setId(8);
    EXPECT_EQ(list->editor(), editor);
    EXPECT_EQ(editor->getId(), int32_t(8u | ListControl::kEditorIdBit));
    mouse(UIA::MouseUp, cell.x, cell.y);

    // A wheel turn while editing is swallowed.
    EXPECT_TRUE(wheel(-120));
    EXPECT_EQ(list->offsetY(), 0);

    // Typed text and Return: the cell takes it, the list tells the end.
    editor->selectAll();
    editor->replaceSelection(u"new");
    UIA::KeyEvent enter;
    enter.keyCode = Hcy::TKL::TextEditControl::KeyEnter;
    enter.firstPress = true;
    editor->handleEvent(UIA::EventKeyDown, &enter);
    EXPECT_EQ(list->getCellText(2, 1), u"new");
    EXPECT_FALSE(editor->isVisible());
    EXPECT_EQ(listener.only(ListControl::EventCellEditEnded), (HeardList{{100109, 2, 1}}));
    EXPECT_EQ(list->editingRow(), -1);

    // A press on another cell ends an edit, keeping what was typed.
    listener.heard.clear();
    mouse(UIA::MouseDown, cell.x, cell.y);
    ASSERT_TRUE(editor->isVisible());
    mouse(UIA::MouseUp, cell.x, cell.y);
    editor->selectAll();
    editor->replaceSelection(u"two");
    const Point other = at(4, 0);
    mouse(UIA::MouseDown, other.x, other.y);
    EXPECT_FALSE(editor->isVisible());
    EXPECT_EQ(listener.only(ListControl::EventCellEditEnded), (HeardList{{100109, 2, 1}}));
    EXPECT_EQ(list->getCellText(2, 1), u"two");
    mouse(UIA::MouseUp, other.x, other.y);
}

TEST_F(ListAtWork, TheEditorOfTheFirstColumnLeavesTheIconsOutAndEscKeepsTheCell)
{
    // A 6 x 8 icon in front of the first column's text, the icon gap 1.
    list->setIconPictures(kIcon, 0);
    ASSERT_EQ(list->getIconWidth(), 7);
    list->setRowIcons(1, 0, -1);
    list->setColumnEditable(0, true);
    list->setCellText(1, 0, u"old");
    list->selectRow(1);
    Hcy::TKL::TextEditControl* editor = list->editor();
    const Rect r = list->getCellRect(1, 0);
    // A press on the icon of the selected row opens nothing.
    click(r.left + 2, r.top + 2);
    EXPECT_FALSE(editor->isVisible());
    UIA::Picture canvas;
    ASSERT_TRUE(canvas.resize(100, 60, true));
    list->paint(canvas);
    // The green icon under the row's half-white tint.
    const uint32_t icon = canvas.pixel(r.left + 2, r.top + 2);
    EXPECT_EQ((icon >> 8) & 0xFF, 0xFFu);
    EXPECT_LT((icon >> 16) & 0xFF, 0xC0u);
    mouse(UIA::MouseDown, r.left + 12, r.top + 2);
    ASSERT_TRUE(editor->isVisible());
    EXPECT_EQ(editor->getRect().left, r.left + 7 + 1);
    EXPECT_EQ(editor->getText(), u"old");
    editor->replaceSelection(u"gone");
    UIA::KeyEvent esc;
    esc.keyCode = Hcy::TKL::TextEditControl::KeyEsc;
    esc.firstPress = true;
    editor->handleEvent(UIA::EventKeyDown, &esc);
    EXPECT_FALSE(editor->isVisible());
    EXPECT_EQ(list->getCellText(1, 0), u"old");
    EXPECT_EQ(listener.only(ListControl::EventCellEditEnded), (HeardList{{100109, 1, 0}}));
    // A column too narrow for an editor opens none.
    list->setColumnWidth(0, 1);
    EXPECT_FALSE(list->beginCellEdit(1, 0));
    EXPECT_FALSE(editor->isVisible());
}

TEST_F(ListAtWork, ADragHeldNearTheTopScrollsTowardsTheStartAndTheListenerDecides)
{
    list->setRowCount(50);
    list->setAcceptsDrops(true);
    list->scrollTo(0, -300);
    ASSERT_EQ(list->offsetY(), -300);
    const Rect area = list->rowsArea();
    UIA::DragDropEvent drag;
    drag.x = 40, drag.y = area.top + 5;
    drag.allowedEffects = UIA::DropEffectCopy;
    EXPECT_TRUE(list->handleEvent(UIA::EventDragOver, &drag));
    EXPECT_EQ(drag.chosenEffect, UIA::DropEffectCopy);
    EXPECT_EQ(list->autoScrollSpeed(), 15);
    const int32_t row = list->dropTargetRow();
    EXPECT_EQ(row, 300 / 12);
    list->handleEvent(UIA::EventTimer, nullptr);
    EXPECT_EQ(list->offsetY(), -285);
    list->handleEvent(UIA::EventTimer, nullptr);
    EXPECT_EQ(list->offsetY(), -270);
    // Near the bottom it scrolls the other way; in the middle not at all.
    drag.y = area.bottom - 5;
    list->handleEvent(UIA::EventDragOver, &drag);
    EXPECT_EQ(list->autoScrollSpeed(), -15);
    drag.y = (area.top + area.bottom) / 2;
    list->handleEvent(UIA::EventDragOver, &drag);
    EXPECT_EQ(list->autoScrollSpeed(), 0);

    // The drop tells the target row; the leave clears it.
    listener.heard.clear();
    const int32_t target = list->dropTargetRow();
    ASSERT_GE(target, 0);
    list->handleEvent(UIA::EventDrop, &drag);
    EXPECT_EQ(listener.only(ListControl::EventListDrop), (HeardList{{100105, target, -1}}));
    list->handleEvent(UIA::EventDragLeave, nullptr);
    EXPECT_EQ(list->dropTargetRow(), -1);
    EXPECT_EQ(list->dragOverRow(), -1);

    // A listener that says no refuses the drag.
    listener.acceptDrops = false;
    UIA::DragDropEvent refused;
    refused.x = 40, refused.y = (area.top + area.bottom) / 2;
    refused.allowedEffects = UIA::DropEffectCopy;
    EXPECT_FALSE(list->handleEvent(UIA::EventDragOver, &refused));
    EXPECT_EQ(refused.chosenEffect, 0);
    EXPECT_EQ(list->dropTargetRow(), -1);
    // Refused near the top it does not scroll: no leave would stop it.
    refused.y = area.top + 5;
    list->handleEvent(UIA::EventDragOver, &refused);
    EXPECT_EQ(list->autoScrollSpeed(), 0);
    // A list that takes no drops asks nobody.
    list->setAcceptsDrops(false);
    listener.heard.clear();
    list->handleEvent(UIA::EventDragOver, &refused);
    EXPECT_TRUE(listener.heard.empty());
}

TEST_F(ListAtWork, DraggableRowsTellTheFirstMoveAfterAPress)
{
    list->setRowsDraggable(true);
    list->setSelectionMode(ListControl::SelectMultiple);
    clickRow(1);
    clickRow(3, kCtrl);
    listener.heard.clear();
    const Point p = at(1, 1);
    mouse(UIA::MouseDown, p.x, p.y);
    EXPECT_TRUE(list->rowDragArmed());
    move(p.x, p.y + 3);
    move(p.x, p.y + 6);
    EXPECT_EQ(listener.only(ListControl::EventRowDrag).size(), 1u);
    // The press of a drag keeps the selection whole; no 100108 either.
    EXPECT_EQ(list->getSelectedRows(), (std::vector<int32_t>{1, 3}));
    EXPECT_TRUE(listener.only(ListControl::EventSelectedRowPressed).empty());
}

TEST_F(ListAtWork, AbsurdGapsAndAMissingFontNeverDrawOutsideTheList)
{
    // The list at 20, 20 .. 80, 70 of a larger canvas.
    list->setRect(Rect{20, 20, 80, 70});
    list->setTracksColour(0);
    list->setGridLines(true);
    list->setMarkedColour(0xFFFF0000);
    for (int32_t r = 0; r < 6; ++r) list->setRowMarked(r, true);
    struct Gaps {
        int32_t row, column;
    };
    for (const Gaps g : {Gaps{100000, -1}, Gaps{-1000, 100000}, Gaps{-5, -40}, Gaps{INT32_MAX, INT32_MIN}}) {
        SCOPED_TRACE(testing::Message() << g.row << " " << g.column);
        list->setRowGap(g.row);
        list->setColumnGap(g.column);
        UIA::Picture canvas;
        ASSERT_TRUE(canvas.resize(100, 100, true));
        canvas.fill(0xFF00FF00);
        list->paint(canvas);
        int32_t outside = 0;
        for (int32_t y = 0; y < 100; ++y)
            for (int32_t x = 0; x < 100; ++x)
                if (!list->getRect().contains(Point{x, y}) && canvas.pixel(x, y) != 0xFF00FF00u) ++outside;
        EXPECT_EQ(outside, 0);
        int32_t column = -1;
        bool onIcon = false, inHeader = false;
        list->listHitTest(Point{40, 40}, column, onIcon, inHeader);
        EXPECT_GE(list->rowHeight(), 1);
    }
}

TEST_F(ListAtWork, ACellFontThatDoesNotExistFallsBackToEightPixels)
{
    // A version 2 record whose cell text item names font 0xFFFFFFFF.
    Common c;
    c.right = 100, c.bottom = 60;
    Writer w;
    w.append(common(c)).u32(2).append(textPanel(panel(1, 0xFF202020), ""));
    w.u32(1).u32(1).u32(0xFFFFFFFF).u32(0).u32(0);
    str(w, "");
    auto made = std::make_unique<ListControl>();
    PictureFiles::BytesStream in(w.bytes);
    ASSERT_TRUE(made->read(in.stream()));
    made->setId(9);
    auto* read = static_cast<ListControl*>(form->addControl(std::move(made)));
    EXPECT_EQ(read->cellPanel().currentFont().get(), nullptr);
    EXPECT_EQ(read->rowHeight(), 8 + 2 + 2);
    read->setColumn(0, 40, u"T");
    read->setCellText(read->addRow(), 0, u"text");
    UIA::Picture canvas;
    ASSERT_TRUE(canvas.resize(100, 60, true));
    read->paint(canvas);
}

TEST_F(ListAtWork, EveryShortenedRecordFailsToRead)
{
    Common c;
    c.right = 100, c.bottom = 60;
    std::vector<Writer> records(3);
    // Version 9, version 5 (text item, ignored word) and version 2.
    records[0].u32(9).append(textPanel(panel(1, 0xFF202020), "")).append(textPanel(panel(0, 0), ""));
    records[0].u32(2).u32(4).u32(1).u32(2).u32(1).u32(2).u32(3).u32(4).u32(5).u8(1).u32(6).u32(0).u32(0).u8(0).u8(1);
    records[1].u32(5).append(textPanel(panel(1, 0xFF202020), "")).u32(1).u32(1).u32(0).u32(0).u32(0);
    str(records[1], "");
    records[1].u32(2).u32(4).u32(1).u32(1).u32(2).u32(3).u32(4).u32(0).u32(5).u8(1).u32(6);
    records[2].u32(2).append(textPanel(panel(1, 0xFF202020), "")).u32(1).u32(1).u32(0).u32(0).u32(0);
    str(records[2], "");
    const size_t head = common(c).size();
    for (size_t n = 0; n < records.size(); ++n) {
        Writer whole;
        whole.append(common(c)).append(records[n].bytes);
        {
            ListControl l;
            PictureFiles::BytesStream in(whole.bytes);
            EXPECT_TRUE(l.read(in.stream())) << n;
        }
        for (size_t cut = head; cut < whole.bytes.size(); ++cut) {
            ToolkitResources::Bytes shorter(whole.bytes.begin(), whole.bytes.begin() + ptrdiff_t(cut));
            ListControl l;
            PictureFiles::BytesStream in(shorter);
            EXPECT_FALSE(l.read(in.stream())) << "record " << n << " cut at " << cut;
        }
    }
    Writer zero;
    zero.append(common(c)).u32(0);
    ListControl l;
    PictureFiles::BytesStream in(zero.bytes);
    EXPECT_FALSE(l.read(in.stream()));
}

TEST_F(ListAtWork, ThePointerShowsTheHeaderAndTheSeparators)
{
    // Pressing with the right button only tells the listeners.
    listener.heard.clear();
    const Point p = at(2, 1);
    mouse(UIA::MouseDown, p.x, p.y, 0, UIA::MouseRight);
    EXPECT_EQ(listener.heard, (HeardList{{100101, 2, 1}}));
    EXPECT_TRUE(list->getSelectedRows().empty());
    // A capture lost ends a running resize.
    mouse(UIA::MouseDown, 30, 5);
    ASSERT_EQ(list->resizingColumn(), 0);
    list->handleEvent(Hcy::TKL::EventCaptureEnded, nullptr);
    EXPECT_EQ(list->resizingColumn(), -1);
}

TEST_F(ListAtWork, ScrollingToARowMovesOnlyAsFarAsNeededOrCentresIt)
{
    list->setRowCount(50);
    list->layout();
    ASSERT_EQ(list->rowsArea().height(), 48);
    struct Case {
        int32_t row;
        bool centre;
        int32_t offset;
    };
    // Rows are 12 apart; 48 pixels of them show under the header.
    for (const Case c : {Case{10, false, 48 - 132}, Case{9, false, 48 - 132}, Case{2, false, -24},
                         Case{20, true, 24 - 240}, Case{0, true, 0}, Case{49, false, 48 - 600}, Case{77, false, 48 - 600}}) {
        SCOPED_TRACE(c.row);
        list->scrollToRow(c.row, c.centre);
        EXPECT_EQ(list->offsetY(), c.offset);
    }
}

TEST_F(ListAtWork, ADoubleClickOnADraggableRowEditsAndLeavingClearsTheDropRow)
{
    list->setRowsDraggable(true);
    list->setColumnEditable(1, true);
    clickRow(2);
    const Point p = at(2, 1);
    // A single press on a selected draggable row only arms a drag ...
    mouse(UIA::MouseDown, p.x, p.y);
    EXPECT_FALSE(list->editor()->isVisible());
    EXPECT_TRUE(list->rowDragArmed());
    mouse(UIA::MouseUp, p.x, p.y);
    // ... a double click edits, and disarms the drag.
    mouse(UIA::MouseDoubleClick, p.x, p.y);
    EXPECT_TRUE(list->editor()->isVisible());
    list->endCellEdit(false);

    list->setAcceptsDrops(true);
    UIA::DragDropEvent drag;
    drag.x = p.x, drag.y = list->rowsArea().top + 2;
    drag.allowedEffects = UIA::DropEffectCopy;
    list->handleEvent(UIA::EventDragOver, &drag);
    ASSERT_EQ(list->dropTargetRow(), 0);
    ASSERT_NE(list->autoScrollSpeed(), 0);
    UIA::MouseMoveEvent left;
    EXPECT_FALSE(list->handleEvent(UIA::EventMouseLeave, &left));
    EXPECT_EQ(list->dropTargetRow(), -1);
    EXPECT_EQ(list->autoScrollSpeed(), 0);
}
