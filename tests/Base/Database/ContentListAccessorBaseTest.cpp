#include "Base/Database/ContentListAccessorBase.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <ctime>

#include "libs/gp/DateTime.h"
#include "tests/Base/Database/ListKindsTestSupport.h"
#include "tests/support/ScopedEnv.h"

using namespace ListKindsTest;

namespace {

constexpr int32_t kTrack = ContentEntryTypeTrack;
constexpr int32_t kFolder = ContentEntryTypeDir;

class ContentListAccessorTest : public ListKindsFixture {
protected:
    void SetUp() override
    {
        ListKindsFixture::SetUp();
        list = manager->createList(ContentListTypePlain, u"Set", false, String());
        historyList = manager->createList(ContentListTypeHistory, u"HISTORY", false, String());
        accessor = RefPtr<ContentListAccessorBase>(new ContentListAccessorBase(&engine));
    }
    void TearDown() override
    {
        accessor.reset();
        list.reset();
        historyList.reset();
        ListKindsFixture::TearDown();
    }
    // A folder entry of the collection.
    SmartPtr<ContentEntry> folder(const char* path)
    {
        SmartPtr<ContentEntry> made = makeEntry(&engine, ContentEntryTypeDir);
        static_cast<ContentEntryDir*>(made.get())->setPath(FileName(W(path)));
        manager->commitChange(made, 0);
        return manager->lookupEntry(made->getLocationId());
    }
    // The letter of an entry, '-' for none, 'F' for a folder.
    std::string nameOf(const SmartPtr<ContentEntry>& entry) const
    {
        if (!entry) return "-";
        if (entry->isType(kFolder)) return "F";
        for (const auto& [n, t] : tracks)
            if (t->getLocationId() == entry->getLocationId()) return std::string(1, n);
        return "?";
    }
    std::string next(int32_t requester = 1) { return nameOf(accessor->takeNextEntry(requester, kTrack)); }
    std::string previous(int32_t requester = 1) { return nameOf(accessor->takePreviousEntry(requester, kTrack)); }

