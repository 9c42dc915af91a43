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
#include "libs/fx4/AutoBouncer.h"
#include "libs/fx4/Bouncer.h"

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
    // Past the startup time and into the load.
    for (int i = 0; i < 400; ++i) one();
    for (auto _ : state) {
        one();
        benchmark::DoNotOptimize(left);
        benchmark::DoNotOptimize(right);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kFrames);
}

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
    playBlocks(state, *fx, [&](int block) { fx->setKnob(2, 0.3f + 0.4f * float(block % 7) / 7.0f); });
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
    playBlocks(state, *fx, [](int) {});
}
BENCHMARK(BM_AutoBouncer);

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

} // namespace

int main(int argc, char** argv)
{
    if (!BenchSupport::initialize(argc, argv, BenchSupport::Repetitions::Interleaved)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    const char* cases[] = {"BM_Bouncer", "BM_AutoBouncer"};
    BenchSupport::printSummaryHeading(reporter, cases[0]);
    const double blockSeconds = double(kFrames) / kRate;
    const double bare = reporter.counter("BM_StereoBiquad", "items_per_second");
    std::printf("Per 128-frame stereo block at 44.1 kHz, CPU time:\n");
    for (const char* name : cases) {
        const double frames = reporter.counter(name, "items_per_second");
        const double perBlock = frames > 0 ? double(kFrames) / frames : 0.0;
        reporter.ratio(std::string(name + 3) + ": times real time", perBlock > 0 ? blockSeconds / perBlock : std::nan(""),
                       Target::atLeast(100.0), Timing::Cpu, "x",
                       RatioReporter::formatTime(perBlock) + " per block");
        reporter.ratio(std::string(name + 3) + " / a plain stereo biquad", RatioReporter::quotient(bare, frames), Target::reported(),
                       Timing::Cpu);
    }
    benchmark::Shutdown();
    return reporter.allMet() ? 0 : 2;
}
