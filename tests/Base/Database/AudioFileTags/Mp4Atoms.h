#pragma once
// MP4 files for the MP4 tag tests: AAC in M4A made by libavcodec's "aac"
// encoder and libavformat's "ipod" muxer (media data first, or the index
// first with "faststart"), and an atom tree to take such a file apart and
// put it together again byte by byte: items, freeform items, chunk-offset
// tables of either width, sizes of 0 and 64-bit sizes. The audio of a
// written file is decoded by the program's MP4 reader and compared with the
// original's, sample for sample.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "Base/Audio/Streams/MP4AudioStream.h"
#include "libs/gp/String.h"
#include "tests/support/EncodedAudio.h"

namespace Mp4Atoms {

using Bytes = std::string;
namespace fs = std::filesystem;

inline void putBe16(Bytes& b, uint32_t v)
{
    b += char(v >> 8);
    b += char(v);
}
inline void putBe32(Bytes& b, uint32_t v)
{
    putBe16(b, v >> 16);
    putBe16(b, v & 0xFFFF);
}
inline void putBe64(Bytes& b, uint64_t v)
{
    putBe32(b, uint32_t(v >> 32));
    putBe32(b, uint32_t(v));
}
inline uint32_t be32(const Bytes& b, size_t at)
{
    return (uint32_t(uint8_t(b[at])) << 24) | (uint32_t(uint8_t(b[at + 1])) << 16) |
           (uint32_t(uint8_t(b[at + 2])) << 8) | uint32_t(uint8_t(b[at + 3]));
}
inline uint64_t be64(const Bytes& b, size_t at) { return (uint64_t(be32(b, at)) << 32) | be32(b, at + 4); }

// The item types that start with the byte 0xA9.
inline std::string a9(const char* letters) { return std::string("\xA9") + letters; }

inline Bytes atom(const std::string& type, const Bytes& payload)
{
    Bytes b;
    putBe32(b, uint32_t(payload.size() + 8));
    return b + type + payload;
}
// A "data" atom with its type and locale words.
inline Bytes dataAtom(uint32_t type, const Bytes& value)
{
    Bytes p;
    putBe32(p, type);
    putBe32(p, 0);
    return atom("data", p + value);
}
inline Bytes textItem(const std::string& type, const Bytes& text) { return atom(type, dataAtom(1, text)); }
inline Bytes freeformItem(const std::string& mean, const std::string& name, const Bytes& value)
{
    return atom("----", atom("mean", Bytes(4, '\0') + mean) + atom("name", Bytes(4, '\0') + name) + dataAtom(1, value));
}

// ---- the atom tree ----------------------------------------------------------------------

struct Node {
    std::string type;
    Bytes prefix;  // "meta": its version and flags word
    Bytes payload; // leaves
    std::vector<Node> children;
    bool container = false;

