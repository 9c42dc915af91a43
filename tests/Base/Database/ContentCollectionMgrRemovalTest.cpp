/*
 * Removing entries through the collection manager and checking a track's file are tested here
 * against real files in a test folder. The fixture stores tracks, puts them in lists and records
 * what the manager tells its listeners. Each test then compares up to four places: the collection,
 * the rows of the lists, the files on disk and the recorded notifications. The test thread is the
 * manager's owner, so its calls take effect before they return. Notifications made while a test
 * sets up are cleared first where they would be counted.
 */
#include "Base/Database/ContentCollectionMgr.h"

#include <thread>

#include "Base/Database/ContentList.h"
#include "tests/Base/Database/TrackFileTestSupport.h"

using namespace TrackFileTest;

namespace {

// Each notification is kept as a set of its own, so a test can check how often listeners were
// called as well as which ids or paths they got.
class ListChanges : public ContentCollectionMgrSink {
public:
    void onEntriesChanged(const std::set<uint32_t>& ids) override { entries.push_back(ids); }
    void onListsChanged(const std::set<String>& paths) override { lists.push_back(paths); }
    std::vector<std::set<uint32_t>> entries;
    std::vector<std::set<String>> lists;
};

class RemovalTest : public WithManager<TrackFileFixture> {
protected:
    void SetUp() override
    {
        WithManager::SetUp();
        // The sink is a member of this fixture, so TearDown takes it off the manager before the
        // base class tears down.
        manager->addSink(&changes);
    }
    void TearDown() override
    {
        manager->removeSink(&changes);
        WithManager::TearDown();
    }
    // A file with its track committed to the manager; the live entry.
    SmartPtr<ContentEntryTrack> stored(const std::string& leaf, uint8_t audioId = 0)
    {
        // The file's whole content stands for its title: tag writes are read back from it, and a
        // recheck takes new content over as the title.
        const fs::path file = dir.write(leaf, "Tagged " + leaf);
        SmartPtr<ContentEntryTrack> t = trackAtNative(file);
        // 0 leaves the track without an audio id. Other values give the key under which the
        // analysis sets hold its stripes and transients.
        if (audioId) t->setAudioId(keyOf(audioId));
        EXPECT_TRUE(manager->commitChange(t, 0));
        // Looked up again rather than returning t, so that later edits and checks reach the entry
        // the manager holds.
        SmartPtr<ContentEntry> live = manager->lookupEntry(t->getLocationId());
        return live ? live->asTrack() : nullptr;
    }
    SmartPtr<ContentList> listOf(const char16_t* path, std::initializer_list<SmartPtr<ContentEntryTrack>> tracks)
    {
        SmartPtr<ContentList> list = manager->createList(0, path, false, String());
        // Row -1 appends, so the rows follow the order of the initializer list.
        for (const auto& t : tracks) list->insertEntry(t, -1, false, false, nullptr, 0);
        return list;
    }
    template <class Work>
    static void onOtherThread(Work&& work)
    {
        // Joined before returning, so the work may capture the caller's locals by reference.
        std::thread(std::forward<Work>(work)).join();
    }

