// The browser tree's imported-library, portable-player and audio-CD nodes on
// library files, player folders, a mount table, a sysfs tree and CD drives
// of our own: finding the library file, the loading labels, the playlists
// and folders as nodes, the selection of a playlist, a stop in the middle of
// a load followed by a new load, two players side by side, and discs that
// come and go.

#include "Base/GUI/Browser/BrowserStdTree.h"

#include "Base/Database/ContentCollectionMgr.h"
#include "Base/Database/ITunes/ITunesImportThread.h"
#include "Base/Database/TrackFileServices.h"
#include "Base/Database/VolumeList.h"
#include "Base/GUI/Controls/BrowserControls.h"
#include "libs/gp/Volumes.h"
#include "libs/tkl/TreeControl.h"
#include "libs/uia/DataObject.h"
#include "libs/uia/DragDrop.h"
#include "tests/Base/Database/ITunes/ITunesImportSourceRig.h"
#include "tests/Base/GUI/Browser/BrowserVolumesTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace ITunesImportRig;
using Hcy::GP::CriticalSectionGuard;
using Hcy::GP::String;
using Hcy::TKL::TreeNode;
namespace fs = std::filesystem;

// Uses the tree's own separator constant, so the paths the tests build follow the tree if that
// character changes.
const String kSep(1, BrowserStdTree::kSeparator);
// Builds a tree path from its parts, putting the separator only between them: three parts such as
// $ITUNESPLAYLIST, Crates and Deep give two separators and none at either end. An empty first part
// adds no separator, because the result is still empty when the second part arrives.
String P(std::initializer_list<String> parts)
{
    String out;
    for (const String& part : parts) {
        if (!out.empty()) out += kSep;
        out += part;
    }
    return out;
}
std::string U(const String& text) { return Hcy::GP::toUtf8(text); }

// Answers the tree's questions from plain fields that the fixture fills, and keeps the last list
// the tree handed over so that tests can read its rows.
class Owner : public BrowserTreeOwner {
public:
    SmartPtr<ContentCollectionMgr> treeCollection() override { return manager; }
    SmartPtr<ContentList> treeCurrentList() const override { return shown; }
    IAppBase* treeAppBase() override { return app; }
    SettingsStore* treeSettings() override { return settings; }
    // Counts calls as well as keeping the list, so a call that passes no list can be told from no
    // call at all. The lookup test depends on that difference.
    void setImportList(const SmartPtr<ContentList>& list) override
    {
        shown = list;
        ++importListsSet;
    }
    SmartPtr<ContentCollectionMgr> manager;
    IAppBase* app = nullptr;
    SettingsStore* settings = nullptr;
    SmartPtr<ContentList> shown;
    int importListsSet = 0;
};

// Keeps the announced selections in order; tests look at the last one. A cleared selection arrives
// here as an empty path with type 0.
class Listener : public BrowserStdTreeCallbackSink {
public:
    void onTreeNodeSelected(const String& path, int32_t type) override { heard.emplace_back(path, type); }
    std::vector<std::pair<String, int32_t>> heard;
};

// Matches the signature of the getBrowserTreeAsyncId hook. The application argument is ignored
// because the id comes from a static function of the tree.
uint32_t importTreeId(IAppBase*) { return BrowserStdTree::currentImportEventId(); }

// Single-letter tracks "a".."e" (ids 1..5).
std::string letters(const std::string& playlists)
{
    std::string tracks;
    // Id 1 gives "a" and id 5 gives "e", so the items {3, 4, 5} of a playlist read back as "cde"
    // from rowsOf.
    for (int id = 1; id <= 5; ++id) tracks += track(id, located(std::string(1, char('a' + id - 1))));
    return library(tracks, playlists);
}
std::string named(const std::string& name, const std::string& id, const std::string& parent, const std::string& items)
{
    std::string body = str("Name", name) + str("Playlist Persistent ID", id);
    // A playlist at the top carries no parent key at all, rather than a key with an empty value.
    if (!parent.empty()) body += str("Parent Persistent ID", parent);
    return playlist(body + items);
}
// "Mix"; the folder "Crates" holding "Deep"; "Solo".
std::string crates()
{
    // The order matters to the tests: counted from 0 it is Mix 0, Crates 1, Deep 2, Solo 3. They
    // use these numbers for selectedIndex and for import->entries, so a playlist put in between
    // would shift them.
    return letters(named("Mix", "M", "", itemsOf({1, 2})) + named("Crates", "C", "", "") +
                   named("Deep", "D", "C", itemsOf({3, 4, 5})) + named("Solo", "S", "", itemsOf({5})));
}

