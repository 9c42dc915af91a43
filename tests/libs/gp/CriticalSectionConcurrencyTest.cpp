/*
 * Checks the recursive lock and its block pool, the event and the semaphore, with other threads on
 * the far side wherever blocking or ownership matters. Each test builds its own objects, lets
 * threads compete for them, joins the threads and then looks at plain or atomic counters. The pool
 * is the one state the lock tests share, so its use is measured as a difference from a count taken
 * at the start. The event and semaphore tests mix waits that return at once with waiters that only
 * a later set or release lets through.
 */
#include "libs/gp/CriticalSection.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "libs/gp/Thread.h"
#include "tests/support/AllocationCounter.h"

using namespace Hcy::GP;

namespace {

TEST(CriticalSectionTest, IsRecursiveForItsHolderAndTryEnterFailsElsewhere)
{
    CriticalSection section;
    ASSERT_TRUE(section.isInitialised());
    section.enter();
    ASSERT_TRUE(section.tryEnter()); // recursive
    // Starts as true, so the first expectation passes only if the other thread really stored a
    // failed attempt. The attempt needs a thread of its own, because the holder itself would get
    // in again.
    bool otherGotIt = true;
    std::thread([&] { otherGotIt = section.tryEnter(); }).join();
    EXPECT_FALSE(otherGotIt);
    section.leave();
    // Two successful enters need two leaves; only after this second one may another thread take
    // the lock.
    section.leave();
    std::thread([&] {
        otherGotIt = section.tryEnter();
        // The thread that got the lock must also give it up, since it ends before the section is
        // destroyed.
        if (otherGotIt) section.leave();
    }).join();
    EXPECT_TRUE(otherGotIt);
}

TEST(CriticalSectionTest, TryEnterIsRealTimeSafe)
{
    CriticalSection section;
    // Declared after the section, so creating the lock lies outside the watched stretch and only
    // the 100 uncontended pairs of tryEnter and leave lie inside it.
    TestSupport::AllocationCounter counter;
    for (int i = 0; i < 100; ++i)
        if (section.tryEnter()) section.leave();
    EXPECT_TRUE(counter.realTimeSafe());
}

TEST(CriticalSectionTest, GuardSerialisesThreads)
{
    CriticalSection section;
    int counter = 0; // plain: the lock alone protects it
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 5000; ++i) {
                // The guard lives for one pass of the loop, so each thread takes and gives up the
                // lock 5000 times and the threads can interleave. Without it increments could be
                // lost and the sum would fall short of 4 * 5000 = 20000.
                CriticalSectionGuard hold(section);
                ++counter;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(counter, 20000);
}

TEST(CriticalSectionTest, BlocksComeFromThePoolAndGoBack)
{
    // Other locks in the process may hold blocks already, so the test compares with this count and
    // not with zero.
    const uint32_t before = criticalSectionPoolBlocksInUse();
    {
        std::vector<std::unique_ptr<CriticalSection>> many;
        for (int i = 0; i < 100; ++i) many.push_back(std::make_unique<CriticalSection>());
        EXPECT_EQ(criticalSectionPoolBlocksInUse(), before + 100);
        // Passing false puts off the creation: the count stays at before + 100 until init() takes
        // block 101.
        CriticalSection deferred(false);
        EXPECT_FALSE(deferred.isInitialised());
        EXPECT_EQ(criticalSectionPoolBlocksInUse(), before + 100);
        EXPECT_TRUE(deferred.init());
        EXPECT_TRUE(deferred.init()); // second init: at once
        EXPECT_EQ(criticalSectionPoolBlocksInUse(), before + 101);
        // The destructor still runs at the end of the scope. The final count shows that this block
        // went back once and not twice.
        deferred.destroy();
        EXPECT_FALSE(deferred.isInitialised());
    }
    EXPECT_EQ(criticalSectionPoolBlocksInUse(), before);
    // The exit leaves the pool alone while locks are alive.
    CriticalSection alive;
    // `alive` still owns a block here. If the exit freed the pool anyway, the enter and leave
    // below would work on released memory.
    exitCriticalSectionPool();
    alive.enter();
    alive.leave();
}

// Owners create their lock on first use (the log, on its first open), so two
// threads may initialise one lock at once: they must end on one block of the
// pool and one mutex, and leak nothing.
TEST(CriticalSectionTest, ConcurrentInitCreatesOneLock)
{
    constexpr int kThreads = 8, kRounds = 100, kEntries = 50;
    const uint32_t before = criticalSectionPoolBlocksInUse();
    for (int round = 0; round < kRounds; ++round) {
        {
            CriticalSection section(false);
            // A start gate: each of the 8 threads counts down and spins until the count is 0, so
            // all of them reach init() as close together as possible. Started without it, early
            // threads could finish init() before late ones exist.
            std::atomic<int> waiting{kThreads};
            std::atomic<int> failedInits{0};
            int counter = 0; // plain: the lock alone protects it
            std::vector<std::thread> threads;
            for (int t = 0; t < kThreads; ++t)
                threads.emplace_back([&] {
                    waiting.fetch_sub(1);
                    while (waiting.load() > 0) {
                    }
                    // Failures are only counted here and asserted after the join, because an
                    // ASSERT inside the lambda would leave the lambda and not the test.
                    if (!section.init()) failedInits.fetch_add(1);
                    for (int i = 0; i < kEntries; ++i) {
                        CriticalSectionGuard hold(section);
                        ++counter;
                    }
                });
            for (auto& t : threads) t.join();
            ASSERT_EQ(failedInits.load(), 0);
            // 8 threads with 50 entries each make 400. Threads holding different mutexes could
            // increment at the same time and lose some of these.
            ASSERT_EQ(counter, kThreads * kEntries) << "the threads ended on different mutexes";
            // Checked while the section is still alive: one block must remain, so any further
            // block taken during the race has to be back in the pool by now.
            ASSERT_EQ(criticalSectionPoolBlocksInUse(), before + 1) << "round " << round;
        }
        ASSERT_EQ(criticalSectionPoolBlocksInUse(), before) << "round " << round;
    }
}

TEST(CriticalSectionTest, EmbeddedSectionIsCreatedAndDeletedByItsOwner)
{
    // Unlike a default CriticalSection, this one starts without a lock, so init() must come before
    // the first enter().
    EmbeddedCriticalSection section;
    EXPECT_FALSE(section.isInitialised());
    ASSERT_TRUE(section.init());
    section.enter();
    EXPECT_TRUE(section.tryEnter());
    section.leave();
    section.leave();
    section.destroy();
    EXPECT_FALSE(section.isInitialised());
    section.destroy(); // only when created
    section.clear();
    EXPECT_FALSE(section.isInitialised());
}

TEST(EventTest, UnsignalledWaitForZeroReturnsAtOnce)
{
    Event event;
    const auto before = std::chrono::steady_clock::now();
    EXPECT_FALSE(event.waitFor(0));
    EXPECT_FALSE(event.waitFor(5));
    // The two waits ask for 5 ms together; the wide limit leaves room for a busy machine and still
    // catches a wait that hangs on.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(500));
    event.set();
    EXPECT_TRUE(event.waitFor(0));
    EXPECT_FALSE(event.waitFor(0)); // auto-reset
    event.set();
    event.set(); // a second set on a signalled event adds nothing
    EXPECT_TRUE(event.waitFor(-1));
    EXPECT_FALSE(event.waitFor(0));
}

TEST(EventTest, EachSetReleasesExactlyOneWaiter)
{
    Event event;
    std::atomic<int> released{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i)
        waiters.emplace_back([&] {
            event.wait();
            released.fetch_add(1);
        });
    sleepMs(20); // let them all wait
    for (int expected = 1; expected <= 3; ++expected) {
        // Each round sets the event once, polls up to 5 seconds for the next waiter, then waits 20
        // ms more so that a wrongly released second waiter would show in the count.
        event.set();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (released.load() < expected && std::chrono::steady_clock::now() < deadline) sleepMs(1);
        sleepMs(20); // nobody else may follow
        EXPECT_EQ(released.load(), expected);
    }
    for (auto& t : waiters) t.join();
}

TEST(EventTest, ClosedEventReportsNothingToClose)
{
    // With false no event exists yet, so the wait fails instead of blocking. Of the three calls to
    // close(), only the one after create() has something to close.
    Event event(false);
    EXPECT_FALSE(event.isOpen());
    EXPECT_FALSE(event.waitFor(0));
    EXPECT_FALSE(event.close());
    EXPECT_TRUE(event.create());
    EXPECT_TRUE(event.isOpen());
    EXPECT_TRUE(event.close());
    EXPECT_FALSE(event.close());
}

TEST(SemaphoreTest, CountsReleasesAndWaits)
{
    // The starting count of 2 pays for two waits; the third finds 0 and fails at once.
    Semaphore semaphore(2);
    EXPECT_TRUE(semaphore.waitFor(0));
    EXPECT_TRUE(semaphore.waitFor(0));
    EXPECT_FALSE(semaphore.waitFor(0));
    std::atomic<int> through{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; ++i)
        waiters.emplace_back([&] {
            semaphore.wait();
            through.fetch_add(1);
        });
    EXPECT_TRUE(semaphore.release(3));
    // 3 + 1 releases match the four waiters, so every join returns and the count is back at 0.
    EXPECT_TRUE(semaphore.release());
    for (auto& t : waiters) t.join();
    EXPECT_EQ(through.load(), 4);
    EXPECT_FALSE(semaphore.release(Semaphore::kMaximumCount + 1));
    // From a count of 0 the full maximum just fits. It also shows that the refused release above
    // added nothing, and the single release after it must fail.
    EXPECT_TRUE(semaphore.release(Semaphore::kMaximumCount));
    EXPECT_FALSE(semaphore.release());

    // Closing through the generic handle operation.
    OsHandle handle = semaphore.handle();
    EXPECT_TRUE(Handle::closeIfOpen(handle));
    // The handle was closed through a copy, so the semaphore has to let go of its own before its
    // destructor runs.
    semaphore.detach();
    EXPECT_FALSE(Handle::closeIfOpen(nullptr));
}

} // namespace
