// The main window on an X server: its place and size from the settings and
// back, the drawn menu bar with the application's menus, popups that show
// the items as the menu store holds them after the window's menu update,
// and a user's click on an item that hands its command to the host.

#include "Base/GUI/Frame/DrawnMenu.h"
#include "Base/GUI/Frame/FrameWindow.h"
#include "Base/GUI/Frame/FrameWindowHost.h"

#include "Base/Settings/SettingValue.h"
#include "Base/Settings/SettingsKeyRegistry.h"
#include "Base/Settings/SettingsStore.h"
#include "libs/tkl/FormManager.h"
#include "libs/tkl/SubFormControl.h"
#include "libs/uia/Menu.h"
#include "libs/uia/Picture.h"
#include "tests/Base/GUI/Frame/OnXvfb/FrameRig.h"

#include <X11/keysym.h>

#include <set>

using Hcy::UIA::Point;
using Hcy::UIA::Rect;

namespace {

class Host : public FrameWindowHost {
public:
    SettingsStore* frameSettings() override { return &settings; }
    void frameCommand(int32_t commandId) override { commands.push_back(commandId); }
    void frameQuitRequest() override { ++quitRequests; }

    SettingsStore settings;
    std::vector<int32_t> commands;
    int quitRequests = 0;
};

// File: "&Open..." (Ctrl+O), separator, a greyed "&Save", a checked
// "&Wrap", "E&xit"; View: the "&Layouts" submenu with one layout.
Hcy::UIA::MenuHandle buildBar()
{
    Hcy::UIA::HMenuBar bar;
    bar.create();
    Hcy::UIA::HPopupMenu file;
    file.createPopup();
    file.insertItem(-1, u"&Open...", 101, 0, 'O' | 0x20000000u);
    file.insertSeparator(-1);
    file.insertItem(-1, u"&Save", 102, Hcy::UIA::MenuItemGreyed);
    file.insertItem(-1, u"&Wrap", 103, Hcy::UIA::MenuItemChecked);
    file.insertItem(-1, u"E&xit", 30002);
    bar.insertPopup(-1, u"&File", file);
    Hcy::UIA::HPopupMenu layouts;
    layouts.createPopup();
    layouts.insertItem(-1, u"Studio", 13101);
    Hcy::UIA::HPopupMenu view;
    view.createPopup();
    view.insertPopup(-1, u"&Layouts", layouts);
    view.insertItem(-1, u"&Fullscreen", 13060);
    bar.insertPopup(-1, u"&View", view);
    return bar.handle();
}

class FrameWindowOnXvfb : public FrameRig::OnXvfb {
protected:
    void SetUp() override
    {
        FrameRig::OnXvfb::SetUp();
        initSettingsRegistry();
        // The program's menu look: its font from the window's resources.
        saved = Hcy::TKL::PopupMenu::defaultStyle();
        Hcy::TKL::PopupMenu::Style style;
        style.fontId = 54;
        style.background = 0xFFC0C2C2;
        style.highlightBackground = 0xFF4C595A;
        style.shadow = style.line = 0xFF000000;
        style.highlightText = true;
        Hcy::TKL::PopupMenu::setDefaultStyle(style);
    }
    void TearDown() override
    {
        Hcy::TKL::PopupMenu::setDefaultStyle(saved);
        FrameRig::OnXvfb::TearDown();
    }
    Hcy::TKL::PopupMenu::Style saved;
};

#define START()                                                                                                   \
    if (!start()) GTEST_SKIP() << "Xvfb unavailable"

// The back buffer's pixels of a rectangle, as the screen should show them.
std::vector<uint32_t> backBufferPixels(Hcy::TKL::FormManager& forms, Rect r)
{
    std::vector<uint32_t> out;
    const Hcy::UIA::Picture& picture = forms.backBuffer();
    for (int32_t y = r.top; y < r.bottom; ++y)
        for (int32_t x = r.left; x < r.right; ++x) out.push_back(picture.pixel(x, y));
    return out;
}

} // namespace

