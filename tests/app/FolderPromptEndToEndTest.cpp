// The folder prompt in the running program, as a new user meets it: the
// settings name a music folder that is gone, the start offers to create it
// (No), then the prompt asks for the folder. The user edits the prompt's
// field through XTest (typing, Left, Shift+Home, typing over the
// selection, or pasting another program's text with Ctrl+V); the field on
// the screen is the prompt drawn in the test's own process from the
// program's resources with the same text, caret and selection, in either
// phase of the caret's blink; Return, and the program starts with the
// folder typed.

#include "tests/app/ProgramRun.h"
#include "tests/app/ProgramScreen.h"
#include "tests/app/ProgramSession.h"

#include "Base/App/FolderPrompts.h"
#include "Base/GUI/Dialogs/ToolkitDialogs.h"
#include "libs/gp/Resources.h"
#include "libs/tkl/Init_TKL.h"
#include "libs/tkl/TextEditControl.h"
#include "libs/uia/Application.h"
#include "libs/uia/Events.h"
#include "libs/uia/Picture.h"
#include "tests/support/XScreenshot.h"
#include "tests/support/XSelectionPeer.h"
#include "tests/support/XTestHand.h"
#include "tests/support/XvfbTestServer.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

using namespace ProgramRun;
using ProgramScreen::isDialog;

namespace {

// Settings of this version on the null device whose music folder is
// `music` (a folder text, ending in "/").
void writeSettings(const User& user, const std::string& music)
{
    writeNullDeviceSettings(user, settingsEntry("Browser.Dir.Music", 7, music));
}

// A folder of the test's own with a short name of plain letters and digits
// ("/tmp/sp<pid><tag>"), so that typed it fits the prompt's field whole.
class ShortFolder {
public:
    explicit ShortFolder(const std::string& tag) : path("/tmp/sp" + std::to_string(::getpid()) + tag)
    {
        fs::create_directories(path);
    }
    ~ShortFolder()
    {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    std::string path;
};

// The prompt as the program's resources draw it, in this process: the
// field's text, its selection (anchor, end; equal for none) and caret, in
// both phases of the caret's blink, as 0xAARRGGBB rows.
struct PromptLook {
    int width = 0, height = 0;
    std::vector<uint32_t> caretShown, caretHidden;
};

class PromptRenderer {
public:
    PromptRenderer()
    {
        m_module.setInstance(&Hcy::GP::programResources());
        m_started = Hcy::TKL::initToolkit(Hcy::TKL::kTKLInterfaceVersion, Hcy::TKL::kTKLLibraryVersion);
        m_dialogs = std::make_unique<ToolkitDialogs>();
    }
    ~PromptRenderer()
    {
        m_dialogs.reset();
        if (m_started) Hcy::TKL::exitToolkit();
        m_module.setInstance(nullptr);
    }
    bool render(const std::u16string& text, int32_t anchor, int32_t end, int32_t caret, PromptLook& look)
    {
        for (bool shown : {true, false}) {
            Hcy::UIA::Picture picture;
            const bool drawn = m_dialogs->drawFolderPrompt(
                kSelectMusicMessage, u"/",
                [&](Hcy::TKL::TextEditControl& field) {
                    field.setTextString(text);
                    const Hcy::UIA::Rect r = field.getRect();
                    field.beginEdit(Hcy::UIA::Point{(r.left + r.right) / 2, (r.top + r.bottom) / 2});
                    field.clearSelection();
                    if (anchor != end) field.setSelection(anchor, end);
                    field.setCaret(caret);
                    // A blink tick turns the caret's phase.
                    if (field.caretVisible() != shown) field.handleEvent(Hcy::UIA::EventTimer, nullptr);
                },
                picture);
            if (!drawn) return false;
            look.width = picture.width();
            look.height = picture.height();
            std::vector<uint32_t>& pixels = shown ? look.caretShown : look.caretHidden;
            pixels.clear();
            for (int32_t y = 0; y < look.height; ++y)
                for (int32_t x = 0; x < look.width; ++x) pixels.push_back(picture.pixel(x, y));
        }
        return look.caretShown != look.caretHidden;
    }

private:
    class Module : public Hcy::UIA::AppModule {
    public:
        bool init() override { return true; }
        void exit(bool) override {}
    };
    Module m_module;
    bool m_started = false;
    std::unique_ptr<ToolkitDialogs> m_dialogs;
};

// The user: the program's dialogs on the screen, answered through XTest.
class Person {
public:
    Person(const std::string& display, pid_t pid) : m_display(display), m_screen(display), m_hand(display), m_pid(pid)
    {
    }
    TestSupport::XTestHand& hand() { return m_hand; }

