#pragma once
// Picture: the drawing surface of the windowing library. A 32-bit pixel
// buffer (words 0xAARRGGBB, blue in the lowest byte; rows top-down, no
// padding) with a drawing origin, an optional clip rectangle and the frame
// layout of PictureProperties. Controls paint into pictures, skin pictures
// and cover art are pictures, and a window shows its back-buffer picture
// through a device context (DeviceContext.h).
//
// Coordinates: every drawing operation's (x, y) is relative to the origin,
// i.e. buffer pixel (x + originX, y + originY). The clip rectangle is kept
// in the same origin-relative coordinates.
//
// Colours handed to drawing operations decide by their alpha byte a how they
// are applied: 255 stores the colour, 0 draws nothing, 1..254 tints: each
// colour channel becomes (colour * a + pixel * (256 - a)) >> 8 and the alpha
// byte of the result is 0.
//
// Block copies (blit) from a source whose alpha flag is set blend per source
// pixel s of alpha a: 255 stores s, 0 leaves the destination, otherwise each
// channel becomes (s * a + d * (255 - a)) >> 8 and the alpha byte becomes a.
// A source without the flag is copied as it is.
//
// "Clipped" operations cut their rectangle to the clip rectangle when
// clipping is on, else to the picture, and draw nothing when the cut leaves
// nothing. The cut is done in 64 bits: a coordinate near 2^31 plus a size
// would wrap round to the other side of the picture in 32. The
// unclipped forms (fillPixels, blitPixels, tilePixels, invertRectUnclipped,
// blendPixel) never check. Source blocks of the clipped blit and tile are
// also cut to the source picture, so a block that reaches outside the
// source never reads outside its buffer.
//
// The buffer keeps 40 bytes in front of the pixels for the bitmap header a
// display path may want beside the pixels (fillBitmapHeader), so a picture
// reaches the screen without a copy. Sizes are capped: width and height at
// kMaxDimension, the whole buffer at kMaxBufferBytes; pictures come from
// outside (cover art), and a larger request is an allocation failure.
//
// One thread at a time; no lock.

#include "libs/uia/Geometry.h"
#include "libs/uia/PictureProperties.h"

#include <cstddef>
#include <cstdint>
#include <vector>

struct jpeg_decompress_struct;

namespace Hcy::GP {
class Stream;
}

namespace Hcy::UIA {

class Picture;

namespace DETAIL {
// The two routines a picture draws rectangles and block copies with, chosen
// once by the processor's features. Coordinates are buffer coordinates (the
// origin already applied); nothing is clipped.
using FillRoutine = void (*)(Picture& picture, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t colour);
using BlitRoutine = void (*)(Picture& target, int32_t x, int32_t y, int32_t w, int32_t h, const Picture& source,
                             int32_t sourceX, int32_t sourceY);
enum class PixelVariant { Portable, Sse, Sse2 };
struct PixelRoutines {
    FillRoutine fill;
    BlitRoutine blit;
};
// SSE2 when the feature word has it (bit 3), else SSE (bit 1), else portable.
PixelVariant pixelVariantFor(uint32_t cpuFeatures);
PixelRoutines pixelRoutines(PixelVariant variant);
} // namespace DETAIL

class Picture : public PictureProperties {
public:
    static constexpr int32_t kHeaderSize = 40;
    static constexpr int32_t kMaxDimension = 32768;
    static constexpr size_t kMaxBufferBytes = size_t(512) << 20;
    // Part-mask bits of drawFrameInRect: a set bit leaves that part out.
    enum PartMask : uint32_t {
        PartTopLeft = 1u << 0, PartTop = 1u << 1, PartTopRight = 1u << 2,
        PartLeft = 1u << 3, PartCentre = 1u << 4, PartRight = 1u << 5,
        PartBottomLeft = 1u << 6, PartBottom = 1u << 7, PartBottomRight = 1u << 8,
    };

    // No buffer, 0 x 0, clipping off, origin 0,0, default properties; the
    // pixel routines chosen by the processor features of the base library.
    Picture();
    Picture(const Picture&) = delete;
    Picture& operator=(const Picture&) = delete;
    ~Picture() override;

