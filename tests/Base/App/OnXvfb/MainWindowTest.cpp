// The application's main window on an X server of the test's own: its menu
// bar drawn at the top, and a user who chooses File, Exit ends the program
// as closing the window would.

#include "Base/App/MainMenu.h"
#include "Base/App/SorvaneAppLinux.h"
#include "Base/GUI/Frame/DrawnMenu.h"
#include "Base/GUI/Frame/FrameWindow.h"

#include "libs/gp/Resources.h"
#include "libs/tkl/Init_TKL.h"
#include "libs/uia/AsyncEvent.h"
#include "libs/uia/DisplayX11.h"
#include "libs/uia/KeyTables.h"
#include "libs/uia/Monitors.h"
#include "libs/uia/WindowImpl.h"
#include "libs/uia/WindowImplX11.h"
#include "tests/libs/uia/WindowProbe.h"
#include "tests/support/XScreenshot.h"
#include "tests/support/XTestHand.h"
#include "tests/support/XvfbTestServer.h"

#include <X11/Xlib.h>
#include <gtest/gtest.h>

#include <memory>
#include <set>

namespace {

class Module : public Hcy::UIA::AppModule {
public:
    bool init() override { return true; }
    void exit(bool) override {}
};

class MainWindowOnXvfb : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Hcy::UIA::createAsyncEventWindow());
        Hcy::UIA::DETAIL::setWindowBackend(Hcy::UIA::DETAIL::WindowBackend::X11);
        ASSERT_TRUE(Hcy::UIA::registerWindowClasses());
        Hcy::UIA::initKeyTables();
        module.setInstance(&Hcy::GP::programResources());
        ASSERT_TRUE(Hcy::TKL::initToolkit(Hcy::TKL::kTKLInterfaceVersion, Hcy::TKL::kTKLLibraryVersion));
        server = std::make_unique<TestSupport::XvfbTestServer>();
    }
    void TearDown() override
    {
        module.destroyApplication();
        Hcy::UIA::disconnectDisplayX11();
        Hcy::UIA::refreshMonitors();
        server.reset();
        Hcy::TKL::exitToolkit();
        module.setInstance(nullptr);
        Hcy::UIA::destroyAsyncEventWindow();
    }
    bool start()
    {
        if (!server->running() || !Hcy::UIA::connectDisplayX11(server->display().c_str())) return false;
        Hcy::UIA::refreshMonitors();
        Hcy::UIA::refreshKeyLayout();
        app = new SorvaneAppLinux;
        if (!module.setApplication(app)) return false;
        // The toolkit's part of the start: the resource manager opens the
        // program's picture and font indexes.
        return app->Hcy::TKL::App::init();
    }
    void clickAt(const Hcy::UIA::WindowBase& window, Hcy::UIA::Point point)
    {
        window.clientToScreen(point);
        TestSupport::XTestHand hand(server->display());
        hand.moveTo(point.x, point.y);
        hand.click(1);
    }
    static Hcy::UIA::Point centre(const Hcy::UIA::Rect& r) { return {(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }

    Module module;
    SorvaneAppLinux* app = nullptr;
    std::unique_ptr<TestSupport::XvfbTestServer> server;
};

} // namespace

TEST_F(MainWindowOnXvfb, FileExitChosenByTheUserEndsTheProgramAsClosingTheWindowWould)
{
    if (!start()) GTEST_SKIP() << "Xvfb unavailable";
    app->buildMenuBar();
    FrameWindow* window = app->createMainWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(app->Hcy::UIA::Application::getMainWindow(), window) << "the application's main window";
    EXPECT_TRUE(window->getCaptureOnButton());
    EXPECT_EQ(reinterpret_cast<uintptr_t>(static_cast<IAppBase*>(app)->getMainWindow()), window->getNativeHandle())
        << "a device's control panel opens over it";
    window->setVisible(true);
    MenuBarStrip& strip = window->menuBar();
    ASSERT_EQ(strip.titleCount(), 3);
    EXPECT_EQ(strip.titleText(0), u"File");
    EXPECT_EQ(strip.titleText(1), u"View");
    EXPECT_EQ(strip.titleText(2), u"Help");

    // The strip on the screen: the titles' text is drawn over the strip.
    ASSERT_TRUE(WindowTests::pumpUntil([&] {
        Hcy::UIA::DETAIL::processDisplayEventsX11();
        XSync(Hcy::UIA::displayX11(), False);
        const Hcy::UIA::Rect help = strip.titleRect(2);
        TestSupport::XScreenshot shot(server->display(), window->getNativeHandle(), help.left, help.top,
                                      help.width(), help.height());
        if (!shot.valid()) return false;
        std::set<uint32_t> colours;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x) colours.insert(shot.pixel(x, y));
        return colours.size() > 3;
    }));

    clickAt(*window, centre(strip.titleRect(0)));
    ASSERT_TRUE(WindowTests::pumpUntil([&] { return strip.openPopup() && strip.openPopup()->isVisible(); }));
    MenuPopup& file = *strip.openPopup();
    ASSERT_EQ(file.rows().size(), 5u);
    EXPECT_EQ(file.rows()[4].text, u"Exit");
    EXPECT_EQ(file.rows()[4].commandId, MainMenu::kExit);
    EXPECT_FALSE(app->isQuitRequested());

    clickAt(file, centre(file.rows()[4].rect));
    ASSERT_TRUE(WindowTests::pumpUntil([&] { return app->isQuitRequested(); }));
    EXPECT_EQ(window->getImpl(), nullptr) << "the main window was closed";
    EXPECT_EQ(app->Hcy::UIA::Application::getMainWindow(), nullptr);
}
