/*
 * Keeps the HID devices found among the hidraw nodes and tells listeners as they come and go. A
 * scan makes a device for each new node, opens it briefly to copy its identity into a record, and
 * closes it again; openDevice later connects a callback and starts the reading. The device list
 * owns devices and records, while the path map only points into it, so both must change together.
 * The port id is the part of a record shared with the read thread, through an atomic word.
 */
#include "Base/DeviceIO/SorvaneHID.h"

#include "Base/Utils/Log.h"
#include "libs/uia/AsyncEvent.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

using Hcy::GP::CriticalSectionGuard;
using Hcy::GP::String;
using Hcy::HWL::HIDDevice;

bool SorvaneHID::enumerateHidraw(std::vector<Interface>& out)
{
    bool ok = false;
    out = Hcy::HWL::listHidrawNodes(&ok);
    return ok;
}

String SorvaneHID::unopenableMessage(const std::string& devNode, uint16_t vendorId, uint16_t productId, int error)
{
    char ids[64];
    std::snprintf(ids, sizeof(ids), "vendor 0x%04x, product 0x%04x", unsigned(vendorId), unsigned(productId));
    char rule[160];
    // The ids are four lower-case hex digits, as sysfs shows them, because udev compares them as
    // text: 0x5c must be written 005c.
    std::snprintf(rule, sizeof(rule),
                  "KERNEL==\"hidraw*\", ATTRS{idVendor}==\"%04x\", ATTRS{idProduct}==\"%04x\", TAG+=\"uaccess\"",
                  unsigned(vendorId), unsigned(productId));
    std::string text = "HID device " + devNode + " (" + ids + ") ";
    if (error != 0) {
        text += std::string("cannot be opened: ") + std::strerror(error) +
                ". A udev rule gives the user access to it, for example in "
                "/etc/udev/rules.d/70-sorvane-controllers.rules: " +
                rule;
    } else {
        text += "cannot be used: its report descriptor could not be read.";
    }
    return Hcy::GP::toWideString(text.c_str());
}

SorvaneHID::SorvaneHID(Enumerator enumerate, DeviceMaker make, bool listenForDevices)
    : m_enumerate(std::move(enumerate)), m_make(std::move(make))
{
    // Nothing is scanned here, so the list stays empty until scan, rescan or an arrival fills it.
    if (listenForDevices) {
        m_notification = std::make_unique<NotificationListener>(*this);
        Hcy::GP::addDeviceNotificationListener(m_notification.get());
    }
}

SorvaneHID::~SorvaneHID()
{
    // Unregistered before the list is emptied, so that no arrival adds a device during the
    // teardown. Targets still registered hear a removal for each device and must therefore still
    // exist.
    if (m_notification) Hcy::GP::removeDeviceNotificationListener(m_notification.get());
    removeAllDevices();
}

void SorvaneHID::rescan()
{
    // Every device is closed and destroyed, even an open one, so pointers obtained before are
    // invalid afterwards. A plain scan keeps the known devices.
    removeAllDevices();
    scan();
}

bool SorvaneHID::scan()
{
    std::vector<Interface> nodes;
    // A failed listing leaves the known devices alone. Nodes missing from a successful one are not
    // dropped either; that is the work of onRemoval.
    if (!m_enumerate || !m_enumerate(nodes)) return false;
    for (const Interface& node : nodes) {
        const String path = Hcy::GP::pathFromNative(node.devNode);
        // A known node stays as it is (it may be open for a controller).
        if (m_paths.count(path)) continue;
        std::unique_ptr<HIDDevice> device = m_make ? m_make(path) : nullptr;
        if (!device) continue;
        if (!addDevice(std::move(device), path)) {
            noteUnopenable(node, m_lastAddError);
            continue;
        }
        // Forgotten in both places once the node works, so a later failure is logged again.
        std::erase(m_unopenable, path);
        m_loggedUnopenable.erase(node.devNode);
    }
    return true;
}

