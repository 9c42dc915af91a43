#pragma once
// The engine of "Flanger": the flanger core (FlangerCore.h) on lines of
// 4096 samples, its delay swept every sample by the LFO phase p (0..1 per
// cycle, from the effect's beat-locked clock).
//
//   knob 2 "FEEDB"  b    knob 3 "SPRD" the right channel up to half a
//   cycle apart (0.5 x SPRD^2)    knob 4 "D/W" w
//   button 0 "ON" (group), 2 "UP" a cycle starts at the longest delay, 4 "ON"
//
// The group form: feedback 0.9, no spread, D/W 0.8, "UP" on.
//
// t = |p - 0.5| x 2, 1 - t while "UP" is off; delay d = range x t + 25 us,
// in samples. D/W sets the range (2.2 + 3.3 w^2 ms), the feedback factor
// 0.9 + 0.1 w^2, the mix amount e = min(2w, 1) and the clip level f_c =
// 1.25 - 0.584 w^2 (the feedback held to +-2 f_c and soft-clipped to at
// most f_c, at once). Feedback target c_w b (2 - b), faded out below 125
// us; g = 0.75 (1 - h), h = (1.6666666 (fb - 0.4))^2 x 0.32 above 0.4;
// q = on x e, wet = q (2 - q) g, dry = 1 + q^2 (g - 1).
//
// Range, spread, feedback, wet and dry glide to 1 % in 50 ms on a control
// tick of round(fs x 5/44100) samples. The line is read d samples behind
// the sample just written, d held to 0..4094, and the output takes it one
// sample later.
//
// Bad input: the read position is held NaN-safely; a block that wrote
// non-finite samples clears the lines at its end (one check).
// Threads: setters between blocks, the rest on the audio thread.

#include <cstdint>

#include "libs/fxcore/ControlRamps.h"
#include "libs/fxcore/FlangerCore.h"

namespace Hcy::FXCORE {

class FlangerLFOImpl {
public:
    static constexpr int32_t kLength = 4096;
    static constexpr float kPeriodPerHz = 0.00011337869f; // 5 / 44100
    enum Smoothed : int32_t { Range = 0, Spread, Feedback, Wet, Dry, kSmoothed };

    void reset(float rate);
    void prepare();
    void setMode(float mode);
    void setKnob(int32_t knob, float value);
    void setButton(int32_t button, float value);
    // ---- audio thread ----
    void setLfoPhase(float phase) { m.phase = phase; }
    // One stereo sample in place.
    void step(float& left, float& right);
    void endBlock();

    // ---- observers ----
    const SmoothedValue& smoothed(int32_t k) const { return m.values[k]; }
    float clipLevel() const { return m.clipLevel; }
    float mixAmount() const { return m.e; }
    float reduction() const { return m.h; }
    float level() const { return m.g; }
    float delaySamples(int32_t c) const { return m.d[c]; }

    // The sample last written to channel c's line.
    float lastWritten(int32_t c) const { return m_lines.at(c, 1); }

private:
    struct State {
        float fs = 0.0f;
        int32_t mode = 0;
        float knobs[5] = {};
        float buttons[5] = {};
        float inL = 0.0f, inR = 0.0f;
        float phase = 0.0f;
        float up = 0.0f, e = 0.0f, h = 0.0f, g = 0.75f;
        float clipLevel = 1.25f, clipLimit = 2.5f, clip = 0.2f;
        float shortest = 0.0f, fadeBelow = 1.0f, fadeScale = 1.0f;
        float d[2] = {};
        SmoothedValue values[kSmoothed];
        ControlCounter counter;
        float delayed[2] = {};
    };
    bool group() const { return m.mode == 1; }
    void computeTargets();
    float sweep(float phase) const;

    State m;
    FlangerLines<kLength> m_lines;
};

} // namespace Hcy::FXCORE
