// The deck panels' share of the GUI tick with four decks playing: every
// deck panel the main window makes (titles, stripes, volume, transport,
// tempo, loops, cue, covers, focus and audio-thru forms of four decks),
// the pre-fader level writes of the four decks with the tick's dispatch
// of changes to the panels' handlers, and the timer event to every form
// (the titles format all their fields; the labels repaint only on a
// changed text). Painting excluded: under 1 ms, beside the same tick with
// all decks stopped and nothing changed (the fixed cost of the forms).
// The paint of one tick's changes into a 1920 x 1080 window is reported
// separately: under 4 ms.
//
// CPU time of the benchmark thread.

#include "bench/BenchSupport.h"
#include "bench/RatioReporter.h"

#include "Base/GUI/Controls/WaveformControl.h"
#include "Base/GUI/Panels/DeckPanelCatalogue.h"
#include "Base/GUI/Panels/DeckPanelForms.h"
#include "Base/GUI/Panels/PanelHost.h"
#include "Base/GUI/Panels/TrackInfos.h"
#include "libs/tkl/ControlFactory.h"
#include "libs/tkl/LabelControl.h"
#include "libs/tkl/LevelMeterClipControl.h"
#include "libs/tkl/SliderControl.h"
#include "tests/Base/GUI/Panels/PanelEngineFake.h"
#include "tests/support/PanelHarness.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

constexpr int32_t kDecks = 4;

class PlayingDecks : public PanelEngineFake {
public:
    using PanelEngineFake::PanelEngineFake;
    bool panelDeckFacts(int32_t deck, PanelDeckFacts& out) override
    {
        if (deck < 0 || deck >= kDecks) return false;
        out = facts[size_t(deck)];
        return true;
    }
    std::vector<PanelDeckFacts> facts = std::vector<PanelDeckFacts>(kDecks);
};

ControlValue I(int32_t v) { return ControlValue::fromInt(v); }

// The window's panels: every deck panel placed in a 1920 x 1080 area, the
// decks loaded with a track each.
class DeckWindow {
public:
    bool start()
    {
        rig.frame.client = Hcy::UIA::Size{1920, 1080};
        if (!rig.start()) return false;
        rig.forms.setClientSize(1920, 1080);
        Hcy::TKL::registerControlTypeByFunction(&Hcy::TKL::SliderControl::registeredTypeName,
                                                &Hcy::TKL::SliderControl::create);
        Hcy::TKL::registerControlTypeByFunction(&Hcy::TKL::LevelMeterClipControl::registeredTypeName,
                                                &Hcy::TKL::LevelMeterClipControl::create);
        Hcy::TKL::registerControlTypeByFunction(&WaveformControl::registeredTypeName, &WaveformControl::create);
        using namespace DeckControl;
        for (int32_t id : {kDeckPlay, kCue, kCupCuePlay, kScratchDustWarning, kScratchRescue, kDeckMode, kMonitorCue,
                           kLoopActive, kLoopInSetCue, kLoopOut, kResetTempoOffset, kDeckFlavor,
                           kDirectThruSoftwareState, kKeyLock, kKeyOn, kDeckJumpToStart})
            rig.engine.add(id, u"Deck", 4, 3, I(0), I(2), I(0));
        rig.engine.add(kPlaybackMode, u"Playback Mode Int/Rel/Abs", 4, 3, I(0), I(2), I(2));
        for (int32_t id : {kTempoFader, kVolumeFader, kMonitorDeckPflLeft, kMonitorDeckPflRight, kInputLevelLeft,
                           kInputLevelRight, TrackInfos::kGainControl, TrackInfos::kTempoRangeControl})
            rig.engine.add(id, u"Level", 4);
        rig.engine.add(kDeckSize, u"Deck Size", 2, 3, I(0), I(4), I(3));
        rig.engine.add(kDeckFocusSelect, u"Deck Focus Select", 1, 3, I(0), I(3), I(0));
        rig.engine.add(kMixerMode, u"Mixer Mode", 1, 3, I(0), I(1), I(0));
        rig.engine.add(kDeviceDirectThruPossible, u"Device Direct Thru Possible", 1, 3, I(0), I(1), I(0));
        for (int32_t d = 0; d < kDecks; ++d) {
            PanelDeckFacts& f = engine.facts[size_t(d)];
            f.hasTrackDeck = f.hasPlayer = f.holdsTrack = true;
            f.lengthSeconds = 300.0;
            f.trackBpm = f.channelBpm = 124.0;
            f.entry = track(d);
        }
        int32_t x = 0, y = 0, rowHeight = 0;
        // The decks' and mixer strips' panels first, the audio-thru areas
        // (shown only while a deck plays its input) last.
        auto all = DeckPanelCatalogue::createDeckForms(&engine);
        for (auto* part : {&DeckPanelCatalogue::createMixerDeckForms, &DeckPanelCatalogue::createSampleDeckFocusForms,
                           &DeckPanelCatalogue::createAudioThruForms})
            for (auto& form : (*part)(&engine)) all.push_back(std::move(form));
        for (auto& form : all) {
            const Hcy::TKL::Size size = form->getSize();
            const int32_t id = dynamic_cast<PanelFormIdentity&>(*form).panelFormId();
            if (dynamic_cast<DeckTitleUpperForm*>(form.get())) titles.push_back(form.get());
            if (!rig.forms.addPanelForm(form.get())) continue;
            form.release();
            if (x + size.width > 1920) {
                x = 0;
                y += rowHeight;
                rowHeight = 0;
            }
            // Placed while they fit, as a layout shows a part of them.
            const bool fits = y + size.height <= 1080;
            rig.forms.placeForm(id, x, y, size.width, size.height, fits);
            if (fits) ++shown;
            x += size.width;
            rowHeight = std::max(rowHeight, size.height);
            ++forms;
        }
        rig.forms.finishPlacement();
        rig.paint(true);
        return true;
    }

