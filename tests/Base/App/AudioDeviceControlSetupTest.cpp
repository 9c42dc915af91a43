#include "Base/App/AudioDeviceControlSetup.h"

#include "Base/App/IAppBase.h"
#include "Base/Audio/Devices/AudioDeviceNames.h"
#include "Base/Audio/Devices/AudioPropertyStorage.h"
#include "Base/Audio/Devices/ControlCenter.h"
#include "Base/Audio/Devices/HcyFacade.h"
#include "Base/Controls/ControlManager.h"
#include "Base/GUI/Dialogs/MessageDialog.h"
#include "Base/Settings/AudioSettings.h"
#include "Base/Settings/SettingValue.h"
#include "Base/Settings/SettingsKeyRegistry.h"
#include "Base/Settings/SettingsStore.h"
#include "libs/gp/FileName.h"
#include "libs/gp/String.h"
#include "libs/hwl/USBDeviceFilter.h"
#include "tests/support/FakeUsbBus.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

using namespace Audio::DeviceControlling;
using Hcy::GP::String;
using Hcy::GP::W;

namespace {

// The application as far as the audio-interface control uses it.
class DeviceApp : public IAppBase {
public:
    void getProgramDirectory(Hcy::GP::FileName&) const override {}
    ControlManager* getControls() override { return &controls; }
    int32_t focusedDeckIndex() const override { return 0; }
    SettingsStore* getSettings() override { return &store; }
    AudioSettings* getAudioSettings() override { return &audioSettings; }
    std::shared_ptr<ControlCenter> getControlCenter() override { return center; }
    void postCommand(int32_t command) override { posted.push_back(command); }
    void listAudioDevices(std::vector<String>& names) override { names = devices; }
    bool openAudioDevice() override
    {
        opened.push_back(Hcy::GP::toUtf8(audioSettings.deviceName()));
        return true;
    }

    // The GUI thread's queue: runs what was posted, as the application does.
    void runPosted()
    {
        std::vector<int32_t> queue;
        queue.swap(posted);
        for (int32_t command : queue) EXPECT_TRUE(runAudioDeviceCommand(*this, command));
    }

    ControlManager controls;
    SettingsStore store;
    AudioSettings audioSettings;
    std::shared_ptr<ControlCenter> center;
    std::vector<int32_t> posted;
    std::vector<String> devices;
    std::vector<std::string> opened;
};

// Nothing may be asked of the user here.
class NoDialog : public MessageDialogPresenter {
public:
    bool present(const MessageDialog& dialog, const String&, int32_t&, bool&) override
    {
        shown.push_back(Hcy::GP::toUtf8(dialog.text()));
        return false;
    }
    std::vector<std::string> shown;
};

class AudioDeviceControlSetup : public ::testing::Test {
protected:
    void SetUp() override
    {
        initSettingsRegistry();
        getAudioDeviceIDMediator().clear();
        registerApplicationHooks();
        setMessageDialogPresenter(&dialog);
        setAppBase(&app);
    }
    void TearDown() override
    {
        if (app.center) app.center->stop();
        app.center.reset();
        setAppBase(nullptr);
        setMessageDialogPresenter(nullptr);
        setDeviceControlHostSource(nullptr);
        getAudioDeviceIDMediator().clear();
    }
    // The shipped, signed configuration with the program's own key.
    std::shared_ptr<ControlCenter> start()
    {
        const std::filesystem::path shipped =
            std::filesystem::path(__FILE__).parent_path() / ".." / ".." / ".." / "resources" / "AutoConfig";
        app.center = startAudioDeviceControl(Hcy::GP::FileName(W(shipped.string() + "/")), audioAutoConfigPublicKey());
        return app.center;
    }

    TestSupport::FakeUsbBus bus;
    DeviceApp app;
    NoDialog dialog;
};

} // namespace

