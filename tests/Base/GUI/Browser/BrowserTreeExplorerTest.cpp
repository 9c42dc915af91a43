// The tree's Explorer branch on real folders of our own and a volume table
// read from a mount table we write: the fixed nodes, music folders and
// drives with their icons, the files nodes stand for, folder reading on the
// folder thread with its loading mark and sorted result, lazy lookups of
// deep paths, collapsing, rebuilding after a settings change, results that
// outlive the tree, and hostile folders.

#include "Base/GUI/Browser/BrowserTreeExplorer.h"

#include "Base/GUI/Browser/BrowserEngine.h"
#include "Base/GUI/Controls/BrowserControls.h"
#include "Base/Settings/SettingValue.h"
#include "Base/Settings/SettingsKeyRegistry.h"
#include "Base/Settings/SettingsStore.h"
#include "libs/gp/FileName.h"
#include "libs/gp/String.h"
#include "libs/gp/Volumes.h"
#include "libs/tkl/TreeControl.h"
#include "tests/support/Eventually.h"
#include "tests/support/GuiThreadJobs.h"
#include "tests/support/HoldPoint.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Hcy::GP::String;
using Hcy::TKL::TreeNode;
using Info = BrowserStdTree::TreeNodeInfo;

// The separator as a one-character string, so that it can be appended to or joined with String
// parts. Node names may hold slashes, because a drive's name is its whole mount path, so a slash
// could not do this job.
const String kSep(1, BrowserStdTree::kSeparator);

// Goes through pathFromNative instead of a plain UTF-8 decode, so that a file name with invalid
// bytes keeps a form that can be turned back into the same folder; the hostile-folder test relies
// on this.
String W(const std::string& utf8) { return Hcy::GP::pathFromNative(utf8); }
String P(std::initializer_list<String> parts)
{
    // A separator goes in before a part once something has been written, so P({u"$EXPLORER",
    // u"Desktop"}) holds exactly one. A part may itself be a joined path, which is how P({drive(),
    // u"a"}) extends the drive's path by one level.
    String out;
    for (const String& part : parts) {
        if (!out.empty()) out += kSep;
        out += part;
    }
    return out;
}

// The smallest engine the tree can be given: every part is null except the settings store, from
// which the tree takes its music folders.
class Engine : public BrowserEngine {
public:
    IAppBase* browserAppBase() override { return nullptr; }
    ControlManager* browserControls() override { return nullptr; }
    SmartPtr<ContentCollectionMgr> browserCollection() override { return nullptr; }
    ContentListAccessorBase* browserListAccessor() override { return nullptr; }
    SettingsStore* browserSettings() override { return &settings; }
    CallbackSink* browserEngineSinks() override { return nullptr; }
    LayoutManager* browserLayouts() override { return nullptr; }
    SettingsStore settings;
};

// Stands in for the owner of the tree and records each file the tree asks it to open, in call
// order, so that a test can compare the whole sequence.
class Owner : public BrowserTreeOwner {
public:
    SmartPtr<ContentCollectionMgr> treeCollection() override { return nullptr; }
    bool loadExplorerFolder(const Hcy::GP::FileName& file, bool force) override
    {
        opened.push_back(file.fullPath());
        (void)force;
        return true;
    }
    std::vector<String> opened;
};

void touch(const fs::path& file)
{
    // Makes missing parents first, because opening a stream creates no folders. The temporary
    // stream closes at the end of its statement, so the file is complete before the caller goes on
    // to read the folder.
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "x";
}

