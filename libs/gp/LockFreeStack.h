#pragma once
// Intrusive lock-free LIFO lists whose head is one 64-bit word: the index of
// the first node (low 32 bits, 0 = empty) and a tag (high 32 bits) that every
// successful change increments, so that a head popped and pushed back between
// a reader's load and its compare-and-exchange never matches (ABA).
//
// Nodes are named by 32-bit indices into a LockFreeNodeTable, which maps an
// index to the node's address and grows without ever moving an entry. Nodes
// registered in a table must stay allocated while any list that shares the
// table is in use.

#include <atomic>
#include <bit>
#include <cstdint>
#include <new>

namespace Hcy::GP {

// Short pause after a lost compare-and-exchange, growing with each loss: under
// contention the threads spread out instead of invalidating the head's cache
// line in lock-step. Never sleeps or yields (the audio thread uses it).
class ExchangeBackoff {
public:
    void pause()
    {
        for (uint32_t i = 0; i < m_spins; ++i) {
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#elif defined(__aarch64__)
            asm volatile("yield");
#endif
        }
        if (m_spins < kMaximumSpins) m_spins *= 2;
    }

private:
    // Measured with four pushers and one popper: a cap of 64 left the
    // threads colliding; 256 nearly doubled the rate. A few microseconds per
    // retry at most, and only while other threads keep winning.
    static constexpr uint32_t kMaximumSpins = 256;
    uint32_t m_spins = 1;
};

// Tagged 64-bit list head. The caller supplies how to read and write a node's
// next index; everything else (tagging, ordering) lives here. Changes are
// sequentially consistent (free on x86, where every locked instruction is a
// full barrier), so callers can order a push against their own seq_cst flags.
class TaggedIndexHead {
public:
    static constexpr uint64_t pack(uint32_t index, uint32_t tag) { return (uint64_t(tag) << 32) | index; }
    static constexpr uint32_t indexOf(uint64_t word) { return uint32_t(word); }
    static constexpr uint32_t tagOf(uint64_t word) { return uint32_t(word >> 32); }

    TaggedIndexHead() = default;
    TaggedIndexHead(const TaggedIndexHead&) = delete;
    TaggedIndexHead& operator=(const TaggedIndexHead&) = delete;

    // Clears the head before first use (not concurrent with other operations).
    void init() { m_word.store(0, std::memory_order_relaxed); }
    uint64_t load() const { return m_word.load(std::memory_order_acquire); }
    uint32_t firstIndex() const { return indexOf(load()); }
    bool empty() const { return firstIndex() == 0; }

    // Links the chain first..last in front of the head; `linkLast(headIndex)`
    // must point the chain's last node at headIndex (called again on retry).
    template <class LinkLast>
    void pushChain(uint32_t first, LinkLast&& linkLast)
    {
        uint64_t seen = m_word.load(std::memory_order_relaxed);
        ExchangeBackoff backoff;
        for (;;) {
            linkLast(indexOf(seen));
            if (m_word.compare_exchange_weak(seen, pack(first, tagOf(seen) + 1),
                                             std::memory_order_seq_cst, std::memory_order_relaxed))
                return;
            backoff.pause();
        }
    }

    // Unlinks the first node and returns its index, 0 when empty.
    // `nextOf(index)` reads a node's next index.
    template <class NextOf>
    uint32_t pop(NextOf&& nextOf)
    {
        uint64_t seen = m_word.load(std::memory_order_acquire);
        ExchangeBackoff backoff;
        while (uint32_t first = indexOf(seen)) {
            // The node may be popped and reused by another thread meanwhile:
            // then the tag has moved on and the exchange fails.
            uint32_t next = nextOf(first);
            if (m_word.compare_exchange_weak(seen, pack(next, tagOf(seen) + 1),
                                             std::memory_order_seq_cst, std::memory_order_acquire))
                return first;
            backoff.pause();
        }
        return 0;
    }

