#pragma once
// A menu item chosen in the running program as a user chooses it: a click
// on its menu's title, then, once the menu shows on the screen, on its row;
// the next gesture waits until the popup has gone. And a context menu found
// on the screen by its colours, its entries lit one by one under the pointer.

#include "tests/app/ExpectedPictures.h"
#include "tests/app/ProgramScreen.h"
#include "tests/support/Eventually.h"
#include "tests/support/XScreenshot.h"
#include "tests/support/XTestHand.h"
#include "Base/GUI/Frame/FrameWindow.h"

#include <X11/Xlib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace ProgramScreen {

namespace MenuColours {
inline uint32_t rgb(uint32_t argb) { return argb & 0xFFFFFFu; }
} // namespace MenuColours

// An open menu's box on the screen; left -1 while none shows.
struct MenuBox {
    int left = -1, top = -1, right = -1, bottom = -1;
    bool found() const { return left >= 0; }
};

// The open menu on the screen (it opens in a window of its own): the box of
// its ground and highlight colours, in screen coordinates. The menu's ground
// is the only large field of those colours: rows of at least 60 such pixels
// in a run.
inline MenuBox menuBox(const std::string& display, ::Window root, int width, int height)
{
    using MenuColours::rgb;
    MenuBox box;
    TestSupport::XScreenshot shot(display, root, 0, 0, width, height);
    if (!shot.valid()) return box;
    const Hcy::TKL::PopupMenu::Style style = FrameWindow::popupMenuStyle();
    const uint32_t ground = rgb(style.background), light = rgb(style.highlightBackground);
    for (int y = 0; y < height; ++y) {
        int run = 0;
        for (int x = 0; x < width; ++x) {
            const uint32_t p = rgb(shot.pixel(x, y));
            run = (p == ground || p == light) ? run + 1 : 0;
            if (run == 60) {
                const int start = x - 59;
                if (box.left < 0 || start < box.left) box.left = start;
                if (box.top < 0) box.top = y;
                box.bottom = y;
                int end = x;
                while (end + 1 < width &&
                       (rgb(shot.pixel(end + 1, y)) == ground || rgb(shot.pixel(end + 1, y)) == light))
                    ++end;
                box.right = std::max(box.right, end);
                break;
            }
        }
    }
    return box;
}

// The highlighted entry's band at column x of the menu: its first and last
// screen row; top -1 when none is lit there.
inline std::pair<int, int> highlightAt(const std::string& display, ::Window root, int x, const MenuBox& box)
{
    using MenuColours::rgb;
    TestSupport::XScreenshot shot(display, root, 0, 0, box.right + 1, box.bottom + 1);
    if (!shot.valid()) return {-1, -1};
    const uint32_t light = rgb(FrameWindow::popupMenuStyle().highlightBackground);
    int top = -1, bottom = -1;
    for (int y = box.top; y <= box.bottom; ++y)
        if (rgb(shot.pixel(x, y)) == light) {
            if (top < 0) top = y;
            bottom = y;
        }
    return {top, bottom};
}

// Walks the pointer down the open menu (each entry lights in turn under it)
// and clicks the middle of its entry of the index among those that light
// up. Returns how many entries lit on the way (it stops at the one wanted):
// the click was made when that is more than `entry`.
inline int chooseLitEntry(TestSupport::XTestHand& hand, const std::string& display, ::Window root,
                          const MenuBox& box, int entry)
{
    const int x = box.left + 12;
    std::vector<std::pair<int, int>> bands;
    for (int y = box.top + 2; y < box.bottom && int(bands.size()) <= entry; y += 3) {
        hand.moveTo(x, y);
        std::pair<int, int> band{-1, -1};
        if (!TestSupport::eventually(
                [&] {
                    return (band = highlightAt(display, root, x, box)).first >= 0 && band.first <= y &&
                           y <= band.second;
                },
                std::chrono::milliseconds(300)))
            continue;
        if (bands.empty() || bands.back().first != band.first) bands.push_back(band);
    }
    if (int(bands.size()) <= entry) return int(bands.size());
    hand.moveTo(x, (bands[size_t(entry)].first + bands[size_t(entry)].second) / 2);
    hand.click(1);
    return int(bands.size());
}

// Whether a viewable top-level window (any owner: a popup names no process)
// stands at the screen point.
inline bool topLevelAt(Display* x, int left, int top)
{
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    bool found = false;
    if (!XQueryTree(x, DefaultRootWindow(x), &root, &parent, &children, &count)) return false;
    for (unsigned i = 0; i < count && !found; ++i) {
        XWindowAttributes a;
        found = XGetWindowAttributes(x, children[i], &a) && a.map_state == IsViewable && a.x == left && a.y == top;
    }
    if (children) XFree(children);
    return found;
}

// Whether the screen shows the menu's picture with its corner at the
// point: what a user waits for before aiming at a row. A window that is
// only mapped shows nothing of the menu yet (and under a window manager it
// may not be placed yet).
inline bool menuShownAt(const std::string& display, ::Window root, int left, int top,
                        const ProgramRun::ScreenPicture& picture)
{
    TestSupport::XScreenshot shot(display, root, left, top, picture.width, picture.height);
    return shot.valid() && shot.differences(picture.pixels.data(), picture.width, 1).empty();
}

// Chooses the item `command` of the program's main window `main`, at the
// places the expected pictures give for its menu and row.
inline ::testing::AssertionResult chooseMenuItem(Screen& screen, const std::string& display, ::Window main,
                                                 const ProgramRun::ExpectedPictures& expected, int32_t command)
{
    using TestSupport::eventually;
    int originX = 0, originY = 0;
    ::Window child = 0;
    XTranslateCoordinates(screen.x(), main, DefaultRootWindow(screen.x()), 0, 0, &originX, &originY, &child);
    for (const ProgramRun::ExpectedPictures::MenuPlace& menu : expected.menus)
        for (const auto& [id, row] : menu.rows) {
            if (id != command) continue;
            TestSupport::XTestHand hand(display);
            hand.moveTo(originX + (menu.title.left + menu.title.right) / 2,
                        originY + (menu.title.top + menu.title.bottom) / 2);
            hand.click(1);
            const int popupX = originX + menu.popup.x, popupY = originY + menu.popup.y;
            const ::Window root = DefaultRootWindow(screen.x());
            if (!eventually([&] { return menuShownAt(display, root, popupX, popupY, menu.picture); }))
                return ::testing::AssertionFailure() << "the menu of " << command << " did not show";
            hand.moveTo(popupX + (row.left + row.right) / 2, popupY + (row.top + row.bottom) / 2);
            hand.click(1);
            // The next click is a user's next gesture only once this menu
            // has gone: while it is still up (a busy machine), a click on
            // another menu's title is a press outside it, which only closes it.
            if (!eventually([&] { return !topLevelAt(screen.x(), popupX, popupY); }))
                return ::testing::AssertionFailure() << "the menu of " << command << " stayed open";
            return ::testing::AssertionSuccess();
        }
    return ::testing::AssertionFailure() << "no menu item " << command;
}

} // namespace ProgramScreen
