#include "Base/DeviceIO/DeviceMonitor.h"

#include "libs/gp/GuiThreadChannel.h"
#include "tests/support/Eventually.h"
#include "tests/support/FakeUsbBus.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

using namespace DeviceIO::DeviceMonitoring;
using TestSupport::FakeUsbBus;

namespace {

class RecordingMonitorSink : public DeviceMonitorSink {
public:
    void onDeviceEvent(const DeviceInfo& d) override { record("event:" + Hcy::GP::toUtf8(d.id)); }
    void onDeviceAdded(const DeviceInfo& d) override
    {
        if (firstAdded == std::chrono::steady_clock::time_point{}) firstAdded = std::chrono::steady_clock::now();
        record("added:" + Hcy::GP::toUtf8(d.id));
    }
    void onDeviceRemoved(const DeviceInfo& d) override { record("removed:" + Hcy::GP::toUtf8(d.id)); }
    void record(std::string call)
    {
        std::lock_guard<std::mutex> hold(lock);
        calls.push_back(std::move(call));
    }
    std::vector<std::string> snapshot()
    {
        std::lock_guard<std::mutex> hold(lock);
        return calls;
    }
    // The calls after the events, which every notification begins with.
    std::vector<std::string> changes()
    {
        std::vector<std::string> out;
        for (const std::string& c : snapshot())
            if (c.rfind("event:", 0) != 0) out.push_back(c);
        return out;
    }
    std::mutex lock;
    std::vector<std::string> calls;
    std::chrono::steady_clock::time_point firstAdded;
};

using Changes = std::vector<std::string>;

// The GUI thread of these tests: a channel that delivers at once on the
// thread that posts (the scan thread), counting its deliveries. Whatever
// channel factory was registered before comes back afterwards.
struct InlineGuiThread {
    struct Channel : Hcy::GP::GuiThreadChannel {
        explicit Channel(std::function<void()> deliver) : deliver(std::move(deliver)) {}
        bool post() override
        {
            ++posts;
            deliver();
            return true;
        }
        std::function<void()> deliver;
    };
    static std::unique_ptr<Hcy::GP::GuiThreadChannel> open(std::function<void()> deliver)
    {
        return std::make_unique<Channel>(std::move(deliver));
    }
    InlineGuiThread() : previous(Hcy::GP::guiThreadChannelFactory()) { Hcy::GP::setGuiThreadChannelFactory(&open); }
    ~InlineGuiThread() { Hcy::GP::setGuiThreadChannelFactory(previous); }
    Hcy::GP::GuiThreadChannelFactory previous;
    static inline std::atomic<int> posts{0};
};
const std::string kHub = "/sys/devices/pci0000:00/usb1/1-1";

} // namespace

