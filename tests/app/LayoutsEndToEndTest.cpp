// The layouts in the running program as a new user meets them: the first
// start lists the built-in "default layout" under View > Layouts and keeps
// the layouts in the settings file only; a copy made and renamed through the
// layout manager's operations is listed after the next start. The open
// submenu is compared with the same submenu drawn in the test's own process
// from the program's resources.

#include "tests/app/ProgramRun.h"
#include "tests/app/ExpectedPictures.h"
#include "tests/app/ProgramScreen.h"
#include "tests/app/ProgramSession.h"
#include "tests/support/XTestHand.h"
#include "tests/support/XvfbTestServer.h"

#include "Base/GUI/Layouts/LayoutManager.h"
#include "Base/Settings/SettingValue.h"
#include "Base/Settings/SettingsKeyRegistry.h"
#include "Base/Settings/SettingsStore.h"
#include "Base/Utils/Base91Codec.h"
#include "libs/tkl/PopupMenu.h"
#include "libs/gp/MemoryStorage.h"
#include "libs/gp/FileName.h"

#include <X11/Xlib.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

using namespace ProgramRun;
using ProgramScreen::Screen;
using ProgramScreen::Shown;

namespace {

// The View menu's place and its Layouts submenu as our own strip and popups
// draw them, with the layouts of the given names.
struct LayoutsMenu {
    // In the main window's client area, like viewPopup: submenuShows adds the client area's place
    // on the screen to both.
    Hcy::UIA::Rect viewTitle;
    Hcy::UIA::Point viewPopup;   // in the main window's client area
    Hcy::UIA::Rect layoutsRow;   // in the View popup
    Hcy::UIA::Point childOffset; // the submenu's corner from the View popup's
    // The pixels lie row after row without gaps, so (x, y) is at y * width + x.
    ScreenPicture submenu;
    // Says which step failed, for the assertion's message; it stays empty when render succeeds.
    std::string why;
};

// Draws the expected menus with the program's own classes, so the test holds no stored pictures or
// fixed coordinates. The test makes a fresh renderer for each list of names.
class LayoutsMenuRenderer {
public:
    bool render(const std::string& display, const std::vector<Hcy::GP::String>& names, LayoutsMenu& out)
    {
        return ProgramRun::withWindowsOnTheServer(m_module, [&] {
            const bool rendered = renderOn(display, names, out);
            // renderOn returns early from many places. Dropping the manager here covers each of
            // them, so the next render and the test's own LayoutManager::create do not meet this
            // one.
            LayoutManager::destroyInstance();
            return rendered;
        });
    }

private:
    // The least a module needs to carry the toolkit application: there is nothing of its own to
    // start or to end.
    class Module : public Hcy::UIA::AppModule {
    public:
        bool init() override { return true; }
        void exit(bool) override {}
    };

    static bool fail(LayoutsMenu& out, const std::string& why)
    {
        out.why = why;
        return false;
    }

