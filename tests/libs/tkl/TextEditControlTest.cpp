// The text edit: its text broken into lines (by width, at spaces and line
// feeds, never empty), its line height by spacing, its drawing (password
// stars, alignment), and its record in the current and the oldest layouts
// with the margins moved out of the panel and written back.

#include "libs/tkl/TextEditControl.h"

#include "libs/gp/UpdateRegion.h"
#include "libs/tkl/Form.h"
#include "libs/tkl/Init_TKL.h"
#include "libs/tkl/ResourceManager.h"
#include "libs/uia/Picture.h"
#include "tests/libs/tkl/FormRecords.h"
#include "tests/libs/tkl/ToolkitResources.h"
#include "tests/libs/uia/PictureFiles.h"

#include <gtest/gtest.h>

using namespace FormRecords;
using Hcy::TKL::TextEditControl;
using Hcy::UIA::Rect;

namespace {

constexpr uint32_t kGlyphs = 302; // 6 x 12 cells, each pixel base | character
constexpr uint32_t kFont = 7;

std::vector<std::u16string> lines(const TextEditControl& edit, int32_t width)
{
    std::vector<std::u16string> out;
    int32_t start = 0;
    while (start >= 0) {
        int32_t next = -1;
        const TextEditControl::Line line = edit.nextLine(start, width, next);
        out.push_back(edit.getText().substr(size_t(line.start), size_t(line.length)));
        start = next;
    }
    return out;
}

using Texts = std::vector<std::u16string>;

} // namespace

TEST(TextEditLines, WithoutAFontEightPixelsACharacterBreakAtSpaces)
{
    TextEditControl edit;
    edit.setTextString(u"ab cd");
    EXPECT_EQ(lines(edit, 24), (Texts{u"ab ", u"cd"}));
    // A word longer than the width is cut there; a line never holds nothing.
    edit.setTextString(u"abcdefgh");
    EXPECT_EQ(lines(edit, 24), (Texts{u"abc", u"def", u"gh"}));
    EXPECT_EQ(lines(edit, 4), (Texts{u"a", u"b", u"c", u"d", u"e", u"f", u"g", u"h"}));
    // A line feed ends its line and a text ending in one has no empty last
    // line.
    edit.setTextString(u"ab\ncd\n");
    EXPECT_EQ(lines(edit, 80), (Texts{u"ab\n", u"cd\n"}));
    edit.setRect(Rect{0, 0, 80, 40});
    EXPECT_EQ(edit.lineCount(), 2);
    edit.setTextString(u"");
    EXPECT_EQ(edit.lineCount(), 1);
    EXPECT_EQ(edit.lineHeight(), 8);
}

TEST(TextEditLines, ReadOnlyMultiLineDisplaysCanSkipLeadingBlanks)
{
    TextEditControl edit;
    edit.setTextString(u"ab   cd");
    edit.setMultiLine(true);
    edit.setReadOnly(true);
    edit.setSkipLeadingBlanks(true);
    EXPECT_EQ(lines(edit, 24), (Texts{u"ab ", u"cd"}));
}

namespace {

class TextEdit : public ToolkitResources::ModuleFixture {
protected:
    void SetUp() override
    {
        install();
        ASSERT_TRUE(Hcy::TKL::initToolkit(Hcy::TKL::kTKLInterfaceVersion, Hcy::TKL::kTKLLibraryVersion));
        resources.add("PICTURE", kGlyphs, ToolkitResources::fixedPitchStripPng(6, 12, 0xFF400000));
        resources.add("PM", 1, ToolkitResources::pmIndex({}));
        ToolkitResources::FontRecord glyphs;
        glyphs.glyphs = kGlyphs;
        resources.add("FNT", kFont, ToolkitResources::fntRecord(glyphs));
        resources.add("FM", 1, ToolkitResources::fmIndex({kFont}));
        ASSERT_TRUE(manager.init(1, 1));
        form = std::make_unique<Hcy::TKL::Form>();
        form->setResourceManager(&manager);
        form->updateBackground();
        auto made = std::make_unique<TextEditControl>();
        made->setId(4);
        made->setRect(Rect{0, 0, 60, 20});
        edit = static_cast<TextEditControl*>(form->addControl(std::move(made)));
        edit->setFont(kFont);
        ASSERT_TRUE(canvas.resize(60, 20, true));
    }
    void TearDown() override
    {
        form.reset();
        manager.release();
        Hcy::TKL::exitToolkit();
    }
    // The character drawn in the cell at x (the low byte of its pixels), 0
    // where nothing is drawn.
    char16_t drawnAt(int32_t x, int32_t y)
    {
        const uint32_t p = canvas.pixel(x, y);
        return (p & 0xFFFF0000u) == 0xFF400000u ? char16_t(p & 0xFF) : 0;
    }
    void paint()
    {
        canvas.fill(0);
        edit->paint(canvas);
    }

