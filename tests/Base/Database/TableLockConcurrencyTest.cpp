/*
 * Tests the table lock through its raw calls, its scoped sections and its state word. That word
 * holds the number of active readers, a writer flag and a number of waiting readers, so a test can
 * poll it to learn that another thread has reached its waiting place. Two tests run on one thread;
 * the other two start real threads and join them before they expect the state to be 0 again.
 */
#include "Base/Database/TableLock.h"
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
    // The flag goes up while the writer still waits, so seeing it shows that the writer has asked
    // for the lock, not that it is inside.
    ASSERT_TRUE(eventually([&] { return (lock.state() & TableLock::kWriterFlag) != 0; }));
    // The pause gives a writer let in too early time to show itself; a correct lock passes however
    // short it is.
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
    EXPECT_TRUE(lock.createEvent());
    lock.lockWrite();
    lock.unlockWrite();
}

TEST(TableLockTest, ReadersNeverSeeAHalfWrittenTable)
{
    TableLock lock;
    // These counters are not atomic: the lock alone orders access to them, and they differ only
    // between the two increments of a write section.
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
    // Two writers of 3000 rounds each; a lost increment would leave less than 6000.
    EXPECT_EQ(a, 6000);
    EXPECT_EQ(lock.state(), 0u);
}

} // namespace
