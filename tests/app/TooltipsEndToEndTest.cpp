// A tooltip in the running program as a new user meets it: the pointer rests
// over a panel's widget, the popup shows beside it with the widget's text of
// the tooltip table, and goes when the pointer moves on. The popup on the
// screen is compared with the popup drawn in the test's own process from the
// program's resources (picture 235, font 8, string table 217).

#include "tests/app/ProgramRun.h"
#include "tests/app/ProgramScreen.h"
#include "tests/app/ProgramSession.h"
#include "tests/support/XScreenshot.h"
#include "tests/support/XTestHand.h"
#include "tests/support/XvfbTestServer.h"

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

class Module : public Hcy::UIA::AppModule {
public:
    bool init() override { return true; }
    void exit(bool) override {}
};

// The popup as the program draws it: a panel form manager whose forms
// reach as far as the window's, showing the text at the position.
struct ExpectedPopup {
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

} // namespace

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
