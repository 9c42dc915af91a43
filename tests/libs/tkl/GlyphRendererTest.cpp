/*
 * Checks picture fonts and TrueType fonts by measuring text, drawing into small pictures and
 * comparing the pixels with values worked out from the inputs. The picture font tests build a
 * glyph strip in memory and hand it to init, which chooses fixed or proportional layout from the
 * marks in the top row. The TrueType tests share a fixture that opens one whole and two damaged
 * faces, and their fonts draw from the glyph cache of the sized face. A font needs a successful
 * init before it is measured or drawn. Targets are filled with a known value first, so that a
 * stray or absent pixel shows.
 */
#include "libs/tkl/GlyphRenderer.h"

#include "libs/tkl/FontData.h"
#include "tests/libs/tkl/ToolkitResources.h"

#include <gtest/gtest.h>

#include <string>

using namespace Hcy::TKL::DETAIL;
using namespace ToolkitResources;
using Hcy::UIA::Picture;
using Hcy::UIA::Rect;

namespace {

// A glyph strip of `height` rows whose top row carries a mark at every
// listed column; glyph pixels below carry their glyph's index in the blue
// byte and the column in the green byte, opaque.
void makeStrip(Picture& strip, int32_t width, int32_t height, const std::vector<int32_t>& marks)
{
    // A failed ASSERT leaves this helper, not the test that called it, so the caller would go on
    // with an unfilled strip.
    ASSERT_TRUE(strip.resize(width, height, true));
    // The blue byte holds the row and the green byte the low eight bits of the column: column 300
    // in row 5 becomes 0xFF002C05. The opaque alpha keeps every such pixel different from a target
    // cleared to 0.
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) strip.row(y)[x] = 0xFF000000u | uint32_t(x & 0xFF) << 8 | uint32_t(y);
    // The top row is cleared after the fill, since the pattern just written there is non-zero and
    // could be taken for marks.
    for (int32_t x = 0; x < width; ++x) strip.row(0)[x] = 0;
    for (int32_t x : marks) strip.row(0)[x] = 0xFFFFFFFF;
}

// Marks for 256 glyphs of widths 5 + j % 10, the last one reaching to the
// end of a 2,560-pixel row.
std::vector<int32_t> proportionalMarks(std::vector<int32_t>* widths = nullptr)
{
    // Ten glyphs in a row take 95 pixels, so glyph 65 starts at 6 * 95 + 35 = 605 and is 10 wide,
    // and glyph 255 starts at 2,410.
    std::vector<int32_t> marks;
    int32_t x = 0;
    for (int32_t j = 0; j < 256; ++j) {
        marks.push_back(x);
        x += 5 + j % 10;
    }
    if (widths) {
        widths->clear();
        // The last glyph has no following mark and takes the rest of the row, 2560 - 2410 = 150
        // pixels, which makes it the widest.
        for (size_t j = 0; j < 256; ++j) widths->push_back(j + 1 < 256 ? marks[j + 1] - marks[j] : 2560 - marks[j]);
    }
    return marks;
}

// A fixed-pitch strip of 6-pixel cells: every pixel set, the top row too.
void makeFixedStrip(Picture& strip)
{
    // 1,536 columns shared by 256 cells give the advance of 6 that the line tests count with.
    ASSERT_TRUE(strip.resize(256 * 6, 8, true));
    strip.fill(0xFF808080);
}

std::vector<uint32_t> pixelsOf(const Picture& p)
{
    // Only the pixel sequence is compared, not the shape, so the pictures compared must be given
    // the same size.
    return std::vector<uint32_t>(p.pixels(), p.pixels() + size_t(p.width()) * size_t(p.height()));
}

} // namespace

// ---- picture fonts --------------------------------------------------------------

