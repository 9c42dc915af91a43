#include "Base/DeviceIO/DeviceMonitor.h"

#include "tests/support/FakeUsbBus.h"

#include <gtest/gtest.h>

using namespace DeviceIO::DeviceMonitoring;
using TestSupport::FakeUsbBus;

namespace {

class RecordingMonitorSink : public DeviceMonitorSink {
public:
    void onDeviceEvent(const DeviceInfo& d) override { calls.push_back("event:" + Hcy::GP::toUtf8(d.id)); }
    void onDeviceAdded(const DeviceInfo& d) override { calls.push_back("added:" + Hcy::GP::toUtf8(d.id)); }
    void onDeviceRemoved(const DeviceInfo& d) override { calls.push_back("removed:" + Hcy::GP::toUtf8(d.id)); }
    std::vector<std::string> calls;
};

} // namespace

TEST(DeviceMonitor, SinksHearOfDevicesWhosePropertiesEqualTheirFilter)
{
    FakeUsbBus bus;
    bus.addPresent(FakeUsbBus::entry("/usb/1", 0x08E4, 0x0158));
    bus.addPresent(FakeUsbBus::entry("/usb/2", 0x08E4, 0x015B));
    EXPECT_EQ(DeviceMonitor::instance(), nullptr);
    {
        DeviceMonitor monitor;
        EXPECT_EQ(DeviceMonitor::instance(), &monitor);
        std::vector<DeviceInfo> devices;
        monitor.listDevices(devices);
        ASSERT_EQ(devices.size(), 2u);
        EXPECT_EQ(devices[0].properties, usbDeviceProperties(0x08E4, 0x0158));

        RecordingMonitorSink egret, all;
        monitor.addSink(&egret, usbDeviceProperties(0x08E4, 0x0158));
        monitor.addSink(nullptr, usbDeviceProperties(0x08E4, 0x0158));
        monitor.announceDevices(&egret);
        EXPECT_EQ(egret.calls, (std::vector<std::string>{"event:/usb/1", "added:/usb/1"}));
        monitor.announceDevices(&all); // registered under no filter: told nothing
        EXPECT_TRUE(all.calls.empty());

        bus.plug(FakeUsbBus::entry("/usb/3", 0x08E4, 0x0158));
        bus.plug(FakeUsbBus::entry("/usb/4", 0x1234, 0x0158)); // another vendor
        bus.unplug("/usb/1");
        bus.unplug("/usb/99"); // unknown: nothing
        EXPECT_EQ(egret.calls, (std::vector<std::string>{"event:/usb/1", "added:/usb/1", "event:/usb/3", "added:/usb/3",
                                                         "event:/usb/1", "removed:/usb/1"}));
        // A filter with one more or one other property is another filter.
        DeviceProperties wider = usbDeviceProperties(0x08E4, 0x0158);
        wider["s_serial"] = Hcy::GP::String(u"x");
        RecordingMonitorSink picky;
        monitor.addSink(&picky, wider);
        monitor.announceDevices(&picky);
        EXPECT_TRUE(picky.calls.empty());

        monitor.removeSink(&egret);
        bus.unplug("/usb/3");
        EXPECT_EQ(egret.calls.size(), 6u);
    }
    EXPECT_EQ(DeviceMonitor::instance(), nullptr);
    EXPECT_EQ(bus.listenerCount(), 0u);
}

TEST(DeviceMonitor, PropertyValuesOrderNumbersBeforeTexts)
{
    const DevicePropertyValue number = uint32_t(900), text = Hcy::GP::String(u"1");
    EXPECT_LT(number, text);
    EXPECT_LT(DevicePropertyValue(uint32_t(2)), DevicePropertyValue(uint32_t(10)));
    DeviceInfo info;
    info.setProperty("u_vendorid", uint32_t(5));
    EXPECT_EQ(std::get<uint32_t>(info.properties["u_vendorid"]), 5u);
}
