// The effect units' captions at start in the running program: a user whose
// settings hold an effect list and unit 1's choice from the last run finds
// the unit running that effect and its panel naming it. The expected
// picture is the compact single panel (785) drawn in the test's process from
// the program's resources, its effect menu captioned with the effect's
// name as the effect itself gives it.

#include "tests/app/DeckPictures.h"
#include "tests/app/ProgramRun.h"
#include "tests/app/ProgramScreen.h"
#include "tests/app/ProgramSession.h"
#include "tests/support/XScreenshot.h"
#include "tests/support/XvfbTestServer.h"

#include "libs/fx4/FX4Effect.h"
#include "libs/fx4/FX4EffectFactory.h"
#include "libs/fx4/FX4EffectTypes.h"
#include "libs/gp/String.h"
#include "libs/tkl/ButtonMenuControl.h"
#include "libs/tkl/ControlFactory.h"
#include "libs/tkl/SliderControl.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <optional>
#include <string>

using namespace ProgramRun;
using namespace DeckScreen;
using ProgramScreen::Screen;
using ProgramScreen::Shown;

namespace {

constexpr auto entry = &ProgramRun::settingsEntry;

void writeSettings(const User& user, const std::string& more)
{
    writeNullDeviceSettings(user, more);
}

// The name an effect gives its panels' menu caption (its knob 0).
std::string menuName(int32_t type)
{
    Hcy::FX4::initEffectFactory();
    std::unique_ptr<Hcy::FX4::FX4Effect> effect(Hcy::FX4::createEffect(type));
    const char* name = effect ? effect->getKnobName(0) : nullptr;
    return name ? std::string(name) : std::string();
}

} // namespace

TEST(SorvaneEffectCaptions, AStoredEffectListAndUnitChoiceComeBackAtStartAndTheCompactPanelNamesTheEffect)
{
    REQUIRE_XVFB(server);
    // The second of two stored types: a position the selector's start-up
    // range (0..1) would clamp away.
    const int32_t type = Hcy::FX4::DelayType;
    const std::string name = menuName(type);
    ASSERT_FALSE(name.empty());

    DeckPictures pictures;
    ASSERT_TRUE(pictures.start());
    if (!Hcy::TKL::createControl(Hcy::TKL::SliderControl::registeredTypeName()))
        Hcy::TKL::registerControlType(Hcy::TKL::SliderControl::registeredTypeName(), &Hcy::TKL::SliderControl::create);
    std::optional<Patch> named, unnamed;
    {
        // Only the menu's own cell is compared: the knobs and buttons beside
        // it carry the effect's other captions and values.
        Hcy::UIA::Rect cell{};
        pictures.drawn(785, {300, 42}, {0, 0, 152, 42}, [&](Hcy::TKL::Form& form) -> bool {
            if (Hcy::TKL::Control* widget = form.findControl(5)) cell = widget->getRect();
            return true;
        });
        ASSERT_GT(cell.right, cell.left);
        // The menu is a switch whose value is the unit's position in the
        // list: a chosen effect draws it on.
        auto part = [&](const std::string& caption, int32_t position) {
            return pictures.drawn(785, {300, 42}, cell, [&](Hcy::TKL::Form& form) -> bool {
                auto* widget = dynamic_cast<Hcy::TKL::ButtonMenuControl*>(form.findControl(5));
                if (!widget) return false;
                widget->setSelectedIndex(position);
                widget->setTextString(Hcy::GP::W(caption));
                return true;
            });
        };
        named = part(name, 2);
        unnamed = part("", 2);
    }
    ASSERT_TRUE(named && unnamed);
    ASSERT_NE(named->pixels, unnamed->pixels);

    Screen screen(server.display());
    ASSERT_NE(screen.x(), nullptr);
    User user;
    writeSettings(user, entry("Audio.FX.Selection", 5, std::to_string(Hcy::FX4::GaterType) + ";" + std::to_string(type)) +
                            entry("Status.Effect Select", 5, "2;0;0;0") + entry("Status.4 FX Units", 5, "1") +
                            entry("Status.FX Panel Mode", 5, "1;0;0;0") + entry("View.Window.Size.X", 1, "1024") +
                            entry("View.Window.Size.Y", 1, "768"));
    const pid_t pid = user.start("fxcaptions", server.display(), {});
    const std::optional<Shown> main = startedMainWindow(screen, user, pid);
    ASSERT_TRUE(main) << readAll(user.out("fxcaptions.err"));
    auto shot = [&] { return TestSupport::XScreenshot(server.display(), main->id, 0, 0, main->width, main->height); };
    auto count = [&](const Patch& patch) {
        const auto picture = shot();
        return picture.valid() ? find(picture, main->width, main->height, patch, false).size() : size_t(0);
    };
    EXPECT_TRUE(eventually([&] { return count(*named) == 1; }))
        << keep(shot(), main->width, main->height, user.out("fxcaptions.ppm")) << "\n"
        << logText(rootOf(user) / "Sorvane.log");
    screen.askToClose(main->id);
    EXPECT_EQ(waitForExit(pid), 0) << readAll(user.out("fxcaptions.err"));
    // The quit keeps what came back: the list and the unit's position.
    const std::string kept = readAll(rootOf(user) / "Sorvane Settings.qsi");
    EXPECT_NE(kept.find("Name=\"Status.Effect Select\" Type=\"5\" Value=\"2;"), std::string::npos) << kept;
}
