/*
 * The collection manager's rules about threads, commits, lists and notifications are tested here.
 * The test thread owns the manager: its commits apply at once, while those of other threads are
 * queued, and their callers wait until the owner pumps the queue with processCommits. A commit
 * runs as beginCommit, any number of changes, then endCommit, with a handle that counts pending
 * and lost changes; commitChange and commitListChange do it for a single change. Tests with a
 * foreign committer must therefore pump, clear or destroy the manager before they join that
 * thread. A recording sink shows what listeners are told and how the calls are grouped.
 */
#include "Base/Database/ContentCollectionMgr.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "Base/Database/CollectionTableSet.h"
#include "Base/Database/ContentList.h"
#include "Base/Database/SearchExpression.h"
#include "libs/gp/DateTime.h"
#include "tests/Base/Database/CollectionTestSupport.h"
#include "tests/support/LogCapture.h"

using namespace CollectionTest;
using namespace std::chrono_literals;

namespace {

// The tables store values apart from the entry object, so reading a title here tells a stored one
// from one merely set on the object.
constexpr int32_t kTitleTable = 1;

// Keeps every call as an element of its own, in order of arrival, so that tests can check the
// number and grouping of notifications and not just their content.
class RecordingSink : public ContentCollectionMgrSink {
public:
    struct Selection {
        String path;
        int32_t row;
        bool selected;
        // Lets whole vectors of selections be compared in one expectation.
        bool operator==(const Selection&) const = default;
    };
    void onEntriesChanged(const std::set<uint32_t>& ids) override { entries.push_back(ids); }
    void onListsChanged(const std::set<String>& paths) override { lists.push_back(paths); }
    void onListSelectionChanged(const String& path, int32_t row, bool selected) override
    {
        selections.push_back({path, row, selected});
    }
    std::vector<std::set<uint32_t>> entries;
    std::vector<std::set<String>> lists;
    std::vector<Selection> selections;
};

// Runs the pump until `done` holds.
template <class Done>
void pumpUntil(ContentCollectionMgr& manager, Done&& done)
{
    // Has to run on the owner thread, since processCommits does nothing elsewhere. There is no
    // time limit: a condition that is not met keeps the test running.
    while (!done()) {
        manager.processCommits();
        std::this_thread::sleep_for(2ms);
    }
}

// Runs `work` on a thread of its own and waits for it.
template <class Work>
void onOtherThread(Work&& work)
{
    std::thread thread(std::forward<Work>(work));
    // After the join, plain locals written by the work can be read without atomics.
    thread.join();
}

class ManagerTest : public ManagerFixture {
protected:
    void SetUp() override
    {
        ManagerFixture::SetUp();
        manager->addSink(&sink);
    }
    void TearDown() override
    {
        // The sink lives in this fixture, so it is taken off before the base class tears the
        // manager down.
        manager->removeSink(&sink);
        ManagerFixture::TearDown();
    }
    // Commits a new track and returns the live entry.
    SmartPtr<ContentEntryTrack> stored(std::string_view file, std::string_view title)
    {
        SmartPtr<ContentEntryTrack> t = trackAt(&engine, file, title);
        EXPECT_TRUE(manager->commitChange(t, 0));
        // Gives back the manager's own object, or null if the commit did not store it. Tests
        // compare this pointer to tell live entries from copies.
        SmartPtr<ContentEntry> live = manager->lookupEntry(t->getLocationId());
        return live ? live->asTrack() : nullptr;
    }
    String tableTitle(uint32_t id) { return manager->getCollection()->tables().textTable(kTitleTable)->get(id); }