    // ---- buffer ----------------------------------------------------------
    // Makes room for width x height pixels: 40 + width * height * 4 bytes.
    // A buffer of another size is replaced when it is too small or `exact`
    // is asked (width and height become 0 meanwhile); otherwise it is kept.
    // Pixels are not cleared. False, with no buffer (allocated size 0), when
    // the size is negative or beyond the caps or the allocation fails.
    virtual bool allocate(int32_t width, int32_t height, bool exact);
    // allocate, then on success: the size stored, origin 0,0, clipping off,
    // clip rectangle the whole picture.
    bool resize(int32_t width, int32_t height, bool exact);
    // Makes `target` a w x h picture (exact allocation, origin 0,0, clipping
    // off) and block-copies the w x h block at 0,0 of this picture to (x, y)
    // of it. With x = y = 0 this clones a picture.
    bool copyTo(int32_t x, int32_t y, int32_t w, int32_t h, Picture& target) const;

    int32_t width() const { return m_width; }
    int32_t height() const { return m_height; }
    bool hasPixels() const { return m_pixels != nullptr; }
    uint32_t* pixels() { return m_pixels; }
    const uint32_t* pixels() const { return m_pixels; }
    // Buffer row y (not origin-relative).
    uint32_t* row(int32_t y) { return m_pixels + size_t(y) * size_t(m_width); }
    const uint32_t* row(int32_t y) const { return m_pixels + size_t(y) * size_t(m_width); }
    // Buffer pixel (x, y), not origin-relative.
    uint32_t pixel(int32_t x, int32_t y) const { return row(y)[x]; }
    size_t allocatedSize() const { return m_allocated; }
    int32_t headerSize() const { return kHeaderSize; }
    // The 40 bytes in front of the pixels: the bitmap header record of a
    // top-down 32-bit picture (size 40, width, -height, 1 plane, 32 bits, no
    // compression, width * height * 4 image bytes, 1000 pixels per metre both
    // ways, no palette), little-endian.
    void fillBitmapHeader();
    const uint8_t* bitmapHeader() const { return m_buffer; }

    // ---- frames ----------------------------------------------------------
    int32_t getFrameWidth() const;
    int32_t getFrameHeight() const;
    // One mask per frame for drawFrameInRect; empty unless a caller fills it.
    std::vector<uint32_t>& partMasks() { return m_partMasks; }
    const std::vector<uint32_t>& partMasks() const { return m_partMasks; }

    // ---- origin and clipping ---------------------------------------------
    // clip := {0, 0, width - originX, height - originY}, cut to not reach
    // left of or above the origin, intersected with `rect`; clipping on.
    void setClipRect(const Rect& rect);
    // Clipping off; clip rectangle {0, 0, width, height}.
    void resetClipRect();
    // With clipping on, the clip stays where it was on the buffer.
    void setOrigin(int32_t x, int32_t y);
    void resetOrigin() { setOrigin(0, 0); }
    int32_t originX() const { return m_originX; }
    int32_t originY() const { return m_originY; }
    bool isClipping() const { return m_clipping != 0; }
    const Rect& clipRect() const { return m_clip; }
    // Cuts `rect` to the clip rectangle. A rectangle given the wrong way
    // round is handled as its normalised form and handed back the same way
    // round. dx and dy are how far the left and top edges moved, as
    // old - new (0 or negative). False when nothing is left.
    bool clipToClipRect(Rect& rect, int32_t& dx, int32_t& dy) const;

    // ---- drawing (origin-relative) ---------------------------------------
    // Every pixel := colour; origin, clip and alpha ignored.
    void fill(uint32_t colour);
    // Upside down.
    void flipVertical();
    void fillRect(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t colour);
    void fillRectArea(const Rect& rect, uint32_t colour)
    {
        fillRect(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, colour);
    }
    void fillPixels(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t colour);
    void drawVLine(int32_t x, int32_t y, int32_t length, uint32_t colour);
    void drawHLine(int32_t x, int32_t y, int32_t length, uint32_t colour);
    void blendPixel(int32_t x, int32_t y, uint32_t colour);
    // Bresenham line; the end point is not drawn; cut to the clip (or the
    // picture) pixel by pixel.
    void drawLine(int32_t xs, int32_t ys, int32_t xe, int32_t ye, uint32_t colour);
    // XOR 0xFFFFFF, alpha kept.
    void invertRect(int32_t x, int32_t y, int32_t w, int32_t h);
    void invertRectUnclipped(int32_t x, int32_t y, int32_t w, int32_t h);
    // Source coordinates are relative to the source's origin.
    void blit(int32_t x, int32_t y, int32_t w, int32_t h, const Picture& source, int32_t sourceX, int32_t sourceY);
    void blitPixels(int32_t x, int32_t y, int32_t w, int32_t h, const Picture& source, int32_t sourceX,
                    int32_t sourceY);
    // Fills the rectangle with repeats of the source block (sourceX, sourceY,
    // tileW, tileH); the repeats stay anchored at the rectangle's unclipped
    // top-left corner.
    void tile(int32_t x, int32_t y, int32_t w, int32_t h, const Picture& source, int32_t sourceX, int32_t sourceY,
              int32_t tileW, int32_t tileH);
    // Unclipped tiling that starts inside the block at (phaseX, phaseY),
    // source coordinates of the block.
    void tilePixels(int32_t x, int32_t y, int32_t w, int32_t h, const Picture& source, int32_t sourceX,
                    int32_t sourceY, int32_t tileW, int32_t tileH, int32_t phaseX, int32_t phaseY);
    // One frame of `source` at (x, y): the frame index is clamped to the
    // frame count; with a source rectangle its position and size are taken
    // (then moved to the frame), else the whole frame.
    void drawFrame(int32_t x, int32_t y, const Picture& source, int32_t frame, const Rect* sourceRect = nullptr);
    // One frame drawn into `dest`: with the source's margins in use, corners
    // unscaled, edges and centre tiled (nine parts, the frame's part mask
    // leaving parts out); without margins the frame at dest's corner. Drawn
    // inside `clip` when given, else inside `dest`.
    void drawFrameInRect(const Rect& dest, const Picture& source, int32_t frame, const Rect* clip = nullptr);

