/*
 * Checks the sample converter against known byte patterns and floats, in both directions. Helpers
 * select a pair of single-channel formats and run the converter over a whole vector, so most tests
 * read as input and expected output; the interleaved test makes its own selection. select() has to
 * come before a conversion, and a pair it can't handle leaves the converter empty. Integer samples
 * are written out as little-endian bytes.
 */
#include "libs/qsa/SampleConverter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

using namespace Hcy::QSA;

namespace {

// Source format first, then destination. The "1, false" in each group is one channel that is not
// interleaved.
SampleConverter make(bool srcFloat, uint32_t srcBits, bool dstFloat, uint32_t dstBits)
{
    SampleConverter c;
    c.select(1, false, srcFloat, srcBits, 1, false, dstFloat, dstBits);
    return c;
}

template <class T>
ChannelBuffer buffer(std::vector<T>& v)
{
    // Only the pointer is passed on, so the vector must outlive the conversion and must not grow
    // before it.
    return ChannelBuffer{v.data()};
}

std::vector<float> toFloat(uint32_t bits, std::vector<uint8_t> bytes)
{
    // Bytes per sample: nine bytes at 24 bits are three samples. The division below drops an
    // incomplete last sample.
    const uint32_t width = bits / 8;
    std::vector<float> out(bytes.size() / width);
    make(false, bits, true, 32)(buffer(bytes), 0, buffer(out), 0, uint32_t(out.size()));
    return out;
}

std::vector<uint8_t> fromFloat(uint32_t bits, std::vector<float> in)
{
    // 24-bit output is packed, three bytes to a sample with no padding.
    std::vector<uint8_t> out(in.size() * (bits / 8));
    make(true, 32, false, bits)(buffer(in), 0, buffer(out), 0, uint32_t(in.size()));
    return out;
}

int32_t asInt32(const std::vector<uint8_t>& b, size_t i)
{
    int32_t v;
    // i counts samples, not bytes. The copy avoids reading an int through a byte pointer that may
    // not be aligned for it.
    std::memcpy(&v, b.data() + i * 4, 4);
    return v;
}

int16_t asInt16(const std::vector<uint8_t>& b, size_t i)
{
    int16_t v;
    std::memcpy(&v, b.data() + i * 2, 2);
    return v;
}

} // namespace

TEST(SampleConverter, IntegersScaleToFloats)
{
    // The bytes 00 80 are -32768. Dividing by 32768 makes the lowest value exactly -1, while the
    // highest stays just below 1.
    const std::vector<float> s16 = toFloat(16, {0x00, 0x80, 0xFF, 0x7F, 0x00, 0x00, 0x00, 0x40});
    EXPECT_EQ(s16[0], -1.0f);
    EXPECT_EQ(s16[1], 32767.0f / 32768.0f);
    EXPECT_EQ(s16[2], 0.0f);
    EXPECT_EQ(s16[3], 0.5f);

    const std::vector<float> s24 = toFloat(24, {0x00, 0x00, 0x80, 0xFF, 0xFF, 0x7F, 0x00, 0x00, 0x40});
    EXPECT_EQ(s24[0], -1.0f);
    // 7FFFFF takes the top three bytes of a 32-bit value: 0x7FFFFF00 is 2147483392.
    EXPECT_EQ(s24[1], float(2147483392.0 / 2147483648.0));
    EXPECT_EQ(s24[2], 0.5f);

    const std::vector<float> s32 = toFloat(32, {0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0x40});
    EXPECT_EQ(s32[0], -1.0f);
    EXPECT_EQ(s32[1], 0.5f);
}

TEST(SampleConverter, FloatsScaleAndTruncateToIntegers)
{
    const std::vector<uint8_t> i16 = fromFloat(16, {1.0f, -1.0f, 0.5f, -0.5f, 0.0f});
    EXPECT_EQ(asInt16(i16, 0), 32767);
    // On the way out the factor is 32767, so -1 becomes -32767 and -32768 is not reached.
    EXPECT_EQ(asInt16(i16, 1), -32767);
    EXPECT_EQ(asInt16(i16, 2), 16383); // 16383.5 truncated
    EXPECT_EQ(asInt16(i16, 3), -16383);
    EXPECT_EQ(asInt16(i16, 4), 0);

    const std::vector<uint8_t> i24 = fromFloat(24, {1.0f, -1.0f});
    // These are the upper three bytes of the 32-bit results: 0x7FFFFF00 gives FF FF 7F, and
    // 0x80000100 gives 01 00 80.
    EXPECT_EQ(std::vector<uint8_t>(i24.begin(), i24.begin() + 3), (std::vector<uint8_t>{0xFF, 0xFF, 0x7F}));
    EXPECT_EQ(std::vector<uint8_t>(i24.begin() + 3, i24.end()), (std::vector<uint8_t>{0x01, 0x00, 0x80}));

    const std::vector<uint8_t> i32 = fromFloat(32, {1.0f, -1.0f, 0.25f});
    // Full scale is 2147483392, which is 256 below 2^31 and which a float holds exactly. A quarter
    // of it is 536870848.
    EXPECT_EQ(asInt32(i32, 0), 2147483392);
    EXPECT_EQ(asInt32(i32, 1), -2147483392);
    EXPECT_EQ(asInt32(i32, 2), 536870848);
}