    // Sets up the menu bar and the layouts, opens View > Layouts in a real window on the server,
    // then copies places and pixels into `out`. On failure `out` may be partly filled and only
    // `why` counts.
    bool renderOn(const std::string& display, const std::vector<Hcy::GP::String>& names, LayoutsMenu& out)
    {
        if (!Hcy::UIA::connectDisplayX11(display.c_str())) return fail(out, "no connection to " + display);
        Hcy::UIA::refreshMonitors();
        auto* app = new Hcy::TKL::App;
        if (!m_module.setApplication(app)) return fail(out, "the toolkit application did not start");
        app->setMenuBar(m_menu.build());
        // The user layouts by name, the factory copy after them.
        initSettingsRegistry();
        // The layouts come from the store filled below, through loadFromSettings, the same way the
        // program gets them from its settings file.
        LayoutManager* layouts = LayoutManager::create(Hcy::GP::FileName(), Hcy::GP::FileName());
        SettingsStore store;
        std::vector<Hcy::GP::String> texts;
        for (size_t i = 0; i < names.size(); ++i) {
            Layout layout;
            layout.name = names[i];
            // The ids follow the order of the names: "default layout" gets 0 and "Club night",
            // when given, gets 1.
            layout.id = int32_t(i);
            texts.push_back(LayoutManager::writeLayoutText(layout));
        }
        // Version 1 goes with layouts kept as lists of texts. The older form, version 0 with one
        // encoded text, is what the second test writes.
        store.setValue(LayoutManager::kVersionKey, SettingValue(int32_t(1)), true);
        store.setValue(LayoutManager::kUserLayoutsKey, SettingValue(texts), true);
        // A layout's text starts with its name, and a space within the name is written as \w, so
        // that the first real space ends the name.
        store.setValue(LayoutManager::kFactoryLayoutsKey, SettingValue(std::vector<Hcy::GP::String>{u"default\\wlayout -1 1"}), true);
        layouts->loadFromSettings(store);
        // The main window's "Select Layout" holds the first layout at
        // start: its item is checked, and every item can be chosen.
        m_menu.rebuildLayoutsMenu(layouts);
        m_menu.checkLayout(0);

        FrameWindow window(nullptr);
        window.setResourceManager(app->getResourceManager());
        if (!window.setup()) return fail(out, "the main window could not be made");
        window.setVisible(true);
        MenuBarStrip& strip = window.menuBar();
        // The popups report their places on the screen. Taking this corner away makes them
        // relative to the main window, which may stand elsewhere in the program's run.
        const Hcy::UIA::Point client = window.clientToScreen(Hcy::UIA::Point{0, 0});
        for (int32_t i = 0; i < strip.titleCount(); ++i) {
            if (strip.titleText(i) != u"View") continue;
            if (!strip.openMenu(i) || !strip.openPopup()) return fail(out, "the View menu did not open");
            Hcy::TKL::PopupMenu& menu = *strip.openPopup();
            const Hcy::UIA::Rect at = menu.menuRect();
            out.viewTitle = strip.titleRect(i);
            out.viewPopup = {at.left - client.x, at.top - client.y};
            // The row is found by its having a submenu, not by its text. The loop does not stop at
            // a match, so the last such row would win; -1 means there was none.
            int32_t row = -1;
            for (int32_t r = 0; r < int32_t(menu.itemCount()); ++r)
                if (menu.item(r)->subMenu) row = r;
            if (row < 0) return fail(out, "no Layouts submenu");
            const Hcy::UIA::Rect rowRect = menu.itemRect(row);
            // From the screen to the popup's own corner: with the popup at 100 and the row from
            // 103 to 250, the row is kept as 3 to 150.
            out.layoutsRow = {rowRect.left - at.left, rowRect.top - at.top, rowRect.right - at.left, rowRect.bottom - at.top};
            menu.highlight(row);
            const Hcy::TKL::PopupMenu* child = menu.openSubMenu();
            if (!child) return fail(out, "the Layouts submenu did not open");
            const Hcy::UIA::Rect childAt = child->menuRect();
            // Kept as a distance from the View popup, so it can be added to wherever that popup
            // opens in the program.
            out.childOffset = {childAt.left - at.left, childAt.top - at.top};
            Hcy::UIA::Picture picture;
            // The submenu is painted into a picture of its own rather than read off the screen, so
            // nothing drawn over or beside it can get into the expected pixels.
            if (!picture.resize(childAt.width(), childAt.height(), true)) return fail(out, "no picture for the submenu");
            const_cast<Hcy::TKL::PopupMenu*>(child)->paintWindow(picture);
            out.submenu.width = childAt.width();
            out.submenu.height = childAt.height();
            for (int32_t y = 0; y < childAt.height(); ++y)
                for (int32_t x = 0; x < childAt.width(); ++x) out.submenu.pixels.push_back(picture.pixel(x, y));
            // Closed only after the pixels are copied, since `menu` and `child` point at popups
            // that are collected here.
            strip.closeMenu();
            strip.collectClosedPopups();
            return true;
        }
        return fail(out, "no View menu");
    }

