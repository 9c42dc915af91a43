// The GUI tick of the main window with the program's header, master,
// master clock, recorder, four compact effect units and every deck's mixer
// strip and the crossfader placed on a 1920 x 1080 panel area, bound to the
// engine's real control table: the tick (every form's timer event, the
// control sinks' deliveries, the window's incremental paint) with nothing
// changed, beside the same tick of the main form alone in the same run;
// and the tick in which every mixer, master and effect knob changed on
// every channel, painted.
// Targets: the unchanged tick under 100 us (CPU time, median); the tick
// with every knob changed, paint included, under 3 ms.
#include "Base/Audio/Mixer/EngineControlTable.h"
#include "Base/Controls/ControlManager.h"
#include "Base/GUI/Frame/SorvaneMainForm.h"
#include "Base/GUI/Panels/EffectForms.h"
#include "Base/GUI/Panels/HeaderForms.h"
#include "Base/GUI/Panels/MasterForms.h"
#include "Base/GUI/Panels/MixerForms.h"
#include "Base/GUI/Panels/PanelEngine.h"
#include "Base/GUI/Panels/PanelFormManager.h"
#include "Base/GUI/Panels/RecorderForm.h"
#include "Base/GUI/Panels/SliderPresets.h"
#include "Base/Utils/CallbackSink.h"
#include "bench/BenchSupport.h"
#include "libs/gp/FileName.h"
#include "libs/gp/Resources.h"
#include "libs/gp/UpdateRegion.h"
#include "libs/tkl/App.h"
#include "libs/tkl/ControlFactory.h"
#include "libs/tkl/Frame.h"
#include "libs/tkl/Init_TKL.h"
#include "libs/tkl/PanelSubFormControl.h"
#include "libs/tkl/ResourceManager.h"
#include "libs/tkl/SliderControl.h"
#include "libs/uia/Application.h"
#include "libs/uia/Picture.h"
#include "libs/uia/Timer.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

// The panel area's size in pixels, shared by the frame's client size, the main form and the form
// manager's layout, so all three agree.
constexpr int32_t kWidth = 1920;
constexpr int32_t kHeight = 1080;

// Stands in for the main window without opening one: there is no native window, input capture does
// nothing and invalidations are dropped. Painting therefore comes from Scene calling paintInto
// itself, not from a window message.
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
    // Client and screen coordinates coincide, as if the window sat at the screen's origin.
    Hcy::UIA::Point clientToScreen(Hcy::UIA::Point p) const override { return p; }
    void invalidateAll() override {}
    void invalidateRect(const Hcy::UIA::Rect&) override {}
    void setCursor(uint32_t) override {}
    void resetCursor() override {}
};

// What the panels get as their engine: a control table and sinks of its own, but no collection,
// and every file drop is refused.
class Engine final : public PanelEngine {
public:
    // Keeps a reference, so the resource manager must outlive this object.
    explicit Engine(Hcy::TKL::ResourceManager& resources) : m_resources(resources)
    {
        // Every row gets an empty change callback, so setting a control runs no engine code and
        // the timed work stays on the GUI side. The rows exist before a panel is handed this
        // engine.
        EngineControlTable::registerRows(controls, [](int32_t) { return ControlManager::ChangeCallback{}; });
    }
    ControlManager* panelControls() override { return &controls; }
    Hcy::TKL::ResourceManager* panelResources() override { return &m_resources; }
    CallbackSink* panelEngineSinks() override { return &m_sinks; }
    SmartPtr<ContentCollectionMgr> panelCollection() override { return {}; }
    bool loadDroppedFile(int32_t, const Hcy::GP::FileName&) override { return false; }
    bool loadDroppedFileIntoSlot(int32_t, int32_t, const Hcy::GP::FileName&) override { return false; }
    bool hasMixerDeck() override { return true; }
    // Public because Scene delivers the sinks' notifications and turns the knobs on it directly.
    ControlManager controls;

private:
    Hcy::TKL::ResourceManager& m_resources;
    CallbackSink m_sinks{true};
};

class Module : public Hcy::UIA::AppModule {
public:
    bool init() override { return true; }
    void exit(bool) override {}
};

