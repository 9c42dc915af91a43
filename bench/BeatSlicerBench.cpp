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
#include "bench/EffectBlocks.h"
#include "libs/fx4/BeatSlicer.h"
#include "libs/fx4/BeatSlicerB.h"

namespace {

using namespace EffectBlocks;

constexpr float kRate = 44100.0f;
// Past the start-up hold and the recording pass (4 s), into the load.
constexpr int kRunIn = 1600;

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
    playBlocks(state, *fx, beatClicks(kRate), kRunIn);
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
struct BareRing final : PlainProcess {
    static constexpr int32_t kRing = 1 << 18;
    std::vector<float> ring = std::vector<float>(size_t(kRing) * 2);
    int32_t write = 0;
    double heads[2] = {0.0, 5512.0};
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
    playBlocks(state, *ring, beatClicks(kRate), kRunIn);
}
BENCHMARK(BM_BareRing);

} // namespace

int main(int argc, char** argv)
{
    if (!BenchSupport::initialize(argc, argv, BenchSupport::Repetitions::Interleaved)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    BenchSupport::printSummaryHeading(reporter, "BM_BeatSlicerB_Buzz");
    reportRealTime(reporter, {"BM_BeatSlicerB_Buzz", "BM_BeatSlicerB_Go", "BM_BeatSlicer_Buzz", "BM_BeatSlicer_Go"}, kRate, 100.0, "BM_BareRing",
                   "a bare ring with two crossfaded heads");
    benchmark::Shutdown();
    return reporter.allMet() ? 0 : 2;
}
