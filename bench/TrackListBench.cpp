// The browser's track list over the "$COLLECTION" list of a 100,000-track
// collection (bench/GeneratedCollection.h), each case beside a loop over the
// same std::vector<uint32_t> of 100,000 entry indexes in the same run:
//   - setList with a mapping of every row (the mapping copied and its
//     reverse index built) / copying the vector and writing each index's
//     row into a vector of rows;
//   - a page down (moveSelection by a page: the selection through the
//     collection and the row scrolled into view) / reading a page of the
//     vector;
//   - Select All (one call to the collection, one notification) / setting a
//     flag per index in a vector of bytes;
//   - 1,000 entryIndexToRow lookups through the reverse index / the same
//     lookups as linear finds in the vector (what a list without the index
//     would do).
// Then the figures with targets, CPU time of the benchmark thread:
//   - a 1920 x 1080 list painted whole (every visible row and header cell,
//     from the collection's values): under 2 ms, only visible rows touched;
//   - filtering 100,000 entries through the mapping thread: the longest GUI
//     tick (applyMapping, and the search's own start) while the thread runs
//     and when it is applied; under 1 ms (wall time of each tick).

#include "Base/Database/ContentCollectionMgr.h"
#include "Base/Database/ContentList.h"
#include "Base/Database/LocationRegistry.h"
#include "Base/GUI/Browser/BrowserFormBase.h"
#include "Base/GUI/Browser/SorvaneListControl.h"
#include "Base/Utils/RefCount.h"
#include "bench/BenchSupport.h"
#include "bench/GeneratedCollection.h"
#include "bench/RatioReporter.h"
#include "libs/gp/UpdateRegion.h"
#include "libs/uia/Picture.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <numeric>
#include <thread>
#include <vector>

using namespace GeneratedCollection;

