#include "libs/gp/HeapPolicy.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <cstdlib>
#include <cstring>

namespace {
// Where the blocks go, so that the compiler cannot drop an allocation and
// its free as unused.
void* volatile g_seen = nullptr;
} // namespace

// A large block freed must not make the next large blocks heap blocks: with
// the heap's own rule, freeing an 8 MiB block raises the threshold to 8 MiB
// and a 1 MiB block then comes from the heap, whose room stays resident
// after it is freed. With the fixed threshold it is a mapping of its own,
// handed back on free.
TEST(HeapPolicy, LargeBlocksKeepMappingsOfTheirOwnAfterALargerOneWasFreed)
{
    ASSERT_TRUE(Hcy::GP::keepLargeBlocksMapped());
    void* big = std::malloc(8 * 1024 * 1024);
    ASSERT_NE(big, nullptr);
    std::memset(big, 1, 8 * 1024 * 1024);
    g_seen = big;
    std::free(big);
    const struct mallinfo2 before = ::mallinfo2();
    void* block = std::malloc(1024 * 1024);
    ASSERT_NE(block, nullptr);
    g_seen = block;
    const struct mallinfo2 during = ::mallinfo2();
    EXPECT_EQ(during.hblks, before.hblks + 1);
    EXPECT_GE(during.hblkhd, before.hblkhd + 1024 * 1024);
    std::free(block);
    EXPECT_EQ(::mallinfo2().hblkhd, before.hblkhd);
    // Below the threshold blocks stay heap blocks.
    void* small = std::malloc(Hcy::GP::kLargeBlockBytes / 2);
    ASSERT_NE(small, nullptr);
    g_seen = small;
    EXPECT_EQ(::mallinfo2().hblks, before.hblks);
    std::free(small);
}
