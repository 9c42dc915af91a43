#include "libs/hwl/UsbBusLinux.h"

#include <gtest/gtest.h>

#include <set>

using namespace Hcy::HWL2;

// The real bus: whatever is plugged into this machine (often nothing in a
// container) is listed with plausible ids, and what cannot be opened is
// refused without harm.
TEST(UsbBusLinux, ListsWhatUdevSees)
{
    UsbBusLinux bus;
    std::vector<UsbDeviceEntry> devices;
    if (!bus.listDevices(devices)) GTEST_SKIP() << "udev cannot be read here";
    for (const auto& d : devices) {
        EXPECT_EQ(d.path.rfind("/sys/", 0), 0u) << d.path;
        EXPECT_FALSE(d.vendorId == 0 && d.productId == 0 && d.devNode.empty()) << d.path;
        // Every device says where it is plugged in, and no two places agree.
        ASSERT_FALSE(d.hubPath.empty()) << d.path;
        EXPECT_EQ(d.hubPath.back(), '/') << d.path;
    }
    std::set<std::string> places;
    for (const auto& d : devices) EXPECT_TRUE(places.insert(d.hubPath + std::to_string(d.port)).second) << d.path;
    UsbDeviceEntry nowhere;
    nowhere.devNode = "/nonexistent/bus/usb/001/001";
    EXPECT_EQ(bus.open(nowhere), nullptr);
    EXPECT_EQ(bus.open(UsbDeviceEntry{}), nullptr);
}

TEST(UsbBusLinux, TheBusInUseCanBeReplaced)
{
    UsbBus& real = usbBus();
    struct NoBus : UsbBus {
        bool listDevices(std::vector<UsbDeviceEntry>&) override { return false; }
        std::unique_ptr<UsbConnection> open(const UsbDeviceEntry&) override { return nullptr; }
        void addListener(UsbBusListener*) override {}
        void removeListener(UsbBusListener*) override {}
    } fake;
    setUsbBus(&fake);
    EXPECT_EQ(&usbBus(), &fake);
    setUsbBus(nullptr);
    EXPECT_EQ(&usbBus(), &real);
}

TEST(UsbBusLinux, ThePlaceOfADeviceFromItsAttributes)
{
    const std::string hc = "/sys/devices/pci0000:00/0000:00:14.0";
    struct Case {
        std::string holder;
        bool isHub;
        const char* devpath;
        const char* busnum;
        bool ok;
        std::string hubPath;
        uint32_t port;
    };
    const Case cases[] = {
        {hc + "/usb1", true, "2", "1", true, hc + "/usb1/", 2},               // on a root hub's port 2
        {hc + "/usb1/1-2", true, "2.3", "1", true, hc + "/usb1/1-2/", 3},     // behind a hub
        {hc + "/usb1/1-2/1-2.3", true, "2.3.14", "1", true, hc + "/usb1/1-2/1-2.3/", 14},
        {hc, false, "0", "1", true, hc + "/", 1},                             // root hubs of one
        {hc, false, "0", "2", true, hc + "/", 2},                             // controller differ
        {hc + "/usb1", true, nullptr, "1", false, "", 0},
        {hc + "/usb1", true, "2.x", "1", false, "", 0},
        {hc + "/usb1", true, "", "1", false, "", 0},
        {hc, false, "0", nullptr, false, "", 0},
        {"", true, "2", "1", false, "", 0},
    };
    for (const Case& c : cases) {
        UsbDeviceEntry e;
        EXPECT_EQ(usbPlaceFromAttributes(c.holder, c.isHub, c.devpath, c.busnum, e), c.ok) << c.holder;
        EXPECT_EQ(e.hubPath, c.hubPath) << c.holder;
        EXPECT_EQ(e.port, c.port) << c.holder;
    }
}
