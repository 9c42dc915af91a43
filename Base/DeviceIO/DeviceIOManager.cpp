#include "Base/DeviceIO/DeviceIOManager.h"

#include "Base/Controls/ControlInterface.h"
#include "Base/Controls/EngineHooks.h"
#include "Base/DeviceIO/DeviceIOAutoConfig.h"
#include "Base/DeviceIO/DeviceIOBase.h"

#include <algorithm>

namespace {

std::atomic<DeviceIOManager*> g_flagOwner{nullptr};

void forwardDeviceIOFlag(uint8_t flag)
{
    if (DeviceIOManager* manager = g_flagOwner.load(std::memory_order_acquire)) manager->setDeviceIOFlag(flag);
}

} // namespace

DeviceIOManager::DeviceIOManager(ControlManager* controls)
    : m_controls(controls), m_autoConfig(std::make_unique<DeviceIOAutoConfig>(this, false))
{
    g_flagOwner.store(this, std::memory_order_release);
    setDeviceIOFlagSink(&forwardDeviceIOFlag);
}

DeviceIOManager::~DeviceIOManager()
{
    DeviceIOManager* self = this;
    if (g_flagOwner.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel)) setDeviceIOFlagSink(nullptr);
    m_autoConfig.reset();
    lock();
    m_deviceList.clear();
    m_devices.clear();
    unlock();
}

void DeviceIOManager::registerDeviceType(const Hcy::GP::String& typeName, DeviceFactory factory)
{
    m_types[typeName] = std::move(factory);
}

DeviceIOBase* DeviceIOManager::findOrCreateDevice(const Hcy::GP::String& typeName)
{
    auto type = m_types.find(typeName);
    if (type == m_types.end() || !type->second) return nullptr;
    std::unique_ptr<DeviceIOBase> device = type->second(m_controls);
    if (!device) return nullptr;
    DeviceIOBase* made = device.get();
    lock();
    m_devices.push_back(std::move(device));
    m_deviceList.push_back(made);
    unlock();
    return made;
}

bool DeviceIOManager::removeDevice(DeviceIOBase* device)
{
    std::unique_ptr<DeviceIOBase> gone;
    lock();
    auto it = std::find_if(m_devices.begin(), m_devices.end(), [device](const auto& d) { return d.get() == device; });
    if (it != m_devices.end()) {
        gone = std::move(*it);
        m_devices.erase(it);
        m_deviceList.erase(std::find(m_deviceList.begin(), m_deviceList.end(), device));
    }
    unlock();
    // Deleted outside the lock: the audio thread's step no longer sees it.
    return gone != nullptr;
}

int32_t DeviceIOManager::countDevicesNamed(const Hcy::GP::String& typeName, bool connectedOnly) const
{
    int32_t n = 0;
    for (const DeviceIOBase* device : m_deviceList) {
        if (device->typeName() == typeName && (!connectedOnly || device->hasInputPort())) ++n;
    }
    return n;
}

void DeviceIOManager::addPort(const DeviceIOPort& port)
{
    {
        CriticalSectionGuard hold(m_portLock);
        m_ports.push_back(port);
    }
    m_autoConfig->onPortAdded(port);
}

void DeviceIOManager::removePort(int32_t portId)
{
    DeviceIOPort gone;
    bool found = false;
    {
        CriticalSectionGuard hold(m_portLock);
        auto it = std::find_if(m_ports.begin(), m_ports.end(), [portId](const DeviceIOPort& p) { return p.portId == portId; });
        if (it != m_ports.end()) {
            gone = *it;
            found = true;
            m_ports.erase(it);
        }
    }
    if (found) m_autoConfig->onPortRemoved(gone);
}

bool DeviceIOManager::collectPorts(int32_t kind, int32_t id1, int32_t id2, std::vector<DeviceIOPort>& out) const
{
    out.clear();
    CriticalSectionGuard hold(m_portLock);
    for (const DeviceIOPort& port : m_ports) {
        if (port.kind == kind && port.id1 == id1 && port.id2 == id2) out.push_back(port);
    }
    return !out.empty();
}

bool DeviceIOManager::isPortInUse(int32_t portId) const
{
    for (const DeviceIOBase* device : m_deviceList) {
        if (device->inputPort() == portId) return true;
    }
    return false;
}

// Audio thread: no allocation, never waits.
void DeviceIOManager::processEngineBlock()
{
    if (!isEnabled()) return;
    const int32_t blocks = m_blocks.load(std::memory_order_relaxed) + 1;
    if (!m_lock.tryLockOwnHalf()) {
        // Busy with a change of the list: the block is counted for the next.
        m_blocks.store(blocks, std::memory_order_relaxed);
        return;
    }
    for (DeviceIOBase* device : m_deviceList) device->refreshMapping(blocks);
    m_blocks.store(0, std::memory_order_relaxed);
    m_lock.unlockOwnHalf();
}

bool DeviceIOManager::handleKey(bool down, uint32_t keyCode, bool firstPress)
{
    // Typing into a value edit must reach the edit, not the mapping.
    if (!isInputActive() || deviceIOFlag() != 0) return false;
    bool used = false;
    for (DeviceIOBase* device : m_deviceList) {
        if (!device->isInputBlocked() && device->handleKey(down, keyCode, firstPress)) used = true;
    }
    return used;
}

void DeviceIOManager::tickCountdowns()
{
    for (DeviceIOBase* device : m_deviceList) device->tickCountdowns();
}

void DeviceIOManager::applyModifierChanges(const std::vector<DeviceIOControlBridge::ConditionSource>* changed)
{
    m_sent.clear();
    for (DeviceIOBase* device : m_deviceList) device->bridge().updateOutputs(false, m_sent, changed);
    // A control shown by several outputs is cleared once.
    std::sort(m_sent.begin(), m_sent.end());
    m_sent.erase(std::unique(m_sent.begin(), m_sent.end()), m_sent.end());
    for (ControlInterface* control : m_sent) control->clearChangeBits(ControlChange::Output);
}
