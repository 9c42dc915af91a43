#include "Base/Utils/PreAllocatedAtomicQueue.h"
#include "tests/support/TurnWait.h"

#include <sched.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Each producer sends its items until it has sent them all or the run's
// time is up, so that a machine slower than any seen still ends the test.
// What was sent must arrive whole either way; a quiet machine sends
// everything, and so do two busy cores (the threads sleep while they wait).
constexpr auto kRunTime = std::chrono::seconds(8);

// Four producers and the consumer.
constexpr uint32_t kProducers = 4, kThreads = kProducers + 1;

bool mayGoOn(uint32_t sent, std::chrono::steady_clock::time_point until)
{
    return sent % 256 != 0 || std::chrono::steady_clock::now() < until;
}

// A count that threads sleep on until it moves (a futex wait). The threads
// that hand items and nodes to each other here yielded in a loop before:
// beside busy loops on two cores each yield gave the core to a busy loop for
// a time slice, and the pool of three nodes, where every item waits for the
// consumer, got through a twentieth of its items in the run's time.
class Count {
public:
    uint32_t now() const { return m_value.load(std::memory_order_acquire); }
    void add()
    {
        m_value.fetch_add(1, std::memory_order_release);
        m_value.notify_all();
    }
    // Until the count is no longer `seen`: a short spin, then a sleep.
    void waitPast(uint32_t seen) const { TestSupport::waitWhileEquals(m_value, seen); }
    // The same, spinning only where each of the test's threads has a core
    // of its own. At the audio thread's priority nothing takes the core from
    // a spinning thread: on two cores producers that spun for a node kept
    // the other producers off it, and sent their items one producer after
    // another (a handful of changes of producer in 80,000 items instead of
    // hundreds).
    void waitPastAmongMany(uint32_t seen) const
    {
        static const bool coreEach = [] {
            cpu_set_t cpus;
            CPU_ZERO(&cpus);
            return ::sched_getaffinity(0, sizeof cpus, &cpus) == 0 && CPU_COUNT(&cpus) > int(kThreads);
        }();
        if (coreEach) return waitPast(seen);
        while (m_value.load(std::memory_order_acquire) == seen) m_value.wait(seen, std::memory_order_acquire);
    }

private:
    std::atomic<uint32_t> m_value{0};
};

// The consumer's side: it pops until every producer has left, and sleeps
// while the queue is empty on the count of pushes and producers leaving
// (read before it looks, so that one between its look and its sleep wakes
// it). Each pop moves `pops`, which producers waiting for a node sleep on;
// `popped` runs for each item before its pop is counted.
template <class Popped>
std::thread consumer(PreAllocatedAtomicQueue<uint32_t>& queue, const std::atomic<uint32_t>& producersLeft,
                     Count& pushes, Count& pops, std::vector<uint32_t>& received, Popped popped)
{
    return std::thread([q = &queue, left = &producersLeft, pushes = &pushes, pops = &pops, out = &received, popped] {
        // Push and tryPop both run on the audio thread in the program: every
        // thread here runs at its priority, so that one woken runs at once
        // instead of behind the busy loops of a loaded machine.
        TestSupport::takeAudioPriority();
        uint32_t v;
        for (;;) {
            const uint32_t seen = pushes->now();
            const bool done = left->load() == 0;
            if (q->tryPop(v)) {
                popped();
                out->push_back(v);
                pops->add();
            } else if (done) {
                break;
            } else {
                pushes->waitPast(seen);
            }
        }
    });
}

