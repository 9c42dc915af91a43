#pragma once
// Per-track metadata blocks for the codec's tests, written and read here
// from the format's own description rather than through the codec: a chunk
// tree built node by node (any version, any order, malformed on purpose) and
// sealed with its checksum, and a reader that splits an encoded block into
// its chunks so that a test can see what was written where.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Base/Database/AudioFileTags/MetadataCodec.h"
#include "Base/Database/ContentEntryTrack.h"
#include "libs/gp/BinaryStream.h"
#include "libs/gp/String.h"

namespace MetadataBlocks {

using Bytes = std::vector<uint8_t>;

inline uint32_t chunkId(const std::string& letters)
{
    return (uint32_t(uint8_t(letters[0])) << 24) | (uint32_t(uint8_t(letters[1])) << 16) |
           (uint32_t(uint8_t(letters[2])) << 8) | uint32_t(uint8_t(letters[3]));
}

inline void put32(Bytes& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}
inline void putI32(Bytes& out, int32_t v) { put32(out, uint32_t(v)); }
inline void putF32(Bytes& out, float v)
{
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    put32(out, bits);
}
inline void putF64(Bytes& out, double v)
{
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    for (int i = 0; i < 8; ++i) out.push_back(uint8_t(bits >> (8 * i)));
}
inline void putText(Bytes& out, const std::u16string& text)
{
    put32(out, uint32_t(text.size()));
    for (char16_t unit : text) {
        out.push_back(uint8_t(unit));
        out.push_back(uint8_t(unit >> 8));
    }
}
inline uint32_t get32(const Bytes& in, size_t at)
{
    return uint32_t(in[at]) | uint32_t(in[at + 1]) << 8 | uint32_t(in[at + 2]) << 16 | uint32_t(in[at + 3]) << 24;
}
inline void set32(Bytes& in, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i) in[at + size_t(i)] = uint8_t(v >> (8 * i));
}

// A chunk to build: its own data, then its children; `count` overrides the
// child count written (-1: the number of children).
struct Node {
    std::string id;
    Bytes own;
    std::vector<Node> children;
    int64_t count = -1;
};

