// The iTunes library import end to end: a 100,000-track library file (20
// keys a track, 1,000 playlists of 100 items) parsed into the typed tree,
// mapped to track entries through the key table and to playlist records,
// finished, and the tree released. The peer is a bare parse of the same file
// through the same parser set-up with a handler that does nothing, so the
// ratio is the cost of the tree and the mapping (CPU time, target at most
// 4x). Released trees and entries are deleted between iterations, outside
// the timing: in the program the deferred-deletion thread does that.
//
// The import thread's whole run on the same file (the import, "$ALL", the
// 1,000 playlist lists made, linked and filled, the completion posted) is
// timed on the benchmark's thread beside the import alone: the ratio is the
// cost of building the source's lists (CPU time, reported). Then the user's
// selection: the time from the browser's request to the thread taking the
// selected list next, 100 requests while the lists fill, with the thread at
// the idle priority the browser starts it with and at normal priority
// (wall time, p95, target at most 10 ms).
//
// A large library's shape beside it: 100,000 tracks whose artists and
// titles hold letters outside ASCII (percent-escaped in the locations) and
// 600 playlists of 1 to 5,000 items (1.5 million items). Its import is
// timed against a bare Xerces-C SAX2 parse of the same bytes that only
// counts elements (bench/BareFileBaselines.h): CPU time, target at most 4x.
// Once, outside the timings, the peak resident memory the import adds over
// what the process held before it: target under 400 MB.

#include "bench/BareFileBaselines.h"
#include "bench/BenchSupport.h"
#include "bench/ResidentMemory.h"
#include "bench/CollectionFileBenchSupport.h"
#include "bench/ITunesLibraryGenerator.h"

#include "Base/Database/ContentCollectionMgr.h"
#include "Base/Database/ITunes/ITunesImportData.h"
#include "Base/Database/ITunes/ITunesImportThread.h"
#include "Base/Database/LocationRegistry.h"
#include "Base/Utils/InvokeInGuiThread.h"
#include "libs/uia/AsyncEvent.h"
#include "libs/xml/SaxParseHandler.h"

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>
#include <vector>

namespace {

using Hcy::GP::FileName;

std::string g_plistPath;
std::string g_largePath;

class NoHandler : public XERCES_CPP_NAMESPACE::HandlerBase {};

void BM_ITunesImportXml(benchmark::State& state)
{
    for (auto _ : state) {
        {
            ITunesImportData data;
            benchmark::DoNotOptimize(data.importITunesXml(FileName(Hcy::GP::W(g_plistPath)), nullptr, nullptr));
            benchmark::DoNotOptimize(data.tracks.size());
            state.PauseTiming();
        }
        deleteQueuedObjects(false);
        state.ResumeTiming();
    }
}
void BM_BareParse_Baseline(benchmark::State& state)
{
    for (auto _ : state) {
        NoHandler handler;
        SaxSerializationHelper::parseFile(FileName(Hcy::GP::W(g_plistPath)), &handler, XmlLimits::propertyList(),
                                          DoctypeRule::ExternalIdentifierOnly);
    }
}

// The thread's run on this thread: the work is the same, and its CPU time
// is the benchmark thread's.
void BM_ImportThreadRun(benchmark::State& state)
{
    size_t lists = 0;
    for (auto _ : state) {
        {
            ITunesImportSource source(nullptr);
            source.databaseFile = FileName(Hcy::GP::W(g_plistPath));
            ITunesImportThread thread(nullptr, source);
            thread.run();
            lists = source.entries.size();
            state.PauseTiming();
            Hcy::UIA::processPendingEvents();
        }
        deleteQueuedObjects(false);
        state.ResumeTiming();
    }
    state.counters["lists"] = double(lists);
}

void BM_LargeImport(benchmark::State& state)
{
    for (auto _ : state) {
        {
            ITunesImportData data;
            benchmark::DoNotOptimize(data.importITunesXml(FileName(Hcy::GP::W(g_largePath)), nullptr, nullptr));
            state.PauseTiming();
        }
        deleteQueuedObjects(false);
        state.ResumeTiming();
    }
}
void BM_LargeBareSax2Parse(benchmark::State& state)
{
    for (auto _ : state) benchmark::DoNotOptimize(BareFileBaselines::parseXerces(g_largePath));
}

uint64_t rssKb(const char* field) { return ResidentMemory::kilobytes(field); }
bool resetPeakRss() { return ResidentMemory::resetPeak(); }

BENCHMARK(BM_ITunesImportXml)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LargeImport)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_LargeBareSax2Parse)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_BareParse_Baseline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImportThreadRun)->Unit(benchmark::kMillisecond);

