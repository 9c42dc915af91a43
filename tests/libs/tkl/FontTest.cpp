/*
 * Tests fonts from the record in the resource file to the pixels on a picture. A FontManager finds
 * a record through its index, reads it into a Font, and the font builds its renderers from picture
 * strips or from TrueType faces that it shares with other fonts. The fixture installs a set of
 * good and broken records, and the tests measure, draw and change fonts loaded from them. Many
 * checks follow use counts, because a font must give back each face and picture it took when it is
 * changed or released.
 */
#include "libs/tkl/Font.h"

#include "tests/libs/tkl/ToolkitResources.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace Hcy::TKL;
using namespace ToolkitResources;
using Hcy::UIA::Picture;

namespace {

// The three channels differ, so a swapped or misplaced channel would show in the drawn pixels.
constexpr uint32_t kText = 0xFF102030;
constexpr uint32_t kCaretColour = 0xFFAA0000;

// A proportional glyph strip: 256 glyphs of 4 + j % 5 pixels under a marker
// row, each glyph's pixels of one colour (`shade` + its index).
Bytes glyphStripPng(uint32_t shade)
{
    // The glyphs take 1534 pixels in all: 256 times 4, plus 510 from j % 5. The rest of the row
    // stays transparent.
    const int32_t width = 2560, height = 11;
    std::vector<uint32_t> pixels(size_t(width) * height, 0);
    int32_t x = 0;
    for (int32_t j = 0; j < 256; ++j) {
        const int32_t w = 4 + j % 5;
        // A white pixel in row 0 marks the column where each glyph starts; the glyph itself begins
        // in row 1.
        pixels[size_t(x)] = 0xFFFFFFFF;
        // Each glyph has its own colour, so one pixel tells which glyph of which strip was drawn:
        // 'A' in the strip of shade 0x110000 is 0xFF110041.
        for (int32_t c = x; c < x + w; ++c)
            for (int32_t y = 1; y < height; ++y) pixels[size_t(y) * width + size_t(c)] = 0xFF000000 | shade | uint32_t(j);
        x += w;
    }
    return PictureFiles::writePngRgba(width, height, pixels);
}

// Mirrors the strip's widths. A character above 255 is drawn as '?', which is number 63 and so 4 +
// 3 = 7 pixels wide.
int32_t stripAdvance(char16_t c) { return 4 + int32_t(c > 255 ? '?' : c) % 5; }

std::vector<uint32_t> pixelsOf(const Picture& p)
{
    return std::vector<uint32_t>(p.pixels(), p.pixels() + size_t(p.width()) * size_t(p.height()));
}

// Returns its argument so that a drawing call can clear and use the picture in one expression. The
// default fill of 0 lets a test count any other value as drawn.
Picture& blank(Picture& p, uint32_t colour = 0)
{
    EXPECT_TRUE(p.resize(120, 40, true));
    p.fill(colour);
    return p;
}

// Holds the installed fonts by id: 1 and 11 are TrueType fonts on one face, 4 is a picture font
// with all its parts, 7 and 9 are simpler picture fonts, and 2, 3, 6, 8 and 10 are there to end up
// without a renderer.
class FontTest : public ModuleFixture {
protected:
    void SetUp() override
    {
        // The same font file under two ids, so faces of 3 and 4 look alike but are counted apart.
        resources.add("TTFd", 4, dejaVuSans());
        resources.add("TTFd", 3, dejaVuSans());
        resources.add("PICTURE", 100, glyphStripPng(0x00110000));
        resources.add("PICTURE", 101, glyphStripPng(0x00220000));
        // The caret picture is 2 pixels wide and 9 high, one less than the strips' line height of
        // 10, so it can be told from a caret drawn as a line.
        resources.add("PICTURE", 102, solidPng(2, 9, 0xFF00CC00));

        FontRecord trueType;
        trueType.kind = 2;
        trueType.trueTypeId = 4;
        trueType.pixelSize = 12;
        trueType.textColour = kText;
        trueType.selectedTextColour = 0;
        // White with an alpha of 0, which counts as no background.
        trueType.selectionBackground = 0x00FFFFFF;
        trueType.caretColour = kCaretColour;
        addFont(1, trueType);
        // Differs from font 1 in its text colour alone, so both need the same face.
        FontRecord sameFace = trueType;
        sameFace.textColour = 0xFF0000FF;
        addFont(11, sameFace);

        FontRecord oldTrueType = trueType;
        // The record still asks for id 4 at 12 pixels, but a version 1 record does not carry these
        // fields.
        oldTrueType.version = 1;
        addFont(2, oldTrueType);

        FontRecord none;
        none.kind = 1;
        addFont(3, none);

        FontRecord pictures;
        pictures.kind = 0;
        pictures.glyphs = 100;
        pictures.selectedGlyphs = 101;
        pictures.caret = 102;
        addFont(4, pictures);

        FontRecord missingFace = trueType;
        missingFace.trueTypeId = 99;
        addFont(6, missingFace);

        FontRecord missingCaret;
        missingCaret.kind = 0;
        missingCaret.glyphs = 100;
        // There is no picture 555, so this font has to fall back to a line for its caret.
        missingCaret.caret = 555;
        missingCaret.caretColour = kCaretColour;
        addFont(7, missingCaret);

        Bytes cut = fntRecord(trueType);
        // 30 bytes is less than the 40 that the shortest record takes.
        cut.resize(30);
        resources.add("FNT", 8, cut);

        FontRecord zero;
        zero.version = 0;
        zero.kind = 0;
        zero.glyphs = 100;
        addFont(9, zero);

        FontRecord odd;
        odd.kind = 7;
        addFont(10, odd);

        // The index names the fonts the manager knows. Font 8 is listed although its record is
        // cut, so the failure comes from reading it and not from looking it up.
        resources.add("FM", 1, fmIndex({1, 2, 3, 4, 6, 7, 8, 9, 10, 11}));
        install();
        // The pictures are opened first, because loading a picture font acquires its strips from
        // them.
        ASSERT_TRUE(pictures_.open(0));
        ASSERT_TRUE(fonts.open(1));
    }
    void TearDown() override
    {
        // The fonts go first because they hold uses of the pictures. This may be the second close
        // in a test that has already closed the manager itself.
        fonts.close();
        pictures_.close();
    }

