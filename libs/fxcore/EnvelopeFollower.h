#pragma once
// The envelope follower of the envelope-driven filters: the level of the
// louder channel, or in pulse mode a full-scale pulse of 1 ms restarted by
// every sample above the trigger threshold, followed with a 1 ms attack and
// a release of 36..80 ms half-life, then shaped ((2 - e) e lifts low
// levels, 0.5 becomes 0.75) and smoothed by a one-pole of 0.5..60 ms.
//
//     e += (target - e) x (attack when the target is above e, else release)
//     s += ((2 - e) e - s) x softness
//
// The pulse counter stops at the pulse length: counted on without bound, a
// 32-bit counter would overflow after 13.5 hours at 44.1 kHz and hold the
// target at full level from then on.
//
// A plain record: reset is assignment of a default one. Audio thread
// (step) and control thread (the coefficients, between blocks).

#include <cmath>
#include <cstdint>

#include "libs/fxcore/FastMath.h"

namespace Hcy::FXCORE {

struct EnvelopeFollower {
    static constexpr float kFloor = 1e-18f;

    float storedPeak = 0.0f;
    float threshold = 0.5f;
    bool pulseMode = false;
    int32_t pulseLength = 0;
    int32_t remaining = 0;
    int32_t counter = 0;
    float target = 0.0f; // the last sample's
    float e = 0.0f;
    float s = 0.0f;
    float attack = 0.0f;
    float release = 0.0f;
    float softness = 0.0f;

    // 1 ms at `rate`, rounded half to even.
    void setPulseLength(float rate) { pulseLength = int32_t(FastMath::roundEven(std::fmin(std::fmax(rate, 0.0f), 1e9f) * 0.001f)); }
    // Halves the distance to a rising target in about 1 ms.
    void setAttack(float rate)
    {
        attack = 1.0f - FastMath::exp2T(FastMath::log2T(0.5f) / std::fmax(1.0f, 0.001f * rate - 1.0f));
    }
    // Halves the distance to a falling target in `halfLifeMs`.
    void setRelease(float rate, float halfLifeMs)
    {
        release = 1.0f - FastMath::exp2T(-1.0f / std::fmax(1.0f, halfLifeMs * 0.001f * rate - 1.0f));
    }
    // A half-life of 0.5 ms at 0 to 60 ms at 1.
    void setSoftness(float rate, float amount)
    {
        softness = 0.693147f / std::fmax(1.0f, (0.0595f * amount * amount + 0.0005f) * rate);
    }

    // One sample of the two channels; returns s.
    float step(float left, float right)
    {
        const float peak = std::fmax(std::fabs(left), std::fabs(right));
        if (pulseMode) storedPeak = peak;
        if (storedPeak > threshold) {
            counter = 0;
            remaining = pulseLength;
        }
        if (pulseMode) {
            target = counter < remaining ? 1.0f : 0.0f;
            if (counter < pulseLength) ++counter;
        } else {
            target = peak;
        }
        e += (target - e + kFloor) * (target > e ? attack : release);
        s = s + ((2.0f - e) * e - s) * softness + kFloor;
        return s;
    }

    bool finite() const { return std::isfinite(storedPeak + e + s); }
    // The level states to silence (the coefficients stay).
    void clearLevels()
    {
        storedPeak = 0.0f;
        target = 0.0f;
        e = 0.0f;
        s = 0.0f;
    }
};

} // namespace Hcy::FXCORE
