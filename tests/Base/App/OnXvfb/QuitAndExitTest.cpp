// A program started in full on an X server of the test's own (the null
// audio device running, the recorder thread, the broadcast recorder, the
// device-I/O manager, the device monitor on a USB bus of the test's own)
// quits and exits: every step in its order, the recorder thread gone before
// the recorders it drains and the monitor gone before the devices.

#include "Base/App/KnownDevices.h"
#include "Base/App/MixRecording.h"
#include "Base/App/SorvaneAppLinux.h"
#include "Base/Audio/Mixer/SorvaneAudio.h"
#include "Base/DeviceIO/DeviceIOManager.h"
#include "Base/DeviceIO/DeviceMonitor.h"
#include "Base/GUI/Frame/FrameWindow.h"
#include "Base/GUI/Dialogs/MessageDialog.h"
#include "Base/Settings/SettingsKeyRegistry.h"
#include "Base/Utils/StringTables.h"
#include "libs/gp/Registry.h"
#include "libs/gp/Resources.h"
#include "libs/tkl/Init_TKL.h"
#include "libs/uia/AsyncEvent.h"
#include "libs/uia/DisplayX11.h"
#include "libs/uia/Events.h"
#include "Base/App/SorvaneMidi.h"
#include "libs/uia/KeyTables.h"
#include "libs/uia/Monitors.h"
#include "libs/uia/WindowImpl.h"
#include "libs/uia/WindowImplX11.h"
#include "tests/libs/uia/WindowProbe.h"
#include "tests/support/FakeUsbBus.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"
#include "tests/support/XvfbTestServer.h"
#include "tests/Base/App/OnXvfb/AppOnXvfbRig.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// What the steps saw, kept outside the application (it is deleted at the
// end).
struct Seen {
    std::vector<std::string> steps;
    bool inputOffWhenSuspended = false;
    bool recorderThreadEndedBeforeBroadcastGoes = false;
    bool recorderThreadEndedBeforeRecorderGoes = false;
    bool monitorGoneBeforeDevicesShutDown = false;

    bool midiGoneBeforeAudio = false;
};

// Looks at the application as each exit step is reached.
void watch(Seen& seen, const std::string& name, SorvaneAppLinux& app)
{
    if (name == "audio suspended" && app.deviceIOManager())
        seen.inputOffWhenSuspended = !app.deviceIOManager()->isInputActive();
    if (name == "broadcast recorder deleted")
        seen.recorderThreadEndedBeforeBroadcastGoes = !app.mixRecording().thread().isRunning();
    if (name == "device-I/O devices shut down")
        seen.monitorGoneBeforeDevicesShutDown = DeviceIO::DeviceMonitoring::DeviceMonitor::instance() == nullptr;
    if (name == "audio object closed") seen.midiGoneBeforeAudio = app.getMidi() == nullptr;
    if (name == "file recorder released")
        seen.recorderThreadEndedBeforeRecorderGoes = !app.mixRecording().thread().isRunning();
}

class QuitAndExitOnXvfb : public AppOnXvfb::Fixture {
protected:
    void SetUp() override
    {
        // The settings file holds the keys the program knows.
        initSettingsRegistry();
        // One of the maker's controllers is plugged in before the start.
        usb.addPresent(TestSupport::FakeUsbBus::entry(kTiberPath, 0x17F0, 0x041C));
        AppOnXvfb::Fixture::SetUp();
    }
    bool start()
    {
        if (!connect()) return false;
        // Started as the program's module starts: its exit then runs in
        // full.
        if (!module.start()) return false;
        app = new AppOnXvfb::StepWatchingApp(seen.steps, [this](const std::string& step, SorvaneAppLinux& a) { watch(seen, step, a); });
        app->audioSettings().setDeviceName(u"Null audio device");
        return module.setApplication(app);
    }

    static constexpr const char* kTiberPath = "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2";
    // Outlives the application, which the base fixture's tear-down deletes.
    TestSupport::FakeUsbBus usb;
    Seen seen;
    AppOnXvfb::StepWatchingApp* app = nullptr;
};

std::string readAll(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string utf16(const char* text)
{
    std::string wide;
    for (const char* c = text; *c; ++c) wide += std::string{*c, '\0'};
    return wide;
}

} // namespace

