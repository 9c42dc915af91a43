/*
 * Checks how RIFF chunks are read, edited, cloned and written, using streams over memory. The four
 * id bytes are consumed by readChunkId() first, and the chunk's read() then continues with the
 * size and payload, so that order has to be kept. UnknownChunk holds its payload in memory,
 * StreamedChunk goes back to the source for it, and WaveFormatChunk turns it into fields. Expected
 * bytes are built with WaveBytes::chunk() and compared with what a ChunkSink received.
 */
#include "libs/media/RiffChunk.h"

#include "tests/libs/media/WaveBytes.h"

#include <gtest/gtest.h>

#include <string>

using namespace Hcy::MEDIA;

namespace {

// A read stream over a copy of the bytes.
struct ChunkSource {
    explicit ChunkSource(std::string text) : bytes(std::move(text))
    {
        memory.attach(Hcy::GP::StorageModeRead, bytes.data(), uint32_t(bytes.size()));
    }
    // The member order matters: stream takes the address of memory, so memory must be constructed
    // before it and destroyed after it.
    std::string bytes;
    Hcy::GP::MemoryStorage memory;
    Hcy::GP::Stream stream{&memory};
};

// A growing write stream; written() is what it holds.
struct ChunkSink {
    ChunkSink() { stream.memory().allocate(Hcy::GP::StorageModeReadWrite, 0, 256); }
    // Cuts at the stream position, not at the allocated size, so it is right only while the stream
    // stands at the end of what was written.
    std::string written() { return std::string(reinterpret_cast<const char*>(stream.memory().data()), stream.memory().position()); }
    Hcy::GP::MemoryStream stream;
};

std::string payloadOf(ChunkBase& chunk)
{
    std::string out(chunk.size(), '\0');
    // Shrinks to the count really read, so a short read fails a comparison instead of passing as
    // trailing zeros.
    out.resize(chunk.readData(out.data(), 0, uint32_t(out.size())));
    return out;
}

} // namespace

TEST(RiffChunk, MemoryCachedChunkReadsWritesAndClones)
{
    ChunkSource source(WaveBytes::chunk("JUNK", "hello") + "next");
    ASSERT_EQ(readChunkId(source.stream), chunkId("JUNK"));
    UnknownChunk chunk(chunkId("JUNK"));
    ASSERT_TRUE(chunk.read(source.stream));
    EXPECT_EQ(chunk.size(), 5u);
    EXPECT_EQ(payloadOf(chunk), "hello");
    char part[8] = {};
    // Offset 3 of 5 bytes leaves 2, however many are asked for; at offset 5 nothing is left.
    EXPECT_EQ(chunk.readData(part, 3, 8), 2u);
    EXPECT_EQ(std::string(part, 2), "lo");
    EXPECT_EQ(chunk.readData(part, 5, 8), 0u);

    std::unique_ptr<ChunkBase> copy = chunk.clone();
    EXPECT_EQ(copy->id(), chunkId("JUNK"));
    EXPECT_EQ(payloadOf(*copy), "hello");
    // The copy has its own memory.
    EXPECT_EQ(chunk.writeData("J", 0, 1), 1u);
    EXPECT_EQ(payloadOf(*copy), "hello");
    EXPECT_EQ(payloadOf(chunk), "Jello");

    // Writing past the end grows the size; the gap is zeros.
    EXPECT_EQ(chunk.writeData("!!", 7, 2), 2u);
    EXPECT_EQ(chunk.size(), 9u);
    // The length 9 is given because a string built from the literal alone would end at its first
    // zero.
    EXPECT_EQ(payloadOf(chunk), std::string("Jello\0\0!!", 9));

    ChunkSink sink;
    ASSERT_TRUE(chunk.write(sink.stream));
    // write() puts no pad byte after the odd payload, hence the false.
    EXPECT_EQ(sink.written(), WaveBytes::chunk("JUNK", std::string("Jello\0\0!!", 9), false));
}

TEST(RiffChunk, MemoryCachedChunkBelievesNoSizeTheSourceCannotBack)
{
    struct Case {
        uint32_t size;
        uint32_t expectedSize;
    };
    // 10 payload bytes are there: up to 32 more are tolerated (read as
    // zeros), beyond that and from 2^31 on the chunk is empty.
    for (const Case c : {Case{10, 10}, Case{42, 42}, Case{43, 0}, Case{0x80000000u, 0}, Case{0xFFFFFFFFu, 0}}) {
        SCOPED_TRACE(c.size);
        ChunkSource source(WaveBytes::chunk("LIST", "0123456789", true, c.size));
        readChunkId(source.stream);
        UnknownChunk chunk(chunkId("LIST"));
        ASSERT_TRUE(chunk.read(source.stream));
        // The announced size stays readable even where size() drops to 0. With 10 bytes present,
        // 42 asks for 32 more and is kept, while 43 asks for 33 and gives an empty chunk; read()
        // succeeds either way.
        EXPECT_EQ(chunk.sizeInFile(), c.size);
        EXPECT_EQ(chunk.size(), c.expectedSize);
        if (c.expectedSize) {
            const std::string payload = payloadOf(chunk);
            EXPECT_EQ(payload.substr(0, 10), "0123456789");
            EXPECT_EQ(payload.substr(10), std::string(c.expectedSize - 10, '\0'));
        }
    }
}

