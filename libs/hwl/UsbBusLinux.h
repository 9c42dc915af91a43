#pragma once
// The Linux USB bus (see UsbBus.h). Internal to the hardware layer.

#include "libs/hwl/UsbBus.h"

#include <memory>
#include <string>

namespace Hcy::HWL2 {

// Where a device is plugged in, from udev's attributes: `holderPath` the
// sysfs path of the hub above it (holderIsHub) or, for a root hub, of its
// host controller; "devpath" the chain of ports from the root hub ("2",
// "2.3"; a root hub's is "0"); a root hub's port is its bus number
// ("busnum"), which tells the root hubs of one controller apart. False, with
// no place set, when the attributes say nothing usable.
bool usbPlaceFromAttributes(const std::string& holderPath, bool holderIsHub, const char* devpath,
                            const char* busnum, UsbDeviceEntry& out);

class UsbBusLinux : public UsbBus {
public:
    UsbBusLinux();
    ~UsbBusLinux() override;

    // libudev's "usb_device" entries with their idVendor and idProduct.
    bool listDevices(std::vector<UsbDeviceEntry>& out) override;
    // Opens the device node read-write and hands the descriptor to libusb.
    std::unique_ptr<UsbConnection> open(const UsbDeviceEntry& device) override;
    void addListener(UsbBusListener* listener) override;
    void removeListener(UsbBusListener* listener) override;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace Hcy::HWL2
