/*
 * Exercises the Linux application object and the free functions beside it: battery level, music
 * library path, started programs, Num Lock, display modes, full screen and the single-instance
 * flag. Input comes from temporary folders, an Xvfb server, a fake mode layer or headless windows,
 * so outcomes do not hang on the machine's own desktop. The window tests share the
 * HeadlessMainWindow fixture, which swaps the process-wide window backend and monitor source and
 * puts them back afterwards. In those tests the application gets setMainWindow(nullptr) before the
 * window closes. Registry, display connection and application pointer are process-wide too, so a
 * test undoes what it set up.
 */
#include "Base/App/SorvaneAppLinux.h"

#include "Base/App/IAppBase.h"
#include "Base/Controls/ControlManager.h"
#include "libs/gp/Init_GP.h"
#include "libs/gp/Registry.h"
#include "libs/uia/AsyncEvent.h"
#include "libs/uia/DisplayX11.h"
#include "libs/uia/Monitors.h"
#include "libs/uia/Window.h"
#include "libs/uia/WindowImpl.h"
#include "libs/uia/WindowImplHeadless.h"
#include "libs/uia/WindowParams.h"
#include "libs/uia/NumLock.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <future>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include "tests/libs/uia/FakeScreenModes.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"
#include "tests/support/XvfbTestServer.h"

using Hcy::GP::String;
namespace fs = std::filesystem;

