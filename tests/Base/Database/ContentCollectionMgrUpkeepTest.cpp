#include "Base/Database/ContentCollectionMgr.h"

#include "tests/Base/Database/TrackFileTestSupport.h"

using namespace TrackFileTest;

namespace {

class UpkeepTest : public WithManager<TrackFileFixture> {
protected:
    SmartPtr<ContentEntryTrack> fresh(const std::string& leaf) { return trackAtNative(dir.write(leaf, "x")); }
    std::vector<JobKind> kindsQueued()
    {
        std::vector<JobKind> kinds;
        for (const QueuedJob& job : scheduler.added) kinds.push_back(job.kind);
        return kinds;
    }
};

TEST_F(UpkeepTest, NewTracksGetTheirFileCheckOrTheirUpdateAsTheOptionsSay)
{
    // Neither option: nothing queued.
    ASSERT_TRUE(manager->commitChange(fresh("a.wav"), 0));
    EXPECT_TRUE(scheduler.added.empty());

    // Option C alone: the file check.
    manager->setOptionC(true);
    SmartPtr<ContentEntryTrack> b = fresh("b.wav");
    ASSERT_TRUE(manager->commitChange(b, 0));
    EXPECT_EQ(scheduler.added,
              (std::vector<QueuedJob>{{b->getLocationId(), JobKind::Verify, -1, true, manager.get()}}));

    // Option A: a pending tag read again, then the first update of a track
    // that has no file stamp, at the manager's priority.
    scheduler.added.clear();
    manager->setOptionA(true);
    manager->setNewTrackJobPriority(51);
    SmartPtr<ContentEntryTrack> c = fresh("c.wav");
    c->setFlags(ContentEntryTrack::kFlagTagReadPending);
    ASSERT_TRUE(manager->commitChange(c, 0));
    const uint32_t id = c->getLocationId();
    EXPECT_EQ(scheduler.added, (std::vector<QueuedJob>{{id, JobKind::ReadTag, -1, true, manager.get()},
                                                       {id, JobKind::Update, 51, true, manager.get()}}));

    // With automatic analysis the update checks the analysis too; a track
    // with its stamp needs no update.
    scheduler.added.clear();
    manager->setAutoAnalyze(true);
    SmartPtr<ContentEntryTrack> d = fresh("d.wav");
    ASSERT_TRUE(manager->commitChange(d, 0));
    SmartPtr<ContentEntryTrack> e = fresh("e.wav");
    e->setModifiedDate(0x07E80101);
    e->setModifiedTime(3600);
    ASSERT_TRUE(manager->commitChange(e, 0));
    EXPECT_EQ(scheduler.added,
              (std::vector<QueuedJob>{{d->getLocationId(), JobKind::UpdateAndCheckAnalysis, 51, true, manager.get()}}));
}

TEST_F(UpkeepTest, ChangedTracksHaveTheirTagsWrittenUnlessTheCommitSaysNo)
{
    manager->setOptionA(true);
    SmartPtr<ContentEntryTrack> a = fresh("a.wav");
    a->setModifiedDate(0x07E80101);
    a->setModifiedTime(3600);
    ASSERT_TRUE(manager->commitChange(a, 0));
    ASSERT_TRUE(scheduler.added.empty());
    const uint32_t id = a->getLocationId();

    SmartPtr<ContentEntry> copy = manager->lookupEntryCopy(id);
    copy->asTrack()->setTitle(W("Edited"));
    ASSERT_TRUE(manager->commitChange(copy, ContentCollectionMgr::CommitNoUpkeep));
    EXPECT_TRUE(scheduler.added.empty());
    ASSERT_TRUE(manager->commitChange(copy, 0));
    EXPECT_EQ(scheduler.added, (std::vector<QueuedJob>{{id, JobKind::WriteTag, 255, false, manager.get()}}));
    EXPECT_TRUE(manager->lookupEntry(id)->asTrack()->getFlags() & ContentEntryTrack::kFlagTagWritePending);

    // A touching commit stamps the track now and asks for the write too,
    // whatever the options.
    scheduler.added.clear();
    manager->setOptionA(false);
    ASSERT_TRUE(manager->commitChange(manager->lookupEntryCopy(id), ContentCollectionMgr::CommitTouch));
    EXPECT_EQ(scheduler.added, (std::vector<QueuedJob>{{id, JobKind::WriteTag, 255, false, manager.get()}}));
    EXPECT_NE(manager->lookupEntry(id)->asTrack()->getModifiedDate(), 0x07E80101);
}

} // namespace
