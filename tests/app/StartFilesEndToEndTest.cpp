// The program started on the files of a user whose folders were left in a
// bad state: one file of a normal first run cut short, emptied, zeroed,
// turned into a folder, made unreadable, replaced by a dangling link or by
// garbage, as a power loss, a full disk or a sync tool leaves them. Each
// start completes or shows a message naming the damage (the log names the
// file), keeps the log readable and leaves the user's other files as they
// were; the settings and the collection, which the program writes back at
// quit, are kept where they were or beside the new ones, never lost.

#include "tests/app/ProgramRun.h"
#include "tests/app/ProgramSession.h"
#include "tests/support/XvfbTestServer.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace ProgramRun;

namespace {

enum class Damage { Cut, Empty, Zeroed, Folder, Unreadable, DanglingLink, Garbage };

const char* nameOf(Damage damage)
{
    switch (damage) {
    case Damage::Cut: return "cut";
    case Damage::Empty: return "empty";
    case Damage::Zeroed: return "zeroed";
    case Damage::Folder: return "a folder";
    case Damage::Unreadable: return "unreadable";
    case Damage::DanglingLink: return "a dangling link";
    case Damage::Garbage: return "garbage";
    }
    return "?";
}

// The files a first run leaves, relative to the home folder.
struct UserFile {
    const char* name;
    fs::path relative;
    bool keptWhenDamaged; // the program writes it back at quit, but never over a file it could not read
};

std::vector<UserFile> userFiles()
{
    const fs::path root = "Documents/Halcyra/Sorvane 2.1.2";
    return {
        {"settings", root / "Sorvane Settings.qsi", true},
        {"collection", root / "collection.kxl", true},
        {"audio configuration", root / "Settings/Default Settings/AutoConfig/audioautoconfig.xml", false},
        {"audio configuration hash", root / "Settings/Default Settings/AutoConfig/audioautoconfig.shash", false},
        {"registry values", ".config/Halcyra/Sorvane Atlas 2 2.1.2/values.hcyreg", false},
        {"log", root / "Sorvane.log", false},
    };
}

std::string contentOf(const fs::path& path)
{
    std::error_code error;
    if (!fs::is_regular_file(path, error)) return "<not a file>";
    return readAll(path);
}

void damage(const fs::path& file, Damage how, std::mt19937& random)
{
    const auto size = fs::file_size(file);
    switch (how) {
    case Damage::Cut: fs::resize_file(file, size / 2 | 1); break; // an odd length cuts a UTF-16 unit too
    case Damage::Empty: fs::resize_file(file, 0); break;
    case Damage::Zeroed: std::ofstream(file, std::ios::binary) << std::string(size, '\0'); break;
    case Damage::Folder:
        fs::remove(file);
        fs::create_directory(file);
        break;
    case Damage::Unreadable: fs::permissions(file, fs::perms::none); break;
    case Damage::DanglingLink:
        fs::remove(file);
        fs::create_symlink(file.parent_path() / "gone" / file.filename(), file);
        break;
    case Damage::Garbage: {
        std::string bytes(size, '\0');
        for (char& c : bytes) c = char(random() & 0xFF);
        std::ofstream(file, std::ios::binary) << bytes;
        break;
    }
    }
}

// Whether the latest run's start completed: its line after the run's own
// opening line (the log holds the earlier runs too), one opening more than
// `opensBefore`.
bool startCompleted(const User& user, size_t opensBefore)
{
    const std::string log = logText(rootOf(user) / "Sorvane.log");
    const size_t opened = log.rfind(">>> LOG OPEN, ");
    return occurrences(log, ">>> LOG OPEN, ") > opensBefore && opened != std::string::npos &&
           log.find("Start-up completed.", opened) != std::string::npos;
}

// The splash says it is a utility window kept above the others.
bool isSplash(Display* x, ::Window window)
{
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    bool splash = false;
    if (XGetWindowProperty(x, window, XInternAtom(x, "_NET_WM_WINDOW_TYPE", False), 0, 1, False, XA_ATOM, &type,
                           &format, &items, &after, &data) == Success && data) {
        if (items == 1) {
            const Atom kind = *reinterpret_cast<Atom*>(data);
            splash = kind == XInternAtom(x, "_NET_WM_WINDOW_TYPE_UTILITY", False) ||
                     kind == XInternAtom(x, "_NET_WM_WINDOW_TYPE_SPLASH", False);
        }
        XFree(data);
    }
    return splash;
}

// A window of the process other than its main window, its splash and its
// load's progress: a message it shows the user.
::Window shownMessage(Display* x, pid_t pid)
{
    ::Window found = 0;
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(x, DefaultRootWindow(x), &root, &parent, &children, &count)) return false;
    const Atom pidAtom = XInternAtom(x, "_NET_WM_PID", False);
    for (unsigned i = 0; i < count && !found; ++i) {
        XWindowAttributes a;
        if (!XGetWindowAttributes(x, children[i], &a) || a.map_state != IsViewable) continue;
        Atom type = 0;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        pid_t owner = 0;
        if (XGetWindowProperty(x, children[i], pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after,
                               &data) == Success && data) {
            if (items == 1) owner = pid_t(*reinterpret_cast<unsigned long*>(data));
            XFree(data);
        }
        if (owner != pid || isSplash(x, children[i])) continue;
        char* name = nullptr;
        std::string title;
        if (XFetchName(x, children[i], &name) && name) {
            title = name;
            XFree(name);
        }
        if (title != "Sorvane" && title != "Loading Track Collection") found = children[i];
    }
    if (children) XFree(children);
    return found;
}

