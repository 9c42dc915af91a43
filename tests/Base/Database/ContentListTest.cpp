/*
 * Checks a plain content list against small, hand-traceable row patterns: inserting, removing,
 * moving, selecting, copying, totals and view state. The fixture makes one list beside a manager
 * and stands one-letter tracks in for entries, so the rows read as a string such as "abacde" and a
 * test compares strings. After most row changes a helper rebuilds the id-to-rows index from the
 * rows and compares it with the list's own. The list is made by the factory and not registered
 * with the manager, so entries leaving the collection leave their rows behind, and several tests
 * depend on that. Two tests with fixed random seeds compare two lists that must end up equal by
 * different routes.
 */
#include "Base/Database/ContentList.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Base/Database/ContentCollection.h"
#include "Base/Database/ContentCollectionMgr.h"
#include "libs/tkl/EditValue.h"
#include "tests/Base/Database/CollectionTestSupport.h"

using namespace CollectionTest;

namespace {

// Records what the manager tells.
class ListTestSink : public ContentCollectionMgrSink {
public:
    // One set is stored per call, so the vector's size tells how often the manager spoke and each
    // element which ids it named.
    void onEntriesChanged(const std::set<uint32_t>& ids) override { entryCalls.push_back(ids); }
    std::vector<std::set<uint32_t>> entryCalls;
};

// The collection and the letter tracks live as long as one test; a test that needs a second list
// makes it with the factory and the same manager.
class ContentListTest : public ManagerFixture {
protected:
    void SetUp() override
    {
        // The base part comes first because the list is given the manager that it sets up.
        ManagerFixture::SetUp();
        list = createContentList(&engine, 0, manager, 0, String());
    }
    void TearDown() override
    {
        // The list holds a reference to the manager, so it is let go before the base part takes
        // the manager down.
        list.reset();
        ManagerFixture::TearDown();
    }

    // Tracks named by one letter each: the collection's live entries.
    SmartPtr<ContentEntryTrack> letter(char name) { return letterTrack(&engine, *manager, tracks, name); }
    // Appends the letters.
    void fill(std::string_view names)
    {
        // Appends with the update and unique flags off, so a letter given twice yields two rows
        // with one id. A failed assertion here leaves this helper but not the calling test.
        for (char name : names) ASSERT_GE(list->insertEntry(letter(name), -1, false, false, nullptr, 0), 0);
    }
    std::string names() const { return namesOf(*list); }
    // Turns rows back into letters by looking each row's id up among the tracks. It reads the
    // row's record and not the entry, so a row whose entry has left the collection still shows its
    // letter, and the walk makes no look-up in the list's index. An id that no letter owns, such
    // as a folder's, shows as '?'.
    std::string namesOf(const ContentList& l) const
    {
        std::string out;
        for (int32_t row = 0; row < l.rowCount(); ++row) {
            const uint32_t id = l.entryRecordAt(row)->locationId;
            char name = '?';
            for (const auto& [n, t] : tracks)
                if (t->getLocationId() == id) name = n;
            out += name;
        }
        return out;
    }
    void select(std::string_view rows)
    {
        // One digit is one row, so rows 0 to 9 can be reached. Flags are added to what is already
        // selected, and the anchor ends on the last digit: "13" leaves it at 3.
        for (char r : rows) list->setSelected(r - '0', true);
    }
    std::string selectedRows() const
    {
        std::string out;
        // Walks the selection by its own iteration until it answers -1. One character per row
        // again limits this to rows 0 to 9.
        for (int32_t row = list->firstSelected(); row >= 0; row = list->nextSelected(row)) out += char('0' + row);
        return out;
    }

