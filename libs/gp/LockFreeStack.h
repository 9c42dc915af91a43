#pragma once
// Intrusive lock-free LIFO lists whose head is one 64-bit word: the index of
// the first node (low 32 bits, 0 = empty) and a tag (high 32 bits) that every
// successful change increments, so that a head popped and pushed back between
// a reader's load and its compare-and-exchange never matches (ABA).
//
// Nodes live in a LockFreeNodeTable, which numbers them and never moves nor
// frees one before clear() or its own end: a thread may still read the link
// of a node that another thread has just taken, and the tag makes its
// exchange fail.

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>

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
// next index; everything else (tagging, ordering) lives here.
//
// Ordering: a pop acquires, so the items and links written before a push are
// seen by whoever pops the node (every change of the word is a read-modify-
// write, so a pop's acquire load pairs with every earlier push). Pushes and
// detachAll stay sequentially consistent, a push being no mere release:
// callers order them against their own seq_cst flags (push a request, then
// read whether a pass runs; mark a pass, then detach the requests). On x86
// every order compiles to the same locked instruction.
class TaggedIndexHead {
public:
    static constexpr uint64_t pack(uint32_t index, uint32_t tag) { return (uint64_t(tag) << 32) | index; }
    static constexpr uint32_t indexOf(uint64_t word) { return uint32_t(word); }
    static constexpr uint32_t tagOf(uint64_t word) { return uint32_t(word >> 32); }

    TaggedIndexHead() = default;
    TaggedIndexHead(const TaggedIndexHead&) = delete;
    TaggedIndexHead& operator=(const TaggedIndexHead&) = delete;

    // Clears the head (not concurrent with other operations).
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
                                             std::memory_order_acquire, std::memory_order_acquire))
                return first;
            backoff.pause();
        }
        return 0;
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

// Nodes of one type, numbered 1, 2, ... and kept in levels that never move.
// The first claim sizes the first level: its count rounded up to a power of
// two F (at least kMinimumFirstLevel) holds indices 1 to F. Every later level
// holds as many as all before it: level b holds indices 2^b + 1 to 2^(b+1).
//
// A pool is mostly reserved in one go, so most lookups land in the first
// level, where no load waits for the index:
//
//     node(i) = i <= F ? base[0] + i * sizeof(Node)
//                      : base[bit_width(i - 1) - 1] + i * sizeof(Node)
//
// each base biased by its level's first index. F and base[0] are read while
// the list head is still on its way, and the branch is predicted, so a pop
// reads its node's link one multiply-add after the head arrives, as in a
// plain array. A level pointer picked by the index (fixed-size chunks, or
// levels by the index's top bit alone) is a load that waits for the head:
// measured 5-20 % slower per push and pop on one thread.
//
// A level's nodes are all default-constructed when the level is made (by the
// first claim that needs it) and destroyed by clear(). add may run on several
// threads at once, and beside lookups.
template <class Node>
class LockFreeNodeTable {
public:
    static constexpr uint32_t kMinimumFirstLevel = 16;
    static constexpr uint32_t kMaximumIndex = 0xFFFFFFFEu;

    LockFreeNodeTable() = default;
    ~LockFreeNodeTable() { clear(); }
    LockFreeNodeTable(const LockFreeNodeTable&) = delete;
    LockFreeNodeTable& operator=(const LockFreeNodeTable&) = delete;

    // Claims `wanted` consecutive indices, the first into `first`, and
    // returns how many of them, from `first` on, have nodes: all of them,
    // fewer when the heap refused a level (the rest stay unused), 0 when the
    // table is full. Allocates the levels the claim is the first to need.
    uint32_t add(uint32_t wanted, uint32_t& first) noexcept
    {
        if (wanted == 0) return 0;
        uint64_t word = m_claimed.load(std::memory_order_relaxed);
        uint64_t claimed;
        do {
            if (wanted > kMaximumIndex - countOf(word)) return 0;
            // The first claim fixes the first level's size for every later one.
            const uint32_t firstBits = firstBitsOf(word) ? firstBitsOf(word) : firstBitsFor(wanted);
            claimed = (uint64_t(firstBits) << 32) | (countOf(word) + wanted);
        } while (!m_claimed.compare_exchange_weak(word, claimed, std::memory_order_relaxed));
        first = countOf(word) + 1;

        const uint64_t end = uint64_t(first) + wanted;
        const uint32_t firstLevelSize = uint32_t(1) << firstBitsOf(claimed);
        uint64_t index = first;
        if (index <= firstLevelSize) {
            if (!makeLevel(0, firstLevelSize, 1)) return 0;
            m_firstLevelSize.store(firstLevelSize, std::memory_order_relaxed);
            index = uint64_t(firstLevelSize) + 1;
        }
        while (index < end) {
            const int level = laterLevelOf(uint32_t(index));
            const uint32_t levelFirst = (uint32_t(1) << level) + 1;
            if (!makeLevel(level, size_t(1) << level, levelFirst)) return uint32_t(index - first);
            index = (uint64_t(1) << (level + 1)) + 1;
        }
        return wanted;
    }

