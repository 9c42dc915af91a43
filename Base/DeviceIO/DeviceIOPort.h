#pragma once
// A port the device-I/O manager knows: its transport kind and two
// identifiers (together the key by which automatic configuration recognises
// a controller model) and its port id. The MIDI "All Ports" port stands for
// no OS device: a device listening to it hears every MIDI input.

#include <cstdint>

struct DeviceIOPort {
    // Transport kinds.
    enum Kind : int32_t { Keyboard = 0, Midi = 1, Hid = 2, HardwareService = 3 };
    static constexpr int32_t kKinds = 4;

    int32_t kind = 0;
    int32_t id1 = 0; // HID: the USB vendor id
    int32_t id2 = 0; // HID: the USB product id
    int32_t portId = -1;
    bool allPorts = false;
};
