/*
 * Matches reported ports against a table of keys and hands each match to a controller device. An
 * arrival goes through post, which copies the table entry under m_lock and queues configurePort,
 * while rescan asks the manager for the present ports of each entry and calls configurePort
 * directly. Both ways end in the same checks, so a port offered twice is dropped the second time
 * because it is already in use.
 */
#include "Base/DeviceIO/DeviceIOAutoConfig.h"

#include "Base/DeviceIO/DeviceIOBase.h"
#include "Base/DeviceIO/DeviceIOManager.h"
#include "Base/Utils/InvokeInGuiThread.h"

#include <algorithm>
#include <vector>

DeviceIOAutoConfig::DeviceIOAutoConfig(DeviceIOManager* manager, bool enabled)
    : m_enabled(enabled), m_manager(manager), m_self(std::make_shared<DeviceIOAutoConfig*>(this))
{
}

DeviceIOAutoConfig::~DeviceIOAutoConfig() { m_self.reset(); }

bool DeviceIOAutoConfig::registerEntry(int32_t kind, int32_t id1, int32_t id2, const Hcy::GP::String& deviceType,
                                       int32_t maxDevices)
{
    CriticalSectionGuard hold(m_lock);
    return m_entries.emplace(Key{kind, id1, id2}, Value{deviceType, maxDevices}).second;
}

void DeviceIOAutoConfig::setEnabled(bool enabled, bool rescanNow)
{
    {
        // The inner scope releases the lock before rescan takes it for its own round.
        CriticalSectionGuard hold(m_lock);
        m_enabled = enabled;
    }
    if (rescanNow) rescan();
}

bool DeviceIOAutoConfig::isEnabled() const
{
    CriticalSectionGuard hold(m_lock);
    return m_enabled;
}

void DeviceIOAutoConfig::rescan()
{
    // Held for the whole round. A nested call on this thread relies on the lock being re-entrant:
    // it gets in and is turned away by m_rescanning, while another thread waits here.
    CriticalSectionGuard hold(m_lock);
    // Configuring may create a device whose start reports ports again.
    if (m_rescanning) return;
    m_rescanning = true;
    for (const auto& [key, value] : m_entries) {
        std::vector<DeviceIOPort> ports;
        m_manager->collectPorts(std::get<0>(key), std::get<1>(key), std::get<2>(key), ports);
        for (const DeviceIOPort& port : ports) configurePort(value, port, true);
    }
    m_rescanning = false;
}

bool DeviceIOAutoConfig::post(const DeviceIOPort& port, bool arrived)
{
    CriticalSectionGuard hold(m_lock);
    if (!m_enabled) return false;
    auto it = m_entries.find(Key{port.kind, port.id1, port.id2});
    if (it == m_entries.end()) return true;
    std::weak_ptr<DeviceIOAutoConfig*> self = m_self;
    // Copied, because the closure runs later and without the lock, when a reference into the table
    // would be unprotected.
    const Value entry = it->second;
    invokeInGuiThread([self, entry, port, arrived] {
        if (auto alive = self.lock()) (*alive)->configurePort(entry, port, arrived);
    });
    return true;
}

bool DeviceIOAutoConfig::onPortAdded(const DeviceIOPort& port) { return post(port, true); }

bool DeviceIOAutoConfig::onPortRemoved(const DeviceIOPort& port) { return post(port, false); }

void DeviceIOAutoConfig::configurePort(const Value& entry, const DeviceIOPort& port, bool arrived)
{
    if (!arrived || m_manager->isPortInUse(port.portId)) return;
    // The arrival was posted: by now the port may have gone, or another
    // port (another model, even) may have taken its id. Only a port still
    // listed with the key it arrived with is given to a device.
    std::vector<DeviceIOPort> present;
    m_manager->collectPorts(port.kind, port.id1, port.id2, present);
    if (std::none_of(present.begin(), present.end(), [&](const DeviceIOPort& p) { return p.portId == port.portId; }))
        return;
    const int32_t all = m_manager->countDevicesNamed(entry.deviceType, false);
    const int32_t connected = m_manager->countDevicesNamed(entry.deviceType, true);
    DeviceIOBase* device = nullptr;
    // With maxDevices 2 and one connected device, 1 < 2 and 1 == 1, so a second may be made. Were
    // that device without a port, 1 != 0 would lead to the search below, which reuses it.
    if (all < entry.maxDevices && all == connected) {
        device = m_manager->findOrCreateDevice(entry.deviceType, false, DeviceIOBase::kAttachNewHardware);
    } else {
        // The manager's lock covers the walk over its devices and is released before the port is
        // selected.
        m_manager->lock();
        for (DeviceIOBase* candidate : m_manager->devices()) {
            if (candidate->typeName() == entry.deviceType && !candidate->hasInputPort()) {
                device = candidate;
                break;
            }
        }
        m_manager->unlock();
    }
    if (device) device->selectInPort(port.portId);
}
