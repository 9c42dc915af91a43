// Button menu 2 in a native window on an X server of the test's own, its
// form compiled by the resource compiler beside the program's own sources
// (their dialog font draws the texts). Through XTest the user presses the
// button, hovers the sub-menu entry its owner added until the sub-menu
// opens, and chooses an entry of the sub-menu; the screen, read back,
// equals the same form painted by the test in the state each step gives,
// and the button's listeners hear what a test driving the same form
// headless hears.

#include "libs/tkl/ButtonMenuControl2.h"

#include "cmake/ResourceCompiler/ResourceCompiler.h"
#include "libs/tkl/Frame.h"
#include "libs/tkl/Window.h"
#include "libs/uia/Events.h"
#include "libs/uia/WindowParams.h"
#include "tests/libs/tkl/OnXvfb/XvfbRig.h"
#include "tests/support/TempDir.h"
#include "tests/support/XTestHand.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace ButtonMenu2WindowTests {

using Hcy::TKL::ButtonMenuControl2;
using Hcy::TKL::DETAIL::MenuPath;
using Hcy::UIA::Point;
using Hcy::UIA::Rect;

constexpr int32_t kForm = 5991;
constexpr int32_t kIndex = 5000; // the dialogs' pictures and fonts
constexpr int32_t kWidth = 300, kHeight = 200;
constexpr int32_t kWindowX = 30, kWindowY = 40;

constexpr const char* kFormSource = R"(<?xml version="1.0" encoding="UTF-8"?>
<FORM ID="5991" INDEX="5000" WIDTH="300" HEIGHT="200">
  <BACKGROUND TYPE="1" COLOUR="0xFF304050"/>
  <CONTROL KEY="1" TYPE="ButtonMenuControl2" RECT="10 10 110 30" LAYER="2" TOGGLE="0" FOLLOW="1">
    <PANEL TYPE="1" COLOUR="0xFF8A9098"/>
    <TEXT FONT="5000" VALIGN="1" MARGINS="3 1 1 1"/>
    <ENTRY CAPTION="Small" VALUE="10"/>
    <SEPARATOR/>
    <ENTRY CAPTION="Huge" VALUE="30"/>
  </CONTROL>
</FORM>
)";

// What the form's owner adds to the menu: a sub-menu of two entries.
void addSubMenu(ButtonMenuControl2& button)
{
    button.popup().setFont(kIndex);
    button.popup().appendEntry({}, std::make_unique<Hcy::TKL::DETAIL::SubMenuMenuEntry>(u"More"));
    button.popup().appendEntry({3}, std::make_unique<Hcy::TKL::DETAIL::CommonMenuEntry>(u"Alpha", 40));
    button.popup().appendEntry({3}, std::make_unique<Hcy::TKL::DETAIL::CommonMenuEntry>(u"Beta", 50));
}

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

struct Heard {
    int32_t event = 0;
    MenuPath path;
    friend bool operator==(const Heard&, const Heard&) = default;
};

class Listener : public Hcy::TKL::ControlListener {
public:
    bool onControlEvent(int32_t, int32_t type, void* event) override
    {
        MenuPath path;
        if (type != ButtonMenuControl2::EventOpening && event)
            path = static_cast<const Hcy::TKL::MenuPathEvent*>(event)->path;
        heard.push_back(Heard{type, path});
        return false;
    }
    std::vector<Heard> heard;
};

