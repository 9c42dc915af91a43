#pragma once
// Scopes the panels' controls draw and hit-test with; each puts back what
// it found when it ends, so nested drawing code cannot leave a picture
// shifted or clipped for whoever draws next.
//
// - Hcy::UIA::PictureClipScope (libs/uia/Picture.h): the clip narrowed to
//   a rectangle within the clip the picture had.
// - PictureOffsetScope: the origin moved by an offset, the clip as it was.
// - OriginScope: any coordinate pair (a control's scroll position, a
//   drawing cursor) written back at the end.
//
// GUI thread.

#include "libs/uia/Geometry.h"
#include "libs/uia/Picture.h"

class PictureOffsetScope {
public:
    PictureOffsetScope(Hcy::UIA::Picture& picture, Hcy::UIA::Point offset)
        : m_picture(picture), m_originX(picture.originX()), m_originY(picture.originY()),
          m_clipping(picture.isClipping()), m_clip(m_clipping ? picture.clipRect() : Hcy::UIA::Rect{})
    {
        picture.setOrigin(m_originX + offset.x, m_originY + offset.y);
    }
    // The origin first: the picture keeps its clip on the buffer while the
    // origin moves, so the clip read at the start is valid again only at
    // the old origin.
    ~PictureOffsetScope()
    {
        m_picture.setOrigin(m_originX, m_originY);
        if (m_clipping) m_picture.setClipRect(m_clip);
        else m_picture.resetClipRect();
    }
    PictureOffsetScope(const PictureOffsetScope&) = delete;
    PictureOffsetScope& operator=(const PictureOffsetScope&) = delete;

private:
    Hcy::UIA::Picture& m_picture;
    int32_t m_originX;
    int32_t m_originY;
    bool m_clipping;
    Hcy::UIA::Rect m_clip;
};

class OriginScope {
public:
    explicit OriginScope(Hcy::UIA::Point& point) : m_point(point), m_saved(point) {}
    ~OriginScope() { m_point = m_saved; }
    OriginScope(const OriginScope&) = delete;
    OriginScope& operator=(const OriginScope&) = delete;

private:
    Hcy::UIA::Point& m_point;
    Hcy::UIA::Point m_saved;
};
