/*
 * Runs four threads against one shared pool and checks that no block is in two hands at once. Each
 * thread fills its block with its own number and reads it back before releasing it, so another
 * holder's write shows up as a mismatch. A mismatch only sets an atomic flag, which the main
 * thread checks after the joins.
 */
#include "libs/gp/RegularAllocator.h"

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

using namespace Hcy::GP;

namespace {

TEST(AtomicRegularAllocatorConcurrencyTest, BlocksAreNeverHandedToTwoThreadsAtOnce)
{
    Atomic::RegularAllocator pool;
    // Four threads holding up to 3 blocks can need 12, more than the initial 8, so growth can
    // happen under contention.
    ASSERT_TRUE(pool.init(24, 8, 8, 0));
    constexpr int kThreads = 4, kRounds = 4000;
    std::atomic<bool> clash{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            std::vector<uint32_t*> mine;
            for (int r = 0; r < kRounds; ++r) {
                // Hold a few blocks, stamped with our number, then give them back.
                auto* block = static_cast<uint32_t*>(pool.allocate());
                for (int w = 0; w < 6; ++w) block[w] = uint32_t(t);
                mine.push_back(block);
                // The last round flushes too: 4000 is 3 * 1333 + 1, so one block would otherwise
                // stay held.
                if (mine.size() == 3 || r == kRounds - 1) {
                    for (uint32_t* b : mine) {
                        for (int w = 0; w < 6; ++w)
                            if (b[w] != uint32_t(t)) clash = true;
                        pool.release(b);
                    }
                    mine.clear();
                }
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_FALSE(clash);
}

TEST(LockedRegularAllocatorConcurrencyTest, SharedPoolServesManyThreads)
{
    LockedRegularAllocator pool;
    ASSERT_TRUE(pool.init(28, 4, 20480, 0));
    std::atomic<bool> clash{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int r = 0; r < 2000; ++r) {
                auto* block = static_cast<uint8_t*>(pool.allocate());
                std::memset(block, t, 28);
                for (int i = 0; i < 28; ++i)
                    if (block[i] != uint8_t(t)) clash = true;
                pool.release(block);
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_FALSE(clash);
    EXPECT_EQ(pool.blocksInUse(), 0u);
}

} // namespace
