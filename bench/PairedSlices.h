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
#include <array>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <utility>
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

// Code placement. On the machines we run on, the same loop calling the same
// function times differently from different places in the binary: two
// copies of one side, each with objects of its own, came out 0.87x to 1.18x
// of each other, and the figure of one case moved with unrelated edits
// elsewhere in the file, because the processor's front end (fetch windows,
// branch and call-target predictors) works by address. A difference of a few
// percent cannot be read off one placement. runPairedPlaced times each side
// from kPlacements copies of its slice loop, each copy shifted by a
// different number of bytes (no-ops run once a slice, outside the timing),
// pair n using copy n % kPlacements for both sides; each side's operation
// gets the copy's number, so that it can use objects of its own per copy.
// Its "ratio" is the median over the copies of each copy's median ratio.
// Each copy keeps a bias of its own (up to some 15 % either way for calls
// of about 10 ns): the median of 32 copies moved by 1-2 % between builds of
// the benchmark, that of 8 by up to 8 %, of one by up to 20 %.
constexpr int kPlacements = 32;

template <int Copy, class Side>
[[gnu::noinline]] double placedSlice(Side& side, uint32_t count)
{
    asm volatile(".skip %c0, 0x90" ::"i"(Copy * 40));
    const int64_t start = threadCpuNanos();
    for (uint32_t i = 0; i < count; ++i) side(Copy);
    return double(threadCpuNanos() - start);
}

template <class Side, int... Copies>
constexpr std::array<double (*)(Side&, uint32_t), sizeof...(Copies)> placedSlices(
    std::integer_sequence<int, Copies...>)
{
    return {&placedSlice<Copies, Side>...};
}

template <class Ours, class Peer>
void runPairedPlaced(benchmark::State& state, uint32_t count, Ours ours, Peer peer)
{
    constexpr auto oursSlices = placedSlices<Ours>(std::make_integer_sequence<int, kPlacements>{});
    constexpr auto peerSlices = placedSlices<Peer>(std::make_integer_sequence<int, kPlacements>{});
    std::array<std::vector<double>, kPlacements> ratios;
    std::vector<double> oursNs, peerNs;
    oursNs.reserve(1 << 14);
    peerNs.reserve(1 << 14);
    uint64_t pair = 0;
    for (auto _ : state) {
        const int copy = int(pair % kPlacements);
        // Both orders in every copy: the first two pairs of a copy's turn
        // come eight pairs apart.
        const bool oursFirst = (pair / kPlacements) % 2 == 0;
        ++pair;
        double a = 0, b = 0;
        if (oursFirst) a = oursSlices[copy](ours, count), b = peerSlices[copy](peer, count);
        else b = peerSlices[copy](peer, count), a = oursSlices[copy](ours, count);
        if (a > 0 && b > 0) ratios[copy].push_back(a / b);
        oursNs.push_back(a / count);
        peerNs.push_back(b / count);
    }
    std::vector<double> perCopy;
    for (auto& r : ratios)
        if (!r.empty()) perCopy.push_back(medianOf(r));
    state.counters["ratio"] = medianOf(perCopy);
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
