#include "Base/Database/AudioFileTags/MP4QtTag.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Base/Analysis/Id3Genres.h"
#include "Base/Database/AudioFileTags/TagFileCopy.h"
#include "Base/Database/AudioFileTags/TagFileSave.h"
#include "Base/Database/AudioFileTags/TagReadProtocol.h"
#include "Base/Database/ContentEntryTrack.h"
#include "Base/Database/TrackAttributes.h"
#include "libs/gp/FileSystem.h"
#include "libs/gp/PosixIo.h"

using Hcy::GP::String;

namespace {

using Bytes = std::vector<uint8_t>;

// Atom types as the big-endian number of their four bytes.
constexpr uint32_t atomType(const char (&t)[5])
{
    return (uint32_t(uint8_t(t[0])) << 24) | (uint32_t(uint8_t(t[1])) << 16) | (uint32_t(uint8_t(t[2])) << 8) |
           uint32_t(uint8_t(t[3]));
}
// The item types that start with the byte 0xA9 and three letters.
constexpr uint32_t a9Type(const char (&t)[4])
{
    return 0xA9000000u | (uint32_t(uint8_t(t[0])) << 16) | (uint32_t(uint8_t(t[1])) << 8) | uint32_t(uint8_t(t[2]));
}

constexpr uint32_t kData = atomType("data");
constexpr uint32_t kFreeform = atomType("----");
constexpr uint32_t kContainer = atomType("HYSV");
constexpr uint32_t kBlockAtom = atomType("HYDX");

// Text values keep this many bytes; longer ones are cut.
constexpr int64_t kTextLimit = 1024;
// The mean of the freeform items this tag reads and writes.
constexpr char kItunesMean[] = "com.apple.iTunes";

struct FileCloser {
    void operator()(std::FILE* f) const
    {
        if (f) std::fclose(f);
    }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

bool readExact(std::FILE* f, void* buffer, size_t count) { return std::fread(buffer, 1, count, f) == count; }
bool writeExact(std::FILE* f, const void* buffer, size_t count) { return std::fwrite(buffer, 1, count, f) == count; }
int64_t tell(std::FILE* f) { return int64_t(ftello(f)); }
bool seekTo(std::FILE* f, int64_t at) { return at >= 0 && fseeko(f, off_t(at), SEEK_SET) == 0; }

uint32_t be32(const uint8_t* b)
{
    return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | uint32_t(b[3]);
}
uint64_t be64(const uint8_t* b) { return (uint64_t(be32(b)) << 32) | be32(b + 4); }
uint16_t be16(const uint8_t* b) { return uint16_t((b[0] << 8) | b[1]); }

void putBe16(Bytes& out, uint32_t v)
{
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}
void putBe32(Bytes& out, uint32_t v)
{
    putBe16(out, v >> 16);
    putBe16(out, v & 0xFFFF);
}
void putBe32(uint8_t* b, uint32_t v)
{
    b[0] = uint8_t(v >> 24);
    b[1] = uint8_t(v >> 16);
    b[2] = uint8_t(v >> 8);
    b[3] = uint8_t(v);
}
void putBe64(uint8_t* b, uint64_t v)
{
    putBe32(b, uint32_t(v >> 32));
    putBe32(b + 4, uint32_t(v));
}

bool readBe32(std::FILE* f, uint32_t& value)
{
    uint8_t b[4];
    if (!readExact(f, b, 4)) return false;
    value = be32(b);
    return true;
}

// ---- atom headers -------------------------------------------------------------------

struct Atom {
    uint32_t type = 0;
    int64_t start = 0;      // of the header
    int64_t size = 0;       // header included
    int64_t headerSize = 8; // 16 with a 64-bit size
    uint8_t header[16] = {};

