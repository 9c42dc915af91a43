#pragma once
// What the tests that start the application on a private X server share:
// the user's folders, registry stores and root folder in the test's own
// folder, the windowing library and the toolkit started as the program's
// module starts them, a presenter that answers the start's messages at
// once (and keeps them), and the connection to the server.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Base/App/SorvaneAppLinux.h"
#include "Base/GUI/Dialogs/MessageDialog.h"
#include "libs/gp/Registry.h"
#include "libs/gp/Resources.h"
#include "libs/tkl/Init_TKL.h"
#include "libs/uia/Application.h"
#include "libs/uia/AsyncEvent.h"
#include "libs/uia/DisplayX11.h"
#include "libs/uia/KeyTables.h"
#include "libs/uia/Monitors.h"
#include "libs/uia/WindowImpl.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"
#include "tests/support/XvfbTestServer.h"

namespace AppOnXvfb {

class Module : public Hcy::UIA::AppModule {
public:
    bool init() override { return true; }
    void exit(bool) override {}
};

// A message of the start is answered at once (and kept), so no test waits
// for a user.
class AnsweringPresenter : public MessageDialogPresenter {
public:
    bool present(const MessageDialog& dialog, const Hcy::GP::String&, int32_t& result, bool&) override
    {
        texts.push_back(dialog.text());
        result = dialog.acceptResult();
        return true;
    }
    std::vector<Hcy::GP::String> texts;
};

class Fixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The start-up reads and makes the user's folders and registry
        // values: all of them in the test's own folder.
        Hcy::GP::setUserStoreFolder((dir / "registry-user").string());
        Hcy::GP::setMachineStoreFolder((dir / "registry-machine").string());
        const std::string name = ::testing::UnitTest::GetInstance()->current_test_suite()->name();
        Hcy::GP::Registry::open(name.c_str(), name.c_str());
        Hcy::GP::Registry::writeString("RootDirectory", Hcy::GP::W(root.string()), 0);
        std::filesystem::create_directories(root);
        setMessageDialogPresenter(&presenter);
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
        setMessageDialogPresenter(nullptr);
        Hcy::GP::Registry::close();
        Hcy::GP::setUserStoreFolder("");
        Hcy::GP::setMachineStoreFolder("");
    }
    // The test's server reached, its monitors and key layout read; false
    // without a server.
    bool connect()
    {
        if (!server->running() || !Hcy::UIA::connectDisplayX11(server->display().c_str())) return false;
        Hcy::UIA::refreshMonitors();
        Hcy::UIA::refreshKeyLayout();
        return true;
    }

    TestSupport::TempDir dir;
    std::filesystem::path root = dir / "data";
    TestSupport::ScopedEnv home{"HOME", (dir / "home").string()};
    TestSupport::ScopedEnv config{"XDG_CONFIG_HOME", (dir / "config").string()};
    TestSupport::ScopedEnv data{"XDG_DATA_HOME", (dir / "share").string()};
    AnsweringPresenter presenter;
    Module module;
    std::unique_ptr<TestSupport::XvfbTestServer> server;
};

// The application with the exit's steps watched: each step's name is kept,
// in order, and `onStep` looks at the application as the step is reached
// (the application is deleted at the end; what it sees is kept outside).
class StepWatchingApp : public SorvaneAppLinux {
public:
    using Watch = std::function<void(const std::string& step, SorvaneAppLinux& app)>;
    StepWatchingApp(std::vector<std::string>& steps, Watch onStep) : m_steps(steps), m_onStep(std::move(onStep)) {}
    void installDialogs() override {}
    void onShutDownStep(const char* step) override
    {
        const std::string name = step;
        m_steps.push_back(name);
        if (m_onStep) m_onStep(name, *this);
        SorvaneAppLinux::onShutDownStep(step);
    }

private:
    std::vector<std::string>& m_steps;
    Watch m_onStep;
};

} // namespace AppOnXvfb
