#pragma once
// Lock-free LIFO of items held in nodes taken from a pool filled in advance.
// Push and pop never lock and, while the pool has free nodes, never allocate:
// the hand-over between the audio thread and every other thread.
//
//     PreAllocatedAtomicStack<Msg> stack;
//     stack.setGrowthMode(PreAllocatedAtomicStack<Msg>::GrowDouble);
//     stack.reserve(64);                 // at construction, off the audio thread
//     stack.push(msg);                   // any thread
//     stack.drainInOrder([](Msg& m) {}); // oldest first
//
// What a push does when no node is free is the growth mode: GrowDouble adds
// as many nodes as the pool holds (one while it holds 0 or 1), GrowByOne adds
// one, GrowNever (the default) drops the item without a sign. Growing
// allocates on the pushing thread.
//
// Items are copied (or moved) in; pop moves them out and leaves the node's item
// default-constructed, so a popped item holds no resources in the pool.
// The destructor frees every node.

#include <atomic>
#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>

#include "libs/gp/LockFreeStack.h"

namespace Hcy::GP {

template <class T>
class PreAllocatedAtomicQueue;

// kHeadsApart puts the item list's head on a cache line of its own. A stack
// changes both heads in every push and pop, so by default they share one line
// (one transfer between cores per operation instead of two: measured about 3x
// the rate with one pusher and one popper). The queue's producer side keeps them
// apart: its consumer takes the item list only when it runs dry.
template <class T, bool kHeadsApart = false>
class PreAllocatedAtomicStack {
public:
    enum GrowthMode : int32_t { GrowDouble = 1, GrowByOne = 2, GrowNever = 3 };

    // Nodes are not padded to a cache line: the queue's consumer walks whole
    // chains, and two small nodes per line halve its misses (measured).
    struct Node : LockFreeLink {
        LockFreeStack* home = nullptr; // the free list the node returns to
        T item{};
    };

    PreAllocatedAtomicStack() : m_free(&m_table), m_used(&m_table), m_nodes(&m_table) {}
    virtual ~PreAllocatedAtomicStack() { releaseAll(); }
    PreAllocatedAtomicStack(const PreAllocatedAtomicStack&) = delete;
    PreAllocatedAtomicStack& operator=(const PreAllocatedAtomicStack&) = delete;

    void setGrowthMode(int32_t mode) { m_growthMode = mode; }
    int32_t growthMode() const { return m_growthMode; }
    // Nodes ever added to the pool (and not released).
    int32_t total() const { return m_total.load(std::memory_order_relaxed); }

    // Adds n nodes to the pool (nothing for n <= 0). Returns how many were
    // added (fewer only when the heap refused). Allocates: never on the audio
    // thread unless growth is allowed there.
    int32_t reserve(int32_t n)
    {
        int32_t added = 0;
        for (; added < n; ++added) {
            Node* node = new (std::nothrow) Node;
            if (!node) break;
            node->index = m_nodes->add(node);
            if (node->index == 0) {
                delete node;
                break;
            }
            node->home = &m_free;
            m_free.push(node);
        }
        if (added > 0) m_total.fetch_add(added, std::memory_order_relaxed);
        return added;
    }

    // Grows by the growth mode; false when the mode refuses or the heap does.
    bool grow()
    {
        switch (m_growthMode) {
        case GrowDouble: {
            const int32_t count = total();
            return reserve(count > 1 ? count : 1) > 0;
        }
        case GrowByOne:
            return reserve(1) > 0;
        default:
            return false;
        }
    }

    // Audio thread: no allocation and no lock while a node is free.
    // Returns false when the item was dropped (no node and growth refused).
    bool push(const T& item)
    {
        Node* node = takeFreeNode();
        if (!node) return false;
        node->item = item;
        m_used.push(node);
        return true;
    }
    bool push(T&& item)
    {
        Node* node = takeFreeNode();
        if (!node) return false;
        node->item = std::move(item);
        m_used.push(node);
        return true;
    }

    // Audio thread: no allocation and no lock. Newest item first; false, with
    // `item` untouched, when empty.
    bool pop(T& item)
    {
        Node* node = static_cast<Node*>(m_used.pop());
        if (!node) return false;
        item = std::move(node->item);
        recycle(node);
        return true;
    }

