#pragma once
// Turns a raw MIDI byte stream into complete messages: channel and system
// messages with running status, real-time bytes anywhere, and SysEx messages
// of up to kMaxSysExBytes payload bytes collected into a record. A longer
// one (or a device that sends F0 and never F7) is dropped at the limit, its
// record given back, and counted with a warning; the bytes up to the next
// status byte are ignored. One parser per input device, fed by one thread at
// a time; callbacks run inside parse() on the feeding thread.

#include "libs/ab/MidiEvent.h"

#include <cstdint>
#include <functional>

namespace Hcy::AB {

class MidiParser {
public:
    // Payload bytes of the longest SysEx passed on: far beyond any
    // controller's dump, small enough that a stuck sender cannot fill memory.
    static constexpr uint32_t kMaxSysExBytes = 65536;

    // message word: status in bits 0-7, data bytes in bits 8-15 and 16-23;
    // the time stamp comes as its low and high halves.
    using ShortMessageCallback = std::function<void(uint32_t message, uint32_t timeLow, uint32_t timeHigh)>;
    using SysExCallback = std::function<void(const SysExRecordShared& record)>;

    // Bit n of statusFilter set ignores the status byte 0xF0 + n.
    explicit MidiParser(uint32_t statusFilter = 0);
    ~MidiParser();
    MidiParser(const MidiParser&) = delete;
    MidiParser& operator=(const MidiParser&) = delete;

    void setShortMessageCallback(ShortMessageCallback cb) { m_shortMessageCallback = std::move(cb); }
    void setSysExCallback(SysExCallback cb) { m_sysExCallback = std::move(cb); }

    // 0 accepts every SysEx; a one-byte id X is given as X << 16, a three-byte
    // id 00 Y Z as (Y << 8) | Z.
    void setManufacturerFilter(uint32_t filter) { m_manufacturerFilter = filter; }
    uint32_t manufacturerFilter() const { return m_manufacturerFilter; }

    // Payload room of the record the parser still holds (0 when none).
    uint32_t heldRecordCapacity() const { return m_sysExRecord ? m_sysExRecord->capacity() : 0; }
    // SysEx messages dropped at kMaxSysExBytes since the parser was made.
    uint64_t droppedSysExCount() const { return m_droppedSysEx; }

    void parse(const uint8_t* bytes, uint32_t count, uint32_t timeLow, uint32_t timeHigh, bool deliver = true);

private:
    void handleStatus(uint8_t b);
    void handleSysExData(uint8_t b);
    void endSysEx(uint8_t b, uint64_t time, bool deliver);
    uint32_t messageWord() const;
    bool startRecord(uint32_t headerWord);
    void deliverShort(uint32_t word, uint32_t timeLow, uint32_t timeHigh, bool deliver);

    uint8_t m_message[4] = {};
    uint32_t m_position = 0;
    int32_t m_remaining = 0;
    uint32_t m_sysExLength = 0;
    MidiSysExEvent* m_sysExRecord = nullptr;
    ShortMessageCallback m_shortMessageCallback;
    SysExCallback m_sysExCallback;
    uint32_t m_statusFilter = 0;
    uint32_t m_manufacturerFilter = 0;
    uint64_t m_droppedSysEx = 0;
};

} // namespace Hcy::AB
