/*
 * Exercises a content collection through the manager that owns it, checking after each change that
 * the id map, the tables and the entries still agree. An entry goes in through storeEntry, which
 * as a rule keeps a copy and fills the tables from it; lookups by value and queries then read ids
 * from the tables and append the live entries to a list. Rekeying, removal and clearing are
 * followed from both sides, since a row left behind shows up as a wrong count or a false find. The
 * tests share one fixture, and tests at fixed ids build on a fixture derived from it. The last
 * test runs tracks through two managers side by side to compare copying with adopting.
 */
#include "Base/Database/ContentCollection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <vector>

#include "Base/Database/CollectionTableSet.h"
#include "Base/Database/ContentCollectionMgr.h"
#include "Base/Database/ContentList.h"
#include "Base/Database/SearchExpression.h"
#include "libs/gp/DateTime.h"
#include "tests/Base/Database/CollectionTestSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ScopedLocale.h"

using namespace CollectionTest;

namespace {

// Table numbers as textTable() takes them. The collection's counts, value lookups and change flags
// use the same numbering, in which 23 is an integer table and so gives no texts.
constexpr int32_t kArtistTable = 0;
constexpr int32_t kTitleTable = 1;
constexpr int32_t kCoverArtTable = 15;

// An entry of a kind the factory does not make.
class OddEntry : public ContentEntry {
public:
    OddEntry() : ContentEntry(nullptr, nullptr) {}
    EContentEntryTypes getType() const override { return EContentEntryTypes(3); }
    bool clearVerified() override { return false; }
    bool isVerified() const override { return true; }
    bool isPresent() const override { return true; }
    void clearChangedAttributes() override {}
    bool isAttributeChanged(int32_t) const override { return false; }
    bool matches(const SearchExpression*) const override { return false; }
};

// Holds the manager's own collection and an empty list for results. Tests reach the tables
// directly through text() to see what was indexed, apart from what the live entry says.
class ContentCollectionTest : public ManagerFixture {
protected:
    // The base goes first because both members are made from the manager.
    void SetUp() override
    {
        ManagerFixture::SetUp();
        collection = manager->getCollection();
        list = createContentList(&engine, 0, manager, 0, String());
    }
    // Lets go of the list and the collection before the base takes down its part, so the fixture
    // holds no reference to them past that point.
    void TearDown() override
    {
        list.reset();
        collection.reset();
        ManagerFixture::TearDown();
    }
    ContentCollection& c() { return *collection; }
    CollectionTextTable& text(int32_t k) { return *c().tables().textTable(k); }
    // Gives the live entry in the map, not a copy, so setting a value on the result changes the
    // stored track without touching the tables. Null for an unknown id.
    SmartPtr<ContentEntryTrack> storedTrack(uint32_t id)
    {
        const SmartPtr<ContentEntry>& entry = c().getEntry(id);
        return entry ? entry->asTrack() : nullptr;
    }
    // A loose track (no collection) with the artist.
    SmartPtr<ContentEntryTrack> track(std::string_view file, std::string_view title, std::string_view artist = "")
    {
        // The same path gives the same location id. Tests rely on this to make a second version of
        // a stored track and store it over the first.
        SmartPtr<ContentEntryTrack> t = trackAt(&engine, file, title);
        if (!artist.empty()) t->setArtist(W(artist));
        return t;
    }

