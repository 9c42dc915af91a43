// Content lists over 100,000 tracks, against the standard library's own
// work on the same rows in the same run.
//
// The benchmark commits the 100,000 generated tracks into a collection
// manager (which indexes them into its table set) and enables its
// "$COLLECTION" list: 100,000 rows. Then it times:
//   - filterAndSort of that list with a one-word filter ("love", every field)
//     and the artist column, the list view's query; target under 50 ms.
//     Peer, the same work: the same filter (the tables' filterRows), then
//     std::stable_sort of the rows it kept by the same artist texts in the
//     same order (the user's collation, case ignored). Both give the same
//     rows (checked before the timing).
//   - The sort alone: the tables' sortRows of the filtered rows beside
//     std::stable_sort of the same rows.
//   - removeEntriesByKey of 1,000 scattered ids from a 100,000-row list;
//     target under 50 ms. Peer: the bare erase of those rows from a vector
//     of 100,000 ids (std::remove_if with a hashed set of the ids).
// Printed: each median time (CPU time of the benchmark thread), its ratio to
// its peer and the targets.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include <benchmark/benchmark.h>

#include "Base/Database/CollectionTableSet.h"
#include "Base/Database/ContentCollection.h"
#include "Base/Database/ContentCollectionMgr.h"
#include "Base/Database/ContentList.h"
#include "Base/Database/LocationRegistry.h"
#include "Base/Database/SearchExpression.h"
#include "Base/Utils/RefCount.h"
#include "bench/BenchSupport.h"
#include "bench/GeneratedCollection.h"

using namespace GeneratedCollection;

namespace {

constexpr double kTargetMs = 50.0;
constexpr uint32_t kRemovedIds = 1000;
const char16_t* const kFilterWord = u"love";
constexpr int32_t kArtistColumn = 3;

ContentCollectionMgr* g_manager = nullptr;
ContentList* g_collectionList = nullptr;
std::vector<uint32_t> g_rowIds;
// The baseline's input: the filtered rows and each row's artist.
std::vector<uint32_t> g_filteredRows;
std::vector<String> g_artistOfRow;
std::vector<uint32_t> g_removedIds;

void BM_FilterAndSort(benchmark::State& state)
{
    std::vector<uint32_t> rows;
    for (auto _ : state) {
        g_manager->getCollection()->filterAndSort(*g_collectionList, g_rowIds, rows);
        benchmark::DoNotOptimize(rows.data());
    }
    state.counters["rows"] = double(rows.size());
}

void stableSortByArtist(std::vector<uint32_t>& rows)
{
    const lesscasecmp less;
    std::stable_sort(rows.begin(), rows.end(),
                     [&](uint32_t a, uint32_t b) { return less(g_artistOfRow[a], g_artistOfRow[b]); });
}

void BM_FilterThenStableSort(benchmark::State& state)
{
    const CollectionTableSet& tables = g_manager->getCollection()->tables();
    std::vector<uint32_t> rows;
    for (auto _ : state) {
        rows.clear();
        tables.filterRows(*g_collectionList, g_rowIds, rows);
        stableSortByArtist(rows);
        benchmark::DoNotOptimize(rows.data());
    }
    state.counters["rows"] = double(rows.size());
}

void BM_SortRows(benchmark::State& state)
{
    const CollectionTableSet& tables = g_manager->getCollection()->tables();
    std::vector<uint32_t> rows;
    for (auto _ : state) {
        state.PauseTiming();
        rows = g_filteredRows;
        state.ResumeTiming();
        tables.sortRows(kArtistColumn, false, g_rowIds, rows);
        benchmark::DoNotOptimize(rows.data());
    }
    state.counters["rows"] = double(rows.size());
}

void BM_StableSort(benchmark::State& state)
{
    std::vector<uint32_t> rows;
    for (auto _ : state) {
        state.PauseTiming();
        rows = g_filteredRows;
        state.ResumeTiming();
        stableSortByArtist(rows);
        benchmark::DoNotOptimize(rows.data());
    }
    state.counters["rows"] = double(rows.size());
}

void BM_RemoveEntriesByKey(benchmark::State& state)
{
    const std::set<uint32_t> ids(g_removedIds.begin(), g_removedIds.end());
    int32_t removed = 0;
    for (auto _ : state) {
        state.PauseTiming();
        SmartPtr<ContentList> list = createContentList(nullptr, 0, SmartPtr<ContentCollectionMgr>(g_manager), 0, u"");
        for (int32_t row = 0; row < g_collectionList->rowCount(); ++row)
            list->insertEntry(g_collectionList->getEntry(row), -1, false, false, nullptr, 0);
        state.ResumeTiming();
        removed = list->removeEntriesByKey(ids);
        state.PauseTiming();
        list.reset();
        deleteQueuedObjects(false);
        state.ResumeTiming();
    }
    state.counters["removed"] = double(removed);
}

void BM_VectorErase_Baseline(benchmark::State& state)
{
    const std::unordered_set<uint32_t> ids(g_removedIds.begin(), g_removedIds.end());
    size_t left = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<uint32_t> rows = g_rowIds;
        state.ResumeTiming();
        rows.erase(std::remove_if(rows.begin(), rows.end(), [&](uint32_t id) { return ids.count(id) != 0; }),
                   rows.end());
        left = rows.size();
        benchmark::DoNotOptimize(rows.data());
    }
    state.counters["left"] = double(left);
}

} // namespace

