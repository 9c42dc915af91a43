// The browser's tree on a real collection of our own WAV files: its nodes
// and tree paths, lazy branches, selection and its listeners, the category
// groups and their refresh, the remembered expansions, the mouse and the
// mappable controls, dragging over and dropping on nodes, and bad input
// (hostile playlist names, unknown paths, foreign payloads).

#include "Base/GUI/Browser/BrowserStdTree.h"

#include "Base/GUI/Browser/BrowserCategories.h"
#include "Base/GUI/Controls/BrowserControls.h"
#include "Base/GUI/Panels/PanelDragDrop.h"
#include "libs/tkl/TreeControl.h"
#include "libs/uia/DataObject.h"
#include "libs/uia/DragDrop.h"
#include "libs/uia/MouseEvent.h"
#include "libs/uia/Picture.h"
#include "tests/Base/GUI/Browser/TrackListTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using namespace TrackListTest;
using Hcy::TKL::TreeControl;
using Hcy::TKL::TreeNode;

// The separator as a String, so that paths can be joined and hostile names made with the tree's
// own character rather than a copy of it written into the tests.
const String kSep(1, BrowserStdTree::kSeparator);
// Joins the parts with the tree's separator. An empty last part still gets its separator, so
// `P({a, b, ""})` ends in one, which is how the tests address a track value that is empty. An
// empty first part adds nothing, since the check looks at what has been joined so far.
String P(std::initializer_list<String> parts)
{
    String out;
    for (const String& part : parts) {
        if (!out.empty()) out += kSep;
        out += part;
    }
    return out;
}

// The form's side of the tree, over the test's collection; every request
// is written down.
class Owner : public BrowserTreeOwner {
public:
    SmartPtr<ContentCollectionMgr> treeCollection() override { return manager; }
    // Answers from one bit per field and clears that bit, so a second query for the same field
    // returns false until a test sets `changed` again. Field 2, for example, tests and clears mask
    // 4. Nothing here watches the collection: a test that adds a track must set the bits by hand.
    bool testAndClearGroupingChanged(int32_t field) override
    {
        const bool was = (changed & (1u << field)) != 0;
        changed &= ~(1u << field);
        return was;
    }
    bool isPageSwitchPending() const override { return pageSwitchPending; }
    SmartPtr<ContentList> treeCurrentList() const override { return current; }
    void setTreeEngineControl(int32_t id, int32_t value) override { controls.emplace_back(id, value); }
    bool showTreeContextMenu(int32_t x, int32_t y) override
    {
        menus.emplace_back(x, y);
        return true;
    }
    // Plays the user who types `newName` into the name prompt. The folder is written down first,
    // so a cancelled prompt (empty `newName`) is still recorded, and the empty path returned then
    // tells the tree that no list exists. Folder "Friday" with the name "Inside" gives
    // "Friday\Inside"; without a folder the name alone is the path.
    String createPlaylist(const String& folder, const String& name) override
    {
        created.push_back(folder);
        EXPECT_TRUE(name.empty()) << "the user names it";
        if (newName.empty()) return {};
        const String path = folder.empty() ? newName : folder + u"\\" + newName;
        return manager->createList(0, path, true, {}) ? path : String();
    }
    // Only records the request and reports success. The collection is left as it was, so the
    // playlist "moved" in a test keeps its old path and node and can be dragged again.
    bool movePlaylist(const String& from, const String& toFolder) override
    {
        moves.emplace_back(from, toFolder);
        return true;
    }
    // Records the target's path, empty for no target, and the dragged path before anything is
    // added. The base class is then called without the dragged path, so it has just the entries to
    // work with, and a drag that carries a path counts as a success whatever the base returns.
    bool addToList(const SmartPtr<ContentList>& target, const String& draggedPath, const SmartPtr<ContentList>& entries,
                   int32_t position) override
    {
        added.emplace_back(target ? target->getPath() : String(), draggedPath);
        return BrowserTreeOwner::addToList(target, {}, entries, position) || !draggedPath.empty();
    }
    // Stands in for reading the dragged files: a drag with a file list yields the list the test
    // put in `dropped`, while other drags yield null, even if `dropped` is set.
    SmartPtr<ContentList> listOfDrop(const Hcy::UIA::DragDropEvent& drag) override
    {
        return drag.hasFormat(Hcy::UIA::FileListClipBoardFormat::formatIdValue()) ? dropped : nullptr;
    }

    SmartPtr<ContentCollectionMgr> manager;
    SmartPtr<ContentList> current;
    SmartPtr<ContentList> dropped;
    // All bits start set, so the first query for each field reports a change and the first refresh
    // is not skipped for want of one.
    uint32_t changed = ~0u;
    bool pageSwitchPending = false;
    String newName;
    std::vector<std::pair<int32_t, int32_t>> controls;
    std::vector<std::pair<int32_t, int32_t>> menus;
    std::vector<String> created;
    std::vector<std::pair<String, String>> moves;
    std::vector<std::pair<String, String>> added;
};

// Keeps each notice in order of arrival, so tests can check the last one with `back()` or compare
// the size before and after a step that must stay silent. Type 0 is what arrives with a path that
// has no node.
class Listener : public BrowserStdTreeCallbackSink {
public:
    void onTreeNodeSelected(const String& path, int32_t type) override { heard.emplace_back(path, type); }
    std::vector<std::pair<String, int32_t>> heard;
};

// One drag's data as the drag-and-drop layer hands it to a target.
class Offer {
public:
    // The reader is built from `m_object`, so that member has to be declared before `m_reader`.
    // `event.data` then points into this same object, which is why offers are made on the heap and
    // handed around by `unique_ptr`: their address stays the same when the pointer moves.
    explicit Offer(const Hcy::UIA::ClipBoardFormat& format)
        : m_object(std::make_shared<Hcy::UIA::DETAIL::DirectDataObject>(format)), m_reader(m_object)
    {
        event.data = &m_reader;
        event.allowedEffects = Hcy::UIA::DropEffectCopy | Hcy::UIA::DropEffectLink;
    }
    Hcy::UIA::DragDropEvent event;

private:
    std::shared_ptr<Hcy::UIA::DataObject> m_object;
    Hcy::UIA::DataObjectReader m_reader;
};

