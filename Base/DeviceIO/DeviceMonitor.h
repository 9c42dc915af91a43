#pragma once
// The device monitor: the list of USB devices plugged into the computer,
// and the sinks told when a device they registered for arrives or leaves.
// A sink registers under a filter, a property map; it hears of exactly the
// devices whose property map equals the filter. A USB device has the three
// properties "s_deviceclass" (the text "usb"), "u_vendorid" and
// "u_productid".
//
// The monitor follows the USB bus of the hardware layer by scanning it and
// comparing each scan with the ids it has reported (reconcile): every id the
// scan shows for the first time is an arrival, every known id it no longer
// shows a removal, the arrivals of one scan told before its removals. A
// device's id is its place on the bus: the hub's path and the port number,
// so the same model on another port is another device (a move is a removal
// and an arrival), and a hub unplugged takes every device behind it along.
//
// Scanning (the program's way): a scan thread of the lowest priority makes
// the first scan 500 ms after construction and one more 500 ms later; each
// word of an arrival or removal from the bus then asks for one further scan,
// 500 ms on, and any number of words while a scan is asked for or running
// make one scan, not many. A scan that fails keeps what was known (a failed
// listing is no unplug). What a scan found reaches the sinks on the GUI
// thread when the windowing layer offers it (else on the scan thread).
// Immediate scanning (tests of the monitor's users): one scan during
// construction and one at each word from the bus, on the thread of the word.
//
// One process-wide monitor, reached through instance() (null while none
// exists). Its lists are guarded by their own locks, so sinks may be added
// and removed from any thread.

#include "libs/gp/String.h"

#include <atomic>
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
struct UsbDeviceEntry;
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

// The record of a bus entry: its three properties and its id (the hub's path
// followed by the port number; an entry that names no hub keeps its path).
DeviceInfo usbDeviceInfo(const Hcy::HWL2::UsbDeviceEntry& entry);

// One scan by id; a second entry with an id already there is dropped.
using DeviceScan = std::map<Hcy::GP::String, DeviceInfo>;

// A change a reconcile found: an arrival (the scanned record) or a removal
// (only the id is set).
struct DeviceChange {
    bool added = false;
    DeviceInfo device;
};

// Reconciles a scan with the known ids: updates them and appends to
// `changes` every arrival (in id order), then every removal (in id order).
void reconcileDevices(const DeviceScan& scan, std::set<Hcy::GP::String>& known, std::vector<DeviceChange>& changes);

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

// Writes "USB devices found at start: N" and one line per device (vendor,
// product, id) to the program's log.
void logUsbDevices(const std::vector<DeviceInfo>& devices);

class DeviceMonitor {
public:
    enum class Scanning { Threaded, Immediate };
    // Delay of a scan after it was asked for.
    static constexpr int kScanDelayMs = 500;

    // Becomes the process-wide instance and follows the bus (the bus in use
    // when null), scanning as chosen. GUI thread.
    explicit DeviceMonitor(Hcy::HWL2::UsbBus* bus = nullptr, Scanning scanning = Scanning::Threaded);
    // Stops the scan thread (a running scan is finished first).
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

    // Delivery of what a scan found. A device already known keeps its
    // record; a removal of an unknown id does nothing.
    void deviceAdded(const DeviceInfo& device);
    void deviceRemoved(const Hcy::GP::String& id);

    // Asks for one scan (coalesced with any already asked for). Any thread.
    void requestScan();
    // Scans finished so far, and scans whose listing failed.
    uint64_t scanCount() const;
    uint64_t failedScanCount() const;

    // Called once after the first scan with the devices known then (on the
    // thread that delivers). Set before the first scan; the program logs them.
    using FirstScanHook = void (*)(const std::vector<DeviceInfo>& devices);
    static void setFirstScanHook(FirstScanHook hook);

private:
    struct BusFollower;
    struct Scanner;
    void notifySinks(const DeviceInfo& device, bool added);
    // Lists the bus and reconciles; false when the listing failed.
    bool scanAndReconcile(std::vector<DeviceChange>& changes);
    void deliver(const std::vector<DeviceChange>& changes);

    Hcy::HWL2::UsbBus* m_bus;
    std::unique_ptr<BusFollower> m_follower;
    std::set<Hcy::GP::String> m_knownIds; // the scanning thread's alone
    std::unique_ptr<Scanner> m_scanner;   // null when scanning immediately
    std::atomic<uint64_t> m_scans{0};
    std::atomic<uint64_t> m_failedScans{0};
    std::atomic<bool> m_firstScanTold{false};
    mutable std::mutex m_deviceLock;
    std::map<Hcy::GP::String, DeviceInfo> m_devices;
    mutable std::recursive_mutex m_sinkLock; // a sink may add or remove sinks while told
    std::map<DeviceProperties, std::set<DeviceMonitorSink*>> m_sinks;
};

} // namespace DeviceIO::DeviceMonitoring
