#pragma once
// The engine of "Phaser Pulse": the phaser core (PhaserCore.h) with a
// one-pole low-pass in the loop, its centre frequency following the input's
// envelope (HoldDecayFollower.h), and a low shelf on the wet signal.
//
//   knob 0  amount of the group form    knob 1 "AMNT" amount a, 0.5 = none
//   knob 2 "FEEDB"  u = 0.2 + 0.78 d (2 - d), 0.2..0.98
//   knob 3 "SHAPE"  the follower's hold and decay    knob 4 "D/W"
//   button 0 "ON" (group), 1 "SPR" the right channel a quarter semitone
//   higher, 2 "8 PL" three to four sections, 3 "RST" nothing, 4 "ON"
//
// The group form: feedback 0.66, shape 0.6, D/W 1, "SPR" and "8 PL" on.
//
// Sweep, on every control tick: s = 2 a - 1, A = |s|; left of the centre
// the base note 111 + 20 A and depth -84 A, right of it 111 - 84 A and
// +48 A; note = base + depth x min(E, 1), Hz(note) (4991 Hz at rest at a =
// 0.5; 39 Hz at rest and 624 Hz at full envelope at a = 1).
//
// Level m = 1.2 q e_a G(u), q = 1 - 0.1 (1 - u), e_a = 1 - 0.1 |2a - 1|
// left of the centre; mix = on x D/W (linear); wet = m mix, dry = 1 + mix
// ((u - 1) m - 1). The shelf scales the wet signal's lows by lambda^2,
// lambda = 1 - 0.4 u^2 (0.38..0.97), its corner 100 / lambda Hz.
//
// Six ramps of 80 ms (feedback, blend, dry, wet, shelf, amount) on a
// control tick of round(fs x 5/44100) samples.
//
// Bad input: the follower's level is held NaN-safely to 1e-6 and above,
// the loop value before the sections; a state (the envelope included)
// found non-finite at a block's end is cleared (one check per block).
// Life cycle: reset zeroes everything and stores the rate; prepare sets
// every ramp on its target and runs one sample on the stored input.
// Threads: setters between blocks, process on the audio thread (no
// allocation, no lock).

#include <cstdint>

#include "libs/fxcore/ControlRamps.h"
#include "libs/fxcore/HoldDecayFollower.h"
#include "libs/fxcore/PhaserCore.h"

namespace Hcy::FXCORE {

class PhaserEGImpl {
public:
    static constexpr float kPeriodPerHz = 0.00011337869f; // 5 / 44100
    static constexpr float kRampSeconds = 0.08f;
    static const float kGains[11];
    enum Ramp : int32_t { Feedback = 0, Blend, Dry, Wet, Shelf, Amount, kRamps };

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
    float level() const { return m_m; }
    float envelope() const { return m_follower.envelope; }
    const HoldDecayFollower& follower() const { return m_follower; }
    float leftHz() const { return m_hzL; }
    float rightHz() const { return m_hzR; }
    float shelfGain() const { return m_kappa + 1.0f; }
    const PhaserChannel<LowPassLoop>& channel(int32_t c) const { return c == 0 ? m_left.core : m_right.core; }

private:
    struct Channel {
        PhaserChannel<LowPassLoop> core;
        float shelf = 0.0f;
    };
    bool group() const { return m_mode == 1; }
    void computeTargets();
    void retarget(uint32_t ramps);
    void updateShape();
    void updateShelf();
    void sweep();
    void frameStep(float xl, float xr, float& outL, float& outR);
    float channelStep(Channel& c, float in);

    float m_fs = 0.0f;
    float m_twoPiOverFs = 0.0f, m_lowest = 0.0f, m_highest = 0.0f, m_piOverFs = 0.0f;
    int32_t m_mode = 0;
    float m_knobs[5] = {};
    float m_buttons[5] = {};
    float m_inL = 0.0f, m_inR = 0.0f;
    float m_targets[kRamps] = {};
    float m_u = 0.2f, m_G = 0.0f, m_m = 0.0f, m_rightOffset = 0.0f;
    float m_kappa = 0.0f, m_W = 0.0f, m_Winv = 1.0f;
    float m_hzL = 0.0f, m_hzR = 0.0f;
    ControlRamps<kRamps> m_ramps;
    HoldDecayFollower m_follower;
    LowPassLoop m_loop;
    Channel m_left, m_right;
};

} // namespace Hcy::FXCORE
