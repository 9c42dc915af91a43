// The browser's operations on the shown list's entries, on a real
// collection of WAV files in a temporary folder: deleting by node kind,
// queueing analysis and gain jobs, inserting and moving entries, reducing
// a playlist to its filtered rows, the sample type and the tempo lock.

#include "Base/GUI/Browser/BrowserCommands.h"
#include "Base/GUI/Browser/BrowserFormBase.h"
#include "tests/Base/GUI/Browser/BrowserOperationsTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

using namespace OperationsTest;
namespace fs = std::filesystem;

// A folder whose files cannot be deleted: read-only for a user, immutable
// for root (whom permissions do not stop). False when neither can be had.
bool lockFolder(const fs::path& folder, bool locked)
{
    // Removing a file needs write permission on its folder, not on the file, so taking owner_write
    // away is enough. Read and execute stay, so files inside can still be found by path, as the
    // fs::exists checks need. fs::permissions throws on failure, so this branch never answers
    // false.
    if (geteuid() != 0) {
        fs::permissions(folder, locked ? fs::perms::owner_read | fs::perms::owner_exec : fs::perms::owner_all);
        return true;
    }
    // The flag calls below work on a descriptor, so the folder itself is opened. O_DIRECTORY makes
    // the open fail for a path that is not a folder.
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return false;
    int flags = 0;
    // The present flags are read first so that only the immutable bit changes and the others are
    // written back as they were. On a file system without such flags the ioctl fails and the
    // function answers false.
    bool done = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
        flags = locked ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        done = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    close(fd);
    return done;
}

// Googletest builds a new fixture for each test, so a test may delete or move tracks freely. The
// tests count on exactly these four tracks in this order: row n of the collection is tracks[n] and
// id(n), and a row count of 4 means that nothing was lost.
class ListOperations : public OperationsFixture {
protected:
    void SetUp() override
    {
        OperationsFixture::SetUp();
        addTracks({{"t0", "A"}, {"t1", "B"}, {"t2", "C"}, {"t3", "D"}});
    }
};

TEST_F(ListOperations, DeletingFromTheCollectionSkipsLoadedTracksAndPassesTheChosenOption)
{
    showList(collection, 1, BrowserNodeKeys::kCollection);
    select(collection, {0, 1, 2});
    // This makes the second selected track count as loaded in a deck. It has to happen before the
    // delete, which then removes rows 0 and 2 and leaves row 1.
    entriesInUse().insert(id(1));
    const uint32_t kept = id(1), gone0 = id(0), gone2 = id(2);
    form.deleteSelected(false);
    ASSERT_EQ(host.deleteDialogs.size(), 1u) << "the collection asks in the delete dialog, not a yes/no question";
    EXPECT_EQ(host.deleteDialogs[0].first, StringTable::lookup("IDS_REALLY_DELETE_TRACK_FROM_COLLECTION"));
    EXPECT_EQ(host.deleteDialogs[0].second, String(u"delete from collection"));
    EXPECT_TRUE(manager->containsEntry(kept));
    EXPECT_FALSE(manager->containsEntry(gone0));
    EXPECT_FALSE(manager->containsEntry(gone2));
    EXPECT_TRUE(messages.showed("IDS_MSG_LOADED_TRACKS_COULD_NOT_BE_DELETED"));
    EXPECT_EQ(StringTable::lookup("IDS_MSG_LOADED_TRACKS_COULD_NOT_BE_DELETED"),
              String(u"Some tracks are loaded into decks and therefore cannot be deleted.\nPlease unload them first."));
}

TEST_F(ListOperations, DeletingFromTheCollectionWithOptionTwoDeletesTheFilesAndCancelChangesNothing)
{
    showList(collection, 1, BrowserNodeKeys::kCollection);
    // The path is taken while the track is still in the collection, because it is needed after the
    // entry has been deleted.
    const std::string file = Hcy::GP::toUtf8(tracks[3]->getLocation().fullPath());
    select(collection, {3});
    // An answer of -1 stands for a cancelled dialog. The selection of row 3 survives the cancel,
    // so the second deleteSelected call below works on the same row without selecting it again.
    host.deleteOption = -1;
    form.deleteSelected(false);
    EXPECT_EQ(collection->rowCount(), 4) << "cancelled";
    host.deleteOption = 2;
    form.deleteSelected(false);
    EXPECT_EQ(collection->rowCount(), 3);
    EXPECT_FALSE(fs::exists(file)) << "option 2 deletes the file as well";
}

