// The timecode scratch area's share of a GUI tick with four timecode decks
// running: eight platters (both variants of four decks) turned to the
// record's new position and four scopes fed the samples one tick of
// decoding wrote (735 per tick, 44.1 kHz at 60 ticks a second) and
// plotted, the forms' status lines and meters updated, and their paint.
// Target: under 3 ms, beside copying the same platter pictures and scope
// areas unrotated in the same run (the work left without the rotation and
// the plotting).
//
// CPU time of the benchmark thread.

#include "bench/BenchSupport.h"
#include "bench/RatioReporter.h"

#include "Base/GUI/Controls/RotatableLabelControl.h"
#include "Base/GUI/Panels/PanelHost.h"
#include "Base/GUI/Panels/TimecodeForms.h"
#include "libs/tkl/ControlFactory.h"
#include "libs/tkl/LevelMeterClipControl.h"
#include "libs/tkl/ScopeXYControl.h"
#include "tests/Base/GUI/Panels/PanelEngineFake.h"
#include "tests/support/PanelHarness.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

constexpr int32_t kDecks = 4;
// Must stay a power of two, because decode() wraps its indices by masking with kRing - 1. At 735
// samples a tick a ring holds about 11 ticks.
constexpr uint32_t kRing = 8192;
constexpr uint32_t kSamplesPerTick = 735;

ControlValue I(int32_t v) { return ControlValue::fromInt(v); }

// Answers the forms' polls from state that decode() moves on. The two overrides only read that
// state, so polling twice within a tick gives the same picture.
class TimecodeDecks : public PanelEngineFake {
public:
    using PanelEngineFake::PanelEngineFake;
    // An unknown pair leaves `out` untouched and returns false. Only pair 3 reports fortyFive, so
    // both values of that flag occur in a run.
    bool panelTimecodeReading(int32_t pair, bool, TimecodeReading& out) override
    {
        if (pair < 0 || pair >= kDecks) return false;
        out.positionMs = position[size_t(pair)];
        out.fortyFive = pair == 3;
        out.level = 0.8f;
        out.status = u"Waiting...";
        return true;
    }
    // Sources 1 and 2 point into the rings, two rings each, while source 0 keeps its default. The
    // samples are not copied, so this object has to outlive any use of the view.
    bool panelTimecodeScope(int32_t pair, TimecodeScopeView& out) override
    {
        if (pair < 0 || pair >= kDecks) return false;
        out = TimecodeScopeView{};
        out.sources[1] = {rings[pair][0], rings[pair][1], true};
        out.sources[2] = {rings[pair][2], rings[pair][3], false};
        out.writeIndex = write;
        out.ringSize = kRing;
        return true;
    }
    bool panelTimecodeInUse() override { return true; }

    // One tick of decoding: the record turns on, a carrier's circle is
    // written to the rings.
    void decode()
    {
        for (int32_t p = 0; p < kDecks; ++p) {
            // Each deck runs at its own speed: deck 0 advances 16.67 ms a tick, deck 3 advances
            // 21.67 ms.
            position[size_t(p)] += 1000.0 / 60.0 * (1.0 + 0.1 * p);
            for (uint32_t i = 0; i < kSamplesPerTick; ++i) {
                // After 11 ticks `write` is 8085, so sample 107 of the next tick lands at 8192 &
                // 8191 = 0, the start of the ring.
                const uint32_t at = (write + i) & (kRing - 1);
                // The phase counts from phase0, which is not wrapped with the ring, so the wave
                // continues smoothly where `write` jumps back.
                const double phase = 0.2 * double(phase0 + i);
                // Neighbouring rings are a quarter turn apart, so each source's two rings hold a
                // sine and its cosine and trace a circle. The amplitude of 100 fits an int8_t.
                for (int32_t r = 0; r < 4; ++r)
                    rings[p][r][at].store(int8_t(100.0 * std::sin(phase + r * 1.5707963)), std::memory_order_relaxed);
            }
        }
        // All decks share this index, so it moves once, after the last deck is written. Moving it
        // inside the deck loop would put the decks' samples at different places.
        write = (write + kSamplesPerTick) & (kRing - 1);
        phase0 += kSamplesPerTick;
    }

