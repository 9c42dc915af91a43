// The bulk list operations over 100,000 tracks, each against a baseline in
// the same run.
//
// The benchmark commits the 100,000 generated tracks into a collection
// manager and enables its "$COLLECTION" list: 100,000 rows. Then it times:
//   - ContentListDynamic::refresh from that list; target under 150 ms.
//     Baseline: the bare work of the result, a vector of the 100,000 row
//     records and a hashed index from id to row built from "$COLLECTION"'s
//     ids.
//   - importFolder of 10,000 new files (empty ".mp3" files in a temporary
//     folder) into the middle (row 50,000) of a 100,000-row list; target
//     under 1 s. Baseline: importFolder of the same files appended to the
//     same list, where no row moves. Between repetitions the imported
//     entries leave the collection again, so every import makes 10,000 new
//     entries.
// Printed: each median time, its ratio to its baseline and the targets: the
// refresh on the benchmark thread's CPU time, the import (which reads the
// folder) on wall time.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unordered_map>
#include <vector>

#include <benchmark/benchmark.h>
#include <unistd.h>

#include "Base/Database/ContentCollection.h"
#include "Base/Database/ContentCollectionMgr.h"
#include "Base/Database/ContentList.h"
#include "Base/Database/ContentListDynamic.h"
#include "Base/Database/LocationRegistry.h"
#include "Base/Utils/RefCount.h"
#include "bench/BenchSupport.h"
#include "bench/GeneratedCollection.h"
#include "libs/gp/FileType.h"

using namespace GeneratedCollection;
namespace fs = std::filesystem;

namespace {

constexpr double kRefreshTargetMs = 150.0;
constexpr double kImportTargetMs = 1000.0;
constexpr int32_t kImportedFiles = 10000;
constexpr int32_t kImportRow = 50000;

ContentCollectionMgr* g_manager = nullptr;
ContentList* g_collectionList = nullptr;
ContentListDynamic* g_dynamic = nullptr;
const Hcy::GP::FileTypeGroup* g_audio = nullptr;
fs::path g_folder;
int32_t g_lastImported = 0;

void BM_DynamicRefresh(benchmark::State& state)
{
    for (auto _ : state) {
        g_dynamic->refresh();
        benchmark::DoNotOptimize(g_dynamic->rowCount());
    }
    state.counters["rows"] = double(g_dynamic->rowCount());
}

void BM_RowsAndIndex_Baseline(benchmark::State& state)
{
    std::vector<uint32_t> ids;
    size_t rows = 0;
    for (auto _ : state) {
        g_collectionList->collectRowIds(ids);
        std::vector<ListEntryRecord> records;
        records.reserve(ids.size());
        std::unordered_map<uint32_t, int32_t> index;
        index.reserve(ids.size());
        for (uint32_t id : ids) {
            index.emplace(id, int32_t(records.size()));
            records.push_back({id, 0});
        }
        rows = records.size();
        benchmark::DoNotOptimize(records.data());
        benchmark::DoNotOptimize(index.size());
    }
    state.counters["rows"] = double(rows);
}

// A fresh 100,000-row list; the previous import's entries leave the
// collection first.
SmartPtr<ContentList> freshTarget(const SmartPtr<ContentList>& previous)
{
    if (previous) {
        std::vector<uint32_t> ids;
        previous->collectRowIds(ids);
        for (uint32_t id : ids)
            if (!g_collectionList->findRowsOfEntry(id)) g_manager->removeEntry(id);
    }
    SmartPtr<ContentList> list = createContentList(nullptr, 0, SmartPtr<ContentCollectionMgr>(g_manager), 0, u"");
    g_collectionList->copyTo(list, false, nullptr);
    return list;
}

void importInto(benchmark::State& state, int32_t row)
{
    SmartPtr<ContentList> list;
    const FileName folder(W(g_folder.string() + "/"));
    for (auto _ : state) {
        state.PauseTiming();
        list = freshTarget(list);
        state.ResumeTiming();
        g_lastImported = list->importFolder(folder, row, false, g_audio, false, nullptr, nullptr);
        benchmark::DoNotOptimize(list->rowCount());
    }
    // Outside the timed loop: the next case starts from the same collection.
    freshTarget(list);
    list.reset();
    deleteQueuedObjects(false);
    state.counters["imported"] = double(g_lastImported);
}

void BM_ImportFolderIntoTheMiddle(benchmark::State& state) { importInto(state, kImportRow); }
void BM_ImportFolderAppended_Baseline(benchmark::State& state) { importInto(state, -1); }

double elapsedMs(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count();
}

} // namespace

