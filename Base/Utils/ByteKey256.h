#pragma once
// A fixed block of 256 bytes identifying a track by its audio. The analysis
// fills it byte by byte; all zero bytes stand for a track without a key.

#include "libs/gp/String.h"

#include <cstdint>

class ByteKey256 {
public:
    static constexpr uint32_t kSize = 256;

    ByteKey256() { clear(); }

    void clear();
    // Positions above 255 are ignored.
    void setByte(uint32_t position, uint8_t value);
    uint8_t byteAt(uint32_t position) const { return position < kSize ? m_bytes[position] : 0; }
    const uint8_t* data() const { return m_bytes; }

    bool equals(const ByteKey256& other) const;
    bool differs(const ByteKey256& other) const { return !equals(other); }
    bool isNull() const;

    // Base64 of the 256 bytes on one line: 344 characters.
    void toString(Hcy::GP::String& out) const;

private:
    uint8_t m_bytes[kSize];
};
