// The panels' knobs and faders and the turning platter pictures, per GUI
// tick, each against a peer in the same binary:
// - 150 flat-bar sliders (10 x 101 each, spread over a 1920 x 1080 form)
//   of which 10 change per tick, repainted through the form's region
//   (what changed only), against a full repaint of the same form after the
//   same change. Target: the tick at least 10 times cheaper (CPU time).
// - Eight 256 x 256 platter pictures turned (rotatePicture at a new angle
//   each tick) against a straight copy of the same eight pictures. Target:
//   the turn within 8 times the copy (CPU time per picture). The turn's
//   quality is measured beside it: the largest channel difference from the
//   plain per-pixel turn over the eight pictures at several angles (it must
//   be 0: the fast turn computes the same fixed-point blend).
#include "Base/GUI/Controls/RotatedPicture.h"
#include "bench/BenchSupport.h"
#include "libs/gp/UpdateRegion.h"
#include "libs/tkl/Form.h"
#include "libs/tkl/Init_TKL.h"
#include "libs/tkl/SliderControl.h"
#include "libs/uia/Picture.h"
#include "libs/uia/Timer.h"
#include "tests/Base/GUI/Controls/PlainTurn.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

using namespace Hcy::TKL;
using Hcy::UIA::Rect;

namespace {

constexpr int32_t kWidth = 1920;
constexpr int32_t kHeight = 1080;
constexpr int kSliders = 150;
constexpr int kChangedPerTick = 10;
constexpr int kPlatters = 8;
constexpr int32_t kPlatterSize = 256;

int64_t g_dirty = 0;

struct Scene {
    Form form;
    std::vector<SliderControl*> sliders;
    Hcy::UIA::Picture picture;
    uint32_t tick = 0;

    Scene()
    {
        form.setSize(Size{kWidth, kHeight});
        form.setBackgroundColour(0xFF202020);
        // 15 columns of 10 rows.
        for (int i = 0; i < kSliders; ++i) {
            const int32_t x = 40 + (i % 15) * 120, y = 20 + (i / 15) * 105;
            auto slider = std::make_unique<SliderControl>("Slider", i + 1);
            slider->setRect(Rect{x, y, x + 10, y + 101});
            slider->setSteps(255);
            slider->setMaximum(SliderValue::fromFloat(255.0f));
            slider->setDefaultValue(SliderValue::fromFloat(128.0f));
            slider->setNormalizedPosition(float(i % 17) / 17.0f);
            sliders.push_back(static_cast<SliderControl*>(form.addControl(std::move(slider))));
        }
        picture.resize(kWidth, kHeight, true);
        picture.fill(0);
        repaint();
    }
    void repaint()
    {
        Hcy::GP::UpdateRegion dirty;
        if (!form.getRepaintRegion(dirty)) return;
        for (const Hcy::GP::RegionRect& r : dirty) g_dirty += int64_t(r.right - r.left) * (r.bottom - r.top);
        form.paintTo(picture, dirty);
    }
    // Ten sliders, a different ten each tick, move by a step.
    void change()
    {
        for (int k = 0; k < kChangedPerTick; ++k) {
            SliderControl& s = *sliders[(tick * kChangedPerTick + uint32_t(k) * 13u) % kSliders];
            s.setStepIndex((s.getStepIndex() + 7) % 256);
        }
        ++tick;
    }
};

void report(benchmark::State& state, int64_t dirtyBefore)
{
    state.counters["dirty_per_tick"] = benchmark::Counter(double(g_dirty - dirtyBefore) / double(state.iterations()));
}

void BM_SlidersChangedRepaint(benchmark::State& state)
{
    Scene scene;
    const int64_t before = g_dirty;
    for (auto _ : state) {
        scene.change();
        scene.repaint();
    }
    report(state, before);
}

void BM_SlidersFullRepaint(benchmark::State& state)
{
    Scene scene;
    const int64_t before = g_dirty;
    for (auto _ : state) {
        scene.change();
        scene.form.invalidateAll();
        scene.repaint();
    }
    report(state, before);
}

struct Platters {
    std::vector<std::unique_ptr<Hcy::UIA::Picture>> sources, targets;
    Platters()
    {
        for (int i = 0; i < kPlatters; ++i) {
            auto source = std::make_unique<Hcy::UIA::Picture>();
            auto target = std::make_unique<Hcy::UIA::Picture>();
            source->resize(kPlatterSize, kPlatterSize, true);
            target->resize(kPlatterSize, kPlatterSize, true);
            for (int32_t y = 0; y < kPlatterSize; ++y)
                for (int32_t x = 0; x < kPlatterSize; ++x)
                    source->row(y)[x] = 0xFF000000u | uint32_t(x * 7 + i) << 16 | uint32_t(y * 3) << 8 | uint32_t(x ^ y);
            target->fill(0xFF101010);
            sources.push_back(std::move(source));
            targets.push_back(std::move(target));
        }
    }
};

// The largest channel difference between the turned platters and the plain
// per-pixel turn of the same pictures from the same destination contents.
int32_t platterDifference()
{
    Platters p;
    int32_t most = 0;
    Hcy::UIA::Picture plain;
    plain.resize(kPlatterSize, kPlatterSize, true);
    for (float angle : {0.05f, 0.8f, 1.5707964f, 2.9f, 4.4f, -0.3f}) {
        for (int i = 0; i < kPlatters; ++i) {
            p.targets[size_t(i)]->fill(0xFF101010);
            plain.fill(0xFF101010);
            rotatePicture(*p.targets[size_t(i)], *p.sources[size_t(i)], angle, 1.0f);
            PlainTurn::turn(plain, *p.sources[size_t(i)], angle, 1.0f);
            most = std::max(most, PlainTurn::maxChannelDifference(*p.targets[size_t(i)], plain));
        }
    }
    return most;
}

void BM_RotatePlatters(benchmark::State& state)
{
    Platters p;
    float angle = 0.0f;
    for (auto _ : state) {
        angle += 0.05f;
        for (int i = 0; i < kPlatters; ++i) rotatePicture(*p.targets[size_t(i)], *p.sources[size_t(i)], angle, 1.0f);
        benchmark::DoNotOptimize(p.targets[0]->pixels());
    }
    state.counters["pictures"] = kPlatters;
}

void BM_CopyPlatters(benchmark::State& state)
{
    Platters p;
    for (auto _ : state) {
        for (int i = 0; i < kPlatters; ++i)
            p.targets[size_t(i)]->blitPixels(0, 0, kPlatterSize, kPlatterSize, *p.sources[size_t(i)], 0, 0);
        benchmark::DoNotOptimize(p.targets[0]->pixels());
    }
    state.counters["pictures"] = kPlatters;
}

BENCHMARK(BM_SlidersChangedRepaint)->Unit(benchmark::kMicrosecond)->MinTime(0.5);
BENCHMARK(BM_SlidersFullRepaint)->Unit(benchmark::kMicrosecond)->MinTime(0.5);
BENCHMARK(BM_RotatePlatters)->Unit(benchmark::kMicrosecond)->MinTime(0.5);
BENCHMARK(BM_CopyPlatters)->Unit(benchmark::kMicrosecond)->MinTime(0.5);

} // namespace

