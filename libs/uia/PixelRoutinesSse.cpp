// Wide pixel kernels. Each produces the portable kernel's pixels exactly:
// the same integer formulas, evaluated on 16-bit lanes where no sum can
// exceed 16 bits (255 * a + 255 * (256 - a) = 65280 at most). Runs shorter
// than kWideRunMinimum go to the portable kernels; longer runs do their
// unaligned head and tail pixel by pixel and align the wide stores to 16
// bytes.
#include "libs/uia/PixelRoutines.h"

#if defined(__SSE2__)

#include <bit>
#include <cstdint>
#include <emmintrin.h>
#include <xmmintrin.h>

namespace Hcy::UIA::DETAIL {

namespace {

// Pixels before the first 16-byte boundary, at most count.
inline size_t headLength(const uint32_t* p, size_t count)
{
    const size_t misaligned = (reinterpret_cast<uintptr_t>(p) & 15) / 4;
    const size_t head = misaligned ? 4 - misaligned : 0;
    return head < count ? head : count;
}

// One pixel's four channels as 16-bit lanes of a 64-bit word, blue lowest.
inline uint64_t spread(uint32_t p)
{
    return uint64_t(p & 0xFF) | (uint64_t(p & 0xFF00) << 8) | (uint64_t(p & 0xFF0000) << 16)
         | (uint64_t(p & 0xFF000000) << 24);
}

} // namespace

// ---- SSE: 128-bit stores, tinting one pixel per 64-bit word ------------

void storeRunSse(uint32_t* pixels, size_t count, uint32_t colour)
{
    if (count < kWideRunMinimum) return storeRunPortable(pixels, count, colour);
    // The pattern only travels through moves, which keep every bit.
    const __m128 v = _mm_set1_ps(std::bit_cast<float>(colour));
    const size_t head = headLength(pixels, count);
    storeRunPortable(pixels, head, colour);
    size_t i = head;
    for (; i + 4 <= count; i += 4) _mm_store_ps(reinterpret_cast<float*>(pixels + i), v);
    storeRunPortable(pixels + i, count - i, colour);
}

void tintRunSwar64(uint32_t* pixels, size_t count, uint32_t colour)
{
    if (count < kWideRunMinimum) return tintRunPortable(pixels, count, colour);
    const uint64_t a = colour >> 24, na = 256 - a;
    // Colour times alpha per lane; the alpha lane is left 0.
    const uint64_t ca = spread(colour & 0xFFFFFF) * a;
    for (size_t i = 0; i < count; ++i) {
        // Each lane stays below 2^16: 255 * na + 255 * a <= 65280.
        const uint64_t r = ((spread(pixels[i]) * na + ca) >> 8) & 0x000000FF00FF00FFull;
        pixels[i] = uint32_t(r & 0xFF) | uint32_t((r >> 8) & 0xFF00) | uint32_t((r >> 16) & 0xFF0000);
    }
}

// ---- SSE2: 128 bits at a time --------------------------------------------

void storeRunSse2(uint32_t* pixels, size_t count, uint32_t colour)
{
    if (count < kWideRunMinimum) return storeRunPortable(pixels, count, colour);
    const __m128i v = _mm_set1_epi32(int32_t(colour));
    const size_t head = headLength(pixels, count);
    storeRunPortable(pixels, head, colour);
    size_t i = head;
    for (; i + 16 <= count; i += 16) {
        __m128i* p = reinterpret_cast<__m128i*>(pixels + i);
        _mm_store_si128(p, v);
        _mm_store_si128(p + 1, v);
        _mm_store_si128(p + 2, v);
        _mm_store_si128(p + 3, v);
    }
    for (; i + 4 <= count; i += 4) _mm_store_si128(reinterpret_cast<__m128i*>(pixels + i), v);
    storeRunPortable(pixels + i, count - i, colour);
}

void tintRunSse2(uint32_t* pixels, size_t count, uint32_t colour)
{
    if (count < kWideRunMinimum) return tintRunPortable(pixels, count, colour);
    const uint32_t a = colour >> 24;
    const __m128i zero = _mm_setzero_si128();
    const __m128i na = _mm_set1_epi16(int16_t(256 - a));
    // Colour times alpha, two pixels' worth of 16-bit lanes, alpha lanes 0.
    const __m128i ca = _mm_mullo_epi16(_mm_unpacklo_epi8(_mm_set1_epi32(int32_t(colour & 0xFFFFFF)), zero),
                                       _mm_set1_epi16(int16_t(a)));
    const __m128i rgb = _mm_set1_epi32(0x00FFFFFF);
    const size_t head = headLength(pixels, count);
    tintRunPortable(pixels, head, colour);
    size_t i = head;
    for (; i + 4 <= count; i += 4) {
        __m128i* p = reinterpret_cast<__m128i*>(pixels + i);
        const __m128i d = _mm_load_si128(p);
        const __m128i lo = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(d, zero), na), ca), 8);
        const __m128i hi = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(d, zero), na), ca), 8);
        _mm_store_si128(p, _mm_and_si128(_mm_packus_epi16(lo, hi), rgb));
    }
    tintRunPortable(pixels + i, count - i, colour);
}

void blendRunSse2(uint32_t* target, const uint32_t* source, size_t count)
{
    if (count < kWideRunMinimum) return blendRunPortable(target, source, count);
    const __m128i zero = _mm_setzero_si128();
    const __m128i full = _mm_set1_epi32(255);
    const __m128i full16 = _mm_set1_epi16(255);
    const __m128i rgb = _mm_set1_epi32(0x00FFFFFF);
    const size_t head = headLength(target, count);
    blendRunPortable(target, source, head);
    size_t i = head;
    for (; i + 4 <= count; i += 4) {
        const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i));
        const __m128i alpha = _mm_srli_epi32(s, 24);
        const __m128i opaque = _mm_cmpeq_epi32(alpha, full);
        const __m128i clear = _mm_cmpeq_epi32(alpha, zero);
        __m128i* p = reinterpret_cast<__m128i*>(target + i);
        if (_mm_movemask_epi8(clear) == 0xFFFF) continue;
        if (_mm_movemask_epi8(opaque) == 0xFFFF) {
            _mm_store_si128(p, s);
            continue;
        }
        const __m128i d = _mm_load_si128(p);
        // Each pixel's alpha in all four of its 16-bit lanes.
        const __m128i a16 = _mm_or_si128(alpha, _mm_slli_epi32(alpha, 16));
        const __m128i aLo = _mm_unpacklo_epi32(a16, a16), aHi = _mm_unpackhi_epi32(a16, a16);
        const __m128i lo = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(s, zero), aLo),
                                                        _mm_mullo_epi16(_mm_unpacklo_epi8(d, zero),
                                                                        _mm_sub_epi16(full16, aLo))),
                                          8);
        const __m128i hi = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(s, zero), aHi),
                                                        _mm_mullo_epi16(_mm_unpackhi_epi8(d, zero),
                                                                        _mm_sub_epi16(full16, aHi))),
                                          8);
        __m128i out = _mm_or_si128(_mm_and_si128(_mm_packus_epi16(lo, hi), rgb), _mm_andnot_si128(rgb, s));
        out = _mm_or_si128(_mm_and_si128(opaque, s), _mm_andnot_si128(opaque, out));
        out = _mm_or_si128(_mm_and_si128(clear, d), _mm_andnot_si128(clear, out));
        _mm_store_si128(p, out);
    }
    blendRunPortable(target + i, source + i, count - i);
}

} // namespace Hcy::UIA::DETAIL

#endif
