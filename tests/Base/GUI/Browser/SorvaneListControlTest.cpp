// The track list over a real collection: its columns and setup texts, the
// sort keys its header clicks ask for, the selection it makes through the
// collection, the row mapping, the drawing rules and its repaint countdown.

#include "Base/GUI/Browser/SorvaneListControl.h"

#include "tests/Base/GUI/Browser/TrackListTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace TrackListTest;
using Hcy::TKL::DETAIL::SortKey;

// What the control told its listeners.
struct Recorder : SorvaneListControlSink {
    void onListChanged(SorvaneListControl*, const SmartPtr<ContentList>&) override { ++listChanges; }
    void onSortRequested(const std::vector<ListSortKey>& keys) override
    {
        requests.push_back(keys);
        // Hands the keys back to the collection, as a listener in a running program would. Without
        // this the control only asks, and its own sort column stays as it was.
        if (apply && manager) manager->setListSortOrder(path, keys);
    }
    void onFindRelated(const String& display, int32_t attribute, const SearchExpression&) override
    {
        found.push_back({display, attribute});
    }
    void onEntryDoubleClicked(const SmartPtr<ContentEntry>&, int32_t index) override { doubleClicked.push_back(index); }
    int32_t listChanges = 0;
    std::vector<std::vector<ListSortKey>> requests;
    std::vector<std::pair<String, int32_t>> found;
    std::vector<int32_t> doubleClicked;
    // While false the requests are only recorded. When true, manager and path must be set as well,
    // and manager is not owned.
    bool apply = false;
    ContentCollectionMgr* manager = nullptr;
    String path;
};

// Counts notifications and not rows, so that one call for many rows can be told from many calls.
struct SelectionCounter : ContentCollectionMgrSink {
    void onListSelectionChanged(const String&, int32_t, bool) override { ++count; }
    int32_t count = 0;
};

// ---- columns --------------------------------------------------------------------------------

TEST(TrackListColumns, TitlesAndChooserNamesFollowTheModes)
{
    // An empty title belongs to a known column without header text, such as 0 or 24. An id outside
    // the table, such as -1 or 36, gives "unknown" and not a failure.
    const std::pair<int32_t, const char16_t*> titles[] = {
        {0, u""},          {1, u"#"},         {2, u"Title"},       {5, u"BPM"},        {13, u"Comment2"},
        {19, u"Catalog No."}, {22, u"Rating"}, {24, u""},          {25, u"Cover Art"}, {28, u"Starttime"},
        {31, u"Progress"}, {32, u""},         {34, u""},           {35, u"unknown"},   {36, u"unknown"},
        {-1, u"unknown"},
    };
    for (const auto& [id, title] : titles) EXPECT_EQ(SorvaneListControl::columnTitle(id), String(title)) << id;

    SorvaneListControl control;
    // The chooser needs a name even where the header is blank, so columns 0 and 24 have one here
    // although their titles are empty.
    EXPECT_EQ(control.columnChooserName(0), String(u"Icons"));
    EXPECT_EQ(control.columnChooserName(24), String(u"Prelisten"));
    EXPECT_EQ(control.columnChooserName(27), String(u"Import Date"));
    // In normal mode these columns are not offered at all, which an empty name expresses. It holds
    // even for 35, whose title is "unknown".
    for (int32_t id : {28, 29, 30, 31, 32, 35}) EXPECT_TRUE(control.columnChooserName(id).empty()) << id;
    control.setDownloadsMode(true);
    EXPECT_EQ(control.columnChooserName(31), String(u"Progress"));
    EXPECT_EQ(control.columnChooserName(35), String(u"unknown"));
}

