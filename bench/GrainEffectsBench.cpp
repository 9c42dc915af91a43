// The reverse grain and transpose effects beside LADSPA peers of the same
// kind, loaded from swh-plugins through the interface of ladspa-sdk:
// - Transpose at ratio 2 ("KEY" 1, 45 ms grains, all wet) beside the AM
//   pitch shifter (am_pitchshift_1433) at a shift of 2;
// - ReverseGrains playing (backward 5,100-frame grains through its loop,
//   all wet) beside the reverse delay (revdelay_1605: backward chunks of
//   0.115 s, 5,100 frames, all wet, crossfaded).
// Each processes the same 128-frame stereo blocks at 44.1 kHz per
// iteration (the LADSPA plugins are mono: one instance per channel), on the
// render side's float mode. Quality alike: both pitch shifters are measured
// for the share of their output power within 30 Hz of the doubled test
// tone (printed beside the speeds).
//
// Then each effect's cost as % of a 128-frame block at 48 kHz (2.667 ms)
// with four instances loaded, one per effect unit, and the four together
// (two of each). Targets: each effect at least 100x real time; the four
// together under 3 % of a block. Items count frames per CPU second, per
// instance.

#include <cmath>
#include <complex>
#include <cstdio>
#include <cstring>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/BenchSupport.h"
#include "bench/EffectBlocks.h"
#include "bench/LadspaPlugin.h"
#include "libs/fx4/ReverseGrains.h"
#include "libs/fx4/Transpose.h"

