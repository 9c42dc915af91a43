// The phasers and flangers beside peers of their kind, each processing the
// same 128-frame stereo blocks of music-like input at 44.1 kHz per
// iteration, on the render side's float mode:
// - "Phaser" (PhaserLFO: one bar at 120 BPM, feedback 0.5, spread 0.5, D/W
//   1) beside the LFO phaser of swh-plugins (phasers_1217, "lfoPhaser":
//   0.5 Hz, depth 1, feedback 0.5, spread 1 octave), one mono instance per
//   channel, loaded through the interface of ladspa-sdk;
// - "Flanger" (FlangerLFO: one bar, feedback 0.5, D/W 1, 5.5 ms range)
//   beside the DJ flanger of swh-plugins (dj_flanger_1438: period 2 s,
//   depth 5 ms, feedback 50 %);
// - the hand-set and envelope members beside the floors written here: a
//   plain chain of four all-pass sections with feedback, mixed half and
//   half with the input ("Phaser Flux", "Phaser Pulse"), and a plain comb on
//   a linearly interpolated delay with feedback ("Flanger Flux", "Flanger
//   Pulse"), both fixed.
// Quality alike: each effect's notch depth, the spread between the 95th and
// the 5th percentile of its power response to white noise over 100 Hz to
// 10 kHz (Hann-windowed 8192-point spectra averaged over 3 s), printed
// beside the speeds.
//
// Then each effect's cost as % of a 128-frame block at 48 kHz (2.667 ms)
// with four instances loaded, one per effect unit. Target: under 3 %.
// Items count frames per CPU second, per instance.

#include <cmath>
#include <cstdio>
#include <memory>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/BenchSupport.h"
#include "bench/EffectBlocks.h"
#include "bench/LadspaPlugin.h"
#include "libs/fx4/FlangerEG.h"
#include "libs/fx4/FlangerHand.h"
#include "libs/fx4/FlangerLFO.h"
#include "libs/fx4/PhaserEG.h"
#include "libs/fx4/PhaserHand.h"
#include "libs/fx4/PhaserLFO.h"
#include "tests/support/ReverbDecay.h"

