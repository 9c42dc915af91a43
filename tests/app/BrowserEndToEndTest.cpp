// The browser in the running program, as a new user meets it: the main
// window's default layout shows the browser with the collection selected;
// files of our own dropped on the window show as rows of its track list;
// a click on the tree's recordings shows their (empty) list instead;
// full screen asked for in a display mode the screen lacks puts its warning
// into the browser's status line, which blinks between red and black and
// goes after its time.

#include "tests/app/RowPictures.h"
#include "tests/app/ExpectedPictures.h"
#include "tests/app/MenuChoice.h"
#include "tests/app/ProgramRun.h"
#include "tests/app/ProgramScreen.h"
#include "tests/app/ProgramSession.h"
#include "tests/support/DrumPatterns.h"
#include "tests/support/XScreenshot.h"
#include "tests/support/XTestHand.h"
#include "tests/support/XdndPeer.h"
#include "tests/support/XvfbTestServer.h"

#include "Base/App/AppControlTypes.h"
#include "Base/GUI/Browser/BrowserComponents.h"
#include "Base/GUI/Browser/BrowserForm.h"
#include "Base/GUI/Browser/BrowserNodeKeys.h"
#include "libs/gp/Resources.h"
#include "libs/gp/UpdateRegion.h"
#include "libs/tkl/App.h"
#include "libs/tkl/Init_TKL.h"
#include "libs/tkl/LabelControl.h"
#include "libs/tkl/ResourceManager.h"
#include "libs/tkl/TreeControl.h"
#include "libs/uia/Application.h"
#include "Base/GUI/Browser/SorvaneListControl.h"
#include "libs/uia/UriList.h"

#include <X11/Xlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>
#include <utility>
#include <vector>

using namespace ProgramRun;
using ProgramScreen::Screen;
using ProgramScreen::Shown;

