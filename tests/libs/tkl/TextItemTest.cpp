/*
 * Checks how text items are read from binary records, written back, laid out in a rectangle and
 * shortened with an ellipsis. Most tests run on a fixture that builds picture, font and index
 * resources in memory, and then draw on a small canvas. The picture fonts put the character code
 * into the glyph colour, so the tests read drawn text back from pixels instead of comparing
 * images. With 6 x 12 cells, expected positions and widths are plain arithmetic; the TrueType font
 * covers proportional widths. Translations and folder labels are kept for the whole process, so
 * the tests touching them depend on which texts or folders were asked for first.
 */
#include "libs/tkl/TextItem.h"

#include "libs/gp/FileSystem.h"
#include "libs/gp/Localisation.h"
#include "tests/libs/tkl/ToolkitResources.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>

using namespace Hcy::TKL;
using namespace ToolkitResources;
using Hcy::GP::String;
using Hcy::UIA::Picture;
using Hcy::UIA::Rect;
using DETAIL::TextItem;

namespace TextItemTests {

// The picture font of these tests: 6 x 12 pixel cells (fixedPitchStripPng).
constexpr int32_t kAdvance = 6;
constexpr int32_t kLineHeight = 12;
// The low byte must stay zero: a glyph pixel carries its character code there. An 'e' of the
// normal strip is 0xFF100065. The two bases differ in the upper bytes, so a pixel also tells which
// look was drawn.
constexpr uint32_t kNormalGlyphs = 0xFF100000;
constexpr uint32_t kSelectedGlyphs = 0xFF200000;

// A text item record; `bytes` are the Windows-1252 text as stored.
Bytes textRecord(const std::string& bytes, uint32_t fontId = 1, uint32_t horizontal = 0, uint32_t vertical = 0,
                 uint32_t version = 1)
{
    // Six 32-bit words come before the text, so the byte count sits at offsets 20 to 23.
    // ACutRecordFailsAndLeavesTheText overwrites exactly those bytes and has to change if the
    // header does.
    Writer w;
    w.u32(version).u32(1).u32(fontId).u32(horizontal).u32(vertical).u32(uint32_t(bytes.size()));
    for (char c : bytes) w.u8(uint8_t(c));
    return w.bytes;
}

// A little-endian MO catalogue (header, two offset tables, the texts).
std::string moCatalogue(const std::vector<std::pair<std::string, std::string>>& pairs)
{
    // Pairs are written in the order given. The MO format expects its source texts sorted, so
    // callers must pass them in ascending key order, as "Cue..." before "Loop".
    std::string out;
    // Appends the low byte first, whatever the byte order of the host.
    auto put = [&](uint32_t v) {
        for (int s = 0; s < 32; s += 8) out += char((v >> s) & 0xFF);
    };
    const uint32_t n = uint32_t(pairs.size());
    // The header is seven words, 28 bytes, and a table entry is a length and an offset, 8 bytes.
    // For two pairs the source table starts at 28, the translation table at 44 and the texts at
    // 60.
    const uint32_t sources = 28, translations = sources + 8 * n, texts = translations + 8 * n;
    for (uint32_t v : {0x950412DEu, 0u, n, sources, translations, 0u, 0u}) put(v);
    std::string strings;
    std::vector<uint32_t> table;
    // Both tables are gathered in one vector, first the entries of the keys and then those of the
    // values, which matches the two table offsets in the header. A stored length leaves out the
    // closing zero byte, but the next offset has to step over it.
    for (bool translated : {false, true}) {
        for (const auto& [key, value] : pairs) {
            const std::string& s = translated ? value : key;
            table.push_back(uint32_t(s.size()));
            table.push_back(texts + uint32_t(strings.size()));
            strings += s + '\0';
        }
    }
    for (uint32_t v : table) put(v);
    return out + strings;
}

// The characters drawn on one row of a picture, read back from the glyph
// colours, one per cell starting at x; '.' where nothing of a glyph is.
std::string charsOnRow(const Picture& p, int32_t x, int32_t y, int32_t count, uint32_t base = kNormalGlyphs)
{
    // Samples only the leftmost column of each cell, so a cell cut on its right still reads as its
    // character. A pixel of 0xFF100054 gives 'T' with the normal base and '.' with the selected
    // one. The caller keeps x, y and count within the picture.
    std::string s;
    for (int32_t i = 0; i < count; ++i) {
        const uint32_t c = p.pixel(x + i * kAdvance, y);
        s += (c & 0xFFFFFF00) == base ? char(c & 0xFF) : '.';
    }
    return s;
}

// The first row at or below `from` holding any glyph pixel, or -1.
int32_t firstInkedRow(const Picture& p, int32_t from = 0)
{
    // Zero counts as blank, so the canvas has to be filled with 0 before drawing. A start row past
    // the bottom skips the loop and gives -1.
    for (int32_t y = std::max(from, 0); y < p.height(); ++y)
        for (int32_t x = 0; x < p.width(); ++x)
            if (p.pixel(x, y) != 0) return y;
    return -1;
}

bool blankPicture(const Picture& p) { return firstInkedRow(p) < 0; }

// Needs a font on the item, as the pointer is used without a check; call useFont first.
int32_t widthOf(const TextItem& t, std::u16string_view text) { return t.currentFont().get()->measureText(text); }

// Gives each test fresh managers, an item without a loaded font and a blank 200 x 100 canvas.
// Tests that draw or measure have to call useFont themselves, which lets others check the
// behaviour without a font.
class TextItemTest : public ModuleFixture {
protected:
    void SetUp() override
    {
        resources.add("PICTURE", 200, fixedPitchStripPng(kAdvance, kLineHeight, kNormalGlyphs));
        resources.add("PICTURE", 201, fixedPitchStripPng(kAdvance, kLineHeight, kSelectedGlyphs));
        resources.add("TTFd", 4, dejaVuSans());
        // Font 1 is a picture font over strip 200, font 2 is DejaVu Sans at 12 pixels, and font 3
        // is a copy of font 1 with strip 201 added for the selected look. A new font also needs
        // its id in the index record below.
        FontRecord strip;
        strip.kind = 0;
        strip.glyphs = 200;
        resources.add("FNT", 1, fntRecord(strip));
        FontRecord dejaVu;
        dejaVu.kind = 2;
        dejaVu.trueTypeId = 4;
        dejaVu.pixelSize = 12;
        resources.add("FNT", 2, fntRecord(dejaVu));
        FontRecord selectable = strip;
        selectable.selectedGlyphs = 201;
        resources.add("FNT", 3, fntRecord(selectable));
        resources.add("FM", 1, fmIndex({1, 2, 3}));
        install();
        ASSERT_TRUE(pictures.open(0));
        ASSERT_TRUE(fonts.open(1));
        ASSERT_TRUE(canvas.resize(200, 100, true));
        canvas.fill(0);
    }
    void TearDown() override
    {
        // Undoes SetUp in reverse: the item gives back its font while the manager is still open,
        // and the fonts close before the pictures they were set up with.
        item.release(&fonts);
        fonts.close();
        pictures.close();
    }

