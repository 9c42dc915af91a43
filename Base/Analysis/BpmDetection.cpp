#include "Base/Analysis/BpmDetection.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "Base/Analysis/PhaseHistogram.h"
#include "Base/Analysis/TransientList.h"

namespace {

std::atomic<double> g_bpmMinimum{40.0};
std::atomic<double> g_bpmMaximum{300.0};

// Bins of the window search; every narrowing pass doubles them.
constexpr int32_t kWindowBins = 8;
// Bins of the scores over the whole list.
constexpr int32_t kFullBins = 128;
// A window reaches this far past its centre entry (milliseconds).
constexpr double kWindowSpan = 5000.0;
// Depth of the window search: seven windows.
constexpr int32_t kWindowDepth = 2;
// The grid is placed this much before the onsets' mean phase (milliseconds),
// so that a beat starts just ahead of its attack.
constexpr double kGridLead = 10.0;
// Tapped beats lag the music by about this much (milliseconds).
constexpr double kTapLag = 20.0;

// Half a tempo is taken when, folded at its period, the phase half a period
// from the peak holds at most this share of the onsets around the peak.
constexpr double kOffBeatShare = 0.25;
// The phase window (in bins of kFullBins) either side of the peak and of
// the phase half a period from it.
constexpr int32_t kOffBeatReach = 8;
// The low band carries the tempo when it holds at least this many onsets
// and at least this share of the high band's.
constexpr int32_t kLeastTempoOnsets = 8;
constexpr int32_t kLowShareOfHigh = 8; // 1/8

double beatPeriod(double bpm) { return 60000.0 / bpm; }

double weightFor(double tempo, double reference)
{
    if (reference <= 0.0) return 1.0;
    const double w = std::max(0.0, 1.0 - 0.05 * std::fabs(tempo - reference));
    return w * w;
}

double wholeListScore(const TransientList& list, double bpm, double& offset)
{
    PhaseHistogram histogram(kFullBins);
    return phaseScore(list, 0, -1, beatPeriod(bpm), histogram, offset);
}

// The bin of a 128-bin histogram of the whole list at `period` that best
// matches the tapped phase: bins[i] x w^2, w falling from 1 at the tapped
// bin to 0 a quarter beat away. False when no bin scores above 0.
// Whether the onsets folded at `period` gather around one phase and leave
// the phase half a period away (nearly) empty.
bool onlyEveryOtherBeat(const TransientList& list, double period)
{
    PhaseHistogram histogram(kFullBins);
    accumulatePhases(period, 0.0, list, 0, -1, histogram);
    const int32_t peak = histogram.peakIndex();
    if (peak < 0) return false;
    auto around = [&](int32_t centre) {
        double mass = 0.0;
        for (int32_t d = -kOffBeatReach; d <= kOffBeatReach; ++d)
            mass += histogram.bin(((centre + d) % kFullBins + kFullBins) % kFullBins);
        return mass;
    };
    const double main = around(peak);
    return main > 0.0 && around(peak + kFullBins / 2) <= kOffBeatShare * main;
}

bool tappedBin(const TransientList& list, double period, double phase, int32_t& bin)
{
    const int32_t q = int32_t(std::trunc(phase / period * kFullBins));
    PhaseHistogram histogram(kFullBins);
    accumulatePhases(period, 0.0, list, 0, -1, histogram);
    double best = 0.0;
    bin = -1;
    for (int32_t i = 0; i < kFullBins; ++i) {
        double d = double(q - i) / kFullBins;
        if (d < -0.5) d += 1.0;
        else if (d >= 0.5) d -= 1.0;
        const double w = std::max(0.0, 1.0 - 4.0 * std::fabs(d));
        const double score = histogram.bin(i) * w * w;
        if (score > best) {
            best = score;
            bin = i;
        }
    }
    return bin >= 0;
}

} // namespace

const double kBpmRatios[kBpmRatioCount] = {
    10.0 / 11.0, 7.0 / 8.0, 6.0 / 7.0, 5.0 / 6.0, 4.0 / 5.0, 3.0 / 4.0, 8.0 / 11.0, 5.0 / 7.0,
    2.0 / 3.0,   5.0 / 8.0, 3.0 / 5.0, 4.0 / 7.0, 1.0 / 2.0, 3.0 / 7.0, 2.0 / 5.0,  3.0 / 8.0,
    1.0 / 3.0,   1.0 / 4.0, 2.0 / 7.0, 1.0 / 5.0, 1.0 / 6.0, 1.0 / 7.0, 1.0 / 8.0,
};