TEST(MenuText, MnemonicMarksGoAndTheKeyNameSplitsOff)
{
    const struct {
        const char16_t* stored;
        const char16_t* text;
        const char16_t* key;
    } cases[] = {{u"E&xit", u"Exit", u""},
                 {u"&Open...\tCtrl+O", u"Open...", u"Ctrl+O"},
                 {u"Salt && &Pepper", u"Salt & Pepper", u""},
                 {u"Trailing&", u"Trailing", u""},
                 {u"\tF1", u"", u"F1"}};
    for (const auto& c : cases) {
        Hcy::GP::String text, key;
        splitMenuText(c.stored, text, key);
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(key, c.key);
    }
}

// The main form is form 117 as the toolkit reads it from the program's
// resources: its background, sizes and the template sub-form control, which
// hosts no panel and is taken out of sight and out of the panel ids.
TEST_F(FrameWindowOnXvfb, TheMainFormIsForm117WithItsTemplateSubFormPutAside)
{
    START();
    Hcy::TKL::Form resource;
    resource.setResourceManager(application->getResourceManager());
    ASSERT_TRUE(resource.loadResource(117));
    ASSERT_EQ(resource.controls().size(), 1u);

    FrameWindow window(nullptr);
    window.setResourceManager(application->getResourceManager());
    ASSERT_TRUE(window.setup());
    SorvaneMainForm& main = *window.getMainElement();
    EXPECT_EQ(main.resourceId(), 117);
    EXPECT_EQ(main.background().type(), resource.background().type());
    EXPECT_EQ(main.background().colour(), resource.background().colour());
    EXPECT_TRUE(main.isResizable());
    EXPECT_EQ(main.getMinimumSize(), resource.getMinimumSize());
    EXPECT_EQ(main.getDefaultSize(), resource.getSize());
    ASSERT_EQ(main.controls().size(), 1u);
    auto* templ = dynamic_cast<Hcy::TKL::SubFormControl*>(main.controls()[0].get());
    ASSERT_NE(templ, nullptr) << "the toolkit makes the \"SubForm\" control";
    EXPECT_EQ(templ, main.templateControl());
    EXPECT_EQ(templ->typeName(), "SubForm");
    // Out of the hosts' ids, which begin at kFirstHostControlId.
    EXPECT_EQ(templ->getId(), SorvaneMainForm::kTemplateControlId);
    EXPECT_LT(templ->getId(), SorvaneMainForm::kFirstHostControlId);
    EXPECT_EQ(main.findControl(1), nullptr) << "key 1 is free for a panel's host";
    EXPECT_FALSE(templ->isVisible());
    EXPECT_FALSE(templ->isEnabled());
    EXPECT_EQ(templ->getRect(), (Rect{0, 0, 0, 0}));
    ASSERT_NE(templ->hostedForm(), nullptr) << "attached with the form's resources";
    EXPECT_EQ(templ->hostedForm()->controls().size(), 0u);
}

TEST_F(FrameWindowOnXvfb, PlaceAndSizeComeFromTheSettingsAndGoBack)
{
    START();
    Host host;
    host.settings.setValue(FrameWindow::kSizeXKey, SettingValue(int32_t(700)), true);
    host.settings.setValue(FrameWindow::kSizeYKey, SettingValue(int32_t(500)), true);
    host.settings.setValue(FrameWindow::kPositionXKey, SettingValue(int32_t(40)), true);
    host.settings.setValue(FrameWindow::kPositionYKey, SettingValue(int32_t(30)), true);
    FrameWindow window(&host);
    window.setResourceManager(application->getResourceManager());
    ASSERT_TRUE(window.setup());
    EXPECT_FALSE(window.isVisible()) << "made hidden: the start-up shows it";
    window.setVisible(true);
    settle();
    Hcy::UIA::Size client;
    window.getSize(client, true);
    EXPECT_EQ(client, (Hcy::UIA::Size{700, 500}));
    ASSERT_NE(window.getMainElement(), nullptr);
    EXPECT_EQ(window.getMainElement()->getSize(), (Hcy::TKL::Size{700, 500})) << "no menu bar: the form has it all";

    window.setSize(Hcy::UIA::Size{640, 420}, true);
    ASSERT_TRUE(WindowTests::pumpUntil([&] { return window.getMainElement()->getSize() == Hcy::TKL::Size{640, 420}; }));
    window.prepareClose();
    SettingValue w, h;
    ASSERT_TRUE(host.settings.getValue(FrameWindow::kSizeXKey, w));
    ASSERT_TRUE(host.settings.getValue(FrameWindow::kSizeYKey, h));
    EXPECT_EQ(w.intValue(), 640);
    EXPECT_EQ(h.intValue(), 420);

    // The close box takes the quit command's path: the window stays.
    bool allowed = true;
    window.handleEvent(Hcy::UIA::EventQueryClose, &allowed);
    EXPECT_FALSE(allowed);
    EXPECT_EQ(host.quitRequests, 1);
}

