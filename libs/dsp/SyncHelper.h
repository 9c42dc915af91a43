#pragma once
// A parameter of an effect model that is either a free value on a curve
// between a minimum and a maximum, or, when synced, a note length at the
// current tempo (a frequency in Hz: cycles per beat times beats per second).
// Positions are normalised 0 .. 1 in both modes, so one knob drives either.
//
// Note lengths by index (default range 0 .. 40), in cycles per beat: each
// power of two with its triplet and dotted neighbours, falling with the
// index: 512/3, 128, 96, 256/3, 64, 48, ... 4/3 (21), 1 (22), 3/4, 2/3, 1/2,
// ... 1/48, 1/64 (40).
//
// Not thread-safe: lives inside its effect model and is used by its thread.

#include <cstdint>
#include <functional>

#include "libs/dsp/TempoTap.h"
#include "libs/dsp/TimeInfoListener.h"

namespace Hcy::DSP {

class SyncHelper : public TimeInfoListener {
public:
    enum Curve : int32_t {
        CurveLinear = 0,
        CurvePower = 1,
        CurveExponential = 2,
        CurvePitch = 3,
        CurvePitchPower = 4,
        CurveCustom = 5,
        CurveReciprocal = 6,
        CurveReciprocalPower = 7,
    };
    // Curve 5: (value or position, direction 0 position -> value, 1 value ->
    // position) -> the other.
    using CurveFunction = std::function<double(double, int32_t)>;

    SyncHelper();

    // TimeInfoListener
    int32_t timeInfoInterest() const override { return 3; }
    // Follows the tempo: when synced the note length stays and the value
    // moves with the tempo.
    void tempoChanged(double beatsPerMinute) override;
    void meterChanged(int32_t, int32_t, double) override {}
    void positionChanged(double) override {}

    // Index range of the note lengths; no re-derivation.
    void setIndexRange(int32_t first, int32_t last);
    // Both modes' value range (negative limits taken as 0); no re-derivation.
    void setRanges(float minimum, float maximum);
    // For the exponential curve the free maximum first becomes the top of
    // the curve in force before the call; no re-derivation.
    void setCurve(int32_t curve, double parameter);
    void setCurveFunction(CurveFunction function);
    void setInverted(bool inverted);
    void setAux(double aux);
    // Limits the value to the new mode's range.
    void setSynced(bool synced);
    void setPosition(double position);
    void setNoteFactors(double triplet, double dotted);
    // The owner's sample rate (1 until set); a new rate re-derives the
    // positions, the same rate does nothing. Values stay in Hz.
    void setSampleRate(double rate);

    // 0 the value, 1 the position, any other kind the value as a note number
    // (12 log2(value / 440) + 69).
    double getValue(int32_t kind) const;

    // Note length i at the current tempo, limited to the current mode's range.
    double noteValue(int32_t index) const;
    // Free value at position x and position of value v on the current curve.
    double freeValueAt(double x) const;
    double freePositionOf(double v) const;
    // Normalised position of the note length nearest to v.
    double syncPositionOf(double v) const;

    double aux() const { return m_aux; }
    double value() const { return m_value; }
    double beatsPerSecond() const { return m_beatsPerSecond; }
    double sampleRate() const { return m_sampleRate; }
    bool synced() const { return m_synced; }
    double syncPosition() const { return m_syncPosition; }
    double freePosition() const { return m_freePosition; }
    double syncMinimum() const { return m_syncMin; }
    double syncMaximum() const { return m_syncMax; }
    double freeMinimum() const { return m_freeMin; }
    double freeMaximum() const { return m_freeMax; }
    int32_t curve() const { return m_curve; }
    bool inverted() const { return m_inverted; }
    double curveParameter() const { return m_curveParameter; }
    int32_t firstIndex() const { return m_firstIndex; }
    int32_t lastIndex() const { return m_lastIndex; }
    int32_t indexCount() const { return m_indexCount; }
    double indexStep() const { return m_indexStep; }
    TempoTap& tap() { return m_tap; }
    double tripletFactor() const { return m_tripletFactor; }
    double dottedFactor() const { return m_dottedFactor; }

private:
    void updatePositions();
    double limitToMode(double v) const;

    double m_aux = 1.0;
    double m_value = 1.0;
    double m_beatsPerSecond = 2.0;
    bool m_synced = false;
    double m_syncPosition = 0.0;
    double m_freePosition = 0.0;
    double m_syncMax = 0.0;
    double m_freeMax = 0.0;
    double m_syncMin = 0.0;
    double m_freeMin = 0.0;
    int32_t m_curve = CurveLinear;
    bool m_inverted = false;
    double m_curveParameter = 1.0;
    int32_t m_firstIndex = 0;
    int32_t m_lastIndex = 40;
    int32_t m_indexCount = 40;
    double m_indexStep = 1.0 / 40.0;
    TempoTap m_tap{20};
    CurveFunction m_curveFunction;
    double m_tripletFactor = double(2.0f / 3.0f);
    double m_dottedFactor = 1.5;
    double m_sampleRate = 1.0;
};

} // namespace Hcy::DSP
