#pragma once
// The tape echo's record transfer curve: 256 values rising monotonically
// from -0.99727 (index 0) through 0 (near index 148.7) to 0.98974 (indices
// 254 and 255), the shape of a tape loop driven from soft compression into
// saturation at both ends.
//
// Only sample rows of the measured curve are known (index: value):
//     0: -0.99727   64: -0.95828  128: -0.44184  144: -0.10564
//   160:  0.24902  192:  0.77353  224:  0.95628  254, 255: 0.98974
// The 256 values are the monotone piecewise-cubic Hermite interpolation
// (PCHIP, Fritsch-Carlson slopes) through these rows: it passes every row
// exactly, never overshoots between them (a plain cubic spline would bulge
// past the flat top between 224 and 254), and keeps the curve rising, so
// the saturator stays a one-to-one map.
//
// The tape echo prepares it with the operating point at 0.581 of the table
// (index 148.736, the curve's zero): index 149, fraction -0.264.

#include <memory>

#include "libs/dsp/WaveShapingTables.h"

namespace Hcy::FXCORE::TapeEcho {

class RE201 : public Hcy::DSP::WaveShapingTables::TableBase {
public:
    static constexpr int32_t kEntries = 256;
    struct Row {
        int32_t index;
        double value;
    };
    static constexpr int32_t kRows = 9;
    static const Row kMeasuredRows[kRows];

    RE201() : TableBase(kEntries) {}

    // The 256 curve values (allocates; not on the audio thread).
    static std::unique_ptr<double[]> curve();

protected:
    std::unique_ptr<double[]> curveSamples() const override { return curve(); }
};

} // namespace Hcy::FXCORE::TapeEcho
