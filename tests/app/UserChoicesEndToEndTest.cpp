// The built program keeping what the user chose and telling the truth about
// what went wrong: the window's size carried from one run to the next, a
// start it refuses ending with an exit code that says so (and why), a
// settings file found damaged named as damaged with the copy it kept, and a
// quit that could not write the user's files saying so before it ends.

#include "tests/app/ProgramRun.h"
#include "tests/app/ExpectedPictures.h"
#include "tests/app/MenuChoice.h"
#include "tests/app/ProgramScreen.h"
#include "tests/app/ProgramSession.h"
#include "tests/support/XTestHand.h"
#include "tests/support/ReadOnlyFolders.h"
#include "tests/support/XvfbTestServer.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

using namespace ProgramRun;

namespace {

using ProgramScreen::chooseMenuItem;
using ProgramScreen::Screen;
using ProgramScreen::Shown;

// The program's windows as a failure names them: title, size, splash.
std::string windowList(const std::vector<Shown>& windows)
{
    std::string out;
    for (const Shown& w : windows)
        out += "[\"" + w.title + "\" " + std::to_string(w.width) + "x" + std::to_string(w.height) + (w.splash ? " splash" : "") + "] ";
    return out.empty() ? "none" : out;
}

} // namespace

// Resized by the user to 1100 x 700 and quit, the next run opens at that
// size (it used to open at 1024 x 768 and write that back).
TEST(SorvaneUserChoices, TheNextRunOpensAtTheSizeTheUserGaveTheWindow)
{
    REQUIRE_XVFB(server);
    Screen screen(server.display());
    ASSERT_NE(screen.x(), nullptr);
    User user;
    writeNullDeviceSettings(user);

    Running first;
    first.pid = user.start("first", server.display());
    ASSERT_GT(first.pid, 0);
    std::optional<Shown> main = startedMainWindow(screen, user, first.pid, 0);
    ASSERT_TRUE(main) << readAll(user.out("first.err"));
    XResizeWindow(screen.x(), main->id, 1100, 700);
    XFlush(screen.x());
    ASSERT_TRUE(eventually([&] {
        const auto now = screen.mainWindow(first.pid);
        return now && now->width == 1100 && now->height == 700;
    }));
    screen.askToClose(main->id);
    ASSERT_EQ(waitForExit(first.pid), 0) << readAll(user.out("first.err"));
    EXPECT_EQ(storedSetting(user, "View.Window.Size.X"), "1100");
    EXPECT_EQ(storedSetting(user, "View.Window.Size.Y"), "700");

    Running second;
    second.pid = user.start("second", server.display());
    ASSERT_GT(second.pid, 0);
    main = startedMainWindow(screen, user, second.pid, 1);
    ASSERT_TRUE(main) << readAll(user.out("second.err"));
    EXPECT_EQ(main->width, 1100);
    EXPECT_EQ(main->height, 700);
    screen.askToClose(main->id);
    ASSERT_EQ(waitForExit(second.pid), 0) << readAll(user.out("second.err"));
    EXPECT_EQ(storedSetting(user, "View.Window.Size.X"), "1100");
    EXPECT_EQ(storedSetting(user, "View.Window.Size.Y"), "700");
}

// A size larger than the screen (a run on a bigger monitor) is brought into
// the screen's work area, the window's place with it.
TEST(SorvaneUserChoices, AStoredSizeLargerThanTheScreenIsKeptInsideIt)
{
    REQUIRE_XVFB(server);
    Screen screen(server.display());
    ASSERT_NE(screen.x(), nullptr);
    const int screenWidth = DisplayWidth(screen.x(), DefaultScreen(screen.x()));
    const int screenHeight = DisplayHeight(screen.x(), DefaultScreen(screen.x()));
    User user;
    NullDeviceSettings(rootOf(user))
        << "<Entry Name=\"View.Window.Position.X\" Type=\"1\" Value=\"3000\"></Entry>\n"
        << "<Entry Name=\"View.Window.Position.Y\" Type=\"1\" Value=\"2000\"></Entry>\n"
        << "<Entry Name=\"View.Window.Size.X\" Type=\"1\" Value=\"" << screenWidth + 900 << "\"></Entry>\n"
        << "<Entry Name=\"View.Window.Size.Y\" Type=\"1\" Value=\"" << screenHeight + 600 << "\"></Entry>\n";
    Running run;
    run.pid = user.start("run", server.display());
    ASSERT_GT(run.pid, 0);
    const std::optional<Shown> main = startedMainWindow(screen, user, run.pid, 0);
    ASSERT_TRUE(main) << readAll(user.out("run.err"));
    EXPECT_LE(main->width, screenWidth);
    EXPECT_LE(main->height, screenHeight);
    XWindowAttributes a;
    ASSERT_TRUE(XGetWindowAttributes(screen.x(), main->id, &a));
    EXPECT_GE(a.x, 0);
    EXPECT_GE(a.y, 0);
    EXPECT_LE(a.x + a.width, screenWidth);
    EXPECT_LE(a.y + a.height, screenHeight);
    screen.askToClose(main->id);
    EXPECT_EQ(waitForExit(run.pid), 0) << readAll(user.out("run.err"));
}