// One complete window with its own resources, engine and forms. Member order matters: the engine
// refers to resources and the frame to forms, so each is declared after what it uses and destroyed
// before it.
struct Scene {
    Hcy::TKL::ResourceManager resources;
    std::unique_ptr<Engine> engine;
    PanelFormManager forms;
    CountingFrame frame{&forms};
    // A plain member registered with forms by address. It is destroyed before forms, which is why
    // the destructor takes all forms out first.
    SorvaneMainForm main;
    // Stays empty in a scene without panels, where turnEveryKnob() then changes nothing.
    std::vector<int32_t> knobControls;
    int64_t ticks = 0;
    // Counts the panels the manager accepted; the main form is not among them.
    int32_t placed = 0;

    explicit Scene(bool withPanels)
    {
        resources.init(Hcy::TKL::App::kPictureIndexId, Hcy::TKL::App::kFontIndexId);
        frame.setResourceManager(&resources);
        engine = std::make_unique<Engine>(resources);
        main.setSize(Hcy::TKL::Size{kWidth, kHeight});
        main.setBackgroundColour(0xFF323436);
        forms.addPanelForm(&main);
        forms.setLayoutsActive(true);
        forms.setClientSize(kWidth, kHeight);
        if (withPanels) addPanels();
        forms.finishPlacement();
        // A first paint with the flag false, where tick() passes true, so the timed ticks do not
        // bear the cost of the initial picture.
        forms.paintInto(forms.backBuffer(), false);
        // Lets the work left over from building settle before timing; ticks therefore starts at 3.
        for (int i = 0; i < 3; ++i) tick();
    }
    ~Scene()
    {
        // The forms go before the resources they were built with are released.
        forms.removeAllForms();
        resources.release();
    }
    template <class Panel, class... Args>
    void add(int32_t x, int32_t y, Args... args)
    {
        auto panel = std::make_unique<Panel>(engine.get(), args...);
        // Size and id are read while the pointer is still held, since release() below leaves it
        // null.
        const Hcy::TKL::Size size = panel->getSize();
        const int32_t id = panel->panelFormId();
        // A refused panel is still owned by the unique_ptr and is deleted here, neither placed nor
        // counted.
        if (!forms.addPanelForm(panel.get())) return;
        panel.release();
        forms.placeForm(id, x, y, size.width, size.height, true);
        ++placed;
    }
    void addPanels()
    {
        add<HeaderLeftForm>(0, 0);
        add<HeaderCenterForm>(300, 0);
        add<HeaderRightForm>(1320, 0);
        add<MasterForm>(800, 33, 0);
        add<MasterClockForm>(1100, 33);
        add<AudioRecorderForm>(1400, 33);
        // Two units on each side, stacked 42 pixels apart: unit 1 lands at (0, 75), unit 2 at
        // (1550, 33).
        for (int32_t unit = 0; unit < 4; ++unit) add<DeckEffectFormGroup>(unit < 2 ? 0 : 1550, 33 + 42 * (unit % 2), unit, true);
        for (int32_t deck = 0; deck < 4; ++deck) {
            // Strips start at x = 400, 700, 1000 and 1300, so deck 3's key form sits at 1390.
            const int32_t x = 400 + deck * 300;
            add<DeckEQForm>(x, 130, deck);
            add<DeckFilterForm>(x + 50, 130, deck);
            add<DeckKeyForm>(x + 90, 130, deck);
        }
        add<CrossFaderForm>(450, 360);
        using namespace MixerControls;
        knobControls = {kEqHigh,   kEqMid,   kEqLow,        kGain,           kFilter,
                        kKey,      kDeckBalance, kXFader,   kMonitorVolume,  kMonitorMix,
                        kMicrophoneGain, MasterControls::kMasterVolume, MasterControls::kLoopRecorderDryWet,
                        EffectControls::kEffect1Amount, EffectControls::kEffect1Amount + 1,
                        EffectControls::kEffect1Amount + 2, EffectControls::kDryWetGroup};
    }
    // The order matters: timer events first, then both groups of sinks, then the paint, so that
    // whatever the deliveries invalidate is painted in the same tick.
    void tick()
    {
        Hcy::UIA::TimerEvent event{nullptr, 20};
        forms.onTimer(&event);
        engine->controls.notifySinks(1, ControlChange::SinkFlag1);
        engine->controls.notifySinks(2, ControlChange::SinkFlag2);
        forms.paintInto(forms.backBuffer(), true);
        ++ticks;
    }
    void turnEveryKnob()
    {
        // Steps through 0, 1/63, ... 1 and wraps: tick 63 gives 1.0, tick 64 gives 0. Neighbouring
        // ticks never share a value, so each call followed by a tick() brings a real change.
        const float v = float(ticks % 64) / 63.0f;
        // An id without a control in the table is skipped.
        for (int32_t id : knobControls)
            if (::Control* c = engine->controls.control(id))
                for (uint32_t ch = 0; ch < c->channelCount(); ++ch) c->setValueNormalised(int32_t(ch), v);
    }
};

