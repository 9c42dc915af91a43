// A text field in a dialog on an X server of the test's own, used as a
// person would through XTest: a click starts editing, typed letters go in,
// Left moves the caret, Shift+Home selects back to the start, a letter
// replaces the selection and Return hands the text to the listeners.

#include "libs/tkl/Dialog.h"
#include "libs/tkl/TextEditControl.h"

#include "libs/tkl/ControlEvents.h"
#include "libs/uia/Events.h"
#include "libs/uia/WindowParams.h"
#include "tests/libs/tkl/OnXvfb/XvfbRig.h"
#include "tests/support/XSelectionPeer.h"
#include "tests/support/XTestHand.h"

#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>
#include <thread>

using Hcy::UIA::Rect;

namespace {

constexpr uint32_t kGlyphs = 302;
constexpr uint32_t kFont = 7;

class FieldDialog : public Hcy::TKL::Dialog, public Hcy::TKL::ControlListener {
public:
    bool handleEvent(int32_t type, void* event) override
    {
        if (type == Hcy::UIA::EventWindowCreated) handle.store(getNativeHandle());
        return Dialog::handleEvent(type, event);
    }
    bool onControlEvent(int32_t, int32_t type, void* event) override
    {
        heard.push_back(type);
        if (type == Hcy::TKL::EventTextChanged) changes.fetch_add(1);
        if (type == Hcy::TKL::EventTouchBegin) editing.store(true);
        if (type == Hcy::TKL::EventValueChanged && event) {
            // Whatever the field's end asked of the server before it told
            // its listeners has been done once a round trip has returned.
            XSync(Hcy::UIA::displayX11(), False);
            int revert = 0;
            XGetInputFocus(Hcy::UIA::displayX11(), &focusAtCommit, &revert);
            committed = static_cast<Hcy::TKL::TextCommitEvent*>(event)->text;
            cause = static_cast<Hcy::TKL::TextCommitEvent*>(event)->causeType;
            endDialog();
        }
        return false;
    }
    std::atomic<uint64_t> handle{0};
    std::atomic<bool> editing{false};
    std::atomic<int> changes{0};
    std::u16string committed;
    std::vector<int32_t> heard;
    int32_t cause = -1;
    ::Window focusAtCommit = None;
};

template <class Condition>
bool waitFor(Condition condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

class TextEditOnXvfb : public XvfbRig::ToolkitOnXvfb {
protected:
    // A dialog with a field (160 x 20 at 20, 20) in a font of 6-pixel
    // characters; the user clicks into the field, then does `typing`. False
    // when the server or the dialog could not be had.
    bool run(FieldDialog& dialog, const std::function<void(TestSupport::XTestHand&)>& typing)
    {
        resources.add("PICTURE", kGlyphs, ToolkitResources::fixedPitchStripPng(6, 12, 0xFF400000));
        resources.add("PM", 1, ToolkitResources::pmIndex({}));
        ToolkitResources::FontRecord glyphs;
        glyphs.glyphs = kGlyphs;
        resources.add("FNT", kFont, ToolkitResources::fntRecord(glyphs));
        resources.add("FM", 1, ToolkitResources::fmIndex({kFont}));
        FormRecords::Common c;
        c.left = 20, c.top = 20, c.right = 180, c.bottom = 40;
        FormRecords::Writer field;
        field.append(FormRecords::common(c)).u32(6).append(
            FormRecords::textPanel(FormRecords::panel(1, 0xFFFFFFFF), "", kFont, {2, 2, 2, 2}));
        field.u8(0).u8(0).u8(0).u8(0).u8(0);
        FormRecords::Header h;
        h.width = 200, h.height = 60;
        resources.add("FRM", 40, FormRecords::form(h, {FormRecords::entry(5, "TextEdit", "", field.bytes)}));
        if (!start()) return false;

        dialog.setResourceManager(&toolkitResources);
        Hcy::TKL::Form form;
        if (!dialog.formManager()->loadAndAddForm(&form, 40, 0, 0, 200, 60, true)) return false;
        auto* edit = dynamic_cast<Hcy::TKL::TextEditControl*>(form.findControl(5));
        if (!edit) return false;
        edit->addListener(&dialog);

        std::atomic<bool> ended{false};
        std::thread user([&] {
            TestSupport::XTestHand hand(display());
            if (!waitFor([&] {
                    const uint64_t id = dialog.handle.load();
                    XWindowAttributes a{};
                    return id && XGetWindowAttributes(hand.get(), id, &a) && a.map_state == IsViewable;
                })) {
                dialog.close();
                return;
            }
            const ::Window window = dialog.handle.load();
            int x = 0, y = 0;
            ::Window child = 0;
            XTranslateCoordinates(hand.get(), window, DefaultRootWindow(hand.get()), 0, 0, &x, &y, &child);
            // The dialog has the keyboard when it shows; the click hands it
            // on to the dialog's inner window, where the forms are, and that
            // move must not end the editing it begins.
            if (!waitFor([&] {
                    ::Window focus = None;
                    int revert = 0;
                    XGetInputFocus(hand.get(), &focus, &revert);
                    return focus == window;
                })) {
                dialog.close();
                return;
            }
            hand.moveTo(x + 60, y + 30);
            hand.click(1);
            if (!waitFor([&] { return dialog.editing.load(); })) {
                dialog.close();
                return;
            }
            typing(hand);
            if (!waitFor([&] { return ended.load(); })) dialog.close();
        });
        Hcy::UIA::WindowParams params;
        params.setTitle(u"Field");
        const bool ran = dialog.createWindow(params);
        ended = true;
        user.join();
        edit->removeListener(&dialog);
        dialog.formManager()->removeAllForms();
        return ran;
    }
};

} // namespace

TEST_F(TextEditOnXvfb, AClickTypingCaretMovesASelectionAndReturn)
{
    FieldDialog dialog;
    const bool ran = run(dialog, [](TestSupport::XTestHand& hand) {
        for (KeySym k : {XK_a, XK_b, XK_c}) hand.tap(k);
        hand.tap(XK_Left);
        hand.down(XK_Shift_L);
        hand.tap(XK_Home);
        hand.up(XK_Shift_L);
        hand.tap(XK_x);
        hand.tap(XK_Return);
    });
    if (!m_server || !m_server->running()) GTEST_SKIP() << "Xvfb unavailable";
    ASSERT_TRUE(ran);
    EXPECT_EQ(dialog.committed, u"xc");
    EXPECT_EQ(dialog.cause, Hcy::UIA::EventKeyDown) << "Return ended the edit";
    // Editing began once; each of three letters changed the text, the one
    // replacing the selection twice (removal, insertion); then the commit
    // and the end.
    EXPECT_EQ(dialog.heard, (std::vector<int32_t>{100004, 100006, 100006, 100006, 100006, 100006, 100001, 100005}));
}

TEST_F(TextEditOnXvfb, CtrlVPastesAnotherProgramsTextWithASurrogatePairWhole)
{
    FieldDialog dialog;
    std::unique_ptr<TestSupport::XSelectionOwner> owner;
    const bool ran = run(dialog, [&](TestSupport::XTestHand& hand) {
        // "é", G clef (outside the BMP), "!" in UTF-8.
        owner = std::make_unique<TestSupport::XSelectionOwner>(display(), "UTF8_STRING",
                                                               "\xC3\xA9\xF0\x9D\x84\x9E!");
        hand.down(XK_Control_L);
        hand.tap(XK_v);
        hand.up(XK_Control_L);
        // The paste asks the other program and waits for its answer.
        waitFor([&] { return dialog.changes.load() >= 1; });
        hand.tap(XK_Left);
        hand.tap(XK_Left);
        hand.tap(XK_BackSpace);
        hand.tap(XK_Return);
    });
    if (!m_server || !m_server->running()) GTEST_SKIP() << "Xvfb unavailable";
    ASSERT_TRUE(ran);
    // Two steps left pass "!" and the whole pair; BkSp then takes the "é".
    EXPECT_EQ(dialog.committed, u"\U0001D11E!");
}

TEST_F(TextEditOnXvfb, AnotherProgramTakingTheKeyboardCommitsTheTypedText)
{
    FieldDialog dialog;
    ::Window other = None;
    const bool ran = run(dialog, [&](TestSupport::XTestHand& hand) {
        hand.tap(XK_a);
        hand.tap(XK_b);
        waitFor([&] { return dialog.changes.load() >= 2; });
        // A window of another connection (another program) shows and takes
        // the keyboard.
        Display* d = hand.get();
        other = XCreateSimpleWindow(d, DefaultRootWindow(d), 300, 300, 40, 40, 0, 0, 0);
        XMapWindow(d, other);
        XSync(d, False);
        waitFor([&] {
            XWindowAttributes a{};
            return XGetWindowAttributes(d, other, &a) && a.map_state == IsViewable;
        });
        XSetInputFocus(d, other, RevertToParent, CurrentTime);
        XSync(d, False);
    });
    if (!m_server || !m_server->running()) GTEST_SKIP() << "Xvfb unavailable";
    ASSERT_TRUE(ran);
    EXPECT_EQ(dialog.committed, u"ab");
    EXPECT_EQ(dialog.cause, 0) << "no key ended the edit";
    // The field's end gives up a keyboard it no longer has: the other
    // program keeps it.
    EXPECT_EQ(dialog.focusAtCommit, other);
}