// A start the program cannot make ends with an exit code that is not 0 and
// says why on standard error (the user saw the message first); a second
// instance that hands over to the first ends with 0 (EndToEndTest).
TEST(SorvaneUserChoices, ARefusedStartEndsWithAFailureCodeAndSaysWhy)
{
    REQUIRE_XVFB(server);
    Screen screen(server.display());
    ASSERT_NE(screen.x(), nullptr);
    struct Case {
        const char* name;
        std::function<std::unique_ptr<TestSupport::ReadOnlyFolders>(const User&)> prepare;
        const char* said; // on standard error
        bool message;     // a message is shown first
    };
    const std::vector<Case> cases = {
        {"no display", [](const User&) { return nullptr; }, "needs an X display", false},
        {"a data folder it cannot make",
         [](const User& user) {
             std::ofstream(user.home() / "Documents") << "a file where the documents folder would be";
             return nullptr;
         },
         "Could not create default root directory", true},
        {"a read-only home",
         [](const User& user) { return std::make_unique<TestSupport::ReadOnlyFolders>(std::vector<fs::path>{user.home()}); },
         "Could not create default root directory", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        User user;
        const auto readOnly = c.prepare(user);
        if (readOnly && !readOnly->usable()) {
            std::printf("%s: skipped, the folder cannot be made read-only here\n", c.name);
            continue;
        }
        Running run;
        run.pid = user.start("run", std::string(c.name) == "no display" ? std::string() : server.display());
        ASSERT_GT(run.pid, 0);
        if (c.message) {
            std::optional<Shown> message;
            ASSERT_TRUE(eventually([&] {
                message = screen.message(run.pid);
                return message.has_value() || !stillRuns(run.pid);
            }));
            ASSERT_TRUE(message) << "no message before the end: " << readAll(user.out("run.err"));
            screen.askToClose(message->id);
        }
        const int code = waitForExit(run.pid);
        EXPECT_NE(code, 0);
        EXPECT_NE(code, -1) << "it ended";
        EXPECT_NE(readAll(user.out("run.err")).find(c.said), std::string::npos) << readAll(user.out("run.err"));
    }
}

// A settings file cut short: the message says it was damaged and names the
// copy kept of it (not "converted to the current version"); the log names
// the copy too, and the copy holds the damaged file's bytes.
TEST(SorvaneUserChoices, ADamagedSettingsFileIsNamedAsDamagedWithTheCopyKept)
{
    REQUIRE_XVFB(server);
    Screen screen(server.display());
    ASSERT_NE(screen.x(), nullptr);
    User user;
    writeNullDeviceSettings(user);
    {
        Running first;
        first.pid = user.start("first", server.display());
        const std::optional<Shown> main = startedMainWindow(screen, user, first.pid, 0);
        ASSERT_TRUE(main) << readAll(user.out("first.err"));
        screen.askToClose(main->id);
        ASSERT_EQ(waitForExit(first.pid), 0);
    }
    const fs::path settings = rootOf(user) / "Sorvane Settings.qsi";
    fs::resize_file(settings, fs::file_size(settings) / 2);
    const std::string damaged = readAll(settings);

    Running run;
    run.pid = user.start("damaged", server.display());
    std::optional<Shown> message;
    ASSERT_TRUE(eventually([&] {
        message = screen.message(run.pid);
        return message.has_value() || !stillRuns(run.pid);
    }));
    ASSERT_TRUE(message) << readAll(user.out("damaged.err"));
    const std::string log = logText(rootOf(user) / "Sorvane.log");
    EXPECT_EQ(log.find("converted"), std::string::npos) << log;
    const std::regex said("was damaged[^\n]*kept as \"([^\"]+)\"");
    std::smatch match;
    ASSERT_TRUE(std::regex_search(log, match, said)) << log;
    EXPECT_EQ(readAll(match[1].str()), damaged) << match[1].str();
    screen.askToClose(message->id);
    const std::optional<Shown> main = startedMainWindow(screen, user, run.pid, 1);
    ASSERT_TRUE(main) << readAll(user.out("damaged.err"));
    screen.askToClose(main->id);
    EXPECT_EQ(waitForExit(run.pid), 0);
}

// The data folder made read-only while the program runs: the quit keeps the
// old files, and before the program ends a message says that the settings
// and the collection could not be written (the log says it too).
TEST(SorvaneUserChoices, AQuitThatCannotWriteTheUsersFilesSaysSoBeforeItEnds)
{
    REQUIRE_XVFB(server);
    Screen screen(server.display());
    ASSERT_NE(screen.x(), nullptr);
    User user;
    writeNullDeviceSettings(user);
    Running run;
    run.pid = user.start("run", server.display());
    const std::optional<Shown> main = startedMainWindow(screen, user, run.pid, 0);
    ASSERT_TRUE(main) << readAll(user.out("run.err"));
    const std::string settingsBefore = readAll(rootOf(user) / "Sorvane Settings.qsi");
    // The root and the folders in it, but not the log: the program may
    // still write its lines.
    std::vector<fs::path> folders{rootOf(user)};
    for (const auto& entry : fs::recursive_directory_iterator(rootOf(user)))
        if (entry.is_directory()) folders.push_back(entry.path());
    TestSupport::ReadOnlyFolders readOnly(folders);
    if (!readOnly.usable()) GTEST_SKIP() << "the folders cannot be made read-only here";

    screen.askToClose(main->id);
    std::optional<Shown> message;
    ASSERT_TRUE(eventually([&] {
        message = screen.message(run.pid);
        return message.has_value() || !stillRuns(run.pid);
    }));
    ASSERT_TRUE(message) << "ended without a word: " << readAll(user.out("run.err"));
    EXPECT_TRUE(stillRuns(run.pid)) << "the message comes before the end";
    screen.askToClose(message->id);
    // Every message the quit shows is closed until the program ends (the
    // settings' and the collection's come one after the other, and on a busy
    // machine the test can look between them). A close asked for while a
    // box is still being set up can go unheard: asked again, every two
    // seconds, while one shows.
    auto asked = std::chrono::steady_clock::now();
    int code = -1;
    EXPECT_TRUE(eventually([&] {
        int status = 0;
        if (::waitpid(run.pid, &status, WNOHANG) == run.pid) {
            code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            run.pid = -1;
            return true;
        }
        const std::optional<Shown> still = screen.message(run.pid);
        if (still && std::chrono::steady_clock::now() - asked > std::chrono::seconds(2)) {
            screen.askToClose(still->id);
            asked = std::chrono::steady_clock::now();
        }
        return false;
    })) << "the program did not end: " << readAll(user.out("run.err"));
    EXPECT_EQ(code, 0) << readAll(user.out("run.err"));
    const std::string log = logText(rootOf(user) / "Sorvane.log");
    EXPECT_NE(log.find("Your settings could not be saved"), std::string::npos) << log;
    EXPECT_NE(log.find("Your collection could not be saved"), std::string::npos) << log;
    EXPECT_EQ(readAll(rootOf(user) / "Sorvane Settings.qsi"), settingsBefore);
}

// The menu's items as a user chooses them in the running program: "About"
// shows the about box; "Open Manual" hands the opener the manual; "Downloads" on a desktop without a browser (the
// opener ends with 3) says so; a web address opened right before the quit
// leaves no thread behind while its opener still runs; "Fullscreen" takes
// the whole screen, and the quit from there keeps the window's own size.
TEST(SorvaneUserChoices, MenuItemsDoWhatTheySayAndTheOpenerIsNotWaitedForAtTheEnd)
{
    REQUIRE_XVFB(server);
    ExpectedPictures expected;
    ASSERT_TRUE(expected.render(server.display())) << expected.why;
    Screen screen(server.display());
    ASSERT_NE(screen.x(), nullptr);
    User user;
    writeNullDeviceSettings(user);
    user.extraEnvironment.push_back("SORVANE_REPORT_EXIT_THREADS=1");
    // An opener of our own: for the downloads page no browser is found, any
    // other address keeps it running (a browser in the foreground).
    const fs::path bin = user.out("bin");
    fs::create_directories(bin);
    const fs::path opened = user.out("opened.txt");
    std::ofstream(bin / "xdg-open") << "#!/bin/sh\n"
                                       "echo \"$$ $1\" >> '" << opened.string() << "'\n"
                                       "case \"$1\" in *downloads*) exit 3;; esac\n"
                                       "exec sleep 60\n";
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    user.extraEnvironment.push_back("PATH=" + bin.string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"));
    struct Openers {
        fs::path file;
        ~Openers()
        {
            std::ifstream in(file);
            for (std::string line; std::getline(in, line);) ::kill(pid_t(std::atoi(line.c_str())), SIGKILL);
        }
    } openers{opened};

    Running run;
    run.pid = user.start("run", server.display());
    const std::optional<Shown> main = startedMainWindow(screen, user, run.pid, 0);
    ASSERT_TRUE(main) << readAll(user.out("run.err"));
    const auto awaitMessage = [&](const std::string& title) {
        std::optional<Shown> message;
        EXPECT_TRUE(eventually([&] {
            message = screen.message(run.pid);
            return (message && message->title == title) || !stillRuns(run.pid);
        })) << "no window titled \"" << title << "\"; its windows: " << windowList(screen.of(run.pid))
            << "\nits log:\n" << logText(rootOf(user) / "Sorvane.log");
        if (message) screen.askToClose(message->id);
        EXPECT_TRUE(eventually([&] { return !screen.message(run.pid); }));
    };

    ASSERT_TRUE(chooseMenuItem(screen, server.display(), main->id, expected, 13073));
    awaitMessage("About Sorvane");

    // The build lays the manual out beside the program, as an installation
    // does: the opener is handed it (a missing one is said in a message,
    // which the application's own tests check).
    ASSERT_TRUE(chooseMenuItem(screen, server.display(), main->id, expected, 13072));
    ASSERT_TRUE(eventually([&] { return occurrences(readAll(opened), "\n") >= 1; })) << "the opener was started";
    EXPECT_NE(readAll(opened).find("Sorvane 2 Manual.pdf"), std::string::npos) << readAll(opened);

    ASSERT_TRUE(chooseMenuItem(screen, server.display(), main->id, expected, 13093));
    awaitMessage("");
    // The log's line may reach the file after the message is up.
    EXPECT_TRUE(eventually([&] {
        return logText(rootOf(user) / "Sorvane.log").find("The desktop's opener ended with 3") != std::string::npos;
    })) << logText(rootOf(user) / "Sorvane.log");

    ASSERT_TRUE(chooseMenuItem(screen, server.display(), main->id, expected, 13071));
    ASSERT_TRUE(eventually([&] { return occurrences(readAll(opened), "\n") >= 3; })) << "the opener was started";

    ASSERT_TRUE(chooseMenuItem(screen, server.display(), main->id, expected, 13060));
    const int screenWidth = DisplayWidth(screen.x(), DefaultScreen(screen.x()));
    const int screenHeight = DisplayHeight(screen.x(), DefaultScreen(screen.x()));
    EXPECT_TRUE(eventually([&] {
        const auto now = screen.mainWindow(run.pid);
        return now && now->width == screenWidth && now->height == screenHeight;
    })) << "full screen";

    screen.askToClose(main->id);
    EXPECT_EQ(waitForExit(run.pid), 0) << readAll(user.out("run.err"));
    EXPECT_NE(readAll(user.out("run.err")).find("Threads at exit: 1 ("), std::string::npos) << readAll(user.out("run.err"));
    EXPECT_EQ(storedSetting(user, "View.Window.Size.X"), std::to_string(main->width)) << "the window's own size";
    EXPECT_EQ(storedSetting(user, "View.Window.Size.Y"), std::to_string(main->height));
}
