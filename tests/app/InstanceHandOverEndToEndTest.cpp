// One instance per user, as a user meets it: a second `sorvane file.wav`
// (typed in a folder of its own, the name relative) hands the file to the
// running program, which loads it into deck A and comes to the front over
// whatever covered it; the second says on the terminal what it did. A start
// without a file brings the window forward too, and one naming no file says
// so and ends with 1. A runtime folder on a full tmpfs, where the block's
// page cannot be backed, costs the hand-over but crashes neither instance.

#include "tests/app/ProgramRun.h"
#include "tests/app/ProgramScreen.h"
#include "tests/app/ProgramSession.h"
#include "tests/support/XvfbTestServer.h"

#include <X11/Xlib.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

using namespace ProgramRun;

namespace {

// The top-level window that is mapped and above every other mapped one.
::Window topmostViewable(Display* x)
{
    ::Window root = 0, parent = 0, *children = nullptr, top = 0;
    unsigned int count = 0;
    if (XQueryTree(x, DefaultRootWindow(x), &root, &parent, &children, &count)) {
        for (unsigned int i = count; i-- > 0 && !top;) {
            XWindowAttributes a{};
            if (XGetWindowAttributes(x, children[i], &a) && a.map_state == IsViewable) top = children[i];
        }
    }
    if (children) XFree(children);
    return top;
}

// A window of another program, over the whole screen.
::Window coverScreen(Display* x)
{
    const int screen = DefaultScreen(x);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = BlackPixel(x, screen);
    const ::Window cover = XCreateWindow(x, DefaultRootWindow(x), 0, 0, unsigned(DisplayWidth(x, screen)),
                                         unsigned(DisplayHeight(x, screen)), 0, CopyFromParent, InputOutput,
                                         CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
    XMapRaised(x, cover);
    XSync(x, False);
    return cover;
}

// A start made in `folder`, as a user who typed the command there.
pid_t startIn(const User& user, const fs::path& folder, const std::string& name, const std::string& display,
              const std::vector<std::string>& args)
{
    const fs::path before = fs::current_path();
    fs::current_path(folder);
    const pid_t pid = user.start(name, display, args);
    fs::current_path(before);
    return pid;
}

} // namespace

TEST(SorvaneInstance, ASecondStartHandsItsFileToTheFirstWhichLoadsItAndComesToTheFront)
{
    REQUIRE_XVFB(server);
    User user;
    writeNullDeviceSettings(user);
    const fs::path music = user.home() / "Music";
    ASSERT_TRUE(writeShortTrack(music / "file.wav"));
    const fs::path log = rootOf(user) / "Sorvane.log";
    ProgramScreen::Screen screen(server.display());
    ASSERT_NE(screen.x(), nullptr);

    Running first;
    first.pid = user.start("first", server.display());
    ASSERT_GT(first.pid, 0);
    const std::optional<ProgramScreen::Shown> main = startedMainWindow(screen, user, first.pid);
    ASSERT_TRUE(main) << readAll(user.out("first.err"));

    // Another program's window covers it; the user types the command in
    // the folder of the track.
    const ::Window cover = coverScreen(screen.x());
    ASSERT_EQ(topmostViewable(screen.x()), cover);
    const pid_t second = startIn(user, music, "second", server.display(), {"file.wav"});
    ASSERT_GT(second, 0);
    EXPECT_EQ(waitForExit(second), 0) << "the request was carried out";
    const std::string whole = (music / "file.wav").string();
    EXPECT_NE(readAll(user.out("second.err")).find("Sorvane is already running: \"" + whole + "\" was handed to it"),
              std::string::npos)
        << readAll(user.out("second.err"));
    EXPECT_EQ(readAll(user.out("second.err")).find("Could not initialize"), std::string::npos);

    // The first loads it into deck A (the whole path: it runs in a folder
    // of its own) and plays it, and its window is mapped and on top.
    EXPECT_TRUE(eventually([&] {
        return logText(log).find("Deck A holds the file a second start handed over") != std::string::npos;
    })) << logText(log);
    EXPECT_NE(logText(log).find("Loading the file a second start handed over into deck A: \"" + whole + "\""),
              std::string::npos)
        << logText(log);
    EXPECT_TRUE(eventually([&] { return topmostViewable(screen.x()) == main->id; })) << "raised over the cover";

    // Without a file: the window comes forward again.
    XRaiseWindow(screen.x(), cover);
    XSync(screen.x(), False);
    ASSERT_EQ(topmostViewable(screen.x()), cover);
    const pid_t third = user.start("third", server.display());
    EXPECT_EQ(waitForExit(third), 0);
    EXPECT_NE(readAll(user.out("third.err")).find("Sorvane is already running: its window was asked to come to the front."),
              std::string::npos)
        << readAll(user.out("third.err"));
    EXPECT_TRUE(eventually([&] { return topmostViewable(screen.x()) == main->id; })) << "raised again";

    // A name that is no file: said here, nothing handed, exit code 1.
    const pid_t fourth = startIn(user, music, "fourth", server.display(), {"missing.wav"});
    EXPECT_EQ(waitForExit(fourth), 1);
    EXPECT_NE(readAll(user.out("fourth.err"))
                  .find("\"" + (music / "missing.wav").string() + "\" is not a file it can read, so nothing was handed"),
              std::string::npos)
        << readAll(user.out("fourth.err"));
    EXPECT_EQ(occurrences(logText(log), "A second start handed over"), 1u) << logText(log);

    XDestroyWindow(screen.x(), cover);
    XSync(screen.x(), False);
    ::kill(first.pid, SIGTERM);
    EXPECT_EQ(waitForExit(first.pid), 0);
    first.pid = -1;
}

namespace {

// A small tmpfs over a folder, taken away at the end (lazily: a program
// still running there keeps it until it ends).
class SmallTmpfs {
public:
    SmallTmpfs(const fs::path& at, const char* options) : m_at(at)
    {
        fs::create_directories(at);
        if (::mount("tmpfs", at.c_str(), "tmpfs", 0, options) == 0)
            m_mounted = true;
        else
            m_why = std::strerror(errno);
    }
    ~SmallTmpfs()
    {
        if (m_mounted) ::umount2(m_at.c_str(), MNT_DETACH);
    }
    bool mounted() const { return m_mounted; }
    const std::string& why() const { return m_why; }

private:
    fs::path m_at;
    bool m_mounted = false;
    std::string m_why;
};

// Writes into the folder until the file system is full.
bool fill(const fs::path& folder)
{
    const int fd = ::open((folder / "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const std::string page(4096, 'x');
    bool full = false;
    for (int i = 0; i < 4096 && !full; ++i) full = ::write(fd, page.data(), page.size()) < 0 && errno == ENOSPC;
    ::close(fd);
    return full;
}

} // namespace

TEST(SorvaneInstance, AFullRuntimeFolderCostsTheHandOverButCrashesNeitherStart)
{
    REQUIRE_XVFB(server);
    User user;
    writeNullDeviceSettings(user);
    const fs::path music = user.home() / "Music";
    ASSERT_TRUE(writeShortTrack(music / "file.wav"));
    // The user's runtime folder, as the session makes it, but small and full.
    const fs::path runtime = user.blockPath().parent_path().parent_path();
    SmallTmpfs tmpfs(runtime, ("size=16k,mode=0700,uid=" + std::to_string(::getuid())).c_str());
    if (!tmpfs.mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted here (" << tmpfs.why() << "): no full runtime folder";
    ASSERT_TRUE(fill(runtime));

    Running first;
    first.pid = user.start("first", server.display());
    ASSERT_GT(first.pid, 0);
    const fs::path log = rootOf(user) / "Sorvane.log";
    ASSERT_TRUE(eventually([&] {
        return occurrences(logText(log), "Start-up completed.") > 0 || !stillRuns(first.pid);
    })) << readAll(user.out("first.err"));
    ASSERT_TRUE(stillRuns(first.pid)) << "no SIGBUS: " << readAll(user.out("first.err"));
    EXPECT_NE(readAll(user.out("first.err")).find("no room for the instance block"), std::string::npos)
        << readAll(user.out("first.err"));

    // A second start finds the first (its lock) and cannot hand its file:
    // it says so and ends with 1, without a fault.
    const pid_t second = user.start("second", server.display(), {(music / "file.wav").string()});
    EXPECT_EQ(waitForExit(second), 1) << readAll(user.out("second.err"));
    EXPECT_NE(readAll(user.out("second.err")).find("Sorvane is already running, but its instance block cannot take a request"),
              std::string::npos)
        << readAll(user.out("second.err"));
    EXPECT_TRUE(stillRuns(first.pid));

    ::kill(first.pid, SIGTERM);
    EXPECT_EQ(waitForExit(first.pid), 0) << readAll(user.out("first.err"));
    first.pid = -1;
    EXPECT_EQ(filesIn(rootOf(user) / "Crashlogs"), 0u);
}
