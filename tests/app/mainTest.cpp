// The built program as a user starts it: temporary home, configuration and
// runtime folders, an Xvfb server of the test's own, and two processes.

#include "Base/App/InstanceBlock.h"
#include "libs/gp/Registry.h"
#include "libs/uia/DisplayX11.h"
#include "libs/uia/NumLock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/app/ProgramRun.h"
#include "tests/support/TempDir.h"
#include "tests/support/XTestHand.h"

#include <X11/keysym.h>
#include "tests/support/XvfbTestServer.h" // also declares environ

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using namespace ProgramRun;


// Whether some process holds the block (the first instance's lock).
bool blockHeld(const fs::path& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0;
    ::close(fd);
    return held;
}

struct BlockBytes {
    unsigned char bytes[InstanceBlock::kSize] = {};
    bool read(const fs::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        return bool(in.read(reinterpret_cast<char*>(bytes), sizeof bytes));
    }
    uint16_t flag() const { return uint16_t(bytes[0] | bytes[1] << 8); }
    Hcy::GP::String text() const { return InstanceBlock::readText(bytes); }
};

void writeFlag(const fs::path& path, uint16_t flag)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    const unsigned char bytes[2] = {uint8_t(flag), uint8_t(flag >> 8)};
    EXPECT_EQ(::pwrite(fd, bytes, 2, 0), 2);
    ::close(fd);
}

// The program's windows come and go while the test looks at them: a window
// gone between two requests is not an error of the test's.
int ignoreXErrors(Display*, XErrorEvent*) { return 0; }

// What a second start says on the terminal.
const std::string kHandedMessage = "Sorvane is already running: \"";
const char* kFrontMessage = "Sorvane is already running: its window was asked to come to the front.";
const char* kAnyInstanceMessage = "Sorvane is already running";

} // namespace

TEST(SorvaneProgram, WithoutADisplayItSaysSoAndEndsWithOneBeforeWritingData)
{
    User user;
    const struct {
        std::string display;
        std::string message;
    } cases[] = {
        {"", "Sorvane needs an X display: DISPLAY is not set.\n"},
        {":9998", "Sorvane needs an X display: \":9998\" cannot be opened.\n"},
    };
    for (const auto& c : cases) {
        const pid_t pid = user.start("nodisplay", c.display);
        ASSERT_GT(pid, 0);
        EXPECT_EQ(waitForExit(pid), 1) << c.display;
        EXPECT_NE(readAll(user.out("nodisplay.err")).find(c.message), std::string::npos)
            << readAll(user.out("nodisplay.err"));
        EXPECT_FALSE(fs::exists(user.home() / "Documents")) << "no data folder";
        EXPECT_FALSE(fs::exists(user.home() / ".local/share")) << "no data folder";
        EXPECT_FALSE(fs::exists(user.blockPath())) << "no instance block";
    }
}

