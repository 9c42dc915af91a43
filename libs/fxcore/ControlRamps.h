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

namespace Hcy::FXCORE {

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
        const float p = std::nearbyint(rate * periodPerHz);
        m_period = p >= 1.0f ? int32_t(std::fmin(p, 1.0e6f)) : 1;
        const int32_t ticksPerSecond = std::max<int32_t>(int32_t(std::nearbyint(std::fmin(rate, 1.0e7f))) / m_period, 1);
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
