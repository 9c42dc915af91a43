// A tooltip in the running program as a new user meets it: the pointer rests
// over a panel's widget, the popup shows beside it with the widget's text of
// the tooltip table, and goes when the pointer moves on. The popup on the
// screen is compared with the popup drawn in the test's own process from the
// program's resources (picture 235, font 8, string table 217), with the
// main window's font scheme applied to them as the program applies it from
// its settings ("View.Font", "View.FontSize"): font 8 is one of the skin
// fonts the scheme restyles.

#include "tests/app/RowPictures.h"
#include "tests/app/ProgramRun.h"
#include "tests/app/ProgramScreen.h"
#include "tests/app/ProgramSession.h"
#include "tests/support/XScreenshot.h"
#include "tests/support/XTestHand.h"
#include "tests/support/XvfbTestServer.h"

#include "Base/GUI/Frame/FrameFontScheme.h"
#include "Base/GUI/Panels/TooltipControl.h"
#include "Base/GUI/Panels/TooltipFormBase.h"
#include "Base/GUI/Panels/TooltipTable.h"
#include "Base/Utils/StringTables.h"
#include "libs/gp/Resources.h"
#include "libs/gp/UpdateRegion.h"
#include "libs/tkl/App.h"
#include "libs/tkl/Frame.h"
#include "libs/tkl/Init_TKL.h"
#include "libs/tkl/ResourceManager.h"
#include "libs/uia/Application.h"
#include "libs/uia/Picture.h"

#include <X11/Xlib.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <string>

using namespace ProgramRun;
using ProgramScreen::Screen;
using ProgramScreen::Shown;

namespace {

using RowPictures::Module;

constexpr uint32_t kPanelColour = 0xFF3050A0;
constexpr Hcy::UIA::Rect kPanelPlace{40, 30, 240, 130}; // in the panel area
constexpr int32_t kHeaderForm = 108;
constexpr int32_t kPreferencesButton = 14; // the left half of the panel

// A window in memory for the test's own panel form manager.
class MemoryFrame : public Hcy::TKL::Frame {
public:
    MemoryFrame(Hcy::TKL::FormManager* manager, Hcy::UIA::Size size) : Frame(nullptr, manager, false), m_size(size) {}
    Hcy::UIA::WindowBase* getNativeWindow() override { return nullptr; }
    const Hcy::UIA::WindowBase* getNativeWindow() const override { return nullptr; }
    bool hasNoWindow() const override { return false; }
    void grabKeyboard() override {}
    void releaseKeyboard() override {}
    void captureMouse() override {}
    void releaseMouse() override {}
    Hcy::UIA::Size getClientSize() const override { return m_size; }
    void setClientSize(Hcy::UIA::Size) override {}
    Hcy::UIA::Point clientToScreen(Hcy::UIA::Point p) const override { return p; }
    void invalidateAll() override {}
    void invalidateRect(const Hcy::UIA::Rect&) override {}
    void setCursor(uint32_t) override {}
    void resetCursor() override {}

private:
    Hcy::UIA::Size m_size;
};

// The popup as the program draws it: a panel form manager whose forms
// reach as far as the window's, showing the text at the position.
struct ExpectedPopup {
    // The font settings the program runs with; `scheme` false draws the
    // fonts as the resources hold them.
    Hcy::GP::String typeface;
    uint32_t listSize = FrameFontScheme::kDefaultSize;
    bool scheme = true;
    Hcy::UIA::Rect rect;
    std::vector<uint32_t> pixels; // rect's, row major, 0xAARRGGBB
    std::string why;

