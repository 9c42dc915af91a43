#pragma once
// Measuring reverberation in tests: the energy decay curve of an impulse
// response (Schroeder's backward integration of the squared response), the
// decay time read from it, its energy spectrum by bands, and a scan of a block for values the audio
// thread must never produce.

#include <algorithm>
#include <cmath>
#include <complex>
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

// The energy spectrum |X(f)|^2 of an impulse response (zero-padded to a
// power of two, radix-2 FFT in double), read as the mean over the bins of
// a band: a reverb loop's combs average out when the band holds many of
// them.
class EnergySpectrum {
public:
    EnergySpectrum(const float* samples, size_t count, double rate) : m_rate(rate)
    {
        size_t n = 1;
        while (n < count) n <<= 1;
        m_bins.assign(n, std::complex<double>(0.0, 0.0));
        for (size_t i = 0; i < count; ++i) m_bins[i] = samples[i];
        transform();
    }

    // Mean |X|^2 over the bins from lo to hi Hz.
    double band(double lo, double hi) const
    {
        const double step = m_rate / double(m_bins.size());
        size_t first = size_t(std::ceil(lo / step)), last = size_t(std::floor(hi / step));
        last = std::min(last, m_bins.size() / 2);
        if (first > last) first = last;
        double sum = 0.0;
        for (size_t k = first; k <= last; ++k) sum += std::norm(m_bins[k]);
        return sum / double(last - first + 1);
    }
    // The bins' frequencies from lo to hi Hz, for predictions averaged alike.
    std::vector<double> frequencies(double lo, double hi) const
    {
        const double step = m_rate / double(m_bins.size());
        std::vector<double> f;
        for (size_t k = size_t(std::ceil(lo / step)); k <= size_t(std::floor(hi / step)) && k <= m_bins.size() / 2; ++k)
            f.push_back(double(k) * step);
        return f;
    }

private:
    void transform()
    {
        const size_t n = m_bins.size();
        for (size_t i = 1, j = 0; i < n; ++i) {
            size_t bit = n >> 1;
            for (; j & bit; bit >>= 1) j ^= bit;
            j ^= bit;
            if (i < j) std::swap(m_bins[i], m_bins[j]);
        }
        for (size_t length = 2; length <= n; length <<= 1) {
            const std::complex<double> turn = std::polar(1.0, -2.0 * M_PI / double(length));
            for (size_t i = 0; i < n; i += length) {
                std::complex<double> w(1.0, 0.0);
                for (size_t k = 0; k < length / 2; ++k) {
                    const std::complex<double> a = m_bins[i + k], b = m_bins[i + k + length / 2] * w;
                    m_bins[i + k] = a + b;
                    m_bins[i + k + length / 2] = a - b;
                    w *= turn;
                }
            }
        }
    }

    std::vector<std::complex<double>> m_bins;
    double m_rate;
};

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