std::unique_ptr<Offer> filesOffer(const String& file)
{
    return std::make_unique<Offer>(Hcy::UIA::FileListClipBoardFormat({Hcy::GP::FileName(file)}));
}
// The payload goes in by address, so it has to stay alive as long as the offer is used. The tests
// declare their payloads before the offers, which makes the offers go first.
std::unique_ptr<Offer> internalOffer(Hcy::UIA::DragDropData& payload)
{
    return std::make_unique<Offer>(Hcy::UIA::InternalClipBoardFormat(&payload, nullptr));
}

// Joins the three parts each test works with: the tree, the owner that answers its requests from
// the collection on disk, and the listener that hears its selections. A test changes the
// collection or the owner's fields, drives the tree by path, mouse record, tick or drag, then
// compares the nodes with what owner and listener wrote down.
class BrowserStdTreeTest : public CollectionOnDisk {
protected:
    // The base comes first because `manager` is copied from it. Owner and listener are attached
    // before `initControls`, so the tree has its collection from the moment its nodes are made.
    void SetUp() override
    {
        CollectionOnDisk::SetUp();
        owner.manager = manager;
        tree.setSize(Hcy::TKL::Size{220, 400});
        tree.setTreeOwner(&owner);
        tree.addListener(&listener);
        tree.initControls();
        ASSERT_NE(tree.treeControl(), nullptr);
    }
    // Runs in the reverse order of `SetUp`: the tree lets go of its listener and its nodes while
    // the collection is still there, and only then does the base take the collection down.
    void TearDown() override
    {
        tree.removeListener(&listener);
        tree.teardown();
        CollectionOnDisk::TearDown();
    }
    // Adds one track per artist, with the titles T0, T1 and so on, so repeated artists still give
    // separate tracks. An empty string makes a track without an artist.
    void addArtists(const std::vector<std::string>& artists)
    {
        std::vector<TrackTags> tags;
        for (size_t i = 0; i < artists.size(); ++i) tags.push_back({"T" + std::to_string(i), artists[i]});
        addTracks(tags);
    }
    // Lists the direct children only, in the tree's order and as the user sees them, which
    // includes the counts that `text()` and the paths leave out.
    std::vector<String> shownTexts(const TreeNode* node) const
    {
        std::vector<String> texts;
        for (const TreeNode* child : node->children()) texts.push_back(child->shownText());
        return texts;
    }
    // Looks the node up at every call. Tests that rebuild a branch therefore go on by path and
    // hold no node pointer across the rebuild.
    TreeNode* node(const String& path) { return tree.findNode(path); }
    void expand(const String& path) { tree.treeControl()->expandNode(node(path)); }
    void collapse(const String& path) { tree.treeControl()->collapseAll(node(path)); }
    // Sends the record straight to the tree's listeners, so the fixed position 30, 40 plays no
    // part in finding the node: the path alone decides it. An empty path gives a record without a
    // node, as for a click beside the rows.
    void mouse(const String& path, int32_t button, int32_t action)
    {
        Hcy::UIA::MouseEvent event;
        event.x = 30;
        event.y = 40;
        event.button = button;
        event.action = action;
        // The record points to the local `event`, so it is good for this one call only and must
        // not be kept by a listener.
        Hcy::TKL::TreeEventRecord record{Hcy::UIA::EventMouse, &event, 30, 40, path.empty() ? nullptr : node(path)};
        tree.treeControl()->notifyListeners(TreeControl::EventTreeMouse, &record);
    }

    // Owner and listener are declared before the tree, so the tree, which has been given pointers
    // to both, is destroyed before them.
    Owner owner;
    Listener listener;
    BrowserStdTree tree;
};

// ---- nodes and paths ------------------------------------------------------------------------

TEST_F(BrowserStdTreeTest, TheTopLevelAndTheCollectionsGroupsWithTheirTypesPathsAndIcons)
{
    struct Row {
        String name;
        int32_t type;
        String path;
        int32_t open, closed;
    };
    const std::vector<Row> top = {{u"Track Collection", 1, u"$COLLECTION", 12, 11},
                                  {u"Playlists", 12, u"$PLAYLISTS", 10, 9},
                                  {u"Explorer", 18, u"$EXPLORER", 10, 9},
                                  {u"Audio Recordings", 20, u"$RECORDER", 17, 17},
                                  {u"iTunes", 27, u"$ITUNES", 29, 30},
                                  {u"History", 22, u"$HISTORY", 19, 19}};
    const std::vector<Row> collection = {{u"Artists", 2, P({u"$COLLECTIONSET", u"Artists"}), 10, 9},
                                         {u"Releases", 4, P({u"$COLLECTIONSET", u"Releases"}), 10, 9},
                                         {u"Labels", 6, P({u"$COLLECTIONSET", u"Labels"}), 10, 9},
                                         {u"Genres", 8, P({u"$COLLECTIONSET", u"Genres"}), 10, 9},
                                         {u"All Tracks", 10, u"$DYNAMICPLAYLISTTRACKS", 3, 3},
                                         {u"All Samples", 11, u"$DYNAMICPLAYLISTLOOPS", 3, 3}};
    // Compares by position, so the order of the rows is checked along with their content, and
    // looks every path up again to show that it leads back to the very same node. An `ASSERT` in
    // here leaves the lambda only; the rest of the test still runs.
    auto check = [&](const TreeNode* parent, const std::vector<Row>& rows) {
        ASSERT_EQ(parent->children().size(), rows.size());
        for (size_t i = 0; i < rows.size(); ++i) {
            const TreeNode* n = parent->children()[i];
            const BrowserStdTree::TreeNodeInfo* info = BrowserStdTree::infoOf(n);
            ASSERT_NE(info, nullptr) << i;
            EXPECT_EQ(n->text(), rows[i].name);
            EXPECT_EQ(info->type, rows[i].type) << i;
            EXPECT_EQ(info->treePath, rows[i].path) << i;
            EXPECT_EQ(tree.findNode(rows[i].path), n) << i;
            EXPECT_EQ(n->openIconFrame, rows[i].open) << i;
            EXPECT_EQ(n->iconFrame, rows[i].closed) << i;
        }
    };
    check(tree.treeControl()->root(), top);
    check(tree.findNode(u"$COLLECTION"), collection);
    EXPECT_FALSE(tree.treeControl()->showRoot);
    const TreeNode* music = tree.findNode(P({u"$EXPLORER", u"Music Folders"}));
    ASSERT_NE(music, nullptr);
    EXPECT_TRUE(BrowserStdTree::isMusicFoldersPath(P({u"$EXPLORER", u"Music Folders"})));
    EXPECT_TRUE(BrowserStdTree::isITunesPath(u"$ITUNES"));
    // No value node before the collection is opened.
    EXPECT_TRUE(tree.findNode(P({u"$COLLECTIONSET", u"Artists"}))->children().empty());
}

