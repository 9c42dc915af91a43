// A button menu 2 and an object box in one native window on an X server of
// the test's own, their form compiled by the resource compiler from the
// program's own sources (form 5993 there; their dialog font draws the
// texts). Through XTest the user presses the button, hovers the sub-menu
// entry its owner added until the sub-menu opens and chooses an entry of
// it; then clicks into the box, types "alp", presses Down and Enter. After
// each step the screen, read back, equals the same form painted by the test
// in its own process after the same input (the menu's levels and the box's
// drop-down included, drawn in the form manager's overlay), and both
// controls tell their listeners what the same input tells them there.

#include "libs/tkl/ButtonMenuControl2.h"
#include "libs/tkl/ObjectBoxControl.h"

#include "cmake/ResourceCompiler/ResourceCompiler.h"
#include "libs/tkl/Frame.h"
#include "libs/tkl/Window.h"
#include "libs/uia/Events.h"
#include "libs/uia/MouseEvent.h"
#include "libs/uia/WindowParams.h"
#include "tests/libs/tkl/OnXvfb/XvfbRig.h"
#include "tests/support/XTestHand.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace ButtonMenu2AndObjectBoxWindowTests {

using Hcy::TKL::ButtonMenuControl2;
using Hcy::TKL::ObjectBoxControl;
using Hcy::TKL::DETAIL::MenuPath;
using Hcy::UIA::Point;
using Hcy::UIA::Rect;

// The form in resources/source/forms and the index of the window's
// pictures and fonts (the dialogs').
constexpr int32_t kForm = 5993;
constexpr int32_t kIndex = 5000;
constexpr int32_t kWidth = 300, kHeight = 280;
constexpr int32_t kWindowX = 30, kWindowY = 40;
constexpr int32_t kButtonKey = 1, kBoxKey = 2;
// Where the user clicks: the button's middle, a point inside the box.
constexpr Point kOnButton{60, 20};
constexpr Point kInBox{60, 160};

// How far the user has come; each picture painted here replays the input
// up to its step.
enum class Step { Closed, SubMenuOpen, Chosen, Typed, Down, Entered };

// What the form's owner adds to the button's menu: a sub-menu of two
// entries after the three the record gives.
void addSubMenu(ButtonMenuControl2& button)
{
    button.popup().setFont(kIndex);
    button.popup().appendEntry({}, std::make_unique<Hcy::TKL::DETAIL::SubMenuMenuEntry>(u"More"));
    button.popup().appendEntry({3}, std::make_unique<Hcy::TKL::DETAIL::CommonMenuEntry>(u"Alpha", 40));
    button.popup().appendEntry({3}, std::make_unique<Hcy::TKL::DETAIL::CommonMenuEntry>(u"Beta", 50));
}

// What the box's owner gives it: three objects and the drop-down's font.
void prepareBox(ObjectBoxControl& box)
{
    box.setObjectList({u"Beta alpha", u"alphabet", u"Alpha"}, false);
    box.dropDown().setFont(kIndex);
}

// The button's events with the menu path each carries.
struct MenuHeard {
    int32_t event = 0;
    MenuPath path;
    friend bool operator==(const MenuHeard&, const MenuHeard&) = default;
};

class ButtonListener : public Hcy::TKL::ControlListener {
public:
    bool onControlEvent(int32_t, int32_t type, void* event) override
    {
        MenuPath path;
        if (type != ButtonMenuControl2::EventOpening && event)
            path = static_cast<const Hcy::TKL::MenuPathEvent*>(event)->path;
        heard.push_back(MenuHeard{type, path});
        return false;
    }
    std::vector<MenuHeard> heard;
};

