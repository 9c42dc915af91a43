// The mixer deck's load path as its callers feel it.
//
//  1. loadTrack on the GUI thread only checks and queues: its p99 while the
//     load thread is busy opening files (target: under 50 us), against the
//     same call with an idle load thread (baseline).
//  2. A burst of 1,000 deck commands fired on the audio thread within one
//     block: the audio thread's cost, against 1,000 pushes of the same
//     records into a bare request queue (baseline), and how many of them
//     reach the load thread (target: all, none lost below the pool size).
//
// The decks' players are the tests' stand-ins: what is measured is the
// mixer deck's checks and queueing, not a player's file opening.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "Base/Utils/PreAllocatedAtomicQueue.h"
#include "Base/Utils/RefCount.h"
#include "bench/BenchSupport.h"
#include "tests/Base/Audio/Mixer/Decks/MixerDeckChannelsRig.h"
#include "tests/support/TempDir.h"

namespace {

using namespace DecksTest;
using Clock = std::chrono::steady_clock;

constexpr double kTargetP99Us = 50.0;
constexpr int kBurst = 1000;

struct LoadBenchRig : Rig {
    LoadBenchRig()
    {
        engine.collection = ContentCollectionMgr::create(nullptr, false);
        SmartPtr<ContentEntry> made;
        createContentEntryOfKind(made, nullptr, ContentEntryTypeTrack, engine.collection->getCollection(),
                                 Hcy::GP::FileName(u"/music/bench.wav"));
        engine.collection->commitChange(made, 0);
        track = engine.collection->lookupEntry(made->getLocationId());
    }
    ~LoadBenchRig() { stopFiles(); }

    // The load thread opens, writes and reads files, one job after another,
    // with the loads queued meanwhile running in between.
    void startFiles()
    {
        busy.store(true);
        postFileJob();
    }
    void stopFiles()
    {
        busy.store(false);
        drain();
    }
    void postFileJob()
    {
        deck().loadThread().post([this] {
            if (!busy.load()) return;
            std::vector<char> bytes(1 << 16, 'x');
            const std::string path = (dir / "busy.bin").string();
            for (int i = 0; i < 4; ++i) {
                std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
                std::ifstream(path, std::ios::binary).read(bytes.data(), std::streamsize(bytes.size()));
            }
            postFileJob();
        });
    }
    void drain()
    {
        std::atomic<bool> done{false};
        deck().loadThread().post([&done] { done.store(true); });
        while (!done.load()) std::this_thread::sleep_for(std::chrono::microseconds(100));
    }

    SmartPtr<ContentEntry> track;
    TestSupport::TempDir dir;
    std::atomic<bool> busy{false};
};

double p99Us(std::vector<double>& samples)
{
    if (samples.empty()) return 0.0;
    const size_t at = std::min(samples.size() - 1, size_t(double(samples.size()) * 0.99));
    std::nth_element(samples.begin(), samples.begin() + ptrdiff_t(at), samples.end());
    return samples[at];
}

// Arg 1: the load thread opens files meanwhile; 0: it is idle (baseline).
void BM_LoadTrack(benchmark::State& state)
{
    LoadBenchRig rig;
    if (state.range(0)) rig.startFiles();
    std::vector<double> samples;
    samples.reserve(1 << 20);
    int64_t refused = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        const bool queued = rig.deck().loadIntoDeck(0, rig.track.get());
        const auto end = Clock::now();
        refused += queued ? 0 : 1;
        samples.push_back(std::chrono::duration<double, std::micro>(end - start).count());
        // Keeps the queue from growing without bound while files are opened.
        if (samples.size() % 256 == 0) {
            state.PauseTiming();
            rig.drain();
            state.ResumeTiming();
        }
    }
    rig.stopFiles();
    state.counters["p99_us"] = p99Us(samples);
    state.counters["refused"] = double(refused);
    state.SetLabel(state.range(0) ? "load thread opening files" : "idle load thread");
}
BENCHMARK(BM_LoadTrack)->Arg(0)->Arg(1)->MinTime(0.3);