TEST(PictureFontTest, WithoutExactly256MarksTheStripIsFixedPitchWith10PixelCells)
{
    // One mark too few and one too many. Column 2559 lies past the last regular mark at 2410, so
    // the extra mark is really a 257th and does not fall on an existing one.
    std::vector<int32_t> marks255(proportionalMarks());
    marks255.pop_back();
    std::vector<int32_t> marks257(proportionalMarks());
    marks257.push_back(2559);
    for (const auto& marks : {std::vector<int32_t>{}, marks255, marks257}) {
        Picture strip;
        makeStrip(strip, 2560, 12, marks);
        PictureFont font;
        ASSERT_TRUE(font.init(strip));
        EXPECT_TRUE(font.isFixedPitch()) << marks.size();
        EXPECT_EQ(font.fixedAdvance(), 10);
        EXPECT_EQ(font.lineHeight(), 12) << "the whole height: no marker row";
        EXPECT_EQ(font.glyphOffset(65), 650);
        // In the fixed-pitch case init also writes the layout into the caller's strip: 256 frames
        // of 2560 / 256 = 10 pixels.
        EXPECT_EQ(strip.frameOrientation(), 2u);
        EXPECT_EQ(strip.frameCount(), 256u);
        EXPECT_EQ(strip.getFrameWidth(), 10);
        EXPECT_EQ(font.measure(u"abc"), 30);
    }
}

TEST(PictureFontTest, With256MarksEachGlyphReachesToTheNextMarkBelowTheMarkerRow)
{
    std::vector<int32_t> widths;
    Picture strip;
    makeStrip(strip, 2560, 12, proportionalMarks(&widths));
    PictureFont font;
    ASSERT_TRUE(font.init(strip));
    EXPECT_FALSE(font.isFixedPitch());
    EXPECT_EQ(font.lineHeight(), 11);
    // The sample takes the first glyph, both ends of the width cycle (glyph 0 with 5, glyph 9 with
    // 14) and the last glyph, whose width comes from the strip's end.
    for (int32_t j : {0, 1, 9, 65, 200, 255}) EXPECT_EQ(font.glyphWidth(j), widths[size_t(j)]) << j;
    EXPECT_EQ(font.glyphOffset(0), 0);
    EXPECT_EQ(font.fixedAdvance(), *std::max_element(widths.begin(), widths.end()));
    EXPECT_EQ(font.measure(u"AB"), widths[65] + widths[66]);
    EXPECT_EQ(strip.frameCount(), 0u) << "a proportional strip keeps its layout";

    // "A" copies its block from row 1 of the strip: the marker row stays out.
    Picture target;
    ASSERT_TRUE(target.resize(40, 20, true));
    target.fill(0);
    // The colour passed here must have no effect: the loop below expects the strip's own pixels.
    font.drawText(target, 3, 4, 40, 20, 0xFF123456, u"A");
    for (int32_t y = 0; y < 11; ++y)
        for (int32_t x = 0; x < widths[65]; ++x)
            ASSERT_EQ(target.pixel(3 + x, 4 + y), strip.pixel(font.glyphOffset(65) + x, 1 + y)) << x << "," << y;
    // Row 15 is the first below the 11 glyph rows starting at 4, and column 13 the first to the
    // right of the 10-pixel "A".
    EXPECT_EQ(target.pixel(3, 15), 0u);
    EXPECT_EQ(target.pixel(3 + widths[65], 4), 0u);
}

TEST(PictureFontTest, CharactersAbove255MeasureAndDrawAsQuestionMark)
{
    Picture strip;
    makeStrip(strip, 2560, 12, proportionalMarks());
    PictureFont font;
    font.init(strip);
    EXPECT_EQ(font.measure(u"\u263A"), font.glyphWidth('?'));
    EXPECT_EQ(font.charWidth(u'\u263A'), font.charWidth(u'?'));

    Picture smiley, question;
    for (Picture* p : {&smiley, &question}) {
        ASSERT_TRUE(p->resize(20, 12, true));
        p->fill(0);
    }
    // Both targets start out equal and get the same box, so any difference comes from the glyph
    // chosen.
    font.drawText(smiley, 0, 0, 20, 12, 0, u"\u263A");
    font.drawText(question, 0, 0, 20, 12, 0, u"?");
    EXPECT_EQ(pixelsOf(smiley), pixelsOf(question));
    // Two blank pictures would also be equal, so this makes sure that something was drawn. The
    // corner comes from column 588, row 1 of the strip, which is 0xFF004C01.
    EXPECT_NE(smiley.pixel(0, 0), 0u);
}

