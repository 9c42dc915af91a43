// The default list over its table: the row painter's looks, the list record
// (every version, cut short, hostile sizes), the two cell editors, the
// committed edits written back, sorting, and the measured column widths.

#include "libs/tkl/ListControl2.h"

#include "libs/gp/UpdateRegion.h"
#include "libs/tkl/ControlFactory.h"
#include "libs/tkl/Form.h"
#include "libs/tkl/Init_TKL.h"
#include "libs/tkl/ResourceManager.h"
#include "libs/tkl/SelectableTextPanelItem.h"
#include "libs/uia/Events.h"
#include "libs/uia/MouseEvent.h"
#include "libs/uia/Picture.h"
#include "tests/libs/tkl/FormRecords.h"
#include "tests/libs/tkl/FormRig.h"
#include "tests/libs/tkl/ListRig.h"
#include "tests/libs/tkl/ToolkitResources.h"
#include "tests/libs/uia/PictureFiles.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using Hcy::GP::String;
using Hcy::TKL::EditValue;
using Hcy::TKL::ListControl2;
using Hcy::TKL::DETAIL::ListControlDefImpl;
using Hcy::TKL::DETAIL::SelectableTextPanelItem;
using Hcy::TKL::DETAIL::SortKey;
using Hcy::UIA::Rect;
using PictureFiles::BytesStream;
using ToolkitResources::Bytes;
using ToolkitResources::Writer;
using ToolkitResources::written;

// Drives a list inside a form whose pictures and fonts are built in memory, and judges it by
// pixels, by recorded events and by the bytes it writes. The fixture stores the resources, starts
// the toolkit and makes the form. Its helpers then fill a three-column table, hand the list to the
// form and paint it on a black picture. Record tests build byte strings by hand, read them into a
// list or its row painter and compare what is written back. The toolkit and its writing version
// are shared by the whole process, so tear-down has to undo both.
constexpr uint32_t kGlyphs = 302;
constexpr uint32_t kFont = 7;
constexpr uint32_t kIcon = 303;   // 6 x 8, green
constexpr uint32_t kOneFrame = 304; // 4 x 4, blue
constexpr uint32_t kTwoFrames = 305; // 4 x 8, two frames of 4 x 4
// Ground of the test pictures: a pixel that still has this colour was not painted.
constexpr uint32_t kBlack = 0xFF000000;
// Cells of the glyph strip: every pixel of character c is kInk | c.
constexpr uint32_t kInk = 0xFF400000;

class DefaultList : public ToolkitResources::ModuleFixture {
protected:
    void SetUp() override
    {
        // Cells of 6 x 12 pixels make text sizes easy to predict: n characters are 6 * n wide and
        // 12 high, before the margins.
        resources.add("PICTURE", kGlyphs, ToolkitResources::fixedPitchStripPng(6, 12, kInk));
        resources.add("PICTURE", kIcon, ToolkitResources::solidPng(6, 8, 0xFF00FF00));
        resources.add("PICTURE", kOneFrame, ToolkitResources::solidPng(4, 4, 0xFF0000FF));
        resources.add("PICTURE", kTwoFrames, ToolkitResources::solidPng(4, 8, 0xFF0000FF));
        // The 4 x 8 picture needs its own record with two frames; the other two pictures go into
        // the index with a default one.
        ToolkitResources::PictureRecord two;
        two.frames = 2;
        resources.add("PM", 1,
                      ToolkitResources::pmIndex({{kIcon, {}}, {kOneFrame, {}}, {kTwoFrames, two}}));
        ToolkitResources::FontRecord glyphs;
        glyphs.glyphs = kGlyphs;
        resources.add("FNT", kFont, ToolkitResources::fntRecord(glyphs));
        resources.add("FM", 1, ToolkitResources::fmIndex({kFont}));
        install();
        ASSERT_TRUE(Hcy::TKL::initToolkit(Hcy::TKL::kTKLInterfaceVersion, Hcy::TKL::kTKLLibraryVersion));
        // The PM and FM indexes are both stored under id 1, and they must be installed before the
        // manager is started.
        ASSERT_TRUE(manager.init(1, 1));
        form = std::make_unique<Hcy::TKL::Form>();
        form->setResourceManager(&manager);
        form->setFormContainer(&host);
        form->setSize({640, 480});
        form->updateBackground();
    }
    void TearDown() override
    {
        // Taken down in the reverse order of set-up: the form holds a pointer to the manager, so
        // it goes first, and the toolkit ends last.
        form.reset();
        manager.release();
        // One test changes this process-wide setting, which would otherwise decide the record
        // version written by the tests after it.
        Hcy::TKL::setResourceWritingVersion(Hcy::TKL::kResourceWritingVersion);
        Hcy::TKL::exitToolkit();
    }

