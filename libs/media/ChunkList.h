#pragma once
// The chunks of one RIFF or IFF list ("RIFF" ... "WAVE", "FORM" ... "AIFF"),
// in file order: "data" as a StreamedChunk, "fmt " as a WaveFormatChunk,
// anything else as an UnknownChunk.
//
// Not thread-safe: the list and the stream it parsed belong to one thread.

#include "libs/media/RiffChunk.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace Hcy::MEDIA {

class ChunkList {
public:
    static constexpr uint32_t kHeaderSize = 8;
    // A file is refused past these: a list of millions of empty chunks
    // would otherwise take minutes and gigabytes to walk, under the
    // loader's locks. Real files carry a handful of chunks (format, data,
    // LIST, bext, cue, id3 with its pictures).
    static constexpr uint32_t kMaxChunks = 1024;
    static constexpr uint64_t kMaxCachedBytes = 64ull * 1024 * 1024;

    enum class Error : int32_t {
        None,
        Unreadable,    // a header or payload cut short, a failed read
        TooManyChunks, // more than kMaxChunks
        TooMuchData,   // chunks held in memory above kMaxCachedBytes
    };

    ChunkList() = default;
    ChunkList(const ChunkList&) = delete;
    ChunkList& operator=(const ChunkList&) = delete;

    // Parses the list from the stream's position: its header (id, size,
    // form type) and then chunk after chunk while they start inside the
    // list and the source. A chunk of odd size is followed by a pad byte
    // when the byte there is 0. True when the source ended cleanly between
    // chunks or is still good; false on a chunk header or payload cut
    // short, or past the bounds above (error() tells which). Any earlier
    // chunks are dropped first.
    bool parse(Hcy::GP::Stream& stream, bool bigEndian);
    // Why the last parse failed; None after one that succeeded.
    Error error() const { return m_error; }
    // The failure in words, for a log entry.
    static const char* describe(Error error);
    // The first chunk with that id; null when there is none.
    ChunkBase* find(uint32_t id) const;
    void clear() { m_chunks.clear(); }

    uint32_t listId() const { return m_listId; }
    uint32_t listSize() const { return m_listSize; }
    uint32_t formType() const { return m_formType; }
    const std::vector<std::unique_ptr<ChunkBase>>& chunks() const { return m_chunks; }

private:
    uint32_t m_listId = 0;
    uint32_t m_listSize = 0;
    uint32_t m_formType = 0;
    Error m_error = Error::None;
    std::vector<std::unique_ptr<ChunkBase>> m_chunks;
};

} // namespace Hcy::MEDIA