    // The item over font 1 (6-pixel cells, 12-pixel lines).
    void useFont(uint32_t id = 1)
    {
        // A failed ASSERT leaves only this helper, not the calling test; the same holds for
        // readRecord.
        item.setFontId(id, &fonts);
        ASSERT_NE(item.fontRef().get(), nullptr);
    }
    void readRecord(const Bytes& bytes)
    {
        PictureFiles::BytesStream in(bytes);
        ASSERT_TRUE(item.read(in.stream()));
    }

    // Declared before the font manager, which keeps company with its address: members are
    // destroyed in reverse order, so the pictures outlive the fonts.
    PictureManager pictures;
    FontManager fonts{&pictures};
    TextItem item;
    Picture canvas;
};

} // namespace TextItemTests

using namespace TextItemTests;

// ---- record ---------------------------------------------------------------------

TEST_F(TextItemTest, ARecordTextIsDecodedUnescapedAndCounted)
{
    // The line count is one more than the number of line feeds, so a lone "\n" gives 2, while an
    // empty text gives 0. In the fifth case the stored bytes are a, \, \, n, b, \: the second
    // backslash pairs with the n, and the first and the last stay as they are.
    const struct {
        std::string bytes;
        std::u16string text;
        int32_t lines;
    } cases[] = {
        {"Two\\nWords", u"Two\nWords", 2},
        {"caf\xE9", u"caf\u00E9", 1},
        {"\x80 \x81\x8D\x9D", u"\u20AC \u0081\u008D\u009D", 1}, // undefined bytes keep their value
        {"\\n", u"\n", 2},
        {"a\\\\nb\\", u"a\\\nb\\", 2}, // only backslash + n is a line feed
        {"", u"", 0},
    };
    for (const auto& c : cases) {
        readRecord(textRecord(c.bytes, 7, 2, 1, 0));
        EXPECT_EQ(std::u16string(item.text()), c.text) << c.bytes;
        EXPECT_EQ(item.lineCount(), c.lines) << c.bytes;
    }
    // The fixture has no font 7, and useFont is not called: reading a record takes the id over
    // without needing the font.
    EXPECT_EQ(item.fontId(), 7u);
    EXPECT_EQ(item.horizontalAlignment(), 2u);
    EXPECT_EQ(item.verticalAlignment(), 1u);
}

