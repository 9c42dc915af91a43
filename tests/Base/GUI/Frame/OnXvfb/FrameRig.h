#pragma once
// The main window's tests on an X server of their own: the program's own
// resources (the strip and popup forms, their pictures and fonts), the
// toolkit application over them, the X11 window backend, and the helpers to
// click as a user through XTest.

#include "libs/tkl/ControlFactory.h"
#include "libs/tkl/PanelSubFormControl.h"
#include "libs/tkl/SliderControl.h"
#include "libs/gp/Resources.h"
#include "libs/tkl/App.h"
#include "libs/tkl/ControlFactory.h"
#include "libs/tkl/Init_TKL.h"
#include "libs/tkl/LevelMeterClipControl.h"
#include "libs/tkl/SliderControl.h"
#include "libs/uia/Application.h"
#include "libs/uia/AsyncEvent.h"
#include "libs/uia/DisplayX11.h"
#include "libs/uia/Events.h"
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
#include <vector>

namespace FrameRig {

class Module : public Hcy::UIA::AppModule {
public:
    bool init() override { return true; }
    void exit(bool) override {}
};

// The toolkit application; it hears the menu updates the window runs.
class Application : public Hcy::TKL::App {
public:
    bool handleEvent(int32_t type, void* event) override
    {
        if (type == Hcy::UIA::EventMenuUpdate) ++menuUpdates;
        return Hcy::TKL::App::handleEvent(type, event);
    }
    int menuUpdates = 0;
};

class OnXvfb : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Hcy::UIA::createAsyncEventWindow());
        Hcy::UIA::DETAIL::setWindowBackend(Hcy::UIA::DETAIL::WindowBackend::X11);
        ASSERT_TRUE(Hcy::UIA::registerWindowClasses());
        Hcy::UIA::initKeyTables();
        module.setInstance(&Hcy::GP::programResources());
        ASSERT_TRUE(Hcy::TKL::initToolkit(Hcy::TKL::kTKLInterfaceVersion, Hcy::TKL::kTKLLibraryVersion));
        // The control types the program's start registers for its panel
        // forms (their knobs, faders and meters are sub-types of the
        // toolkit's records, and the tab host).
        Hcy::TKL::registerControlTypeByFunction(&Hcy::TKL::SliderControl::registeredTypeName,
                                                &Hcy::TKL::SliderControl::create);
        Hcy::TKL::registerControlTypeByFunction(&Hcy::TKL::LevelMeterClipControl::registeredTypeName,
                                                &Hcy::TKL::LevelMeterClipControl::create);
        Hcy::TKL::registerControlType(Hcy::TKL::TabSubFormControl::registeredTypeName(),
                                      &Hcy::TKL::TabSubFormControl::create);
        application = new Application;
        ASSERT_TRUE(module.setApplication(application));
        server = std::make_unique<TestSupport::XvfbTestServer>();
    }
    void TearDown() override
    {
        Hcy::UIA::disconnectDisplayX11();
        Hcy::UIA::refreshMonitors();
        server.reset();
        module.destroyApplication();
        if (Hcy::TKL::isToolkitInitialised()) Hcy::TKL::exitToolkit();
        module.setInstance(nullptr);
        Hcy::UIA::destroyAsyncEventWindow();
    }
    // The server runs and the application has its resources.
    bool start()
    {
        if (!server->running()) return false;
        if (!Hcy::UIA::connectDisplayX11(server->display().c_str())) return false;
        Hcy::UIA::refreshMonitors();
        Hcy::UIA::refreshKeyLayout();
        return application->init();
    }
    static void settle()
    {
        Hcy::UIA::DETAIL::processDisplayEventsX11();
        XSync(Hcy::UIA::displayX11(), False);
    }
    // A click at a point of a window's client area, as the user makes it.
    void clickAt(const Hcy::UIA::WindowBase& window, Hcy::UIA::Point point)
    {
        window.clientToScreen(point);
        TestSupport::XTestHand hand(server->display());
        hand.moveTo(point.x, point.y);
        hand.click(1);
    }

    Module module;
    Application* application = nullptr;
    std::unique_ptr<TestSupport::XvfbTestServer> server;
};

} // namespace FrameRig
