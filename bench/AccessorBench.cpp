// One controller message through a mapping entry, per interaction mode: the
// device's input path (arm the entry, then process the value) as it runs on
// the audio thread for MIDI. Compared with the least that could do the job:
// the message's value normalised and written straight into the control
// (Control::setValue), with no entry in between. Messages cycle through the
// element's range so that no write is skipped as unchanged.
// Prints ns per message (median of 5, CPU time) and the entry's time over
// the baseline's.

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/BenchSupport.h"

#include "Base/Controls/Control.h"
#include "Base/Controls/ControlAccessor.h"
#include "Base/Controls/ControlAccessorScratch.h"
#include "Base/Controls/ControlManager.h"
#include "Base/Controls/Controllable.h"
#include "Base/Controls/MappedControl.h"
#include "Base/Controls/MappedControlAccessor.h"
#include "libs/gp/Thread.h"

namespace {

ControlValue I(int32_t v) { return ControlValue::fromInt(v); }
ControlValue F(float v) { return ControlValue::fromFloat(v); }

// A power of two, because the loops wrap their index with `& (kMessages - 1)`: 1023 + 1 masks to
// 0. Another size needs either another power of two or a real modulo in each loop.
constexpr int kMessages = 1024;

// Connections 6 and 11 are the ones the mapped cases look up by id in the manager, so they must be
// made here before those cases run.
struct Deck : Controllable {
    explicit Deck(ControlManager& m) : Controllable(u"Deck A", u"Decks", nullptr)
    {
        setManager(&m);
        for (int32_t id : {6, 11, 17}) connect(id, 1);
    }
};

// The engine side shared by every case.
struct Engine {
    // Declared first because members are built in declaration order: the control pointers and the
    // deck below all need a live manager. Destruction runs the other way, so the deck goes before
    // the manager.
    ControlManager manager;
    // Written by the baseline as well as by several entry cases, so both sides of a ratio can act
    // on the same control.
    Control* fader = manager.addControl(1, u"Fader", 100, 4, 4, F(0), F(1), F(0));
    Control* ring = manager.addControl(1, u"Ring", 101, 4, 6, I(0), I(7), I(0));
    Control* list = manager.addControl(1, u"List", 102, 4, 3, I(0), I(100), I(0));
    Control* toggle = manager.addControl(1, u"Switch", 103, 4, 2, I(0), I(1), I(0));
    Control* trigger = manager.addControl(1, u"Trigger", 104, 4, 1, I(0), I(1), I(0));
    Control* scratch = manager.addControl(1, u"Scratch", 120, 4, 4, F(-16), F(16), F(0));
    Deck deck{manager};
    // Handed to the entries on each arm and process call. The bench itself writes nothing here
    // after setting the cells to 0.
    ControlValueCell modifiers[8]{ControlValueCell(I(0)), ControlValueCell(I(0)), ControlValueCell(I(0)), ControlValueCell(I(0)),
                                  ControlValueCell(I(0)), ControlValueCell(I(0)), ControlValueCell(I(0)), ControlValueCell(I(0))};
    float values[kMessages];
    float encoder[kMessages];

