/*
 * Builds small RIFF and FORM files in memory, parses them into a ChunkList and checks which chunks
 * were found, as which class and with what size. The cases cover odd sizes with and without a pad
 * byte, files cut at each length, sizes close to the 32-bit limit, and big-endian lists.
 */
#include "libs/media/ChunkList.h"

#include "tests/libs/media/WaveBytes.h"

#include <gtest/gtest.h>

#include <string>

using namespace Hcy::MEDIA;

namespace {

// The storage and stream are locals that end with this call while the list lives on, so callers
// may check chunk types and sizes but must not read streamed payload.
bool parseBytes(const std::string& bytes, ChunkList& list, bool bigEndian = false)
{
    Hcy::GP::MemoryStorage memory;
    memory.attach(Hcy::GP::StorageModeRead, const_cast<char*>(bytes.data()), uint32_t(bytes.size()));
    Hcy::GP::Stream stream(&memory);
    const bool ok = list.parse(stream, bigEndian);
    // The streamed chunks point at this stream: the tests only look at sizes.
    return ok;
}

} // namespace

TEST(ChunkList, ParsesEachKindAndFindsTheDataAfterAnOddListWithItsPad)
{
    // "INFOabc" is 7 bytes, so a pad byte follows it. The LIST still reports 7, and "data" is
    // found only if the pad is skipped.
    const std::string bytes = WaveBytes::riff(WaveBytes::chunk("fmt ", WaveBytes::fmtPayload(1, 2, 44100, 16))
                                              + WaveBytes::chunk("LIST", "INFOabc") + WaveBytes::chunk("data", "12345678"));
    ChunkList list;
    ASSERT_TRUE(parseBytes(bytes, list));
    EXPECT_EQ(list.listId(), chunkId("RIFF"));
    EXPECT_EQ(list.formType(), chunkId("WAVE"));
    ASSERT_EQ(list.chunks().size(), 3u);
    EXPECT_NE(dynamic_cast<WaveFormatChunk*>(list.find(chunkId("fmt "))), nullptr);
    EXPECT_NE(dynamic_cast<UnknownChunk*>(list.find(chunkId("LIST"))), nullptr);
    EXPECT_EQ(list.find(chunkId("LIST"))->size(), 7u);
    ChunkBase* data = list.find(chunkId("data"));
    ASSERT_NE(dynamic_cast<StreamedChunk*>(data), nullptr);
    EXPECT_EQ(data->size(), 8u);
    EXPECT_EQ(list.find(chunkId("cue ")), nullptr);
}

TEST(ChunkList, AnOddChunkWithoutItsPadByteIsFollowedDirectlyByTheNext)
{
    // Here the byte after the 7 payload bytes is already the "d" of "data"; skipping a pad blindly
    // would lose that chunk.
    const std::string bytes =
        WaveBytes::riff(WaveBytes::chunk("LIST", "INFOabc", false) + WaveBytes::chunk("data", "12345678"));
    ChunkList list;
    ASSERT_TRUE(parseBytes(bytes, list));
    ASSERT_NE(list.find(chunkId("data")), nullptr);
    EXPECT_EQ(list.find(chunkId("data"))->size(), 8u);
}

TEST(ChunkList, CutsAtEveryByteFailOnlyInsideAHeaderOrRecord)
{
    // Layout: list header 0 to 12, "fmt " header and 16-byte record to 36, "data" header to 44,
    // payload to 52.
    const std::string full = WaveBytes::riff(WaveBytes::chunk("fmt ", WaveBytes::fmtPayload(1, 2, 44100, 16))
                                             + WaveBytes::chunk("data", "12345678"));
    for (size_t cut = 0; cut < full.size(); ++cut) {
        SCOPED_TRACE(cut);
        ChunkList list;
        const bool ok = parseBytes(full.substr(0, cut), list);
        // Whole list header, and between chunks or inside the data payload:
        // a clean end. Anywhere else the file is broken.
        const bool expected = cut == 12 || cut == 36 || cut >= 44;
        EXPECT_EQ(ok, expected);
        // From 44 on the "data" header is whole, so the chunk is listed even with no payload byte
        // present.
        if (cut >= 44) {
            EXPECT_NE(list.find(chunkId("data")), nullptr);
        }
    }
}

TEST(ChunkList, SizesNearTwoToThe32StayInsideTheSource)
{
    // A chunk claiming 4 GiB hides what follows it; the list's own size only
    // bounds the scan.
    ChunkList list;
    ASSERT_TRUE(parseBytes(WaveBytes::riff(WaveBytes::chunk("LIST", "abcd", true, 0xFFFFFFFEu)
                                           + WaveBytes::chunk("data", "12345678"),
                                           0xFFFFFFFFu),
                           list));
    // The LIST ends up with size 0, not the claimed one, and the "data" after it counts as
    // swallowed.
    EXPECT_EQ(list.find(chunkId("LIST"))->size(), 0u);
    EXPECT_EQ(list.find(chunkId("data")), nullptr);

    ChunkList list2;
    ASSERT_TRUE(parseBytes(WaveBytes::riff(WaveBytes::chunk("data", "12345678", true, 0xFFFFFFFFu), 0xFFFFFFFFu), list2));
    // A streamed chunk keeps the size its header claims, though only 8 bytes follow.
    EXPECT_EQ(list2.find(chunkId("data"))->size(), 0xFFFFFFFFu);
}

TEST(ChunkList, BigEndianListsReadTheirSizesInThatOrder)
{
    std::string bytes = "FORM";
    // The explicit length keeps the zero bytes, which would otherwise end the string. 0x16 is 22:
    // 4 for "AIFF", 10 for "COMM" and 8 for the empty "SSND".
    bytes += std::string("\0\0\0\x16", 4);
    bytes += "AIFF";
    bytes += "COMM";
    bytes += std::string("\0\0\0\x02", 4);
    bytes += "ab";
    bytes += "SSND";
    bytes += std::string("\0\0\0\0", 4);
    ChunkList list;
    ASSERT_TRUE(parseBytes(bytes, list, true));
    EXPECT_EQ(list.formType(), chunkId("AIFF"));
    ASSERT_NE(list.find(chunkId("COMM")), nullptr);
    EXPECT_EQ(list.find(chunkId("COMM"))->size(), 2u);
    EXPECT_NE(list.find(chunkId("SSND")), nullptr);
}
