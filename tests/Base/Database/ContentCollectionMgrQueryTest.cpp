// The manager's list views and list queries: the play history's item-by-item
// build with its tie-break chains, the other lists through the tables,
// deselection by the owner, the query that fills a list, the search of one
// field, and the control blocks through which queries are paused and
// aborted.

#include "Base/Database/ContentCollectionMgr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "Base/Database/CollectionTableSet.h"
#include "Base/Database/ContentCollection.h"
#include "Base/Database/ContentList.h"
#include "Base/Database/ContentListHistory.h"
#include "Base/Database/EntryAttributeOrder.h"
#include "Base/Database/SearchExpression.h"
#include "tests/Base/Database/CollectionTestSupport.h"
#include "tests/Base/Database/TrackFileTestSupport.h"

using namespace CollectionTest;
using namespace std::chrono_literals;

namespace {

using Rows = std::vector<uint32_t>;

struct TrackFacts {
    const char* artist;
    int32_t year; // release date: 1 January of the year, 0 none
    const char* release;
    int32_t number; // track number, 0 none
    const char* genre = "";
    const char* label = "";
};

class SelectionSink : public ContentCollectionMgrSink {
public:
    void onListSelectionChanged(const String& path, int32_t index, bool selected) override
    {
        heard.push_back({path, index, selected});
    }
    struct Heard {
        String path;
        int32_t index;
        bool selected;
        bool operator==(const Heard&) const = default;
    };
    std::vector<Heard> heard;
};

class ListViewTest : public ManagerFixture {
protected:
    void SetUp() override
    {
        ManagerFixture::SetUp();
        history = manager->createList(ContentListTypeHistory, u"HISTORY", false, String());
        ASSERT_TRUE(history);
    }
    void TearDown() override
    {
        history.reset();
        ManagerFixture::TearDown();
    }
    // A committed track, its live entry.
    SmartPtr<ContentEntryTrack> track(const std::string& file, const TrackFacts& f)
    {
        SmartPtr<ContentEntryTrack> t = trackAt(&engine, file, file);
        t->setArtist(W(f.artist));
        if (f.year) t->setReleaseDate(1, 1, f.year);
        t->setAlbum(W(f.release));
        t->setTrackNumber(f.number);
        t->setGenre(W(f.genre));
        t->setLabel(W(f.label));
        EXPECT_TRUE(manager->commitChange(t, 0));
        return manager->lookupEntry(t->getLocationId())->asTrack();
    }
    void play(const SmartPtr<ContentEntryTrack>& t) { history->insertEntry(t, -1, false, false, nullptr, 0); }
    Rows build(const String& path = u"HISTORY", QueryFlag* abort = nullptr)
    {
        Rows rows{777};
        EXPECT_TRUE(manager->buildListView(path, rows, abort));
        return rows;
    }
    void filter(const SmartPtr<ContentList>& list, const char16_t* text)
    {
        SearchExpression expression;
        ASSERT_TRUE(parseSearchExpression(text, expression));
        list->setFilter(text, 0, expression);
    }

