// Throughput of the lock-free hand-over lists against boost::lockfree
// (fixed-size) and a std::mutex + std::deque baseline, on one thread, with
// one producer and one consumer, and with four producers and one consumer.
// Prints our rate over each baseline's.

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/lockfree/queue.hpp>
#include <boost/lockfree/stack.hpp>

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
BENCHMARK_TEMPLATE(producerConsumer, OurStack)->Name("Stack/4P1C/PreAllocatedAtomicStack")->Arg(4)->UseRealTime();
BENCHMARK_TEMPLATE(producerConsumer, BoostStack)->Name("Stack/4P1C/boost::lockfree::stack")->Arg(4)->UseRealTime();
BENCHMARK_TEMPLATE(producerConsumer, MutexStack)->Name("Stack/4P1C/mutex+deque")->Arg(4)->UseRealTime();
BENCHMARK_TEMPLATE(producerConsumer, OurQueue)->Name("Queue/4P1C/PreAllocatedAtomicQueue")->Arg(4)->UseRealTime();
BENCHMARK_TEMPLATE(producerConsumer, BoostQueue)->Name("Queue/4P1C/boost::lockfree::queue")->Arg(4)->UseRealTime();
BENCHMARK_TEMPLATE(producerConsumer, MutexQueue)->Name("Queue/4P1C/mutex+deque")->Arg(4)->UseRealTime();

// Keeps every run's item rate to print the ratios after the table.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            auto found = run.counters.find("items_per_second");
            if (found == run.counters.end()) continue;
            // With repetitions only the median counts.
            if (!run.aggregate_name.empty() && run.aggregate_name != "median") continue;
            std::string name = run.run_name.function_name;
            rates[name] = double(found->second);
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> rates;
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    struct Row {
        const char* group;
        const char* ours;
        const char* peer;
        const char* mutex;
    };
    const Row rows[] = {
        {"Stack/1thread", "PreAllocatedAtomicStack", "boost::lockfree::stack", "mutex+deque"},
        {"Queue/1thread", "PreAllocatedAtomicQueue", "boost::lockfree::queue", "mutex+deque"},
        {"Stack/1P1C", "PreAllocatedAtomicStack", "boost::lockfree::stack", "mutex+deque"},
        {"Queue/1P1C", "PreAllocatedAtomicQueue", "boost::lockfree::queue", "mutex+deque"},
        {"Stack/4P1C", "PreAllocatedAtomicStack", "boost::lockfree::stack", "mutex+deque"},
        {"Queue/4P1C", "PreAllocatedAtomicQueue", "boost::lockfree::queue", "mutex+deque"},
    };
    std::printf("\nItems per second, ours / baseline:\n");
    for (const Row& row : rows) {
        const std::string g = row.group;
        const double ours = reporter.rates[g + "/" + row.ours];
        const double peer = reporter.rates[g + "/" + row.peer];
        const double mutex = reporter.rates[g + "/" + row.mutex];
        if (ours <= 0 || peer <= 0 || mutex <= 0) continue;
        std::printf("  %-14s vs %-24s %5.2fx   vs mutex+deque %5.2fx\n", row.group, row.peer, ours / peer,
                    ours / mutex);
    }
    benchmark::Shutdown();
    return 0;
}
