// The browser's list operations on a playlist of 100,000 generated tracks
// (the sizes from --tracks=a,b,c), against copying the same list in the
// same run.
//
//   - Deleting one row in ten (10,000 of 100,000) from the playlist, as the
//     "Delete" of the list menu does it: the working copy, the removal of
//     the selected rows, the commit on the collection and the list page's
//     repaint request. Target: within 5x of the peer. Peer: the collection's
//     own copy of the same list (ContentList::clone), the copy any change of
//     a list starts from.
//   - The consistency check of the whole collection: the longest stretch it
//     keeps the GUI thread from its ticks (the work itself runs on the
//     progress dialog's worker). Target: at most 1 ms at 100,000 tracks.
//     Reported beside it: the check's whole wall time.
// CPU time of the benchmark thread for the delete; wall time for the check.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "Base/Database/CollectionEngine.h"
#include "Base/Database/ContentCollectionMgr.h"
#include "Base/Database/ContentList.h"
#include "Base/Database/LocationRegistry.h"
#include "Base/GUI/Browser/BrowserFormBase.h"
#include "Base/GUI/Dialogs/MessageDialog.h"
#include "Base/Utils/RefCount.h"
#include "bench/BenchSupport.h"
#include "bench/GeneratedCollection.h"

using namespace GeneratedCollection;

namespace {

constexpr double kDeleteTarget = 5.0;
constexpr double kStallTargetMs = 1.0;
constexpr int32_t kDeletedEvery = 10;

// The engine the operations reach is the generated manager: the form's
// engine pointer is only the token the collection's hooks are asked with.
SmartPtr<ContentCollectionMgr> g_main;
SmartPtr<ContentCollectionMgr> mainOf(IAppBase*) { return g_main; }
int g_engineToken = 0;
IAppBase* engineToken() { return reinterpret_cast<IAppBase*>(&g_engineToken); }

// Every question answered Yes.
class AnswerYes : public MessageDialogPresenter {
public:
    bool present(const MessageDialog&, const String&, int32_t& result, bool& dontShowAgain) override
    {
        result = MessageDialog::ResultYes;
        dontShowAgain = false;
        return true;
    }
};

struct Sized {
    uint32_t tracks = 0;
    SmartPtr<ContentCollectionMgr> manager;
    SmartPtr<ContentList> full; // the playlist's rows, to put back
    std::vector<double> stalls, checks;
};

const String kPath = u"Sets\\Big";

void selectEveryTenth(ContentCollectionMgr& manager)
{
    SmartPtr<ContentList> live = manager.getListByName(kPath);
    std::vector<int32_t> rows;
    for (int32_t row = 0; row < live->rowCount(); row += kDeletedEvery) rows.push_back(row);
    manager.selectListItems(kPath, rows);
}

void BM_DeleteSelected(benchmark::State& state, Sized* sized)
{
    BrowserFormBase form(nullptr);
    int32_t left = 0;
    for (auto _ : state) {
        state.PauseTiming();
        sized->manager->commitListChange(sized->full->clone(false));
        selectEveryTenth(*sized->manager);
        const SmartPtr<ContentList> live = sized->manager->getListByName(kPath);
        state.ResumeTiming();
        form.removeSelectedFromList(live);
        state.PauseTiming();
        left = sized->manager->getListByName(kPath)->rowCount();
        deleteQueuedObjects(false);
        state.ResumeTiming();
    }
    state.counters["left"] = double(left);
}

void BM_CloneList_Baseline(benchmark::State& state, Sized* sized)
{
    const SmartPtr<ContentList> live = sized->manager->getListByName(kPath);
    int32_t rows = 0;
    for (auto _ : state) {
        SmartPtr<ContentList> copy = live->clone(false);
        rows = copy->rowCount();
        state.PauseTiming();
        copy.reset();
        deleteQueuedObjects(false);
        state.ResumeTiming();
    }
    state.counters["rows"] = double(rows);
}

// The check's GUI stretch, as manual time (the figure judged); its whole
// wall time goes to the counter.
void BM_ConsistencyCheck(benchmark::State& state, Sized* sized)
{
    g_main = sized->manager;
    BrowserFormBase form(engineToken());
    const SmartPtr<ContentList> all = sized->manager->getSharedMember();
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        form.checkConsistency(all, false, false);
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(form.lastCheckGuiMs() / 1e3);
        sized->checks.push_back(wall);
    }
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
    AnswerYes yes;
    setMessageDialogPresenter(&yes);
    CollectionEngineHooks hooks;
    hooks.getCollectionMgr = &mainOf;
    setCollectionEngineHooks(hooks);

    std::vector<std::unique_ptr<Sized>> all;
    for (uint32_t tracks : sizes) {
        auto sized = std::make_unique<Sized>();
        sized->tracks = tracks;
        sized->manager = generatedManager(nullptr, tracks);
        sized->manager->setCollectionListEnabled(true);
        SmartPtr<ContentList> list = sized->manager->createList(0, kPath, false, String());
        if (!list) return 1;
        SmartPtr<ContentList> filled = sized->manager->getSharedMember()->clone(false);
        filled->setPath(kPath);
        sized->manager->commitListChange(filled);
        sized->full = sized->manager->getListByName(kPath)->clone(false);
        all.push_back(std::move(sized));
    }

    for (const auto& sized : all) {
        const uint32_t n = sized->tracks;
        Sized* s = sized.get();
        benchmark::RegisterBenchmark(caseName("DeleteSelected", n).c_str(), BM_DeleteSelected, s)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(5);
        benchmark::RegisterBenchmark(caseName("CloneList_Baseline", n).c_str(), BM_CloneList_Baseline, s)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(5);
        benchmark::RegisterBenchmark(caseName("ConsistencyCheck", n).c_str(), BM_ConsistencyCheck, s)
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime()
            ->Iterations(2);
    }

    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    BenchSupport::printSummaryHeading(reporter, caseName("DeleteSelected", all.back()->tracks));
    for (const auto& sized : all) {
        const uint32_t n = sized->tracks;
        const bool judged = sized.get() == all.back().get();
        const std::string size = std::to_string(n) + " tracks: ";
        const double ours = reporter.cpuSeconds(caseName("DeleteSelected", n));
        const double peer = reporter.cpuSeconds(caseName("CloneList_Baseline", n));
        reporter.ratio(size + "delete 1 row in 10 (copy, remove, commit) / clone of the list",
                       RatioReporter::quotient(ours, peer), judged ? Target::atMost(kDeleteTarget) : Target::reported(),
                       Timing::Cpu, "x", RatioReporter::timePair(ours, peer));
        const double stall = reporter.seconds(caseName("ConsistencyCheck", n)) * 1e3;
        double wall = 0;
        for (double w : sized->checks) wall = std::max(wall, w);
        reporter.ratio(size + "consistency check: longest GUI stretch", stall,
                       judged ? Target::atMost(kStallTargetMs) : Target::reported(), Timing::Wall, " ms",
                       "whole check " + RatioReporter::formatTime(wall));
    }
    g_main.reset();
    setMessageDialogPresenter(nullptr);
    for (auto& sized : all) sized->manager->clear(false);
    return 0;
}