    RecordingSink sink;
};

TEST_F(ManagerTest, CreationDefaults)
{
    EXPECT_TRUE(manager->isOwnerThread());
    EXPECT_TRUE(manager->acceptsForeignCommits());
    EXPECT_FALSE(manager->getOptionA());
    EXPECT_TRUE(manager->getOptionB());
    EXPECT_FALSE(manager->getOptionC());
    EXPECT_EQ(manager->getNewTrackJobPriority(), -1);
    EXPECT_FALSE(manager->isCoverArtOnlyUpdates());
    EXPECT_FALSE(manager->getAutoAnalyze());
    EXPECT_FALSE(manager->isCollectionListEnabled());
    // There is no collection list until it is switched on, so the shared member starts out null.
    EXPECT_FALSE(manager->getSharedMember());
    EXPECT_FALSE(manager->isFileOperationActive());
    // With no query registered the manager counts as parked.
    EXPECT_TRUE(manager->isQueryParked());
    EXPECT_EQ(manager->getRootNode().name(), u"$ROOT");
    EXPECT_EQ(manager->getRootNode().kind(), PlaylistTreeNode::Folder);
    EXPECT_EQ(manager->getCollection()->getManager().get(), manager.get());
    EXPECT_EQ(manager->getContext(), &engine);

    manager->setOptionA(true);
    manager->setOptionB(false);
    manager->setOptionC(true);
    manager->setNewTrackJobPriority(51);
    manager->setCoverArtOnlyUpdates(true);
    manager->setAutoAnalyze(true);
    EXPECT_TRUE(manager->getOptionA());
    EXPECT_FALSE(manager->getOptionB());
    EXPECT_TRUE(manager->getOptionC());
    EXPECT_EQ(manager->getNewTrackJobPriority(), 51);
    EXPECT_TRUE(manager->isCoverArtOnlyUpdates());
    EXPECT_TRUE(manager->getAutoAnalyze());

    // An owner given at creation; the creating thread is then foreign.
    Hcy::GP::ThreadId other;
    onOtherThread([&] { other = Hcy::GP::ThreadId::current(); });
    // The second argument says whether commits from other threads are taken; the third replaces
    // the creating thread as owner.
    SmartPtr<ContentCollectionMgr> owned = ContentCollectionMgr::create(&engine, false, other);
    EXPECT_FALSE(owned->isOwnerThread());
    EXPECT_FALSE(owned->acceptsForeignCommits());
    EXPECT_EQ(owned->getOwnerThread().id, other.id);
}

TEST_F(ManagerTest, LookupsGiveTheLiveEntryOnlyToTheOwner)
{
    SmartPtr<ContentEntryTrack> live = stored("/m/a.mp3", "Live");
    const uint32_t id = live->getLocationId();
    // Leaves a change mark on the live entry, so that the next lookup can be seen to clear it.
    live->setArtist(u"Marked");
    ASSERT_TRUE(live->isAttributeChanged(kAttrArtist));

    // On the owner thread a lookup returns the same object each time and resets its change marks,
    // so marks have to be read before the next lookup.
    SmartPtr<ContentEntry> again = manager->lookupEntry(id);
    EXPECT_EQ(again.get(), live.get());
    EXPECT_FALSE(live->isAttributeChanged(kAttrArtist));
    EXPECT_FALSE(manager->lookupEntry(9999));

    SmartPtr<ContentEntry> copy = manager->lookupEntryCopy(id);
    ASSERT_TRUE(copy);
    EXPECT_NE(copy.get(), live.get());
    EXPECT_EQ(manager->lookupEntryOwnerOnly(id).get(), live.get());
    EXPECT_EQ(manager->countEntries(), 1);
    EXPECT_TRUE(manager->containsEntry(id));

    SmartPtr<ContentEntry> foreign, foreignCopy, ownerOnly;
    // The starting values are the opposite of what is expected, so a call that did not run cannot
    // pass for a right answer.
    bool contains = false, containsUnknown = true;
    int32_t count = -1;
    onOtherThread([&] {
        foreign = manager->lookupEntry(id);
        foreignCopy = manager->lookupEntryCopy(id);
        // Answers null off the owner thread, whereas lookupEntry falls back to a copy there.
        ownerOnly = manager->lookupEntryOwnerOnly(id);
        contains = manager->containsEntry(id);
        containsUnknown = manager->containsEntry(9999);
        count = manager->countEntries();
    });
    ASSERT_TRUE(foreign);
    EXPECT_NE(foreign.get(), live.get());
    EXPECT_NE(foreignCopy.get(), live.get());
    EXPECT_FALSE(ownerOnly);
    EXPECT_TRUE(contains);
    EXPECT_FALSE(containsUnknown);
    // The count is 0 off the owner thread although one entry is stored, while containsEntry does
    // answer there. A foreign 0 therefore does not mean an empty collection.
    EXPECT_EQ(count, 0);
    // The copy's edit reaches nothing until it is committed.
    foreign->asTrack()->setTitle(u"Edited");
    EXPECT_EQ(live->getTitle(), u"Live");
    EXPECT_FALSE(foreign->asTrack()->isAttributeChanged(kAttrArtist));
    // Committing the copy writes its values into the existing live object and the tables; the
    // pointer held in live stays the right one.
    EXPECT_TRUE(manager->commitChange(foreign, 0));
    EXPECT_EQ(live->getTitle(), u"Edited");
    EXPECT_EQ(tableTitle(id), u"Edited");
}

TEST_F(ManagerTest, OwnerCommitsApplyAtOnceAndNotifyAtTheEnd)
{
    SmartPtr<ContentEntryTrack> t = trackAt(&engine, "/m/a.mp3", "a");
    ContentCollectionMgr::CommitHandle handle;
    manager->beginCommit(handle);
    EXPECT_TRUE(manager->applyChange(handle, t, 0));
    EXPECT_TRUE(manager->containsEntry(t->getLocationId()));
    // Nothing is pending because the owner's change was applied inside applyChange and not queued.
    EXPECT_EQ(handle.pending.load(), 0);
    // Applying and telling are separate steps: the entry can be found already, but listeners hear
    // of it at endCommit.
    EXPECT_TRUE(sink.entries.empty());
    EXPECT_TRUE(manager->endCommit(handle));
    ASSERT_EQ(sink.entries.size(), 1u);
    EXPECT_EQ(sink.entries[0], std::set<uint32_t>{t->getLocationId()});
    // Nothing changed since: no call.
    manager->endCommit(handle);
    EXPECT_EQ(sink.entries.size(), 1u);
    // A null entry is refused, not ignored.
    EXPECT_FALSE(manager->applyChange(handle, nullptr, 0));

    // Ids changed several times under one handle are told once each, in
    // order.
    SmartPtr<ContentEntryTrack> u = trackAt(&engine, "/m/u.mp3", "u");
    manager->beginCommit(handle);
    // Four changes to two entries: the ids are gathered in a set, so endCommit makes one call with
    // two ids.
    for (const SmartPtr<ContentEntryTrack>& e : {u, t, u, t}) EXPECT_TRUE(manager->applyChange(handle, e, 0));
    EXPECT_TRUE(manager->endCommit(handle));
    ASSERT_EQ(sink.entries.size(), 2u);
    EXPECT_EQ(sink.entries[1], (std::set<uint32_t>{t->getLocationId(), u->getLocationId()}));
}

TEST_F(ManagerTest, ForeignCommitsWaitForThePump)
{
    SmartPtr<ContentEntryTrack> t = trackAt(&engine, "/m/a.mp3", "a");
    std::atomic<bool> done{false};
    std::thread committer([&] {
        // Blocks inside until the owner has pumped, so done turns true only after the change was
        // dealt with.
        manager->commitChange(t, 0);
        done = true;
    });
    // However long it waits, nothing applies its commit but the pump.
    std::this_thread::sleep_for(60ms);
    EXPECT_FALSE(done.load());
    EXPECT_FALSE(manager->containsEntry(t->getLocationId()));
    // Pumping has to come before the join. The committer waits for this thread, and joining first
    // would leave both waiting for each other.
    pumpUntil(*manager, [&] { return done.load(); });
    committer.join();
    EXPECT_TRUE(manager->containsEntry(t->getLocationId()));
    ASSERT_EQ(sink.entries.size(), 1u);
    EXPECT_EQ(sink.entries[0], std::set<uint32_t>{t->getLocationId()});

    // The pump works for its owner only.
    SmartPtr<ContentEntryTrack> u = trackAt(&engine, "/m/u.mp3", "u");
    // Declared outside the thread because the queued change goes on counting against it after the
    // thread has ended.
    ContentCollectionMgr::CommitHandle handle;
    onOtherThread([&] {
        manager->beginCommit(handle);
        // No endCommit follows on this thread: it would wait for the owner, which is itself
        // waiting in the join.
        manager->applyChange(handle, u, 0);
        manager->processCommits();
    });
    // Still pending: the call to processCommits on the foreign thread took nothing from the queue.
    EXPECT_EQ(handle.pending.load(), 1);
    EXPECT_FALSE(manager->containsEntry(u->getLocationId()));
    manager->processCommits();
    EXPECT_EQ(handle.pending.load(), 0);
}

TEST_F(ManagerTest, AManagerRefusingForeignCommitsLogsAndDoesNotWait)
{
    // false: this manager does not take commits from other threads.
    SmartPtr<ContentCollectionMgr> closed = ContentCollectionMgr::create(&engine, false);
    SmartPtr<ContentEntryTrack> t = trackAt(&engine, "/m/a.mp3", "a");
    TestSupport::LogCapture log;
    bool applied = true, ended = false;
    ContentCollectionMgr::CommitHandle handle;
    onOtherThread([&] {
        closed->beginCommit(handle);
        applied = closed->applyChange(handle, t, 0);
        // Returns without a pump, since the refused change was not queued, and answers false
        // because it was lost.
        ended = closed->endCommit(handle);
    });
    // The refusal is not a success: the handle knows the change is lost.
    EXPECT_FALSE(applied);
    EXPECT_FALSE(ended);
    EXPECT_EQ(handle.pending.load(), 0);
    EXPECT_EQ(handle.lost.load(), 1);
    EXPECT_EQ(log.count("ERROR: RTCheck failed: ..\\Base\\Database\\ContentCollectionMgr (1040) !"), 1u);
    // A pump by the owner brings nothing in, so the refused change is really not in the queue.
    closed->processCommits();
    EXPECT_FALSE(closed->containsEntry(t->getLocationId()));

    // So are list commits, on a line of their own; a transaction's edit too.
    SmartPtr<ContentList> list = closed->createList(0, u"L", false, String());
    bool listCommitted = true, committed = true;
    onOtherThread([&] {
        listCommitted = closed->commitListChange(list);
        committed = closed->commitChange(t, 0);
    });
    EXPECT_FALSE(listCommitted);
    EXPECT_FALSE(committed);
    EXPECT_EQ(log.count("ERROR: RTCheck failed: ..\\Base\\Database\\ContentCollectionMgr (1531) !"), 1u);
    // Counted from the start of the capture: one line from applyChange above and one from
    // commitChange here.
    EXPECT_EQ(log.count("ERROR: RTCheck failed: ..\\Base\\Database\\ContentCollectionMgr (1040) !"), 2u);

    // Its owner still commits.
    EXPECT_TRUE(closed->commitChange(t, 0));
    EXPECT_TRUE(closed->containsEntry(t->getLocationId()));
    EXPECT_TRUE(closed->commitListChange(list));
    closed->clear(false);
}

TEST_F(ManagerTest, OnlyIfPresentCommitsOfRemovedEntriesAreDroppedAndReleaseTheirCaller)
{
    SmartPtr<ContentEntryTrack> live = stored("/m/a.mp3", "a");
    const uint32_t id = live->getLocationId();
    SmartPtr<ContentEntry> copy = manager->lookupEntryCopy(id);
    // The copy outlives its entry. Committed without a flag it would count as a new entry and
    // bring the track back.
    ASSERT_TRUE(manager->removeEntry(id));
    sink.entries.clear();

    std::atomic<bool> done{false};
    std::thread committer([&] {
        manager->commitChange(copy, ContentCollectionMgr::CommitOnlyIfPresent);
        done = true;
    });
    // Even a dropped commit needs the pump: the drop is decided when the queue is worked off, and
    // that is what releases the caller.
    pumpUntil(*manager, [&] { return done.load(); });
    committer.join();
    EXPECT_FALSE(manager->containsEntry(id));
    EXPECT_TRUE(sink.entries.empty());

    // The owner's own such commit is dropped too.
    ContentCollectionMgr::CommitHandle handle;
    manager->beginCommit(handle);
    // Dropping on request is not a loss, so the answer is true, unlike a refused or discarded
    // change.
    EXPECT_TRUE(manager->applyChange(handle, copy, ContentCollectionMgr::CommitOnlyIfPresent));
    EXPECT_EQ(handle.pending.load(), 0);
    EXPECT_FALSE(manager->containsEntry(id));
}

TEST_F(ManagerTest, CommittingTheLiveEntrySkipsTheStoreButIsToldAsChanged)
{
    SmartPtr<ContentEntryTrack> live = stored("/m/a.mp3", "Before");
    const uint32_t id = live->getLocationId();
    sink.entries.clear();
    // Edits the stored object itself instead of a copy.
    live->setTitle(u"After");
    EXPECT_TRUE(manager->commitChange(live, 0));
    // A commit of the live object has nothing to copy from, so the table keeps the old title. To
    // get a value into the tables, commit a copy.
    EXPECT_EQ(tableTitle(id), u"Before");
    ASSERT_EQ(sink.entries.size(), 1u);
    EXPECT_EQ(sink.entries[0], std::set<uint32_t>{id});
}

TEST_F(ManagerTest, TouchStampsTheModificationDateAndTime)
{
    SmartPtr<ContentEntryTrack> live = stored("/m/a.mp3", "a");
    // A plain commit leaves the modification date at 0, so a date seen later comes from the touch
    // flag.
    ASSERT_EQ(live->getModifiedDate(), 0);
    Hcy::GP::DateTime before;
    Hcy::GP::DateTime::now(before);
    // The stamp lands on the live entry, not just on the copy handed in.
    EXPECT_TRUE(manager->commitChange(manager->lookupEntryCopy(live->getLocationId()), ContentCollectionMgr::CommitTouch));
    Hcy::GP::DateTime after;
    Hcy::GP::DateTime::now(after);
    EXPECT_GE(live->getModifiedDate(), before.key);
    EXPECT_LE(live->getModifiedDate(), after.key);
    // Seconds of the day can be compared only within one day. If the commit ran over midnight,
    // before could be 86399 and after 0, and both checks would fail without cause.
    if (before.key == after.key) {
        EXPECT_GE(live->getModifiedTime(), before.secondsOfDay);
        EXPECT_LE(live->getModifiedTime(), after.secondsOfDay);
    }
}

TEST_F(ManagerTest, NewEntriesGetTodayAsImportDateUnlessSwitchedOff)
{
    Hcy::GP::DateTime today;
    Hcy::GP::DateTime::now(today);
    SmartPtr<ContentEntryTrack> stamped = stored("/m/a.mp3", "a");
    EXPECT_EQ(stamped->getImportDatePacked(), today.key);
    // An entry that exists already keeps its date.
    SmartPtr<ContentEntry> copy = manager->lookupEntryCopy(stamped->getLocationId());
    // Some date other than today's, so that stamping the entry again would show.
    copy->asTrack()->setImportDatePacked(0x07D00101);
    manager->commitChange(copy, 0);
    EXPECT_EQ(stamped->getImportDatePacked(), 0x07D00101);

    // Import dates are left out while a file operation is active, even with option B on.
    manager->setFileOperationActive(true);
    EXPECT_EQ(stored("/m/b.mp3", "b")->getImportDatePacked(), 0);
    manager->setFileOperationActive(false);
    // Option B alone switches the stamping off as well; either condition is enough to leave the
    // date at 0.
    manager->setOptionB(false);
    EXPECT_EQ(stored("/m/c.mp3", "c")->getImportDatePacked(), 0);
}

TEST_F(ManagerTest, CoverArtOnlyUpdatesCopyTheCoverArtOfExistingEntries)
{
    manager->setCoverArtOnlyUpdates(true);
    // The switch concerns entries that exist already: a new one is still stored in full, title
    // included.
    SmartPtr<ContentEntryTrack> live = stored("/m/a.mp3", "Title");
    SmartPtr<ContentEntry> copy = manager->lookupEntryCopy(live->getLocationId());
    copy->asTrack()->setTitle(u"Ignored");
    copy->asTrack()->setCoverArtId(u"12/34");
    // The commit succeeds but takes over one field. The new title is left behind without an error.
    manager->commitChange(copy, 0);
    EXPECT_EQ(live->getTitle(), u"Title");
    EXPECT_EQ(live->getCoverArtId(), u"12/34");
}

TEST_F(ManagerTest, CollectionListMirrorsTheCollection)
{
    std::vector<uint32_t> ids;
    // Stored in an order other than by name, then sorted, because the list is filled by ascending
    // id when it is switched on.
    for (const char* f : {"/m/c.mp3", "/m/a.mp3", "/m/b.mp3"}) ids.push_back(stored(f, "x")->getLocationId());
    std::sort(ids.begin(), ids.end());

    manager->setCollectionListEnabled(true);
    SmartPtr<ContentList> all = manager->getSharedMember();
    ASSERT_TRUE(all);
    EXPECT_EQ(all->getPath(), u"$COLLECTION");
    EXPECT_EQ(all->getCreationFlag(), 1);
    EXPECT_EQ(manager->getListByPath(u"$COLLECTION").get(), all.get());
    EXPECT_EQ(rowIdsOf(*all), ids);

    // Each new entry is appended; a changed one is not.
    ids.push_back(stored("/m/d.mp3", "d")->getLocationId());
    // Committing an entry the collection already holds must not give it a second row.
    manager->commitChange(manager->lookupEntryCopy(ids[0]), 0);
    EXPECT_EQ(rowIdsOf(*all), ids);
    // A removed entry leaves it.
    ASSERT_TRUE(manager->removeEntry(ids[1]));
    ids.erase(ids.begin() + 1);
    EXPECT_EQ(rowIdsOf(*all), ids);
    ASSERT_FALSE(sink.lists.empty());
    EXPECT_EQ(sink.lists.back(), std::set<String>{u"$COLLECTION"});

    // Off: its node goes, the reference stays, and nothing more is added.
    manager->setCollectionListEnabled(false);
    EXPECT_FALSE(manager->findByKey(u"$COLLECTION"));
    // The old list stays reachable through the shared member, but it no longer follows the
    // collection: e is stored below and gets no row.
    EXPECT_EQ(manager->getSharedMember().get(), all.get());
    stored("/m/e.mp3", "e");
    EXPECT_EQ(rowIdsOf(*all), ids);

    // On again: a new list, filled with every entry.
    manager->setCollectionListEnabled(true);
    ASSERT_NE(manager->getSharedMember().get(), all.get());
    // Three entries at first, plus d, minus the removed one, plus e, makes 4. The list is filled
    // from the collection, not from the old list, which lacks e.
    EXPECT_EQ(manager->getSharedMember()->rowCount(), 4);
    all = manager->getSharedMember();
    // Clearing with rebuild makes a new, empty one when it was on.
    EXPECT_TRUE(manager->clear(true));
    SmartPtr<ContentList> rebuilt = manager->getSharedMember();
    ASSERT_TRUE(rebuilt);
    EXPECT_NE(rebuilt.get(), all.get());
    EXPECT_EQ(rebuilt->rowCount(), 0);
    EXPECT_TRUE(manager->isCollectionListEnabled());
    EXPECT_TRUE(manager->clear(false));
    EXPECT_FALSE(manager->getSharedMember());
    EXPECT_FALSE(manager->isCollectionListEnabled());
}

TEST_F(ManagerTest, ANewLocationReKeysTheEntryAndItsRows)
{
    SmartPtr<ContentEntryTrack> live = stored("/m/old.mp3", "Song");
    const uint32_t oldId = live->getLocationId();
    SmartPtr<ContentList> playlist = manager->createList(0, u"Sets\\Friday", false, String());
    // The same track in two rows: re-keying has to change each of them.
    playlist->insertEntry(live, -1, false, false, nullptr, 0);
    playlist->insertEntry(live, -1, false, false, nullptr, 0);
    manager->setCollectionListEnabled(true);

    // The file moved: a copy gets the new location and is committed.
    SmartPtr<ContentEntry> moved = manager->lookupEntryCopy(oldId);
    // Only the copy moves here; the live entry keeps its old id until the commit.
    moved->asTrack()->setLocation(path("/m/new.mp3"), String());
    const uint32_t newId = moved->getLocationId();
    ASSERT_NE(newId, oldId);
    // The copy carries both ids. The committed one leads to the stored entry and the current one
    // tells where it goes.
    ASSERT_EQ(moved->getCommittedLocationId(), oldId);
    EXPECT_TRUE(manager->commitChange(moved, 0));
    EXPECT_FALSE(manager->containsEntry(oldId));
    // The entry object is kept and given the new id, so references held elsewhere stay good.
    EXPECT_EQ(manager->lookupEntry(newId).get(), live.get());
    EXPECT_EQ(live->getLocationId(), newId);
    EXPECT_EQ(rowIdsOf(*playlist), (std::vector<uint32_t>{newId, newId}));
    EXPECT_EQ(rowIdsOf(*manager->getSharedMember()), std::vector<uint32_t>{newId});
    EXPECT_EQ(tableTitle(newId), u"Song");
    // The table row has to move as well, or the old id would still have a title without an entry.
    EXPECT_FALSE(manager->getCollection()->tables().textTable(kTitleTable)->contains(oldId));
}

TEST_F(ManagerTest, ReKeyingOntoAPresentEntryKeepsItAndDropsTheOld)
{
    SmartPtr<ContentEntryTrack> first = stored("/m/first.mp3", "First");
    SmartPtr<ContentEntryTrack> second = stored("/m/second.mp3", "Second");
    const uint32_t a = first->getLocationId(), b = second->getLocationId();
    manager->setCollectionListEnabled(true);
    SmartPtr<ContentList> playlist = manager->createList(0, u"Mix", false, String());
    playlist->insertEntry(first, -1, false, false, nullptr, 0);

    SmartPtr<ContentEntry> moved = manager->lookupEntryCopy(a);
    // Gives the copy of the first track the location of the second, so its new id is already taken
    // by another entry.
    moved->asTrack()->setLocation(path("/m/second.mp3"), String());
    ASSERT_EQ(moved->getLocationId(), b);
    EXPECT_TRUE(manager->commitChange(moved, 0));
    EXPECT_FALSE(manager->containsEntry(a));
    // The entry already there wins and keeps its object; the moved one is dropped and not put in
    // its place.
    EXPECT_EQ(manager->lookupEntry(b).get(), second.get());
    // The plain list follows the new id; "$COLLECTION" kept its rows of
    // the old id, which left with the old entry.
    EXPECT_EQ(rowIdsOf(*playlist), std::vector<uint32_t>{b});
    // Before the commit the rows are a and b. Turning a into b would list b twice, so the row of a
    // is removed instead.
    EXPECT_EQ(rowIdsOf(*manager->getSharedMember()), std::vector<uint32_t>{b});
}

TEST_F(ManagerTest, RemovalIsForTheOwnerAndReachesEveryRegisteredList)
{
    SmartPtr<ContentEntryTrack> live = stored("/m/a.mp3", "a");
    const uint32_t id = live->getLocationId();
    SmartPtr<ContentList> one = manager->createList(0, u"One", false, String());
    SmartPtr<ContentList> two = manager->createList(0, u"Folder\\Two", false, String());
    one->insertEntry(live, -1, false, false, nullptr, 0);
    two->insertEntry(live, -1, false, false, nullptr, 0);
    // A second row in the same list, to show that removal takes every row and still names the list
    // once.
    two->insertEntry(live, -1, false, false, nullptr, 0);

    bool removedElsewhere = true;
    onOtherThread([&] { removedElsewhere = manager->removeEntry(id); });
    EXPECT_FALSE(removedElsewhere);
    EXPECT_TRUE(manager->containsEntry(id));

    QueryFlag abort{0};
    // Announces a running query through its abort flag. The manager keeps the address until
    // deregisterQuery, so the flag has to live that long.
    manager->registerQuery(&abort);
    EXPECT_TRUE(manager->removeEntry(id));
    // Removal raises the flag and does not wait for the query; the query's side has to look at it
    // and stop.
    EXPECT_EQ(abort.load(), 1);
    manager->deregisterQuery();
    EXPECT_FALSE(manager->containsEntry(id));
    EXPECT_EQ(one->rowCount(), 0);
    EXPECT_EQ(two->rowCount(), 0);
    ASSERT_EQ(sink.lists.size(), 1u);
    // Both lists come in one call, and the nested one is named by its full path.
    EXPECT_EQ(sink.lists[0], (std::set<String>{u"Folder\\Two", u"One"}));
    EXPECT_FALSE(manager->removeEntry(id));
}

TEST_F(ManagerTest, ListsAreCreatedInTheTreeAndRegisteredByPath)
{
    // One separator at each end is stripped, and the missing folder A is made on the way to B.
    SmartPtr<ContentList> b = manager->createList(0, u"\\A\\B\\", false, String());
    ASSERT_TRUE(b);
    EXPECT_EQ(b->getPath(), u"A\\B");
    PlaylistTreeNode* a = manager->findByKey(u"A");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->kind(), PlaylistTreeNode::Folder);
    EXPECT_EQ(manager->findByKey(u"\\A\\B")->kind(), PlaylistTreeNode::List);
    EXPECT_EQ(manager->findByKey(u"A\\B")->parent(), a);
    EXPECT_EQ(manager->getListByPath(u"A\\B").get(), b.get());
    EXPECT_FALSE(manager->getListByPath(u"A"));
    // A path already in use gives null, not the existing list.
    EXPECT_FALSE(manager->createList(0, u"A\\B", false, String()));
    // A kind the factory does not make leaves the tree as it was.
    EXPECT_FALSE(manager->createList(7, u"A\\C", false, String()));
    EXPECT_FALSE(manager->findByKey(u"A\\C"));
    // A folder is no list node.
    EXPECT_FALSE(manager->createList(0, u"a", false, String()));

