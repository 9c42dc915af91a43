/*
 * Checks how jobs given to InvokeInGuiThread from any thread are queued and later run by the GUI
 * thread's event loop, here the test's own thread. invoke() stores the job and posts a command to
 * the async event window; processing that command runs the queued jobs. Several tests remove the
 * window for a while to separate the two steps, because a job stays queued even when its post
 * fails.
 */
#include "Base/Utils/InvokeInGuiThread.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "libs/gp/Thread.h"
#include "tests/support/AllocationCounter.h"

namespace {

// Gives each test its own event window. Objects local to a test body are gone before TearDown()
// removes the window.
class InvokeInGuiThreadTest : public ::testing::Test {
protected:
    void SetUp() override { Hcy::UIA::createAsyncEventWindow(); }
    void TearDown() override { Hcy::UIA::destroyAsyncEventWindow(); }
};

} // namespace

TEST_F(InvokeInGuiThreadTest, JobsFromSeveralThreadsRunOnTheGuiThreadInQueueOrder)
{
    InvokeInGuiThread inv;
    std::vector<int> order;
    std::vector<uint32_t> threads;
    auto job = [&](int n) {
        return [&order, &threads, n] {
            order.push_back(n);
            threads.push_back(Hcy::GP::currentThreadId());
        };
    };
    std::thread audio([&] {
        EXPECT_TRUE(inv.invoke(job(1)));
        EXPECT_TRUE(inv.invoke(job(2)));
    });
    // Joining before the loader thread starts fixes the queue order as 1, 2, 3, whatever the
    // scheduler does.
    audio.join();
    std::thread loader([&] { EXPECT_TRUE(inv.invoke(job(3))); });
    loader.join();
    EXPECT_TRUE(order.empty()); // nothing runs outside the GUI thread's loop
    Hcy::UIA::processPendingEvents();
    EXPECT_EQ(order, std::vector<int>({1, 2, 3}));
    for (uint32_t id : threads) EXPECT_EQ(id, Hcy::GP::currentThreadId());
}

TEST_F(InvokeInGuiThreadTest, AThrowingJobDoesNotStopLaterJobs)
{
    InvokeInGuiThread inv;
    std::vector<int> order;
    inv.invoke([&] { order.push_back(1); });
    inv.invoke([] { throw std::runtime_error("job failed"); });
    // Not a std::exception, so a handler for that type alone would let it through.
    inv.invoke([] { throw 42; });
    inv.invoke([&] { order.push_back(2); });
    EXPECT_NO_THROW(Hcy::UIA::processPendingEvents());
    EXPECT_EQ(order, std::vector<int>({1, 2}));
}

TEST_F(InvokeInGuiThreadTest, JobsWhosePostFailedRunWithTheNextDeliveredCommand)
{
    InvokeInGuiThread inv;
    std::vector<int> order;
    Hcy::UIA::destroyAsyncEventWindow(); // posts fail from here on
    // False means only that the post failed. The job is queued all the same, so a caller that
    // tried again would run it twice.
    EXPECT_FALSE(inv.invoke([&] { order.push_back(1); }));
    EXPECT_FALSE(inv.invoke([&] { order.push_back(2); }));
    Hcy::UIA::createAsyncEventWindow();
    EXPECT_TRUE(inv.invoke([&] { order.push_back(3); }));
    Hcy::UIA::processPendingEvents();
    // Nobody waits one message behind: all three ran, oldest first.
    EXPECT_EQ(order, std::vector<int>({1, 2, 3}));
    inv.invoke([&] { order.push_back(4); });
    Hcy::UIA::processPendingEvents();
    EXPECT_EQ(order, std::vector<int>({1, 2, 3, 4}));
}

TEST_F(InvokeInGuiThreadTest, OnlyCommandZeroRunsJobs)
{
    InvokeInGuiThread inv;
    int ran = 0;
    // Without a window the post fails, which leaves a job in the queue and no command on its way;
    // only the direct calls below can run it.
    Hcy::UIA::destroyAsyncEventWindow();
    inv.invoke([&] { ++ran; });
    Hcy::UIA::createAsyncEventWindow();
    unsigned char scratch = 0;
    EXPECT_TRUE(inv.dispatchEvent(5, &scratch)); // handled, but nothing runs
    EXPECT_EQ(ran, 0);
    EXPECT_TRUE(inv.dispatchEvent(0, &scratch));
    EXPECT_EQ(ran, 1);
    EXPECT_TRUE(inv.dispatchEvent(0, &scratch)); // empty queue: nothing runs
    EXPECT_EQ(ran, 1);
}

TEST_F(InvokeInGuiThreadTest, DestructionDropsQueuedJobsUnrunAndLaterCommands)
{
    auto payload = std::make_shared<int>(7);
    std::weak_ptr<int> watch = payload;
    bool ran = false;
    {
        InvokeInGuiThread inv;
        EXPECT_EQ(InvokeInGuiThread::instance(), &inv);
        EXPECT_TRUE(invokeInGuiThread([p = payload, &ran] { ran = *p == 7; }));
        // Leaves the queued job as the sole owner, so watch shows when the job itself is
        // destroyed.
        payload.reset();
        EXPECT_FALSE(watch.expired()); // held by the queued job
    }
    EXPECT_EQ(InvokeInGuiThread::instance(), nullptr);
    EXPECT_FALSE(invokeInGuiThread([] {}));
    // Checked before events are processed: the destructor released the job, not a later command.
    EXPECT_TRUE(watch.expired());
    Hcy::UIA::processPendingEvents(); // the pending command finds no target
    EXPECT_FALSE(ran);
}

TEST_F(InvokeInGuiThreadTest, InvokeFromTheAudioThreadAllocatesNothing)
{
    InvokeInGuiThread inv;
    int counter = 0;
    std::thread audio([&] {
        // Created inside the thread, so the cost of starting the thread stays out of its span.
        TestSupport::AllocationCounter allocations;
        for (int i = 0; i < 100; ++i) inv.invoke([&counter] { ++counter; });
        EXPECT_TRUE(allocations.realTimeSafe());
    });
    audio.join();
    Hcy::UIA::processPendingEvents();
    EXPECT_EQ(counter, 100);
}

TEST_F(InvokeInGuiThreadTest, AJobWhoseOwnerWentBeforeItsTurnIsDroppedUnrun)
{
    InvokeInGuiThread inv;
    std::vector<int> order;
    auto owner = std::make_shared<int>(0);
    auto gone = std::make_shared<int>(0);
    std::thread worker([&] {
        EXPECT_TRUE(invokeInGuiThreadWhileAlive(owner, [&] { order.push_back(1); }));
        // Also true for gone: the result tells about queueing, while the owner is looked at only
        // when the job's turn comes.
        EXPECT_TRUE(invokeInGuiThreadWhileAlive(gone, [&] { order.push_back(2); }));
        EXPECT_TRUE(invokeInGuiThreadWhileAlive(owner, [&] { order.push_back(3); }));
    });
    worker.join();
    // Expires the owner after queueing and before the first job runs. This works only because the
    // queue does not keep the owner alive.
    gone.reset();
    Hcy::UIA::processPendingEvents();
    EXPECT_EQ(order, std::vector<int>({1, 3}));
}