namespace {

void writeFile(const fs::path& path, const std::string& text)
{
    // Makes the whole chain of parents and accepts folders that exist already, so a caller can
    // name a nested path in an empty temporary folder.
    fs::create_directories(path.parent_path());
    // The stream is a temporary, closed at the end of this statement, so the text is in the file
    // before the function returns. An existing file is replaced.
    std::ofstream(path) << text;
}

// A power supply as sysfs shows it.
void supply(const fs::path& root, const std::string& name, const std::string& type, const std::string& field,
            const std::string& value)
{
    // The newline belongs to the test data: sysfs attributes end with one, so the reader meets
    // "42\n" and not "42".
    writeFile(root / name / "type", type + "\n");
    // An empty field name leaves a supply with just its type, as in the case of the battery
    // without capacity.
    if (!field.empty()) writeFile(root / name / field, value + "\n");
}

bool waitForFile(const fs::path& path)
{
    // Gives up after 1000 waits of 10 ms, about ten seconds. The return value looks once more, so
    // a file that comes during the last wait still counts.
    for (int i = 0; i < 1000 && !fs::exists(path); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return fs::exists(path);
}

std::string readAll(const fs::path& path)
{
    std::ifstream in(path);
    // A file that cannot be opened gives an empty string, not an error, so a caller sees the
    // difference only in the comparison that follows.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace

TEST(SorvaneAppLinux, BatteryFromThePowerSupplyClass)
{
    struct Supply {
        std::string name, type, field, value;
    };
    // A level of 1.0 is the answer wherever no usable capacity exists: no battery, 255, text that
    // is no number, or no capacity file. The mains flag is judged apart from it, so a USB supply
    // online gives 1.0 and true without a battery.
    const struct {
        const char* what;
        std::vector<Supply> supplies;
        float level;
        bool onMains;
    } cases[] = {
        {"no supplies at all", {}, 1.0f, false},
        {"a battery at 42 %", {{"BAT0", "Battery", "capacity", "42"}}, 0.42f, false},
        {"on mains, battery full", {{"AC", "Mains", "online", "1"}, {"BAT0", "Battery", "capacity", "100"}}, 1.0f, true},
        {"mains unplugged", {{"AC", "Mains", "online", "0"}, {"BAT0", "Battery", "capacity", "7"}}, 0.07f, false},
        {"255 (unknown) gives 1.0", {{"BAT0", "Battery", "capacity", "255"}}, 1.0f, false},
        {"an unreadable capacity gives 1.0", {{"BAT0", "Battery", "capacity", "lots"}}, 1.0f, false},
        {"a battery without capacity", {{"BAT0", "Battery", "", ""}}, 1.0f, false},
        {"a USB supply online", {{"usb", "USB", "online", "1"}}, 1.0f, true},
    };
    for (const auto& c : cases) {
        // A new folder for each case, or the supplies of an earlier case would still be listed.
        TestSupport::TempDir dir;
        for (const Supply& s : c.supplies) supply(dir.path(), s.name, s.type, s.field, s.value);
        // Starts as the opposite of what is expected, so a reader that leaves the out-parameter
        // alone fails the check.
        bool onMains = !c.onMains;
        EXPECT_NEAR(readBatteryLevel(dir.path().string(), onMains), c.level, 1e-6) << c.what;
        EXPECT_EQ(onMains, c.onMains) << c.what;
    }
    // Starts true because a missing class folder has to write false, not merely leave the flag as
    // it was.
    bool onMains = true;
    EXPECT_EQ(readBatteryLevel("/nonexistent/power_supply", onMains), 1.0f);
    EXPECT_FALSE(onMains);
}

TEST(SorvaneAppLinux, MusicLibraryImportPathInTheMusicFolder)
{
    // One slash joins the parts whether or not the folder ends with one. An empty folder gives an
    // empty path, not one that starts at the file system's root.
    EXPECT_EQ(musicLibraryImportPath(u"/home/u/Music/"), u"/home/u/Music/iTunes/iTunes Music Library.xml");
    EXPECT_EQ(musicLibraryImportPath(u"/home/u/Music"), u"/home/u/Music/iTunes/iTunes Music Library.xml");
    EXPECT_EQ(musicLibraryImportPath(u""), u"");
    // The folder has 200 characters (a slash and 199 letters) and the suffix 32 more, so a result
    // of 232 has to come back uncut.
    const String longFolder = u"/" + String(199, u'm');
    EXPECT_EQ(musicLibraryImportPath(longFolder), longFolder + u"/iTunes/iTunes Music Library.xml");
}

TEST(SorvaneAppLinux, TheApplicationFindsTheImportFileInTheXdgMusicFolder)
{
    TestSupport::TempDir dir;
    // The folder is named in the configuration but not created. The path is therefore built from
    // the setting alone and returned with true although neither folder nor file exists.
    const std::string music = (dir.path() / std::string(200, 'M')).string();
    writeFile(dir.path() / "config" / "user-dirs.dirs", "XDG_MUSIC_DIR=\"" + music + "\"\n");
    TestSupport::ScopedEnv home("HOME", dir.path().string());
    TestSupport::ScopedEnv config("XDG_CONFIG_HOME", (dir.path() / "config").string());
    SorvaneAppLinux app;
    Hcy::GP::FileName file;
    ASSERT_TRUE(app.getITunesLibraryPath(file));
    EXPECT_EQ(Hcy::GP::toUtf8(file.fullPath()), music + "/iTunes/iTunes Music Library.xml");
}

TEST(SorvaneAppLinux, StartProgramRunsOnlyExecutablesWithAnArgumentListAndNoShell)
{
    TestSupport::TempDir dir;
    const fs::path out = dir.path() / "args";
    const fs::path script = dir.path() / "echo-args";
    // The script writes to a .tmp name and moves it into place when done, since waitForFile looks
    // only for existence and could otherwise catch a half-written file. The brackets show where
    // one argument ends and the next begins.
    writeFile(script, "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done > \"" + out.string() + ".tmp\"\nmv \"" +
                          out.string() + ".tmp\" \"" + out.string() + "\"\n");
    fs::permissions(script, fs::perms::owner_all);
    const fs::path document = dir.path() / "notes.txt";
    writeFile(document, "text");

    // Appears only if something runs the command substitution in the parameters below, which is
    // what a shell would do with them.
    const fs::path marker = dir.path() / "marker";
    // The parameters split at blanks, and double quotes hold words together and are dropped: one,
    // two words, $(touch and the marker's path with );x behind it make four arguments. The dollar
    // sign, brackets and semicolon go through as plain characters.
    ASSERT_TRUE(startProgram(Hcy::GP::pathFromNative(script.string()),
                             Hcy::GP::W("one \"two words\" $(touch " + marker.string() + ");x")));
    ASSERT_TRUE(waitForFile(out));
    EXPECT_EQ(readAll(out), "[one][two words][$(touch][" + marker.string() + ");x]");
    EXPECT_FALSE(fs::exists(marker)) << "no shell ever saw the parameters";

    // The rows fail for different reasons. The document exists but has no execute permission, the
    // relative name belongs to the script that has just run by its full path, and the folder has
    // execute permission but is no program.
    const struct {
        const char* what;
        String program;
    } refused[] = {
        {"a document", Hcy::GP::pathFromNative(document.string())},
        {"a relative path", u"echo-args"},
        {"a folder", Hcy::GP::pathFromNative(dir.path().string())},
        {"a missing file", Hcy::GP::pathFromNative((dir.path() / "gone").string())},
        {"nothing", u""},
    };
    for (const auto& r : refused) EXPECT_FALSE(startProgram(r.program, u"")) << r.what;
}

// A started program is collected when it ends (its exit status told); one
// that runs on (a browser the opener waits for) does not hold the end of the
// program up: the watcher's thread stops at once when asked, and none of
// the process's threads is left waiting for it.
TEST(SorvaneAppLinux, StartedProgramsAreWatchedByAThreadThatEndsWhenAsked)
{
    // Linux lists one directory per thread of the process here, so the number of entries is the
    // number of live threads.
    const auto threads = [] {
        return std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator());
    };
    stopWatchingStartedPrograms(); // what tests before this one started
    // The thread just joined can stay listed a moment (longer on a busy
    // machine): the count is taken once it has stood for three looks.
    auto before = threads();
    // A changed count starts the run of equal looks again and becomes the new reference. Counts of
    // 6, 5, 5, 5, 5 take still from 0 through 1 and 2 to 3 and leave before at 5.
    for (int still = 0; still < 3;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const auto now = threads();
        still = now == before ? still + 1 : 0;
        before = now;
    }
    // The promise hands the status over from whichever thread runs the callback, so the test needs
    // no lock of its own.
    std::promise<int> ended;
    ASSERT_TRUE(startProgramWithArguments("/bin/sh", {"-c", "exit 4"}, [&](int status) { ended.set_value(status); }));
    std::future<int> status = ended.get_future();
    // Checked before get(), which would block for good if the callback never came.
    ASSERT_EQ(status.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    // A future gives its value once, so it is kept here for both checks. It is the raw wait
    // status; the exit code of 4 has to be taken out of it with WEXITSTATUS, which means something
    // only after WIFEXITED.
    const int waitStatus = status.get();
    EXPECT_TRUE(WIFEXITED(waitStatus));
    EXPECT_EQ(WEXITSTATUS(waitStatus), 4);

    // Thirty seconds is well beyond the ten allowed below, so a stop that waited for the child
    // would be noticed.
    ASSERT_TRUE(startProgramWithArguments("/bin/sleep", {"30"}));
    EXPECT_TRUE(watchingStartedPrograms());
    const auto asked = std::chrono::steady_clock::now();
    stopWatchingStartedPrograms();
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(10)) << "not held up by the sleeper";
    EXPECT_FALSE(watchingStartedPrograms());
    // A joined thread can stay listed a moment after its join returned.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Waits only while there are more threads than before, ten seconds at most. The check after
    // the loop decides, so running out of time shows up as a failure.
    while (threads() > before && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(threads(), before) << "no thread left behind";
}

TEST(SorvaneAppLinux, ConstructionDefaultsAndTheRegistrationModel)
{
    EXPECT_EQ(getAppBase(), nullptr);
    {
        // The inner block ends the application's life before the last check, which expects the
        // destructor to have cleared the global pointer.
        SorvaneStudioAppLinux app;
        // Compared as IAppBase pointers, because the address of a base part need not be that of
        // the whole object.
        EXPECT_EQ(getAppBase(), static_cast<IAppBase*>(&app));
        EXPECT_EQ(app.getKind(), 1);
        AudioSettings& audio = app.audioSettings();
        EXPECT_EQ(audio.sampleRateOf(AudioSettings::ProfileNormal), 44100);
        EXPECT_EQ(audio.latencyOf(AudioSettings::ProfileNormal), 1024);
        EXPECT_EQ(audio.sampleRateOf(AudioSettings::ProfileTC), 44100);
        EXPECT_EQ(audio.latencyOf(AudioSettings::ProfileTC), 512);
        for (int32_t profile : {AudioSettings::ProfileNormal, AudioSettings::ProfileTC})
            for (int32_t i = 0; i < int32_t(AudioSettings::kExternalOutputCount); ++i)
                EXPECT_EQ(audio.outputChannel(i, profile), -1);
        EXPECT_EQ(app.getAudioSettings(), &audio);
        EXPECT_EQ(app.autoCrossfadeTime(), 5.0f);
        EXPECT_FALSE(app.playingDeckLock());
        EXPECT_EQ(app.collectionFileName(), u"collection.kxl");
        EXPECT_EQ(app.recordingFilePrefix(), u"Recording_");
        EXPECT_FALSE(app.liveMode());
        EXPECT_EQ(app.previousFocusDeck(), 0);
        EXPECT_NE(app.getScheduler(), nullptr);

        ControlManager& controls = *app.getControls();
        Control* first = controls.addControlByKind(0, u"First", 0x2F00, 1, 1);
        ASSERT_NE(first, nullptr);
        // Differs from the first call in everything but the number of the control, and that is
        // enough for a refusal: null comes back and the first control stays registered.
        EXPECT_EQ(controls.addControlByKind(1, u"Second", 0x2F00, 1, 4), nullptr);
        EXPECT_EQ(controls.control(0x2F00), first) << "the same id twice keeps the first";
        // The kind is added to the id (0x2F04, 0x2F06, 0x2F07), so no id repeats. The null then
        // comes from the kind and not from the rule on duplicates, and a refused control must not
        // stay findable by its id.
        for (int32_t kind : {3, 5, 6}) {
            EXPECT_EQ(controls.addControlByKind(0, u"Ranged", 0x2F01 + kind, 1, kind), nullptr) << kind;
            EXPECT_EQ(controls.control(0x2F01 + kind), nullptr) << kind;
        }
        ASSERT_NE(controls.addControlByKind(1, u"Engine", 0x2F10, 1, 0), nullptr);
        for (int32_t key : {0, 1, 3}) EXPECT_NE(controls.mapping(key), nullptr) << key;
    }
    EXPECT_EQ(getAppBase(), nullptr);
}

TEST(SorvaneAppLinux, NumLockOnBeforeStartAndOffAtExit)
{
    REQUIRE_XVFB(server);
    TestSupport::TempDir dir;
    Hcy::GP::setUserStoreFolder((dir.path() / "user").string());
    Hcy::GP::setMachineStoreFolder((dir.path() / "machine").string(), false);
    Hcy::GP::Registry::open("Sorvane Atlas 2", "Sorvane Atlas 2 2.1.2");
    ASSERT_TRUE(Hcy::UIA::connectDisplayX11(server.display().c_str()));

    const struct {
        const char* what;
        int stored;        // -1: no value
        bool before;       // Num Lock before the start
        bool afterStart;   // after applyNumLock
        bool atExit;       // what the user set during the run
    } cases[] = {
        {"no value: untouched", -1, true, true, false},
        {"stored off", 0, true, false, false},
        {"stored on", 1, false, true, true},
        {"machine-wide on, no user value", 2, false, true, false},
    };
    for (const auto& c : cases) {
        // Both levels are emptied, the user's (0) and the machine-wide one (1). Each round ends by
        // storing a user value, which the next would otherwise take for its own starting point.
        Hcy::GP::Registry::deleteValue("KeyboardNumLock", 0);
        Hcy::GP::Registry::deleteValue("KeyboardNumLock", 1);
        if (c.stored == 0 || c.stored == 1) Hcy::GP::Registry::writeBool("KeyboardNumLock", c.stored == 1, 0);
        if (c.stored == 2) Hcy::GP::Registry::writeBool("KeyboardNumLock", true, 1);
        ASSERT_TRUE(Hcy::UIA::setNumLockState(c.before));
        {
            SorvaneAppLinux app;
            app.applyNumLock();
            bool now = !c.afterStart;
            ASSERT_TRUE(Hcy::UIA::readNumLockState(now));
            EXPECT_EQ(now, c.afterStart) << c.what;
            // Stands for the user pressing Num Lock during the run.
            ASSERT_TRUE(Hcy::UIA::setNumLockState(c.atExit));
            // Stores the present state as the user's value, then brings back the one from before
            // the start. Were the second call to do the same, the case "stored on" would fail: Num
            // Lock is off again by then, and false would replace the stored true.
            app.restoreNumLock();
            app.restoreNumLock(); // once only
        }
        bool stored = !c.atExit;
        // Holds for the first case too: it began without a value and ends with false stored, while
        // Num Lock itself goes back to on.
        EXPECT_TRUE(Hcy::GP::Registry::readBool("KeyboardNumLock", false, stored, 0)) << c.what;
        EXPECT_EQ(stored, c.atExit) << c.what << ": the state at exit is the user's value";
        bool now = !c.before;
        ASSERT_TRUE(Hcy::UIA::readNumLockState(now));
        EXPECT_EQ(now, c.before) << c.what << ": the state before the start is back";
    }
    Hcy::UIA::disconnectDisplayX11();
    Hcy::GP::Registry::close();
    Hcy::GP::setUserStoreFolder("");
    Hcy::GP::setMachineStoreFolder("");
}

namespace {

// One monitor of 1600 by 900 whose work area is the whole screen and whose frame adds nothing. The
// full screen tests can so expect exact rectangles, free of panels and borders.
class Desktop : public Hcy::UIA::MonitorSource {
public:
    std::vector<Hcy::UIA::MonitorInfo> enumerateMonitors() const override { return {{screen(), screen(), 1}}; }
    Hcy::UIA::Rect screen() const override { return {0, 0, 1600, 900}; }
    Hcy::UIA::Rect workArea() const override { return screen(); }
    Hcy::UIA::FrameExtents frameExtents() const override { return {}; }
};

// The application with a main window on the headless backend.
class HeadlessMainWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Hcy::UIA::createAsyncEventWindow());
        // Chosen before the classes are registered and a window is made, so both go to the
        // headless backend and need no X server.
        Hcy::UIA::DETAIL::setWindowBackend(Hcy::UIA::DETAIL::WindowBackend::Headless);
        ASSERT_TRUE(Hcy::UIA::registerWindowClasses());
        Hcy::UIA::setMonitorSource(&desktop);
    }
    void TearDown() override
    {
        // The source is a member of the fixture. The pointer is withdrawn here because the fixture
        // is destroyed next and the library would be left with a dangling one.
        Hcy::UIA::setMonitorSource(nullptr);
        Hcy::UIA::unregisterWindowClasses();
        Hcy::UIA::destroyAsyncEventWindow();
        // Later tests of the program make their windows on X again (and a
        // start without a display must find none).
        Hcy::UIA::DETAIL::setWindowBackend(Hcy::UIA::DETAIL::WindowBackend::X11);
    }
    Desktop desktop;
};

Hcy::UIA::Rect rectOf(Hcy::UIA::DETAIL::WindowImpl* impl)
{
    Hcy::UIA::Rect r;
    impl->getRect(r, false);
    return r;
}

} // namespace