namespace {

constexpr int32_t kWidth = 1920, kHeight = 1080;
constexpr int kLookups = 1000;

struct World {
    SmartPtr<ContentCollectionMgr> manager;
    SmartPtr<ContentList> list;
    std::vector<uint32_t> identity;
    std::vector<uint32_t> lookups;
};
World* g_world = nullptr;

void BM_SetList(benchmark::State& state)
{
    SorvaneListControl control;
    for (auto _ : state) {
        control.setList(g_world->list, &g_world->identity, 0);
        benchmark::DoNotOptimize(control.getRowCount());
    }
    control.setList(nullptr, nullptr, 0);
}

void BM_SetList_VectorLoop(benchmark::State& state)
{
    std::vector<int32_t> rowOf(g_world->identity.size());
    for (auto _ : state) {
        std::vector<uint32_t> copy = g_world->identity;
        for (size_t r = 0; r < copy.size(); ++r) rowOf[copy[r]] = int32_t(r);
        benchmark::DoNotOptimize(rowOf.data());
        benchmark::DoNotOptimize(copy.data());
    }
}

void BM_PageDown(benchmark::State& state)
{
    SorvaneListControl control;
    control.setRect(Hcy::UIA::Rect{0, 0, kWidth, kHeight});
    control.setList(g_world->list, nullptr, 0);
    control.layout();
    int32_t direction = 1;
    for (auto _ : state) {
        control.moveSelection(direction, true, false, false);
        if (g_world->list->getViewState().anchor >= g_world->list->rowCount() - 1) direction = -1;
        if (g_world->list->getViewState().anchor <= 0) direction = 1;
        benchmark::DoNotOptimize(control.offsetY());
    }
    g_world->manager->clearListSelection(g_world->list->getPath());
    control.setList(nullptr, nullptr, 0);
}

void BM_PageDown_VectorLoop(benchmark::State& state)
{
    const std::vector<uint32_t>& v = g_world->identity;
    size_t at = 0;
    for (auto _ : state) {
        uint64_t sum = 0;
        for (size_t i = 0; i < 50; ++i) sum += v[(at + i) % v.size()];
        at = (at + 50) % v.size();
        benchmark::DoNotOptimize(sum);
    }
}

void BM_SelectAll(benchmark::State& state)
{
    SorvaneListControl control;
    control.setList(g_world->list, nullptr, 0);
    for (auto _ : state) {
        control.selectAll();
        state.PauseTiming();
        g_world->manager->clearListSelection(g_world->list->getPath());
        state.ResumeTiming();
    }
    control.setList(nullptr, nullptr, 0);
}

void BM_SelectAll_VectorLoop(benchmark::State& state)
{
    std::vector<uint8_t> flags(g_world->identity.size(), 0);
    for (auto _ : state) {
        for (uint32_t index : g_world->identity) flags[index] = 1;
        benchmark::DoNotOptimize(flags.data());
        state.PauseTiming();
        std::fill(flags.begin(), flags.end(), 0);
        state.ResumeTiming();
    }
}

void BM_EntryIndexToRow(benchmark::State& state)
{
    SorvaneListControl control;
    control.setList(g_world->list, &g_world->identity, 0);
    for (auto _ : state) {
        int64_t sum = 0;
        for (uint32_t index : g_world->lookups) sum += control.entryIndexToRow(int32_t(index));
        benchmark::DoNotOptimize(sum);
    }
    control.setList(nullptr, nullptr, 0);
}

void BM_EntryIndexToRow_VectorFind(benchmark::State& state)
{
    const std::vector<uint32_t>& v = g_world->identity;
    for (auto _ : state) {
        int64_t sum = 0;
        for (uint32_t index : g_world->lookups) sum += std::find(v.begin(), v.end(), index) - v.begin();
        benchmark::DoNotOptimize(sum);
    }
}

void BM_PaintWholeList(benchmark::State& state)
{
    SorvaneListControl control;
    control.setRect(Hcy::UIA::Rect{0, 0, kWidth, kHeight});
    control.setList(g_world->list, nullptr, 0);
    control.setNormalColumnSetup("0");
    control.setCellType(Hcy::TKL::TextPanelColour);
    control.setBackgroundType(Hcy::TKL::TextPanelNone);
    control.layout();
    control.scrollTo(0, -control.rowTop(g_world->list->rowCount() / 2));
    Hcy::UIA::Picture picture;
    picture.resize(kWidth, kHeight, true);
    const Hcy::GP::UpdateRegion region(Hcy::GP::RegionRect{0, 0, kWidth, kHeight});
    for (auto _ : state) {
        control.paintRegion(picture, region);
        control.validate();
        benchmark::DoNotOptimize(picture.pixels());
        benchmark::ClobberMemory();
    }
    control.setList(nullptr, nullptr, 0);
}

// The longest tick while a search of every entry is filtered and applied.
double longestFilteringTickMs(size_t* rows)
{
    SorvaneListControl control;
    control.setList(g_world->list, nullptr, 0);
    BrowserFormBase form;
    form.setListPage(&control);
    form.setCurrentList(g_world->list, 0);
    double longest = 0;
    const char16_t* searches[] = {u"love", u"night", u"deep house"};
    for (const char16_t* search : searches) {
        auto begin = std::chrono::steady_clock::now();
        form.applySearch(search);
        longest = std::max(longest, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count());
        for (;;) {
            begin = std::chrono::steady_clock::now();
            const bool applied = form.applyMapping();
            longest = std::max(longest,
                               std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count());
            if (applied) break;
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    }
    *rows = control.rowMapping().size();
    form.applySearch(u"");
    form.applyMapping();
    form.onQuit();
    control.setList(nullptr, nullptr, 0);
    return longest;
}

} // namespace

int main(int argc, char** argv)
{
    if (!BenchSupport::initialize(argc, argv, BenchSupport::Repetitions::Interleaved)) return 1;
    LocationRegistry::instance().init();
    World world;
    world.manager = generatedManager(nullptr, kTracks);
    world.manager->setCollectionListEnabled(true);
    world.list = world.manager->getSharedMember();
    world.identity.resize(size_t(world.list->rowCount()));
    std::iota(world.identity.begin(), world.identity.end(), 0u);
    for (int i = 0; i < kLookups; ++i) world.lookups.push_back(mix32(uint32_t(i)) % uint32_t(world.identity.size()));
    g_world = &world;

    benchmark::RegisterBenchmark("SetList", BM_SetList)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("SetList_VectorLoop", BM_SetList_VectorLoop)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("PageDown", BM_PageDown)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("PageDown_VectorLoop", BM_PageDown_VectorLoop)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("SelectAll", BM_SelectAll)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("SelectAll_VectorLoop", BM_SelectAll_VectorLoop)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("EntryIndexToRow", BM_EntryIndexToRow)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("EntryIndexToRow_VectorFind", BM_EntryIndexToRow_VectorFind)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("PaintWholeList", BM_PaintWholeList)->Unit(benchmark::kMillisecond);

    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    size_t filteredRows = 0;
    const double longestTick = longestFilteringTickMs(&filteredRows);

    BenchSupport::printSummaryHeading(reporter, "SetList");
    std::printf(" \"$COLLECTION\" of %d rows\n", world.list->rowCount());
    const auto againstLoop = [&](const std::string& what, const char* ours, const char* peer) {
        const double a = reporter.cpuSeconds(ours);
        const double b = reporter.cpuSeconds(peer);
        reporter.ratio(what, RatioReporter::quotient(a, b), Target::reported(), Timing::Cpu, "x",
                       RatioReporter::timePair(a, b));
    };
    againstLoop("setList with a mapping of 100,000 rows / copying the vector and indexing it", "SetList",
                "SetList_VectorLoop");
    againstLoop("a page down / reading a page of the vector", "PageDown", "PageDown_VectorLoop");
    againstLoop("Select All of 100,000 rows / a flag per index in a byte vector", "SelectAll",
                "SelectAll_VectorLoop");
    againstLoop("1,000 entryIndexToRow through the reverse index / 1,000 finds in the vector", "EntryIndexToRow",
                "EntryIndexToRow_VectorFind");
    const double paint = reporter.cpuSeconds("PaintWholeList");
    reporter.ratio("a 1920 x 1080 list painted whole", paint > 0 ? paint * 1e3 : std::nan(""), Target::below(2.0),
                   Timing::Cpu, " ms");
    char detail[96];
    std::snprintf(detail, sizeof detail, "last search: %zu of %d rows", filteredRows, world.list->rowCount());
    reporter.ratio("the longest GUI tick while 100,000 entries are filtered", longestTick, Target::below(1.0),
                   Timing::Wall, " ms", detail);

    world.list.reset();
    world.manager->clear(false);
    world.manager.reset();
    deleteQueuedObjects(false);
    LocationRegistry::destroyInstance();
    return reporter.allMet() ? 0 : 2;
}
