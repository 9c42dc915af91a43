/*
 * Applies gains to sample buffers, mixes them and measures them. The three gain loops share
 * forEachGain, which works out the ramp once and hands each caller four gains at a time, then
 * single ones for the tail; the other functions carry their own vector loop and tail. Loads and
 * stores are unaligned, so a buffer may start at any float. Vector and scalar paths have to agree
 * on rounding, NaN and signed zero, or a sample's result would depend on where it falls in the
 * block.
 */
#include "Base/Audio/Mixer/MixerArithmetic.h"

#include <bit>
#include <cstring>
#include <emmintrin.h>
#include <xmmintrin.h>

namespace MixerArithmetic {

namespace {

// Calls vector(i, gains) for every whole group of four frames and
// scalar(i, gain) for the frames after the last one. The ramp's frames are
// computed exactly as gainAt computes them, so a frame's gain is the same
// whichever loop handles it.
template <class Vector, class Scalar>
inline void forEachGain(uint32_t n, const GainRamp& ramp, Vector vector, Scalar scalar)
{
    // A negative step count is taken as 0, as in gainAt; the cast alone would make it a huge ramp.
    const uint32_t steps = ramp.steps > 0 ? uint32_t(ramp.steps) : 0;
    const float end = ramp.value + float(steps) * ramp.step;
    const uint32_t whole = n & ~3u;
    uint32_t i = 0;
    if (steps > 0) {
        const __m128 value = _mm_set1_ps(ramp.value);
        const __m128 step = _mm_set1_ps(ramp.step);
        const __m128 oneToFour = _mm_setr_ps(1.0f, 2.0f, 3.0f, 4.0f);
        for (; i < whole && i + 4 <= steps; i += 4) {
            const __m128 index = _mm_add_ps(_mm_set1_ps(float(i)), oneToFour);
            vector(i, _mm_add_ps(value, _mm_mul_ps(index, step)));
        }
        // The group in which the ramp ends mixes both kinds of gain. With n = 10 and steps = 6,
        // frames 0 to 3 take the loop above, frames 4 and 5 here take ramp steps 5 and 6, frames 6
        // and 7 hold the end value, and frames 8 and 9 go to the scalar tail.
        if (i < whole && i < steps) {
            alignas(16) float gains[4];
            for (uint32_t k = 0; k < 4; ++k) gains[k] = gainAt(ramp, i + k);
            vector(i, _mm_load_ps(gains));
            i += 4;
        }
    }
    const __m128 constant = _mm_set1_ps(end);
    for (; i < whole; i += 4) vector(i, constant);
    for (; i < n; ++i) scalar(i, gainAt(ramp, i));
}

} // namespace

void clear(float* samples, uint32_t n)
{
    // The test keeps a null pointer with a count of 0 away from memset, for which null is invalid
    // even at length 0.
    if (n) std::memset(samples, 0, size_t(n) * sizeof(float));
}

void scale(float* samples, uint32_t n, const GainRamp& gain)
{
    forEachGain(
        n, gain, [&](uint32_t i, __m128 g) { _mm_storeu_ps(samples + i, _mm_mul_ps(_mm_loadu_ps(samples + i), g)); },
        [&](uint32_t i, float g) { samples[i] *= g; });
}

// The two buffers may be the same one, as each group is loaded before it is stored; a shifted
// overlap could read samples already scaled.
void scaleInto(float* out, const float* in, uint32_t n, const GainRamp& gain)
{
    forEachGain(
        n, gain, [&](uint32_t i, __m128 g) { _mm_storeu_ps(out + i, _mm_mul_ps(_mm_loadu_ps(in + i), g)); },
        [&](uint32_t i, float g) { out[i] = in[i] * g; });
}

void mulAdd(float* out, const float* in, uint32_t n, const GainRamp& gain)
{
    forEachGain(
        n, gain,
        [&](uint32_t i, __m128 g) {
            // Multiply and add stay two separately rounded steps; a fused multiply-add would round
            // once and break the match with scaleInto followed by add.
            _mm_storeu_ps(out + i, _mm_add_ps(_mm_loadu_ps(out + i), _mm_mul_ps(_mm_loadu_ps(in + i), g)));
        },
        [&](uint32_t i, float g) { out[i] += in[i] * g; });
}

void add(float* out, const float* in, uint32_t n)
{
    uint32_t i = 0;
    for (; i + 4 <= n; i += 4) _mm_storeu_ps(out + i, _mm_add_ps(_mm_loadu_ps(out + i), _mm_loadu_ps(in + i)));
    for (; i < n; ++i) out[i] += in[i];
}

bool isSilent(const float* left, const float* right, uint32_t n)
{
    // Collects every bit seen so far in both channels. The test is on integers because a float
    // comparison would count -0.0 as equal to zero.
    __m128i bits = _mm_setzero_si128();
    uint32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        bits = _mm_or_si128(bits, _mm_or_si128(_mm_castps_si128(_mm_loadu_ps(left + i)),
                                               _mm_castps_si128(_mm_loadu_ps(right + i))));
        // Music is rarely silent for long: a block that sounds is known
        // after its first 64 frames.
        if ((i & 63) == 60 && _mm_movemask_epi8(_mm_cmpeq_epi8(bits, _mm_setzero_si128())) != 0xFFFF) return false;
    }
    uint32_t tail = 0;
    for (; i < n; ++i) tail |= std::bit_cast<uint32_t>(left[i]) | std::bit_cast<uint32_t>(right[i]);
    // The mask is 0xFFFF when all 16 bytes are zero. With n = 0 nothing was collected and the
    // answer is true.
    return tail == 0 && _mm_movemask_epi8(_mm_cmpeq_epi8(bits, _mm_setzero_si128())) == 0xFFFF;
}

