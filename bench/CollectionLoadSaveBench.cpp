// Loading and saving a whole collection file through the manager's locked
// file operation, against a bare parse of the same file in the same run.
//
// The benchmark generates 100,000 tracks, 1,000 playlists of 100 rows (in 50
// folders of 20) and a history list of 50,000 rows with their play records,
// and saves them. Timed:
//   - the load: loadOrStoreFileLocked reading the file into a new manager
//     (clearFirst, every track built and stored, every list and row
//     rebuilt), target at most 3.5 times the bare parse;
//   - the save: loadOrStoreFileLocked writing the manager to the file (a
//     temporary flushed to disk and renamed over it), target at most 2 times
//     the bare parse;
//   - the baseline: the bare parse of the file with the project's SAX layer
//     and nodes that do nothing.
// The repetitions of the three cases are interleaved, so that a machine busy
// with other work weighs on each alike.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "Base/Database/ContentCollection.h"
#include "Base/Database/ContentCollectionMgr.h"
#include "Base/Database/ContentEntryTrack.h"
#include "Base/Database/ContentList.h"
#include "Base/Database/ContentListHistory.h"
#include "Base/Database/LocationRegistry.h"
#include "Base/Utils/RefCount.h"
#include "bench/BareSaxParse.h"
#include "bench/BenchSupport.h"
#include "bench/CollectionFileBenchSupport.h"
#include "bench/GeneratedCollection.h"
#include "libs/gp/FileName.h"
#include "libs/xml/Init_XML.h"

using Hcy::GP::FileName;
using Hcy::GP::String;
using Hcy::GP::W;

namespace {

using namespace GeneratedCollection;

constexpr double kLoadTarget = 3.5;
constexpr double kSaveTarget = 2.0;
constexpr int32_t kFolders = 50;
constexpr int32_t kListsPerFolder = 20;
constexpr int32_t kRowsPerList = 100;
constexpr int32_t kHistoryRows = 50000;

FileName g_file;
FileName g_saveFile;
uint64_t g_fileBytes = 0;
SmartPtr<ContentCollectionMgr> g_source;

void fillSource()
{
    g_source = ContentCollectionMgr::create(nullptr, false);
    g_source->setFileOperationActive(true);
    for (uint32_t n = 0; n < kTracks; ++n) g_source->commitChange(makeTrack(valuesOf(n)), 0);
    g_source->setFileOperationActive(false);
    const std::vector<SmartPtr<ContentEntry>> entries = g_source->getCollection()->entriesInOrder();
    uint32_t pick = 1;
    for (int32_t f = 0; f < kFolders; ++f) {
        for (int32_t l = 0; l < kListsPerFolder; ++l) {
            const String path = W("Crate " + std::to_string(f) + "\\List " + std::to_string(l));
            SmartPtr<ContentList> list = g_source->createList(ContentListTypePlain, path, false, String());
            for (int32_t r = 0; r < kRowsPerList; ++r) {
                pick = mix32(pick);
                list->insertEntry(entries[pick % entries.size()], -1, false, false, nullptr, 0);
            }
        }
    }
    SmartPtr<ContentList> history = g_source->createList(ContentListTypeHistory, u"HISTORY", false, String());
    auto* records = static_cast<ContentListHistory*>(history.get());
    for (int32_t r = 0; r < kHistoryRows; ++r) {
        pick = mix32(pick);
        history->insertEntry(entries[pick % entries.size()], -1, false, false, nullptr, 0);
        records->setPlayRecord(r, float(r % 86400), uint32_t(1 + 256 * (1 + r % 12) + 65536 * 2024),
                               float(120 + r % 300), r % 4, uint8_t(r % 2));
    }
}

void BM_LoadCollection(benchmark::State& state)
{
    int32_t result = -1;
    size_t tracks = 0;
    for (auto _ : state) {
        state.PauseTiming();
        SmartPtr<ContentCollectionMgr> manager = ContentCollectionMgr::create(nullptr, false);
        state.ResumeTiming();
        result = manager->loadOrStoreFileLocked(g_file, false, true, false, nullptr);
        state.PauseTiming();
        tracks = manager->getCollection()->size();
        manager->clear(false);
        manager.reset();
        deleteQueuedObjects(false);
        state.ResumeTiming();
    }
    if (result != 0) state.SkipWithError("the collection file could not be loaded");
    state.counters["tracks"] = double(tracks);
    state.SetBytesProcessed(int64_t(state.iterations() * g_fileBytes));
}

void BM_SaveCollection(benchmark::State& state)
{
    int32_t result = 0;
    for (auto _ : state) {
        const int32_t one = g_source->loadOrStoreFileLocked(g_saveFile, true, false, false, nullptr);
        if (one != 0) result = one;
    }
    if (result != 0) state.SkipWithError("the collection file could not be saved");
    state.SetBytesProcessed(int64_t(state.iterations() * g_fileBytes));
}

} // namespace

