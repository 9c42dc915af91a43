/*
 * Reads, writes and copies single chunks, each an id, a 32-bit size and a payload. Reading starts
 * after the id has been taken: the base method stores the size, and the derived ones continue from
 * the position it leaves, so it has to run first. Writing goes the same way, header before
 * payload. One kind of chunk copies its payload into memory, another only notes where the payload
 * lies and goes back to the source for each access, and the format record is split into fields.
 * Failures show as false or a short count, and often in the storage's state as well.
 */
#include "libs/media/RiffChunk.h"

#include <algorithm>
#include <cstring>

namespace Hcy::MEDIA {

namespace {

bool good(const Hcy::GP::Stream& stream)
{
    return stream.storage() && !stream.storage()->hasFailed();
}

int64_t positionOf(const Hcy::GP::Stream& stream)
{
    return stream.storage() ? stream.storage()->getPosition64() : -1;
}

// Bytes from the stream's position to the end of its storage; 0 when
// unknown.
int64_t bytesLeft(Hcy::GP::Stream& stream)
{
    Hcy::GP::IStorage* storage = stream.storage();
    if (!storage) return 0;
    const int64_t at = storage->getPosition64();
    const int64_t end = Hcy::GP::storageSize64(*storage);
    // An unknown position or one past the end counts as nothing left, so callers never see a
    // negative number.
    return at < 0 || end < at ? 0 : end - at;
}

} // namespace

bool readChunkId(Hcy::GP::Stream& stream, uint32_t& id)
{
    unsigned char bytes[4];
    if (stream.read(bytes, 4) != 4) {
        id = 0;
        return false;
    }
    // The first byte goes on top whatever the stream's byte order: "data" gives 0x64617461, the
    // form chunkId yields, so ids compare as plain integers.
    id = (uint32_t(bytes[0]) << 24) | (uint32_t(bytes[1]) << 16) | (uint32_t(bytes[2]) << 8) | bytes[3];
    return true;
}

bool writeChunkId(Hcy::GP::Stream& stream, uint32_t id)
{
    const unsigned char bytes[4] = {uint8_t(id >> 24), uint8_t(id >> 16), uint8_t(id >> 8), uint8_t(id)};
    return stream.write(bytes, 4) == 4;
}

// ---- ChunkBase ---------------------------------------------------------------

ChunkBase::~ChunkBase() = default;

bool ChunkBase::read(Hcy::GP::Stream& stream)
{
    // The size goes through the stream's own integer read, unlike the id. A short read isn't
    // noticed here; the storage check at the end reports it.
    m_size = uint32_t(stream.readInt32());
    m_sizeInFile = m_size;
    return good(stream);
}

bool ChunkBase::write(Hcy::GP::Stream& stream)
{
    // Asks the virtual size(), so an override decides what is written. The stream is left at the
    // start of the payload, where the derived writes continue.
    return writeChunkId(stream, m_id) && stream.writeInt32(int32_t(size())) == 4;
}

uint32_t ChunkBase::readData(void*, uint32_t, uint32_t)
{
    return 0;
}

uint32_t ChunkBase::writeData(const void*, uint32_t, uint32_t)
{
    return 0;
}

// ---- MemoryCachedChunk -------------------------------------------------------

MemoryCachedChunk::~MemoryCachedChunk() = default;

std::unique_ptr<ChunkBase> MemoryCachedChunk::clone() const
{
    // If the memory can't be had, the result is still a chunk, but an empty one of size 0. An
    // UnknownChunk is cloned as a plain MemoryCachedChunk with the same id.
    auto copy = std::make_unique<MemoryCachedChunk>(m_id);
    if (m_size > 0 && copy->reserve(m_size)) {
        std::memcpy(copy->m_data.memory().data(), data(), m_size);
        copy->m_size = m_size;
    }
    copy->m_sizeInFile = m_sizeInFile;
    return copy;
}

bool MemoryCachedChunk::reserve(uint32_t bytes)
{
    Hcy::GP::MemoryStorage& memory = m_data.memory();
    if (memory.data() && memory.capacity() >= bytes) return true;
    // At least one byte is requested, so that data() can be non-null even for an empty
    // reservation.
    if (!memory.data()) return memory.allocate(Hcy::GP::StorageModeReadWrite, std::max<uint32_t>(bytes, 1), 4096);
    // Growing goes through a write at the end, which keeps what is there.
    memory.seek64(int64_t(memory.capacity()), Hcy::GP::SeekFromStart);
    // With a capacity of 4096 and 5000 bytes wanted, 904 zero bytes are appended. The early return
    // above guarantees that this difference is positive.
    const uint32_t grow = bytes - memory.capacity();
    std::unique_ptr<unsigned char[]> zeros(new (std::nothrow) unsigned char[grow]());
    return zeros && memory.write(zeros.get(), grow) == grow;
}

bool MemoryCachedChunk::read(Hcy::GP::Stream& stream)
{
    if (!ChunkBase::read(stream)) return false;
    const int64_t left = bytesLeft(stream);
    m_data.memory().release();
    // The size is only believed as far as the source can back it: a chunk
    // claiming more would make a false size a huge allocation.
    if (int32_t(m_size) < 0 || int64_t(m_size) > left + 32 || (m_size > 0 && !reserve(m_size))) {
        // Only m_size is cleared. m_sizeInFile keeps the claimed size, so the next chunk can still
        // be found, and the answer is true because one bad chunk needn't end the parse.
        m_size = 0;
        return true;
    }
    // With 100 bytes left, a claimed size of 132 is accepted and 100 bytes are read; 133 would
    // have emptied the chunk above.
    const uint32_t present = uint32_t(std::min<int64_t>(m_size, left));
    if (present > 0 && stream.read(m_data.memory().data(), present) != present) return false;
    // The missing tail of a cut chunk stays as allocated: zeros.
    return true;
}

bool MemoryCachedChunk::write(Hcy::GP::Stream& stream)
{
    if (!ChunkBase::write(stream)) return false;
    return m_size == 0 || stream.write(data(), m_size) == m_size;
}

uint32_t MemoryCachedChunk::readData(void* buffer, uint32_t offset, uint32_t count)
{
    if (offset >= m_size) return 0;
    // The check above keeps this subtraction from wrapping. For a size of 10, offset 8 and count 5
    // give 2 bytes.
    const uint32_t n = std::min(count, m_size - offset);
    std::memcpy(buffer, data() + offset, n);
    return n;
}

uint32_t MemoryCachedChunk::writeData(const void* buffer, uint32_t offset, uint32_t count)
{
    if (count == 0) return 0;
    // The end has to fit the 32-bit size field; the sum is formed in 64 bits because a 32-bit one
    // could wrap to a small value and pass.
    if (uint64_t(offset) + count > 0xFFFFFFFFull) return 0;
    const uint32_t end = offset + count;
    if (!reserve(std::max(end, m_size))) return 0;
    // Fetched only after reserve, since before it there may be no memory at all.
    unsigned char* bytes = m_data.memory().data();
    // Bytes between the old end and offset are part of the payload now.
    if (offset > m_size) std::memset(bytes + m_size, 0, offset - m_size);
    std::memcpy(bytes + offset, buffer, count);
    m_size = std::max(m_size, end);
    return count;
}

// ---- StreamedChunk -----------------------------------------------------------

std::unique_ptr<ChunkBase> StreamedChunk::clone() const
{
    auto copy = std::make_unique<StreamedChunk>(m_id);
    copy->m_size = m_size;
    copy->m_sizeInFile = m_sizeInFile;
    // The clone shares the source without owning it, so the stream has to outlive both chunks.
    // Bytes written through one are seen by the other, but each keeps its own size.
    copy->m_source = m_source;
    copy->m_dataPosition = m_dataPosition;
    return copy;
}

bool StreamedChunk::read(Hcy::GP::Stream& stream)
{
    if (!ChunkBase::read(stream)) return false;
    m_source = &stream;
    // Taken right after the size was read, when the stream stands on the first payload byte.
    m_dataPosition = positionOf(stream);
    if (m_dataPosition < 0) return false;
    // Past the payload, or to the end of a source that holds less of it.
    const int64_t end = Hcy::GP::storageSize64(*stream.storage());
    // For a payload at 44 with a claimed size of 1000 in a 500-byte source, this moves to 500.
    // m_size stays 1000; availableBytes gives the 456 really there.
    stream.storage()->seek64(std::min(m_dataPosition + int64_t(m_size), end), Hcy::GP::SeekFromStart);
    return good(stream);
}

uint32_t StreamedChunk::availableBytes() const
{
    if (!m_source || !m_source->storage()) return 0;
    const int64_t end = Hcy::GP::storageSize64(*m_source->storage());
    if (end <= m_dataPosition) return 0;
    return uint32_t(std::min<int64_t>(m_size, end - m_dataPosition));
}

bool StreamedChunk::write(Hcy::GP::Stream& stream)
{
    if (!ChunkBase::write(stream)) return false;
    // Nothing is copied within the source itself, so the payload must already lie directly behind
    // the header just written.
    if (&stream == m_source) {
        stream.storage()->seek64(positionOf(stream) + int64_t(m_size), Hcy::GP::SeekFromStart);
        return good(stream);
    }
    unsigned char piece[1024];
    for (uint32_t done = 0; done < m_size;) {
        const uint32_t want = std::min<uint32_t>(sizeof piece, m_size - done);
        const uint32_t got = readData(piece, done, want);
        // A source that ends before m_size bytes makes the copy fail, after the header and the
        // earlier pieces have been written.
        if (got != want || stream.write(piece, got) != got) return false;
        done += got;
    }
    return true;
}

uint32_t StreamedChunk::readData(void* buffer, uint32_t offset, uint32_t count)
{
    if (!m_source || !m_source->storage() || offset >= m_size) return 0;
    Hcy::GP::IStorage& storage = *m_source->storage();
    // The sum is 64-bit, so payloads beyond 4 GiB into the file are reached. The read moves the
    // position of the shared source.
    const int64_t at = m_dataPosition + offset;
    // Consecutive reads need no seek: a seek drops the file's read buffer.
    if (!storage.isGood() || storage.getPosition64() != at) storage.seek64(at, Hcy::GP::SeekFromStart);
    return storage.read(buffer, std::min(count, m_size - offset));
}

uint32_t StreamedChunk::writeData(const void* buffer, uint32_t offset, uint32_t count)
{
    if (!m_source || !m_source->storage()) return 0;
    if (uint64_t(offset) + count > 0xFFFFFFFFull) return 0;
    Hcy::GP::IStorage& storage = *m_source->storage();
    storage.seek64(m_dataPosition + offset, Hcy::GP::SeekFromStart);
    const uint32_t written = storage.write(buffer, count);
    m_size = std::max(m_size, offset + written);
    return written;
}

// ---- WaveFormatChunk ---------------------------------------------------------

std::unique_ptr<ChunkBase> WaveFormatChunk::clone() const
{
    auto copy = std::make_unique<WaveFormatChunk>();
    copy->m_size = m_size;
    copy->m_sizeInFile = m_sizeInFile;
    copy->formatTag = formatTag;
    copy->channels = channels;
    copy->sampleRate = sampleRate;
    copy->averageBytesPerSecond = averageBytesPerSecond;
    copy->blockAlign = blockAlign;
    copy->bitsPerSample = bitsPerSample;
    copy->subFormatTag = subFormatTag;
    return copy;
}

bool WaveFormatChunk::read(Hcy::GP::Stream& stream)
{
    if (!ChunkBase::read(stream)) return false;
    // A shorter chunk would have the record read out of the next chunk.
    if (m_size < kSize) {
        // Marks the storage too, because the size itself was read without error and the storage
        // would otherwise look good.
        stream.storage()->setFailed();
        return false;
    }
    formatTag = uint16_t(stream.readInt16());
    channels = uint16_t(stream.readInt16());
    sampleRate = uint32_t(stream.readInt32());
    averageBytesPerSecond = uint32_t(stream.readInt32());
    blockAlign = uint16_t(stream.readInt16());
    bitsPerSample = uint16_t(stream.readInt16());
    subFormatTag = 0;
    if (formatTag == kWaveFormatExtensible && m_size >= kExtensibleSize) {
        // cbSize, valid bits (the container's bits are what is stored and
        // scaled; the low ones of a 20-in-24 sample are zero) and the
        // channel mask are skipped.
        unsigned char skipped[8];
        unsigned char guid[16];
        // The 8 skipped bytes and the 16 of the GUID follow the 16-byte record, which makes the 40
        // bytes checked above.
        if (stream.read(skipped, sizeof skipped) != sizeof skipped || stream.read(guid, sizeof guid) != sizeof guid)
            return false;
        subFormatTag = waveSubFormatTag(guid);
    }
    return good(stream);
}

uint16_t waveSubFormatTag(const unsigned char (&guid)[16])
{
    // KSDATAFORMAT_SUBTYPE_PCM and friends: the tag, then
    // 0000-0010-8000-00AA00389B71 as stored.
    static constexpr unsigned char kBase[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                                0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    if (std::memcmp(guid + 2, kBase, sizeof kBase) != 0) return 0;
    // The tag is stored low byte first: 03 00 gives 3, IEEE float.
    return uint16_t(guid[0] | guid[1] << 8);
}

bool WaveFormatChunk::write(Hcy::GP::Stream& stream)
{
    // Has to come before the header is written, as it sets the size to the 16 bytes that follow.
    finish();
    const uint64_t perSecond = uint64_t(bytesPerFrame()) * sampleRate;
    // Two channels of 16 bits at 44100 Hz give 4 x 44100 = 176400. A product too large for the
    // field is held at its maximum instead of wrapping.
    averageBytesPerSecond = perSecond > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(perSecond);
    return ChunkBase::write(stream) && stream.writeInt16(int16_t(formatTag)) == 2
           && stream.writeInt16(int16_t(channels)) == 2 && stream.writeInt32(int32_t(sampleRate)) == 4
           && stream.writeInt32(int32_t(averageBytesPerSecond)) == 4 && stream.writeInt16(int16_t(blockAlign)) == 2
           && stream.writeInt16(int16_t(bitsPerSample)) == 2;
}

} // namespace Hcy::MEDIA