TEST(PictureFontTest, AStripNarrowerThan256PixelsIsReadWithoutGoingPastIt)
{
    Picture narrow;
    // 100 / 256 is 0 in whole numbers, so the cells have no width. Such a strip is still accepted
    // by init, and text then measures 0 and draws nothing.
    makeStrip(narrow, 100, 8, {0, 10, 20});
    Picture empty;
    for (Picture* strip : {&narrow, &empty}) {
        PictureFont font;
        ASSERT_TRUE(font.init(*strip));
        EXPECT_TRUE(font.isFixedPitch());
        EXPECT_EQ(font.fixedAdvance(), 0);
        EXPECT_EQ(font.measure(u"abc"), 0);
        Picture target;
        ASSERT_TRUE(target.resize(10, 10, true));
        target.fill(0x01020304);
        font.drawText(target, 0, 0, 10, 10, 0, u"abc");
        EXPECT_EQ(pixelsOf(target), std::vector<uint32_t>(100, 0x01020304));
    }
}

// ---- measuring, fitting and drawing a line ----------------------------------------

TEST(BasicFontTest, FittingTakesWholeCharactersOrTheNearerBoundaryWithTiesBeforeTheCharacter)
{
    Picture strip;
    makeFixedStrip(strip); // every advance 6
    PictureFont font;
    font.init(strip);
    // Character boundaries lie at 0, 6 and 12. Width 9 is halfway between 6 and 12 and stays at 1,
    // width 10 is nearer to 12 and gives 2, and with wholeOnly 10 still gives 1 because "b" does
    // not fit. Zero and negative widths give 0, and a line feed ends the search.
    const struct {
        const char16_t* text;
        int32_t width;
        bool wholeOnly;
        int32_t expected;
    } cases[] = {
        {u"ab", 9, true, 1},   {u"ab", 9, false, 1},  {u"ab", 10, false, 2}, {u"ab", 10, true, 1},
        {u"ab", 12, true, 2},  {u"ab", 100, false, 2}, {u"ab", 3, false, 0},  {u"ab", 4, false, 1},
        {u"ab", 0, false, 0},  {u"ab", -5, false, 0}, {u"a\nb", 100, false, 1}, {u"", 50, false, 0},
    };
    // The char16_t text is narrowed to a std::string so that the message can print it, which works
    // because these texts are ASCII.
    for (const auto& c : cases)
        EXPECT_EQ(font.charIndexAtWidth(c.text, c.width, c.wholeOnly), c.expected)
            << std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text)) << " in " << c.width
            << (c.wholeOnly ? " whole" : "");
}

TEST(BasicFontTest, MeasuringStopsAtALineFeedOrTheCharacterLimit)
{
    Picture strip;
    makeFixedStrip(strip);
    PictureFont font;
    font.init(strip);
    EXPECT_EQ(font.measure(u"ab\ncd"), 12);
    // A limit of -1 means no limit, while 0 measures nothing. A limit beyond the text stops at its
    // end.
    EXPECT_EQ(font.measure(u"abcd", -1), 24);
    EXPECT_EQ(font.measure(u"abcd", 1), 6);
    EXPECT_EQ(font.measure(u"abcd", 0), 0);
    EXPECT_EQ(font.measure(u"abcd", 99), 24);
    EXPECT_EQ(font.measure(u""), 0);
}

