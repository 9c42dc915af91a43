// The main window's panels fill the window at every size, as a user sees
// it: at 1920 x 1080 and 2560 x 1440, after a start at that size and after
// a resize from 1024 x 768, no large area shows the browser's bare
// background (its panes, the favourites bar and the status bar reach the
// right edge) and the crossfader's row has its parts under both halves of
// the mixer; the list's button column shows "Current" whole; below the
// tree's rows the tree holder's colour shows at 1100 x 700; and the list's
// "Track" and "Release" header titles have header colour between them.

#include "tests/app/NewUserScreen.h"

#include <X11/Xlib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace ProgramRun;
using namespace NewUserScreen;

namespace {

using ProgramScreen::Screen;
using ProgramScreen::Shown;
using TestSupport::XScreenshot;

// What the program's resources give the places looked at.
struct Resourced {
    uint32_t browserBackground = 0; // form 56: where none of its panes lies
    uint32_t treeHolder = 0;        // form 18: the tree's holder
    uint32_t sideColumn = 0;        // form 19: the list's button column
    uint32_t fader = 0;             // form 620: the crossfader's row
    uint32_t favourites = 0;        // form 53: the favourites bar
    Hcy::UIA::Rect currentButton;   // form 19's "Current" (key 11)
    Hcy::UIA::Rect mainPane;        // form 56's main pane (key 2)
    std::string why;
};

Resourced fromTheResources()
{
    Resourced out;
    out.why = RowPictures::withTheResources([&](Hcy::TKL::ResourceManager& resources) {
        const auto background = [&](int32_t id) -> uint32_t {
            Hcy::TKL::Form form;
            form.setResourceManager(&resources);
            return form.loadResource(id) ? form.background().colour() : 0;
        };
        out.browserBackground = background(56);
        out.treeHolder = background(18);
        out.sideColumn = background(19);
        out.fader = background(CrossFaderForm::kResource);
        out.favourites = background(53);
        if (auto r = widgetRect(resources, 19, 11)) out.currentButton = *r;
        if (auto r = widgetRect(resources, 56, 2)) out.mainPane = *r;
    });
    if (out.why.empty() && (!out.browserBackground || !out.treeHolder || !out.sideColumn || !out.fader || !out.favourites ||
                            out.currentButton.isEmpty() || out.mainPane.isEmpty()))
        out.why = "a form or widget is missing from the resources";
    return out;
}

// The largest axis-aligned rectangle of pixels all equal to `pixel`, in
// pixels (each row's runs stacked into a histogram).
long largestRectangleOf(const XScreenshot& shot, uint32_t pixel)
{
    const int w = shot.width(), h = shot.height();
    std::vector<int> heights(size_t(w), 0);
    long best = 0;
    std::vector<int> stack;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) heights[size_t(x)] = shot.pixel(x, y) == pixel ? heights[size_t(x)] + 1 : 0;
        stack.clear();
        for (int x = 0; x <= w; ++x) {
            const int current = x < w ? heights[size_t(x)] : 0;
            while (!stack.empty() && heights[size_t(stack.back())] >= current) {
                const int top = heights[size_t(stack.back())];
                stack.pop_back();
                const int left = stack.empty() ? 0 : stack.back() + 1;
                best = std::max(best, long(top) * long(x - left));
            }
            stack.push_back(x);
        }
    }
    return best;
}

// How many pixels of the rectangle are `pixel`.
long countOf(const XScreenshot& shot, const Hcy::UIA::Rect& r, uint32_t pixel)
{
    long n = 0;
    for (int y = std::max(0, int(r.top)); y < std::min(shot.height(), int(r.bottom)); ++y)
        for (int x = std::max(0, int(r.left)); x < std::min(shot.width(), int(r.right)); ++x)
            n += shot.pixel(x, y) == pixel;
    return n;
}

