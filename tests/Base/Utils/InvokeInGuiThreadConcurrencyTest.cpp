/*
 * Four threads queue 2000 jobs each while the test's own thread plays the GUI thread and processes
 * events, and every job must then have run exactly once, in the order its thread queued it.
 */
#include "Base/Utils/InvokeInGuiThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

TEST(InvokeInGuiThreadConcurrency, JobsFromManyThreadsRunOnceInPerThreadOrderOnTheGuiThread)
{
    constexpr int kThreads = 4;
    constexpr int kJobs = 2000;
    Hcy::UIA::createAsyncEventWindow();
    {
        InvokeInGuiThread inv;
        std::vector<std::vector<int>> seen(kThreads); // written on the GUI thread only
        std::atomic<int> total{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < kJobs; ++i) {
                    inv.invoke([&seen, &total, t, i] {
                        seen[t].push_back(i);
                        total++;
                    });
                }
            });
        }
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // Events are processed while the producers still run; the deadline turns a lost job into a
        // failed assertion instead of a hang.
        while (total.load() < kThreads * kJobs && std::chrono::steady_clock::now() < until)
            Hcy::UIA::waitAndProcessEvents(100);
        for (auto& th : threads) th.join();
        Hcy::UIA::processPendingEvents();
        ASSERT_EQ(total.load(), kThreads * kJobs);
        for (int t = 0; t < kThreads; ++t) {
            ASSERT_EQ(seen[t].size(), size_t(kJobs));
            // Order is promised per producer only; jobs of different threads may interleave.
            for (int i = 0; i < kJobs; ++i) ASSERT_EQ(seen[t][i], i);
        }
    }
    Hcy::UIA::destroyAsyncEventWindow();
}
