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

#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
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

// The same with each side on a thread of its own, the two taking turns
// (only one runs at a time). Each thread allocates from a heap arena of its
// own, as each side alone in a program would: on one thread the heap one
// side leaves (its free lists, the blocks it keeps) changes what the other
// side's allocations cost, and a change to one side moved the other's
// figure. Both workers are held to the processor the case started on, so
// that neither finds a faster or emptier core than the other. The slices
// are timed on each worker's own CPU clock.
template <class Ours, class Peer>
void runPairedOnOwnThreads(benchmark::State& state, uint32_t count, Ours ours, Peer peer)
{
    struct Worker {
        std::mutex lock;
        std::condition_variable wake;
        bool go = false, done = false, stop = false;
        double nanos = 0;
    };
    Worker workers[2];
    auto work = [count](Worker& w, auto& side) {
        for (;;) {
            std::unique_lock<std::mutex> held(w.lock);
            w.wake.wait(held, [&] { return w.go || w.stop; });
            if (w.stop) return;
            w.go = false;
            held.unlock();
            const int64_t start = threadCpuNanos();
            for (uint32_t i = 0; i < count; ++i) side();
            const double nanos = double(threadCpuNanos() - start);
            held.lock();
            w.nanos = nanos;
            w.done = true;
            w.wake.notify_all();
        }
    };
    const int processor = ::sched_getcpu();
    auto pinned = [processor](auto body) {
        return std::thread([processor, body] {
            if (processor >= 0) {
                cpu_set_t one;
                CPU_ZERO(&one);
                CPU_SET(processor, &one);
                ::pthread_setaffinity_np(::pthread_self(), sizeof one, &one);
            }
            body();
        });
    };
    std::thread oursThread = pinned([&] { work(workers[0], ours); });
    std::thread peerThread = pinned([&] { work(workers[1], peer); });
    auto slice = [](Worker& w) {
        std::unique_lock<std::mutex> held(w.lock);
        w.done = false;
        w.go = true;
        w.wake.notify_all();
        w.wake.wait(held, [&] { return w.done; });
        return w.nanos;
    };
    std::vector<double> ratios, oursNs, peerNs;
    bool oursFirst = true;
    for (auto _ : state) {
        double a = 0, b = 0;
        if (oursFirst) a = slice(workers[0]), b = slice(workers[1]);
        else b = slice(workers[1]), a = slice(workers[0]);
        oursFirst = !oursFirst;
        if (a > 0 && b > 0) ratios.push_back(a / b);
        oursNs.push_back(a / count);
        peerNs.push_back(b / count);
    }
    for (Worker& w : workers) {
        std::lock_guard<std::mutex> held(w.lock);
        w.stop = true;
        w.wake.notify_all();
    }
    oursThread.join();
    peerThread.join();
    state.counters["ratio"] = medianOf(ratios);
    state.counters["ours_ns"] = medianOf(oursNs);
    state.counters["peer_ns"] = medianOf(peerNs);
    state.SetItemsProcessed(int64_t(state.iterations()) * 2 * count);
}

} // namespace BenchSupport
