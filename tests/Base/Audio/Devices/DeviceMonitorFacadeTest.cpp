/*
 * Drives a DeviceMonitorFacade through plug and unplug events of a fake USB bus, and checks what a
 * GenericFacade answers when it cannot tell whether its device is there. The bus feeds the
 * fixture's device monitor, the facade registers there in open() and matches devices by vendor and
 * product id, and an EventLog sink keeps the order of the notifications. startMonitor() has to run
 * before open() can succeed, and close() ends the registration but leaves the last connection
 * state standing.
 */
#include "Base/Audio/Devices/DeviceMonitorFacade.h"

#include "libs/gp/DateTime.h"
#include "tests/Base/Audio/Devices/DevicesFixture.h"

#include <gtest/gtest.h>

using namespace DevicesTest;
using DeviceIO::DeviceMonitoring::usbDeviceProperties;

namespace {

class EventLog : public FacadeSink {
public:
    void onFacadeConnected(String) override { events.push_back("connected"); }
    void onFacadeDisconnected(String) override { events.push_back("disconnected"); }
    std::vector<std::string> events;
};

// Entries made here differ in their path alone, so the path is what tells which of two identical
// devices the facade follows.
Hcy::HWL2::UsbDeviceEntry egret(const std::string& path) { return FakeUsbBus::entry(path, 0x08E4, 0x0158); }

} // namespace

class DeviceMonitorFacadeTest : public DevicesFixture {};

TEST_F(DeviceMonitorFacadeTest, FollowsTheFirstOfTwoDevicesWithTheSameIds)
{
    startMonitor();
    DeviceMonitorFacade facade(W("Corvid Egret-60"), usbDeviceProperties(0x08E4, 0x0158), false);
    EventLog log;
    facade.addSink(&log);
    ASSERT_TRUE(facade.open());
    EXPECT_FALSE(facade.open());
    EXPECT_FALSE(facade.isConnected().value);
    EXPECT_TRUE(facade.isConnected().known);

    bus.plug(egret("/usb/1"));
    bus.plug(egret("/usb/2"));
    bus.plug(FakeUsbBus::entry("/usb/3", 0x08E4, 0x015E)); // another model
    EXPECT_TRUE(facade.isConnected().value);
    EXPECT_EQ(narrow(facade.deviceIdentifier()), "/usb/1");
    EXPECT_EQ(log.events, std::vector<std::string>{"connected"});

    bus.unplug("/usb/2"); // the second one leaving changes nothing
    EXPECT_TRUE(facade.isConnected().value);
    facade.activate();
    bus.unplug("/usb/1"); // the first one leaving disconnects, though the second is back
    EXPECT_FALSE(facade.isConnected().value);
    EXPECT_FALSE(facade.isActive().value);
    EXPECT_TRUE(facade.deviceIdentifier().empty());
    bus.plug(egret("/usb/2"));
    EXPECT_TRUE(facade.isConnected().value);
    EXPECT_EQ(log.events, (std::vector<std::string>{"connected", "disconnected", "connected"}));

    facade.close();
    bus.unplug("/usb/2");
    EXPECT_TRUE(facade.isConnected().value); // no longer registered
    // log is declared after the facade and so is destroyed before it; without this call the facade
    // would be left holding a pointer to a dead sink.
    facade.removeSink(&log);
}

TEST_F(DeviceMonitorFacadeTest, PresentDeviceConnectsBeforeOpenReturns)
{
    bus.addPresent(egret("/usb/7"));
    DeviceMonitorFacade facade(W("Corvid Egret-60"), usbDeviceProperties(0x08E4, 0x0158), true);
    EXPECT_FALSE(facade.open()); // no monitor yet
    // A failed open leaves the facade closed, which is why the same object can be opened again
    // once the monitor exists.
    EXPECT_FALSE(facade.isOpen());
    startMonitor();
    ASSERT_TRUE(facade.open());
    EXPECT_TRUE(facade.isConnected().value);
    Hcy::GP::DateTime stamp;
    EXPECT_TRUE(facade.getDateTimeProperty("connect_timestamp", stamp));
    EXPECT_TRUE(facade.hasInputMode().value);
    EXPECT_FALSE(facade.isDefaultOSInterface().value);
    facade.setProperty("defaultosaudiointerface", PropertyValue(std::any(true)));
    EXPECT_FALSE(facade.isDefaultOSInterface().value); // always false here
}

TEST(GenericFacade, KnowsNothingOfItsDevice)
{
    GenericFacade facade(W("hw:0"));
    EXPECT_TRUE(facade.open());
    EXPECT_FALSE(facade.open());
    EXPECT_FALSE(facade.canReportConnection().value);
    EXPECT_FALSE(facade.isConnected().value);
    // A false value with known also false means "cannot tell"; a monitored facade without its
    // device answers false with known true. activate() goes by the value, so this facade counts as
    // active but disconnected.
    EXPECT_FALSE(facade.isConnected().known);
    facade.activate();
    bool lost = false;
    EXPECT_TRUE(facade.getBoolProperty("activebutdisconnected", lost));
    EXPECT_TRUE(lost);
    EXPECT_FALSE(facade.isDefaultOSInterface().value);
    facade.setProperty("defaultosaudiointerface", PropertyValue(std::any(true)));
    EXPECT_TRUE(facade.isDefaultOSInterface().value);
    facade.close();
    EXPECT_FALSE(facade.isOpen());
}