void setBpmRange(double minimum, double maximum)
{
    g_bpmMinimum.store(minimum, std::memory_order_relaxed);
    g_bpmMaximum.store(maximum, std::memory_order_relaxed);
}

double bpmRangeMinimum() { return g_bpmMinimum.load(std::memory_order_relaxed); }
double bpmRangeMaximum() { return g_bpmMaximum.load(std::memory_order_relaxed); }

double roundToDecimals(double value, int32_t decimals)
{
    const double scale = std::pow(10.0, double(decimals));
    return std::round(value * scale) / scale;
}

void scanBpmRange(const TransientList& list, int32_t start, int32_t length, double low, double high, double step,
                  int32_t bins, BpmScanResult& result, BpmCandidateTable* table)
{
    result.bestScore = result.low = result.high = 0.0;
    const double steps = std::nearbyint((high - low) / step); // the default rounding mode: ties to even
    if (!(steps >= 1.0)) return;
    const int32_t n = int32_t(std::min(steps, 1e6));
    const double increment = (high - low) / n;
    for (int32_t i = 0; i <= n; ++i) {
        const double bpm = low + i * increment;
        PhaseHistogram histogram(bins);
        double offset = 0.0;
        const double score = phaseScore(list, start, length, beatPeriod(bpm), histogram, offset);
        if (score > result.bestScore) {
            result.bestScore = score;
            result.low = bpm - increment;
            result.high = bpm + increment;
            result.offset = offset;
        }
        if (!table) continue;
        auto [entry, added] = table->try_emplace(bpm, BpmCandidate{score, score, start, length});
        if (added) continue;
        BpmCandidate& candidate = entry->second;
        candidate.scoreSum += score;
        if (score > candidate.bestScore) {
            candidate.bestScore = score;
            candidate.windowStart = start;
            candidate.windowLength = length;
        }
    }
}

void scanWindows(const TransientList& list, int32_t a, int32_t b, int32_t depth, double low, double high,
                 double step, BpmScanResult& best, BpmCandidateTable& table)
{
    const int32_t count = list.count();
    a = std::clamp(a, 0, count);
    b = std::clamp(b, 0, count);
    while (b - a > 0) {
        const int32_t mid = a + (b - a) / 2;
        const double reach = list[mid] + kWindowSpan;
        int32_t h = 0;
        while (mid + h < count && list[mid + h] <= reach) ++h;
        const int32_t l = std::max(0, mid - h / 2);
        BpmScanResult window;
        scanBpmRange(list, l, h, low, high, step, kWindowBins, window, &table);
        if (window.bestScore > best.bestScore) {
            best = window;
            best.windowStart = l;
            best.windowLength = h;
        }
        if (depth <= 0) return;
        scanWindows(list, a, mid, depth - 1, low, high, step, best, table);
        a = mid;
        --depth;
    }
}

BpmCandidateTable::const_iterator bestCandidate(const BpmCandidateTable& table)
{
    auto best = table.begin();
    for (auto it = table.begin(); it != table.end(); ++it)
        if (it->second.scoreSum > best->second.scoreSum) best = it; // a later (higher) key only wins when strictly greater
    return best;
}

bool searchBpm(const TransientList& list, double low, double high, double step, int32_t passes, double& bpm,
               double& offset)
{
    const int32_t count = list.count();
    if (count == 0) return false;

    BpmCandidateTable table;
    BpmScanResult coarse;
    scanWindows(list, 0, count, kWindowDepth, low, high, step, coarse, table);
    if (!(coarse.bestScore > 0.0)) return false;

    const auto candidate = bestCandidate(table);
    const double halfWidth = (coarse.high - coarse.low) / 2.0;
    double bracketLow = candidate->first - halfWidth;
    double bracketHigh = candidate->first + halfWidth;
    int32_t start = candidate->second.windowStart;
    int32_t length = candidate->second.windowLength;
    int32_t bins = kWindowBins;
    for (int32_t pass = 0; pass < passes; ++pass) {
        length = int32_t(std::min<int64_t>(int64_t(length) * 4, count));
        start = std::max(start - length / 8, 0);
        if (start + length > count) start = count - length;
        step *= 0.1;
        bins *= 2;
        BpmScanResult narrowed;
        scanBpmRange(list, start, length, bracketLow, bracketHigh, step, bins, narrowed, nullptr);
        bracketLow = narrowed.low;
        bracketHigh = narrowed.high;
    }

    // A refinement that fails (a narrowing pass found no score, leaving no
    // tempo) is a failed search: a tempo of 0 is no result.
    return refineBpmAndGrid(list, low, high, (bracketLow + bracketHigh) / 2.0, 0.0, {}, bpm, offset);
}

