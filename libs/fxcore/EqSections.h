#pragma once
// The biquad sections of the shelving and peaking equalisers: coefficients
// of a peak, low shelf or high shelf from its angular frequency omega
// (radians per sample), width P and gain G (dB), by the formulas of the
// published Audio EQ Cookbook with A = 10^(G / 40):
//
// - peak: P is the bandwidth in octaves;
// - shelves: P is the inverse of the cookbook's shelf slope S (P = 1 is the
//   steepest shelf without overshoot).
//
// While a band glides these are computed for every frame, so they work on
// four bands at once in SSE lanes, and the powers, cosine and sine come from
// short polynomials instead of the maths library. Reciprocals and square
// roots are the exact SSE instructions, not refined estimates, which differ
// between processor makers. A section at exactly 0 dB comes out as b0 = 1,
// b1 = a1, b2 = a2, so that a cascade at 0 dB passes its input bit for bit.
//
// Audio thread: no allocation.

#include <cstdint>

#include <emmintrin.h>

namespace Hcy::FXCORE {

enum class EqSectionKind : uint8_t {
    Pass, // b0 = 1, everything else 0
    Peak,
    LowShelf,
    HighShelf,
};

// y = b0 x + b1 x[-1] + b2 x[-2] - a1 y[-1] - a2 y[-2] (a0 normalised to 1).
struct BiquadCoefficients {
    float b0 = 1.0f;
    float b1 = 0.0f;
    float b2 = 0.0f;
    float a1 = 0.0f;
    float a2 = 0.0f;
};

// The same for four bands, one per lane.
struct BiquadCoefficients4 {
    __m128 b0, b1, b2, a1, a2;
};

// 2^y within 1e-4 relative: y = n + f with n the nearest integer, 2^f by a
// cubic fitted for least relative error, 2^n written straight into the
// float's exponent. (A quadratic, 1 + 0.708 f + 0.248 f^2, is off by up to
// 0.29 %, which moves a shelf's plateau by 0.05 dB and a cascade of
// sections by up to 0.1 dB; the cubic stays within 0.01 %.)
inline __m128 fastExp2(__m128 y)
{
    y = _mm_min_ps(_mm_max_ps(y, _mm_set1_ps(-126.0f)), _mm_set1_ps(127.0f));
    const __m128i n = _mm_cvtps_epi32(y); // nearest, in the audio thread's mode
    const __m128 f = _mm_sub_ps(y, _mm_cvtepi32_ps(n));
    __m128 p = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(0.0550089f), f), _mm_set1_ps(0.2422111f));
    p = _mm_add_ps(_mm_mul_ps(p, f), _mm_set1_ps(0.6932829f));
    p = _mm_add_ps(_mm_mul_ps(p, f), _mm_set1_ps(1.0f));
    return _mm_mul_ps(p, _mm_castsi128_ps(_mm_slli_epi32(_mm_add_epi32(n, _mm_set1_epi32(127)), 23)));
}

// cos and sin within 5e-4 and 2e-4 for omega in 0 .. 0.94 pi (the
// equalisers' range): even and odd polynomials to the tenth power.
inline __m128 fastCos(__m128 w)
{
    const __m128 w2 = _mm_mul_ps(w, w);
    __m128 p = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(-2.605e-7f), w2), _mm_set1_ps(2.47609e-5f));
    p = _mm_add_ps(_mm_mul_ps(p, w2), _mm_set1_ps(-0.00138884f));
    p = _mm_add_ps(_mm_mul_ps(p, w2), _mm_set1_ps(0.0416666f));
    p = _mm_add_ps(_mm_mul_ps(p, w2), _mm_set1_ps(-0.499923f));
    return _mm_add_ps(_mm_mul_ps(p, w2), _mm_set1_ps(1.0f));
}