int main(int argc, char** argv)
{
    if (!BenchSupport::initialize(argc, argv)) return 1;
    LocationRegistry::instance().init();
    Hcy::GP::registerStandardFileTypes();
    Hcy::GP::FileTypeRegistration batch = Hcy::GP::beginFileTypeRegistration();
    Hcy::GP::FileType* mp3 = Hcy::GP::registerFileType(u"MP3 File", u"MP3 Files", u"mp3");
    Hcy::GP::FileTypeGroup* audio = Hcy::GP::registerFileTypeGroup(u"Track File", u"Track Files");
    Hcy::GP::addFileTypeToGroup(mp3, audio);
    Hcy::GP::endFileTypeRegistration(batch);
    g_audio = audio;

    char folderTemplate[] = "/tmp/sorvane-bulk-bench-XXXXXX";
    if (!::mkdtemp(folderTemplate)) return 1;
    const fs::path root = folderTemplate;
    g_folder = root / "import";
    fs::create_directories(g_folder);
    for (int32_t i = 0; i < kImportedFiles; ++i) std::ofstream(g_folder / ("file " + std::to_string(i) + ".mp3"));

    double fillMs = 0;
    SmartPtr<ContentCollectionMgr> manager = generatedManager(&fillMs);
    manager->setCollectionListEnabled(true);
    SmartPtr<ContentList> collectionList = manager->getSharedMember();
    g_manager = manager.get();
    g_collectionList = collectionList.get();
    SmartPtr<ContentList> dynamic =
        createContentList(nullptr, ContentListTypeDynamic, manager, 0, u"$GENRE = House");
    g_dynamic = static_cast<ContentListDynamic*>(dynamic.get());
    // Rows 0 and 2 selected: a refresh restores them.
    dynamic->setSelected(0, true);
    dynamic->setSelected(2, true);
    g_dynamic->refresh();
    if (dynamic->rowCount() != collectionList->rowCount() || !dynamic->isSelected(2) || dynamic->isSelected(1)) {
        std::fprintf(stderr, "the dynamic list does not hold the collection's rows\n");
        return 1;
    }

    benchmark::RegisterBenchmark("BM_DynamicRefresh", BM_DynamicRefresh)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_RowsAndIndex_Baseline", BM_RowsAndIndex_Baseline)->Unit(benchmark::kMillisecond);
    // New entries from here on do not join "$COLLECTION": its rows stay the
    // 100,000 generated tracks every import target starts from.
    benchmark::RegisterBenchmark("BM_ImportFolderIntoTheMiddle", [&](benchmark::State& state) {
        manager->setCollectionListEnabled(false);
        BM_ImportFolderIntoTheMiddle(state);
    })->Unit(benchmark::kMillisecond)->Iterations(1);
    benchmark::RegisterBenchmark("BM_ImportFolderAppended_Baseline", [&](benchmark::State& state) {
        manager->setCollectionListEnabled(false);
        BM_ImportFolderAppended_Baseline(state);
    })->Unit(benchmark::kMillisecond)->Iterations(1);

    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    // What the block saves: 1,000 of the files inserted one by one at row
    // 50,000, each moving the 50,000 rows after it (timed once; 10,000
    // files cost ten times as much).
    manager->setCollectionListEnabled(false);
    double oneByOneMs = 0;
    {
        SmartPtr<ContentList> list = freshTarget(nullptr);
        std::vector<SmartPtr<ContentEntry>> entries;
        for (int32_t i = 0; i < kImportedFiles / 10; ++i) {
            const FileName file(W((g_folder / ("file " + std::to_string(i) + ".mp3")).string()));
            RefPtr<ContentEntryTrack> made(new ContentEntryTrack(nullptr, nullptr, file));
            made->setLocation(file, String());
            entries.emplace_back(made.get());
        }
        const auto start = std::chrono::steady_clock::now();
        int32_t row = kImportRow;
        for (const SmartPtr<ContentEntry>& entry : entries)
            if (list->insertEntry(entry, row, false, false, nullptr, 0) >= 0) ++row;
        oneByOneMs = elapsedMs(start);
        entries.clear();
        freshTarget(list);
        list.reset();
        deleteQueuedObjects(false);
    }

    std::printf("\nCollection: %u tracks, \"$COLLECTION\" of %d rows; committing and indexing them: %.0f ms (once)\n",
                kTracks, collectionList->rowCount(), fillMs);
    BenchSupport::printSummaryHeading(reporter, "BM_DynamicRefresh");
    const auto ms = [&](const std::string& name, Timing clock) {
        const double t = reporter.seconds(name, clock);
        return t > 0 ? t * 1e3 : std::nan("");
    };
    reporter.ratio("dynamic refresh, 100,000 rows", ms("BM_DynamicRefresh", Timing::Cpu), Target::below(kRefreshTargetMs),
                   Timing::Cpu, " ms");
    reporter.timeRatio("dynamic refresh / a bare vector of the rows and a hashed index of their ids",
                       "BM_DynamicRefresh", "BM_RowsAndIndex_Baseline", Target::reported(), Timing::Cpu);
    reporter.ratio("importFolder, 10,000 files at row 50,000 of 100,000", ms("BM_ImportFolderIntoTheMiddle", Timing::Wall),
                   Target::below(kImportTargetMs), Timing::Wall, " ms",
                   std::to_string(g_lastImported) + " files imported");
    reporter.timeRatio("importFolder into the middle / the same import appended to the same list",
                       "BM_ImportFolderIntoTheMiddle", "BM_ImportFolderAppended_Baseline", Target::reported(), Timing::Wall);
    std::printf("    (one by one instead: %d files inserted singly at row %d took %.0f ms, so %d about %.1f s)\n",
                kImportedFiles / 10, kImportRow, oneByOneMs, kImportedFiles, oneByOneMs * 10 / 1000);
    reporter.ratio("files imported of 10,000", double(g_lastImported), Target::atLeast(kImportedFiles), Timing::None, "");

    g_dynamic = nullptr;
    dynamic.reset();
    g_collectionList = nullptr;
    g_manager = nullptr;
    collectionList.reset();
    manager->clear(false);
    manager.reset();
    deleteQueuedObjects(false);
    std::error_code ignored;
    fs::remove_all(root, ignored);
    Hcy::GP::unregisterFileTypes(batch);
    LocationRegistry::destroyInstance();
    return reporter.allMet() ? 0 : 2;
}
