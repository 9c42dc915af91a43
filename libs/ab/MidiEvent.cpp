/*
 * Allocates, fills, resizes and frees the variable-length records that carry SysEx messages. Each
 * record is one malloc block with the payload at byte 36, and its size field is the only source
 * for the payload room, so every bounds check here goes back to it. Resizing replaces the block,
 * which leaves older pointers to the record or its payload dangling.
 */
#include "libs/ab/MidiEvent.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace Hcy::AB {

namespace {
constexpr uint32_t kHeaderBytes = 36; // 32-byte event + the payload's offset word

uint32_t roomFor(uint32_t payloadSize)
{
    // An empty payload still gets 4 bytes, so the smallest record is 40 bytes; a request for 6
    // gives 8.
    if (payloadSize <= 4)
        return 4;
    return (payloadSize + 3u) & ~3u;
}
} // namespace

uint32_t MidiSysExEvent::capacity() const { return size - kHeaderBytes; }

uint8_t* MidiSysExEvent::payload()
{
    return reinterpret_cast<uint8_t*>(this) + kHeaderBytes;
}

const uint8_t* MidiSysExEvent::payload() const
{
    return reinterpret_cast<const uint8_t*>(this) + kHeaderBytes;
}

uint32_t MidiSysExEvent::headerWord() const { return messageWord(); }

void MidiSysExEvent::setHeaderWord(uint32_t word) { setMessageWord(word); }

void MidiSysExEvent::setByte(uint32_t index, uint8_t value)
{
    if (size < 40 || index >= capacity())
        return;
    payload()[index] = value;
    if (length < index + 1)
        length = index + 1;
}

void MidiSysExEvent::setSysExData(const uint8_t* data, uint32_t count)
{
    if (!data || count == 0)
        return;
    uint32_t pos = 0;
    // With a leading 0xF0 the manufacturer id goes into the header, not the payload: F0 00 20 33
    // 01 F7 puts 00 20 33 in message[1] to message[3] and stores the single payload byte 01.
    // Without it, the id bytes stay in the payload and the header is untouched.
    if (data[0] == 0xF0) {
        pos = 1;
        if (pos >= count)
            return;
        message[1] = data[pos++];
        if (message[1] == 0) {
            if (pos >= count)
                return;
            message[2] = data[pos++];
            if (pos >= count)
                return;
            message[3] = data[pos++];
        }
    }
    uint32_t end = count;
    if (end > pos && data[end - 1] == 0xF7)
        --end;
    if (end <= pos)
        return;
    const uint32_t n = end - pos;
    if (n > capacity()) {
        length = 0;
        return;
    }
    std::memcpy(payload(), data + pos, n);
    length = n;
}

void SysExDeleter::operator()(MidiSysExEvent* record) const { freeEventRecord(record); }

MidiSysExEvent* createEventRecord(uint32_t payloadSize)
{
    const uint32_t room = roomFor(payloadSize);
    void* mem = std::malloc(size_t(room) + kHeaderBytes);
    if (!mem)
        return nullptr;
    auto* record = new (mem) MidiSysExEvent;
    record->size = room + kHeaderBytes;
    record->kind = kMidiSysEx;
    record->message[0] = 0xF0;
    return record;
}

void freeEventRecord(MidiSysExEvent* record)
{
    if (!record)
        return;
    record->~MidiSysExEvent();
    // The block came from malloc with placement new, so delete must not be used on it.
    std::free(record);
}

MidiSysExEvent* growEventRecord(MidiSysExEvent*& record, uint32_t payloadSize, bool keep)
{
    const uint32_t room = roomFor(payloadSize);
    // Compares for equality, so a smaller request also reallocates, and keep then cuts the payload
    // to the new room.
    if (record && record->capacity() == room)
        return record;
    MidiSysExEvent* grown = createEventRecord(payloadSize);
    if (!grown) {
        freeEventRecord(record);
        record = nullptr;
        return nullptr;
    }
    if (keep && record) {
        grown->frame = record->frame;
        grown->port = record->port;
        std::memcpy(grown->message, record->message, 4);
        grown->time = record->time;
        const uint32_t n = record->length < room ? record->length : room;
        std::memcpy(grown->payload(), record->payload(), n);
        grown->length = n;
    }
    freeEventRecord(record);
    record = grown;
    return grown;
}

} // namespace Hcy::AB