TEST(BasicFontTest, DrawingStopsAtALineFeedClipsToItsBoxAndRestoresTheClip)
{
    Picture strip;
    makeFixedStrip(strip);
    PictureFont font;
    font.init(strip);

    struct Setting {
        bool clipping;
        Rect clip;
        int32_t originX, originY;
    } settings[] = {{false, {}, 0, 0}, {true, Rect{2, 1, 30, 9}, 0, 0}, {true, Rect{0, 0, 20, 10}, 4, 2}};
    for (const Setting& s : settings) {
        Picture target;
        ASSERT_TRUE(target.resize(40, 12, true));
        target.fill(0);
        target.setOrigin(s.originX, s.originY);
        if (s.clipping) target.setClipRect(s.clip);
        // Taken after the origin and clip are set, so the check below compares the state right
        // before and right after drawing.
        const Rect clipBefore = target.clipRect();

        // A 10 x 5 box: "abc" is cut after 10 pixels and 5 rows; "d" after
        // the line feed is never drawn.
        font.drawText(target, 3, 2, 10, 5, 0, u"abc\nd");
        EXPECT_EQ(target.isClipping(), s.clipping);
        EXPECT_EQ(target.clipRect(), clipBefore);
        EXPECT_EQ(target.originX(), s.originX);

        // Right and bottom are exclusive, so the box covers columns 3 to 12 and rows 2 to 6. At 6
        // pixels each, "a" fits, "b" loses its last two columns and "c" falls outside.
        Rect box{3, 2, 13, 7};
        if (s.clipping) box.intersect(s.clip);
        for (int32_t y = 0; y < 12 - s.originY; ++y)
            for (int32_t x = 0; x < 40 - s.originX; ++x) {
                // The box is relative to the origin but pixel() takes picture coordinates, so the
                // origin is added back. The loop limits shrink by the same amount to stay inside
                // the picture.
                const uint32_t p = target.pixel(x + s.originX, y + s.originY);
                const bool inside = box.contains({x, y});
                EXPECT_EQ(p != 0, inside) << x << "," << y;
            }
    }

    Picture target;
    ASSERT_TRUE(target.resize(10, 10, true));
    target.fill(0);
    // No width, no height and no text: each must leave the picture untouched.
    font.drawText(target, 0, 0, 0, 10, 0, u"a");
    font.drawText(target, 0, 0, 10, 0, 0, u"a");
    font.drawText(target, 0, 0, 10, 10, 0, u"");
    EXPECT_EQ(pixelsOf(target), std::vector<uint32_t>(100, 0u));
}

// ---- TrueType -------------------------------------------------------------------

namespace {

class TrueTypeTest : public ModuleFixture {
protected:
    // Face 3 is whole, face 4 cannot render "A", and face 5 can render neither "A" nor the "?"
    // that would replace it.
    void SetUp() override
    {
        resources.add("TTFd", 3, dejaVuSans());
        resources.add("TTFd", 4, withBrokenGlyph(dejaVuSans(), u'A'));
        resources.add("TTFd", 5, withBrokenGlyph(withBrokenGlyph(dejaVuSans(), u'A'), u'?'));
        install();
        fontData.open(0);
        sized.open(0);
    }
    void TearDown() override
    {
        // Closed in the reverse order of opening, because the sized faces are built on fontData.
        sized.close();
        fontData.close();
    }

    SizedFontData* face(uint32_t id, uint32_t size)
    {
        SizedFontData* data = sized.acquire(SizedFontDataManager::makeKey(id, size));
        // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that
        // returns a value. A test may therefore get null back.
        EXPECT_NE(data, nullptr);
        return data;
    }

    // Must stay declared before sized, which is constructed with its address and is destroyed
    // first.
    FontDataManager fontData;
    SizedFontDataManager sized{&fontData};
};

} // namespace

TEST_F(TrueTypeTest, AdvancesRoundByTheModeWithTiesToEven)
{
    // DejaVu Sans's "*" advances 6.5 pixels at 13 and 7.5 at 15.
    const struct {
        uint32_t size;
        int32_t mode;
        int32_t expected;
    } cases[] = {{13, 0, 6}, {13, 1, 6}, {13, 2, 7}, {15, 0, 7}, {15, 1, 8}, {15, 2, 8}, {13, 3, 0}, {13, -1, 0}};
    // Advances count 64ths of a pixel, so a remainder of 32 is an exact half. Mode 0 rounds down,
    // mode 1 to the nearest with ties to even (6.5 to 6, 7.5 to 8), mode 2 up, and another mode
    // gives 0.
    for (const auto& c : cases) {
        TrueTypeFont font;
        ASSERT_TRUE(font.init(face(3, c.size), int32_t(c.size)));
        ASSERT_EQ(face(3, c.size)->getGlyph('*')->advance % 64, 32);
        font.setRounding(c.mode);
        EXPECT_EQ(font.charWidth(u'*'), c.expected) << "size " << c.size << " mode " << c.mode;
    }
}

TEST_F(TrueTypeTest, InitNeedsASizeOfAtLeastOneAndTakesTheFacesLineHeight)
{
    TrueTypeFont font;
    EXPECT_FALSE(font.init(face(3, 12), 0));
    EXPECT_FALSE(font.init(nullptr, 12));
    ASSERT_TRUE(font.init(face(3, 12), 12));
    EXPECT_FALSE(font.isFixedPitch());
    // DejaVu Sans is 2,384 units high on 2,048 per em: 14 pixels at 12.
    EXPECT_EQ(font.lineHeight(), 14);
    EXPECT_EQ(font.pixelSize(), 12);
}

