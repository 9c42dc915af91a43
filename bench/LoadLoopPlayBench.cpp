// The GUI tick's control step (the macros, then the GUI list's pass) with
// "Load Loop Play" running on all four decks, beside the same step with no
// command running (the idle tick). The application's controls are
// registered on an engine's control table as the application object does;
// each deck is a stand-in owner of the deck commands the program sets
// ("Load Loop Play State", "Deck Play", "Loop Set") bound to its channel,
// and the browser's "Load Selected" a trigger that counts its presses.
//
// Cases, each one tick per iteration:
// - Idle: nothing runs.
// - Waiting: the four decks never report the load, so each tick each
//   channel tests the deck's state once and yields (the longest state).
// - FullProgram: the four decks pressed together and run to the end over
//   and over; a deck reports the load as soon as the program marked it
//   waiting, as the load thread would. Each cycle is four ticks (press
//   dispatched; load asked for; report seen; loop, play, idle).
// Both the stand-in decks' report check and the press run in the idle case
// too, so the cases differ only by the running programs.
//
// Reported as ns per tick (CPU time) and the ratio to the idle tick; a tick
// with the programs running must not allocate (counted over 1000 ticks of
// each case with the tests' allocation counter, outside the timing).
#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "Base/App/AppControls.h"
#include "Base/App/LoadLoopPlay.h"
#include "Base/Audio/Mixer/SorvaneEngine.h"
#include "Base/Controls/Control.h"
#include "Base/Controls/Controllable.h"
#include "Base/Controls/MappedControlIds.h"
#include "bench/BenchSupport.h"
#include "tests/support/AllocationCounter.h"

namespace {

using namespace LoadLoopPlay;

class BenchEngine : public SorvaneEngine {};

// A deck as far as the program reaches it: its own values of the deck
// commands, bound to its channel of the deck mapping.
class StandInDeck : public Controllable {
public:
    StandInDeck(ControlManager& controls, uint32_t channel) : Controllable(u"Deck", u"Bench", nullptr)
    {
        setManager(&controls);
        connect(MappedCommand::kDeckLoadLoopPlayState, 0);
        connect(MappedCommand::kDeckPlay, 0);
        connect(MappedCommand::kDeckSetFastLoop, 0);
        controls.bindChannel(0, channel, this);
    }
    // What the load thread does once a load succeeded.
    void reportLoad(bool reports)
    {
        const std::optional<ControlValue> state = controlValue(MappedCommand::kDeckLoadLoopPlayState);
        if (reports && state && state->equalsInt(kWaiting))
            setControlValue(MappedCommand::kDeckLoadLoopPlayState, ControlValue::fromInt(kLoaded));
    }
};

enum class Mode { Idle, Waiting, FullProgram };

struct Subject {
    explicit Subject(Mode mode) : mode(mode)
    {
        ControlManager& c = *engine.getControls();
        c.addControl(ControlManager::kUIList, u"Load Selected", kLoadSelected, 4, 1, ControlValue::fromInt(0),
                     ControlValue::fromInt(1), ControlValue::fromInt(0),
                     [this](int32_t, const ControlValue&) { ++loadPresses; });
        app.registerControls();
        for (uint32_t d = 0; d < decks.size(); ++d) decks[d] = std::make_unique<StandInDeck>(c, d);
        command = c.control(kCommand);
        if (mode == Mode::Waiting) press();
        // Settle: the first pass dispatches every control once.
        for (int i = 0; i < 8; ++i) tick();
    }
    void press()
    {
        for (int32_t d = 0; d < 4; ++d) command->setValue(d, ControlValue::fromInt(1), true);
    }
    void tick()
    {
        ControlManager& c = *engine.getControls();
        // Every fourth tick a new press in the full run (the program takes
        // four); the idle case presses nothing but pays for the same test.
        if (++ticks % 4 == 0 && mode == Mode::FullProgram) press();
        c.runMacros();
        c.updateControls(ControlManager::kUIList);
        for (auto& deck : decks) deck->reportLoad(mode == Mode::FullProgram);
    }

    Mode mode;
    BenchEngine engine;
    AppControls app{engine, {}};
    std::array<std::unique_ptr<StandInDeck>, 4> decks;
    Control* command = nullptr;
    uint64_t ticks = 0;
    uint64_t loadPresses = 0;
};

void runTicks(benchmark::State& state, Mode mode)
{
    Subject subject(mode);
    // Outside the timing: the same ticks under the allocation counter.
    TestSupport::AllocationCounts counts;
    {
        TestSupport::AllocationCounter counter;
        for (int i = 0; i < 1000; ++i) subject.tick();
        counts = counter.counts();
    }
    if (!counts.none()) {
        state.SkipWithError(("a tick allocated or waited: " + counts.describe()).c_str());
        return;
    }
    const uint64_t pressesBefore = subject.loadPresses;
    for (auto _ : state) subject.tick();
    state.counters["allocations"] = double(counts.allocations);
    // Loads asked for per tick: 1 in the full run (four decks every four
    // ticks), 0 otherwise; proves the programs ran.
    state.counters["loads_per_tick"] =
        state.iterations() ? double(subject.loadPresses - pressesBefore) / double(state.iterations()) : 0.0;
}

void idleTick(benchmark::State& state) { runTicks(state, Mode::Idle); }
void waitingTick(benchmark::State& state) { runTicks(state, Mode::Waiting); }
void fullProgramTick(benchmark::State& state) { runTicks(state, Mode::FullProgram); }

BENCHMARK(idleTick)->Name("GuiTick/Idle");
BENCHMARK(waitingTick)->Name("GuiTick/FourDecksWaiting");
BENCHMARK(fullProgramTick)->Name("GuiTick/FourDecksFullProgram");

} // namespace

int main(int argc, char** argv)
{
    if (!BenchSupport::initialize(argc, argv, BenchSupport::Repetitions::Interleaved)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    BenchSupport::printSummaryHeading(reporter, "GuiTick/Idle");
    std::printf("One GUI tick's control step (macros, then the GUI list) with \"Load Loop Play\" on all four decks "
                "beside an idle tick:\n");
    const double idle = reporter.seconds("GuiTick/Idle", Timing::Cpu);
    auto ns = [](double seconds) { return RatioReporter::format(seconds * 1e9) + " ns"; };
    for (const char* name : {"GuiTick/FourDecksWaiting", "GuiTick/FourDecksFullProgram"}) {
        const double ours = reporter.seconds(name, Timing::Cpu);
        reporter.ratio(std::string(name + 8) + " tick / idle tick", RatioReporter::quotient(ours, idle),
                       Target::reported(), Timing::Cpu, "x",
                       ns(ours) + " a tick, idle " + ns(idle) + ", " +
                           RatioReporter::format(reporter.counter(name, "loads_per_tick")) + " loads a tick");
        reporter.ratio(std::string(name + 8) + " allocations in 1000 ticks", reporter.counterIfRan(name, "allocations"),
                       Target::atMost(0.0), Timing::None, "");
    }
    benchmark::Shutdown();
    return reporter.allMet() ? 0 : 2;
}
