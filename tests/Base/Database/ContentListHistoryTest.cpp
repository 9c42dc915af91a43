#include "Base/Database/ContentListHistory.h"

#include <gtest/gtest.h>

#include <tuple>

#include "libs/tkl/EditValue.h"
#include "tests/Base/Database/ListKindsTestSupport.h"

using namespace ListKindsTest;

namespace {

class ContentListHistoryTest : public ListKindsFixture {
protected:
    void SetUp() override
    {
        ListKindsFixture::SetUp();
        list = createContentList(&engine, ContentListTypeHistory, manager, 0, String());
        history = historyOf(list);
    }
    void TearDown() override
    {
        history.reset();
        list.reset();
        ListKindsFixture::TearDown();
    }
    // Gives row r the deck number r * 10 + mark so that records can be
    // told apart after the rows moved.
    void markRecords(int32_t mark)
    {
        for (int32_t row = 0; row < list->rowCount(); ++row)
            ASSERT_TRUE(history->setPlayRecord(row, 0.0f, 0, 0.0f, row * 10 + mark, 0));
    }
    // The deck numbers of the records, one per row.
    std::vector<int32_t> decks() const
    {
        std::vector<int32_t> out;
        for (int32_t row = 0; row < list->rowCount(); ++row) out.push_back(history->playRecordAt(row).deck);
        return out;
    }
    std::string cell(int32_t row, int32_t column) const
    {
        Hcy::TKL::EditValue value;
        list->getCellValue(row, column, value);
        return toUtf8(value.text());
    }

