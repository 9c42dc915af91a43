// The program's drawn dialogs on an X server of the test's own, with the
// program's own forms, pictures and fonts: a user answers them with the
// keyboard and the mouse through XTest.

#include "Base/GUI/Dialogs/ToolkitDialogs.h"
#include "Base/GUI/Dialogs/CollectionPrintDialog.h"
#include "Base/GUI/Dialogs/DeleteTrackMessageDialog.h"
#include "Base/GUI/Dialogs/EnterStringDialog.h"
#include "Base/GUI/Dialogs/SorvaneDialogBase.h"
#include "Base/Utils/CallbackSink.h"

#include "Base/Utils/InvokeInGuiThread.h"
#include "libs/gp/Init_GP.h"
#include "libs/gp/Resources.h"
#include "libs/tkl/Dialog.h"
#include "libs/tkl/Init_TKL.h"
#include "libs/uia/Application.h"
#include "libs/uia/AsyncEvent.h"
#include "libs/uia/DisplayX11.h"
#include "libs/uia/KeyTables.h"
#include "libs/uia/Monitors.h"
#include "libs/uia/WindowImpl.h"
#include "tests/support/Eventually.h"
#include "libs/gp/UpdateRegion.h"
#include "libs/tkl/Form.h"
#include "libs/tkl/FormManager.h"
#include "libs/tkl/ResourceManager.h"
#include "libs/tkl/TextEditControl.h"
#include "libs/uia/Picture.h"
#include "tests/support/XScreenshot.h"
#include "tests/support/XSelectionPeer.h"
#include "tests/support/XTestHand.h"
#include "tests/support/XvfbTestServer.h"

#include <X11/keysym.h>
#include <sys/stat.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

using Hcy::GP::String;
using Hcy::UIA::Rect;

namespace {

class TestModule : public Hcy::UIA::AppModule {
public:
    bool init() override { return true; }
    void exit(bool) override {}
};

// The windowing library on an X server of the test's own, an application
// over the program's own resources, the toolkit and the drawn dialogs.
class ToolkitDialogsOnXvfb : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Hcy::UIA::createAsyncEventWindow());
        Hcy::UIA::DETAIL::setWindowBackend(Hcy::UIA::DETAIL::WindowBackend::X11);
        ASSERT_TRUE(Hcy::UIA::registerWindowClasses());
        Hcy::UIA::initKeyTables();
        ASSERT_TRUE(module.setApplication(new Hcy::UIA::Application));
    }
    void TearDown() override
    {
        joinUser();
        dialogs.uninstall();
        if (Hcy::TKL::isToolkitInitialised()) Hcy::TKL::exitToolkit();
        Hcy::UIA::disconnectDisplayX11();
        Hcy::UIA::refreshMonitors();
        m_server.reset();
        module.destroyApplication();
        Hcy::UIA::destroyAsyncEventWindow();
    }
    bool startWithProgramResources()
    {
        module.setInstance(&Hcy::GP::programResources());
        if (!Hcy::TKL::initToolkit(Hcy::TKL::kTKLInterfaceVersion, Hcy::TKL::kTKLLibraryVersion)) return false;
        m_server = std::make_unique<TestSupport::XvfbTestServer>();
        if (!m_server->running()) return false;
        if (!Hcy::UIA::connectDisplayX11(m_server->display().c_str())) return false;
        Hcy::UIA::refreshMonitors();
        Hcy::UIA::refreshKeyLayout();
        // The form's window first: once `shown` names a dialog, its form is known.
        dialogs.setShownHook([this](Hcy::TKL::Dialog& dialog) {
            shownForm.store(dialog.childWindow().getNativeHandle());
            shown.store(dialog.getNativeHandle());
        });
        dialogs.install();
        return true;
    }
    const std::string& display() const { return m_server->display(); }

    // The user's hand runs on a thread of its own. It acts once the dialog
    // is up and its form has the keyboard; a key typed before that would
    // reach the dialog's frame window, which takes only Escape, and the
    // dialog would wait for ever. Whatever happens, the dialog's loop ends:
    // still running a minute after the hand is done, the test fails and the
    // hand closes every window as a window manager would until the dialog
    // has returned.
    void answerWith(std::function<void(TestSupport::XTestHand&, uint64_t window)> act)
    {
        shown.store(0);
        shownForm.store(0);
        m_returned.store(false);
        m_user = std::thread([this, act] {
            TestSupport::XTestHand hand(display());
            if (const uint64_t window = dialogUp(hand, 0)) act(hand, window);
            if (TestSupport::eventually([&] { return m_returned.load(); }, std::chrono::seconds(60))) return;
            ADD_FAILURE() << "the dialog still runs a minute after the test's input: closing it (the focus is on "
                          << hand.focus() << ", the dialog is " << shown.load() << ", its form "
                          << shownForm.load() << "; the server's focus and key events: " << eventsSeen(hand) << ")";
            while (!m_returned.load()) {
                closeEveryWindow(hand);
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
    }
    // The dialog has returned: the hand ends.
    void joinUser()
    {
        m_returned.store(true);
        if (m_user.joinable()) m_user.join();
    }
    // Waits for a dialog other than `before` to be shown and its form to
    // have the keyboard, with the pointer on it; its window, or 0 (a
    // failure of the test) after 30 s.
    uint64_t dialogUp(TestSupport::XTestHand& hand, uint64_t before)
    {
        const bool up = TestSupport::eventually([&] {
            const uint64_t now = shown.load();
            return m_returned.load() || (now != 0 && now != before && hand.viewable(now));
        });
        if (m_returned.load()) return 0;
        if (!up) {
            ADD_FAILURE() << "no dialog showed within 30 s";
            return 0;
        }
        const uint64_t window = shown.load();
        // The focus changes and keys the server reports, for a failure to
        // tell where the keys went.
        XSelectInput(hand.get(), window, FocusChangeMask | KeyPressMask);
        XSelectInput(hand.get(), shownForm.load(), FocusChangeMask | KeyPressMask);
        pointAt(hand, window, 20, 20);
        return waitForKeys(hand, shownForm.load()) ? window : 0;
    }
    // Waits until the keyboard focus is on the form's window (or one inside
    // it): a dialog's form takes it on a tick after its window shows, which
    // on a busy machine can take a while. Until then keys go to the
    // dialog's frame (the program gives them to the window with the focus),
    // which takes only Escape. The focus following the pointer, or on the
    // root, does not count: the dialog takes it from there. False, a
    // failure of the test, after 30 s.
    bool waitForKeys(TestSupport::XTestHand& hand, uint64_t form)
    {
        const bool reached = TestSupport::eventually([&] { return hand.within(hand.focus(), form); });
        if (!reached) ADD_FAILURE() << "the dialog's form did not take the keyboard within 30 s";
        return reached;
    }
    // The focus changes and key presses the hand's connection heard of:
    // "in 12 (ancestor)", "key 12 Return".
    static std::string eventsSeen(TestSupport::XTestHand& hand)
    {
        std::string text;
        while (XPending(hand.get())) {
            XEvent event{};
            XNextEvent(hand.get(), &event);
            if (event.type == FocusIn || event.type == FocusOut) {
                static const char* const details[] = {"ancestor", "virtual", "inferior", "nonlinear",
                                                      "nonlinear virtual", "pointer", "pointer root", "none"};
                text += std::string(event.type == FocusIn ? " in " : " out ") + std::to_string(event.xfocus.window) +
                        " (" + details[std::min(event.xfocus.detail, 7)] + ", mode " +
                        std::to_string(event.xfocus.mode) + ")";
            } else if (event.type == KeyPress) {
                const char* name = XKeysymToString(XLookupKeysym(&event.xkey, 0));
                text += " key " + std::to_string(event.xkey.window) + " " + (name ? name : "?") + " t" +
                        std::to_string(event.xkey.time);
            }
        }
        return text;
    }
    // Asks every top-level window of the server to close, as a window
    // manager's close box does (WM_DELETE_WINDOW).
    static void closeEveryWindow(TestSupport::XTestHand& hand)
    {
        Display* d = hand.get();
        const Atom protocols = XInternAtom(d, "WM_PROTOCOLS", False);
        const Atom deleteWindow = XInternAtom(d, "WM_DELETE_WINDOW", False);
        ::Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count)) return;
        for (unsigned int i = 0; i < count; ++i) {
            if (!hand.viewable(children[i])) continue;
            XEvent event{};
            event.xclient.type = ClientMessage;
            event.xclient.window = children[i];
            event.xclient.message_type = protocols;
            event.xclient.format = 32;
            event.xclient.data.l[0] = long(deleteWindow);
            event.xclient.data.l[1] = CurrentTime;
            XSendEvent(d, children[i], False, NoEventMask, &event);
        }
        if (children) XFree(children);
        XSync(d, False);
    }
    // The form's window as drawn, once its drawing has settled (two looks
    // a tenth of a second apart agree and show more than one colour); the
    // last look after 30 s.
    std::unique_ptr<TestSupport::XScreenshot> settledShot(uint64_t form, int width, int height)
    {
        std::unique_ptr<TestSupport::XScreenshot> last;
        TestSupport::eventually([&] {
            auto now = std::make_unique<TestSupport::XScreenshot>(display(), form, 0, 0, width, height);
            bool settled = false;
            if (now->valid() && last && last->valid()) {
                bool same = true, uniform = true;
                for (int y = 0; y < height && same; ++y)
                    for (int x = 0; x < width; ++x) {
                        if (now->pixel(x, y) != last->pixel(x, y)) {
                            same = false;
                            break;
                        }
                        if (now->pixel(x, y) != now->pixel(0, 0)) uniform = false;
                    }
                settled = same && !uniform;
            }
            last = std::move(now);
            if (!settled) std::this_thread::sleep_for(std::chrono::milliseconds(100));
            return settled;
        });
        return last;
    }
    // The pointer to a point of the dialog's client area.
    static void pointAt(TestSupport::XTestHand& hand, uint64_t window, int x, int y)
    {
        int screenX = 0, screenY = 0;
        ::Window child = 0;
        XTranslateCoordinates(hand.get(), window, DefaultRootWindow(hand.get()), x, y, &screenX, &screenY, &child);
        hand.moveTo(screenX, screenY);
    }
    static void clickAt(TestSupport::XTestHand& hand, uint64_t window, int x, int y)
    {
        int screenX = 0, screenY = 0;
        ::Window child = 0;
        XTranslateCoordinates(hand.get(), window, DefaultRootWindow(hand.get()), x, y, &screenX, &screenY, &child);
        hand.moveTo(screenX, screenY);
        hand.click(1);
    }

    TestModule module;
    ToolkitDialogs dialogs;
    // The last dialog shown and the window of its form.
    std::atomic<uint64_t> shown{0};
    std::atomic<uint64_t> shownForm{0};

private:
    std::unique_ptr<TestSupport::XvfbTestServer> m_server;
    std::thread m_user;
    std::atomic<bool> m_returned{true};
};

