// Typed streams: byte-exact encodings in both byte orders, chunks, and
// refusal of counts and sizes that cannot be right.
#include "libs/gp/BinaryStream.h"
#include "libs/gp/FileName.h"
#include "libs/gp/RangeStorage.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <functional>
#include <numbers>
#include <string>
#include <vector>

using namespace Hcy::GP;

namespace {

// Copies up to the current position, not up to the capacity, so it gives the whole record only
// while the position stands at the end of what was written.
std::vector<uint8_t> bytesOf(MemoryStream& s)
{
    const MemoryStorage& m = s.memory();
    return std::vector<uint8_t>(m.data(), m.data() + m.position());
}

// Tests write through out, call startReading() once, and then read the same bytes back through in.
// The byte order is a setting of each stream and is not stored in the data, so a test has to
// repeat on in the orders it used on out.
class Written : public ::testing::Test {
protected:
    // 1024 bytes is just the starting size; the long string test writes about 200000 and relies on
    // the storage growing.
    void SetUp() override { ASSERT_TRUE(out.memory().allocate(StorageModeReadWrite, 1024, 1024)); }
    // A reader over exactly the bytes written so far.
    void startReading()
    {
        // A snapshot: anything written to out after this point is not seen by in.
        data = bytesOf(out);
        in.memory().attach(StorageModeRead, data.data(), uint32_t(data.size()));
    }
    MemoryStream out;
    MemoryStream in;
    // The bytes in reads from, kept in the fixture so that they live as long as the test does.
    // Some tests also inspect them directly.
    std::vector<uint8_t> data;
};

using Bytes = std::vector<uint8_t>;

} // namespace

// Fixes the exact bytes first and only then reads them back, because a round trip alone would also
// pass if both directions swapped wrongly. The numeric orders 1 and 2 must act as little-endian
// and big-endian.
TEST_F(Written, IntegersInBothOrders)
{
    out.setByteOrder(ByteOrderBigEndian);
    EXPECT_EQ(out.writeInt32(0x44494F4D), 4u);
    out.setByteOrder(ByteOrderLittleEndian);
    out.writeInt32(0x44494F4D);
    out.setByteOrder(2);
    out.writeInt16(0x1234);
    out.setByteOrder(1);
    out.writeInt16(0x1234);
    out.writeInt8(-2);
    out.writeBool(true);
    out.writeBool(false);
    out.setByteOrder(7); // any order but 1 is big-endian
    out.writeInt32(-2);
    EXPECT_EQ(bytesOf(out), (Bytes{'D', 'I', 'O', 'M', 'M', 'O', 'I', 'D', 0x12, 0x34, 0x34, 0x12, 0xFE, 1, 0,
                                   0xFF, 0xFF, 0xFF, 0xFE}));

    startReading();
    in.setByteOrder(2);
    EXPECT_EQ(in.readInt32(), 0x44494F4D);
    in.setByteOrder(1);
    EXPECT_EQ(in.readInt32(), 0x44494F4D);
    in.setByteOrder(2);
    EXPECT_EQ(in.readInt16(), 0x1234);
    in.setByteOrder(1);
    EXPECT_EQ(in.readInt16(), 0x1234);
    EXPECT_EQ(in.readInt8(), -2);
    EXPECT_TRUE(in.readBool());
    EXPECT_FALSE(in.readBool());
    in.setByteOrder(2);
    EXPECT_EQ(in.readInt32(), -2);
    // The last read took exactly the remaining bytes. That leaves the storage at its end, which is
    // a different state from having failed.
    EXPECT_EQ(in.storage()->state(), StorageAtEnd);
}

TEST_F(Written, FloatsAndDoubles)
{
    out.setByteOrder(ByteOrderBigEndian);
    out.writeDouble(1.0);
    out.writeFloat(1.0f);
    out.setByteOrder(ByteOrderLittleEndian);
    out.writeDouble(-2.5);
    // 0x3F800000 is the bit pattern of 1.0f, so the readFloat() at the end must return 1. This
    // shows that floats go through the same byte ordering as 32-bit integers.
    out.writeInt32(0x3F800000); // a float as its bit pattern
    EXPECT_EQ(bytesOf(out), (Bytes{0x3F, 0xF0, 0, 0, 0, 0, 0, 0, 0x3F, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0x04, 0xC0,
                                   0, 0, 0x80, 0x3F}));
    startReading();
    in.setByteOrder(ByteOrderBigEndian);
    EXPECT_EQ(in.readDouble(), 1.0);
    EXPECT_EQ(in.readFloat(), 1.0f);
    in.setByteOrder(ByteOrderLittleEndian);
    EXPECT_EQ(in.readDouble(), -2.5);
    EXPECT_EQ(in.readFloat(), 1.0f);
}