TEST(SorvaneProgram, ASecondInstanceHandsItsFileToTheFirstAndEnds)
{
    REQUIRE_XVFB(server);
    User user;
    const pid_t first = user.start("first", server.display());
    ASSERT_GT(first, 0);
    ASSERT_TRUE(eventually([&] { return blockHeld(user.blockPath()) || !stillRuns(first); }));
    ASSERT_TRUE(stillRuns(first)) << readAll(user.out("first.err"));

    // With a file argument: the message, exit code 0, the argument in the
    // block, and the first instance's tick takes the flag back to 0.
    const std::string file = (user.home() / "Music/Über Track.wav").string();
    fs::create_directories(user.home() / "Music");
    std::ofstream(file) << "RIFF";
    const pid_t second = user.start("second", server.display(), {file});
    EXPECT_EQ(waitForExit(second), 0);
    EXPECT_NE(readAll(user.out("second.err")).find(kHandedMessage + file + "\" was handed to it"), std::string::npos)
        << readAll(user.out("second.err"));
    BlockBytes block;
    ASSERT_TRUE(eventually([&] { return block.read(user.blockPath()) && block.flag() == 0 && !block.text().empty(); }));
    EXPECT_EQ(Hcy::GP::toUtf8(block.text()), file);

    // Without one: it asks the first to come to the front (flag 3), which
    // the first's tick takes back to 0; the text is left as it was.
    const pid_t third = user.start("third", server.display());
    EXPECT_EQ(waitForExit(third), 0);
    EXPECT_NE(readAll(user.out("third.err")).find(kFrontMessage), std::string::npos) << readAll(user.out("third.err"));
    EXPECT_TRUE(eventually([&] { return block.read(user.blockPath()) && block.flag() == 0; }));
    EXPECT_EQ(Hcy::GP::toUtf8(block.text()), file);

    // A bring-to-front request from outside is taken back to 0 as well.
    writeFlag(user.blockPath(), InstanceBlock::FlagBringToFront);
    EXPECT_TRUE(eventually([&] { return block.read(user.blockPath()) && block.flag() == 0; }));

    EXPECT_TRUE(stillRuns(first)) << "the first instance is untouched";
    EXPECT_EQ(readAll(user.out("first.err")).find(kAnyInstanceMessage), std::string::npos);

    // A first instance that is killed leaves the block file but not its
    // lock: the next start is a first instance again.
    ::kill(first, SIGKILL);
    ::waitpid(first, nullptr, 0);
    const pid_t next = user.start("next", server.display(), {"/music/a.mp3"});
    ASSERT_GT(next, 0);
    EXPECT_TRUE(eventually([&] { return blockHeld(user.blockPath()) || !stillRuns(next); }));
    EXPECT_TRUE(stillRuns(next)) << readAll(user.out("next.err"));
    EXPECT_EQ(readAll(user.out("next.err")).find(kAnyInstanceMessage), std::string::npos);
    ::kill(next, SIGKILL);
    ::waitpid(next, nullptr, 0);
}

TEST(SorvaneProgram, TheStartAppliesTheUsersNumLockState)
{
    REQUIRE_XVFB(server);
    User user;
    // The user's stored state: off.
    Hcy::GP::setUserStoreFolder((user.home() / ".config").string());
    Hcy::GP::Registry::open("Sorvane Atlas 2", "Sorvane Atlas 2 2.1.2");
    ASSERT_TRUE(Hcy::GP::Registry::writeBool("KeyboardNumLock", false, 0));
    Hcy::GP::Registry::close();
    Hcy::GP::setUserStoreFolder("");

    ASSERT_TRUE(Hcy::UIA::connectDisplayX11(server.display().c_str()));
    ASSERT_TRUE(Hcy::UIA::setNumLockState(true));
    const pid_t program = user.start("numlock", server.display());
    ASSERT_GT(program, 0);
    EXPECT_TRUE(eventually([&] {
        bool on = true;
        return Hcy::UIA::readNumLockState(on) && !on;
    })) << readAll(user.out("numlock.err"));
    EXPECT_TRUE(stillRuns(program));

    // Ended as a session's end does, once the start has completed: the
    // state found at the start comes back, and the user's state at the quit
    // is what the next start applies.
    const fs::path log = user.home() / "Documents/Halcyra/Sorvane 2.1.2/Sorvane.log";
    ASSERT_TRUE(eventually([&] {
        return readAll(log).find(kStartCompleted) != std::string::npos || !stillRuns(program);
    }));
    ::kill(program, SIGTERM);
    EXPECT_EQ(waitForExit(program), 0) << readAll(user.out("numlock.err"));
    bool restored = false;
    EXPECT_TRUE(Hcy::UIA::readNumLockState(restored) && restored) << "the state found at the start";
    Hcy::GP::setUserStoreFolder((user.home() / ".config").string());
    Hcy::GP::Registry::open("Sorvane Atlas 2", "Sorvane Atlas 2 2.1.2");
    bool stored = true;
    EXPECT_TRUE(Hcy::GP::Registry::readBool("KeyboardNumLock", true, stored, 0) && !stored);
    Hcy::GP::Registry::close();
    Hcy::GP::setUserStoreFolder("");
    Hcy::UIA::disconnectDisplayX11();
}




