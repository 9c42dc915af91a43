#pragma once
// The HID devices attached to the computer, as the device-I/O manager uses
// them: every hidraw interface that can be opened, whatever its vendor or
// usage (matching a controller model is the manager's and the model's
// business), with its identity and output report length; opening a device
// connects the manager's input callback to its reports and starts its read
// thread; output reports are written through it.
//
// Listeners (event targets) hear 15715 for a device added (and for every
// known device when a listener registers) and 15716 before a device is
// removed. The event data is the device itself (Hcy::HWL::HIDDevice*),
// which is also the OS device the manager keeps in its HID ports.
//
// Arrival and removal come from the program's device notification
// (libs/gp/DeviceNotification.h): an arriving hidraw or USB interface makes
// a scan; a removed hidraw node that is known removes its device. Paths
// are the device nodes ("/dev/hidraw3"), compared exactly.
//
// A node that exists but cannot be opened (its permissions) is not listed:
// it is logged once, with the udev rule that would give the user access,
// and kept in unopenablePaths() for the controller preferences.
//
// Threads: everything but the input callback runs on the GUI thread. The
// callback runs on the device's read thread with the port id the manager
// gave the device, read from an atomic word in its record (the maps are
// never read there). A device is closed, which joins its read thread,
// before its record goes.

#include "libs/gp/CriticalSection.h"
#include "libs/gp/DeviceNotification.h"
#include "libs/gp/String.h"
#include "libs/hwl/HIDDevice.h"
#include "libs/hwl/HIDDeviceLinux.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace Hcy::UIA {
class EventTarget;
}

struct HIDDeviceRecord {
    uint16_t vendorId = 0;
    Hcy::GP::String manufacturer;
    uint16_t productId = 0;
    Hcy::GP::String product;
    Hcy::GP::String path;
    int32_t outputReportLength = 0;
    // The manager's port id for the device; -1 until it gives one. Read on
    // the read thread.
    std::atomic<int32_t> portId{-1};
    Hcy::HWL::HIDDevice::ReportSignal::Connection inputConnection = 0;
};

class SorvaneHID {
public:
    enum Event : int32_t { DeviceAdded = 15715, DeviceRemoved = 15716 };
    // A hidraw node found by a scan: its device node and sysfs path.
    using Interface = Hcy::HWL::HidrawNode;
    // False when the nodes could not be listed.
    using Enumerator = std::function<bool(std::vector<Interface>& out)>;
    using DeviceMaker = std::function<std::unique_ptr<Hcy::HWL::HIDDevice>(const Hcy::GP::String& path)>;
    // On the read thread: the device's port id and its report, report-id
    // byte first. Must neither allocate nor wait.
    using InputCallback = std::function<void(int32_t portId, const uint8_t* report, int32_t length)>;

    // Every hidraw node udev lists.
    static bool enumerateHidraw(std::vector<Interface>& out);
    // The line logged once for a node that exists but cannot be opened.
    static Hcy::GP::String unopenableMessage(const std::string& devNode, uint16_t vendorId, uint16_t productId,
                                             int error);

    // With listenForDevices the device notification is joined (the
    // program); tests pass their own enumerator and maker.
    explicit SorvaneHID(Enumerator enumerate = enumerateHidraw, DeviceMaker make = Hcy::HWL::createHIDDevice,
                        bool listenForDevices = true);
    ~SorvaneHID();
    SorvaneHID(const SorvaneHID&) = delete;
    SorvaneHID& operator=(const SorvaneHID&) = delete;

    // Every device removed, then a scan.
    void rescan();
    // Adds what the enumerator lists and is not known yet; false when the
    // listing failed.
    bool scan();
    // Takes the device: opens it to read its identity, closes it again;
    // false (the object deleted) when it does not open; true without adding
    // when its path is known.
    bool addDevice(std::unique_ptr<Hcy::HWL::HIDDevice> device, const Hcy::GP::String& path);
    // Closes it, tells the listeners 15716, deletes it.
    void removeDevice(Hcy::HWL::HIDDevice* device);
    void removeAllDevices();

    // Registers the target and sends 15715 for every known device to every
    // listener, the earlier ones too.
    void addListener(Hcy::UIA::EventTarget* target);
    void removeListener(Hcy::UIA::EventTarget* target);

    // In the order devices were added.
    void listDevices(std::vector<Hcy::HWL::HIDDevice*>& out) const;
    const HIDDeviceRecord* findRecord(const Hcy::HWL::HIDDevice* device) const;
    int32_t portIdOf(const Hcy::HWL::HIDDevice* device) const;
    void setPortId(Hcy::HWL::HIDDevice* device, int32_t portId);
    const std::vector<Hcy::GP::String>& unopenablePaths() const { return m_unopenable; }

    // Connects the callback (replacing an earlier one) and starts the read
    // thread; false for an unknown device or one that does not open.
    bool openDevice(Hcy::HWL::HIDDevice* device, InputCallback callback);
    // Stops reading, disconnects the callback and closes the device; false
    // for a null, closed or unknown device.
    bool closeDevice(Hcy::HWL::HIDDevice* device);
    // Writes one output report (report-id byte first); false for a null,
    // unknown or closed device and unless `length` is the device's output
    // report length.
    bool sendReport(Hcy::HWL::HIDDevice* device, int32_t length, const uint8_t* bytes);

    // The device notification's two cases (GUI thread).
    void onArrival(const Hcy::GP::DeviceInterfaceRecord& record);
    void onRemoval(const Hcy::GP::DeviceInterfaceRecord& record);

private:
    class NotificationListener final : public Hcy::GP::DeviceNotificationListener {
    public:
        explicit NotificationListener(SorvaneHID& owner) : m_owner(owner) {}
        void onDeviceInterfaceChange(uint32_t removed, const Hcy::GP::DeviceInterfaceRecord& record) override;

    private:
        SorvaneHID& m_owner;
    };
    struct Entry {
        std::unique_ptr<Hcy::HWL::HIDDevice> device;
        std::unique_ptr<HIDDeviceRecord> record;
    };

    void tellListeners(int32_t event, Hcy::HWL::HIDDevice* device);
    const Entry* find(const Hcy::HWL::HIDDevice* device) const;
    void noteUnopenable(const Interface& node, int error);

    Enumerator m_enumerate;
    DeviceMaker m_make;
    std::vector<Entry> m_devices;
    std::map<Hcy::GP::String, Hcy::HWL::HIDDevice*> m_paths;
    mutable Hcy::GP::CriticalSection m_listenerLock;
    std::set<Hcy::UIA::EventTarget*> m_listeners;
    std::vector<Hcy::GP::String> m_unopenable;
    int m_lastAddError = 0;
    std::set<std::string> m_loggedUnopenable;
    std::unique_ptr<NotificationListener> m_notification;
};
