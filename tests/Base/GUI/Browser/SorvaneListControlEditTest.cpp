// Editing cells of the track list into the collection's tracks, and the
// find-related queries run against the collection.

#include "Base/GUI/Browser/SorvaneListControl.h"

#include "tests/Base/GUI/Browser/TrackListTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace TrackListTest;
using C = SorvaneListControl;

// Keeps what findRelated() hands its listeners so that a test can look at it after the call. The
// expression comes in by reference, so it is copied here and can be run against the collection
// later. An attribute of -1 means no callback has come yet.
struct Found : SorvaneListControlSink {
    void onFindRelated(const String& text, int32_t field, const SearchExpression& expression) override
    {
        display = text;
        attribute = field;
        copy.assign(expression);
    }
    String display;
    int32_t attribute = -1;
    SearchExpression copy;
};

// Each test gets three fresh tracks shown in the control, with tracks[i] in row i until a test
// removes one or sets another list.
class TrackListEdit : public CollectionOnDisk {
protected:
    void SetUp() override
    {
        CollectionOnDisk::SetUp();
        // The values are picked for the find-related test: 128 and 127.5 lie close together and 90
        // far off, while the second and third artists differ only in their quotation marks.
        addTracks({{"one", "Solo", 128}, {"two", "A \"B\" C", 127.5f}, {"three", "A B C", 90}});
        show();
    }
    // The first track as the collection holds it after editing the cell.
    SmartPtr<ContentEntryTrack> edited(int32_t column, const char16_t* text)
    {
        // True means the row took the commit, not that the text was valid: "x" in the track number
        // column also passes here and leaves the numbers as they were.
        EXPECT_TRUE(control->commitCellText(0, column, text));
        return manager->lookupEntry(tracks[0]->getLocationId())->asTrack();
    }
};

// The two halves of "n of m" are judged separately: "-1 of 12" keeps the old number 3 but takes
// the count 12, and "7 of -2" takes 7 and keeps 5. A number alone sets the count to 0. Text with
// no usable number, a non-ASCII digit or a value too large for 32 bits changes neither.
TEST_F(TrackListEdit, TrackNumbers)
{
    const struct {
        const char16_t* text;
        int32_t track, of;
    } cases[] = {
        {u"7", 7, 0},       {u"7 of 12", 7, 12}, {u"-1 of 12", 3, 12}, {u"7 of -2", 7, 5},
        {u"x", 3, 5},       {u" 9 ", 9, 0},      {u"٣", 3, 5},        {u"99999999999", 3, 5},
    };
    for (const auto& c : cases) {
        // Every case starts again from 3 of 5, so a refused half shows up as the old value and not
        // as a leftover of the case before.
        tracks[0]->setTrackNumber(3);
        tracks[0]->setTrackCount(5);
        manager->commitChange(tracks[0], 0);
        SmartPtr<ContentEntryTrack> t = edited(C::ColTrack, c.text);
        EXPECT_EQ(t->getTrackNumber(), c.track) << Hcy::GP::toUtf8(String(c.text));
        EXPECT_EQ(t->getTrackCount(), c.of) << Hcy::GP::toUtf8(String(c.text));
    }
}

TEST_F(TrackListEdit, BpmDatesAndPlayCounts)
{
    // The accepted range is 40 to 300 with both ends included; anything refused leaves the 100 set
    // before each case. A trailing word is tolerated, as in "128 bpm", but "12é8" is refused
    // outright and gives neither 12 nor 128.
    const struct {
        const char16_t* text;
        float bpm;
    } bpms[] = {{u"39.9", 100}, {u"300.1", 100}, {u"40", 40}, {u"300", 300}, {u"128 bpm", 128}, {u"12é8", 100},
                {u"", 100}};
    for (const auto& c : bpms) {
        tracks[0]->setAttr24Float(100);
        manager->commitChange(tracks[0], 0);
        EXPECT_FLOAT_EQ(edited(C::ColBpm, c.text)->getBpm(), c.bpm) << Hcy::GP::toUtf8(String(c.text));
    }
    // Text is read as year/month/day. A missing or impossible month or day becomes 1, so
    // "2008/13/40" gives 1 January 2008, but an unacceptable year such as 1000 or 3000 rejects the
    // whole text and the old 2 February 2002 stays.
    const struct {
        const char16_t* text;
        int32_t day, month, year;
    } dates[] = {{u"2008", 1, 1, 2008},      {u"2008/13/40", 1, 1, 2008}, {u"2010/5/7", 7, 5, 2010},
                 {u"1000/5/5", 2, 2, 2002}, {u"3000/1/1", 2, 2, 2002},   {u"99999/1/1", 2, 2, 2002},
                 {u"x", 2, 2, 2002}};
    for (int32_t column : {C::ColReleaseDate, C::ColLastPlayed, C::ColImportDate}) {
        for (const auto& c : dates) {
            tracks[0]->setReleaseDate(2, 2, 2002);
            tracks[0]->setLastPlayed(2, 2, 2002);
            tracks[0]->setImportDate(2, 2, 2002);
            manager->commitChange(tracks[0], 0);
            SmartPtr<ContentEntryTrack> t = edited(column, c.text);
            int32_t d = 0, m = 0, y = 0;
            if (column == C::ColReleaseDate) t->getReleaseDate(d, m, y);
            else if (column == C::ColLastPlayed) t->getLastPlayed(d, m, y);
            else t->getImportDate(d, m, y);
            EXPECT_EQ((std::vector<int32_t>{d, m, y}), (std::vector<int32_t>{c.day, c.month, c.year}))
                << column << " " << Hcy::GP::toUtf8(String(c.text));
        }
    }
    // Stricter than the BPM column: spaces around the number are fine, but "12a" and "-4" keep the
    // old count of 4. Zero is a valid count.
    const std::pair<const char16_t*, int32_t> counts[] = {{u" 12 ", 12}, {u"12a", 4}, {u"-4", 4}, {u"0", 0}};
    for (const auto& [text, count] : counts) {
        tracks[0]->setPlayCount(4);
        manager->commitChange(tracks[0], 0);
        EXPECT_EQ(edited(C::ColPlayCount, text)->getPlayCount(), count) << Hcy::GP::toUtf8(String(text));
    }
}