    Hcy::TKL::ResourceManager manager;
    std::unique_ptr<Hcy::TKL::Form> form;
    TextEditControl* edit = nullptr;
    Hcy::UIA::Picture canvas;
};

} // namespace

TEST_F(TextEdit, ThePasswordShowsAStarPerCharacter)
{
    edit->setTextString(u"abc");
    paint();
    EXPECT_EQ(drawnAt(1, 2), u'a');
    EXPECT_EQ(drawnAt(13, 2), u'c');
    edit->setPassword(true);
    paint();
    EXPECT_EQ(drawnAt(1, 2), u'*');
    EXPECT_EQ(drawnAt(13, 2), u'*');
    EXPECT_EQ(drawnAt(19, 2), 0);
}

TEST_F(TextEdit, CentredAndRightAlignedLines)
{
    edit->setTextString(u"ab");
    edit->textPanel().setHorizontalAlignment(2);
    paint();
    EXPECT_EQ(drawnAt(48, 2), u'a'); // 60 - 12
    EXPECT_EQ(drawnAt(47, 2), 0);
    edit->textPanel().setHorizontalAlignment(1);
    paint();
    EXPECT_EQ(drawnAt(24, 2), u'a'); // (60 - 12 + 1) / 2
}

TEST_F(TextEdit, TheLineHeightFollowsTheSpacing)
{
    EXPECT_EQ(edit->lineHeight(), 14); // max(12 x 12 / 10, 12 + 2)
    edit->setLineSpacing(TextEditControl::kSpacingFontHeight);
    EXPECT_EQ(edit->lineHeight(), 12);
    edit->setLineSpacing(3);
    EXPECT_EQ(edit->lineHeight(), 15);
}

TEST_F(TextEdit, MultiLineTextIsDrawnLineByLine)
{
    edit->setMultiLine(true);
    edit->setRect(Rect{0, 0, 60, 40});
    ASSERT_TRUE(canvas.resize(60, 40, true));
    edit->setTextString(u"ab\ncd");
    paint();
    EXPECT_EQ(drawnAt(1, 2), u'a');
    EXPECT_EQ(drawnAt(1, 16), u'c'); // one line height (14) down
}

namespace {

// Texts read from records are translated through the module's tables: the
// module must be this test's, whatever ran before.
class TextEditRecord : public ToolkitResources::ModuleFixture {
protected:
    void SetUp() override { install(); }
};

} // namespace

TEST_F(TextEditRecord, TheCurrentRecordRoundTripsWithItsMarginsAndVersionZeroFails)
{
    Common c;
    c.right = 60, c.bottom = 20;
    Writer w;
    w.append(common(c)).u32(6).append(textPanel(panel(1, 0xFFFFFFFF), "find", 0, {3, 4, 5, 6}));
    w.u8(1).u8(0).u8(1).u8(0).u8(1);
    TextEditControl edit;
    {
        PictureFiles::BytesStream in(w.bytes);
        ASSERT_TRUE(edit.read(in.stream()));
    }
    EXPECT_EQ(edit.getText(), u"find");
    EXPECT_TRUE(edit.multiLine());
    EXPECT_TRUE(edit.password());
    EXPECT_TRUE(edit.hasDisabledFrame());
    EXPECT_EQ(edit.margin(0), 3);
    EXPECT_EQ(edit.margin(3), 6);
    EXPECT_EQ(edit.textPanel().leftMargin(), 0);
    EXPECT_EQ(ToolkitResources::written([&](Hcy::GP::Stream& s) { return edit.write(s); }), w.bytes);

    Writer zero;
    zero.append(common(c)).u32(0);
    TextEditControl failed;
    PictureFiles::BytesStream in(zero.bytes);
    EXPECT_FALSE(failed.read(in.stream()));
}

TEST_F(TextEditRecord, TheOldestRecordNamesFontTextAndAlignments)
{
    Common c;
    Writer w;
    w.append(common(c)).u32(1).u32(9);
    str(w, "Search");
    w.u8(5).u8(0);
    TextEditControl edit;
    PictureFiles::BytesStream in(w.bytes);
    ASSERT_TRUE(edit.read(in.stream()));
    EXPECT_EQ(edit.getText(), u"Search");
    EXPECT_EQ(edit.getFont(), 9u);
    EXPECT_EQ(edit.textPanel().horizontalAlignment(), 1u);
    EXPECT_EQ(edit.textPanel().verticalAlignment(), 0u);
}
