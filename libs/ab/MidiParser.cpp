#include "libs/ab/MidiParser.h"

#include "libs/gp/DebugOutput.h"
#include "libs/gp/LibraryLog.h"

#include <algorithm>
#include <string>

namespace Hcy::AB {

namespace {
constexpr uint32_t kInitialSysExRoom = 128;
}

MidiParser::MidiParser(uint32_t statusFilter) : m_statusFilter(statusFilter) {}

MidiParser::~MidiParser()
{
    freeEventRecord(m_sysExRecord);
    m_shortMessageCallback = nullptr;
    m_sysExCallback = nullptr;
}

void MidiParser::deliverShort(uint32_t word, uint32_t timeLow, uint32_t timeHigh, bool deliver)
{
    if (deliver && m_shortMessageCallback)
        m_shortMessageCallback(word, timeLow, timeHigh);
}

void MidiParser::parse(const uint8_t* bytes, uint32_t count, uint32_t timeLow, uint32_t timeHigh, bool deliver)
{
    if (!bytes)
        return;
    const uint64_t time = uint64_t(timeHigh) << 32 | timeLow;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t b = bytes[i];

        if (b >= 0xF8) {
            // Real-time bytes change no state; active sensing and 0xFD are never passed on.
            if (!(m_statusFilter & (1u << (b - 0xF0))) && b != 0xFD && b != 0xFE)
                deliverShort(b, timeLow, timeHigh, deliver);
            continue;
        }

        if (m_message[0] == 0xF0) {
            if (b < 0x80) {
                handleSysExData(b);
                continue;
            }
            endSysEx(b, time, deliver);
            if (b == 0xF7)
                continue;
            // Any other status byte cancelled the SysEx and starts its own message.
        }

        if (b >= 0x80) {
            handleStatus(b);
            continue;
        }

        // A data byte outside a SysEx.
        if (m_message[0] == 0 || m_remaining == 0 || m_position >= 3)
            continue;
        m_message[m_position] = b;
        --m_remaining;
        if (m_remaining > 0) {
            ++m_position;
            continue;
        }
        if (m_message[0] < 0xF0) {
            // Running status: further data bytes form further messages of this status.
            m_remaining = int32_t(m_position);
            m_position = 1;
        }
        deliverShort(messageWord(), timeLow, timeHigh, deliver);
    }
}

uint32_t MidiParser::messageWord() const
{
    return uint32_t(m_message[0]) | uint32_t(m_message[1]) << 8 | uint32_t(m_message[2]) << 16
         | uint32_t(m_message[3]) << 24;
}

// A fresh SysEx starts a fresh, empty record (reusing the held one), never
// the content of an earlier one. False when no record can be had.
bool MidiParser::startRecord(uint32_t headerWord)
{
    if (!m_sysExRecord)
        m_sysExRecord = createEventRecord(kInitialSysExRoom);
    if (!m_sysExRecord)
        return false;
    m_sysExRecord->length = 0;
    m_sysExRecord->time = 0;
    m_sysExRecord->setHeaderWord(headerWord);
    return true;
}

void MidiParser::handleStatus(uint8_t b)
{
    if (b >= 0xF0) {
        if (m_statusFilter & (1u << (b - 0xF0))) {
            m_message[0] = m_message[1] = m_message[2] = m_message[3] = 0;
            return;
        }
        m_message[0] = b;
        m_position = 1;
        m_remaining = 0;
        switch (b) {
        case 0xF0: m_sysExLength = 0; break;
        case 0xF1:
        case 0xF3: m_remaining = 1; break;
        case 0xF2: m_remaining = 2; break;
        default: m_message[0] = 0; break; // 0xF4-0xF7 are ignored, a stray 0xF7 too
        }
        return;
    }
    m_message[0] = b;
    m_position = 1;
    m_remaining = (b >= 0xC0 && b <= 0xDF) ? 1 : 2;
}

void MidiParser::handleSysExData(uint8_t b)
{
    switch (m_position) {
    case 0:
        return; // rejected or cancelled SysEx
    case 1:
        if (m_manufacturerFilter != 0 && b != 0 && m_manufacturerFilter != (uint32_t(b) << 16)) {
            m_position = 0;
            return;
        }
        m_message[1] = b;
        m_sysExLength = 0;
        m_position = 2;
        return;
    case 2:
    case 3:
        if (m_message[1] == 0) {
            m_message[m_position] = b;
            if (m_manufacturerFilter != 0 && m_position == 3
                && m_manufacturerFilter != ((uint32_t(m_message[2]) << 8) | m_message[3])) {
                m_position = 0;
                return;
            }
            ++m_position;
            return;
        }
        break;
    default:
        break;
    }

    // A payload byte.
    ++m_position;
    if (m_sysExLength == 0 && !startRecord(messageWord())) {
        m_position = 0;
        return;
    }
    if (m_sysExLength >= kMaxSysExBytes) {
        // Too long to be a message anyone waits for: give the memory back
        // now rather than hold it until an F7 that may never come.
        freeEventRecord(m_sysExRecord);
        m_sysExRecord = nullptr;
        m_sysExLength = 0;
        m_position = 0;
        ++m_droppedSysEx;
        Hcy::GP::writeLibraryLog(Hcy::GP::kLogWarning,
                                 Hcy::GP::toWideString("MIDI: a SysEx message longer than " +
                                                       std::to_string(kMaxSysExBytes) + " bytes was dropped (" +
                                                       std::to_string(m_droppedSysEx) + " so far)"));
        return;
    }
    if (m_sysExLength >= m_sysExRecord->capacity()) {
        const uint32_t room = std::min(m_sysExRecord->capacity() * 2, kMaxSysExBytes);
        if (!growEventRecord(m_sysExRecord, room, true)) {
            m_position = 0;
            return;
        }
    }
    m_sysExRecord->setByte(m_sysExLength, b);
    ++m_sysExLength;
}

void MidiParser::endSysEx(uint8_t b, uint64_t time, bool deliver)
{
    const uint32_t position = m_position;
    const bool threeByteId = m_message[1] == 0;
    m_message[0] = 0;
    if (b != 0xF7) {
        Hcy::GP::writeDebugOutputNarrow("AB.MidiParser", "Cancelled invalid SysEx message.");
        return;
    }
    const bool idComplete = position >= 2 && (!threeByteId || position >= 4);
    if (!idComplete || !deliver || !m_sysExCallback)
        return;
    // A SysEx without payload hands over a fresh, empty record rather than
    // whatever an earlier, unfinished SysEx left behind (the status byte was
    // cleared above, so the header gets its 0xF0 back).
    if (m_sysExLength == 0 && !startRecord(messageWord() | 0xF0))
        return;
    MidiSysExEvent* record = m_sysExRecord;
    m_sysExRecord = nullptr;
    record->time = time;
    SysExRecordShared shared(record, SysExDeleter{});
    m_sysExCallback(shared);
}

} // namespace Hcy::AB