bool SorvaneHID::addDevice(std::unique_ptr<HIDDevice> device, const String& path)
{
    m_lastAddError = 0;
    if (!device) return false;
    // The identity is read while the device is open and copied, so the record can answer for it
    // after the close.
    if (!device->open()) {
        m_lastAddError = device->lastOpenError();
        return false;
    }
    auto record = std::make_unique<HIDDeviceRecord>();
    record->vendorId = device->getVendorId();
    record->manufacturer = device->getManufacturer();
    record->productId = device->getProductId();
    record->product = device->getProduct();
    record->outputReportLength = device->getOutputReportLength();
    record->path = path;
    device->close();
    // The path is known already: the new object is dropped and the existing device stays.
    if (m_paths.count(path)) return true;
    // Taken before the move below. The address stays valid as the list grows, because the list
    // moves only the owning pointer.
    HIDDevice* added = device.get();
    char ids[96];
    std::snprintf(ids, sizeof(ids), " (vendor 0x%04x, product 0x%04x, output report %d bytes)",
                  unsigned(record->vendorId), unsigned(record->productId), int(record->outputReportLength));
    writeLog(kLogInfo, u"HID device added: " + path + u" \"" + record->manufacturer + u"\" \"" + record->product +
                           u"\"" + Hcy::GP::toWideString(ids));
    // Entered in the map and the list before the listeners are told, so that one calling
    // openDevice in response finds the device.
    m_paths[path] = added;
    m_devices.push_back(Entry{std::move(device), std::move(record)});
    tellListeners(DeviceAdded, added);
    return true;
}

void SorvaneHID::removeDevice(HIDDevice* device)
{
    auto it = std::find_if(m_devices.begin(), m_devices.end(), [&](const Entry& e) { return e.device.get() == device; });
    if (it == m_devices.end()) return;
    // Copied, because the record is destroyed with its entry while the path is still needed for
    // the map.
    const String path = it->record->path;
    // The read thread ends before the listeners hear of it, so no report of
    // the device arrives once they have let it go.
    if (device->isOpen()) device->close();
    // The entry still exists during this call, so findRecord and portIdOf still answer for the
    // device.
    tellListeners(DeviceRemoved, device);
    writeLog(kLogInfo, u"HID device removed: " + path);
    // Found again: a listener may not add or remove devices, but the
    // position is not trusted across the calls.
    it = std::find_if(m_devices.begin(), m_devices.end(), [&](const Entry& e) { return e.device.get() == device; });
    if (it != m_devices.end()) m_devices.erase(it);
    // Matching by path or by pointer leaves no map entry that refers to the destroyed device.
    for (auto p = m_paths.begin(); p != m_paths.end();) {
        if (p->first == path || p->second == device)
            p = m_paths.erase(p);
        else
            ++p;
    }
}

void SorvaneHID::removeAllDevices()
{
    while (!m_devices.empty()) removeDevice(m_devices.front().device.get());
}

void SorvaneHID::addListener(Hcy::UIA::EventTarget* target)
{
    if (!target) return;
    CriticalSectionGuard hold(m_listenerLock);
    m_listeners.insert(target);
    // Every registered listener is told of every device, not only the new one, so a handler must
    // accept a device it already has.
    for (const Entry& entry : m_devices)
        for (Hcy::UIA::EventTarget* listener : m_listeners) {
            HIDDevice* device = entry.device.get();
            listener->dispatchEvent(DeviceAdded, device);
        }
}

void SorvaneHID::removeListener(Hcy::UIA::EventTarget* target)
{
    CriticalSectionGuard hold(m_listenerLock);
    m_listeners.erase(target);
}

void SorvaneHID::tellListeners(int32_t event, HIDDevice* device)
{
    // The lock is held for the whole round, so a removeListener on another thread waits until the
    // round is over.
    CriticalSectionGuard hold(m_listenerLock);
    for (Hcy::UIA::EventTarget* listener : m_listeners) listener->dispatchEvent(event, device);
}

void SorvaneHID::listDevices(std::vector<HIDDevice*>& out) const
{
    out.clear();
    for (const Entry& entry : m_devices) out.push_back(entry.device.get());
}

const SorvaneHID::Entry* SorvaneHID::find(const HIDDevice* device) const
{
    if (!device) return nullptr;
    // Only addresses are compared, so a pointer that is not in the list can be looked up without
    // being read.
    for (const Entry& entry : m_devices)
        if (entry.device.get() == device) return &entry;
    return nullptr;
}

const HIDDeviceRecord* SorvaneHID::findRecord(const HIDDevice* device) const
{
    const Entry* entry = find(device);
    return entry ? entry->record.get() : nullptr;
}

