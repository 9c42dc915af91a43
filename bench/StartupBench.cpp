// The program's start-up under an X server of its own (Xvfb), with an empty
// root folder, the null audio device and no MIDI ports, wall time:
//
// 1. Init: the application's init (SorvaneApp::init: toolkit resources,
//    layouts, menu bar, main window and splash, invoker, broadcast
//    recorder, audio object, recorder thread, timer, window shown).
//    Target: under 1 s.
// 2. Complete: the step after the collection's load (onStartupComplete:
//    standard lists, observers, the start's audio device opened).
//    Target: under 300 ms.
// Peer (Window): the least a GUI start costs, a standalone toolkit window
// showing one form of the program's resources, made and shown.
// Each step's median time is printed after the summary.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "Base/App/SorvaneAppLinux.h"
#include "Base/Audio/Mixer/SorvaneAudio.h"
#include "Base/GUI/Dialogs/MessageDialog.h"
#include "Base/GUI/Frame/DrawnMenu.h"
#include "Base/GUI/Frame/FrameWindow.h"
#include "Base/Settings/SorvanePaths.h"
#include "bench/BenchSupport.h"
#include "libs/gp/Registry.h"
#include "libs/gp/Resources.h"
#include "libs/tkl/App.h"
#include "libs/tkl/Form.h"
#include "libs/tkl/FormManager.h"
#include "libs/tkl/Init_TKL.h"
#include "libs/tkl/Window.h"
#include "libs/uia/AsyncEvent.h"
#include "libs/uia/DisplayX11.h"
#include "libs/uia/Events.h"
#include "libs/uia/KeyTables.h"
#include "libs/uia/Monitors.h"
#include "libs/uia/WindowImpl.h"
#include "libs/uia/WindowImplX11.h"
#include "libs/uia/WindowParams.h"
#include "tests/support/TempDir.h"
#include "tests/support/XvfbTestServer.h"

namespace {

class Module : public Hcy::UIA::AppModule {
public:
    bool init() override { return true; }
    void exit(bool) override {}
};

Module* g_module = nullptr;
std::map<std::string, std::vector<double>> g_steps; // ms per step, every run
std::vector<std::string> g_stepOrder;               // as the start runs them

double nowMs()
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void noteSteps(const SorvaneApp& app)
{
    for (const SorvaneApp::StepTime& step : app.startupStepTimes()) {
        if (!g_steps.count(step.step)) g_stepOrder.push_back(step.step);
        g_steps[step.step].push_back(double(step.micros) / 1000.0);
    }
}

// A message of the start is printed and answered at once, so the
// benchmark never waits for a user; the program's drawn dialogs are left
// out for it.
class PrintingPresenter : public MessageDialogPresenter {
public:
    bool present(const MessageDialog& dialog, const Hcy::GP::String&, int32_t& result, bool&) override
    {
        std::fprintf(stderr, "message: %s\n", Hcy::GP::toUtf8(dialog.text()).c_str());
        result = dialog.acceptResult();
        return true;
    }
};

class AnsweredApp : public SorvaneAppLinux {
public:
    void installDialogs() override {}
};

// One start: init and, in Complete, the load's step; the application goes
// again outside the timing.
void run(benchmark::State& state, bool complete)
{
    for (auto _ : state) {
        state.PauseTiming();
        auto* app = new AnsweredApp;
        app->audioSettings().setDeviceName(u"Null audio device");
        state.ResumeTiming();
        const double start = nowMs();
        const bool started = g_module->setApplication(app);
        double finished = nowMs();
        if (complete && started) {
            const double loaded = nowMs();
            int32_t command = SorvaneApp::kCommandCollectionLoaded;
            app->handleEvent(Hcy::UIA::EventCommand, &command);
            finished = nowMs();
            state.SetIterationTime((finished - loaded) / 1000.0);
        } else {
            state.SetIterationTime((finished - start) / 1000.0);
        }
        state.PauseTiming();
        if (!started) state.SkipWithError("the start-up failed");
        noteSteps(*app);
        g_module->destroyApplication();
        state.ResumeTiming();
    }
}

void Init(benchmark::State& state) { run(state, false); }
void Complete(benchmark::State& state) { run(state, true); }

void Window(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        auto* app = new Hcy::TKL::App;
        g_module->setApplication(app);
        app->init();
        state.ResumeTiming();
        const double start = nowMs();
        {
            Hcy::TKL::Form form;
            Hcy::TKL::Window<Hcy::UIA::StandaloneWindow> window;
            window.setResourceManager(app->getResourceManager());
            form.setResourceManager(app->getResourceManager());
            form.loadResource(MenuBarStrip::kFormId);
            window.formManager()->addForm(&form, 0, 0, 1024, 768, true);
            Hcy::UIA::WindowParams params;
            params.setSize(1024, 768);
            window.create(params);
            window.setVisible(true);
            Hcy::UIA::DETAIL::processDisplayEventsX11();
            state.SetIterationTime((nowMs() - start) / 1000.0);
            state.PauseTiming();
            window.formManager()->removeAllForms();
        }
        g_module->destroyApplication();
        state.ResumeTiming();
    }
}

