/*
 * Checks that a 256-byte key starts as all zeros, ignores writes past its end, compares by content
 * and turns into base64 text that reads back to the same bytes.
 */
#include "Base/Utils/ByteKey256.h"

#include "libs/xml/XmlDocument.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ByteKey256Test, NullKeyAndSetByteBounds)
{
    ByteKey256 key;
    EXPECT_TRUE(key.isNull());
    ByteKey256 copy = key;
    key.setByte(256, 0x7F); // ignored
    key.setByte(0xFFFFFFFFu, 0x7F);
    EXPECT_TRUE(key.isNull());
    EXPECT_TRUE(key.equals(copy));
    key.setByte(255, 0x01);
    EXPECT_FALSE(key.isNull());
    EXPECT_EQ(key.byteAt(255), 0x01);
    EXPECT_TRUE(key.differs(copy));
    key.clear();
    EXPECT_TRUE(key.isNull());
}

TEST(ByteKey256Test, EqualityLooksAtEveryByte)
{
    for (uint32_t pos : {0u, 1u, 3u, 4u, 127u, 252u, 255u}) {
        ByteKey256 a, b;
        for (uint32_t i = 0; i < 256; ++i) {
            a.setByte(i, uint8_t(i));
            b.setByte(i, uint8_t(i));
        }
        EXPECT_TRUE(a.equals(b));
        // The new value wraps at the last position: for 255, uint8_t(256) is 0, which still
        // differs from the 255 stored there.
        b.setByte(pos, uint8_t(pos + 1));
        EXPECT_FALSE(a.equals(b)) << pos;
        EXPECT_TRUE(a.differs(b)) << pos;
    }
}

TEST(ByteKey256Test, TextIsOneLineOfBase64)
{
    ByteKey256 key;
    Hcy::GP::String text;
    key.toString(text);
    // 256 bytes are 85 groups of three plus one byte: 340 characters, then two more and the
    // padding, 344 in all.
    EXPECT_EQ(text, Hcy::GP::String(342, u'A') + u"==");

    for (uint32_t i = 0; i < 256; ++i) key.setByte(i, uint8_t(255 - i));
    key.toString(text);
    ASSERT_EQ(text.size(), 344u);
    EXPECT_EQ(text.find(u'\n'), Hcy::GP::String::npos);
    XmlValue v(text);
    uint8_t back[256];
    ASSERT_TRUE(v.getBytes(back, 256));
    for (uint32_t i = 0; i < 256; ++i) ASSERT_EQ(back[i], uint8_t(255 - i));
}

} // namespace