inline __m128 fastSin(__m128 w)
{
    const __m128 w2 = _mm_mul_ps(w, w);
    __m128 p = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(-2.39e-8f), w2), _mm_set1_ps(2.7526e-6f));
    p = _mm_add_ps(_mm_mul_ps(p, w2), _mm_set1_ps(-1.98409e-4f));
    p = _mm_add_ps(_mm_mul_ps(p, w2), _mm_set1_ps(0.00833333f));
    p = _mm_add_ps(_mm_mul_ps(p, w2), _mm_set1_ps(-0.166667f));
    return _mm_mul_ps(w, _mm_add_ps(_mm_mul_ps(p, w2), _mm_set1_ps(1.0f)));
}

inline float fastExp2(float y) { return _mm_cvtss_f32(fastExp2(_mm_set1_ps(y))); }
inline float fastCos(float w) { return _mm_cvtss_f32(fastCos(_mm_set1_ps(w))); }
inline float fastSin(float w) { return _mm_cvtss_f32(fastSin(_mm_set1_ps(w))); }

// What every section of a band shares: A = 10^(G / 40) and 1 / A, cos and
// sin of omega, and the band's omega and width (four bands).
struct EqBandTerms {
    __m128 A, inverseA, cosine, sine, omega, width;
};

inline EqBandTerms eqBandTerms(__m128 omega, __m128 width, __m128 gainDb)
{
    constexpr float kDbToLog2OfA = 0.0830482f; // log2(10) / 40
    const __m128 A = fastExp2(_mm_mul_ps(_mm_set1_ps(kDbToLog2OfA), gainDb));
    return {A, _mm_div_ps(_mm_set1_ps(1.0f), A), fastCos(omega), fastSin(omega), omega, width};
}

// Each section divides once, by its a0, and multiplies by the reciprocal.
// b0 is written as 1 (or A) plus a difference over a0 that vanishes at
// 0 dB, and every other pair that must be equal there (b1 and a1, b2 and
// a2) is computed by the same operations on equal values.

// alpha = sin w sinh(min(ln 2 / 2 P w / sin w, 1.5708)), e^y as 2^(y log2 e).
inline BiquadCoefficients4 eqPeak(const EqBandTerms& t)
{
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 y = _mm_min_ps(_mm_div_ps(_mm_mul_ps(_mm_mul_ps(_mm_set1_ps(0.34657359f), t.width), t.omega), t.sine),
                                _mm_set1_ps(1.5708f));
    const __m128 e = _mm_mul_ps(_mm_set1_ps(1.442695f), y);
    const __m128 sinh = _mm_mul_ps(_mm_set1_ps(0.5f), _mm_sub_ps(fastExp2(e), fastExp2(_mm_sub_ps(_mm_setzero_ps(), e))));
    const __m128 alpha = _mm_mul_ps(t.sine, sinh);
    const __m128 times = _mm_mul_ps(alpha, t.A), over = _mm_mul_ps(alpha, t.inverseA);
    const __m128 r = _mm_div_ps(one, _mm_add_ps(one, over)); // 1 / a0
    BiquadCoefficients4 c;
    c.b0 = _mm_add_ps(one, _mm_mul_ps(_mm_sub_ps(times, over), r));
    c.b1 = c.a1 = _mm_mul_ps(_mm_mul_ps(_mm_set1_ps(-2.0f), t.cosine), r);
    c.b2 = _mm_mul_ps(_mm_sub_ps(one, times), r);
    c.a2 = _mm_mul_ps(_mm_sub_ps(one, over), r);
    return c;
}

// 2 sqrt(A) alpha of the cookbook with S = 1 / P, as sin w sqrt(A x radicand).
// A width below the steepest shelf's can drive the radicand negative for
// large gains: held at 0, the section stays finite.
inline __m128 eqShelfBeta(const EqBandTerms& t)
{
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 radicand = _mm_max_ps(
        _mm_add_ps(_mm_mul_ps(_mm_add_ps(t.A, t.inverseA), _mm_sub_ps(t.width, one)), _mm_set1_ps(2.0f)),
        _mm_setzero_ps());
    return _mm_mul_ps(t.sine, _mm_sqrt_ps(_mm_mul_ps(t.A, radicand)));
}

