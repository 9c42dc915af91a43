/*
 * Loads skin pictures and keeps each entry's layout properties in step with its picture. The entry
 * is the lasting copy: it holds the properties while no picture is loaded and puts them on the
 * picture when one is stored. Transparency comes from the index record or, without one, from the
 * pixels on the first successful load, and is kept in the entry from then on.
 */
#include "libs/tkl/PictureManager.h"

namespace Hcy::TKL {

namespace DETAIL {

void PictureEntry::setObject(std::unique_ptr<UIA::Picture> picture)
{
    // The base stores the picture first, so that object() below is the new one. Storing null
    // unloads the picture and leaves the properties alone.
    ResourceEntry<UIA::Picture>::setObject(std::move(picture));
    UIA::Picture* p = object();
    if (!p) return;
    p->setHasAlpha(hasAlpha());
    p->setFrameOrientation(frameOrientation());
    p->setFrameCount(frameCount());
    p->setVerticalMargins((marginFlags() & kVerticalMargins) != 0);
    p->setHorizontalMargins((marginFlags() & kHorizontalMargins) != 0);
    p->setTopMargin(topMargin());
    p->setBottomMargin(bottomMargin());
    p->setLeftMargin(leftMargin());
    p->setRightMargin(rightMargin());
}

bool PictureEntry::readRecord(GP::Stream& stream)
{
    // A record brings the transparency with it, so loadPicture() will not look at the pixels.
    m_needsDetection = false;
    return PictureProperties::read(stream);
}

bool PictureEntry::writeRecord(GP::Stream& stream) const { return PictureProperties::write(stream); }

void PictureEntry::setHasAlpha(bool hasAlpha)
{
    // The entry is changed first and the loaded picture second. Without a picture the value waits
    // in the entry until setObject() hands it on; the setters below work the same way.
    PictureProperties::setHasAlpha(hasAlpha);
    if (UIA::Picture* p = object()) p->setHasAlpha(hasAlpha);
}

void PictureEntry::setFramesHorizontal(bool horizontal)
{
    PictureProperties::setFramesHorizontal(horizontal);
    if (UIA::Picture* p = object()) p->setFramesHorizontal(horizontal);
}

void PictureEntry::setFrameOrientation(uint32_t orientation)
{
    PictureProperties::setFrameOrientation(orientation);
    if (UIA::Picture* p = object()) p->setFrameOrientation(orientation);
}

void PictureEntry::setFrameCount(uint32_t count)
{
    PictureProperties::setFrameCount(count);
    if (UIA::Picture* p = object()) p->setFrameCount(count);
}

void PictureEntry::setVerticalMargins(bool used)
{
    PictureProperties::setVerticalMargins(used);
    if (UIA::Picture* p = object()) p->setVerticalMargins(used);
}

void PictureEntry::setHorizontalMargins(bool used)
{
    PictureProperties::setHorizontalMargins(used);
    if (UIA::Picture* p = object()) p->setHorizontalMargins(used);
}

void PictureEntry::setTopMargin(uint32_t pixels)
{
    PictureProperties::setTopMargin(pixels);
    if (UIA::Picture* p = object()) p->setTopMargin(pixels);
}

void PictureEntry::setBottomMargin(uint32_t pixels)
{
    PictureProperties::setBottomMargin(pixels);
    if (UIA::Picture* p = object()) p->setBottomMargin(pixels);
}

void PictureEntry::setLeftMargin(uint32_t pixels)
{
    PictureProperties::setLeftMargin(pixels);
    if (UIA::Picture* p = object()) p->setLeftMargin(pixels);
}

void PictureEntry::setRightMargin(uint32_t pixels)
{
    PictureProperties::setRightMargin(pixels);
    if (UIA::Picture* p = object()) p->setRightMargin(pixels);
}

} // namespace DETAIL

std::unique_ptr<UIA::Picture> PictureManager::loadPicture(DETAIL::PictureEntry& entry, uint32_t id)
{
    std::unique_ptr<GP::ResourceStream> stream = openResourceStream(id, "PICTURE");
    if (!stream) return nullptr;
    auto picture = std::make_unique<UIA::Picture>();
    const bool detect = entry.needsDetection();
    // A failed load returns before the flag is lowered, so the next try still examines the pixels.
    if (!picture->load(*stream, detect)) return nullptr;
    if (detect) {
        // Kept in the entry because setObject() puts the entry's flag on the picture; left only on
        // the picture, the detected value would be overwritten there.
        entry.setHasAlpha(picture->hasAlpha());
        entry.setNeedsDetection(false);
    }
    return picture;
}

} // namespace Hcy::TKL
