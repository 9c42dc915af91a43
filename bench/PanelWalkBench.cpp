// One layout walk over 300 panels hosted by the main form (a grid of 20 x
// 15 cells of 96 x 72 on a 1920 x 1080 panel area, every other cell
// changing between shown and hidden from one walk to the next), with the
// window's paint after it: the panel form manager's walk, which queues
// every placement and applies the visibilities in one batch at the walk's
// end (one repaint of what changed), against the same walk with each
// cell's visibility applied and painted as it is placed (a repaint per
// cell), in the same run. Both count the window's paints per walk; after a
// walk of each kind the two back buffers must be the same.
// Target: the batched walk at least 5 times faster (CPU time per walk,
// medians), with one paint per walk.
#include "Base/GUI/Frame/SorvaneMainForm.h"
#include "Base/GUI/Panels/PanelFormManager.h"
#include "bench/BenchSupport.h"
#include "libs/gp/UpdateRegion.h"
#include "libs/tkl/Frame.h"
#include "libs/tkl/Init_TKL.h"
#include "libs/uia/Picture.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr int32_t kWidth = 1920;
constexpr int32_t kHeight = 1080;
constexpr int32_t kColumns = 20;
constexpr int32_t kRows = 15;
constexpr int32_t kCells = kColumns * kRows;
constexpr int32_t kCellWidth = kWidth / kColumns;  // 96
constexpr int32_t kCellHeight = kHeight / kRows;   // 72
constexpr int32_t kFirstPanelId = 1000;

class Panel : public Hcy::TKL::Form, public PanelFormIdentity {
public:
    Panel(int32_t id, uint32_t colour) : m_id(id)
    {
        setSize(Hcy::TKL::Size{kCellWidth, kCellHeight});
        setBackgroundColour(colour);
    }
    int32_t panelFormId() const override { return m_id; }

private:
    int32_t m_id;
};

// The window in memory: it only counts.
class CountingFrame : public Hcy::TKL::Frame {
public:
    explicit CountingFrame(Hcy::TKL::FormManager* manager) : Frame(nullptr, manager, false) {}
    Hcy::UIA::WindowBase* getNativeWindow() override { return nullptr; }
    const Hcy::UIA::WindowBase* getNativeWindow() const override { return nullptr; }
    bool hasNoWindow() const override { return false; }
    void grabKeyboard() override {}
    void releaseKeyboard() override {}
    void captureMouse() override {}
    void releaseMouse() override {}
    Hcy::UIA::Size getClientSize() const override { return {kWidth, kHeight}; }
    void setClientSize(Hcy::UIA::Size) override {}
    Hcy::UIA::Point clientToScreen(Hcy::UIA::Point p) const override { return p; }
    void invalidateAll() override {}
    void invalidateRect(const Hcy::UIA::Rect&) override {}
    void setCursor(uint32_t) override {}
    void resetCursor() override {}
};

struct Scene {
    PanelFormManager forms;
    CountingFrame frame{&forms};
    SorvaneMainForm main;
    int64_t paints = 0;
    int64_t walks = 0;

    Scene()
    {
        main.setSize(Hcy::TKL::Size{kWidth, kHeight});
        main.setBackgroundColour(0xFF323436);
        forms.addPanelForm(&main);
        forms.setLayoutsActive(true);
        forms.setClientSize(kWidth, kHeight);
        for (int32_t i = 0; i < kCells; ++i)
            forms.addPanelForm(new Panel(kFirstPanelId + i, 0xFF000000u | (uint32_t(i) * 2654435761u >> 8)));
        paint();
    }
    ~Scene() { forms.removeAllForms(); }
    void paint()
    {
        ++paints;
        forms.paintInto(forms.backBuffer(), true);
    }
    bool shown(int32_t cell) const { return (cell + walks) % 2 == 0; }
    void place(int32_t cell)
    {
        forms.placeForm(kFirstPanelId + cell, (cell % kColumns) * kCellWidth, (cell / kColumns) * kCellHeight,
                        kCellWidth, kCellHeight, shown(cell));
    }
    // The manager's walk: every cell queued, the visibilities applied at
    // the end, one paint.
    void batchedWalk()
    {
        for (int32_t cell = 0; cell < kCells; ++cell) place(cell);
        forms.finishPlacement();
        paint();
        ++walks;
    }
    // Each cell's visibility applied and painted as it is placed.
    void cellByCellWalk()
    {
        for (int32_t cell = 0; cell < kCells; ++cell) {
            place(cell);
            forms.finishPlacement();
            paint();
        }
        ++walks;
    }
};

