// The tooltip table's lookup for 10,000 random points over a panel the size
// of the main form (1024 x 590, 40 widgets, 6 of them with entries of the
// built-in table): the hit test of the form plus the find in the table's
// ordered keys, against a plain std::unordered_map find of the same keys (the
// keys the hit tests give) in the same run. A third case runs the whole
// request (lookup, the text from the string tables, the listeners told) to
// show what a tooltip costs the tick it is asked on, and a fourth the
// table's find alone (the rest is the form's hit test: a look-up in the
// form's grid of widget rectangles); neither has a target.
// Target: the lookup within 10 times the unordered_map find (CPU time per
// lookup, medians).
#include "Base/GUI/Panels/PanelFormManager.h"
#include "Base/GUI/Panels/TooltipFormBase.h"
#include "Base/GUI/Panels/TooltipTable.h"
#include "Base/Utils/StringTables.h"
#include "bench/BenchSupport.h"
#include "libs/gp/UpdateRegion.h"
#include "libs/tkl/Init_TKL.h"
#include "libs/tkl/LabelControl.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

constexpr int32_t kWidth = 1024;
constexpr int32_t kHeight = 590;
constexpr int32_t kPoints = 10000;
constexpr int32_t kFormId = 108; // the right header: widgets 1, 6, 10, 14, 21, 22 have entries

struct Scene {
    PanelFormManager forms;
    TooltipTable table;
    TooltipFormBase form;
    // The same widgets on a form not attached: its widgets do not hold it,
    // so its hit tests walk the widgets from the top down (shown beside).
    TooltipFormBase walked;
    std::vector<Hcy::UIA::Point> points;
    std::vector<uint32_t> keys; // what the hit test gives for each point
    std::unordered_map<uint32_t, std::string> plain;
    // Points where the grid's answer differs from the walk's.
    int64_t differing = 0;

    Scene()
    {
        table.build(nullptr, &forms);
        form.setFormId(kFormId);
        form.setSize(Hcy::TKL::Size{kWidth, kHeight});
        walked.setFormId(kFormId);
        walked.setSize(Hcy::TKL::Size{kWidth, kHeight});
        // 40 widgets in a grid of 8 x 5, keys 1 .. 40.
        for (int32_t i = 0; i < 40; ++i) {
            const int32_t x = (i % 8) * 128 + 4, y = (i / 8) * 118 + 4;
            for (TooltipFormBase* f : {&form, &walked}) {
                auto label = std::make_unique<Hcy::TKL::LabelControl>(1, "Label", i + 1);
                label->setRect(Hcy::UIA::Rect{x, y, x + 110, y + 100});
                f->addControl(std::move(label));
            }
        }
        // Attached as a shown panel is: the widgets hold the form, so the
        // form's hit tests go through its grid of widget rectangles.
        form.updateBackground();
        std::mt19937 random(140);
        std::uniform_int_distribution<int32_t> across(0, kWidth - 1), down(0, kHeight - 1);
        for (int32_t i = 0; i < kPoints; ++i) {
            const Hcy::UIA::Point p{across(random), down(random)};
            points.push_back(p);
            const Hcy::TKL::Control* hit = form.findControlAt(p, false);
            keys.push_back(TooltipTable::key(kFormId, hit ? uint32_t(hit->getId()) : 0));
            const Hcy::TKL::Control* walkedHit = walked.findControlAt(p, false);
            if ((hit ? hit->getId() : 0) != (walkedHit ? walkedHit->getId() : 0)) differing++;
        }
        for (uint32_t key : table.keys()) plain.emplace(key, *table.find(key));
    }
};

Scene* g_scene = nullptr;

void BM_TableLookup(benchmark::State& state)
{
    Scene& s = *g_scene;
    int64_t found = 0;
    for (auto _ : state)
        for (const Hcy::UIA::Point& p : s.points) {
            const Hcy::TKL::Control* hit = s.form.findControlAt(p, false);
            const std::string* id = s.table.find(TooltipTable::key(kFormId, hit ? uint32_t(hit->getId()) : 0));
            found += id != nullptr;
            benchmark::DoNotOptimize(id);
        }
    state.counters["ns_per_lookup"] =
        benchmark::Counter(double(kPoints) * double(state.iterations()), benchmark::Counter::kIsRate |
                                                                          benchmark::Counter::kInvert);
    state.counters["found"] = benchmark::Counter(double(found) / double(state.iterations()));
}

