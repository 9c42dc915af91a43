#include "libs/uia/Timer.h"

#include "tests/support/LibraryLogCapture.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace Hcy::UIA;

namespace {

// Records its timer events into a shared log under its name.
class Ticker : public EventTarget {
public:
    Ticker(std::vector<std::string>& log, std::string name) : m_log(log), m_name(std::move(name)) {}
    bool handleEvent(int32_t type, void* event) override
    {
        if (type != EventTimer) return false;
        const auto* timer = static_cast<const TimerEvent*>(event);
        lastInterval = timer->interval;
        m_log.push_back(m_name);
        if (onTick) onTick(timer->handle);
        return true;
    }
    std::function<void(TimerNode*)> onTick;
    int32_t lastInterval = 0;

private:
    std::vector<std::string>& m_log;
    std::string m_name;
};

// Every test leaves the service as it found it: no subscriptions, tick 20.
class TimerTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(setBaseTick(20)); }
    void TearDown() override { EXPECT_EQ(timerCount(), 0u); }
    std::vector<std::string> log;
};

} // namespace

TEST(TimerRounding, IntervalsAreWholeTicksTiesDown)
{
    const struct {
        int32_t requested, tick, expected;
    } cases[] = {
        {0, 20, 20}, {1, 20, 20}, {20, 20, 20}, {30, 20, 20}, {31, 20, 40}, {40, 20, 40},
        {50, 20, 40}, {51, 20, 60}, {1000, 20, 1000}, {-5, 20, 20}, {45, 40, 40}, {61, 40, 80},
    };
    for (const auto& c : cases)
        EXPECT_EQ(roundTimerInterval(c.requested, c.tick), c.expected) << c.requested << " on " << c.tick;
}

// A 100 ms subscription on a 20 ms tick fires on every fifth dispatch: each
// dispatch counts as one tick, however it came about.
TEST_F(TimerTest, FiresEveryIntervalInTicks)
{
    Ticker t(log, "t");
    TimerNode* handle = t.startTimer(100);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(handle->interval, 100);
    for (int i = 1; i <= 12; ++i) {
        dispatchTimers();
        EXPECT_EQ(log.size(), size_t(i / 5)) << "after " << i << " ticks";
    }
    EXPECT_EQ(t.lastInterval, 100);
    t.stopTimer(handle);
}

// Higher orders fire first; equal orders in the order they were started.
TEST_F(TimerTest, OrderDecidesFiringSequence)
{
    Ticker a(log, "a"), b(log, "b"), c(log, "c"), d(log, "d");
    TimerNode* hc = c.startTimer(20, -10);
    TimerNode* hb = b.startTimer(20, 0);
    TimerNode* ha = a.startTimer(20, 1);
    TimerNode* hd = d.startTimer(20, 0);
    dispatchTimers();
    EXPECT_EQ(log, (std::vector<std::string>{"a", "b", "d", "c"}));
    a.stopTimer(ha);
    b.stopTimer(hb);
    c.stopTimer(hc);
    d.stopTimer(hd);
}

// A timer stopped by its own handler is freed after the handler returns;
// one stopped by another target's handler is gone at once (it does not
// fire later in the same dispatch).
TEST_F(TimerTest, StoppingDuringADispatch)
{
    Ticker self(log, "self"), first(log, "first"), victim(log, "victim");
    TimerNode* hs = self.startTimer(20, 5);
    self.onTick = [&](TimerNode* h) {
        self.stopTimer(h);
        EXPECT_TRUE(h->removed); // still ticking: only marked
    };
    TimerNode* hv = victim.startTimer(20, 0);
    TimerNode* hf = first.startTimer(20, 3);
    first.onTick = [&](TimerNode* h) {
        victim.stopTimer(hv);
        first.stopTimer(h);
    };
    EXPECT_EQ(timerCount(), 3u);
    dispatchTimers();
    EXPECT_EQ(log, (std::vector<std::string>{"self", "first"}));
    EXPECT_EQ(timerCount(), 0u);
    dispatchTimers();
    EXPECT_EQ(log.size(), 2u);
    (void)hs;
    (void)hf;
}

