#pragma once
// Typed binary streams over any IStorage, in a byte order chosen per stream
// and changeable between fields: 1 little-endian (the default), any other
// value (2 in practice) big-endian.
//
// Encodings: int8/bool 1 byte (bool 1 or 0); int16 2; int32 and float 4 (a
// float is its IEEE bit pattern swapped like an int32); double 8 (all eight
// bytes reversed in big-endian order); wide string: int32 count of UTF-16
// units, then the units, 2 bytes each in the stream's order, no terminator;
// narrow string: int32 byte count, then the bytes; short narrow string: one
// unsigned byte count (0-255), then the bytes.
//
// Typed reads return 0 when the storage had fewer bytes than the value needs
// (the storage's state is then 3). String counts come from outside: a count
// below 0 or beyond the remaining data gives an empty string and state 3,
// never a huge allocation or a read past the end.
//
// Chunk form of the nested formats: [id: int32][size: int32, the payload's
// byte count, patched in after the payload][payload]. The id is written as
// an int32 in the stream's byte order, so in big-endian order the file shows
// the four characters in reading order and in little-endian order reversed;
// readers compare the int32 read in the same order, never raw bytes. Chunk
// bookkeeping uses the storage's 32-bit positions, so a chunk tree stays
// below 4 GiB. Readers leave every chunk by seeking past its payload, which
// skips unknown chunks and fields they do not know.
//
// Not thread-safe: a stream and its storage belong to one thread at a time.

#include "libs/gp/FileStorage.h"
#include "libs/gp/MemoryStorage.h"
#include "libs/gp/ResourceStorage.h"
#include "libs/gp/Storage.h"
#include "libs/gp/String.h"

#include <cstdint>
#include <memory>
#include <string>

namespace Hcy::GP {

class FileName;

enum ByteOrder : int32_t {
    ByteOrderLittleEndian = 1,
    ByteOrderBigEndian = 2,
};

// The int32 of a four-character chunk id: makeChunkId("DIOM") == 0x44494F4D.
constexpr int32_t makeChunkId(const char (&id)[5])
{
    return int32_t((uint32_t(uint8_t(id[0])) << 24) | (uint32_t(uint8_t(id[1])) << 16)
                   | (uint32_t(uint8_t(id[2])) << 8) | uint32_t(uint8_t(id[3])));
}

// A chunk as a reader found it.
struct ChunkHeader {
    int32_t id = 0;
    uint32_t size = 0;         // payload bytes
    uint32_t payloadStart = 0; // position of the first payload byte
    uint32_t end() const { return payloadStart + size; }
};

class Stream {
public:
    explicit Stream(IStorage* storage = nullptr) : m_storage(storage) {}
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;
    virtual ~Stream() = default;

    IStorage* storage() const { return m_storage; }
    void setStorage(IStorage* storage) { m_storage = storage; }
    void setByteOrder(int32_t order) { m_byteOrder = order; }
    int32_t byteOrder() const { return m_byteOrder; }
    bool isBigEndian() const { return m_byteOrder != ByteOrderLittleEndian; }

    // Typed writes: the storage's write result (bytes written); 0 without a
    // storage.
    uint32_t writeInt8(int8_t value);
    uint32_t writeBool(bool value);
    uint32_t writeInt16(int16_t value);
    uint32_t writeInt32(int32_t value);
    uint32_t writeFloat(float value); // the bit pattern through writeInt32
    uint32_t writeDouble(double value);

    int8_t readInt8();
    bool readBool();
    int16_t readInt16();
    int32_t readInt32();
    float readFloat();
    double readDouble();

    // Raw transfers, no byte-order change.
    uint32_t write(const void* data, uint32_t count);
    uint32_t read(void* buffer, uint32_t count);

    // Wide text: int32 count of UTF-16 units, then the units.
    uint32_t writeString(const String& text);
    String readString();
    // Narrow text: int32 byte count, then the bytes.
    uint32_t writeNarrowString(const std::string& text);
    std::string readNarrowString();
    // Short narrow text: one byte count, then the bytes. Text longer than 255
    // bytes is refused (nothing written, 0).
    uint32_t writeShortString(const std::string& text);
    // A zero-terminated copy of the bytes; null when nothing could be read.
    std::unique_ptr<char[]> readShortString();

    // The storage's 32-bit seek; nothing without a storage.
    void seek(int32_t offset, int origin);
    // The storage's 32-bit position, -1 without a storage.
    int64_t position() const;

    // ---- chunks --------------------------------------------------------
    // Writes the id and a size placeholder; returns the position of the
    // placeholder (-1 without a storage), to hand to endChunk.
    int64_t beginChunk(int32_t id);
    // Patches the payload size (from after the placeholder to the current
    // position) into the placeholder and returns to the end. False when the
    // position is not valid or the patch could not be written.
    bool endChunk(int64_t sizePosition);
    // Reads a chunk header. The chunk must lie inside its parent (parentEnd
    // is the parent's end(), or -1 at the top level, where the end of the
    // data bounds it). False, with the storage failed, when the header cannot
    // be read or the chunk would end outside its parent.
    bool readChunkHeader(ChunkHeader& chunk, int64_t parentEnd = -1);
    // True while the position lies before the end of the parent's payload.
    bool hasMoreChildren(const ChunkHeader& parent) const;
    // Seeks to the end of the chunk's payload (skips what was not read).
    void leaveChunk(const ChunkHeader& chunk);

private:
    bool readExact(void* buffer, uint32_t count);
    // Reads count units into out, growing it as the bytes arrive, so a false
    // count cannot cause a huge allocation; on a short read the storage is
    // marked failed and out emptied.
    template <class Text>
    bool readCounted(Text& out, uint64_t count);

    IStorage* m_storage;
    int32_t m_byteOrder = ByteOrderLittleEndian;
};

// A stream bundled with its own memory storage (closed at construction; the
// owner attaches or allocates it, takes data() and getPosition() after
// writing, and releases it).
template <class StreamType>
class MemoryStreamBase : public StreamType {
public:
    MemoryStreamBase() { this->setStorage(&m_memory); }
    MemoryStorage& memory() { return m_memory; }
    const MemoryStorage& memory() const { return m_memory; }

protected:
    MemoryStorage m_memory;
};

class MemoryStream : public MemoryStreamBase<Stream> {
public:
    MemoryStream() = default;
    ~MemoryStream() override; // frees an owned buffer
};

// A stream over a resource of a module.
class ResourceStream : public Stream {
public:
    ResourceStream() : Stream(&m_resource) {}
    ~ResourceStream() override;
    // False for a missing resource.
    bool load(ModuleHandle module, ResourceId id, const char* type);
    // Frees the inner memory storage; mode and state 0.
    void close();
    ResourceStorage& resource() { return m_resource; }

private:
    ResourceStorage m_resource;
};

// A stream bundled with a file storage.
template <class StreamType>
class FileStreamBase : public StreamType {
public:
    FileStreamBase() { this->setStorage(&m_file); }
    FileStorage& file() { return m_file; }

protected:
    FileStorage m_file;
};

class FileStream : public FileStreamBase<Stream> {
public:
    FileStream() = default;
    ~FileStream() override; // closes the file
    // Mode 1 read, 2 write (create or truncate), 3 read and write (create
    // when missing). False when the file cannot be opened. Items of
    // container files (names with a container part) are not opened here:
    // false, the stream left closed.
    bool open(const FileName& name, int32_t mode);
    // Closes the file; false when buffered bytes could not be written.
    bool close();
};

} // namespace Hcy::GP
