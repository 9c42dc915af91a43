#pragma once
// The process-wide exponential table: 2^(i / 60 - 20) for i = 0 .. 2400,
// from 2^-20 to 2^20 in steps of 1/60 octave (about 0.1 dB), with the slope
// to the next entry for linear interpolation. Effect models turn a level or
// pitch in table units into a factor with one lookup.

#include <cstdint>

namespace Hcy::DSP {

class ExpTable {
public:
    static constexpr int32_t kLastIndex = 2400;
    static constexpr int32_t kUnitIndex = 1200;     // 2^0
    static constexpr int32_t kStepsPerOctave = 60;

    struct Entry {
        float value;
        float slope; // next value minus this one; 0 for the last entry
    };

    ExpTable();

    // The value at fractional index x: above 2399 the last value, below 0
    // (or NaN) `floor`, otherwise interpolated between the two entries
    // around x.
    // Audio thread: no allocation.
    float valueAt(double x, float floor) const
    {
        if (!(x == x)) return floor; // NaN
        const int32_t i = x < -2147483648.0 ? -1 : x > 2147483647.0 ? kLastIndex : int32_t(x);
        if (i > kLastIndex - 1) return m_entries[kLastIndex].value;
        if (i < 0) return floor;
        return m_entries[i].value + float(x - i) * m_entries[i].slope;
    }
    const Entry& entry(int32_t i) const { return m_entries[i]; }

private:
    Entry m_entries[kLastIndex + 1];
};

// The table, filled when the program starts. Named for its main use: a level
// in dB becomes a gain at index 1200 + dB x 60 / 6.0206 (the effect models'
// dbToGain and pitchToHz read it).
const ExpTable& dbToGainTable();

} // namespace Hcy::DSP
