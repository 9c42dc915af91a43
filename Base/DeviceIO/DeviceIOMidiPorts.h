#pragma once
// What the device-I/O manager needs of the MIDI system: the live MIDI ports
// of each direction, a way to give a port the manager's port id (the id its
// input events then carry), and opening and closing a port. The program's
// is DeviceIOMidiPortsQSA (the audio interface's MIDI entries); tests may
// give their own.
//
// GUI thread only.

#include "libs/gp/String.h"

#include <cstdint>
#include <vector>

class DeviceIOMidiPorts {
public:
    struct Entry {
        void* device = nullptr; // identifies the port to the calls below
        Hcy::GP::String name;
        int32_t portId = -1; // the id last given with setPortId
    };

    virtual ~DeviceIOMidiPorts() = default;
    // The ports of a direction (0 input, 1 output) that have a live system
    // device now, in the system's order.
    virtual void list(int32_t direction, std::vector<Entry>& out) = 0;
    virtual void setPortId(void* device, int32_t portId) = 0;
    // Opens and starts the port; false when it cannot.
    virtual bool open(void* device) = 0;
    // Stops and closes it.
    virtual void close(void* device) = 0;
};
