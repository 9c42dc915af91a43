#pragma once
// A gate locked to the beat: sample by sample, a gain between 0 and 1 that
// opens at every step of a note-value grid (a row of a BeatDivisionTable),
// with soft edges, an adjustable open length and an adjustable release.
//
// Time is counted in eighth notes and in steps (1 = one step of the grid).
// Before every block the owning effect writes the eighths per second (2 x
// the block's tempo in beats per second) and calls startBlock with the
// block's beat phase; then, per frame, it reads gain() and calls advance().
//
// Shape of one opening, in steps, with A the edge fraction (2 ms of a step,
// or half a step when a step is shorter than 4 ms):
//
//   attack   from -A to 0: 0 -> 1, complete exactly on the step boundary
//   open     from 0 to G - A (never longer than one eighth note)
//   release  R = A + releaseShape x (1 - A - G): shape 0 ends as quickly
//            as the attack, shape 1 lasts until the next attack begins
//
// so at shape 0 the gate is above one half for G steps. Two envelope
// records take turns: a new opening may overlap the previous one's release,
// and once it is the louder of the two the older one stops. No opening ever
// cuts one that still sounds, so the gain never jumps but at a reset.
//
// Changes: a new division (or a resynchronisation) is taken at once early
// in an eighth (less than 0.15 s and less than half a step, or half an
// eighth, after its boundary, counting the attack's lead-in), with a grid
// that starts on that boundary; later, at the next eighth boundary, with the
// attack started early so that the gate is fully open exactly on it. A
// reset (a new sample rate, or the effect activated) rebuilds the envelope
// for the position of a grid that starts at the next eighth boundary. A
// row with numerator 0 means no gating: the gate opens and stays open.
//
// Every block start re-locks the grid to the beat; the difference fades out
// through a correction, so the edges never jump.
//
// Without a tempo (eighths per second 0 or below, or not finite) the gate
// is open, gain 1, and changes wait for the tempo to come back. The edges
// never take less than one sample.
//
// A plain member of its effect: no heap memory, no virtual operations.
// Threads: setters on the control thread between blocks; startBlock, gain
// and advance on the render side (no allocation, no lock).

#include <cstddef>
#include <cstdint>

#include "libs/fxcore/BeatDivisionTable.h"

namespace Hcy::FXCORE {

class BeatGate {
public:
    enum Request : uint32_t {
        Resync = 0x02,
        Reset = 0x08,
        DivisionChanged = 0x10,
    };
    enum EnvelopeState : int32_t { Attack = 0, Open = 1, Release = 2, Idle = 3 };

    // One opening's edges. Local time t = timeSlope x eighth position +
    // timeOffset, in steps, 0 at the end of the attack; each segment's value
    // is one multiply-add in t.
    struct Envelope {
        int32_t state = Idle;
        float timeSlope = 0.0f; // steps per eighth, 1 / period when it began
        float timeOffset = 0.0f;
        float attackSlope = 0.0f;
        float attackOffset = 0.0f;
        float openEnd = 0.0f;
        double attackEndTime = 0.0;
        float releaseSlope = 0.0f;
        float releaseOffset = 0.0f;
        bool bypass = false; // stays open once its attack is complete

        float timeAt(double eighthPosition) const { return timeSlope * float(eighthPosition) + timeOffset; }
    };

    static constexpr float kMinimumRamp = 0.002f; // seconds
    static constexpr float kLatestResyncSeconds = 0.15f;
    static constexpr float kCorrectionFade = 0.98f;
    static constexpr float kCorrectionFloor = 1e-30f;

    // On the table's middle row, G 0.5, release shape 0, closed.
    BeatGate(const BeatDivision* rows, int32_t count);

    // ---- control thread ----
    void setSampleRate(float rate);
    // A note value; numerator 0 means no gating.
    void setDivision(int32_t numerator, int32_t denominator);
    void setDivisionIndex(int32_t index);
    // The effect's resetLfo.
    void requestResync() { m_requests |= Resync; }
    // The effect's activate: closed until the next block rebuilds it.
    void requestReset();
    void copyLabel(int32_t index, char* buffer, size_t size) const { m_table.copyLabel(index, buffer, size); }
    // G: the open time in steps.
    void setGateLength(float steps) { m_gateLength = steps; }
    // 0..1: from the shortest release to one lasting until the next attack.
    void setReleaseShape(float shape) { m_releaseShape = shape; }

