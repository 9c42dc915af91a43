// Commits from other threads into collection managers of 1,000, 10,000 and
// 100,000 tracks (the sizes from --tracks=a,b,c), against storing the same
// entries into its collection directly, in the same run.
//
// For each size n the benchmark commits the first n generated tracks into a
// manager (which indexes them into its table set), then times:
//   - n / 10 foreign commits (10,000 at 100,000 tracks): four threads hand in
//     a quarter of the changed copies each (one retitled attribute per
//     copy), then the owner's one pump applies all of them and tells its
//     listener once. Baseline: ContentCollection::storeEntry of the same kind
//     of copies on the owner thread, without queue, locks or notification,
//     in the order the four threads handed them in (recorded in the timed
//     rounds and replayed). Target at 100,000 tracks: at most 1.5 times the
//     baseline's cost per commit. The order matters to the tables: storing
//     the same copies in id order is cheaper still, and is printed beside as
//     a second baseline.
//   - the pump meeting a busy lock (another thread holds listLock while
//     commits wait): it must return at once, within 50 us. Baseline: one
//     try-enter of a lock another thread holds.
// Printed, per size: each median time (wall time: the commits come from
// threads side by side), the time per commit, its ratio to its baseline and
// the targets.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "Base/Database/ContentCollection.h"
#include "Base/Database/ContentCollectionMgr.h"
#include "Base/Database/ContentList.h"
#include "Base/Database/LocationRegistry.h"
#include "Base/Utils/RefCount.h"
#include "bench/BenchSupport.h"
#include "bench/GeneratedCollection.h"
#include "libs/gp/CriticalSection.h"

using namespace GeneratedCollection;

namespace {

constexpr double kCommitRatioTarget = 1.5;
constexpr double kBusyPumpTargetUs = 50.0;
constexpr int kCommitThreads = 4;
// The commits change every tenth entry of the collection.
constexpr uint32_t kCommitEvery = 10;

class CountingListener : public ContentCollectionMgrSink {
public:
    void onEntriesChanged(const std::set<uint32_t>& ids) override
    {
        ++calls;
        lastSize = ids.size();
    }
    int64_t calls = 0;
    size_t lastSize = 0;
};

// One size: its manager, its listener and the entries the commits change.
struct Sized {
    uint32_t tracks = 0;
    SmartPtr<ContentCollectionMgr> manager;
    CountingListener listener;
    // The ids the commits change: every tenth of the collection.
    std::vector<uint32_t> ids;
    // The order the commit threads handed the copies in, one record per
    // timed round (positions in ids): the order the pump applies them in.
    std::vector<std::vector<uint32_t>> handInOrders;
};

// Copies of the entries, each with a title of its own, as a thread that
// edits a looked-up copy hands them in.
std::vector<SmartPtr<ContentEntry>> changedCopies(const Sized& sized, int64_t round)
{
    std::vector<SmartPtr<ContentEntry>> copies;
    copies.reserve(sized.ids.size());
    const std::string prefix = "Round " + std::to_string(round) + " ";
    for (uint32_t id : sized.ids) {
        SmartPtr<ContentEntry> copy = sized.manager->lookupEntryCopy(id);
        copy->asTrack()->setTitle(W(prefix + std::to_string(id)));
        copies.push_back(copy);
    }
    return copies;
}

void BM_ForeignCommits(benchmark::State& state, Sized* sized)
{
    ContentCollectionMgr* manager = sized->manager.get();
    int64_t round = 0;
    bool oneNotification = true;
    double handInMs = 0, pumpMs = 0;
    // The handles outlive the pump that applies their commits.
    std::vector<ContentCollectionMgr::CommitHandle> handles(kCommitThreads);
    std::vector<SmartPtr<ContentEntry>> copies;
    std::vector<uint32_t> order;
    std::atomic<uint32_t> handedIn{0};
    for (auto _ : state) {
        state.PauseTiming();
        copies = changedCopies(*sized, ++round);
        const int64_t callsBefore = sized->listener.calls;
        order.assign(copies.size(), 0);
        handedIn = 0;
        state.ResumeTiming();

        const auto start = std::chrono::steady_clock::now();
        std::vector<std::thread> threads;
        for (int t = 0; t < kCommitThreads; ++t) {
            threads.emplace_back([&, t] {
                ContentCollectionMgr::CommitHandle& handle = handles[size_t(t)];
                manager->beginCommit(handle);
                for (size_t i = size_t(t); i < copies.size(); i += kCommitThreads) {
                    manager->applyChange(handle, copies[i], 0);
                    // Counted in the commits' time, not the baseline's.
                    order[handedIn.fetch_add(1, std::memory_order_relaxed)] = uint32_t(i);
                }
            });
        }
        for (std::thread& thread : threads) thread.join();
        const auto queued = std::chrono::steady_clock::now();
        manager->processCommits();
        handInMs += std::chrono::duration<double, std::milli>(queued - start).count();
        pumpMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - queued).count();

        state.PauseTiming();
        for (const ContentCollectionMgr::CommitHandle& handle : handles)
            if (handle.pending.load() != 0 || handle.lost.load() != 0) oneNotification = false;
        if (sized->listener.calls != callsBefore + 1 || sized->listener.lastSize != sized->ids.size())
            oneNotification = false;
        copies.clear();
        sized->handInOrders.push_back(order);
        deleteQueuedObjects(false);
        state.ResumeTiming();
    }
    if (!oneNotification) state.SkipWithError("the pump did not apply every commit with one notification");
    state.SetItemsProcessed(state.iterations() * int64_t(sized->ids.size()));
    // Where the time goes: the four threads handing in, and the one pump.
    state.counters["hand_in_ms"] = handInMs / double(state.iterations());
    state.counters["pump_ms"] = pumpMs / double(state.iterations());
}