#define START()                                                                                    \
    if (!startWithProgramResources()) GTEST_SKIP() << "Xvfb unavailable"

// A custom caption longer than its button is cut and ends with "…"; one
// that fits stays whole; a surrogate pair is never halved.
TEST(ToolkitDialogs, ACaptionTooLongForItsButtonIsCutWithAnEllipsis)
{
    // Every unit 7 pixels.
    const auto measure = [](std::u16string_view text) { return int32_t(text.size()) * 7; };
    EXPECT_EQ(ToolkitDialogs::fitCaption(u"Cancel", 70, measure), u"Cancel");
    EXPECT_EQ(ToolkitDialogs::fitCaption(u"Collection of everything", 70, measure), u"Collectio\u2026");
    const std::u16string withPair = u"ab\U0001F3B5cdefghijkl";
    // Cut right after "ab" + the pair would need 5 units; the pair stays whole.
    const std::u16string fitted(std::u16string_view(ToolkitDialogs::fitCaption(withPair, 28, measure)));
    EXPECT_EQ(fitted, u"ab\u2026");
    EXPECT_EQ(ToolkitDialogs::fitCaption(u"Anything", 3, measure), u"\u2026");
}

TEST(ToolkitDialogs, LongLinesBreakAtTheLastBlankThatFits)
{
    // One unit per character: a field ten wide.
    const auto measure = [](std::u16string_view text) { return int32_t(text.size()); };
    const struct {
        const char16_t* text;
        const char16_t* lines;
    } cases[] = {
        {u"short", u"short"},
        {u"the directory does not exist", u"the\ndirectory\ndoes not\nexist"},
        {u"a/very/long/path/name here", u"a/very/lon\ng/path/nam\ne here"},
        {u"kept\nbreaks stay here", u"kept\nbreaks\nstay here"},
        {u"", u""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Hcy::GP::toUtf8(ToolkitDialogs::breakLines(c.text, 10, measure)), Hcy::GP::toUtf8(c.lines))
            << Hcy::GP::toUtf8(c.text);
}

// Light pixels (text) in a rectangle of the shot.
int lightPixels(const TestSupport::XScreenshot& shot, const Rect& r)
{
    int count = 0;
    const uint32_t light = shot.pixelOf(0xFFC0C0C0);
    for (int y = r.top; y < r.bottom; ++y)
        for (int x = r.left; x < r.right; ++x) {
            const uint32_t p = shot.pixel(x, y);
            bool all = true;
            for (uint32_t mask : {0xFF0000u, 0x00FF00u, 0x0000FFu})
                if ((p & mask) < (light & mask)) all = false;
            count += all ? 1 : 0;
        }
    return count;
}

TEST_F(ToolkitDialogsOnXvfb, TheMessageDialogShowsItsTextAndButtons)
{
    START();
    MessageDialog dialog(u"Your collection is invalid and could not be read. It has been renamed and a new "
                         u"collection has been created.",
                         MessageDialog::TypeYesNo);
    std::vector<int> text, left, middle, right;
    answerWith([&](TestSupport::XTestHand& hand, uint64_t) {
        const auto drawn = settledShot(shownForm.load(), 410, 165);
        if (const TestSupport::XScreenshot& shot = *drawn; shot.valid()) {
            // The message's two lines, "Yes" in the middle, "No" at the right.
            text = {lightPixels(shot, Rect{68, 15, 398, 31}), lightPixels(shot, Rect{68, 31, 398, 47})};
            left = {lightPixels(shot, Rect{152, 136, 230, 158})};
            middle = {lightPixels(shot, Rect{236, 136, 314, 158})};
            right = {lightPixels(shot, Rect{320, 136, 398, 158})};
        }
        hand.tap(XK_Escape);
    });
    ASSERT_TRUE(dialog.run(u"Sorvane"));
    joinUser();
    ASSERT_EQ(text.size(), 2u);
    EXPECT_GT(text[0], 30);
    EXPECT_GT(text[1], 30) << "a long message breaks into a second line";
    EXPECT_EQ(left[0], 0) << "two buttons leave the left place empty";
    EXPECT_GT(middle[0], 10);
    EXPECT_GT(right[0], 10);
}

TEST(ToolkitDialogs, AMessageGrowsTheDialogByItsLinesUpToTheScreenAndScrollsBeyond)
{
    // One unit per character, lines 10 high: the field is 326 wide and
    // holds the form's five lines in its 81 pixels.
    const auto measure = [](std::u16string_view text) { return int32_t(text.size()); };
    const String five(u"1\n2\n3\n4\n5");
    EXPECT_EQ(ToolkitDialogs::layOutMessage(five, 165, 1000, 10, measure).grow, 0);
    EXPECT_FALSE(ToolkitDialogs::layOutMessage(five, 165, 1000, 10, measure).scrolls);
    // Twelve lines need 122 pixels: 41 more.
    const String twelve(u"1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12");
    EXPECT_EQ(ToolkitDialogs::layOutMessage(twelve, 165, 1000, 10, measure).grow, 41);
    // A path without blanks, 700 wide, breaks into three lines.
    const String path = u"/" + String(699, u'p');
    const ToolkitDialogs::MessageLayout broken = ToolkitDialogs::layOutMessage(path, 165, 0, 10, measure);
    EXPECT_EQ(std::count(broken.lines.begin(), broken.lines.end(), u'\n'), 2);
    EXPECT_FALSE(broken.scrolls) << "no limit without a screen";
    // Held at the screen: grown to it, scrolling, the lines broken narrower
    // by the bar.
    String many;
    for (int i = 0; i < 200; ++i) many += String(320, u'x') + u"\n";
    const ToolkitDialogs::MessageLayout held = ToolkitDialogs::layOutMessage(many, 165, 600, 10, measure);
    EXPECT_EQ(held.grow, 600 - 165);
    EXPECT_TRUE(held.scrolls);
    EXPECT_GT(std::count(held.lines.begin(), held.lines.end(), u'\n'), 300) << "each line broken in two";
}

// A message longer than the form's five lines (sentences and a path of 200
// characters without a blank) grows the dialog: its last line is drawn
// above the buttons, which move down with it.
TEST_F(ToolkitDialogsOnXvfb, AMessageDialogGrowsToShowItsLastLine)
{
    START();
    std::string path = "/home/user/Documents/Halcyra/Sorvane 2.1.2/Settings";
    while (path.size() < 200) path += "/backup-of-the-settings-file";
    path.resize(200);
    String text = u"Your settings file \"" + Hcy::GP::toWideString(path) +
                  u"\" was damaged: Sorvane read it only up to the damage.";
    for (int i = 0; i < 8; ++i)
        text += u"\nA further line of the message, number " + Hcy::GP::W(std::to_string(i)) + u".";
    text += u"\n" + String(28, u'M');
    MessageDialog dialog(text, MessageDialog::TypeMessage);
    int width = 0, height = 0;
    int lastLine = -1, above = -1, button = -1, screenHeight = 0;
    answerWith([&](TestSupport::XTestHand& hand, uint64_t) {
        XWindowAttributes a{};
        if (XGetWindowAttributes(hand.get(), shownForm.load(), &a)) {
            width = a.width;
            height = a.height;
            screenHeight = DisplayHeight(hand.get(), DefaultScreen(hand.get()));
            const auto drawn = settledShot(shownForm.load(), width, height);
            if (const TestSupport::XScreenshot& shot = *drawn; shot.valid()) {
                // The text field ends 69 pixels above the form's bottom,
                // the OK button's row 29 pixels above it.
                const int fieldBottom = height - 69;
                lastLine = lightPixels(shot, Rect{68, fieldBottom - 14, 398, fieldBottom});
                above = lightPixels(shot, Rect{300, fieldBottom - 14, 398, fieldBottom});
                button = lightPixels(shot, Rect{320, height - 29, 398, height - 7});
            }
        }
        hand.tap(XK_Return);
    });
    ASSERT_TRUE(dialog.run(u"Sorvane"));
    joinUser();
    EXPECT_GT(height, 165 + 5 * 12) << "the dialog grows with its lines (ten and more against the form's five)";
    EXPECT_LT(height, screenHeight);
    EXPECT_EQ(width, 410);
    EXPECT_GT(lastLine, 100) << "the last line (\"MMM...\") is drawn at the field's bottom";
    EXPECT_GT(above, 10) << "the last line reaches across the field";
    EXPECT_GT(button, 10) << "OK below it";
}

// A message taller than the screen: the dialog stops at the screen, its
// text scrolls, End shows the last line at the field's bottom, and the
// wheel scrolls back.
TEST_F(ToolkitDialogsOnXvfb, AMessageTallerThanTheScreenScrollsToItsLastLine)
{
    START();
    String text;
    for (int i = 0; i < 150; ++i) text += u"line " + Hcy::GP::W(std::to_string(i)) + u"\n";
    text += String(28, u'M');
    MessageDialog dialog(text, MessageDialog::TypeMessage);
    int height = 0, screenHeight = 0, before = -1, after = -1, wheeled = -1, thumbBefore = -1, thumbAfter = -1;
    answerWith([&](TestSupport::XTestHand& hand, uint64_t) {
        XWindowAttributes a{};
        if (!XGetWindowAttributes(hand.get(), shownForm.load(), &a)) return;
        height = a.height;
        screenHeight = DisplayHeight(hand.get(), DefaultScreen(hand.get()));
        const int fieldBottom = height - 69;
        // The wide last line reaches the right half of the field; the
        // short lines do not. The bar's thumb (inside the track's outline)
        // is at the top, then at the bottom.
        const auto look = [&](int& wide, int& thumbLow) {
            const auto drawn = settledShot(shownForm.load(), 410, height);
            if (!drawn->valid()) return;
            wide = lightPixels(*drawn, Rect{240, fieldBottom - 16, 384, fieldBottom});
            const uint32_t thumb = drawn->pixelOf(ToolkitDialogs::kMessageThumbColour);
            thumbLow = 0;
            for (int y = fieldBottom - 30; y < fieldBottom - 6; ++y)
                for (int x = 389; x < 395; ++x) thumbLow += drawn->pixel(x, y) == thumb ? 1 : 0;
        };
        look(before, thumbBefore);
        hand.tap(XK_End);
        TestSupport::eventually([&] {
            look(after, thumbAfter);
            return after > 0;
        }, std::chrono::seconds(10));
        // The wheel over the text scrolls it back up: the last line goes.
        pointAt(hand, shown.load(), 200, fieldBottom / 2);
        for (int notch = 0; notch < 3; ++notch) hand.click(4);
        int thumb = -1;
        TestSupport::eventually([&] {
            look(wheeled, thumb);
            return wheeled == 0;
        }, std::chrono::seconds(10));
        hand.tap(XK_Return);
    });
    ASSERT_TRUE(dialog.run(u"Sorvane"));
    joinUser();
    EXPECT_LE(height, screenHeight) << "held at the screen";
    EXPECT_GT(height, screenHeight / 2);
    EXPECT_EQ(before, 0) << "the field starts with the first lines";
    EXPECT_GT(after, 100) << "End scrolls to the last line";
    EXPECT_EQ(thumbBefore, 0);
    EXPECT_GT(thumbAfter, 20) << "the bar's thumb at the bottom";
    EXPECT_EQ(wheeled, 0) << "the wheel scrolls the text back";
}

TEST_F(ToolkitDialogsOnXvfb, TheMessageDialogAnswersByKeyAndByClick)
{
    START();
    // Return is the type's accept answer, Escape its cancel answer.
    const struct {
        int32_t type;
        KeySym key;
        int32_t expected;
    } keys[] = {
        {MessageDialog::TypeYesNo, XK_Return, MessageDialog::ResultYes},
        {MessageDialog::TypeYesNo, XK_Escape, MessageDialog::ResultNo},
        {MessageDialog::TypeOkCancel, XK_Escape, MessageDialog::ResultCancel},
        {MessageDialog::TypeMessage, XK_Return, MessageDialog::ResultOk},
    };
    for (const auto& c : keys) {
        MessageDialog dialog(u"The directory \"/music/new\" does not exist. Do you want to create it ?", c.type);
        answerWith([&](TestSupport::XTestHand& hand, uint64_t) { hand.tap(c.key); });
        const bool ran = dialog.run(u"Sorvane");
        joinUser();
        ASSERT_TRUE(ran);
        EXPECT_EQ(dialog.result(), c.expected) << c.type;
    }

    // Three buttons fill the row: a click on the left one answers it; the
    // check box ticked by a click is reported.
    MessageDialog three(u"Keep the changes?", MessageDialog::TypeYesNoCancel);
    bool dontAsk = false;
    three.setDontShowAgain(&dontAsk, u"Do not ask again.");
    answerWith([&](TestSupport::XTestHand& hand, uint64_t window) {
        clickAt(hand, window, 240, 108); // the check box
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        clickAt(hand, window, 190, 147); // the left button: "Yes"
    });
    const bool ran = three.run(u"Sorvane");
    joinUser();
    ASSERT_TRUE(ran);
    EXPECT_EQ(three.result(), MessageDialog::ResultYes);
    EXPECT_TRUE(dontAsk);

    // The right button of a custom set is the first caption.
    MessageDialog custom(u"Which tags should be used during import ?", MessageDialog::TypeMessage);
    custom.setCustomButtons(u"File", u"Collection", u"Cancel");
    answerWith([&](TestSupport::XTestHand& hand, uint64_t window) { clickAt(hand, window, 275, 147); });
    ASSERT_TRUE(custom.run(u"Importing Collection"));
    joinUser();
    EXPECT_EQ(custom.result(), MessageDialog::ResultSecond);
}

TEST_F(ToolkitDialogsOnXvfb, TheFolderPromptTakesATypedFolder)
{
    START();
    SelectDirectoryDlg prompt(u"Sorvane is not properly installed. Please select music-directory.",
                              Hcy::GP::FileName(u"/music/"));
    answerWith([&](TestSupport::XTestHand& hand, uint64_t) {
        hand.tap(XK_BackSpace);
        for (KeySym key : {XK_x, XK_slash}) hand.tap(key);
        hand.tap(XK_Return);
    });
    const bool chosen = prompt.run(u"Select Directory...");
    joinUser();
    ASSERT_TRUE(chosen);
    EXPECT_EQ(Hcy::GP::toUtf8(prompt.folder().fullPath()), "/musicx/");

    // The field edits: Left moves the caret, Shift+Home selects back to the
    // start and what is typed then replaces the selection.
    SelectDirectoryDlg edited(u"Sorvane is not properly installed.", Hcy::GP::FileName(u"/music/"));
    answerWith([&](TestSupport::XTestHand& hand, uint64_t) {
        hand.tap(XK_Left);
        hand.down(XK_Shift_L);
        hand.tap(XK_Home);
        hand.up(XK_Shift_L);
        for (KeySym key : {XK_slash, XK_a}) hand.tap(key);
        hand.tap(XK_Return);
    });
    ASSERT_TRUE(edited.run(u"Select Directory..."));
    joinUser();
    EXPECT_EQ(Hcy::GP::toUtf8(edited.folder().fullPath()), "/a/");

    // A relative path is not taken: OK leaves the prompt open.
    SelectDirectoryDlg relative(u"Sorvane is not properly installed.", Hcy::GP::FileName());
    std::atomic<bool> stillOpen{false};
    answerWith([&](TestSupport::XTestHand& hand, uint64_t window) {
        for (KeySym key : {XK_m, XK_u}) hand.tap(key);
        hand.tap(XK_Return);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        stillOpen = hand.viewable(window);
        hand.tap(XK_Escape);
    });
    EXPECT_FALSE(relative.run(u"Select Directory..."));
    joinUser();
    EXPECT_TRUE(stillOpen.load());

    // Cancel, by click and by Escape: nothing chosen.
    for (bool byClick : {true, false}) {
        SelectDirectoryDlg cancelled(u"Sorvane is not properly installed.", Hcy::GP::FileName(u"/music/"));
        answerWith([&](TestSupport::XTestHand& hand, uint64_t window) {
            if (byClick)
                clickAt(hand, window, 360, 147);
            else
                hand.tap(XK_Escape);
        });
        EXPECT_FALSE(cancelled.run(u"Select Directory...")) << byClick;
        joinUser();
        EXPECT_EQ(Hcy::GP::toUtf8(cancelled.folder().fullPath()), "/music/");
    }
}

// The text-entry dialog names a playlist: the field edits at once with
// the initial text, what is typed follows it and Return or OK accepts;
// Escape and Cancel refuse, and the text typed is still read back.
TEST_F(ToolkitDialogsOnXvfb, TheTextEntryDialogTakesATypedName)
{
    START();
    EnterStringDialog typed(u"Please enter name of new playlist.", u"Set");
    answerWith([&](TestSupport::XTestHand& hand, uint64_t) {
        for (KeySym key : {XK_space, XK_b}) hand.tap(key);
        hand.tap(XK_Return);
    });
    EXPECT_TRUE(typed.run(u"Please enter name of new playlist."));
    joinUser();
    EXPECT_EQ(Hcy::GP::toUtf8(typed.text()), "Set b");

    EnterStringDialog clicked(u"Please enter new name for playlist.", u"");
    answerWith([&](TestSupport::XTestHand& hand, uint64_t window) {
        for (KeySym key : {XK_x, XK_y}) hand.tap(key);
        clickAt(hand, window, 275, 82);
    });
    EXPECT_TRUE(clicked.run(u"Please enter new name for playlist."));
    joinUser();
    EXPECT_EQ(Hcy::GP::toUtf8(clicked.text()), "xy");

    for (bool byClick : {true, false}) {
        EnterStringDialog cancelled(u"Please enter name of new folder.", u"Fri");
        answerWith([&](TestSupport::XTestHand& hand, uint64_t window) {
            hand.tap(XK_d);
            if (byClick)
                clickAt(hand, window, 360, 82);
            else
                hand.tap(XK_Escape);
        });
        EXPECT_FALSE(cancelled.run(u"Please enter name of new folder.")) << byClick;
        joinUser();
        EXPECT_EQ(Hcy::GP::toUtf8(cancelled.text()), "Frid") << byClick;
    }
}

// The delete question: option 0 starts chosen; a click on another way
// chooses it alone (a click on option 2 unchecks option 0), confirm answers
// 0 with that way, cancel 1; Return and Escape do not answer it.
TEST_F(ToolkitDialogsOnXvfb, TheDeleteQuestionChoosesOneWayAndConfirms)
{
    START();
    const struct {
        std::vector<std::pair<int, int>> clicks;
        int32_t result, option;
    } cases[] = {
        {{{275, 147}}, DeleteTrackMessageDialog::ResultConfirmed, 0},
        {{{30, 124}, {275, 147}}, DeleteTrackMessageDialog::ResultConfirmed, 2},
        {{{30, 124}, {30, 108}, {275, 147}}, DeleteTrackMessageDialog::ResultConfirmed, 1},
        {{{30, 124}, {360, 147}}, DeleteTrackMessageDialog::ResultCancelled, 2},
    };
    for (const auto& c : cases) {
        DeleteTrackMessageDialog question(u"Do you really want to delete the selected tracks from the collection ?",
                                          u"delete from collection");
        answerWith([&](TestSupport::XTestHand& hand, uint64_t window) {
            for (const auto& [x, y] : c.clicks) clickAt(hand, window, x, y);
        });
        EXPECT_EQ(question.run(u"Sorvane"), c.result) << c.clicks.size();
        joinUser();
        if (c.result == DeleteTrackMessageDialog::ResultConfirmed) { EXPECT_EQ(question.option(), c.option); }
    }
    // Escape and Return leave it open; the close box cancels.
    DeleteTrackMessageDialog keys(u"Do you really want to clear the collection ?", u"clear collection");
    std::atomic<bool> stillOpen{false};
    answerWith([&](TestSupport::XTestHand& hand, uint64_t window) {
        hand.tap(XK_Escape);
        hand.tap(XK_Return);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        stillOpen = hand.viewable(window);
        clickAt(hand, window, 360, 147);
    });
    EXPECT_EQ(keys.run(u"Sorvane"), DeleteTrackMessageDialog::ResultCancelled);
    joinUser();
    EXPECT_TRUE(stillOpen.load());
}

// The print dialog: a double click marks a column, a row dragged onto
// another moves its column, the title field edits at once, the check boxes
// follow clicks and Return accepts; Escape cancels and changes nothing.
TEST_F(ToolkitDialogsOnXvfb, ThePrintDialogMarksMovesAndTakesTheTitle)
{
    START();
    CollectionPrintDialog print;
    print.title = u"Set";
    print.setColumns({2});
    const auto rowY = [](int row) { return 140 + 14 * row + 7; };
    answerWith([&](TestSupport::XTestHand& hand, uint64_t window) {
        hand.tap(XK_x);
        // "Entry #" (row 1) marked by a double click.
        pointAt(hand, window, 200, rowY(1));
        hand.click(1);
        hand.click(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        // "Artist" (row 2) dragged onto row 0.
        pointAt(hand, window, 200, rowY(2));
        hand.button(1, true);
        pointAt(hand, window, 200, rowY(1));
        pointAt(hand, window, 200, rowY(0));
        hand.button(1, false);
        // "Ignore Cued Tracks" checked.
        clickAt(hand, window, 40, 90);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        hand.tap(XK_Return);
    });
    ASSERT_TRUE(print.run(u"Print Track List"));
    joinUser();
    EXPECT_EQ(Hcy::GP::toUtf8(print.title), "Setx");
    EXPECT_EQ(print.getColumns(), (std::vector<int32_t>{2, 1})) << "Artist is not marked: only moved";
    EXPECT_EQ(Hcy::GP::toUtf8(Hcy::GP::String(CollectionPrintDialog::columns()[size_t(print.rowOrder()[0])].name)),
              "Artist");
    EXPECT_TRUE(print.ignoreCuedTracks);
    EXPECT_TRUE(print.openAfterExport);

    CollectionPrintDialog cancelled;
    cancelled.setColumns({2});
    answerWith([&](TestSupport::XTestHand& hand, uint64_t window) {
        pointAt(hand, window, 200, rowY(1));
        hand.click(1);
        hand.click(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        hand.tap(XK_Escape);
    });
    EXPECT_FALSE(cancelled.run(u"Print Track List"));
    joinUser();
    EXPECT_EQ(cancelled.getColumns(), (std::vector<int32_t>{2}));
}

// The prompt's field has the look the resources give the form's own folder
// field (font, panel picture, margins, the text centred in the field's
// height): drawn by the toolkit alone from the form resource with the same
// text, the field's left part is the same, pixel for pixel.
TEST_F(ToolkitDialogsOnXvfb, ThePromptsFieldHasTheLookOfTheFormsFolderField)
{
    START();
    Hcy::UIA::Picture prompt;
    ASSERT_TRUE(dialogs.drawFolderPrompt(u"Sorvane is not properly installed.", u"junk/", nullptr, prompt));

    Hcy::TKL::ResourceManager resources;
    ASSERT_TRUE(resources.init(ToolkitDialogs::kResourceIndex, ToolkitDialogs::kResourceIndex));
    Hcy::UIA::Picture own;
    {
        Hcy::TKL::Form form;
        form.setResourceManager(&resources);
        ASSERT_TRUE(form.loadResource(ToolkitDialogs::kFolderFormId));
        auto* field = dynamic_cast<Hcy::TKL::TextEditControl*>(form.findControl(2));
        ASSERT_NE(field, nullptr);
        field->setTextString(u"junk/");
        ASSERT_TRUE(own.resize(form.getSize().width, form.getSize().height, true));
        Hcy::GP::UpdateRegion whole;
        whole.addRect(Hcy::GP::RegionRect{0, 0, own.width(), own.height()});
        ASSERT_TRUE(form.paintTo(own, whole));
    }
    resources.release();
    ASSERT_EQ(own.width(), prompt.width());
    ASSERT_EQ(own.height(), prompt.height());
    // The field's rows (66 to 88), left of where the form's browse button
    // begins; the text lies inside.
    int differing = 0, text = 0;
    for (int y = 66; y < 88; ++y)
        for (int x = 68; x < 300; ++x) {
            differing += own.pixel(x, y) != prompt.pixel(x, y) ? 1 : 0;
            text += (prompt.pixel(x, y) & 0xFF) > 0x80 ? 1 : 0;
        }
    EXPECT_EQ(differing, 0);
    EXPECT_GT(text, 20) << "the text is drawn";
}

TEST_F(ToolkitDialogsOnXvfb, TheBaseLibrarysMessageBoxesAreDrawn)
{
    START();
    answerWith([&](TestSupport::XTestHand& hand, uint64_t) { hand.tap(XK_Escape); });
    const int32_t answer = Hcy::GP::showMessageBox(u"Could not initialize Sorvane.", Hcy::GP::MB_SetYesNo,
                                                   Hcy::GP::MB_Yes, Hcy::GP::MB_IconStop, u"Sorvane");
    joinUser();
    EXPECT_NE(shown.load(), 0u) << "drawn";
    EXPECT_EQ(answer, Hcy::GP::MB_No);

    // Asked for on another thread, the box is drawn on the GUI thread (which
    // takes jobs) and the answer goes back to the asking thread.
    {
        InvokeInGuiThread jobs;
        std::atomic<int32_t> fromWorker{-1};
        answerWith([&](TestSupport::XTestHand& hand, uint64_t) { hand.tap(XK_Return); });
        std::thread worker([&] {
            fromWorker = Hcy::GP::showMessageBox(u"Retry the device?", Hcy::GP::MB_SetRetryCancel,
                                                 Hcy::GP::MB_Cancel, Hcy::GP::MB_IconStop, u"Sorvane");
        });
        // (The hand closes the box after a minute without an answer.)
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (fromWorker.load() < 0 && std::chrono::steady_clock::now() < deadline) {
            Hcy::UIA::processPendingEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        worker.join();
        joinUser();
        EXPECT_EQ(fromWorker.load(), Hcy::GP::MB_Retry) << "Return is Retry, drawn on the GUI thread";
    }

    // Uninstalled, the box is no longer drawn: its default answers.
    dialogs.uninstall();
    shown.store(0);
    EXPECT_EQ(Hcy::GP::showMessageBox(u"Again.", Hcy::GP::MB_SetYesNo, Hcy::GP::MB_No, Hcy::GP::MB_IconStop),
              Hcy::GP::MB_No);
    EXPECT_EQ(shown.load(), 0u);
}

// A folder of the test's own: "sub/", "a.wav", "b.txt".
class FileDialogFolder {
public:
    FileDialogFolder()
    {
        char pattern[] = "/tmp/filedialogXXXXXX";
        if (::mkdtemp(pattern)) path = pattern;
        std::filesystem::create_directory(path + "/sub");
        std::ofstream(path + "/a.wav") << "RIFF";
        std::ofstream(path + "/b.txt") << "text";
    }
    ~FileDialogFolder()
    {
        std::error_code ignored;
        if (!path.empty()) std::filesystem::remove_all(path, ignored);
    }
    std::string path;
};

Hcy::UIA::FileDialogRequest fileRequest(int32_t mode, const std::string& folder)
{
    Hcy::UIA::FileDialogRequest request;
    request.mode = mode;
    request.initialFolder = Hcy::GP::pathFromNative(folder);
    request.filters = {{u"WAV File (*.wav;*.wave)", u"*.wav;*.wave"}, {u"All Files (*.*)", u"*.*"}};
    request.preselectedFilter = 0;
    request.fileMustExist = mode == Hcy::UIA::FileDialog::ModeOpen;
    request.promptOverwrite = mode == Hcy::UIA::FileDialog::ModeSave;
    return request;
}

// The middle of a row of the file list, and of the bottom row's places.
constexpr int kRowX = 60;
int rowY(int row) { return 28 + 14 * row + 7; }
constexpr int kChoiceX = 119, kOkX = 275, kCancelX = 360, kBottomY = 147;

void typeText(TestSupport::XTestHand& hand, const char* text)
{
    for (const char* c = text; *c; ++c) hand.tap(KeySym(*c));
}

TEST_F(ToolkitDialogsOnXvfb, TheFileDialogOpensAnExistingFile)
{
    START();
    FileDialogFolder folder;
    ASSERT_EQ(Hcy::UIA::fileDialogPresenter(), &dialogs);

    // A typed folder name opens it, Backspace in the empty name goes back
    // up; the WAV filter lists "sub/" and "a.wav": the second row is taken.
    auto request = fileRequest(Hcy::UIA::FileDialog::ModeOpen, folder.path);
    Hcy::UIA::FileDialogAnswer answer;
    answerWith([&](TestSupport::XTestHand& hand, uint64_t window) {
        typeText(hand, "sub");
        hand.tap(XK_Return);
        hand.tap(XK_BackSpace);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        clickAt(hand, window, kRowX, rowY(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        pointAt(hand, window, 20, 20);
        hand.tap(XK_Return);
    });
    bool chosen = dialogs.present(request, answer);
    joinUser();
    ASSERT_TRUE(chosen);
    EXPECT_EQ(Hcy::GP::toUtf8(answer.path), folder.path + "/a.wav");
    EXPECT_EQ(answer.filterIndex, 1);

    // A click on the filter takes the next one, which lists "b.txt" too;
    // a double click takes it.
    answerWith([&](TestSupport::XTestHand& hand, uint64_t window) {
        clickAt(hand, window, kChoiceX, kBottomY);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        clickAt(hand, window, kRowX, rowY(2));
        hand.click(1);
    });
    chosen = dialogs.present(request, answer);
    joinUser();
    ASSERT_TRUE(chosen);
    EXPECT_EQ(Hcy::GP::toUtf8(answer.path), folder.path + "/b.txt");
    EXPECT_EQ(answer.filterIndex, 2);
}

TEST_F(ToolkitDialogsOnXvfb, TheFileDialogSavesWithTheFiltersExtensionAndAsksBeforeReplacing)
{
    START();
    FileDialogFolder folder;
    auto request = fileRequest(Hcy::UIA::FileDialog::ModeSave, folder.path);
    Hcy::UIA::FileDialogAnswer answer;
    answerWith([&](TestSupport::XTestHand& hand, uint64_t) {
        typeText(hand, "mix");
        hand.tap(XK_Return);
    });
    bool chosen = dialogs.present(request, answer);
    joinUser();
    ASSERT_TRUE(chosen);
    EXPECT_EQ(Hcy::GP::toUtf8(answer.path), folder.path + "/mix.wav");

    // "a" is the existing "a.wav": No keeps the file dialog open, Yes takes it.
    std::atomic<bool> stillOpen{false};
    std::atomic<int> questions{0};
    answerWith([&](TestSupport::XTestHand& hand, uint64_t window) {
        const uint64_t form = shownForm.load();
        typeText(hand, "a");
        hand.tap(XK_Return);
        // The question over the file dialog, its form with the keyboard.
        const uint64_t first = dialogUp(hand, window);
        if (!first) return;
        ++questions;
        hand.tap(XK_Escape); // No
        // The question goes; the file dialog stays and has the keys again.
        EXPECT_TRUE(TestSupport::eventually([&] { return !hand.viewable(first); })) << "the question stays";
        stillOpen = hand.viewable(window);
        pointAt(hand, window, 20, 20);
        if (!waitForKeys(hand, form)) return;
        hand.tap(XK_Return);
        if (!dialogUp(hand, first)) return;
        ++questions;
        hand.tap(XK_Return); // Yes
    });
    chosen = dialogs.present(request, answer);
    joinUser();
    ASSERT_TRUE(chosen);
    EXPECT_EQ(questions.load(), 2);
    EXPECT_TRUE(stillOpen.load()) << "No keeps the file dialog open";
    EXPECT_EQ(Hcy::GP::toUtf8(answer.path), folder.path + "/a.wav");
    EXPECT_EQ(answer.filterIndex, 1);
}

TEST_F(ToolkitDialogsOnXvfb, TheFileDialogChoosesAFolder)
{
    START();
    FileDialogFolder folder;
    auto request = fileRequest(Hcy::UIA::FileDialog::ModeFolder, folder.path);
    request.filters.clear();
    Hcy::UIA::FileDialogAnswer answer;

    // The starting folder is selected: Return takes it.
    answerWith([&](TestSupport::XTestHand& hand, uint64_t) { hand.tap(XK_Return); });
    bool chosen = dialogs.present(request, answer);
    joinUser();
    ASSERT_TRUE(chosen);
    EXPECT_EQ(Hcy::GP::toUtf8(answer.path), folder.path);

    // A click on "sub/" selects it; OK takes it.
    answerWith([&](TestSupport::XTestHand& hand, uint64_t window) {
        clickAt(hand, window, kRowX, rowY(0));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        clickAt(hand, window, kOkX, kBottomY);
    });
    chosen = dialogs.present(request, answer);
    joinUser();
    ASSERT_TRUE(chosen);
    EXPECT_EQ(Hcy::GP::toUtf8(answer.path), folder.path + "/sub");

    // A typed name and "New Folder" make the folder and select it.
    answerWith([&](TestSupport::XTestHand& hand, uint64_t window) {
        typeText(hand, "new");
        clickAt(hand, window, kChoiceX, kBottomY);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        pointAt(hand, window, 20, 20);
        hand.tap(XK_Return);
    });
    chosen = dialogs.present(request, answer);
    joinUser();
    ASSERT_TRUE(chosen);
    EXPECT_EQ(Hcy::GP::toUtf8(answer.path), folder.path + "/new");
    EXPECT_TRUE(std::filesystem::is_directory(folder.path + "/new"));
}

// Row 0 of the file list in a shot of the dialog's form.
std::vector<uint32_t> firstRow(const TestSupport::XScreenshot& shot)
{
    std::vector<uint32_t> pixels;
    if (!shot.valid()) return pixels;
    for (int y = rowY(0) - 7; y < rowY(0) + 7; ++y)
        for (int x = 8; x < 402; ++x) pixels.push_back(shot.pixel(x, y));
    return pixels;
}

TEST_F(ToolkitDialogsOnXvfb, TheFileDialogSaysWhatItCannotDo)
{
    START();
    FileDialogFolder folder;
    // A missing file to open: a message, and the file dialog stays open.
    auto request = fileRequest(Hcy::UIA::FileDialog::ModeOpen, folder.path);
    std::atomic<uint64_t> message{0};
    std::atomic<bool> stillOpen{false};
    answerWith([&](TestSupport::XTestHand& hand, uint64_t window) {
        const uint64_t form = shownForm.load();
        typeText(hand, "zz");
        hand.tap(XK_Return);
        // The message over the file dialog, its form with the keyboard.
        message = dialogUp(hand, window);
        if (!message.load()) return;
        hand.tap(XK_Return);
        // The keys reach the file dialog again once the message has gone
        // (on a busy machine that can take a while): an Escape before that
        // would be lost.
        EXPECT_TRUE(TestSupport::eventually([&] { return !hand.viewable(message.load()); })) << "the message stays";
        stillOpen = hand.viewable(window);
        pointAt(hand, window, 20, 20);
        if (!waitForKeys(hand, form)) return;
        hand.tap(XK_Escape);
    });
    Hcy::UIA::FileDialogAnswer answer;
    EXPECT_FALSE(dialogs.present(request, answer));
    joinUser();
    EXPECT_NE(message.load(), 0u) << "the missing file is said";
    EXPECT_TRUE(stillOpen.load());

    // A folder that cannot be read says so in its empty list; an empty
    // folder's list stays blank.
    std::vector<uint32_t> empty, gone;
    using Look = std::pair<const char*, std::vector<uint32_t>*>;
    for (const Look& one : {Look{"/sub", &empty}, Look{"/gone", &gone}}) {
        std::vector<uint32_t>* row = one.second;
        auto look = fileRequest(Hcy::UIA::FileDialog::ModeOpen, folder.path + one.first);
        answerWith([&, row](TestSupport::XTestHand& hand, uint64_t) {
            *row = firstRow(*settledShot(shownForm.load(), 410, 165));
            hand.tap(XK_Escape);
        });
        EXPECT_FALSE(dialogs.present(look, answer));
        joinUser();
    }
    ASSERT_EQ(empty.size(), gone.size());
    ASSERT_FALSE(empty.empty());
    int differing = 0;
    for (size_t i = 0; i < empty.size(); ++i) differing += empty[i] != gone[i] ? 1 : 0;
    EXPECT_GT(differing, 30) << "the problem is written in the list";
}

TEST_F(ToolkitDialogsOnXvfb, TheWheelScrollsTheFileList)
{
    START();
    // Ten files, more than the list shows at a time.
    FileDialogFolder folder;
    for (int i = 0; i < 10; ++i) std::ofstream(folder.path + "/f0" + std::to_string(i) + ".wav") << "RIFF";
    auto request = fileRequest(Hcy::UIA::FileDialog::ModeOpen, folder.path);
    Hcy::UIA::FileDialogAnswer answer;
    answerWith([&](TestSupport::XTestHand& hand, uint64_t window) {
        // The list holds "sub/", "a.wav", "f00.wav" to "f09.wav" (twelve
        // entries, three a notch): with the first row selected, three
        // notches down stop at the last six entries (the selection scrolled
        // out of sight stays out), one notch up shows the list from
        // "f01.wav"; its second row is "f02.wav".
        clickAt(hand, window, kRowX, rowY(0));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        for (int notch = 0; notch < 3; ++notch) hand.click(5);
        hand.click(4);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        clickAt(hand, window, kRowX, rowY(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        pointAt(hand, window, 20, 20);
        hand.tap(XK_Return);
    });
    const bool chosen = dialogs.present(request, answer);
    joinUser();
    ASSERT_TRUE(chosen);
    EXPECT_EQ(Hcy::GP::toUtf8(answer.path), folder.path + "/f02.wav");
}

// Counts a field's changes (100006) on the GUI thread for the user's thread.
struct FieldChanges : Hcy::TKL::ControlListener {
    std::atomic<int> count{0};
    bool onControlEvent(int32_t, int32_t type, void*) override
    {
        if (type == Hcy::TKL::TextEditControl::EventTextChanged) ++count;
        return false;
    }
};

TEST_F(ToolkitDialogsOnXvfb, TheFileDialogsNameFieldEditsWithCaretSelectionAndClipboard)
{
    START();
    FileDialogFolder folder;
    // Another program's clipboard: "é" and a G clef (outside the BMP) in UTF-8.
    TestSupport::XSelectionOwner owner(display(), "UTF8_STRING", "\xC3\xA9\xF0\x9D\x84\x9E");
    ASSERT_TRUE(owner.owns());
    FieldChanges changes;
    dialogs.setShownHook([&](Hcy::TKL::Dialog& dialog) {
        // The name field is the only text field of the dialog's form.
        if (Hcy::TKL::Form* form = dialog.formManager()->getForm(0))
            for (const auto& control : form->controls())
                if (dynamic_cast<Hcy::TKL::TextEditControl*>(control.get())) control->addListener(&changes);
        shownForm.store(dialog.childWindow().getNativeHandle());
        shown.store(dialog.getNativeHandle());
    });
    auto request = fileRequest(Hcy::UIA::FileDialog::ModeSave, folder.path);
    Hcy::UIA::FileDialogAnswer answer;
    answerWith([&](TestSupport::XTestHand& hand, uint64_t) {
        // "abc"; two steps left and Backspace take the "a"; "x" goes in
        // before "bc"; Shift+End selects "bc", which the clipboard's text
        // replaces whole; Return saves with the filter's extension.
        typeText(hand, "abc");
        hand.tap(XK_Left);
        hand.tap(XK_Left);
        hand.tap(XK_BackSpace);
        hand.tap(XK_x);
        hand.down(XK_Shift_L);
        hand.tap(XK_End);
        hand.up(XK_Shift_L);
        // Every key before the paste has reached the field ("a", "b", "c",
        // Backspace and "x" changed it; the selection does not): on a busy
        // machine a late "x" would otherwise pass for the paste, and Return
        // would save before the clipboard's answer came.
        EXPECT_TRUE(TestSupport::eventually([&] { return changes.count.load() >= 5; })) << "the keys never arrived";
        const int before = changes.count.load();
        hand.down(XK_Control_L);
        hand.tap(XK_v);
        hand.up(XK_Control_L);
        // The paste asks the other program and waits for its answer.
        EXPECT_TRUE(TestSupport::eventually([&] { return changes.count.load() > before; })) << "nothing pasted";
        hand.tap(XK_Return);
    });
    const bool chosen = dialogs.present(request, answer);
    joinUser();
    ASSERT_TRUE(chosen);
    EXPECT_EQ(Hcy::GP::toUtf8(answer.path), folder.path + "/x\xC3\xA9\xF0\x9D\x84\x9E.wav");
    EXPECT_GE(owner.requestsSeen(), 1);
}

TEST_F(ToolkitDialogsOnXvfb, UpAndDownMoveThroughTheListWhileTheNameFieldEdits)
{
    START();
    FileDialogFolder folder;
    // "sub/", "a.wav": Down twice selects "a.wav", whose name the field
    // then shows; Up and Down again come back to it; Return takes it.
    auto request = fileRequest(Hcy::UIA::FileDialog::ModeOpen, folder.path);
    Hcy::UIA::FileDialogAnswer answer;
    answerWith([&](TestSupport::XTestHand& hand, uint64_t) {
        for (KeySym key : {XK_Down, XK_Down, XK_Up, XK_Down}) hand.tap(key);
        hand.tap(XK_Return);
    });
    const bool chosen = dialogs.present(request, answer);
    joinUser();
    ASSERT_TRUE(chosen);
    EXPECT_EQ(Hcy::GP::toUtf8(answer.path), folder.path + "/a.wav");
}

TEST_F(ToolkitDialogsOnXvfb, TheFileDialogCancels)
{
    START();
    FileDialogFolder folder;
    auto request = fileRequest(Hcy::UIA::FileDialog::ModeOpen, folder.path);
    for (bool byClick : {true, false}) {
        Hcy::UIA::FileDialogAnswer answer;
        answerWith([&](TestSupport::XTestHand& hand, uint64_t window) {
            clickAt(hand, window, kRowX, rowY(1)); // "a.wav" into the name field
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (byClick)
                clickAt(hand, window, kCancelX, kBottomY);
            else
                hand.tap(XK_Escape);
        });
        EXPECT_FALSE(dialogs.present(request, answer)) << byClick;
        joinUser();
        EXPECT_TRUE(answer.path.empty());
    }
    // Uninstalled, no file dialog is drawn.
    dialogs.uninstall();
    EXPECT_EQ(Hcy::UIA::fileDialogPresenter(), nullptr);
    Hcy::UIA::FileDialog dialog;
    EXPECT_FALSE(dialog.run(Hcy::UIA::FileDialog::ModeOpen, nullptr));
}

// The application's side of the dialogs: its keyboard-mapping switch, its
// quit listeners and its queue, as the drawn dialogs use them.
class QuitAskingHost : public DialogHost {
public:
    QuitAskingHost() { setDialogHost(this); }
    ~QuitAskingHost() { setDialogHost(nullptr); }
    Hcy::UIA::WindowBase* dialogOwnerWindow() override { return nullptr; }
    void setDeviceIOActive(bool on) override
    {
        std::lock_guard lock(m_lock);
        deviceIO.push_back(on);
    }
    void addQuitListener(QuitRequestListener* listener) override { listeners.addSink(listener); }
    void removeQuitListener(QuitRequestListener* listener) override { listeners.removeSink(listener); }
    void postCommand(int32_t command) override
    {
        std::lock_guard lock(m_lock);
        posted.push_back(command);
    }
    bool askQuit()
    {
        bool proceed = true;
        listeners.notify([&proceed](void* sink) { static_cast<QuitRequestListener*>(sink)->onQuitRequest(proceed); });
        return proceed;
    }
    std::vector<bool> deviceIO;
    std::vector<int32_t> posted;
    CallbackSink listeners{true};

private:
    std::mutex m_lock;
};

// Every drawn dialog runs through the modal base: the keyboard mappings go
// off once and on once, and a quit asked for while it is up (here from the
// user's thread, as a signal's handler would) ends it unanswered and is
// posted again for after its loop.
TEST_F(ToolkitDialogsOnXvfb, EveryDrawnDialogHoldsTheQuitBackAndSwitchesTheMappingsOnce)
{
    START();
    FileDialogFolder folder;
    const struct {
        const char* name;
        std::function<bool()> run;
    } dialogsToRun[] = {
        {"message", [] {
             MessageDialog message(u"Keep the changes?", MessageDialog::TypeYesNo);
             return message.run(u"Sorvane") && message.result() == MessageDialog::ResultNo;
         }},
        {"folder prompt", [] {
             SelectDirectoryDlg prompt(u"Please select music-directory.", Hcy::GP::FileName(u"/music/"));
             return !prompt.run(u"Select Directory...");
         }},
        {"text entry", [] {
             EnterStringDialog entry(u"Please enter name of new playlist.", u"Set");
             return !entry.run(u"Please enter name of new playlist.");
         }},
        {"delete question", [] {
             DeleteTrackMessageDialog question(u"Do you really want to clear the collection ?", u"clear collection");
             return question.run(u"Sorvane") == DeleteTrackMessageDialog::ResultCancelled;
         }},
        {"print dialog", [] {
             CollectionPrintDialog print;
             return !print.run(u"Print Track List");
         }},
        {"file dialog", [&] {
             Hcy::UIA::FileDialogAnswer answer;
             return !dialogs.present(fileRequest(Hcy::UIA::FileDialog::ModeOpen, folder.path), answer) &&
                    answer.path.empty();
         }},
    };
    for (const auto& c : dialogsToRun) {
        QuitAskingHost host;
        std::atomic<bool> quitAgreed{true};
        answerWith([&](TestSupport::XTestHand&, uint64_t) { quitAgreed.store(host.askQuit()); });
        const bool cancelled = c.run();
        joinUser();
        EXPECT_TRUE(cancelled) << c.name;
        EXPECT_FALSE(quitAgreed.load()) << c.name;
        EXPECT_EQ(host.posted, std::vector<int32_t>{Hcy::UIA::CommandQuit}) << c.name;
        EXPECT_EQ(host.deviceIO, (std::vector<bool>{false, true})) << c.name;
        // The run is over: a quit now goes through.
        EXPECT_TRUE(host.askQuit()) << c.name;
    }
}

// Unanswered, a message dialog with its timeout armed ends by itself after
// six seconds with the timeout's answer.
TEST_F(ToolkitDialogsOnXvfb, AnArmedTimeoutEndsTheMessageWithItsAnswer)
{
    START();
    MessageDialog dialog(u"The track could not be loaded.", MessageDialog::TypeYesNo);
    dialog.setTimeout(MessageDialog::ResultYes);
    answerWith([](TestSupport::XTestHand&, uint64_t) {});
    const auto started = std::chrono::steady_clock::now();
    const bool ran = dialog.run(u"Sorvane");
    const auto waited = std::chrono::steady_clock::now() - started;
    joinUser();
    ASSERT_TRUE(ran);
    EXPECT_EQ(dialog.result(), MessageDialog::ResultYes);
    // Never before its time (the timer counts 20 ms ticks; a tick may come
    // late, never early).
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(waited).count(), MessageDialog::kTimeoutMs - 20);
}

} // namespace
