// The mixer's renderer on a 40-node graph shaped like the mixer deck's in
// internal mixer mode (four channels and the preview, each with a player and
// a sample deck, the master, cue, monitor, record, microphone and loop
// recorder buses, clicks, six device inputs and six outputs, limiters and
// clip effects on the outputs), in 128-frame blocks.
//
//  1. Trivial nodes (players copy a prepared block): the renderer alone on
//     the audio thread (g = 0) beside a hand-written loop doing the same
//     copies, gains, sums, clipping and peaks over the same edges in a fixed
//     order. Target: the renderer within 2x of the loop (CPU time).
//  2. Nodes costing about 20 us each (sources in their own processing, every
//     other node in an effect): blocks per second, 99th percentile and
//     maximum block time for base counts g = 0, 1, 3 and 7 (0, 0, 2 and 6
//     workers), wall time. Target: with 4 or more physical cores that this
//     process may run on (its CPU affinity), g = 3 at least twice as fast
//     as g = 0.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <pthread.h>
#include <sched.h>
#include <string>
#include <vector>
#include <xmmintrin.h>

#include <benchmark/benchmark.h>

#include "Base/Audio/Effects/EffectsManager.h"
#include "Base/Audio/Mixer/AudioMixer.h"
#include "Base/Audio/Mixer/ClipEffect.h"
#include "Base/Audio/Mixer/LevelMeter.h"
#include "Base/Audio/Mixer/MonoEffect.h"
#include "bench/BenchSupport.h"
#include "libs/gp/SystemInfo.h"

