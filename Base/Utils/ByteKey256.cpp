/*
 * Fills, compares and prints a 256-byte key, which counts as null until setByte stores a nonzero
 * byte.
 */
#include "Base/Utils/ByteKey256.h"

#include "libs/gp/Base64.h"

#include <cstring>

void ByteKey256::clear()
{
    std::memset(m_bytes, 0, kSize);
}

void ByteKey256::setByte(uint32_t position, uint8_t value)
{
    if (position < kSize) m_bytes[position] = value;
}

bool ByteKey256::equals(const ByteKey256& other) const
{
    // Four bytes at a time, stopping at the first difference.
    for (uint32_t i = 0; i < kSize; i += 4) {
        uint32_t a, b;
        // Copied because the byte array need not be aligned for uint32_t; the last step, i = 252,
        // ends exactly at byte 255.
        std::memcpy(&a, m_bytes + i, 4);
        std::memcpy(&b, other.m_bytes + i, 4);
        if (a != b) return false;
    }
    return true;
}

bool ByteKey256::isNull() const
{
    for (uint32_t i = 0; i < kSize; ++i)
        if (m_bytes[i] != 0) return false;
    return true;
}

void ByteKey256::toString(Hcy::GP::String& out) const
{
    // 85 groups of three bytes plus one padded group give 86 * 4 = 344 characters.
    const std::string text = Hcy::GP::toBase64(m_bytes, kSize);
    out.assign(text.begin(), text.end());
}
