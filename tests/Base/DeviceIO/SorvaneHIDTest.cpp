// The HID device manager over a bus of fake devices: a scan lists every
// interface that opens (with its identity, each closed again) and logs
// once, with the udev rule needed, a node that cannot be opened; listeners
// hear every device (again, when another registers); plug and unplug
// through the device notification; opening connects the input callback
// with the device's port id; writes of the wrong length are refused. Then
// the device-I/O manager on it: HID ports named by path and keyed by
// vendor and product id, a HID device's port opening its device, reports
// reaching the device, output reaching the HID device, and a controller
// unplugged and plugged back at another node taking its new port.
#include "Base/DeviceIO/SorvaneHID.h"

#include "Base/DeviceIO/DeviceIOBase.h"
#include "Base/DeviceIO/DeviceIOManager.h"
#include "Base/DeviceIO/DeviceIOMessage.h"
#include "tests/Base/Controls/AccessorFixture.h"
#include "tests/Base/DeviceIO/HidFakes.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <vector>

using namespace HidFakes;
using Hcy::HWL::HIDDevice;
using Report = std::vector<uint8_t>;

namespace {

Identity idOf(uint16_t product, int openError = 0)
{
    Identity id;
    id.product = product;
    id.openError = openError;
    return id;
}

struct HidRig {
    Bus bus;
    std::unique_ptr<SorvaneHID> hid;
    HidRig() { hid = std::make_unique<SorvaneHID>(bus.enumerator(), bus.maker(), false); }
    FakeHidDevice* device(const char* node) { return bus.made[Hcy::GP::toWideString(node)]; }
    std::vector<HIDDevice*> list() const
    {
        std::vector<HIDDevice*> out;
        hid->listDevices(out);
        return out;
    }
};

Hcy::GP::DeviceInterfaceRecord nodeRecord(const char* subsystem, const char* node)
{
    return Hcy::GP::DeviceInterfaceRecord{subsystem, "", std::string("/sys/class/hidraw/") + node, node};
}

} // namespace

TEST(SorvaneHID, AScanListsEveryInterfaceThatOpensAndLogsOnceTheRuleANodeNeeds)
{
    TestSupport::LogCapture log;
    HidRig rig;
    rig.bus.plugged["/dev/hidraw0"] = idOf(0x0001);
    rig.bus.plugged["/dev/hidraw1"] = idOf(0x0002, EACCES);
    rig.bus.plugged["/dev/hidraw2"] = idOf(0x0003);
    ASSERT_TRUE(rig.hid->scan());
    const std::vector<HIDDevice*> devices = rig.list();
    ASSERT_EQ(devices.size(), 2u);
    const HIDDeviceRecord* first = rig.hid->findRecord(devices[0]);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->path, u"/dev/hidraw0");
    EXPECT_EQ(first->vendorId, 0x1209);
    EXPECT_EQ(first->productId, 0x0001);
    EXPECT_EQ(first->manufacturer, u"Sorvane Test");
    EXPECT_EQ(first->product, u"Pad Controller");
    EXPECT_EQ(first->outputReportLength, 13);
    EXPECT_EQ(first->portId.load(), -1);
    EXPECT_EQ(rig.hid->findRecord(devices[1])->path, u"/dev/hidraw2");
    for (HIDDevice* d : devices) {
        EXPECT_FALSE(d->isOpen()) << "closed again after its identity was read";
        EXPECT_EQ(static_cast<FakeHidDevice*>(d)->opens, 1);
    }
    ASSERT_EQ(rig.hid->unopenablePaths().size(), 1u);
    EXPECT_EQ(rig.hid->unopenablePaths()[0], u"/dev/hidraw1");
    EXPECT_EQ(log.count("HID device /dev/hidraw1"), 1u);
    EXPECT_EQ(log.count("cannot be opened: Permission denied"), 1u);
    EXPECT_EQ(log.count("TAG+=\"uaccess\""), 1u);
    EXPECT_EQ(log.count("HID device added: /dev/hidraw0"), 1u);

    // Scanning again adds nothing known and logs the refused node no more.
    ASSERT_TRUE(rig.hid->scan());
    EXPECT_EQ(rig.list().size(), 2u);
    EXPECT_EQ(log.count("HID device /dev/hidraw1"), 1u);
    // Given access, it is listed by the next scan.
    rig.bus.plugged["/dev/hidraw1"].openError = 0;
    ASSERT_TRUE(rig.hid->scan());
    EXPECT_EQ(rig.list().size(), 3u);
    EXPECT_TRUE(rig.hid->unopenablePaths().empty());

    rig.bus.listingFails = true;
    EXPECT_FALSE(rig.hid->scan());
    EXPECT_EQ(rig.list().size(), 3u) << "a failed listing is no unplug";
    EXPECT_EQ(SorvaneHID::unopenableMessage("/dev/hidraw9", 0x2c1a, 0x40, 0).find(u"report descriptor") !=
                  Hcy::GP::String::npos,
              true);
}