// Each test gets a built tree over a temporary folder and a volume list of its own. Folder reading
// runs on another thread, but its results reach the tree only when jobs.run() is called, so a test
// decides when nodes may change.
class ExplorerBranch : public ::testing::Test {
protected:
    void SetUp() override
    {
        initSettingsRegistry();
        fs::create_directories(dir / "drive");
        fs::create_directories(dir / "net");
        fs::create_directories(dir / "stick");
        fs::create_directories(dir / "musicA");
        fs::create_directories(dir / "musicB");
        // The root, a network mount and a stick that is also a music folder.
        dir.write("mountinfo", "1 0 0:50 / / rw - overlay overlay rw\n"
                               "2 1 0:60 / " + (dir / "drive").string() + " rw - ext4 /dev/zz1 rw\n"
                               "3 1 0:61 / " + (dir / "net").string() + " rw - nfs4 s:/a rw\n"
                               "4 1 0:62 / " + (dir / "stick").string() + " rw - ext4 /dev/zz2 rw\n");
        // With udev off and a sysfs folder that is never created, the volumes come from the
        // written mount table and not from the machine that runs the test. The sources must be set
        // before startVolumes reads them.
        Hcy::GP::VolumeSources sources;
        sources.mountInfoPath = (dir / "mountinfo").string();
        sources.sysfsRoot = (dir / "sys").string();
        sources.useUdev = false;
        Hcy::GP::setVolumeSources(sources);
        ASSERT_TRUE(Hcy::GP::startVolumes());
        // Four entries but three folders: the third is musicA again with a trailing slash, and the
        // fourth is also a mounted volume. The list has to be in the store before initControls
        // builds the branch from it.
        setMusic({path("musicA"), path("musicB"), path("musicA") + u"/", path("stick")});
        tree.setSize(Hcy::TKL::Size{220, 400});
        tree.setContext(&engine, nullptr);
        tree.setTreeOwner(&owner);
        // The desk, arch and demo folders are not created here. Their nodes appear all the same,
        // and a test that wants to open one makes the folder itself.
        tree.setExplorerFolders(path("desk") + u"/", path("arch") + u"/", path("demo") + u"/");
        tree.initControls();
        ASSERT_NE(tree.treeControl(), nullptr);
    }
    void TearDown() override
    {
        // The tree goes first, while the volumes and the engine it uses are still there. The
        // observer belongs to the reader class and not to one tree, so leaving it set would carry
        // references to this test's locals into the next one.
        tree.teardown();
        BrowserExplorerReader::setEntryObserver(nullptr);
        Hcy::GP::stopVolumes();
        Hcy::GP::setVolumeSources(Hcy::GP::VolumeSources{});
    }
    // Gives the path without a trailing slash, the way drives and music folders are named in the
    // tree. The file a folder node stands for ends in a slash, so expectations add it.
    String path(const std::string& leaf) const { return W((dir / leaf).string()); }
    void setMusic(const std::vector<String>& folders)
    {
        // Fills the engine's store and nothing more; a tree that is already built learns of new
        // folders through applySettings.
        engine.settings.setValue("Browser.Dir.Music", SettingValue(folders), true);
    }
    String drive() const { return P({u"$EXPLORER", path("drive")}); }
    // Looks among the nodes that exist now and reads no folder, so it gives null for a path that
    // is not built or has been collapsed away. tree.findInfo is the lookup that reads folders on
    // its way.
    TreeNode* node(const String& p) { return tree.findNode(p); }
    // The path must name a node that is already there, since the lookup's result is passed on
    // unchecked.
    void expand(const String& p) { tree.treeControl()->expandNode(node(p)); }
    // Delivers the folder thread's results until the node shows its name
    // again (bounded).
    bool loaded(const String& p)
    {
        // The node is looked up anew each round because a delivered result can replace nodes.
        // Equal texts mean that the loading mark is gone, which also holds for a node that was
        // never asked to load, so the call belongs after an expand or a findInfo.
        return TestSupport::eventually([&] {
            jobs.run();
            TreeNode* n = node(p);
            return n && n->shownText() == n->text();
        });
    }
    std::vector<String> names(const String& p)
    {
        // A missing node gives an empty list, just like a node without children. Tests that expect
        // an empty list therefore also wait for the node or look it up.
        std::vector<String> out;
        if (TreeNode* n = node(p))
            for (const TreeNode* child : n->children()) out.push_back(child->text());
        return out;
    }
    String fileOf(const String& p)
    {
        String out;
        EXPECT_TRUE(tree.filePathOfNode(node(p), out)) << Hcy::GP::toUtf8(p);
        return out;
    }

    // Members are destroyed in reverse order, so the tree, declared last, goes before the owner,
    // the engine, the job queue and the folder it works with. Keep it last.
    TestSupport::TempDir dir;
    TestSupport::GuiThreadJobs jobs;
    Engine engine;
    Owner owner;
    BrowserStdTree tree;
};

// ---- structure ------------------------------------------------------------------------------

TEST_F(ExplorerBranch, FixedNodesMusicFoldersAndDrivesInOrderWithTheirTypesAndIcons)
{
    struct Row {
        String name;
        int32_t type, open, closed;
    };
    // Each row gives type, open frame and closed frame. Fixed nodes come first and volumes follow
    // in mount-table order; the network mount differs from the local drives by its icon alone.
    const std::vector<Row> top = {{u"Demo Content", 15, 35, 36}, {u"Music Folders", 18, 15, 15},
                                  {u"Desktop", 15, 14, 14},      {u"Archive", 15, 10, 9},
                                  {u"/", 15, 6, 6},              {path("drive"), 15, 6, 6},
                                  {path("net"), 15, 7, 7}};
    const TreeNode* explorer = node(u"$EXPLORER");
    // Stops the test on a wrong count, because the loop below indexes both lists by the same
    // number.
    ASSERT_EQ(explorer->children().size(), top.size()) << "the stick is listed under Music Folders only";
    for (size_t i = 0; i < top.size(); ++i) {
        const TreeNode* n = explorer->children()[i];
        const Info* info = BrowserStdTree::infoOf(n);
        EXPECT_EQ(n->text(), top[i].name) << i;
        EXPECT_EQ(info->type, top[i].type) << i;
        EXPECT_EQ(n->openIconFrame, top[i].open) << i;
        EXPECT_EQ(n->iconFrame, top[i].closed) << i;
        EXPECT_EQ(info->treePath, P({u"$EXPLORER", top[i].name})) << i;
    }
    // The repeated folder ("musicA/") gets no second node.
    EXPECT_EQ(names(P({u"$EXPLORER", u"Music Folders"})),
              (std::vector<String>{path("musicA"), path("musicB"), path("stick")}));
    for (const TreeNode* n : node(P({u"$EXPLORER", u"Music Folders"}))->children()) {
        EXPECT_EQ(n->openIconFrame, 15);
        EXPECT_EQ(n->iconFrame, 15);
    }

    // Kinds are checked directly because the mount table gives just a few of them. 3 combines the
    // bits of 1 and 2 and gets 255, as does 128, while 32 and 64 have a row of their own with -1.
    const struct {
        uint32_t kind;
        int32_t icon;
    } kinds[] = {{0, 4}, {4, 4}, {8, 4}, {1, 6}, {2, 5}, {16, 7}, {32, -1}, {64, -1}, {3, 255}, {128, 255}};
    for (const auto& k : kinds) EXPECT_EQ(BrowserExplorerReader::driveIcon(k.kind), k.icon) << k.kind;
}

