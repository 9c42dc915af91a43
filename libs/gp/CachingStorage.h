#pragma once
// CachingStorage: a write-behind cache in front of another storage. Writes
// collect in a one-channel byte ring buffer and reach the inner storage in
// order, in few large writes; data larger than the cache bypasses it. Reads
// and positions are the inner storage's: bytes still cached are neither read
// nor counted, so owners flush before they depend on the inner storage's
// content or position. Seeking, close() and destruction flush first.

#include "libs/gp/RingBuffer.h"
#include "libs/gp/Storage.h"

namespace Hcy::GP {

class CachingStorage : public IStorage {
public:
    CachingStorage() = default;
    ~CachingStorage() override;

    // Allocates a cache of cacheSize bytes, takes the inner storage's mode,
    // state 1. False (storage closed, an owned inner storage deleted) when
    // there is no inner storage or the cache cannot be allocated.
    bool open(uint32_t cacheSize, IStorage* inner, bool ownsInner);
    // Writes cached bytes to the inner storage, all of them when limit is 0.
    // False when the inner storage took fewer bytes than asked; the rest
    // stays cached.
    bool flush(uint32_t limit = 0);
    // Flushes everything, frees the cache, deletes an owned inner storage,
    // forgets it; mode and state 0. False when cached bytes could not be
    // written out (they are lost with the cache), so an owner never takes a
    // lost tail for success.
    bool close();

    uint32_t read(void* buffer, uint32_t count) override;
    uint32_t write(const void* data, uint32_t count) override;
    int64_t getPosition64() override;
    void seek64(int64_t offset, int origin) override;

    IStorage* inner() const { return m_inner; }
    uint32_t cachedBytes() const { return m_cache.usedCount(); }
    uint32_t cacheCapacity() const { return m_cache.capacity(); }

private:
    uint32_t putInCache(const unsigned char* data, uint32_t count);

    IStorage* m_inner = nullptr;
    bool m_ownsInner = false;
    RingBuffer<unsigned char> m_cache;
};

} // namespace Hcy::GP
