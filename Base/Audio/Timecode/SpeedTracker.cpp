/*
 * Smooths a value through two second-order low-pass sections in series. reset stores the cut-off
 * and setRate turns it into coefficients, so step passes its input through after a reset until
 * setRate has run.
 */
#include "Base/Audio/Timecode/SpeedTracker.h"

#include <cmath>
#include <numbers>

void SpeedTracker::reset(double cutoffHz)
{
    m_cutoff = cutoffHz;
    m_effectiveCutoff = cutoffHz;
    m_rate = 1.0;
    m_denormal = kAntiDenormal;
    m_configured = false;
    clear();
}

void SpeedTracker::clear()
{
    for (Section& s : m_sections) s.z1 = s.z2 = 0.0;
}

void SpeedTracker::setRate(double rate, double cutoffOverride)
{
    m_rate = rate;
    double fc = m_cutoff;
    // An override of 0 would ask for an infinite cut-off: it lowers nothing.
    if (cutoffOverride > 0.0) {
        // A rate of 1000 and an override of 10 give 50: a stored cut-off of 80 drops to 50, one of
        // 30 stays.
        const double lowered = rate / cutoffOverride / 2.0;
        if (lowered <= fc) fc = lowered;
    }
    m_effectiveCutoff = fc;
    m_configured = m_cutoff > 0.0 && fc > 0.0 && rate > 0.0;
    if (!m_configured) return;
    // The bilinear transform needs the cut-off below half the rate.
    const double limited = fc < 0.49 * rate ? fc : 0.49 * rate;
    const double k = std::tan(std::numbers::pi * limited / rate);
    const double k2 = k * k;
    const double damping[2] = {kDampingA, kDampingB};
    for (int i = 0; i < 2; ++i) {
        const double norm = 1.0 / (1.0 + damping[i] * k + k2);
        Section& s = m_sections[i];
        // The three b terms sum to 4 * k2 * norm, as does 1 + a1 + a2, so a steady input keeps its
        // level.
        s.b0 = k2 * norm;
        s.b1 = 2.0 * s.b0;
        s.b2 = s.b0;
        s.a1 = 2.0 * (k2 - 1.0) * norm;
        s.a2 = (1.0 - damping[i] * k + k2) * norm;
    }
}

double SpeedTracker::step(double x)
{
    if (!m_configured) return x;
    return m_sections[1].run(m_sections[0].run(x, m_denormal), m_denormal);
}