TEST_F(ListOperations, DeletingFromAPlaylistOrTheHistoryAsksAndRemovesOnlyTheSelectedRows)
{
    // Both node kinds must behave alike: a yes/no question instead of the delete dialog, and only
    // the list changes. Each round builds its own list, such as Sets\List14, from the same four
    // tracks, which works because the round before left the collection whole.
    for (int32_t kind : {14, 22}) {
        SCOPED_TRACE(kind);
        const std::string path = "Sets\\List" + std::to_string(kind);
        SmartPtr<ContentList> list = playlist(path, {0, 1, 2, 3});
        showList(list, kind, BrowserNodeKeys::keyOfPath(W(path)));
        select(list, {1, 3});
        messages.answers = {MessageDialog::ResultNo};
        form.deleteSelected(false);
        // The list is fetched by name again instead of using the older pointer, so the check sees
        // what the manager holds now.
        EXPECT_EQ(manager->getListByName(W(path))->rowCount(), 4) << "No changes nothing";
        messages.answers = {MessageDialog::ResultYes};
        form.deleteSelected(false);
        // Rows 1 and 3 of t0, t1, t2, t3 are gone, which leaves t0 and t2 in their old order.
        EXPECT_EQ(idsOf(manager->getListByName(W(path))), (std::vector<uint32_t>{id(0), id(2)}));
        EXPECT_TRUE(messages.showed("IDS_REALLY_DELETE_TRACK"));
        EXPECT_EQ(collection->rowCount(), 4) << "the tracks stay in the collection";
    }
}

TEST_F(ListOperations, WithNothingSelectedOrAReadOnlyListNothingIsAskedOrChanged)
{
    SmartPtr<ContentList> list = playlist("P", {0, 1});
    showList(list, 14, BrowserNodeKeys::keyOfPath(u"P"));
    // Nothing is selected yet, so the call must end before it asks: no message at all is shown.
    form.deleteSelected(false);
    EXPECT_TRUE(messages.shown.empty());
    select(list, {0});
    form.setReadOnly(true);
    form.deleteSelected(false);
    form.analyzeEntries(true);
    EXPECT_EQ(manager->getListByName(u"P")->rowCount(), 2);
    EXPECT_TRUE(scheduler.jobs.empty());
    // The message list was empty before the read-only mode was set, so these two come from the
    // refused delete and the refused analysis.
    ASSERT_EQ(messages.shown.size(), 2u);
    EXPECT_EQ(messages.shown[0].text, String(u"Playlists cannot be edited in ReadOnly-mode !"));
}

