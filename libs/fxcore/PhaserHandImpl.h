#pragma once
// The engine of "Phaser Flux": the phaser core (PhaserCore.h) with the
// all-pass loop, its centre frequency set by a bipolar knob.
//
//   knob 0  sweep knob of the group form (also sets knob 1)
//   knob 1 "PITCH"  t = |2v - 1|, centre Hz(34.4 + 88.4 t): 59.5 Hz at the
//                   middle, 9867 Hz at either end
//   knob 2 "FEEDB"  u = 0.1 + 0.774 d (2 - d), 0.1..0.874
//   knob 4 "D/W"
//   button 0 "ON" (group), 1 "SPR" the right channel 12 % higher at once,
//   2 "8 PL" three to four sections, 3 "RST" nothing, 4 "ON" (single)
//
// The group form: feedback 0.78, D/W 1, "SPR" and "8 PL" on.
//
// Level m = G(u) (1 - h), G read from an 11-point table at 10 u and h up to
// 0.33 over the top fifth of t; q = on x D/W, mix = q (2 - q); wet = m mix,
// dry = 1 + mix ((u - 1) m - 1): fully mixed and settled, the output is
// m u (input + loop filter output), and with mix 0 the input.
//
// Five ramps of 50 ms (feedback, frequency, dry, wet, blend) on a control
// tick of round(fs x 5/44100) samples; the coefficients are recomputed
// only while the frequency or blend ramp moves.
//
// Bad input: the loop value is held NaN-safely before it reaches the
// sections, so the states stay finite; states found non-finite at a
// block's end are cleared all the same (one check per block).
// Life cycle: reset zeroes everything and stores the rate; prepare sets
// every ramp on its target and runs one sample on the stored input.
// Threads: setters between blocks, process on the audio thread (no
// allocation, no lock).

#include <cstdint>

#include "libs/fxcore/ControlRamps.h"
#include "libs/fxcore/PhaserCore.h"

namespace Hcy::FXCORE {

class PhaserHandImpl {
public:
    static constexpr float kPeriodPerHz = 0.00011337869f; // 5 / 44100
    static constexpr float kRampSeconds = 0.05f;
    static const float kGains[11];
    enum Ramp : int32_t { Feedback = 0, Frequency, Dry, Wet, Blend, kRamps };

    void reset(float rate);
    void prepare();
    void setMode(float mode);
    void setKnob(int32_t knob, float value);
    void setButton(int32_t button, float value);
    // Audio thread.
    void process(float* left, float* right, uint32_t frames);

    // ---- observers ----
    const ControlRamps<kRamps>& ramps() const { return m_ramps; }
    float targetOf(int32_t ramp) const { return m_targets[ramp]; }
    float u() const { return m_u; }
    float tableGain() const { return m_G; }
    float reduction() const { return m_h; }
    float level() const { return m_m; }
    float spread() const { return m_s; }
    float loopCoefficient() const { return m_loop.l; }
    const PhaserChannel<AllPassLoop>& channel(int32_t c) const { return c == 0 ? m_left : m_right; }
    int32_t mode() const { return m_mode; }

private:
    bool group() const { return m_mode == 1; }
    void computeTargets();
    void retarget(uint32_t ramps);
    void tuneLeft();
    void tuneRight();
    void applySpread();
    void frameStep(float xl, float xr, float& outL, float& outR);
    float channelStep(PhaserChannel<AllPassLoop>& c, float in);

    float m_fs = 0.0f;
    float m_twoPiOverFs = 0.0f, m_lowest = 0.0f, m_highest = 0.0f;
    int32_t m_mode = 0;
    float m_knobs[5] = {};
    float m_buttons[5] = {};
    float m_inL = 0.0f, m_inR = 0.0f;
    float m_targets[kRamps] = {};
    float m_u = 0.1f, m_G = 0.0f, m_h = 0.0f, m_m = 0.0f, m_mix = 0.0f, m_s = 1.0f;
    ControlRamps<kRamps> m_ramps;
    AllPassLoop m_loop;
    PhaserChannel<AllPassLoop> m_left, m_right;
};

} // namespace Hcy::FXCORE
