#pragma once
// Lock-free FIFO for many producers and one consumer at a time, built from two
// PreAllocatedAtomicStack: producers push onto `in`; the consumer pops from
// `out`, and when `out` is empty takes all of `in` at once and turns it over
// onto `out`, oldest on top. A second consumer that arrives while one is
// inside gets nothing and does not wait.
//
//     PreAllocatedAtomicQueue<Job> queue;
//     queue.setGrowthMode(PreAllocatedAtomicStack<Job>::GrowDouble);
//     queue.reserve(2048);
//     queue.push(job);           // any thread
//     Job job; while (queue.tryPop(job)) run(job);
//
// By default the turn-over relinks the nodes themselves onto a chain that only
// the consumer touches (no copy, no allocation); an owner may instead set a
// transfer function that is handed every item newest first (it usually pushes
// onto out(), from which the consumer then pops). The consumer hands each
// popped node back at once, into a ring that producers take from before the
// free list: a push finds a node, without growing the pool, whenever one is
// free.

#include <atomic>
#include <cstdint>
#include <functional>
#include <type_traits>
#include <utility>

#include "Base/Utils/PreAllocatedAtomicStack.h"

namespace Hcy::GP {

template <class T>
class PreAllocatedAtomicQueue {
public:
    using Stack = PreAllocatedAtomicStack<T, true>;
    using Transfer = std::function<void(const T&)>;

    PreAllocatedAtomicQueue() { m_in.m_returned = &m_returned; }
    virtual ~PreAllocatedAtomicQueue()
    {
        // Nodes turned over but not yet popped live in in's table, which
        // destroys them with every other node.
        m_taken.store(nullptr, std::memory_order_relaxed);
        m_out.releaseNodes();
        m_in.releaseNodes();
        m_in.m_returned = nullptr; // the ring ends before in does
    }
    PreAllocatedAtomicQueue(const PreAllocatedAtomicQueue&) = delete;
    PreAllocatedAtomicQueue& operator=(const PreAllocatedAtomicQueue&) = delete;

    Stack& in() { return m_in; }
    Stack& out() { return m_out; }

    // Growth mode of both stacks.
    void setGrowthMode(int32_t mode)
    {
        m_in.setGrowthMode(mode);
        m_out.setGrowthMode(mode);
    }
    // Nodes for pushed items (they travel to the consumer and back by themselves).
    int32_t reserve(int32_t n) { return m_in.reserve(n); }

    // Empty: relink nodes (the default).
    void setTransfer(Transfer transfer) { m_transfer = std::move(transfer); }

    // Audio thread: no allocation and no lock while a node is free. False when
    // the item was dropped.
    bool push(const T& item) { return m_in.push(item); }
    bool push(T&& item) { return m_in.push(std::move(item)); }

    // Audio thread: no allocation and no lock. The oldest item; false (item
    // untouched) when empty or when another consumer is inside.
    bool tryPop(T& item)
    {
        // One consumer at a time; a second one leaves at once.
        if (m_consumers.exchange(1, std::memory_order_acquire) != 0) return false;
        bool found = popTurnedOver(item);
        if (!found) {
            refill();
            found = popTurnedOver(item);
        }
        m_consumers.store(0, std::memory_order_release);
        return found;
    }

    // The oldest item, or an empty item when there is none (or another
    // consumer is inside).
    T pop()
    {
        T item{};
        if (empty()) return item;
        tryPop(item);
        return item;
    }

    // Turns every item of in over to the consumer, oldest first. Consumer only.
    void refill()
    {
        Node* newest = m_in.m_used.detachAll(m_in.m_nodes);
        if (!newest) return;
        if (m_transfer) {
            m_in.visitReversedChain(newest, [this](T& item) { m_transfer(item); }, false);
            return;
        }
        // Relink the nodes themselves, oldest first, onto the consumer's own
        // chain: no copy, no allocation, no further atomic exchange per item.
        Node* oldest = m_in.reverseChain(newest); // newest now ends it
        if (m_taken.load(std::memory_order_relaxed))
            m_takenLast->next.store(oldest->index, std::memory_order_relaxed);
        else
            m_taken.store(oldest, std::memory_order_relaxed);
        m_takenLast = newest;
    }

    bool empty() const
    {
        return m_in.empty() && m_out.empty() && m_taken.load(std::memory_order_relaxed) == nullptr;
    }
    // Consumers inside tryPop right now (0 or 1).
    int32_t consumers() const { return m_consumers.load(std::memory_order_relaxed); }

private:
    using Node = typename Stack::Node;

    bool popTurnedOver(T& item)
    {
        if (Node* node = m_taken.load(std::memory_order_relaxed)) {
            Node* following = m_in.chainNext(node);
            m_taken.store(following, std::memory_order_relaxed);
            item = std::move(node->item);
            m_in.recycleByConsumer(node);
            return true;
        }
        return m_out.pop(item);
    }

    Stack m_in;
    Stack m_out; // nodes of its own; filled only by a transfer function
    // Turned-over nodes, oldest first; touched only by the consumer inside
    // tryPop (atomic so that empty() may look from any thread). The
    // consumer's fields start a cache line of their own.
    alignas(64) std::atomic<Node*> m_taken{nullptr};
    Node* m_takenLast = nullptr;
    std::atomic<int32_t> m_consumers{0};
    Transfer m_transfer;
    ReturnedNodeRing m_returned; // popped nodes on their way back to the producers
};

} // namespace Hcy::GP

using Hcy::GP::PreAllocatedAtomicQueue;
