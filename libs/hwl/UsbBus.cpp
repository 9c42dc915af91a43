#include "libs/hwl/UsbBus.h"

#include "libs/hwl/UsbBusLinux.h"

#include <atomic>
#include <mutex>

namespace Hcy::HWL2 {

namespace {
std::atomic<UsbBus*> g_bus{nullptr};
}

UsbBus& usbBus()
{
    if (UsbBus* bus = g_bus.load(std::memory_order_acquire)) return *bus;
    // Made on first use and kept for the whole run: users hold listeners on it.
    static UsbBusLinux linuxBus;
    return linuxBus;
}

void setUsbBus(UsbBus* bus) { g_bus.store(bus, std::memory_order_release); }

} // namespace Hcy::HWL2
