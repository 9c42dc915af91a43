/*
 * Presents part of another storage as a storage of its own, with positions counted from the
 * window's start. open() attaches the inner storage; reads, writes and seeks then move that
 * storage's own position, as none is kept here. The window has a separate state: once open, a
 * short write or a seek changes it, while a read leaves it alone.
 */
#include "libs/gp/RangeStorage.h"

namespace Hcy::GP {

RangeLimitingStorage::~RangeLimitingStorage()
{
    close();
}

bool RangeLimitingStorage::open(uint32_t windowStart, uint32_t windowLength, IStorage* inner, bool ownsInner)
{
    close();
    if (!inner) return false;
    m_inner = inner;
    m_ownsInner = ownsInner;
    m_start = windowStart;
    m_length = windowLength;
    m_mode = inner->mode();
    m_state = StorageGood;
    uint32_t at = inner->getPosition();
    // The end itself counts as inside: start 100 and length 50 accept 100 to 150. The sum is made
    // in 64 bits because start plus length can pass 32 bits.
    bool inside = inner->isOpen() && at >= m_start
                  && (m_length == 0 || uint64_t(at) <= uint64_t(m_start) + m_length);
    if (!inside) {
        close();
        return false;
    }
    return true;
}

void RangeLimitingStorage::close()
{
    if (m_ownsInner) delete m_inner;
    m_inner = nullptr;
    m_ownsInner = false;
    m_mode = StorageModeNone;
    m_state = StorageClosed;
}

uint32_t RangeLimitingStorage::read(void* buffer, uint32_t count)
{
    if (!m_inner || !isGood()) return 0;
    if (m_length != 0) {
        uint32_t at = m_inner->getPosition();
        uint64_t end = uint64_t(m_start) + m_length;
        if (at < m_start || at > end) return 0;
        // With start 100 and length 50, a read of 20 at inner position 140 is cut to 10, and one
        // at 150 to 0.
        if (at + uint64_t(count) > end) count = uint32_t(end - at);
        if (count == 0) return 0;
    }
    return m_inner->read(buffer, count);
}

uint32_t RangeLimitingStorage::write(const void* data, uint32_t count)
{
    if (!m_inner || !isGood()) return 0;
    uint32_t n = m_inner->write(data, count);
    if (n < count) m_state = StorageFailed;
    return n;
}

int64_t RangeLimitingStorage::getPosition64()
{
    if (!m_inner || !isOpen()) return -1;
    uint32_t at = m_inner->getPosition();
    if (at < m_start) return -1;
    if (m_length != 0 && uint64_t(at) > uint64_t(m_start) + m_length) return -1;
    return int64_t(at) - int64_t(m_start);
}

void RangeLimitingStorage::seek64(int64_t offset, int origin)
{
    if (!m_inner) return;
    if (offset < 0 && origin != SeekFromCurrent) {
        m_state = StorageFailed;
        return;
    }
    switch (origin) {
    case SeekFromStart: m_inner->seek64(int64_t(m_start) + offset, SeekFromStart); break;
    case SeekFromCurrent: m_inner->seek64(offset, SeekFromCurrent); break;
    case SeekFromEnd:
        if (m_length != 0) {
            if (offset > int64_t(m_length)) {
                m_state = StorageFailed;
                return;
            }
            // Start 100, length 50 and offset 10 give inner position 140.
            m_inner->seek64(int64_t(m_start) + m_length - offset, SeekFromStart);
        } else {
            // Counted back from the end, like the windowed form.
            m_inner->seek64(-offset, SeekFromEnd);
        }
        break;
    default: m_state = StorageFailed; return;
    }
    int32_t inner = m_inner->state();
    if (inner == StorageClosed || inner == StorageAtEnd || inner == StorageFailed) {
        m_state = inner;
        return;
    }
    // The inner seek may have succeeded and still left the window; getPosition64() then gives -1.
    int64_t relative = getPosition64();
    if (relative < 0) m_state = StorageFailed;
    else if (m_length != 0 && relative == int64_t(m_length)) m_state = StorageAtEnd;
    else m_state = StorageGood;
}

} // namespace Hcy::GP
