#pragma once
// The delay line of the delay and echo models: a float array of power-of-two
// length L plus 3 guard entries that repeat its first three, so that the
// four neighbours of any read position lie side by side without a wrap.
// Reads at fractional delays use 4-point cubic Hermite (Catmull-Rom)
// interpolation; a read whose delays are all whole samples returns the
// stored samples bit for bit.
//
// Delays count back from the newest sample: after write(), a delay of 1
// reads that sample, a delay of 2 the one before. The cubic reads one
// sample on either side of the position, so a fractional delay below 2
// reaches past the newest sample into the line's oldest content. Positions are masked, so
// a delay longer than the line reads a wrapped position, never outside it.
//
// Memory: the array is allocated (16-byte aligned) by the constructor only;
// write, reads and clear never allocate and may run on the audio thread.

#include <cstdint>

#include <xmmintrin.h>

namespace Hcy::FXCORE {

// The four samples around a read position and the position's fraction:
// samples[0..3] are y[-1], y[0], y[1], y[2]; the position lies fraction
// (0 <= fraction < 1) of the way from y[0] to y[1].
struct DelayTap {
    float samples[4];
    float fraction;
};

// The Catmull-Rom value of a tap; y[0] itself at fraction 0.
float catmullRom(const DelayTap& tap);
// The same on four lanes at once: ym1 .. y2 are y[-1] .. y[2] of each lane.
inline __m128 catmullRom(__m128 ym1, __m128 y0, __m128 y1, __m128 y2, __m128 fraction)
{
    const __m128 half = _mm_set1_ps(0.5f);
    const __m128 c1 = _mm_mul_ps(half, _mm_sub_ps(y1, ym1));
    const __m128 c2 = _mm_sub_ps(_mm_add_ps(_mm_sub_ps(ym1, _mm_mul_ps(_mm_set1_ps(2.5f), y0)),
                                            _mm_mul_ps(_mm_set1_ps(2.0f), y1)),
                                 _mm_mul_ps(half, y2));
    const __m128 c3 = _mm_add_ps(_mm_mul_ps(half, _mm_sub_ps(y2, ym1)),
                                 _mm_mul_ps(_mm_set1_ps(1.5f), _mm_sub_ps(y0, y1)));
    __m128 value = _mm_add_ps(_mm_mul_ps(c3, fraction), c2);
    value = _mm_add_ps(_mm_mul_ps(value, fraction), c1);
    return _mm_add_ps(_mm_mul_ps(value, fraction), y0);
}

class DelayLine {
public:
    static constexpr uint32_t kGuard = 3;
    static constexpr uint32_t kLargestLog2Length = 24;

    // A silent line of 2^log2Length samples (1 .. 2^24); std::bad_alloc when
    // the heap refuses.
    explicit DelayLine(uint32_t log2Length);
    ~DelayLine();
    DelayLine(const DelayLine&) = delete;
    DelayLine& operator=(const DelayLine&) = delete;

    // Zeroes every entry (guards included) and the write index.
    void clear();

    // Stores the newest sample. Audio thread.
    void write(float sample)
    {
        m_line[m_write] = sample;
        if (m_write < kGuard) m_line[m_write + m_length] = sample;
        m_write = (m_write + 1) & m_mask;
    }

    // The four samples and the fraction at `delay` samples back. Audio thread.
    DelayTap tap(float delay) const;
    // The value at `delay` samples back: the stored sample for a whole delay,
    // the Catmull-Rom value between samples otherwise. Audio thread.
    float read(float delay) const
    {
        const DelayTap t = tap(delay);
        return t.fraction == 0.0f ? t.samples[1] : catmullRom(t);
    }

    uint32_t length() const { return m_length; }
    uint32_t mask() const { return m_mask; }
    uint32_t writeIndex() const { return m_write; }
    // The L + 3 entries.
    const float* entries() const { return m_line; }

private:
    float* m_line = nullptr;
    uint32_t m_length;
    uint32_t m_mask;
    uint32_t m_write = 0;
};

// Reads four lanes at once, lane k from lines[k] at delays[k] (the delay
// models read left taps from one line and right taps from another). When
// every fraction is 0 the stored samples come back as they are; otherwise
// every lane is interpolated. Audio thread.
__m128 readLanes(const DelayLine* const lines[4], const float delays[4]);

} // namespace Hcy::FXCORE
