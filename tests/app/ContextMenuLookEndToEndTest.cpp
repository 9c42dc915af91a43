// The context menus in the running program look like the rest of the skin:
// a right click on a row of the browser's track list, and one on a node of
// its tree, opens a menu whose ground is as dark as the drawn menu bar's
// and whose captions are drawn in the menu bar titles' colour; the entry
// under the pointer lights in a colour of its own and its caption stays
// readable on it. Everything is read off the screen: the menu is the
// window that appears with the right click, the skin's colours are those
// the menu bar strip shows at the window's top.

#include "tests/app/ProgramRun.h"
#include "tests/app/ProgramScreen.h"
#include "tests/app/ProgramSession.h"
#include "tests/app/RowPictures.h"
#include "tests/support/DrumPatterns.h"
#include "tests/support/Eventually.h"
#include "tests/support/XScreenshot.h"
#include "tests/support/XTestHand.h"
#include "tests/support/XdndPeer.h"
#include "tests/support/XvfbTestServer.h"

#include "Base/GUI/Browser/BrowserStdTree.h"
#include "Base/GUI/Browser/SorvaneListControl.h"
#include "libs/uia/UriList.h"

#include <X11/Xlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

using namespace ProgramRun;
using ProgramScreen::Screen;
using ProgramScreen::Shown;
using RowPictures::rgb;

namespace {

struct Box {
    int left = 0, top = 0, width = 0, height = 0;
    friend bool operator==(const Box&, const Box&) = default;
};

// The viewable windows straight under the screen's root.
std::vector<Box> topLevels(Display* x)
{
    std::vector<Box> boxes;
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(x, DefaultRootWindow(x), &root, &parent, &children, &count)) return boxes;
    for (unsigned i = 0; i < count; ++i) {
        XWindowAttributes a;
        if (XGetWindowAttributes(x, children[i], &a) && a.map_state == IsViewable)
            boxes.push_back(Box{a.x, a.y, a.width, a.height});
    }
    if (children) XFree(children);
    return boxes;
}

int luma(uint32_t c) { return int((c >> 16) & 0xFF) * 3 + int((c >> 8) & 0xFF) * 6 + int(c & 0xFF); }

bool near(uint32_t a, uint32_t b, int tolerance)
{
    for (int shift : {0, 8, 16})
        if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > tolerance) return false;
    return true;
}

// The commonest colour of the region and, of the colours that are far from
// it in brightness and not a stray pixel, the farthest: a text's fully
// covered pixels, its ink.
struct Colours {
    uint32_t ground = 0, ink = 0;
    bool inked = false;
};
Colours coloursOf(const TestSupport::XScreenshot& shot, int left, int top, int width, int height)
{
    std::map<uint32_t, int> counts;
    for (int y = top; y < top + height; ++y)
        for (int x = left; x < left + width; ++x) ++counts[rgb(shot.pixel(x, y))];
    Colours c;
    int best = 0;
    for (const auto& [colour, n] : counts)
        if (n > best) best = n, c.ground = colour;
    int farthest = 1000;
    for (const auto& [colour, n] : counts) {
        const int distance = std::abs(luma(colour) - luma(c.ground));
        if (n >= 3 && distance > farthest) farthest = distance, c.ink = colour, c.inked = true;
    }
    return c;
}

std::string hex(uint32_t c)
{
    char text[16];
    std::snprintf(text, sizeof text, "%06X", c & 0xFFFFFF);
    return text;
}

} // namespace

