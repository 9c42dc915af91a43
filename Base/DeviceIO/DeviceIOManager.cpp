#include "Base/DeviceIO/DeviceIOManager.h"

#include "Base/Controls/ControlInterface.h"
#include "Base/Controls/EngineHooks.h"
#include "Base/DeviceIO/DeviceIOAutoConfig.h"
#include "Base/DeviceIO/DeviceIOBase.h"
#include "Base/DeviceIO/DeviceIOMessage.h"
#include "libs/ab/MidiEvent.h"

#include <algorithm>

namespace {

std::atomic<DeviceIOManager*> g_flagOwner{nullptr};

void forwardDeviceIOFlag(uint8_t flag)
{
    if (DeviceIOManager* manager = g_flagOwner.load(std::memory_order_acquire)) manager->setDeviceIOFlag(flag);
}

} // namespace

DeviceIOManager::DeviceIOManager(ControlManager* controls, std::function<void()> inputActivity)
    : m_controls(controls), m_inputActivity(std::move(inputActivity)), m_autoConfig(std::make_unique<DeviceIOAutoConfig>(this, false))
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
    if (!isInputActive()) made->setInputBlocked(true);
    lock();
    m_devices.push_back(std::move(device));
    m_deviceList.push_back(made);
    unlock();
    return made;
}

void DeviceIOManager::setInputActive(bool on)
{
    m_inputActive.store(on, std::memory_order_release);
    for (DeviceIOBase* device : m_deviceList) device->setInputBlocked(!on);
}

void DeviceIOManager::shutDownDevices()
{
    while (!m_deviceList.empty()) removeDevice(m_deviceList.back());
}

bool DeviceIOManager::removeDevice(DeviceIOBase* device)
{
    std::unique_ptr<DeviceIOBase> gone;
    {
        // No input may reach a device once it is gone.
        CriticalSectionGuard hold(m_inputLock);
        for (std::vector<Subscription>& list : m_subscriptions)
            std::erase_if(list, [device](const Subscription& s) { return s.device == device; });
    }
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

void DeviceIOManager::subscribeInput(DeviceIOBase* device, const DeviceIOPort& port)
{
    if (!device || port.kind < 0 || port.kind >= DeviceIOPort::kKinds) return;
    CriticalSectionGuard hold(m_inputLock);
    m_subscriptions[size_t(port.kind)].push_back(Subscription{port, device});
}

bool DeviceIOManager::unsubscribeInput(DeviceIOBase* device, const DeviceIOPort& port)
{
    if (port.kind < 0 || port.kind >= DeviceIOPort::kKinds) return false;
    CriticalSectionGuard hold(m_inputLock);
    std::vector<Subscription>& list = m_subscriptions[size_t(port.kind)];
    auto it = std::find_if(list.begin(), list.end(), [&](const Subscription& s) {
        return s.device == device && s.port.portId == port.portId;
    });
    if (it == list.end()) return false;
    list.erase(it);
    return true;
}

size_t DeviceIOManager::subscriptionCount(int32_t kind) const
{
    if (kind < 0 || kind >= DeviceIOPort::kKinds) return 0;
    CriticalSectionGuard hold(m_inputLock);
    return m_subscriptions[size_t(kind)].size();
}

// Audio thread: no allocation, never waits.
bool DeviceIOManager::onMidiIn(const Hcy::AB::MidiEvent& event)
{
    if (!isEnabled()) return false;
    if (m_inputActivity) m_inputActivity();
    DeviceIOMessage message;
    message.kind = DeviceIOPort::Midi;
    message.time = event.frame;
    message.status = event.message[0];
    message.data1 = event.message[1];
    const uint8_t type = message.status & 0xF0;
    message.data2 = type == 0x80 ? 0 : event.message[2];
    return dispatchInput(DeviceIOPort::Midi, event.port, message);
}

// Input threads: no allocation, never waits.
bool DeviceIOManager::dispatchInput(int32_t kind, int32_t portId, const DeviceIOMessage& message)
{
    if (kind < 0 || kind >= DeviceIOPort::kKinds) return false;
    if (!m_inputLock.tryEnter()) return false;
    bool used = false;
    for (const Subscription& s : m_subscriptions[size_t(kind)]) {
        const bool hears = s.port.portId == portId || (kind == DeviceIOPort::Midi && s.port.allPorts);
        if (hears && s.device->handleInput(s.port, message)) used = true;
    }
    m_inputLock.leave();
    return used;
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
