// The beat repeaters per 128-frame stereo block at 44.1 kHz under their
// heaviest load, on the render side as the mixer runs them (the audio float
// mode, a steady 120 beats per minute handed over per block):
// - Bouncer: 142 bounces per second with x2 and AUT on (a fresh capture
//   every two beats), so that the four voices crossfade all the time, and
//   FILTER turned every block, so that the cutoff ramp recomputes the
//   filter's coefficients at every sample;
// - AutoBouncer: pattern 4 with ALT (a capture at every sixteenth), x2,
//   BEND at 0 (the rate sweeping up to 96 repeats per second) and TRANSP at
//   its top.
// Beside them in the same run, a plain stereo biquad over the same blocks:
// the least any per-sample filter on a stereo block costs.
//
// Target: each effect at least 100 times real time, that is at most 29 us of
// CPU per block (a block lasts 2902 us). Items count frames per CPU second.

#include <cmath>
#include <cstdio>
#include <memory>
#include <numbers>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/BenchSupport.h"
#include "bench/EffectBlocks.h"
#include "libs/fx4/AutoBouncer.h"
#include "libs/fx4/Bouncer.h"

namespace {

using namespace EffectBlocks;

constexpr float kRate = 44100.0f;
// Past the warm-up and into the load.
constexpr int kRunIn = 400;

void BM_Bouncer(benchmark::State& state)
{
    auto fx = std::make_unique<Hcy::FX4::Bouncer>();
    fx->setSampleRate(kRate);
    fx->setGroupMode(false);
    fx->setKnob(1, 1.0f);  // 142 bounces per second
    fx->setKnob(2, 0.5f);
    fx->setKnob(3, 0.7f);  // resampled: fractional positions
    fx->setKnob(4, 0.7f);
    fx->setButton(1, 1);
    fx->setButton(2, 1);
    fx->setButton(4, 1);
    fx->activate();
    playBlocks(state, *fx, beatClicks(kRate), kRunIn, [&](int block) { fx->setKnob(2, 0.3f + 0.4f * float(block % 7) / 7.0f); });
}
BENCHMARK(BM_Bouncer);

void BM_AutoBouncer(benchmark::State& state)
{
    auto fx = std::make_unique<Hcy::FX4::AutoBouncer>();
    fx->setSampleRate(kRate);
    fx->setGroupMode(false);
    fx->setKnob(1, 1.0f); // pattern 4
    fx->setKnob(2, 0.0f);
    fx->setKnob(3, 1.0f);
    fx->setKnob(4, 0.7f);
    fx->setButton(1, 1);
    fx->setButton(2, 1);
    fx->setButton(4, 1);
    fx->activate();
    playBlocks(state, *fx, beatClicks(kRate), kRunIn);
}
BENCHMARK(BM_AutoBouncer);

void BM_StereoBiquad(benchmark::State& state)
{
    auto biquad = std::make_unique<StereoBiquad>(kRate);
    playBlocks(state, *biquad, beatClicks(kRate), kRunIn);
}
BENCHMARK(BM_StereoBiquad);

} // namespace

int main(int argc, char** argv)
{
    if (!BenchSupport::initialize(argc, argv, BenchSupport::Repetitions::Interleaved)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    BenchSupport::printSummaryHeading(reporter, "BM_Bouncer");
    reportRealTime(reporter, {"BM_Bouncer", "BM_AutoBouncer"}, kRate, 100.0, "BM_StereoBiquad",
                   "a plain stereo biquad");
    benchmark::Shutdown();
    return reporter.allMet() ? 0 : 2;
}