    // One compare-and-exchange of the whole word; on failure `seen` receives
    // the word found.
    bool compareExchange(uint64_t& seen, uint64_t desired)
    {
        return m_word.compare_exchange_weak(seen, desired, std::memory_order_seq_cst, std::memory_order_acquire);
    }

    // Takes the whole chain and leaves the list empty; returns the former
    // first index (newest node first), 0 when empty.
    uint32_t detachAll()
    {
        uint64_t seen = m_word.load(std::memory_order_acquire);
        while (uint32_t first = indexOf(seen)) {
            if (m_word.compare_exchange_weak(seen, pack(0, tagOf(seen) + 1),
                                             std::memory_order_seq_cst, std::memory_order_acquire))
                return first;
        }
        return 0;
    }

private:
    // Placement is the owner's choice: heads that one operation changes back
    // to back (a stack's free and item lists) are best on one cache line, a
    // head that other threads only poll is best on a line of its own.
    std::atomic<uint64_t> m_word{0};
    static_assert(std::atomic<uint64_t>::is_always_lock_free, "the head needs a 64-bit compare-and-exchange");
};

// Maps node indices (1, 2, ...) to addresses. Index i lives in segment
// floor(log2(i)), which holds 2^segment entries, so entries never move and a
// lookup is two loads. `add` may run on several threads at once.
class LockFreeNodeTable {
public:
    LockFreeNodeTable() = default;
    ~LockFreeNodeTable() { clear(); }
    LockFreeNodeTable(const LockFreeNodeTable&) = delete;
    LockFreeNodeTable& operator=(const LockFreeNodeTable&) = delete;

    // Registers a node; returns its index, or 0 when the table is full or the
    // heap refused a segment (the node is then not registered).
    uint32_t add(void* node) noexcept
    {
        uint32_t index = m_count.fetch_add(1, std::memory_order_relaxed) + 1;
        if (index == 0 || index == 0xFFFFFFFFu) {
            m_count.fetch_sub(1, std::memory_order_relaxed);
            return 0;
        }
        const int segment = segmentOf(index);
        void** slots = m_segments[segment].load(std::memory_order_acquire);
        if (!slots) {
            void** made = new (std::nothrow) void*[size_t(1) << segment]();
            if (!made) return 0; // the index stays unused
            if (m_segments[segment].compare_exchange_strong(slots, made, std::memory_order_acq_rel,
                                                            std::memory_order_acquire))
                slots = made;
            else
                delete[] made; // another thread installed it first
        }
        // Atomic so that prefetch() may peek at a slot that is being filled.
        std::atomic_ref<void*>(slots[index - (uint32_t(1) << segment)]).store(node, std::memory_order_relaxed);
        return index;
    }

    // The node of a registered index. 0 gives null; so does an index whose
    // registration failed.
    void* at(uint32_t index) const noexcept
    {
        if (index == 0) return nullptr;
        const int segment = segmentOf(index);
        void** slots = m_segments[segment].load(std::memory_order_acquire);
        return slots ? slots[index - (uint32_t(1) << segment)] : nullptr;
    }

    // Asks the cache for the node at `index` ahead of its use. Any index is
    // allowed: an unknown one costs the lookup and nothing else.
    void prefetch(uint32_t index) const noexcept
    {
        if (index == 0) return;
        const int segment = segmentOf(index);
        void** slots = m_segments[segment].load(std::memory_order_relaxed);
        if (!slots) return;
        // A read prefetch: measured faster here than one for writing.
        __builtin_prefetch(
            std::atomic_ref<void*>(slots[index - (uint32_t(1) << segment)]).load(std::memory_order_relaxed));
    }

    // Number of indices handed out so far.
    uint32_t size() const { return m_count.load(std::memory_order_relaxed); }

