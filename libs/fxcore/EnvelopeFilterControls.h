#pragma once
// The controls and the cutoff law that the two envelope-driven low-pass
// filters ("Filter:92 Pulse" and "Filter Pulse") share: the envelope
// follower, the four ramps and the cutoff note they give.
//
//   knob 0  range, group form        knob 1 "AMNT"  amount, 0.5 = none
//   knob 2 "RES"   knob 3 "SOFT"     knob 4 "D/RNG" range
//   button 0 "ON" (group), 1 "P.MD" pulse mode, 2 "P.SN" threshold 0.8,
//   3 "RST" nothing, 4 "ON" (single)
//
// The group form runs amount 0.9, softness 0.05, range knob 0, no pulse
// mode and the filter's own group resonance. The amount reads an offset
// and a scale in semitones from two 9-point tables; the range d scales the
// excursion toward note 129 (14079 Hz, where both filters pass the input):
//
//     note = (scale x s + offset - 129) x on x d + 129
//
// held to at most the filter's note limit. The release half-life follows
// the range: 80 ms at 0, 36 ms at 1.
//
// Ramps of 10 ms (offset, scale, range, resonance) on a control tick of
// round(fs x K/44100) samples, K the filter's.
//
// Every input keeps its last value in both forms; the form switched
// retargets every ramp, so the sound glides to the other form's settings.
// Threads: setters between blocks, tick and follow on the audio thread.

#include <cstdint>

#include "libs/fxcore/ControlRamps.h"
#include "libs/fxcore/EnvelopeFollower.h"

namespace Hcy::FXCORE {

struct EnvelopeFilterShape {
    float groupResonance;  // the resonance knob of the group form
    float resonanceScale;  // r = scale x (2 - v) v
    float noteLimit;       // the highest cutoff note
    float periodPerHz;     // K/44100 of the control period
};

class EnvelopeFilterControls {
public:
    enum Ramp : int32_t { Offset = 0, Scale, Range, Resonance, kRamps };
    static constexpr uint32_t kAllRamps = (1u << kRamps) - 1u;
    static constexpr float kRampSeconds = 0.01f;
    static constexpr float kOpenNote = 129.0f;
    static const float kOffsets[9];
    static const float kScales[9];
    static const float kReleaseMs[9];

    explicit EnvelopeFilterControls(const EnvelopeFilterShape& shape) : m_shape(shape) {}

    void setRate(float rate) { m_fs = rate; }
    // Rate-dependent constants, the follower's coefficients, every ramp on
    // its target.
    void prepare();
    void setMode(float mode);
    void setKnob(int32_t knob, float value);
    void setButton(int32_t button, float value);

    // ---- audio thread ----
    // Counts a sample; on a control tick the active ramps advance and
    // `moved` gets the bits of those that moved.
    bool tick(uint32_t& moved)
    {
        if (!m_ramps.tick()) return false;
        moved = m_ramps.active() != 0 ? m_ramps.advance() : 0u;
        return true;
    }
    float follow(float left, float right) { return m_follower.step(left, right); }
    // The cutoff note from the current ramps and envelope.
    float note() const
    {
        const float n = (m_ramps.value(Scale) * m_follower.s + m_ramps.value(Offset) - kOpenNote) * m_ramps.value(Range) +
                        kOpenNote;
        return n < m_shape.noteLimit ? n : m_shape.noteLimit; // a NaN note reads as the limit
    }
    float range() const { return m_ramps.value(Range); }
    float resonance() const { return m_ramps.value(Resonance); }

    // ---- observers ----
    float storedKnob(int32_t knob) const { return knob >= 0 && knob < 5 ? m_knobs[knob] : 0.0f; }
    float storedButton(int32_t button) const { return button >= 0 && button < 5 ? m_buttons[button] : 0.0f; }
    int32_t mode() const { return m_mode; }
    float targetOf(int32_t ramp) const { return m_targets[ramp]; }
    const ControlRamps<kRamps>& ramps() const { return m_ramps; }
    const EnvelopeFollower& follower() const { return m_follower; }
    EnvelopeFollower& follower() { return m_follower; }

private:
    bool group() const { return m_mode == 1; }
    float amount() const { return group() ? 0.9f : m_knobs[1]; }
    float resonanceKnob() const { return group() ? m_shape.groupResonance : m_knobs[2]; }
    float softnessKnob() const { return group() ? 0.05f : m_knobs[3]; }
    float rangeKnob() const { return group() ? m_knobs[0] : m_knobs[4]; }
    float on() const { return group() ? m_buttons[0] : m_buttons[4]; }
    void computeTargets();
    void retarget(uint32_t ramps);
    void updateRelease();
    void updateSoftness();
    void updatePulse();

    EnvelopeFilterShape m_shape;
    float m_fs = 0.0f;
    int32_t m_mode = 0;
    float m_knobs[5] = {};
    float m_buttons[5] = {};
    float m_targets[kRamps] = {};
    ControlRamps<kRamps> m_ramps;
    EnvelopeFollower m_follower;
};

} // namespace Hcy::FXCORE
