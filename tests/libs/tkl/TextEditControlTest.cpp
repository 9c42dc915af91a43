// The text edit: its text broken into lines (by width, at spaces and line
// feeds, never empty), its line height by spacing, its drawing (password
// stars, alignment), and its record in the current and the oldest layouts
// with the margins moved out of the panel and written back.

#include "libs/tkl/TextEditControl.h"

#include "libs/gp/UpdateRegion.h"
#include "libs/tkl/Form.h"
#include "libs/tkl/Init_TKL.h"
#include "libs/tkl/ResourceManager.h"
#include "libs/uia/DataObject.h"
#include "libs/uia/Events.h"
#include "libs/uia/KeyState.h"
#include "libs/uia/Picture.h"
#include "tests/libs/tkl/FormRecords.h"
#include "tests/libs/tkl/ToolkitResources.h"
#include "tests/libs/uia/PictureFiles.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace FormRecords;
using Hcy::TKL::TextEditControl;
using Hcy::UIA::Rect;

namespace {

constexpr uint32_t kGlyphs = 302; // 6 x 12 cells, each pixel base | character
constexpr uint32_t kFont = 7;
// A font of 10-pixel lines beside the 12-pixel one.
constexpr uint32_t kGlyphs10 = 304;
constexpr uint32_t kFont10 = 8;
// Three stacked 10 x 8 frames, stretched to a field: red, green, blue.
constexpr uint32_t kFrames = 303;
constexpr uint32_t kFrameColours[3] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF};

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
        std::vector<uint32_t> frames;
        for (uint32_t colour : kFrameColours) frames.insert(frames.end(), 10 * 8, colour);
        resources.add("PICTURE", kFrames, PictureFiles::writePngRgba(10, 24, frames));
        ToolkitResources::PictureRecord stacked;
        stacked.frames = 3;
        stacked.marginFlags = 3; // stretched both ways over the field
        resources.add("PM", 1, ToolkitResources::pmIndex({{kFrames, stacked}}));
        ToolkitResources::FontRecord glyphs;
        glyphs.glyphs = kGlyphs;
        resources.add("FNT", kFont, ToolkitResources::fntRecord(glyphs));
        resources.add("PICTURE", kGlyphs10, ToolkitResources::fixedPitchStripPng(6, 10, 0xFF500000));
        ToolkitResources::FontRecord glyphs10;
        glyphs10.glyphs = kGlyphs10;
        resources.add("FNT", kFont10, ToolkitResources::fntRecord(glyphs10));
        resources.add("FM", 1, ToolkitResources::fmIndex({kFont, kFont10}));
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
    // Automatic: max(h x 12 / 10, h + 2); -999 the font's height; else
    // the font's height plus the spacing.
    const struct {
        uint32_t font;
        int32_t spacing, height;
    } cases[] = {
        {kFont, 0, 14}, {kFont, TextEditControl::kSpacingFontHeight, 12}, {kFont, 3, 15},
        {kFont10, 0, 12}, {kFont10, TextEditControl::kSpacingFontHeight, 10}, {kFont10, -2, 8},
    };
    for (const auto& c : cases) {
        edit->setFont(c.font);
        edit->setLineSpacing(c.spacing);
        EXPECT_EQ(edit->lineHeight(), c.height) << c.font << " " << c.spacing;
    }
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

// ---- editing ------------------------------------------------------------------------