// Runs one real tree against the import fixture. The load runs on its own thread, but its
// completion waits in the job queue until a test runs it, which lets a test look at the tree
// between the two.
class BrowserTreeLibrariesTest : public ImportSourceFixture {
protected:
    void SetUp() override
    {
        ImportSourceFixture::SetUp();
        CollectionEngineHooks hooks;
        hooks.getSettings = &settingsOf;
        hooks.getCollectionMgr = &mainCollectionOf;
        hooks.getFileTypes = &importableTypesOf;
        hooks.getBrowserTreeAsyncId = &importTreeId;
        hooks.refreshBrowserFavourites = &refreshFavouritesOf;
        // The hooks are installed and the owner is filled before the tree is created, so the tree
        // finds its collection, settings and application from its first call on.
        setCollectionEngineHooks(hooks);
        owner.manager = manager;
        owner.app = &engine;
        owner.settings = &store;
        tree.emplace();
        tree->setSize(Hcy::TKL::Size{220, 400});
        tree->setTreeOwner(&owner);
        // Added before initControls, so a selection announced while the controls are built would
        // be recorded too.
        tree->addListener(&listener);
        tree->initControls();
        ASSERT_NE(tree->treeControl(), nullptr);
    }
    void TearDown() override
    {
        // A test may already have destroyed the tree itself, which leaves the optional empty; then
        // there is nothing to unhook here.
        if (tree) {
            tree->removeListener(&listener);
            tree->teardown();
            tree.reset();
        }
        // Drops the last shown list before the base fixture takes down what it set up, so no
        // reference to a list outlives that step.
        owner.shown.reset();
        ImportSourceFixture::TearDown();
    }
    void setLibrary(const fs::path& file)
    {
        store.setValue("Browser.Dir.ITunesMusic", SettingValue(Hcy::GP::pathFromNative(file.string())), true);
    }
    // Waits until the import's run is over and delivers its completion.
    bool finish(ITunesImportSource* import)
    {
        // A missing import counts as a failure, so callers can pass the result of a lookup
        // straight in and assert on the answer.
        if (!import) return false;
        // Waits for both the finished flag and the end of the thread itself, for at most 120
        // seconds. With no thread the condition stays false and the wait runs out.
        const bool ended = TestSupport::eventually(
            [&] { return import->finished.load() && import->thread && import->thread->isFinished(); },
            std::chrono::seconds(120));
        // Delivers the queued completion on the calling thread. Until this runs, the tree still
        // shows the loading label and has no playlist nodes, even if the reading itself is over.
        jobs->run();
        return ended;
    }
    TreeNode* node(const String& path) { return tree->findNode(path); }
    // Lists the labels of the direct children only, in their order in the tree. A null parent
    // gives an empty result, the same as a node without children.
    std::vector<std::string> shown(const TreeNode* parent) const
    {
        std::vector<std::string> texts;
        if (parent)
            for (const TreeNode* child : parent->children()) texts.push_back(U(child->shownText()));
        return texts;
    }
    std::vector<std::string> topLevel() const { return shown(tree->treeControl()->root()); }

    // The owner and the listener are declared before the tree, so they are destroyed after it and
    // the tree's pointers to them hold for its whole life.
    Owner owner;
    Listener listener;
    std::optional<BrowserStdTree> tree;
};

// ---- the imported library ---------------------------------------------------------------------

TEST_F(BrowserTreeLibrariesTest, WithoutAFoundLibraryTheErrorIsLoggedAndTheNodeStaysEmpty)
{
    const std::string error = "Could not find iTunes library !";
    struct Case {
        const char* what;
        std::optional<fs::path> setting;
    } cases[] = {
        {"no setting", std::nullopt},
        {"empty setting", fs::path()},
        {"absent here and one folder up", tmp.path() / "a" / "b" / "library.xml"},
    };
    // Taken as a baseline, since the log may already hold such lines. The increment in the loop
    // then demands exactly one new line per selection: a repeated search must report again, and
    // must not report twice.
    size_t logged = log.count(error);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The first case writes nothing, so the setting is really absent there and not merely
        // empty.
        if (c.setting) setLibrary(*c.setting);
        tree->selectPath(u"$ITUNES", true, false, true);
        EXPECT_EQ(log.count(error), ++logged);
        // Accepts either no import object or one without a thread; what counts is that no reading
        // was started.
        EXPECT_FALSE(tree->iTunesImport() && tree->iTunesImport()->thread);
        EXPECT_TRUE(shown(node(u"$ITUNES")).empty());
        EXPECT_EQ(U(node(u"$ITUNES")->shownText()), "iTunes");
        EXPECT_FALSE(tree->isITunesLoading());
    }
}