// Start-up as the application runs it: the centre started, the shipped
// configuration read (its driver names reach the id mediator), the three
// factories in place; then enabled, ticked and answering its command.
TEST_F(AudioDeviceControlSetup, StartEnableTickAndTheDeviceCheck)
{
    auto center = start();
    ASSERT_TRUE(center && center->isStarted());
    EXPECT_TRUE(dialog.shown.empty()); // the signature held
    EXPECT_EQ(center->deviceManager()->factoryCount(), 3u);
    EXPECT_EQ(Hcy::GP::toUtf8(getAudioDeviceIDMediator().toDeviceId(W("Meuse DJ Audio"))), "Meuse DJ");

    // The OS lists the Drava; the maker's factory makes its facade, the
    // generic one everything else.
    app.devices = {W("Sorvane Drava"), W("HDA Intel PCH")};
    app.store.setValue("Audio.DeviceName.BuiltIn.Win", SettingValue(W("HDA Intel PCH")), true);
    app.audioSettings.setDeviceName(W("HDA Intel PCH"));
    center->enable();
    EXPECT_TRUE(std::dynamic_pointer_cast<DravaFacade>(center->deviceManager()->facadeByName(W("Sorvane Drava"))));
    ASSERT_TRUE(center->deviceManager()->currentFacade());
    EXPECT_EQ(Hcy::GP::toUtf8(center->deviceManager()->currentFacade()->getName()), "HDA Intel PCH");
    EXPECT_EQ(app.posted, std::vector<int32_t>{ControlCenter::kCommandDeviceCheck});
    app.runPosted();
    EXPECT_FALSE(runAudioDeviceCommand(app, 13500)); // not ours

    // The Drava plugged in: within fifty ticks the check is posted, and run
    // it switches without asking (the built-in device was in use).
    bus.plug(TestSupport::FakeUsbBus::entry("/usb/drava", Hcy::HWL2::kFilterSorvaneDrava.vendorId,
                                            Hcy::HWL2::kFilterSorvaneDrava.productId));
    for (int i = 0; i < ControlCenter::kTicksPerUpdate - 1; ++i) tickAudioDeviceControl(app);
    EXPECT_TRUE(app.posted.empty());
    tickAudioDeviceControl(app);
    EXPECT_EQ(app.posted, std::vector<int32_t>{ControlCenter::kCommandDeviceCheck});
    app.runPosted();
    EXPECT_EQ(Hcy::GP::toUtf8(center->deviceManager()->currentFacade()->getName()), "Sorvane Drava");
    EXPECT_EQ(app.opened.back(), "Sorvane Drava");
    EXPECT_TRUE(dialog.shown.empty());

    // The settings saved with the application's carry every device's record.
    SettingsStore saved;
    center->saveSettings(saved);
    SettingValue records;
    EXPECT_TRUE(saved.tryGetValue("AudioSettings.InactiveDevices", records));
}

// Without a centre the tick does nothing and the command is still ours.
TEST_F(AudioDeviceControlSetup, NoCentreYet)
{
    tickAudioDeviceControl(app);
    EXPECT_TRUE(runAudioDeviceCommand(app, ControlCenter::kCommandDeviceCheck));
    EXPECT_TRUE(app.posted.empty());
}

// The engine keeps the input meters' offset a facade hands it (0 at first).
TEST_F(AudioDeviceControlSetup, InputLevelMeterOffsetIsKeptByTheApplication)
{
    EXPECT_EQ(app.getInputLevelMeterOffset(), 0);
    app.setInputLevelMeterOffset(-6);
    EXPECT_EQ(app.getInputLevelMeterOffset(), -6);
}

// The engine interface's facade is the one the centre has active, followed
// through a switch.
TEST_F(AudioDeviceControlSetup, SharedFacadeIsTheActiveOne)
{
    EXPECT_FALSE(app.getSharedFacade()) << "no centre";
    auto center = start();
    ASSERT_TRUE(center);
    EXPECT_FALSE(app.getSharedFacade()) << "no device listed";

    app.devices = {W("Sorvane Drava"), W("HDA Intel PCH")};
    app.store.setValue("Audio.DeviceName.BuiltIn.Win", SettingValue(W("HDA Intel PCH")), true);
    app.audioSettings.setDeviceName(W("HDA Intel PCH"));
    center->enable();
    app.runPosted();
    std::shared_ptr<Facade> shared = app.getSharedFacade();
    ASSERT_TRUE(shared);
    EXPECT_EQ(Hcy::GP::toUtf8(shared->getName()), "HDA Intel PCH");

    bus.plug(TestSupport::FakeUsbBus::entry("/usb/drava", Hcy::HWL2::kFilterSorvaneDrava.vendorId,
                                            Hcy::HWL2::kFilterSorvaneDrava.productId));
    for (int i = 0; i < ControlCenter::kTicksPerUpdate; ++i) tickAudioDeviceControl(app);
    app.runPosted();
    ASSERT_TRUE(app.getSharedFacade());
    EXPECT_EQ(Hcy::GP::toUtf8(app.getSharedFacade()->getName()), "Sorvane Drava");
    EXPECT_EQ(Hcy::GP::toUtf8(shared->getName()), "HDA Intel PCH") << "an earlier copy keeps its facade";
}
