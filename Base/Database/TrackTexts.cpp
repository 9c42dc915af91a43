#include "Base/Database/TrackTexts.h"

#include <algorithm>
#include <mutex>
#include <string_view>
#include <vector>

using Hcy::GP::String;

namespace {

// The places an array of `count` pointers has: an odd number, so that the
// array fills its heap chunk (a chunk holds 3, 5, 7, ... pointers) and only
// every second new slot moves the array.
uint32_t capacityFor(uint32_t count) { return count == 0 ? 0 : (count | 1u); }

} // namespace

// The index of the pooled nodes: an open-addressed table of (hash, node)
// pairs, linear probing, at most half full. A collection's read looks up
// about a million texts, most of them among a hundred thousand distinct
// ones: a look-up here touches one slot (its hash decides before any text
// is compared) and the one node it names, where a chained map walked a
// bucket, a list node and then the text. Made once and never destroyed, so
// that tracks released while the process ends still find it.
struct TrackTextPool {
    struct Slot {
        size_t hash = 0;
        void* node = nullptr; // null: a free slot
    };

    std::mutex lock;
    std::vector<Slot> slots;
    size_t count = 0;

    static TrackTextPool& instance()
    {
        static TrackTextPool* pool = new TrackTextPool;
        return *pool;
    }

    static size_t hashOf(std::u16string_view text) { return std::hash<std::u16string_view>()(text); }
    static const String& textOf(const void* node);

    size_t mask() const { return slots.size() - 1; }

    // The node holding `text`, or null.
    void* find(std::u16string_view text, size_t hash) const
    {
        if (slots.empty()) return nullptr;
        for (size_t i = hash & mask();; i = (i + 1) & mask()) {
            const Slot& slot = slots[i];
            if (!slot.node) return nullptr;
            if (slot.hash == hash && std::u16string_view(textOf(slot.node)) == text) return slot.node;
        }
    }

    // Adds a node whose text the table does not hold yet.
    void insert(void* node, size_t hash)
    {
        if ((count + 1) * 2 > slots.size()) grow();
        place(node, hash);
        ++count;
    }

    // Removes the node, which the table holds. The slots after it that
    // probed past its place move back, so that no look-up stops early.
    void erase(const void* node, size_t hash)
    {
        size_t hole = hash & mask();
        while (slots[hole].node != node) hole = (hole + 1) & mask();
        for (size_t next = (hole + 1) & mask(); slots[next].node; next = (next + 1) & mask()) {
            const size_t home = slots[next].hash & mask();
            // Moves back when its home is not within (hole, next], read
            // around the end of the table.
            const bool between = hole <= next ? (hole < home && home <= next) : (hole < home || home <= next);
            if (between) continue;
            slots[hole] = slots[next];
            hole = next;
        }
        slots[hole] = Slot();
        --count;
    }

private:
    void place(void* node, size_t hash)
    {
        size_t i = hash & mask();
        while (slots[i].node) i = (i + 1) & mask();
        slots[i] = Slot{hash, node};
    }

    void grow()
    {
        std::vector<Slot> old(std::max<size_t>(1024, slots.size() * 2));
        old.swap(slots);
        for (const Slot& slot : old)
            if (slot.node) place(slot.node, slot.hash);
    }
};

const String& TrackTexts::emptyText()
{
    static const String empty;
    return empty;
}

TrackTexts::Node* TrackTexts::acquire(const String& value, bool pooled)
{
    if (!pooled) {
        Node* node = new Node;
        node->text = value;
        return node;
    }
    TrackTextPool& pool = TrackTextPool::instance();
    const size_t hash = TrackTextPool::hashOf(value);
    std::lock_guard<std::mutex> hold(pool.lock);
    if (void* found = pool.find(value, hash)) {
        Node* node = static_cast<Node*>(found);
        addRef(node);
        return node;
    }
    Node* node = new Node;
    node->text = value;
    node->pooled = true;
    pool.insert(node, hash);
    return node;
}

void TrackTexts::release(Node* node)
{
    if (!node->pooled) {
        if (node->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete node;
        return;
    }
    // A pooled node reaches no count by a look-up while the index is
    // locked: the last release and the removal from the index are one step,
    // and a look-up never finds a node on its way out.
    TrackTextPool& pool = TrackTextPool::instance();
    {
        std::lock_guard<std::mutex> hold(pool.lock);
        if (node->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
        pool.erase(node, TrackTextPool::hashOf(node->text));
    }
    delete node;
}

const String& TrackTextPool::textOf(const void* node) { return static_cast<const TrackTexts::Node*>(node)->text; }

size_t TrackTexts::pooledCount()
{
    TrackTextPool& pool = TrackTextPool::instance();
    std::lock_guard<std::mutex> hold(pool.lock);
    return pool.count;
}

void TrackTexts::place(int32_t slot, Node* node)
{
    const uint32_t bit = 1u << slot;
    const uint32_t index = indexOf(slot);
    if (m_mask & bit) {
        Node* old = m_nodes[index];
        m_nodes[index] = node;
        release(old);
        return;
    }
    const uint32_t count = uint32_t(__builtin_popcount(m_mask));
    if (capacityFor(count + 1) != capacityFor(count)) {
        Node** grown = new Node*[capacityFor(count + 1)];
        std::copy(m_nodes, m_nodes + index, grown);
        std::copy(m_nodes + index, m_nodes + count, grown + index + 1);
        delete[] m_nodes;
        m_nodes = grown;
    } else {
        std::copy_backward(m_nodes + index, m_nodes + count, m_nodes + count + 1);
    }
    m_nodes[index] = node;
    m_mask |= bit;
}

bool TrackTexts::set(int32_t slot, const String& value, bool pooled)
{
    if (get(slot) == value) return false;
    if (value.empty()) {
        clear(slot);
        return true;
    }
    place(slot, acquire(value, pooled));
    return true;
}

bool TrackTexts::share(int32_t slot, const TrackTexts& from)
{
    if (!((from.m_mask >> slot) & 1u)) {
        if (get(slot).empty()) return false;
        clear(slot);
        return true;
    }
    Node* node = from.m_nodes[from.indexOf(slot)];
    if (((m_mask >> slot) & 1u) && (m_nodes[indexOf(slot)] == node || m_nodes[indexOf(slot)]->text == node->text))
        return false;
    addRef(node);
    place(slot, node);
    return true;
}

void TrackTexts::clear(int32_t slot)
{
    const uint32_t bit = 1u << slot;
    if (!(m_mask & bit)) return;
    const uint32_t index = indexOf(slot);
    const uint32_t count = uint32_t(__builtin_popcount(m_mask));
    Node* old = m_nodes[index];
    if (count == 1) {
        delete[] m_nodes;
        m_nodes = nullptr;
    } else if (capacityFor(count - 1) != capacityFor(count)) {
        Node** shrunk = new Node*[capacityFor(count - 1)];
        std::copy(m_nodes, m_nodes + index, shrunk);
        std::copy(m_nodes + index + 1, m_nodes + count, shrunk + index);
        delete[] m_nodes;
        m_nodes = shrunk;
    } else {
        std::copy(m_nodes + index + 1, m_nodes + count, m_nodes + index);
    }
    m_mask &= ~bit;
    release(old);
}

void TrackTexts::clearAll()
{
    const uint32_t count = uint32_t(__builtin_popcount(m_mask));
    for (uint32_t i = 0; i < count; ++i) release(m_nodes[i]);
    delete[] m_nodes;
    m_nodes = nullptr;
    m_mask = 0;
}
