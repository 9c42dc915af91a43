// Content lists over 1,000, 10,000 and 100,000 tracks (the sizes from
// --tracks=a,b,c), against the standard library's own work on the same rows
// in the same run.
//
// For each size n the benchmark commits the first n generated tracks into a
// collection manager (which indexes them into its table set) and enables its
// "$COLLECTION" list: n rows. Then it times:
//   - filterAndSort of that list with a one-word filter ("love", every field)
//     and the artist column, the list view's query; target under 50 ms at
//     100,000 tracks. Peer, the same work: the same filter (the tables'
//     filterRows), then std::stable_sort of the rows it kept by the same
//     artist texts in the same order (the user's collation, case ignored).
//     Both give the same rows (checked before the timing).
//   - The sort alone: the tables' sortRows of the filtered rows beside
//     std::stable_sort of the same rows.
//   - removeEntriesByKey of one id in a hundred, scattered, from the n-row
//     list (1,000 of 100,000); target under 50 ms at 100,000 tracks. Peer:
//     the bare erase of those rows from a vector of the n ids (std::remove_if
//     with a hashed set of the ids).
// Printed, per size: each median time (CPU time of the benchmark thread),
// its time per row of the list, its ratio to its peer and the targets. The
// repetitions of all cases are interleaved.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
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
constexpr uint32_t kRemovedEvery = 100;
const char16_t* const kFilterWord = u"love";
constexpr int32_t kArtistColumn = 3;

// One size: its manager, its "$COLLECTION" list and the peers' input.
struct Sized {
    uint32_t tracks = 0;
    double fillMs = 0;
    SmartPtr<ContentCollectionMgr> manager;
    SmartPtr<ContentList> collectionList;
    std::vector<uint32_t> rowIds;
    // The peer's input: the filtered rows and each row's artist.
    std::vector<uint32_t> filteredRows;
    std::vector<String> artistOfRow;
    std::vector<uint32_t> removedIds;
};

void BM_FilterAndSort(benchmark::State& state, const Sized* sized)
{
    std::vector<uint32_t> rows;
    for (auto _ : state) {
        sized->manager->getCollection()->filterAndSort(*sized->collectionList, sized->rowIds, rows);
        benchmark::DoNotOptimize(rows.data());
    }
    state.counters["rows"] = double(rows.size());
}

void stableSortByArtist(const Sized& sized, std::vector<uint32_t>& rows)
{
    const lesscasecmp less;
    std::stable_sort(rows.begin(), rows.end(),
                     [&](uint32_t a, uint32_t b) { return less(sized.artistOfRow[a], sized.artistOfRow[b]); });
}

void BM_FilterThenStableSort(benchmark::State& state, const Sized* sized)
{
    const CollectionTableSet& tables = sized->manager->getCollection()->tables();
    std::vector<uint32_t> rows;
    for (auto _ : state) {
        rows.clear();
        tables.filterRows(*sized->collectionList, sized->rowIds, rows);
        stableSortByArtist(*sized, rows);
        benchmark::DoNotOptimize(rows.data());
    }
    state.counters["rows"] = double(rows.size());
}

void BM_SortRows(benchmark::State& state, const Sized* sized)
{
    const CollectionTableSet& tables = sized->manager->getCollection()->tables();
    std::vector<uint32_t> rows;
    for (auto _ : state) {
        state.PauseTiming();
        rows = sized->filteredRows;
        state.ResumeTiming();
        tables.sortRows(kArtistColumn, false, sized->rowIds, rows);
        benchmark::DoNotOptimize(rows.data());
    }
    state.counters["rows"] = double(rows.size());
}

void BM_StableSort(benchmark::State& state, const Sized* sized)
{
    std::vector<uint32_t> rows;
    for (auto _ : state) {
        state.PauseTiming();
        rows = sized->filteredRows;
        state.ResumeTiming();
        stableSortByArtist(*sized, rows);
        benchmark::DoNotOptimize(rows.data());
    }
    state.counters["rows"] = double(rows.size());
}

void BM_RemoveEntriesByKey(benchmark::State& state, const Sized* sized)
{
    const std::set<uint32_t> ids(sized->removedIds.begin(), sized->removedIds.end());
    const ContentList& source = *sized->collectionList;
    int32_t removed = 0;
    for (auto _ : state) {
        state.PauseTiming();
        SmartPtr<ContentList> list = createContentList(nullptr, 0, sized->manager, 0, u"");
        for (int32_t row = 0; row < source.rowCount(); ++row)
            list->insertEntry(source.getEntry(row), -1, false, false, nullptr, 0);
        state.ResumeTiming();
        removed = list->removeEntriesByKey(ids);
        state.PauseTiming();
        list.reset();
        deleteQueuedObjects(false);
        state.ResumeTiming();
    }
    state.counters["removed"] = double(removed);
}

void BM_VectorErase_Baseline(benchmark::State& state, const Sized* sized)
{
    const std::unordered_set<uint32_t> ids(sized->removedIds.begin(), sized->removedIds.end());
    size_t left = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<uint32_t> rows = sized->rowIds;
        state.ResumeTiming();
        rows.erase(std::remove_if(rows.begin(), rows.end(), [&](uint32_t id) { return ids.count(id) != 0; }),
                   rows.end());
        left = rows.size();
        benchmark::DoNotOptimize(rows.data());
    }
    state.counters["left"] = double(left);
}

