#pragma once
// Ours and the peer timed in turn, in short slices, in one benchmark case:
// for figures whose difference is smaller than the drift of a shared
// machine's speed over the seconds a pair of separate cases takes.
//
// Each iteration of the case times one slice of `count` operations of each
// side, on the thread's CPU clock, the side that goes first alternating from
// pair to pair (so neither side always finds the caches as the other left
// them). Neighbouring slices saw the same machine, so the ratio of a pair
// holds where the ratio of two separate cases' medians does not. Counters
// of the case (RatioReporter takes their medians over the repetitions):
//   "ratio"    the median over the pairs of ours / the peer's slice time
//   "ours_ns"  the median time of one operation of ours, in nanoseconds
//   "peer_ns"  the same for the peer
//
// A slice should last 0.05 ms or more: a reading of the thread's CPU clock
// costs some 0.4 us on the machines we run on, and that cost falls into
// both sides' slices alike.

#include <time.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

namespace BenchSupport {

// CPU time of the calling thread in nanoseconds.
inline int64_t threadCpuNanos()
{
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// The middle value, or the mean of the two middle ones; 0 for none. Sorts
// `values`.
inline double medianOf(std::vector<double>& values)
{
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Runs the case's loop: `ours()` and `peer()` each do one operation.
template <class Ours, class Peer>
void runPaired(benchmark::State& state, uint32_t count, Ours ours, Peer peer)
{
    std::vector<double> ratios, oursNs, peerNs;
    ratios.reserve(1 << 14);
    oursNs.reserve(1 << 14);
    peerNs.reserve(1 << 14);
    auto slice = [count](auto& side) {
        const int64_t start = threadCpuNanos();
        for (uint32_t i = 0; i < count; ++i) side();
        return double(threadCpuNanos() - start);
    };
    bool oursFirst = true;
    for (auto _ : state) {
        double a = 0, b = 0;
        if (oursFirst) a = slice(ours), b = slice(peer);
        else b = slice(peer), a = slice(ours);
        oursFirst = !oursFirst;
        if (a > 0 && b > 0) ratios.push_back(a / b);
        oursNs.push_back(a / count);
        peerNs.push_back(b / count);
    }
    state.counters["ratio"] = medianOf(ratios);
    state.counters["ours_ns"] = medianOf(oursNs);
    state.counters["peer_ns"] = medianOf(peerNs);
    state.SetItemsProcessed(int64_t(state.iterations()) * 2 * count);
}

} // namespace BenchSupport
