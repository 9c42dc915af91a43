// The ring buffer's index rules and the write cache in front of a storage.
#include "libs/gp/CachingStorage.h"
#include "libs/gp/MemoryStorage.h"
#include "libs/gp/RingBuffer.h"

#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

using namespace Hcy::GP;

namespace {

// A growable memory storage that records the size of every write reaching it,
// and can be told to take at most a number of further bytes.
class RecordingStorage : public MemoryStorage {
public:
    RecordingStorage() { allocate(StorageModeReadWrite, 64, 64); }
    uint32_t write(const void* data, uint32_t count) override
    {
        // The size asked for is recorded before the budget is looked at, so a write that is cut
        // short still appears in the list at its full size.
        writes.push_back(count);
        // With a budget of 4 and a count of 6, four bytes go through, 4 is returned and the budget
        // drops to 0. Later non-empty writes then store nothing until a test raises the budget
        // again.
        if (count > budget) {
            uint32_t n = MemoryStorage::write(data, budget);
            budget = 0;
            return n;
        }
        budget -= count;
        return MemoryStorage::write(data, count);
    }
    // The text runs from the start up to the current position, so it matches what was written as
    // long as the position is at the end of that data.
    std::string content() { return std::string(reinterpret_cast<char*>(data()), getPosition()); }
    std::vector<uint32_t> writes;
    // The largest 32-bit value serves as "no limit" for the small sizes written here, although
    // each complete write still lowers it.
    uint32_t budget = 0xFFFFFFFFu;
};

// The index wraps after 26 letters. Callers that pass another first letter keep n small enough to
// stay inside the alphabet: 't' with 7 letters ends exactly at 'z'.
std::string letters(size_t n, char first = 'a')
{
    std::string s(n, ' ');
    for (size_t i = 0; i < n; ++i) s[i] = char(first + i % 26);
    return s;
}

// Passes an array of one channel pointer, so it suits buffers allocated with one channel. The
// result is the number of elements taken, which can be less than the number offered.
uint32_t put(RingBuffer<int>& rb, std::vector<int> values)
{
    const int* src[1] = {values.data()};
    return rb.write(src, uint32_t(values.size()));
}

} // namespace

TEST(RingBuffer, FillingFromZeroIsFullAndConsumingAllEmptiesIt)
{
    RingBuffer<int> rb;
    ASSERT_TRUE(rb.allocate(1, 4));
    EXPECT_TRUE(rb.isEmpty());
    EXPECT_EQ(put(rb, {1, 2, 3, 4}), 4u);
    // The write index stays at 4 instead of wrapping to 0, where it would equal the read index and
    // look like an empty buffer.
    EXPECT_EQ(rb.writeIndex(), 4u);
    EXPECT_TRUE(rb.isFull());
    EXPECT_EQ(rb.usedCount(), 4u);
    EXPECT_EQ(rb.contiguousFree(), 0u);
    EXPECT_EQ(put(rb, {5}), 0u);
    rb.consume(4);
    EXPECT_EQ(rb.readIndex(), 0u);
    EXPECT_EQ(rb.writeIndex(), 0u);
    EXPECT_TRUE(rb.isEmpty());
}

TEST(RingBuffer, WriteWrapsAroundToFull)
{
    RingBuffer<int> rb;
    rb.allocate(1, 4);
    // One element is in use, in slot 2, and the free slots are 3, 0 and 1, so three values must be
    // split around the end of the array.
    rb.setIndices(2, 3);
    EXPECT_EQ(rb.usedCount(), 1u);
    EXPECT_EQ(put(rb, {7, 8, 9}), 3u);
    EXPECT_EQ(rb.channel(0)[3], 7);
    EXPECT_EQ(rb.channel(0)[0], 8);
    EXPECT_EQ(rb.channel(0)[1], 9);
    // The write index has caught up with the read index at 2. Equal indices here mean full,
    // whereas both at 0 mean empty.
    EXPECT_EQ(rb.writeIndex(), 2u);
    EXPECT_TRUE(rb.isFull());
    EXPECT_EQ(rb.usedCount(), 4u);
    // Of the four used elements only those in slots 2 and 3 lie in one piece before the end of the
    // array.
    EXPECT_EQ(rb.contiguousUsed(), 2u);
    EXPECT_EQ(put(rb, {1}), 0u);
}

