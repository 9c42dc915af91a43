// Threads that delete themselves when their body ends. Run under
// ThreadSanitizer as well.

#include "libs/gp/Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace Hcy::GP;

// A body that ends at once may free its thread object while the thread that
// started it is still letting it go: the starter must not touch the object
// after it released the body.
TEST(ThreadConcurrency, SelfDeletingThreadsThatEndAtOnce)
{
    static std::atomic<int> ended{0};
    struct Quick : Thread {
        void run() override { ended.fetch_add(1); }
    };
    ended = 0;
    constexpr int kThreads = 200;
    for (int i = 0; i < kThreads; ++i) {
        auto* thread = new Quick;
        thread->setAutoDelete(true);
        ASSERT_TRUE(thread->start("quick"));
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (ended.load() < kThreads && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(ended.load(), kThreads);
}
