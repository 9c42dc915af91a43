// A wheel notch on a scrollable pane control over 1,000,000 pixels of
// content in a 1920 x 1080 control: the event scrolls the pane, then its
// bars (solid tracks, rims, thumbs) are painted into the update region they
// cover, against the floor of any bar painting: a plain fill of the same two
// track rectangles into the same picture. Target: within 3x on CPU time.

#include "bench/BenchSupport.h"
#include "bench/RatioReporter.h"
#include "libs/gp/UpdateRegion.h"
#include "libs/tkl/ScrollablePaneControl.h"
#include "libs/uia/MouseEvent.h"
#include "libs/uia/Picture.h"

#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

using Hcy::TKL::DETAIL::ScrollablePane;
using Hcy::UIA::Rect;

constexpr int32_t kWidth = 1920, kHeight = 1080;
constexpr int32_t kContent = 1000000;

class LongContent : public Hcy::TKL::ScrollablePaneControl {
public:
    LongContent()
    {
        setRect(Rect{0, 0, kWidth, kHeight});
        // Solid tracks: the bars fill at least the rectangles the peer fills.
        setPart2Type(Hcy::TKL::TextPanelColour);
        setPart4Type(Hcy::TKL::TextPanelColour);
        layout();
    }
    void getContentSize(int32_t& width, int32_t& height) override
    {
        width = kContent;
        height = kContent;
    }
};

struct Scene {
    Scene()
    {
        picture.resize(kWidth, kHeight, true);
        picture.fill(0xFF202020);
        control.scrollTo(-kContent / 2, -kContent / 2);
        for (ScrollablePane::Panel bar : {ScrollablePane::VerticalTrack, ScrollablePane::HorizontalTrack}) {
            const Rect& r = control.rectOf(bar);
            region.addRect(Hcy::GP::RegionRect{r.left, r.top, r.right, r.bottom});
        }
    }
    Hcy::UIA::Picture picture;
    LongContent control;
    Hcy::GP::UpdateRegion region;
};

void BM_WheelNotch(benchmark::State& state)
{
    Scene scene;
    Hcy::UIA::WheelEvent wheel;
    wheel.delta = -120;
    for (auto _ : state) {
        // Down and up in turn: the offset never reaches an end.
        wheel.delta = -wheel.delta;
        scene.control.handleEvent(Hcy::UIA::EventMouseWheel, &wheel);
        scene.control.paintBars(scene.picture, scene.region);
        benchmark::DoNotOptimize(scene.picture.pixels());
        benchmark::ClobberMemory();
    }
}

void BM_FillBarRectangles(benchmark::State& state)
{
    Scene scene;
    const Rect vertical = scene.control.rectOf(ScrollablePane::VerticalTrack);
    const Rect horizontal = scene.control.rectOf(ScrollablePane::HorizontalTrack);
    uint32_t colour = 0xFF516861;
    for (auto _ : state) {
        colour ^= 0x00010101;
        scene.picture.fillRect(vertical.left, vertical.top, vertical.width(), vertical.height(), colour);
        scene.picture.fillRect(horizontal.left, horizontal.top, horizontal.width(), horizontal.height(), colour);
        benchmark::DoNotOptimize(scene.picture.pixels());
        benchmark::ClobberMemory();
    }
}

BENCHMARK(BM_WheelNotch)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FillBarRectangles)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    if (!Hcy::GP::startRegionPool()) return 1;
    {
        // The case does what it claims: both bars shown, a notch moves the
        // offset by a line.
        Scene scene;
        const int32_t before = scene.control.offsetY();
        Hcy::UIA::WheelEvent wheel;
        wheel.delta = -120;
        scene.control.handleEvent(Hcy::UIA::EventMouseWheel, &wheel);
        if (!scene.control.verticalBarShown() || !scene.control.horizontalBarShown()
            || scene.control.offsetY() != before - scene.control.getLineStep()) {
            std::fprintf(stderr, "the pane did not scroll as the case assumes\n");
            return 1;
        }
    }
    if (!BenchSupport::initialize(argc, argv, BenchSupport::Repetitions::Interleaved)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    BenchSupport::printSummaryHeading(reporter, "BM_WheelNotch");
    reporter.timeRatio("wheel notch, scroll and bars painted / fill of the two bar rectangles", "BM_WheelNotch",
                       "BM_FillBarRectangles", Target::atMost(3.0), Timing::Cpu);
    benchmark::Shutdown();
    Hcy::GP::endRegionPool();
    return reporter.allMet() ? 0 : 2;
}
