#pragma once
// The "CV40" channel equaliser: three bands of equal width law, the outer
// two each a peak and a shelf on the same frequency, width and gain. Knob
// value x (0..1) per band: P = 2.4 (1 + x^2) (octaves for the peaks),
// g = 4 (x^2 + 0.015);
//
//   low   peak and low shelf at 64 Hz,     two thirds of the gain in each
//   mid   peak at 1900 Hz,                 the whole gain
//   high  peak and high shelf at 12750 Hz, two thirds of the gain in each
//
// so each outer section spans -16.29 .. +8.11 dB and the mid peak -24.44 ..
// +12.17 dB. Five sections run in three vector stages, the sixth place a
// pass-through. See ShelfPeakEQ.h for the glides, the cascade and the
// threads.

#include "libs/fxcore/ShelfPeakEQ.h"

namespace Hcy::FXCORE {

class ClubEQImpl : public ShelfPeakEQ<3, 3> {
public:
    enum Band { Low = 0, Mid = 1, High = 2 };

    ClubEQImpl();
    void setLow(float x) { setKnob(Low, x); }
    void setMid(float x) { setKnob(Mid, x); }
    void setHigh(float x) { setKnob(High, x); }

    static EqBandSetting bandLaw(int band, float x);
};

} // namespace Hcy::FXCORE