    bool render(Hcy::UIA::Size client, Hcy::UIA::Point position)
    {
        Hcy::GP::startRegionPool();
        Module module;
        module.setInstance(&Hcy::GP::programResources());
        const bool toolkit = Hcy::TKL::initToolkit(Hcy::TKL::kTKLInterfaceVersion, Hcy::TKL::kTKLLibraryVersion);
        const bool drawn = toolkit && draw(client, position);
        if (toolkit) Hcy::TKL::exitToolkit();
        module.setInstance(nullptr);
        Hcy::GP::endRegionPool();
        return drawn;
    }
    bool draw(Hcy::UIA::Size client, Hcy::UIA::Point position)
    {
        Hcy::TKL::ResourceManager resources;
        if (!resources.init(Hcy::TKL::App::kPictureIndexId, Hcy::TKL::App::kFontIndexId))
            return fail("the program's picture and font indexes did not open");
        StringTable::loadDefaultTables(nullptr);
        FrameFontScheme::Hooks hooks;
        hooks.fontManager = [&resources] { return resources.getFontManager(); };
        FrameFontScheme fonts(std::move(hooks));
        if (scheme) fonts.apply(typeface, listSize);
        TooltipAnswer answer;
        if (!TooltipTable::resolveText("IDS_QX4_HEADER_RIGHT_SETUP", answer)) return fail("no text in table 217");
        PanelFormManager forms;
        MemoryFrame frame(&forms, client);
        frame.setResourceManager(&resources);
        Hcy::TKL::Form area;
        area.setSize(Hcy::TKL::Size{client.width, client.height});
        area.setBackgroundColour(0xFF000000);
        forms.addForm(&area, 0, 0, client.width, client.height, true);
        forms.showTooltip(position, TooltipFormBase::joinTooltip(answer), true);
        if (!forms.tooltipControl()) return fail("no popup");
        rect = forms.tooltipControl()->getRect();
        forms.paintInto(forms.backBuffer(), false);
        const Hcy::UIA::Picture& picture = forms.backBuffer();
        for (int32_t y = rect.top; y < rect.bottom; ++y)
            for (int32_t x = rect.left; x < rect.right; ++x) pixels.push_back(picture.pixel(x, y));
        forms.hideTooltip();
        forms.removeAllForms();
        StringTable::clear();
        fonts.release();
        resources.release();
        return true;
    }
    // Whether the window shows it; the first difference in `why`.
    bool shownIn(const std::string& display, ::Window window)
    {
        TestSupport::XScreenshot shot(display, window, rect.left, rect.top, rect.width(), rect.height());
        if (!shot.valid()) return fail("no screenshot");
        size_t differing = 0;
        for (int32_t y = 0; y < rect.height(); ++y)
            for (int32_t x = 0; x < rect.width(); ++x) {
                const uint32_t argb = pixels[size_t(y) * size_t(rect.width()) + size_t(x)];
                if (shot.pixel(x, y) == shot.pixelOf(argb)) continue;
                if (differing++ == 0) {
                    char text[120];
                    std::snprintf(text, sizeof text, "at (%d, %d) of the popup: %06x where %06x belongs", x, y,
                                  shot.pixel(x, y), shot.pixelOf(argb));
                    why = text;
                }
            }
        if (differing) why = std::to_string(differing) + " pixels differ, the first " + why;
        return differing == 0;
    }
    bool fail(const std::string& text)
    {
        why = text;
        return false;
    }
};

// The first row of the window (client coordinates) in the column that shows
// the panel's colour: where the panel area's row `kPanelPlace.top` lies.
int32_t panelTop(const std::string& display, ::Window window, int32_t column, int32_t height)
{
    TestSupport::XScreenshot shot(display, window, column, 0, 1, height);
    if (!shot.valid()) return -1;
    for (int32_t y = 0; y < height; ++y)
        if (shot.pixel(0, y) == shot.pixelOf(kPanelColour)) return y;
    return -1;
}

// The program's window with the tooltip test panel, the pointer driven
// through XTest.
struct TooltipPanelRun {
    Screen& screen;
    const std::string display;
    std::optional<Shown> main;
    int32_t top = -1;
    int rootX = 0, rootY = 0;

