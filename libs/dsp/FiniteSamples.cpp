#include "libs/dsp/FiniteSamples.h"

#include <cstdint>
#include <cstring>

namespace Hcy::DSP {

namespace {

// The exponent bits all set: an infinity (mantissa 0) or a NaN.
constexpr uint32_t kExponentBits = 0x7f800000u;
constexpr uint32_t kMagnitudeBits = 0x7fffffffu;

inline uint32_t magnitudeBits(float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits & kMagnitudeBits;
}

} // namespace

bool samplesFinite(const float* values, size_t count) noexcept
{
    // An integer maximum is associative, so the loop vectorises without
    // fast-math; a float sum of x * 0 would not.
    uint32_t largest = 0;
    for (size_t i = 0; i < count; ++i) {
        const uint32_t bits = magnitudeBits(values[i]);
        largest = bits > largest ? bits : largest;
    }
    return largest < kExponentBits;
}

size_t zeroNonFinite(float* values, size_t count) noexcept
{
    if (samplesFinite(values, count)) return 0;
    size_t replaced = 0;
    for (size_t i = 0; i < count; ++i) {
        if (magnitudeBits(values[i]) >= kExponentBits) {
            values[i] = 0.0f;
            ++replaced;
        }
    }
    return replaced;
}

} // namespace Hcy::DSP