// Commits the first `tracks` generated tracks, enables "$COLLECTION" with its
// filter and sort, and checks that ours and the peers give one order.
bool fill(Sized& sized)
{
    sized.manager = generatedManager(&sized.fillMs, sized.tracks);
    sized.manager->setCollectionListEnabled(true);
    sized.collectionList = sized.manager->getSharedMember();
    ContentList& list = *sized.collectionList;
    list.collectRowIds(sized.rowIds);

    SearchExpression filter;
    if (!parseSearchExpression(kFilterWord, filter)) return false;
    list.setFilter(kFilterWord, 0, filter);
    list.setSortOrder({{kArtistColumn, 0}});

    // The peer sorts what the filter kept, by the values the tables hold for
    // those rows.
    CollectionTableSet& tables = sized.manager->getCollection()->tables();
    tables.filterRows(list, sized.rowIds, sized.filteredRows);
    sized.artistOfRow.resize(sized.rowIds.size());
    CollectionTextTable& artists = *tables.textTable(0);
    for (uint32_t row : sized.filteredRows) sized.artistOfRow[row] = artists.get(sized.rowIds[row]);
    std::vector<uint32_t> ours, sorted = sized.filteredRows, theirs = sized.filteredRows;
    sized.manager->getCollection()->filterAndSort(list, sized.rowIds, ours);
    tables.sortRows(kArtistColumn, false, sized.rowIds, sorted);
    stableSortByArtist(sized, theirs);
    if (ours != theirs || sorted != theirs) return false;

    // One id in a hundred, spread over the whole list.
    for (uint32_t i = 0; i < sized.rowIds.size() / kRemovedEvery; ++i)
        sized.removedIds.push_back(sized.rowIds[(mix32(i) % kRemovedEvery) + i * kRemovedEvery]);
    return true;
}

std::string caseName(const char* function, uint32_t tracks)
{
    return std::string(function) + "/" + std::to_string(tracks);
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<uint32_t> sizes = BenchSupport::takeTrackSizes(argc, argv);
    if (!BenchSupport::initialize(argc, argv, BenchSupport::Repetitions::Interleaved)) return 1;
    LocationRegistry::instance().init();

    std::vector<std::unique_ptr<Sized>> all;
    for (uint32_t tracks : sizes) {
        auto sized = std::make_unique<Sized>();
        sized->tracks = tracks;
        if (!fill(*sized)) {
            std::fprintf(stderr, "filterAndSort and the stable sort disagree at %u tracks\n", tracks);
            return 1;
        }
        all.push_back(std::move(sized));
    }

    for (const auto& sized : all) {
        const uint32_t n = sized->tracks;
        const Sized* s = sized.get();
        benchmark::RegisterBenchmark(caseName("FilterAndSort", n).c_str(), BM_FilterAndSort, s)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(caseName("FilterThenStableSort", n).c_str(), BM_FilterThenStableSort, s)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(caseName("SortRows", n).c_str(), BM_SortRows, s)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(caseName("StableSort", n).c_str(), BM_StableSort, s)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(caseName("RemoveEntriesByKey", n).c_str(), BM_RemoveEntriesByKey, s)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(10);
        benchmark::RegisterBenchmark(caseName("VectorErase_Baseline", n).c_str(), BM_VectorErase_Baseline, s)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(10);
    }

    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    BenchSupport::printSummaryHeading(reporter, caseName("FilterAndSort", all.back()->tracks));
    for (const auto& sized : all) {
        const uint32_t tracks = sized->tracks;
        const std::string n = std::to_string(tracks);
        const double rows = double(sized->rowIds.size());
        std::printf(" %s tracks, \"$COLLECTION\" of %d rows, %zu of them pass the filter; committing and indexing "
                    "them: %.0f ms (once)\n",
                    n.c_str(), sized->collectionList->rowCount(), sized->filteredRows.size(), sized->fillMs);
        // The targets are set for a collection of 100,000 tracks.
        const Target underTarget = tracks == kTracks ? Target::below(kTargetMs) : Target::reported();
        const auto againstPeer = [&](const std::string& what, const char* ours, const char* peer) {
            const double a = reporter.cpuSeconds(caseName(ours, tracks));
            const double b = reporter.cpuSeconds(caseName(peer, tracks));
            reporter.ratio(n + " tracks: " + what, RatioReporter::quotient(a, b), Target::reported(), Timing::Cpu, "x",
                           RatioReporter::timePair(a, b) + "; " + RatioReporter::perItemPair(a, b, rows, "row"));
        };
        const auto inMs = [&](const std::string& what, const char* ours) {
            const double t = reporter.cpuSeconds(caseName(ours, tracks));
            reporter.ratio(n + " tracks: " + what, t > 0 ? t * 1e3 : std::nan(""), underTarget, Timing::Cpu, " ms",
                           t > 0 ? "a row " + RatioReporter::formatTime(t / rows) : "");
        };
        inMs("filterAndSort, word filter + artist column", "FilterAndSort");
        againstPeer("filterAndSort / the same filter + std::stable_sort by artist", "FilterAndSort",
                    "FilterThenStableSort");
        againstPeer("sortRows by artist / std::stable_sort of the same rows", "SortRows", "StableSort");
        inMs("removeEntriesByKey, " + std::to_string(sized->removedIds.size()) + " of " + n + " rows",
             "RemoveEntriesByKey");
        againstPeer("removeEntriesByKey / erasing the same ids from a bare vector of " + n + " ids",
                    "RemoveEntriesByKey", "VectorErase_Baseline");
    }

    for (const auto& sized : all) {
        sized->collectionList.reset();
        sized->manager->clear(false);
        sized->manager.reset();
    }
    deleteQueuedObjects(false);
    LocationRegistry::destroyInstance();
    return reporter.allMet() ? 0 : 2;
}
