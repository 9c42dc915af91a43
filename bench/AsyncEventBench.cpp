// The GUI thread's event queue and its timer service.
//
// 1. Post-to-delivery latency from a worker thread, wall time: the worker
//    notes the time, posts one command and waits until the GUI thread has
//    handled it before it posts the next (one post in flight), 100,000
//    times; the GUI thread waits in its loop (waitAndProcessEvents) and
//    notes the time in the target's handler.
//    Peer (Bare): the same ping-pong over a bare eventfd: the worker writes
//    it, the main thread waits in poll, reads it and notes the time. This is
//    the wake-up the queue is built on; nothing can be faster.
//    Target: median latency within 2 x the bare wake-up.
// 2. One tick over 1,000 subscriptions (each due on every tick), CPU time
//    per dispatch, with the tests' allocation counter armed on the thread:
//    the tick must not allocate. Peer (Loop): the 1,000 calls of the targets'
//    dispatchEvent with the same timer record from a plain vector, the work
//    a tick cannot avoid.

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/BenchSupport.h"
#include "libs/uia/AsyncEvent.h"
#include "libs/uia/Timer.h"
#include "tests/support/AllocationCounter.h"

namespace {

using namespace Hcy::UIA;

constexpr int kPosts = 100000;
constexpr int kSubscriptions = 1000;
constexpr double kLatencyTarget = 2.0;

int64_t nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// What both sides of the ping-pong share.
struct PingPong {
    std::atomic<int64_t> sentAt{0};
    std::atomic<int> handled{0};
    std::vector<int64_t> latencies = std::vector<int64_t>(kPosts);

    // GUI side: one delivery.
    void delivered()
    {
        const int index = handled.load(std::memory_order_relaxed);
        latencies[size_t(index)] = nowNs() - sentAt.load(std::memory_order_acquire);
        handled.store(index + 1, std::memory_order_release);
    }
    // Worker side: waits until post `index` has been handled.
    void waitFor(int index) const
    {
        while (handled.load(std::memory_order_acquire) <= index) std::this_thread::yield();
    }
};

void report(benchmark::State& state, std::vector<int64_t> latencies)
{
    std::sort(latencies.begin(), latencies.end());
    state.counters["median_ns"] = double(latencies[latencies.size() / 2]);
    state.counters["p99_ns"] = double(latencies[latencies.size() * 99 / 100]);
    state.SetItemsProcessed(int64_t(latencies.size()));
}

class LatencyTarget : public EventTarget {
public:
    explicit LatencyTarget(PingPong& shared) : m_shared(shared) {}
    bool handleEvent(int32_t, void*) override
    {
        m_shared.delivered();
        return true;
    }

private:
    PingPong& m_shared;
};

void Queue(benchmark::State& state)
{
    if (!createAsyncEventWindow()) {
        state.SkipWithError("no event queue");
        return;
    }
    for (auto _ : state) {
        PingPong shared;
        AsyncEventTarget<LatencyTarget> target(shared);
        const uint32_t id = target.getAsyncId();
        std::thread worker([&] {
            for (int i = 0; i < kPosts; ++i) {
                shared.sentAt.store(nowNs(), std::memory_order_release);
                while (!postAsyncCommand(id, 1)) std::this_thread::yield();
                shared.waitFor(i);
            }
        });
        while (shared.handled.load(std::memory_order_acquire) < kPosts) waitAndProcessEvents(-1);
        worker.join();
        report(state, shared.latencies);
    }
    destroyAsyncEventWindow();
}

void Bare(benchmark::State& state)
{
    const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0) {
        state.SkipWithError("no eventfd");
        return;
    }
    for (auto _ : state) {
        PingPong shared;
        std::thread worker([&] {
            const uint64_t one = 1;
            for (int i = 0; i < kPosts; ++i) {
                shared.sentAt.store(nowNs(), std::memory_order_release);
                if (::write(fd, &one, sizeof one) != sizeof one) std::abort();
                shared.waitFor(i);
            }
        });
        while (shared.handled.load(std::memory_order_acquire) < kPosts) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, -1) <= 0) continue;
            uint64_t value;
            if (::read(fd, &value, sizeof value) == sizeof value) shared.delivered();
        }
        worker.join();
        report(state, shared.latencies);
    }
    ::close(fd);
}

