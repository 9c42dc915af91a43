// Memory, resource and range storages: the state model, growth and windows.
#include "libs/gp/MemoryStorage.h"
#include "libs/gp/RangeStorage.h"
#include "libs/gp/ResourceStorage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <vector>

using namespace Hcy::GP;

namespace {

// Values run upwards from first and wrap after 255, so sequence(100, 200) holds 200 to 255 and
// then 0 to 43. With first left at 0 and n up to 256, a byte's value is also its offset, which
// lets the tests tell from a value where it was read.
std::vector<unsigned char> sequence(size_t n, unsigned char first = 0)
{
    std::vector<unsigned char> v(n);
    std::iota(v.begin(), v.end(), first);
    return v;
}

} // namespace

TEST(MemoryStorage, ClosedStorageRefusesEverything)
{
    MemoryStorage m;
    unsigned char b[4] = {};
    EXPECT_FALSE(m.isOpen());
    EXPECT_EQ(m.getPosition64(), -1);
    EXPECT_EQ(m.read(b, 4), 0u);
    EXPECT_EQ(m.write(b, 4), 0u);
    // An absolute seek brings a failed storage back, but it does not open a closed one.
    m.seek(0, SeekFromStart);
    EXPECT_EQ(m.state(), StorageClosed);
    EXPECT_TRUE(m.hasFailed());
    EXPECT_EQ(storageSize64(m), -1);
}

TEST(MemoryStorage, ShortReadFailsUntilAnAbsoluteSeek)
{
    auto bytes = sequence(10);
    MemoryStorage m;
    ASSERT_TRUE(m.attach(StorageModeRead, bytes.data(), 10));
    EXPECT_EQ(m.state(), StorageGood);
    m.seek(8, SeekFromStart);
    unsigned char out[4] = {};
    // From position 8 of 10 only two bytes are left. They are still delivered and counted, but
    // asking for more than was there makes the state failed, not at end.
    EXPECT_EQ(m.read(out, 4), 2u);
    EXPECT_EQ(out[0], 8);
    EXPECT_EQ(out[1], 9);
    EXPECT_EQ(m.state(), StorageFailed);
    EXPECT_TRUE(m.isOpen());
    EXPECT_EQ(m.read(out, 1), 0u);
    // A relative seek on a failed storage changes nothing.
    m.seek(-4, SeekFromCurrent);
    // Had the seek been carried out, the position would be 6; it stays at 10.
    EXPECT_EQ(m.getPosition(), 10u);
    EXPECT_EQ(m.state(), StorageFailed);
    m.seek(0, SeekFromStart);
    EXPECT_EQ(m.state(), StorageGood);
    EXPECT_EQ(m.read(out, 1), 1u);
    EXPECT_EQ(out[0], 0);
}

TEST(MemoryStorage, ReadingExactlyToTheEndIsAtEndThenFailed)
{
    auto bytes = sequence(6);
    MemoryStorage m;
    m.attach(StorageModeRead, bytes.data(), 6);
    unsigned char out[6];
    EXPECT_EQ(m.read(out, 6), 6u);
    EXPECT_EQ(m.state(), StorageAtEnd);
    // At end still counts as good, because the read of 6 got all it asked for. It takes one more
    // read to fail.
    EXPECT_TRUE(m.isGood());
    EXPECT_EQ(m.read(out, 1), 0u);
    EXPECT_EQ(m.state(), StorageFailed);
    // Seeking to the end recovers, at end.
    m.seek(0, SeekFromEnd);
    EXPECT_EQ(m.state(), StorageAtEnd);
    EXPECT_EQ(m.getPosition(), 6u);
}

