// Throughput of the lock-free hand-over lists against boost::lockfree
// (fixed-size) and a std::mutex + std::deque baseline, on one thread, with
// one producer and one consumer, and with several producers and one consumer.
// Prints the ratios of the median rates, ours over each baseline's.
//
// Fairness: every case runs after a second thread has existed, as in any
// program that hands items between threads (the C library takes cheaper lock
// paths while a process has only ever had one thread, which would make the
// mutex baseline look twice as fast on one thread). The producers and the
// consumer all spin, so the many-producer cases use at most one producer
// fewer than the cores this process may run on (up to four).

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchSupport.h"

#include <benchmark/benchmark.h>
#include <boost/lockfree/queue.hpp>
#include <boost/lockfree/stack.hpp>

#include <sched.h>

#include "Base/Utils/PreAllocatedAtomicQueue.h"
#include "Base/Utils/PreAllocatedAtomicStack.h"

namespace {

constexpr int kCapacity = 1024;
constexpr int kBurst = 64;             // items pushed then popped per step on one thread
constexpr int64_t kTransfer = 200000;  // items handed over per producer/consumer round

// ---- the lists under one interface ------------------------------------------

struct OurStack {
    PreAllocatedAtomicStack<int64_t> list;
    OurStack() { list.reserve(kCapacity); }
    bool push(int64_t v) { return list.push(v); }
    bool pop(int64_t& v) { return list.pop(v); }
};

struct OurQueue {
    PreAllocatedAtomicQueue<int64_t> list;
    OurQueue() { list.reserve(kCapacity); }
    bool push(int64_t v) { return list.push(v); }
    bool pop(int64_t& v) { return list.tryPop(v); }
};

struct BoostStack {
    boost::lockfree::stack<int64_t, boost::lockfree::fixed_sized<true>> list{kCapacity};
    bool push(int64_t v) { return list.bounded_push(v); }
    bool pop(int64_t& v) { return list.pop(v); }
};

struct BoostQueue {
    boost::lockfree::queue<int64_t, boost::lockfree::fixed_sized<true>> list{kCapacity};
    bool push(int64_t v) { return list.bounded_push(v); }
    bool pop(int64_t& v) { return list.pop(v); }
};

struct MutexStack {
    std::mutex lock;
    std::deque<int64_t> list;
    bool push(int64_t v)
    {
        std::lock_guard<std::mutex> hold(lock);
        if (list.size() >= size_t(kCapacity)) return false;
        list.push_back(v);
        return true;
    }
    bool pop(int64_t& v)
    {
        std::lock_guard<std::mutex> hold(lock);
        if (list.empty()) return false;
        v = list.back();
        list.pop_back();
        return true;
    }
};

struct MutexQueue : MutexStack {
    bool pop(int64_t& v)
    {
        std::lock_guard<std::mutex> hold(lock);
        if (list.empty()) return false;
        v = list.front();
        list.pop_front();
        return true;
    }
};

// ---- one thread: bursts of pushes followed by pops ----------------------------

template <class List>
void singleThread(benchmark::State& state)
{
    List list;
    int64_t sum = 0;
    for (auto _ : state) {
        for (int i = 0; i < kBurst; ++i) list.push(i);
        int64_t v;
        for (int i = 0; i < kBurst; ++i)
            if (list.pop(v)) sum += v;
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations() * kBurst);
}

// ---- one producer, one consumer ------------------------------------------------

template <class List>
void producerConsumer(benchmark::State& state)
{
    const int64_t producers = state.range(0);
    const int64_t perProducer = kTransfer / producers;
    const int64_t total = perProducer * producers;
    for (auto _ : state) {
        List list;
        std::atomic<bool> go{false};
        int64_t received = 0, sum = 0;
        std::thread consumer([&] {
            while (!go.load(std::memory_order_acquire)) {
            }
            int64_t v;
            while (received < total)
                if (list.pop(v)) {
                    sum += v;
                    ++received;
                }
        });
        std::vector<std::thread> others;
        for (int64_t p = 1; p < producers; ++p)
            others.emplace_back([&] {
                while (!go.load(std::memory_order_acquire)) {
                }
                for (int64_t i = 0; i < perProducer; ++i)
                    while (!list.push(i)) {
                    }
            });
        go.store(true, std::memory_order_release);
        for (int64_t i = 0; i < perProducer; ++i)
            while (!list.push(i)) {
            }
        for (auto& t : others) t.join();
        consumer.join();
        if (sum != producers * (perProducer * (perProducer - 1) / 2)) state.SkipWithError("items lost or duplicated");
    }
    state.SetItemsProcessed(state.iterations() * total);
}

BENCHMARK_TEMPLATE(singleThread, OurStack)->Name("Stack/1thread/PreAllocatedAtomicStack");
BENCHMARK_TEMPLATE(singleThread, BoostStack)->Name("Stack/1thread/boost::lockfree::stack");
BENCHMARK_TEMPLATE(singleThread, MutexStack)->Name("Stack/1thread/mutex+deque");
BENCHMARK_TEMPLATE(singleThread, OurQueue)->Name("Queue/1thread/PreAllocatedAtomicQueue");
BENCHMARK_TEMPLATE(singleThread, BoostQueue)->Name("Queue/1thread/boost::lockfree::queue");
BENCHMARK_TEMPLATE(singleThread, MutexQueue)->Name("Queue/1thread/mutex+deque");
BENCHMARK_TEMPLATE(producerConsumer, OurStack)->Name("Stack/1P1C/PreAllocatedAtomicStack")->Arg(1)->UseRealTime();
BENCHMARK_TEMPLATE(producerConsumer, BoostStack)->Name("Stack/1P1C/boost::lockfree::stack")->Arg(1)->UseRealTime();
BENCHMARK_TEMPLATE(producerConsumer, MutexStack)->Name("Stack/1P1C/mutex+deque")->Arg(1)->UseRealTime();
BENCHMARK_TEMPLATE(producerConsumer, OurQueue)->Name("Queue/1P1C/PreAllocatedAtomicQueue")->Arg(1)->UseRealTime();
BENCHMARK_TEMPLATE(producerConsumer, BoostQueue)->Name("Queue/1P1C/boost::lockfree::queue")->Arg(1)->UseRealTime();
BENCHMARK_TEMPLATE(producerConsumer, MutexQueue)->Name("Queue/1P1C/mutex+deque")->Arg(1)->UseRealTime();
} // namespace