TEST_F(BrowserStdTreeTest, PlaylistPathsJoinTheNamesBelowPlaylistsAndRefuseASecondNodeOfAPath)
{
    ASSERT_TRUE(manager->createList(0, u"Friday\\Set", true, {}));
    ASSERT_TRUE(manager->createList(0, u"Warm Up", true, {}));
    ASSERT_TRUE(tree.rebuildPlaylists());
    // One list, "Friday\Set", gives two nodes: the folder and the playlist in it. The first part
    // of a tree path tells a folder from a playlist, while the collection's path has only the
    // names, joined by a backslash.
    const struct {
        String path;
        int32_t type;
        String collectionPath;
    } cases[] = {{P({u"$PLAYLISTFOLDER", u"Friday"}), 13, u"Friday"},
                 {P({u"$PLAYLIST", u"Friday", u"Set"}), 14, u"Friday\\Set"},
                 {P({u"$PLAYLIST", u"Warm Up"}), 14, u"Warm Up"}};
    // Converts both ways. Going back needs the folder flag, here type 13, because "Friday" alone
    // does not say whether it names a folder or a playlist.
    for (const auto& c : cases) {
        const BrowserStdTree::TreeNodeInfo* info = tree.lookupInfo(c.path);
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->type, c.type);
        EXPECT_EQ(BrowserStdTree::collectionPathOf(c.path), c.collectionPath);
        EXPECT_EQ(BrowserStdTree::treePathOfPlaylist(c.collectionPath, c.type == 13), c.path);
    }
    // Made again, a selected playlist stays selected, and nobody is told.
    tree.selectPath(P({u"$PLAYLIST", u"Warm Up"}));
    // Counted after the selection above has been announced, so only a notice sent by the rebuild
    // itself could raise it.
    const size_t told = listener.heard.size();
    tree.rebuildPlaylists();
    EXPECT_TRUE(tree.findNode(P({u"$PLAYLIST", u"Warm Up"}))->selected);
    EXPECT_EQ(tree.treeControl()->getSelectedNode(), tree.findNode(P({u"$PLAYLIST", u"Warm Up"})));
    EXPECT_EQ(listener.heard.size(), told);
    // A second "Warm Up" under Playlists is refused; the first keeps it.
    TreeNode* first = tree.findNode(P({u"$PLAYLIST", u"Warm Up"}));
    // A refused node must leave no trace: the count of registered paths stays the same, the path
    // still finds the first node, and Playlists keeps its two children, the Friday folder and
    // "Warm Up".
    const size_t registered = tree.registeredCount();
    EXPECT_EQ(tree.addTreeNode(tree.findNode(u"$PLAYLISTS"), nullptr,
                               BrowserStdTree::TreeNodeInfo(14, u"Warm Up", 0)),
              nullptr);
    EXPECT_EQ(tree.findNode(P({u"$PLAYLIST", u"Warm Up"})), first);
    EXPECT_EQ(tree.registeredCount(), registered);
    EXPECT_EQ(tree.findNode(u"$PLAYLISTS")->children().size(), 2u);
}

TEST_F(BrowserStdTreeTest, HostilePlaylistNamesNeverBreakTheBranch)
{
    const String longName(4000, u'x');
    // The collection accepts all six names, so it falls to the tree to leave some out. Three come
    // through: the slash is an ordinary character here, and 4,000 characters are not too many.
    const std::vector<String> names = {u"$PRIVATE", u"_hidden", String(u"a") + kSep + u"b", u"a/b", longName, u"ok"};
    for (const String& name : names)
        ASSERT_TRUE(manager->createList(0, name, true, {})) << name.size();
    ASSERT_TRUE(tree.rebuildPlaylists());
    std::vector<String> shown = shownTexts(tree.findNode(u"$PLAYLISTS"));
    // Sorted by code unit to make the comparison independent of the tree's own order, which is not
    // what this test is about.
    std::sort(shown.begin(), shown.end());
    // "$…" and "_…" are the collection's own; a name holding the path
    // separator could not be found by its path again.
    EXPECT_EQ(shown, (std::vector<String>{u"a/b", u"ok", longName}));
    EXPECT_NE(tree.lookupInfo(P({u"$PLAYLIST", u"a/b"})), nullptr);
    EXPECT_NE(tree.lookupInfo(P({u"$PLAYLIST", longName})), nullptr);
    EXPECT_EQ(tree.lookupInfo(P({u"$PLAYLIST", u"$PRIVATE"})), nullptr);
    // Names that cannot form a usable tree path, one with the separator inside and one that is
    // empty, give an empty path instead of one that would lead to some other node.
    EXPECT_EQ(BrowserStdTree::treePathOfPlaylist(String(u"a") + kSep + u"b", false), String());
    EXPECT_EQ(BrowserStdTree::treePathOfPlaylist(u"", false), String());
}

// ---- selection ------------------------------------------------------------------------------