TEST(RingBuffer, WriteIndexLeftAtCapacityContinuesAtZero)
{
    // Filled from 0 the write index rests at the capacity; once the reader
    // has moved on, the freed space at the start must take new elements.
    RingBuffer<int> rb;
    rb.allocate(1, 4);
    put(rb, {1, 2, 3, 4});
    rb.consume(3);
    EXPECT_EQ(rb.readIndex(), 3u);
    EXPECT_EQ(rb.writeIndex(), 4u);
    EXPECT_EQ(rb.freeCount(), 3u);
    // Slots 0 to 2 are free, so 5, 6 and 7 are taken and 8 is refused. Reading then starts with
    // the 4 left in slot 3.
    EXPECT_EQ(put(rb, {5, 6, 7, 8}), 3u);
    EXPECT_TRUE(rb.isFull());
    std::vector<int> out(4);
    int* dst[1] = {out.data()};
    EXPECT_EQ(rb.read(dst, 4), 4u);
    EXPECT_EQ(out, (std::vector<int>{4, 5, 6, 7}));
    EXPECT_TRUE(rb.isEmpty());
}

TEST(RingBuffer, ChannelsShareTheIndices)
{
    RingBuffer<float> rb;
    ASSERT_TRUE(rb.allocate(2, 3));
    const float left[] = {1, 2, 3, 4};
    const float right[] = {-1, -2, -3, -4};
    const float* src[2] = {left, right};
    // The capacity of 3 counts elements per channel, so the fourth value of both channels is
    // refused.
    EXPECT_EQ(rb.write(src, 4), 3u);
    rb.consume(2);
    EXPECT_EQ(rb.write(src, 2), 2u); // wraps: r = 2, w = 2, full
    EXPECT_TRUE(rb.isFull());
    float l[3], r[3];
    float* dst[2] = {l, r};
    EXPECT_EQ(rb.read(dst, 3), 3u);
    EXPECT_EQ(l[0], 3);
    EXPECT_EQ(l[1], 1);
    EXPECT_EQ(l[2], 2);
    EXPECT_EQ(r[1], -1);
    // Freeing drops the memory and the capacity but keeps the channel count.
    rb.free();
    EXPECT_EQ(rb.capacity(), 0u);
    EXPECT_EQ(rb.channelCount(), 2u);
    EXPECT_EQ(rb.channel(0), nullptr);
}

TEST(CachingStorage, SmallWritesReachTheInnerStorageInOneWrite)
{
    // Declared before the cache, so it is destroyed after it. The cache refers to this object
    // without owning it, as the false given to open says.
    RecordingStorage inner;
    CachingStorage c;
    ASSERT_TRUE(c.open(8, &inner, false));
    EXPECT_EQ(c.mode(), StorageModeReadWrite);
    EXPECT_EQ(c.write("abc", 3), 3u);
    EXPECT_EQ(c.write("de", 2), 2u);
    EXPECT_TRUE(inner.writes.empty());
    EXPECT_EQ(c.getPosition64(), 0); // cached bytes are not counted
    EXPECT_TRUE(c.flush());
    EXPECT_EQ(inner.writes, (std::vector<uint32_t>{5}));
    EXPECT_EQ(inner.content(), "abcde");
}

TEST(CachingStorage, AWriteThatDoesNotFitFlushesWhatItNeeds)
{
    RecordingStorage inner;
    CachingStorage c;
    c.open(8, &inner, false);
    c.write("12345", 5);
    // Only 3 of the 8 cache bytes are free, so the five older bytes go out first and the new five
    // take their place.
    EXPECT_EQ(c.write("67890", 5), 5u);
    EXPECT_EQ(inner.content(), "12345");
    EXPECT_EQ(c.cachedBytes(), 5u);
    c.close();
    EXPECT_EQ(inner.content(), "1234567890");
}

TEST(CachingStorage, DataLargerThanTheCacheBypassesIt)
{
    RecordingStorage inner;
    CachingStorage c;
    c.open(8, &inner, false);
    c.write("xyz", 3);
    std::string big = letters(20, 'A');
    EXPECT_EQ(c.write(big.data(), 20), 20u);
    // The 3 cached bytes go first to keep the order. Of the 20 new ones, 20 - 8 = 12 are written
    // directly and the last 8 stay in the cache.
    EXPECT_EQ(inner.writes, (std::vector<uint32_t>{3, 12}));
    EXPECT_EQ(inner.content(), "xyz" + big.substr(0, 12));
    EXPECT_EQ(c.cachedBytes(), 8u);
    c.seek(0, SeekFromCurrent); // a seek writes everything out first
    EXPECT_EQ(inner.content(), "xyz" + big);
    EXPECT_EQ(c.cachedBytes(), 0u);
}