// Whether any pixel of the rectangle differs from `pixel`.
bool anythingBut(const XScreenshot& shot, const Hcy::UIA::Rect& r, uint32_t pixel)
{
    for (int y = std::max(0, int(r.top)); y < std::min(shot.height(), int(r.bottom)); ++y)
        for (int x = std::max(0, int(r.left)); x < std::min(shot.width(), int(r.right)); ++x)
            if (shot.pixel(x, y) != pixel) return true;
    return false;
}

// A light caption's pixel on a dark button.
bool lit(uint32_t pixel)
{
    return ((pixel >> 16) & 0xFF) >= 0xA0 && ((pixel >> 8) & 0xFF) >= 0xA0 && (pixel & 0xFF) >= 0xA0;
}

// The bounding box of the pixels of `colour` inside `within` (empty when
// there are none).
Hcy::UIA::Rect boxOf(const XScreenshot& shot, const Hcy::UIA::Rect& within, uint32_t colour)
{
    Hcy::UIA::Rect box{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
    for (int y = std::max(0, int(within.top)); y < std::min(shot.height(), int(within.bottom)); ++y)
        for (int x = std::max(0, int(within.left)); x < std::min(shot.width(), int(within.right)); ++x)
            if (shot.pixel(x, y) == colour) {
                box.left = std::min(box.left, int32_t(x));
                box.top = std::min(box.top, int32_t(y));
                box.right = std::max(box.right, int32_t(x + 1));
                box.bottom = std::max(box.bottom, int32_t(y + 1));
            }
    return box.left <= box.right ? box : Hcy::UIA::Rect{};
}

// One run of the program in a fresh home on a 2560 x 1440 screen, its main
// window at the top-left corner with the client size asked for.
class WindowFill : public ::testing::Test {
protected:
    void start(int width, int height)
    {
        user = std::make_unique<User>();
        writeNullDeviceSettings(*user, settingsEntry("View.Window.Position.X", 1, "0") +
                                          settingsEntry("View.Window.Position.Y", 1, "0") +
                                          settingsEntry("View.Window.Size.X", 1, std::to_string(width)) +
                                          settingsEntry("View.Window.Size.Y", 1, std::to_string(height)));
        run.pid = user->start("run", server->display());
        main = startedMainWindow(*screen, *user, run.pid, 0);
    }
    bool resize(int width, int height)
    {
        XMoveResizeWindow(screen->x(), main->id, 0, 0, unsigned(width), unsigned(height));
        XFlush(screen->x());
        return eventually([&] {
            const auto now = screen->mainWindow(run.pid);
            if (!now || now->width != width || now->height != height) return false;
            main = now;
            return true;
        });
    }
    XScreenshot shoot() const { return XScreenshot(server->display(), main->id, 0, 0, main->width, main->height); }
    // The layout's cell of a form in the window, at the window's size now.
    std::optional<Hcy::UIA::Rect> cell(int32_t form, int width, int height) const
    {
        const std::map<int32_t, Hcy::UIA::Rect> cells = builtInCells(width, height - expected.stripHeight);
        const auto at = cells.find(form);
        if (at == cells.end()) return std::nullopt;
        return moved(at->second, 0, expected.stripHeight);
    }
    void quit()
    {
        screen->askToClose(main->id);
        EXPECT_EQ(waitForExit(run.pid), 0) << readAll(user->out("run.err"));
    }

    void SetUp() override
    {
        server.emplace(2560, 1440);
        if (!server->running()) GTEST_SKIP() << "Xvfb unavailable: " << server->whyNotRunning();
        screen.emplace(server->display());
        ASSERT_NE(screen->x(), nullptr);
        ASSERT_TRUE(expected.render(server->display())) << expected.why;
        resourced = fromTheResources();
        ASSERT_TRUE(resourced.why.empty()) << resourced.why;
    }

    std::optional<TestSupport::XvfbTestServer> server;
    std::optional<Screen> screen;
    ExpectedPictures expected;
    Resourced resourced;
    std::unique_ptr<User> user;
    Running run;
    std::optional<Shown> main;
};

} // namespace

