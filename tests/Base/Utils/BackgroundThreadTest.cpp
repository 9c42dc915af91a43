#include "Base/Utils/BackgroundThread.h"
#include "tests/support/Eventually.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "libs/gp/Thread.h"

namespace {

class CountingSink : public BackgroundThreadSink {
public:
    std::atomic<int> passes{0};
    std::atomic<int> stops{0};
    std::atomic<uint32_t> processThread{0};
    std::atomic<uint32_t> stopThread{0};
    std::atomic<int> cpusAllowed{0};
    std::string osName;
    void process(BackgroundThread*) override
    {
        processThread = Hcy::GP::currentThreadId();
        if (passes.load() == 0) {
            cpu_set_t set;
            CPU_ZERO(&set);
            if (::sched_getaffinity(0, sizeof set, &set) == 0) cpusAllowed = CPU_COUNT(&set);
            osName = Hcy::GP::currentOsThreadName();
        }
        passes++;
    }
    void onStop(BackgroundThread*) override
    {
        stopThread = Hcy::GP::currentThreadId();
        stops++;
    }
};

int processorsAllowed()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    return ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
}

} // namespace

TEST(BackgroundThread, CallsSinksEvery50msOnItsOwnThreadUntilStopped)
{
    int marker = 0;
    auto* bt = new BackgroundThread(&marker);
    bt->addRef(true);
    EXPECT_EQ(bt->context(), &marker);
    CountingSink a, b;
    bt->addSink(&a);
    bt->addSink(&b);

    ASSERT_TRUE(TestSupport::eventually([&] { return b.passes.load() >= 3; }));
    auto start = std::chrono::steady_clock::now();
    int from = a.passes.load();
    ASSERT_TRUE(TestSupport::eventually([&] { return a.passes.load() >= from + 2; }));
    // Two more passes take at least about 2 x 50 ms.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(60));
    EXPECT_NE(a.processThread.load(), Hcy::GP::currentThreadId());
    EXPECT_EQ(a.osName, "BackgroundThrea"); // cut to 15 bytes for the OS
    if (processorsAllowed() > 1)
        EXPECT_EQ(a.cpusAllowed.load(), 1);
    else
        EXPECT_EQ(a.cpusAllowed.load(), processorsAllowed());

    bt->stop();
    EXPECT_TRUE(bt->isStopped());
    EXPECT_EQ(a.stops.load(), 1);
    EXPECT_EQ(b.stops.load(), 1);
    EXPECT_EQ(a.stopThread.load(), Hcy::GP::currentThreadId());
    int after = a.passes.load();
    bt->stop(); // nothing the second time
    EXPECT_EQ(a.stops.load(), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(70));
    EXPECT_EQ(a.passes.load(), after);

    bt->release();
    deleteQueuedObjects(false);
}

TEST(BackgroundThread, RemovedSinkIsNoLongerCalled)
{
    auto* bt = new BackgroundThread(nullptr);
    CountingSink a, b;
    bt->addSink(&a);
    bt->addSink(&b);
    ASSERT_TRUE(TestSupport::eventually([&] { return a.passes.load() >= 1; }));
    bt->removeSink(&a);
    int frozen = a.passes.load();
    ASSERT_TRUE(TestSupport::eventually([&] { return b.passes.load() >= frozen + 2; }));
    EXPECT_EQ(a.passes.load(), frozen);
    bt->stop();
    EXPECT_EQ(a.stops.load(), 0);
    EXPECT_EQ(b.stops.load(), 1);
    delete bt;
}

TEST(BackgroundThread, DestroyingWithoutStopEndsTheThread)
{
    CountingSink a;
    {
        BackgroundThread bt(nullptr);
        bt.addSink(&a);
        ASSERT_TRUE(TestSupport::eventually([&] { return a.passes.load() >= 1; }));
    }
    int frozen = a.passes.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(70));
    EXPECT_EQ(a.passes.load(), frozen);
    EXPECT_EQ(a.stops.load(), 0);
}