int main(int argc, char** argv)
{
    if (!BenchSupport::initialize(argc, argv, BenchSupport::Repetitions::Interleaved)) return 1;
    ensureXMLPlatform();
    LocationRegistry::instance().init();
    CollectionFileBenchSupport::DeletionThread deleter;

    const auto dir = std::filesystem::temp_directory_path() / ("sorvane-loadsave-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    g_file = FileName(W((dir / "collection.kxl").string()));
    g_saveFile = FileName(W((dir / "collectionNew.kxl").string()));

    fillSource();
    if (g_source->loadOrStoreFileLocked(g_file, true, false, false, nullptr) != 0) {
        std::fprintf(stderr, "could not write the collection file\n");
        return 1;
    }
    g_fileBytes = std::filesystem::file_size(dir / "collection.kxl");

    // The load must give back what was saved before it is timed.
    {
        SmartPtr<ContentCollectionMgr> check = ContentCollectionMgr::create(nullptr, false);
        const int32_t result = check->loadOrStoreFileLocked(g_file, false, true, false, nullptr);
        SmartPtr<ContentList> history = check->getListByPath(u"HISTORY");
        SmartPtr<ContentList> list = check->getListByPath(u"Crate 49\\List 19");
        const FileName again(W((dir / "again.kxl").string()));
        const bool same = result == 0 && check->getCollection()->size() == kTracks && history &&
                          history->rowCount() == kHistoryRows && list && list->rowCount() == kRowsPerList &&
                          check->loadOrStoreFileLocked(again, true, false, false, nullptr) == 0 &&
                          std::filesystem::file_size(dir / "again.kxl") == g_fileBytes;
        check->clear(false);
        if (!same) {
            std::fprintf(stderr, "the file loaded back does not save the same file again\n");
            return 1;
        }
    }

    BareSaxParse::registerBaseline(g_file, g_fileBytes)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_LoadCollection", BM_LoadCollection)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_SaveCollection", BM_SaveCollection)->Unit(benchmark::kMillisecond);

    BenchSupport::MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf("\nCollection file: %u tracks, %d playlists of %d rows, a history of %d rows, %.1f MB\n", kTracks,
                kFolders * kListsPerFolder, kRowsPerList, kHistoryRows, double(g_fileBytes) / 1e6);
    BenchSupport::printSummaryHeading(reporter, "BM_BareSaxParse_Baseline");
    const double base = reporter.seconds("BM_BareSaxParse_Baseline");
    const double loadTime = reporter.seconds("BM_LoadCollection");
    const double saveTime = reporter.seconds("BM_SaveCollection");
    std::printf("  bare SAX parse of the file (baseline): %.0f ms\n", base * 1e3);
    bool met = base > 0;
    met = CollectionFileBenchSupport::printRatioToBareParse("load (loadOrStoreFileLocked): ", loadTime, base, kLoadTarget) &&
          met;
    met = CollectionFileBenchSupport::printRatioToBareParse("save (flushed and renamed):   ", saveTime, base, kSaveTarget) &&
          met;

    g_source->clear(false);
    g_source.reset();
    deleter.stop();
    LocationRegistry::destroyInstance();
    std::filesystem::remove_all(dir);
    return met ? 0 : 2;
}