    SmartPtr<ContentList> history;
};

TEST_F(ListViewTest, HistoryWithoutFilterOrSortIsEveryPlayInOrder)
{
    SmartPtr<ContentEntryTrack> a = track("/m/a.mp3", {"A", 0, "", 0});
    SmartPtr<ContentEntryTrack> b = track("/m/b.mp3", {"B", 0, "", 0});
    for (const auto& t : {a, b, a, a, b}) play(t);
    EXPECT_EQ(build(), (Rows{0, 1, 2, 3, 4}));

    // No list at the path: nothing, and still true.
    ASSERT_TRUE(manager->removeNode(u"HISTORY", PlaylistTreeNode::List));
    EXPECT_EQ(build(), Rows{});
}

// Plays of five tracks, chosen so that each link of the chain decides one
// pair, and one track played twice so that only the positions part it.
class HistorySortTest : public ListViewTest {
protected:
    void SetUp() override
    {
        ListViewTest::SetUp();
        auto x1 = track("/m/x1.mp3", {"Xan", 2001, "Blue", 2, "House", "Lab B"});
        auto x2 = track("/m/x2.mp3", {"Xan", 2001, "Blue", 1, "House", "Lab A"});
        auto x3 = track("/m/x3.mp3", {"Xan", 2001, "Azure", 5, "Deep", "Lab A"});
        auto x4 = track("/m/x4.mp3", {"xan", 1999, "Zed", 9, "Deep", "Lab C"});
        auto ab = track("/m/ab.mp3", {"Abe", 2010, "Q", 1, "House", "Lab C"});
        // Rows:     0   1   2   3   4   5
        for (const auto& t : {x1, x2, ab, x3, x1, x4}) play(t);
    }
};

TEST_F(HistorySortTest, TieBreakChainsAndDirections)
{
    const struct {
        ListSortOrder order;
        Rows expected;
    } cases[] = {
        // Artist (case ignored), then date, release, track, position.
        {{{3, 0}}, {2, 5, 3, 1, 0, 4}},
        // Descending reverses the whole chain, the positions included.
        {{{3, 1}}, {4, 0, 1, 3, 5, 2}},
        // Direction words other than 0 and 1 read as the tables read them.
        {{{3, 7}}, {4, 0, 1, 3, 5, 2}},
        // Genre goes on with Label, then as Label: date, release, track.
        {{{9, 0}}, {3, 5, 1, 0, 4, 2}},
        // Label, then date, release (Azure before Blue), track, position.
        {{{8, 0}}, {3, 1, 0, 4, 5, 2}},
        // Column 0 (played publicly: "no" for every row) ends the chain
        // "equal": the stable sort keeps positions, whatever the direction,
        // and a second key decides.
        {{{0, 1}}, {0, 1, 2, 3, 4, 5}},
        {{{0, 0}, {7, 0}}, {3, 1, 0, 4, 2, 5}},
        // Column 1 is the row number itself.
        {{{1, 1}}, {5, 4, 3, 2, 1, 0}},
        // Track (6) ends with positions, reversed with it.
        {{{6, 1}}, {5, 3, 4, 0, 2, 1}},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(manager->setListSortOrder(u"HISTORY", c.order));
        EXPECT_EQ(build(), c.expected) << "first key " << c.order[0].column << "/" << c.order[0].direction;
    }
}

// Many plays of tracks drawn from small pools of values (ties everywhere),
// sorted by the build and by a stable sort under the order's own row
// comparison: the same rows in the same order, for orders whose rows the
// build sorts by packed numbers and for one whose many keys do not fit them.
TEST_F(ListViewTest, HistorySortAgreesWithTheRowComparisonOnManyPlays)
{
    const char* artists[] = {"Abe", "abe", "Xan", "Zoë", "zoe", "Émile", ""};
    const char* releases[] = {"Blue", "Azure", "blue", "Q", ""};
    const char* genres[] = {"House", "Deep", "house", ""};
    const char* labels[] = {"Lab A", "Lab B", "lab a", ""};
    std::vector<SmartPtr<ContentEntryTrack>> tracks;
    uint32_t seed = 12345;
    const auto next = [&seed](uint32_t n) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % n;
    };
    for (int i = 0; i < 40; ++i)
        tracks.push_back(track("/m/t" + std::to_string(i) + ".mp3",
                               {artists[next(7)], int32_t(next(3)) * 5 + 1995 * int32_t(next(4) != 0),
                                releases[next(5)], int32_t(next(4)), genres[next(4)], labels[next(4)]}));
    for (int i = 0; i < 300; ++i) play(tracks[next(40)]);

