// Sixteen sample slots looping, beside sixteen plain track players looping
// the same audio: four sample decks of four slots (each a two-second loop
// of a click track held in memory, at the deck's 120 BPM, so speed 1.0),
// and sixteen collection-linked track players with the same reader kind on
// copies of the same audio, each with its whole length as an engaged loop,
// at speed 1.0. Per 128-frame block at 44.1 kHz: the decks' and the slots'
// transport step, every slot's render and after-block step (levels, state,
// autosave check), against every player's transport step, render and
// position display. A refresh thread decodes ahead in both cases.
//
// Target: the slots at most 10 % above the players (CPU time per block,
// medians of interleaved repetitions). The two render the same frames: the
// largest difference of the blocks rendered side by side is printed.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "Base/Audio/Mixer/Decks/DeckChannelParts.h"
#include "Base/Audio/Mixer/Decks/SampleDeck.h"
#include "Base/Audio/Mixer/Decks/TrackPlayerWithDB.h"
#include "Base/Audio/Mixer/Decks/UnifiedMacroLayer.h"
#include "bench/BenchSupport.h"
#include "tests/Base/Audio/Mixer/Decks/CuePlayerRig.h"

namespace {

using namespace CuesTest;
using namespace MappedCommand;

constexpr uint32_t kBlock = 128;
constexpr int kDecks = 4;
constexpr int kSlots = kDecks * SampleDeck::kSlots;
constexpr uint32_t kBlocks = 10 * 44100 / kBlock;
constexpr double kTarget = 0.10;

// A plain player of the slots' reader kind.
class LoopPlayer : public TrackPlayerWithDB {
public:
    explicit LoopPlayer(Controllable* parent) : TrackPlayerWithDB(parent, ReaderOption::Sample) {}
    // The whole sample as an engaged loop, as a slot's loop region.
    void loopWhole(double lengthMs)
    {
        setActiveCueRange(ContentEntryTrackCue::TypeLoop, 0.0, lengthMs);
        engageLoop(true);
    }
};

struct Rig {
    Rig()
    {
        const std::shared_ptr<MemoryAudioStream> clicks = makeClickTrack(120.0, 2.0, 0.0);
        for (int d = 0; d < kDecks; ++d) {
            channels[d] = std::make_unique<UnifiedMacroLayer>(u"Channel A", DecksTest::fakePlayers());
            decks[d] = std::make_shared<SampleDeck>(u"Channel A", SampleDeck::kSlots, channels[d].get(), channels[d].get());
            channels[d]->setSampleDeck(decks[d]);
            channels[d]->registerControls(&controls.manager);
        }
        for (int i = 0; i < kSlots; ++i) {
            peerParents[i] = std::make_unique<DecksTest::Master>(120.0, 1.0);
            peerOwners[i] = std::make_unique<Controllable>(u"Peer", u"Peer", nullptr);
            peers[i] = std::make_unique<LoopPlayer>(peerOwners[i].get());
            peers[i]->registerControls(&controls.manager);
        }
        controls.prepare();
        controls.pass();
        for (int d = 0; d < kDecks; ++d) {
            channels[d]->setFormat(kBlock, 44100);
            channels[d]->setDeckType(MixerDeckChannel::SampleDeckType);
        }
        controls.pass();
        for (int i = 0; i < kSlots; ++i) {
            SamplePlayer& s = slot(i);
            s.setFormat(kBlock, 44100);
            auto copy = std::make_shared<MemoryAudioStream>(44100);
            copy->appendStream(clicks.get());
            ContentEntryTrackCue loop;
            loop.setType(ContentEntryTrackCue::TypeLoop);
            loop.setLength(2000.0);
            s.loadFromDeck(copy, 0, loop, 120.0);
            s.setControlValue(kSampleSlotPlayMode, I(1));
            s.setControlValue(kDeckPlay, I(1));
            // The peer: the same audio, its whole length looped.
            LoopPlayer& p = *peers[i];
            p.setFormat(kBlock, 44100);
            auto same = std::make_shared<MemoryAudioStream>(44100);
            same->appendStream(clicks.get());
            p.setStream(same);
            p.setReportedValue(120.0);
            p.setMaster(peerParents[i].get());
            p.loopWhole(2000.0);
        }
        controls.pass();
        controls.pass();
        refresher = std::thread([this] {
            while (!stop.load()) {
                for (int d = 0; d < kDecks; ++d) decks[d]->refresh(20);
                for (auto& p : peers) p->refresh(20);
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
    }
    ~Rig()
    {
        stop = true;
        refresher.join();
    }
    SamplePlayer& slot(int i) { return *decks[i / SampleDeck::kSlots]->getSlot(i % SampleDeck::kSlots); }
    void slotBlock()
    {
        for (int d = 0; d < kDecks; ++d) decks[d]->update();
        for (int i = 0; i < kSlots; ++i) slot(i).processBlock();
        for (int i = 0; i < kSlots; ++i) slot(i).afterRender();
    }
    void peerBlock()
    {
        for (auto& p : peers) {
            p->update();
            p->processBlock();
            p->afterRender();
        }
    }
    // Both back to the start, warmed up; then the largest difference of
    // slot 0's and peer 0's blocks over a second (outside the slot's fades).
    void prepare()
    {
        // The channels stand at speed 1.0 from here: their own step is no
        // slot's work.
        for (int d = 0; d < kDecks; ++d) channels[d]->update();
        for (int i = 0; i < kSlots; ++i) {
            slot(i).seekSeconds(0.25, false, false);
            peers[i]->seekSeconds(0.25, false, false);
        }
        for (int n = 0; n < 64; ++n) {
            slotBlock();
            peerBlock();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    float difference()
    {
        prepare();
        float largest = 0.0f;
        peak = 0.0f;
        const double from = slot(0).positionSeconds();
        for (uint32_t n = 0; n < 300; ++n) {
            slotBlock();
            peerBlock();
            const double at = slot(0).positionSeconds();
            if (at < 0.1 || at > 1.9) continue;
            const AudioWavePair& a = slot(0).getWorkBuffer();
            const AudioWavePair& b = peers[0]->getWorkBuffer();
            for (uint32_t i = 0; i < kBlock; ++i) {
                largest = std::max(largest, std::fabs(a.left()[i] - b.left()[i]));
                peak = std::max(peak, std::fabs(a.left()[i]));
            }
        }
        travelled = slot(0).positionSeconds() - from;
        return largest;
    }

    DecksTest::Controls controls;
    std::unique_ptr<UnifiedMacroLayer> channels[kDecks];
    std::shared_ptr<SampleDeck> decks[kDecks];
    std::unique_ptr<DecksTest::Master> peerParents[kSlots];
    std::unique_ptr<Controllable> peerOwners[kSlots];
    std::unique_ptr<LoopPlayer> peers[kSlots];
    std::atomic<bool> stop{false};
    std::thread refresher;
    // What the comparison saw: the slot's loudest sample and how far it
    // moved (seconds, across its loop's end).
    float peak = 0.0f;
    double travelled = 0.0;
};

Rig& rig()
{
    static Rig r;
    return r;
}

void BM_SixteenSlots(benchmark::State& state)
{
    Rig& r = rig();
    for (auto _ : state) {
        state.PauseTiming();
        r.prepare();
        state.ResumeTiming();
        for (uint32_t n = 0; n < kBlocks; ++n) r.slotBlock();
    }
    state.SetLabel("16 sample slots looping");
}
BENCHMARK(BM_SixteenSlots)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_SixteenTrackPlayers(benchmark::State& state)
{
    Rig& r = rig();
    for (auto _ : state) {
        state.PauseTiming();
        r.prepare();
        state.ResumeTiming();
        for (uint32_t n = 0; n < kBlocks; ++n) r.peerBlock();
    }
    state.SetLabel("16 plain track players looping (baseline)");
}
BENCHMARK(BM_SixteenTrackPlayers)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    if (!BenchSupport::initialize(argc, argv, BenchSupport::Repetitions::Interleaved)) return 1;
    BenchSupport::flushDenormalsAsTheEngineDoes();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    BenchSupport::printSummaryHeading(reporter, "BM_SixteenSlots");
    std::printf("Per 128-frame block at 44.1 kHz (CPU time of the rendering thread):\n");
    const double slots = reporter.cpuSeconds("BM_SixteenSlots");
    const double players = reporter.cpuSeconds("BM_SixteenTrackPlayers");
    const double difference = rig().difference();
    char detail[160];
    std::snprintf(detail, sizeof detail, "; largest difference of slot and player over 300 blocks %.3g (peak %.3f, "
                  "slot moved %.3f s)", difference, double(rig().peak), rig().travelled);
    // Not judged as noise below 1x: the players' side has work the slots'
    // has not (sixteen transport steps and position displays against four
    // decks' steps), so the slots may truly be the cheaper.
    reporter.ratio("16 sample slots looping / 16 plain track players looping the same audio",
                   RatioReporter::quotient(slots, players), Target::atMost(1.0 + kTarget),
                   Timing::Cpu, "x", RatioReporter::perItemPair(slots, players, kBlocks, "block") + detail);
    benchmark::Shutdown();
    return reporter.allMet() ? 0 : 2;
}