    // Started and shown with the panel in place; false (and why) otherwise.
    bool start(User& user, Running& run, std::string& why)
    {
        run.pid = user.start("toggle", display);
        if (run.pid <= 0) return failed(why, "not started");
        eventually([&] {
            bool splash = false;
            for (const Shown& w : screen.of(run.pid)) splash = splash || w.splash;
            main = screen.mainWindow(run.pid);
            return (main && !splash) || !stillRuns(run.pid);
        });
        if (!main || !stillRuns(run.pid)) return failed(why, readAll(user.out("toggle.err")));
        eventually([&] {
            top = panelTop(display, main->id, kPanelPlace.left + kPanelPlace.width() * 3 / 4, main->height);
            return top >= 0;
        });
        if (top < 0) return failed(why, "the test panel never showed");
        ::Window child = 0;
        XTranslateCoordinates(screen.x(), main->id, DefaultRootWindow(screen.x()), 0, 0, &rootX, &rootY, &child);
        return true;
    }
    static bool failed(std::string& why, const std::string& text)
    {
        why = text;
        return false;
    }
    Hcy::UIA::Point pointer() const { return {kPanelPlace.left + 20, top + 20}; }
    // The pointer comes from elsewhere and rests over the widget.
    void restOverWidget(TestSupport::XTestHand& hand)
    {
        hand.moveTo(rootX + 600, rootY + top + 300);
        hand.moveTo(rootX + pointer().x, rootY + pointer().y);
    }
    void clickWidget(TestSupport::XTestHand& hand)
    {
        hand.moveTo(rootX + pointer().x, rootY + pointer().y);
        hand.click(1);
    }
    // A popup shown before goes (the press and the pointer's move hide
    // it), then none shows on any of the screenshots taken while the
    // pointer rests for a good many tooltip delays (a slow machine only
    // shortens the check).
    bool staysWithoutPopup(ExpectedPopup& expected)
    {
        if (!eventually([&] { return !expected.shownIn(display, main->id); })) return false;
        for (int i = 0; i < 60; ++i) {
            if (expected.shownIn(display, main->id)) return false;
            usleep(50 * 1000);
        }
        return true;
    }
};

// The null device's settings with a typeface and list size chosen.
void writeNullDeviceSettingsWithFont(const User& user, const std::string& typeface, int32_t size)
{
    writeNullDeviceSettings(user);
    const fs::path file = rootOf(user) / "Sorvane Settings.qsi";
    std::string settings = readAll(file);
    const std::string entries = "<Entry Name=\"View.Font\" Type=\"3\" Value=\"" + typeface +
                                "\"></Entry>\n<Entry Name=\"View.FontSize\" Type=\"1\" Value=\"" +
                                std::to_string(size) + "\"></Entry>\n";
    settings.insert(settings.find("<Entry Name=\"Version\""), entries);
    std::ofstream(file, std::ios::trunc) << settings;
}

} // namespace

