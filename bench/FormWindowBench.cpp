// A 1920 x 1080 window showing one full-size form with 300 labels under
// Xvfb, one label changing per tick. Cases, in the same run, on the same
// window and server, each frame ending when the server has drawn it
// (XSync):
//   BM_IncrementalTick  our path: the label's colour changes, the form
//                       manager's tick composes what is dirty into the back
//                       buffer and invalidates only that, and the window
//                       presents the invalidated area;
//   BM_FullRepaint      the peer: the same change, then the whole form
//                       composed into the back buffer and the whole window
//                       presented.
// Before timing, a run of 300 incremental ticks is compared with a full
// repaint of the same state, pixel by pixel, and the screen is read back
// against the back buffer. Target: an incremental tick at least 20 times
// cheaper than the full repaint (wall time per frame, medians).
#include "bench/BenchSupport.h"
#include "bench/BenchWindow.h"
#include "libs/gp/UpdateRegion.h"
#include "libs/tkl/Form.h"
#include "libs/tkl/FormManager.h"
#include "libs/tkl/LabelControl.h"
#include "libs/tkl/Window.h"
#include "libs/uia/AsyncEvent.h"
#include "libs/uia/DeviceContext.h"
#include "libs/uia/DisplayX11.h"
#include "libs/uia/Events.h"
#include "libs/uia/Monitors.h"
#include "libs/uia/Picture.h"
#include "libs/uia/Timer.h"
#include "libs/uia/WindowImpl.h"
#include "libs/uia/WindowParams.h"
#include "tests/support/XvfbTestServer.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

using namespace Hcy;

