/*
 * Lists the audio interface's live MIDI entries for the device-I/O manager and opens or closes
 * them. The opaque pointer in each listed port is the entry itself, which the other calls cast
 * back, so they must be given nothing else. A port switch, once set, replaces the entry's own
 * open, start, stop and close calls.
 */
#include "Base/DeviceIO/DeviceIOMidiPortsQSA.h"

#include "Base/DeviceIO/DeviceIOManager.h"
#include "libs/ab/Interface/InterfaceQSA.h"
#include "libs/ab/Interface/LockedMidiDevice.h"

DeviceIOMidiPortsQSA::DeviceIOMidiPortsQSA(Bridge bridge, DeviceIOManager& manager)
    : m_bridge(std::move(bridge)), m_manager(manager)
{
}

void DeviceIOMidiPortsQSA::list(int32_t direction, std::vector<Entry>& out)
{
    // Cleared before the interface is looked up, so without one the caller gets an empty list and
    // not the previous ports.
    out.clear();
    const int32_t type = direction == 0 ? Hcy::AB::LockedMidiDevice::Input : Hcy::AB::LockedMidiDevice::Output;
    Hcy::AB::InterfaceQSA* bridge = m_bridge ? m_bridge() : nullptr;
    if (!bridge) return;
    for (Hcy::AB::LockedMidiDevice* entry = bridge->firstMidiEntry(); entry; entry = entry->next()) {
        // An entry whose port is away stays listed by the interface; it is
        // no port until the port is back.
        if (entry->type() != type || !entry->device()) continue;
        out.push_back(Entry{entry, entry->name(), entry->portId()});
    }
}

void DeviceIOMidiPortsQSA::setPortId(void* device, int32_t portId)
{
    static_cast<Hcy::AB::LockedMidiDevice*>(device)->setPortId(portId);
}

bool DeviceIOMidiPortsQSA::open(void* device)
{
    auto* entry = static_cast<Hcy::AB::LockedMidiDevice*>(device);
    if (m_portSwitch) return m_portSwitch(*entry, true);
    // Steps already done are not repeated. A port that will not start is closed again, even if it
    // was open before the call.
    if (!entry->isOpen() && !entry->open()) return false;
    if (entry->isStarted()) return true;
    if (entry->start()) return true;
    entry->close();
    return false;
}

void DeviceIOMidiPortsQSA::close(void* device)
{
    auto* entry = static_cast<Hcy::AB::LockedMidiDevice*>(device);
    if (m_portSwitch) {
        m_portSwitch(*entry, false);
        return;
    }
    entry->stop();
    entry->close();
}

bool DeviceIOMidiPortsQSA::handleEvent(int32_t type, void*)
{
    if (type == Hcy::AB::InterfaceQSA::CommandMidiDeviceAdded || type == Hcy::AB::InterfaceQSA::CommandMidiDeviceRemoved)
        m_manager.requestRescan();
    // Others hear of it too.
    return false;
}