// A stick plugged in and a network share gone: the drives' nodes follow the
// volume list; a music folder read before stays read and open.
TEST_F(ExplorerBranch, AVolumeChangeAddsAndRemovesOnlyTheDrivesNodes)
{
    const String music = P({u"$EXPLORER", u"Music Folders", path("musicB")});
    fs::create_directories(dir / "musicB" / "inner");
    expand(P({u"$EXPLORER", u"Music Folders"}));
    expand(music);
    ASSERT_TRUE(loaded(music));
    ASSERT_EQ(names(music), std::vector<String>{u"inner"});
    // The pointer is kept to compare identity later: a node that was removed and made again under
    // the same name would have passed a comparison by text.
    const TreeNode* driveNode = node(drive());
    fs::create_directories(dir / "usb");
    dir.write("mountinfo", "1 0 0:50 / / rw - overlay overlay rw\n"
                           "2 1 0:60 / " + (dir / "drive").string() + " rw - ext4 /dev/zz1 rw\n"
                           "4 1 0:62 / " + (dir / "stick").string() + " rw - ext4 /dev/zz2 rw\n"
                           "5 1 0:63 / " + (dir / "usb").string() + " rw - vfat /dev/zz3 rw\n");
    // The list has to be fresh before onVolumesChanged, which brings the drive nodes into line
    // with it. The new table drops "net" and adds "usb"; "stick" is still mounted but stays out of
    // the drives because it is a music folder.
    ASSERT_TRUE(Hcy::GP::rescanVolumes());
    tree.onVolumesChanged(0, 0);
    std::vector<String> top;
    for (const TreeNode* n : node(u"$EXPLORER")->children()) top.push_back(n->text());
    EXPECT_EQ(top, (std::vector<String>{u"Demo Content", u"Music Folders", u"Desktop", u"Archive", u"/", path("drive"),
                                        path("usb")}));
    EXPECT_EQ(node(P({u"$EXPLORER", path("net")})), nullptr) << "the share's path is forgotten";
    EXPECT_NE(node(P({u"$EXPLORER", path("usb")})), nullptr);
    EXPECT_EQ(node(drive()), driveNode) << "a drive still there keeps its node";
    EXPECT_EQ(names(music), std::vector<String>{u"inner"}) << "what was read stays";
    // Nothing changed: nothing is made again.
    tree.onVolumesChanged(0, 0);
    EXPECT_EQ(node(drive()), driveNode);
}