namespace {

using Hcy::GP::String;
namespace UIA = Hcy::UIA;

constexpr uint32_t kShift = UIA::ModifierShift;
constexpr uint32_t kCtrl = UIA::ModifierCtrl;

// What the field told its listeners, in order; 100001 with its text.
struct Heard : Hcy::TKL::ControlListener {
    std::vector<int32_t> events;
    std::vector<std::u16string> committed;
    bool onControlEvent(int32_t, int32_t type, void* event) override
    {
        events.push_back(type);
        if (type == 100001 && event) committed.push_back(static_cast<Hcy::TKL::TextCommitEvent*>(event)->text);
        return false;
    }
    int32_t count(int32_t type) const { return int32_t(std::count(events.begin(), events.end(), type)); }
};

class TextEditing : public TextEdit {
protected:
    void SetUp() override
    {
        TextEdit::SetUp();
        edit->addListener(&heard);
    }
    void TearDown() override
    {
        edit->removeListener(&heard);
        TextEdit::TearDown();
    }
    // Starts editing with the text and the caret at `caret`.
    void editing(const char16_t* text, int32_t caret)
    {
        edit->setTextString(text);
        ASSERT_TRUE(edit->beginEdit(UIA::Point{1, 1}));
        edit->setCaret(caret);
        edit->clearSelection();
        heard.events.clear();
    }
    bool key(uint32_t code)
    {
        UIA::KeyEvent event;
        event.keyCode = code;
        event.firstPress = true;
        return edit->handleEvent(UIA::EventKeyDown, &event);
    }
    void type(const char16_t* units)
    {
        // One character event per unit, as the window sends them.
        for (const char16_t* u = units; *u; ++u) {
            char16_t event[2] = {*u, 0};
            edit->handleEvent(UIA::EventChar, event);
        }
    }
    bool typeAtOnce(const char16_t* units)
    {
        return edit->handleEvent(UIA::EventChar, const_cast<char16_t*>(units));
    }
    void mouse(int32_t action, int32_t x, int32_t y)
    {
        UIA::MouseEvent event;
        event.x = x, event.y = y, event.action = action;
        edit->handleEvent(UIA::EventMouse, &event);
    }
    std::u16string clipboard()
    {
        UIA::TextClipBoardFormat format;
        return UIA::getClipboard(format) ? std::u16string(format.text()) : u"<none>";
    }

    Heard heard;
};

} // namespace

TEST_F(TextEditing, EscRestoresTheTextEditingBeganWithAndTabCommitsOnce)
{
    editing(u"old", 3);
    type(u"er");
    EXPECT_EQ(edit->getText(), u"older");
    EXPECT_TRUE(key(TextEditControl::KeyEsc));
    EXPECT_EQ(edit->getText(), u"old");
    EXPECT_EQ(edit->state(), TextEditControl::Idle);
    EXPECT_EQ(heard.count(100005), 1);
    EXPECT_EQ(heard.count(100001), 0);

    editing(u"new", 3);
    type(u"s");
    EXPECT_TRUE(key(TextEditControl::KeyTab));
    EXPECT_EQ(heard.committed, (Texts{u"news"}));
    EXPECT_EQ(heard.count(100005), 1);
    EXPECT_EQ(edit->state(), TextEditControl::Idle);
    EXPECT_EQ(edit->caret(), -1);
    edit->commitEdit(0, nullptr);
    EXPECT_EQ(heard.count(100001), 1) << "a commit while idle tells nobody";
    // Without the flag a commit is told even while idle, but no touch ends.
    edit->setNotifyOnlyWhileEditing(false);
    edit->commitEdit(0, nullptr);
    EXPECT_EQ(heard.count(100001), 2);
    EXPECT_EQ(heard.count(100005), 1);
}

TEST_F(TextEditing, EnterCommitsASingleLineAndBreaksAMultiLineField)
{
    editing(u"ab", 2);
    EXPECT_TRUE(key(TextEditControl::KeyEnter));
    EXPECT_EQ(heard.committed, (Texts{u"ab"}));

    edit->setMultiLine(true);
    editing(u"ab", 2);
    EXPECT_FALSE(key(TextEditControl::KeyEnter));
    type(u"\r");
    EXPECT_EQ(edit->getText(), u"ab\n");
    EXPECT_EQ(edit->state(), TextEditControl::Editing);
    EXPECT_TRUE(key(TextEditControl::KeyEnter | kCtrl));
    EXPECT_EQ(heard.committed, (Texts{u"ab", u"ab\n"}));
}

TEST_F(TextEditing, TypedTextIsCutAtLineBreaksAndControlCharacters)
{
    struct Case {
        bool multiLine;
        const char16_t* typed;
        const char16_t* result;
    } const cases[] = {
        {false, u"x\ry", u"x"},      {true, u"x\ry", u"x\ny"},   {false, u"x\ny", u"x"},
        {true, u"x\ty", u"x"},       {false, u"\x01zz", u""},    {false, u"hi\x7F", u"hi\x7F"},
    };
    for (const Case& c : cases) {
        edit->setMultiLine(c.multiLine);
        editing(u"", 0);
        EXPECT_TRUE(typeAtOnce(c.typed));
        EXPECT_EQ(edit->getText(), c.result) << (c.multiLine ? "multi-line " : "single-line ") << int(c.typed[1]);
        edit->commitEdit(0, nullptr);
    }
}

