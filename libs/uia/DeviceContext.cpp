/*
 * Puts pictures onto a presentation target and tracks the pen, brush and raster mode selected
 * there. drawPicture and blitPicture work out the source block and the destination, then hand both
 * to the target's putPicture; PictureTarget answers by copying rows in memory. The status object
 * repeats the context's target pointer and is linked into the selected pen and brush, so
 * selecting, releasing and detaching must keep pointers and links in step.
 */
#include "libs/uia/DeviceContext.h"

#include "libs/uia/Picture.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace Hcy::UIA {

int32_t PictureTarget::putPicture(int32_t x, int32_t y, int32_t w, int32_t h, const Picture& picture,
                                  int32_t sourceX, int32_t sourceY)
{
    if (!m_picture.hasPixels() || !picture.hasPixels()) return 0;
    Rect place, block;
    if (!cutBlockCopy(x, y, w, h, sourceX, sourceY, Size{picture.width(), picture.height()},
                      Size{m_picture.width(), m_picture.height()}, place, block))
        return 0;
    // Each row moves four bytes a pixel, so a cut 10 pixels wide copies 40 bytes. Rows are looked
    // up separately in each picture because their widths may differ.
    for (int32_t j = 0; j < place.height(); ++j)
        std::memmove(m_picture.row(place.top + j) + place.left, picture.row(block.top + j) + block.left,
                     size_t(place.width()) * 4);
    return place.height();
}

namespace DETAIL {

void DCStatus::release(GDIObject& object)
{
    if (&object == pen) releasePen(true);
    if (&object == brush) releaseBrush(true);
}

void DCStatus::releasePen(bool selectStock)
{
    // The stock pen is selected first, while the old pen is still whole, and only then is the link
    // taken out.
    if (selectStock && handle) handle->selectPen(nullptr);
    // The status has two GDIObjectOwner bases; the cast names the one that sits in the pen's list.
    if (pen) pen->unlinkOwner(static_cast<DCPenLink&>(*this));
    penKey = kNoColourKey;
    pen = nullptr;
}

void DCStatus::releaseBrush(bool selectStock)
{
    if (selectStock && handle) handle->selectBrush(nullptr);
    if (brush) brush->unlinkOwner(static_cast<DCBrushLink&>(*this));
    brushKey = kNoColourKey;
    brush = nullptr;
}

} // namespace DETAIL

DeviceContext::DeviceContext() : m_status(std::make_unique<DETAIL::DCStatus>()) {}

DeviceContext::~DeviceContext()
{
    // False keeps the destructor from calling the surface, which may already be gone.
    if (m_status->pen) m_status->releasePen(false);
    if (m_status->brush) m_status->releaseBrush(false);
}

void DeviceContext::attach(PresentationTarget* target)
{
    // Only fields are reset and the target is not called, so it is expected to be in copy mode
    // already.
    m_handle = target;
    m_status->handle = target;
    m_originX = m_originY = 0;
    m_status->rasterMode = RasterCopyPen;
    m_status->penKey = kNoColourKey;
    m_status->brushKey = kNoColourKey;
}

void DeviceContext::detach()
{
    DETAIL::DCStatus& s = *m_status;
    // The raster mode and the stock objects are set through s.handle, so the handle is cleared
    // last.
    if (s.rasterMode != RasterCopyPen) {
        if (s.handle) s.handle->setRasterMode(RasterCopyPen);
        s.rasterMode = RasterCopyPen;
    }
    if (s.pen) s.releasePen(true);
    if (s.brush) s.releaseBrush(true);
    s.handle = nullptr;
    m_handle = nullptr;
}

