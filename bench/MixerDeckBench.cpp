// The mixer deck's engine block: four decks playing tones, the preview, six
// inputs carrying signal, every bus audible (master, cue with a deck and the
// preview cued, monitor, record, microphone from "Aux In", the loop recorder
// passing the mix) and every edge and stream meter, in 128-frame blocks at
// 44100 Hz, beside the bare renderer on a copy of the same graph: the same
// streams and effects, every edge's gain a constant (its gain function's
// value when the copy was made) and no edge meter.
//
// Target: the gain functions and meters add at most 25 % to the block
// (processBlock's median time at most 1.25x the bare render's), at render
// worker base counts g = 0 and g = 3 (wall time of each block: the workers
// run on threads of their own). Reported: us per block (median) and the 99th
// percentile.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "Base/Audio/Mixer/AudioMixer.h"
#include "Base/Audio/Mixer/EngineControlIds.h"
#include "Base/Audio/Mixer/Metronome.h"
#include "Base/Audio/Mixer/MixerDeck.h"
#include "bench/BenchSupport.h"
#include "libs/gp/SystemInfo.h"
#include "tests/Base/Audio/Mixer/MixerDeckTestParts.h"

namespace {

using namespace MixerDeckTest;
using namespace EngineControl;

constexpr float kTempo = 120.0f;
constexpr float kPhase = 0.25f;

// The mixer deck in the state described at the top.
struct BusyDeck : DeckRig {
    BusyDeck()
    {
        for (int32_t i = 0; i < 4; ++i) {
            channel(i).node.amplitude = 0.2f;
            channel(i).node.frequency = 220.0 * (i + 1);
            channel(i).play(kTempo, kPhase);
        }
        channel(1).setMonitorCue(true);
        preview().node.amplitude = 0.3f;
        preview().setMonitorCue(true);
        for (int32_t k = 0; k < 6; ++k) fill(in(k), 0.01f * float(k + 1), 0.02f);
        set(kMasterTempo, 0, ControlValue::fromFloat(kTempo));
        set(kMasterClockPhase, 0, ControlValue::fromFloat(kPhase));
        set(kMasterTempoTick, 0, ControlValue::fromInt(1));
        set(kVolumeFader, 2, ControlValue::fromFloat(0.6f));
        deck().vars().monitorMaster = 0.5f;
        deck().vars().monitorCue = 0.5f;
        blocks(8);
    }
};

// The same graph on streams of its own, every gain a constant, no edge
// meters; sources play what the deck's sources play.
struct BareCopy {
    explicit BareCopy(MixerDeck& deck)
    {
        AudioMixer& source = deck.mixer();
        for (GraphNodeBase* base : source.nodes()) {
            auto* node = static_cast<MixerStream*>(base);
            std::unique_ptr<MixerStream> copy;
            if (auto* tone = dynamic_cast<ToneStream*>(node)) {
                auto t = std::make_unique<ToneStream>(node->name());
                t->amplitude = tone->amplitude.load();
                t->frequency = tone->frequency;
                copy = std::move(t);
            } else if (dynamic_cast<Metronome*>(node)) {
                auto m = std::make_unique<Metronome>(node->name());
                clicks.push_back(m.get());
                copy = std::move(m);
            } else if (auto* wrapped = dynamic_cast<WrappedMixerStream*>(node)) {
                buffers.push_back(std::make_unique<AudioWavePair>());
                AudioWavePair& b = *buffers.back();
                b.setRateAndResize(128, 44100);
                const AudioWavePair& from = wrapped->getOutputBuffer();
                for (uint32_t i = 0; i < b.frames() && i < from.frames(); ++i) {
                    b.left()[i] = const_cast<AudioWavePair&>(from).left()[i];
                    b.right()[i] = const_cast<AudioWavePair&>(from).right()[i];
                }
                copy = std::make_unique<WrappedMixerStream>(&b, node->name());
            } else {
                copy = std::make_unique<BufferedMixerStream>(node->name());
            }
            if (node->isForcedActive()) copy->forceActive();
            for (const MixerStream::EffectSlot& slot : node->effects()) copy->addEffect(slot.effect, slot.enabled, slot.tag);
            copies[node] = copy.get();
            streams.push_back(std::move(copy));
        }
        for (GraphNodeBase* base : source.nodes())
            for (const GraphNodeBase::Edge& edge : base->inputs()) {
                auto found = copies.find(static_cast<MixerStream*>(edge.source));
                if (found == copies.end()) continue;
                const float gain = edge.gain();
                mixer.connect(found->second, [gain] { return gain; }, copies[static_cast<MixerStream*>(base)], nullptr);
            }
        mixer.sort();
        mixer.setFormat(44100, 128);
    }
    // What processBlock does around its render: the clicks, then the graph.
    void block()
    {
        for (Metronome* click : clicks) click->render(kTempo, kPhase);
        mixer.process(kTempo, kPhase);
    }