// The audio thread's side of a burst: 1,000 "Unload" commands of deck D,
// then (outside the timing) the wait until the load thread has run them.
void BM_CommandBurst(benchmark::State& state)
{
    LoadBenchRig rig;
    rig.startFiles();
    MappedControlValue& unload = *rig.channel(3).findValue(MappedCommand::kDeckUnload);
    int64_t lost = 0, reached = 0;
    for (auto _ : state) {
        const int before = rig.engine.masterSyncs.load();
        const uint64_t droppedBefore = rig.deck().loadThread().droppedRequests();
        for (int i = 0; i < kBurst; ++i) rig.deck().requestUnload(unload);
        state.PauseTiming();
        const uint64_t dropped = rig.deck().loadThread().droppedRequests() - droppedBefore;
        const int expected = kBurst - int(dropped);
        rig.deck().loadThread().wake();
        while (rig.engine.masterSyncs.load() - before < expected)
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        lost += int64_t(dropped);
        reached += rig.engine.masterSyncs.load() - before;
        state.ResumeTiming();
    }
    rig.stopFiles();
    state.counters["lost_per_burst"] = double(lost) / double(state.iterations());
    state.counters["reached_per_burst"] = double(reached) / double(state.iterations());
    state.SetLabel("1000 commands, load thread opening files");
}
BENCHMARK(BM_CommandBurst)->UseRealTime()->MinTime(0.3);

// Baseline: the same records pushed into a bare queue of the same size and
// popped again outside the timing.
void BM_BareQueueBurst(benchmark::State& state)
{
    PreAllocatedAtomicQueue<LoadRequest> queue;
    queue.reserve(LoadThread::kRequestNodes);
    LoadRequest request;
    request.kind = LoadRequestKind::Unload;
    for (auto _ : state) {
        for (int i = 0; i < kBurst; ++i) queue.push(request);
        state.PauseTiming();
        LoadRequest out;
        while (queue.tryPop(out)) {
        }
        state.ResumeTiming();
    }
    state.SetLabel("1000 bare queue pushes");
}
BENCHMARK(BM_BareQueueBurst)->UseRealTime()->MinTime(0.3);

} // namespace

int main(int argc, char** argv)
{
    if (!BenchSupport::initialize(argc, argv, BenchSupport::Repetitions::Interleaved)) return 1;
    // Every load job resolves a copy of its entry; released copies are
    // deleted by this thread, as in the program.
    startDeferredDeletion();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    stopDeferredDeletion();

    BenchSupport::printSummaryHeading(reporter, "BM_LoadTrack/1");
    const double busyP99 = reporter.counter("BM_LoadTrack/1", "p99_us");
    const double idleP99 = reporter.counter("BM_LoadTrack/0", "p99_us");
    reporter.ratio("loadTrack (GUI thread) p99 with the load thread opening files", busyP99 > 0 ? busyP99 : std::nan(""),
                   Target::below(kTargetP99Us), Timing::Wall, " us",
                   "median " + RatioReporter::format(reporter.seconds("BM_LoadTrack/1") * 1e6) + " us");
    reporter.ratio("loadTrack p99, busy load thread / idle load thread", RatioReporter::quotient(busyP99, idleP99),
                   Target::reported(), Timing::Wall);
    reporter.timeRatio("1000 commands on the audio thread / 1000 bare queue pushes", "BM_CommandBurst",
                       "BM_BareQueueBurst", Target::reported(), Timing::Wall);
    reporter.ratio("commands lost per burst of 1000 (pool of " + std::to_string(LoadThread::kRequestNodes) + ")",
                   reporter.counterIfRan("BM_CommandBurst", "lost_per_burst"), Target::atMost(0), Timing::None, "",
                   RatioReporter::format(reporter.counter("BM_CommandBurst", "reached_per_burst")) +
                       " reached the load thread");
    benchmark::Shutdown();
    return reporter.allMet() ? 0 : 2;
}