TEST_F(FrameWindowOnXvfb, TheStripShowsTheMenusAndAClickedItemReachesTheHost)
{
    START();
    const Hcy::UIA::MenuHandle bar = buildBar();
    application->setMenuBar(bar);
    Host host;
    FrameWindow window(&host);
    window.setResourceManager(application->getResourceManager());
    ASSERT_TRUE(window.setup());
    window.setVisible(true);
    MenuBarStrip& strip = window.menuBar();
    ASSERT_EQ(strip.titleCount(), 2);
    EXPECT_EQ(strip.titleText(0), u"File");
    EXPECT_EQ(strip.titleText(1), u"View");
    EXPECT_LE(strip.titleRect(0).right, strip.titleRect(1).left);
    const int32_t stripHeight = strip.getSize().height;
    ASSERT_GT(stripHeight, 0);
    Hcy::UIA::Size client;
    window.getSize(client, true);
    EXPECT_EQ(window.getMainElement()->getSize().height, client.height - stripHeight);

    // What the screen shows: the strip and the main form's background below.
    Hcy::TKL::FormManager& forms = *window.formManager();
    ASSERT_TRUE(WindowTests::pumpUntil([&] {
        settle();
        TestSupport::XScreenshot shot(server->display(), window.getNativeHandle(), 0, 0, 200, stripHeight + 10);
        if (!shot.valid()) return false;
        const std::vector<uint32_t> expected = backBufferPixels(forms, Rect{0, 0, 200, stripHeight + 10});
        return shot.differences(expected.data(), 200).empty();
    }));
    TestSupport::XScreenshot shot(server->display(), window.getNativeHandle(), 0, 0, 200, stripHeight + 10);
    const uint32_t mainColour = window.getMainElement()->background().colour();
    EXPECT_EQ(shot.pixel(150, stripHeight + 5), shot.pixelOf(mainColour));
    EXPECT_NE(shot.pixel(150, stripHeight / 2), shot.pixelOf(mainColour));
    // The title's text is drawn: its rectangle is not one colour.
    const Rect file = strip.titleRect(0);
    std::set<uint32_t> colours;
    for (int32_t x = file.left; x < file.right; ++x) colours.insert(shot.pixel(x, (file.top + file.bottom) / 2));
    EXPECT_GT(colours.size(), 2u);

    // A user clicks "File": the window's menu update runs, then the menu
    // lists the items as the store holds them, in a window of its own.
    const int updatesBefore = application->menuUpdates;
    clickAt(window, Point{(file.left + file.right) / 2, (file.top + file.bottom) / 2});
    ASSERT_TRUE(WindowTests::pumpUntil([&] {
        return strip.openPopup() && strip.openPopup()->separateWindow() &&
               strip.openPopup()->separateWindow()->isVisible();
    }));
    EXPECT_EQ(application->menuUpdates, updatesBefore + 1);
    Hcy::TKL::PopupMenu& popup = *strip.openPopup();
    ASSERT_EQ(popup.itemCount(), 5u);
    EXPECT_EQ(popup.item(0)->text, u"Open...");
    EXPECT_EQ(popup.item(0)->secondText, u"Ctrl+O");
    EXPECT_EQ(MenuBarStrip::commandOf(popup, 0), 101);
    EXPECT_TRUE(popup.item(1)->isSeparator());
    EXPECT_TRUE(popup.item(2)->inactive);
    EXPECT_EQ(popup.item(3)->checkState, uint32_t(Hcy::TKL::PopupMenu::CheckOn));
    EXPECT_EQ(popup.item(4)->text, u"Exit");
    EXPECT_LT(popup.itemRect(1).height(), popup.itemRect(0).height()) << "a separator is a thin row";
    Hcy::UIA::WindowBase& shown = *popup.separateWindow();
    const Rect menuRect = popup.menuRect();
    Hcy::UIA::Size popupSize;
    shown.getSize(popupSize, true);
    EXPECT_EQ(popupSize, (Hcy::UIA::Size{menuRect.width(), menuRect.height()}));
    Hcy::UIA::Picture expected;
    ASSERT_TRUE(expected.resize(popupSize.width, popupSize.height, true));
    popup.paintWindow(expected);
    ASSERT_TRUE(WindowTests::pumpUntil([&] {
        settle();
        TestSupport::XScreenshot popupShot(server->display(), shown.getNativeHandle(), 0, 0, popupSize.width,
                                           popupSize.height);
        std::vector<uint32_t> pixels;
        for (int32_t y = 0; y < popupSize.height; ++y)
            for (int32_t x = 0; x < popupSize.width; ++x) pixels.push_back(expected.pixel(x, y));
        return popupShot.valid() && popupShot.differences(pixels.data(), popupSize.width).empty();
    })) << "the menu's window shows the menu";
    Point origin{0, 0}, stripCorner{file.left, stripHeight};
    shown.clientToScreen(origin);
    stripCorner = window.clientToScreen(stripCorner);
    EXPECT_EQ(origin, stripCorner) << "the menu opens below its title";
    EXPECT_EQ((Point{menuRect.left, menuRect.top}), stripCorner);

    // A greyed item does nothing; "Exit" is chosen and the menu closes.
    const auto rowPoint = [&](int32_t index) {
        const Rect row = popup.itemRect(index);
        return Point{row.left + 20 - menuRect.left, (row.top + row.bottom) / 2 - menuRect.top};
    };
    clickAt(shown, rowPoint(2));
    WindowTests::pumpFor(std::chrono::milliseconds(200));
    EXPECT_TRUE(host.commands.empty());
    EXPECT_TRUE(popup.isOpen());
    clickAt(shown, rowPoint(4));
    ASSERT_TRUE(WindowTests::pumpUntil([&] { return !host.commands.empty(); }));
    EXPECT_EQ(host.commands, (std::vector<int32_t>{30002}));
    EXPECT_EQ(strip.openPopup(), nullptr);
    EXPECT_EQ(strip.openIndex(), -1);
}

