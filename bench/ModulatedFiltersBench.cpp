// The envelope- and LFO-driven low-pass filters beside peers of their kind,
// each processing the same 128-frame stereo blocks at 44.1 kHz per
// iteration, on the render side's float mode:
// - "Filter:92 Pulse" (amount 0.8, resonance 0.5, range 1) and "Filter:92
//   LFO" (one bar at 120 BPM, resonance 0.5, range 1), two-pole
//   state-variable low-passes whose cutoff moves every control tick or
//   every sample, beside the state-variable filter of swh-plugins
//   (svf_1214, low-pass, one mono instance per channel, loaded through the
//   interface of ladspa-sdk), whose cutoff stands still;
// - "Filter Pulse" and "Filter LFO", the four-pole ladders with saturating
//   feedback, beside the floor: a plain four-stage one-pole cascade without
//   feedback or modulation, written here.
// Quality alike: each filter is set to a cutoff of 1 kHz (the modulation
// frozen) and its level measured at 100 Hz, 250 Hz, 1 kHz and 4 kHz
// (printed beside the speeds). svf_1214 is set where its response comes
// nearest ours: "Filter freq" 2000, as its frequency port reads about twice
// the cutoff it gives, and "Filter Q" 0.2 (a peak of 2.4 dB at 1 kHz over a
// pass band that its Q lowers by 6 dB, 21 dB down at 4 kHz).
//
// Then each effect's cost as % of a 128-frame block at 48 kHz (2.667 ms)
// with four instances loaded, one per effect unit. Target: under 3 %.
// Items count frames per CPU second, per instance.

#include <cmath>
#include <cstdio>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/BenchSupport.h"
#include "bench/EffectBlocks.h"
#include "bench/LadspaPlugin.h"
#include "libs/fx4/LadderFilterEG.h"
#include "libs/fx4/LadderFilterLFO.h"
#include "libs/fx4/XoneFilterEG.h"
#include "libs/fx4/XoneFilterLFO.h"