TEST_F(Written, WideAndNarrowStrings)
{
    out.setByteOrder(ByteOrderBigEndian);
    out.writeString(W("abc"));
    out.writeString(String());
    out.setByteOrder(ByteOrderLittleEndian);
    // The count is in UTF-16 units, not characters: U+00E9 takes one unit and U+1F600 the pair
    // D83D DE00, so 3 is stored.
    out.writeString(String(u"\u00e9\U0001F600"));
    out.writeNarrowString("hi");
    out.writeShortString("xyz");
    out.writeNarrowString("");
    // A short string has a one-byte count, so 255 is the longest that fits. At 256 the call
    // returns 0 and writes nothing, as the byte list below confirms.
    EXPECT_EQ(out.writeShortString(std::string(256, 'q')), 0u);
    EXPECT_EQ(bytesOf(out), (Bytes{0, 0, 0, 3, 0, 0x61, 0, 0x62, 0, 0x63,          // "abc" big-endian
                                   0, 0, 0, 0,                                     // empty
                                   3, 0, 0, 0, 0xE9, 0, 0x3D, 0xD8, 0x00, 0xDE,    // 3 units, surrogates
                                   2, 0, 0, 0, 'h', 'i', 3, 'x', 'y', 'z', 0, 0, 0, 0}));
    startReading();
    in.setByteOrder(ByteOrderBigEndian);
    EXPECT_EQ(in.readString(), W("abc"));
    EXPECT_EQ(in.readString(), String());
    in.setByteOrder(ByteOrderLittleEndian);
    EXPECT_EQ(in.readString(), String(u"\u00e9\U0001F600"));
    EXPECT_EQ(in.readNarrowString(), "hi");
    auto shortText = in.readShortString();
    // A null pointer means a failed read, so it has to be ruled out before the text is used.
    ASSERT_NE(shortText, nullptr);
    EXPECT_STREQ(shortText.get(), "xyz");
    EXPECT_EQ(in.readNarrowString(), "");
    EXPECT_TRUE(in.storage()->isGood());
}

TEST_F(Written, LongBigEndianStringsSurviveTheRoundTrip)
{
    String text;
    // The units run from 0x0020 to 0xD01F and so stay below the surrogate range. Most have two
    // different bytes, so a unit left unswapped anywhere in the string would show up.
    for (int i = 0; i < 100000; ++i) text.push_back(char16_t(0x20 + i % 0xD000));
    out.setByteOrder(ByteOrderBigEndian);
    EXPECT_EQ(out.writeString(text), 4u + 200000u);
    startReading();
    in.setByteOrder(ByteOrderBigEndian);
    EXPECT_EQ(in.readString(), text);
    // The text starts after the four count bytes, and its first unit, 0x0020, is stored high byte
    // first.
    EXPECT_EQ(data[4], 0x00);
    EXPECT_EQ(data[5], 0x20);
}

TEST(StreamCounts, FalseCountsAreRefusedWithoutAllocatingOrOverreading)
{
    struct Case {
        const char* what;
        Bytes bytes;
        bool wide;
    };
    // Each count is checked against the bytes that are left. A wide count of 2 needs 4 bytes where
    // 2 remain, and a narrow count of 3 finds 2. The huge wide count would also overflow a signed
    // 32-bit size once doubled to bytes.
    const Case cases[] = {
        {"negative wide count", {0xFF, 0xFF, 0xFF, 0xFF, 'a', 0}, true},
        {"huge wide count", {0x7F, 0xFF, 0xFF, 0xFF, 'a', 0}, true},
        {"wide count one beyond", {0, 0, 0, 2, 0, 'a'}, true},
        {"negative narrow count", {0x80, 0, 0, 0, 'a'}, false},
        {"huge narrow count", {0x7F, 0xFF, 0xFF, 0xF0, 'a', 'b'}, false},
        {"narrow count one beyond", {0, 0, 0, 3, 'a', 'b'}, false},
    };
    for (const Case& c : cases) {
        Bytes data = c.bytes;
        MemoryStream in;
        in.memory().attach(StorageModeRead, data.data(), uint32_t(data.size()));
        in.setByteOrder(ByteOrderBigEndian);
        if (c.wide) { EXPECT_TRUE(in.readString().empty()) << c.what; }
        else EXPECT_TRUE(in.readNarrowString().empty()) << c.what;
        // An empty result alone could be a genuine empty string; the failed state is what tells
        // the caller the difference.
        EXPECT_EQ(in.storage()->state(), StorageFailed) << c.what;
    }
}

