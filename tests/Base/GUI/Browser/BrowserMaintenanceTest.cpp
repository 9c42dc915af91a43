// The browser's collection maintenance as the user meets it: playlist
// files imported into playlists of their names (made unique), the tag
// questions of collection-format files, folders of playlists mirrored,
// missing tracks found and relocated (each outcome 0-4), the favourites
// reset, and the command rows that act on the shown list in place.

#include "Base/GUI/Browser/BrowserCommands.h"
#include "Base/GUI/Browser/BrowserFormBase.h"
#include "Base/GUI/Browser/BrowserMaintenance.h"
#include "Base/GUI/Browser/BrowserNodeKeys.h"

#include "Base/Controls/ControlManager.h"
#include "Base/Database/ContentListAccessorBase.h"
#include "Base/GUI/Dialogs/MessageDialog.h"
#include "Base/GUI/Dialogs/SelectDirectoryDlg.h"
#include "Base/Settings/SettingValue.h"
#include "Base/Utils/StringTables.h"
#include "libs/uia/FileDialog.h"
#include "tests/Base/GUI/Browser/TrackListTestSupport.h"
#include "tests/support/MutationSeries.h"

#include <gtest/gtest.h>

#include <deque>
#include <fstream>
#include <optional>

namespace BrowserMaintenanceTest {

using namespace BrowserCommands;
using namespace TrackListTest;
using Hcy::GP::FileName;

// The dialogs, answered from a script and recorded.
struct Asked {
    // Copied out of the dialog, since present() only borrows it by reference and the tests read
    // these fields after the command has returned.
    String text;
    String title;
    std::vector<String> captions;
    // Whether the dialog offered the box at all. Whether it comes back ticked is decided by
    // ScriptedDialogs::rememberNext.
    bool dontShowAgain = false;
};

// Stands in for message boxes, folder prompts and file dialogs at once, so a test can run a whole
// command without a window. Message and file answers are queues, used up one per dialog; the
// folder answer is a single value that stays. What was asked is recorded, so a test can also check
// that nothing was asked.
class ScriptedDialogs : public MessageDialogPresenter,
                        public SelectDirectoryPresenter,
                        public Hcy::UIA::FileDialogPresenter {
public:
    // The setters keep a plain pointer to this object, so it has to stay where it is until the
    // destructor takes the pointer back. A second instance alive at the same time would take over
    // the dialogs of the first.
    ScriptedDialogs()
    {
        setMessageDialogPresenter(this);
        setSelectDirectoryPresenter(this);
        Hcy::UIA::setFileDialogPresenter(this);
    }
    // Sets null instead of restoring an earlier presenter, so lifetimes of two instances must not
    // overlap: the first one destroyed would leave the other uninstalled.
    ~ScriptedDialogs()
    {
        setMessageDialogPresenter(nullptr);
        setSelectDirectoryPresenter(nullptr);
        Hcy::UIA::setFileDialogPresenter(nullptr);
    }
    // Records the question, then starts from the dialog's cancel result and replaces it only if
    // the next scripted caption matches a button. Cancelling is reported through result; the
    // return value is true either way.
    bool present(const MessageDialog& dialog, const String& title, int32_t& result, bool& dontShow) override
    {
        Asked a{dialog.text(), title, {}, dialog.hasDontShowAgain()};
        for (const MessageDialog::Button& b : dialog.buttons()) a.captions.push_back(b.caption);
        messages.push_back(a);
        // By caption: the script names the button pressed.
        result = dialog.cancelResult();
        // With no answer queued the dialog counts as cancelled, so an unexpected question neither
        // blocks nor confirms anything and still shows up in messages. An answer is taken off the
        // queue even when no button carries its caption, and the cancel result then stands.
        if (!answers.empty()) {
            const String want = answers.front();
            answers.pop_front();
            for (const MessageDialog::Button& b : dialog.buttons())
                if (b.caption == want) result = b.result;
        }
        // The flag is not reset here: once a test sets rememberNext, each later message dialog
        // reports its box as ticked until the test clears it.
        dontShow = rememberNext;
        return true;
    }
    // The prompt is counted before it is answered, so cancelled prompts count too. The folder
    // answer is not used up and serves later prompts as well; without one, the caller's folder is
    // left untouched.
    bool present(const SelectDirectoryDlg&, const String&, bool& accepted, FileName& folder) override
    {
        ++folderPrompts;
        accepted = folderAnswer.has_value();
        if (accepted) folder = *folderAnswer;
        return true;
    }
    // The request is recorded first, so a cancelled dialog can be inspected as well. False stands
    // for cancelled and comes about in two ways: the queue is empty, or the queued path is empty,
    // which uses up that entry.
    bool present(const Hcy::UIA::FileDialogRequest& request, Hcy::UIA::FileDialogAnswer& answer) override
    {
        fileRequests.push_back(request);
        if (fileAnswers.empty()) return false;
        answer.path = fileAnswers.front();
        fileAnswers.pop_front();
        return !answer.path.empty();
    }

    std::vector<Asked> messages;
    std::deque<String> answers;
    bool rememberNext = false;
    int32_t folderPrompts = 0;
    std::optional<FileName> folderAnswer;
    std::vector<Hcy::UIA::FileDialogRequest> fileRequests;
    std::deque<String> fileAnswers;
};

// Plays the application behind the form. Command numbers are collected in posted instead of being
// carried out, the load calls report success without loading, and settings handed over are kept as
// copies for the tests to read.
class Host : public BrowserCommandHost {
public:
    explicit Host(ControlManager& controls) : controls(controls) {}
    ControlManager* browserControls() override { return &controls; }
    void postBrowserCommand(int32_t number) override { posted.push_back(number); }
    bool loadFromListAccessor(int32_t, const SmartPtr<ContentList>&, const std::vector<int32_t>*, int32_t) override
    {
        return true;
    }
    bool loadEntryIntoDeck(int32_t, const SmartPtr<ContentEntry>&) override { return true; }
    bool loadEntryIntoPreview(const SmartPtr<ContentEntry>&) override { return true; }
    SmartPtr<ContentList> recordingsList() override { return nullptr; }
    // The copy is stored before the answer is given, so a test sees what was offered even when the
    // host refuses it.
    bool applyBrowserSettings(const SettingsStore& copy) override
    {
        applied.emplace_back(copy);
        return applies;
    }
    // Held by reference, so the manager has to outlive the host.
    ControlManager& controls;
    std::vector<int32_t> posted;
    std::vector<SettingsStore> applied;
    // False makes the host refuse the settings, which sends the form down its other path, where it
    // takes the copy into its own store.
    bool applies = true;
};

// A form that counts how often it showed the collection node.
class Form : public BrowserFormBase {
public:
    using BrowserFormBase::BrowserFormBase;
    // Only counts; the base behaviour is not called, so the shown node stays what the test set.
    void showCollectionNode() override { ++collectionShown; }
    int32_t collectionShown = 0;
    // The explorer's folder of the shown node (empty: none).
    FileName explorerFolder;
    // Ignores the key and answers with the folder the test set. The out parameter is written even
    // when the answer is false.
    bool treeFolderOfKey(const String&, FileName& folder) const override
    {
        folder = explorerFolder;
        return !explorerFolder.isEmpty();
    }
    // Notes the key and claims success, so a test can tell that a command asked for its tree path
    // to be selected again.
    bool selectTreeKey(const String& key) override
    {
        reselected.push_back(key);
        return true;
    }
    std::vector<String> reselected;
};

// Builds a form over a real collection of three tracks on disk, t0, t1 and t2, with scripted
// dialogs and a recording host. Tests choose a node with showNode, run a command through press or
// runApplicationCommand, and then read the manager, the dialogs or the host.
class Maintenance : public CollectionOnDisk {
protected:
    // The base fixture comes first because the engine, the manager and the list page used here
    // belong to it. The command host is in place before the form is built, and the last step puts
    // the form on the collection node, so each test starts from there.
    void SetUp() override
    {
        CollectionOnDisk::SetUp();
        StringTable::loadDefaultTables(nullptr);
        registerBrowserControls(controls);
        BrowserFormBase::setCommandHost(&host);
        addTracks({{"t0", "A"}, {"t1", "B"}, {"t2", "C"}});
        show(nullptr, 4);
        form = std::make_unique<Form>(&engine);
        form->setListPage(control.get());
        showNode(u"$COLLECTION", 1, collection);
    }
    // Undone in reverse: the form goes first, while the list page it was given and the command
    // host are still there. The host pointer is cleared before the base fixture is taken down,
    // since the host itself is a member and dies later.
    void TearDown() override
    {
        form.reset();
        BrowserFormBase::setCommandHost(nullptr);
        CollectionOnDisk::TearDown();
    }
    // The node's key and kind, the form's current list and the list page's list are three separate
    // states that commands may compare, so they are set together. A test that wants them to differ
    // changes one of them afterwards.
    void showNode(const String& key, int32_t kind, const SmartPtr<ContentList>& list)
    {
        form->setShownNode(key, kind);
        form->setCurrentList(list, 4);
        control->setList(list, nullptr, 4);
    }
    // Works a command the way a control does: the value is set first, then notifySinks delivers
    // the change, so effects can be checked as soon as this returns. The id must be a registered
    // control, because the result of the lookup is used unchecked.
    void press(int32_t id, int32_t value = 1)
    {
        controls.control(id)->setValue(0, ControlValue::fromInt(value), true);
        controls.notifySinks(1, ControlChange::SinkFlag1);
    }
    // Indexes count from zero but the file names from one: trackPath(2) is "track3.wav", the file
    // of the track titled "t2".
    std::string trackPath(size_t i) const { return folder.str() + "/track" + std::to_string(i + 1) + ".wav"; }
    // Writes the header and each line with a closing line end into the tracks' folder, and returns
    // the path in the form the dialog answers take.
    String m3u(const std::string& leaf, const std::vector<std::string>& lines)
    {
        std::string text = "#EXTM3U\n";
        for (const std::string& l : lines) text += l + "\n";
        return W(folder.write(leaf, text).string());
    }
    // The rows of a playlist of the main collection as track titles.
    std::vector<std::string> titlesOf(const String& path)
    {
        std::vector<std::string> titles;
        SmartPtr<ContentList> list = manager->getListByName(path);
        // A missing list yields a marker text instead of a null access, so a comparison with
        // expected titles fails with something readable.
        if (!list) return {"<no list>"};
        for (int32_t r = 0; r < list->rowCount(); ++r) {
            SmartPtr<ContentEntry> e = list->getEntry(r);
            // A row without a track still takes a place in the result, so the rows after it keep
            // their positions.
            titles.push_back(e && e->asTrack() ? Hcy::GP::toUtf8(e->asTrack()->getTitle()) : "<none>");
        }
        return titles;
    }
    String text(const char* id) { return StringTable::lookup(id); }