    // The map keeps a reference to each track, so a letter's id stays readable after the
    // collection has dropped the entry.
    SmartPtr<ContentList> list;
    std::map<char, SmartPtr<ContentEntryTrack>> tracks;
};

// The index describes exactly the rows: every row is in its id's set, every
// set holds exactly the rows of its id, ascending, and ids without rows
// have none.
void expectIndexExact(const ContentList& list, const std::vector<uint32_t>& otherIds = {})
{
    // Rows are pushed in ascending order, so each vector can be compared directly with the order
    // the index yields. For "aba" a's id expects 0, 2 and b's expects 1.
    std::map<uint32_t, std::vector<int32_t>> expected;
    for (int32_t row = 0; row < list.rowCount(); ++row) expected[list.entryRecordAt(row)->locationId].push_back(row);
    for (const auto& [id, rows] : expected) {
        // The look-up itself makes the index where none exists yet. A test that wants a list
        // without an index must therefore not pass it here before the end.
        const ListRowSet* found = list.findRowsOfEntry(id);
        ASSERT_NE(found, nullptr) << id;
        EXPECT_EQ(std::vector<int32_t>(found->begin(), found->end()), rows) << id;
    }
    // Ids that do have rows are skipped, so a caller may pass each id it knows of without sorting
    // out which are still listed. The rest must give null, not an empty set.
    for (uint32_t id : otherIds) {
        if (!expected.count(id)) {
            EXPECT_EQ(list.findRowsOfEntry(id), nullptr) << id;
        }
    }
}

// ---- kinds ------------------------------------------------------------------------

TEST(ContentListKinds, NamesAndWords)
{
    EXPECT_EQ(String(contentListKindName(0)), u"LIST");
    EXPECT_EQ(String(contentListKindName(1)), u"PROTOCOL");
    EXPECT_EQ(String(contentListKindName(2)), u"DYNAMIC");
    // Numbers on either side of the three kinds get a placeholder text and not an error.
    for (int32_t kind : {-1, 3, 99}) EXPECT_EQ(String(contentListKindName(kind)), u"???");
    // Matching is exact in case: "PROTOCOL" gives 1 but "protocol" gives 0. Unknown and empty
    // words also fall back to the plain kind 0, so a caller cannot tell a bad word from a plain
    // list.
    const std::pair<const char16_t*, int32_t> words[] = {
        {u"SET", 0}, {u"LIST", 0}, {u"list", 0}, {u"", 0}, {u"whatever", 0},
        {u"PROTOCOL", 1}, {u"protocol", 0}, {u"DYNAMIC", 2}, {u"Dynamic", 0},
    };
    for (const auto& [word, kind] : words) EXPECT_EQ(parseContentListKind(word), kind) << toUtf8(String(word));
}

TEST_F(ContentListTest, FactoryMakesPlainListsHoldingTheirManager)
{
    EXPECT_EQ(list->getKind(), 0);
    EXPECT_EQ(list->getKindName(), u"LIST");
    EXPECT_FALSE(list->hasPlayRecords());
    EXPECT_EQ(list->getCursor(), -1);
    EXPECT_EQ(list->getViewState().anchor, -1);
    EXPECT_EQ(list->getChangeLevel(), 0);
    EXPECT_TRUE(list->getPath().empty());
    EXPECT_EQ(list->getManager().get(), manager.get());
    EXPECT_EQ(list->getEngine(), &engine);

    // The count is taken before the second list exists, so the comparisons below show that one
    // list adds exactly one reference to the manager.
    const int32_t held = manager->getRefCount();
    SmartPtr<ContentList> flagged = createContentList(&engine, 0, manager, 1, u"ignored");
    EXPECT_EQ(flagged->getCreationFlag(), 1);
    EXPECT_EQ(manager->getRefCount(), held + 1);
    flagged.reset();
    // Objects queued for deletion are deleted here, before the count is read, so a list waiting in
    // that queue has given back its reference.
    deleteQueuedObjects(false);
    EXPECT_EQ(manager->getRefCount(), held);

    // An unknown kind yields an empty pointer, which a caller has to test for before use.
    for (int32_t kind : {3, -1}) EXPECT_FALSE(createContentList(&engine, kind, manager, 0, String())) << kind;
}

// ---- inserting --------------------------------------------------------------------

TEST_F(ContentListTest, InsertPositionsKeepTheIndexExact)
{
    fill("ab");
    // At the row count and at a negative row: appended.
    EXPECT_EQ(list->insertEntry(letter('c'), 2, false, false, nullptr, 0), 2);
    expectIndexExact(*list);
    EXPECT_EQ(list->insertEntry(letter('d'), -5, false, false, nullptr, 0), 3);
    expectIndexExact(*list);
    // A row far past the end is treated like the end, and the answer is the row really used, 4,
    // not the 99 asked for.
    EXPECT_EQ(list->insertEntry(letter('e'), 99, false, false, nullptr, 0), 4);
    EXPECT_EQ(names(), "abcde");
    // Inside: the rows from there on move down, an id standing twice too.
    EXPECT_EQ(list->insertEntry(letter('a'), 2, false, false, nullptr, 0), 2);
    EXPECT_EQ(names(), "abacde");
    expectIndexExact(*list);
    // Inserting at the top moves each existing row, so each id's set has to shift by one: a goes
    // from rows 0 and 2 to 1 and 3, while e now stands at 0 and 6.
    EXPECT_EQ(list->insertEntry(letter('e'), 0, false, false, nullptr, 0), 0);
    EXPECT_EQ(names(), "eabacde");
    expectIndexExact(*list);
    EXPECT_EQ(list->getChangeLevel(), 2);
    // The totals count rows, not distinct entries: seven rows here come from five tracks.
    const ListStatistics stats = list->getStatistics();
    EXPECT_EQ(stats.entryCount, 7);
    EXPECT_EQ(stats.trackCount, 7);
    // Of a's rows 1 and 3 the lowest is given. A null entry has no position, and inserting one is
    // refused without touching the rows.
    EXPECT_EQ(list->firstPositionOf(letter('a')), 1);
    EXPECT_EQ(list->firstPositionOf(nullptr), -1);
    EXPECT_EQ(list->insertEntry(nullptr, 0, true, false, nullptr, 0), -1);
    EXPECT_EQ(list->rowCount(), 7);
}

TEST_F(ContentListTest, HiddenFilesAreNeverListedNorCommitted)
{
    fill("a");
    SmartPtr<ContentEntryTrack> hidden = trackAt(&engine, "/m/.hidden.mp3", "Hidden");
    // The refusal comes before any commit: even with the update flag set, the entry does not reach
    // the collection.
    EXPECT_EQ(list->insertEntry(hidden, 0, true, false, nullptr, 0), -1);
    EXPECT_EQ(names(), "a");
    EXPECT_FALSE(manager->containsEntry(hidden->getLocationId()));
    // A dot in a folder's name does not hide the file.
    SmartPtr<ContentEntryTrack> inDotFolder = trackAt(&engine, "/m/.crates/visible.mp3", "Visible");
    EXPECT_EQ(list->insertEntry(inDotFolder, -1, false, false, nullptr, 0), 1);
    EXPECT_TRUE(manager->containsEntry(inDotFolder->getLocationId()));
}

TEST_F(ContentListTest, UniqueInsertOfAPresentEntryStillAppliesTheChange)
{
    fill("ab");
    // An edited copy of a listed entry, handed in with a collection update.
    SmartPtr<ContentEntry> copy = manager->lookupEntryCopy(letter('a')->getLocationId());
    copy->asTrack()->setTitle(u"Edited");
    // The answer -1 speaks of the row alone. The commit happens before the unique check, so the
    // live entry that the fixture holds already has the new title.
    EXPECT_EQ(list->insertEntry(copy, -1, true, true, nullptr, 0), -1);
    EXPECT_EQ(names(), "ab");
    EXPECT_EQ(letter('a')->getTitle(), u"Edited");

    // An entry the collection lacks is committed even without the update
    // flag, and the unique refusal comes after.
    SmartPtr<ContentEntryTrack> z = trackAt(&engine, "/m/z.mp3", "z");
    // Lists z first and then takes it out of the collection; its row stays, so the next unique
    // insert meets a listed id with no entry behind it. The three rows at the end are a, b and z.
    list->insertEntry(z, -1, false, false, nullptr, 0);
    ASSERT_TRUE(manager->removeEntry(z->getLocationId()));
    ASSERT_FALSE(manager->containsEntry(z->getLocationId()));
    EXPECT_EQ(list->insertEntry(z, -1, false, true, nullptr, 0), -1);
    EXPECT_TRUE(manager->containsEntry(z->getLocationId()));
    EXPECT_EQ(list->rowCount(), 3);
}

TEST_F(ContentListTest, InsertCommitsUnderTheCallersHandleOrItsOwn)
{
    ListTestSink sink;
    manager->addSink(&sink);
    // Its own commit is ended at once: the listeners have heard.
    SmartPtr<ContentEntryTrack> a = trackAt(&engine, "/m/a.mp3", "a");
    list->insertEntry(a, -1, false, false, nullptr, 0);
    ASSERT_EQ(sink.entryCalls.size(), 1u);
    EXPECT_EQ(sink.entryCalls[0], std::set<uint32_t>{a->getLocationId()});

    // Under the caller's handle (with its flags) they hear at its end.
    SmartPtr<ContentEntryTrack> b = trackAt(&engine, "/m/b.mp3", "b");
    ContentCollectionMgr::CommitHandle handle;
    // A handle opened by the caller gathers the commits made under it. The entry is in the
    // collection right after the insert, but the sink's count stays at 1 until the handle is
    // ended.
    manager->beginCommit(handle);
    list->insertEntry(b, -1, false, false, &handle, ContentCollectionMgr::CommitTouch);
    EXPECT_TRUE(manager->containsEntry(b->getLocationId()));
    // The touch flag passed with the insert reaches the commit, which sets the modified date.
    EXPECT_NE(manager->lookupEntry(b->getLocationId())->asTrack()->getModifiedDate(), 0);
    EXPECT_EQ(sink.entryCalls.size(), 1u);
    EXPECT_EQ(handle.pending.load(), 0);
    manager->endCommit(handle);
    ASSERT_EQ(sink.entryCalls.size(), 2u);
    EXPECT_EQ(sink.entryCalls[1], std::set<uint32_t>{b->getLocationId()});
    // The sink is a local of this test, so the manager must forget it before it goes out of scope.
    manager->removeSink(&sink);
}

// ---- anchor, cursor, selection -----------------------------------------------------

TEST_F(ContentListTest, AnchorFollowsInsertsRemovalsAndMoves)
{
    fill("abcdef");
    list->setSelected(3, true);
    EXPECT_EQ(list->getViewState().anchor, 3);
    // The anchor names a row number, so it has to move with its row. An insert above takes it from
    // 3 to 4, and removing row 4 itself leaves no anchor.
    list->insertEntry(letter('g'), 0, false, false, nullptr, 0);
    EXPECT_EQ(list->getViewState().anchor, 4);
    EXPECT_TRUE(list->removeEntry(4));
    EXPECT_EQ(list->getViewState().anchor, -1);

    // The rows are now "gabcef" with the anchor on c. Removing g above it lowers the anchor to 2,
    // removing f below it changes nothing, and moving c to the top takes the anchor along to 0.
    list->setSelected(3, true);
    EXPECT_TRUE(list->removeEntry(0));
    EXPECT_EQ(list->getViewState().anchor, 2);
    EXPECT_TRUE(list->removeEntry(4));
    EXPECT_EQ(list->getViewState().anchor, 2);
    EXPECT_TRUE(list->moveEntry(2, 0));
    EXPECT_EQ(list->getViewState().anchor, 0);
    expectIndexExact(*list);
}

TEST_F(ContentListTest, ClearKeepsTheCursor)
{
    fill("abc");
    // The cursor is stored without a check against the row count: 7 is kept with three rows and
    // still kept with none.
    list->setCursor(7);
    list->setSelected(1, true);
    EXPECT_TRUE(list->clear());
    EXPECT_EQ(list->getCursor(), 7);
    EXPECT_EQ(list->rowCount(), 0);
    EXPECT_EQ(list->getViewState().anchor, -1);
    const ListStatistics stats = list->getStatistics();
    EXPECT_EQ(stats.entryCount, 0);
    EXPECT_EQ(stats.trackCount, 0);
    // An empty list has known totals, so they are zero and marked valid instead of waiting for a
    // recount.
    EXPECT_EQ(stats.totalPlayTime, 0);
    EXPECT_EQ(stats.playTimeValid, 1);
    EXPECT_EQ(stats.fileSizeValid, 1);
    expectIndexExact(*list, {letter('a')->getLocationId()});
    // The change level only rises.
    EXPECT_EQ(list->getChangeLevel(), 2);
    // The inserts had raised the level to 2 and a clear asks for 1, so the first clear left 2
    // standing. From a reset level the second clear shows its own 1.
    list->resetChangeLevel();
    list->clear();
    EXPECT_EQ(list->getChangeLevel(), 1);
}

TEST_F(ContentListTest, Selection)
{
    // With no rows there is nothing to anchor on, so the anchor stays -1; with rows, selecting
    // everything puts it on row 0.
    list->selectAll();
    EXPECT_EQ(list->getViewState().anchor, -1);
    EXPECT_EQ(list->firstSelected(), -1);

    fill("abcde");
    list->selectAll();
    EXPECT_EQ(list->getViewState().anchor, 0);
    EXPECT_EQ(list->countSelected(), 5);
    list->clearSelection();
    EXPECT_EQ(list->countSelected(), 0);
    EXPECT_EQ(list->getViewState().anchor, -1);

    select("13");
    EXPECT_EQ(selectedRows(), "13");
    EXPECT_EQ(list->getViewState().anchor, 3);
    // Taking the flag off row 3 does not take the anchor off it, so an anchor may stand on an
    // unselected row.
    list->setSelected(3, false);
    EXPECT_EQ(list->getViewState().anchor, 3);
    EXPECT_EQ(list->nextSelected(1), -1);
    // The search begins after the given row, so -1 means from the top. Anything lower is refused
    // and not treated as the top, and the last row has nothing after it.
    EXPECT_EQ(list->nextSelected(-1), 1);
    EXPECT_EQ(list->nextSelected(-2), -1);
    EXPECT_EQ(list->nextSelected(4), -1);
    // Out-of-range rows are ignored.
    list->setSelected(5, true);
    list->setSelected(-1, true);
    EXPECT_EQ(selectedRows(), "1");
    EXPECT_FALSE(list->isSelected(5));
    EXPECT_FALSE(list->isSelected(-1));
    EXPECT_EQ(list->getViewState().anchor, 3);
}

// ---- removing ----------------------------------------------------------------------

TEST_F(ContentListTest, RemoveDuplicatesKeepsTheLowestRowOfEach)
{
    // Both a and b stand twice, at rows 0 and 2 and at rows 1 and 4. Rows 2 and 4 go, and the
    // anchor on row 4 goes with them.
    fill("abacb");
    list->setSelected(4, true);
    EXPECT_TRUE(list->removeDuplicates());
    EXPECT_EQ(names(), "abc");
    expectIndexExact(*list);
    EXPECT_EQ(list->getViewState().anchor, -1);
    EXPECT_EQ(list->getStatistics().entryCount, 3);
}

TEST_F(ContentListTest, RemovalsByKeySelectionAndRow)
{
    fill("abcabd");
    // The answer counts rows, not ids: a had rows 0 and 3 and d had row 5. The unknown id 999 adds
    // nothing and does not stop the rest.
    EXPECT_EQ(list->removeEntriesByKey({letter('a')->getLocationId(), letter('d')->getLocationId(), 999}), 3);
    EXPECT_EQ(names(), "bcb");
    expectIndexExact(*list, {letter('a')->getLocationId(), letter('d')->getLocationId()});
    EXPECT_EQ(list->removeEntriesByKey({}), 0);

    select("02");
    EXPECT_TRUE(list->removeSelected());
    EXPECT_EQ(names(), "c");
    // Rows that do not exist are passed over, so row 0 is removed although -3 and 7 stand beside
    // it.
    EXPECT_TRUE(list->removeEntriesAt({-3, 0, 7}));
    EXPECT_EQ(names(), "");
    EXPECT_EQ(list->getStatistics().entryCount, 0);
    EXPECT_EQ(list->getStatistics().trackCount, 0);

    // Bad rows change nothing.
    fill("ab");
    // A single removal reports a bad row with false, while the block removal returns true even
    // when none of its rows existed.
    EXPECT_FALSE(list->removeEntry(-1));
    EXPECT_FALSE(list->removeEntry(2));
    EXPECT_TRUE(list->removeEntriesAt({2, 5, -1}));
    EXPECT_EQ(names(), "ab");
}

// The one-pass removal of many rows leaves what removing them one by one
// from the highest down leaves: rows, index, anchor, selection and totals.
TEST_F(ContentListTest, RemovingManyRowsEqualsRemovingThemOneByOne)
{
    // The fixed seed gives the same sequence on each run, so a failing round can be repeated by
    // its number.
    std::mt19937 random(41);
    const std::string letters = "abcdefgh";
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        const int count = 1 + int(random() % 30);
        SmartPtr<ContentList> fast = createContentList(&engine, 0, manager, 0, String());
        SmartPtr<ContentList> slow = createContentList(&engine, 0, manager, 0, String());
        for (int i = 0; i < count; ++i) {
            SmartPtr<ContentEntryTrack> t = letter(letters[random() % letters.size()]);
            fast->insertEntry(t, -1, false, false, nullptr, 0);
            slow->insertEntry(t, -1, false, false, nullptr, 0);
        }
        for (int i = 0; i < count; ++i)
            if (random() % 3 == 0) fast->setSelected(i, true), slow->setSelected(i, true);
        // Gives -1 to count - 1. At -1 the anchor stays where the selection loop left it;
        // otherwise the chosen row is selected as well and becomes the anchor.
        const int32_t anchor = int32_t(random() % (count + 1)) - 1;
        if (anchor >= 0) fast->setSelected(anchor, true), slow->setSelected(anchor, true);
        // Brings the totals of both lists up to date first, so both start the removal from valid
        // ones.
        fast->getStatistics();
        slow->getStatistics();

        std::set<int32_t> rows;
        for (int i = 0; i < count; ++i)
            if (random() % 4 == 0) rows.insert(i);
        // In about half the rounds a row past the end is mixed in. Both routes have to pass over
        // it.
        if (random() % 2) rows.insert(count + 3);

        EXPECT_TRUE(fast->removeEntriesAt(rows));
        // Highest first, because a removal renumbers the rows below it. With rows 1 and 3, taking
        // 1 first would turn the old row 3 into row 2.
        for (auto it = rows.rbegin(); it != rows.rend(); ++it) slow->removeEntry(*it);

        ASSERT_EQ(namesOf(*fast), namesOf(*slow));
        for (int32_t row = 0; row < fast->rowCount(); ++row)
            EXPECT_EQ(fast->isSelected(row), slow->isSelected(row)) << row;
        EXPECT_EQ(fast->getViewState().anchor, slow->getViewState().anchor);
        expectIndexExact(*fast);
        expectIndexExact(*slow);
        // The map holds letters drawn in any round so far, so this also covers ids that never had
        // a row in this list and ids that lost their last one.
        std::vector<uint32_t> all;
        for (const auto& [n, t] : tracks) all.push_back(t->getLocationId());
        expectIndexExact(*fast, all);
        const ListStatistics a = fast->getStatistics(), b = slow->getStatistics();
        EXPECT_EQ(a.entryCount, b.entryCount);
        EXPECT_EQ(a.trackCount, b.trackCount);
        EXPECT_EQ(a.totalPlayTime, b.totalPlayTime);
        EXPECT_EQ(a.unknownPlayTimeCount, b.unknownPlayTimeCount);
        EXPECT_EQ(fast->getChangeLevel(), slow->getChangeLevel());
    }
}