// A handle of another target and a null handle are ignored.
TEST_F(TimerTest, StopIgnoresForeignAndNullHandles)
{
    Ticker a(log, "a"), b(log, "b");
    TimerNode* ha = a.startTimer(20);
    b.stopTimer(ha);
    b.stopTimer(nullptr);
    EXPECT_EQ(timerCount(), 1u);
    dispatchTimers();
    EXPECT_EQ(log.size(), 1u);
    a.stopTimer(ha);
}

// The operating-system timer runs exactly while subscriptions exist, and the
// base tick cannot change under running subscriptions.
TEST_F(TimerTest, OsTimerFollowsTheListAndTickIsFixedWhileRunning)
{
    EXPECT_FALSE(isTimerRunning());
    Ticker a(log, "a");
    TimerNode* h = a.startTimer(40);
    EXPECT_TRUE(isTimerRunning());
    EXPECT_FALSE(setBaseTick(10));
    EXPECT_EQ(getBaseTick(), 20);
    a.stopTimer(h);
    EXPECT_FALSE(isTimerRunning());
    EXPECT_FALSE(setBaseTick(0));
    EXPECT_TRUE(setBaseTick(10));
    EXPECT_EQ(getBaseTick(), 10);
    h = a.startTimer(25); // 25 on a 10 ms tick: 20
    EXPECT_EQ(h->interval, 20);
    EXPECT_TRUE(isTimerRunning());
    a.stopTimer(h);
    EXPECT_FALSE(isTimerRunning());
}

// The real timer drives the GUI thread's loop: a 20 ms subscription fires
// from the loop's wait without anyone calling dispatchTimers.
TEST_F(TimerTest, TheLoopDispatchesOnTheRealTimer)
{
    ASSERT_TRUE(createAsyncEventWindow());
    Ticker a(log, "a");
    TimerNode* h = a.startTimer(20);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (log.size() < 3 && std::chrono::steady_clock::now() < until) waitAndProcessEvents(100);
    EXPECT_GE(log.size(), 3u);
    a.stopTimer(h);
    destroyAsyncEventWindow();
}

