#include "libs/uia/AsyncEvent.h"

#include "libs/gp/CrashLog.h"
#include "libs/gp/GuiThreadChannel.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/LibraryLogCapture.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <stdexcept>

#include <chrono>
#include <thread>
#include <utility>
#include <vector>

using namespace Hcy::UIA;

namespace {

class Recorder : public EventTarget {
public:
    std::vector<int32_t> seen;
    std::function<void(int32_t)> onEvent;
    bool handleEvent(int32_t type, void* event) override
    {
        EXPECT_NE(event, nullptr); // a scratch byte, never null
        seen.push_back(type);
        if (onEvent) onEvent(type);
        return true;
    }
};

class AsyncEventTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(createAsyncEventWindow()); }
    void TearDown() override { destroyAsyncEventWindow(); }
};

} // namespace

TEST(AsyncEventBase, DispatchForwardsToHandleAndBaseHandlesNothing)
{
    EventTarget plain;
    unsigned char scratch = 0;
    EXPECT_FALSE(plain.dispatchEvent(1200, &scratch));

    Recorder r;
    EXPECT_TRUE(r.dispatchEvent(1200, &scratch));
    EXPECT_EQ(r.seen, std::vector<int32_t>({1200}));
}

TEST(AsyncEventBase, PostsBeforeTheQueueExistsAreLost)
{
    AsyncEventTarget<Recorder> t;
    EXPECT_FALSE(postAsyncCommand(t.getAsyncId(), 5));
    EXPECT_FALSE(isGuiThread());
    createAsyncEventWindow();
    EXPECT_EQ(processPendingEvents(), 0);
    EXPECT_TRUE(t.seen.empty());
    destroyAsyncEventWindow();
}

TEST_F(AsyncEventTest, IdsStartAboveZeroAndAreNeverReused)
{
    Recorder a, b;
    uint32_t ida = registerAsyncEventTarget(&a);
    EXPECT_GE(ida, 1u);
    unregisterAsyncEventTarget(ida);
    uint32_t idb = registerAsyncEventTarget(&b);
    EXPECT_GT(idb, ida);
    // A command meant for the old id never reaches the new holder.
    EXPECT_TRUE(postAsyncCommand(ida, 7));
    processPendingEvents();
    EXPECT_TRUE(b.seen.empty());
    unregisterAsyncEventTarget(idb);
}

TEST_F(AsyncEventTest, DeliversInPostOrderToTheRightTargetAndDropsUnknownIds)
{
    AsyncEventTarget<Recorder> a, b;
    EXPECT_TRUE(postAsyncCommand(a.getAsyncId(), 1));
    EXPECT_TRUE(postAsyncCommand(b.getAsyncId(), 2));
    EXPECT_TRUE(postAsyncCommand(999999, 3)); // nobody has this id
    EXPECT_TRUE(a.postCommand(4));
    EXPECT_TRUE(a.seen.empty()); // nothing runs before the loop does
    EXPECT_EQ(processPendingEvents(), 4);
    EXPECT_EQ(a.seen, std::vector<int32_t>({1, 4}));
    EXPECT_EQ(b.seen, std::vector<int32_t>({2}));
}

// The base library reaches the GUI thread through the channel factory the
// queue registers: posts from another thread run on the GUI thread, and none
// runs once the channel is gone.
TEST_F(AsyncEventTest, BaseLibraryChannelsDeliverOnTheGuiThread)
{
    std::vector<std::thread::id> runs;
    auto channel = Hcy::GP::openGuiThreadChannel([&] { runs.push_back(std::this_thread::get_id()); });
    ASSERT_TRUE(channel);
    std::thread([&] { EXPECT_TRUE(channel->post()); }).join();
    EXPECT_TRUE(runs.empty());
    EXPECT_EQ(processPendingEvents(), 1);
    EXPECT_EQ(runs, std::vector<std::thread::id>({std::this_thread::get_id()}));

    EXPECT_TRUE(channel->post());
    channel.reset();
    processPendingEvents();
    EXPECT_EQ(runs.size(), 1u);
}

TEST_F(AsyncEventTest, CommandsForADestroyedTargetAreDropped)
{
    Recorder survivor;
    uint32_t sid = registerAsyncEventTarget(&survivor);
    uint32_t goneId;
    {
        AsyncEventTarget<Recorder> gone;
        goneId = gone.getAsyncId();
        gone.postCommand(1);
    }
    postAsyncCommand(sid, 2);
    EXPECT_EQ(processPendingEvents(), 2);
    EXPECT_EQ(survivor.seen, std::vector<int32_t>({2}));
    EXPECT_FALSE(sendAsyncCommand(goneId, 3, 1));
    unregisterAsyncEventTarget(sid);
}