    // Three columns "Name" (text editor), "BPM" (value editor), "Note" (none).
    static void fill(ListControl2& list, int32_t rows)
    {
        list.setColumnCount(3);
        list.setColumnTitle(0, u"Name");
        list.setColumnTitle(1, u"BPM");
        list.setColumnTitle(2, u"Note");
        // Kind 2 opens the text editor and kind 3 the value editor; column 2 is left without a
        // kind.
        list.setEditorKind(0, 2);
        list.setEditorKind(1, 3);
        for (int32_t r = 0; r < rows; ++r) {
            auto row = list.appendRow();
            // The second letter runs from a to z and starts again after 26 rows, so row 2 holds
            // "rc". Below 26 rows the texts are distinct and already in ascending order, which the
            // sort tests count on.
            row->setCellText(0, String(u"r") + String(1, char16_t(u'a' + r % 26)), 2);
            EditValue bpm;
            bpm.setFloat(float(100 + r));
            row->setCellValue(1, bpm, 3);
            row->setCellText(2, u"x", 0);
        }
        // The cells were written straight into the row objects, so the list is told afterwards,
        // once for all of them.
        list.cellsChanged();
    }
    // Puts a filled list into the form and returns a plain pointer to it. The form owns the list,
    // so the pointer is good until the form goes. A caller may pass its own list, to set it up
    // beforehand or to use a derived class.
    ListControl2* add(int32_t rows, std::unique_ptr<ListControl2> made = nullptr)
    {
        if (!made) made = std::make_unique<ListControl2>();
        made->setId(5);
        made->setRect(Rect{20, 10, 320, 210});
        made->setCellFont(kFont);
        made->setHeaderFont(kFont);
        fill(*made, rows);
        auto* list = static_cast<ListControl2*>(form->addControl(std::move(made)));
        // The recorder joins last, so events from the filling and from joining the form are not in
        // its counts.
        list->addListener(&recorder);
        return list;
    }
    std::unique_ptr<Hcy::UIA::Picture> paint(ListControl2* list)
    {
        auto picture = FormRig::picture(640, 480, kBlack);
        const Rect& r = list->getRect();
        // The region is the list's own rectangle in form coordinates, the same coordinates in
        // which the tests look up pixels.
        list->paintRegion(*picture, Hcy::GP::UpdateRegion(Hcy::GP::RegionRect{r.left, r.top, r.right, r.bottom}));
        return picture;
    }
    // A cell's top-left in form coordinates.
    Hcy::UIA::Point cellOnForm(ListControl2* list, int32_t row, int32_t column)
    {
        // getCellRect answers in coordinates of the scrolled content. Adding the scroll offset and
        // then the corner of the viewport leads to the form.
        const Rect cell = list->getCellRect(row, column);
        const Rect& view = list->viewport();
        return {view.left + list->offsetX() + cell.left, view.top + list->offsetY() + cell.top};
    }

    FormRig::RegionPool pool;
    Hcy::TKL::ResourceManager manager;
    FormRig::TestHost host;
    std::unique_ptr<Hcy::TKL::Form> form;
    ListRig::Recorder recorder;
};

// ---- the row painter ------------------------------------------------------------------

TEST_F(DefaultList, RowPainterFillsOnlyWhereThePanelPictureCannotShowTheLook)
{
    struct Case {
        uint32_t picture; // 0: a colour panel (no frames)
        bool selected, highlighted, selectionOver, highlightOver;
        uint32_t underText, overText; // the fill seen after beginRow, after endRow
        uint8_t look;
    };
    constexpr uint32_t sel = 0xFF11AA11, hil = 0xFFAA1111;
    // A picture with n frames can show the looks 1 to n itself, and the fill is used only for a
    // look above n. A highlighted row is look 2: with one frame it is filled with hil, with two
    // frames the pixel stays black. A colour panel has no frames, so both looks are filled.
    const Case cases[] = {
        {0, true, false, false, false, sel, sel, 1},
        {0, false, true, false, false, hil, hil, 2},
        {0, true, true, false, false, hil, hil, 2},  // highlighted wins
        {kOneFrame, true, false, false, false, kBlack, kBlack, 1},
        {kOneFrame, false, true, false, false, hil, hil, 2},
        {kTwoFrames, true, false, false, false, kBlack, kBlack, 1},
        {kTwoFrames, false, true, false, false, kBlack, kBlack, 2},
        {0, true, false, true, false, kBlack, sel, 1}, // over the text: at the end
        {kOneFrame, false, true, false, true, kBlack, hil, 2},
        {kTwoFrames, false, true, false, true, kBlack, kBlack, 2},
        {0, false, false, false, false, kBlack, kBlack, 0},
    };
    auto* pictures = form->getPictureManager();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.picture << " " << c.selected << c.highlighted << c.selectionOver
                                        << c.highlightOver);
        SelectableTextPanelItem item;
        item.setSelectionColour(sel);
        item.setHighlightColour(hil);
        item.setSelectionOverText(c.selectionOver);
        item.setHighlightOverText(c.highlightOver);
        const uint32_t type = c.picture ? Hcy::TKL::TextPanelPicture : Hcy::TKL::TextPanelColour;
        item.setType(type);
        if (c.picture) item.setPictureId(c.picture, pictures);
        auto picture = FormRig::picture(20, 20, kBlack);
        const Rect row{0, 0, 20, 20};
        item.beginRow(*picture, row, c.selected, c.highlighted);
        EXPECT_EQ(item.look(), c.look);
        // (10, 10) lies outside a picture frame drawn at the corner.
        EXPECT_EQ(picture->pixel(10, 10), c.underText);
        // A fill that goes over the text has to wait for this call; in those cases the pixel was
        // still black after beginRow.
        item.endRow(*picture, row);
        EXPECT_EQ(picture->pixel(10, 10), c.overText);
        // Painting a look must not leave the panel with another type than the one set on it.
        EXPECT_EQ(item.type(), type);
        // This item never got a font, so there is no font manager to pass.
        item.release(pictures, nullptr);
    }
}

