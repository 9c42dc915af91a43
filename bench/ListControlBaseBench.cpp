// The list view over 100,000 rows x 8 columns in a 1920 x 1080 list:
//   - a wheel notch, then the whole list repainted (rows, header, bars),
//     against painting only the visible cells directly into the same
//     picture (the same cell painter, the visible range computed by
//     arithmetic, no clip or origin): the floor of any repaint of the
//     scrolled list. Targets: within 1.5x of the peer, and under 4 ms per
//     frame (CPU time).
//   - a click on row 99,999 while row 0 is selected (and back), and a
//     Shift-click from row 0 to row 99,999 selecting every row, each
//     through the list's press and release with a listener counting the
//     notifications. Target: under 5 ms each (CPU time).
// Before timing, the list's picture after a notch is compared with the
// peer's inside the view: the same pixels.

#include "bench/BenchSupport.h"
#include "bench/RatioReporter.h"
#include "libs/gp/UpdateRegion.h"
#include "libs/tkl/ListControlBase.h"
#include "libs/uia/Events.h"
#include "libs/uia/KeyState.h"
#include "libs/uia/MouseEvent.h"
#include "libs/uia/Picture.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

namespace {

using Hcy::TKL::DETAIL::ListControlBase;
using Hcy::UIA::Rect;

constexpr int32_t kWidth = 1920, kHeight = 1080;
constexpr int32_t kRows = 100000, kColumns = 8;
constexpr int32_t kColumnWidth = 230;

uint32_t cellColour(int32_t row, int32_t column)
{
    return 0xFF000000u | ((uint32_t(row) * 2654435761u + uint32_t(column) * 40503u) & 0x003F3F3Fu) | 0x00404040u;
}

// A cell look: its colour and a 1-pixel rule under it, as a list draws a
// background and a separator.
void drawCell(Hcy::UIA::Picture& picture, int32_t x, int32_t y, int32_t w, int32_t h, int32_t row, int32_t column)
{
    picture.fillRect(x, y, w, h, cellColour(row, column));
    picture.drawHLine(x, y + h - 1, w, 0xFF101010);
}

class BenchList : public ListControlBase {
public:
    BenchList() : ListControlBase("BenchList"), selected(size_t(kRows), 0)
    {
        setDefaultColumnWidth(kColumnWidth);
        setMarginTop(getHeaderHeight() + getRowSpacing());
        setRect(Rect{0, 0, kWidth, kHeight});
        layout();
    }
    int32_t getRowCount() override { return kRows; }
    int32_t getColumnCount() override { return kColumns; }
    void storeRowSelected(int32_t row, bool on) override { selected[size_t(row)] = on; }
    bool isRowSelected(int32_t row) override { return selected[size_t(row)] != 0; }
    void paintCell(Hcy::UIA::Picture& picture, int32_t row, int32_t column, const Rect& rect) override
    {
        drawCell(picture, rect.left, rect.top, rect.width(), rect.height(), row, column);
    }
    void paintHeaderCell(Hcy::UIA::Picture& picture, int32_t, const Rect& rect) override
    {
        picture.fillRect(rect.left, rect.top, rect.width(), rect.height(), 0xFF2040C0);
    }
    std::vector<uint8_t> selected;
};

class Counter : public Hcy::TKL::ControlListener {
public:
    bool onControlEvent(int32_t, int32_t, void*) override
    {
        ++heard;
        return false;
    }
    int64_t heard = 0;
};

struct Scene {
    Scene()
    {
        picture.resize(kWidth, kHeight, true);
        picture.fill(0xFF000000);
        list.addListener(&counter);
        // Mid-list, where a notch either way stays inside.
        list.scrollTo(0, -list.rowTop(kRows / 2));
    }
    void repaint()
    {
        const Rect& r = list.getRect();
        list.paintRegion(picture, Hcy::GP::UpdateRegion(Hcy::GP::RegionRect{r.left, r.top, r.right, r.bottom}));
        list.validate();
    }
    // The visible cells only, straight into the picture.
    void paintVisibleCells()
    {
        const Rect& view = list.viewport();
        const int32_t pitch = list.defaultRowHeight() + list.getRowSpacing();
        const int32_t columnPitch = kColumnWidth + list.getColumnSpacing();
        const int32_t top = -list.offsetY();
        const int32_t left = -list.offsetX();
        const int32_t firstRow = top / pitch, lastRow = std::min(kRows - 1, (top + view.height() - 1) / pitch);
        const int32_t firstColumn = left / columnPitch;
        const int32_t lastColumn = std::min(kColumns - 1, (left + view.width() - 1) / columnPitch);
        for (int32_t row = firstRow; row <= lastRow; ++row)
            for (int32_t column = firstColumn; column <= lastColumn; ++column)
                drawCell(picture, view.left + column * columnPitch - left, view.top + row * pitch - top, kColumnWidth,
                         list.defaultRowHeight(), row, column);
    }
    void click(int32_t row, uint32_t modifiers)
    {
        const Rect& view = list.viewport();
        Hcy::UIA::MouseEvent event{view.left + 10, view.top + list.offsetY() + list.rowTop(row) + 5, modifiers,
                                   Hcy::UIA::MouseLeft, Hcy::UIA::MouseDown};
        list.handleEvent(Hcy::UIA::EventMouse, &event);
        event.action = Hcy::UIA::MouseUp;
        list.handleEvent(Hcy::UIA::EventMouse, &event);
    }