namespace {

constexpr int32_t kWidth = 1920;
constexpr int32_t kHeight = 1080;
constexpr int kLabels = 300;
constexpr int kColumns = 20;
constexpr int32_t kCellWidth = kWidth / kColumns;                 // 96
constexpr int32_t kCellHeight = kHeight / (kLabels / kColumns);    // 72
constexpr int32_t kLabelWidth = 80;
constexpr int32_t kLabelHeight = 24;

using CountingWindow = BenchSupport::RowCountingWindow<TKL::Window<UIA::PopupWindow>>;

std::unique_ptr<CountingWindow> g_window;
TKL::Form g_form;
std::vector<TKL::LabelControl*> g_labels;
uint32_t g_colour = 0xFF102030;
int g_next = 0;

void changeOneLabel()
{
    g_colour = 0xFF000000u | ((g_colour + 0x0A0703u) & 0xFFFFFFu);
    g_labels[size_t(g_next)]->setColour(g_colour);
    g_next = (g_next + 1) % kLabels;
}

void tick()
{
    UIA::TimerEvent event{g_window->tickSubscription(), 20};
    g_window->formManager()->onTimer(&event);
}

void present()
{
    g_window->update();
    XSync(UIA::displayX11(), False);
}

void settle() { BenchSupport::settleWindows(std::chrono::milliseconds(200)); }

bool samePictures(const UIA::Picture& a, const UIA::Picture& b)
{
    if (a.width() != b.width() || a.height() != b.height()) return false;
    for (int32_t y = 0; y < a.height(); ++y)
        for (int32_t x = 0; x < a.width(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y)) return false;
    return true;
}

// The screen shows the back buffer (a sample of rows through the labels).
bool showsTheBackBuffer()
{
    return BenchSupport::windowShows(g_window->getNativeHandle(), g_window->formManager()->backBuffer(),
                                     {0, 10, 517, 1000, kHeight - 1});
}

void BM_IncrementalTick(benchmark::State& state)
{
    const int64_t before = g_window->rows;
    for (auto _ : state) {
        changeOneLabel();
        tick();
        present();
    }
    // Each frame presented one label's rows, no more.
    if (g_window->rows - before != int64_t(state.iterations()) * kLabelHeight)
        state.SkipWithError("a frame presented more than the changed label");
    state.SetItemsProcessed(int64_t(state.iterations()));
}

void BM_FullRepaint(benchmark::State& state)
{
    TKL::FormManager* manager = g_window->formManager();
    const int64_t before = g_window->rows;
    for (auto _ : state) {
        changeOneLabel();
        manager->paintInto(manager->backBuffer(), false);
        present();
    }
    if (g_window->rows - before != int64_t(state.iterations()) * kHeight)
        state.SkipWithError("a frame was not presented whole");
    state.SetItemsProcessed(int64_t(state.iterations()));
}

BENCHMARK(BM_IncrementalTick)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FullRepaint)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    TestSupport::XvfbTestServer server;
    if (!server.running()) {
        std::fprintf(stderr, "Xvfb did not start: %s\n", server.whyNotRunning().c_str());
        return 1;
    }
    if (!UIA::createAsyncEventWindow() || !UIA::connectDisplayX11(server.display().c_str()) ||
        !UIA::registerWindowClasses()) {
        std::fprintf(stderr, "no display for the window\n");
        return 1;
    }
    UIA::refreshMonitors();
    GP::startRegionPool();
    bool allMet = false;
    {
        g_form.setSize(TKL::Size{kWidth, kHeight});
        g_form.setBackgroundColour(0xFF202428);
        for (int i = 0; i < kLabels; ++i) {
            auto label = std::make_unique<TKL::LabelControl>(1);
            label->setId(i + 1);
            const int32_t x = (i % kColumns) * kCellWidth + 8, y = (i / kColumns) * kCellHeight + 24;
            label->setRect(UIA::Rect{x, y, x + kLabelWidth, y + kLabelHeight});
            label->setPanelType(1);
            label->setColour(0xFF405060);
            g_labels.push_back(label.get());
            g_form.addControl(std::move(label));
        }
        g_window = std::make_unique<CountingWindow>();
        g_window->formManager()->addForm(&g_form, 0, 0, kWidth, kHeight, true);
        UIA::WindowParams params;
        params.setRect(0, 0, kWidth, kHeight);
        params.styleFlags = UIA::PopupNoCaption;
        if (!g_window->create(params)) {
            std::fprintf(stderr, "the window could not be made\n");
            return 1;
        }
        g_window->setVisible(true);
        settle();

        // The same result: 300 incremental ticks against the whole form
        // painted afresh, and the screen against the back buffer.
        TKL::FormManager* manager = g_window->formManager();
        for (int i = 0; i < kLabels; ++i) {
            changeOneLabel();
            tick();
            present();
        }
        UIA::Picture full;
        full.resize(kWidth, kHeight, true);
        full.fill(0);
        g_form.paintTo(full, GP::UpdateRegion(GP::RegionRect{0, 0, kWidth, kHeight}));
        if (!samePictures(full, manager->backBuffer()) || !showsTheBackBuffer()) {
            std::fprintf(stderr, "incremental ticks left another picture than a full repaint\n");
            return 1;
        }

        if (!BenchSupport::initialize(argc, argv, BenchSupport::Repetitions::Interleaved)) return 1;
        RatioReporter reporter;
        benchmark::RunSpecifiedBenchmarks(&reporter);
        BenchSupport::printSummaryHeading(reporter, "BM_FullRepaint");
        std::printf("  One label of 300 changed in a 1920 x 1080 window under Xvfb, per frame (wall time):\n");
        reporter.speedUp("speed-up, full repaint and present / incremental tick", "BM_IncrementalTick",
                         "BM_FullRepaint", Target::atLeast(20.0), Timing::Wall);
        benchmark::Shutdown();
        allMet = reporter.allMet();
        g_window.reset();
        g_form.deleteAllControls();
    }
    GP::endRegionPool();
    UIA::disconnectDisplayX11();
    UIA::destroyAsyncEventWindow();
    return allMet ? 0 : 2;
}