    TestSupport::LogCapture log;
    EXPECT_FALSE(manager->createList(0, String(), false, String()));
    EXPECT_FALSE(manager->createList(0, u"\\", false, String()));
    // Both calls count: a lone separator is empty once normalised, so it fails the same check as
    // the empty path.
    EXPECT_EQ(log.count("ERROR: RTCheck failed: ..\\Base\\Database\\ContentCollectionMgr (1637) !"), 2u);

    // Children are found with case ignored, the registry is exact: a\D
    // walks into A and is registered as A\D only after a rebuild.
    SmartPtr<ContentList> d = manager->createList(0, u"a\\D", false, String());
    ASSERT_TRUE(d);
    // B and D: the lower-case a led into the existing folder A and did not make a second one.
    EXPECT_EQ(a->children().size(), 2u);
    EXPECT_FALSE(manager->findByKey(u"A\\D"));
    // Registers each node by the names in the tree. The key a\D, which followed the caller's
    // spelling, becomes A\D, and the old key is gone.
    manager->rebuildRegistry();
    EXPECT_EQ(manager->findByKey(u"A\\D")->list().get(), d.get());
    EXPECT_EQ(d->getPath(), u"A\\D");
    EXPECT_FALSE(manager->findByKey(u"a\\D"));

    std::vector<String> paths;
    // Visits lists only: folder A is registered too, yet it is not among the paths.
    manager->forEachRegisteredList([&](const String& p, ContentList&) { paths.push_back(p); });
    EXPECT_EQ(paths, (std::vector<String>{u"A\\B", u"A\\D"}));

