#include "libs/gp/TableLock.h"

#include <gtest/gtest.h>

#include "tests/libs/gp/TableLockTestAccess.h"
#include "tests/support/LibraryLogCapture.h"

namespace {

using Access = TableLockTestAccess;

size_t occurrences(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

TEST(TableLockTest, OnlyTheLastOfSeveralActiveReadersSignalsThePendingWriter)
{
    TableLock lock;
    lock.lockRead();
    lock.lockRead();
    lock.lockRead();
    Access::setWriterFlag(lock);

    lock.unlockRead();
    EXPECT_FALSE(Access::takeWriterSignal(lock));
    lock.unlockRead();
    EXPECT_FALSE(Access::takeWriterSignal(lock));
    lock.unlockRead();
    EXPECT_TRUE(Access::takeWriterSignal(lock));
    EXPECT_FALSE(Access::takeWriterSignal(lock));
    EXPECT_EQ(lock.state(), TableLock::kWriterFlag);
    Access::clearWriterFlag(lock);

    // Without a writer the last reader signals nothing.
    lock.lockRead();
    lock.unlockRead();
    EXPECT_FALSE(Access::takeWriterSignal(lock));
}

TEST(TableLockTest, UnlockWriteGivesEachQueuedReaderOneCount)
{
    TableLock lock;
    ASSERT_TRUE(lock.lockWrite());
    lock.unlockWrite();
    EXPECT_EQ(lock.state(), 0u);
    EXPECT_EQ(Access::takeReaderCounts(lock), 0);

    // Three readers registered behind the writer; none has begun to wait, so
    // the semaphore must keep their counts for them.
    ASSERT_TRUE(lock.lockWrite());
    Access::registerWaitingReaders(lock, 3);
    EXPECT_EQ(TableLock::waitingReaders(lock.state()), 3u);
    lock.unlockWrite();
    EXPECT_EQ(lock.state(), 0u);
    EXPECT_EQ(Access::takeReaderCounts(lock), 3);
}

TEST(TableLockTest, WriterFindingNoReadersDoesNotWaitAndLeavesAStaleSignal)
{
    TableLock lock;
    Access::signalWriter(lock); // left over from an earlier hand-over
    ASSERT_TRUE(lock.lockWrite());
    EXPECT_EQ(lock.state(), TableLock::kWriterFlag);
    lock.unlockWrite();
    EXPECT_TRUE(Access::takeWriterSignal(lock)); // a wait would have taken it
}

TEST(TableLockTest, SecondCreateEventAnswersFalseAndChangesNothing)
{
    TableLock lock;
    ASSERT_TRUE(lock.isPrepared());
    const Hcy::GP::OsHandle event = Access::event(lock);
    EXPECT_FALSE(lock.createEvent());
    EXPECT_EQ(Access::event(lock), event);
    EXPECT_TRUE(Access::hasWriterSection(lock));
    ASSERT_TRUE(lock.lockWrite());
    lock.unlockWrite();
    EXPECT_EQ(lock.state(), 0u);
}

TEST(TableLockTest, ClosedLockRefusesWritesWithALogLineAndCanBePreparedAgain)
{
    TestSupport::LibraryLogCapture log;
    TableLock lock;
    lock.closeEvent();
    EXPECT_FALSE(lock.isPrepared());
    EXPECT_EQ(Access::event(lock), nullptr);
    EXPECT_FALSE(Access::hasWriterSection(lock));
    EXPECT_FALSE(lock.lockWrite());
    EXPECT_EQ(lock.state(), 0u);
    EXPECT_EQ(log.text(), "ERROR: TableLock: write refused, the lock's event or "
                          "critical section could not be created\n");

    EXPECT_TRUE(lock.createEvent());
    EXPECT_FALSE(lock.createEvent());
    TableLock::WriteSection write(lock);
    EXPECT_TRUE(write.held());
}

struct PrepareFailureCase {
    const char* name;
    TableLock::PrepareFailure failure;
};

class TableLockPrepareFailureTest : public ::testing::TestWithParam<PrepareFailureCase> {};

// Whichever object cannot be made, none is left behind, reading still works,
// and writing is refused at once (logged) instead of waiting forever on an
// event that does not exist.
TEST_P(TableLockPrepareFailureTest, LeavesNothingBehindAndRefusesWrites)
{
    TestSupport::LibraryLogCapture log;
    TableLock::failNextPrepareForTest(GetParam().failure);
    TableLock lock; // prepares itself, and fails
    EXPECT_FALSE(lock.isPrepared());
    EXPECT_EQ(Access::event(lock), nullptr);
    EXPECT_FALSE(Access::hasWriterSection(lock));

    lock.lockRead();
    lock.lockRead();
    EXPECT_EQ(lock.state(), 2u);
    lock.unlockRead();
    lock.unlockRead();

    {
        TableLock::WriteSection write(lock);
        EXPECT_FALSE(write.held());
    }
    EXPECT_EQ(lock.state(), 0u);
    EXPECT_EQ(occurrences(log.text(), "TableLock: write refused"), 1u);

    // The failure was the system's of the moment: preparing again works.
    TableLock::failNextPrepareForTest(GetParam().failure);
    EXPECT_FALSE(lock.createEvent());
    EXPECT_EQ(Access::event(lock), nullptr);
    EXPECT_TRUE(lock.createEvent());
    EXPECT_TRUE(lock.lockWrite());
    lock.unlockWrite();
}

// A reader that must not wait (the audio side of a device forwarder) is
// refused while a writer holds the lock or has announced itself, and shares
// the lock with other readers otherwise.
TEST(TableLockTest, TryLockReadFailsAtOnceWhileAWriterHoldsOrWaits)
{
    TableLock lock;
    ASSERT_TRUE(lock.tryLockRead());
    {
        TableLock::TryReadSection second(lock);
        EXPECT_TRUE(second.held());
        EXPECT_EQ(lock.state(), 2u);
    }
    lock.unlockRead();
    EXPECT_EQ(lock.state(), 0u);

    Access::setWriterFlag(lock); // a writer waiting for readers to leave
    EXPECT_FALSE(lock.tryLockRead());
    {
        TableLock::TryReadSection refused(lock);
        EXPECT_FALSE(refused.held());
    }
    EXPECT_EQ(lock.state(), TableLock::kWriterFlag);
    Access::clearWriterFlag(lock);

    ASSERT_TRUE(lock.lockWrite());
    EXPECT_FALSE(lock.tryLockRead());
    lock.unlockWrite();
    EXPECT_TRUE(lock.tryLockRead());
    lock.unlockRead();
    EXPECT_EQ(lock.state(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Steps, TableLockPrepareFailureTest,
                         ::testing::Values(PrepareFailureCase{"Event", TableLock::PrepareFailure::Event},
                                           PrepareFailureCase{"CriticalSection",
                                                              TableLock::PrepareFailure::CriticalSection}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
