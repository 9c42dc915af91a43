// The GUI side of "Load Selected" over the "$COLLECTION" list of a
// 100,000-track collection (bench/GeneratedCollection.h): a press of deck
// A's command, then the GUI tick's sink pass, in which the browser form
// that owns the commands finds the first selected entry, converts it to its
// row under the filter's mapping and hands the list, the row order and the
// row to the engine; the engine's side here is what runs on the GUI thread
// before the deck's load thread takes over (the accessor pointed at the
// list in that order, aimed at the row, the next track taken).
//
// Peer, in the same run: the same accessor work alone (setList with the
// same order, the aim, the next track), with no control, no sink pass and
// no form. Cases with a filter (a mapping of every other row, in reverse
// order: 50,000 rows) and without one.
//
// Target: the hand-over under 1 ms (CPU time of the benchmark thread).

#include "Base/Controls/ControlManager.h"
#include "Base/Database/ContentCollectionMgr.h"
#include "Base/Database/ContentList.h"
#include "Base/Database/ContentListAccessorBase.h"
#include "Base/Database/LocationRegistry.h"
#include "Base/GUI/Browser/BrowserCommands.h"
#include "Base/GUI/Browser/BrowserFormBase.h"
#include "Base/GUI/Browser/SorvaneListControl.h"
#include "Base/Utils/RefCount.h"
#include "bench/BenchSupport.h"
#include "bench/GeneratedCollection.h"
#include "bench/RatioReporter.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

using namespace GeneratedCollection;

namespace {

struct World {
    SmartPtr<ContentCollectionMgr> manager;
    SmartPtr<ContentList> list;
    std::vector<uint32_t> filtered; // every other entry, last first
    int32_t selectedEntry = 0;
};
World* g_world = nullptr;

// The engine's GUI-thread part of the load.
class BenchHost : public BrowserCommandHost {
public:
    explicit BenchHost(ControlManager& controls) : m_controls(controls), m_accessor(new ContentListAccessorBase(nullptr))
    {
    }
    ~BenchHost() override { m_accessor->detach(); }
    ControlManager* browserControls() override { return &m_controls; }
    void postBrowserCommand(int32_t) override {}
    bool loadFromListAccessor(int32_t deck, const SmartPtr<ContentList>& list, const std::vector<int32_t>* order,
                              int32_t row) override
    {
        m_accessor->setList(list, order, true);
        const int32_t listRow = m_accessor->listIndexAt(row);
        if (listRow < 0 || !m_accessor->aimAt(listRow)) return false;
        taken = m_accessor->nextTrack(deck);
        return bool(taken);
    }
    bool loadEntryIntoDeck(int32_t, const SmartPtr<ContentEntry>&) override { return false; }
    bool loadEntryIntoPreview(const SmartPtr<ContentEntry>&) override { return false; }
    SmartPtr<ContentList> recordingsList() override { return {}; }

