#pragma once
// The MIDI ports of the audio interface as the device-I/O manager sees
// them: every MIDI entry of the interface that holds a live port of the
// MIDI driver, opened and closed through the entry. It listens to the
// interface's device-list events (a MIDI device appeared, 15711, or one of
// ours left, 15712) and asks the manager for a rescan on the next GUI tick:
// whoever owns the interface adds it to the interface's listeners and
// removes it before it goes.
//
// GUI thread. The interface is looked up through `bridge` at every use (null:
// no MIDI ports), so the object may outlive the interface it listed.

#include "Base/DeviceIO/DeviceIOMidiPorts.h"
#include "libs/uia/AsyncEvent.h"

#include <functional>

namespace Hcy::AB {
class InterfaceQSA;
class LockedMidiDevice;
}
class DeviceIOManager;

class DeviceIOMidiPortsQSA : public DeviceIOMidiPorts, public Hcy::UIA::EventTarget {
public:
    using Bridge = std::function<Hcy::AB::InterfaceQSA*()>;
    // Opens (true) or closes (false) one port for the manager in place of
    // the entry's own calls: the owner of the MIDI output serialises them
    // with its writes. Unset: the entry's calls.
    using PortSwitch = std::function<bool(Hcy::AB::LockedMidiDevice& entry, bool open)>;
    DeviceIOMidiPortsQSA(Bridge bridge, DeviceIOManager& manager);
    void setPortSwitch(PortSwitch portSwitch) { m_portSwitch = std::move(portSwitch); }
    DeviceIOMidiPortsQSA(const DeviceIOMidiPortsQSA&) = delete;
    DeviceIOMidiPortsQSA& operator=(const DeviceIOMidiPortsQSA&) = delete;

    void list(int32_t direction, std::vector<Entry>& out) override;
    void setPortId(void* device, int32_t portId) override;
    bool open(void* device) override;
    void close(void* device) override;

    bool handleEvent(int32_t type, void* event) override;

private:
    Bridge m_bridge;
    DeviceIOManager& m_manager;
    PortSwitch m_portSwitch;
};