TEST_F(TrueTypeTest, BlendingLeavesAlphaAtTheCoverageAndMixesEachChannel)
{
    TrueTypeFont font;
    ASSERT_TRUE(font.init(face(3, 10), 10));
    Glyph glyph;
    glyph.left = 1;
    glyph.top = 9; // the top row lands at y + 10 - 9
    glyph.width = 4;
    glyph.rows = 2;
    glyph.pitch = 4;
    glyph.coverage = {0, 1, 128, 255, 64, 200, 17, 99};

    const uint32_t colour = 0xFFC08040;
    const uint32_t targets[] = {0x00000000, 0x00FFFFFF, 0xFF102030, 0x7F808080};
    for (uint32_t t : targets) {
        Picture p;
        ASSERT_TRUE(p.resize(8, 6, true));
        p.fill(t);
        p.setOrigin(1, 2);
        font.blendGlyph(glyph, p, 0, 0, colour); // bitmap at origin-relative (1, 1)
        for (int32_t r = 0; r < 2; ++r)
            for (int32_t c = 0; c < 4; ++c) {
                const uint32_t g = glyph.coverage[size_t(r * 4 + c)];
                uint32_t expected = t;
                // Zero coverage leaves the whole pixel alone, its alpha included. Otherwise the
                // alpha is replaced by the coverage, not added to it.
                if (g != 0) {
                    expected = g << 24;
                    for (int shift : {0, 8, 16}) {
                        // With target red 0x10, colour red 0xC0 and coverage 128 this gives (16 *
                        // 128 + 192 * 128) / 256 = 104. Dividing by 256 means that coverage 255
                        // does not quite reach the colour: (16 + 192 * 255) / 256 = 191.
                        const uint32_t mixed = (((t >> shift) & 0xFF) * (256 - g) + ((colour >> shift) & 0xFF) * g) / 256;
                        expected |= (mixed & 0xFF) << shift;
                    }
                }
                EXPECT_EQ(p.pixel(1 + 1 + c, 2 + 1 + r), expected) << std::hex << t << " " << r << "," << c;
            }
        // Nothing else changed.
        int32_t changed = 0;
        for (int32_t y = 0; y < 6; ++y)
            for (int32_t x = 0; x < 8; ++x) changed += p.pixel(x, y) != t;
        // Of the eight bitmap pixels one has zero coverage, so no more than seven may differ.
        EXPECT_LE(changed, 7);
    }

    // Only the clip rectangle is drawn into.
    Picture p;
    ASSERT_TRUE(p.resize(8, 6, true));
    p.fill(0);
    p.setClipRect(Rect{2, 0, 4, 6});
    font.blendGlyph(glyph, p, 0, 0, colour);
    for (int32_t y = 0; y < 6; ++y)
        for (int32_t x = 0; x < 8; ++x) {
            const bool inClip = x >= 2 && x < 4;
            if (!inClip) {
                EXPECT_EQ(p.pixel(x, y), 0u) << x << "," << y;
            }
        }
    // Without an origin the bitmap covers columns 1 to 4 and rows 1 to 2, so the clip keeps its
    // middle two columns: coverage 1 and 128 above, 200 and 17 below.
    EXPECT_EQ(p.pixel(2, 1) >> 24, 1u);
    EXPECT_EQ(p.pixel(3, 1) >> 24, 128u);
    EXPECT_EQ(p.pixel(3, 2) >> 24, 17u);

    // Glyphs reaching past the picture's edges are cut to it.
    Picture edge;
    ASSERT_TRUE(edge.resize(3, 3, true));
    edge.fill(0);
    font.blendGlyph(glyph, edge, -3, -1, colour); // columns -2..1, rows 0..1
    EXPECT_EQ(edge.pixel(0, 0) >> 24, 128u);
    EXPECT_EQ(edge.pixel(1, 0) >> 24, 255u);
    EXPECT_EQ(edge.pixel(0, 1) >> 24, 17u);
    EXPECT_EQ(edge.pixel(2, 0), 0u);
    // Wholly outside on either side: nothing may be drawn.
    font.blendGlyph(glyph, edge, 30, 30, colour);
    font.blendGlyph(glyph, edge, -30, -30, colour);
    EXPECT_EQ(edge.pixel(2, 2), 0u);
}