TEST_F(TextEditing, BackspaceAndDeleteTellEveryChangeAndNeverCutAPair)
{
    editing(u"ab", 0);
    EXPECT_TRUE(key(TextEditControl::KeyBackspace));
    EXPECT_EQ(edit->getText(), u"ab");
    EXPECT_EQ(heard.count(100006), 1) << "even at caret 0";

    // "a", G clef (a surrogate pair), "b".
    editing(u"a\U0001D11Eb", 3);
    EXPECT_TRUE(key(TextEditControl::KeyBackspace));
    EXPECT_EQ(edit->getText(), u"ab");
    EXPECT_EQ(edit->caret(), 1);
    editing(u"a\U0001D11Eb", 1);
    EXPECT_TRUE(key(TextEditControl::KeyDelete));
    EXPECT_EQ(edit->getText(), u"ab");
    editing(u"a\U0001D11Eb", 0);
    key(TextEditControl::KeyRight);
    key(TextEditControl::KeyRight);
    EXPECT_EQ(edit->caret(), 3);
    key(TextEditControl::KeyLeft);
    EXPECT_EQ(edit->caret(), 1);
    // A selection of one step holds the whole pair, so does the clipboard.
    key(TextEditControl::KeyRight | kShift);
    key('C' | kCtrl);
    EXPECT_EQ(clipboard(), u"\U0001D11E");
    // A selection asked for inside the pair takes it whole or not at all.
    edit->setSelection(0, 2);
    key('C' | kCtrl);
    EXPECT_EQ(clipboard(), u"a");
    // A lone surrogate is one step of its own.
    editing(u"a\xD800" u"b", 3);
    key(TextEditControl::KeyBackspace);
    key(TextEditControl::KeyBackspace);
    EXPECT_EQ(edit->getText(), u"a");
}

TEST_F(TextEditing, ShiftExtendsTheSelectionAndAPlainMoveClearsIt)
{
    editing(u"abcdef", 2);
    key(TextEditControl::KeyRight | kShift);
    key(TextEditControl::KeyRight | kShift);
    EXPECT_EQ(edit->selectionAnchor(), 2);
    EXPECT_EQ(edit->selectionEnd(), 4);
    EXPECT_EQ(edit->getSelection(), std::make_pair(2, 4));
    key(TextEditControl::KeyLeft);
    EXPECT_FALSE(edit->hasSelection());
    EXPECT_EQ(edit->caret(), 3);
    key(TextEditControl::KeyEnd | kShift);
    EXPECT_EQ(edit->getSelection(), std::make_pair(3, 6));
    type(u"X");
    EXPECT_EQ(edit->getText(), u"abcX");
    EXPECT_FALSE(edit->hasSelection());
    key(TextEditControl::KeyHome);
    EXPECT_EQ(edit->caret(), 0);
    // At the ends nothing moves.
    EXPECT_TRUE(key(TextEditControl::KeyLeft));
    EXPECT_EQ(edit->caret(), 0);
}

TEST_F(TextEditing, MultiLineCaretMovesKeepTheCaretAfterALineEnd)
{
    // 60 pixels of 6-pixel characters: ten a line.
    edit->setMultiLine(true);
    edit->setRect(Rect{0, 0, 60, 60});
    editing(u"aaaa bbbbbbbb\ncc", 7);
    // Lines: "aaaa " (0-4), "bbbbbbbb\n" (5-13), "cc" (14-15).
    EXPECT_EQ(edit->caretLine(), 1);
    key(TextEditControl::KeyHome);
    EXPECT_EQ(edit->caret(), 5);
    key(TextEditControl::KeyLeft);
    EXPECT_EQ(edit->caret(), 5) << "first shown at the end of the line above";
    EXPECT_TRUE(edit->caretAfterLineEnd());
    EXPECT_EQ(edit->caretLine(), 0);
    key(TextEditControl::KeyRight);
    EXPECT_EQ(edit->caret(), 5);
    EXPECT_FALSE(edit->caretAfterLineEnd());
    EXPECT_EQ(edit->caretLine(), 1);
    key(TextEditControl::KeyEnd);
    EXPECT_EQ(edit->caret(), 14);
    EXPECT_TRUE(edit->caretAfterLineEnd());
    EXPECT_EQ(edit->caretLine(), 1);
    key(TextEditControl::KeyDown);
    EXPECT_EQ(edit->caretLine(), 2);
    EXPECT_EQ(edit->caret(), 16);
    key(TextEditControl::KeyUp);
    key(TextEditControl::KeyUp);
    EXPECT_EQ(edit->caretLine(), 0);
    key(TextEditControl::KeyUp);
    EXPECT_EQ(edit->caretLine(), 0);
    key(TextEditControl::KeyEnd | kCtrl);
    EXPECT_EQ(edit->caret(), 16);
    key(TextEditControl::KeyHome | kCtrl);
    EXPECT_EQ(edit->caret(), 0);
}

