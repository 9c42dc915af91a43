/*
 * Measures, hit-tests and draws one line of text, with glyphs cut from a picture or with coverage
 * bitmaps blended in a colour. The shared loops all step by advance(), so a measured width agrees
 * with where the pen stands when drawing. A renderer's init has to come first, as it sets the
 * pitch, line height and glyph source the rest works from. drawText narrows the clip once for the
 * line, then hands each character to the renderer's drawChar.
 */
#include "libs/tkl/GlyphRenderer.h"

#include "libs/tkl/FontData.h"

#include <algorithm>
#include <climits>

namespace Hcy::TKL::DETAIL {

namespace {

constexpr char16_t kLineFeed = 10;

// v / 64 rounded to the nearest integer, ties to even, for any sign.
int32_t roundHalfEven64(int32_t v)
{
    // Division truncates towards zero, so negative values are biased to reach the floor and r
    // stays in 0..63. For v = -32, q is -1 and r is 32; the odd q then moves up to 0. For v = 96,
    // q goes from 1 to 2, while v = 32 stays at 0.
    int32_t q = v >= 0 ? v / 64 : -((-v + 63) / 64); // floor
    const int32_t r = v - q * 64;
    if (r > 32 || (r == 32 && (q & 1) != 0)) ++q;
    return q;
}

} // namespace

// ---- measuring and drawing a line ---------------------------------------------

int32_t BasicFont::measure(std::u16string_view text, int32_t maxChars) const
{
    // A negative maxChars is tested before the cast, which would turn it into a huge size.
    const size_t limit = maxChars < 0 ? text.size() : std::min(text.size(), size_t(maxChars));
    int32_t width = 0;
    for (size_t i = 0; i < limit && text[i] != kLineFeed; ++i) width += advance(text[i]);
    return width;
}

int32_t BasicFont::charIndexAtWidth(std::u16string_view text, int32_t width, bool wholeOnly) const
{
    if (width <= 0) return 0;
    int32_t before = 0;
    int32_t count = 0;
    for (char16_t c : text) {
        if (c == kLineFeed) break;
        const int32_t after = before + advance(c);
        // A character that ends exactly at width counts as fitting. With two advances of 10 and
        // wholeOnly off, widths 14 and 15 give 1 and width 16 gives 2.
        if (width < after) {
            if (wholeOnly) return count;
            // The nearer boundary; a tie goes to the one before.
            return after - width < width - before ? count + 1 : count;
        }
        before = after;
        ++count;
    }
    // The width reaches past the line, so the result is its whole length.
    return count;
}

void BasicFont::drawText(UIA::Picture& picture, int32_t x, int32_t y, int32_t width, int32_t height,
                         uint32_t colour, std::u16string_view text)
{
    if (text.empty() || width <= 0 || height <= 0) return;
    // The clip cuts the last glyph at the right edge, since the loop only checks where a glyph
    // starts.
    UIA::PictureClipScope clip(picture, UIA::rectOfSize(x, y, width, height));
    int32_t pen = 0;
    for (char16_t c : text) {
        // A pen past the 32-bit range is past every picture too.
        if (c == kLineFeed || pen >= width || int64_t(x) + pen > INT32_MAX) break;
        drawChar(c, picture, x + pen, y, colour);
        pen += advance(c);
    }
}

// ---- picture fonts -------------------------------------------------------------

bool PictureFont::init(UIA::Picture& picture)
{
    // Only the pointer is kept, so the picture has to outlive this font.
    m_picture = &picture;
    // A picture without pixels gets w = 0: no row is read, no mark is counted, and the fixed-pitch
    // layout follows.
    const int32_t w = picture.hasPixels() && picture.height() > 0 ? picture.width() : 0;
    const uint32_t* marks = w > 0 ? picture.row(0) : nullptr;
    int32_t markCount = 0;
    for (int32_t x = 0; x < w; ++x) markCount += marks[x] != 0 ? 1 : 0;

    if (markCount == kGlyphCount) {
        // Each glyph reaches from its mark to the next one; the marker row
        // itself is not part of the glyphs.
        m_fixedPitch = false;
        // One row less, because row 0 holds the marks.
        m_lineHeight = picture.height() - 1;
        m_fixedAdvance = 0;
        int32_t column = 0;
        for (int32_t j = 0; j < kGlyphCount; ++j) {
            // The search starts one column on, to step off the glyph's own mark. Marks at 0, 5 and
            // 9 give glyph 0 offset 0 and width 5, glyph 1 offset 5 and width 4. A glyph with no
            // mark after it runs to the picture's right edge.
            int32_t next = column + 1;
            while (next < w && marks[next] == 0) ++next;
            next = std::min(next, w);
            m_offsets[size_t(j)] = column;
            m_widths[size_t(j)] = std::max(0, next - column);
            m_fixedAdvance = std::max(m_fixedAdvance, m_widths[size_t(j)]);
            column = next;
        }
        return true;
    }

    m_fixedPitch = true;
    m_lineHeight = picture.height();
    // Whole pixels only: a width of 2050 gives cells of 8, and the last 2 columns belong to no
    // glyph.
    m_fixedAdvance = picture.width() / kGlyphCount;
    picture.setFrameOrientation(UIA::PictureProperties::kFramesHorizontal);
    picture.setFrameCount(kGlyphCount);
    for (int32_t j = 0; j < kGlyphCount; ++j) {
        m_offsets[size_t(j)] = j * m_fixedAdvance;
        m_widths[size_t(j)] = m_fixedAdvance;
    }
    return true;
}

// glyphIndex yields 0..255 for every code unit, so the arrays need no bounds check here.
int32_t PictureFont::charWidth(char16_t character) const { return m_widths[size_t(glyphIndex(character))]; }

void PictureFont::drawChar(char16_t character, UIA::Picture& picture, int32_t x, int32_t y, uint32_t colour)
{
    (void)colour;
    if (!m_picture) return;
    const size_t index = size_t(glyphIndex(character));
    // The source row differs: 0 for fixed pitch, 1 for proportional fonts to skip the marker row.
    if (m_fixedPitch) picture.blit(x, y, m_fixedAdvance, m_lineHeight, *m_picture, m_offsets[index], 0);
    else picture.blit(x, y, m_widths[index], m_lineHeight, *m_picture, m_offsets[index], 1);
}

// ---- TrueType fonts ------------------------------------------------------------

bool TrueTypeFont::init(SizedFontData* data, int32_t pixelSize)
{
    // Tested before any member is set, so a refused init leaves the renderer as it was.
    if (pixelSize < 1 || !data) return false;
    m_data = data;
    m_pixelSize = pixelSize;
    m_fixedPitch = false;
    m_lineHeight = roundHalfEven64(data->lineHeight26());
    return true;
}

int32_t TrueTypeFont::charWidth(char16_t character) const
{
    const Glyph* glyph = m_data ? m_data->getGlyph(character) : nullptr;
    if (!glyph) return m_fixedAdvance;
    // An advance of 600 (9.375 pixels) gives 9 rounded down, 9 to nearest and 10 rounded up. A
    // mode outside the three falls back to the fixed advance.
    switch (m_rounding) {
    case RoundDown: return roundHalfEven64(glyph->advance - 32);
    case RoundNearest: return roundHalfEven64(glyph->advance);
    case RoundUp: return roundHalfEven64(glyph->advance + 32);
    default: return m_fixedAdvance;
    }
}

void TrueTypeFont::drawChar(char16_t character, UIA::Picture& picture, int32_t x, int32_t y, uint32_t colour)
{
    // These two still move the pen in drawText by their advance; only the drawing is skipped.
    if (character == 13 || character == 9 || !m_data) return;
    if (const Glyph* glyph = m_data->getGlyph(character)) blendGlyph(*glyph, picture, x, y, colour);
}

void TrueTypeFont::blendGlyph(const Glyph& glyph, UIA::Picture& picture, int32_t x, int32_t y,
                              uint32_t colour) const
{
    if (glyph.width <= 0 || glyph.rows <= 0 || !picture.hasPixels()) return;
    const int32_t ox = picture.originX();
    const int32_t oy = picture.originY();
    // Without clipping the picture itself bounds the glyph.
    // In 64 bits: a glyph near 2^31 would wrap round onto the picture.
    int64_t clipLeft = -int64_t(ox), clipTop = -int64_t(oy);
    // Bounds are in drawing coordinates, which the origin shifts: a width of 100 with originX 10
    // spans -10 to 90.
    int64_t clipRight = int64_t(picture.width()) - ox, clipBottom = int64_t(picture.height()) - oy;
    if (picture.isClipping()) {
        const UIA::Rect& c = picture.clipRect();
        // The clip replaces the picture's bounds instead of being intersected with them, and the
        // loops below write unchecked, so it has to lie inside the picture.
        clipLeft = c.left, clipTop = c.top, clipRight = c.right, clipBottom = c.bottom;
    }
    const int64_t left = int64_t(x) + glyph.left;
    // With y = 10, a pixel size of 16 and glyph.top = 12, the baseline is at 26 and the first row
    // at 14.
    const int64_t top = int64_t(y) + m_pixelSize - glyph.top;
    const int64_t areaLeft = std::max(left, clipLeft), areaTop = std::max(top, clipTop);
    const int64_t areaRight = std::min(left + glyph.width, clipRight);
    const int64_t areaBottom = std::min(top + glyph.rows, clipBottom);
    if (areaLeft >= areaRight || areaTop >= areaBottom) return;
    // The area lies within the clip or the picture, so its edges fit 32 bits again.
    const UIA::Rect area{int32_t(areaLeft), int32_t(areaTop), int32_t(areaRight), int32_t(areaBottom)};

    const uint32_t blue = colour & 0xFF;
    const uint32_t green = (colour >> 8) & 0xFF;
    const uint32_t red = (colour >> 16) & 0xFF;
    for (int32_t py = area.top; py < area.bottom; ++py) {
        // Skips the coverage rows and columns that the clip cut off at the top and left.
        const uint8_t* coverage = glyph.coverage.data() + size_t(py - top) * size_t(glyph.pitch) + (area.left - left);
        uint32_t* target = picture.row(py + oy) + (area.left + ox);
        for (int32_t i = 0, n = area.width(); i < n; ++i) {
            const uint32_t g = coverage[i];
            if (g == 0) continue;
            const uint32_t t = target[i];
            // The weights add up to 256, so the shift by 8 divides exactly by their sum. Target
            // 100, colour 255 and g = 128 give 45440 >> 8 = 177.
            const uint32_t keep = 256 - g;
            const uint32_t b = (((t & 0xFF) * keep + blue * g) >> 8) & 0xFF;
            const uint32_t gr = ((((t >> 8) & 0xFF) * keep + green * g) >> 8) & 0xFF;
            const uint32_t r = ((((t >> 16) & 0xFF) * keep + red * g) >> 8) & 0xFF;
            target[i] = (g << 24) | (r << 16) | (gr << 8) | b;
        }
    }
}

} // namespace Hcy::TKL::DETAIL