TEST(SorvaneProgram, AFirstStartMakesItsFoldersAndAQuitWritesItsFilesBack)
{
    REQUIRE_XVFB(server);
    User user;
    const fs::path root = user.home() / "Documents/Halcyra/Sorvane 2.1.2";
    // Started, running, then ended by SIGTERM as a session's end does, or
    // by SIGINT as Ctrl+C in its terminal does: both quit as a close does.
    auto runOnce = [&](const std::string& name, int signal) {
        // The signal comes once the start has completed (the collection
        // loaded, the start's audio device opened): the log says so. A
        // signal during the start ends the program without writing back.
        const auto completedStarts = [&] {
            const std::string log = readAll(root / "Sorvane.log");
            size_t count = 0;
            for (size_t at = log.find(kStartCompleted); at != std::string::npos;
                 at = log.find(kStartCompleted, at + 1))
                ++count;
            return count;
        };
        const size_t before = completedStarts();
        const pid_t program = user.start(name, server.display());
        ASSERT_GT(program, 0);
        ASSERT_TRUE(eventually([&] { return completedStarts() > before || !stillRuns(program); }));
        ASSERT_TRUE(stillRuns(program)) << readAll(user.out(name + ".err"));
        ::kill(program, signal);
        EXPECT_EQ(waitForExit(program), 0) << readAll(user.out(name + ".err"));
        // The log was closed as the program ended: its last line says so.
        const std::string log = readAll(root / "Sorvane.log");
        EXPECT_LT(log.rfind(utf16("Start-up completed.")), log.rfind(utf16("<<< LOG CLOSE, ")));
    };

    runOnce("first", SIGTERM);
    // The data folder with the user's folders, the log, the settings file
    // written back with this version, and the collection file (no backup of
    // a first store).
    EXPECT_TRUE(fs::is_directory(root / "Settings"));
    EXPECT_TRUE(fs::is_directory(root / "History"));
    EXPECT_TRUE(fs::is_directory(user.home() / "Music/Sorvane/Recordings"));
    EXPECT_TRUE(fs::is_directory(user.home() / "Music/Sorvane/Samples"));
    const std::string settings = readAll(root / "Sorvane Settings.qsi");
    EXPECT_NE(settings.find("Version"), std::string::npos) << settings.substr(0, 400);
    // What the start filled in is in the file.
    for (const std::string& entry :
         {"\"Browser.Dir.Root\" Type=\"3\" Value=\"" + root.string() + "/\"",
          "\"Browser.Dir.Recordings\" Type=\"3\" Value=\"" + (user.home() / "Music/Sorvane/Recordings").string() + "\"",
          "\"Browser.Dir.Loops\" Type=\"3\" Value=\"" + (user.home() / "Music/Sorvane/Samples").string() + "\"",
          std::string("\"Version\" Type=\"1\" Value=\"3\"")})
        EXPECT_NE(settings.find(entry), std::string::npos) << entry;
    EXPECT_EQ(fs::status(root / "Sorvane Settings.qsi").permissions() & fs::perms::others_read, fs::perms::none);
    EXPECT_TRUE(fs::is_regular_file(root / "collection.kxl"));
    EXPECT_FALSE(fs::exists(root / "collectionNew.kxl"));
    EXPECT_EQ(filesIn(root / "Backup/Collection"), 0u);
    EXPECT_EQ(filesIn(root / "Backup/Settings"), 0u) << "no conversion of a missing file";
    StoredValues values = readStoredValues(user);
    EXPECT_EQ(values.run, 1);
    EXPECT_TRUE(values.scanInitial);
    EXPECT_TRUE(values.kxl);
    EXPECT_FALSE(values.mp3);
    EXPECT_EQ(values.root, root.string());

    // The second start counts itself and reads the settings of this version
    // (no backup, no message); its collection did not change, so the quit
    // leaves the file as it was (its bytes and its time) and makes no backup.
    const std::string collection = readAll(root / "collection.kxl");
    const auto longAgo = fs::file_time_type::clock::now() - std::chrono::hours(30);
    fs::last_write_time(root / "collection.kxl", longAgo);
    runOnce("second", SIGINT);
    EXPECT_EQ(readStoredValues(user).run, 2);
    EXPECT_EQ(filesIn(root / "Backup/Settings"), 0u);
    EXPECT_EQ(filesIn(root / "Backup/Collection"), 0u);
    EXPECT_EQ(readAll(root / "collection.kxl"), collection);
    EXPECT_EQ(fs::last_write_time(root / "collection.kxl"), longAgo);
    EXPECT_FALSE(fs::exists(root / "collectionNew.kxl"));
}