TEST_F(TextEditing, TheMouseSelectsAndStartsEditing)
{
    edit->setTextString(u"ab cd");
    mouse(UIA::MouseDown, 19, 5); // in the 'c' cell's left half
    EXPECT_EQ(edit->state(), TextEditControl::Selecting);
    EXPECT_EQ(edit->caret(), 3);
    EXPECT_EQ(heard.count(100004), 0);
    mouse(UIA::MouseUp, 19, 5);
    EXPECT_EQ(edit->state(), TextEditControl::Editing);
    EXPECT_EQ(heard.count(100004), 1);
    edit->commitEdit(0, nullptr);

    // A field entered by beginEdit keeps its selection on that click's
    // release; a later release moves the caret.
    ASSERT_TRUE(edit->beginEdit(UIA::Point{19, 5}));
    EXPECT_EQ(edit->getSelection(), std::make_pair(0, 5));
    mouse(UIA::MouseUp, 19, 5);
    EXPECT_TRUE(edit->hasSelection());
    mouse(UIA::MouseUp, 7, 5);
    EXPECT_FALSE(edit->hasSelection());
    EXPECT_EQ(edit->caret(), 1);
    edit->commitEdit(0, nullptr);

    mouse(UIA::MouseDoubleClick, 19, 5);
    EXPECT_EQ(edit->getSelection(), std::make_pair(3, 5));
    EXPECT_EQ(edit->state(), TextEditControl::Editing);
    edit->commitEdit(0, nullptr);
    edit->setDoubleClickMode(0);
    mouse(UIA::MouseDoubleClick, 19, 5);
    EXPECT_EQ(edit->getSelection(), std::make_pair(0, 5));
    edit->commitEdit(0, nullptr);

    edit->setReadOnly(true);
    mouse(UIA::MouseDown, 19, 5);
    EXPECT_EQ(edit->state(), TextEditControl::Idle);
}

TEST_F(TextEditing, WordsEndAtSpacesAndLineBreaks)
{
    struct Case {
        const char16_t* text;
        int32_t index, start, end;
    } const cases[] = {
        {u"ab cd", 3, 3, 5}, {u"ab cd", 0, 0, 2}, {u"ab cd", 1, 0, 2},
        {u"ab\ncd ef", 4, 3, 5}, {u"ab cd", 9, 3, 5},
    };
    for (const Case& c : cases) {
        edit->setTextString(c.text);
        edit->selectWordAt(c.index);
        EXPECT_EQ(edit->getSelection(), std::make_pair(c.start, c.end)) << c.index;
    }
}

TEST_F(TextEditing, TheClipboardTakesAndGivesText)
{
    editing(u"one two", 0);
    key('A' | kCtrl);
    key('C' | kCtrl);
    EXPECT_EQ(clipboard(), u"one two");
    // Pasting keeps line feeds and replaces the selection.
    UIA::setClipboard(UIA::TextClipBoardFormat(String(u"x\ny")));
    edit->setSelection(4, 7);
    key('V' | kCtrl);
    EXPECT_EQ(edit->getText(), u"one x\ny");
    EXPECT_EQ(edit->caret(), 7);
    edit->setSelection(0, 4);
    key('X' | kCtrl);
    EXPECT_EQ(clipboard(), u"one ");
    EXPECT_EQ(edit->getText(), u"x\ny");
    EXPECT_GE(heard.count(100006), 2);

    // An idle editable field with a selection copies too.
    edit->commitEdit(0, nullptr);
    edit->setSelection(0, 1);
    EXPECT_TRUE(key('C' | kCtrl));
    EXPECT_EQ(clipboard(), u"x");

    // A password is never copied or cut.
    edit->setPassword(true);
    editing(u"secret", 0);
    key('A' | kCtrl);
    key('C' | kCtrl);
    key('X' | kCtrl);
    EXPECT_EQ(clipboard(), u"x");
    EXPECT_EQ(edit->getText(), u"secret");
}