TEST_F(BrowserTreeLibrariesTest, TheLibraryLoadsWithItsLabelThenShowsItsPlaylistsAndFolders)
{
    writeLibrary(crates(), "library.xml");
    setLibrary(tmp.path() / "library.xml");
    tree->selectPath(u"$ITUNES", true, false, false);
    ITunesImportSource* import = tree->iTunesImport();
    ASSERT_TRUE(import && import->thread);
    // A small library may be read before this line is reached, so either state is accepted.
    EXPECT_TRUE(tree->isITunesLoading() || import->finished.load());
    // The completion has not been delivered: the root says it is loading.
    EXPECT_EQ(U(node(u"$ITUNES")->shownText()), "iTunes (loading)");
    ASSERT_TRUE(finish(import));
    EXPECT_FALSE(tree->isITunesLoading());

    TreeNode* root = node(u"$ITUNES");
    EXPECT_EQ(U(root->shownText()), "iTunes");
    EXPECT_TRUE(root->expanded);
    // Deep is missing here because only direct children are listed; the rows below find it under
    // Crates.
    EXPECT_EQ(shown(root), (std::vector<std::string>{"Mix", "Crates", "Solo"}));
    struct Row {
        String path;
        int32_t open, closed;
    };
    // The folder has one icon for open and another for closed (2 and 3), while playlists use 0 for
    // both. Folders and playlists share one node type, so the icons are what tells them apart
    // here.
    for (const Row& row : {Row{P({u"$ITUNESPLAYLIST", u"Mix"}), 0, 0}, Row{P({u"$ITUNESPLAYLIST", u"Crates"}), 2, 3},
                           Row{P({u"$ITUNESPLAYLIST", u"Crates", u"Deep"}), 0, 0},
                           Row{P({u"$ITUNESPLAYLIST", u"Solo"}), 0, 0}}) {
        SCOPED_TRACE(U(row.path));
        const BrowserStdTree::TreeNodeInfo* info = tree->lookupInfo(row.path);
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->type, BrowserNodeType::ITunesPlaylist);
        EXPECT_EQ(info->node->openIconFrame, row.open);
        EXPECT_EQ(info->node->iconFrame, row.closed);
    }
    // The root was selected while it loaded: it shows the whole library now.
    EXPECT_EQ(rowsOf(owner.shown), "abcde");
    EXPECT_EQ(listener.heard.back(), std::make_pair(String(u"$ITUNES"), int32_t(BrowserNodeType::ITunes)));

    // A playlist shows its own list and is filled next by the import.
    tree->selectPath(P({u"$ITUNESPLAYLIST", u"Crates", u"Deep"}), true, false, false);
    EXPECT_EQ(rowsOf(owner.shown), "cde");
    // Deep is number 2 in the order of the library (Mix 0, Crates 1, Deep 2), not its place among
    // the children of Crates, which would be 0.
    EXPECT_EQ(import->selectedIndex.load(), 2);
    EXPECT_EQ(listener.heard.back().second, BrowserNodeType::ITunesPlaylist);

    // Selecting the root again starts no second import.
    const ITunesImportThread* first = import->thread.get();
    tree->selectPath(u"$ITUNES", true, false, false);
    EXPECT_EQ(import->thread.get(), first);
    EXPECT_EQ(rowsOf(owner.shown), "abcde");
}

TEST_F(BrowserTreeLibrariesTest, ALibraryMovedOneFolderUpIsFoundByItsName)
{
    writeLibrary(crates(), "library.xml");
    // The folder "moved" does not exist. Dropping it while keeping the file name leads to
    // library.xml directly in the temporary folder, where the file was written.
    setLibrary(tmp.path() / "moved" / "library.xml");
    tree->selectPath(u"$ITUNES", true, false, false);
    ASSERT_TRUE(finish(tree->iTunesImport()));
    EXPECT_EQ(shown(node(u"$ITUNES")), (std::vector<std::string>{"Mix", "Crates", "Solo"}));
    EXPECT_EQ(log.count("Could not find iTunes library !"), 0u);
}

