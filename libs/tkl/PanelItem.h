#pragma once
// The background of something the toolkit draws: nothing, a solid colour,
// or one frame of a skin picture, either at the picture's own size or
// fitted into a rectangle with the picture's nine-slice margins. Forms use
// one as their background, scroll bars are made of them, and every caption
// sits on one (TextPanelItem.h).
//
// Panel record (little-endian, inside form and control records):
//   u32 version        0 or 1 (read alike; written 1; above 1 is fatal)
//   u32 type           TextPanelType
//   u32 colour         0xAARRGGBB
//   picture reference  u32 version, u32 picture id
//
// GUI thread only.

#include "libs/tkl/PictureManager.h"
#include "libs/uia/Geometry.h"

#include <cstdint>

namespace Hcy::GP {
class Stream;
}

namespace Hcy::TKL {

// What a panel shows. Sliders choose their text backgrounds by the same
// values.
enum TextPanelType : int32_t {
    TextPanelNone = 0,
    TextPanelColour = 1,          // the colour
    TextPanelPicture = 2,         // a picture frame at its own size
    TextPanelPictureFitted = 3,   // a picture frame fitted to the rectangle
};

namespace DETAIL {

class PanelItem {
public:
    static constexpr uint32_t kRecordVersion = 1;
    static constexpr uint32_t kDefaultColour = 0xFFB0B0B0;

    PanelItem() = default;
    PanelItem(const PanelItem&) = delete;
    PanelItem& operator=(const PanelItem&) = delete;
    // Releases nothing: the owner releases the picture first.
    virtual ~PanelItem() = default;

    // Reads the record into a released panel; whether the stream is good. A
    // version above 1 ends the process ("Invalid Panel Item resource
    // version!").
    virtual bool read(GP::Stream& stream);
    // Version 1, type, colour, picture reference; whether the stream took it.
    virtual bool write(GP::Stream& stream) const;

    // Each true when the value changed.
    bool setType(uint32_t type);
    bool setColour(uint32_t argb);
    // Assigns the picture reference (ResourceManagerBase.h): true when the
    // look changed.
    bool setPictureId(uint32_t id, PictureManager* pictures);
    bool acquire(PictureManager* pictures);
    void release(PictureManager* pictures);
    // Shows a picture no manager owns (cover art); the caller keeps it alive
    // while it is shown. Over a loaded picture of an id the id stays, so the
    // later release still gives the id's use back, and null shows the id's
    // picture again; with an id whose picture is not loaded the id is
    // dropped; without an id the picture is simply kept.
    void setPictureObject(UIA::Picture* picture);

    // Whether what lies behind shows through: a colour below full alpha, a
    // loaded picture with transparency, or nothing to draw at all.
    bool isTransparent() const;
    // Sizes the rectangle (from its top-left corner) to the picture's frame:
    // both ways for a picture at its own size, for a fitted picture only
    // along the axes without nine-slice margins. Other panels leave it.
    void fitRect(UIA::Rect& rect) const;
    // Draws into `rect` what lies inside `update` (the part that needs
    // repainting): the colour over `update`; the frame at its own size from
    // rect's corner (only its part inside `update`), the frame index clamped
    // to the picture's frames; or the frame fitted into `rect` (an index
    // beyond the frames draws frame 0).
    void draw(UIA::Picture& target, const UIA::Rect& rect, int32_t frame, const UIA::Rect& update) const;

    uint32_t type() const { return m_type; }
    uint32_t colour() const { return m_colour; }
    uint32_t pictureId() const { return m_picture.id(); }
    UIA::Picture* picture() const { return m_picture.get(); }

private:
    PictureRef m_picture;
    // The id's own picture while a run-time picture is shown in its place.
    UIA::Picture* m_idPicture = nullptr;
    uint32_t m_type = TextPanelNone;
    uint32_t m_colour = kDefaultColour;
};

} // namespace DETAIL

} // namespace Hcy::TKL