TEST_F(TextEditing, TheCaretAndTheSelectionAreDrawn)
{
    editing(u"abcd", 2);
    paint();
    // The caret, black by default, at the third cell's left edge.
    EXPECT_EQ(canvas.pixel(12, 3), 0xFF000000u);
    EXPECT_EQ(drawnAt(13, 3), u'c');
    edit->getFont();
    edit->setSelection(1, 3);
    edit->setCaret(3);
    paint();
    EXPECT_EQ(drawnAt(1, 3), u'a');
    EXPECT_EQ(drawnAt(20, 3), u'd');
    EXPECT_NE(canvas.pixel(7, 3), 0u);
    EXPECT_EQ(canvas.pixel(18, 3), 0xFF000000u);
    // A password shows as many stars as it has characters.
    edit->setPassword(true);
    paint();
    EXPECT_EQ(drawnAt(1, 3), u'*');
    EXPECT_EQ(drawnAt(19, 3), u'*');
    EXPECT_EQ(drawnAt(25, 3), 0);
}

TEST_F(TextEditing, ALongMultiLineTextScrollsToFollowTheCaret)
{
    edit->setMultiLine(true);
    edit->setRect(Rect{0, 0, 60, 42}); // three lines of 14
    ASSERT_TRUE(canvas.resize(60, 42, true));
    editing(u"a\nb\nc\nd\ne\nf", 0);
    int32_t width = 0, height = 0;
    edit->getContentSize(width, height);
    EXPECT_EQ(height, 6 * 14);
    EXPECT_EQ(edit->offsetY(), 0);
    for (int i = 0; i < 4; ++i) key(TextEditControl::KeyDown);
    EXPECT_EQ(edit->caretLine(), 4);
    EXPECT_TRUE(edit->verticalBarShown());
    EXPECT_EQ(edit->offsetY(), -2 * 14) << "line 4 at the bottom";
    edit->clearSelection();
    paint();
    EXPECT_EQ(drawnAt(1, 2), u'c');
    EXPECT_EQ(drawnAt(1, 30), u'e');
    // Hit tests follow the scrolled lines.
    EXPECT_EQ(edit->hitTest(Hcy::UIA::Point{1, 16}), 6);
    key(TextEditControl::KeyHome | kCtrl);
    EXPECT_EQ(edit->offsetY(), 0);
    // A single line never scrolls on the pane.
    edit->setMultiLine(false);
    edit->getContentSize(width, height);
    EXPECT_EQ(height, 1);
}

namespace {

// Stands in for the platform's drag loop: keeps what was dragged.
struct RecordingDragLoop : UIA::DETAIL::DragLoop {
    std::u16string text;
    int32_t effects = -1;
    int32_t imageWidth = -1;
    int32_t runs = 0;
    int32_t run(std::shared_ptr<UIA::DataObject> object, int32_t allowedEffects, const UIA::DragImage* image) override
    {
        ++runs;
        UIA::TextClipBoardFormat format;
        if (UIA::DataObjectReader(object).getData(format)) text = format.text();
        effects = allowedEffects;
        imageWidth = image && image->picture ? image->picture->width() : -1;
        return 0;
    }
};

} // namespace

TEST_F(TextEditing, ASelectionIsDraggedOutWithoutLineFeedsAndNeverAPassword)
{
    RecordingDragLoop loop;
    UIA::DETAIL::setDragLoop(&loop);
    edit->setMultiLine(true);
    edit->setRect(Rect{0, 0, 60, 40});
    editing(u"ab\ncd", 0);
    edit->setSelection(1, 5);
    EXPECT_TRUE(edit->canDragAt(Hcy::UIA::Point{7, 3}));   // 'b'
    EXPECT_FALSE(edit->canDragAt(Hcy::UIA::Point{1, 3}));  // 'a', outside
    EXPECT_TRUE(edit->startTextDrag());
    EXPECT_EQ(loop.text, u"bcd");
    EXPECT_EQ(loop.effects, UIA::DropEffectCopy);
    EXPECT_EQ(loop.imageWidth, 18) << "as wide as the dragged text";
    EXPECT_EQ(edit->getText(), u"ab\ncd");

    // Pressing on the selection and moving away starts the drag.
    loop.text.clear();
    mouse(UIA::MouseDown, 7, 3);
    EXPECT_EQ(edit->state(), TextEditControl::Editing) << "the press waits for a drag";
    UIA::MouseMoveEvent move;
    move.x = 40, move.y = 30;
    edit->handleEvent(UIA::EventMouseMove, &move);
    EXPECT_EQ(loop.text, u"bcd");

    edit->setPassword(true);
    loop.runs = 0;
    EXPECT_FALSE(edit->canDragAt(Hcy::UIA::Point{7, 3}));
    EXPECT_FALSE(edit->startTextDrag());
    EXPECT_EQ(loop.runs, 0);
    UIA::DETAIL::setDragLoop(nullptr);
}