// The box's event types in order, and at a commit its text and best object.
class BoxListener : public Hcy::TKL::ControlListener {
public:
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

// A frame without a window, which gives the overlay form the resources the
// menu's levels and the drop-down need.
class HeadlessFrame : public Hcy::TKL::Frame {
public:
    explicit HeadlessFrame(Hcy::TKL::FormManager* manager) : Frame(nullptr, manager, false) {}
    Hcy::UIA::WindowBase* getNativeWindow() override { return nullptr; }
    const Hcy::UIA::WindowBase* getNativeWindow() const override { return nullptr; }
    bool hasNoWindow() const override { return true; }
    void grabKeyboard() override {}
    void releaseKeyboard() override {}
    void captureMouse() override {}
    void releaseMouse() override {}
    Hcy::UIA::Size getClientSize() const override { return Hcy::UIA::Size{kWidth, kHeight}; }
    void setClientSize(Hcy::UIA::Size) override {}
    Point clientToScreen(Point p) const override { return p; }
    void invalidateAll() override {}
    void invalidateRect(const Rect&) override {}
    void setCursor(uint32_t) override {}
    void resetCursor() override {}
};

// A row's middle in the popup's form manager (window client coordinates).
Point onRow(ButtonMenuControl2& button, int32_t level, int32_t row)
{
    auto* list = button.popup().level(level);
    const Rect& own = button.popup().getRect();
    const Rect cell = list->getCellRect(row, 0).translated(list->contentDelta());
    const Rect at = list->getRect().translated(Point{own.left, own.top});
    return Point{at.left + (cell.left + cell.right) / 2, at.top + (cell.top + cell.bottom) / 2};
}

// The user's input without a window, through the form manager as the
// window hands it on.
class ScriptedHand {
public:
    explicit ScriptedHand(Hcy::TKL::FormManager& manager) : m_manager(manager) {}
    void click(Point p)
    {
        for (int32_t action : {Hcy::UIA::MouseDown, Hcy::UIA::MouseUp}) {
            Hcy::UIA::MouseEvent event;
            event.x = p.x, event.y = p.y, event.action = action;
            m_manager.handleEvent(Hcy::UIA::EventMouse, &event);
        }
    }
    // Two moves, as a pointer arrives: highlighting waits for a move.
    void arriveAt(Point p)
    {
        for (const Point q : {Point{p.x - 6, p.y}, p}) {
            Hcy::UIA::MouseMoveEvent move{q.x, q.y, 0};
            m_manager.handleEvent(Hcy::UIA::EventMouseMove, &move);
        }
    }
    void ticks(int32_t count)
    {
        for (int32_t i = 0; i < count; ++i) m_manager.onTimer(nullptr);
    }
    void type(const std::u16string& text)
    {
        for (char16_t c : text) {
            char16_t typed[2] = {c, 0};
            m_manager.handleEvent(Hcy::UIA::EventChar, typed);
        }
    }
    void key(uint32_t code)
    {
        Hcy::UIA::KeyEvent event;
        event.keyCode = code;
        event.firstPress = true;
        m_manager.handleEvent(Hcy::UIA::EventKeyDown, &event);
    }

private:
    Hcy::TKL::FormManager& m_manager;
};

class ButtonMenu2AndObjectBoxOnXvfb : public XvfbRig::ToolkitOnXvfb {
protected:
    // The program's form sources, this test's form among them.
    bool compileForms()
    {
        ResourceCompiler::Options options;
        options.sources = std::filesystem::path(SORVANE_SOURCE_DIR) / "resources/source";
        options.fonts = SORVANE_FONT_FOLDER;
        const ResourceCompiler::Compilation compiled = ResourceCompiler::compile(options);
        bool found = false;
        for (const ResourceCompiler::Output& out : compiled.outputs) {
            resources.add(out.type.c_str(), out.id, out.bytes);
            found = found || (out.type == "FRM" && out.id == uint32_t(kForm));
        }
        return found;
    }

