// The Gater and the Ramp delay per 128-frame stereo block at 44.1 kHz, on
// the render side as the mixer runs them (the audio float mode, 120 beats
// per minute handed over per block), each in two loads:
// - Gater at "1/32" with full noise, MTE off and D/W 0.7 (every sample runs
//   the noise filter and the gate's two envelopes), and with RATE turned
//   every block so that its cutoff, noise mix and level ramp all the time;
// - Ramp delay at "1/32", and with RATE switched between "1/8" and "1/32"
//   every 40 blocks over a "1/4" glide, so that the delay glides nearly all
//   the time, FB+ on, FILTER off centre so that both filters work.
// Beside them in the same run, a plain stereo biquad over the same blocks:
// the least any per-sample filter on a stereo block costs.
//
// And the beat gate alone: BeatGate::advance per sample ("1/32" at 120
// beats per minute, a long release so that both envelopes run), with its
// gain read every sample as an effect does, beside a plain phase
// accumulator (add, compare, wrap) per sample in the same binary.
//
// Targets: each effect at least 100 times real time, that is at most 29 us
// of CPU per block (a block lasts 2902 us). Items count frames (samples for
// the gate) per CPU second.

#include <cmath>
#include <cstdio>
#include <memory>
#include <numbers>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/BenchSupport.h"
#include "bench/EffectBlocks.h"
#include "libs/fx4/Gater.h"
#include "libs/fx4/RampDelay.h"
#include "libs/fxcore/BeatGate.h"

namespace {

using namespace EffectBlocks;

constexpr float kRate = 44100.0f;
// Past the warm-up and into the load.
constexpr int kRunIn = 800;

std::unique_ptr<Hcy::FX4::Gater> makeGater()
{
    auto fx = std::make_unique<Hcy::FX4::Gater>();
    fx->setSampleRate(kRate);
    fx->setGroupMode(false);
    fx->setKnob(1, 1.0f); // "1/32"
    fx->setKnob(2, 0.8f); // long release: both envelopes at work
    fx->setKnob(3, 1.0f);
    fx->setKnob(4, 0.7f);
    fx->setButton(4, 1);
    fx->activate();
    return fx;
}

void BM_Gater(benchmark::State& state)
{
    auto fx = makeGater();
    playBlocks(state, *fx, beatClicks(kRate), kRunIn);
}
BENCHMARK(BM_Gater);

void BM_GaterRateTurning(benchmark::State& state)
{
    auto fx = makeGater();
    // Within "1/32", the cutoff and noise levels ramping every block.
    playBlocks(state, *fx, beatClicks(kRate), kRunIn, [&](int block) { fx->setKnob(1, 0.88f + 0.12f * float(block % 9) / 8.0f); });
}
BENCHMARK(BM_GaterRateTurning);

std::unique_ptr<Hcy::FX4::RampDelay> makeRampDelay()
{
    auto fx = std::make_unique<Hcy::FX4::RampDelay>();
    fx->setSampleRate(kRate);
    fx->setGroupMode(false);
    fx->setKnob(1, 1.0f);  // "1/32"
    fx->setKnob(2, 0.0f);  // glides over a quarter note
    fx->setKnob(3, 0.6f);  // both filters off their ends
    fx->setKnob(4, 0.7f);
    fx->setButton(1, 1);
    fx->setButton(4, 1);
    fx->activate();
    return fx;
}

void BM_RampDelay(benchmark::State& state)
{
    auto fx = makeRampDelay();
    playBlocks(state, *fx, beatClicks(kRate), kRunIn);
}
BENCHMARK(BM_RampDelay);

void BM_RampDelayGliding(benchmark::State& state)
{
    auto fx = makeRampDelay();
    // A quarter-note glide lasts 43 blocks at 120 beats per minute.
    playBlocks(state, *fx, beatClicks(kRate), kRunIn, [&](int block) {
        if (block % 40 == 0) fx->setKnob(1, (block / 40) % 2 ? 1.0f : 4.0f / 6.0f);
    });
}
BENCHMARK(BM_RampDelayGliding);

void BM_StereoBiquad(benchmark::State& state)
{
    auto biquad = std::make_unique<StereoBiquad>(kRate);
    playBlocks(state, *biquad, beatClicks(kRate), kRunIn);
}
BENCHMARK(BM_StereoBiquad);

// ---- the gate alone ----

constexpr Hcy::FXCORE::BeatDivision kGateRows[] = {{1, 32, "1/32"}};

void BM_BeatGateAdvance(benchmark::State& state)
{
    BenchSupport::flushDenormalsAsTheEngineDoes();
    Hcy::FXCORE::BeatGate gate(kGateRows, 1);
    gate.setSampleRate(kRate);
    gate.setReleaseShape(1.0f);
    gate.setGateLength(0.3f);
    gate.requestReset();
    double beat = 0.0;
    float sink = 0.0f;
    for (auto _ : state) {
        gate.setEighthsPerSecond(2.0f * kBps);
        gate.startBlock(beat - std::floor(beat));
        for (uint32_t i = 0; i < kFrames; ++i) {
            sink += gate.gain();
            gate.advance();
        }
        beat += double(kBps) * kFrames / kRate;
        benchmark::DoNotOptimize(sink);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kFrames);
}
BENCHMARK(BM_BeatGateAdvance);

// The least a per-sample clock costs: a phase that wraps at 1.
void BM_PhaseAccumulator(benchmark::State& state)
{
    BenchSupport::flushDenormalsAsTheEngineDoes();
    double phase = 0.0;
    const float increment = 2.0f * kBps / kRate * 4.0f;
    float sink = 0.0f;
    for (auto _ : state) {
        benchmark::DoNotOptimize(phase);
        for (uint32_t i = 0; i < kFrames; ++i) {
            sink += float(phase);
            phase += double(increment);
            if (phase >= 1.0) phase -= 1.0;
        }
        benchmark::DoNotOptimize(sink);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kFrames);
}
BENCHMARK(BM_PhaseAccumulator);

} // namespace

int main(int argc, char** argv)
{
    if (!BenchSupport::initialize(argc, argv, BenchSupport::Repetitions::Interleaved)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    BenchSupport::printSummaryHeading(reporter, "BM_Gater");
    reportRealTime(reporter, {"BM_Gater", "BM_GaterRateTurning", "BM_RampDelay", "BM_RampDelayGliding"}, kRate, 100.0, "BM_StereoBiquad",
                   "a plain stereo biquad");
    const double gate = reporter.counter("BM_BeatGateAdvance", "items_per_second");
    const double accumulator = reporter.counter("BM_PhaseAccumulator", "items_per_second");
    reporter.ratio("BeatGate::advance per sample / a plain phase accumulator", RatioReporter::quotient(accumulator, gate),
                   Target::reported(), Timing::Cpu, "x",
                   RatioReporter::format(gate > 0 ? 1e9 / gate : 0) + " ns vs " +
                       RatioReporter::format(accumulator > 0 ? 1e9 / accumulator : 0) + " ns");
    benchmark::Shutdown();
    return reporter.allMet() ? 0 : 2;
}