inline Bytes serialize(const Node& node)
{
    Bytes payload = node.own;
    for (const Node& child : node.children) {
        const Bytes b = serialize(child);
        payload.insert(payload.end(), b.begin(), b.end());
    }
    Bytes out;
    put32(out, chunkId(node.id));
    put32(out, uint32_t(payload.size()));
    put32(out, node.count >= 0 ? uint32_t(node.count) : uint32_t(node.children.size()));
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// A chunk found in a block. Only the containers (SRMD, DATA, HDR, LOOP) are
// split into children; every other chunk keeps its payload whole.
struct Chunk {
    uint32_t id = 0;
    uint32_t size = 0;
    uint32_t count = 0;
    size_t offset = 0; // of the header
    Bytes payload;
    std::vector<Chunk> children;

    const Chunk* child(const std::string& letters) const
    {
        for (const Chunk& c : children)
            if (c.id == chunkId(letters)) return &c;
        return nullptr;
    }
    std::vector<std::string> childIds() const
    {
        std::vector<std::string> ids;
        for (const Chunk& c : children) {
            std::string s(4, ' ');
            for (int i = 0; i < 4; ++i) s[size_t(i)] = char(c.id >> (24 - 8 * i));
            ids.push_back(s);
        }
        return ids;
    }
};

inline bool isContainer(uint32_t id)
{
    return id == chunkId("SRMD") || id == chunkId("DATA") || id == chunkId("HDR ") || id == chunkId("LOOP");
}

// Sizes and counts of malformed blocks are cut at the enclosing chunk's end.
inline Chunk parseChunk(const Bytes& block, size_t at, size_t limit)
{
    Chunk c;
    c.offset = at;
    if (at + 12 > limit) return c;
    c.id = get32(block, at);
    c.size = get32(block, at + 4);
    c.count = get32(block, at + 8);
    const size_t begin = at + 12;
    const size_t end = std::min(limit, begin + size_t(c.size));
    c.payload.assign(block.begin() + std::ptrdiff_t(begin), block.begin() + std::ptrdiff_t(end));
    if (isContainer(c.id)) {
        size_t p = begin;
        for (uint32_t i = 0; i < c.count && p + 12 <= end; ++i) {
            c.children.push_back(parseChunk(block, p, end));
            p += 12 + c.children.back().size;
        }
    }
    return c;
}

inline Chunk parseBlock(const Bytes& block) { return parseChunk(block, 0, block.size()); }

// The offset of the CHKS value, 0 when the block has none.
inline size_t checksumOffset(const Bytes& block)
{
    const Chunk root = parseBlock(block);
    const Chunk* hdr = root.child("HDR ");
    const Chunk* chks = hdr ? hdr->child("CHKS") : nullptr;
    return chks ? chks->offset + 12 : 0;
}

// Writes the checksum the format asks for: the wrapping sum of the bytes
// from SRMD's child-count word up to four bytes before the block's end,
// taken with the CHKS value at 0.
inline void seal(Bytes& block)
{
    const size_t at = checksumOffset(block);
    if (at == 0) return;
    set32(block, at, 0);
    const size_t end = std::min(block.size(), size_t(8) + size_t(get32(block, 4)));
    uint32_t sum = 0;
    for (size_t i = 8; i < end; ++i) sum += block[i];
    set32(block, at, sum);
}

// The header every sealed test block ends with: CHKS and VRSN.
inline Node header(int32_t version)
{
    Bytes v;
    putI32(v, version);
    return Node{"HDR ", {}, {Node{"CHKS", Bytes(4, 0), {}}, Node{"VRSN", v, {}}}};
}

inline Bytes sealed(const Node& root)
{
    Bytes block = serialize(root);
    seal(block);
    return block;
}

inline Node textChunk(const std::string& id, const std::u16string& text)
{
    Node n{id, {}, {}};
    putText(n.own, text);
    return n;
}
inline Node intChunk(const std::string& id, int32_t v)
{
    Node n{id, {}, {}};
    putI32(n.own, v);
    return n;
}
inline Node floatChunk(const std::string& id, float v)
{
    Node n{id, {}, {}};
    putF32(n.own, v);
    return n;
}

// The codec on memory.
inline Bytes encode(const SmartPtr<ContentEntryTrack>& track, uint32_t flags = 0)
{
    Hcy::GP::MemoryStream stream;
    stream.memory().allocateGrowing(Hcy::GP::StorageModeReadWrite, 1024, 1.0f);
    if (encodeTrackMetadata(stream, track, flags) != 0) return {};
    const uint32_t length = stream.memory().position();
    return Bytes(stream.memory().data(), stream.memory().data() + length);
}

inline int32_t decode(const Bytes& block, const SmartPtr<ContentEntryTrack>& track, uint32_t flags = 0,
                      HeldMetadataFiles* held = nullptr)
{
    // An exact copy, so that a read past the block's end is a read past the
    // buffer (which AddressSanitizer reports).
    std::vector<uint8_t> copy(block);
    Hcy::GP::MemoryStream stream;
    stream.memory().attach(Hcy::GP::StorageModeRead, copy.empty() ? nullptr : copy.data(), uint32_t(copy.size()));
    return decodeTrackMetadata(stream, track, flags, held);
}

// The same through the in-memory form, from an exact copy too.
inline int32_t decodeInPlace(const Bytes& block, const SmartPtr<ContentEntryTrack>& track, uint32_t flags = 0,
                             HeldMetadataFiles* held = nullptr)
{
    std::vector<uint8_t> copy(block);
    static const uint8_t none = 0;
    return decodeTrackMetadata(copy.empty() ? &none : copy.data(), copy.size(), track, flags, held);
}

} // namespace MetadataBlocks
