#include "Base/Database/ITunes/ITunesImportThread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "Base/Database/ContentCollectionMgr.h"
#include "tests/Base/Database/ITunes/ITunesImportSourceRig.h"
#include "tests/Base/Database/TrackFileTestSupport.h"

using namespace ITunesImportRig;
using Hcy::GP::CriticalSectionGuard;

namespace {

// A library of single-letter tracks "a".."e" (ids 1..5) in the order given
// by `ids`, with the playlists' text.
std::string letters(std::initializer_list<int> ids, const std::string& playlists = "")
{
    std::string tracks;
    for (int id : ids) tracks += track(id, located(std::string(1, char('a' + id - 1))));
    return library(tracks, playlists);
}

std::string named(const std::string& name, const std::string& id, const std::string& parent, const std::string& items)
{
    std::string body = str("Name", name) + str("Playlist Persistent ID", id);
    if (!parent.empty()) body += str("Parent Persistent ID", parent);
    return playlist(body + items);
}

// A thread that cannot create the list at one path.
class RefusingThread : public ITunesImportThread {
public:
    RefusingThread(IAppBase* app, ITunesImportSource& source, std::u16string refused)
        : ITunesImportThread(app, source), m_refused(std::move(refused))
    {
    }

protected:
    SmartPtr<ContentList> createImportList(const Hcy::GP::String& path) override
    {
        if (path == m_refused) return nullptr;
        return ITunesImportThread::createImportList(path);
    }

private:
    std::u16string m_refused;
};

} // namespace

class ITunesImportThreadTest : public ImportSourceFixture {};

TEST_F(ITunesImportThreadTest, SourcesSetTheirManagersUpForTheirKind)
{
    ITunesImportSource library(&engine);
    ITunesImportSource player(&engine, true, path("/media/p/iPod_Control/iTunes/iTunesDB"), path("/media/p/"));
    struct Case {
        ITunesImportSource& source;
        bool upkeep;
    } cases[] = {{library, false}, {player, true}};
    for (const Case& c : cases) {
        ContentCollectionMgr& manager = *c.source.collection;
        EXPECT_EQ(manager.getOptionA(), c.upkeep);
        EXPECT_EQ(manager.getOptionC(), c.upkeep);
        EXPECT_EQ(manager.getNewTrackJobPriority(), 51);
        EXPECT_TRUE(manager.acceptsForeignCommits());
        EXPECT_TRUE(manager.isOwnerThread());
        EXPECT_NE(c.source.collection, engine.mainCollection);
        EXPECT_TRUE(c.source.changed.load());
        EXPECT_FALSE(c.source.priorityRequest.load());
        EXPECT_EQ(c.source.selectedIndex.load(), 0);
        EXPECT_FALSE(c.source.finished.load());
        EXPECT_FALSE(c.source.aborted.load());
        EXPECT_FALSE(c.source.thread);
        EXPECT_FALSE(c.source.allTracksList);
        EXPECT_TRUE(c.source.entries.empty());
    }
    EXPECT_FALSE(library.isIPod);
    EXPECT_TRUE(library.databaseFile.fullPath().empty());
    EXPECT_TRUE(player.isIPod);
    EXPECT_EQ(Hcy::GP::toUtf8(player.databaseFile.fullPath()), "/media/p/iPod_Control/iTunes/iTunesDB");
}

