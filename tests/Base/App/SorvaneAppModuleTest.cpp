/*
 * Takes the Linux module through start and stop and checks what each outcome leaves behind: no
 * display, a full start, and an instance that is already running. UserFolders moves the home,
 * configuration, runtime and store folders into a temporary one, and RecordingModule notes the
 * application made and the global pointer just before. Without a display the libraries are found
 * uninitialised after start, while a refused second instance leaves the base library up until
 * stop. These tests therefore call stop after a failed start as well. A separate test checks
 * entries of the fader table.
 */
#include "Base/App/SorvaneAppModule.h"

#include "Base/App/IAppBase.h"
#include "Base/App/SorvaneAppLinux.h"
#include "Base/Audio/Mixer/LevelMappingTable.h"
#include "Base/Utils/StringTables.h"
#include "libs/gp/CrashLog.h"
#include "libs/gp/Init_GP.h"
#include "libs/gp/Registry.h"
#include "libs/gp/Resources.h"
#include "libs/tkl/Init_TKL.h"
#include "libs/uia/Init_UIA.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"
#include "tests/support/XvfbTestServer.h"

namespace {

// The user's folders of a test: a home, its configuration and a private
// runtime folder of their own.
struct UserFolders {
    // Has to stay the first member: the initialisers below use its path, and being destroyed last
    // it outlives them.
    TestSupport::TempDir dir;
    TestSupport::ScopedEnv home{"HOME", dir.path().string()};
    TestSupport::ScopedEnv config{"XDG_CONFIG_HOME", (dir.path() / "config").string()};
    TestSupport::ScopedEnv runtime{"XDG_RUNTIME_DIR", (dir.path() / "run").string()};
    UserFolders()
    {
        std::filesystem::create_directories(dir.path() / "run");
        // The XDG rules want the runtime folder open to its owner alone.
        std::filesystem::permissions(dir.path() / "run", std::filesystem::perms::owner_all);
        Hcy::GP::setUserStoreFolder((dir.path() / "config").string());
        Hcy::GP::setMachineStoreFolder((dir.path() / "machine").string(), true);
    }
    ~UserFolders()
    {
        // This body runs before the members are destroyed, so the stores let go of the folder
        // while it still exists.
        Hcy::GP::setUserStoreFolder("");
        Hcy::GP::setMachineStoreFolder("");
    }
};

class RecordingModule : public SorvaneAppModuleLinux {
public:
    SorvaneApp* createApplication() override
    {
        // Read before the base class makes the application, which enters itself as the global
        // pointer while it is constructed.
        appBaseBeforeCreating = getAppBase();
        app = SorvaneAppModuleLinux::createApplication();
        return app;
    }
    SorvaneApp* app = nullptr;
    // A mark that is compared and not followed. Since it is not null, the check for null also
    // fails if createApplication was never called.
    IAppBase* appBaseBeforeCreating = reinterpret_cast<IAppBase*>(1);
};

} // namespace

TEST(SorvaneAppModule, FaderTableEntries)
{
    const FaderTable& table = FaderTable::instance();
    EXPECT_EQ(table.entry(0), 0.0f);
    EXPECT_NEAR(table.entry(64), 0.0988, 1e-4);
    // Neighbours differ by 0.0015, fifteen times the tolerance, so a table shifted by one entry
    // would not pass.
    EXPECT_NEAR(table.entry(65), 0.1003, 1e-4);
    EXPECT_FLOAT_EQ(table.entry(259), 1.0f);
}

TEST(SorvaneAppModule, WithoutADisplayNothingIsLeftStarted)
{
    UserFolders user;
    TestSupport::ScopedEnv display("DISPLAY", nullptr);
    RecordingModule module;
    module.setInstance(&Hcy::GP::programResources());
    testing::internal::CaptureStderr();
    EXPECT_FALSE(module.start());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Sorvane needs an X display: DISPLAY is not set."), std::string::npos) << err;
    EXPECT_TRUE(module.noDisplay());
    EXPECT_EQ(module.app, nullptr) << "no application was made";
    EXPECT_FALSE(Hcy::GP::isGPLibraryInitialised());
    EXPECT_FALSE(Hcy::UIA::isUIALibraryStarted());
    EXPECT_FALSE(Hcy::TKL::isToolkitInitialised());
    // Called although start failed: it must cope with a module that started nothing.
    module.stop();
    EXPECT_FALSE(std::filesystem::exists(user.dir.path() / "Documents")) << "no data folder written";
}

TEST(SorvaneAppModule, StartsTheApplicationAndStopsEverythingAgain)
{
    REQUIRE_XVFB(server);
    UserFolders user;
    TestSupport::ScopedEnv display("DISPLAY", server.display());
    RecordingModule module;
    module.setInstance(&Hcy::GP::programResources());
    ASSERT_TRUE(module.start());
    EXPECT_EQ(module.appBaseBeforeCreating, nullptr) << "null before the application exists";
    ASSERT_NE(module.app, nullptr);
    EXPECT_EQ(getAppBase(), static_cast<IAppBase*>(module.app));
    EXPECT_EQ(module.getApplication(), module.app);
    EXPECT_TRUE(Hcy::UIA::isUIALibraryStarted());
    EXPECT_TRUE(Hcy::TKL::isToolkitInitialised());
    EXPECT_NE(Hcy::GP::crashLogFolder().find("/Sorvane 2.1.2/"), std::string::npos) << Hcy::GP::crashLogFolder();
    EXPECT_EQ(StringTable::lookup("IDS_MSG_ERR_INITWIN32"),
              u"Could not initialize Sorvane. Probably another instance is running!");

    // A second application is refused and leaves the first in place.
    Hcy::UIA::Application other;
    EXPECT_FALSE(module.setApplication(&other));
    EXPECT_EQ(module.getApplication(), module.app);

    module.stop();
    EXPECT_EQ(getAppBase(), nullptr);
    EXPECT_EQ(module.getApplication(), nullptr);
    EXPECT_FALSE(Hcy::GP::isGPLibraryInitialised());
    EXPECT_FALSE(Hcy::UIA::isUIALibraryStarted());
    EXPECT_FALSE(Hcy::TKL::isToolkitInitialised());
    // The texts go as well, so a later start in the same process begins with empty tables.
    EXPECT_EQ(StringTable::size(), 0u);
}

TEST(SorvaneAppModule, ASecondInstanceFailsItsInitAndTheModuleStillExitsInFull)
{
    REQUIRE_XVFB(server);
    UserFolders user;
    TestSupport::ScopedEnv display("DISPLAY", server.display());
    InstanceBlock first;
    // The test itself plays the first instance. It holds the block at the default path, the one
    // the module's start then finds taken.
    ASSERT_TRUE(first.acquire(InstanceBlock::defaultPath(), u""));
    RecordingModule module;
    module.setInstance(&Hcy::GP::programResources());
    testing::internal::CaptureStderr();
    EXPECT_FALSE(module.start());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Sorvane is already running: its window was asked to come to the front."), std::string::npos)
        << err;
    // Tells the two failures of start apart: both return false, and only this flag says that the
    // display was the reason.
    EXPECT_FALSE(module.noDisplay());
    EXPECT_TRUE(Hcy::GP::isGPLibraryInitialised()) << "the module's exit still runs";
    module.stop();
    EXPECT_FALSE(Hcy::GP::isGPLibraryInitialised());
    EXPECT_EQ(getAppBase(), nullptr);
}