TEST_F(BrowserTreeLibrariesTest, RecordsStillWaitingOrFillingAreLabelledAndTheRootKeepsItsMark)
{
    writeLibrary(crates(), "library.xml");
    setLibrary(tmp.path() / "library.xml");
    tree->selectPath(u"$ITUNES", true, false, false);
    ITunesImportSource* import = tree->iTunesImport();
    // The real load is over before the states below are set by hand, so the import no longer
    // changes them while the labels are compared.
    ASSERT_TRUE(finish(import));
    struct Case {
        int32_t mix, solo;
        std::vector<std::string> labels;
        const char* root;
    } cases[] = {
        {ITunesImportListEntry::Waiting, ITunesImportListEntry::Filling, {"Mix (queued)", "Crates", "Solo (loading)"},
         "iTunes (loading)"},
        {ITunesImportListEntry::Complete, ITunesImportListEntry::Waiting, {"Mix", "Crates", "Solo (queued)"},
         "iTunes (loading)"},
        {ITunesImportListEntry::Complete, ITunesImportListEntry::Complete, {"Mix", "Crates", "Solo"}, "iTunes"},
    };
    for (const Case& c : cases) {
        {
            // The entries are shared with the import thread, so their states and the changed mark
            // are set together under its lock. The scope ends before the update is called, which
            // therefore starts with the lock free.
            CriticalSectionGuard hold(import->lock);
            import->entries[0].state = c.mix;
            import->entries[3].state = c.solo;
            import->changed.store(true);
        }
        // Put back in each pass so that the update has a mark to keep or remove. One record still
        // queued or filling is enough to keep it; in the last case both are complete and it goes.
        node(u"$ITUNES")->setDisplayText(u"iTunes (loading)");
        tree->updateImportNodes(*import);
        // The update takes the changed mark down, so a later change can be noticed as a new one.
        EXPECT_FALSE(import->changed.load());
        EXPECT_EQ(shown(node(u"$ITUNES")), c.labels);
        EXPECT_EQ(U(node(u"$ITUNES")->shownText()), c.root);
        // Labels never take part in the paths.
        EXPECT_NE(node(P({u"$ITUNESPLAYLIST", u"Solo"})), nullptr);
    }
}

TEST_F(BrowserTreeLibrariesTest, ABrokenLibraryLeavesThePlainNodeWithoutPlaylists)
{
    const std::string whole = crates();
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"cut in a track", whole.substr(0, whole.find("</dict>") - 5)},
        {"cut in the playlists", whole.substr(0, whole.find("Crates"))},
        {"not a property list", "<html><body>library</body></html>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeLibrary(c.text, "library.xml");
        setLibrary(tmp.path() / "library.xml");
        // Drops the import of the previous case. Without this the selection could keep the library
        // already read, as a finished import is not started again by selecting its root.
        tree->releaseImports();
        tree->selectPath(u"$ITUNES", true, false, true);
        ASSERT_TRUE(finish(tree->iTunesImport()));
        EXPECT_TRUE(shown(node(u"$ITUNES")).empty());
        EXPECT_EQ(U(node(u"$ITUNES")->shownText()), "iTunes");
        // The root shows what was read, if anything, and nothing is loading.
        EXPECT_FALSE(tree->isITunesLoading());
        // Unreadable text ends the run in the normal way; it does not count as a run that was
        // stopped.
        EXPECT_FALSE(tree->iTunesImport()->aborted.load());
    }
}

