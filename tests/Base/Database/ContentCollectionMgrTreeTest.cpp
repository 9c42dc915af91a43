// The manager's playlist tree and registry: moving and renaming nodes,
// folders, the removal of the user's lists, finding the lists that hold a
// selection, copies for other threads, and paths that are empty, unknown or
// very deep.

#include "Base/Database/ContentCollectionMgr.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "Base/Database/ContentList.h"
#include "Base/Database/PlaylistTreeNode.h"
#include "tests/Base/Database/CollectionTestSupport.h"
#include "tests/support/LogCapture.h"

using namespace CollectionTest;

namespace {

const char* const kRTCheck1337 = "ERROR: RTCheck failed: ..\\Base\\Database\\ContentCollectionMgr (1337) !";
const char* const kRTCheck1660 = "ERROR: RTCheck failed: ..\\Base\\Database\\ContentCollectionMgr (1660) !";
const char* const kRTCheck2139 = "ERROR: RTCheck failed: ..\\Base\\Database\\ContentCollectionMgr (2139) !";

template <class Work>
void onAnotherThread(Work&& work)
{
    std::thread thread(std::forward<Work>(work));
    thread.join();
}

class TreeTest : public ManagerFixture {
protected:
    SmartPtr<ContentList> list(const char16_t* path) { return manager->createList(0, path, false, String()); }
    std::vector<String> registered()
    {
        std::vector<String> paths;
        for (const char16_t* p : {u"A", u"A\\B", u"A\\C", u"A\\C\\D", u"C", u"E", u"E\\F", u"a\\B"})
            if (manager->findByKey(p)) paths.push_back(p);
        return paths;
    }
    std::vector<String> childNames(const PlaylistTreeNode& node)
    {
        std::vector<String> names;
        for (const auto& [name, child] : node.children()) names.push_back(child->name());
        return names;
    }
    uint32_t stored(std::string_view file)
    {
        SmartPtr<ContentEntryTrack> t = trackAt(&engine, file, "x");
        EXPECT_TRUE(manager->commitChange(t, 0));
        return t->getLocationId();
    }
    void append(const SmartPtr<ContentList>& to, uint32_t id)
    {
        ASSERT_GE(to->insertEntry(manager->lookupEntry(id), -1, false, false, nullptr, 0), 0);
    }
};

TEST_F(TreeTest, MovingRenamesAndRefilesAndTheListsFollow)
{
    SmartPtr<ContentList> b = list(u"A\\B");
    SmartPtr<ContentList> d = list(u"A\\C\\D");
    ASSERT_TRUE(b && d);

    // Below itself: refused.
    EXPECT_FALSE(manager->moveNode(u"A", u"A\\C\\X"));
    EXPECT_FALSE(manager->moveNode(u"A", u"A\\X"));
    // A\B to C: renamed, under the root, and the list's path follows.
    EXPECT_TRUE(manager->moveNode(u"\\A\\B\\", u"C"));
    EXPECT_EQ(b->getPath(), u"C");
    EXPECT_EQ(manager->getListByPath(u"C").get(), b.get());
    EXPECT_FALSE(manager->findByKey(u"A\\B"));
    EXPECT_EQ(manager->findByKey(u"C")->parent(), &manager->getRootNode());
    // A folder moves with its subtree.
    EXPECT_TRUE(manager->moveNode(u"A", u"E"));
    EXPECT_EQ(d->getPath(), u"E\\C\\D");
    EXPECT_TRUE(manager->moveNode(u"E\\C", u"E\\F"));
    EXPECT_EQ(d->getPath(), u"E\\F\\D");
    // Nothing to do.
    EXPECT_TRUE(manager->moveNode(u"E", u"\\E\\"));
    EXPECT_EQ(registered(), (std::vector<String>{u"C", u"E", u"E\\F"}));

    // Refusals leave the tree as it was.
    const auto refused = [&](const char16_t* from, const char16_t* to) {
        SCOPED_TRACE(std::string(Hcy::GP::toUtf8(from)) + " -> " + Hcy::GP::toUtf8(to));
        EXPECT_FALSE(manager->moveNode(from, to));
        EXPECT_EQ(registered(), (std::vector<String>{u"C", u"E", u"E\\F"}));
        EXPECT_EQ(b->getPath(), u"C");
        EXPECT_EQ(d->getPath(), u"E\\F\\D");
    };
    refused(u"", u"X");
    refused(u"C", u"");
    refused(u"Nope", u"X");
    refused(u"C", u"E");          // taken
    refused(u"C", u"e");          // taken, with case ignored in the folder
    refused(u"C", u"Gone\\C");    // the target folder is not registered
    refused(u"E\\F", u"C\\F");    // a list is no folder
    refused(u"E", u"E\\F\\D\\E"); // below itself, through a list
    // Only the case changes: a rename of the node itself.
    EXPECT_TRUE(manager->moveNode(u"C", u"c"));
    EXPECT_EQ(b->getPath(), u"c");
    EXPECT_EQ(childNames(manager->getRootNode()), (std::vector<String>{u"c", u"E"}));
}

TEST_F(TreeTest, NodesRefuseAMoveThatWouldLoseOne)
{
    PlaylistTreeNode root(nullptr, PlaylistTreeNode::Folder, u"$ROOT");
    PlaylistTreeNode* a = root.addChild(PlaylistTreeNode::Folder, u"A");
    PlaylistTreeNode* b = a->addChild(PlaylistTreeNode::Folder, u"B");
    PlaylistTreeNode* x = root.addChild(PlaylistTreeNode::List, u"X");
    EXPECT_FALSE(root.addChild(PlaylistTreeNode::List, u"x"));
    EXPECT_TRUE(root.isDescendant(*b));
    EXPECT_TRUE(a->isDescendant(*b));
    EXPECT_FALSE(b->isDescendant(*a));
    EXPECT_FALSE(a->isDescendant(*a));

    EXPECT_TRUE(a->setParent(root)); // already there
    EXPECT_FALSE(a->setParent(*b));
    EXPECT_FALSE(a->setParent(*a));
    EXPECT_FALSE(root.setParent(*a)); // the root has no place to leave
    EXPECT_FALSE(x->rename(u"a"));    // A is there
    EXPECT_TRUE(x->setParent(*b));
    EXPECT_EQ(x->parent(), b);
    EXPECT_EQ(b->findChild(u"x"), x);
    EXPECT_FALSE(root.findChild(u"X"));
    EXPECT_TRUE(x->rename(u"Y"));
    EXPECT_EQ(b->findChild(u"y"), x);
    EXPECT_EQ(x->name(), u"Y");
    EXPECT_TRUE(root.rename(u"$TOP"));
    EXPECT_EQ(root.name(), u"$TOP");
}

TEST_F(TreeTest, FoldersAreMadeOnTheOwnerThread)
{
    TestSupport::LogCapture log;
    EXPECT_TRUE(manager->createFolder(u"\\Crates\\House\\"));
    EXPECT_EQ(manager->findByKey(u"Crates\\House")->kind(), PlaylistTreeNode::Folder);
    EXPECT_EQ(manager->findByKey(u"Crates")->kind(), PlaylistTreeNode::Folder);
    EXPECT_FALSE(manager->createFolder(u"Crates\\House"));
    EXPECT_FALSE(manager->createFolder(String()));
    EXPECT_FALSE(manager->createFolder(u"\\"));
    EXPECT_EQ(log.count("RTCheck failed"), 0u);
    bool made = true;
    onAnotherThread([&] { made = manager->createFolder(u"Elsewhere"); });
    EXPECT_FALSE(made);
    EXPECT_FALSE(manager->findByKey(u"Elsewhere"));
    EXPECT_EQ(log.count(kRTCheck1660), 1u);
    // A list can live in it.
    EXPECT_TRUE(list(u"Crates\\House\\Deep"));
    EXPECT_EQ(manager->findByKey(u"Crates\\House")->children().size(), 1u);
}

TEST_F(TreeTest, RemovingTheUsersListsKeepsTheProgramsOwn)
{
    manager->setCollectionListEnabled(true);
    for (const char16_t* p : {u"_RECORDINGS", u"_LOOPS", u"HISTORY", u"Sets\\Friday", u"Sets\\Saturday", u"Mix"})
        ASSERT_TRUE(list(p));
    ASSERT_TRUE(manager->createFolder(u"Empty"));
    bool elsewhere = true;
    onAnotherThread([&] { elsewhere = manager->removeUserLists(); });
    EXPECT_FALSE(elsewhere);
    EXPECT_TRUE(manager->findByKey(u"Mix"));

    EXPECT_TRUE(manager->removeUserLists());
    std::vector<String> lists;
    manager->forEachRegisteredList([&](const String& p, ContentList&) { lists.push_back(p); });
    EXPECT_EQ(lists, (std::vector<String>{u"$COLLECTION", u"_LOOPS", u"_RECORDINGS"}));
    // Folders stay.
    EXPECT_TRUE(manager->findByKey(u"Sets"));
    EXPECT_TRUE(manager->findByKey(u"Empty"));
    EXPECT_TRUE(manager->getSharedMember());
}

TEST_F(TreeTest, AUserListThatCannotBeRemovedIsLogged)
{
    TestSupport::LogCapture log;
    ASSERT_TRUE(list(u"A\\C"));
    // Found in A with case ignored, registered as spelt until a rebuild:
    // the removal of A\C rebuilds the registry, and "a\B" is gone from it.
    ASSERT_TRUE(list(u"a\\B"));
    ASSERT_TRUE(manager->findByKey(u"a\\B"));
    EXPECT_TRUE(manager->removeUserLists());
    EXPECT_EQ(log.count(kRTCheck1337), 1u);
    EXPECT_TRUE(manager->findByKey(u"A\\B"));
    EXPECT_FALSE(manager->findByKey(u"A\\C"));
}

TEST_F(TreeTest, ListsContainingAllOfASelection)
{
    const uint32_t a = stored("/m/a.mp3"), b = stored("/m/b.mp3"), c = stored("/m/c.mp3");
    SmartPtr<ContentList> all = list(u"All"), ab = list(u"Crate\\AB"), onlyA = list(u"OnlyA");
    for (uint32_t id : {c, b, a}) append(all, id);
    for (uint32_t id : {a, b, a}) append(ab, id);
    append(onlyA, a);

    SmartPtr<ContentList> selection = createContentList(&engine, 0, manager, 0, String());
    append(selection, b);
    append(selection, a);
    std::set<String> paths;
    EXPECT_TRUE(manager->findListsContainingAll(selection, paths));
    EXPECT_EQ(paths, (std::set<String>{u"All", u"Crate\\AB"}));

    bool elsewhere = true;
    onAnotherThread([&] {
        std::set<String> p;
        elsewhere = manager->findListsContainingAll(selection, p);
    });
    EXPECT_FALSE(elsewhere);

    // An item that no longer resolves is held by no list; each list that
    // reaches it says so.
    append(selection, c);
    ASSERT_TRUE(manager->removeEntry(c));
    ASSERT_EQ(selection->rowCount(), 3); // not registered: the removal left it alone
    TestSupport::LogCapture log;
    paths.clear();
    EXPECT_TRUE(manager->findListsContainingAll(selection, paths));
    EXPECT_TRUE(paths.empty());
    // "All" and "Crate\AB" hold a and b and then meet c; "OnlyA" lacks b
    // before that.
    EXPECT_EQ(log.count(kRTCheck2139), 2u);
}

TEST_F(TreeTest, ChildrenAreOrderedByNameWithCaseIgnored)
{
    for (const char16_t* p : {u"c", u"B2", u"A", u"b", u"aa"}) ASSERT_TRUE(list(p));
    EXPECT_EQ(childNames(manager->getRootNode()), (std::vector<String>{u"A", u"aa", u"b", u"B2", u"c"}));
    // The registry is plain text order: upper case first.
    EXPECT_EQ(manager->firstListPath(), u"A");
    manager->listOperationMode2(u"A");
    EXPECT_EQ(manager->firstListPath(), u"B2");
}

TEST_F(TreeTest, OtherThreadsGetCopiesOfLists)
{
    const uint32_t a = stored("/m/a.mp3"), b = stored("/m/b.mp3");
    SmartPtr<ContentList> live = list(u"Sets\\Friday");
    append(live, a);
    append(live, b);
    live->setCursor(1);
    EXPECT_EQ(manager->getListByName(u"\\Sets\\Friday").get(), live.get());
    SmartPtr<ContentList> ownCopy = manager->findByKeyLocked(u"Sets\\Friday");
    ASSERT_TRUE(ownCopy);
    EXPECT_NE(ownCopy.get(), live.get());

    SmartPtr<ContentList> byName, locked, unknown, folder;
    String first;
    onAnotherThread([&] {
        byName = manager->getListByName(u"Sets\\Friday");
        locked = manager->findByKeyLocked(u"Sets\\Friday");
        unknown = manager->getListByName(u"Sets\\Nope");
        folder = manager->getListByName(u"Sets");
        first = manager->firstListPath();
    });
    for (const SmartPtr<ContentList>& copy : {byName, locked}) {
        ASSERT_TRUE(copy);
        EXPECT_NE(copy.get(), live.get());
        std::vector<uint32_t> ids;
        copy->collectRowIds(ids);
        EXPECT_EQ(ids, (std::vector<uint32_t>{a, b}));
        EXPECT_EQ(copy->getPath(), u"Sets\\Friday");
        EXPECT_EQ(copy->getManager().get(), manager.get());
    }
    EXPECT_FALSE(unknown);
    EXPECT_FALSE(folder);
    EXPECT_EQ(first, u"Sets\\Friday");
    // A copy's edits stay in the copy.
    byName->removeEntry(0);
    EXPECT_EQ(live->rowCount(), 2);
    byName.reset();
    locked.reset();
    ownCopy.reset();
}

TEST_F(TreeTest, EmptyUnknownAndDeepPaths)
{
    TestSupport::LogCapture log;
    for (const char16_t* bad : {u"", u"\\", u"\\\\"}) {
        SCOPED_TRACE(Hcy::GP::toUtf8(bad));
        // All three normalise to nothing.
        ASSERT_TRUE(normalizePath(bad).empty());
        EXPECT_FALSE(manager->findByKey(bad));
        EXPECT_FALSE(manager->getListByPath(bad));
        EXPECT_FALSE(manager->getListByName(bad));
        EXPECT_FALSE(manager->findByKeyLocked(bad));
        EXPECT_FALSE(manager->getOrCreateNode(PlaylistTreeNode::Folder, bad));
        EXPECT_FALSE(manager->createList(0, bad, false, String()));
        EXPECT_FALSE(manager->createFolder(bad));
        EXPECT_FALSE(manager->removeNode(bad, PlaylistTreeNode::List));
        EXPECT_FALSE(manager->removeNode(bad, PlaylistTreeNode::Folder));
        EXPECT_FALSE(manager->moveNode(bad, u"X"));
    }
    EXPECT_EQ(manager->firstListPath(), String());

    // The deepest tree allowed, 256 levels: made, found, moved and removed
    // like any other; a level more is refused.
    String deep;
    for (int level = 0; level < ContentCollectionMgr::kMaxTreeDepth; ++level)
        deep += (level ? u"\\L" : u"L") + Hcy::GP::W(std::to_string(level));
    EXPECT_FALSE(manager->createList(0, deep + u"\\Below", false, String()));
    EXPECT_FALSE(manager->getOrCreateNode(PlaylistTreeNode::Folder, deep + u"\\Below"));
    SmartPtr<ContentList> bottom = manager->createList(0, deep, false, String());
    ASSERT_TRUE(bottom);
    EXPECT_EQ(bottom->getPath(), deep);
    EXPECT_EQ(manager->getListByPath(u"\\" + deep + u"\\").get(), bottom.get());
    EXPECT_FALSE(manager->createList(0, deep, false, String()));
    EXPECT_FALSE(manager->moveNode(u"L0", deep + u"\\X")); // below a list, and below itself
    EXPECT_TRUE(manager->moveNode(deep, u"Top"));
    EXPECT_EQ(bottom->getPath(), u"Top");
    EXPECT_TRUE(manager->moveNode(u"Top", pathParent(deep) + u"\\Back"));
    EXPECT_EQ(bottom->getPath(), pathParent(deep) + u"\\Back");
    EXPECT_EQ(manager->firstListPath(), pathParent(deep) + u"\\Back");
    EXPECT_TRUE(manager->removeFolder(u"L0"));
    EXPECT_FALSE(manager->getListByPath(bottom->getPath()));
    EXPECT_TRUE(manager->getRootNode().children().empty());
    ASSERT_TRUE(manager->createList(0, deep, false, String()));
    EXPECT_TRUE(manager->clear(false));
    EXPECT_TRUE(manager->getRootNode().children().empty());
    // Only the lists asked for at an empty path are logged.
    EXPECT_EQ(log.count("RTCheck failed"), 3u);
    EXPECT_EQ(log.count("ERROR: RTCheck failed: ..\\Base\\Database\\ContentCollectionMgr (1637) !"), 3u);
}

} // namespace
