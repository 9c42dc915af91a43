/*
 * Stress tests for the posted event queue with several real threads: producers post by numeric id
 * while the test's own thread acts as the GUI thread and runs the handlers inside its wait loop.
 * The first and last tests check that nothing is lost, duplicated, reordered per thread or paired
 * with a foreign value. The middle one deletes a target while posts to it are still arriving. Each
 * test creates the queue before posting and destroys it at the end.
 */
#include "libs/uia/AsyncEvent.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using namespace Hcy::UIA;

namespace {

constexpr int kProducers = 4;
// Must stay below 1000000, the factor that separates producer number from sequence number in a
// posted type.
constexpr int kPerProducer = 3000;

class Collector : public EventTarget {
public:
    std::vector<int32_t> seen; // GUI thread only
    bool handleEvent(int32_t type, void*) override
    {
        seen.push_back(type);
        return true;
    }
};

} // namespace

TEST(AsyncEventConcurrency, PostsFromManyThreadsArriveOnceInPerThreadOrder)
{
    createAsyncEventWindow();
    AsyncEventTarget<Collector> target;
    uint32_t id = target.getAsyncId();
    std::vector<std::thread> producers;
    std::atomic<int> refused{0};
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([id, p, &refused] {
            for (int i = 0; i < kPerProducer; ++i)
                while (!postAsyncCommand(id, p * 1000000 + i)) {
                    refused++; // queue full: the GUI thread catches up
                    std::this_thread::yield();
                }
        });
    }
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (target.seen.size() < size_t(kProducers * kPerProducer) && std::chrono::steady_clock::now() < until)
        waitAndProcessEvents(100);
    for (auto& t : producers) t.join();
    // With the producers joined no further post can come, so this pass also picks up surplus
    // deliveries, which the exact size check would then catch.
    processPendingEvents();

    ASSERT_EQ(target.seen.size(), size_t(kProducers * kPerProducer));
    std::vector<int> next(kProducers, 0);
    for (int32_t v : target.seen) {
        // For example 2000005 is producer 2, post 5, and next[2] must be 5 by then. A repeated
        // post would come in below the expected number, a skipped one above it.
        int p = v / 1000000, i = v % 1000000;
        ASSERT_GE(p, 0);
        ASSERT_LT(p, kProducers);
        ASSERT_EQ(i, next[p]) << "producer " << p;
        next[p]++;
    }
    destroyAsyncEventWindow();
}

namespace {

class SlowTarget : public AsyncEventTarget<> {
public:
    explicit SlowTarget(std::atomic<int>& calls) : m_calls(calls) {}
    ~SlowTarget() override
    {
        // Left to the base destructor, this would come too late: the derived part is already gone
        // by then, and a running handler could still be using it.
        unregisterAsync(); // before m_state goes
        m_state = -1;
    }
    bool handleEvent(int32_t, void*) override
    {
        // Touching the object while another thread destroys it would be a
        // use-after-free that the sanitizer reports.
        EXPECT_EQ(m_state, 1);
        // Counted before the sleep, so the destroyer can see the fifth call while that handler is
        // still running and delete the target in the middle of it.
        m_calls++;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        return true;
    }

private:
    std::atomic<int>& m_calls;
    int m_state = 1;
};

} // namespace

TEST(AsyncEventConcurrency, DestroyingATargetWaitsForARunningDeliveryAndStopsLaterOnes)
{
    createAsyncEventWindow();
    std::atomic<int> calls{0};
    auto* target = new SlowTarget(calls);
    uint32_t id = target->getAsyncId();

    std::atomic<bool> posting{true};
    std::thread poster([&] {
        while (posting.load()) {
            postAsyncCommand(id, 1);
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    });
    // -1 means the delete has not returned yet; a real count is at least 5.
    std::atomic<int> callsAtDestroy{-1};
    std::thread destroyer([&] {
        while (calls.load() < 5) std::this_thread::yield();
        delete target;
        callsAtDestroy = calls.load();
    });

    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (callsAtDestroy.load() < 0 && std::chrono::steady_clock::now() < until) waitAndProcessEvents(10);
    // Keep delivering for a while: nothing may reach the destroyed target.
    for (int i = 0; i < 20; ++i) waitAndProcessEvents(1);
    // Posting stops only now, so the passes above still had commands for the dead id to drop.
    posting = false;
    poster.join();
    destroyer.join();
    processPendingEvents();
    EXPECT_GE(callsAtDestroy.load(), 5);
    EXPECT_EQ(calls.load(), callsAtDestroy.load());
    destroyAsyncEventWindow();
}

namespace {

class PairCollector : public EventTarget {
public:
    std::vector<std::pair<int32_t, int32_t>> seen; // GUI thread only
    bool handleEvent(int32_t type, void* event) override
    {
        seen.emplace_back(type, *static_cast<const int32_t*>(event));
        return true;
    }
};

} // namespace

// The value of an event is written with its type by many producers at once:
// every delivery carries the value that was posted with it.
TEST(AsyncEventConcurrency, EventValuesTravelWithTheirEvents)
{
    createAsyncEventWindow();
    AsyncEventTarget<PairCollector> target;
    uint32_t id = target.getAsyncId();
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([id, p] {
            for (int i = 0; i < kPerProducer; ++i) {
                // The complement ties each value to its type: 2000005 travels with -2000006, so a
                // value taken from another event shows up as a mismatch.
                const int32_t type = p * 1000000 + i;
                while (!postAsyncEvent(id, type, ~type)) std::this_thread::yield();
            }
        });
    }
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (target.seen.size() < size_t(kProducers * kPerProducer) && std::chrono::steady_clock::now() < until)
        waitAndProcessEvents(100);
    for (auto& t : producers) t.join();
    processPendingEvents();
    ASSERT_EQ(target.seen.size(), size_t(kProducers * kPerProducer));
    for (const auto& [type, value] : target.seen) ASSERT_EQ(value, ~type);
    destroyAsyncEventWindow();
}
