/*
 * Checks a picture's property record in memory and in its stream form. A subclass counts the
 * change notices that setters and reads send, while a helper writes a record out as plain bytes.
 * The tests compare those bytes at fixed offsets, then alter or shorten them and read them back.
 */
#include "libs/uia/PictureProperties.h"

#include "libs/gp/BinaryStream.h"
#include "libs/gp/MemoryStorage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace Hcy::UIA;
using Hcy::GP::MemoryStorage;
using Hcy::GP::Stream;

namespace {

class CountingProperties : public PictureProperties {
public:
    void changed() override { ++changes; }
    int changes = 0;
};

std::vector<uint8_t> written(const PictureProperties& p)
{
    MemoryStorage storage;
    storage.allocate(Hcy::GP::StorageModeReadWrite, 64, 64);
    Stream stream(&storage);
    EXPECT_TRUE(p.write(stream));
    // The stream position after writing marks the record's end, so the unused rest of the 64
    // allocated bytes is left out.
    return std::vector<uint8_t>(storage.data(), storage.data() + storage.position());
}

uint32_t le32(const std::vector<uint8_t>& b, size_t at)
{
    // Widening before the shift keeps a high byte such as 0xA0 out of the sign bit of int. The
    // caller must ensure that at + 3 is inside the vector.
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

} // namespace

TEST(PicturePropertiesTest, DefaultsAndSettersEachReportAChange)
{
    CountingProperties p;
    EXPECT_FALSE(p.hasAlpha());
    EXPECT_EQ(p.frameOrientation(), 1u);
    EXPECT_EQ(p.frameCount(), 0u);
    // A stored count of 0 still counts as one frame.
    EXPECT_EQ(p.effectiveFrameCount(), 1u);
    EXPECT_EQ(p.marginFlags(), 0u);

    p.setHasAlpha(true);
    p.setFramesHorizontal(true);
    EXPECT_EQ(p.frameOrientation(), 2u);
    p.setFramesHorizontal(false);
    EXPECT_EQ(p.frameOrientation(), 1u);
    p.setFrameOrientation(7);
    p.setFrameCount(4);
    p.setVerticalMargins(true);
    p.setHorizontalMargins(true);
    EXPECT_EQ(p.marginFlags(), 3u);
    p.setVerticalMargins(false); // bit 1 stays
    EXPECT_EQ(p.marginFlags(), 2u);
    p.setTopMargin(1);
    p.setBottomMargin(2);
    p.setLeftMargin(3);
    p.setRightMargin(4);
    EXPECT_EQ(p.changes, 12);
    // The orientation is still 7 here, which is not taken as vertical.
    EXPECT_FALSE(p.framesVertical());
}

TEST(PicturePropertiesTest, StreamFormIs33LittleEndianBytesAndRoundTrips)
{
    PictureProperties p;
    p.setHasAlpha(true);
    p.setFrameOrientation(2);
    p.setFrameCount(0x01020304);
    p.setHorizontalMargins(true);
    p.setTopMargin(5);
    p.setBottomMargin(6);
    p.setLeftMargin(7);
    p.setRightMargin(0xA0B0C0D0);
    const std::vector<uint8_t> bytes = written(p);
    // 4 bytes of version, 1 of alpha and seven 4-byte fields make 33; stopping here on a mismatch
    // keeps the indexing below in bounds.
    ASSERT_EQ(bytes.size(), 33u);
    EXPECT_EQ(le32(bytes, 0), 1u); // version
    EXPECT_EQ(bytes[4], 1);
    EXPECT_EQ(le32(bytes, 5), 2u);
    EXPECT_EQ(le32(bytes, 9), 0x01020304u);
    EXPECT_EQ(le32(bytes, 13), 2u);
    EXPECT_EQ(le32(bytes, 17), 5u);
    EXPECT_EQ(le32(bytes, 21), 6u);
    EXPECT_EQ(le32(bytes, 25), 7u);
    EXPECT_EQ(le32(bytes, 29), 0xA0B0C0D0u);

    // Any version is read; the stream's own byte order does not matter.
    std::vector<uint8_t> other = bytes;
    other[0] = 9;
    MemoryStorage storage;
    storage.attach(Hcy::GP::StorageModeRead, other.data(), uint32_t(other.size()));
    Stream stream(&storage);
    stream.setByteOrder(Hcy::GP::ByteOrderBigEndian);
    CountingProperties back;
    EXPECT_TRUE(back.read(stream));
    // A whole read sends one notice, not one per field.
    EXPECT_EQ(back.changes, 1);
    EXPECT_TRUE(back == p);
    EXPECT_EQ(stream.byteOrder(), Hcy::GP::ByteOrderBigEndian);
}

TEST(PicturePropertiesTest, ARecordCutShortIsRefusedAndChangesNothing)
{
    PictureProperties p;
    p.setFrameCount(3);
    std::vector<uint8_t> bytes = written(p);
    // The cut falls inside the last field, at bytes 29 to 32, so the frame count is complete in
    // the stream and must still not be applied.
    bytes.resize(30);
    MemoryStorage storage;
    storage.attach(Hcy::GP::StorageModeRead, bytes.data(), uint32_t(bytes.size()));
    Stream stream(&storage);
    CountingProperties back;
    back.setTopMargin(11);
    // setTopMargin has already been counted.
    back.changes = 0;
    EXPECT_FALSE(back.read(stream));
    EXPECT_EQ(back.frameCount(), 0u);
    EXPECT_EQ(back.topMargin(), 11u);
    EXPECT_EQ(back.changes, 0);
}