    // The form painted here in a manager of the test's own after the input
    // up to `step`; what the controls told on the way goes to the listeners.
    std::unique_ptr<Hcy::UIA::Picture> expected(Step step, ButtonListener& buttonHeard, BoxListener& boxHeard)
    {
        Hcy::TKL::FormManager manager;
        HeadlessFrame frame(&manager);
        frame.setResourceManager(&toolkitResources);
        auto form = std::make_unique<Hcy::TKL::Form>();
        form->setResourceManager(&toolkitResources);
        EXPECT_TRUE(form->loadResource(kForm));
        manager.addForm(form.get(), 0, 0, kWidth, kHeight, true);
        auto* button = dynamic_cast<ButtonMenuControl2*>(form->findControl(kButtonKey));
        auto* box = dynamic_cast<ObjectBoxControl*>(form->findControl(kBoxKey));
        auto picture = std::make_unique<Hcy::UIA::Picture>();
        EXPECT_NE(button, nullptr);
        EXPECT_NE(box, nullptr);
        if (!button || !box) return picture;
        addSubMenu(*button);
        prepareBox(*box);
        button->addListener(&buttonHeard);
        boxHeard.box = box;
        box->addListener(&boxHeard);

        ScriptedHand hand(manager);
        if (step >= Step::SubMenuOpen) {
            hand.click(kOnButton);
            hand.arriveAt(onRow(*button, 0, 3));
            hand.ticks(button->popup().openDelay());
        }
        if (step >= Step::Chosen) {
            hand.arriveAt(onRow(*button, 1, 0));
            hand.click(onRow(*button, 1, 0));
        }
        if (step >= Step::Typed) {
            hand.click(kInBox);
            hand.type(u"alp");
        }
        if (step >= Step::Down) hand.key(ObjectBoxControl::KeyDown);
        if (step >= Step::Entered) hand.key(ObjectBoxControl::KeyEnter);

        picture->resize(kWidth, kHeight, true);
        picture->fill(0);
        manager.paintInto(*picture, false);
        button->removeListener(&buttonHeard);
        box->removeListener(&boxHeard);
        box->closeDropDown();
        manager.removeAllForms();
        form.reset();
        return picture;
    }
    std::unique_ptr<Hcy::UIA::Picture> expected(Step step)
    {
        ButtonListener buttonHeard;
        BoxListener boxHeard;
        return expected(step, buttonHeard, boxHeard);
    }