TEST(TrackListColumns, InitialArrangementHidesTheModeColumns)
{
    SorvaneListControl control;
    const std::vector<uint32_t>& shown = control.visibleKeys();
    // 28..30 moved to 2..4, then 24 to 1 and 25 to 3; 28..35 hidden here.
    ASSERT_GE(shown.size(), 6u);
    // Traced: the first move gives 0 1 28 29 30 2, the second 0 24 1 28 29 30 2, the third 0 24 1
    // 25 28 29 30 2. Hiding 28 to 30 leaves 0 24 1 25 2.
    EXPECT_EQ(std::vector<uint32_t>(shown.begin(), shown.begin() + 5), (std::vector<uint32_t>{0, 24, 1, 25, 2}));
    for (int32_t id = 28; id <= 35; ++id) EXPECT_FALSE(control.isColumnVisible(id)) << id;
    // Widths are asked for by position. After the moves above a position no longer equals the
    // column id, so it is looked up first.
    EXPECT_EQ(control.getColumnWidth(control.positionOfKey(14)), 200);
    EXPECT_EQ(control.getColumnWidth(control.positionOfKey(22)), 74);
}

TEST(TrackListColumns, SetupTextZeroShowsEveryColumnInIdOrderThenTheModeRules)
{
    SorvaneListControl control;
    // The text names no columns, so all of them fall back to id order. The mode then hides 28 to
    // 35, which leaves 0 to 27.
    control.setNormalColumnSetup("0");
    std::vector<uint32_t> expected;
    for (uint32_t id = 0; id < 28; ++id) expected.push_back(id);
    EXPECT_EQ(control.visibleKeys(), expected);
    control.setDownloadsMode(true);
    // The text is applied again after the mode has changed. Of the hidden columns only 31 appears,
    // at the end, as id order puts it.
    control.setNormalColumnSetup("0");
    expected.push_back(31);
    EXPECT_EQ(control.visibleKeys(), expected);
}

TEST(TrackListColumns, SetupTextRoundTripsAndWidthZeroHides)
{
    SorvaneListControl control;
    // Text that the control wrote itself must survive being read and written again without a
    // change.
    const std::string initial = control.columnSetup();
    control.setNormalColumnSetup(initial);
    EXPECT_EQ(control.columnSetup(), initial);

    // A count, then pairs of id and width: 2 is 120 wide, 5 has width 0, 3 has -90 and 4 is 60.
    // Zero hides a column, and a negative width hides it but remembers the value for when it is
    // shown again.
    control.setNormalColumnSetup("4 2 120 5 0 3 -90 4 60 ");
    EXPECT_FALSE(control.isColumnVisible(5));
    EXPECT_FALSE(control.isColumnVisible(3));
    EXPECT_EQ(control.getColumnWidth(control.positionOfKey(2)), 120);
    const std::string written = control.columnSetup();
    // What is written names all 36 columns, the listed ones first and in their order, so the count
    // changes from 4 to 36. Finding the text at position 0 means that the result starts with it.
    EXPECT_EQ(written.rfind("36 2 120 5 0 3 -90 4 60 ", 0), 0u) << written;
    control.setNormalColumnSetup(written);
    EXPECT_EQ(control.columnSetup(), written);
    control.setColumnVisible(3, true);
    EXPECT_EQ(control.getColumnWidth(control.positionOfKey(3)), 90) << "a shown column gets its remembered width";
}

