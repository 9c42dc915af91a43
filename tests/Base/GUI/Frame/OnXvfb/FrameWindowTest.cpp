// The main window on an X server: its place and size from the settings and
// back, the drawn menu bar with the application's menus, popups that show
// the items as the menu store holds them after the window's menu update,
// and a user's click on an item that hands its command to the host.

#include "Base/GUI/Frame/DrawnMenu.h"
#include "Base/GUI/Frame/FrameWindow.h"
#include "Base/GUI/Frame/FrameWindowHost.h"
#include "Base/GUI/Frame/FrameFormCatalogue.h"
#include "Base/GUI/Layouts/LayoutManager.h"
#include "Base/GUI/Layouts/LayoutSlot.h"

#include "Base/Controls/Control.h"
#include "Base/Controls/ControlManager.h"
#include "Base/Settings/SettingValue.h"
#include "Base/Settings/SettingsKeyRegistry.h"
#include "Base/Settings/SettingsStore.h"
#include "libs/tkl/FormManager.h"
#include "libs/tkl/SubFormControl.h"
#include "libs/uia/Menu.h"
#include "libs/uia/Picture.h"
#include "tests/Base/GUI/Frame/OnXvfb/FrameRig.h"
#include "tests/support/OpenboxTestProcess.h"
#include "tests/support/LibraryLogCapture.h"

#include <X11/Xatom.h>
#include <X11/keysym.h>

#include <functional>
#include <map>
#include <optional>
#include <set>

using Hcy::UIA::Point;
using Hcy::UIA::Rect;

namespace {

class Host : public FrameWindowHost {
public:
    SettingsStore* frameSettings() override { return &settings; }
    void frameCommand(int32_t commandId) override { commands.push_back(commandId); }
    void frameQuitRequest() override { ++quitRequests; }
    ControlManager* frameControls() override { return controls; }
    bool frameHasDisplayMode(int32_t mode) override
    {
        asked.push_back(mode);
        return mode == 0 || mode == displayMode;
    }
    void frameSetFullscreen(bool on, int32_t mode) override { switches.push_back({on, mode}); }
    bool frameShowPreferences(int32_t page) override
    {
        pages.push_back(page);
        return true;
    }

