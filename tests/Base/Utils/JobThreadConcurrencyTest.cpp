/*
 * Puts JobThread under load from several posting threads. The first test checks that no job is
 * lost, repeated or reordered within its producer; the second lets stop() race with the posts and
 * checks that nothing runs once it has returned.
 */
#include "Base/Utils/JobThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

TEST(JobThreadConcurrency, PostsFromManyThreadsRunOnceInPerThreadOrder)
{
    constexpr int kThreads = 4, kJobs = 1000;
    std::vector<std::vector<int>> seen(kThreads); // touched by jobs only: one job thread
    std::atomic<int> total{0};
    {
        JobThread jt;
        std::vector<std::thread> producers;
        for (int t = 0; t < kThreads; ++t)
            producers.emplace_back([&, t] {
                for (int i = 0; i < kJobs; ++i) jt.post([&seen, &total, t, i] {
                    seen[t].push_back(i);
                    total++;
                });
            });
        for (auto& p : producers) p.join();
        Hcy::GP::Event done;
        // Queued after all producers ended, so it is last in line, and its signal means every
        // earlier job has run.
        jt.post([&] { done.set(); });
        ASSERT_TRUE(done.waitFor(10000));
        jt.stop();
    }
    EXPECT_EQ(total.load(), kThreads * kJobs);
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_EQ(seen[t].size(), size_t(kJobs));
        for (int i = 0; i < kJobs; ++i) ASSERT_EQ(seen[t][i], i);
    }
}

TEST(JobThreadConcurrency, PostsRacingStopRunAtMostOnceAndNeverAfterStopReturns)
{
    std::atomic<int> ran{0};
    std::atomic<bool> stopped{false};
    std::atomic<int> ranAfterStop{0};
    JobThread jt;
    std::vector<std::thread> producers;
    for (int t = 0; t < 3; ++t)
        producers.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) jt.post([&] {
                if (stopped.load()) ranAfterStop++;
                ran++;
            });
        });
    std::this_thread::yield();
    jt.stop();
    // Set only after stop() returned, so a job that reads true ran too late.
    stopped = true;
    for (auto& p : producers) p.join();
    EXPECT_EQ(ranAfterStop.load(), 0);
    // Only an upper bound, 3 * 2000: how many posts get in before the stop depends on timing.
    EXPECT_LE(ran.load(), 6000);
}
