// The start-up's steps that join the application to services around it:
// what the collection load's completion runs (the factory settings copied,
// the background jobs started), the MP4 decoder check, the volume changes
// passed on to the application's listeners, and the effects manager's part
// in the settings written at quit.

#include "tests/Base/App/AppShellRig.h"

#include "Base/Audio/Effects/EffectsManager.h"
#include "Base/Audio/Streams/MediaDecoders.h"
#include "Base/Database/Scheduler.h"
#include "Base/Settings/SettingValue.h"
#include "Base/Settings/SettingsStore.h"
#include "Base/Settings/SorvanePaths.h"
#include "libs/gp/FileSystem.h"
#include "libs/gp/Volumes.h"
#include "tests/support/LogCapture.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

class StartupSteps : public AppShellTest::Rig {
protected:
    void SetUp() override
    {
        AppShellTest::Rig::SetUp();
        // The factory settings live under the installation's share folder.
        Hcy::GP::setInstallPrefix(Hcy::GP::W((dir.path() / "prefix").string()));
        SorvanePaths& paths = *app->folders();
        paths.init(Hcy::GP::FileName(), nullptr);
        paths.setRoot(Hcy::GP::FileName(Hcy::GP::W((dir.path() / "root").string() + "/")));
        factory = Hcy::GP::toUtf8(paths.path(SorvanePaths::FactorySettings).fullPath());
        userDefaults = Hcy::GP::toUtf8(paths.path(SorvanePaths::UserDefaultSettings).fullPath());
    }
    void TearDown() override
    {
        AppShellTest::Rig::TearDown();
        Hcy::GP::setInstallPrefix(Hcy::GP::String());
    }
    static void write(const fs::path& file, const std::string& text)
    {
        fs::create_directories(file.parent_path());
        std::ofstream(file) << text;
    }
    static std::string read(const fs::path& file)
    {
        std::ifstream in(file);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    fs::path factory, userDefaults;
};

} // namespace

// Every completed collection load copies the factory settings over the
// user's default settings; the background jobs wait for the first one.
TEST_F(StartupSteps, TheLoadsCompletionUpdatesTheSettingsFilesAndStartsTheBackgroundJobs)
{
    ASSERT_FALSE(factory.empty());
    ASSERT_FALSE(userDefaults.empty());
    write(factory / "Audio" / "Null.qsi", "factory audio");
    write(userDefaults / "Audio" / "Null.qsi", "the user's old copy");
    ASSERT_NE(app->getScheduler(), nullptr);
    EXPECT_FALSE(app->getScheduler()->isRunning()) << "no job runs while the program starts";

    app->onStartupComplete();
    EXPECT_EQ(read(userDefaults / "Audio" / "Null.qsi"), "factory audio");
    EXPECT_TRUE(app->getScheduler()->isRunning());

    // A later load (a reload of the collection) updates them again.
    write(factory / "Keyboard" / "Default.qsi", "keys");
    app->onStartupComplete();
    EXPECT_EQ(read(userDefaults / "Keyboard" / "Default.qsi"), "keys");
}

TEST_F(StartupSteps, AMissingFactoryFolderIsLoggedAndTheStartCompletesAllTheSame)
{
    TestSupport::LogCapture log;
    app->onStartupComplete();
    EXPECT_EQ(log.count("Could not locate factory settings folder: " + factory.string()), 1u);
    EXPECT_TRUE(app->isStarted());
    EXPECT_TRUE(app->getScheduler()->isRunning());
}

TEST_F(StartupSteps, AStartCompletedWhileTheProgramQuitsStartsNoJob)
{
    app->markQuit();
    app->onStartupComplete();
    EXPECT_FALSE(app->getScheduler()->isRunning());
}

namespace {

// Answers "aac" as the decoder lookup is told.
bool g_aacPresent = false;
bool lookupDecoder(const char* name) { return std::string(name) != "aac" || g_aacPresent; }

} // namespace

TEST_F(StartupSteps, WithoutTheAacDecoderTheStartSaysSoInTheLogAndGoesOn)
{
    stopMediaDecoders();
    for (bool present : {false, true}) {
        g_aacPresent = present;
        ASSERT_TRUE(startMediaDecoders(&lookupDecoder));
        TestSupport::LogCapture log;
        EXPECT_EQ(app->checkMp4Decoder(), present);
        EXPECT_EQ(log.count(SorvaneApp::kMp4DecoderMissingLine), present ? 0u : 1u);
        stopMediaDecoders();
    }
}

