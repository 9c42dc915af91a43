// The beat slicers per 128-frame stereo block at 44.1 kHz under their
// heaviest loads, on the render side as the mixer runs them (the audio float
// mode, a steady 120 beats per minute handed over per block, switched on and
// past the recording pass):
// - BUZZ at 60.00 (60 retriggers per beat on 22 of the 32 slices of "S 1"/
//   "P 1"), so that the two main and the two buzz heads are read and
//   crossfaded at every sample;
// - GO on ("S 4"/"P 3"), so that the off-beat slices are cut and ramped
//   back at every sixteenth.
// Beside them in the same run, the least a slicer does per sample: a bare
// stereo ring that takes every frame and is read by two linearly
// interpolated heads that are crossfaded (no grid, no ramps, no buzz).
//
// Target: each case at least 100 times real time, that is at most 29 us of
// CPU per block (a block lasts 2902 us). Items count frames per CPU second.

#include <cmath>
#include <cstdio>
#include <memory>
#include <numbers>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/BenchSupport.h"
#include "libs/fx4/BeatSlicer.h"
#include "libs/fx4/BeatSlicerB.h"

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

// Feeds blocks of the input with their beat phase.
void playBlocks(benchmark::State& state, Hcy::FX4::FX4Effect& fx)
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
        fx.process(b);
        beat += double(kBps) * kFrames / kRate;
        block = (block + 1) % kBlocks;
    };
    // Past the start-up hold and the recording pass (4 s), into the load.
    for (int i = 0; i < 1600; ++i) one();
    for (auto _ : state) {
        one();
        benchmark::DoNotOptimize(left);
        benchmark::DoNotOptimize(right);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kFrames);
}

enum class Load { Buzz, Go };

template <class Slicer>
void playSlicer(benchmark::State& state, Load load)
{
    auto fx = std::make_unique<Slicer>();
    fx->setSampleRate(kRate);
    fx->setGroupMode(false);
    fx->setKnob(1, load == Load::Buzz ? 0.0f : 0.5f);  // P 1 / P 3
    fx->setKnob(2, load == Load::Buzz ? 0.0f : 0.75f); // S 1 / S 4
    fx->setKnob(3, load == Load::Buzz ? 1.0f : 0.0f);  // BUZZ 60.00
    fx->setKnob(4, 0.7f);
    fx->setButton(1, 1);
    fx->setButton(2, load == Load::Go ? 1 : 0);
    fx->setButton(4, 1);
    fx->activate();
    playBlocks(state, *fx);
}
void BM_BeatSlicerB_Buzz(benchmark::State& state) { playSlicer<Hcy::FX4::BeatSlicerB>(state, Load::Buzz); }
void BM_BeatSlicerB_Go(benchmark::State& state) { playSlicer<Hcy::FX4::BeatSlicerB>(state, Load::Go); }
void BM_BeatSlicer_Buzz(benchmark::State& state) { playSlicer<Hcy::FX4::BeatSlicer>(state, Load::Buzz); }
void BM_BeatSlicer_Go(benchmark::State& state) { playSlicer<Hcy::FX4::BeatSlicer>(state, Load::Go); }
BENCHMARK(BM_BeatSlicerB_Buzz);
BENCHMARK(BM_BeatSlicerB_Go);
BENCHMARK(BM_BeatSlicer_Buzz);
BENCHMARK(BM_BeatSlicer_Go);

// The bare ring: every frame written, two heads a sixteenth apart read with
// linear interpolation at a speed just off 1 and crossfaded half and half.
struct BareRing final : Hcy::FX4::FX4Effect {
    static constexpr int32_t kRing = 1 << 18;
    std::vector<float> ring = std::vector<float>(size_t(kRing) * 2);
    int32_t write = 0;
    double heads[2] = {0.0, 5512.0};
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
            ring[size_t(2 * write)] = b.left[i];
            ring[size_t(2 * write + 1)] = b.right[i];
            write = (write + 1) & (kRing - 1);
            float out[2][2];
            for (int h = 0; h < 2; ++h) {
                const int32_t k = int32_t(heads[h]);
                const float f = float(heads[h] - k);
                const float* a = &ring[size_t(2 * k)];
                const float* c = &ring[size_t(2 * ((k + 1) & (kRing - 1)))];
                out[h][0] = a[0] + (c[0] - a[0]) * f;
                out[h][1] = a[1] + (c[1] - a[1]) * f;
                heads[h] += 0.999;
                if (heads[h] >= kRing) heads[h] -= kRing;
            }
            b.left[i] = 0.5f * (out[0][0] + out[1][0]);
            b.right[i] = 0.5f * (out[0][1] + out[1][1]);
        }
    }
};

void BM_BareRing(benchmark::State& state)
{
    auto ring = std::make_unique<BareRing>();
    playBlocks(state, *ring);
}
BENCHMARK(BM_BareRing);

} // namespace

int main(int argc, char** argv)
{
    if (!BenchSupport::initialize(argc, argv, BenchSupport::Repetitions::Interleaved)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    const char* cases[] = {"BM_BeatSlicerB_Buzz", "BM_BeatSlicerB_Go", "BM_BeatSlicer_Buzz", "BM_BeatSlicer_Go"};
    BenchSupport::printSummaryHeading(reporter, cases[0]);
    const double blockSeconds = double(kFrames) / kRate;
    const double bare = reporter.counter("BM_BareRing", "items_per_second");
    std::printf("Per 128-frame stereo block at 44.1 kHz, CPU time:\n");
    for (const char* name : cases) {
        const double frames = reporter.counter(name, "items_per_second");
        const double perBlock = frames > 0 ? double(kFrames) / frames : 0.0;
        reporter.ratio(std::string(name + 3) + ": times real time", perBlock > 0 ? blockSeconds / perBlock : std::nan(""),
                       Target::atLeast(100.0), Timing::Cpu, "x",
                       RatioReporter::formatTime(perBlock) + " per block");
        reporter.ratio(std::string(name + 3) + " / a bare ring with two crossfaded heads", RatioReporter::quotient(bare, frames), Target::reported(),
                       Timing::Cpu);
    }
    benchmark::Shutdown();
    return reporter.allMet() ? 0 : 2;
}