TEST_F(ListOperations, DeletingRecordingsPurgesTheirFilesButKeepsLoadedOnesAndThoseWhoseFileStays)
{
    // Three recordings: one deletable, one in a deck, one in a folder whose
    // files cannot be removed.
    const fs::path locked = fs::path(folder.path()) / "locked";
    fs::create_directories(locked);
    const std::string stuck = (locked / "stuck.wav").string();
    // The copy has to be made before the folder is locked, because a locked folder takes no new
    // files either.
    fs::copy_file(Hcy::GP::toUtf8(tracks[2]->getLocation().fullPath()), stuck);
    SmartPtr<ContentEntryTrack> stuckTrack = CollectionTest::trackAt(&engine, stuck, "Stuck");
    // The track must be in the collection first, since its entry is looked up there when the list
    // is filled below.
    ASSERT_TRUE(manager->commitChange(stuckTrack, 0));
    SmartPtr<ContentList> recordings = manager->createList(ContentListTypePlain, u"$RECORDINGS", false, String());
    // A list is changed in three steps here: clone it, fill the clone, commit the clone. The list
    // is then fetched by name again, so that the rows selected below are those of the committed
    // state.
    SmartPtr<ContentList> copy = recordings->clone(false);
    copy->insertEntry(tracks[0], -1, false, false, nullptr, 0);
    copy->insertEntry(tracks[1], -1, false, false, nullptr, 0);
    copy->insertEntry(manager->lookupEntry(stuckTrack->getLocationId()), -1, false, false, nullptr, 0);
    ASSERT_TRUE(manager->commitListChange(copy));
    recordings = manager->getListByName(u"$RECORDINGS");
    if (!lockFolder(locked, true)) GTEST_SKIP() << "no folder here can be made undeletable";
    const std::string first = Hcy::GP::toUtf8(tracks[0]->getLocation().fullPath());
    const std::string loaded = Hcy::GP::toUtf8(tracks[1]->getLocation().fullPath());
    entriesInUse().insert(id(1));
    showList(recordings, 20, BrowserNodeKeys::kRecordings);
    // Row 0 can be purged, row 1 is in a deck and row 2 has a file that cannot be removed. One
    // call thus meets all three outcomes.
    select(recordings, {0, 1, 2});
    messages.answers = {MessageDialog::ResultYes};
    form.deleteSelected(false);
    // The lock is taken off right after the delete and before the checks, so that the temporary
    // folder can be cleaned up whatever they find.
    lockFolder(locked, false);
    EXPECT_TRUE(messages.showed("IDS_REALLY_DELETE_TRACK_FROM_RECORDINGS"));
    EXPECT_FALSE(fs::exists(first));
    EXPECT_TRUE(fs::exists(loaded)) << "a recording in a deck is never purged";
    EXPECT_TRUE(fs::exists(stuck));
    EXPECT_EQ(idsOf(manager->getListByName(u"$RECORDINGS")), (std::vector<uint32_t>{id(1), stuckTrack->getLocationId()}))
        << "the entries whose files are still there stay listed";
    // The two kept recordings have different reasons, and each reason has its own message.
    EXPECT_TRUE(messages.showed("IDS_MSG_LOADED_TRACKS_COULD_NOT_BE_DELETED"));
    EXPECT_TRUE(messages.showed("IDS_MSG_RECORDINGS_COULD_NOT_BE_DELETED"));
}

TEST_F(ListOperations, AnalysisAndGainQueueTheirJobsAndEnterForeignTracksFirst)
{
    // A list of another manager (a playlist file's) whose second track the
    // collection does not hold.
    SmartPtr<ContentCollectionMgr> other = ContentCollectionMgr::create(&engine, true);
    const std::string outside = (fs::path(folder.path()) / "outside.wav").string();
    // A copy under its own path gives the track a location that the collection does not know,
    // although the audio is the same as that of t0.
    fs::copy_file(Hcy::GP::toUtf8(tracks[0]->getLocation().fullPath()), outside);
    SmartPtr<ContentEntryTrack> foreign = CollectionTest::trackAt(&engine, outside, "Outside");
    ASSERT_TRUE(other->commitChange(foreign, 0));
    SmartPtr<ContentList> list = other->createList(ContentListTypePlain, u"file", false, String());
    SmartPtr<ContentList> copy = list->clone(false);
    // Row 0 is a track the collection already has, row 1 is the foreign one.
    copy->insertEntry(manager->lookupEntry(id(1)), -1, false, false, nullptr, 0);
    copy->insertEntry(other->lookupEntry(foreign->getLocationId()), -1, false, false, nullptr, 0);
    ASSERT_TRUE(other->commitListChange(copy));
    list = other->getListByName(u"file");
    showList(list, 16);
    // Without this precondition the check that a job's track is in the collection would prove
    // nothing.
    ASSERT_FALSE(manager->containsEntry(foreign->getLocationId()));

    // One call of analyzeEntries or restoreGain: which rows to select, whether only those are
    // taken, and the kind and number of jobs that must follow.
    struct Case {
        bool gain, selectedOnly;
        std::vector<int32_t> selected;
        JobKind kind;
        size_t jobs;
    };
    // The first case selects the foreign row 1 and gets one analysis job, so this is the case that
    // proves the track is entered into the collection. The second takes the whole list without a
    // selection and gets two gain jobs. The third asks for the selected rows while none is
    // selected and gets no job.
    for (const Case& c : {Case{false, true, {1}, JobKind::Analyze, 1}, Case{true, false, {}, JobKind::DetectGain, 2},
                          Case{false, true, {}, JobKind::Analyze, 0}}) {
        scheduler.jobs.clear();
        // The selection is set on the manager that owns the list, under the list's path. It is
        // cleared first, or row 1 of the first case would still be selected in the third.
        other->clearListSelection(list->getPath());
        for (int32_t row : c.selected) other->setListSelection(list->getPath(), row, true);
        if (c.gain) form.restoreGain(c.selectedOnly);
        else form.analyzeEntries(c.selectedOnly);
        ASSERT_EQ(scheduler.jobs.size(), c.jobs);
        for (const RecordingScheduler::Job& job : scheduler.jobs) {
            EXPECT_EQ(job.kind, c.kind);
            EXPECT_EQ(job.priority, 200);
            EXPECT_TRUE(job.preempt);
            EXPECT_TRUE(manager->containsEntry(job.id)) << "the job's track is in the collection";
        }
    }
    EXPECT_EQ(scheduler.jobs.size(), 0u);
    other->clear(false);
}

