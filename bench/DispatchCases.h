#pragma once
// The two cases of a control dispatch benchmark, for any subject with
// set(block) (the block's sets) and dispatch() (the audio thread's pass)
// and kItems, the controls one pass covers: the sets made on the audio
// thread itself, and made by another thread just before the block and
// handed over through the cells. The subjects add what their callbacks take
// to g_consumed.
#include <atomic>
#include <cstdint>
#include <thread>

#include <benchmark/benchmark.h>

namespace DispatchCases {

inline int64_t g_consumed = 0;

inline void relax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

template <class Subject>
void sameThread(benchmark::State& state)
{
    Subject subject;
    int block = 0;
    for (auto _ : state) {
        subject.set(++block);
        subject.dispatch();
    }
    benchmark::DoNotOptimize(g_consumed);
    state.SetItemsProcessed(state.iterations() * Subject::kItems);
}

// A writer thread makes the block's sets on request; the audio thread (the
// benchmark's) waits for them and runs the pass.
template <class Subject>
void otherThread(benchmark::State& state)
{
    Subject subject;
    std::atomic<int> request{0}, done{0};
    std::atomic<bool> quit{false};
    std::thread writer([&] {
        int seen = 0;
        while (!quit.load(std::memory_order_relaxed)) {
            const int r = request.load(std::memory_order_acquire);
            if (r == seen) {
                relax();
                continue;
            }
            subject.set(r);
            seen = r;
            done.store(r, std::memory_order_release);
        }
    });
    int block = 0;
    for (auto _ : state) {
        request.store(++block, std::memory_order_release);
        while (done.load(std::memory_order_acquire) != block) relax();
        subject.dispatch();
    }
    quit = true;
    writer.join();
    benchmark::DoNotOptimize(g_consumed);
    state.SetItemsProcessed(state.iterations() * Subject::kItems);
}

} // namespace DispatchCases
