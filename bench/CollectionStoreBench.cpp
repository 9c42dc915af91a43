// Storing the collection as the application does on "Save Collection" and
// at quit, against the collection writer alone, on the same collection of
// 100,000 tracks (the size from --tracks=n) in the same run.
//
//   - StoreWithBackups: the application's store task behind its progress
//     dialog (no window: the dialog's worker thread runs the task while this
//     thread waits for it): the collection written to "collectionNew.kxl",
//     the old "collection.kxl" moved into a backup folder that already holds
//     the 50 backups kept (the oldest is deleted), then the new file renamed
//     in its place; progress reported to the dialog throughout;
//   - Write: the collection manager's own file write of the same collection
//     (through a flushed temporary renamed over the file).
// Target: the store at most 1.1 times the write, judged on the process's
// CPU time (the store's work runs on the dialog's worker thread, not on the
// benchmark's; the machine is shared, so elapsed times swing with the
// other work on it and the disk). The ratio of elapsed times is reported
// beside it.
//
// Before each timed store one track is committed again (a collection that
// did not change is not stored at all); between timed stores the backup just made is cut to nothing and dated
// back, so the folder keeps 50 backups without filling the disk, and each
// store waits for the clock's next second (backups of the same second would
// share a name).

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "Base/App/ProgressTasks.h"
#include "Base/Database/ContentCollection.h"
#include "Base/Database/ContentCollectionMgr.h"
#include "Base/Database/ContentEntryTrack.h"
#include "Base/Database/LocationRegistry.h"
#include "Base/Utils/RefCount.h"
#include "bench/BenchSupport.h"
#include "bench/CollectionFileBenchSupport.h"
#include "bench/GeneratedCollection.h"
#include "libs/gp/FileName.h"
#include "libs/xml/Init_XML.h"

using Hcy::GP::FileName;
using Hcy::GP::W;
namespace fs = std::filesystem;

