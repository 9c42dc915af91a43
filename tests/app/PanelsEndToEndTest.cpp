// The main window's panel area in the running program as a user resizes
// it: the main form takes the area below the menu bar at an even size, and
// a panel placed by the panel form manager shows at its place. The window
// is compared with form 117 and the panel drawn in the test's own process
// from the program's resources.

#include "tests/app/ProgramRun.h"
#include "tests/app/ExpectedPictures.h"
#include "tests/app/ProgramScreen.h"
#include "tests/app/ProgramSession.h"
#include "tests/support/XScreenshot.h"
#include "tests/support/XvfbTestServer.h"

#include <X11/Xlib.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <set>
#include <string>

using namespace ProgramRun;
using ProgramScreen::Screen;
using ProgramScreen::Shown;

namespace {

constexpr uint32_t kPanelColour = 0xFF20C040;
constexpr Hcy::UIA::Rect kPanelPlace{40, 30, 240, 130}; // in the panel area

// Whether the window's panel area (below the strip) shows the picture with
// the panel at its place; the first difference in `why`.
bool panelAreaShows(const std::string& display, ::Window window, int32_t strip, const ScreenPicture& form,
                    std::string& why)
{
    TestSupport::XScreenshot shot(display, window, 0, strip, form.width, form.height);
    if (!shot.valid()) {
        why = "no screenshot";
        return false;
    }
    size_t differing = 0;
    for (int32_t y = 0; y < form.height; ++y)
        for (int32_t x = 0; x < form.width; ++x) {
            const uint32_t argb = kPanelPlace.contains(Hcy::UIA::Point{x, y})
                                      ? kPanelColour
                                      : form.pixels[size_t(y) * size_t(form.width) + size_t(x)];
            if (TestSupport::XScreenshot::matchesAny(argb) || shot.pixel(x, y) == shot.pixelOf(argb)) continue;
            if (differing++ == 0) {
                char text[120];
                std::snprintf(text, sizeof text, "at (%d, %d) of the panel area: %06x where %06x belongs", x, y,
                              shot.pixel(x, y), shot.pixelOf(argb));
                why = text;
            }
        }
    if (differing) why = std::to_string(differing) + " pixels differ, the first " + why;
    return differing == 0;
}

} // namespace

