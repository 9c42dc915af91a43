#pragma once
// A fourth-order Butterworth low-pass in double precision (two second-order
// sections), used to smooth speeds: the legacy timecode decoder's slow speed
// and signal-quality readings, and the drift correction of controllers'
// platters. Not the jog accessors' ScratchSpeedTracker, which follows a
// different model.
//
// reset gives the cut-off; setRate computes the coefficients for a rate.
// A cut-off of 0 or less leaves the filter unconfigured: step then passes
// its input through. Each section adds 1e-18 to its output so that a
// decaying state never reaches the slow denormal range.
// Audio thread: step, setRate and reset neither allocate nor lock.

#include <cstdint>

class SpeedTracker {
public:
    static constexpr double kDampingA = 0.765366864;
    static constexpr double kDampingB = 1.847759065;
    static constexpr double kAntiDenormal = 1e-18;

    explicit SpeedTracker(double cutoffHz = 0.0) { reset(cutoffHz); }

    // Stores the cut-off, clears the states, the rate back to 1.
    void reset(double cutoffHz);
    // Coefficients for the rate. A non-negative override lowers the cut-off
    // to rate / override / 2 where that is below the stored one.
    void setRate(double rate, double cutoffOverride = -1.0);
    // Zeroes the states, keeping the coefficients.
    void clear();
    // Both sections in series.
    double step(double x);

    bool configured() const { return m_configured; }
    double cutoff() const { return m_cutoff; }
    double effectiveCutoff() const { return m_effectiveCutoff; }
    double rate() const { return m_rate; }

private:
    struct Section {
        double b0 = 0, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
        double z1 = 0, z2 = 0;
        double run(double x, double denormal)
        {
            const double y = b0 * x + z1 + denormal;
            z1 = b1 * x - a1 * y + z2;
            z2 = b2 * x - a2 * y;
            return y;
        }
    };

    double m_cutoff = 0.0;
    double m_effectiveCutoff = 0.0;
    double m_rate = 1.0;
    double m_denormal = kAntiDenormal;
    bool m_configured = false;
    Section m_sections[2];
};
