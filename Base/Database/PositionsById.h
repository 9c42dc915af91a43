#pragma once
// The id -> position map of an indexed table: one small number per entry id
// (position + 1, 0 for an id without a value), in a dense array indexed by
// the id.
//
// Every indexed table has one, sized to the collection's highest id, while
// most tables hold few distinct values: two for a flag, a few dozen genres
// or ratings, some thousands of artists. Four bytes per id in each of some
// forty tables came to about 15 MB at 100,000 tracks, most of it zero high
// bytes. So the array holds its numbers in the narrowest width that fits the
// largest number stored so far (one, two or four bytes) and widens, once
// and in one pass, when a larger number comes. It never narrows: a table
// keeps the width its largest value needed.
//
// Not thread-safe: the owning table guards it with its own lock.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

class PositionsById {
public:
    // The ids the array covers (the highest id set + 1, or more).
    size_t size() const { return m_size; }
    // The number stored for the id; 0 for ids beyond size().
    uint32_t get(uint32_t id) const
    {
        if (id >= m_size) return 0;
        const uint8_t* at = m_bytes.data() + size_t(id) * m_width;
        switch (m_width) {
            case 1: return *at;
            case 2: {
                uint16_t v;
                std::memcpy(&v, at, 2);
                return v;
            }
            default: {
                uint32_t v;
                std::memcpy(&v, at, 4);
                return v;
            }
        }
    }
    // Stores the number; the array grows to cover the id (new ids hold 0)
    // and widens when the number does not fit.
    void set(uint32_t id, uint32_t value)
    {
        if (value > maxOf(m_width)) widen(widthFor(value));
        if (id >= m_size) {
            // A 0 for an id not covered is already what get answers.
            if (value == 0) return;
            cover(size_t(id) + 1);
        }
        uint8_t* at = m_bytes.data() + size_t(id) * m_width;
        switch (m_width) {
            case 1: *at = uint8_t(value); break;
            case 2: {
                const uint16_t v = uint16_t(value);
                std::memcpy(at, &v, 2);
                break;
            }
            default: std::memcpy(at, &value, 4); break;
        }
    }
    void clear()
    {
        m_bytes.clear();
        m_bytes.shrink_to_fit();
        m_size = 0;
        m_width = 1;
    }
    // Bytes a number takes now (1, 2 or 4).
    uint32_t width() const { return m_width; }
    void shrinkToFit()
    {
        m_bytes.resize(m_size * m_width);
        m_bytes.shrink_to_fit();
    }

private:
    // Growth as the tables' other containers grow: doubling from a small
    // start, then steps of 8,192 ids, so that indexing a collection one id
    // at a time copies the array only now and then.
    static constexpr size_t kGrowthStep = 8192;
    static constexpr size_t kSmallestRoom = 16;

    static uint32_t maxOf(uint32_t width) { return width == 1 ? 0xFFu : width == 2 ? 0xFFFFu : 0xFFFFFFFFu; }
    static uint32_t widthFor(uint32_t value) { return value <= 0xFFu ? 1 : value <= 0xFFFFu ? 2 : 4; }

    void cover(size_t ids)
    {
        const size_t bytes = ids * m_width;
        if (m_bytes.capacity() < bytes) {
            const size_t room =
                ids <= kGrowthStep ? std::max(kSmallestRoom, std::bit_ceil(ids)) : ids - 1 + kGrowthStep;
            m_bytes.reserve(room * m_width);
        }
        m_bytes.resize(bytes, 0);
        m_size = ids;
    }

    void widen(uint32_t width)
    {
        std::vector<uint8_t> wider;
        wider.reserve(std::max(m_bytes.capacity() / m_width, m_size) * width);
        wider.resize(m_size * width, 0);
        for (size_t id = 0; id < m_size; ++id) {
            const uint32_t v = get(uint32_t(id));
            uint8_t* at = wider.data() + id * width;
            if (width == 2) {
                const uint16_t narrow = uint16_t(v);
                std::memcpy(at, &narrow, 2);
            } else {
                std::memcpy(at, &v, 4);
            }
        }
        m_bytes.swap(wider);
        m_width = width;
    }

    std::vector<uint8_t> m_bytes;
    size_t m_size = 0;
    uint32_t m_width = 1;
};