TEST_F(DefaultList, RowPainterUsesTheStateFontsOnlyWhileTheirRowIsPainted)
{
    SelectableTextPanelItem item;
    auto* fonts = form->getFontManager();
    ASSERT_TRUE(item.setFontId(kFont, fonts));
    EXPECT_TRUE(item.setSelectedFontId(kFont, fonts));
    auto picture = FormRig::picture(4, 4, kBlack);
    // Both fonts have the same id, so only the address of the reference tells which of them the
    // painter is using.
    EXPECT_EQ(&item.currentFont(), &item.fontRef());
    item.beginRow(*picture, Rect{0, 0, 4, 4}, true, false);
    EXPECT_NE(&item.currentFont(), &item.fontRef());
    EXPECT_NE(item.currentFont().get(), nullptr);
    item.endRow(*picture, Rect{0, 0, 4, 4});
    EXPECT_EQ(&item.currentFont(), &item.fontRef());
    // A highlighted row without a highlight font keeps the text's own.
    item.beginRow(*picture, Rect{0, 0, 4, 4}, true, true);
    // Both flags are set here, so this also shows that the selected font does not stand in for the
    // highlight font.
    EXPECT_EQ(&item.currentFont(), &item.fontRef());
    item.endRow(*picture, Rect{0, 0, 4, 4});
    item.release(form->getPictureManager(), fonts);
}

Bytes plainTextPanel() { return FormRecords::textPanel(FormRecords::panel(1, 0xFF202020), "", kFont); }

TEST(SelectableTextPanelRecord, VersionZeroKeepsTheDefaultsAndVersionOneRoundTrips)
{
    SelectableTextPanelItem zero;
    // Nothing follows the version number 0, so the colours checked below are those the item was
    // made with.
    BytesStream in(Writer().append(plainTextPanel()).u32(0).bytes);
    ASSERT_TRUE(zero.read(in.stream()));
    EXPECT_EQ(zero.selectionColour(), 0xFFFFFFFFu);
    EXPECT_EQ(zero.highlightColour(), 0xFF7D7D7Du);

    // Behind the version come the selected and the highlight font id, 8 and 9, each with a 1 in
    // front, then the two colours and one byte for each over-text flag. The two flags differ, so a
    // swap would show.
    const Bytes one =
        Writer().append(plainTextPanel()).u32(1).u32(1).u32(8).u32(1).u32(9).u32(0xFF010203).u32(0xFF040506).u8(1).u8(0).bytes;
    SelectableTextPanelItem item;
    BytesStream in1(one);
    ASSERT_TRUE(item.read(in1.stream()));
    EXPECT_EQ(item.selectedFontId(), 8u);
    EXPECT_EQ(item.highlightFontId(), 9u);
    EXPECT_EQ(item.selectionColour(), 0xFF010203u);
    EXPECT_EQ(item.highlightColour(), 0xFF040506u);
    EXPECT_TRUE(item.selectionOverText());
    EXPECT_FALSE(item.highlightOverText());
    EXPECT_EQ(written([&](Hcy::GP::Stream& s) { return item.write(s); }), one);
    // Cut anywhere: false.
    for (size_t n = 0; n < one.size(); ++n) {
        // A new item for each length, so that fields read from one cut cannot help the next.
        SelectableTextPanelItem cut;
        BytesStream part(Bytes(one.begin(), one.begin() + long(n)));
        EXPECT_FALSE(cut.read(part.stream())) << n;
    }
}

TEST(SelectableTextPanelRecordDeathTest, AVersionAboveOneEndsTheProcess)
{
    // In this style the child process runs the test program anew instead of going on from a bare
    // fork, which is the sounder choice when other threads may be running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const Bytes bytes = Writer().append(plainTextPanel()).u32(2).bytes;
    EXPECT_EXIT(
        {
            BytesStream in(bytes);
            SelectableTextPanelItem item;
            item.read(in.stream());
        },
        ::testing::ExitedWithCode(1), "Invalid SelTextPanel Item resource version!");
}

// ---- the list record --------------------------------------------------------------------

struct V12 {
    // The fields are unsigned because they are the raw 32 bits of the record; a test writes a
    // negative number as uint32_t(-5) or 0xFFFFFFFF.
    uint32_t selectionMode = 2, columnWidth = 80, columnSpacing = 3, rowHeight = 30, rowSpacing = 4, gap = 2;
    uint32_t icon1 = 0;
};

// A version 1 item with its own look colours: green for the selection, blue for the highlight, and
// only the highlight laid over the text.
Bytes selItem() { return Writer().append(plainTextPanel()).u32(1).u32(1).u32(0).u32(1).u32(0).u32(0xFF00FF00).u32(0xFF0000FF).u8(0).u8(1).bytes; }

