#pragma once
// The note values a tempo-synchronised effect's rate knob steps through
// ("1/8", "3/16", "4 Bars", or "Off"), and the arithmetic the beat clocks
// share (BeatLfoClock.h, BeatGate.h).
//
// A row's value numerator / denominator is a length in bars of four beats:
// "1/4" is one beat, "1 Bar" and "4/4" a bar, "3/16" three sixteenth notes.
// A numerator of 0 marks a row that means no modulation (the gate's "Off").
//
// The rows are static data of the effect that owns them; a table only
// points at them and never copies or frees them. Every operation is safe on
// the audio thread: no allocation, no lock.
//
// Rounding: positions are rounded to the nearest row with ties to even
// (4 x 0.625 = 2.5 gives row 2), the rounding mode the audio and control
// threads run in.

#include <cstddef>
#include <cstdint>

namespace Hcy::FXCORE {

struct BeatDivision {
    int32_t numerator;   // 0 only in a row that means no modulation
    int32_t denominator;
    const char* label;   // NUL-terminated, shown for the row
};

// A note value as a length in eighth notes, n / d eighths, exactly: the
// denominator loses its factors of two (at most three of them) to the
// numerator. 1/4 is 2/1, 3/16 is 3/2, 1/32 is 1/4, 3/8 is 3/1, 16/1 is 128/1.
struct EighthsDivision {
    int32_t n;
    int32_t d;

    float eighths() const { return float(n) / float(d); }
    bool operator==(const EighthsDivision&) const = default;
};

constexpr EighthsDivision toEighths(int32_t numerator, int32_t denominator)
{
    int32_t shift = 3;
    while (shift > 0 && denominator % 2 == 0) {
        denominator /= 2;
        --shift;
    }
    return {numerator * (1 << shift), denominator};
}

// The position within the current eighth note at a beat phase in [0, 1):
// twice the phase, less one when that is above 1. An eighth position of
// exactly 1 (a beat phase of exactly 0.5) stays 1, so that the clock reaches
// the boundary by its own step rather than jump over it.
constexpr double eighthPositionOf(double beatPhase)
{
    const double e = 2.0 * beatPhase;
    return e > 1.0 ? e - 1.0 : e;
}

class BeatDivisionTable {
public:
    constexpr BeatDivisionTable(const BeatDivision* rows, int32_t count) : m_rows(rows), m_count(count) {}

    int32_t count() const { return m_count; }
    const BeatDivision& entry(int32_t index) const { return m_rows[clampIndex(index)]; }
    // numerator / denominator of a row, in bars.
    float value(int32_t index) const
    {
        const BeatDivision& row = entry(index);
        return float(row.numerator) / float(row.denominator);
    }

    // A knob position 0..1 as a row: (count - 1) x position to the nearest
    // row, held to the table.
    int32_t indexAt(float position) const;
    // The length in bars at a knob position, interpolated linearly between
    // the two rows around it (so that a knob in free-rate mode moves the
    // length smoothly): position 1 gives the last row's value.
    float lengthAt(float position) const;
    // Copies the row's label with its terminator into `buffer` (`size`
    // bytes), cut short where it does not fit; nothing when size is 0.
    void copyLabel(int32_t index, char* buffer, size_t size) const;
    const char* label(int32_t index) const { return entry(index).label; }

private:
    int32_t clampIndex(int32_t index) const { return index < 0 ? 0 : index >= m_count ? m_count - 1 : index; }

    const BeatDivision* m_rows;
    int32_t m_count;
};

} // namespace Hcy::FXCORE