namespace {

using Hcy::FX4::FX4Effect;

using namespace EffectBlocks;

enum class Kind { XonePulse, XoneLfo, LadderPulse, LadderLfo };

std::unique_ptr<FX4Effect> make(Kind kind, float rate)
{
    std::unique_ptr<FX4Effect> fx;
    switch (kind) {
    case Kind::XonePulse: fx = std::make_unique<Hcy::FX4::XoneFilterEG>(); break;
    case Kind::XoneLfo: fx = std::make_unique<Hcy::FX4::XoneFilterLFO>(); break;
    case Kind::LadderPulse: fx = std::make_unique<Hcy::FX4::LadderFilterEG>(); break;
    case Kind::LadderLfo: fx = std::make_unique<Hcy::FX4::LadderFilterLFO>(); break;
    }
    const bool lfo = kind == Kind::XoneLfo || kind == Kind::LadderLfo;
    fx->deactivate();
    fx->setSampleRate(rate);
    fx->setGroupMode(false);
    // Pulse: amount 0.8, resonance 0.5, softness 0.3, range 1. LFO: one
    // bar, resonance 0.5, triangle, range 1.
    const float knobs[5] = {0.0f, lfo ? 0.4f : 0.8f, 0.5f, lfo ? 0.0f : 0.3f, 1.0f};
    for (int32_t k = 1; k < 5; ++k) fx->setKnob(k, knobs[k]);
    for (int32_t b = 1; b < 5; ++b) fx->setButton(b, b == 4 ? 1 : 0);
    fx->activate();
    return fx;
}

using Svf = LadspaPlugin<kFrames>;

std::unique_ptr<Svf> makeSvf(float rate)
{
    return std::make_unique<Svf>("svf_1214.so", rate,
                                 std::vector<std::pair<std::string, float>>{{"Filter type", 1.0f},
                                                                            {"Filter freq", 2000.0f},
                                                                            {"Filter Q", 0.2f},
                                                                            {"Filter resonance", 0.0f}});
}

// The floor: four bilinear one-pole low-passes per channel, fixed cutoff.
class OnePoleCascade {
public:
    OnePoleCascade(float rate, float hz)
    {
        const float g = std::tan(float(std::numbers::pi) * hz / rate);
        m_G = g / (1.0f + g);
        m_rho = (g - 1.0f) / (g + 1.0f);
    }
    void process(float* left, float* right)
    {
        run(left, m_z[0]);
        run(right, m_z[1]);
    }

private:
    void run(float* x, float* z)
    {
        for (uint32_t i = 0; i < kFrames; ++i) {
            float v = x[i];
            for (int s = 0; s < 4; ++s) {
                const float w = m_G * v - m_rho * z[s];
                v = w + z[s];
                z[s] = w;
            }
            x[i] = v;
        }
    }
    float m_G, m_rho;
    float m_z[2][4] = {};
};

constexpr int kRunIn = 400;

void BM_Effect(benchmark::State& state, Kind kind)
{
    auto fx = make(kind, 44100.0f);
    Player p(pulsingBass(44100.0f));
    run(state, kRunIn, kFrames, [&] {
        auto block = p.next();
        fx->process(block);
        benchmark::DoNotOptimize(p.l);
    });
}
BENCHMARK_CAPTURE(BM_Effect, XoneFilterEG, Kind::XonePulse);
BENCHMARK_CAPTURE(BM_Effect, XoneFilterLFO, Kind::XoneLfo);
BENCHMARK_CAPTURE(BM_Effect, LadderFilterEG, Kind::LadderPulse);
BENCHMARK_CAPTURE(BM_Effect, LadderFilterLFO, Kind::LadderLfo);

void BM_SvfPeer(benchmark::State& state)
{
    auto peer = makeSvf(44100.0f);
    if (!peer->ok()) {
        state.SkipWithError("svf_1214 not loaded (scripts/setup installs swh-plugins)");
        return;
    }
    Player p(pulsingBass(44100.0f));
    run(state, kRunIn, kFrames, [&] {
        p.next();
        peer->process(p.l, p.r);
        benchmark::DoNotOptimize(p.l);
    });
}
BENCHMARK(BM_SvfPeer);

void BM_OnePoleCascadeFloor(benchmark::State& state)
{
    OnePoleCascade floor(44100.0f, 1000.0f);
    Player p(pulsingBass(44100.0f));
    run(state, kRunIn, kFrames, [&] {
        p.next();
        floor.process(p.l, p.r);
        benchmark::DoNotOptimize(p.l);
    });
}
BENCHMARK(BM_OnePoleCascadeFloor);

// Four instances of one effect at 48 kHz, each with its own block.
void BM_FourAt48k(benchmark::State& state, Kind kind)
{
    BenchSupport::flushDenormalsAsTheEngineDoes();
    std::vector<std::unique_ptr<FX4Effect>> fx;
    std::vector<std::unique_ptr<Player>> players;
    for (int i = 0; i < 4; ++i) {
        fx.push_back(make(kind, 48000.0f));
        players.push_back(std::make_unique<Player>(pulsingBass(48000.0f)));
        players.back()->block = i * 300;
    }
    const auto all = [&] {
        for (int i = 0; i < 4; ++i) {
            auto block = players[size_t(i)]->next();
            fx[size_t(i)]->process(block);
        }
    };
    run(state, kRunIn, int64_t(kFrames) * 4, all);
}
BENCHMARK_CAPTURE(BM_FourAt48k, XoneFilterEG, Kind::XonePulse);
BENCHMARK_CAPTURE(BM_FourAt48k, XoneFilterLFO, Kind::XoneLfo);
BENCHMARK_CAPTURE(BM_FourAt48k, LadderFilterEG, Kind::LadderPulse);
BENCHMARK_CAPTURE(BM_FourAt48k, LadderFilterLFO, Kind::LadderLfo);

// ---- quality: the level at 100 Hz, 250 Hz, 1 kHz and 4 kHz, cutoff 1 kHz ----

// Note 83.24 is 1 kHz: the envelope filters at amount 0.5 (the follower
// out of the cutoff) with range (129 - 83.24) / 149, the LFO filters at the
// phase of a triangle where 129 - 92 w = 83.24.
constexpr float kNoteOf1k = 83.2393f;

template <class Engine>
Engine envelopeEngineAt1k()
{
    Engine e;
    e.reset(44100.0f);
    e.setMode(0.0f);
    const float knobs[5] = {0.0f, 0.5f, 0.5f, 0.0f, (129.0f - kNoteOf1k) / 149.0f};
    for (int32_t k = 0; k < 5; ++k) e.setKnob(k, knobs[k]);
    e.setButton(4, 1.0f);
    e.prepare();
    return e;
}

template <class Engine>
Engine lfoEngineAt1k()
{
    Engine e;
    e.reset(44100.0f);
    e.setMode(0.0f);
    e.setKnob(2, 0.5f);
    e.setKnob(3, 0.0f);
    e.setKnob(4, 1.0f);
    e.setButton(4, 1.0f);
    e.setLfoPhase(0.5f * (129.0f - kNoteOf1k) / 92.0f);
    e.prepare();
    return e;
}

// The gain in dB of a tone at `hz` through a block processor, measured
// over the last half of 0.5 s.
template <class Process>
double levelDb(double hz, Process process)
{
    constexpr int kTotal = 172; // blocks, 0.5 s
    double in = 0.0, out = 0.0;
    alignas(16) float l[kFrames], r[kFrames];
    for (int b = 0; b < kTotal; ++b) {
        for (uint32_t i = 0; i < kFrames; ++i)
            l[i] = r[i] = float(0.1 * std::sin(2.0 * std::numbers::pi * hz * double(b * int(kFrames) + int(i)) / 44100.0));
        if (b >= kTotal / 2)
            for (uint32_t i = 0; i < kFrames; ++i) in += double(l[i]) * double(l[i]);
        process(l, r);
        if (b >= kTotal / 2)
            for (uint32_t i = 0; i < kFrames; ++i) out += double(l[i]) * double(l[i]);
    }
    return 10.0 * std::log10(out / in);
}

template <class Make>
void printLevels(const char* name, Make make)
{
    std::printf("  %-40s", name);
    for (const double hz : {100.0, 250.0, 1000.0, 4000.0}) {
        auto process = make();
        std::printf(" %8.2f", levelDb(hz, process));
    }
    std::printf("\n");
}

void printQuality()
{
    Hcy::GP::setAudioFloatMode();
    std::printf("Low-pass quality with the cutoff at 1 kHz, level in dB at 100 Hz, 250 Hz, 1 kHz, 4 kHz:\n");
    printLevels("Filter:92 Pulse (XoneFilterEG)", [] {
        return [e = std::make_shared<Hcy::FXCORE::XoneFilterEGImpl>(envelopeEngineAt1k<Hcy::FXCORE::XoneFilterEGImpl>())](
                   float* l, float* r) { e->process(l, r, kFrames); };
    });
    printLevels("Filter:92 LFO (XoneFilterLFO)", [] {
        return [e = std::make_shared<Hcy::FXCORE::XoneFilterLFOImpl>(lfoEngineAt1k<Hcy::FXCORE::XoneFilterLFOImpl>())](
                   float* l, float* r) {
            for (uint32_t i = 0; i < kFrames; ++i) e->step(l[i], r[i]);
            e->endBlock();
        };
    });
    printLevels("svf_1214 (low-pass, freq 2000, Q 0.2)", [] {
        return [peer = std::shared_ptr<Svf>(makeSvf(44100.0f))](float* l, float* r) {
            if (peer->ok()) peer->process(l, r);
        };
    });
    printLevels("Filter Pulse (LadderFilterEG)", [] {
        return [e = std::make_shared<Hcy::FXCORE::LadderFilterEGImpl>(envelopeEngineAt1k<Hcy::FXCORE::LadderFilterEGImpl>())](
                   float* l, float* r) { e->process(l, r, kFrames); };
    });
    printLevels("Filter LFO (LadderFilterLFO)", [] {
        return [e = std::make_shared<Hcy::FXCORE::LadderFilterLFOImpl>(lfoEngineAt1k<Hcy::FXCORE::LadderFilterLFOImpl>())](
                   float* l, float* r) {
            for (uint32_t i = 0; i < kFrames; ++i) e->step(l[i], r[i]);
            e->endBlock();
        };
    });
    printLevels("one-pole cascade (floor)", [] {
        return [c = std::make_shared<OnePoleCascade>(44100.0f, 1000.0f)](float* l, float* r) { c->process(l, r); };
    });
}

} // namespace

