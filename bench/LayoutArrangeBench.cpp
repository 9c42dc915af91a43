// The built-in layout with its four decks shown, arranged at 1920 x 1080 and
// walked into a placement target (what every resize of the main window
// costs), beside a walk that only visits the same cells and hands the same
// forms over without placing anything. Then the cost per cell of the same
// rearrangement on trees of 256 and 4096 cells: a resize is linear in the
// number of cells.

#include "Base/GUI/Layouts/LayoutFormTarget.h"
#include "Base/GUI/Layouts/LayoutManager.h"
#include "Base/Settings/SettingsKeyRegistry.h"
#include "Base/Settings/SettingsStore.h"
#include "bench/BenchSupport.h"
#include "bench/RatioReporter.h"
#include "libs/xml/Init_XML.h"

#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

// Times how long a layout tree takes to be rearranged and turns the measured ratios into the
// process's exit status. The built-in tree is reached through one shared manager, while the
// synthetic trees are plain Layout objects driven directly. All of them hand their forms to the
// same global counting target, so the cost of receiving a form is the same on both sides of a
// comparison. The manager must be built after the settings registry is set up and destroyed after
// the last benchmark has run.
class CountingTarget : public LayoutFormTarget {
public:
    void placeForm(const LayoutSlot& slot, int32_t x, int32_t y, int32_t width, int32_t height, bool visible) override
    {
        // A form 5 at 10, 20 sized 100 x 50 and visible adds 5 + 10 + 20 + 100 + 50 + 1 = 186.
        sum += slot.formId + x + y + width + height + (visible ? 1 : 0);
        ++placed;
    }
    void finishPlacement() override { ++walks; }
    int64_t sum = 0;
    int64_t placed = 0;
    int64_t walks = 0;
};

// Global because the manager is given its address and main destroys the manager before this object
// goes away.
CountingTarget g_target;

LayoutManager& builtIn()
{
    // The lambda runs on the first call only; later calls return the same manager with whatever
    // size the last benchmark left it at.
    static LayoutManager* manager = [] {
        LayoutManager* m = LayoutManager::create(Hcy::GP::FileName(), Hcy::GP::FileName());
        SettingsStore store;
        m->loadFromSettings(store);
        m->setPanelFormManager(&g_target);
        // Set after the load, so that loading cannot replace it.
        m->setPropertyValue(LP_ID_DECKS_CD, 1);
        return m;
    }();
    return *manager;
}

// Every cell visited as the walk visits it, the same forms handed over
// with their stored places: no sizes computed, nothing placed.
void visit(const LayoutSlot& slot, LayoutFormTarget& target, bool parentVisible)
{
    // A hidden or unplaced cell hides its whole subtree, yet the walk still descends, so the
    // number of cells visited does not depend on visibility.
    const bool shown = parentVisible && slot.placed && slot.visible;
    // A formId of -1 marks a cell without a form; its children are still visited.
    if (slot.formId != -1) target.placeForm(slot, slot.x, slot.y, slot.width, slot.height, shown);
    for (const LayoutSlot& child : slot.children) visit(child, target, shown);
}

// Counts containers as well as slots, the root included, so a lone root gives 1.
int32_t cellCount(const LayoutSlot& slot)
{
    int32_t n = 1;
    for (const LayoutSlot& child : slot.children) n += cellCount(child);
    return n;
}

void BM_RearrangeAndWalk(benchmark::State& state)
{
    LayoutManager& manager = builtIn();
    LayoutRect rect{0, 0, 1920, 1080};
    manager.arrange(rect);
    // Alternating sizes: every rearrangement has work to do.
    int32_t step = 0;
    for (auto _ : state) {
        // Widths run 1920, 1918, 1920 and so on, since the low bit of step flips each time.
        LayoutRect next{0, 0, 1920 - (step++ & 1) * 2, 1080};
        manager.arrange(next);
        manager.applyToForms();
    }
    state.counters["cells"] = cellCount(manager.getCurrentLayout()->root);
}

void BM_VisitOnly(benchmark::State& state)
{
    LayoutManager& manager = builtIn();
    LayoutRect rect{0, 0, 1920, 1080};
    // One arrangement before the timing fills in the places that visit() only reads.
    manager.arrange(rect);
    const LayoutSlot& root = manager.getCurrentLayout()->root;
    for (auto _ : state) {
        visit(root, g_target, true);
        g_target.finishPlacement();
    }
}