    // Order matters: host binds a reference to controls while it is built, so controls has to be
    // declared before it, and is then destroyed after it.
    ControlManager controls;
    Host host{controls};
    ScriptedDialogs dialogs;
    std::unique_ptr<Form> form;
};

TEST_F(Maintenance, TheMessagesCarryTheirOwnWords)
{
    EXPECT_EQ(text("IDS_NOTHING_TO_RELOCATE"),
              String(u"No missing Tracks to be relocated.\n\nRelocation will be aborted."));
    EXPECT_EQ(text("IDS_PREFER_TAG_DATA_COLLECTION"),
              String(u"File tags may differ from Collection tags. Which tags should be used during import ?"));
    EXPECT_EQ(text("IDS_PREFER_TAG_DATA_PLAYLIST"),
              String(u"File tags may differ from Playlist tags. Which tags should be used during import ?"));
    EXPECT_EQ(text("IDS_MSG_TRACK_NOT_FOUND_IN_COLLECTION"),
              String(u"The track you've chosen does not exist in your collection."));
    // Only the presence of this text is checked; its wording is left open.
    EXPECT_TRUE(StringTable::contains("IDS_RELOCATED_TRACK_EXISTS"));
}

TEST_F(Maintenance, AnM3uPlaylistAsksNothingAndATakenNameGetsTheNextSuffix)
{
    // The file names the third track before the first, so the expected order can only come from
    // the file and not from the order of the collection.
    const String file = m3u("Friday.m3u", {trackPath(2), trackPath(0)});
    for (int i = 0; i < 3; ++i) {
        // One answer per import, used up by it. The queue is therefore empty after the loop, and
        // the file dialog further down counts as cancelled.
        dialogs.fileAnswers.push_back(file);
        ASSERT_TRUE(form->runApplicationCommand(kAppImportPlaylist)) << i;
    }
    EXPECT_TRUE(dialogs.messages.empty()) << "an M3U file asks no tag question";
    ASSERT_EQ(dialogs.fileRequests.size(), 3u);
    EXPECT_EQ(dialogs.fileRequests[0].mode, 0);
    for (const char16_t* name : {u"Friday", u"Friday_2", u"Friday_3"})
        EXPECT_EQ(titlesOf(name), (std::vector<std::string>{"t2", "t0"})) << Hcy::GP::toUtf8(name);
    // The playlist's tracks are the collection's own, not copies.
    EXPECT_EQ(manager->getListByName(u"Friday")->getEntry(0)->getLocationId(), tracks[2]->getLocationId());

    // A cancelled file dialog: false, nothing new.
    const int32_t entries = manager->countEntries();
    EXPECT_FALSE(form->runApplicationCommand(kAppImportPlaylist));
    // "Friday_4" is the name a fourth import would have taken, since "Friday", "Friday_2" and
    // "Friday_3" are in use.
    EXPECT_EQ(manager->findByKey(u"Friday_4"), nullptr);
    EXPECT_EQ(manager->countEntries(), entries);
}

TEST_F(Maintenance, AFolderOfPlaylistsMirrorsItsSubFolders)
{
    TestSupport::TempDir lists;
    lists.write("Sets/Friday.m3u", trackPath(0) + "\n" + trackPath(1) + "\n");
    lists.write("Sets/Late/Deep.m3u", trackPath(2) + "\n");
    lists.write("Top.m3u", trackPath(1) + "\n");
    lists.write("notes.txt", "not a playlist\n");
    dialogs.fileAnswers.push_back(W(lists.str() + "/"));
    ASSERT_TRUE(form->runApplicationCommand(kAppImportPlaylistDirectory));
    // Mode 2 is requested for a folder, where the import of a single file requests mode 0.
    EXPECT_EQ(dialogs.fileRequests.at(0).mode, 2);
    // Directories turn into playlist folders joined by a backslash, and the file loses its
    // extension: "Sets/Late/Deep.m3u" becomes "Sets\Late\Deep".
    EXPECT_EQ(titlesOf(u"Sets\\Friday"), (std::vector<std::string>{"t0", "t1"}));
    EXPECT_EQ(titlesOf(u"Sets\\Late\\Deep"), (std::vector<std::string>{"t2"}));
    EXPECT_EQ(titlesOf(u"Top"), (std::vector<std::string>{"t1"}));
    // The text file lay beside "Top.m3u", so it was in reach of the import and was passed over
    // because of what it is.
    EXPECT_EQ(manager->findByKey(u"notes"), nullptr);
    // Below a selected playlist folder.
    ASSERT_TRUE(manager->createFolder(u"Club"));
    showNode(BrowserNodeKeys::keyOfPath(u"Club"), 13, nullptr);
    dialogs.fileAnswers.push_back(W(lists.str() + "/"));
    ASSERT_TRUE(form->runApplicationCommand(kAppImportPlaylistDirectory));
    EXPECT_EQ(titlesOf(u"Club\\Sets\\Late\\Deep"), (std::vector<std::string>{"t2"}));
}

TEST_F(Maintenance, ACollectionFormatPlaylistAsksWhichTagsAndMayRememberPlaylistOrFile)
{
    // A collection file of one playlist, written by a manager of its own.
    SmartPtr<ContentCollectionMgr> other = ContentCollectionMgr::create(&engine, true);
    other->setCollectionListEnabled(true);
    SmartPtr<ContentEntryTrack> t = CollectionTest::trackAt(&engine, trackPath(1), "stored title");
    ASSERT_TRUE(other->commitChange(t, 0));
    SmartPtr<ContentList> set = other->createList(ContentListTypePlain, u"Saturday", true, String());
    SmartPtr<ContentList> setCopy = other->getListByName(u"Saturday");
    // The row is the entry looked up in the other manager, so the track had to be committed there
    // before this line.
    setCopy->insertEntry(other->lookupEntry(t->getLocationId()), -1, false, false, nullptr, 0);
    ASSERT_TRUE(other->commitListChange(setCopy));
    const FileName kxl(W(folder.str() + "/Saturday.kxl"));
    // The imports below read this file, so the test ends here if writing it does not return 0.
    ASSERT_EQ(other->loadOrStoreFileLocked(kxl, true, false, false, nullptr), 0);
    other->clear(false);

    // Cancel: false, nothing asked further, nothing made.
    dialogs.answers = {u"Cancel"};
    EXPECT_FALSE(form->importPlaylist(kxl));
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_EQ(dialogs.messages[0].text, text("IDS_PREFER_TAG_DATA_PLAYLIST"));
    EXPECT_EQ(dialogs.messages[0].title, String(u"Importing Playlist"));
    EXPECT_EQ(dialogs.messages[0].captions, (std::vector<String>{u"File", u"Playlist", u"Cancel"}));
    EXPECT_TRUE(dialogs.messages[0].dontShowAgain);
    // "Cancel" with the box ticked is never remembered.
    dialogs.rememberNext = true;
    dialogs.answers = {u"Cancel"};
    // The box came back ticked this time, yet the remembered answer stays 0, the value for nothing
    // remembered. Were a cancel remembered, later imports could be refused without a question.
    EXPECT_FALSE(form->importPlaylist(kxl));
    EXPECT_EQ(form->rememberedPlaylistTagAnswer(), 0);
    // "Playlist" remembered: the next import asks nothing.
    dialogs.answers = {u"Playlist"};
    ASSERT_TRUE(form->importPlaylist(kxl));
    EXPECT_EQ(form->rememberedPlaylistTagAnswer(), 1);
    // Taken after the remembered answer. No further answer is queued, so if the question did come
    // up again it would be cancelled and the import would return false.
    const size_t asked = dialogs.messages.size();
    ASSERT_TRUE(form->importPlaylist(kxl));
    EXPECT_EQ(dialogs.messages.size(), asked);
    // A playlist from a collection-format file lands in the form's secondary collection. After two
    // imports in a row it still has one row, so the second import does not add to the first.
    EXPECT_EQ(form->secondaryCollection()->getListByName(u"Saturday")->rowCount(), 1);

    // The collection import's question has no remember box.
    dialogs.answers = {u"Cancel"};
    // The remembered "Playlist" does not carry over: the import of a collection asks its own
    // question even though the form holds an answer for playlists.
    EXPECT_FALSE(form->importCollection(kxl, nullptr));
    EXPECT_EQ(dialogs.messages.back().text, text("IDS_PREFER_TAG_DATA_COLLECTION"));
    EXPECT_EQ(dialogs.messages.back().title, String(u"Importing Collection"));
    EXPECT_EQ(dialogs.messages.back().captions, (std::vector<String>{u"File", u"Collection", u"Cancel"}));
    EXPECT_FALSE(dialogs.messages.back().dontShowAgain);
    // Covers the two playlist imports above as well as the cancelled one: none of them put
    // "Saturday" into the main collection.
    EXPECT_EQ(manager->findByKey(u"Saturday"), nullptr);
    // "Collection": the file's playlist joins the collection.
    dialogs.answers = {u"Collection"};
    ASSERT_TRUE(form->importCollection(kxl, nullptr));
    EXPECT_EQ(titlesOf(u"Saturday").size(), 1u);
}

TEST_F(Maintenance, BrokenPlaylistFilesImportWhatTheyNameAndNothingElse)
{
    // Truncated mid-line, a path to nothing, names with U+0007 and "$".
    const std::string bell = "\a";
    // The second path is cut to its first nine characters and has no line end, like a file whose
    // writing was interrupted.
    const String truncated = W(folder.write("cut.m3u", "#EXTM3U\n" + trackPath(0) + "\n" + trackPath(1).substr(0, 9))
                                   .string());
    dialogs.fileAnswers.push_back(truncated);
    ASSERT_TRUE(form->runApplicationCommand(kAppImportPlaylist));
    EXPECT_EQ(titlesOf(u"cut").front(), "t0");
    EXPECT_EQ(titlesOf(u"cut"), (std::vector<std::string>{"t0"})) << "the cut path names nothing: left out";
    const String odd = W(folder.write("$odd" + bell + "name.m3u", trackPath(2) + "\n").string());
    dialogs.fileAnswers.push_back(odd);
    ASSERT_TRUE(form->runApplicationCommand(kAppImportPlaylist));
    // The playlist takes the file's name as it is, with the "$" and the control character kept;
    // only the extension goes.
    EXPECT_EQ(titlesOf(W("$odd" + bell + "name")), (std::vector<std::string>{"t2"}));
    // A collection-format file cut short reads nothing.
    const String badKxl = W(folder.write("bad.kxl", "<?xml version=\"1.0\"?><NML VERSION=\"14\"><COLL").string());
    dialogs.answers = {u"File"};
    // The question is answered with "File" and not cancelled, so the false result comes from the
    // unreadable content.
    EXPECT_FALSE(form->importPlaylist(FileName(badKxl)));
    // A file of another type, after the question: false.
    dialogs.answers = {u"File"};
    EXPECT_FALSE(form->importPlaylist(FileName(W(folder.write("x.txt", "a").string()))));
}

TEST_F(Maintenance, AHundredThousandRowPlaylistImportsWhole)
{
    std::string text = "#EXTM3U\n";
    // The three tracks repeat in turn, so the expected track of a row follows from its number: row
    // 99999 holds track 99999 % 3 = 0, which is checked below. A row lost or doubled on the way
    // would shift that.
    for (int i = 0; i < 100000; ++i) text += trackPath(size_t(i % 3)) + "\n";
    dialogs.fileAnswers.push_back(W(folder.write("huge.m3u", text).string()));
    ASSERT_TRUE(form->runApplicationCommand(kAppImportPlaylist));
    SmartPtr<ContentList> huge = manager->getListByName(u"huge");
    ASSERT_TRUE(huge);
    EXPECT_EQ(huge->rowCount(), 100000);
    EXPECT_EQ(huge->getEntry(99999)->getLocationId(), tracks[0]->getLocationId());
    EXPECT_EQ(manager->countEntries(), 3) << "rows of the collection's own tracks make no new entries";
}

TEST_F(Maintenance, DamagedPlaylistFilesNeverBreakTheImport)
{
    struct Fixture {
        std::string bytes;
        std::string name;
    };
    // Three shapes of valid input to damage: one with extended info lines and mixed line ends, one
    // of bare absolute paths, and one with relative names, an empty line and a stream address. The
    // relative names fit because the playlists are written into the folder of the tracks.
    std::vector<Fixture> files = {
        {"#EXTM3U\n#EXTINF:12,A - B\n" + trackPath(0) + "\n" + trackPath(1) + "\r\n", "extended"},
        {trackPath(2) + "\n" + trackPath(0) + "\n" + trackPath(1) + "\n", "plain"},
        {"track1.wav\r\ntrack2.wav\r\n\r\nhttp://radio/stream\r\n", "relative"},
    };
    std::mt19937 rng(MutationSeries::seed());
    int32_t lists = 0;
    MutationSeries::runSeries(files, rng, MutationSeries::count(200), 20, 20,
                              [](const Fixture&, std::string& b, std::mt19937& r) { MutationSeries::mutateAnywhere(b, r); },
                              [&](const std::string& bytes, int32_t n) {
                                  MutationSeries::dumpForHunt(bytes);
                                  // The run's number makes each name unique, so no import gets a
                                  // suffix and the lookup below finds the list of this run and not
                                  // of an earlier one.
                                  const std::string leaf = "m" + std::to_string(n) + ".m3u";
                                  const String file = W(folder.write(leaf, bytes).string());
                                  dialogs.fileAnswers.push_back(file);
                                  const bool imported = form->runApplicationCommand(kAppImportPlaylist);
                                  EXPECT_TRUE(imported) << "a readable file always makes its playlist";
                                  SmartPtr<ContentList> list = manager->getListByName(W("m" + std::to_string(n)));
                                  if (list) ++lists;
                                  // Opened: the first row is still one of the collection's
                                  // tracks the file named.
                                  const SmartPtr<ContentEntry> first = list && list->rowCount() ? list->getEntry(0)
                                                                                                 : nullptr;
                                  // A list without a first entry is no failure in itself. The
                                  // return value only tells the series whether the damaged file
                                  // still yielded a track of the collection.
                                  if (!first) return false;
                                  for (const auto& t : tracks)
                                      if (t->getLocationId() == first->getLocationId()) return true;
                                  return false;
                              });
    // Each run must have left a playlist, even one whose damaged lines name nothing: an empty
    // playlist still counts, a missing one does not.
    EXPECT_EQ(lists, MutationSeries::count(200));
}

TEST_F(Maintenance, RelocateReachesEachOfItsFiveOutcomes)
{
    // 0: no list.
    EXPECT_EQ(form->relocateTracks(nullptr, true), BrowserFormBase::RelocateNoList);
    // 1: nothing missing, and relocate says so.
    EXPECT_EQ(form->relocateTracks(collection, true), BrowserFormBase::RelocateNothingMissing);
    // Exactly one message after both calls: relocateTracks only returns its outcome, and it is
    // relocate that tells the user.
    EXPECT_FALSE(form->relocate(collection));
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_EQ(dialogs.messages[0].text, text("IDS_NOTHING_TO_RELOCATE"));

    // Two tracks go missing (moved into a folder of their own).
    TestSupport::TempDir moved;
    // The files keep their names and only change folder, so naming that one folder later is enough
    // to find both. The rename happens behind the manager's back, which is why checkTrackFile is
    // called for each.
    for (size_t i : {0u, 2u}) {
        std::filesystem::rename(trackPath(i), moved / ("track" + std::to_string(i + 1) + ".wav"));
        manager->checkTrackFile(tracks[i]->getLocationId());
    }
    // 3: cancelled at the list of missing tracks, which names both.
    dialogs.messages.clear();
    dialogs.answers = {u"Cancel"};
    EXPECT_EQ(form->relocateTracks(collection, true), BrowserFormBase::RelocateNothingDone);
    ASSERT_EQ(dialogs.messages.size(), 1u);
    // The message lists titles, not paths, one per line in the order of the rows.
    EXPECT_EQ(dialogs.messages[0].text, String(u"The following tracks can't be found:\nt0\nt2\n"));
    EXPECT_EQ(dialogs.messages[0].captions, (std::vector<String>{u"Skip", u"Relocate", u"Cancel"}));
    // 2: "Relocate", then the folder prompt cancelled.
    dialogs.answers = {u"Relocate"};
    // No folder answer is set yet, so the prompt counts as cancelled. The single prompt counted
    // next also shows that cancelling at the message before never got as far as asking for a
    // folder.
    EXPECT_EQ(form->relocateTracks(collection, true), BrowserFormBase::RelocateFolderCancelled);
    EXPECT_EQ(dialogs.folderPrompts, 1);
    // 4: "Skip" selects exactly the missing rows of the list handed in.
    SmartPtr<ContentList> fresh = collection->clone(false);
    dialogs.answers = {u"Skip"};
    // Skipping counts as done although the files are still missing, which the relocation further
    // down relies on.
    EXPECT_EQ(form->relocateTracks(fresh, true), BrowserFormBase::RelocateDone);
    std::vector<int32_t> selected;
    for (int32_t r = fresh->firstSelected(); r >= 0; r = fresh->nextSelected(r)) selected.push_back(r);
    EXPECT_EQ(selected, (std::vector<int32_t>{0, 2}));
    // 4: relocated from the folder the user names.
    dialogs.answers = {u"Relocate"};
    dialogs.folderAnswer = FileName(W(moved.str() + "/"));
    EXPECT_EQ(form->relocateTracks(collection, true), BrowserFormBase::RelocateDone);
    // The outcome before this is no proof by itself, since "Skip" returns the same one. Only a new
    // search that finds nothing missing shows that both files were found.
    EXPECT_EQ(form->relocateTracks(manager->getSharedMember(), false), BrowserFormBase::RelocateNothingMissing)
        << "every track of the collection is found again";
}

TEST_F(Maintenance, OneMissingTrackIsRelocatedToTheFileTheUserChooses)
{
    TestSupport::TempDir moved;
    // The new file name differs from the old one, so the track can only be found through the file
    // the user picks.
    const std::string target = (moved / "found again.wav").string();
    std::filesystem::rename(trackPath(1), target);
    manager->checkTrackFile(tracks[1]->getLocationId());
    // The file dialog cancelled: nothing relocated.
    dialogs.answers = {u"Relocate"};
    // No file answer is queued, so the dialog counts as cancelled. The outcome is "nothing done"
    // here, while a cancelled folder prompt has an outcome of its own.
    EXPECT_EQ(form->relocateTracks(collection, true), BrowserFormBase::RelocateNothingDone);
    ASSERT_EQ(dialogs.fileRequests.size(), 1u);
    EXPECT_EQ(dialogs.fileRequests[0].mode, 0);
    EXPECT_EQ(dialogs.folderPrompts, 0) << "one track: a file is asked for, not a folder";
    // The file chosen: the track is found there.
    dialogs.answers = {u"Relocate"};
    dialogs.fileAnswers.push_back(W(target));
    EXPECT_EQ(form->relocateTracks(collection, true), BrowserFormBase::RelocateDone);
    // The entry is looked up by the id that belongs to the new path, so finding it shows that the
    // collection now knows the track under that path.
    const SmartPtr<ContentEntry> there =
        manager->lookupEntry(CollectionTest::trackAt(&engine, target)->getLocationId());
    ASSERT_TRUE(there);
    EXPECT_TRUE(there->asTrack()->isPresent());
    EXPECT_EQ(Hcy::GP::toUtf8(there->asTrack()->getTitle()), "t1") << "the track's data moved with it";
}

// A relocated track keeps its place in the playlists: they hold the track
// at its new file, and the collection keeps one entry for it, not the dead
// one beside the found one.
TEST_F(Maintenance, ARelocatedTrackStaysInItsPlaylists)
{
    // The track to be moved stands in the playlist twice, so replacing only its first row would
    // not pass.
    dialogs.fileAnswers.push_back(m3u("Set.m3u", {trackPath(0), trackPath(1), trackPath(1)}));
    ASSERT_TRUE(form->runApplicationCommand(kAppImportPlaylist));
    ASSERT_EQ(titlesOf(u"Set"), (std::vector<std::string>{"t0", "t1", "t1"}));
    // Kept as a number before the relocation, so the checks below do not depend on what becomes of
    // the old entry.
    const uint32_t oldId = tracks[1]->getLocationId();
    TestSupport::TempDir moved;
    const std::string target = (moved / "found again.wav").string();
    std::filesystem::rename(trackPath(1), target);
    manager->checkTrackFile(oldId);
    dialogs.answers = {u"Relocate"};
    dialogs.fileAnswers.push_back(W(target));
    ASSERT_EQ(form->relocateTracks(collection, true), BrowserFormBase::RelocateDone);

    const uint32_t newId = CollectionTest::trackAt(&engine, target)->getLocationId();
    // Were both ids the same, the checks on the playlist rows and on the old entry would say
    // nothing about the move.
    ASSERT_NE(newId, oldId);
    SmartPtr<ContentList> set = manager->getListByName(u"Set");
    ASSERT_TRUE(set);
    ASSERT_EQ(set->rowCount(), 3);
    EXPECT_EQ(set->getEntry(0)->getLocationId(), tracks[0]->getLocationId());
    for (int32_t row : {1, 2}) EXPECT_EQ(set->getEntry(row)->getLocationId(), newId) << row;
    EXPECT_FALSE(manager->containsEntry(oldId)) << "the dead entry stays beside the relocated one";
    // Three as before: the relocated entry takes the place of the old one. With both kept there
    // would be four.
    EXPECT_EQ(manager->getSharedMember()->rowCount(), 3);
    EXPECT_EQ(form->relocateTracks(manager->getSharedMember(), false), BrowserFormBase::RelocateNothingMissing);
}

TEST_F(Maintenance, RelocateOfTheSelectionLeavesTheBrowsersSelectionAlone)
{
    std::filesystem::remove(trackPath(1));
    manager->checkTrackFile(tracks[1]->getLocationId());
    manager->clearListSelection(collection->getPath());
    manager->setListSelection(collection->getPath(), 0, true);
    // Only the selected (present) track: nothing missing.
    ASSERT_TRUE(form->runApplicationCommand(kAppRelocateSelected) == false);
    EXPECT_EQ(dialogs.messages.back().text, text("IDS_NOTHING_TO_RELOCATE"));
    // All: the missing one is named; "Skip" leaves the collection's own
    // selection as it was.
    dialogs.answers = {u"Skip"};
    EXPECT_TRUE(form->runApplicationCommand(kAppRelocateAll));
    EXPECT_EQ(dialogs.messages.back().text, String(u"The following tracks can't be found:\nt1\n"));
    // "Skip" selects the missing rows of the list it works on, here row 1. That only row 0 is
    // selected in the collection shows the search ran on a list of its own.
    EXPECT_EQ(collection->firstSelected(), 0);
    EXPECT_EQ(collection->nextSelected(0), -1);
}

// "Add Folder To Music Folders" on an explorer folder: the folder joins
// "Browser.Dir.Music" once (a stored path with or without its closing "/"
// is the same folder), the settings applied from the copy; on any other
// node, or for a folder that is not there, nothing changes.
TEST_F(Maintenance, AnExplorerFolderJoinsTheMusicFoldersOnce)
{
    TestSupport::TempDir music;
    const String path = W(music.str());
    store.setValue("Browser.Dir.Music", SettingValue(std::vector<String>{u"/elsewhere/"}), true);
    form->explorerFolder = FileName(path + u"/");
    // A store without the key gives an empty list, the same as a key holding no folders.
    const auto musicFolders = [&](const SettingsStore& from) {
        SettingValue value;
        std::vector<String> list;
        if (from.getValue("Browser.Dir.Music", value)) value.getStringList(list);
        return list;
    };
    // Not an explorer folder node: nothing.
    form->setShownNode(u"$COLLECTION", 1);
    // The form could already name an explorer folder at this point, so it is the kind of node
    // alone that keeps the command from acting.
    press(3458);
    EXPECT_TRUE(host.applied.empty());

    showNode(u"$EXPLORER" + String(1, BrowserNodeKeys::kSeparator) + path, 15, collection);
    // The refusing host lets one press show both ways: the copy offered to the host and the form's
    // own store taking it over.
    host.applies = false;
    press(3458);
    ASSERT_EQ(host.applied.size(), 1u);
    EXPECT_EQ(musicFolders(host.applied[0]), (std::vector<String>{u"/elsewhere/", path + u"/"}));
    EXPECT_EQ(form->reselected.size(), 1u) << "the same tree path is selected again";
    // The host did not apply it: the form's settings take the copy.
    EXPECT_EQ(musicFolders(store), (std::vector<String>{u"/elsewhere/", path + u"/"}));

    // Known already (stored without the closing "/"): nothing.
    store.setValue("Browser.Dir.Music", SettingValue(std::vector<String>{path}), true);
    press(3458);
    EXPECT_EQ(host.applied.size(), 1u);
    // A folder that is gone: nothing.
    form->explorerFolder = FileName(path + u"/gone/");
    // This folder is not in the stored list, so it is not turned away as a duplicate; it just does
    // not exist on disk.
    press(3458);
    EXPECT_EQ(host.applied.size(), 1u);
    EXPECT_EQ(musicFolders(store), (std::vector<String>{path}));
}

TEST_F(Maintenance, TheFavouritesResetToTheCollectionAloneAndApplyOnlyAfterTheWrite)
{
    // Starts from two other favourites, so the reset has something to replace.
    store.setValue("Browser.Shortcuts", SettingValue(std::vector<String>{u"$RECORDINGS", u"$PLAYLISTS"}), true);
    ASSERT_TRUE(form->resetFavourites());
    ASSERT_EQ(host.applied.size(), 1u);
    SettingValue value;
    ASSERT_TRUE(host.applied[0].getValue("Browser.Shortcuts", value));
    std::vector<String> list;
    value.getStringList(list);
    // The list keeps a fixed length of twelve: the collection in the first place and eleven empty
    // texts after it, so the old entries are overwritten and not merely left out.
    ASSERT_EQ(list.size(), 12u);
    EXPECT_EQ(list[0], String(u"$COLLECTION"));
    for (size_t i = 1; i < 12; ++i) EXPECT_TRUE(list[i].empty()) << i;
}

TEST(BrowserShortcutKeys, AwkwardNamesRoundTripAndBrokenEscapesStop)
{
    const String sep(1, BrowserNodeKeys::kSeparator);
    // Each name holds something the stored form could mistake for its own: the escape sign "/"
    // alone, doubled, at the end or before a "t", a "$", a backslash, the separator itself, or
    // letters outside ASCII.
    const String names[] = {u"a/b",      u"//",       u"/t",     u"$x$",   u"end/",
                            u"\\lead",   u"t/t/",     u"a" + sep + u"b", u"ü/é"};
    for (const String& name : names) {
        const String key = BrowserNodeKeys::keyOfPath(name);
        const String stored = BrowserNodeKeys::encodeStored(key);
        // Checked apart from the round trip, because a separator left standing in the stored text
        // could still decode to the right key.
        EXPECT_EQ(stored.find(BrowserNodeKeys::kSeparator), String::npos) << Hcy::GP::toUtf8(name);
        EXPECT_EQ(BrowserNodeKeys::decodeStored(stored, 1), key) << Hcy::GP::toUtf8(name);
    }
    // A lone "/" at the end, or "/x": decoding stops there, the rest kept
    // as it stands (no separator is made up of it).
    EXPECT_EQ(BrowserNodeKeys::decodeStored(u"$COLLECTION/", 1), String(u"$COLLECTION/"));
    // Traced: "/t" becomes the separator, "ab" is copied, and "/x" is no known escape, so decoding
    // stops. The later "/t" in "/trest" therefore stays as text, although it would be valid on its
    // own.
    EXPECT_EQ(BrowserNodeKeys::decodeStored(u"$PLAYLIST/tab/x/trest", 1), u"$PLAYLIST" + sep + u"ab/x/trest");
    EXPECT_FALSE(BrowserNodeKeys::isNodeKey(BrowserNodeKeys::decodeStored(u"$PLAYLIST/", 1) + String(1, u'\a')));
}

TEST(BrowserShortcutKeys, DamagedStoredKeysNeverBreakTheDecoder)
{
    const String sep(1, BrowserNodeKeys::kSeparator);
    struct Fixture {
        std::string bytes;
        std::string name;
    };
    std::vector<Fixture> files;
    for (const char16_t* path : {u"Sets\\Fri/day", u"a//b", u"x/t/y"}) {
        // The series damages texts the encoder itself produced, so the inputs start out valid and
        // contain real escapes.
        const std::string stored = Hcy::GP::toUtf8(BrowserNodeKeys::encodeStored(BrowserNodeKeys::keyOfPath(path)));
        files.push_back({stored, stored});
    }
    std::mt19937 rng(MutationSeries::seed());
    MutationSeries::runSeries(files, rng, MutationSeries::count(3000), 50, 50,
                              [](const Fixture&, std::string& b, std::mt19937& r) {
                                  MutationSeries::mutateAnywhere(b, r);
                                  // Random damage seldom hits an escape, so one is put in for
                                  // about half of the texts and for any shorter than eight bytes.
                                  // The + 1 allows a place at the very end, where an escape is cut
                                  // short, and keeps the remainder defined for an empty text.
                                  if (b.size() < 8 || r() % 2) b.insert(r() % (b.size() + 1), r() % 2 ? "/" : "/t");
                              },
                              [&](const std::string& bytes, int32_t) {
                                  const String stored = W(bytes);
                                  const String key = BrowserNodeKeys::decodeStored(stored, 1);
                                  // Never longer than what was stored; a
                                  // decodable key encodes back to a text
                                  // that decodes to it again.
                                  EXPECT_LE(key.size(), stored.size());
                                  EXPECT_EQ(BrowserNodeKeys::decodeStored(BrowserNodeKeys::encodeStored(key), 1), key);
                                  // Tells the series whether the text is exactly what the encoder
                                  // would write for this key. False is expected for damaged texts
                                  // and fails nothing.
                                  return BrowserNodeKeys::encodeStored(key) == stored;
                              });
}

// ---- the rows that act on the shown list -------------------------------------------------------

TEST_F(Maintenance, ImportCurrentPlaylistThreeTimesMakesTheNameThenItsSuffixes)
{
    manager->createList(ContentListTypePlain, u"Warmup", true, String());
    SmartPtr<ContentList> warm = manager->getListByName(u"Warmup");
    // Fills the list from the collection's rows; the commit after it is what brings them into the
    // stored playlist, which is then fetched anew to be shown.
    warm->insertFromList(collection, -1, false, false, false, false, -1);
    ASSERT_TRUE(manager->commitListChange(warm));
    showNode(BrowserNodeKeys::keyOfPath(u"Warmup"), 14, manager->getListByName(u"Warmup"));
    // The shown playlist holds the name "Warmup" itself, so the first copy is already "Warmup_2".
    // The node stays the same between presses, so each name is built from "Warmup" and not from
    // the copy made before.
    for (int i = 0; i < 3; ++i) press(kTreeImportCurrentPlaylist);
    for (const char16_t* name : {u"Warmup_2", u"Warmup_3", u"Warmup_4"})
        EXPECT_EQ(titlesOf(name), (std::vector<std::string>{"t0", "t1", "t2"})) << Hcy::GP::toUtf8(name);
    // Named after a node whose name is free: the name itself first.
    showNode(u"$COLLECTION", 1, collection);
    // The name comes from the node's key without its "$". No playlist is called "COLLECTION" yet,
    // so the first press takes the plain name and the second one the suffix.
    press(kTreeImportCurrentPlaylist);
    press(kTreeImportCurrentPlaylist);
    EXPECT_EQ(titlesOf(u"COLLECTION").size(), 3u);
    EXPECT_EQ(titlesOf(u"COLLECTION_2").size(), 3u);
    // press set the control to 1; the command has put it back to 0, so the control behaves as a
    // button and not as a switch.
    EXPECT_EQ(controls.control(kTreeImportCurrentPlaylist)->currentValue(0).toInt(), 0);
}

TEST_F(Maintenance, ThePreparationListMovesAndEntriesGoAtTheEndOrAfterTheCurrentOne)
{
    for (const char16_t* name : {u"A", u"B"}) manager->createList(ContentListTypePlain, name, true, String());
    // Without a preparation list nothing is added.
    manager->setListSelection(collection->getPath(), 1, true);
    // A track is selected, so a missing preparation list is the only reason left for nothing being
    // added.
    press(kAppendToPreparationList);
    press(kAddAsNextToPreparationList);
    EXPECT_EQ(manager->getListByName(u"A")->rowCount(), 0);
    // "Preparation List" acts on playlist nodes only.
    press(kPreparationList);
    EXPECT_EQ(form->preparationList(), nullptr);

    const String keyA = BrowserNodeKeys::keyOfPath(u"A"), keyB = BrowserNodeKeys::keyOfPath(u"B");
    showNode(keyA, 14, manager->getListByName(u"A"));
    press(kPreparationList);
    showNode(keyB, 14, manager->getListByName(u"B"));
    press(kPreparationList);
    // One preparation list: it leaves A for B (the tree marks the node of
    // the key it keeps).
    EXPECT_EQ(form->preparationKey(), keyB);
    EXPECT_EQ(form->preparationList(), manager->getListByName(u"B"));

    // From the collection: t0 appended, then t2 appended, then t1 after
    // the preparation list's current entry (row 0).
    showNode(u"$COLLECTION", 1, collection);
    // Clears first because setting a selection leaves the other rows as they are; otherwise tracks
    // chosen earlier would be added a second time.
    const auto selectOnly = [&](int32_t row) {
        manager->clearListSelection(collection->getPath());
        manager->setListSelection(collection->getPath(), row, true);
    };
    selectOnly(0);
    press(kAppendToPreparationList);
    selectOnly(2);
    press(kAppendToPreparationList);
    // The list reads t0, t2 at this point. With its cursor on row 0 the next track goes in at row
    // 1, which gives t0, t1, t2; at the end it would give t0, t2, t1.
    manager->setListCursor(u"B", 0);
    selectOnly(1);
    press(kAddAsNextToPreparationList);
    EXPECT_EQ(titlesOf(u"B"), (std::vector<std::string>{"t0", "t1", "t2"}));
}

TEST_F(Maintenance, ShowInCollectionSelectsTheTrackOrSaysItIsNotThere)
{
    // A list outside the collection: a track the collection lacks.
    SmartPtr<ContentCollectionMgr> outside = form->secondaryCollection();
    SmartPtr<ContentList> list = outside->createList(ContentListTypePlain, u"x", false, String());
    const std::string lost = folder.str() + "/lost.wav";
    // An empty file is enough: the track needs a path that exists, not any sound.
    std::ofstream(lost) << "";
    ASSERT_TRUE(outside->commitChange(CollectionTest::trackAt(&engine, lost, "lost"), 0));
    // The entry comes from the outside manager, the only one it was committed to, so the main
    // collection has no match for the selected row.
    list->insertEntry(outside->lookupEntry(CollectionTest::trackAt(&engine, lost)->getLocationId()), -1, false,
                      false, nullptr, 0);
    list->setSelected(0, true);
    showNode(u"$DIR", 15, list);
    press(kListShowInCollection);
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_EQ(dialogs.messages[0].text, text("IDS_MSG_TRACK_NOT_FOUND_IN_COLLECTION"));
    // The message replaces the jump: the form does not go to the collection when the track is not
    // in it.
    EXPECT_EQ(form->collectionShown, 0);

    // A playlist row of a collection track: the collection's selection.
    manager->createList(ContentListTypePlain, u"P", true, String());
    SmartPtr<ContentList> p = manager->getListByName(u"P");
    p->insertEntry(tracks[2], -1, false, false, nullptr, 0);
    ASSERT_TRUE(manager->commitListChange(p));
    showNode(BrowserNodeKeys::keyOfPath(u"P"), 14, manager->getListByName(u"P"));
    manager->setListSelection(u"P", 0, true);
    // Row 0 is selected beforehand to show that the command replaces the collection's selection:
    // afterwards row 2 is the first selected row and no other follows it.
    manager->setListSelection(collection->getPath(), 0, true);
    press(kListShowInCollection);
    EXPECT_EQ(form->collectionShown, 1);
    EXPECT_EQ(collection->firstSelected(), 2);
    EXPECT_EQ(collection->nextSelected(2), -1);
}

TEST_F(Maintenance, TreeRowsNeedTheNodeListAndAnalyseTheSelectionWithoutOne)
{
    // With the node list: the tree's numbers; both consistency checks.
    const std::pair<int32_t, int32_t> withList[] = {{3338, 13046}, {3367, 13088}, {3077, 13008}, {3078, 13020}};
    // posted is emptied before each press, so the comparison demands exactly one command per
    // control and names the control that fails.
    for (const auto& [id, number] : withList) {
        host.posted.clear();
        press(id);
        EXPECT_EQ(host.posted, std::vector<int32_t>{number}) << id;
    }
    // The list page shows a list the node does not own.
    form->setCurrentList(nullptr, 4);
    // The same controls post a different number without the node's list: 3338 gives 13045 instead
    // of 13046, and 3367 gives 13087 instead of 13088.
    const std::pair<int32_t, int32_t> without[] = {{3338, 13045}, {3367, 13087}, {3213, 13045}};
    for (const auto& [id, number] : without) {
        host.posted.clear();
        press(id);
        EXPECT_EQ(host.posted, std::vector<int32_t>{number}) << id;
    }
    host.posted.clear();
    // 3077 and 3078 did post while the node had its list, so their silence here comes from the
    // missing list. The ids are pressed in one go, so a failure shows the numbers posted but not
    // which control sent them.
    for (int32_t id : {3077, 3078, 3172, 3225, 3226, 3336, 3339, 3340, 3343, 3345, 3346, 3348, 3465, 3466}) press(id);
    EXPECT_TRUE(host.posted.empty());
}

} // namespace BrowserMaintenanceTest