float peak(const float* samples, uint32_t n)
{
    // The sign bit cleared gives the absolute value; maxps keeps its second
    // operand when the first is NaN, so NaN samples never become the peak.
    const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    // Four running maxima: one would wait for the previous maximum on
    // every group.
    __m128 best = _mm_setzero_ps(), best1 = best, best2 = best, best3 = best;
    uint32_t i = 0;
    for (; i + 16 <= n; i += 16) {
        best = _mm_max_ps(_mm_and_ps(_mm_loadu_ps(samples + i), absMask), best);
        best1 = _mm_max_ps(_mm_and_ps(_mm_loadu_ps(samples + i + 4), absMask), best1);
        best2 = _mm_max_ps(_mm_and_ps(_mm_loadu_ps(samples + i + 8), absMask), best2);
        best3 = _mm_max_ps(_mm_and_ps(_mm_loadu_ps(samples + i + 12), absMask), best3);
    }
    for (; i + 4 <= n; i += 4) best = _mm_max_ps(_mm_and_ps(_mm_loadu_ps(samples + i), absMask), best);
    // Groups of four left over went into the first maximum alone, so the four are merged only now:
    // n = 23 takes one round of 16, one group of 4 and 3 single samples.
    best = _mm_max_ps(_mm_max_ps(best, best1), _mm_max_ps(best2, best3));
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, best);
    float result = lanes[0];
    for (int k = 1; k < 4; ++k)
        if (lanes[k] > result) result = lanes[k];
    for (; i < n; ++i) {
        const float a = samples[i] < 0.0f ? -samples[i] : samples[i];
        // False for NaN, so the tail passes over it as the vector loop does.
        if (a > result) result = a;
    }
    return result;
}

void clamp(float* samples, uint32_t n, float low, float high)
{
    const __m128 lo = _mm_set1_ps(low);
    const __m128 hi = _mm_set1_ps(high);
    uint32_t i = 0;
    // The sample has to be the first operand of max: for NaN the second is returned, so NaN
    // becomes low. The comparison in the tail fails for NaN and gives low as well.
    for (; i + 4 <= n; i += 4) _mm_storeu_ps(samples + i, _mm_min_ps(_mm_max_ps(_mm_loadu_ps(samples + i), lo), hi));
    for (; i < n; ++i) {
        float x = samples[i] > low ? samples[i] : low;
        samples[i] = x < high ? x : high;
    }
}

void mono(float* left, float* right, uint32_t n)
{
    const __m128 half = _mm_set1_ps(0.5f);
    uint32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        // Computed before either store, since both channels are inputs: 1.0 and 0.5 put 0.75 into
        // both, and opposite samples cancel to 0.
        const __m128 sum = _mm_mul_ps(_mm_add_ps(_mm_loadu_ps(left + i), _mm_loadu_ps(right + i)), half);
        _mm_storeu_ps(left + i, sum);
        _mm_storeu_ps(right + i, sum);
    }
    for (; i < n; ++i) right[i] = left[i] = (left[i] + right[i]) * 0.5f;
}

} // namespace MixerArithmetic