// Argument 0: in the order the commit threads handed the copies in; 1: in
// id order.
void BM_StoreEntry_Baseline(benchmark::State& state, Sized* sized)
{
    int64_t round = 1000;
    ContentCollection& collection = *sized->manager->getCollection();
    std::vector<SmartPtr<ContentEntry>> copies;
    std::vector<uint32_t> order(sized->ids.size());
    for (auto _ : state) {
        state.PauseTiming();
        copies = changedCopies(*sized, ++round);
        if (state.range(0) == 0 && !sized->handInOrders.empty())
            order = sized->handInOrders[size_t(round) % sized->handInOrders.size()];
        else
            for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
        state.ResumeTiming();
        for (uint32_t i : order) collection.storeEntry(copies[i], true, false, false);
        state.PauseTiming();
        copies.clear();
        deleteQueuedObjects(false);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * int64_t(sized->ids.size()));
}

// Holds the manager's listLock on a thread of its own until released.
class ListLockHolder {
public:
    explicit ListLockHolder(ContentCollectionMgr* manager)
        : m_thread([this, manager] {
              manager->forEachRegisteredList([&](const String&, ContentList&) {
                  m_holding = true;
                  while (!m_release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
              });
          })
    {
        while (!m_holding.load()) std::this_thread::yield();
    }
    ~ListLockHolder()
    {
        m_release = true;
        m_thread.join();
    }

private:
    std::atomic<bool> m_holding{false}, m_release{false};
    std::thread m_thread;
};

// A list query on a thread of its own, as the list view runs one: it steps
// and parks while the owner asks it to pause.
class RunningQuery {
public:
    explicit RunningQuery(ContentCollectionMgr* manager)
        : m_thread([this, manager] {
              manager->registerQuery(nullptr);
              m_running = true;
              while (!m_stop.load()) {
                  std::this_thread::sleep_for(std::chrono::microseconds(200));
                  manager->parkWhilePaused();
              }
              manager->deregisterQuery();
          })
    {
        while (!m_running.load()) std::this_thread::yield();
    }
    ~RunningQuery()
    {
        m_stop = true;
        m_thread.join();
    }

private:
    std::atomic<bool> m_running{false}, m_stop{false};
    std::thread m_thread;
};

// Argument 1: with a list query running.
void BM_PumpMeetingBusyLock(benchmark::State& state, Sized* sized)
{
    ContentCollectionMgr* manager = sized->manager.get();
    std::optional<RunningQuery> query;
    if (state.range(0)) query.emplace(manager);
    // Commits wait in the queue, so the pump goes for the locks each time.
    ContentCollectionMgr::CommitHandle handle;
    std::thread([&] {
        manager->beginCommit(handle);
        manager->applyChange(handle, manager->lookupEntryCopy(sized->ids[0]), 0);
    }).join();
    // Each call is timed as well: the median says what a call costs, the
    // count of calls over the target says whether any waited (a call the
    // scheduler preempts counts too).
    double slowestUs = 0;
    int64_t overTarget = 0;
    {
        ListLockHolder busy(manager);
        for (auto _ : state) {
            const auto start = std::chrono::steady_clock::now();
            manager->processCommits();
            const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
            slowestUs = std::max(slowestUs, us);
            if (us >= kBusyPumpTargetUs) ++overTarget;
        }
    }
    if (handle.pending.load() != 1) state.SkipWithError("the pump applied a commit past a busy lock");
    manager->processCommits();
    query.reset();
    state.counters["slowest_us"] = slowestUs;
    state.counters["over_50us"] = double(overTarget);
    state.counters["calls"] = double(state.iterations());
}

void BM_TryEnterBusyLock_Baseline(benchmark::State& state)
{
    Hcy::GP::CriticalSection lock;
    std::atomic<bool> holding{false}, release{false};
    std::thread holder([&] {
        lock.enter();
        holding = true;
        while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        lock.leave();
    });
    while (!holding.load()) std::this_thread::yield();
    for (auto _ : state) benchmark::DoNotOptimize(lock.tryEnter());
    release = true;
    holder.join();
}

std::string caseName(const char* function, uint32_t tracks, const char* arg = nullptr)
{
    return std::string(function) + "/" + std::to_string(tracks) + (arg ? std::string("/") + arg : "");
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<uint32_t> sizes = BenchSupport::takeTrackSizes(argc, argv);
    if (!BenchSupport::initialize(argc, argv)) return 1;
    LocationRegistry::instance().init();

    std::vector<std::unique_ptr<Sized>> all;
    for (uint32_t tracks : sizes) {
        auto sized = std::make_unique<Sized>();
        sized->tracks = tracks;
        sized->manager = generatedManager(nullptr, tracks);
        sized->manager->createList(0, u"Sets\\Friday", false, String());
        sized->manager->addSink(&sized->listener);
        const std::vector<SmartPtr<ContentEntry>> entries = sized->manager->getCollection()->entriesInOrder();
        for (size_t i = 0; i < entries.size(); i += kCommitEvery) sized->ids.push_back(entries[i]->getLocationId());
        all.push_back(std::move(sized));
    }

    for (const auto& sized : all) {
        const uint32_t n = sized->tracks;
        Sized* s = sized.get();
        benchmark::RegisterBenchmark(caseName("ForeignCommits", n).c_str(), BM_ForeignCommits, s)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(10);
        benchmark::RegisterBenchmark(caseName("StoreEntry_Baseline", n).c_str(), BM_StoreEntry_Baseline, s)
            ->Arg(0)
            ->Arg(1)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(10);
        benchmark::RegisterBenchmark(caseName("PumpMeetingBusyLock", n).c_str(), BM_PumpMeetingBusyLock, s)
            ->Arg(0)
            ->Arg(1)
            ->Unit(benchmark::kNanosecond);
    }
    benchmark::RegisterBenchmark("TryEnterBusyLock_Baseline", BM_TryEnterBusyLock_Baseline)
        ->Unit(benchmark::kNanosecond);

    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    BenchSupport::printSummaryHeading(reporter, caseName("ForeignCommits", all.back()->tracks));
    const double tryEnter = reporter.seconds("TryEnterBusyLock_Baseline");
    for (const auto& sized : all) {
        const uint32_t tracks = sized->tracks;
        const std::string n = std::to_string(tracks);
        std::printf(" %s tracks; %zu commits a round from %d threads, one pump\n", n.c_str(), sized->ids.size(),
                    kCommitThreads);
        // Wall time: the four threads hand their commits in side by side.
        const double commit = reporter.seconds(caseName("ForeignCommits", tracks));
        const double store = reporter.seconds(caseName("StoreEntry_Baseline", tracks, "0"));
        const double storeById = reporter.seconds(caseName("StoreEntry_Baseline", tracks, "1"));
        const double count = double(sized->ids.size());
        // The target is set for a collection of 100,000 tracks.
        reporter.ratio(n + " tracks: foreign commit / storeEntry of the same copies on the owner thread, in the "
                           "threads' order",
                       RatioReporter::quotient(commit, store),
                       tracks == kTracks ? Target::atMost(kCommitRatioTarget) : Target::reported(), Timing::Wall, "x",
                       RatioReporter::perItemPair(commit, store, count, "commit"));
        reporter.ratio(n + " tracks: foreign commit / storeEntry of the same copies in id order",
                       RatioReporter::quotient(commit, storeById), Target::reported(), Timing::Wall, "x",
                       RatioReporter::perItemPair(commit, storeById, count, "commit"));
        for (const char* arg : {"0", "1"}) {
            const std::string name = caseName("PumpMeetingBusyLock", tracks, arg);
            const double busy = reporter.seconds(name);
            const std::string what = n + (*arg == '0' ? " tracks: pump meeting a busy lock"
                                                      : " tracks: pump meeting a busy lock, query running");
            reporter.ratio(what, busy > 0 ? busy * 1e6 : std::nan(""), Target::below(kBusyPumpTargetUs), Timing::Wall,
                           " us",
                           "per repetition, median: " + RatioReporter::format(reporter.counter(name, "over_50us")) +
                               " of " + RatioReporter::format(reporter.counter(name, "calls")) +
                               " calls at or over 50 us, slowest " +
                               RatioReporter::format(reporter.counter(name, "slowest_us")) + " us");
            reporter.ratio(what + " / one try-enter of a lock another thread holds",
                           RatioReporter::quotient(busy, tryEnter), Target::reported(), Timing::Wall);
        }
    }

    for (const auto& sized : all) {
        sized->manager->removeSink(&sized->listener);
        sized->manager->clear(false);
        sized->manager.reset();
    }
    deleteQueuedObjects(false);
    LocationRegistry::destroyInstance();
    return reporter.allMet() ? 0 : 2;
}
