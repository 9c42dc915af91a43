#include "libs/gp/LockFreeStack.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace Hcy::GP;

struct MarkedNode : LockFreeLink {
    uint32_t claimedBy = 0;
};

// Threads claim indices at once, in claims of different sizes, so that they
// race for the first claim (which sizes the first level) and for the making
// of every later level. Each index must go to one thread only, and each node
// must hold what its claimer wrote while the others made levels around it.
TEST(LockFreeStackConcurrencyTest, ConcurrentClaimsGetDistinctIndicesAndKeepTheirNodes)
{
    constexpr uint32_t kThreads = 4, kClaimsPerThread = 300;
    for (int round = 0; round < 5; ++round) {
        LockFreeNodeTable<MarkedNode> table;
        std::atomic<uint32_t> waiting{kThreads};
        std::vector<std::vector<uint32_t>> claimed(kThreads);
        std::vector<std::thread> threads;
        for (uint32_t t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                waiting.fetch_sub(1);
                while (waiting.load() > 0) {
                }
                for (uint32_t c = 0; c < kClaimsPerThread; ++c) {
                    const uint32_t wanted = 1 + (c * 7 + t * 3) % 23;
                    uint32_t first = 0;
                    ASSERT_EQ(table.add(wanted, first), wanted);
                    for (uint32_t index = first; index < first + wanted; ++index) {
                        MarkedNode* node = table.at(index);
                        ASSERT_EQ(node->claimedBy, 0u) << "index " << index << " handed out twice";
                        node->claimedBy = t + 1;
                        node->index = index;
                        claimed[t].push_back(index);
                    }
                }
            });
        for (auto& thread : threads) thread.join();

        std::vector<uint32_t> all;
        for (uint32_t t = 0; t < kThreads; ++t) {
            for (uint32_t index : claimed[t]) {
                ASSERT_EQ(table.at(index)->claimedBy, t + 1) << index;
                ASSERT_EQ(table.at(index)->index, index);
            }
            all.insert(all.end(), claimed[t].begin(), claimed[t].end());
        }
        std::sort(all.begin(), all.end());
        ASSERT_EQ(all.size(), table.size());
        for (size_t i = 0; i < all.size(); ++i) ASSERT_EQ(all[i], i + 1) << "indices 1.." << all.size() << " once each";
    }
}

// Pushers and poppers share one stack whose nodes another thread keeps
// claiming (and so making levels) meanwhile: a node popped must be one
// pushed, once, with the value its pusher wrote.
TEST(LockFreeStackConcurrencyTest, StackOverAGrowingTableLosesAndDuplicatesNothing)
{
    constexpr uint32_t kPushers = 2, kPoppers = 2, kPerPusher = 20000;
    LockFreeNodeTable<MarkedNode> table;
    LockFreeStack<MarkedNode> stack;
    // Each pusher gets its nodes from its own claims, a few at a time, so
    // the table grows while the stack is in use.
    std::atomic<uint32_t> pushersLeft{kPushers};
    std::vector<std::vector<uint32_t>> popped(kPoppers);
    std::vector<std::thread> threads;
    for (uint32_t p = 0; p < kPushers; ++p)
        threads.emplace_back([&, p] {
            for (uint32_t done = 0; done < kPerPusher;) {
                uint32_t first = 0;
                const uint32_t got = table.add(8, first);
                ASSERT_EQ(got, 8u);
                for (uint32_t index = first; index < first + got; ++index, ++done) {
                    MarkedNode* node = table.at(index);
                    node->index = index;
                    node->claimedBy = p + 1;
                    stack.push(node);
                }
            }
            pushersLeft.fetch_sub(1);
        });
    for (uint32_t c = 0; c < kPoppers; ++c)
        threads.emplace_back([&, c] {
            for (;;) {
                const bool done = pushersLeft.load() == 0;
                if (MarkedNode* node = stack.pop(table)) {
                    ASSERT_NE(node->claimedBy, 0u);
                    popped[c].push_back(node->index);
                } else if (done) {
                    break;
                }
            }
        });
    for (auto& thread : threads) thread.join();

    std::vector<uint32_t> all;
    for (const auto& list : popped) all.insert(all.end(), list.begin(), list.end());
    std::sort(all.begin(), all.end());
    ASSERT_EQ(all.size(), size_t(kPushers) * kPerPusher) << "nodes lost";
    for (size_t i = 0; i < all.size(); ++i) ASSERT_EQ(all[i], i + 1) << "a node popped twice";
}

} // namespace
