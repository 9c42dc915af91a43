/*
 * Checks the bookkeeping of a ring of fixed-size items addressed by a running index. The ring
 * keeps a valid window that can be read and a pending window that is being filled. An extend call
 * opens the pending window, writes store into it, and commit, commitPartial or revert decides how
 * much of it becomes valid. Each item holds its own index, so a wrong slot shows up as a wrong
 * value.
 */
#include "Base/Audio/Streams/FrameRingBuffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// Each window is a first index and a count; lastWritten is the index after the last item stored.
// The order of the fields matters, as the tests fill them by position.
struct Windows {
    int32_t validFirst, validCount, pendingFirst, pendingCount, lastWritten;
};

Windows windowsOf(const FrameRingBuffer& ring)
{
    return {ring.validFirst(), ring.validCount(), ring.pendingFirst(), ring.pendingCount(), ring.lastWritten()};
}

void expectWindows(const FrameRingBuffer& ring, const Windows& w)
{
    const Windows got = windowsOf(ring);
    EXPECT_EQ(got.validFirst, w.validFirst);
    EXPECT_EQ(got.validCount, w.validCount);
    EXPECT_EQ(got.pendingFirst, w.pendingFirst);
    EXPECT_EQ(got.pendingCount, w.pendingCount);
    EXPECT_EQ(got.lastWritten, w.lastWritten);
}

// Items of 4 bytes holding their own index.
std::vector<uint8_t> itemsFrom(int32_t first, int32_t count)
{
    std::vector<uint8_t> data(size_t(count) * 4);
    for (int32_t i = 0; i < count; ++i) {
        const int32_t value = first + i;
        std::memcpy(data.data() + size_t(i) * 4, &value, 4);
    }
    return data;
}

int32_t itemAt(const FrameRingBuffer& ring, int32_t index)
{
    uint8_t out[4];
    if (!ring.read(index, out)) return -1;
    int32_t value;
    std::memcpy(&value, out, 4);
    return value;
}

// Fills a ring of capacity 10 so that valid is [first, first + count).
void fill(FrameRingBuffer& ring, int32_t first, int32_t count)
{
    ASSERT_TRUE(ring.allocate(4, 10));
    ring.reset(first);
    // After reset() the valid window is empty at first, so the extension starts right there and
    // its return value is the index to write from.
    const int32_t start = ring.extendForward(count);
    ring.write(start, itemsFrom(start, count).data(), count);
    ring.commit();
}

} // namespace

TEST(FrameRingBuffer, ExtendsForwardAndBackwardWithinTheCapacity)
{
    // Forward inside the capacity: the new items follow the valid window.
    FrameRingBuffer ring;
    fill(ring, 100, 4);
    EXPECT_EQ(ring.extendForward(3), 104);
    // Extending also moves the write cursor to the start of the pending window, here 100, and not
    // to 104 where the new items begin.
    expectWindows(ring, {100, 4, 100, 7, 100});
    EXPECT_TRUE(ring.isFilling());
    ring.commit();
    EXPECT_FALSE(ring.isFilling());

    // Forward past the capacity: the oldest items leave the valid window.
    FrameRingBuffer full;
    fill(full, 100, 8);
    EXPECT_EQ(full.extendForward(5), 108);
    // 8 + 5 is three more than the capacity of 10, so 100 to 102 are given up at once, before
    // anything new is written; 103 to 107 stay readable meanwhile.
    expectWindows(full, {103, 5, 103, 10, 103});
    EXPECT_FALSE(full.isValid(102));
    EXPECT_EQ(itemAt(full, 103), 103);

    // Backward past the capacity: the newest leave, the window grows in front.
    FrameRingBuffer back;
    fill(back, 100, 8);
    EXPECT_EQ(back.extendBackward(4), 96);
    // 8 + 4 is two too many, so 106 and 107 go and the pending window covers 96 to 105.
    expectWindows(back, {100, 6, 96, 10, 96});
    EXPECT_FALSE(back.isValid(106));
    back.write(96, itemsFrom(96, 4).data(), 4);
    back.commit();
    for (int32_t i = 96; i < 106; ++i) EXPECT_EQ(itemAt(back, i), i) << i;
}

TEST(FrameRingBuffer, WritesLandOnlyInsideThePendingWindowAndMoveTheCursor)
{
    FrameRingBuffer ring;
    fill(ring, 0, 4);
    ring.extendForward(3); // pending 0..6
    // Items 5..8: 5 and 6 land, 7 and 8 lie outside; the data still advance.
    ring.write(5, itemsFrom(5, 4).data(), 4);
    // The cursor stops at the end of the pending window, 7, although the data offered ran on to
    // item 8.
    EXPECT_EQ(ring.lastWritten(), 7);
    EXPECT_FALSE(ring.isValid(5)) << "not readable before the commit";
    ring.commit();
    EXPECT_EQ(itemAt(ring, 5), 5);
    EXPECT_EQ(itemAt(ring, 6), 6);
    // A read outside the valid window fails and zeroes the item.
    uint8_t out[4] = {1, 2, 3, 4};
    EXPECT_FALSE(ring.read(7, out));
    EXPECT_EQ(out[0] | out[1] | out[2] | out[3], 0);
}