TEST_F(BrowserStdTreeTest, SelectionTellsEveryListenerAndAnUnknownPathLeavesNoSelection)
{
    tree.selectPath(u"$COLLECTION");
    EXPECT_EQ(tree.selectedPath(), String(u"$COLLECTION"));
    EXPECT_EQ(tree.getSelectedType(), 1);
    EXPECT_TRUE(tree.findNode(u"$COLLECTION")->selected);
    // The same path again: told again.
    tree.selectPath(u"$COLLECTION");
    ASSERT_EQ(listener.heard.size(), 2u);
    EXPECT_EQ(listener.heard[1], std::make_pair(String(u"$COLLECTION"), 1));

    // A path without a node is still announced, with type 0, so listeners can let go of what they
    // showed before. The tree itself then reports no path, no type and no selected node.
    const String unknown = P({u"$PLAYLIST", u"Nowhere"});
    tree.selectPath(unknown);
    EXPECT_EQ(listener.heard.back(), std::make_pair(unknown, 0));
    EXPECT_EQ(tree.selectedPath(), String());
    EXPECT_EQ(tree.getSelectedType(), 0);
    EXPECT_EQ(tree.treeControl()->getSelectedNode(), nullptr);
    // Without the separator a "$PLAYLIST" path builds nothing.
    EXPECT_EQ(tree.findInfo(u"$PLAYLIST", false), nullptr);
    EXPECT_EQ(tree.findNode(u"$PLAYLISTS")->children().size(), 0u);
}

TEST_F(BrowserStdTreeTest, APlaylistPathWithoutItsNodeRebuildsPlaylistsAndIsSelected)
{
    ASSERT_TRUE(manager->createList(0, u"Friday\\Set", true, {}));
    // `lookupInfo` only reads what is registered and builds nothing, so it is null here even
    // though the list exists. `selectPath` is the call that rebuilds the branch when a playlist's
    // node is missing.
    EXPECT_EQ(tree.lookupInfo(P({u"$PLAYLIST", u"Friday", u"Set"})), nullptr);
    tree.selectPath(P({u"$PLAYLIST", u"Friday", u"Set"}));
    ASSERT_NE(tree.lookupInfo(P({u"$PLAYLIST", u"Friday", u"Set"})), nullptr);
    EXPECT_EQ(tree.selectedType(), 14);
    EXPECT_TRUE(tree.findNode(P({u"$PLAYLIST", u"Friday", u"Set"}))->selected);
    EXPECT_EQ(listener.heard.back(), std::make_pair(P({u"$PLAYLIST", u"Friday", u"Set"}), 14));
    // Deleted meanwhile: the path now leads nowhere.
    ASSERT_TRUE(manager->listOperationMode2(u"Friday\\Set"));
    tree.rebuildPlaylists();
    tree.selectPath(P({u"$PLAYLIST", u"Friday", u"Set"}), false, false, true);
    EXPECT_EQ(listener.heard.back(), std::make_pair(P({u"$PLAYLIST", u"Friday", u"Set"}), 0));
    EXPECT_EQ(tree.selectedPath(), String());
}

// ---- categories -----------------------------------------------------------------------------

TEST_F(BrowserStdTreeTest, CategoriesAreBuiltWhenTheCollectionOpensWithCountsAndTheUnknownName)
{
    addArtists({"Nova", "Nova", "Aura", ""});
    EXPECT_EQ(tree.categoryBuilds(), 0);
    expand(u"$COLLECTION");
    EXPECT_EQ(tree.categoryBuilds(), 1);
    const TreeNode* artists = tree.findNode(P({u"$COLLECTIONSET", u"Artists"}));
    ASSERT_NE(artists, nullptr);
    // The group counts its different values, and each value counts its tracks: Nova, Aura and the
    // empty artist make 3, while 1 + 1 + 2 gives the 4 tracks added.
    EXPECT_EQ(artists->displayText(), String(u"Artists (3)"));
    EXPECT_EQ(BrowserStdTree::infoOf(artists)->treePath, P({u"$COLLECTIONSET", u"Artists"}))
        << "the display text is no part of the path";
    EXPECT_EQ(shownTexts(artists), (std::vector<String>{u" <unknown> (1)", u"Aura (1)", u"Nova (2)"}));
    const BrowserStdTree::TreeNodeInfo* nova = tree.lookupInfo(P({u"$COLLECTIONSET", u"Artists", u"Nova"}));
    ASSERT_NE(nova, nullptr);
    EXPECT_EQ(nova->type, 3);
    EXPECT_TRUE(nova->node->expandWhenSelected);
    // The empty artist's path ends in the separator.
    const BrowserStdTree::TreeNodeInfo* unknown = tree.lookupInfo(P({u"$COLLECTIONSET", u"Artists", u""}));
    ASSERT_NE(unknown, nullptr);
    EXPECT_EQ(unknown->treePath.back(), BrowserStdTree::kSeparator);
    // The four groups' value types.
    EXPECT_EQ(tree.lookupInfo(P({u"$COLLECTIONSET", u"Genres", u""}))->type, 9);
}

TEST_F(BrowserStdTreeTest, ACollectionPathBuildsTheGroupsOnDemand)
{
    addArtists({"Nova"});
    // The collection node has not been expanded, so the value's node does not exist yet. Selecting
    // the path has to build the groups first and then find it, or the listener would hear type 0.
    tree.selectPath(P({u"$COLLECTIONSET", u"Artists", u"Nova"}));
    EXPECT_EQ(tree.selectedType(), 3);
    EXPECT_EQ(listener.heard.back(), std::make_pair(P({u"$COLLECTIONSET", u"Artists", u"Nova"}), 3));
}