TEST_F(ContentListTest, RowChangesGiveTheSameIndexWhetherItWasMadeBeforeOrAfterThem)
{
    // The index of rows by id is made by the first look-up. A list looked up
    // from the start keeps its index through every change; a list never
    // looked up makes it from its rows afterwards. Both must describe the
    // rows exactly, at every step of random inserts (ends and middle),
    // removals, moves, block removals, key replacements and clears.
    std::mt19937 random(7);
    const std::string letters = "abcdef";
    std::vector<uint32_t> all;
    for (char n : letters) all.push_back(letter(n)->getLocationId());
    for (int round = 0; round < 30; ++round) {
        SCOPED_TRACE(round);
        SmartPtr<ContentList> early = createContentList(&engine, 0, manager, 0, String());
        SmartPtr<ContentList> late = createContentList(&engine, 0, manager, 0, String());
        // Asked while the list is empty, so the answer is null, but the early list now has its
        // index before its first row. The late list is deliberately not asked.
        ASSERT_EQ(early->findRowsOfEntry(all[0]), nullptr);
        for (int step = 0; step < 40; ++step) {
            const int32_t count = early->rowCount();
            // The test for zero keeps the remainder from dividing by zero. On an empty list row 0
            // does not exist, so removals and moves are then tried with a bad row, and both lists
            // must answer alike.
            const int32_t row = count ? int32_t(random() % uint32_t(count)) : 0;
            switch (random() % 9) {
            case 0:
            case 1:
            case 2: {
                SmartPtr<ContentEntryTrack> t = letter(letters[random() % letters.size()]);
                // Half the inserts append and half go in at an existing row, which forces the
                // index to shift the rows behind it.
                const int32_t at = random() % 2 ? -1 : row;
                EXPECT_EQ(early->insertEntry(t, at, false, false, nullptr, 0),
                          late->insertEntry(t, at, false, false, nullptr, 0));
                break;
            }
            case 3:
                EXPECT_EQ(early->removeEntry(row), late->removeEntry(row));
                break;
            case 4: {
                const int32_t to = count ? int32_t(random() % uint32_t(count)) : 0;
                EXPECT_EQ(early->moveEntry(row, to), late->moveEntry(row, to));
                break;
            }
            case 5: {
                std::set<int32_t> rows;
                // The set may be empty or hold the whole list, so both ends of the block removal
                // come up.
                for (int32_t r = 0; r < count; ++r)
                    if (random() % 3 == 0) rows.insert(r);
                early->removeEntriesAt(rows);
                late->removeEntriesAt(rows);
                break;
            }
            case 6: {
                // A replacement looks the old id up: in odd rounds the late
                // list meets none and makes its index only at the end.
                if (round % 2) break;
                // The two ids may be equal, and either may have no rows at the time. Both lists
                // still have to give the same answer.
                const uint32_t from = all[random() % all.size()], to = all[random() % all.size()];
                EXPECT_EQ(early->replaceKey(from, to), late->replaceKey(from, to));
                break;
            }
            case 7:
                // Cleared in about one of 36 steps, so that lists have time to grow in between.
                if (random() % 4 == 0) {
                    early->clear();
                    late->clear();
                }
                break;
            default:
                // The early list is looked up again: its index stays made.
                expectIndexExact(*early, all);
                break;
            }
            // Compares through the rows alone, so the late list can be checked at each step
            // without making its index.
            ASSERT_EQ(namesOf(*early), namesOf(*late)) << step;
        }
        expectIndexExact(*early, all);
        expectIndexExact(*late, all);
        for (char n : letters) EXPECT_EQ(early->firstPositionOf(tracks[n]), late->firstPositionOf(tracks[n])) << n;
    }
}