TEST_F(TrackListEdit, TextColumnsWriteTheirAttributeAndLongTextsStayWhole)
{
    // This column's text lands in the track's rating string, which is separate from the numeric
    // ranking that setRowRating() changes.
    EXPECT_EQ(edited(C::ColComment2, u"five stars")->getRating(), String(u"five stars"));
    EXPECT_EQ(edited(C::ColRelease, u"Album")->getAlbum(), String(u"Album"));
    EXPECT_EQ(edited(C::ColKey, u"8A")->getKey(), String(u"8A"));
    const String longText(10000, u'x');
    SmartPtr<ContentEntryTrack> t = edited(C::ColTitle, longText.c_str());
    EXPECT_FALSE(t->getTitle().empty());
    EXPECT_EQ(t->getTitle().find_first_not_of(u'x'), String::npos);
}

TEST_F(TrackListEdit, EditableCellsFollowTheColumnTheLockAndTheListsCapabilities)
{
    EXPECT_TRUE(control->isCellEditable(0, C::ColTitle));
    EXPECT_TRUE(control->isCellEditable(0, C::ColBpm));
    EXPECT_FALSE(control->isCellEditable(0, C::ColFile));
    EXPECT_FALSE(control->isCellEditable(0, C::ColRating));
    // The lock belongs to the track, so it must be committed to the manager before the cell is
    // asked again.
    tracks[0]->setBpmLocked(true);
    manager->commitChange(tracks[0], 0);
    EXPECT_FALSE(control->isCellEditable(0, C::ColBpm));
    // The five flags fill bits 1 to 5 and bit 0 stays clear: the first alone gives 2, all of them
    // 2 + 4 + 8 + 16 + 32 = 62. With only the first set, even the title can't be edited.
    show(nullptr, SorvaneListControl::makeListCapabilities(true, false, false, false, false));
    EXPECT_EQ(control->capabilities(), 2u);
    EXPECT_FALSE(control->isCellEditable(0, C::ColTitle));
    EXPECT_EQ(SorvaneListControl::makeListCapabilities(true, true, true, true, true), 62u);
}

// Stars are rounded to whole ones, held to at most 5 and stored as 51 per star: 2.5 becomes 3 and
// gives 153, 2.49 becomes 2 and gives 102, and 9 ends at 255.
TEST_F(TrackListEdit, RatingSelectorRoundsHalfUp)
{
    const std::pair<float, int32_t> cases[] = {{2.5f, 153}, {0.0f, 0}, {2.49f, 102}, {5.0f, 255}, {9.0f, 255}};
    for (const auto& [stars, ranking] : cases) {
        control->setRowRating(0, stars);
        EXPECT_EQ(manager->lookupEntry(tracks[0]->getLocationId())->asTrack()->getRanking(), ranking) << stars;
    }
}

TEST_F(TrackListEdit, ATrackRemovedBeforeTheCommitIsLeftAlone)
{
    // The edit began on row 0; the track goes, the next one moves up.
    const uint32_t id = tracks[0]->getLocationId();
    ASSERT_TRUE(manager->removeEntry(id));
    // The id names the track the edit began on. Row 0 now shows "two", so the commit is refused
    // instead of renaming the wrong track.
    EXPECT_FALSE(control->commitCellText(0, C::ColTitle, u"again", id));
    EXPECT_FALSE(manager->containsEntry(id));
    EXPECT_EQ(manager->lookupEntry(tracks[1]->getLocationId())->asTrack()->getTitle(), String(u"two"));
    // A row that shows no entry any more takes nothing.
    EXPECT_FALSE(control->commitCellText(5, C::ColTitle, u"again"));
}