namespace {

using namespace EffectBlocks;

constexpr double kTone = 1100.0;

// The test tone on the left (what the pitch shifters' quality is measured
// on), two tones on the right.
const Input& input(float rate)
{
    const auto make = [](float r) {
        return Input(r, [](double t, float& l, float& rr) {
            l = float(0.4 * std::sin(2.0 * std::numbers::pi * kTone * t));
            rr = float(0.3 * std::sin(2.0 * std::numbers::pi * 165.0 * t) +
                       0.1 * std::sin(2.0 * std::numbers::pi * 2900.0 * t));
        });
    };
    static const Input at44 = make(44100.0f), at48 = make(48000.0f);
    return rate == 48000.0f ? at48 : at44;
}

using Ladspa = LadspaPlugin<kFrames>;

std::unique_ptr<Hcy::FX4::FX4Effect> makeTranspose(float rate)
{
    auto fx = std::make_unique<Hcy::FX4::Transpose>();
    fx->setSampleRate(rate);
    fx->setGroupMode(false);
    const float knobs[] = {0.0f, 1.0f, 0.5f, 0.0f, 1.0f};
    for (int32_t k = 0; k < 5; ++k) fx->setKnob(k, knobs[k]);
    fx->setButton(4, 1);
    fx->activate();
    return fx;
}

std::unique_ptr<Hcy::FX4::FX4Effect> makeReverse(float rate)
{
    auto fx = std::make_unique<Hcy::FX4::ReverseGrains>();
    fx->setSampleRate(rate);
    fx->setGroupMode(false);
    const float knobs[] = {0.0f, 1.0f, 0.5f, 1.0f, 1.0f};
    for (int32_t k = 0; k < 5; ++k) fx->setKnob(k, knobs[k]);
    fx->activate();
    return fx;
}

std::unique_ptr<Ladspa> makePitchPeer(float rate)
{
    return std::make_unique<Ladspa>("am_pitchshift_1433.so", rate,
                                    std::vector<std::pair<std::string, float>>{{"Pitch shift", 2.0f}, {"Buffer size", 4.0f}});
}

std::unique_ptr<Ladspa> makeReversePeer(float rate)
{
    return std::make_unique<Ladspa>("revdelay_1605.so", rate,
                                    std::vector<std::pair<std::string, float>>{{"Delay Time", 0.1156f},
                                                                               {"Dry Level", -70.0f},
                                                                               {"Wet Level", 0.0f},
                                                                               {"Feedback", 0.0f},
                                                                               {"Crossfade samples", 1250.0f}});
}

// Past the startups (a bar at 120 BPM) and into the playing.
constexpr int kRunIn = 1200;

void BM_Transpose(benchmark::State& state)
{
    auto fx = makeTranspose(44100.0f);
    Player p(input(44100.0f));
    run(state, kRunIn, kFrames, [&] {
        auto block = p.next();
        fx->process(block);
        benchmark::DoNotOptimize(p.l);
    });
}
BENCHMARK(BM_Transpose);

void BM_AmPitchshiftPeer(benchmark::State& state)
{
    auto peer = makePitchPeer(44100.0f);
    if (!peer->ok()) {
        state.SkipWithError("am_pitchshift_1433 not loaded (scripts/setup installs swh-plugins)");
        return;
    }
    Player p(input(44100.0f));
    run(state, kRunIn, kFrames, [&] {
        p.next();
        peer->process(p.l, p.r);
        benchmark::DoNotOptimize(p.l);
    });
}
BENCHMARK(BM_AmPitchshiftPeer);

void BM_ReverseGrains(benchmark::State& state)
{
    BenchSupport::flushDenormalsAsTheEngineDoes();
    auto fx = makeReverse(44100.0f);
    Player p(input(44100.0f));
    for (int b = 0; b < kRunIn; ++b) {
        auto block = p.next();
        fx->process(block);
    }
    fx->setButton(4, 1);
    for (int b = 0; b < 400; ++b) {
        auto block = p.next();
        fx->process(block);
    }
    for (auto _ : state) {
        auto block = p.next();
        fx->process(block);
        benchmark::DoNotOptimize(p.l);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kFrames);
}
BENCHMARK(BM_ReverseGrains);

void BM_RevdelayPeer(benchmark::State& state)
{
    auto peer = makeReversePeer(44100.0f);
    if (!peer->ok()) {
        state.SkipWithError("revdelay_1605 not loaded (scripts/setup installs swh-plugins)");
        return;
    }
    Player p(input(44100.0f));
    run(state, kRunIn, kFrames, [&] {
        p.next();
        peer->process(p.l, p.r);
        benchmark::DoNotOptimize(p.l);
    });
}
BENCHMARK(BM_RevdelayPeer);

// Four instances at 48 kHz, each with its own block: `transposes` of them
// Transpose, the rest ReverseGrains.
void BM_FourAt48k(benchmark::State& state)
{
    BenchSupport::flushDenormalsAsTheEngineDoes();
    const int transposes = int(state.range(0));
    std::vector<std::unique_ptr<Hcy::FX4::FX4Effect>> fx;
    std::vector<std::unique_ptr<Player>> players;
    for (int i = 0; i < 4; ++i) {
        fx.push_back(i < transposes ? makeTranspose(48000.0f) : makeReverse(48000.0f));
        players.push_back(std::make_unique<Player>(input(48000.0f)));
        players.back()->block = i * 300;
    }
    const auto all = [&] {
        for (int i = 0; i < 4; ++i) {
            auto block = players[size_t(i)]->next();
            fx[size_t(i)]->process(block);
        }
    };
    for (int b = 0; b < kRunIn + 200; ++b) all();
    for (auto& f : fx) f->setButton(4, 1);
    run(state, 400, int64_t(kFrames) * 4, all);
}
BENCHMARK(BM_FourAt48k)->Arg(4)->Arg(0)->Arg(2);

// The share of the power of `x` within 30 Hz of `hz`.
double powerShareNear(const std::vector<float>& x, float rate, double hz)
{
    const size_t n = x.size();
    double near = 0.0, total = 0.0;
    for (size_t k = 1; k < n / 2; ++k) {
        std::complex<double> sum = 0.0;
        const double w = -2.0 * std::numbers::pi * double(k) / double(n);
        for (size_t i = 0; i < n; ++i) sum += double(x[i]) * std::polar(1.0, w * double(i));
        const double p = std::norm(sum);
        total += p;
        if (std::fabs(double(k) * rate / double(n) - hz) <= 30.0) near += p;
    }
    return total > 0.0 ? near / total : 0.0;
}

void printPitchQuality()
{
    Hcy::GP::setAudioFloatMode();
    auto fx = makeTranspose(44100.0f);
    auto peer = makePitchPeer(44100.0f);
    Player a(input(44100.0f)), b(input(44100.0f));
    std::vector<float> ours, theirs;
    for (int i = 0; i < 400; ++i) {
        auto block = a.next();
        fx->process(block);
        b.next();
        if (peer->ok()) peer->process(b.l, b.r);
        if (i >= 368) {
            ours.insert(ours.end(), a.l, a.l + kFrames);
            theirs.insert(theirs.end(), b.l, b.l + kFrames);
        }
    }
    std::printf("Pitch shift quality, share of output power within 30 Hz of %.0f Hz (a %.0f Hz tone at ratio 2):\n"
                "  Transpose %.3f   am_pitchshift_1433 %.3f\n",
                2.0 * kTone, kTone, powerShareNear(ours, 44100.0f, 2.0 * kTone),
                peer->ok() ? powerShareNear(theirs, 44100.0f, 2.0 * kTone) : 0.0);
}

} // namespace

int main(int argc, char** argv)
{
    if (!BenchSupport::initialize(argc, argv, BenchSupport::Repetitions::Interleaved)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    BenchSupport::printSummaryHeading(reporter, "BM_Transpose");
    printPitchQuality();
    for (const auto& p : {std::pair<const char*, const char*>{"BM_Transpose", "BM_AmPitchshiftPeer"},
                          std::pair<const char*, const char*>{"BM_ReverseGrains", "BM_RevdelayPeer"}}) {
        const double a = reporter.counter(p.first, "items_per_second");
        const double b = reporter.counter(p.second, "items_per_second");
        reporter.ratio(std::string(p.first + 3) + " at 44.1 kHz: times real time", a > 0 ? a / 44100.0 : std::nan(""),
                       Target::atLeast(100.0), Timing::Cpu, "x");
        reporter.ratio(std::string(p.first + 3) + " / " + (p.second + 3), RatioReporter::quotient(b, a),
                       Target::reported(), Timing::Cpu);
    }
    const char* what[] = {"four Transpose", "four ReverseGrains", "two of each"};
    int i = 0;
    for (const char* name : {"BM_FourAt48k/4", "BM_FourAt48k/0", "BM_FourAt48k/2"}) {
        reportFourAt48k(reporter, name, what[i++], 3.0);
    }
    return 0;
}