    // Removal by kind.
    EXPECT_FALSE(manager->listOperationMode2(u"A"));
    EXPECT_FALSE(manager->removeFolder(u"A\\B"));
    EXPECT_TRUE(manager->listOperationMode2(u"A\\B"));
    EXPECT_FALSE(manager->findByKey(u"A\\B"));
    EXPECT_TRUE(manager->removeFolder(u"\\A\\"));
    // Removing the folder took the list inside it out of the registry as well.
    EXPECT_FALSE(manager->findByKey(u"A\\D"));
    EXPECT_TRUE(manager->getRootNode().children().empty());
    EXPECT_FALSE(manager->removeNode(u"nowhere", PlaylistTreeNode::List));
    EXPECT_FALSE(manager->getOrCreateNode(PlaylistTreeNode::Folder, String()));
}

// Pure string rules that the tree relies on: how a path is trimmed, and how it is split into the
// folder and the name within it.
TEST(PlaylistPaths, NormalisedParentAndLeaf)
{
    EXPECT_EQ(normalizePath(u"\\A\\B\\"), u"A\\B");
    // At most one separator goes from each end, so a doubled one leaves one behind.
    EXPECT_EQ(normalizePath(u"\\\\A\\\\"), u"\\A\\");
    // The lone character is both the leading and the trailing separator and must be taken off only
    // once.
    EXPECT_EQ(normalizePath(u"\\"), u"");
    EXPECT_EQ(normalizePath(u"A"), u"A");
    EXPECT_EQ(pathParent(u"A\\B\\C"), u"A\\B");
    // Without a separator the parent is empty, meaning the root, and the leaf is the whole path.
    EXPECT_EQ(pathParent(u"A"), u"");
    EXPECT_EQ(pathLeaf(u"A\\B\\C"), u"C");
    EXPECT_EQ(pathLeaf(u"A"), u"A");
}

