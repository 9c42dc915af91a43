#pragma once
// A MIDI system for the manager's port tests that counts what the manager
// does with its ports (opens, closes, the ids it gives), and can refuse to
// open a port; and device types of each transport for the port tests.

#include "Base/DeviceIO/DeviceIOBase.h"
#include "Base/DeviceIO/DeviceIOMidiPorts.h"

#include <memory>
#include <vector>

namespace PortTest {

class CountingMidi : public DeviceIOMidiPorts {
public:
    struct Device {
        Hcy::GP::String name;
        int32_t direction = 0;
        int32_t portId = -1;
        bool live = true;
        bool open = false;
        bool refuses = false;
        int32_t opens = 0;
        int32_t closes = 0;
    };

    Device* plug(int32_t direction, const Hcy::GP::String& name)
    {
        devices.push_back(std::make_unique<Device>());
        devices.back()->name = name;
        devices.back()->direction = direction;
        return devices.back().get();
    }
    int32_t openCount() const
    {
        int32_t n = 0;
        for (const auto& d : devices) n += d->open ? 1 : 0;
        return n;
    }

    void list(int32_t direction, std::vector<Entry>& out) override
    {
        out.clear();
        for (const auto& d : devices)
            if (d->live && d->direction == direction) out.push_back(Entry{d.get(), d->name, d->portId});
    }
    void setPortId(void* device, int32_t portId) override { static_cast<Device*>(device)->portId = portId; }
    bool open(void* device) override
    {
        auto* d = static_cast<Device*>(device);
        if (d->refuses || !d->live) return false;
        d->open = true;
        ++d->opens;
        return true;
    }
    void close(void* device) override
    {
        auto* d = static_cast<Device*>(device);
        d->open = false;
        ++d->closes;
    }

    std::vector<std::unique_ptr<Device>> devices;
};

// A device of a transport and keys, which may refuse to be attached.
class PortDevice : public DeviceIOBase {
public:
    PortDevice(ControlManager* controls, const Hcy::GP::String& type, int32_t kind, int32_t key1 = 0, int32_t key2 = 0,
               bool attaches = true)
        : DeviceIOBase(controls, type, kind, key1, key2), m_attaches(attaches)
    {
    }
    bool attach(DeviceIOManager* manager, bool keepPorts, int32_t option) override
    {
        return DeviceIOBase::attach(manager, keepPorts, option) && m_attaches;
    }
    void sendOutput(DeviceIOControl&, const ControlValue&) override {}
    void onInPortConnected() override { ++connects; }
    void onInPortDisconnected() override { ++disconnects; }
    int32_t connects = 0;
    int32_t disconnects = 0;

private:
    bool m_attaches;
};

} // namespace PortTest