TEST_F(AsyncEventTest, HandlerMayRegisterAndUnregisterDuringDelivery)
{
    AsyncEventTarget<Recorder> victim;
    Recorder late;
    uint32_t lateId = 0;
    AsyncEventTarget<Recorder> killer;
    killer.onEvent = [&](int32_t) {
        unregisterAsyncEventTarget(victim.getAsyncId()); // same lock, same thread
        lateId = registerAsyncEventTarget(&late);
        postAsyncCommand(lateId, 42);
    };
    killer.postCommand(1);
    victim.postCommand(2); // queued before the unregistration, delivered after it
    EXPECT_EQ(processPendingEvents(), 2);
    EXPECT_TRUE(victim.seen.empty());
    // The command posted from inside a handler waits for the next pass.
    EXPECT_TRUE(late.seen.empty());
    EXPECT_EQ(processPendingEvents(), 1);
    EXPECT_EQ(late.seen, std::vector<int32_t>({42}));
    unregisterAsyncEventTarget(lateId);
}

TEST_F(AsyncEventTest, SelfRepostingHandlerDoesNotStarveThePass)
{
    AsyncEventTarget<Recorder> t;
    t.onEvent = [&](int32_t type) { t.postCommand(type + 1); };
    t.postCommand(0);
    EXPECT_EQ(processPendingEvents(), 1);
    EXPECT_EQ(processPendingEvents(), 1);
    EXPECT_EQ(t.seen, std::vector<int32_t>({0, 1}));
    t.onEvent = nullptr;
}

TEST_F(AsyncEventTest, SendIsSynchronousOnlyOnTheGuiThreadWithMode1)
{
    AsyncEventTarget<Recorder> t;
    EXPECT_TRUE(isGuiThread());
    EXPECT_TRUE(sendAsyncCommand(t.getAsyncId(), 10, 1));
    EXPECT_EQ(t.seen, std::vector<int32_t>({10}));

    // Any other mode posts.
    EXPECT_TRUE(sendAsyncCommand(t.getAsyncId(), 11, 0));
    EXPECT_EQ(t.seen.size(), 1u);

    // Mode 1 from a worker posts instead of running the handler there.
    bool workerSawGui = true;
    std::thread worker([&] {
        workerSawGui = isGuiThread();
        sendAsyncCommand(t.getAsyncId(), 12, 1);
    });
    worker.join();
    EXPECT_FALSE(workerSawGui);
    EXPECT_EQ(t.seen.size(), 1u);
    processPendingEvents();
    EXPECT_EQ(t.seen, std::vector<int32_t>({10, 11, 12}));
}

TEST_F(AsyncEventTest, DestroyDropsQueuedCommandsAndRefusesLaterPosts)
{
    AsyncEventTarget<Recorder> t;
    t.postCommand(1);
    destroyAsyncEventWindow();
    EXPECT_FALSE(t.postCommand(2));
    createAsyncEventWindow();
    EXPECT_EQ(processPendingEvents(), 0);
    EXPECT_TRUE(t.seen.empty());
}

TEST_F(AsyncEventTest, FullQueueRefusesThePostAndRecoversAfterDelivery)
{
    AsyncEventTarget<Recorder> t;
    int accepted = 0;
    while (t.postCommand(accepted) && accepted < 1000000) ++accepted;
    EXPECT_EQ(accepted, 16384);
    EXPECT_EQ(processPendingEvents(), 16384);
    ASSERT_EQ(t.seen.size(), 16384u);
    EXPECT_EQ(t.seen.front(), 0);
    EXPECT_EQ(t.seen.back(), 16383);
    EXPECT_TRUE(t.postCommand(-1));
    processPendingEvents();
    EXPECT_EQ(t.seen.back(), -1);
}

TEST_F(AsyncEventTest, RunLoopDeliversPostsFromOtherThreadsUntilQuit)
{
    AsyncEventTarget<Recorder> t;
    uint32_t id = t.getAsyncId();
    std::thread worker([id] {
        for (int i = 0; i < 100; ++i) postAsyncCommand(id, i);
        quitEventLoop(7);
    });
    // Commands that raced the quit are delivered by the pass after the loop.
    int code = 0;
    std::vector<int32_t> expected;
    for (int i = 0; i < 100; ++i) expected.push_back(i);
    code = runEventLoop();
    worker.join();
    processPendingEvents(); // posts that raced the quit
    EXPECT_EQ(code, 7);
    EXPECT_EQ(t.seen, expected);

    // A quit asked before the loop starts ends the next run at once.
    quitEventLoop(3);
    EXPECT_EQ(runEventLoop(), 3);
}