TEST(MemoryStorage, SeekTargetsOutsideTheDataFail)
{
    auto bytes = sequence(10);
    MemoryStorage m;
    m.attach(StorageModeRead, bytes.data(), 10);
    m.seek(4, SeekFromStart);
    m.seek(-5, SeekFromCurrent);
    // 4 - 5 would be -1, so the seek fails and the position stays at 4.
    EXPECT_EQ(m.state(), StorageFailed);
    EXPECT_EQ(m.getPosition(), 4u);
    // The end itself, 10, is a valid target, and 11 is the first one that is not. An absolute seek
    // clears a failure only when its target is valid.
    m.seek(11, SeekFromStart);
    EXPECT_EQ(m.state(), StorageFailed);
    // The offset from the end is added here, so going back 3 from 10 takes -3.
    // RangeLimitingStorage counts the other way and takes positive offsets for going back.
    m.seek(-3, SeekFromEnd);
    EXPECT_EQ(m.state(), StorageGood);
    EXPECT_EQ(m.getPosition(), 7u);
    m.seek(3, SeekFromCurrent);
    EXPECT_EQ(m.state(), StorageAtEnd);
    EXPECT_EQ(storageSize64(m), 10);
    EXPECT_EQ(m.getPosition(), 10u);
}

TEST(MemoryStorage, StepGrowthRoundsUpAndKeepsTheBytesBefore)
{
    MemoryStorage m;
    ASSERT_TRUE(m.allocate(StorageModeReadWrite, 1024, 1024));
    EXPECT_TRUE(m.isOwned());
    auto head = sequence(1000, 7);
    ASSERT_EQ(m.write(head.data(), 1000), 1000u);
    auto more = sequence(100, 200);
    // The write needs 1100 bytes, so one step of 1024 takes the capacity from 1024 to 2048. The
    // position then lies below the capacity, which makes the state good and not at end.
    EXPECT_EQ(m.write(more.data(), 100), 100u);
    EXPECT_EQ(m.capacity(), 2048u);
    EXPECT_EQ(m.state(), StorageGood);
    EXPECT_EQ(m.getPosition(), 1100u);
    EXPECT_EQ(std::memcmp(m.data(), head.data(), 1000), 0);
    EXPECT_EQ(std::memcmp(m.data() + 1000, more.data(), 100), 0);
    // The grown storage ends at its capacity; the unwritten tail reads as 0.
    m.seek(0, SeekFromEnd);
    EXPECT_EQ(m.getPosition(), 2048u);
    m.seek(1100, SeekFromStart);
    unsigned char tail[4] = {1, 1, 1, 1};
    EXPECT_EQ(m.read(tail, 4), 4u);
    // The OR is 0 only if all four bytes are 0, and the array starts as ones so that a read which
    // stored nothing would show.
    EXPECT_EQ(tail[0] | tail[1] | tail[2] | tail[3], 0);
}

TEST(MemoryStorage, GrownTailAndGapsReadAsZeros)
{
    MemoryStorage m;
    // The factor gives the amount added, not the new size: with 2.0 a capacity of 1000 grows by
    // 2000 to 3000.
    ASSERT_TRUE(m.allocateGrowing(StorageModeReadWrite, 1000, 2.0f));
    std::vector<unsigned char> ones(1000, 0xFF);
    // Fill, then grow to 3000 and leave holes: skipped bytes and the tail
    // are zeros, not whatever the allocator handed back.
    m.write(ones.data(), 1000);
    m.write(ones.data(), 10);
    EXPECT_EQ(m.capacity(), 3000u);
    // Seeks are bounded by the capacity and not by the last byte written, so 2000 is valid
    // although writing stopped at 1010.
    m.seek(2000, SeekFromStart);
    m.write(ones.data(), 5);
    m.seek(1000, SeekFromStart);
    std::vector<unsigned char> out(2000, 0xAA);
    EXPECT_EQ(m.read(out.data(), 2000), 2000u);
    // out[i] is the byte at 1000 + i. out[9] is therefore the last byte of the second write, and
    // out[1000] to out[1004] are the five bytes written at 2000.
    EXPECT_EQ(out[9], 0xFF);
    EXPECT_EQ(out[10], 0);
    EXPECT_EQ(out[999], 0);
    EXPECT_EQ(out[1000], 0xFF);
    EXPECT_EQ(out[1004], 0xFF);
    EXPECT_EQ(out[1005], 0);
    EXPECT_EQ(out[1999], 0);
    EXPECT_EQ(m.data()[1500], 0); // the gap was cleared in the buffer too
}

