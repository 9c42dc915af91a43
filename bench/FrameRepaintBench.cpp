// The main window repainted whole at 1920 x 1080 under Xvfb, per frame,
// each frame ending when the server has drawn it (XSync). Cases, in the
// same run, on the same window and server:
//   BM_FrameRepaint    ours: the main window as the program makes it from
//                      its resources (form 117 with its template, the
//                      catalogue's forms, the panel form manager's edge
//                      forms), every form composed into the back buffer,
//                      and the whole window presented;
//   BM_FillAndPresent  the peer: the same back buffer filled with one
//                      colour, and the whole window presented the same way.
// Before timing the screen is read back against the back buffer. Target:
// a full repaint under 8 ms (wall time per frame, median).
#include "Base/GUI/Frame/FrameWindow.h"
#include "bench/BenchSupport.h"
#include "bench/BenchWindow.h"
#include "libs/gp/Resources.h"
#include "libs/gp/UpdateRegion.h"
#include "libs/tkl/App.h"
#include "libs/tkl/FormManager.h"
#include "libs/tkl/Init_TKL.h"
#include "libs/uia/Application.h"
#include "libs/uia/AsyncEvent.h"
#include "libs/uia/DeviceContext.h"
#include "libs/uia/DisplayX11.h"
#include "libs/uia/Events.h"
#include "libs/uia/KeyTables.h"
#include "libs/uia/Monitors.h"
#include "libs/uia/Picture.h"
#include "libs/uia/WindowImpl.h"
#include "tests/support/XvfbTestServer.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>

using namespace Hcy;

namespace {

constexpr int32_t kWidth = 1920;
constexpr int32_t kHeight = 1080;
constexpr double kTargetMilliseconds = 8.0;

class Module : public UIA::AppModule {
public:
    bool init() override { return true; }
    void exit(bool) override {}
};

using CountingFrame = BenchSupport::RowCountingWindow<FrameWindow>;

std::unique_ptr<CountingFrame> g_window;
uint32_t g_colour = 0xFF000000;

void present()
{
    g_window->update();
    XSync(UIA::displayX11(), False);
}

void settle() { BenchSupport::settleWindows(std::chrono::milliseconds(300)); }

// The screen shows the back buffer (a sample of rows).
bool showsTheBackBuffer()
{
    return BenchSupport::windowShows(g_window->getNativeHandle(), g_window->formManager()->backBuffer(),
                                     {0, 10, 517, 1000, kHeight - 1});
}

void BM_FrameRepaint(benchmark::State& state)
{
    TKL::FormManager* manager = g_window->formManager();
    const int64_t before = g_window->rows;
    for (auto _ : state) {
        manager->paintInto(manager->backBuffer(), false);
        present();
    }
    if (g_window->rows - before != int64_t(state.iterations()) * kHeight)
        state.SkipWithError("a frame was not presented whole");
    state.SetItemsProcessed(int64_t(state.iterations()));
}

void BM_FillAndPresent(benchmark::State& state)
{
    UIA::Picture& back = g_window->formManager()->backBuffer();
    const int64_t before = g_window->rows;
    for (auto _ : state) {
        g_colour = 0xFF000000u | ((g_colour + 0x010305u) & 0xFFFFFFu);
        back.fill(g_colour);
        g_window->invalidate();
        present();
    }
    if (g_window->rows - before != int64_t(state.iterations()) * kHeight)
        state.SkipWithError("a frame was not presented whole");
    state.SetItemsProcessed(int64_t(state.iterations()));
}

BENCHMARK(BM_FillAndPresent)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FrameRepaint)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    TestSupport::XvfbTestServer server;
    if (!server.running()) {
        std::fprintf(stderr, "Xvfb did not start: %s\n", server.whyNotRunning().c_str());
        return 1;
    }
    Module module;
    if (!UIA::createAsyncEventWindow()) return 1;
    UIA::DETAIL::setWindowBackend(UIA::DETAIL::WindowBackend::X11);
    if (!UIA::registerWindowClasses()) return 1;
    UIA::initKeyTables();
    module.setInstance(&GP::programResources());
    if (!TKL::initToolkit(TKL::kTKLInterfaceVersion, TKL::kTKLLibraryVersion)) return 1;
    auto* application = new TKL::App;
    if (!module.setApplication(application) || !UIA::connectDisplayX11(server.display().c_str())) {
        std::fprintf(stderr, "no display for the window\n");
        return 1;
    }
    UIA::refreshMonitors();
    UIA::refreshKeyLayout();
    if (!application->init()) return 1;
    bool allMet = false;
    {
        g_window = std::make_unique<CountingFrame>(nullptr);
        g_window->setResourceManager(application->getResourceManager());
        if (!g_window->setup()) {
            std::fprintf(stderr, "the main window could not be made\n");
            return 1;
        }
        g_window->setVisible(true);
        g_window->setSize(UIA::Size{kWidth, kHeight}, true);
        g_window->setPosition(UIA::Point{0, 0}, false);
        settle();
        UIA::Size client;
        g_window->getSize(client, true);
        if (client != UIA::Size{kWidth, kHeight}) {
            std::fprintf(stderr, "the window is %d x %d, not %d x %d\n", client.width, client.height, kWidth, kHeight);
            return 1;
        }
        TKL::FormManager* manager = g_window->formManager();
        manager->paintInto(manager->backBuffer(), false);
        present();
        settle();
        if (!showsTheBackBuffer()) {
            std::fprintf(stderr, "the screen does not show the back buffer\n");
            return 1;
        }

        if (!BenchSupport::initialize(argc, argv, BenchSupport::Repetitions::Interleaved)) return 1;
        RatioReporter reporter;
        benchmark::RunSpecifiedBenchmarks(&reporter);
        BenchSupport::printSummaryHeading(reporter, "BM_FrameRepaint");
        const double ours = reporter.secondsIfRan("BM_FrameRepaint", Timing::Wall) * 1000.0;
        std::printf("  The main window at 1920 x 1080 under Xvfb, per frame (wall time):\n");
        reporter.ratio("full repaint and present, milliseconds", ours, Target::below(kTargetMilliseconds),
                       Timing::Wall, " ms");
        reporter.timeRatio("full repaint and present / one-colour fill and present", "BM_FrameRepaint",
                           "BM_FillAndPresent", Target::reported(), Timing::Wall);
        benchmark::Shutdown();
        allMet = reporter.allMet();
        g_window.reset();
    }
    module.destroyApplication();
    if (TKL::isToolkitInitialised()) TKL::exitToolkit();
    module.setInstance(nullptr);
    UIA::disconnectDisplayX11();
    UIA::destroyAsyncEventWindow();
    return allMet ? 0 : 2;
}
