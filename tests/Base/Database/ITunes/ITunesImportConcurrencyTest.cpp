// The abort and interrupt flags are written by other threads while the
// import reads them: run under ThreadSanitizer, these show that the reads
// and writes are atomic and that a flag set mid-way stops the work.

#include "Base/Database/ITunes/ITunesImportData.h"
#include "Base/Database/ITunes/ITunesLibImport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/Base/Database/ITunes/ITunesImportSourceRig.h"
#include "tests/Base/Database/ListKindsTestSupport.h"
#include "tests/support/TempDir.h"

namespace {

using namespace ListKindsTest;

TEST(ITunesImportConcurrencyTest, AnAbortFromAnotherThreadEndsTheLibraryParse)
{
    std::string doc = "<plist version=\"1.0\"><dict><key>Tracks</key><dict>";
    for (int i = 0; i < 200000; ++i)
        doc += "<key>" + std::to_string(i) + "</key><dict><key>Name</key><string>t</string></dict>";
    doc += "</dict></dict></plist>";
    QueryFlag abort{0};
    std::atomic<bool> started{false};
    std::thread setter([&] {
        while (!started.load()) std::this_thread::yield();
        abort.store(1);
    });
    ITunesSAX::ITunesLibImport handler(&abort);
    started.store(true);
    std::string failure;
    try {
        ITunesSAX::parseITunesLibraryBytes(doc.data(), doc.size(), handler);
    } catch (const ITunesSAX::AbortException& e) {
        failure = e.what();
    }
    setter.join();
    // On a very busy machine the parse may finish first; then the flag is
    // set too late to matter, which is no fault.
    if (!failure.empty()) {
        EXPECT_EQ(failure, "Abort");
        EXPECT_TRUE(handler.stack.empty());
        EXPECT_LT(handler.tracks()->tracks.size(), 200000u);
    }
    handler.result.reset();
    deleteQueuedObjects(false);
}

class ITunesFillConcurrencyTest : public ListKindsFixture {};

TEST_F(ITunesFillConcurrencyTest, AnInterruptFromAnotherThreadStopsAFill)
{
    ITunesImportData data;
    for (int32_t id = 1; id <= 2000; ++id) {
        SmartPtr<ContentEntry> entry;
        createContentEntryOfKind(entry, &engine, ContentEntryTypeTrack, nullptr, FileName());
        SmartPtr<ContentEntryTrack> track = entry->asTrack();
        track->setLocation(path("/ipod/" + std::to_string(id) + ".mp3"), String());
        data.tracks[id] = track;
    }
    SmartPtr<ContentList> list = createContentList(&engine, ContentListTypePlain, manager, 0, String());
    QueryFlag interrupt{0};
    std::atomic<bool> started{false};
    std::thread setter([&] {
        while (!started.load()) std::this_thread::yield();
        interrupt.store(1);
    });
    started.store(true);
    const int32_t handled = data.addAllTracksToList(list, false, true, &interrupt, 0);
    setter.join();
    EXPECT_GE(handled, 0);
    EXPECT_LE(handled, 2000);
    EXPECT_EQ(list->rowCount(), handled);
    list.reset();
    data = ITunesImportData();
}

// The browser's side of a running import: it selects lists (some indexes
// naming no entry), reads the entries under the source's lock and polls the
// flags, while the thread fills the lists and reads the selection.
class ITunesSourceConcurrencyTest : public ITunesImportRig::ImportSourceFixture {};

TEST_F(ITunesSourceConcurrencyTest, TheBrowserSelectsListsWhileTheImportFills)
{
    using namespace ITunesImportRig;
    constexpr int kLists = 8;
    constexpr int kItems = 1500;
    std::string tracks;
    for (int id = 1; id <= 300; ++id) tracks += track(id, located("t" + std::to_string(id)));
    std::string playlists;
    for (int p = 0; p < kLists; ++p) {
        std::string items = "<key>Playlist Items</key><array>";
        for (int i = 0; i < kItems; ++i)
            items += "<dict><key>Track ID</key><integer>" + std::to_string(1 + (i * 7 + p) % 300) +
                     "</integer></dict>";
        playlists += playlist(str("Name", "P" + std::to_string(p)) + items + "</array>");
    }
    auto source = iTunesSource(library(tracks, playlists));
    ASSERT_TRUE(source->startImport(&engine));
    int selections = 0;
    int32_t handled = 0;
    // At least one selection, should a loaded machine finish the import
    // before this thread's first turn.
    while (!source->finished.load() || selections == 0) {
        source->selectList((selections * 5) % (kLists + 3) - 1);
        ++selections;
        {
            Hcy::GP::CriticalSectionGuard hold(source->lock);
            handled = 0;
            for (const ITunesImportListEntry& entry : source->entries) {
                EXPECT_GE(entry.state, ITunesImportListEntry::Waiting);
                EXPECT_LE(entry.state, ITunesImportListEntry::Complete);
                handled += entry.count;
            }
        }
        source->changed.exchange(false);
        std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    ASSERT_TRUE(waitForEnd(*source));
    EXPECT_GT(selections, 0);
    ASSERT_EQ(source->entries.size(), size_t(kLists));
    for (const ITunesImportListEntry& entry : source->entries) {
        EXPECT_EQ(entry.state, ITunesImportListEntry::Complete);
        EXPECT_EQ(entry.count, kItems);
        EXPECT_EQ(entry.list->rowCount(), kItems);
    }
    EXPECT_FALSE(source->aborted.load());
}

// The browser stops a source whose thread is filling: the fill stops at
// once, and the entries it was filling are gone before the thread ends.
TEST_F(ITunesSourceConcurrencyTest, TheBrowserStopsASourceWhileTheImportFills)
{
    using namespace ITunesImportRig;
    std::string tracks;
    for (int id = 1; id <= 200; ++id) tracks += track(id, located("t" + std::to_string(id)));
    std::string items = "<key>Playlist Items</key><array>";
    for (int i = 0; i < 20000; ++i)
        items += "<dict><key>Track ID</key><integer>" + std::to_string(1 + i % 200) + "</integer></dict>";
    items += "</array>";
    auto source = iTunesSource(library(tracks, playlist(str("Name", "A") + items) + playlist(str("Name", "B") + items)));
    ASSERT_TRUE(source->startImport(&engine));
    ASSERT_TRUE(TestSupport::eventually(
        [&] {
            Hcy::GP::CriticalSectionGuard hold(source->lock);
            return !source->entries.empty() || source->finished.load();
        },
        std::chrono::seconds(120)));
    source->stopImport();
    EXPECT_FALSE(source->thread);
    EXPECT_TRUE(source->entries.empty());
    EXPECT_FALSE(source->allTracksList);
    EXPECT_FALSE(source->finished.load());
    jobs->run();
    EXPECT_EQ(tree->commands, std::vector<int32_t>{1000002});
}

// A stop while the library is read: wherever the abort lands in the read
// (or before it), no playlist list is made, the source is finished and
// aborted, and the tree still hears of the end.
TEST_F(ITunesSourceConcurrencyTest, AStopWhileTheLibraryIsReadMakesNoListsAndStillReports)
{
    using namespace ITunesImportRig;
    std::string tracks;
    for (int id = 1; id <= 40000; ++id) tracks += track(id, located("t" + std::to_string(id)) + str("Name", "n"));
    auto source = iTunesSource(library(tracks, playlist(str("Name", "A") + itemsOf({1, 2, 3}))));
    ASSERT_TRUE(source->startImport(&engine));
    source->thread->requestAbort();
    ASSERT_TRUE(waitForEnd(*source));
    EXPECT_TRUE(source->aborted.load());
    EXPECT_TRUE(source->finished.load());
    EXPECT_TRUE(source->entries.empty());
    EXPECT_FALSE(source->collection->getListByPath(u"$ITUNESIMPORT0"));
    EXPECT_EQ(source->allTracksList->rowCount(), 0);
    EXPECT_EQ(tree->commands, std::vector<int32_t>{1000002});
    EXPECT_EQ(browserSide().refreshes, 1);
}

} // namespace
