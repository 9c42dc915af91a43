#pragma once
// One controller input on its way from a transport to the devices that
// listen to its port: made on the stack by the transport's input step,
// passed by reference, valid only during the call. Every field not of the
// message's kind stays zero.

#include <cstdint>

struct DeviceIOMessage {
    // The transport the message came through (DeviceIOPort::Kind).
    int32_t kind = 0;
    // MIDI: the event's frame within the engine block that delivered it.
    int32_t time = 0;
    // MIDI: the status byte (channel in the low nibble) and the data bytes.
    // A note-on with velocity 0 and a note-off both carry data 2 = 0, so a
    // device reads every release the same way.
    uint8_t status = 0;
    uint8_t data1 = 0;
    uint8_t data2 = 0;
};
