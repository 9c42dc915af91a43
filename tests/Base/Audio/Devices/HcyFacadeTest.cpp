#include "Base/Audio/Devices/HcyFacade.h"

#include "tests/Base/Audio/Devices/DevicesFixture.h"

#include <boost/dynamic_bitset.hpp>
#include <gtest/gtest.h>

#include <thread>

using namespace DevicesTest;
using Hcy::HWL2::SorvaneXMOSAudioDevice;

namespace {

const std::string kDrava = "/usb/drava";
const std::string kElbe = "/usb/elbe";
const std::string kMeuse = "/usb/meuse";

class Counter : public FacadeSink {
public:
    void onFacadeConnected(String) override { ++connected; }
    void onFacadeDisconnected(String) override { ++disconnected; }
    int connected = 0, disconnected = 0;
};

} // namespace

class HcyFacadeTest : public DevicesFixture {
protected:
    // The requests to one device with that request number, as (value, byte).
    std::vector<std::pair<int, int>> writes(const std::string& path, uint8_t request)
    {
        std::vector<std::pair<int, int>> out;
        for (const auto& r : bus.requests)
            if (r.path == path && !r.in() && r.request == request) out.emplace_back(r.value, r.data.at(0));
        return out;
    }
};

TEST_F(HcyFacadeTest, FollowsThePlugStateOfItsInterface)
{
    DravaFacade drava(W("Sorvane Drava"));
    Counter counter;
    drava.addSink(&counter);
    EXPECT_FALSE(drava.isConnected().known); // closed: no answer
    EXPECT_TRUE(drava.open());
    const auto* first = drava.device();
    EXPECT_FALSE(drava.open()); // open twice: refused, the device object kept
    EXPECT_EQ(drava.device(), first);
    EXPECT_TRUE(drava.isConnected().known); // open: answers, not connected
    EXPECT_FALSE(drava.isConnected().value);
    EXPECT_TRUE(drava.canReportConnection().value);
    EXPECT_FALSE(drava.isDefaultOSInterface().value);
    EXPECT_TRUE(drava.hasInputMode().value);
    EXPECT_FALSE(drava.hasSoftwareLock().value);

    bus.plug(usbDevice(kDrava, Hcy::HWL2::kFilterSorvaneDrava));
    EXPECT_TRUE(drava.isConnected().value);
    EXPECT_EQ(counter.connected, 1);
    drava.activate();
    bus.unplug(kDrava); // deactivated before the sinks hear of it
    EXPECT_FALSE(drava.isActive().value);
    bool lost = true;
    drava.getBoolProperty("activebutdisconnected", lost);
    EXPECT_FALSE(lost);
    EXPECT_EQ(counter.disconnected, 1);

    drava.close();
    bus.plug(usbDevice(kDrava, Hcy::HWL2::kFilterSorvaneDrava));
    EXPECT_EQ(counter.connected, 1); // no longer watching
    EXPECT_FALSE(drava.isConnected().known);
    drava.removeSink(&counter);
}

TEST_F(HcyFacadeTest, AlreadyPluggedInIsConnectedWhenOpenReturns)
{
    bus.addPresent(usbDevice(kElbe, Hcy::HWL2::kFilterSorvaneElbe));
    ElbeFacade elbe(W("Sorvane Elbe"));
    Counter counter;
    elbe.addSink(&counter);
    ASSERT_TRUE(elbe.open());
    EXPECT_TRUE(elbe.isConnected().value);
    EXPECT_EQ(counter.connected, 1); // told once although the device called back too
    elbe.removeSink(&counter);
}