    int64_t payloadStart() const { return start + headerSize; }
    int64_t payloadSize() const { return size - headerSize; }
    int64_t end() const { return start + size; }
};

enum class HeaderRead { Atom, EndOfLevel, Bad };

// Reads the header at the stream's position, `remaining` bytes being left in
// the parent. Size 0 runs to the end of the file on the top level and ends a
// level below it; size 1 is followed by a 64-bit size. Sizes below their
// header and atoms larger than what remains are Bad.
HeaderRead readAtomHeader(std::FILE* f, int64_t remaining, bool topLevel, Atom& atom)
{
    atom.start = tell(f);
    if (remaining < 8 || atom.start < 0 || !readExact(f, atom.header, 8)) return HeaderRead::Bad;
    const uint32_t size = be32(atom.header);
    atom.type = be32(atom.header + 4);
    atom.headerSize = 8;
    if (size == 1) {
        if (remaining < 16 || !readExact(f, atom.header + 8, 8)) return HeaderRead::Bad;
        const uint64_t large = be64(atom.header + 8);
        if (large < 16 || large > uint64_t(remaining)) return HeaderRead::Bad;
        atom.headerSize = 16;
        atom.size = int64_t(large);
        return HeaderRead::Atom;
    }
    if (size == 0) {
        if (!topLevel) return HeaderRead::EndOfLevel;
        atom.size = remaining;
        return HeaderRead::Atom;
    }
    if (size < 8 || int64_t(size) > remaining) return HeaderRead::Bad;
    atom.size = size;
    return HeaderRead::Atom;
}

// The children of an item: headers only, checked against the item.
bool readItemChildren(std::FILE* f, int64_t length, std::vector<Atom>& children)
{
    const int64_t end = tell(f) + length;
    while (tell(f) < end) {
        Atom child;
        const HeaderRead r = readAtomHeader(f, end - tell(f), false, child);
        if (r == HeaderRead::EndOfLevel) break;
        if (r == HeaderRead::Bad || !seekTo(f, child.end())) return false;
        children.push_back(child);
    }
    return true;
}

const Atom* lastOfType(const std::vector<Atom>& atoms, uint32_t type)
{
    const Atom* found = nullptr;
    for (const Atom& a : atoms)
        if (a.type == type) found = &a;
    return found;
}

const Atom* firstOfType(const std::vector<Atom>& atoms, uint32_t type)
{
    for (const Atom& a : atoms)
        if (a.type == type) return &a;
    return nullptr;
}

// `count` bytes at `at` of the file.
bool readBytesAt(std::FILE* f, int64_t at, int64_t count, Bytes& out)
{
    out.resize(size_t(count));
    return seekTo(f, at) && (count == 0 || readExact(f, out.data(), size_t(count)));
}

// A "data" child's text: the bytes after its type and locale words, the
// first 1024 of them.
bool readDataText(std::FILE* f, const Atom& data, std::string& text)
{
    if (data.payloadSize() < 8) return false;
    Bytes bytes;
    if (!readBytesAt(f, data.payloadStart() + 8, std::min(data.payloadSize() - 8, kTextLimit), bytes)) return false;
    text.assign(bytes.begin(), bytes.end());
    return true;
}

// The text after a "mean" or "name" atom's version and flags word.
bool readFreeformLabel(std::FILE* f, const Atom* atom, std::string& text)
{
    if (!atom || atom->payloadSize() < 4) return false;
    Bytes bytes;
    if (!readBytesAt(f, atom->payloadStart() + 4, std::min(atom->payloadSize() - 4, kTextLimit), bytes)) return false;
    text.assign(bytes.begin(), bytes.end());
    return true;
}

String fromUtf8(const std::string& bytes)
{
    String text;
    text.appendUtf8(bytes.data(), int32_t(bytes.size()));
    return text;
}

// The names of the freeform items this tag reads; a write drops them.
bool isKnownFreeformName(const std::string& name)
{
    return name == "rating wmp" || name == "mixartist" || name == "publisher" || name == "initialkey";
}

struct Freeform {
    std::string name;
    const Atom* data = nullptr;
};

// A "----" item under the mean "com.apple.iTunes" with a readable "data"
// child; its name in `out`.
bool readItunesFreeform(std::FILE* f, const std::vector<Atom>& children, Freeform& out)
{
    std::string mean;
    if (!readFreeformLabel(f, firstOfType(children, atomType("mean")), mean) || mean != kItunesMean) return false;
    if (!readFreeformLabel(f, firstOfType(children, atomType("name")), out.name)) return false;
    out.data = lastOfType(children, kData);
    return out.data && out.data->payloadSize() >= 8;
}

// ---- reading --------------------------------------------------------------------------

struct ReadState {
    bool skipPrivateBlock = false;
    std::optional<String> title, album, artist, genre, comment, label, key, remixer;
    std::optional<int32_t> year, bpm, trackNumber, trackCount, ranking;
    // Month and day of A9day when it holds a whole date; 0 when not.
    int32_t month = 0, day = 0;
    Bytes cover;
    bool coverFound = false;
    Bytes block;
    bool blockFound = false;
};

// A handler answers false only for a fault that fails the whole read.
using ReadHandler = bool (*)(ReadState&, const Atom&, std::FILE*);
struct ReadEntry {
    uint32_t type;
    ReadHandler handler;
};

template <size_t N>
bool parseAtomChildren(ReadState& state, const ReadEntry (&map)[N], std::FILE* f, int64_t length, bool topLevel)
{
    const int64_t end = tell(f) + length;
    while (tell(f) < end) {
        Atom atom;
        const HeaderRead r = readAtomHeader(f, end - tell(f), topLevel, atom);
        if (r == HeaderRead::EndOfLevel) return true;
        if (r == HeaderRead::Bad) return false;
        const ReadEntry* entry = std::find_if(map, map + N, [&](const ReadEntry& e) { return e.type == atom.type; });
        if (entry != map + N && !entry->handler(state, atom, f)) return false;
        if (!seekTo(f, atom.end())) return false;
    }
    return tell(f) == end;
}

// The date of an A9day text: its leading year, and month and day when the
// text goes on "-MM-DD" with both in range (else 0 and 0: the year only).
struct ItemDate {
    int32_t year = 0, month = 0, day = 0;
};
ItemDate itemDate(const std::string& text)
{
    ItemDate out;
    out.year = int32_t(std::min<uint32_t>(leadingDigits(text), INT32_MAX));
    const size_t dash = text.find('-');
    if (dash == std::string::npos || dash + 1 >= text.size() || text[dash + 1] < '0' || text[dash + 1] > '9') return out;
    const size_t second = text.find('-', dash + 1);
    if (second == std::string::npos || second + 1 >= text.size() || text[second + 1] < '0' || text[second + 1] > '9')
        return out;
    const uint32_t month = leadingDigits(text.substr(dash + 1)), day = leadingDigits(text.substr(second + 1));
    if (month >= 1 && month <= 12 && day >= 1 && day <= 31) {
        out.month = int32_t(month);
        out.day = int32_t(day);
    }
    return out;
}

// Whether an A9day text says the date the track holds: the same year, and
// the same month and day where the text has them (a year alone stands for
// a date of 1 January or one without month and day).
bool sameDate(const std::string& text, int32_t packed)
{
    if (packed <= 0) return false;
    const ItemDate date = itemDate(text);
    const UnpackedDate d = unpackDate(packed);
    if (date.year != d.year) return false;
    if (date.month == 0) return (d.month == 1 && d.day == 1) || (d.month == 0 && d.day == 0);
    return date.month == d.month && date.day == d.day;
}

bool readTextItem(ReadState& state, const Atom& item, std::FILE* f)
{
    std::vector<Atom> children;
    std::string text;
    const Atom* data = nullptr;
    if (!readItemChildren(f, item.payloadSize(), children) || !(data = lastOfType(children, kData)) ||
        !readDataText(f, *data, text))
        return true; // a damaged item leaves its field unset
    String value = fromUtf8(text);
    switch (item.type) {
    case a9Type("nam"): state.title = std::move(value); break;
    case a9Type("alb"): state.album = std::move(value); break;
    case a9Type("ART"): state.artist = std::move(value); break;
    case a9Type("gen"): state.genre = std::move(value); break;
    case a9Type("cmt"): state.comment = std::move(value); break;
    case a9Type("day"): {
        // "2019-07-14" (a time may follow) or "2019".
        const ItemDate date = itemDate(text);
        if (date.year >= 1 && date.year <= 3000) {
            state.year = date.year;
            state.month = date.month;
            state.day = date.day;
        }
        break;
    }
    default: break;
    }
    return true;
}

// The payload of the item's last "data" child when it has exactly `size`
// bytes (type and locale words included).
bool readFixedData(const Atom& item, std::FILE* f, int64_t size, Bytes& out)
{
    std::vector<Atom> children;
    if (!readItemChildren(f, item.payloadSize(), children)) return false;
    const Atom* data = lastOfType(children, kData);
    return data && data->payloadSize() == size && readBytesAt(f, data->payloadStart(), size, out);
}

bool readNumberItem(ReadState& state, const Atom& item, std::FILE* f)
{
    Bytes b;
    switch (item.type) {
    case atomType("gnre"):
        if (readFixedData(item, f, 10, b)) {
            const uint16_t value = be16(b.data() + 8);
            const char16_t* name = value > 0 ? id3v1GenreName(int32_t(value) - 1) : u"";
            if (name[0] != 0) state.genre = String(name);
        }
        break;
    case atomType("tmpo"):
        if (readFixedData(item, f, 10, b)) {
            const uint16_t bpm = be16(b.data() + 8);
            if (bpm > 0) state.bpm = bpm;
        }
        break;
    case atomType("trkn"):
        if (readFixedData(item, f, 16, b)) {
            const uint16_t number = be16(b.data() + 10), total = be16(b.data() + 12);
            if (number > 0) state.trackNumber = number;
            state.trackCount = total;
        }
        break;
    default: break;
    }
    return true;
}

bool readCoverItem(ReadState& state, const Atom& item, std::FILE* f)
{
    std::vector<Atom> children;
    if (!readItemChildren(f, item.payloadSize(), children)) return true;
    const Atom* data = firstOfType(children, kData);
    if (!data || data->payloadSize() <= 8) return true;
    state.coverFound = readBytesAt(f, data->payloadStart() + 8, data->payloadSize() - 8, state.cover);
    if (!state.coverFound) state.cover.clear();
    return true;
}

bool readFreeformItem(ReadState& state, const Atom& item, std::FILE* f)
{
    std::vector<Atom> children;
    Freeform freeform;
    std::string text;
    if (!readItemChildren(f, item.payloadSize(), children) || !readItunesFreeform(f, children, freeform) ||
        !readDataText(f, *freeform.data, text))
        return true;
    const std::string& name = freeform.name;
    if (name == "rating wmp") {
        if (text.find_first_of("0123456789") != std::string::npos)
            state.ranking = int32_t(std::min<uint32_t>(leadingDigits(text), INT32_MAX));
    } else if (name == "mixartist") {
        state.remixer = fromUtf8(text);
    } else if (name == "publisher") {
        state.label = fromUtf8(text);
    } else if (name == "initialkey") {
        state.key = fromUtf8(text);
    }
    return true;
}

bool readBlockAtom(ReadState& state, const Atom& atom, std::FILE* f)
{
    std::vector<Atom> children;
    if (!readItemChildren(f, atom.payloadSize(), children)) return true;
    const Atom* data = lastOfType(children, kData);
    if (!data || data->payloadSize() == 0) return true;
    state.blockFound = readBytesAt(f, data->payloadStart(), data->payloadSize(), state.block);
    if (!state.blockFound) state.block.clear();
    return true;
}

bool readContainer(ReadState& state, const Atom& atom, std::FILE* f)
{
    if (state.skipPrivateBlock) return true;
    static const ReadEntry map[] = {{kBlockAtom, readBlockAtom}};
    // A damaged container leaves the block unread; the other items stand.
    if (!parseAtomChildren(state, map, f, atom.payloadSize(), false)) {
        state.blockFound = false;
        state.block.clear();
    }
    return true;
}

bool readItemList(ReadState& state, const Atom& atom, std::FILE* f)
{
    static const ReadEntry map[] = {
        {a9Type("nam"), readTextItem},  {a9Type("alb"), readTextItem},       {a9Type("ART"), readTextItem},
        {a9Type("gen"), readTextItem},  {atomType("gnre"), readNumberItem},  {atomType("trkn"), readNumberItem},
        {a9Type("cmt"), readTextItem},  {a9Type("day"), readTextItem},       {atomType("tmpo"), readNumberItem},
        {kFreeform, readFreeformItem},  {atomType("covr"), readCoverItem},   {kContainer, readContainer}};
    return parseAtomChildren(state, map, f, atom.payloadSize(), false);
}

bool readMeta(ReadState& state, const Atom& atom, std::FILE* f)
{
    static const ReadEntry map[] = {{atomType("ilst"), readItemList}};
    // The version and flags word comes first.
    return atom.payloadSize() >= 4 && seekTo(f, atom.payloadStart() + 4) &&
           parseAtomChildren(state, map, f, atom.payloadSize() - 4, false);
}

bool readUserData(ReadState& state, const Atom& atom, std::FILE* f)
{
    static const ReadEntry map[] = {{atomType("meta"), readMeta}};
    return parseAtomChildren(state, map, f, atom.payloadSize(), false);
}

bool readMovie(ReadState& state, const Atom& atom, std::FILE* f)
{
    static const ReadEntry map[] = {{atomType("udta"), readUserData}};
    return parseAtomChildren(state, map, f, atom.payloadSize(), false);
}

// ---- writing ------------------------------------------------------------------------

// A chunk-offset table copied to the destination, patched after the copy.
struct OffsetTable {
    int64_t source = 0;      // payload position in the source
    int64_t destination = 0; // and in the destination
    int64_t payloadSize = 0;
    uint32_t entrySize = 4;  // 4 (stco) or 8 (co64)
};

// A top-level atom copied unchanged: offsets into it move with it.
struct MovedRange {
    int64_t sourceStart = 0, sourceEnd = 0, destinationStart = 0;
    bool mediaData = false;
};

struct WriteState {
    const ContentEntryTrack* track = nullptr;
    // The file's A9day says the track's date already: it stays as it is
    // (a whole date written elsewhere came back as its year alone).
    bool dateKept = false;
    bool withPrivateBlock = false;
    Bytes paddedBlock;
    bool containerSeen = false;
    std::vector<OffsetTable> tables;
    std::vector<MovedRange> ranges;
};

// Writes the atom's new payload (source null when generating) and answers
// its size, or -1.
using WriteHandler = int64_t (*)(WriteState&, const Atom&, std::FILE* source, std::FILE* destination);
// Whether an atom of the map without a handler is kept as it is (else it
// is dropped); the source stands at its payload.
using KeepTest = bool (*)(WriteState&, const Atom&, std::FILE* source);
struct WriteEntry {
    uint32_t type;
    WriteHandler handler = nullptr;
    KeepTest keep = nullptr;
};

// Writes a header of the atom's own form (32- or 64-bit size) with a zero
// size, to be patched.
bool writeHeaderPlaceholder(std::FILE* destination, const Atom& atom)
{
    uint8_t b[16] = {};
    putBe32(b + 4, atom.type);
    if (atom.headerSize == 16) putBe32(b, 1);
    return writeExact(destination, b, size_t(atom.headerSize));
}

bool patchHeader(std::FILE* destination, int64_t headerAt, int64_t headerSize, int64_t payload)
{
    const int64_t size = payload + headerSize;
    uint8_t b[8];
    const int64_t end = tell(destination);
    if (headerSize == 16) {
        putBe64(b, uint64_t(size));
        if (!seekTo(destination, headerAt + 8) || !writeExact(destination, b, 8)) return false;
    } else {
        if (size > int64_t(UINT32_MAX)) return false;
        putBe32(b, uint32_t(size));
        if (!seekTo(destination, headerAt) || !writeExact(destination, b, 4)) return false;
    }
    return seekTo(destination, end);
}

// Copies `length` bytes of atoms from the source's position: atoms of the
// map go through their handler, are kept or dropped; others are copied
// unchanged. The bytes written, or -1.
template <size_t N>
int64_t copyAtomChildren(WriteState& state, const WriteEntry (&map)[N], std::FILE* source, std::FILE* destination,
                         int64_t length, bool topLevel)
{
    const int64_t end = tell(source) + length;
    int64_t written = 0;
    while (tell(source) < end) {
        Atom atom;
        const HeaderRead r = readAtomHeader(source, end - tell(source), topLevel, atom);
        if (r == HeaderRead::Bad) return -1;
        if (r == HeaderRead::EndOfLevel) {
            // Size 0 below the top level: the rest of the level as it is.
            const int64_t rest = end - atom.start;
            if (!seekTo(source, atom.start) || !copyFileBytes(source, destination, rest)) return -1;
            return written + rest;
        }
        const WriteEntry* entry = std::find_if(map, map + N, [&](const WriteEntry& e) { return e.type == atom.type; });
        if (entry != map + N && entry->handler) {
            const int64_t headerAt = tell(destination);
            if (!writeHeaderPlaceholder(destination, atom)) return -1;
            const int64_t payload = entry->handler(state, atom, source, destination);
            if (payload < 0 || !patchHeader(destination, headerAt, atom.headerSize, payload)) return -1;
            written += atom.headerSize + payload;
        } else if (entry == map + N || (entry->keep && entry->keep(state, atom, source))) {
            if (topLevel)
                state.ranges.push_back({atom.start, atom.end(), tell(destination), atom.type == atomType("mdat")});
            if (!seekTo(source, atom.start) || !copyFileBytes(source, destination, atom.size)) return -1;
            written += atom.size;
        }
        if (!seekTo(source, atom.end())) return -1;
    }
    return tell(source) == end ? written : -1;
}

// Copies the atom's payload unchanged.
int64_t copyPayload(const Atom& atom, std::FILE* source, std::FILE* destination)
{
    return seekTo(source, atom.payloadStart()) && copyFileBytes(source, destination, atom.payloadSize())
               ? atom.payloadSize()
               : -1;
}

// A chunk-offset table: copied as it is and remembered, to be patched once
// the media data has its place in the destination. A count its payload
// cannot hold fails the write.
int64_t writeOffsetTable(WriteState& state, const Atom& atom, std::FILE* source, std::FILE* destination)
{
    const uint32_t entrySize = atom.type == atomType("co64") ? 8 : 4;
    uint8_t head[8];
    if (atom.payloadSize() < 8 || !seekTo(source, atom.payloadStart()) || !readExact(source, head, 8)) return -1;
    if (be32(head + 4) > uint64_t(atom.payloadSize() - 8) / entrySize) return -1;
    state.tables.push_back({atom.payloadStart(), tell(destination), atom.payloadSize(), entrySize});
    return copyPayload(atom, source, destination);
}

template <size_t N>
int64_t copyChildren(WriteState& state, const WriteEntry (&map)[N], const Atom& atom, std::FILE* source,
                     std::FILE* destination)
{
    return seekTo(source, atom.payloadStart())
               ? copyAtomChildren(state, map, source, destination, atom.payloadSize(), false)
               : -1;
}

int64_t writeSampleTable(WriteState& state, const Atom& atom, std::FILE* source, std::FILE* destination)
{
    static const WriteEntry map[] = {{atomType("stco"), writeOffsetTable}, {atomType("co64"), writeOffsetTable}};
    return copyChildren(state, map, atom, source, destination);
}

int64_t writeMediaInformation(WriteState& state, const Atom& atom, std::FILE* source, std::FILE* destination)
{
    static const WriteEntry map[] = {{atomType("stbl"), writeSampleTable}};
    return copyChildren(state, map, atom, source, destination);
}

int64_t writeMedia(WriteState& state, const Atom& atom, std::FILE* source, std::FILE* destination)
{
    static const WriteEntry map[] = {{atomType("minf"), writeMediaInformation}};
    return copyChildren(state, map, atom, source, destination);
}

int64_t writeTrackAtom(WriteState& state, const Atom& atom, std::FILE* source, std::FILE* destination)
{
    static const WriteEntry map[] = {{atomType("mdia"), writeMedia}};
    return copyChildren(state, map, atom, source, destination);
}

// ---- the items written ----

void putAtomHeader(Bytes& out, uint32_t size, uint32_t type)
{
    putBe32(out, size);
    putBe32(out, type);
}

void putTextItem(Bytes& out, uint32_t type, const std::string& text)
{
    const uint32_t n = uint32_t(text.size());
    putAtomHeader(out, n + 24, type);
    putAtomHeader(out, n + 16, kData);
    putBe32(out, 1);
    putBe32(out, 0);
    out.insert(out.end(), text.begin(), text.end());
}

void putFreeformItem(Bytes& out, const std::string& name, const std::string& value)
{
    const uint32_t n = uint32_t(name.size()), v = uint32_t(value.size());
    putAtomHeader(out, n + v + 64, kFreeform);
    putAtomHeader(out, 28, atomType("mean"));
    putBe32(out, 0);
    out.insert(out.end(), kItunesMean, kItunesMean + 16);
    putAtomHeader(out, n + 12, atomType("name"));
    putBe32(out, 0);
    out.insert(out.end(), name.begin(), name.end());
    putAtomHeader(out, v + 16, kData);
    putBe32(out, 1);
    putBe32(out, 0);
    out.insert(out.end(), value.begin(), value.end());
}

// The items of the track, in the order the item list carries them; false
// when a text is too long for an atom.
bool ilstItemBytes(const ContentEntryTrack& t, bool dateKept, Bytes& out)
{
    const auto tooLong = [](const std::string& s) { return s.size() > UINT32_MAX - 128; };
    const int32_t packed = t.getReleaseDatePacked();
    if (packed > 0 && !dateKept) {
        // The whole date where the track knows month and day.
        const UnpackedDate d = unpackDate(packed);
        char date[48];
        if (d.month > 0 && d.day > 0) std::snprintf(date, sizeof date, "%i-%.2i-%.2i", d.year, d.month, d.day);
        else std::snprintf(date, sizeof date, "%i", d.year);
        putTextItem(out, a9Type("day"), date);
    }
    const struct {
        uint32_t type;
        String text;
    } texts[] = {{a9Type("nam"), t.getTitle()},
                 {a9Type("alb"), t.getAlbum()},
                 {a9Type("ART"), t.getArtist()},
                 {a9Type("gen"), t.getGenre()},
                 {a9Type("cmt"), t.getComment()}};
    for (const auto& item : texts) {
        if (item.text.empty()) continue;
        const std::string bytes = Hcy::GP::toUtf8(item.text);
        if (tooLong(bytes)) return false;
        putTextItem(out, item.type, bytes);
    }
    if (t.getTrackNumber() > 0) {
        const auto clamp16 = [](int32_t v) { return uint32_t(std::clamp(v, 0, 0xFFFF)); };
        putAtomHeader(out, 32, atomType("trkn"));
        putAtomHeader(out, 24, kData);
        putBe32(out, 0);
        putBe32(out, 0);
        putBe16(out, 0);
        putBe16(out, clamp16(t.getTrackNumber()));
        putBe16(out, clamp16(t.getTrackCount()));
        putBe16(out, 0);
    }
    if (t.getBpm() > 0.0f) {
        putAtomHeader(out, 26, atomType("tmpo"));
        putAtomHeader(out, 18, kData);
        putBe32(out, 21);
        putBe32(out, 0);
        // Cut towards zero: 127.9 is 127.
        putBe16(out, uint32_t(std::min(std::trunc(double(t.getBpm())), 65535.0)));
    }
    const struct {
        const char* name;
        String text;
    } freeforms[] = {{"publisher", t.getLabel()}, {"initialkey", t.getKey()}};
    for (const auto& item : freeforms) {
        if (item.text.empty()) continue;
        const std::string bytes = Hcy::GP::toUtf8(item.text);
        if (tooLong(bytes)) return false;
        putFreeformItem(out, item.name, bytes);
    }
    if (t.getRanking() >= 0) putFreeformItem(out, "rating wmp", std::to_string(t.getRanking()));
    return true;
}

int64_t writeBytes(std::FILE* destination, const Bytes& bytes)
{
    return bytes.empty() || writeExact(destination, bytes.data(), bytes.size()) ? int64_t(bytes.size()) : -1;
}

// The track's items at the end of the item list; the bytes written, or -1.
int64_t writeIlstItems(WriteState& state, std::FILE* destination)
{
    Bytes items;
    return ilstItemBytes(*state.track, state.dateKept, items) ? writeBytes(destination, items) : -1;
}

// HYDX with the padded block in its "data" child (no type and locale
// words); nothing without the with-private-block flag.
int64_t writePrivateDataAtom(WriteState& state, std::FILE* destination)
{
    if (!state.withPrivateBlock) return 0;
    const Bytes& block = state.paddedBlock;
    if (block.empty() || block.size() > UINT32_MAX - 16) return -1;
    const uint32_t m = uint32_t(block.size());
    Bytes header;
    putAtomHeader(header, m + 16, kBlockAtom);
    putAtomHeader(header, m + 8, kData);
    return writeBytes(destination, header) < 0 || writeBytes(destination, block) < 0 ? -1 : int64_t(m) + 16;
}

// The program's container: its other children kept, every HYDX replaced by
// one new one at its end.
int64_t writeContainer(WriteState& state, const Atom& atom, std::FILE* source, std::FILE* destination)
{
    state.containerSeen = true;
    int64_t written = 0;
    if (source) {
        static const WriteEntry map[] = {{kBlockAtom}};
        written = copyChildren(state, map, atom, source, destination);
        if (written < 0) return -1;
    }
    const int64_t block = writePrivateDataAtom(state, destination);
    return block < 0 ? -1 : written + block;
}

// The freeform items this tag reads are dropped (the ones it writes come
// anew); every other "----" item stays as it is.
bool keepFreeform(WriteState&, const Atom& atom, std::FILE* source)
{
    std::vector<Atom> children;
    Freeform freeform;
    const bool known = readItemChildren(source, atom.payloadSize(), children) &&
                       readItunesFreeform(source, children, freeform) && isKnownFreeformName(freeform.name);
    return !known;
}

// The date item stays when it already says the track's date, whatever its
// form ("2019-07-14", "2019-07-14T07:00:00Z", "2019"); the first one kept,
// any other dropped.
bool keepDate(WriteState& state, const Atom& atom, std::FILE* source)
{
    std::vector<Atom> children;
    std::string text;
    const Atom* data = nullptr;
    if (state.dateKept || !readItemChildren(source, atom.payloadSize(), children) ||
        !(data = lastOfType(children, kData)) || !readDataText(source, *data, text) ||
        !sameDate(text, state.track->getReleaseDatePacked()))
        return false;
    state.dateKept = true;
    return true;
}

int64_t writeItemList(WriteState& state, const Atom& atom, std::FILE* source, std::FILE* destination)
{
    static const WriteEntry withBlock[] = {
        {a9Type("nam")}, {a9Type("alb")}, {a9Type("ART")}, {a9Type("gen")},   {a9Type("cmt")},
        {atomType("tmpo")}, {atomType("gnre")}, {atomType("trkn")}, {a9Type("day"), nullptr, keepDate},
        {kFreeform, nullptr, keepFreeform}, {kContainer, writeContainer}};
    static const WriteEntry withoutBlock[] = {
        {a9Type("nam")}, {a9Type("alb")}, {a9Type("ART")}, {a9Type("gen")},   {a9Type("cmt")},
        {atomType("tmpo")}, {atomType("gnre")}, {atomType("trkn")}, {a9Type("day"), nullptr, keepDate},
        {kFreeform, nullptr, keepFreeform}, {kContainer}};
    int64_t written = state.withPrivateBlock ? copyChildren(state, withBlock, atom, source, destination)
                                             : copyChildren(state, withoutBlock, atom, source, destination);
    if (written < 0) return -1;
    const int64_t items = writeIlstItems(state, destination);
    if (items < 0) return -1;
    written += items;
    if (!state.containerSeen) {
        // A new container: its header, then what the container writer
        // makes from nothing.
        const int64_t headerAt = tell(destination);
        Atom fresh;
        fresh.type = kContainer;
        if (!writeHeaderPlaceholder(destination, fresh)) return -1;
        const int64_t payload = writeContainer(state, fresh, nullptr, destination);
        if (payload < 0 || !patchHeader(destination, headerAt, 8, payload)) return -1;
        written += 8 + payload;
    }
    return written;
}

int64_t writeMeta(WriteState& state, const Atom& atom, std::FILE* source, std::FILE* destination)
{
    static const WriteEntry map[] = {{atomType("ilst"), writeItemList}};
    uint8_t versionAndFlags[4];
    if (atom.payloadSize() < 4 || !seekTo(source, atom.payloadStart()) || !readExact(source, versionAndFlags, 4) ||
        !writeExact(destination, versionAndFlags, 4))
        return -1;
    const int64_t written = copyAtomChildren(state, map, source, destination, atom.payloadSize() - 4, false);
    return written < 0 ? -1 : written + 4;
}

int64_t writeUserData(WriteState& state, const Atom& atom, std::FILE* source, std::FILE* destination)
{
    static const WriteEntry map[] = {{atomType("meta"), writeMeta}};
    return copyChildren(state, map, atom, source, destination);
}

int64_t writeMovie(WriteState& state, const Atom& atom, std::FILE* source, std::FILE* destination)
{
    static const WriteEntry map[] = {{atomType("trak"), writeTrackAtom}, {atomType("udta"), writeUserData}};
    return copyChildren(state, map, atom, source, destination);
}

// Where a source offset lies in the destination: inside a top-level atom
// copied unchanged it moves with that atom; elsewhere (a damaged table) by
// the first media data's shift, or not at all without media data.
int64_t movedOffset(const WriteState& state, uint64_t offset)
{
    for (const MovedRange& r : state.ranges)
        if (offset >= uint64_t(r.sourceStart) && offset < uint64_t(r.sourceEnd))
            return int64_t(offset) + (r.destinationStart - r.sourceStart);
    for (const MovedRange& r : state.ranges)
        if (r.mediaData) return int64_t(offset) + (r.destinationStart - r.sourceStart);
    return int64_t(offset);
}

// Patches the chunk offsets of every table copied. An offset that would
// leave the 32 bits of an stco entry, or go below 0, fails the write.
bool fixChunkOffsets(const WriteState& state, std::FILE* source, std::FILE* destination)
{
    constexpr uint32_t kPiece = 8192;
    std::vector<uint8_t> piece;
    for (const OffsetTable& table : state.tables) {
        uint8_t head[8];
        if (!seekTo(source, table.source) || !readExact(source, head, 8)) return false;
        const uint32_t count = be32(head + 4);
        uint32_t done = 0;
        while (done < count) {
            const uint32_t n = std::min(kPiece, count - done);
            piece.resize(size_t(n) * table.entrySize);
            const int64_t at = 8 + int64_t(done) * table.entrySize;
            if (!seekTo(source, table.source + at) || !readExact(source, piece.data(), piece.size())) return false;
            for (uint32_t i = 0; i < n; ++i) {
                uint8_t* entry = piece.data() + size_t(i) * table.entrySize;
                if (table.entrySize == 4) {
                    const int64_t moved = movedOffset(state, be32(entry));
                    if (moved < 0 || moved > int64_t(UINT32_MAX)) return false;
                    putBe32(entry, uint32_t(moved));
                } else {
                    const uint64_t offset = be64(entry);
                    if (offset > uint64_t(INT64_MAX)) return false;
                    const int64_t moved = movedOffset(state, offset);
                    if (moved < 0) return false;
                    putBe64(entry, uint64_t(moved));
                }
            }
            if (!seekTo(destination, table.destination + at) || !writeExact(destination, piece.data(), piece.size()))
                return false;
            done += n;
        }
    }
    return true;
}

// The file's length, checked to be an MP4 file: "ftyp" at offset 4.
bool openMp4(std::FILE* f, int64_t& length)
{
    uint32_t type = 0;
    if (fseeko(f, 0, SEEK_END) != 0 || (length = tell(f)) < 8) return false;
    return seekTo(f, 4) && readBe32(f, type) && type == atomType("ftyp") && seekTo(f, 0);
}

} // namespace

int32_t MP4QtTag::read(const SmartPtr<ContentEntryTrack>& track, bool skipPrivateBlock, bool withTransients)
{
    const std::string path = nativePathOf(track);
    if (path.empty()) return 1;
    File source(Hcy::GP::openRegularFileStream(path.c_str(), "rb"));
    int64_t length = 0;
    if (!source || !openMp4(source.get(), length)) return 1;

    ReadState state;
    state.skipPrivateBlock = skipPrivateBlock;
    static const ReadEntry top[] = {{atomType("moov"), readMovie}};
    if (!parseAtomChildren(state, top, source.get(), length, true)) return 1;
    source.reset();

    // The walk succeeded: only now does anything reach the track.
    TagReadProtocol protocol(track);
    if (state.blockFound) protocol.decodePrivateBlock(state.block.data(), state.block.size(), withTransients);
    ContentEntryTrack& t = *track;
    if (state.title) t.setTitle(*state.title);
    if (state.album) t.setAlbum(*state.album);
    if (state.artist) t.setArtist(*state.artist);
    if (state.genre) t.setGenre(*state.genre);
    if (state.comment) t.setComment(*state.comment);
    if (state.year && state.month > 0) {
        t.setReleaseDate(state.day, state.month, *state.year);
    } else if (state.year) {
        // The item holds only the year: where the block holds a date of
        // that year, its day and month stand (1 January would replace them
        // in the merge for every file the program wrote).
        const int32_t blockDate = protocol.decodedReleaseDate();
        if (blockDate > 0 && unpackDate(blockDate).year == *state.year)
            t.setReleaseDatePacked(blockDate);
        else
            t.setReleaseDate(1, 1, *state.year);
    }
    if (state.bpm) {
        t.setAttr24Float(float(*state.bpm));
        t.setUnitFloat(1.0f);
    }
    if (state.trackNumber) t.setTrackNumber(*state.trackNumber);
    if (state.trackCount) t.setTrackCount(*state.trackCount);
    if (state.ranking) t.setRanking(*state.ranking);
    if (state.remixer) t.setRemixer(*state.remixer);
    if (state.label) t.setLabel(*state.label);
    if (state.key) t.setKey(*state.key);
    if (state.coverFound && protocol.wantsEmbeddedCover())
        protocol.offerEmbeddedCover(state.cover.data(), state.cover.size());
    protocol.mergePrivateBlock();
    return 0;
}

int32_t MP4QtTag::write(const SmartPtr<ContentEntryTrack>& track, bool withPrivateBlock, bool withTransients, bool)
{
    std::string path;
    if (!tagFileTarget(nativePathOf(track), path)) return 1;
    File source(Hcy::GP::openRegularFileStream(path.c_str(), "rb"));
    struct stat info {};
    int64_t length = 0;
    if (!source || fstat(fileno(source.get()), &info) != 0 || !openMp4(source.get(), length)) return 1;

    WriteState state;
    state.track = track.get();
    state.withPrivateBlock = withPrivateBlock;
    if (withPrivateBlock) {
        state.paddedBlock = encodePaddedTrackMetadata(track, withTransients);
        if (state.paddedBlock.empty()) return 1;
    }

    removeStaleTagTemporaries(path);
    const auto writeFile = [&](const std::string& temporary) {
        File destination(std::fopen(temporary.c_str(), "wb"));
        static const WriteEntry top[] = {{atomType("moov"), writeMovie}};
        if (!destination || !seekTo(source.get(), 0) ||
            copyAtomChildren(state, top, source.get(), destination.get(), length, true) < 0)
            return false;
        return fixChunkOffsets(state, source.get(), destination.get()) && std::fflush(destination.get()) == 0 &&
               std::fclose(destination.release()) == 0;
    };
    const char* failedStep = nullptr;
    bool folderSynced = true;
    return Hcy::GP::replaceFileThrough(path, info.st_mode & 07777, writeFile, failedStep, folderSynced,
                                       Hcy::GP::TemporaryNaming::Hidden) ? 0 : 1;
}
