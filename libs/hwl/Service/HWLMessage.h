#pragma once
// One message of the conversation with the hardware service, as the
// controller proxies build and read it: 32-bit little-endian words, the
// first three local bookkeeping (never sent), then the message id and its
// payload. What goes over the port is the id and the payload; a reply is
// stored at the reply offset, up to the reply size.
//
//   offset 0   size: bytes from offset 12 to the end of the request
//   offset 4   reply offset (16 when there is none)
//   offset 8   reply size (0: no reply expected)
//   offset 12  id: three ASCII characters in the low 24 bits (a C
//              multi-character constant), the client's top byte 2
//   offset 16  payload
//
// Four-character codes used as values ('true', 'SORV', ...) are the word
// whose bytes, most significant first, spell the code. A time stamp is
// two words, the high 32 bits first.

#include "libs/gp/String.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace Hcy::HWL2 {

// 'SgV', 'DC', 'true': the characters folded most significant first, as the
// service's own constants are.
constexpr uint32_t code(const char* text)
{
    uint32_t value = 0;
    for (const char* c = text; *c; ++c) value = value << 8 | uint8_t(*c);
    return value;
}
constexpr uint32_t kClientTag = 0x02000000u;
constexpr uint32_t kIdMask = 0x00FFFFFFu;
constexpr uint32_t kTrue = code("true");

// Nanoseconds on the monotonic clock: the time stamps of the messages.
uint64_t timestampNow();

class Message {
public:
    static constexpr uint32_t kHeader = 12;

    // A request of `payloadBytes` after its id, expecting `replySize` bytes
    // back (stored after the request).
    Message(uint32_t id, uint32_t payloadBytes = 0, uint32_t replySize = 0);

    uint32_t id() const { return word(12); }
    uint32_t size() const { return word(0); }
    uint32_t replyOffset() const { return word(4); }
    uint32_t replySize() const { return word(8); }
    void setReply(uint32_t offset, uint32_t size);

    // Words and bytes at buffer offsets (beyond the end: 0, nothing written).
    uint32_t word(uint32_t offset) const;
    void setWord(uint32_t offset, uint32_t value);
    void setBytes(uint32_t offset, const void* bytes, uint32_t length);
    // The payload word n (0: the first word after the id).
    uint32_t payloadWord(uint32_t n) const { return word(16 + 4 * n); }
    void setPayloadWord(uint32_t n, uint32_t value) { setWord(16 + 4 * n, value); }
    void setTimestamp(uint32_t offset, uint64_t stamp);

    // The bytes sent: from the id, size() of them.
    const uint8_t* wire() const { return m_bytes.data() + kHeader; }
    uint8_t* reply() { return m_bytes.data() + replyOffset(); }
    const uint8_t* reply() const { return m_bytes.data() + replyOffset(); }
    uint32_t replyWord(uint32_t n) const { return word(replyOffset() + 4 * n); }

private:
    std::vector<uint8_t> m_bytes;
};

// Little-endian reads of a received message, bounded by its size.
struct MessageView {
    const uint8_t* bytes = nullptr;
    uint32_t size = 0;
    bool has(uint32_t offset, uint32_t length) const { return offset <= size && length <= size - offset; }
    uint32_t word(uint32_t offset) const
    {
        if (!has(offset, 4)) return 0;
        uint32_t v;
        std::memcpy(&v, bytes + offset, 4);
        return v;
    }
    uint64_t timestamp(uint32_t offset) const { return uint64_t(word(offset)) << 32 | word(offset + 4); }
    uint32_t id() const { return word(0) & kIdMask; }
};

// A duration in nanoseconds as the timing log writes it: unit 0 chooses
// (1 h:m:s, 2 m:s, 3 s, 4 ms, 5 us, other ns), `decimals` (at most 9)
// after the point with a width of 2.
Hcy::GP::String formatDuration(int64_t nanoseconds, int32_t unit = 0, int32_t decimals = 2);

// Names the service hands out become socket names: only these characters,
// at most 200 of them.
bool isSafePortName(const std::string& name);

} // namespace Hcy::HWL2