struct StartRun {
    std::string problem; // empty when nothing went wrong
    bool completed = false, messageShown = false;
};

// Starts, waits for the completed start or a message in its way, and ends
// the program the way a session's end does.
StartRun runOnce(const User& user, const std::string& name, const std::string& display,
            const std::function<std::string()>& whileRunning = {})
{
    StartRun run;
    const size_t opensBefore = occurrences(logText(rootOf(user) / "Sorvane.log"), ">>> LOG OPEN, ");
    const pid_t pid = user.start(name, display);
    if (pid <= 0) return {"could not start the program"};
    Display* x = XOpenDisplay(display.c_str());
    // A message stays; a window still being made up passes.
    ::Window message = 0;
    int sightings = 0;
    eventually([&] {
        run.completed = startCompleted(user, opensBefore);
        const ::Window shown = x ? shownMessage(x, pid) : 0;
        sightings = shown && shown == message ? sightings + 1 : 0;
        message = shown;
        run.messageShown = run.messageShown || sightings >= 10;
        return run.completed || run.messageShown || !stillRuns(pid);
    });
    if (x) XCloseDisplay(x);
    if (!run.completed && !run.messageShown)
        run.problem = "the start neither completed nor showed a message: " + logText(rootOf(user) / "Sorvane.log") +
                      readAll(user.out(name + ".err"));
    if (run.problem.empty() && run.completed && whileRunning) run.problem = whileRunning();
    ::kill(pid, SIGTERM);
    const int code = waitForExit(pid);
    if (code != 0 && code != 128 + SIGTERM && run.problem.empty())
        run.problem = "it ended with " + std::to_string(code) + ": " + readAll(user.out(name + ".err"));
    return run;
}

// Whether a regular file under `folder` holds `content`.
bool keptSomewhere(const fs::path& folder, const std::string& content)
{
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(folder, error); it != fs::recursive_directory_iterator();
         it.increment(error))
        if (it->is_regular_file(error) && it->file_size(error) == content.size() && readAll(it->path()) == content)
            return true;
    return false;
}

struct Case {
    UserFile file;
    Damage how;
};

} // namespace

