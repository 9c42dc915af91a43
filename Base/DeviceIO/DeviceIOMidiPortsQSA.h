#pragma once
// The MIDI ports of the audio interface as the device-I/O manager sees
// them: every MIDI entry of the interface that holds a live port of the
// MIDI driver, opened and closed through the entry. It listens to the
// interface's device-list events (a MIDI device appeared, 15711, or one of
// ours left, 15712) and asks the manager for a rescan on the next GUI tick.
//
// GUI thread. Made after the interface is open; removes itself from the
// interface's listeners when it goes.

#include "Base/DeviceIO/DeviceIOMidiPorts.h"
#include "libs/uia/AsyncEvent.h"

namespace Hcy::AB {
class InterfaceQSA;
}
class DeviceIOManager;

class DeviceIOMidiPortsQSA : public DeviceIOMidiPorts, public Hcy::UIA::EventTarget {
public:
    DeviceIOMidiPortsQSA(Hcy::AB::InterfaceQSA& bridge, DeviceIOManager& manager);
    ~DeviceIOMidiPortsQSA() override;
    DeviceIOMidiPortsQSA(const DeviceIOMidiPortsQSA&) = delete;
    DeviceIOMidiPortsQSA& operator=(const DeviceIOMidiPortsQSA&) = delete;

    void list(int32_t direction, std::vector<Entry>& out) override;
    void setPortId(void* device, int32_t portId) override;
    bool open(void* device) override;
    void close(void* device) override;

    bool handleEvent(int32_t type, void* event) override;

private:
    Hcy::AB::InterfaceQSA& m_bridge;
    DeviceIOManager& m_manager;
};