TEST(FrameRingBuffer, RevertGivesThePendingWindowBack)
{
    FrameRingBuffer ring;
    fill(ring, 20, 5);
    ring.extendBackward(4);
    ring.write(16, itemsFrom(16, 2).data(), 2);
    ring.revert();
    // Pending shrinks back to the valid window. The cursor goes to 16, the start of the abandoned
    // window, not to 18 where the write had left it.
    expectWindows(ring, {20, 5, 20, 5, 16});
    EXPECT_FALSE(ring.isFilling());
    EXPECT_EQ(itemAt(ring, 20), 20);
}

// The three cases of a read that failed after storing part of its request.
TEST(FrameRingBuffer, CommitPartialKeepsWhatTheFailedRequestStored)
{
    struct Case {
        const char* name;
        Windows before;
        Windows after;
    };
    // Forward: valid is 100 to 299 and the cursor 364, so 64 new items join the old ones and make
    // 264. Backward: 44 to 107 were stored but 108 to 299 were not; a window cannot have a gap, so
    // the old 200 items are dropped and only the new 64 stay. In the last case the cursor is still
    // where the extension put it, and the old window stays as it was.
    const Case cases[] = {
        {"forward", {100, 200, 100, 456, 364}, {100, 264, 100, 264, 364}},
        {"backward", {300, 200, 44, 456, 108}, {44, 64, 44, 64, 108}},
        {"nothing stored", {100, 200, 100, 456, 100}, {100, 200, 100, 200, 100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FrameRingBuffer ring;
        // The largest pending window is 456 items, so this capacity never pushes anything out and
        // the counts depend on commitPartial() alone.
        ASSERT_TRUE(ring.allocate(4, 768));
        // Put the windows in place the way the reader does: extend, then
        // store up to the cursor.
        ring.reset(c.before.validFirst);
        ring.extendForward(c.before.validCount);
        ring.write(c.before.validFirst, itemsFrom(c.before.validFirst, c.before.validCount).data(),
                   c.before.validCount);
        ring.commit();
        const int32_t extra = c.before.pendingCount - c.before.validCount;
        if (c.before.pendingFirst < c.before.validFirst)
            ring.extendBackward(extra);
        else
            ring.extendForward(extra);
        ASSERT_EQ(ring.pendingFirst(), c.before.pendingFirst);
        ASSERT_EQ(ring.pendingCount(), c.before.pendingCount);
        const int32_t from = c.before.pendingFirst < c.before.validFirst ? c.before.pendingFirst
                                                                          : c.before.validFirst + c.before.validCount;
        // Forward this is 364 - 300 = 64, backward 108 - 44 = 64. With nothing stored it is 100 -
        // 300 = -200, so the write is skipped.
        const int32_t stored = c.before.lastWritten - from;
        if (stored > 0) ring.write(from, itemsFrom(from, stored).data(), stored);
        ASSERT_EQ(ring.lastWritten(), c.before.lastWritten);

        ring.commitPartial();
        expectWindows(ring, c.after);
        EXPECT_FALSE(ring.isFilling());
        for (int32_t i = c.after.validFirst; i < c.after.validFirst + c.after.validCount; ++i)
            ASSERT_EQ(itemAt(ring, i), i) << i;
    }
}

TEST(FrameRingBuffer, DistancesFromTheValidWindow)
{
    FrameRingBuffer ring;
    fill(ring, 100, 8);
    struct Case {
        int32_t index, ahead, fromStart, outside;
    };
    // The valid window is 100 to 107. Index 95 has 108 - 95 = 13 items up to the end and lies 5
    // before the start. Index 108 is not valid, yet its distance outside is 0, because it is the
    // next item to append; 111 is 3 beyond that.
    const Case cases[] = {
        {95, 13, 0, -5}, {100, 8, 0, 0}, {103, 5, 3, 0}, {107, 1, 7, 0}, {108, 0, 8, 0}, {111, 0, 11, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        EXPECT_EQ(ring.framesAhead(c.index), c.ahead);
        EXPECT_EQ(ring.distanceFromStart(c.index), c.fromStart);
        EXPECT_EQ(ring.distanceOutside(c.index), c.outside);
        EXPECT_EQ(ring.isValid(c.index), c.index >= 100 && c.index < 108);
    }
    // Nothing lies before index 0 to fetch.
    FrameRingBuffer atStart;
    fill(atStart, 0, 8);
    // Index 3 would be 3 items from the start, but a window that begins at 0 answers with a
    // constant of its own instead.
    EXPECT_EQ(atStart.distanceFromStart(3), FrameRingBuffer::kNothingBefore);
}

TEST(FrameRingBuffer, NegativeIndicesHaveSlotsOfTheirOwn)
{
    // In C++ -3 % 10 is -3, which is no slot, and dropping the sign would put -2 on the slot of 2.
    // The nine items from -3 to 5 must all be readable side by side in the ten slots.
    FrameRingBuffer ring;
    fill(ring, 2, 4);
    ring.extendBackward(5); // pending -3..5
    ring.write(-3, itemsFrom(-3, 5).data(), 5);
    ring.commit();
    for (int32_t i = -3; i < 6; ++i) EXPECT_EQ(itemAt(ring, i), i) << i;
}
