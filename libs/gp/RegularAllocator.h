#pragma once
// Fixed-block allocators: blocks of one size carved out of larger chunks and
// kept on free lists, so that an allocation is a list operation instead of a
// heap call.
//
// RegularAllocator: chunks double in size up to a byte limit; a chunk whose
// blocks all came back (other than the first) returns to the heap. Not
// thread-safe by itself: LockedRegularAllocator adds the lock.
// Atomic::RegularAllocator: lock-free from any thread; its blocks only ever
// return to its free list until freeBlocks().
//
// Every block is at least 8-byte aligned (32 with AllocAlign32).

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <new>
#include <vector>

#include "libs/gp/LockFreeStack.h"

namespace Hcy::GP {

enum RegularAllocatorFlags : uint32_t {
    AllocSingleChunk = 1, // never add a second chunk: allocation fails once the first is full
    AllocAlign32 = 4,     // every block starts on a 32-byte boundary
};

namespace DETAIL {

class RegularAllocatorBase {
public:
    RegularAllocatorBase() = default;
    virtual ~RegularAllocatorBase() = default; // derived classes call freeAll()
    RegularAllocatorBase(const RegularAllocatorBase&) = delete;
    RegularAllocatorBase& operator=(const RegularAllocatorBase&) = delete;

    // Sets the pool up and adds the first chunk; true at once when already
    // initialised. A chunk byte limit of 0 or less stands for 0x10000000.
    // False when the first chunk cannot be had.
    bool init(uint32_t blockSize, uint32_t initialCount, int32_t chunkByteLimit, uint32_t flags);
    // A block of blockSize bytes; std::bad_alloc when no chunk can be added.
    void* allocate();
    // Gives a block back (null does nothing).
    void release(void* block);
    // Returns every chunk to the heap; blocks still out become invalid.
    void freeAll();

    bool isInitialised() const { return m_initialised; }
    uint32_t blockSize() const { return m_blockSize; }
    uint32_t stride() const { return m_stride; }
    uint32_t nextChunkCount() const { return m_nextChunkCount; }
    uint32_t largestChunkCount() const { return m_largestChunkCount; }
    uint32_t maximumChunkCount() const { return m_maximumChunkCount; }
    size_t totalBytes() const { return m_totalBytes; }
    uint32_t flags() const { return m_flags; }
    // Block counts of the chunks held, in order of creation.
    std::vector<uint32_t> chunkBlockCounts() const;
    uint32_t blocksInUse() const;

protected:
    // Heap hooks: a chunk of n bytes (16-byte aligned; null or std::bad_alloc
    // when refused) and its release.
    virtual void* allocateChunk(size_t bytes) = 0;
    virtual void releaseChunk(void* chunk) = 0;

private:
    struct Chunk;
    bool addChunk();
    void returnChunk(Chunk* chunk);
    void unlinkFree(Chunk* chunk);
    void appendFree(Chunk* chunk);

    uint32_t m_blockSize = 0;
    uint32_t m_stride = 0;
    uint32_t m_nextChunkCount = 0;
    uint32_t m_largestChunkCount = 0;
    uint32_t m_maximumChunkCount = 0;
    size_t m_totalBytes = 0;
    uint32_t m_chunkHeaderSize = 0;
    uint32_t m_blockHeaderSize = 0;
    uint32_t m_flags = 0;
    bool m_initialised = false;
    Chunk* m_firstChunk = nullptr; // chunk list, in order of creation
    Chunk* m_lastChunk = nullptr;
    Chunk* m_firstFree = nullptr;  // chunks with a free block
    Chunk* m_lastFree = nullptr;
};

// Chunks as plain heap arrays.
class TURegularAllocatorWT : public RegularAllocatorBase {
public:
    ~TURegularAllocatorWT() override { freeAll(); }

protected:
    void* allocateChunk(size_t bytes) override;
    void releaseChunk(void* chunk) override;
};

class TURegularAllocator : public TURegularAllocatorWT {};

} // namespace DETAIL

class RegularAllocator : public DETAIL::TURegularAllocator {};

namespace DA {
class RegularAllocator : public DETAIL::TURegularAllocator {};
} // namespace DA

// A RegularAllocator shared between threads: every operation under its lock.
class LockedRegularAllocator {
public:
    bool init(uint32_t blockSize, uint32_t initialCount, int32_t chunkByteLimit, uint32_t flags)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_pool.init(blockSize, initialCount, chunkByteLimit, flags);
    }
    void* allocate()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_pool.allocate();
    }
    void release(void* block)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_pool.release(block);
    }
    void freeAll()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_pool.freeAll();
    }
    bool isInitialised() const
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_pool.isInitialised();
    }
    uint32_t blocksInUse() const
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_pool.blocksInUse();
    }

private:
    mutable std::mutex m_lock;
    RegularAllocator m_pool;
};

namespace Atomic {

// A chunk's raw memory, owned by its entry in the allocator's chunk table.
struct ChunkMemory {
    void* raw = nullptr;
    ChunkMemory() = default;
    ~ChunkMemory() { ::operator delete(raw); }
    ChunkMemory(const ChunkMemory&) = delete;
    ChunkMemory& operator=(const ChunkMemory&) = delete;
};

// Lock-free fixed-block allocator. Blocks are named by 32-bit indices in a
// tagged free list, so a block popped and pushed back by another thread
// between a read and the exchange is never mistaken (ABA).
class RegularAllocator {
public:
    RegularAllocator() = default;
    virtual ~RegularAllocator() { freeBlocks(); }
    RegularAllocator(const RegularAllocator&) = delete;
    RegularAllocator& operator=(const RegularAllocator&) = delete;

    // growCount 0: chunks after the first hold initialCount blocks too; with
    // AllocSingleChunk no chunk follows the first. Not concurrent with
    // other use. False when the first chunk cannot be had.
    bool init(uint32_t blockSize, uint32_t initialCount, uint32_t growCount, uint32_t flags);
    // Any thread, no lock; allocates from the heap only when the free list is
    // empty (std::bad_alloc when the heap refuses).
    void* allocate();
    // A block from the free list, or null when it is empty: never reaches
    // the heap and never throws, so the audio thread may call it.
    void* tryAllocate();
    // Any thread, no lock. Null does nothing.
    void release(void* block);
    // Returns every chunk to the heap; no block may be in use.
    void freeBlocks();

    bool isInitialised() const { return m_initialised; }
    uint32_t stride() const { return m_stride; }
    uint32_t chunkCount() const { return m_chunks.size(); }

private:
    bool addChunk();
    unsigned char* blockAt(uint32_t index) const;
    unsigned char* firstBlockOf(void* raw) const;
    std::atomic<uint32_t>* headerAt(uint32_t index) const
    {
        return reinterpret_cast<std::atomic<uint32_t>*>(blockAt(index));
    }

    bool m_initialised = false;
    uint32_t m_blockSize = 0;
    uint32_t m_stride = 0;
    uint32_t m_initialCount = 0;
    uint32_t m_growCount = 0;
    uint32_t m_blockHeaderSize = 0;
    uint32_t m_flags = 0;
    LockFreeNodeTable<ChunkMemory> m_chunks; // by chunk number + 1
    // Free blocks by global index + 1, on a cache line of its own: every
    // thread's allocate and release exchanges it.
    alignas(64) TaggedIndexHead m_free;
};

} // namespace Atomic

// Heap memory aligned to 16 bytes (DSP, effect and audio-buffer classes);
// null when the heap refuses.
void* alignedOperatorNew(size_t size);
void alignedOperatorDelete(void* memory);

} // namespace Hcy::GP
