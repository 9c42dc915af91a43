#pragma once
// The per-block sample loops of the mixer: four frames at a time (SSE),
// with a scalar tail for counts that are not a multiple of four, so that a
// buffer borrowed from elsewhere is never read or written past its end.
//
// A gain is a GainRamp read, never advanced, here: frame i gets
// value + (i + 1) x step while i < steps, then value + steps x step. The
// renderer advances the ramp afterwards by the whole block.
//
// Threads: all of it runs in the render pass (no allocation, no lock).

#include <cstdint>

#include "Base/Audio/Streams/AudioWavePair.h"

namespace MixerArithmetic {

// The gain a ramp gives frame i.
inline float gainAt(const GainRamp& ramp, uint32_t i)
{
    const int32_t steps = ramp.steps > 0 ? ramp.steps : 0;
    return int64_t(i) < steps ? ramp.value + float(i + 1) * ramp.step : ramp.value + float(steps) * ramp.step;
}
// A ramp at rest at exactly 1: multiplying by it changes nothing.
inline bool isUnity(const GainRamp& ramp) { return ramp.steps <= 0 && ramp.value == 1.0f; }
// k = min(steps, frames) steps of the ramp taken: steps -= k, value += k x step.
inline void advance(GainRamp& ramp, uint32_t frames)
{
    if (ramp.steps <= 0) return;
    const int32_t k = int64_t(ramp.steps) < int64_t(frames) ? ramp.steps : int32_t(frames);
    ramp.steps -= k;
    ramp.value += float(k) * ramp.step;
}

void clear(float* samples, uint32_t n);
// samples[i] *= gain(i)
void scale(float* samples, uint32_t n, const GainRamp& gain);
// out[i] = in[i] x gain(i)
void scaleInto(float* out, const float* in, uint32_t n, const GainRamp& gain);
// out[i] += in[i] x gain(i): the same rounding as scaleInto then add.
void mulAdd(float* out, const float* in, uint32_t n, const GainRamp& gain);
// out[i] += in[i]
void add(float* out, const float* in, uint32_t n);
// The largest absolute sample (0 for none; NaN samples are passed over).
float peak(const float* samples, uint32_t n);
// Every sample of both is +0.0 (the bit pattern 0; a -0.0 is not silence
// here, as an effect may treat it otherwise).
bool isSilent(const float* left, const float* right, uint32_t n);
// Every sample to max(x, low), then min(x, high).
void clamp(float* samples, uint32_t n, float low, float high);
// left = (left + right) x 0.5, then right = left.
void mono(float* left, float* right, uint32_t n);

} // namespace MixerArithmetic