// The gesture of a menu bar: the press on a title opens its menu, the
// pointer moves down to an item with the button held, the release there
// chooses it.
TEST_F(FrameWindowOnXvfb, PressOnATitleDragToAnItemAndReleaseChoosesIt)
{
    START();
    application->setMenuBar(buildBar());
    Host host;
    FrameWindow window(&host);
    window.setResourceManager(application->getResourceManager());
    ASSERT_TRUE(window.setup());
    window.setVisible(true);
    MenuBarStrip& strip = window.menuBar();
    ASSERT_TRUE(WindowTests::pumpUntil([&] {
        settle();
        return window.isVisible();
    }));
    const Rect file = strip.titleRect(0);
    Point title{(file.left + file.right) / 2, (file.top + file.bottom) / 2};
    title = window.clientToScreen(title);
    TestSupport::XTestHand hand(server->display());
    hand.moveTo(title.x, title.y);
    hand.button(1, true);
    ASSERT_TRUE(WindowTests::pumpUntil([&] {
        return strip.openPopup() && strip.openPopup()->separateWindow() &&
               strip.openPopup()->separateWindow()->isVisible();
    }));
    Hcy::TKL::PopupMenu& popup = *strip.openPopup();
    const Rect exit = popup.itemRect(4);
    hand.moveTo(exit.left + 10, (exit.top + exit.bottom) / 2);
    ASSERT_TRUE(WindowTests::pumpUntil([&] { return popup.highlightedIndex() == 4; })) << "the item under the pointer";
    // At once: the pointer moved on from the title, the release counts.
    EXPECT_EQ(popup.releaseGuard(), 0);
    hand.button(1, false);
    ASSERT_TRUE(WindowTests::pumpUntil([&] { return !host.commands.empty(); }));
    EXPECT_EQ(host.commands, (std::vector<int32_t>{30002}));
}