TEST_F(TrueTypeTest, TextIsDrawnFromTheCacheWithTheBaselineOneSizeBelowY)
{
    SizedFontData* data = face(3, 12);
    TrueTypeFont font;
    ASSERT_TRUE(font.init(data, 12));
    Picture p;
    ASSERT_TRUE(p.resize(60, 30, true));
    p.fill(0);
    font.drawText(p, 5, 3, 60, 30, 0xFF0000FF, u"Hi");
    const Glyph* h = data->getGlyph('H');
    ASSERT_NE(h, nullptr);
    ASSERT_GT(h->rows, 0);
    // The baseline lies at 3 + 12 = 15, and h->top counts rows upwards from it.
    const int32_t top = 3 + 12 - h->top;
    const int32_t left = 5 + h->left;
    for (int32_t r = 0; r < h->rows; ++r)
        for (int32_t c = 0; c < h->width; ++c)
            ASSERT_EQ(p.pixel(left + c, top + r) >> 24, h->coverage[size_t(r * h->pitch + c)]) << r << "," << c;
    // The getGlyph call above finds "H" already rendered by drawText, so it does not raise the
    // count.
    EXPECT_EQ(data->renderCount(), 2u) << "H and i, each once";

    // The same text again, measured and drawn: nothing rendered anew.
    font.measure(u"HiHi");
    font.drawText(p, 5, 15, 60, 15, 0xFF0000FF, u"iH");
    EXPECT_EQ(data->renderCount(), 2u);

    // Carriage return and tab advance without drawing.
    Picture q;
    ASSERT_TRUE(q.resize(60, 30, true));
    q.fill(0);
    font.drawText(q, 0, 0, 60, 30, 0xFF0000FF, u"\r\t");
    EXPECT_EQ(pixelsOf(q), std::vector<uint32_t>(60 * 30, 0u));
    EXPECT_EQ(font.measure(u"\r\t"), font.charWidth(u'\r') + font.charWidth(u'\t'));
}

TEST_F(TrueTypeTest, ACharacterThatDoesNotRenderTakesTheQuestionMark)
{
    SizedFontData* data = face(4, 12);
    const Glyph* question = data->getGlyph('?');
    ASSERT_NE(question, nullptr);
    // The same Glyph object is expected, not just an equal one.
    EXPECT_EQ(data->getGlyph('A'), question);
    EXPECT_NE(data->getGlyph('B'), question);

    TrueTypeFont font;
    ASSERT_TRUE(font.init(data, 12));
    EXPECT_EQ(font.charWidth(u'A'), font.charWidth(u'?'));
    Picture a, q;
    for (Picture* p : {&a, &q}) {
        ASSERT_TRUE(p->resize(20, 20, true));
        p->fill(0);
    }
    font.drawText(a, 0, 0, 20, 20, 0xFF000000, u"A");
    font.drawText(q, 0, 0, 20, 20, 0xFF000000, u"?");
    EXPECT_EQ(pixelsOf(a), pixelsOf(q));

    // When "?" fails too, the character has no glyph: no advance, nothing
    // drawn, and "?" is not rendered again.
    SizedFontData* bare = face(5, 12);
    EXPECT_EQ(bare->getGlyph('A'), nullptr);
    // Read after the failed lookup of "A", which has already tried "?" as well. The next lookup
    // must answer from that remembered failure.
    const uint32_t renders = bare->renderCount();
    EXPECT_EQ(bare->getGlyph('?'), nullptr);
    EXPECT_EQ(bare->renderCount(), renders);
    TrueTypeFont none;
    // A face without a usable "?" is still accepted by init.
    ASSERT_TRUE(none.init(bare, 12));
    EXPECT_EQ(none.measure(u"AAA"), 0);
    Picture blank;
    ASSERT_TRUE(blank.resize(20, 20, true));
    blank.fill(0);
    none.drawText(blank, 0, 0, 20, 20, 0xFF000000, u"A?A");
    EXPECT_EQ(pixelsOf(blank), std::vector<uint32_t>(400, 0u));
}