TEST_F(ExplorerBranch, EveryNodeStandsForItsOwnFileEvenWithARepeatedMusicFolder)
{
    fs::create_directories(dir / "musicB" / "House");
    touch(dir / "musicB" / "Set.kxl");
    touch(dir / "musicB" / "Live.kxm");
    fs::create_directories(dir / "drive" / "deep");
    fs::create_directories(dir / "desk" / "inbox");
    const String musicB = P({u"$EXPLORER", u"Music Folders", path("musicB")});
    expand(musicB);
    ASSERT_TRUE(loaded(musicB));
    expand(drive());
    ASSERT_TRUE(loaded(drive()));
    expand(P({u"$EXPLORER", u"Desktop"}));
    ASSERT_TRUE(loaded(P({u"$EXPLORER", u"Desktop"})));

    // A node's path begins with a root that depends on its type: folders use $EXPLORER, .kxl files
    // $EXPLORERPLAYLIST and .kxm files $EXPLORERMIX. The extension is cut from the node's name, so
    // musicB/Set.kxl is found as "Set" and must map back to the full file name.
    const struct {
        String treePath;
        String file;
    } rows[] = {
        // The entry after the repeated one still maps to its own folder.
        {P({musicB, u"House"}), path("musicB") + u"/House/"},
        {P({u"$EXPLORERPLAYLIST", u"Music Folders", path("musicB"), u"Set"}), path("musicB") + u"/Set.kxl"},
        {P({u"$EXPLORERMIX", u"Music Folders", path("musicB"), u"Live"}), path("musicB") + u"/Live.kxm"},
        {P({u"$EXPLORER", u"Music Folders", path("stick")}), path("stick") + u"/"},
        {P({drive(), u"deep"}), path("drive") + u"/deep/"},
        {P({u"$EXPLORER", u"/"}), u"/"},
        {P({u"$EXPLORER", u"Desktop", u"inbox"}), path("desk") + u"/inbox/"},
        {P({u"$EXPLORER", u"Archive"}), path("arch") + u"/"},
        {P({u"$EXPLORER", u"Demo Content"}), path("demo") + u"/"},
    };
    for (const auto& row : rows) {
        ASSERT_NE(node(row.treePath), nullptr) << Hcy::GP::toUtf8(row.treePath);
        EXPECT_EQ(fileOf(row.treePath), row.file) << Hcy::GP::toUtf8(row.treePath);
    }
    // A grouping node such as Music Folders, or the branch's own root, has no single folder behind
    // it, so the call reports false instead of giving a path.
    String none;
    EXPECT_FALSE(tree.filePathOfNode(node(P({u"$EXPLORER", u"Music Folders"})), none));
    EXPECT_FALSE(tree.filePathOfNode(node(u"$EXPLORER"), none));
    EXPECT_FALSE(tree.filePathOfNode(node(u"$PLAYLISTS"), none));

    // Selecting opens the node's file in the owner's list.
    tree.selectPath(P({u"$EXPLORERPLAYLIST", u"Music Folders", path("musicB"), u"Set"}));
    tree.selectPath(P({musicB, u"House"}));
    EXPECT_EQ(owner.opened, (std::vector<String>{path("musicB") + u"/Set.kxl", path("musicB") + u"/House/"}));
    Hcy::GP::FileName folder;
    EXPECT_TRUE(tree.getFolderOfPath(P({musicB, u"House"}), folder));
    EXPECT_EQ(folder.fullPath(), path("musicB") + u"/House/");
    EXPECT_FALSE(tree.getFolderOfPath(P({u"$EXPLORER", u"nowhere"}), folder));
}

// ---- reading folders ------------------------------------------------------------------------

TEST_F(ExplorerBranch, ExpandingShowsTheLoadingMarkThenSortedFoldersBeforeSortedFiles)
{
    const fs::path d = dir / "drive";
    // The folders differ in content so that their icons do: Alpha and beta are empty and get
    // frames 2 and 3, while gamma with a subfolder and delta with a playlist get 10 and 9.
    for (const char* leaf : {"beta", "Alpha", "gamma/inner", "delta"}) fs::create_directories(d / leaf);
    touch(d / "delta" / "list.kxl");
    // Three of these must not show up: song.mp3 has another extension, odd.KXL differs in case,
    // and .kxl has no name in front of the extension.
    for (const char* leaf : {"b.kxl", "A.kxm", "C.kxl", "song.mp3", "odd.KXL", ".kxl"}) touch(d / leaf);

    expand(drive());
    // This cannot race with the folder thread. Even if the reading is already done, its result
    // waits until jobs.run() is called inside loaded().
    EXPECT_EQ(node(drive())->shownText(), path("drive") + u" (loading SubDir)");
    ASSERT_TRUE(loaded(drive()));
    struct Row {
        String name;
        int32_t type, open, closed;
    };
    // Sorting ignores case within each group: "Alpha" stands before "beta", and the mix "A" before
    // the playlist "b". Folders and files are not mixed, so "gamma" still comes before "A".
    const std::vector<Row> rows = {{u"Alpha", 15, 2, 3}, {u"beta", 15, 2, 3},  {u"delta", 15, 10, 9},
                                   {u"gamma", 15, 10, 9}, {u"A", 17, 22, 22}, {u"b", 16, 0, 0},
                                   {u"C", 16, 0, 0}};
    const TreeNode* n = node(drive());
    ASSERT_EQ(n->children().size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        const TreeNode* child = n->children()[i];
        EXPECT_EQ(child->text(), rows[i].name) << i;
        EXPECT_EQ(BrowserStdTree::infoOf(child)->type, rows[i].type) << i;
        EXPECT_EQ(child->openIconFrame, rows[i].open) << i;
        EXPECT_EQ(child->iconFrame, rows[i].closed) << i;
    }
    // The thread ends once the list is empty.
    EXPECT_TRUE(TestSupport::eventually([&] { return tree.explorerReader()->requests().isFinished(); }));

    // Collapsing drops the children; without mix files they are not read.
    tree.treeControl()->collapseAll(node(drive()));
    EXPECT_TRUE(node(drive())->children().empty());
    EXPECT_EQ(node(P({drive(), u"Alpha"})), nullptr);
    // Changed while the drive is closed, so the next expansion reads under the new setting. "A",
    // the one .kxm file, drops out and the order of the others stays the same.
    tree.setShowMixFiles(false);
    expand(drive());
    ASSERT_TRUE(loaded(drive()));
    EXPECT_EQ(names(drive()), (std::vector<String>{u"Alpha", u"beta", u"delta", u"gamma", u"b", u"C"}));
}

