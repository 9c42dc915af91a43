#pragma once
// The controls and the wave that the two LFO-driven low-pass filters
// ("Filter:92 LFO" and "Filter LFO") share. The rate knobs and the free-run
// button belong to the effect's clock; the engine takes the LFO phase p
// (0..1 per cycle, slightly outside while a grid correction fades) each
// sample.
//
//   knob 2 "RES"   knob 3 "SHAPE"   knob 4 "D/RNG"
//   button 0 "ON" (group), 2 "UP", 4 "ON" (single)
//
// The group form runs resonance 0.9, shape 0, range 0.78 and no "UP".
//
// The wave is a triangle whose rising part the shape stretches up to a
// rising sawtooth: w = p / s up to the skew s = 0.5 + 0.5 shape, then
// (1 - p) / (1 - s). The sweep's depth D = 92 x on x d semitones below
// note 129 (14079 Hz, where both filters pass the input); "UP" turns it
// upside down:
//
//     note = 129 - (up - direction x w) x D,  direction +1 with "UP", else -1
//
// Ramps (resonance, depth, skew) on a control tick of round(fs x K/44100)
// samples; K and the ramp time are the filter's.
//
// Threads: setters between blocks, tick and wave on the audio thread.

#include <cstdint>

#include "libs/fxcore/ControlRamps.h"

namespace Hcy::FXCORE {

struct LfoFilterShape {
    float resonanceScale; // r = scale x (2 - v) v
    float periodPerHz;    // K/44100 of the control period
    float rampSeconds;
};

class LfoFilterControls {
public:
    enum Ramp : int32_t { Resonance = 0, Depth, Skew, kRamps };
    static constexpr uint32_t kAllRamps = (1u << kRamps) - 1u;
    static constexpr float kOpenNote = 129.0f;
    static constexpr float kFullDepth = 92.0f;

    explicit LfoFilterControls(const LfoFilterShape& shape) : m_shape(shape) {}

    void setRate(float rate) { m_fs = rate; }
    // The ramp timing and every ramp on its target.
    void prepare();
    void setMode(float mode);
    void setKnob(int32_t knob, float value);
    void setButton(int32_t button, float value);

    // ---- audio thread ----
    // Counts a sample; on a control tick the active ramps advance and
    // `moved` gets the bits of those that moved (the skew's inverses are
    // then new).
    bool tick(uint32_t& moved)
    {
        if (!m_ramps.tick()) return false;
        moved = m_ramps.active() != 0 ? m_ramps.advance() : 0u;
        if (moved & (1u << Skew)) updateSkew();
        return true;
    }
    float wave(float p) const { return p <= m_ramps.value(Skew) ? p * m_inverseRise : (1.0f - p) * m_inverseFall; }
    float up() const { return m_up; }
    float direction() const { return m_direction; }
    float depth() const { return m_ramps.value(Depth); }
    float resonance() const { return m_ramps.value(Resonance); }

    // ---- observers ----
    float storedKnob(int32_t knob) const { return knob >= 0 && knob < 5 ? m_knobs[knob] : 0.0f; }
    int32_t mode() const { return m_mode; }
    float targetOf(int32_t ramp) const { return m_targets[ramp]; }
    const ControlRamps<kRamps>& ramps() const { return m_ramps; }

private:
    bool group() const { return m_mode == 1; }
    void computeTargets();
    void retarget(uint32_t ramps);
    void updateDirection();
    void updateSkew();

    LfoFilterShape m_shape;
    float m_fs = 0.0f;
    int32_t m_mode = 0;
    float m_knobs[5] = {};
    float m_buttons[5] = {};
    float m_targets[kRamps] = {};
    float m_up = 0.0f;
    float m_direction = -1.0f;
    float m_inverseRise = 0.0f, m_inverseFall = 0.0f;
    ControlRamps<kRamps> m_ramps;
};

} // namespace Hcy::FXCORE
