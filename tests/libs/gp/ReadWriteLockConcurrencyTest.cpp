/*
 * Runs a read/write lock under real threads to check how readers share it, how a writer shuts
 * others out, how the writing thread nests, and who gets in while a writer waits. Threads are
 * steered by atomics: a test polls with eventually until a thread has reached a state, and sleeps
 * briefly where the point is that nothing may happen. Section objects hold the lock for a scope,
 * while direct lock and unlock calls are paired by mode. The lock's own counters then show whether
 * it was left free.
 */
#include "libs/gp/ReadWriteLock.h"
#include "tests/support/Eventually.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "libs/gp/Thread.h"

using namespace Hcy::GP;

namespace {

using TestSupport::eventually;

TEST(ReadWriteLockTest, ReadersShareAndAWriterWaitsForAllOfThem)
{
    ReadWriteLock lock;
    std::atomic<bool> releaseReaders{false};
    std::atomic<int> readersInside{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 2; ++i)
        readers.emplace_back([&] {
            // Being declared first, the section outlives the fetch_sub below, so the count drops
            // before the lock is released. That order is why an admitted writer must read 0.
            RWLockBase::ReadLockSection read(lock);
            readersInside.fetch_add(1);
            while (!releaseReaders) sleepMs(1);
            readersInside.fetch_sub(1);
        });
    ASSERT_TRUE(eventually([&] { return readersInside.load() == 2; })); // both at once

    std::atomic<bool> writerInside{false};
    // -1 is no possible count, so a writer that never ran differs from one that saw no readers. A
    // plain int is enough because it is read only after the join.
    int readersSeenByWriter = -1;
    std::thread writer([&] {
        RWLockBase::WriteLockSection write(lock);
        writerInside = true;
        readersSeenByWriter = readersInside.load();
    });
    ASSERT_TRUE(eventually([&] { return lock.isWriterWaiting(); }));
    // Gives a wrongly admitted writer time to show itself; the poll above made sure that it had
    // already asked for the lock.
    sleepMs(10);
    EXPECT_FALSE(writerInside);
    releaseReaders = true;
    for (auto& t : readers) t.join();
    writer.join();
    EXPECT_TRUE(writerInside);
    EXPECT_EQ(readersSeenByWriter, 0);
    EXPECT_EQ(lock.readers(), 0);
    EXPECT_EQ(lock.writerDepth(), 0);
    EXPECT_FALSE(lock.isWriterWaiting());
    EXPECT_FALSE(lock.isHandingOver());
}

TEST(ReadWriteLockTest, WaitingWriterLetsOverlappingReadersInUntilTheCountFirstReachesZero)
{
    ReadWriteLock lock;
    lock.lock(RWLockBase::ReadMode); // reader A
    std::atomic<bool> writerInside{false};
    std::thread writer([&] {
        lock.lock(RWLockBase::WriteMode);
        writerInside = true;
        lock.unlock(RWLockBase::WriteMode);
    });
    ASSERT_TRUE(eventually([&] { return lock.isWriterWaiting(); }));
    // Reader B arrives while the writer waits: it is let in, not held back.
    std::atomic<bool> bInside{false}, releaseB{false};
    std::thread b([&] {
        lock.lock(RWLockBase::ReadMode);
        bInside = true;
        while (!releaseB) sleepMs(1);
        lock.unlock(RWLockBase::ReadMode);
    });
    ASSERT_TRUE(eventually([&] { return bInside.load(); }));
    // The reader count goes from 2 to 1 here, so the writer must stay blocked although the reader
    // it first met has left.
    lock.unlock(RWLockBase::ReadMode); // A leaves; B is still inside
    sleepMs(10);
    EXPECT_FALSE(writerInside);
    releaseB = true; // the count reaches 0 for the first time
    b.join();
    writer.join();
    EXPECT_TRUE(writerInside);
}

TEST(ReadWriteLockTest, WriterNestsWritesAndReadsAndLeavesTheLockFree)
{
    ReadWriteLock lock;
    {
        RWLockBase::WriteLockSection outer(lock);
        {
            RWLockBase::WriteLockSection inner(lock);
            EXPECT_EQ(lock.writerDepth(), 2);
            // The writing thread may read without blocking on itself, and that read is counted. At
            // the end of the scope the read goes first, then the inner write, which gives the 0
            // readers and depth 1 checked below.
            RWLockBase::ReadLockSection read(lock);
            EXPECT_EQ(lock.readers(), 1);
        }
        EXPECT_EQ(lock.writerDepth(), 1);
        EXPECT_EQ(lock.readers(), 0);
    }
    EXPECT_EQ(lock.writerDepth(), 0);
    // Free: another thread writes at once.
    bool wrote = false;
    // It has to be another thread: this one could enter again as the owner even if a level had
    // been left behind.
    std::thread([&] {
        RWLockBase::WriteLockSection write(&lock);
        wrote = true;
    }).join();
    EXPECT_TRUE(wrote);
}

TEST(ReadWriteLockTest, ReadersArrivingDuringAWriteEnterTogetherWhenItLeaves)
{
    ReadWriteLock lock;
    lock.lock(RWLockBase::WriteMode);
    std::atomic<int> inside{0};
    std::atomic<int> maxTogether{0};
    std::atomic<bool> release{false};
    std::vector<std::thread> readers;
    for (int i = 0; i < 3; ++i)
        readers.emplace_back([&] {
            RWLockBase::ReadLockSection read(lock);
            const int now = inside.fetch_add(1) + 1;
            int seen = maxTogether.load();
            // Raises the maximum without overwriting a larger one. A failed exchange reloads seen:
            // with now 2 and another thread's 3 already stored, seen becomes 3 and the loop ends.
            while (now > seen && !maxTogether.compare_exchange_weak(seen, now)) {
            }
            while (!release) sleepMs(1);
            inside.fetch_sub(1);
        });
    sleepMs(20);
    EXPECT_EQ(inside.load(), 0); // all wait for the writer
    lock.unlock(RWLockBase::WriteMode);
    ASSERT_TRUE(eventually([&] { return maxTogether.load() == 3; }));
    release = true;
    for (auto& t : readers) t.join();
}

TEST(ReadWriteLockTest, UnknownModeChangesNothing)
{
    ReadWriteLock lock;
    lock.lock(3);
    lock.unlock(3);
    lock.lock(0);
    EXPECT_EQ(lock.readers(), 0);
    EXPECT_EQ(lock.writerDepth(), 0);
    RWLockBase::LockSection nothing(lock, 3);
    EXPECT_EQ(lock.readers(), 0);
}

TEST(ReadWriteLockTest, WritersExcludeEveryoneUnderLoad)
{
    ReadWriteLock lock;
    int64_t a = 0, b = 0; // a writer keeps them equal; readers must never see them differ
    std::atomic<bool> torn{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                RWLockBase::WriteLockSection write(lock);
                // The two steps are separate and not atomic, so a reader let in between them would
                // see a and b differ, and overlapping writers could lose counts from the total of
                // 3 * 2000 = 6000.
                ++a;
                ++b;
            }
        });
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                RWLockBase::ReadLockSection read(lock);
                if (a != b) torn = true;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_FALSE(torn);
    EXPECT_EQ(a, 6000);
    EXPECT_EQ(lock.readers(), 0);
    EXPECT_EQ(lock.writerDepth(), 0);
}

} // namespace
