#pragma once
// A port the device-I/O manager knows: its transport kind and two
// identifiers (together the key by which automatic configuration recognises
// a controller model), its port id, name and direction, and the OS device
// behind it. The MIDI "All Ports" port of each direction stands for no OS
// device: a device listening to it hears every MIDI input, and opening it
// opens every real port of its direction.
//
// Ports are values: the manager keeps its tables, a device keeps copies of
// its candidate ports (DeviceIOPortSet), a subscription a copy of its port.
// The id is what identifies a port: ids grow by one per port the manager
// makes and are never given twice in a run, so a copy of a port that has
// gone never names another one.

#include "libs/gp/String.h"

#include <cstdint>
#include <vector>

struct DeviceIOPort {
    // Transport kinds.
    enum Kind : int32_t { Keyboard = 0, Midi = 1, Hid = 2, HardwareService = 3 };
    static constexpr int32_t kKinds = 4;
    enum Direction : int32_t { In = 0, Out = 1 };

    int32_t kind = 0;
    int32_t id1 = 0; // HID: the USB vendor id
    int32_t id2 = 0; // HID: the USB product id
    int32_t portId = -1;
    bool allPorts = false;
    Hcy::GP::String name;
    int32_t direction = In;
    // The OS device behind the port (MIDI: the audio interface's entry for
    // it); null for the keyboard and for "All Ports". Opaque here.
    void* osDevice = nullptr;
};

// The ports a device may select among, as the manager collected them for the
// device's transport and keys, with the transport's two output flags.
struct DeviceIOPortSet {
    std::vector<DeviceIOPort> inputs;
    // Whether the transport has outputs at all, and whether they are ports
    // of their own (MIDI) rather than the input port itself (HID, the
    // hardware service).
    bool outputSupported = true;
    bool separateOutputs = false;
    std::vector<DeviceIOPort> outputs;

    void clear()
    {
        inputs.clear();
        outputs.clear();
        outputSupported = true;
        separateOutputs = false;
    }
};