namespace {

using RowPictures::Module;
using RowPictures::rgb;

// The tree's rows as the browser must show them at the start, drawn in the
// test's process from the program's resources: a tree component of the
// layout's tree size holding the nodes of a collection without playlists
// ("Track Collection" selected, "Playlists", "Explorer"). The
// picture is the rows' band from the tree's left edge to a few pixels past
// the longest label, the part that is the same whatever width the
// window's splitter gives the tree.
struct TreeRows {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;
    uint32_t pixel(int x, int y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
};

// What the test reads from the program's resources: the status line's
// ground (the panel colour of its label, control 8 of the browser's form;
// 0 when it cannot be read) and the tree's rows (empty when they cannot be
// drawn).
struct FromTheResources {
    uint32_t statusGround = 0;
    TreeRows tree;
};

TreeRows treeRowsDrawn(Hcy::TKL::ResourceManager& resources)
{
    TreeRows rows;
    constexpr int32_t kWidth = 222, kHeight = 150;
    BrowserStdTree tree;
    tree.setResourceManager(&resources);
    tree.setSize(Hcy::TKL::Size{kWidth, kHeight});
    tree.initControls();
    tree.selectPath(BrowserNodeKeys::kCollection);
    Hcy::TKL::TreeControl* control = tree.treeControl();
    if (!control || tree.selectedPath() != BrowserNodeKeys::kCollection) return rows;
    if (!control) return rows;
    tree.updateBackground();
    Hcy::UIA::Picture picture;
    if (!picture.resize(kWidth, kHeight, true)) return rows;
    picture.fill(0xFF000000);
    // The component as its holder paints it: its own ground, then the tree.
    tree.paintTo(picture, Hcy::GP::UpdateRegion(Hcy::GP::RegionRect{0, 0, kWidth, kHeight}));
    const Hcy::UIA::Rect view = control->viewport();
    const int top = view.top;
    const int bottom = top + 3 * control->rowStep() - control->rowSpacing();
    // The labels' right end: the last column holding anything but the
    // rows' own colours.
    const int right = RowPictures::labelsRight(picture, view, top, bottom, control->rowHeight());
    if (right < 0) return rows;
    rows.width = std::min(right + 4, int(view.right));
    rows.height = bottom - top;
    for (int y = top; y < bottom; ++y)
        for (int x = 0; x < rows.width; ++x) rows.pixels.push_back(rgb(picture.pixel(x, y)));
    return rows;
}

FromTheResources fromTheResources()
{
    FromTheResources read;
    RowPictures::withTheResources([&](Hcy::TKL::ResourceManager& resources) {
        {
            Hcy::TKL::Form form;
            form.setResourceManager(&resources);
            if (form.loadResource(BrowserForm::kForm))
                if (auto* label = dynamic_cast<Hcy::TKL::LabelControl*>(form.findControl(BrowserForm::KeyStatus)))
                    read.statusGround = label->textPanel().colour() & 0xFFFFFFu;
        }
        read.tree = treeRowsDrawn(resources);
    });
    return read;
}

// Where the drawn rows show on the screenshot: the top-left corner of the
// first place holding them pixel for pixel, or {-1, -1}.
std::pair<int, int> placeOf(const TreeRows& rows, const TestSupport::XScreenshot& shot, int width, int height)
{
    for (int y = 0; y + rows.height <= height; ++y)
        for (int x = 0; x + rows.width <= width; ++x) {
            bool same = true;
            for (int py = 0; py < rows.height && same; ++py)
                for (int px = 0; px < rows.width && same; ++px)
                    same = (shot.pixel(x + px, y + py) & 0xFFFFFFu) == rows.pixel(px, py);
            if (same) return {x, y};
        }
    return {-1, -1};
}

uint32_t kStatusGround = 0;
// The menu's "Fullscreen".
constexpr int32_t kFullscreenCommand = 13060;

void dumpWindow(const std::string& display, ::Window window, int width, int height, const char* suffix)
{
    RowPictures::dumpWindowWhereAsked("SORVANE_BROWSER_DUMP", suffix, display, window, width, height);
}

// The rows of a track list in the window: a column of pixels showing the
// wanted number of bands of the list's row colours (else the one with the
// most), and the tops of those bands.
using Rows = RowPictures::RowColumn;

Rows rowsIn(const TestSupport::XScreenshot& shot, int width, int height, size_t wanted)
{
    return RowPictures::rowColumn(shot, 2, 7, 0, width, height, wanted,
                                  {rgb(SorvaneListControl::kRowColour), rgb(SorvaneListControl::kOddRowColour),
                                   rgb(SorvaneListControl::kSelectedRowColour)});
}

// The status line: the box of its ground colour, and what its text shows
// inside (red pixels, dark pixels).
struct StatusLine {
    int left = 0, top = 0, right = -1, bottom = -1;
    int red = 0, dark = 0;
    bool found() const { return right >= left && bottom >= top; }
};

StatusLine statusIn(const TestSupport::XScreenshot& shot, int width, int height)
{
    StatusLine line;
    line.left = width;
    line.top = height;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (rgb(shot.pixel(x, y)) == kStatusGround) {
                line.left = std::min(line.left, x);
                line.right = std::max(line.right, x);
                line.top = std::min(line.top, y);
                line.bottom = std::max(line.bottom, y);
            }
    if (!line.found()) return line;
    for (int y = line.top; y <= line.bottom; ++y)
        for (int x = line.left; x <= line.right; ++x) {
            const uint32_t p = rgb(shot.pixel(x, y));
            const int r = int(p >> 16), g = int((p >> 8) & 255), b = int(p & 255);
            if (r > 0xB0 && g < 0x70 && b < 0x70) ++line.red;
            if (r < 0x50 && g < 0x50 && b < 0x50) ++line.dark;
        }
    return line;
}

} // namespace

TEST(SorvaneBrowser, ShowsTheCollectionAndTheLogsWarningsInItsStatusLine)
{
    REQUIRE_XVFB(server);
    Screen screen(server.display());
    ASSERT_NE(screen.x(), nullptr);
    ExpectedPictures expected;
    ASSERT_TRUE(expected.render(server.display())) << expected.why;
    const FromTheResources resources = fromTheResources();
    kStatusGround = resources.statusGround;
    ASSERT_NE(kStatusGround, 0u) << "the status line's ground could not be read from form 56";
    ASSERT_FALSE(resources.tree.pixels.empty()) << "the tree's rows could not be drawn";
    if (const char* target = std::getenv("SORVANE_BROWSER_DUMP")) {
        std::ofstream out(std::string(target) + ".drawntree", std::ios::binary);
        out << "P6\n" << resources.tree.width << " " << resources.tree.height << "\n255\n";
        for (int y = 0; y < resources.tree.height; ++y)
            for (int x = 0; x < resources.tree.width; ++x) {
                const uint32_t p = resources.tree.pixel(x, y);
                out.put(char((p >> 16) & 255)).put(char((p >> 8) & 255)).put(char(p & 255));
            }
    }
    User user;
    // The Null audio device, and a full-screen mode no display has.
    NullDeviceSettings(rootOf(user))
        << "<Entry Name=\"Misc.Fullscreen.Mode\" Type=\"1\" Value=\"77\"></Entry>\n";
    const fs::path music = user.out("music");
    const std::vector<std::string> names = {"first.wav", "second.wav", "third.wav"};
    std::string list;
    for (size_t i = 0; i < names.size(); ++i) {
        ASSERT_TRUE(writeShortTrack(music / names[i], 0.05f * float(i + 1)));
        list += Hcy::UIA::DETAIL::fileUri(Hcy::GP::toWideString((music / names[i]).string())) + "\r\n";
    }

    Running run;
    run.pid = user.start("browser", server.display());
    const std::optional<Shown> main = startedMainWindow(screen, rootOf(user), run.pid);
    ASSERT_TRUE(main) << readAll(user.out("browser.err"));
    const std::string log = (rootOf(user) / "Sorvane.log").string();

    // The tracks dropped on the window go into the collection, which the
    // browser shows from the start: one row each in its track list.
    int left = 0, top = 0;
    ::Window child = 0;
    XTranslateCoordinates(screen.x(), main->id, DefaultRootWindow(screen.x()), main->width / 2, main->height / 2,
                          &left, &top, &child);
    {
        TestSupport::XdndDragPeer peer(server.display(), {{"text/uri-list", list}});
        peer.dragTo(main->id, left, top);
        ASSERT_TRUE(eventually([&] { return peer.finished(); }));
        EXPECT_TRUE(peer.finishedAccepted());
    }
    Rows rows;
    ASSERT_TRUE(eventually([&] {
        TestSupport::XScreenshot shot(server.display(), main->id, 0, 0, main->width, main->height);
        if (!shot.valid()) return false;
        rows = rowsIn(shot, main->width, main->height, names.size());
        return rows.tops.size() == names.size();
    })) << (dumpWindow(server.display(), main->id, main->width, main->height, ".rows"), "") << rows.tops.size()
        << " rows shown\n"
        << logText(rootOf(user) / "Sorvane.log");
    // Alternating stripes at one pitch, in the lower half (the browser's
    // cell of the default layout).
    EXPECT_GT(rows.tops.front(), main->height / 3);
    const int pitch = rows.tops[1] - rows.tops[0];
    EXPECT_GT(pitch, 10);
    EXPECT_EQ(rows.tops[2] - rows.tops[1], pitch);

    // A click on the tree's "Audio Recordings", three rows below the selected
    // collection: the selection moves there and the track list shows the
    // recordings, of which there are none.
    auto selectedTreeRow = [&](int& middle) {
        TestSupport::XScreenshot shot(server.display(), main->id, 0, 0, main->width, main->height);
        if (!shot.valid()) return false;
        int first = -1, last = -1;
        for (int y = main->height / 2; y < main->height; ++y)
            if (rgb(shot.pixel(12, y)) == rgb(BrowserStdTree::kSelectionColour)) {
                if (first < 0) first = y;
                last = y;
            }
        middle = (first + last) / 2;
        return first >= 0;
    };
    int collectionRow = 0;
    ASSERT_TRUE(eventually([&] { return selectedTreeRow(collectionRow); }))
        << (dumpWindow(server.display(), main->id, main->width, main->height, ".tree"), "");
    // The tree's rows are those the program's resources draw, pixel for
    // pixel, with the collection's row (the selected one) where it was found.
    std::pair<int, int> place{-1, -1};
    EXPECT_TRUE(eventually([&] {
        TestSupport::XScreenshot shot(server.display(), main->id, 0, 0, main->width, main->height);
        if (!shot.valid()) return false;
        place = placeOf(resources.tree, shot, main->width, main->height);
        return place.first >= 0;
    })) << (dumpWindow(server.display(), main->id, main->width, main->height, ".treerows"), "")
        << "the tree's rows as drawn here (" << resources.tree.width << "x" << resources.tree.height
        << ") are not on the window";
    if (place.first >= 0) {
        EXPECT_GE(collectionRow, place.second);
        EXPECT_LT(collectionRow, place.second + BrowserStdTree::kRowHeight);
    }
    {
        int rootX = 0, rootY = 0;
        XTranslateCoordinates(screen.x(), main->id, DefaultRootWindow(screen.x()), 80,
                              collectionRow + 3 * BrowserStdTree::kRowHeight, &rootX, &rootY, &child);
        TestSupport::XTestHand hand(server.display());
        hand.moveTo(rootX, rootY);
        hand.click(1);
    }
    EXPECT_TRUE(eventually([&] {
        int now = 0;
        // Three rows further down (a row is its height and the tree's spacing).
        if (!selectedTreeRow(now) || now < collectionRow + 3 * BrowserStdTree::kRowHeight - 2 ||
            now > collectionRow + 3 * BrowserStdTree::kRowHeight + 6)
            return false;
        TestSupport::XScreenshot shot(server.display(), main->id, 0, 0, main->width, main->height);
        return shot.valid() && rowsIn(shot, main->width, main->height, 0).tops.empty();
    })) << (dumpWindow(server.display(), main->id, main->width, main->height, ".recordings"), "");

    // The start's own warnings (no sound card here, for one) have had
    // their time: the status line is hidden.
    auto statusHidden = [&] {
        TestSupport::XScreenshot shot(server.display(), main->id, 0, 0, main->width, main->height);
        return shot.valid() && !statusIn(shot, main->width, main->height).found();
    };
    ASSERT_TRUE(eventually(statusHidden)) << (dumpWindow(server.display(), main->id, main->width, main->height, ".start"), "");

    // Full screen chosen from the menu: the display lacks the stored mode,
    // and the warning shows in the status line, in red and in black by
    // turns.
    ASSERT_TRUE(chooseMenuItem(screen, server.display(), main->id, expected, kFullscreenCommand));
    bool sawRed = false, sawBlack = false;
    StatusLine line;
    ASSERT_TRUE(eventually([&] {
        TestSupport::XScreenshot shot(server.display(), main->id, 0, 0, main->width, main->height);
        if (!shot.valid()) return false;
        line = statusIn(shot, main->width, main->height);
        if (!line.found()) return false;
        if (line.red > 10) sawRed = true;
        if (line.dark > 10 && line.red == 0) sawBlack = true;
        return sawRed && sawBlack;
    })) << (dumpWindow(server.display(), main->id, main->width, main->height, ".status"), "") << "red " << sawRed
        << " black " << sawBlack << " found " << line.found() << "\n"
        << logText(rootOf(user) / "Sorvane.log");
    EXPECT_NE(logText(rootOf(user) / "Sorvane.log").find("Full screen not switched"), std::string::npos);
    // Below the track list, right of the tree.
    EXPECT_GT(line.top, rows.tops.back());
    EXPECT_GT(line.left, 100);
    // After its 250 ticks (5 seconds) it goes.
    EXPECT_TRUE(eventually(statusHidden)) << (dumpWindow(server.display(), main->id, main->width, main->height, ".stayed"), "")
        << "the status line stayed\n"
        << logText(rootOf(user) / "Sorvane.log");

    screen.askToClose(main->id);
    EXPECT_EQ(waitForExit(run.pid), 0) << readAll(user.out("browser.err"));
    // The splitter's place went into the settings at the quit, as a ratio
    // of the two panes.
    const std::string settings = readAll(rootOf(user) / "Sorvane Settings.qsi");
    std::smatch match;
    ASSERT_TRUE(std::regex_search(settings, match,
                                  std::regex("<Entry Name=\"Browser.SplitterRatio\" Type=\"2\" Value=\"([^\"]*)\"")))
        << settings;
    const float ratio = std::stof(match[1].str());
    EXPECT_GT(ratio, 0.0f);
    EXPECT_LT(ratio, 1.0f);
}
