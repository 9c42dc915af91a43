#pragma once
// Fractional reads of a circular sample buffer, for the effects that play
// recorded audio back at a moving rate (the turntable, the beat mangler,
// the grain effects). The kernels are shared; where a position lands in a
// ring (its length, how it wraps) is each effect's own rule, so the ring
// reads below take the ring's length as it is.
//
// Every read keeps its indexes inside the ring for any position: a position
// far outside, infinite or NaN reads a frame of the ring, never beside it.
//
// Audio thread: no allocation, no lock.

#include <cmath>
#include <cstdint>

namespace Hcy::FXCORE {

// The 4-point Catmull-Rom cubic through y0 (f = 0) and y1 (f = 1), with the
// outer points setting the slopes.
inline float catmullRom(float ym1, float y0, float y1, float y2, float f)
{
    const float c1 = 0.5f * (y1 - ym1);
    const float c2 = ym1 - 2.5f * y0 + 2.0f * y1 - 0.5f * y2;
    const float c3 = 0.5f * (y2 - ym1) + 1.5f * (y0 - y1);
    return ((c3 * f + c2) * f + c1) * f + y0;
}

// A position brought into [0, frames): whole rings added or taken away; a
// position that is not finite reads frame 0.
inline double wrapIntoRing(double position, int32_t frames)
{
    const double size = double(frames);
    if (position >= 0.0 && position < size) return position;
    if (!std::isfinite(position)) return 0.0;
    double p = position - std::floor(position / size) * size;
    // Rounding can land exactly on the end.
    if (p >= size || p < 0.0) p = 0.0;
    return p;
}

// Catmull-Rom read of a ring of `frames` frames at a position counted in
// frames; the four points wrap round the ring's ends.
inline float catmullRomRingRead(const float* ring, int32_t frames, double position)
{
    const double p = wrapIntoRing(position, frames);
    const int32_t i = int32_t(p);
    const float f = float(p - double(i));
    const int32_t im1 = i == 0 ? frames - 1 : i - 1;
    int32_t i1 = i + 1;
    if (i1 >= frames) i1 -= frames;
    int32_t i2 = i1 + 1;
    if (i2 >= frames) i2 -= frames;
    return catmullRom(ring[im1], ring[i], ring[i1], ring[i2], f);
}

// Linear read of a ring whose length is a power of two (`mask` = length - 1).
inline float linearRingRead(const float* ring, uint32_t mask, double position)
{
    const double p = wrapIntoRing(position, int32_t(mask + 1));
    const uint32_t i = uint32_t(p);
    const float f = float(p - double(i));
    const float a = ring[i];
    const float b = ring[(i + 1) & mask];
    return a + (b - a) * f;
}

// One-pole smoothing, y <- y + (x - y) k, with half-life `frames`:
// k = ln 2 / max(frames, 1). The stored state carries 1e-18 so that it never
// decays into the slow denormal range.
inline float halfLifeCoefficient(float frames) { return 0.693147f / (frames > 1.0f ? frames : 1.0f); }
inline void smoothTowards(float& state, float target, float coefficient)
{
    state = state + (target - state) * coefficient + 1e-18f;
}

} // namespace Hcy::FXCORE
