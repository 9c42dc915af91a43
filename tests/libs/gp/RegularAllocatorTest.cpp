/*
 * Checks the plain, locked and atomic block pools from a single thread, plus the aligned
 * allocation functions. The plain pool doubles its chunks up to a byte limit and hands an emptied
 * chunk back to the heap, except the first; the atomic pool grows by a fixed count and keeps its
 * chunks until freeBlocks(). The tests follow this through the chunk counts after runs of
 * allocate() and release(). A pool needs a successful init() before it serves blocks, and TestPool
 * replaces the heap calls to count chunks or make them fail.
 */
#include "libs/gp/RegularAllocator.h"

#include <cstring>
#include <new>
#include <set>
#include <vector>

#include <gtest/gtest.h>

using namespace Hcy::GP;

namespace {

// A pool whose heap can be told to refuse, and that counts its chunks.
class TestPool : public DETAIL::RegularAllocatorBase {
public:
    // The chunks must go here: once the base destructor runs, a virtual call no longer reaches
    // this class's releaseChunk().
    ~TestPool() override { freeAll(); }
    bool refuse = false;
    int chunksHeld = 0;

protected:
    void* allocateChunk(size_t bytes) override
    {
        if (refuse) throw std::bad_alloc();
        ++chunksHeld;
        return new unsigned char[bytes];
    }
    void releaseChunk(void* chunk) override
    {
        --chunksHeld;
        delete[] static_cast<unsigned char*>(chunk);
    }
};

TEST(RegularAllocatorTest, ChunksDoubleUpToTheByteLimit)
{
    RegularAllocator pool;
    ASSERT_TRUE(pool.init(28, 40, 20480, 0));
    EXPECT_EQ(pool.stride(), 32u);
    // 20480 bytes / 32 per block = 640 blocks, the size at which doubling stops.
    EXPECT_EQ(pool.maximumChunkCount(), 640u);
    std::vector<void*> blocks;
    for (int i = 0; i < 40; ++i) blocks.push_back(pool.allocate());
    EXPECT_EQ(pool.chunkBlockCounts(), (std::vector<uint32_t>{40}));
    blocks.push_back(pool.allocate()); // the 41st adds a chunk of 80
    EXPECT_EQ(pool.chunkBlockCounts(), (std::vector<uint32_t>{40, 80}));
    // The chunks up to the second 640 hold 1880 blocks, so block 1881 forces a third chunk of 640.
    for (int i = 41; i < 40 + 80 + 160 + 320 + 640 + 640 + 1; ++i) blocks.push_back(pool.allocate());
    EXPECT_EQ(pool.chunkBlockCounts(), (std::vector<uint32_t>{40, 80, 160, 320, 640, 640, 640}));

    // Every block is distinct, aligned and usable over its whole size.
    std::set<void*> distinct(blocks.begin(), blocks.end());
    EXPECT_EQ(distinct.size(), blocks.size());
    for (void* b : blocks) {
        EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 8, 0u);
        std::memset(b, 0xAB, 28);
    }
    EXPECT_EQ(pool.blocksInUse(), blocks.size());
    for (void* b : blocks) pool.release(b);
    EXPECT_EQ(pool.chunkBlockCounts(), (std::vector<uint32_t>{40})); // only the first stays
    EXPECT_EQ(pool.blocksInUse(), 0u);
}

TEST(RegularAllocatorTest, EmptiedChunkOtherThanTheFirstGoesBackToTheHeap)
{
    TestPool pool;
    ASSERT_TRUE(pool.init(28, 4, 20480, 0));
    std::vector<void*> first, second;
    for (int i = 0; i < 4; ++i) first.push_back(pool.allocate());
    for (int i = 0; i < 8; ++i) second.push_back(pool.allocate());
    EXPECT_EQ(pool.chunksHeld, 2);
    const size_t bytesWithTwo = pool.totalBytes();
    for (void* b : second) pool.release(b);
    EXPECT_EQ(pool.chunksHeld, 1);
    EXPECT_LT(pool.totalBytes(), bytesWithTwo);
    // After chunks of 4 and 8 another doubling would give 16; losing the 8 sets the next size back
    // to 8.
    EXPECT_EQ(pool.nextChunkCount(), 8u); // back to the largest, not doubling on
    for (void* b : first) pool.release(b);
    EXPECT_EQ(pool.chunksHeld, 1); // the first chunk is kept
    pool.release(nullptr);         // does nothing
    EXPECT_EQ(pool.blocksInUse(), 0u);
    pool.freeAll();
    EXPECT_EQ(pool.chunksHeld, 0);
    EXPECT_FALSE(pool.isInitialised());
}