TEST_F(BrowserStdTreeTest, CollectionChangesRefreshTheGroupsOncePerFiftyTicksAndOnlyWhileOpen)
{
    addArtists({"Nova"});
    // Closed: nothing is rebuilt however long the ticks run.
    tree.setCollectionChanged();
    // 120 ticks cover more than two waits of 50, so a refresh that was merely late would show up
    // as well.
    for (int i = 0; i < 120; ++i) tree.onTick(false);
    EXPECT_EQ(tree.categoryBuilds(), 0);
    expand(u"$COLLECTION");
    EXPECT_EQ(tree.categoryBuilds(), 1);
    // Open: the first change is taken at once, the next waits 50 ticks.
    addTrack({"T9", "Zed"});
    // The new track does not reach the owner's bits by itself. They are set again before each
    // announced change, since a refresh clears those it has asked about and would otherwise skip
    // the fields.
    owner.changed = ~0u;
    tree.setCollectionChanged();
    tree.onTick(false);
    EXPECT_EQ(tree.categoryBuilds(), 2);
    EXPECT_NE(tree.lookupInfo(P({u"$COLLECTIONSET", u"Artists", u"Zed"})), nullptr);
    owner.changed = ~0u;
    tree.setCollectionChanged();
    int ticks = 0;
    // Stops at the build that takes the count from 2 to 3. The limit of 200 keeps a tree that
    // never refreshes from hanging the test; it then fails on the tick count instead.
    while (tree.categoryBuilds() == 2 && ticks < 200) {
        tree.onTick(false);
        ++ticks;
    }
    EXPECT_EQ(ticks, 50);
    // A pending page switch holds it back.
    owner.changed = ~0u;
    owner.pageSwitchPending = true;
    tree.setCollectionChanged();
    for (int i = 0; i < 120; ++i) tree.onTick(false);
    EXPECT_EQ(tree.categoryBuilds(), 3);
    // Unchanged fields are skipped.
    owner.pageSwitchPending = false;
    // The page switch no longer holds anything back, and 60 ticks are longer than the wait, so it
    // is the owner's cleared bits alone that keep the count at 3.
    owner.changed = 0;
    for (int i = 0; i < 60; ++i) tree.onTick(false);
    EXPECT_EQ(tree.categoryBuilds(), 3);
}

TEST_F(BrowserStdTreeTest, ALargeCollectionCostsNoValueNodeUntilItIsOpened)
{
    std::vector<std::string> artists;
    // The 600 tracks share 250 names: Artist 0 to 99 occur three times and 100 to 249 twice, 300 +
    // 300 tracks. The group must therefore end with 250 nodes and not one per track.
    for (int i = 0; i < 600; ++i) artists.push_back("Artist " + std::to_string(i % 250));
    addArtists(artists);
    const size_t before = tree.registeredCount();
    tree.setCollectionChanged();
    for (int i = 0; i < 60; ++i) tree.onTick(false);
    EXPECT_EQ(tree.registeredCount(), before);
    expand(u"$COLLECTION");
    EXPECT_EQ(tree.findNode(P({u"$COLLECTIONSET", u"Artists"}))->children().size(), 250u);
}

// ---- expansion bookkeeping ------------------------------------------------------------------

TEST_F(BrowserStdTreeTest, ExpandedNodesComeBackExpandedAfterARebuildButNotAfterAnAncestorsCollapse)
{
    ASSERT_TRUE(manager->createList(0, u"Friday\\Inner\\Set", true, {}));
    expand(u"$PLAYLISTS");
    ASSERT_NE(node(P({u"$PLAYLISTFOLDER", u"Friday"})), nullptr) << "opening Playlists builds it";
    expand(P({u"$PLAYLISTFOLDER", u"Friday"}));
    expand(P({u"$PLAYLISTFOLDER", u"Friday", u"Inner"}));
    // The rebuild makes the branch anew from the collection, and the folders open again because
    // their paths were remembered when they were expanded. This includes Inner, which is itself
    // inside an expanded folder.
    tree.rebuildPlaylists();
    EXPECT_TRUE(node(P({u"$PLAYLISTFOLDER", u"Friday"}))->expanded);
    EXPECT_TRUE(node(P({u"$PLAYLISTFOLDER", u"Friday", u"Inner"}))->expanded);
    // The selection below a collapsed node moves up to it.
    tree.selectPath(P({u"$PLAYLIST", u"Friday", u"Inner", u"Set"}));
    collapse(P({u"$PLAYLISTFOLDER", u"Friday"}));
    EXPECT_EQ(tree.selectedPath(), P({u"$PLAYLISTFOLDER", u"Friday"}));
    // Collapsing Friday also forgets the folders below it. If Inner's path stayed in the set, the
    // next rebuild would open it again inside a closed folder.
    EXPECT_EQ(tree.expandedPaths().count(P({u"$PLAYLISTFOLDER", u"Friday", u"Inner"})), 0u);
    tree.rebuildPlaylists();
    EXPECT_FALSE(node(P({u"$PLAYLISTFOLDER", u"Friday"}))->expanded);
    EXPECT_FALSE(node(P({u"$PLAYLISTFOLDER", u"Friday", u"Inner"}))->expanded);
}

// ---- mouse and mappable controls ------------------------------------------------------------

TEST_F(BrowserStdTreeTest, DoubleClicksSelectTheWholeListAndRightClicksSelectBeforeTheMenu)
{
    ASSERT_TRUE(manager->createList(0, u"Warm Up", true, {}));
    tree.rebuildPlaylists();
    tree.selectPath(u"$COLLECTION");
    // The double click goes to History while Track Collection is selected. The request is expected
    // once, as a control number with the value 1, and the two releases that follow must not add
    // another.
    mouse(u"$HISTORY", Hcy::UIA::MouseLeft, Hcy::UIA::MouseDoubleClick);
    EXPECT_EQ(owner.controls, (std::vector<std::pair<int32_t, int32_t>>{{3206, 1}}));
    mouse(u"$HISTORY", Hcy::UIA::MouseLeft, Hcy::UIA::MouseUp);
    mouse(u"$HISTORY", Hcy::UIA::MouseRight, Hcy::UIA::MouseUp);
    EXPECT_EQ(owner.controls.size(), 1u) << "releases do nothing";
    EXPECT_TRUE(owner.menus.empty());
    // The press, not the release, opens the menu, and the node is selected by then, so the menu
    // applies to the row under the mouse and not to the earlier selection.
    mouse(P({u"$PLAYLIST", u"Warm Up"}), Hcy::UIA::MouseRight, Hcy::UIA::MouseDown);
    EXPECT_EQ(tree.selectedPath(), P({u"$PLAYLIST", u"Warm Up"}));
    ASSERT_EQ(owner.menus.size(), 1u);
    // A click on a row selects its node, a click beside all rows nothing.
    Hcy::TKL::TreeEventRecord record{0, nullptr, 0, 0, node(u"$RECORDER")};
    tree.treeControl()->notifyListeners(TreeControl::EventNodeSelected, &record);
    EXPECT_EQ(tree.selectedPath(), String(u"$RECORDER"));
    EXPECT_EQ(listener.heard.back(), std::make_pair(String(u"$RECORDER"), 20));
}