TEST(TrackListColumns, BadSetupTokensAreSkippedOneByOneAndTheRestKept)
{
    std::string many = "36 ";
    // Read as pairs this is column 7 with width 7, over and over. The first pair counts and the
    // others name a column already placed.
    for (int i = 0; i < 10000; ++i) many += "7 ";
    const struct {
        const char* name;
        // Each text has a good pair for column 2 before the bad part, and all but the truncated
        // one have a good pair for column 3 after it.
        std::string text;
    } cases[] = {
        {"truncated", "3 2 120 3"},
        {"non-numeric", "3 2 120 x 50 3 80"},
        {"id 36", "3 2 120 36 50 3 80"},
        {"id -1", "3 2 120 -1 50 3 80"},
        {"width 2^31", "3 2 120 4 2147483648 3 80"},
        {"width below the range", "3 2 120 4 -2147483648 3 80"},
        {"id named twice", "3 2 120 2 50 3 80"},
    };
    for (const auto& c : cases) {
        // A fresh control for each case, so that no column keeps a place or width from the case
        // before.
        SorvaneListControl control;
        control.setNormalColumnSetup(c.text);
        EXPECT_EQ(control.visibleKeys().front(), 2u) << c.name;
        // For the id named twice this also shows that the first width, 120, wins over the later
        // 50.
        EXPECT_EQ(control.getColumnWidth(control.positionOfKey(2)), 120) << c.name;
        // Column 3 must come directly after column 2, so the bad pair between them has left no
        // column behind. The truncated text has no width for 3 and is not checked here.
        if (c.text.find(" 3 80") != std::string::npos) {
            EXPECT_EQ(control.visibleKeys()[1], 3u) << c.name;
            EXPECT_EQ(control.getColumnWidth(control.positionOfKey(3)), 80) << c.name;
        }
    }
    SorvaneListControl control;
    control.setNormalColumnSetup(many);
    EXPECT_EQ(control.visibleKeys().front(), 7u);
    // Still the 28 columns of normal mode: the repeats have neither added a column nor pushed one
    // out.
    EXPECT_EQ(control.visibleKeys().size(), 28u);
}

// Adds nothing to the base fixture. It only gives the tests below a suite name of their own.
class TrackList : public CollectionOnDisk {};

TEST_F(TrackList, HistoryAndNormalModesKeepTheirOwnArrangement)
{
    addTracks({{"a", "A"}, {"b", "B"}});
    SmartPtr<ContentList> history = manager->createList(ContentListTypeHistory, u"HISTORY", false, String());
    ASSERT_TRUE(history);
    history->insertEntry(tracks[0], -1, false, false, nullptr, 0);
    show();
    control->setNormalColumnSetup("3 3 111 2 77 5 66 ");
    // The text is read back instead of compared with the one passed in, because the control writes
    // every column and not just the three named.
    const std::string normal = control->columnSetup();

    // Attaching a history list is what switches the mode, and with it the arrangement in use.
    control->setList(history, nullptr, 0);
    EXPECT_TRUE(control->historyMode());
    EXPECT_TRUE(control->isColumnVisible(28));
    EXPECT_NE(control->visibleKeys().front(), 3u) << "history mode has its own arrangement";
    control->setSecondColumnSetup("2 28 90 2 50 ");
    const std::string second = control->columnSetup();
    // The normal arrangement can be read while history mode is on, and the change just made to the
    // other one has not touched it.
    EXPECT_EQ(control->normalSetup(), normal);

    show();
    EXPECT_FALSE(control->historyMode());
    EXPECT_EQ(control->columnSetup(), normal);
    EXPECT_EQ(control->historySetup(), second);
    // Attaching the history list a second time brings back its own columns and not the initial
    // ones.
    control->setList(history, nullptr, 0);
    EXPECT_EQ(control->columnSetup(), second);
    // The control lets go of the history list before the local reference to it ends.
    control->setList(nullptr, nullptr, 0);
}

// ---- sorting --------------------------------------------------------------------------------