TEST_F(FrameWindowOnXvfb, ASubmenuOpensBesideItsRowAndTheKeysMoveAndChoose)
{
    START();
    application->setMenuBar(buildBar());
    Host host;
    FrameWindow window(&host);
    window.setResourceManager(application->getResourceManager());
    ASSERT_TRUE(window.setup());
    window.setVisible(true);
    settle();
    MenuBarStrip& strip = window.menuBar();
    ASSERT_TRUE(strip.openMenu(1));
    Hcy::TKL::PopupMenu& view = *strip.openPopup();
    ASSERT_EQ(view.itemCount(), 2u);
    ASSERT_NE(view.item(0)->subMenu, nullptr);
    EXPECT_TRUE(view.highlight(0));
    Hcy::TKL::PopupMenu* layouts = view.openSubMenu();
    ASSERT_NE(layouts, nullptr);
    ASSERT_EQ(layouts->itemCount(), 1u);
    EXPECT_EQ(layouts->item(0)->text, u"Studio");
    EXPECT_EQ(layouts->menuRect().left, view.menuRect().right + 1);
    ASSERT_NE(layouts->separateWindow(), nullptr);
    Point childCorner{0, 0};
    layouts->separateWindow()->clientToScreen(childCorner);
    EXPECT_EQ(childCorner, (Point{layouts->menuRect().left, layouts->menuRect().top}));

    // Another row under the pointer closes the submenu.
    view.highlight(1);
    EXPECT_EQ(view.openSubMenu(), nullptr);
    EXPECT_FALSE(layouts->isOpen());

    // The keys: Escape closes; Down passes the separator and the greyed
    // item; Enter chooses.
    Hcy::UIA::KeyEvent escape;
    escape.keyCode = 1;
    EXPECT_TRUE(strip.handleKey(escape));
    EXPECT_EQ(strip.openPopup(), nullptr);
    EXPECT_TRUE(host.commands.empty());

    ASSERT_TRUE(strip.openMenu(0));
    Hcy::UIA::KeyEvent down, enter, right;
    down.keyCode = 15;
    enter.keyCode = 5;
    right.keyCode = 17;
    std::vector<int32_t> lit;
    for (int i = 0; i < 4; ++i) {
        window.handleEvent(Hcy::UIA::EventKeyDown, &down);
        lit.push_back(strip.openPopup()->highlightedIndex());
    }
    EXPECT_EQ(lit, (std::vector<int32_t>{0, 3, 4, 0}));
    window.handleEvent(Hcy::UIA::EventKeyDown, &right);
    EXPECT_EQ(strip.openIndex(), 1) << "Right goes on to the next title";
    window.handleEvent(Hcy::UIA::EventKeyDown, &down);
    window.handleEvent(Hcy::UIA::EventKeyDown, &right);
    ASSERT_NE(strip.openPopup()->openSubMenu(), nullptr);
    EXPECT_EQ(strip.openPopup()->openSubMenu()->highlightedIndex(), 0) << "into the submenu";
    window.handleEvent(Hcy::UIA::EventKeyDown, &enter);
    EXPECT_EQ(host.commands, (std::vector<int32_t>{13101}));
    EXPECT_EQ(strip.openPopup(), nullptr);
}