    void addFont(uint32_t id, const FontRecord& record) { resources.add("FNT", id, fntRecord(record)); }

    // Gives 0 both for a face that was released and for one that was never asked for, so a test
    // can check that no face was made under a wrong key.
    uint32_t faceUses(uint32_t ttfId, uint32_t size) const
    {
        const auto* entry = fonts.sizedFontDataManager()->findEntry(DETAIL::SizedFontDataManager::makeKey(ttfId, size));
        return entry ? entry->useCount() : 0;
    }

    // Declared before the font manager, which takes its address and must be destroyed first.
    PictureManager pictures_;
    FontManager fonts{&pictures_};
};

} // namespace

TEST(FontRecordTest, RecordsAre40BytesOr56ForAVersion2TrueTypeFont)
{
    // Only version 2 together with kind 2 adds the 16 bytes of TrueType fields; the other pairs
    // here stop at 40.
    const struct {
        uint32_t version, kind;
        int64_t size;
    } cases[] = {{2, 0, 40}, {2, 1, 40}, {2, 2, 56}, {1, 2, 40}, {0, 2, 40}, {1, 0, 40}};
    for (const auto& c : cases) {
        // The TrueType fields are filled in for each row, so a reader that took them from a short
        // record would pick up the 0xEE bytes instead of its defaults.
        FontRecord r;
        r.version = c.version;
        r.kind = c.kind;
        r.glyphs = 7;
        r.selectedGlyphs = 8;
        r.caret = 9;
        r.selectionBackground = 0x80112233;
        r.caretColour = 0xFF445566;
        r.trueTypeId = 3;
        r.pixelSize = 17;
        r.textColour = 0xFF778899;
        r.selectedTextColour = 0xFFAABBCC;
        Bytes bytes = fntRecord(r);
        bytes.resize(bytes.size() + 16, 0xEE); // whatever follows stays unread
        PictureFiles::BytesStream in(bytes);
        Font font;
        ASSERT_TRUE(font.read(in.stream()));
        EXPECT_EQ(in.stream().position(), c.size) << c.version << "/" << c.kind;
        EXPECT_EQ(font.kind(), c.kind);
        EXPECT_EQ(font.glyphsPicture(), 7u);
        EXPECT_EQ(font.selectedGlyphsPicture(), 8u);
        EXPECT_EQ(font.caretPicture(), 9u);
        EXPECT_EQ(font.selectionBackground(), 0x80112233u);
        EXPECT_EQ(font.caretColour(), 0xFF445566u);
        const bool trueType = c.size == 56;
        // Fields the record does not carry keep their defaults: TrueType id
        // 1 at 10 pixels in black, no selected-text colour.
        EXPECT_EQ(font.trueTypeFontId(), trueType ? 3u : 1u);
        EXPECT_EQ(font.pixelSize(), trueType ? 17u : 10u);
        EXPECT_EQ(font.textColour(), trueType ? 0xFF778899u : 0xFF000000u);
        EXPECT_EQ(font.selectedTextColour(), trueType ? 0xFFAABBCCu : 0u);
        EXPECT_EQ(font.selectedTrueTypeFontId(), 0u);
    }

    // A record cut short reads as failed and changes nothing.
    FontRecord r;
    r.kind = 2;
    Bytes cut = fntRecord(r);
    // 50 bytes cover the common 40 but not the TrueType fields after them, so the font must not
    // keep the half that could be read.
    cut.resize(50);
    PictureFiles::BytesStream in(cut);
    Font font;
    EXPECT_FALSE(font.read(in.stream()));
    EXPECT_EQ(font.kind(), 0u);
}

