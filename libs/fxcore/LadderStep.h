#pragma once
// One sample of the four-pole ladder with saturating feedback, shared by
// the hand ladder filter and the envelope- and LFO-driven ladder filters.
//
// Four bilinear one-pole low-pass stages (G = g / (1 + g), rho = (g - 1) /
// (g + 1) for the prewarped cutoff coefficient g) in a loop closed without a
// one-sample delay: the ladder input u solves
//
//     u = x - sat(k (G^4 u + S))
//
// exactly, where G^4 u + S is the fourth stage's output, S the part of it
// that the stage memories give, k the feedback gain and sat a soft clip to
// +-1 (linear up to 0.5, a parabola to 1.5, then flat).
//
// The square root of the knee's solve is a parameter: the hand filter takes
// the library's, the modulated filters the table form of FastMath.h, so
// each keeps the coefficients it was tuned with while the body is one.
//
// Audio thread: no allocation, no branch on anything but the drive.

#include <algorithm>
#include <cmath>

#include "libs/fxcore/FastMath.h"

namespace Hcy::FXCORE {

struct LibrarySqrt {
    static float of(float v) { return std::sqrt(v); }
};
struct TableSqrt {
    static float of(float v) { return FastMath::sqrtT(v); }
};

namespace detail {

// In the knee the loop is a quadratic in u, K^2 u^2 - 2F u + Q = 0 with
// K = k G^4; its root is taken in the form that does not cancel: Q / (F +
// root) while F is positive, (F - root) / K^2 otherwise (where the first
// form would divide by a sum near zero). Negative drive is the mirror
// image: solved for (-x, -S) and negated.
template <class Sqrt>
inline float kneeRoot(float x, float kS, float loop)
{
    const float t = kS - 0.5f;
    const float f = 1.0f - (t - 1.0f) * loop;
    const float q = t * t - 2.0f * t + 2.0f * x - 1.0f;
    const float root = Sqrt::of(std::max(f * f - loop * loop * q, 0.0f));
    return f > 0.0f ? q / (f + root) : (f - root) / (loop * loop);
}

} // namespace detail

// The u that solves u = x - sat(k (G^4 u + S)), given kS = k x S,
// loop = k G^4 and linear = 1 / (1 + k G^4).
template <class Sqrt>
inline float solveLadderInputWith(float x, float kS, float loop, float linear)
{
    const float drive = loop * x + kS; // k (G^4 x + S): the loop's drive with u = x
    if (drive >= 0.0f) {
        if (drive - 0.5f * loop <= 0.5f) return (x - kS) * linear;
        if (drive - loop >= 1.5f) return x - 1.0f;
        return detail::kneeRoot<Sqrt>(x, kS, loop);
    }
    if (drive + 0.5f * loop >= -0.5f) return (x - kS) * linear;
    if (drive + loop <= -1.5f) return x + 1.0f;
    return -detail::kneeRoot<Sqrt>(-x, -kS, loop);
}

// The coefficients of one ladder: the stage coefficients, the feedback
// gain and the two loop values the solve takes.
struct LadderCoefficients {
    float G = 0.0f;
    float rho = -1.0f;
    float k = 0.0f;
    float loop = 0.0f;   // k G^4
    float linear = 1.0f; // 1 / (1 + k G^4)

    // From the prewarped cutoff coefficient g and the feedback gain k.
    void set(float g, float feedback)
    {
        G = g / (1.0f + g);
        rho = (g - 1.0f) / (g + 1.0f);
        setFeedback(feedback);
    }
    void setFeedback(float feedback)
    {
        k = feedback;
        const float g2 = G * G;
        loop = k * g2 * g2;
        linear = 1.0f / (1.0f + loop);
    }
};

// The ladder input and the four stage outputs of one sample.
struct LadderOutputs {
    float u, y1, y2, y3, y4;
};

// One sample on one channel: the stage memories z advance, each plus
// `floor` (the modulated filters keep theirs out of the denormal range).
template <class Sqrt>
inline LadderOutputs ladderStep(float G, float rho, float k, float loop, float linear, float* z, float x,
                                float floor = 0.0f)
{
    const float s = (((G * z[0] + z[1]) * G + z[2]) * G + z[3]) * (1.0f - rho);
    const float u = solveLadderInputWith<Sqrt>(x, k * s, loop, linear);
    const float w1 = G * u - rho * z[0];
    const float y1 = w1 + z[0];
    const float w2 = G * y1 - rho * z[1];
    const float y2 = w2 + z[1];
    const float w3 = G * y2 - rho * z[2];
    const float y3 = w3 + z[2];
    const float w4 = G * y3 - rho * z[3];
    const float y4 = w4 + z[3];
    z[0] = w1 + floor;
    z[1] = w2 + floor;
    z[2] = w3 + floor;
    z[3] = w4 + floor;
    return {u, y1, y2, y3, y4};
}

template <class Sqrt>
inline LadderOutputs ladderStep(const LadderCoefficients& c, float* z, float x, float floor = 0.0f)
{
    return ladderStep<Sqrt>(c.G, c.rho, c.k, c.loop, c.linear, z, x, floor);
}

} // namespace Hcy::FXCORE
