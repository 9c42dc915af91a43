#pragma once
// What the audio-interface control's tests share: an application that
// records what the control asks of it, the engine controls the facades and
// the settings bridge use (registered here: their own subsystems register
// them in the program), a fake USB bus, a device monitor on it, a scripted
// message dialog, and signed auto-configuration files written with a key
// made for the test.

#include "Base/Audio/Devices/AudioDeviceNames.h"
#include "Base/Audio/Devices/ControlCenter.h"
#include "Base/Audio/Devices/DeviceControlHost.h"
#include "Base/Controls/Control.h"
#include "Base/Controls/ControlManager.h"
#include "Base/DeviceIO/DeviceMonitor.h"
#include "Base/GUI/Dialogs/MessageDialog.h"
#include "Base/Settings/AudioSettings.h"
#include "Base/Settings/SettingValue.h"
#include "Base/Settings/SettingsKeyRegistry.h"
#include "Base/Settings/SettingsStore.h"
#include "Base/Utils/CallbackSink.h"
#include "libs/gp/String.h"
#include "libs/hwl/USBDeviceFilter.h"
#include "tests/support/FakeUsbBus.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestRsaKey.h"

#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace DevicesTest {

using namespace Audio::DeviceControlling;
using Hcy::GP::String;
using Hcy::GP::W;
using TestSupport::FakeUsbBus;

inline std::string narrow(const String& s) { return Hcy::GP::toUtf8(s); }

// The application as the audio-interface control sees it.
class FakeHost : public DeviceControlHost {
public:
    ControlManager* getControls() override { return controls; }
    SettingsStore* getSettings() override { return &store; }
    CallbackSink* getAppBaseSinks() override { return &appSinks; }
    AudioSettings* getAudioSettings() override { return &audioSettings; }
    std::shared_ptr<ControlCenter> getControlCenter() override { return center; }
    void postCommand(int32_t command) override { commands.push_back(command); }
    void setInputLevelMeterOffset(int32_t offset) override { meterOffset = offset; }
    int32_t getInputLevelMeterOffset() const override { return meterOffset; }
    bool hasAudioObject() override { return audioObject; }
    void stopAudioDevice() override { calls.push_back("stop"); }
    bool openAudioDevice() override
    {
        calls.push_back("open:" + narrow(audioSettings.deviceName()));
        return true;
    }
    void suspendAudioProcessing(bool suspend) override { calls.push_back(suspend ? "suspend" : "resume"); }
    void listAudioDevices(std::vector<String>& names) override { names = audioDevices; }
    void addAudioEventListener(Hcy::UIA::EventTarget* target) override { eventListeners.push_back(target); }
    void removeAudioEventListener(Hcy::UIA::EventTarget* target) override
    {
        eventListeners.erase(std::remove(eventListeners.begin(), eventListeners.end(), target), eventListeners.end());
    }

    ControlManager* controls = nullptr;
    SettingsStore store;
    CallbackSink appSinks{true};
    AudioSettings audioSettings;
    std::shared_ptr<ControlCenter> center;
    std::vector<int32_t> commands;
    std::vector<std::string> calls;
    std::vector<String> audioDevices;
    std::vector<Hcy::UIA::EventTarget*> eventListeners;
    int32_t meterOffset = -1;
    bool audioObject = true;
};

inline FakeHost*& currentHost()
{
    static FakeHost* host = nullptr;
    return host;
}
inline DeviceControlHost* hostSource() { return currentHost(); }

// Answers every dialog from a script and records what it was shown; with
// the script used up the dialog cannot run.
class ScriptedDialog : public MessageDialogPresenter {
public:
    struct Answer {
        int32_t result;
        bool tick;
    };
    struct Shown {
        std::string text, title, checkBox;
        int32_t type;
    };
    bool present(const MessageDialog& dialog, const String& title, int32_t& result, bool& dontShowAgain) override
    {
        shown.push_back({narrow(dialog.text()), narrow(title), narrow(dialog.dontShowAgainLabel()), dialog.type()});
        if (answers.empty()) return false;
        result = answers.front().result;
        dontShowAgain = answers.front().tick;
        answers.pop_front();
        return true;
    }
    std::deque<Answer> answers;
    std::vector<Shown> shown;
};