    SmartPtr<ContentList> list;
    SmartPtr<ContentListHistory> history;
};

TEST_F(ContentListHistoryTest, IsKindOneWithARecordPerRow)
{
    ASSERT_TRUE(history);
    EXPECT_EQ(list->getKind(), 1);
    EXPECT_EQ(list->getKindName(), u"PROTOCOL");
    EXPECT_TRUE(list->hasPlayRecords());
    EXPECT_EQ(history->playRecordCount(), 0u);

    fill(list, "ab");
    ASSERT_EQ(history->playRecordCount(), 2u);
    const PlayRecord& fresh = history->playRecordAt(1);
    EXPECT_EQ(fresh.startTime, 0.0f);
    EXPECT_EQ(fresh.date, 0u);
    EXPECT_EQ(fresh.duration, 0.0f);
    EXPECT_EQ(fresh.deck, -1);
    EXPECT_EQ(fresh.playedPublic, 0);

    ASSERT_TRUE(history->setPlayRecord(1, 37.5f, 0x07DB0307u, 12.0f, 2, 1));
    float start = 0, duration = 0;
    uint32_t date = 0;
    int32_t deck = 0;
    uint8_t played = 0;
    ASSERT_TRUE(history->getPlayRecord(1, start, date, duration, deck, played));
    EXPECT_EQ(start, 37.5f);
    EXPECT_EQ(date, 0x07DB0307u);
    EXPECT_EQ(duration, 12.0f);
    EXPECT_EQ(deck, 2);
    EXPECT_EQ(played, 1);

    // Out of range: false, nothing written or read.
    for (int32_t row : {-1, 2, 1000}) {
        EXPECT_FALSE(history->setPlayRecord(row, 1.0f, 1, 1.0f, 1, 1)) << row;
        float s = -7.0f;
        EXPECT_FALSE(history->getPlayRecord(row, s, date, duration, deck, played)) << row;
        EXPECT_EQ(s, -7.0f);
        EXPECT_EQ(history->playRecordAt(row).deck, -1) << row;
    }
}

TEST_F(ContentListHistoryTest, RecordsFollowInsertsRemovalsAndMoves)
{
    fill(list, "abc");
    markRecords(0);
    // A refused insert (unique, present) adds no record.
    EXPECT_EQ(list->insertEntry(letter('b'), 0, false, true, nullptr, 0), -1);
    EXPECT_EQ(history->playRecordCount(), 3u);

    // Removing row 1 keeps the records of old rows 0 and 2.
    ASSERT_TRUE(list->removeEntry(1));
    EXPECT_EQ(decks(), (std::vector<int32_t>{0, 20}));
    EXPECT_FALSE(list->removeEntry(2));
    EXPECT_FALSE(list->removeEntry(-1));
    EXPECT_EQ(history->playRecordCount(), 2u);

    // An insert in the middle gets a default record at its row.
    ASSERT_EQ(list->insertEntry(letter('d'), 1, false, false, nullptr, 0), 1);
    EXPECT_EQ(decks(), (std::vector<int32_t>{0, -1, 20}));

    fill(list, "ef");
    markRecords(0); // a d c e f: 0 10 20 30 40
    ASSERT_TRUE(list->moveEntry(0, 3));
    EXPECT_EQ(namesOf(list), "dceaf");
    EXPECT_EQ(decks(), (std::vector<int32_t>{10, 20, 30, 0, 40}));
    ASSERT_TRUE(list->moveEntry(4, 1));
    EXPECT_EQ(decks(), (std::vector<int32_t>{10, 40, 20, 30, 0}));
    EXPECT_FALSE(list->moveEntry(0, 5));
    EXPECT_EQ(decks(), (std::vector<int32_t>{10, 40, 20, 30, 0}));

    // Many rows at once, by selection and by key.
    list->setSelected(0, true);
    list->setSelected(3, true);
    ASSERT_TRUE(list->removeSelected());
    EXPECT_EQ(decks(), (std::vector<int32_t>{40, 20, 0}));
    EXPECT_EQ(list->removeEntriesByKey({letter('c')->getLocationId()}), 1);
    EXPECT_EQ(decks(), (std::vector<int32_t>{40, 0}));
    EXPECT_EQ(history->playRecordCount(), size_t(list->rowCount()));

    ASSERT_TRUE(list->clear());
    EXPECT_EQ(history->playRecordCount(), 0u);
}

// A snapshot makes its index of rows by id only when first asked: it must
// then answer as the list's own, and edits of the copy keep it right.
TEST_F(ContentListHistoryTest, ASnapshotHasTheRowsRecordsSelectionAndIndexOfTheList)
{
    fill(list, "abacab");
    markRecords(0);
    list->setSelected(2, true);
    SmartPtr<ContentList> copy = list->snapshot();
    ASSERT_TRUE(copy);
    SmartPtr<ContentListHistory> copied = historyOf(copy);
    ASSERT_TRUE(copied);
    ASSERT_EQ(copy->rowCount(), 6);
    EXPECT_EQ(namesOf(copy), "abacab");
    EXPECT_EQ(copy->getStatistics().entryCount, 6);
    for (int32_t row = 0; row < 6; ++row) {
        EXPECT_EQ(copy->isSelected(row), row == 2);
        EXPECT_EQ(copied->playRecordAt(row).deck, row * 10);
    }
    const ListRowSet* rowsOfA = copy->findRowsOfEntry(letter('a')->getLocationId());
    ASSERT_TRUE(rowsOfA);
    EXPECT_EQ(std::vector<int32_t>(rowsOfA->begin(), rowsOfA->end()), (std::vector<int32_t>{0, 2, 4}));
    EXPECT_EQ(copy->firstPositionOf(letter('c')), 3);

    // Edits of a copy whose index is still to be made.
    SmartPtr<ContentList> edited = list->snapshot();
    ASSERT_TRUE(edited->removeEntry(0));
    EXPECT_EQ(edited->firstPositionOf(letter('a')), 1);
    EXPECT_EQ(edited->firstPositionOf(letter('b')), 0);
    ASSERT_TRUE(edited->removeDuplicates());
    EXPECT_EQ(namesOf(edited), "bac");
    EXPECT_EQ(namesOf(list), "abacab");
}

// A snapshot made in lent arrays that still hold a longer list's rows and
// records: the copy holds the list's own rows and records only, and gives
// the memory back empty.
TEST_F(ContentListHistoryTest, ASnapshotInLentArraysHoldsOnlyTheListsRowsAndRecords)
{
    fill(list, "abacab");
    markRecords(3);
    ListSnapshotArrays arrays;
    {
        SmartPtr<ContentList> longer = list->snapshot();
        ASSERT_TRUE(longer->insertEntry(letter('c'), -1, false, false, nullptr, 0) >= 0);
        longer->releaseArraysTo(arrays);
        EXPECT_EQ(longer->rowCount(), 0);
    }
    EXPECT_TRUE(arrays.entries.empty());
    EXPECT_TRUE(arrays.records.empty());
    EXPECT_GE(arrays.entries.capacity(), 7u);
    EXPECT_GE(arrays.records.capacity(), 7u);
    list->setSelected(4, true);
    for (int round = 0; round < 2; ++round) {
        SmartPtr<ContentList> copy = list->snapshot(&arrays);
        SmartPtr<ContentListHistory> copied = historyOf(copy);
        ASSERT_TRUE(copied);
        EXPECT_EQ(namesOf(copy), "abacab");
        EXPECT_EQ(copied->playRecordCount(), 6u);
        for (int32_t row = 0; row < 6; ++row) {
            EXPECT_EQ(copied->playRecordAt(row).deck, row * 10 + 3);
            EXPECT_EQ(copy->isSelected(row), row == 4);
        }
        EXPECT_EQ(copy->firstPositionOf(letter('c')), 3);
        copy->releaseArraysTo(arrays);
    }
    EXPECT_EQ(namesOf(list), "abacab");
}

TEST_F(ContentListHistoryTest, ReorderTakesOnlyAWholeOrderOfRowsInRange)
{
    fill(list, "abc");
    markRecords(0);
    history->reorderPlayRecords({2, 0, 1});
    EXPECT_EQ(decks(), (std::vector<int32_t>{20, 0, 10}));
    // Shorter or longer than the rows, or naming a row out of range: nothing.
    for (const std::vector<int32_t>& bad : {std::vector<int32_t>{1, 0}, std::vector<int32_t>{0, 1, 2, 0},
                                            std::vector<int32_t>{0, 1, 3}, std::vector<int32_t>{0, -1, 1}}) {
        history->reorderPlayRecords(bad);
        EXPECT_EQ(decks(), (std::vector<int32_t>{20, 0, 10}));
    }
}

TEST_F(ContentListHistoryTest, CopyPlayRecordTakesOnlyFromHistoryLists)
{
    fill(list, "ab");
    markRecords(5);
    SmartPtr<ContentList> plain = createContentList(&engine, ContentListTypePlain, manager, 0, String());
    fill(plain, "ab");
    SmartPtr<ContentList> other = createContentList(&engine, ContentListTypeHistory, manager, 0, String());
    fill(other, "ab");

    history->copyPlayRecord(0, plain.get(), 1);
    EXPECT_EQ(decks(), (std::vector<int32_t>{5, 15}));
    historyOf(other)->setPlayRecord(1, 3.0f, 0, 0.0f, 3, 1);
    for (const auto& [row, source, sourceRow] :
         std::vector<std::tuple<int32_t, ContentList*, int32_t>>{{-1, other.get(), 1}, {2, other.get(), 1},
                                                               {0, nullptr, 1}, {0, other.get(), -1},
                                                               {0, other.get(), 2}}) {
        history->copyPlayRecord(row, source, sourceRow);
        EXPECT_EQ(decks(), (std::vector<int32_t>{5, 15}));
    }
    history->copyPlayRecord(0, other.get(), 1);
    EXPECT_EQ(decks(), (std::vector<int32_t>{3, 15}));
    EXPECT_EQ(history->playRecordAt(0).playedPublic, 1);
}

TEST_F(ContentListHistoryTest, HistoryCells)
{
    fill(list, "ab");
    // 7 March 2011, 37 s after midnight, 3725 s long, deck C, played publicly.
    const uint32_t march7 = 7 | 3 << 8 | 2011 << 16;
    ASSERT_TRUE(history->setPlayRecord(0, 37.9f, march7, 3725.0f, 2, 1));
    ASSERT_TRUE(history->setPlayRecord(1, 3600.0f * 100 + 5, 0, 65.9f, -1, 0));

    const struct {
        int32_t row, column;
        const char* text;
    } cases[] = {
        {0, 0, "yes"},
        {1, 0, "no"},
        {0, 28, "2011/3/7 00:00:37"},
        {1, 28, " 100:00:05"}, // no date; hours above 99 take more digits
        {0, 29, "01:02:05"},
        {1, 29, "01:05"},
        {0, 30, "Deck C"},
        {1, 30, ""},
        {0, 32, "0_played_public"},
        {0, 35, "0_played_public"},
        {1, 32, "1_not_played_public"},
        {1, 35, "1_not_played_public"},
    };
    for (const auto& c : cases) EXPECT_EQ(cell(c.row, c.column), c.text) << c.row << "/" << c.column;
    Hcy::TKL::EditValue number;
    list->getCellValue(1, 1, number);
    EXPECT_EQ(number.intValue(), 2);
    // Any other column: the track's own value.
    EXPECT_EQ(cell(0, 15), [&] {
        Hcy::TKL::EditValue v;
        letter('a')->getPropertyText(15, v);
        return toUtf8(v.text());
    }());

    // Decks outside 0..15 show nothing; 15 is the last letter shown.
    for (const auto& [deck, text] : std::vector<std::pair<int32_t, const char*>>{
             {16, ""}, {-1, ""}, {-5, ""}, {0, "Deck A"}, {3, "Deck D"}, {15, "Deck P"}}) {
        history->setPlayRecord(0, 0.0f, 0, 0.0f, deck, 0);
        EXPECT_EQ(cell(0, 30), text) << deck;
    }
    // A date the formatter does not take, a negative duration.
    history->setPlayRecord(0, 0.0f, 7 | 13 << 8 | 2011 << 16, -1.0f, 0, 0);
    EXPECT_EQ(cell(0, 28), "--- 00:00:00");
    EXPECT_EQ(cell(0, 29), "---");

    // Rows that do not resolve, and folders.
    EXPECT_EQ(cell(5, 0), "entry not found");
    EXPECT_EQ(cell(-1, 28), "entry not found");
    SmartPtr<ContentEntry> folder = makeEntry(&engine, ContentEntryTypeDir);
    static_cast<ContentEntryDir*>(folder.get())->setPath(FileName(u"/m/folder/"));
    ASSERT_EQ(list->insertEntry(folder, -1, false, false, nullptr, 0), 2);
    EXPECT_EQ(cell(2, 30), "entry not a track");
}

} // namespace
