#include "Base/Utils/PreAllocatedAtomicQueue.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Each producer sends its items until it has sent them all or the run's
// time is up: on a machine with fewer cores than threads, and busy besides,
// a pool of three nodes makes every item wait for a time slice of the
// consumer, and 80,000 items would take minutes. What was sent must arrive
// whole either way; a quiet machine sends everything.
constexpr auto kRunTime = std::chrono::seconds(8);

bool mayGoOn(uint32_t sent, std::chrono::steady_clock::time_point until)
{
    return sent % 256 != 0 || std::chrono::steady_clock::now() < until;
}

// A fixed pool much smaller than the traffic: pushers retry on refusal, so
// every item crosses only on a node the consumer has handed back. Producers
// prefetch the free list's next node while others take it, and the consumer
// returns nodes in batches: nothing may be lost, duplicated or reordered per
// producer, and every node must be back in the pool at the end.
TEST(PreAllocatedAtomicQueuePoolConcurrencyTest, FixedPoolRecyclesEveryNodeUnderContention)
{
    constexpr uint32_t kProducers = 4, kPerProducer = 20000, kSeqBits = 20;
    for (const int32_t pool : {3, 64, 1024}) {
        SCOPED_TRACE(pool);
        PreAllocatedAtomicQueue<uint32_t> queue; // refusing mode
        ASSERT_EQ(queue.reserve(pool), pool);
        std::atomic<uint32_t> producersLeft{kProducers};
        std::vector<uint32_t> received;
        received.reserve(kProducers * kPerProducer);
        std::array<uint32_t, kProducers> sent{};
        const auto until = std::chrono::steady_clock::now() + kRunTime;
        std::vector<std::thread> threads;
        for (uint32_t p = 0; p < kProducers; ++p)
            threads.emplace_back([&, p] {
                uint32_t s = 0;
                for (; s < kPerProducer && mayGoOn(s, until); ++s)
                    while (!queue.push((p << kSeqBits) | s)) std::this_thread::yield();
                sent[p] = s;
                producersLeft.fetch_sub(1);
            });
        threads.emplace_back([&] {
            uint32_t v;
            for (;;) {
                const bool done = producersLeft.load() == 0;
                if (queue.tryPop(v))
                    received.push_back(v);
                else if (done)
                    break;
                else
                    std::this_thread::yield(); // the producers may need this core
            }
        });
        for (auto& t : threads) t.join();

        size_t total = 0;
        for (const uint32_t n : sent) total += n;
        ASSERT_EQ(received.size(), total);
        std::vector<uint32_t> next(kProducers, 0);
        for (uint32_t v : received) {
            const uint32_t producer = v >> kSeqBits, seq = v & ((1u << kSeqBits) - 1);
            ASSERT_LT(producer, kProducers);
            ASSERT_EQ(seq, next[producer]++) << "lost, duplicated or out of order";
        }
        for (uint32_t p = 0; p < kProducers; ++p) EXPECT_EQ(next[p], sent[p]);
        EXPECT_EQ(queue.in().total(), pool);
        EXPECT_EQ(queue.in().countFreeNodes(), pool);
    }
}

// Producers never hold more items in the queue than the pool has nodes, so
// whenever one pushes, some node is free: on the free list, or just handed
// back by the consumer. No push may then be refused (fixed pool), nor grow
// the pool (growing pool), however the pushes and pops interleave.
TEST(PreAllocatedAtomicQueuePoolConcurrencyTest, PushWithinThePoolIsNeverRefusedNorGrows)
{
    using Stack = PreAllocatedAtomicQueue<uint32_t>::Stack;
    constexpr uint32_t kProducers = 4, kPerProducer = 20000, kSeqBits = 20;
    for (const int32_t mode : {int32_t(Stack::GrowNever), int32_t(Stack::GrowDouble)})
        for (const int32_t pool : {3, 64, 1024}) {
            SCOPED_TRACE(testing::Message() << "mode " << mode << ", pool " << pool);
            PreAllocatedAtomicQueue<uint32_t> queue;
            queue.setGrowthMode(mode);
            ASSERT_EQ(queue.reserve(pool), pool);
            std::atomic<int32_t> inQueue{0}; // items pushed or being pushed, not yet popped
            std::atomic<uint32_t> refusals{0};
            std::atomic<uint32_t> producersLeft{kProducers};
            std::vector<uint32_t> received;
            received.reserve(kProducers * kPerProducer);
            std::array<uint32_t, kProducers> sent{};
            const auto until = std::chrono::steady_clock::now() + kRunTime;
            std::vector<std::thread> threads;
            for (uint32_t p = 0; p < kProducers; ++p)
                threads.emplace_back([&, p] {
                    uint32_t s = 0;
                    for (; s < kPerProducer && mayGoOn(s, until); ++s) {
                        // A slot is claimed only where one is free: an add
                        // taken back would hold a slot for nothing while its
                        // thread is preempted in between.
                        for (int32_t held = inQueue.load();;) {
                            if (held >= pool) {
                                std::this_thread::yield();
                                held = inQueue.load();
                            } else if (inQueue.compare_exchange_weak(held, held + 1)) {
                                break;
                            }
                        }
                        while (!queue.push((p << kSeqBits) | s)) refusals.fetch_add(1);
                    }
                    sent[p] = s;
                    producersLeft.fetch_sub(1);
                });
            threads.emplace_back([&] {
                uint32_t v;
                for (;;) {
                    const bool done = producersLeft.load() == 0;
                    if (queue.tryPop(v)) {
                        inQueue.fetch_sub(1);
                        received.push_back(v);
                    } else if (done) {
                        break;
                    } else {
                        std::this_thread::yield(); // the producers may need this core
                    }
                }
            });
            for (auto& t : threads) t.join();

            EXPECT_EQ(refusals.load(), 0u);
            EXPECT_EQ(queue.in().total(), pool) << "the pool grew while a node was idle";
            size_t total = 0;
            for (const uint32_t n : sent) total += n;
            ASSERT_EQ(received.size(), total);
            std::vector<uint32_t> next(kProducers, 0);
            for (uint32_t v : received) {
                const uint32_t producer = v >> kSeqBits, seq = v & ((1u << kSeqBits) - 1);
                ASSERT_LT(producer, kProducers);
                ASSERT_EQ(seq, next[producer]++) << "lost, duplicated or out of order";
            }
            for (uint32_t p = 0; p < kProducers; ++p) EXPECT_EQ(next[p], sent[p]);
            EXPECT_EQ(queue.in().countFreeNodes(), queue.in().total());
        }
}

} // namespace
