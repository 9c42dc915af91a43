#pragma once
// Packed single-precision helpers of the bridge's sample loops: four floats
// at a time on 16-byte-aligned runs, the unaligned head and tail one sample
// at a time. Only the bridge's .cpp files include this.

#include <cstddef>
#include <cstdint>

#include <emmintrin.h>

namespace Hcy::AB::Packed {

// Samples before the first 16-byte boundary (at most count).
inline uint32_t headToAlignment(const float* p, uint32_t count)
{
    const uint32_t misaligned = uint32_t(reinterpret_cast<uintptr_t>(p) & 15u) / sizeof(float);
    const uint32_t head = misaligned ? 4 - misaligned : 0;
    return head < count ? head : count;
}

// The same selection as minps/maxps: a NaN sample becomes +limit in either
// path, so the packed and the scalar part of a run agree.
inline float clampOne(float v, float limit)
{
    v = v < limit ? v : limit;
    return v > -limit ? v : -limit;
}

inline void clamp(float* p, uint32_t count, float limit)
{
    const uint32_t head = headToAlignment(p, count);
    uint32_t i = 0;
    for (; i < head; ++i) p[i] = clampOne(p[i], limit);
    const __m128 hi = _mm_set1_ps(limit);
    const __m128 lo = _mm_set1_ps(-limit);
    for (; i + 4 <= count; i += 4) _mm_store_ps(p + i, _mm_max_ps(_mm_min_ps(_mm_load_ps(p + i), hi), lo));
    for (; i < count; ++i) p[i] = clampOne(p[i], limit);
}

inline float absoluteMaximum(const float* p, uint32_t count)
{
    const uint32_t head = headToAlignment(p, count);
    float peak = 0.0f;
    uint32_t i = 0;
    for (; i < head; ++i) {
        const float a = p[i] < 0 ? -p[i] : p[i];
        peak = a > peak ? a : peak;
    }
    const __m128 signless = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    __m128 acc = _mm_setzero_ps();
    for (; i + 4 <= count; i += 4) acc = _mm_max_ps(acc, _mm_and_ps(_mm_load_ps(p + i), signless));
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, acc);
    for (float lane : lanes) peak = lane > peak ? lane : peak;
    for (; i < count; ++i) {
        const float a = p[i] < 0 ? -p[i] : p[i];
        peak = a > peak ? a : peak;
    }
    return peak;
}

// Sum of a[i] * b[i] over count floats, count a multiple of 4; b is 16-byte
// aligned, a need not be.
inline float dot(const float* a, const float* b, uint32_t count)
{
    __m128 acc = _mm_setzero_ps();
    for (uint32_t i = 0; i < count; i += 4) acc = _mm_add_ps(acc, _mm_mul_ps(_mm_loadu_ps(a + i), _mm_load_ps(b + i)));
    // (a0+a2) + (a1+a3)
    const __m128 pairs = _mm_add_ps(acc, _mm_movehl_ps(acc, acc));
    return _mm_cvtss_f32(_mm_add_ss(pairs, _mm_shuffle_ps(pairs, pairs, 1)));
}

} // namespace Hcy::AB::Packed
