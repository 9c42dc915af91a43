// Repainting a form of 400 controls in six layers (1280 x 800, two thirds of
// the controls opaque, each overlapping its neighbours) when one control
// changes per tick, against a full repaint of the same form in the same
// binary: the pulled, occlusion-aware repaint (region mode 2) of what
// changed (a control's look; a control moved by 3 pixels, which also
// uncovers what lay under it) versus the whole form. Each case counts the
// pixels it writes (background and controls, where layers overlap more than
// once) and the area it repaints. Before timing, a run of 400
// mixed changes repainted incrementally is compared pixel by pixel with a
// full repaint without occlusion: the incremental picture must be the same.
// Target: each incremental tick at least 20 times cheaper than the full
// repaint (CPU time per tick, medians).
#include "bench/BenchSupport.h"
#include "libs/gp/UpdateRegion.h"
#include "libs/tkl/Control.h"
#include "libs/tkl/Form.h"
#include "libs/tkl/Init_TKL.h"
#include "libs/uia/Picture.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

using namespace Hcy::TKL;
using Hcy::UIA::Rect;

namespace {

constexpr int32_t kWidth = 1280;
constexpr int32_t kHeight = 800;
constexpr int kControls = 400;
constexpr int kColumns = 20;
constexpr int32_t kCellWidth = kWidth / kColumns;              // 64
constexpr int32_t kCellHeight = kHeight / (kControls / kColumns); // 40
constexpr int32_t kControlWidth = 80;
constexpr int32_t kControlHeight = 52;

int64_t g_pixels = 0;
// The area of the repaint regions, summed.
int64_t g_dirty = 0;

int64_t clippedArea(const Hcy::UIA::Picture& picture, const Rect& rect)
{
    Rect r = rect;
    if (picture.isClipping() && !r.intersect(picture.clipRect())) return 0;
    if (!r.intersect(Rect{0, 0, picture.width(), picture.height()})) return 0;
    return int64_t(r.width()) * r.height();
}

// Fills its rectangle, as a control blitting its look would.
class BlockControl : public Control {
public:
    BlockControl(const Rect& rect, uint32_t layer, bool opaque, uint32_t colour) : colour(colour)
    {
        setRect(rect);
        setLayer(layer);
        setTransparent(!opaque);
    }
    void paint(Hcy::UIA::Picture& picture) override
    {
        const Rect& r = getRect();
        g_pixels += clippedArea(picture, r);
        picture.fillRect(r.left, r.top, r.width(), r.height(), colour);
    }
    uint32_t colour;
};

class CountingForm : public Form {
public:
    void paintBackground(Hcy::UIA::Picture& picture, const Rect& bounds, const Rect& clip) override
    {
        Rect r = clip;
        if (r.intersect(bounds)) g_pixels += clippedArea(picture, r);
        Form::paintBackground(picture, bounds, clip);
    }
};

struct Scene {
    CountingForm form;
    std::vector<BlockControl*> controls;
    Hcy::UIA::Picture picture;
    uint32_t tick = 0;