// Out-of-range samples and NaN would wrap to the opposite sign (a full-scale
// click); they are limited first, NaN to silence. Lengths from 1 to 19 take
// both the packed path and the one-sample tail.
TEST(SampleConverter, OutOfRangeAndNaNAreLimitedBeforeConversion)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // 1.0000001f is the first float above 1, so the limit is tried right at its edge as well as
    // far outside.
    const float wild[] = {1.5f, -7.0f, nan, inf, -inf, 1.0000001f, 1e30f};
    const int32_t expected16[] = {32767, -32767, 0, 32767, -32767, 32767, 32767};
    const int32_t expected32[] = {2147483392, -2147483392, 0, 2147483392, -2147483392, 2147483392, 2147483392};
    for (uint32_t length = 1; length < 20; ++length) {
        std::vector<float> in(length);
        // Seven shares no factor with a power of two, so a value that comes round again falls in
        // another place of a pack.
        for (uint32_t i = 0; i < length; ++i) in[i] = wild[i % 7];
        const std::vector<uint8_t> i16 = fromFloat(16, in);
        const std::vector<uint8_t> i24 = fromFloat(24, in);
        const std::vector<uint8_t> i32 = fromFloat(32, in);
        for (uint32_t i = 0; i < length; ++i) {
            ASSERT_EQ(asInt16(i16, i), expected16[i % 7]) << length << "/" << i;
            ASSERT_EQ(asInt32(i32, i), expected32[i % 7]) << length << "/" << i;
            // The three bytes go into the top of an int32 with a zero low byte, which lets the
            // 32-bit expectation serve here once its low byte is masked off.
            const int32_t v24 = int32_t(uint32_t(i24[i * 3]) << 8 | uint32_t(i24[i * 3 + 1]) << 16 |
                                        uint32_t(i24[i * 3 + 2]) << 24);
            ASSERT_EQ(v24, expected32[i % 7] & ~0xFF) << length << "/" << i;
        }
    }
}

TEST(SampleConverter, RoundTripsAndOffsets)
{
    // Every 16-bit value survives the way through float and back, except
    // -32768, which the float side cannot reach on the way out.
    std::vector<int16_t> all(65536);
    // Index i holds i - 32768, so index 0 is the one value that the check below leaves out.
    for (int32_t v = -32768; v < 32768; ++v) all[size_t(v + 32768)] = int16_t(v);
    std::vector<float> f(all.size());
    std::vector<int16_t> back(all.size());
    make(false, 16, true, 32)(buffer(all), 0, buffer(f), 0, uint32_t(all.size()));
    // 32767 rather than 32768: scale so that the round trip is exact within one step.
    make(true, 32, false, 16)(buffer(f), 0, buffer(back), 0, uint32_t(f.size()));
    // In by 32768 and out by 32767 with truncation can lose one step: 16384 becomes 0.5, then
    // 16383.5, then 16383.
    for (size_t i = 1; i < all.size(); ++i) ASSERT_LE(std::abs(int32_t(back[i]) - int32_t(all[i])), 1) << i;

    // Offsets count samples of each side's format.
    std::vector<uint8_t> packed(10 * 3, 0xAA);
    std::vector<float> src = {0.0f, 0.0f, 0.5f, -0.5f};
    // Skips two floats and three packed samples, so two samples land in bytes 9 to 14. Bytes 8 and
    // 15 must keep their 0xAA.
    make(true, 32, false, 24)(buffer(src), 2, buffer(packed), 3, 2);
    EXPECT_EQ(packed[8], 0xAA);
    EXPECT_EQ(packed[9], 0xFF);   // 0.5 -> 0x3FFFFF80: bytes FF FF 3F
    EXPECT_EQ(packed[11], 0x3F);
    EXPECT_EQ(packed[14], 0xC0);  // -0.5 -> 0xC0000080: bytes 00 00 C0
    EXPECT_EQ(packed[15], 0xAA);
    std::vector<float> wide(6, 9.0f);
    // Reads the same two packed samples back into wide[1] and wide[2]; the 9.0 on either side
    // shows that nothing else is written.
    make(false, 24, true, 32)(buffer(packed), 3, buffer(wide), 1, 2);
    EXPECT_EQ(wide[0], 9.0f);
    EXPECT_NEAR(wide[1], 0.5f, 1e-6);
    EXPECT_NEAR(wide[2], -0.5f, 1e-6);
    EXPECT_EQ(wide[3], 9.0f);

    std::vector<float> copy(4, 0.0f);
    make(true, 32, true, 32)(buffer(src), 1, buffer(copy), 0, 3);
    EXPECT_EQ(copy, (std::vector<float>{0.0f, 0.5f, -0.5f, 0.0f}));
}