// ---- moving ------------------------------------------------------------------------

TEST_F(ContentListTest, MoveEntryLogsAndKeepsTheIndexExact)
{
    fill("abcde");
    VerboseLog log;
    ASSERT_TRUE(log.ready());
    // The second number is the row where the entry ends up, counted after it has been taken out: a
    // leaves row 0 and stands at row 3 in "bcdae".
    EXPECT_TRUE(list->moveEntry(0, 3));
    EXPECT_EQ(names(), "bcdae");
    expectIndexExact(*list);
    EXPECT_TRUE(list->moveEntry(4, 1));
    EXPECT_EQ(names(), "becda");
    expectIndexExact(*list);
    EXPECT_EQ(log.count("TRC: Moving Entry from 0 to 3"), 1u);
    EXPECT_EQ(log.count("TRC: Moving Entry from 4 to 1"), 1u);
    // A move onto its own row succeeds but logs nothing. A target equal to the row count is
    // refused, unlike an insert there, so the log still holds two moves.
    EXPECT_TRUE(list->moveEntry(2, 2));
    EXPECT_FALSE(list->moveEntry(-1, 2));
    EXPECT_FALSE(list->moveEntry(1, 5));
    EXPECT_EQ(names(), "becda");
    EXPECT_EQ(log.count("Moving Entry"), 2u);
}