TEST_F(ExplorerBranch, ADeepPathReadsTheFoldersAboveAtOnceAndQueuesItsOwn)
{
    fs::create_directories(dir / "drive" / "a" / "b" / "c" / "d");
    const String c = P({drive(), u"a", u"b", u"c"});
    // Unlike findNode, this builds the missing levels during the call, so the names checked below
    // are there without any jobs.run().
    const Info* info = tree.findInfo(c, false);
    ASSERT_NE(info, nullptr);
    // The drive and "a" were read here; "b" holds "c" too, "c" itself waits
    // for the folder thread.
    EXPECT_EQ(names(drive()), (std::vector<String>{u"a"}));
    EXPECT_EQ(names(P({drive(), u"a"})), (std::vector<String>{u"b"}));
    EXPECT_EQ(names(P({drive(), u"a", u"b"})), (std::vector<String>{u"c"}));
    EXPECT_EQ(node(c)->shownText(), u"c (loading SubDir)");
    ASSERT_TRUE(loaded(c));
    EXPECT_EQ(names(c), (std::vector<String>{u"d"}));

    // Selecting a saved path whose branch was never built reveals and
    // selects it.
    fs::create_directories(dir / "net" / "x" / "y");
    // Nothing under "net" has been expanded, so selecting has to build "x" and "y" on the way.
    const String y = P({u"$EXPLORER", path("net"), u"x", u"y"});
    tree.selectPath(y);
    EXPECT_EQ(tree.selectedPath(), y);
    EXPECT_EQ(tree.selectedType(), 15);
    ASSERT_NE(node(y), nullptr);
    EXPECT_TRUE(node(y)->selected);
    // A path whose folders do not exist stays unknown.
    EXPECT_EQ(tree.findInfo(P({drive(), u"a", u"missing", u"z"}), false), nullptr);
}

// Every node below a folder, depth first.
void collectBelow(const TreeNode* top, std::vector<const TreeNode*>& out)
{
    for (const TreeNode* child : top->children()) {
        out.push_back(child);
        collectBelow(child, out);
    }
}

TEST_F(ExplorerBranch, DeepNodesKeepTheirPathsAcrossReadsAndGiveBackTheirEntries)
{
    const fs::path d = dir / "drive";
    // Together with the files below this makes ten nodes under the drive: the folders a, b, c, d,
    // e and f, and the playlists and mixes top, mid, deep and deepest.
    for (const char* leaf : {"a/b/c/d", "a/b/e", "a/f"}) fs::create_directories(d / leaf);
    for (const char* leaf : {"a/top.kxl", "a/b/mid.kxm", "a/b/c/deep.kxl", "a/b/c/d/deepest.kxl"}) touch(d / leaf);
    const String deepest = P({drive(), u"a", u"b", u"c", u"d"});
    // Reads the levels above "d" at once and queues "d" itself, so the wait that follows is needed
    // before "deepest" exists.
    ASSERT_NE(tree.findInfo(deepest, false), nullptr);
    ASSERT_TRUE(loaded(deepest));

    // A path made from the names up to the Explorer node, independently of
    // how the tree makes it, and the file the node stands for.
    auto expectedPath = [&](const TreeNode* n) {
        // Names are gathered from the node upwards and then joined backwards. The Explorer node's
        // own name is left out because the prefix for the node's type takes its place: "mid" gives
        // $EXPLORERMIX, then the drive, "a", "b" and "mid".
        std::vector<String> parts;
        for (const TreeNode* at = n; at && at != node(u"$EXPLORER"); at = at->parent()) parts.push_back(at->text());
        String out = BrowserNodeType::prefixOf(BrowserStdTree::infoOf(n)->type);
        for (auto part = parts.rbegin(); part != parts.rend(); ++part) out += kSep + *part;
        return out;
    };
    auto checkAll = [&](const char* when) -> size_t {
        std::vector<const TreeNode*> below;
        collectBelow(node(drive()), below);
        for (const TreeNode* n : below) {
            const Info* info = BrowserStdTree::infoOf(n);
            EXPECT_NE(info, nullptr) << when;
            // A failed EXPECT does not end the function, so a node without info has to be skipped
            // before it is used.
            if (!info) continue;
            const String want = expectedPath(n);
            EXPECT_EQ(info->treePath, want) << when;
            // Checks the other direction too: the path must lead back to this very node, which
            // would fail if two nodes shared one entry.
            EXPECT_EQ(tree.findNode(want), n) << when << " " << Hcy::GP::toUtf8(want);
            String file;
            EXPECT_TRUE(tree.filePathOfNode(n, file));
            EXPECT_TRUE(fs::exists(Hcy::GP::pathToNative(file))) << when << " " << Hcy::GP::toUtf8(file);
        }
        return below.size();
    };
    const size_t shown = checkAll("first read");
    EXPECT_EQ(shown, 10u);
    EXPECT_NE(node(P({u"$EXPLORERMIX", path("drive"), u"a", u"b", u"mid"})), nullptr);
    // Counts the entries of the whole tree, fixed nodes included, so the checks below compare
    // differences and not absolute numbers.
    const size_t full = tree.registeredCount();

    // Reading the drive again gives back every entry below it and makes the
    // same paths; "a" was open and comes back open, "f" stays closed.
    expand(P({drive(), u"a"}));
    ASSERT_TRUE(loaded(P({drive(), u"a"})));
    tree.removeChildren(node(drive()), 1);
    // The ten entries below the drive are gone and the drive's own is kept. An entry left behind
    // would make this count too high.
    EXPECT_EQ(tree.registeredCount(), full - shown);
    EXPECT_EQ(node(P({drive(), u"a"})), nullptr);
    // Reads the drive within the call, so "a" is there right after it. The content of the reopened
    // "a" comes from the folder thread and has to be waited for.
    ASSERT_TRUE(tree.loadFolderNow(drive()));
    ASSERT_NE(node(P({drive(), u"a"})), nullptr);
    EXPECT_TRUE(node(P({drive(), u"a"}))->expanded);
    ASSERT_TRUE(loaded(P({drive(), u"a"})));
    EXPECT_EQ(names(P({drive(), u"a"})), (std::vector<String>{u"b", u"f", u"top"}));
    EXPECT_FALSE(node(P({drive(), u"a", u"f"}))->expanded);
    // The deeper levels are built again as in the first read; without this the two counts could
    // not match.
    ASSERT_NE(tree.findInfo(deepest, false), nullptr);
    ASSERT_TRUE(loaded(deepest));
    EXPECT_EQ(checkAll("read again"), shown);
    EXPECT_EQ(tree.registeredCount(), full);
}