TEST_F(BrowserTreeLibrariesTest, AFolderListedBeforeItsOwnFolderIsReportedAndPlacedAtTheTop)
{
    // The import puts a folder before the playlists it holds, one level at a
    // time: a playlist two folders down stays before its grandparent.
    writeLibrary(letters(named("Deep", "D", "B", itemsOf({3})) + named("Bin", "B", "C", "") +
                         named("Crates", "C", "", "") + named("Mix", "M", "", itemsOf({1}))),
                 "library.xml");
    setLibrary(tmp.path() / "library.xml");
    const std::string check = "RTCheck failed: ..\\Base\\GUI\\Browser\\BrowserStdTree (576) !";
    const size_t before = log.count(check);
    tree->selectPath(u"$ITUNES", true, false, false);
    ASSERT_TRUE(finish(tree->iTunesImport()));
    // Exactly one report is expected. Bin is placed before Crates exists and is reported, while
    // Deep finds Bin already there.
    EXPECT_EQ(log.count(check), before + 1);
    // "Bin" comes before its folder: it is shown at the top, "Deep" in it.
    EXPECT_EQ(shown(node(u"$ITUNES")), (std::vector<std::string>{"Bin", "Crates", "Mix"}));
    EXPECT_EQ(shown(node(P({u"$ITUNESPLAYLIST", u"Bin"}))), std::vector<std::string>{"Deep"});
    EXPECT_TRUE(shown(node(P({u"$ITUNESPLAYLIST", u"Crates"}))).empty());
    // The path follows the place in the tree, so Deep is reached through Bin alone, without
    // Crates, and still shows its own track 3, "c".
    tree->selectPath(P({u"$ITUNESPLAYLIST", u"Bin", u"Deep"}), true, false, false);
    EXPECT_EQ(rowsOf(owner.shown), "c");
}

// Stands for the platform's drag: writes down the path a drag offers.
class RecordingLoop : public Hcy::UIA::DETAIL::DragLoop {
public:
    int32_t run(std::shared_ptr<Hcy::UIA::DataObject> object, int32_t, const Hcy::UIA::DragImage*) override
    {
        // The reader lives on the stack and the event only points to it, so the path is copied out
        // before run returns.
        Hcy::UIA::DataObjectReader reader(object);
        Hcy::UIA::DragDropEvent event;
        event.data = &reader;
        // The cast gives null if the drag offers no tree node data, and then nothing is recorded.
        if (auto* node = dynamic_cast<TreeNodeDragDropData*>(event.getInternalObject(TreeNodeDragDropData::formatId())))
            dragged.push_back(node->path);
        return 0;
    }
    std::vector<String> dragged;
};

TEST_F(BrowserTreeLibrariesTest, TheLibraryNodeDragsOnlyOnceItHasBeenRead)
{
    writeLibrary(crates(), "library.xml");
    setLibrary(tmp.path() / "library.xml");
    RecordingLoop loop;
    // The loop is a local object set for the whole process, so it is taken out again before this
    // test ends.
    Hcy::UIA::DETAIL::setDragLoop(&loop);
    tree->selectPath(u"$ITUNES", true, false, false);
    if (!tree->iTunesImport()->finished.load()) { EXPECT_FALSE(tree->startDrag()); }
    ASSERT_TRUE(finish(tree->iTunesImport()));
    EXPECT_TRUE(tree->startDrag());
    tree->selectPath(P({u"$ITUNESPLAYLIST", u"Mix"}), true, false, false);
    // A playlist node starts no drag, even though its library has been read.
    EXPECT_FALSE(tree->startDrag());
    // Released (a refresh): not read any more.
    tree->releaseImports();
    // Moves the selection away first, so that selecting the root afterwards is a real change and
    // starts the library again.
    tree->selectPath(u"$HISTORY", true, false, false);
    tree->selectPath(u"$ITUNES", true, false, false);
    if (!tree->iTunesImport()->finished.load()) { EXPECT_FALSE(tree->startDrag()); }
    Hcy::UIA::DETAIL::setDragLoop(nullptr);
    // Only the one accepted drag may appear: the playlist and the attempts during loading must not
    // have reached the loop.
    EXPECT_EQ(loop.dragged, std::vector<String>{u"$ITUNES"});
    ASSERT_TRUE(finish(tree->iTunesImport()));
}

