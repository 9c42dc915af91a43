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

// The larger of peak and the absolute samples from .. to - 1, one at a time;
// a NaN sample is passed over.
inline float scalarAbsoluteMaximum(const float* p, uint32_t from, uint32_t to, float peak)
{
    for (uint32_t i = from; i < to; ++i) {
        const float a = p[i] < 0 ? -p[i] : p[i];
        peak = a > peak ? a : peak;
    }
    return peak;
}

// One running maximum: a NaN in the packed part takes its lane's maximum
// (maxps hands back its second operand), and the next sample of the lane
// replaces it; the scalar head and tail pass over a NaN.
inline float absoluteMaximumInOrder(const float* p, uint32_t count)
{
    const uint32_t head = headToAlignment(p, count);
    float peak = scalarAbsoluteMaximum(p, 0, head, 0.0f);
    uint32_t i = head;
    const __m128 signless = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    __m128 acc = _mm_setzero_ps();
    for (; i + 4 <= count; i += 4) acc = _mm_max_ps(acc, _mm_and_ps(_mm_load_ps(p + i), signless));
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, acc);
    return scalarAbsoluteMaximum(p, i, count, scalarAbsoluteMaximum(lanes, 0, 4, peak));
}

// The largest absolute sample. Four running maxima, so a step need not wait
// for the last one; without NaNs the order of the maxima does not matter. A
// packed run that holds a NaN is measured again in order, so the result is
// always the in-order one.
inline float absoluteMaximum(const float* p, uint32_t count)
{
    const uint32_t head = headToAlignment(p, count);
    float peak = scalarAbsoluteMaximum(p, 0, head, 0.0f);
    uint32_t i = head;
    const __m128 signless = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    __m128 a0 = _mm_setzero_ps(), a1 = a0, a2 = a0, a3 = a0, nan = a0;
    for (; i + 16 <= count; i += 16) {
        const __m128 v0 = _mm_and_ps(_mm_load_ps(p + i), signless);
        const __m128 v1 = _mm_and_ps(_mm_load_ps(p + i + 4), signless);
        const __m128 v2 = _mm_and_ps(_mm_load_ps(p + i + 8), signless);
        const __m128 v3 = _mm_and_ps(_mm_load_ps(p + i + 12), signless);
        nan = _mm_or_ps(nan, _mm_or_ps(_mm_cmpunord_ps(v0, v1), _mm_cmpunord_ps(v2, v3)));
        a0 = _mm_max_ps(a0, v0);
        a1 = _mm_max_ps(a1, v1);
        a2 = _mm_max_ps(a2, v2);
        a3 = _mm_max_ps(a3, v3);
    }
    for (; i + 4 <= count; i += 4) {
        const __m128 v = _mm_and_ps(_mm_load_ps(p + i), signless);
        nan = _mm_or_ps(nan, _mm_cmpunord_ps(v, v));
        a0 = _mm_max_ps(a0, v);
    }
    if (_mm_movemask_ps(nan) != 0) return absoluteMaximumInOrder(p, count);
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, _mm_max_ps(_mm_max_ps(a0, a1), _mm_max_ps(a2, a3)));
    return scalarAbsoluteMaximum(p, i, count, scalarAbsoluteMaximum(lanes, 0, 4, peak));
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