// A horizontal root of `columns` vertical containers of 15 slots each.
Layout syntheticLayout(int32_t columns)
{
    Layout layout;
    layout.root.kind = LayoutSlot::kHorizontal;
    layout.root.formId = 117;
    layout.root.visible = true;
    layout.root.minX = layout.root.minY = LayoutSlot::kComputed;
    layout.root.maxX = layout.root.maxY = LayoutSlot::kUnlimited;
    for (int32_t c = 0; c < columns; ++c) {
        LayoutSlot column;
        column.kind = LayoutSlot::kVertical;
        column.visible = true;
        column.order = c;
        column.minX = column.minY = LayoutSlot::kComputed;
        column.maxX = column.maxY = LayoutSlot::kUnlimited;
        for (int32_t r = 0; r < 15; ++r) {
            LayoutSlot cell;
            cell.kind = LayoutSlot::kSlot;
            cell.visible = true;
            cell.order = r;
            cell.level = r % 4;
            // Form ids repeat from column to column, which is harmless with a target that only
            // adds them up.
            cell.formId = 1000 + r;
            cell.minX = 1;
            // Minimum heights cycle through 2, 3 and 4, so a column's 15 slots ask for 45 in all,
            // far below the 1080 available.
            cell.minY = 2 + r % 3;
            cell.maxX = cell.maxY = 99999;
            column.children.push_back(cell);
        }
        layout.root.children.push_back(column);
    }
    return layout;
}

void BM_RearrangeCells(benchmark::State& state)
{
    Layout layout = syntheticLayout(int32_t(state.range(0)));
    const int32_t cells = cellCount(layout.root);
    int32_t step = 0;
    for (auto _ : state) {
        LayoutRect rect{0, 0, 1920 + (step++ & 1) * 2, 1080};
        layout.arrange(rect);
        layout.applyToForms(g_target);
    }
    state.counters["cells"] = cells;
}

BENCHMARK(BM_RearrangeAndWalk)->Unit(benchmark::kMicrosecond)->MinTime(0.3);
BENCHMARK(BM_VisitOnly)->Unit(benchmark::kMicrosecond)->MinTime(0.3);
// The arguments are columns, not cells: 16 columns make 1 + 16 + 16 * 15 = 257 cells, and 256 make
// 4097.
BENCHMARK(BM_RearrangeCells)->Arg(16)->Arg(256)->Unit(benchmark::kMicrosecond)->MinTime(0.3);

} // namespace

int main(int argc, char** argv)
{
    if (!BenchSupport::initialize(argc, argv, BenchSupport::Repetitions::Interleaved)) return 1;
    ensureXMLPlatform();
    initSettingsRegistry();
    // Called for its side effect: the manager is built here, outside any timed run.
    builtIn();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    BenchSupport::printSummaryHeading(reporter, "BM_RearrangeAndWalk");
    std::printf("  the built-in layout, four decks shown, %.0f cells, at 1920 x 1080\n",
                reporter.counter("BM_RearrangeAndWalk", "cells"));
    reporter.ratio("full rearrange and walk, microseconds", reporter.cpuSeconds("BM_RearrangeAndWalk") * 1e6,
                   Target::reported(), Timing::Cpu, " us");
    reporter.timeRatio("full rearrange and walk / a walk that only visits the same cells", "BM_RearrangeAndWalk",
                       "BM_VisitOnly", Target::atMost(5.0), Timing::Cpu);
    const std::string small = "BM_RearrangeCells/16", large = "BM_RearrangeCells/256";
    // Dividing by the cell count makes the two sizes comparable: linear cost gives a ratio near 1,
    // quadratic cost one near 16, and the bound of 2 leaves room for cache effects.
    const double perCellSmall = reporter.cpuSeconds(small) / reporter.counter(small, "cells");
    const double perCellLarge = reporter.cpuSeconds(large) / reporter.counter(large, "cells");
    reporter.ratio("time per cell, 16 times the cells / the base tree", perCellLarge / perCellSmall, Target::atMost(2.0),
                   Timing::Cpu);
    // The pointer kept inside builtIn() is not reset, so nothing may call builtIn() from here on.
    LayoutManager::destroyInstance();
    benchmark::Shutdown();
    return reporter.allMet() ? 0 : 2;
}
