#pragma once
// The "ZAD" channel equaliser: a low shelf, two equal peaks at 1200 Hz and a
// high shelf, three knobs. Knob value x (0..1, 0.5 the centre) per band:
//
//   low   shelf  60 + 120 x^2 Hz,     P 1.2 + 0.6 x^2,  g 4 (x^2 + 0.001)
//   mid   peaks  1200 Hz,             P 3.2 + 2.4 x^2 octaves, g 3.5 (x^2 + 0.015),
//                                     half the gain in each peak
//   high  shelf  18000 - 14000 x^2 Hz, P 2.4 - 0.6 x^2, g 3.6 (x^2 + 0.003)
//
// so the bands reach -47.96 / -25.6 / -39.33 dB at x = 0 and +12.05 / +11.0
// / +11.15 dB at x = 1; at x = 0.5 the EQ is near flat, not exactly (the
// high shelf sits at -0.81 dB). See ShelfPeakEQ.h for the glides, the
// cascade and the threads.

#include "libs/fxcore/ShelfPeakEQ.h"

namespace Hcy::FXCORE {

class Neo4EQImpl : public ShelfPeakEQ<3, 2> {
public:
    enum Band { Low = 0, Mid = 1, High = 2 };

    Neo4EQImpl();
    void setLow(float x) { setKnob(Low, x); }
    void setMid(float x) { setKnob(Mid, x); }
    void setHigh(float x) { setKnob(High, x); }

    static EqBandSetting bandLaw(int band, float x);
};

} // namespace Hcy::FXCORE
