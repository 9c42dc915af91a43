#pragma once
// The "Xone" channel equaliser: a low shelf, peaks at 350 and 1850 Hz and a
// high shelf, four knobs. The gains are linear in the knob value x (0..1)
// and the shelves move with it:
//
//   low       shelf 50 + 150 x Hz,     P 1,               g 1.999 (x + 0.001)
//   low mid   peak  350 Hz,            P 2.4 - 1.6 x oct, g 1.982 (x + 0.018)
//   high mid  peak  1850 Hz,           P 2.4 - 1.6 x oct, g 1.982 (x + 0.018)
//   high      shelf 10000 - 8000 x Hz, P 1,               g 1.998 (x + 0.002)
//
// so the shelves cut to -53.98 and -47.97 dB at x = 0, the peaks to
// -28.95 dB, and each band lifts about 6 dB at x = 1. See ShelfPeakEQ.h for
// the glides, the cascade and the threads.

#include "libs/fxcore/ShelfPeakEQ.h"

namespace Hcy::FXCORE {

class Clone92EQImpl : public ShelfPeakEQ<4, 2> {
public:
    enum Band { Low = 0, LowMid = 1, HighMid = 2, High = 3 };

    Clone92EQImpl();
    void setLow(float x) { setKnob(Low, x); }
    void setLowMid(float x) { setKnob(LowMid, x); }
    void setHighMid(float x) { setKnob(HighMid, x); }
    void setHigh(float x) { setKnob(High, x); }

    static EqBandSetting bandLaw(int band, float x);
};

} // namespace Hcy::FXCORE