// The font settings take effect as the program starts: the tooltip's font
// (one of the skin fonts of the main window's scheme) shows in the scheme's
// look, not in the look the resources give it.
TEST(SorvaneTooltips, TheSkinFontsShowTheSchemeOfTheFontSettingsFromTheStart)
{
    REQUIRE_XVFB(server);
    Screen screen(server.display());
    ASSERT_NE(screen.x(), nullptr);
    User user;
    // A typeface of the system's when it has one (the tooltip's font keeps
    // the built-in face whatever is chosen) and a list size of the menu's.
    const std::vector<Hcy::TKL::FontFileEntry> faces = Hcy::TKL::getAvailableFonts();
    Hcy::GP::String typeface(u"DejaVu Serif");
    for (const Hcy::TKL::FontFileEntry& face : faces) {
        const std::string name = Hcy::GP::toUtf8(face.name);
        if (!name.empty() && name.find_first_of("<>&\"'") == std::string::npos) {
            typeface = face.name;
            break;
        }
    }
    writeNullDeviceSettingsWithFont(user, Hcy::GP::toUtf8(typeface), 9);
    char panel[96];
    std::snprintf(panel, sizeof panel, "SORVANE_TEST_TOOLTIP_PANEL=%d,%d,%d,%d,%x,%d,%d", kPanelPlace.left,
                  kPanelPlace.top, kPanelPlace.width(), kPanelPlace.height(), kPanelColour, kHeaderForm,
                  kPreferencesButton);
    user.extraEnvironment.push_back(panel);
    TestSupport::XTestHand hand(server.display());
    std::string why;

    Running run;
    TooltipPanelRun program{screen, server.display(), std::nullopt};
    ASSERT_TRUE(program.start(user, run, why)) << why;
    const Hcy::UIA::Point at{program.pointer().x + 10, program.pointer().y + 20};
    const Hcy::UIA::Size client{program.main->width, program.main->height};
    ExpectedPopup styled, unstyled;
    styled.typeface = typeface;
    styled.listSize = 9;
    unstyled.scheme = false;
    ASSERT_TRUE(styled.render(client, at)) << styled.why;
    ASSERT_TRUE(unstyled.render(client, at)) << unstyled.why;
    ASSERT_TRUE(styled.rect != unstyled.rect || styled.pixels != unstyled.pixels)
        << "the scheme leaves the tooltip's font as it was: nothing to tell apart";
    program.restOverWidget(hand);
    EXPECT_TRUE(eventually([&] { return styled.shownIn(server.display(), program.main->id); })) << styled.why;
    EXPECT_FALSE(unstyled.shownIn(server.display(), program.main->id)) << "the resources' own look showed";
    screen.askToClose(program.main->id);
    EXPECT_EQ(waitForExit(run.pid), 0) << readAll(user.out("toggle.err"));
}

// "Tool Tips Toggle" in the running program: the test panel's switch is
// bound to it through the application's panel engine. Clicked once, no
// tooltip shows and the switch's state is kept over a restart; in the next
// run the tooltips stay off until the user clicks the switch again.
TEST(SorvaneTooltips, TheUserSwitchesTooltipsOffAndTheNextRunKeepsThemOffUntilSwitchedOn)
{
    REQUIRE_XVFB(server);
    Screen screen(server.display());
    ASSERT_NE(screen.x(), nullptr);
    User user;
    writeNullDeviceSettings(user);
    char panel[96];
    std::snprintf(panel, sizeof panel, "SORVANE_TEST_TOOLTIP_PANEL=%d,%d,%d,%d,%x,%d,%d", kPanelPlace.left,
                  kPanelPlace.top, kPanelPlace.width(), kPanelPlace.height(), kPanelColour, kHeaderForm,
                  kPreferencesButton);
    user.extraEnvironment.push_back(panel);
    TestSupport::XTestHand hand(server.display());
    std::string why;

    {
        Running run;
        TooltipPanelRun program{screen, server.display(), std::nullopt};
        ASSERT_TRUE(program.start(user, run, why)) << why;
        ExpectedPopup expected;
        ASSERT_TRUE(expected.render(Hcy::UIA::Size{program.main->width, program.main->height},
                                    Hcy::UIA::Point{program.pointer().x + 10, program.pointer().y + 20}))
            << expected.why;
        program.restOverWidget(hand);
        ASSERT_TRUE(eventually([&] { return expected.shownIn(server.display(), program.main->id); }))
            << "tooltips are on at first: " << expected.why;
        program.clickWidget(hand);
        program.restOverWidget(hand);
        EXPECT_TRUE(program.staysWithoutPopup(expected)) << "a tooltip showed while switched off";
        screen.askToClose(program.main->id);
        ASSERT_EQ(waitForExit(run.pid), 0) << readAll(user.out("toggle.err"));
    }
    EXPECT_EQ(storedSetting(user, "Status.Tool Tips Toggle"), "0");

    {
        Running run;
        TooltipPanelRun program{screen, server.display(), std::nullopt};
        ASSERT_TRUE(program.start(user, run, why)) << why;
        ExpectedPopup expected;
        ASSERT_TRUE(expected.render(Hcy::UIA::Size{program.main->width, program.main->height},
                                    Hcy::UIA::Point{program.pointer().x + 10, program.pointer().y + 20}))
            << expected.why;
        program.restOverWidget(hand);
        EXPECT_TRUE(program.staysWithoutPopup(expected)) << "the stored switch was not applied";
        // Switched on again: the popup shows once the pointer rests.
        program.clickWidget(hand);
        program.restOverWidget(hand);
        EXPECT_TRUE(eventually([&] { return expected.shownIn(server.display(), program.main->id); }))
            << expected.why;
        screen.askToClose(program.main->id);
        ASSERT_EQ(waitForExit(run.pid), 0) << readAll(user.out("toggle.err"));
    }
    EXPECT_EQ(storedSetting(user, "Status.Tool Tips Toggle"), "1");
}