// The face key holds the size in 8 bits: 256 pixels became 0 (a one-pixel
// line), 266 rendered at 10. Such a record is refused whole.
TEST(FontRecordTest, ATrueTypeSizeAbove255PixelsIsRefused)
{
    for (uint32_t size : {255u, 256u, 266u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
        FontRecord r;
        r.kind = 2;
        r.trueTypeId = 3;
        r.pixelSize = size;
        PictureFiles::BytesStream in(fntRecord(r));
        Font font;
        EXPECT_EQ(font.read(in.stream()), size <= 255) << size;
        // After a refusal the font still has its default size of 10.
        EXPECT_EQ(font.pixelSize(), size <= 255 ? size : 10u) << size;
    }
}

TEST(FontRecordDeathTest, AVersionAbove2EndsTheProcess)
{
    // In this style the child process starts the test program anew instead of going on from a
    // fork, which is the sound choice when other threads may exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    FontRecord r;
    r.version = 3;
    const Bytes bytes = fntRecord(r);
    // The process ends inside the child, so the exit code and the message can be checked while the
    // test program itself goes on.
    EXPECT_EXIT(
        {
            PictureFiles::BytesStream in(bytes);
            Font font;
            font.read(in.stream());
        },
        ::testing::ExitedWithCode(1), "Invalid Font resource version!");
}

TEST_F(FontTest, ATrueTypeFontMeasuresAndDrawsWithDejaVuInItsTextColour)
{
    Font* font = fonts.acquire(1);
    ASSERT_NE(font, nullptr);
    ASSERT_NE(font->mainRenderer(), nullptr);
    EXPECT_EQ(font->secondRenderer(), nullptr);
    EXPECT_EQ(font->lineHeight(), 14);
    // Takes a use of its own on the face to read the glyphs, and has to give it back or later
    // counts would be one too high.
    DETAIL::SizedFontData* face = fonts.acquireSizedFontData(4, 12);
    // Each advance is rounded to whole pixels before the sum: adding 32 to the 64ths rounds to the
    // nearest, so 600 gives 632 / 64 = 9.
    const int32_t expected = (face->getGlyph('H')->advance + 32) / 64 + (face->getGlyph('i')->advance + 32) / 64;
    fonts.releaseSizedFontData(4, 12);
    // Measuring stops at the line break, so "there" adds nothing.
    EXPECT_EQ(font->measureText(u"Hi\nthere"), expected);
    EXPECT_EQ(font->measureText(u"Hi", 1), font->measureText(u"H"));
    // A width beyond the whole text gives the index after the last character.
    EXPECT_EQ(font->charIndexAtWidth(u"Hi", 1000, true), 2);

    Picture p;
    font->drawText(blank(p), 2, 2, 100, 30, u"Hi");
    int32_t inked = 0;
    for (uint32_t px : pixelsOf(p)) {
        if (px == 0) continue;
        ++inked;
        // Full coverage mixes 255/256 of the colour into the black target.
        if ((px >> 24) == 255) {
            // Each channel is scaled by itself with integer division: the 0x30 of the text colour
            // is 48, and 48 * 255 / 256 gives 47.
            for (int shift : {0, 8, 16}) EXPECT_EQ((px >> shift) & 0xFF, ((kText >> shift) & 0xFF) * 255 / 256);
        }
    }
    EXPECT_GT(inked, 10);
    fonts.release(1);
}

TEST_F(FontTest, TwoFontsOfOneTTFdIdAndSizeShareAFaceWhichGoesWithTheLastOfThem)
{
    Font* a = fonts.acquire(1);
    Font* b = fonts.acquire(11);
    ASSERT_TRUE(a && b && a != b);
    auto* mainA = static_cast<DETAIL::TrueTypeFont*>(a->mainRenderer());
    auto* mainB = static_cast<DETAIL::TrueTypeFont*>(b->mainRenderer());
    EXPECT_EQ(mainA->data(), mainB->data());
    // The uses are counted per level: two fonts hold the face, while the one face holds the bytes
    // once.
    EXPECT_EQ(faceUses(4, 12), 2u);
    EXPECT_EQ(fonts.fontDataManager()->findEntry(4)->useCount(), 1u);

    fonts.release(1);
    EXPECT_EQ(faceUses(4, 12), 1u);
    EXPECT_NE(fonts.sizedFontDataManager()->findEntry(DETAIL::SizedFontDataManager::makeKey(4, 12))->object(), nullptr);
    fonts.release(11);
    EXPECT_EQ(fonts.sizedFontDataManager()->findEntry(DETAIL::SizedFontDataManager::makeKey(4, 12))->object(), nullptr);
    EXPECT_EQ(fonts.fontDataManager()->findEntry(4)->object(), nullptr) << "the font bytes are freed";
}

TEST_F(FontTest, FontsWithoutRendererMeasureNothingAndDrawNothing)
{
    // Version 1 of kind 2 keeps TrueType id 1 at 10 pixels, for which there
    // is no TTFd resource; id 99 is missing too; kind 1 has no glyphs.
    for (uint32_t id : {2u, 6u, 3u}) {
        // The font object exists even without a renderer, so measuring and drawing have to cope
        // with that by themselves.
        Font* font = fonts.acquire(id);
        ASSERT_NE(font, nullptr) << id;
        EXPECT_EQ(font->mainRenderer(), nullptr) << id;
        EXPECT_EQ(font->measureText(u"Hello"), 0) << id;
        EXPECT_EQ(font->charIndexAtWidth(u"Hello", 50, false), 0) << id;
        EXPECT_EQ(font->lineHeight(), 0) << id;
        Picture p;
        font->drawText(blank(p), 0, 0, 100, 30, u"Hello");
        font->drawCaret(p, 10, 5);
        EXPECT_EQ(pixelsOf(p), std::vector<uint32_t>(120 * 40, 0u)) << id;
        // Selected text still lies on its background, where it has one
        // (the kind-1 record's is opaque white).
        font->drawSelectedText(p, 0, 0, 100, 30, u"Hello");
        // The box runs from 0 to 99 across and 0 to 29 down, so this is its last pixel and the
        // next check is the first one outside.
        EXPECT_EQ(p.pixel(99, 29), id == 3 ? 0xFFFFFFFFu : 0u) << id;
        EXPECT_EQ(p.pixel(100, 29), 0u) << id;
        fonts.release(id);
    }
    Font* version1 = fonts.acquire(2);
    EXPECT_EQ(version1->trueTypeFontId(), 1u);
    EXPECT_EQ(version1->pixelSize(), 10u);
    EXPECT_FALSE(version1->isAttached()) << "a failed TrueType load leaves the font unattached";
    Font* kindOne = fonts.acquire(3);
    EXPECT_TRUE(kindOne->isAttached()) << "a kind-1 font loads";
    fonts.release(2);
    fonts.release(3);

    // A record that does not read gives no font; an unknown kind gives a
    // font that does not load.
    EXPECT_EQ(fonts.acquire(8), nullptr);
    EXPECT_EQ(fonts.acquire(12345), nullptr);
    // This font is not released here; closing the manager in TearDown takes it back.
    Font* odd = fonts.acquire(10);
    ASSERT_NE(odd, nullptr);
    EXPECT_EQ(odd->mainRenderer(), nullptr);
    EXPECT_FALSE(odd->load(&pictures_, &fonts));
}

TEST_F(FontTest, SelectedTextWithoutASecondRendererUsesTheBackgroundAndColourOnlyWhenTheirAlphaIsSet)
{
    Font* font = fonts.acquire(1);
    ASSERT_NE(font, nullptr);
    // Background 0x00FFFFFF and selected colour 0: no fill, the text colour.
    Picture normal, selected;
    // A grey ground takes part in the blending at the glyph edges, so the two pictures agree only
    // if nothing was filled in and the colours match.
    font->drawText(blank(normal, 0xFF808080), 4, 4, 80, 20, u"Sel");
    font->drawSelectedText(blank(selected, 0xFF808080), 4, 4, 80, 20, u"Sel");
    EXPECT_EQ(pixelsOf(selected), pixelsOf(normal));

    font->setSelectionBackground(0xFF00FF00);
    font->setSelectedTextColour(0xFFFF0000);
    font->drawSelectedText(blank(selected), 4, 4, 80, 20, u"Sel");
    // The box covers x 4 to 83 and y 4 to 23. This pixel lies in its last row, below the letters.
    EXPECT_EQ(selected.pixel(5, 23), 0xFF00FF00u) << "inside the box, off the glyphs";
    EXPECT_EQ(selected.pixel(3, 4), 0u) << "outside the box";
    // The first column to the right of the box.
    EXPECT_EQ(selected.pixel(84, 4), 0u);
    bool red = false;
    // Full coverage: 255/256 of the colour.
    for (uint32_t px : pixelsOf(selected)) red = red || px == 0xFFFE0000;
    EXPECT_TRUE(red);
    // Drawing selected text must not leave a clip set on the caller's picture.
    EXPECT_FALSE(selected.isClipping());
    fonts.release(1);
}

TEST_F(FontTest, APictureFontDrawsSelectedTextWithItsSecondStripAndItsCaretPicture)
{
    Font* font = fonts.acquire(4);
    ASSERT_NE(font, nullptr);
    ASSERT_NE(font->secondRenderer(), nullptr);
    // The strip is 11 pixels high, and the marker row does not count.
    EXPECT_EQ(font->lineHeight(), 10);
    // The last character is above 255 and takes the width of '?': 4 + 5 + 7 = 16.
    EXPECT_EQ(font->measureText(u"AB\u263A"), stripAdvance('A') + stripAdvance('B') + stripAdvance('?'));

    Picture p;
    font->drawSelectedText(blank(p), 0, 0, 100, 30, u"A");
    EXPECT_EQ(p.pixel(0, 0), 0xFF220000u | 'A') << "the selected strip's glyph";
    font->drawText(blank(p), 0, 0, 100, 30, u"A");
    EXPECT_EQ(p.pixel(0, 0), 0xFF110000u | 'A');

    font->drawCaret(blank(p), 7, 3);
    EXPECT_EQ(p.pixel(7, 3), 0xFF00CC00u);
    // With its corner at (7, 3), the caret covers x 7 to 8 and y 3 to 11; this is its far corner,
    // and the next check is one column past it.
    EXPECT_EQ(p.pixel(8, 11), 0xFF00CC00u);
    EXPECT_EQ(p.pixel(9, 3), 0u);

    // The glyph strip changes: the font reloads from the other strip, and the
    // first strip goes when nothing else holds it.
    font->setSelectedGlyphsPicture(0);
    // The second strip has to be given back here. Otherwise picture 101 would have two uses once
    // it becomes the main strip below.
    EXPECT_EQ(font->secondRenderer(), nullptr);
    font->setGlyphsPicture(101);
    font->drawText(blank(p), 0, 0, 100, 30, u"A");
    EXPECT_EQ(p.pixel(0, 0), 0xFF220000u | 'A');
    // The reload released the old strip, and with no other user the picture itself is freed.
    EXPECT_EQ(pictures_.findEntry(100)->object(), nullptr);
    EXPECT_EQ(pictures_.findEntry(101)->useCount(), 1u);
    fonts.release(4);
    EXPECT_EQ(pictures_.findEntry(101)->object(), nullptr);
    EXPECT_EQ(pictures_.findEntry(102)->object(), nullptr);
}

TEST_F(FontTest, WithoutACaretPictureTheCaretIsALineOfOneLineHeight)
{
    Font* font = fonts.acquire(7);
    ASSERT_NE(font, nullptr);
    ASSERT_NE(font->mainRenderer(), nullptr) << "a missing caret picture leaves the font working";
    Picture p;
    font->drawCaret(blank(p), 5, 2);
    // The line is one pixel wide and 10 high, from row 2 to row 11.
    for (int32_t y = 0; y < 40; ++y) EXPECT_EQ(p.pixel(5, y), y >= 2 && y < 12 ? kCaretColour : 0u) << y;
    EXPECT_EQ(p.pixel(6, 5), 0u);
    // Near the edge, unclipped: the line stops at the picture.
    font->drawCaret(p, 119, 35);
    // Starting at row 35, the line would reach row 44, but the picture ends at row 39.
    EXPECT_EQ(p.pixel(119, 39), kCaretColour);
    // A caret picture given later takes the line's place.
    font->setCaretPicture(102);
    font->drawCaret(blank(p), 5, 2);
    // The picture covers columns 5 and 6 and rows 2 to 10. Row 11, where the line used to end,
    // must now be empty.
    EXPECT_EQ(p.pixel(6, 10), 0xFF00CC00u);
    EXPECT_EQ(p.pixel(5, 11), 0u);
    fonts.release(7);
    EXPECT_EQ(pictures_.findEntry(102)->object(), nullptr);

    // Version 0 reads like version 1.
    Font* zero = fonts.acquire(9);
    ASSERT_NE(zero, nullptr);
    EXPECT_EQ(zero->glyphsPicture(), 100u);
    EXPECT_NE(zero->mainRenderer(), nullptr);
    fonts.release(9);
}

TEST_F(FontTest, SwitchingKindKeepsTheRoundingOfTheTrueTypeRenderer)
{
    Font* font = fonts.acquire(1);
    ASSERT_NE(font, nullptr);
    // The strip is set while the font is still TrueType, so the switch of kind below finds one to
    // load.
    font->setGlyphsPicture(100);
    font->setRounding(DETAIL::BasicFont::RoundUp);
    font->setKind(Font::KindPicture);
    ASSERT_NE(dynamic_cast<DETAIL::PictureFont*>(font->mainRenderer()), nullptr);
    // The switch replaces the renderer object, so the rounding has to be carried over to the new
    // one.
    EXPECT_EQ(font->mainRenderer()->rounding(), DETAIL::BasicFont::RoundUp);
    // A picture font needs no face, so the one it had must be given back.
    EXPECT_EQ(faceUses(4, 12), 0u);
    font->setKind(Font::KindTrueType);
    ASSERT_NE(dynamic_cast<DETAIL::TrueTypeFont*>(font->mainRenderer()), nullptr);
    EXPECT_EQ(font->mainRenderer()->rounding(), DETAIL::BasicFont::RoundUp);
    EXPECT_EQ(faceUses(4, 12), 1u);
    font->setKind(Font::KindTrueType);
    // A second use here would mean that the font had reloaded without releasing its first face.
    EXPECT_EQ(faceUses(4, 12), 1u) << "the same kind changes nothing";
    fonts.release(1);
}

TEST_F(FontTest, SizeAndIdChangesReloadATrueTypeFontOnItsNewFace)
{
    Font* font = fonts.acquire(1);
    ASSERT_NE(font, nullptr);
    font->setPixelSize(19);
    // The old face goes and the new one comes in the same call; a leftover use would keep the old
    // face alive.
    EXPECT_EQ(faceUses(4, 12), 0u);
    EXPECT_EQ(faceUses(4, 19), 1u);
    EXPECT_EQ(font->lineHeight(), 22);

    // The first id serves normal text and the second selected text. Each renderer holds a face of
    // its own at the current size.
    font->setTrueTypeFontIds(3, 4);
    EXPECT_EQ(faceUses(4, 19), 1u) << "the second renderer's";
    EXPECT_EQ(faceUses(3, 19), 1u);
    ASSERT_NE(font->secondRenderer(), nullptr);
    font->setSelectedTextColour(0xFF00FF00);
    Picture p;
    font->drawSelectedText(blank(p), 0, 0, 100, 30, u"W");
    bool green = false;
    // Full coverage turns green 0xFF into 0xFE. The font's own text colour could not give this
    // pixel, so the match proves the selected colour.
    for (uint32_t px : pixelsOf(p)) green = green || px == 0xFF00FE00;
    EXPECT_TRUE(green) << "the second renderer draws in the selected colour";

    fonts.release(1);
    EXPECT_EQ(faceUses(3, 19) + faceUses(4, 19), 0u);
}

TEST_F(FontTest, ASizeTheFaceKeyCannotHoldIsRefusedAndTheFontKeepsItsFace)
{
    Font* font = fonts.acquire(1);
    ASSERT_NE(font, nullptr);
    const int32_t height = font->lineHeight();
    // Cut to 8 bits these would be 0, 10 and 12. The last is the size in use, so a wrapped key
    // would quietly find the current face.
    for (uint32_t size : {256u, 266u, 0x100000Cu}) {
        EXPECT_FALSE(font->setPixelSize(size)) << size;
        EXPECT_EQ(font->pixelSize(), 12u);
        EXPECT_EQ(faceUses(4, 12), 1u) << "the face in use stays";
        EXPECT_EQ(faceUses(4, 10), 0u) << "no face under a wrapped key";
        EXPECT_EQ(faceUses(4, 0), 0u);
        EXPECT_EQ(font->lineHeight(), height);
    }
    // The faces' own door refuses them too.
    EXPECT_EQ(fonts.acquireSizedFontData(4, 268), nullptr);
    // The id has to fit in the 24 bits below the size. This one would be cut to 4 and share the
    // key of the face in use.
    EXPECT_EQ(fonts.acquireSizedFontData(0x1000004, 12), nullptr);
    EXPECT_EQ(faceUses(4, 12), 1u);
    // 255 is the largest size that fits the key's byte.
    EXPECT_TRUE(font->setPixelSize(255));
    EXPECT_EQ(faceUses(4, 255), 1u);
    fonts.release(1);
}

TEST_F(FontTest, AFontFileReplacesTheResourceDefinitionUntilItIsCleared)
{
    Font* font = fonts.acquire(1);
    ASSERT_NE(font, nullptr);
    // Taken before the file is set, as the width to compare with now and again after the file is
    // cleared.
    const int32_t proportional = font->measureText(u"iiii");
    const FontFileEntry mono{u"DejaVu Sans Mono",
                             Hcy::GP::FileName(Hcy::GP::String(u"/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf"))};
    font->setFontFile(mono);
    ASSERT_NE(font->mainRenderer(), nullptr);
    EXPECT_EQ(faceUses(4, 12), 0u) << "the resource face was given back";
    // In the proportional font 'i' is far narrower than 'W', so equal widths show that the file is
    // in use.
    EXPECT_EQ(font->measureText(u"iiii"), font->measureText(u"WWWW")) << "monospaced";
    EXPECT_NE(font->measureText(u"iiii"), proportional);

    // A size change of a TrueType font rebuilds from the file; a size below 1
    // takes 12 pixels.
    font->setPixelSize(0);
    ASSERT_NE(font->mainRenderer(), nullptr);
    // The cast relies on a font file always giving a TrueType renderer, which holds here because
    // the font is of that kind.
    EXPECT_EQ(static_cast<DETAIL::TrueTypeFont*>(font->mainRenderer())->pixelSize(), 12);
    font->setPixelSize(15);
    EXPECT_EQ(static_cast<DETAIL::TrueTypeFont*>(font->mainRenderer())->pixelSize(), 15);
    // Back to the size of the first measurement, or the widths after clearing could not be
    // compared.
    font->setPixelSize(12);

    // An empty entry clears the file, and the font loads its resource face again.
    font->setFontFile(FontFileEntry{});
    ASSERT_NE(font->mainRenderer(), nullptr);
    EXPECT_EQ(font->measureText(u"iiii"), proportional);
    EXPECT_EQ(faceUses(4, 12), 1u);

    // A file that is no font leaves the font without renderer.
    font->setFontFile(FontFileEntry{u"Nothing", Hcy::GP::FileName(Hcy::GP::String(u"/nonexistent/none.ttf"))});
    EXPECT_EQ(font->mainRenderer(), nullptr);
    // The resource face is not used as a substitute when the file cannot be opened.
    EXPECT_EQ(faceUses(4, 12), 0u);
    fonts.release(1);
}

TEST_F(FontTest, AFontManagerWithoutPictureManagerLoadsNoFonts)
{
    FontManager bare(nullptr);
    // Opening reads the index and needs no pictures; it is acquiring a font that fails without
    // them.
    EXPECT_TRUE(bare.open(1));
    EXPECT_EQ(bare.acquire(1), nullptr);
    EXPECT_EQ(bare.indexTypeName(), std::string("FM"));
    EXPECT_FALSE(bare.open(77)) << "no such index";
}

TEST_F(FontTest, AFontReferenceAcquiresThroughTheManagerAndFontsGoBeforeTheirFaces)
{
    DETAIL::FontRef ref(4);
    ASSERT_TRUE(ref.acquire(&fonts));
    ASSERT_NE(ref.get(), nullptr);
    // A second acquire gives the same object and adds a use, which the release below takes back so
    // that the reference holds the only one.
    EXPECT_EQ(ref.get(), fonts.acquire(4));
    fonts.release(4);
    Font* trueType = fonts.acquire(1);
    ASSERT_NE(trueType, nullptr);
    // Closing with fonts still held: every font, face and picture goes, in an
    // order that never touches a freed face.
    fonts.close();
    // The entries themselves must be gone from all three managers, not just their objects.
    EXPECT_TRUE(fonts.entries().empty());
    EXPECT_TRUE(fonts.sizedFontDataManager()->entries().empty());
    EXPECT_TRUE(fonts.fontDataManager()->entries().empty());
}
