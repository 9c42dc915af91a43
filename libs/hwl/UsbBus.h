#pragma once
// The USB bus as the hardware layer sees it: which devices are plugged in,
// a connection to one of them for control transfers, and word of devices
// that arrive or leave. The program uses the Linux bus (libudev lists the
// devices, libusb carries the transfers, the base library's device
// notification reports arrivals and removals on the GUI thread); tests put
// a fake bus in its place (setUsbBus) that records every request.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Hcy::HWL2 {

struct UsbDeviceEntry {
    std::string path;    // the device's identity while it is plugged in (its sysfs path)
    std::string devNode; // the node that opens it ("/dev/bus/usb/001/004"); may be empty
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    // Where it is plugged in: the path of the hub it hangs on, closed by a
    // "/", and the hub's port number. A root hub hangs on its host
    // controller, its port being the bus number. Empty when not known.
    std::string hubPath;
    uint32_t port = 0;
};

// An open device. Not shared between threads.
class UsbConnection {
public:
    virtual ~UsbConnection() = default;
    // One control transfer on endpoint 0; the direction is bit 7 of
    // requestType. The number of bytes moved, or a negative error.
    virtual int controlTransfer(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index, uint8_t* data,
                                uint16_t length, uint32_t timeoutMs) = 0;
};

// Told on the GUI thread.
class UsbBusListener {
public:
    virtual void onUsbDeviceArrived(const UsbDeviceEntry& device) = 0;
    virtual void onUsbDeviceRemoved(const std::string& path) = 0;

protected:
    ~UsbBusListener() = default;
};

class UsbBus {
public:
    virtual ~UsbBus() = default;
    // The devices plugged in now; false when the bus cannot be read.
    virtual bool listDevices(std::vector<UsbDeviceEntry>& out) = 0;
    // Null when the device cannot be opened.
    virtual std::unique_ptr<UsbConnection> open(const UsbDeviceEntry& device) = 0;
    // GUI thread. A listener is told until it is removed.
    virtual void addListener(UsbBusListener* listener) = 0;
    virtual void removeListener(UsbBusListener* listener) = 0;
};

// The bus in use: the one set last, else the Linux bus (made on first use).
UsbBus& usbBus();
// Replaces the bus for the users made afterwards; null returns to the
// Linux bus. Tests only.
void setUsbBus(UsbBus* bus);

// Timeout of the vendor requests, in milliseconds.
inline constexpr uint32_t kVendorRequestTimeoutMs = 500;

} // namespace Hcy::HWL2