int main(int argc, char** argv)
{
    if (!BenchSupport::initialize(argc, argv, BenchSupport::Repetitions::Interleaved)) return 1;
    LocationRegistry::instance().init();

    double fillMs = 0;
    SmartPtr<ContentCollectionMgr> manager = generatedManager(&fillMs);
    manager->setCollectionListEnabled(true);
    SmartPtr<ContentList> collectionList = manager->getSharedMember();
    g_manager = manager.get();
    g_collectionList = collectionList.get();
    collectionList->collectRowIds(g_rowIds);

    SearchExpression filter;
    if (!parseSearchExpression(kFilterWord, filter)) return 1;
    collectionList->setFilter(kFilterWord, 0, filter);
    collectionList->setSortOrder({{kArtistColumn, 0}});

    // The baseline sorts what the filter kept, by the values the tables
    // hold for those rows.
    manager->getCollection()->tables().filterRows(*collectionList, g_rowIds, g_filteredRows);
    g_artistOfRow.resize(g_rowIds.size());
    CollectionTextTable& artists = *manager->getCollection()->tables().textTable(0);
    for (uint32_t row : g_filteredRows) g_artistOfRow[row] = artists.get(g_rowIds[row]);
    // Both must give one order before either is timed.
    {
        std::vector<uint32_t> ours, sorted = g_filteredRows, theirs = g_filteredRows;
        manager->getCollection()->filterAndSort(*collectionList, g_rowIds, ours);
        manager->getCollection()->tables().sortRows(kArtistColumn, false, g_rowIds, sorted);
        stableSortByArtist(theirs);
        if (ours != theirs || sorted != theirs) {
            std::fprintf(stderr, "filterAndSort and the stable sort disagree\n");
            return 1;
        }
    }

    // 1,000 ids spread over the whole list.
    for (uint32_t i = 0; i < kRemovedIds; ++i) g_removedIds.push_back(g_rowIds[(mix32(i) % 100) + i * 100]);

    benchmark::RegisterBenchmark("BM_FilterAndSort", BM_FilterAndSort)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_FilterThenStableSort", BM_FilterThenStableSort)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_SortRows", BM_SortRows)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_StableSort", BM_StableSort)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_RemoveEntriesByKey", BM_RemoveEntriesByKey)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(10);
    benchmark::RegisterBenchmark("BM_VectorErase_Baseline", BM_VectorErase_Baseline)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(10);

    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf("\nCollection: %u tracks, \"$COLLECTION\" of %d rows; committing and indexing them: %.0f ms (once)\n",
                kTracks, collectionList->rowCount(), fillMs);
    std::printf("%zu of %zu rows pass the filter\n", g_filteredRows.size(), g_rowIds.size());
    BenchSupport::printSummaryHeading(reporter, "BM_FilterAndSort");
    const auto ms = [&](const char* name) {
        const double t = reporter.cpuSeconds(name);
        return t > 0 ? t * 1e3 : std::nan("");
    };
    reporter.ratio("filterAndSort, word filter + artist column", ms("BM_FilterAndSort"), Target::below(kTargetMs),
                   Timing::Cpu, " ms");
    reporter.timeRatio("filterAndSort / the same filter + std::stable_sort by artist", "BM_FilterAndSort",
                       "BM_FilterThenStableSort", Target::reported(), Timing::Cpu);
    reporter.timeRatio("sortRows by artist / std::stable_sort of the same rows", "BM_SortRows", "BM_StableSort",
                       Target::reported(), Timing::Cpu);
    reporter.ratio("removeEntriesByKey, 1,000 of 100,000 rows", ms("BM_RemoveEntriesByKey"), Target::below(kTargetMs),
                   Timing::Cpu, " ms");
    reporter.timeRatio("removeEntriesByKey / erasing the same ids from a bare vector of 100,000 ids",
                       "BM_RemoveEntriesByKey", "BM_VectorErase_Baseline", Target::reported(), Timing::Cpu);

    g_collectionList = nullptr;
    g_manager = nullptr;
    collectionList.reset();
    manager->clear(false);
    manager.reset();
    deleteQueuedObjects(false);
    LocationRegistry::destroyInstance();
    return reporter.allMet() ? 0 : 2;
}
