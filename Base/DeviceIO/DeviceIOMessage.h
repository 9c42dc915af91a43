#pragma once
// One controller input or output on its way between a transport and the
// devices of its port: made on the stack, passed by reference, valid only
// during the call. Every field not of the message's kind stays zero (or
// empty); whoever makes a message with a SysEx record lets go of it after
// the call.

#include "libs/ab/MidiEvent.h"

#include <cstdint>

struct DeviceIOMessage {
    // The transport the message came through (DeviceIOPort::Kind).
    int32_t kind = 0;
    // Keyboard: the key code (low 24 bits of the windowing library's key
    // word), the modifiers (1 Alt, 2 Ctrl, 4 Super, 8 Shift) and 1 for a
    // press, 0 for a release.
    int32_t keyCode = 0;
    int32_t modifiers = 0;
    uint8_t keyDown = 0;
    // MIDI: the event's frame within the engine block that delivered it.
    int32_t time = 0;
    // MIDI: the status byte (channel in the low nibble) and the data bytes.
    // A note-on with velocity 0 and a note-off both carry data 2 = 0, so a
    // device reads every release the same way.
    uint8_t status = 0;
    uint8_t data1 = 0;
    uint8_t data2 = 0;
    // MIDI output: a system-exclusive message (empty for a short message).
    Hcy::AB::SysExRecordShared sysEx;
    // HID: the report (not owned).
    int32_t reportLength = 0;
    const uint8_t* report = nullptr;
    // Hardware service: the value's type (input 0 bool, 1 float, 2 int,
    // 3 three ints; output also 5 LED, 6 meter, 7 display), the element's
    // property id, the time stamp and the value's bytes.
    int32_t valueType = 0;
    int32_t propertyId = 0;
    int64_t timeStamp = 0;
    uint8_t value[12] = {};

    enum Modifier : int32_t { Alt = 1, Ctrl = 2, Super = 4, Shift = 8 };
};
