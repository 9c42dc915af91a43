/*
 * Checks the stripe record by itself, in memory: its ring of rows, its 8-bit packing and its STRP
 * byte form. Several tests start from filled, whose values follow from row and bin, so that lost
 * or misplaced entries show up. Bytes builds input by hand and readBytes feeds it to
 * StripeData::read, while writeBytes takes the other direction; reader and writer are thus each
 * held against literal bytes and not only against each other. The tests share no state, as each
 * builds its own records.
 */
#include "Base/Utils/Stripe/StripeData.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "libs/gp/BinaryStream.h"

namespace {

using Hcy::GP::MemoryStream;

// Loops over data.rowCount() and not over rows, so rows added by the rounding are filled too: 3
// rows asked for would give 4 filled ones. Mid is 0.25 and high is 1 throughout, fixed values that
// other tests look for to see that the entries survived.
StripeData filled(int32_t rows, int32_t bins, int32_t framesPerRow)
{
    StripeData data;
    EXPECT_TRUE(data.setDimensions(rows, bins, framesPerRow));
    for (int32_t r = 0; r < data.rowCount(); ++r)
        for (int32_t b = 0; b < bins; ++b)
            data.row(r)[b] = StripeEntry{float((r * 7 + b) % 256) / 255.0f, float(b % 5) / 4.0f, 0.25f, 1.0f};
    return data;
}

// Little-endian u32s and floats into bytes, as the stream writes them.
struct Bytes {
    std::string bytes;
    // Returns itself so that a header can be written as one chain of calls, in the order of the
    // bytes.
    Bytes& u32(uint32_t v)
    {
        for (int i = 0; i < 4; ++i) bytes.push_back(char(v >> (8 * i)));
        return *this;
    }
    // Copies the bit pattern, so NaN and infinity reach the reader unchanged; 3.5f becomes
    // 0x40600000.
    Bytes& f32(float v)
    {
        uint32_t bits;
        std::memcpy(&bits, &v, 4);
        return u32(bits);
    }
};

// Reads `bytes` as STRP data into `data`.
bool readBytes(const std::string& bytes, StripeData& data)
{
    MemoryStream stream;
    // The storage is attached in read mode to the caller's own bytes, which is why the const_cast
    // is needed although nothing is written.
    stream.memory().attach(Hcy::GP::StorageModeRead, const_cast<char*>(bytes.data()), uint32_t(bytes.size()));
    return data.read(stream);
}

std::string writeBytes(const StripeData& data)
{
    // The position after the write is the byte count, so it has to be read, and the bytes copied,
    // before the release. Empty data leaves the position at 0 and gives an empty string.
    MemoryStream stream;
    stream.memory().allocate(Hcy::GP::StorageModeReadWrite, 0, 4096);
    data.write(stream);
    std::string out(reinterpret_cast<const char*>(stream.memory().data()), stream.memory().position());
    stream.memory().release();
    return out;
}

TEST(StripeDataTest, DimensionsRoundRowsUpToAPowerOfTwo)
{
    struct Case {
        int32_t rows;
        int32_t expected;
    };
    // Powers of two stay as they are and other counts go up to the next one: 1000 gives 1024, 1025
    // gives 2048.
    for (const Case c : {Case{1, 1}, Case{2, 2}, Case{3, 4}, Case{4, 4}, Case{1000, 1024}, Case{1024, 1024},
                         Case{1025, 2048}}) {
        StripeData data;
        ASSERT_TRUE(data.setDimensions(c.rows, 64, 100));
        EXPECT_EQ(data.rowCount(), c.expected) << c.rows;
        EXPECT_EQ(data.rowMask(), c.expected - 1);
        EXPECT_EQ(data.binCount(), 64);
        EXPECT_EQ(data.framesPerRow(), 100);
        EXPECT_FALSE(data.isEmpty());
        EXPECT_EQ(data.row(c.expected - 1)[63].coverage, 0.0f);
    }
}

TEST(StripeDataTest, RefusedDimensionsChangeNothing)
{
    // One record goes through all five refused calls, so a change made by an early one would still
    // show in the later rounds.
    StripeData data = filled(4, 8, 10);
    for (auto [rows, bins, frames] : {std::tuple{0, 8, 10}, std::tuple{4, 0, 10}, std::tuple{4, 8, 0},
                                      std::tuple{-1, 8, 10}, std::tuple{StripeData::kMaxRows + 1, 1, 1}}) {
        EXPECT_FALSE(data.setDimensions(rows, bins, frames));
        EXPECT_EQ(data.rowCount(), 4);
        EXPECT_EQ(data.binCount(), 8);
        EXPECT_EQ(data.framesPerRow(), 10);
        EXPECT_EQ(data.row(1)[3].mid, 0.25f);
    }
}

TEST(StripeDataTest, ClearKeepsMaskAndFramesPerRowAndEmptyRecordsHaveNoRows)
{
    StripeData data = filled(8, 4, 33);
    data.clear();
    EXPECT_TRUE(data.isEmpty());
    EXPECT_EQ(data.rowCount(), 0);
    EXPECT_EQ(data.binCount(), 0);
    // The mask stays at 7 with no rows left, so masking an index does not prove that the row
    // exists; row has to notice the missing entries itself.
    EXPECT_EQ(data.rowMask(), 7);
    EXPECT_EQ(data.framesPerRow(), 33);
    // The kept mask must not let anyone reach entries that are gone.
    EXPECT_EQ(data.row(3), nullptr);
    // Both calls have to be harmless on an empty record; getting past them is the check.
    data.clearRow(3);
    StripeEntry entries[4];
    data.setRow(3, entries);
    // allocate without counts behaves as clear.
    EXPECT_TRUE(data.allocate());
    EXPECT_TRUE(data.isEmpty());
    EXPECT_TRUE(StripeData().isEmpty());
}

TEST(StripeDataTest, RowIndexesWrapAroundTheRing)
{
    StripeData data = filled(4, 3, 1);
    // Indexes wrap as if ANDed with the mask 3: 5 becomes 1, 4 becomes 0, and -1, all bits set in
    // two's complement, becomes 3.
    EXPECT_EQ(data.row(5), data.row(1));
    EXPECT_EQ(data.row(-1), data.row(3));
    EXPECT_EQ(data.row(4), data.row(0));

    const StripeEntry entries[3] = {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}};
    // 6 wraps to row 2, and the values above 1 are stored as they are, without clamping.
    data.setRow(6, entries);
    EXPECT_EQ(data.row(2)[2].high, 12.0f);
    // -2 wraps to 2 as well, the row just set, so the zeros that follow come from clearRow.
    data.clearRow(-2);
    for (int b = 0; b < 3; ++b) EXPECT_EQ(data.row(2)[b].coverage, 0.0f);
}