TEST(StreamCounts, ReadsPastTheEndGiveZeroAndFail)
{
    Bytes data{1, 2, 3};
    MemoryStream in;
    in.memory().attach(StorageModeRead, data.data(), 3);
    EXPECT_EQ(in.readInt32(), 0);
    EXPECT_EQ(in.storage()->state(), StorageFailed);
    // Once a read has failed, later reads keep giving zero or null until a seek.
    EXPECT_EQ(in.readDouble(), 0.0);
    EXPECT_EQ(in.readShortString(), nullptr);
    // Seeking back makes the stream readable again after the failures above.
    in.seek(0, SeekFromStart);
    auto one = in.readShortString(); // count 1, then the byte 2
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(one[0], 2);
    // The returned text is terminated with a zero that is not in the data.
    EXPECT_EQ(one[1], 0);
    EXPECT_EQ(in.readShortString(), nullptr); // count 3 with nothing left
    EXPECT_EQ(in.storage()->state(), StorageFailed);
}

// With no storage attached, each call must return its neutral value rather than touch a null
// pointer: 0 bytes written, a zero value, position -1. beginChunk gives -1 as well, and endChunk
// accepts that -1 and reports false, so a writer can pass it on unchecked.
TEST(StreamWithoutStorage, DoesNothing)
{
    Stream s;
    EXPECT_EQ(s.writeInt32(5), 0u);
    EXPECT_EQ(s.readInt32(), 0);
    EXPECT_EQ(s.position(), -1);
    EXPECT_EQ(s.beginChunk(makeChunkId("ABCD")), -1);
    EXPECT_FALSE(s.endChunk(-1));
    ChunkHeader h;
    EXPECT_FALSE(s.readChunkHeader(h));
    s.seek(4, SeekFromStart);
    EXPECT_TRUE(s.readString().empty());
}

TEST_F(Written, ChunkTreeWithPatchedSizesAndSkippedUnknowns)
{
    out.setByteOrder(ByteOrderBigEndian);
    // beginChunk returns where the size field lies, here 4, right behind the id. endChunk needs
    // that position to fill in the size once the payload is known, so nested chunks are closed
    // from the inside out.
    int64_t root = out.beginChunk(makeChunkId("DIOM"));
    out.writeInt32(7);
    int64_t empty = out.beginChunk(makeChunkId("EMPT"));
    EXPECT_TRUE(out.endChunk(empty));
    int64_t unknown = out.beginChunk(makeChunkId("XTRA"));
    out.writeString(W("skip me"));
    out.writeDouble(3.0);
    EXPECT_TRUE(out.endChunk(unknown));
    int64_t known = out.beginChunk(makeChunkId("DEVC"));
    out.writeInt16(42);
    out.writeInt32(99); // a field this reader does not know
    EXPECT_TRUE(out.endChunk(known));
    EXPECT_TRUE(out.endChunk(root));
    EXPECT_EQ(root, 4);

    startReading();
    // DIOM, size 4 + 8 + (8 + 4 + 14 + 8) + (8 + 6)
    EXPECT_EQ(Bytes(data.begin(), data.begin() + 8), (Bytes{'D', 'I', 'O', 'M', 0, 0, 0, 60}));
    EXPECT_EQ(Bytes(data.begin() + 12, data.begin() + 20), (Bytes{'E', 'M', 'P', 'T', 0, 0, 0, 0}));
    EXPECT_EQ(data.size(), 68u);

    in.setByteOrder(ByteOrderBigEndian);
    ChunkHeader top;
    ASSERT_TRUE(in.readChunkHeader(top));
    EXPECT_EQ(top.id, makeChunkId("DIOM"));
    EXPECT_EQ(in.readInt32(), 7);
    std::vector<int32_t> seen;
    int16_t value = 0;
    while (in.hasMoreChildren(top)) {
        ChunkHeader child;
        // Passing the parent's end as the limit keeps a child from reaching beyond its parent.
        ASSERT_TRUE(in.readChunkHeader(child, top.end()));
        seen.push_back(child.id);
        if (child.id == makeChunkId("DEVC")) value = in.readInt16();
        // Moves to the child's end however much of it was read. XTRA is skipped whole, and of the
        // 6 bytes in DEVC the last 4 are passed over, which is how a reader gets past fields and
        // chunks it does not know.
        in.leaveChunk(child);
    }
    in.leaveChunk(top);
    EXPECT_EQ(seen, (std::vector<int32_t>{makeChunkId("EMPT"), makeChunkId("XTRA"), makeChunkId("DEVC")}));
    EXPECT_EQ(value, 42);
    EXPECT_EQ(in.position(), 68);
    EXPECT_TRUE(in.storage()->isGood());
}