// Global because the benchmark functions receive only their state. main() creates both after the
// toolkit is up and resets them before it goes down.
std::unique_ptr<Scene> g_panels, g_empty;

void BM_TickPanelsUnchanged(benchmark::State& state)
{
    for (auto _ : state) g_panels->tick();
    state.counters["panels"] = g_panels->placed;
}

void BM_TickMainFormAlone(benchmark::State& state)
{
    for (auto _ : state) g_empty->tick();
}

// Setting the controls is inside the timed loop, so the result covers the changes as well as the
// tick that shows them.
void BM_TickEveryKnobChanged(benchmark::State& state)
{
    for (auto _ : state) {
        g_panels->turnEveryKnob();
        g_panels->tick();
    }
}

// The unit affects only the benchmark library's own table; the summary converts from seconds
// itself.
BENCHMARK(BM_TickPanelsUnchanged)->Unit(benchmark::kMicrosecond)->MinTime(0.5);
BENCHMARK(BM_TickMainFormAlone)->Unit(benchmark::kMicrosecond)->MinTime(0.5);
BENCHMARK(BM_TickEveryKnobChanged)->Unit(benchmark::kMicrosecond)->MinTime(0.5);

} // namespace

int main(int argc, char** argv)
{
    if (!BenchSupport::initialize(argc, argv, BenchSupport::Repetitions::Interleaved)) return 1;
    Hcy::GP::startRegionPool();
    Module module;
    module.setInstance(&Hcy::GP::programResources());
    if (!Hcy::TKL::initToolkit(Hcy::TKL::kTKLInterfaceVersion, Hcy::TKL::kTKLLibraryVersion)) return 1;
    // Registered before the scenes, whose constructors build the forms.
    Hcy::TKL::registerControlType(Hcy::TKL::SliderControl::registeredTypeName(), &Hcy::TKL::SliderControl::create);
    Hcy::TKL::registerControlType(Hcy::TKL::TabSubFormControl::registeredTypeName(),
                                  &Hcy::TKL::TabSubFormControl::create);
    // The plus turns the lambda into a plain function pointer. The check is cleared again once the
    // scenes are gone.
    setSliderPresetApplicationCheck(+[] { return true; });
    g_panels = std::make_unique<Scene>(true);
    g_empty = std::make_unique<Scene>(false);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    BenchSupport::printSummaryHeading(reporter, "BM_TickPanelsUnchanged");
    std::printf("  %d panels bound to the engine's control table on a %d x %d panel area\n", g_panels->placed, kWidth,
                kHeight);
    // Seconds to microseconds: 0.00008 s becomes 80, which meets the limit of 100.
    const double unchanged = reporter.secondsIfRan("BM_TickPanelsUnchanged", Timing::Cpu) * 1e6;
    const double alone = reporter.secondsIfRan("BM_TickMainFormAlone", Timing::Cpu) * 1e6;
    // The main form's own time is given as detail only and is not judged.
    reporter.ratio("a tick with the panels shown and nothing changed", unchanged, Target::below(100.0), Timing::Cpu,
                   " us", "the main form alone: " + RatioReporter::format(alone) + " us");
    reporter.ratio("a tick with every knob changed on every channel, painted",
                   reporter.secondsIfRan("BM_TickEveryKnobChanged", Timing::Cpu) * 1e3, Target::below(3.0),
                   Timing::Cpu, " ms");
    // Teardown runs against the order of setting up: the scenes' destructors still need the
    // toolkit, and the region pool ends after everything that was started on top of it.
    g_panels.reset();
    g_empty.reset();
    setSliderPresetApplicationCheck(nullptr);
    Hcy::TKL::exitToolkit();
    module.setInstance(nullptr);
    Hcy::GP::endRegionPool();
    benchmark::Shutdown();
    // Exit code 0 means every target was met, 2 that one was missed; 1 is kept for a failed start.
    return reporter.allMet() ? 0 : 2;
}
