#pragma once
// The chunks of a RIFF (or IFF) file as the media library parses them: an
// id of four characters and a 32-bit size in the file's byte order, then
// the payload.
//
//   ChunkBase          id and size; the interface every chunk implements.
//   MemoryCachedChunk  the payload held in memory (UnknownChunk: any id the
//                      list does not know).
//   StreamedChunk      the payload stays in the source stream; the chunk
//                      keeps the stream and the payload's position. The
//                      "data" chunk of a WAV file: audio is read straight
//                      from the file.
//   WaveFormatChunk    the 16-byte "fmt " record of a WAV file.
//
// Ids are compared as the number of their four characters in reading order
// (chunkId("data")), whatever the stream's byte order.
//
// Sizes and positions come from files: a size beyond what the source holds
// is never allocated or read past, see each read.
//
// Not thread-safe: a chunk and its stream belong to one thread at a time.

#include "libs/gp/BinaryStream.h"

#include <cstdint>
#include <memory>

namespace Hcy::MEDIA {

constexpr uint32_t chunkId(const char (&id)[5])
{
    return uint32_t(Hcy::GP::makeChunkId(id));
}

// Reads four id bytes in reading order; false (0) when they could not be read.
bool readChunkId(Hcy::GP::Stream& stream, uint32_t& id);
// The same, answering the id (0 when it could not be read).
inline uint32_t readChunkId(Hcy::GP::Stream& stream)
{
    uint32_t id = 0;
    readChunkId(stream, id);
    return id;
}
// Writes the four characters of an id in reading order; false when short.
bool writeChunkId(Hcy::GP::Stream& stream, uint32_t id);

class ChunkBase {
public:
    explicit ChunkBase(uint32_t id, uint32_t size = 0) : m_id(id), m_size(size) {}
    virtual ~ChunkBase();
    ChunkBase(const ChunkBase&) = delete;
    ChunkBase& operator=(const ChunkBase&) = delete;

    virtual std::unique_ptr<ChunkBase> clone() const = 0;
    // Reads what follows the id (which the reader of the list has taken):
    // the size, then whatever the chunk keeps of its payload. False when
    // the chunk cannot be read; the stream's storage then shows the failure.
    virtual bool read(Hcy::GP::Stream& stream);
    // Writes the whole chunk: id, size and (in the derived chunks) payload.
    virtual bool write(Hcy::GP::Stream& stream);
    // Payload bytes at `offset`, at most up to the chunk's size; the count
    // moved. The base has no payload: 0.
    virtual uint32_t readData(void* buffer, uint32_t offset, uint32_t count);
    virtual uint32_t writeData(const void* buffer, uint32_t offset, uint32_t count);
    virtual uint32_t size() const { return m_size; }
    virtual void setSize(uint32_t size) { m_size = size; }
    // Brings the size in line with the payload before the chunk is written.
    virtual void finish() {}

    uint32_t id() const { return m_id; }
    // The size the file gave, whatever the chunk made of it (the list finds
    // the next chunk by it).
    uint32_t sizeInFile() const { return m_sizeInFile; }

protected:
    uint32_t m_id;
    uint32_t m_size;
    uint32_t m_sizeInFile = 0;
};

class MemoryCachedChunk : public ChunkBase {
public:
    explicit MemoryCachedChunk(uint32_t id) : ChunkBase(id) {}
    ~MemoryCachedChunk() override;

    std::unique_ptr<ChunkBase> clone() const override;
    // A size of 2 GiB or more, or one that exceeds the bytes left in the
    // source by more than 32, leaves the chunk empty (size 0) and reads
    // nothing; otherwise the payload is read into memory (a payload the file
    // cuts short by those few bytes reads as zeros at its end). A payload
    // the heap refuses leaves the chunk empty too.
    bool read(Hcy::GP::Stream& stream) override;
    bool write(Hcy::GP::Stream& stream) override;
    uint32_t readData(void* buffer, uint32_t offset, uint32_t count) override;
    // Grows the size to the end of the written bytes; a gap between the old
    // end and offset is zero-filled. 0 when memory cannot be had.
    uint32_t writeData(const void* buffer, uint32_t offset, uint32_t count) override;