    AudioMixer mixer;
    std::vector<std::unique_ptr<MixerStream>> streams;
    std::vector<std::unique_ptr<AudioWavePair>> buffers;
    std::map<MixerStream*, MixerStream*> copies;
    std::vector<Metronome*> clicks;
};

void record(benchmark::State& state, std::vector<double>& times)
{
    std::sort(times.begin(), times.end());
    state.counters["median_us"] = times[times.size() / 2];
    state.counters["p99_us"] = times[std::min(times.size() - 1, size_t(double(times.size()) * 0.99))];
    state.SetItemsProcessed(int64_t(state.iterations()));
}

template <class Block>
void timeBlocks(benchmark::State& state, Block&& block)
{
    std::vector<double> times;
    times.reserve(1 << 18);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        block();
        times.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    record(state, times);
}

void BM_MixerDeckBlock(benchmark::State& state)
{
    AudioMixer::setRenderWorkerBaseCount(int32_t(state.range(0)));
    BusyDeck rig;
    timeBlocks(state, [&] {
        rig.deck().processBlock();
        benchmark::DoNotOptimize(rig.out(0).left()[0]);
    });
    AudioMixer::setRenderWorkerBaseCount(0);
}
BENCHMARK(BM_MixerDeckBlock)->Arg(0)->Arg(3)->UseRealTime()->MinTime(1.0);

void BM_BareRender(benchmark::State& state)
{
    AudioMixer::setRenderWorkerBaseCount(int32_t(state.range(0)));
    BusyDeck rig;
    BareCopy bare(rig.deck());
    timeBlocks(state, [&] {
        bare.block();
        benchmark::DoNotOptimize(bare.buffers.front()->left()[0]);
    });
    AudioMixer::setRenderWorkerBaseCount(0);
}
BENCHMARK(BM_BareRender)->Arg(0)->Arg(3)->UseRealTime()->MinTime(1.0);

} // namespace

int main(int argc, char** argv)
{
    if (!BenchSupport::initialize(argc, argv)) return 1;
    Hcy::GP::SystemInfo::init();
    BenchSupport::flushDenormalsAsTheEngineDoes();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    BenchSupport::printSummaryHeading(reporter, "BM_MixerDeckBlock/0");
    for (int g : {0, 3}) {
        const std::string arg = "/" + std::to_string(g);
        const double deck = reporter.counter("BM_MixerDeckBlock" + arg, "median_us");
        const double bare = reporter.counter("BM_BareRender" + arg, "median_us");
        char detail[160];
        std::snprintf(detail, sizeof detail, "%u workers; processBlock %.2f us (p99 %.2f), bare render %.2f us (p99 %.2f)",
                      AudioMixer::workersFor(g), deck, reporter.counter("BM_MixerDeckBlock" + arg, "p99_us"), bare,
                      reporter.counter("BM_BareRender" + arg, "p99_us"));
        reporter.ratio("g = " + std::to_string(g) + ": processBlock / bare render of the same graph (medians per block)",
                       RatioReporter::quotient(deck, bare), Target::atMost(1.25).withNoiseFloor(1.0), Timing::Wall, "x",
                       detail);
    }
    benchmark::Shutdown();
    return reporter.allMet() ? 0 : 2;
}