TEST(MemoryStorage, AllocateWithoutInitialCapacityUsesTheStep)
{
    MemoryStorage m;
    ASSERT_TRUE(m.allocate(StorageModeReadWrite, 0, 64));
    // With no initial capacity the step serves as one, and the 65th byte then adds a second step
    // of 64.
    EXPECT_EQ(m.capacity(), 64u);
    auto b = sequence(65);
    EXPECT_EQ(m.write(b.data(), 65), 65u);
    EXPECT_EQ(m.capacity(), 128u);
}

// Each step adds the capacity times the factor, cut to whole bytes, until the write fits. For 10
// and 1.5 that is 10 + 15 = 25, then 25 + 37 (from 37.5) = 62, the first capacity that holds 40
// bytes.
TEST(MemoryStorage, FactorGrowthFollowsTruncatedSteps)
{
    struct Case {
        uint32_t capacity;
        float factor;
        uint32_t need;
        uint32_t grown;
    };
    const Case cases[] = {
        {10, 1.5f, 40, 62},   // 10 -> 25 -> 62
        {10, 1.5f, 25, 25},   // one step is enough
        {100, 0.5f, 101, 150},
        {3, 0.1f, 5, 5},      // a product below one byte still advances
    };
    for (const Case& c : cases) {
        MemoryStorage m;
        ASSERT_TRUE(m.allocateGrowing(StorageModeReadWrite, c.capacity, c.factor));
        auto b = sequence(c.need);
        EXPECT_EQ(m.write(b.data(), c.need), c.need) << c.capacity << " " << c.factor;
        EXPECT_EQ(m.capacity(), c.grown) << c.capacity << " " << c.factor;
        EXPECT_EQ(std::memcmp(m.data(), b.data(), c.need), 0);
    }
}

TEST(MemoryStorage, WithoutStepOrFactorOrOwnershipNothingGrows)
{
    unsigned char borrowed[8] = {};
    MemoryStorage m;
    m.attach(StorageModeReadWrite, borrowed, 8);
    auto b = sequence(12, 1);
    m.seek(5, SeekFromStart);
    // From position 5 of 8 there is room for three bytes. They are written before the storage
    // fails, so a caller has to look at the count as well as the state.
    EXPECT_EQ(m.write(b.data(), 12), 3u);
    EXPECT_EQ(m.state(), StorageFailed);
    EXPECT_EQ(m.capacity(), 8u);
    EXPECT_EQ(borrowed[5], 1);
    EXPECT_EQ(borrowed[7], 3);

    // A growing storage that starts empty cannot grow by its factor.
    MemoryStorage empty;
    // Allocating nothing succeeds, and only the first write fails: any factor of 0 is 0, and an
    // empty storage gets no minimum step.
    ASSERT_TRUE(empty.allocateGrowing(StorageModeReadWrite, 0, 1.5f));
    EXPECT_EQ(empty.write(b.data(), 4), 0u);
    EXPECT_EQ(empty.state(), StorageFailed);
}

TEST(MemoryStorage, WriteToTheExactEndIsAtEnd)
{
    unsigned char buf[4];
    MemoryStorage m;
    m.attach(StorageModeWrite, buf, 4);
    auto b = sequence(4);
    EXPECT_EQ(m.write(b.data(), 4), 4u);
    EXPECT_EQ(m.state(), StorageAtEnd);
    // The buffer was attached and not allocated, so it cannot grow to take one more byte.
    EXPECT_EQ(m.write(b.data(), 1), 0u);
    EXPECT_EQ(m.state(), StorageFailed);
}

TEST(MemoryStorage, ReleaseClearsEverything)
{
    MemoryStorage m;
    m.allocate(StorageModeReadWrite, 16, 16);
    m.release();
    // The storage owned this buffer, so a pointer taken from data() earlier must not be used after
    // release().
    EXPECT_EQ(m.data(), nullptr);
    EXPECT_EQ(m.capacity(), 0u);
    EXPECT_EQ(m.mode(), 0);
    EXPECT_EQ(m.state(), 0);
    EXPECT_FALSE(m.isOpen());
}

