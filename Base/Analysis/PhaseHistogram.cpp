#include "Base/Analysis/PhaseHistogram.h"

#include <algorithm>
#include <cmath>

#include "Base/Analysis/TransientList.h"

PhaseHistogram::PhaseHistogram(int32_t bins) : m_bins(size_t(std::max(bins, 1)), 0.0) {}

void PhaseHistogram::add(int32_t i0, double frac)
{
    const int32_t bins = binCount();
    const int32_t i1 = i0 + 1 >= bins ? 0 : i0 + 1; // circular: the last bin's neighbour is the first
    m_bins[size_t(i0)] += 1.0 - frac;
    m_bins[size_t(i1)] += frac;
    m_sum += 1.0;
    m_peakStale = m_meanStale = m_varianceStale = true;
}

void PhaseHistogram::updatePeak() const
{
    if (!m_peakStale) return;
    m_peakIndex = -1;
    m_peakValue = 0.0;
    for (int32_t i = 0; i < binCount(); ++i) {
        if (m_bins[size_t(i)] > m_peakValue) {
            m_peakValue = m_bins[size_t(i)];
            m_peakIndex = i;
        }
    }
    m_peakStale = false;
}

int32_t PhaseHistogram::peakIndex() const
{
    updatePeak();
    return m_peakIndex;
}

double PhaseHistogram::peakValue() const
{
    updatePeak();
    return m_peakValue;
}

double PhaseHistogram::mean() const
{
    if (m_meanStale) {
        m_mean = m_sum / double(binCount());
        m_meanStale = false;
    }
    return m_mean;
}

double PhaseHistogram::variance() const
{
    if (m_varianceStale) {
        const double average = mean();
        double squares = 0.0;
        for (double value : m_bins) squares += (average - value) * (average - value);
        m_variance = squares / double(binCount());
        m_varianceStale = false;
    }
    return m_variance;
}

double accumulatePhases(double period, double shift, const TransientList& list, int32_t start, int32_t length,
                        PhaseHistogram& histogram)
{
    const int32_t count = list.count();
    start = std::clamp(start, 0, count);
    const int32_t end = length < 0 ? count : int32_t(std::min<int64_t>(int64_t(start) + length, count));
    const int32_t bins = histogram.binCount();
    for (int32_t i = start; i < end; ++i) {
        const double x = std::fmod(list[i] + shift, period);
        const double pos = x / period * double(bins);
        if (!std::isfinite(pos)) continue; // a NaN time (or period) has no phase
        const double k = std::floor(pos);
        const double frac = pos - k;
        histogram.add(int32_t(std::clamp(k, 0.0, double(bins - 1))), frac);
    }
    return histogram.variance();
}

double phaseScore(const TransientList& list, int32_t start, int32_t length, double period, PhaseHistogram& out,
                  double& offset)
{
    const int32_t bins = out.binCount();
    const double binWidth = period / double(bins);
    // The second histogram is shifted by half a bin, so that onsets lying on
    // a bin boundary of the first (split over two bins) pile up in one.
    const double shift = 0.5 * binWidth;
    PhaseHistogram plain(bins), shifted(bins);
    const double plainVariance = accumulatePhases(period, 0.0, list, start, length, plain);
    const double shiftedVariance = accumulatePhases(period, shift, list, start, length, shifted);
    if (plainVariance > shiftedVariance) {
        out = plain;
        offset = plain.peakIndex() < 0 ? 0.0 : plain.peakIndex() * binWidth;
        return plainVariance;
    }
    out = shifted;
    // Bin i of the shifted histogram holds the onsets at i x width - shift:
    // the shift comes off again (and a phase before 0 wraps to the end of
    // the period).
    if (shifted.peakIndex() < 0) {
        offset = 0.0;
    } else {
        offset = shifted.peakIndex() * binWidth - shift;
        if (offset < 0.0) offset += period;
    }
    return shiftedVariance;
}
