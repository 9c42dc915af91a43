/*
 * Keeps a service message in one growable byte buffer, and also prints durations and tests port
 * names. The constructor lays out the bookkeeping words, the id, the payload and an optional reply
 * area; the accessors then read and write at buffer offsets under a bounds check. Replies are
 * found through the stored offset and size, so those words must be right before a reply is read.
 */
#include "libs/hwl/Service/HWLMessage.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace Hcy::HWL2 {

uint64_t timestampNow()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return uint64_t(now.tv_sec) * 1000000000ull + uint64_t(now.tv_nsec);
}

// With 8 payload bytes and a 4-byte reply, the buffer holds 28 bytes, the size word is 12 and the
// reply starts at 24.
Message::Message(uint32_t id, uint32_t payloadBytes, uint32_t replySize)
    : m_bytes(size_t(kHeader) + 4 + payloadBytes + replySize, 0)
{
    setWord(0, 4 + payloadBytes);
    setReply(replySize ? kHeader + 4 + payloadBytes : 16, replySize);
    setWord(12, (id & kIdMask) | kClientTag);
}

void Message::setReply(uint32_t offset, uint32_t size)
{
    // Growing may move the buffer, so pointers taken earlier from wire() or reply() must be
    // fetched again.
    if (size_t(offset) + size > m_bytes.size()) m_bytes.resize(size_t(offset) + size, 0);
    setWord(4, offset);
    setWord(8, size);
}

uint32_t Message::word(uint32_t offset) const
{
    if (size_t(offset) + 4 > m_bytes.size()) return 0;
    uint32_t v;
    std::memcpy(&v, m_bytes.data() + offset, 4);
    return v;
}

void Message::setWord(uint32_t offset, uint32_t value)
{
    if (size_t(offset) + 4 <= m_bytes.size()) std::memcpy(m_bytes.data() + offset, &value, 4);
}

void Message::setBytes(uint32_t offset, const void* bytes, uint32_t length)
{
    if (bytes && size_t(offset) + length <= m_bytes.size()) std::memcpy(m_bytes.data() + offset, bytes, length);
}

void Message::setTimestamp(uint32_t offset, uint64_t stamp)
{
    setWord(offset, uint32_t(stamp >> 32));
    setWord(offset + 4, uint32_t(stamp));
}

Hcy::GP::String formatDuration(int64_t d, int32_t unit, int32_t decimals)
{
    decimals = decimals < 0 ? 0 : decimals > 9 ? 9 : decimals;
    char number[16];
    std::snprintf(number, sizeof number, "%%2.%dlf", int(decimals));
    double s = double(d) * 1e-9;
    long long minutes = 0, hours = 0;
    // Division truncates toward zero and the seconds lose their sign, so the minus stays on the
    // leading field: -90 s becomes minutes -1 and seconds 30, printed as -1:30.00.
    if (std::fabs(s) >= 60.0) {
        minutes = (long long)(s / 60.0);
        s = std::fabs(s - 60.0 * double(minutes));
        if (std::llabs(minutes) >= 60) {
            hours = minutes / 60;
            minutes = minutes % 60;
            if (minutes < 0) minutes = -minutes;
        }
    }
    // The first match wins: 250000 ns gives 0.25 ms and 1500 ns gives 1.50 µs.
    if (unit == 0) {
        if (hours != 0) unit = 1;
        else if (minutes != 0) unit = 2;
        else if (std::fabs(s) >= 0.1) unit = 3;
        else if (d < 0) unit = 6;
        else if (d > 99999) unit = 4;
        else if (d >= 100) unit = 5;
        else unit = 6;
    }
    std::string format;
    char text[128];
    switch (unit) {
    case 1:
        // Width 2 counts the point and decimals too, so the literal 0 does the padding: 3725 s
        // prints as 01:02:05.00.
        format = std::string(s < 10 ? "%02lld:%02lld:0" : "%02lld:%02lld:") + number;
        std::snprintf(text, sizeof text, format.c_str(), hours, minutes, s);
        break;
    case 2:
        format = std::string(s < 10 ? "%02lld:0" : "%02lld:") + number;
        std::snprintf(text, sizeof text, format.c_str(), minutes + 60 * hours, s);
        break;
    case 3:
        format = std::string(number) + " s";
        std::snprintf(text, sizeof text, format.c_str(), s);
        break;
    case 4:
        format = std::string(number) + " ms";
        std::snprintf(text, sizeof text, format.c_str(), double(d) * 1e-6);
        break;
    case 5:
        format = std::string(number) + " \xC2\xB5s";
        std::snprintf(text, sizeof text, format.c_str(), double(d) * 1e-3);
        break;
    default: std::snprintf(text, sizeof text, "%lld ns", (long long)d); break;
    }
    return Hcy::GP::toWideString(text);
}

bool isSafePortName(const std::string& name)
{
    if (name.empty() || name.size() > 200 || name == "." || name == "..") return false;
    for (char c : name) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '_' || c == '-';
        if (!ok) return false;
    }
    // Dots pass the character test one by one, so a pair inside a longer name, as in a..b, is
    // refused here.
    return name.find("..") == std::string::npos;
}

} // namespace Hcy::HWL2
