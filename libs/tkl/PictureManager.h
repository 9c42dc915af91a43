#pragma once
// The skin's pictures: every PICTURE resource (PNG or TGA) is loaded on first
// use into one shared UIA::Picture per id (ResourceManagerBase.h).
//
// The PM index resources carry, per picture id, the frame layout that tells
// the drawing code how the bitmap is cut into animation frames and nine-part
// margins. The entry keeps these properties whether or not its picture is
// loaded and puts them on the picture each time it is loaded, so a picture
// with a record gets exactly the recorded layout and its pixels are never
// examined. A picture without a record gets the default layout (one frame,
// no margins) and its transparency computed from its pixels on its first
// load; the entry keeps that flag for every later load.
//
// PM entry record: the 33-byte picture-properties record
// (UIA/PictureProperties.h), so an entry with its id is 37 bytes.
//
// GUI thread only.

#include "libs/tkl/ResourceManagerBase.h"
#include "libs/uia/Picture.h"
#include "libs/uia/PictureProperties.h"

namespace Hcy::TKL {

namespace DETAIL {

class PictureEntry : public ResourceEntry<UIA::Picture>, public UIA::PictureProperties {
public:
    PictureEntry() = default;

    // Stores the picture and puts every property on it: transparency, frame
    // layout, frame count, the two margin flags and the four margins.
    void setObject(std::unique_ptr<UIA::Picture> picture) override;
    // The record: the properties. A record read means the transparency is
    // known, so the pixels are not examined.
    bool readRecord(GP::Stream& stream) override;
    bool writeRecord(GP::Stream& stream) const override;

    // Each setter changes the entry and, while the picture is loaded, the
    // picture too, so an entry change shows at once.
    void setHasAlpha(bool hasAlpha) override;
    void setFramesHorizontal(bool horizontal) override;
    void setFrameOrientation(uint32_t orientation) override;
    void setFrameCount(uint32_t count) override;
    void setVerticalMargins(bool used) override;
    void setHorizontalMargins(bool used) override;
    void setTopMargin(uint32_t pixels) override;
    void setBottomMargin(uint32_t pixels) override;
    void setLeftMargin(uint32_t pixels) override;
    void setRightMargin(uint32_t pixels) override;

    // True until a record was read or the transparency was detected once.
    bool needsDetection() const { return m_needsDetection; }
    void setNeedsDetection(bool needed) { m_needsDetection = needed; }

private:
    bool m_needsDetection = true;
};

} // namespace DETAIL

class PictureManager : public DETAIL::ResourceManagerBase<DETAIL::PictureEntry> {
public:
    PictureManager() = default;
    ~PictureManager() override = default;

    std::unique_ptr<UIA::Picture> loadObject(DETAIL::PictureEntry& entry, uint32_t id) override
    {
        return loadPicture(entry, id);
    }
    const char* indexTypeName() const override { return "PM"; }

    // The PICTURE resource of the id read into a new picture (transparency
    // detected from the pixels while the entry asks for it); null when the
    // resource is missing or does not decode.
    std::unique_ptr<UIA::Picture> loadPicture(DETAIL::PictureEntry& entry, uint32_t id);
};

namespace DETAIL {
using PictureRef = ResourceRef<UIA::Picture, PictureManager>;
} // namespace DETAIL

} // namespace Hcy::TKL