// A fixed pool much smaller than the traffic: pushers retry on refusal, so
// every item crosses only on a node the consumer has handed back. Producers
// prefetch the free list's next node while others take it, and the consumer
// returns nodes in batches: nothing may be lost, duplicated or reordered per
// producer, and every node must be back in the pool at the end.
TEST(PreAllocatedAtomicQueuePoolConcurrencyTest, FixedPoolRecyclesEveryNodeUnderContention)
{
    constexpr uint32_t kPerProducer = 20000, kSeqBits = 20;
    for (const int32_t pool : {3, 64, 1024}) {
        SCOPED_TRACE(pool);
        PreAllocatedAtomicQueue<uint32_t> queue; // refusing mode
        ASSERT_EQ(queue.reserve(pool), pool);
        std::atomic<uint32_t> producersLeft{kProducers};
        Count pushes, pops;
        std::vector<uint32_t> received;
        received.reserve(kProducers * kPerProducer);
        std::array<uint32_t, kProducers> sent{};
        const auto until = std::chrono::steady_clock::now() + kRunTime;
        std::vector<std::thread> threads;
        for (uint32_t p = 0; p < kProducers; ++p)
            threads.emplace_back([&, p] {
                TestSupport::takeAudioPriority();
                uint32_t s = 0;
                for (; s < kPerProducer && mayGoOn(s, until); ++s) {
                    const uint32_t item = (p << kSeqBits) | s;
                    while (!queue.push(item)) {
                        // Refused: every node holds an item or is being
                        // filled, so a pop is to come. The count is read
                        // before the second try: a pop in between is seen.
                        const uint32_t seen = pops.now();
                        if (queue.push(item)) break;
                        pops.waitPastAmongMany(seen);
                    }
                    pushes.add();
                }
                sent[p] = s;
                producersLeft.fetch_sub(1);
                pushes.add();
            });
        threads.push_back(consumer(queue, producersLeft, pushes, pops, received, [] {}));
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
    constexpr uint32_t kPerProducer = 20000, kSeqBits = 20;
    for (const int32_t mode : {int32_t(Stack::GrowNever), int32_t(Stack::GrowDouble)})
        for (const int32_t pool : {3, 64, 1024}) {
            SCOPED_TRACE(testing::Message() << "mode " << mode << ", pool " << pool);
            PreAllocatedAtomicQueue<uint32_t> queue;
            queue.setGrowthMode(mode);
            ASSERT_EQ(queue.reserve(pool), pool);
            std::atomic<int32_t> inQueue{0}; // items pushed or being pushed, not yet popped
            std::atomic<uint32_t> refusals{0};
            std::atomic<uint32_t> producersLeft{kProducers};
            Count pushes, pops;
            std::vector<uint32_t> received;
            received.reserve(kProducers * kPerProducer);
            std::array<uint32_t, kProducers> sent{};
            const auto until = std::chrono::steady_clock::now() + kRunTime;
            std::vector<std::thread> threads;
            for (uint32_t p = 0; p < kProducers; ++p)
                threads.emplace_back([&, p] {
                    TestSupport::takeAudioPriority();
                    uint32_t s = 0;
                    for (; s < kPerProducer && mayGoOn(s, until); ++s) {
                        // A slot is claimed only where one is free: an add
                        // taken back would hold a slot for nothing while its
                        // thread is preempted in between. A full queue frees
                        // a slot with the consumer's next pop (the count read
                        // before the queue is looked at again).
                        for (int32_t held = inQueue.load();;) {
                            if (held >= pool) {
                                const uint32_t seen = pops.now();
                                held = inQueue.load();
                                if (held >= pool) {
                                    pops.waitPastAmongMany(seen);
                                    held = inQueue.load();
                                }
                            } else if (inQueue.compare_exchange_weak(held, held + 1)) {
                                break;
                            }
                        }
                        while (!queue.push((p << kSeqBits) | s)) refusals.fetch_add(1);
                        pushes.add();
                    }
                    sent[p] = s;
                    producersLeft.fetch_sub(1);
                    pushes.add();
                });
            // The slot is given back before the pop is counted, so that a
            // producer woken by the count finds it free.
            threads.push_back(consumer(queue, producersLeft, pushes, pops, received, [&] { inQueue.fetch_sub(1); }));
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
