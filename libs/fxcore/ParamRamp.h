#pragma once
// Parameter smoothing of the DSP models: every audible parameter change
// becomes a linear glide that starts at a control tick (one every 128
// samples) and lasts a whole number of ticks.
//
// A model keeps its parameters in one or more ramps of N four-float vectors
// and runs, for each sample:
//
//     if (clock.advance()) ramp.tick();   // every 128 samples
//     ramp.step();                        // current += increment
//     ... the model's own work on ramp.current(...) ...
//
// Setters write targets only; the next tick turns them into increments, so
// two targets written within one control period ramp only towards the
// second. A ramp started at a tick ends exactly on its target ticks x 128
// samples later (at the tick that finishes it). A lane whose increment would
// be below about 3e-8 per sample (squared below 1e-15) takes its target at
// once: such a glide would be lost in float rounding anyway.
//
// Threads: setters between blocks (the thread that handles the engine
// controls), tick and step on the thread that processes the model; an
// effect is processed by one thread at a time, so there is no lock. Nothing
// here allocates.

#include <algorithm>
#include <cmath>
#include <cstdint>

#include <xmmintrin.h>

namespace Hcy::FXCORE {

// Samples between two control ticks.
constexpr int32_t kControlPeriod = 128;

// Ticks of a ramp of `seconds` at `rate`: round(rate x seconds / 128), at
// least 1 (50 ms at 44100 Hz: 17 ticks, 2176 samples).
inline int32_t rampTicks(float rate, float seconds)
{
    const double ticks = std::round(double(rate) * double(seconds) / kControlPeriod);
    return ticks >= 1.0 ? int32_t(std::min(ticks, 1e9)) : 1;
}

// The sample counter that fires the control tick.
class ControlClock {
public:
    // Counts a sample; true at every 128th, when the ramps tick.
    bool advance()
    {
        if (++m_counter < kControlPeriod) return false;
        m_counter = 0;
        return true;
    }
    // The next sample ticks (the models that tick at their first sample).
    void tickAtNextSample() { m_counter = kControlPeriod - 1; }
    // The next tick comes 128 samples from now.
    void restart() { m_counter = 0; }
    // Counts `samples` samples at once, as many advance calls would, for a
    // stretch in which the ticks have nothing to do (the ramps idle).
    void skip(uint32_t samples) { m_counter = int32_t((uint32_t(m_counter) + samples % kControlPeriod) % kControlPeriod); }
    int32_t counter() const { return m_counter; }

private:
    int32_t m_counter = 0;
};

enum class RampState : int32_t {
    Idle = 0,
    TargetChanged = 1, // a setter wrote a target since the last tick
    Started = 2,       // a ramp started at this tick
    Ramping = 3,
    Ended = 4,         // a ramp ended (or a change jumped) at this tick
};

template <int N>
class ParamRamp {
    static_assert(N >= 1, "at least one vector");

public:
    static constexpr int kVectors = N;
    // Below this squared per-sample increment a lane jumps.
    static constexpr float kJumpBelow = 1e-15f;

    ParamRamp() { clear(); }

    // ---- setters (control thread) ----
    void setTarget(int vector, int lane, float value)
    {
        m_target[vector][lane] = value;
        markChanged();
    }
    void setTargets(int vector, float lane0, float lane1, float lane2, float lane3)
    {
        m_target[vector][0] = lane0;
        m_target[vector][1] = lane1;
        m_target[vector][2] = lane2;
        m_target[vector][3] = lane3;
        markChanged();
    }
    // The next tick starts a ramp (towards targets unchanged, if need be).
    void markChanged()
    {
        m_changed = true;
        m_state = RampState::TargetChanged;
    }
    // Ramp length in control ticks (at least 1); the next ramp uses it.
    void setTicks(int32_t ticks)
    {
        m_ticks = std::max<int32_t>(1, ticks);
        m_step = 1.0f / float(kControlPeriod * m_ticks);
    }
    void setLength(float rate, float seconds) { setTicks(rampTicks(rate, seconds)); }

    // ---- the processing thread ----
    // The control tick: a changed target starts a ramp; otherwise a running
    // ramp counts down and its last tick lands it on the target.
    void tick()
    {
        if (m_changed) {
            m_changed = false;
            m_state = RampState::Started;
            start();
            return;
        }
        // Idle ramps do not count on (no wrap after years of ticks).
        if (m_countdown > 0 && m_countdown-- == 1) {
            finish();
            m_active = false;
            m_state = RampState::Ended;
            return;
        }
        if (m_state == RampState::Ended) m_state = RampState::Idle;
        else if (m_state == RampState::Started) m_state = RampState::Ramping;
    }
    // Increments that reach the targets in ticks x 128 samples; lanes too
    // close to their target to move take it at once.
    void start()
    {
        float moving = 0.0f;
        for (int v = 0; v < N; ++v)
            for (int lane = 0; lane < 4; ++lane) {
                const float increment = (m_target[v][lane] - m_current[v][lane]) * m_step;
                const float squared = increment * increment;
                if (squared < kJumpBelow) {
                    m_increment[v][lane] = 0.0f;
                    m_current[v][lane] = m_target[v][lane];
                } else {
                    m_increment[v][lane] = increment;
                    moving += squared;
                }
            }
        if (moving > 0.0f) {
            m_countdown = m_ticks;
            m_active = true;
        } else {
            m_state = RampState::Ended;
        }
    }
    // Every value on its target, nothing moving.
    void finish()
    {
        for (int v = 0; v < N; ++v)
            for (int lane = 0; lane < 4; ++lane) {
                m_current[v][lane] = m_target[v][lane];
                m_increment[v][lane] = 0.0f;
            }
    }
    // The per-sample step: current += increment.
    void step()
    {
        for (int v = 0; v < N; ++v)
            _mm_store_ps(m_current[v], _mm_add_ps(_mm_load_ps(m_current[v]), _mm_load_ps(m_increment[v])));
    }
    // Every vector zero, idle.
    void clear()
    {
        for (int v = 0; v < N; ++v)
            for (int lane = 0; lane < 4; ++lane) m_current[v][lane] = m_increment[v][lane] = m_target[v][lane] = 0.0f;
        m_changed = false;
        m_active = false;
        m_countdown = 0;
        m_state = RampState::Idle;
    }
    // Currents take their targets without a ramp (the snap after a reset or
    // an activation); a running ramp stops.
    void jumpToTargets()
    {
        finish();
        m_active = false;
        m_countdown = 0;
    }

    // ---- values ----
    float current(int vector, int lane) const { return m_current[vector][lane]; }
    __m128 currentVector(int vector) const { return _mm_load_ps(m_current[vector]); }
    float target(int vector, int lane) const { return m_target[vector][lane]; }
    float increment(int vector, int lane) const { return m_increment[vector][lane]; }
    // A lane moves during the running ramp.
    bool isMoving(int vector, int lane) const { return m_increment[vector][lane] != 0.0f; }
    RampState state() const { return m_state; }
    bool isActive() const { return m_active; }
    bool isChanged() const { return m_changed; }
    int32_t countdown() const { return m_countdown; }
    int32_t ticks() const { return m_ticks; }
    float stepFraction() const { return m_step; }

private:
    alignas(16) float m_current[N][4];
    alignas(16) float m_increment[N][4];
    alignas(16) float m_target[N][4];
    bool m_changed = false;
    bool m_active = false;
    int32_t m_countdown = 0;
    int32_t m_ticks = 1;
    float m_step = 1.0f / kControlPeriod;
    RampState m_state = RampState::Idle;
};

} // namespace Hcy::FXCORE
