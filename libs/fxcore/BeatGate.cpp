#include "libs/fxcore/BeatGate.h"

#include <algorithm>
#include <cmath>

namespace Hcy::FXCORE {

BeatGate::BeatGate(const BeatDivision* rows, int32_t count) : m_table(rows, count)
{
    setDivisionIndex(m_table.indexAt(0.5f));
    m_pendingAttack = attackFraction(m_pendingPeriod);
}

void BeatGate::setSampleRate(float rate)
{
    m_sampleRate = rate;
    m_gain = 0.0f;
    m_requests |= Reset;
}

void BeatGate::requestReset()
{
    m_requests |= Reset;
    m_gain = 0.0f;
}

void BeatGate::setDivision(int32_t numerator, int32_t denominator)
{
    // No gating is stored as one eighth, so that the grid arithmetic goes
    // on unchanged while nothing opens.
    const bool bypass = numerator == 0;
    const EighthsDivision division = bypass ? EighthsDivision{1, 1} : toEighths(numerator, denominator);
    if (bypass == m_pendingBypass && division == pendingDivision()) return;
    m_pendingBypass = bypass;
    m_pendingNumerator = division.n;
    m_pendingDenominator = division.d;
    m_pendingPeriod = division.eighths();
    m_requests |= DivisionChanged;
}

void BeatGate::setDivisionIndex(int32_t index)
{
    const BeatDivision& row = m_table.entry(index);
    setDivision(row.numerator, row.denominator);
}

float BeatGate::attackFraction(float period) const
{
    const double stepSeconds = double(period) / double(m_eighthsPerSecond);
    const double edge = std::min(double(m_minimumRamp), stepSeconds * 0.5) / stepSeconds;
    const double oneSample = 1.0 / (double(m_sampleRate) * stepSeconds);
    return float(std::max(edge, oneSample));
}

void BeatGate::startBlock(double beatPhase)
{
    // Envelope times are kept where they were; only the grid moves.
    const double eighthPosition = eighthPositionOf(beatPhase);
    const float moved = float(eighthPosition - m_eighthPosition);
    for (Envelope& e : m_envelopes)
        if (e.state != Idle) e.timeOffset -= e.timeSlope * moved;
    m_eighthPosition = eighthPosition;

    // Put the step position on the nearest lock point (n x step position -
    // d x eighth position a whole number); the correction carries the old
    // position into the test for the next step and fades.
    const double e = double(m_numerator) * m_stepPosition - double(m_denominator) * m_eighthPosition;
    const double error = (e - std::nearbyint(e)) / double(m_numerator);
    m_stepPosition -= error;
    m_phaseCorrection = std::fabs(error) < 1e-30 ? 0.0f : float(error);

    // Without a tempo the edges would take no time at all (their slopes
    // divide by it): the gate stands open and the requests wait.
    m_stalled = !(m_eighthsPerSecond > 0.0f) || !std::isfinite(m_eighthsPerSecond);
    if (m_stalled) {
        m_eighthIncrement = 0.0f;
        m_stepIncrement = 0.0f;
        m_gain = 1.0f;
        return;
    }

    m_activeAttack = attackFraction(m_period);
    m_pendingAttack = attackFraction(m_pendingPeriod);
    if (m_requests & Reset) {
        m_phaseCorrection = 0.0f;
        m_restartPending = false;
        restartAtReset();
    } else {
        if (m_requests & DivisionChanged) m_requests |= Resync;
        if (m_requests & Resync) resynchronise();
    }
    m_eighthIncrement = m_eighthsPerSecond / m_sampleRate;
    m_stepIncrement = m_eighthIncrement / m_period;
    m_requests = 0;
}

// The pending division becomes the active one, on a grid of steps that
// starts at eighth position -gridStart (0: the current eighth, -1: the
// next one).
void BeatGate::adoptPending(double gridStart)
{
    m_activeAttack = m_pendingAttack;
    m_period = m_pendingPeriod;
    m_numerator = m_pendingNumerator;
    m_denominator = m_pendingDenominator;
    m_bypass = m_pendingBypass;
    const double s = (m_eighthPosition + gridStart) / double(m_period);
    m_stepPosition = s - std::nearbyint(s - 0.5);
}

void BeatGate::restartAtReset()
{
    adoptPending(-1.0);
    m_envelopes[1].state = Idle;
    m_activeEnvelope = 0;
    Envelope& e = m_envelopes[0];
    if (m_bypass) {
        e.state = Open;
        e.timeSlope = 0.0f;
        e.timeOffset = 0.0f;
        e.attackEndTime = 0.0;
        e.openEnd = 1.0f;
        e.bypass = true;
        m_gain = 1.0f;
        return;
    }
    const float a = m_activeAttack;
    e.timeSlope = 1.0f / m_period;
    e.bypass = false;
    if (m_stepPosition >= 1.0 - double(a)) {
        // Inside the lead-in of the next step: the attack is under way.
        e.state = Attack;
        e.attackSlope = 1.0f / a;
        e.attackOffset = 1.0f;
        m_stepPosition -= 1.0;
        e.timeOffset = float(m_stepPosition - m_eighthPosition / double(m_period));
        m_gain = float(m_stepPosition) / a + 1.0f;
        return;
    }
    const float t = float(m_stepPosition);
    e.timeOffset = float(m_stepPosition - m_eighthPosition / double(m_period));
    e.attackEndTime = 0.0;
    e.openEnd = std::min({m_gateLength, 1.0f / m_period, 1.0f}) - a;
    e.state = Open;
    m_gain = 1.0f;
    if (t >= e.openEnd) {
        const float r = a + m_releaseShape * std::max(0.0f, 1.0f - a - m_gateLength);
        if (e.openEnd + r > t) {
            e.state = Release;
            e.releaseSlope = -1.0f / r;
            e.releaseOffset = 1.0f + e.openEnd / r;
            m_gain = e.releaseSlope * t + e.releaseOffset;
        } else {
            e.state = Idle;
            m_gain = 0.0f;
        }
    }
}

void BeatGate::resynchronise()
{
    m_restartPending = false;
    const float a = attackFraction(m_pendingPeriod);
    m_pendingAttack = a;
    // The attack's lead-in in eighths: a step on the next boundary begins
    // that much before it.
    const double lead = double(m_pendingPeriod) * double(a);
    double e = m_eighthPosition + lead;
    if (e > 1.0) e -= 1.0;
    if (e < std::min(double(m_pendingPeriod) * 0.5, 0.5) && e / double(m_eighthsPerSecond) < kLatestResyncSeconds) {
        adoptPending(0.0);
        Envelope& active = m_envelopes[m_activeEnvelope];
        if (active.state == Attack) changeToAttack(active, active.timeAt(m_eighthPosition), false);
        else startOpening();
    } else {
        m_restartPending = true;
        m_restartAt = 1.0 - lead;
    }
}

// A change deferred to the next eighth boundary: its attack starts now so
// that it is complete on the boundary.
void BeatGate::restartDeferred()
{
    m_restartPending = false;
    adoptPending(-1.0);
    m_stepPosition -= 1.0;
    startOpening();
}

float BeatGate::valueOf(const Envelope& e, float t)
{
    switch (e.state) {
    case Attack: return std::clamp(e.attackSlope * t + e.attackOffset, 0.0f, 1.0f);
    case Open: return 1.0f;
    case Release: return std::clamp(e.releaseSlope * t + e.releaseOffset, 0.0f, 1.0f);
    default: return 0.0f;
    }
}

void BeatGate::startOpening()
{
    // A new opening takes the record the older opening ends in, so that the
    // two overlap. Two records cannot hold three openings, though: when the
    // newest is silent its own record is taken, and when both still sound
    // (openings a few samples apart, where a deferred restart or a
    // resynchronisation meets the grid's own step) the newest, the quieter
    // one, starts again from where it stands. Taking a record that still
    // sounds would cut its tail to silence within a sample.
    float from = 0.0f;
    Envelope& newest = m_envelopes[m_activeEnvelope];
    if (newest.state != Idle) {
        if (m_envelopes[m_activeEnvelope ^ 1].state == Idle) m_activeEnvelope ^= 1;
        else from = valueOf(newest, newest.timeAt(m_eighthPosition));
    }
    Envelope& e = m_envelopes[m_activeEnvelope];
    const float a = m_activeAttack;
    e.state = Attack;
    e.timeSlope = 1.0f / m_period;
    e.attackSlope = (1.0f - from) / a;
    e.attackOffset = e.attackSlope * a + from;
    // t = -A now: the ramp reaches 1 exactly on the step boundary.
    e.timeOffset = -a - float(m_eighthPosition / double(m_period));
    e.bypass = m_bypass;
}

// An envelope counts its time in steps of the division it began with; its
// edges keep their length in time when the division has changed since.
float BeatGate::envelopeAttack(const Envelope& e) const
{
    return e.timeSlope == 1.0f / m_period || !(e.timeSlope > 0.0f) ? m_activeAttack
                                                                   : attackFraction(1.0f / e.timeSlope);
}

void BeatGate::changeToAttack(Envelope& e, float t, bool fromEdge) const
{
    const float a = envelopeAttack(e);
    const float v = fromEdge ? 0.0f : e.attackSlope * t + e.attackOffset;
    e.attackSlope = 1.0f / a;
    e.attackOffset = v - t / a;
}

void BeatGate::changeToOpen(Envelope& e) const
{
    e.openEnd = float(std::min(double(m_gateLength) + e.attackEndTime, double(std::min(e.timeSlope, 1.0f)))) -
                envelopeAttack(e);
    if (e.bypass) {
        e.timeSlope = 0.0f;
        e.timeOffset = 0.0f;
        e.openEnd = 1.0f;
    }
}

void BeatGate::changeToRelease(Envelope& e, float t, bool fromEdge) const
{
    const float a = envelopeAttack(e);
    const float r = std::max(a, m_releaseShape * std::max(0.0f, 1.0f - a - m_gateLength) + a);
    const float v = fromEdge ? 1.0f : e.releaseSlope * t + e.releaseOffset;
    e.releaseSlope = -1.0f / r;
    e.releaseOffset = v + t / r;
}

} // namespace Hcy::FXCORE