    Node* child(const std::string& t)
    {
        for (Node& c : children)
            if (c.type == t) return &c;
        return nullptr;
    }
    std::vector<std::string> childTypes() const
    {
        std::vector<std::string> out;
        for (const Node& c : children) out.push_back(c.type);
        return out;
    }
};

inline bool isContainer(const std::string& type, const std::string& parent)
{
    for (const char* t : {"moov", "trak", "mdia", "minf", "stbl", "udta", "meta", "ilst", "HYSV", "HYDX"})
        if (type == t) return true;
    return parent == "ilst"; // the items
}

inline std::vector<Node> parseAtoms(const Bytes& b, size_t at, size_t end, const std::string& parent)
{
    std::vector<Node> out;
    while (at + 8 <= end) {
        Node n;
        size_t size = be32(b, at);
        n.type = b.substr(at + 4, 4);
        size_t header = 8;
        if (size == 1) {
            size = size_t(be64(b, at + 8));
            header = 16;
        } else if (size == 0) {
            size = end - at;
        }
        EXPECT_GE(size, header) << n.type;
        EXPECT_LE(at + size, end) << n.type;
        if (size < header || at + size > end) break;
        size_t body = at + header;
        n.container = isContainer(n.type, parent);
        if (n.type == "meta") {
            n.prefix = b.substr(body, 4);
            body += 4;
        }
        if (n.container)
            n.children = parseAtoms(b, body, at + size, n.type);
        else
            n.payload = b.substr(body, at + size - body);
        out.push_back(std::move(n));
        at += size;
    }
    EXPECT_EQ(at, end);
    return out;
}

inline std::vector<Node> parseFile(const Bytes& b) { return parseAtoms(b, 0, b.size(), ""); }

inline Bytes serialize(const Node& n)
{
    Bytes body = n.prefix;
    if (n.container)
        for (const Node& c : n.children) body += serialize(c);
    else
        body += n.payload;
    return atom(n.type, body);
}

inline Bytes serialize(const std::vector<Node>& top)
{
    Bytes out;
    for (const Node& n : top) out += serialize(n);
    return out;
}

inline Node* findPath(std::vector<Node>& top, const std::vector<std::string>& path)
{
    std::vector<Node>* level = &top;
    Node* found = nullptr;
    for (const std::string& t : path) {
        found = nullptr;
        for (Node& n : *level)
            if (n.type == t) found = &n;
        if (!found) return nullptr;
        level = &found->children;
    }
    return found;
}

inline Node* itemList(std::vector<Node>& top) { return findPath(top, {"moov", "udta", "meta", "ilst"}); }

// Every chunk-offset table of every track.
inline std::vector<Node*> offsetTables(std::vector<Node>& top)
{
    std::vector<Node*> out;
    Node* moov = findPath(top, {"moov"});
    if (!moov) return out;
    for (Node& trak : moov->children) {
        if (trak.type != "trak") continue;
        Node* stbl = trak.child("mdia") ? trak.child("mdia")->child("minf") : nullptr;
        stbl = stbl ? stbl->child("stbl") : nullptr;
        if (!stbl) continue;
        for (Node& t : stbl->children)
            if (t.type == "stco" || t.type == "co64") out.push_back(&t);
    }
    return out;
}

inline std::vector<uint64_t> chunkOffsets(const Node& table)
{
    std::vector<uint64_t> out;
    const size_t width = table.type == "co64" ? 8 : 4;
    const uint32_t count = be32(table.payload, 4);
    for (uint32_t i = 0; i < count; ++i)
        out.push_back(width == 8 ? be64(table.payload, 8 + i * 8) : be32(table.payload, 8 + i * 4));
    return out;
}

inline Bytes offsetTable(const std::string& type, const std::vector<uint64_t>& offsets)
{
    Bytes p(4, '\0');
    putBe32(p, uint32_t(offsets.size()));
    for (uint64_t o : offsets) type == "co64" ? putBe64(p, o) : putBe32(p, uint32_t(o));
    return p;
}

// Top-level atoms of a file: type, header start, header size, whole size.
struct TopAtom {
    std::string type;
    size_t start = 0, header = 8, size = 0;
};
inline std::vector<TopAtom> topAtoms(const Bytes& b)
{
    std::vector<TopAtom> out;
    size_t at = 0;
    while (at + 8 <= b.size()) {
        TopAtom a{b.substr(at + 4, 4), at, 8, be32(b, at)};
        if (a.size == 1) {
            a.size = size_t(be64(b, at + 8));
            a.header = 16;
        } else if (a.size == 0) {
            a.size = b.size() - at;
        }
        if (a.size < a.header) break;
        out.push_back(a);
        at += a.size;
    }
    return out;
}
inline Bytes mediaData(const Bytes& b)
{
    for (const TopAtom& a : topAtoms(b))
        if (a.type == "mdat") return b.substr(a.start + a.header, a.size - a.header);
    return Bytes();
}
inline size_t mediaDataPayloadAt(const Bytes& b)
{
    for (const TopAtom& a : topAtoms(b))
        if (a.type == "mdat") return a.start + a.header;
    return 0;
}

// Rebuilds a file whose index stands before its media data with the tree
// changed by `edit`, moving every chunk offset by the growth of the index:
// the fixture's own offsets stay right.
inline Bytes rebuiltIndexFirst(const Bytes& file, const std::function<void(std::vector<Node>&)>& edit)
{
    std::vector<Node> top = parseFile(file);
    edit(top);
    const size_t oldAt = mediaDataPayloadAt(file);
    size_t newAt = 0;
    for (const Node& n : top) {
        if (n.type == "mdat") break;
        newAt += serialize(n).size();
    }
    newAt += 8;
    for (Node* table : offsetTables(top)) {
        std::vector<uint64_t> offsets = chunkOffsets(*table);
        for (uint64_t& o : offsets) o = o - oldAt + newAt;
        table->payload = offsetTable(table->type, offsets);
    }
    return serialize(top);
}

// ---- audio ------------------------------------------------------------------------------

// Two seconds of AAC (a tone with its negative on the right) in an M4A.
inline Bytes m4aAudio(const fs::path& folder, bool indexFirst)
{
    TestSupport::EncodedFile file;
    file.frames = 2 * 44100;
    file.indexFirst = indexFirst;
    const fs::path path = folder / (indexFirst ? "index-first.m4a" : "data-first.m4a");
    EXPECT_TRUE(TestSupport::writeEncoded(path.string(), file, TestSupport::tone(440.0, 0.5)));
    std::ifstream in(path, std::ios::binary);
    Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    fs::remove(path);
    return bytes;
}

// Every sample the program's MP4 reader decodes from the file (left and
// right interleaved by block); empty when it does not open.
inline std::vector<float> decodedSamples(const fs::path& path)
{
    MP4AudioStream stream;
    if (!stream.open(Hcy::GP::W(path.string()).c_str())) return {};
    std::vector<float> out;
    std::vector<float> left(MP4AudioStream::kBlockFrames), right(MP4AudioStream::kBlockFrames);
    for (uint32_t block = 0; block < stream.getBlockCount() + 1; ++block) {
        const uint32_t frames = stream.readBlock(left.data(), right.data());
        out.insert(out.end(), left.begin(), left.begin() + frames);
        out.insert(out.end(), right.begin(), right.begin() + frames);
        if (frames == 0) break;
    }
    return out;
}

} // namespace Mp4Atoms