TEST(StripeDataTest, CopiesAreIndependentAndMovesLeaveAnEmptyRecord)
{
    StripeData original = filled(4, 2, 5);
    StripeData copy(original);
    // The original holds 0 at this place, so 0.75 turning up there would mean that the two share
    // their entries.
    copy.row(0)[0].coverage = 0.75f;
    EXPECT_NE(original.row(0)[0].coverage, 0.75f);
    EXPECT_EQ(copy.rowCount(), 4);

    StripeData moved(std::move(copy));
    EXPECT_EQ(moved.row(0)[0].coverage, 0.75f);
    // Looking at copy after the move is deliberate: a moved-from record has to be empty, with row
    // giving null.
    EXPECT_TRUE(copy.isEmpty());
    EXPECT_EQ(copy.row(0), nullptr);
    StripeData assigned;
    assigned = std::move(moved);
    EXPECT_TRUE(moved.isEmpty());
    EXPECT_EQ(assigned.rowCount(), 4);
}

TEST(StripeDataTest, PackedEntriesEncodeWithTwoSeventhsAndDecodeWithGamma)
{
    // Coverage sits in the top byte, followed downwards by low, mid and high; the second word
    // shows low and high at 1 filling their own bytes alone.
    EXPECT_EQ(StripeData::packEntry({1.0f, 0.0f, 0.0f, 0.0f}), 0xFF000000u);
    EXPECT_EQ(StripeData::packEntry({0.0f, 1.0f, 0.0f, 1.0f}), 0x00FF00FFu);
    // Negative, non-numeric and above-one values.
    EXPECT_EQ(StripeData::packEntry({-0.5f, std::numeric_limits<float>::quiet_NaN(), 2.0f,
                                     -std::numeric_limits<float>::infinity()}),
              0x0000FF00u);
    // pow(0.5, 2/7) x 255 = 208.99.. -> 209.
    EXPECT_EQ(StripeData::packEntry({0.5f, 0, 0, 0}) >> 24, 209u);

    const StripeEntry one = StripeData::unpackEntry(0xFF000000u, StripeData::kGamma);
    EXPECT_EQ(one.coverage, 1.0f);
    EXPECT_EQ(one.low, 0.0f);
    // Every stored value comes back to itself within the 8-bit resolution.
    for (int i = 0; i <= 1000; ++i) {
        const float v = float(i) / 1000.0f;
        const StripeEntry back = StripeData::unpackEntry(StripeData::packEntry({v, v, v, v}), StripeData::kGamma);
        // Decoding raises byte / 255 to the power 3.5, so one byte step near v is worth 3.5 x
        // v^(5/7) / 255: about 0.0137 at v = 1 and far less near 0. The 1e-6 terms keep the bound
        // above zero at v = 0.
        const float step = 3.5f * std::pow(std::max(v, 1e-6f), 5.0f / 7.0f) / 255.0f + 1e-6f;
        // The second bound is the largest value that still rounds to byte 0.
        EXPECT_NEAR(back.coverage, v, std::max(step, std::pow(0.5f / 255.0f, 3.5f))) << v;
        EXPECT_EQ(back.high, back.coverage);
    }
    // Gamma 1: the bytes are linear values.
    EXPECT_FLOAT_EQ(StripeData::unpackEntry(0x80402010u, 1.0f).coverage, 128.0f / 255.0f);
    EXPECT_FLOAT_EQ(StripeData::unpackEntry(0x80402010u, 1.0f).high, 16.0f / 255.0f);
}