TEST(RegularAllocatorTest, FullChunkWithAFreedBlockQueuesBehindTheOthers)
{
    RegularAllocator pool;
    ASSERT_TRUE(pool.init(16, 2, 0, 0));
    void* a = pool.allocate();
    void* b = pool.allocate(); // first chunk full
    void* c = pool.allocate(); // second chunk, of 4
    pool.release(a);           // the first chunk goes to the end of the free-chunk list
    std::vector<void*> rest;
    // c took one of the second chunk's 4 blocks, so these 3 use it up and leave only a free.
    for (int i = 0; i < 3; ++i) {
        rest.push_back(pool.allocate());
        EXPECT_NE(rest.back(), a); // the second chunk serves first
    }
    void* d = pool.allocate();
    EXPECT_EQ(d, a);
    EXPECT_EQ(pool.chunkBlockCounts(), (std::vector<uint32_t>{2, 4}));
    // a is left out because d is the same block, and listing both would release it twice.
    for (void* p : {b, c, d}) pool.release(p);
    for (void* p : rest) pool.release(p);
}

TEST(RegularAllocatorTest, SingleChunkAndRefusedHeapThrowOutOfMemory)
{
    RegularAllocator single;
    ASSERT_TRUE(single.init(28, 3, 0, AllocSingleChunk));
    std::vector<void*> blocks;
    for (int i = 0; i < 3; ++i) blocks.push_back(single.allocate());
    EXPECT_THROW(single.allocate(), std::bad_alloc);
    single.release(blocks.back());
    blocks.pop_back();
    EXPECT_NO_THROW(blocks.push_back(single.allocate()));
    for (void* b : blocks) single.release(b);

    TestPool refusing;
    ASSERT_TRUE(refusing.init(28, 1, 0, 0));
    void* only = refusing.allocate();
    // The first chunk's single block is out, so the next allocate() has to ask for a chunk, and
    // the refusal reaches the caller.
    refusing.refuse = true;
    EXPECT_THROW(refusing.allocate(), std::bad_alloc);
    refusing.release(only);

    TestPool noFirstChunk;
    noFirstChunk.refuse = true;
    // init() fetches the first chunk itself and turns a refusal into false instead of letting the
    // exception out.
    EXPECT_FALSE(noFirstChunk.init(28, 1, 0, 0));
    EXPECT_THROW(noFirstChunk.allocate(), std::bad_alloc);
}

TEST(RegularAllocatorTest, AlignmentFlagGivesThirtyTwoByteBlocks)
{
    // The sizes lie on both sides of 32: a block of 33 needs a stride of at least 64, one of 100
    // at least 128.
    for (uint32_t blockSize : {1u, 24u, 28u, 33u, 100u}) {
        RegularAllocator pool;
        ASSERT_TRUE(pool.init(blockSize, 3, 0, AllocAlign32));
        EXPECT_EQ(pool.stride() % 32, 0u);
        std::vector<void*> blocks;
        // Chunks of 3, 6 and 12 hold 21 blocks, so 20 allocations check the alignment in three
        // chunks.
        for (int i = 0; i < 20; ++i) {
            blocks.push_back(pool.allocate());
            EXPECT_EQ(reinterpret_cast<uintptr_t>(blocks.back()) % 32, 0u) << blockSize;
            std::memset(blocks.back(), 0x5A, blockSize);
        }
        for (void* b : blocks) pool.release(b);
    }
}

TEST(RegularAllocatorTest, SecondInitKeepsThePool)
{
    RegularAllocator pool;
    ASSERT_TRUE(pool.init(28, 4, 0, 0));
    void* b = pool.allocate();
    // A repeated init() still returns true, but its arguments are ignored, so a block already
    // handed out stays valid.
    EXPECT_TRUE(pool.init(64, 100, 0, AllocAlign32));
    EXPECT_EQ(pool.blockSize(), 28u);
    pool.release(b);
    // Limit of 0 or less: 0x10000000 bytes.
    EXPECT_EQ(pool.maximumChunkCount(), 0x10000000u / 32u);
}