TEST(RiffChunk, StreamedChunkReadsFromItsSourceAndCopiesInPieces)
{
    std::string payload;
    for (int i = 0; i < 3000; ++i) payload += char('a' + i % 26);
    ChunkSource source("pre!" + WaveBytes::chunk("data", payload) + "tail");
    source.stream.seek(4, Hcy::GP::SeekFromStart);
    ASSERT_EQ(readChunkId(source.stream), chunkId("data"));
    StreamedChunk chunk(chunkId("data"));
    ASSERT_TRUE(chunk.read(source.stream));
    EXPECT_EQ(chunk.size(), 3000u);
    // The id is at 4 and the size at 8, so the payload starts at 12 and ends at 12 + 3000 = 3012.
    EXPECT_EQ(chunk.dataPosition(), 12);
    EXPECT_EQ(chunk.availableBytes(), 3000u);
    // The reader left the stream after the payload.
    EXPECT_EQ(source.stream.position(), 3012);

    char part[16];
    EXPECT_EQ(chunk.readData(part, 2995, 16), 5u);
    EXPECT_EQ(std::string(part, 5), payload.substr(2995));
    EXPECT_EQ(chunk.readData(part, 3000, 16), 0u);

    ChunkSink sink;
    // The reads above have moved the source stream, so the clone has to find the payload by its
    // stored position.
    ASSERT_TRUE(chunk.clone()->write(sink.stream));
    EXPECT_EQ(sink.written(), WaveBytes::chunk("data", payload, false));
}

TEST(RiffChunk, StreamedChunkWritesIntoItsSourceAndKnowsWhatTheSourceHolds)
{
    std::string bytes = WaveBytes::chunk("data", "abcdefgh");
    // Spare bytes after the chunk give the write below room to go past the payload's end.
    bytes.resize(bytes.size() + 8, '.');
    Hcy::GP::MemoryStorage memory;
    memory.attach(Hcy::GP::StorageModeReadWrite, bytes.data(), uint32_t(bytes.size()));
    Hcy::GP::Stream stream(&memory);
    readChunkId(stream);
    StreamedChunk chunk(chunkId("data"));
    ASSERT_TRUE(chunk.read(stream));
    EXPECT_EQ(chunk.writeData("XYZ", 7, 3), 3u);
    // Three bytes at offset 7 end at 10, so the size grows from 8 to 10.
    EXPECT_EQ(chunk.size(), 10u);
    EXPECT_EQ(bytes.substr(8, 10), "abcdefgXYZ");

    // A size beyond the source: only what is there counts as available.
    ChunkSource cut(WaveBytes::chunk("data", "abcd", true, 0xFFFFFFF0u));
    readChunkId(cut.stream);
    StreamedChunk big(chunkId("data"));
    ASSERT_TRUE(big.read(cut.stream));
    // Unlike a chunk cached in memory, this one keeps the announced size, so callers need
    // availableBytes() to learn what can be read.
    EXPECT_EQ(big.size(), 0xFFFFFFF0u);
    EXPECT_EQ(big.availableBytes(), 4u);
    char part[8];
    EXPECT_EQ(big.readData(part, 0, 8), 4u);
}

TEST(RiffChunk, WaveFormatChunkReadsItsRecordAndWritesTheByteRateAnew)
{
    // Byte rate 1 in the file: the writer works it out again.
    std::string record = WaveBytes::fmtPayload(1, 2, 48000, 24);
    // The byte rate follows the tag (2 bytes), channels (2) and sample rate (4), so it sits at
    // offset 8.
    record.replace(8, 4, std::string("\x01\0\0\0", 4));
    ChunkSource source(WaveBytes::chunk("fmt ", record));
    readChunkId(source.stream);
    WaveFormatChunk format;
    ASSERT_TRUE(format.read(source.stream));
    EXPECT_EQ(format.formatTag, 1);
    EXPECT_EQ(format.channels, 2);
    EXPECT_EQ(format.sampleRate, 48000u);
    EXPECT_EQ(format.averageBytesPerSecond, 1u);
    EXPECT_EQ(format.blockAlign, 6);
    EXPECT_EQ(format.bitsPerSample, 24);
    char byte;
    // The record lives in the fields, so raw access to the payload moves no bytes.
    EXPECT_EQ(format.readData(&byte, 0, 1), 0u);
    EXPECT_EQ(format.writeData(&byte, 0, 1), 0u);

    std::unique_ptr<ChunkBase> copy = format.clone();
    copy->setSize(40);
    copy->finish();
    // A size set from outside does not last: after finish() it is that of the 16-byte record
    // again.
    EXPECT_EQ(copy->size(), 16u);
    ChunkSink sink;
    ASSERT_TRUE(copy->write(sink.stream));
    EXPECT_EQ(sink.written(), WaveBytes::chunk("fmt ", WaveBytes::fmtPayload(1, 2, 48000, 24)));
    // write() also updates the field: 48000 frames of 6 bytes are 288000 bytes per second.
    EXPECT_EQ(static_cast<WaveFormatChunk&>(*copy).averageBytesPerSecond, 288000u);
}

TEST(RiffChunk, WaveFormatChunkShorterThanItsRecordIsRefused)
{
    // The data chunk behind it leaves enough bytes to fill the record, so the refusal cannot come
    // from reaching the end of the source.
    ChunkSource source(WaveBytes::chunk("fmt ", WaveBytes::fmtPayload(1, 2, 44100, 16).substr(0, 14))
                       + WaveBytes::chunk("data", "abcd"));
    readChunkId(source.stream);
    WaveFormatChunk format;
    EXPECT_FALSE(format.read(source.stream));
    EXPECT_TRUE(source.memory.hasFailed());
}