    double position[kDecks] = {};
    std::atomic<int8_t> rings[kDecks][4][kRing] = {};
    uint32_t write = 0;
    uint64_t phase0 = 0;
};

// Holds the rig, the engine and the forms for one benchmark run. `platters` and `scopes` are plain
// pointers to controls inside forms that start() hands over to rig.forms.
class ScratchWindow {
public:
    bool start()
    {
        rig.frame.client = Hcy::UIA::Size{1920, 1080};
        if (!rig.start()) return false;
        rig.forms.setClientSize(1920, 1080);
        // The control types are registered before the first form is constructed, so that a form
        // creating its controls by type name can find them.
        Hcy::TKL::registerControlTypeByFunction(&Hcy::TKL::LevelMeterClipControl::registeredTypeName,
                                                &Hcy::TKL::LevelMeterClipControl::create);
        Hcy::TKL::registerControlTypeByFunction(&Hcy::TKL::ScopeXYControl::registeredTypeName,
                                                &Hcy::TKL::ScopeXYControl::create);
        Hcy::TKL::registerControlTypeByFunction(&RotatableLabelControl::registeredTypeName,
                                                &RotatableLabelControl::create);
        using namespace TimecodeControl;
        rig.engine.add(kAssignDeckToScratchControl, u"Assign Deck to Scratch Control", 4, 3, I(-1), I(3), I(-1));
        for (int32_t id : {kPlatterScopeStyle, kCalibrate, kHumWarning})
            rig.engine.add(id, u"Scratch", 4, 3, I(0), I(3), I(0));
        for (int32_t id : {kInputLevelLeft, kInputLevelRight}) rig.engine.add(id, u"Level", 4);
        for (int32_t d = 0; d < kDecks; ++d) rig.engine.control(kAssignDeckToScratchControl)->setValue(d, I(d), true);
        std::vector<std::unique_ptr<Hcy::TKL::Form>> all;
        for (int32_t d = 0; d < kDecks; ++d) {
            for (int32_t v : {0, 1}) {
                auto platter = std::make_unique<DeckScratchRotaryGfxForm>(&engine, d, v);
                // The pointer survives the move below, since moving the unique_ptr does not move
                // the form. A control that is absent or of another type is left out here, and the
                // count at the end of start() shows it.
                if (auto* p = dynamic_cast<RotatableLabelControl*>(platter->findControl(2))) platters.push_back(p);
                all.push_back(std::move(platter));
            }
            auto scope = std::make_unique<DeckScratchScopeForm>(&engine, d, 0);
            if (auto* s = scope->findControl(2)) scopes.push_back(s);
            all.push_back(std::move(scope));
        }
        int32_t x = 0;
        for (auto& form : all) {
            // Size and id are read while `form` still owns the object, because release() leaves it
            // null and both are needed afterwards.
            const Hcy::TKL::Size size = form->getSize();
            const int32_t id = dynamic_cast<PanelFormIdentity&>(*form).panelFormId();
            if (!rig.forms.addPanelForm(form.get())) continue;
            form.release();
            rig.forms.placeForm(id, x, 0, size.width, size.height, true);
            // The forms stand in one row, each starting where the one before it ends.
            x += size.width;
        }
        rig.forms.finishPlacement();
        rig.paint(true);
        // Four decks give 4 x 2 platters and 4 scopes. With fewer, the benchmark would time less
        // work than its target is set for, so start() fails instead.
        return platters.size() == 8 && scopes.size() == 4;
    }

    // The order matters: new positions and samples must exist before the forms update, and the
    // paint then draws the updated state. The timed tick includes decode()'s own 11,760 sine
    // values (4 decks x 4 rings x 735 samples).
    void tick()
    {
        engine.decode();
        rig.engine.controls.notifySinks(2, ControlChange::SinkFlag2);
        rig.tick();
        rig.paint();
    }