    ListSortOrder manyKeys;
    for (int k = 0; k < 24; ++k) manyKeys.push_back({k % 3 == 0 ? 0 : 1, k % 2});
    manyKeys.push_back({3, 1});
    const ListSortOrder orders[] = {{{3, 0}}, {{3, 1}}, {{9, 0}}, {{8, 1}}, {{16, 0}}, {{20, 0}},
                                    {{0, 0}, {7, 1}}, {{6, 1}}, manyKeys};
    for (const ListSortOrder& order : orders) {
        ASSERT_TRUE(manager->setListSortOrder(u"HISTORY", order));
        SmartPtr<ContentList> list = manager->getListByPath(u"HISTORY");
        EntryAttributeOrder reference(list, order);
        Rows expected;
        for (int32_t row = 0; row < list->rowCount(); ++row) {
            reference.cacheRowFromList(row);
            expected.push_back(uint32_t(row));
        }
        std::stable_sort(expected.begin(), expected.end(),
                         [&](uint32_t a, uint32_t b) { return reference.before(int32_t(a), int32_t(b)); });
        EXPECT_EQ(build(), expected) << "first key " << order[0].column << "/" << order[0].direction << ", "
                                     << order.size() << " keys";
    }
}

TEST_F(HistorySortTest, OrderComparesCellsAndPositions)
{
    ASSERT_TRUE(manager->setListSortOrder(u"HISTORY", {{3, 0}}));
    EntryAttributeOrder order(history, history->getViewState().sortOrder);
    for (int32_t row = 0; row < history->rowCount(); ++row) order.cacheRowFromList(row);
    // Rows 0 and 4 are one track played twice.
    EXPECT_EQ(order.compareColumn(0, 4, 3), EntryAttributeOrder::Equal);
    EXPECT_EQ(order.compareWithTieBreak(0, 4, 3), EntryAttributeOrder::Before);
    EXPECT_EQ(order.compareWithTieBreak(4, 0, 3), EntryAttributeOrder::After);
    EXPECT_EQ(order.compareWithTieBreak(4, 4, 3), EntryAttributeOrder::Equal);
    EXPECT_EQ(order.compareColumn(2, 0, 3), EntryAttributeOrder::Before);
    // Case is ignored: "xan" equals "Xan"; the date then decides.
    EXPECT_EQ(order.compareColumn(5, 0, 3), EntryAttributeOrder::Equal);
    EXPECT_EQ(order.compareWithTieBreak(5, 0, 3), EntryAttributeOrder::Before);
    EXPECT_TRUE(order.before(0, 4));
    EXPECT_FALSE(order.before(4, 0));
    EXPECT_FALSE(order.before(4, 4));
    EXPECT_EQ(EntryAttributeOrder::nextColumn(16), 20);
    EXPECT_EQ(EntryAttributeOrder::nextColumn(1), -1);
    EXPECT_EQ(EntryAttributeOrder::nextColumn(6), -2);

    // The sort, which ranks the texts' keys first, orders as before() does.
    const std::vector<ListSortOrder> orders = {{{3, 0}}, {{3, 1}}, {{9, 0}, {3, 1}}, {{6, 0}}, {{20, 1}}, {{0, 0}, {7, 0}}};
    for (const ListSortOrder& keys : orders) {
        EntryAttributeOrder by(history, keys);
        Rows expected;
        for (int32_t row = history->rowCount(); row-- > 0;) {
            by.cacheRowFromList(row);
            expected.insert(expected.begin(), uint32_t(row));
        }
        std::stable_sort(expected.begin(), expected.end(),
                         [&](uint32_t a, uint32_t b) { return by.before(int32_t(a), int32_t(b)); });
        Rows sorted;
        by.sortCachedRows(sorted);
        EXPECT_EQ(sorted, expected) << "first key " << keys[0].column << "/" << keys[0].direction;
    }
}