    // The node of a claimed index. The index must have reached this thread in
    // an ordered way (through a list, or from add), which also orders the
    // making of its level before this read.
    Node* at(uint32_t index) const noexcept
    {
        if (index <= m_firstLevelSize.load(std::memory_order_relaxed)) [[likely]]
            return nodeAt(m_bases[0].load(std::memory_order_relaxed), index);
        return nodeAt(m_bases[laterLevelOf(index)].load(std::memory_order_relaxed), index);
    }

    // at() for an index that may be 0 (null then).
    Node* find(uint32_t index) const noexcept { return index ? at(index) : nullptr; }

    // Asks the cache for the node at `index` ahead of its use. Any index is
    // allowed: one without a node costs the lookup only.
    void prefetch(uint32_t index) const noexcept
    {
        const int level = index <= m_firstLevelSize.load(std::memory_order_relaxed) ? 0 : laterLevelOf(index);
        const uintptr_t base = m_bases[level].load(std::memory_order_relaxed);
        // A read prefetch: measured faster here than one for writing.
        if (base != 0) __builtin_prefetch(nodeAt(base, index));
    }

    // Number of indices claimed so far.
    uint32_t size() const { return countOf(m_claimed.load(std::memory_order_relaxed)); }

    // Destroys every node and frees the levels; indices start again at 1 and
    // the next claim sizes the first level anew. Not concurrent with any
    // other use.
    void clear() noexcept
    {
        const uint32_t firstBits = firstBitsOf(m_claimed.load(std::memory_order_relaxed));
        if (firstBits != 0) {
            freeLevel(0, size_t(1) << firstBits);
            for (int level = int(firstBits); level < 32; ++level) freeLevel(level, size_t(1) << level);
        }
        m_firstLevelSize.store(0, std::memory_order_relaxed);
        m_claimed.store(0, std::memory_order_relaxed);
    }

private:
    static uint32_t countOf(uint64_t word) { return uint32_t(word); }
    static uint32_t firstBitsOf(uint64_t word) { return uint32_t(word >> 32); }
    static uint32_t firstBitsFor(uint32_t wanted)
    {
        const uint32_t bits = uint32_t(std::bit_width(wanted - 1));
        constexpr uint32_t kMinimumBits = uint32_t(std::countr_zero(kMinimumFirstLevel));
        return bits < kMinimumBits ? kMinimumBits : bits > 31 ? 31 : bits;
    }
    // The level of an index past the first level: b with 2^b < index <= 2^(b+1).
    // Any index gives a valid slot (0 gives the last).
    static int laterLevelOf(uint32_t index) { return 31 ^ std::countl_zero((index - 1) | 1); }

    static Node* nodeAt(uintptr_t base, uint32_t index)
    {
        return reinterpret_cast<Node*>(base + uintptr_t(index) * sizeof(Node));
    }

    // Nodes start on a cache line so that small ones never straddle two.
    static constexpr std::align_val_t kAlignment{alignof(Node) > 64 ? alignof(Node) : 64};

    static void destroy(Node* nodes, size_t count) noexcept
    {
        for (size_t i = 0; i < count; ++i) nodes[i].~Node();
        ::operator delete(static_cast<void*>(nodes), kAlignment);
    }