TEST_F(ExplorerBranch, ChangedMusicFoldersRebuildTheBranchAndOpenFoldersAreReadAgain)
{
    fs::create_directories(dir / "musicA" / "Techno");
    const String musicA = P({u"$EXPLORER", u"Music Folders", path("musicA")});
    expand(musicA);
    ASSERT_TRUE(loaded(musicA));
    ASSERT_EQ(names(musicA), (std::vector<String>{u"Techno"}));

    // Made after musicA was read, so it can appear only if the rebuilt branch reads the open
    // folder again.
    fs::create_directories(dir / "musicA" / "Ambient");
    SettingsStore applied;
    // Reverses the order and leaves out the stick, so one change tests the order of the nodes, the
    // removal of one and its return among the drives.
    applied.setValue("Browser.Dir.Music", SettingValue(std::vector<String>{path("musicB"), path("musicA")}), true);
    tree.applySettings(applied);
    EXPECT_EQ(names(P({u"$EXPLORER", u"Music Folders"})), (std::vector<String>{path("musicB"), path("musicA")}));
    // The stick is a drive again now that it is no music folder.
    EXPECT_NE(node(P({u"$EXPLORER", path("stick")})), nullptr);
    ASSERT_TRUE(node(musicA)->expanded);
    ASSERT_TRUE(loaded(musicA));
    EXPECT_EQ(names(musicA), (std::vector<String>{u"Ambient", u"Techno"}));
    EXPECT_EQ(fileOf(P({musicA, u"Ambient"})), path("musicA") + u"/Ambient/");

    // A store without the key changes nothing.
    const size_t before = tree.registeredCount();
    tree.applySettings(SettingsStore());
    EXPECT_EQ(tree.registeredCount(), before);
}

TEST_F(ExplorerBranch, ThePreferencesReachEveryBuiltTreeAndNoTornDownOne)
{
    // This tree and the fixture's are both built when the settings arrive, and one call on the
    // class has to reach them both. "gone" has been built as well but torn down before that.
    BrowserStdTree second;
    second.setSize(Hcy::TKL::Size{220, 400});
    second.initControls();
    BrowserStdTree gone;
    gone.setSize(Hcy::TKL::Size{220, 400});
    gone.initControls();
    gone.teardown();
    SettingsStore applied;
    applied.setValue("Browser.Dir.Music", SettingValue(std::vector<String>{path("musicB")}), true);
    BrowserStdTree::applySettingsToBuiltTrees(applied);
    const String folders = P({u"$EXPLORER", u"Music Folders"});
    EXPECT_EQ(names(folders), (std::vector<String>{path("musicB")}));
    EXPECT_EQ(second.findNode(P({folders, path("musicB")})) != nullptr, true);
    // A torn-down tree that was still reached would have built its nodes again and registered
    // entries.
    EXPECT_EQ(gone.registeredCount(), 0u);
}

// ---- lifetime -------------------------------------------------------------------------------