namespace {

constexpr uint32_t kBlock = 128;
constexpr uint32_t kRate = 44100;

// ---- the graph -------------------------------------------------------------

enum Node : int {
    Out1, Out2, Out3, Out4, Out5, Out6,
    In1, In2, In3, In4, SendFxIn, AuxIn,
    Player1, Player2, Player3, Player4, PreviewPlayer,
    Sampler1, Sampler2, Sampler3, Sampler4, PreviewSampler,
    Channel1, Channel2, Channel3, Channel4, Preview,
    Click1, Click2, Click3, Click4, MasterClick,
    MicrophoneIn, MasterPreLoopRec, LoopRecIn, LoopRecOut,
    MasterBuffer, CueBuffer, MonitorBuffer, RecordBuffer,
    kNodeCount
};
static_assert(kNodeCount == 40);

bool isPlayer(int n) { return n >= Player1 && n <= PreviewSampler; }
bool isDeviceInput(int n) { return n >= In1 && n <= AuxIn; }
bool isDeviceOutput(int n) { return n <= Out6; }
bool isClipped(int n) { return n <= Out4 || n == RecordBuffer; }

struct DeckEdge {
    int source;
    int destination;
    float gain;
    bool metered;
};

// The mixer deck's wiring with the gains of internal mode: decks on the
// master, deck B cued, the monitor mixing master and cue, the record bus
// taking the master; external-only edges and unused sources at 0.
std::vector<DeckEdge> deckEdges()
{
    std::vector<DeckEdge> e;
    for (int i = 0; i < 4; ++i) {
        e.push_back({In1 + i, Channel1 + i, 0.0f, false});          // live input, not selected
        e.push_back({Player1 + i, Channel1 + i, 1.0f, false});      // track deck
        e.push_back({Sampler1 + i, Channel1 + i, 0.0f, false});     // sample deck, silent
        e.push_back({Channel1 + i, CueBuffer, i == 1 ? 1.0f : 0.0f, false});
        e.push_back({In1 + i, RecordBuffer, 0.0f, false});
        e.push_back({In1 + i, MicrophoneIn, 0.0f, false});
        e.push_back({Channel1 + i, MasterPreLoopRec, 0.25f + 0.25f * float(i), true});
        e.push_back({Click1 + i, CueBuffer, i == 1 ? 1.0f : 0.0f, false});
        e.push_back({Channel1 + i, Out1 + i, 0.0f, true});          // external mode only
        e.push_back({MasterClick, Out1 + i, 0.0f, false});
        e.push_back({Click1 + i, Out1 + i, 0.0f, false});
    }
    e.push_back({PreviewPlayer, Preview, 1.0f, false});
    e.push_back({PreviewSampler, Preview, 0.0f, false});
    e.push_back({Preview, CueBuffer, 1.0f, false});
    e.push_back({Preview, Out5, 0.0f, false});
    e.push_back({MasterPreLoopRec, MasterBuffer, 1.0f, false});
    e.push_back({LoopRecOut, MasterBuffer, 1.0f, false});
    e.push_back({LoopRecOut, Out6, 0.0f, true});
    e.push_back({MasterPreLoopRec, LoopRecIn, 1.0f, false});
    e.push_back({CueBuffer, LoopRecIn, 0.0f, false});
    e.push_back({SendFxIn, LoopRecIn, 0.0f, false});
    e.push_back({MicrophoneIn, LoopRecIn, 0.0f, false});
    e.push_back({MasterBuffer, RecordBuffer, 1.0f, false});
    e.push_back({SendFxIn, RecordBuffer, 0.0f, false});
    e.push_back({RecordBuffer, Out3, 1.0f, false});
    e.push_back({MasterBuffer, Out1, 0.8f, true});
    e.push_back({MasterBuffer, MonitorBuffer, 0.5f, false});
    e.push_back({MasterClick, CueBuffer, 0.0f, false});
    e.push_back({CueBuffer, MonitorBuffer, 0.5f, false});
    e.push_back({MonitorBuffer, Out2, 1.0f, false});
    e.push_back({AuxIn, MicrophoneIn, 0.0f, false});
    e.push_back({MicrophoneIn, MasterPreLoopRec, 1.0f, false});
    e.push_back({SendFxIn, Out6, 1.0f, false});
    return e;
}

// A block of test signal every player plays.
struct Signal {
    Signal()
    {
        for (uint32_t i = 0; i < kBlock; ++i) {
            left[i] = 0.3f * std::sin(float(i) * 0.05f);
            right[i] = 0.3f * std::cos(float(i) * 0.07f);
        }
    }
    alignas(16) float left[kBlock];
    alignas(16) float right[kBlock];
};
const Signal& signal()
{
    static const Signal s;
    return s;
}

// ---- the cost of a node ------------------------------------------------------

// Arithmetic over the block, passes times: a fixed amount of work, so that
// threads rendering it in parallel really save time.
void spend(AudioWavePair& b, uint32_t passes)
{
    float* l = b.left();
    for (uint32_t p = 0; p < passes; ++p)
        for (uint32_t i = 0; i < b.frames(); ++i) l[i] = l[i] * 0.99999f + 1e-7f;
}

// Passes that take about 20 us on this machine: the fastest of several
// timings, so that a busy moment during the measurement does not make the
// nodes cheaper.
uint32_t passesFor20us()
{
    static const uint32_t passes = [] {
        AudioWavePair b;
        b.resize(kBlock);
        b.clear(kBlock);
        constexpr uint32_t kTrial = 2000;
        double best = 1e9;
        for (int t = 0; t < 200; ++t) {
            const auto start = std::chrono::steady_clock::now();
            spend(b, kTrial);
            const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
            best = std::min(best, us);
        }
        return std::max<uint32_t>(1, uint32_t(double(kTrial) * 20.0 / best));
    }();
    return passes;
}

// The benchmark's thread as the engine's audio thread runs: SCHED_FIFO when
// this process may (the workers then take it over), else as it is.
class AudioThreadScheduling {
public:
    AudioThreadScheduling()
    {
        pthread_getschedparam(pthread_self(), &m_policy, &m_param);
        sched_param fifo{};
        fifo.sched_priority = 10;
        m_realTime = pthread_setschedparam(pthread_self(), SCHED_FIFO, &fifo) == 0;
    }
    ~AudioThreadScheduling()
    {
        if (m_realTime) pthread_setschedparam(pthread_self(), m_policy, &m_param);
    }
    bool realTime() const { return m_realTime; }

private:
    int m_policy = SCHED_OTHER;
    sched_param m_param{};
    bool m_realTime = false;
};

class CostEffect : public MixerEffect {
public:
    explicit CostEffect(uint32_t passes) : MixerEffect(Generic), m_passes(passes) {}
    void process(AudioWavePair& b, const MixerEffectTiming&) override { spend(b, m_passes); }

private:
    uint32_t m_passes;
};

// ---- the renderer's graph ----------------------------------------------------------

// A player copies the signal; any node without inputs pays its cost here.
class BenchStream : public BufferedMixerStream {
public:
    BenchStream(bool plays, uint32_t passes) : m_plays(plays), m_passes(passes) {}
    void processBlock() override
    {
        AudioWavePair& b = getWorkBuffer();
        if (m_plays) {
            std::memcpy(b.left(), signal().left, sizeof signal().left);
            std::memcpy(b.right(), signal().right, sizeof signal().right);
        }
        spend(b, m_passes);
    }

private:
    bool m_plays;
    uint32_t m_passes;
};

// A device input: the engine's input buffer, filled by the device.
class BenchDeviceInput : public WrappedMixerStream {
public:
    BenchDeviceInput(AudioWavePair* buffer, uint32_t passes) : WrappedMixerStream(buffer), m_passes(passes) {}
    void processBlock() override { spend(getWorkBuffer(), m_passes); }

private:
    uint32_t m_passes;
};

struct RendererGraph {
    // passes: the cost of each node (0: trivial).
    explicit RendererGraph(uint32_t passes)
    {
        for (AudioWavePair& b : device) {
            b.resize(kBlock);
            b.clear(kBlock);
        }
        const std::vector<DeckEdge> edges = deckEdges();
        for (int n = 0; n < kNodeCount; ++n) {
            const bool hasInputs =
                std::any_of(edges.begin(), edges.end(), [n](const DeckEdge& e) { return e.destination == n; });
            const uint32_t own = hasInputs ? 0 : passes;
            if (isDeviceInput(n) || isDeviceOutput(n))
                nodes.push_back(std::make_unique<BenchDeviceInput>(&device[n], own));
            else
                nodes.push_back(std::make_unique<BenchStream>(isPlayer(n), own));
        }
        for (const DeckEdge& e : edges) {
            StereoLevelMeter* meter = nullptr;
            if (e.metered) {
                meters.push_back(std::make_unique<StereoLevelMeter>());
                meter = meters.back().get();
            }
            const float gain = e.gain;
            mixer.connect(nodes[e.source].get(), [gain] { return gain; }, nodes[e.destination].get(), meter);
        }
        for (int n = In1; n <= AuxIn; ++n) nodes[n]->forceActive();
        for (int n = Channel1; n <= Channel4; ++n) nodes[n]->forceActive();
        nodes[RecordBuffer]->forceActive();
        const auto always = [] { return true; };
        for (int n = 0; n < kNodeCount; ++n) {
            if (isClipped(n)) {
                units.push_back(EffectsManager::instance().createUnit(MixerEffect::Limiter));
                units.back()->setOn(true);
                nodes[n]->addEffect(units.back().get(), always);
                nodes[n]->addEffect(&clip, always);
            }
            // Every node that mixes inputs pays its cost in an effect.
            if (passes && nodes[n]->inputCount() > 0) {
                costs.push_back(std::make_unique<CostEffect>(passes));
                nodes[n]->addEffect(costs.back().get(), always);
            }
        }
        for (uint32_t kind = 1; kind <= 4; ++kind) {
            units.push_back(EffectsManager::instance().createUnit(kind));
            units.back()->setOn(true);
            nodes[SendFxIn]->addEffect(units.back().get(), always);
        }
        nodes[MasterBuffer]->addEffect(&mono, [] { return false; });
        nodes[MonitorBuffer]->addEffect(&mono, [] { return false; });
        mixer.sort();
        mixer.setFormat(kRate, kBlock);
        // The device's input content.
        for (int n = In1; n <= AuxIn; ++n)
            for (uint32_t i = 0; i < kBlock; ++i) device[n].left()[i] = device[n].right()[i] = 0.01f * float(n);
    }
    ~RendererGraph() { mixer.stopRenderThreads(); }

