#include "Base/Audio/Devices/ControlCenter.h"

#include "Base/Audio/Devices/AudioPropertyStorage.h"
#include "Base/Audio/Devices/FacadeFactory.h"
#include "Base/Audio/Devices/HcyFacade.h"
#include "Base/Settings/IAppBaseSink.h"
#include "Base/Utils/StringTables.h"
#include "libs/gp/DateTime.h"
#include "libs/gp/FileName.h"
#include "tests/Base/Audio/Devices/DevicesFixture.h"

#include <gtest/gtest.h>

using namespace DevicesTest;

namespace {

const std::string kDrava = "/usb/drava";
const std::string kElbe = "/usb/elbe";
const std::string kBuiltIn = "HDA Intel PCH";

} // namespace

class ControlCenterTest : public DevicesFixture {
protected:
    void SetUp() override
    {
        DevicesFixture::SetUp();
        StringTable::loadDefaultTables(nullptr);
        writeSignedConfig(dir, R"xml(<c>
            <d id="Sorvane Drava"><drivermapping win="Drava USB (hw:1)"/>
              <properties><property name="SampleRate" type="int" value="96000"/></properties></d>
            <d id="Generic"><properties><property name="SampleRate" type="int" value="44100"/></properties></d>
          </c>)xml");
        startMonitor();
        // The application's start-up order: the centre, the storage, the factories.
        auto center = startCenter();
        storage = std::make_shared<AudioPropertyStorage>(Hcy::GP::FileName(W(dir.str() + "/")), testKey().publicPem());
        auto manager = center->deviceManager();
        manager->addFactory(std::make_shared<HcyFacadeFactory>(HcyFacadeFactory::kName, storage));
        manager->addFactory(std::make_shared<DeviceMonitorFacadeFactory>(DeviceMonitorFacadeFactory::kName, storage));
        manager->addFactory(std::make_shared<GenericFacadeFactory>(GenericFacadeFactory::kName, storage));
        host.audioDevices = {W(kBuiltIn), W("Drava USB (hw:1)"), W("Sorvane Elbe"), W("Sorvane Plexton Butte")};
    }
    void TearDown() override
    {
        DevicesFixture::TearDown();
        StringTable::clear();
    }

    ControlCenter& center() { return *host.center; }
    std::shared_ptr<Facade> facade(const char* id) { return center().deviceManager()->facadeByName(W(id)); }
    std::string current()
    {
        auto f = center().deviceManager()->currentFacade();
        return f ? narrow(f->getName()) : "";
    }
    // The built-in device in use, switching enabled.
    void enableOnBuiltIn()
    {
        host.store.setValue("Audio.DeviceName.BuiltIn.Win", SettingValue(W(kBuiltIn)), true);
        host.audioSettings.setDeviceName(W(kBuiltIn));
        center().enable();
        ASSERT_EQ(current(), kBuiltIn);
        host.calls.clear();
        host.commands.clear();
    }
    // One second of GUI ticks; the device check it posts runs as the
    // application would run it.
    void runOneSecond()
    {
        const size_t before = host.commands.size();
        for (int i = 0; i < ControlCenter::kTicksPerUpdate; ++i) center().updater().tick();
        for (size_t i = before; i < host.commands.size(); ++i)
            if (host.commands[i] == ControlCenter::kCommandDeviceCheck) center().askActivateDevice();
    }
    void useDrava()
    {
        bus.plug(usbDevice(kDrava, Hcy::HWL2::kFilterSorvaneDrava));
        runOneSecond();
        ASSERT_EQ(current(), "Sorvane Drava");
    }

    TestSupport::TempDir dir;
    std::shared_ptr<AudioPropertyStorage> storage;
};

