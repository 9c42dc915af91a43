/*
 * Keeps one value as the master and derives a knob position from it, by inverting the active curve
 * or, when synced, by finding the nearest note length at the stored tempo. setPosition goes from
 * position to value, then has updatePositions store the position that value really has. Range and
 * curve setters leave the value and positions as they were, so they belong before setPosition. The
 * synced position is kept in index order and is mirrored on the way in and out unless inverted.
 */
#include "libs/dsp/SyncHelper.h"

#include <cmath>

namespace Hcy::DSP {

namespace {
double noteNumber(double v) { return 12.0 * std::log2(v / 440.0) + 69.0; }
double fromNoteNumber(double note) { return 440.0 * std::exp2((note - 69.0) / 12.0); }
} // namespace

SyncHelper::SyncHelper() = default;

void SyncHelper::setIndexRange(int32_t first, int32_t last)
{
    m_firstIndex = first;
    m_lastIndex = last;
    m_indexCount = last - first;
    // The count is of steps, not indices: 0 to 40 gives 40 steps of 0.025. A single-index range
    // gets step 0 instead of a division by zero.
    m_indexStep = m_indexCount != 0 ? 1.0 / m_indexCount : 0.0;
}

void SyncHelper::setRanges(float minimum, float maximum)
{
    const double lo = minimum < 0.0f ? 0.0 : minimum;
    const double hi = maximum < 0.0f ? 0.0 : maximum;
    m_syncMin = m_freeMin = lo;
    m_syncMax = m_freeMax = hi;
}

void SyncHelper::setCurve(int32_t curve, double parameter)
{
    // Must precede the assignments below, since freeValueAt reads the curve and parameter still in
    // force.
    if (curve == CurveExponential) m_freeMax = freeValueAt(m_inverted ? 0.0 : 1.0);
    m_curve = curve;
    m_curveParameter = parameter;
}

void SyncHelper::setCurveFunction(CurveFunction function)
{
    m_curveFunction = std::move(function);
    updatePositions();
}

void SyncHelper::setInverted(bool inverted)
{
    m_inverted = inverted;
    updatePositions();
}

void SyncHelper::setNoteFactors(double triplet, double dotted)
{
    m_tripletFactor = triplet;
    m_dottedFactor = dotted;
    updatePositions();
}

void SyncHelper::setSampleRate(double rate)
{
    if (rate == m_sampleRate) return;
    m_sampleRate = rate;
    updatePositions();
}

void SyncHelper::setAux(double aux)
{
    if (aux == m_aux) return;
    m_aux = aux;
    updatePositions();
}

void SyncHelper::setSynced(bool synced)
{
    if (synced == m_synced) return;
    m_synced = synced;
    // Needs the new m_synced, which picks the limits. Turning sync on does not snap the value to a
    // note; the next setPosition or tempoChanged does.
    m_value = limitToMode(m_value);
    updatePositions();
}

void SyncHelper::setPosition(double position)
{
    // Truncation picks the index: with 0 to 40, not inverted, position 0.44 gives 0.56 * 40 =
    // 22.4, so index 22.
    if (m_synced)
        m_value = noteValue(int32_t((m_inverted ? position : 1.0 - position) * m_indexCount + m_firstIndex));
    else
        m_value = freeValueAt(position);
    updatePositions();
}

void SyncHelper::tempoChanged(double beatsPerMinute)
{
    m_beatsPerSecond = beatsPerMinute / 60.0;
    // The stored position selects the same index again, so a note of one cycle per beat moves from
    // 2 Hz at 120 to 1 Hz at 60.
    if (m_synced) setPosition(m_inverted ? m_syncPosition : 1.0 - m_syncPosition);
}

double SyncHelper::getValue(int32_t kind) const
{
    if (kind == 0) return m_value;
    if (kind == 1) return m_synced ? (m_inverted ? m_syncPosition : 1.0 - m_syncPosition) : m_freePosition;
    return noteNumber(m_value);
}

double SyncHelper::limitToMode(double v) const
{
    const double lo = m_synced ? m_syncMin : m_freeMin;
    const double hi = m_synced ? m_syncMax : m_freeMax;
    if (v < lo) return lo;
    if (v > hi) return hi;
    return v;
}

double SyncHelper::noteValue(int32_t index) const
{
    // Truncation gives b = 0 for indices 20 to 24, so the dotted and triplet branches below
    // correct the octave by one on one side. Index 21 yields 2 * 2/3 = 4/3, index 23 yields 1/2 *
    // 3/2 = 3/4.
    const int32_t b = (22 - index) / 3; // toward zero
    // Indices below 0 continue the pattern (each three steps an octave up).
    const int32_t r = ((index % 3) + 3) % 3;
    double cyclesPerBeat;
    if (r == 1)
        cyclesPerBeat = std::exp2(double(b));
    else if (r == 2)
        cyclesPerBeat = std::exp2(double(index < 23 ? b : b - 1)) * m_dottedFactor;
    else
        cyclesPerBeat = std::exp2(double(index <= 21 ? b + 1 : b)) * m_tripletFactor;
    return limitToMode(cyclesPerBeat * m_beatsPerSecond);
}

double SyncHelper::syncPositionOf(double v) const
{
    // Note values fall as the index rises, so the scan stops at the first one not above v; the one
    // before wins only if strictly nearer.
    int32_t i = m_firstIndex;
    while (i < m_lastIndex && noteValue(i) > v) ++i;
    if (i > m_firstIndex) {
        const double here = noteValue(i);
        const double previous = noteValue(i - 1);
        if (std::fabs(previous - v) < std::fabs(v - here)) --i;
    }
    if (i == m_firstIndex) return 0.0;
    if (i == m_lastIndex) return 1.0;
    // The half step centres the position in its index's slot, so rounding cannot drop it to the
    // index below when truncated. Index 22 of 40 gives 0.55 + 0.0125 = 0.5625.
    return double(i - m_firstIndex) / m_indexCount + m_indexStep * 0.5;
}

double SyncHelper::freeValueAt(double x) const
{
    const double t = m_inverted ? 1.0 - x : x;
    const double lo = m_freeMin;
    const double hi = m_freeMax;
    const double p = m_curveParameter;
    switch (m_curve) {
    case CurveLinear: return lo + t * (hi - lo);
    case CurvePower: return lo + std::pow(t, p) * (hi - lo);
    // The top is lo * p * p and hi plays no part: lo 20 and p 10 give 200 at t = 0.5.
    case CurveExponential: return lo * std::pow(p, 2.0 * t);
    case CurvePitch: return fromNoteNumber(noteNumber(lo) + t * (noteNumber(hi) - noteNumber(lo)));
    case CurvePitchPower: return fromNoteNumber(noteNumber(lo) + std::pow(t, p) * (noteNumber(hi) - noteNumber(lo)));
    // The custom curve takes the position as the other curves do, inversion
    // included, so that a value maps back to the position it came from.
    case CurveCustom: return m_curveFunction ? m_curveFunction(t, 0) : 0.0;
    case CurveReciprocal:
    case CurveReciprocalPower: {
        double u = m_inverted ? x : 1.0 - x;
        if (m_curve == CurveReciprocalPower) u = std::pow(u, p);
        return 1.0 / (1.0 / hi + u * (1.0 / lo - 1.0 / hi));
    }
    default: return 0.0;
    }
}

double SyncHelper::freePositionOf(double v) const
{
    const double lo = m_freeMin;
    const double hi = m_freeMax;
    const double p = m_curveParameter;
    double r;
    switch (m_curve) {
    case CurveLinear: r = (v - lo) / (hi - lo); break;
    case CurvePower: r = std::pow((v - lo) / (hi - lo), 1.0 / p); break;
    case CurveExponential: r = std::log(v / lo) / std::log(p) * 0.5; break;
    case CurvePitch: r = (noteNumber(v) - noteNumber(lo)) / (noteNumber(hi) - noteNumber(lo)); break;
    case CurvePitchPower:
        r = std::pow((noteNumber(v) - noteNumber(lo)) / (noteNumber(hi) - noteNumber(lo)), 1.0 / p);
        break;
    case CurveCustom: r = m_curveFunction ? m_curveFunction(v, 1) : 0.0; break;
    case CurveReciprocal:
    case CurveReciprocalPower: {
        // These two carry the inversion themselves.
        double q = (1.0 / v - 1.0 / hi) / (1.0 / lo - 1.0 / hi);
        if (m_curve == CurveReciprocalPower) q = std::pow(q, 1.0 / p);
        return m_inverted ? q : 1.0 - q;
    }
    default: return 0.0;
    }
    return m_inverted ? 1.0 - r : r;
}

void SyncHelper::updatePositions()
{
    if (m_synced) {
        m_syncPosition = syncPositionOf(m_value);
        // Step off note lengths outside the range; never more steps than
        // there are indices, whatever the range.
        for (int32_t guard = 0; guard <= m_indexCount; ++guard) {
            const double v = noteValue(int32_t(m_syncPosition * m_indexCount + m_firstIndex));
            if (v < m_syncMin) m_syncPosition -= m_indexStep;
            else if (v > m_syncMax) m_syncPosition += m_indexStep;
            else break;
        }
    } else {
        const double position = freePositionOf(m_value);
        m_freePosition = position < 0.0 ? 0.0 : position > 1.0 ? 1.0 : position;
        // Equal limits make the linear curve 0 / 0, and NaN passes both comparisons above
        // unchanged.
        if (std::isnan(position)) m_freePosition = 0.0;
    }
}

} // namespace Hcy::DSP