    AudioMixer mixer;
    AudioWavePair device[kNodeCount]; // used by the device inputs and outputs only
    std::vector<std::unique_ptr<MixerStream>> nodes;
    std::vector<std::unique_ptr<StereoLevelMeter>> meters;
    std::vector<std::unique_ptr<CostEffect>> costs;
    std::vector<std::shared_ptr<FXUnit>> units;
    ClipEffect clip;
    MonoEffect mono;
};

// ---- the hand-written loop ---------------------------------------------------------

// What a mixer written out by hand for this one graph does per block, with
// the same kernels a careful author would use: clear, copy, multiply-add,
// clamp and peak, four frames at a time.
struct HandWritten {
    struct Input {
        int source;
        std::function<float()> gain;
        StereoLevelMeter* meter;
    };

    HandWritten()
    {
        for (const DeckEdge& e : deckEdges()) {
            StereoLevelMeter* meter = nullptr;
            if (e.metered) {
                meters.push_back(std::make_unique<StereoLevelMeter>());
                meter = meters.back().get();
            }
            const float gain = e.gain;
            inputs[e.destination].push_back({e.source, [gain] { return gain; }, meter});
        }
        // Producers before consumers: the renderer's own order will do.
        RendererGraph graph(0);
        for (GraphNodeBase* node : graph.mixer.nodes())
            for (int n = 0; n < kNodeCount; ++n)
                if (graph.nodes[n].get() == node) order.push_back(n);
        for (int n = In1; n <= AuxIn; ++n)
            for (uint32_t i = 0; i < kBlock; ++i) left[n][i] = right[n][i] = 0.01f * float(n);
    }

