/*
 * Brings a MIDI port up or down, taking only the steps its present state still needs.
 */
#include "Base/Audio/Mixer/EngineMidiUtilities.h"

#include "libs/ab/Interface/LockedMidiDevice.h"

static_assert(sizeof(Hcy::AB::MidiEvent) == 32, "the queued MIDI event is a 32-byte record");

bool openEngineMidiDevice(Hcy::AB::LockedMidiDevice& device)
{
    if (!device.isOpen() && !device.open()) return false;
    // A failed start also closes a port that was already open before the call.
    if (!device.isStarted() && !device.start()) {
        device.close();
        return false;
    }
    return true;
}

bool closeEngineMidiDevice(Hcy::AB::LockedMidiDevice& device)
{
    if (device.isStarted()) device.stop();
    if (device.isOpen()) device.close();
    return true;
}
