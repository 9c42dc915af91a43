/*
 * Keeps a sliding window of items in a ring of slots without ever moving an item. An extension
 * first shrinks the valid window to make room, then announces a larger pending one; writes fill
 * the pending slots, and a commit, partial commit or revert makes the two windows equal again.
 * Readers test an index against the valid window before they touch its slot.
 */
#include "Base/Audio/Streams/FrameRingBuffer.h"

#include <algorithm>
#include <cstring>
#include <new>

FrameRingBuffer::~FrameRingBuffer() = default;

bool FrameRingBuffer::allocate(uint32_t itemSize, int32_t capacity)
{
    m_storage.reset();
    m_itemSize = 0;
    m_capacity = 0;
    // Emptying both windows before the size check means a refused or failed allocation leaves no
    // index valid.
    reset(0);
    if (itemSize == 0 || capacity <= 0) return false;
    m_storage.reset(new (std::nothrow) uint8_t[size_t(itemSize) * size_t(capacity)]);
    if (!m_storage) return false;
    m_itemSize = itemSize;
    m_capacity = capacity;
    return true;
}

void FrameRingBuffer::reset(int32_t first)
{
    m_valid.store(pack(first, 0), std::memory_order_release);
    m_pending.store(pack(first, 0), std::memory_order_release);
    m_lastWritten.store(first, std::memory_order_release);
}

int32_t FrameRingBuffer::extendForward(int32_t n)
{
    n = std::clamp(n, 0, m_capacity);
    const uint64_t valid = m_valid.load(std::memory_order_acquire);
    int32_t validFirst = first(valid);
    int32_t validCount = count(valid);
    int32_t pendingCount = validCount + n;
    // With capacity 8, items 10..15 valid and n = 4, the valid window shrinks to 12..15, pending
    // becomes 12..19 and 16 is returned.
    if (pendingCount > m_capacity) {
        // The oldest items give their slots to the new ones.
        validFirst += validCount + n - m_capacity;
        validCount = m_capacity - n;
        pendingCount = m_capacity;
    }
    // The valid window shrinks before pending grows, so an item stops being readable before its
    // slot is open to writes.
    m_valid.store(pack(validFirst, validCount), std::memory_order_release);
    m_pending.store(pack(validFirst, pendingCount), std::memory_order_release);
    m_lastWritten.store(validFirst, std::memory_order_release);
    return validFirst + validCount;
}

int32_t FrameRingBuffer::extendBackward(int32_t n)
{
    n = std::clamp(n, 0, m_capacity);
    const uint64_t valid = m_valid.load(std::memory_order_acquire);
    const int32_t validFirst = first(valid);
    int32_t validCount = count(valid);
    int32_t pendingCount = validCount + n;
    // With capacity 8, items 10..15 valid and n = 4, valid shrinks to 10..13, pending becomes
    // 6..13 and 6 is returned.
    if (pendingCount > m_capacity) {
        // The newest items give their slots to the ones before the window.
        validCount = m_capacity - n;
        pendingCount = m_capacity;
    }
    const int32_t pendingFirst = validFirst - n;
    m_valid.store(pack(validFirst, validCount), std::memory_order_release);
    m_pending.store(pack(pendingFirst, pendingCount), std::memory_order_release);
    m_lastWritten.store(pendingFirst, std::memory_order_release);
    return pendingFirst;
}

void FrameRingBuffer::commit() { m_valid.store(m_pending.load(std::memory_order_acquire), std::memory_order_release); }

void FrameRingBuffer::revert()
{
    // The pending first index must be read before the next line overwrites it.
    m_lastWritten.store(pendingFirst(), std::memory_order_release);
    m_pending.store(m_valid.load(std::memory_order_acquire), std::memory_order_release);
}

void FrameRingBuffer::commitPartial()
{
    const int32_t cursor = m_lastWritten.load(std::memory_order_acquire);
    const int32_t start = pendingFirst();
    if (cursor == start) {
        // Nothing arrived: the valid window and the cursor stay.
        m_pending.store(m_valid.load(std::memory_order_acquire), std::memory_order_release);
        return;
    }
    // The count comes from the cursor alone, so items must arrive in ascending order without gaps.
    // Pending 12..19 with the cursor at 18 keeps 12..17; after a backward extension to 6..13, a
    // cursor at 8 keeps only 6..7 and drops the older items.
    const int64_t distance = int64_t(cursor) - int64_t(start);
    const int32_t n = int32_t(distance < 0 ? -distance : distance);
    const uint64_t window = pack(start, n);
    // Pending first, so the owner never sees a valid window that the
    // pending one does not cover.
    m_pending.store(window, std::memory_order_release);
    m_valid.store(window, std::memory_order_release);
}

bool FrameRingBuffer::isValid(int32_t index) const { return contains(m_valid.load(std::memory_order_acquire), index); }

bool FrameRingBuffer::isPending(int32_t index) const
{
    return contains(m_pending.load(std::memory_order_acquire), index);
}

int32_t FrameRingBuffer::framesAhead(int32_t index) const
{
    const uint64_t valid = m_valid.load(std::memory_order_acquire);
    const int64_t end = int64_t(first(valid)) + count(valid);
    // An index before the window counts the gap too: with 12..15 valid, index 10 gives 6.
    return index >= end ? 0 : int32_t(end - index);
}

int32_t FrameRingBuffer::distanceFromStart(int32_t index) const
{
    const int32_t start = validFirst();
    if (start <= 0) return kNothingBefore;
    return index < start ? 0 : index - start;
}

int32_t FrameRingBuffer::distanceOutside(int32_t index) const
{
    const uint64_t valid = m_valid.load(std::memory_order_acquire);
    const int32_t start = first(valid);
    const int64_t end = int64_t(start) + count(valid);
    if (index < start) return index - start;
    if (index < end) return 0;
    // The end is exclusive, so with 12..15 valid, 16 still gives 0 and 17 gives 1.
    return int32_t(index - end);
}

uint8_t* FrameRingBuffer::slot(int32_t index) const
{
    // Needs a nonzero capacity, which callers ensure by testing the storage first. The remainder
    // keeps the sign of the index: with capacity 8, -3 becomes slot 5.
    int32_t at = index % m_capacity;
    if (at < 0) at += m_capacity;
    return m_storage.get() + size_t(at) * m_itemSize;
}

void FrameRingBuffer::write(int32_t first, const uint8_t* data, int32_t count)
{
    if (!m_storage || !data) return;
    const uint64_t pending = m_pending.load(std::memory_order_acquire);
    for (int32_t i = 0; i < count; ++i, data += m_itemSize) {
        const int32_t index = first + i;
        if (!contains(pending, index)) continue;
        std::memcpy(slot(index), data, m_itemSize);
        // Moved only after the copy, so the cursor never counts an item that is not yet stored.
        m_lastWritten.store(index + 1, std::memory_order_release);
    }
}

bool FrameRingBuffer::read(int32_t index, uint8_t* out) const
{
    if (const uint8_t* item = validItem(index)) {
        std::memcpy(out, item, m_itemSize);
        return true;
    }
    // Before a successful allocation the item size is 0 and out stays untouched.
    if (m_itemSize) std::memset(out, 0, m_itemSize);
    return false;
}

const uint8_t* FrameRingBuffer::validItem(int32_t index) const
{
    if (!m_storage || !isValid(index)) return nullptr;
    return slot(index);
}
