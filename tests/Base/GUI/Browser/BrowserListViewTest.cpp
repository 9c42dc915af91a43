// What the browser shows about a list besides its rows: the status text of
// its totals, and the view a category list is left with, captured and put
// back into the list rebuilt on return.

#include "Base/Database/SearchExpression.h"
#include "Base/GUI/Browser/BrowserPages.h"
#include "Base/GUI/Browser/BrowserStatusText.h"
#include "Base/Settings/SettingsStore.h"
#include "tests/Base/GUI/Browser/TrackListTestSupport.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace TrackListTest;

TEST(BrowserStatusText, SongsLengthAndSizeInTheirUnits)
{
    const struct {
        int32_t songs;
        int64_t seconds, kilobytes;
        bool unknown;
        const char16_t* text;
    } cases[] = {
        {12, 2718, 98509, false, u"12 songs, 45.3 mins, 96.2 MB"},
        {1, 59, 10, false, u"1 songs, 59.0 secs, 10.0 kB"},
        {1, 60, 10, false, u"1 songs, 1.0 mins, 10.0 kB"},
        {1, 3599, 10, false, u"1 songs, 60.0 mins, 10.0 kB"},
        {1, 3600, 10, false, u"1 songs, 1.0 hours, 10.0 kB"},
        {1, 86399, 10, false, u"1 songs, 24.0 hours, 10.0 kB"},
        {1, 86400, 10, false, u"1 songs, 1.0 days, 10.0 kB"},
        {1, 0, 1023, false, u"1 songs, 0.0 secs, 1023.0 kB"},
        {1, 0, 1024, false, u"1 songs, 0.0 secs, 1.0 MB"},
        {1, 0, 1048575, false, u"1 songs, 0.0 secs, 1024.0 MB"},
        {1, 0, 1048576, false, u"1 songs, 0.0 secs, 1.0 GB"},
        // Past 32 bits of kilobytes (4 TB) still reads in GB.
        {1, 0, int64_t(1) << 33, false, u"1 songs, 0.0 secs, 8192.0 GB"},
        {3, 120, 2048, true, u"3 songs, >2.0 mins, 2.0 MB"},
        {0, 0, 0, false, u"0 songs, 0.0 secs, 0.0 kB"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(browserStatusText(c.songs, c.seconds, c.kilobytes, c.unknown), String(c.text)) << c.seconds;
    EXPECT_EQ(browserStatusTextOf(nullptr), String());
}

class BrowserListViewTest : public CollectionOnDisk {
protected:
    SmartPtr<ContentList> listOf(size_t count)
    {
        SmartPtr<ContentList> list = createContentList(&engine, 0, manager, 0, {});
        for (size_t i = 0; i < count && i < tracks.size(); ++i)
            list->insertEntry(SmartPtr<ContentEntry>(tracks[i].get()), -1, false, false, nullptr, 0);
        return list;
    }
};

TEST_F(BrowserListViewTest, TheStatusTextCountsTheListsTracks)
{
    addTracks({{"a", "A"}, {"b", "B"}, {"c", "C"}});
    SmartPtr<ContentList> list = listOf(3);
    const String text = browserStatusTextOf(list.get());
    EXPECT_EQ(text.substr(0, 9), String(u"3 songs, ")) << std::string(text.begin(), text.end());
}

// Files of these sizes in bytes, their sizes read from the files: the
// status line shows them in the units it names, kilobytes of the total
// counted whole. Three tracks of 42 MB read 126.0 MB, not 0.0 kB.
TEST_F(BrowserListViewTest, FileSizesInBytesReadInTheStatusLinesUnits)
{
    const struct {
        std::vector<uint64_t> bytes;
        const char16_t* size;
    } cases[] = {
        {{1}, u", 1.0 kB"},
        {{1024}, u", 1.0 kB"},
        {{1025}, u", 2.0 kB"},
        {{1023 * 1024}, u", 1023.0 kB"},
        {{1024 * 1024}, u", 1.0 MB"},
        {{42u << 20, 42u << 20, 42u << 20}, u", 126.0 MB"},
        {{(42u << 20) + 1, (42u << 20) + 1, (42u << 20) + 1}, u", 126.0 MB"},
        {{uint64_t(3) << 30, uint64_t(1) << 30}, u", 4.0 GB"},
        {{uint64_t(5) << 30}, u", 5.0 GB"},
    };
    addTracks({{"a", "A"}, {"b", "B"}, {"c", "C"}});
    for (const auto& c : cases) {
        SmartPtr<ContentList> list = createContentList(&engine, 0, manager, 0, {});
        for (size_t i = 0; i < c.bytes.size(); ++i) {
            // The files addTracks wrote, in order.
            std::filesystem::resize_file(folder / ("track" + std::to_string(i + 1) + ".wav"), c.bytes[i]);
            SmartPtr<ContentEntry> copy = manager->lookupEntryCopy(tracks[i]->getLocationId());
            copy->asTrack()->refreshFileSize();
            ASSERT_TRUE(manager->commitChange(copy, 0));
            list->insertEntry(SmartPtr<ContentEntry>(tracks[i].get()), -1, false, false, nullptr, 0);
        }
        const String text = browserStatusTextOf(list.get());
        const String expected(c.size);
        EXPECT_EQ(text.substr(text.size() - std::min(text.size(), expected.size())), expected)
            << std::string(text.begin(), text.end()) << " for " << c.bytes[0] << " bytes";
    }
}

// The totals of a list follow its tracks' values as commits change them:
// taken once, they stayed as they were while the tracks' sizes and lengths
// arrived later (read from the files, analysed), so the same three tracks
// showed one total or another by when the list was first looked at.
TEST_F(BrowserListViewTest, TheTotalsFollowTheTracksValuesWhateverWhenTheyWereFirstTaken)
{
    addTracks({{"a", "A"}, {"b", "B"}, {"c", "C"}});
    SmartPtr<ContentList> list = listOf(3);
    const auto commit = [&](size_t i, int64_t kib, int32_t seconds) {
        SmartPtr<ContentEntry> copy = manager->lookupEntryCopy(tracks[i]->getLocationId());
        copy->asTrack()->setFileSize(kib < 0 ? kib : kib * 1024);
        copy->asTrack()->setPlayTime(seconds);
        ASSERT_TRUE(manager->commitChange(copy, 0));
    };
    commit(0, 40000, 200);
    commit(1, 41267, 210);
    commit(2, 32397, 180);
    const ListStatistics first = list->getStatistics();
    EXPECT_EQ(first.totalFileSize, 113664 * 1024);
    EXPECT_EQ(first.totalPlayTime, 590);
    EXPECT_EQ(browserStatusTextOf(list.get()), String(u"3 songs, 9.8 mins, 111.0 MB"));
    // One track's values change and come back: the totals go along.
    commit(1, -1, -1);
    EXPECT_EQ(list->getStatistics().totalFileSize, 72397 * 1024);
    EXPECT_EQ(browserStatusTextOf(list.get()), String(u"3 songs, >6.3 mins, 70.7 MB"));
    commit(1, 41267, 210);
    EXPECT_EQ(browserStatusTextOf(list.get()), String(u"3 songs, 9.8 mins, 111.0 MB"));
    // A list made afterwards of the same tracks says the same.
    EXPECT_EQ(browserStatusTextOf(listOf(3).get()), String(u"3 songs, 9.8 mins, 111.0 MB"));
}

TEST_F(BrowserListViewTest, ACapturedViewGoesBackIntoARebuiltListAsFarAsItHasRows)
{
    std::vector<TrackTags> tags;
    for (int i = 0; i < 10; ++i) tags.push_back({"t" + std::to_string(i), "A"});
    addTracks(tags);
    SmartPtr<ContentList> left = listOf(10);
    for (int32_t row : {1, 4, 8, 9}) left->setSelected(row, true);
    left->setSortOrder({{3, 0}, {2, 1}});
    SearchExpression chain;
    ASSERT_TRUE(parseSearchExpression(u"$ARTIST = a | b | c", chain));
    ASSERT_EQ(chain.chainLength(), 3u);
    left->setFilter(u"a", 2, chain);

    ListViewState view;
    view.capture(12, 340, *left);
    ASSERT_EQ(view.selection.size(), 10u);
    EXPECT_EQ(view.filterExpression.chainLength(), 3u);

    // The list is rebuilt with eight entries: the first eight bits apply.
    SmartPtr<ContentList> back = listOf(8);
    back->setSelected(0, true);
    view.restore(*back);
    std::vector<int32_t> selected;
    for (int32_t row = back->firstSelected(); row >= 0; row = back->nextSelected(row)) selected.push_back(row);
    EXPECT_EQ(selected, (std::vector<int32_t>{1, 4})) << "row 0 deselected, 8 and 9 do not exist";
    EXPECT_EQ(back->getViewState().viewPositionA, 12);
    EXPECT_EQ(back->getViewState().viewPositionB, 340);
    ASSERT_EQ(back->getViewState().sortOrder.size(), 2u);
    EXPECT_EQ(back->getViewState().sortOrder[1].column, 2);
    EXPECT_EQ(back->getFilterText(), String(u"a"));
    EXPECT_EQ(back->getViewState().filterField, 2);
    EXPECT_EQ(back->getFilterExpression().chainLength(), 3u);

    // Deep copies both ways: changing the list's chain or the source's
    // leaves the snapshot as it was.
    SearchExpression shorter;
    back->setFilter(u"x", 0, shorter);
    chain.setNext(nullptr);
    left->setFilter(u"y", 0, chain);
    EXPECT_EQ(view.filterExpression.chainLength(), 3u);
    EXPECT_EQ(view.filterText, String(u"a"));
    // An empty list takes nothing but the view.
    SmartPtr<ContentList> none = listOf(0);
    view.restore(*none);
    EXPECT_EQ(none->firstSelected(), -1);
}

TEST_F(BrowserListViewTest, TheRowHeightSettingIsKeptWithinItsRangeAndAMissingKeyChangesNothing)
{
    show();
    const int32_t before = control->defaultRowHeight();
    SettingsStore fresh;
    BrowserPages::loadListSettings(*control, fresh);
    EXPECT_EQ(control->defaultRowHeight(), before) << "a store without the key";
    const struct {
        int32_t stored, height;
    } cases[] = {{5, 10}, {10, 10}, {24, 24}, {60, 60}, {100, 60}, {-3, 10}};
    for (const auto& c : cases) {
        ASSERT_TRUE(fresh.setValue(BrowserPages::kRowHeightKey, SettingValue(c.stored), true));
        BrowserPages::loadListSettings(*control, fresh);
        EXPECT_EQ(control->defaultRowHeight(), c.height) << c.stored;
    }
}

TEST_F(BrowserListViewTest, TheDownloadsPageShowsItsSevenColumnsAtTheirWidths)
{
    show();
    BrowserPages::showDownloads(*control, nullptr);
    EXPECT_TRUE(control->downloadsMode());
    // The live arrangement, read back: the shown columns in display order
    // with their widths, every other column hidden.
    std::istringstream setup(control->columnSetup());
    int count = 0;
    setup >> count;
    std::vector<std::pair<int, int>> shown;
    std::vector<int> hidden;
    for (int i = 0, id = 0, width = 0; i < count && setup >> id >> width; ++i) {
        if (width > 0) shown.emplace_back(id, width);
        else hidden.push_back(id);
    }
    EXPECT_EQ(shown, (std::vector<std::pair<int, int>>{{1, 35}, {2, 80}, {3, 240}, {4, 240}, {8, 200}, {19, 120},
                                                       {31, 120}}));
    EXPECT_EQ(hidden.size(), size_t(count) - 7);
    // A stored "0" is no setup; a stored one is taken.
    SettingsStore fresh;
    ASSERT_TRUE(fresh.setValue(BrowserPages::kDownloadsKey, SettingValue("0"), true));
    BrowserPages::showDownloads(*control, &fresh);
    std::istringstream again(control->columnSetup());
    int n = 0, id = 0, width = 0;
    again >> n >> id >> width;
    EXPECT_EQ(std::make_pair(id, width), std::make_pair(1, 35));
}

} // namespace
