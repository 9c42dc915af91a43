#include "Base/Audio/Streams/AIFFNumbers.h"
#include "libs/gp/FloatMode.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Ten bytes: the given ones, then zeros.
Bytes extendedBytes(std::initializer_list<uint8_t> lead)
{
    Bytes out(lead);
    out.resize(kExtendedBytes, 0);
    return out;
}

// Converts from an odd address inside a larger buffer and checks that no
// byte of it changed.
double convertUnaligned(const Bytes& bytes)
{
    uint8_t buffer[kExtendedBytes + 7];
    std::memset(buffer, 0xA5, sizeof buffer);
    std::memcpy(buffer + 3, bytes.data(), kExtendedBytes);
    uint8_t before[sizeof buffer];
    std::memcpy(before, buffer, sizeof buffer);
    const double value = extendedToDouble(buffer + 3);
    EXPECT_EQ(std::memcmp(before, buffer, sizeof buffer), 0) << "the input was written";
    return value;
}

class IeeeFloatModeScope {
public:
    IeeeFloatModeScope() : m_saved(Hcy::GP::currentFloatMode()) { Hcy::GP::setFloatMode(kIeeeDefault); }
    ~IeeeFloatModeScope() { Hcy::GP::setFloatMode(m_saved); }
    IeeeFloatModeScope(const IeeeFloatModeScope&) = delete;
    IeeeFloatModeScope& operator=(const IeeeFloatModeScope&) = delete;

private:
    // Round to nearest, every exception masked, denormals kept.
    static constexpr uint32_t kIeeeDefault = 0x1F80;
    uint32_t m_saved;
};

std::string hex(const Bytes& bytes)
{
    std::string out;
    char part[4];
    for (uint8_t b : bytes) {
        std::snprintf(part, sizeof part, "%02X ", b);
        out += part;
    }
    return out;
}

} // namespace

