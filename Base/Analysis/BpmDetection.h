#pragma once
// Tempo and beat-grid estimation from a track's low-band transient markers
// (onset times in milliseconds), not from the audio. Each candidate tempo's
// beat period folds the onsets into a phase histogram (PhaseHistogram.h);
// its variance scores the tempo and its peak places the grid.
//
//     double bpm = 0.0, offset = 0.0;
//     if (detectBpm(false, markers[TransientList::kLow], bpm, offset)) ...
//
// A full search scans the BPM range coarsely on seven windows of about five
// seconds across the track, takes the tempo whose scores add up highest,
// narrows it in four passes on growing windows with finer steps and more
// bins, and finally weighs simple multiples and fractions of it over the
// whole track before the grid offset is refined from the onsets near the
// winning phase.
//
// Pure computations on the caller's thread (the range is one process-wide
// pair of atomics). Never on the audio thread: they allocate.

#include <cstdint>
#include <map>
#include <vector>

class TransientList;

// ---- the BPM range --------------------------------------------------------

// The process-wide tempo range of the full search: 40 .. 300 until the
// application applies its settings ("Browser.BPMRange.Min" and ".Max").
// Any thread.
void setBpmRange(double minimum, double maximum);
double bpmRangeMinimum();
double bpmRangeMaximum();

// The value rounded to the nearest multiple of 10^-decimals.
double roundToDecimals(double value, int32_t decimals);

// ---- entry points ---------------------------------------------------------

// The collection's BPM detection. With refine and bpm above 40 a search
// within one BPM of bpm (step 1, three passes), otherwise over the range
// (step 10, four passes). On success bpm is the tempo (not rounded) and
// offset the time in milliseconds of a beat of the grid; on failure both are
// untouched.
bool detectBpm(bool refine, const TransientList& list, double& bpm, double& offset);

// The list of a track's transient markers (low band, high band) that the
// tempo and grid are estimated from: the low band, which holds the kick
// drums, unless it holds too few onsets to carry a tempo beside the high
// band (a click track or a track without bass drums gives the low band
// nothing), then the high band.
const TransientList& tempoOnsets(const TransientList* markers);

// The search behind detectBpm; false for an empty list, when no window
// scores above 0 and when the final refinement fails.
bool searchBpm(const TransientList& list, double low, double high, double step, int32_t passes, double& bpm,
               double& offset);

// Tries `bpm` and its multiples and fractions by the ratios (r^k, k = 1..4,
// both bpm x r^k and bpm / r^k) inside low..high, weighted towards
// `reference` (weight max(0, 1 - 0.05 |v - ref|)^2; no weighting for a
// reference of 0 or less); of a tempo and its half that score alike (onsets
// on every beat fold into one phase at twice the tempo too), the half is
// taken while it lies in the range. Then estimates the grid offset, guided by the
// tapped beat positions (milliseconds, possibly none). False for an empty
// list or a bpm of 0 or less (outs untouched).
bool refineBpmAndGrid(const TransientList& list, double low, double high, double bpm, double reference,
                      const std::vector<double>& tappedPositions, double& outBpm, double& outOffset);

// ---- the steps, for the entry points and their tests ----------------------

// The ratios refineBpmAndGrid tries, in order.
constexpr int32_t kBpmRatioCount = 23;
extern const double kBpmRatios[kBpmRatioCount];

// Per candidate tempo of a window search.
struct BpmCandidate {
    double bestScore = 0.0;
    double scoreSum = 0.0;
    int32_t windowStart = 0;
    int32_t windowLength = 0;
};
using BpmCandidateTable = std::map<double, BpmCandidate>;

// The outcome of a range scan or window search: the best score, the bracket
// around its tempo (tempo -/+ the scan's increment) and its grid offset;
// with a window search also the window (start, length) it came from.
struct BpmScanResult {
    double bestScore = 0.0;
    double low = 0.0;
    double high = 0.0;
    double offset = 0.0;
    int32_t windowStart = 0;
    int32_t windowLength = 0;
};

// Scores n + 1 tempos low + i x (high - low) / n, n = round((high - low) /
// step) (ties to even), over a window of the list with `bins` bins; nothing
// when n is below 1. Every score goes into `table` when given. `result`
// starts from 0 (its window fields are not touched).
void scanBpmRange(const TransientList& list, int32_t start, int32_t length, double low, double high, double step,
                  int32_t bins, BpmScanResult& result, BpmCandidateTable* table);

// Scans windows of about five seconds centred on entries of a..b of the
// list, binary-search style to `depth` (depth 2: seven windows), 8 bins
// each; `best` keeps the best window (start from a zero result).
void scanWindows(const TransientList& list, int32_t a, int32_t b, int32_t depth, double low, double high,
                 double step, BpmScanResult& best, BpmCandidateTable& table);

// The key with the greatest score sum (the lowest tempo of equal sums); end()
// for an empty table.
BpmCandidateTable::const_iterator bestCandidate(const BpmCandidateTable& table);

// The phase (0..period) the tapped positions put the grid at, 20 ms early,
// and in beatIndex the beat of the bar (0..3) the first tap fell on. 0 (and
// beat 0) for no positions.
double tappedGridPhase(double bpm, const std::vector<double>& positions, int32_t& beatIndex);

// The weighted mean phase of the onsets within 1/64 of a beat of `offset`
// (each weighted (1 - 64 |d|)^2 by its distance d in beats, measured across
// the beat boundary), as a time; `offset` itself when none is that near or
// bpm is 0 or less.
double weightedGridOffset(const TransientList& list, double bpm, double offset);