TEST_F(AsyncEventTest, WatchedDescriptorsRunTheirCallbackOnTheLoop)
{
    int p[2];
    ASSERT_EQ(::pipe2(p, O_CLOEXEC | O_NONBLOCK), 0);
    int calls = 0;
    uint32_t watch = addLoopWatch(p[0], POLLIN, [&](short revents) {
        EXPECT_TRUE(revents & POLLIN);
        char buf[8];
        while (::read(p[0], buf, sizeof buf) > 0) {
        }
        ++calls;
    });
    EXPECT_GT(watch, 0u);
    EXPECT_EQ(addLoopWatch(-1, POLLIN, [](short) {}), 0u);

    EXPECT_TRUE(waitAndProcessEvents(0));
    EXPECT_EQ(calls, 0);
    ASSERT_EQ(::write(p[1], "x", 1), 1);
    EXPECT_TRUE(waitAndProcessEvents(1000));
    EXPECT_EQ(calls, 1);

    removeLoopWatch(watch);
    ASSERT_EQ(::write(p[1], "y", 1), 1);
    EXPECT_TRUE(waitAndProcessEvents(0));
    EXPECT_EQ(calls, 1);
    ::close(p[0]);
    ::close(p[1]);
}

// The loop wakes on every tick: a pass at rest (a watch ready, its callback
// run) allocates nothing. A wait nested in a callback (a modal loop) keeps
// its own descriptors: the outer pass goes on with the watches it polled,
// not with those the nested pass saw.
TEST_F(AsyncEventTest, APassAllocatesNothingAndANestedWaitLeavesTheOuterPassItsWatches)
{
    int a[2], b[2], c[2];
    for (int* p : {a, b, c}) ASSERT_EQ(::pipe2(p, O_CLOEXEC | O_NONBLOCK), 0);
    auto drain = [](int fd) {
        char buf[8];
        while (::read(fd, buf, sizeof buf) > 0) {
        }
    };
    int callsA = 0, callsB = 0, callsC = 0;
    uint32_t watchC = 0;
    bool nest = false;
    const uint32_t watchA = addLoopWatch(a[0], POLLIN, [&](short) {
        drain(a[0]);
        ++callsA;
        if (!nest) return;
        nest = false;
        watchC = addLoopWatch(c[0], POLLIN, [&](short) {
            drain(c[0]);
            ++callsC;
        });
        EXPECT_TRUE(waitAndProcessEvents(0));
    });
    const uint32_t watchB = addLoopWatch(b[0], POLLIN, [&](short) {
        drain(b[0]);
        ++callsB;
    });
    // Warmed up once, then at rest: one watch ready on every pass.
    ASSERT_EQ(::write(a[1], "x", 1), 1);
    EXPECT_TRUE(waitAndProcessEvents(0));
    {
        TestSupport::AllocationCounter loop;
        for (int i = 0; i < 10; ++i) {
            ASSERT_EQ(::write(a[1], "x", 1), 1);
            EXPECT_TRUE(waitAndProcessEvents(0));
        }
        EXPECT_TRUE(loop.realTimeSafe());
    }
    EXPECT_EQ(callsA, 11);

    // A and C ready; A's callback adds C's watch and waits inside: the
    // nested pass runs C (and B), the outer one then B again, never C.
    nest = true;
    for (int* p : {a, b, c}) ASSERT_EQ(::write(p[1], "y", 1), 1);
    EXPECT_TRUE(waitAndProcessEvents(0));
    EXPECT_EQ(callsA, 12);
    EXPECT_EQ(callsC, 1) << "the outer pass ran a watch it did not poll";
    EXPECT_EQ(callsB, 2) << "the nested pass and the outer one each ran B";

    for (uint32_t watch : {watchA, watchB, watchC}) removeLoopWatch(watch);
    for (int* p : {a, b, c}) ::close(p[0]), ::close(p[1]);
}

namespace {

// Read system calls this thread has made (the kernel's own count).
uint64_t readCalls()
{
    std::ifstream io("/proc/thread-self/io");
    for (std::string key; io >> key;) {
        uint64_t value = 0;
        io >> value;
        if (key == "syscr:") return value;
    }
    return 0;
}

} // namespace