TEST_F(TextEditing, DroppedTextGoesWhereItIsLetGoUnlessReadOnly)
{
    edit->setTextString(u"abcd");
    UIA::DETAIL::DirectDataObject* raw = nullptr;
    auto object = std::make_shared<UIA::DETAIL::DirectDataObject>(UIA::TextClipBoardFormat(String(u"XY")));
    raw = object.get();
    ASSERT_TRUE(raw);
    UIA::DataObjectReader reader(object);
    UIA::DragDropEvent over;
    over.x = 13, over.y = 3; // between 'b' and 'c'
    over.data = &reader;
    over.allowedEffects = UIA::DropEffectCopy | UIA::DropEffectMove;
    EXPECT_TRUE(edit->handleEvent(UIA::EventDragOver, &over));
    EXPECT_EQ(over.chosenEffect, UIA::DropEffectCopy);
    UIA::DragDropEvent drop = over;
    drop.allowedEffects = 0;
    EXPECT_TRUE(edit->handleEvent(UIA::EventDrop, &drop));
    EXPECT_EQ(edit->getText(), u"abXYcd");
    EXPECT_EQ(heard.count(100006), 1);

    edit->setReadOnly(true);
    UIA::DragDropEvent refused = over;
    refused.chosenEffect = 0;
    EXPECT_FALSE(edit->handleEvent(UIA::EventDragOver, &refused));
    EXPECT_EQ(refused.chosenEffect, 0);
    EXPECT_FALSE(edit->handleEvent(UIA::EventDrop, &refused));
    EXPECT_EQ(edit->getText(), u"abXYcd");
}

TEST_F(TextEditing, TypingLaysOutAgainOnlyFromTheChangedLine)
{
    edit->setMultiLine(true);
    edit->setRect(Rect{0, 0, 60, 42});
    std::u16string text;
    for (int i = 0; i < 300; ++i) text += u"line\n";
    text += u"end";
    editing(text.c_str(), int32_t(text.size()));
    ASSERT_EQ(edit->lineCount(), 301);
    paint();
    const uint64_t before = edit->linesBroken();
    type(u"s");
    paint();
    EXPECT_EQ(edit->getText().substr(text.size()), u"s");
    EXPECT_EQ(edit->lineCount(), 301);
    EXPECT_LE(edit->linesBroken() - before, 3u) << "the lines before the change are kept";
    // A change at the top lays everything out again, and right.
    edit->setCaret(0);
    type(u"xxxxxxx "); // the first line now wraps in two
    EXPECT_EQ(edit->lineCount(), 302);
    EXPECT_EQ(edit->lineStarts()[1], 8);
    for (int i = 0; i < 8; ++i) key(TextEditControl::KeyBackspace);
    EXPECT_EQ(edit->lineCount(), 301);
    // The cached lines agree with breaking the text afresh.
    std::vector<int32_t> fresh{0};
    int32_t next = 0;
    edit->nextLine(0, 0, next);
    while (next >= 0) {
        fresh.push_back(next);
        edit->nextLine(next, 0, next);
    }
    EXPECT_EQ(edit->lineStarts(), fresh);
}

TEST_F(TextEditRecord, AHugeTextLengthFailsAndAnyAlignmentByteCountsAsOne)
{
    Common c;
    {
        // A text claiming 4 GiB in a short record.
        Writer w;
        w.append(common(c)).u32(1).u32(9).u32(0xFFFFFFFFu).u8(0).u8(0);
        TextEditControl edit;
        PictureFiles::BytesStream in(w.bytes);
        EXPECT_FALSE(edit.read(in.stream()));
    }
    for (uint8_t alignment : {uint8_t(1), uint8_t(7), uint8_t(255)}) {
        Writer w;
        w.append(common(c)).u32(3).u32(0).u32(9);
        str(w, "x");
        w.u8(alignment).u8(alignment);
        TextEditControl edit;
        PictureFiles::BytesStream in(w.bytes);
        ASSERT_TRUE(edit.read(in.stream()));
        EXPECT_EQ(edit.textPanel().horizontalAlignment(), 1u) << int(alignment);
        EXPECT_EQ(edit.textPanel().verticalAlignment(), 1u) << int(alignment);
    }
}

