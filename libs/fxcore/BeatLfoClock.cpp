#include "libs/fxcore/BeatLfoClock.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace Hcy::FXCORE {

BeatLfoClock::BeatLfoClock(const BeatDivision* rows, int32_t count) : m_table(rows, count)
{
    // The middle row as stored; the length stays in bars until the knob is
    // first applied, which the owning effect does before it is activated.
    m_knobLength = m_table.lengthAt(0.5f);
    m_period = m_pendingPeriod = m_knobLength;
    m_divisionIndex = m_table.indexAt(0.5f);
    const BeatDivision& row = m_table.entry(m_divisionIndex);
    m_numerator = m_pendingNumerator = row.numerator;
    m_denominator = m_pendingDenominator = row.denominator;
    m_inversePeriod = 1.0f / m_period;
}

void BeatLfoClock::setSampleRate(float rate)
{
    m_sampleRate = rate;
    m_requests |= Reset;
}

void BeatLfoClock::setRateKnob(float position)
{
    m_divisionIndex = m_table.indexAt(position);
    m_knobLength = m_table.lengthAt(position);
    if (m_freeRate) {
        m_pendingPeriod = m_knobLength * 8.0f;
        m_requests |= FreeLengthChanged;
    } else {
        const BeatDivision& row = m_table.entry(m_divisionIndex);
        setDivision(row.numerator, row.denominator);
    }
}

void BeatLfoClock::setFreeRate(bool on)
{
    m_freeRate = on;
    if (m_freeRate) {
        m_pendingPeriod = m_knobLength * 8.0f;
        m_requests |= FreeLengthChanged;
    } else {
        const BeatDivision& row = m_table.entry(m_divisionIndex);
        setDivision(row.numerator, row.denominator);
    }
}

void BeatLfoClock::setDivision(int32_t numerator, int32_t denominator)
{
    const EighthsDivision division = toEighths(numerator, denominator);
    // The pending length counts as well as the pair: free-rate mode replaces
    // the length and leaves the pair, so coming back to the same row must
    // still bring the row's length back.
    if (division == pendingDivision() && m_pendingPeriod == division.eighths()) return;
    m_pendingNumerator = division.n;
    m_pendingDenominator = division.d;
    m_pendingPeriod = division.eighths();
    m_requests |= DivisionChanged;
}

void BeatLfoClock::requestResync() { m_requests |= m_freeRate ? RestartNow : Resync; }

void BeatLfoClock::requestReset() { m_requests |= Reset; }

void BeatLfoClock::valueText(char* buffer, size_t size) const
{
    if (!buffer || size == 0) return;
    if (m_freeRate) std::snprintf(buffer, size, "%.2f", double(m_pendingPeriod));
    else m_table.copyLabel(m_divisionIndex, buffer, size);
}

void BeatLfoClock::valueTextAt(float position, bool freeRate, char* buffer, size_t size) const
{
    if (!buffer || size == 0) return;
    if (freeRate) std::snprintf(buffer, size, "%.2f", double(m_table.lengthAt(position) * 8.0f));
    else m_table.copyLabel(m_table.indexAt(position), buffer, size);
}

void BeatLfoClock::adoptPending()
{
    m_period = m_pendingPeriod;
    m_numerator = m_pendingNumerator;
    m_denominator = m_pendingDenominator;
    m_inversePeriod = 1.0f / m_period;
}

// A cycle that began on the eighth boundary just passed: of the cycles of
// that grid, the one the current position lies in.
void BeatLfoClock::restartAtLastEighth()
{
    adoptPending();
    const double c = m_eighthPosition / double(m_period);
    const double k = std::max(std::nearbyint(c - 0.5), 0.0);
    m_cyclePhase = c - k;
}

// The phase at which a new cycle begins exactly when the eighth position
// reaches 1.
void BeatLfoClock::restartAtNextEighth()
{
    adoptPending();
    const double c = (m_eighthPosition - 1.0) / double(m_period);
    const double k = std::min(std::nearbyint(c - 0.5), -1.0);
    m_cyclePhase = c - k;
}

void BeatLfoClock::startBlock(double beatPhase)
{
    m_eighthPosition = eighthPositionOf(beatPhase);
    if (m_freeRate) {
        m_phaseCorrection = 0.0f;
    } else {
        // Put the running phase on the nearest lock point: n x phase - d x
        // eighth position a whole number. The output keeps the old phase
        // through the correction, which then fades.
        const double e = double(m_numerator) * m_cyclePhase - double(m_denominator) * m_eighthPosition;
        const double error = (e - std::nearbyint(e)) / double(m_numerator);
        m_cyclePhase -= error;
        m_phaseCorrection = std::fabs(error) < 1e-30 ? 0.0f : float(error);
    }

    if (m_requests & Reset) {
        m_phaseCorrection = 0.0f;
        m_waitingForEighth = false;
        if (m_freeRate) adoptPending();
        else restartAtNextEighth();
    } else {
        if (m_requests & (FreeLengthChanged | DivisionChanged)) {
            if (m_freeRate) {
                adoptPending();
                m_phaseCorrection = 0.0f;
            } else {
                m_requests |= Resync;
            }
        }
        if (m_requests & (Resync | RestartNow)) {
            m_waitingForEighth = false;
            if (m_requests & RestartNow) {
                m_cyclePhase = 0.0;
                adoptPending();
                m_phaseCorrection = 0.0f;
            } else if (double(m_pendingPeriod) * 0.5 > m_eighthPosition &&
                       m_eighthPosition / double(m_eighthsPerSecond) < double(kLatestResyncSeconds)) {
                restartAtLastEighth();
            } else {
                m_waitingForEighth = true;
            }
        }
    }

    m_eighthIncrement = m_eighthsPerSecond / m_sampleRate;
    m_cycleIncrement = m_inversePeriod * m_eighthIncrement;
    m_requests = 0;
}

} // namespace Hcy::FXCORE
