/*
 * Checks the thread that carries out deck loading work, which reaches it in two ways. Posted jobs
 * wake it at once and run one at a time in order. Requests go into a fixed pool and do not wake
 * it: they are picked up when it starts, between jobs, or when the refresh thread's tick wakes it.
 * The tests use counters and short waits to tell these paths apart.
 */
#include "Base/Audio/Mixer/LoadThread.h"

#include "Base/Audio/Mixer/RefreshThread.h"
#include "tests/Base/Audio/Mixer/DeckThreadsScenario.h"
#include "tests/support/Eventually.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace {

double msSinceLoadPost(std::chrono::steady_clock::time_point t)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

} // namespace

TEST(LoadThread, JobsRunAtOnceInPostingOrderOneAfterTheOther)
{
    LoadThread thread;
    ASSERT_TRUE(thread.startWith(nullptr));
    EXPECT_EQ(thread.name(), "LoadThread");
    // Lets the thread reach its idle wait, so that the time measured below is the wake-up and not
    // the start.
    std::this_thread::sleep_for(std::chrono::milliseconds(30)); // waiting now

    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    std::vector<int> order;
    std::atomic<double> firstAfterMs{0};
    const auto posted = std::chrono::steady_clock::now();
    for (int job = 0; job < 2; ++job)
        thread.post([&, job] {
            // fetch_add returns the count before the addition; anything but 0 means the other job
            // is still inside.
            if (running.fetch_add(1) != 0) overlapped = true;
            if (job == 0) {
                firstAfterMs = msSinceLoadPost(posted);
                // Keeps the first job busy long enough for an overlapping second one to be
                // noticed.
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            order.push_back(job);
            running.fetch_sub(1);
        });
    ASSERT_TRUE(TestSupport::eventually([&] { return order.size() == 2 && running.load() == 0; }));
    EXPECT_EQ(order, (std::vector<int>{0, 1}));
    EXPECT_FALSE(overlapped);
    EXPECT_LT(firstAfterMs.load(), 15.0); // woken, not a tick later
    thread.stop();
}

TEST(LoadThread, AudioThreadRequestsWaitInAFixedPoolAndTheRefreshTickWakesTheLoader)
{
    DeckThreadsTest::Owner owner;
    LoadThread loadThread;
    // Not started yet: the pool fills, the 65th request is dropped.
    LoadRequest request;
    request.kind = LoadRequestKind::LoadIntoDeck;
    // No thread is draining the pool yet, so the number of accepted requests is exactly its size.
    for (int i = 0; i < LoadThread::kRequestNodes; ++i) {
        request.index = i % 4;
        EXPECT_TRUE(loadThread.postRequest(request));
    }
    // A full pool refuses at once and counts the loss instead of waiting for room.
    EXPECT_FALSE(loadThread.postRequest(request));
    EXPECT_EQ(loadThread.droppedRequests(), 1u);
    EXPECT_TRUE(loadThread.hasRequests());

    RefreshThread refreshThread;
    refreshThread.setLoadThread(&loadThread);
    // The refresh thread is connected but not running, so the loader must find the waiting
    // requests by itself on starting.
    ASSERT_TRUE(loadThread.startWith(&owner));
    ASSERT_TRUE(TestSupport::eventually([&] { return owner.requests.load() == LoadThread::kRequestNodes; }));
    EXPECT_FALSE(loadThread.hasRequests());

    // Now waiting on its event: a request alone does not wake it, the
    // refresh tick does.
    request.index = 3;
    ASSERT_TRUE(loadThread.postRequest(request));
    // Time enough for a wrongly woken loader to show itself before the count is checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(owner.requests.load(), LoadThread::kRequestNodes);
    ASSERT_TRUE(refreshThread.startWith(&owner));
    ASSERT_TRUE(TestSupport::eventually([&] { return owner.requests.load() == LoadThread::kRequestNodes + 1; }));
    EXPECT_EQ(owner.lastIndex.load(), 3);
    // The refresh thread has been given a pointer to the loader, so it stops first.
    refreshThread.stop();
    loadThread.stop();
}

namespace LoadThreadBetweenJobs {

// The counter is atomic because the loader thread raises it while the test thread reads it.
struct Counting : LoadRequestHandler {
    std::atomic<int> handled{0};
    void executeLoadRequest(const LoadRequest&) override { handled.fetch_add(1); }
};

// Requests waiting while jobs keep coming are served after the job that is
// running, not after the whole queue: a job queued behind the request sees
// it carried out.
TEST(LoadThread, RequestsAreServedBetweenJobsNotOnlyWhenTheQueueRunsDry)
{
    Counting handler;
    LoadThread thread;
    ASSERT_TRUE(thread.startWith(&handler));
    std::atomic<bool> sawRequest{false};
    // Posted from inside a job, so the request arrives while the loader is busy and more jobs are
    // being queued.
    thread.post([&] { thread.postRequest(LoadRequest{}); });
    thread.post([&] {
        // This wait occupies the loader thread itself. The request can therefore be seen only if
        // it was served before this job began; otherwise the wait runs out after 500 ms and yields
        // false.
        sawRequest = TestSupport::eventually([&] { return handler.handled.load() == 1; },
                                             std::chrono::milliseconds(500));
    });
    thread.post([] {});
    ASSERT_TRUE(TestSupport::eventually([&] { return handler.handled.load() == 1; }));
    thread.stop();
    EXPECT_TRUE(sawRequest.load());
}

} // namespace LoadThreadBetweenJobs