TEST_F(ListViewTest, HistoryFilterKeepsRepeatsAndDeselectsFailingRowsOnTheOwner)
{
    SmartPtr<ContentEntryTrack> keep = track("/m/keep.mp3", {"Keeper", 0, "", 0});
    SmartPtr<ContentEntryTrack> drop = track("/m/drop.mp3", {"Other", 0, "", 0});
    for (const auto& t : {keep, drop, keep, drop}) play(t);
    history->selectAll();
    filter(history, u"keeper");
    SelectionSink sink;
    manager->addSink(&sink);

    // On the owner the rows are deselected at once.
    EXPECT_EQ(build(), (Rows{0, 2}));
    EXPECT_TRUE(history->isSelected(0));
    EXPECT_FALSE(history->isSelected(1));
    EXPECT_TRUE(history->isSelected(2));
    EXPECT_FALSE(history->isSelected(3));
    EXPECT_EQ(sink.heard.size(), 2u);

    // Elsewhere the owner deselects them at its next pump; a row that holds
    // another entry by then is left alone.
    history->selectAll();
    sink.heard.clear();
    Rows rows;
    std::thread([&] { manager->buildListView(u"HISTORY", rows, nullptr); }).join();
    EXPECT_EQ(rows, (Rows{0, 2}));
    EXPECT_TRUE(history->isSelected(1));
    EXPECT_TRUE(history->isSelected(3));
    ASSERT_TRUE(history->moveEntry(2, 3)); // rows: keep drop drop keep
    manager->processCommits();
    EXPECT_EQ(sink.heard, (std::vector<SelectionSink::Heard>{{u"HISTORY", 1, false}}));
    EXPECT_FALSE(history->isSelected(1));
    EXPECT_TRUE(history->isSelected(2));
    EXPECT_TRUE(history->isSelected(3));
    manager->removeSink(&sink);
}

// The history's filter is answered by the collection's tables where they
// answer as the tracks do, and track by track where they would not (an
// audio-id search while key indexing is off finds nothing in the tables):
// either way the rows are those whose track matches, repeats included.
TEST_F(ListViewTest, HistoryFilterKeepsTheRowsWhoseTrackMatches)
{
    const char* const artists[] = {"Love Unit", "Glover", "Abba", "Zed", "m83"};
    const char* const genres[] = {"House", "Techno", "Deep House"};
    std::vector<SmartPtr<ContentEntryTrack>> tracks;
    for (int i = 0; i < 15; ++i) {
        SmartPtr<ContentEntryTrack> t = trackAt(&engine, "/m/" + std::to_string(i) + ".mp3", "T" + std::to_string(i));
        t->setArtist(W(artists[i % 5]));
        t->setGenre(W(genres[i % 3]));
        t->setBitrate(i % 2 ? 320000 : 128000);
        t->setAudioId(TrackFileTest::keyOf(uint8_t(i + 1)));
        ASSERT_TRUE(manager->commitChange(t, 0));
        tracks.push_back(manager->lookupEntry(t->getLocationId())->asTrack());
    }
    manager->getCollection()->setKeyIndexing(false);
    for (int i = 0; i < 40; ++i) play(tracks[size_t(i * 7 % 15)]);
    String someKey;
    tracks[4]->getAudioId().toString(someKey);

    const std::vector<String> searches = {u"love", u"LOVE", u"house", u"$GENRE == house", u"320", u"$ARTIST <> abba",
                                          u"love | techno", u"house & $BITRATE = 320", u"$ALL <> zed",
                                          u"$ID = \"" + someKey + u"\"", u"nothing"};
    for (const String& search : searches) {
        SearchExpression expression;
        ASSERT_TRUE(parseSearchExpression(search, expression));
        Rows expected;
        for (int32_t row = 0; row < history->rowCount(); ++row)
            if (history->getEntry(row)->asTrack()->matches(&expression)) expected.push_back(uint32_t(row));
        history->setFilter(search, 0, expression);
        EXPECT_EQ(build(), expected) << Hcy::GP::toUtf8(search);
    }
}