// Builds a version 12 record. The values carry no tags, so their order is the format: one field
// added or moved here shifts the meaning of all that follow. The second item is the one for the
// cells, and the pane comes last.
Bytes recordV12(const V12& v, const Bytes& pane)
{
    Writer w;
    w.append(FormRecords::common({}));
    w.u32(12).append(plainTextPanel()).u8(1).append(selItem()).u8(1).u32(0xFF808081);
    w.append(FormRecords::panel(1, 0xFF101010)).u32(v.selectionMode).u32(v.columnWidth).u32(v.columnSpacing).u8(1);
    w.u32(v.rowHeight).u32(v.rowSpacing).u32(v.icon1).u32(0).u32(v.gap).append(pane);
    return w.bytes;
}

// Builds a record of versions 9 to 11. Only version 11 stores the cells' item with look colours;
// before that it is a plain text panel, and the colours come from the list's own fields:
// background, then scroll thumb (0xFF445566), then selection (0xFF00AA00).
Bytes recordOld(uint32_t version, uint32_t background, uint32_t selectionMode = 1, uint32_t rowSpacing = 2)
{
    Writer w;
    w.append(FormRecords::common({}));
    w.u32(version).append(plainTextPanel());
    w.append(version == 11 ? selItem() : plainTextPanel());
    w.u32(selectionMode).u32(2).u32(rowSpacing).u32(1).u32(background).u32(0xFF445566).u32(0xFF00AA00);
    w.u32(0).u32(0).u8(1).u32(0xFF808080).u32(0).u32(0).u8(0).u8(1);
    return w.bytes;
}

// The pane part is taken from a new list's own writer, so these tests do not depend on how a pane
// is laid out.
Bytes paneBytes()
{
    ListControl2 list;
    return written([&](Hcy::GP::Stream& s) { return list.writePane(s); });
}

TEST_F(DefaultList, OldRecordsTakeTheirColoursAndTheNaturalRowHeight)
{
    {
        ListControl2 list;
        BytesStream in(recordOld(9, 0x00FFFFFF, 9));
        ASSERT_TRUE(list.read(in.stream()));
        // 0x00FFFFFF has an alpha of 0, which gives no background panel at all; the opaque
        // 0xFF303030 further down gives a colour panel.
        EXPECT_EQ(list.background().type(), uint32_t(Hcy::TKL::TextPanelNone));
        EXPECT_EQ(list.selectionMode(), 1u); // 9 is no mode
        EXPECT_FALSE(list.sortable());
    }
    auto made = std::make_unique<ListControl2>();
    BytesStream in(recordOld(10, 0xFF303030));
    ASSERT_TRUE(made->read(in.stream()));
    EXPECT_EQ(made->background().type(), uint32_t(Hcy::TKL::TextPanelColour));
    // The cells' item in a version 10 record has no look colours: the highlight becomes 0, and the
    // selection takes the colour from the list's field and goes over the text.
    EXPECT_EQ(made->cellItem().highlightColour(), 0u);
    EXPECT_EQ(made->cellItem().selectionColour(), 0xFF00AA00u);
    EXPECT_TRUE(made->cellItem().selectionOverText());
    EXPECT_EQ(made->panel(Hcy::TKL::DETAIL::ScrollablePane::VerticalThumb).colour(), 0xFF445566u);
    auto* list = static_cast<ListControl2*>(form->addControl(std::move(made)));
    // 12 pixels of glyphs and the text margins 1 + 1.
    EXPECT_EQ(list->defaultRowHeight(), 14);

    ListControl2 v11;
    BytesStream in11(recordOld(11, 0xFF303030));
    ASSERT_TRUE(v11.read(in11.stream()));
    // Version 11 stores the cells' item whole, so the highlight is the blue from selItem and not
    // the 0 of version 10.
    EXPECT_EQ(v11.cellItem().highlightColour(), 0xFF0000FFu);
}

TEST_F(DefaultList, ARecordWrittenIsReadBackWhole)
{
    const Bytes v12 = recordV12({}, paneBytes());
    auto made = std::make_unique<ListControl2>();
    BytesStream in(v12);
    ASSERT_TRUE(made->read(in.stream()));
    // The height from the record holds while the list is in no form; compare the check after
    // addControl.
    EXPECT_EQ(made->defaultRowHeight(), 30);
    EXPECT_EQ(made->defaultColumnWidth(), 80);
    EXPECT_EQ(made->getRowSpacing(), 4);
    EXPECT_EQ(made->getColumnSpacing(), 3);
    EXPECT_EQ(made->selectionMode(), 2u);
    EXPECT_EQ(made->gridColour(), 0xFF808081u);
    EXPECT_EQ(made->legacyFlag(), 1);
    // Equal bytes also cover fields that have no getter checked above.
    EXPECT_EQ(written([&](Hcy::GP::Stream& s) { return made->write(s); }), v12);
    // In a form the row height becomes the natural one.
    auto* list = static_cast<ListControl2*>(form->addControl(std::move(made)));
    // 12 pixels of glyphs and margins of 1 + 1 replace the 30 from the record.
    EXPECT_EQ(list->defaultRowHeight(), 14);

    // Old writing targets get version 11, which reads back the same.
    for (uint32_t target : {0x3000000u, 0x3000004u, 0x3000005u, 0x3000006u}) {
        Hcy::TKL::setResourceWritingVersion(target);
        const Bytes out = written([&](Hcy::GP::Stream& s) { return list->write(s); });
        BytesStream head(out);
        ListControl2 reader;
        // The qualified call reads only the part common to all controls and leaves the stream at
        // the list's version number.
        ASSERT_TRUE(reader.Control::read(head.stream()));
        // Of these four targets only 0x3000006 gets version 12.
        const uint32_t expected = target == 0x3000006u ? 12u : 11u;
        EXPECT_EQ(uint32_t(head.stream().readInt32()), expected) << std::hex << target;
        ListControl2 again;
        BytesStream back(out);
        ASSERT_TRUE(again.read(back.stream()));
        // The target is still the same for this second writing, so a record that was read
        // completely must give identical bytes.
        EXPECT_EQ(written([&](Hcy::GP::Stream& s) { return again.write(s); }), out);
    }
}

