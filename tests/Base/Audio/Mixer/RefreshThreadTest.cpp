#include "Base/Audio/Mixer/RefreshThread.h"

#include "Base/Audio/Mixer/LoadThread.h"
#include "tests/Base/Audio/Mixer/DeckThreadsScenario.h"
#include "tests/support/Eventually.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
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
