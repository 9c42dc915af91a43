#pragma once
// The device monitor: the list of USB devices plugged into the computer,
// and the sinks told when a device they registered for arrives or leaves.
// A sink registers under a filter, a property map; it hears of exactly the
// devices whose property map equals the filter. A USB device has the three
// properties "s_deviceclass" (the text "usb"), "u_vendorid" and
// "u_productid".
//
// The monitor follows the USB bus of the hardware layer: it lists the
// devices present when it is made and then hears of arrivals and removals
// on the GUI thread, where it also tells its sinks. A device's id is its
// place on the bus (the sysfs path), so the same model on another port is
// another device.
//
// One process-wide monitor, reached through instance() (null while none
// exists). Its lists are guarded by their own locks, so sinks may be added
// and removed from any thread.

#include "libs/gp/String.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <variant>
#include <vector>

namespace Hcy::HWL2 {
class UsbBus;
}

namespace DeviceIO::DeviceMonitoring {

// A number orders before a text, two numbers by value, two texts by text.
using DevicePropertyValue = std::variant<uint32_t, Hcy::GP::String>;
using DeviceProperties = std::map<std::string, DevicePropertyValue>;

// The properties of a USB device with these ids.
DeviceProperties usbDeviceProperties(uint16_t vendorId, uint16_t productId);

struct DeviceInfo {
    DeviceProperties properties;
    Hcy::GP::String id;

    void setProperty(const std::string& key, const DevicePropertyValue& value) { properties[key] = value; }
};

// Told on the GUI thread, one device at a time.
class DeviceMonitorSink {
public:
    // First in every notification; nothing by default.
    virtual void onDeviceEvent(const DeviceInfo& device) { (void)device; }
    // A matching device arrived, or was present when the sink asked.
    virtual void onDeviceAdded(const DeviceInfo& device) = 0;
    // A matching device left.
    virtual void onDeviceRemoved(const DeviceInfo& device) = 0;

protected:
    ~DeviceMonitorSink() = default;
};

class DeviceMonitor {
public:
    // Becomes the process-wide instance, lists the devices of the bus and
    // follows it (the bus in use when null). GUI thread.
    explicit DeviceMonitor(Hcy::HWL2::UsbBus* bus = nullptr);
    ~DeviceMonitor();
    DeviceMonitor(const DeviceMonitor&) = delete;
    DeviceMonitor& operator=(const DeviceMonitor&) = delete;

    static DeviceMonitor* instance();

    // Adds the sink to the set of the filter (ignored for a null sink).
    void addSink(DeviceMonitorSink* sink, const DeviceProperties& filter);
    // Takes the sink out of every filter's set.
    void removeSink(DeviceMonitorSink* sink);
    // Tells the sink of every present device whose properties equal a
    // filter it is registered under: onDeviceEvent, then onDeviceAdded.
    void announceDevices(DeviceMonitorSink* sink);
    // Appends a copy of every known device, in id order.
    void listDevices(std::vector<DeviceInfo>& out) const;

    // Delivery, on the GUI thread (the bus's listener calls them). A device
    // already known keeps its record; a removal of an unknown id does nothing.
    void deviceAdded(const DeviceInfo& device);
    void deviceRemoved(const Hcy::GP::String& id);

private:
    struct BusFollower;
    void notifySinks(const DeviceInfo& device, bool added);

    Hcy::HWL2::UsbBus* m_bus;
    std::unique_ptr<BusFollower> m_follower;
    mutable std::mutex m_deviceLock;
    std::map<Hcy::GP::String, DeviceInfo> m_devices;
    mutable std::recursive_mutex m_sinkLock; // a sink may add or remove sinks while told
    std::map<DeviceProperties, std::set<DeviceMonitorSink*>> m_sinks;
};

} // namespace DeviceIO::DeviceMonitoring
