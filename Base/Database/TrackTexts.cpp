#include "Base/Database/TrackTexts.h"

#include <algorithm>
#include <mutex>
#include <string_view>
#include <unordered_map>

using Hcy::GP::String;

namespace {

// The places an array of `count` pointers has: an odd number, so that the
// array fills its heap chunk (a chunk holds 3, 5, 7, ... pointers) and only
// every second new slot moves the array.
uint32_t capacityFor(uint32_t count) { return count == 0 ? 0 : (count | 1u); }

} // namespace

// The index of the pooled nodes: keys are views of the nodes' own texts,
// which never move. Made once and never destroyed, so that tracks released
// while the process ends still find it.
struct TrackTextPool {
    std::mutex lock;
    std::unordered_map<std::u16string_view, void*> nodes;

    static TrackTextPool& instance()
    {
        static TrackTextPool* pool = new TrackTextPool;
        return *pool;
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
    std::lock_guard<std::mutex> hold(pool.lock);
    const auto found = pool.nodes.find(std::u16string_view(value));
    if (found != pool.nodes.end()) {
        Node* node = static_cast<Node*>(found->second);
        addRef(node);
        return node;
    }
    Node* node = new Node;
    node->text = value;
    node->pooled = true;
    pool.nodes.emplace(std::u16string_view(node->text), node);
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
        pool.nodes.erase(std::u16string_view(node->text));
    }
    delete node;
}

size_t TrackTexts::pooledCount()
{
    TrackTextPool& pool = TrackTextPool::instance();
    std::lock_guard<std::mutex> hold(pool.lock);
    return pool.nodes.size();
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