TEST_F(TrackList, HeaderClicksAskForTheSortKeysTheRulesGive)
{
    addTracks({{"b", "B", 120}, {"a", "A", 128}, {"c", "C", 90}});
    show();
    Recorder heard;
    control->addListener(&heard);
    auto click = [&](int32_t id, int32_t direction = SortKey::Ascending) {
        // The header reports a position and not a column id, hence the lookup. The request is
        // returned as a copy, since later clicks make the vector grow and may move its elements.
        control->onSortKeysChanged({SortKey{control->positionOfKey(id), direction}});
        return heard.requests.back();
    };
    // Icons: 32, 34, 33 in the main collection.
    std::vector<int32_t> cycle;
    // The requests are not applied yet, so the collection's order stays the same throughout. The
    // control itself must remember how far the cycle has come.
    for (int i = 0; i < 3; ++i) cycle.push_back(click(0).at(0).column);
    EXPECT_EQ(cycle, (std::vector<int32_t>{32, 34, 33}));
    // An empty set of keys is still sent as a request, so the listener learns that sorting is to
    // be dropped.
    EXPECT_TRUE(click(1).empty()) << "# clears the keys";

    // A second click on the ascending sort column asks for descending.
    heard.apply = true;
    heard.manager = manager.get();
    heard.path = collection->getPath();
    EXPECT_EQ(click(2).at(0).direction, 0);
    // This holds only because the recorder now stores the keys in the collection, from where the
    // control takes its sort column.
    EXPECT_EQ(control->sortColumn(), 2);
    EXPECT_EQ(control->sortDirection(), 0);
    // The click passes Ascending again. The control turns it into descending because column 2 is
    // already the ascending sort column, so the direction passed in does not decide alone.
    const std::vector<ListSortKey> reversed = click(2);
    EXPECT_EQ(reversed.at(0).column, 2);
    EXPECT_EQ(reversed.at(0).direction, 1);

    // Only the last two of three columns remain.
    click(3);
    // After clicks on 2, 3 and 5 the newest comes first and the oldest, 2, has dropped out.
    const std::vector<ListSortKey> keys = click(5);
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0].column, 5);
    EXPECT_EQ(keys[1].column, 3);

    // A sort by a hidden column shows on the Icons header.
    ASSERT_TRUE(manager->setListSortOrder(heard.path, {ListSortKey{34, 0}}));
    show();
    // Column 34 has no header of its own in this mode, so the control reports 0 as the sorted
    // header and gives the real column separately.
    EXPECT_EQ(control->sortColumn(), 0);
    EXPECT_EQ(control->iconSortColumn(), 34);
    control->removeListener(&heard);
}

TEST_F(TrackList, IconsHeaderOfAHistoryListStaysOnColumn35)
{
    addTracks({{"a", "A"}});
    SmartPtr<ContentList> history = manager->createList(ContentListTypeHistory, u"HISTORY", false, String());
    history->insertEntry(tracks[0], -1, false, false, nullptr, 0);
    show();
    control->setList(history, nullptr, 0);
    Recorder heard;
    control->addListener(&heard);
    // Three clicks, as many as the main collection needs for its full cycle, so a cycle would show
    // up here.
    for (int i = 0; i < 3; ++i) {
        control->onSortKeysChanged({SortKey{control->positionOfKey(0), SortKey::Ascending}});
        EXPECT_EQ(heard.requests.back().at(0).column, 35);
    }
    control->removeListener(&heard);
    control->setList(nullptr, nullptr, 0);
}

// ---- selection ------------------------------------------------------------------------------

TEST_F(TrackList, KeyboardMovesSelectThroughTheCollection)
{
    std::vector<TrackTags> many;
    for (int i = 0; i < 8; ++i) many.push_back({"t" + std::to_string(i), "A"});
    addTracks(many);
    show();
    auto selectedRows = [&] {
        std::vector<int32_t> rows;
        // The rows are read from the collection and not from the control, which proves that the
        // selection really arrived there. A negative row ends the walk.
        for (int32_t r = collection->firstSelected(); r >= 0; r = collection->nextSelected(r)) rows.push_back(r);
        return rows;
    };
    control->moveSelection(-1, false, false, false);
    // Rows are 0 to 7. With nothing selected a step up enters the list from its lower end.
    EXPECT_EQ(selectedRows(), (std::vector<int32_t>{7})) << "up from nothing: the last row";
    control->moveSelection(1, false, false, false);
    EXPECT_EQ(selectedRows(), (std::vector<int32_t>{7})) << "down at the last row stays";
    control->moveSelection(0, false, true, false);
    EXPECT_EQ(selectedRows(), (std::vector<int32_t>{0})) << "to the end with delta 0: the top";

    // Starts again from row 5 alone, so that the rows left by the moves above do not mix with the
    // extended range.
    manager->clearListSelection(collection->getPath());
    manager->setListSelection(collection->getPath(), 5, true);
    // The last argument extends the selection. Three steps up from 5 reach 2 and keep the rows
    // passed on the way, while the anchor stays at 5.
    control->moveSelection(-1, false, false, true);
    control->moveSelection(-1, false, false, true);
    control->moveSelection(-1, false, false, true);
    EXPECT_EQ(selectedRows(), (std::vector<int32_t>{2, 3, 4, 5}));
    EXPECT_EQ(control->extendAnchor(), 5);
    // A plain step starts from the moving end and not from the anchor: 2 + 1 = 3, where the anchor
    // would give 6. It also drops the range and clears the anchor to -1.
    control->moveSelection(1, false, false, false);
    EXPECT_EQ(selectedRows(), (std::vector<int32_t>{3}));
    EXPECT_EQ(control->extendAnchor(), -1);
    EXPECT_TRUE(control->isRowSelected(3));
    EXPECT_FALSE(control->isRowSelected(2));
}

