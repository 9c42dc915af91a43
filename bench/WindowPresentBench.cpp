// A full-window redraw of a 1920 x 1080 window under Xvfb, per frame: the
// back buffer is filled and presented, and the frame ends when the server
// has drawn it (XSync). Cases, in the same run, on the same server:
//   BM_WindowSharedMemory  our path: invalidate + update, the paint handler
//                          blits the back buffer through the device context
//                          into the window's MIT-SHM image (XShmPutImage);
//   BM_WindowPutImage      the same window path without shared memory
//                          (XPutImage, as on a remote display);
//   BM_RawSharedMemory     the peer: memcpy of the same 8,294,400 bytes into
//                          a shared segment of our own, XShmPutImage of a
//                          plain X window of the same size.
// Every case fills the back buffer the same way first. Only the window
// under test is mapped, so the server draws every pixel of every case.
// Before the run each path's result is read back and compared with the
// back buffer. Times are wall-clock per frame; the summary prints ratios of
// medians.
#include "bench/BenchSupport.h"
#include "bench/BenchWindow.h"
#include "libs/uia/AsyncEvent.h"
#include "libs/uia/DeviceContext.h"
#include "libs/uia/DisplayX11.h"
#include "libs/uia/Events.h"
#include "libs/uia/Monitors.h"
#include "libs/uia/Picture.h"
#include "libs/uia/Window.h"
#include "libs/uia/WindowImplX11.h"
#include "tests/support/XvfbTestServer.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <benchmark/benchmark.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>

using namespace Hcy::UIA;

namespace {

constexpr int32_t kWidth = 1920;
constexpr int32_t kHeight = 1080;
constexpr size_t kBytes = size_t(kWidth) * size_t(kHeight) * 4;

Picture g_back;

class Presenter : public PopupWindow {
public:
    bool handleEvent(int32_t type, void* event) override
    {
        if (type != EventWindowPaint) return PopupWindow::handleEvent(type, event);
        auto* dc = static_cast<DeviceContext*>(event);
        rows += dc->blitPicture(g_back);
        return true;
    }
    int64_t rows = 0;
};

struct RawWindow {
    ::Window window = 0;
    GC gc = nullptr;
    XImage* image = nullptr;
    XShmSegmentInfo segment{};
};

std::unique_ptr<Presenter> g_shared, g_put;
RawWindow g_raw;
uint32_t g_colour = 0xFF000000;

void fillBack()
{
    g_colour = 0xFF000000u | ((g_colour + 0x010305u) & 0xFFFFFFu);
    g_back.fill(g_colour);
}

// What the bench asked of the server directly is sent first.
void settle() { BenchSupport::settleWindows(std::chrono::milliseconds(200)); }

// Only this window is mapped.
void showOnly(uint64_t window)
{
    Display* d = displayX11();
    for (uint64_t w : {g_shared->getNativeHandle(), g_put->getNativeHandle(), uint64_t(g_raw.window)})
        if (w != window) XUnmapWindow(d, w);
    XMapRaised(d, window);
    settle();
}

std::unique_ptr<Presenter> makeWindow(bool sharedMemory)
{
    DETAIL::setSharedMemoryPresentationX11(sharedMemory);
    auto window = std::make_unique<Presenter>();
    WindowParams params;
    params.setRect(0, 0, kWidth, kHeight);
    params.styleFlags = PopupNoCaption;
    if (!window->create(params)) return nullptr;
    window->setVisible(true);
    return window;
}

bool makeRawWindow()
{
    Display* d = displayX11();
    const int screen = DefaultScreen(d);
    g_raw.window = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, kWidth, kHeight, 0, 0, 0);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    XChangeWindowAttributes(d, g_raw.window, CWOverrideRedirect, &attributes);
    g_raw.gc = XCreateGC(d, g_raw.window, 0, nullptr);
    g_raw.image = XShmCreateImage(d, DefaultVisual(d, screen), unsigned(DefaultDepth(d, screen)), ZPixmap, nullptr,
                                  &g_raw.segment, kWidth, kHeight);
    if (!g_raw.image) return false;
    g_raw.segment.shmid = shmget(IPC_PRIVATE, size_t(g_raw.image->bytes_per_line) * kHeight, IPC_CREAT | 0600);
    g_raw.segment.shmaddr = g_raw.image->data = static_cast<char*>(shmat(g_raw.segment.shmid, nullptr, 0));
    g_raw.segment.readOnly = False;
    XShmAttach(d, &g_raw.segment);
    XSync(d, False);
    shmctl(g_raw.segment.shmid, IPC_RMID, nullptr);
    return true;
}