TEST_F(HcyFacadeTest, DravaBindsItsControlsWhileActive)
{
    bus.addPresent(usbDevice(kDrava, Hcy::HWL2::kFilterSorvaneDrava));
    DravaFacade drava(W("Sorvane Drava"));
    drava.open();
    drava.activate();
    EXPECT_EQ(controlValue(2304, 0), 1);

    setControl(2296, 1, 0);
    deliverControlSinks();
    // Direct-through off on both channels of pair 1.
    EXPECT_EQ(writes(kDrava, 1), (std::vector<std::pair<int, int>>{{5, 0}, {6, 0}}));
    setControl(2296, 1, 2); // "not available": the hardware is left alone
    deliverControlSinks();
    EXPECT_EQ(writes(kDrava, 1).size(), 2u);
    setControl(2296, 0, 1);
    setControl(76, 3, 1);
    deliverControlSinks();
    EXPECT_EQ(writes(kDrava, 1).back(), std::make_pair(4, 1));
    // Control 76 starts "Invalid" (-1) on every channel, pending since it was
    // made: that state never reaches the hardware, only the mode set on pair 3.
    EXPECT_EQ(writes(kDrava, 2), (std::vector<std::pair<int, int>>{{9, 1}, {10, 1}}));

    drava.deactivate();
    EXPECT_EQ(controlValue(2304, 0), 0);
    for (int channel = 0; channel < 4; ++channel) EXPECT_EQ(controlValue(2296, channel), 2) << channel;
    const size_t before = bus.requests.size();
    setControl(76, 0, 1);
    deliverControlSinks();
    EXPECT_EQ(bus.requests.size(), before); // no longer listening
}

TEST_F(HcyFacadeTest, ElbeHasTwoPairsButResetsFourChannels)
{
    bus.addPresent(usbDevice(kElbe, Hcy::HWL2::kFilterSorvaneElbe));
    ElbeFacade elbe(W("Sorvane Elbe"));
    elbe.open();
    elbe.activate();
    setControl(76, 3, 1); // no third pair on an Elbe
    deliverControlSinks();
    EXPECT_TRUE(writes(kElbe, 2).empty());
    setControl(2296, 0, 1);
    setControl(2296, 2, 1);
    deliverControlSinks();
    EXPECT_EQ(writes(kElbe, 1), (std::vector<std::pair<int, int>>{{3, 1}, {4, 1}}));
    elbe.deactivate();
    for (int channel = 0; channel < 4; ++channel) EXPECT_EQ(controlValue(2296, channel), 2) << channel;
}

// A control changed on another thread (a controller mapping on the audio
// thread) makes no USB request there: the request goes out in the GUI
// tick's sink pass.
TEST_F(HcyFacadeTest, ControlChangesReachTheHardwareOnTheGuiTick)
{
    bus.addPresent(usbDevice(kDrava, Hcy::HWL2::kFilterSorvaneDrava));
    DravaFacade drava(W("Sorvane Drava"));
    drava.open();
    drava.activate();
    const size_t before = bus.requests.size();
    std::thread audio([&] { setControl(2296, 2, 1); });
    audio.join();
    EXPECT_EQ(bus.requests.size(), before);
    deliverControlSinks();
    EXPECT_EQ(writes(kDrava, 1), (std::vector<std::pair<int, int>>{{7, 1}, {8, 1}}));
}