TEST(SorvaneContextMenuLook, ListAndTreeMenusHaveTheSkinsDarkGroundAndTheMenuBarsTextColour)
{
    REQUIRE_XVFB(server);
    Screen screen(server.display());
    ASSERT_NE(screen.x(), nullptr);
    User user;
    writeNullDeviceSettings(user);
    const fs::path track = user.out("music") / "morning.wav";
    fs::create_directories(track.parent_path());
    ASSERT_TRUE(TestSupport::writeWav16(track.string(), TestSupport::StereoSamples(2 * 44100, 0.1f), 44100));

    Running run;
    run.pid = user.start("menus", server.display());
    const std::optional<Shown> main = startedMainWindow(screen, rootOf(user), run.pid);
    ASSERT_TRUE(main) << readAll(user.out("menus.err"));
    const int width = main->width, height = main->height;
    Display* x = screen.x();
    const ::Window root = DefaultRootWindow(x);
    auto toRoot = [&](int wx, int wy) {
        int rx = 0, ry = 0;
        ::Window child = 0;
        XTranslateCoordinates(x, main->id, root, wx, wy, &rx, &ry, &child);
        return std::pair<int, int>{rx, ry};
    };

    // The track dropped on the browser becomes a row of the list.
    {
        const auto [dx, dy] = toRoot(width / 2, height * 3 / 4);
        TestSupport::XdndDragPeer peer(server.display(),
                                       {{"text/uri-list",
                                         Hcy::UIA::DETAIL::fileUri(Hcy::GP::toWideString(track.string())) + "\r\n"}});
        peer.dragTo(main->id, dx, dy);
        ASSERT_TRUE(eventually([&] { return peer.finished(); }));
    }
    const int probeX = width / 2;
    std::vector<int> rows;
    ASSERT_TRUE(eventually([&] {
        TestSupport::XScreenshot shot(server.display(), main->id, 0, 0, probeX + 41, height);
        if (!shot.valid()) return false;
        rows = RowPictures::majorityBandTops(shot, probeX, height,
                                             {rgb(SorvaneListControl::kRowColour), rgb(SorvaneListControl::kOddRowColour),
                                              rgb(SorvaneListControl::kSelectedRowColour)});
        return rows.size() == 1;
    })) << rows.size() << " rows\n" << logText(rootOf(user) / "Sorvane.log");

    // The skin's menu colours as the menu bar strip at the window's top
    // shows them: its ground beside the titles, the ink of the titles.
    Colours bar;
    {
        TestSupport::XScreenshot shot(server.display(), main->id, 0, 0, width, 22);
        ASSERT_TRUE(shot.valid());
        bar = coloursOf(shot, 0, 2, 200, 18);
        ASSERT_TRUE(bar.inked) << "no menu titles in the strip";
        ASSERT_LT(luma(bar.ground), luma(bar.ink)) << "the strip: light titles on a dark ground";
    }

    TestSupport::XTestHand hand(server.display());
    // Right-clicks at the window's point and checks the menu that opens.
    auto checkMenuAt = [&](int wx, int wy, const std::string& what) {
        const auto [rx, ry] = toRoot(wx, wy);
        hand.moveTo(rx, ry);
        hand.click(1);
        const std::vector<Box> before = topLevels(x);
        hand.click(3);
        std::optional<Box> menu;
        ASSERT_TRUE(eventually([&] {
            for (const Box& b : topLevels(x))
                if (std::find(before.begin(), before.end(), b) == before.end() && b.width > 40 && b.height > 40) {
                    // Shown once its window holds the menu's picture.
                    TestSupport::XScreenshot shot(server.display(), root, b.left, b.top, b.width, b.height);
                    if (shot.valid() && coloursOf(shot, 0, 0, b.width, b.height).inked) menu = b;
                }
            return menu.has_value();
        })) << "no menu opened on the right click on " << what;

        TestSupport::XScreenshot shot(server.display(), root, menu->left, menu->top, menu->width, menu->height);
        ASSERT_TRUE(shot.valid());
        // Clear of the border and the shadow.
        const Colours look = coloursOf(shot, 2, 2, menu->width - 4, menu->height - 4);
        EXPECT_TRUE(near(look.ground, bar.ground, 0x18))
            << what << ": the menu's ground " << hex(look.ground) << " is not the menu bar's dark " << hex(bar.ground);
        EXPECT_TRUE(look.inked && near(look.ink, bar.ink, 0x10))
            << what << ": the captions' colour " << hex(look.ink) << " is not the menu bar titles' " << hex(bar.ink);

        // The first entry lit under the pointer: a band of another colour,
        // its caption still far from it in brightness.
        hand.moveTo(menu->left + 20, menu->top + 8);
        std::optional<Colours> lit;
        EXPECT_TRUE(eventually([&] {
            TestSupport::XScreenshot now(server.display(), root, menu->left, menu->top, menu->width, 16);
            if (!now.valid()) return false;
            const Colours band = coloursOf(now, 2, 2, menu->width - 4, 12);
            if (band.ground == look.ground) return false;
            lit = band;
            return true;
        })) << what << ": no entry lit under the pointer";
        if (lit) {
            EXPECT_FALSE(near(lit->ground, look.ground, 0x20)) << what << ": the highlight " << hex(lit->ground);
            EXPECT_TRUE(lit->inked) << what << ": the lit caption does not stand out from " << hex(lit->ground);
        }
        // A click on the strip beside the titles closes the menu.
        const auto [sx, sy] = toRoot(width - 8, 11);
        hand.moveTo(sx, sy);
        hand.click(1);
        EXPECT_TRUE(eventually([&] {
            const std::vector<Box> now = topLevels(x);
            return std::find(now.begin(), now.end(), *menu) == now.end();
        })) << what << ": the menu stayed open";
    };

    checkMenuAt(probeX, rows[0] + 4, "a row of the track list");

    // The tree's selected node (the collection).
    int node = -1;
    ASSERT_TRUE(eventually([&] {
        TestSupport::XScreenshot shot(server.display(), main->id, 0, 0, 40, height);
        if (!shot.valid()) return false;
        for (int y = height / 3; y < height; ++y)
            if (rgb(shot.pixel(12, y)) == rgb(BrowserStdTree::kSelectionColour)) {
                node = y + 4;
                return true;
            }
        return false;
    })) << "the tree's selected node is not shown";
    checkMenuAt(40, node, "a node of the tree");

    screen.askToClose(main->id);
    EXPECT_EQ(waitForExit(run.pid), 0) << readAll(user.out("menus.err"));
    run.pid = -1;
}