TEST_F(DefaultList, BadRecordsFailWithoutReadingPastTheirEnd)
{
    const Bytes pane = paneBytes();
    for (uint32_t version : {8u, 13u, 0u, 0xFFFFFFFFu}) {
        Bytes bytes = recordOld(9, 0xFF000000);
        // The version number stands right behind the common part. It is overwritten there byte by
        // byte, lowest byte first, while the rest stays a valid version 9 record. 8 and 13 are the
        // nearest numbers outside the accepted 9 to 12.
        const size_t at = FormRecords::common({}).size();
        for (int i = 0; i < 4; ++i) bytes[at + size_t(i)] = uint8_t(version >> (8 * i));
        ListControl2 list;
        BytesStream in(bytes);
        EXPECT_FALSE(list.read(in.stream())) << version;
    }
    const size_t common = FormRecords::common({}).size();
    for (const Bytes& whole : {recordOld(9, 0xFF000000), recordOld(10, 0xFF000000), recordOld(11, 0xFF000000),
                               recordV12({}, pane)}) {
        // The cuts begin where the common part ends, so it is always the list's own fields that
        // run out.
        for (size_t n = common; n < whole.size(); ++n) {
            ListControl2 list;
            BytesStream in(Bytes(whole.begin(), whole.begin() + long(n)));
            EXPECT_FALSE(list.read(in.stream())) << n << " of " << whole.size();
            // Failing is not enough: the reader must also not have moved past the n bytes it was
            // given.
            EXPECT_LE(in.storage().position(), n);
        }
    }
}

TEST_F(DefaultList, ARecordWithAPitchOfZeroFailsAndTheSettersKeepAPitch)
{
    const Bytes pane = paneBytes();
    // A pitch is a size plus its spacing. For the rows 1 + 0xFFFFFFFF, which is -1 when signed,
    // gives 0; for the columns 5 - 5 gives 0. The other direction keeps its valid defaults, so
    // each record fails for one reason only.
    V12 rows;
    rows.rowHeight = 1;
    rows.rowSpacing = 0xFFFFFFFF;
    V12 columns;
    columns.columnWidth = 5;
    columns.columnSpacing = uint32_t(-5);
    for (const V12& v : {rows, columns}) {
        ListControl2 list;
        BytesStream in(recordV12(v, pane));
        EXPECT_FALSE(list.read(in.stream()));
    }
    {
        ListControl2 list;
        BytesStream in(recordOld(9, 0xFF000000, 1, uint32_t(-14)));
        // The old record brings a spacing but no row height, so the height set here is the one
        // that counts.
        list.setDefaultRowHeight(14);
        EXPECT_FALSE(list.read(in.stream())); // 14 of natural height - 14
    }
    auto* list = add(20);
    list->setDefaultRowHeight(10);
    // 10 - 10 would be a pitch of 0. The checks ask only that the sum stays at 1 or more, not
    // whether the height or the spacing gives way.
    list->setRowSpacing(-10);
    EXPECT_GE(list->defaultRowHeight() + list->getRowSpacing(), 1);
    list->setDefaultRowHeight(-50);
    EXPECT_GE(list->defaultRowHeight() + list->getRowSpacing(), 1);
    list->setColumnSpacing(-1000);
    EXPECT_GE(list->defaultColumnWidth() + list->getColumnSpacing(), 1);
    // After these extreme settings a position must still lead to a row and a column.
    EXPECT_GE(list->rowAt(500), 0);
    EXPECT_GE(list->columnAt(500), 0);
}

