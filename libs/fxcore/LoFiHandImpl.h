#pragma once
// The digital lo-fi engine: a bit crusher ("BIT": a mid-rise grid of 1/2048
// down to 1/0.81, with a dither that follows the input's level, equal and
// opposite on the two channels) and a sample-rate reducer ("SRTE": the
// crushed signal held for a period of a clock from 32100 Hz down to 99.5 Hz),
// "SMTH" blending the held stairs into lines, "SPR" running the right
// channel's clock half a period apart, "D/W" a linear crossfade, and a 2 Hz
// high-pass removing the offset the grid and the hold add.
//
//   knob 0 "LOFI"  rate and bit amounts from one knob (group form)
//   knob 1 "SRTE"  knob 2 "SMTH"  knob 3 "BIT"  knob 4 "D/W"
//   button 0 "ON" (group)  button 1 "SPR"  button 3 "RST" nothing  button 4 "ON"
//
// Group form, from knob 0's a: rate 0.5 y (2 - y) with y = 1.9 a, bit
// min(a, 0.8), smoothing 0, D/W 1, spread on. Five ramps of 10 ms on a
// control tick of fs x 5/44100 samples; the first frame after prepare is a
// tick.
//
// Bad input: the quantiser rounds in float (no 32-bit integer overflows on
// 1e30), the held values and filter states are cleared when non-finite at a
// block's end. Life cycle and threads as PeakFilterImpl.h.

#include <cstdint>

#include "libs/fxcore/ControlRamps.h"

namespace Hcy::FXCORE {

class LoFiHandImpl {
public:
    // Ramp k has bit 1 << k: rate 1, bit 2, smoothing 4, dry/wet 8, rate enable 16.
    enum Ramp : int32_t { Rate = 0, Bits, Smoothing, DryWet, RateEnable, kRamps };
    static constexpr float kPeriodPerHz = 0.00011337869f;
    static constexpr float kRampSeconds = 0.01f;

    void reset(float rate);
    void prepare();
    void setMode(float mode);
    void setKnob(int32_t knob, float value);
    void setButton(int32_t button, float value);
    // Audio thread.
    void process(float* left, float* right, uint32_t frames);

    // The group form's amounts from knob 0.
    static float groupRate(float a);
    static float groupBits(float a) { return a < 0.8f ? a : 0.8f; }

    float storedKnob(int32_t knob) const { return knob >= 0 && knob < 5 ? m_knobs[knob] : 0.0f; }
    const ControlRamps<kRamps>& ramps() const { return m_ramps; }
    float targetOf(int32_t ramp) const { return m_targets[ramp]; }
    float clockHz() const { return m_clockHz; }
    float clockIncrement() const { return m_increment; }
    float boost() const { return m_boost; }
    float quantiserScale() const { return m_q; }
    float levelGain() const { return m_levelGain; }
    float release() const { return m_release; }
    float spreadOffset() const { return m_spreadOffset; }
    float envelope() const { return m_envelope; }
    // The last frame's dither value (added left, subtracted right).
    float lastDither() const { return m_lastDither; }
    // The grid: ((x Q + 0.5) rounded - 0.5) / Q.
    float quantise(float x) const { return (roundHalfEven(x * m_q + 0.5f) - 0.5f) * m_invQ; }

private:
    struct Channel {
        int32_t wrapped = 0;
        float held = 0.0f, previousHeld = 0.0f, difference = 0.0f;
        float highPass = 0.0f;
    };
    static float roundHalfEven(float x);
    void computeTargets();
    void retarget(uint32_t ramps);
    void derive(uint32_t moved);
    void frameStep(float inL, float inR, float& outL, float& outR);
    // The held value, the line or stairs, the rate enable, the high-pass and
    // the dry/wet of one channel; previousPosition the clock's last frame.
    float channelOut(Channel& c, float in, float crushed, float previousPosition, bool wrapNow);
    void clearIfNonFinite();

    float m_fs = 0.0f;
    float m_knobs[5] = {};
    float m_buttons[5] = {};
    int32_t m_mode = 0;
    float m_inL = 0.0f, m_inR = 0.0f;

    ControlRamps<kRamps> m_ramps;
    float m_targets[kRamps] = {};
    float m_spreadOffset = 0.0f;

    float m_q = 0.0f, m_invQ = 0.0f, m_ditherScale = 0.0f, m_levelGain = 0.0f;
    float m_envelope = 0.0f, m_attack = 0.0f, m_release = 0.0f;
    float m_lastDither = 0.0f;
    uint32_t m_noise = 0;
    float m_clockHz = 0.0f, m_increment = 0.0f, m_invFs = 0.0f, m_boost = 0.0f;
    float m_clock = 0.0f, m_posL = 0.0f, m_posR = 0.0f;
    float m_hpP = 0.0f, m_hpG = 0.0f;
    Channel m_left, m_right;
};

} // namespace Hcy::FXCORE
