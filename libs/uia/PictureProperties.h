#pragma once
// The frame layout of a picture: whether its pixels carry alpha, how many
// animation frames it holds and how they are stacked, and the stretch
// margins used when a frame is drawn into a larger rectangle in nine parts.
//
// Every setter stores its value and then calls `changed`; a subclass that
// mirrors the properties elsewhere overrides the setters or `changed`.
//
// Stream form (33 bytes, little-endian):
//   u32 version (written 1, not checked on reading), byte alpha flag,
//   u32 orientation, u32 frame count, u32 margin flags,
//   u32 top, bottom, left, right margins.

#include <cstdint>

namespace Hcy::GP {
class Stream;
}

namespace Hcy::UIA {

class PictureProperties {
public:
    // Orientation values: frames stacked vertically (each frame the full
    // width); any other value puts them side by side (each the full height).
    static constexpr uint32_t kFramesVertical = 1;
    static constexpr uint32_t kFramesHorizontal = 2;
    // Margin flag bits.
    static constexpr uint32_t kVerticalMargins = 1u << 0;   // top and bottom
    static constexpr uint32_t kHorizontalMargins = 1u << 1; // left and right
    static constexpr uint32_t kStreamVersion = 1;
    static constexpr uint32_t kStreamSize = 33;

    PictureProperties() = default;
    PictureProperties(const PictureProperties&) = default;
    PictureProperties& operator=(const PictureProperties&) = default;
    virtual ~PictureProperties() = default;

    virtual void setHasAlpha(bool hasAlpha);
    virtual void setFramesHorizontal(bool horizontal); // orientation 2 or 1
    virtual void setFrameOrientation(uint32_t orientation);
    virtual void setFrameCount(uint32_t count);
    virtual void setVerticalMargins(bool used);   // bit 0, bit 1 kept
    virtual void setHorizontalMargins(bool used); // bit 1, bit 0 kept
    virtual void setTopMargin(uint32_t pixels);
    virtual void setBottomMargin(uint32_t pixels);
    virtual void setLeftMargin(uint32_t pixels);
    virtual void setRightMargin(uint32_t pixels);
    // Reads the stream form and calls `changed`. False, every field left as
    // it was, when the stream ends or fails inside the record.
    virtual bool read(GP::Stream& stream);
    // Writes the stream form; false when the stream took fewer bytes.
    virtual bool write(GP::Stream& stream) const;
    // Called after every change; empty here.
    virtual void changed() {}

    bool hasAlpha() const { return m_hasAlpha != 0; }
    uint32_t frameOrientation() const { return m_orientation; }
    bool framesVertical() const { return m_orientation == kFramesVertical; }
    uint32_t frameCount() const { return m_frameCount; }
    // The frame count with 0 taken as 1, as every frame size uses it.
    uint32_t effectiveFrameCount() const { return m_frameCount == 0 ? 1 : m_frameCount; }
    uint32_t marginFlags() const { return m_marginFlags; }
    uint32_t topMargin() const { return m_topMargin; }
    uint32_t bottomMargin() const { return m_bottomMargin; }
    uint32_t leftMargin() const { return m_leftMargin; }
    uint32_t rightMargin() const { return m_rightMargin; }

    friend bool operator==(const PictureProperties& a, const PictureProperties& b)
    {
        return a.m_hasAlpha == b.m_hasAlpha && a.m_orientation == b.m_orientation
            && a.m_frameCount == b.m_frameCount && a.m_marginFlags == b.m_marginFlags
            && a.m_topMargin == b.m_topMargin && a.m_bottomMargin == b.m_bottomMargin
            && a.m_leftMargin == b.m_leftMargin && a.m_rightMargin == b.m_rightMargin;
    }

protected:
    uint8_t m_hasAlpha = 0;
    uint32_t m_orientation = kFramesVertical;
    uint32_t m_frameCount = 0;
    uint32_t m_marginFlags = 0;
    uint32_t m_topMargin = 0;
    uint32_t m_bottomMargin = 0;
    uint32_t m_leftMargin = 0;
    uint32_t m_rightMargin = 0;
};

} // namespace Hcy::UIA