TEST_F(ContentListTest, MoveSelectedGathersTheSelectionBeforeTheTarget)
{
    struct Case {
        const char* rows;
        const char* selected;
        int32_t target;
        const char* result;
    };
    // The target is a row number before the move, and the block goes in front of it. With rows 2
    // and 4 and target 1, c and e go before b: "acebd". With rows 1, 2 and 4 and target 2, the
    // target c is itself in the block, so b, c, e follow a and d comes last: "abced". A negative
    // target or one at or past the end means the end.
    const Case cases[] = {
        {"abcde", "24", 1, "acebd"},  {"abcde", "02", -1, "bdeac"}, {"abcde", "02", 5, "bdeac"},
        {"abcde", "02", 99, "bdeac"}, {"abcde", "1", 1, "abcde"},   {"abcde", "", 2, "abcde"},
        {"abcde", "04", 2, "baecd"},  {"abcde", "34", 0, "deabc"},  {"abcde", "13", 4, "acbde"},
        // A selected row at the target is part of the block, which keeps
        // its order.
        {"abcde", "23", 2, "abcde"},  {"abcde", "01234", 2, "abcde"}, {"abcde", "124", 2, "abced"},
        {"", "", -1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.rows) + " [" + c.selected + "] -> " + std::to_string(c.target));
        // Clearing also drops the flags of the case before, which the helper would otherwise add
        // to.
        list->clear();
        fill(c.rows);
        select(c.selected);
        EXPECT_TRUE(list->moveSelectedTo(c.target));
        EXPECT_EQ(names(), c.result);
        expectIndexExact(*list);
        // The selected rows moved with their flags.
        std::string selectedNames;
        for (int32_t row = list->firstSelected(); row >= 0; row = list->nextSelected(row))
            selectedNames += names()[size_t(row)];
        // The digits are written in ascending order, so this spells the selected letters in the
        // order the block must keep.
        std::string expectedNames;
        for (char r : std::string(c.selected)) expectedNames += c.rows[r - '0'];
        EXPECT_EQ(selectedNames, expectedNames);
    }
}