TEST(ResourceStorage, ReadsTheBytesAndRefusesWrites)
{
    static const unsigned char bytes[] = {1, 2, 3, 4, 5};
    ResourceStorage r;
    // A null pointer is refused even with a length, and the storage stays closed.
    EXPECT_FALSE(r.open(nullptr, 5));
    EXPECT_FALSE(r.isOpen());
    ASSERT_TRUE(r.open(bytes, 5));
    EXPECT_EQ(r.mode(), StorageModeRead);
    unsigned char out[8] = {};
    EXPECT_EQ(r.read(out, 3), 3u);
    EXPECT_EQ(out[2], 3);
    EXPECT_EQ(r.getPosition64(), 3);
    // Resource bytes are never written, even when a caller tries.
    EXPECT_EQ(r.write(out, 1), 0u);
    EXPECT_EQ(r.state(), StorageFailed);
    // out[0] is 1, so a write that got through at position 3 would have changed this 4 to 1.
    EXPECT_EQ(bytes[3], 4);
    r.seek(2, SeekFromCurrent); // refused while failed
    EXPECT_EQ(r.getPosition64(), 3);
    r.seek(0, SeekFromEnd);
    EXPECT_EQ(r.state(), StorageAtEnd);
    EXPECT_EQ(r.getPosition64(), 5);
    r.close();
    EXPECT_EQ(r.getPosition64(), -1);
    EXPECT_EQ(r.state(), StorageClosed);
}

TEST(ResourceStorage, LoadsFromAModuleTable)
{
    static const unsigned char a[] = {'x', 'y'};
    static const unsigned char b[] = {'n'};
    static const ResourceEntry entries[] = {
        {"STAB", nullptr, 209, a, 2},
        {"STAB", "main", 0, b, 1},
    };
    static const ResourceTable table{entries, 2};
    ResourceStorage r;
    ASSERT_TRUE(r.loadResource(&table, 209, "STAB"));
    unsigned char out[2];
    EXPECT_EQ(r.read(out, 2), 2u);
    EXPECT_EQ(out[1], 'y');
    // Loading into a storage that is already open replaces the resource and starts again at its
    // first byte.
    ASSERT_TRUE(r.loadResource(&table, "main", "STAB"));
    EXPECT_EQ(r.read(out, 1), 1u);
    EXPECT_EQ(out[0], 'n');
    EXPECT_FALSE(r.loadResource(&table, 210, "STAB"));
    // A failed load leaves the storage closed; it does not fall back to the resource that was open
    // before.
    EXPECT_FALSE(r.isOpen());
    EXPECT_FALSE(r.loadResource(&table, 209, "LOCA"));
    EXPECT_FALSE(r.loadResource(&table, "Main", "STAB"));
}

// The inner storage covers 200 bytes whose values equal their offsets, so a byte read through a
// window names its inner position. The inner storage only borrows the vector, which is declared
// first and so outlives it.
class RangeWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        bytes = sequence(200);
        inner.attach(StorageModeRead, bytes.data(), 200);
    }
    std::vector<unsigned char> bytes;
    MemoryStorage inner;
};

