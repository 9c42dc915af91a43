#pragma once
// Glyph renderers: what a font (Font.h) measures and draws one line of text
// with. Text is UTF-16, taken one 16-bit code unit per character.
//
// A picture font cuts 256 glyphs out of a skin picture and copies them as
// they are (their colours are their own). A TrueType font draws glyphs that
// FreeType rendered once per face and pixel size (FontData.h) and blends
// their coverage into the target in the font's colour.
//
// Units: pixels; advances of TrueType glyphs are 26.6 fixed point until a
// renderer rounds them to whole pixels by its rounding mode.
//
// GUI thread only.

#include "libs/uia/Picture.h"

#include <array>
#include <cstdint>
#include <string_view>

namespace Hcy::TKL::DETAIL {

class SizedFontData;
struct Glyph;

class BasicFont {
public:
    // How a TrueType advance becomes whole pixels: the advance minus half a
    // pixel, the advance itself, or plus half a pixel, each rounded to the
    // nearest integer with ties to even.
    enum Rounding : int32_t { RoundDown = 0, RoundNearest = 1, RoundUp = 2 };

    BasicFont() = default;
    BasicFont(const BasicFont&) = delete;
    BasicFont& operator=(const BasicFont&) = delete;
    virtual ~BasicFont() = default;

    // The advance of one character in pixels; here the fixed advance.
    virtual int32_t charWidth(char16_t /*character*/) const { return m_fixedAdvance; }
    // Draws one character with its top-left corner at (x, y).
    virtual void drawChar(char16_t character, UIA::Picture& picture, int32_t x, int32_t y, uint32_t colour) = 0;

    // The advance of a character as measuring and drawing use it.
    int32_t advance(char16_t character) const { return m_fixedPitch ? m_fixedAdvance : charWidth(character); }
    // The width of the text up to its end, a line feed or maxChars
    // characters (-1: no limit).
    int32_t measure(std::u16string_view text, int32_t maxChars = -1) const;
    // How many characters fit into width (up to the end or a line feed).
    // wholeOnly: only characters that fit whole; otherwise the boundary
    // nearest to width, a tie going to the boundary before the character.
    int32_t charIndexAtWidth(std::u16string_view text, int32_t width, bool wholeOnly) const;
    // Draws the text from (x, y) up to its end, a line feed or the width,
    // inside the box (x, y, width, height); the picture's clip is narrowed
    // to the box meanwhile and put back afterwards.
    void drawText(UIA::Picture& picture, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t colour,
                  std::u16string_view text);

    int32_t lineHeight() const { return m_lineHeight; }
    int32_t fixedAdvance() const { return m_fixedAdvance; }
    bool isFixedPitch() const { return m_fixedPitch; }
    int32_t rounding() const { return m_rounding; }
    void setRounding(int32_t mode) { m_rounding = mode; }

protected:
    int32_t m_lineHeight = 0;
    int32_t m_fixedAdvance = 0; // every advance when fixed-pitch; else the widest glyph
    bool m_fixedPitch = true;
    int32_t m_rounding = RoundNearest;
};

// 256 glyphs side by side in one picture (borrowed from the font). A top
// row with exactly 256 marks (pixels that are not 0) makes a proportional
// font: each mark starts a glyph that reaches to the next mark, and the
// marker row is not drawn. Any other top row makes a fixed-pitch font of
// width / 256 pixel cells over the whole height. Characters above 255 are
// drawn and measured as "?".
class PictureFont : public BasicFont {
public:
    static constexpr int32_t kGlyphCount = 256;

    // Reads the glyph layout from the picture; a fixed-pitch picture is also
    // given the side-by-side layout of 256 frames. True.
    bool init(UIA::Picture& picture);

    int32_t charWidth(char16_t character) const override;
    // The glyph's block of the picture copied to (x, y), blended by the
    // picture's own transparency; the colour is not used.
    void drawChar(char16_t character, UIA::Picture& picture, int32_t x, int32_t y, uint32_t colour) override;

    int32_t glyphOffset(int32_t index) const { return m_offsets[size_t(index)]; }
    int32_t glyphWidth(int32_t index) const { return m_widths[size_t(index)]; }

private:
    static int32_t glyphIndex(char16_t character) { return character > 255 ? '?' : int32_t(character); }

    std::array<int32_t, kGlyphCount> m_offsets{};
    std::array<int32_t, kGlyphCount> m_widths{};
    const UIA::Picture* m_picture = nullptr;
};

// Glyphs of one FreeType face at one pixel size (borrowed), blended in the
// drawing colour.
class TrueTypeFont : public BasicFont {
public:
    // False for a size below 1 or no data. Otherwise proportional, with the
    // face's line height rounded to whole pixels.
    bool init(SizedFontData* data, int32_t pixelSize);

    // The glyph's advance rounded by the rounding mode; 0 without a glyph.
    int32_t charWidth(char16_t character) const override;
    // Carriage return and tab draw nothing. The baseline lies one pixel size
    // below y.
    void drawChar(char16_t character, UIA::Picture& picture, int32_t x, int32_t y, uint32_t colour) override;

    // Blends the glyph's coverage g (1..255) into every pixel of the clip
    // rectangle it covers, its left column at x + left and its top row at
    // y + pixel size - top: each colour channel becomes
    // (target * (256 - g) + colour * g) / 256 and the alpha byte becomes g.
    void blendGlyph(const Glyph& glyph, UIA::Picture& picture, int32_t x, int32_t y, uint32_t colour) const;

    int32_t pixelSize() const { return m_pixelSize; }
    SizedFontData* data() const { return m_data; }

private:
    int32_t m_pixelSize = 0;
    SizedFontData* m_data = nullptr;
};

} // namespace Hcy::TKL::DETAIL