TEST_F(TextItemTest, WritingGivesVersion1AndKeepsEveryByte)
{
    // The counter is an int because a byte could never reach 256 and the loop would not end. The
    // text goes in as version 0 and must come out as version 1 with the same bytes, including
    // those without a character in the code page.
    std::string all;
    for (int b = 1; b < 256; ++b)
        if (b != '\\') all.push_back(char(b));
    readRecord(textRecord(all, 5, 1, 2, 0));
    EXPECT_EQ(written([&](Hcy::GP::Stream& s) { return item.write(s); }), textRecord(all, 5, 1, 2, 1));
    // Line feeds are written as they are; what the code page lacks as "?".
    item.setText(u"A\nB\u4E2D");
    // setText replaces the text only: font 5 and alignments 1 and 2 still come from the record
    // read above.
    EXPECT_EQ(written([&](Hcy::GP::Stream& s) { return item.write(s); }), textRecord("A\nB?", 5, 1, 2, 1));
}

TEST_F(TextItemTest, RecordTextsAreTranslatedOncePerText)
{
    // Keys and translations hold a backslash and an n, as records store them. The lookup therefore
    // has to come before the unescaping, which then turns the translated text into two lines.
    const std::string first = moCatalogue({{"Cue\\nPoint", "Marke\\nPunkt"}, {"Loop", "Schleife"}});
    ASSERT_TRUE(Hcy::GP::resourceTextsTable().loadCatalogue(reinterpret_cast<const uint8_t*>(first.data()),
                                                             first.size()));
    readRecord(textRecord("Cue\\nPoint"));
    EXPECT_EQ(std::u16string(item.text()), u"Marke\nPunkt");
    EXPECT_EQ(item.lineCount(), 2);
    // Writing gives the translated text with a real line feed, not the source text of the record.
    EXPECT_EQ(written([&](Hcy::GP::Stream& s) { return item.write(s); }), textRecord("Marke\nPunkt"));
    readRecord(textRecord("Not in it"));
    EXPECT_EQ(std::u16string(item.text()), u"Not in it");

    // A text once translated keeps that translation for the process.
    const std::string second = moCatalogue({{"Cue\\nPoint", "Repere"}, {"Loop", "Boucle"}});
    // "Loop" was in the first catalogue too but was never read while that one was loaded. It must
    // come from the second, which shows that a translation is fixed when a text is first read and
    // not when a catalogue is loaded.
    ASSERT_TRUE(Hcy::GP::resourceTextsTable().loadCatalogue(reinterpret_cast<const uint8_t*>(second.data()),
                                                             second.size()));
    readRecord(textRecord("Cue\\nPoint"));
    EXPECT_EQ(std::u16string(item.text()), u"Marke\nPunkt");
    readRecord(textRecord("Loop"));
    EXPECT_EQ(std::u16string(item.text()), u"Boucle");
    Hcy::GP::resourceTextsTable().loadCatalogue(nullptr, 0);
}

