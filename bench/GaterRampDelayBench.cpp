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
#include "libs/fx4/Gater.h"
#include "libs/fx4/RampDelay.h"
#include "libs/fxcore/BeatGate.h"

namespace {

constexpr uint32_t kFrames = 128;
constexpr float kRate = 44100.0f;
constexpr float kBps = 2.0f;
constexpr int kBlocks = 2048; // 6 s of input, played round

// Music-like input: two tones and a click per beat.
struct Input {
    std::vector<float> left, right;
    Input() : left(size_t(kBlocks) * kFrames), right(left.size())
    {
        for (size_t n = 0; n < left.size(); ++n) {
            const double t = double(n) / kRate;
            const double click = std::fmod(t * kBps, 1.0) < 0.01 ? 0.5 : 0.0;
            left[n] = float(0.3 * std::sin(2.0 * std::numbers::pi * 110.0 * t) + click);
            right[n] = float(0.3 * std::sin(2.0 * std::numbers::pi * 165.0 * t) + click);
        }
    }
};

const Input& input()
{
    static const Input in;
    return in;
}

// Feeds blocks of the input with their beat phase; `before` runs between
// blocks as the control thread would.
template <class Before>
void playBlocks(benchmark::State& state, Hcy::FX4::FX4Effect& fx, Before before)
{
    BenchSupport::flushDenormalsAsTheEngineDoes();
    const Input& in = input();
    alignas(16) float left[kFrames];
    alignas(16) float right[kFrames];
    int block = 0;
    double beat = 0.0;
    const auto one = [&] {
        std::copy_n(&in.left[size_t(block) * kFrames], kFrames, left);
        std::copy_n(&in.right[size_t(block) * kFrames], kFrames, right);
        Hcy::FX4::FX4ProcessBlock b{left, right, kFrames, beat - std::floor(beat), kBps};
        before(block);
        fx.process(b);
        beat += double(kBps) * kFrames / kRate;
        block = (block + 1) % kBlocks;
    };
    // Into the load: the rings filled, the glides under way.
    for (int i = 0; i < 800; ++i) one();
    for (auto _ : state) {
        one();
        benchmark::DoNotOptimize(left);
        benchmark::DoNotOptimize(right);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kFrames);
}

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
    playBlocks(state, *fx, [](int) {});
}
BENCHMARK(BM_Gater);

void BM_GaterRateTurning(benchmark::State& state)
{
    auto fx = makeGater();
    // Within "1/32", the cutoff and noise levels ramping every block.
    playBlocks(state, *fx, [&](int block) { fx->setKnob(1, 0.88f + 0.12f * float(block % 9) / 8.0f); });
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
    playBlocks(state, *fx, [](int) {});
}
BENCHMARK(BM_RampDelay);

void BM_RampDelayGliding(benchmark::State& state)
{
    auto fx = makeRampDelay();
    // A quarter-note glide lasts 43 blocks at 120 beats per minute.
    playBlocks(state, *fx, [&](int block) {
        if (block % 40 == 0) fx->setKnob(1, (block / 40) % 2 ? 1.0f : 4.0f / 6.0f);
    });
}
BENCHMARK(BM_RampDelayGliding);

// A second-order Butterworth low-pass at 1 kHz on both channels, direct
// form I in floats, behind the same interface.
struct StereoBiquad final : Hcy::FX4::FX4Effect {
    float b0, b1, b2, a1, a2;
    float xl1 = 0, xl2 = 0, yl1 = 0, yl2 = 0, xr1 = 0, xr2 = 0, yr1 = 0, yr2 = 0;
    StereoBiquad()
    {
        const double k = std::tan(std::numbers::pi * 1000.0 / kRate), norm = 1.0 / (1.0 + std::sqrt(2.0) * k + k * k);
        b0 = float(k * k * norm), b1 = 2.0f * b0, b2 = b0;
        a1 = float(2.0 * (k * k - 1.0) * norm), a2 = float((1.0 - std::sqrt(2.0) * k + k * k) * norm);
    }
    void activate() override {}
    void deactivate() override {}
    void setSampleRate(float) override {}
    int32_t typeIndex() const override { return -1; }
    void setGroupMode(bool) override {}
    void setKnob(int32_t, float) override {}
    void setButton(int32_t, int32_t) override {}
    void process(Hcy::FX4::FX4ProcessBlock& b) override
    {
        for (uint32_t i = 0; i < b.frames; ++i) {
            const float l = b.left[i], r = b.right[i];
            const float yl = b0 * l + b1 * xl1 + b2 * xl2 - a1 * yl1 - a2 * yl2;
            xl2 = xl1, xl1 = l, yl2 = yl1, yl1 = yl;
            const float yr = b0 * r + b1 * xr1 + b2 * xr2 - a1 * yr1 - a2 * yr2;
            xr2 = xr1, xr1 = r, yr2 = yr1, yr1 = yr;
            b.left[i] = yl;
            b.right[i] = yr;
        }
    }
};

void BM_StereoBiquad(benchmark::State& state)
{
    auto biquad = std::make_unique<StereoBiquad>();
    playBlocks(state, *biquad, [](int) {});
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
    const double blockSeconds = double(kFrames) / kRate;
    const double biquad = reporter.counter("BM_StereoBiquad", "items_per_second");
    std::printf("Per 128-frame stereo block at 44.1 kHz, CPU time:\n");
    for (const char* name : {"BM_Gater", "BM_GaterRateTurning", "BM_RampDelay", "BM_RampDelayGliding"}) {
        const double frames = reporter.counter(name, "items_per_second");
        const double perBlock = frames > 0 ? double(kFrames) / frames : 0.0;
        reporter.ratio(std::string(name + 3) + ": times real time", perBlock > 0 ? blockSeconds / perBlock : std::nan(""),
                       Target::atLeast(100.0), Timing::Cpu, "x", RatioReporter::formatTime(perBlock) + " per block");
        reporter.ratio(std::string(name + 3) + " / a plain stereo biquad", RatioReporter::quotient(biquad, frames),
                       Target::reported(), Timing::Cpu);
    }
    const double gate = reporter.counter("BM_BeatGateAdvance", "items_per_second");
    const double accumulator = reporter.counter("BM_PhaseAccumulator", "items_per_second");
    reporter.ratio("BeatGate::advance per sample / a plain phase accumulator", RatioReporter::quotient(accumulator, gate),
                   Target::reported(), Timing::Cpu, "x",
                   RatioReporter::format(gate > 0 ? 1e9 / gate : 0) + " ns vs " +
                       RatioReporter::format(accumulator > 0 ? 1e9 / accumulator : 0) + " ns");
    benchmark::Shutdown();
    return reporter.allMet() ? 0 : 2;
}
