#pragma once
// A menu item chosen in the running program as a user chooses it: a click
// on its menu's title, then, once the popup is up, on its row; the next
// gesture waits until the popup has gone.

#include "tests/app/ExpectedPictures.h"
#include "tests/app/ProgramScreen.h"
#include "tests/support/Eventually.h"
#include "tests/support/XTestHand.h"

#include <X11/Xlib.h>
#include <gtest/gtest.h>

#include <string>

namespace ProgramScreen {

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
            if (!eventually([&] { return topLevelAt(screen.x(), popupX, popupY); }))
                return ::testing::AssertionFailure() << "the menu of " << command << " did not open";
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