// ---- keys, entries, cells ---------------------------------------------------------

TEST_F(ContentListTest, ReplaceKeyJoinsTheNewIdsRows)
{
    fill("abab");
    select("1");
    const uint32_t a = letter('a')->getLocationId(), b = letter('b')->getLocationId();
    EXPECT_FALSE(list->replaceKey(999, a));
    // Rows 0 and 2 of a join rows 1 and 3 of b, which gives one set of four. Flag and anchor
    // belong to rows and not to ids, so both stay on row 1.
    EXPECT_TRUE(list->replaceKey(a, b));
    expectIndexExact(*list, {a});
    EXPECT_EQ(list->findRowsOfEntry(b)->size(), 4u);
    EXPECT_EQ(selectedRows(), "1");
    EXPECT_EQ(list->getViewState().anchor, 1);
    // Onto an id without rows the old rows move whole.
    EXPECT_TRUE(list->replaceKey(b, 4242));
    expectIndexExact(*list, {a, b});
    EXPECT_EQ(list->positionsOfRecord(*list->entryRecordAt(2))->size(), 4u);
}

TEST_F(ContentListTest, EntriesByRowAndByKind)
{
    fill("ab");
    SmartPtr<ContentEntry> folder = makeEntry(&engine, ContentEntryTypeDir);
    static_cast<ContentEntryDir*>(folder.get())->setPath(path("/m/folder/"));
    list->insertEntry(folder, -1, false, false, nullptr, 0);
    fill("c");
    // Row 4 stops resolving: its entry leaves the collection.
    fill("d");
    // The rows are now a, b, the folder, c and d. The fixture's list is unregistered, so d's row
    // stays at 4 with nothing behind it.
    ASSERT_TRUE(manager->removeEntry(letter('d')->getLocationId()));

    EXPECT_EQ(list->getEntry(0).get(), letter('a').get());
    // A row that does not resolve and a row that does not exist both give an empty pointer, so
    // callers cannot tell them apart this way.
    EXPECT_FALSE(list->getEntry(4));
    EXPECT_FALSE(list->getEntry(5));
    EXPECT_FALSE(list->getEntry(-1));
    EXPECT_FALSE(list->entryRecordAt(5));
    EXPECT_EQ(list->entryRecordAt(2)->locationId, folder->getLocationId());

    EXPECT_EQ(list->findFirstOfKind(ContentEntryTypeDir), 2);
    EXPECT_EQ(list->findFirstOfKind(ContentEntryTypeTrack), 0);
    // The search starts after the given row and steps over the folder at 2 to reach c. From row 3
    // it finds nothing, because the unresolved row 4 matches no kind.
    EXPECT_EQ(list->findNextOfKind(1, ContentEntryTypeTrack), 3);
    EXPECT_EQ(list->findNextOfKind(3, ContentEntryTypeTrack), -1);
    EXPECT_EQ(list->findNextOfKind(-7, ContentEntryTypeTrack), 0);
    EXPECT_EQ(list->findPreviousOfKind(3, ContentEntryTypeTrack), 1);
    // Going backwards, -1 and the row count both mean from the end. The unresolved row 4 is
    // stepped over, so c at row 3 is the first match.
    EXPECT_EQ(list->findPreviousOfKind(-1, ContentEntryTypeTrack), 3);
    EXPECT_EQ(list->findPreviousOfKind(5, ContentEntryTypeTrack), 3);
    EXPECT_EQ(list->findPreviousOfKind(4, ContentEntryTypeTrack), 3);
    EXPECT_EQ(list->findPreviousOfKind(0, ContentEntryTypeTrack), -1);
    EXPECT_EQ(list->findPreviousOfKind(-1, 9), -1);

    // Removing the unresolved row lowers only the entry count.
    const ListStatistics before = list->getStatistics();
    // The entry count falls from 5 to 4 while the track count stays at 4, since nothing can be
    // looked up for this row any more to say what it was.
    EXPECT_TRUE(list->removeEntry(4));
    const ListStatistics after = list->getStatistics();
    EXPECT_EQ(after.entryCount, before.entryCount - 1);
    EXPECT_EQ(after.trackCount, before.trackCount);
    EXPECT_EQ(before.entryCount, 5);
    EXPECT_EQ(before.trackCount, 4);
}

