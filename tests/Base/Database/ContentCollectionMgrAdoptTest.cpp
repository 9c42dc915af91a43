/*
 * Checks that handing a manager a whole batch of entries in one call leaves the same result as
 * committing and looking up each entry in turn. Two managers run on one engine and one location
 * registry, so a file has the same location id in both and their contents can be compared. The
 * peer takes the one-by-one road or supplies entries that already belong to a collection, while
 * the other manager adopts the batch. A sink records what that manager tells, and when.
 */
#include "Base/Database/ContentCollectionMgr.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "Base/Database/ContentList.h"
#include "tests/Base/Database/CollectionTestSupport.h"

using namespace CollectionTest;

namespace {

class ToldIds : public ContentCollectionMgrSink {
public:
    // One set is kept per call, so a test sees both how often the manager told and which ids each
    // notice carried.
    void onEntriesChanged(const std::set<uint32_t>& ids) override { told.push_back(ids); }
    std::vector<std::set<uint32_t>> told;
};

class AdoptTest : public ManagerFixture {
protected:
    void SetUp() override
    {
        ManagerFixture::SetUp();
        peer = ContentCollectionMgr::create(&engine, true);
        // Both get the same settings, so a difference in the final comparison can only come from
        // the way the entries went in.
        for (ContentCollectionMgr* m : {manager.get(), peer.get()}) {
            m->setOptionB(false);
            m->setCollectionListEnabled(true);
        }
        manager->addSink(&sink);
    }
    void TearDown() override
    {
        manager->removeSink(&sink);
        // The peer goes first because the base teardown also resets the engine hooks and destroys
        // the location registry.
        peer->clear(false);
        peer.reset();
        ManagerFixture::TearDown();
    }
    // Fresh tracks of no collection: two files, the first of them a second
    // time under another title (a row twice in a selection), and a gap.
    std::vector<SmartPtr<ContentEntry>> batch()
    {
        // Each call makes new track objects, so the two managers never hold the same entry, though
        // the ids agree.
        return {trackAt(&engine, "/m/a.mp3", "a"), trackAt(&engine, "/m/b.mp3", "b"), nullptr,
                trackAt(&engine, "/m/a.mp3", "a again")};
    }

    SmartPtr<ContentCollectionMgr> peer;
    ToldIds sink;
};

TEST_F(AdoptTest, StoresAsCommittingAndLookingUpEachInTurnWould)
{
    // The one-by-one road on the peer manager.
    std::vector<SmartPtr<ContentEntry>> oneByOne;
    ContentCollectionMgr::CommitHandle handle;
    peer->beginCommit(handle);
    for (const SmartPtr<ContentEntry>& e : batch()) {
        // The gap fails the null test and still adds an empty result, which keeps the indexes in
        // step with the batch.
        const bool in = e && peer->applyChange(handle, e, ContentCollectionMgr::CommitNoUpkeep |
                                                              ContentCollectionMgr::CommitAdopt);
        oneByOne.push_back(in ? peer->lookupEntry(e->getLocationId()) : SmartPtr<ContentEntry>());
    }
    peer->endCommit(handle);

    const std::vector<SmartPtr<ContentEntry>> entries = batch();
    std::vector<SmartPtr<ContentEntry>> stored;
    ASSERT_TRUE(manager->adoptEntries(entries, stored));
    ASSERT_EQ(stored.size(), entries.size());
    EXPECT_TRUE(sink.told.empty()) << "told at the end of the commit, not during it";
    // This commit applies nothing itself; ending it delivers the ids left pending by the adoption.
    manager->beginCommit(handle);
    manager->endCommit(handle);
    ASSERT_EQ(sink.told.size(), 1u);
    // Four rows give two ids: the gap has none, and the last row shares the first one's.
    EXPECT_EQ(sink.told[0], (std::set<uint32_t>{entries[0]->getLocationId(), entries[1]->getLocationId()}));

    EXPECT_EQ(stored[0].get(), entries[0].get()) << "a new track is stored itself";
    EXPECT_EQ(stored[1].get(), entries[1].get());
    EXPECT_FALSE(stored[2]);
    EXPECT_EQ(stored[3].get(), entries[0].get()) << "the same file again: the live entry, not a second one";
    EXPECT_EQ(manager->countEntries(), 2);
    for (size_t i = 0; i < stored.size(); ++i) {
        ASSERT_EQ(bool(stored[i]), bool(oneByOne[i])) << i;
        if (!stored[i]) continue;
        EXPECT_TRUE(stored[i]->equals(oneByOne[i])) << i;
        EXPECT_EQ(stored[i]->asTrack()->getTitle(), oneByOne[i]->asTrack()->getTitle()) << i;
        EXPECT_EQ(stored[i]->asTrack()->getChangedMask(), 0u) << i;
        EXPECT_EQ(stored[i]->getCommittedLocationId(), stored[i]->getLocationId()) << i;
        EXPECT_EQ(stored[i]->getCollection(), manager->getCollection().get()) << i;
    }
    // Rows 0 and 3 are one live entry, so the title "a" of row 0 has been replaced by the time it
    // is read here.
    EXPECT_EQ(stored[0]->asTrack()->getTitle(), String(u"a again")) << "the later row's values win";
    EXPECT_EQ(rowIdsOf(*manager->getSharedMember()), rowIdsOf(*peer->getSharedMember()));
}

TEST_F(AdoptTest, EntriesOfACollectionAreCopiedAndOtherThreadsAreRefused)
{
    SmartPtr<ContentEntryTrack> live = trackAt(&engine, "/m/c.mp3", "c");
    ASSERT_TRUE(peer->commitChange(live, 0));
    // A copy still of the peer's collection goes the ordinary way: stored as
    // a copy, the peer's entry untouched.
    const std::vector<SmartPtr<ContentEntry>> entries = {peer->lookupEntryCopy(live->getLocationId()),
                                                         trackAt(&engine, "/m/d.mp3", "d")};
    // Without a collection the entry would be stored itself, and the check for a separate copy
    // below would not hold.
    ASSERT_TRUE(entries[0]->getCollection());
    std::vector<SmartPtr<ContentEntry>> stored;
    ASSERT_TRUE(manager->adoptEntries(entries, stored));
    ASSERT_EQ(stored.size(), 2u);
    ASSERT_TRUE(stored[0] && stored[1]);
    EXPECT_NE(stored[0].get(), entries[0].get());
    EXPECT_EQ(stored[0]->asTrack()->getTitle(), String(u"c"));
    EXPECT_EQ(stored[0]->getCollection(), manager->getCollection().get());
    EXPECT_EQ(stored[1]->asTrack()->getTitle(), String(u"d"));
    EXPECT_EQ(stored[1]->asTrack()->getChangedMask(), 0u);
    EXPECT_EQ(peer->countEntries(), 1);

    // Both start at the opposite of what is expected, so the checks pass only if the thread really
    // set them.
    bool answer = true;
    size_t handedBack = 1;
    std::thread other([&] {
        std::vector<SmartPtr<ContentEntry>> elsewhere;
        answer = manager->adoptEntries({trackAt(&engine, "/m/e.mp3", "e")}, elsewhere);
        handedBack = elsewhere.size();
    });
    other.join();
    EXPECT_FALSE(answer);
    EXPECT_EQ(handedBack, 0u);
    EXPECT_EQ(manager->countEntries(), 2);
}

} // namespace
