// The built program from its start to its end as a user meets it: its
// splash and main window on the screen, its audio device running, and the
// window closed the way a window manager closes it. What it leaves behind is
// read from the user's folders afterwards.

#include "tests/app/ProgramRun.h"
#include "tests/app/ProgramSession.h"
#include "tests/app/ExpectedPictures.h"
#include "tests/support/JackTestServer.h"
#include "tests/support/XScreenshot.h"
#include "tests/support/XWindowType.h"
#include "tests/support/XvfbTestServer.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gtest/gtest.h>

#include <dirent.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

using namespace ProgramRun;

namespace {

// What a second start without a file says on the terminal.
const char* kInstanceMessage = "Sorvane is already running: its window was asked to come to the front.";

// The settings a user has saved naming the audio device (driver and device
// names as the audio setup stores them), of this version.
void writeAudioSettings(const User& user, const std::string& driver, const std::string& device)
{
    fs::create_directories(rootOf(user));
    std::ofstream(rootOf(user) / "Sorvane Settings.qsi")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?>\n<HcyXML><SorvaneSettings>"
        << "<Entry Name=\"Audio.DriverName\" Type=\"3\" Value=\"" << driver << "\"></Entry>\n"
        << "<Entry Name=\"Audio.DeviceName.Win\" Type=\"3\" Value=\"" << device << "\"></Entry>\n"
        << "<Entry Name=\"Version\" Type=\"1\" Value=\"3\"></Entry>\n</SorvaneSettings></HcyXML>\n";
}

// Crash reports anywhere in the user's home.
std::vector<std::string> crashReports(const User& user)
{
    std::vector<std::string> found;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(user.home(), error); it != fs::recursive_directory_iterator();
         it.increment(error))
        if (it->path().string().find(".hcycrash") != std::string::npos) found.push_back(it->path().string());
    return found;
}

// The voluntary context switches of the program's threads whose name starts
// with `prefix`: a thread that waits once per audio block switches once per
// block, so a growing count is blocks advancing.
int64_t contextSwitches(pid_t pid, const std::string& prefix)
{
    int64_t total = 0;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code error;
    for (const auto& task : fs::directory_iterator(tasks, error)) {
        std::string name = readAll(task.path() / "comm");
        if (name.rfind(prefix, 0) != 0) continue;
        std::ifstream status(task.path() / "status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) total += std::atoll(line.c_str() + 24);
    }
    return total;
}

// A child process of `parent` by its name; 0 when there is none.
pid_t childNamed(pid_t parent, const std::string& name)
{
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        if (std::atoi(entry.path().filename().c_str()) <= 0) continue;
        const std::string stat = readAll(entry.path() / "stat");
        // "pid (name) state ppid ...": the name may hold spaces, not ')'.
        const size_t open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        if (stat.substr(open + 1, close - open - 1) != name) continue;
        if (std::atoi(stat.c_str() + close + 4) == parent) return pid_t(std::atoi(entry.path().filename().c_str()));
    }
    return 0;
}

// The splash tells window managers it is no normal window (a utility kept
// above); the main window is a normal one, as is a window saying nothing.
inline bool isSplashWindow(Display* x, Window window) { return TestSupport::hasOtherThanNormalWindowType(x, window); }

// The program's top-level windows on the server, seen over a connection of
// the test's own as a window manager sees them.
class Screen {
public:
    struct TopLevel {
        ::Window id = 0;
        bool splash = false;
        int width = 0, height = 0;
    };