TEST(SorvaneTooltips, ThePointerRestingOverAWidgetShowsItsTooltipAndMovingOnRemovesIt)
{
    REQUIRE_XVFB(server);
    Screen screen(server.display());
    ASSERT_NE(screen.x(), nullptr);
    User user;
    writeNullDeviceSettings(user);
    char panel[96];
    std::snprintf(panel, sizeof panel, "SORVANE_TEST_TOOLTIP_PANEL=%d,%d,%d,%d,%x,%d,%d", kPanelPlace.left,
                  kPanelPlace.top, kPanelPlace.width(), kPanelPlace.height(), kPanelColour, kHeaderForm,
                  kPreferencesButton);
    user.extraEnvironment.push_back(panel);

    Running run;
    run.pid = user.start("tooltips", server.display());
    ASSERT_GT(run.pid, 0);
    std::optional<Shown> main;
    ASSERT_TRUE(eventually([&] {
        bool splash = false;
        for (const Shown& w : screen.of(run.pid)) splash = splash || w.splash;
        main = screen.mainWindow(run.pid);
        return (main && !splash) || !stillRuns(run.pid);
    }));
    ASSERT_TRUE(main && stillRuns(run.pid)) << readAll(user.out("tooltips.err"));

    // Where the panel shows (below the menu bar), then where the window is.
    int32_t top = -1;
    ASSERT_TRUE(eventually([&] {
        top = panelTop(server.display(), main->id, kPanelPlace.left + kPanelPlace.width() * 3 / 4, main->height);
        return top >= 0;
    })) << "the test panel never showed";
    int rootX = 0, rootY = 0;
    ::Window child = 0;
    XTranslateCoordinates(screen.x(), main->id, DefaultRootWindow(screen.x()), 0, 0, &rootX, &rootY, &child);

    // The pointer rests over the widget (the panel's left half).
    const Hcy::UIA::Point pointer{kPanelPlace.left + 20, top + 20};
    ExpectedPopup expected;
    ASSERT_TRUE(expected.render(Hcy::UIA::Size{main->width, main->height},
                                Hcy::UIA::Point{pointer.x + 10, pointer.y + 20}))
        << expected.why;
    TestSupport::XTestHand hand(server.display());
    hand.moveTo(rootX + 600, rootY + top + 300);
    hand.moveTo(rootX + pointer.x, rootY + pointer.y);
    EXPECT_TRUE(eventually([&] { return expected.shownIn(server.display(), main->id); })) << expected.why;

    // Moving on to the panel's right half (no entry there) removes it.
    hand.moveTo(rootX + kPanelPlace.left + kPanelPlace.width() - 10, rootY + top + 20);
    EXPECT_TRUE(eventually([&] { return !expected.shownIn(server.display(), main->id); }));

    screen.askToClose(main->id);
    EXPECT_EQ(waitForExit(run.pid), 0) << readAll(user.out("tooltips.err"));
}
