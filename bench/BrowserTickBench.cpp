// The browser form's tick (the GUI's 20 ms tick of the browser panel) on the
// program's form resources, CPU time of the benchmark thread:
//   - BrowserTick: the browser showing the "$COLLECTION" list of a
//     100,000-track collection (bench/GeneratedCollection.h) in its track
//     list, nothing changed since the last tick: under 50 us;
//   - EmptyTick, its peer in the same run: the same form showing no list
//     (the category message), the tick's fixed part.

#include "Base/Controls/ControlManager.h"
#include "Base/Database/ContentCollectionMgr.h"
#include "Base/Database/ContentListAccessorBase.h"
#include "Base/Database/LocationRegistry.h"
#include "Base/GUI/Browser/BrowserEngine.h"
#include "Base/GUI/Browser/BrowserForm.h"
#include "Base/GUI/Controls/SplitterControl.h"
#include "Base/Settings/SettingsStore.h"
#include "Base/Utils/RefCount.h"
#include "bench/BenchSupport.h"
#include "bench/GeneratedCollection.h"
#include "bench/RatioReporter.h"
#include "libs/gp/Resources.h"
#include "libs/gp/UpdateRegion.h"
#include "libs/tkl/App.h"
#include "libs/tkl/ControlFactory.h"
#include "libs/tkl/Init_TKL.h"
#include "libs/tkl/PanelSubFormControl.h"
#include "libs/tkl/ResourceManager.h"
#include "libs/tkl/SwitchControlEx.h"
#include "libs/uia/Application.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>

using namespace GeneratedCollection;

namespace {

// Times the browser form's tick twice in one run, on a form that was told its collection is loaded
// and on one that was not. Both forms are built on the same Engine, which answers their requests
// from its own members and returns null for the services it does not keep. makeForm brings each
// form to rest, main publishes the two through g_shown and g_empty, and the benchmark functions
// then do nothing but tick them. The toolkit must be up before the forms are built, and the forms
// must be gone before the collection and the toolkit are taken down.
class Engine : public BrowserEngine {
public:
    IAppBase* browserAppBase() override { return nullptr; }
    ControlManager* browserControls() override { return &controls; }
    SmartPtr<ContentCollectionMgr> browserCollection() override { return collection; }
    ContentListAccessorBase* browserListAccessor() override { return accessor.get(); }
    SettingsStore* browserSettings() override { return &settings; }
    CallbackSink* browserEngineSinks() override { return nullptr; }
    LayoutManager* browserLayouts() override { return nullptr; }

    ControlManager controls;
    SmartPtr<ContentCollectionMgr> collection;
    // Reference counted: the RefPtr holds the accessor for the Engine's lifetime, and the forms
    // are handed the bare pointer.
    RefPtr<ContentListAccessorBase> accessor{new ContentListAccessorBase(nullptr)};
    SettingsStore settings;
};

class Module : public Hcy::UIA::AppModule {
public:
    bool init() override { return true; }
    void exit(bool) override {}
};

// Borrowed pointers: main owns the forms and sets both before the benchmarks are registered, so
// the benchmark functions dereference them without a null check.
BrowserForm* g_shown = nullptr;
BrowserForm* g_empty = nullptr;

void BM_BrowserTick(benchmark::State& state)
{
    for (auto _ : state) g_shown->tick();
}

void BM_EmptyTick(benchmark::State& state)
{
    for (auto _ : state) g_empty->tick();
}

// Returns null when the form's resources cannot be built; main then skips the measurement. The
// engine is kept by address and must outlive the form.
std::unique_ptr<BrowserForm> makeForm(Engine& engine, Hcy::TKL::ResourceManager& resources, bool showCollection)
{
    auto form = std::make_unique<BrowserForm>(&engine);
    if (!form->build(&resources)) return nullptr;
    form->setSize(Hcy::TKL::Size{1018, 300});
    form->readSettings(engine.settings);
    // The only step that differs between the two forms; size, settings and settling ticks are the
    // same, so the gap between their times comes from the shown list.
    if (showCollection) form->onCollectionLoaded();
    // Whatever the start left to do (the mapping, the tree, the first info
    // line) is done before the measured ticks.
    for (int i = 0; i < 64; ++i) form->tick();
    return form;
}

} // namespace

