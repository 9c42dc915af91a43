#include "Base/Audio/Streams/AIFFNumbers.h"

#include <algorithm>
#include <bit>
#include <limits>

namespace {

uint32_t bigUint32(const uint8_t* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// 2^k exactly where a double holds it, +infinity above and 0 below: what
// pow(2, k) gives, without its cost. 2^-1075 lies halfway between 0 and the
// smallest denormal and rounds to the even 0.
double powerOfTwo(int32_t k)
{
    if (k > 1023) return std::numeric_limits<double>::infinity();
    if (k >= -1022) return std::bit_cast<double>(uint64_t(k + 1023) << 52);
    if (k >= -1074) return std::bit_cast<double>(uint64_t(1) << (k + 1074));
    return 0.0;
}

} // namespace

void swapCommonChunkFields(uint8_t* record)
{
    std::reverse(record, record + 2);
    std::reverse(record + 2, record + 6);
    std::reverse(record + 6, record + 8);
}

void swapSoundDataHeader(uint8_t* header)
{
    std::reverse(header, header + 4);
    std::reverse(header + 4, header + 8);
}

double extendedToDouble(const uint8_t* bytes)
{
    const uint32_t word = (uint32_t(bytes[0]) << 8) | bytes[1];
    const uint32_t high = bigUint32(bytes + 2);
    const uint32_t low = bigUint32(bytes + 6);
    if (word == 0 && high == 0 && low == 0) return 0.0;
    // Both products are exact (32 significant bits scaled by a power of
    // two); the sum is the one rounding, and it may carry to 2.0 when all
    // 64 bits are set.
    const double significand = double(high) * 0x1p-31 + double(low) * 0x1p-63;
    const double magnitude = powerOfTwo(int32_t(word & 0x7FFF) - 16383) * significand;
    // After the product, so a zero or an infinity keeps its sign. The sign
    // bit goes in by bits, not by a branch that mispredicts on mixed signs.
    return std::bit_cast<double>(std::bit_cast<uint64_t>(magnitude) ^ (uint64_t(word & 0x8000) << 48));
}
