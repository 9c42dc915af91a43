#pragma once
// The id -> position map of an indexed table: one small number per entry id
// (position + 1, 0 for an id without a value), in a dense array indexed by
// the id.
//
// Every indexed table has one, sized to the collection's highest id, while
// most tables hold few distinct values: two for a flag, a few dozen genres
// or ratings, some thousands of artists, and about thirty tables of a
// collection's fifty hold one value only (a field no track fills). Four
// bytes per id in each of some forty tables came to about 15 MB at 100,000
// tracks, most of it zero high bytes. So the array holds its numbers in the
// narrowest width that fits the largest number stored so far (one bit, for
// a table whose only position is 0, then one, two or four bytes) and
// widens, once and in one pass, when a larger number comes. It never
// narrows: a table keeps the width its largest value needed.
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
        switch (m_bits) {
            case 1: return (m_bytes[id >> 3] >> (id & 7)) & 1u;
            case 8: return m_bytes[id];
            case 16: {
                uint16_t v;
                std::memcpy(&v, m_bytes.data() + size_t(id) * 2, 2);
                return v;
            }
            default: {
                uint32_t v;
                std::memcpy(&v, m_bytes.data() + size_t(id) * 4, 4);
                return v;
            }
        }
    }
    // Stores the number; the array grows to cover the id (new ids hold 0)
    // and widens when the number does not fit.
    void set(uint32_t id, uint32_t value)
    {
        if (value > maxOf(m_bits)) widen(bitsFor(value));
        if (id >= m_size) {
            // A 0 for an id not covered is already what get answers.
            if (value == 0) return;
            cover(size_t(id) + 1);
        }
        switch (m_bits) {
            case 1: {
                const uint8_t bit = uint8_t(1u << (id & 7));
                if (value) m_bytes[id >> 3] |= bit;
                else m_bytes[id >> 3] &= uint8_t(~bit);
                break;
            }
            case 8: m_bytes[id] = uint8_t(value); break;
            case 16: {
                const uint16_t v = uint16_t(value);
                std::memcpy(m_bytes.data() + size_t(id) * 2, &v, 2);
                break;
            }
            default: std::memcpy(m_bytes.data() + size_t(id) * 4, &value, 4); break;
        }
    }
    void clear()
    {
        m_bytes.clear();
        m_bytes.shrink_to_fit();
        m_size = 0;
        m_bits = 1;
    }
    // Bits a number takes now (1, 8, 16 or 32).
    uint32_t bitsPerId() const { return m_bits; }
    void shrinkToFit()
    {
        m_bytes.resize(bytesFor(m_size, m_bits));
        m_bytes.shrink_to_fit();
    }
    // Bytes the array holds (its capacity).
    size_t capacityBytes() const { return m_bytes.capacity(); }

private:
    // Growth as the tables' other containers grow: doubling from a small
    // start, then steps of 8,192 ids, so that indexing a collection one id
    // at a time copies the array only now and then.
    static constexpr size_t kGrowthStep = 8192;
    static constexpr size_t kSmallestRoom = 16;

    static uint32_t maxOf(uint32_t bits)
    {
        return bits == 1 ? 1u : bits == 8 ? 0xFFu : bits == 16 ? 0xFFFFu : 0xFFFFFFFFu;
    }
    static uint32_t bitsFor(uint32_t value)
    {
        return value <= 1 ? 1 : value <= 0xFFu ? 8 : value <= 0xFFFFu ? 16 : 32;
    }
    static size_t bytesFor(size_t ids, uint32_t bits) { return bits == 1 ? (ids + 7) / 8 : ids * (bits / 8); }

    void cover(size_t ids)
    {
        const size_t bytes = bytesFor(ids, m_bits);
        if (m_bytes.capacity() < bytes) {
            const size_t room =
                ids <= kGrowthStep ? std::max(kSmallestRoom, std::bit_ceil(ids)) : ids - 1 + kGrowthStep;
            m_bytes.reserve(bytesFor(room, m_bits));
        }
        m_bytes.resize(bytes, 0);
        m_size = ids;
    }

    void widen(uint32_t bits)
    {
        const size_t room = m_bits == 1 ? m_bytes.capacity() * 8 : m_bytes.capacity() / (m_bits / 8);
        std::vector<uint8_t> wider;
        wider.reserve(bytesFor(std::max(room, m_size), bits));
        wider.resize(bytesFor(m_size, bits), 0);
        const size_t width = bits / 8;
        for (size_t id = 0; id < m_size; ++id) {
            const uint32_t v = get(uint32_t(id));
            uint8_t* at = wider.data() + id * width;
            if (width == 1) {
                *at = uint8_t(v);
            } else if (width == 2) {
                const uint16_t narrow = uint16_t(v);
                std::memcpy(at, &narrow, 2);
            } else {
                std::memcpy(at, &v, 4);
            }
        }
        m_bytes.swap(wider);
        m_bits = bits;
    }

    std::vector<uint8_t> m_bytes;
    size_t m_size = 0;
    uint32_t m_bits = 1;
};
