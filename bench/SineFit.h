#pragma once
// Signal-to-noise ratio of a converted sine, for the resampler benchmarks:
// the best fit a sin + b cos + c at the tone's frequency is the signal,
// whatever delay and phase the converter added; the rest is noise. The
// first and last tenth of the output are left out (start-up and tail).

#include <cmath>
#include <vector>

namespace BenchSupport {

// y holds samples at `rate` of a sine of `tone` Hz; the ratio in dB.
inline double sineSnr(const std::vector<float>& y, double rate, double tone)
{
    const size_t lo = y.size() / 10, hi = y.size() - y.size() / 10;
    double m[3][3] = {}, v[3] = {};
    for (size_t i = lo; i < hi; ++i) {
        const double w = 2.0 * M_PI * tone * double(i) / rate;
        const double basis[3] = {std::sin(w), std::cos(w), 1.0};
        for (int r = 0; r < 3; ++r) {
            v[r] += basis[r] * y[i];
            for (int c = 0; c < 3; ++c) m[r][c] += basis[r] * basis[c];
        }
    }
    // Gaussian elimination of the 3x3 normal equations.
    for (int p = 0; p < 3; ++p)
        for (int r = p + 1; r < 3; ++r) {
            const double f = m[r][p] / m[p][p];
            for (int c = p; c < 3; ++c) m[r][c] -= f * m[p][c];
            v[r] -= f * v[p];
        }
    double x[3];
    for (int r = 2; r >= 0; --r) {
        double s = v[r];
        for (int c = r + 1; c < 3; ++c) s -= m[r][c] * x[c];
        x[r] = s / m[r][r];
    }
    double signal = 0.0, noise = 0.0;
    for (size_t i = lo; i < hi; ++i) {
        const double w = 2.0 * M_PI * tone * double(i) / rate;
        const double fit = x[0] * std::sin(w) + x[1] * std::cos(w);
        signal += fit * fit;
        noise += (y[i] - fit - x[2]) * (y[i] - fit - x[2]);
    }
    return 10.0 * std::log10(signal / noise);
}

} // namespace BenchSupport