TEST_F(TrackList, SelectAllOfAHundredThousandRowsIsOneCallAndOneNotification)
{
    addTracks({{"a", "A"}, {"b", "B"}});
    SmartPtr<ContentList> big = manager->createList(ContentListTypePlain, u"Big", false, String());
    // Two tracks in turn fill all the rows. A list may hold the same track many times, so rows are
    // selected by index and not by track.
    for (int i = 0; i < 100000; ++i) big->insertEntry(tracks[size_t(i % 2)], -1, false, false, nullptr, 0);
    show();
    control->setList(big, nullptr, 0);
    SelectionCounter counter;
    // Registered only now, after the list is filled and attached, so that nothing but selectAll is
    // counted.
    manager->addSink(&counter);
    control->selectAll();
    manager->removeSink(&counter);
    EXPECT_EQ(counter.count, 1);
    EXPECT_EQ(big->countSelected(), 100000);
    EXPECT_EQ(control->countSelectedRows(), 100000);
    control->setList(nullptr, nullptr, 0);
}

// ---- rows and entries -----------------------------------------------------------------------

TEST_F(TrackList, MappingTurnsRowsIntoEntriesAndBack)
{
    std::vector<TrackTags> ten;
    for (int i = 0; i < 10; ++i) ten.push_back({"t" + std::to_string(i), "A"});
    addTracks(ten);
    // The index is the row and the value is the entry: rows 0, 1 and 2 show entries 7, 3 and 9.
    const std::vector<uint32_t> mapping{7, 3, 9};
    show(&mapping);
    EXPECT_EQ(control->getRowCount(), 3);
    EXPECT_EQ(control->rowToEntryIndex(1), 3);
    // A negative row is clamped to row 0, which shows entry 7.
    EXPECT_EQ(control->rowToEntryIndex(-5), 7);
    EXPECT_EQ(control->rowToEntryIndex(99), 9) << "clamped to the last row";
    EXPECT_EQ(control->entryIndexToRow(9), 2);
    // Entry 4 is not in the mapping and gives row 0, not -1. Entry 7 gives that same row, so the
    // answer alone does not tell whether an entry is shown.
    EXPECT_EQ(control->entryIndexToRow(4), 0);
    Hcy::TKL::EditValue title;
    control->getCellValue(1, SorvaneListControl::ColTitle, title);
    // Cells go through the mapping too: row 1 is entry 3, whose title is t3.
    EXPECT_EQ(title.text(), String(u"t3"));

    // An empty mapping is not the same as no mapping. The first shows no rows, the second shows
    // the whole list.
    const std::vector<uint32_t> none;
    show(&none);
    EXPECT_EQ(control->getRowCount(), 0);
    // With no rows there is nothing to clamp to, so the answer is -1.
    EXPECT_EQ(control->rowToEntryIndex(0), -1);
    show();
    EXPECT_EQ(control->getRowCount(), 10);
    EXPECT_EQ(control->entryIndexToRow(4), 4);
}