TEST_F(ExplorerBranch, AResultStillQueuedWhenTheTreeGoesIsDroppedUnrun)
{
    fs::create_directories(dir / "drive" / "old");
    // No jobs.run() follows until the tree has been rebuilt, so the result stays in the queue
    // across the teardown.
    expand(drive());
    // The thread has read the folder and queued its result, not yet run.
    ASSERT_TRUE(TestSupport::eventually([&] { return tree.explorerReader()->requests().isFinished(); }));
    // Closed, so the new tree does not read it again.
    tree.treeControl()->collapseAll(node(drive()));
    tree.teardown();
    // The same object is built again, so checking that the tree is alive would not be enough to
    // refuse the old result. The drive's node exists under its former path and would take "old" as
    // a child.
    tree.initControls();
    ASSERT_NE(node(drive()), nullptr);
    jobs.run();
    EXPECT_TRUE(names(drive()).empty()) << "the old tree's result filled the new one";

    // A tree destroyed with a result queued: the call is dropped.
    auto gone = std::make_unique<BrowserStdTree>();
    gone->setSize(Hcy::TKL::Size{220, 400});
    gone->setContext(&engine, nullptr);
    gone->initControls();
    fs::create_directories(dir / "net" / "n");
    gone->treeControl()->expandNode(gone->findNode(P({u"$EXPLORER", path("net")})));
    ASSERT_TRUE(TestSupport::eventually([&] { return gone->explorerReader()->requests().isFinished(); }));
    // Destroys the tree with the result still queued; the run that follows must not touch it.
    gone.reset();
    EXPECT_NO_FATAL_FAILURE(jobs.run());
}

TEST_F(ExplorerBranch, TicksGoOnWhileTheFolderThreadIsHeldInALargeFolder)
{
    const fs::path big = dir / "drive" / "big";
    fs::create_directories(big);
    for (int i = 0; i < 20000; ++i) {
        char name[32];
        // Files are written from t19999 down to t00000, so the order of creation cannot pass for
        // sorted output. The numbers are padded with zeros, which makes text order and number
        // order the same.
        std::snprintf(name, sizeof name, "t%05d.kxl", 19999 - i);
        std::ofstream(big / name);
    }
    TestSupport::HoldPoint hold;
    // Stops the folder thread about halfway through the 20000 files. Reading the drive itself
    // stays far below the limit, as it holds just the one folder, so that load can finish first.
    BrowserExplorerReader::setEntryObserver([&](size_t entries) {
        if (entries >= 10000) hold.holdHere();
    });
    expand(drive());
    ASSERT_TRUE(loaded(drive()));
    const String bigPath = P({drive(), u"big"});
    expand(bigPath);
    // Waits until the thread really stands in the observer; otherwise the rounds below might run
    // before the reading has begun and prove nothing.
    ASSERT_TRUE(hold.waitHeld());
    // The GUI thread never waits for the reading: ticks, other expansions
    // and deliveries go on while it is held.
    for (int tick = 0; tick < 200; ++tick) {
        tree.onTick(true);
        jobs.run();
    }
    EXPECT_EQ(node(bigPath)->shownText(), u"big (loading SubDir)");
    hold.release();
    ASSERT_TRUE(loaded(bigPath));
    const std::vector<String> shown = names(bigPath);
    ASSERT_EQ(shown.size(), 20000u);
    EXPECT_EQ(shown.front(), u"t00000");
    EXPECT_EQ(shown.back(), u"t19999");
}

// ---- bad input ------------------------------------------------------------------------------

// Drops the file-permission overrides of the calling thread (the tests may
// run as root, who reads mode-000 folders) for the scope; threads started
// meanwhile inherit the reduced set.
class WithoutPermissionOverride {
public:
    WithoutPermissionOverride()
    {
        // The kernel checks the version before it fills the data, and version 3 splits the sets
        // over two structures, hence the arrays of two. The header's pid stays 0, which means the
        // calling thread.
        m_header.version = _LINUX_CAPABILITY_VERSION_3;
        m_ok = syscall(SYS_capget, &m_header, m_saved) == 0;
        if (!m_ok) return;
        __user_cap_data_struct reduced[2] = {m_saved[0], m_saved[1]};
        // Both capabilities have numbers below 32 and so lie in the first structure. Only the
        // effective set is reduced; the permitted set keeps them, without which the destructor
        // could not raise them again.
        reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        m_ok = syscall(SYS_capset, &m_header, reduced) == 0;
    }
    ~WithoutPermissionOverride()
    {
        if (m_ok) syscall(SYS_capset, &m_header, m_saved);
    }

private:
    __user_cap_header_struct m_header{};
    __user_cap_data_struct m_saved[2]{};
    // True once the reduced set is in force. If reading or setting fails it stays false, and the
    // destructor then leaves the thread's capabilities alone.
    bool m_ok = false;
};