TEST_F(ContentListTest, CellValues)
{
    fill("ab");
    letter('a')->setArtist(u"Artist A");
    SmartPtr<ContentEntry> folder = makeEntry(&engine, ContentEntryTypeDir);
    static_cast<ContentEntryDir*>(folder.get())->setPath(path("/m/folder/"));
    list->insertEntry(folder, -1, false, false, nullptr, 0);

    struct Case {
        int32_t row, column;
        const char16_t* text;
        int32_t number;
    };
    // A null text marks a case that expects an integer: column 1 gives the row counted from one,
    // so row 1 yields 2. Failures come back as text in the cell: row 2 is a folder, rows 3 and -1
    // have no entry, and column 99 is no known property.
    const Case cases[] = {
        {0, 0, u"", 0},         {0, 24, u"", 0},          {0, 2, u"a", 0},          {0, 3, u"Artist A", 0},
        {1, 1, nullptr, 2},     {0, 1, nullptr, 1},       {2, 2, u"entry not a track", 0},
        {3, 2, u"entry not found", 0},                    {-1, 2, u"entry not found", 0},
        {0, 99, u"unknown property", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.row) + "/" + std::to_string(c.column));
        Hcy::TKL::EditValue value;
        list->getCellValue(c.row, c.column, value);
        if (c.text) {
            EXPECT_TRUE(value.isText());
            EXPECT_EQ(value.text(), String(c.text));
        } else {
            EXPECT_EQ(value.type(), Hcy::TKL::EditValue::TypeInt);
            EXPECT_EQ(value.intValue(), c.number);
        }
    }
}

// ---- totals and view state ---------------------------------------------------------

TEST_F(ContentListTest, StatisticsAreRecomputedOnTheOwnerThreadOnly)
{
    letter('a')->setPlayTime(100);
    letter('a')->setFileSize(1000);
    // A play time of -1 means unknown: it is counted separately and not subtracted from the total,
    // which stays at a's 100.
    letter('b')->setPlayTime(-1);
    letter('b')->setFileSize(2000000000);
    letter('c')->setPlayTime(50);
    fill("ab");
    ListStatistics stats = list->getStatistics();
    EXPECT_EQ(stats.totalPlayTime, 100);
    EXPECT_EQ(stats.unknownPlayTimeCount, 1);
    EXPECT_EQ(stats.totalFileSize, 2000001000);
    EXPECT_EQ(stats.playTimeValid, 1);

    fill("cb");
    ListStatistics elsewhere;
    // On a thread that is not the owner, the entry count is already 4, but the play time is still
    // the old 100 and both valid flags are 0. A reader elsewhere has to look at the flags before
    // it trusts the sums.
    std::thread worker([&] { elsewhere = list->getStatistics(); });
    worker.join();
    EXPECT_EQ(elsewhere.entryCount, 4);
    EXPECT_EQ(elsewhere.totalPlayTime, 100);
    EXPECT_EQ(elsewhere.playTimeValid, 0);
    EXPECT_EQ(elsewhere.fileSizeValid, 0);

    // The owner's call sums again: 100 + 50 seconds' worth of play time units, with b's two rows
    // counted as unknown twice.
    stats = list->getStatistics();
    EXPECT_EQ(stats.totalPlayTime, 150);
    EXPECT_EQ(stats.unknownPlayTimeCount, 2);
    // The sum is 4000001000, more than a 32-bit integer holds, so the arithmetic is done in 64
    // bits.
    EXPECT_EQ(stats.totalFileSize, int64_t(1000) + int64_t(2) * 2000000000);
    EXPECT_EQ(stats.playTimeValid, 1);
    EXPECT_EQ(stats.fileSizeValid, 1);
}