    // Forgets every entry (the nodes belong to the caller). Not concurrent.
    void clear() noexcept
    {
        for (auto& segment : m_segments)
            delete[] segment.exchange(nullptr, std::memory_order_acq_rel);
        m_count.store(0, std::memory_order_relaxed);
    }

private:
    static int segmentOf(uint32_t index) { return 31 - std::countl_zero(index); }

    std::atomic<void**> m_segments[32] = {};
    std::atomic<uint32_t> m_count{0};
};

// The link at the start of every node of a LockFreeStack.
struct LockFreeLink {
    std::atomic<uint32_t> next{0}; // index of the next node, 0 = none
    uint32_t index = 0;            // this node's index in its table
};

// Intrusive lock-free stack over the nodes of one table. Any number of
// threads may push, pop and detach at once; none blocks.
class LockFreeStack {
public:
    explicit LockFreeStack(const LockFreeNodeTable* table = nullptr) : m_table(table) {}
    LockFreeStack(const LockFreeStack&) = delete;
    LockFreeStack& operator=(const LockFreeStack&) = delete;

    void setTable(const LockFreeNodeTable* table) { m_table = table; }
    const LockFreeNodeTable* table() const { return m_table; }

    // Clears the head before first use.
    void initAtomicHead() { m_head.init(); }

    // Links the node in front of the head.
    void push(LockFreeLink* node) { pushChain(node, node); }

    // Links a chain (first ... last, joined by their next indices) in front.
    void pushChain(LockFreeLink* first, LockFreeLink* last)
    {
        m_head.pushChain(first->index,
                         [last](uint32_t head) { last->next.store(head, std::memory_order_relaxed); });
    }

    // Unlinks and returns the head node, or null when empty.
    LockFreeLink* pop()
    {
        uint64_t seen = m_head.load();
        ExchangeBackoff backoff;
        while (uint32_t first = TaggedIndexHead::indexOf(seen)) {
            // Nodes are never freed while the list is in use, so reading the
            // next index of a node another thread has just taken is safe; the
            // tag makes the exchange fail then.
            LockFreeLink* node = nodeAt(first);
            const uint32_t next = node->next.load(std::memory_order_relaxed);
            if (m_head.compareExchange(seen, TaggedIndexHead::pack(next, TaggedIndexHead::tagOf(seen) + 1)))
                return node;
            backoff.pause();
        }
        return nullptr;
    }

    // Takes the whole chain; returns its newest node, or null.
    LockFreeLink* detachAll() { return nodeAt(m_head.detachAll()); }

    // The node after `node` in a chain this thread holds.
    LockFreeLink* next(const LockFreeLink* node) const { return nextIn(*m_table, node); }

    // Reverses a chain this thread holds; returns its new first node.
    LockFreeLink* reverseChain(LockFreeLink* first) const { return reverseChainIn(*m_table, first); }

    // The same through a table the caller names: a walk of a long chain
    // should not read the table pointer from the head's cache line, which
    // other threads keep changing.
    static LockFreeLink* nextIn(const LockFreeNodeTable& table, const LockFreeLink* node)
    {
        return static_cast<LockFreeLink*>(table.at(node->next.load(std::memory_order_relaxed)));
    }
    static LockFreeLink* reverseChainIn(const LockFreeNodeTable& table, LockFreeLink* first)
    {
        uint32_t previous = 0;
        LockFreeLink* node = first;
        LockFreeLink* last = nullptr;
        while (node) {
            LockFreeLink* following = nextIn(table, node);
            node->next.store(previous, std::memory_order_relaxed);
            previous = node->index;
            last = node;
            node = following;
        }
        return last;
    }

    bool empty() const { return m_head.empty(); }
    uint64_t headWord() const { return m_head.load(); }

    LockFreeLink* nodeAt(uint32_t index) const { return static_cast<LockFreeLink*>(m_table->at(index)); }

private:
    TaggedIndexHead m_head;
    const LockFreeNodeTable* m_table;
};

} // namespace Hcy::GP