TEST_F(ExplorerBranch, HostileFoldersYieldWhatCanBeShownAndNeverHang)
{
    const fs::path d = dir / "drive";
    fs::create_directories(d / "locked" / "inside");
    // Taken away after "inside" was made, since nothing can be created in the folder afterwards.
    fs::permissions(d / "locked", fs::perms::none);
    fs::create_directories(d / "loops");
    // A relative target is resolved from the folder that holds the link, so "." is "loops" itself
    // and "here" can be opened without end. "self" resolves to nothing but itself, and "dangling"
    // to a name that does not exist.
    fs::create_symlink(".", d / "loops" / "here");
    fs::create_symlink("self", d / "loops" / "self");
    fs::create_symlink("nowhere", d / "loops" / "dangling");
    const std::string badUtf8 = "bad\xff\xfe";
    fs::create_directories(d / badUtf8 / "kept");
    fs::create_directories(d / "two\nlines");
    fs::create_directories(d / "bell\x07name");
    touch(d / "bell\x07list.kxl");

    // Has to come before the first expand, so that the folder thread starts with the reduced set
    // and "locked" is unreadable to it even when the tests run as root.
    WithoutPermissionOverride unprivileged;
    expand(drive());
    ASSERT_TRUE(loaded(drive()));
    // The name with the path separator cannot be named by a path: left out.
    EXPECT_EQ(names(drive()), (std::vector<String>{W(badUtf8), u"locked", u"loops", u"two\nlines"}));

    const struct {
        String leaf;
        std::vector<String> children;
    } rows[] = {
        // Invalid UTF-8 round-trips to the folder it came from.
        {W(badUtf8), {u"kept"}},
        {u"two\nlines", {}},
        // A link to its own folder is a folder; one to itself is nothing.
        {u"loops", {u"here"}},
        {u"locked", {}},
    };
    for (const auto& row : rows) {
        const String p = P({drive(), row.leaf});
        expand(p);
        ASSERT_TRUE(loaded(p)) << Hcy::GP::toUtf8(row.leaf);
        EXPECT_EQ(names(p), row.children) << Hcy::GP::toUtf8(row.leaf);
    }
    // The loop reads again and again as far as the user opens it.
    const String loop = P({drive(), u"loops", u"here", u"here"});
    ASSERT_NE(tree.findInfo(loop, false), nullptr);
    ASSERT_TRUE(loaded(loop));
    EXPECT_EQ(names(loop), (std::vector<String>{u"here"}));
    // Gives the owner access again, so that the temporary folder can be cleared away.
    fs::permissions(d / "locked", fs::perms::owner_all);
}

TEST_F(ExplorerBranch, AFolderRemovedOrUnmountedWhileItsRequestWaitsShowsNothingAndLosesItsMark)
{
    const fs::path big = dir / "drive" / "big";
    fs::create_directories(big);
    // Even numbers become .kxl and odd ones .wav, so at most 1024 of the 2048 files can ever be
    // shown.
    for (int i = 0; i < 2048; ++i) std::ofstream(big / ("f" + std::to_string(i) + (i % 2 ? ".wav" : ".kxl")));
    fs::create_directories(dir / "drive" / "soon" / "gone");
    fs::create_directories(dir / "net" / "share");
    expand(drive());
    ASSERT_TRUE(loaded(drive()));

    TestSupport::HoldPoint hold;
    // Set after the drive has been read, so the first reading to be held is that of "big", at its
    // first reported entry.
    BrowserExplorerReader::setEntryObserver([&](size_t) { hold.holdHere(); });
    expand(P({drive(), u"big"}));
    ASSERT_TRUE(hold.waitHeld());
    const String soon = P({drive(), u"soon"});
    expand(soon);
    expand(P({u"$EXPLORER", path("net")}));
    // "big" has already been taken from the list and is being read; "soon" and "net" wait behind
    // it. Their folders are thus removed before the thread gets to them.
    EXPECT_EQ(tree.explorerReader()->requests().pendingCount(), 2u);
    fs::remove_all(dir / "drive" / "soon");
    fs::remove_all(dir / "net");
    // The folder being read goes too, in the middle of its reading.
    fs::remove_all(big);
    hold.release();
    // What was read before it went is shown, nothing else, and the mark
    // goes.
    ASSERT_TRUE(loaded(P({drive(), u"big"})));
    // How many entries the thread still gets after the removal is not fixed, so the checks set an
    // upper bound and look at each name instead of expecting an exact list.
    const std::vector<String> read = names(P({drive(), u"big"}));
    EXPECT_LE(read.size(), 1024u);
    for (const String& name : read) {
        // Searching backwards from position 0 tests whether the name starts with "f". It must hold
        // before stoi reads the rest, as in "f12", where 12 is even and so a .kxl file.
        ASSERT_EQ(name.rfind(u"f", 0), 0u);
        EXPECT_EQ(std::stoi(Hcy::GP::toUtf8(name.substr(1))) % 2, 0) << "only the playlist files";
    }
    // These two were gone before their turn. Their requests must still be answered, with an empty
    // result, or the loading mark would stay and the wait would fail.
    ASSERT_TRUE(loaded(soon));
    ASSERT_TRUE(loaded(P({u"$EXPLORER", path("net")})));
    EXPECT_TRUE(names(soon).empty());
    EXPECT_TRUE(names(P({u"$EXPLORER", path("net")})).empty());
}

} // namespace