TEST(SorvaneHID, ListenersHearEveryDeviceAndPlugAndUnplugComeThroughTheDeviceNotification)
{
    HidRig rig;
    rig.bus.plugged["/dev/hidraw0"] = idOf(1);
    rig.bus.plugged["/dev/hidraw1"] = idOf(2);
    rig.hid->rescan();
    Listener a, b;
    rig.hid->addListener(&a);
    EXPECT_EQ(a.count(SorvaneHID::DeviceAdded), 2);
    rig.hid->addListener(&b);
    EXPECT_EQ(a.count(SorvaneHID::DeviceAdded), 4) << "a second listener sends every device to the first again";
    EXPECT_EQ(b.count(SorvaneHID::DeviceAdded), 2);

    // A USB device that is no HID interface makes a scan that adds nothing.
    const int listings = rig.bus.listings;
    rig.hid->onArrival(nodeRecord("usb", "/dev/bus/usb/001/007"));
    EXPECT_EQ(rig.bus.listings, listings + 1);
    EXPECT_EQ(a.count(SorvaneHID::DeviceAdded), 4);
    rig.hid->onArrival(nodeRecord("sound", "/dev/snd/controlC1"));
    EXPECT_EQ(rig.bus.listings, listings + 1) << "other subsystems are not HID";

    rig.bus.plugged["/dev/hidraw2"] = idOf(3);
    rig.hid->onArrival(nodeRecord("hidraw", "/dev/hidraw2"));
    EXPECT_EQ(a.count(SorvaneHID::DeviceAdded), 5);
    EXPECT_EQ(b.count(SorvaneHID::DeviceAdded), 3);

    FakeHidDevice* gone = rig.device("/dev/hidraw1");
    const int destroyed = FakeHidDevice::destroyed().load();
    rig.bus.plugged.erase("/dev/hidraw1");
    rig.hid->onRemoval(nodeRecord("hidraw", "/dev/hidraw1"));
    EXPECT_EQ(a.count(SorvaneHID::DeviceRemoved, gone), 1);
    EXPECT_EQ(b.count(SorvaneHID::DeviceRemoved, gone), 1);
    EXPECT_EQ(FakeHidDevice::destroyed().load(), destroyed + 1);
    EXPECT_EQ(rig.list().size(), 2u);
    rig.hid->onRemoval(nodeRecord("hidraw", "/dev/hidraw1"));
    rig.hid->onRemoval(nodeRecord("hidraw", "/dev/hidraw8"));
    EXPECT_EQ(a.count(SorvaneHID::DeviceRemoved), 1) << "unknown paths change nothing";
    EXPECT_EQ(rig.list().size(), 2u);

    rig.hid->removeListener(&b);
    rig.hid->removeAllDevices();
    EXPECT_EQ(a.count(SorvaneHID::DeviceRemoved), 3);
    EXPECT_EQ(b.count(SorvaneHID::DeviceRemoved), 1);
}