TEST_F(TextItemTest, ACutRecordFailsAndLeavesTheText)
{
    item.setText(u"kept");
    Bytes cut = textRecord("longer text");
    // The header still promises 11 bytes of text, but only 8 are left.
    cut.resize(cut.size() - 3);
    PictureFiles::BytesStream in(cut);
    EXPECT_FALSE(item.read(in.stream()));
    EXPECT_EQ(std::u16string(item.text()), u"kept");
    // A byte count far beyond the record.
    Bytes lying = textRecord("abc");
    // Sets the byte count, low byte first, to 0x7FFFFFFF, while the record holds 3 bytes of text.
    lying[20] = 0xFF, lying[21] = 0xFF, lying[22] = 0xFF, lying[23] = 0x7F;
    PictureFiles::BytesStream in2(lying);
    EXPECT_FALSE(item.read(in2.stream()));
}

TEST(TextItemRecordDeathTest, AVersionAbove1EndsTheProcess)
{
    // The threadsafe style runs the test binary again for the child process instead of only
    // forking. The item is created inside the statement, so the exit happens in that child and the
    // test run goes on.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const Bytes bytes = textRecord("x", 1, 0, 0, 2);
    EXPECT_EXIT(
        {
            PictureFiles::BytesStream in(bytes);
            TextItem t;
            t.read(in.stream());
        },
        ::testing::ExitedWithCode(1), "Invalid Text Item resource version!");
}

TEST(TextItemTextTest, RunTimeTextsAreTakenAsTheyAre)
{
    // setText returns whether the text changed: an empty text on a new item and the same text
    // given again both return false. The text used here is a catalogue key of the record tests,
    // yet it is neither translated nor unescaped. A null pointer acts as an empty text, and
    // setting an ellipsis is what turns elision on.
    TextItem t;
    EXPECT_FALSE(t.setText(u""));
    EXPECT_EQ(t.lineCount(), 0);
    EXPECT_TRUE(t.setText(u"Cue\\nPoint"));
    EXPECT_EQ(std::u16string(t.text()), u"Cue\\nPoint");
    EXPECT_EQ(t.lineCount(), 1);
    EXPECT_FALSE(t.setText(String(u"Cue\\nPoint")));
    EXPECT_TRUE(t.setText(u"\n"));
    EXPECT_EQ(t.lineCount(), 2);
    EXPECT_TRUE(t.setText(static_cast<const char16_t*>(nullptr)));
    EXPECT_EQ(t.lineCount(), 0);
    EXPECT_FALSE(t.elides());
    t.setEllipsis(u"~");
    EXPECT_TRUE(t.elides());
}

// ---- layout and drawing ---------------------------------------------------------

TEST_F(TextItemTest, LinesAreAlignedInTheRectangle)
{
    useFont();
    readRecord(textRecord("Two\\nWords", 1, 0, 2));
    drawTextInRect(item, canvas, Rect{10, 20, 110, 60}, nullptr, false); // 40 high, 2 lines of 12
    EXPECT_EQ(firstInkedRow(canvas), 20 + 16);
    EXPECT_EQ(charsOnRow(canvas, 10, 36, 4), "Two.");
    EXPECT_EQ(charsOnRow(canvas, 10, 48, 6), "Words.");

    // In the first case the rectangle is only 5 rows high for 24 rows of text, so drawing starts
    // at row 11, above its top edge. The second line then falls on row 23, inside the rectangle.
    // "Words" is 30 pixels wide, which gives column 35 when centred in 100 and 70 when aligned
    // right.
    const struct {
        uint32_t horizontal, vertical;
        Rect rect;
        int32_t firstRow, firstColumn;
    } cases[] = {
        {1, 1, {0, 20, 100, 25}, 20 + (5 - 24) / 2, (100 - 30) / 2}, // -19 / 2 is -9: truncated
        {2, 0, {0, 20, 100, 60}, 20, 100 - 30},
        {0, 1, {0, 20, 100, 61}, 20 + 8, 0},
        {7, 9, {4, 20, 100, 60}, 20, 4}, // unknown alignments act as left and top
    };
    for (const auto& c : cases) {
        canvas.fill(0);
        item.setHorizontalAlignment(c.horizontal);
        item.setVerticalAlignment(c.vertical);
        drawTextInRect(item, canvas, c.rect, nullptr, false);
        EXPECT_EQ(firstInkedRow(canvas), c.firstRow) << c.horizontal << "/" << c.vertical;
        EXPECT_EQ(charsOnRow(canvas, c.firstColumn, c.firstRow + 12, 5), "Words") << c.horizontal;
    }
}

