/*
 * Turns cut-off frequencies into the coefficients that the filters' step functions run on. Each
 * design limits the cut-off, takes the tangent of pi fc / rate and puts it through the bilinear
 * formulas; the plain variants use std::tan, the fast ones the table or the four-lane rational
 * form. Designing writes coefficients only and leaves the filter states alone, so a cut-off can
 * move while a signal is running.
 */
#include "Base/Audio/Timecode/TimecodeFilters.h"

#include <cmath>
#include <numbers>

namespace TimecodeFilters {

namespace {

struct TanTable {
    double entries[kTanTableSize];
    TanTable()
    {
        for (int32_t i = 0; i < kTanTableSize; ++i) entries[i] = std::tan(double(i) / kTanTableScale);
    }
};
// Built during static initialisation: never on the audio thread.
const TanTable g_tan;

// tan x for |x| <= pi / 4: a (7, 6) Pade form, good to about 1e-8 there.
inline float tanQuarter(float x)
{
    const float x2 = x * x;
    const float num = x * (135135.0f + x2 * (-17325.0f + x2 * (378.0f - x2)));
    const float den = 135135.0f + x2 * (-62370.0f + x2 * (3150.0f - 28.0f * x2));
    return num / den;
}

} // namespace

// Takes the nearest entry without interpolating, so the angle is off by at most half a step, about
// 0.0001 rad. A limited cut-off reaches at most 8 pi / 17 = 1.4784, index 7710. The mask would
// wrap a negative angle to the top of the table, so angles must be 0 or more.
double tableTan(double angle) { return g_tan.entries[int32_t(std::rint(angle * kTanTableScale)) & 0x1FFF]; }

float rationalTan(float angle)
{
    constexpr float quarter = float(std::numbers::pi / 4.0);
    constexpr float half = float(std::numbers::pi / 2.0);
    // Above pi / 4 through the complement: tan x = 1 / tan(pi / 2 - x).
    if (angle <= quarter) return tanQuarter(angle);
    return 1.0f / tanQuarter(half - angle);
}

void rationalTan4(const float angle[4], float out[4])
{
    constexpr float quarter = float(std::numbers::pi / 4.0);
    constexpr float half = float(std::numbers::pi / 2.0);
    for (int32_t i = 0; i < 4; ++i) {
        // Every lane runs the same polynomial; the flag only picks the argument and which way up
        // the quotient is taken. An angle of 1.2 goes in as 0.3708 and den / num gives 2.572.
        const bool upper = angle[i] > quarter;
        const float x = upper ? half - angle[i] : angle[i];
        const float x2 = x * x;
        const float num = x * (135135.0f + x2 * (-17325.0f + x2 * (378.0f - x2)));
        const float den = 135135.0f + x2 * (-62370.0f + x2 * (3150.0f - 28.0f * x2));
        out[i] = upper ? den / num : num / den;
    }
}

void OnePole::design(double hz, double rate)
{
    const double k = 2.0 * std::tan(std::numbers::pi * double(limitCutoff(float(hz), float(rate))) / rate);
    // Here k is 2K, and the gain at 0 Hz, 2b / (1 + a), is 1. At hz = rate / 4, k = 2, so b = 0.5
    // and a = 0.
    b = float(k / (k + 2.0));
    a = float((k - 2.0) / (k + 2.0));
}

// Scaling by norm makes the coefficient of y itself 1, so step needs no division. K = 1 with
// damping 1.4142 gives norm 0.2929 and low-pass b0 = b2 = 0.2929, b1 = 0.5858, a1 = 0, a2 =
// 0.1716: the b sum equals 1 + a1 + a2, a gain of 1 at 0 Hz. The high-pass b sum is 0.
SectionCoefficients sectionFor(double k, double damping, Pass pass)
{
    const double k2 = k * k;
    const double norm = 1.0 / (1.0 + damping * k + k2);
    SectionCoefficients c;
    if (pass == Pass::Low) {
        c.b0 = float(k2 * norm);
        c.b1 = float(2.0 * k2 * norm);
        c.b2 = c.b0;
    } else {
        c.b0 = float(norm);
        c.b1 = float(-2.0 * norm);
        c.b2 = c.b0;
    }
    c.a1 = float(2.0 * (k2 - 1.0) * norm);
    c.a2 = float((1.0 - damping * k + k2) * norm);
    return c;
}

void Butterworth2::design(double hz, double rate, Pass pass, double damping)
{
    c = sectionFor(std::tan(std::numbers::pi * double(limitCutoff(float(hz), float(rate))) / rate), damping, pass);
}

void Butterworth2::designFast(float hz, float rate, Pass pass)
{
    c = sectionFor(tableTan(double(std::numbers::pi_v<float> * limitCutoff(hz, rate) / rate)), kSqrt2, pass);
}

void PreciseLow2::design(double hz, double rate)
{
    // Repeats the low-pass formulas of sectionFor, because that function rounds its results to
    // float.
    const double k = std::tan(std::numbers::pi * double(limitCutoff(float(hz), float(rate))) / rate);
    const double k2 = k * k;
    const double norm = 1.0 / (1.0 + kSqrt2 * k + k2);
    b0 = k2 * norm;
    b1 = 2.0 * b0;
    b2 = b0;
    a1 = 2.0 * (k2 - 1.0) * norm;
    a2 = (1.0 - kSqrt2 * k + k2) * norm;
}

void Butterworth4Low::design(double hz, double rate)
{
    const double k = std::tan(std::numbers::pi * double(limitCutoff(float(hz), float(rate))) / rate);
    // Both sections have the same cut-off and share one tangent; only the two dampings together
    // make the fourth-order Butterworth response.
    a.c = sectionFor(k, kDampingA, Pass::Low);
    b.c = sectionFor(k, kDampingB, Pass::Low);
}

void Butterworth4Low::designFast(float hz, float rate)
{
    const double k = tableTan(double(std::numbers::pi_v<float> * limitCutoff(hz, rate) / rate));
    a.c = sectionFor(k, kDampingA, Pass::Low);
    b.c = sectionFor(k, kDampingB, Pass::Low);
}

void FourLaneBiquad::design(const float hz[4], float rate, Pass pass, double damping)
{
    for (int32_t i = 0; i < 4; ++i) {
        const SectionCoefficients c =
            sectionFor(std::tan(std::numbers::pi * double(limitCutoff(hz[i], rate)) / double(rate)), damping, pass);
        b0[i] = c.b0;
        b1[i] = c.b1;
        b2[i] = c.b2;
        a1[i] = c.a1;
        a2[i] = c.a2;
    }
}

void FourLaneBiquad::designFast(const float hz[4], float rate, Pass pass, float damping)
{
    alignas(16) float angle[4];
    alignas(16) float k[4];
    const float scale = std::numbers::pi_v<float> / rate;
    // The same ceiling as limitCutoff, which keeps every angle below pi / 2 for rationalTan4.
    const float top = rate * (8.0f / 17.0f);
    for (int32_t i = 0; i < 4; ++i) angle[i] = (hz[i] > top ? top : hz[i]) * scale;
    rationalTan4(angle, k);
    for (int32_t i = 0; i < 4; ++i) {
        const float k2 = k[i] * k[i];
        const float norm = 1.0f / (1.0f + damping * k[i] + k2);
        const float lowGain = pass == Pass::Low ? k2 : 1.0f;
        b0[i] = lowGain * norm;
        b1[i] = (pass == Pass::Low ? 2.0f : -2.0f) * lowGain * norm;
        b2[i] = b0[i];
        a1[i] = 2.0f * (k2 - 1.0f) * norm;
        a2[i] = (1.0f - damping * k[i] + k2) * norm;
    }
}

void FourLaneBiquad::clear()
{
    for (int32_t i = 0; i < 4; ++i) x1[i] = x2[i] = y1[i] = y2[i] = 0.0f;
}

void FourLaneLow4::design(const float hz[4], float rate)
{
    first.design(hz, rate, Pass::Low, kDampingA);
    second.design(hz, rate, Pass::Low, kDampingB);
}

void FourLaneLow4::designFast(const float hz[4], float rate)
{
    first.designFast(hz, rate, Pass::Low, float(kDampingA));
    second.designFast(hz, rate, Pass::Low, float(kDampingB));
}

void FourLaneOnePole::design(const float hz[4], float rate)
{
    for (int32_t i = 0; i < 4; ++i) {
        OnePole p;
        p.design(hz[i], rate);
        b[i] = p.b;
        a[i] = p.a;
    }
}

void FourLaneOnePole::clear()
{
    for (int32_t i = 0; i < 4; ++i) x1[i] = y1[i] = 0.0f;
}

void FourLaneOnePole::fill(float v)
{
    // Puts each lane where a long steady input v would leave it: for designed coefficients 2b - a
    // = 1, so the next step with v returns v without a settling transient.
    for (int32_t i = 0; i < 4; ++i) x1[i] = y1[i] = v;
}

} // namespace TimecodeFilters
