#include "Base/Utils/JobThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "libs/gp/CriticalSection.h"
#include "libs/gp/Thread.h"

namespace {

struct Record {
    std::mutex lock;
    std::vector<int> order;
    void add(int v)
    {
        std::lock_guard<std::mutex> g(lock);
        order.push_back(v);
    }
    std::vector<int> get()
    {
        std::lock_guard<std::mutex> g(lock);
        return order;
    }
};

} // namespace

TEST(JobQueue, RunsAllOrOneSkippingEmptyJobs)
{
    JobQueue q;
    std::vector<int> seen;
    q.pushLocked(JobFunction()); // an empty job is skipped, not called
    q.pushLocked([&] { seen.push_back(1); });
    q.pushLocked([&] { seen.push_back(2); });
    q.pushLocked([&] { seen.push_back(3); });

    EXPECT_EQ(q.runJobs(false), 1);
    EXPECT_EQ(seen, std::vector<int>({1}));
    EXPECT_EQ(q.runJobs(true), 2);
    EXPECT_EQ(seen, std::vector<int>({1, 2, 3}));
    EXPECT_EQ(q.runJobs(true), 0);
}

TEST(JobQueue, AJobMayQueueMoreJobsWhichRunInTheSamePass)
{
    JobQueue q;
    std::vector<int> seen;
    q.pushLocked([&] {
        seen.push_back(1);
        q.pushLocked([&] { seen.push_back(3); }); // the lock is not held here
        seen.push_back(2);
    });
    EXPECT_EQ(q.runJobs(true), 2);
    EXPECT_EQ(seen, std::vector<int>({1, 2, 3}));
}

TEST(JobThread, RunsJobsInOrderEachOnceOnItsOwnThread)
{
    JobThread t;
    Record r;
    std::atomic<uint32_t> jobThreadId{0};
    std::string osName;
    Hcy::GP::Event done;
    for (int i = 1; i <= 3; ++i) t.post([&r, i] { r.add(i); });
    t.post(JobFunction());
    t.post([&] {
        jobThreadId = Hcy::GP::currentThreadId();
        osName = Hcy::GP::currentOsThreadName();
        // A job posted from a job runs in the same round, after this one.
        t.post([&] {
            r.add(4);
            done.set();
        });
        r.add(99);
    });
    ASSERT_TRUE(done.waitFor(3000));
    EXPECT_EQ(r.get(), std::vector<int>({1, 2, 3, 99, 4}));
    EXPECT_NE(jobThreadId.load(), Hcy::GP::currentThreadId());
    EXPECT_EQ(osName, "Generic Job Thr"); // "Generic Job Thread" cut to 15 bytes for the OS
    t.stop();
    EXPECT_EQ(r.get().size(), 5u);
}

TEST(JobThread, StopLetsTheRunningPassFinishAndDropsLaterJobs)
{
    JobThread t;
    Record r;
    Hcy::GP::Event started, release;
    t.post([&] {
        started.set();
        release.waitFor(3000);
        r.add(1);
    });
    t.post([&] { r.add(2); }); // found by the pass that is under way
    ASSERT_TRUE(started.waitFor(3000));

    std::thread stopper([&] { t.stop(); });
    while (t.isRunning()) std::this_thread::yield();
    // Posts after the stop request are dropped, never run.
    t.post([&] { r.add(3); });
    release.set();
    stopper.join(); // stop() returns only after the thread ended
    EXPECT_EQ(r.get(), std::vector<int>({1, 2}));
    t.post([&] { r.add(4); });
    EXPECT_EQ(r.get(), std::vector<int>({1, 2}));
}

TEST(JobThread, DestructorStopsARunningThread)
{
    std::atomic<int> ran{0};
    {
        JobThread t;
        Hcy::GP::Event done;
        t.post([&] {
            ran++;
            done.set();
        });
        ASSERT_TRUE(done.waitFor(3000));
    } // no stop(): the destructor ends the thread before the object goes
    EXPECT_EQ(ran.load(), 1);
}

TEST(ASyncJobThread, IsTheProcessWideInstanceWhileItLives)
{
    EXPECT_EQ(ASyncJobThread::instance(), nullptr);
    {
        ASyncJobThread t;
        EXPECT_EQ(ASyncJobThread::instance(), &t);
        Hcy::GP::Event done;
        ASyncJobThread::instance()->post([&] { done.set(); });
        EXPECT_TRUE(done.waitFor(3000));
        t.stop();
    }
    EXPECT_EQ(ASyncJobThread::instance(), nullptr);
}