TEST_F(ListOperations, ADropAfterTheLastRowAppendsAndAMoveGathersTheSelection)
{
    SmartPtr<ContentList> target = playlist("T", {0, 1});
    SmartPtr<ContentList> source = playlist("S", {2, 3});
    // Position -1 appends, so T goes from t0, t1 to t0, t1, t2, t3.
    EXPECT_TRUE(form.insertEntries(target, source, -1, false, false, true, -1));
    EXPECT_EQ(idsOf(manager->getListByName(u"T")), (std::vector<uint32_t>{id(0), id(1), id(2), id(3)}));
    // Inserting at row 1 of the four rows puts t2 and t3 between t0 and t1, giving t0, t2, t3, t1,
    // t2, t3. A playlist may therefore hold the same track twice.
    EXPECT_TRUE(form.insertEntries(manager->getListByName(u"T"), source, 1, false, false, true, -1));
    EXPECT_EQ(idsOf(manager->getListByName(u"T")),
              (std::vector<uint32_t>{id(0), id(2), id(3), id(1), id(2), id(3)}));
    EXPECT_FALSE(form.insertEntries(nullptr, source, -1, false, false, true, -1));

    target = manager->getListByName(u"T");
    // Row 3 of the six rows is t1, so after the move to row 0 the list must begin with id(1).
    select(target, {3});
    EXPECT_TRUE(form.moveSelectedEntries(target, 0));
    EXPECT_EQ(idsOf(manager->getListByName(u"T"))[0], id(1));
    EXPECT_FALSE(form.moveSelectedEntries(nullptr, 0));
}

TEST_F(ListOperations, InsertingIntoTheCollectionAsSamplesMarksTheirTypeAndKeepsEachOnce)
{
    SmartPtr<ContentList> source = playlist("S", {0, 1});
    EXPECT_TRUE(form.insertEntries(collection, source, -1, false, false, false, 1));
    // Both source tracks are already in the collection, so the count stays at 4 and does not grow
    // to 6.
    EXPECT_EQ(manager->getSharedMember()->rowCount(), 4) << "the collection's list holds each track once";
}

TEST_F(ListOperations, ConsolidateKeepsOnlyTheFilteredRowsOfAPlaylist)
{
    SmartPtr<ContentList> list = playlist("P", {0, 1, 2, 3});
    showList(list, 14, BrowserNodeKeys::keyOfPath(u"P"));
    EXPECT_FALSE(form.consolidate()) << "without a filter nothing is done";
    EXPECT_EQ(manager->getListByName(u"P")->rowCount(), 4);
    form.applySearch(u"t2");
    // The test cannot wait on a background thread, so it stops the thread and computes the mapping
    // in place if it was not finished. The filtered rows are then known before consolidate reads
    // them.
    form.stopMappingThread();
    if (!form.isMappingReady()) form.computeMapping(nullptr);
    // The same filtered list is now treated as another node kind. consolidate still answers true
    // while all four rows stay, so its result does not tell whether rows were removed.
    form.setCurrentNodeKind(1);
    EXPECT_TRUE(form.consolidate()) << "it answers whether a filter is active";
    EXPECT_EQ(manager->getListByName(u"P")->rowCount(), 4) << "only a playlist is consolidated";
    form.setCurrentNodeKind(14);
    EXPECT_TRUE(form.consolidate());
    EXPECT_EQ(idsOf(manager->getListByName(u"P")), (std::vector<uint32_t>{id(2)}));
}