TEST_F(ControlCenterTest, LifeCycle)
{
    EXPECT_EQ(host.eventListeners.size(), 1u); // the updater hears the bridge
    EXPECT_TRUE(center().isStarted());
    EXPECT_FALSE(center().isEnabled());
    center().refreshDevices(); // not enabled: nothing
    EXPECT_TRUE(center().deviceManager()->facades().empty());
    EXPECT_EQ(center().proposeDevice().mode, DeviceProposal::NoChange);

    host.audioSettings.setDeviceName(W("Drava USB (hw:1)")); // an OS name: no facade of that id
    center().enable();
    EXPECT_EQ(center().deviceManager()->facades().size(), 4u);
    EXPECT_TRUE(facade("Sorvane Drava")); // under its device id
    EXPECT_EQ(current(), "");
    EXPECT_EQ(host.commands, std::vector<int32_t>{ControlCenter::kCommandDeviceCheck});

    ControlCenter unstarted;
    EXPECT_FALSE(unstarted.deviceManager());
    unstarted.stop();
    center().stop();
    EXPECT_FALSE(center().deviceManager());
    EXPECT_FALSE(center().settingsBridge());
}

TEST_F(ControlCenterTest, UpdaterActsOncePerFiftyTicks)
{
    enableOnBuiltIn();
    host.audioDevices.push_back(W("New Card"));
    ControlCenter::Updater& updater = center().updater();
    EXPECT_TRUE(updater.handleEvent(15710, nullptr)); // handled, but no refresh
    EXPECT_FALSE(updater.devicesChanged());
    updater.handleEvent(15708, nullptr);
    updater.handleEvent(15709, nullptr);
    EXPECT_TRUE(updater.requestCheck());
    EXPECT_FALSE(updater.requestCheck());
    for (int i = 0; i < ControlCenter::kTicksPerUpdate - 1; ++i) updater.tick();
    EXPECT_FALSE(facade("New Card"));
    EXPECT_TRUE(host.commands.empty());
    updater.tick();
    EXPECT_TRUE(facade("New Card")); // one refresh for the burst
    EXPECT_EQ(host.commands, std::vector<int32_t>{ControlCenter::kCommandDeviceCheck});
    EXPECT_FALSE(updater.devicesChanged());
    EXPECT_FALSE(updater.checkRequested());

    // The command is posted only while the application has a control centre.
    auto keep = host.center;
    updater.requestCheck();
    host.center.reset();
    for (int i = 0; i < ControlCenter::kTicksPerUpdate; ++i) updater.tick();
    EXPECT_EQ(host.commands.size(), 1u);
    host.center = keep;
}

TEST_F(ControlCenterTest, InterfacePluggedInWhileTheBuiltInPlaysSwitchesWithoutAsking)
{
    enableOnBuiltIn();
    EXPECT_EQ(center().proposeDevice().mode, DeviceProposal::NoChange); // generic, nothing new
    bus.plug(usbDevice(kDrava, Hcy::HWL2::kFilterSorvaneDrava));
    EXPECT_TRUE(center().updater().checkRequested()); // the facade's event asked for a check
    const DeviceProposal proposal = center().proposeDevice();
    ASSERT_TRUE(proposal.facade);
    EXPECT_EQ(narrow(proposal.facade->getName()), "Sorvane Drava");
    EXPECT_EQ(proposal.mode, DeviceProposal::Switch);

    runOneSecond();
    EXPECT_EQ(current(), "Sorvane Drava");
    EXPECT_TRUE(dialog.shown.empty());
    // Its own settings, under the driver's name.
    EXPECT_EQ(narrow(host.audioSettings.deviceName()), "Drava USB (hw:1)");
    EXPECT_EQ(host.audioSettings.sampleRate(), 96000);
    EXPECT_EQ(host.calls, (std::vector<std::string>{"stop", "open:Drava USB (hw:1)"}));
    EXPECT_EQ(controlValue(2304, 0), 1);
    EXPECT_EQ(narrow(center().history().back()), "Sorvane Drava");
}