    // The same object the manager works on, so removals made by the manager show here too.
    SmartPtr<ContentCollection> collection;
    // Lookups and queries append to it, so a test that searches more than once has to clear it in
    // between.
    SmartPtr<ContentList> list;
};

TEST_F(ContentCollectionTest, ANewIdIsStoredAsAnOwnCopyAndIndexedEvenWithoutUpdate)
{
    SmartPtr<ContentEntryTrack> source = track("/m/a.mp3", "First", "Alpha");
    const uint32_t id = source->getLocationId();
    // Update is false here, and the entry is stored all the same: the flag only matters once the
    // id is known.
    EXPECT_TRUE(c().storeEntry(source, false, false, false));
    SmartPtr<ContentEntryTrack> stored = storedTrack(id);
    ASSERT_TRUE(stored);
    EXPECT_NE(stored.get(), source.get());
    EXPECT_EQ(stored->getCollection(), collection.get());
    EXPECT_EQ(stored->getLocationId(), id);
    EXPECT_EQ(stored->getTitle(), u"First");
    EXPECT_EQ(text(kArtistTable).get(id), u"Alpha");
    // The source stays outside the collection, so it can be edited and stored again below.
    EXPECT_EQ(source->getCollection(), nullptr);

    // A known id without update: nothing changes, and the answer is true.
    source->setTitle(u"Second");
    // True means that nothing failed, not that something was written.
    EXPECT_TRUE(c().storeEntry(source, false, false, false));
    EXPECT_EQ(stored->getTitle(), u"First");
    EXPECT_EQ(text(kTitleTable).get(id), u"First");
    // With update the values and the tables follow.
    EXPECT_TRUE(c().storeEntry(source, true, false, false));
    EXPECT_EQ(stored->getTitle(), u"Second");
    EXPECT_EQ(text(kTitleTable).get(id), u"Second");

    EXPECT_FALSE(c().storeEntry(nullptr, true, false, false));
}

TEST_F(ContentCollectionTest, OnlyChangedAttributesComeFromAnEntryOfTheSameManager)
{
    // The source has no collection, so this first store takes title, artist and genre whole.
    SmartPtr<ContentEntryTrack> source = track("/m/a.mp3", "Title", "Artist");
    source->setGenre(u"House");
    const uint32_t id = source->getLocationId();
    ASSERT_TRUE(c().storeEntry(source, true, false, false));

    // A copy of the stored entry belongs to this manager: only what is
    // marked is copied.
    SmartPtr<ContentEntryTrack> ours = storedTrack(id)->clone()->asTrack();
    // Techno is set and its mark then cleared, so of the two edits only the title is still marked
    // when the copy is stored. The genre must stay House although the copy itself says Techno.
    ours->setGenre(u"Techno");
    ours->clearChangedAttributes();
    ours->setTitle(u"New title");
    ASSERT_TRUE(c().storeEntry(ours, true, false, false));
    EXPECT_EQ(storedTrack(id)->getTitle(), u"New title");
    EXPECT_EQ(storedTrack(id)->getGenre(), u"House");

    // An entry of no collection (or another) copies everything.
    SmartPtr<ContentEntryTrack> loose = track("/m/a.mp3", "Loose", "Artist");
    loose->setGenre(u"Disco");
    // With the marks cleared, nothing says that the title or the genre changed. Both must arrive
    // anyway, which shows that marks are not consulted for an entry from outside.
    loose->clearChangedAttributes();
    ASSERT_TRUE(c().storeEntry(loose, true, false, false));
    EXPECT_EQ(storedTrack(id)->getTitle(), u"Loose");
    EXPECT_EQ(storedTrack(id)->getGenre(), u"Disco");
}

TEST_F(ContentCollectionTest, CoverArtOnlyCopiesTheCoverArtAndIndexesTheWholeTrack)
{
    SmartPtr<ContentEntryTrack> source = track("/m/a.mp3", "Title", "Artist");
    const uint32_t id = source->getLocationId();
    ASSERT_TRUE(c().storeEntry(source, true, false, false));
    // The live track changed without being indexed.
    storedTrack(id)->setArtist(u"Edited live");
    // A setter on the live track does not index by itself; the table keeps the old artist until
    // the next store.
    ASSERT_EQ(text(kArtistTable).get(id), u"Artist");

    // Same path, hence same id. The other title and artist are there to show that they are left
    // behind when only the cover art is asked for.
    SmartPtr<ContentEntryTrack> update = track("/m/a.mp3", "Other title", "Other artist");
    update->setCoverArtId(u"ab/cd");
    EXPECT_TRUE(c().storeEntry(update, true, false, true));
    SmartPtr<ContentEntryTrack> stored = storedTrack(id);
    EXPECT_EQ(stored->getCoverArtId(), u"ab/cd");
    EXPECT_EQ(stored->getTitle(), u"Title");
    EXPECT_EQ(text(kCoverArtTable).get(id), u"ab/cd");
    // The row comes from the stored track and not from the update: the artist edited live gets in,
    // while "Other artist" reaches neither the track nor the table.
    EXPECT_EQ(text(kArtistTable).get(id), u"Edited live");
}

TEST_F(ContentCollectionTest, StampsTodayAsImportDate)
{
    SmartPtr<ContentEntryTrack> source = track("/m/a.mp3", "Title");
    ASSERT_TRUE(c().storeEntry(source, true, true, false));
    Hcy::GP::DateTime today;
    Hcy::GP::DateTime::now(today);
    const int32_t packed = storedTrack(source->getLocationId())->getImportDatePacked();
    // The date is kept as one packed number of year, month and day. The integer table must hold
    // the same number as the track, so the stamp has to be set before the track is indexed.
    EXPECT_EQ(packed, Hcy::GP::DateTime::dateKey(today.year, today.month, today.day));
    EXPECT_EQ(c().tables().indexedTable(23).integer()->get(source->getLocationId()), packed);
}

TEST_F(ContentCollectionTest, FoldersEnterTheMapAndNoTable)
{
    SmartPtr<ContentEntry> folder = makeEntry(&engine, ContentEntryTypeDir);
    static_cast<ContentEntryDir*>(folder.get())->setPath(path("/m/folder/"));
    const uint32_t id = folder->getLocationId();
    // The id comes from the path set above. Zero would mean that the folder got none, and the
    // lookups below would prove nothing.
    ASSERT_NE(id, 0u);
    // An import date is asked for as well, yet the loop below expects no row for the folder even
    // in the table of import dates.
    EXPECT_TRUE(c().storeEntry(folder, true, true, false));
    ASSERT_TRUE(c().getEntry(id));
    EXPECT_TRUE(c().getEntry(id)->isType(ContentEntryTypeDir));
    for (int32_t k = 0; k < CollectionTableSet::kIndexedTables; ++k)
        EXPECT_FALSE(c().tables().indexedTable(k).contains(id)) << k;

    // A kind the factory does not make stores nothing, and that is no
    // failure.
    RefPtr<OddEntry> odd(new OddEntry);
    // No other entry here is given this id, so contains(77) tells whether this one was stored.
    odd->setLocationId(77);
    EXPECT_TRUE(c().storeEntry(SmartPtr<ContentEntry>(odd.get()), true, false, false));
    EXPECT_FALSE(c().contains(77));
}

TEST_F(ContentCollectionTest, RemovingLetsTheEntryGoOnce)
{
    SmartPtr<ContentEntryTrack> source = track("/m/a.mp3", "Title", "Abba");
    const uint32_t id = source->getLocationId();
    ASSERT_TRUE(c().storeEntry(source, true, false, false));
    // Keeps the entry alive past its removal, so that its link to the collection can still be
    // looked at.
    SmartPtr<ContentEntry> held = c().getEntry(id);
    EXPECT_TRUE(c().removeEntry(id));
    EXPECT_FALSE(c().contains(id));
    EXPECT_FALSE(c().getEntry(id));
    // Whoever still holds a removed entry must not reach the collection through it.
    EXPECT_EQ(held->getCollection(), nullptr);
    EXPECT_FALSE(text(kArtistTable).contains(id));
    // False tells the caller that there was nothing to remove, whether the id was once known or
    // not.
    EXPECT_FALSE(c().removeEntry(id));
    EXPECT_FALSE(c().removeEntry(12345));
}

// Entries at the fixed ids 5 and 9.
class RekeyTest : public ContentCollectionTest {
protected:
    // Sets the id by hand instead of deriving it from a path, so tests can choose which ids are
    // free or taken. Returns the stored copy, not the track built here.
    SmartPtr<ContentEntryTrack> storeAt(uint32_t id, std::string_view artist)
    {
        SmartPtr<ContentEntryTrack> t = makeTrack(&engine);
        t->setLocationId(id);
        t->setArtist(W(artist));
        EXPECT_TRUE(c().storeEntry(t, true, false, false));
        return storedTrack(id);
    }
    // Counts rows of the artist table, not entries of the map, so a row left under an old id shows
    // up here. A value without rows counts as 0.
    int32_t countOf(const char16_t* artist)
    {
        std::map<String, int32_t> counts;
        c().collectValueCounts(kArtistTable, counts);
        auto found = counts.find(artist);
        return found == counts.end() ? 0 : found->second;
    }
};

TEST_F(RekeyTest, ToAFreeIdTheEntryMovesAndItsOldValuesLeaveTheTables)
{
    SmartPtr<ContentEntryTrack> five = storeAt(5, "Moved");
    ASSERT_EQ(countOf(u"Moved"), 1);
    c().rekeyEntry(5, 9);
    EXPECT_FALSE(c().contains(5));
    // The map hands over the very same object; rekeying makes no copy.
    EXPECT_EQ(c().getEntry(9).get(), five.get());
    // Nothing is left under the old id: no inflated count, no find that is
    // not there.
    EXPECT_EQ(countOf(u"Moved"), 0);
    // The table lookup ignores case, so "moved" would find a row left under 5.
    EXPECT_FALSE(c().addEntriesWithValue(kArtistTable, u"moved", *list));
    EXPECT_EQ(list->rowCount(), 0);

    // Stored under its new id, it is indexed there.
    five->setLocationId(9);
    // The entry is stored over itself, so there are no new values to take; the call serves to put
    // its rows back into the tables, now under 9.
    ASSERT_TRUE(c().storeEntry(five, true, false, false));
    EXPECT_EQ(countOf(u"Moved"), 1);
    EXPECT_TRUE(c().addEntriesWithValue(kArtistTable, u"moved", *list));
    EXPECT_EQ(rowIdsOf(*list), std::vector<uint32_t>{9});
}

TEST_F(RekeyTest, ToATakenIdTheManagerRemovesTheOldEntry)
{
    SmartPtr<ContentEntryTrack> five = storeAt(5, "Old");
    SmartPtr<ContentEntryTrack> nine = storeAt(9, "Kept");
    list->insertEntry(five, -1, false, false, nullptr, 0);
    list->insertEntry(nine, -1, false, false, nullptr, 0);
    // Made by the manager, unlike the fixture's list, which is why the removal is expected to
    // reach it.
    SmartPtr<ContentList> registered = manager->createList(0, u"Mine", false, String());
    registered->insertEntry(five, -1, false, false, nullptr, 0);

    c().rekeyEntry(5, 9);
    EXPECT_FALSE(c().contains(5));
    // The entry already at the target wins and keeps its own values. Nothing is merged from the
    // one that was to move.
    EXPECT_EQ(c().getEntry(9).get(), nine.get());
    EXPECT_EQ(nine->getArtist(), u"Kept");
    EXPECT_EQ(countOf(u"Old"), 0);
    // The manager's removal reaches its registered lists.
    EXPECT_EQ(registered->rowCount(), 0);
}

TEST_F(RekeyTest, AnUnknownIdIsACheckFailureAndChangesNothing)
{
    storeAt(9, "Nine");
    TestSupport::LogCapture log;
    c().rekeyEntry(5, 9);
    // The whole message is compared, number included, so a change to that text has to be made here
    // too.
    EXPECT_EQ(log.count("ERROR: RTCheck failed: ..\\Base\\Database\\ContentCollection (300) !"), 1u);
    EXPECT_TRUE(c().contains(9));
    EXPECT_EQ(countOf(u"Nine"), 1);
}

// Lookups by id answer from an index kept beside the map: after every kind
// of change, single and bulk lookups see exactly what the map holds.
TEST_F(RekeyTest, LookupsFollowStoresRemovalsRekeysAndClear)
{
    // Mixes stored and unknown ids, out of order and with 5 and 9 twice. Bulk answers are matched
    // by position, so a repeated id must be answered at both of its places.
    const std::vector<uint32_t> ids = {0, 3, 5, 9, 12, 40000, 5, 9};
    const auto expectStored = [&](std::initializer_list<uint32_t> stored) {
        // The filler is neither null nor a real entry and is only compared. A place the callback
        // skips keeps it and fails below, so unknown ids must be reported too, with null.
        std::vector<const ContentEntry*> bulk(ids.size(), reinterpret_cast<const ContentEntry*>(1));
        c().readEntries(ids, [&](size_t i, const ContentEntry* entry) { bulk[i] = entry; });
        for (size_t i = 0; i < ids.size(); ++i) {
            const bool in = std::find(stored.begin(), stored.end(), ids[i]) != stored.end();
            SCOPED_TRACE(ids[i]);
            EXPECT_EQ(c().contains(ids[i]), in);
            EXPECT_EQ(bool(c().getEntry(ids[i])), in);
            EXPECT_EQ(bulk[i], c().getEntry(ids[i]).get());
        }
    };
    storeAt(5, "Five");
    storeAt(9, "Nine");
    expectStored({5, 9});
    c().rekeyEntry(5, 12);
    expectStored({9, 12});
    EXPECT_EQ(c().getEntry(12)->getLocationId(), 5u); // moved, not yet re-stored
    c().removeEntry(9);
    expectStored({12});
    // One id below those held and one far above, so the index has to take in entries at either end
    // and across a wide gap.
    storeAt(3, "Three");
    storeAt(40000, "Far");
    expectStored({3, 12, 40000});
    c().clear();
    expectStored({});
    // Id 9 was stored, removed and cleared away before; storing it again must bring back just that
    // one.
    storeAt(9, "Again");
    expectStored({9});
}

TEST_F(ContentCollectionTest, EntriesWithAValueIgnoreCaseAndComeInIdOrder)
{
    // Gathered in the order of storing but compared with a result in id order, so the test counts
    // on each new path getting a higher id.
    std::vector<uint32_t> abba;
    // "Abbas" must stay out: the whole value has to match, not just its beginning.
    for (const char* artist : {"ABBA", "Queen", "Abba", "Abbas"}) {
        SmartPtr<ContentEntryTrack> t = track(std::string("/m/") + artist + ".mp3", "t", artist);
        ASSERT_TRUE(c().storeEntry(t, true, false, false));
        if (std::string_view(artist) == "ABBA" || std::string_view(artist) == "Abba") abba.push_back(t->getLocationId());
    }
    EXPECT_TRUE(c().addEntriesWithValue(kArtistTable, u"abba", *list));
    EXPECT_EQ(rowIdsOf(*list), abba);

    // Ids the table holds and the map does not: found, nothing appended.
    list->clear();
    c().tables().textTable(kArtistTable)->set(999, u"Ghost");
    // The answer says whether the table knows the value, not whether rows were added, so a caller
    // cannot take true as a sign of a longer list.
    EXPECT_TRUE(c().addEntriesWithValue(kArtistTable, u"ghost", *list));
    EXPECT_EQ(list->rowCount(), 0);
    EXPECT_FALSE(c().addEntriesWithValue(kArtistTable, u"nobody", *list));
    // Only text tables hold texts.
    for (int32_t k : {23, 45, 50, -1}) EXPECT_FALSE(c().addEntriesWithValue(k, u"abba", *list)) << k;
}

TEST_F(ContentCollectionTest, QueryAppendsLiveEntriesInIdOrder)
{
    std::vector<uint32_t> all, matching;
    for (const char* title : {"One love", "Two", "Three love", "Four"}) {
        SmartPtr<ContentEntryTrack> t = track(std::string("/m/") + title + ".mp3", title);
        ASSERT_TRUE(c().storeEntry(t, true, false, false));
        all.push_back(t->getLocationId());
        if (std::string_view(title).find("love") != std::string_view::npos) matching.push_back(t->getLocationId());
    }
    // An expression with nothing in it matches every stored track.
    SearchExpression everything;
    c().query(everything, *list);
    EXPECT_EQ(rowIdsOf(*list), all);

    list->clear();
    SearchExpression love;
    ASSERT_TRUE(parseSearchExpression(u"love", love));
    c().query(love, *list);
    EXPECT_EQ(rowIdsOf(*list), matching);

    // A table id the map does not hold is skipped.
    list->clear();
    // The planted title would match the search, so only the missing map entry keeps 999 out of the
    // result.
    c().tables().textTable(kTitleTable)->set(999, u"Ghost love");
    c().query(love, *list);
    EXPECT_EQ(rowIdsOf(*list), matching);
}

TEST_F(ContentCollectionTest, AnEditedTrackIsFoundByItsNewTextsOnly)
{
    // The search reads upper-cased copies the tables keep of every value:
    // an edit stored over the track must replace them, in every case and
    // script, not add to them.
    TestSupport::ScopedLocale locale{"en_US"};
    SmartPtr<ContentEntryTrack> t = track("/m/a.mp3", "Old Love Song", "Zo\xC3\xAB");
    ASSERT_TRUE(c().storeEntry(t, true, false, false));
    // Has none of the searched words, so it turns up only in the last check, where titles without
    // "dawn" are wanted.
    SmartPtr<ContentEntryTrack> other = track("/m/b.mp3", "Other", "Someone");
    ASSERT_TRUE(c().storeEntry(other, true, false, false));
    const uint32_t id = t->getLocationId();
    // Parses the text, empties the list because query appends, and returns the matching ids. A
    // text that does not parse fails the test at once instead of passing as an empty result.
    const auto found = [&](const char* search) {
        SearchExpression first;
        EXPECT_TRUE(parseSearchExpression(W(search), first)) << search;
        list->clear();
        c().query(first, *list);
        return rowIdsOf(*list);
    };
    const std::vector<uint32_t> onlyIt{id}, none;
    EXPECT_EQ(found("love"), onlyIt);
    EXPECT_EQ(found("zo\xC3\xAB"), onlyIt);

    // Same path as the first track, so it replaces that one. The title starts with an accented
    // letter to cover case folding beyond ASCII.
    SmartPtr<ContentEntryTrack> edited = track("/m/a.mp3", "\xC3\xA9t\xC3\xA9 Dawn", "Zed");
    ASSERT_EQ(edited->getLocationId(), id);
    ASSERT_TRUE(c().storeEntry(edited, true, false, false));
    for (const char* search :
         {"dawn", "DAWN", "\xC3\xA9t\xC3\xA9", "\xC3\x89T\xC3\x89", "$TITLE = dawn", "$ARTIST == zed"})
        EXPECT_EQ(found(search), onlyIt) << search;
    // The old title and artist are tried as plain words and by field, since a leftover upper-cased
    // copy might answer only one of the two.
    for (const char* search : {"love", "old", "zo\xC3\xAB", "$TITLE = love", "$ARTIST == zo\xC3\xAB"})
        EXPECT_EQ(found(search), none) << search;
    // Emptied: found by the empty title, no longer by its words.
    SmartPtr<ContentEntryTrack> emptied = track("/m/a.mp3", "", "Zed");
    emptied->setTitle(String());
    ASSERT_TRUE(c().storeEntry(emptied, true, false, false));
    EXPECT_EQ(found("$TITLE = \"\""), onlyIt);
    EXPECT_EQ(found("dawn"), none);
    // Both titles lack "dawn", the emptied one included. Rows come in id order, and min and max
    // spare the test from assuming which path got the lower id.
    EXPECT_EQ(found("$TITLE <> dawn"), (std::vector<uint32_t>{std::min(id, other->getLocationId()),
                                                              std::max(id, other->getLocationId())}));
}

TEST_F(ContentCollectionTest, ValueCountsAndChangedFlags)
{
    for (int i = 0; i < 3; ++i) {
        SmartPtr<ContentEntryTrack> t = track("/m/" + std::to_string(i) + ".mp3", "t", i < 2 ? "Same" : "Other");
        ASSERT_TRUE(c().storeEntry(t, true, false, false));
    }
    // The empty default, "Same" and "Other".
    EXPECT_EQ(c().countValues(kArtistTable), 3);
    EXPECT_EQ(c().countValues(50), 0);
    EXPECT_EQ(c().countValues(-1), 0);
    std::map<String, int32_t> counts;
    c().collectValueCounts(kArtistTable, counts);
    EXPECT_EQ(counts[u"Same"], 2);
    EXPECT_EQ(counts[u"Other"], 1);
    std::map<String, int32_t> none;
    // Table 23 holds integers, so the map is left empty.
    c().collectValueCounts(23, none);
    EXPECT_TRUE(none.empty());

    // Taking the flag also resets it: the first call reports the stores above, the second finds
    // nothing new. A number outside the tables answers false.
    EXPECT_TRUE(c().takeTableChanged(kArtistTable));
    EXPECT_FALSE(c().takeTableChanged(kArtistTable));
    EXPECT_FALSE(c().takeTableChanged(99));

    c().setKeyIndexing(true);
    EXPECT_TRUE(c().tables().isKeyIndexing());
}

TEST_F(ContentCollectionTest, ClearLetsEveryEntryGoAndStaysUsable)
{
    SmartPtr<ContentEntryTrack> source = track("/m/a.mp3", "Title", "Artist");
    ASSERT_TRUE(c().storeEntry(source, true, false, false));
    SmartPtr<ContentEntry> held = c().getEntry(source->getLocationId());
    EXPECT_TRUE(c().clear());
    EXPECT_EQ(c().size(), 0u);
    EXPECT_EQ(held->getCollection(), nullptr);
    // Zero and not one: after clearing, even the empty default is no longer counted.
    EXPECT_EQ(c().countValues(kArtistTable), 0);
    // The source was only copied the first time and still has no collection, so it can be stored
    // again as it is.
    ASSERT_TRUE(c().storeEntry(source, true, false, false));
    EXPECT_EQ(c().size(), 1u);
    EXPECT_EQ(text(kArtistTable).get(source->getLocationId()), u"Artist");
}

} // namespace