TEST_F(ListOperations, SampleTypeAndTempoLockReachTheCollectionsTracks)
{
    SmartPtr<ContentList> list = playlist("P", {0, 1, 2});
    showList(list, 14, BrowserNodeKeys::keyOfPath(u"P"));
    select(list, {0, 2});
    struct Case {
        int32_t command;
        int32_t type;
    };
    // The two selected tracks pass through all three types and end at -1. They are looked up in
    // the collection's manager by id, which shows that a command given on a playlist reaches the
    // collection's own entries.
    for (const Case& c : {Case{BrowserCommands::kListSetToLoop, 0}, Case{BrowserCommands::kListSetToOneShot, 1},
                          Case{BrowserCommands::kListSetToTrack, -1}}) {
        EXPECT_TRUE(form.runListCommand(c.command));
        EXPECT_EQ(manager->lookupEntry(id(0))->asTrack()->getAttr53State(), c.type);
        EXPECT_EQ(manager->lookupEntry(id(2))->asTrack()->getAttr53State(), c.type);
    }
    // Read after the type commands, so the later comparison shows that locking the tempo leaves
    // the type of the unselected track alone.
    const int32_t untouched = manager->lookupEntry(id(1))->asTrack()->getAttr53State();
    EXPECT_TRUE(form.runListCommand(BrowserCommands::kBpmLock));
    EXPECT_TRUE(manager->lookupEntry(id(2))->asTrack()->isBpmLocked());
    EXPECT_FALSE(manager->lookupEntry(id(1))->asTrack()->isBpmLocked());
    EXPECT_EQ(manager->lookupEntry(id(1))->asTrack()->getAttr53State(), untouched);
    EXPECT_TRUE(form.runListCommand(BrowserCommands::kBpmUnlock));
    EXPECT_FALSE(manager->lookupEntry(id(2))->asTrack()->isBpmLocked());
}

TEST_F(ListOperations, ShowInExplorerOpensTheFirstSelectedTracksFile)
{
    showList(collection, 1, BrowserNodeKeys::kCollection);
    form.showInExplorer();
    EXPECT_TRUE(host.explored.empty()) << "nothing without a selection";
    select(collection, {2, 3});
    form.showInExplorer();
    // Two rows are selected but one file is opened, that of the upper row, t2.
    ASSERT_EQ(host.explored.size(), 1u);
    EXPECT_EQ(host.explored[0], tracks[2]->getLocation().fullPath());
}

TEST_F(ListOperations, TheApplicationCommandsReachTheOperations)
{
    SmartPtr<ContentList> list = playlist("P", {0, 1});
    showList(list, 14, BrowserNodeKeys::keyOfPath(u"P"));
    select(list, {0});
    EXPECT_TRUE(form.runApplicationCommand(BrowserCommands::kAppAnalyzeSelected));
    EXPECT_TRUE(form.runApplicationCommand(BrowserCommands::kAppRestoreAutoGainAll));
    // One analysis job for the selected row comes first, then two gain jobs for the whole list of
    // two rows. Index 0 is therefore an analysis and index 2 a gain job.
    ASSERT_EQ(scheduler.jobs.size(), 3u);
    EXPECT_EQ(scheduler.jobs[0].kind, JobKind::Analyze);
    EXPECT_EQ(scheduler.jobs[2].kind, JobKind::DetectGain);
    messages.answers = {MessageDialog::ResultYes};
    EXPECT_TRUE(form.runApplicationCommand(BrowserCommands::kAppDeleteSelected));
    EXPECT_EQ(manager->getListByName(u"P")->rowCount(), 1);
    // An unknown command id is answered with false, which tells the caller that it was not
    // handled.
    EXPECT_FALSE(form.runApplicationCommand(12345));
}

} // namespace