int main(int argc, char** argv)
{
    if (!BenchSupport::initialize(argc, argv, BenchSupport::Repetitions::Interleaved)) return 1;
    if (!initToolkit(kTKLInterfaceVersion, kTKLLibraryVersion)) return 1;
    Hcy::GP::startRegionPool();
    const int32_t difference = platterDifference();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    BenchSupport::printSummaryHeading(reporter, "BM_SlidersFullRepaint");
    std::printf("  %d flat-bar sliders of 10 x 101 on a %d x %d form, %d changed per tick\n", kSliders, kWidth, kHeight,
                kChangedPerTick);
    reporter.timeRatio("sliders: the changed-only repaint, how many times cheaper than the full repaint",
                       "BM_SlidersFullRepaint", "BM_SlidersChangedRepaint", Target::atLeast(10.0), Timing::Cpu,
                       RatioReporter::formatTime(reporter.cpuSeconds("BM_SlidersChangedRepaint")) +
                           " per tick over a repainted area of " +
                           RatioReporter::format(reporter.counter("BM_SlidersChangedRepaint", "dirty_per_tick")) +
                           "; full repaint " +
                           RatioReporter::formatTime(reporter.cpuSeconds("BM_SlidersFullRepaint")));
    reporter.timeRatio("platters: a turned 256 x 256 picture against a straight copy of it (times)",
                       "BM_RotatePlatters", "BM_CopyPlatters", Target::atMost(8.0), Timing::Cpu,
                       RatioReporter::formatTime(reporter.cpuSeconds("BM_RotatePlatters") / kPlatters) +
                           " per turned picture, " +
                           RatioReporter::formatTime(reporter.cpuSeconds("BM_CopyPlatters") / kPlatters) +
                           " per copied picture");
    std::printf("  platters: largest channel difference from the plain per-pixel turn: %d (must be 0)\n",
                int(difference));
    Hcy::UIA::clearTimers();
    Hcy::GP::endRegionPool();
    exitToolkit();
    benchmark::Shutdown();
    return reporter.allMet() && difference == 0 ? 0 : 2;
}