namespace {

struct SeenChange {
    uint32_t removed;
    std::string name;
    bool operator==(const SeenChange&) const = default;
};

class RecordingVolumes : public Hcy::GP::VolumeManagerListener {
public:
    void volumeChanged(uint32_t removed, const Hcy::GP::VolumeInfo& volume) override
    {
        seen.push_back({removed, Hcy::GP::toUtf8(volume.name)});
        if (onChange) onChange();
    }
    std::vector<SeenChange> seen;
    std::function<void()> onChange;
};

Hcy::GP::VolumeInfo volumeNamed(const char* name)
{
    Hcy::GP::VolumeInfo volume;
    volume.name = Hcy::GP::W(name);
    volume.kind = Hcy::GP::VolumeKindRemovable;
    return volume;
}

} // namespace

TEST_F(StartupSteps, VolumeChangesReachTheApplicationsListenersAsTheyStandWhenTold)
{
    RecordingVolumes first, second, late;
    app->addVolumeListener(&first);
    app->addVolumeListener(&second);
    app->addVolumeListener(nullptr);
    // A listener added while a change is passed on hears the next one.
    first.onChange = [&] {
        app->addVolumeListener(&late);
        first.onChange = nullptr;
    };
    app->onVolumeEvent(0, volumeNamed("/media/ann/STICK"));
    app->removeVolumeListener(&second);
    app->onVolumeEvent(1, volumeNamed("/media/ann/STICK"));

    const std::vector<SeenChange> both{{0, "/media/ann/STICK"}, {1, "/media/ann/STICK"}};
    EXPECT_EQ(first.seen, both);
    EXPECT_EQ(second.seen, (std::vector<SeenChange>{{0, "/media/ann/STICK"}}));
    EXPECT_EQ(late.seen, (std::vector<SeenChange>{{1, "/media/ann/STICK"}}));
}

// The base library's changes, of any volume and kind, come through the
// application from the start-up's registration until it is taken back.
TEST_F(StartupSteps, TheStartUpFollowsTheBaseLibrarysVolumeChangesUntilItLetsGo)
{
    std::ofstream(dir.path() / "mountinfo") << "20 1 8:1 / / rw - ext4 /dev/sda1 rw\n";
    Hcy::GP::VolumeSources sources;
    sources.mountInfoPath = (dir.path() / "mountinfo").string();
    sources.sysfsRoot = (dir.path() / "sys").string();
    sources.useUdev = false;
    sources.diskByUuidPath = (dir.path() / "by-uuid").string();
    Hcy::GP::setVolumeSources(sources);
    ASSERT_TRUE(Hcy::GP::startVolumes());

    RecordingVolumes listener;
    app->addVolumeListener(&listener);
    EXPECT_FALSE(app->volumeNotificationsRegistered());
    app->registerVolumeNotifications();
    app->registerVolumeNotifications();
    EXPECT_TRUE(app->volumeNotificationsRegistered());
    // A removal of a volume the table never had still reaches everyone, of
    // unknown kind, so no filter can hide it.
    Hcy::GP::notifyVolumeChange(1, volumeNamed("/media/ann/CARD"));
    EXPECT_EQ(listener.seen, (std::vector<SeenChange>{{1, "/media/ann/CARD"}})) << "told once";

    app->unregisterVolumeNotifications();
    Hcy::GP::notifyVolumeChange(1, volumeNamed("/media/ann/CARD"));
    EXPECT_EQ(listener.seen.size(), 1u);

    // The application going takes its registration with it.
    app->registerVolumeNotifications();
    app.reset();
    Hcy::GP::notifyVolumeChange(1, volumeNamed("/media/ann/CARD"));
    EXPECT_EQ(listener.seen.size(), 1u);

    Hcy::GP::stopVolumes();
    Hcy::GP::setVolumeSources(Hcy::GP::VolumeSources{});
}

// The effects manager's defaults are among the settings collected for
// writing once the start-up has joined it to the observers.
TEST_F(StartupSteps, TheEffectsManagerWritesItsDefaultsWithTheApplicationsSettings)
{
    EffectsManager& effects = EffectsManager::instance();
    effects.buildCatalogue();
    ASSERT_FALSE(effects.names().empty());
    const int32_t type = effects.typeForName(effects.names()[0]);
    const std::string key = EffectsManager::defaultKnobsKey(type);
    // A default the user changed (an unchanged one equals the key's own
    // default and is not written).
    effects.setDefaultKnob(type, 2, 0.75f);

    SettingsStore before;
    app->writeSettingsBeforeSave(before);
    SettingValue value;
    EXPECT_FALSE(before.tryGetValue(key, value)) << "not an observer yet";

    app->registerEffectsSettings();
    app->registerEffectsSettings();
    SettingsStore after;
    app->writeSettingsBeforeSave(after);
    ASSERT_TRUE(after.tryGetValue(key, value));
    std::vector<float> knobs;
    value.getFloatList(knobs);
    ASSERT_EQ(knobs.size(), size_t(EffectsManager::kDefaults));
    EXPECT_FLOAT_EQ(knobs[2], 0.75f);
    effects.setDefaultKnob(type, 2, 0.0f);
}