    // ---- reading files (PictureReaders.cpp) ------------------------------
    // Tries PNG, then JPEG, then TGA, seeking the storage back to where it
    // was between tries. detectAlpha sets the alpha flag from the pixels.
    bool load(GP::Stream& stream, bool detectAlpha);
    bool readPNG(GP::Stream& stream, bool detectAlpha);
    bool readJPEG(GP::Stream& stream, bool detectAlpha);
    bool readTGA(GP::Stream& stream, bool detectAlpha);
    // The ICC profile of the APP2 markers a decompressor saved, joined in
    // sequence order; false when there is none or the chunks do not make one.
    static bool readICCProfile(jpeg_decompress_struct* decompressor, std::vector<uint8_t>& profile);

    // ---- pixel routines --------------------------------------------------
    DETAIL::PixelVariant pixelVariant() const { return m_variant; }
    // Chooses another variant (tests and benchmarks compare them).
    void setPixelVariant(DETAIL::PixelVariant variant);

private:
    friend class PictureClipScope;
    // The clip rectangle with clipping on, else the picture, origin-relative.
    struct Span {
        int64_t left, top, right, bottom;
    };
    Span drawableArea() const;
    // Cuts {x, y, x + w, y + h} (w, h > 0) to the drawable area; false when
    // nothing is left. dx and dy: how far the left and top edges moved in.
    bool cutToDrawable(int64_t& x, int64_t& y, int64_t& w, int64_t& h, int64_t& dx, int64_t& dy) const;
    void blitClipped(int64_t x, int64_t y, int64_t w, int64_t h, const Picture& source, int64_t sourceX,
                     int64_t sourceY);
    void tileClipped(int64_t x, int64_t y, int64_t w, int64_t h, const Picture& source, int32_t sourceX,
                     int32_t sourceY, int32_t tileW, int32_t tileH);
    void selectPixelRoutines();
    void freeBuffer();

    DETAIL::FillRoutine m_fill = nullptr;
    DETAIL::BlitRoutine m_blit = nullptr;
    DETAIL::PixelVariant m_variant = DETAIL::PixelVariant::Portable;
    uint8_t* m_buffer = nullptr;
    uint32_t* m_pixels = nullptr;
    int32_t m_width = 0;
    int32_t m_height = 0;
    size_t m_allocated = 0;
    uint8_t m_clipping = 0;
    Rect m_clip;
    int32_t m_originX = 0;
    int32_t m_originY = 0;
    std::vector<uint32_t> m_partMasks;
};

// Narrows a picture's clip to a rectangle (within the clip it had) for its
// lifetime, then restores the origin, clip flag and clip rectangle it found.
// Scopes nest.
class PictureClipScope {
public:
    PictureClipScope(Picture& picture, const Rect& rect);
    ~PictureClipScope();
    // Another clip for the rest of the scope: the rectangle within the clip
    // the picture had when the scope began (when it was clipping then).
    void setClip(const Rect& rect);
    PictureClipScope(const PictureClipScope&) = delete;
    PictureClipScope& operator=(const PictureClipScope&) = delete;

private:
    Picture& m_picture;
    int32_t m_originX;
    int32_t m_originY;
    uint8_t m_clipping;
    Rect m_clip;
};

} // namespace Hcy::UIA