TEST(SorvaneProgram, ASignalToEndWhileTheStartAsksDropsTheQuestionAndMakesNoFolder)
{
    REQUIRE_XVFB(server);
    User user;
    // A music folder that is gone: the start asks whether to make it.
    const fs::path root = user.home() / "Documents/Halcyra/Sorvane 2.1.2";
    const fs::path gone = user.home() / "Music/gone";
    fs::create_directories(root);
    std::ofstream(root / "Sorvane Settings.qsi")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?>\n<HcyXML><SorvaneSettings>"
           "<Entry Name=\"Browser.Dir.Music\" Type=\"7\" Value=\""
        << gone.string() << "\"></Entry>\n<Entry Name=\"Version\" Type=\"1\" Value=\"3\"></Entry>\n"
        << "</SorvaneSettings></HcyXML>\n";

    TestSupport::XTestHand screen(server.display());
    XSetErrorHandler(ignoreXErrors);
    const pid_t program = user.start("asked", server.display());
    ASSERT_GT(program, 0);
    // The question is the only window shown.
    ASSERT_TRUE(eventually([&] {
        const ::Window top = screen.topmost();
        return (top && screen.viewable(top)) || !stillRuns(program);
    }));
    ASSERT_TRUE(stillRuns(program)) << readAll(user.out("asked.err"));
    ::kill(program, SIGTERM);
    EXPECT_EQ(waitForExit(program), 0) << readAll(user.out("asked.err"));
    EXPECT_FALSE(fs::exists(gone));
    // The quit still wrote the settings back, the music folder as it was.
    EXPECT_NE(readAll(root / "Sorvane Settings.qsi").find("Value=\"" + gone.string() + "\""), std::string::npos);
}

TEST(SorvaneProgram, AnOlderSettingsFileIsBackedUpAndTheUserToldOnce)
{
    REQUIRE_XVFB(server);
    User user;
    const fs::path root = user.home() / "Documents/Halcyra/Sorvane 2.1.2";
    fs::create_directories(root);
    // Written by an older version: no "Version".
    std::ofstream(root / "Sorvane Settings.qsi")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?>\n<HcyXML><SorvaneSettings>"
           "<Entry Name=\"Proxy.Port\" Type=\"1\" Value=\"3128\"></Entry>\n</SorvaneSettings></HcyXML>\n";

    TestSupport::XTestHand hand(server.display());
    XSetErrorHandler(ignoreXErrors);
    const pid_t first = user.start("older", server.display());
    ASSERT_GT(first, 0);
    // The message is drawn; the user presses Return over it.
    ASSERT_TRUE(eventually([&] {
        const ::Window top = hand.topmost();
        return (top && hand.viewable(top)) || !stillRuns(first);
    }));
    ASSERT_TRUE(stillRuns(first)) << readAll(user.out("older.err"));
    const ::Window dialog = hand.topmost();
    int x = 0, y = 0;
    ::Window child = 0;
    XTranslateCoordinates(hand.get(), dialog, DefaultRootWindow(hand.get()), 20, 20, &x, &y, &child);
    hand.moveTo(x, y);
    // The message's form takes the keyboard focus (into its window inside
    // the message's frame) on a tick after the message shows; a Return
    // before that reaches the frame, which takes only Escape.
    ASSERT_TRUE(eventually([&] {
        ::Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        const ::Window focus = hand.focus();
        if (focus == None || focus == PointerRoot || !XQueryTree(hand.get(), focus, &root, &parent, &children, &count))
            return false;
        if (children) XFree(children);
        return parent != root && parent != None;
    })) << "no form took the keyboard";
    hand.tap(XK_Return);
    EXPECT_TRUE(eventually([&] { return hand.topmost() != dialog; })) << "answered";
    EXPECT_EQ(filesIn(root / "Backup/Settings"), 1u);
    ::kill(first, SIGTERM);
    EXPECT_EQ(waitForExit(first), 0) << readAll(user.out("older.err"));
    const std::string settings = readAll(root / "Sorvane Settings.qsi");
    EXPECT_NE(settings.find("\"Proxy.Port\" Type=\"1\" Value=\"3128\""), std::string::npos);
    EXPECT_NE(settings.find("\"Version\" Type=\"1\" Value=\"3\""), std::string::npos);

    // Converted once: the next start neither backs up nor asks (an open
    // question would be closed by the signal, but its backup would stay).
    // The log grows when it is opened, after the signal handler is in place.
    const std::uintmax_t logBefore = fs::file_size(root / "Sorvane.log");
    const pid_t second = user.start("converted", server.display());
    ASSERT_GT(second, 0);
    ASSERT_TRUE(eventually([&] {
        std::error_code error;
        return fs::file_size(root / "Sorvane.log", error) > logBefore || !stillRuns(second);
    }));
    ::kill(second, SIGTERM);
    EXPECT_EQ(waitForExit(second), 0) << readAll(user.out("converted.err"));
    EXPECT_EQ(filesIn(root / "Backup/Settings"), 1u);
}

