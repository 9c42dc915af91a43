// The embedded resource table built from the files below resources/.
#include "libs/gp/BinaryStream.h"
#include "libs/gp/Resources.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace Hcy::GP;

TEST(Resources, NumericAndNamedResourcesOfTheProgram)
{
    ResourceBytes one = findResource("TEST", 1);
    ASSERT_TRUE(one);
    ASSERT_EQ(one.size, 14u);
    EXPECT_EQ(std::memcmp(one.data, "TEST", 4), 0);
    EXPECT_EQ(one.data[one.size], 0); // a zero follows every resource

    ResourceBytes text = findResource("TEST", "greeting");
    ASSERT_TRUE(text);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(text.data), text.size), "embedded text\n");
}

TEST(Resources, MissingResourcesAreNotFound)
{
    ResourceBytes out;
    EXPECT_FALSE(findResource(nullptr, "TEST", 2, out));
    EXPECT_FALSE(out);
    EXPECT_FALSE(findResource(nullptr, "test", 1, out)); // types are exact
    EXPECT_FALSE(findResource(nullptr, "TEST", "Greeting", out));
    EXPECT_FALSE(findResource(nullptr, "NONE", 1, out));
    EXPECT_FALSE(findResource(nullptr, nullptr, 1, out));
    EXPECT_FALSE(findResource(nullptr, "TEST", static_cast<const char*>(nullptr), out));
    // A named resource is not found by number and the other way round.
    EXPECT_FALSE(findResource(nullptr, "TEST", 0, out));
}

TEST(Resources, ResourceStreamReadsTheTestRecord)
{
    // resources/TEST/1.bin: chunk "TEST" of 6 bytes: int16 0x0102 big-endian,
    // then int32 42 little-endian.
    ResourceStream s;
    ASSERT_TRUE(s.load(nullptr, 1, "TEST"));
    s.setByteOrder(ByteOrderBigEndian);
    ChunkHeader chunk;
    ASSERT_TRUE(s.readChunkHeader(chunk));
    EXPECT_EQ(chunk.id, makeChunkId("TEST"));
    EXPECT_EQ(chunk.size, 6u);
    EXPECT_EQ(s.readInt16(), 0x0102);
    s.setByteOrder(ByteOrderLittleEndian);
    EXPECT_EQ(s.readInt32(), 42);
    EXPECT_EQ(s.storage()->state(), StorageAtEnd);
    s.close();
    EXPECT_FALSE(s.storage()->isOpen());
    EXPECT_FALSE(s.load(nullptr, 99, "TEST"));
}
