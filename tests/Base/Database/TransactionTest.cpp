// A transaction edits a copy of one entry and commits it to the entry's
// manager when it ends; a change that is not applied says so.

#include "Base/Database/Transaction.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "Base/Database/ContentCollectionMgr.h"
#include "tests/Base/Database/CollectionTestSupport.h"
#include "tests/support/LogCapture.h"

using namespace CollectionTest;
using namespace std::chrono_literals;

namespace {

class TransactionTestSink : public ContentCollectionMgrSink {
public:
    void onEntriesChanged(const std::set<uint32_t>& ids) override { changed.push_back(ids); }
    std::vector<std::set<uint32_t>> changed;
};

class TransactionTest : public ManagerFixture {
protected:
    void SetUp() override
    {
        ManagerFixture::SetUp();
        manager->addSink(&sink);
        SmartPtr<ContentEntryTrack> t = trackAt(&engine, "/m/a.mp3", "Before");
        ASSERT_TRUE(manager->commitChange(t, 0));
        live = manager->lookupEntry(t->getLocationId())->asTrack();
        sink.changed.clear();
    }
    void TearDown() override
    {
        live.reset();
        manager->removeSink(&sink);
        ManagerFixture::TearDown();
    }
    TransactionTestSink sink;
    SmartPtr<ContentEntryTrack> live;
};

TEST_F(TransactionTest, TheCopyIsCommittedWhenTheTransactionEnds)
{
    {
        Transaction edit(live);
        ASSERT_TRUE(edit.entry());
        EXPECT_NE(edit.entry().get(), live.get());
        edit.entry()->asTrack()->setTitle(u"After");
        // The source is never the one edited.
        EXPECT_EQ(live->getTitle(), u"Before");
        EXPECT_TRUE(sink.changed.empty());
    }
    EXPECT_EQ(live->getTitle(), u"After");
    EXPECT_EQ(sink.changed, (std::vector<std::set<uint32_t>>{{live->getLocationId()}}));
    // Committed with flags 0: not stamped as touched.
    EXPECT_EQ(live->getModifiedDate(), 0);
    EXPECT_EQ(live->getModifiedTime(), 0);

    // Committed early: the result is known, and the end commits nothing more.
    {
        Transaction edit(live);
        edit.entry()->asTrack()->setArtist(u"Early");
        EXPECT_TRUE(edit.commit());
        EXPECT_EQ(live->getArtist(), u"Early");
        edit.entry()->asTrack()->setArtist(u"Late");
    }
    EXPECT_EQ(live->getArtist(), u"Early");
    EXPECT_EQ(sink.changed.size(), 2u);

    // Nothing to copy: nothing committed.
    Transaction none{SmartPtr<ContentEntry>()};
    EXPECT_FALSE(none.entry());
    EXPECT_FALSE(none.commit());
}

TEST_F(TransactionTest, OnAnotherThreadItEndsOnceTheOwnerHasAppliedIt)
{
    std::atomic<bool> done{false};
    bool committed = false;
    std::thread editor([&] {
        SmartPtr<ContentEntry> copy = manager->lookupEntry(live->getLocationId());
        Transaction edit(copy);
        edit.entry()->asTrack()->setTitle(u"Foreign");
        committed = edit.commit();
        done = true;
    });
    std::this_thread::sleep_for(40ms);
    EXPECT_FALSE(done.load());
    EXPECT_EQ(live->getTitle(), u"Before");
    while (!done.load()) {
        manager->processCommits();
        std::this_thread::sleep_for(2ms);
    }
    editor.join();
    EXPECT_TRUE(committed);
    EXPECT_EQ(live->getTitle(), u"Foreign");
}

TEST_F(TransactionTest, AnEditThatIsNotAppliedIsNotASuccess)
{
    TestSupport::LogCapture log;
    // Discarded by a clear while it waits.
    std::atomic<bool> waiting{false};
    bool committed = true;
    SmartPtr<ContentEntry> copy = manager->lookupEntryCopy(live->getLocationId());
    std::thread editor([&] {
        Transaction edit(copy);
        edit.entry()->asTrack()->setTitle(u"Lost");
        waiting = true;
        committed = edit.commit();
    });
    while (!waiting.load()) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(30ms);
    manager->clear(false);
    editor.join();
    EXPECT_FALSE(committed);
    EXPECT_EQ(log.count("discarded without being applied"), 1u);

    // Refused by a manager that takes no foreign commits.
    SmartPtr<ContentCollectionMgr> closed = ContentCollectionMgr::create(&engine, false);
    SmartPtr<ContentEntryTrack> t = trackAt(&engine, "/m/b.mp3", "b");
    ASSERT_TRUE(closed->commitChange(t, 0));
    SmartPtr<ContentEntry> closedCopy = closed->lookupEntryCopy(t->getLocationId());
    std::thread refused([&] {
        Transaction edit(closedCopy);
        committed = edit.commit();
    });
    refused.join();
    EXPECT_FALSE(committed);
    EXPECT_EQ(log.count("(1040) !"), 1u);

    // Its manager goes: the edit has nowhere to go and says so, no wait.
    closed->clear(false);
    closed.reset();
    {
        Transaction edit(closedCopy);
        EXPECT_FALSE(edit.commit());
    }
    EXPECT_EQ(log.count("Transaction: the entry's collection manager is gone; the change was not applied"), 1u);
    closedCopy.reset();
    deleteQueuedObjects(false);
}

} // namespace
