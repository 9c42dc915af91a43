#pragma once
// The engine of "Flanger Flux": the flanger core (FlangerCore.h) on lines
// of 24000 samples, its delay set by a bipolar knob.
//
//   knob 0  delay knob of the group form (also sets knob 1)
//   knob 1 "PITCH"  t = |2v - 1|, delay 44.75 us + 5.31 ms x t (44.75 us at
//                   the middle, 5.35475 ms at either end)
//   knob 2 "FEEDB"  b = 0.26 + 0.57 x knob    knob 4 "D/W"
//   button 0 "ON" (group), 1 "SPR" the right delay 6.6 % longer, 2 "FB-"
//   negative feedback and a fully wet mix, 3 "RST" nothing, 4 "ON"
//
// The group form: feedback knob 1, D/W 1, "SPR" on, "FB-" off.
//
// The feedback per channel is sign x b x min(delay, 0.25 ms) x 4000, so it
// vanishes as the delay nears zero; the centre fade x = min(t, 0.03) x
// 33.3333 takes the delayed signal out at the knob's middle. Level g =
// (1.2 - 0.33 x) (1 - h), h = (2 (b - 0.5))^2 x 0.33 above b = 0.5; l = s x
// (s = 1 with "FB-", else 0.5), q = on x D/W; wet = q (2 - q) g l (2 - l),
// dry = 1 + q^2 (g (1 - l^2) - 1): at the middle the output is the input
// times 1 + q^2 (1.2 (1 - h) - 1).
//
// Six values (both delays, both feedbacks, wet, dry) glide one-pole on a
// control tick of round(fs / 9800) samples (4 at 44.1 kHz): the delays to
// 1 % in 100 ms, the rest in 50 ms. The read offsets are recomputed on the
// ticks: d = fs x delay - 1 held to 0..23998, the integer part i and the
// fraction f; the line is read i + f samples behind the sample just
// written and the output takes it one sample later, so the delayed signal
// arrives fs x delay samples after the input.
//
// Bad input: the read offset is held NaN-safely inside the line; a block
// that wrote non-finite samples clears the lines at its end (one check).
// Memory: the lines live in the engine (about 188 KB), made once.
// Threads: setters between blocks, process on the audio thread.

#include <cstdint>

#include "libs/fxcore/ControlRamps.h"
#include "libs/fxcore/FlangerCore.h"

namespace Hcy::FXCORE {

class FlangerHandImpl {
public:
    static constexpr int32_t kLength = 24000;
    static constexpr float kPeriodPerHz = 0.000102040816f; // 4.5 / 44100
    static constexpr float kFeedbackLimit = 2.5179338f;
    static constexpr float kFeedbackClip = 0.19857551f;
    enum Smoothed : int32_t { DelayL = 0, DelayR, FeedbackL, FeedbackR, Wet, Dry, kSmoothed };

    void reset(float rate);
    void prepare();
    void setMode(float mode);
    void setKnob(int32_t knob, float value);
    void setButton(int32_t button, float value);
    // Audio thread.
    void process(float* left, float* right, uint32_t frames);

    // ---- observers ----
    const SmoothedValue& smoothed(int32_t k) const { return m.values[k]; }
    int32_t period() const { return m.counter.period(); }
    float fade() const { return m.fade; }
    float scale(int32_t c) const { return m.scale[c]; }
    float level() const { return m.g; }
    float readOffset(int32_t c) const { return float(m.read[c].i) + m.read[c].f; }

    // The sample last written to channel c's line.
    float lastWritten(int32_t c) const { return m_lines.at(c, 1); }

private:
    struct Read {
        int32_t i = 0;
        float f = 0.0f;
    };
    struct State {
        float fs = 0.0f;
        int32_t mode = 0;
        float knobs[5] = {};
        float buttons[5] = {};
        float inL = 0.0f, inR = 0.0f;
        float fade = 0.0f, scale[2] = {}, g = 0.0f;
        SmoothedValue values[kSmoothed];
        ControlCounter counter;
        Read read[2];
        float delayed[2] = {};
    };
    bool group() const { return m.mode == 1; }
    void computeTargets();
    void tick();
    void frameStep(float xl, float xr, float& outL, float& outR);

    State m;
    FlangerLines<kLength> m_lines;
};

} // namespace Hcy::FXCORE