    SmartPtr<ContentEntry> taken;

private:
    ControlManager& m_controls;
    RefPtr<ContentListAccessorBase> m_accessor;
};

void handOver(benchmark::State& state, bool filtered)
{
    ControlManager controls;
    BrowserCommands::registerBrowserControls(controls);
    BenchHost host(controls);
    BrowserFormBase::setCommandHost(&host);
    SorvaneListControl page;
    page.setList(g_world->list, filtered ? &g_world->filtered : nullptr, 4);
    {
        BrowserFormBase form;
        form.setListPage(&page);
        form.setCurrentNodeKind(1);
        Control* load = controls.control(BrowserCommands::kLoadSelected);
        uint64_t loads = 0;
        for (auto _ : state) {
            load->setValue(0, ControlValue::fromInt(1), true);
            controls.notifySinks(1, ControlChange::SinkFlag1);
            loads += host.taken ? 1 : 0;
            host.taken.reset();
        }
        state.counters["loads"] = state.iterations() ? double(loads) / double(state.iterations()) : 0.0;
        form.setListPage(nullptr);
    }
    BrowserFormBase::setCommandHost(nullptr);
    page.setList(nullptr, nullptr, 0);
}

void bareAccessor(benchmark::State& state, bool filtered)
{
    RefPtr<ContentListAccessorBase> accessor(new ContentListAccessorBase(nullptr));
    std::vector<int32_t> order(g_world->filtered.begin(), g_world->filtered.end());
    uint64_t loads = 0;
    for (auto _ : state) {
        // The same copy of the order the form makes for the accessor.
        std::vector<int32_t> copy;
        if (filtered) copy.assign(g_world->filtered.begin(), g_world->filtered.end());
        accessor->setList(g_world->list, filtered ? &copy : nullptr, true);
        accessor->aimAt(g_world->selectedEntry);
        loads += accessor->nextTrack(0) ? 1 : 0;
    }
    state.counters["loads"] = state.iterations() ? double(loads) / double(state.iterations()) : 0.0;
    accessor->detach();
}

void BM_HandOver_Filtered(benchmark::State& state) { handOver(state, true); }
void BM_HandOver_Unfiltered(benchmark::State& state) { handOver(state, false); }
void BM_BareAccessor_Filtered(benchmark::State& state) { bareAccessor(state, true); }
void BM_BareAccessor_Unfiltered(benchmark::State& state) { bareAccessor(state, false); }

} // namespace

int main(int argc, char** argv)
{
    if (!BenchSupport::initialize(argc, argv, BenchSupport::Repetitions::Interleaved)) return 1;
    LocationRegistry::instance().init();
    World world;
    world.manager = generatedManager(nullptr, kTracks);
    world.manager->setCollectionListEnabled(true);
    world.list = world.manager->getSharedMember();
    const int32_t rows = world.list->rowCount();
    for (int32_t e = rows - 1; e >= 0; e -= 2) world.filtered.push_back(uint32_t(e));
    // An entry both cases show, in the middle of the list.
    world.selectedEntry = (rows / 2) | 1;
    if (world.selectedEntry >= rows) world.selectedEntry = rows - 1;
    world.manager->setListSelection(world.list->getPath(), world.selectedEntry, true);
    g_world = &world;

    benchmark::RegisterBenchmark("HandOver/Filtered", BM_HandOver_Filtered)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("BareAccessor/Filtered", BM_BareAccessor_Filtered)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("HandOver/Unfiltered", BM_HandOver_Unfiltered)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("BareAccessor/Unfiltered", BM_BareAccessor_Unfiltered)
        ->Unit(benchmark::kMicrosecond);

    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    BenchSupport::printSummaryHeading(reporter, "HandOver/Filtered");
    std::printf(" \"$COLLECTION\" of %d rows, the filter showing %zu; entry %d selected\n", rows,
                world.filtered.size(), world.selectedEntry);
    for (const char* which : {"Filtered", "Unfiltered"}) {
        const std::string ours = std::string("HandOver/") + which;
        const std::string peer = std::string("BareAccessor/") + which;
        const double a = reporter.cpuSeconds(ours);
        const double b = reporter.cpuSeconds(peer);
        reporter.ratio(std::string("Load Selected hand-over / the bare accessor, ") + which,
                       RatioReporter::quotient(a, b), Target::reported(), Timing::Cpu, "x",
                       RatioReporter::timePair(a, b));
        reporter.ratio(std::string("Load Selected hand-over, GUI side, ") + which, a > 0 ? a * 1e3 : std::nan(""),
                       Target::below(1.0), Timing::Cpu, " ms",
                       RatioReporter::format(reporter.counter(ours, "loads")) + " loads a press");
    }

    world.list.reset();
    world.manager->clear(false);
    world.manager.reset();
    deleteQueuedObjects(false);
    LocationRegistry::destroyInstance();
    return reporter.allMet() ? 0 : 2;
}