void presentThroughWindow(Presenter& window)
{
    window.invalidate();
    window.update();
    XSync(displayX11(), False);
}

void presentRaw()
{
    std::memcpy(g_raw.image->data, g_back.pixels(), kBytes);
    XShmPutImage(displayX11(), g_raw.window, g_raw.gc, g_raw.image, 0, 0, 0, 0, kWidth, kHeight, False);
    XSync(displayX11(), False);
}

// The window shows the back buffer exactly (a sample of rows).
bool showsTheBackBuffer(uint64_t window) { return BenchSupport::windowShows(window, g_back, {0, 517, kHeight - 1}); }

void setFrames(benchmark::State& state)
{
    state.SetItemsProcessed(int64_t(state.iterations()));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBytes));
}

void BM_WindowSharedMemory(benchmark::State& state)
{
    showOnly(g_shared->getNativeHandle());
    const int64_t before = g_shared->rows;
    for (auto _ : state) {
        fillBack();
        presentThroughWindow(*g_shared);
    }
    // Every frame was painted whole.
    if (g_shared->rows - before != int64_t(state.iterations()) * kHeight) state.SkipWithError("a frame was not painted");
    setFrames(state);
}

void BM_WindowPutImage(benchmark::State& state)
{
    showOnly(g_put->getNativeHandle());
    const int64_t before = g_put->rows;
    for (auto _ : state) {
        fillBack();
        presentThroughWindow(*g_put);
    }
    // Every frame was painted whole.
    if (g_put->rows - before != int64_t(state.iterations()) * kHeight) state.SkipWithError("a frame was not painted");
    setFrames(state);
}

void BM_RawSharedMemory(benchmark::State& state)
{
    showOnly(g_raw.window);
    for (auto _ : state) {
        fillBack();
        presentRaw();
    }
    setFrames(state);
}

BENCHMARK(BM_WindowSharedMemory)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WindowPutImage)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RawSharedMemory)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    TestSupport::XvfbTestServer server;
    if (!server.running()) {
        std::fprintf(stderr, "Xvfb did not start: %s\n", server.whyNotRunning().c_str());
        return 1;
    }
    if (!createAsyncEventWindow() || !connectDisplayX11(server.display().c_str()) || !registerWindowClasses()) {
        std::fprintf(stderr, "no display for the windows\n");
        return 1;
    }
    refreshMonitors();
    if (!g_back.resize(kWidth, kHeight, true)) return 1;
    g_shared = makeWindow(true);
    g_put = makeWindow(false);
    if (!g_shared || !g_put || !makeRawWindow()) {
        std::fprintf(stderr, "the windows could not be made\n");
        return 1;
    }
    // The same work: each path shows the whole back buffer.
    for (uint64_t window : {g_shared->getNativeHandle(), g_put->getNativeHandle(), uint64_t(g_raw.window)}) {
        showOnly(window);
        fillBack();
        if (window == g_raw.window) presentRaw();
        else presentThroughWindow(window == g_shared->getNativeHandle() ? *g_shared : *g_put);
        if (!showsTheBackBuffer(window)) {
            std::fprintf(stderr, "a path did not show the whole back buffer\n");
            return 1;
        }
    }
    if (!static_cast<DETAIL::WindowImplX11*>(g_shared->getImpl())->presentsThroughSharedMemory() ||
        static_cast<DETAIL::WindowImplX11*>(g_put->getImpl())->presentsThroughSharedMemory()) {
        std::fprintf(stderr, "the windows do not present the way they should\n");
        return 1;
    }
    if (!BenchSupport::initialize(argc, argv, BenchSupport::Repetitions::Interleaved)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    BenchSupport::printSummaryHeading(reporter, "BM_RawSharedMemory");
    reporter.timeRatio("window path through shared memory / raw XShmPutImage of the same bytes", "BM_WindowSharedMemory",
                       "BM_RawSharedMemory", Target::atMost(1.25), Timing::Wall);
    reporter.timeRatio("window path through XPutImage / raw XShmPutImage of the same bytes", "BM_WindowPutImage",
                       "BM_RawSharedMemory", Target::reported(), Timing::Wall);
    benchmark::Shutdown();
    g_shared->close();
    g_put->close();
    disconnectDisplayX11();
    destroyAsyncEventWindow();
    return reporter.allMet() ? 0 : 2;
}
