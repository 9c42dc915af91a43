// A source whose owner stopped its import in the middle of a run is started
// again and fills its lists: the owner's stop clears the abort the thread's
// run recorded. An abort that did not come from the owner still keeps the
// source from being run again.

#include "Base/Database/ITunes/ITunesImportThread.h"

#include <gtest/gtest.h>

#include <atomic>

#include "Base/Database/ContentCollectionMgr.h"
#include "tests/Base/Database/ITunes/ITunesImportSourceRig.h"

using namespace ITunesImportRig;

namespace {

// Three playlists over 300 tracks, each of `items` entries.
std::string threeBigPlaylists(int items)
{
    std::string tracks;
    for (int id = 1; id <= 300; ++id) tracks += track(id, located("t" + std::to_string(id)));
    std::string array = "<key>Playlist Items</key><array>";
    for (int i = 0; i < items; ++i)
        array += "<dict><key>Track ID</key><integer>" + std::to_string(1 + i % 300) + "</integer></dict>";
    array += "</array>";
    std::string playlists;
    for (const char* name : {"One", "Two", "Three"}) playlists += playlist(str("Name", name) + array);
    return library(tracks, playlists);
}

class ITunesImportRestartTest : public ImportSourceFixture {};

TEST_F(ITunesImportRestartTest, AnImportStoppedByItsOwnerMidRunStartsAgainAndFillsItsLists)
{
    constexpr int kItems = 3000;
    auto source = iTunesSource(threeBigPlaylists(kItems));
    source->threadPriorityClass = Hcy::GP::ThreadDefinitions::ClassNormal;
    // The first list's completion holds the thread until the test has raised
    // the abort: the stop lands between two fills, wherever the machine is.
    std::atomic<bool> midRun{false};
    std::atomic<bool> stopped{false};
    std::atomic<bool> abortRaised{false};
    std::atomic<int> firstRunCompletions{0};
    source->listCompleted = [&](size_t) {
        if (stopped.load()) return;
        ++firstRunCompletions;
        midRun.store(true);
        TestSupport::eventually([&] { return abortRaised.load(); });
    };
    ASSERT_TRUE(source->startImport(&engine));
    ASSERT_TRUE(TestSupport::eventually([&] { return midRun.load(); }, std::chrono::seconds(120)));
    source->thread->requestAbort();
    abortRaised.store(true);
    ASSERT_TRUE(waitForEnd(*source));
    stopped.store(true);
    EXPECT_EQ(firstRunCompletions.load(), 1);
    // The run says it was aborted, as the thread saw it.
    EXPECT_TRUE(source->aborted.load());

    source->stopImport();
    EXPECT_FALSE(source->aborted.load());
    EXPECT_FALSE(source->thread);
    EXPECT_TRUE(source->entries.empty());

    tree->commands.clear();
    ASSERT_TRUE(source->startImport(&engine));
    ASSERT_TRUE(waitForEnd(*source));
    EXPECT_FALSE(source->aborted.load());
    ASSERT_EQ(entryNames(*source), (std::vector<std::string>{"One", "Two", "Three"}));
    for (const ITunesImportListEntry& entry : source->entries) {
        EXPECT_EQ(entry.state, ITunesImportListEntry::Complete);
        ASSERT_TRUE(entry.list);
        EXPECT_EQ(entry.list->rowCount(), kItems);
    }
    EXPECT_EQ(source->allTracksList->rowCount(), 300);
    EXPECT_EQ(tree->commands, std::vector<int32_t>{1000002});
}

TEST_F(ITunesImportRestartTest, AStopWithoutAThreadClearsAnAbortLeftByAThreadEndedElsewhere)
{
    auto source = iTunesSource(threeBigPlaylists(3));
    auto thread = std::make_unique<ITunesImportThread>(&engine, *source);
    thread->requestAbort();
    ASSERT_TRUE(source->startImport(std::move(thread)));
    ASSERT_TRUE(waitForEnd(*source));
    // Ended without the owner's stop: the source refuses to run again.
    stopAndDeleteThread(source->thread);
    ASSERT_TRUE(source->aborted.load());
    EXPECT_FALSE(source->startImport(&engine));
    // The owner's stop makes it ready again.
    source->stopImport();
    EXPECT_FALSE(source->aborted.load());
    ASSERT_TRUE(source->startImport(&engine));
    ASSERT_TRUE(waitForEnd(*source));
    EXPECT_EQ(entryNames(*source), (std::vector<std::string>{"One", "Two", "Three"}));
}

} // namespace