    Scene()
    {
        form.setSize(Size{kWidth, kHeight});
        form.setBackgroundColour(0xFF202020);
        for (int i = 0; i < kControls; ++i) {
            const int32_t x = i % kColumns * kCellWidth, y = i / kColumns * kCellHeight;
            // Opaque ones a solid colour, the others tinting what lies below.
            const bool opaque = i % 3 != 0;
            const uint32_t colour = (opaque ? 0xFF000000u : 0x80000000u) | (uint32_t(i) * 2654435761u >> 8);
            auto control = std::make_unique<BlockControl>(Rect{x, y, x + kControlWidth, y + kControlHeight},
                                                          uint32_t(i % 6), opaque, colour);
            control->setId(i + 1);
            controls.push_back(control.get());
            form.addControl(std::move(control));
        }
        picture.resize(kWidth, kHeight, true);
        picture.fill(0);
        repaint();
    }
    // The host's frame: the repaint region, painted.
    void repaint()
    {
        Hcy::GP::UpdateRegion dirty;
        if (!form.getRepaintRegion(dirty)) return;
        for (const Hcy::GP::RegionRect& r : dirty) g_dirty += int64_t(r.right - r.left) * (r.bottom - r.top);
        form.paintTo(picture, dirty);
    }
    BlockControl& nextControl() { return *controls[(tick++ * 37u) % kControls]; }
    void changeLook()
    {
        BlockControl& c = nextControl();
        c.colour ^= 0x00FFFFFF;
        c.invalidate(0);
    }
    void move()
    {
        BlockControl& c = nextControl();
        // Back and forth: every second visit puts it back.
        const int32_t dx = (tick / kControls) % 2 ? -3 : 3;
        c.setRect(c.getRect().translated(Hcy::UIA::Point{dx, 0}));
    }
};

void report(benchmark::State& state, int64_t pixelsBefore, int64_t dirtyBefore)
{
    const double ticks = double(state.iterations());
    state.counters["pixels_per_tick"] = benchmark::Counter(double(g_pixels - pixelsBefore) / ticks);
    state.counters["dirty_per_tick"] = benchmark::Counter(double(g_dirty - dirtyBefore) / ticks);
}

void BM_IncrementalLookChange(benchmark::State& state)
{
    Scene scene;
    const int64_t before = g_pixels, dirtyBefore = g_dirty;
    for (auto _ : state) {
        scene.changeLook();
        scene.repaint();
    }
    report(state, before, dirtyBefore);
}

void BM_IncrementalMove(benchmark::State& state)
{
    Scene scene;
    const int64_t before = g_pixels, dirtyBefore = g_dirty;
    for (auto _ : state) {
        scene.move();
        scene.repaint();
    }
    report(state, before, dirtyBefore);
}

// The peer: the same change, then the whole form repainted.
void BM_FullRepaint(benchmark::State& state)
{
    Scene scene;
    const int64_t before = g_pixels, dirtyBefore = g_dirty;
    for (auto _ : state) {
        scene.changeLook();
        scene.form.invalidateAll();
        scene.repaint();
    }
    report(state, before, dirtyBefore);
}

BENCHMARK(BM_IncrementalLookChange)->Unit(benchmark::kMicrosecond)->MinTime(0.5);
BENCHMARK(BM_IncrementalMove)->Unit(benchmark::kMicrosecond)->MinTime(0.5);
BENCHMARK(BM_FullRepaint)->Unit(benchmark::kMicrosecond)->MinTime(0.5);

// 400 mixed changes repainted incrementally, then the pixels that differ
// from a full repaint without occlusion.
int64_t differingPixels()
{
    Scene scene;
    for (int i = 0; i < 400; ++i) {
        if (i % 2) scene.move();
        else scene.changeLook();
        scene.repaint();
    }
    Hcy::UIA::Picture reference;
    reference.resize(kWidth, kHeight, true);
    reference.fill(0);
    scene.form.setRegionMode(0);
    Hcy::GP::UpdateRegion whole(Hcy::GP::RegionRect{0, 0, kWidth, kHeight});
    scene.form.paintTo(reference, whole);
    int64_t differing = 0;
    for (int32_t y = 0; y < kHeight; ++y)
        for (int32_t x = 0; x < kWidth; ++x) differing += scene.picture.pixel(x, y) != reference.pixel(x, y);
    return differing;
}

} // namespace

int main(int argc, char** argv)
{
    if (!BenchSupport::initialize(argc, argv, BenchSupport::Repetitions::Interleaved)) return 1;
    if (!initToolkit(kTKLInterfaceVersion, kTKLLibraryVersion)) return 1;
    const int64_t differing = differingPixels();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    BenchSupport::printSummaryHeading(reporter, "BM_FullRepaint");
    std::printf("  form of %d controls in 6 layers, %d x %d; changed control %d x %d = %d pixels\n", kControls, kWidth,
                kHeight, kControlWidth, kControlHeight, kControlWidth * kControlHeight);
    reporter.ratio("pixels of the incremental picture after 400 changes that differ from a full repaint",
                   double(differing), Target::atMost(0), Timing::None, "");
    std::printf("  full repaint: %s per tick (CPU), %.0f pixels written over a repainted area of %.0f\n",
                RatioReporter::formatTime(reporter.cpuSeconds("BM_FullRepaint")).c_str(),
                reporter.counter("BM_FullRepaint", "pixels_per_tick"), reporter.counter("BM_FullRepaint", "dirty_per_tick"));
    for (const char* name : {"BM_IncrementalLookChange", "BM_IncrementalMove"}) {
        reporter.timeRatio(std::string(name + 3) + ": how many times cheaper than the full repaint", "BM_FullRepaint",
                           name, Target::atLeast(20.0), Timing::Cpu,
                           RatioReporter::formatTime(reporter.cpuSeconds(name)) + " per tick, " +
                               RatioReporter::format(reporter.counter(name, "pixels_per_tick")) +
                               " pixels written over a repainted area of " +
                               RatioReporter::format(reporter.counter(name, "dirty_per_tick")));
    }
    exitToolkit();
    benchmark::Shutdown();
    if (differing != 0) return 1;
    return reporter.allMet() ? 0 : 2;
}