    // Makes the level unless it is there; false when the heap refused. Every
    // claim that needs the level stores its base before it returns (the same
    // value each time), so an index never reaches a lookup ahead of its base.
    bool makeLevel(int level, size_t count, uint32_t firstIndex) noexcept
    {
        // Checked here, where a node type declared inside its owner is complete.
        static_assert(std::is_nothrow_default_constructible_v<Node>,
                      "a level's nodes are built while a list grows, on any thread");
        Node* nodes = m_levels[level].load(std::memory_order_acquire);
        if (!nodes) {
            Node* made = static_cast<Node*>(::operator new(count * sizeof(Node), kAlignment, std::nothrow));
            if (!made) return false;
            for (size_t i = 0; i < count; ++i) new (&made[i]) Node();
            if (m_levels[level].compare_exchange_strong(nodes, made, std::memory_order_acq_rel,
                                                        std::memory_order_acquire))
                nodes = made;
            else
                destroy(made, count); // another claim made the level first
        }
        m_bases[level].store(reinterpret_cast<uintptr_t>(nodes) - uintptr_t(firstIndex) * sizeof(Node),
                             std::memory_order_relaxed);
        return true;
    }

    void freeLevel(int level, size_t count) noexcept
    {
        m_bases[level].store(0, std::memory_order_relaxed);
        if (Node* nodes = m_levels[level].exchange(nullptr, std::memory_order_relaxed)) destroy(nodes, count);
    }

    // Read by every lookup: the first level's size (0 until a claim made it)
    // beside the bases. Each base is its level's address minus its first
    // index times the node size. Slot 0 is the first level, slot b (from the
    // first level's bits on) level b.
    std::atomic<uint32_t> m_firstLevelSize{0};
    std::atomic<uintptr_t> m_bases[32] = {};
    // Written by claims only: the levels' memory (null while a level is not
    // there), the count of indices claimed (low half) and the first level's
    // size as a power of two (high half, 0 before any claim).
    std::atomic<Node*> m_levels[32] = {};
    std::atomic<uint64_t> m_claimed{0};
};

// The link at the start of every node of a LockFreeStack.
struct LockFreeLink {
    std::atomic<uint32_t> next{0}; // index of the next node, 0 = none
    uint32_t index = 0;            // this node's index in its table
};

// Intrusive lock-free stack of nodes (derived from LockFreeLink) that live in
// one LockFreeNodeTable. Any number of threads may push, pop and detach at
// once; none blocks. The operations that turn indices into nodes take the
// table: the owner keeps it where its address costs nothing to form, never
// behind a pointer on the head's busy cache line.
template <class Node>
class LockFreeStack {
    static_assert(std::is_base_of_v<LockFreeLink, Node>);

public:
    using Table = LockFreeNodeTable<Node>;

    LockFreeStack() = default;
    LockFreeStack(const LockFreeStack&) = delete;
    LockFreeStack& operator=(const LockFreeStack&) = delete;

    // Clears the head (not concurrent with other operations).
    void initAtomicHead() { m_head.init(); }

    // Links the node in front of the head.
    void push(Node* node) { pushChain(node, node); }

    // Links a chain (first ... last, joined by their next indices) in front.
    void pushChain(Node* first, Node* last)
    {
        m_head.pushChain(first->index,
                         [last](uint32_t head) { last->next.store(head, std::memory_order_relaxed); });
    }

    // Unlinks and returns the head node, or null when empty.
    Node* pop(const Table& table)
    {
        Node* node = nullptr;
        const uint32_t index = m_head.pop([&](uint32_t first) {
            node = table.at(first);
            return node->next.load(std::memory_order_relaxed);
        });
        return index ? node : nullptr;
    }

    // Takes the whole chain; returns its newest node, or null.
    Node* detachAll(const Table& table) { return table.find(m_head.detachAll()); }

    // The node after `node` in a chain this thread holds, or null.
    static Node* next(const Table& table, const Node* node)
    {
        return table.find(node->next.load(std::memory_order_relaxed));
    }

    // Reverses a chain this thread holds; returns its new first node.
    static Node* reverseChain(const Table& table, Node* first)
    {
        uint32_t previous = 0;
        Node* node = first;
        Node* last = nullptr;
        while (node) {
            Node* following = next(table, node);
            node->next.store(previous, std::memory_order_relaxed);
            previous = node->index;
            last = node;
            node = following;
        }
        return last;
    }

    bool empty() const { return m_head.empty(); }
    uint32_t firstIndex() const { return m_head.firstIndex(); }
    uint64_t headWord() const { return m_head.load(); }

private:
    TaggedIndexHead m_head;
};

} // namespace Hcy::GP
