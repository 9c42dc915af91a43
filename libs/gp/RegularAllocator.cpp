/*
 * Hands out fixed-size blocks cut from larger chunks, in two variants: a pool with plain fields,
 * and one whose free list and block headers are atomic so that threads can share it. In both, init
 * must succeed before allocate, and a small header in front of each block lets release work from
 * the address alone. The first pool gives emptied chunks back, except its first one; the second
 * numbers its blocks across all chunks and keeps the memory until freeBlocks.
 */
#include "libs/gp/RegularAllocator.h"

#include <cstdlib>
#include <new>

namespace Hcy::GP {

namespace {

// Works only for power-of-two alignments. With 8, 25 becomes 32 and 24 stays 24.
constexpr uintptr_t alignUp(uintptr_t value, uintptr_t alignment)
{
    return (value + alignment - 1) & ~(alignment - 1);
}

// The first word of a block header: while the block is free, the byte offset
// of the next free block of its chunk (0 = none); while it is in use, the
// block's own offset from its chunk, which leads back to the chunk. Offsets
// rather than pointers keep the header at 4 bytes on a 64-bit build.
inline uint32_t& headerWord(unsigned char* block) { return *reinterpret_cast<uint32_t*>(block); }

} // namespace

namespace DETAIL {

// Sits at the start of its own memory with the blocks behind it, so offset 0 can never be a block
// and is free to mean "none". Once linked in, a chunk is on the free list exactly while used is
// below count.
struct RegularAllocatorBase::Chunk {
    Chunk* previous;
    Chunk* next;
    Chunk* previousFree;
    Chunk* nextFree;
    uint32_t freeHead; // offset of the first free block, 0 = none
    uint32_t used;
    uint32_t count;
    bool onFreeList;
    size_t bytes;
};

// After a success, further calls return true and ignore their arguments until freeAll. If the
// first chunk cannot be made, the pool stays uninitialised and init may be tried again.
bool RegularAllocatorBase::init(uint32_t blockSize, uint32_t initialCount, int32_t chunkByteLimit,
                                uint32_t flags)
{
    if (m_initialised) return true;
    const bool align32 = (flags & AllocAlign32) != 0;
    m_flags = flags;
    m_blockSize = blockSize;
    m_blockHeaderSize = align32 ? 32 : 4;
    m_chunkHeaderSize = uint32_t(alignUp(sizeof(Chunk), align32 ? 32 : 8));
    // Every block keeps 8-byte alignment for the pointers callers keep in it.
    uint32_t stride = uint32_t(alignUp(uint64_t(blockSize) + m_blockHeaderSize, align32 ? 32 : 8));
    m_stride = stride < 8 ? 8 : stride;
    const uint32_t limit = chunkByteLimit <= 0 ? 0x10000000u : uint32_t(chunkByteLimit);
    uint32_t perBlock = blockSize + m_blockHeaderSize;
    if (perBlock < 4) perBlock = 4;
    // Caps growth, not the first chunk. A limit of 65536 with 60-byte blocks and 4-byte headers
    // gives 65536 / 64 = 1024 blocks; stride rounding and the chunk header are not counted, so a
    // chunk can take somewhat more bytes than the limit.
    m_maximumChunkCount = limit / perBlock;
    if (m_maximumChunkCount < 1) m_maximumChunkCount = 1;
    m_nextChunkCount = initialCount ? initialCount : 1;
    m_largestChunkCount = m_nextChunkCount;
    m_totalBytes = 0;
    if (!addChunk()) return false;
    m_initialised = true;
    return true;
}

// Returns false with the lists and counters untouched when a single-chunk pool already has its
// chunk, when the size is too large for the offsets, or when no memory is had.
bool RegularAllocatorBase::addChunk()
{
    if ((m_flags & AllocSingleChunk) && m_firstChunk) return false;
    const uint32_t count = m_nextChunkCount;
    const uint64_t slack = (m_flags & AllocAlign32) ? 32 : 8;
    // The slack covers the shift from aligning the first block, which is at most the alignment
    // minus one.
    const uint64_t bytes64 = uint64_t(m_chunkHeaderSize) + uint64_t(count) * m_stride + slack;
    // Block offsets are 32-bit.
    if (bytes64 > 0xFFFFFFF0ull) return false;
    const size_t bytes = size_t(bytes64);
    void* raw = nullptr;
    try {
        raw = allocateChunk(bytes);
    } catch (const std::bad_alloc&) {
        raw = nullptr;
    }
    if (!raw) return false;

    auto* chunk = new (raw) Chunk{};
    chunk->count = count;
    chunk->bytes = bytes;
    m_totalBytes += bytes;
    chunk->previous = m_lastChunk;
    (m_lastChunk ? m_lastChunk->next : m_firstChunk) = chunk;
    m_lastChunk = chunk;
    appendFree(chunk);

    // The caller's memory (behind each block header) is aligned; the free
    // list runs from the last block down to the first.
    const uintptr_t base = reinterpret_cast<uintptr_t>(raw);
    const uintptr_t alignment = (m_flags & AllocAlign32) ? 32 : 8;
    const uintptr_t firstBlock =
        alignUp(base + m_chunkHeaderSize + m_blockHeaderSize, alignment) - m_blockHeaderSize;
    // Example: with an aligned base, a first offset of 60 and a stride of 24, three blocks start
    // at 60, 84 and 108, the callers' memory at 64, 88 and 112, and freeHead ends up as 108.
    uint32_t offset = uint32_t(firstBlock - base);
    uint32_t nextFree = 0;
    for (uint32_t i = 0; i < count; ++i, offset += m_stride) {
        headerWord(static_cast<unsigned char*>(raw) + offset) = nextFree;
        nextFree = offset;
    }
    chunk->freeHead = nextFree;

    // The size doubles only when this chunk is at least as large as any since init: 16, then 32,
    // then 64, up to the cap. A smaller chunk leaves the next size alone.
    if (count > m_largestChunkCount) m_largestChunkCount = count;
    if (count >= m_largestChunkCount) {
        const uint64_t doubled = uint64_t(m_nextChunkCount) * 2;
        m_nextChunkCount = uint32_t(doubled < m_maximumChunkCount ? doubled : m_maximumChunkCount);
        if (m_nextChunkCount < 1) m_nextChunkCount = 1;
    }
    return true;
}

void RegularAllocatorBase::appendFree(Chunk* chunk)
{
    chunk->nextFree = nullptr;
    chunk->previousFree = m_lastFree;
    (m_lastFree ? m_lastFree->nextFree : m_firstFree) = chunk;
    m_lastFree = chunk;
    chunk->onFreeList = true;
}

void RegularAllocatorBase::unlinkFree(Chunk* chunk)
{
    // The links cannot tell whether a chunk is listed, as a sole entry has two null links as well.
    // Unlinking an unlisted chunk would clear both ends of the list.
    if (!chunk->onFreeList) return;
    (chunk->previousFree ? chunk->previousFree->nextFree : m_firstFree) = chunk->nextFree;
    (chunk->nextFree ? chunk->nextFree->previousFree : m_lastFree) = chunk->previousFree;
    chunk->previousFree = chunk->nextFree = nullptr;
    chunk->onFreeList = false;
}

// Throws std::bad_alloc when the pool is uninitialised or cannot grow; it does not return null. No
// lock is taken here, so calls on one pool must not overlap.
void* RegularAllocatorBase::allocate()
{
    if (!m_initialised || !m_firstFree) {
        if (!m_initialised || !addChunk()) throw std::bad_alloc();
    }
    Chunk* chunk = m_firstFree;
    auto* raw = reinterpret_cast<unsigned char*>(chunk);
    const uint32_t offset = chunk->freeHead;
    unsigned char* block = raw + offset;
    // Both values share one word: the link must be read before the block's own offset overwrites
    // it.
    chunk->freeHead = headerWord(block);
    headerWord(block) = offset;
    if (++chunk->used == chunk->count) unlinkFree(chunk);
    return block + m_blockHeaderSize;
}

// The memory must come from this pool and still be in use: in a free block the header holds a
// link, which would lead to a wrong chunk address. Null is ignored.
void RegularAllocatorBase::release(void* memory)
{
    if (!memory) return;
    unsigned char* block = static_cast<unsigned char*>(memory) - m_blockHeaderSize;
    const uint32_t offset = headerWord(block);
    auto* chunk = reinterpret_cast<Chunk*>(block - offset);
    // Taken before the count drops, because only a full chunk is off the free list; appending a
    // listed one would break the links.
    const bool wasFull = chunk->used == chunk->count;
    headerWord(block) = chunk->freeHead;
    chunk->freeHead = offset;
    --chunk->used;
    if (wasFull) appendFree(chunk);
    if (chunk->used == 0 && chunk != m_firstChunk) returnChunk(chunk);
}

// With 128 due next after chunks of 16, 32 and 64, returning the 64 sets the next size back to 64,
// while returning the 32 leaves it at 128.
void RegularAllocatorBase::returnChunk(Chunk* chunk)
{
    m_totalBytes -= chunk->bytes;
    // Do not keep doubling after the pool shrank.
    if (chunk->count >= m_largestChunkCount) m_nextChunkCount = m_largestChunkCount;
    unlinkFree(chunk);
    (chunk->previous ? chunk->previous->next : m_firstChunk) = chunk->next;
    (chunk->next ? chunk->next->previous : m_lastChunk) = chunk->previous;
    chunk->~Chunk();
    releaseChunk(chunk);
}

// Frees chunks even while blocks are in use, so pointers still held become invalid. Afterwards
// init may set a new block size.
void RegularAllocatorBase::freeAll()
{
    Chunk* chunk = m_firstChunk;
    while (chunk) {
        // Read first, because the link lies inside the memory being released.
        Chunk* next = chunk->next;
        chunk->~Chunk();
        releaseChunk(chunk);
        chunk = next;
    }
    m_firstChunk = m_lastChunk = m_firstFree = m_lastFree = nullptr;
    m_totalBytes = 0;
    m_initialised = false;
}

std::vector<uint32_t> RegularAllocatorBase::chunkBlockCounts() const
{
    std::vector<uint32_t> counts;
    for (const Chunk* chunk = m_firstChunk; chunk; chunk = chunk->next) counts.push_back(chunk->count);
    return counts;
}

uint32_t RegularAllocatorBase::blocksInUse() const
{
    uint32_t used = 0;
    for (const Chunk* chunk = m_firstChunk; chunk; chunk = chunk->next) used += chunk->used;
    return used;
}

void* TURegularAllocatorWT::allocateChunk(size_t bytes) { return new unsigned char[bytes]; }

void TURegularAllocatorWT::releaseChunk(void* chunk) { delete[] static_cast<unsigned char*>(chunk); }

} // namespace DETAIL

// ---- lock-free allocator ---------------------------------------------------

namespace Atomic {

bool RegularAllocator::init(uint32_t blockSize, uint32_t initialCount, uint32_t growCount, uint32_t flags)
{
    if (m_initialised) return true;
    const bool align32 = (flags & AllocAlign32) != 0;
    m_flags = flags;
    m_blockSize = blockSize;
    m_blockHeaderSize = align32 ? 32 : 4;
    uint32_t stride = uint32_t(alignUp(uint64_t(blockSize) + m_blockHeaderSize, align32 ? 32 : 8));
    m_stride = stride < 8 ? 8 : stride;
    m_initialCount = initialCount ? initialCount : 1;
    // blockAt divides by this, so it must not be zero. Both counts must stay fixed while chunks
    // exist, since block indices are worked out from them.
    m_growCount = growCount ? growCount : m_initialCount;
    // Must come before addChunk, which pushes the first blocks onto this list.
    m_free.init();
    if (!addChunk()) return false;
    m_initialised = true;
    return true;
}

// Gives the same result for the same address, so addChunk and blockAt agree on where the blocks
// lie.
unsigned char* RegularAllocator::firstBlockOf(void* raw) const
{
    const uintptr_t alignment = (m_flags & AllocAlign32) ? 32 : 8;
    const uintptr_t base = reinterpret_cast<uintptr_t>(raw);
    return reinterpret_cast<unsigned char*>(alignUp(base + m_blockHeaderSize, alignment) - m_blockHeaderSize);
}

// Block index i (from 1): chunk 0 holds the first initialCount blocks, every
// later chunk growCount blocks.
unsigned char* RegularAllocator::blockAt(uint32_t index) const
{
    // With 4 initial and 2 grow blocks, index 7 gives b = 6, chunk 1 + 2 / 2 = 2 and offset 0. The
    // table counts from 1, so that chunk is entry 3.
    const uint32_t b = index - 1;
    uint32_t chunk, offset;
    if (b < m_initialCount) {
        chunk = 0;
        offset = b;
    } else {
        chunk = 1 + (b - m_initialCount) / m_growCount;
        offset = (b - m_initialCount) % m_growCount;
    }
    return firstBlockOf(m_chunks.at(chunk + 1)->raw) + size_t(offset) * m_stride;
}

bool RegularAllocator::addChunk()
{
    // The chunk's number, and with it the indices of its blocks, is fixed by
    // its place in the table, so concurrent additions never clash.
    // A single-chunk pool is fixed: once the first chunk is in, an empty
    // free list means exhausted (allocate throws) rather than a heap call.
    if ((m_flags & AllocSingleChunk) && m_chunks.size() != 0) return false;
    const uint32_t slack = (m_flags & AllocAlign32) ? 32 : 8;
    const uint32_t chunkNumber = m_chunks.size();
    const uint32_t count = chunkNumber == 0 ? m_initialCount : m_growCount;
    const uint64_t firstIndex =
        chunkNumber == 0 ? 1 : 1 + uint64_t(m_initialCount) + uint64_t(chunkNumber - 1) * m_growCount;
    if (firstIndex + count >= 0xFFFFFFFFull) return false;
    const size_t bytes = size_t(count) * m_stride + m_blockHeaderSize + slack;
    void* raw = ::operator new(bytes, std::nothrow);
    if (!raw) return false;
    uint32_t tableIndex = 0;
    if (m_chunks.add(1, tableIndex) == 0) {
        ::operator delete(raw);
        return false;
    }
    // Must be set before pushChain: once an index is on the list, another thread may pop it and
    // look up this pointer.
    m_chunks.at(tableIndex)->raw = raw;
    // Another thread may have taken the number we computed: the table decides.
    const uint32_t number = tableIndex - 1;
    const uint32_t blocks = number == 0 ? m_initialCount : m_growCount;
    const uint32_t first =
        number == 0 ? 1 : uint32_t(1 + uint64_t(m_initialCount) + uint64_t(number - 1) * m_growCount);
    unsigned char* block = firstBlockOf(raw);
    for (uint32_t i = 0; i < blocks; ++i, block += m_stride) {
        const uint32_t next = i + 1 < blocks ? first + i + 1 : 0;
        new (block) std::atomic<uint32_t>(next);
    }
    std::atomic<uint32_t>* last = reinterpret_cast<std::atomic<uint32_t>*>(block - m_stride);
    // The chunk's blocks are already chained in rising order; only the last link is open and takes
    // the old head.
    m_free.pushChain(first, [last](uint32_t head) { last->store(head, std::memory_order_relaxed); });
    return true;
}

// Loops because other threads may take all the new blocks before this one pops again.
void* RegularAllocator::allocate()
{
    if (!m_initialised) throw std::bad_alloc();
    for (;;) {
        const uint32_t index =
            m_free.pop([this](uint32_t i) { return headerAt(i)->load(std::memory_order_relaxed); });
        if (index) {
            // In use, the header holds the block's own index for release.
            headerAt(index)->store(index, std::memory_order_relaxed);
            return blockAt(index) + m_blockHeaderSize;
        }
        if (!addChunk()) throw std::bad_alloc();
    }
}

// Does not grow the pool: an empty free list or an uninitialised pool gives null instead of an
// exception.
void* RegularAllocator::tryAllocate()
{
    if (!m_initialised) return nullptr;
    const uint32_t index = m_free.pop([this](uint32_t i) { return headerAt(i)->load(std::memory_order_relaxed); });
    if (!index) return nullptr;
    headerAt(index)->store(index, std::memory_order_relaxed);
    return blockAt(index) + m_blockHeaderSize;
}

void RegularAllocator::release(void* memory)
{
    if (!memory) return;
    auto* header = reinterpret_cast<std::atomic<uint32_t>*>(static_cast<unsigned char*>(memory) -
                                                           m_blockHeaderSize);
    // Must be read before the push replaces it with a link. The block goes back as a chain of one,
    // its header being both first and last.
    const uint32_t index = header->load(std::memory_order_relaxed);
    m_free.pushChain(index, [header](uint32_t head) { header->store(head, std::memory_order_relaxed); });
}

// No other thread may use the pool during this call, and blocks still held become invalid.
void RegularAllocator::freeBlocks()
{
    m_chunks.clear(); // frees each chunk's memory
    m_free.init();
    m_initialised = false;
}

} // namespace Atomic

// Returns null on failure instead of throwing. Size 0 becomes 1, since posix_memalign may give
// null for 0, which would look like a failure.
void* alignedOperatorNew(size_t size)
{
    void* memory = nullptr;
    if (posix_memalign(&memory, 16, size ? size : 1) != 0) return nullptr;
    return memory;
}

void alignedOperatorDelete(void* memory) { std::free(memory); }

} // namespace Hcy::GP
