#pragma once
// Driving the beat slicers through TestSupport::BeatTransport and reading
// back which slice each output sixteenth played.
//
// The slicers read the grid 7 ms ahead: step t of a run begins (and the
// slice it records begins) at the frame where the beat position plus
// 0.007 x tempo beats reaches the run's start beat plus t sixteenths. The
// slice's first 7 ms are the end of the sixteenth before, so the slice's
// own sixteenth is heard from the beat on. At three quarters into each true
// sixteenth the output is one slice at full level, well clear of the 7 ms
// crossfades and of GO's cut (1.333 thirty-seconds after the step):
//
//     right channel: the DC level of the input sixteenth it came from
//     left channel:  the time code of the input frame it came from
//
// With the run starting at a multiple of eight beats, the input sixteenth
// of slice k has the level BeatTransport::markerOf(k).

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>

#include "libs/fx4/FX4Effect.h"
#include "tests/support/BeatTransport.h"

namespace TestSupport::Slicer {

struct Settings {
    float rate = 44100.0f;
    bool group = false;
    float knob0 = 0.0f;
    float pat = 0.0f;
    float style = 0.0f;
    float buzz = 0.0f;
    float dryWet = 1.0f;
    int32_t twoBars = 1;
    int32_t go = 0;
    int32_t onGroup = 0;
    int32_t on = 0;
};

// PAT and STYLE for a pattern row (5 x style + pattern).
inline Settings forRow(int32_t row, Settings s = {})
{
    s.pat = float(row % 5) / 4.0f;
    s.style = float(row / 5) / 4.0f;
    return s;
}

// Made and set as a slot does: rate, form, values, activate.
template <class Effect>
std::unique_ptr<Effect> make(const Settings& s = {})
{
    auto fx = std::make_unique<Effect>();
    fx->setSampleRate(s.rate);
    fx->setGroupMode(s.group);
    const float knobs[5] = {s.knob0, s.pat, s.style, s.buzz, s.dryWet};
    for (int32_t k = 0; k < 5; ++k) {
        fx->knobValues[k].store(knobs[k]);
        fx->setKnob(k, knobs[k]);
    }
    fx->setButton(0, s.onGroup);
    fx->setButton(1, s.twoBars);
    fx->setButton(2, s.go);
    fx->setButton(4, s.on);
    fx->activate();
    return fx;
}

// The first frame at or after which the slicer sees the beat position
// `beat` (7 ms ahead at the tempo in force there).
inline int64_t seenAt(const BeatTransport& transport, double beat)
{
    int64_t low = 0, high = int64_t(1) << 34;
    while (low < high) {
        const int64_t mid = (low + high) / 2;
        const double at = transport.beatAt(mid);
        const double bps = (transport.beatAt(mid + 1000) - at) / 1000.0 * transport.sampleRate();
        if (at + 0.007 * bps >= beat) high = mid;
        else low = mid + 1;
    }
    return low;
}

// Runs until `delay` frames after the slicer saw the beat `beat` and presses
// ON there (button 4, or 0 in the group form); returns the frame from which
// the switch-on acts.
inline int64_t switchOnAt(Hcy::FX4::FX4Effect& fx, BeatTransport& transport, double beat, int64_t delay = 0,
                          int32_t button = 4)
{
    transport.runTo(fx, seenAt(transport, beat) + delay + 1);
    fx.setButton(button, 1);
    return transport.frame();
}

// The output frame three quarters into sixteenth t of a run that starts at
// `startBeat`.
inline int64_t probeFrame(const BeatTransport& transport, double startBeat, int64_t t)
{
    // The beat position is monotonic: search the frame it reaches.
    const double beat = startBeat + (double(t) + 0.75) / 4.0;
    int64_t low = 0, high = int64_t(1) << 34;
    while (low < high) {
        const int64_t mid = (low + high) / 2;
        if (transport.beatAt(mid) >= beat) high = mid;
        else low = mid + 1;
    }
    return low;
}

// The slice an output frame came from, read from the time code: the input
// sixteenth of its source, counted from the run's start beat.
inline int64_t sliceOfSource(const BeatTransport& transport, int64_t frame, double startBeat)
{
    const double source = transport.sourceAt(frame);
    return int64_t(std::floor((transport.beatAt(int64_t(std::llround(source))) - startBeat) * 4.0 + 1e-6));
}

} // namespace TestSupport::Slicer
