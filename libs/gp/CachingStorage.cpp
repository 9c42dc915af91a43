#include "libs/gp/CachingStorage.h"

namespace Hcy::GP {

CachingStorage::~CachingStorage()
{
    close();
}

bool CachingStorage::open(uint32_t cacheSize, IStorage* inner, bool ownsInner)
{
    close();
    if (!inner) return false;
    if (!m_cache.allocate(1, cacheSize)) {
        if (ownsInner) delete inner;
        return false;
    }
    m_inner = inner;
    m_ownsInner = ownsInner;
    m_mode = inner->mode();
    m_state = StorageGood;
    return true;
}

bool CachingStorage::flush(uint32_t limit)
{
    if (!m_inner) return m_cache.usedCount() == 0;
    uint32_t k = m_cache.usedCount();
    if (limit != 0 && limit < k) k = limit;
    while (k > 0) {
        uint32_t run = m_cache.contiguousUsed();
        uint32_t ask = k < run ? k : run;
        uint32_t written = m_inner->write(m_cache.channel(0) + m_cache.readIndex(), ask);
        m_cache.consume(written);
        k -= written;
        if (written < ask) return false;
    }
    return true;
}

bool CachingStorage::close()
{
    bool ok = m_inner ? flush(0) : true;
    m_cache.free();
    if (m_ownsInner) delete m_inner;
    m_inner = nullptr;
    m_ownsInner = false;
    m_mode = StorageModeNone;
    m_state = StorageClosed;
    return ok;
}

uint32_t CachingStorage::putInCache(const unsigned char* data, uint32_t count)
{
    const unsigned char* sources[1] = {data};
    return m_cache.write(sources, count);
}

uint32_t CachingStorage::write(const void* data, uint32_t count)
{
    if (!m_inner || !isGood()) return 0;
    const auto* bytes = static_cast<const unsigned char*>(data);
    const uint32_t capacity = m_cache.capacity();
    if (count > m_cache.freeCount()) {
        if (!flush(count < capacity ? count : capacity)) {
            m_state = StorageFailed;
            return 0;
        }
    }
    uint32_t toCache = count;
    if (count > capacity) {
        // Too large for the cache: everything but its last capacity bytes
        // goes straight through, behind what was cached before.
        uint32_t direct = count - capacity;
        uint32_t written = m_inner->write(bytes, direct);
        if (written < direct) {
            m_state = StorageFailed;
            return written;
        }
        bytes += direct;
        toCache = capacity;
    }
    uint32_t taken = putInCache(bytes, toCache);
    if (taken < toCache) m_state = StorageFailed;
    return count - (toCache - taken);
}

uint32_t CachingStorage::read(void* buffer, uint32_t count)
{
    if (!m_inner || !isGood()) return 0;
    // Reading behind bytes still cached would see the file as it was before
    // them; write them out first so reads follow the written data.
    if (!flush(0)) {
        m_state = StorageFailed;
        return 0;
    }
    return m_inner->read(buffer, count);
}

int64_t CachingStorage::getPosition64()
{
    if (!m_inner || !isOpen()) return -1;
    return m_inner->getPosition64();
}

void CachingStorage::seek64(int64_t offset, int origin)
{
    if (!m_inner) return;
    if (!flush(0)) {
        m_state = StorageFailed;
        return;
    }
    m_inner->seek64(offset, origin);
    // A storage failed by an earlier short write recovers with a seek that
    // the inner storage carried out.
    if (m_state == StorageFailed && m_inner->isGood()) m_state = StorageGood;
}

} // namespace Hcy::GP