TEST(AIFFNumbers, ExtendedToDoubleGivesTheValueOrItsLimit)
{
    // Plain IEEE arithmetic for the results below 2^-1022: a library linked
    // into this program (Debian's SoundTouch, built with -ffast-math) turns
    // flush-to-zero and denormals-are-zero on at load.
    const IeeeFloatModeScope ieee;
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        Bytes bytes;
        double expected; // compared bit for bit, so the sign of a zero counts
    } cases[] = {
        {extendedBytes({0x40, 0x0E, 0xAC, 0x44}), 44100.0},
        {extendedBytes({0x40, 0x0E, 0xBB, 0x80}), 48000.0},
        {extendedBytes({0x40, 0x0B, 0xFA, 0x00}), 8000.0},
        {extendedBytes({0x3F, 0xFF, 0x80}), 1.0},
        {extendedBytes({0x3F, 0xFE, 0x80}), 0.5},
        {extendedBytes({0xC0, 0x0E, 0xAC, 0x44}), -44100.0},
        // Integer bit clear: taken by its arithmetic value, not normalised.
        {extendedBytes({0x40, 0x0E, 0x56, 0x22}), 22050.0},
        // All 64 significand bits set round up to 2.
        {Bytes{0x3F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 2.0},
        // 1 + 2^-52 + 2^-53: the tie above 53 bits goes to the even 1 + 2^-51.
        {Bytes{0x3F, 0xFF, 0x80, 0, 0, 0, 0, 0, 0x0C, 0}, 1.0 + 0x1p-51},
        {extendedBytes({}), 0.0},
        {extendedBytes({0x80, 0x00}), -0.0},
        {extendedBytes({0x43, 0xFE, 0x80}), 0x1p1023},
        {extendedBytes({0x43, 0xFF, 0x80}), inf},            // E = 17407
        {extendedBytes({0xC3, 0xFF, 0x80}), -inf},
        {extendedBytes({0x7F, 0xFF, 0x80}), inf},            // the extended infinity
        {extendedBytes({0x7F, 0xFF, 0xC0}), inf},            // an extended NaN pattern: not a NaN
        {extendedBytes({0x7F, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01}), inf},
        // Down to 2^-1074 the scale is exact; below it everything is a zero
        // with the sign.
        {extendedBytes({0x3B, 0xCD, 0x80}), 0x1p-1074},      // E = 15309
        {extendedBytes({0x3B, 0xCD, 0xC0}), 0x1p-1073},      // 1.5 x 2^-1074: the tie goes to even
        {Bytes{0x3B, 0xCC, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 0.0}, // E = 15308
        {Bytes{0xBB, 0xCC, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, -0.0},
        {extendedBytes({0x00, 0x00, 0x7F, 0xFF}), 0.0},      // an extended denormal
        {extendedBytes({0x80, 0x00, 0x00, 0x00, 0x00, 0x01}), -0.0},
        {extendedBytes({0x00, 0x01, 0x80}), 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(hex(c.bytes));
        const double got = convertUnaligned(c.bytes);
        EXPECT_EQ(std::bit_cast<uint64_t>(got), std::bit_cast<uint64_t>(c.expected)) << got << " for " << c.expected;
    }
    // E = 32767 with a zero significand: infinity x 0.
    EXPECT_TRUE(std::isnan(convertUnaligned(extendedBytes({0x7F, 0xFF}))));
    EXPECT_TRUE(std::isnan(convertUnaligned(extendedBytes({0xFF, 0xFF}))));
}

// Every normal value within a double's range is the extended value rounded
// once to nearest, as the compiler's own 80-bit conversion rounds it.
TEST(AIFFNumbers, ExtendedToDoubleRoundsNormalValuesLikeTheHardware)
{
    if constexpr (std::numeric_limits<long double>::digits != 64 || std::endian::native != std::endian::little) {
        GTEST_SKIP() << "no 80-bit long double here";
    } else {
        std::mt19937_64 random(102);
        std::uniform_int_distribution<int32_t> exponent(16383 - 1022, 16383 + 1023);
        int mismatches = 0;
        for (int i = 0; i < 200000; ++i) {
            uint64_t significand = random() | (uint64_t(1) << 63);
            // Every eighth: the bits below the 53rd exactly half way, or
            // all ones, where rounding decides.
            if (i % 8 == 1) significand = (significand & ~uint64_t(0x7FF)) | 0x400;
            if (i % 8 == 2) significand |= 0x7FF;
            const uint32_t word = uint32_t(exponent(random)) | ((i & 1) ? 0x8000u : 0u);
            uint8_t bytes[kExtendedBytes];
            bytes[0] = uint8_t(word >> 8);
            bytes[1] = uint8_t(word);
            for (int b = 0; b < 8; ++b) bytes[2 + b] = uint8_t(significand >> (56 - 8 * b));
            // The x87 layout: significand then sign and exponent, little-endian.
            long double reference = 0;
            std::memcpy(&reference, &significand, 8);
            const uint16_t top = uint16_t(word);
            std::memcpy(reinterpret_cast<uint8_t*>(&reference) + 8, &top, 2);
            const double expected = double(reference);
            if (std::bit_cast<uint64_t>(extendedToDouble(bytes)) != std::bit_cast<uint64_t>(expected) && ++mismatches < 5)
                ADD_FAILURE() << "word " << word << " significand " << significand;
        }
        EXPECT_EQ(mismatches, 0);
    }
}

TEST(AIFFNumbers, SwapsReverseEachFieldInPlace)
{
    // 2 channels, 256 frames, 16 bits, then a rate the swap leaves alone.
    uint8_t common[kCommonChunkRecordBytes] = {0x00, 0x02, 0x00, 0x00, 0x01, 0x00, 0x00, 0x10,
                                               0x40, 0x0E, 0xAC, 0x44, 1, 2, 3, 4, 5, 6};
    swapCommonChunkFields(common);
    const uint8_t swapped[kCommonChunkRecordBytes] = {0x02, 0x00, 0x00, 0x01, 0x00, 0x00, 0x10, 0x00,
                                                      0x40, 0x0E, 0xAC, 0x44, 1, 2, 3, 4, 5, 6};
    EXPECT_EQ(std::memcmp(common, swapped, sizeof common), 0);

    // Distinct bytes show each one's place: 1, 0, 5, 4, 3, 2, 7, 6.
    uint8_t order[kCommonChunkRecordBytes];
    for (int i = 0; i < kCommonChunkRecordBytes; ++i) order[i] = uint8_t(i);
    swapCommonChunkFields(order);
    const uint8_t expectedOrder[kCommonChunkRecordBytes] = {1, 0, 5, 4, 3, 2, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17};
    EXPECT_EQ(std::memcmp(order, expectedOrder, sizeof order), 0);

    // Offset 8, block size 0.
    uint8_t header[kSoundDataHeaderBytes] = {0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00};
    swapSoundDataHeader(header);
    const uint8_t swappedHeader[kSoundDataHeaderBytes] = {0x08, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(header, swappedHeader, sizeof header), 0);
    uint8_t headerOrder[kSoundDataHeaderBytes] = {0, 1, 2, 3, 4, 5, 6, 7};
    swapSoundDataHeader(headerOrder);
    const uint8_t expectedHeaderOrder[kSoundDataHeaderBytes] = {3, 2, 1, 0, 7, 6, 5, 4};
    EXPECT_EQ(std::memcmp(headerOrder, expectedHeaderOrder, sizeof headerOrder), 0);
}
