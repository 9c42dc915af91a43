// The object box in a native window on an X server of the test's own, its
// form compiled by the resource compiler beside the program's own sources
// (their dialog font draws the texts). Through XTest the user clicks into
// the box, types "alp", presses Down and Enter. After each step the screen,
// read back, equals the same form painted by the test in its own process
// (the drop-down included, drawn in the form manager's overlay) in the
// state the same input gives there, and the box tells its listeners the
// same events in the same order.

#include "libs/tkl/ObjectBoxControl.h"

#include "cmake/ResourceCompiler/ResourceCompiler.h"
#include "libs/tkl/Window.h"
#include "libs/uia/Events.h"
#include "libs/uia/MouseEvent.h"
#include "libs/uia/WindowParams.h"
#include "tests/libs/tkl/OnXvfb/XvfbRig.h"
#include "tests/support/TempDir.h"
#include "tests/support/XTestHand.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace ObjectBoxWindowTests {

using Hcy::TKL::ObjectBoxControl;
using Hcy::UIA::Point;
using Hcy::UIA::Rect;

constexpr int32_t kForm = 5992;
constexpr int32_t kIndex = 5000; // the dialogs' pictures and fonts
constexpr uint32_t kDialogFont = 5000;
constexpr int32_t kWidth = 300, kHeight = 160;
constexpr int32_t kWindowX = 40, kWindowY = 50;
constexpr int32_t kBoxId = 1;

constexpr const char* kFormSource = R"(<?xml version="1.0" encoding="UTF-8"?>
<FORM ID="5992" INDEX="5000" WIDTH="300" HEIGHT="160">
  <BACKGROUND TYPE="1" COLOUR="0xFF304050"/>
  <CONTROL KEY="1" TYPE="ObjectBoxControl" RECT="20 20 220 40" LAYER="2">
    <PANEL TYPE="1" COLOUR="0xFF1C1F22"/>
    <TEXT FONT="5000" VALIGN="1" MARGINS="3 2 3 2"></TEXT>
  </CONTROL>
</FORM>
)";

// Whatever the box tells: the event types in order, and at a commit its
// text and best object.
struct Heard : Hcy::TKL::ControlListener {
    bool onControlEvent(int32_t, int32_t type, void* event) override
    {
        events.push_back(type);
        if (type == Hcy::TKL::EventValueChanged && event) {
            committed.push_back(static_cast<Hcy::TKL::TextCommitEvent*>(event)->text);
            if (box) bestAtCommit.push_back(box->bestObject());
        }
        return false;
    }
    ObjectBoxControl* box = nullptr;
    std::vector<int32_t> events;
    std::vector<std::u16string> committed;
    std::vector<int32_t> bestAtCommit;
};

// The box as the test sets it up in either place.
ObjectBoxControl* prepare(Hcy::TKL::Form& form)
{
    auto* box = dynamic_cast<ObjectBoxControl*>(form.findControl(kBoxId));
    if (!box) return nullptr;
    box->setObjectList({u"Beta alpha", u"alphabet", u"Alpha"}, false);
    box->dropDown().setFont(int32_t(kDialogFont));
    return box;
}

// A window's form manager without a window, for the picture painted here:
// the overlay takes the pictures and fonts the window's would.
class PaintingManager : public Hcy::TKL::FormManager {
public:
    explicit PaintingManager(Hcy::TKL::ResourceManager* resources) : m_resources(resources) {}
    Hcy::TKL::ResourceManager* getResourceManager() const override { return m_resources; }

private:
    Hcy::TKL::ResourceManager* m_resources;
};

enum class Step { Typed, Down, Entered };

class ObjectBoxOnXvfb : public XvfbRig::ToolkitOnXvfb {
protected:
    bool compileForm()
    {
        TestSupport::TempDir dir;
        std::error_code error;
        std::filesystem::copy(std::filesystem::path(SORVANE_SOURCE_DIR) / "resources/source", dir.path() / "source",
                              std::filesystem::copy_options::recursive, error);
        if (error) return false;
        dir.write("source/forms/objectboxtest.xml", kFormSource);
        ResourceCompiler::Options options;
        options.sources = dir.path() / "source";
        options.fonts = SORVANE_FONT_FOLDER;
        const ResourceCompiler::Compilation compiled = ResourceCompiler::compile(options);
        bool found = false;
        for (const ResourceCompiler::Output& out : compiled.outputs) {
            resources.add(out.type.c_str(), out.id, out.bytes);
            found = found || (out.type == "FRM" && out.id == uint32_t(kForm));
        }
        return found;
    }