TEST_F(HcyFacadeTest, DravaServesItsSwitchesFromTheHardware)
{
    DravaFacade drava(W("Sorvane Drava"));
    // Before the first open there is no device object: the map answers.
    drava.setProperty("directthrough", PropertyValue(std::any(std::vector<int32_t>{9})));
    std::vector<int32_t> list;
    EXPECT_TRUE(drava.getIntListProperty("directthrough", list));
    EXPECT_EQ(list, std::vector<int32_t>{9});

    bus.addPresent(usbDevice(kDrava, Hcy::HWL2::kFilterSorvaneDrava));
    drava.open();
    // Pair 2 has direct-through on channel 7 only; pair 0 on both.
    for (int channel : {3, 4, 7}) bus.setRegister(kDrava, 1, uint16_t(channel), {1});
    bus.setRegister(kDrava, 2, 5, {1});
    ASSERT_TRUE(drava.getIntListProperty("directthrough", list));
    EXPECT_EQ(list, (std::vector<int32_t>{1, 0, 0, 0}));
    ASSERT_TRUE(drava.getInputModeList("inputmode", list));
    EXPECT_EQ(list, (std::vector<int32_t>{0, 1, 0, 0}));

    boost::dynamic_bitset<> bits(6);
    bits.set(3); // pair 3 on, the rest off; bits past the pairs are ignored
    bits.set(5);
    bus.requests.clear();
    drava.setProperty("directthrough", PropertyValue(std::any(bits)));
    EXPECT_EQ(writes(kDrava, 1).size(), 8u);
    EXPECT_EQ(writes(kDrava, 1).back(), std::make_pair(10, 1));
    drava.setProperty("inputmode", PropertyValue(std::any(std::vector<SorvaneXMOSAudioDevice::eInputMode>{
                                       SorvaneXMOSAudioDevice::InputPhono})));
    EXPECT_EQ(writes(kDrava, 2), (std::vector<std::pair<int, int>>{{3, 1}, {4, 1}}));
    bus.requests.clear();
    drava.setProperty("inputmode", PropertyValue(std::any(int32_t(1)))); // another type: no request
    EXPECT_TRUE(writes(kDrava, 2).empty());

    // syncControls copies the hardware into the controls, only while active.
    drava.syncControls();
    EXPECT_EQ(controlValue(76, 1), -1);
    drava.activate();
    drava.syncControls();
    EXPECT_EQ(controlValue(76, 0), 1);
    EXPECT_EQ(controlValue(2296, 3), 1);
    EXPECT_EQ(controlValue(2296, 1), 0);
}

TEST_F(HcyFacadeTest, MeuseLocksWhileActiveAndAppliesTheScratchMode)
{
    host.store.setValue("Scratch.Input.Mode", SettingValue(int32_t(2)), true);
    // The device reports input mode 0 and its lock off when it opens.
    bus.setRegister(kMeuse, Hcy::HWL2::AudioDJDevice::kRequestStatus, 0, {0, 0, 0, 0, 0, 0});
    bus.addPresent(usbDevice(kMeuse, Hcy::HWL2::kFilterMeuseDJ));
    MeuseFacade meuse(W("Meuse DJ"));
    ASSERT_TRUE(meuse.open());
    EXPECT_TRUE(meuse.hasSoftwareLock().value);
    EXPECT_FALSE(meuse.savedSoftwareLock());

    meuse.activate();
    // Lock first, then the input mode of the setting.
    EXPECT_EQ(bus.registerByte(kMeuse, Hcy::HWL2::AudioDJDevice::kRequestSettings, 0, 5), 1);
    EXPECT_EQ(bus.registerByte(kMeuse, Hcy::HWL2::AudioDJDevice::kRequestSettings, 0, 0), 2);
    bool locked = false;
    EXPECT_TRUE(meuse.getBoolProperty("softwarelock", locked));
    EXPECT_TRUE(locked);
    PropertyValue mode;
    ASSERT_TRUE(meuse.getProperty("inputmode", mode));
    EXPECT_EQ(std::any_cast<Hcy::HWL2::AudioDJDevice::eInputMode>(mode.value), 2);

    bus.unplug(kMeuse); // deactivates: the saved lock goes back to the device object
    EXPECT_FALSE(meuse.isActive().value);
    EXPECT_FALSE(meuse.device()->softwareLock());
}

TEST_F(HcyFacadeTest, RhoneTakesTheScratchModeOnlyWhenTheSettingExists)
{
    bus.addPresent(usbDevice("/usb/rhone", Hcy::HWL2::kFilterRhoneDJ));
    RhoneFacade rhone(W("Rhone DJ"));
    rhone.open();
    host.store.setValue("Scratch.Input.Mode", SettingValue(int32_t(1)), true);
    rhone.activate();
    EXPECT_EQ(rhone.device()->inputMode(), 1);
    EXPECT_EQ(bus.registerByte("/usb/rhone", Hcy::HWL2::AudioDJDevice::kRequestSettings, 0, 0), 1);

    TiberFacade tiber(W("Tiber DJ"));
    EXPECT_FALSE(tiber.hasInputMode().value);
    tiber.activate(); // nothing to switch, nothing sent
    EXPECT_EQ(bus.outRequestCount(), 1u);
}