    template <class Window>
    static bool composed(Window& window, const std::string& display, ScreenPicture& out)
    {
        Hcy::UIA::Size size;
        window.getSize(size, true);
        out.width = size.width;
        out.height = size.height;
        return WindowTests::pumpUntil(
            [&] {
                Hcy::UIA::DETAIL::processDisplayEventsX11();
                XSync(Hcy::UIA::displayX11(), False);
                const Hcy::UIA::Picture& buffer = window.formManager()->backBuffer();
                if (buffer.width() < size.width || buffer.height() < size.height) return false;
                out.pixels.clear();
                for (int32_t y = 0; y < size.height; ++y)
                    for (int32_t x = 0; x < size.width; ++x) out.pixels.push_back(buffer.pixel(x, y));
                TestSupport::XScreenshot shot(display, window.getNativeHandle(), 0, 0, size.width, size.height);
                return shot.valid() && shot.differences(out.pixels.data(), size.width).empty();
            },
            std::chrono::seconds(30));
    }

    // A member, so that the menu handed to the application in renderOn lasts longer than that
    // call.
    MainMenu m_menu;
    Module m_module;
};

// The viewable top-level window whose corner is at the point; 0 for none.
::Window topLevelAt(Display* x, int left, int top)
{
    ::Window root = 0, parent = 0, *children = nullptr, found = 0;
    unsigned count = 0;
    // Looks at the root's direct children only. That finds the program's windows as long as no
    // window manager puts them into frames, and this test starts none.
    if (!XQueryTree(x, DefaultRootWindow(x), &root, &parent, &children, &count)) return 0;
    for (unsigned i = 0; i < count && !found; ++i) {
        // For a child of the root, x and y are already places on the screen. Windows that exist
        // but are not mapped are passed over, so a popup counts once it really shows.
        XWindowAttributes a;
        if (XGetWindowAttributes(x, children[i], &a) && a.map_state == IsViewable && a.x == left && a.y == top)
            found = children[i];
    }
    // Xlib allocates the list and leaves freeing it to the caller; it is null when the root has no
    // children.
    if (children) XFree(children);
    return found;
}

// Opens View > Layouts in the program as a user does and waits until the
// submenu shows the expected picture; the first difference in `why`.
bool submenuShows(Screen& screen, const std::string& display, ::Window main, const LayoutsMenu& menu, std::string& why)
{
    int originX = 0, originY = 0;
    ::Window child = 0;
    // Turns the client area's corner (0, 0) into its place on the screen, the base for every point
    // below.
    XTranslateCoordinates(screen.x(), main, DefaultRootWindow(screen.x()), 0, 0, &originX, &originY, &child);
    TestSupport::XTestHand hand(display);
    // Aims at the middle of the title: one from 40 to 80 is clicked at 60 from the client area's
    // left edge.
    hand.moveTo(originX + (menu.viewTitle.left + menu.viewTitle.right) / 2,
                originY + (menu.viewTitle.top + menu.viewTitle.bottom) / 2);
    hand.click(1);
    const int popupX = originX + menu.viewPopup.x, popupY = originY + menu.viewPopup.y;
    // The pointer may move on only when the popup shows; a move made earlier would fall on the
    // panel below and open no submenu.
    if (!eventually([&] { return topLevelAt(screen.x(), popupX, popupY) != 0; })) {
        why = "the View menu did not open";
        return false;
    }
    // Resting on the row is enough to open the submenu, so there is no second click.
    hand.moveTo(popupX + (menu.layoutsRow.left + menu.layoutsRow.right) / 2,
                popupY + (menu.layoutsRow.top + menu.layoutsRow.bottom) / 2);
    const int subX = popupX + menu.childOffset.x, subY = popupY + menu.childOffset.y;
    ::Window submenu = 0;
    // The lambda keeps the window it found in `submenu`, which the comparison below reads.
    if (!eventually([&] { return (submenu = topLevelAt(screen.x(), subX, subY)) != 0; })) {
        why = "the Layouts submenu did not open";
        return false;
    }
    const ScreenPicture& expected = menu.submenu;
    // Tried again until it matches, because the window can show before it is painted. When time
    // runs out, `why` holds what the last completed comparison found.
    return eventually([&] {
        XWindowAttributes a;
        if (!XGetWindowAttributes(screen.x(), submenu, &a)) return false;
        // The sizes come first: the comparison walks the expected pixels by the expected width and
        // would mean nothing for a window of another size.
        if (a.width != expected.width || a.height != expected.height) {
            why = "the submenu is " + std::to_string(a.width) + " x " + std::to_string(a.height) + ", drawn " +
                  std::to_string(expected.width) + " x " + std::to_string(expected.height);
            return false;
        }
        TestSupport::XScreenshot shot(display, submenu, 0, 0, expected.width, expected.height);
        if (!shot.valid()) return false;
        const auto differences = shot.differences(expected.pixels.data(), expected.width);
        if (differences.empty()) return true;
        why = std::to_string(differences.size()) + "+ pixels differ, the first at (" +
              std::to_string(differences[0].first) + ", " + std::to_string(differences[0].second) + ")";
        char text[200];
        const auto [dx, dy] = differences[0];
        // pixelOf brings the expected pixel into the form the screenshot uses, so the two numbers
        // can be compared by eye. In a picture 100 wide, the pixel (3, 2) is number 203.
        std::snprintf(text, sizeof text, ": %06x where %06x belongs", shot.pixel(dx, dy),
                      shot.pixelOf(expected.pixels[size_t(dy) * size_t(expected.width) + size_t(dx)]));
        why += text;
        // For looking into a failure: when the variable names a file, both pictures go into it as
        // a plain text PPM. Each failed try writes it anew, so the last one remains.
        if (std::getenv("SORVANE_DUMP_SUBMENU")) {
            std::ofstream dump(std::getenv("SORVANE_DUMP_SUBMENU"));
            // Twice the height, as the screen's picture stands above the expected one: 50 rows
            // each make 100.
            dump << "P3\n" << expected.width << " " << expected.height * 2 << "\n255\n";
            for (int y = 0; y < expected.height; ++y)
                for (int x = 0; x < expected.width; ++x) {
                    const uint32_t p = shot.pixel(x, y);
                    // Splits a pixel into red, green and blue: 0x336699 is written as 51 102 153.
                    dump << ((p >> 16) & 255) << " " << ((p >> 8) & 255) << " " << (p & 255) << "\n";
                }
            for (int y = 0; y < expected.height; ++y)
                for (int x = 0; x < expected.width; ++x) {
                    const uint32_t p = expected.pixels[size_t(y) * size_t(expected.width) + size_t(x)];
                    dump << ((p >> 16) & 255) << " " << ((p >> 8) & 255) << " " << (p & 255) << "\n";
                }
        }
        return false;
    });
}

// Starts the program, opens the submenu, closes the program.
void runAndLook(Screen& screen, const std::string& display, User& user, const std::string& name,
                const LayoutsMenu& menu)
{
    Running run;
    run.pid = user.start(name, display);
    ASSERT_GT(run.pid, 0);
    std::optional<Shown> main;
    // Also ends when the program has died, so a crash is reported at once instead of after the
    // full wait. The assertion that follows tells the two cases apart.
    ASSERT_TRUE(eventually([&] {
        bool splash = false;
        for (const Shown& w : screen.of(run.pid)) splash = splash || w.splash;
        main = screen.mainWindow(run.pid);
        return (main && !splash) || !stillRuns(run.pid);
    }));
    ASSERT_TRUE(main && stillRuns(run.pid)) << readAll(user.out(name + ".err"));
    // The start has read the settings once the log says it completed.
    ASSERT_TRUE(eventually([&] { return readAll(rootOf(user) / "Sorvane.log").find(kStartCompleted) != std::string::npos; }));
    std::string why;
    // An expectation, not an assertion: even with a wrong picture the program is still asked to
    // close and its exit code is checked.
    EXPECT_TRUE(submenuShows(screen, display, main->id, menu, why)) << why;
    screen.askToClose(main->id);
    EXPECT_EQ(waitForExit(run.pid), 0) << readAll(user.out(name + ".err"));
}

} // namespace

