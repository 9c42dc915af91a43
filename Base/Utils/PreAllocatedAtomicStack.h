#pragma once
// Lock-free LIFO of items held in nodes taken from a pool filled in advance.
// Push and pop never lock and, while the pool has a free node, never allocate:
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
// Nodes live in the stack's own LockFreeNodeTable: the first reserve sizes
// its first level, growth past the nodes built so far adds a level as large as
// all before it, and releaseAll or the destructor frees them. Reserve what is
// expected at once: nodes of the first level are the quickest to reach.

#include <atomic>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "libs/gp/LockFreeStack.h"

namespace Hcy::GP {

template <class T>
class PreAllocatedAtomicQueue;

// Nodes a single thread hands back to a pool, for any thread to take again:
// the writer fills positions in turn with a plain store each (no locked
// instruction on its path: the queue's consumer already pays one per pop for
// its guard), takers claim the oldest position with one compare-and-exchange.
// A position's slot holds the node index with the tag position + 1, so a
// taker tells a filled slot from one a lap behind.
class ReturnedNodeRing {
public:
    static constexpr uint32_t kSize = 256; // power of two
    static constexpr uint32_t kRefusalsBeforeLook = 32;

    ReturnedNodeRing() = default;
    ReturnedNodeRing(const ReturnedNodeRing&) = delete;
    ReturnedNodeRing& operator=(const ReturnedNodeRing&) = delete;

    // The writer only. False (nothing stored) when every slot holds a node
    // not yet taken.
    bool put(uint32_t index)
    {
        if (m_written - m_takenSeen >= kSize) {
            // Full when last looked. The takers' counter sits on a line they
            // keep changing, and a refused node costs only a push onto the
            // free list (which pushers leave alone while the ring has nodes):
            // look again after a run of refusals, not for every node.
            if (m_refusalsBeforeLook > 0) {
                --m_refusalsBeforeLook;
                return false;
            }
            m_takenSeen = m_taken.load(std::memory_order_acquire);
            if (m_written - m_takenSeen >= kSize) {
                m_refusalsBeforeLook = kRefusalsBeforeLook;
                return false;
            }
        }
        // A slot is written only once its previous node was taken: with
        // m_taken at or past m_takenSeen no taker can still claim it.
        m_slots[m_written % kSize].store(pack(m_written, index), std::memory_order_release);
        ++m_written;
        return true;
    }

    // Any thread. The oldest node's index, or 0 when none is there; then
    // `emptyAt` receives the position found empty (for stillEmptyAt).
    uint32_t take(uint64_t& emptyAt)
    {
        uint64_t position = m_taken.load(std::memory_order_acquire);
        ExchangeBackoff backoff;
        for (;;) {
            const uint64_t slot = m_slots[position % kSize].load(std::memory_order_acquire);
            if (tagOf(slot) != tagFor(position)) {
                // Not filled yet, unless another taker has moved on meanwhile
                // (a slot is refilled only after its position was taken).
                const uint64_t now = m_taken.load(std::memory_order_acquire);
                if (now == position) {
                    emptyAt = position;
                    return 0;
                }
                position = now;
                continue;
            }
            if (m_taken.compare_exchange_weak(position, position + 1, std::memory_order_acq_rel,
                                              std::memory_order_acquire))
                return uint32_t(slot);
            backoff.pause();
        }
    }

    // True when nothing was put at `position` nor taken since take() found
    // it empty: the ring stayed empty all along.
    bool stillEmptyAt(uint64_t position) const
    {
        return m_taken.load(std::memory_order_acquire) == position &&
               tagOf(m_slots[position % kSize].load(std::memory_order_acquire)) != tagFor(position);
    }

    // Nodes put and not taken; only meaningful while no other thread uses
    // the ring.
    int32_t countWhileIdle() const { return int32_t(m_written - m_taken.load(std::memory_order_acquire)); }

private:
    static uint32_t tagFor(uint64_t position) { return uint32_t(position + 1); }
    static uint32_t tagOf(uint64_t slot) { return uint32_t(slot >> 32); }
    static uint64_t pack(uint64_t position, uint32_t index) { return uint64_t(tagFor(position)) << 32 | index; }

    alignas(64) std::atomic<uint64_t> m_taken{0}; // positions claimed; the takers' line
    alignas(64) uint64_t m_written = 0;           // positions filled; the writer's own
    uint64_t m_takenSeen = 0;                     // the writer's last look at m_taken
    uint32_t m_refusalsBeforeLook = 0;
    alignas(64) std::atomic<uint64_t> m_slots[kSize] = {};
};

// kQueueSide shapes the stack as a queue's producer side.
// - The item list's head gets a cache line of its own. A stack changes both
//   heads in every push and pop, so by default they share one line (one
//   transfer between cores per operation instead of two: measured about 3x the
//   rate with one pusher and one popper); the queue's consumer takes the item
//   list only when it runs dry.
// - Pushers take a node first from the queue's ring of nodes its consumer has
//   handed back (set by the queue), then from the free list. The consumer
//   hands each node back as it pops it, so a node no item occupies is never
//   withheld from a push: no refusal and no growth while one is idle.
template <class T, bool kQueueSide = false>
class PreAllocatedAtomicStack {
public:
    enum GrowthMode : int32_t { GrowDouble = 1, GrowByOne = 2, GrowNever = 3 };