    // Waits for a dialog of the program titled `title` (or, when `other`,
    // any other dialog but a progress window), with the keyboard in its form's window (the
    // one inside it), the pointer on it; that form window, or 0.
    ::Window dialogWithKeys(const std::string& title, bool other = false)
    {
        ::Window form = 0;
        const bool up = eventually([&] {
            for (const ProgramScreen::Shown& w : m_screen.of(m_pid)) {
                // Another title: none of the start's progress windows either.
                const bool wanted = other ? w.title != title && !ProgramScreen::Screen::isProgress(w.title)
                                          : w.title == title;
                if (!isDialog(m_screen.x(), w.id) || !wanted) continue;
                form = innerWindow(w.id);
                if (form && m_hand.within(m_hand.focus(), form)) {
                    pointAt(w.id);
                    return true;
                }
            }
            return !stillRuns(m_pid);
        });
        return up && stillRuns(m_pid) ? form : 0;
    }
    bool gone(::Window window)
    {
        return eventually([&] { return !m_hand.viewable(window); });
    }
    void type(const std::string& text)
    {
        for (const char c : text) {
            const bool upper = std::isupper(static_cast<unsigned char>(c)) != 0;
            if (upper) m_hand.down(XK_Shift_L);
            m_hand.tap(KeySym(upper ? std::tolower(static_cast<unsigned char>(c)) : c));
            if (upper) m_hand.up(XK_Shift_L);
        }
    }
    void withShift(KeySym key)
    {
        m_hand.down(XK_Shift_L);
        m_hand.tap(key);
        m_hand.up(XK_Shift_L);
    }
    void withCtrl(KeySym key)
    {
        m_hand.down(XK_Control_L);
        m_hand.tap(key);
        m_hand.up(XK_Control_L);
    }

    // Whether the form window comes to show the look in both phases of the
    // caret's blink (and nothing else once it has settled); why not in
    // `why`.
    bool showsInBothPhases(::Window form, const PromptLook& look, std::string& why)
    {
        // The rows the dialog shows of its form window: the dialog's size
        // is kept in two-pixel units, so a form of an odd height loses its
        // last row below the dialog's edge.
        const int height = std::min(look.height, visibleHeight(form));
        bool shown = false, hidden = false;
        const bool seen = eventually([&] {
            TestSupport::XScreenshot shot(m_display, form, 0, 0, look.width, height);
            if (!shot.valid()) return false;
            const auto onDiffers = shot.differences(look.caretShown.data(), look.width, 100000);
            const auto offDiffers = shot.differences(look.caretHidden.data(), look.width, 100000);
            shown = shown || onDiffers.empty();
            hidden = hidden || offDiffers.empty();
            if (!onDiffers.empty() && !offDiffers.empty()) {
                const auto [x, y] = onDiffers.front();
                char text[200];
                std::snprintf(text, sizeof text,
                              "%zu pixels differ from the caret shown, the first at (%d, %d): %06x where the "
                              "picture has %06x; %zu from the caret hidden",
                              onDiffers.size(), x, y, shot.pixel(x, y),
                              shot.pixelOf(look.caretShown[size_t(y) * size_t(look.width) + size_t(x)]),
                              offDiffers.size());
                why = text;
            }
            return shown && hidden;
        });
        if (!seen && (shown || hidden)) why = std::string("only the caret ") + (shown ? "shown" : "hidden") + " seen";
        return seen;
    }

private:
    int visibleHeight(::Window inner)
    {
        ::Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        XWindowAttributes window{}, dialog{};
        if (!XQueryTree(m_hand.get(), inner, &root, &parent, &children, &count)) return 0;
        if (children) XFree(children);
        if (!XGetWindowAttributes(m_hand.get(), inner, &window) || !XGetWindowAttributes(m_hand.get(), parent, &dialog))
            return 0;
        return std::min(window.height, dialog.height - window.y);
    }
    // The dialog's inner window, where its form is drawn.
    ::Window innerWindow(::Window dialog)
    {
        ::Window root = 0, parent = 0, *children = nullptr, inner = 0;
        unsigned count = 0;
        if (XQueryTree(m_screen.x(), dialog, &root, &parent, &children, &count))
            for (unsigned i = 0; i < count && !inner; ++i)
                if (m_hand.viewable(children[i])) inner = children[i];
        if (children) XFree(children);
        return inner;
    }
    void pointAt(::Window window)
    {
        int x = 0, y = 0;
        ::Window child = 0;
        XTranslateCoordinates(m_hand.get(), window, DefaultRootWindow(m_hand.get()), 20, 20, &x, &y, &child);
        m_hand.moveTo(x, y);
    }

