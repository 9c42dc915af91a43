// The engine list's update pass with the whole engine control table
// registered (154 rows, adapters bound to their owners as the mixer deck
// binds them), a tenth of the rows changed per block, then the pass.
// Beside it in the same binary, the bare dispatch on as many controls: one
// plain control per row, one channel each, every one with a callback, a
// tenth of them set per block.
//
// Both sides time the dispatch, not the work of the handlers: every
// callback does the same, it takes the value. On the table side that is
// every handler a row has in the program (the engine's and those the mixer
// deck binds, 72 rows), the sync step (which marks itself again, so it runs
// every block as it does in the engine) and the two change callbacks beside
// the handlers. The rows without a handler keep none, and the owners behind
// the adapters keep their values without callbacks and without a parent, so
// an adapter's set costs its forward into the owner's value and the
// command's dispatch. The rows of the GUI list are set like the others and
// only flag that list's pass, which is not timed.
//
// Two cases each: the sets made on the audio thread itself, and made by
// another thread just before the block and handed over through the cells.
// Prints ns per control (per row) of each and the table's time over the
// bare dispatch's; the target is within 1.5x (CPU time on the same thread,
// wall time where another thread sets the values).
#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "Base/Audio/Mixer/EngineControlTable.h"
#include "bench/BenchSupport.h"
#include "bench/DispatchCases.h"
#include "tests/Base/Audio/Mixer/EngineTestSupport.h"

namespace {

using namespace EngineTest;

constexpr int kRows = int(EngineControlTable::kRowCount);
constexpr int kStride = 10; // a tenth of the rows per block

using DispatchCases::g_consumed;
using DispatchCases::otherThread;
using DispatchCases::sameThread;

void consume(int32_t channel, const ControlValue& v) { g_consumed += channel + v.payload.i; }

// Two values inside the control's range, far apart: a row alternates
// between them on each of its channels.
std::array<ControlValue, 2> valuesFor(const Control& c)
{
    const ControlValue lo = c.minValue();
    const ControlValue hi = c.maxValue();
    if (hi.type == ControlValue::Float)
        return {ControlValue::fromFloat(std::max(lo.payload.f, -1000.0f)), ControlValue::fromFloat(std::min(hi.payload.f, 1000.0f))};
    return {lo, hi};
}

struct Table {
    static constexpr int kItems = kRows;
    TestEngine engine{std::make_unique<FakeMixerDeck>()};
    ControlManager& controls = *engine.getControls();
    // Per row: the control, its channel count and its two values, looked up
    // once so that a set costs what the bare dispatch's does.
    struct Entry {
        Control* control;
        int channels;
        std::array<ControlValue, 2> values;
    };
    std::vector<Entry> rows;
    Table()
    {
        engine.deck().owners = std::make_unique<CommandOwners>(controls);
        for (const EngineControlTable::Row& row : EngineControlTable::kRows) {
            Control* c = controls.control(row.id);
            rows.push_back({c, int(c->channelCount()), valuesFor(*c)});
            // The handler the engine or the mixer deck binds, reduced as the
            // bare side's callbacks are.
            if (row.hasHandler) c->setCallback(consume);
            if (c->hasExtraCallback()) c->setExtraCallback(consume);
        }
        Control* sync = controls.control(kSyncDummy);
        sync->setCallback([sync](int32_t ch, const ControlValue& v) {
            consume(ch, v);
            sync->markChannelChanged(0);
        });
        controls.prepareUpdateLists();
        controls.updateControls(ControlManager::kAudioList);
    }
    void set(int block)
    {
        const int round = block / kStride;
        for (int i = block % kStride; i < kRows; i += kStride) {
            const Entry& e = rows[size_t(i)];
            e.control->setValue(round % e.channels, e.values[size_t((round / e.channels) & 1)], true);
        }
    }
    void dispatch() { controls.updateControls(ControlManager::kAudioList); }
};

struct Bare {
    static constexpr int kItems = kRows;
    ControlManager manager;
    std::vector<Control*> controls;
    Bare()
    {
        for (int i = 0; i < kRows; ++i)
            controls.push_back(manager.addControl(ControlManager::kAudioList, u"Bench", 100 + i, 1, 3,
                                                  ControlValue::fromInt(0), ControlValue::fromInt(1 << 30),
                                                  ControlValue::fromInt(0), consume));
        manager.prepareUpdateLists();
        manager.updateControls(ControlManager::kAudioList);
    }
    void set(int block)
    {
        for (int i = block % kStride; i < kRows; i += kStride)
            controls[size_t(i)]->setValue(0, ControlValue::fromInt(block + i), true);
    }
    void dispatch() { manager.updateControls(ControlManager::kAudioList); }
};

BENCHMARK_TEMPLATE(sameThread, Table)->Name("SameThread/EngineTable");
BENCHMARK_TEMPLATE(sameThread, Bare)->Name("SameThread/BareDispatch");
BENCHMARK_TEMPLATE(otherThread, Table)->Name("OtherThread/EngineTable")->UseRealTime();
BENCHMARK_TEMPLATE(otherThread, Bare)->Name("OtherThread/BareDispatch")->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    if (!BenchSupport::initialize(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    BenchSupport::printSummaryHeading(reporter, "SameThread/EngineTable");
    std::printf("%d rows, %d %% changed per block; time per control, engine table / bare dispatch:\n", kRows,
                100 / kStride);
    for (const char* group : {"SameThread", "OtherThread"}) {
        const std::string tableCase = std::string(group) + "/EngineTable";
        const double table = reporter.counter(tableCase, "items_per_second");
        const double bare = reporter.counter(std::string(group) + "/BareDispatch", "items_per_second");
        reporter.ratio(std::string(group) + ": engine table / bare dispatch", RatioReporter::quotient(bare, table),
                       Target::atMost(1.5), reporter.rateClock(tableCase), "x",
                       "table " + RatioReporter::format(table > 0 ? 1e9 / table : 0) + " ns, bare " +
                           RatioReporter::format(bare > 0 ? 1e9 / bare : 0) + " ns a control");
    }
    benchmark::Shutdown();
    return reporter.allMet() ? 0 : 2;
}
