#include "Base/Utils/PreAllocatedAtomicQueue.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Popped nodes travel back to the producers in batches; a consumer that is
// still busy with a long turned-over chain must not hold so many of them that
// a fixed pool refuses pushes it has room for. Small pools are where a fixed
// batch size would keep every node away from the producers.
TEST(PreAllocatedAtomicQueuePoolTest, BusyConsumerKeepsAtMostAQuarterOfAFixedPool)
{
    for (const int32_t pool : {2, 4, 16, 64, 2048}) {
        SCOPED_TRACE(pool);
        PreAllocatedAtomicQueue<int> queue; // refusing mode
        ASSERT_EQ(queue.reserve(pool), pool);
        for (int i = 0; i < pool; ++i) ASSERT_TRUE(queue.push(i));
        ASSERT_FALSE(queue.push(-1));

        // Half the items leave; the other half still wait on the consumer's side.
        const int popped = pool / 2;
        for (int i = 0; i < popped; ++i) {
            int v = -1;
            ASSERT_TRUE(queue.tryPop(v));
            ASSERT_EQ(v, i);
        }
        int accepted = 0;
        while (accepted <= pool && queue.push(pool + accepted)) ++accepted;
        const int mayHold = std::max(1, std::min(256, pool / 4)) - 1;
        EXPECT_GE(accepted, popped - mayHold);
        EXPECT_LE(accepted, popped);

        // Nothing lost or reordered, and every node is back once the consumer runs dry.
        std::vector<int> expected;
        for (int i = popped; i < pool + accepted; ++i) expected.push_back(i);
        std::vector<int> rest;
        int v;
        while (queue.tryPop(v)) rest.push_back(v);
        EXPECT_EQ(rest, expected);
        EXPECT_EQ(queue.in().countFreeNodes(), pool);
    }
}

} // namespace