TEST_F(ManagerTest, ClearDiscardsQueuedCommitsAndReleasesTheirCallers)
{
    SmartPtr<ContentEntryTrack> t = trackAt(&engine, "/m/a.mp3", "a");
    SmartPtr<ContentEntryTrack> u = trackAt(&engine, "/m/u.mp3", "u");
    SmartPtr<ContentList> live = manager->createList(0, u"L", false, String());
    // A copy to commit: handing in the registered list itself would copy nothing.
    SmartPtr<ContentList> copy = manager->getListByPath(u"L")->clone(false);
    std::atomic<bool> queued{false}, done{false};
    bool ended = true;
    int32_t lost = 0;
    std::thread committer([&] {
        // Three commits under one handle: the caller is released only once
        // all three are gone.
        ContentCollectionMgr::CommitHandle handle;
        manager->beginCommit(handle);
        manager->applyChange(handle, t, 0);
        // Another track under the same handle, so the queue holds several entries that all release
        // the same caller.
        manager->applyChange(handle, u, 0);
        manager->applyListChange(handle, copy);
        queued = true;
        // Waits here with three changes pending. Since this thread does not pump, it is clear()
        // that has to end the wait.
        ended = manager->endCommit(handle);
        lost = handle.lost.load();
        done = true;
    });
    while (!queued.load()) std::this_thread::sleep_for(1ms);
    // Gives the committer time to reach its wait, so that the check below would catch an early
    // release.
    std::this_thread::sleep_for(30ms);
    EXPECT_FALSE(done.load());
    TestSupport::LogCapture log;
    EXPECT_TRUE(manager->clear(false));
    committer.join();
    EXPECT_TRUE(done.load());
    // Released is not the same as applied: endCommit answers false, and the lost count says how
    // many changes were dropped.
    EXPECT_FALSE(ended);
    EXPECT_EQ(lost, 3);
    EXPECT_EQ(log.count("WARNING: ContentCollectionMgr: 3 queued change(s) discarded without being applied"), 1u);
    EXPECT_FALSE(manager->containsEntry(t->getLocationId()));
    // A later pump must not find leftovers of the discarded changes.
    manager->processCommits();
    EXPECT_FALSE(manager->containsEntry(t->getLocationId()));
    EXPECT_TRUE(sink.entries.empty());
    // Neither creating the list nor clearing the manager tells the listeners about lists.
    EXPECT_TRUE(sink.lists.empty());
    // A clear with nothing queued says nothing.
    manager->clear(true);
    // Matches any discard message since the capture began, so the second clear has added none.
    EXPECT_EQ(log.count("discarded"), 1u);
}