TEST_F(RangeWindow, ReadsAreCutAtTheWindowEnd)
{
    inner.seek(120, SeekFromStart);
    RangeLimitingStorage w;
    ASSERT_TRUE(w.open(100, 50, &inner, false));
    EXPECT_EQ(w.mode(), StorageModeRead);
    // The window counts from its own start: inner position 120 less 100 is 20.
    EXPECT_EQ(w.getPosition64(), 20);
    unsigned char out[40];
    // The window ends at 150, so 30 of the 40 bytes are read from position 120.
    EXPECT_EQ(w.read(out, 40), 30u);
    EXPECT_EQ(out[0], 120);
    EXPECT_EQ(out[29], 149);
    EXPECT_EQ(w.state(), StorageGood); // reads leave the window's state alone
    EXPECT_EQ(w.read(out, 1), 0u);
    w.seek(0, SeekFromEnd);
    EXPECT_EQ(inner.getPosition(), 150u);
    EXPECT_EQ(w.state(), StorageAtEnd);
    // Offsets from the end count backwards: 60 back from 150 is 90, before the window's start at
    // 100, while 10 back is 140, or 40 within the window.
    w.seek(60, SeekFromEnd);
    EXPECT_EQ(w.state(), StorageFailed);
    w.seek(10, SeekFromEnd);
    EXPECT_EQ(w.state(), StorageGood);
    EXPECT_EQ(w.getPosition64(), 40);
    w.seek(-5, SeekFromStart);
    EXPECT_EQ(w.state(), StorageFailed);
    w.seek(5, SeekFromStart);
    EXPECT_EQ(inner.getPosition(), 105u);
    w.seek(-10, SeekFromCurrent); // leaves the window
    EXPECT_EQ(w.state(), StorageFailed);
    // Outside the window the position is -1, unlike a MemoryStorage, which keeps its old position
    // after a refused seek.
    EXPECT_EQ(w.getPosition64(), -1);
}

TEST_F(RangeWindow, OpenOutsideTheWindowClearsAndDeletesAnOwnedInner)
{
    // Opening needs the inner position to lie within 100 to 150. 99 and 151 are the nearest
    // positions on either side that are refused.
    inner.seek(99, SeekFromStart);
    RangeLimitingStorage w;
    EXPECT_FALSE(w.open(100, 50, &inner, false));
    EXPECT_EQ(w.state(), StorageClosed);
    EXPECT_EQ(w.inner(), nullptr);
    inner.seek(151, SeekFromStart);
    EXPECT_FALSE(w.open(100, 50, &inner, false));

    // An owned inner storage is deleted (a leak or double free shows under
    // the sanitizers).
    auto* owned = new MemoryStorage;
    // Its position is 0, before the window's start, so open() fails. Ownership passes even then,
    // and the caller must neither use nor delete the pointer afterwards.
    owned->attach(StorageModeRead, bytes.data(), 50);
    EXPECT_FALSE(w.open(100, 0, owned, true));
}

TEST_F(RangeWindow, WithoutLengthTheWindowRunsToTheInnerEnd)
{
    inner.seek(100, SeekFromStart);
    RangeLimitingStorage w;
    // A length of 0 gives the window no end of its own, so seeks from the end are measured from
    // the inner end at 200.
    ASSERT_TRUE(w.open(100, 0, &inner, false));
    unsigned char out[150];
    EXPECT_EQ(w.read(out, 150), 100u); // the inner storage ends first
    w.seek(0, SeekFromEnd);
    EXPECT_EQ(w.getPosition64(), 100);
    w.seek(30, SeekFromEnd);
    EXPECT_EQ(w.getPosition64(), 70);
    EXPECT_EQ(w.state(), StorageGood);
    w.close();
    EXPECT_EQ(w.getPosition64(), -1);
    EXPECT_TRUE(inner.isOpen()); // not owned: left alone
}

TEST(RangeLimitingStorage, WritesGoThroughAndOwnedInnerIsDeletedOnClose)
{
    auto* m = new MemoryStorage;
    m->allocate(StorageModeReadWrite, 16, 16);
    m->seek(4, SeekFromStart);
    RangeLimitingStorage w;
    ASSERT_TRUE(w.open(4, 8, m, true));
    const unsigned char b[3] = {9, 8, 7};
    EXPECT_EQ(w.write(b, 3), 3u);
    // The inner position 4 is the window's 0, so the first byte lands at offset 4. m may be used
    // only until close(), which deletes it.
    EXPECT_EQ(m->data()[4], 9);
    EXPECT_EQ(w.getPosition64(), 3);
    w.close();
    EXPECT_EQ(w.inner(), nullptr);
}
