// The browser's consistency check and clearing on a real collection whose
// files are on disk (and some removed).

#include "Base/GUI/Browser/BrowserCommands.h"
#include "tests/Base/GUI/Browser/BrowserOperationsTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using namespace OperationsTest;
namespace fs = std::filesystem;

// Runs the browser form's consistency check and its clearing of the shown list on a collection of
// four tracks, while the host records reports, dialogs and deck resets. SetUp leaves one track
// analysed and another without its file, and the counts expected later follow from that state. The
// tests call the form directly or through its application commands, then compare what the host
// recorded with the lists and rows the manager still holds.
class ConsistencyAndClearing : public OperationsFixture {
protected:
    void SetUp() override
    {
        OperationsFixture::SetUp();
        addTracks({{"t0", "A"}, {"t1", "B"}, {"t2", "C"}, {"t3", "D"}});
        // Track 0 is analysed; the others are not; track 3's file is gone.
        SmartPtr<ContentEntry> copy = manager->lookupEntryCopy(id(0));
        // The flag is set on a looked-up copy and handed back through commitChange; without that
        // commit the count of unanalysed tracks would not come to 2.
        copy->asTrack()->changeFlags(ContentEntryTrack::kFlagStripe, true);
        ASSERT_TRUE(manager->commitChange(copy, 0));
        fs::remove(Hcy::GP::toUtf8(tracks[3]->getLocation().fullPath()));
    }
};

TEST_F(ConsistencyAndClearing, TheCheckReportsMissingAndUnanalysedTracksInTemporaryListsItRemovesAfter)
{
    // Both start at the opposite of the expected value, so a report hook that never runs fails the
    // test.
    bool listsDuring = false, secondRan = true;
    host.duringReport = [&](const SmartPtr<ContentList>&) {
        listsDuring = manager->getListByPath(u"$CONSISTENCY_MISSING") && manager->getListByPath(u"$CONSISTENCY_NOTANALYZED");
        EXPECT_TRUE(form.consistencyRunning());
        // This call comes from inside the first check, on the same thread, so it has to return
        // false at once instead of starting over.
        secondRan = form.checkConsistency(collection, true, false);
    };
    EXPECT_TRUE(form.checkConsistency(collection, true, false));
    EXPECT_TRUE(listsDuring);
    EXPECT_FALSE(secondRan) << "a second request while one runs does nothing";
    ASSERT_EQ(host.reports.size(), 1u);
    EXPECT_EQ(host.reports[0].title, String(u"Consistency Check Report"));
    EXPECT_EQ(host.reports[0].missing, 1);
    // Tracks 1, 2 and 3 all lack the flag, yet the count is 2: track 3 has no file and is counted
    // as missing only.
    EXPECT_EQ(host.reports[0].notAnalyzed, 2);
    EXPECT_FALSE(manager->getListByPath(u"$CONSISTENCY_MISSING"));
    EXPECT_FALSE(manager->getListByPath(u"$CONSISTENCY_NOTANALYZED"));
    EXPECT_FALSE(form.consistencyRunning());
}

TEST_F(ConsistencyAndClearing, TheJobsPauseDuringTheCheckAndGoOnAsTheyWere)
{
    scheduler.setRunning(true);
    form.checkConsistency(collection, true, false);
    EXPECT_TRUE(scheduler.isRunning());
    // The second round starts from a paused scheduler, because a check that simply resumed the
    // jobs at its end would pass the first round too.
    scheduler.setRunning(false);
    form.checkConsistency(collection, true, false);
    EXPECT_FALSE(scheduler.isRunning()) << "a scheduler paused before stays paused";
}

TEST_F(ConsistencyAndClearing, ACheckOfAListThatFindsNothingShowsNoReport)
{
    // Track 0 is flagged and its file exists, so a list holding it alone gives nothing to report.
    SmartPtr<ContentList> list = playlist("Good", {0});
    showList(list, 14, BrowserNodeKeys::keyOfPath(u"Good"));
    form.checkConsistencyCommand(false);
    EXPECT_TRUE(host.reports.empty());
    EXPECT_FALSE(manager->getListByPath(u"$CONSISTENCY_MISSING"));
    SmartPtr<ContentList> bad = playlist("Bad", {3});
    showList(bad, 14, BrowserNodeKeys::keyOfPath(u"Bad"));
    EXPECT_TRUE(form.runApplicationCommand(BrowserCommands::kAppCheckList));
    // The one report comes from the second list, which holds just the track without a file.
    ASSERT_EQ(host.reports.size(), 1u);
    EXPECT_TRUE(host.reports[0].partial);
    EXPECT_EQ(host.reports[0].missing, 1);
}

TEST_F(ConsistencyAndClearing, ClearingTheCollectionUnloadsTheDecksAndRemovesUserPlaylists)
{
    playlist("Mine", {0, 1});
    playlist("_system", {0});
    showList(collection, 1, BrowserNodeKeys::kCollection);
    // With -1 the dialog counts as cancelled, and neither the decks nor the four rows may have
    // been touched by then; 0 below lets the clearing go ahead.
    host.deleteOption = -1;
    form.clearShownList();
    EXPECT_EQ(host.decksReset, 0);
    EXPECT_EQ(manager->getSharedMember()->rowCount(), 4) << "cancelled";
    host.deleteOption = 0;
    EXPECT_TRUE(form.runApplicationCommand(BrowserCommands::kAppClearList));
    // The cancelled attempt recorded a dialog too, so the confirmed one is at index 1.
    ASSERT_EQ(host.deleteDialogs.size(), 2u);
    EXPECT_EQ(host.deleteDialogs[1].first, String(u"Do you really want to clear your entire collection ?"));
    EXPECT_EQ(host.deleteDialogs[1].second, String(u"clear collection"));
    EXPECT_EQ(host.decksReset, 1);
    EXPECT_EQ(manager->getSharedMember()->rowCount(), 0);
    EXPECT_FALSE(manager->getListByName(u"Mine"));
    EXPECT_TRUE(manager->getListByName(u"_system")) << "lists beginning with \"_\" stay";
}

TEST_F(ConsistencyAndClearing, ClearingAListAsksAndLeavesOtherKindsAlone)
{
    SmartPtr<ContentList> list = playlist("P", {0, 1});
    // For these kinds the form returns without asking, which the empty message record shows.
    for (int32_t kind : {22, 15, 16}) {
        showList(list, kind);
        form.clearShownList();
    }
    EXPECT_TRUE(messages.shown.empty());
    showList(list, 14, BrowserNodeKeys::keyOfPath(u"P"));
    messages.answers = {MessageDialog::ResultNo};
    form.clearShownList();
    EXPECT_EQ(manager->getListByName(u"P")->rowCount(), 2);
    EXPECT_TRUE(messages.showed("IDS_REALLY_CLEAR_LIST"));
    EXPECT_TRUE(messages.shown.back().checkBox);
    messages.answers = {MessageDialog::ResultYes};
    form.clearShownList();
    EXPECT_EQ(manager->getListByName(u"P")->rowCount(), 0);
    // Clearing the playlist drops its own rows; the tracks stay in the collection.
    EXPECT_EQ(collection->rowCount(), 4);
    // Without a list page there is no shown list, and the call must simply return; nothing is
    // asserted after it.
    form.setListPage(nullptr);
    form.clearShownList();
}

} // namespace