// The browser's bare background showing over more than a twentieth of the
// window is the panes left at their first width; the crossfader's row
// with nothing drawn in its right half is its parts left there too.
TEST_F(WindowFill, TheBrowserAndTheCrossfaderRowReachTheRightEdgeAtLargeSizes)
{
    struct Case {
        int width, height;
        bool resized; // started at 1024 x 768, then resized
    };
    const Case cases[] = {{1920, 1080, false}, {2560, 1440, false}, {1920, 1080, true}, {2560, 1440, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) +
                     (c.resized ? " after a resize from 1024 x 768" : " from the start"));
        c.resized ? start(1024, 768) : start(c.width, c.height);
        ASSERT_TRUE(main) << readAll(user->out("run.err"));
        if (c.resized) {
            ASSERT_TRUE(resize(c.width, c.height)) << "resized";
        }
        const auto fader = cell(CrossFaderForm::kResource, c.width, c.height);
        const auto browser = cell(56, c.width, c.height);
        ASSERT_TRUE(fader && browser) << "the built-in layout shows the crossfader and the browser";
        long flat = 0;
        bool rightHalfDrawn = false, barAtTheRight = false;
        std::optional<XScreenshot> shot;
        EXPECT_TRUE(eventually([&] {
            shot.emplace(shoot());
            if (!shot->valid() || shot->width() != c.width || shot->height() != c.height) return false;
            flat = largestRectangleOf(*shot, shot->pixelOf(resourced.browserBackground));
            // The row's right half, from past the middle to the row's end:
            // the crossfader's right part and the right side's assignment.
            const Hcy::UIA::Rect right{fader->left + fader->width() * 3 / 4, fader->top, fader->right,
                                       fader->bottom};
            // Painted there (a window just made larger shows what the
            // server had until the program paints): mostly the row's own
            // colour, and something else on it.
            const long row = countOf(*shot, right, shot->pixelOf(resourced.fader));
            rightHalfDrawn = row * 2 >= long(right.width()) * long(right.height()) &&
                             anythingBut(*shot, right, shot->pixelOf(resourced.fader));
            // The favourites bar reaches the browser's right end: its
            // colour in the last columns of the browser's top rows.
            barAtTheRight = countOf(*shot,
                                    Hcy::UIA::Rect{browser->right - 12, browser->top, browser->right - 4,
                                                   browser->top + 40},
                                    shot->pixelOf(resourced.favourites)) > 0;
            return flat * 20 <= long(c.width) * long(c.height) && rightHalfDrawn && barAtTheRight;
        })) << "largest area of the browser's background: " << flat << " pixels of "
            << long(c.width) * long(c.height) << "; the crossfader row's right quarter drawn: " << rightHalfDrawn
            << "; the favourites bar at the browser's right end: " << barAtTheRight;
        quit();
    }
}

// The list's button column is as wide as its longest caption: "Current"
// is drawn whole, its light pixels clear of the button's edges.
TEST_F(WindowFill, TheButtonColumnShowsCurrentWhole)
{
    start(1024, 768);
    ASSERT_TRUE(main) << readAll(user->out("run.err"));
    const auto browser = cell(56, main->width, main->height);
    ASSERT_TRUE(browser);
    std::string why;
    EXPECT_TRUE(eventually([&] {
        const XScreenshot shot = shoot();
        if (!shot.valid()) return false;
        // The column: the button column's colour in the browser's left part.
        const Hcy::UIA::Rect left{browser->left, browser->top, browser->left + resourced.mainPane.left,
                                  browser->bottom};
        const Hcy::UIA::Rect column = boxOf(shot, left, shot.pixelOf(resourced.sideColumn));
        if (column.isEmpty()) return why = "no button column", false;
        const Hcy::UIA::Rect& b = resourced.currentButton;
        const Hcy::UIA::Rect button{column.left + b.left, column.top + b.top, column.left + b.right,
                                    column.top + b.bottom};
        int litLeft = INT32_MAX, litRight = INT32_MIN;
        for (int y = button.top; y < button.bottom; ++y)
            for (int x = button.left; x < button.right; ++x)
                if (lit(shot.pixel(x, y))) litLeft = std::min(litLeft, x), litRight = std::max(litRight, x);
        if (litLeft > litRight) return why = "no caption on the button", false;
        why = "the caption runs from " + std::to_string(litLeft - button.left) + " to " +
              std::to_string(litRight - button.left) + " of a button " + std::to_string(button.width()) + " wide";
        // Seven letters: wider than the old button, clear of both edges.
        return litLeft >= button.left + 3 && litRight < button.right - 3 && litRight - litLeft >= 26;
    })) << why;
    quit();
}