TEST_F(ManagerTest, ListCommitsReplaceTheRegisteredListsRowsAndViewState)
{
    const uint32_t a = stored("/m/a.mp3", "a")->getLocationId();
    const uint32_t b = stored("/m/b.mp3", "b")->getLocationId();
    const uint32_t c = stored("/m/c.mp3", "c")->getLocationId();
    SmartPtr<ContentList> live = manager->createList(0, u"Sets\\Friday", false, String());
    live->insertEntry(manager->lookupEntry(a), -1, false, false, nullptr, 0);
    sink.entries.clear();

    // On the owner thread: applied at once, told at the end.
    SmartPtr<ContentList> copy = live->clone(false);
    // Goes into the copy alone; the live list keeps its single row until the copy is applied.
    copy->insertEntry(manager->lookupEntry(b), -1, false, false, nullptr, 0);
    copy->setSortOrder({{3, 0}});
    ContentCollectionMgr::CommitHandle handle;
    manager->beginCommit(handle);
    EXPECT_TRUE(manager->applyListChange(handle, copy));
    // The live list keeps its object and takes the copy's rows and view state; listeners hear of
    // it at endCommit.
    EXPECT_EQ(rowIdsOf(*live), (std::vector<uint32_t>{a, b}));
    EXPECT_EQ(live->getViewState().sortOrder.size(), 1u);
    EXPECT_EQ(handle.pending.load(), 0);
    EXPECT_TRUE(sink.lists.empty());
    EXPECT_TRUE(manager->endCommit(handle));
    ASSERT_EQ(sink.lists.size(), 1u);
    EXPECT_EQ(sink.lists[0], std::set<String>{u"Sets\\Friday"});

    // The live list itself copies nothing but is told; a list without a
    // path is no commit; an unregistered path is only told.
    EXPECT_TRUE(manager->commitListChange(live));
    EXPECT_EQ(rowIdsOf(*live), (std::vector<uint32_t>{a, b}));
    EXPECT_EQ(sink.lists.size(), 2u);
    SmartPtr<ContentList> pathless = createContentList(&engine, 0, manager, 0, String());
    EXPECT_FALSE(manager->commitListChange(pathless));
    EXPECT_FALSE(manager->commitListChange(nullptr));
    // A clone carries its source's path, so it needs another one to stand for a list that is not
    // registered.
    SmartPtr<ContentList> stray = live->clone(false);
    stray->setPath(u"Nowhere");
    EXPECT_TRUE(manager->commitListChange(stray));
    EXPECT_EQ(sink.lists.back(), std::set<String>{u"Nowhere"});
    // Committing to an unknown path does not create a node for it.
    EXPECT_FALSE(manager->findByKey(u"Nowhere"));

    // A list commit aborts a running query instead of pausing it.
    QueryFlag abort{0};
    // The flag has to stay in place until deregisterQuery below, since the commit writes to it
    // from inside the manager.
    manager->registerQuery(&abort);
    EXPECT_TRUE(manager->commitListChange(copy));
    EXPECT_EQ(abort.load(), 1);
    manager->deregisterQuery();

    // Another thread edits its own copy: two commits for one path in one
    // drain apply in order and are told once.
    sink.lists.clear();
    std::atomic<int32_t> queued{0};
    std::atomic<bool> done{false};
    bool ended = false;
    SmartPtr<ContentList> foreignCopy;
    std::thread editor([&] {
        // Off the owner thread both lookups give copies, and both are taken before either is
        // edited.
        foreignCopy = manager->getListByName(u"Sets\\Friday");
        SmartPtr<ContentList> second = manager->findByKeyLocked(u"\\Sets\\Friday\\");
        foreignCopy->insertEntry(manager->lookupEntry(c), -1, false, false, nullptr, 0);
        // Takes out row 0, which is a. This copy knows nothing of the c added to the other one.
        second->removeEntry(0);
        ContentCollectionMgr::CommitHandle h;
        manager->beginCommit(h);
        manager->applyListChange(h, foreignCopy);
        manager->applyListChange(h, second);
        queued = 2;
        ended = manager->endCommit(h);
        done = true;
    });
    while (queued.load() < 2) std::this_thread::sleep_for(1ms);
    // Both commits are queued, but the live list stays as it was until the owner pumps.
    EXPECT_EQ(rowIdsOf(*live), (std::vector<uint32_t>{a, b}));
    pumpUntil(*manager, [&] { return done.load(); });
    editor.join();
    EXPECT_TRUE(ended);
    EXPECT_NE(foreignCopy.get(), live.get());
    // A commit replaces all rows and does not merge them: the first gives a, b, c, the second then
    // b alone. The later commit wins, and c is lost with the rows of the first.
    EXPECT_EQ(rowIdsOf(*live), std::vector<uint32_t>{b});
    // Listeners are told after the whole drain, so two commits to the same path make one call.
    ASSERT_EQ(sink.lists.size(), 1u);
    EXPECT_EQ(sink.lists[0], std::set<String>{u"Sets\\Friday"});
}

