#pragma once
// The clock of a tempo-synchronised LFO: sample by sample, the phase (0..1)
// of a cycle whose length is a note value of a BeatDivisionTable, or in
// free-rate mode any length the rate knob gives, locked to the beat of the
// track.
//
// Time is counted in eighth notes. Before every block the owning effect
// writes the eighths per second (2 x the block's tempo in beats per second)
// and calls startBlock with the block's beat phase; then, per frame, it
// reads phase() and calls advance(). Setters between blocks only record a
// request; startBlock serves it:
//
// - synchronised mode: a new division (or a resynchronisation) restarts the
//   cycle on the eighth boundary just passed when that lies less than
//   0.15 s and less than half the new length back, else on the next one;
//   every block start re-locks the cycle so that a cycle of n/d eighths
//   starts on an eighth boundary (the nearest of its n alignments);
// - free-rate mode: a new length is taken at once without moving the phase,
//   a resynchronisation restarts the cycle at phase 0 at once;
// - a reset (a new sample rate, or the effect activated) restarts the cycle
//   at the next eighth boundary (free-rate mode keeps its phase).
//
// A re-lock never makes the output jump: the difference is carried as a
// correction added to the output that fades by 0.98 a sample. Right after a
// wrap the output can therefore lie slightly below 0 (or reach slightly
// above 1 before it) while a correction fades.
//
// At a tempo of 0 (or below) the clock stands still: its increments are 0
// and a restart waiting for the next eighth never comes.
//
// A plain member of its effect: no heap memory, no virtual operations.
// Threads: setters on the control thread between blocks; startBlock,
// phase and advance on the render side (no allocation, no lock).

#include <cstddef>
#include <cstdint>

#include "libs/fxcore/BeatDivisionTable.h"

namespace Hcy::FXCORE {

class BeatLfoClock {
public:
    // Pending changes, served by the next startBlock.
    enum Request : uint32_t {
        FreeLengthChanged = 0x01,
        Resync = 0x02,
        Reset = 0x08,
        DivisionChanged = 0x10,
        RestartNow = 0x20, // free-rate mode's resynchronisation
    };
    // A resynchronisation later than this after the eighth boundary waits
    // for the next one.
    static constexpr float kLatestResyncSeconds = 0.15f;
    // The fade of the correction, per sample; the constant keeps it out of
    // the denormal range.
    static constexpr float kCorrectionFade = 0.98f;
    static constexpr float kCorrectionFloor = 1e-30f;

    // Starts in free-rate mode at the middle row; the owning effect applies
    // its knob and button values before it is activated.
    BeatLfoClock(const BeatDivision* rows, int32_t count);

    // ---- control thread ----
    void setSampleRate(float rate);
    // Rate knob 0..1: the row for synchronised mode and the interpolated
    // length for free-rate mode.
    void setRateKnob(float position);
    void setFreeRate(bool on);
    void setDivision(int32_t numerator, int32_t denominator);
    // The effect's resetLfo.
    void requestResync();
    // The effect's activate.
    void requestReset();
    // Free-rate mode: the length in eighths with two decimals ("4.00" for
    // half a bar); synchronised mode: the label of the knob's row.
    void valueText(char* buffer, size_t size) const;
    // The same text for a rate knob position and mode, read from the table
    // alone: any thread may ask while the control thread sets the clock.
    void valueTextAt(float position, bool freeRate, char* buffer, size_t size) const;

    // ---- render side ----
    void setEighthsPerSecond(float eighthsPerSecond) { m_eighthsPerSecond = eighthsPerSecond; }
    void startBlock(double beatPhase);
    // The output phase for the current frame.
    float phase() const { return float(m_cyclePhase + double(m_phaseCorrection)); }
    // One sample on.
    void advance()
    {
        m_cyclePhase += double(m_cycleIncrement);
        if (m_cyclePhase + double(m_phaseCorrection) >= 1.0) m_cyclePhase -= 1.0;
        m_phaseCorrection = m_phaseCorrection * kCorrectionFade + kCorrectionFloor;
        if (m_waitingForEighth) {
            m_eighthPosition += double(m_eighthIncrement);
            if (m_eighthPosition >= 1.0) {
                m_eighthPosition -= 1.0;
                m_waitingForEighth = false;
                restartAtLastEighth();
            }
        }
    }

    // ---- observers ----
    const BeatDivisionTable& table() const { return m_table; }
    bool freeRate() const { return m_freeRate; }
    // The active cycle length in eighths, and the one waiting to be taken.
    float period() const { return m_period; }
    float pendingPeriod() const { return m_pendingPeriod; }
    EighthsDivision division() const { return {m_numerator, m_denominator}; }
    EighthsDivision pendingDivision() const { return {m_pendingNumerator, m_pendingDenominator}; }
    int32_t divisionIndex() const { return m_divisionIndex; }
    float knobLength() const { return m_knobLength; }
    double cyclePhase() const { return m_cyclePhase; }
    float phaseCorrection() const { return m_phaseCorrection; }
    double eighthPosition() const { return m_eighthPosition; }
    bool waitingForEighth() const { return m_waitingForEighth; }
    uint32_t requests() const { return m_requests; }
    float cycleIncrement() const { return m_cycleIncrement; }

private:
    void adoptPending();
    void restartAtLastEighth();
    void restartAtNextEighth();

    double m_eighthPosition = 0.0;
    double m_cyclePhase = 0.0;
    float m_cycleIncrement = 0.0f;
    float m_phaseCorrection = 0.0f;
    bool m_freeRate = true;
    float m_period;
    int32_t m_numerator;
    int32_t m_denominator;
    float m_sampleRate = 44100.0f; // until setSampleRate
    float m_eighthsPerSecond = 120.0f; // until the first block
    float m_inversePeriod;
    bool m_waitingForEighth = false;
    float m_eighthIncrement = 0.0f;
    uint32_t m_requests = 0;
    float m_pendingPeriod;
    int32_t m_pendingNumerator;
    int32_t m_pendingDenominator;
    int32_t m_divisionIndex;
    float m_knobLength;
    BeatDivisionTable m_table;
};

} // namespace Hcy::FXCORE