// Milliseconds from each selection to the thread taking it, `count` of them,
// over as many runs of the thread (started at the priority class) as that
// takes. Selections go to lists spread over the 1,000, one every
// millisecond while the lists fill.
std::vector<double> selectionDelays(int32_t priorityClass, size_t count)
{
    std::vector<double> delays;
    uint32_t next = 0;
    for (int run = 0; run < 50 && delays.size() < count; ++run) {
        {
            ITunesImportSource source(nullptr);
            source.databaseFile = FileName(Hcy::GP::W(g_plistPath));
            auto thread = std::make_unique<ITunesImportThread>(nullptr, source);
            if (!thread->startThread(priorityClass)) break;
            // The fills begin once every list is made.
            const auto ready = [&] {
                Hcy::GP::CriticalSectionGuard hold(source.lock);
                return source.entries.size() == 1000 || source.finished.load();
            };
            while (!ready()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            while (delays.size() < count && !source.finished.load()) {
                next = (next + 397) % 1000;
                const auto asked = std::chrono::steady_clock::now();
                source.selectList(int32_t(next));
                while (source.priorityRequest.load() && !source.finished.load()) std::this_thread::yield();
                const auto taken = std::chrono::steady_clock::now();
                // A request the thread did not take before it ended is no sample.
                if (source.finished.load()) break;
                delays.push_back(std::chrono::duration<double, std::milli>(taken - asked).count());
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            thread->abortAndJoin();
            Hcy::UIA::processPendingEvents();
        }
        deleteQueuedObjects(false);
    }
    return delays;
}

double percentile95(std::vector<double> values)
{
    if (values.empty()) return std::nan("");
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(double(values.size()) * 0.95))];
}

} // namespace

