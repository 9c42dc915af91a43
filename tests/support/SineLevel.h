#pragma once
// Test signals and their measurement for filters and equalisers: a sine at
// a known level and frequency, and the level at which a frequency comes out
// of a processed signal (the least-squares fit a sin + b cos + c over a
// stretch of samples, so neither the phase nor a DC offset matters).

#include <cmath>
#include <cstddef>

namespace TestSupport {

// samples[i] = amplitude sin(2 pi hz (first + i) / rate).
inline void fillSine(float* samples, size_t count, double amplitude, double hz, double rate, size_t first = 0)
{
    for (size_t i = 0; i < count; ++i)
        samples[i] = float(amplitude * std::sin(2.0 * M_PI * hz * double(first + i) / rate));
}

// The amplitude of the hz component of samples[from, to).
inline double sineAmplitude(const float* samples, size_t from, size_t to, double hz, double rate)
{
    double m[3][3] = {}, v[3] = {};
    for (size_t i = from; i < to; ++i) {
        const double w = 2.0 * M_PI * hz * double(i) / rate;
        const double basis[3] = {std::sin(w), std::cos(w), 1.0};
        for (int r = 0; r < 3; ++r) {
            v[r] += basis[r] * samples[i];
            for (int c = 0; c < 3; ++c) m[r][c] += basis[r] * basis[c];
        }
    }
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
    return std::hypot(x[0], x[1]);
}

inline double toDb(double ratio) { return 20.0 * std::log10(ratio); }

} // namespace TestSupport
