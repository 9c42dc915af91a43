// An effect unit's own cost per 128-frame stereo engine block: three empty
// effects in its slots, switched on, in the group form at dry/wet 0.5, so
// that the block is copied aside, both copies scaled and added again, and
// each of the three slots looks for a new effect. Beside it, in the same
// run, a hand-written loop that does the same copy, scale and add on the
// same block; both produce the same samples (checked before the timing).
// Target: the unit within 2x the hand-written loop, CPU time.
//
// Then a new effect every block: the control thread (this thread, as at
// start-up) asks a slot for a new empty effect, the render pass takes it
// over with its crossfade, and the GUI thread deletes the replaced one; the
// render pass alone and the whole cycle are reported in microseconds per
// block (wall time of the render pass, CPU time of the cycle).

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <xmmintrin.h>

#include "Base/Audio/Effects/FXUnit.h"
#include "bench/BenchSupport.h"
#include "tests/support/GuiThreadJobs.h"

namespace {

constexpr uint32_t kFrames = 128;
constexpr float kWet = 0.5f;

void fillBlock(AudioWavePair& block)
{
    for (uint32_t i = 0; i < kFrames; ++i) {
        block.left()[i] = float(i % 17) * 0.05f - 0.4f;
        block.right()[i] = 0.3f - float(i % 13) * 0.04f;
    }
}

// A unit as the mixer leaves it in the group form with the routing applied.
struct MixingUnit {
    FXUnit unit{MixerEffect::FX1};
    MixingUnit()
    {
        unit.setFormat(44100.0f, kFrames);
        unit.setMode(1);
        unit.setAllSlots(true);
        unit.setOn(true);
        unit.setDryWet(kWet);
        AudioWavePair warm;
        warm.resize(kFrames);
        fillBlock(warm);
        // The first block's switch-on fade is not the steady state.
        for (int i = 0; i < 4; ++i) unit.process(warm, MixerEffectTiming{});
    }
};

// The same arithmetic written out with the same instructions, and nothing
// else: copy aside, scale both four samples at a time, add.
struct HandWritten {
    alignas(16) float mixLeft[kFrames];
    alignas(16) float mixRight[kFrames];
    static void scale(float* samples, float gain)
    {
        const __m128 g = _mm_set1_ps(gain);
        for (uint32_t i = 0; i < kFrames; i += 4) _mm_store_ps(samples + i, _mm_mul_ps(_mm_load_ps(samples + i), g));
    }
    static void add(float* to, const float* from)
    {
        for (uint32_t i = 0; i < kFrames; i += 4)
            _mm_store_ps(to + i, _mm_add_ps(_mm_load_ps(to + i), _mm_load_ps(from + i)));
    }
    void process(AudioWavePair& block)
    {
        std::memcpy(mixLeft, block.left(), sizeof mixLeft);
        std::memcpy(mixRight, block.right(), sizeof mixRight);
        scale(mixLeft, 1.0f - kWet);
        scale(mixRight, 1.0f - kWet);
        scale(block.left(), kWet);
        scale(block.right(), kWet);
        add(block.left(), mixLeft);
        add(block.right(), mixRight);
    }
};

void BM_UnitThreeEmptySlots(benchmark::State& state)
{
    MixingUnit rig;
    AudioWavePair block;
    block.resize(kFrames);
    fillBlock(block);
    for (auto _ : state) {
        rig.unit.process(block, MixerEffectTiming{0.25, 2.0f});
        benchmark::DoNotOptimize(block.left()[0]);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kFrames);
}
BENCHMARK(BM_UnitThreeEmptySlots);

void BM_HandWrittenMix(benchmark::State& state)
{
    HandWritten loop;
    AudioWavePair block;
    block.resize(kFrames);
    fillBlock(block);
    for (auto _ : state) {
        loop.process(block);
        benchmark::DoNotOptimize(block.left()[0]);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kFrames);
}
BENCHMARK(BM_HandWrittenMix);

// The render pass of a block whose slot takes over a new effect.
void BM_NewEffectEveryBlockRender(benchmark::State& state)
{
    TestSupport::GuiThreadJobs gui;
    MixingUnit rig;
    AudioWavePair block;
    block.resize(kFrames);
    uint32_t slot = 0;
    for (auto _ : state) {
        rig.unit.selectEffect(slot, -1);
        slot = (slot + 1) % FXUnit::kSlots;
        fillBlock(block);
        const auto start = std::chrono::steady_clock::now();
        rig.unit.process(block, MixerEffectTiming{0.25, 2.0f});
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        gui.run();
    }
}
BENCHMARK(BM_NewEffectEveryBlockRender)->UseManualTime();

// The whole cycle: request, render pass, deletion on the GUI thread.
void BM_NewEffectEveryBlockCycle(benchmark::State& state)
{
    TestSupport::GuiThreadJobs gui;
    MixingUnit rig;
    AudioWavePair block;
    block.resize(kFrames);
    uint32_t slot = 0;
    for (auto _ : state) {
        rig.unit.selectEffect(slot, -1);
        slot = (slot + 1) % FXUnit::kSlots;
        fillBlock(block);
        rig.unit.process(block, MixerEffectTiming{0.25, 2.0f});
        gui.run();
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_NewEffectEveryBlockCycle);

// The unit and the hand-written loop give the same samples.
float largestDifference()
{
    MixingUnit rig;
    HandWritten loop;
    AudioWavePair a, b;
    a.resize(kFrames);
    b.resize(kFrames);
    fillBlock(a);
    fillBlock(b);
    rig.unit.process(a, MixerEffectTiming{});
    loop.process(b);
    float largest = 0.0f;
    for (uint32_t i = 0; i < kFrames; ++i) {
        largest = std::max(largest, std::abs(a.left()[i] - b.left()[i]));
        largest = std::max(largest, std::abs(a.right()[i] - b.right()[i]));
    }
    return largest;
}

} // namespace

int main(int argc, char** argv)
{
    if (!BenchSupport::initialize(argc, argv, BenchSupport::Repetitions::Interleaved)) return 1;
    BenchSupport::flushDenormalsAsTheEngineDoes();
    const float difference = largestDifference();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    BenchSupport::printSummaryHeading(reporter, "BM_UnitThreeEmptySlots");
    const double unit = reporter.counter("BM_UnitThreeEmptySlots", "items_per_second");
    const double hand = reporter.counter("BM_HandWrittenMix", "items_per_second");
    char detail[128];
    std::snprintf(detail, sizeof detail, "unit %.3f us/block, hand-written %.3f us/block, largest sample difference %g",
                  unit > 0 ? 1e6 * kFrames / unit : 0.0, hand > 0 ? 1e6 * kFrames / hand : 0.0, double(difference));
    reporter.ratio("unit with three empty slots, dry/wet 0.5 / hand-written copy, scale and add",
                   RatioReporter::quotient(hand, unit), Target::atMost(2.0), Timing::Cpu, "x", detail);
    const double render = 1e6 * reporter.seconds("BM_NewEffectEveryBlockRender");
    const double cycle = reporter.counter("BM_NewEffectEveryBlockCycle", "items_per_second");
    if (render > 0 && cycle > 0)
        std::printf("a new effect every block: render pass %.3f us/block (wall); request, render pass and deletion "
                    "%.3f us/block (CPU)\n",
                    render, 1e6 / cycle);
    benchmark::Shutdown();
    return reporter.allMet() ? 0 : 2;
}