TEST(SorvaneStartFiles, EachDamagedFileOfAFirstRunLeavesAStartThatCompletesAndTheOtherFilesAsTheyWere)
{
    REQUIRE_XVFB(server);
    XInitThreads();
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; }); // windows come and go while we look
    std::vector<Case> cases;
    for (const UserFile& file : userFiles())
        for (Damage how : {Damage::Cut, Damage::Empty, Damage::Zeroed, Damage::Folder, Damage::Unreadable,
                           Damage::DanglingLink, Damage::Garbage}) {
            // Without its log the program does not start at all, by design:
            // a log that cannot be opened is said in a message and ends it.
            if (file.relative.filename() == "Sorvane.log" && (how == Damage::Folder || how == Damage::DanglingLink))
                continue;
            // The owner of every file reads it anyway.
            if (how == Damage::Unreadable && ::geteuid() == 0) continue;
            cases.push_back({file, how});
        }

    std::mutex failuresLock;
    std::vector<std::string> failures;
    std::atomic<size_t> next{0};
    const auto work = [&] {
        std::mt19937 random(12345);
        for (size_t i = next++; i < cases.size(); i = next++) {
            const Case& c = cases[i];
            const std::string label = std::string(c.file.name) + " " + nameOf(c.how) + ": ";
            const auto fail = [&](const std::string& why) {
                std::lock_guard<std::mutex> hold(failuresLock);
                failures.push_back(label + why);
            };
            User user;
            if (const StartRun first = runOnce(user, "first", server.display()); !first.completed || !first.problem.empty()) {
                fail("the first run: " + first.problem);
                continue;
            }
            std::map<fs::path, std::string> before;
            for (const UserFile& other : userFiles())
                if (other.relative != c.file.relative) before[other.relative] = contentOf(user.home() / other.relative);
            const fs::path damaged = user.home() / c.file.relative;
            damage(damaged, c.how, random);
            const std::string damagedContent = contentOf(damaged);

            const StartRun run = runOnce(user, "damaged", server.display(), [&] {
                // Started: nothing but the log has been written yet.
                for (const auto& [relative, content] : before)
                    if (relative.filename() != "Sorvane.log" && contentOf(user.home() / relative) != content)
                        return "the " + relative.string() + " changed during the start";
                return std::string();
            });
            if (!run.problem.empty()) {
                fail(run.problem);
                continue;
            }
            {
                std::lock_guard<std::mutex> hold(failuresLock);
                std::printf("%s%s\n", label.c_str(), run.completed ? "the start completed" : "a message was shown");
            }
            // Its log still reads as one text: the old lines, then the new.
            const std::string log = logText(rootOf(user) / "Sorvane.log");
            const size_t opened = log.rfind(">>> LOG OPEN, ");
            if (opened == std::string::npos || log.find("Quitting.", opened) == std::string::npos) fail("the log does not read on to the quit: " + log);
            // A message in the start's way speaks of the damaged file, and
            // the log names it.
            if (run.messageShown && log.find(c.file.relative.filename().string(), opened) == std::string::npos)
                fail("a message was shown, the log names no damaged file: " + log);
            // Kept where it was or beside it, never lost to what the
            // program made up in its place.
            if (c.file.keptWhenDamaged && damagedContent != "<not a file>" && !damagedContent.empty() &&
                !keptSomewhere(rootOf(user), damagedContent))
                fail("the damaged file is lost after the quit");
            for (const auto& [relative, content] : before)
                if (!fs::is_regular_file(user.home() / relative))
                    fail("the " + relative.string() + " is gone after the quit");
        }
    };
    std::vector<std::thread> workers;
    for (int i = 0; i < 3; ++i) workers.emplace_back(work);
    for (std::thread& worker : workers) worker.join();
    for (const std::string& failure : failures) ADD_FAILURE() << failure;
    EXPECT_GE(cases.size(), 30u);
}