    // Takes every item at once and hands each to `callback(T&)` oldest first
    // (the order of the pushes), returning each node to the pool after it.
    template <class Callback>
    void drainInOrder(Callback&& callback)
    {
        if (Node* newest = static_cast<Node*>(m_used.detachAll()))
            visitReversedChain(newest, callback, true);
    }

    // Walks a detached chain (newest first): with oldestFirst the items are
    // handled in push order, otherwise newest first; each node goes back to
    // the pool after its item. Iterative, however long the chain.
    template <class Callback>
    void visitReversedChain(Node* chain, Callback&& callback, bool oldestFirst)
    {
        if (!chain) return;
        if (oldestFirst) chain = reverseChain(chain);
        // Nodes not yet handled go back to the pool if a callback throws.
        struct Rest {
            PreAllocatedAtomicStack* self;
            Node* node;
            ~Rest()
            {
                while (node) {
                    Node* following = self->chainNext(node);
                    self->recycle(node);
                    node = following;
                }
            }
        } rest{this, chain};
        while (rest.node) {
            Node* node = rest.node;
            rest.node = chainNext(node);
            struct Recycle {
                PreAllocatedAtomicStack* self;
                Node* node;
                ~Recycle() { self->recycle(node); }
            } recycleAfter{this, node};
            callback(node->item);
        }
    }

    // Discards every item; the pool keeps its nodes.
    void transferAll()
    {
        while (Node* node = static_cast<Node*>(m_used.pop())) recycle(node);
    }

    // Frees every node and sets total to 0. Not concurrent with other use.
    void releaseAll()
    {
        freeChain(static_cast<Node*>(m_used.detachAll()));
        freeChain(static_cast<Node*>(m_free.detachAll()));
        m_total.store(0, std::memory_order_relaxed);
    }
    // The same for items that need no destruction.
    void releaseNodePools() { releaseAll(); }

    // True when no item is held.
    bool empty() const { return m_used.empty(); }

    // Walks the lists; only meaningful while no other thread uses the stack.
    int32_t countItems() const { return countChain(m_used); }
    int32_t countFreeNodes() const { return countChain(m_free); }

private:
    friend class PreAllocatedAtomicQueue<T>;

    // Shares another stack's node table so that nodes can move between the two.
    explicit PreAllocatedAtomicStack(PreAllocatedAtomicStack& tableOwner)
        : m_free(&tableOwner.m_table), m_used(&tableOwner.m_table), m_nodes(&tableOwner.m_table)
    {
    }

    // Chain walks look nodes up through m_nodes, on a line that only growth
    // writes, never through a list's table pointer beside its busy head.
    Node* chainNext(const Node* node) const { return static_cast<Node*>(LockFreeStack::nextIn(*m_nodes, node)); }
    Node* reverseChain(Node* first) const { return static_cast<Node*>(LockFreeStack::reverseChainIn(*m_nodes, first)); }

    Node* takeFreeNode()
    {
        for (;;) {
            if (Node* node = static_cast<Node*>(m_free.pop())) {
                // The queue's pushers take the free list's nodes in turn,
                // each last written by the consumer: fetch the next one
                // while this one is filled and pushed.
                if constexpr (kHeadsApart) m_nodes->prefetch(node->next.load(std::memory_order_relaxed));
                return node;
            }
            if (!grow()) return nullptr;
        }
    }

    void recycle(Node* node)
    {
        if constexpr (!std::is_trivially_destructible_v<T>) node->item = T{};
        node->home->push(node);
    }

    void freeChain(Node* node)
    {
        while (node) {
            Node* following = chainNext(node);
            delete node;
            node = following;
        }
    }

    int32_t countChain(const LockFreeStack& list) const
    {
        int32_t n = 0;
        for (const LockFreeLink* node = list.nodeAt(TaggedIndexHead::indexOf(list.headWord())); node;
             node = list.next(node))
            ++n;
        return n;
    }

    LockFreeNodeTable m_table;
    alignas(64) LockFreeStack m_free;
    alignas(kHeadsApart ? 64 : alignof(LockFreeStack)) LockFreeStack m_used;
    // Read-mostly fields start a line of their own, away from the heads.
    alignas(64) LockFreeNodeTable* m_nodes; // m_table, or the table of the stack this one shares
    int32_t m_growthMode = GrowNever;
    std::atomic<int32_t> m_total{0};
};

} // namespace Hcy::GP

using Hcy::GP::PreAllocatedAtomicStack;
