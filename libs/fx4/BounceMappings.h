#pragma once
// The knob curves of the Bouncer and the AutoBouncer and the AutoBouncer's
// rhythm patterns: pure functions of the control values, shared by the two
// engines and checked value by value by their tests. Control thread (the
// engines call them when a knob, button or mode changes).

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "libs/fx4/BounceCore.h"

namespace Hcy::FX4::BounceMappings {

// ---- Bouncer ----

// SPEED: the signed position s in [-1, 1], exactly 0 within 0.025 of the
// centre.
inline float speedPosition(float v) { return BounceCore::centred(v, 0.95f, 1.05263f); }

// Bounces per second: the base rate B = bps x multiplier (2, or 4 with x2)
// bent up towards 142 along s^2 or down towards a bounce per two beats
// along |s|. `up` and `down` are the amounts the last positive and
// non-positive s left (s^2 and |s|).
inline float bounceRate(float bps, float multiplier, float s, float up, float down)
{
    const float base = bps * multiplier;
    return s > 0.0f ? base + (142.0f - base) * up : base + (bps * 0.5f - base) * down;
}

// The resampling ratio of the repeats' guard: up to 12, and down to three
// octaves as pow2 makes them, so the knob's end keeps its value.
inline float limitRatio(float ratio)
{
    const float lowest = std::min(0.125f, BounceCore::pow2(-36.0f * 0.0833334f));
    return std::clamp(ratio, lowest, 12.0f);
}

// TRANSP: up to 36 semitones up along t^2, down to 36 below along |t|;
// exactly 1 within 0.005 of the centre.
inline float transpRatio(float v)
{
    const float t = BounceCore::centred(v, 0.99f, 1.0101f);
    const float semitones = t > 0.0f ? 36.0f * t * t : 36.0f * t;
    return limitRatio(BounceCore::pow2(semitones * 0.0833334f));
}

// FILTER: the low-pass cutoff in Hz, from MIDI note 40 (82.4 Hz) to 132
// (16741 Hz).
inline float cutoff(float v) { return 8.17742f * BounceCore::pow2((40.0f + 92.0f * v) * 0.0833292f); }

// ---- AutoBouncer ----

constexpr int32_t kPatterns = 5;
constexpr int32_t kPatternSteps = 32;
constexpr int32_t kAltOffset = 160;
constexpr int32_t kPatternTableSize = 320;

// The sequence length N, in sixteenths, of the sequence running at each
// step; indexed by ALT offset + 32 x pattern + step.
constexpr float kSequenceLength[kPatternTableSize] = {
    // ALT off, pattern 0
    32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32,
    32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32,
    // ALT off, pattern 1
    16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16,
    16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16,
    // ALT off, pattern 2
    8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8,
    8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8,
    // ALT off, pattern 3
    4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4,
    4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4,
    // ALT off, pattern 4
    2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,
    2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,
    // ALT on, pattern 0
    24, 24, 24, 24, 24, 24, 24, 24, 24, 24, 24, 24, 24, 24, 24, 24,
    24, 24, 24, 24, 24, 24, 24, 24, 8, 8, 8, 8, 8, 8, 8, 8,
    // ALT on, pattern 1
    12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12,
    12, 12, 12, 12, 12, 12, 12, 12, 8, 8, 8, 8, 8, 8, 8, 8,
    // ALT on, pattern 2
    6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 4, 4, 4, 4,
    6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 4, 4, 4, 4,
    // ALT on, pattern 3
    3, 3, 3, 3, 3, 3, 2, 2, 3, 3, 3, 3, 3, 3, 2, 2,
    3, 3, 3, 3, 3, 3, 2, 2, 3, 3, 3, 3, 3, 3, 2, 2,
    // ALT on, pattern 4
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
};

// 1 where a new capture and sequence start at that step.
constexpr float kTrigger[kPatternTableSize] = {
    // ALT off, pattern 0
    1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    // ALT off, pattern 1
    1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    // ALT off, pattern 2
    1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0,
    1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0,
    // ALT off, pattern 3
    1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0,
    1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0,
    // ALT off, pattern 4
    1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0,
    1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0,
    // ALT on, pattern 0
    1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0,
    // ALT on, pattern 1
    1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0,
    // ALT on, pattern 2
    1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0,
    1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0,
    // ALT on, pattern 3
    1, 0, 0, 1, 0, 0, 1, 0, 1, 0, 0, 1, 0, 0, 1, 0,
    1, 0, 0, 1, 0, 0, 1, 0, 1, 0, 0, 1, 0, 0, 1, 0,
    // ALT on, pattern 4
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
};

// PATTERN: 0..4.
inline int32_t patternIndex(float v) { return std::clamp(BounceCore::rint(4.0f * v), 0, kPatterns - 1); }

inline int32_t tableIndex(int32_t index) { return std::clamp(index, 0, kPatternTableSize - 1); }

// BEND: the start and end factors of the repeat rate (times the rate
// multiplier) and the steepness of the S curve, interpolated from three
// points; the centre (within 0.025) holds 16 throughout.
struct Bend {
    float start;
    float end;
    float shape;
};

constexpr float kBendStart[3] = {2.0f, 16.0f, 128.0f};
constexpr float kBendEnd[3] = {128.0f, 16.0f, 2.0f};
constexpr float kBendShape[3] = {1.0f, 0.66f, 0.66f};

inline Bend bend(float v)
{
    const float inside = 0.5f - std::fabs(v - 0.5f);
    float u = 0.5f;
    if (inside < 0.475f) {
        const float a = inside * 1.05263f;
        u = v > 0.5f ? 1.0f - a : a;
    }
    const float w = 2.0f * u;
    const int32_t i = std::clamp(BounceCore::rint(w - 0.5f), 0, 2);
    const int32_t j = std::min(i + 1, 2);
    const float d = w - float(i);
    return {kBendStart[i] + (kBendStart[j] - kBendStart[i]) * d, kBendEnd[i] + (kBendEnd[j] - kBendEnd[i]) * d,
            kBendShape[i] + (kBendShape[j] - kBendShape[i]) * d};
}

// TRANSP: the pitch at the end of a sequence in semitones, 24 t^2 with the
// sign of t; exactly 0 within 0.025 of the centre.
inline float sequenceSemitones(float v)
{
    const float t = BounceCore::centred(v, 0.95f, 1.05263f);
    return 24.0f * t * std::fabs(t);
}

// The ratio at curve value z of a sequence ending `semitones` away.
inline float sequenceRatio(float semitones, float z) { return limitRatio(BounceCore::pow2(z * semitones * 0.0833334f)); }

// The S curve: z from 0 at progress 0 through 0.5 at 0.5 to 1 at 1, steeper
// in the middle the larger the half shape h.
inline float curve(float progress, float h)
{
    const float x = 2.0f * progress - 1.0f;
    const float y = ((h + 0.5f - std::fabs(x) * h) * x + 0.5f) * 2.0f - 1.0f;
    return (0.335f + 0.165f * std::fabs(y)) * y + 0.5f;
}

} // namespace Hcy::FX4::BounceMappings