    static void mulAdd(float* out, const float* in, float g, float& peak)
    {
        const __m128 gain = _mm_set1_ps(g);
        const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
        __m128 best = _mm_setzero_ps();
        for (uint32_t i = 0; i < kBlock; i += 4) {
            const __m128 x = _mm_mul_ps(_mm_load_ps(in + i), gain);
            best = _mm_max_ps(_mm_and_ps(x, absMask), best);
            _mm_store_ps(out + i, _mm_add_ps(_mm_load_ps(out + i), x));
        }
        peak = horizontalMax(best);
    }
    static float peakOf(const float* x)
    {
        const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
        __m128 best = _mm_setzero_ps();
        for (uint32_t i = 0; i < kBlock; i += 4) best = _mm_max_ps(_mm_and_ps(_mm_load_ps(x + i), absMask), best);
        return horizontalMax(best);
    }
    static float horizontalMax(__m128 v)
    {
        alignas(16) float lanes[4];
        _mm_store_ps(lanes, v);
        return std::max(std::max(lanes[0], lanes[1]), std::max(lanes[2], lanes[3]));
    }
    static void clamp(float* x)
    {
        const __m128 lo = _mm_set1_ps(-1.0f), hi = _mm_set1_ps(1.0f);
        for (uint32_t i = 0; i < kBlock; i += 4) _mm_store_ps(x + i, _mm_min_ps(_mm_max_ps(_mm_load_ps(x + i), lo), hi));
    }

    void block()
    {
        const float timeScale = float(kBlock) / float(kRate) * 50.0f;
        for (int n : order) {
            float* l = left[n];
            float* r = right[n];
            if (!inputs[n].empty()) {
                std::memset(l, 0, sizeof left[n]);
                std::memset(r, 0, sizeof right[n]);
            }
            if (isPlayer(n)) {
                std::memcpy(l, signal().left, sizeof signal().left);
                std::memcpy(r, signal().right, sizeof signal().right);
            }
            for (Input& in : inputs[n]) {
                const float g = in.gain();
                float peakLeft = 0.0f, peakRight = 0.0f;
                if (g > 0.0001f) {
                    mulAdd(l, left[in.source], g, peakLeft);
                    mulAdd(r, right[in.source], g, peakRight);
                }
                if (in.meter) in.meter->update(peakLeft, peakRight, timeScale);
            }
            if (isClipped(n)) {
                clamp(l);
                clamp(r);
            }
            nodeMeters[n].update(peakOf(l), peakOf(r), timeScale);
        }
    }