int32_t SorvaneHID::portIdOf(const HIDDevice* device) const
{
    const HIDDeviceRecord* record = findRecord(device);
    // Pairs with the release store in setPortId. A device that is not in the list gives -1.
    return record ? record->portId.load(std::memory_order_acquire) : -1;
}

void SorvaneHID::setPortId(HIDDevice* device, int32_t portId)
{
    if (const Entry* entry = find(device)) entry->record->portId.store(portId, std::memory_order_release);
}

bool SorvaneHID::openDevice(HIDDevice* device, InputCallback callback)
{
    const Entry* entry = find(device);
    if (!entry) return false;
    if (!device->isOpen() && !device->open()) return false;
    // The callback below keeps this raw pointer. That holds because the record has its own
    // allocation and removeDevice closes the device before destroying it.
    HIDDeviceRecord* record = entry->record.get();
    // A device that reads already keeps its slot: its callback changes only
    // with its read thread stopped.
    if (device->stopReading() || record->inputConnection) {
        device->inputReportSignal().disconnect(record->inputConnection);
        record->inputConnection = 0;
    }
    if (callback) {
        // The slot reads the port id from the record's atomic word: the
        // maps are the GUI thread's.
        record->inputConnection = device->inputReportSignal().connect(
            [record, callback = std::move(callback)](const HIDDevice::Report& report) {
                // Loaded for each report, so a port id set after opening applies from the next
                // report on.
                callback(record->portId.load(std::memory_order_acquire), report.data(), int32_t(report.size()));
            });
    }
    // Started last, once the slot is connected. When this fails the device stays open with its
    // slot; closeDevice undoes both.
    return device->startReading();
}

bool SorvaneHID::closeDevice(HIDDevice* device)
{
    // The entry stays in the list after closing, so the device can be opened again without a scan.
    const Entry* entry = find(device);
    if (!entry || !device->isOpen()) return false;
    // Stopping first: the slot list may change only while nothing reads.
    device->close();
    if (entry->record->inputConnection) {
        device->inputReportSignal().disconnect(entry->record->inputConnection);
        entry->record->inputConnection = 0;
    }
    return true;
}

bool SorvaneHID::sendReport(HIDDevice* device, int32_t length, const uint8_t* bytes)
{
    // The lookup comes first, so an unknown pointer is refused before isOpen is called on it.
    if (!find(device) || !device->isOpen() || length <= 0 || !bytes) return false;
    return device->writeReport(bytes, size_t(length));
}

void SorvaneHID::onArrival(const Hcy::GP::DeviceInterfaceRecord& record)
{
    // One plugged device may be announced under both subsystems; the second scan skips the paths
    // already known and tries again those that failed.
    if (record.subsystem == "hidraw" || record.subsystem == "usb") scan();
}

void SorvaneHID::onRemoval(const Hcy::GP::DeviceInterfaceRecord& record)
{
    if (record.subsystem != "hidraw" && record.subsystem != "usb") return;
    if (record.devNode.empty()) return;
    const String path = Hcy::GP::pathFromNative(record.devNode);
    // Forgotten with the node, so a device plugged in again at the same path gets a fresh warning.
    std::erase(m_unopenable, path);
    m_loggedUnopenable.erase(record.devNode);
    auto it = m_paths.find(path);
    if (it == m_paths.end()) return;
    HIDDevice* device = it->second;
    m_paths.erase(it);
    removeDevice(device);
}

void SorvaneHID::noteUnopenable(const Interface& node, int error)
{
    const String path = Hcy::GP::pathFromNative(node.devNode);
    if (std::find(m_unopenable.begin(), m_unopenable.end(), path) == m_unopenable.end()) m_unopenable.push_back(path);
    // One warning per node until it opens or is removed, however many scans fail on it.
    if (!m_loggedUnopenable.insert(node.devNode).second) return;
    uint16_t vendor = 0, product = 0;
    // The ids are asked of the node, because the device that failed to open has no record to take
    // them from.
    Hcy::HWL::hidrawNodeIds(node.devNode, vendor, product);
    writeLog(kLogWarning, unopenableMessage(node.devNode, vendor, product, error));
}

void SorvaneHID::NotificationListener::onDeviceInterfaceChange(uint32_t removed,
                                                                const Hcy::GP::DeviceInterfaceRecord& record)
{
    if (removed)
        m_owner.onRemoval(record);
    else
        m_owner.onArrival(record);
}
