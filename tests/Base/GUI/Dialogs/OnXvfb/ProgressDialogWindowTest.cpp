// The progress dialog drawn on an X server of the test's own, with the
// program's own resources (the dialog font): the window shows while the
// task runs, its text is drawn, its bar follows the position the task
// reports, Escape asks the task to stop without ending the dialog, and the
// dialog goes when the task ends.

#include "Base/GUI/Dialogs/ProgressDialog.h"

#include "libs/gp/Resources.h"
#include "libs/tkl/Init_TKL.h"
#include "libs/uia/Application.h"
#include "libs/uia/AsyncEvent.h"
#include "libs/uia/DisplayX11.h"
#include "libs/uia/KeyTables.h"
#include "libs/uia/Monitors.h"
#include "libs/uia/WindowImpl.h"
#include "tests/support/XScreenshot.h"
#include "tests/support/XTestHand.h"
#include "tests/support/XvfbTestServer.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace {

class ProgramModule : public Hcy::UIA::AppModule {
public:
    bool init() override { return true; }
    void exit(bool) override {}
};

class TestApplication : public Hcy::UIA::Application {};

class ProgressDialogOnXvfb : public ::testing::Test {
protected:
    void SetUp() override
    {
        module.setInstance(&Hcy::GP::programResources());
        ASSERT_TRUE(Hcy::UIA::createAsyncEventWindow());
        Hcy::UIA::DETAIL::setWindowBackend(Hcy::UIA::DETAIL::WindowBackend::X11);
        ASSERT_TRUE(Hcy::UIA::registerWindowClasses());
        Hcy::UIA::initKeyTables();
        application = new TestApplication;
        ASSERT_TRUE(module.setApplication(application));
    }
    void TearDown() override
    {
        if (Hcy::TKL::isToolkitInitialised()) Hcy::TKL::exitToolkit();
        Hcy::UIA::disconnectDisplayX11();
        Hcy::UIA::refreshMonitors();
        server.reset();
        module.destroyApplication();
        Hcy::UIA::destroyAsyncEventWindow();
    }
    bool start()
    {
        if (!Hcy::TKL::initToolkit(Hcy::TKL::kTKLInterfaceVersion, Hcy::TKL::kTKLLibraryVersion)) return false;
        server = std::make_unique<TestSupport::XvfbTestServer>();
        if (!server->running()) return false;
        if (!Hcy::UIA::connectDisplayX11(server->display().c_str())) return false;
        Hcy::UIA::refreshMonitors();
        Hcy::UIA::refreshKeyLayout();
        return true;
    }

    ProgramModule module;
    TestApplication* application = nullptr;
    std::unique_ptr<TestSupport::XvfbTestServer> server;
};

// Waits (generously: other builds share the machine) for the condition.
bool waitFor(const std::function<bool()>& condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

bool viewable(const std::string& display, uint64_t window)
{
    Display* connection = XOpenDisplay(display.c_str());
    if (!connection) return false;
    XWindowAttributes attributes{};
    const bool shown = XGetWindowAttributes(connection, window, &attributes) && attributes.map_state == IsViewable;
    XCloseDisplay(connection);
    return shown;
}

// The task's side: it looks at the screen between its reports.
class ScreenCheckingTask : public ProgressDialogSink {
public:
    explicit ScreenCheckingTask(std::string display) : m_display(std::move(display)) {}

    void onProgressTask(ProgressDialog& dialog) override
    {
        shown = waitFor([&] { return dialog.windowHandle() != 0 && viewable(m_display, dialog.windowHandle()); });
        if (!shown) return;
        window = dialog.windowHandle();
        using D = ProgressDialog;
        const int y = (D::kBarTop + D::kBarBottom) / 2;
        const int quarter = D::kBarLeft + (D::kBarRight - D::kBarLeft) / 4;
        const int threeQuarters = D::kBarLeft + 3 * (D::kBarRight - D::kBarLeft) / 4;
        const int last = D::kBarRight - 2;

        // Half way: the first quarter filled, the fourth still empty.
        dialog.setProgressRange(300);
        dialog.setProgressPosition(150);
        halfWay = waitFor([&] {
            return is(quarter, y, D::kBarFillColour) && is(threeQuarters, y, D::kBarTrackColour) &&
                   is(D::kBarLeft - 4, y, D::kBackgroundColour);
        });
        // The whole range: full.
        dialog.setProgressPosition(300);
        full = waitFor([&] { return is(last, y, D::kBarFillColour); });
        // Without a total a block walks: first at the left, after 15 steps
        // at the right.
        dialog.setProgressRange(0);
        blockLeft = waitFor([&] { return is(D::kBarLeft + 1, y, D::kBarFillColour) && is(last, y, D::kBarTrackColour); });
        for (int i = 0; i < 15; ++i) dialog.stepProgress();
        blockRight = waitFor([&] { return is(D::kBarLeft + 1, y, D::kBarTrackColour) && is(last, y, D::kBarFillColour); });

        // The status text is drawn in the text's band, on the background.
        dialog.setStatusText(u"Loading Collection...");
        textDrawn = waitFor([&] {
            TestSupport::XScreenshot shot(m_display, window, D::kTextLeft, D::kTextTop, D::kTextRight - D::kTextLeft,
                                          D::kTextBottom - D::kTextTop);
            if (!shot.valid()) return false;
            int differing = 0;
            for (int j = 0; j < shot.height(); ++j)
                for (int i = 0; i < shot.width(); ++i)
                    differing += shot.pixel(i, j) != shot.pixelOf(D::kBackgroundColour);
            return differing > 40;
        });

        // Escape asks the task to stop; the dialog stays until it has.
        TestSupport::XTestHand hand(m_display);
        cancelled = waitFor([&] {
            hand.tap(XK_Escape);
            return dialog.isCancelled();
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        shownAfterEscape = viewable(m_display, window) && dialog.windowHandle() == window;
    }

    bool shown = false, halfWay = false, full = false, blockLeft = false, blockRight = false, textDrawn = false;
    bool cancelled = false, shownAfterEscape = false;
    uint64_t window = 0;

private:
    bool is(int x, int y, uint32_t argb) const
    {
        TestSupport::XScreenshot shot(m_display, window, x, y, 1, 1);
        return shot.valid() && shot.pixel(0, 0) == shot.pixelOf(argb);
    }

    std::string m_display;
};

} // namespace

TEST_F(ProgressDialogOnXvfb, TheDialogShowsItsTextAndTheBarFollowsTheTask)
{
    if (!start()) GTEST_SKIP() << "Xvfb unavailable";
    ProgressDialog dialog(1);
    ScreenCheckingTask task(server->display());
    dialog.addSink(&task);
    ASSERT_TRUE(dialog.startWorkerThread({u"Loading Track Collection"}));
    ASSERT_TRUE(task.shown) << "the dialog never showed";
    EXPECT_TRUE(task.halfWay);
    EXPECT_TRUE(task.full);
    EXPECT_TRUE(task.blockLeft);
    EXPECT_TRUE(task.blockRight);
    EXPECT_TRUE(task.textDrawn);
    EXPECT_TRUE(task.cancelled);
    EXPECT_TRUE(task.shownAfterEscape);
    EXPECT_GT(dialog.refreshCount(), 3);
    // Gone with its task.
    EXPECT_EQ(dialog.windowHandle(), 0u);
}
