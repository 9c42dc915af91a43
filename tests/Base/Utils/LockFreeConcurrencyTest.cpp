/*
 * Runs PreAllocatedAtomicStack and PreAllocatedAtomicQueue under contending threads and checks
 * that every pushed item comes out exactly once and, where a single thread consumes, in the order
 * its producer pushed it. Producers tag their items, wait at a shared StartLine, push, and then
 * count themselves out of producersLeft. Each consumer collects into a vector of its own and stops
 * once producersLeft is 0 and nothing is left to take. The collected items are checked after the
 * joins, when no thread touches them any more.
 */
#include "Base/Utils/PreAllocatedAtomicQueue.h"
#include "Base/Utils/PreAllocatedAtomicStack.h"

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Item = producer number in the high bits, its sequence number in the low.
constexpr uint32_t kSeqBits = 20;
// item(2, 5) is 2 * 1048576 + 5 = 2097157. A seq of 2^20 or more would spill into the producer's
// bits, so the counts per producer must stay below that; the largest here is 20000.
constexpr uint32_t item(uint32_t producer, uint32_t seq) { return (producer << kSeqBits) | seq; }
constexpr uint32_t producerOf(uint32_t v) { return v >> kSeqBits; }
constexpr uint32_t seqOf(uint32_t v) { return v & ((1u << kSeqBits) - 1); }

// Starts every thread at once so that they really contend.
struct StartLine {
    // Must start at exactly the number of threads that will arrive: with more, all of them wait
    // forever; with fewer, some start early. It is not reset, so one StartLine serves one start.
    std::atomic<int> waiting;
    explicit StartLine(int n) : waiting(n) {}
    void arriveAndWait()
    {
        waiting.fetch_sub(1);
        while (waiting.load() > 0) std::this_thread::yield();
    }
};

// Ticks each item off in a table of producer by sequence number. With duplicates and foreign
// values ruled out, a total of producers * perProducer proves that none is missing.
void expectEachItemExactlyOnce(const std::vector<std::vector<uint32_t>>& received, uint32_t producers,
                               uint32_t perProducer)
{
    std::vector<std::vector<uint8_t>> seen(producers, std::vector<uint8_t>(perProducer, 0));
    size_t total = 0;
    for (const auto& list : received)
        for (uint32_t v : list) {
            // Both range checks must come before the table is indexed: a corrupt value could point
            // outside it.
            ASSERT_LT(producerOf(v), producers);
            ASSERT_LT(seqOf(v), perProducer);
            ASSERT_EQ(seen[producerOf(v)][seqOf(v)]++, 0) << "duplicate " << producerOf(v) << ":" << seqOf(v);
            ++total;
        }
    EXPECT_EQ(total, size_t(producers) * perProducer) << "items lost";
}

TEST(LockFreeConcurrencyTest, StackWithSeveralPushersAndPoppersLosesAndDuplicatesNothing)
{
    for (int32_t mode : {int32_t(PreAllocatedAtomicStack<uint32_t>::GrowNever),
                         int32_t(PreAllocatedAtomicStack<uint32_t>::GrowDouble)}) {
        constexpr uint32_t kProducers = 3, kConsumers = 3, kPerProducer = 12000;
        PreAllocatedAtomicStack<uint32_t> stack;
        stack.setGrowthMode(mode);
        // The refusing pool holds everything; the growing one starts tiny and
        // grows while the others push and pop.
        stack.reserve(mode == PreAllocatedAtomicStack<uint32_t>::GrowNever ? kProducers * kPerProducer : 1);

        std::atomic<uint32_t> producersLeft{kProducers};
        std::vector<std::vector<uint32_t>> received(kConsumers);
        StartLine start(kProducers + kConsumers);
        std::vector<std::thread> threads;
        for (uint32_t p = 0; p < kProducers; ++p)
            threads.emplace_back([&, p] {
                start.arriveAndWait();
                for (uint32_t s = 0; s < kPerProducer; ++s) ASSERT_TRUE(stack.push(item(p, s)));
                // Counted out after its last push, so whoever reads 0 knows that no push is still
                // to come.
                producersLeft.fetch_sub(1);
            });
        for (uint32_t c = 0; c < kConsumers; ++c)
            threads.emplace_back([&, c] {
                start.arriveAndWait();
                uint32_t v;
                for (;;) {
                    // The loop ends only if the pop failed, the producers have left and the stack
                    // is then seen empty. Asking for emptiness first would be wrong: a push could
                    // still follow before producersLeft reached 0.
                    if (stack.pop(v))
                        received[c].push_back(v);
                    else if (producersLeft.load() == 0 && stack.empty())
                        break;
                }
            });
        for (auto& t : threads) t.join();
        expectEachItemExactlyOnce(received, kProducers, kPerProducer);
        // Every item has been popped, so each node, including those added by growth, must be back
        // on the free list.
        EXPECT_EQ(stack.countFreeNodes(), stack.total());
    }
}