// A refresh while the library loads: the owner's stop leaves the import ready
// and the next selection reads the whole library.
TEST_F(BrowserTreeLibrariesTest, ARefreshDuringALoadReadsTheLibraryAgainAndItsPlaylistsFill)
{
    std::string tracks;
    for (int id = 1; id <= 300; ++id) tracks += track(id, located("t" + std::to_string(id)));
    std::string items = "<key>Playlist Items</key><array>";
    // The ids run from 1 to 300 and start over: item 299 names track 300 and item 300 names track
    // 1 again. Each track therefore occurs ten times in a playlist, and the 3000 rows expected at
    // the end show that duplicates are kept.
    for (int i = 0; i < 3000; ++i) items += "<dict><key>Track ID</key><integer>" + std::to_string(1 + i % 300) + "</integer></dict>";
    items += "</array>";
    writeLibrary(library(tracks, playlist(str("Name", "Big") + items) + playlist(str("Name", "Bigger") + items)),
                 "library.xml");
    setLibrary(tmp.path() / "library.xml");
    tree->selectPath(u"$ITUNES", true, false, false);
    ITunesImportSource* import = tree->iTunesImport();
    ASSERT_TRUE(import && import->thread);
    // Stopped as it runs, wherever it is.
    tree->releaseImports();
    // The release drops the thread but keeps the import object, so the same pointer serves for the
    // second load below.
    EXPECT_FALSE(import->thread);
    EXPECT_FALSE(tree->isITunesLoading());
    EXPECT_EQ(U(node(u"$ITUNES")->shownText()), "iTunes");
    // Lets anything the stopped run had queued arrive now, before the next load, where it could be
    // mistaken for the new completion.
    jobs->run();

    // The root is still the selected node, so the last argument is set to have it read again, as
    // in the other tests that select the same path repeatedly.
    tree->selectPath(u"$ITUNES", true, false, true);
    ASSERT_TRUE(import->thread);
    ASSERT_TRUE(finish(import));
    // The earlier stop must not carry over into the new run, or the library would end up cut
    // short.
    EXPECT_FALSE(import->aborted.load());
    EXPECT_EQ(shown(node(u"$ITUNES")), (std::vector<std::string>{"Big", "Bigger"}));
    tree->selectPath(P({u"$ITUNESPLAYLIST", u"Bigger"}), true, false, false);
    ASSERT_TRUE(owner.shown);
    EXPECT_EQ(owner.shown->rowCount(), 3000);
}

TEST_F(BrowserTreeLibrariesTest, ALookupOfAnImportPathReadsTheLibraryOnce)
{
    writeLibrary(crates(), "library.xml");
    setLibrary(tmp.path() / "library.xml");
    const String deep = P({u"$ITUNESPLAYLIST", u"Crates", u"Deep"});
    // The lookup starts the import but does not wait for it. It answers null now, and the same
    // path is found once the completion has been delivered.
    EXPECT_EQ(tree->findInfo(deep, false), nullptr);
    ITunesImportSource* import = tree->iTunesImport();
    ASSERT_TRUE(import && import->thread);
    ASSERT_TRUE(finish(import));
    const ITunesImportThread* first = import->thread.get();
    EXPECT_NE(tree->findInfo(deep, false), nullptr);
    // A name that does not exist gives null after the load as well, and must not set off another
    // reading; the thread compared next is still the first one.
    EXPECT_EQ(tree->findInfo(P({u"$ITUNESPLAYLIST", u"None"}), false), nullptr);
    EXPECT_EQ(import->thread.get(), first);
    // Nothing was selected: the lookups showed no list.
    EXPECT_EQ(owner.importListsSet, 1);
    EXPECT_FALSE(owner.shown);
}

// ---- players and discs on a machine of our own --------------------------------------------

class BrowserTreeVolumesTest : public BrowserTreeLibrariesTest {
protected:
    void SetUp() override
    {
        // The base comes first because the machine is built in its temporary folder and on its
        // engine.
        BrowserTreeLibrariesTest::SetUp();
        machine.start(tmp.path(), &engine);
    }
    void TearDown() override
    {
        // The volume list is stopped while the tree still exists, then the base removes the tree,
        // and the machine itself goes last.
        machine.stopList();
        BrowserTreeLibrariesTest::TearDown();
        machine.stop();
    }
    void writeTable(bool one, bool two) { machine.writeTable(one, two); }
    void setDrives(const std::vector<const char*>& drives) { machine.setDrives(drives); }
    // The machine's change as the program hears it: the volume list rescans
    // and the tree's refresh runs on the GUI thread.
    void rescan()
    {
        machine.rescan();
        jobs->run();
    }
    void makePlayer(const char* name, std::initializer_list<const char*> files) { machine.makePlayer(name, files); }

    // Declared before the two references that follow, which are only short names for its members.
    BrowserVolumesTest::Machine machine;
    BrowserVolumesTest::FakeCd& cd = machine.cd;
    std::map<std::string, std::string>& mount = machine.mount;
};

