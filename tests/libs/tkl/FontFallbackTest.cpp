// Glyphs the skin's font lacks, taken from the system's fonts: the lookup
// through fontconfig and its caches, and a DejaVu face drawing CJK text
// with the fallback font's glyphs instead of its missing-glyph box. The
// system needs a CJK font (scripts/setup installs fonts-wqy-microhei).

#include "libs/tkl/FontFallback.h"

#include "libs/tkl/FontData.h"
#include "libs/tkl/GlyphRenderer.h"
#include "libs/tkl/SystemFonts.h"
#include "tests/libs/tkl/ToolkitResources.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

using namespace Hcy::TKL;
using DETAIL::FallbackFontFile;
using DETAIL::FontFallback;
using DETAIL::Glyph;

namespace {

Hcy::GP::FileName fileName(const std::string& path) { return Hcy::GP::FileName(Hcy::GP::pathFromNative(path)); }

// Whether the face of the file maps the code point to a glyph of its own.
bool faceHasGlyph(const FallbackFontFile& file, uint32_t codePoint)
{
    FT_Library library = nullptr;
    if (FT_Init_FreeType(&library) != 0) return false;
    FT_Face face = nullptr;
    bool has = false;
    if (FT_New_Face(library, file.path.c_str(), file.faceIndex, &face) == 0) {
        has = FT_Get_Char_Index(face, codePoint) != 0;
        FT_Done_Face(face);
    }
    FT_Done_FreeType(library);
    return has;
}

bool sameGlyph(const Glyph& a, const Glyph& b)
{
    return a.advance == b.advance && a.width == b.width && a.rows == b.rows && a.top == b.top && a.left == b.left
           && a.coverage == b.coverage;
}

} // namespace

TEST(FontFallbackTest, JapaneseChineseAndKoreanCharactersFindAFontThatHasThem)
{
    const struct {
        uint32_t codePoint;
        const char* what;
    } cases[] = {
        {0x65E5, "kanji / hanzi"}, {0x3042, "hiragana"}, {0x30AB, "katakana"}, {0x4E2D, "hanzi"}, {0xD55C, "hangul"},
    };
    for (const auto& c : cases) {
        const FallbackFontFile* file = FontFallback::instance().fontFor(c.codePoint);
        ASSERT_NE(file, nullptr) << c.what << ": no installed font has U+" << std::hex << c.codePoint
                                 << " (scripts/setup installs fonts-wqy-microhei)";
        EXPECT_TRUE(std::filesystem::is_regular_file(file->path)) << file->path;
        EXPECT_TRUE(faceHasGlyph(*file, c.codePoint)) << c.what << ": " << file->path << " face " << file->faceIndex;
    }
}

TEST(FontFallbackTest, AnswersAreCachedAndAFoundFontIsTriedBeforeAskingFontconfigAgain)
{
    FontFallback lookup;
    const FallbackFontFile* day = lookup.fontFor(0x65E5);
    ASSERT_NE(day, nullptr);
    EXPECT_EQ(lookup.queryCount(), 1u);
    // Asked again, and for more characters of the same script: the font
    // found covers them, fontconfig is not asked.
    EXPECT_EQ(lookup.fontFor(0x65E5), day);
    for (uint32_t c : {0x6708u, 0x672Cu, 0x8A9Eu, 0x3042u}) EXPECT_EQ(lookup.fontFor(c), day) << std::hex << c;
    EXPECT_EQ(lookup.queryCount(), 1u);

    // A code point no font has is looked up once and remembered as none.
    EXPECT_EQ(lookup.fontFor(0x0378), nullptr);
    const uint32_t afterMiss = lookup.queryCount();
    EXPECT_EQ(afterMiss, 2u);
    EXPECT_EQ(lookup.fontFor(0x0378), nullptr);
    EXPECT_EQ(lookup.queryCount(), afterMiss);

    // Control characters, lone surrogate halves and values past Unicode
    // are never looked up.
    for (uint32_t c : {0x09u, 0x0Du, 0x85u, 0xD800u, 0xDFFFu, 0x110000u}) {
        EXPECT_FALSE(FontFallback::isLookedUp(c)) << std::hex << c;
        EXPECT_EQ(lookup.fontFor(c), nullptr) << std::hex << c;
    }
    EXPECT_EQ(lookup.queryCount(), afterMiss);
}

