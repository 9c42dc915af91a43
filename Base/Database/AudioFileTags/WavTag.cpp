#include "Base/Database/AudioFileTags/WavTag.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Base/Database/AudioFileTags/TagFileCopy.h"
#include "Base/Database/AudioFileTags/TagFileSave.h"
#include "Base/Database/AudioFileTags/TagReadProtocol.h"
#include "Base/Database/ContentEntryTrack.h"
#include "libs/gp/FileSystem.h"
#include "libs/gp/PosixIo.h"
#include "libs/gp/BinaryStream.h"

using Hcy::GP::String;

namespace {

using Bytes = std::vector<uint8_t>;

// Ids as the number of their four characters in file order.
constexpr uint32_t chunkId(const char (&id)[5]) { return uint32_t(Hcy::GP::makeChunkId(id)); }

// INFO text items are read through a buffer of this size; longer items are
// cut to it.
constexpr uint32_t kItemBufferSize = 1024;

struct FileCloser {
    void operator()(std::FILE* f) const
    {
        if (f) std::fclose(f);
    }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

bool readExact(std::FILE* f, void* buffer, size_t count) { return std::fread(buffer, 1, count, f) == count; }
bool writeExact(std::FILE* f, const void* buffer, size_t count) { return std::fwrite(buffer, 1, count, f) == count; }

bool readHeader(std::FILE* f, uint32_t& id, uint32_t& size)
{
    uint8_t b[8];
    if (!readExact(f, b, 8)) return false;
    id = (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
    size = uint32_t(b[4]) | (uint32_t(b[5]) << 8) | (uint32_t(b[6]) << 16) | (uint32_t(b[7]) << 24);
    return true;
}

bool readU32Le(std::FILE* f, uint32_t& value)
{
    uint8_t b[4];
    if (!readExact(f, b, 4)) return false;
    value = uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24);
    return true;
}

bool writeId(std::FILE* f, uint32_t id)
{
    const uint8_t b[4] = {uint8_t(id >> 24), uint8_t(id >> 16), uint8_t(id >> 8), uint8_t(id)};
    return writeExact(f, b, 4);
}

bool writeU32Le(std::FILE* f, uint32_t value)
{
    const uint8_t b[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
    return writeExact(f, b, 4);
}

bool writeHeader(std::FILE* f, uint32_t id, uint32_t size) { return writeId(f, id) && writeU32Le(f, size); }

bool skip(std::FILE* f, int64_t count) { return count == 0 || fseeko(f, off_t(count), SEEK_CUR) == 0; }

int64_t tell(std::FILE* f) { return int64_t(ftello(f)); }

bool writePad(std::FILE* f, int64_t size)
{
    static const uint8_t zero = 0;
    return (size & 1) == 0 || writeExact(f, &zero, 1);
}

// Copies n bytes; false when the source ends early.
bool copyStreamBytes(std::FILE* source, std::FILE* destination, int64_t count)
{
    return copyFileBytes(source, destination, count);
}

// The item's bytes up to the first zero as UTF-8; bytes that are not UTF-8
// (older taggers wrote Latin texts) as Windows-1252. The lenient decoder
// never gives an empty text for bytes that are there: it marks a malformed
// sequence with U+FFFD, which the bytes themselves did not spell.
String readInfoText(const uint8_t* bytes, size_t count)
{
    const size_t length = size_t(std::find(bytes, bytes + count, uint8_t(0)) - bytes);
    const std::string narrow(reinterpret_cast<const char*>(bytes), length);
    String text;
    text.appendUtf8(narrow.data(), int32_t(length));
    const bool malformed = text.find(u'\uFFFD') != String::npos && narrow.find("\xEF\xBF\xBD") == std::string::npos;
    if (text.empty() || malformed)
        text = Hcy::GP::wideFromAnsi(Hcy::GP::NarrowStringRef(narrow.c_str(), uint32_t(length)), 0);
    return text;
}

// ---- the tag's state for one call ---------------------------------------------------

struct State {
    // Reading: what the walk found, applied only when it succeeds.
    std::optional<String> title, album, artist, genre, comment;
    Bytes block;
    bool blockFound = false;
    // The audio's bytes per second ("fmt ") and bytes ("data"): its length.
    uint32_t byteRate = 0;
    std::optional<uint32_t> dataBytes;

    // Writing.
    const ContentEntryTrack* track = nullptr;
    Bytes paddedBlock;
    bool withPrivateBlock = false;
    bool hysvWritten = false;
    bool infoHandled = false;
};

// ---- the reading walker -------------------------------------------------------------

using ReadHandler = bool (*)(State&, uint32_t id, std::FILE* source, uint32_t size);
struct ReadEntry {
    uint32_t id;
    ReadHandler handler;
};

// Walks `count` bytes of chunks from the source's position: a handler per
// known id, any other chunk skipped. False when a chunk claims more bytes
// than remain, a handler fails or the source ends.
template <size_t N>
bool readChunks(State& state, const ReadEntry (&table)[N], std::FILE* source, int64_t count)
{
    int64_t remaining = count + (count & 1);
    while (remaining > 0) {
        uint32_t id = 0, size = 0;
        if (remaining < 8 || !readHeader(source, id, size)) return false;
        const int64_t padded = int64_t(size) + (size & 1);
        if (remaining < int64_t(size) + 8) return false;
        const int64_t payloadStart = tell(source);
        const ReadEntry* entry = std::find_if(table, table + N, [id](const ReadEntry& e) { return e.id == id; });
        if (entry != table + N && !entry->handler(state, id, source, size)) return false;
        if (fseeko(source, off_t(payloadStart + int64_t(size)), SEEK_SET) != 0) return false;
        // The last chunk of a level may lack its pad byte.
        const int64_t pad = std::min<int64_t>(padded - size, remaining - 8 - int64_t(size));
        if (!skip(source, pad)) return false;
        remaining -= 8 + int64_t(size) + pad;
    }
    return true;
}

bool readInfoItem(State& state, uint32_t id, std::FILE* source, uint32_t size)
{
    uint8_t buffer[kItemBufferSize];
    const size_t n = std::min<size_t>(size, sizeof buffer);
    if (!readExact(source, buffer, n)) return false;
    String text = readInfoText(buffer, n);
    switch (id) {
    case chunkId("INAM"): state.title = std::move(text); break;
    case chunkId("IPRD"): state.album = std::move(text); break;
    case chunkId("IART"): state.artist = std::move(text); break;
    case chunkId("IGNR"): state.genre = std::move(text); break;
    case chunkId("ICMT"): state.comment = std::move(text); break;
    default: break;
    }
    return true;
}

// The block bytes of the "data" sub-chunk; other sub-chunks are skipped, a
// "data" sub-chunk larger than the payload too.
bool readBlockChunk(State& state, uint32_t, std::FILE* source, uint32_t size)
{
    state.blockFound = false;
    int64_t remaining = size;
    while (remaining >= 8) {
        uint32_t id = 0, n = 0;
        if (!readHeader(source, id, n)) return false;
        remaining -= 8;
        if (int64_t(n) > remaining) return true;
        if (id == chunkId("data")) {
            state.block.resize(n);
            if (!readExact(source, state.block.data(), n)) return false;
            state.blockFound = true;
            return true;
        }
        const int64_t step = std::min<int64_t>(int64_t(n) + (n & 1), remaining);
        if (!skip(source, step)) return false;
        remaining -= step;
    }
    return true;
}

bool readPrivateList(State& state, uint32_t, std::FILE* source, uint32_t size)
{
    static const ReadEntry table[] = {{chunkId("HYDX"), readBlockChunk}};
    return size == 0 || readChunks(state, table, source, size);
}

// After "INFO": when the next little-endian word equals the list's size - 8
// it is a length word some writers add, and the items follow it.
bool skipExtraLengthWord(std::FILE* source, uint32_t listSize, int64_t& rest)
{
    if (rest < 4) return true;
    const int64_t at = tell(source);
    uint32_t word = 0;
    if (!readU32Le(source, word)) return false;
    if (listSize >= 8 && word == listSize - 8) {
        rest -= 4;
        return true;
    }
    return fseeko(source, off_t(at), SEEK_SET) == 0;
}

bool readId(std::FILE* f, uint32_t& id)
{
    uint8_t b[4];
    if (!readExact(f, b, 4)) return false;
    id = (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
    return true;
}

bool readInfoList(State& state, uint32_t, std::FILE* source, uint32_t size)
{
    uint32_t type = 0;
    if (size < 4 || !readId(source, type)) return false;
    if (type != chunkId("INFO")) return true;
    int64_t rest = int64_t(size) - 4;
    if (!skipExtraLengthWord(source, size, rest)) return false;
    static const ReadEntry table[] = {{chunkId("INAM"), readInfoItem}, {chunkId("IPRD"), readInfoItem},
                                      {chunkId("IART"), readInfoItem}, {chunkId("IGNR"), readInfoItem},
                                      {chunkId("ICMT"), readInfoItem}, {chunkId("HYSV"), readPrivateList}};
    return readChunks(state, table, source, rest);
}

// The format's average bytes per second (after the format tag, channels
// and rate); a record too short for it leaves the rate unknown.
bool readFormat(State& state, uint32_t, std::FILE* source, uint32_t size)
{
    if (size < 12) return true;
    uint8_t head[12];
    if (!readExact(source, head, sizeof head)) return false;
    state.byteRate = uint32_t(head[8]) | uint32_t(head[9]) << 8 | uint32_t(head[10]) << 16 | uint32_t(head[11]) << 24;
    return true;
}

bool readDataSize(State& state, uint32_t, std::FILE*, uint32_t size)
{
    state.dataBytes = size;
    return true;
}

bool readWaveForm(State& state, uint32_t, std::FILE* source, uint32_t size)
{
    uint32_t type = 0;
    if (size < 4 || !readId(source, type) || type != chunkId("WAVE")) return false;
    static const ReadEntry table[] = {
        {chunkId("LIST"), readInfoList}, {chunkId("fmt "), readFormat}, {chunkId("data"), readDataSize}};
    return readChunks(state, table, source, int64_t(size) - 4);
}

// ---- the copying walker -------------------------------------------------------------

// Writes the new payload of a chunk (source null when generating) and
// answers its size, or -1.
using WriteHandler = int64_t (*)(State&, std::FILE* source, std::FILE* destination, uint32_t size);
struct WriteEntry {
    uint32_t id;
    WriteHandler handler; // null: the chunk is dropped
};

bool patchSize(std::FILE* destination, int64_t sizePosition, int64_t size)
{
    if (size < 0 || size > int64_t(UINT32_MAX)) return false;
    const int64_t end = tell(destination);
    return fseeko(destination, off_t(sizePosition), SEEK_SET) == 0 && writeU32Le(destination, uint32_t(size)) &&
           fseeko(destination, off_t(end), SEEK_SET) == 0;
}

// Copies `count` bytes of chunks from the source's position: chunks of the
// table go through their handler (or are dropped), "free" chunks are
// dropped, any other chunk is copied unchanged with a zero pad byte. The
// bytes written, or -1 when the walk does not end exactly at the end of the
// level or anything fails.
template <size_t N>
int64_t copyChunks(State& state, const WriteEntry (&table)[N], std::FILE* source, std::FILE* destination,
                   int64_t count)
{
    const int64_t start = tell(source), end = start + count;
    int64_t written = 0;
    while (tell(source) < end) {
        uint32_t id = 0, size = 0;
        if (end - tell(source) < 8 || !readHeader(source, id, size)) return -1;
        const int64_t payloadStart = tell(source);
        if (payloadStart + int64_t(size) > end) return -1;
        const WriteEntry* entry = std::find_if(table, table + N, [id](const WriteEntry& e) { return e.id == id; });
        if (entry == table + N) {
            if (id != chunkId("free")) {
                if (!writeHeader(destination, id, size) || !copyStreamBytes(source, destination, size) ||
                    !writePad(destination, size))
                    return -1;
                written += 8 + int64_t(size) + (size & 1);
            }
        } else if (entry->handler) {
            const int64_t sizePosition = tell(destination) + 4;
            if (!writeHeader(destination, id, 0)) return -1;
            const int64_t p = entry->handler(state, source, destination, size);
            if (p < 0 || !patchSize(destination, sizePosition, p) || !writePad(destination, p)) return -1;
            written += 8 + p + (p & 1);
        }
        if (fseeko(source, off_t(payloadStart + int64_t(size)), SEEK_SET) != 0) return -1;
        // The last chunk of a level may lack its pad byte.
        if ((size & 1) && tell(source) < end && !skip(source, 1)) return -1;
    }
    return tell(source) == end ? written : -1;
}

// Writes id, a zero size and what the handler generates, then patches the
// size; the bytes written, or -1.
int64_t appendChunk(State& state, std::FILE* destination, uint32_t id, WriteHandler handler)
{
    const int64_t sizePosition = tell(destination) + 4;
    if (!writeHeader(destination, id, 0)) return -1;
    const int64_t p = handler(state, nullptr, destination, 0);
    if (p < 0 || !patchSize(destination, sizePosition, p) || !writePad(destination, p)) return -1;
    return p + 8 + (p & 1);
}

int64_t writeInfoText(std::FILE* destination, uint32_t id, const String& text)
{
    if (text.empty()) return 0;
    const std::string bytes = Hcy::GP::toUtf8(text);
    if (bytes.empty() || bytes.size() > UINT32_MAX - 1) return bytes.empty() ? 0 : -1;
    if (!writeHeader(destination, id, uint32_t(bytes.size())) || !writeExact(destination, bytes.data(), bytes.size()) ||
        !writePad(destination, int64_t(bytes.size())))
        return -1;
    return 8 + int64_t(bytes.size()) + int64_t(bytes.size() & 1);
}

int64_t writeTrackNumberItem(std::FILE* destination, const ContentEntryTrack& track)
{
    if (track.getTrackNumber() <= 0) return 0;
    const auto clamp16 = [](int32_t v) { return uint16_t(std::clamp(v, 0, 0xFFFF)); };
    const uint16_t number = clamp16(track.getTrackNumber()), of = clamp16(track.getTrackCount());
    const uint8_t b[4] = {uint8_t(number >> 8), uint8_t(number), uint8_t(of >> 8), uint8_t(of)};
    return writeHeader(destination, chunkId("trkn"), 4) && writeExact(destination, b, 4) ? 12 : -1;
}

int64_t writeInfoItems(State& state, std::FILE* destination)
{
    const ContentEntryTrack& t = *state.track;
    int64_t total = 0;
    const struct {
        uint32_t id;
        String text;
    } items[] = {{chunkId("INAM"), t.getTitle()},
                 {chunkId("IPRD"), t.getAlbum()},
                 {chunkId("IART"), t.getArtist()},
                 {chunkId("IGNR"), t.getGenre()},
                 {chunkId("ICMT"), t.getComment()}};
    for (const auto& item : items) {
        const int64_t n = writeInfoText(destination, item.id, item.text);
        if (n < 0) return -1;
        total += n;
    }
    const int64_t n = writeTrackNumberItem(destination, t);
    return n < 0 ? -1 : total + n;
}

// HYDX with the padded block in its "data" sub-chunk; nothing without the
// with-private-block flag.
int64_t writeBlockChunk(State& state, std::FILE* destination)
{
    if (!state.withPrivateBlock) return 0;
    const Bytes& block = state.paddedBlock;
    if (block.empty() || block.size() > UINT32_MAX - 16) return -1;
    const uint32_t n = uint32_t(block.size());
    if (!writeHeader(destination, chunkId("HYDX"), n + 8) || !writeHeader(destination, chunkId("data"), n) ||
        !writeExact(destination, block.data(), n) || !writePad(destination, n))
        return -1;
    return 16 + int64_t(n) + (n & 1);
}

int64_t writePrivateList(State& state, std::FILE* source, std::FILE* destination, uint32_t size)
{
    state.hysvWritten = true;
    int64_t written = 0;
    if (source) {
        static const WriteEntry table[] = {{chunkId("HYDX"), nullptr}};
        written = copyChunks(state, table, source, destination, size);
        if (written < 0) return -1;
    }
    const int64_t block = writeBlockChunk(state, destination);
    return block < 0 ? -1 : written + block;
}

int64_t writeInfoList(State& state, std::FILE* source, std::FILE* destination, uint32_t size)
{
    int64_t rest = 0;
    if (source) {
        uint32_t type = 0;
        if (size < 4 || !readId(source, type)) return -1;
        if (type != chunkId("INFO"))
            return writeId(destination, type) && copyStreamBytes(source, destination, int64_t(size) - 4) ? size : -1;
        rest = int64_t(size) - 4;
        if (!skipExtraLengthWord(source, size, rest)) return -1;
    }
    state.infoHandled = true;
    if (!writeId(destination, chunkId("INFO"))) return -1;
    int64_t written = 4;
    if (source) {
        // With the private block the old HYSV is rewritten where it stands;
        // without it, it goes and an empty one ends the list.
        static const WriteEntry withBlock[] = {{chunkId("INAM"), nullptr}, {chunkId("IPRD"), nullptr},
                                               {chunkId("IART"), nullptr}, {chunkId("IGNR"), nullptr},
                                               {chunkId("ICMT"), nullptr}, {chunkId("trkn"), nullptr},
                                               {chunkId("HYSV"), writePrivateList}};
        static const WriteEntry withoutBlock[] = {{chunkId("INAM"), nullptr}, {chunkId("IPRD"), nullptr},
                                                  {chunkId("IART"), nullptr}, {chunkId("IGNR"), nullptr},
                                                  {chunkId("ICMT"), nullptr}, {chunkId("trkn"), nullptr},
                                                  {chunkId("HYSV"), nullptr}};
        const int64_t items = state.withPrivateBlock ? copyChunks(state, withBlock, source, destination, rest)
                                                     : copyChunks(state, withoutBlock, source, destination, rest);
        if (items < 0) return -1;
        written += items;
    }
    const int64_t items = writeInfoItems(state, destination);
    if (items < 0) return -1;
    written += items;
    if (!state.hysvWritten) {
        const int64_t hysv = appendChunk(state, destination, chunkId("HYSV"), writePrivateList);
        if (hysv < 0) return -1;
        written += hysv;
    }
    return written;
}

int64_t writeWaveForm(State& state, std::FILE* source, std::FILE* destination, uint32_t size)
{
    uint32_t type = 0;
    if (!source || size < 4 || !readId(source, type) || type != chunkId("WAVE")) return -1;
    if (!writeId(destination, type)) return -1;
    static const WriteEntry table[] = {{chunkId("LIST"), writeInfoList}};
    int64_t written = copyChunks(state, table, source, destination, int64_t(size) - 4);
    if (written < 0) return -1;
    if (!state.infoHandled) {
        const int64_t list = appendChunk(state, destination, chunkId("LIST"), writeInfoList);
        if (list < 0) return -1;
        written += list;
    }
    return written + 4;
}

// The RIFF chunk's size, checked against the file's length; the source
// stands after its header.
bool openRiff(std::FILE* source, uint32_t& size)
{
    if (fseeko(source, 0, SEEK_END) != 0) return false;
    const int64_t length = tell(source);
    uint32_t id = 0;
    if (fseeko(source, 0, SEEK_SET) != 0 || !readHeader(source, id, size) || id != chunkId("RIFF")) return false;
    return int64_t(size) + 8 <= length + (size & 1);
}

} // namespace

int32_t WavTag::read(const SmartPtr<ContentEntryTrack>& track, bool, bool withTransients)
{
    const std::string path = nativePathOf(track);
    if (path.empty()) return 1;
    File source(Hcy::GP::openRegularFileStream(path.c_str(), "rb"));
    uint32_t riffSize = 0;
    if (!source || !openRiff(source.get(), riffSize)) return 1;

    State state;
    if (!readWaveForm(state, chunkId("RIFF"), source.get(), riffSize)) return 1;
    source.reset();

    // The walk succeeded: only now does anything reach the track.
    TagReadProtocol protocol(track);
    ContentEntryTrack& t = *track;
    if (state.title) t.setTitle(*state.title);
    if (state.album) t.setAlbum(*state.album);
    if (state.artist) t.setArtist(*state.artist);
    if (state.genre) t.setGenre(*state.genre);
    if (state.comment) t.setComment(*state.comment);
    // The length from the file, as the other formats' readers take it from
    // their audio properties: whole seconds, as the analysis stores it.
    if (state.byteRate > 0 && state.dataBytes) t.setPlayTime(int32_t(*state.dataBytes / state.byteRate));
    if (state.blockFound) protocol.applyPrivateBlock(state.block.data(), state.block.size(), withTransients);
    return 0;
}

int32_t WavTag::write(const SmartPtr<ContentEntryTrack>& track, bool withPrivateBlock, bool withTransients, bool)
{
    std::string path;
    if (!tagFileTarget(nativePathOf(track), path)) return 1;
    File source(Hcy::GP::openRegularFileStream(path.c_str(), "rb"));
    struct stat info {};
    uint32_t riffSize = 0;
    if (!source || fstat(fileno(source.get()), &info) != 0 || !openRiff(source.get(), riffSize)) return 1;

    State state;
    state.track = track.get();
    state.withPrivateBlock = withPrivateBlock;
    if (withPrivateBlock) {
        state.paddedBlock = encodePaddedTrackMetadata(track, withTransients);
        if (state.paddedBlock.empty()) return 1;
    }

    removeStaleTagTemporaries(path);
    const auto writeFile = [&](const std::string& temporary) {
        File destination(std::fopen(temporary.c_str(), "wb"));
        if (!destination || fseeko(source.get(), 8, SEEK_SET) != 0) return false;
        const int64_t sizePosition = 4;
        if (!writeHeader(destination.get(), chunkId("RIFF"), 0)) return false;
        const int64_t p = writeWaveForm(state, source.get(), destination.get(), riffSize);
        if (p < 0 || !patchSize(destination.get(), sizePosition, p) || !writePad(destination.get(), p)) return false;
        // Bytes after the RIFF chunk are kept as they are.
        if (fseeko(source.get(), off_t(8 + int64_t(riffSize) + (riffSize & 1)), SEEK_SET) != 0) return false;
        const int64_t riffEnd = tell(source.get());
        if (fseeko(source.get(), 0, SEEK_END) != 0) return false;
        const int64_t trailing = tell(source.get()) - riffEnd;
        if (trailing > 0 && (fseeko(source.get(), off_t(riffEnd), SEEK_SET) != 0 ||
                             !copyStreamBytes(source.get(), destination.get(), trailing)))
            return false;
        return std::fflush(destination.get()) == 0 && std::fclose(destination.release()) == 0;
    };
    const char* failedStep = nullptr;
    bool folderSynced = true;
    return Hcy::GP::replaceFileThrough(path, info.st_mode & 07777, writeFile, failedStep, folderSynced,
                                       Hcy::GP::TemporaryNaming::Hidden) ? 0 : 1;
}
