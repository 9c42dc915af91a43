#pragma once
// Big-endian chunk bytes for the mapping-chunk tests: built field by field
// (Golden), taken from a stream (written) and read back (Reader).

#include "libs/gp/BinaryStream.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace ChunkTest {

using Bytes = std::vector<uint8_t>;

// Big-endian bytes built field by field.
struct Golden {
    Bytes bytes;
    Golden& id(const char* four)
    {
        bytes.insert(bytes.end(), four, four + 4);
        return *this;
    }
    Golden& i32(int32_t v)
    {
        for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(uint8_t(uint32_t(v) >> shift));
        return *this;
    }
    Golden& f32(float v)
    {
        uint32_t bits;
        std::memcpy(&bits, &v, 4);
        return i32(int32_t(bits));
    }
    Golden& text(const std::u16string& s)
    {
        i32(int32_t(s.size()));
        for (char16_t c : s) {
            bytes.push_back(uint8_t(c >> 8));
            bytes.push_back(uint8_t(c));
        }
        return *this;
    }
    Golden& intRecord(int32_t v) { return i32(1).i32(v); }
    Golden& floatRecord(float v) { return i32(2).f32(v); }
    // Patches the size of the chunk starting at `at` (its id) to the end.
    Golden& close(size_t at)
    {
        const uint32_t size = uint32_t(bytes.size() - at - 8);
        for (int i = 0; i < 4; ++i) bytes[at + 4 + size_t(i)] = uint8_t(size >> (24 - 8 * i));
        return *this;
    }
};

inline Bytes written(Hcy::GP::MemoryStream& s) { return Bytes(s.memory().data(), s.memory().data() + s.memory().position()); }

// A big-endian reader over a copy of the bytes.
struct Reader {
    Bytes data;
    Hcy::GP::MemoryStream stream;
    explicit Reader(Bytes bytes) : data(std::move(bytes))
    {
        stream.setByteOrder(Hcy::GP::ByteOrderBigEndian);
        stream.memory().attach(Hcy::GP::StorageModeRead, data.data(), uint32_t(data.size()));
    }
};

// A big-endian writer over a growing memory storage.
struct Writer {
    Hcy::GP::MemoryStream stream;
    Writer()
    {
        stream.setByteOrder(Hcy::GP::ByteOrderBigEndian);
        stream.memory().allocateGrowing(Hcy::GP::StorageModeReadWrite, 256, 1.0f);
    }
    Bytes bytes() { return written(stream); }
};

// Reads the big-endian int32 at a byte offset.
inline int32_t be32(const Bytes& b, size_t at)
{
    return int32_t(uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | uint32_t(b[at + 3]));
}

} // namespace ChunkTest