TEST(SampleConverter, UnsupportedFormatsWriteNothing)
{
    std::vector<double> d = {0.5, 0.25};
    std::vector<float> f = {7.0f, 7.0f};
    SampleConverter c = make(true, 64, true, 32);
    EXPECT_TRUE(c.isEmpty());
    // Calling an empty converter is allowed and leaves the destination as it was.
    c(buffer(d), 0, buffer(f), 0, 2);
    EXPECT_EQ(f, (std::vector<float>{7.0f, 7.0f}));
    EXPECT_TRUE(make(true, 32, true, 64).isEmpty());
    EXPECT_TRUE(make(false, 8, true, 32).isEmpty());
    // Several channels need an interleaved buffer to step through.
    SampleConverter planar;
    planar.select(2, false, false, 16, 1, false, true, 32);
    EXPECT_TRUE(planar.isEmpty());
    EXPECT_FALSE(make(false, 24, true, 32).isEmpty());
}

// One channel of an interleaved device buffer at a time, in every format a
// sound card offers, both ways; the other channels are left alone.
TEST(SampleConverter, InterleavedChannelsOfEveryFormat)
{
    struct Case {
        bool isFloat;
        uint32_t bits;
        uint32_t bytes;
    };
    // 1.5 is out of range on purpose: the integer formats bring it back as about 1, while the
    // float format carries it through as 1.5.
    const float samples[] = {0.5f, -0.25f, 1.5f, -1.0f, 0.0f};
    for (const Case& c : {Case{false, 16, 2}, Case{false, 24, 3}, Case{false, 32, 4}, Case{true, 32, 4}}) {
        constexpr uint32_t kChannels = 3;
        std::vector<uint8_t> device(5 * kChannels * c.bytes, 0xEE);
        SampleConverter out;
        out.select(1, false, true, 32, kChannels, true, c.isFloat, c.bits);
        ASSERT_FALSE(out.isEmpty()) << c.bits;
        ChannelBuffer from{const_cast<float*>(samples), 1};
        // The step counts samples, not bytes: with three channels at 24 bits, frames start 9 bytes
        // apart.
        ChannelBuffer into{device.data() + c.bytes, kChannels}; // channel 1
        out(from, 0, into, 0, 5);
        // Channels 0 and 2 untouched.
        for (uint32_t f = 0; f < 5; ++f) {
            EXPECT_EQ(device[f * kChannels * c.bytes], 0xEE);
            EXPECT_EQ(device[(f * kChannels + 2) * c.bytes], 0xEE);
        }
        SampleConverter in;
        in.select(kChannels, true, c.isFloat, c.bits, 1, false, true, 32);
        std::vector<float> back(6, 9.0f);
        ChannelBuffer read{back.data(), 1};
        // Offset 1 on the interleaved side is one whole frame, so reading starts at -0.25 and
        // fills back[1] to back[4].
        in(into, 1, read, 1, 4);
        // Two 16-bit steps. -0.25 goes out as -8191.75, is cut to -8191 and returns as about
        // -0.24997.
        const float tolerance = c.bits == 16 ? 1.0f / 16384 : 1e-6f;
        EXPECT_EQ(back[0], 9.0f);
        EXPECT_NEAR(back[1], -0.25f, tolerance) << c.bits;
        // Out of range is limited on the way to the device (floats too).
        EXPECT_NEAR(back[2], c.isFloat ? 1.5f : 1.0f, tolerance) << c.bits;
        EXPECT_NEAR(back[3], -1.0f, tolerance) << c.bits;
        EXPECT_NEAR(back[4], 0.0f, tolerance) << c.bits;
        EXPECT_EQ(back[5], 9.0f);
    }
}
