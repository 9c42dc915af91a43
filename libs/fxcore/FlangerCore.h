#pragma once
// The signal core of the three flangers: per channel a circular delay line
// read at a fractional position with four-point (Hermite) interpolation,
// written with the input plus the limited, soft-clipped feedback of its own
// delayed output; the output mixes the dry input with the delayed signal
// of the previous sample.
//
//     y = fb x D, held to +-limit, y (1 - c |y|)   (at most limit / 2 with
//     c = 0.5 / limit), line[W] = input + y
//     Hermite from z0 toward z1 by f, z_prev before z0 and z2 after z1:
//     hc = (z1 - z_prev) / 2, hd = z0 - z1, hw = hc + hd,
//     ha = hw + hd + (z2 - z0) / 2, D = ((ha f - (hw + ha)) f + hc) f + z0
//
// The three members differ in the line length and in which samples they
// read around the write position; each keeps its own read rule.
//
// Bad input: the feedback's limit is NaN-safe, so a line holds non-finite
// samples only where the input was; the engines note that with one
// multiply-add a sample and clear the lines at the block's end.
// Plain records on the audio thread.

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace Hcy::FXCORE {

constexpr float kFlangerFloor = 1e-18f;

inline float hermite(float zPrev, float z0, float z1, float z2, float f)
{
    const float hc = (z1 - zPrev) * 0.5f;
    const float hd = z0 - z1;
    const float hw = hc + hd;
    const float ha = hw + hd + (z2 - z0) * 0.5f;
    return ((ha * f - (hw + ha)) * f + hc) * f + z0;
}

// y limited to +-limit (a NaN y reads as -limit), then y (1 - clip |y|).
inline float clippedFeedback(float y, float limit, float clip)
{
    const float held = std::fmin(std::fmax(y, -limit), limit);
    return held * (1.0f - clip * std::fabs(held));
}

// Two lines of Length samples (left, then right) and one write position.
template <int32_t Length>
struct FlangerLines {
    float line[2][Length];
    int32_t write = 0;
    // 0 while every sample written is finite, NaN once one was not.
    float check = 0.0f;

    void clear()
    {
        std::fill(&line[0][0], &line[0][0] + 2 * Length, 0.0f);
        write = 0;
        check = 0.0f;
    }
    void put(int32_t c, float v)
    {
        line[c][write] = v;
        check += v * 0.0f;
    }
    // The sample `back` positions before the write position (back may be
    // -1 up to Length - 1).
    float at(int32_t c, int32_t back) const
    {
        int32_t k = write - back;
        if constexpr ((Length & (Length - 1)) == 0) k &= Length - 1;
        else k += k < 0 ? Length : (k >= Length ? -Length : 0);
        return line[c][k];
    }
    void advance()
    {
        if constexpr ((Length & (Length - 1)) == 0) write = (write + 1) & (Length - 1);
        else write = write + 1 == Length ? 0 : write + 1;
    }
    // False when a non-finite sample went in since the last clear.
    bool finite() const { return check == 0.0f; }
};

} // namespace Hcy::FXCORE
