// The per-block work of the mixer channels with loaded track decks: five
// channels (decks A..D and the preview) of the real mixer deck, each with a
// collection-linked track player on a WAV file of its own, playing, with
// auto-load and the end warning on and B..D and the preview synced to A;
// beside the same mixer deck with nothing loaded. The engine list's control
// pass runs in every case.
//
//  1. The channels alone: the control pass, their transport updates and
//     blocks (sync state, phase-sync indicator, "Running", the active deck's
//     block: end of track, end warning, phase, all asked of the real
//     players), called directly.
//  2. The engine's block as it runs them (control pass, the deck transports,
//     the mixer deck's transports and its processBlock with the whole
//     render). Loaded, that block also renders the five players, so their
//     render is timed on its own as well (each player's block, called
//     directly on the same loaded decks) and taken off what the loaded
//     channels add.
//
// Target: what the loaded channels cost beyond their players' rendering,
// under 1 % of a 128-frame block at 44.1 kHz (29.0 us) per block, on the
// benchmark thread's CPU time. That figure is a difference of three
// medians: below zero it is reported as noise, with both sides.

#include <cstdio>

#include <benchmark/benchmark.h>

#include "bench/BenchSupport.h"
#include "tests/Base/Audio/Mixer/EngineHandlersRig.h"

namespace {

using namespace EngineHandlersTest;
using namespace MappedCommand;

constexpr double kBudgetUs = 128.0 / 44100.0 * 1e6 * 0.01;
constexpr int32_t kChannels = MixerDeck::kPreviewIndex + 1;

enum class Work { ChannelsAlone, EngineBlock, PlayersAlone };

struct Decks : EngineRig {
    explicit Decks(bool loaded) : EngineRig(false)
    {
        for (int32_t i = 1; i < kChannels; ++i) channel(i).setSyncMaster(&channel(0));
        if (!loaded) {
            blocks(100);
            return;
        }
        for (int32_t d = 0; d < kChannels; ++d) {
            const SmartPtr<ContentEntryTrack> track =
                storeTrack({cueAt(0.0, ContentEntryTrackCue::TypeGrid)}, 120.0 + 2.0 * d, false, 60.0);
            if (d < MixerDeck::kPreviewIndex) {
                load(d, track);
            } else {
                deck().loadIntoPreview(track.get());
                drainLoadThread();
            }
        }
        for (int32_t d = 0; d < kChannels; ++d) {
            MixerDeckChannel& c = channel(d);
            c.setControlValue(kDeckPlay, ControlValue::fromInt(1));
            c.setControlValue(kDeckAutoLoadNextTrack, ControlValue::fromInt(1));
            c.getTrackDeck()->setControlValue(kGlobalTrackEndWarningTime, ControlValue::fromFloat(30.0f));
            if (d > 0) c.setControlValue(kDeckTempoSyncSlave, ControlValue::fromInt(1));
        }
        rewind();
        blocks(100);
    }
    bool allLoaded()
    {
        for (int32_t d = 0; d < kChannels; ++d)
            if (!player(d).hasStream()) return false;
        return true;
    }
    // Far from the end warning (30 s before the end of a 60 s track).
    void rewind()
    {
        for (int32_t d = 0; d < kChannels; ++d) seek(d, 5.0 + d);
    }
    void channelsAlone()
    {
        controls().updateControls(ControlManager::kAudioList);
        for (int32_t i = 0; i < kChannels; ++i) channel(i).update();
        for (int32_t i = 0; i < kChannels; ++i) channel(i).processBlock();
    }
    void playersAlone()
    {
        for (int32_t i = 0; i < kChannels; ++i) player(i).processBlock();
    }
};

void BM_Decks(benchmark::State& state)
{
    const Work work = Work(state.range(0));
    const bool loaded = state.range(1) != 0;
    Decks rig(loaded);
    if (loaded && !rig.allLoaded()) {
        state.SkipWithError("a track did not load");
        return;
    }
    int round = 0;
    for (auto _ : state) {
        switch (work) {
        case Work::ChannelsAlone: rig.channelsAlone(); break;
        case Work::EngineBlock: rig.blocks(1); break;
        case Work::PlayersAlone: rig.playersAlone(); break;
        }
        // The playing decks would run into their end warnings and off their
        // tracks: back now and then, in every case alike.
        if ((++round & 1023) == 0) {
            state.PauseTiming();
            rig.rewind();
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed(state.iterations());
    static const char* const names[] = {"channels alone", "engine block", "players' render alone"};
    state.SetLabel(std::string(names[int(work)]) + (loaded ? ", loaded, playing, synced" : ", empty"));
}
BENCHMARK(BM_Decks)
    ->Args({int(Work::ChannelsAlone), 0})
    ->Args({int(Work::ChannelsAlone), 1})
    ->Args({int(Work::EngineBlock), 0})
    ->Args({int(Work::EngineBlock), 1})
    ->Args({int(Work::PlayersAlone), 1})
    ->MinTime(0.3);

} // namespace

int main(int argc, char** argv)
{
    if (!BenchSupport::initialize(argc, argv, BenchSupport::Repetitions::Interleaved)) return 1;
    BenchSupport::flushDenormalsAsTheEngineDoes();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    BenchSupport::printSummaryHeading(reporter, "BM_Decks/0/1");
    const double loaded = reporter.cpuSeconds("BM_Decks/0/1") * 1e6;
    const double empty = reporter.cpuSeconds("BM_Decks/0/0") * 1e6;
    reporter.ratio("five loaded channels per block (1 % of a 128-frame block at 44.1 kHz is the budget)",
                   loaded > 0 ? loaded : std::nan(""), Target::below(kBudgetUs), Timing::Cpu, " us");
    reporter.ratio("five channels per block, loaded / empty", RatioReporter::quotient(loaded, empty), Target::reported(),
                   Timing::Cpu);
    const double blockLoaded = reporter.cpuSeconds("BM_Decks/1/1") * 1e6;
    const double blockEmpty = reporter.cpuSeconds("BM_Decks/1/0") * 1e6;
    const double render = reporter.cpuSeconds("BM_Decks/2/1") * 1e6;
    reporter.ratio("engine block, loaded channels / empty channels", RatioReporter::quotient(blockLoaded, blockEmpty),
                   Target::reported(), Timing::Cpu, "x",
                   "the five players' render alone " + RatioReporter::format(render) + " us");
    // Both sides of the difference are shown: below zero it says only that
    // the two measurements disagree by more than what the channels add (the
    // machine's noise, or the loaded block doing less player work than the
    // players alone), so it is "noise", never a verdict.
    const bool ran = blockLoaded > 0 && blockEmpty > 0 && render > 0;
    reporter.ratio("what the loaded channels add to the engine block beyond their players' render",
                   ran ? blockLoaded - blockEmpty - render : std::nan(""), Target::below(kBudgetUs).withNoiseFloor(0.0),
                   Timing::Cpu, " us",
                   ran ? "engine block loaded less empty " + RatioReporter::format(blockLoaded - blockEmpty) +
                             " us, the players' render " + RatioReporter::format(render) + " us"
                       : "");
    benchmark::Shutdown();
    return reporter.allMet() ? 0 : 2;
}