namespace {

// Asks every viewable top-level window to close, as a window manager does
// (WM_DELETE_WINDOW); how many were asked.
int closeTopWindows(TestSupport::XTestHand& screen)
{
    Display* display = screen.get();
    const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
    const Atom deleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", False);
    ::Window root = 0, parent = 0;
    ::Window* children = nullptr;
    unsigned int count = 0;
    int asked = 0;
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
        for (unsigned int i = 0; i < count; ++i) {
            if (!screen.viewable(children[i])) continue;
            XEvent event{};
            event.xclient.type = ClientMessage;
            event.xclient.window = children[i];
            event.xclient.message_type = protocols;
            event.xclient.format = 32;
            event.xclient.data.l[0] = long(deleteWindow);
            event.xclient.data.l[1] = CurrentTime;
            XSendEvent(display, children[i], False, NoEventMask, &event);
            ++asked;
        }
    }
    if (children) XFree(children);
    XSync(display, False);
    return asked;
}

} // namespace

// The windows closed as soon as they show, while the program still starts:
// it ends cleanly, without a crash, with no half-written file.
TEST(SorvaneProgram, WindowsClosedDuringTheStartEndItCleanly)
{
    REQUIRE_XVFB(server);
    User user;
    const fs::path root = user.home() / "Documents/Halcyra/Sorvane 2.1.2";
    TestSupport::XTestHand screen(server.display());
    XSetErrorHandler(ignoreXErrors);
    const pid_t program = user.start("closed", server.display());
    ASSERT_GT(program, 0);
    // Its exit status is taken where it is seen to end (a second wait would
    // find nothing).
    int status = -1;
    const auto ended = [&] {
        int raw = 0;
        if (::waitpid(program, &raw, WNOHANG) != program) return false;
        status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        return true;
    };
    ASSERT_TRUE(eventually([&] { return closeTopWindows(screen) > 0 || ended(); }));
    // Whatever window the start shows next is asked to close as well.
    const bool closed = status >= 0 || eventually([&] {
        closeTopWindows(screen);
        return ended();
    });
    if (!closed) {
        ::kill(program, SIGTERM);
        status = waitForExit(program);
    }
    EXPECT_EQ(status, 0) << readAll(user.out("closed.err"));
    EXPECT_TRUE(closed) << "closing its windows ends it";
    EXPECT_EQ(filesIn(root / "Crashlogs"), 0u);
    EXPECT_FALSE(fs::exists(root / "collectionNew.kxl"));
    if (fs::exists(root / "Sorvane Settings.qsi")) {
        EXPECT_NE(readAll(root / "Sorvane Settings.qsi").find("</HcyXML>"), std::string::npos) << "written whole";
    }
}
