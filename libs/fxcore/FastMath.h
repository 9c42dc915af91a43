#pragma once
// The fast arithmetic of the hand-, envelope- and LFO-driven tone engines:
// polynomial exponentials, sine, cosine and tangent, and the 1022-point
// exp2 and log2 tables. Every engine of that family computes with these and
// no other forms, so that one engine's coefficients equal another's for the
// same setting; none keeps a private copy.
//
// The polynomials are accurate to a few parts in ten thousand over the
// ranges the engines use (sinP and cosP over 0..pi, tanT below about 0.5);
// outside them they drift, and the engines hold their arguments inside.
//
// Bad input: every function returns a finite value for a finite argument,
// and the exponentials and logarithms keep their integer parts within the
// float exponent range, NaN included (a NaN argument counts as the lowest
// exponent), so no table index or shift leaves its range.
//
// Any thread; nothing allocates.

#include <cmath>
#include <cstdint>
#include <cstring>

namespace Hcy::FXCORE::FastMath {

// Round to the nearest integer, ties to even (the audio float mode rounds
// to nearest).
inline float roundEven(float x) { return std::nearbyint(x); }

// 2^n for an integer n, built as a float exponent; n is held to -126..127.
inline float pow2i(int32_t n)
{
    n = n < -126 ? -126 : (n > 127 ? 127 : n);
    const uint32_t bits = uint32_t(n + 127) << 23;
    float v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

// Splits x into its nearest integer n (held NaN-safely to -126..127) and
// the rest f = x - n.
inline int32_t splitExponent(float x, float& f)
{
    const float held = std::fmin(std::fmax(x, -126.0f), 127.0f); // fmax(NaN, a) = a
    const float n = roundEven(held);
    f = held - n;
    return int32_t(n);
}

// 2^x, cubic form.
inline float exp2c(float x)
{
    float f;
    const int32_t n = splitExponent(x, f);
    return (((0.056f * f + 0.242f) * f + 0.693f) * f + 1.0f) * pow2i(n);
}

// 2^x, quadratic form.
inline float exp2q(float x)
{
    float f;
    const int32_t n = splitExponent(x, f);
    return ((0.248f * f + 0.708f) * f + 1.0f) * pow2i(n);
}

// The frequency of note number m in semitones (8.17742 Hz at 0, 440 Hz near
// 69).
inline float noteHz(float m) { return 8.17742f * exp2c(0.0833292f * m); }

// The prewarping tangent.
inline float tanT(float x)
{
    const float x2 = x * x;
    return x + x * x2 * (0.333333f + 0.133333f * x2);
}

inline float sinP(float w)
{
    const float w2 = w * w;
    return w * (1.0f + w2 * (-0.166667f + w2 * (0.00833333f + w2 * (-0.000198409f + w2 * (2.7526e-6f + w2 * -2.39e-8f)))));
}

inline float cosP(float w)
{
    const float w2 = w * w;
    return 1.0f + w2 * (-0.499923f + w2 * (0.0416666f + w2 * (-0.00138884f + w2 * (2.47609e-5f + w2 * -2.605e-7f))));
}

// sinh y through the quadratic exp2.
inline float sinhQ(float y) { return (exp2q(1.4427f * y) - exp2q(-1.4427f * y)) * 0.5f; }

// The tables: E[k] = 2^(k/1021 - 0.5) and L[k] = log2(1 + k/1021), k = 0..1021.
constexpr int32_t kTablePoints = 1022;
const float* exp2Table();
const float* log2Table();

namespace detail {
// q in table steps: j = round-half-even(q - 0.5) held to the table, r the rest.
inline float readTable(const float* t, float q)
{
    float j = roundEven(q - 0.5f);
    j = std::fmin(std::fmax(j, 0.0f), float(kTablePoints - 2));
    const int32_t i = int32_t(j);
    const float r = q - j;
    return t[i] * (1.0f - r) + t[i + 1] * r;
}
} // namespace detail

// 2^x, table form.
inline float exp2T(float x)
{
    float f;
    const int32_t n = splitExponent(x, f);
    return detail::readTable(exp2Table(), (f + 0.5f) * 1021.0f) * pow2i(n);
}

// log2 d for d > 0, table form; d is held NaN-safely to the normal floats.
inline float log2T(float d)
{
    d = std::fmin(std::fmax(d, 1.17549435e-38f), 3.40282347e+38f);
    uint32_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    const int32_t e = int32_t((bits >> 23) & 0xFF) - 127;
    const uint32_t mantissaBits = (bits & 0x007FFFFFu) | 0x3F800000u;
    float m;
    std::memcpy(&m, &mantissaBits, sizeof m);
    return detail::readTable(log2Table(), (m - 1.0f) * 1021.0f) + float(e);
}

inline float sqrtT(float d) { return exp2T(0.5f * log2T(d)); }

// log2 v for v > 0 without a table: v = 2^e (1 + u), e + u (1.34625 -
// 0.346247 u); v is held like log2T's.
inline float log2P(float v)
{
    v = std::fmin(std::fmax(v, 1.17549435e-38f), 3.40282347e+38f);
    uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    const int32_t e = int32_t((bits >> 23) & 0xFF) - 127;
    const uint32_t mantissaBits = (bits & 0x007FFFFFu) | 0x3F800000u;
    float m;
    std::memcpy(&m, &mantissaBits, sizeof m);
    const float u = m - 1.0f;
    return float(e) + u * (1.34625f - 0.346247f * u);
}

// A table of n points read at knob position v with linear interpolation; an
// index outside the table reads its last point.
inline float lookup(const float* t, int32_t n, float v)
{
    const float x = float(n - 1) * v;
    const float fi = roundEven(x - 0.5f);
    const bool inside = fi >= 0.0f && fi <= float(n - 1); // false for NaN
    const int32_t i = inside ? int32_t(fi) : n - 1;
    const int32_t i1 = i + 1 > n - 1 ? n - 1 : i + 1;
    return t[i] + (t[i1] - t[i]) * (x - float(i));
}

} // namespace Hcy::FXCORE::FastMath
