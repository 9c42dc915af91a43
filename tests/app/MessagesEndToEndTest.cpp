// The built program's messages at start as a new user meets them: a
// settings file found damaged is told in a message drawn whole (the dialog
// grows past the message box's five lines to the backup's name and "back at
// their defaults"), and a data folder on a full disk is told with the cause
// the system gave ("No space left on device") after the table's words.

#include "tests/app/ProgramRun.h"
#include "tests/app/ProgramScreen.h"
#include "tests/app/ProgramSession.h"
#include "tests/app/RowPictures.h"
#include "tests/support/XScreenshot.h"
#include "tests/support/XvfbTestServer.h"
#include "Base/GUI/Dialogs/MessageDialog.h"
#include "Base/GUI/Dialogs/ToolkitDialogs.h"
#include "Base/Utils/StringTables.h"
#include "libs/gp/Resources.h"
#include "libs/tkl/Init_TKL.h"
#include "libs/uia/Picture.h"

#include <X11/Xlib.h>
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

using namespace ProgramRun;
using ProgramScreen::isDialog;
using ProgramScreen::Screen;
using ProgramScreen::Shown;

namespace MessagesEndToEnd {

// The message box as the program draws it for `text`, drawn here from the
// program's resources.
struct DrawnMessage {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;
};

bool drawMessage(const Hcy::GP::String& text, DrawnMessage& out)
{
    RowPictures::Module module;
    module.setInstance(&Hcy::GP::programResources());
    const bool started = Hcy::TKL::initToolkit(Hcy::TKL::kTKLInterfaceVersion, Hcy::TKL::kTKLLibraryVersion);
    bool drawn = false;
    {
        ToolkitDialogs dialogs;
        Hcy::UIA::Picture picture;
        drawn = dialogs.drawMessage(MessageDialog(text, MessageDialog::TypeMessage), picture);
        if (drawn) {
            out.width = picture.width();
            out.height = picture.height();
            for (int32_t y = 0; y < out.height; ++y)
                for (int32_t x = 0; x < out.width; ++x) out.pixels.push_back(picture.pixel(x, y));
        }
    }
    if (started) Hcy::TKL::exitToolkit();
    module.setInstance(nullptr);
    return drawn;
}

// A string-table text with its "%s" filled in, one after the other.
Hcy::GP::String tableText(const char* id, const std::vector<std::string>& parts)
{
    StringTable::loadDefaultTables(nullptr);
    Hcy::GP::String text = StringTable::lookup(id);
    for (const std::string& part : parts) {
        const size_t at = text.find(u"%s");
        if (at != Hcy::GP::String::npos) text.replace(at, 2, Hcy::GP::toWideString(part));
    }
    return text;
}

// The first viewable child of a dialog: where its form is drawn.
::Window innerWindow(Display* x, ::Window dialog)
{
    ::Window root = 0, parent = 0, *children = nullptr, inner = 0;
    unsigned count = 0;
    if (XQueryTree(x, dialog, &root, &parent, &children, &count))
        for (unsigned i = 0; i < count && !inner; ++i) {
            XWindowAttributes a{};
            if (XGetWindowAttributes(x, children[i], &a) && a.map_state == IsViewable) inner = children[i];
        }
    if (children) XFree(children);
    return inner;
}

// The program's message dialog and the window of its form, once shown;
// nothing when the program ended first.
struct ShownMessage {
    ::Window dialog = 0, form = 0;
    int width = 0, height = 0;
};

std::optional<ShownMessage> awaitMessage(Screen& screen, pid_t pid)
{
    ShownMessage shown;
    eventually([&] {
        for (const Shown& w : screen.of(pid)) {
            if (!isDialog(screen.x(), w.id) || Screen::isProgress(w.title)) continue;
            const ::Window form = innerWindow(screen.x(), w.id);
            XWindowAttributes a{};
            if (!form || !XGetWindowAttributes(screen.x(), form, &a)) continue;
            shown = ShownMessage{w.id, form, a.width, a.height};
            return true;
        }
        return !stillRuns(pid);
    });
    if (!shown.form) return std::nullopt;
    return shown;
}

// Whether the dialog's form shows the picture, pixel for pixel (once its
// drawing has settled; its bottom row left out, as the message box's other
// end-to-end test leaves it); why not in `why`.
bool showsPicture(const std::string& display, const ShownMessage& shown, const DrawnMessage& expected, std::string& why)
{
    why = "the dialog's form is " + std::to_string(shown.width) + "x" + std::to_string(shown.height) +
          ", the message drawn whole " + std::to_string(expected.width) + "x" + std::to_string(expected.height);
    if (shown.width != expected.width || shown.height != expected.height) return false;
    return eventually([&] {
        TestSupport::XScreenshot shot(display, shown.form, 0, 0, expected.width, expected.height - 1);
        if (!shot.valid()) return false;
        const auto differs = shot.differences(expected.pixels.data(), expected.width, 100000);
        if (!differs.empty())
            why = std::to_string(differs.size()) + " pixels differ, the first at (" +
                  std::to_string(differs.front().first) + ", " + std::to_string(differs.front().second) + ")";
        return differs.empty();
    });
}

// Light pixels (the dialog's text) in a band of the form's rows.
int textPixelsIn(const std::string& display, const ShownMessage& shown, int left, int top, int right, int bottom)
{
    TestSupport::XScreenshot shot(display, shown.form, 0, 0, shown.width, shown.height);
    if (!shot.valid()) return -1;
    int count = 0;
    for (int y = std::max(top, 0); y < std::min(bottom, shown.height); ++y)
        for (int x = std::max(left, 0); x < std::min(right, shown.width); ++x) {
            const uint32_t p = shot.pixel(x, y);
            if (((p >> 16) & 0xFF) >= 0xC0 && ((p >> 8) & 0xFF) >= 0xC0 && (p & 0xFF) >= 0xC0) ++count;
        }
    return count;
}

// The message box form's height (five lines of text) and where its text
// ends above its bottom edge: the check box and button rows below it.
constexpr int kFiveLineHeight = 165;
constexpr int kTextEndAboveBottom = 69;

// A tmpfs of its own at a folder, in a mount namespace of the test's own
// (so that nothing of it is seen outside the test, and it goes with the
// test's process), as the programs the test starts see it; why it could
// not be made in `why`.
class SmallDisk {
public:
    SmallDisk(const fs::path& at, const char* size) : m_at(at)
    {
        if (::unshare(CLONE_NEWNS) != 0) {
            m_why = std::string("no mount namespace of its own (") + std::strerror(errno) + ")";
            return;
        }
        if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            m_why = std::string("the mounts could not be made private (") + std::strerror(errno) + ")";
            return;
        }
        const std::string options = std::string("size=") + size + ",mode=0755";
        if (::mount("tmpfs", at.c_str(), "tmpfs", 0, options.c_str()) != 0) {
            m_why = std::string("tmpfs could not be mounted (") + std::strerror(errno) + ")";
            return;
        }
        m_mounted = true;
    }
    ~SmallDisk()
    {
        if (m_mounted) ::umount2(m_at.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    bool mounted() const { return m_mounted; }
    const std::string& why() const { return m_why; }
    // Writes a file until the disk takes no byte more; whether it is full.
    bool fill() const
    {
        std::FILE* out = std::fopen((m_at / "filler").c_str(), "wb");
        if (!out) return false;
        const std::vector<char> block(4096, 'x');
        while (std::fwrite(block.data(), 1, block.size(), out) == block.size()) {
        }
        std::fclose(out);
        std::FILE* more = std::fopen((m_at / "one-byte-more").c_str(), "wb");
        if (!more) return true;
        const bool refused = std::fputc('x', more) == EOF || std::fflush(more) != 0;
        std::fclose(more);
        return refused;
    }

private:
    fs::path m_at;
    bool m_mounted = false;
    std::string m_why;
};

} // namespace MessagesEndToEnd

// A settings file cut short: the message that says so is drawn whole, the
// file's name, "was damaged", the copy's name and "The settings past the
// damage are back at their defaults." (it used to stop after five lines,
// before the copy's name): the dialog is taller than the five-line box, its
// last line's band holds text, and it shows the message as the message box
// draws that whole text.
TEST(SorvaneMessages, ADamagedSettingsFileIsToldInAMessageDrawnWhole)
{
    using namespace MessagesEndToEnd;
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

    Running run;
    run.pid = user.start("damaged", server.display());
    const std::optional<ShownMessage> shown = awaitMessage(screen, run.pid);
    ASSERT_TRUE(shown) << readAll(user.out("damaged.err"));
    // The copy's name, as the log tells it.
    std::smatch match;
    std::string log;
    ASSERT_TRUE(eventually([&] {
        log = logText(rootOf(user) / "Sorvane.log");
        return std::regex_search(log, match, std::regex("was damaged[^\n]*kept as \"([^\"]+)\""));
    })) << log;
    const Hcy::GP::String text = tableText("IDS_MSG_SETTINGS_FILE_DAMAGED", {settings.string(), match[1].str()});
    ASSERT_NE(Hcy::GP::toUtf8(text).find("back at their defaults."), std::string::npos);

    EXPECT_GT(shown->height, kFiveLineHeight) << "the dialog grows past the message box's five lines";
    // The last line ("... back at their defaults.") just above the buttons.
    const int textEnd = shown->height - kTextEndAboveBottom;
    EXPECT_GT(textPixelsIn(server.display(), *shown, 68, textEnd - 15, 398, textEnd), 30)
        << "the text's last line is drawn";
    DrawnMessage expected;
    ASSERT_TRUE(drawMessage(text, expected)) << "the message box could not be drawn here";
    std::string why;
    EXPECT_TRUE(showsPicture(server.display(), *shown, expected, why))
        << "the dialog shows the whole message: " << Hcy::GP::toUtf8(text) << "\n" << why;

    screen.askToClose(shown->dialog);
    const std::optional<Shown> main = startedMainWindow(screen, user, run.pid, 1);
    ASSERT_TRUE(main) << readAll(user.out("damaged.err"));
    screen.askToClose(main->id);
    EXPECT_EQ(waitForExit(run.pid), 0);
}

// The home folder on a disk with no space left: the start cannot begin its
// log, and says so with the words of the string table (the text is the
// Part's: "... could not be accessed and is propably write protected.") and
// after them the cause the system gave, "No space left on device", in the
// message drawn and on standard error; the start ends with a failure code.
TEST(SorvaneMessages, AFullDiskAtStartIsToldWithTheSystemsCause)
{
    using namespace MessagesEndToEnd;
    REQUIRE_XVFB(server);
    Screen screen(server.display());
    ASSERT_NE(screen.x(), nullptr);
    User user;
    SmallDisk disk(user.home(), "64k");
    if (!disk.mounted())
        GTEST_SKIP() << "a full disk cannot be made here (a tmpfs of 64 KiB mounted as the home folder, which needs "
                        "the right to mount in a mount namespace of the test's own): "
                     << disk.why();
    ASSERT_TRUE(disk.fill()) << "the small disk could not be filled";

    Running run;
    run.pid = user.start("full", server.display());
    ASSERT_GT(run.pid, 0);
    const std::optional<ShownMessage> shown = awaitMessage(screen, run.pid);
    ASSERT_TRUE(shown) << "no message before the end: " << readAll(user.out("full.err"));
    const fs::path logFile = rootOf(user) / "Sorvane.log";
    const Hcy::GP::String words = tableText("IDS_MSG_ERR_INIT_LOGFILE", {logFile.string()});
    ASSERT_EQ(Hcy::GP::toUtf8(words), "Could not initialize Sorvane. Logfile \"" + logFile.string() +
                                          "\" could not be accessed and is propably write protected.")
        << "the Part's words";
    const Hcy::GP::String text = words + u"\nNo space left on device";
    DrawnMessage expected;
    ASSERT_TRUE(drawMessage(text, expected)) << "the message box could not be drawn here";
    std::string why;
    EXPECT_TRUE(showsPicture(server.display(), *shown, expected, why))
        << "the dialog shows the table's words and the cause: " << Hcy::GP::toUtf8(text) << "\n" << why;

    screen.askToClose(shown->dialog);
    const int code = waitForExit(run.pid);
    run.pid = -1;
    EXPECT_NE(code, 0) << "a refused start";
    EXPECT_NE(code, -1) << "it ended";
    const std::string said = readAll(user.out("full.err"));
    EXPECT_NE(said.find("could not be accessed and is propably write protected.\nNo space left on device"),
              std::string::npos)
        << said;
}