TEST_F(ControlCenterTest, AnotherInterfaceAsksFirstAndRemembersTheAnswer)
{
    enableOnBuiltIn();
    useDrava();
    const auto elbe = usbDevice(kElbe, Hcy::HWL2::kFilterSorvaneElbe);

    bus.plug(elbe);
    EXPECT_EQ(center().proposeDevice().mode, DeviceProposal::Ask);
    runOneSecond(); // the script has no answer: the dialog cannot run
    ASSERT_EQ(dialog.shown.size(), 1u);
    EXPECT_EQ(dialog.shown[0].text, "Switch audio to Sorvane Elbe.");
    EXPECT_EQ(dialog.shown[0].title, "Activate Device");
    EXPECT_EQ(dialog.shown[0].checkBox, "Do not ask again.");
    EXPECT_EQ(dialog.shown[0].type, MessageDialog::TypeYesNo);
    EXPECT_EQ(current(), "Sorvane Drava");
    EXPECT_TRUE(center().settingsBridge()->settingFor(W("Sorvane Elbe"))->askToActivate);

    // "No" with the box ticked: later proposals of the Elbe do nothing.
    dialog.answers.push_back({MessageDialog::ResultNo, true});
    center().askActivateDevice();
    EXPECT_EQ(current(), "Sorvane Drava");
    auto record = center().settingsBridge()->settingFor(W("Sorvane Elbe"));
    EXPECT_FALSE(record->askToActivate);
    EXPECT_FALSE(record->autoActivate);
    center().askActivateDevice();
    EXPECT_EQ(dialog.shown.size(), 2u);

    // After the answers were reset it asks again; "Yes" with the box ticked
    // switches, and from then on the Elbe switches silently.
    DialogManager::instance().resetHiddenDialogs();
    dialog.answers.push_back({MessageDialog::ResultYes, true});
    center().askActivateDevice();
    EXPECT_EQ(current(), "Sorvane Elbe");
    EXPECT_TRUE(record->autoActivate);
    host.audioSettings.setDeviceName(W("Drava USB (hw:1)")); // back to the Drava by hand...
    EXPECT_EQ(current(), "Sorvane Elbe"); // ...an OS name that is not a device id changes nothing
    host.audioSettings.setDeviceName(W("Sorvane Drava"));    // the preferences select by device id
    EXPECT_EQ(current(), "Sorvane Drava");
    bus.unplug(kElbe);
    bus.plug(elbe);
    runOneSecond();
    EXPECT_EQ(current(), "Sorvane Elbe");
    EXPECT_EQ(dialog.shown.size(), 3u);
}

TEST_F(ControlCenterTest, ControllerAudioDoesNotDisplaceAConnectedInterface)
{
    enableOnBuiltIn();
    useDrava();
    bus.plug(FakeUsbBus::entry("/usb/butte", Hcy::HWL2::kMakerVendorId, 0x1100));
    ASSERT_TRUE(facade("Sorvane Plexton Butte")->isConnected().value);
    EXPECT_EQ(center().proposeDevice().mode, DeviceProposal::NoChange);
    runOneSecond();
    EXPECT_EQ(current(), "Sorvane Drava");
    EXPECT_TRUE(dialog.shown.empty());
}

TEST_F(ControlCenterTest, UnpluggedInterfaceFallsBackToTheBuiltInDevice)
{
    enableOnBuiltIn();
    useDrava();
    host.calls.clear();
    bus.unplug(kDrava);
    EXPECT_EQ(host.calls.front(), "stop"); // the device in use went away
    EXPECT_EQ(current(), "");
    runOneSecond();
    EXPECT_EQ(current(), kBuiltIn);
    EXPECT_EQ(narrow(host.audioSettings.deviceName()), kBuiltIn);
    EXPECT_TRUE(dialog.shown.empty());
}

TEST_F(ControlCenterTest, WithoutBuiltInDeviceEachCheckStepsBackOneActivation)
{
    host.audioSettings.setDeviceName(W("Sorvane Elbe"));
    center().enable(); // the Elbe is named: activated though not plugged in
    ASSERT_EQ(current(), "Sorvane Elbe");
    useDrava();
    EXPECT_EQ(center().history().size(), 2u);
    bus.unplug(kDrava);
    runOneSecond(); // uses up the Drava's own entry
    EXPECT_EQ(center().history().size(), 1u);
    EXPECT_EQ(current(), "");
    runOneSecond(); // no facade event since: no check
    EXPECT_EQ(center().history().size(), 1u);
    center().askActivateDevice(); // a later check: the Elbe is not connected either
    EXPECT_TRUE(center().history().empty());
    EXPECT_EQ(current(), "");

    // A device that comes back is a newcomer again.
    bus.plug(usbDevice(kDrava, Hcy::HWL2::kFilterSorvaneDrava));
    runOneSecond();
    EXPECT_EQ(current(), "Sorvane Drava");
}