    // The differences left once the screen shows the picture, or when the
    // wait ends (the caret blinks while the box edits: the screen is read
    // until it shows the phase the picture has).
    std::vector<std::pair<int, int>> screenShows(Hcy::TKL::Window<Hcy::UIA::PopupWindow>& window,
                                                 const Hcy::UIA::Picture& picture)
    {
        std::vector<std::pair<int, int>> last;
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

using Differences = std::vector<std::pair<int, int>>;

TEST_F(ButtonMenu2AndObjectBoxOnXvfb, ChooseFromASubMenuThenTypeChooseAndCommitInTheBoxOnScreen)
{
    ASSERT_TRUE(compileForms());
    if (!start()) GTEST_SKIP() << "Xvfb unavailable";
    ASSERT_TRUE(toolkitResources.init(kIndex, kIndex));

    Hcy::TKL::Window<Hcy::UIA::PopupWindow> window;
    window.setResourceManager(&toolkitResources);
    Hcy::TKL::Form form;
    form.setResourceManager(&toolkitResources);
    ASSERT_TRUE(form.loadResource(kForm));
    auto* button = dynamic_cast<ButtonMenuControl2*>(form.findControl(kButtonKey));
    ASSERT_NE(button, nullptr) << "the compiled record reads as button menu 2";
    auto* box = dynamic_cast<ObjectBoxControl*>(form.findControl(kBoxKey));
    ASSERT_NE(box, nullptr) << "the compiled record reads as an object box";
    window.formManager()->addForm(&form, 0, 0, kWidth, kHeight, true);
    addSubMenu(*button);
    prepareBox(*box);
    ButtonListener buttonHeard;
    button->addListener(&buttonHeard);
    BoxListener boxHeard;
    boxHeard.box = box;
    box->addListener(&boxHeard);
    EXPECT_EQ(button->getText(), u"Small");
    ASSERT_EQ(button->popup().childCount({}), 4);

    Hcy::UIA::WindowParams params;
    params.setRect(kWindowX, kWindowY, kWidth, kHeight);
    params.styleFlags = Hcy::UIA::PopupNoCaption;
    ASSERT_TRUE(window.create(params));
    window.setVisible(true);
    settle();
    EXPECT_EQ(screenShows(window, *expected(Step::Closed)), Differences{});

    TestSupport::XTestHand hand(display());
    auto pointAt = [&](Point p) { hand.moveTo(kWindowX + p.x, kWindowY + p.y); };
    // Two moves onto a row, as a pointer arrives there.
    auto arriveAt = [&](Point p) {
        pointAt(Point{p.x - 6, p.y});
        settle();
        pointAt(p);
    };

    // 1. A click on the button opens the menu below it; the pointer rests
    // on the sub-menu entry until its level opens.
    pointAt(kOnButton);
    hand.click(1);
    ASSERT_TRUE(WindowTests::pumpUntil([&] { return button->isPopupOpen(); }));
    arriveAt(onRow(*button, 0, 3));
    ASSERT_TRUE(WindowTests::pumpUntil([&] { return button->popup().levelCount() == 2; }));
    EXPECT_EQ(screenShows(window, *expected(Step::SubMenuOpen)), Differences{});

    // 2. A click on the sub-menu's first entry chooses it and closes the menu.
    const Point alpha = onRow(*button, 1, 0);
    arriveAt(alpha);
    ASSERT_TRUE(WindowTests::pumpUntil([&] {
        auto* level = dynamic_cast<Hcy::TKL::DETAIL::StandardMenuControl*>(button->popup().level(1));
        return level && level->highlighted() == 0;
    }));
    hand.click(1);
    ASSERT_TRUE(WindowTests::pumpUntil([&] { return !button->isPopupOpen(); }));
    EXPECT_EQ(button->lastChoice(), (MenuPath{3, 0}));
    EXPECT_EQ(screenShows(window, *expected(Step::Chosen)), Differences{});

    // 3. A click into the box and "alp" typed: the drop-down offers Alpha
    // (the best) and alphabet.
    pointAt(kInBox);
    hand.click(1);
    ASSERT_TRUE(WindowTests::pumpUntil([&] { return box->state() == ObjectBoxControl::Editing; }));
    for (KeySym k : {XK_a, XK_l, XK_p}) hand.tap(k);
    ASSERT_TRUE(WindowTests::pumpUntil([&] { return box->getText() == u"alp" && box->isDropDownOpen(); }));
    EXPECT_EQ(box->bestObject(), 2) << "Alpha";
    EXPECT_EQ(screenShows(window, *expected(Step::Typed)), Differences{});

    // 4. Down moves the choice to alphabet.
    hand.tap(XK_Down);
    ASSERT_TRUE(WindowTests::pumpUntil([&] { return box->bestMatch() == 1; }));
    EXPECT_EQ(screenShows(window, *expected(Step::Down)), Differences{});

    // 5. Enter commits the typed text with alphabet as the best object and
    // closes the drop-down.
    hand.tap(XK_Return);
    ASSERT_TRUE(WindowTests::pumpUntil([&] { return !boxHeard.committed.empty(); }));
    EXPECT_FALSE(box->isDropDownOpen());
    ButtonListener replayedButton;
    BoxListener replayedBox;
    EXPECT_EQ(screenShows(window, *expected(Step::Entered, replayedButton, replayedBox)), Differences{});

    // The button: opened, the sub-menu opened, its entry chosen (100001),
    // both levels closed; the same as the replay here.
    const std::vector<MenuHeard> menuEvents = {
        {ButtonMenuControl2::EventOpening, {}},      {ButtonMenuControl2::EventPopupOpened, {}},
        {ButtonMenuControl2::EventPopupOpened, {3}}, {ButtonMenuControl2::EventChosen, {3, 0}},
        {ButtonMenuControl2::EventPopupClosed, {3}}, {ButtonMenuControl2::EventPopupClosed, {}},
    };
    EXPECT_EQ(buttonHeard.heard, menuEvents);
    EXPECT_EQ(replayedButton.heard, menuEvents);
    // The box: one commit (100001) of the typed text, the same events in
    // the same order as the replay here.
    EXPECT_EQ(boxHeard.committed, (std::vector<std::u16string>{u"alp"}));
    EXPECT_EQ(boxHeard.bestAtCommit, (std::vector<int32_t>{1})) << "alphabet";
    EXPECT_EQ(std::count(boxHeard.events.begin(), boxHeard.events.end(), Hcy::TKL::EventValueChanged), 1);
    EXPECT_EQ(boxHeard.events, replayedBox.events);
    EXPECT_EQ(boxHeard.committed, replayedBox.committed);
    EXPECT_EQ(boxHeard.bestAtCommit, replayedBox.bestAtCommit);

    button->removeListener(&buttonHeard);
    box->removeListener(&boxHeard);
    window.close();
    window.formManager()->removeAllForms();
}

} // namespace ButtonMenu2AndObjectBoxWindowTests
