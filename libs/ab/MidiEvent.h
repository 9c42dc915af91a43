#pragma once
// MIDI event records exchanged between the device library, the bridge and the
// engine. A system-exclusive record is a 32-byte header followed by its
// payload in the same allocation.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace Hcy::AB {

enum MidiEventKind : uint32_t {
    kMidiShortMessage = 1,
    kMidiSysEx = 2,
    kMidiTempo = 4,
};

// The 32-byte record that begins every event.
struct MidiEvent {
    uint32_t size = 32;        // 32, or the allocated size of a SysEx record
    uint32_t kind = kMidiShortMessage;
    int32_t frame = 0;
    int32_t port = 0;
    uint8_t message[4] = {};   // status, data 1, data 2, fourth byte
    uint32_t length = 0;       // SysEx payload length; kind 4: the tempo's bits
    uint64_t time = 0;         // microseconds

    // Status in bits 0-7, data bytes in bits 8-15 and 16-23, the fourth byte above.
    uint32_t messageWord() const
    {
        return uint32_t(message[0]) | uint32_t(message[1]) << 8 | uint32_t(message[2]) << 16 |
               uint32_t(message[3]) << 24;
    }
    void setMessageWord(uint32_t word)
    {
        message[0] = uint8_t(word);
        message[1] = uint8_t(word >> 8);
        message[2] = uint8_t(word >> 16);
        message[3] = uint8_t(word >> 24);
    }
    // Kind 4: beats per minute, stored in the length word.
    float tempo() const { return std::bit_cast<float>(length); }
    void setTempo(float beatsPerMinute) { length = std::bit_cast<uint32_t>(beatsPerMinute); }
};
static_assert(sizeof(MidiEvent) == 32);

// A SysEx record. Construct only through createEventRecord.
struct MidiSysExEvent : MidiEvent {
    // Payload room in bytes (size - 36 for a long record, 4 for a short one).
    uint32_t capacity() const;
    uint8_t* payload();
    const uint8_t* payload() const;

    // The first four message bytes as one little-endian word (0xF0 and the id).
    uint32_t headerWord() const;
    void setHeaderWord(uint32_t word);

    // Stores the byte when index is inside the payload room and raises the
    // length to index + 1 when it was smaller; beyond the room nothing happens.
    void setByte(uint32_t index, uint8_t value);
    // Takes a whole message (with or without its leading 0xF0 and trailing
    // 0xF7); a payload longer than the room sets the length to 0.
    void setSysExData(const uint8_t* data, uint32_t length);
};

struct SysExDeleter {
    void operator()(MidiSysExEvent* record) const;
};
using SysExRecordPtr = std::unique_ptr<MidiSysExEvent, SysExDeleter>;
using SysExRecordShared = std::shared_ptr<MidiSysExEvent>;

// A new record with payload room of size rounded up to 4 (at least 4), kind 2,
// status 0xF0; null when memory runs out.
MidiSysExEvent* createEventRecord(uint32_t payloadSize);
void freeEventRecord(MidiSysExEvent* record);

// Gives the record a payload room of payloadSize rounded up to 4. The same
// room returns the record unchanged; otherwise a new record replaces the old
// one (with keep: header, time stamp and payload copied). When memory runs
// out the pointer is cleared and null returned.
MidiSysExEvent* growEventRecord(MidiSysExEvent*& record, uint32_t payloadSize, bool keep);

} // namespace Hcy::AB