TEST_F(BrowserStdTreeTest, SelectUpAndDownWalkTheVisibleNodesAndStopAtTheEnds)
{
    expand(u"$COLLECTION");
    tree.selectPath(u"$COLLECTION");
    // The order is that of the rows on screen. Only Track Collection is open, so the walk passes
    // through its six children and steps over everything inside the closed branches.
    const std::vector<String> down = {P({u"$COLLECTIONSET", u"Artists"}), P({u"$COLLECTIONSET", u"Releases"}),
                                      P({u"$COLLECTIONSET", u"Labels"}),  P({u"$COLLECTIONSET", u"Genres"}),
                                      u"$DYNAMICPLAYLISTTRACKS",           u"$DYNAMICPLAYLISTLOOPS",
                                      u"$PLAYLISTS",                       u"$EXPLORER",
                                      u"$RECORDER",                        u"$ITUNES",
                                      u"$HISTORY"};
    for (const String& want : down) {
        tree.selectNextNode();
        EXPECT_EQ(tree.selectedPath(), want);
    }
    // At the last node the call must do nothing at all. An unchanged count shows that the node was
    // not selected again, which would have told the listeners a second time.
    const size_t told = listener.heard.size();
    tree.selectNextNode();
    EXPECT_EQ(tree.selectedPath(), String(u"$HISTORY")) << "the last visible node stays";
    EXPECT_EQ(listener.heard.size(), told);
    tree.selectPreviousNode();
    EXPECT_EQ(tree.selectedPath(), String(u"$ITUNES"));
    tree.selectPath(u"$COLLECTION");
    tree.selectPreviousNode();
    EXPECT_EQ(tree.selectedPath(), String(u"$COLLECTION")) << "the first stays too";
    // Expand and collapse from the controls.
    tree.expandOrCollapseSelected(2);
    EXPECT_FALSE(node(u"$COLLECTION")->expanded);
    tree.selectNextNode();
    EXPECT_EQ(tree.selectedPath(), String(u"$PLAYLISTS")) << "a collapsed branch is skipped";
    tree.expandOrCollapseSelected(0);
    EXPECT_TRUE(node(u"$PLAYLISTS")->expanded);
    tree.expandOrCollapseSelected(1);
    EXPECT_TRUE(node(u"$PLAYLISTS")->expanded);
    tree.expandOrCollapseSelected(0);
    EXPECT_FALSE(node(u"$PLAYLISTS")->expanded);
}

// ---- drag and drop --------------------------------------------------------------------------

TEST_F(BrowserStdTreeTest, DropPermissionsFollowTheDraggedMaterialAndTheTargetType)
{
    ASSERT_TRUE(manager->createList(0, u"Friday\\Set", true, {}));
    tree.rebuildPlaylists();
    tree.selectPath(u"$COLLECTION");
    auto files = filesOffer(u"/music/one.wav");
    TreeNodeDragDropData itunes(u"$ITUNES"), music(P({u"$EXPLORER", u"Music Folders"})),
        set(P({u"$PLAYLIST", u"Friday", u"Set"}));
    DuplicateDeckDragDropData deck(1);
    Hcy::UIA::DragDropData foreign(Hcy::UIA::registerDragDataType("Test::Foreign"));
    // No payload stands for a drag of files from outside; otherwise the payload is offered as a
    // drag within the program. Each call makes its own offer, but they all go to the same tree,
    // which keeps its hover state from one to the next.
    auto drag = [&](Hcy::UIA::DragDropData* payload, const String& target) {
        auto offer = payload ? internalOffer(*payload) : filesOffer(u"/music/one.wav");
        return tree.canDropOn(target, offer->event);
    };
    // The answer depends on both ends. A playlist may go on its folder but not on itself, the
    // iTunes node on the collection or Playlists but not on a single playlist, and Music Folders
    // on the collection only. Targets without a node and payloads of an unknown type are refused.
    const struct {
        Hcy::UIA::DragDropData* payload;
        String target;
        bool accepted;
    } cases[] = {
        {nullptr, u"$COLLECTION", true},
        {nullptr, u"$PLAYLISTS", true},
        {nullptr, P({u"$PLAYLISTFOLDER", u"Friday"}), true},
        {nullptr, P({u"$PLAYLIST", u"Friday", u"Set"}), true},
        {nullptr, u"$HISTORY", false},
        {nullptr, u"$RECORDER", false},
        {nullptr, P({u"$PLAYLIST", u"Gone"}), false},
        {&deck, P({u"$PLAYLIST", u"Friday", u"Set"}), true},
        {&set, P({u"$PLAYLIST", u"Friday", u"Set"}), false},
        {&set, P({u"$PLAYLISTFOLDER", u"Friday"}), true},
        {&itunes, u"$COLLECTION", true},
        {&itunes, u"$PLAYLISTS", true},
        {&itunes, P({u"$PLAYLIST", u"Friday", u"Set"}), false},
        {&music, u"$COLLECTION", true},
        {&music, u"$PLAYLISTS", false},
        {&foreign, u"$COLLECTION", false},
    };
    for (const auto& c : cases) EXPECT_EQ(drag(c.payload, c.target), c.accepted) << c.target.size();
    (void)files;
    // A drag with no data at all.
    Hcy::UIA::DragDropEvent empty;
    // The event still gets a reader, over an object that has no format in it, so this checks a
    // drag that offers nothing and not a missing pointer.
    Hcy::UIA::DataObjectReader none(std::make_shared<Hcy::UIA::DETAIL::DirectDataObject>());
    empty.data = &none;
    EXPECT_FALSE(tree.canDropOn(u"$COLLECTION", empty));
    // The Playlists node itself never drops: while it is selected and no
    // node has been hovered yet in this drag, nothing accepts it.
    BrowserStdTree fresh;
    fresh.setTreeOwner(&owner);
    fresh.initControls();
    fresh.selectPath(u"$PLAYLISTS");
    TreeNodeDragDropData playlists(u"$PLAYLISTS");
    auto offer = internalOffer(playlists);
    EXPECT_FALSE(fresh.canDropOn(u"$COLLECTION", offer->event));
    EXPECT_FALSE(fresh.canDropOn(u"$PLAYLISTS", offer->event));
    fresh.teardown();
}