TEST(CachingStorage, KeepsOrderAcrossTheWrapOfItsRing)
{
    RecordingStorage inner;
    CachingStorage c;
    c.open(8, &inner, false);
    std::string all;
    // Piece sizes run from 1 to 7 against a cache of 8, so the ring indices reach the end at
    // varying offsets.
    for (int i = 0; i < 40; ++i) {
        std::string piece = letters(size_t(1 + i % 7), char('a' + i % 20));
        all += piece;
        ASSERT_EQ(c.write(piece.data(), uint32_t(piece.size())), piece.size()) << i;
        if (i % 5 == 4) c.flush(3); // partial flushes move the read index
    }
    c.flush();
    EXPECT_EQ(inner.content(), all);
}

TEST(CachingStorage, ShortInnerWritesKeepTheRestCached)
{
    RecordingStorage inner;
    CachingStorage c;
    c.open(8, &inner, false);
    c.write("abcdef", 6);
    inner.budget = 4;
    EXPECT_FALSE(c.flush());
    EXPECT_EQ(inner.content(), "abcd");
    EXPECT_EQ(c.cachedBytes(), 2u);
    // A write that needs room now fails without taking anything.
    EXPECT_EQ(c.write("ghijklm", 7), 0u);
    EXPECT_EQ(c.state(), StorageFailed);
    // A seek that cannot flush fails and does not move the inner storage.
    c.seek(0, SeekFromStart);
    EXPECT_EQ(c.state(), StorageFailed);
    EXPECT_EQ(inner.getPosition(), 4u);
    inner.budget = 0xFFFFFFFFu;
    // With the budget restored the seek can write out "ef", and its success also clears the failed
    // state.
    c.seek(0, SeekFromEnd);
    EXPECT_EQ(inner.content().substr(0, 6), "abcdef");
    EXPECT_TRUE(c.isGood());
}

TEST(CachingStorage, ABypassWriteThatFallsShortReturnsItsCount)
{
    RecordingStorage inner;
    CachingStorage c;
    c.open(4, &inner, false);
    inner.budget = 5;
    std::string big = letters(10);
    // Ten bytes against a cache of 4 send 6 directly. The inner storage takes 5, and the rest is
    // not cached.
    EXPECT_EQ(c.write(big.data(), 10), 5u);
    EXPECT_EQ(c.state(), StorageFailed);
}

TEST(CachingStorage, CloseFlushesAndDeletesAnOwnedInner)
{
    auto* inner = new RecordingStorage;
    CachingStorage c;
    ASSERT_TRUE(c.open(16, inner, true));
    c.write("tail", 4);
    c.flush();
    // Checked before close, because the cache owns this storage and the pointer must not be used
    // afterwards.
    EXPECT_EQ(inner->content(), "tail");
    c.write("more", 4);
    EXPECT_TRUE(c.close());
    EXPECT_EQ(c.state(), StorageClosed);
    EXPECT_EQ(c.inner(), nullptr);
    EXPECT_EQ(c.write("x", 1), 0u);
    EXPECT_EQ(c.getPosition64(), -1);
}

TEST(CachingStorage, ReadsFollowTheWrittenData)
{
    RecordingStorage inner;
    CachingStorage c;
    c.open(8, &inner, false);
    c.write("abc", 3);
    // The seek writes the cached bytes out before moving, so the read finds them in the inner
    // storage.
    c.seek(0, SeekFromStart);
    char b[3] = {};
    EXPECT_EQ(c.read(b, 3), 3u);
    EXPECT_EQ(std::string(b, 3), "abc");
}

TEST(CachingStorage, CloseReportsBytesThatCouldNotBeWrittenOut)
{
    RecordingStorage inner;
    CachingStorage c;
    c.open(8, &inner, false);
    c.write("abcdef", 6);
    inner.budget = 2;
    EXPECT_FALSE(c.close()); // four bytes never reached the inner storage
    EXPECT_EQ(inner.content(), "ab");
    // A failed write-out does not keep the storage open, so the result of the first close is the
    // one that tells of the loss.
    EXPECT_EQ(c.state(), StorageClosed);
    EXPECT_TRUE(c.close()); // nothing left to lose
}