// At 1100 x 700 the cover gives way to the tree, whose rows end well above
// the column's bottom: the tree holder's colour shows below them, not a
// control's default grey.
TEST_F(WindowFill, BelowTheTreesRowsTheTreeHoldersColourShows)
{
    start(1100, 700);
    ASSERT_TRUE(main) << readAll(user->out("run.err"));
    const auto browser = cell(56, main->width, main->height);
    ASSERT_TRUE(browser);
    std::string why;
    EXPECT_TRUE(eventually([&] {
        const XScreenshot shot = shoot();
        if (!shot.valid()) return false;
        const Hcy::UIA::Rect left{browser->left, browser->top, browser->left + resourced.mainPane.left,
                                  browser->bottom};
        const Hcy::UIA::Rect column = boxOf(shot, left, shot.pixelOf(resourced.sideColumn));
        if (column.isEmpty()) return why = "no button column", false;
        // The tree's bottom 30 rows, between the column's left edge and
        // the button column.
        const Hcy::UIA::Rect below{browser->left + 6, column.bottom - 30, column.left - 2, column.bottom - 2};
        const uint32_t holder = shot.pixelOf(resourced.treeHolder);
        for (int y = below.top; y < below.bottom; ++y)
            for (int x = below.left; x < below.right; ++x)
                if (shot.pixel(x, y) != holder) {
                    char text[64];
                    std::snprintf(text, sizeof text, "%06x at %d, %d", unsigned(shot.pixel(x, y)), x, y);
                    return why = text, false;
                }
        return true;
    })) << why;
    quit();
}

// "Track" is wider than its column: clipped a few pixels before the
// column's end, it leaves header colour between itself and "Release"
// instead of running into it as one word.
TEST_F(WindowFill, TheTrackAndReleaseHeaderTitlesHaveHeaderColourBetweenThem)
{
    start(1024, 768);
    ASSERT_TRUE(main) << readAll(user->out("run.err"));
    const auto browser = cell(56, main->width, main->height);
    ASSERT_TRUE(browser);
    // Where a new list puts the border between the two columns, and its
    // header's height.
    int32_t border = 0, headerHeight = 0;
    {
        SorvaneListControl list;
        border = list.columnLeft(list.positionOfKey(SorvaneListControl::ColRelease));
        headerHeight = list.getHeaderHeight();
        ASSERT_EQ(list.columnLeft(list.positionOfKey(SorvaneListControl::ColTrack)) +
                      list.getColumnWidth(list.positionOfKey(SorvaneListControl::ColTrack)),
                  border);
    }
    std::string why;
    EXPECT_TRUE(eventually([&] {
        const XScreenshot shot = shoot();
        if (!shot.valid()) return false;
        const uint32_t header = shot.pixelOf(SorvaneListControl::kHeaderColour);
        const int x = browser->left + resourced.mainPane.left + border;
        // The header's band: the rows from the main pane's top.
        const int top = browser->top + resourced.mainPane.top;
        const auto inked = [&](int from, int to) {
            return anythingBut(shot, Hcy::UIA::Rect{from, top, to, top + headerHeight}, header);
        };
        std::string columns;
        for (int i = x - 12; i < x + 12; ++i) columns += inked(i, i + 1) ? '#' : '.';
        why = "the header's ink around the border (" + std::to_string(x) + "): " + columns;
        return inked(x - 30, x - SorvaneListControl::kHeaderTextGap) && !inked(x - 3, x) && inked(x, x + 30);
    })) << why;
    quit();
}
