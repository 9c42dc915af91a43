#pragma once
// First-order bilinear filters on four lanes: a low-pass and, fed from its
// output, a high-pass. With g = tan(pi f / rate) each is 3 dB down at f
// (the bilinear transform prewarped at its corner); coefficients
// a = 1 / (1 + g) and b = g - 1.
//
//     low-pass:  y = (g (x + x_prev) - b y_prev) a
//     high-pass: y = ((x - x_prev) - b y_prev) a,  x = the low-pass output
//
// The delay models filter their four lanes (the new left and right samples,
// and the previous sample's two outputs again) through the pair.
//
// Audio thread: no allocation; coefficients are recomputed only while their
// g moves.

#include <cmath>

#include <xmmintrin.h>

namespace Hcy::FXCORE {

// g = tan(pi x hz / rate): the model clamps hz to its own limits first.
inline float onePoleG(float hz, float rate) { return float(std::tan(3.14159265358979 * double(hz) / double(rate))); }

struct OnePoleCoefficients {
    __m128 g = _mm_setzero_ps();
    __m128 a = _mm_set1_ps(1.0f);
    __m128 b = _mm_set1_ps(-1.0f);

    void set(__m128 gain)
    {
        g = gain;
        a = _mm_div_ps(_mm_set1_ps(1.0f), _mm_add_ps(_mm_set1_ps(1.0f), gain));
        b = _mm_sub_ps(gain, _mm_set1_ps(1.0f));
    }
};

// The memories of a low-pass followed by a high-pass: the low-pass input
// and output of the previous sample (the output is also the high-pass's
// previous input) and the high-pass output.
struct OnePolePair {
    __m128 lowIn = _mm_setzero_ps();
    __m128 lowOut = _mm_setzero_ps();
    __m128 highOut = _mm_setzero_ps();

    void clear() { lowIn = lowOut = highOut = _mm_setzero_ps(); }

    // The low-pass alone (the high-pass memory is not touched).
    __m128 lowPass(__m128 x, const OnePoleCoefficients& lp)
    {
        const __m128 y = _mm_mul_ps(
            _mm_sub_ps(_mm_mul_ps(lp.g, _mm_add_ps(x, lowIn)), _mm_mul_ps(lp.b, lowOut)), lp.a);
        lowIn = x;
        lowOut = y;
        return y;
    }

    // Low-pass, then high-pass of its output.
    __m128 process(__m128 x, const OnePoleCoefficients& lp, const OnePoleCoefficients& hp)
    {
        const __m128 previousLow = lowOut;
        const __m128 low = lowPass(x, lp);
        const __m128 y = _mm_mul_ps(
            _mm_sub_ps(_mm_sub_ps(low, previousLow), _mm_mul_ps(hp.b, highOut)), hp.a);
        highOut = y;
        return y;
    }
};

} // namespace Hcy::FXCORE