int main(int argc, char** argv)
{
    if (!BenchSupport::initialize(argc, argv, BenchSupport::Repetitions::Interleaved)) return 1;
    Hcy::GP::startRegionPool();
    Module module;
    module.setInstance(&Hcy::GP::programResources());
    if (!Hcy::TKL::initToolkit(Hcy::TKL::kTKLInterfaceVersion, Hcy::TKL::kTKLLibraryVersion)) return 1;
    // Registration comes after the toolkit's start and before makeForm, so these control types are
    // known by name when a form is built from its resources.
    Hcy::TKL::registerControlTypeByFunction(&Hcy::TKL::PanelSubFormControl::registeredTypeName,
                                            &Hcy::TKL::PanelSubFormControl::create);
    Hcy::TKL::registerControlTypeByFunction(&Hcy::TKL::TabSubFormControl::registeredTypeName,
                                            &Hcy::TKL::TabSubFormControl::create);
    Hcy::TKL::registerControlTypeByFunction(&SplitterControl::registeredTypeName, &SplitterControl::create);
    Hcy::TKL::registerControlTypeByFunction(&Hcy::TKL::SwitchControlEx::registeredTypeName,
                                            &Hcy::TKL::SwitchControlEx::create);
    Hcy::TKL::ResourceManager resources;
    if (!resources.init(Hcy::TKL::App::kPictureIndexId, Hcy::TKL::App::kFontIndexId)) return 1;
    LocationRegistry::instance().init();

    int32_t rows = 0;
    // Stays 1 if a form or its list control is missing, which tells a failed setup from a missed
    // target (2).
    int status = 1;
    {
        Engine engine;
        engine.collection = generatedManager(nullptr, kTracks);
        engine.collection->setCollectionListEnabled(true);
        std::unique_ptr<BrowserForm> shown = makeForm(engine, resources, true);
        std::unique_ptr<BrowserForm> empty = makeForm(engine, resources, false);
        if (shown && empty && shown->pageList() && shown->pageList()->listControl()) {
            // Read before the run: the count goes into the printed lines and also decides the exit
            // status.
            rows = shown->pageList()->listControl()->getRowCount();
            g_shown = shown.get();
            g_empty = empty.get();
            benchmark::RegisterBenchmark("BrowserTick", BM_BrowserTick)->Unit(benchmark::kMicrosecond);
            benchmark::RegisterBenchmark("EmptyTick", BM_EmptyTick)->Unit(benchmark::kMicrosecond);
            RatioReporter reporter;
            benchmark::RunSpecifiedBenchmarks(&reporter);
            benchmark::Shutdown();

            BenchSupport::printSummaryHeading(reporter, "BrowserTick");
            std::printf(" \"$COLLECTION\" of %d rows shown\n", rows);
            const double tick = reporter.cpuSeconds("BrowserTick");
            const double idle = reporter.cpuSeconds("EmptyTick");
            char detail[96];
            std::snprintf(detail, sizeof detail, "%d rows shown", rows);
            // The reporter gives seconds, the target is in microseconds: 0.00004 s becomes 40 and
            // is below 50. Without a measured time the figure is NaN rather than a zero that would
            // look like a very fast tick.
            reporter.ratio("the browser's tick with 100,000 entries shown, nothing changed",
                           tick > 0 ? tick * 1e6 : std::nan(""), Target::below(50.0), Timing::Cpu, " us", detail);
            reporter.ratio("that tick / the tick of the browser showing no list", RatioReporter::quotient(tick, idle),
                           Target::reported(), Timing::Cpu, "x", RatioReporter::timePair(tick, idle));
            // A fast tick over the wrong list does not count: 40 us with one row short of kTracks
            // still gives 2.
            status = reporter.allMet() && rows == int32_t(kTracks) ? 0 : 2;
        }
        // The forms go first because they work on the engine and its collection; the collection is
        // emptied and released after them.
        shown.reset();
        empty.reset();
        engine.collection->clear(false);
        engine.collection.reset();
    }
    // Runs after the scope has ended, when the Engine has dropped its references too, and before
    // the registry and the toolkit are taken down.
    deleteQueuedObjects(false);
    LocationRegistry::destroyInstance();
    resources.release();
    Hcy::TKL::exitToolkit();
    module.setInstance(nullptr);
    Hcy::GP::endRegionPool();
    return status;
}
