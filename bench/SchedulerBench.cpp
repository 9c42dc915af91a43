// The job scheduler's queue against the standard library, in one run:
//
// - Queue: 100,000 addJob calls (one manager, entry ids in a shuffled order,
//   the ten kinds in turn, priorities 0..255 drawn at random, so that many
//   are equal and keep their order), then popNextJob until the queue is
//   empty, beside std::multiset<int32_t> insert of the same priorities and
//   erase of its first element until it is empty. Target: at most 3x the
//   multiset's CPU time (the benchmark thread's).
//
// Each case repeats, interleaved; the ratio printed at the end is of the
// medians.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <random>
#include <set>
#include <vector>

#include <benchmark/benchmark.h>

#include "Base/Database/ContentCollectionMgr.h"
#include "Base/Database/Scheduler.h"
#include "Base/Utils/RefCount.h"
#include "bench/BenchSupport.h"

namespace {

constexpr size_t kJobs = 100000;

struct Request {
    uint32_t entryId;
    JobKind kind;
    int32_t priority;
};

const std::vector<Request>& requests()
{
    static const std::vector<Request> list = [] {
        std::vector<uint32_t> ids(kJobs);
        for (size_t i = 0; i < kJobs; ++i) ids[i] = uint32_t(i + 1);
        std::mt19937 random(150);
        std::shuffle(ids.begin(), ids.end(), random);
        std::uniform_int_distribution<int32_t> priority(0, 255);
        std::vector<Request> out;
        out.reserve(kJobs);
        for (size_t i = 0; i < kJobs; ++i) out.push_back({ids[i], JobKind(1 + int32_t(i % 10)), priority(random)});
        return out;
    }();
    return list;
}

void queueScheduler(benchmark::State& state)
{
    SmartPtr<ContentCollectionMgr> manager = ContentCollectionMgr::create(nullptr, true);
    RefPtr<Scheduler> scheduler(new Scheduler(nullptr));
    scheduler->setRunning(true);
    const std::vector<Request>& list = requests();
    size_t taken = 0;
    for (auto _ : state) {
        for (const Request& r : list) scheduler->addJob(manager, r.entryId, r.kind, r.priority, false);
        SchedulerJob job;
        taken = 0;
        while (scheduler->popNextJob(job)) ++taken;
        benchmark::DoNotOptimize(taken);
    }
    if (taken != kJobs) state.SkipWithError("the scheduler did not give back every job");
    state.SetItemsProcessed(int64_t(state.iterations() * kJobs));
    scheduler.reset();
    manager.reset();
    deleteQueuedObjects(false);
}

void queueMultiset(benchmark::State& state)
{
    const std::vector<Request>& list = requests();
    size_t taken = 0;
    for (auto _ : state) {
        std::multiset<int32_t, std::greater<int32_t>> queue;
        for (const Request& r : list) queue.insert(r.priority);
        taken = 0;
        while (!queue.empty()) {
            queue.erase(queue.begin());
            ++taken;
        }
        benchmark::DoNotOptimize(taken);
    }
    state.SetItemsProcessed(int64_t(state.iterations() * kJobs));
}

BENCHMARK(queueScheduler)->Name("Queue/Scheduler")->Unit(benchmark::kMillisecond);
BENCHMARK(queueMultiset)->Name("Queue/std::multiset")->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    if (!BenchSupport::initialize(argc, argv, BenchSupport::Repetitions::Interleaved)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    BenchSupport::printSummaryHeading(reporter, "Queue/Scheduler");
    reporter.timeRatio(std::to_string(kJobs) + " addJob + popNextJob until empty / std::multiset insert + erase",
                       "Queue/Scheduler", "Queue/std::multiset", Target::atMost(3.0), Timing::Cpu);
    benchmark::Shutdown();
    return reporter.allMet() ? 0 : 2;
}
