// The calibration assistant of the maker's controllers in the started
// program: made by the start; a calibration
// button held on a controller reaches the quick calibration through the
// GUI tick's poll and the application's command; deleted by the exit after
// the controllers have shut down.

#include "Base/App/SorvaneAppLinux.h"
#include "Base/DeviceIO/Devices/SorvanePlexton/CalibrationWizard.h"
#include "Base/Settings/SettingsKeyRegistry.h"
#include "libs/uia/Events.h"
#include "tests/Base/App/OnXvfb/AppOnXvfbRig.h"
#include "tests/Base/DeviceIO/Devices/SorvanePlexton/CalibrationRig.h"
#include "tests/libs/uia/WindowProbe.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace CalibrationAssistantTest {

using DeviceIO::Devices::SorvanePlexton::Utils::JogWheelCalibration::CalibrationWizard;

// What the exit's steps saw of the assistant.
struct Seen {
    std::vector<std::string> steps;
    bool assistantOnDeviceShutDown = false;
    bool devicesGoneWhenAssistantGoes = false;
};

// Looks at the application as each exit step is reached.
void watch(Seen& seen, const std::string& name, SorvaneAppLinux& app)
{
    if (name == "device-I/O devices shut down")
        seen.assistantOnDeviceShutDown = CalibrationWizard::instance() != nullptr;
    if (name == "calibration assistant deleted") seen.devicesGoneWhenAssistantGoes = app.deviceIOManager() == nullptr;
}

class CalibrationAssistantOnXvfb : public AppOnXvfb::Fixture {
protected:
    void SetUp() override
    {
        initSettingsRegistry();
        AppOnXvfb::Fixture::SetUp();
    }
    bool start()
    {
        if (!connect() || !module.start()) return false;
        app = new AppOnXvfb::StepWatchingApp(seen.steps, [this](const std::string& step, SorvaneAppLinux& a) { watch(seen, step, a); });
        app->audioSettings().setDeviceName(u"Null audio device");
        return module.setApplication(app);
    }

    Seen seen;
    AppOnXvfb::StepWatchingApp* app = nullptr;
};

TEST_F(CalibrationAssistantOnXvfb, AHeldButtonReachesTheQuickCalibrationThroughTheApplication)
{
    if (!start()) GTEST_SKIP() << "Xvfb unavailable";
    CalibrationWizard* wizard = CalibrationWizard::instance();
    ASSERT_NE(wizard, nullptr);
    EXPECT_EQ(wizard, app->calibrationAssistant());
    int32_t loaded = SorvaneApp::kCommandCollectionLoaded;
    app->handleEvent(Hcy::UIA::EventCommand, &loaded);
    ASSERT_TRUE(app->isStarted());

    // A Butte connects and its left calibration button is held: the tick's
    // poll posts 13504 after two seconds, and the application's answer
    // sends the quick calibration, then normal operation, to the left wheel.
    CalibrationRig::FakeBus bus;
    bus.devices[4];
    CalibrationRig::FakeCalibration butte(3, CalibrationRig::FakeAccess{&bus});
    butte.connect(4);
    butte.setButtonDown(true);
    using Values = std::vector<int32_t>;
    EXPECT_TRUE(WindowTests::pumpUntil([&] { return bus.devices[4].valuesWritten(0) == Values{42, 0}; },
                                       std::chrono::seconds(30)));
    EXPECT_TRUE(bus.devices[4].valuesWritten(1).empty());
    EXPECT_EQ(wizard->currentType(), CalibrationWizard::kNoType);

    // The commands are consumed, also when there is nothing to calibrate.
    butte.setButtonUp(true);
    for (int32_t command : {SorvaneApp::kCommandCalibrationDone, SorvaneApp::kCommandCalibrationFailed})
        EXPECT_TRUE(app->handleCommand(command)) << command;
    EXPECT_EQ(bus.devices[4].writes.size(), 2u);

    module.destroyApplication();
    app = nullptr;
    EXPECT_TRUE(seen.assistantOnDeviceShutDown) << "the controllers reach it until they are gone";
    EXPECT_TRUE(seen.devicesGoneWhenAssistantGoes);
    EXPECT_EQ(CalibrationWizard::instance(), nullptr);
    butte.disconnect();
}

} // namespace CalibrationAssistantTest
