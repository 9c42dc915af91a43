// The per-block work of the mixer channels: the transport update and the
// channel's processBlock (sync state, phase-sync indicator, "Running", the
// active deck's block: end of track, end warning, phase) for five channels
// (decks A..D and the preview), each with a loaded track deck that plays
// synced to deck A, beside the same five channels with nothing loaded. The
// engine list's control pass runs in both. The players are the tests'
// stand-ins (a constant block): what is measured is the channels and decks,
// not a player's rendering.
//
//  1. The channels alone: their transport updates and blocks, called
//     directly.
//  2. The same inside the mixer deck: the engine's block as it runs the
//     channels (control pass, the four deck transports, the mixer deck's
//     transports and its processBlock with the whole render).
//
// Target: what the loaded channels cost, under 1 % of a 128-frame block at
// 44.1 kHz (29.0 us) per block.

#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/BenchSupport.h"
#include "tests/Base/Audio/Mixer/Decks/MixerDeckChannelsRig.h"

namespace {

using namespace DecksTest;

constexpr double kBudgetUs = 128.0 / 44100.0 * 1e6 * 0.01;

// Five loaded channels: playing, auto-load and the end warning on, B..D
// (and the preview) synced to A.
template <class Channels>
void loadAndPlay(Channels& channels, Collection& collection)
{
    for (MixerDeckChannel* c : channels) {
        c->loadTrack(MediaReference(collection.track), nullptr);
        FakePlayer& player = playerOf(*c->getTrackDeck());
        player.length = 300.0;
        player.position = 42.0;
        c->setControlValue(kDeckPlay, I(1));
        c->setControlValue(kDeckAutoLoadNextTrack, I(1));
        c->getTrackDeck()->setControlValue(kGlobalTrackEndWarningTime, F(30.0f));
    }
    for (size_t i = 1; i < channels.size(); ++i) channels[i]->setControlValue(kDeckTempoSyncSlave, I(1));
}

struct ChannelsAlone {
    explicit ChannelsAlone(bool loaded)
    {
        const char16_t* names[] = {u"Channel A", u"Channel B", u"Channel C", u"Channel D", u"Preview"};
        for (int i = 0; i < 5; ++i)
            channels.push_back(std::make_unique<MixerDeckChannel>(names[i], nullptr, i < 4, fakePlayers()));
        for (auto& c : channels) c->registerControls(&controls.manager);
        controls.prepare();
        controls.pass();
        for (size_t i = 1; i < channels.size(); ++i) channels[i]->setSyncMaster(channels[0].get());
        if (!loaded) return;
        std::vector<MixerDeckChannel*> all;
        for (auto& c : channels) all.push_back(c.get());
        loadAndPlay(all, collection);
        controls.pass();
        controls.pass();
    }

    void block()
    {
        controls.manager.updateControls(ControlManager::kAudioList);
        for (auto& c : channels) c->update();
        for (auto& c : channels) c->processBlock();
    }

    Controls controls;
    Collection collection;
    std::vector<std::unique_ptr<MixerDeckChannel>> channels;
};

struct InMixerDeck : Rig {
    explicit InMixerDeck(bool loaded)
    {
        for (int32_t i = 1; i <= MixerDeck::kPreviewIndex; ++i) channel(i).setSyncMaster(&channel(0));
        if (loaded) {
            std::vector<MixerDeckChannel*> all;
            for (int32_t i = 0; i <= MixerDeck::kPreviewIndex; ++i) all.push_back(&channel(i));
            loadAndPlay(all, collection);
        }
    }
    Collection collection;
};

void BM_FiveChannels(benchmark::State& state)
{
    ChannelsAlone rig(state.range(0) != 0);
    for (int i = 0; i < 100; ++i) rig.block();
    for (auto _ : state) rig.block();
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(state.range(0) ? "loaded, playing, synced" : "empty");
}
BENCHMARK(BM_FiveChannels)->Arg(0)->Arg(1)->MinTime(0.3);

void BM_MixerDeckBlock(benchmark::State& state)
{
    InMixerDeck rig(state.range(0) != 0);
    for (int i = 0; i < 100; ++i) rig.block();
    for (auto _ : state) rig.block();
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(state.range(0) ? "loaded, playing, synced" : "empty");
}
BENCHMARK(BM_MixerDeckBlock)->Arg(0)->Arg(1)->MinTime(0.3);

} // namespace

int main(int argc, char** argv)
{
    if (!BenchSupport::initialize(argc, argv, BenchSupport::Repetitions::Interleaved)) return 1;
    BenchSupport::flushDenormalsAsTheEngineDoes();
    BenchSupport::MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    BenchSupport::printSummaryHeading(reporter, "BM_FiveChannels/1");
    const double loaded = reporter.seconds("BM_FiveChannels/1") * 1e9;
    const double empty = reporter.seconds("BM_FiveChannels/0") * 1e9;
    std::printf("five channels per block: loaded %.0f ns, empty (baseline) %.0f ns, ratio %.2f\n", loaded, empty,
                empty > 0 ? loaded / empty : 0.0);
    std::printf("loaded: %.2f us against the budget of %.1f us (1 %% of a 128-frame block at 44.1 kHz): %.1f %% of it, %s\n",
                loaded * 1e-3, kBudgetUs, 100.0 * loaded * 1e-3 / kBudgetUs, loaded * 1e-3 < kBudgetUs ? "met" : "MISSED");
    const double deckLoaded = reporter.seconds("BM_MixerDeckBlock/1") * 1e9;
    const double deckEmpty = reporter.seconds("BM_MixerDeckBlock/0") * 1e9;
    const double added = deckLoaded - deckEmpty;
    std::printf("mixer deck block: loaded channels %.0f ns, empty channels (baseline) %.0f ns, ratio %.2f\n",
                deckLoaded, deckEmpty, deckEmpty > 0 ? deckLoaded / deckEmpty : 0.0);
    std::printf("in the mixer deck the loaded channels add %.2f us: %.1f %% of the budget of %.1f us, %s\n",
                added * 1e-3, 100.0 * added * 1e-3 / kBudgetUs, kBudgetUs,
                loaded * 1e-3 < kBudgetUs && added * 1e-3 < kBudgetUs ? "met" : "MISSED");
    benchmark::Shutdown();
    return 0;
}
