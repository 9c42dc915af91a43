/*
 * Holds a picture's frame layout and moves it to and from a fixed binary record. The setters take
 * values without range checks and notify even when nothing changed. The record has no field tags,
 * so reading and writing must keep the same field order.
 */
#include "libs/uia/PictureProperties.h"

#include "libs/gp/BinaryStream.h"

namespace Hcy::UIA {

void PictureProperties::setHasAlpha(bool hasAlpha)
{
    m_hasAlpha = hasAlpha ? 1 : 0;
    changed();
}

void PictureProperties::setFramesHorizontal(bool horizontal)
{
    m_orientation = horizontal ? kFramesHorizontal : kFramesVertical;
    changed();
}

void PictureProperties::setFrameOrientation(uint32_t orientation)
{
    m_orientation = orientation;
    changed();
}

void PictureProperties::setFrameCount(uint32_t count)
{
    m_frameCount = count;
    changed();
}

void PictureProperties::setVerticalMargins(bool used)
{
    // Only bit 0 moves: flags 3 with false give 3 & ~1 = 2, so the horizontal margins stay in use.
    m_marginFlags = used ? (m_marginFlags | kVerticalMargins) : (m_marginFlags & ~kVerticalMargins);
    changed();
}

void PictureProperties::setHorizontalMargins(bool used)
{
    m_marginFlags = used ? (m_marginFlags | kHorizontalMargins) : (m_marginFlags & ~kHorizontalMargins);
    changed();
}

void PictureProperties::setTopMargin(uint32_t pixels)
{
    m_topMargin = pixels;
    changed();
}

void PictureProperties::setBottomMargin(uint32_t pixels)
{
    m_bottomMargin = pixels;
    changed();
}

void PictureProperties::setLeftMargin(uint32_t pixels)
{
    m_leftMargin = pixels;
    changed();
}

void PictureProperties::setRightMargin(uint32_t pixels)
{
    m_rightMargin = pixels;
    changed();
}

bool PictureProperties::read(GP::Stream& stream)
{
    // The record is read whole before any field changes: a record cut short
    // would otherwise leave a mix of read values and zeros, reported as read.
    GP::IStorage* storage = stream.storage();
    if (!storage) return false;
    const int32_t order = stream.byteOrder();
    stream.setByteOrder(GP::ByteOrderLittleEndian);
    stream.readInt32(); // version: any value is accepted
    const uint8_t hasAlpha = uint8_t(stream.readInt8());
    uint32_t fields[7];
    for (uint32_t& field : fields) field = uint32_t(stream.readInt32());
    // Restored before the failure check, so the caller gets its byte order back after a failed
    // read too.
    stream.setByteOrder(order);
    if (storage->hasFailed()) return false;
    // Kept as read, not reduced to 0 or 1: a stored 5 counts as alpha and is written back as 5,
    // but compares unequal to 1.
    m_hasAlpha = hasAlpha;
    m_orientation = fields[0];
    m_frameCount = fields[1];
    m_marginFlags = fields[2];
    m_topMargin = fields[3];
    m_bottomMargin = fields[4];
    m_leftMargin = fields[5];
    m_rightMargin = fields[6];
    // Called once, after all eight fields are set, so an override sees the complete record.
    changed();
    return true;
}

bool PictureProperties::write(GP::Stream& stream) const
{
    const int32_t order = stream.byteOrder();
    stream.setByteOrder(GP::ByteOrderLittleEndian);
    uint32_t written = stream.writeInt32(int32_t(kStreamVersion));
    written += stream.writeInt8(int8_t(m_hasAlpha));
    for (uint32_t field : {m_orientation, m_frameCount, m_marginFlags, m_topMargin, m_bottomMargin, m_leftMargin,
                           m_rightMargin})
        written += stream.writeInt32(int32_t(field));
    stream.setByteOrder(order);
    // A full record adds up to 4 + 1 + 7 * 4 = 33 bytes; a short write leaves the sum lower.
    return written == kStreamSize;
}

} // namespace Hcy::UIA
