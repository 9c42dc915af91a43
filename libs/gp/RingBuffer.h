#pragma once
// RingBuffer<T>: a multi-channel ring buffer; all channels share one read
// and one write index, both in 0..capacity.
//
//   empty  r = w = 0
//   full   r = w with r != 0, or r = 0 with w = capacity
// After writing k elements w advances and wraps to 0 on reaching the
// capacity, but only while r != 0 (with r = 0 it stays at capacity, which
// reads as full). After consuming k elements r advances; when it reaches w
// both reset to 0, else it wraps to 0 on reaching the capacity.
//
// No locking: one thread at a time; users that share one provide the
// protection. Transfers are at most two block copies per channel.

#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>

namespace Hcy::GP {

template <typename T>
class RingBuffer {
    static_assert(std::is_trivially_copyable_v<T>, "elements are moved by block copies");

public:
    RingBuffer() = default;
    RingBuffer(const RingBuffer&) = delete;
    RingBuffer& operator=(const RingBuffer&) = delete;
    virtual ~RingBuffer() { free(); }

    // Frees the old buffers, zeroes both indices and allocates one buffer of
    // capacity elements per channel. False (buffer left empty) when the
    // allocation fails.
    bool allocate(uint32_t channelCount, uint32_t capacity)
    {
        free();
        m_channelCount = channelCount;
        if (channelCount == 0) return true;
        m_channels = new (std::nothrow) T*[channelCount]();
        if (!m_channels) return false;
        for (uint32_t c = 0; c < channelCount; ++c) {
            m_channels[c] = new (std::nothrow) T[capacity == 0 ? 1 : capacity]();
            if (!m_channels[c]) {
                free();
                return false;
            }
        }
        m_capacity = capacity;
        return true;
    }

    // Frees every channel buffer and the array; zeroes capacity and indices.
    // The channel count is kept.
    void free()
    {
        if (m_channels) {
            for (uint32_t c = 0; c < m_channelCount; ++c) delete[] m_channels[c];
            delete[] m_channels;
            m_channels = nullptr;
        }
        m_capacity = 0;
        m_readIndex = 0;
        m_writeIndex = 0;
    }

    // Stores up to count elements of each channel's source (sources holds
    // one pointer per channel); returns the elements stored per channel.
    uint32_t write(const T* const* sources, uint32_t count)
    {
        uint32_t k1 = count < contiguousFree() ? count : contiguousFree();
        if (k1 == 0) return 0;
        uint32_t at = m_writeIndex == m_capacity ? 0 : m_writeIndex;
        for (uint32_t c = 0; c < m_channelCount; ++c)
            std::memcpy(m_channels[c] + at, sources[c], size_t(k1) * sizeof(T));
        advanceWrite(k1);
        uint32_t k2 = 0;
        if (k1 < count) {
            uint32_t space = contiguousFree();
            k2 = count - k1 < space ? count - k1 : space;
            if (k2 > 0) {
                for (uint32_t c = 0; c < m_channelCount; ++c)
                    std::memcpy(m_channels[c], sources[c] + k1, size_t(k2) * sizeof(T));
                advanceWrite(k2);
            }
        }
        return k1 + k2;
    }

    // Copies up to count elements per channel out (destinations holds one
    // pointer per channel) and consumes them; returns the elements copied.
    uint32_t read(T* const* destinations, uint32_t count)
    {
        uint32_t done = 0;
        while (done < count) {
            uint32_t run = contiguousUsed();
            if (run == 0) break;
            uint32_t k = count - done < run ? count - done : run;
            for (uint32_t c = 0; c < m_channelCount; ++c)
                std::memcpy(destinations[c] + done, m_channels[c] + m_readIndex, size_t(k) * sizeof(T));
            consume(k);
            done += k;
        }
        return done;
    }

    // Consumes count elements (at most the used ones) at the read index.
    void consume(uint32_t count)
    {
        while (count > 0) {
            uint32_t run = contiguousUsed();
            if (run == 0) return;
            uint32_t k = count < run ? count : run;
            m_readIndex += k;
            count -= k;
            if (m_readIndex == m_writeIndex) {
                m_readIndex = 0;
                m_writeIndex = 0;
            } else if (m_readIndex >= m_capacity) {
                m_readIndex = 0;
            }
        }
    }

    bool isEmpty() const { return m_readIndex == 0 && m_writeIndex == 0; }
    bool isFull() const
    {
        return (m_readIndex == m_writeIndex && m_readIndex != 0)
               || (m_readIndex == 0 && m_writeIndex == m_capacity && m_capacity != 0);
    }
    uint32_t usedCount() const
    {
        if (m_writeIndex > m_readIndex) return m_writeIndex - m_readIndex;
        if (isEmpty()) return 0;
        if (m_writeIndex < m_readIndex || isFull()) return m_capacity - m_readIndex + m_writeIndex;
        return 0;
    }
    uint32_t freeCount() const { return m_capacity - usedCount(); }
    // Free elements from the write index without wrapping.
    uint32_t contiguousFree() const
    {
        if (isFull()) return 0;
        // A write index left at the capacity (while the read index was 0)
        // continues at 0 once the reader has moved on.
        uint32_t w = (m_writeIndex == m_capacity && m_readIndex != 0) ? 0 : m_writeIndex;
        if (w < m_readIndex) return m_readIndex - w;
        return m_capacity - w;
    }
    // Used elements from the read index without wrapping.
    uint32_t contiguousUsed() const
    {
        if (m_writeIndex > m_readIndex) return m_writeIndex - m_readIndex;
        if (isEmpty()) return 0;
        return m_capacity - m_readIndex;
    }

    uint32_t readIndex() const { return m_readIndex; }
    uint32_t writeIndex() const { return m_writeIndex; }
    uint32_t capacity() const { return m_capacity; }
    uint32_t channelCount() const { return m_channelCount; }
    T* channel(uint32_t index) const { return m_channels && index < m_channelCount ? m_channels[index] : nullptr; }

    // Places both indices, for readers and writers that work on the buffers
    // in place. Both must lie in 0..capacity.
    void setIndices(uint32_t readIndex, uint32_t writeIndex)
    {
        m_readIndex = readIndex <= m_capacity ? readIndex : m_capacity;
        m_writeIndex = writeIndex <= m_capacity ? writeIndex : m_capacity;
    }

private:
    void advanceWrite(uint32_t k)
    {
        if (m_writeIndex == m_capacity && m_readIndex != 0) m_writeIndex = 0;
        m_writeIndex += k;
        if (m_writeIndex >= m_capacity && m_readIndex != 0) m_writeIndex = 0;
    }

    uint32_t m_readIndex = 0;
    uint32_t m_writeIndex = 0;
    uint32_t m_capacity = 0;
    uint32_t m_channelCount = 0;
    T** m_channels = nullptr;
};

} // namespace Hcy::GP
