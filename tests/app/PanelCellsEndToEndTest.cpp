// Panels in the cells the built-in layout gives them, in the running
// program as a user meets them; each expected picture is the form drawn in
// the test's own process from the program's resources with the state it
// should show:
// - the left header shows the product logo at a normal start and picture 1
//   at a guest start ("-guest"), which leaves the settings file as it was
//   (a normal start writes it back at the end);
// - in a 1,024-pixel window all four full decks show their sync strip's
//   SYNC and MST buttons whole (they stood at fixed places up to x = 320
//   and a deck's cell is narrower);
// - an Essential deck shows the scratch area its style asks for: the
//   minimised scope (form 795 + deck), the small platter (7610 + deck) or
//   the scope (7620 + deck);
// - with four effect units and unit 1 in its single view, the compact
//   single panel (785) shows its menu, buttons and on switch in the narrow
//   cell of a 1,024-pixel window.

#include "tests/app/DeckPictures.h"
#include "tests/app/ProgramRun.h"
#include "tests/app/ProgramScreen.h"
#include "tests/app/ProgramSession.h"
#include "tests/support/XScreenshot.h"
#include "tests/support/XvfbTestServer.h"

#include "Base/GUI/Layouts/LayoutFormTarget.h"
#include "Base/GUI/Layouts/LayoutManager.h"
#include "Base/GUI/Layouts/LayoutProperties.h"
#include "Base/GUI/Layouts/LayoutSlot.h"
#include "libs/gp/FileName.h"
#include "libs/tkl/ControlFactory.h"
#include "libs/tkl/PhaseTempoControl.h"
#include "libs/tkl/SliderControl.h"
#include "libs/tkl/SwitchControl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

using namespace ProgramRun;
using namespace DeckScreen;
using ProgramScreen::Screen;
using ProgramScreen::Shown;

namespace {

constexpr auto entry = &ProgramRun::settingsEntry;

// The Null device and whatever else the test keeps.
void writeSettings(const User& user, const std::string& more)
{
    writeNullDeviceSettings(user, more);
}

// The width of each shown cell by form id.
class Widths : public LayoutFormTarget {
public:
    void placeForm(const LayoutSlot& slot, int32_t, int32_t, int32_t w, int32_t, bool visible) override
    {
        if (visible && slot.formId > 0) width[slot.formId] = w;
    }
    void finishPlacement() override {}
    std::map<int32_t, int32_t> width;
};

// A run of the program shown on the server; ends with the window's close.
struct CellsRun {
    Screen& screen;
    User& user;
    pid_t pid = -1;
    std::optional<Shown> main{};

    bool start(const std::string& display, const std::vector<std::string>& args = {})
    {
        pid = user.start("cells", display, args);
        main = startedMainWindow(screen, user, pid);
        return main.has_value();
    }
    TestSupport::XScreenshot shoot(const std::string& display) const
    {
        return TestSupport::XScreenshot(display, main->id, 0, 0, main->width, main->height);
    }
    int close()
    {
        screen.askToClose(main->id);
        return waitForExit(pid);
    }
};

size_t foundCount(const CellsRun& run, const std::string& display, const Patch& patch)
{
    const auto shot = run.shoot(display);
    return shot.valid() ? find(shot, run.main->width, run.main->height, patch, false).size() : 0;
}

} // namespace

TEST(SorvanePanelCells, TheLeftHeaderShowsTheLogoAtANormalStartAndPictureOneAtAGuestStartWhichKeepsTheSettings)
{
    REQUIRE_XVFB(server);
    DeckPictures pictures;
    ASSERT_TRUE(pictures.start());
    // Form 109 in its 160-pixel cell (the form keeps its minimum of 200):
    // the logo switch 5 over the strip's left part.
    auto header = [&](uint32_t picture) {
        return pictures.drawn(109, {160, 33}, {0, 0, 160, 33}, [picture](Hcy::TKL::Form& form) {
            auto* logo = dynamic_cast<Hcy::TKL::SwitchControl*>(form.findControl(5));
            if (logo) logo->setPicture(picture);
            return logo != nullptr;
        });
    };
    const std::optional<Patch> logo = header(14703), special = header(1);
    ASSERT_TRUE(logo && special);
    ASSERT_NE(logo->pixels, special->pixels);

    Screen screen(server.display());
    ASSERT_NE(screen.x(), nullptr);
    User user;
    writeSettings(user, "");
    const fs::path settings = rootOf(user) / "Sorvane Settings.qsi";
    struct Case {
        const char* what;
        std::vector<std::string> args;
        const Patch& shown;
        const Patch& notShown;
        bool settingsWritten;
    };
    for (const Case& c : {Case{"normal start", {}, *logo, *special, true},
                          Case{"guest start", {"-guest"}, *special, *logo, false}}) {
        SCOPED_TRACE(c.what);
        const std::string before = readAll(settings);
        CellsRun run{screen, user};
        ASSERT_TRUE(run.start(server.display(), c.args)) << readAll(user.out("cells.err"));
        EXPECT_TRUE(eventually([&] { return foundCount(run, server.display(), c.shown) == 1; }))
            << keep(run.shoot(server.display()), run.main->width, run.main->height, user.out("header.ppm"));
        EXPECT_EQ(foundCount(run, server.display(), c.notShown), 0u);
        EXPECT_EQ(run.close(), 0) << readAll(user.out("cells.err"));
        EXPECT_EQ(readAll(settings) != before, c.settingsWritten) << "the settings file at the end";
    }
}

