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

namespace {

// A sink that says whether work is left; optionally wakes the thread from
// inside its first pass, as a producer on another thread might right then.
class WorkSink : public CountingSink {
public:
    std::atomic<bool> pending{false};
    std::atomic<bool> wakeDuringFirstPass{false};
    void process(BackgroundThread* thread) override
    {
        CountingSink::process(thread);
        if (passes.load() == 1 && wakeDuringFirstPass.load()) thread->wake();
    }
    bool hasPendingWork() override { return pending.load(); }
};

// The thread's passes stay at `count` for a window of about 200 ms (4 of
// the old 50 ms intervals).
bool staysAt(const std::atomic<int>& passes, int count)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    while (std::chrono::steady_clock::now() < until) {
        if (passes.load() != count) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return passes.load() == count;
}

} // namespace

TEST(BackgroundThread, WithNoWorkLeftItSleepsUntilWokenAndPassesWhileWorkIsLeft)
{
    BackgroundThread bt(nullptr);
    WorkSink sink;
    bt.addSink(&sink); // an added sink gets its first pass at once
    ASSERT_TRUE(TestSupport::eventually([&] { return sink.passes.load() >= 1; }));
    // The thread's own first pass and the one the added sink asked for may
    // be one or two; then it sleeps (before, it passed every 50 ms).
    ASSERT_TRUE(TestSupport::eventually([&] { return staysAt(sink.passes, sink.passes.load()); }))
        << "a thread with nothing to do went on making passes";
    const int first = sink.passes.load();

    // A wake from a producer: one pass soon, then asleep again.
    bt.wake();
    ASSERT_TRUE(TestSupport::eventually([&] { return sink.passes.load() == first + 1; }));
    EXPECT_TRUE(staysAt(sink.passes, first + 1));

    // Work left: passes follow each other without wakes until it is done.
    sink.pending = true;
    bt.wake();
    ASSERT_TRUE(TestSupport::eventually([&] { return sink.passes.load() >= first + 4; }));
    sink.pending = false;
    ASSERT_TRUE(TestSupport::eventually([&] {
        const int now = sink.passes.load();
        return staysAt(sink.passes, now);
    }));

    // A sleeping thread stops promptly.
    const auto before = std::chrono::steady_clock::now();
    bt.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(1));
    EXPECT_EQ(sink.stops.load(), 1);
}

TEST(BackgroundThread, AWakeDuringAPassIsNotSleptOver)
{
    BackgroundThread bt(nullptr);
    WorkSink sink;
    sink.wakeDuringFirstPass = true;
    bt.addSink(&sink);
    // The wake that came while the first pass ran brings a second pass,
    // though the sink said no work was left.
    ASSERT_TRUE(TestSupport::eventually([&] { return sink.passes.load() >= 2; }));
    EXPECT_TRUE(staysAt(sink.passes, 2));
    bt.stop();
}