    explicit Screen(const std::string& display) : m_display(display), m_x(XOpenDisplay(display.c_str()))
    {
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; }); // windows come and go while we look
    }
    ~Screen()
    {
        if (m_x) XCloseDisplay(m_x);
    }
    bool connected() const { return m_x != nullptr; }

    std::vector<TopLevel> shown()
    {
        std::vector<TopLevel> out;
        ::Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(m_x, DefaultRootWindow(m_x), &root, &parent, &children, &count)) return out;
        for (unsigned i = 0; i < count; ++i) {
            XWindowAttributes a;
            if (!XGetWindowAttributes(m_x, children[i], &a) || a.map_state != IsViewable) continue;
            out.push_back({children[i], isSplashWindow(m_x, children[i]), a.width, a.height});
        }
        if (children) XFree(children);
        return out;
    }
    std::optional<TopLevel> find(bool splash)
    {
        for (const TopLevel& w : shown())
            if (w.splash == splash) return w;
        return std::nullopt;
    }

    // Whether the window shows the picture, pixel for pixel.
    bool shows(const TopLevel& window, const ScreenPicture& picture)
    {
        if (window.width != picture.width || window.height != picture.height) {
            lastDifference = "size " + std::to_string(window.width) + "x" + std::to_string(window.height) +
                             " where the picture is " + std::to_string(picture.width) + "x" +
                             std::to_string(picture.height);
            return false;
        }
        TestSupport::XScreenshot shot(m_display, window.id, 0, 0, picture.width, picture.height);
        if (!shot.valid()) return false;
        const auto differences = shot.differences(picture.pixels.data(), picture.width, 100000);
        if (differences.empty()) return true;
        const auto [x, y] = differences.front();
        char text[160];
        std::snprintf(text, sizeof text, "%zu pixels differ, the first at (%d, %d): %06x where the picture has %06x",
                      differences.size(), x, y, shot.pixel(x, y),
                      shot.pixelOf(picture.pixels[size_t(y) * size_t(picture.width) + size_t(x)]));
        lastDifference = text;
        return false;
    }

    // Whether the window shows the load's dialog as drawn in the test,
    // pixel for pixel but for the bar, which moves with the load.
    bool showsProgress(const TopLevel& window, const ServerPicture& picture)
    {
        if (window.width != picture.width || window.height != picture.height) return false;
        TestSupport::XScreenshot shot(m_display, window.id, 0, 0, picture.width, picture.height);
        if (!shot.valid()) return false;
        size_t differing = 0;
        for (int y = 0; y < picture.height; ++y)
            for (int x = 0; x < picture.width; ++x) {
                const bool bar = x >= ProgressDialog::kBarLeft && x < ProgressDialog::kBarRight &&
                                 y >= ProgressDialog::kBarTop && y < ProgressDialog::kBarBottom;
                if (!bar && shot.pixel(x, y) != picture.pixels[size_t(y) * size_t(picture.width) + size_t(x)])
                    ++differing;
            }
        lastDifference = std::to_string(differing) + " pixels of the progress dialog differ";
        return differing == 0;
    }

    // The window's title (WM_NAME), empty without one.
    std::string title(::Window window)
    {
        XTextProperty property{};
        std::string text;
        if (XGetWMName(m_x, window, &property) && property.value) {
            text.assign(reinterpret_cast<const char*>(property.value), property.nitems);
            XFree(property.value);
        }
        return text;
    }

    // What a window manager sends when the user clicks the close box.
    void askToClose(::Window window)
    {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(m_x, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = long(XInternAtom(m_x, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(m_x, window, False, NoEventMask, &event);
        XFlush(m_x);
    }

    // Why the last `shows` answered false.
    std::string lastDifference;

private:
    std::string m_display;
    Display* m_x;
};

// A start followed through: the splash as our resources draw it, then the
// main window alone as they draw it, the audio device's blocks advancing.
struct StartedProgram {
    pid_t pid = -1;
    Screen::TopLevel mainWindow;
    // A test that stopped half-way leaves no program running.
    ~StartedProgram()
    {
        if (pid > 0 && stillRuns(pid)) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

void startAndWatch(const User& user, const std::string& name, const TestSupport::XvfbTestServer& server,
                   Screen& screen, const ExpectedPictures& expected, StartedProgram& started)
{
    started.pid = user.start(name, server.display());
    ASSERT_GT(started.pid, 0);
    const pid_t pid = started.pid;
    // The splash is shown first, over the main window, as composed.
    bool splashSeen = false;
    ASSERT_TRUE(eventually([&] {
        if (const auto splash = screen.find(true)) splashSeen = splashSeen || screen.shows(*splash, expected.splash);
        return splashSeen || !stillRuns(pid);
    })) << "the splash never showed what the resources draw: " << screen.lastDifference;
    ASSERT_TRUE(stillRuns(pid)) << readAll(user.out(name + ".err"));
    // Once the start has completed and the splash was shown long enough, the
    // main window alone, as composed.
    ASSERT_TRUE(eventually([&] {
        const auto main = screen.find(false);
        if (screen.find(true) || !main || !screen.shows(*main, expected.mainWindow)) return !stillRuns(pid);
        started.mainWindow = *main;
        return true;
    })) << "the main window never showed what the resources draw alone: " << screen.lastDifference;
    ASSERT_TRUE(stillRuns(pid)) << readAll(user.out(name + ".err"));
    EXPECT_EQ(screen.shown().size(), 1u) << "no message, no other window";
}

// The window closed as a window manager does: exit code 0, every thread of
// the program ended before it exits.
void closeAndExpectCleanEnd(const User& user, const std::string& name, Screen& screen, const StartedProgram& started)
{
    screen.askToClose(started.mainWindow.id);
    EXPECT_EQ(waitForExit(started.pid), 0) << readAll(user.out(name + ".err"));
    EXPECT_NE(readAll(user.out(name + ".err")).find("Threads at exit: 1 ("), std::string::npos)
        << name << ": " << readAll(user.out(name + ".err"));
    EXPECT_EQ(crashReports(user), std::vector<std::string>{});
}

// The program lists the threads it still has just before it exits.
void reportExitThreads(User& user) { user.extraEnvironment.push_back("SORVANE_REPORT_EXIT_THREADS=1"); }

} // namespace

TEST(SorvaneEndToEnd, TwoStartsShowTheirWindowsRunTheNullDeviceAndEndCleanlyWhenTheWindowIsClosed)
{
    REQUIRE_XVFB(server);
    ExpectedPictures expected;
    ASSERT_TRUE(expected.render(server.display())) << expected.why;
    Screen screen(server.display());
    ASSERT_TRUE(screen.connected());
    User user;
    reportExitThreads(user);
    writeAudioSettings(user, "Null", "Null audio device");
    const fs::path root = rootOf(user);

    StartedProgram first;
    ASSERT_NO_FATAL_FAILURE(startAndWatch(user, "first", server, screen, expected, first));
    // The null device runs its blocks on a thread of its own, paced: the
    // thread waits once per block, so 40 more waits are 40 more blocks.
    const int64_t blocks = contextSwitches(first.pid, "Null audio devi");
    EXPECT_TRUE(eventually([&] { return contextSwitches(first.pid, "Null audio devi") >= blocks + 40; }))
        << "the null device's blocks do not advance";

    // A second instance meanwhile says so and ends; the first goes on with
    // its window.
    const pid_t second = user.start("second-instance", server.display());
    EXPECT_EQ(waitForExit(second), 0);
    EXPECT_NE(readAll(user.out("second-instance.err")).find(kInstanceMessage), std::string::npos);
    EXPECT_TRUE(stillRuns(first.pid));
    ASSERT_TRUE(screen.find(false).has_value());
    EXPECT_EQ(screen.find(false)->id, first.mainWindow.id);
    EXPECT_TRUE(screen.shows(first.mainWindow, expected.mainWindow));

    closeAndExpectCleanEnd(user, "first", screen, first);
    const std::string settings = readAll(root / "Sorvane Settings.qsi");
    EXPECT_NE(settings.find("\"Version\" Type=\"1\" Value=\"3\""), std::string::npos);
    EXPECT_NE(settings.find("\"Audio.DeviceName.Win\" Type=\"3\" Value=\"Null audio device\""), std::string::npos);
    EXPECT_NE(readAll(root / "collection.kxl").find("<KXL"), std::string::npos);
    EXPECT_EQ(readStoredValues(user).run, 1);
    EXPECT_EQ(filesIn(root / "Backup/Collection"), 0u) << "nothing to back up at the first store";
    const std::string log = logText(root / "Sorvane.log");
    EXPECT_EQ(occurrences(log, ">>> LOG OPEN, "), 1u) << log;

    // The second start counts itself and asks nothing (its settings are of
    // this version); its collection did not change, so its quit leaves the
    // first start's file as it is and backs nothing up.
    const std::string collection = readAll(root / "collection.kxl");
    StartedProgram again;
    ASSERT_NO_FATAL_FAILURE(startAndWatch(user, "again", server, screen, expected, again));
    closeAndExpectCleanEnd(user, "again", screen, again);
    EXPECT_EQ(readStoredValues(user).run, 2);
    EXPECT_EQ(filesIn(root / "Backup/Settings"), 0u) << "no conversion";
    EXPECT_EQ(filesIn(root / "Backup/Collection"), 0u);
    EXPECT_EQ(readAll(root / "collection.kxl"), collection);
    EXPECT_EQ(occurrences(logText(root / "Sorvane.log"), ">>> LOG OPEN, "), 2u);
}

// A collection of `count` tracks, each a file of its own, as the program
// writes it.
void writeCollection(const fs::path& file, int count)
{
    fs::create_directories(file.parent_path());
    std::ofstream out(file);
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?>\n<KXL VERSION=\"14\"><COLLECTION>";
    for (int i = 0; i < count; ++i)
        out << "<ENTRY TITLE=\"Track " << i << "\"><LOCATION DIR=\"//music//\" FILE=\"track" << i
            << ".mp3\" VOLUME=\"\"></LOCATION></ENTRY>\n";
    out << "</COLLECTION></KXL>\n";
}

// The first load of a collection large enough to be watched: its progress
// dialog, titled "Loading Track Collection" and showing the load's status
// as our resources draw it, above the main window; then the main window
// alone, and the collection still whole when the program has stored it.
TEST(SorvaneEndToEnd, TheFirstLoadShowsItsProgressDialogAboveTheMainWindow)
{
    REQUIRE_XVFB(server);
    ExpectedPictures expected;
    ASSERT_TRUE(expected.render(server.display())) << expected.why;
    Screen screen(server.display());
    ASSERT_TRUE(screen.connected());
    User user;
    writeAudioSettings(user, "Null", "Null audio device");
    constexpr int kTracks = 50000;
    writeCollection(rootOf(user) / "collection.kxl", kTracks);

    StartedProgram run;
    run.pid = user.start("run", server.display());
    ASSERT_GT(run.pid, 0);
    bool progressSeen = false, aboveMain = false;
    ASSERT_TRUE(eventually([&] {
        const std::vector<Screen::TopLevel> shown = screen.shown(); // bottom to top
        for (size_t i = 0; i < shown.size() && !progressSeen; ++i) {
            if (screen.title(shown[i].id) != "Loading Track Collection") continue;
            if (!screen.showsProgress(shown[i], expected.loadProgress)) continue;
            progressSeen = true;
            for (size_t below = 0; below < i; ++below)
                aboveMain = aboveMain || (!shown[below].splash &&
                                          screen.title(shown[below].id) != "Loading Track Collection");
        }
        return progressSeen || !stillRuns(run.pid);
    })) << screen.lastDifference;
    ASSERT_TRUE(stillRuns(run.pid)) << readAll(user.out("run.err"));
    EXPECT_TRUE(aboveMain) << "the main window is shown beneath the dialog";

    ASSERT_TRUE(eventually([&] {
        const auto main = screen.find(false);
        if (screen.find(true) || !main || !screen.shows(*main, expected.mainWindow)) return !stillRuns(run.pid);
        run.mainWindow = *main;
        return true;
    })) << "the main window never showed alone: " << screen.lastDifference;
    ASSERT_TRUE(stillRuns(run.pid)) << readAll(user.out("run.err"));
    EXPECT_EQ(screen.shown().size(), 1u);

    screen.askToClose(run.mainWindow.id);
    EXPECT_EQ(waitForExit(run.pid), 0) << readAll(user.out("run.err"));
    EXPECT_EQ(occurrences(readAll(rootOf(user) / "collection.kxl"), "FILE=\"track"), size_t(kTracks));
}

// The log says where each run ended: one close line for each open line.
TEST(SorvaneEndToEnd, ARunClosedByItsWindowClosesItsLog)
{
    REQUIRE_XVFB(server);
    ExpectedPictures expected;
    ASSERT_TRUE(expected.render(server.display())) << expected.why;
    Screen screen(server.display());
    User user;
    reportExitThreads(user);
    writeAudioSettings(user, "Null", "Null audio device");
    StartedProgram run;
    ASSERT_NO_FATAL_FAILURE(startAndWatch(user, "run", server, screen, expected, run));
    // The device monitor's first scan (half a second after the start made
    // it) logs the USB devices it found; a machine without USB finds none.
    EXPECT_TRUE(eventually([&] {
        return logText(rootOf(user) / "Sorvane.log").find("USB devices found at start: ") != std::string::npos;
    })) << logText(rootOf(user) / "Sorvane.log");
    closeAndExpectCleanEnd(user, "run", screen, run);
    const std::string log = logText(rootOf(user) / "Sorvane.log");
    EXPECT_EQ(occurrences(log, ">>> LOG OPEN, "), 1u) << log;
    EXPECT_EQ(occurrences(log, "<<< LOG CLOSE, "), 1u) << log;
    EXPECT_GT(log.rfind("<<< LOG CLOSE, "), log.rfind("Start-up completed.")) << "the last line";
    // The controller devices' types and the ports found at the start: the
    // keyboard, and with no MIDI device "All Ports" alone each way.
    EXPECT_NE(log.find("Controller device types: "), std::string::npos) << log;
    // The HID interfaces the start found (none here, or those of the
    // machine), and those it may not open, which are named with their udev
    // rule.
    EXPECT_NE(log.find("HID devices found at start: "), std::string::npos) << log;
    EXPECT_NE(log.find("Controller port, keyboard in: Keyboard ("), std::string::npos) << log;
    EXPECT_NE(log.find("Controller port, MIDI in: All Ports ("), std::string::npos) << log;
    EXPECT_NE(log.find("Controller port, MIDI out: All Ports ("), std::string::npos) << log;
}

// The same program on a Jack server (the dummy backend) in place of the
// null device: its ports are on the server and stay while cycles run.
TEST(SorvaneEndToEnd, OnAJackServerItsPortsRunUntilTheWindowIsClosed)
{
    REQUIRE_XVFB(server);
    TestSupport::JackTestServer jack;
    if (!jack.running()) GTEST_SKIP() << jack.whyNotRunning();
    ExpectedPictures expected;
    ASSERT_TRUE(expected.render(server.display())) << expected.why;
    Screen screen(server.display());
    User user;
    reportExitThreads(user);
    writeAudioSettings(user, "Jack", "Jack audio device");
    StartedProgram run;
    ASSERT_NO_FATAL_FAILURE(startAndWatch(user, "jack", server, screen, expected, run));

    TestSupport::JackLoopback listener;
    ASSERT_TRUE(listener.start());
    const auto programPorts = [&] {
        std::vector<std::string> names;
        if (const char** ports = jack_get_ports(listener.probe.client, nullptr, nullptr, 0)) {
            for (const char** p = ports; *p; ++p)
                if (std::string(*p).rfind("probe:", 0) != 0 && std::string(*p).rfind("system:", 0) != 0)
                    names.emplace_back(*p);
            jack_free(ports);
        }
        return names;
    };
    ASSERT_TRUE(eventually([&] { return !programPorts().empty(); })) << "the program is a client of the server";
    // The server is synchronous: a cycle completes only once every client's
    // callback has run, the program's too.
    const auto heard = [&] {
        std::lock_guard<std::mutex> hold(listener.mutex);
        return listener.heardLeft.size();
    };
    {
        std::lock_guard<std::mutex> hold(listener.mutex);
        listener.heardLeft.clear();
        listener.heardRight.clear();
    }
    EXPECT_TRUE(eventually([&] { return heard() >= 50 * 256; })) << "50 cycles of the server";
    EXPECT_FALSE(programPorts().empty()) << "still a client after those cycles";
    EXPECT_EQ(logText(rootOf(user) / "Sorvane.log").find("could not be opened"), std::string::npos)
        << "no fallback to the null device";

    closeAndExpectCleanEnd(user, "jack", screen, run);
    EXPECT_TRUE(eventually([&] { return programPorts().empty(); })) << "its client left the server";
    EXPECT_NE(readAll(rootOf(user) / "Sorvane Settings.qsi").find("Value=\"Jack audio device\""), std::string::npos);
}

// scripts/run where no display is set, as a user in a remote shell meets
// it: the program (built already, named by SORVANE_PROGRAM) runs on a
// virtual display that the script starts, names and stops again; Ctrl+C in
// the terminal reaches the script and the program, and quits cleanly.
TEST(SorvaneRunScript, WithoutADisplayItRunsTheProgramOnAVirtualDisplayAndStopsItAfterCtrlC)
{
    User user;
    reportExitThreads(user);
    user.extraEnvironment.push_back(std::string("SORVANE_PROGRAM=") + SORVANE_PROGRAM);
    writeAudioSettings(user, "Null", "Null audio device");
    const fs::path root = rootOf(user);
    const pid_t script = user.run("script", "", {"/bin/bash", SORVANE_RUN_SCRIPT}, true);
    ASSERT_GT(script, 0);
    // A test that stopped half-way ends the script as a quit would, so that
    // it stops its display too.
    struct Ending {
        pid_t script;
        ~Ending()
        {
            if (stillRuns(script)) {
                ::kill(script, SIGTERM);
                waitForExit(script);
            }
        }
    } ending{script};

    // It names the display, how to quit and where the log is.
    const std::string said = "no display: Sorvane runs on a virtual display :";
    std::string display;
    ASSERT_TRUE(eventually([&] {
        const std::string err = readAll(user.out("script.err"));
        const size_t at = err.find(said);
        if (at == std::string::npos) return !stillRuns(script);
        const size_t end = err.find(';', at);
        if (end == std::string::npos) return false;
        display = err.substr(at + said.size() - 1, end - at - said.size() + 1);
        return true;
    })) << readAll(user.out("script.err"));
    ASSERT_TRUE(stillRuns(script)) << readAll(user.out("script.err"));
    EXPECT_NE(readAll(user.out("script.err"))
                  .find(said + display.substr(1) + "; Ctrl+C quits it cleanly; its log is " + root.string() +
                        "/Sorvane.log\n"),
              std::string::npos)
        << readAll(user.out("script.err"));
    // The virtual display's server: the script's child of that name.
    pid_t xvfb = 0;
    ASSERT_TRUE(eventually([&] {
        xvfb = childNamed(script, "Xvfb");
        return xvfb > 0;
    }));

    // The main window's first frame, once the start has completed. (The
    // test's connection ends before the display does.)
    {
        Screen screen(display);
        ASSERT_TRUE(screen.connected()) << display;
        ASSERT_TRUE(eventually([&] {
            return (screen.find(false) &&
                    logText(root / "Sorvane.log").find("Start-up completed.") != std::string::npos) ||
                   !stillRuns(script);
        }));
        ASSERT_TRUE(stillRuns(script)) << readAll(user.out("script.err"));
    }

    // Ctrl+C: the terminal signals the foreground group.
    ::kill(-script, SIGINT);
    EXPECT_EQ(waitForExit(script), 0) << readAll(user.out("script.err"));
    EXPECT_NE(readAll(user.out("script.err")).find("Threads at exit: 1 ("), std::string::npos);
    EXPECT_NE(readAll(root / "Sorvane Settings.qsi").find("\"Version\" Type=\"1\" Value=\"3\""), std::string::npos);
    EXPECT_TRUE(fs::is_regular_file(root / "collection.kxl"));
    EXPECT_NE(::kill(xvfb, 0), 0) << "Xvfb " << xvfb << " still runs";
}