    Engine()
    {
        for (int i = 0; i < kMessages; ++i) {
            // 37 shares no factor with 128, so the sequence 0, 37, 74, 111, 20, ... visits each
            // value from 0 to 127 once before it repeats, and neighbours always differ. 1024 is
            // eight full rounds, so the wrap from the last entry (91) to the first (0) is a change
            // too.
            values[i] = float((i * 37) % 128);
            // Steps alternate and cancel in pairs, so a long run does not drive a control steadily
            // towards one end of its range. The table ends on +1 and starts on -1, which keeps the
            // alternation across the wrap.
            encoder[i] = (i & 1) ? 1.0f : 127.0f; // +1, -1 in two's complement
        }
        for (int32_t n = 0; n < 8; ++n) manager.addControl(0, u"Modifier", 2548 + n, 1, 3, I(0), I(7), I(0));
    }
};

// Built on the first call, which comes from a running case ahead of its timed loop, not from
// registration. The cases share the one instance, so a control's value carries over from one case
// to the next.
Engine& engine()
{
    static Engine e;
    return e;
}

// The entry cases' names, in the order they were registered.
std::vector<std::string>& entryNames()
{
    static std::vector<std::string> names;
    return names;
}

// Names must start with "Entry/": main cuts the first six characters for the printed label and
// uses the full name to find the result.
benchmark::internal::Benchmark* registerEntry(const std::string& name, std::function<void(benchmark::State&)> run)
{
    entryNames().push_back(name);
    return benchmark::RegisterBenchmark(name.c_str(), std::move(run));
}

template <class Accessor>
void configure(Accessor& a, int32_t type, int32_t mode)
{
    a.setType(type, true);
    a.trySetInteractionMode(mode);
    // One condition on a modifier, as a shifted mapping has.
    a.setCondition(0, {ControlAccessorBase::kFirstModifierId, 0, 0, 0, 0});
}

// The device's input path for one message.
inline void dispatch(ControlAccessorBase& a, ControlValueCell* modifiers, float value, int32_t valueMode)
{
    a.prepareInput(modifiers);
    a.processInput(modifiers, value, 0.0f, 127.0f, 1, valueMode, true, true);
}

// The value mode has to match the table: 1 goes with the relative steps, 3 with the absolute
// values from 0 to 127. The index stepping is the same as in the baseline, so both figures carry
// the same loop cost.
void runEntry(benchmark::State& state, ControlAccessorBase& a, bool encoderValues)
{
    Engine& e = engine();
    const float* source = encoderValues ? e.encoder : e.values;
    const int32_t valueMode = encoderValues ? 1 : 3;
    int i = 0;
    for (auto _ : state) {
        dispatch(a, e.modifiers, source[i], valueMode);
        i = (i + 1) & (kMessages - 1);
    }
    state.SetItemsProcessed(state.iterations());
}

void baseline(benchmark::State& state)
{
    Engine& e = engine();
    int i = 0;
    for (auto _ : state) {
        // Scales 0 to 127 onto the fader's 0 to 1 by a constant factor, so 64 becomes about 0.504.
        e.fader->setValue(0, F(e.values[i] * (1.0f / 127.0f)), true);
        i = (i + 1) & (kMessages - 1);
    }
    state.SetItemsProcessed(state.iterations());
}

// The control is a function of the engine rather than a pointer, so the table can be filled
// without building the engine. `extra` may be empty.
struct EntryCase {
    const char* name;
    std::function<Control*(Engine&)> control;
    int32_t type, mode;
    bool encoder;
    std::function<void(ControlAccessor&)> extra;
};

void registerCases()
{
    // Static because the registered lambdas hold references to these rows and run from main after
    // this function has returned.
    static const EntryCase cases[] = {
        {"Trigger", [](Engine& e) { return e.trigger; }, AccessorButton, InteractionTrigger, false, {}},
        {"Toggle", [](Engine& e) { return e.toggle; }, AccessorButton, InteractionToggle, false, {}},
        {"Hold", [](Engine& e) { return e.list; }, AccessorButton, InteractionHold, false,
         [](ControlAccessor& a) { a.setTargetValue(I(3)); }},
        {"Direct", [](Engine& e) { return e.fader; }, AccessorFader, InteractionDirect, false, {}},
        {"DirectTakeover", [](Engine& e) { return e.fader; }, AccessorFader, InteractionDirect, false,
         [](ControlAccessor& a) { a.setTakeover(true); }},
        {"RelativeFloat", [](Engine& e) { return e.fader; }, AccessorEncoder, InteractionRelative, true, {}},
        {"RelativeIntWrap", [](Engine& e) { return e.ring; }, AccessorEncoder, InteractionRelative, true, {}},
        {"RelativeFader", [](Engine& e) { return e.list; }, AccessorFader, InteractionRelative, false, {}},
        {"IncWrap", [](Engine& e) { return e.ring; }, AccessorButton, InteractionInc, false, {}},
        {"DecList", [](Engine& e) { return e.list; }, AccessorButton, InteractionDec, false, {}},
        {"IncFloat", [](Engine& e) { return e.fader; }, AccessorButton, InteractionInc, false, {}},
        {"Reset", [](Engine& e) { return e.list; }, AccessorButton, InteractionReset, false, {}},
    };
    for (const EntryCase& c : cases) {
        registerEntry(std::string("Entry/") + c.name, [&c](benchmark::State& state) {
            Engine& e = engine();
            // A new entry for each run of the case, so no entry state is left from an earlier run;
            // only the control's value is.
            ControlAccessor a(0, c.control(e), 1);
            configure(a, c.type, c.mode);
            // Runs after the common setup, to add to it. The test is needed because calling an
            // empty std::function throws.
            if (c.extra) c.extra(a);
            runEntry(state, a, c.encoder);
        });
    }
    registerEntry("Entry/Output", [](benchmark::State& state) {
        Engine& e = engine();
        ControlAccessor led(1, e.fader, 1);
        ControlValue out;
        int i = 0;
        for (auto _ : state) {
            // The same write as the baseline's, inside the timing, so that each output is computed
            // from a changed value. A ratio of 3 would therefore mean about 2 baselines' worth for
            // the output itself.
            e.fader->setValue(0, F(e.values[i] * (1.0f / 127.0f)), true);
            benchmark::DoNotOptimize(led.computeOutput(e.modifiers, 1, false, out));
            i = (i + 1) & (kMessages - 1);
        }
        state.SetItemsProcessed(state.iterations());
    });
    registerEntry("Entry/MappedDirect", [](benchmark::State& state) {
        Engine& e = engine();
        MappedControlAccessor a(e.manager.findConnection(11), 0, 1);
        // The entry was given a connection, not a control; the deck assigned here is the object
        // that made connection 11.
        a.setAssignment(&e.deck);
        configure(a, AccessorFader, InteractionDirect);
        runEntry(state, a, false);
    });
    registerEntry("Entry/MappedToggle", [](benchmark::State& state) {
        Engine& e = engine();
        MappedControlAccessor a(e.manager.findConnection(6), 0, 1);
        a.setAssignment(&e.deck);
        configure(a, AccessorButton, InteractionToggle);
        runEntry(state, a, false);
    });
    // A jog on the audio thread: applied at once into the speed tracker.
    registerEntry("Entry/ScratchAudioThread", [](benchmark::State& state) {
        Engine& e = engine();
        Hcy::GP::initThreadFlagSlot();
        ControlAccessorScratch a(0, e.scratch, 1);
        configure(a, AccessorEncoder, InteractionRelative);
        // Marked only around the measured run, after the entry is set up.
        Hcy::GP::markAudioThread();
        runEntry(state, a, true);
        // Later cases run on this same thread and must not be taken for the audio thread.
        Hcy::GP::unmarkAudioThread();
    });
    // A jog from a HID thread: queued, then drained by one engine block.
    registerEntry("Entry/ScratchQueuedAndBlock", [](benchmark::State& state) {
        Engine& e = engine();
        Hcy::GP::initThreadFlagSlot();
        ControlAccessorScratch a(0, e.scratch, 1);
        configure(a, AccessorEncoder, InteractionRelative);
        int i = 0;
        for (auto _ : state) {
            // One thread plays both parts by flipping its flag: unmarked, the jog is queued;
            // marked, processScratch drains it. The two flips per message are part of the figure.
            Hcy::GP::unmarkAudioThread();
            dispatch(a, e.modifiers, e.encoder[i], 1);
            Hcy::GP::markAudioThread();
            a.processScratch(e.modifiers);
            i = (i + 1) & (kMessages - 1);
        }
        // The loop leaves the thread marked, so the flag is cleared for the cases that follow.
        Hcy::GP::unmarkAudioThread();
        state.SetItemsProcessed(state.iterations());
    });
    // Registered directly, not through registerEntry, so it stays out of the name list and is not
    // compared with itself.
    benchmark::RegisterBenchmark("Baseline/ControlSetValue", baseline);
}

} // namespace

int main(int argc, char** argv)
{
    registerCases();
    if (!BenchSupport::initialize(argc, argv, BenchSupport::Repetitions::Interleaved)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    BenchSupport::printSummaryHeading(reporter, "Baseline/ControlSetValue");
    const double base = reporter.cpuSeconds("Baseline/ControlSetValue");
    std::printf("One controller message through an entry (arm + process) / the value written straight into the control "
                "(%s per message):\n",
                RatioReporter::formatTime(base).c_str());
    // One line per entry case in registration order, for example "Entry/Toggle" printed as
    // "Toggle". The ratios are only reported: they do not affect the exit code.
    for (const std::string& name : entryNames())
        reporter.timeRatio(name.substr(6), name, "Baseline/ControlSetValue", Target::reported(), Timing::Cpu);
    benchmark::Shutdown();
    return 0;
}
