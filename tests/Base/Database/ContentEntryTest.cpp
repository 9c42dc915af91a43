/*
 * Tests of collection entries, which come in two working kinds: tracks (1) and folders (2). The
 * tests build entries through the factory or the shared helpers, then check kind, location id,
 * equality, copying and cloning. Much of it concerns reference counts: an entry starts at 0, does
 * not count the collection it points to, and once released to 0 it waits in a queue until
 * deleteQueuedObjects runs. Tests that look at an object after its last release therefore first
 * assert that no deferred deletion is running, and drain the queue themselves at the end.
 */
#include "Base/Database/ContentEntry.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>

#include "Base/Database/ContentCollection.h"
#include "Base/Database/ContentCollectionMgr.h"
#include "Base/Database/ContentEntryTrack.h"
#include "tests/Base/Database/CollectionTestSupport.h"
#include "tests/support/LogCapture.h"

using namespace CollectionTest;

namespace {

// Callers keep the returned pointer for as long as they use the collection's manager, because a
// collection does not keep its manager alive.
SmartPtr<ContentCollectionMgr> makeManager(IAppBase* engine) { return ContentCollectionMgr::create(engine, true); }

class ContentEntryTest : public CollectionFixture {};

TEST(ContentEntryKinds, KindNamesInBothDirections)
{
    EXPECT_STREQ(entryTypeName(1), "TRACK");
    for (int32_t kind : {0, 2, 3, -1, 100}) EXPECT_STREQ(entryTypeName(kind), "???") << kind;

    struct Case {
        const char* narrow;
        const char16_t* wide;
        int32_t kind;
    };
    const Case cases[] = {
        {"TRACK", u"TRACK", 1},   {"track", u"track", 0},     {"Track", u"Track", 0}, {"TRACK ", u"TRACK ", 0},
        {" TRACK", u" TRACK", 0}, {"TRACKS", u"TRACKS", 0},   {"", u"", 0},           {"???", u"???", 0},
        {nullptr, nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.narrow ? c.narrow : "(null)");
        EXPECT_EQ(entryTypeFromName(c.narrow), c.kind);
        EXPECT_EQ(entryTypeFromName(c.wide), c.kind);
    }
}

TEST_F(ContentEntryTest, FactoryMakesTracksAndFoldersAndNothingElseWithoutKeepingTheCollection)
{
    SmartPtr<ContentCollectionMgr> manager = makeManager(&engine);
    SmartPtr<ContentCollection> collection = manager->getCollection();
    // The baseline for the checks below. The manager holds references of its own, so only a change
    // against this count says something about the entries.
    const int32_t collectionCount = collection->getRefCount();
    const FileName location = path("/home/dj/Music/a.mp3");

    for (int32_t kind : {0, 3, -1, 255}) {
        SCOPED_TRACE(kind);
        EXPECT_EQ(createContentEntry(&engine, kind, collection, location), nullptr);
        EXPECT_EQ(collection->getRefCount(), collectionCount);
        // The pointer starts out filled, so the check that it is empty afterwards proves that a
        // failed creation clears it instead of leaving the old entry in place.
        SmartPtr<ContentEntry> out = makeEntry(&engine, ContentEntryTypeTrack);
        EXPECT_FALSE(createContentEntryOfKind(out, &engine, kind, collection, location));
        EXPECT_FALSE(out);
        EXPECT_EQ(collection->getRefCount(), collectionCount);
    }

    // The plain factory returns a raw pointer with a count of 0. Whoever calls it has to wrap it,
    // or the entry is not freed.
    ContentEntry* track = createContentEntry(&engine, 1, collection, location);
    ASSERT_NE(track, nullptr);
    EXPECT_EQ(track->getRefCount(), 0); // the creator takes the first reference
    EXPECT_EQ(track->getType(), ContentEntryTypeTrack);
    EXPECT_TRUE(track->isType(1));
    EXPECT_FALSE(track->isType(2));
    EXPECT_FALSE(track->isType(0));
    EXPECT_EQ(track->getEngine(), &engine);
    EXPECT_EQ(track->getCollection(), collection.get());
    // The entry points to the collection without counting it, so an entry alone does not keep its
    // collection alive.
    EXPECT_EQ(collection->getRefCount(), collectionCount);
    EXPECT_EQ(track->getLocationId(), 0u);
    EXPECT_EQ(static_cast<ContentEntryTrack*>(track)->getHintFileName(), location);
    // Taking the first reference and dropping it moves the count from 0 to 1 and back to 0, which
    // is what hands the entry over for deletion. The raw pointer must not be used after this.
    RefPtr<ContentEntry>(track).reset();

    ContentEntry* dir = createContentEntry(&engine, 2, collection, location);
    ASSERT_NE(dir, nullptr);
    EXPECT_EQ(dir->getType(), ContentEntryTypeDir);
    EXPECT_TRUE(dir->isType(2));
    EXPECT_FALSE(dir->isType(1));
    // The location is not a folder's name: it starts unnamed.
    EXPECT_TRUE(static_cast<ContentEntryDir*>(dir)->getPathText().empty());
    EXPECT_EQ(dir->getLocationId(), 0u);
    RefPtr<ContentEntry>(dir).reset();

    SmartPtr<ContentEntry> held;
    // This form stores the entry in a counting pointer, so the count is 1 at once, where the raw
    // factory leaves it at 0.
    EXPECT_TRUE(createContentEntryOfKind(held, &engine, 1, collection, location));
    ASSERT_TRUE(held);
    EXPECT_EQ(held->getRefCount(), 1);
    EXPECT_EQ(collection->getRefCount(), collectionCount);
}

// A folder has no verified, present or changed state that can be cleared: the clearing calls leave
// the answers as they were, and even attribute numbers such as -1 and 1000 count as changed.
TEST_F(ContentEntryTest, FolderIsAlwaysVerifiedPresentAndChanged)
{
    SmartPtr<ContentEntry> dir = makeEntry(&engine, ContentEntryTypeDir);
    EXPECT_TRUE(dir->isVerified());
    EXPECT_TRUE(dir->isPresent());
    EXPECT_FALSE(dir->clearVerified());
    EXPECT_TRUE(dir->isVerified());
    dir->clearChangedAttributes();
    for (int32_t attribute : {0, 5, 6, 48, 53, 54, -1, 1000}) EXPECT_TRUE(dir->isAttributeChanged(attribute)) << attribute;
}

TEST_F(ContentEntryTest, FolderPathRegistersItsNameOnceAndAnEqualNameChangesNothing)
{
    LocationRegistry& registry = LocationRegistry::instance();
    SmartPtr<ContentEntry> entry = makeEntry(&engine, ContentEntryTypeDir);
    auto* dir = static_cast<ContentEntryDir*>(entry.get());

    const FileName music = path("/home/dj/Music/House/");
    EXPECT_TRUE(dir->setPath(music));
    const uint32_t id = dir->getLocationId();
    EXPECT_NE(id, 0u);
    // Adding the same name directly to the registry returns the id the folder got, which shows
    // that setPath takes its id from this shared registry.
    EXPECT_EQ(registry.addLocation(music), id);
    EXPECT_EQ(dir->getPathText(), W("/home/dj/Music/House/"));
    EXPECT_EQ(dir->getLocation(), music);

    // An equal name is not registered again and leaves the id alone, even
    // one that no longer matches the name.
    const uint32_t registered = registry.size();
    // A made-up id that the registry did not give for this name. If setPath registered the equal
    // name again, it would overwrite this value, so its survival proves that the call returned
    // early.
    dir->setLocationId(4711);
    // A separate copy of the name, so the comparison has to be by value and not by object. The
    // call still reports success although it changes nothing.
    EXPECT_TRUE(dir->setPath(FileName(music)));
    EXPECT_EQ(dir->getLocationId(), 4711u);
    EXPECT_EQ(registry.size(), registered);

    // A different name does go through the registry, and its id replaces the planted 4711.
    EXPECT_TRUE(dir->setPath(path("/home/dj/Music/Techno/")));
    EXPECT_NE(dir->getLocationId(), 4711u);
    EXPECT_EQ(dir->getLocation().fullPath(), W("/home/dj/Music/Techno/"));
}

// An entry carries two ids. setLocationId changes only the current one, and commitLocationId
// copies it to the committed one, so after 5 is committed and 9 is set the pair reads 9 and 5.
TEST_F(ContentEntryTest, LocationIdAndItsCommittedCopy)
{
    SmartPtr<ContentEntry> entry = makeEntry(&engine, ContentEntryTypeTrack);
    entry->setLocationId(5);
    EXPECT_EQ(entry->getLocationId(), 5u);
    EXPECT_EQ(entry->getCommittedLocationId(), 0u);
    entry->commitLocationId();
    EXPECT_EQ(entry->getCommittedLocationId(), 5u);
    // Setting and committing the same id a second time must leave both values at 5.
    entry->setLocationId(5);
    entry->commitLocationId();
    EXPECT_EQ(entry->getLocationId(), 5u);
    EXPECT_EQ(entry->getCommittedLocationId(), 5u);
    entry->setLocationId(9);
    EXPECT_EQ(entry->getCommittedLocationId(), 5u); // until committed
}

TEST_F(ContentEntryTest, EqualityOfTracksAndFolders)
{
    const FileName location = path("/home/dj/Music/same.mp3");
    SmartPtr<ContentEntryTrack> a = makeTrack(&engine, location);
    SmartPtr<ContentEntryTrack> b = makeTrack(&engine, location);
    // Both tracks register the same name and so share one location id. From here on only their
    // values can tell them apart.
    a->setLocation(location, String());
    b->setLocation(location, String());
    ASSERT_EQ(a->getLocationId(), b->getLocationId());
    a->setTitle(W("First"));
    b->setTitle(W("Second"));

    // equals takes a pointer to the base type, so the tracks are wrapped again. These pointers
    // share the tracks' own counts and do not create second owners.
    SmartPtr<ContentEntry> otherA(a.get()), otherB(b.get());
    // Naming the base class in the call switches off virtual dispatch. Through a plain call the
    // track's own, stricter comparison would answer.
    EXPECT_TRUE(a->ContentEntry::equals(otherB)); // the base rule: kind and id
    EXPECT_FALSE(a->equals(otherB));              // the track rule compares the values
    EXPECT_TRUE(a->equals(otherA));
    b->setTitle(W("First"));
    EXPECT_TRUE(a->equals(otherB));
    EXPECT_TRUE(b->equals(otherA));
    EXPECT_FALSE(a->equals(nullptr));

    // A folder under the same id is never equal to the track, either way round.
    SmartPtr<ContentEntry> dir = makeEntry(&engine, ContentEntryTypeDir);
    // With the ids made the same, the kind is the only difference left for the base rule to find.
    dir->setLocationId(a->getLocationId());
    EXPECT_FALSE(a->equals(dir));
    EXPECT_FALSE(a->ContentEntry::equals(dir));
    EXPECT_FALSE(dir->equals(otherA));

    SmartPtr<ContentEntry> otherDir = makeEntry(&engine, ContentEntryTypeDir);
    otherDir->setLocationId(a->getLocationId());
    EXPECT_TRUE(dir->equals(otherDir));
    // For two folders the id decides: one step away and they differ, although nothing else was
    // changed.
    otherDir->setLocationId(a->getLocationId() + 1);
    EXPECT_FALSE(dir->equals(otherDir));
}

TEST_F(ContentEntryTest, CopyToCopiesIdsAndOnlyIntoItsOwnKind)
{
    SmartPtr<ContentEntry> source = makeEntry(&engine, ContentEntryTypeDir);
    auto* dir = static_cast<ContentEntryDir*>(source.get());
    dir->setPath(path("/home/dj/Music/"));
    dir->commitLocationId();
    // If the registry gave the name id N, the source now has N committed and N + 100 current. The
    // two values must differ, or the checks below could not tell which id the target ended up
    // with.
    dir->setLocationId(dir->getLocationId() + 100); // committed and current differ

    SmartPtr<ContentEntry> target = makeEntry(&engine, ContentEntryTypeDir);
    EXPECT_TRUE(source->copyTo(target, false));
    EXPECT_EQ(static_cast<ContentEntryDir*>(target.get())->getPathText(), W("/home/dj/Music/"));
    // setPath gives the target the registry's id of the name, after the ids
    // were copied.
    EXPECT_EQ(target->getLocationId(), source->getCommittedLocationId());
    EXPECT_EQ(target->getCommittedLocationId(), source->getCommittedLocationId());

    SmartPtr<ContentEntry> track = makeEntry(&engine, ContentEntryTypeTrack);
    // A copy into the other kind is refused in both directions, and a null target is refused
    // rather than followed, whatever the second argument is.
    EXPECT_FALSE(source->copyTo(track, false));
    EXPECT_FALSE(track->copyTo(target, false));
    EXPECT_FALSE(source->copyTo(nullptr, false));
    EXPECT_FALSE(track->copyTo(nullptr, true));
}

TEST_F(ContentEntryTest, CloneMakesAnEqualEntryOfTheSameKindWithOneReference)
{
    SmartPtr<ContentCollectionMgr> manager = makeManager(&engine);
    // The entry gets a real collection so that the test can see the clone take over the same
    // pointer. The manager stays in scope for the whole test.
    SmartPtr<ContentEntry> entry = makeEntry(&engine, ContentEntryTypeTrack, FileName(), manager->getCollection());
    auto* track = static_cast<ContentEntryTrack*>(entry.get());
    track->setLocation(path("/home/dj/Music/Artist/Clone me.mp3"), W("VOLUME-1"));
    track->setArtist(W("Artist"));
    track->setAttr24Float(128.0f);
    ContentEntryTrackCue cue;
    cue.setStart(1000.0);
    track->insertCue(cue, false);

    SmartPtr<ContentEntry> copy = entry->clone();
    ASSERT_TRUE(copy);
    EXPECT_NE(copy.get(), entry.get());
    // The one reference is the returned pointer's own, so nothing inside clone still holds the new
    // entry.
    EXPECT_EQ(copy->getRefCount(), 1);
    EXPECT_EQ(copy->getType(), ContentEntryTypeTrack);
    EXPECT_EQ(copy->getCollection(), entry->getCollection());
    EXPECT_EQ(copy->getEngine(), &engine);
    EXPECT_TRUE(copy->equals(entry));
    EXPECT_EQ(static_cast<ContentEntryTrack*>(copy.get())->getVolumeId(), W("VOLUME-1"));

    SmartPtr<ContentEntry> dir = makeEntry(&engine, ContentEntryTypeDir);
    static_cast<ContentEntryDir*>(dir.get())->setPath(path("/home/dj/"));
    SmartPtr<ContentEntry> dirCopy = dir->clone();
    ASSERT_TRUE(dirCopy);
    EXPECT_EQ(dirCopy->getType(), ContentEntryTypeDir);
    EXPECT_TRUE(dirCopy->equals(dir));
    EXPECT_EQ(static_cast<ContentEntryDir*>(dirCopy.get())->getPathText(), W("/home/dj/"));
}

// A track whose copy into the new entry fails, remembering that entry.
class FailingCopyTrack : public ContentEntryTrack {
public:
    using ContentEntryTrack::ContentEntryTrack;
    // Keeps a raw pointer on purpose. A counting one would hold the new entry at 1 and hide
    // whether clone let go of it.
    bool copyTo(const SmartPtr<ContentEntry>& target, bool) const override
    {
        lastTarget = target.get();
        return false;
    }
    // Mutable because copyTo is const.
    mutable ContentEntry* lastTarget = nullptr;
};

TEST_F(ContentEntryTest, CloneWhoseCopyFailsGivesNullAndLeavesNoReference)
{
    SmartPtr<ContentCollectionMgr> manager = makeManager(&engine);
    SmartPtr<ContentCollection> collection = manager->getCollection();
    const int32_t collectionCount = collection->getRefCount();
    RefPtr<FailingCopyTrack> source(new FailingCopyTrack(&engine, collection.get(), FileName()));

    // With deferred deletion running, the released entry could be deleted before its count is read
    // below.
    ASSERT_FALSE(isDeferredDeletionRunning());
    EXPECT_FALSE(source->clone());
    ASSERT_NE(source->lastTarget, nullptr);
    // The new entry was released to 0 and waits for deletion (nothing
    // deletes it before deleteQueuedObjects runs).
    EXPECT_EQ(source->lastTarget->getRefCount(), 0);
    EXPECT_EQ(source->getRefCount(), 1);
    EXPECT_EQ(collection->getRefCount(), collectionCount);
    // Deletes the failed clone. lastTarget dangles from here on and must not be read.
    deleteQueuedObjects(false);
}

TEST_F(ContentEntryTest, ToTrackAndAsTrackWorkWithoutAReferenceAndOnlyForTracks)
{
    // Deliberately left unwrapped: the conversion has to work on an entry nobody holds yet. If
    // toTrack took and dropped a temporary reference, the count would fall back to 0 and the entry
    // would be released under the caller.
    ContentEntry* fresh = createContentEntry(&engine, 1, nullptr, FileName());
    ASSERT_EQ(fresh->getRefCount(), 0);
    SmartPtr<ContentEntryTrack> out;
    EXPECT_TRUE(fresh->toTrack(out));
    EXPECT_EQ(out.get(), fresh);
    EXPECT_EQ(fresh->getRefCount(), 1); // held by `out` alone

    SmartPtr<ContentEntryTrack> viaAs = fresh->asTrack();
    EXPECT_EQ(viaAs.get(), fresh);
    EXPECT_EQ(fresh->getRefCount(), 2);

    SmartPtr<ContentEntry> dir = makeEntry(&engine, ContentEntryTypeDir);
    // Starts as a copy of a valid pointer, to show that a failed toTrack leaves its output alone.
    // createContentEntryOfKind does the opposite and clears it.
    SmartPtr<ContentEntryTrack> untouched = out;
    EXPECT_FALSE(dir->toTrack(untouched));
    EXPECT_EQ(untouched.get(), fresh);
    EXPECT_FALSE(dir->asTrack());
    EXPECT_EQ(dir->getRefCount(), 1);
}

TEST_F(ContentEntryTest, ManagerOfAnEntryIsItsCollectionsWhileItLives)
{
    // Made without a collection, so there is no way to a manager and the answer is null.
    SmartPtr<ContentEntry> loose = makeEntry(&engine, ContentEntryTypeTrack);
    EXPECT_FALSE(loose->getManager());

    TestSupport::LogCapture log;
    // One reference, held by hand.
    ContentCollectionMgr* manager;
    {
        SmartPtr<ContentCollectionMgr> made = makeManager(&engine);
        manager = made.get();
        // Taken while `made` still holds the manager. When the block ends its reference goes and
        // exactly this one is left, so the test decides when the count reaches 0.
        manager->addRef(true);
    }
    ASSERT_EQ(manager->getRefCount(), 1);
    // Held separately so that the collection outlives its manager and can still be asked for it at
    // the end.
    SmartPtr<ContentCollection> collection = manager->getCollection();
    EXPECT_EQ(collection->getManager().get(), manager);
    SmartPtr<ContentEntry> entry = makeEntry(&engine, ContentEntryTypeTrack, FileName(), collection);
    {
        // getManager hands out a counted reference: the count goes from 1 to 2 while `found` lives
        // and back to 1 after the block.
        SmartPtr<ContentCollectionMgr> found = entry->getManager();
        EXPECT_EQ(found.get(), manager);
        EXPECT_EQ(manager->getRefCount(), 2);
    }
    EXPECT_EQ(manager->getRefCount(), 1);

    // The last reference goes: the manager waits for deletion and is not
    // handed out any more.
    ASSERT_FALSE(isDeferredDeletionRunning());
    // The count drops to 0 but the object stays in memory until the queue is drained, which is why
    // its count can still be read two lines on. A lookup in this state must return null, since
    // handing it out would revive an object already queued for deletion.
    manager->release();
    EXPECT_FALSE(entry->getManager());
    EXPECT_EQ(manager->getRefCount(), 0);
    deleteQueuedObjects(false);
    // Deleted: the collection, still held here, leads nowhere.
    EXPECT_FALSE(entry->getManager());
    EXPECT_FALSE(collection->getManager());
}

TEST_F(ContentEntryTest, CollectionLogsItsLifetimeAtDebugLevel)
{
    // Debug lines are written only at verbosity 4.
    VerboseLog log;
    ASSERT_TRUE(log.ready());
    ContentCollection* collection;
    {
        SmartPtr<ContentCollectionMgr> manager = makeManager(&engine);
        // Only the address is kept, for the log text. The collection is gone once the queue is
        // drained, so the pointer must not be followed.
        collection = manager->getCollection().get();
    }
    deleteQueuedObjects(false);
    // The longer text needs 24 characters before the address, up to 16 hex digits on a 64-bit
    // platform and 14 after it. With the terminator that is 55, so 64 is enough.
    char created[64], destroyed[64];
    std::snprintf(created, sizeof created, "DBG: ContentCollection (%" PRIxPTR "h) created !", uintptr_t(collection));
    std::snprintf(destroyed, sizeof destroyed, "DBG: ContentCollection (%" PRIxPTR "h) destroyed !",
                  uintptr_t(collection));
    EXPECT_EQ(log.count(created), 1u);
    EXPECT_EQ(log.count(destroyed), 1u);
}

} // namespace