    // The form painted here after the same input up to `step`, with the
    // events the box told on the way.
    std::unique_ptr<Hcy::UIA::Picture> expected(Step step, Heard& heard)
    {
        PaintingManager manager(&toolkitResources);
        Hcy::TKL::Form form;
        form.setResourceManager(&toolkitResources);
        EXPECT_TRUE(form.loadResource(kForm));
        manager.addForm(&form, 0, 0, kWidth, kHeight, true);
        ObjectBoxControl* box = prepare(form);
        EXPECT_NE(box, nullptr);
        auto picture = std::make_unique<Hcy::UIA::Picture>();
        if (!box) return picture;
        heard.box = box;
        box->addListener(&heard);
        for (int32_t action : {Hcy::UIA::MouseDown, Hcy::UIA::MouseUp}) {
            Hcy::UIA::MouseEvent click;
            click.x = 60, click.y = 30, click.action = action;
            box->handleEvent(Hcy::UIA::EventMouse, &click);
        }
        for (char16_t c : std::u16string(u"alp")) {
            char16_t typed[2] = {c, 0};
            box->handleEvent(Hcy::UIA::EventChar, typed);
        }
        const auto key = [&](uint32_t code) {
            Hcy::UIA::KeyEvent event;
            event.keyCode = code;
            event.firstPress = true;
            box->handleEvent(Hcy::UIA::EventKeyDown, &event);
        };
        if (step >= Step::Down) key(ObjectBoxControl::KeyDown);
        if (step >= Step::Entered) key(ObjectBoxControl::KeyEnter);
        picture->resize(kWidth, kHeight, true);
        picture->fill(0);
        manager.paintInto(*picture, false);
        box->removeListener(&heard);
        box->closeDropDown();
        manager.removeAllForms();
        return picture;
    }

    std::vector<std::pair<int, int>> screenShows(Hcy::TKL::Window<Hcy::UIA::PopupWindow>& window,
                                                 const Hcy::UIA::Picture& picture)
    {
        std::vector<std::pair<int, int>> last;
        // The caret blinks while the box edits: the screen is read until it
        // shows the phase the picture has.
        WindowTests::pumpUntil(
            [&] {
                settle();
                TestSupport::XScreenshot shot(display(), window.getNativeHandle(), 0, 0, kWidth, kHeight);
                if (!shot.valid()) return false;
                last = shot.differences(picture.pixels(), kWidth);
                return last.empty();
            },
            std::chrono::seconds(20));
        return last;
    }
};

TEST_F(ObjectBoxOnXvfb, TypingOffersTheMatchesDownMovesAndEnterCommitsOnScreen)
{
    ASSERT_TRUE(compileForm());
    if (!start()) GTEST_SKIP() << "Xvfb unavailable";
    ASSERT_TRUE(toolkitResources.init(kIndex, kIndex));

    Hcy::TKL::Window<Hcy::UIA::PopupWindow> window;
    window.setResourceManager(&toolkitResources);
    Hcy::TKL::Form form;
    form.setResourceManager(&toolkitResources);
    ASSERT_TRUE(form.loadResource(kForm));
    ObjectBoxControl* box = prepare(form);
    ASSERT_NE(box, nullptr) << "the compiled form makes an object box";
    Heard heard;
    heard.box = box;
    box->addListener(&heard);
    window.formManager()->addForm(&form, 0, 0, kWidth, kHeight, true);
    Hcy::UIA::WindowParams params;
    params.setRect(kWindowX, kWindowY, kWidth, kHeight);
    params.styleFlags = Hcy::UIA::PopupNoCaption;
    ASSERT_TRUE(window.create(params));
    window.setVisible(true);
    settle();

    TestSupport::XTestHand hand(display());
    hand.moveTo(kWindowX + 60, kWindowY + 30);
    hand.click(1);
    ASSERT_TRUE(WindowTests::pumpUntil([&] { return box->state() == ObjectBoxControl::Editing; }));
    for (KeySym k : {XK_a, XK_l, XK_p}) hand.tap(k);
    ASSERT_TRUE(WindowTests::pumpUntil([&] { return box->getText() == u"alp" && box->isDropDownOpen(); }));
    Heard typed;
    EXPECT_EQ(screenShows(window, *expected(Step::Typed, typed)), (std::vector<std::pair<int, int>>{}));
    EXPECT_EQ(box->bestObject(), 2) << "Alpha";

    hand.tap(XK_Down);
    ASSERT_TRUE(WindowTests::pumpUntil([&] { return box->bestMatch() == 1; }));
    Heard down;
    EXPECT_EQ(screenShows(window, *expected(Step::Down, down)), (std::vector<std::pair<int, int>>{}));

    hand.tap(XK_Return);
    ASSERT_TRUE(WindowTests::pumpUntil([&] { return !heard.committed.empty(); }));
    EXPECT_FALSE(box->isDropDownOpen());
    Heard entered;
    EXPECT_EQ(screenShows(window, *expected(Step::Entered, entered)), (std::vector<std::pair<int, int>>{}));

    EXPECT_EQ(heard.committed, (std::vector<std::u16string>{u"alp"}));
    EXPECT_EQ(heard.bestAtCommit, (std::vector<int32_t>{1})) << "alphabet";
    EXPECT_EQ(heard.events, entered.events);
    EXPECT_EQ(heard.bestAtCommit, entered.bestAtCommit);

    box->removeListener(&heard);
    window.close();
    window.formManager()->removeAllForms();
}

} // namespace ObjectBoxWindowTests
