#pragma once
// The filter kit of the hand-, envelope- and LFO-driven tone engines: one
// RBJ biquad (peaking, band-pass and low-pass designs) and one bilinear
// one-pole (low-pass, high-pass and low shelf), computed in float with the
// fast arithmetic of FastMath.h.
//
// Biquad, direct form I, with the equalisers' coefficient record
// (EqSections.h):  y = b0 x + b1 x[n-1] + b2 x[n-2] - a1 y[n-1] - a2 y[n-2].
// The designs take w's sine, w / sin w and -2 cos w, which the engines keep
// for the centre they ramp, and RBJ's alpha.
//
// Every stored state has 1e-18 added, so that no state decays into the
// denormal range.
//
// Audio thread: no allocation.

#include <cmath>

#include "libs/fxcore/EqSections.h"
#include "libs/fxcore/FastMath.h"

namespace Hcy::FXCORE {

constexpr float kAntiDenormal = 1e-18f;

// The centre's trigonometry as the designs take it.
struct BiquadAngle {
    float sinW = 0.0f;
    float wOverSin = 1.0f;
    float minusTwoCos = -2.0f;
};

inline BiquadAngle biquadAngle(float w)
{
    BiquadAngle a;
    a.sinW = FastMath::sinP(w);
    a.wOverSin = a.sinW != 0.0f ? w / a.sinW : 1.0f;
    a.minusTwoCos = -2.0f * FastMath::cosP(w);
    return a;
}

// RBJ alpha for a bandwidth in octaves, limited to `most`.
inline float rbjAlpha(const BiquadAngle& a, float octaves, float most)
{
    return std::fmin(most, a.sinW * FastMath::sinhQ(0.346574f * octaves * a.wOverSin));
}

// Peaking equaliser with amplitude factor A (10^(dB/40)).
inline BiquadCoefficients rbjPeaking(const BiquadAngle& a, float alpha, float A)
{
    const float inv = 1.0f / (1.0f + alpha / A);
    return {(1.0f + alpha * A) * inv, a.minusTwoCos * inv, (1.0f - alpha * A) * inv, a.minusTwoCos * inv,
            (1.0f - alpha / A) * inv};
}

// Band-pass, 0 dB at the centre.
inline BiquadCoefficients rbjBandPass(const BiquadAngle& a, float alpha)
{
    const float inv = 1.0f / (1.0f + alpha);
    return {alpha * inv, 0.0f, -alpha * inv, a.minusTwoCos * inv, (1.0f - alpha) * inv};
}

// Low-pass.
inline BiquadCoefficients rbjLowPass(const BiquadAngle& a, float alpha)
{
    const float inv = 1.0f / (1.0f + alpha);
    const float oneMinusCos = 1.0f + 0.5f * a.minusTwoCos;
    return {0.5f * oneMinusCos * inv, oneMinusCos * inv, 0.5f * oneMinusCos * inv, a.minusTwoCos * inv,
            (1.0f - alpha) * inv};
}

// The bilinear transform of s / (s^2 + kappa s + 1) prewarped to the
// centre, gc = tan(pi f / fs): a band-pass of peak gain 1 / kappa.
inline BiquadCoefficients bilinearBandPass(float gc, float kappa)
{
    const float gc2 = gc * gc;
    const float inv = 1.0f / (gc2 + 1.0f + kappa * gc);
    return {gc * inv, 0.0f, -gc * inv, 2.0f * (gc2 - 1.0f) * inv, (gc2 + 1.0f - kappa * gc) * inv};
}

struct BiquadState {
    float x1 = 0.0f, x2 = 0.0f, y1 = 0.0f, y2 = 0.0f;

    float run(const BiquadCoefficients& c, float x)
    {
        const float y = c.b0 * x + c.b1 * x1 + c.b2 * x2 - c.a1 * y1 - c.a2 * y2;
        x2 = x1;
        x1 = x + kAntiDenormal;
        y2 = y1;
        y1 = y + kAntiDenormal;
        return y;
    }
    bool finite() const { return std::isfinite(x1 + x2 + y1 + y2); }
};

// The bilinear one-pole with W = tan(pi fc / fs) (tanT of the engine's
// argument): v = (x - (W - 1) z) / (W + 1) is the new state; the low-pass is
// W (v + z), the high-pass v - z, and a low shelf adds K x the low-pass to
// the input. The coefficients keep W - 1 and 1 / (W + 1), so that a sample
// costs no division.
struct OnePole {
    float W = 0.0f, wMinus1 = -1.0f, inverse = 1.0f;
};
inline OnePole onePole(float W) { return {W, W - 1.0f, 1.0f / (W + 1.0f)}; }

struct OnePoleState {
    float z = 0.0f;

    struct Step {
        float v, z;
        float lowPass(float W) const { return W * (v + z); }
        float highPass() const { return v - z; }
    };
    // The new state v, and z the previous one.
    Step step(const OnePole& c, float x)
    {
        const float v = (x - c.wMinus1 * z) * c.inverse;
        const Step s{v, z};
        z = v + kAntiDenormal;
        return s;
    }
    float lowPass(const OnePole& c, float x) { return step(c, x).lowPass(c.W); }
    float highPass(const OnePole& c, float x) { return step(c, x).highPass(); }
    float lowShelf(const OnePole& c, float K, float x) { return x + K * step(c, x).lowPass(c.W); }
    bool finite() const { return std::isfinite(z); }
};

// NaN-safe limits for the per-sample paths (a NaN gives the limit).
inline float atLeast(float x, float lowest) { return x > lowest ? x : lowest; }
inline float atMost(float x, float highest) { return x < highest ? x : highest; }

} // namespace Hcy::FXCORE
