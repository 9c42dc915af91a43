#pragma once
// What the engine offers the controller layer's MIDI output: opening and
// closing a bridge MIDI port as one step each, and the record stack the MIDI
// send thread is fed through.

#include <cstdint>

#include "Base/Utils/PreAllocatedAtomicStack.h"
#include "libs/ab/MidiEvent.h"

namespace Hcy::AB {
class LockedMidiDevice;
}

// Open and started afterwards: opens when closed, starts when stopped; a
// port that opens but does not start is closed again (false). Not on the
// audio thread.
bool openEngineMidiDevice(Hcy::AB::LockedMidiDevice& device);
// Stops a started port and closes an open one; always true.
bool closeEngineMidiDevice(Hcy::AB::LockedMidiDevice& device);

// One outgoing message: the 32-byte event (size 32, a short message) and,
// for a system-exclusive message, its shared payload.
struct EngineMidiRecord {
    Hcy::AB::MidiEvent event;
    Hcy::AB::SysExRecordShared payload;
};

// A stack of those with a fixed pool: a push when no node is free fails
// (the message is dropped) instead of allocating on the audio thread.
class EngineMidiRecordStack : public PreAllocatedAtomicStack<EngineMidiRecord> {
public:
    explicit EngineMidiRecordStack(int32_t capacity)
    {
        setGrowthMode(GrowNever);
        reserve(capacity);
    }
};