const TransientList& tempoOnsets(const TransientList* markers)
{
    const TransientList& low = markers[TransientList::kLow];
    const TransientList& high = markers[TransientList::kHigh];
    const bool lowCarries =
        low.count() >= kLeastTempoOnsets && int64_t(low.count()) * kLowShareOfHigh >= int64_t(high.count());
    return lowCarries || high.count() <= low.count() ? low : high;
}

bool detectBpm(bool refine, const TransientList& list, double& bpm, double& offset)
{
    if (refine && bpm > 40.0) return searchBpm(list, bpm - 1.0, bpm + 1.0, 1.0, 3, bpm, offset);
    return searchBpm(list, bpmRangeMinimum(), bpmRangeMaximum(), 10.0, 4, bpm, offset);
}

bool refineBpmAndGrid(const TransientList& list, double low, double high, double bpm, double reference,
                      const std::vector<double>& tappedPositions, double& outBpm, double& outOffset)
{
    if (list.empty() || !(bpm > 0.0)) return false;

    double bestTempo = bpm;
    double offset = 0.0;
    double best = wholeListScore(list, bpm, offset) * weightFor(bpm, reference);
    for (double ratio : kBpmRatios) {
        double m = 1.0;
        for (int32_t k = 1; k <= 4; ++k) {
            m *= ratio;
            for (double v : {bpm * m, bpm / m}) {
                const double weight = weightFor(v, reference);
                if (v < low || v > high || !(weight > 0.0)) continue;
                double candidateOffset = 0.0;
                const double score = wholeListScore(list, v, candidateOffset) * weight;
                if (score > best) {
                    best = score;
                    bestTempo = v;
                    offset = candidateOffset;
                }
            }
        }
    }
    // Phase folding cannot tell a tempo from its double when the onsets sit
    // on every other beat of the faster one: both fold them into one phase.
    // A DJ counts the slower, so half the tempo is taken (while in range)
    // when, folded at its period, the onsets leave the phase half a period
    // from their peak nearly empty: at the true tempo's half that phase
    // holds every other beat and is as full as the peak's.
    while (true) {
        const double half = bestTempo / 2.0;
        const double weight = weightFor(half, reference);
        if (half < low || !(half > 0.0) || !(weight > 0.0) || !onlyEveryOtherBeat(list, beatPeriod(half))) break;
        double halfOffset = 0.0;
        best = wholeListScore(list, half, halfOffset) * weight;
        bestTempo = half;
        offset = halfOffset;
    }

    const double period = beatPeriod(bestTempo);
    int32_t beatIndex = 0;
    if (!tappedPositions.empty()) {
        const double phase = tappedGridPhase(bestTempo, tappedPositions, beatIndex);
        int32_t bin = -1;
        if (tappedBin(list, period, phase, bin)) offset = bin * period / kFullBins;
    }
    while (offset < 0.0) offset += 4.0 * period;
    offset = weightedGridOffset(list, bestTempo, offset) - kGridLead;
    outBpm = bestTempo;
    outOffset = offset + beatIndex * period;
    return true;
}

double tappedGridPhase(double bpm, const std::vector<double>& positions, int32_t& beatIndex)
{
    beatIndex = 0;
    if (positions.empty() || !(bpm > 0.0)) return 0.0;
    const double period = beatPeriod(bpm);
    const double first = positions.front();
    double sum = 0.0;
    for (size_t k = 0; k < positions.size(); ++k) sum += positions[k] - (first + double(k) * period);
    double phase = std::fmod(first + sum / double(positions.size()) - kTapLag, period);
    if (phase < 0.0) phase += period;
    // The remainder takes the sign of the dividend (a tap before the start
    // gives a negative beat).
    const double beat = std::floor(first / period);
    beatIndex = std::isfinite(beat) ? int32_t(std::fmod(beat, 4.0)) : 0;
    return phase;
}

double weightedGridOffset(const TransientList& list, double bpm, double offset)
{
    if (!(bpm > 0.0)) return offset;
    const double period = beatPeriod(bpm);
    const double e = offset / period;
    double distanceSum = 0.0, weightSum = 0.0;
    for (int32_t i = 0; i < list.count(); ++i) {
        const double h = std::fmod(list[i], period) / period;
        if (!std::isfinite(h)) continue;
        double delta = h - e;
        if (delta < -0.5) delta += 1.0;
        else if (delta >= 0.5) delta -= 1.0;
        const double w = 1.0 - std::min(64.0 * std::fabs(delta), 1.0);
        distanceSum += delta * w * w;
        weightSum += w * w;
    }
    return weightSum > 0.0 ? period * (e + distanceSum / weightSum) : offset;
}