TEST_F(TrackListEdit, AnEditOutsideTheCollectionSchedulesATagWrite)
{
    // A folder list of another manager: its track is not in the collection.
    SmartPtr<ContentCollectionMgr> explorer = ContentCollectionMgr::create(&engine, true);
    SmartPtr<ContentList> folderList = explorer->createList(ContentListTypePlain, u"Explorer", false, String());
    SmartPtr<ContentEntryTrack> loose =
        CollectionTest::trackAt(&engine, (folder / "loose.wav").string(), "loose");
    ASSERT_TRUE(explorer->commitChange(loose, 0));
    folderList->insertEntry(explorer->lookupEntry(loose->getLocationId()), -1, false, false, nullptr, 0);
    control->setList(folderList, nullptr, 0);
    EXPECT_EQ(control->originKind(), SorvaneListControl::OriginOther);
    ASSERT_TRUE(control->commitCellText(0, C::ColTitle, u"Renamed"));
    SmartPtr<ContentEntryTrack> stored = explorer->lookupEntry(loose->getLocationId())->asTrack();
    EXPECT_EQ(stored->getTitle(), String(u"Renamed"));
    EXPECT_NE(stored->getFlags() & ContentEntryTrack::kFlagTagWritePending, 0u);
    EXPECT_FALSE(manager->containsEntry(loose->getLocationId()));

    // The same edit of a track the collection holds goes into the collection.
    folderList->insertEntry(explorer->lookupEntry(loose->getLocationId()), -1, false, false, nullptr, 0);
    SmartPtr<ContentList> second = explorer->createList(ContentListTypePlain, u"Explorer2", false, String());
    // Built from the path of tracks[1], so the explorer's entry and the collection's stand for the
    // same file and the edit made in this list can be looked up in the main manager.
    SmartPtr<ContentEntryTrack> known = CollectionTest::trackAt(&engine, Hcy::GP::toUtf8(tracks[1]->getLocation().fullPath()), "two");
    explorer->commitChange(known, 0);
    second->insertEntry(explorer->lookupEntry(known->getLocationId()), -1, false, false, nullptr, 0);
    control->setList(second, nullptr, 0);
    ASSERT_TRUE(control->commitCellText(0, C::ColGenre, u"Techno"));
    EXPECT_EQ(manager->lookupEntry(tracks[1]->getLocationId())->asTrack()->getGenre(), String(u"Techno"));
    // The control outlives this test's explorer manager, so it lets go of the list before that
    // manager is emptied.
    control->setList(nullptr, nullptr, 0);
    explorer->clear(false);
}

TEST_F(TrackListEdit, FindRelatedQueriesFindTheirTracks)
{
    Found found;
    control->addListener(&found);
    // Quotation marks in an artist are escaped with a backslash in the query but shown plain in
    // the display text, which may also differ in case ("Solo" is shown as "SOLO"). The BPM
    // operator matches nearby tempos, so 128 and 127.5 find each other and 90 is left out.
    const struct {
        int32_t button, row;
        const char16_t* query;
        const char16_t* display;
        std::vector<size_t> hits;
    } cases[] = {
        {132, 0, u"$BPM ~ 128", u"128", {0, 1}},
        {132, 1, u"$BPM ~ 127.5", u"127.5", {0, 1}},
        {125, 0, u"$ARTIST = \"Solo\"", u"SOLO", {0}},
        {125, 1, u"$ARTIST = \"A \\\"B\\\" C\"", u"A \"B\" C", {1}},
        {125, 2, u"$ARTIST = \"A B C\"", u"A B C", {2}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(control->findRelatedQuery(c.button, c.row), String(c.query));
        control->findRelated(c.button, c.row);
        EXPECT_EQ(found.display, String(c.display)) << Hcy::GP::toUtf8(String(c.query));
        SmartPtr<ContentList> result = manager->createList(ContentListTypePlain, u"Result", false, String());
        manager->runQuery(found.copy, result, nullptr);
        // Result rows are turned back into indices of tracks and sorted, so the order in which the
        // query finds them doesn't matter.
        std::vector<size_t> hits;
        for (int32_t r = 0; r < result->rowCount(); ++r)
            for (size_t t = 0; t < tracks.size(); ++t)
                if (result->getEntry(r)->getLocationId() == tracks[t]->getLocationId()) hits.push_back(t);
        std::sort(hits.begin(), hits.end());
        EXPECT_EQ(hits, c.hits) << Hcy::GP::toUtf8(String(c.query));
        // The next case creates a list of the same name, so this one has to go first.
        manager->removeNode(u"Result", PlaylistTreeNode::List);
    }
    // Holds the field of the last case, which is an artist query.
    EXPECT_EQ(found.attribute, SearchArtist);
    // The listener is a local of this test while the control belongs to the fixture, so it must be
    // taken off before it goes out of scope.
    control->removeListener(&found);
}

} // namespace