TEST_F(HeadlessMainWindow, FullScreenCoversTheDesktopWhateverTheKindAndLeavingRestores)
{
    SorvaneAppLinux app;
    EXPECT_FALSE(app.setWindowFrame(true, false)) << "no main window";
    // Without a window the request has to be dropped altogether. A flag that was set anyway would
    // make the application report a full screen that nothing shows.
    app.setFullscreen(true, 0);
    EXPECT_FALSE(app.isFullscreen()) << "no main window";

    Hcy::UIA::PopupWindow window;
    Hcy::UIA::WindowParams params;
    params.setRect(100, 50, 640, 480);
    params.styleFlags = Hcy::UIA::PopupResizable;
    ASSERT_TRUE(window.create(params));
    Hcy::UIA::DETAIL::WindowImpl* impl = window.getImpl();
    // Any value but zero would do. It lets the test see the menu bar taken away (0) in full screen
    // and the same one put back (42) on leaving.
    impl->setMenuBar(42);
    app.setMainWindow(&window);
    const Hcy::UIA::Rect before = rectOf(impl);

    app.setFullscreen(false, 0);
    EXPECT_EQ(rectOf(impl), before) << "leaving without entering changes nothing";
    EXPECT_EQ(impl->getMenuBar(), 42u);
    EXPECT_FALSE(impl->isFullscreenState());

    // Kind 3 has a size of its own, 1280 x 1024, yet no mode layer is set here and so the desktop
    // is covered as with the others. The rounds share one window, so anything left over from one
    // would show in the next.
    for (int32_t kind : {6, 0, 3, -1}) {
        SCOPED_TRACE(kind);
        app.setFullscreen(true, kind);
        EXPECT_TRUE(app.isFullscreen());
        EXPECT_EQ(rectOf(impl), (Hcy::UIA::Rect{0, 0, 1600, 900})) << "the desktop's size";
        EXPECT_TRUE(impl->isFullscreenState());
        EXPECT_EQ(impl->getMenuBar(), 0u);
        // setFrame returns false when the frame is already as asked, which makes it a probe: false
        // for "take away" means it is gone, and false for "put on" after leaving means it is
        // there.
        EXPECT_FALSE(impl->setFrame(false, false)) << "the frame is gone already";
        app.setFullscreen(false, kind);
        EXPECT_FALSE(app.isFullscreen());
        EXPECT_EQ(rectOf(impl), before);
        EXPECT_EQ(impl->getMenuBar(), 42u);
        EXPECT_FALSE(impl->isFullscreenState());
        EXPECT_FALSE(impl->setFrame(true, false)) << "the frame is back";
    }

    EXPECT_TRUE(app.setWindowFrame(false, true));
    EXPECT_TRUE(impl->setFrame(true, false)) << "setWindowFrame took the frame away";
    app.setMainWindow(nullptr);
    window.close();
}