TEST(SorvaneHID, OpeningConnectsTheCallbackWithThePortIdAndWritesNeedTheOutputLength)
{
    HidRig rig;
    rig.bus.plugged["/dev/hidraw0"] = idOf(1);
    rig.hid->scan();
    HIDDevice* device = rig.list().at(0);
    auto* fake = static_cast<FakeHidDevice*>(device);
    struct Got {
        int32_t port;
        Report report;
    };
    std::vector<Got> got;
    EXPECT_EQ(rig.hid->portIdOf(nullptr), -1);
    EXPECT_EQ(rig.hid->portIdOf(reinterpret_cast<HIDDevice*>(&got)), -1) << "not a listed device";
    rig.hid->setPortId(device, 42);
    EXPECT_EQ(rig.hid->portIdOf(device), 42);
    ASSERT_TRUE(rig.hid->openDevice(device, [&](int32_t port, const uint8_t* r, int32_t n) {
        got.push_back({port, Report(r, r + n)});
    }));
    EXPECT_TRUE(fake->reading());
    fake->deliver({1, 2, 3, 4, 5, 6, 7, 8, 9});
    rig.hid->setPortId(device, 43);
    fake->deliver({2, 0, 0, 0, 0, 0, 0, 0, 0});
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].port, 42);
    EXPECT_EQ(got[0].report, (Report{1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(got[1].port, 43) << "the id is read as the report comes";
    // Opening again replaces the callback rather than adding one.
    int second = 0;
    ASSERT_TRUE(rig.hid->openDevice(device, [&](int32_t, const uint8_t*, int32_t) { ++second; }));
    fake->deliver({1, 0, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(got.size(), 2u);
    EXPECT_EQ(second, 1);
    EXPECT_EQ(device->inputReportSignal().slotCount(), 1u);

    const Report out(13, 7);
    EXPECT_FALSE(rig.hid->sendReport(device, 12, out.data())) << "one byte short";
    EXPECT_TRUE(fake->written.empty());
    EXPECT_TRUE(rig.hid->sendReport(device, 13, out.data()));
    ASSERT_EQ(fake->written.size(), 1u);
    EXPECT_EQ(fake->written[0], out);
    EXPECT_FALSE(rig.hid->sendReport(nullptr, 13, out.data()));

    EXPECT_TRUE(rig.hid->closeDevice(device));
    EXPECT_FALSE(fake->reading());
    EXPECT_FALSE(device->isOpen());
    EXPECT_EQ(device->inputReportSignal().slotCount(), 0u);
    EXPECT_FALSE(rig.hid->closeDevice(device)) << "closed already";
    EXPECT_FALSE(rig.hid->closeDevice(nullptr));
    EXPECT_FALSE(rig.hid->sendReport(device, 13, out.data())) << "closed";

    rig.bus.plugged["/dev/hidraw0"].openError = EIO;
    rig.hid->rescan();
    EXPECT_TRUE(rig.list().empty());
}

// ---- the device-I/O manager on the HID devices -------------------------------

namespace {

// A HID controller of the tests: it hears the reports of its port and
// sends one output report when asked.
class HidPad : public DeviceIOBase {
public:
    HidPad(ControlManager* controls, uint16_t product)
        : DeviceIOBase(controls, u"Test HID Pad", DeviceIOPort::Hid, 0x1209, product)
    {
    }
    bool handleInput(const DeviceIOPort& port, const DeviceIOMessage& message) override
    {
        heard.push_back({port.portId, Report(message.report, message.report + message.reportLength)});
        return true;
    }
    void sendOutput(DeviceIOControl&, const ControlValue&) override {}
    bool sendReport(const Report& report)
    {
        DeviceIOMessage m;
        m.kind = DeviceIOPort::Hid;
        m.report = report.data();
        m.reportLength = int32_t(report.size());
        return manager()->sendDeviceMessage(this, m);
    }
    struct Heard {
        int32_t port;
        Report report;
    };
    std::vector<Heard> heard;
};

} // namespace

TEST(SorvaneHIDWithTheManager, HidPortsOpenTheirDevicesCarryReportsBothWaysAndFollowAReplug)
{
    AccessorTest::Table t;
    Bus bus;
    bus.plugged["/dev/hidraw3"] = idOf(0x5D01);
    bus.plugged["/dev/hidraw5"] = idOf(0x5D02);
    DeviceIOManager manager(&t.manager);
    manager.registerFactory(u"Test HID Pad", [](ControlManager* c) { return std::make_unique<HidPad>(c, 0x5D01); });
    manager.setHid(std::make_unique<SorvaneHID>(bus.enumerator(), bus.maker(), false));
    EXPECT_TRUE(manager.isRescanPending()) << "the devices it reported ask for a rescan";
    manager.rescanPorts();
    const std::vector<DeviceIOPort> ports = manager.ports(DeviceIOPort::Hid, DeviceIOPort::In);
    ASSERT_EQ(ports.size(), 2u);
    EXPECT_EQ(ports[0].name, u"/dev/hidraw3");
    EXPECT_EQ(ports[0].id1, 0x1209);
    EXPECT_EQ(ports[0].id2, 0x5D01);
    EXPECT_EQ(ports[1].id2, 0x5D02);
    FakeHidDevice* node = bus.made[u"/dev/hidraw3"];
    EXPECT_EQ(manager.hid()->portIdOf(node), ports[0].portId);
    EXPECT_FALSE(node->isOpen()) << "closed until a device uses its port";

    // The pad's keys pick the first port; its selection opens the device.
    auto* pad = static_cast<HidPad*>(manager.findOrCreateDevice(u"Test HID Pad"));
    ASSERT_NE(pad, nullptr);
    ASSERT_EQ(pad->inPortId(), ports[0].portId);
    EXPECT_TRUE(node->isOpen());
    EXPECT_TRUE(node->reading());
    EXPECT_EQ(manager.portUsers(ports[0].portId), 1);

    node->deliver({1, 9, 8, 7, 6, 5, 4, 3, 2});
    ASSERT_EQ(pad->heard.size(), 1u);
    EXPECT_EQ(pad->heard[0].port, ports[0].portId);
    EXPECT_EQ(pad->heard[0].report, (Report{1, 9, 8, 7, 6, 5, 4, 3, 2}));

    const Report led(13, 0x11);
    EXPECT_TRUE(pad->sendReport(led));
    ASSERT_EQ(node->written.size(), 1u);
    EXPECT_EQ(node->written[0], led);
    EXPECT_FALSE(pad->sendReport(Report(12, 0x11))) << "the wrong length reaches no device";

    // Unplugged: the port goes at the next rescan; nothing is sent to the
    // gone device meanwhile.
    bus.plugged.erase("/dev/hidraw3");
    manager.hid()->onRemoval(nodeRecord("hidraw", "/dev/hidraw3"));
    EXPECT_FALSE(pad->sendReport(led));
    manager.tick();
    EXPECT_EQ(manager.ports(DeviceIOPort::Hid, DeviceIOPort::In).size(), 1u);
    EXPECT_EQ(pad->inPort(), nullptr);

    // Plugged back at another node: the pad takes it again.
    bus.plugged["/dev/hidraw6"] = idOf(0x5D01);
    manager.hid()->onArrival(nodeRecord("hidraw", "/dev/hidraw6"));
    manager.tick();
    FakeHidDevice* again = bus.made[u"/dev/hidraw6"];
    ASSERT_NE(pad->inPort(), nullptr);
    EXPECT_EQ(pad->inPort()->name, u"/dev/hidraw6");
    EXPECT_TRUE(again->reading());
    again->deliver({2, 1, 1, 1, 1, 1, 1, 1, 1});
    EXPECT_EQ(pad->heard.size(), 2u);

    EXPECT_TRUE(manager.removeDevice(pad));
    EXPECT_FALSE(again->isOpen()) << "its last user gone, the device closes";
}
