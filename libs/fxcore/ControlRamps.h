#pragma once
// The control tick and parameter ramps of the hand-, envelope- and
// LFO-driven tone engines. Parameter changes glide linearly over a fixed
// ramp time; the glides advance only on control ticks, one every P samples,
// so that a moving knob costs work once per tick and nothing per sample.
//
//     P = round-half-even(fs x K/44100)   (held to at least 1)
//     step = 1 / ((round(fs) / P, an integer division) x T)
//
// where K/44100 (as the engine's own 32-bit constant) and the ramp time T
// are each engine's. A ramp retargeted starts from where it stands; on each
// tick its phase grows by the step and its value is start + delta x phase;
// when the phase reaches 1 the ramp ends on its target. The counter runs 0
// .. P - 1: the sample where counter + 1 would exceed P - 1 is a tick.
//
// A rate so low that P rounds to 0 counts as P = 1.
//
// Used on the thread that processes the engine (ticks) and between blocks
// (retargets); nothing allocates.

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "libs/fxcore/FastMath.h"

namespace Hcy::FXCORE {

// The control period: round-half-even(fs x K/44100), at least 1.
inline int32_t controlPeriod(float rate, float periodPerHz)
{
    const float p = std::nearbyint(rate * periodPerHz);
    return p >= 1.0f ? int32_t(std::fmin(p, 1.0e6f)) : 1; // false for NaN
}

// Control ticks per second: round(fs) / P, an integer division, at least 1.
inline int32_t controlTicksPerSecond(float rate, int32_t period)
{
    const float held = std::fmin(std::fmax(rate, 0.0f), 1.0e7f);
    return std::max<int32_t>(int32_t(std::nearbyint(held)) / std::max<int32_t>(period, 1), 1);
}

// The tick counter alone, for engines that smooth instead of ramping.
class ControlCounter {
public:
    void setPeriod(int32_t period)
    {
        m_period = std::max<int32_t>(period, 1);
        m_counter = 0;
    }
    // Per sample: true on a control tick (the counter runs 0 .. P - 1).
    bool tick()
    {
        if (m_counter + 1 > m_period - 1) {
            m_counter = 0;
            return true;
        }
        ++m_counter;
        return false;
    }
    void restart() { m_counter = 0; }
    int32_t period() const { return m_period; }
    int32_t counter() const { return m_counter; }

private:
    int32_t m_counter = 0;
    int32_t m_period = 1;
};

// A one-pole glide on control ticks, beside the linear ramps: on each tick
// the value closes the same share alpha of its distance to the target, so a
// change settles to 1 % (-40 dB) after T seconds:
//
//     alpha = 1 - 0.01^(1 / max(1, N)),  N = ticks per second x T - 1
//
// computed with the table exponentials; the 1e-18 keeps the value clear of
// the denormal range near its target.
struct SmoothedValue {
    float target = 0.0f;
    float value = 0.0f;
    float alpha = 0.0f;

    void smooth() { value += (target - value + 1e-18f) * alpha; }
    void settle() { value = target; }

    static float alphaFor(int32_t ticksPerSecond, float seconds)
    {
        const float n = float(ticksPerSecond) * seconds - 1.0f;
        return 1.0f - FastMath::exp2T(FastMath::log2T(0.01f) / std::fmax(1.0f, n));
    }
};

struct ControlRamp {
    float value = 0.0f;
    float start = 0.0f;
    float delta = 0.0f;
    float phase = 0.0f;
};

template <int32_t N>
class ControlRamps {
public:
    static_assert(N > 0 && N <= 32);

    // The period and step for `rate` Hz, `periodPerHz` = K/44100 and a ramp
    // time of `seconds`; the counter starts over.
    void setTiming(float rate, float periodPerHz, float seconds)
    {
        m_period = controlPeriod(rate, periodPerHz);
        const int32_t ticksPerSecond = controlTicksPerSecond(rate, m_period);
        m_step = 1.0f / (float(ticksPerSecond) * seconds);
        m_counter = 0;
    }

    // Per sample: true on a control tick.
    bool tick()
    {
        if (m_counter + 1 > m_period - 1) {
            m_counter = 0;
            return true;
        }
        ++m_counter;
        return false;
    }

    // On a tick: the active ramps move; the bits of those that moved.
    uint32_t advance()
    {
        const uint32_t moved = m_active;
        for (uint32_t bits = m_active; bits != 0; bits &= bits - 1) {
            const int32_t k = __builtin_ctz(bits);
            ControlRamp& r = m_ramps[k];
            r.phase += m_step;
            if (r.phase >= 1.0f) {
                r.phase = 1.0f;
                m_active &= ~(1u << k);
            }
            r.value = r.start + r.delta * r.phase;
        }
        return moved;
    }

    // Glides ramp k from where it stands to `target`.
    void retarget(int32_t k, float target)
    {
        ControlRamp& r = m_ramps[k];
        r.start = r.value;
        r.delta = target - r.value;
        r.phase = 0.0f;
        m_active |= 1u << k;
    }

    // Ramp k stands at `target` at once.
    void jump(int32_t k, float target)
    {
        ControlRamp& r = m_ramps[k];
        r = ControlRamp{target, target, 0.0f, 1.0f};
        m_active &= ~(1u << k);
    }

    float value(int32_t k) const { return m_ramps[k].value; }
    float target(int32_t k) const { return m_ramps[k].start + m_ramps[k].delta; }
    const ControlRamp& ramp(int32_t k) const { return m_ramps[k]; }
    uint32_t active() const { return m_active; }
    int32_t period() const { return m_period; }
    int32_t counter() const { return m_counter; }
    float step() const { return m_step; }
    void restartCounter() { m_counter = 0; }
    // The counter at P: the next sample is a tick.
    void tickNext() { m_counter = m_period; }

private:
    ControlRamp m_ramps[N];
    uint32_t m_active = 0;
    int32_t m_counter = 0;
    int32_t m_period = 1;
    float m_step = 1.0f;
};

} // namespace Hcy::FXCORE