namespace {

using Hcy::FX4::FX4Effect;

using namespace EffectBlocks;

enum class Kind { PhaserHand, PhaserEG, PhaserLFO, FlangerHand, FlangerEG, FlangerLFO };

std::unique_ptr<FX4Effect> make(Kind kind, float rate)
{
    std::unique_ptr<FX4Effect> fx;
    switch (kind) {
    case Kind::PhaserHand: fx = std::make_unique<Hcy::FX4::PhaserHand>(); break;
    case Kind::PhaserEG: fx = std::make_unique<Hcy::FX4::PhaserEG>(); break;
    case Kind::PhaserLFO: fx = std::make_unique<Hcy::FX4::PhaserLFO>(); break;
    case Kind::FlangerHand: fx = std::make_unique<Hcy::FX4::FlangerHand>(); break;
    case Kind::FlangerEG: fx = std::make_unique<Hcy::FX4::FlangerEG>(); break;
    case Kind::FlangerLFO: fx = std::make_unique<Hcy::FX4::FlangerLFO>(); break;
    }
    const bool lfo = kind == Kind::PhaserLFO || kind == Kind::FlangerLFO;
    fx->deactivate();
    fx->setSampleRate(rate);
    fx->setGroupMode(false);
    // Hand: pitch 0.8; envelope: amount 0.8, shape 0.5; LFO: one bar,
    // spread 0.5. Feedback 0.5 and D/W 1 in all, on.
    const float knobs[5] = {0.0f, lfo ? 0.4f : 0.8f, 0.5f, 0.5f, 1.0f};
    for (int32_t k = 1; k < 5; ++k) fx->setKnob(k, knobs[k]);
    for (int32_t b = 1; b < 5; ++b) fx->setButton(b, b == 4 ? 1 : 0);
    fx->activate();
    return fx;
}

using Peer = LadspaPlugin<kFrames>;

std::unique_ptr<Peer> makePhaserPeer(float rate)
{
    return std::make_unique<Peer>("phasers_1217.so", rate,
                                  std::vector<std::pair<std::string, float>>{
                                      {"LFO rate", 0.5f}, {"LFO depth", 1.0f}, {"Feedback", 0.5f}, {"Spread", 1.0f}});
}

std::unique_ptr<Peer> makeFlangerPeer(float rate)
{
    return std::make_unique<Peer>("dj_flanger_1438.so", rate,
                                  std::vector<std::pair<std::string, float>>{
                                      {"LFO sync", 0.0f}, {"LFO period", 2.0f}, {"LFO depth", 5.0f}, {"Feedback", 50.0f}});
}

// Floor: four RBJ all-pass sections at 1 kHz with feedback 0.5 through
// the chain, output half input and half chain.
class AllPassChain {
public:
    explicit AllPassChain(float rate)
    {
        const float w = 2.0f * float(std::numbers::pi) * 1000.0f / rate;
        m_a = (1.0f - std::sin(w)) / (1.0f + std::sin(w));
        m_a1 = -2.0f * std::cos(w) / (1.0f + std::sin(w));
    }
    void process(float* left, float* right)
    {
        run(left, m_s[0]);
        run(right, m_s[1]);
    }

private:
    struct State {
        float x1[4] = {}, x2[4] = {}, y1[4] = {}, y2[4] = {};
        float last = 0.0f;
    };
    void run(float* x, State& s)
    {
        for (uint32_t i = 0; i < kFrames; ++i) {
            float v = x[i] + 0.5f * s.last;
            for (int j = 0; j < 4; ++j) {
                const float y = m_a * v + m_a1 * s.x1[j] + s.x2[j] - m_a1 * s.y1[j] - m_a * s.y2[j];
                s.x2[j] = s.x1[j];
                s.x1[j] = v;
                s.y2[j] = s.y1[j];
                s.y1[j] = y;
                v = y;
            }
            s.last = v;
            x[i] = 0.5f * (x[i] + v);
        }
    }
    float m_a, m_a1;
    State m_s[2];
};

// Floor: a comb on a 3 ms linearly interpolated delay, feedback 0.5.
class FractionalComb {
public:
    explicit FractionalComb(float rate) : m_delay(0.003f * rate), m_line(2, std::vector<float>(kLength, 0.0f)) {}
    void process(float* left, float* right)
    {
        run(left, m_line[0]);
        run(right, m_line[1]);
        m_write = (m_write + kFrames) & (kLength - 1);
    }

private:
    static constexpr uint32_t kLength = 1024;
    void run(float* x, std::vector<float>& line)
    {
        const uint32_t whole = uint32_t(m_delay);
        const float f = m_delay - float(whole);
        uint32_t w = m_write;
        for (uint32_t i = 0; i < kFrames; ++i) {
            const float d = line[(w - whole) & (kLength - 1)] * (1.0f - f) + line[(w - whole - 1) & (kLength - 1)] * f;
            line[w] = x[i] + 0.5f * d;
            x[i] = 0.5f * (x[i] + d);
            w = (w + 1) & (kLength - 1);
        }
    }
    float m_delay;
    std::vector<std::vector<float>> m_line;
    uint32_t m_write = 0;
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
BENCHMARK_CAPTURE(BM_Effect, PhaserHand, Kind::PhaserHand);
BENCHMARK_CAPTURE(BM_Effect, PhaserEG, Kind::PhaserEG);
BENCHMARK_CAPTURE(BM_Effect, PhaserLFO, Kind::PhaserLFO);
BENCHMARK_CAPTURE(BM_Effect, FlangerHand, Kind::FlangerHand);
BENCHMARK_CAPTURE(BM_Effect, FlangerEG, Kind::FlangerEG);
BENCHMARK_CAPTURE(BM_Effect, FlangerLFO, Kind::FlangerLFO);

template <class Make>
void runBlocks(benchmark::State& state, Make make, const char* missing)
{
    auto peer = make(44100.0f);
    if constexpr (requires { peer->ok(); }) {
        if (!peer->ok()) {
            state.SkipWithError(missing);
            return;
        }
    }
    Player p(pulsingBass(44100.0f));
    run(state, kRunIn, kFrames, [&] {
        p.next();
        peer->process(p.l, p.r);
        benchmark::DoNotOptimize(p.l);
    });
}

void BM_PhaserPeer(benchmark::State& state)
{
    runBlocks(state, makePhaserPeer, "phasers_1217 not loaded (scripts/setup installs swh-plugins)");
}
BENCHMARK(BM_PhaserPeer);

void BM_FlangerPeer(benchmark::State& state)
{
    runBlocks(state, makeFlangerPeer, "dj_flanger_1438 not loaded (scripts/setup installs swh-plugins)");
}
BENCHMARK(BM_FlangerPeer);

void BM_AllPassChainFloor(benchmark::State& state)
{
    runBlocks(state, [](float rate) { return std::make_unique<AllPassChain>(rate); }, "");
}
BENCHMARK(BM_AllPassChainFloor);

void BM_FractionalCombFloor(benchmark::State& state)
{
    runBlocks(state, [](float rate) { return std::make_unique<FractionalComb>(rate); }, "");
}
BENCHMARK(BM_FractionalCombFloor);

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
BENCHMARK_CAPTURE(BM_FourAt48k, PhaserHand, Kind::PhaserHand);
BENCHMARK_CAPTURE(BM_FourAt48k, PhaserEG, Kind::PhaserEG);
BENCHMARK_CAPTURE(BM_FourAt48k, PhaserLFO, Kind::PhaserLFO);
BENCHMARK_CAPTURE(BM_FourAt48k, FlangerHand, Kind::FlangerHand);
BENCHMARK_CAPTURE(BM_FourAt48k, FlangerEG, Kind::FlangerEG);
BENCHMARK_CAPTURE(BM_FourAt48k, FlangerLFO, Kind::FlangerLFO);

// ---- quality: the notch depth of the response to white noise ----

template <class Process>
double notchDepthDb(Process process)
{
    constexpr size_t kSegment = 8192;
    constexpr size_t kBlocksPerSegment = kSegment / kFrames;
    std::minstd_rand random(3);
    std::uniform_real_distribution<float> noise(-0.1f, 0.1f);
    std::vector<double> in(kSegment / 2 + 1), out(kSegment / 2 + 1);
    std::vector<float> x(kSegment), y(kSegment);
    alignas(16) float l[kFrames], r[kFrames];
    for (int s = 0; s < 17; ++s) { // 3.2 s, the first segment a run-in
        for (size_t b = 0; b < kBlocksPerSegment; ++b) {
            for (uint32_t i = 0; i < kFrames; ++i) x[b * kFrames + i] = l[i] = r[i] = noise(random);
            process(l, r);
            std::copy_n(l, kFrames, &y[b * kFrames]);
        }
        if (s == 0) continue;
        for (size_t i = 0; i < kSegment; ++i) {
            const float w = float(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * double(i) / double(kSegment)));
            x[i] *= w;
            y[i] *= w;
        }
        const TestSupport::EnergySpectrum X(x.data(), kSegment, 44100.0), Y(y.data(), kSegment, 44100.0);
        for (size_t k = 1; k < in.size(); ++k) {
            const double f = double(k) * 44100.0 / double(kSegment);
            in[k] += X.band(f, f);
            out[k] += Y.band(f, f);
        }
    }
    std::vector<double> db;
    for (size_t k = 1; k < in.size(); ++k) {
        const double f = double(k) * 44100.0 / double(kSegment);
        if (f >= 100.0 && f <= 10000.0) db.push_back(10.0 * std::log10(out[k] / in[k]));
    }
    std::sort(db.begin(), db.end());
    return db[db.size() * 95 / 100] - db[db.size() * 5 / 100];
}

void printQuality()
{
    Hcy::GP::setAudioFloatMode();
    std::printf("Notch depth (95th - 5th percentile of the noise response, 100 Hz .. 10 kHz, dB):\n");
    const auto ours = [](const char* name, Kind kind) {
        auto fx = std::shared_ptr<FX4Effect>(make(kind, 44100.0f));
        double beat = 0.0;
        std::printf("  %-34s %8.2f\n", name, notchDepthDb([&](float* l, float* r) {
                        Hcy::FX4::FX4ProcessBlock b{l, r, kFrames, beat - std::floor(beat), kBps};
                        beat += double(kBps) * kFrames / 44100.0;
                        fx->process(b);
                    }));
    };
    const auto theirs = [](const char* name, auto peer) {
        if constexpr (requires { peer->ok(); }) {
            if (!peer->ok()) {
                std::printf("  %-34s not loaded\n", name);
                return;
            }
        }
        std::printf("  %-34s %8.2f\n", name, notchDepthDb([&](float* l, float* r) { peer->process(l, r); }));
    };
    ours("Phaser (PhaserLFO)", Kind::PhaserLFO);
    theirs("lfoPhaser (phasers_1217)", makePhaserPeer(44100.0f));
    ours("Phaser Flux (PhaserHand)", Kind::PhaserHand);
    ours("Phaser Pulse (PhaserEG)", Kind::PhaserEG);
    theirs("all-pass chain (floor)", std::make_unique<AllPassChain>(44100.0f));
    ours("Flanger (FlangerLFO)", Kind::FlangerLFO);
    theirs("djFlanger (dj_flanger_1438)", makeFlangerPeer(44100.0f));
    ours("Flanger Flux (FlangerHand)", Kind::FlangerHand);
    ours("Flanger Pulse (FlangerEG)", Kind::FlangerEG);
    theirs("fractional comb (floor)", std::make_unique<FractionalComb>(44100.0f));
}

} // namespace