TEST(StripeDataTest, WritesTheStrpDataAndReadsItBack)
{
    const StripeData data = filled(4, 3, 77);
    const std::string bytes = writeBytes(data);
    // Six header words of 4 bytes, then 12 entries of 4 bytes, 72 bytes in all.
    ASSERT_EQ(bytes.size(), 24u + 4 * 3 * 4);
    // "STRP" reversed by the little-endian u32, version 2, gamma 3.5.
    EXPECT_EQ(bytes.substr(0, 4), std::string("PRTS"));
    // The explicit length is needed because the literal holds zero bytes, at which the plain
    // constructor would stop.
    EXPECT_EQ(bytes.substr(4, 4), std::string("\x02\x00\x00\x00", 4));
    EXPECT_EQ(bytes.substr(8, 4), std::string("\x00\x00\x60\x40", 4));
    EXPECT_EQ(bytes.substr(12, 12), std::string("\x04\0\0\0\x03\0\0\0\x4d\0\0\0", 12));
    // Row 0 first, bins in order, coverage in the top byte.
    uint32_t first;
    // Copying the word in the host's byte order matches the stream's order on a little-endian
    // machine only.
    std::memcpy(&first, bytes.data() + 24, 4);
    EXPECT_EQ(first, StripeData::packEntry(data.row(0)[0]));

    StripeData back;
    ASSERT_TRUE(readBytes(bytes, back));
    EXPECT_EQ(back.rowCount(), 4);
    EXPECT_EQ(back.binCount(), 3);
    EXPECT_EQ(back.framesPerRow(), 77);
    for (int r = 0; r < 4; ++r)
        for (int b = 0; b < 3; ++b) {
            // The entries went through 8 bits, so they are compared with a packed and unpacked
            // copy and not with the originals. High was 1, which survives exactly.
            const StripeEntry expected = StripeData::unpackEntry(StripeData::packEntry(data.row(r)[b]), 3.5f);
            EXPECT_EQ(back.row(r)[b].coverage, expected.coverage);
            EXPECT_EQ(back.row(r)[b].low, expected.low);
            EXPECT_EQ(back.row(r)[b].high, 1.0f);
        }

    // Empty data writes nothing.
    EXPECT_TRUE(writeBytes(StripeData()).empty());
    // It starts with one frame per row and clear keeps that, so it is the missing rows and bins
    // that make write refuse.
    StripeData noFrames = filled(2, 2, 1);
    MemoryStream stream;
    stream.memory().allocate(Hcy::GP::StorageModeReadWrite, 0, 64);
    noFrames.clear();
    EXPECT_FALSE(noFrames.write(stream));
    EXPECT_EQ(stream.memory().position(), 0u);
    stream.memory().release();
}