TEST_F(ContentCollectionTest, AnAdoptedTrackIsStoredAsTheCopyWouldHaveBeen)
{
    // Each variant made twice alike: one copied into the fixture's
    // collection, one adopted by a second manager's.
    struct Variant {
        const char* name;
        // Run twice for each variant, so it has to build a new object with equal values on every
        // call.
        std::function<SmartPtr<ContentEntryTrack>()> make;
    };
    // Sets a location but no title, so the first variant goes in with just what setLocation gives
    // it.
    const auto located = [this](const char* file) {
        SmartPtr<ContentEntryTrack> t = makeTrack(&engine, path("/kxl/collection.kxl"));
        t->setLocation(path(file), String());
        return t;
    };
    const Variant variants[] = {
        {"named after its file", [&] { return located("/m/named.mp3"); }},
        {"every kind of value",
         [&] {
             SmartPtr<ContentEntryTrack> t = located("/m/full.mp3");
             t->setTitle(u"Title");
             t->setArtist(u"Artist");
             t->setGenre(u"House");
             t->setIsrc(u"GBAAA0000001");
             t->setAttr51Text(u"Original");
             ByteKey256 key;
             key.setByte(3, 7);
             t->setAudioId(key);
             t->setAttr52Key(key);
             t->setModifiedDate(20240102);
             t->setBitrate(320000);
             t->setAttr24Float(128.0f);
             // NaN is unequal even to itself, so it brings out any copy or comparison that leans
             // on plain equality.
             t->setBpmTransientCoherence(std::nanf(""));
             t->setUnitFloat(0.5f);
             t->setPeakDb(-0.5f);
             t->setAnalyzedDb(-7.0f);
             t->setPlayTime(300);
             t->setRanking(0);
             t->setFlags(ContentEntryTrack::kFlagStripe);
             t->setFileSize(1234);
             t->setColor(2);
             t->setAttr49Float(4.0f);
             t->setAttr53State(0);
             for (int i = 0; i < 3; ++i) t->appendCueForReading().setName(W("cue " + std::to_string(i)));
             t->setTagsInSync(true);
             return t;
         }},
        {"values set and set back",
         [&] {
             // Genre and play count end up empty and zero, but their setters have run. The changed
             // marks this leaves must come out the same by either way of storing.
             SmartPtr<ContentEntryTrack> t = located("/m/back.mp3");
             t->setGenre(u"Disco");
             t->setGenre(u"");
             t->setPlayCount(3);
             t->setPlayCount(0);
             t->setTitle(u"back");
             return t;
         }},
        {"without a location",
         [&] {
             // No location is set, so the id is whatever a new track carries. Both collections
             // must still find the track by it.
             SmartPtr<ContentEntryTrack> t = makeTrack(&engine, path("/kxl/collection.kxl"));
             t->setTitle(u"Nowhere");
             return t;
         }},
    };
    // A second manager brings its own map and tables, so both tracks of a variant can be stored
    // under the same id without meeting.
    SmartPtr<ContentCollectionMgr> other = ContentCollectionMgr::create(&engine, true);
    ContentCollection& adopting = *other->getCollection();
    for (const Variant& v : variants) {
        SCOPED_TRACE(v.name);
        SmartPtr<ContentEntryTrack> source = v.make(), own = v.make();
        const uint32_t id = source->getLocationId();
        ASSERT_TRUE(c().storeEntry(source, true, false, false));
        // The last argument asks the collection to keep the object itself instead of a copy.
        ASSERT_TRUE(adopting.storeEntry(own, true, false, false, true));
        SmartPtr<ContentEntryTrack> copy = storedTrack(id);
        SmartPtr<ContentEntryTrack> adopted = adopting.getEntry(id)->asTrack();
        EXPECT_EQ(adopted.get(), own.get());
        EXPECT_NE(copy.get(), source.get());
        EXPECT_EQ(adopted->getCollection(), &adopting);
        // The marks decide what a later store takes from an entry of this manager, so an adopted
        // track must not carry more or fewer of them than a copy.
        EXPECT_EQ(adopted->getChangedMask(), copy->getChangedMask());
        EXPECT_EQ(adopted->areTagsInSync(), copy->areTagsInSync());
        EXPECT_TRUE(adopted->equals(SmartPtr<ContentEntry>(copy.get())));
        EXPECT_EQ(adopted->getTitle(), copy->getTitle());
        EXPECT_EQ(adopted->getHintFileName().fullPath(), copy->getHintFileName().fullPath());
        EXPECT_EQ(adopted->getVolumeId(), copy->getVolumeId());
        EXPECT_EQ(adopted->getCues(), copy->getCues());
        for (int32_t k = 0; k < CollectionTableSet::kIndexedTables; ++k) {
            EXPECT_EQ(adopting.tables().indexedTable(k).contains(id), c().tables().indexedTable(k).contains(id)) << k;
            // Variants pile up in both collections, so the counts compared here cover all those
            // stored so far, not just the current one.
            EXPECT_EQ(adopting.countValues(k), c().countValues(k)) << k;
        }
        // Equal counts could hide different texts, so the text tables are compared by value as
        // well.
        for (int32_t k = 0; k < CollectionTableSet::kTextTables; ++k)
            EXPECT_EQ(adopting.tables().textTable(k)->get(id), c().tables().textTable(k)->get(id)) << k;
    }

    // A track that belongs to a collection already is copied all the same.
    SmartPtr<ContentEntryTrack> stored = storedTrack(variants[0].make()->getLocationId());
    // A clone keeps its link to the collection, as the next line makes sure. That link is what
    // rules out adoption; the new path then gives it an id of its own.
    SmartPtr<ContentEntryTrack> moved = stored->clone()->asTrack();
    ASSERT_TRUE(moved->getCollection());
    moved->setLocation(path("/m/elsewhere.mp3"), String());
    ASSERT_TRUE(c().storeEntry(moved, true, false, false, true));
    EXPECT_NE(storedTrack(moved->getLocationId()).get(), moved.get());
    // The fixture knows nothing of the second manager, so it is emptied here.
    other->clear(false);
}