TEST(RegularAllocatorTest, TwinPoolBehavesTheSame)
{
    DA::RegularAllocator pool;
    ASSERT_TRUE(pool.init(28, 2, 20480, 0));
    void* a = pool.allocate();
    void* b = pool.allocate();
    void* c = pool.allocate();
    EXPECT_EQ(pool.chunkBlockCounts(), (std::vector<uint32_t>{2, 4}));
    for (void* p : {a, b, c}) pool.release(p);
    EXPECT_EQ(pool.chunkBlockCounts(), (std::vector<uint32_t>{2}));
}

TEST(RegularAllocatorTest, LockedPoolServesLikeThePlainOne)
{
    LockedRegularAllocator pool;
    ASSERT_TRUE(pool.init(28, 40, 20480, 0));
    EXPECT_TRUE(pool.isInitialised());
    void* a = pool.allocate();
    void* b = pool.allocate();
    EXPECT_NE(a, b);
    EXPECT_EQ(pool.blocksInUse(), 2u);
    pool.release(a);
    pool.release(b);
    pool.freeAll();
    EXPECT_FALSE(pool.isInitialised());
}

TEST(AtomicRegularAllocatorTest, GrowsByTheGrowCountAndReusesReleasedBlocks)
{
    Atomic::RegularAllocator pool;
    // The third argument is the number of blocks in each added chunk here, not a byte limit as in
    // the plain pool.
    ASSERT_TRUE(pool.init(40, 4, 2, 0));
    EXPECT_EQ(pool.chunkCount(), 1u);
    std::vector<void*> blocks;
    for (int i = 0; i < 8; ++i) {
        blocks.push_back(pool.allocate());
        std::memset(blocks.back(), i, 40);
    }
    EXPECT_EQ(pool.chunkCount(), 3u); // 4 + 2 + 2
    std::set<void*> distinct(blocks.begin(), blocks.end());
    EXPECT_EQ(distinct.size(), 8u);
    pool.release(blocks[5]);
    // All 8 blocks were out, so the one just released is the only one free; it is in use again for
    // the loop below.
    EXPECT_EQ(pool.allocate(), blocks[5]); // straight back from the free list
    for (void* b : blocks) pool.release(b);
    pool.release(nullptr);
    EXPECT_EQ(pool.chunkCount(), 3u); // blocks never return to the heap one by one
    pool.freeBlocks();
    EXPECT_FALSE(pool.isInitialised());
    EXPECT_EQ(pool.chunkCount(), 0u);
}

TEST(AtomicRegularAllocatorTest, AlignmentFlagAndDefaultGrowCount)
{
    Atomic::RegularAllocator pool;
    ASSERT_TRUE(pool.init(20, 3, 0, AllocAlign32));
    for (int i = 0; i < 10; ++i) {
        void* b = pool.allocate();
        EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 32, 0u);
    }
    // Four chunks of 3 hold 12 blocks, the fewest that cover the 10 allocated.
    EXPECT_EQ(pool.chunkCount(), 4u); // grow count 0 means the initial count
}

// A fixed pool for a thread that must never reach the heap: exhausted, it
// refuses instead of adding a chunk, and released blocks serve again.
TEST(AtomicRegularAllocatorTest, SingleChunkPoolNeverGrows)
{
    Atomic::RegularAllocator pool;
    // The single-chunk flag overrides the grow count of 1000: the fourth allocation throws.
    ASSERT_TRUE(pool.init(48, 3, 1000, AllocSingleChunk));
    void* a = pool.allocate();
    void* b = pool.allocate();
    void* c = pool.allocate();
    EXPECT_THROW(pool.allocate(), std::bad_alloc);
    EXPECT_EQ(pool.chunkCount(), 1u);
    pool.release(b);
    EXPECT_EQ(pool.allocate(), b);
    for (void* block : {a, b, c}) pool.release(block);
}

TEST(AlignedAllocationTest, EverySizeIsSixteenByteAligned)
{
    // Size 0 must also give a non-null, aligned pointer that can be deleted.
    for (size_t size : {size_t(0), size_t(1), size_t(3), size_t(17), size_t(4096), size_t(1) << 20}) {
        void* p = alignedOperatorNew(size);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u) << size;
        if (size) std::memset(p, 0, size);
        alignedOperatorDelete(p);
    }
    alignedOperatorDelete(nullptr);
    // A request too large to meet yields null rather than std::bad_alloc, so callers have to test
    // the result.
    EXPECT_EQ(alignedOperatorNew(size_t(-1) / 2), nullptr); // the heap refuses
}

} // namespace