TEST_F(ITunesImportThreadTest, ALibraryWithoutPlaylistsIsOneListOfEveryTrackInIdOrder)
{
    auto source = iTunesSource(letters({3, 1, 5, 2, 4}));
    ASSERT_TRUE(runImport(*source));
    EXPECT_TRUE(source->thread->importSucceeded());
    EXPECT_FALSE(source->aborted.load());
    EXPECT_EQ(rowsOf(source->allTracksList), "abcde");
    EXPECT_EQ(Hcy::GP::toUtf8(source->allTracksList->getPath()), "$ALL");
    ASSERT_EQ(entryNames(*source), std::vector<std::string>{"Library"});
    const ITunesImportListEntry& entry = source->entries[0];
    EXPECT_EQ(Hcy::GP::toUtf8(entry.list->getPath()), "$ITUNESIMPORT0");
    EXPECT_EQ(rowsOf(entry.list), "abcde");
    EXPECT_EQ(entry.state, ITunesImportListEntry::Complete);
    EXPECT_EQ(entry.count, 5);
    EXPECT_EQ(entry.parent, -1);
    // The lists live in the source's manager, which is the GUI thread's again.
    ContentCollectionMgr& manager = *source->collection;
    EXPECT_TRUE(manager.isOwnerThread());
    EXPECT_EQ(manager.getListByPath(u"$ITUNESIMPORT0"), entry.list);
    EXPECT_FALSE(engine.mainCollection->getListByPath(u"$ITUNESIMPORT0"));
    EXPECT_FALSE(manager.getOptionA());
    EXPECT_FALSE(manager.getOptionB());
    EXPECT_TRUE(manager.isCoverArtOnlyUpdates());
    // The tree hears of the end once, then the favourites are refreshed on
    // the GUI thread.
    EXPECT_EQ(tree->commands, std::vector<int32_t>{1000002});
    EXPECT_EQ(browserSide().refreshes, 1);
    EXPECT_EQ(browserSide().refreshesOffGuiThread, 0);
}

TEST_F(ITunesImportThreadTest, PlaylistsBecomeNumberedListsFilledInPlaylistOrder)
{
    auto source = iTunesSource(
        letters({1, 2, 3, 4, 5}, named("First", "P1", "", itemsOf({5, 1})) + named("Second", "P2", "", itemsOf({2})) +
                                     named("Third", "P3", "", itemsOf({4, 4, 3, 9}))));
    ASSERT_TRUE(runImport(*source));
    EXPECT_EQ(rowsOf(source->allTracksList), "abcde");
    ASSERT_EQ(entryNames(*source), (std::vector<std::string>{"First", "Second", "Third"}));
    const char* rows[] = {"ea", "b", "ddc"};
    const int32_t counts[] = {2, 1, 4};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const ITunesImportListEntry& entry = source->entries[i];
        EXPECT_EQ(Hcy::GP::toUtf8(entry.list->getPath()), "$ITUNESIMPORT" + std::to_string(i));
        EXPECT_EQ(rowsOf(entry.list), rows[i]);
        // An id that names no track is counted but makes no row.
        EXPECT_EQ(entry.count, counts[i]);
        EXPECT_EQ(entry.state, ITunesImportListEntry::Complete);
    }
}

TEST_F(ITunesImportThreadTest, FoldersAreLinkedToTheirParentsEvenWhenListedBeforeThem)
{
    // Listed child, folder, grandfolder: the import's one reordering pass
    // leaves the folder before its own parent.
    auto source = iTunesSource(letters(
        {1, 2, 3}, named("Child", "C", "F", itemsOf({1})) + named("Folder", "F", "G", itemsOf({1, 2})) +
                       named("Grand", "G", "", itemsOf({1, 2, 3})) + named("Loose", "L", "", itemsOf({3}))));
    ASSERT_TRUE(runImport(*source));
    ASSERT_EQ(entryNames(*source), (std::vector<std::string>{"Folder", "Child", "Grand", "Loose"}));
    const auto& e = source->entries;
    EXPECT_EQ(e[0].parent, 2);
    EXPECT_EQ(e[1].parent, 0);
    EXPECT_EQ(e[2].parent, -1);
    EXPECT_EQ(e[3].parent, -1);
    EXPECT_TRUE(e[0].hasChildren);
    EXPECT_FALSE(e[1].hasChildren);
    EXPECT_TRUE(e[2].hasChildren);
    EXPECT_FALSE(e[3].hasChildren);
    EXPECT_EQ(log.count("RTCheck failed: ..\\Base\\Database\\ITunes\\ITunesImportThread (141) !"), 1u);
    EXPECT_EQ(log.count("RTCheck failed: "), 1u);
}

TEST_F(ITunesImportThreadTest, APlaylistNamingItselfAsParentIsReportedAndNotItsOwnAncestor)
{
    auto source = iTunesSource(letters({1}, named("Self", "S", "S", itemsOf({1}))));
    ASSERT_TRUE(runImport(*source));
    ASSERT_EQ(source->entries.size(), 1u);
    EXPECT_EQ(source->entries[0].parent, -1);
    EXPECT_FALSE(source->entries[0].hasChildren);
    EXPECT_EQ(log.count("RTCheck failed: ..\\Base\\Database\\ITunes\\ITunesImportThread (141) !"), 1u);
}