// Both expected pictures are drawn first, then the program runs twice. Between the runs the test
// edits the settings file itself, which it may do because runAndLook waits for the program's exit.
TEST(SorvaneLayouts, TheDefaultLayoutIsListedAndACopyMadeByTheManagerIsListedAfterARestart)
{
    REQUIRE_XVFB(server);
    const Hcy::GP::String copyName = u"Club night";
    LayoutsMenu first, second;
    {
        LayoutsMenuRenderer renderer;
        ASSERT_TRUE(renderer.render(server.display(), {u"default layout"}, first)) << first.why;
    }
    {
        LayoutsMenuRenderer renderer;
        ASSERT_TRUE(renderer.render(server.display(), {u"default layout", copyName}, second)) << second.why;
    }
    // Checks the test itself: if both lists gave the same picture, the second run would prove
    // nothing about the copy.
    ASSERT_NE(first.submenu.height, second.submenu.height) << "two rows are taller than one";

    Screen screen(server.display());
    ASSERT_NE(screen.x(), nullptr);
    User user;
    writeNullDeviceSettings(user);
    runAndLook(screen, server.display(), user, "first", first);
    // A failed ASSERT in runAndLook leaves only that function, so the test has to stop itself
    // here.
    if (HasFatalFailure()) return;

    const fs::path settingsFile = rootOf(user) / "Sorvane Settings.qsi";
    // Reads the file afresh at each call and gives the names as they are stored: "default\wlayout
    // -1 1" is cut at its first space to "default\wlayout". A file that does not load gives an
    // empty list, which fails the comparisons below.
    const auto userLayouts = [&] {
        initSettingsRegistry();
        SettingsStore store;
        std::vector<Hcy::GP::String> texts;
        SettingValue value;
        if (store.load(Hcy::GP::FileName(Hcy::GP::W(settingsFile.string())), 0xFFFFFFFFu) &&
            store.getValue(LayoutManager::kUserLayoutsKey, value))
            value.getStringList(texts);
        std::vector<std::string> names;
        for (const Hcy::GP::String& text : texts) names.push_back(Hcy::GP::toUtf8(text.substr(0, text.find(u' '))));
        return names;
    };
    EXPECT_EQ(userLayouts(), std::vector<std::string>{"default\\wlayout"});
    for (const char* file : {"Sorvane Layouts.xml", "Sorvane LayoutFactories.xml"})
        EXPECT_FALSE(fs::exists(rootOf(user) / file)) << file;

    // The copy, made and renamed through the manager's operations on the
    // settings file the program wrote.
    {
        initSettingsRegistry();
        SettingsStore store;
        const Hcy::GP::FileName file(Hcy::GP::W(settingsFile.string()));
        // The whole file is loaded before the change, so that saving it again keeps the program's
        // other settings.
        ASSERT_TRUE(store.load(file, 0xFFFFFFFFu));
        LayoutManager* layouts = LayoutManager::create(Hcy::GP::FileName(), Hcy::GP::FileName());
        layouts->loadFromSettings(store);
        ASSERT_EQ(layouts->countUserLayouts(), 1);
        // Copies layout 0 to the index just past the end. With the one layout asserted above that
        // is 1, the index renamed next.
        ASSERT_TRUE(layouts->duplicateLayout(0, layouts->countUserLayouts()));
        ASSERT_TRUE(layouts->renameLayout(1, copyName));
        // Changes the store in memory; the file gets the new list with store.save below.
        layouts->saveToSettings(store);
        LayoutManager::destroyInstance();
        ASSERT_TRUE(store.save(file, 0xFFFFFFFFu));
    }

    runAndLook(screen, server.display(), user, "second", second);
    if (HasFatalFailure()) return;
    // The copy comes after the default layout, the same order as in the second expected picture.
    EXPECT_EQ(userLayouts(), (std::vector<std::string>{"default\\wlayout", "Club\\wnight"}));
    for (const char* file : {"Sorvane Layouts.xml", "Sorvane LayoutFactories.xml"})
        EXPECT_FALSE(fs::exists(rootOf(user) / file)) << file;
}