BENCHMARK(Bare)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Queue)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- the tick ---------------------------------------------------------------

class Subscriber : public EventTarget {
public:
    bool handleEvent(int32_t type, void* event) override
    {
        if (type == EventTimer) sum += static_cast<const TimerEvent*>(event)->interval;
        return true;
    }
    int64_t sum = 0;
};

void Tick(benchmark::State& state)
{
    setBaseTick(20);
    std::vector<Subscriber> subscribers(kSubscriptions);
    std::vector<TimerNode*> handles;
    for (int i = 0; i < kSubscriptions; ++i) handles.push_back(subscribers[size_t(i)].startTimer(20, i % 5 - 2));
    uint64_t allocations = 0;
    {
        TestSupport::AllocationCounter counter;
        for (auto _ : state) dispatchTimers();
        allocations = counter.allocations() + counter.deallocations();
    }
    state.counters["allocations"] = double(allocations);
    state.counters["us_per_dispatch"] = benchmark::Counter(double(state.iterations()) * 1e-6,
                                                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    for (int i = 0; i < kSubscriptions; ++i) subscribers[size_t(i)].stopTimer(handles[size_t(i)]);
}

void Loop(benchmark::State& state)
{
    std::vector<Subscriber> subscribers(kSubscriptions);
    std::vector<EventTarget*> targets;
    for (auto& s : subscribers) targets.push_back(&s);
    for (auto _ : state) {
        for (EventTarget* target : targets) {
            TimerEvent event{nullptr, 20};
            target->dispatchEvent(EventTimer, &event);
        }
        benchmark::ClobberMemory();
    }
    state.counters["us_per_dispatch"] = benchmark::Counter(double(state.iterations()) * 1e-6,
                                                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(Loop)->Unit(benchmark::kMicrosecond);
BENCHMARK(Tick)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    if (!BenchSupport::initialize(argc, argv, BenchSupport::Repetitions::Interleaved)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    BenchSupport::printSummaryHeading(reporter, "Queue");
    const double queue = reporter.counter("Queue", "median_ns");
    const double bare = reporter.counter("Bare", "median_ns");
    std::printf("  Post from a worker to delivery on the GUI thread (one post in flight, %d posts):\n", kPosts);
    reporter.ratio("post-to-delivery latency, event queue / bare eventfd wake-up (medians of the posts)",
                   RatioReporter::quotient(queue, bare), Target::atMost(kLatencyTarget), Timing::Wall, "x",
                   "queue " + RatioReporter::format(queue) + " ns (p99 " +
                       RatioReporter::format(reporter.counter("Queue", "p99_ns")) + "), bare " +
                       RatioReporter::format(bare) + " ns (p99 " + RatioReporter::format(reporter.counter("Bare", "p99_ns")) +
                       ")");
    const double tick = reporter.counter("Tick", "us_per_dispatch");
    const double loop = reporter.counter("Loop", "us_per_dispatch");
    std::printf("  One tick over %d subscriptions:\n", kSubscriptions);
    reporter.ratio("timer dispatch / bare loop of the same calls", RatioReporter::quotient(tick, loop), Target::reported(),
                   Timing::Cpu, "x",
                   "dispatch " + RatioReporter::format(tick) + " us, loop " + RatioReporter::format(loop) + " us");
    reporter.ratio("allocations per tick", reporter.counterIfRan("Tick", "allocations"), Target::atMost(0), Timing::None, "");
    benchmark::Shutdown();
    return reporter.allMet() ? 0 : 2;
}