TEST_F(ListViewTest, OtherListsGoThroughTheTables)
{
    SmartPtr<ContentList> list = manager->createList(ContentListTypePlain, u"Set", false, String());
    ASSERT_TRUE(list);
    SmartPtr<ContentEntryTrack> b = track("/m/b.mp3", {"Bea", 0, "", 0});
    SmartPtr<ContentEntryTrack> a = track("/m/a.mp3", {"Ann", 0, "", 0});
    SmartPtr<ContentEntryTrack> z = track("/m/z.mp3", {"Zoe", 0, "", 0});
    for (const auto& t : {b, z, a}) list->insertEntry(t, -1, false, false, nullptr, 0);

    // No list: untouched.
    Rows rows{5, 6};
    EXPECT_TRUE(manager->buildListView(u"Nowhere", rows, nullptr));
    EXPECT_EQ(rows, (Rows{5, 6}));

    EXPECT_EQ(build(u"Set"), (Rows{0, 1, 2}));
    list->setSortOrder({{3, 0}});
    EXPECT_EQ(build(u"Set"), (Rows{2, 0, 1}));
    list->selectAll();
    filter(list, u"ann | bea");
    Rows filtered;
    std::thread([&] { manager->buildListView(u"Set", filtered, nullptr); }).join();
    EXPECT_EQ(filtered, (Rows{2, 0}));
    EXPECT_TRUE(list->isSelected(1)); // the owner's pump deselects it
    manager->processCommits();
    EXPECT_FALSE(list->isSelected(1));
    EXPECT_TRUE(list->isSelected(0));

    QueryFlag abort{1};
    EXPECT_EQ(build(u"Set", &abort), Rows{});
}

// A plain list's view over many rows from another thread: the rows are
// those whose track matches, in row order, and only the selected rows that
// fail are deselected (by the owner), whatever the search.
TEST_F(ListViewTest, APlainListsViewKeepsTheMatchingRowsAndDeselectsOnlyTheFailingSelectedOnes)
{
    SmartPtr<ContentList> list = manager->createList(ContentListTypePlain, u"Crate", false, String());
    ASSERT_TRUE(list);
    const char* const artists[] = {"Love Unit", "Glover", "Abba", "Zed", "m83", "Ann"};
    for (int i = 0; i < 300; ++i) {
        SmartPtr<ContentEntryTrack> t = track("/m/p" + std::to_string(i) + ".mp3", {artists[(i * 7) % 6], 0, "", 0});
        // Rows in an order of their own, some tracks twice.
        list->insertEntry(t, i % 3 == 0 ? 0 : -1, false, false, nullptr, 0);
        if (i % 10 == 0) list->insertEntry(t, -1, false, false, nullptr, 0);
    }
    for (const String& search : {String(u"love"), String(u"$ARTIST = ann"), String(u"nothing"), String(u"a")}) {
        SCOPED_TRACE(Hcy::GP::toUtf8(search));
        list->clearSelection();
        for (int32_t row = 0; row < list->rowCount(); row += 3) list->setSelected(row, true);
        SearchExpression expression;
        ASSERT_TRUE(parseSearchExpression(search, expression));
        Rows expected;
        std::vector<bool> keptSelected(size_t(list->rowCount()));
        for (int32_t row = 0; row < list->rowCount(); ++row) {
            const bool match = list->getEntry(row)->asTrack()->matches(&expression);
            if (match) expected.push_back(uint32_t(row));
            keptSelected[size_t(row)] = row % 3 == 0 && match;
        }
        list->setFilter(search, 0, expression);
        Rows rows;
        std::thread([&] { manager->buildListView(u"Crate", rows, nullptr); }).join();
        EXPECT_EQ(rows, expected);
        manager->processCommits();
        for (int32_t row = 0; row < list->rowCount(); ++row)
            ASSERT_EQ(list->isSelected(row), keptSelected[size_t(row)]) << row;
    }
}