    // One tick: the decks move on (when playing), the meters get new
    // levels, the changes reach the forms, every form has its timer event.
    void tick(bool playing)
    {
        ++ticks;
        if (playing) {
            for (int32_t d = 0; d < kDecks; ++d) {
                engine.facts[size_t(d)].positionSeconds += 0.02;
                const float level = 0.5f + 0.4f * float(std::sin(0.37 * ticks + d));
                rig.engine.control(DeckControl::kMonitorDeckPflLeft)->setValue(d, ControlValue::fromFloat(level), true);
                rig.engine.control(DeckControl::kMonitorDeckPflRight)
                    ->setValue(d, ControlValue::fromFloat(level * 0.9f), true);
            }
        }
        rig.engine.controls.notifySinks(2, ControlChange::SinkFlag2);
        rig.tick();
    }

    PanelRig::PanelHarness rig;
    PlayingDecks engine{rig};
    int32_t forms = 0;
    int64_t ticks = 0;
    std::vector<Hcy::TKL::Form*> titles;
    int32_t shown = 0;

private:
    static SmartPtr<ContentEntryTrack> track(int32_t d)
    {
        auto* t = new ContentEntryTrack(nullptr, nullptr, Hcy::GP::FileName());
        t->addRef(true);
        SmartPtr<ContentEntryTrack> held(t);
        t->release();
        t->setTitle(Hcy::GP::W("Track " + std::to_string(d + 1) + " with a title longer than its field"));
        t->setArtist(u"Artist");
        t->setBitrate(320000);
        return held;
    }
};

void tickCase(benchmark::State& state, bool playing)
{
    DeckWindow window;
    if (!window.start()) {
        state.SkipWithError("the panels' rig did not start");
        return;
    }
    for (int i = 0; i < 50; ++i) {
        window.tick(playing);
        window.rig.paint();
    }
    for (auto _ : state) {
        window.tick(playing);
        state.PauseTiming();
        window.rig.paint();
        state.ResumeTiming();
    }
    state.counters["forms"] = window.forms;
    int visible = 0, titled = 0;
    for (int32_t d = 0; d < 4; ++d) {
        Hcy::TKL::Form* f = window.titles[size_t(d)];
        if (f && f->isVisible()) ++visible;
        if (f) if (auto* l = dynamic_cast<Hcy::TKL::LabelControl*>(f->findControl(1)); l && !l->textPanel().text().empty()) ++titled;
    }
    state.counters["visibleTitles"] = visible;
    state.counters["titled"] = titled;
    state.counters["shown"] = window.shown;
}

void BM_TickFourDecksPlaying(benchmark::State& state) { tickCase(state, true); }
void BM_TickDecksStopped(benchmark::State& state) { tickCase(state, false); }

void BM_PaintOneTicksChanges(benchmark::State& state)
{
    DeckWindow window;
    if (!window.start()) {
        state.SkipWithError("the panels' rig did not start");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        window.tick(true);
        state.ResumeTiming();
        window.rig.paint();
    }
}

} // namespace

BENCHMARK(BM_TickFourDecksPlaying)->Unit(benchmark::kMicrosecond)->MinTime(0.3);
BENCHMARK(BM_TickDecksStopped)->Unit(benchmark::kMicrosecond)->MinTime(0.3);
BENCHMARK(BM_PaintOneTicksChanges)->Unit(benchmark::kMicrosecond)->MinTime(0.3);

int main(int argc, char** argv)
{
    if (!BenchSupport::initialize(argc, argv, BenchSupport::Repetitions::Interleaved)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    BenchSupport::printSummaryHeading(reporter, "BM_TickFourDecksPlaying");
    std::printf("  every deck panel of four decks (%g forms), pre-fader levels written each tick\n",
                reporter.counter("BM_TickFourDecksPlaying", "forms"));
    reporter.ratio("deck panels' tick with four decks playing (painting excluded), seconds",
                   reporter.seconds("BM_TickFourDecksPlaying", Timing::Cpu), Target::below(0.001), Timing::Cpu, " s");
    reporter.timeRatio("the same tick beside all decks stopped and nothing changed", "BM_TickFourDecksPlaying",
                       "BM_TickDecksStopped", Target::reported(), Timing::Cpu);
    reporter.ratio("paint of one tick's changes at 1920 x 1080, seconds",
                   reporter.seconds("BM_PaintOneTicksChanges", Timing::Cpu), Target::below(0.004), Timing::Cpu, " s");
    benchmark::Shutdown();
    return reporter.allMet() ? 0 : 2;
}