    const unsigned char* data() const { return m_data.memory().data(); }

private:
    bool reserve(uint32_t bytes);

    Hcy::GP::MemoryStream m_data;
};

class UnknownChunk : public MemoryCachedChunk {
public:
    explicit UnknownChunk(uint32_t id) : MemoryCachedChunk(id) {}
};

class StreamedChunk : public ChunkBase {
public:
    explicit StreamedChunk(uint32_t id) : ChunkBase(id) {}

    std::unique_ptr<ChunkBase> clone() const override;
    // The size; remembers the source and the payload's position and moves
    // past the payload (a payload beyond the end of the source is not read
    // here: readData delivers what is there).
    bool read(Hcy::GP::Stream& stream) override;
    // Id and size, then (to a stream other than the source) the payload
    // copied from the source in pieces of 1024 bytes; to the source itself
    // only the header, and the position moves past the payload.
    bool write(Hcy::GP::Stream& stream) override;
    // At most size - offset bytes from the payload's position + offset; the
    // bytes the source had.
    uint32_t readData(void* buffer, uint32_t offset, uint32_t count) override;
    // Writes into the source at the payload's position + offset; grows the
    // size to the end of the bytes written.
    uint32_t writeData(const void* buffer, uint32_t offset, uint32_t count) override;

    Hcy::GP::Stream* source() const { return m_source; }
    int64_t dataPosition() const { return m_dataPosition; }
    // Payload bytes the source holds: the size, cut at the source's end.
    uint32_t availableBytes() const;

private:
    Hcy::GP::Stream* m_source = nullptr;
    int64_t m_dataPosition = 0;
};

// The format tag of WAVE_FORMAT_EXTENSIBLE (what sox and ffmpeg write for
// 24- and 32-bit, high-rate and multichannel files): the real format is the
// sub-format GUID of the record's 22-byte extension.
constexpr uint16_t kWaveFormatExtensible = 0xFFFE;
// The format an extension's sub-format GUID stands for: its first two bytes
// (1 PCM, 3 IEEE float, ...) when the other fourteen are the standard base
// GUID's, else 0 (a format of its own, which no tag names).
uint16_t waveSubFormatTag(const unsigned char (&guid)[16]);

class WaveFormatChunk : public ChunkBase {
public:
    static constexpr uint32_t kSize = 16;
    // The record with its extension: cbSize, valid bits, channel mask and
    // the sub-format GUID.
    static constexpr uint32_t kExtensibleSize = 40;
    WaveFormatChunk() : ChunkBase(chunkId("fmt "), kSize) {}

    std::unique_ptr<ChunkBase> clone() const override;
    // The 16 bytes of the record, and for the extensible tag in a chunk of
    // at least 40 bytes the sub-format (the list skips the rest of a longer
    // chunk). A chunk shorter than 16 bytes cannot hold the record: false,
    // storage failed.
    bool read(Hcy::GP::Stream& stream) override;
    // Size 16 and the record, its average bytes per second worked out
    // again from channels, bits and rate.
    bool write(Hcy::GP::Stream& stream) override;
    void finish() override { m_size = kSize; }

    uint16_t formatTag = 1;
    uint16_t channels = 2;
    uint32_t sampleRate = 44100;
    uint32_t averageBytesPerSecond = 0;
    uint16_t blockAlign = 0;
    uint16_t bitsPerSample = 16;
    // The extension's sub-format (waveSubFormatTag); 0 without one.
    uint16_t subFormatTag = 0;

    // The format the samples are in: the tag, or for the extensible tag
    // its sub-format (0 when the chunk was too short to say).
    uint16_t sampleFormatTag() const { return formatTag == kWaveFormatExtensible ? subFormatTag : formatTag; }
    // Bytes of one sample frame as stored: channels x whole bytes per sample.
    uint32_t bytesPerFrame() const { return uint32_t(channels) * ((uint32_t(bitsPerSample) + 7) / 8); }
};

} // namespace Hcy::MEDIA