    // Nodes are not padded to a cache line: the queue's consumer walks whole
    // chains, and two small nodes per line halve its misses (measured).
    struct Node : LockFreeLink {
        T item{};
    };

    PreAllocatedAtomicStack() = default;
    virtual ~PreAllocatedAtomicStack() { releaseNodes(); }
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
        if (n <= 0) return 0;
        uint32_t first = 0;
        const uint32_t added = m_nodes.add(uint32_t(n), first);
        if (added == 0) return 0;
        // One push for the lot, newest on top as single pushes would leave them.
        for (uint32_t index = first; index < first + added; ++index) {
            Node* node = m_nodes.at(index);
            node->index = index;
            if (index > first) node->next.store(index - 1, std::memory_order_relaxed);
        }
        m_free.pushChain(m_nodes.at(first + added - 1), m_nodes.at(first));
        m_total.fetch_add(int32_t(added), std::memory_order_relaxed);
        return int32_t(added);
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
        Node* node = m_used.pop(m_nodes);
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
        if (Node* newest = m_used.detachAll(m_nodes)) visitReversedChain(newest, callback, true);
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
        while (Node* node = m_used.pop(m_nodes)) recycle(node);
    }

    // Frees every node (destroying the items held) and sets total to 0. Not
    // concurrent with other use. A queue's sides are released by the queue,
    // which knows the nodes its consumer holds.
    void releaseAll()
        requires(!kQueueSide)
    {
        releaseNodes();
    }
    // The same for items that need no destruction.
    void releaseNodePools()
        requires(!kQueueSide)
    {
        releaseNodes();
    }

    // True when no item is held.
    bool empty() const { return m_used.empty(); }

    // Walks the lists; only meaningful while no other thread uses the stack.
    int32_t countItems() const { return countChain(m_used); }
    int32_t countFreeNodes() const
    {
        int32_t n = countChain(m_free);
        if constexpr (kQueueSide)
            if (m_returned) n += m_returned->countWhileIdle();
        return n;
    }

private:
    friend class PreAllocatedAtomicQueue<T>;

    using List = LockFreeStack<Node>;

    Node* chainNext(const Node* node) const { return List::next(m_nodes, node); }
    Node* reverseChain(Node* first) const { return List::reverseChain(m_nodes, first); }

    Node* takeFreeNode()
    {
        if constexpr (!kQueueSide) {
            for (;;) {
                if (Node* node = m_free.pop(m_nodes)) return node;
                if (!grow()) return nullptr;
            }
        } else {
            for (;;) {
                uint64_t returnedEmptyAt = 0;
                if (m_returned) {
                    if (const uint32_t index = m_returned->take(returnedEmptyAt))
                        return m_nodes.at(index);
                }
                if (Node* node = m_free.pop(m_nodes)) {
                    // Pushers take the free list's nodes in turn: fetch the
                    // next one while this one is filled and pushed.
                    m_nodes.prefetch(node->next.load(std::memory_order_relaxed));
                    return node;
                }
                // Both were empty at one moment only if nothing reached the
                // ring while the free list was looked at: then growing (or
                // refusing) is right.
                if (m_returned && !m_returned->stillEmptyAt(returnedEmptyAt)) continue;
                if (!grow()) return nullptr;
            }
        }
    }

    void recycle(Node* node)
    {
        if constexpr (!std::is_trivially_destructible_v<T>) node->item = T{};
        m_free.push(node);
    }

    // The queue's consumer: hands back a node whose item it has taken. The
    // ring costs a plain store; the free list, when the ring is full, a
    // compare-and-exchange on the pushers' line.
    void recycleByConsumer(Node* node)
    {
        if constexpr (!std::is_trivially_destructible_v<T>) node->item = T{};
        if (!m_returned->put(node->index)) m_free.push(node);
    }

    // Empties both lists and the ring, then destroys every node. Not
    // concurrent with other use.
    void releaseNodes()
    {
        if constexpr (kQueueSide) {
            uint64_t emptyAt;
            if (m_returned)
                while (m_returned->take(emptyAt) != 0) {
                }
        }
        m_used.initAtomicHead();
        m_free.initAtomicHead();
        m_nodes.clear();
        m_total.store(0, std::memory_order_relaxed);
    }

    int32_t countChain(const List& list) const
    {
        int32_t n = 0;
        for (const Node* node = m_nodes.find(list.firstIndex()); node; node = chainNext(node)) ++n;
        return n;
    }

    // A stack changes both heads in every push and pop: see kQueueSide.
    alignas(64) List m_free;
    alignas(kQueueSide ? 64 : alignof(List)) List m_used;
    // Read-mostly from here on (growth writes the table), on lines of their
    // own away from the heads.
    alignas(64) LockFreeNodeTable<Node> m_nodes;
    ReturnedNodeRing* m_returned = nullptr; // the queue's, on its producer side only
    int32_t m_growthMode = GrowNever;
    std::atomic<int32_t> m_total{0};
};

} // namespace Hcy::GP

using Hcy::GP::PreAllocatedAtomicStack;
