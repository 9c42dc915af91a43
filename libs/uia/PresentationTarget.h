#pragma once
// What a device context draws onto: a window's presentation surface (the X
// window's image) or, for off-screen work, a picture. The device context
// hands it whole blocks of 32-bit top-down pictures; pens, brushes and the
// raster mode are passed on as they are selected so that a surface that
// draws lines itself can follow them.

#include <cstdint>

namespace Hcy::UIA {

class Brush;
class Pen;
class Picture;

class PresentationTarget {
public:
    virtual ~PresentationTarget() = default;
    // Copies the w x h block at (sourceX, sourceY) of the picture (buffer
    // coordinates) to (x, y), cut to the picture and to the surface; pixels
    // are copied as they are, alpha and all. Returns the rows copied, 0 when
    // nothing was.
    virtual int32_t putPicture(int32_t x, int32_t y, int32_t w, int32_t h, const Picture& picture, int32_t sourceX,
                               int32_t sourceY) = 0;
    // RasterMode values (GDIObjects.h).
    virtual void setRasterMode(int32_t mode) { (void)mode; }
    // Null selects the stock pen (black) or brush (white).
    virtual void selectPen(const Pen* pen) { (void)pen; }
    virtual void selectBrush(const Brush* brush) { (void)brush; }
};

// A surface over a picture the caller keeps alive.
class PictureTarget : public PresentationTarget {
public:
    explicit PictureTarget(Picture& picture) : m_picture(picture) {}
    int32_t putPicture(int32_t x, int32_t y, int32_t w, int32_t h, const Picture& picture, int32_t sourceX,
                       int32_t sourceY) override;
    Picture& picture() { return m_picture; }

private:
    Picture& m_picture;
};

} // namespace Hcy::UIA