    std::string m_display;
    ProgramScreen::Screen m_screen;
    TestSupport::XTestHand m_hand;
    pid_t m_pid;
};

// A run of the program ended however the test ends.
struct ProgramProcess {
    pid_t pid = -1;
    ~ProgramProcess()
    {
        if (pid > 0 && stillRuns(pid)) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

// After the prompt: the start completes, the window closes the program, and
// the music folder the settings keep is `folder`.
void expectStartedWithMusicFolder(const User& user, const std::string& name, ProgramProcess& run, const std::string& display,
                                  const std::string& folder)
{
    ProgramScreen::Screen screen(display);
    std::optional<ProgramScreen::Shown> main;
    ASSERT_TRUE(eventually([&] {
        main = screen.mainWindow(run.pid);
        return (main && logText(rootOf(user) / "Sorvane.log").find("Start-up completed.") != std::string::npos) ||
               !stillRuns(run.pid);
    }));
    ASSERT_TRUE(stillRuns(run.pid)) << readAll(user.out(name + ".err"));
    screen.askToClose(main->id);
    EXPECT_EQ(waitForExit(run.pid), 0) << readAll(user.out(name + ".err"));
    const std::string settings = readAll(rootOf(user) / "Sorvane Settings.qsi");
    EXPECT_NE(settings.find("Name=\"Browser.Dir.Music\" Type=\"7\" Value=\"" + folder + "\""), std::string::npos)
        << settings;
}

} // namespace

TEST(SorvaneFolderPrompt, TheFieldEditsAsDrawnAndTheTypedFolderIsTaken)
{
    REQUIRE_XVFB(server);
    ShortFolder music("m");
    // "junk/" typed over the whole field, Left, Shift+Home selects "junk",
    // the folder typed over it keeps the "/".
    PromptRenderer renderer;
    PromptLook selected, retyped;
    const std::u16string folder16 = Hcy::GP::toWideString(music.path);
    ASSERT_TRUE(renderer.render(u"junk/", 4, 0, 0, selected)) << "the prompt could not be drawn here";
    ASSERT_TRUE(renderer.render(folder16 + u"/", 0, 0, int32_t(folder16.size()), retyped));

    User user;
    writeSettings(user, (user.home() / "gone").string() + "/");
    ProgramProcess run;
    run.pid = user.start("prompt", server.display());
    ASSERT_GT(run.pid, 0);
    Person person(server.display(), run.pid);
    // The missing folder is offered for creation first: No.
    const ::Window question = person.dialogWithKeys(Hcy::GP::toUtf8(kSelectFolderTitle), true);
    ASSERT_NE(question, 0u) << readAll(user.out("prompt.err"));
    person.hand().tap(XK_Escape);
    ASSERT_TRUE(person.gone(question));

    const ::Window prompt = person.dialogWithKeys(Hcy::GP::toUtf8(kSelectFolderTitle));
    ASSERT_NE(prompt, 0u) << readAll(user.out("prompt.err"));
    person.withShift(XK_Home);
    person.type("junk/");
    person.hand().tap(XK_Left);
    person.withShift(XK_Home);
    std::string why;
    EXPECT_TRUE(person.showsInBothPhases(prompt, selected, why)) << "\"junk\" selected, the caret at 0: " << why;
    person.type(music.path);
    EXPECT_TRUE(person.showsInBothPhases(prompt, retyped, why)) << "the folder typed over it: " << why;
    person.hand().tap(XK_Return);
    expectStartedWithMusicFolder(user, "prompt", run, server.display(), music.path + "/");
}

TEST(SorvaneFolderPrompt, CtrlVPastesAnotherProgramsPathWithASurrogatePairWhole)
{
    REQUIRE_XVFB(server);
    // "é" and a G clef (outside the BMP) in the folder's name.
    ShortFolder music("-\xC3\xA9\xF0\x9D\x84\x9E");
    const std::u16string folder16 = Hcy::GP::toWideString(music.path) + u"/";
    ASSERT_EQ(folder16.substr(folder16.size() - 4), u"\u00E9\U0001D11E/");
    PromptRenderer renderer;
    PromptLook pasted;
    ASSERT_TRUE(renderer.render(folder16, 0, 0, int32_t(folder16.size()), pasted));

    User user;
    writeSettings(user, (user.home() / "gone").string() + "/");
    ProgramProcess run;
    run.pid = user.start("paste", server.display());
    ASSERT_GT(run.pid, 0);
    Person person(server.display(), run.pid);
    const ::Window question = person.dialogWithKeys(Hcy::GP::toUtf8(kSelectFolderTitle), true);
    ASSERT_NE(question, 0u) << readAll(user.out("paste.err"));
    person.hand().tap(XK_Escape);
    ASSERT_TRUE(person.gone(question));

    const ::Window prompt = person.dialogWithKeys(Hcy::GP::toUtf8(kSelectFolderTitle));
    ASSERT_NE(prompt, 0u) << readAll(user.out("paste.err"));
    TestSupport::XSelectionOwner owner(server.display(), "UTF8_STRING", music.path + "/");
    ASSERT_TRUE(owner.owns());
    person.withShift(XK_Home);
    person.withCtrl(XK_v);
    std::string why;
    EXPECT_TRUE(person.showsInBothPhases(prompt, pasted, why)) << "the path pasted over the field: " << why;
    person.hand().tap(XK_Return);
    expectStartedWithMusicFolder(user, "paste", run, server.display(), music.path + "/");
}