// a0 = (A + 1) + (A - 1) cos w + beta; b0 = A (a0 - 2 (A - 1) cos w) / a0.
inline BiquadCoefficients4 eqLowShelf(const EqBandTerms& t)
{
    const __m128 beta = eqShelfBeta(t);
    const __m128 up = _mm_add_ps(t.A, _mm_set1_ps(1.0f)), down = _mm_sub_ps(t.A, _mm_set1_ps(1.0f));
    const __m128 downK = _mm_mul_ps(down, t.cosine), upK = _mm_mul_ps(up, t.cosine);
    const __m128 r = _mm_div_ps(_mm_set1_ps(1.0f), _mm_add_ps(_mm_add_ps(up, downK), beta));
    BiquadCoefficients4 c;
    c.b0 = _mm_mul_ps(t.A, _mm_sub_ps(_mm_set1_ps(1.0f), _mm_mul_ps(_mm_add_ps(downK, downK), r)));
    c.b1 = _mm_mul_ps(_mm_mul_ps(_mm_mul_ps(_mm_set1_ps(2.0f), t.A), _mm_sub_ps(down, upK)), r);
    c.b2 = _mm_mul_ps(_mm_mul_ps(t.A, _mm_sub_ps(_mm_sub_ps(up, downK), beta)), r);
    c.a1 = _mm_mul_ps(_mm_mul_ps(_mm_set1_ps(-2.0f), _mm_add_ps(down, upK)), r);
    c.a2 = _mm_mul_ps(_mm_sub_ps(_mm_add_ps(up, downK), beta), r);
    return c;
}

// a0 = (A + 1) - (A - 1) cos w + beta; b0 = A (a0 + 2 (A - 1) cos w) / a0.
inline BiquadCoefficients4 eqHighShelf(const EqBandTerms& t)
{
    const __m128 beta = eqShelfBeta(t);
    const __m128 up = _mm_add_ps(t.A, _mm_set1_ps(1.0f)), down = _mm_sub_ps(t.A, _mm_set1_ps(1.0f));
    const __m128 downK = _mm_mul_ps(down, t.cosine), upK = _mm_mul_ps(up, t.cosine);
    const __m128 r = _mm_div_ps(_mm_set1_ps(1.0f), _mm_add_ps(_mm_sub_ps(up, downK), beta));
    BiquadCoefficients4 c;
    c.b0 = _mm_mul_ps(t.A, _mm_add_ps(_mm_set1_ps(1.0f), _mm_mul_ps(_mm_add_ps(downK, downK), r)));
    c.b1 = _mm_mul_ps(_mm_mul_ps(_mm_mul_ps(_mm_set1_ps(-2.0f), t.A), _mm_add_ps(down, upK)), r);
    c.b2 = _mm_mul_ps(_mm_mul_ps(t.A, _mm_sub_ps(_mm_add_ps(up, downK), beta)), r);
    c.a1 = _mm_mul_ps(_mm_mul_ps(_mm_set1_ps(2.0f), _mm_sub_ps(down, upK)), r);
    c.a2 = _mm_mul_ps(_mm_sub_ps(_mm_sub_ps(up, downK), beta), r);
    return c;
}

inline BiquadCoefficients4 eqSectionCoefficients(EqSectionKind kind, const EqBandTerms& terms)
{
    switch (kind) {
    case EqSectionKind::Peak: return eqPeak(terms);
    case EqSectionKind::LowShelf: return eqLowShelf(terms);
    case EqSectionKind::HighShelf: return eqHighShelf(terms);
    default: {
        const __m128 zero = _mm_setzero_ps();
        return {_mm_set1_ps(1.0f), zero, zero, zero, zero};
    }
    }
}

// One section, by the same arithmetic.
inline BiquadCoefficients eqSectionCoefficients(EqSectionKind kind, float omega, float width, float gainDb)
{
    const BiquadCoefficients4 c =
        eqSectionCoefficients(kind, eqBandTerms(_mm_set1_ps(omega), _mm_set1_ps(width), _mm_set1_ps(gainDb)));
    return {_mm_cvtss_f32(c.b0), _mm_cvtss_f32(c.b1), _mm_cvtss_f32(c.b2), _mm_cvtss_f32(c.a1), _mm_cvtss_f32(c.a2)};
}

} // namespace Hcy::FXCORE
