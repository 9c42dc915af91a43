#pragma once
// The texts of a track, held compactly.
//
// A collection of 100,000 tracks holds each track's 21 text slots, most of
// them empty, and many of the set ones repeat across tracks (one artist on
// hundreds of tracks, twenty genres, a few hundred labels). So a track keeps
// only its set texts, each as a pointer to an immutable, reference-counted
// text node: a mask of the set slots and one array of node pointers, exactly
// as long as the mask has bits. Texts of the slots that repeat are pooled:
// every track with the same value shares one node, found through a
// process-wide index. Texts that are mostly one per track (the title, the
// ISRC) get nodes of their own and skip the index. A copy of a track shares
// its source's nodes.
//
// A node's text never changes and never moves, so a reference get() returns
// stays valid while the slot keeps that value (setting another slot moves
// only the pointers). The empty text is never stored: get() returns one
// static empty String for an unset slot.
//
// A TrackTexts is changed by one thread at a time (its track's owner), like
// the rest of the track. Nodes are shared across threads: their counts are
// atomic, and the pool's index is locked while a node is looked up, added or
// removed (never on the audio thread, which neither makes nor frees tracks).

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "libs/gp/String.h"

class PooledText;

class TrackTexts {
public:
    // The 21 text attributes and two more texts of the track's file (its
    // volume id and relative folder).
    static constexpr int32_t kSlotCount = 23;

    TrackTexts() = default;
    ~TrackTexts() { clearAll(); }
    TrackTexts(const TrackTexts&) = delete;
    TrackTexts& operator=(const TrackTexts&) = delete;

    // The text of the slot (0..kSlotCount-1); the empty text when unset.
    const Hcy::GP::String& get(int32_t slot) const
    {
        if (!((m_mask >> slot) & 1u)) return emptyText();
        return m_nodes[indexOf(slot)]->text;
    }
    // Stores the value (the empty value clears the slot). False when the
    // slot already held an equal text (ordinal, case-sensitive): nothing
    // changes then.
    bool set(int32_t slot, const Hcy::GP::String& value, bool pooled);
    // The value of `from`'s slot, shared rather than copied; false when the
    // slot already held an equal text.
    bool share(int32_t slot, const TrackTexts& from);
    void clear(int32_t slot);
    void clearAll();
    // The mask of the set slots (bit n: slot n).
    uint32_t setMask() const { return m_mask; }
    // A reference to the slot's text (none for an unset slot): it keeps the
    // text alive and in place after the slot changes, for a reader that
    // views the text rather than copying it.
    PooledText holder(int32_t slot) const;

    // The pooled nodes alive now (each distinct pooled value once).
    static size_t pooledCount();
    static const Hcy::GP::String& emptyText();

private:
    friend class PooledText;
    friend struct TrackTextPool;
    struct Node {
        Hcy::GP::String text;
        std::atomic<uint32_t> refs{1};
        bool pooled = false;
    };
    static Node* acquire(const Hcy::GP::String& value, bool pooled);
    static void addRef(Node* node) { node->refs.fetch_add(1, std::memory_order_relaxed); }
    static void release(Node* node);

    uint32_t indexOf(int32_t slot) const
    {
        return uint32_t(__builtin_popcount(m_mask & ((1u << slot) - 1u)));
    }
    // Puts `node` (whose reference this takes over) into the slot.
    void place(int32_t slot, Node* node);

    uint32_t m_mask = 0;
    Node** m_nodes = nullptr;
};

// One text of the same pool, for values that repeat across many records
// (a cue's name: "AutoGrid" on every analysed track): a pointer to a shared
// node, copied by taking another reference. The empty text holds no node.
class PooledText {
public:
    PooledText() = default;
    PooledText(PooledText&& other) noexcept : m_node(other.m_node) { other.m_node = nullptr; }
    PooledText& operator=(PooledText&& other) noexcept
    {
        if (this != &other) {
            if (m_node) TrackTexts::release(m_node);
            m_node = other.m_node;
            other.m_node = nullptr;
        }
        return *this;
    }
    PooledText(const PooledText& other) : m_node(other.m_node)
    {
        if (m_node) TrackTexts::addRef(m_node);
    }
    PooledText& operator=(const PooledText& other)
    {
        if (other.m_node) TrackTexts::addRef(other.m_node);
        if (m_node) TrackTexts::release(m_node);
        m_node = other.m_node;
        return *this;
    }
    PooledText& operator=(const Hcy::GP::String& value)
    {
        if (get() == value) return *this;
        TrackTexts::Node* node = value.empty() ? nullptr : TrackTexts::acquire(value, true);
        if (m_node) TrackTexts::release(m_node);
        m_node = node;
        return *this;
    }
    ~PooledText()
    {
        if (m_node) TrackTexts::release(m_node);
    }
    const Hcy::GP::String& get() const { return m_node ? m_node->text : TrackTexts::emptyText(); }
    bool operator==(const PooledText& other) const { return m_node == other.m_node || get() == other.get(); }

private:
    friend class TrackTexts;
    // Takes another reference to the node.
    explicit PooledText(TrackTexts::Node* node) : m_node(node)
    {
        if (m_node) TrackTexts::addRef(m_node);
    }
    TrackTexts::Node* m_node = nullptr;
};

inline PooledText TrackTexts::holder(int32_t slot) const
{
    if (!((m_mask >> slot) & 1u)) return PooledText();
    return PooledText(m_nodes[indexOf(slot)]);
}