TEST(LockFreeConcurrencyTest, StackDrainedWhilePushedKeepsEachProducersOrder)
{
    constexpr uint32_t kProducers = 4, kPerProducer = 20000;
    PreAllocatedAtomicStack<uint32_t> stack;
    stack.setGrowthMode(PreAllocatedAtomicStack<uint32_t>::GrowDouble);
    stack.reserve(64);
    std::atomic<uint32_t> producersLeft{kProducers};
    std::vector<std::vector<uint32_t>> received(1);
    StartLine start(kProducers + 1);
    std::vector<std::thread> threads;
    for (uint32_t p = 0; p < kProducers; ++p)
        threads.emplace_back([&, p] {
            start.arriveAndWait();
            for (uint32_t s = 0; s < kPerProducer; ++s) stack.push(item(p, s));
            producersLeft.fetch_sub(1);
        });
    // -1 lets a producer's first item, sequence 0, pass as last + 1.
    std::vector<int64_t> lastSeq(kProducers, -1);
    // Touched by the draining thread alone until the joins, so a plain bool is enough.
    bool inOrder = true;
    threads.emplace_back([&] {
        start.arriveAndWait();
        for (;;) {
            // Read before the drain: if true, all pushes were over and this last drain takes
            // whatever remained. Read afterwards, it could miss items pushed in between.
            const bool done = producersLeft.load() == 0;
            stack.drainInOrder([&](uint32_t& v) {
                received[0].push_back(v);
                inOrder = inOrder && int64_t(seqOf(v)) == lastSeq[producerOf(v)] + 1;
                lastSeq[producerOf(v)] = seqOf(v);
            });
            if (done) break;
        }
    });
    for (auto& t : threads) t.join();
    expectEachItemExactlyOnce(received, kProducers, kPerProducer);
    EXPECT_TRUE(inOrder);
}

TEST(LockFreeConcurrencyTest, QueueWithSeveralProducersAndOneConsumerKeepsEachProducersOrder)
{
    constexpr uint32_t kProducers = 4, kPerProducer = 20000;
    PreAllocatedAtomicQueue<uint32_t> queue;
    queue.setGrowthMode(PreAllocatedAtomicStack<uint32_t>::GrowDouble);
    queue.reserve(256);
    std::atomic<uint32_t> producersLeft{kProducers};
    std::vector<std::vector<uint32_t>> received(1);
    StartLine start(kProducers + 1);
    std::vector<std::thread> threads;
    for (uint32_t p = 0; p < kProducers; ++p)
        threads.emplace_back([&, p] {
            start.arriveAndWait();
            for (uint32_t s = 0; s < kPerProducer; ++s) ASSERT_TRUE(queue.push(item(p, s)));
            producersLeft.fetch_sub(1);
        });
    threads.emplace_back([&] {
        start.arriveAndWait();
        uint32_t v;
        for (;;) {
            // Read before tryPop for the same reason as in the drain above: a failed pop then
            // means empty only if the producers had already left.
            const bool done = producersLeft.load() == 0;
            if (queue.tryPop(v))
                received[0].push_back(v);
            else if (done)
                break;
        }
    });
    for (auto& t : threads) t.join();
    expectEachItemExactlyOnce(received, kProducers, kPerProducer);
    // Items of different producers may mix freely; only each producer's own sequence must run 0,
    // 1, 2 and so on.
    std::vector<int64_t> lastSeq(kProducers, -1);
    for (uint32_t v : received[0]) {
        ASSERT_EQ(int64_t(seqOf(v)), lastSeq[producerOf(v)] + 1) << "out of order";
        lastSeq[producerOf(v)] = seqOf(v);
    }
}

TEST(LockFreeConcurrencyTest, QueueWithCompetingConsumersHandsEachItemOutOnce)
{
    constexpr uint32_t kProducers = 3, kConsumers = 3, kPerProducer = 20000;
    PreAllocatedAtomicQueue<uint32_t> queue;
    queue.setGrowthMode(PreAllocatedAtomicStack<uint32_t>::GrowDouble);
    queue.reserve(16);
    std::atomic<uint32_t> producersLeft{kProducers};
    // Failed tries that did not end a consumer. The number depends on scheduling, so it is not
    // checked, and relaxed order is enough.
    std::atomic<uint64_t> refusals{0};
    std::vector<std::vector<uint32_t>> received(kConsumers);
    StartLine start(kProducers + kConsumers);
    std::vector<std::thread> threads;
    for (uint32_t p = 0; p < kProducers; ++p)
        threads.emplace_back([&, p] {
            start.arriveAndWait();
            for (uint32_t s = 0; s < kPerProducer; ++s) queue.push(item(p, s));
            producersLeft.fetch_sub(1);
        });
    for (uint32_t c = 0; c < kConsumers; ++c)
        threads.emplace_back([&, c] {
            start.arriveAndWait();
            uint32_t v;
            for (;;) {
                // A failed tryPop alone does not end a consumer here: the queue must also have
                // been seen empty after the producers left. A pop that fails otherwise is counted
                // and tried again.
                const bool done = producersLeft.load() == 0 && queue.empty();
                if (queue.tryPop(v))
                    received[c].push_back(v);
                else if (done)
                    break;
                else
                    refusals.fetch_add(1, std::memory_order_relaxed);
            }
        });
    for (auto& t : threads) t.join();
    expectEachItemExactlyOnce(received, kProducers, kPerProducer);
    EXPECT_EQ(queue.consumers(), 0);
}

} // namespace
