#include "Base/Audio/Mixer/RefreshThread.h"

#include "Base/Audio/Mixer/LoadThread.h"
#include "tests/Base/Audio/Mixer/DeckThreadsScenario.h"
#include "tests/support/Eventually.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

class CountingRefresher : public ElementRefresher {
public:
    void refreshElements(bool force) override
    {
        ticks.fetch_add(1);
        if (force) forced.fetch_add(1);
    }
    std::atomic<int> ticks{0};
    std::atomic<int> forced{0};
};

} // namespace

TEST(ElementRefreshClock, SkipsShortTicksLimitsStallsAndForces)
{
    ElementRefreshClock clock;
    struct Step {
        bool force;
        uint32_t now;
        uint32_t elapsed;
    } steps[] = {
        {false, 1000, 100}, // first tick: limited to 100
        {false, 1010, 0},   // 10 ms: skipped
        {false, 1015, 15},  // counted from the last refresh, not the skip
        {false, 1035, 20},
        {false, 1335, 100}, // a 300 ms stall gives 100
        {true, 1336, 20},   // forced: 20 whatever the time
        {false, 1346, 0},
        {false, 1347, 11},
    };
    for (const Step& s : steps) {
        EXPECT_EQ(clock.take(s.force, s.now), s.elapsed) << s.now;
        if (s.elapsed) {
            EXPECT_EQ(clock.lastRefreshMs(), s.now);
        }
    }
}

TEST(RefreshThread, TicksEvery20MsAndRunsAtMostOneJobPerTick)
{
    CountingRefresher owner;
    RefreshThread thread;
    ASSERT_TRUE(thread.startWith(&owner));
    EXPECT_TRUE(thread.isRunningFlagSet());
    EXPECT_EQ(thread.name(), "RefreshThread");
    ASSERT_TRUE(TestSupport::eventually([&] { return owner.ticks.load() >= 2; }));

    // Posted without a wake-up: runs at one of the next ticks.
    std::mutex lock;
    std::vector<std::pair<int, double>> ran; // (job, ms after posting)
    const auto posted = Clock::now();
    for (int job = 0; job < 3; ++job)
        thread.post([&, job] {
            std::lock_guard<std::mutex> guard(lock);
            ran.emplace_back(job, msSince(posted));
        });
    ASSERT_TRUE(TestSupport::eventually([&] {
        std::lock_guard<std::mutex> guard(lock);
        return ran.size() == 3;
    }));
    thread.stop();
    EXPECT_FALSE(thread.isRunningFlagSet());
    EXPECT_EQ(ran[0].first, 0);
    EXPECT_EQ(ran[2].first, 2);
    EXPECT_LT(ran[0].second, 200.0); // about 20 ms; loose for a loaded machine
    // One job per tick: the three runs are a wait of ~20 ms apart.
    EXPECT_GT(ran[1].second - ran[0].second, 10.0);
    EXPECT_GT(ran[2].second - ran[1].second, 10.0);
    EXPECT_EQ(owner.forced.load(), 0);

    const int ticks = owner.ticks.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_EQ(owner.ticks.load(), ticks); // stopped
    // Restartable, as the mixer deck's start after a shutdown needs.
    ASSERT_TRUE(thread.startWith(&owner));
    ASSERT_TRUE(TestSupport::eventually([&] { return owner.ticks.load() > ticks; }));
    thread.stop();
}

namespace {

// An owner whose elements rest while the test says so.
class RestingRefresher : public CountingRefresher {
public:
    bool elementsAtRest() const override { return atRest.load(); }
    std::atomic<bool> atRest{true};
};

class CountingHandler : public LoadRequestHandler {
public:
    void executeLoadRequest(const LoadRequest& request) override
    {
        lastIndex.store(request.index);
        requests.fetch_add(1);
    }
    std::atomic<int> requests{0};
    std::atomic<int32_t> lastIndex{-1};
};

// Waits until the thread sleeps and its ticks stop.
bool settlesAsleep(RefreshThread& thread) { return TestSupport::eventually([&] { return thread.isAsleep(); }); }

} // namespace