TEST(FontFallbackTest, ADejaVuFaceDrawsCjkWithTheFallbacksGlyphsAndKeepsItsBoxWhereNoFontHasOne)
{
    std::unique_ptr<DETAIL::SizedFontData> dejaVu = openFontFile(fileName(ToolkitResources::dejaVuSansPath()), 12);
    ASSERT_NE(dejaVu, nullptr);
    const uint32_t sun = 0x65E5, moon = 0x6708, unassigned = 0x0378;
    ASSERT_EQ(FT_Get_Char_Index(dejaVu->face(), sun), 0u) << "DejaVu has no CJK glyphs of its own";

    const FallbackFontFile* file = FontFallback::instance().fontFor(sun);
    ASSERT_NE(file, nullptr);
    std::unique_ptr<DETAIL::SizedFontData> cjk = openFontFile(fileName(file->path), 12, file->faceIndex);
    ASSERT_NE(cjk, nullptr);

    const Glyph* box = dejaVu->getGlyph(unassigned);
    const Glyph* drawnSun = dejaVu->getGlyph(sun);
    const Glyph* drawnMoon = dejaVu->getGlyph(moon);
    ASSERT_TRUE(box && drawnSun && drawnMoon);
    EXPECT_FALSE(sameGlyph(*drawnSun, *box)) << "the sun is drawn as the box";
    EXPECT_FALSE(sameGlyph(*drawnMoon, *box)) << "the moon is drawn as the box";
    EXPECT_FALSE(sameGlyph(*drawnSun, *drawnMoon));
    // Exactly the fallback font's own rendering at the same size.
    EXPECT_TRUE(sameGlyph(*drawnSun, *cjk->getGlyph(sun)));
    EXPECT_TRUE(sameGlyph(*drawnMoon, *cjk->getGlyph(moon)));
    EXPECT_EQ(dejaVu->fallbackFaceCount(), 1u) << "one face of the fallback font serves both";
    // Latin stays DejaVu's own.
    std::unique_ptr<DETAIL::SizedFontData> plain = openFontFile(fileName(ToolkitResources::dejaVuSansPath()), 12);
    ASSERT_NE(plain, nullptr);
    EXPECT_TRUE(sameGlyph(*dejaVu->getGlyph('A'), *plain->getGlyph('A')));
    EXPECT_EQ(dejaVu->fallbackFaceCount(), 1u);

    // The renderer measures and draws the fallback's glyphs.
    DETAIL::TrueTypeFont font;
    ASSERT_TRUE(font.init(dejaVu.get(), 12));
    ASSERT_EQ(drawnSun->advance % 64, 0) << "whole pixels at this size";
    EXPECT_EQ(font.measure(u"\u65E5\u6708"), (drawnSun->advance + drawnMoon->advance) / 64);
    EXPECT_NE(font.charWidth(u'\u65E5'), font.charWidth(u'\u0378')) << "measured as the box";
    auto drawn = [&](std::u16string_view text) {
        Hcy::UIA::Picture picture;
        EXPECT_TRUE(picture.resize(40, 16, true));
        picture.fill(0xFF000000);
        font.drawText(picture, 0, 0, 40, 16, 0xFFFFFFFF, text);
        std::vector<uint32_t> pixels;
        for (int32_t y = 0; y < 16; ++y)
            for (int32_t x = 0; x < 40; ++x) pixels.push_back(picture.pixel(x, y));
        return pixels;
    };
    EXPECT_NE(drawn(u"\u65E5\u6708"), drawn(u"\u0378\u0379"));
    EXPECT_NE(drawn(u"\u65E5\u6708"), drawn(u"\u6708\u65E5"));
}
