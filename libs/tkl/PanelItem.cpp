/*
 * Keeps a background panel's type, colour and picture, loads and saves them as a record, and draws
 * them. The picture reference does the picture's loading through the manager; the panel adds a
 * second pointer that remembers the id's own picture while a caller's picture stands in for it.
 * acquire() and release() bracket the id's use, and the swaps in between must keep that pairing
 * whole. fitRect() and draw() then read whatever picture the reference holds, and cope with none.
 */
#include "libs/tkl/PanelItem.h"

#include "libs/gp/BinaryStream.h"
#include "libs/gp/Init_GP.h"
#include "libs/uia/Picture.h"

#include <algorithm>

namespace Hcy::TKL::DETAIL {

namespace {

bool streamGood(GP::Stream& stream) { return stream.storage() && !stream.storage()->hasFailed(); }

} // namespace

// Type and colour are stored together only after both were read well, so a record that breaks off
// before that leaves the old values in place. The picture reference reads itself last.
bool PanelItem::read(GP::Stream& stream)
{
    const uint32_t version = uint32_t(stream.readInt32());
    if (!streamGood(stream)) return false;
    // Tested after the stream check, so a record cut short returns false instead of ending the
    // process over a meaningless version.
    if (version > kRecordVersion) GP::reportFatalError(__FILE__, __LINE__, "Invalid Panel Item resource version!");
    const uint32_t type = uint32_t(stream.readInt32());
    const uint32_t colour = uint32_t(stream.readInt32());
    if (!streamGood(stream)) return false;
    m_type = type;
    m_colour = colour;
    return m_picture.read(stream);
}

bool PanelItem::write(GP::Stream& stream) const
{
    bool good = stream.writeInt32(int32_t(kRecordVersion)) == 4;
    // The call stands left of && so that it still runs after an earlier failure; `good` only
    // collects the results.
    good = stream.writeInt32(int32_t(m_type)) == 4 && good;
    good = stream.writeInt32(int32_t(m_colour)) == 4 && good;
    good = m_picture.write(stream) && good;
    return good && streamGood(stream);
}

bool PanelItem::setType(uint32_t type)
{
    if (type == m_type) return false;
    m_type = type;
    return true;
}

bool PanelItem::setColour(uint32_t argb)
{
    if (argb == m_colour) return false;
    m_colour = argb;
    return true;
}

bool PanelItem::setPictureId(uint32_t id, PictureManager* pictures)
{
    // Another id gives the old id's use back, whatever picture is shown.
    if (pictures && id != m_picture.id()) m_idPicture = nullptr;
    return m_picture.assign(id, pictures);
}

bool PanelItem::acquire(PictureManager* pictures) { return m_picture.acquire(pictures); }

void PanelItem::release(PictureManager* pictures)
{
    // Without a manager nothing can be given back, so the remembered picture stays for a later
    // release.
    if (!pictures) return;
    m_picture.release(pictures);
    m_idPicture = nullptr;
}

void PanelItem::setPictureObject(UIA::Picture* picture)
{
    if (m_picture.id() == 0) {
        m_picture.replaceObject(picture);
        return;
    }
    // With id 5 showing A, setting B remembers A and shows B; setting C still remembers A; null
    // then shows A and forgets the memory.
    if (m_idPicture || m_picture.get()) {
        // The reference keeps holding something while the id's use is held,
        // or the later release would not give that use back: null shows the
        // id's own picture again.
        if (!m_idPicture) m_idPicture = m_picture.get();
        m_picture.replaceObject(picture ? picture : m_idPicture);
        if (!picture) m_idPicture = nullptr;
        return;
    }
    // An id with neither a held nor a remembered picture has no use to give back, so it is dropped
    // before the object goes in.
    m_picture.clearId();
    m_picture.replaceObject(picture);
}

bool PanelItem::isTransparent() const
{
    switch (m_type) {
    // The top byte is the alpha: 0xFFB0B0B0 gives 0xFF and is opaque, 0x80B0B0B0 gives 0x80 and is
    // not.
    case TextPanelColour: return (m_colour >> 24) < 0xFF;
    case TextPanelPicture:
    case TextPanelPictureFitted: return !m_picture.get() || m_picture.get()->hasAlpha();
    default: return true;
    }
}

void PanelItem::fitRect(UIA::Rect& rect) const
{
    const UIA::Picture* picture = m_picture.get();
    if (!picture) return;
    if (m_type == TextPanelPicture) {
        rect.right = rect.left + picture->getFrameWidth();
        rect.bottom = rect.top + picture->getFrameHeight();
    } else if (m_type == TextPanelPictureFitted) {
        // Stretchable along the axes with nine-slice margins, fixed along
        // the others.
        if ((picture->marginFlags() & UIA::PictureProperties::kHorizontalMargins) == 0)
            rect.right = rect.left + picture->getFrameWidth();
        if ((picture->marginFlags() & UIA::PictureProperties::kVerticalMargins) == 0)
            rect.bottom = rect.top + picture->getFrameHeight();
    }
}

void PanelItem::draw(UIA::Picture& target, const UIA::Rect& rect, int32_t frame, const UIA::Rect& update) const
{
    const UIA::Picture* picture = m_picture.get();
    switch (m_type) {
    case TextPanelColour:
        // The fill covers `update` without cutting it to `rect`, so the caller passes an update
        // that lies inside the panel.
        target.fillRect(update.left, update.top, update.width(), update.height(), m_colour);
        return;
    case TextPanelPicture: {
        if (!picture) return;
        if (rect == update) {
            target.drawFrame(rect.left, rect.top, *picture, frame);
            return;
        }
        // The part of the frame inside `update`, where a whole frame would
        // put it. Cut to the frame, so that the next frame of a strip never
        // shows below or beside it.
        const int64_t frameWidth = picture->getFrameWidth(), frameHeight = picture->getFrameHeight();
        // Worked in 64 bits so that the differences cannot overflow. With rect.left 10, an update
        // from 30 to 50 and a frame 32 wide, left is 20 and right is min(40, 32) = 32: twelve
        // columns, drawn at x 30.
        const int64_t left = std::max<int64_t>(int64_t(update.left) - rect.left, 0);
        const int64_t top = std::max<int64_t>(int64_t(update.top) - rect.top, 0);
        const int64_t right = std::min<int64_t>(int64_t(update.right) - rect.left, frameWidth);
        const int64_t bottom = std::min<int64_t>(int64_t(update.bottom) - rect.top, frameHeight);
        if (left >= right || top >= bottom) return;
        const UIA::Rect part{int32_t(left), int32_t(top), int32_t(right), int32_t(bottom)};
        target.drawFrame(int32_t(rect.left + left), int32_t(rect.top + top), *picture, frame, &part);
        return;
    }
    case TextPanelPictureFitted: {
        if (!picture) return;
        // With 4 frames, 3 stays 3 and 4 becomes 0; a negative index is passed on unchanged.
        const int32_t shown = (frame < 0 || uint32_t(frame) < picture->frameCount()) ? frame : 0;
        target.drawFrameInRect(rect, *picture, shown, &update);
        return;
    }
    default: return;
    }
}

} // namespace Hcy::TKL::DETAIL