int main(int argc, char** argv)
{
    if (!BenchSupport::initialize(argc, argv)) return 1;
    // See the top: no case may run in a process that has never had a thread.
    std::thread([] {}).join();

    // Producers and consumer each need a core of their own.
    const int producers = std::min(4, BenchSupport::usableCores() - 1);
    const std::string many = std::to_string(producers) + "P1C";
    if (producers >= 2) {
        auto add = [&](const std::string& name, void (*run)(benchmark::State&)) {
            benchmark::RegisterBenchmark(name.c_str(), run)->Arg(producers)->UseRealTime();
        };
        add("Stack/" + many + "/PreAllocatedAtomicStack", producerConsumer<OurStack>);
        add("Stack/" + many + "/boost::lockfree::stack", producerConsumer<BoostStack>);
        add("Stack/" + many + "/mutex+deque", producerConsumer<MutexStack>);
        add("Queue/" + many + "/PreAllocatedAtomicQueue", producerConsumer<OurQueue>);
        add("Queue/" + many + "/boost::lockfree::queue", producerConsumer<BoostQueue>);
        add("Queue/" + many + "/mutex+deque", producerConsumer<MutexQueue>);
    }

    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    struct Row {
        std::string group;
        const char* ours;
        const char* peer;
        int producers;   // the cases' argument; 0 for none
    };
    const Row rows[] = {
        {"Stack/1thread", "PreAllocatedAtomicStack", "boost::lockfree::stack", 0},
        {"Queue/1thread", "PreAllocatedAtomicQueue", "boost::lockfree::queue", 0},
        {"Stack/1P1C", "PreAllocatedAtomicStack", "boost::lockfree::stack", 1},
        {"Queue/1P1C", "PreAllocatedAtomicQueue", "boost::lockfree::queue", 1},
        {"Stack/" + many, "PreAllocatedAtomicStack", "boost::lockfree::stack", producers},
        {"Queue/" + many, "PreAllocatedAtomicQueue", "boost::lockfree::queue", producers},
    };
    BenchSupport::printSummaryHeading(reporter, "Stack/1thread/PreAllocatedAtomicStack");
    std::printf("  items per second, ours / peer (CPU time on one thread, wall time with producers and a consumer):\n");
    for (const Row& row : rows) {
        auto rate = [&](const std::string& list) {
            std::string name = row.group + "/" + list;
            if (row.producers) name += "/" + std::to_string(row.producers);
            return reporter.counter(name, "items_per_second");
        };
        if (row.producers >= 2 && producers < 2) continue;
        const double ours = rate(row.ours);
        const double peer = rate(row.peer);
        const double mutex = rate("mutex+deque");
        const Timing clock = row.producers ? Timing::Wall : Timing::Cpu;
        reporter.ratio(row.group + ": " + row.ours + " speed / " + row.peer, RatioReporter::quotient(ours, peer),
                       Target::reported(), clock);
        reporter.ratio(row.group + ": " + row.ours + " speed / mutex + deque", RatioReporter::quotient(ours, mutex),
                       Target::reported(), clock);
    }
    if (producers < 2)
        std::printf("  (no many-producer cases: %d usable core(s) leave no room for two producers and a consumer)\n",
                    BenchSupport::usableCores());
    benchmark::Shutdown();
    return 0;
}