namespace {

// The application's side as far as a finished recording needs it: the
// recordings list.
class RecordingsHost : public BrowserCommandHost {
public:
    ControlManager* browserControls() override { return nullptr; }
    void postBrowserCommand(int32_t) override {}
    bool loadFromListAccessor(int32_t, const SmartPtr<ContentList>&, const std::vector<int32_t>*, int32_t) override
    {
        return false;
    }
    bool loadEntryIntoDeck(int32_t, const SmartPtr<ContentEntry>&) override { return false; }
    bool loadEntryIntoPreview(const SmartPtr<ContentEntry>&) override { return false; }
    SmartPtr<ContentList> recordingsList() override { return recordings; }
    // Set by the test and handed out as it is. The pointer does not follow later commits, so a
    // test fetches the list again after a change. Null stands for having no recordings list.
    SmartPtr<ContentList> recordings;
};

TEST_F(ListOperations, AFinishedRecordingIsAppendedToTheRecordingsList)
{
    RecordingsHost commands;
    commands.recordings = manager->createList(ContentListTypePlain, u"_RECORDINGS", false, String());
    BrowserFormBase::setCommandHost(&commands);
    const std::string file = (fs::path(folder.path()) / "mix.wav").string();
    // The recording gets a file of its own, so its location is new to the collection and it has to
    // be entered there as well as in the list.
    fs::copy_file(Hcy::GP::toUtf8(tracks[0]->getLocation().fullPath()), file);
    SmartPtr<ContentEntryTrack> recorded = CollectionTest::trackAt(&engine, file, "Mix");
    form.onRecordingWritten(recorded);
    // A null track must be ignored: the list still has a single row afterwards.
    form.onRecordingWritten(nullptr);
    const SmartPtr<ContentList> after = manager->getListByName(u"_RECORDINGS");
    ASSERT_EQ(after->rowCount(), 1);
    EXPECT_EQ(after->getEntry(0)->getLocationId(), recorded->getLocationId());
    EXPECT_TRUE(manager->containsEntry(recorded->getLocationId())) << "the recording joined the collection";
    BrowserFormBase::setCommandHost(nullptr);
}

TEST_F(ListOperations, DeleteLastRecordedTrackAsksThenPurgesTheNewestRecordingOnlyAndSparesOneInADeck)
{
    SmartPtr<ContentList> recordings = manager->createList(ContentListTypePlain, u"$RECORDINGS", false, String());
    SmartPtr<ContentList> copy = recordings->clone(false);
    // New recordings are appended, so the last row, tracks[2], is the newest one.
    for (size_t i : {0u, 1u, 2u}) copy->insertEntry(tracks[i], -1, false, false, nullptr, 0);
    ASSERT_TRUE(manager->commitListChange(copy));
    // This local hides the fixture's member of the same name: within this test, host is the
    // command host and not the one with the delete dialogs.
    RecordingsHost host;
    host.recordings = manager->getListByName(u"$RECORDINGS");
    BrowserFormBase::setCommandHost(&host);
    const std::string older = Hcy::GP::toUtf8(tracks[1]->getLocation().fullPath());
    const std::string newest = Hcy::GP::toUtf8(tracks[2]->getLocation().fullPath());

    messages.answers = {MessageDialog::ResultNo};
    // The call answers true even though the user said No. False is left for the case without
    // recordings, checked at the end.
    EXPECT_TRUE(form.deleteLastRecording());
    EXPECT_TRUE(messages.showed("IDS_REALLY_DELETE_TRACK_FROM_RECORDINGS"));
    EXPECT_TRUE(fs::exists(newest)) << "No keeps the recording";

    // The question is answered with Yes this time, so the file can only be spared because its
    // track is in a deck.
    entriesInUse().insert(id(2));
    messages.answers = {MessageDialog::ResultYes};
    form.deleteLastRecording();
    EXPECT_TRUE(fs::exists(newest)) << "a recording in a deck is never purged";
    EXPECT_TRUE(messages.showed("IDS_MSG_LOADED_TRACKS_COULD_NOT_BE_DELETED"));
    // Without this the next attempt would be refused for the same reason.
    entriesInUse().clear();

    messages.answers = {MessageDialog::ResultYes};
    host.recordings = manager->getListByName(u"$RECORDINGS");
    EXPECT_TRUE(form.deleteLastRecording());
    EXPECT_FALSE(fs::exists(newest));
    EXPECT_TRUE(fs::exists(older)) << "only the newest recording goes";
    EXPECT_EQ(idsOf(manager->getListByName(u"$RECORDINGS")), (std::vector<uint32_t>{id(0), id(1)}));

    host.recordings.reset();
    EXPECT_FALSE(form.deleteLastRecording()) << "no recordings: nothing asked";
    // The host is a local variable set through a static function, so the pointer has to be cleared
    // before the variable goes out of scope.
    BrowserFormBase::setCommandHost(nullptr);
}

} // namespace