TEST_F(TextEdit, LineServicesAndThePreferredSize)
{
    edit->setTextString(u"abcd");
    EXPECT_EQ(edit->preferredSize(0, 0, 0, 0), (Hcy::UIA::Size{24, 12}));
    EXPECT_EQ(edit->preferredSize(40, 20, 0, 0), (Hcy::UIA::Size{40, 20}));
    EXPECT_EQ(edit->preferredSize(0, 0, 18, 0), (Hcy::UIA::Size{18, 12}));

    edit->setMultiLine(true);
    edit->setRect(Rect{0, 0, 60, 60});
    edit->setTextString(u"ab cd\nefghij");
    EXPECT_EQ(edit->preferredSize(0, 0, 0, 0), (Hcy::UIA::Size{36, 28}));
    // Wrapped at 24: "ab ", "cd", "efgh", "ij".
    EXPECT_EQ(edit->preferredSize(0, 0, 24, 0), (Hcy::UIA::Size{24, 56}));
    EXPECT_EQ(edit->preferredSize(0, 0, 24, 30), (Hcy::UIA::Size{24, 30}));
    EXPECT_EQ(edit->textHeight(60), 28);
    EXPECT_EQ(edit->lineAt(1).start, 6);
    EXPECT_EQ(edit->lineAt(1).width, 36);
    EXPECT_EQ(edit->lineAtY(15), 1);
    EXPECT_EQ(edit->lineAtY(40), -1);
    edit->setTextString(u"");
    EXPECT_EQ(edit->textHeight(60), 12) << "one line is the font's height";

    TextEditControl bare;
    bare.setRect(Rect{0, 0, 50, 30});
    EXPECT_EQ(bare.preferredSize(0, 0, 0, 0), (Hcy::UIA::Size{50, 30})) << "no font: as it is";
}

TEST(TextEditLines, CjkTextBreaksWithoutSpaces)
{
    struct Case {
        const char16_t* text;
        Texts lines;
    } const cases[] = {
        {u"\u65E5\u672C\u8A9E\u3067\u3059", {u"\u65E5\u672C\u8A9E", u"\u3067\u3059"}},
        {u"ab\u65E5\u672C", {u"ab\u65E5", u"\u672C"}},
        {u"\u30AB\u30BF\u30AB\u30CA", {u"\u30AB\u30BF\u30AB", u"\u30CA"}},
        {u"abcdef", {u"abc", u"def"}},
    };
    for (const Case& c : cases) {
        TextEditControl edit;
        edit.setTextString(c.text);
        EXPECT_EQ(lines(edit, 24), c.lines);
    }
}

TEST_F(TextEditing, TheCaretAfterATrailingLineFeedStaysOnTheLastLine)
{
    edit->setMultiLine(true);
    edit->setRect(Rect{0, 0, 60, 40});
    ASSERT_TRUE(canvas.resize(60, 40, true));
    editing(u"ab\n", 3);
    EXPECT_EQ(edit->lineCount(), 1);
    EXPECT_EQ(edit->caretLine(), 0);
    paint();
    // Shown at the end of "ab", not on an empty line below.
    EXPECT_EQ(canvas.pixel(12, 3), 0xFF000000u);
    EXPECT_EQ(canvas.pixel(0, 17), 0u);
}

TEST_F(TextEditing, AMebibytePasteIsInsertedAndLaidOutWhole)
{
    // Half a million units of words without a line feed, pasted into a
    // multi-line and a single-line field: every line is broken once and
    // the single line scrolls to the caret at its end.
    std::u16string text;
    while (text.size() < 512 * 1024) text += u"word ";
    UIA::setClipboard(UIA::TextClipBoardFormat(String(text)));
    edit->setMultiLine(true);
    edit->setRect(Rect{0, 0, 60, 40});
    editing(u"", 0);
    key('V' | kCtrl);
    EXPECT_EQ(edit->getText().size(), text.size());
    EXPECT_EQ(edit->lineCount(), int32_t(text.size() / 10)) << "two words a line";
    paint();

    edit->commitEdit(0, nullptr);
    edit->setMultiLine(false);
    edit->setRect(Rect{0, 0, 60, 20});
    editing(u"", 0);
    key('V' | kCtrl);
    paint();
    EXPECT_EQ(edit->caret(), int32_t(text.size()));
    // The field's 60 pixels end at the caret: the last nine characters.
    EXPECT_EQ(edit->firstVisible(), int32_t(text.size()) - 9);
}