TEST(StripeDataTest, VersionOneReadsLinearValuesAndOddRowCountsGrowToAPowerOfTwo)
{
    // Five header words, without the gamma that version 2 has: 3 rows, 2 bins, 10 frames per row.
    Bytes file;
    file.u32(StripeData::kCode).u32(1).u32(3).u32(2).u32(10);
    for (int i = 0; i < 6; ++i) file.u32(0x80402010u);
    StripeData data;
    ASSERT_TRUE(readBytes(file.bytes, data));
    EXPECT_EQ(data.rowCount(), 4);
    EXPECT_EQ(data.binCount(), 2);
    EXPECT_EQ(data.framesPerRow(), 10);
    // Row 2, bin 1 is the sixth and last entry given; its 0x80 reads as 128 / 255, with no curve
    // applied.
    EXPECT_FLOAT_EQ(data.row(2)[1].coverage, 128.0f / 255.0f);
    EXPECT_FLOAT_EQ(data.row(0)[0].mid, 32.0f / 255.0f);
    // The row added by the rounding stays zero.
    EXPECT_EQ(data.row(3)[0].coverage, 0.0f);
    EXPECT_EQ(data.row(3)[1].high, 0.0f);

    // Version 0 has the same five-word header. Byte 0xFF gives 1 under any positive gamma, so it
    // is the layout that is checked, and that the earlier 4 x 2 contents give way.
    Bytes zero;
    zero.u32(StripeData::kCode).u32(0).u32(1).u32(1).u32(1).u32(0xFF000000u);
    ASSERT_TRUE(readBytes(zero.bytes, data));
    EXPECT_EQ(data.row(0)[0].coverage, 1.0f);
}

TEST(StripeDataTest, MalformedDataIsRefusedWithoutChangingTheTarget)
{
    // No case below has 9 frames per row, so a header that was partly applied would show.
    const StripeData original = filled(2, 2, 9);
    auto header = [](uint32_t code, uint32_t version, int32_t rows, int32_t bins, int32_t frames,
                     float gamma = 3.5f) {
        Bytes b;
        b.u32(code).u32(version).f32(gamma).u32(uint32_t(rows)).u32(uint32_t(bins)).u32(uint32_t(frames));
        return b;
    };
    // The foreign code differs in its last letter only. Three entries stand where 2 x 2 needs
    // four, and the 14-byte header ends two bytes into the row count. The oversized case asks for
    // 2^30 x 2^30 = 2^60 entries, a product that wraps to 0 in 32 bits, so the size must not be
    // worked out at that width.
    std::vector<std::pair<const char*, std::string>> cases = {
        {"other code", header(0x53545251, 2, 1, 1, 1).u32(0).bytes},
        {"version 3", header(StripeData::kCode, 3, 1, 1, 1).u32(0).bytes},
        {"zero rows", header(StripeData::kCode, 2, 0, 1, 1).bytes},
        {"negative bins", header(StripeData::kCode, 2, 1, -4, 1).bytes},
        {"zero frames", header(StripeData::kCode, 2, 1, 1, 0).bytes},
        {"truncated entries", header(StripeData::kCode, 2, 2, 2, 1).u32(1).u32(2).u32(3).bytes},
        {"oversized", header(StripeData::kCode, 2, 1 << 30, 1 << 30, 1).u32(0).bytes},
        {"truncated header", header(StripeData::kCode, 2, 1, 1, 1).bytes.substr(0, 14)},
        {"nothing", std::string()},
        // A damaged gamma makes every entry infinite (0 to a negative power)
        // or NaN.
        {"negative gamma", header(StripeData::kCode, 2, 1, 1, 1, -3.5f).u32(0).bytes},
        {"zero gamma", header(StripeData::kCode, 2, 1, 1, 1, 0.0f).u32(0).bytes},
        {"NaN gamma", header(StripeData::kCode, 2, 1, 1, 1, std::numeric_limits<float>::quiet_NaN()).u32(0).bytes},
        {"infinite gamma", header(StripeData::kCode, 2, 1, 1, 1, std::numeric_limits<float>::infinity()).u32(0).bytes},
    };
    for (const auto& [what, bytes] : cases) {
        // A fresh copy for each case, so that one wrongly accepted cannot affect the next.
        StripeData target = original;
        EXPECT_FALSE(readBytes(bytes, target)) << what;
        EXPECT_EQ(target.rowCount(), 2) << what;
        EXPECT_EQ(target.framesPerRow(), 9) << what;
        EXPECT_EQ(target.row(1)[1].mid, 0.25f) << what;
    }
}

} // namespace
