#pragma once
// The engine of "Phaser": the phaser core (PhaserCore.h) with four
// sections and a low-pass then an all-pass in the loop, swept by the LFO
// phase p (0..1 per cycle, from the effect's beat-locked clock).
//
//   knob 2 "FEEDB"  u = 0.1 + 0.774 d (2 - d)   knob 3 "SPRD"  the right
//   channel up to half a cycle apart (0.5 x SPRD^2)   knob 4 "D/W"
//   button 0 "ON" (group), 2 "UP" the sweep starts at the bottom, 4 "ON"
//
// The group form: feedback 0.78, no spread, D/W 1, "UP" on.
//
// On every control tick: t = |p - 0.5| x 2, 1 - t while "UP" is on; note =
// n_low + (113.3 - n_low) t (0.5 + 0.5 t), so the top is Hz(113.3) = 5697
// Hz; the bottom n_low = 65 + 14 (1 - 1 / (1 + max(0, b - 2.3)))^2 follows
// the block tempo b in beats per second (350 Hz up to 2.3 beats per second,
// about 400 Hz at 3). The right channel reads the phase p + spread, wrapped
// to -0.5..0.5 around the cycle.
//
// Level m = G(u); mix = q (2 - q), q = on x D/W. The output takes the loop
// value before its limit (the sections take the limited one), so it can
// exceed 16 when the loop does.
//
// Four ramps of 50 ms (spread, feedback, dry, wet) on a control tick of
// round(fs x 5/44100) samples.
//
// Bad input: a negative or non-finite tempo counts as 0; states found
// non-finite at a block's end are cleared (one check per block).
// Threads: setters between blocks, the rest on the audio thread (no
// allocation, no lock).

#include <cstdint>

#include "libs/fxcore/ControlRamps.h"
#include "libs/fxcore/PhaserCore.h"

namespace Hcy::FXCORE {

class PhaserLFOImpl {
public:
    static constexpr float kPeriodPerHz = 0.00011337869f; // 5 / 44100
    static constexpr float kRampSeconds = 0.05f;
    static constexpr float kTopNote = 113.3f;
    static const float kGains[11];
    enum Ramp : int32_t { Spread = 0, Feedback, Dry, Wet, kRamps };

    void reset(float rate);
    void prepare();
    void setMode(float mode);
    void setKnob(int32_t knob, float value);
    void setButton(int32_t button, float value);
    // ---- audio thread ----
    // The block's tempo in beats per second, before its frames.
    void setTempo(float beatsPerSecond);
    void setLfoPhase(float phase) { m_phase = phase; }
    // One stereo sample in place.
    void step(float& left, float& right);
    void endBlock();

    // ---- observers ----
    const ControlRamps<kRamps>& ramps() const { return m_ramps; }
    float targetOf(int32_t ramp) const { return m_targets[ramp]; }
    float u() const { return m_u; }
    float tableGain() const { return m_G; }
    float lowestNote() const { return m_lowNote; }
    float leftHz() const { return m_hzL; }
    float rightHz() const { return m_hzR; }
    float up() const { return m_up; }
    const PhaserChannel<LowPassAllPassLoop>& channel(int32_t c) const { return c == 0 ? m_left : m_right; }

private:
    bool group() const { return m_mode == 1; }
    void computeTargets();
    void retarget(uint32_t ramps);
    float noteAt(float phase) const;
    void sweep();
    float channelStep(PhaserChannel<LowPassAllPassLoop>& c, float in);

    float m_fs = 0.0f;
    float m_twoPiOverFs = 0.0f, m_lowest = 0.0f, m_highest = 0.0f;
    int32_t m_mode = 0;
    float m_knobs[5] = {};
    float m_buttons[5] = {};
    float m_inL = 0.0f, m_inR = 0.0f;
    float m_phase = 0.0f;
    float m_targets[kRamps] = {};
    float m_u = 0.1f, m_G = 0.0f, m_up = 0.0f;
    float m_lowNote = 65.0f;
    float m_hzL = 0.0f, m_hzR = 0.0f;
    ControlRamps<kRamps> m_ramps;
    LowPassAllPassLoop m_loop;
    PhaserChannel<LowPassAllPassLoop> m_left, m_right;
};

} // namespace Hcy::FXCORE