// A pass that nothing posted to (the window's tick wakes the loop fifty
// times a second) reads nothing from the wake-up descriptor; a pass woken
// by a post reads it once, so the next wait sleeps again rather than
// returning at once, and the post arrives.
TEST_F(AsyncEventTest, APassThatNothingWokeReadsNoWakeUpAndAWakeUpIsTakenOnce)
{
    AsyncEventTarget<Recorder> t;
    EXPECT_TRUE(waitAndProcessEvents(0));
    // The count's own reads of /proc, once.
    const uint64_t first = readCalls();
    const uint64_t ownReads = readCalls() - first;
    const uint64_t before = readCalls();
    for (int i = 0; i < 10; ++i) EXPECT_TRUE(waitAndProcessEvents(0));
    EXPECT_EQ(readCalls() - before, ownReads) << "passes at rest read the wake-up descriptor";

    postAsyncCommand(t.getAsyncId(), 7);
    EXPECT_TRUE(waitAndProcessEvents(0));
    EXPECT_EQ(t.seen, std::vector<int32_t>({7}));
    // Taken whole: a wait now sleeps its time out (at least that long,
    // however busy the machine).
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(waitAndProcessEvents(60));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(55))
        << "the wake-up was left readable";

    // Posts and wake-ups from another thread between the passes still
    // arrive, each on a pass of its own.
    for (int32_t type = 1; type <= 3; ++type) {
        std::thread poster([&] {
            postAsyncCommand(t.getAsyncId(), type);
            wakeEventLoop();
        });
        poster.join();
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (t.seen.size() < size_t(type) + 1 && std::chrono::steady_clock::now() < limit)
            waitAndProcessEvents(1000);
    }
    EXPECT_EQ(t.seen, std::vector<int32_t>({7, 1, 2, 3}));
}

TEST_F(AsyncEventTest, WaitReturnsOnAPostWithoutWaitingForTheTimeout)
{
    AsyncEventTarget<Recorder> t;
    uint32_t id = t.getAsyncId();
    auto start = std::chrono::steady_clock::now();
    std::thread worker([id] { postAsyncCommand(id, 5); });
    while (t.seen.empty() && std::chrono::steady_clock::now() - start < std::chrono::seconds(5))
        waitAndProcessEvents(5000);
    worker.join();
    EXPECT_EQ(t.seen, std::vector<int32_t>({5}));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));

    // A bare wake-up ends the wait too, without delivering anything.
    start = std::chrono::steady_clock::now();
    std::thread waker([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        wakeEventLoop();
    });
    EXPECT_TRUE(waitAndProcessEvents(5000));
    waker.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
    EXPECT_EQ(t.seen.size(), 1u);
}

// ---- events with a value, quitting, failures ---------------------------------

TEST_F(AsyncEventTest, EventsCarryTheirValueAndCommandsAZero)
{
    class ValueRecorder : public EventTarget {
    public:
        std::vector<std::pair<int32_t, int32_t>> seen;
        bool handleEvent(int32_t type, void* event) override
        {
            seen.emplace_back(type, *static_cast<const int32_t*>(event));
            return true;
        }
    };
    AsyncEventTarget<ValueRecorder> t;
    std::thread worker([&] {
        EXPECT_TRUE(postAsyncEvent(t.getAsyncId(), 1200, 30002));
        EXPECT_TRUE(postAsyncEvent(t.getAsyncId(), 1200, -7));
        EXPECT_TRUE(t.postCommand(5));
    });
    worker.join();
    EXPECT_EQ(processPendingEvents(), 3);
    EXPECT_EQ(t.seen, (std::vector<std::pair<int32_t, int32_t>>{{1200, 30002}, {1200, -7}, {5, 0}}));
}

// The loop ends after the event that asked for it; what was queued behind
// that event stays queued for whoever runs the queue next.
TEST_F(AsyncEventTest, QuitEndsTheLoopAfterTheCurrentEvent)
{
    AsyncEventTarget<Recorder> t;
    t.onEvent = [](int32_t type) {
        if (type == 2) quitEventLoop(4);
    };
    for (int32_t type : {1, 2, 3, 4}) t.postCommand(type);
    EXPECT_EQ(runEventLoop(), 4);
    EXPECT_EQ(t.seen, std::vector<int32_t>({1, 2}));
    EXPECT_EQ(processPendingEvents(), 2);
    EXPECT_EQ(t.seen, std::vector<int32_t>({1, 2, 3, 4}));
    t.onEvent = nullptr;
}