    ListChanges changes;
};

TEST_F(RemovalTest, EntriesLeaveEveryListAndTheCollection)
{
    SmartPtr<ContentEntryTrack> a = stored("a.wav"), b = stored("b.wav"), c = stored("c.wav");
    // a is in the list twice: removing an id has to take all its rows, not just the first.
    SmartPtr<ContentList> one = listOf(u"One", {a, b, a});
    SmartPtr<ContentList> two = listOf(u"Folder\\Two", {c});
    changes.lists.clear();
    changes.entries.clear();

    EXPECT_TRUE(manager->removeEntries({a->getLocationId(), b->getLocationId()}, ContentCollectionMgr::RemoveEntriesOnly));
    EXPECT_TRUE(rowIdsOf(*one).empty());
    EXPECT_EQ(rowIdsOf(*two), (std::vector<uint32_t>{c->getLocationId()}));
    EXPECT_FALSE(manager->containsEntry(a->getLocationId()));
    EXPECT_FALSE(manager->containsEntry(b->getLocationId()));
    EXPECT_TRUE(manager->containsEntry(c->getLocationId()));
    // Three rows left list One, yet it is told once, and Two is not named because it lost nothing.
    EXPECT_EQ(changes.lists, (std::vector<std::set<String>>{{W("One")}}));
    // Removal is told through the lists alone; onEntriesChanged stays silent.
    EXPECT_TRUE(changes.entries.empty());
    // Mode 0 leaves the files alone.
    EXPECT_TRUE(fs::exists(dir / "a.wav"));

    // Nothing to remove: true, nothing told.
    EXPECT_TRUE(manager->removeEntries({}, ContentCollectionMgr::RemoveDeletingFiles));
    EXPECT_EQ(changes.lists.size(), 1u);
}

TEST_F(RemovalTest, UnknownIdsStillLeaveTheListsButAnswerFalse)
{
    SmartPtr<ContentEntryTrack> a = stored("a.wav");
    // A row of a track the collection no longer holds.
    SmartPtr<ContentEntryTrack> stray = trackAtNative(dir / "stray.wav");
    SmartPtr<ContentList> list = listOf(u"L", {a, stray});
    // Taken out of the collection directly, past the manager, so the list keeps a row whose entry
    // is gone.
    ASSERT_TRUE(manager->getCollection()->removeEntry(stray->getLocationId()));
    EXPECT_FALSE(manager->removeEntries({stray->getLocationId(), a->getLocationId()}, 0));
    EXPECT_TRUE(rowIdsOf(*list).empty());
    // Every id is processed: the known one after the unknown one went too.
    EXPECT_FALSE(manager->containsEntry(a->getLocationId()));
    EXPECT_FALSE(manager->removeEntry(a->getLocationId()));
}

TEST_F(RemovalTest, WritingTagsDeletesTheAnalysisFilesAndWritesTheCollectionsValues)
{
    VerboseLog log;
    ASSERT_TRUE(log.ready());
    SmartPtr<ContentEntryTrack> a = stored("a.wav", 1);
    SmartPtr<ContentEntryTrack> gone = stored("gone.wav", 2);
    // a has both kinds of analysis data, gone has stripes only. Both sets must end up empty, so
    // the data is deleted for the track without a file too.
    analysis.stripes = {keyText(keyOf(1)), keyText(keyOf(2))};
    analysis.transients = {keyText(keyOf(1))};
    a->setTitle(W("Edited In The Collection"));
    a->storeFileStamp();
    fs::remove(dir / "gone.wav");

    // The missing file costs a warning but not the result: both entries go and the answer is true.
    EXPECT_TRUE(manager->removeEntries({a->getLocationId(), gone->getLocationId()}, ContentCollectionMgr::RemoveWritingTags));
    EXPECT_TRUE(analysis.stripes.empty());
    EXPECT_TRUE(analysis.transients.empty());
    // One write for two tracks: nothing is written for gone.wav.
    EXPECT_EQ(codec.writes, (std::vector<TitleFileCodec::Write>{{false, false, false}}));
    EXPECT_EQ(TestSupport::TempDir::read(dir / "a.wav"), "Edited In The Collection");
    EXPECT_EQ(log.count("WARNING: The track gone.wav could not be located!"), 1u);
    EXPECT_EQ(manager->countEntries(), 0);
    // The lock must have been released although one of the two tracks took the path of a missing
    // file.
    EXPECT_TRUE(tagLockIsFree());
}

TEST_F(RemovalTest, DeletingFilesReportsWhatCouldNotBeDeletedAndRemovesTheEntryAnyway)
{
    VerboseLog log;
    ASSERT_TRUE(log.ready());
    SmartPtr<ContentEntryTrack> a = stored("a.wav", 1);
    // A "file" that cannot be deleted: a folder holding a file, as a file
    // held open by another program cannot be on other systems.
    dir.write("busy.wav/inside", "x");
    SmartPtr<ContentEntryTrack> busy = trackAtNative(dir / "busy.wav");
    busy->setAudioId(keyOf(2));
    ASSERT_TRUE(manager->commitChange(busy, 0));
    analysis.stripes = {keyText(keyOf(1)), keyText(keyOf(2))};
    analysis.transients = {keyText(keyOf(2))};
    // Makes the deletion of analysis data fail, so that each attempt shows up as a warning.
    analysis.refuseDeletes = true;

    // The answer is about the entries: true, although one file and three pieces of analysis data
    // stay behind.
    EXPECT_TRUE(manager->removeEntries({a->getLocationId(), busy->getLocationId()}, ContentCollectionMgr::RemoveDeletingFiles));
    EXPECT_FALSE(fs::exists(dir / "a.wav"));
    EXPECT_TRUE(fs::exists(dir / "busy.wav"));
    EXPECT_EQ(log.count("WARNING: The track busy.wav could not be deleted! Make sure that the track is not loaded in "
                        "a deck or opened in another application."),
              1u);
    EXPECT_EQ(log.count("WARNING: Stripe data for track a.wav could not be deleted!"), 1u);
    EXPECT_EQ(log.count("WARNING: Stripe data for track busy.wav could not be deleted!"), 1u);
    EXPECT_EQ(log.count("WARNING: Transient data for track busy.wav could not be deleted!"), 1u);
    // a has no transient data, so no message may mention any. The shortened text would match other
    // wordings too.
    EXPECT_EQ(log.count("Transient data for track a.wav"), 0u);
    EXPECT_EQ(manager->countEntries(), 0);
}

TEST_F(RemovalTest, RemovingEverythingEmptiesTheListsAndDeletesTheFiles)
{
    SmartPtr<ContentEntryTrack> a = stored("a.wav"), b = stored("b.wav");
    SmartPtr<ContentList> one = listOf(u"One", {a, b});
    SmartPtr<ContentList> empty = listOf(u"Empty", {});
    changes.lists.clear();
    EXPECT_TRUE(manager->removeAllEntries(ContentCollectionMgr::RemoveDeletingFiles));
    EXPECT_TRUE(rowIdsOf(*one).empty());
    EXPECT_EQ(manager->countEntries(), 0);
    EXPECT_FALSE(fs::exists(dir / "a.wav"));
    EXPECT_FALSE(fs::exists(dir / "b.wav"));
    ASSERT_EQ(changes.lists.size(), 1u);
    // Asks only that One is among the paths; whether the list that had no rows is told as well is
    // left open.
    EXPECT_TRUE(changes.lists[0].count(W("One")));
}

TEST_F(RemovalTest, OnlyTheOwnerThreadRemovesAndChecks)
{
    SmartPtr<ContentEntryTrack> a = stored("a.wav");
    // Sets the track to present first. With the file then deleted, a check that really ran on the
    // other thread would turn this to false.
    ASSERT_TRUE(a->checkFile(false));
    SmartPtr<ContentList> list = listOf(u"L", {a});
    uint32_t id = a->getLocationId();
    fs::remove(dir / "a.wav");
    onOtherThread([&] {
        EXPECT_FALSE(manager->removeEntries({id}, ContentCollectionMgr::RemoveDeletingFiles));
        EXPECT_FALSE(manager->removeAllEntries(0));
        EXPECT_FALSE(manager->checkTrackFile(id));
        EXPECT_FALSE(manager->recheckTrack(&id));
    });
    EXPECT_TRUE(manager->containsEntry(id));
    EXPECT_EQ(rowIdsOf(*list).size(), 1u);
    EXPECT_TRUE(a->isPresent());
    EXPECT_EQ(id, a->getLocationId());
    // Pumped once more to show that the refused calls did not leave a result in the queue either.
    manager->processCommits();
    EXPECT_TRUE(a->isPresent());
}

// ---- checks that commit their result -------------------------------------------------------

TEST_F(RemovalTest, CheckTrackFileCommitsTheResultAndFollowsAMove)
{
    SmartPtr<ContentEntryTrack> a = stored("a.wav");
    EXPECT_TRUE(manager->checkTrackFile(a->getLocationId()));
    EXPECT_TRUE(a->isPresent() && a->isVerified());
    EXPECT_FALSE(manager->checkTrackFile(999999));

    // Created at new/b.wav (its hint), registered at old/b.wav, the file
    // lies in new/: found below the hint's folder, the entry takes the new id.
    const fs::path moved = dir.write("new/b.wav", "x");
    SmartPtr<ContentEntryTrack> b = makeTrack(&engine, fileAt(moved));
    b->setLocation(fileAt(dir / "old/b.wav"), String());
    ASSERT_TRUE(manager->commitChange(b, 0));
    const uint32_t oldId = b->getLocationId();
    // The list holds the stored entry under its old id, so its row has to follow when the check
    // finds the file elsewhere.
    SmartPtr<ContentList> list = listOf(u"L", {manager->lookupEntry(oldId)->asTrack()});
    changes.entries.clear();

    EXPECT_TRUE(manager->checkTrackFile(oldId));
    // Registering the path again gives the id it already has, which is the one the moved entry
    // must carry.
    const uint32_t newId = LocationRegistry::instance().addLocation(fileAt(moved));
    EXPECT_FALSE(manager->containsEntry(oldId));
    ASSERT_TRUE(manager->containsEntry(newId));
    EXPECT_TRUE(manager->lookupEntry(newId)->isPresent());
    EXPECT_EQ(rowIdsOf(*list), (std::vector<uint32_t>{newId}));
    // One notification with the new id; the old id is not told.
    EXPECT_EQ(changes.entries, (std::vector<std::set<uint32_t>>{{newId}}));

    // A missing file: false, and the stored track says so.
    fs::remove(moved);
    EXPECT_FALSE(manager->checkTrackFile(newId));
    EXPECT_FALSE(manager->lookupEntry(newId)->isPresent());
}

TEST_F(RemovalTest, RecheckTrackReadsAChangedFileAndCommitsIt)
{
    SmartPtr<ContentEntryTrack> a = stored("a.wav");
    a->storeFileStamp();
    a->checkFile(false);
    uint32_t id = a->getLocationId();
    dir.write("a.wav", "Retagged");
    // An hour ahead, so the file's time differs from the stored stamp even if both writes fall
    // within the same second.
    setModified(dir / "a.wav", time(nullptr) + 3600);
    // The id goes in by address. The file did not move here, so it must come back unchanged.
    EXPECT_TRUE(manager->recheckTrack(&id));
    EXPECT_EQ(id, a->getLocationId());
    EXPECT_EQ(manager->lookupEntry(id)->asTrack()->getTitle(), W("Retagged"));
    EXPECT_TRUE(manager->lookupEntry(id)->asTrack()->areTagsInSync());

    uint32_t unknown = 424242;
    EXPECT_FALSE(manager->recheckTrack(&unknown));
    EXPECT_FALSE(manager->recheckTrack(nullptr));
}

TEST_F(RemovalTest, RecheckAllTracksCommitsEachTracksPresence)
{
    SmartPtr<ContentEntryTrack> a = stored("a.wav"), b = stored("b.wav"), c = stored("c.wav");
    fs::remove(dir / "b.wav");
    changes.entries.clear();
    manager->recheckAllTracks();
    EXPECT_TRUE(a->isPresent());
    EXPECT_FALSE(b->isPresent());
    EXPECT_TRUE(c->isPresent());
    // Verified means that the file was looked for, not that it was found: b is verified and
    // absent.
    for (const auto& t : {a, b, c}) EXPECT_TRUE(t->isVerified());
    // Each track is committed by itself, so three tracks make three notifications rather than one
    // with three ids.
    EXPECT_EQ(changes.entries.size(), 3u);
}

} // namespace