TEST(SorvanePanels, TheMainFormTakesTheEvenedAreaAndAPlacedPanelShowsAtItsPlace)
{
    REQUIRE_XVFB(server);
    ExpectedPictures expected;
    expected.mainFormSize = Hcy::UIA::Size{1024, 590};
    ASSERT_TRUE(expected.render(server.display())) << expected.why;
    ASSERT_GT(expected.stripHeight, 0);
    const int32_t strip = expected.stripHeight;
    // The built-in layout puts its three separators on the first picture:
    // the window's edges, 3 wide and the area's height, and 4 wide between
    // the left and the right decks, below the header and master areas; and
    // the micro mixer strips of decks A and B theirs, 2 wide at the decks'
    // height: between the deck and its strip (905, 906) and, past the
    // strip's 40-pixel fader, before its cue (913, 914); the deck's focus
    // form stands after the strip's 30-pixel cue.
    const int32_t areaHeight = expected.mainWindow.height - strip;
    std::set<int32_t> shownIds;
    for (const auto& [id, rect] : expected.plainFormsShown) shownIds.insert(id);
    const std::set<int32_t> separators{905, 906, 913, 914, 2004, 2005, 2006};
    EXPECT_EQ(shownIds, separators);
    if (shownIds == separators) {
        EXPECT_EQ(expected.plainFormsShown.at(2005), (Hcy::UIA::Rect{0, 0, 3, areaHeight}));
        EXPECT_EQ(expected.plainFormsShown.at(2006), (Hcy::UIA::Rect{1021, 0, 1024, areaHeight}));
        const Hcy::UIA::Rect centre = expected.plainFormsShown.at(2004);
        EXPECT_EQ(centre.width(), 4);
        EXPECT_GT(centre.left, 3 + 400);
        EXPECT_LT(centre.right, 1021 - 400);
        EXPECT_EQ(centre.top, 33 + 83);
        EXPECT_GT(centre.height(), 0);
        for (int32_t deck : {0, 1}) {
            SCOPED_TRACE(deck);
            const Hcy::UIA::Rect toMixer = expected.plainFormsShown.at(905 + deck);
            const Hcy::UIA::Rect toCue = expected.plainFormsShown.at(913 + deck);
            for (const Hcy::UIA::Rect& line : {toMixer, toCue}) {
                EXPECT_EQ(line.width(), 2);
                EXPECT_EQ(line.top, centre.top);
                EXPECT_EQ(line.bottom, centre.bottom);
            }
            EXPECT_EQ(toCue.left, toMixer.right + 40);
            // The strip and the deck's 50-pixel focus form after it end at
            // the deck's half: the centre line or the edge.
            EXPECT_EQ(toCue.right + 30 + 50, deck == 0 ? centre.left : 1021);
        }
    }

    Screen screen(server.display());
    ASSERT_NE(screen.x(), nullptr);
    User user;
    writeNullDeviceSettings(user);
    char panel[64];
    std::snprintf(panel, sizeof panel, "SORVANE_TEST_PANEL=%d,%d,%d,%d,%x", kPanelPlace.left, kPanelPlace.top,
                  kPanelPlace.width(), kPanelPlace.height(), kPanelColour);
    user.extraEnvironment.push_back(panel);

    Running run;
    run.pid = user.start("panels", server.display());
    ASSERT_GT(run.pid, 0);
    std::optional<Shown> main;
    ASSERT_TRUE(eventually([&] {
        bool splash = false;
        for (const Shown& w : screen.of(run.pid)) splash = splash || w.splash;
        main = screen.mainWindow(run.pid);
        return (main && !splash) || !stillRuns(run.pid);
    }));
    ASSERT_TRUE(main && stillRuns(run.pid)) << readAll(user.out("panels.err"));

    // At the first size (1024 wide, an even area below the strip) the
    // panel shows at its place over the panel area of the main window's
    // first picture (form 117 with the plain forms the layout places).
    std::string why;
    // The main window's first picture: form 117 with the plain forms the
    // layout shows, the panels' cells left open (their own tests compare
    // them).
    ASSERT_GT(expected.mainWindow.height, strip);
    ScreenPicture firstArea{expected.mainWindow.width, expected.mainWindow.height - strip,
                            std::vector<uint32_t>(expected.mainWindow.pixels.begin() +
                                                      std::ptrdiff_t(size_t(strip) * size_t(expected.mainWindow.width)),
                                                  expected.mainWindow.pixels.end())};
    EXPECT_TRUE(eventually([&] { return panelAreaShows(server.display(), main->id, strip, firstArea, why); })) << why;

    // One pixel more each way: the area is 1025 x 591, the main form keeps
    // to 1024 x 590 and shows as form 117 drawn at that size, the panel
    // where it was placed, with the plain forms the layout places at that
    // size.
    XResizeWindow(screen.x(), main->id, 1025, unsigned(591 + strip));
    XFlush(screen.x());
    ASSERT_TRUE(eventually([&] {
        const auto now = screen.mainWindow(run.pid);
        return now && now->width == 1025 && now->height == 591 + strip;
    }));
    // What the main form leaves uncovered (the right column, the bottom
    // row) is not form 117. The window shows the old picture until the
    // program has laid out and painted again: wait for all of it.
    auto uncovered = [&] {
        const uint32_t form = expected.mainFormBackground;
        TestSupport::XScreenshot right(server.display(), main->id, 1024, strip, 1, 591);
        TestSupport::XScreenshot bottom(server.display(), main->id, 0, strip + 590, 1025, 1);
        if (!right.valid() || !bottom.valid()) return false;
        for (int32_t y = 0; y < 591; ++y)
            if (right.pixel(0, y) == right.pixelOf(form)) {
                why = "the right column shows form 117 at row " + std::to_string(y);
                return false;
            }
        for (int32_t x = 0; x < 1025; ++x)
            if (bottom.pixel(x, 0) == bottom.pixelOf(form)) {
                why = "the bottom row shows form 117 at column " + std::to_string(x);
                return false;
            }
        return true;
    };
    EXPECT_TRUE(eventually([&] {
        return uncovered() && panelAreaShows(server.display(), main->id, strip, expected.mainForm, why);
    })) << why;

    screen.askToClose(main->id);
    EXPECT_EQ(waitForExit(run.pid), 0) << readAll(user.out("panels.err"));
}
