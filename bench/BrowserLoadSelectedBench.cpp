// "Load Selected" as the DJ feels it: from the browser command's press (the
// control set as a key mapping sets it, then the GUI tick's sink pass) on a
// row of the collection to the first block in which deck A's player renders
// sound, for a five-minute WAV on a warm cache, on the real engine and mixer
// deck rendering in real time (one 128-frame block every 2.9 ms). The deck
// is told to play as soon as its load has finished.
//
// Peer in the same run: the same entry handed to the application's deck
// load directly (loadDeckTrack, what "Load Selected" ends in for a list
// outside the collection), to the same first audible block. Target: within
// 1.2x, wall time.

#include <chrono>
#include <cmath>
#include <future>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "Base/Database/ContentList.h"
#include "Base/GUI/Browser/BrowserCommands.h"
#include "Base/GUI/Browser/BrowserFormBase.h"
#include "Base/GUI/Browser/SorvaneListControl.h"
#include "bench/BenchSupport.h"
#include "tests/Base/App/DeckLoadingRig.h"

namespace {

using namespace DeckLoadingTest;
using Clock = std::chrono::steady_clock;

constexpr double kTarget = 1.2;

bool audible(const AudioWavePair& out)
{
    for (uint32_t k = 0; k < out.frames(); ++k)
        if (std::fabs(out.left()[k]) > 1e-4f) return true;
    return false;
}

// One load to the first audible block: `load` starts it; the seconds, or a
// negative number when the deck never sounded.
template <class Load>
double toFirstAudibleBlock(Rig& rig, Load&& load)
{
    rig.set(EngineControl::kDeckPlay, 0, I(0));
    rig.blocks(2);
    rig.app->unloadDeck(0, true);
    rig.drain();
    rig.blocks(2);
    const auto blockTime = std::chrono::microseconds(int64_t(kBlockMs * 1000.0));
    const auto start = Clock::now();
    if (!load()) return -1.0;
    std::promise<void> loaded;
    std::future<void> loadedNow = loaded.get_future();
    rig.mixer().loadThread().post([&loaded] { loaded.set_value(); });
    bool playing = false, heard = false;
    for (int block = 1; block < 2000 && !heard; ++block) {
        rig.pump();
        if (!playing && loadedNow.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
            rig.set(EngineControl::kDeckPlay, 0, I(1));
            playing = true;
        }
        rig.blocks(1);
        heard = playing && audible(rig.player(0).getOutputBuffer());
        if (!heard) std::this_thread::sleep_until(start + blockTime * block);
    }
    return heard ? std::chrono::duration<double>(Clock::now() - start).count() : -1.0;
}

struct Scene {
    Rig rig;
    SmartPtr<ContentEntry> track;
    std::unique_ptr<SorvaneListControl> page;
    std::unique_ptr<BrowserFormBase> form;
    Scene()
    {
        track = rig.wavTrack("five-minutes", 440.0, 300.0);
        rig.collection->setCollectionListEnabled(true);
        rig.pump();
        SmartPtr<ContentList> all = rig.collection->getSharedMember();
        page = std::make_unique<SorvaneListControl>();
        page->setEngine(rig.app.get());
        page->setList(all, nullptr, 0);
        form = std::make_unique<BrowserFormBase>(rig.app.get());
        form->setListPage(page.get());
        form->setShownNode(u"$COLLECTION", 1);
        form->setCurrentList(all, 0);
        rig.collection->setListSelection(all->getPath(), 0, true);
    }
};

Scene* g_scene = nullptr;

void BM_LoadSelectedToFirstAudibleBlock(benchmark::State& state)
{
    Scene& s = *g_scene;
    if (!s.form->ownsCommands()) {
        state.SkipWithError("the form does not own the browser's commands");
        return;
    }
    Control& load = s.rig.control(BrowserCommands::kLoadSelected);
    for (auto _ : state) {
        const double seconds = toFirstAudibleBlock(s.rig, [&] {
            load.setValue(0, ControlValue::fromInt(1), true);
            // The GUI tick's sink pass: the owning form hears the press.
            s.rig.controls().notifySinks(1, ControlChange::SinkFlag1);
            return true;
        });
        if (seconds < 0) {
            state.SkipWithError("the deck never sounded");
            return;
        }
        state.SetIterationTime(seconds);
    }
    state.SetLabel("5-minute WAV, the browser's Load Selected");
}

void BM_DirectLoadToFirstAudibleBlock_Baseline(benchmark::State& state)
{
    Scene& s = *g_scene;
    for (auto _ : state) {
        const double seconds = toFirstAudibleBlock(s.rig, [&] { return s.rig.app->loadDeckTrack(0, s.track, 0); });
        if (seconds < 0) {
            state.SkipWithError("the deck never sounded");
            return;
        }
        state.SetIterationTime(seconds);
    }
    state.SetLabel("5-minute WAV, loadDeckTrack directly");
}

} // namespace

int main(int argc, char** argv)
{
    if (!BenchSupport::initialize(argc, argv, BenchSupport::Repetitions::Interleaved)) return 1;
    startDeferredDeletion();
    int rc = 0;
    {
        Scene scene;
        g_scene = &scene;
        benchmark::RegisterBenchmark("BM_LoadSelectedToFirstAudibleBlock", BM_LoadSelectedToFirstAudibleBlock)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond)
            ->Iterations(20);
        benchmark::RegisterBenchmark("BM_DirectLoadToFirstAudibleBlock_Baseline",
                                     BM_DirectLoadToFirstAudibleBlock_Baseline)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond)
            ->Iterations(20);
        RatioReporter reporter;
        benchmark::RunSpecifiedBenchmarks(&reporter);
        const double ours = reporter.seconds("BM_LoadSelectedToFirstAudibleBlock", Timing::Wall);
        const double direct = reporter.seconds("BM_DirectLoadToFirstAudibleBlock_Baseline", Timing::Wall);
        reporter.ratio("\"Load Selected\" to the first audible block of a 5-minute WAV",
                       ours > 0 ? ours * 1e3 : std::nan(""), Target::reported(), Timing::Wall, " ms",
                       "direct load " + RatioReporter::formatTime(direct));
        reporter.ratio("\"Load Selected\" / the direct deck load, to the first audible block",
                       RatioReporter::quotient(ours, direct), Target::atMost(kTarget), Timing::Wall, "x",
                       RatioReporter::timePair(ours, direct));
        rc = reporter.allMet() ? 0 : 2;
        scene.form.reset();
        g_scene = nullptr;
    }
    stopDeferredDeletion();
    benchmark::Shutdown();
    return rc;
}