namespace {

// No new descriptor can be made while it lives.
class NoNewDescriptors {
public:
    NoNewDescriptors()
    {
        ::getrlimit(RLIMIT_NOFILE, &m_saved);
        const int lowestFree = ::dup(0);
        ::close(lowestFree);
        rlimit limit = m_saved;
        limit.rlim_cur = rlim_t(lowestFree);
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    ~NoNewDescriptors() { ::setrlimit(RLIMIT_NOFILE, &m_saved); }

private:
    rlimit m_saved{};
};

} // namespace

// A timer that cannot be made is logged, and the next dispatch (the
// starvation check's, say) or the next start tries again: the interface
// tick must not stay dead until every subscription has gone.
TEST_F(TimerTest, AFailedOsTimerIsLoggedAndMadeAgainLater)
{
    TestSupport::LibraryLogCapture capture;
    Ticker a(log, "a"), b(log, "b");
    TimerNode* ha;
    {
        NoNewDescriptors limit;
        ha = a.startTimer(20);
    }
    EXPECT_FALSE(isTimerRunning());
    EXPECT_TRUE(capture.contains("ERROR: The GUI timer could not be created: Too many open files")) << capture.text();
    dispatchTimers();
    EXPECT_TRUE(isTimerRunning());
    EXPECT_EQ(log, std::vector<std::string>({"a"}));

    a.stopTimer(ha);
    {
        NoNewDescriptors limit;
        ha = a.startTimer(20);
        EXPECT_FALSE(isTimerRunning());
    }
    TimerNode* hb = b.startTimer(40); // a start with subscriptions present
    EXPECT_TRUE(isTimerRunning());
    a.stopTimer(ha);
    b.stopTimer(hb);
    EXPECT_FALSE(isTimerRunning());
}

// A timer handler's exception is named in the log and propagates out of
// the dispatch.
TEST_F(TimerTest, AHandlersExceptionIsLoggedAndPropagates)
{
    TestSupport::LibraryLogCapture capture;
    Ticker a(log, "a");
    a.onTick = [](TimerNode*) { throw std::runtime_error("tick broke"); };
    a.startTimer(20);
    EXPECT_THROW(dispatchTimers(), std::runtime_error);
    EXPECT_TRUE(capture.contains("ERROR: Unhandled exception in timer dispatch: tick broke")) << capture.text();
    clearTimers(); // the node stays busy after the throw: only a clear frees it
    stopSystemTimer();
}

// The starvation check dispatches once more than two base ticks have passed
// since its last dispatch, and not before.
TEST_F(TimerTest, StarvationCheckDispatchesAfterTwoTicks)
{
    Ticker a(log, "a");
    dispatchTimersIfStarved(); // the stopwatch starts now, whatever it held
    ASSERT_TRUE(setBaseTick(1000));
    EXPECT_FALSE(dispatchTimersIfStarved()); // well within 2 s
    ASSERT_TRUE(setBaseTick(20));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    TimerNode* h = a.startTimer(20);
    EXPECT_TRUE(dispatchTimersIfStarved());
    EXPECT_EQ(log.size(), 1u); // one dispatch, one tick
    a.stopTimer(h);
}

// Each callback of the operating-system timer restarts the stopwatch: a
// loop that reads its timer is not starved.
TEST_F(TimerTest, TimerCallbacksRestartTheStarvationStopwatch)
{
    ASSERT_TRUE(createAsyncEventWindow());
    ASSERT_TRUE(setBaseTick(500));
    dispatchTimersIfStarved();
    Ticker a(log, "a");
    TimerNode* h = a.startTimer(500);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Three callbacks: 1.5 s since the check, more than two ticks.
    while (log.size() < 3 && std::chrono::steady_clock::now() < until) waitAndProcessEvents(1000);
    ASSERT_EQ(log.size(), 3u);
    EXPECT_FALSE(dispatchTimersIfStarved());
    a.stopTimer(h);
    destroyAsyncEventWindow();
    ASSERT_TRUE(setBaseTick(20));
}

namespace {

// The application's part in the loop: the starvation check before each
// posted event.
struct StarvationObserver : EventLoopObserver {
    void beforePostedEvent() override { dispatchTimersIfStarved(); }
    void afterLoopEvent() override {}
};

} // namespace

// A GUI thread kept busy for five ticks with a post waiting: the catch-up
// dispatch before the post counts as the tick for the expiries it found,
// and the timer's descriptor, read in the same pass, has none left to give
// (they would run every handler a second time for the same expiries).
TEST_F(TimerTest, ACatchUpDispatchTakesTheExpiriesItCovers)
{
    ASSERT_TRUE(createAsyncEventWindow());
    Ticker a(log, "a");
    TimerNode* h = a.startTimer(20);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (log.size() < 2 && std::chrono::steady_clock::now() < until) waitAndProcessEvents(100);
    ASSERT_GE(log.size(), 2u);
    StarvationObserver observer;
    EventLoopObserver* previous = setEventLoopObserver(&observer);
    EventTarget sink;
    const uint32_t id = registerAsyncEventTarget(&sink);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ASSERT_TRUE(postAsyncCommand(id, 1));
        log.clear();
        waitAndProcessEvents(0);
        EXPECT_EQ(log.size(), 1u);
    }
    unregisterAsyncEventTarget(id);
    setEventLoopObserver(previous);
    a.stopTimer(h);
    destroyAsyncEventWindow();
}

// What the application's exit and destruction use: the system timer stops
// under remaining subscriptions, and a clear frees them without a word to
// their targets.
TEST_F(TimerTest, StopSystemTimerAndClear)
{
    Ticker a(log, "a"), b(log, "b");
    a.startTimer(20);
    b.startTimer(40);
    stopSystemTimer();
    EXPECT_FALSE(isTimerRunning());
    EXPECT_EQ(timerCount(), 2u);
    dispatchTimers(); // the subscriptions still tick when dispatched
    EXPECT_EQ(log, std::vector<std::string>({"a"}));
    dispatchTimers();
    EXPECT_FALSE(isTimerRunning()); // stopped on purpose: no retry
    clearTimers();
    EXPECT_EQ(timerCount(), 0u);
    dispatchTimers();
    EXPECT_EQ(log.size(), 3u);
    Ticker c(log, "c");
    TimerNode* h = c.startTimer(20); // a new first subscription starts it again
    EXPECT_TRUE(isTimerRunning());
    c.stopTimer(h);
}