// The same lookup on the form whose hit tests walk its widgets.
void BM_TableLookupWalkingForm(benchmark::State& state)
{
    Scene& s = *g_scene;
    for (auto _ : state)
        for (const Hcy::UIA::Point& p : s.points) {
            const Hcy::TKL::Control* hit = s.walked.findControlAt(p, false);
            benchmark::DoNotOptimize(s.table.find(TooltipTable::key(kFormId, hit ? uint32_t(hit->getId()) : 0)));
        }
}

void BM_UnorderedMapFind(benchmark::State& state)
{
    Scene& s = *g_scene;
    int64_t found = 0;
    for (auto _ : state)
        for (uint32_t key : s.keys) {
            auto it = s.plain.find(key);
            found += it != s.plain.end();
            benchmark::DoNotOptimize(it);
        }
    state.counters["found"] = benchmark::Counter(double(found) / double(state.iterations()));
}

// The table's part alone: its find of the keys the hit tests gave.
void BM_TableFind(benchmark::State& state)
{
    Scene& s = *g_scene;
    for (auto _ : state)
        for (uint32_t key : s.keys) benchmark::DoNotOptimize(s.table.find(key));
}

void BM_WholeRequest(benchmark::State& state)
{
    Scene& s = *g_scene;
    for (auto _ : state)
        for (const Hcy::UIA::Point& p : s.points) {
            TooltipAnswer answer;
            benchmark::DoNotOptimize(s.table.findTooltip(&s.form, p, 1, true, answer));
        }
}

BENCHMARK(BM_TableLookup)->Unit(benchmark::kMicrosecond)->MinTime(0.3);
BENCHMARK(BM_TableLookupWalkingForm)->Unit(benchmark::kMicrosecond)->MinTime(0.3);
BENCHMARK(BM_UnorderedMapFind)->Unit(benchmark::kMicrosecond)->MinTime(0.3);
BENCHMARK(BM_TableFind)->Unit(benchmark::kMicrosecond)->MinTime(0.3);
BENCHMARK(BM_WholeRequest)->Unit(benchmark::kMicrosecond)->MinTime(0.3);

} // namespace

int main(int argc, char** argv)
{
    if (!BenchSupport::initialize(argc, argv, BenchSupport::Repetitions::Interleaved)) return 1;
    Hcy::GP::startRegionPool();
    if (!Hcy::TKL::initToolkit(Hcy::TKL::kTKLInterfaceVersion, Hcy::TKL::kTKLLibraryVersion)) return 1;
    StringTable::loadDefaultTables(nullptr);
    int rc = 0;
    {
        Scene scene;
        g_scene = &scene;
        RatioReporter reporter;
        benchmark::RunSpecifiedBenchmarks(&reporter);
        BenchSupport::printSummaryHeading(reporter, "BM_TableLookup");
        std::printf("  %d random points over a %d x %d panel of 40 widgets; %zu entries in the table\n", kPoints,
                    kWidth, kHeight, scene.table.size());
        const double ours = reporter.cpuSeconds("BM_TableLookup") / kPoints * 1e9;
        const double peer = reporter.cpuSeconds("BM_UnorderedMapFind") / kPoints * 1e9;
        const double whole = reporter.cpuSeconds("BM_WholeRequest") / kPoints * 1e9;
        reporter.ratio("tooltip lookup (hit test and map find), ns per point", ours, Target::reported(),
                       Timing::Cpu, "ns", "unordered_map find: " + RatioReporter::format(peer) + " ns");
        reporter.timeRatio("the table's find alone: times the unordered_map find (the rest of the lookup is the "
                           "form's hit test in its grid of widgets)",
                           "BM_TableFind", "BM_UnorderedMapFind", Target::reported(), Timing::Cpu);
        reporter.ratio("whole request (lookup, text, listeners), ns per point", whole, Target::reported(),
                       Timing::Cpu, "ns");
        reporter.ratio("points where the grid's hit differs from the walk over the widgets",
                       double(scene.differing), Target::atMost(0), Timing::None, "");
        reporter.timeRatio("the same lookup with the hit test walking the widgets: times the unordered_map find",
                           "BM_TableLookupWalkingForm", "BM_UnorderedMapFind", Target::reported(), Timing::Cpu);
        reporter.timeRatio("tooltip lookup: times a plain unordered_map find of the same keys", "BM_TableLookup",
                           "BM_UnorderedMapFind", Target::atMost(10.0), Timing::Cpu);
        rc = reporter.allMet() ? 0 : 2;
        g_scene = nullptr;
    }
    StringTable::clear();
    Hcy::TKL::exitToolkit();
    Hcy::GP::endRegionPool();
    benchmark::Shutdown();
    return rc;
}
