#pragma once
// Device contexts: the last step of painting, which puts a picture (the
// window's back buffer, Picture.h) onto a presentation surface.
//
// A window attaches its device context to its surface for the span of one
// paint: attach, set the paint rectangle, deliver the paint event, clear the
// paint rectangle, detach. Outside that span the context is detached. While
// attached it carries an origin added to every drawPicture, the pen and
// brush selected (GDIObjects.h) and the raster mode.
//
// PictureDC is a device context over an off-screen picture of its own (the
// drag image is made in one); detachBitmap hands the picture to the caller.
//
// GUI thread only; nothing is locked.

#include "libs/uia/GDIObjects.h"
#include "libs/uia/Geometry.h"
#include "libs/uia/PresentationTarget.h"

#include <cstdint>
#include <memory>

namespace Hcy::UIA {

class Picture;

namespace DETAIL {

// The owner links by which a context sits in the owner lists of the pen and
// of the brush it has selected.
class DCPenLink : public GDIObjectOwner {};
class DCBrushLink : public GDIObjectOwner {};

class DCStatus : public DCPenLink, public DCBrushLink {
public:
    // The owner's answer when its pen or brush is destroyed: the stock
    // object instead.
    void release(GDIObject& object) override;
    // Selects the stock pen when asked, leaves the pen's owner list; pen
    // null, colour key kNoColourKey.
    void releasePen(bool selectStock);
    void releaseBrush(bool selectStock);

    PresentationTarget* handle = nullptr;
    Pen* pen = nullptr;
    uint32_t penKey = kNoColourKey;
    int32_t rasterMode = RasterCopyPen;
    Brush* brush = nullptr;
    uint32_t brushKey = kNoColourKey;
};

} // namespace DETAIL

class DeviceContext {
public:
    // Detached, origin 0,0, no paint rectangle, no pen or brush.
    DeviceContext();
    DeviceContext(const DeviceContext&) = delete;
    DeviceContext& operator=(const DeviceContext&) = delete;
    // A pen or brush still selected is left (its owner list must not keep
    // a destroyed context).
    virtual ~DeviceContext();

    // Origin 0,0, raster mode RasterCopyPen, colour keys kNoColourKey.
    void attach(PresentationTarget* target);
    // Copy mode set again when a paint changed it; the pen and brush
    // deselected (stock objects); no surface afterwards.
    void detach();
    PresentationTarget* target() const { return m_handle; }
    bool isAttached() const { return m_handle != nullptr; }

    void setOrigin(int32_t x, int32_t y)
    {
        m_originX = x;
        m_originY = y;
    }
    int32_t originX() const { return m_originX; }
    int32_t originY() const { return m_originY; }
    // The rectangle the current paint covers; null outside a paint. The
    // caller keeps it alive while set.
    void setPaintRect(const Rect* paintRect) { m_paintRect = paintRect; }
    const Rect* paintRect() const { return m_paintRect; }

    // Puts a picture at (x + originX, y + originY). The source block is the
    // rectangle given, else the whole picture; for a picture of 2 or more
    // frames the block moves to the frame (index clamped to the count) and,
    // without a rectangle, is one frame in size. The picture's bitmap header
    // is filled. Returns the surface's result (rows copied); 0 without
    // pixels or surface.
    int32_t drawPicture(int32_t x, int32_t y, Picture& picture, int32_t frame, const Rect* sourceRect = nullptr);
    // Puts the part of the picture under the paint rectangle at the same
    // place; a right or bottom of 0 stands for the whole picture. The origin
    // is not applied. 0 without a paint rectangle, pixels or surface.
    int32_t blitPicture(Picture& picture);

    // Selects a pen (the context joins its owner list) and applies its
    // raster mode; the colour key is remembered. Null deselects.
    void selectPen(Pen* pen, uint32_t colourKey);
    // The cached pen of the colour, selected; null while the caches are
    // not initialised.
    Pen* selectPenColour(uint32_t colour);
    void selectBrush(Brush* brush, uint32_t colourKey);
    Brush* selectBrushColour(uint32_t colour);
    void setRasterMode(int32_t mode);

    const DETAIL::DCStatus& status() const { return *m_status; }

private:
    PresentationTarget* m_handle = nullptr;
    int32_t m_originX = 0;
    int32_t m_originY = 0;
    std::unique_ptr<DETAIL::DCStatus> m_status;
    const Rect* m_paintRect = nullptr;
};

class PictureDC : public DeviceContext {
public:
    // A context attached to a new width x height picture of its own (its
    // pixels not cleared). When the picture cannot be made the context
    // draws nothing.
    PictureDC(int32_t width, int32_t height);
    ~PictureDC() override;

    int32_t width() const { return m_width; }
    int32_t height() const { return m_height; }
    // The picture, while the context holds it.
    Picture* bitmap() { return m_bitmap.get(); }
    // Detaches and hands the picture over; the context holds none after.
    std::unique_ptr<Picture> detachBitmap();

private:
    int32_t m_width;
    int32_t m_height;
    std::unique_ptr<Picture> m_bitmap;
    std::unique_ptr<PictureTarget> m_target;
};

} // namespace Hcy::UIA