TEST_F(ControlCenterTest, OnlyTheMostRecentlyConnectedIsProposed)
{
    enableOnBuiltIn();
    bus.plug(usbDevice(kElbe, Hcy::HWL2::kFilterSorvaneElbe));
    bus.plug(usbDevice(kDrava, Hcy::HWL2::kFilterSorvaneDrava));
    // Same second: the stable sort keeps key order, so make the order clear.
    facade("Sorvane Elbe")->setProperty("connect_timestamp",
                                        PropertyValue(std::any(Hcy::GP::DateTime(1, 1, 2020, 0, 0, 0))));
    runOneSecond();
    EXPECT_EQ(current(), "Sorvane Drava");
}

TEST_F(ControlCenterTest, GenericDeviceInUseWithNothingNewStays)
{
    host.audioSettings.setDeviceName(W("USB Card"));
    host.audioDevices.push_back(W("USB Card"));
    center().enable();
    ASSERT_EQ(current(), "USB Card");
    EXPECT_EQ(center().proposeDevice().mode, DeviceProposal::NoChange);
    // A maker's interface while a generic device (not the built-in) plays: asked.
    bus.plug(usbDevice(kDrava, Hcy::HWL2::kFilterSorvaneDrava));
    EXPECT_EQ(center().proposeDevice().mode, DeviceProposal::Ask);
}

TEST_F(ControlCenterTest, InputModeSettingReachesOnlyRhoneAndMeuse)
{
    host.audioDevices.push_back(W("Rhone DJ"));
    bus.addPresent(usbDevice("/usb/rhone", Hcy::HWL2::kFilterRhoneDJ));
    enableOnBuiltIn();
    auto applyMode = [&](int32_t mode) {
        SettingsStore applied;
        applied.setValue("Scratch.Input.Mode", SettingValue(mode), true);
        host.appSinks.notify([&](void* sink) { static_cast<IAppBaseSink*>(sink)->readSettings(applied); });
    };
    applyMode(1); // the built-in device is in use: ignored
    auto rhone = std::dynamic_pointer_cast<RhoneFacade>(facade("Rhone DJ"));
    ASSERT_TRUE(rhone);
    EXPECT_EQ(rhone->device()->inputMode(), 0);
    host.audioSettings.setDeviceName(W("Rhone DJ"));
    ASSERT_EQ(current(), "Rhone DJ");
    applyMode(2);
    EXPECT_EQ(rhone->device()->inputMode(), 2);

    // The built-in device named by the applied settings; the maker's
    // interfaces never count as the built-in device.
    auto applyBuiltIn = [&](const std::string& name) {
        SettingsStore applied;
        applied.setValue("Audio.DeviceName.BuiltIn.Win", SettingValue(W(name)), true);
        host.appSinks.notify([&](void* sink) { static_cast<IAppBaseSink*>(sink)->readSettings(applied); });
    };
    applyBuiltIn("Rhone DJ");
    EXPECT_FALSE(center().deviceManager()->defaultOSFacade());
    applyBuiltIn(kBuiltIn);
    ASSERT_TRUE(center().deviceManager()->defaultOSFacade());
    EXPECT_EQ(narrow(center().deviceManager()->defaultOSFacade()->getName()), kBuiltIn);
}

TEST_F(ControlCenterTest, SyncRunsOnlyWhileEnabled)
{
    bus.addPresent(usbDevice(kDrava, Hcy::HWL2::kFilterSorvaneDrava));
    host.audioSettings.setDeviceName(W("Sorvane Drava"));
    center().syncFacades(); // not enabled, no facades: nothing
    center().enable();
    ASSERT_EQ(current(), "Sorvane Drava");
    bus.setRegister(kDrava, 2, 3, {1});
    center().syncFacades();
    EXPECT_EQ(controlValue(76, 0), 1);
}