    alignas(16) float left[kNodeCount][kBlock] = {};
    alignas(16) float right[kNodeCount][kBlock] = {};
    std::vector<Input> inputs[kNodeCount];
    std::vector<int> order;
    std::vector<std::unique_ptr<StereoLevelMeter>> meters;
    StereoLevelMeter nodeMeters[kNodeCount];
};

// ---- benchmarks ---------------------------------------------------------------

void BM_HandWrittenLoop(benchmark::State& state)
{
    auto mixer = std::make_unique<HandWritten>();
    for (auto _ : state) {
        mixer->block();
        benchmark::DoNotOptimize(mixer->left[Out1][0]);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_HandWrittenLoop);

void BM_Renderer(benchmark::State& state)
{
    AudioMixer::setRenderWorkerBaseCount(int32_t(state.range(0)));
    RendererGraph graph(0);
    for (auto _ : state) {
        graph.mixer.process(120.0f, 0.25f);
        benchmark::DoNotOptimize(graph.device[Out1].left()[0]);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
    AudioMixer::setRenderWorkerBaseCount(0);
}
BENCHMARK(BM_Renderer)->Arg(0);

// Blocks of 20 us nodes, each block timed on its own for the percentiles.
void BM_RendererHeavy(benchmark::State& state)
{
    AudioMixer::setRenderWorkerBaseCount(int32_t(state.range(0)));
    RendererGraph graph(passesFor20us());
    AudioThreadScheduling scheduling;
    state.SetLabel(scheduling.realTime() ? "audio thread SCHED_FIFO" : "audio thread not real-time");
    std::vector<double> times;
    times.reserve(1 << 16);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        graph.mixer.process(120.0f, 0.25f);
        times.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
        benchmark::DoNotOptimize(graph.device[Out1].left()[0]);
    }
    std::sort(times.begin(), times.end());
    state.counters["p99_us"] = times[std::min(times.size() - 1, size_t(double(times.size()) * 0.99))];
    state.counters["max_us"] = times.back();
    state.SetItemsProcessed(int64_t(state.iterations()));
    AudioMixer::setRenderWorkerBaseCount(0);
}
BENCHMARK(BM_RendererHeavy)->Arg(0)->Arg(1)->Arg(3)->Arg(7)->UseRealTime()->MinTime(1.0);

} // namespace

int main(int argc, char** argv)
{
    if (!BenchSupport::initialize(argc, argv)) return 1;
    Hcy::GP::SystemInfo::init();
    // The workers take the calling thread's mode over.
    BenchSupport::flushDenormalsAsTheEngineDoes();
    std::printf("node cost: %u passes of the block for about 20 us\n", passesFor20us());
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    BenchSupport::printSummaryHeading(reporter, "BM_Renderer/0");
    const double loop = reporter.counter("BM_HandWrittenLoop", "items_per_second");
    const double renderer = reporter.counter("BM_Renderer/0", "items_per_second");
    reporter.ratio("trivial nodes, g = 0: renderer / hand-written loop of the same work",
                   RatioReporter::quotient(loop, renderer), Target::atMost(2.0), Timing::Cpu, "x",
                   "renderer " + RatioReporter::format(renderer) + " blocks/s, loop " + RatioReporter::format(loop) +
                       " blocks/s");
    std::printf("Nodes of about 20 us (wall time: the workers run on threads of their own):\n");
    for (int g : {0, 1, 3, 7}) {
        const std::string name = "BM_RendererHeavy/" + std::to_string(g);
        const double rate = reporter.counter(name, "items_per_second");
        if (rate <= 0) continue;
        std::printf("  g = %d (%u workers): %7.1f blocks/s   p99 %7.1f us   max %7.1f us\n", g, AudioMixer::workersFor(g),
                    rate, reporter.counter(name, "p99_us"), reporter.counter(name, "max_us"));
    }
    // The workers need cores of their own: the physical cores this process
    // may run on, not the machine's.
    const int cores = BenchSupport::usablePhysicalCores();
    const double g0 = reporter.counter("BM_RendererHeavy/0", "items_per_second");
    const double g3 = reporter.counter("BM_RendererHeavy/3", "items_per_second");
    reporter.ratio("nodes of 20 us: blocks per second at g = 3 / at g = 0 (" + std::to_string(cores) +
                       " usable physical cores)",
                   RatioReporter::quotient(g3, g0), cores >= 4 ? Target::atLeast(2.0) : Target::reported(), Timing::Wall,
                   "x", cores >= 4 ? "" : "the target needs 4 usable physical cores");
    benchmark::Shutdown();
    return reporter.allMet() ? 0 : 2;
}
