#pragma once
// The Linux USB bus (see UsbBus.h). Internal to the hardware layer.

#include "libs/hwl/UsbBus.h"

#include <memory>

namespace Hcy::HWL2 {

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