TEST(SorvanePanelCells, AtA1024PixelWindowEveryFullDecksSyncStripShowsItsSyncAndMasterButtonsWhole)
{
    REQUIRE_XVFB(server);
    DeckPictures pictures;
    ASSERT_TRUE(pictures.start());
    // The meter's record is read by the meter's own type.
    if (!Hcy::TKL::createControl(Hcy::TKL::PhaseTempoControl::registeredTypeName()))
        Hcy::TKL::registerControlTypeByFunction(&Hcy::TKL::PhaseTempoControl::registeredTypeName,
                                                &Hcy::TKL::PhaseTempoControl::create);
    // Form 665 at its own width: SYNC (12) and MST (15), neither lit.
    // SYNC within its border (the program draws the border of its sync
    // switch in another frame), MST whole.
    const std::optional<Patch> sync = pictures.drawn(665, {324, 24}, {266, 6, 288, 18});
    const std::optional<Patch> master = pictures.drawn(665, {324, 24}, {292, 4, 320, 20});
    ASSERT_TRUE(sync && master);

    // The decks' cells at that window size are narrower than the form.
    LayoutManager layouts{Hcy::GP::FileName(), Hcy::GP::FileName()};
    ASSERT_TRUE(layouts.loadDefaultLayouts());
    Widths widths;
    layouts.setPanelFormManager(&widths);
    for (auto [id, value] : {std::pair{LP_ID_DECK_SIZE_AB, 3}, {LP_ID_DECK_SIZE_CD, 3}, {LP_ID_DECKS_CD, 1}})
        layouts.setPropertyValue(id, value);
    LayoutRect area{0, 0, 1024, 700};
    ASSERT_TRUE(layouts.arrange(area));
    layouts.applyToForms();
    layouts.setPanelFormManager(nullptr);
    for (int32_t deck = 0; deck < 4; ++deck) {
        ASSERT_TRUE(widths.width.count(665 + deck)) << deck;
        EXPECT_LT(widths.width[665 + deck], 324) << "deck " << deck << "'s strip";
    }

    Screen screen(server.display());
    ASSERT_NE(screen.x(), nullptr);
    User user;
    writeDeckSettings(user, entry("View.Window.Size.X", 1, "1024") + entry("View.Window.Size.Y", 1, "768"));
    CellsRun run{screen, user};
    ASSERT_TRUE(run.start(server.display())) << readAll(user.out("cells.err"));
    ASSERT_EQ(run.main->width, 1024);
    size_t syncs = 0, masters = 0;
    // The master deck's MST is lit; the other three show as drawn.
    EXPECT_TRUE(eventually([&] {
        syncs = foundCount(run, server.display(), *sync);
        masters = foundCount(run, server.display(), *master);
        return syncs == 4 && masters >= 3;
    })) << syncs << " SYNC and " << masters << " MST buttons whole; "
        << keep(run.shoot(server.display()), run.main->width, run.main->height, user.out("phase.ppm"));
    EXPECT_EQ(run.close(), 0) << readAll(user.out("cells.err"));
}

