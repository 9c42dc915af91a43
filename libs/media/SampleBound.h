#pragma once
// The range every decoder keeps its samples in before they reach a block:
// the contract of every audio reader (libs/media's decoders and the decks'
// readers, Base/Audio/Streams/AudioStream.h) is "finite, within +-4".
//
// Full scale is 1.0, but a float file may legally go past it (a +6 dBFS
// master is 2.0) and a lossy decoder's wave rings past it beside every loud
// edge (inter-sample overs: a square at full scale comes back from LAME at
// 1.35 and from an AAC encoder at 2.4), so finite samples up to the bound
// pass unchanged: holding them at 1.0 here would be the hard clip the
// master's headroom and look-ahead limiter exist to avoid (they bring them
// within full scale at the outputs, gliding). Past it lies only damage: a
// broken MP3 payload decodes to samples of 20, a float WAV may hold 1e30 or
// NaN. A NaN or infinity in a deck poisons every filter and meter it passes
// through, and 1e30 squared in a level meter is infinite, so a non-finite
// sample becomes silence and a finite one past the bound is held at it
// (+12 dBFS: far above any real master, far below anything the mixer's
// gains and meters could overflow on).

#include <cmath>
#include <cstdint>

namespace Hcy::MEDIA {

constexpr float kSampleBound = 4.0f;

inline float boundSample(float v)
{
    // One compare for the usual case; NaN fails it too.
    if (std::fabs(v) <= kSampleBound) return v;
    if (!std::isfinite(v)) return 0.0f;
    return v > 0.0f ? kSampleBound : -kSampleBound;
}

// Bounds `count` samples in place.
inline void boundSamples(float* samples, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i) samples[i] = boundSample(samples[i]);
}

} // namespace Hcy::MEDIA