int main(int argc, char** argv)
{
    if (!BenchSupport::initialize(argc, argv, BenchSupport::Repetitions::Interleaved)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    BenchSupport::printSummaryHeading(reporter, "BM_Effect/XoneFilterEG");
    printQuality();
    for (const auto& [ours, peer] : {std::pair<const char*, const char*>{"BM_Effect/XoneFilterEG", "BM_SvfPeer"},
                                     std::pair<const char*, const char*>{"BM_Effect/XoneFilterLFO", "BM_SvfPeer"},
                                     std::pair<const char*, const char*>{"BM_Effect/LadderFilterEG", "BM_OnePoleCascadeFloor"},
                                     std::pair<const char*, const char*>{"BM_Effect/LadderFilterLFO", "BM_OnePoleCascadeFloor"}}) {
        const double a = reporter.counter(ours, "items_per_second");
        reporter.ratio(std::string(ours + 10) + " at 44.1 kHz: times real time", a > 0 ? a / 44100.0 : std::nan(""),
                       Target::reported(), Timing::Cpu, "x");
        reporter.timeRatio(std::string(ours + 10) + " / " + (peer + 3) + ", time per block", ours, peer, Target::reported(),
                           Timing::Cpu);
    }
    for (const char* name : {"BM_FourAt48k/XoneFilterEG", "BM_FourAt48k/XoneFilterLFO", "BM_FourAt48k/LadderFilterEG",
                             "BM_FourAt48k/LadderFilterLFO"}) {
        reportFourAt48k(reporter, name, std::string("four ") + (name + 13), 3.0);
    }
    return 0;
}