TEST_F(ListViewTest, RunQueryRefillsTheListAndSearchFieldKeepsPositions)
{
    SmartPtr<ContentEntryTrack> a = track("/m/a.mp3", {"Ann", 0, "", 0});
    SmartPtr<ContentEntryTrack> b = track("/m/b.mp3", {"Bea", 0, "", 0});
    SmartPtr<ContentEntryTrack> c = track("/m/c.mp3", {"Ann", 0, "", 0});
    SmartPtr<ContentList> results = manager->createList(ContentListTypePlain, u"$SEARCH_RESULTS", false, String());
    results->insertEntry(b, -1, false, false, nullptr, 0);

    SearchExpression all;
    EXPECT_EQ(manager->runQuery(all, results, nullptr), 3);
    SearchExpression ann;
    ASSERT_TRUE(parseSearchExpression(u"ann", ann));
    int32_t counted = -1;
    std::thread([&] { counted = manager->runQuery(ann, results, nullptr); }).join();
    EXPECT_EQ(counted, 2);
    EXPECT_EQ(results->entryRecordAt(0)->locationId, a->getLocationId());
    EXPECT_EQ(results->entryRecordAt(1)->locationId, c->getLocationId());
    EXPECT_EQ(manager->runQuery(ann, nullptr, nullptr), 0);

    // Field search: artist is text table 0 of the collection.
    results->setViewPositions(4, 9);
    results->setSelected(1, true);
    bool elsewhere = true;
    std::thread([&] { elsewhere = manager->searchFieldIntoList(0, u"bea", results, true); }).join();
    EXPECT_FALSE(elsewhere);
    EXPECT_TRUE(manager->searchFieldIntoList(0, u"bea", results, true));
    ASSERT_EQ(results->rowCount(), 1);
    EXPECT_EQ(results->entryRecordAt(0)->locationId, b->getLocationId());
    EXPECT_EQ(results->getViewState().viewPositionA, 4);
    EXPECT_EQ(results->getViewState().viewPositionB, 9);
    // Row 1 is gone; nothing else was selected.
    EXPECT_EQ(results->firstSelected(), -1);
    EXPECT_TRUE(manager->searchFieldIntoList(0, u"ann", results, true));
    EXPECT_EQ(results->rowCount(), 2);
    EXPECT_FALSE(manager->searchFieldIntoList(0, u"nobody", results, false));
    EXPECT_EQ(results->rowCount(), 0);
}

// A history large enough that a build is still under way when the owner
// asks it to pause.
class HistoryQueryThreadTest : public ListViewTest {
protected:
    void SetUp() override
    {
        ListViewTest::SetUp();
        for (int i = 0; i < 40; ++i)
            tracks.push_back(track("/m/" + std::to_string(i) + ".mp3", {i % 2 ? "Odd" : "Even", 2000 + i, "R", i}));
        for (int play = 0; play < 4000; ++play) this->play(tracks[size_t(play) % tracks.size()]);
        ASSERT_TRUE(manager->setListSortOrder(u"HISTORY", {{3, 0}}));
        filter(history, u"odd");
    }
    void TearDown() override
    {
        tracks.clear();
        ListViewTest::TearDown();
    }
    std::vector<SmartPtr<ContentEntryTrack>> tracks;
};

TEST_F(HistoryQueryThreadTest, AnAbortDuringAPauseEndsTheBuildEmptyAndSetsTheCallersFlag)
{
    // The pause is in force before the build begins, so the build parks at
    // its first item; the abort finds it parked and needs no wait.
    manager->pauseRunningQuery();
    QueryFlag abort{0};
    Rows rows{1};
    std::atomic<bool> done{false};
    std::thread builder([&] {
        manager->buildListView(u"HISTORY", rows, &abort);
        done = true;
    });
    for (int i = 0; i < 2000 && manager->runningQueryCount() == 0; ++i) std::this_thread::sleep_for(1ms);
    for (int i = 0; i < 2000 && !manager->isQueryParked(); ++i) std::this_thread::sleep_for(1ms);
    EXPECT_FALSE(done.load());
    // An entry removal aborts every running query.
    EXPECT_TRUE(manager->removeEntry(tracks[0]->getLocationId()));
    EXPECT_EQ(abort.load(), 1);
    manager->resumeRunningQuery();
    builder.join();
    EXPECT_TRUE(rows.empty());
}

