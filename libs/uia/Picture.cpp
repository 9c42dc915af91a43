/*
 * Owns a picture's pixel buffer and turns origin-relative drawing requests into buffer writes.
 * Fills, inversions, copies, tiles and frames widen their rectangle to 64 bits, cut it with
 * cutToDrawable and pass what is left to an unclipped form, which adds the origin; fillPixels and
 * blitPixels then call the chosen routine, m_fill or m_blit. The origin, m_clipping and m_clip are
 * shared state: setClipRect and setOrigin keep them in step, and PictureClipScope saves, narrows
 * and restores them around a drawing. Pixels exist only after allocate succeeds, and resize also
 * stores the size that row and the cuts rely on.
 */
#include "libs/uia/Picture.h"

#include "libs/gp/SystemInfo.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

namespace Hcy::UIA {

namespace {

// Store, tint or nothing by the colour's alpha byte (see Picture.h).
inline uint32_t applyColour(uint32_t pixel, uint32_t colour)
{
    const uint32_t a = colour >> 24;
    if (a == 255) return colour;
    if (a == 0) return pixel;
    // The two weights add up to 256, so the shift by 8 divides exactly and white tinted over white
    // stays 255. Colour 0x80FF0000 over pixel 0x000000FF: a and na are both 128, red and blue each
    // become 255 * 128 >> 8 = 127, and the result is 0x007F007F.
    const uint32_t na = 256 - a;
    const uint32_t r = (((colour >> 16) & 0xFF) * a + ((pixel >> 16) & 0xFF) * na) >> 8;
    const uint32_t g = (((colour >> 8) & 0xFF) * a + ((pixel >> 8) & 0xFF) * na) >> 8;
    const uint32_t b = ((colour & 0xFF) * a + (pixel & 0xFF) * na) >> 8;
    return (r << 16) | (g << 8) | b;
}

// Written byte by byte, so the record is little-endian whatever the processor's own order, and p
// needs no alignment.
void putLE32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

void putLE16(uint8_t* p, uint16_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

// Origin-relative coordinates are formed in 64 bits and brought back to
// 32 at the end: a clip rectangle always lies within 32 bits.
int32_t saturated32(int64_t value)
{
    // The clamp has to come before the cast, which would otherwise keep just the low 32 bits.
    return int32_t(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

// The unsigned remainder of a possibly negative value.
int32_t positiveModulo(int64_t value, int32_t divisor)
{
    // % takes the sign of the dividend: -3 % 8 is -3, which the next line lifts to 5. The divisor
    // must be above 0.
    const int64_t r = value % divisor;
    return int32_t(r < 0 ? r + divisor : r);
}

} // namespace

Picture::Picture()
{
    // With a size of 0 x 0 this gives an empty clip rectangle; the call after it sets m_fill and
    // m_blit, so neither is null by the time anything is drawn.
    resetClipRect();
    selectPixelRoutines();
}

Picture::~Picture()
{
    freeBuffer();
}

void Picture::selectPixelRoutines()
{
    setPixelVariant(DETAIL::pixelVariantFor(GP::SystemInfo::cpuFeatures()));
}

// The variant and both pointers change together, so pixelVariant() names the routines really in
// use.
void Picture::setPixelVariant(DETAIL::PixelVariant variant)
{
    const DETAIL::PixelRoutines routines = DETAIL::pixelRoutines(variant);
    m_variant = variant;
    m_fill = routines.fill;
    m_blit = routines.blit;
}

// Works on a picture without a buffer too, since deleting null does nothing. m_pixels points into
// m_buffer and has to go with it. The width and height are left alone: allocate zeroes them itself
// after calling this.
void Picture::freeBuffer()
{
    ::operator delete(m_buffer, std::nothrow);
    m_buffer = nullptr;
    m_pixels = nullptr;
    m_allocated = 0;
}

bool Picture::allocate(int32_t width, int32_t height, bool exact)
{
    // The size comes from file headers (cover art is outside input): it is
    // computed in size_t and checked, so no product wraps round to a small
    // buffer that a decoder would then overrun.
    if (width < 0 || height < 0 || width > kMaxDimension || height > kMaxDimension
        || size_t(width) * size_t(height) > (kMaxBufferBytes - kHeaderSize) / 4) {
        // 16384 x 8192 ends here although each side is within kMaxDimension: its 134217728 pixels
        // are ten more than the (2^29 - 40) / 4 = 134217718 that fit behind the header. The old
        // buffer is given up as well.
        freeBuffer();
        m_width = m_height = 0;
        return false;
    }
    const size_t needed = size_t(kHeaderSize) + size_t(width) * size_t(height) * 4;
    // A 10 x 10 picture holds 440 bytes. Asking for 5 x 5 needs 140: without `exact` the 440 are
    // kept, with it they are replaced. The header makes `needed` at least 40, so even a 0 x 0
    // picture gets a buffer.
    if (needed != m_allocated && (m_allocated < needed || exact || !m_buffer)) {
        freeBuffer();
        // Zeroed before the allocation is tried, so a failure leaves an empty picture and not a
        // size without pixels behind it.
        m_width = m_height = 0;
        m_buffer = static_cast<uint8_t*>(::operator new(needed, std::nothrow));
        if (m_buffer) {
            m_allocated = needed;
            m_pixels = reinterpret_cast<uint32_t*>(m_buffer + kHeaderSize);
        }
    }
    if (!m_buffer) {
        m_allocated = 0;
        return false;
    }
    return true;
}

bool Picture::resize(int32_t width, int32_t height, bool exact)
{
    if (!allocate(width, height, exact)) return false;
    m_width = width;
    m_height = height;
    // With clipping still on, this recomputes the clip for the new origin; the two lines after it
    // must follow, as they replace that result with the whole picture.
    resetOrigin();
    m_clipping = 0;
    m_clip = Rect{0, 0, width, height};
    return true;
}

bool Picture::copyTo(int32_t x, int32_t y, int32_t w, int32_t h, Picture& target) const
{
    if (!target.allocate(w, h, true)) return false;
    target.m_width = w;
    target.m_height = h;
    target.m_originX = target.m_originY = 0;
    target.m_clipping = 0;
    target.m_clip = Rect{0, 0, w, h};
    // The target's size, origin and clip are set by now, because blit cuts to them. The source
    // position 0,0 is relative to this picture's origin. With x = 10 and w = 100, the copy is cut
    // to 90 columns and target columns 0 to 9 are not written.
    target.blit(x, y, w, h, *this, 0, 0);
    return true;
}

// Describes the size at the time of the call, so it has to be called again after a resize.
void Picture::fillBitmapHeader()
{
    if (!m_buffer) return;
    uint8_t* h = m_buffer;
    std::memset(h, 0, kHeaderSize);
    putLE32(h + 0, kHeaderSize);
    putLE32(h + 4, uint32_t(m_width));
    putLE32(h + 8, uint32_t(-m_height)); // negative: rows stored top-down
    putLE16(h + 12, 1);                  // planes
    putLE16(h + 14, 32);                 // bits per pixel
    putLE32(h + 16, 0);                  // no compression
    // Cannot overflow 32 bits: allocate keeps the whole buffer within 2^29 bytes.
    putLE32(h + 20, uint32_t(m_width) * uint32_t(m_height) * 4);
    putLE32(h + 24, 1000);               // pixels per metre
    putLE32(h + 28, 1000);
    // 32 and 36: no palette entries, none important.
}

// The division rounds down: three frames side by side in 100 columns are 33 wide each, and the
// last column belongs to no frame.
int32_t Picture::getFrameWidth() const
{
    return framesVertical() ? m_width : int32_t(uint32_t(m_width) / effectiveFrameCount());
}

int32_t Picture::getFrameHeight() const
{
    return framesVertical() ? int32_t(uint32_t(m_height) / effectiveFrameCount()) : m_height;
}

// ---- origin and clipping --------------------------------------------------

void Picture::setClipRect(const Rect& rect)
{
    // An origin far outside the picture leaves an empty clip, not a wrapped one.
    const int32_t right = saturated32(int64_t(m_width) - m_originX);
    const int32_t bottom = saturated32(int64_t(m_height) - m_originY);
    Rect clip{saturated32(-int64_t(m_originX)), saturated32(-int64_t(m_originY)), right, bottom};
    // Raises the left and top edges to at least 0. In a picture 100 wide, origin 30 gives -30..70
    // and then 0..70; origin -10 gives 10..110, which stays.
    clip.intersect(Rect{0, 0, right, bottom});
    clip.intersect(rect);
    // The previous clip plays no part, so a call can widen the clip as well as narrow it. Staying
    // within the old one is the work of PictureClipScope.
    m_clip = clip;
    m_clipping = 1;
}

// Drawing now goes by drawableArea, which allows for the origin. m_clip is set without the origin,
// and clipToClipRect still cuts to it with clipping off.
void Picture::resetClipRect()
{
    m_clipping = 0;
    m_clip = Rect{0, 0, m_width, m_height};
}

void Picture::setOrigin(int32_t x, int32_t y)
{
    if (!m_clipping) {
        m_originX = x;
        m_originY = y;
        return;
    }
    // A buffer pixel is coordinate plus origin, so the clip moves by old origin minus new. Clip
    // 10..50 at origin 0 becomes -10..30 at origin 20, and setClipRect then cuts it to 0..30,
    // buffer columns 20..50. Moving the origin back does not bring columns 10..20 back.
    const int64_t shiftX = int64_t(m_originX) - x, shiftY = int64_t(m_originY) - y;
    const Rect moved{saturated32(m_clip.left + shiftX), saturated32(m_clip.top + shiftY),
                     saturated32(m_clip.right + shiftX), saturated32(m_clip.bottom + shiftY)};
    // Stored before setClipRect runs, because that works out its limits from the origin.
    m_originX = x;
    m_originY = y;
    setClipRect(moved);
}

bool Picture::clipToClipRect(Rect& rect, int32_t& dx, int32_t& dy) const
{
    // Remembered so that a rectangle given right to left can be cut in normal order and turned
    // back afterwards. When the result is false it is not turned back, so the caller should not go
    // on using `rect`.
    const bool swappedX = rect.left > rect.right;
    const bool swappedY = rect.top > rect.bottom;
    if (swappedX) std::swap(rect.left, rect.right);
    if (swappedY) std::swap(rect.top, rect.bottom);
    dx = dy = 0;
    const Rect before = rect;
    if (!rect.intersect(m_clip)) return false;
    // A rectangle 5..50 cut to a clip starting at 10 gives dx = 5 - 10 = -5. The sign is the
    // opposite of cutToDrawable's, whose dx is 0 or positive.
    if (rect.left != before.left) dx = before.left - rect.left;
    if (rect.top != before.top) dy = before.top - rect.top;
    if (swappedX) std::swap(rect.left, rect.right);
    if (swappedY) std::swap(rect.top, rect.bottom);
    return true;
}

Picture::Span Picture::drawableArea() const
{
    if (m_clipping) return Span{m_clip.left, m_clip.top, m_clip.right, m_clip.bottom};
    // With origin 30 and width 100 this is -30..70: while clipping is off, negative coordinates
    // can be drawn, whereas a clip made by setClipRect starts no lower than 0.
    return Span{-int64_t(m_originX), -int64_t(m_originY), int64_t(m_width) - m_originX, int64_t(m_height) - m_originY};
}

bool Picture::cutToDrawable(int64_t& x, int64_t& y, int64_t& w, int64_t& h, int64_t& dx, int64_t& dy) const
{
    const Span area = drawableArea();
    const int64_t left = std::max(x, area.left), top = std::max(y, area.top);
    const int64_t right = std::min(x + w, area.right), bottom = std::min(y + h, area.bottom);
    // On this return the arguments are untouched, and dx and dy stay unset if the caller did not
    // set them.
    if (left >= right || top >= bottom) return false;
    // x = -5, w = 20 against an area starting at 0 gives dx = 5, x = 0 and w = 15. Callers that
    // read from a source move their source position by dx and dy, so the remaining pixels stay the
    // same ones.
    dx = left - x;
    dy = top - y;
    x = left;
    y = top;
    w = right - left;
    h = bottom - top;
    return true;
}

PictureClipScope::PictureClipScope(Picture& picture, const Rect& rect)
    : m_picture(picture), m_originX(picture.m_originX), m_originY(picture.m_originY),
      m_clipping(picture.m_clipping), m_clip(picture.m_clip)
{
    // The initialisers above have already saved the picture's state, which this call changes.
    setClip(rect);
}

void PictureClipScope::setClip(const Rect& rect)
{
    Rect narrowed = rect;
    // Narrows the clip saved at the start, not the current one, so calls do not add up: within
    // 0..100, setClip to 10..20 and then to 50..60 leaves 50..60, not nothing.
    if (m_clipping) narrowed.intersect(m_clip);
    m_picture.setClipRect(narrowed);
}

PictureClipScope::~PictureClipScope()
{
    // Written directly, since setOrigin would shift and cut the clip. The saved rectangle comes
    // back as it was, so the picture must not be resized during a scope: the clip would be that of
    // the old size.
    m_picture.m_originX = m_originX;
    m_picture.m_originY = m_originY;
    if (m_clipping) {
        m_picture.m_clipping = 1;
        m_picture.m_clip = m_clip;
    } else {
        m_picture.resetClipRect();
    }
}

// ---- drawing --------------------------------------------------------------

void Picture::fill(uint32_t colour)
{
    // Rows have no padding, so the picture is one run of words. The colour is stored whatever its
    // alpha: 0 clears the picture here, while fillRect with 0 draws nothing.
    if (m_pixels) std::fill_n(m_pixels, size_t(m_width) * size_t(m_height), colour);
}

void Picture::flipVertical()
{
    if (!m_pixels) return;
    // Swaps rows from both ends inwards. With five rows, 0 and 4 then 1 and 3 change places, and
    // row 2 stays.
    for (int32_t i = 0, j = m_height - 1; i < j; ++i, --j)
        std::swap_ranges(row(i), row(i) + m_width, row(j));
}

void Picture::fillRect(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t colour)
{
    if (w <= 0 || h <= 0) return;
    int64_t cx = x, cy = y, cw = w, ch = h, dx, dy;
    // dx and dy go unused: a plain colour has no source position to move along.
    if (!cutToDrawable(cx, cy, cw, ch, dx, dy)) return;
    fillPixels(int32_t(cx), int32_t(cy), int32_t(cw), int32_t(ch), colour);
}

void Picture::fillPixels(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t colour)
{
    // The origin is added here and nowhere earlier; a caller that added it too would draw shifted
    // twice.
    m_fill(*this, x + m_originX, y + m_originY, w, h, colour);
}

void Picture::drawVLine(int32_t x, int32_t y, int32_t length, uint32_t colour)
{
    fillRect(x, y, 1, length, colour);
}

void Picture::drawHLine(int32_t x, int32_t y, int32_t length, uint32_t colour)
{
    fillRect(x, y, length, 1, colour);
}

void Picture::blendPixel(int32_t x, int32_t y, uint32_t colour)
{
    uint32_t& p = row(y + m_originY)[x + m_originX];
    p = applyColour(p, colour);
}

void Picture::drawLine(int32_t xs, int32_t ys, int32_t xe, int32_t ye, uint32_t colour)
{
    const Rect box = m_clipping ? m_clip : Rect{-m_originX, -m_originY, m_width - m_originX, m_height - m_originY};
    const int32_t minX = std::min(xs, xe), maxX = std::max(xs, xe);
    const int32_t minY = std::min(ys, ye), maxY = std::max(ys, ye);
    if (maxX < box.left || minX >= box.right || maxY < box.top || minY >= box.bottom) return;
    // Lets plot skip the test per pixel when both ends lie in the box, as all pixels between them
    // then do too.
    const bool inside = minX >= box.left && maxX < box.right && minY >= box.top && maxY < box.bottom;

    // Distances are doubled so that half a step stays a whole number. From (0,0) to (4,2), dx2 =
    // 8, dy2 = 4 and the error starts at 0; the pixels are (0,0), (1,1), (2,1) and (3,2).
    const int64_t dx2 = 2 * std::abs(int64_t(xe) - xs), dy2 = 2 * std::abs(int64_t(ye) - ys);
    const int32_t sx = xe >= xs ? 1 : -1, sy = ye >= ys ? 1 : -1;
    // Both coordinates move monotonically: once either has passed the far
    // side of the box, no later pixel can be inside it.
    auto past = [&](int32_t x, int32_t y) {
        return (sx > 0 ? x >= box.right : x < box.left) || (sy > 0 ? y >= box.bottom : y < box.top);
    };
    auto plot = [&](int32_t x, int32_t y) {
        if (inside || box.contains(Point{x, y})) blendPixel(x, y, colour);
    };
    int32_t x = xs, y = ys;
    if (dy2 < dx2) {
        int64_t error = dy2 - dx2 / 2;
        // Starts at the true first point even when that lies outside the box, so a cut line takes
        // the same steps as an uncut one.
        for (; x != xe; x += sx) {
            if (!inside && past(x, y)) break;
            plot(x, y);
            if (error >= 0) {
                y += sy;
                error -= dx2;
            }
            error += dy2;
        }
    } else if (dy2 > 0) {
        // Steep and exactly diagonal lines step along y. When both ends are the same point neither
        // branch runs, and nothing is drawn.
        int64_t error = dx2 - dy2 / 2;
        for (; y != ye; y += sy) {
            if (!inside && past(x, y)) break;
            plot(x, y);
            if (error >= 0) {
                x += sx;
                error -= dy2;
            }
            error += dx2;
        }
    }
}

void Picture::invertRect(int32_t x, int32_t y, int32_t w, int32_t h)
{
    if (w <= 0 || h <= 0) return;
    int64_t cx = x, cy = y, cw = w, ch = h, dx, dy;
    if (!cutToDrawable(cx, cy, cw, ch, dx, dy)) return;
    invertRectUnclipped(int32_t(cx), int32_t(cy), int32_t(cw), int32_t(ch));
}

void Picture::invertRectUnclipped(int32_t x, int32_t y, int32_t w, int32_t h)
{
    if (w <= 0 || h <= 0) return;
    for (int32_t j = 0; j < h; ++j) {
        uint32_t* p = row(y + m_originY + j) + x + m_originX;
        // The mask leaves the top byte alone, and inverting the same area twice restores it.
        for (int32_t i = 0; i < w; ++i) p[i] ^= 0xFFFFFFu;
    }
}

void Picture::blit(int32_t x, int32_t y, int32_t w, int32_t h, const Picture& source, int32_t sourceX,
                   int32_t sourceY)
{
    blitClipped(x, y, w, h, source, sourceX, sourceY);
}

// Takes 64-bit values because the frame drawing adds frame offsets and margins to 32-bit
// coordinates before calling it. The block is cut twice, to this picture and then to the source.
void Picture::blitClipped(int64_t x, int64_t y, int64_t w, int64_t h, const Picture& source, int64_t sourceX,
                          int64_t sourceY)
{
    if (w <= 0 || h <= 0 || !source.m_pixels) return;
    int64_t dx, dy;
    if (!cutToDrawable(x, y, w, h, dx, dy)) return;
    sourceX += dx;
    sourceY += dy;
    // Keep the source block inside the source picture, moving the
    // destination with its cut edges.
    const int64_t left = std::max(sourceX, -int64_t(source.m_originX));
    const int64_t top = std::max(sourceY, -int64_t(source.m_originY));
    const int64_t right = std::min(sourceX + w, int64_t(source.m_width) - source.m_originX);
    const int64_t bottom = std::min(sourceY + h, int64_t(source.m_height) - source.m_originY);
    if (left >= right || top >= bottom) return;
    // The destination moves by as much as the source's left and top edges did. At x = -5, w = 20
    // from column 0 of a source 12 wide, the first cut gives x = 0, w = 15, source column 5; the
    // second leaves columns 5..12, so 7 pixels go to x = 0.
    blitPixels(int32_t(x + (left - sourceX)), int32_t(y + (top - sourceY)), int32_t(right - left),
               int32_t(bottom - top), source, int32_t(left), int32_t(top));
}

void Picture::blitPixels(int32_t x, int32_t y, int32_t w, int32_t h, const Picture& source, int32_t sourceX,
                         int32_t sourceY)
{
    m_blit(*this, x + m_originX, y + m_originY, w, h, source, sourceX + source.m_originX,
           sourceY + source.m_originY);
}

void Picture::tile(int32_t x, int32_t y, int32_t w, int32_t h, const Picture& source, int32_t sourceX,
                   int32_t sourceY, int32_t tileW, int32_t tileH)
{
    tileClipped(x, y, w, h, source, sourceX, sourceY, tileW, tileH);
}

void Picture::tileClipped(int64_t x, int64_t y, int64_t w, int64_t h, const Picture& source, int32_t sourceX,
                          int32_t sourceY, int32_t tileW, int32_t tileH)
{
    // drawFrameInRect relies on this test: it passes a zero or negative width or height when the
    // destination has no room between the margins.
    if (w <= 0 || h <= 0 || tileW <= 0 || tileH <= 0 || !source.m_pixels) return;
    // A block reaching outside the source would be read outside its buffer.
    if (int64_t(sourceX) < -int64_t(source.m_originX) || int64_t(sourceY) < -int64_t(source.m_originY)
        || int64_t(sourceX) + tileW > int64_t(source.m_width) - source.m_originX
        || int64_t(sourceY) + tileH > int64_t(source.m_height) - source.m_originY)
        return;
    int64_t dx, dy;
    if (!cutToDrawable(x, y, w, h, dx, dy)) return;
    // The phase keeps the pattern anchored at the uncut corner. With tiles 8 wide and 5 columns
    // cut away, drawing starts 5 columns into the block: a piece of 3, then whole tiles. A cut of
    // 13 columns gives the same phase.
    tilePixels(int32_t(x), int32_t(y), int32_t(w), int32_t(h), source, sourceX, sourceY, tileW, tileH,
               sourceX + positiveModulo(dx, tileW), sourceY + positiveModulo(dy, tileH));
}

void Picture::tilePixels(int32_t x, int32_t y, int32_t w, int32_t h, const Picture& source, int32_t sourceX,
                         int32_t sourceY, int32_t tileW, int32_t tileH, int32_t phaseX, int32_t phaseY)
{
    // The phase must lie inside the block, in sourceX..sourceX + tileW - 1 and likewise downwards;
    // the remainder taken in tileClipped ensures that for its calls.
    if (tileW <= 0 || tileH <= 0) return;
    int32_t rowsLeft = h, cy = y, csy = phaseY;
    while (rowsLeft > 0) {
        const int32_t band = std::min(sourceY + tileH - csy, rowsLeft);
        if (band <= 0) return; // a phase outside the block would never advance
        int32_t columnsLeft = w, cx = x, csx = phaseX;
        while (columnsLeft > 0) {
            const int32_t piece = std::min(sourceX + tileW - csx, columnsLeft);
            if (piece <= 0) return;
            blitPixels(cx, cy, piece, band, source, csx, csy);
            // Only the first piece of a band can start in mid-block; later ones begin at the
            // block's left edge. The rows do the same with csy.
            csx = sourceX;
            columnsLeft -= piece;
            cx += piece;
        }
        cy += band;
        csy = sourceY;
        rowsLeft -= band;
    }
}

void Picture::drawFrame(int32_t x, int32_t y, const Picture& source, int32_t frame, const Rect* sourceRect)
{
    int64_t sx = 0, sy = 0, w = source.m_width, h = source.m_height;
    if (sourceRect) {
        sx = sourceRect->left;
        sy = sourceRect->top;
        w = int64_t(sourceRect->right) - sourceRect->left;
        h = int64_t(sourceRect->bottom) - sourceRect->top;
    }
    if (source.frameCount() >= 2) {
        // Frame -1 of four draws frame 0, and frame 9 draws frame 3. With fewer than two frames
        // the index is ignored.
        const int32_t f = std::clamp<int64_t>(frame, 0, int64_t(source.frameCount()) - 1);
        // Four frames stacked in 96 rows are 24 high, so frame 2 starts at row 48, and a source
        // rectangle with top 5 reads from row 53. The rectangle is cut to the source picture, not
        // to the frame, so one taller than the frame runs into the next.
        if (source.framesVertical()) sy += int64_t(f) * source.getFrameHeight();
        else sx += int64_t(f) * source.getFrameWidth();
        if (!sourceRect) {
            w = source.getFrameWidth();
            h = source.getFrameHeight();
        }
        if (sx >= source.m_width || sy >= source.m_height) return;
    }
    blitClipped(x, y, w, h, source, sx, sy);
}

void Picture::drawFrameInRect(const Rect& dest, const Picture& source, int32_t frame, const Rect* clip)
{
    if (source.marginFlags() == 0) {
        if (clip) {
            PictureClipScope scope(*this, *clip);
            drawFrame(dest.left, dest.top, source, frame);
        } else {
            drawFrame(dest.left, dest.top, source, frame);
        }
        return;
    }
    // At the picture's own size the nine parts would only put the frame
    // together again; drawn in parts as well, an alpha frame would be
    // blended twice. The frame is drawn once, directly.
    auto ofPictureSize = [&](const Rect& r) {
        return int64_t(r.right) - r.left == source.m_width && int64_t(r.bottom) - r.top == source.m_height;
    };
    if (ofPictureSize(dest) && (!clip || ofPictureSize(*clip))) {
        const Rect& corner = clip ? *clip : dest;
        PictureClipScope scope(*this, clip ? *clip : dest);
        drawFrame(corner.left, corner.top, source, frame);
        return;
    }

    int32_t fx = 0, fy = 0;
    uint32_t f = 0;
    if (source.frameCount() >= 2) {
        // Clamped as in drawFrame; the same index picks the part mask below.
        f = uint32_t(std::clamp<int64_t>(frame, 0, int64_t(source.frameCount()) - 1));
        if (source.framesVertical()) fy = int32_t(f) * source.getFrameHeight();
        else fx = int32_t(f) * source.getFrameWidth();
    }
    const bool horizontal = (source.marginFlags() & kHorizontalMargins) != 0;
    const bool vertical = (source.marginFlags() & kVerticalMargins) != 0;
    // Margins beyond any picture size are refused rather than wrapped.
    const int64_t l = horizontal ? int64_t(source.leftMargin()) : 0;
    const int64_t r = horizontal ? int64_t(source.rightMargin()) : 0;
    const int64_t t = vertical ? int64_t(source.topMargin()) : 0;
    const int64_t b = vertical ? int64_t(source.bottomMargin()) : 0;
    const int64_t innerW64 = int64_t(source.getFrameWidth()) - l - r;
    const int64_t innerH64 = int64_t(source.getFrameHeight()) - t - b;
    // Margins that leave no centre draw nothing. A frame 30 wide with side margins of 8 has iw =
    // 14.
    if (innerW64 <= 0 || innerH64 <= 0) return;
    const int32_t L = int32_t(l), R = int32_t(r), T = int32_t(t), B = int32_t(b);
    const int32_t iw = int32_t(innerW64), ih = int32_t(innerH64);
    // A frame without a mask of its own counts as 0, which leaves no part out.
    const uint32_t mask = f < source.m_partMasks.size() ? source.m_partMasks[f] : 0;
    auto drawn = [mask](uint32_t part) { return (mask & part) == 0; };

    // Keeps the parts within the clip, or within `dest`, and within any clip already set; leaving
    // the function restores the old one.
    PictureClipScope scope(*this, clip ? *clip : dest);
    // Destination edges in 64 bits: a rectangle near 2^31 would wrap.
    const int64_t dl = dest.left, dt = dest.top;
    const int64_t re = int64_t(dest.right) - R, be = int64_t(dest.bottom) - B;
    // For a destination 0..100 with side margins of 8, re = 92 and midW = 84, six repeats of a
    // 14-wide centre. For one 10 wide, re = 2 and midW = -6: the middle is skipped, and the right
    // corners are drawn over the left ones.
    const int64_t midW = re - (dl + L), midH = be - (dt + T);
    if (T > 0) {
        if (L > 0 && drawn(PartTopLeft)) blitClipped(dl, dt, L, T, source, fx, fy);
        if (drawn(PartTop)) tileClipped(dl + L, dt, midW, T, source, fx + L, fy, iw, T);
        if (R > 0 && drawn(PartTopRight)) blitClipped(re, dt, R, T, source, fx + L + iw, fy);
    }
    // Without vertical margins T and B are 0 and midH is the full height, so this row of three
    // parts is the whole drawing.
    if (L > 0 && drawn(PartLeft)) tileClipped(dl, dt + T, L, midH, source, fx, fy + T, L, ih);
    if (drawn(PartCentre)) tileClipped(dl + L, dt + T, midW, midH, source, fx + L, fy + T, iw, ih);
    if (R > 0 && drawn(PartRight)) tileClipped(re, dt + T, R, midH, source, fx + L + iw, fy + T, R, ih);
    if (B > 0) {
        if (L > 0 && drawn(PartBottomLeft)) blitClipped(dl, be, L, B, source, fx, fy + T + ih);
        if (drawn(PartBottom)) tileClipped(dl + L, be, midW, B, source, fx + L, fy + T + ih, iw, B);
        if (R > 0 && drawn(PartBottomRight)) blitClipped(re, be, R, B, source, fx + L + iw, fy + T + ih);
    }
}

} // namespace Hcy::UIA
