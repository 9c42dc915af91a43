// Checking every track's file of a 100,000-track collection
// (ContentCollectionMgr::recheckAllTracks: a copy of each track checks its
// file and is committed), against a bare stat() of the same 100,000 paths,
// in the same run.
//
// The tracks are the generated collection's, each at a file of its own in a
// temporary tree (100 artists' folders of 1,000 files), all present. Target:
// the whole recheck under 3 s of wall time. Printed: each median, the ratio of
// the recheck to the bare stat and the cost per track.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <benchmark/benchmark.h>

#include "Base/Database/ContentCollection.h"
#include "Base/Database/ContentCollectionMgr.h"
#include "Base/Database/ContentEntryTrack.h"
#include "Base/Database/LocationRegistry.h"
#include "Base/Utils/RefCount.h"
#include "bench/BenchSupport.h"
#include "bench/GeneratedCollection.h"

using namespace GeneratedCollection;
namespace fs = std::filesystem;

namespace {

constexpr double kTargetSeconds = 3.0;
constexpr uint32_t kFolders = 100;

ContentCollectionMgr* g_manager = nullptr;
std::vector<std::string> g_paths;

// Each iteration times one recheckAllTracks call over the collection that main filled. One entry
// left absent or unverified clears allPresent for good, so a run that did not find its files ends
// as an error and not as a fast result.
void BM_RecheckAllTracks(benchmark::State& state)
{
    bool allPresent = true;
    for (auto _ : state) {
        g_manager->recheckAllTracks();
        // The check of the entries and the emptying of the deletion queue stay outside the
        // measured time, and the queue is drained before the next pass so that leftovers do not
        // pile up between iterations.
        state.PauseTiming();
        for (const SmartPtr<ContentEntry>& entry : g_manager->getCollection()->entriesInOrder())
            if (!entry->isPresent() || !entry->isVerified()) allPresent = false;
        deleteQueuedObjects(false);
        state.ResumeTiming();
    }
    if (!allPresent) state.SkipWithError("a track's file was not found");
    state.SetItemsProcessed(state.iterations() * int64_t(g_paths.size()));
}

void BM_BareStat_Baseline(benchmark::State& state)
{
    for (auto _ : state) {
        int found = 0;
        struct stat st;
        // The comparison binds before the +=, so each path whose stat() returns 0 adds one.
        for (const std::string& path : g_paths) found += ::stat(path.c_str(), &st) == 0;
        benchmark::DoNotOptimize(found);
        if (found != int(g_paths.size())) state.SkipWithError("a file is missing");
    }
    state.SetItemsProcessed(state.iterations() * int64_t(g_paths.size()));
}

} // namespace

int main(int argc, char** argv)
{
    if (!BenchSupport::initialize(argc, argv)) return 1;
    // The process id in the name keeps two runs at the same time out of each other's tree.
    const fs::path root = fs::temp_directory_path() / ("sorvane-trackcheck-" + std::to_string(::getpid()));
    fs::create_directories(root);
    LocationRegistry::instance().init();
    SmartPtr<ContentCollectionMgr> manager = ContentCollectionMgr::create(nullptr, true);
    manager->setOptionB(false);
    {
        ContentCollectionMgr::CommitHandle handle;
        manager->beginCommit(handle);
        g_paths.reserve(kTracks);
        for (uint32_t n = 0; n < kTracks; ++n) {
            TrackValues values = valuesOf(n);
            // Tracks go round the folders: 0, 100 and 200 land in "Artist 0", 101 in "Artist 1".
            const fs::path folder = root / ("Artist " + std::to_string(n % kFolders));
            // The first kFolders tracks meet each folder once, so every folder exists before a
            // later track, such as 100, writes into it.
            if (n < kFolders) fs::create_directories(folder);
            // The leading track number keeps file names distinct even where two tracks share a
            // name part.
            const fs::path file = folder / (std::to_string(n) + " " + Hcy::GP::toUtf8(values.location.namePart()) + ".mp3");
            // The temporary stream closes at the end of the statement, leaving a file of one byte.
            std::ofstream(file) << 'x';
            g_paths.push_back(file.string());
            // The location is made from the same path that went into g_paths, so both benchmarks
            // look at the same files.
            values.location = FileName(Hcy::GP::pathFromNative(file.string()));
            manager->applyChange(handle, makeTrack(values), 0);
        }
        manager->endCommit(handle);
    }
    // Borrowed from manager, which must outlive the benchmark runs.
    g_manager = manager.get();

    benchmark::RegisterBenchmark("BM_RecheckAllTracks", BM_RecheckAllTracks)->Unit(benchmark::kMillisecond)->Iterations(1);
    benchmark::RegisterBenchmark("BM_BareStat_Baseline", BM_BareStat_Baseline)->Unit(benchmark::kMillisecond)->Iterations(1);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf("\nCollection: %zu tracks, each at a file of its own in %u folders\n", g_paths.size(), kFolders);
    BenchSupport::printSummaryHeading(reporter, "BM_RecheckAllTracks");
    const double recheck = reporter.seconds("BM_RecheckAllTracks"), stat = reporter.seconds("BM_BareStat_Baseline");
    // Zero seconds would pass a limit of below 3 s, so a reading that is not positive is handed on
    // as NaN. For scale, 2 s over 100,000 tracks is 20 us a track.
    reporter.ratio("recheckAllTracks, whole collection", recheck > 0 ? recheck : std::nan(""),
                   Target::below(kTargetSeconds), Timing::Wall, " s",
                   RatioReporter::formatTime(recheck / double(g_paths.size())) + " a track");
    reporter.ratio("recheckAllTracks / a bare stat() of the same paths", RatioReporter::quotient(recheck, stat),
                   Target::reported(), Timing::Wall, "x", RatioReporter::timePair(recheck, stat));

    g_manager = nullptr;
    // The manager lets go of its entries first, then the deletion queue is drained, and only then
    // is the registry destroyed.
    manager->clear(false);
    manager.reset();
    deleteQueuedObjects(false);
    LocationRegistry::destroyInstance();
    std::error_code ec;
    // With the error_code overload a failed removal does not throw, and the exit code still
    // depends on the targets alone.
    fs::remove_all(root, ec);
    return reporter.allMet() ? 0 : 2;
}
