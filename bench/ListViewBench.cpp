// The play history's list view over 50,000 plays, against the standard
// library sorting the same rows in the same run.
//
// The benchmark commits the 100,000 generated tracks into a collection
// manager and fills its "HISTORY" list with 50,000 plays of them (tracks
// played many times, as a history holds them), filtered by one word ("love",
// every field) and sorted by Artist. Then it times, wall clock:
//   - buildListView("HISTORY"): the item-by-item filter under tableLock, the
//     cells of each kept row read once (artist, release date, release,
//     track), and the stable sort by the Artist chain.
//     Peer: std::stable_sort of the same kept positions by the same four
//     cell texts, taken beforehand (not timed), compared with the same
//     collation (compareStringsLocale, case ignored; positions break ties as
//     the stable sort keeps them). Target: at most twice the peer.
//     A second peer sorts by the texts' collation keys, also taken
//     beforehand: the sort alone, at its cheapest.
//   - the owner's pause of a build running on another thread: the time from
//     the request until the build has parked. Target: under 15 ms.
// Both sides must give one order before either is timed. Printed: the
// medians, the ratios and the targets.

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "Base/Database/ContentCollectionMgr.h"
#include "Base/Database/ContentList.h"
#include "Base/Database/EntryAttributeOrder.h"
#include "Base/Database/LocationRegistry.h"
#include "Base/Database/SearchExpression.h"
#include "Base/Utils/RefCount.h"
#include "bench/BenchSupport.h"
#include "bench/GeneratedCollection.h"
#include "libs/tkl/EditValue.h"

using namespace GeneratedCollection;