// An id is a 32-bit integer to the stream and follows its byte order, so SRMD is stored as DMRS. A
// reader set to the same order gets the original id back.
TEST_F(Written, LittleEndianChunkIdsAreStoredReversed)
{
    out.setByteOrder(ByteOrderLittleEndian);
    int64_t p = out.beginChunk(makeChunkId("SRMD"));
    out.writeInt8(1);
    out.endChunk(p);
    EXPECT_EQ(bytesOf(out), (Bytes{'D', 'M', 'R', 'S', 1, 0, 0, 0, 1}));
    startReading();
    ChunkHeader h;
    ASSERT_TRUE(in.readChunkHeader(h));
    EXPECT_EQ(h.id, makeChunkId("SRMD"));
    EXPECT_EQ(h.size, 1u);
}

// Each bad child lies wholly or partly inside the available data, so the end of the data cannot
// always catch it. In the first case the child claims 5 bytes and 6 follow, but the parent has
// just 12 - 8 = 4 left. In the second, 0xFFFFFFF8 is -8 as a signed size. In the third, the
// parent's 6 bytes cannot hold an 8-byte header.
TEST(StreamChunks, SizesRunningOutsideTheParentOrDataAreRefused)
{
    struct Case {
        const char* what;
        Bytes bytes;
    };
    // A parent "PRNT" of 12 payload bytes holding one child header.
    const Case cases[] = {
        {"child beyond parent", {'P', 'R', 'N', 'T', 0, 0, 0, 12, 'C', 'H', 'L', 'D', 0, 0, 0, 5, 1, 2, 3, 4, 9, 9}},
        {"negative child size", {'P', 'R', 'N', 'T', 0, 0, 0, 12, 'C', 'H', 'L', 'D', 0xFF, 0xFF, 0xFF, 0xF8, 1, 2, 3, 4}},
        {"child header crossing the parent end", {'P', 'R', 'N', 'T', 0, 0, 0, 6, 'C', 'H', 'L', 'D', 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        Bytes data = c.bytes;
        MemoryStream in;
        in.memory().attach(StorageModeRead, data.data(), uint32_t(data.size()));
        in.setByteOrder(ByteOrderBigEndian);
        ChunkHeader parent, child;
        ASSERT_TRUE(in.readChunkHeader(parent)) << c.what;
        ASSERT_TRUE(in.hasMoreChildren(parent)) << c.what;
        EXPECT_FALSE(in.readChunkHeader(child, parent.end())) << c.what;
        EXPECT_EQ(in.storage()->state(), StorageFailed) << c.what;
        // After a failure there are no more children, which ends a loop over hasMoreChildren
        // instead of letting it spin on the same spot.
        EXPECT_FALSE(in.hasMoreChildren(parent)) << c.what;
    }

    // At the top level the end of the data bounds a chunk.
    Bytes data{'T', 'O', 'P', ' ', 0x7F, 0xFF, 0xFF, 0xFF, 1, 2};
    MemoryStream in;
    in.memory().attach(StorageModeRead, data.data(), uint32_t(data.size()));
    in.setByteOrder(ByteOrderBigEndian);
    ChunkHeader top;
    EXPECT_FALSE(in.readChunkHeader(top));
    EXPECT_EQ(in.storage()->state(), StorageFailed);
}

TEST(FileStream, RecordsWrittenAndReadBackThroughAFile)
{
    TestSupport::TempDir dir;
    FileName name(W((dir / "record.bin").string()));
    {
        FileStream s;
        ASSERT_TRUE(s.open(name, StorageModeWrite));
        s.setByteOrder(ByteOrderBigEndian);
        int64_t p = s.beginChunk(makeChunkId("DIOM"));
        s.writeString(W("Deck A"));
        s.setByteOrder(ByteOrderLittleEndian);
        s.writeDouble(std::numbers::pi);
        // The order must be big-endian again before endChunk, because the size is written in
        // whatever order is set at that moment.
        s.setByteOrder(ByteOrderBigEndian);
        EXPECT_TRUE(s.endChunk(p));
        EXPECT_TRUE(s.close());
    }
    // The payload is 4 + 12 + 8 = 24 bytes, 0x18. The explicit length of 8 is needed because the
    // literal contains zero bytes.
    EXPECT_EQ(TestSupport::TempDir::read(dir / "record.bin").substr(0, 8), std::string("DIOM\0\0\0\x18", 8));
    FileStream s;
    ASSERT_TRUE(s.open(name, StorageModeRead));
    s.setByteOrder(ByteOrderBigEndian);
    ChunkHeader h;
    ASSERT_TRUE(s.readChunkHeader(h));
    EXPECT_EQ(h.size, 24u);
    EXPECT_EQ(s.readString(), W("Deck A"));
    s.setByteOrder(ByteOrderLittleEndian);
    EXPECT_EQ(s.readDouble(), std::numbers::pi);
    s.close();
    EXPECT_FALSE(s.storage()->isOpen());

    // Container items are not opened as plain files.
    EXPECT_FALSE(s.open(FileName(name.fullPath(), W("<item")), StorageModeRead));
    EXPECT_FALSE(s.open(FileName(W((dir / "missing.bin").string())), StorageModeRead));
    EXPECT_TRUE(s.open(name, StorageModeRead));
    // The little-endian order set before the last double still holds after closing and reopening,
    // so the bytes DIOM read as MOID.
    EXPECT_EQ(s.readInt32(), makeChunkId("MOID")); // read little-endian
}

TEST(StreamOverAWindow, ReadsPastTheWindowEndFailLikeAnyOtherStorage)
{
    // A record of two top-level chunks stored inside a larger block (as an
    // item of a container file is): the window's own reads never fail, so
    // the stream must notice the short read itself, or a reader looping over
    // chunk headers takes the window's end for endless empty chunks.
    Bytes data{'J', 'U', 'N', 'K',                       // before the window
               'O', 'N', 'E', ' ', 0, 0, 0, 1, 7,        // chunk of 1 byte
               'T', 'W', 'O', ' ', 0, 0, 0, 2, 8, 9,     // chunk of 2 bytes
               'J', 'U', 'N', 'K'};                      // after the window
    MemoryStorage inner;
    inner.attach(StorageModeRead, data.data(), uint32_t(data.size()));
    inner.seek(4, SeekFromStart);
    RangeLimitingStorage window;
    // The window starts at offset 4 and spans 9 + 10 = 19 bytes, which is exactly the two chunks
    // without the padding on either side.
    ASSERT_TRUE(window.open(4, 19, &inner, false));
    Stream in(&window);
    in.setByteOrder(ByteOrderBigEndian);

    std::vector<int32_t> ids;
    ChunkHeader h;
    // The third header read has to fail at the window's end. The guard stops the loop after 10
    // rounds, so endless empty chunks would show as a wrong id list and not as a hang.
    for (int guard = 0; guard < 10 && in.readChunkHeader(h); ++guard) {
        ids.push_back(h.id);
        in.leaveChunk(h);
    }
    EXPECT_EQ(ids, (std::vector<int32_t>{makeChunkId("ONE "), makeChunkId("TWO ")}));
    EXPECT_EQ(window.state(), StorageFailed);

    // Typed values and strings cut by the window's end give 0 / empty and a
    // failed storage.
    struct Case {
        const char* what;
        uint32_t at; // window-relative
        std::function<bool(Stream&)> readsNothing;
    };
    // Positions count from the window's start. At 17 two bytes remain for an int32, at 13 six
    // remain for a double, and at 19 none. The inner storage still has the trailing JUNK there, so
    // a read slipping past the window would return something other than zero.
    const Case cases[] = {
        {"int32 over the end", 17, [](Stream& s) { return s.readInt32() == 0; }},
        {"int16 at the end", 19, [](Stream& s) { return s.readInt16() == 0; }},
        {"double over the end", 13, [](Stream& s) { return s.readDouble() == 0.0; }},
        {"short string cut", 18, [](Stream& s) { return s.readShortString() == nullptr; }}, // count 9, nothing left
    };
    for (const Case& c : cases) {
        // The seek also clears the failure left by the previous case, which the next line makes
        // sure of.
        window.seek(int32_t(c.at), SeekFromStart);
        ASSERT_TRUE(window.isGood()) << c.what;
        EXPECT_TRUE(c.readsNothing(in)) << c.what;
        EXPECT_EQ(window.state(), StorageFailed) << c.what;
    }
}
