#include "libs/ab/EventList.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace Hcy::AB;

// MIDI threads post events while the audio thread merges them block by block:
// every event arrives once, and events of one thread keep their order.
TEST(EventStackConcurrency, PostedEventsArriveOnceInOrderPerThread)
{
    constexpr int kThreads = 4;
    constexpr uint32_t kPerThread = 20000;
    Hcy::GP::Atomic::RegularAllocator allocator;
    ASSERT_TRUE(initEventAllocator(allocator, 1000, 1000));
    EventList list(allocator);
    EventStack posted;

    std::atomic<int> running{kThreads};
    std::vector<std::thread> producers;
    for (int t = 0; t < kThreads; ++t) {
        producers.emplace_back([&, t] {
            for (uint32_t i = 0; i < kPerThread; ++i) {
                EventNode* node = list.newNode(); // lock-free allocator
                node->event.frame = 0;            // one frame: list order is arrival order
                node->event.port = t;
                node->event.time = i;
                posted.push(node);
            }
            running.fetch_sub(1);
        });
    }

    std::vector<uint64_t> nextExpected(kThreads, 0);
    uint64_t received = 0;
    bool inOrder = true;
    auto drain = [&] {
        list.mergeFromStack(posted, nullptr);
        for (EventNode* n = list.first(); n; n = n->next) {
            const int t = n->event.port;
            inOrder = inOrder && n->event.time == nextExpected[t];
            nextExpected[t] = n->event.time + 1;
            ++received;
        }
        list.clear(); // nodes go back while producers take new ones
    };
    while (running.load() > 0) drain();
    for (auto& p : producers) p.join();
    drain();

    EXPECT_TRUE(inOrder);
    EXPECT_EQ(received, uint64_t(kThreads) * kPerThread);
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(nextExpected[t], kPerThread);
}
