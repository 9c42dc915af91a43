#pragma once
// Samples of PCM files read from their bytes, in either byte order. The 24-bit
// forms place the three bytes in the top of a 32-bit integer, so one scale
// serves 24- and 32-bit samples.

#include <cstdint>
#include <cstring>

namespace Hcy::MEDIA {

inline int32_t littleInt16(const unsigned char* p)
{
    return int16_t(uint16_t(p[0] | (p[1] << 8)));
}

inline int32_t bigInt16(const unsigned char* p)
{
    return int16_t(uint16_t((p[0] << 8) | p[1]));
}

inline int32_t littleInt24High(const unsigned char* p)
{
    return int32_t((uint32_t(p[0]) << 8) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 24));
}

inline int32_t bigInt24High(const unsigned char* p)
{
    return int32_t((uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8));
}

inline int32_t littleInt32(const unsigned char* p)
{
    return int32_t(uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24));
}

inline float littleFloat32(const unsigned char* p)
{
    const uint32_t bits = uint32_t(littleInt32(p));
    float v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

} // namespace Hcy::MEDIA