TEST_F(TextItemTest, NothingIsDrawnWithoutFontOrText)
{
    // A null text argument selects the item's own text, so this first draw has a text but no font.
    // Later the font is there and the text is missing.
    item.setText(u"text");
    drawTextInRect(item, canvas, Rect{0, 0, 100, 40}, nullptr, false); // font not loaded
    EXPECT_TRUE(blankPicture(canvas));
    useFont();
    item.setText(u"");
    drawTextInRect(item, canvas, Rect{0, 0, 100, 40}, nullptr, false);
    drawTextInRect(item, canvas, Rect{0, 0, 100, 40}, u"", false);
    EXPECT_TRUE(blankPicture(canvas));
    // A given text is drawn as one line in place of the item's, even of an
    // item without text.
    drawTextInRect(item, canvas, Rect{0, 0, 100, 40}, u"Given\nNot this", false);
    EXPECT_EQ(charsOnRow(canvas, 0, 0, 6), "Given.");
    EXPECT_EQ(firstInkedRow(canvas, 12), -1);
}

TEST_F(TextItemTest, TextIsCutAtTheRightAndBottomAndHighlightedInTheSelectedLook)
{
    useFont(3);
    item.setText(u"abcdefgh\nline2\nline3");
    // The width of 27 holds four full cells and three columns of the fifth, 24 to 26. The height
    // of 20 holds the first line and 8 of the 12 rows of the second; the third line would start at
    // row 24 and leaves nothing.
    drawTextInRect(item, canvas, Rect{0, 0, 27, 20}, nullptr, false);
    EXPECT_EQ(charsOnRow(canvas, 0, 5, 5), "abcde");
    EXPECT_EQ(canvas.pixel(26, 5), kNormalGlyphs | 'e'); // the fifth cell, cut
    EXPECT_EQ(canvas.pixel(27, 5), 0u);
    EXPECT_EQ(charsOnRow(canvas, 0, 19, 4), "line");
    EXPECT_EQ(firstInkedRow(canvas, 20), -1);

    canvas.fill(0);
    drawTextInRect(item, canvas, Rect{0, 0, 100, 20}, nullptr, true);
    EXPECT_EQ(charsOnRow(canvas, 0, 0, 4, kSelectedGlyphs), "abcd");
}

