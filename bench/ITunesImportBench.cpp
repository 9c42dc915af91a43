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

#include "bench/BenchSupport.h"
#include "bench/ITunesLibraryGenerator.h"

#include "Base/Database/ContentCollectionMgr.h"
#include "Base/Database/ITunes/ITunesImportData.h"
#include "Base/Database/ITunes/ITunesImportThread.h"
#include "Base/Database/LocationRegistry.h"
#include "Base/Utils/InvokeInGuiThread.h"
#include "libs/uia/AsyncEvent.h"
#include "libs/xml/SaxParseHandler.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

namespace {

using Hcy::GP::FileName;

std::string g_plistPath;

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

BENCHMARK(BM_ITunesImportXml)->Unit(benchmark::kMillisecond);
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

    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf("\nLibrary: %zu tracks, %zu playlists, %.1f MB\n", tracks, playlists, double(plist.size()) / 1e6);
    BenchSupport::printSummaryHeading(reporter, "BM_ITunesImportXml");
    reporter.timeRatio("library file into entries and records / bare parse, do-nothing handler",
                       "BM_ITunesImportXml", "BM_BareParse_Baseline", Target::atMost(4.0), Timing::Cpu);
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