TEST(SorvanePanelCells, AnEssentialDeckShowsTheScratchAreaOfItsStyle)
{
    REQUIRE_XVFB(server);
    DeckPictures pictures;
    ASSERT_TRUE(pictures.start());
    auto withLabel = [](int32_t key, const char* text) {
        return [key, text](Hcy::TKL::Form& form) {
            auto* label = dynamic_cast<Hcy::TKL::LabelControl*>(form.findControl(key));
            if (label) label->setTextString(Hcy::GP::W(text));
            return label != nullptr;
        };
    };
    // The Null device runs no timecode: the scope says so; the platter's
    // record stands at the start (not turned).
    const std::optional<Patch> scope = pictures.drawn(7620, {180, 104}, {128, 64, 176, 100},
                                                      withLabel(5, "Scratch\ndisabled"));
    const std::optional<Patch> platter = pictures.drawn(7610, {72, 108}, {4, 4, 68, 68});
    const std::optional<Patch> minimised = pictures.drawn(795, {44, 24}, {14, 4, 40, 20});
    ASSERT_TRUE(scope && platter && minimised);
    struct Case {
        int32_t style;
        const Patch& shown;
    };
    Screen screen(server.display());
    ASSERT_NE(screen.x(), nullptr);
    for (const Case& c : {Case{1, *minimised}, Case{2, *platter}, Case{3, *scope}}) {
        SCOPED_TRACE(c.style);
        User user;
        writeSettings(user, entry("Status.Deck Size", 5, "2;2") +
                                entry("Status.Platter / Scope Style", 5, std::to_string(c.style) + ";0;0;0") +
                                entry("View.Window.Size.X", 1, "1280") + entry("View.Window.Size.Y", 1, "800"));
        CellsRun run{screen, user};
        ASSERT_TRUE(run.start(server.display())) << readAll(user.out("cells.err"));
        EXPECT_TRUE(eventually([&] { return foundCount(run, server.display(), c.shown) == 1; }))
            << keep(run.shoot(server.display()), run.main->width, run.main->height, user.out("scratch.ppm"))
            << "\n" << logText(rootOf(user) / "Sorvane.log");
        for (const Patch* other : {&*minimised, &*platter, &*scope})
            if (other != &c.shown) { EXPECT_EQ(foundCount(run, server.display(), *other), 0u); }
        EXPECT_EQ(run.close(), 0) << readAll(user.out("cells.err"));
    }
}

TEST(SorvanePanelCells, WithFourEffectUnitsAndUnitOneSingleTheCompactPanelShowsItsSwitchesInANarrowCell)
{
    REQUIRE_XVFB(server);
    DeckPictures pictures;
    ASSERT_TRUE(pictures.start());
    if (!Hcy::TKL::createControl(Hcy::TKL::SliderControl::registeredTypeName()))
        Hcy::TKL::registerControlType(Hcy::TKL::SliderControl::registeredTypeName(), &Hcy::TKL::SliderControl::create);
    // Form 785 left of its knobs, as unit 1 shows it with no effect chosen:
    // its own number, the routing lamp (disabled), the menu, STO, and the
    // buttons and the on switch without captions (disabled).
    int32_t switchesEnd = 0;
    const std::optional<Patch> panel = pictures.drawn(785, {300, 42}, {0, 0, 152, 42}, [&](Hcy::TKL::Form& form) {
        for (int32_t key : {44, 45, 46, 47})
            if (Hcy::TKL::Control* w = form.findControl(key)) switchesEnd = std::max(switchesEnd, w->getRect().right);
        for (int32_t key : {1002, 1003, 1004})
            if (Hcy::TKL::Control* other = form.findControl(key)) other->setVisible(false);
        for (int32_t key : {4, 44, 45, 46, 47}) {
            Hcy::TKL::Control* w = form.findControl(key);
            if (!w) return false;
            w->setEnabled(false);
        }
        return true;
    });
    ASSERT_TRUE(panel);
    // The cell a 1,024-pixel window gives the panel holds every switch
    // (the on switch once stood at x = 298 of a 363-pixel form).
    LayoutManager layouts{Hcy::GP::FileName(), Hcy::GP::FileName()};
    ASSERT_TRUE(layouts.loadDefaultLayouts());
    Widths widths;
    layouts.setPanelFormManager(&widths);
    for (auto [id, value] : {std::pair{LP_ID_FX_COUNT_LEFT, 1}, {LP_ID_FX_COUNT_RIGHT, 1}, {LP_ID_FX_PANEL_MODE_1, 1}})
        layouts.setPropertyValue(id, value);
    LayoutRect area{0, 0, 1024, 700};
    ASSERT_TRUE(layouts.arrange(area));
    layouts.applyToForms();
    layouts.setPanelFormManager(nullptr);
    ASSERT_TRUE(widths.width.count(785));
    EXPECT_GE(widths.width[785], switchesEnd);
    EXPECT_LE(switchesEnd, 152);

    Screen screen(server.display());
    ASSERT_NE(screen.x(), nullptr);
    User user;
    writeSettings(user, entry("Status.4 FX Units", 5, "1") + entry("Status.FX Panel Mode", 5, "1;0;0;0") +
                            entry("View.Window.Size.X", 1, "1024") + entry("View.Window.Size.Y", 1, "768"));
    CellsRun run{screen, user};
    ASSERT_TRUE(run.start(server.display())) << readAll(user.out("cells.err"));
    EXPECT_TRUE(eventually([&] { return foundCount(run, server.display(), *panel) == 1; }))
        << keep(run.shoot(server.display()), run.main->width, run.main->height, user.out("fx.ppm")) << "\n"
        << logText(rootOf(user) / "Sorvane.log");
    EXPECT_EQ(run.close(), 0) << readAll(user.out("cells.err"));
}