int32_t DeviceContext::drawPicture(int32_t x, int32_t y, Picture& picture, int32_t frame, const Rect* sourceRect)
{
    if (!picture.hasPixels() || !m_handle) return 0;
    int32_t sx = 0, sy = 0, w = picture.width(), h = picture.height();
    if (sourceRect) {
        sx = sourceRect->left;
        sy = sourceRect->top;
        // A rectangle wider than 2^31 would wrap to a negative width.
        w = int32_t(std::min<int64_t>(int64_t(sourceRect->right) - sourceRect->left, INT32_MAX));
        h = int32_t(std::min<int64_t>(int64_t(sourceRect->bottom) - sourceRect->top, INT32_MAX));
    }
    if (picture.frameCount() > 1) {
        // With 4 frames of width 32 side by side, frame 9 is held at 3 and sx moves by 96; a
        // source rectangle starting at 5 then reads from 101.
        const int32_t f = int32_t(std::clamp<int64_t>(frame, 0, int64_t(picture.frameCount()) - 1));
        if (picture.framesVertical()) sy += f * picture.getFrameHeight();
        else sx += f * picture.getFrameWidth();
        if (!sourceRect) {
            w = picture.getFrameWidth();
            h = picture.getFrameHeight();
        }
    }
    picture.fillBitmapHeader();
    // Past the 32-bit range is past every surface: held at its end, not wrapped.
    auto held = [](int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
    return m_handle->putPicture(held(int64_t(x) + m_originX), held(int64_t(y) + m_originY), w, h, picture, sx, sy);
}

int32_t DeviceContext::blitPicture(Picture& picture)
{
    if (!m_paintRect || !picture.hasPixels() || !m_handle) return 0;
    Rect r = *m_paintRect;
    // Either zero replaces both edges, while left and top stay: 10,5,0,0 over a 200 x 100 picture
    // copies 190 x 95 pixels from 10,5.
    if (r.right == 0 || r.bottom == 0) {
        r.right = picture.width();
        r.bottom = picture.height();
    }
    picture.fillBitmapHeader();
    return m_handle->putPicture(r.left, r.top, r.width(), r.height(), picture, r.left, r.top);
}

void DeviceContext::selectPen(Pen* pen, uint32_t colourKey)
{
    DETAIL::DCStatus& s = *m_status;
    if (!pen) {
        if (s.pen) s.releasePen(true);
        return;
    }
    if (s.pen != pen) {
        // No stock pen in between, as the new pen is selected on the surface just below.
        if (s.pen) s.releasePen(false);
        pen->linkOwner(static_cast<DETAIL::DCPenLink&>(s));
        s.pen = pen;
        if (s.handle) s.handle->selectPen(pen);
    }
    // Set after the release, which resets the key, and also when the same pen is selected again
    // under another colour. The top byte is dropped: 0xFF112233 is kept as 0x112233.
    s.penKey = colourKey & 0xFFFFFF;
    if (pen->rasterMode() != s.rasterMode) setRasterMode(pen->rasterMode());
}

Pen* DeviceContext::selectPenColour(uint32_t colour)
{
    Pen* pen = cachedPen(colour);
    // Without a cached pen the current selection stays as it was.
    if (pen) selectPen(pen, colour);
    return pen;
}

void DeviceContext::selectBrush(Brush* brush, uint32_t colourKey)
{
    DETAIL::DCStatus& s = *m_status;
    if (!brush) {
        if (s.brush) s.releaseBrush(true);
        return;
    }
    // Same order as in selectPen, but a brush brings no raster mode with it.
    if (s.brush != brush) {
        if (s.brush) s.releaseBrush(false);
        brush->linkOwner(static_cast<DETAIL::DCBrushLink&>(s));
        s.brush = brush;
        if (s.handle) s.handle->selectBrush(brush);
    }
    s.brushKey = colourKey & 0xFFFFFF;
}

Brush* DeviceContext::selectBrushColour(uint32_t colour)
{
    Brush* brush = cachedBrush(colour);
    if (brush) selectBrush(brush, colour);
    return brush;
}

void DeviceContext::setRasterMode(int32_t mode)
{
    if (m_status->handle) m_status->handle->setRasterMode(mode);
    // Recorded even without a surface; detach compares this value to decide whether copy mode must
    // be set again.
    m_status->rasterMode = mode;
}

PictureDC::PictureDC(int32_t width, int32_t height)
    : m_width(width), m_height(height), m_bitmap(std::make_unique<Picture>())
{
    m_bitmap->resize(width, height, true);
    // The target refers to the picture, so it is made after it and, being declared later,
    // destroyed before it.
    m_target = std::make_unique<PictureTarget>(*m_bitmap);
    attach(m_target.get());
}

PictureDC::~PictureDC()
{
    // Detached here because m_target is destroyed before the base destructor runs, and detach
    // still calls it. A null bitmap means detachBitmap has done this already.
    if (m_bitmap) detach();
}

std::unique_ptr<Picture> PictureDC::detachBitmap()
{
    detach();
    // The target goes before the picture leaves, so nothing here still draws into what the caller
    // now owns. A second call returns null.
    m_target.reset();
    return std::move(m_bitmap);
}

} // namespace Hcy::UIA