TEST_F(ContentListTest, ViewState)
{
    EXPECT_FALSE(list->hasViewConditions());
    list->setSortOrder({{3, 0}, {5, 1}});
    EXPECT_TRUE(list->hasViewConditions());
    ASSERT_EQ(list->getViewState().sortOrder.size(), 2u);
    EXPECT_EQ(list->getViewState().sortOrder[1].direction, 1);
    // The argument refers to the list's own order, so the setter must not empty its vector before
    // it has read the new one.
    EXPECT_TRUE(list->setSortOrder(list->getViewState().sortOrder));
    EXPECT_EQ(list->getViewState().sortOrder.size(), 2u);
    list->setSortOrder({});
    EXPECT_FALSE(list->hasViewConditions());

    SearchExpression filter;
    ASSERT_TRUE(parseSearchExpression(u"$ARTIST = abba | queen", filter));
    EXPECT_TRUE(list->setFilter(u"abba", 1, filter));
    EXPECT_EQ(list->getFilterText(), u"abba");
    EXPECT_EQ(list->getViewState().filterField, 1);
    EXPECT_TRUE(list->hasViewConditions());
    // A deep copy: the caller's expression may go.
    filter.setNext(nullptr);
    EXPECT_EQ(list->getFilterExpression().chainLength(), 2u);

    ListViewState copy;
    copy.assign(list->getViewState());
    EXPECT_EQ(copy.filterText, u"abba");
    EXPECT_EQ(copy.filterExpression.chainLength(), 2u);
    EXPECT_EQ(copy.filterField, 1);
    // Assigning a state to itself must not free the chain it is about to copy.
    copy.assign(copy);
    EXPECT_EQ(copy.filterExpression.chainLength(), 2u);

    // Only a default node is no condition.
    SearchExpression matchAll;
    list->setFilter(String(), 0, matchAll);
    EXPECT_FALSE(list->hasViewConditions());
    SearchExpression other;
    // The text is empty and the field is 0, yet a node with an operator set still counts as a
    // condition, so the text alone does not decide it.
    other.setOperator(SearchExpression::OpEqual);
    list->setFilter(String(), 0, other);
    EXPECT_TRUE(list->hasViewConditions());
}


// ---- copies -----------------------------------------------------------------------

TEST_F(ContentListTest, CopiesCarryRowsAndViewStateButNoSelection)
{
    fill("abc");
    list->setPath(u"Sets\\Friday");
    list->setSortOrder({{3, 1}});
    list->setViewPositions(7, 9);
    list->setCursor(2);
    select("1");

    // Copies the rows whose flag is set, here row 1. Path, sort order and view positions come
    // along; flags and cursor do not, so the copy starts with no selection and cursor -1.
    SmartPtr<ContentList> selected = list->clone(true);
    ASSERT_TRUE(selected);
    EXPECT_NE(selected.get(), list.get());
    EXPECT_EQ(namesOf(*selected), "b");
    EXPECT_EQ(selected->getPath(), u"Sets\\Friday");
    EXPECT_EQ(selected->getViewState().sortOrder.size(), 1u);
    EXPECT_EQ(selected->getViewState().viewPositionA, 7);
    EXPECT_EQ(selected->getViewState().viewPositionB, 9);
    EXPECT_EQ(selected->getCreationFlag(), 0);
    EXPECT_EQ(selected->firstSelected(), -1);
    EXPECT_EQ(selected->getCursor(), -1);

    SmartPtr<ContentList> whole = list->clone(false);
    EXPECT_EQ(namesOf(*whole), "abc");
    // Rows are taken in the order given and may repeat, so 2, 0, 2 gives "cac".
    EXPECT_EQ(namesOf(*list->cloneEntries({2, 0, 2})), "cac");

    // The target keeps its cursor and path, and loses its old rows.
    SmartPtr<ContentList> target = createContentList(&engine, 0, manager, 0, String());
    target->setPath(u"Other");
    target->setCursor(5);
    ASSERT_GE(target->insertEntry(letter('d'), -1, false, false, nullptr, 0), 0);
    // Unlike a clone, a copy into an existing list replaces its rows and leaves its path and
    // cursor alone. The index must lose d's id as well.
    EXPECT_TRUE(list->copyTo(target, false, nullptr));
    EXPECT_EQ(namesOf(*target), "abc");
    EXPECT_EQ(target->getPath(), u"Other");
    EXPECT_EQ(target->getCursor(), 5);
    expectIndexExact(*target, {letter('d')->getLocationId()});
    // The target gives up its old rows, so copying a list onto itself could destroy the source; it
    // is refused and the rows stay.
    EXPECT_FALSE(list->copyTo(list, false, nullptr));
    EXPECT_EQ(names(), "abc");
    EXPECT_FALSE(list->copyTo(nullptr, false, nullptr));
}

TEST_F(ContentListTest, ACopyStopsAtARowThatDoesNotResolve)
{
    fill("abc");
    ASSERT_TRUE(manager->removeEntry(letter('b')->getLocationId()));
    // The removal took b's row out of every registered list; this one is
    // not registered and keeps it.
    ASSERT_EQ(list->rowCount(), 3);
    SmartPtr<ContentList> target = createContentList(&engine, 0, manager, 0, String());
    // False does not mean an untouched target: a was copied before b failed, and c was not
    // reached. A caller must not use the target as a full copy.
    EXPECT_FALSE(list->copyTo(target, false, nullptr));
    EXPECT_EQ(namesOf(*target), "a");
    // A clone that fails gives an empty pointer and not the part copied so far; the same goes for
    // a row number that does not exist.
    EXPECT_FALSE(list->clone(false));
    EXPECT_TRUE(list->clone(true)); // nothing selected: nothing to resolve
    EXPECT_FALSE(list->cloneEntries({0, 7}));
}

} // namespace
