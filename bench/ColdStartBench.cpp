// The built program's cold start as a user meets it, wall time from exec to
// the first presented frame of its splash and of its main window, beside a
// bare Xlib program (ColdStartPeer) that opens one window of the same size
// and presents one frame, in the same run on the same server.
//
// Each start runs in a fresh home (no settings, no collection, no registry
// values: a first start) under a private Xvfb whose root is black, with no
// Jack server it may reach and no sound card, so it runs on the null audio
// device (each run's log is checked for that choice). The files are warm in
// the page cache: one untimed start before the cases reads them once.
//
// "Presented" is seen from outside as a window manager would: the watcher
// gets MapNotify for every top-level window (SubstructureNotify on the
// root) and then reads one row of the window back (XGetImage) every
// millisecond until it is no longer black. Neither window erases a
// background (background None over a black root), so the row turns from
// black exactly when the first frame lands; XPutImage presents a frame in
// one request, so one row stands for the whole frame. The splash's middle
// row is read, the main window's bottom row (outside the splash that
// covers its middle); the two are told apart by the window type they announce to window managers (the
// main window "normal", the splash not).
//
// Cases (5 repetitions, interleaved; one start per repetition):
//   Sorvane  iteration time: exec to the main window's first frame;
//            counter splash_s: exec to the splash's first frame.
//   Bare     the peer twice, at the main window's size (iteration time)
//            and at the splash's size (counter splash_s).
// Targets: splash within 0.3 s, main window within 0.8 s; the ratios to the
// bare program are reported. SORVANE_PROGRAM names another build of the
// program to start instead (a build to compare with).

#include "bench/BenchSupport.h"
#include "bench/ProgramProcesses.h"
#include "tests/support/TempDir.h"
#include "tests/support/XWindowType.h"
#include "tests/support/XvfbTestServer.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

TestSupport::XvfbTestServer* g_server = nullptr;
int g_splashWidth = 0, g_splashHeight = 0, g_mainWidth = 0, g_mainHeight = 0;

std::string programPath() { return ProgramProcesses::programPath(SORVANE_PROGRAM); }
using ProgramProcesses::secondsSince;
using ProgramProcesses::spawn;

// Ends a program (SIGTERM: the program quits as at a session's end) and
// waits for it, killing it when it takes longer than a minute.
void end(pid_t pid)
{
    ::kill(pid, SIGTERM);
    for (int i = 0; i < 3000; ++i) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
        ::usleep(20000);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

// The splash tells window managers it is no normal window (a utility kept
// above); the main window is a normal one, as is a window saying nothing.
bool isSplashWindow(Display* x, Window window) { return TestSupport::hasOtherThanNormalWindowType(x, window); }

// Watches the server's top-level windows from before a start on.
class Watcher {
public:
    struct Seen {
        Window id = 0;
        bool splash = false;
        int width = 0, height = 0;
        double mapped = -1, presented = -1;
    };

    Watcher() : m_x(XOpenDisplay(g_server->display().c_str()))
    {
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; }); // windows go while we look
        XSelectInput(m_x, DefaultRootWindow(m_x), SubstructureNotifyMask);
        XSync(m_x, False);
    }
    ~Watcher() { XCloseDisplay(m_x); }

    // Until `done` holds for what was seen, or a minute has passed.
    template <class Done>
    bool watch(Clock::time_point start, pid_t pid, Done done)
    {
        const auto deadline = start + std::chrono::seconds(60);
        while (Clock::now() < deadline) {
            while (XPending(m_x)) {
                XEvent event;
                XNextEvent(m_x, &event);
                if (event.type != MapNotify) continue;
                XWindowAttributes a;
                if (!XGetWindowAttributes(m_x, event.xmap.window, &a)) continue;
                windows.push_back(
                    {event.xmap.window, isSplashWindow(m_x, event.xmap.window), a.width, a.height, secondsSince(start)});
            }
            for (Seen& w : windows)
                if (w.presented < 0 && drawn(w)) w.presented = secondsSince(start);
            if (done(windows)) return true;
            if (::waitpid(pid, nullptr, WNOHANG) == pid) return false;
            pollfd fd{ConnectionNumber(m_x), POLLIN, 0};
            ::poll(&fd, 1, 1);
        }
        return false;
    }

    static const Seen* first(const std::vector<Seen>& seen, bool splash)
    {
        for (const Seen& w : seen)
            if (w.splash == splash && w.presented >= 0) return &w;
        return nullptr;
    }

    std::vector<Seen> windows;

private:
    bool drawn(const Seen& w)
    {
        const int y = w.splash ? w.height / 2 : w.height - 1;
        XImage* row = XGetImage(m_x, w.id, 0, y, unsigned(w.width), 1, AllPlanes, ZPixmap);
        if (!row) return false;
        bool lit = false;
        for (int x = 0; x < w.width && !lit; ++x) lit = (XGetPixel(row, x, 0) & 0xFFFFFF) != 0;
        XDestroyImage(row);
        return lit;
    }

    Display* m_x;
};

struct ProgramStart {
    bool ok = false;
    double splash = 0, main = 0;
    std::string why;
};