class ButtonMenu2OnXvfb : public XvfbRig::ToolkitOnXvfb {
protected:
    bool compileForm()
    {
        TestSupport::TempDir dir;
        std::error_code error;
        std::filesystem::copy(std::filesystem::path(SORVANE_SOURCE_DIR) / "resources/source", dir.path() / "source",
                              std::filesystem::copy_options::recursive, error);
        if (error) return false;
        dir.write("source/forms/buttonmenu2test.xml", kFormSource);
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

    // The form painted here in a manager of the test's own (with a frame
    // without a window, which gives the overlay form the resources a popup
    // needs), with `state` driving its button as the user would.
    std::unique_ptr<Hcy::UIA::Picture> expected(const std::function<void(ButtonMenuControl2&)>& state)
    {
        Hcy::TKL::FormManager manager;
        HeadlessFrame frame(&manager);
        frame.setResourceManager(&toolkitResources);
        auto form = std::make_unique<Hcy::TKL::Form>();
        form->setResourceManager(&toolkitResources);
        EXPECT_TRUE(form->loadResource(kForm));
        manager.addForm(form.get(), 0, 0, kWidth, kHeight, true);
        auto* button = dynamic_cast<ButtonMenuControl2*>(form->findControl(1));
        EXPECT_NE(button, nullptr);
        if (button) {
            addSubMenu(*button);
            state(*button);
        }
        auto picture = std::make_unique<Hcy::UIA::Picture>();
        picture->resize(kWidth, kHeight, true);
        picture->fill(0);
        manager.paintInto(*picture, false);
        manager.removeAllForms();
        form.reset();
        return picture;
    }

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

// A row's middle in the popup's form manager (window client coordinates).
Point onRow(ButtonMenuControl2& button, int32_t index, int32_t row)
{
    auto* level = button.popup().level(index);
    const Rect& own = button.popup().getRect();
    const Rect cell = level->getCellRect(row, 0).translated(level->contentDelta());
    const Rect at = level->getRect().translated(Point{own.left, own.top});
    return Point{at.left + (cell.left + cell.right) / 2, at.top + (cell.top + cell.bottom) / 2};
}

// The same steps without a window: press, the hover's moves and the ticks
// of the delay, driven through the button's form manager.
void pressAndHover(ButtonMenuControl2& button)
{
    auto* manager = dynamic_cast<Hcy::TKL::FormManager*>(button.form()->formContainer());
    ASSERT_NE(manager, nullptr);
    Hcy::UIA::MouseEvent press;
    press.x = 60, press.y = 20;
    manager->handleEvent(Hcy::UIA::EventMouse, &press);
    press.action = Hcy::UIA::MouseUp;
    manager->handleEvent(Hcy::UIA::EventMouse, &press);
    const Point at = onRow(button, 0, 3);
    for (const Point p : {Point{at.x - 6, at.y}, at}) {
        Hcy::UIA::MouseMoveEvent move{p.x, p.y, 0};
        manager->handleEvent(Hcy::UIA::EventMouseMove, &move);
    }
    for (int i = 0; i < button.popup().openDelay(); ++i) manager->onTimer(nullptr);
}

TEST_F(ButtonMenu2OnXvfb, PressHoverTheSubMenuAndChooseOnScreen)
{
    ASSERT_TRUE(compileForm());
    if (!start()) GTEST_SKIP() << "Xvfb unavailable";
    ASSERT_TRUE(toolkitResources.init(kIndex, kIndex));

    Hcy::TKL::Window<Hcy::UIA::PopupWindow> window;
    window.setResourceManager(&toolkitResources);
    Hcy::TKL::Form form;
    form.setResourceManager(&toolkitResources);
    ASSERT_TRUE(form.loadResource(kForm));
    auto* button = dynamic_cast<ButtonMenuControl2*>(form.findControl(1));
    ASSERT_NE(button, nullptr) << "the compiled record reads as button menu 2";
    window.formManager()->addForm(&form, 0, 0, kWidth, kHeight, true);
    addSubMenu(*button);
    Listener listener;
    button->addListener(&listener);
    EXPECT_EQ(button->getText(), u"Small");
    ASSERT_EQ(button->popup().childCount({}), 4);

    Hcy::UIA::WindowParams params;
    params.setRect(kWindowX, kWindowY, kWidth, kHeight);
    params.styleFlags = Hcy::UIA::PopupNoCaption;
    ASSERT_TRUE(window.create(params));
    window.setVisible(true);
    settle();
    const auto closed = expected([](ButtonMenuControl2&) {});
    EXPECT_EQ(screenShows(window, *closed), (std::vector<std::pair<int, int>>{}));

    TestSupport::XTestHand hand(display());
    auto screen = [&](Point p) { hand.moveTo(kWindowX + p.x, kWindowY + p.y); };

    // 1. A click on the button opens the menu below it; two moves over the
    // sub-menu entry and the delay open its level.
    screen(Point{60, 20});
    hand.click(1);
    ASSERT_TRUE(WindowTests::pumpUntil([&] { return button->isPopupOpen(); }));
    const Point more = onRow(*button, 0, 3);
    screen(Point{more.x - 6, more.y});
    settle();
    screen(more);
    ASSERT_TRUE(WindowTests::pumpUntil([&] { return button->popup().levelCount() == 2; }));
    EXPECT_EQ(screenShows(window, *expected(pressAndHover)), (std::vector<std::pair<int, int>>{}));

    // 2. A click on the sub-menu's first entry chooses it and closes the menu.
    const Point alpha = onRow(*button, 1, 0);
    screen(Point{alpha.x - 6, alpha.y});
    settle();
    screen(alpha);
    ASSERT_TRUE(WindowTests::pumpUntil([&] {
        auto* level = dynamic_cast<Hcy::TKL::DETAIL::StandardMenuControl*>(button->popup().level(1));
        return level && level->highlighted() == 0;
    }));
    hand.click(1);
    ASSERT_TRUE(WindowTests::pumpUntil([&] { return !button->isPopupOpen(); }));
    EXPECT_EQ(button->lastChoice(), (MenuPath{3, 0}));
    EXPECT_EQ(screenShows(window, *closed), (std::vector<std::pair<int, int>>{}));

    const std::vector<Heard> heard = {
        {ButtonMenuControl2::EventOpening, {}},     {ButtonMenuControl2::EventPopupOpened, {}},
        {ButtonMenuControl2::EventPopupOpened, {3}}, {ButtonMenuControl2::EventChosen, {3, 0}},
        {ButtonMenuControl2::EventPopupClosed, {3}}, {ButtonMenuControl2::EventPopupClosed, {}},
    };
    EXPECT_EQ(listener.heard, heard);

    window.close();
    window.formManager()->removeAllForms();
}

} // namespace ButtonMenu2WindowTests