    PanelRig::PanelHarness rig;
    // Declared after `rig`, which its constructor takes, so the rig is built first and destroyed
    // last.
    TimecodeDecks engine{rig};
    std::vector<RotatableLabelControl*> platters;
    std::vector<Hcy::TKL::Control*> scopes;
};

void BM_ScratchAreaTick(benchmark::State& state)
{
    ScratchWindow window;
    if (!window.start()) {
        state.SkipWithError("the scratch forms did not start");
        return;
    }
    // Thirty untimed ticks write 22,050 samples to each ring, filling it more than twice, so the
    // scopes start the measurement with full rings.
    for (int i = 0; i < 30; ++i) window.tick();
    int64_t rotations = 0;
    // Subtracting the counts before the loop and adding them after leaves the timed rotations
    // only. If eight platters go from 30 to 130 over 100 ticks, the sum is 1040 - 240 = 800, or 8
    // a tick.
    for (auto* p : window.platters) rotations -= int64_t(p->rotationCount());
    for (auto _ : state) window.tick();
    for (auto* p : window.platters) rotations += int64_t(p->rotationCount());
    state.counters["rotationsPerTick"] = double(rotations) / double(state.iterations());
}

// The peer: the same platter pictures and scope areas copied as they are.
void BM_CopyUnrotated(benchmark::State& state)
{
    // The window is needed only for its platter pictures. No tick runs here, so they stay as
    // start() left them.
    ScratchWindow window;
    if (!window.start()) {
        state.SkipWithError("the scratch forms did not start");
        return;
    }
    std::vector<Hcy::UIA::Picture> targets(window.platters.size() + window.scopes.size());
    std::vector<const Hcy::UIA::Picture*> sources;
    // A null picture still takes its slot, which keeps sources and targets matched by index; the
    // loops below skip it.
    for (auto* p : window.platters) sources.push_back(p->textPanel().picture());
    // One blank 96 x 96 picture stands for every scope and is copied once per scope, each time to
    // a target of its own.
    Hcy::UIA::Picture scopeArea;
    scopeArea.resize(96, 96, true);
    for (size_t i = 0; i < window.scopes.size(); ++i) sources.push_back(&scopeArea);
    // The targets are sized before timing, so the loop measures copying without allocation.
    for (size_t i = 0; i < sources.size(); ++i)
        if (sources[i]) targets[i].resize(sources[i]->width(), sources[i]->height(), true);
    for (auto _ : state) {
        for (size_t i = 0; i < sources.size(); ++i)
            if (sources[i]) sources[i]->copyTo(0, 0, sources[i]->width(), sources[i]->height(), targets[i]);
        // Makes the compiler treat the copied pixels as used, so the copies are not optimised
        // away.
        benchmark::ClobberMemory();
    }
}

} // namespace

BENCHMARK(BM_ScratchAreaTick)->Unit(benchmark::kMicrosecond)->MinTime(0.3);
BENCHMARK(BM_CopyUnrotated)->Unit(benchmark::kMicrosecond)->MinTime(0.3);

int main(int argc, char** argv)
{
    if (!BenchSupport::initialize(argc, argv, BenchSupport::Repetitions::Interleaved)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    BenchSupport::printSummaryHeading(reporter, "BM_ScratchAreaTick");
    std::printf("  eight platters turned (%g rotations a tick) and four scopes fed and plotted, with the paint\n",
                reporter.counter("BM_ScratchAreaTick", "rotationsPerTick"));
    // The limit is in seconds: 0.003 is 3 ms, about 18 % of a 16.7 ms tick. The ratio to the
    // copying below is only reported.
    reporter.ratio("scratch area's tick with four timecode decks, seconds",
                   reporter.seconds("BM_ScratchAreaTick", Timing::Cpu), Target::below(0.003), Timing::Cpu, " s");
    reporter.timeRatio("the same tick beside copying its pictures unrotated", "BM_ScratchAreaTick",
                       "BM_CopyUnrotated", Target::reported(), Timing::Cpu);
    benchmark::Shutdown();
    // Exit code 2 means a target was missed, as distinct from 1 for a failed initialisation, so a
    // script can tell them apart.
    return reporter.allMet() ? 0 : 2;
}
