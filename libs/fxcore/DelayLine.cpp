#include "libs/fxcore/DelayLine.h"

#include <cstring>
#include <new>

#include <emmintrin.h>

#include "libs/gp/RegularAllocator.h"

namespace Hcy::FXCORE {

float catmullRom(const DelayTap& tap)
{
    const float ym1 = tap.samples[0], y0 = tap.samples[1], y1 = tap.samples[2], y2 = tap.samples[3];
    const float f = tap.fraction;
    const float c1 = 0.5f * (y1 - ym1);
    const float c2 = ym1 - 2.5f * y0 + 2.0f * y1 - 0.5f * y2;
    const float c3 = 0.5f * (y2 - ym1) + 1.5f * (y0 - y1);
    return ((c3 * f + c2) * f + c1) * f + y0;
}

DelayLine::DelayLine(uint32_t log2Length)
{
    if (log2Length < 1 || log2Length > kLargestLog2Length) throw std::bad_alloc();
    m_length = 1u << log2Length;
    m_mask = m_length - 1;
    m_line = static_cast<float*>(Hcy::GP::alignedOperatorNew((m_length + kGuard) * sizeof(float)));
    if (!m_line) throw std::bad_alloc();
    clear();
}

DelayLine::~DelayLine() { Hcy::GP::alignedOperatorDelete(m_line); }

void DelayLine::clear()
{
    std::memset(m_line, 0, (m_length + kGuard) * sizeof(float));
    m_write = 0;
}

// The read position is p = w - delay. Its whole part is taken as the floor
// of p, so that the fraction always lies in [0, 1): rounding p - 0.5 to the
// nearest integer gives the same index except where p is a whole number,
// and there round-half-to-even would hand every odd position to the cubic
// at fraction 1 instead of returning the stored sample.
DelayTap DelayLine::tap(float delay) const
{
    const float p = float(m_write) - delay;
    int32_t i = _mm_cvtt_ss2si(_mm_set_ss(p));
    if (float(i) > p) --i; // truncation went up for a negative position
    DelayTap t;
    t.fraction = p - float(i);
    const float* y = m_line + ((uint32_t(i) - 1u) & m_mask);
    t.samples[0] = y[0];
    t.samples[1] = y[1];
    t.samples[2] = y[2];
    t.samples[3] = y[3];
    return t;
}

__m128 readLanes(const DelayLine* const lines[4], const float delays[4])
{
    const __m128i writes = _mm_set_epi32(int32_t(lines[3]->writeIndex()), int32_t(lines[2]->writeIndex()),
                                         int32_t(lines[1]->writeIndex()), int32_t(lines[0]->writeIndex()));
    const __m128 p = _mm_sub_ps(_mm_cvtepi32_ps(writes), _mm_loadu_ps(delays));
    __m128i i = _mm_cvttps_epi32(p);
    // Where truncation went up (negative positions), one less: the compare
    // gives -1 in those lanes.
    i = _mm_add_epi32(i, _mm_castps_si128(_mm_cmpgt_ps(_mm_cvtepi32_ps(i), p)));
    const __m128 fraction = _mm_sub_ps(p, _mm_cvtepi32_ps(i));

    alignas(16) int32_t index[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(index), i);
    alignas(16) float y[4][4]; // y[k][lane]
    for (int lane = 0; lane < 4; ++lane) {
        const DelayLine& line = *lines[lane];
        const float* at = line.entries() + ((uint32_t(index[lane]) - 1u) & line.mask());
        for (int k = 0; k < 4; ++k) y[k][lane] = at[k];
    }
    if (_mm_movemask_ps(_mm_cmpneq_ps(fraction, _mm_setzero_ps())) == 0) return _mm_load_ps(y[1]);
    return catmullRom(_mm_load_ps(y[0]), _mm_load_ps(y[1]), _mm_load_ps(y[2]), _mm_load_ps(y[3]), fraction);
}

} // namespace Hcy::FXCORE
