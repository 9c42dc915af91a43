#pragma once
// Lookups in a track's cue list: a vector of cue records, each with a type
// (getType(): 0 cue, 3 load marker, 4 grid marker, 5 loop, ...) and a start
// in milliseconds (getStart()). In a search, type 6 stands for every type.
//
// Threads: whichever thread holds the list; the lookups neither allocate nor
// lock (appendTrackCue allocates: not on the audio thread).

#include <cmath>
#include <concepts>
#include <cstdint>
#include <vector>

template <class Cue>
concept TrackCueRecord = requires(const Cue& cue) {
    { cue.getType() } -> std::convertible_to<int32_t>;
    { cue.getStart() } -> std::convertible_to<double>;
};

constexpr int32_t kAnyTrackCueType = 6;

namespace TrackCueDetail {
inline bool typeMatches(int32_t wanted, int32_t type) { return wanted == kAnyTrackCueType || wanted == type; }
} // namespace TrackCueDetail

// The record at index i, or null outside the list.
template <TrackCueRecord Cue>
const Cue* getTrackCueAt(const std::vector<Cue>& cues, int64_t i)
{
    return i >= 0 && i < int64_t(cues.size()) ? &cues[size_t(i)] : nullptr;
}

// Index of the first record at or after index `from` with that type (6:
// any), or -1. A negative `from` searches from the start.
template <TrackCueRecord Cue>
int32_t findTrackCueIndex(const std::vector<Cue>& cues, int32_t type, int32_t from)
{
    for (size_t i = from > 0 ? size_t(from) : 0; i < cues.size(); ++i)
        if (TrackCueDetail::typeMatches(type, cues[i].getType())) return int32_t(i);
    return -1;
}

// Among records of that type (6: any), the one whose start lies nearest to
// `positionMs` and closer than maxDistanceMs; null when none does. Of two
// equally near records the earlier in the list wins.
template <TrackCueRecord Cue>
const Cue* findNearestTrackCue(const std::vector<Cue>& cues, double positionMs, double maxDistanceMs, int32_t type)
{
    const Cue* nearest = nullptr;
    double best = maxDistanceMs;
    for (const Cue& cue : cues) {
        if (!TrackCueDetail::typeMatches(type, cue.getType())) continue;
        const double distance = std::fabs(double(cue.getStart()) - positionMs);
        if (distance < best) {
            best = distance;
            nearest = &cue;
        }
    }
    return nearest;
}

// Index of this very record (by address) in the list, or -1.
template <TrackCueRecord Cue>
int32_t indexOfTrackCue(const std::vector<Cue>& cues, const Cue& record)
{
    for (size_t i = 0; i < cues.size(); ++i)
        if (&cues[i] == &record) return int32_t(i);
    return -1;
}

// Appends a copy; returns the index it got.
template <TrackCueRecord Cue>
int32_t appendTrackCue(std::vector<Cue>& cues, const Cue& record)
{
    cues.push_back(record);
    return int32_t(cues.size() - 1);
}
