// The advanced-panel page selector and the timecode scope of deck A in the
// running program, in the cells the built-in layout gives them once the
// decks are at the advanced size and deck A's scratch area shows the scope
// (both kept in the settings as the program stores them): the selector
// shows the cue page lit as the program starts ("Select Advanced Panel" 1),
// a click on MOVE lights MOVE and puts out CUE, and the timecode scope on
// the Null device (no timecode input runs) reads "Scratch disabled". Each
// picture is form 715 or 700 drawn in this process by the toolkit from the
// program's resources with the state it should show.

#include "tests/app/DeckPictures.h"
#include "tests/app/ProgramRun.h"
#include "tests/app/ProgramScreen.h"
#include "tests/app/ProgramSession.h"
#include "tests/support/XScreenshot.h"
#include "tests/support/XTestHand.h"
#include "tests/support/XvfbTestServer.h"

#include "libs/gp/Resources.h"
#include "libs/gp/UpdateRegion.h"
#include "libs/tkl/App.h"
#include "libs/tkl/Form.h"
#include "libs/tkl/Init_TKL.h"
#include "libs/tkl/LabelControl.h"
#include "libs/tkl/ControlFactory.h"
#include "libs/tkl/ResourceManager.h"
#include "libs/tkl/ScrollableButtonsControl.h"
#include "libs/tkl/SwitchControl.h"
#include "libs/tkl/SwitchControlEx.h"
#include "libs/uia/Application.h"
#include "libs/uia/Picture.h"

#include <X11/Xlib.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

using namespace ProgramRun;
using ProgramScreen::Screen;
using ProgramScreen::Shown;

namespace {

using DeckScreen::matchesAt;
using DeckScreen::Patch;

std::optional<Hcy::UIA::Point> findIn(const TestSupport::XScreenshot& shot, int32_t width, int32_t height,
                                      const Patch& patch)
{
    for (int32_t y = 0; y + patch.height <= height; ++y)
        for (int32_t x = 0; x + patch.width <= width; ++x)
            if (matchesAt(shot, patch, x, y)) return Hcy::UIA::Point{x, y};
    return std::nullopt;
}

} // namespace

TEST(SorvaneAdvancedPanels, TheSelectorLightsTheChosenPageAndTheScopeSaysScratchDisabled)
{
    REQUIRE_XVFB(server);
    DeckScreen::DeckPictures pictures;
    ASSERT_TRUE(pictures.start());
    // Form 715: MOVE 121, CUE 120, GRID 122 stacked in a 40 x 56 strip.
    const Hcy::UIA::Rect selector{0, 0, 40, 56};
    const std::optional<Patch> cueLit = pictures.switched(715, selector, {{120, 1}, {121, 0}, {122, 0}});
    const std::optional<Patch> moveLit = pictures.switched(715, selector, {{120, 0}, {121, 1}, {122, 0}});
    // Form 700: the status line (label 5) of the scope; the Null device
    // runs no timecode input.
    const Hcy::UIA::Rect status{128, 64, 176, 100};
    const std::optional<Patch> disabled = pictures.switched(700, status, {}, {{5, "Scratch\ndisabled"}});
    const std::optional<Patch> blank = pictures.switched(700, status, {}, {{5, ""}});
    ASSERT_TRUE(cueLit && moveLit && disabled && blank);
    ASSERT_NE(disabled->pixels, blank->pixels) << "the status shows";
    ASSERT_NE(cueLit->pixels, moveLit->pixels) << "the lit button shows";

    Screen screen(server.display());
    ASSERT_NE(screen.x(), nullptr);
    User user;
    NullDeviceSettings(rootOf(user))
        << "<Entry Name=\"Status.Deck Size\" Type=\"5\" Value=\"3;3\"></Entry>\n"
        << "<Entry Name=\"Status.Show Advanced Panel\" Type=\"5\" Value=\"1;1\"></Entry>\n"
        << "<Entry Name=\"Status.Platter / Scope Style\" Type=\"5\" Value=\"3;0;0;0\"></Entry>\n";
    Running run;
    run.pid = user.start("advanced", server.display());
    const std::optional<Shown> main = startedMainWindow(screen, user, run.pid);
    ASSERT_TRUE(main) << readAll(user.out("advanced.err"));
    const int32_t width = main->width, height = main->height;
    auto shoot = [&] { return TestSupport::XScreenshot(server.display(), main->id, 0, 0, width, height); };

    std::optional<Hcy::UIA::Point> at;
    EXPECT_TRUE(eventually([&] {
        const auto shot = shoot();
        return shot.valid() && (at = findIn(shot, width, height, *cueLit));
    })) << "the selector with the cue page lit\n" << logText(rootOf(user) / "Sorvane.log");
    ASSERT_TRUE(at);
    EXPECT_TRUE(eventually([&] {
        const auto shot = shoot();
        return shot.valid() && findIn(shot, width, height, *disabled);
    })) << "the scope's status line";

    // MOVE (button 121, the top one) by the pointer.
    int rx = 0, ry = 0;
    ::Window child = 0;
    XTranslateCoordinates(screen.x(), main->id, DefaultRootWindow(screen.x()), at->x + 20, at->y + 10, &rx, &ry, &child);
    TestSupport::XTestHand hand(server.display());
    hand.moveTo(rx, ry);
    hand.click(1);
    // Away again, so the button shows without its hover look.
    XTranslateCoordinates(screen.x(), main->id, DefaultRootWindow(screen.x()), at->x + 20, at->y + 80, &rx, &ry, &child);
    hand.moveTo(rx, ry);
    const bool lit = eventually([&] {
        const auto shot = shoot();
        return shot.valid() && matchesAt(shot, *moveLit, at->x, at->y);
    });
    if (const char* keepAt = std::getenv("SORVANE_TEST_KEEP_SCREEN")) {
        const auto shot = shoot();
        std::ofstream out(keepAt);
        out << "P3 " << width << " " << height << " 255\n";
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x) {
                const uint32_t p = shot.pixel(x, y);
                out << ((p >> 16) & 255) << " " << ((p >> 8) & 255) << " " << (p & 255) << "\n";
            }
    }
    EXPECT_TRUE(lit) << "MOVE lit and CUE out at the selector's place";
}

