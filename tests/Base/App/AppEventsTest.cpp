// The application's dispatcher: which events and commands it consumes and
// what each one does, the desktop opener it hands addresses and the manual
// to, and the preferences requests before and after the start completed.

#include "tests/Base/App/AppShellRig.h"

#include "Base/DeviceIO/DeviceIOBase.h"
#include "Base/DeviceIO/DeviceIOManager.h"
#include "Base/Settings/SorvanePaths.h"
#include "libs/gp/FileSystem.h"
#include "libs/uia/Events.h"
#include "libs/uia/Timer.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ScopedEnv.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace fs = std::filesystem;
class AppEvents : public AppShellTest::Rig {};

namespace {

// An xdg-open of our own, first on PATH: it appends each argument it got,
// one per line, to $OPENER_LOG.
class FakeOpener {
public:
    FakeOpener()
        : m_path("PATH", (dir.path() / "bin").string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin")),
          m_log("OPENER_LOG", (dir.path() / "opened.txt").string())
    {
        fs::create_directories(dir.path() / "bin");
        const fs::path script = dir.path() / "bin" / "xdg-open";
        std::ofstream(script) << "#!/bin/sh\n"
                                 "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$OPENER_LOG\"; done\n";
        fs::permissions(script, fs::perms::owner_all);
    }
    // The arguments once `count` lines arrived (the opener is not waited
    // for), or what arrived within a generous bound.
    std::vector<std::string> opened(size_t count) const
    {
        std::vector<std::string> lines;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        do {
            lines.clear();
            std::ifstream in(dir.path() / "opened.txt");
            for (std::string line; std::getline(in, line);) lines.push_back(line);
            if (lines.size() >= count) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        } while (std::chrono::steady_clock::now() < deadline);
        return lines;
    }

    TestSupport::TempDir dir;

private:
    TestSupport::ScopedEnv m_path, m_log;
};

} // namespace

TEST_F(AppEvents, OnlyTheApplicationTimerRunsTheTick)
{
    app->setStarted(true);
    app->startApplicationTimer();
    app->enableTick();
    Hcy::UIA::TimerNode other;
    Hcy::UIA::TimerEvent foreign{&other, 20};
    EXPECT_FALSE(app->handleEvent(Hcy::UIA::EventTimer, &foreign));
    EXPECT_EQ(app->tickCount(), 0);
    Hcy::UIA::TimerEvent own{app->applicationTimer(), 20};
    EXPECT_TRUE(app->handleEvent(Hcy::UIA::EventTimer, &own));
    EXPECT_EQ(app->tickCount(), 1);
}

TEST_F(AppEvents, LayoutAndFullscreenCommandsSetTheirControls)
{
    EXPECT_TRUE(command(13110));
    EXPECT_EQ(value(SorvaneApp::kSelectLayoutControl), 9);
    EXPECT_TRUE(command(13101));
    EXPECT_EQ(value(SorvaneApp::kSelectLayoutControl), 0);
    EXPECT_TRUE(command(13104));
    EXPECT_EQ(value(SorvaneApp::kSelectLayoutControl), 3);
    EXPECT_FALSE(command(13111)) << "past the last layout entry";
    EXPECT_EQ(value(SorvaneApp::kSelectLayoutControl), 3);

    EXPECT_TRUE(command(13060));
    EXPECT_EQ(value(SorvaneApp::kFullscreenControl), 1);
    EXPECT_TRUE(command(13060));
    EXPECT_EQ(value(SorvaneApp::kFullscreenControl), 0);
}

TEST_F(AppEvents, CommandsThatAreNotTheApplicationsGoOnToTheWindowingLibrary)
{
    // The quit command is answered by the windowing library, which asks the
    // application whether it may quit.
    EXPECT_FALSE(app->handleCommand(30002));
    for (int32_t id : {13061, 13062, 13075, 13092, 12999, 14000}) {
        EXPECT_FALSE(command(id)) << id;
    }
    // Consumed without an effect here: the device check without a control
    // centre, two commands without an effect and the calibration's end
    // without the calibration assistant.
    for (int32_t id : {13501, 13502, 13503, 13504, 13505}) EXPECT_TRUE(command(id)) << id;
    EXPECT_TRUE(messages.texts.empty());
}

TEST_F(AppEvents, TheRadioFailureIsShownInTheMessageDialog)
{
    EXPECT_TRUE(command(13001));
    ASSERT_EQ(messages.texts.size(), 1u);
    EXPECT_EQ(messages.texts[0], u"Connecting to the radio-station failed repeatedly. Playback stopped.");
}

TEST_F(AppEvents, TheWebCommandsOpenTheirAddressesWithTheDesktopOpener)
{
    FakeOpener opener;
    const struct {
        int32_t command;
        const char* id;
    } cases[] = {{13071, "IDS_URL_SORVANE"}, {13074, "IDS_URL_BEATPORT"}, {13093, "IDS_URL_SORVANE_DOWNLOADS"}};
    std::vector<std::string> expected;
    for (const auto& c : cases) {
        ASSERT_TRUE(StringTable::contains(c.id)) << c.id;
        EXPECT_TRUE(command(c.command)) << c.command;
        expected.push_back(Hcy::GP::toUtf8(StringTable::lookup(c.id)));
        EXPECT_EQ(opener.opened(expected.size()), expected) << "one argument each, in order";
    }
    EXPECT_EQ(expected[0].rfind("https://", 0), 0u);
}

TEST_F(AppEvents, TheManualOpensFromTheDocumentationFolderOnlyWhenThereIsOne)
{
    FakeOpener opener;
    // The application's own folder table, not set up: no documentation folder.
    EXPECT_FALSE(command(13072)) << "not consumed";
    // An installation folder with blanks and a quote: the path stays one
    // argument.
    const fs::path prefix = dir.path() / "Sorvane \"2\" app";
    Hcy::GP::setInstallPrefix(Hcy::GP::W(prefix.string()));
    SorvanePaths paths;
    paths.init(Hcy::GP::FileName(Hcy::GP::W((prefix / "bin").string() + "/")), nullptr);
    Hcy::GP::setInstallPrefix(Hcy::GP::String());
    EXPECT_TRUE(command(13072));
    const std::string manual = (prefix / "share" / "sorvane" / "Documentation").string() + "/" +
                               Hcy::GP::toUtf8(StringTable::lookup("IDS_DOC_FILENAME"));
    EXPECT_EQ(opener.opened(1), std::vector<std::string>{manual});
}

TEST_F(AppEvents, WithoutAnOpenerNothingStartsAndTheFailureIsLogged)
{
    TestSupport::TempDir empty;
    TestSupport::ScopedEnv path("PATH", empty.str());
    TestSupport::LogCapture log;
    EXPECT_TRUE(command(13071));
    EXPECT_EQ(log.count("The desktop's opener was not found on PATH"), 1u);
    EXPECT_EQ(log.count("could not be opened."), 1u);
    EXPECT_FALSE(app->openWithDesktop("-option")) << "the opener would read an option";
}

// Before the start completed a request is only remembered; the start's end
// opens the preferences on the page asked for.
TEST_F(AppEvents, PreferencesAskedForDuringTheStartOpenWhenItCompletes)
{
    EXPECT_TRUE(command(13052));
    EXPECT_TRUE(app->preferencesRequested());
    EXPECT_TRUE(preferences->calls.empty());
    app->onStartupComplete();
    EXPECT_FALSE(app->preferencesRequested());
    EXPECT_EQ(preferences->calls, (std::vector<std::string>{"show", "page 5153"}));
    EXPECT_EQ(value(SorvaneApp::kPreferencesVisibleControl), 1);
}

TEST_F(AppEvents, PreferencesCommandsOpenTheirPagesAndThePreferencesCommandToggles)
{
    app->setStarted(true);
    const struct {
        int32_t command;
        const char* page;
    } pages[] = {{13051, "page 5000"}, {13052, "page 5153"}, {13054, "page 5052"}};
    for (const auto& p : pages) {
        preferences->calls.clear();
        EXPECT_TRUE(command(p.command));
        EXPECT_EQ(preferences->calls, (std::vector<std::string>{"show", p.page})) << p.command;
    }
    // Open already: the preferences command closes them, and opens them again
    // without choosing a page.
    preferences->calls.clear();
    EXPECT_TRUE(command(30001));
    EXPECT_TRUE(command(30001));
    EXPECT_EQ(preferences->calls, (std::vector<std::string>{"hide", "show"}));
    EXPECT_FALSE(app->preferencesRequested());
}

TEST_F(AppEvents, WithoutAPreferencesDialogARequestIsOnlyLogged)
{
    app->setPreferencesPresenter(nullptr);
    app->setStarted(true);
    TestSupport::LogCapture log;
    EXPECT_TRUE(app->showPreferences());
    EXPECT_TRUE(command(13051));
    EXPECT_EQ(log.count("The preferences were asked for, but there is no preferences dialog."), 2u);
    EXPECT_EQ(value(SorvaneApp::kPreferencesVisibleControl), 0);
}

namespace {

// A keyboard mapping that uses one key.
class KeyMapping : public DeviceIOBase {
public:
    explicit KeyMapping(ControlManager* controls) : DeviceIOBase(controls, u"Keys") {}
    void sendOutput(DeviceIOControl&, const ControlValue&) override {}
    bool handleKey(bool down, uint32_t keyCode, bool) override
    {
        events.push_back(down ? int32_t(keyCode) : -int32_t(keyCode));
        return keyCode == 'Q';
    }
    std::vector<int32_t> events;
};

} // namespace

TEST_F(AppEvents, KeysReachTheKeyboardMappingsFromTheEndOfTheStart)
{
    ASSERT_TRUE(app->createDeviceIOManager());
    DeviceIOManager& manager = *app->deviceIOManager();
    manager.registerDeviceType(u"Keys", [](ControlManager* c) { return std::make_unique<KeyMapping>(c); });
    auto* keys = static_cast<KeyMapping*>(manager.findOrCreateDevice(u"Keys"));
    Hcy::UIA::KeyEvent q{'Q', 0, true};
    Hcy::UIA::KeyEvent w{'W', 0, true};
    EXPECT_FALSE(app->handleEvent(Hcy::UIA::EventKeyDown, &q)) << "dropped while the program starts";
    EXPECT_TRUE(keys->events.empty());

    app->onStartupComplete();
    EXPECT_TRUE(app->handleEvent(Hcy::UIA::EventKeyDown, &q));
    EXPECT_TRUE(app->handleEvent(Hcy::UIA::EventKeyUp, &q));
    EXPECT_FALSE(app->handleEvent(Hcy::UIA::EventKeyDown, &w)) << "no mapping uses it";
    EXPECT_EQ(keys->events, (std::vector<int32_t>{'Q', -'Q', 'W'}));
}
