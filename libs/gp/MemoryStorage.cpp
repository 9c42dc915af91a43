#include "libs/gp/MemoryStorage.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace Hcy::GP {

MemoryStorage::~MemoryStorage()
{
    release();
}

bool MemoryStorage::attach(int32_t mode, void* data, uint32_t size)
{
    release();
    m_owned = false;
    m_data = static_cast<unsigned char*>(data);
    m_capacity = data ? size : 0;
    m_initialised = m_capacity;
    m_step = 0;
    m_factor = 0.0f;
    m_position = 0;
    m_mode = mode;
    m_state = StorageGood;
    return true;
}

bool MemoryStorage::allocate(int32_t mode, uint32_t initialCapacity, uint32_t step)
{
    uint32_t size = initialCapacity != 0 ? initialCapacity : step;
    // calloc: bytes between the last write and a rounded capacity read as 0.
    auto* buffer = static_cast<unsigned char*>(std::calloc(size == 0 ? 1 : size, 1));
    if (!buffer) return false;
    release();
    m_owned = true;
    m_data = buffer;
    m_capacity = size;
    m_initialised = size;
    m_step = step;
    m_factor = 0.0f;
    m_position = 0;
    m_mode = mode;
    m_state = StorageGood;
    return true;
}

bool MemoryStorage::allocateGrowing(int32_t mode, uint32_t capacity, float factor)
{
    auto* buffer = static_cast<unsigned char*>(std::calloc(capacity == 0 ? 1 : capacity, 1));
    if (!buffer) return false;
    release();
    m_owned = true;
    m_data = buffer;
    m_capacity = capacity;
    m_initialised = capacity;
    m_step = 0;
    m_factor = factor;
    m_position = 0;
    m_mode = mode;
    m_state = StorageGood;
    return true;
}

void MemoryStorage::release()
{
    if (m_owned) std::free(m_data);
    m_owned = false;
    m_data = nullptr;
    m_capacity = 0;
    m_initialised = 0;
    m_step = 0;
    m_factor = 0.0f;
    m_position = 0;
    m_mode = StorageModeNone;
    m_state = StorageClosed;
}

void MemoryStorage::updateEndState()
{
    if (m_position >= m_capacity && m_state != StorageFailed && m_state != StorageClosed) m_state = StorageAtEnd;
}

uint32_t MemoryStorage::read(void* buffer, uint32_t count)
{
    if (!isGood()) return 0;
    if (uint64_t(m_position) + count > m_capacity) {
        count = m_capacity - m_position;
        m_state = StorageFailed;
    }
    if (count > 0) {
        uint32_t known = m_initialised > m_position ? m_initialised - m_position : 0;
        if (known > count) known = count;
        std::memcpy(buffer, m_data + m_position, known);
        std::memset(static_cast<unsigned char*>(buffer) + known, 0, count - known);
    }
    m_position += count;
    updateEndState();
    return count;
}

bool MemoryStorage::grow(uint64_t need)
{
    if (!m_owned || need > 0xFFFFFFFFull) return false;
    uint64_t newCapacity = m_capacity;
    if (m_step != 0) {
        newCapacity = (need + m_step - 1) / m_step * m_step;
    } else if (m_factor > 0.0f && m_capacity > 0) {
        while (newCapacity < need) {
            // The product is cut toward zero; a factor too small to add a
            // whole byte still advances, so the loop always ends.
            auto add = uint64_t(std::trunc(double(newCapacity) * double(m_factor)));
            newCapacity += add > 0 ? add : 1;
        }
    } else {
        return false;
    }
    if (newCapacity > 0xFFFFFFFFull) {
        // Rounding overshot the 32-bit range: take exactly what is needed.
        newCapacity = need;
    }
    // realloc keeps the bytes before the position (the write overwrites the
    // rest up to need) and can move large buffers without copying them.
    auto* buffer = static_cast<unsigned char*>(std::realloc(m_data, size_t(newCapacity)));
    if (!buffer) return false;
    // The rounded-up tail is not cleared here (that would touch every page
    // of a large buffer once more); read() and write() treat the bytes from
    // m_initialised on as zeros, so stale heap bytes never come out.
    m_data = buffer;
    m_capacity = uint32_t(newCapacity);
    m_state = StorageGood;
    return true;
}

uint32_t MemoryStorage::write(const void* data, uint32_t count)
{
    if (!isGood()) return 0;
    uint64_t need = uint64_t(m_position) + count;
    if (need > m_capacity && !grow(need)) {
        m_state = StorageFailed;
        count = m_capacity - m_position;
    }
    if (count > 0) {
        if (m_position > m_initialised) std::memset(m_data + m_initialised, 0, m_position - m_initialised);
        std::memcpy(m_data + m_position, data, count);
        if (m_position + count > m_initialised) m_initialised = m_position + count;
    }
    m_position += count;
    updateEndState();
    return count;
}

int64_t MemoryStorage::getPosition64()
{
    return isOpen() ? int64_t(m_position) : -1;
}

void MemoryStorage::seek64(int64_t offset, int origin)
{
    if (!isOpen()) return;
    int64_t target;
    switch (origin) {
    case SeekFromStart: target = offset; break;
    case SeekFromCurrent:
        if (!isGood()) return;
        target = int64_t(m_position) + offset;
        break;
    case SeekFromEnd: target = int64_t(m_capacity) + offset; break;
    default: m_state = StorageFailed; return;
    }
    if (target < 0 || target > int64_t(m_capacity)) {
        m_state = StorageFailed;
        return;
    }
    m_position = uint32_t(target);
    m_state = m_position == m_capacity ? StorageAtEnd : StorageGood;
}

} // namespace Hcy::GP