TEST_F(TrackList, SelectedCoverKeyIsChangedWhenNoSelectedRowHasACover)
{
    addTracks({{"a", "A"}, {"b", "B"}});
    manager->setListSelection(collection->getPath(), 1, true);
    show();
    // Row 1 is selected but has no cover, so the key is this fixed word and not an empty string.
    EXPECT_EQ(control->selectedCoverKey(), String(u"changed"));
    tracks[0]->setCoverArtId(u"042\\ABCDEFGHIJKLMNOPQRSTUVWXYZAB");
    manager->commitChange(tracks[0], 0);
    // The key follows the selection at once, without the list being attached again.
    manager->setListSelection(collection->getPath(), 0, true);
    EXPECT_EQ(control->selectedCoverKey(), String(u"042\\ABCDEFGHIJKLMNOPQRSTUVWXYZAB"));
    show();
    // Attaching the list again gives the same key, so it comes from the current selection and is
    // not lost with the attachment.
    EXPECT_EQ(control->selectedCoverKey(), String(u"042\\ABCDEFGHIJKLMNOPQRSTUVWXYZAB"));
}

// ---- drawing rules --------------------------------------------------------------------------

TEST(TrackListDrawing, RatingFrames)
{
    // The ranking divided by 51 is rounded up and kept within 0 to 5. So 51 gives 1 and 52 gives
    // 2, 400 would give 8 and is cut to 5, and -3 gives 0.
    const std::pair<int32_t, int32_t> cases[] = {{-3, 0}, {0, 0},   {1, 1},   {51, 1},  {52, 2},
                                                 {102, 2}, {153, 3}, {204, 4}, {255, 5}, {400, 5}};
    for (const auto& [ranking, frame] : cases) EXPECT_EQ(SorvaneListControl::ratingFrame(ranking), frame) << ranking;
}

TEST_F(TrackList, RowColoursAlternateAndMarkedAndSelectedRowsStandOut)
{
    // The last number is the play state. Bits 16, 1 and 64 stand alone on rows 2, 3 and 4, so each
    // check concerns a single bit.
    addTracks({{"a", "A"}, {"b", "B"}, {"c", "C", 0, 0, 16}, {"d", "D", 0, 0, 1}, {"e", "E", 0, 0, 64}});
    manager->setListSelection(collection->getPath(), 4, true);
    show();
    EXPECT_EQ(control->rowColour(0), 0xff262828u);
    EXPECT_EQ(control->rowColour(1), 0xff1c1e1eu);
    EXPECT_EQ(control->rowColour(2), 0xff253d40u) << "bit 16 marks";
    EXPECT_EQ(control->rowColour(3), 0xff1c1e1eu) << "played (bit 1) does not mark";
    EXPECT_EQ(control->rowColour(4), 0xff46858cu) << "selected over marked";
    // Bit 16 shows frame 0. Bit 1 on the next row shows frame 10, so a row can have an icon
    // without being marked.
    EXPECT_EQ(control->iconFrames(2), (std::vector<int32_t>{0}));
    EXPECT_EQ(control->iconFrames(3), (std::vector<int32_t>{10}));
}

TEST_F(TrackList, ACollectionChangeArmsOneDeferredRepaint)
{
    addTracks({{"a", "A"}});
    show();
    // Reading the requests also resets them, so any raised while the list was attached are
    // discarded here.
    control->takeRepaintRequests();
    tracks[0]->setTitle(u"changed");
    manager->commitChange(tracks[0], 0);
    EXPECT_EQ(control->repaintCountdown(), 15);
    manager->commitChange(tracks[0], 0);
    EXPECT_EQ(control->repaintCountdown(), 15) << "a running countdown is not restarted";
    // 14 of the 15 ticks leave the countdown at 1, so no repaint has been asked for yet. The next
    // tick brings it to 0 and raises exactly one.
    for (int i = 0; i < 14; ++i) control->tickRepaintCountdown();
    EXPECT_EQ(control->takeRepaintRequests(), 0u);
    control->tickRepaintCountdown();
    EXPECT_EQ(control->takeRepaintRequests(), 1u);
    // A tick after the countdown has run out does nothing. Only another change can start it again.
    control->tickRepaintCountdown();
    EXPECT_EQ(control->takeRepaintRequests(), 0u);
}

} // namespace