BENCHMARK(Window)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(Init)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(Complete)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

double median(std::vector<double> v)
{
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    if (!BenchSupport::initialize(argc, argv)) return 1;
    TestSupport::XvfbTestServer server;
    if (!server.running()) {
        std::fprintf(stderr, "Xvfb could not start: %s\n", server.whyNotRunning().c_str());
        return 1;
    }
    // The start makes its folders, log and registry values: all in a
    // folder of the benchmark's own, the root empty on every start.
    TestSupport::TempDir home;
    ::setenv("HOME", home.path().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home.path() / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home.path() / "data").c_str(), 1);
    Hcy::GP::setUserStoreFolder((home.path() / "registry-user").string());
    Hcy::GP::setMachineStoreFolder((home.path() / "registry-machine").string());
    PrintingPresenter presenter;
    setMessageDialogPresenter(&presenter);
    Module module;
    g_module = &module;
    Hcy::UIA::createAsyncEventWindow();
    Hcy::UIA::DETAIL::setWindowBackend(Hcy::UIA::DETAIL::WindowBackend::X11);
    Hcy::UIA::registerWindowClasses();
    Hcy::UIA::initKeyTables();
    module.setInstance(&Hcy::GP::programResources());
    Hcy::TKL::initToolkit(Hcy::TKL::kTKLInterfaceVersion, Hcy::TKL::kTKLLibraryVersion);
    if (!Hcy::UIA::connectDisplayX11(server.display().c_str())) return 1;
    Hcy::UIA::refreshMonitors();
    Hcy::UIA::refreshKeyLayout();

    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    BenchSupport::printSummaryHeading(reporter, "Start-up");
    const double init = reporter.seconds("Init") * 1000.0;
    const double complete = reporter.seconds("Complete") * 1000.0;
    const double window = reporter.seconds("Window") * 1000.0;
    std::printf("  The start-up on Xvfb, empty root, null audio device (medians, wall time):\n");
    reporter.ratio("init, ms", init, Target::atMost(1000.0), Timing::Wall, "ms",
                   "a bare window with one form: " + RatioReporter::format(window) + " ms");
    reporter.ratio("after the collection's load, ms", complete, Target::atMost(300.0), Timing::Wall, "ms", "");
    std::printf("  Each step (median ms over every run):\n");
    for (const std::string& step : g_stepOrder) std::printf("    %-32s %8.2f\n", step.c_str(), median(g_steps[step]));

    Hcy::UIA::disconnectDisplayX11();
    Hcy::TKL::exitToolkit();
    module.setInstance(nullptr);
    Hcy::UIA::destroyAsyncEventWindow();
    return 0;
}
