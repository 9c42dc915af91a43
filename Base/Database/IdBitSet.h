#pragma once
// A set of location ids as one bit per id. Location ids are handed out
// densely from 1, so a collection's ids fit a few kilobytes of bits: a
// search that matches thousands of entries marks bits instead of building a
// tree node per id, an intersection is a word-wise and, and a membership
// test is one load.

#include <bit>
#include <cstdint>
#include <vector>

class IdBitSet {
public:
    // Room for ids below `limit` without growing.
    void reserveIds(uint32_t limit)
    {
        const size_t words = (size_t(limit) + 63) / 64;
        if (m_words.size() < words) m_words.resize(words, 0);
    }
    void insert(uint32_t id)
    {
        const size_t word = id >> 6;
        if (word >= m_words.size()) m_words.resize(word + 1, 0);
        m_words[word] |= uint64_t(1) << (id & 63);
    }
    bool contains(uint32_t id) const
    {
        const size_t word = id >> 6;
        return word < m_words.size() && ((m_words[word] >> (id & 63)) & 1) != 0;
    }
    // Keeps the ids that `other` holds too.
    void intersectWith(const IdBitSet& other)
    {
        for (size_t w = 0; w < m_words.size(); ++w) m_words[w] &= w < other.m_words.size() ? other.m_words[w] : 0;
    }
    // Drops the ids that `other` holds.
    void subtract(const IdBitSet& other)
    {
        const size_t shared = m_words.size() < other.m_words.size() ? m_words.size() : other.m_words.size();
        for (size_t w = 0; w < shared; ++w) m_words[w] &= ~other.m_words[w];
    }
    // Adds the ids that `other` holds.
    void unite(const IdBitSet& other)
    {
        if (m_words.size() < other.m_words.size()) m_words.resize(other.m_words.size(), 0);
        for (size_t w = 0; w < other.m_words.size(); ++w) m_words[w] |= other.m_words[w];
    }
    size_t count() const
    {
        size_t n = 0;
        for (uint64_t word : m_words) n += size_t(std::popcount(word));
        return n;
    }
    bool empty() const
    {
        for (uint64_t word : m_words)
            if (word) return false;
        return true;
    }
    void clear() { m_words.clear(); }
    // The bits as words (id i is bit i % 64 of word i / 64), for a loop
    // that tests many ids without a call per test.
    const uint64_t* words() const { return m_words.data(); }
    size_t wordCount() const { return m_words.size(); }
    // Calls fn(id) for every id, ascending.
    template <class Fn>
    void forEach(Fn&& fn) const
    {
        for (size_t w = 0; w < m_words.size(); ++w)
            for (uint64_t word = m_words[w]; word; word &= word - 1)
                fn(uint32_t(w * 64 + size_t(std::countr_zero(word))));
    }

private:
    std::vector<uint64_t> m_words;
};