// A damaged library may chain folders into a ring: every link that would
// close one is dropped and counted, so walking up from any entry ends at the
// top, and the playlists themselves are all kept.
TEST_F(ITunesImportThreadTest, FolderCyclesOfAnyLengthAreBrokenAndCounted)
{
    struct Case {
        const char* name;
        std::string playlists;
        size_t dropped;
    } cases[] = {
        {"two", named("A", "A", "B", itemsOf({1})) + named("B", "B", "A", itemsOf({1})), 1},
        {"three", named("A", "A", "C", itemsOf({1})) + named("B", "B", "A", itemsOf({1})) +
                      named("C", "C", "B", itemsOf({1})) + named("D", "D", "C", itemsOf({1})),
         1},
        {"two rings", named("A", "A", "B", itemsOf({1})) + named("B", "B", "A", itemsOf({1})) +
                          named("X", "X", "Y", itemsOf({1})) + named("Y", "Y", "X", itemsOf({1})),
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string line = ", " + std::to_string(c.dropped) + " folder link(s) closing a cycle dropped";
        const size_t before = log.count(line);
        auto source = iTunesSource(letters({1}, c.playlists));
        ASSERT_TRUE(runImport(*source));
        const auto& e = source->entries;
        size_t unlinked = 0;
        for (size_t i = 0; i < e.size(); ++i) {
            int32_t at = int32_t(i);
            size_t steps = 0;
            while (at >= 0 && steps <= e.size()) at = e[size_t(at)].parent, ++steps;
            EXPECT_EQ(at, -1) << "entry " << i << " never reaches the top";
            if (e[i].parent == -1) ++unlinked;
        }
        EXPECT_EQ(unlinked, c.dropped);
        EXPECT_EQ(log.count(line), before + 1);
    }
}

// A folder whose playlists list its tracks lists none itself when its
// children are empty or the library was written without a folder's items:
// it is kept as a folder, and its children stay inside it.
TEST_F(ITunesImportThreadTest, AFolderThatListsNoTracksIsKeptAndHoldsItsChildren)
{
    auto source = iTunesSource(letters({1, 2}, named("Crate", "F", "", "") + named("Inside", "I", "F", itemsOf({1, 2})) +
                                                   named("Empty", "E", "", "")));
    ASSERT_TRUE(runImport(*source));
    ASSERT_EQ(entryNames(*source), (std::vector<std::string>{"Crate", "Inside"}));
    const auto& e = source->entries;
    EXPECT_EQ(e[0].parent, -1);
    EXPECT_TRUE(e[0].hasChildren);
    EXPECT_EQ(e[1].parent, 0);
    EXPECT_EQ(e[0].state, ITunesImportListEntry::Complete);
}

TEST_F(ITunesImportThreadTest, AListThatCannotBeCreatedIsReportedAndTheOthersFill)
{
    struct Case {
        const char16_t* refused;
        std::vector<std::string> names;
        std::vector<std::string> rows;
        std::vector<int32_t> parents;
    } cases[] = {
        {u"$ITUNESIMPORT1", {"First", "Third", "Fourth"}, {"a", "c", "de"}, {-1, -1, 1}},
        {u"$ITUNESIMPORT0", {"Second", "Third", "Fourth"}, {"b", "c", "de"}, {-1, -1, 1}},
        {u"$ITUNESIMPORT3", {"First", "Second", "Third"}, {"a", "b", "c"}, {-1, 0, -1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Hcy::GP::toUtf8(c.refused));
        ITunesImportSource source(&engine);
        source.databaseFile = writeLibrary(
            letters({1, 2, 3, 4, 5}, named("First", "P1", "", itemsOf({1})) + named("Second", "P2", "P1", itemsOf({2})) +
                                         named("Third", "P3", "", itemsOf({3})) +
                                         named("Fourth", "P4", "P3", itemsOf({4, 5}))));
        ASSERT_TRUE(source.startImport(std::make_unique<RefusingThread>(&engine, source, c.refused)));
        ASSERT_TRUE(waitForEnd(source));
        EXPECT_EQ(entryNames(source), c.names);
        ASSERT_EQ(source.entries.size(), 3u);
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(rowsOf(source.entries[i].list), c.rows[i]) << i;
            EXPECT_EQ(source.entries[i].state, ITunesImportListEntry::Complete) << i;
            // Folders are linked by the entries that exist.
            EXPECT_EQ(source.entries[i].parent, c.parents[i]) << i;
        }
        EXPECT_TRUE(source.finished.load());
    }
    EXPECT_EQ(log.count("RTCheck failed: ..\\Base\\Database\\ITunes\\ITunesImportThread (108) !"), 3u);
}

TEST_F(ITunesImportThreadTest, AFailedImportLeavesOnlyTheEmptyAllListAndStillReports)
{
    struct Case {
        const char* name;
        std::string xml;
    } cases[] = {
        {"malformed", "<plist><dict><key>Tracks</key><dict>"},
        {"no tracks", library("")},
        {"not a property list", "<?xml version=\"1.0\"?><html/>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tree->commands.clear();
        browserSide().refreshes = 0;
        auto source = iTunesSource(c.xml);
        ASSERT_TRUE(runImport(*source));
        EXPECT_FALSE(source->thread->importSucceeded());
        ASSERT_TRUE(source->allTracksList);
        EXPECT_EQ(source->allTracksList->rowCount(), 0);
        EXPECT_TRUE(source->entries.empty());
        EXPECT_FALSE(source->collection->getListByPath(u"$ITUNESIMPORT0"));
        EXPECT_FALSE(source->aborted.load());
        EXPECT_EQ(tree->commands, std::vector<int32_t>{1000002});
        EXPECT_EQ(browserSide().refreshes, 1);
    }
}

TEST_F(ITunesImportThreadTest, AStopBeforeTheImportMakesNoListsAndStillReports)
{
    auto source = iTunesSource(letters({1, 2}, named("P", "P", "", itemsOf({1, 2}))));
    auto thread = std::make_unique<ITunesImportThread>(&engine, *source);
    thread->requestAbort();
    ASSERT_TRUE(source->startImport(std::move(thread)));
    ASSERT_TRUE(waitForEnd(*source));
    EXPECT_TRUE(source->aborted.load());
    EXPECT_TRUE(source->finished.load());
    EXPECT_TRUE(source->entries.empty());
    EXPECT_EQ(source->allTracksList->rowCount(), 0);
    EXPECT_EQ(tree->commands, std::vector<int32_t>{1000002});
    EXPECT_EQ(browserSide().refreshes, 1);
    // An aborted import is not started again.
    stopAndDeleteThread(source->thread);
    EXPECT_FALSE(source->startImport(&engine));
    EXPECT_FALSE(source->thread);
}

TEST_F(ITunesImportThreadTest, AFinishedSourceStartsNoSecondImport)
{
    auto source = iTunesSource(letters({1, 2}));
    ASSERT_TRUE(runImport(*source));
    const ITunesImportThread* first = source->thread.get();
    SmartPtr<ContentList> list = source->entries.at(0).list;
    EXPECT_FALSE(source->startImport(&engine));
    EXPECT_EQ(source->thread.get(), first);
    ASSERT_EQ(source->entries.size(), 1u);
    EXPECT_EQ(source->entries[0].list, list);
    EXPECT_EQ(tree->commands.size(), 1u);
}

TEST_F(ITunesImportThreadTest, WithoutALibraryFileNothingStarts)
{
    ITunesImportSource unset(&engine);
    ITunesImportSource missing(&engine);
    missing.databaseFile = Hcy::GP::FileName(Hcy::GP::pathFromNative((tmp.path() / "gone.xml").string()));
    for (ITunesImportSource* source : {&unset, &missing}) {
        EXPECT_FALSE(source->startImport(&engine));
        EXPECT_FALSE(source->thread);
    }
    EXPECT_EQ(log.count("ERROR: Could not find iTunes library !"), 2u);
}

TEST_F(ITunesImportThreadTest, APlayerSourceReadsItsMusicFolderAndReportsAsAPlayer)
{
    const std::filesystem::path root = tmp.path() / "player";
    std::filesystem::create_directories(root / "Music" / "F00");
    for (const char* name : {"a.mp3", "b.mp3", "notes.txt"}) std::ofstream(root / "Music" / "F00" / name) << "x";
    ITunesImportSource player(&engine, true,
                              Hcy::GP::FileName(Hcy::GP::pathFromNative((root / "iPod_Control/iTunes/iTunesDB").string())),
                              Hcy::GP::FileName(Hcy::GP::pathFromNative((root / "Music").string() + "/")));
    ASSERT_TRUE(runImport(player));
    EXPECT_TRUE(player.thread->importSucceeded());
    // Files come in the folder's listing order.
    const auto sorted = [](std::string s) {
        std::sort(s.begin(), s.end());
        return s;
    };
    EXPECT_EQ(sorted(rowsOf(player.allTracksList)), "ab");
    ASSERT_EQ(entryNames(player), std::vector<std::string>{"Library"});
    EXPECT_EQ(sorted(rowsOf(player.entries[0].list)), "ab");
    EXPECT_EQ(tree->commands, std::vector<int32_t>{1000001});
    // The import ran without track upkeep; the source's own setting stays
    // for the browser's later changes.
    EXPECT_FALSE(player.collection->getOptionA());
}

TEST_F(ITunesImportThreadTest, CommitsArePumpedOnlyOnceTheImportFinished)
{
    ITunesImportSource source(&engine);
    SmartPtr<ContentEntryTrack> track = trackAt(&engine, "/m/x.mp3", "x");
    ContentCollectionMgr::CommitHandle handle;
    std::thread([&] {
        source.collection->beginCommit(handle);
        source.collection->applyChange(handle, track, 0);
    }).join();
    ASSERT_EQ(handle.pending.load(), 1);
    source.processCommitsIfFinished();
    EXPECT_EQ(handle.pending.load(), 1);
    EXPECT_FALSE(source.collection->containsEntry(track->getLocationId()));
    source.finished.store(true);
    source.processCommitsIfFinished();
    EXPECT_EQ(handle.pending.load(), 0);
    EXPECT_TRUE(source.collection->containsEntry(track->getLocationId()));
}

TEST_F(ITunesImportThreadTest, StoppingReleasesTheListsAndEndsTheThread)
{
    auto source = iTunesSource(letters({1, 2}, named("P", "P", "", itemsOf({1, 2}))));
    ASSERT_TRUE(runImport(*source));
    SmartPtr<ContentList> all = source->allTracksList;
    source->stopImport();
    EXPECT_FALSE(source->thread);
    EXPECT_FALSE(source->allTracksList);
    EXPECT_TRUE(source->entries.empty());
    EXPECT_FALSE(source->finished.load());
    // A stopped (not aborted) source may be loaded again.
    tree->commands.clear();
    ASSERT_TRUE(runImport(*source));
    EXPECT_EQ(entryNames(*source), std::vector<std::string>{"P"});
    EXPECT_NE(source->allTracksList, all);
    EXPECT_EQ(rowsOf(source->allTracksList), "ab");
    all.reset();
    source->releaseLists();
    EXPECT_FALSE(source->collection);
    EXPECT_TRUE(source->entries.empty());
}

// The user's selection: the thread fills the selected entry next, and the
// interrupted one later resumes where it stopped. The thread reports each
// list as it completes, so the counts of the others at that moment are read
// where it happens, however busy the machine.
TEST_F(ITunesImportThreadTest, TheSelectedListIsFilledNextAndTheInterruptedOneResumes)
{
    constexpr int kBig = 20000;
    std::string tracks;
    for (int id = 1; id <= 200; ++id) tracks += track(id, located("t" + std::to_string(id)));
    std::string bigItems = "<key>Playlist Items</key><array>";
    for (int i = 0; i < kBig; ++i)
        bigItems += "<dict><key>Track ID</key><integer>" + std::to_string(1 + i % 200) + "</integer></dict>";
    bigItems += "</array>";
    struct Case {
        const char* what;
        bool firstIsSingle;
    } cases[] = {{"interrupted list incomplete", false}, {"interrupted list complete", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string first = c.firstIsSingle ? itemsOf({7}) : bigItems;
        auto source = iTunesSource(library(tracks, named("A", "A", "", first) + named("B", "B", "", bigItems) +
                                                       named("C", "C", "", itemsOf({1, 2, 3})) +
                                                       named("D", "D", "", bigItems)));
        std::vector<size_t> completionOrder;
        std::vector<int32_t> countsWhenSelectedDone;
        // Called under the source's lock, on the thread.
        source->listCompleted = [&](size_t entry) {
            completionOrder.push_back(entry);
            if (entry == 2)
                for (const auto& e : source->entries) countsWhenSelectedDone.push_back(e.count);
        };
        // The program's import thread is of the idle class, which gets no
        // time while every core is busy: this test is about the order of
        // the fills, not the priority, so it must finish on a loaded machine.
        source->threadPriorityClass = Hcy::GP::ThreadDefinitions::ClassNormal;
        // Selected before the fills begin: the first fill stops after one item.
        source->selectList(2);
        ASSERT_TRUE(source->startImport(&engine));
        ASSERT_TRUE(waitForEnd(*source));
        // The fills go on in order after the selected list and come round
        // to the interrupted one. A single-item first list completes in its
        // one pass, before the selection is read.
        const std::vector<size_t> order =
            c.firstIsSingle ? std::vector<size_t>{0, 2, 3, 1} : std::vector<size_t>{2, 3, 0, 1};
        EXPECT_EQ(completionOrder, order);
        const bool seen = countsWhenSelectedDone.size() == 4;
        ASSERT_TRUE(seen);
        EXPECT_EQ(countsWhenSelectedDone[0], 1);
        EXPECT_EQ(countsWhenSelectedDone[1], 0);
        EXPECT_EQ(countsWhenSelectedDone[3], 0);
        const int32_t sizes[] = {c.firstIsSingle ? 1 : kBig, kBig, 3, kBig};
        for (size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(source->entries[i].count, sizes[i]) << i;
            EXPECT_EQ(source->entries[i].list->rowCount(), sizes[i]) << i;
            EXPECT_EQ(source->entries[i].state, ITunesImportListEntry::Complete) << i;
        }
        if (c.firstIsSingle) continue;
        // Resumed at its count: the rows follow the playlist, none twice.
        const SmartPtr<ContentList>& a = source->entries[0].list;
        const SmartPtr<ContentList>& b = source->entries[1].list;
        for (int32_t row = 0; row < a->rowCount(); ++row)
            ASSERT_EQ(a->entryRecordAt(row)->locationId, b->entryRecordAt(row)->locationId) << row;
        EXPECT_FALSE(source->priorityRequest.load());
    }
}

// A selection the thread cannot use (the browser's view of the entries may
// be stale) is dropped: the fills go on in order and nothing is read past
// the entries.
TEST_F(ITunesImportThreadTest, ASelectionNamingNoEntryIsIgnored)
{
    for (int32_t index : {3, 7, -1}) {
        SCOPED_TRACE(index);
        auto source = iTunesSource(letters({1, 2, 3}, named("A", "A", "", itemsOf({1, 2})) +
                                                          named("B", "B", "", itemsOf({2, 3})) +
                                                          named("C", "C", "", itemsOf({3, 1}))));
        source->selectList(index);
        ASSERT_TRUE(runImport(*source));
        ASSERT_EQ(source->entries.size(), 3u);
        const char* rows[] = {"ab", "bc", "ca"};
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(rowsOf(source->entries[i].list), rows[i]) << i;
            EXPECT_EQ(source->entries[i].state, ITunesImportListEntry::Complete) << i;
        }
        EXPECT_FALSE(source->priorityRequest.load());
    }
}

// What a source's manager does with the tracks the browser commits to it:
// a player's run the collection's upkeep, queued at the sources' own job
// priority; the iTunes library's run none.
class ITunesSourceUpkeepTest : public TrackFileTest::TrackFileFixture {};

TEST_F(ITunesSourceUpkeepTest, APlayerSourceQueuesItsNewTracksJobsAtTheSourcesPriority)
{
    ITunesImportSource library(&engine);
    ITunesImportSource player(&engine, true, Hcy::GP::FileName(), Hcy::GP::FileName());
    ASSERT_TRUE(library.collection->commitChange(trackAtNative(dir.write("a.wav", "x")), 0));
    EXPECT_TRUE(scheduler.added.empty());
    SmartPtr<ContentEntryTrack> b = trackAtNative(dir.write("b.wav", "x"));
    ASSERT_TRUE(player.collection->commitChange(b, 0));
    EXPECT_EQ(scheduler.added, (std::vector<TrackFileTest::QueuedJob>{
                                   {b->getLocationId(), JobKind::Update, 51, true,
                                    player.collection.get()}}));
}