TEST_F(BrowserTreeVolumesTest, TwoPlayersEachGetANodeWithPathsOfTheirOwnAndFillApart)
{
    makePlayer("ONE", {"a.mp3", "b.mp3"});
    makePlayer("TWO", {"c.mp3"});
    rescan();
    EXPECT_EQ(topLevel(), (std::vector<std::string>{"Track Collection", "Playlists", "Explorer", "Audio Recordings",
                                                    "iTunes", "iPod (ONE)", "iPod (TWO)", "History"}));
    const BrowserStdTree::TreeNodeInfo* first = tree->lookupInfo(u"$IPOD0");
    const BrowserStdTree::TreeNodeInfo* second = tree->lookupInfo(u"$IPOD1");
    ASSERT_TRUE(first && second);
    EXPECT_EQ(U(first->name), "iPod (ONE)");
    EXPECT_EQ(U(second->name), "iPod (TWO)");
    EXPECT_EQ(first->type, BrowserNodeType::IPod);
    EXPECT_EQ(first->node->openIconFrame, 26);
    EXPECT_EQ(first->node->iconFrame, 26);

    // Expanding reads each player on its own.
    for (const char* path : {"$IPOD0", "$IPOD1"}) tree->treeControl()->expandNode(node(Hcy::GP::W(path)));
    // An import is looked up by the mount path of its player, not by the number in the node's
    // path.
    ITunesImportSource* one = tree->iPodImport(Hcy::GP::W(mount["ONE"]));
    ITunesImportSource* two = tree->iPodImport(Hcy::GP::W(mount["TWO"]));
    ASSERT_TRUE(one && two && one != two);
    ASSERT_TRUE(finish(one));
    ASSERT_TRUE(finish(two));
    EXPECT_FALSE(tree->isAnyIPodLoading());
    // Both players' playlists have the same name, under paths of their own.
    for (const char* path : {"$IPOD0PLAYLIST", "$IPOD1PLAYLIST"}) {
        // The number is part of the root's name, so the two playlists called Library get different
        // paths and cannot replace each other.
        const BrowserStdTree::TreeNodeInfo* library = tree->lookupInfo(P({Hcy::GP::W(path), u"Library"}));
        ASSERT_NE(library, nullptr) << path;
        EXPECT_EQ(library->type, BrowserNodeType::IPodPlaylist);
    }
    EXPECT_EQ(shown(node(u"$IPOD0")), std::vector<std::string>{"Library"});
    EXPECT_EQ(U(node(u"$IPOD0")->shownText()), "iPod (ONE)");
    tree->selectPath(P({u"$IPOD1PLAYLIST", u"Library"}), true, false, false);
    ASSERT_TRUE(owner.shown);
    // One row for the single file of TWO and two rows further down for ONE show that neither list
    // took tracks from the other player.
    EXPECT_EQ(owner.shown->rowCount(), 1);
    tree->selectPath(P({u"$IPOD0PLAYLIST", u"Library"}), true, false, false);
    ASSERT_TRUE(owner.shown);
    EXPECT_EQ(owner.shown->rowCount(), 2);

    // The first one leaves while its list is shown: its node goes, nothing
    // is selected (no list of its is shown any more), the second keeps its
    // node and path.
    writeTable(false, true);
    rescan();
    EXPECT_EQ(tree->lookupInfo(u"$IPOD0"), nullptr);
    EXPECT_EQ(tree->iPodImport(Hcy::GP::W(mount["ONE"])), nullptr);
    EXPECT_NE(tree->lookupInfo(P({u"$IPOD1PLAYLIST", u"Library"})), nullptr);
    EXPECT_EQ(tree->selectedPath(), String());
    EXPECT_EQ(listener.heard.back(), std::make_pair(String(), int32_t(0)));
    // Coming back it takes the free number again, and the other nodes stay.
    TreeNode* kept = node(u"$IPOD1");
    writeTable(true, true);
    rescan();
    EXPECT_NE(tree->lookupInfo(u"$IPOD0"), nullptr);
    // The same node object, not merely an equal path: a returning player must not cause the other
    // nodes to be rebuilt.
    EXPECT_EQ(node(u"$IPOD1"), kept);
    // The number and the position are independent: ONE is $IPOD0 again, but its new node stands
    // behind the one of TWO.
    EXPECT_EQ(topLevel(), (std::vector<std::string>{"Track Collection", "Playlists", "Explorer", "Audio Recordings",
                                                    "iTunes", "iPod (TWO)", "iPod (ONE)", "History"}));
}