TEST_F(TextItemTest, LongTextsLayOutInLinearTime)
{
    useFont();
    String text;
    for (int line = 0; line < 10000; ++line) text += u"abcdefghi\n";
    text.pop_back();
    text[5] = u'/';
    ASSERT_EQ(text.size(), 99999u);
    item.setText(text);
    EXPECT_EQ(item.lineCount(), 10000);
    item.setEllipsis(u"~");
    String oneLine(100000, u'x');
    // A slash at every seventh character gives the path modes thousands of components to walk
    // through, not just one long name.
    for (size_t i = 0; i < oneLine.size(); i += 7) oneLine[i] = u'/';
    const auto start = std::chrono::steady_clock::now();
    // The text is 120000 pixels high in a rectangle of 100, so centring starts it at -59950 and
    // bottom alignment at -119900. Drawing has to get past the thousands of lines above the
    // canvas.
    for (uint32_t vertical : {0u, 1u, 2u}) {
        item.setVerticalAlignment(vertical);
        drawTextInRect(item, canvas, Rect{0, 0, 200, 100}, nullptr, false);
    }
    // Not the folder-label modes: the label table is built once per process,
    // and KnownFoldersBecomeLabels builds it from folders of its own.
    for (uint32_t mode : {0u, 1u, 2u, 4u, 6u}) {
        item.setElisionMode(mode);
        EXPECT_LE(widthOf(item, item.elide(oneLine, 150)), 150) << mode;
    }
    // Quadratic work on these sizes would take minutes; linear work takes
    // milliseconds. The bound leaves room for a busy machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

// ---- elision --------------------------------------------------------------------

TEST_F(TextItemTest, ElisionShapesByMode)
{
    useFont(); // every character 6 pixels wide
    // Widths divide by 6: 24 pixels hold four cells, so "abc" and "~". For the path at 200,
    // "/.../Track.mp3" takes 84, "/Album" makes 120, "/home" 150 and "/Artist" 192, where less
    // than 10 pixels remain. At 191 "/Artist" no longer fits and the search stops, although "/dj"
    // would still have fitted. At 130 it stops after "/Album" because exactly 10 pixels remain,
    // not more.
    const struct {
        uint32_t mode;
        const char16_t* ellipsis;
        const char16_t* line;
        int32_t width;
        const char16_t* expected;
    } cases[] = {
        {0, u"~", u"abcdef", 36, u"abcdef"}, // fits: unchanged
        {0, u"~", u"abcdef", 24, u"abc~"},
        {0, u"~", u"abcdef", 29, u"abc~"},   // abcd~ needs 30
        {0, u"...", u"abcdef", 13, u"ab"},   // narrower than the ellipsis: no ellipsis
        {0, u"~", u"abcdef", 3, u""},
        {9, u"~", u"abcdef", 24, u"abc~"},   // unknown modes elide at the end
        {1, u"~", u"abcdef", 24, u"~def"},
        {1, u"~", u"abcdef", 29, u"~def"},
        {1, u"...", u"abcdef", 13, u"ef"},   // the end that fits, without ellipsis
        {6, u"~", u"abcdefghij", 30, u"ab~ij"},
        {6, u"~", u"abcdefghij", 42, u"abc~hij"},
        {6, u"...", u"abcdefghij", 13, u"ab"}, // narrower than the ellipsis: as mode 0
        // Paths: the head to the first "/", the ellipsis, the last component,
        // then whole components at the end and the start in turn while the
        // result stays within the width and more than 10 pixels short of it.
        {2, u"...", u"/home/dj/Music/Artist/Album/Track.mp3", 84, u"/.../Track.mp3"},
        {2, u"...", u"/home/dj/Music/Artist/Album/Track.mp3", 119, u"/.../Track.mp3"},
        {2, u"...", u"/home/dj/Music/Artist/Album/Track.mp3", 130, u"/.../Album/Track.mp3"},
        {2, u"...", u"/home/dj/Music/Artist/Album/Track.mp3", 200, u"/home/.../Artist/Album/Track.mp3"},
        {2, u"...", u"/home/dj/Music/Artist/Album/Track.mp3", 191, u"/home/.../Album/Track.mp3"},
        {2, u"...", u"/home/dj/Music/Artist/Album/Track.mp3", 222, u"/home/dj/Music/Artist/Album/Track.mp3"},
        {2, u"...", u"/home/dj/Music/Artist/Album/Track.mp3", 50, u"...k.mp3"}, // head + tail too wide
        {2, u"...", u"home-dj-Music-Artist-Track.mp3", 60, u"...ack.mp3"},        // no "/": as mode 1
        {2, u"...", u"/Music-Artist-Track.mp3", 60, u"...ack.mp3"},               // one "/"
        {2, u"...", u"/home/dj/Music/Artist/", 75, u"/.../Artist/"},             // a trailing "/" stays
        {4, u"...", u"/home/dj/Music/Artist/", 70, u"/.../Artist"},
        {4, u"...", u"/home/dj/Music/", 90, u"/home/dj/Music"}, // fits once the "/" is gone
        {2, u"...", u"/home/dj/", 40, u"...dj/"},               // the "/" before the last is the first
        {2, u"~~~~~~~~", u"/a/b/c", 30, u"a/b/c"},              // narrower than the ellipsis: as mode 1
    };
    for (const auto& c : cases) {
        item.setEllipsis(c.ellipsis);
        item.setElisionMode(c.mode);
        EXPECT_EQ(std::u16string(item.elide(c.line, c.width)), std::u16string(c.expected))
            << "mode " << c.mode << " width " << c.width;
    }
}

TEST_F(TextItemTest, ElidedLinesAreDrawnAndNothingIsElidedWithoutFont)
{
    item.setEllipsis(u"~");
    item.setText(u"abcdef\nxy");
    // Has to run before useFont: the text comes back whole although it would be far wider than 10
    // pixels in font 1.
    EXPECT_EQ(std::u16string(item.elide(u"abcdef", 10)), u"abcdef"); // no font: nothing measured
    useFont();
    drawTextInRect(item, canvas, Rect{0, 0, 24, 30}, nullptr, false);
    EXPECT_EQ(charsOnRow(canvas, 0, 0, 5), "abc~.");
    EXPECT_EQ(charsOnRow(canvas, 0, 12, 3), "xy.");
    canvas.fill(0);
    // "abc~" fills the 24 pixels exactly and so starts at column 0. The alignment must use the
    // width of the elided text; the full 48 pixels would put the start at -24.
    item.setHorizontalAlignment(TextItem::AlignRight);
    drawTextInRect(item, canvas, Rect{0, 0, 24, 30}, u"abcdefgh", false);
    EXPECT_EQ(charsOnRow(canvas, 0, 0, 4), "abc~");
}

TEST_F(TextItemTest, PathsElideWithDejaVu)
{
    useFont(2);
    item.setEllipsis(u"...");
    item.setElisionMode(TextItem::ElidePathMode);
    const std::u16string path = u"/home/dj/Music/Artist/Album/Track.mp3";
    // DejaVu is proportional, so the limits are measured with the font itself instead of being
    // counted in cells. One pixel less than the wider form needs must bring back the shorter one.
    const int32_t shortest = widthOf(item, u"/.../Track.mp3");
    EXPECT_EQ(std::u16string(item.elide(path, shortest)), u"/.../Track.mp3");
    const int32_t withAlbum = widthOf(item, u"/.../Album/Track.mp3");
    ASSERT_GT(withAlbum, shortest);
    EXPECT_EQ(std::u16string(item.elide(path, withAlbum - 1)), u"/.../Track.mp3");
    // Spare room may let further components in, so only the end of the result and its width are
    // checked, not the whole text.
    for (int32_t spare : {10, 25, 60}) {
        const std::u16string elided = item.elide(path, withAlbum + spare);
        EXPECT_NE(elided.find(u"/Album/Track.mp3"), std::u16string::npos) << spare;
        EXPECT_LE(widthOf(item, elided), withAlbum + spare);
    }
    for (uint32_t mode : {0u, 1u, 6u}) {
        item.setElisionMode(mode);
        // These widths have to stay below that of the full path, which would otherwise come back
        // unchanged and could miss the lower bound. The 12 matches the pixel size of the font.
        for (int32_t width : {40, 90, 150}) {
            const std::u16string elided = item.elide(path, width);
            EXPECT_LE(widthOf(item, elided), width) << mode << " " << width;
            EXPECT_GT(widthOf(item, elided), width - 12) << mode << " " << width; // no room wasted
        }
        // No room at all: nothing fits, not even the ellipsis.
        EXPECT_EQ(std::u16string(item.elide(path, 0)), u"") << mode;
    }
}

TEST_F(TextItemTest, ElidingAListCellAllocatesOnlyTheResult)
{
    useFont(2);
    item.setEllipsis(u"~");
    const std::u16string cell = u"A rather long track title that does not fit (Extended Mix)";
    String out;
    // Glyphs are rendered on their first use: render these first.
    item.elide(cell, 120);
    item.elide(u"Short", 120);
    {
        TestSupport::AllocationCounter counter;
        // The single allocation allowed is the buffer of the still empty result.
        EXPECT_TRUE(item.elideInto(cell, 120, out));
        EXPECT_LE(counter.allocations(), 1u);
        counter.reset();
        // False means that the text fits and the result is left alone, so `out` still ends in the
        // ellipsis of the first call when it is checked below.
        EXPECT_FALSE(item.elideInto(u"Short", 120, out)); // kept: nothing to build
        EXPECT_EQ(counter.allocations(), 0u);
    }
    EXPECT_EQ(out.back(), u'~');
}

TEST_F(TextItemTest, KnownFoldersBecomeLabels)
{
    // The label table is built once per process from the folders known at
    // its first use: set them before anything asks for it.
    TestSupport::TempDir config;
    {
        // The inner block closes the file, so its content is on disk before the label table reads
        // it.
        std::ofstream dirs(config.path() / "user-dirs.dirs");
        dirs << "XDG_MUSIC_DIR=\"/srv/Crates/Music\"\nXDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n";
    }
    TestSupport::ScopedEnv home("HOME", "/home/dj");
    TestSupport::ScopedEnv xdg("XDG_CONFIG_HOME", config.path().string());
    // The prefix matters only while the table is built by the next call, so it can be reset
    // straight after. The labels under /opt/sorvane stay.
    Hcy::GP::setInstallPrefix(u"/opt/sorvane");
    const auto& labels = DETAIL::folderLabels();
    Hcy::GP::setInstallPrefix(u"");
    // A label is the last component of the folder in brackets, whatever the folder is used for:
    // the documents folder becomes [Papers] because $HOME/Papers ends that way.
    EXPECT_EQ(std::u16string(labels.at(u"/srv/Crates/Music")), u"[Music]");
    EXPECT_EQ(std::u16string(labels.at(u"/home/dj/Papers")), u"[Papers]");
    EXPECT_EQ(std::u16string(labels.at(u"/home/dj")), u"[dj]");
    EXPECT_EQ(std::u16string(labels.at(u"/opt/sorvane/lib")), u"[lib]");
    EXPECT_EQ(std::u16string(labels.at(u"/opt/sorvane/share")), u"[share]");

    const struct {
        const char16_t* path;
        const char16_t* labelled;
    } cases[] = {
        {u"/srv/Crates/Music/Artist/Track.mp3", u"[Music]/Artist/Track.mp3"},
        {u"/srv/Crates/Music", u"[Music]"},
        {u"/srv/Crates/Musicals/Track.mp3", u"/srv/Crates/Musicals/Track.mp3"}, // whole components only
        {u"/srv/crates/music/Track.mp3", u"/srv/crates/music/Track.mp3"},       // case counts
        {u"/home/dj/Papers/Set.txt", u"[Papers]/Set.txt"},                      // the longest folder wins
        {u"/home/dj/Mixes/Set.txt", u"[dj]/Mixes/Set.txt"},
        {u"/opt/sorvane/share/sorvane", u"[share]/sorvane"},
        {u"relative/path", u"relative/path"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(std::u16string(DETAIL::applyFolderLabel(c.path)), std::u16string(c.labelled)) << "case";

    useFont();
    item.setEllipsis(u"...");
    item.setElisionMode(TextItem::ElidePathLabelsNoTrailing);
    // The label is applied even though the path would fit: its 25 characters need 150 of the 200
    // pixels. At 100 the labelled path without its last slash still needs 150, so it is shortened
    // to "[Music]/.../Deep", 96 pixels, with the label as its head.
    EXPECT_EQ(std::u16string(item.elide(u"/srv/Crates/Music/Artist/", 200)), u"[Music]/Artist");
    EXPECT_EQ(std::u16string(item.elide(u"/srv/Crates/Music/Artist/Album/Deep/", 100)), u"[Music]/.../Deep");
    item.setElisionMode(TextItem::ElidePathWithLabels);
    EXPECT_EQ(std::u16string(item.elide(u"/srv/Crates/Music/Artist/", 200)), u"[Music]/Artist/");
    item.setElisionMode(TextItem::ElidePathMode);
    EXPECT_EQ(std::u16string(item.elide(u"/srv/Crates/Music/A/", 200)), u"/srv/Crates/Music/A/");
}