TEST_F(HistoryQueryThreadTest, APauseStopsABuildWithinAnItemAndItFinishesAfterward)
{
    Rows expected;
    ASSERT_TRUE(manager->buildListView(u"HISTORY", expected, nullptr));
    ASSERT_EQ(expected.size(), 2000u);

    Rows rows;
    std::atomic<bool> done{false};
    std::thread builder([&] {
        manager->buildListView(u"HISTORY", rows, nullptr);
        done = true;
    });
    // Once it runs (not parked) the owner pauses it; while paused it makes
    // no progress.
    for (int i = 0; i < 20000 && manager->runningQueryCount() == 0 && !done.load(); ++i)
        std::this_thread::sleep_for(100us);
    manager->pauseRunningQuery();
    EXPECT_TRUE(manager->isQueryParked());
    manager->resumeRunningQuery();
    builder.join();
    EXPECT_EQ(rows, expected);
}

TEST_F(HistoryQueryThreadTest, AListRemovedWhileABuildRunsLeavesItsRowsWhole)
{
    history->selectAll();
    Rows rows{1};
    std::atomic<bool> done{false};
    std::thread builder([&] {
        manager->buildListView(u"HISTORY", rows, nullptr);
        done = true;
    });
    // Caught in its item loop when the machine lets us (else it has ended).
    for (int i = 0; i < 20000 && (manager->runningQueryCount() == 0 || manager->isQueryParked()) && !done.load(); ++i)
        std::this_thread::sleep_for(50us);
    manager->pauseRunningQuery();
    history.reset();
    ASSERT_TRUE(manager->removeNode(u"HISTORY", PlaylistTreeNode::List));
    manager->resumeRunningQuery();
    builder.join();
    // A build that had taken its copy of the rows finishes on it (the
    // deselections it posts find no list and are dropped); one that had not
    // finds no list.
    EXPECT_TRUE(rows.size() == 2000u || rows.empty()) << rows.size();
    manager->processCommits();
}

TEST_F(ListViewTest, EveryRegisteredQueryIsAbortedAndPaused)
{
    // Two queries at once: a second registration no longer hides the first.
    QueryFlag first{0}, second{0};
    std::atomic<int> registered{0};
    std::atomic<bool> stop{false};
    std::atomic<int> stepsWhilePaused{0};
    std::atomic<bool> paused{false};
    auto run = [&](QueryFlag* flag) {
        manager->registerQuery(flag);
        ++registered;
        while (!stop.load()) {
            if (paused.load()) ++stepsWhilePaused;
            std::this_thread::sleep_for(1ms);
            manager->parkWhilePaused();
        }
        manager->deregisterQuery();
    };
    std::thread one(run, &first), two(run, &second);
    while (registered.load() < 2) std::this_thread::sleep_for(1ms);

    manager->pauseRunningQuery();
    paused = true;
    EXPECT_TRUE(manager->isQueryParked());
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(stepsWhilePaused.load(), 0);
    paused = false;
    manager->resumeRunningQuery();

    EXPECT_TRUE(manager->clear(false));
    EXPECT_EQ(first.load(), 1);
    EXPECT_EQ(second.load(), 1);
    stop = true;
    one.join();
    two.join();
    EXPECT_TRUE(manager->isQueryParked());
}

} // namespace