// Asleep, the thread must see every kind of work it is given within the
// bound of an awake tick (20 ms; checked loosely, as a loaded machine may
// delay any thread), and never miss one given while it goes to sleep.
TEST(RefreshThread, SleepsWithNothingToDoAndEveryWakeIsSeenWithinATick)
{
    RestingRefresher owner;
    CountingHandler handler;
    LoadThread loads;
    RefreshThread thread;
    loads.setRefreshThread(&thread);
    thread.setLoadThread(&loads);
    ASSERT_TRUE(loads.startWith(&handler));
    ASSERT_TRUE(thread.startWith(&owner));

    // Rests after its quiet ticks, and then ticks no more.
    ASSERT_TRUE(settlesAsleep(thread));
    EXPECT_GE(owner.ticks.load(), RefreshThread::kQuietTicksBeforeSleep);
    EXPECT_EQ(thread.sleeps(), 1u);
    const int asleepTicks = owner.ticks.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(owner.ticks.load(), asleepTicks);

    // A job posted to the sleeping thread runs at once.
    {
        std::promise<double> ran;
        const auto posted = Clock::now();
        thread.post([&] { ran.set_value(msSince(posted)); });
        auto done = ran.get_future();
        ASSERT_EQ(done.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        EXPECT_LT(done.get(), 200.0);
    }
    ASSERT_TRUE(settlesAsleep(thread));

    // A load request of the audio thread reaches the load thread's handler.
    {
        const auto posted = Clock::now();
        ASSERT_TRUE(loads.postRequest({LoadRequestKind::LoadIntoDeck, 2, 0, nullptr}));
        ASSERT_TRUE(TestSupport::eventually([&] { return handler.requests.load() == 1; }));
        EXPECT_LT(msSince(posted), 200.0);
        EXPECT_EQ(handler.lastIndex.load(), 2);
    }
    ASSERT_TRUE(settlesAsleep(thread));

    // A busy engine block: the elements are refreshed again, and while the
    // blocks stay busy the thread stays awake.
    {
        const int before = owner.ticks.load();
        const auto noted = Clock::now();
        thread.noteBusyBlock();
        ASSERT_TRUE(TestSupport::eventually([&] { return owner.ticks.load() > before; }));
        EXPECT_LT(msSince(noted), 200.0);
        const uint64_t sleeps = thread.sleeps();
        for (int i = 0; i < 30; ++i) {
            thread.noteBusyBlock();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_EQ(thread.sleeps(), sleeps);
        EXPECT_GT(owner.ticks.load(), before + 2);
    }
    ASSERT_TRUE(settlesAsleep(thread));

    // Elements that stop resting (a deck loaded) keep it ticking once woken.
    {
        owner.atRest = false;
        const uint64_t sleeps = thread.sleeps();
        thread.wake();
        const int before = owner.ticks.load();
        ASSERT_TRUE(TestSupport::eventually([&] { return owner.ticks.load() > before + 10; }));
        EXPECT_EQ(thread.sleeps(), sleeps);
        EXPECT_FALSE(thread.isAsleep());
        owner.atRest = true;
    }
    ASSERT_TRUE(settlesAsleep(thread));

    // A finished load job wakes it: the loaded element is refreshed.
    {
        const int before = owner.ticks.load();
        loads.post([] {});
        ASSERT_TRUE(TestSupport::eventually([&] { return owner.ticks.load() > before; }));
    }

    // Stopping a sleeping thread does not hang.
    ASSERT_TRUE(settlesAsleep(thread));
    thread.stop();
    EXPECT_FALSE(thread.isRunningFlagSet());
    loads.stop();
}

// Work given at any moment around the thread's going to sleep (before its
// second look, between the look and the wait) is never lost: each of many
// posts and busy blocks, from two threads at scattered times, is seen.
TEST(RefreshThread, NoWakeIsLostWhileTheThreadGoesToSleep)
{
    RestingRefresher owner;
    RefreshThread thread;
    ASSERT_TRUE(thread.startWith(&owner));
    std::atomic<int> ran{0};
    std::atomic<bool> done{false};
    constexpr int kRounds = 80;
    std::thread busy([&] {
        // The audio thread's side: a busy block now and then, at times that
        // fall anywhere in the quiet ticks and the sleep.
        for (int i = 0; !done.load(); ++i) {
            thread.noteBusyBlock();
            std::this_thread::sleep_for(std::chrono::microseconds(1000 + (i * 7919) % 150000));
        }
    });
    // At least kRounds, and on until the thread has gone to sleep more
    // than ten times among them (a loaded machine stretches its quiet
    // ticks, so fewer of the rounds find it asleep), for at most five times
    // as many.
    for (int round = 0; round < kRounds || (thread.sleeps() <= 10u && round < 5 * kRounds); ++round) {
        // Scattered over the quiet ticks and the sleep: 0 to ~120 ms.
        std::this_thread::sleep_for(std::chrono::microseconds((round * 104729) % 120000));
        const int before = ran.load();
        thread.post([&] { ran.fetch_add(1); });
        ASSERT_TRUE(TestSupport::eventually([&] { return ran.load() == before + 1; })) << "round " << round;
    }
    done = true;
    busy.join();
    EXPECT_GT(thread.sleeps(), 10u);
    thread.stop();
}

TEST(DeckThreadsRealTime, AMinuteOfBlocksWithSeeksLoopsAndReverseAllocatesNothing)
{
    const DeckThreadsTest::Outcome outcome = DeckThreadsTest::playWhileRefreshing(60.0);
    EXPECT_TRUE(TestSupport::AllocationCounter::realTimeSafe(outcome.counts));
    EXPECT_EQ(outcome.wrongFrames, 0u);
    EXPECT_GT(outcome.seeks, 25u);
    EXPECT_GT(outcome.loopJumps, 25u);
    EXPECT_GT(outcome.reverseStretches, 15u);
    // Decoded audio was there for nearly every block (99.5 % on a quiet
    // machine); the rest follow jumps to where no slot had audio yet.
    EXPECT_GT(outcome.fullBlocks, outcome.blocks * 85 / 100);
    EXPECT_GT(outcome.checkedBlocks, outcome.blocks * 7 / 10);
    RecordProperty("blocks", int(outcome.blocks));
    RecordProperty("fullBlocks", int(outcome.fullBlocks));
    std::printf("blocks %u, full %u, checked %u, busy %u, seeks %u, loop jumps %u, reverse %u, requests %u\n",
                outcome.blocks, outcome.fullBlocks, outcome.checkedBlocks, outcome.busyBlocks, outcome.seeks,
                outcome.loopJumps, outcome.reverseStretches, outcome.requestsPosted);
}