TEST_F(TextEdit, AVersionTwoRecordsColourIsTheOpaqueSelectionAndCaretColour)
{
    Common c;
    c.right = 60, c.bottom = 20;
    Writer w;
    w.append(common(c)).u32(2).u32(kFont).u32(0).u32(0x00336699).u32(0);
    str(w, "v2");
    w.u8(0).u8(0);
    auto made = std::make_unique<TextEditControl>();
    {
        PictureFiles::BytesStream in(w.bytes);
        ASSERT_TRUE(made->read(in.stream()));
    }
    made->setId(9);
    auto* v2 = static_cast<TextEditControl*>(form->addControl(std::move(made)));
    const Hcy::TKL::Font* font = v2->textPanel().currentFont().get();
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(font->selectionBackground(), 0xFF336699u);
    EXPECT_EQ(font->caretColour(), 0xFF336699u);
    EXPECT_EQ(v2->getText(), u"v2");
}

// A field that shows its focus frame does so exactly while it holds the
// keyboard: from the start of editing to its commit, its cancel or the
// keyboard going elsewhere. The focus frame is the picture's last, or the
// one before it when the last is the disabled frame.
TEST_F(TextEditing, TheFocusFrameShowsWhileTheFieldHoldsTheKeyboard)
{
    edit->textPanel().setType(Hcy::TKL::TextPanelPictureFitted);
    ASSERT_TRUE(edit->setPanelPicture(edit->textPanel(), kFrames));
    edit->setTextString(u"ab");
    // The corner, away from the text.
    const auto corner = [&] {
        paint();
        return canvas.pixel(58, 18);
    };
    EXPECT_EQ(corner(), kFrameColours[0]);
    ASSERT_TRUE(edit->beginEdit(UIA::Point{1, 1}));
    EXPECT_EQ(corner(), kFrameColours[0]) << "not asked to show it";
    edit->setShowFocusFrame(true);
    EXPECT_EQ(corner(), kFrameColours[2]);
    key(TextEditControl::KeyTab);
    EXPECT_EQ(corner(), kFrameColours[0]) << "committed";

    // A click starts editing on its release; Esc ends it.
    mouse(UIA::MouseDown, 3, 3);
    EXPECT_EQ(corner(), kFrameColours[0]) << "pressed, not editing yet";
    mouse(UIA::MouseUp, 3, 3);
    EXPECT_EQ(corner(), kFrameColours[2]);
    key(TextEditControl::KeyEsc);
    EXPECT_EQ(corner(), kFrameColours[0]) << "cancelled";

    // The keyboard taken away ends it too.
    ASSERT_TRUE(edit->beginEdit(UIA::Point{1, 1}));
    EXPECT_EQ(corner(), kFrameColours[2]);
    edit->handleEvent(Hcy::TKL::EventKeyboardControlLost, nullptr);
    EXPECT_FALSE(edit->holdsKeyboard());
    EXPECT_EQ(corner(), kFrameColours[0]) << "the keyboard went elsewhere";

    // With a disabled frame (read from a record) the focus frame is the one
    // before it, and the disabled frame shows while the field is disabled.
    Common c;
    c.right = 60, c.bottom = 20;
    Writer w;
    w.append(common(c)).u32(6).append(textPanel(panel(3, 0, kFrames), "ab", kFont, {0, 0, 0, 0}));
    w.u8(0).u8(0).u8(0).u8(0).u8(1);
    auto read = std::make_unique<TextEditControl>();
    {
        PictureFiles::BytesStream in(w.bytes);
        ASSERT_TRUE(read->read(in.stream()));
    }
    edit->removeListener(&heard);
    form->deleteControl(4);
    edit = static_cast<TextEditControl*>(form->addControl(std::move(read)));
    edit->addListener(&heard);
    edit->setShowFocusFrame(true);
    EXPECT_EQ(corner(), kFrameColours[0]);
    ASSERT_TRUE(edit->beginEdit(UIA::Point{1, 1}));
    EXPECT_EQ(corner(), kFrameColours[1]);
    key(TextEditControl::KeyTab);
    edit->setEnabled(false);
    EXPECT_EQ(corner(), kFrameColours[2]);
}