TEST_F(BrowserTreeVolumesTest, AudioCdNodesFollowTheExplorerNodeForDrivesHoldingADisc)
{
    struct Case {
        const char* what;
        std::vector<const char*> drives;
        std::vector<const char*> discs;
        std::vector<std::string> top;
    } cases[] = {
        {"no drive", {}, {}, {"Track Collection", "Playlists", "Explorer", "Audio Recordings", "iTunes", "History"}},
        {"one drive, no disc", {"sr0"}, {}, {"Track Collection", "Playlists", "Explorer", "Audio Recordings", "iTunes",
                                            "History"}},
        {"one drive with a disc", {"sr0"}, {"/dev/sr0"}, {"Track Collection", "Playlists", "Explorer", "Audio CD",
                                                          "Audio Recordings", "iTunes", "History"}},
        {"two drives with discs", {"sr0", "sr1"}, {"/dev/sr0", "/dev/sr1"},
         {"Track Collection", "Playlists", "Explorer", "Audio CD (/dev/sr0)", "Audio CD (/dev/sr1)", "Audio Recordings",
          "iTunes", "History"}},
        {"two drives, the second with a disc", {"sr0", "sr1"}, {"/dev/sr1"},
         {"Track Collection", "Playlists", "Explorer", "Audio Recordings", "iTunes", "History",
          "Audio CD (/dev/sr1)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both drives are emptied first so that no disc of the previous case remains. There is no
        // rescan in between, so the tree moves straight from one case to the next and the order of
        // the cases matters.
        cd.eject(u"/dev/sr0");
        cd.eject(u"/dev/sr1");
        for (const char* disc : c.discs) cd.insert(Hcy::GP::W(disc), 3);
        setDrives(c.drives);
        rescan();
        // The device name appears in the label once there are two drives, even if only one holds a
        // disc, as the last case shows.
        EXPECT_EQ(topLevel(), c.top);
    }
    // The number follows the drive and not the disc: in the last case sr1 holds the only disc and
    // its node is still number 1.
    const BrowserStdTree::TreeNodeInfo* info = tree->lookupInfo(u"$AUDIOCD1");
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->type, BrowserNodeType::AudioCd1);
    EXPECT_EQ(info->node->openIconFrame, 8);
    EXPECT_EQ(info->node->iconFrame, 8);
}

TEST_F(BrowserTreeVolumesTest, EjectingTheSelectedDiscMovesTheSelectionToTheCollection)
{
    setDrives({"sr0"});
    cd.insert(u"/dev/sr0", 5);
    rescan();
    tree->selectPath(u"$AUDIOCD0", true, false, false);
    ASSERT_EQ(tree->selectedPath(), String(u"$AUDIOCD0"));
    EXPECT_EQ(tree->selectedType(), BrowserNodeType::AudioCd0);
    // Another node keeps its selection when a disc leaves.
    TreeNode* playlists = node(u"$PLAYLISTS");
    cd.eject(u"/dev/sr0");
    rescan();
    EXPECT_EQ(tree->lookupInfo(u"$AUDIOCD0"), nullptr);
    // Unlike a player that leaves, which clears the selection, a disc that leaves hands it on to
    // the collection.
    EXPECT_EQ(tree->selectedPath(), String(u"$COLLECTION"));
    EXPECT_EQ(listener.heard.back(), std::make_pair(String(u"$COLLECTION"), int32_t(BrowserNodeType::Collection)));
    // The node object from before the eject is still in place, so only the disc's node was
    // removed.
    EXPECT_EQ(node(u"$PLAYLISTS"), playlists);
    cd.insert(u"/dev/sr0", 5);
    rescan();
    tree->selectPath(u"$PLAYLISTS", true, false, false);
    cd.eject(u"/dev/sr0");
    rescan();
    EXPECT_EQ(tree->selectedPath(), String(u"$PLAYLISTS"));
}

// A volume change queued by the rescanning thread reaches no tree that is
// gone.
TEST_F(BrowserTreeVolumesTest, AVolumeChangeQueuedForATreeThatIsGoneIsDropped)
{
    setDrives({"sr0"});
    cd.insert(u"/dev/sr0", 5);
    // Calls the two steps directly instead of rescan(), which would also run the queue; here the
    // change has to stay queued until the tree is gone. The assertion makes sure that a change was
    // found at all.
    ASSERT_TRUE(Hcy::GP::updateVolumes());
    rescanVolumeList();
    tree->removeListener(&listener);
    tree->teardown();
    // Leaves the optional empty, so TearDown skips the steps already done here.
    tree.reset();
    EXPECT_NO_FATAL_FAILURE(jobs->run());
}

} // namespace