// The owner of the loop sees each posted event before and after delivery,
// and each watch callback after it ran.
TEST_F(AsyncEventTest, TheLoopObserverSeesEveryEvent)
{
    class Observer : public EventLoopObserver {
    public:
        std::vector<std::string> trace;
        void beforePostedEvent() override { trace.push_back("before"); }
        void afterLoopEvent() override { trace.push_back("after"); }
    } observer;
    AsyncEventTarget<Recorder> t;
    t.onEvent = [&](int32_t) { observer.trace.push_back("deliver"); };
    EXPECT_EQ(setEventLoopObserver(&observer), nullptr);
    int p[2];
    ASSERT_EQ(::pipe2(p, O_CLOEXEC | O_NONBLOCK), 0);
    uint32_t watch = addLoopWatch(p[0], POLLIN, [&](short) {
        char buf[8];
        while (::read(p[0], buf, sizeof buf) > 0) {
        }
        observer.trace.push_back("watch");
    });
    t.postCommand(1);
    t.postCommand(2);
    ASSERT_EQ(::write(p[1], "x", 1), 1);
    EXPECT_TRUE(waitAndProcessEvents(1000));
    EXPECT_EQ(observer.trace, (std::vector<std::string>{"before", "deliver", "after", "before", "deliver", "after",
                                                         "watch", "after"}));
    EXPECT_EQ(setEventLoopObserver(nullptr), &observer);
    removeLoopWatch(watch);
    ::close(p[0]);
    ::close(p[1]);
    t.onEvent = nullptr;
}

// A handler's exception is named in the log and propagates; the table lock
// is not left taken, and the events behind it are still delivered later.
TEST_F(AsyncEventTest, AHandlersExceptionIsLoggedAndPropagates)
{
    TestSupport::LibraryLogCapture log;
    AsyncEventTarget<Recorder> t;
    t.onEvent = [](int32_t type) {
        if (type == 1) throw std::runtime_error("handler broke");
    };
    t.postCommand(1);
    t.postCommand(2);
    EXPECT_THROW(processPendingEvents(), std::runtime_error);
    EXPECT_TRUE(log.contains("ERROR: Unhandled exception in event delivery: handler broke")) << log.text();
    std::thread([] { AsyncEventTarget<Recorder> other; }).join(); // the table lock is free
    EXPECT_EQ(processPendingEvents(), 1);
    EXPECT_EQ(t.seen, std::vector<int32_t>({1, 2}));
    t.onEvent = nullptr;
}

// An exception nobody catches ends the process with one crash report,
// written while the delivery was still on the stack.
TEST_F(AsyncEventTest, AnUncaughtHandlerExceptionLeavesOneCrashReport)
{
    TestSupport::TempDir dir;
    // The child shares the parent's folder.
    GTEST_FLAG_SET(death_test_style, "fast");
    EXPECT_EXIT(
        {
            Hcy::GP::setCrashLogFolder(dir.str());
            Hcy::GP::installCrashLog(u"Sorvane test", Hcy::GP::CrashDumpSmall);
            AsyncEventTarget<Recorder> t;
            t.onEvent = [](int32_t) { throw std::logic_error("never caught"); };
            t.postCommand(1);
            // Nothing above the loop catches it, as in the program.
            []() noexcept { processPendingEvents(); }();
        },
        testing::KilledBySignal(SIGABRT), "has encountered a major problem(.|\n)*terminate called");
    size_t reports = 0;
    for (auto& e : std::filesystem::directory_iterator(dir.path()))
        if (e.path().extension() == ".hcycrash") ++reports;
    EXPECT_EQ(reports, 1u);
}

// Without the descriptor that wakes the GUI thread, no post from another
// thread would ever be seen: the queue is not opened and the start fails.
TEST(AsyncEventStart, FailsWhenTheWakeUpDescriptorCannotBeMade)
{
    // A fresh process, in which no queue was ever made.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            TestSupport::LibraryLogCapture log;
            const int lowestFree = ::dup(0);
            ::close(lowestFree);
            rlimit limit{};
            ::getrlimit(RLIMIT_NOFILE, &limit);
            limit.rlim_cur = rlim_t(lowestFree);
            ::setrlimit(RLIMIT_NOFILE, &limit);
            const bool created = createAsyncEventWindow();
            AsyncEventTarget<Recorder> t;
            const bool posted = t.postCommand(1);
            const bool logged = log.contains("wake-up descriptor could not be made: Too many open files");
            std::_Exit(!created && !posted && !isGuiThread() && logged ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}
