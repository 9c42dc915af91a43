#include "libs/dsp/FiniteSamples.h"

#include <cstdint>
#include <cstring>

#include <emmintrin.h>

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
    // x - x is 0 for every finite x and NaN for NaN and the infinities, so
    // one unordered compare a lane finds them; the compares' masks are
    // ORed, with no dependency longer than an OR from one group to the
    // next, and looked at once at the end.
    __m128 badA = _mm_setzero_ps(), badB = _mm_setzero_ps();
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m128 a = _mm_loadu_ps(values + i), b = _mm_loadu_ps(values + i + 4);
        const __m128 da = _mm_sub_ps(a, a), db = _mm_sub_ps(b, b);
        badA = _mm_or_ps(badA, _mm_cmpunord_ps(da, da));
        badB = _mm_or_ps(badB, _mm_cmpunord_ps(db, db));
    }
    uint32_t largest = 0;
    for (; i < count; ++i) {
        const uint32_t bits = magnitudeBits(values[i]);
        largest = bits > largest ? bits : largest;
    }
    return _mm_movemask_ps(_mm_or_ps(badA, badB)) == 0 && largest < kExponentBits;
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