TEST_F(BrowserStdTreeTest, HoveringOneNodeForSeventeenTicksSelectsAndExpandsIt)
{
    ASSERT_TRUE(manager->createList(0, u"Friday\\Set", true, {}));
    tree.rebuildPlaylists();
    tree.selectPath(u"$COLLECTION");
    auto offer = filesOffer(u"/music/one.wav");
    // `canDropOn` is more than a question: it notes which node is under the drag and, once enough
    // ticks have passed, selects and opens it. The ticks do the counting, so both calls are needed
    // in every round.
    auto hover = [&](const String& path) { return tree.canDropOn(path, offer->event); };
    ASSERT_TRUE(hover(u"$PLAYLISTS"));
    for (int i = 0; i < 10; ++i) {
        tree.onTick(false);
        ASSERT_TRUE(hover(u"$PLAYLISTS"));
    }
    // Another node restarts the count.
    ASSERT_TRUE(hover(P({u"$PLAYLISTFOLDER", u"Friday"})));
    // Coming back to Playlists starts from zero. Had the first 10 ticks been kept, the 16 below
    // would make 26 and the node would open too early; it must take the seventeenth tick after
    // this line.
    ASSERT_TRUE(hover(u"$PLAYLISTS"));
    for (int i = 0; i < 16; ++i) {
        tree.onTick(false);
        ASSERT_TRUE(hover(u"$PLAYLISTS"));
        ASSERT_EQ(tree.selectedPath(), String(u"$COLLECTION")) << i;
    }
    tree.onTick(false);
    ASSERT_TRUE(hover(u"$PLAYLISTS"));
    EXPECT_EQ(tree.selectedPath(), String(u"$PLAYLISTS"));
    EXPECT_TRUE(node(u"$PLAYLISTS")->expanded);
    // The lone dash shows that no node is being counted any more once the hover has done its work.
    EXPECT_EQ(tree.dragHoverPath(), String(u"-"));
    // The selected node is never selected again.
    const size_t told = listener.heard.size();
    // 40 further ticks are more than twice the 17 needed, so a second selection would have had
    // time to happen.
    for (int i = 0; i < 40; ++i) {
        tree.onTick(false);
        ASSERT_TRUE(hover(u"$PLAYLISTS"));
    }
    EXPECT_EQ(listener.heard.size(), told);
}

// The platform's drag loop as a test: it keeps what the drag offered and,
// while "the drag runs", hovers the tree's other nodes long enough to open
// one.
class HoveringLoop : public Hcy::UIA::DETAIL::DragLoop {
public:
    // Does the whole drag within the call, so `startDrag` does not return before the hovering is
    // over. The offered path is read back the way a target would read it; if the payload is of
    // another type the cast gives null and `dragged` stays empty.
    int32_t run(std::shared_ptr<Hcy::UIA::DataObject> object, int32_t allowed, const Hcy::UIA::DragImage* image) override
    {
        allowedEffects = allowed;
        if (image && image->picture) {
            imageWidth = image->picture->width();
            hotSpot = {image->hotSpotX, image->hotSpotY};
        }
        Hcy::UIA::DataObjectReader reader(object);
        Hcy::UIA::DragDropEvent event;
        event.data = &reader;
        if (auto* node = dynamic_cast<TreeNodeDragDropData*>(event.getInternalObject(TreeNodeDragDropData::formatId())))
            dragged = node->path;
        if (tree) {
            // The first call makes Playlists the hovered node, so that the ticks in the loop count
            // for it. The loop includes its upper bound and so runs one round more than
            // `kHoverTicks`.
            tree->canDropOn(u"$PLAYLISTS", event);
            for (int i = 0; i <= BrowserStdTree::kHoverTicks; ++i) {
                tree->onTick(false);
                tree->canDropOn(u"$PLAYLISTS", event);
            }
            selectedDuringDrag = tree->selectedPath();
        }
        // The loop reports no drop effect. `startDrag` is expected to return true even so: its
        // result says that a drag was run, not that something was dropped.
        return 0;
    }
    BrowserStdTree* tree = nullptr;
    int32_t allowedEffects = 0, imageWidth = 0;
    std::pair<int32_t, int32_t> hotSpot{0, 0};
    String dragged, selectedDuringDrag;
};

TEST_F(BrowserStdTreeTest, DraggingANodeOffersItsPathAndTheSelectionComesBackAfterwards)
{
    ASSERT_TRUE(manager->createList(0, u"Warm Up", true, {}));
    tree.rebuildPlaylists();
    HoveringLoop loop;
    loop.tree = &tree;
    // The loop is installed for the whole program but lives on this test's stack, so it is taken
    // out again right after the drag. The check in between is an `EXPECT` because an `ASSERT`
    // could return with the pointer still set.
    Hcy::UIA::DETAIL::setDragLoop(&loop);
    tree.selectPath(P({u"$PLAYLIST", u"Warm Up"}));
    EXPECT_TRUE(tree.startDrag());
    Hcy::UIA::DETAIL::setDragLoop(nullptr);
    EXPECT_EQ(loop.dragged, P({u"$PLAYLIST", u"Warm Up"}));
    EXPECT_EQ(loop.allowedEffects, Hcy::UIA::DropEffectCopy | Hcy::UIA::DropEffectLink);
    EXPECT_GT(loop.imageWidth, 0);
    EXPECT_EQ(loop.hotSpot, std::make_pair(20, 13));
    EXPECT_EQ(loop.selectedDuringDrag, String(u"$PLAYLISTS")) << "the hover opened Playlists";
    EXPECT_EQ(tree.selectedPath(), P({u"$PLAYLIST", u"Warm Up"})) << "selected again after the drag";
    // Nothing to drag without a selection, nor from the imported library
    // before it is read.
    tree.selectPath(u"$ITUNES");
    EXPECT_FALSE(tree.startDrag());
    // An empty path clears the selection, which gives the case of nothing to drag.
    tree.selectPath({});
    EXPECT_FALSE(tree.startDrag());
}