TEST_F(ManagerTest, SelectionForwardersTellTheListeners)
{
    std::vector<uint32_t> ids;
    for (const char* f : {"/m/a.mp3", "/m/b.mp3", "/m/c.mp3", "/m/d.mp3"}) ids.push_back(stored(f, "x")->getLocationId());
    SmartPtr<ContentList> list = manager->createList(0, u"Crate\\Mix", false, String());
    // Four rows in the order a, b, c, d, on which the row numbers below rest.
    for (uint32_t id : ids) list->insertEntry(manager->lookupEntry(id), -1, false, false, nullptr, 0);
    using Selection = RecordingSink::Selection;

    EXPECT_TRUE(manager->selectListItems(u"Crate\\Mix", {0, 2}));
    EXPECT_TRUE(list->isSelected(0) && list->isSelected(2) && !list->isSelected(1));
    // The leading separator is stripped to find the list, but listeners get the path just as the
    // caller wrote it, as the expected values show.
    EXPECT_TRUE(manager->setListSelection(u"\\Crate\\Mix", 1, true));
    EXPECT_TRUE(list->isSelected(1));
    EXPECT_TRUE(manager->setListSelection(u"Crate\\Mix", 0, false));
    EXPECT_FALSE(list->isSelected(0));
    // Row -1 with false stands for a change of the whole selection. Only setListSelection names a
    // single row.
    EXPECT_EQ(sink.selections, (std::vector<Selection>{{u"Crate\\Mix", -1, false},
                                                       {u"\\Crate\\Mix", 1, true},
                                                       {u"Crate\\Mix", 0, false}}));
    // selectListItems starts from nothing selected.
    EXPECT_TRUE(manager->selectListItems(u"Crate\\Mix", {3}));
    EXPECT_EQ(list->countSelected(), 1);
    EXPECT_TRUE(manager->clearListSelection(u"Crate\\Mix"));
    EXPECT_EQ(list->countSelected(), 0);
    EXPECT_EQ(sink.selections.back(), (Selection{u"Crate\\Mix", -1, false}));

    // Moving the selection to a row below 0 or past the end moves it to the
    // end; listeners hear of the paths recorded so far, which stay.
    const std::vector<uint32_t> abcd = ids;
    // Each round selects the first row and sends it to the end: a, b, c, d becomes b, c, d, a,
    // then c, d, a, b, then d, a, b, c.
    for (int32_t target : {-1, 4, 99}) {
        SCOPED_TRACE(target);
        manager->selectListItems(u"Crate\\Mix", {0});
        const uint32_t first = rowIdsOf(*list).front();
        sink.lists.clear();
        EXPECT_TRUE(manager->moveSelectedListItems(u"Crate\\Mix", target));
        EXPECT_EQ(rowIdsOf(*list).back(), first);
        ASSERT_EQ(sink.lists.size(), 1u);
        // The move does not record its own path. With nothing else recorded, listeners get a call
        // with an empty set, so they must not take that for no change.
        EXPECT_TRUE(sink.lists[0].empty());
    }
    EXPECT_EQ(rowIdsOf(*list), (std::vector<uint32_t>{abcd[3], abcd[0], abcd[1], abcd[2]}));
    // A path recorded and not yet told (a list commit inside an open
    // handle) is told with the move and stays recorded for endCommit.
    manager->selectListItems(u"Crate\\Mix", {1});
    SmartPtr<ContentList> other = manager->createList(0, u"Other", false, String());
    other->insertEntry(manager->lookupEntry(ids[0]), -1, false, false, nullptr, 0);
    ContentCollectionMgr::CommitHandle handle;
    manager->beginCommit(handle);
    SmartPtr<ContentList> otherCopy = other->clone(false);
    // Applied but not yet told, because endCommit is still to come; this is what leaves a recorded
    // path behind.
    manager->applyListChange(handle, otherCopy);
    sink.lists.clear();
    EXPECT_TRUE(manager->moveSelectedListItems(u"Crate\\Mix", 0));
    // The set names Other, not the list that was moved in.
    EXPECT_EQ(sink.lists, (std::vector<std::set<String>>{{u"Other"}}));
    manager->endCommit(handle);
    EXPECT_EQ(sink.lists.back(), std::set<String>{u"Other"});

    // Duplicates: the path alone is told.
    list->insertEntry(manager->lookupEntry(ids[2]), -1, false, false, nullptr, 0);
    sink.lists.clear();
    // Keeps one row for each track, so five rows with c twice become four again.
    EXPECT_TRUE(manager->removeListDuplicates(u"Crate\\Mix"));
    EXPECT_EQ(list->rowCount(), 4);
    EXPECT_EQ(sink.lists, (std::vector<std::set<String>>{{u"Crate\\Mix"}}));

    // Unknown paths, folders and other threads: false, nobody told.
    const size_t told = sink.selections.size() + sink.lists.size();
    // A folder, a path without a node and the empty path are all refused in the same way.
    for (const char16_t* path : {u"Crate", u"Nope", u""}) {
        EXPECT_FALSE(manager->clearListSelection(path));
        EXPECT_FALSE(manager->selectListItems(path, {0}));
        EXPECT_FALSE(manager->setListSelection(path, 0, true));
        EXPECT_FALSE(manager->removeListDuplicates(path));
        EXPECT_FALSE(manager->moveSelectedListItems(path, 0));
    }
    bool any = false;
    onOtherThread([&] {
        // The chain stops at the first true, so a false result proves that all five calls ran and
        // were refused.
        any = manager->clearListSelection(u"Crate\\Mix") || manager->selectListItems(u"Crate\\Mix", {0}) ||
              manager->setListSelection(u"Crate\\Mix", 0, true) || manager->removeListDuplicates(u"Crate\\Mix") ||
              manager->moveSelectedListItems(u"Crate\\Mix", 0);
    });
    EXPECT_FALSE(any);
    EXPECT_EQ(sink.selections.size() + sink.lists.size(), told);
}

