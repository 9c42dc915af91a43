#include "libs/fxcore/TapeEchoRE201.h"

#include <cmath>

namespace Hcy::FXCORE::TapeEcho {

const RE201::Row RE201::kMeasuredRows[kRows] = {
    {0, -0.99727}, {64, -0.95828}, {128, -0.44184}, {144, -0.10564}, {160, 0.24902},
    {192, 0.77353}, {224, 0.95628}, {254, 0.98974}, {255, 0.98974},
};

namespace {

double sign(double x) { return x > 0.0 ? 1.0 : x < 0.0 ? -1.0 : 0.0; }

// The end slope of a shape-preserving three-point estimate: no slope
// against the first secant, at most three times it where the secants turn.
double endSlope(double h0, double h1, double d0, double d1)
{
    double m = ((2.0 * h0 + h1) * d0 - h0 * d1) / (h0 + h1);
    if (sign(m) != sign(d0)) return 0.0;
    if (sign(d0) != sign(d1) && std::fabs(m) > std::fabs(3.0 * d0)) return 3.0 * d0;
    return m;
}

} // namespace

std::unique_ptr<double[]> RE201::curve()
{
    constexpr int32_t n = kRows;
    double h[n - 1], delta[n - 1], slope[n];
    for (int32_t k = 0; k + 1 < n; ++k) {
        h[k] = double(kMeasuredRows[k + 1].index - kMeasuredRows[k].index);
        delta[k] = (kMeasuredRows[k + 1].value - kMeasuredRows[k].value) / h[k];
    }
    // Interior slopes: the weighted harmonic mean of the neighbouring
    // secants, 0 where they differ in sign or one is flat (a local extremum
    // or plateau stays flat, so nothing overshoots).
    for (int32_t k = 1; k + 1 < n; ++k) {
        if (delta[k - 1] * delta[k] <= 0.0) {
            slope[k] = 0.0;
            continue;
        }
        const double w1 = 2.0 * h[k] + h[k - 1];
        const double w2 = h[k] + 2.0 * h[k - 1];
        slope[k] = (w1 + w2) / (w1 / delta[k - 1] + w2 / delta[k]);
    }
    slope[0] = endSlope(h[0], h[1], delta[0], delta[1]);
    slope[n - 1] = endSlope(h[n - 2], h[n - 3], delta[n - 2], delta[n - 3]);

    std::unique_ptr<double[]> values(new double[kEntries]);
    int32_t k = 0;
    for (int32_t i = 0; i < kEntries; ++i) {
        while (k + 2 < n && i > kMeasuredRows[k + 1].index) ++k;
        const double x0 = kMeasuredRows[k].index;
        const double t = (double(i) - x0) / h[k];
        const double t2 = t * t, t3 = t2 * t;
        const double y0 = kMeasuredRows[k].value, y1 = kMeasuredRows[k + 1].value;
        values[i] = (2.0 * t3 - 3.0 * t2 + 1.0) * y0 + (t3 - 2.0 * t2 + t) * h[k] * slope[k] +
                    (-2.0 * t3 + 3.0 * t2) * y1 + (t3 - t2) * h[k] * slope[k + 1];
    }
    return values;
}

} // namespace Hcy::FXCORE::TapeEcho
