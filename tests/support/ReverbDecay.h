#pragma once
// Measuring reverberation in tests: the energy decay curve of an impulse
// response (Schroeder's backward integration of the squared response), the
// decay time read from it, and a scan of a block for values the audio
// thread must never produce.

#include <cmath>
#include <cstddef>
#include <vector>

namespace TestSupport {

// EDC in dB: 10 log10 of the energy from each sample to the end over the
// whole energy. energy[i] is the squared response at sample i (both
// channels summed where the channels share a tail).
inline std::vector<double> energyDecayCurve(const std::vector<double>& energy)
{
    std::vector<double> curve(energy.size());
    double remaining = 0.0;
    for (size_t i = energy.size(); i-- > 0;) {
        remaining += energy[i];
        curve[i] = remaining;
    }
    const double total = curve.empty() ? 0.0 : curve[0];
    for (double& value : curve) value = value > 0.0 && total > 0.0 ? 10.0 * std::log10(value / total) : -400.0;
    return curve;
}

// The decay time to -60 dB, in seconds, from the least-squares line through
// the curve between `upper` and `lower` dB (-5 and -35: T30). 0 when the
// curve never reaches `lower`. The response should run on well below
// `lower` (15 dB or more), or the end of the integration bends the line.
inline double decayTime(const std::vector<double>& curveDb, double rate, double upper = -5.0, double lower = -35.0)
{
    double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
    bool reached = false;
    for (size_t i = 0; i < curveDb.size(); ++i) {
        if (curveDb[i] > upper) continue;
        if (curveDb[i] < lower) {
            reached = true;
            break;
        }
        const double x = double(i) / rate, y = curveDb[i];
        n += 1, sx += x, sy += y, sxx += x * x, sxy += x * y;
    }
    if (!reached || n < 2) return 0.0;
    const double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx); // dB per second
    return slope < 0.0 ? -60.0 / slope : 0.0;
}

// The mean of |X(f)|^2 over `points` frequencies spread evenly over [lo, hi]
// Hz, X the DFT of samples[0, count): the energy spectrum of an impulse
// response with the comb ripple of a reverb's loop averaged out.
inline double bandEnergy(const float* samples, size_t count, double rate, double lo, double hi, int points)
{
    double sum = 0.0;
    for (int k = 0; k < points; ++k) {
        const double hz = points > 1 ? lo + (hi - lo) * k / (points - 1) : lo;
        const double w = 2.0 * M_PI * hz / rate;
        // A phasor turned by multiplication, renormalised now and then.
        const double c = std::cos(w), s = std::sin(w);
        double pr = 1.0, pi = 0.0, re = 0.0, im = 0.0;
        for (size_t i = 0; i < count; ++i) {
            re += samples[i] * pr;
            im -= samples[i] * pi;
            const double nr = pr * c - pi * s;
            pi = pr * s + pi * c;
            pr = nr;
            if ((i & 4095) == 4095) {
                const double m = std::hypot(pr, pi);
                pr /= m, pi /= m;
            }
        }
        sum += re * re + im * im;
    }
    return sum / points;
}

// What a stretch of output holds that it must not: NaN or infinity, and
// subnormal values (flush-to-zero keeps them out of the results); and its
// largest magnitude.
struct SampleScan {
    size_t nonFinite = 0;
    size_t subnormal = 0;
    double peak = 0.0;

    void add(const float* samples, size_t count)
    {
        for (size_t i = 0; i < count; ++i) {
            const float v = samples[i];
            if (!std::isfinite(v)) ++nonFinite;
            else if (std::fpclassify(v) == FP_SUBNORMAL) ++subnormal;
            else if (std::fabs(double(v)) > peak) peak = std::fabs(double(v));
        }
    }
};

} // namespace TestSupport