    SettingsStore settings;
    std::vector<int32_t> commands;
    int quitRequests = 0;
    ControlManager* controls = nullptr;
    int32_t displayMode = -1;
    std::vector<int32_t> asked;
    std::vector<std::pair<bool, int32_t>> switches;
    std::vector<int32_t> pages;
};

// A move as a pager or the user's drag asks it of the window manager: the
// frame's top-left corner to (x, y), from another client.
void askWindowManagerToMove(const std::string& display, unsigned long window, int x, int y)
{
    Display* other = XOpenDisplay(display.c_str());
    ASSERT_NE(other, nullptr);
    XEvent message{};
    message.xclient.type = ClientMessage;
    message.xclient.window = window;
    message.xclient.message_type = XInternAtom(other, "_NET_MOVERESIZE_WINDOW", False);
    message.xclient.format = 32;
    // North-west gravity, x and y given, from a pager.
    message.xclient.data.l[0] = 1 | (1 << 8) | (1 << 9) | (2 << 12);
    message.xclient.data.l[1] = x;
    message.xclient.data.l[2] = y;
    XSendEvent(other, DefaultRootWindow(other), False, SubstructureNotifyMask | SubstructureRedirectMask, &message);
    XSync(other, False);
    XCloseDisplay(other);
}

Point windowTopLeft(const FrameWindow& window)
{
    Rect r;
    window.getRect(r, false);
    return Point{r.left, r.top};
}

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
        Hcy::TKL::PopupMenu::setDefaultStyle(FrameWindow::popupMenuStyle());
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
    // The template and one host for every plain form of the catalogue.
    EXPECT_EQ(main.hostCount(), FrameFormCatalogue::plainForms().size());
    ASSERT_EQ(main.controls().size(), 1u + main.hostCount());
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

// Under a reparenting window manager the window's frame sits above and left
// of its client area. Each move only updates the recorded corner: were the
// window to move itself to its client area's corner on the news of a move,
// it would creep by the frame's offset and every creep would be news again.
TEST_F(FrameWindowOnXvfb, TwentyMovesUnderAWindowManagerLeaveTheWindowWhereItWasPut)
{
    START();
    REQUIRE_OPENBOX(wm, (*server));
    Host host;
    FrameWindow window(&host);
    window.setResourceManager(application->getResourceManager());
    ASSERT_TRUE(window.setup());
    window.setVisible(true);
    ASSERT_TRUE(WindowTests::pumpUntil([&] {
        settle();
        Rect client, outer;
        window.getRect(client, true);
        window.getRect(outer, false);
        return client.top > outer.top; // framed: the title bar is above
    })) << "openbox framed the window";
    const auto handle = static_cast<unsigned long>(window.getImpl()->getNativeHandle());
    for (int i = 0; i < 20; ++i) {
        const Point put{50 + 17 * i, 30 + 9 * i};
        askWindowManagerToMove(server->display(), handle, put.x, put.y);
        ASSERT_TRUE(WindowTests::pumpUntil([&] {
            settle();
            return windowTopLeft(window) == put && window.position() == put;
        })) << "move " << i;
        // Time for a move the window might make of its own.
        for (int k = 0; k < 10; ++k) {
            settle();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_EQ(windowTopLeft(window), put) << "move " << i;
        EXPECT_EQ(window.position(), put) << "move " << i;
    }
    // The place goes to the settings as put.
    window.prepareClose();
    SettingValue x, y;
    ASSERT_TRUE(host.settings.getValue(FrameWindow::kPositionXKey, x));
    ASSERT_TRUE(host.settings.getValue(FrameWindow::kPositionYKey, y));
    EXPECT_EQ((Point{x.intValue(), y.intValue()}), (Point{50 + 17 * 19, 30 + 9 * 19}));
}

// Sizes a damaged or hand-edited settings file may hold: what no screen
// shows becomes the default 1024 x 768, and the window is kept inside the
// work area; a size below the main form's minimum comes up at the minimum.
TEST_F(FrameWindowOnXvfb, StoredGeometryComesUpSaneAndInsideTheWorkArea)
{
    START();
    const Rect work = Hcy::UIA::getWorkArea();
    ASSERT_FALSE(work.isEmpty());
    Hcy::TKL::Size minimum;
    {
        Hcy::TKL::Form main;
        main.setResourceManager(application->getResourceManager());
        ASSERT_TRUE(main.loadResource(117));
        minimum = main.getMinimumSize();
    }
    const int32_t defaultWidth = std::min(1024, work.width());
    const int32_t defaultHeight = std::min(768, work.height());
    const struct {
        const char* name;
        bool stored;
        int32_t w, h, x, y;
        int32_t expectW, expectH;
    } cases[] = {
        {"missing", false, 0, 0, 0, 0, defaultWidth, defaultHeight},
        {"width 0", true, 0, 500, 10, 10, defaultWidth, defaultHeight},
        {"width -5", true, -5, 600, 10, 10, defaultWidth, defaultHeight},
        {"width 100,000", true, 100000, 700, 10, 10, defaultWidth, defaultHeight},
        {"off every screen", true, 640, 480, -5000, 90000, 640, 480},
        {"below the minimum", true, 10, 10, 20, 20, std::max(minimum.width, 1), std::max(minimum.height, 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Host host;
        if (c.stored) {
            host.settings.setValue(FrameWindow::kSizeXKey, SettingValue(c.w), true);
            host.settings.setValue(FrameWindow::kSizeYKey, SettingValue(c.h), true);
            host.settings.setValue(FrameWindow::kPositionXKey, SettingValue(c.x), true);
            host.settings.setValue(FrameWindow::kPositionYKey, SettingValue(c.y), true);
        }
        FrameWindow window(&host);
        window.setResourceManager(application->getResourceManager());
        ASSERT_TRUE(window.setup());
        window.setVisible(true);
        ASSERT_TRUE(window.applyStoredPlace());
        ASSERT_TRUE(WindowTests::pumpUntil([&] {
            settle();
            Hcy::UIA::Size client;
            window.getSize(client, true);
            return client == Hcy::UIA::Size{c.expectW, c.expectH};
        }));
        Rect outer;
        window.getRect(outer, false);
        EXPECT_GE(outer.left, work.left);
        EXPECT_GE(outer.top, work.top);
        EXPECT_LE(outer.right, work.right);
        EXPECT_LE(outer.bottom, work.bottom);
        EXPECT_EQ(window.rememberedClientSize(), (Hcy::UIA::Size{c.expectW, c.expectH}));
    }
}

// The remembered client size follows the sizes the window reports, but not
// a minimised one; in full screen saving leaves the stored geometry as it
// was.
TEST_F(FrameWindowOnXvfb, MinimisingAndFullScreenLeaveTheRememberedGeometry)
{
    START();
    // A window that can be resized without hearing of it: the next size
    // news is then the minimised one alone, with the client size changed.
    struct QuietWindow : FrameWindow {
        using FrameWindow::FrameWindow;
        bool quiet = false;
        bool handleEvent(int32_t type, void* event) override
        {
            if (quiet && type == Hcy::UIA::EventWindowSized) return true;
            return FrameWindow::handleEvent(type, event);
        }
    };
    Host host;
    host.settings.setValue(FrameWindow::kSizeXKey, SettingValue(int32_t(700)), true);
    host.settings.setValue(FrameWindow::kSizeYKey, SettingValue(int32_t(500)), true);
    QuietWindow window(&host);
    window.setResourceManager(application->getResourceManager());
    ASSERT_TRUE(window.setup());
    window.setVisible(true);
    settle();
    EXPECT_EQ(window.rememberedClientSize(), (Hcy::UIA::Size{700, 500}));

    window.setSize(Hcy::UIA::Size{640, 420}, true);
    ASSERT_TRUE(WindowTests::pumpUntil([&] {
        settle();
        return window.rememberedClientSize() == Hcy::UIA::Size{640, 420};
    })) << "a restored size is remembered";
    window.quiet = true;
    window.setSize(Hcy::UIA::Size{500, 300}, true);
    settle();
    window.quiet = false;
    int32_t minimised = Hcy::UIA::WindowMinimised;
    window.FrameWindow::handleEvent(Hcy::UIA::EventWindowSized, &minimised);
    EXPECT_EQ(window.rememberedClientSize(), (Hcy::UIA::Size{640, 420})) << "a minimised size is not";
    int32_t restored = Hcy::UIA::WindowRestored;
    window.FrameWindow::handleEvent(Hcy::UIA::EventWindowSized, &restored);
    EXPECT_EQ(window.rememberedClientSize(), (Hcy::UIA::Size{500, 300}));
    window.setSize(Hcy::UIA::Size{640, 420}, true);
    settle();

    window.onFullscreen(true, 1000, 900);
    restored = Hcy::UIA::WindowRestored;
    window.setSize(Hcy::UIA::Size{900, 800}, true);
    window.handleEvent(Hcy::UIA::EventWindowSized, &restored);
    window.setPosition(5, 5, false);
    settle();
    host.settings.setValue(FrameWindow::kSizeXKey, SettingValue(int32_t(123)), true);
    host.settings.setValue(FrameWindow::kPositionXKey, SettingValue(int32_t(77)), true);
    window.prepareClose();
    SettingValue w, x;
    ASSERT_TRUE(host.settings.getValue(FrameWindow::kSizeXKey, w));
    ASSERT_TRUE(host.settings.getValue(FrameWindow::kPositionXKey, x));
    EXPECT_EQ(w.intValue(), 123) << "saving in full screen leaves the keys";
    EXPECT_EQ(x.intValue(), 77);
    EXPECT_EQ(window.rememberedClientSize(), (Hcy::UIA::Size{640, 420}));
}

// "Fullscreen" (registered after the window, as the view controls may be)
// switches through the host only to a mode the display has; a mode it lacks
// or a setting that is no number switches nothing and the control reads 0.
TEST_F(FrameWindowOnXvfb, TheFullscreenControlSwitchesOnlyToAModeTheDisplayHas)
{
    START();
    const struct {
        const char* name;
        std::optional<SettingValue> mode;
        int32_t displayMode;
        std::vector<std::pair<bool, int32_t>> switches;
        int32_t controlAfter;
    } cases[] = {
        {"desktop mode", SettingValue(int32_t(0)), -1, {{true, 0}}, 1},
        {"a mode the display has", SettingValue(int32_t(3)), 3, {{true, 3}}, 1},
        {"a mode the display lacks", SettingValue(int32_t(4)), 3, {}, 0},
        {"a mode beyond the five", SettingValue(int32_t(9)), 3, {}, 0},
        {"no mode stored: the setting's default, the desktop's", std::nullopt, 3, {{true, 0}}, 1},
        {"a text that does not parse", SettingValue(Hcy::GP::String(u"1280x800")), 3, {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ControlManager controls;
        Host host;
        host.controls = &controls;
        host.displayMode = c.displayMode;
        if (c.mode) host.settings.setValue(FrameWindow::kFullscreenModeKey, *c.mode, true);
        FrameWindow window(&host);
        window.setResourceManager(application->getResourceManager());
        ASSERT_TRUE(window.setup());
        Control* fullscreen = controls.addControl(0, u"Fullscreen", FrameWindow::kFullscreenControl, 1, 2,
                                                  ControlValue::fromInt(0), ControlValue::fromInt(1),
                                                  ControlValue::fromInt(0));
        ASSERT_NE(fullscreen, nullptr);
        window.onTick(); // finds the control, hears its first value (off)
        EXPECT_EQ(host.switches, (std::vector<std::pair<bool, int32_t>>{{false, 0}}));
        host.switches.clear();
        fullscreen->setValue(0, ControlValue::fromInt(1), true);
        window.onTick();
        EXPECT_EQ(host.switches, c.switches);
        EXPECT_EQ(fullscreen->currentValue(0).toInt(), c.controlAfter);
        if (c.controlAfter == 1) {
            host.switches.clear();
            fullscreen->setValue(0, ControlValue::fromInt(0), true);
            window.onTick();
            EXPECT_EQ(host.switches, (std::vector<std::pair<bool, int32_t>>{{false, 0}}));
        }
    }
}

// The preferences' commands reach the window before the application: the
// page is selected once and the command goes no further; 13059 is handled
// and does nothing; any other command goes on to the host.
TEST_F(FrameWindowOnXvfb, ThePreferencesCommandsReachTheWindowFirst)
{
    START();
    const struct {
        int32_t command;
        std::vector<int32_t> pages;
        std::vector<int32_t> passedOn;
    } cases[] = {
        {30001, {0}, {}},     {13051, {5000}, {}}, {13052, {5153}, {}},
        {13054, {5052}, {}},  {13059, {}, {}},     {13060, {}, {13060}},
    };
    for (const auto& c : cases) {
        Host host;
        FrameWindow window(&host);
        window.menuCommand(c.command);
        EXPECT_EQ(host.pages, c.pages) << c.command;
        EXPECT_EQ(host.commands, c.passedOn) << c.command;
        // As a command event to the window.
        host.pages.clear();
        int32_t command = c.command;
        EXPECT_EQ(window.handleEvent(Hcy::UIA::EventCommand, &command), c.passedOn.empty()) << c.command;
        EXPECT_EQ(host.pages, c.pages) << c.command;
    }
    // Without a host's preferences the command goes the menu's way.
    FrameWindow bare(nullptr);
    EXPECT_FALSE(bare.windowCommand(30001));
    EXPECT_TRUE(bare.windowCommand(13059));
}

// The plain forms in creation order: the three form sets, the spacers
// (singles, then the per-deck and the twelve-fold ranges, n outermost), the
// colour set with its three colours, then the layout's plain cells: the
// mixer strips' separators (micro, slim, big; deck-to-mixer first), the
// master area's two scratch areas and the big section's four narrow strips.
TEST(FrameFormCatalogue, ThePlainFormsComeInTheirOrderWithTheirIdsAndColours)
{
    const std::vector<FrameCatalogueEntry> all = FrameFormCatalogue::plainForms();
    ASSERT_EQ(all.size(), 12u + 37u + 36u + 48u + 4u + 24u + 2u + 4u);
    const struct {
        size_t index;
        FrameCatalogueEntry entry;
    } rows[] = {
        {0, {854, 854, 0}},       {3, {854, 857, 0}},      {4, {862, 862, 0}},     {8, {858, 858, 0}},
        {11, {858, 861, 0}},      {12, {123, 2000, 0}},    {13, {129, 2001, 0}},   {17, {122, 2005, 0}},
        {18, {122, 2006, 0}},     {19, {123, 2007, 0}},    {25, {130, 2013, 0}},   {28, {130, 2016, 0}},
        {29, {125, 2017, 0}},     {41, {8, 2029, 0}},      {44, {12, 2032, 0}},    {45, {14, 2033, 0}},
        {48, {14, 2036, 0}},      {49, {7300, 7300, 0}},   {50, {7370, 7370, 0}},  {57, {7425, 7425, 0}},
        {58, {7300, 7301, 0}},    {84, {7425, 7428, 0}},   {85, {7310, 7310, 0}},  {88, {7500, 7500, 0}},
        {89, {7310, 7311, 0}},    {132, {7500, 7511, 0}},  {133, {6021, 6021, 0}}, {134, {6021, 6022, 0xff8080ff}},
        {135, {6021, 6023, 0xff80ffff}}, {136, {6021, 6024, 0xffff80ff}},
        {137, {905, 905, 0}},     {140, {905, 908, 0}},    {141, {905, 921, 0}},   {145, {905, 937, 0}},
        {149, {913, 913, 0}},     {153, {913, 929, 0}},    {157, {913, 949, 0}},   {160, {913, 952, 0}},
        {161, {13, 2213, 0}},     {162, {13, 2215, 0}},    {163, {130, 2321, 0}},  {166, {130, 2382, 0}},
    };
    for (const auto& r : rows) EXPECT_EQ(all[r.index], r.entry) << r.index;
    // Every form id once.
    std::set<int32_t> ids;
    for (const auto& e : all) EXPECT_TRUE(ids.insert(e.formId).second) << e.formId;
}

namespace {

// The program's resources with some form resources taken away.
class ResourcesWithout : public Hcy::TKL::ResourceManager {
public:
    explicit ResourcesWithout(std::set<uint32_t> hidden) : m_hidden(std::move(hidden)) {}
    std::unique_ptr<Hcy::GP::ResourceStream> getResourceStream(Hcy::GP::ResourceId id, const char* type) override
    {
        if (id.isNumeric() && std::string(type) == "FRM" && m_hidden.count(id.id())) return nullptr;
        return Hcy::TKL::ResourceManager::getResourceStream(id, type);
    }

private:
    std::set<uint32_t> m_hidden;
};

// The plain forms the main form hosts: form id -> (resource id, background).
std::map<int32_t, std::pair<int32_t, uint32_t>> hostedPlainForms(const SorvaneMainForm& main)
{
    std::map<int32_t, std::pair<int32_t, uint32_t>> out;
    for (const FrameCatalogueEntry& e : FrameFormCatalogue::plainForms()) {
        const Hcy::TKL::SubFormControl* host = main.hostOf(e.formId);
        if (!host || !host->hostedForm()) continue;
        const Hcy::TKL::Form& form = *host->hostedForm();
        out[panelFormIdOf(form)] = {int32_t(form.resourceId()), form.background().colour()};
    }
    return out;
}

} // namespace

// The program's own resources hold every plain form: the main form hosts
// each under its own id, loaded from its resource, the colour set's last
// three in their colours, and nothing is said to be missing. Every form
// shows a background of its own (an opaque colour) and has no controls.
TEST_F(FrameWindowOnXvfb, TheProgramsResourcesHoldEveryPlainFormOfTheCatalogue)
{
    START();
    TestSupport::LibraryLogCapture log;
    FrameWindow window(nullptr);
    window.setResourceManager(application->getResourceManager());
    ASSERT_TRUE(window.setup());
    EXPECT_TRUE(window.formsCreated());
    const auto hosted = hostedPlainForms(*window.getMainElement());
    const std::vector<FrameCatalogueEntry> all = FrameFormCatalogue::plainForms();
    EXPECT_EQ(hosted.size(), all.size());
    for (const FrameCatalogueEntry& e : all) {
        const auto it = hosted.find(e.formId);
        ASSERT_NE(it, hosted.end()) << e.formId;
        EXPECT_EQ(it->second.first, e.resourceId) << e.formId;
        if (e.background != 0) {
            EXPECT_EQ(it->second.second, e.background) << e.formId;
        }
        EXPECT_EQ(it->second.second >> 24, 0xffu) << e.formId << ": a plain form covers its cell";
        const Hcy::TKL::Form* form = window.getMainElement()->hostOf(e.formId)->hostedForm();
        EXPECT_TRUE(form->controls().empty()) << e.formId;
    }
    EXPECT_FALSE(log.contains("is missing")) << log.text();
    // Made again, each form replaces the one of its id.
    EXPECT_EQ(window.createForms(), int32_t(all.size()));
    EXPECT_EQ(window.getMainElement()->hostCount(), all.size());
}

// The plain forms whose ids the built-in layout names come at its cells'
// least sizes: the window's edges 3 wide, the separator between the decks
// 4, deck A's small border and pitch 6 and 30 by 50 (a form takes its
// cell's size once placed; its own size is what it shows before).
TEST_F(FrameWindowOnXvfb, ThePlainFormsTheBuiltInLayoutNamesComeAtTheirCellsLeastSizes)
{
    START();
    LayoutManager layouts{Hcy::GP::FileName(), Hcy::GP::FileName()};
    ASSERT_TRUE(layouts.loadDefaultLayouts());
    std::function<const LayoutSlot*(const LayoutSlot&, int32_t)> cellOf = [&](const LayoutSlot& slot, int32_t id) {
        if (slot.kind == LayoutSlot::kSlot && slot.formId == id) return &slot;
        for (const LayoutSlot& child : slot.children)
            if (const LayoutSlot* found = cellOf(child, id)) return found;
        return static_cast<const LayoutSlot*>(nullptr);
    };
    const struct {
        int32_t formId, width, height; // 0: the cell leaves it to the layout
    } rows[] = {{2005, 3, 0}, {2006, 3, 0}, {2004, 4, 0}, {858, 6, 50}, {862, 30, 50}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.formId);
        const LayoutSlot* cell = cellOf(layouts.reference().root, r.formId);
        ASSERT_NE(cell, nullptr);
        EXPECT_EQ(std::max(cell->minX, 0), r.width);
        EXPECT_EQ(std::max(cell->minY, 0), r.height);
        int32_t resource = 0;
        for (const FrameCatalogueEntry& e : FrameFormCatalogue::plainForms())
            if (e.formId == r.formId) resource = e.resourceId;
        Hcy::TKL::Form form;
        form.setResourceManager(application->getResourceManager());
        ASSERT_TRUE(form.loadResource(resource)) << resource;
        if (r.width) { EXPECT_EQ(form.getSize().width, r.width); }
        if (r.height) { EXPECT_EQ(form.getSize().height, r.height); }
    }
}

// The small decks' plain cells take the forms of two form sets, one deck
// each (border 858 and pitch 862, plus the deck); their header is the
// micro deck's row (889 + deck) above the compact waveform, so the header
// set (854) stands in no cell. The overview stripes stand in the micro
// decks' panels (7960 + deck: the stripe without a play button, which the
// micro row has of its own) and the essential decks' headers (7680 +
// deck). No form id is named by two cells of one deck size but the header
// and browser forms, which the browser-only tree repeats: a form takes one
// cell, and a second cell of its id would take another deck's form.
TEST_F(FrameWindowOnXvfb, TheBuiltInLayoutsSmallDeckCellsTakeTheFormSetsAndTheStripesHaveCells)
{
    START();
    LayoutManager layouts{Hcy::GP::FileName(), Hcy::GP::FileName()};
    ASSERT_TRUE(layouts.loadDefaultLayouts());
    const LayoutSlot& root = layouts.reference().root;
    const char* const decks[] = {" A", " B", " C", " D"};
    auto idOf = [&](const std::string& cell) {
        const LayoutSlot* slot = root.findByName(Hcy::GP::W(cell));
        return slot ? slot->formId : -2;
    };
    for (int32_t d = 0; d < 4; ++d) {
        SCOPED_TRACE(decks[d]);
        EXPECT_EQ(idOf(std::string("Deck Small Header") + decks[d]), -1) << "a container";
        EXPECT_EQ(idOf(std::string("Deck Small Title") + decks[d]), 889 + d);
        EXPECT_EQ(idOf(std::string("Deck Essential Title") + decks[d]), 635 + d);
        EXPECT_EQ(idOf(std::string("Deck Small Border") + decks[d]), 858 + d);
        EXPECT_EQ(idOf(std::string("Deck Small Pitch") + decks[d]), 862 + d);
        EXPECT_EQ(idOf(std::string("Deck Micro Panel") + decks[d]), 889 + d);
        EXPECT_EQ(idOf(std::string("Deck Micro Stripe") + decks[d]), 7960 + d);
        EXPECT_EQ(idOf(std::string("Deck Essential Header") + decks[d]), 7680 + d);
        // The full deck's overview stripe, between its titles and its waveform.
        EXPECT_EQ(idOf(std::string("Deck Stripe") + decks[d]), 640 + d);
    }
    // Every form of the form sets has its cell.
    std::map<int32_t, int32_t> cellsOf;
    std::function<void(const LayoutSlot&)> count = [&](const LayoutSlot& slot) {
        if (slot.kind == LayoutSlot::kSlot && slot.formId > 0) ++cellsOf[slot.formId];
        for (const LayoutSlot& child : slot.children) count(child);
    };
    const LayoutSlot* normal = root.findByName(u"Main GUI Slot Normal");
    ASSERT_NE(normal, nullptr);
    count(*normal);
    const std::vector<FrameCatalogueEntry> plain = FrameFormCatalogue::plainForms();
    for (size_t i = 0; i < 12; ++i)
        EXPECT_EQ(cellsOf.count(plain[i].formId) ? cellsOf.at(plain[i].formId) : 0, plain[i].formId < 858 ? 0 : 1)
            << plain[i].formId;
    // One cell a form, but for the forms that several deck sizes show (only
    // one size of a deck pair, and one flavour of a deck, is visible at a
    // time): the compact waveforms (7660 + deck) in the micro, small and
    // essential decks, the micro row (889 + deck) in the micro and small
    // decks, the upper title (635 + deck) in the essential and full decks,
    // and the small slot titles (7040 + slot channel) in the micro, small
    // and essential sample decks.
    auto sizesShowing = [](int32_t id) {
        if ((id >= 7660 && id < 7664) || (id >= 7040 && id < 7056)) return 3;
        if ((id >= 889 && id < 893) || (id >= 635 && id < 639)) return 2;
        return 1;
    };
    for (const auto& [id, cells] : cellsOf)
        EXPECT_EQ(cells, sizesShowing(id)) << "form " << id << " has " << cells << " cells";
}

// A form resource the program lacks leaves the cells of its forms empty
// and is logged once with the form ids it leaves empty; the other forms
// are made all the same, and the window still comes up.
TEST_F(FrameWindowOnXvfb, ACatalogueFormWhoseResourceIsMissingLeavesItsCellEmptyAndIsLogged)
{
    START();
    ResourcesWithout resources({122, 123, 6021});
    ASSERT_TRUE(resources.init(1, 1));
    TestSupport::LibraryLogCapture log;
    {
        FrameWindow window(nullptr);
        window.setResourceManager(&resources);
        ASSERT_TRUE(window.setup());
        EXPECT_TRUE(window.formsCreated());
        const auto hosted = hostedPlainForms(*window.getMainElement());
        for (const FrameCatalogueEntry& e : FrameFormCatalogue::plainForms()) {
            const bool hidden = e.resourceId == 122 || e.resourceId == 123 || e.resourceId == 6021;
            EXPECT_EQ(hosted.count(e.formId), hidden ? 0u : 1u) << e.formId;
        }
        EXPECT_EQ(window.createForms(), int32_t(FrameFormCatalogue::plainForms().size()) - 8);
    }
    EXPECT_TRUE(log.contains("form resource 6021 is missing; forms 6021, 6022, 6023, 6024 stay empty")) << log.text();
    EXPECT_TRUE(log.contains("form resource 123 is missing; forms 2000 stay empty"));
    EXPECT_TRUE(log.contains("form resource 123 is missing; forms 2007 stay empty"));
    EXPECT_TRUE(log.contains("form resource 122 is missing; forms 2005, 2006 stay empty"));
    EXPECT_FALSE(log.contains("form resource 120 is missing"));
    resources.release();
}

// When the settings have been read, a "Fullscreen" left on takes the screen
// again in the stored mode, unless the display lacks that mode: then the
// control goes off and nothing switches.
TEST_F(FrameWindowOnXvfb, AfterTheSettingsAreReadFullScreenIsRetakenOnlyInAModeTheDisplayHas)
{
    START();
    const struct {
        int32_t mode, displayMode;
        std::vector<std::pair<bool, int32_t>> switches;
        int32_t controlAfter;
    } cases[] = {{2, 2, {{false, 0}, {true, 2}}, 1}, {5, 2, {}, 0}};
    for (const auto& c : cases) {
        ControlManager controls;
        Control* fullscreen = controls.addControl(0, u"Fullscreen", FrameWindow::kFullscreenControl, 1, 2,
                                                  ControlValue::fromInt(0), ControlValue::fromInt(1),
                                                  ControlValue::fromInt(1));
        Host host;
        host.controls = &controls;
        host.displayMode = c.displayMode;
        host.settings.setValue(FrameWindow::kFullscreenModeKey, SettingValue(c.mode), true);
        FrameWindow window(&host);
        window.setResourceManager(application->getResourceManager());
        ASSERT_TRUE(window.setup());
        ASSERT_TRUE(window.applyStoredPlace());
        EXPECT_EQ(host.switches, c.switches) << c.mode;
        EXPECT_EQ(fullscreen->currentValue(0).toInt(), c.controlAfter) << c.mode;
    }
}

// The window manager learns the client sizes the window may take: at least
// the main form's minimum, at most the work area less the frame (none
// without a window manager); a maximised window takes that maximum.
TEST_F(FrameWindowOnXvfb, TheSizeLimitsAreTheMainFormsMinimumAndTheWorkArea)
{
    START();
    FrameWindow window(nullptr);
    window.setResourceManager(application->getResourceManager());
    ASSERT_TRUE(window.setup());
    const Rect work = Hcy::UIA::getWorkArea();
    const Hcy::TKL::Size form = window.getMainElement()->getMinimumSize();
    Hcy::UIA::SizeLimits limits;
    ASSERT_TRUE(window.handleEvent(Hcy::UIA::EventQuerySizeLimits, &limits));
    EXPECT_EQ(limits.flags, Hcy::UIA::SizeLimits::MinimumGiven | Hcy::UIA::SizeLimits::MaximumGiven);
    EXPECT_EQ(limits.minimumWidth, std::max(form.width, 1));
    EXPECT_EQ(limits.minimumHeight, std::max(form.height, 1));
    EXPECT_EQ(limits.maximumWidth, std::max(work.width(), limits.minimumWidth));
    EXPECT_EQ(limits.maximumHeight, std::max(work.height(), limits.minimumHeight));
    Hcy::UIA::ZoomSize zoom;
    ASSERT_TRUE(window.handleEvent(Hcy::UIA::EventQueryZoomSize, &zoom));
    EXPECT_EQ(zoom.clientWidth, limits.maximumWidth);
    EXPECT_EQ(zoom.clientHeight, limits.maximumHeight);
}

// Setting the window up makes the program's menu look every new drawn
// menu's (whatever look was the default before) and gives the footer the
// skin's background; before the forms exist the footer has the toolkit's.
TEST_F(FrameWindowOnXvfb, SetupMakesTheMenuLookTheDefaultAndGivesTheFooterTheSkinsBackground)
{
    START();
    Hcy::TKL::PopupMenu::setDefaultStyle(Hcy::TKL::PopupMenu::Style{});
    FrameWindow window(nullptr);
    EXPECT_NE(window.footerForm().background().colour(), FrameWindow::kFooterBackground);
    window.setResourceManager(application->getResourceManager());
    ASSERT_TRUE(window.setup());
    const Hcy::TKL::PopupMenu::Style& style = Hcy::TKL::PopupMenu::defaultStyle();
    EXPECT_EQ(style.fontId, 54u);
    EXPECT_EQ(style.background, 0xff2a2d30u);
    EXPECT_EQ(style.highlightBackground, 0xffe07d1fu);
    EXPECT_EQ(style.shadow, 0xff000000u);
    EXPECT_EQ(style.line, 0xff55595du);
    EXPECT_EQ(style.disabledText, 0xff7c8085u);
    EXPECT_TRUE(style.highlightText);
    EXPECT_EQ(window.footerForm().background().colour(), 0xff323436u);
}

// A fresh start: the window remembers 1024 x 685 as it is made; once the
// settings (holding no geometry: their defaults are no stored place) are
// read it shows their default 1024 x 768 where the windowing layer put it,
// wholly inside the work area, and records that corner.
TEST_F(FrameWindowOnXvfb, AFreshStartHas1024By685UntilTheSettingsAreReadThen1024By768)
{
    START();
    Host host;
    FrameWindow window(&host);
    EXPECT_EQ(window.rememberedClientSize(), (Hcy::UIA::Size{1024, 685}));
    EXPECT_EQ(window.position(), (Point{0, 0}));
    window.setResourceManager(application->getResourceManager());
    ASSERT_TRUE(window.setup());
    window.setVisible(true);
    ASSERT_TRUE(window.applyStoredPlace());
    const Rect work = Hcy::UIA::getWorkArea();
    const Hcy::UIA::Size expected{std::min(1024, work.width()), std::min(768, work.height())};
    ASSERT_TRUE(WindowTests::pumpUntil([&] {
        settle();
        Hcy::UIA::Size client;
        window.getSize(client, true);
        return client == expected;
    }));
    EXPECT_EQ(window.rememberedClientSize(), expected);
    Rect outer;
    window.getRect(outer, false);
    EXPECT_GE(outer.left, work.left);
    EXPECT_GE(outer.top, work.top);
    EXPECT_LE(outer.right, work.right);
    EXPECT_LE(outer.bottom, work.bottom);
    EXPECT_EQ(window.position(), windowTopLeft(window));
}
