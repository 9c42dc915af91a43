#pragma once
// A circular histogram of beat phases: onset times folded into one beat
// period and spread over B bins by linear interpolation (an onset between
// two bins adds to both, the last bin's neighbour is the first). The more the
// onsets pile up at one phase, the larger the variance of the bins; that
// variance scores a candidate tempo, and the peak bin gives the grid's phase.
//
// A small value record rebuilt per evaluation; one thread at a time.

#include <cstddef>
#include <cstdint>
#include <vector>

class TransientList;

class PhaseHistogram {
public:
    // bins below 1 count as 1.
    explicit PhaseHistogram(int32_t bins = 8);

    int32_t binCount() const { return int32_t(m_bins.size()); }
    double bin(int32_t index) const { return m_bins[size_t(index)]; }
    double sum() const { return m_sum; }

    // Adds weight 1 - frac to bin i0 and frac to the next bin (bin 0 after
    // the last).
    void add(int32_t i0, double frac);

    // The first bin holding the largest value; -1 when no bin is above 0.
    int32_t peakIndex() const;
    double peakValue() const;
    // sum / B and the mean squared deviation of the bins from it.
    double mean() const;
    double variance() const;

private:
    void updatePeak() const;

    std::vector<double> m_bins;
    double m_sum = 0.0;
    // Derived values, rebuilt on demand after an addition.
    mutable int32_t m_peakIndex = -1;
    mutable double m_peakValue = 0.0;
    mutable double m_mean = 0.0;
    mutable double m_variance = 0.0;
    mutable bool m_peakStale = false;
    mutable bool m_meanStale = false;
    mutable bool m_varianceStale = false;
};

// Folds the times of list entries start .. start + length - 1 (to the end of
// the list when length is negative; start clamped to 0..count, the range cut
// at the end) into `histogram`: phase x = fmod(t + shift, period), bin
// position x / period x B. Returns the histogram's variance.
double accumulatePhases(double period, double shift, const TransientList& list, int32_t start, int32_t length,
                        PhaseHistogram& histogram);

// The score of a beat period over a range of the list (as accumulatePhases):
// two fresh histograms of out's bin count, one unshifted and one shifted by
// half a bin; the one with the larger variance (the unshifted one only when
// strictly larger) becomes `out`, its variance is the score, and `offset`
// the time within the period of its peak, 0..period (0 when no bin is above
// 0).
double phaseScore(const TransientList& list, int32_t start, int32_t length, double period, PhaseHistogram& out,
                  double& offset);