namespace {

constexpr int32_t kPlays = 50000;
constexpr double kRatioTarget = 2.0;
constexpr double kPauseTargetMs = 15.0;
const char16_t* const kFilterWord = u"love";
constexpr int32_t kArtistColumn = 3;
// The Artist chain: artist, release date, release, track.
constexpr int32_t kChain[] = {3, 20, 7, 6};

ContentCollectionMgr* g_manager = nullptr;
// The peers' input: the kept positions, and each kept row's four cell texts
// and their collation keys.
std::vector<uint32_t> g_kept;
std::vector<std::array<String, 4>> g_cells;
std::vector<std::array<std::string, 4>> g_keys;

bool peerBefore(uint32_t a, uint32_t b)
{
    for (size_t column = 0; column < 4; ++column) {
        const int c = Hcy::GP::compareStringsLocale(g_cells[a][column].c_str(), g_cells[b][column].c_str(), false);
        if (c != 0) return c < 0;
    }
    return false;
}

bool keyPeerBefore(uint32_t a, uint32_t b)
{
    for (size_t column = 0; column < 4; ++column) {
        const int c = std::strcmp(g_keys[a][column].c_str(), g_keys[b][column].c_str());
        if (c != 0) return c < 0;
    }
    return false;
}

void BM_BuildHistoryView(benchmark::State& state)
{
    std::vector<uint32_t> rows;
    for (auto _ : state) {
        g_manager->buildListView(u"HISTORY", rows, nullptr);
        benchmark::DoNotOptimize(rows.data());
    }
    state.counters["rows"] = double(rows.size());
}

void BM_StableSortByCollation_Peer(benchmark::State& state)
{
    std::vector<uint32_t> rows;
    for (auto _ : state) {
        rows = g_kept;
        std::stable_sort(rows.begin(), rows.end(), peerBefore);
        benchmark::DoNotOptimize(rows.data());
    }
    state.counters["rows"] = double(rows.size());
}

void BM_StableSortByCollationKeys_Peer(benchmark::State& state)
{
    std::vector<uint32_t> rows;
    for (auto _ : state) {
        rows = g_kept;
        std::stable_sort(rows.begin(), rows.end(), keyPeerBefore);
        benchmark::DoNotOptimize(rows.data());
    }
    state.counters["rows"] = double(rows.size());
}

// The sort step of the build alone: the kept rows' cells cached beforehand
// (not timed), then the stable sort by the Artist chain over them.
void BM_SortCachedCells(benchmark::State& state)
{
    SmartPtr<ContentList> history = g_manager->getListByPath(u"HISTORY");
    EntryAttributeOrder order(history, history->getViewState().sortOrder);
    for (uint32_t row : g_kept) order.cacheRowFromList(int32_t(row));
    std::vector<uint32_t> rows;
    for (auto _ : state) {
        rows.clear();
        order.sortCachedRows(rows);
        benchmark::DoNotOptimize(rows.data());
    }
    state.counters["rows"] = double(rows.size());
}

// A build runs on another thread over and over; each iteration is one pause
// request of the owner, timed until it returns (the build has parked).
void BM_PauseRunningBuild(benchmark::State& state)
{
    std::atomic<bool> stop{false};
    std::thread builder([&] {
        std::vector<uint32_t> rows;
        while (!stop.load()) g_manager->buildListView(u"HISTORY", rows, nullptr);
    });
    double worstMs = 0;
    for (auto _ : state) {
        // Caught in its item loop, where it reads under the locks.
        while (g_manager->runningQueryCount() == 0 || g_manager->isQueryParked()) std::this_thread::yield();
        const auto start = std::chrono::steady_clock::now();
        g_manager->pauseRunningQuery();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        g_manager->resumeRunningQuery();
        worstMs = std::max(worstMs, seconds * 1e3);
        state.SetIterationTime(seconds);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    stop = true;
    builder.join();
    state.counters["worst_ms"] = worstMs;
}

} // namespace

int main(int argc, char** argv)
{
    if (!BenchSupport::initialize(argc, argv)) return 1;
    LocationRegistry::instance().init();

    double fillMs = 0;
    SmartPtr<ContentCollectionMgr> manager = generatedManager(&fillMs);
    g_manager = manager.get();
    SmartPtr<ContentList> history = manager->createList(ContentListTypeHistory, u"HISTORY", false, String());
    const std::vector<SmartPtr<ContentEntry>> entries = manager->getCollection()->entriesInOrder();
    // Popular tracks again and again, the rest now and then.
    for (int32_t play = 0; play < kPlays; ++play) {
        const uint32_t h = mix32(uint32_t(play) * 2246822519u);
        const size_t track = (h % 3 == 0) ? (h >> 4) % 2000 : (h >> 4) % entries.size();
        history->insertEntry(entries[track], -1, false, false, nullptr, 0);
    }
    SearchExpression filter;
    if (!parseSearchExpression(kFilterWord, filter)) return 1;
    manager->setListFilter(u"HISTORY", kFilterWord, 0, filter);
    manager->setListSortOrder(u"HISTORY", {{kArtistColumn, 0}});

    // The peers' keys: the kept rows' cells as the list shows them.
    g_cells.resize(size_t(kPlays));
    g_keys.resize(size_t(kPlays));
    for (int32_t row = 0; row < kPlays; ++row) {
        SmartPtr<ContentEntry> entry = history->getEntry(row);
        SmartPtr<ContentEntryTrack> track = entry ? entry->asTrack() : nullptr;
        if (!track || !track->matches(&filter)) continue;
        g_kept.push_back(uint32_t(row));
        for (size_t column = 0; column < 4; ++column) {
            Hcy::TKL::EditValue value;
            history->getCellValue(row, kChain[column], value);
            g_cells[size_t(row)][column] = value.text();
            Hcy::GP::appendCollationKeyLocale(value.text().c_str(), false, g_keys[size_t(row)][column]);
        }
    }
    {
        std::vector<uint32_t> ours, theirs = g_kept, byKeys = g_kept;
        manager->buildListView(u"HISTORY", ours, nullptr);
        std::stable_sort(theirs.begin(), theirs.end(), peerBefore);
        std::stable_sort(byKeys.begin(), byKeys.end(), keyPeerBefore);
        if (ours != theirs || ours != byKeys) {
            std::fprintf(stderr, "the history view and the peers' sorts disagree\n");
            return 1;
        }
    }

    benchmark::RegisterBenchmark("BM_BuildHistoryView", BM_BuildHistoryView)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_StableSortByCollation_Peer", BM_StableSortByCollation_Peer)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_StableSortByCollationKeys_Peer", BM_StableSortByCollationKeys_Peer)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_SortCachedCells", BM_SortCachedCells)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_PauseRunningBuild", BM_PauseRunningBuild)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(40);

    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf("\nHistory: %d plays of %u tracks, %zu pass \"love\"; committing the tracks: %.0f ms (once)\n", kPlays,
                kTracks, g_kept.size(), fillMs);
    BenchSupport::printSummaryHeading(reporter, "BM_BuildHistoryView");
    std::printf("  buildListView(\"HISTORY\"): filter, cells and the stable sort by Artist (wall time):\n");
    const double ours = reporter.seconds("BM_BuildHistoryView");
    const double peer = reporter.seconds("BM_StableSortByCollation_Peer");
    const double keyPeer = reporter.seconds("BM_StableSortByCollationKeys_Peer");
    const double sortOnly = reporter.seconds("BM_SortCachedCells");
    reporter.ratio("history view build / std::stable_sort of the kept rows by their cells, collation compare",
                   RatioReporter::quotient(ours, peer), Target::atMost(kRatioTarget), Timing::Wall, "x",
                   RatioReporter::timePair(ours, peer));
    reporter.ratio("history view build / std::stable_sort by the cells' collation keys (the sort at its cheapest)",
                   RatioReporter::quotient(ours, keyPeer), Target::reported(), Timing::Wall, "x",
                   RatioReporter::timePair(ours, keyPeer));
    reporter.ratio("the view's sort step alone (cells cached) / std::stable_sort, collation compare",
                   RatioReporter::quotient(sortOnly, peer), Target::reported(), Timing::Wall, "x",
                   RatioReporter::timePair(sortOnly, peer));
    const double pause = reporter.secondsIfRan("BM_PauseRunningBuild", Timing::Wall);
    const double worstMs = reporter.counter("BM_PauseRunningBuild", "worst_ms");
    reporter.ratio("pause of a running build, request to parked (median)", pause * 1e3, Target::below(kPauseTargetMs),
                   Timing::Wall, " ms", "a repetition's worst " + RatioReporter::format(worstMs) + " ms");
    const bool met = reporter.allMet();

    g_manager = nullptr;
    history.reset();
    manager->clear(false);
    manager.reset();
    deleteQueuedObjects(false);
    LocationRegistry::destroyInstance();
    return met ? 0 : 2;
}