// Fixed display modes switch the monitor under the window and bring its
// own mode back on leaving, on a refusal later, and when the application
// goes while switched.
TEST_F(HeadlessMainWindow, FixedDisplayModesSwitchTheWindowsMonitorAndBringItsModeBack)
{
    // Declared before the application so that it outlives it: the destructor still needs the layer
    // to bring the mode back.
    TestSupport::FakeScreenModes fake = TestSupport::twoMonitors();
    Hcy::UIA::setScreenModeLayer(&fake);
    const Hcy::UIA::CrtcState own = fake.state(0);
    const Hcy::UIA::CrtcState other = fake.state(1);

    Hcy::UIA::PopupWindow window;
    Hcy::UIA::WindowParams params;
    params.setRect(100, 50, 640, 480);
    params.styleFlags = Hcy::UIA::PopupResizable;
    ASSERT_TRUE(window.create(params));
    Hcy::UIA::DETAIL::WindowImpl* impl = window.getImpl();
    const Hcy::UIA::Rect before = rectOf(impl);
    {
        SorvaneAppLinux app;
        app.setMainWindow(&window);

        // kind: the mode asked for; switched: the mode id the monitor
        // shows in full screen (0: its own mode stays); covered: the
        // window's rectangle.
        const struct {
            int32_t kind;
            uint64_t mode;
            Hcy::UIA::Rect covered;
        } cases[] = {
            {1, 11, {0, 0, 1024, 768}},
            {3, 12, {0, 0, 1280, 1024}},
            {0, 0, {0, 0, 1600, 900}},  // the desktop's own resolution: never switched
            {4, 0, {0, 0, 1600, 900}},  // 1440 x 900: the monitor lacks it, the desktop is covered
            {2, 0, {0, 0, 1600, 900}},  // 1280 x 800: the same
        };
        // Kind 1 switches monitor 0 to mode 11 with a single applied change, and the window covers
        // 1024 x 768. Kind 2 is not on offer, so nothing is applied, the mode stays and the window
        // covers 1600 x 900.
        for (const auto& c : cases) {
            SCOPED_TRACE(c.kind);
            fake.applied.clear();
            app.setFullscreen(true, c.kind);
            ASSERT_TRUE(app.isFullscreen());
            EXPECT_EQ(rectOf(impl), c.covered);
            EXPECT_EQ(app.isDisplayModeSwitched(), c.mode != 0);
            EXPECT_EQ(fake.state(0).mode, c.mode ? c.mode : own.mode);
            EXPECT_EQ(fake.applied.size(), c.mode ? 1u : 0u);
            EXPECT_EQ(fake.state(1), other) << "only the window's monitor";
            // Leaves with kind 0 whatever kind was entered: the way back rests on what the
            // application remembered, not on the argument.
            app.setFullscreen(false, 0);
            EXPECT_FALSE(app.isFullscreen());
            EXPECT_FALSE(app.isDisplayModeSwitched());
            EXPECT_EQ(fake.state(0), own) << "its own mode is back";
            EXPECT_EQ(rectOf(impl), before);
        }

        // Full screen asked for twice: the second neither switches again
        // nor forgets the user's mode.
        app.setFullscreen(true, 1);
        fake.applied.clear();
        // Asks for another kind than the one shown. Mode 11 has to stay, and the mode remembered
        // for later must still be the monitor's own, not 11.
        app.setFullscreen(true, 3);
        EXPECT_TRUE(fake.applied.empty());
        EXPECT_EQ(fake.state(0).mode, 11u);

        // The server refuses to bring the mode back: full screen still
        // ends, the mode stays in mind and the next try brings it back.
        fake.refuse = true;
        app.setFullscreen(false, 0);
        EXPECT_FALSE(app.isFullscreen());
        EXPECT_EQ(rectOf(impl), before);
        EXPECT_TRUE(app.isDisplayModeSwitched());
        fake.refuse = false;
        EXPECT_TRUE(app.restoreDisplayMode());
        EXPECT_EQ(fake.state(0), own);

        // Closed while switched: the application goes in full screen.
        app.setFullscreen(true, 1);
        EXPECT_EQ(fake.state(0).mode, 11u);
        // No window is attached when the destructor runs, so the mode to bring back must be known
        // without one.
        app.setMainWindow(nullptr);
    }
    EXPECT_EQ(fake.state(0), own) << "the destruction brought the mode back";
    EXPECT_EQ(fake.state(1), other);
    Hcy::UIA::setScreenModeLayer(nullptr);
    window.close();
}

