#include "libs/media/ChunkList.h"

#include <algorithm>

namespace Hcy::MEDIA {

namespace {

std::unique_ptr<ChunkBase> makeChunk(uint32_t id)
{
    if (id == chunkId("data")) return std::make_unique<StreamedChunk>(id);
    if (id == chunkId("fmt ")) return std::make_unique<WaveFormatChunk>();
    return std::make_unique<UnknownChunk>(id);
}

} // namespace

const char* ChunkList::describe(Error error)
{
    switch (error) {
    case Error::None: return "no error";
    case Error::Unreadable: return "a chunk is cut short or cannot be read";
    case Error::TooManyChunks: return "more than 1024 chunks";
    case Error::TooMuchData: return "more than 64 MiB of chunks besides the audio";
    }
    return "unknown error";
}

bool ChunkList::parse(Hcy::GP::Stream& stream, bool bigEndian)
{
    m_chunks.clear();
    m_error = Error::Unreadable;
    Hcy::GP::IStorage* storage = stream.storage();
    if (!storage) return false;
    stream.setByteOrder(bigEndian ? Hcy::GP::ByteOrderBigEndian : Hcy::GP::ByteOrderLittleEndian);

    const int64_t start = storage->getPosition64();
    const int64_t sourceEnd = Hcy::GP::storageSize64(*storage);
    if (start < 0 || sourceEnd < 0) return false;
    if (!readChunkId(stream, m_listId)) return false;
    m_listSize = uint32_t(stream.readInt32());
    if (!readChunkId(stream, m_formType) || storage->hasFailed()) return false;

    // The list ends where its size says or where the source does, whichever
    // comes first: a list cut short keeps the chunks that are there.
    const int64_t listEnd = std::min<int64_t>(start + kHeaderSize + m_listSize, sourceEnd);
    int64_t position = storage->getPosition64();
    uint64_t cached = 0;
    while (position < listEnd) {
        if (m_chunks.size() >= kMaxChunks) {
            m_chunks.clear();
            m_error = Error::TooManyChunks;
            return false;
        }
        uint32_t id = 0;
        // A header cut by the end of the source is a broken file, not the
        // clean end of the list.
        if (!readChunkId(stream, id)) return false;
        const int64_t sizePosition = position + 4;
        std::unique_ptr<ChunkBase> chunk = makeChunk(id);
        // Only the streamed chunk leaves its payload in the file; the others
        // are counted before their payload is read into memory.
        if (!dynamic_cast<StreamedChunk*>(chunk.get())) {
            const uint32_t size = uint32_t(stream.readInt32());
            storage->seek64(sizePosition, Hcy::GP::SeekFromStart);
            if (storage->hasFailed()) return false;
            // A size past the source's end is not believed (the chunk stays
            // empty), so it counts only as far as the source goes.
            cached += uint64_t(std::min<int64_t>(size, std::max<int64_t>(0, sourceEnd - sizePosition - 4)));
            if (cached > kMaxCachedBytes) {
                m_chunks.clear();
                m_error = Error::TooMuchData;
                return false;
            }
        }
        if (!chunk->read(stream)) return false;

        int64_t next = sizePosition + 4 + int64_t(chunk->sizeInFile());
        // Odd chunks are followed by a pad byte; writers that left it out
        // put the next id right there, so only a 0 is taken as padding.
        if ((next & 1) && next < listEnd) {
            storage->seek64(next, Hcy::GP::SeekFromStart);
            if (stream.readInt8() == 0 && !storage->hasFailed()) ++next;
        }
        m_chunks.push_back(std::move(chunk));
        if (next >= listEnd) break;
        storage->seek64(next, Hcy::GP::SeekFromStart);
        if (storage->hasFailed()) return false;
        position = next;
    }
    if (storage->hasFailed()) return false;
    m_error = Error::None;
    return true;
}

ChunkBase* ChunkList::find(uint32_t id) const
{
    for (const auto& chunk : m_chunks)
        if (chunk->id() == id) return chunk.get();
    return nullptr;
}

} // namespace Hcy::MEDIA
