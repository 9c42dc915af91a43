// The application's dispatcher: which events and commands it consumes and
// what each one does, the desktop opener it hands addresses and the manual
// to, and the preferences requests before and after the start completed.

#include "tests/Base/App/AppShellRig.h"
#include "tests/Base/App/FakeOpener.h"

#include "Base/DeviceIO/DeviceIOBase.h"
#include "Base/GUI/Frame/FrameWindow.h"
#include "Base/DeviceIO/DeviceIOManager.h"
#include "Base/Settings/SorvanePaths.h"
#include "libs/gp/FileSystem.h"
#include "libs/uia/Events.h"
#include "libs/uia/Timer.h"
#include "Base/Utils/InvokeInGuiThread.h"
#include "libs/uia/Menu.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ScopedEnv.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace fs = std::filesystem;
class AppEvents : public AppShellTest::Rig {};
// The program before its main window registers the view controls.
class AppEventsWithoutViewControls : public AppShellTest::Rig {
protected:
    AppEventsWithoutViewControls() { viewControls = false; }
};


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
    AppShellTest::FakeOpener opener;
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
    AppShellTest::FakeOpener opener;
    // The application's own folder table, not set up: no documentation folder.
    EXPECT_FALSE(command(13072)) << "not consumed";
    // An installation folder with blanks and a quote: the path stays one
    // argument.
    const fs::path prefix = dir.path() / "Sorvane \"2\" app";
    Hcy::GP::setInstallPrefix(Hcy::GP::W(prefix.string()));
    SorvanePaths paths;
    paths.init(Hcy::GP::FileName(Hcy::GP::W((prefix / "bin").string() + "/")), nullptr);
    Hcy::GP::setInstallPrefix(Hcy::GP::String());
    const fs::path documentation = prefix / "share" / "sorvane" / "Documentation";
    const std::string manual = documentation.string() + "/" +
                               Hcy::GP::toUtf8(StringTable::lookup("IDS_DOC_FILENAME"));
    // Not there: said in a message, and the opener is not started for it.
    EXPECT_TRUE(command(13072));
    ASSERT_EQ(messages.texts.size(), 1u);
    EXPECT_EQ(Hcy::GP::toUtf8(messages.texts[0]), "The manual \"" + manual + "\" was not found.");
    fs::create_directories(documentation);
    std::ofstream(manual) << "%PDF-1.4\n";
    EXPECT_TRUE(command(13072));
    EXPECT_EQ(opener.opened(1), std::vector<std::string>{manual}) << "only the manual that is there";
    EXPECT_EQ(messages.texts.size(), 1u);
}

TEST_F(AppEvents, WithoutAnOpenerNothingStartsAndTheFailureIsLogged)
{
    TestSupport::TempDir empty;
    TestSupport::ScopedEnv path("PATH", empty.str());
    TestSupport::LogCapture log;
    EXPECT_TRUE(command(13071));
    EXPECT_EQ(log.count("The desktop's opener was not found on PATH"), 1u);
    EXPECT_EQ(log.count("could not be opened."), 1u);
    ASSERT_EQ(messages.texts.size(), 1u) << "the user is told too";
    EXPECT_EQ(Hcy::GP::toUtf8(messages.texts[0]),
              "\"" + Hcy::GP::toUtf8(StringTable::lookup("IDS_URL_SORVANE")) +
                  "\" could not be opened: the desktop's opener (xdg-open) was not found.");
    EXPECT_FALSE(app->openWithDesktop("-option")) << "the opener would read an option";
}