int main(int argc, char** argv)
{
    if (!BenchSupport::initialize(argc, argv)) return 1;
    const auto dir = std::filesystem::temp_directory_path() / ("sorvane-itunesimport-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    g_plistPath = (dir / "iTunes Music Library.xml").string();
    const std::string plist = ITunesLibraryGenerator::generate({});
    std::ofstream(g_plistPath, std::ios::binary) << plist;
    LocationRegistry::instance().init();
    // This thread is the GUI thread: the thread's favourites refresh is
    // queued to it.
    Hcy::UIA::createAsyncEventWindow();
    InvokeInGuiThread guiJobs;

    // The import must make what was generated: every track, every playlist.
    size_t tracks = 0, playlists = 0;
    {
        ITunesImportData data;
        const bool ok = data.importITunesXml(FileName(Hcy::GP::W(g_plistPath)), nullptr, nullptr);
        tracks = data.tracks.size();
        playlists = data.playlists.size();
        if (!ok || tracks != 100000 || playlists != 1000) {
            std::fprintf(stderr, "the generated library did not import (%zu tracks, %zu playlists)\n", tracks,
                         playlists);
            return 1;
        }
    }
    deleteQueuedObjects(false);

    // The large library: written, then imported once to check it and to
    // measure the memory the import takes.
    ITunesLibraryGenerator::Shape large;
    large.playlists = 600;
    large.mostItemsPerPlaylist = 5000;
    large.nonAsciiNames = true;
    g_largePath = (dir / "Large Library.xml").string();
    std::ofstream(g_largePath, std::ios::binary) << ITunesLibraryGenerator::generate(large);
    const double largeMb = double(std::filesystem::file_size(g_largePath)) / 1e6;
    // Released nodes are freed meanwhile, as the program's deferred-deletion
    // thread frees them.
    std::optional<CollectionFileBenchSupport::DeletionThread> deleter(std::in_place);
    // The generated texts are freed: their pages go back to the system, so
    // that the import cannot reuse them unseen and the peak is its own.
    malloc_trim(0);
    const bool peakReset = resetPeakRss();
    const uint64_t before = rssKb("VmRSS:");
    uint64_t peak = 0;
    {
        ITunesImportData data;
        const bool ok = data.importITunesXml(FileName(Hcy::GP::W(g_largePath)), nullptr, nullptr);
        peak = rssKb("VmHWM:");
        if (!ok || data.tracks.size() != 100000 || data.playlists.size() != 600 ||
            data.tracks.begin()->second->getLocationId() == 0) {
            std::fprintf(stderr, "the large library did not import (%zu tracks, %zu playlists)\n",
                         data.tracks.size(), data.playlists.size());
            return 1;
        }
    }
    deleter.reset();
    const double addedMb = peak > before ? double(peak - before) / 1024.0 : 0.0;

    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf("\nLibrary: %zu tracks, %zu playlists, %.1f MB\n", tracks, playlists, double(plist.size()) / 1e6);
    BenchSupport::printSummaryHeading(reporter, "BM_ITunesImportXml");
    reporter.timeRatio("library file into entries and records / bare parse, do-nothing handler",
                       "BM_ITunesImportXml", "BM_BareParse_Baseline", Target::atMost(4.0), Timing::Cpu);
    std::printf("Large library: 100000 tracks, 600 playlists of up to 5000 items, %.1f MB; resident %.1f MB before "
                "its import, peak %.1f MB%s\n",
                largeMb, double(before) / 1024.0, double(peak) / 1024.0,
                peakReset ? "" : " (the peak could not be reset: it is the process's)");
    reporter.timeRatio("large library into entries and records / bare Xerces SAX2 parse of the same bytes",
                       "BM_LargeImport", "BM_LargeBareSax2Parse", Target::atMost(4.0), Timing::Cpu);
    reporter.ratio("peak resident memory the large library's import adds", addedMb, Target::below(400.0),
                   Timing::None, " MB");
    reporter.timeRatio("import thread's whole run (import, \"$ALL\", 1,000 lists) / the import alone",
                       "BM_ImportThreadRun", "BM_ITunesImportXml", Target::reported(), Timing::Cpu);
    reporter.ratio("import thread's whole run", reporter.seconds("BM_ImportThreadRun", Timing::Wall) * 1e3,
                   Target::reported(), Timing::Wall, " ms",
                   "lists " + std::to_string(int(reporter.counter("BM_ImportThreadRun", "lists"))));
    struct Priority {
        const char* name;
        int32_t priorityClass;
    } priorities[] = {{"idle", Hcy::GP::ThreadDefinitions::ClassIdle},
                      {"normal", Hcy::GP::ThreadDefinitions::ClassNormal}};
    for (const Priority& p : priorities) {
        const std::vector<double> delays = selectionDelays(p.priorityClass, 100);
        const double p95 = delays.size() == 100 ? percentile95(delays) : std::nan("");
        const double worst = delays.empty() ? 0.0 : *std::max_element(delays.begin(), delays.end());
        char detail[96];
        std::snprintf(detail, sizeof detail, "%zu selections, thread at %s priority, worst %.2f ms", delays.size(),
                      p.name, worst);
        reporter.ratio(std::string("selection taken by the filling thread, p95 (") + p.name + ")", p95,
                       Target::atMost(10.0), Timing::Wall, " ms", detail);
    }
    Hcy::UIA::destroyAsyncEventWindow();
    std::filesystem::remove_all(dir);
    return 0;
}