TEST(DeviceMonitor, SinksHearOfDevicesWhosePropertiesEqualTheirFilter)
{
    FakeUsbBus bus;
    bus.addPresent(FakeUsbBus::entry("/usb/1", 0x08E4, 0x0158));
    bus.addPresent(FakeUsbBus::entry("/usb/2", 0x08E4, 0x015B));
    EXPECT_EQ(DeviceMonitor::instance(), nullptr);
    {
        DeviceMonitor monitor(nullptr, DeviceMonitor::Scanning::Immediate);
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

// The program's way: a scan thread, the first scan half a second after the
// monitor was made.
TEST(DeviceMonitorScanning, APresentDeviceIsReportedByTheFirstScanHalfASecondOn)
{
    InlineGuiThread gui;
    FakeUsbBus bus;
    bus.addPresent(FakeUsbBus::onHub(kHub, 3, 0x17F0, 0x0839));
    // Every sink outlives the monitor: the scan thread may still be telling
    // a sink of a change after the device list shows it.
    RecordingMonitorSink sink, later;
    const auto made = std::chrono::steady_clock::now();
    DeviceMonitor monitor(&bus);
    monitor.addSink(&sink, usbDeviceProperties(0x17F0, 0x0839));
    ASSERT_TRUE(TestSupport::eventually([&] { return sink.changes().size() == 1; }));
    EXPECT_GE(sink.firstAdded - made, std::chrono::milliseconds(DeviceMonitor::kScanDelayMs));
    // The id is the hub's path and the port number; it came through the
    // GUI thread's channel.
    EXPECT_EQ(sink.changes(), Changes{"added:" + kHub + "/3"});
    EXPECT_GE(InlineGuiThread::posts.load(), 1);
    // The start asks for a second scan: it finds nothing new.
    ASSERT_TRUE(TestSupport::eventually([&] { return monitor.scanCount() == 2; }));
    EXPECT_EQ(sink.changes().size(), 1u);
    // A sink that comes later hears of it when it asks.
    monitor.addSink(&later, usbDeviceProperties(0x17F0, 0x0839));
    monitor.announceDevices(&later);
    EXPECT_EQ(later.changes(), Changes{"added:" + kHub + "/3"});
    // No sink needed for the list to follow the bus.
    bus.unplug(kHub + "/3");
    ASSERT_TRUE(TestSupport::eventually([&] {
        std::vector<DeviceInfo> devices;
        monitor.listDevices(devices);
        return devices.empty();
    }));
    // Both sinks hear of the removal, after the list shows it.
    ASSERT_TRUE(TestSupport::eventually([&] { return sink.changes().size() == 2 && later.changes().size() == 2; }));
    EXPECT_EQ(later.changes().back(), "removed:" + kHub + "/3");
}

TEST(DeviceMonitorScanning, AMoveIsAnArrivalThenARemovalInOneScan)
{
    InlineGuiThread gui;
    FakeUsbBus bus;
    bus.addPresent(FakeUsbBus::onHub(kHub, 1, 0x17F0, 0x1978));
    RecordingMonitorSink sink; // outlives the monitor
    DeviceMonitor monitor(&bus);
    monitor.addSink(&sink, usbDeviceProperties(0x17F0, 0x1978));
    ASSERT_TRUE(TestSupport::eventually([&] { return monitor.scanCount() == 2; }));
    bus.removeQuietly(kHub + "/1");
    bus.plug(FakeUsbBus::onHub(kHub, 2, 0x17F0, 0x1978));
    ASSERT_TRUE(TestSupport::eventually([&] { return sink.changes().size() == 3; }));
    EXPECT_EQ(monitor.scanCount(), 3u);
    EXPECT_EQ(sink.changes(), (Changes{"added:" + kHub + "/1", "added:" + kHub + "/2", "removed:" + kHub + "/1"}));
    // Every notification begins with the event slot.
    EXPECT_EQ(sink.snapshot()[2], "event:" + kHub + "/2");
}

TEST(DeviceMonitorScanning, WordsDuringAScanMakeOneMoreScan)
{
    InlineGuiThread gui;
    FakeUsbBus bus;
    DeviceMonitor monitor(&bus);
    ASSERT_TRUE(TestSupport::eventually([&] { return monitor.scanCount() == 2; }));
    bus.holdListings();
    bus.plug(FakeUsbBus::onHub(kHub, 1, 0x17F0, 0x0001));
    ASSERT_TRUE(TestSupport::eventually([&] { return bus.listWaiting(); })); // the third scan runs
    bus.plug(FakeUsbBus::onHub(kHub, 2, 0x17F0, 0x0002));
    bus.unplug(kHub + "/1");
    bus.releaseListings();
    ASSERT_TRUE(TestSupport::eventually([&] { return monitor.scanCount() == 4; }));
    // Nothing more is asked for: no fifth scan follows (a slow machine can
    // only hide a fault here, never make one up).
    std::this_thread::sleep_for(std::chrono::milliseconds(3 * DeviceMonitor::kScanDelayMs));
    EXPECT_EQ(monitor.scanCount(), 4u);
    EXPECT_EQ(bus.listCalls.load(), 4);
    std::vector<DeviceInfo> devices;
    monitor.listDevices(devices);
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(Hcy::GP::toUtf8(devices[0].id), kHub + "/2");
}

TEST(DeviceMonitorScanning, AHubTakesItsDevicesAlongAndAFailedScanIsNoUnplug)
{
    FakeUsbBus bus;
    const std::string root = "/sys/devices/pci0000:00/usb1";
    Hcy::HWL2::UsbDeviceEntry hub = FakeUsbBus::onHub(root, 1, 0x05E3, 0x0610);
    bus.addPresent(hub);
    bus.addPresent(FakeUsbBus::onHub(hub.path, 1, 0x17F0, 0x0839));
    bus.addPresent(FakeUsbBus::onHub(hub.path, 4, 0x17F0, 0x1978));
    bus.addPresent(FakeUsbBus::onHub(root, 2, 0x17F0, 0x041C));
    DeviceMonitor monitor(&bus, DeviceMonitor::Scanning::Immediate);
    std::vector<DeviceInfo> devices;
    monitor.listDevices(devices);
    ASSERT_EQ(devices.size(), 4u);
    // Ids are the hub's path and the port; properties the class and ids.
    EXPECT_EQ(Hcy::GP::toUtf8(devices[0].id), root + "/1");
    EXPECT_EQ(Hcy::GP::toUtf8(devices[1].id), root + "/1/1");
    EXPECT_EQ(devices[1].properties, usbDeviceProperties(0x17F0, 0x0839));
    EXPECT_EQ(std::get<Hcy::GP::String>(devices[1].properties["s_deviceclass"]), Hcy::GP::String(u"usb"));
    EXPECT_EQ(std::get<uint32_t>(devices[1].properties["u_vendorid"]), 0x17F0u);
    EXPECT_EQ(std::get<uint32_t>(devices[1].properties["u_productid"]), 0x0839u);

    // A listing that fails keeps every known device: no false unplug reaches
    // the sinks.
    RecordingMonitorSink sink;
    monitor.addSink(&sink, usbDeviceProperties(0x17F0, 0x0839));
    bus.failList = true;
    bus.unplug(root + "/2");
    EXPECT_EQ(monitor.failedScanCount(), 1u);
    devices.clear();
    monitor.listDevices(devices);
    EXPECT_EQ(devices.size(), 4u);
    EXPECT_TRUE(sink.changes().empty());
    bus.failList = false;

    // One word of the hub leaving removes everything behind it.
    bus.unplugHub(hub.path);
    devices.clear();
    monitor.listDevices(devices);
    EXPECT_TRUE(devices.empty());
    EXPECT_EQ(sink.changes(), Changes{"removed:" + root + "/1/1"});
}

TEST(DeviceMonitorScanning, AFilterWithoutTheDeviceClassMatchesNothing)
{
    FakeUsbBus bus;
    bus.addPresent(FakeUsbBus::onHub(kHub, 1, 0x17F0, 0x0839));
    DeviceMonitor monitor(&bus, DeviceMonitor::Scanning::Immediate);
    RecordingMonitorSink sink;
    monitor.addSink(&sink, {{"u_vendorid", uint32_t(0x17F0)}, {"u_productid", uint32_t(0x0839)}});
    monitor.announceDevices(&sink);
    bus.plug(FakeUsbBus::onHub(kHub, 2, 0x17F0, 0x0839));
    EXPECT_TRUE(sink.snapshot().empty());
}

TEST(DeviceMonitorScanning, ReconcileTable)
{
    auto scanOf = [](std::initializer_list<const char16_t*> ids) {
        DeviceScan scan;
        for (const char16_t* id : ids) scan[Hcy::GP::String(id)].id = Hcy::GP::String(id);
        return scan;
    };
    std::set<Hcy::GP::String> known{Hcy::GP::String(u"a1"), Hcy::GP::String(u"b1")};
    std::vector<DeviceChange> changes;
    // Case counts: "A1" is another id than "a1".
    reconcileDevices(scanOf({u"A1", u"b1", u"c2"}), known, changes);
    ASSERT_EQ(changes.size(), 3u);
    EXPECT_TRUE(changes[0].added && changes[0].device.id == Hcy::GP::String(u"A1"));
    EXPECT_TRUE(changes[1].added && changes[1].device.id == Hcy::GP::String(u"c2"));
    EXPECT_TRUE(!changes[2].added && changes[2].device.id == Hcy::GP::String(u"a1"));
    EXPECT_EQ(known, (std::set<Hcy::GP::String>{Hcy::GP::String(u"A1"), Hcy::GP::String(u"b1"), Hcy::GP::String(u"c2")}));
    changes.clear();
    reconcileDevices(scanOf({}), known, changes);
    EXPECT_EQ(changes.size(), 3u);
    EXPECT_TRUE(known.empty());
}