TEST_F(BrowserStdTreeTest, DropsCreateMoveOrAddAndRestoreTheSelection)
{
    addArtists({"Nova", "Aura"});
    ASSERT_TRUE(manager->createList(0, u"Friday\\Set", true, {}));
    ASSERT_TRUE(manager->createList(0, u"Warm Up", true, {}));
    tree.rebuildPlaylists();
    tree.selectPath(u"$COLLECTION");
    // What the owner will give for a drag of files: the collection's list with the two tracks
    // added above, which is why "Dropped" must end up with 2 rows.
    owner.dropped = collection;

    // Tracks on Playlists: a new top-level playlist the user names.
    owner.newName = u"Dropped";
    auto files = filesOffer(u"/music/one.wav");
    EXPECT_TRUE(tree.dropOnPath(u"$PLAYLISTS", files->event));
    // The empty folder name means the top level. For a drop on a folder the owner gets the
    // collection's path of it, "Friday", not the tree's path.
    EXPECT_EQ(owner.created, (std::vector<String>{u""}));
    ASSERT_NE(manager->getListByName(u"Dropped"), nullptr);
    EXPECT_EQ(manager->getListByName(u"Dropped")->rowCount(), 2);
    EXPECT_EQ(tree.selectedPath(), String(u"$COLLECTION")) << "restored after the drop";
    // On a folder: in it.
    owner.newName = u"Inside";
    EXPECT_TRUE(tree.dropOnPath(P({u"$PLAYLISTFOLDER", u"Friday"}), files->event));
    EXPECT_EQ(owner.created.back(), String(u"Friday"));
    EXPECT_NE(manager->getListByName(u"Friday\\Inside"), nullptr);
    // The user cancels the name: nothing is added.
    owner.newName.clear();
    EXPECT_FALSE(tree.dropOnPath(u"$PLAYLISTS", files->event));
    EXPECT_EQ(tree.selectedPath(), String(u"$COLLECTION"));

    // A playlist on a folder moves; on another playlist adds its entries.
    TreeNodeDragDropData warmUp(P({u"$PLAYLIST", u"Warm Up"}));
    auto moved = internalOffer(warmUp);
    EXPECT_TRUE(tree.dropOnPath(P({u"$PLAYLISTFOLDER", u"Friday"}), moved->event));
    EXPECT_EQ(owner.moves, (std::vector<std::pair<String, String>>{{u"Warm Up", u"Friday"}}));
    // The target recorded below is this list, the owner's current one. The record is emptied as
    // well, so that the comparison covers this one drop.
    owner.current = manager->getListByName(u"Friday\\Set");
    owner.added.clear();
    EXPECT_TRUE(tree.dropOnPath(P({u"$PLAYLIST", u"Friday", u"Set"}), moved->event));
    // The dragged playlist is passed on as its tree path, whereas the move above was asked for
    // with the collection's path, "Warm Up".
    EXPECT_EQ(owner.added, (std::vector<std::pair<String, String>>{{u"Friday\\Set", P({u"$PLAYLIST", u"Warm Up"})}}));
    EXPECT_EQ(tree.selectedPath(), String(u"$COLLECTION"));
    // Foreign payloads and unknown targets are refused.
    Hcy::UIA::DragDropData foreign(Hcy::UIA::registerDragDataType("Test::Foreign"));
    auto strange = internalOffer(foreign);
    EXPECT_FALSE(tree.dropOnPath(u"$PLAYLISTS", strange->event));
    EXPECT_FALSE(tree.dropOnPath(P({u"$PLAYLIST", u"Gone"}), files->event));
    EXPECT_FALSE(tree.dropOnPath(u"", files->event));
}

TEST_F(BrowserStdTreeTest, ImportedLibraryAndMusicFoldersDropsStartTheirImports)
{
    tree.selectPath(u"$HISTORY");
    // Overrides the two import requests to count them. The comma expressions record the call and
    // then return true, so each drop is taken as carried out.
    struct Importer : Owner {
        bool importMusicFolders() override { return ++music, true; }
        bool importITunesLibrary(bool intoPlaylists) override { return itunes.push_back(intoPlaylists), true; }
        int music = 0;
        std::vector<bool> itunes;
    } importer;
    importer.manager = manager;
    tree.setTreeOwner(&importer);
    // The dragged node is given by its path and there is no list of entries, since an import reads
    // its own source. The target decides the flag: Playlists asks for an import into playlists,
    // the collection does not, hence true and then false.
    EXPECT_TRUE(tree.performDrop(u"$PLAYLISTS", u"$ITUNES", nullptr));
    EXPECT_TRUE(tree.performDrop(u"$COLLECTION", u"$ITUNES", nullptr));
    EXPECT_TRUE(tree.performDrop(u"$COLLECTION", P({u"$EXPLORER", u"Music Folders"}), nullptr));
    EXPECT_EQ(importer.itunes, (std::vector<bool>{true, false}));
    EXPECT_EQ(importer.music, 1);
    EXPECT_EQ(tree.selectedPath(), String(u"$HISTORY"));
    // The importer ends with this test, while the tree lives on until `TearDown`, so the tree has
    // to be given its former owner back first.
    tree.setTreeOwner(&owner);
}

} // namespace