TEST_F(QuitAndExitOnXvfb, TheWindowsCloseRequestQuitsInOrderAndTheExitStopsEverythingInOrder)
{
    if (!start()) GTEST_SKIP() << "Xvfb unavailable";
    int32_t loaded = SorvaneApp::kCommandCollectionLoaded;
    app->handleEvent(Hcy::UIA::EventCommand, &loaded);
    ASSERT_TRUE(app->isStarted());
    ASSERT_TRUE(WindowTests::pumpUntil([&] { return app->getAudio()->engineFramesTotal() > 4410; },
                                       std::chrono::seconds(30)))
        << "the engine runs on the null device";
    ASSERT_TRUE(app->mixRecording().thread().isRunning());
    ASSERT_NE(app->mixRecording().broadcast(), nullptr);
    ASSERT_NE(app->getMidi(), nullptr);
    EXPECT_TRUE(app->getMidi()->isRunning());

    // The device monitor lists the controller present at the start, which
    // the known devices name, and follows the bus while the program runs.
    using DeviceIO::DeviceMonitoring::DeviceInfo;
    using DeviceIO::DeviceMonitoring::DeviceMonitor;
    DeviceMonitor* monitor = DeviceMonitor::instance();
    ASSERT_NE(monitor, nullptr);
    // Its scans come half a second after it was made and after each change.
    std::vector<DeviceInfo> devices;
    auto listed = [&](size_t count) {
        return WindowTests::pumpUntil(
            [&] {
                devices.clear();
                monitor->listDevices(devices);
                return devices.size() == count;
            },
            std::chrono::seconds(30));
    };
    ASSERT_TRUE(listed(1u));
    EXPECT_EQ(devices[0].id, Hcy::GP::String(u"/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2"));
    EXPECT_EQ(devices[0].properties, DeviceIO::DeviceMonitoring::usbDeviceProperties(0x17F0, 0x041C));
    const KnownDevice* known = SorvaneApp::findKnownDevice(devices[0]);
    ASSERT_NE(known, nullptr);
    EXPECT_EQ(Hcy::GP::String(known->name), Hcy::GP::String(u"Tiber DJ"));
    usb.plug(TestSupport::FakeUsbBus::entry("/sys/devices/pci0000:00/0000:00:14.0/usb1/1-3", 0x1234, 0x0001));
    EXPECT_TRUE(listed(2u));

    // The user made the window smaller.
    FrameWindow* window = app->mainFrame();
    ASSERT_NE(window, nullptr);
    window->setSize(Hcy::UIA::Size{640, 420}, true);
    ASSERT_TRUE(WindowTests::pumpUntil([&] {
        Hcy::UIA::Size client;
        window->getSize(client, true);
        return client == Hcy::UIA::Size{640, 420};
    }));

    // The close box: nothing plays, so nobody is asked.
    bool allowed = false;
    EXPECT_TRUE(app->handleEvent(Hcy::UIA::EventQueryQuit, &allowed));
    EXPECT_TRUE(allowed);
    EXPECT_TRUE(presenter.texts.empty());
    const std::vector<std::string> quitSteps = {"full screen left",
                                                "sinks told",
                                                "pending load into a stopped deck cancelled",
                                                "decks unloaded",
                                                "controller input off",
                                                "audio suspended",
                                                "settings written",
                                                "settings version sink removed",
                                                "background tasks flushed",
                                                "collection stored",
                                                "list accessor stopped",
                                                "background jobs released",
                                                "main window closing",
                                                "audio suspended again",
                                                "history written",
                                                "collections released",
                                                "tick disabled",
                                                "registry values written"};
    EXPECT_EQ(seen.steps, quitSteps);
    EXPECT_TRUE(seen.inputOffWhenSuspended) << "no controller input while the settings are read";
    EXPECT_TRUE(std::filesystem::exists(root / "Sorvane Settings.qsi"));
    EXPECT_TRUE(std::filesystem::exists(root / "collection.kxl"));
    // The settings file holds the window's place: the window's closing
    // comes after the file was written, so it is taken with the settings.
    EXPECT_NE(readAll(root / "Sorvane Settings.qsi").find("\"View.Window.Size.X\" Type=\"1\" Value=\"640\""),
              std::string::npos);

    seen.steps.clear();
    module.destroyApplication();
    app = nullptr;
    // No device control centre in this program: its step is skipped.
    const std::vector<std::string> exitSteps = {"job thread queue stopped",
                                                "audio device stopped",
                                                "engine workers stopped",
                                                "device monitor deleted",
                                                "device-I/O devices shut down",
                                                "calibration assistant deleted",
                                                "MIDI stopped",
                                                "audio object closed",
                                                "file recorder stopped",
                                                "recorder thread stopped",
                                                "broadcast recorder deleted",
                                                "file recorder released",
                                                "tick timer stopped",
                                                "job thread deleted",
                                                "analysis folders released",
                                                "layout manager shut down",
                                                "dialogs uninstalled",
                                                "main window shut down",
                                                "folder table released",
                                                "toolkit resources released",
                                                "toolkit exit"};
    EXPECT_EQ(seen.steps, exitSteps);
    EXPECT_TRUE(seen.midiGoneBeforeAudio) << "the send thread reaches the outputs through the audio object";
    EXPECT_TRUE(seen.recorderThreadEndedBeforeBroadcastGoes);
    EXPECT_TRUE(seen.recorderThreadEndedBeforeRecorderGoes);
    EXPECT_TRUE(seen.monitorGoneBeforeDevicesShutDown);
    EXPECT_EQ(DeviceIO::DeviceMonitoring::DeviceMonitor::instance(), nullptr);
    EXPECT_EQ(usb.listenerCount(), 0u) << "the bus tells nobody after the exit";
    // The destructor closed the log; nothing was saved after the quit.
    const std::string log = readAll(root / "Sorvane.log");
    EXPECT_NE(log.rfind(utf16("<<< LOG CLOSE, ")), std::string::npos);
    EXPECT_EQ(presenter.texts.size(), 0u);
}

// The message loop ended without the quit (a signal, the window taken away
// by the display): the exit quits first, unasked, even in "LIVE" mode.
TEST_F(QuitAndExitOnXvfb, AnExitWithoutAnAgreedQuitQuitsFirst)
{
    if (!start()) GTEST_SKIP() << "Xvfb unavailable";
    int32_t loaded = SorvaneApp::kCommandCollectionLoaded;
    app->handleEvent(Hcy::UIA::EventCommand, &loaded);
    app->setLiveMode(true);
    app->markQuit();
    std::filesystem::remove(root / "Sorvane Settings.qsi");
    module.destroyApplication();
    app = nullptr;
    ASSERT_GE(seen.steps.size(), 2u);
    EXPECT_EQ(seen.steps.front(), "full screen left");
    EXPECT_EQ(seen.steps.back(), "toolkit exit");
    EXPECT_TRUE(std::filesystem::exists(root / "Sorvane Settings.qsi"));
    EXPECT_TRUE(presenter.texts.empty()) << "nobody asked";
}