// An opener that ends with a failure ("Downloads" on a desktop without a
// browser: xdg-open ends with 3) is said in a message on the GUI thread;
// one that succeeds says nothing.
TEST_F(AppEvents, AnOpenerThatFailsIsSaidInAMessage)
{
    InvokeInGuiThread invoker;
    for (const int code : {0, 3}) {
        SCOPED_TRACE(code);
        messages.texts.clear();
        AppShellTest::FakeOpener opener;
        std::ofstream(opener.dir.path() / "bin" / "xdg-open", std::ios::app) << "exit " << code << "\n";
        EXPECT_TRUE(command(13093));
        EXPECT_EQ(opener.opened(1).size(), 1u);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (code != 0 && messages.texts.empty() && std::chrono::steady_clock::now() < until) {
            Hcy::UIA::processPendingEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (code == 0) {
            // Long enough for a message of the ended opener to have arrived.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            Hcy::UIA::processPendingEvents();
            EXPECT_TRUE(messages.texts.empty());
            continue;
        }
        ASSERT_EQ(messages.texts.size(), 1u);
        EXPECT_EQ(Hcy::GP::toUtf8(messages.texts[0]),
                  "\"" + Hcy::GP::toUtf8(StringTable::lookup("IDS_URL_SORVANE_DOWNLOADS")) +
                      "\" could not be opened: no program of this desktop opened it.");
    }
    stopWatchingStartedPrograms();
}

// The about box: its title and the product with its version, from the
// string tables, in the drawn message dialog (13073 from the menu, 30003
// from the engine).
TEST_F(AppEvents, TheAboutCommandsShowTheAboutBox)
{
    struct Titled : MessageDialogPresenter {
        bool present(const MessageDialog& dialog, const Hcy::GP::String& title, int32_t& result, bool&) override
        {
            shown.emplace_back(Hcy::GP::toUtf8(title), Hcy::GP::toUtf8(dialog.text()));
            result = MessageDialog::ResultOk;
            return true;
        }
        std::vector<std::pair<std::string, std::string>> shown;
    } titled;
    setMessageDialogPresenter(&titled);
    Hcy::GP::String version;
    Hcy::UIA::readModuleVersion(nullptr, version);
    for (int32_t id : {13073, 30003}) EXPECT_TRUE(command(id)) << id;
    setMessageDialogPresenter(&messages);
    ASSERT_EQ(titled.shown.size(), 2u);
    EXPECT_EQ(titled.shown[0], titled.shown[1]);
    EXPECT_EQ(titled.shown[0].first, "About Sorvane");
    EXPECT_EQ(titled.shown[0].second.rfind("Sorvane " + Hcy::GP::toUtf8(version) + "\n\n", 0), 0u)
        << titled.shown[0].second;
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

// The preferences' commands chosen in the main window reach the window
// before the application's dispatcher: the application's preferences open
// once on the page, and the command goes no further (a second pass through
// the dispatcher would select the page twice).
TEST_F(AppEvents, ThePreferencesCommandsReachTheMainWindowFirstAndSelectTheirPageOnce)
{
    app->setStarted(true);
    FrameWindow window(app.get());
    const struct {
        int32_t command;
        std::vector<std::string> calls;
    } cases[] = {{13051, {"show", "page 5000"}}, {13052, {"show", "page 5153"}},
                 {13054, {"show", "page 5052"}}, {13059, {}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        preferences->calls.clear();
        window.menuCommand(c.command);
        EXPECT_EQ(preferences->calls, c.calls);
        preferences->calls.clear();
        int32_t command = c.command;
        EXPECT_TRUE(window.handleEvent(Hcy::UIA::EventCommand, &command)) << "handled by the window";
        EXPECT_EQ(preferences->calls, c.calls);
    }
    // The preferences command opens them, as the application's own would.
    preferences->show(false);
    preferences->calls.clear();
    window.menuCommand(30001);
    EXPECT_EQ(preferences->calls, std::vector<std::string>{"show"});
    EXPECT_EQ(value(SorvaneApp::kPreferencesVisibleControl), 1);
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
    manager.registerFactory(u"Keys", [](ControlManager* c) { return std::make_unique<KeyMapping>(c); });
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

// Without "Select Layout" registered the layout items would set nothing, and
// without a preferences dialog the preferences items would open nothing:
// the menu's update greys them, and the setup wizard's item (there is no
// wizard), and the manual's while there is no documentation folder. The
// items that work stay enabled.
TEST_F(AppEventsWithoutViewControls, MenuItemsThatWouldDoNothingAreGreyed)
{
    const auto greyed = [&](int32_t id) {
        Hcy::UIA::HPopupMenu menu;
        menu.createPopup();
        menu.insertItem(-1, u"item", id);
        Hcy::UIA::MenuUpdateEvent update{id, &menu};
        app->handleEvent(Hcy::UIA::EventMenuItemUpdate, &update);
        const bool grey = (menu.getItemFlags(0) & Hcy::UIA::MenuItemGreyed) != 0;
        menu.destroy();
        return grey;
    };
    app->setPreferencesPresenter(nullptr);
    for (int32_t id : {13101, 13105, 13110, 30001, 13051, 13052, 13092, 13072}) EXPECT_TRUE(greyed(id)) << id;
    for (int32_t id : {13060, 13071, 13073, 13074, 13093, 30002}) EXPECT_FALSE(greyed(id)) << id;
    // With a preferences dialog and a documentation folder their items work.
    app->setPreferencesPresenter(preferences.get());
    SorvanePaths paths;
    paths.init(Hcy::GP::FileName(Hcy::GP::W(dir.path().string() + "/")), nullptr);
    for (int32_t id : {30001, 13051, 13052, 13072}) EXPECT_FALSE(greyed(id)) << id;
    // "Select Layout" registered (by the main window, later): the layouts too.
    app->getControls()->addControl(ControlManager::kUIList, u"Select Layout", SorvaneApp::kSelectLayoutControl, 1, 6,
                                   ControlValue::fromInt(0), ControlValue::fromInt(9), ControlValue::fromInt(0));
    EXPECT_FALSE(greyed(13101));
}

// "Fullscreen" without its control: the command takes the screen itself
// (here, without a main window, there is none to take, and nothing breaks).
TEST_F(AppEventsWithoutViewControls, FullscreenWithoutItsControlGoesToTheScreen)
{
    struct Recording : SorvaneAppLinux {
        void setFullscreen(bool on, int32_t kind) override
        {
            calls.push_back(on);
            m_on = on;
            (void)kind;
        }
        bool isFullscreen() const override { return m_on; }
        std::vector<bool> calls;
        bool m_on = false;
    };
    app.reset();
    auto recording = std::make_unique<Recording>();
    Recording* seen = recording.get();
    app = std::move(recording);
    EXPECT_TRUE(command(13060));
    EXPECT_TRUE(command(13060));
    EXPECT_EQ(seen->calls, (std::vector<bool>{true, false}));
}
