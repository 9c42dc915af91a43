// The application's own controls, in two figures.
//
// Registration: the application's rows registered on an engine's control
// table as the application object does at construction (rows, adapters,
// labels, slot names, flags, the scratch-input restriction, the first
// crossfader assignment and the update lists rebuilt), beside registering
// as many bare controls (one channel, with a callback) on the same kind of
// table followed by the same rebuild of the update lists. The table itself
// is built outside the timing. Target: within 2x (CPU time).
//
// The GUI pass: a tenth of the application's GUI-list rows set per tick (one
// channel each, alternating between two values of its range), then the GUI
// list's dispatch; the handlers are reduced to taking the value, so the
// figure is the dispatch. Beside it, the same on the engine list of the
// landed engine control table, and the bare dispatch on as many plain
// controls. Reported as ns a control (CPU time).
#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "Base/App/AppControlTable.h"
#include "Base/App/AppControls.h"
#include "Base/Audio/Mixer/EngineControlTable.h"
#include "Base/Audio/Mixer/SorvaneEngine.h"
#include "Base/Controls/Control.h"
#include "bench/BenchSupport.h"
#include "bench/DispatchCases.h"

namespace {

constexpr int kAppRows = int(AppControlTable::kRowCount);
constexpr int kStride = 10;

using DispatchCases::g_consumed;

void consume(int32_t channel, const ControlValue& v) { g_consumed += channel + v.payload.i; }

class BenchEngine : public SorvaneEngine {};

// ---- registration ----

void registerApp(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        auto engine = std::make_unique<BenchEngine>();
        AppControls app(*engine, {});
        state.ResumeTiming();
        app.registerControls();
        benchmark::DoNotOptimize(engine->getControls()->controlCount());
        state.PauseTiming();
        engine.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kAppRows);
}

void registerBare(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        auto engine = std::make_unique<BenchEngine>();
        ControlManager& c = *engine->getControls();
        state.ResumeTiming();
        for (int i = 0; i < kAppRows; ++i)
            c.addControlByKind(ControlManager::kUIList, u"Bench", 0x2000 + i, 1, 2, consume);
        c.prepareUpdateLists();
        benchmark::DoNotOptimize(c.controlCount());
        state.PauseTiming();
        engine.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kAppRows);
}

// ---- dispatch ----

std::array<ControlValue, 2> valuesFor(const Control& c)
{
    const ControlValue lo = c.minValue(), hi = c.maxValue();
    if (hi.type == ControlValue::Float)
        return {ControlValue::fromFloat(std::max(lo.payload.f, -1000.0f)),
                ControlValue::fromFloat(std::min(hi.payload.f, 1000.0f))};
    return {lo, hi};
}

struct Entry {
    Control* control;
    std::array<ControlValue, 2> values;
};

// The rows of one list of a table, each with its callback taking the value.
template <int List>
struct TableDispatch {
    BenchEngine engine;
    AppControls app{engine, {}};
    ControlManager& controls = *engine.getControls();
    std::vector<Entry> rows;
    explicit TableDispatch(bool appRows)
    {
        app.registerControls();
        const auto& members = controls.listMembers(List);
        auto take = [&](int32_t id) {
            Control* c = controls.control(id);
            if (!c || std::find(members.begin(), members.end(), c) == members.end()) return;
            if (c->hasCallback()) c->setCallback(consume);
            rows.push_back({c, valuesFor(*c)});
        };
        if (appRows)
            for (const auto& row : AppControlTable::kRows) take(row.id);
        else
            for (const auto& row : EngineControlTable::kRows) take(row.id);
        controls.prepareUpdateLists();
        controls.updateControls(List);
    }
    void set(int block)
    {
        const int round = block / kStride;
        for (size_t i = size_t(block % kStride); i < rows.size(); i += kStride)
            rows[i].control->setValue(0, rows[i].values[size_t(round & 1)], true);
    }
    void dispatch() { controls.updateControls(List); }
};

struct Bare {
    ControlManager manager;
    std::vector<Control*> controls;
    explicit Bare(size_t count)
    {
        for (size_t i = 0; i < count; ++i)
            controls.push_back(manager.addControl(ControlManager::kUIList, u"Bench", int32_t(100 + i), 1, 3,
                                                  ControlValue::fromInt(0), ControlValue::fromInt(1 << 30),
                                                  ControlValue::fromInt(0), consume));
        manager.prepareUpdateLists();
        manager.updateControls(ControlManager::kUIList);
    }
    void set(int block)
    {
        for (size_t i = size_t(block % kStride); i < controls.size(); i += kStride)
            controls[i]->setValue(0, ControlValue::fromInt(block + int(i)), true);
    }
    void dispatch() { manager.updateControls(ControlManager::kUIList); }
};

template <class Subject>
void run(benchmark::State& state, Subject& subject, size_t items)
{
    int block = 0;
    for (auto _ : state) {
        subject.set(++block);
        subject.dispatch();
    }
    benchmark::DoNotOptimize(g_consumed);
    state.SetItemsProcessed(int64_t(state.iterations() * items));
}

size_t g_appGuiRows = 0;

void appGuiPass(benchmark::State& state)
{
    TableDispatch<ControlManager::kUIList> subject(true);
    g_appGuiRows = subject.rows.size();
    run(state, subject, subject.rows.size());
}

void engineTablePass(benchmark::State& state)
{
    TableDispatch<ControlManager::kAudioList> subject(false);
    run(state, subject, subject.rows.size());
}

void barePass(benchmark::State& state)
{
    Bare subject(g_appGuiRows ? g_appGuiRows : 140);
    run(state, subject, subject.controls.size());
}

BENCHMARK(registerApp)->Name("Registration/AppControls");
BENCHMARK(registerBare)->Name("Registration/BareControls");
BENCHMARK(appGuiPass)->Name("GuiPass/AppControls");
BENCHMARK(engineTablePass)->Name("GuiPass/EngineTable");
BENCHMARK(barePass)->Name("GuiPass/BareDispatch");

} // namespace

int main(int argc, char** argv)
{
    if (!BenchSupport::initialize(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    BenchSupport::printSummaryHeading(reporter, "Registration/AppControls");
    std::printf("%d application rows; registration beside as many bare controls, then a tenth of the GUI-list rows "
                "changed per pass:\n",
                kAppRows);
    reporter.timeRatio("registration: application rows / bare controls", "Registration/AppControls",
                       "Registration/BareControls", Target::atMost(2.0), Timing::Cpu);
    const double app = reporter.counter("GuiPass/AppControls", "items_per_second");
    const double table = reporter.counter("GuiPass/EngineTable", "items_per_second");
    const double bare = reporter.counter("GuiPass/BareDispatch", "items_per_second");
    auto ns = [](double rate) { return RatioReporter::format(rate > 0 ? 1e9 / rate : 0); };
    reporter.ratio("GUI pass: application rows / engine table dispatch", RatioReporter::quotient(table, app),
                   Target::reported(), Timing::Cpu, "x",
                   "application " + ns(app) + " ns, engine table " + ns(table) + " ns, bare " + ns(bare) +
                       " ns a control");
    benchmark::Shutdown();
    return reporter.allMet() ? 0 : 2;
}