TEST_F(ManagerTest, ViewSettersReachTheLiveListOnTheOwnerThreadOnly)
{
    SmartPtr<ContentList> list = manager->createList(0, u"View", false, String());
    SearchExpression filter;
    // The filter goes in twice over: as the text shown and as the parsed expression, which the
    // caller has to prepare.
    ASSERT_TRUE(parseSearchExpression(u"$ARTIST = abba", filter));
    EXPECT_TRUE(manager->setListSortOrder(u"View", {{3, 1}, {1, 0}}));
    EXPECT_TRUE(manager->setListFilter(u"View", u"abba", 1, filter));
    EXPECT_TRUE(manager->setListViewPosition(u"View", {12, 34}));
    EXPECT_TRUE(manager->setListCursor(u"View", 2));
    // Read from the list itself: the setters changed the registered object directly, with no
    // commit in between.
    EXPECT_EQ(list->getViewState().sortOrder.size(), 2u);
    EXPECT_EQ(list->getFilterText(), u"abba");
    EXPECT_EQ(list->getViewState().filterField, 1);
    EXPECT_EQ(list->getViewState().viewPositionA, 12);
    EXPECT_EQ(list->getViewState().viewPositionB, 34);
    EXPECT_EQ(list->getCursor(), 2);

    // An unknown path is refused and does not create a list.
    EXPECT_FALSE(manager->setListSortOrder(u"Nope", {}));
    EXPECT_FALSE(manager->setListFilter(u"Nope", u"x", 0, filter));
    EXPECT_FALSE(manager->setListViewPosition(u"Nope", {1, 1}));
    EXPECT_FALSE(manager->setListCursor(u"Nope", 1));
    bool any = false;
    onOtherThread([&] {
        // Other values than those set above, so a setter that worked from this thread would show
        // in the checks below.
        any = manager->setListSortOrder(u"View", {}) || manager->setListFilter(u"View", u"x", 0, filter) ||
              manager->setListViewPosition(u"View", {1, 1}) || manager->setListCursor(u"View", 1);
    });
    EXPECT_FALSE(any);
    EXPECT_EQ(list->getCursor(), 2);
    EXPECT_EQ(list->getFilterText(), u"abba");
}

TEST_F(ManagerTest, PlayStateFlagsChangeOnTheOwnerThreadAndAreToldAtOnce)
{
    SmartPtr<ContentEntryTrack> live = stored("/m/a.mp3", "a");
    const uint32_t id = live->getLocationId();
    sink.entries.clear();
    // Sets two flags at once: 1 for played, plus 4, gives 5. Clearing played afterwards leaves the
    // 4, so the call touches just the bits it was given.
    EXPECT_TRUE(manager->updatePlayStateFlags(id, ContentEntryTrack::kPlayStatePlayed | 4, true));
    EXPECT_EQ(live->getPlayStateFlags(), 5u);
    EXPECT_TRUE(manager->updatePlayStateFlags(id, ContentEntryTrack::kPlayStatePlayed, false));
    EXPECT_EQ(live->getPlayStateFlags(), 4u);
    // Two calls with the same id: each change is told at once and not gathered until an endCommit.
    EXPECT_EQ(sink.entries, (std::vector<std::set<uint32_t>>{{id}, {id}}));

    bool elsewhere = true;
    onOtherThread([&] { elsewhere = manager->updatePlayStateFlags(id, 4, false); });
    EXPECT_FALSE(elsewhere);
    EXPECT_EQ(live->getPlayStateFlags(), 4u);
    // An id the collection does not hold changes nothing and is not told.
    EXPECT_FALSE(manager->updatePlayStateFlags(9999, 1, true));
    SmartPtr<ContentEntry> folder = makeEntry(&engine, ContentEntryTypeDir);
    static_cast<ContentEntryDir*>(folder.get())->setPath(path("/m/folder/"));
    ASSERT_TRUE(manager->commitChange(folder, 0));
    // Entries other than tracks have no play state, so a folder is refused even though it is
    // stored.
    EXPECT_FALSE(manager->updatePlayStateFlags(folder->getLocationId(), 1, true));
    // Two flag changes and the commit of the folder; the refused calls told nobody.
    EXPECT_EQ(sink.entries.size(), 3u);
}

TEST_F(ManagerTest, AManagerThatGoesRefusesForeignCommitsAndReleasesItsWaiters)
{
    SmartPtr<ContentEntryTrack> t = trackAt(&engine, "/m/a.mp3", "a");
    TestSupport::LogCapture log;

    // A caller waits for a queued commit when the last reference goes: the
    // destructor (run by the deletion pass) discards it and releases him.
    {
        SmartPtr<ContentCollectionMgr> going = ContentCollectionMgr::create(&engine, true);
        // The thread uses a plain pointer, because a counted reference of its own would keep the
        // manager from going.
        ContentCollectionMgr* raw = going.get();
        std::atomic<bool> queued{false};
        bool ended = true;
        std::thread waiter([&] {
            ContentCollectionMgr::CommitHandle handle;
            raw->beginCommit(handle);
            raw->applyChange(handle, t, 0);
            queued = true;
            ended = raw->endCommit(handle);
        });
        while (!queued.load()) std::this_thread::sleep_for(1ms);
        going.reset();
        // Dropping the last reference only puts the manager in line for deletion. This pass runs
        // the destructor, and it has to come before the join or the waiter would not be released.
        deleteQueuedObjects(false);
        waiter.join();
        EXPECT_FALSE(ended);
    }
    // Between the last release and the deletion no commit is taken: no pump
    // would ever apply it.
    {
        SmartPtr<ContentCollectionMgr> going = ContentCollectionMgr::create(&engine, true);
        ContentCollectionMgr* raw = going.get();
        // The object still exists until the pass at the end of this block, so the plain pointer
        // can be used in between.
        going.reset();
        bool applied = true, ended = true;
        int32_t lost = 0;
        onOtherThread([&] {
            ContentCollectionMgr::CommitHandle handle;
            raw->beginCommit(handle);
            // Refused at once and counted as lost, so endCommit does not wait for a pump that will
            // not come.
            applied = raw->applyChange(handle, t, 0);
            ended = raw->endCommit(handle);
            lost = handle.lost.load();
        });
        EXPECT_FALSE(applied);
        EXPECT_FALSE(ended);
        EXPECT_EQ(lost, 1);
        deleteQueuedObjects(false);
    }
    // One log covers both blocks: the discard comes from the first, the refusal from the second. A
    // refused change was not queued, so the second destructor has nothing to discard.
    EXPECT_EQ(log.count("WARNING: ContentCollectionMgr: 1 queued change(s) discarded without being applied"), 1u);
    EXPECT_EQ(log.count("WARNING: ContentCollectionMgr: a change handed in while the manager goes was refused"), 1u);
}

} // namespace
