// The main window's menus in the running program, used as a new user uses
// them: a click opens View, whose window shows exactly the menu the toolkit
// draws from the program's resources; the pointer over "Layouts" opens its
// submenu beside it; a press on "File" opens File instead, the pointer goes
// down to "Exit" with the button held and lets go there, and the program
// quits cleanly. And by the keys: Help opened, Up to its last item, Enter,
// and the About box is there. And an item whose feature is not built yet
// (Preferences...) drawn greyed, unlit under the pointer, a click on it
// doing nothing.

#include "tests/app/ProgramRun.h"
#include "tests/app/ExpectedPictures.h"
#include "tests/app/ProgramScreen.h"
#include "tests/app/ProgramSession.h"
#include "tests/support/XTestHand.h"
#include "tests/support/XvfbTestServer.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace ProgramRun;

namespace {

using ProgramScreen::Screen;
using ProgramScreen::Shown;

int brightness(uint32_t p) { return int((p >> 16) & 0xFF) + int((p >> 8) & 0xFF) + int(p & 0xFF); }

// The viewable top-level window whose corner is at the point (a popup says
// no process of its own); 0 for none.
::Window topLevelAt(Display* x, int left, int top)
{
    ::Window root = 0, parent = 0, *children = nullptr, found = 0;
    unsigned count = 0;
    if (!XQueryTree(x, DefaultRootWindow(x), &root, &parent, &children, &count)) return 0;
    for (unsigned i = 0; i < count; ++i) {
        XWindowAttributes a;
        if (XGetWindowAttributes(x, children[i], &a) && a.map_state == IsViewable && a.x == left && a.y == top)
            found = children[i];
    }
    if (children) XFree(children);
    return found;
}

Hcy::UIA::Point centre(const Hcy::UIA::Rect& r) { return {(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }

const ExpectedPictures::MenuPlace* placeOf(const ExpectedPictures& expected, int32_t command)
{
    for (const ExpectedPictures::MenuPlace& menu : expected.menus)
        for (const auto& [id, row] : menu.rows)
            if (id == command) return &menu;
    return nullptr;
}

Hcy::UIA::Rect rowOf(const ExpectedPictures::MenuPlace& menu, int32_t command)
{
    for (const auto& [id, row] : menu.rows)
        if (id == command) return row;
    return {};
}

} // namespace

TEST(SorvaneMenus, ViewShowsTheDrawnMenuItsSubmenuOpensAndExitChosenByDragQuits)
{
    REQUIRE_XVFB(server);
    ExpectedPictures expected;
    ASSERT_TRUE(expected.render(server.display())) << expected.why;
    ASSERT_EQ(expected.menus.size(), 3u) << "File, View, Help";
    const ExpectedPictures::MenuPlace& file = expected.menus[0];
    const ExpectedPictures::MenuPlace& view = expected.menus[1];
    ASSERT_FALSE(view.rows.empty());
    ASSERT_EQ(view.rows[0].first, 0) << "Layouts is a submenu";
    Screen screen(server.display());
    ASSERT_NE(screen.x(), nullptr);
    User user;
    writeNullDeviceSettings(user);
    Running run;
    run.pid = user.start("run", server.display());
    ASSERT_GT(run.pid, 0);
    const std::optional<Shown> main = startedMainWindow(screen, user, run.pid);
    ASSERT_TRUE(main) << readAll(user.out("run.err"));
    int originX = 0, originY = 0;
    ::Window child = 0;
    XTranslateCoordinates(screen.x(), main->id, DefaultRootWindow(screen.x()), 0, 0, &originX, &originY, &child);
    TestSupport::XTestHand hand(server.display());

    // View, clicked: its window shows the menu as drawn from the resources.
    const Hcy::UIA::Point viewTitle = centre(view.title);
    hand.moveTo(originX + viewTitle.x, originY + viewTitle.y);
    hand.click(1);
    const int viewX = originX + view.popup.x, viewY = originY + view.popup.y;
    ::Window viewWindow = 0;
    std::vector<std::pair<int, int>> differences;
    EXPECT_TRUE(eventually([&] {
        viewWindow = topLevelAt(screen.x(), viewX, viewY);
        if (!viewWindow) return false;
        TestSupport::XScreenshot shot(server.display(), viewWindow, 0, 0, expected.viewMenu.width, expected.viewMenu.height);
        if (!shot.valid()) return false;
        differences = shot.differences(expected.viewMenu.pixels.data(), expected.viewMenu.width);
        return differences.empty();
    })) << "the View menu as drawn from the resources; first difference at "
        << (differences.empty() ? -1 : differences[0].first) << "," << (differences.empty() ? -1 : differences[0].second);

    // The pointer over Layouts opens its submenu to the right.
    const Hcy::UIA::Point layouts = centre(view.rows[0].second);
    hand.moveTo(viewX + layouts.x, viewY + layouts.y);
    EXPECT_TRUE(eventually([&] { return topLevelAt(screen.x(), viewX + view.submenuAt.x, viewY + view.submenuAt.y) != 0; }))
        << "the Layouts submenu";

    // A press on File opens File in place of View; with the button held
    // the pointer goes to Exit, lit at once, and the release there quits.
    const Hcy::UIA::Point fileTitle = centre(file.title);
    hand.moveTo(originX + fileTitle.x, originY + fileTitle.y);
    hand.button(1, true);
    const int fileX = originX + file.popup.x, fileY = originY + file.popup.y;
    ::Window fileWindow = 0;
    ASSERT_TRUE(eventually([&] { return (fileWindow = topLevelAt(screen.x(), fileX, fileY)) != 0; })) << "File opened";
    EXPECT_TRUE(eventually([&] { return topLevelAt(screen.x(), viewX + view.submenuAt.x, viewY + view.submenuAt.y) == 0; }))
        << "View's submenu closed with it";
    const Hcy::UIA::Rect exit = rowOf(file, 30002);
    ASSERT_FALSE(exit.isEmpty()) << "E&xit";
    hand.moveTo(fileX + exit.left + 4, fileY + (exit.top + exit.bottom) / 2);
    EXPECT_TRUE(eventually([&] {
        TestSupport::XScreenshot shot(server.display(), fileWindow, exit.right - 2, exit.top + 1, 1, 1);
        return shot.valid() && shot.pixel(0, 0) == shot.pixelOf(MainMenu::menuStyle().highlightBackground);
    })) << "Exit lit under the pointer";
    hand.button(1, false);
    EXPECT_EQ(waitForExit(run.pid), 0) << readAll(user.out("run.err"));
}

TEST(SorvaneMenus, TheKeysPickAnItem)
{
    REQUIRE_XVFB(server);
    ExpectedPictures expected;
    ASSERT_TRUE(expected.render(server.display())) << expected.why;
    const ExpectedPictures::MenuPlace* help = placeOf(expected, 13073);
    ASSERT_NE(help, nullptr) << "About";
    ASSERT_EQ(help->rows.back().first, 13073) << "About is Help's last item";
    Screen screen(server.display());
    ASSERT_NE(screen.x(), nullptr);
    User user;
    writeNullDeviceSettings(user);
    Running run;
    run.pid = user.start("run", server.display());
    ASSERT_GT(run.pid, 0);
    const std::optional<Shown> main = startedMainWindow(screen, user, run.pid);
    ASSERT_TRUE(main) << readAll(user.out("run.err"));
    int originX = 0, originY = 0;
    ::Window child = 0;
    XTranslateCoordinates(screen.x(), main->id, DefaultRootWindow(screen.x()), 0, 0, &originX, &originY, &child);
    TestSupport::XTestHand hand(server.display());
    const Hcy::UIA::Point title = centre(help->title);
    hand.moveTo(originX + title.x, originY + title.y);
    hand.click(1);
    ASSERT_TRUE(eventually([&] { return topLevelAt(screen.x(), originX + help->popup.x, originY + help->popup.y) != 0; }));
    // The keyboard is the main window's; Up goes round to the last item.
    XSetInputFocus(screen.x(), main->id, RevertToParent, CurrentTime);
    XFlush(screen.x());
    hand.tap(XK_Up);
    hand.tap(XK_Return);
    std::optional<Shown> message;
    EXPECT_TRUE(eventually([&] {
        message = screen.message(run.pid);
        return (message && message->title == "About Sorvane") || !stillRuns(run.pid);
    })) << "the About box";
    if (message) screen.askToClose(message->id);
    EXPECT_TRUE(eventually([&] { return !screen.message(run.pid); }));
    EXPECT_TRUE(eventually([&] { return topLevelAt(screen.x(), originX + help->popup.x, originY + help->popup.y) == 0; }))
        << "the menu closed";
    screen.askToClose(main->id);
    EXPECT_EQ(waitForExit(run.pid), 0) << readAll(user.out("run.err"));
}

namespace {

// The pixel of a row of the menu's window farthest in brightness from the
// menu's ground (the core of its caption's glyphs, whichever way the look
// has it: dark on light or light on dark) and how many of its pixels have
// the highlight's colour.
struct RowLook {
    uint32_t ink = 0;
    int contrast = 0; // the ink's distance in brightness from the ground
    int lit = 0;
};

RowLook lookOf(const TestSupport::XScreenshot& shot, const Hcy::UIA::Rect& row)
{
    RowLook look;
    const uint32_t light = shot.pixelOf(MainMenu::menuStyle().highlightBackground);
    const int ground = brightness(shot.pixelOf(MainMenu::menuStyle().background));
    look.contrast = -1;
    for (int y = row.top; y < row.bottom; ++y)
        for (int x = row.left; x < row.right; ++x) {
            const uint32_t p = shot.pixel(x, y);
            look.lit += p == light ? 1 : 0;
            const int distance = std::abs(brightness(p) - ground);
            if (distance > look.contrast) {
                look.contrast = distance;
                look.ink = p;
            }
        }
    return look;
}

} // namespace

// A new user opens File: Preferences..., whose dialog is not built yet, is
// drawn greyed (its caption in the menus' disabled colour, far nearer the
// menu's ground than Exit's), does not light under the pointer, and a click
// on it leaves no dialog and the menu as it was; Exit, clicked, quits.
TEST(SorvaneMenus, AnUnavailableItemIsDrawnGreyedDoesNotLightAndAClickOnItDoesNothing)
{
    REQUIRE_XVFB(server);
    ExpectedPictures expected;
    ASSERT_TRUE(expected.render(server.display())) << expected.why;
    const ExpectedPictures::MenuPlace* file = placeOf(expected, MainMenu::kPreferences);
    ASSERT_NE(file, nullptr) << "Preferences...";
    const Hcy::UIA::Rect preferences = rowOf(*file, MainMenu::kPreferences);
    const Hcy::UIA::Rect exit = rowOf(*file, MainMenu::kExit);
    ASSERT_FALSE(exit.isEmpty()) << "E&xit in the same menu";
    Screen screen(server.display());
    ASSERT_NE(screen.x(), nullptr);
    User user;
    writeNullDeviceSettings(user);
    Running run;
    run.pid = user.start("run", server.display());
    ASSERT_GT(run.pid, 0);
    const std::optional<Shown> main = startedMainWindow(screen, user, run.pid);
    ASSERT_TRUE(main) << readAll(user.out("run.err"));
    int originX = 0, originY = 0;
    ::Window child = 0;
    XTranslateCoordinates(screen.x(), main->id, DefaultRootWindow(screen.x()), 0, 0, &originX, &originY, &child);
    TestSupport::XTestHand hand(server.display());

    const Hcy::UIA::Point title = centre(file->title);
    hand.moveTo(originX + title.x, originY + title.y);
    hand.click(1);
    const int fileX = originX + file->popup.x, fileY = originY + file->popup.y;
    const int width = file->picture.width, height = file->picture.height;
    ::Window menu = 0;
    ASSERT_TRUE(eventually([&] { return (menu = topLevelAt(screen.x(), fileX, fileY)) != 0; })) << "File opened";
    // The menu as it opened, once drawn: two looks alike, nothing lit.
    const auto settled = [&] {
        std::unique_ptr<TestSupport::XScreenshot> last;
        eventually([&] {
            auto now = std::make_unique<TestSupport::XScreenshot>(server.display(), menu, 0, 0, width, height);
            const bool same = now->valid() && last && !now->differsFrom(*last) &&
                              lookOf(*now, exit).contrast > 3 * 0x80;
            last = std::move(now);
            return same;
        });
        return last;
    };
    const std::unique_ptr<TestSupport::XScreenshot> opened = settled();
    ASSERT_TRUE(opened && opened->valid());

    // The captions: Exit's glyphs in the text colour, Preferences' in the
    // disabled colour (its glyphs' cores that colour, give or take the
    // renderer's rounding), none of its pixels standing out from the
    // ground as far as Exit's.
    const RowLook exitLook = lookOf(*opened, exit), preferencesLook = lookOf(*opened, preferences);
    const uint32_t disabled = opened->pixelOf(MainMenu::menuStyle().disabledText);
    const auto near = [](uint32_t a, uint32_t b) {
        for (int shift : {0, 8, 16})
            if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > 8) return false;
        return true;
    };
    EXPECT_TRUE(near(preferencesLook.ink, disabled))
        << std::hex << "Preferences' caption is drawn in the disabled colour " << disabled << ", its core is "
        << preferencesLook.ink << " (Exit's " << exitLook.ink << ")";
    EXPECT_GT(exitLook.contrast, preferencesLook.contrast + 150)
        << "greyed: far nearer the ground than Exit's caption";
    EXPECT_EQ(preferencesLook.lit, 0);
    EXPECT_EQ(exitLook.lit, 0);

    // The pointer on Exit lights it; moved on to Preferences, nothing is
    // lit: the menu looks as it opened.
    hand.moveTo(fileX + exit.left + 4, fileY + (exit.top + exit.bottom) / 2);
    std::unique_ptr<TestSupport::XScreenshot> exitLit;
    ASSERT_TRUE(eventually([&] {
        exitLit = std::make_unique<TestSupport::XScreenshot>(server.display(), menu, 0, 0, width, height);
        return exitLit->valid() && lookOf(*exitLit, exit).lit > 0;
    })) << "Exit lit under the pointer";
    hand.moveTo(fileX + preferences.left + 4, fileY + (preferences.top + preferences.bottom) / 2);
    std::unique_ptr<TestSupport::XScreenshot> hovered;
    EXPECT_TRUE(eventually([&] {
        hovered = std::make_unique<TestSupport::XScreenshot>(server.display(), menu, 0, 0, width, height);
        return hovered->valid() && lookOf(*hovered, exit).lit == 0;
    })) << "the pointer left Exit";
    ASSERT_TRUE(hovered && hovered->valid());
    EXPECT_EQ(lookOf(*hovered, preferences).lit, 0) << "Preferences does not light under the pointer";
    EXPECT_FALSE(hovered->differsFrom(*opened)) << "the menu under the pointer on Preferences looks as it opened";

    // A click on Preferences: no dialog, the menu stays as it is. The
    // pointer then goes back to Exit, which lights: the click came first.
    const size_t windowsBefore = screen.of(run.pid).size();
    hand.click(1);
    hand.moveTo(fileX + exit.left + 4, fileY + (exit.top + exit.bottom) / 2);
    std::unique_ptr<TestSupport::XScreenshot> after;
    EXPECT_TRUE(eventually([&] {
        if (topLevelAt(screen.x(), fileX, fileY) != menu) return false;
        after = std::make_unique<TestSupport::XScreenshot>(server.display(), menu, 0, 0, width, height);
        return after->valid() && lookOf(*after, exit).lit > 0;
    })) << "the menu stays open after the click on Preferences";
    EXPECT_EQ(topLevelAt(screen.x(), fileX, fileY), menu);
    if (after && after->valid()) {
        EXPECT_FALSE(after->differsFrom(*exitLit)) << "the click changed nothing in the menu";
    }
    std::string others;
    for (const Shown& w : screen.of(run.pid))
        if (w.id != main->id && w.id != menu)
            others += " \"" + w.title + "\" " + std::to_string(w.width) + "x" + std::to_string(w.height);
    EXPECT_EQ(others, "") << "no dialog nor any other window besides the main window and the menu";
    EXPECT_EQ(screen.of(run.pid).size(), windowsBefore) << "no window came";

    hand.click(1);
    EXPECT_EQ(waitForExit(run.pid), 0) << readAll(user.out("run.err"));
}