// The move page at the advanced deck size ("Deck Size" 4), reached by the
// selector's MOVE: its bar of move sizes (key 8, at 50..192 x 4..24 of form
// 685) shows the sizes as the toolkit draws the bar from the program's
// resources, the bar's size buttons labelled with the move sizes' letters
// and the first size lit, whole and in their row up to the right arrow;
// nothing covers a button (no white block over the lit one).
TEST(SorvaneAdvancedPanels, TheMovePageShowsItsMoveSizesWholeWithTheirLabels)
{
    REQUIRE_XVFB(server);
    DeckScreen::DeckPictures pictures;
    ASSERT_TRUE(pictures.start());
    Hcy::TKL::registerControlTypeByFunction(&Hcy::TKL::ScrollableButtonsControl::registeredTypeName,
                                            &Hcy::TKL::ScrollableButtonsControl::create);
    Hcy::TKL::registerControlTypeByFunction(&Hcy::TKL::SwitchControlEx::registeredTypeName,
                                            &Hcy::TKL::SwitchControlEx::create);
    const std::optional<Patch> cueLit =
        pictures.switched(715, Hcy::UIA::Rect{0, 0, 40, 56}, {{120, 1}, {121, 0}, {122, 0}});
    ASSERT_TRUE(cueLit);
    // "Cue/Loop Move Size" starts at 0: the bar shows its first sizes with
    // the first lit. The items are the move sizes' letters, as the page
    // gives them.
    const Hcy::UIA::Rect barPart{50, 4, 192, 24};
    const std::optional<Patch> bar = pictures.drawn(685, {260, 56}, barPart, [](Hcy::TKL::Form& form) {
        auto* sizes = dynamic_cast<Hcy::TKL::ScrollableButtonsControl*>(form.findControl(8));
        if (!sizes || !sizes->attach()) return false;
        sizes->setItems({u"N", u"M", u"B", u"C", u"D", u"E", u"F", u"G", u"H", u"I", u"J", u"K", u"L"});
        sizes->setSelectedIndex(0);
        return true;
    });
    ASSERT_TRUE(bar) << "the move page's bar could not be drawn from the resources";

    Screen screen(server.display());
    ASSERT_NE(screen.x(), nullptr);
    User user;
    NullDeviceSettings(rootOf(user)) << "<Entry Name=\"Status.Deck Size\" Type=\"5\" Value=\"4;4\"></Entry>\n"
                                     << "<Entry Name=\"Status.Show Advanced Panel\" Type=\"5\" Value=\"1;1\"></Entry>\n";
    Running run;
    run.pid = user.start("move", server.display());
    const std::optional<Shown> main = startedMainWindow(screen, user, run.pid);
    ASSERT_TRUE(main) << readAll(user.out("move.err"));
    const int32_t width = main->width, height = main->height;
    auto shoot = [&] { return TestSupport::XScreenshot(server.display(), main->id, 0, 0, width, height); };

    std::optional<Hcy::UIA::Point> at;
    ASSERT_TRUE(eventually([&] {
        const auto shot = shoot();
        return shot.valid() && (at = findIn(shot, width, height, *cueLit));
    })) << "the selector with the cue page lit\n" << logText(rootOf(user) / "Sorvane.log");
    int rx = 0, ry = 0;
    ::Window child = 0;
    XTranslateCoordinates(screen.x(), main->id, DefaultRootWindow(screen.x()), at->x + 20, at->y + 10, &rx, &ry, &child);
    TestSupport::XTestHand hand(server.display());
    hand.moveTo(rx, ry);
    hand.click(1);
    XTranslateCoordinates(screen.x(), main->id, DefaultRootWindow(screen.x()), 2, height - 2, &rx, &ry, &child);
    hand.moveTo(rx, ry);

    std::optional<Hcy::UIA::Point> shown;
    EXPECT_TRUE(eventually([&] {
        const auto shot = shoot();
        return shot.valid() && (shown = findIn(shot, width, height, *bar));
    })) << "the move sizes as drawn from the resources; "
        << DeckScreen::keep(shoot(), width, height, user.out("move.ppm"));
    if (shown) {
        const auto shot = shoot();
        size_t white = 0;
        for (int32_t y = 0; y < bar->height; ++y)
            for (int32_t x = 0; x < bar->width; ++x) white += shot.pixel(shown->x + x, shown->y + y) == shot.pixelOf(0xFFFFFFFF);
        EXPECT_EQ(white, 0u) << "no white block over a size button";
    }
}