void report(benchmark::State& state, const Scene& scene, int64_t paintsBefore, int64_t walksBefore)
{
    state.counters["paints_per_walk"] =
        benchmark::Counter(double(scene.paints - paintsBefore) / double(scene.walks - walksBefore));
}

void BM_BatchedWalk(benchmark::State& state)
{
    Scene scene;
    const int64_t paints = scene.paints, walks = scene.walks;
    for (auto _ : state) scene.batchedWalk();
    report(state, scene, paints, walks);
}

void BM_CellByCellWalk(benchmark::State& state)
{
    Scene scene;
    const int64_t paints = scene.paints, walks = scene.walks;
    for (auto _ : state) scene.cellByCellWalk();
    report(state, scene, paints, walks);
}

BENCHMARK(BM_BatchedWalk)->Unit(benchmark::kMicrosecond)->MinTime(0.5);
BENCHMARK(BM_CellByCellWalk)->Unit(benchmark::kMicrosecond)->MinTime(0.5);

// Three walks of each kind from the same start: the pixels that differ.
int64_t differingPixels()
{
    Scene batched, cellByCell;
    for (int i = 0; i < 3; ++i) {
        batched.batchedWalk();
        cellByCell.cellByCellWalk();
    }
    const Hcy::UIA::Picture& a = batched.forms.backBuffer();
    const Hcy::UIA::Picture& b = cellByCell.forms.backBuffer();
    if (a.width() != b.width() || a.height() != b.height()) return int64_t(kWidth) * kHeight;
    int64_t differing = 0;
    for (int32_t y = 0; y < kHeight; ++y)
        for (int32_t x = 0; x < kWidth; ++x) differing += a.pixel(x, y) != b.pixel(x, y);
    return differing;
}

} // namespace

int main(int argc, char** argv)
{
    if (!BenchSupport::initialize(argc, argv, BenchSupport::Repetitions::Interleaved)) return 1;
    if (!Hcy::TKL::initToolkit(Hcy::TKL::kTKLInterfaceVersion, Hcy::TKL::kTKLLibraryVersion)) return 1;
    const int64_t differing = differingPixels();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    BenchSupport::printSummaryHeading(reporter, "BM_BatchedWalk");
    std::printf("  %d panels of %d x %d on a %d x %d panel area, half of them changing visibility per walk\n", kCells,
                kCellWidth, kCellHeight, kWidth, kHeight);
    reporter.ratio("pixels of the batched walk's picture that differ from the cell-by-cell walk's",
                   double(differing), Target::atMost(0), Timing::None, "");
    reporter.ratio("paints per batched walk", reporter.counter("BM_BatchedWalk", "paints_per_walk"),
                   Target::atMost(1), Timing::None, "",
                   "cell by cell: " + RatioReporter::format(reporter.counter("BM_CellByCellWalk", "paints_per_walk")));
    reporter.speedUp("batched walk: how many times faster than visibility applied cell by cell", "BM_BatchedWalk",
                     "BM_CellByCellWalk", Target::atLeast(5.0), Timing::Cpu);
    Hcy::TKL::exitToolkit();
    benchmark::Shutdown();
    if (differing != 0) return 1;
    return reporter.allMet() ? 0 : 2;
}