namespace {

constexpr double kStoreTarget = 1.1;
constexpr int kBackupsKept = 50;

struct Setup {
    uint32_t tracks = 0;
    fs::path root, backups, writeOnly;
    SmartPtr<ContentCollectionMgr> collection;
    std::unique_ptr<ApplicationProgressTasks> tasks;
    std::time_t lastStore = 0;
};

// Waits for the second after the last store.
void nextSecond(Setup& s)
{
    while (std::time(nullptr) <= s.lastStore) std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

// The backup the last store made, emptied and dated before every other.
void retireNewestBackup(const Setup& s)
{
    fs::path newest;
    fs::file_time_type newestTime = fs::file_time_type::min();
    for (const auto& e : fs::directory_iterator(s.backups)) {
        const auto t = e.last_write_time();
        if (t > newestTime) newestTime = t, newest = e.path();
    }
    if (newest.empty()) return;
    fs::resize_file(newest, 0);
    fs::last_write_time(newest, fs::file_time_type::clock::now() - std::chrono::hours(24 * 3650));
}

size_t backupCount(const Setup& s)
{
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(s.backups)) n += e.is_regular_file();
    return n;
}

void BM_StoreWithBackups(benchmark::State& state, Setup* s)
{
    bool stored = true;
    for (auto _ : state) {
        state.PauseTiming();
        nextSecond(*s);
        // A store of an unchanged collection writes nothing: one track is
        // committed again, so that each store writes the file.
        s->collection->setFileOperationActive(true);
        s->collection->commitChange(GeneratedCollection::makeTrack(GeneratedCollection::valuesOf(0)), 0);
        s->collection->setFileOperationActive(false);
        state.ResumeTiming();
        stored = s->tasks->runCollectionStoreStage() && stored;
        state.PauseTiming();
        s->lastStore = std::time(nullptr);
        retireNewestBackup(*s);
        state.ResumeTiming();
    }
    if (!stored) state.SkipWithError("a store failed");
    if (backupCount(*s) != size_t(kBackupsKept)) state.SkipWithError("the backup folder does not hold 50 backups");
}

void BM_Write(benchmark::State& state, Setup* s)
{
    const FileName file(W(s->writeOnly.string()));
    bool written = true;
    for (auto _ : state)
        written = s->collection->loadOrStoreFileLocked(file, true, false, false, nullptr) ==
                      ContentCollectionMgr::FileReadCurrent &&
                  written;
    if (!written) state.SkipWithError("the collection could not be written");
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<uint32_t> sizes = BenchSupport::takeSizes(argc, argv, "--tracks", {100000});
    if (!BenchSupport::initialize(argc, argv, BenchSupport::Repetitions::Interleaved)) return 1;
    ensureXMLPlatform();
    LocationRegistry::instance().init();
    CollectionFileBenchSupport::DeletionThread deleter;

    const fs::path dir = fs::temp_directory_path() / ("sorvane-storebench-" + std::to_string(::getpid()));
    Setup s;
    s.tracks = sizes.back();
    s.root = dir / "root";
    s.backups = s.root / "Backup" / "Collection";
    s.writeOnly = dir / "writeOnly.kxl";
    fs::create_directories(s.backups);

    s.collection = ContentCollectionMgr::create(nullptr, false);
    s.collection->setFileOperationActive(true);
    for (uint32_t n = 0; n < s.tracks; ++n)
        s.collection->commitChange(GeneratedCollection::makeTrack(GeneratedCollection::valuesOf(n)), 0);
    s.collection->setFileOperationActive(false);

    ProgressTaskFolders folders;
    folders.root = FileName(W(s.root.string() + "/"));
    folders.collectionBackups = FileName(W(s.backups.string() + "/"));
    s.tasks = std::make_unique<ApplicationProgressTasks>(nullptr);
    s.tasks->setFolders(folders);
    s.tasks->setCollection(s.collection);

    // The first store makes the collection file (no backup); then the
    // folder gets the 50 backups a long-used installation has.
    if (!s.tasks->runCollectionStoreStage()) {
        std::fprintf(stderr, "the first store failed\n");
        return 1;
    }
    s.lastStore = std::time(nullptr);
    const auto now = fs::file_time_type::clock::now();
    for (int i = 0; i < kBackupsKept; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "collection_2011y%02dm%02dd_10h00m00s.kxl", 1 + i / 28, 1 + i % 28);
        fs::copy_file(s.root / "collection.kxl", s.backups / name);
        fs::resize_file(s.backups / name, 0);
        fs::last_write_time(s.backups / name, now - std::chrono::hours(24 * (kBackupsKept + 100 - i)));
    }
    const uintmax_t fileBytes = fs::file_size(s.root / "collection.kxl");
    std::printf("Collection of %u tracks, %.1f MB a file\n", s.tracks, double(fileBytes) / 1e6);

    const std::string n = "/" + std::to_string(s.tracks);
    benchmark::RegisterBenchmark(("StoreWithBackups" + n).c_str(), BM_StoreWithBackups, &s)
        ->Unit(benchmark::kMillisecond)
        ->MeasureProcessCPUTime()
        ->UseRealTime();
    benchmark::RegisterBenchmark(("Write" + n).c_str(), BM_Write, &s)
        ->Unit(benchmark::kMillisecond)
        ->MeasureProcessCPUTime()
        ->UseRealTime();

    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const std::string count = std::to_string(s.tracks);
    BenchSupport::printSummaryHeading(reporter, "Write" + n);
    const double store = reporter.cpuSeconds("StoreWithBackups" + n), write = reporter.cpuSeconds("Write" + n);
    const double storeWall = reporter.seconds("StoreWithBackups" + n), writeWall = reporter.seconds("Write" + n);
    std::printf(" %s tracks: store with backups %.3f s CPU (%.3f s elapsed), write alone %.3f s CPU (%.3f s elapsed)\n",
                count.c_str(), store, storeWall, write, writeWall);
    reporter.ratio(count + " tracks: store with a backup among 50 kept / the collection writer alone",
                   RatioReporter::quotient(store, write), Target::atMost(kStoreTarget), Timing::Cpu, "x",
                   RatioReporter::timePair(store, write) + ", process CPU");
    reporter.ratio(count + " tracks: the same, elapsed", RatioReporter::quotient(storeWall, writeWall),
                   Target::reported(), Timing::Wall, "x", RatioReporter::timePair(storeWall, writeWall));

    s.tasks.reset();
    s.collection->clear(false);
    s.collection.reset();
    deleter.stop();
    LocationRegistry::destroyInstance();
    fs::remove_all(dir);
    return reporter.allMet() ? 0 : 2;
}