TEST_F(DefaultList, HostileSizesDrawNothingOutsideTheList)
{
    V12 v;
    // The widest column with a spacing of -1 still has a positive pitch, 0x7FFFFFFE, so the record
    // is accepted and the sizes reach the layout and the painting.
    v.columnWidth = 0x7FFFFFFF;
    v.columnSpacing = 0xFFFFFFFF;
    v.gap = uint32_t(-5);
    v.selectionMode = 9;
    v.icon1 = kIcon;
    auto made = std::make_unique<ListControl2>();
    BytesStream in(recordV12(v, paneBytes()));
    ASSERT_TRUE(made->read(in.stream()));
    EXPECT_EQ(made->selectionMode(), 1u);
    made->setRect(Rect{20, 10, 320, 210});
    fill(*made, 50);
    auto* list = static_cast<ListControl2*>(form->addControl(std::move(made)));
    list->setRowIcon2(0, 0);
    // Both targets lie far before the start of the content.
    list->scrollTo(-1000000, -100);
    auto picture = paint(list);
    // Testing every third pixel in both directions keeps the loop short and still hits any stray
    // area of 3 x 3 pixels or more.
    for (int32_t y = 0; y < 480; y += 3)
        for (int32_t x = 0; x < 640; x += 3)
            if (!list->getRect().contains(Hcy::UIA::Point{x, y})) {
                ASSERT_EQ(picture->pixel(x, y), kBlack) << x << "," << y;
            }
    // Three columns of about 2147483646 pixels each do not fit in 32 bits; the sum stops at the
    // largest int32_t instead of wrapping to a negative width.
    EXPECT_EQ(list->contentWidth(), INT32_MAX);
}

// ---- selection, drops, icons ------------------------------------------------------------

TEST_F(DefaultList, SelectionModeZeroRefusesEverySelection)
{
    auto* list = add(5);
    list->setSelectionMode(0);
    form->setFocus(list, true);
    EXPECT_FALSE(list->selectCell(1, 0, false, false, false));
    Hcy::UIA::KeyEvent down{};
    down.keyCode = ListControlDefImpl::KeyDown;
    // Mode 0 has to stop the keyboard as well as selectCell, so the key goes straight to the list.
    list->handleEvent(Hcy::UIA::EventKeyDown, &down);
    EXPECT_EQ(list->countSelectedRows(), 0);
    // The same call now succeeds, which shows that it was the mode that refused it and not the
    // cell.
    list->setSelectionMode(1);
    EXPECT_TRUE(list->selectCell(1, 0, false, false, false));
    EXPECT_TRUE(list->isRowSelected(1));
    // Single selection: the row is the anchor.
    EXPECT_EQ(list->anchorRow(), 1);
}

TEST_F(DefaultList, DropsGoOnRowsOnlyWhenAllowed)
{
    auto* list = add(5);
    EXPECT_FALSE(list->canDropAt(2, 0));
    list->setDropOnRows(true);
    EXPECT_TRUE(list->canDropAt(2, 0));
}

TEST_F(DefaultList, TheIconColumnShowsFrameZeroAndNoText)
{
    auto made = std::make_unique<ListControl2>();
    // Only the first icon column gets a picture, and it has to be set before add() hands the list
    // to the form.
    made->setIconPictures(kIcon, 0);
    auto* list = add(3, std::move(made));
    for (int32_t r = 0; r < 3; ++r) list->setRowIcon1(r, 0);
    EXPECT_FALSE(list->cellShowsText(1, 0));
    // One wheel step is one row: the spacing and the taller of text and icon.
    EXPECT_EQ(list->getLineStep(), 2 + 14);
    EXPECT_TRUE(list->cellShowsText(1, 1));
    auto picture = paint(list);
    const auto p = cellOnForm(list, 1, 0);
    // One pixel inside the cell's corner is already part of the 6 x 8 icon.
    EXPECT_EQ(picture->pixel(p.x + 1, p.y + 1), 0xFF00FF00u);
    // No glyph of the cell text right of the icon.
    for (int32_t x = p.x + 7; x < p.x + 40; ++x)
        EXPECT_NE(picture->pixel(x, p.y + 5) & 0xFFFF0000u, kInk) << x;
    // A second column's text is drawn.
    const auto q = cellOnForm(list, 1, 2);
    // Every pixel of a glyph cell carries its character code, so a single pixel behind the margin
    // of 1 is enough to recognise the letter.
    EXPECT_EQ(picture->pixel(q.x + 2, q.y + 5), kInk | u'x');
    // Rows past the end have no icons.
    EXPECT_EQ(list->getRowIcon1(-1), -1);
    // The table has the rows 0 to 2, so -1 and 3 are the nearest indexes outside it.
    EXPECT_FALSE(list->setRowIcon1(-1, 0));
    EXPECT_FALSE(list->setRowIcon1(3, 0));
    EXPECT_FALSE(list->setRowIcon2(3, 0));
    // The last row accepts an icon number although the second icon column has no picture.
    EXPECT_TRUE(list->setRowIcon2(2, 1));
}

// ---- editing ----------------------------------------------------------------------------

