// The channel filters ("Ladder Filter" LadderFilterHandImpl, "Xone Filter"
// XoneFilterHandImpl) per 128-frame stereo block at 44.1 kHz, in x real
// time (CPU time):
// - moving: full form, band-pass at full resonance, the main knob moved
//   every block, so both cutoffs glide all the time and the coefficients
//   are worked out for every frame (the worst case);
// - still: the same settings without moves (the filters alone).
// Every case filters the same block of noise, copied in before each pass.
// Target: moving at least 100x real time for each filter.

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include <benchmark/benchmark.h>

#include "bench/BenchSupport.h"
#include "libs/fxcore/LadderFilterHandImpl.h"
#include "libs/fxcore/XoneFilterHandImpl.h"

namespace {

using namespace Hcy::FXCORE;

constexpr uint32_t kFrames = 128;
constexpr float kRate = 44100.0f;

struct alignas(16) Block {
    float left[kFrames];
    float right[kFrames];
};

const Block& input()
{
    static const Block block = [] {
        Block b;
        uint32_t seed = 1;
        for (uint32_t i = 0; i < kFrames; ++i) {
            seed = seed * 1664525u + 1013904223u;
            b.left[i] = float(seed >> 8) / float(1 << 24) - 0.5f;
            b.right[i] = 0.4f * std::sin(0.13f * float(i));
        }
        return b;
    }();
    return block;
}

template <class Filter>
void setUp(Filter& f)
{
    f.setSampleRate(kRate);
    f.setSingleKnobMode(false);
    f.setMainKnob(0.7f);
    f.setResonanceKnob(1.0f);
    f.setSecondKnob(0.4f);
    f.setDryWetKnob(1.0f);
    f.setSplitSwitch(false);
    f.setBandRejectSwitch(false);
    f.setOn(true);
    f.activate();
}

template <class Filter>
void BM_Filter(benchmark::State& state)
{
    const bool moving = state.range(0) != 0;
    Filter f;
    setUp(f);
    Block block;
    int64_t n = 0;
    for (auto _ : state) {
        // A sweep up and down the knob's range, one step per block.
        if (moving) f.setMainKnob(0.2f + 0.6f * std::fabs(float(n++ % 64) / 32.0f - 1.0f));
        std::memcpy(&block, &input(), sizeof block);
        f.process(block.left, block.right, kFrames);
        benchmark::DoNotOptimize(block.left[0]);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kFrames);
}

BENCHMARK(BM_Filter<LadderFilterHandImpl>)->Name("Ladder/moving")->Arg(1);
BENCHMARK(BM_Filter<LadderFilterHandImpl>)->Name("Ladder/still")->Arg(0);
BENCHMARK(BM_Filter<XoneFilterHandImpl>)->Name("Xone/moving")->Arg(1);
BENCHMARK(BM_Filter<XoneFilterHandImpl>)->Name("Xone/still")->Arg(0);

} // namespace

int main(int argc, char** argv)
{
    if (!BenchSupport::initialize(argc, argv, BenchSupport::Repetitions::Interleaved)) return 1;
    BenchSupport::flushDenormalsAsTheEngineDoes();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    BenchSupport::printSummaryHeading(reporter, "Ladder/moving/1");
    const double blockSeconds = kFrames / double(kRate);
    for (const char* name : {"Ladder", "Xone"}) {
        const double moving = reporter.counter(std::string(name) + "/moving/1", "items_per_second");
        const double still = reporter.counter(std::string(name) + "/still/0", "items_per_second");
        reporter.ratio(std::string(name) + " filter, cutoff moving every block: times real time",
                       moving > 0 ? blockSeconds * moving / kFrames : std::nan(""), Target::atLeast(100.0), Timing::Cpu,
                       "x", RatioReporter::formatTime(moving > 0 ? kFrames / moving : 0.0) + " per block");
        reporter.ratio(std::string(name) + " filter, still: times real time",
                       still > 0 ? blockSeconds * still / kFrames : std::nan(""), Target::reported(), Timing::Cpu, "x",
                       RatioReporter::formatTime(still > 0 ? kFrames / still : 0.0) + " per block");
    }
    benchmark::Shutdown();
    return reporter.allMet() ? 0 : 2;
}
