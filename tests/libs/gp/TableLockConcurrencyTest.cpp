#include "libs/gp/TableLock.h"
#include "tests/libs/gp/TableLockTestAccess.h"
#include "tests/support/Eventually.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using TestSupport::eventually;

TEST(TableLockTest, StateWordCountsReadersAndTheWriter)
{
    TableLock lock;
    EXPECT_EQ(lock.state(), 0u);
    lock.lockRead();
    lock.lockRead();
    EXPECT_EQ(lock.state(), 2u);
    lock.unlockRead();
    lock.unlockRead();
    EXPECT_EQ(lock.state(), 0u);
    lock.lockWrite();
    EXPECT_EQ(lock.state(), TableLock::kWriterFlag);
    EXPECT_EQ(TableLock::kWriterFlag, 1u << 30);
    lock.unlockWrite();
    EXPECT_EQ(lock.state(), 0u);
}

TEST(TableLockTest, WriterWaitsForActiveReadersAndHoldsBackNewOnes)
{
    TableLock lock;
    lock.lockRead();
    std::atomic<bool> writerInside{false}, releaseWriter{false};
    std::thread writer([&] {
        TableLock::WriteSection write(lock);
        writerInside = true;
        while (!releaseWriter) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    ASSERT_TRUE(eventually([&] { return (lock.state() & TableLock::kWriterFlag) != 0; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(writerInside); // a reader is still active

    std::atomic<int> lateReadersInside{0};
    std::vector<std::thread> late;
    for (int i = 0; i < 2; ++i)
        late.emplace_back([&] {
            TableLock::ReadSection read(lock);
            lateReadersInside.fetch_add(1);
        });
    ASSERT_TRUE(eventually([&] { return TableLock::waitingReaders(lock.state()) == 2; }));
    EXPECT_EQ(lateReadersInside.load(), 0);

    lock.unlockRead(); // the last active reader wakes the writer
    ASSERT_TRUE(eventually([&] { return writerInside.load(); }));
    EXPECT_EQ(lateReadersInside.load(), 0);
    releaseWriter = true;
    writer.join();
    for (auto& t : late) t.join(); // released when the writer left
    EXPECT_EQ(lateReadersInside.load(), 2);
    EXPECT_EQ(lock.state(), 0u);
}

TEST(TableLockTest, EventCanBeClosedAndCreatedAgainByItsOwner)
{
    TableLock lock;
    lock.closeEvent();
    EXPECT_TRUE(lock.createEvent());
    EXPECT_FALSE(lock.createEvent()); // already prepared: changes nothing
    ASSERT_TRUE(lock.lockWrite());
    lock.unlockWrite();
}

// Three reader threads in their read sections, a writer waiting for them: the
// writer gets in only when the last one leaves, and no signal is left over.
TEST(TableLockTest, LastOfSeveralActiveReadersLetsTheWaitingWriterIn)
{
    TableLock lock;
    std::atomic<int> inside{0};
    std::atomic<int> mayLeave{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 3; ++i)
        readers.emplace_back([&, i] {
            TableLock::ReadSection read(lock);
            inside.fetch_add(1);
            while (mayLeave.load() <= i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
    ASSERT_TRUE(eventually([&] { return inside.load() == 3; }));

    std::atomic<bool> writerInside{false};
    std::thread writer([&] {
        TableLock::WriteSection write(lock);
        writerInside = true;
    });
    ASSERT_TRUE(eventually([&] { return (lock.state() & TableLock::kWriterFlag) != 0; }));
    mayLeave = 2; // two readers leave, one stays
    ASSERT_TRUE(eventually([&] { return TableLock::activeReaders(lock.state()) == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(writerInside);

    mayLeave = 3;
    writer.join();
    for (auto& t : readers) t.join();
    EXPECT_TRUE(writerInside);
    EXPECT_EQ(lock.state(), 0u);
    EXPECT_FALSE(TableLockTestAccess::takeWriterSignal(lock));
}

// Three reader threads queued behind a writer: when it leaves, each gets one
// semaphore count and all three are active readers at the same time.
TEST(TableLockTest, ReadersQueuedBehindAWriterAllBecomeActiveTogether)
{
    TableLock lock;
    ASSERT_TRUE(lock.lockWrite());
    std::atomic<int> inside{0};
    std::atomic<int> maxTogether{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 3; ++i)
        readers.emplace_back([&] {
            TableLock::ReadSection read(lock);
            const int now = inside.fetch_add(1) + 1;
            int seen = maxTogether.load();
            while (now > seen && !maxTogether.compare_exchange_weak(seen, now)) {
            }
            eventually([&] { return inside.load() == 3; });
        });
    ASSERT_TRUE(eventually([&] { return TableLock::waitingReaders(lock.state()) == 3; }));
    EXPECT_EQ(inside.load(), 0);

    lock.unlockWrite();
    EXPECT_EQ(TableLock::waitingReaders(lock.state()), 0u);
    for (auto& t : readers) t.join();
    EXPECT_EQ(maxTogether.load(), 3);
    EXPECT_EQ(lock.state(), 0u);
    EXPECT_EQ(TableLockTestAccess::takeReaderCounts(lock), 0); // each count was taken
}

// A signal left in the event wakes the next writer at once; it must look at
// the reader count again and keep waiting while a reader is active.
TEST(TableLockTest, StaleSignalMakesTheNextWriterLookAgain)
{
    TableLock lock;
    lock.lockRead();
    TableLockTestAccess::signalWriter(lock);
    std::atomic<bool> writerInside{false};
    std::thread writer([&] {
        TableLock::WriteSection write(lock);
        writerInside = true;
    });
    ASSERT_TRUE(eventually([&] { return (lock.state() & TableLock::kWriterFlag) != 0; }));
    // The stale signal is consumed by the writer's first wait.
    ASSERT_TRUE(eventually([&] {
        return !TableLockTestAccess::eventSignalled(lock);
    }));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(writerInside);
    lock.unlockRead();
    writer.join();
    EXPECT_TRUE(writerInside);
    EXPECT_EQ(lock.state(), 0u);
}

TEST(TableLockTest, ReadersNeverSeeAHalfWrittenTable)
{
    TableLock lock;
    int64_t a = 0, b = 0;
    std::atomic<bool> torn{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 3000; ++i) {
                TableLock::WriteSection write(lock);
                ++a;
                ++b;
            }
        });
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 3000; ++i) {
                TableLock::ReadSection read(lock);
                if (a != b) torn = true;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_FALSE(torn);
    EXPECT_EQ(a, 6000);
    EXPECT_EQ(lock.state(), 0u);
}

} // namespace
