#pragma once
// The engine of "Flanger Pulse": the flanger core (FlangerCore.h) on a ring
// of 16384 samples, its delay following the input's envelope
// (HoldDecayFollower.h, the level held to 1e-6..0.95, then smoothed to 1 %
// in 4 ms on the control ticks into E_s).
//
//   knob 0  amount of the group form    knob 1 "AMNT" amount a, 0.5 = none
//   knob 2 "FEEDB"  b = 0.25 + 0.745 x knob    knob 3 "SHAPE"   knob 4 "D/W"
//   button 0 "ON" (group), 1 "SPR" the right delay 0.1 ms longer away from
//   the amount's centre, 2 "FB-" half the delays and negative feedback,
//   3 "RST" nothing, 4 "ON" (single)
//
// The group form: feedback knob 1, shape 0.66, D/W 0.78, "SPR" on.
//
// Depth d = +-t (0.2 + 0.8 t) x 78 ms (t = |2a - 1|, positive right of the
// centre); delay = (4.475e-5 - min(d, 0) + E_s d) x (0.5 with "FB-", else
// 1), at least 44.75 us: right of the centre it grows with the envelope
// (towards 74 ms at the envelope's 0.95), left of it it rests at 44.75 us
// + |d| (78.045 ms at a = 0) and shrinks. The read position i + 1 - f lies
// fs x delay samples behind the sample just written, and the output takes
// it one sample later.
//
// Level: h = ((b - o) / (1 - o))^2 r above b = o (o 0.54 and r 0.46, with
// "FB-" 0.44 and 0.51), g = 1 - h; D/W shaped w (1.45 - 0.45 |w|); the mix
// as the hand-set flanger's with these g and l = s x min(t, 0.02) x 50.
//
// Control tick of round(fs x 5/44100) samples; wet, dry, depth and the
// feedback glide to 1 % in 50 ms.
//
// Bad input: the envelope's level and the read position are held
// NaN-safely, the position inside the ring for any knob value; a block
// that wrote non-finite samples clears the ring, a non-finite envelope is
// cleared (one check a block).
// Memory: the ring lives in the engine (128 KB), made once.
// Threads: setters between blocks, process on the audio thread.

#include <cstdint>

#include "libs/fxcore/ControlRamps.h"
#include "libs/fxcore/FlangerCore.h"
#include "libs/fxcore/HoldDecayFollower.h"

namespace Hcy::FXCORE {

class FlangerEGImpl {
public:
    static constexpr int32_t kLength = 16384;
    static constexpr float kPeriodPerHz = 0.00011337869f; // 5 / 44100
    static constexpr float kShortest = 4.475e-5f;
    static constexpr float kFeedbackLimit = 2.5251184f;
    static constexpr float kFeedbackClip = 0.19801052f;
    enum Smoothed : int32_t { Wet = 0, Dry, Depth, Envelope, Feedback, kSmoothed };

    void reset(float rate);
    void prepare();
    void setMode(float mode);
    void setKnob(int32_t knob, float value);
    void setButton(int32_t button, float value);
    // Audio thread.
    void process(float* left, float* right, uint32_t frames);

    // ---- observers ----
    const SmoothedValue& smoothed(int32_t k) const { return m.values[k]; }
    float delay(int32_t c) const { return m.delay[c]; }
    float reduction() const { return m.h; }
    float level() const { return 1.0f - m.h; }
    float rightOffset() const { return m.offset; }
    const HoldDecayFollower& follower() const { return m.follower; }

    // The sample last written to channel c's line.
    float lastWritten(int32_t c) const { return m_lines.at(c, 1); }

private:
    struct State {
        float fs = 0.0f;
        int32_t mode = 0;
        float knobs[5] = {};
        float buttons[5] = {};
        float inL = 0.0f, inR = 0.0f;
        float offset = 0.0f, multiplier = 1.0f, sign = 1.0f, b = 0.25f, h = 0.0f;
        float delay[2] = {};
        int32_t i[2] = {1, 1};
        float f[2] = {};
        SmoothedValue values[kSmoothed];
        ControlCounter counter;
        HoldDecayFollower follower;
        float delayed[2] = {};
    };
    bool group() const { return m.mode == 1; }
    void computeTargets();
    void updateShape();
    void tick();
    void frameStep(float xl, float xr, float& outL, float& outR);

    State m;
    FlangerLines<kLength> m_lines;
};

} // namespace Hcy::FXCORE