// The filtered view picks its rows in one walk of the list and sorts the
// passing rows alone; on random collections, lists (rows in any order, some
// twice), selections, searches and sort orders it gives exactly the rows
// of the whole-list road: every row's id, the filter over them, the sort
// over those positions.
TEST_F(ListViewTest, AFilteredViewGivesTheRowsOfTheWholeListWalkOnRandomCollections)
{
    const char* const artists[] = {"Love Unit", "Glover", "Abba", "Zed", "m83", "Ann", "x-ray", "Blue"};
    const char* const searches[] = {"love", "$ARTIST = x", "$BPM = 128", "a", "$ARTIST = Blue | zed", "nothing at all"};
    const ListSortOrder orders[] = {{}, {{3, 0}}, {{3, 1}}, {{2, 0}, {3, 1}}, {{5, 1}}};
    uint32_t seed = 12345;
    const auto next = [&seed](uint32_t below) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % below;
    };
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        const String path = String(u"Random") + W(std::to_string(round));
        SmartPtr<ContentList> list = manager->createList(ContentListTypePlain, path, false, String());
        ASSERT_TRUE(list);
        const int tracks = 50 + int(next(400));
        for (int i = 0; i < tracks; ++i) {
            SmartPtr<ContentEntryTrack> t = track("/r" + std::to_string(round) + "/t" + std::to_string(i) + ".mp3",
                                                  {artists[next(8)], int32_t(1990 + next(3)), "", int32_t(next(4))});
            t->setAttr24Float(next(3) == 0 ? 128.0f : float(90 + next(60)));
            ASSERT_TRUE(manager->commitChange(t, 0));
            list->insertEntry(t, next(3) == 0 ? int32_t(next(uint32_t(list->rowCount() + 1))) : -1, false, false,
                              nullptr, 0);
            // Rounds 2 and 3 list some tracks twice (the map of rows by id
            // cannot serve those: the walk does).
            if (round >= 2 && next(8) == 0) list->insertEntry(t, -1, false, false, nullptr, 0);
        }
        for (int change = 0; change < 3; ++change) {
            SCOPED_TRACE(change);
            if (change > 0) {
                // The rows change between searches: some go, the last
                // moves to the front, the selection gathers before row 3.
                for (int i = 0; i < 5 && list->rowCount() > 10; ++i)
                    list->removeEntry(int32_t(next(uint32_t(list->rowCount()))));
                SmartPtr<ContentEntry> last = list->getEntry(list->rowCount() - 1);
                list->removeEntry(list->rowCount() - 1);
                list->insertEntry(last, 0, false, false, nullptr, 0);
                for (int32_t row = 0; row < list->rowCount(); row += 7) list->setSelected(row, true);
                ASSERT_TRUE(manager->moveSelectedListItems(path, 3));
            }
        for (const char* search : searches)
            for (const ListSortOrder& order : orders) {
                SCOPED_TRACE(search);
                list->clearSelection();
                for (int32_t row = 0; row < list->rowCount(); ++row)
                    if (next(4) == 0) list->setSelected(row, true);
                SearchExpression expression;
                ASSERT_TRUE(parseSearchExpression(W(search), expression));
                list->setFilter(W(search), 0, expression);
                list->setSortOrder(order);

                Rows ids, selected, expected, failed;
                list->collectRowIdsAndSelection(ids, selected);
                CollectionTableSet& tables = manager->getCollection()->tables();
                tables.filterRowIds(expression, ids, selected, expected, failed);
                for (const ListSortKey& key : order) tables.sortRows(key.column, key.direction != 0, ids, expected);

                Rows rows;
                std::thread([&] { manager->buildListView(path, rows, nullptr); }).join();
                ASSERT_EQ(rows, expected) << "order of " << order.size() << " keys";
                manager->processCommits();
                for (uint32_t row : failed) EXPECT_FALSE(list->isSelected(int32_t(row))) << row;
                for (uint32_t row : selected)
                    if (std::find(failed.begin(), failed.end(), row) == failed.end()) {
                        EXPECT_TRUE(list->isSelected(int32_t(row))) << "a passing selected row stays " << row;
                    }
            }
        }
    }
}