TEST_F(DefaultList, ATextCellOpensTheTextEditorWithItsTextSelected)
{
    auto* list = add(5);
    Hcy::TKL::Control* heardEditor = nullptr;
    recorder.answer = [&](int32_t event, void* record) {
        // The record is cast only after the event is known, since only then is it sure to be a
        // ListEditorNotification.
        if (event == ListControlDefImpl::ListEditorOpened)
            heardEditor = static_cast<Hcy::TKL::DETAIL::ListEditorNotification*>(record)->editor;
        return false;
    };
    ASSERT_TRUE(list->beginEdit(2, 0));
    auto* editor = list->textEditor();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(heardEditor, editor);
    EXPECT_EQ(editor->getId(), 123);
    EXPECT_TRUE(editor->isVisible());
    EXPECT_EQ(std::u16string(editor->getText()), u"rc");
    // Row 2 holds "rc", so 0 to 2 is the whole text.
    EXPECT_EQ(editor->getSelection(), std::make_pair(0, 2));
    // The editor is placed in the coordinates of the content, like the cell, so the scroll offset
    // and the viewport are not added here.
    EXPECT_EQ(editor->getRect(), list->getCellRect(2, 0));
    // The value editor waits.
    EXPECT_FALSE(list->valueEditor()->isVisible());

    // Commit: the table holds the new text and the listeners hear 100001.
    editor->setTextString(u"new");
    // Committing in the editor is enough: the list stores the text, sends one change and one end
    // event and hides the editor, with no call to the list itself.
    editor->commitEdit(0, nullptr);
    EXPECT_EQ(std::u16string(list->getRow(2)->getCellValue(0).text()), u"new");
    EXPECT_EQ(recorder.count(Hcy::TKL::DETAIL::ListEditorChanged), 1u);
    EXPECT_EQ(recorder.count(Hcy::TKL::DETAIL::ListEditEnded), 1u);
    EXPECT_FALSE(list->isEditing());
    EXPECT_FALSE(editor->isVisible());
    // Shown at once.
    auto picture = paint(list);
    const auto p = cellOnForm(list, 2, 0);
    // The first glyph is now the n of "new" instead of the r of "rc".
    EXPECT_EQ(picture->pixel(p.x + 2, p.y + 5), kInk | u'n');
}

TEST_F(DefaultList, AValueCellOpensTheValueEditorWithTheKindAndItsLimits)
{
    auto* list = add(5);
    Hcy::TKL::Control* heardEditor = nullptr;
    recorder.answer = [&](int32_t event, void* record) {
        if (event == ListControlDefImpl::ListEditorOpened)
            heardEditor = static_cast<Hcy::TKL::DETAIL::ListEditorNotification*>(record)->editor;
        return false;
    };
    struct Case {
        EditValue::Type type;
        double low, high;
    };
    const Case cases[] = {{EditValue::TypeFloat, -3.4028235e38, 3.4028235e38},
                          {EditValue::TypeInt, -2147483648.0, 2147483647.0},
                          {EditValue::Type7Bit, 0, 127},
                          {EditValue::TypeChannel, 1, 16},
                          {EditValue::TypeDouble, -1.7976931348623157e308, 1.7976931348623157e308}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.type));
        EditValue v;
        v.set(c.type, 0);
        // Channels run from 1 to 16, so the 0 set above is no valid one.
        if (c.type == EditValue::TypeChannel) v.setChannel(3);
        list->getRow(1)->setCellValue(1, v, 3);
        ASSERT_TRUE(list->beginEdit(1, 1));
        auto* editor = list->valueEditor();
        EXPECT_EQ(heardEditor, editor);
        EXPECT_EQ(editor->getId(), 124);
        EXPECT_TRUE(editor->isVisible());
        EXPECT_EQ(editor->valueType(), uint32_t(c.type));
        EXPECT_FLOAT_EQ(float(editor->editMinimum().toDouble()), float(c.low));
        EXPECT_FLOAT_EQ(float(editor->editMaximum().toDouble()), float(c.high));
        // Closes the edit so that the next type opens the editor afresh on the same cell.
        list->endEdit(false);
    }
    // A column without an editor: 100201 carries no editor.
    heardEditor = list->textEditor();
    // Kind 5 belongs to neither editor. The edit begins all the same, and it is left to the
    // listener to notice that no editor comes with it.
    list->setEditorKind(2, 5);
    ASSERT_TRUE(list->beginEdit(1, 2));
    EXPECT_EQ(heardEditor, nullptr);
}

TEST_F(DefaultList, AValueEditorsChangeIsStoredInTheTable)
{
    auto* list = add(5);
    ASSERT_TRUE(list->beginEdit(2, 1));
    EditValue v;
    v.setFloat(128.5f);
    // The value reaches the table at once; nothing here commits or ends the edit.
    list->valueEditor()->setValue(v, true);
    const EditValue& stored = list->getRow(2)->getCellValue(1);
    EXPECT_EQ(stored.type(), EditValue::TypeFloat);
    EXPECT_FLOAT_EQ(stored.floatValue(), 128.5f);
    EXPECT_EQ(recorder.count(Hcy::TKL::DETAIL::ListEditorChanged), 1u);
    // Value cells may be dragged only while the editor does not drag values.
    EXPECT_FALSE(list->canDragCell(2, 1));
    list->valueEditor()->setDragMode(0);
    EXPECT_TRUE(list->canDragCell(2, 1));
    EXPECT_FALSE(list->canDragCell(2, 0));
    // The text cell does not depend on the value editor's drag mode, only on this switch.
    list->setDragEnabled(true);
    EXPECT_TRUE(list->canDragCell(2, 0));
}

TEST_F(DefaultList, APressThatOpensAnEditSelectsTheWholeText)
{
    auto* list = add(5);
    // The press below then meets a cell that is already selected.
    list->selectCell(1, 0, false, false, false);
    const auto p = cellOnForm(list, 1, 0);
    Hcy::UIA::MouseEvent press{p.x + 3, p.y + 3, 0, Hcy::UIA::MouseLeft, Hcy::UIA::MouseDown};
    list->handleEvent(Hcy::UIA::EventMouse, &press);
    ASSERT_TRUE(list->isEditing());
    // The press was 3 pixels into the cell, on the first letter, yet the editor has the whole text
    // selected rather than a caret at that place.
    EXPECT_EQ(list->textEditor()->getSelection(), std::make_pair(0, 2));
}