int main(int argc, char** argv)
{
    if (!BenchSupport::initialize(argc, argv, BenchSupport::Repetitions::Interleaved)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    BenchSupport::printSummaryHeading(reporter, "BM_Effect/PhaserLFO");
    printQuality();
    for (const auto& [ours, peer] : {std::pair<const char*, const char*>{"BM_Effect/PhaserLFO", "BM_PhaserPeer"},
                                     std::pair<const char*, const char*>{"BM_Effect/FlangerLFO", "BM_FlangerPeer"},
                                     std::pair<const char*, const char*>{"BM_Effect/PhaserHand", "BM_AllPassChainFloor"},
                                     std::pair<const char*, const char*>{"BM_Effect/PhaserEG", "BM_AllPassChainFloor"},
                                     std::pair<const char*, const char*>{"BM_Effect/FlangerHand", "BM_FractionalCombFloor"},
                                     std::pair<const char*, const char*>{"BM_Effect/FlangerEG", "BM_FractionalCombFloor"}}) {
        const double a = reporter.counter(ours, "items_per_second");
        reporter.ratio(std::string(ours + 10) + " at 44.1 kHz: times real time", a > 0 ? a / 44100.0 : std::nan(""),
                       Target::reported(), Timing::Cpu, "x");
        reporter.timeRatio(std::string(ours + 10) + " / " + (peer + 3) + ", time per block", ours, peer, Target::reported(),
                           Timing::Cpu);
    }
    for (const char* name : {"BM_FourAt48k/PhaserHand", "BM_FourAt48k/PhaserEG", "BM_FourAt48k/PhaserLFO",
                             "BM_FourAt48k/FlangerHand", "BM_FourAt48k/FlangerEG", "BM_FourAt48k/FlangerLFO"}) {
        reportFourAt48k(reporter, name, std::string("four ") + (name + 13), 3.0);
    }
    return 0;
}