// A 2048-bit key made for the test, its public half as PEM, and a signer
// of the auto-configuration's form (bare SHA-256 digest, PKCS #1 v1.5).
class TestKey {
public:
    TestKey() : m_key(TestSupport::generateKey(2048)), m_pem(TestSupport::publicPem(m_key.get())) {}
    const std::string& publicPem() const { return m_pem; }

    static std::string sha256(const std::string& bytes) { return TestSupport::digestOf(bytes); }
    std::string sign(const std::string& bytes) const { return signBlock(sha256(bytes)); }
    // The private-key operation over any block (PKCS #1 v1.5, type 1).
    std::string signBlock(const std::string& block) const { return TestSupport::signRaw(m_key.get(), block); }

private:
    TestSupport::KeyPtr m_key;
    std::string m_pem;
};

// One key for the whole test program: making one takes a while.
inline const TestKey& testKey()
{
    static TestKey key;
    return key;
}

// The engine controls the audio-interface control reads and writes.
inline void registerDeviceControls(ControlManager& controls)
{
    auto I = ControlValue::fromInt;
    auto B = ControlValue::fromBool;
    controls.addControl(0, u"Audio Interface Input State", 76, 4, 3, I(-1), I(1), I(-1));
    controls.addControl(0, u"Direct Thru Hardware State", 2296, 4, 3, I(0), I(2), I(2));
    controls.addControl(0, u"Device Direct Thru Possible", 2304, 1, 3, I(0), I(1), I(0));
    // Buttons (kind 1): nothing pending until one is pressed.
    controls.addControl(0, u"Reset Audio Device Settings", 2801, 1, 1, B(false), B(true), B(false));
    controls.addControl(0, u"Reset Audio Device Settings", 2802, 1, 1, B(false), B(true), B(false));
}

inline Hcy::HWL2::UsbDeviceEntry usbDevice(const std::string& path, const Hcy::HWL2::USBDeviceFilter& filter)
{
    return FakeUsbBus::entry(path, filter.vendorId, filter.productId);
}

class DevicesFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        initSettingsRegistry();
        registerDeviceControls(controls);
        host.controls = &controls;
        currentHost() = &host;
        setDeviceControlHostSource(&hostSource);
        setMessageDialogPresenter(&dialog);
        getAudioDeviceIDMediator().clear();
    }
    void TearDown() override
    {
        if (host.center) host.center->stop();
        host.center.reset();
        monitor.reset();
        setMessageDialogPresenter(nullptr);
        setDeviceControlHostSource(nullptr);
        currentHost() = nullptr;
        getAudioDeviceIDMediator().clear();
    }

    int32_t controlValue(int32_t id, int32_t channel) { return controls.control(id)->currentValue(channel).toInt(); }
    void setControl(int32_t id, int32_t channel, int32_t value)
    {
        controls.control(id)->setValue(channel, ControlValue::fromInt(value), true);
    }
    // A button control changed, then the GUI tick's sink pass.
    void pressControl(int32_t id, bool on)
    {
        controls.control(id)->setValue(0, ControlValue::fromBool(on), true);
        deliverControlSinks();
    }
    // The GUI tick's sink pass.
    void deliverControlSinks() { controls.notifySinks(1, ControlChange::SinkFlag1); }
    void startMonitor()
    {
        monitor = std::make_unique<DeviceIO::DeviceMonitoring::DeviceMonitor>(
            &bus, DeviceIO::DeviceMonitoring::DeviceMonitor::Scanning::Immediate);
    }

    // The application's control centre, started (manager and bridge exist).
    std::shared_ptr<ControlCenter> startCenter()
    {
        host.center = std::make_shared<ControlCenter>();
        host.center->start();
        return host.center;
    }

    // Writes the configuration and its signature into the folder.
    void writeSignedConfig(const TestSupport::TempDir& dir, const std::string& xml)
    {
        dir.write("audioautoconfig.xml", xml);
        dir.write("audioautoconfig.shash", testKey().sign(xml));
    }

    FakeUsbBus bus;
    ControlManager controls;
    FakeHost host;
    ScriptedDialog dialog;
    std::unique_ptr<DeviceIO::DeviceMonitoring::DeviceMonitor> monitor;
};

} // namespace DevicesTest