    SmartPtr<ContentList> list;
    SmartPtr<ContentList> historyList;
    RefPtr<ContentListAccessorBase> accessor;
};

TEST_F(ContentListAccessorTest, StepsForwardThroughTheTracksByWayOfTheManager)
{
    EXPECT_EQ(next(), "-"); // no list
    EXPECT_EQ(accessor->getCursor(), -1);
    list->insertEntry(folder("/m/crate/"), -1, false, false, nullptr, 0);
    fill(list, "ab");
    list->insertEntry(folder("/m/other/"), -1, false, false, nullptr, 0);
    ASSERT_TRUE(accessor->setList(list, nullptr, true));

    EXPECT_EQ(next(7), "a");
    EXPECT_EQ(list->getCursor(), 1);
    EXPECT_EQ(accessor->getCursor(), 1);
    EXPECT_EQ(accessor->getLastRequester(), 7);
    EXPECT_EQ(accessor->getVisited(), (std::set<int32_t>{1}));
    EXPECT_EQ(next(8), "b");
    EXPECT_EQ(list->getCursor(), 2);
    // At the last track: none, the cursor and the requester stay.
    EXPECT_EQ(next(9), "-");
    EXPECT_EQ(list->getCursor(), 2);
    EXPECT_EQ(accessor->getLastRequester(), 8);
    EXPECT_EQ(nameOf(accessor->takeNextEntry(3, kFolder)), "F");
    EXPECT_EQ(list->getCursor(), 3);

    EXPECT_EQ(previous(), "b");
    EXPECT_EQ(list->getCursor(), 2);
    EXPECT_EQ(previous(), "a");
    EXPECT_EQ(previous(), "-"); // without wrap-around the first track ends it
    EXPECT_EQ(list->getCursor(), 1);
    EXPECT_EQ(accessor->findPreviousRow(kTrack), -1);
    EXPECT_EQ(nameOf(accessor->nextTrack(1)), "b");
    EXPECT_EQ(nameOf(accessor->previousTrack(1)), "a");

    // The cursor is the manager's to set: a list it does not hold at its
    // path does not move.
    SmartPtr<ContentList> unregistered = createContentList(&engine, ContentListTypePlain, manager, 0, String());
    fill(unregistered, "ab");
    accessor->setList(unregistered, nullptr, true);
    EXPECT_EQ(next(), "a");
    EXPECT_EQ(next(), "a");
    EXPECT_EQ(unregistered->getCursor(), -1);
}

TEST_F(ContentListAccessorTest, WrapAroundStartsAgainBothWays)
{
    fill(list, "abc");
    accessor->setList(list, nullptr, true);
    accessor->setWrapAround(true);
    EXPECT_EQ(next(), "a");
    EXPECT_EQ(next(), "b");
    EXPECT_EQ(next(), "c");
    EXPECT_EQ(accessor->getVisited(), (std::set<int32_t>{0, 1, 2}));
    EXPECT_EQ(next(), "a");
    EXPECT_EQ(accessor->getVisited(), (std::set<int32_t>{0}));
    EXPECT_EQ(list->getCursor(), 0);

    // Backwards from the first track the step continues from the last.
    EXPECT_EQ(previous(), "c");
    EXPECT_EQ(list->getCursor(), 2);
    EXPECT_EQ(previous(), "b");
    // And from before the first row.
    manager->setListCursor(u"Set", -1);
    EXPECT_EQ(previous(), "c");
    // A list without a track finds nothing either way.
    SmartPtr<ContentList> folders = manager->createList(ContentListTypePlain, u"Folders", false, String());
    folders->insertEntry(folder("/m/x/"), -1, false, false, nullptr, 0);
    accessor->setList(folders, nullptr, true);
    EXPECT_EQ(next(), "-");
    EXPECT_EQ(previous(), "-");
}

TEST_F(ContentListAccessorTest, PeeksChangeNothing)
{
    fill(list, "abc");
    accessor->setList(list, nullptr, true);
    accessor->setWrapAround(true);
    EXPECT_EQ(nameOf(accessor->peekNextEntry(kTrack)), "a");
    EXPECT_EQ(nameOf(accessor->peekPreviousEntry(kTrack)), "c");
    EXPECT_EQ(list->getCursor(), -1);

    EXPECT_EQ(next(), "a");
    EXPECT_EQ(next(), "b");
    EXPECT_EQ(next(), "c");
    // Past the end a peek wraps in its answer only: the cursor and the
    // visited rows stay.
    EXPECT_EQ(nameOf(accessor->peekNextEntry(kTrack)), "a");
    EXPECT_EQ(list->getCursor(), 2);
    EXPECT_EQ(accessor->getVisited(), (std::set<int32_t>{0, 1, 2}));
    manager->setListCursor(u"Set", 0);
    EXPECT_EQ(nameOf(accessor->peekPreviousEntry(kTrack)), "c");
    EXPECT_EQ(list->getCursor(), 0);
    EXPECT_EQ(accessor->getVisited(), (std::set<int32_t>{0, 1, 2}));
    EXPECT_EQ(nameOf(accessor->peekNextEntry(kFolder)), "-");
    EXPECT_EQ(list->getCursor(), 0);

    // A pending entry stays pending through peeks of either type.
    accessor->setPendingEntry(letter('b'));
    EXPECT_EQ(nameOf(accessor->peekNextEntry(kFolder)), "-");
    EXPECT_EQ(nameOf(accessor->peekNextEntry(kTrack)), "b");
    EXPECT_EQ(nameOf(accessor->getPendingEntry()), "b");
    EXPECT_EQ(next(), "b");
    EXPECT_FALSE(accessor->getPendingEntry());
}

TEST_F(ContentListAccessorTest, PendingEntries)
{
    fill(list, "abc");
    accessor->setList(list, nullptr, true);
    EXPECT_EQ(next(), "a");
    EXPECT_EQ(next(), "b");

    // A pending track comes first; the cursor went to -1 when it was set
    // and the step leaves it, the visited rows and the requester alone.
    ASSERT_TRUE(accessor->setPendingEntry(letter('c')));
    EXPECT_EQ(list->getCursor(), -1);
    EXPECT_EQ(next(5), "c");
    EXPECT_EQ(list->getCursor(), -1);
    EXPECT_EQ(accessor->getLastRequester(), 1);
    EXPECT_EQ(next(), "a");

    // A pending folder asked for with type 1 is dropped; the rows go on.
    accessor->setPendingEntry(folder("/m/crate/"));
    EXPECT_EQ(next(), "a");
    EXPECT_FALSE(accessor->getPendingEntry());

    // Without a list the cursor is not asked for.
    accessor->setList(nullptr, nullptr, true);
    EXPECT_TRUE(accessor->setPendingEntry(letter('a')));
    EXPECT_EQ(accessor->getCursor(), -1);
}

TEST_F(ContentListAccessorTest, RowOrderAndAiming)
{
    fill(list, "abcdefgh");
    const std::vector<int32_t> order{4, 2, 7};
    accessor->setList(list, &order, true);
    EXPECT_EQ(accessor->listIndexAt(1), 2);
    EXPECT_EQ(accessor->listIndexAt(3), -1);
    EXPECT_EQ(accessor->listIndexAt(-1), -1);
    EXPECT_EQ(accessor->rowOf(7), 2);
    EXPECT_EQ(accessor->rowOf(0), -1);
    EXPECT_EQ(nameOf(accessor->entryAtRow(0)), "e");
    EXPECT_EQ(nameOf(accessor->entryAtRow(3)), "-");

    manager->setListCursor(u"Set", 2);
    EXPECT_EQ(next(), "h"); // row 2 of the order, list row 7
    EXPECT_EQ(list->getCursor(), 7);
    EXPECT_EQ(accessor->getVisited(), (std::set<int32_t>{2}));

    accessor->setRememberRow(true);
    EXPECT_TRUE(accessor->aimAt(4));
    EXPECT_EQ(list->getCursor(), -1);
    EXPECT_EQ(accessor->getLastRow(), 0);
    EXPECT_EQ(next(), "e");
    EXPECT_EQ(accessor->getLastRow(), -1);
    EXPECT_TRUE(accessor->aimAt(7));
    EXPECT_EQ(list->getCursor(), 2);
    EXPECT_EQ(next(), "h");
    // Outside the order or the list.
    for (int32_t row : {0, 8, -1, 100}) EXPECT_FALSE(accessor->aimAt(row)) << row;
    EXPECT_EQ(list->getCursor(), 7);

    // Without an order the row before is the list row before.
    accessor->setList(list, nullptr, false);
    EXPECT_EQ(accessor->getVisited(), (std::set<int32_t>{0, 2}));
    EXPECT_TRUE(accessor->aimAt(5));
    EXPECT_EQ(list->getCursor(), 4);
    EXPECT_EQ(next(), "f");
    EXPECT_TRUE(accessor->aimAt(0));
    EXPECT_EQ(list->getCursor(), -1);

    // A cursor left past the end by a shorter list counts as the end.
    manager->setListCursor(u"Set", 50);
    EXPECT_EQ(next(), "-");
    EXPECT_EQ(previous(), "h");
    EXPECT_FALSE(accessor->aimAt(8));
    EXPECT_FALSE(accessor->setList(nullptr, nullptr, true) && accessor->aimAt(0));
}

TEST_F(ContentListAccessorTest, RecordsPlaysWithTheClocksDateAndTime)
{
    accessor->setClock([](Hcy::GP::DateTime& now) { now = Hcy::GP::DateTime(7, 3, 2011, 37, 2, 1); });
    SmartPtr<ContentListHistory> history = historyOf(historyList);

    accessor->recordPlay(0, letter('a')); // no history list yet
    EXPECT_EQ(historyList->rowCount(), 0);
    ASSERT_TRUE(accessor->setHistoryList(historyList));
    EXPECT_EQ(accessor->getHistoryList().get(), historyList.get());
    for (int32_t deck : {-1, 4, 5}) {
        accessor->recordPlay(deck, letter('a'));
        EXPECT_EQ(accessor->historyRowOf(deck), -1);
    }
    EXPECT_EQ(historyList->rowCount(), 0);
    accessor->setLastPlayPublic(false); // empty history: nothing
    EXPECT_EQ(historyList->rowCount(), 0);

    accessor->recordPlay(2, letter('a'));
    accessor->recordPlay(1, letter('b'));
    ASSERT_EQ(namesOf(historyList), "ab");
    const uint32_t march7 = 7 | 3 << 8 | 2011 << 16;
    const float start = 37 + 2 * 60 + 3600;
    const PlayRecord& first = history->playRecordAt(0);
    EXPECT_EQ(first.startTime, start);
    EXPECT_EQ(first.date, march7);
    EXPECT_EQ(first.duration, 0.0f);
    EXPECT_EQ(first.deck, 2);
    EXPECT_EQ(first.playedPublic, 1);
    EXPECT_EQ(accessor->historyRowOf(2), 0);
    EXPECT_EQ(accessor->historyRowOf(1), 1);
    EXPECT_EQ(accessor->startTimeOf(2), start);
    EXPECT_EQ(accessor->dateOf(2), march7);

    // Only the last row's public byte is rewritten.
    history->setPlayRecord(1, 5.0f, march7, 30.0f, 1, 1);
    accessor->setLastPlayPublic(false);
    EXPECT_EQ(history->playRecordAt(1).playedPublic, 0);
    EXPECT_EQ(history->playRecordAt(1).duration, 30.0f);
    EXPECT_EQ(history->playRecordAt(1).startTime, 5.0f);
    EXPECT_EQ(history->playRecordAt(0).playedPublic, 1);
    accessor->setLastPlayPublic(true);
    EXPECT_EQ(history->playRecordAt(1).playedPublic, 1);

    // No entry: the deck forgets its row; nothing is added.
    accessor->recordPlay(2, nullptr);
    EXPECT_EQ(accessor->historyRowOf(2), -1);
    EXPECT_EQ(historyList->rowCount(), 2);
    // A refused entry (a hidden file) leaves the deck without a row.
    SmartPtr<ContentEntryTrack> hidden = trackAt(&engine, "/m/.hidden.mp3");
    accessor->recordPlay(3, hidden);
    EXPECT_EQ(accessor->historyRowOf(3), -1);
    EXPECT_EQ(history->playRecordCount(), 2u);

    // A date the clock cannot give packs to 0.
    accessor->setClock([](Hcy::GP::DateTime& now) { now = Hcy::GP::DateTime(0, 13, 2011, 0, 0, 0); });
    accessor->recordPlay(0, letter('c'));
    EXPECT_EQ(history->playRecordAt(2).date, 0u);
}

TEST_F(ContentListAccessorTest, TheWallClockIsLocalTime)
{
    TestSupport::ScopedEnv zone("TZ", "UTC");
    tzset();
    accessor->setHistoryList(historyList);
    const std::time_t before = std::time(nullptr);
    accessor->recordPlay(0, letter('a'));
    const std::time_t after = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&before, &utc);
    const float expected = float(utc.tm_hour * 3600 + utc.tm_min * 60 + utc.tm_sec);
    const float got = historyOf(historyList)->playRecordAt(0).startTime;
    // Midnight may pass between the two readings.
    if (after == before || got >= expected) {
        EXPECT_NEAR(got, expected, double(after - before) + 1.0);
    }
    EXPECT_EQ(historyOf(historyList)->playRecordAt(0).date,
              uint32_t(utc.tm_mday | (utc.tm_mon + 1) << 8 | (utc.tm_year + 1900) << 16));
    tzset();
}

TEST_F(ContentListAccessorTest, DetachLetsGoAndSaysSo)
{
    VerboseLog log;
    ASSERT_TRUE(log.ready());
    fill(list, "ab");
    accessor->setList(list, nullptr, true);
    accessor->setHistoryList(historyList);
    EXPECT_EQ(next(4), "a");
    const int32_t held = list->getRefCount();
    accessor->detach();
    EXPECT_EQ(list->getRefCount(), held - 1);
    EXPECT_FALSE(accessor->getList());
    EXPECT_FALSE(accessor->getHistoryList());
    EXPECT_EQ(accessor->getLastRequester(), -1);
    EXPECT_EQ(accessor->getCursor(), -1);
    char expected[64];
    std::snprintf(expected, sizeof expected, "ContentListAccessorBase (%" PRIxPTR "h) destroyed",
                  uintptr_t(accessor.get()));
    EXPECT_EQ(log.count(expected), 1u);

    // The destructor detaches too.
    accessor->setList(list, nullptr, true);
    accessor.reset();
    deleteQueuedObjects(false);
    EXPECT_EQ(list->getRefCount(), held - 1);
    EXPECT_EQ(log.count("ContentListAccessorBase ("), 2u);
}

} // namespace