TEST_F(DefaultList, ASortCommitsARunningEditQuietly)
{
    auto* list = add(5);
    ASSERT_TRUE(list->beginEdit(3, 0));
    // This text is typed but never committed. Had it reached the table, "zzz" would be the first
    // row after the descending sort.
    list->textEditor()->setTextString(u"zzz");
    list->setSortKey(0, SortKey::Descending);
    EXPECT_FALSE(list->isEditing());
    EXPECT_FALSE(list->textEditor()->isVisible());
    // The edit is closed by the sort without either event, so listeners do not learn of it this
    // way.
    EXPECT_EQ(recorder.count(Hcy::TKL::DETAIL::ListEditorChanged), 0u);
    EXPECT_EQ(recorder.count(Hcy::TKL::DETAIL::ListEditEnded), 0u);
    // The guard must be down again after the sort.
    EXPECT_FALSE(list->commitGuard());
    // Sorted descending, the old texts kept.
    EXPECT_EQ(std::u16string(list->getRow(0)->getCellValue(0).text()), u"re");
    EXPECT_EQ(std::u16string(list->getRow(4)->getCellValue(0).text()), u"ra");
}

TEST_F(DefaultList, SortingDropsOverridesOfVanishedRowsAndColumnsAndKeepsTheSelection)
{
    auto* list = add(6);
    list->setRowHeight(5, 40);
    list->setRowHeight(1, 30);
    list->setColumnWidth(2, 50);
    list->selectCell(0, 0, false, false, false); // "ra"
    // Removing the last row and, below, the last column leaves a height for row 5 and a width for
    // column 2 that belong to nothing.
    list->removeRow(5);
    list->setColumnCount(2);
    list->setSortKey(0, SortKey::Descending);
    EXPECT_EQ(list->rowHeights().count(5), 0u);
    // Heights are kept by row index and do not move with the text: the 30 stays at row 1, although
    // "rb" is now row 3.
    EXPECT_EQ(list->rowHeights().count(1), 1u);
    EXPECT_EQ(list->columnWidths().count(2), 0u);
    // "ra" is now last of five.
    EXPECT_TRUE(list->isRowSelected(4));
    // Selection, unlike the heights, follows its row, and the old place at index 0 is no longer
    // selected.
    EXPECT_EQ(list->countSelectedRows(), 1);
}

// ---- measured widths --------------------------------------------------------------------

class CountingList2 : public ListControl2 {
public:
    // Counts the call and leaves the measuring to the list, so a test can tell a stored width from
    // one measured again.
    int32_t measureCellText(int32_t row, int32_t key, const Hcy::TKL::Font& font) override
    {
        ++measured;
        return ListControl2::measureCellText(row, key, font);
    }
    int64_t measured = 0;
};

TEST_F(DefaultList, PreferredWidthsAreMeasuredOnceUntilACellChanges)
{
    auto made = std::make_unique<CountingList2>();
    // Kept because add() takes over the pointer; the form owns the object from then on.
    auto* counting = made.get();
    auto* list = add(40, std::move(made));
    // Two characters of 6 pixels and the margins 1 + 1.
    EXPECT_EQ(list->getPreferredColumnWidth(0), 14);
    // One measurement for each of the 40 rows.
    EXPECT_EQ(counting->measured, 40);
    EXPECT_EQ(list->getPreferredColumnWidth(0), 14);
    EXPECT_EQ(counting->measured, 40);
    list->getRow(7)->setCellText(0, u"longer", 2);
    list->cellsChanged();
    EXPECT_EQ(list->getPreferredColumnWidth(0), 38);
    // One changed cell makes the whole column be measured again, 40 + 40, since the widest text
    // may have become shorter. The new width is 6 * 6 + 2 = 38.
    EXPECT_EQ(counting->measured, 80);
    // A committed edit is a change too.
    ASSERT_TRUE(list->beginEdit(3, 0));
    list->textEditor()->setTextString(u"longest text");
    list->textEditor()->commitEdit(0, nullptr);
    // 12 characters of 6 pixels and the margins: 72 + 2. No cellsChanged call is needed after a
    // commit.
    EXPECT_EQ(list->getPreferredColumnWidth(0), 74);
    // The minimum width still wins.
    list->setMinColumnWidth(0, 200);
    // The larger of 74 and 200 is the answer.
    EXPECT_EQ(list->getPreferredColumnWidth(0), 200);
}

TEST_F(DefaultList, List2IsMadeByItsTypeName)
{
    // Records and callers use the name "List2", which differs from the class name, so the type of
    // the result is checked by a cast.
    std::unique_ptr<Hcy::TKL::Control> made = Hcy::TKL::createControl("List2");
    ASSERT_NE(made, nullptr);
    EXPECT_NE(dynamic_cast<ListControl2*>(made.get()), nullptr);
}

} // namespace