TEST(SorvaneAppLinux, DisplayModeKinds)
{
    // Having a size and being valid are separate matters: kinds 2 to 5 have sizes but are not
    // valid here, while -1 has none and is. Validity does not hold full screen back either, as the
    // test before this one switches to kind 3.
    const struct {
        int32_t kind;
        Hcy::UIA::Size size;
        bool valid;
    } cases[] = {
        {0, {0, 0}, true},       {1, {1024, 768}, true},  {2, {1280, 800}, false}, {3, {1280, 1024}, false},
        {4, {1440, 900}, false}, {5, {1400, 1050}, false}, {6, {0, 0}, false},     {-1, {0, 0}, true},
    };
    SorvaneAppLinux app;
    for (const auto& c : cases) {
        EXPECT_EQ(SorvaneAppLinux::displayModeSize(c.kind), c.size) << c.kind;
        EXPECT_EQ(SorvaneAppLinux::isDisplayModeKindValid(c.kind), c.valid) << c.kind;
    }
    EXPECT_TRUE(app.hasDisplayMode(0));
    // Kind 1 is valid according to the table above and still not available, since availability is
    // asked of a display.
    EXPECT_FALSE(app.hasDisplayMode(1)) << "no display: no mode list";
    EXPECT_FALSE(app.hasDisplayMode(6));
}

