// The location registry and its lock against the standard library, in one run:
//
// - Register: addLocation of 500,000 generated paths into an empty registry,
//   beside std::map<String, uint32_t>::try_emplace of the same texts. Target:
//   at most 3x the map's time. Also prints the heap bytes each keeps per
//   location (the registry holds a whole FileName per location).
// - Resolve: getLocation from 8 threads, with and without one thread that
//   registers new paths meanwhile, beside a std::shared_mutex over a vector of
//   FileNames. Counts the blocking waits of the reading threads (voluntary
//   context switches): without a writer there must be none.
// - ReadLock: one uncontended TableLock lockRead/unlockRead pair beside
//   std::shared_mutex lock_shared/unlock_shared. Target: at most 1.0x.
//
// Each benchmark repeats; the ratios printed at the end are of the medians:
// CPU time for Register and ReadLock, wall time for the eight readers.

#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/BenchSupport.h"

#include "Base/Database/LocationRegistry.h"
#include "libs/gp/TableLock.h"
#include "libs/gp/FileName.h"

using Hcy::GP::FileName;
using Hcy::GP::String;
using Hcy::GP::W;

namespace {

constexpr size_t kRegistered = 500000;
constexpr uint32_t kResolvable = 100000;
constexpr int kReaders = 8;
constexpr int kRepetitions = 5;

// A music library's paths: artist folders, album folders, numbered tracks,
// registered in no particular order (as a collection file lists them).
String libraryPath(size_t n)
{
    static const char* const kExtensions[] = {".mp3", ".flac", ".m4a", ".wav", ".ogg"};
    const size_t artist = n / 120, album = (n / 12) % 10, track = n % 12;
    return W("/home/dj/Music/Artist " + std::to_string(artist) + "/Album " + std::to_string(album) + "/" +
             std::to_string(track + 1) + " Title of track " + std::to_string(n) + kExtensions[n % 5]);
}

const std::vector<size_t>& shuffledOrder()
{
    static const std::vector<size_t> order = [] {
        std::vector<size_t> o(kRegistered);
        for (size_t i = 0; i < o.size(); ++i) o[i] = i;
        std::shuffle(o.begin(), o.end(), std::mt19937_64(38));
        return o;
    }();
    return order;
}

const std::vector<FileName>& namesToRegister()
{
    static const std::vector<FileName> names = [] {
        std::vector<FileName> v;
        v.reserve(kRegistered);
        for (size_t n : shuffledOrder()) v.emplace_back(libraryPath(n));
        return v;
    }();
    return names;
}

const std::vector<String>& textsToRegister()
{
    static const std::vector<String> texts = [] {
        std::vector<String> v;
        v.reserve(kRegistered);
        for (const FileName& name : namesToRegister()) v.push_back(name.fullPath());
        return v;
    }();
    return texts;
}

size_t heapInUse() { return mallinfo2().uordblks; }

// ---- Register -------------------------------------------------------------------

void registerRegistry(benchmark::State& state)
{
    const auto& names = namesToRegister();
    for (auto _ : state) {
        state.PauseTiming();
        auto registry = std::make_unique<LocationRegistry>();
        registry->init();
        const size_t before = heapInUse();
        state.ResumeTiming();
        for (const FileName& name : names) benchmark::DoNotOptimize(registry->addLocation(name));
        state.PauseTiming();
        state.counters["bytes_per_location"] = double(heapInUse() - before) / double(names.size());
        if (registry->size() != names.size() + 1) state.SkipWithError("locations lost or merged");
        registry.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(int64_t(state.iterations() * names.size()));
}

void registerMap(benchmark::State& state)
{
    const auto& texts = textsToRegister();
    for (auto _ : state) {
        state.PauseTiming();
        auto map = std::make_unique<std::map<String, uint32_t>>();
        const size_t before = heapInUse();
        state.ResumeTiming();
        for (const String& text : texts) benchmark::DoNotOptimize(map->try_emplace(text, uint32_t(map->size() + 1)));
        state.PauseTiming();
        state.counters["bytes_per_location"] = double(heapInUse() - before) / double(texts.size());
        if (map->size() != texts.size()) state.SkipWithError("texts lost or merged");
        map.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(int64_t(state.iterations() * texts.size()));
}

// ---- Resolve --------------------------------------------------------------------

long voluntarySwitches()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_nvcsw;
}

// The registry and the baseline, filled once with the same paths.
struct Resolvers {
    LocationRegistry registry;
    std::shared_mutex baselineLock;
    std::vector<std::unique_ptr<FileName>> baseline;

    Resolvers()
    {
        registry.init();
        baseline.emplace_back(std::make_unique<FileName>());
        for (uint32_t n = 0; n < kResolvable; ++n) {
            FileName name(libraryPath(n));
            registry.addLocation(name);
            baseline.emplace_back(std::make_unique<FileName>(name));
        }
    }
    const FileName& resolveBaseline(uint32_t id)
    {
        std::shared_lock<std::shared_mutex> hold(baselineLock);
        static const FileName empty;
        return id != 0 && id < baseline.size() ? *baseline[id] : empty;
    }
    void registerBaseline(const FileName& name)
    {
        std::unique_lock<std::shared_mutex> hold(baselineLock);
        baseline.emplace_back(std::make_unique<FileName>(name));
    }
};

Resolvers& resolvers()
{
    static Resolvers* r = new Resolvers; // shared by the benchmark threads
    return *r;
}

// One thread that registers new paths while the readers run, one about every
// 50 microseconds (a collection import's pace; registering flat out would fill
// the memory over the repetitions).
class Writer {
public:
    template <class Register>
    explicit Writer(Register registerOne)
    {
        m_thread = std::thread([this, registerOne] {
            size_t n = 10000000 + s_runs.fetch_add(1) * 1000000;
            while (!m_stop.load(std::memory_order_relaxed)) {
                registerOne(FileName(libraryPath(n++)));
                m_registered.fetch_add(1, std::memory_order_relaxed);
                std::this_thread::sleep_for(std::chrono::microseconds(50));
            }
        });
    }
    ~Writer() { stop(); }
    // Stops the thread; the number of paths it registered.
    size_t stop()
    {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
        return m_registered.load();
    }

private:
    static inline std::atomic<size_t> s_runs{0};
    std::atomic<bool> m_stop{false};
    std::atomic<size_t> m_registered{0};
    std::thread m_thread;
};

template <bool Ours, bool WithWriter>
void resolve(benchmark::State& state)
{
    Resolvers& r = resolvers();
    std::unique_ptr<Writer> writer;
    if (WithWriter && state.thread_index() == 0) {
        if (Ours)
            writer = std::make_unique<Writer>([&r](const FileName& name) { r.registry.addLocation(name); });
        else
            writer = std::make_unique<Writer>([&r](const FileName& name) { r.registerBaseline(name); });
    }
    uint32_t id = uint32_t(state.thread_index()) * 7919 + 1;
    size_t length = 0;
    // Sampled inside the first and the last iteration: the framework's own
    // start and stop barriers block too, and must not be counted.
    const benchmark::IterationCount last = state.max_iterations - 1;
    benchmark::IterationCount i = 0;
    long switchesBefore = 0, switchesAfter = 0;
    for (auto _ : state) {
        if (i == 0) switchesBefore = voluntarySwitches();
        id = (id * 1103515245u + 12345u) % kResolvable + 1;
        length += Ours ? r.registry.getLocation(id).fullPath().size() : r.resolveBaseline(id).fullPath().size();
        if (i++ == last) switchesAfter = voluntarySwitches();
    }
    state.counters["blocking_waits"] =
        benchmark::Counter(double(switchesAfter - switchesBefore), benchmark::Counter::kAvgThreads);
    benchmark::DoNotOptimize(length);
    state.SetItemsProcessed(state.iterations());
    if (writer) state.counters["registered"] = double(writer->stop());
}

// ---- ReadLock -------------------------------------------------------------------

void readLockTableLock(benchmark::State& state)
{
    TableLock lock;
    for (auto _ : state) {
        lock.lockRead();
        lock.unlockRead();
    }
    state.SetItemsProcessed(state.iterations());
}

void readLockSharedMutex(benchmark::State& state)
{
    std::shared_mutex lock;
    for (auto _ : state) {
        lock.lock_shared();
        lock.unlock_shared();
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(registerRegistry)->Name("Register/LocationRegistry")->Iterations(1)->Repetitions(kRepetitions)->Unit(benchmark::kMillisecond);
BENCHMARK(registerMap)->Name("Register/std::map")->Iterations(1)->Repetitions(kRepetitions)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(resolve, true, false)->Name("Resolve/8readers/LocationRegistry")->Threads(kReaders)->UseRealTime()->Repetitions(kRepetitions);
BENCHMARK_TEMPLATE(resolve, false, false)->Name("Resolve/8readers/shared_mutex")->Threads(kReaders)->UseRealTime()->Repetitions(kRepetitions);
BENCHMARK_TEMPLATE(resolve, true, true)->Name("Resolve/8readers+writer/LocationRegistry")->Threads(kReaders)->UseRealTime()->Repetitions(kRepetitions);
BENCHMARK_TEMPLATE(resolve, false, true)->Name("Resolve/8readers+writer/shared_mutex")->Threads(kReaders)->UseRealTime()->Repetitions(kRepetitions);
BENCHMARK(readLockTableLock)->Name("ReadLock/TableLock")->Repetitions(kRepetitions);
BENCHMARK(readLockSharedMutex)->Name("ReadLock/std::shared_mutex")->Repetitions(kRepetitions);

} // namespace

int main(int argc, char** argv)
{
    if (!BenchSupport::initialize(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    BenchSupport::printSummaryHeading(reporter, "Register/LocationRegistry");
    reporter.timeRatio("addLocation x " + std::to_string(kRegistered) + " / std::map::try_emplace of the same texts",
                       "Register/LocationRegistry", "Register/std::map", Target::atMost(3.0), Timing::Cpu);
    reporter.ratio("heap bytes per location, registry / std::map",
                   RatioReporter::quotient(reporter.counter("Register/LocationRegistry", "bytes_per_location"),
                                           reporter.counter("Register/std::map", "bytes_per_location")),
                   Target::reported(), Timing::None, "x",
                   "registry " + RatioReporter::format(reporter.counter("Register/LocationRegistry", "bytes_per_location")) +
                       ", std::map " + RatioReporter::format(reporter.counter("Register/std::map", "bytes_per_location")));
    std::printf("  (%d reader threads on %d usable cores)\n", kReaders, BenchSupport::usableCores());
    for (const char* group : {"Resolve/8readers", "Resolve/8readers+writer"}) {
        const std::string g = group;
        const double ours = reporter.counter(g + "/LocationRegistry", "items_per_second");
        const double base = reporter.counter(g + "/shared_mutex", "items_per_second");
        std::string detail = "blocking waits per reader: ours " +
                             RatioReporter::format(reporter.counter(g + "/LocationRegistry", "blocking_waits")) +
                             ", shared_mutex " + RatioReporter::format(reporter.counter(g + "/shared_mutex", "blocking_waits"));
        if (reporter.counter(g + "/LocationRegistry", "registered") > 0)
            detail += "; paths the writer registered: ours " +
                      RatioReporter::format(reporter.counter(g + "/LocationRegistry", "registered")) + ", shared_mutex " +
                      RatioReporter::format(reporter.counter(g + "/shared_mutex", "registered"));
        reporter.ratio(g + ": getLocation rate / shared_mutex over a vector", RatioReporter::quotient(ours, base),
                       Target::reported(), Timing::Wall, "x", detail);
    }
    reporter.ratio("blocking waits per reader without a writer", reporter.counterIfRan("Resolve/8readers/LocationRegistry",
                                                                                       "blocking_waits"),
                   Target::atMost(0), Timing::None, "");
    reporter.timeRatio("uncontended read lock + unlock, TableLock / std::shared_mutex", "ReadLock/TableLock",
                       "ReadLock/std::shared_mutex", Target::atMost(1.0), Timing::Cpu);
    benchmark::Shutdown();
    return reporter.allMet() ? 0 : 2;
}