// One cold start of the program: a fresh home, timed to both first frames,
// then ended (untimed).
ProgramStart startProgram()
{
    ProgramStart result;
    TestSupport::TempDir home;
    fs::create_directories(home.path() / "run");
    fs::permissions(home.path() / "run", fs::perms::owner_all);
    const std::vector<std::string> environment{
        "DISPLAY=" + g_server->display(),
        "HOME=" + home.path().string(),
        "XDG_CONFIG_HOME=" + (home.path() / ".config").string(),
        "XDG_DATA_HOME=" + (home.path() / ".local/share").string(),
        "XDG_RUNTIME_DIR=" + (home.path() / "run").string(),
        "PATH=/usr/bin:/bin",
        // No Jack server to reach: the start takes the null device.
        "JACK_NO_START_SERVER=1",
        "JACK_DEFAULT_SERVER=sorvane-cold-start-none-" + std::to_string(::getpid()),
    };
    Watcher watcher;
    const auto start = Clock::now();
    const pid_t pid = spawn({programPath()}, environment);
    if (pid <= 0) {
        result.why = "the program could not be started";
        return result;
    }
    const bool seen = watcher.watch(start, pid, [](const std::vector<Watcher::Seen>& w) {
        return Watcher::first(w, true) && Watcher::first(w, false);
    });
    if (seen) {
        const Watcher::Seen* splash = Watcher::first(watcher.windows, true);
        const Watcher::Seen* main = Watcher::first(watcher.windows, false);
        result.splash = splash->presented;
        result.main = main->presented;
        g_splashWidth = splash->width, g_splashHeight = splash->height;
        g_mainWidth = main->width, g_mainHeight = main->height;
    }
    // The log says which device the start took (UTF-16LE, our lines ASCII).
    auto readLog = [&] {
        std::ifstream in(home.path() / "Documents/Halcyra/Sorvane 2.1.2/Sorvane.log", std::ios::binary);
        std::string text;
        for (char c; in.get(c);)
            if (c) text += c;
        return text;
    };
    // Untimed: the device is chosen after the windows are shown; the start
    // is let finish (a minute at most) before it is ended.
    const auto completed = Clock::now();
    bool ended = false;
    while (seen && !ended && readLog().find("Start-up completed.") == std::string::npos &&
           secondsSince(completed) < 60.0) {
        ended = ::waitpid(pid, nullptr, WNOHANG) == pid;
        ::usleep(20000);
    }
    if (!ended) end(pid);
    const std::string log = readLog();
    const bool onNull = log.find("\"Null audio device\"") != std::string::npos;
    result.ok = seen && onNull;
    if (!seen) result.why = "the splash and the main window were not both presented within a minute";
    else if (!onNull) result.why = "the start did not run on the null audio device";
    return result;
}

// One start of the bare program at a size, timed to its first frame.
double startPeer(int width, int height, bool& ok)
{
    Watcher watcher;
    const auto start = Clock::now();
    const pid_t pid = spawn({COLD_START_PEER, std::to_string(width), std::to_string(height)},
                            {"DISPLAY=" + g_server->display()});
    const bool seen = pid > 0 && watcher.watch(start, pid, [](const std::vector<Watcher::Seen>& w) {
        return Watcher::first(w, false) != nullptr;
    });
    if (pid > 0) end(pid);
    ok = ok && seen;
    return seen ? Watcher::first(watcher.windows, false)->presented : 0.0;
}

void Sorvane(benchmark::State& state)
{
    for (auto _ : state) {
        const ProgramStart run = startProgram();
        if (!run.ok) {
            state.SkipWithError(run.why.c_str());
            return;
        }
        state.SetIterationTime(run.main);
        state.counters["splash_s"] = run.splash;
    }
}

void Bare(benchmark::State& state)
{
    for (auto _ : state) {
        bool ok = true;
        const double main = startPeer(g_mainWidth, g_mainHeight, ok);
        const double splash = startPeer(g_splashWidth, g_splashHeight, ok);
        if (!ok) {
            state.SkipWithError("the bare program's window was not presented within a minute");
            return;
        }
        state.SetIterationTime(main);
        state.counters["splash_s"] = splash;
    }
}

BENCHMARK(Sorvane)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(Bare)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    if (!BenchSupport::initialize(argc, argv, BenchSupport::Repetitions::Interleaved)) return 1;
    TestSupport::XvfbTestServer server(24, true);
    if (!server.running()) {
        std::fprintf(stderr, "Xvfb could not start: %s\n", server.whyNotRunning().c_str());
        return 1;
    }
    g_server = &server;
    // Untimed: reads the program's files into the page cache and learns the
    // windows' sizes for the bare program.
    const ProgramStart warm = startProgram();
    if (!warm.ok) {
        std::fprintf(stderr, "The program's start could not be watched: %s\n", warm.why.c_str());
        return 1;
    }

    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    BenchSupport::printSummaryHeading(reporter, "Sorvane");
    const double splash = reporter.counter("Sorvane", "splash_s");
    const double main = reporter.seconds("Sorvane");
    const double bareSplash = reporter.counter("Bare", "splash_s");
    const double bareMain = reporter.seconds("Bare");
    std::printf("  Exec to the first presented frame under Xvfb, fresh home, null audio (medians, wall time);\n"
                "  splash %dx%d, main window %dx%d:\n",
                g_splashWidth, g_splashHeight, g_mainWidth, g_mainHeight);
    reporter.ratio("splash, s", splash, Target::atMost(0.3), Timing::Wall, "s",
                   "bare window: " + RatioReporter::format(bareSplash) + " s");
    reporter.ratio("main window, s", main, Target::atMost(0.8), Timing::Wall, "s",
                   "bare window: " + RatioReporter::format(bareMain) + " s");
    reporter.ratio("splash / bare window", bareSplash > 0 ? splash / bareSplash : 0.0, Target::reported(),
                   Timing::Wall);
    reporter.ratio("main window / bare window", bareMain > 0 ? main / bareMain : 0.0, Target::reported(),
                   Timing::Wall);
    return 0;
}
