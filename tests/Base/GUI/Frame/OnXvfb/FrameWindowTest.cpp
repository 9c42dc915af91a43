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
    }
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

    // A user clicks "File": the window's menu update runs, then the popup
    // lists the items as the store holds them.
    const int updatesBefore = application->menuUpdates;
    clickAt(window, Point{(file.left + file.right) / 2, (file.top + file.bottom) / 2});
    ASSERT_TRUE(WindowTests::pumpUntil([&] { return strip.openPopup() && strip.openPopup()->isVisible(); }));
    EXPECT_EQ(application->menuUpdates, updatesBefore + 1);
    MenuPopup& popup = *strip.openPopup();
    ASSERT_EQ(popup.rows().size(), 5u);
    const auto& rows = popup.rows();
    EXPECT_EQ(rows[0].text, u"Open...");
    EXPECT_EQ(rows[0].keyName, u"Ctrl+O");
    EXPECT_EQ(rows[1].kind, Hcy::UIA::MenuItemKind::Separator);
    EXPECT_TRUE(rows[2].greyed);
    EXPECT_TRUE(rows[3].checked);
    EXPECT_EQ(rows[4].text, u"Exit");
    EXPECT_LT(rows[1].rect.height(), rows[0].rect.height()) << "a separator is a thin row";
    Hcy::UIA::Size popupSize;
    popup.getSize(popupSize, true);
    ASSERT_TRUE(WindowTests::pumpUntil([&] {
        settle();
        TestSupport::XScreenshot popupShot(server->display(), popup.getNativeHandle(), 0, 0, popupSize.width,
                                           popupSize.height);
        const std::vector<uint32_t> expected =
            backBufferPixels(*popup.formManager(), Rect{0, 0, popupSize.width, popupSize.height});
        return popupShot.valid() && popupShot.differences(expected.data(), popupSize.width).empty();
    })) << "the popup shows its rows";
    Point origin{0, 0}, stripCorner{file.left, stripHeight};
    origin = popup.clientToScreen(origin);
    stripCorner = window.clientToScreen(stripCorner);
    EXPECT_EQ(origin, stripCorner) << "the popup opens below its title";

    // A greyed item does nothing; "Exit" is chosen and every popup closes.
    clickAt(popup, Point{rows[2].rect.left + 20, (rows[2].rect.top + rows[2].rect.bottom) / 2});
    WindowTests::pumpFor(std::chrono::milliseconds(200));
    EXPECT_TRUE(host.commands.empty());
    clickAt(popup, Point{rows[4].rect.left + 20, (rows[4].rect.top + rows[4].rect.bottom) / 2});
    ASSERT_TRUE(WindowTests::pumpUntil([&] { return !host.commands.empty(); }));
    EXPECT_EQ(host.commands, (std::vector<int32_t>{30002}));
    EXPECT_EQ(strip.openPopup(), nullptr);
    EXPECT_EQ(strip.openIndex(), -1);
}

TEST_F(FrameWindowOnXvfb, ASubmenuOpensBesideItsRowAndEscapeClosesEverything)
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
    MenuPopup& view = *strip.openPopup();
    ASSERT_EQ(view.rows().size(), 2u);
    EXPECT_EQ(view.rows()[0].kind, Hcy::UIA::MenuItemKind::SubMenu);
    view.clickRow(0);
    ASSERT_NE(view.child(), nullptr);
    ASSERT_EQ(view.child()->rows().size(), 1u);
    EXPECT_EQ(view.child()->rows()[0].text, u"Studio");
    Hcy::UIA::Size viewSize;
    view.getSize(viewSize, true);
    Point childCorner{0, 0}, viewRight{viewSize.width, 0};
    childCorner = view.child()->clientToScreen(childCorner);
    viewRight = view.clientToScreen(viewRight);
    EXPECT_EQ(childCorner.x, viewRight.x);

    // Another row under the pointer closes the submenu.
    view.hover(1);
    EXPECT_EQ(view.child(), nullptr);

    // Clicking the open title again closes it; Escape closes a popup.
    ASSERT_TRUE(strip.openMenu(0));
    Hcy::UIA::KeyEvent escape;
    escape.keyCode = 1;
    strip.openPopup()->handleEvent(Hcy::UIA::EventKeyDown, &escape);
    EXPECT_EQ(strip.openPopup(), nullptr);
    EXPECT_TRUE(host.commands.empty());
}