    // ---- render side ----
    void setEighthsPerSecond(float eighthsPerSecond) { m_eighthsPerSecond = eighthsPerSecond; }
    void startBlock(double beatPhase);
    // The gate value for the current frame.
    float gain() const { return m_gain; }
    // One sample on.
    void advance()
    {
        if (m_stalled) {
            m_gain = 1.0f;
            return;
        }
        m_eighthPosition += double(m_eighthIncrement);
        if (m_restartPending && m_eighthPosition >= m_restartAt) restartDeferred();
        if (m_eighthPosition >= 1.0) {
            m_eighthPosition -= 1.0;
            for (Envelope& e : m_envelopes)
                if (e.state != Idle) e.timeOffset += e.timeSlope;
        }
        m_phaseCorrection = m_phaseCorrection * kCorrectionFade + kCorrectionFloor;
        m_stepPosition += double(m_stepIncrement);
        if (m_stepPosition + double(m_phaseCorrection) >= 1.0 - double(m_activeAttack)) {
            m_stepPosition -= 1.0;
            if (!m_bypass) startOpening();
        }
        evaluate();
    }

    // ---- observers ----
    const BeatDivisionTable& table() const { return m_table; }
    float period() const { return m_period; }
    float pendingPeriod() const { return m_pendingPeriod; }
    EighthsDivision division() const { return {m_numerator, m_denominator}; }
    EighthsDivision pendingDivision() const { return {m_pendingNumerator, m_pendingDenominator}; }
    bool bypass() const { return m_bypass; }
    bool pendingBypass() const { return m_pendingBypass; }
    float activeAttack() const { return m_activeAttack; }
    float pendingAttack() const { return m_pendingAttack; }
    float gateLength() const { return m_gateLength; }
    float releaseShape() const { return m_releaseShape; }
    double eighthPosition() const { return m_eighthPosition; }
    double stepPosition() const { return m_stepPosition; }
    float phaseCorrection() const { return m_phaseCorrection; }
    bool restartPending() const { return m_restartPending; }
    double restartAt() const { return m_restartAt; }
    uint32_t requests() const { return m_requests; }
    int32_t activeEnvelope() const { return m_activeEnvelope; }
    const Envelope& envelope(int32_t index) const { return m_envelopes[index & 1]; }
    // No tempo in the last block: the gate stands open.
    bool stalled() const { return m_stalled; }
    // A(period) at the current tempo and rate: the edges' share of a step.
    float attackFraction(float period) const;

private:
    void adoptPending(double gridStart);
    void restartAtReset();
    void resynchronise();
    void restartDeferred();
    void startOpening();
    float envelopeAttack(const Envelope& e) const;
    // An envelope's value at local time t, without changing its segment.
    static float valueOf(const Envelope& e, float t);
    void changeToAttack(Envelope& e, float t, bool fromEdge) const;
    void changeToOpen(Envelope& e) const;
    void changeToRelease(Envelope& e, float t, bool fromEdge) const;
    void evaluate()
    {
        float gain = 0.0f;
        const int32_t older = m_activeEnvelope ^ 1;
        for (const int32_t index : {older, m_activeEnvelope}) {
            Envelope& e = m_envelopes[index];
            if (e.state == Idle) continue;
            float t = e.timeAt(m_eighthPosition);
            float v = 0.0f;
            if (e.state == Attack) {
                v = e.attackSlope * t + e.attackOffset;
                if (v >= 1.0f) {
                    e.attackEndTime = t;
                    e.state = Open;
                    changeToOpen(e);
                    t = e.timeAt(m_eighthPosition); // a bypass opening froze its time
                }
            }
            if (e.state == Open) {
                if (t < e.openEnd) {
                    v = 1.0f;
                } else {
                    e.state = Release;
                    changeToRelease(e, t, true);
                }
            }
            if (e.state == Release) {
                v = e.releaseSlope * t + e.releaseOffset;
                if (v <= 0.0f) {
                    v = 0.0f;
                    e.state = Idle;
                }
            }
            if (v >= gain) {
                gain = v;
                // The newer opening has overtaken the older one's tail.
                if (index == m_activeEnvelope) m_envelopes[older].state = Idle;
            }
        }
        m_gain = gain;
    }

    BeatDivisionTable m_table;
    double m_eighthPosition = 0.0;
    double m_stepPosition = 0.0;
    float m_eighthIncrement = 0.0f;
    float m_stepIncrement = 0.0f;
    float m_phaseCorrection = 0.0f;
    float m_eighthsPerSecond = 1.0f; // until the first block
    float m_period = 1.0f;
    float m_pendingPeriod = 1.0f;
    float m_gateLength = 0.5f;
    float m_releaseShape = 0.0f;
    int32_t m_activeEnvelope = 1;
    double m_restartAt = 0.0;
    bool m_restartPending = false;
    float m_pendingAttack = 0.0f;
    float m_activeAttack = 0.0f;
    float m_minimumRamp = kMinimumRamp;
    float m_sampleRate = 44100.0f; // until setSampleRate
    int32_t m_numerator = 1;
    int32_t m_denominator = 1;
    int32_t m_pendingNumerator = 1;
    int32_t m_pendingDenominator = 1;
    bool m_bypass = false;
    bool m_pendingBypass = false;
    bool m_stalled = false;
    float m_gain = 0.0f;
    uint32_t m_requests = 0;
    Envelope m_envelopes[2];
};

} // namespace Hcy::FXCORE