// A settings file of the older form (version 0, the user layouts as basE91
// XML in "Gui.Layouts"): the start converts them, the quit writes them as
// version 1, and none is lost.
TEST(SorvaneLayouts, LayoutsOfTheOlderSettingsFormSurviveAStartAndAQuit)
{
    REQUIRE_XVFB(server);
    User user;
    writeNullDeviceSettings(user);
    const fs::path settingsFile = rootOf(user) / "Sorvane Settings.qsi";
    const Hcy::GP::FileName file(Hcy::GP::W(settingsFile.string()));
    // Two user layouts and one marked Factory="1". The ids 4 and 2 run against the order of the
    // entries, and "Home studio" has a space, so the check at the end covers order and escaping
    // too.
    const std::string document = R"(<?xml version="1.0" encoding="UTF-8"?>
<Layouts><ListOfLayouts CurrentUsedLayout="Club">
  <LayoutEntry Name="Club" ID="4"><HMainContainer Name="Main GUI Slot" FormID="117" Order="0"/></LayoutEntry>
  <LayoutEntry Name="Home studio" ID="2"><HMainContainer Name="Main GUI Slot" FormID="117" Order="0"/></LayoutEntry>
  <LayoutEntry Name="Shipped" Factory="1" ID="-5"><HMainContainer Name="Main GUI Slot" FormID="117" Order="0"/></LayoutEntry>
</ListOfLayouts></Layouts>)";
    {
        // `input` reads from this buffer, so it has to stay in place until encode is done.
        std::vector<uint8_t> bytes(document.begin(), document.end());
        Hcy::GP::MemoryStorage input;
        input.attach(Hcy::GP::StorageModeRead, bytes.data(), uint32_t(bytes.size()));
        Hcy::GP::MemoryStorage output;
        output.allocateGrowing(Hcy::GP::StorageModeReadWrite, 4096, 1.5f);
        Base91Codec codec;
        // The number of characters written. The text is built from exactly that many, as the
        // storage may be larger than what it holds.
        const uint32_t count = codec.encode(input, output);
        initSettingsRegistry();
        SettingsStore store;
        // Adds to the file that writeNullDeviceSettings made, so its settings stay in force for
        // the run.
        ASSERT_TRUE(store.load(file, 0xFFFFFFFFu));
        store.setValue(LayoutManager::kVersionKey, SettingValue(int32_t(0)), true);
        store.setValue(LayoutManager::kOldUserLayoutsKey,
                       SettingValue(Hcy::GP::W(std::string(reinterpret_cast<const char*>(output.data()), count))), true);
        ASSERT_TRUE(store.save(file, 0xFFFFFFFFu));
    }

    Screen screen(server.display());
    ASSERT_NE(screen.x(), nullptr);
    Running run;
    run.pid = user.start("old", server.display());
    ASSERT_GT(run.pid, 0);
    std::optional<Shown> main;
    ASSERT_TRUE(eventually([&] {
        main = screen.mainWindow(run.pid);
        return (main && readAll(rootOf(user) / "Sorvane.log").find(kStartCompleted) != std::string::npos) ||
               !stillRuns(run.pid);
    }));
    ASSERT_TRUE(main && stillRuns(run.pid)) << readAll(user.out("old.err"));
    screen.askToClose(main->id);
    // The settings are written on quitting, so the file is read only after the program has gone.
    ASSERT_EQ(waitForExit(run.pid), 0) << readAll(user.out("old.err"));

    SettingsStore store;
    ASSERT_TRUE(store.load(file, 0xFFFFFFFFu));
    SettingValue value;
    ASSERT_TRUE(store.getValue(LayoutManager::kVersionKey, value));
    EXPECT_EQ(value.intValue(), 1);
    // The old key must still be there but empty: a missing key fails here, and leftover text fails
    // on the next line.
    ASSERT_TRUE(store.getValue(LayoutManager::kOldUserLayoutsKey, value));
    EXPECT_TRUE(value.text().empty());
    auto names = [&](const char* key) {
        std::vector<Hcy::GP::String> texts;
        SettingValue list;
        if (store.getValue(key, list)) list.getStringList(texts);
        std::vector<std::string> out;
        for (const Hcy::GP::String& text : texts) out.push_back(Hcy::GP::toUtf8(text.substr(0, text.find(u' '))));
        return out;
    };
    // The order is that of the old document, not of the ids: "Club" with 4 stays before "Home
    // studio" with 2.
    EXPECT_EQ(names(LayoutManager::kUserLayoutsKey), (std::vector<std::string>{"Club", "Home\\wstudio"}));
    // The entry marked as a factory layout goes to the factory list and must not turn up among the
    // user's.
    EXPECT_EQ(names(LayoutManager::kFactoryLayoutsKey), std::vector<std::string>{"Shipped"});
}