TEST(SorvaneAppLinux, DisplayModesFromTheServersModeList)
{
    REQUIRE_XVFB(server);
    ASSERT_TRUE(Hcy::UIA::connectDisplayX11(server.display().c_str()));
    std::string out;
    ASSERT_EQ(server.run({"xrandr", "-q"}, &out), 0);
    SorvaneAppLinux app;
    for (int32_t kind = 1; kind <= 5; ++kind) {
        const Hcy::UIA::Size size = SorvaneAppLinux::displayModeSize(kind);
        // The blanks on both sides keep a size from matching as part of a longer word in the
        // listing, such as 1024x768 inside 1024x7680.
        const std::string name = " " + std::to_string(size.width) + "x" + std::to_string(size.height) + " ";
        EXPECT_EQ(app.hasDisplayMode(kind), out.find(name) != std::string::npos) << kind << "\n" << out;
    }
    Hcy::UIA::disconnectDisplayX11();
}

TEST_F(HeadlessMainWindow, TheTickPollBringsTheMainWindowToTheFrontOnOneAndThreeOnly)
{
    TestSupport::TempDir dir;
    fs::create_directories(dir.path() / "run");
    fs::permissions(dir.path() / "run", fs::perms::owner_all);
    const std::string path = (dir.path() / "run" / "instance").string();
    SorvaneAppLinux app;
    app.setCommandLine({"sorvane"});
    ASSERT_TRUE(app.acquireSingleInstance(path));

    Hcy::UIA::PopupWindow window;
    Hcy::UIA::WindowParams params;
    params.setRect(10, 10, 200, 100);
    ASSERT_TRUE(window.create(params));
    app.setMainWindow(&window);
    // The cast holds because the fixture has chosen the headless backend, whose windows keep the
    // list of calls that is counted below.
    auto* impl = static_cast<Hcy::UIA::DETAIL::WindowImplHeadless*>(window.getImpl());
    auto count = [&](const char* call) { return std::count(impl->calls().begin(), impl->calls().end(), call); };

    // A descriptor of the test's own on the same file plays the part of the second process that
    // leaves a flag.
    const int fd = ::open(path.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    // Flags 1 and 3 are taken: the poll sets them back to 0 and moves the window once. Flag 2
    // stays in the file and the window is left alone.
    for (uint16_t flag : {uint16_t(1), uint16_t(3), uint16_t(2)}) {
        // The list of calls keeps growing, so each round compares with the counts it started from.
        const auto minimised = count("minimize"), restored = count("restore");
        // The flag is the first two bytes of the file, low byte first, so 3 goes out as 3, 0.
        const unsigned char bytes[2] = {uint8_t(flag), 0};
        ASSERT_EQ(::pwrite(fd, bytes, 2, 0), 2);
        app.pollInstanceBlock();
        unsigned char after[2] = {};
        ASSERT_EQ(::pread(fd, after, 2, 0), 2);
        EXPECT_EQ(after[0], flag == 2 ? 2 : 0) << flag;
        // A handed file (1) brings the window forward as well, after its load.
        EXPECT_EQ(count("minimize") - minimised, flag == 2 ? 0 : 1) << flag;
        EXPECT_EQ(count("restore") - restored, flag == 2 ? 0 : 1) << flag;
    }
    // A minimise and a restore were counted for each flag taken; this shows that the restore came
    // last.
    EXPECT_FALSE(impl->isMinimized());
    ::close(fd);
    app.setMainWindow(nullptr);
    window.close();
}
