#include "Base/Utils/PreAllocatedAtomicQueue.h"

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/AllocationCounter.h"

namespace {

using IntQueue = PreAllocatedAtomicQueue<int>;

// Pool sizes from the smallest to the largest the program reserves, and those
// in between where a batch of returning nodes would be several nodes large.
constexpr int32_t kPoolSizes[] = {2, 3, 4, 5, 16, 64, 200, 1000, 2048};

std::vector<int> popAll(IntQueue& queue)
{
    std::vector<int> out;
    int v;
    while (queue.tryPop(v)) out.push_back(v);
    return out;
}

// A popped node serves the next push at once, however many items still wait
// on the consumer's side: a full fixed pool refuses nothing after a pop.
TEST(PreAllocatedAtomicQueuePoolTest, FullFixedPoolTakesAPushRightAfterEveryPop)
{
    for (const int32_t pool : kPoolSizes) {
        SCOPED_TRACE(pool);
        IntQueue queue; // refusing mode
        ASSERT_EQ(queue.reserve(pool), pool);
        int next = 0;
        for (; next < pool; ++next) ASSERT_TRUE(queue.push(next));
        ASSERT_FALSE(queue.push(-1));

        // One out, one in, across two turn-overs of the whole pool.
        for (int expected = 0; expected < 2 * pool; ++expected) {
            int v = -1;
            ASSERT_TRUE(queue.tryPop(v));
            ASSERT_EQ(v, expected);
            ASSERT_TRUE(queue.push(next++)) << "refused after pop " << expected;
            ASSERT_FALSE(queue.push(-1));
        }

        // Half out, then as many in: every freed node is taken again.
        int ignored;
        for (int i = 0; i < pool / 2; ++i) ASSERT_TRUE(queue.tryPop(ignored));
        for (int i = 0; i < pool / 2; ++i) ASSERT_TRUE(queue.push(next++)) << "refused push " << i;
        ASSERT_FALSE(queue.push(-1));

        std::vector<int> expected;
        for (int i = next - pool; i < next; ++i) expected.push_back(i);
        EXPECT_EQ(popAll(queue), expected);
        EXPECT_EQ(queue.in().countFreeNodes(), pool);
        EXPECT_EQ(queue.in().total(), pool);
    }
}

// A growing pool grows (allocates, on the pushing thread) only when no node
// is idle: a push right after a pop takes the popped node.
TEST(PreAllocatedAtomicQueuePoolTest, GrowingPoolTakesAnIdleNodeInsteadOfAllocating)
{
    for (const int32_t pool : kPoolSizes) {
        SCOPED_TRACE(pool);
        IntQueue queue;
        queue.setGrowthMode(IntQueue::Stack::GrowDouble);
        ASSERT_EQ(queue.reserve(pool), pool);
        int next = 0;
        for (; next < pool; ++next) ASSERT_TRUE(queue.push(next));

        TestSupport::AllocationCounter counter;
        for (int round = 0; round < 2 * pool; ++round) {
            int v = -1;
            ASSERT_TRUE(queue.tryPop(v));
            ASSERT_TRUE(queue.push(next++));
        }
        EXPECT_TRUE(counter.realTimeSafe());
        EXPECT_EQ(queue.in().total(), pool);
    }
}

} // namespace
