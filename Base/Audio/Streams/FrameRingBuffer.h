#pragma once
// A window of fixed-size items addressed by absolute index over a ring of
// `capacity` slots: item i lives in slot i mod capacity (negative indices
// included). The CD stream keeps the sectors around its play position in
// one, indexed by sector number within the track.
//
// Two windows, each a first index and a count:
//   valid   - the items that may be read;
//   pending - the window a request is filling; a request is in progress
//             while the two differ (isFilling).
// The write cursor ("last written") is one past the last item stored for the
// request in progress; it starts at the pending first index.
//
// Threads: one filler (the CD reader thread: write, commit, revert,
// commitPartial) and one owner (the stream's thread: everything else, and
// it changes the windows only while no request of its own is in progress).
// Each window is one 64-bit atomic word, so the owner never sees one
// window's first index with another's count; a commit publishes the items
// written before it (release), and the owner reads an item only after it
// saw the item inside the valid window (acquire). The owner asks the filler
// only for the items an extension added, whose slots lie outside the valid
// window, so no slot is written while the owner may read it.

#include <atomic>
#include <cstdint>
#include <memory>

class FrameRingBuffer {
public:
    FrameRingBuffer() = default;
    virtual ~FrameRingBuffer();
    FrameRingBuffer(const FrameRingBuffer&) = delete;
    FrameRingBuffer& operator=(const FrameRingBuffer&) = delete;

    // Allocates item size x capacity bytes; both windows empty at 0. False
    // (nothing held) for a zero size or capacity or when memory runs out.
    bool allocate(uint32_t itemSize, int32_t capacity);
    bool isAllocated() const { return m_storage != nullptr; }
    uint32_t itemSize() const { return m_itemSize; }
    int32_t capacity() const { return m_capacity; }

    // Both windows empty at `first`; the cursor there too.
    void reset(int32_t first);
    // Pending count = valid count + n; past the capacity the oldest items
    // leave the valid window. Pending first = valid first; cursor = pending
    // first. Returns the first new index (the old end of the valid window).
    // n is taken in 0..capacity.
    int32_t extendForward(int32_t n);
    // Pending count = valid count + n; past the capacity the newest items
    // leave the valid window. Pending first = cursor = valid first - n,
    // which is returned. n is taken in 0..capacity.
    int32_t extendBackward(int32_t n);

    // Valid window = pending window.
    void commit();
    // Cursor = pending first; pending window = valid window.
    void revert();
    // Keeps what the request in progress stored before it failed: without
    // any item stored (cursor at pending first) the pending window goes
    // back to the valid window; otherwise valid first = pending first and
    // valid count = pending count = |cursor - pending first|. Afterwards
    // no request is in progress.
    void commitPartial();

    bool isFilling() const { return m_valid.load(std::memory_order_acquire) != m_pending.load(std::memory_order_acquire); }
    bool isValid(int32_t index) const;
    bool isPending(int32_t index) const;
    // Valid end - index; 0 at or past the end.
    int32_t framesAhead(int32_t index) const;
    // 0x10000000 when the valid first index is 0 or less (nothing lies
    // before it to fetch); 0 before the valid first index; else the
    // distance from it.
    int32_t distanceFromStart(int32_t index) const;
    // Negative distance to the valid first index before it, 0 inside, the
    // distance from the valid end after it.
    int32_t distanceOutside(int32_t index) const;

    static constexpr int32_t kNothingBefore = 0x10000000;

    // Filler: stores `count` items from `data` at first, first + 1, ...;
    // each index inside the pending window is copied to its slot and moves
    // the cursor to index + 1; the data advance one item per index either way.
    void write(int32_t first, const uint8_t* data, int32_t count);
    // A valid item is copied to out (true); otherwise out is zeroed (false).
    bool read(int32_t index, uint8_t* out) const;
    // The slot of a valid item, or null; for readers that convert in place.
    const uint8_t* validItem(int32_t index) const;

    int32_t validFirst() const { return first(m_valid.load(std::memory_order_acquire)); }
    int32_t validCount() const { return count(m_valid.load(std::memory_order_acquire)); }
    int32_t pendingFirst() const { return first(m_pending.load(std::memory_order_acquire)); }
    int32_t pendingCount() const { return count(m_pending.load(std::memory_order_acquire)); }
    int32_t lastWritten() const { return m_lastWritten.load(std::memory_order_acquire); }

private:
    static uint64_t pack(int32_t first, int32_t count)
    {
        return (uint64_t(uint32_t(first)) << 32) | uint32_t(count);
    }
    static int32_t first(uint64_t window) { return int32_t(uint32_t(window >> 32)); }
    static int32_t count(uint64_t window) { return int32_t(uint32_t(window)); }
    static bool contains(uint64_t window, int32_t index)
    {
        return index >= first(window) && int64_t(index) < int64_t(first(window)) + count(window);
    }
    uint8_t* slot(int32_t index) const;

    std::unique_ptr<uint8_t[]> m_storage;
    uint32_t m_itemSize = 0;
    int32_t m_capacity = 0;
    std::atomic<uint64_t> m_valid{0};
    std::atomic<uint64_t> m_pending{0};
    std::atomic<int32_t> m_lastWritten{0};
};