    Hcy::UIA::Picture picture;
    BenchList list;
    Counter counter;
};

void BM_NotchAndRepaint(benchmark::State& state)
{
    Scene scene;
    Hcy::UIA::WheelEvent wheel;
    wheel.delta = -120;
    for (auto _ : state) {
        wheel.delta = -wheel.delta;
        scene.list.handleEvent(Hcy::UIA::EventMouseWheel, &wheel);
        scene.repaint();
        benchmark::DoNotOptimize(scene.picture.pixels());
        benchmark::ClobberMemory();
    }
}

void BM_PaintVisibleCells(benchmark::State& state)
{
    Scene scene;
    int32_t step = scene.list.getLineStep();
    for (auto _ : state) {
        step = -step;
        scene.list.scrollTo(0, scene.list.offsetY() + step);
        scene.paintVisibleCells();
        benchmark::DoNotOptimize(scene.picture.pixels());
        benchmark::ClobberMemory();
    }
}

void BM_ClickAcrossTheList(benchmark::State& state)
{
    Scene scene;
    scene.list.scrollTo(0, 0);
    scene.click(0, 0);
    bool down = true;
    for (auto _ : state) {
        state.PauseTiming();
        const int32_t row = down ? kRows - 1 : 0;
        scene.list.scrollRowIntoView(row);
        state.ResumeTiming();
        scene.click(row, 0);
        down = !down;
    }
}

void BM_ShiftClickEveryRow(benchmark::State& state)
{
    Scene scene;
    for (auto _ : state) {
        state.PauseTiming();
        scene.list.scrollRowIntoView(0);
        scene.click(0, 0);
        scene.list.scrollRowIntoView(kRows - 1);
        state.ResumeTiming();
        scene.click(kRows - 1, Hcy::UIA::ModifierShift);
    }
}

BENCHMARK(BM_NotchAndRepaint)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PaintVisibleCells)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ClickAcrossTheList)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ShiftClickEveryRow)->Unit(benchmark::kMicrosecond);

// The list's repaint after a notch equals the peer's cells inside the view.
bool sameCells()
{
    Scene ours, peer;
    Hcy::UIA::WheelEvent wheel;
    wheel.delta = -120;
    ours.list.handleEvent(Hcy::UIA::EventMouseWheel, &wheel);
    peer.list.scrollTo(0, ours.list.offsetY());
    ours.repaint();
    peer.paintVisibleCells();
    const Rect view = ours.list.viewport();
    if (ours.list.offsetY() == -ours.list.rowTop(kRows / 2)) return false;
    for (int32_t y = view.top; y < view.bottom; ++y)
        for (int32_t x = view.left; x < view.right; ++x)
            if (ours.picture.pixel(x, y) != peer.picture.pixel(x, y)) {
                std::fprintf(stderr, "pixel %d,%d differs\n", x, y);
                return false;
            }
    // And the clicks do what they claim.
    Scene clicks;
    clicks.list.scrollRowIntoView(0);
    clicks.click(0, 0);
    clicks.list.scrollRowIntoView(kRows - 1);
    clicks.click(kRows - 1, Hcy::UIA::ModifierShift);
    return clicks.list.countSelectedRows() == kRows;
}

} // namespace

int main(int argc, char** argv)
{
    if (!Hcy::GP::startRegionPool()) return 1;
    if (!sameCells()) {
        std::fprintf(stderr, "the list's repaint differs from the visible cells painted directly\n");
        return 1;
    }
    if (!BenchSupport::initialize(argc, argv, BenchSupport::Repetitions::Interleaved)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    BenchSupport::printSummaryHeading(reporter, "BM_NotchAndRepaint");
    reporter.timeRatio("notch and list repaint / the visible cells painted directly", "BM_NotchAndRepaint",
                       "BM_PaintVisibleCells", Target::atMost(1.5), Timing::Cpu);
    reporter.ratio("notch and list repaint, ms per frame", reporter.seconds("BM_NotchAndRepaint", Timing::Cpu) * 1e3,
                   Target::below(4.0), Timing::Cpu, "ms");
    reporter.ratio("click from row 0 to row 99,999, ms", reporter.seconds("BM_ClickAcrossTheList", Timing::Cpu) * 1e3,
                   Target::below(5.0), Timing::Cpu, "ms");
    reporter.ratio("Shift-click from row 0 to row 99,999, ms",
                   reporter.seconds("BM_ShiftClickEveryRow", Timing::Cpu) * 1e3, Target::below(5.0), Timing::Cpu, "ms");
    benchmark::Shutdown();
    Hcy::GP::endRegionPool();
    return reporter.allMet() ? 0 : 2;
}
