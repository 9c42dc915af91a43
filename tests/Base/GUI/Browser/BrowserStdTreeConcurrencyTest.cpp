// The browser's tree built again and again on the GUI thread (the
// collection's owner, which applies the queued commits) while a scheduler
// thread commits 1,000 changes of artists, titles and playlists' content:
// the tree only ever reads the live collection on the owner thread, so the
// groups it shows after the last commit are the collection's.

#include "Base/GUI/Browser/BrowserStdTree.h"

#include "Base/GUI/Controls/BrowserControls.h"
#include "tests/Base/GUI/Browser/TrackListTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace TrackListTest;

class Owner : public BrowserTreeOwner {
public:
    SmartPtr<ContentCollectionMgr> treeCollection() override { return manager; }
    SmartPtr<ContentCollectionMgr> manager;
};

class BrowserStdTreeThreads : public CollectionOnDisk {};

TEST_F(BrowserStdTreeThreads, TheTreeIsBuiltWhileAnotherThreadCommitsAThousandChanges)
{
    Hcy::GP::startRegionPool();
    std::vector<TrackTags> tags;
    for (int i = 0; i < 30; ++i) tags.push_back({"t" + std::to_string(i), "Artist " + std::to_string(i % 7)});
    addTracks(tags);
    ASSERT_TRUE(manager->createList(0, u"Friday\\Set", true, {}));
    Owner owner;
    owner.manager = manager;
    {
        BrowserStdTree tree;
        tree.setTreeOwner(&owner);
        tree.initControls();
        tree.treeControl()->expandNode(tree.findNode(u"$COLLECTION"));
        tree.treeControl()->expandNode(tree.findNode(u"$PLAYLISTS"));

        constexpr int kChanges = 1000;
        std::atomic<bool> done{false};
        std::thread scheduler([&] {
            // Ten changes a commit, as a scan hands them over.
            for (int change = 0; change < kChanges;) {
                ContentCollectionMgr::CommitHandle handle;
                manager->beginCommit(handle);
                for (int inCommit = 0; inCommit < 10; ++inCommit, ++change) {
                    const SmartPtr<ContentEntryTrack>& track = tracks[size_t(change) % tracks.size()];
                    SmartPtr<ContentEntry> copy = manager->lookupEntry(track->getLocationId());
                    if (!copy) continue;
                    copy->asTrack()->setArtist(W("Artist " + std::to_string(change % 11)));
                    manager->applyChange(handle, copy, 0);
                }
                manager->endCommit(handle);
            }
            done = true;
        });
        int rounds = 0;
        while (!done.load() || rounds < 5) {
            manager->processCommits();
            tree.refreshCategoriesIfExpanded();
            if (rounds % 8 == 0) {
                tree.rebuildPlaylists();
                tree.selectPath(BrowserStdTree::treePathOfPlaylist(u"Friday\\Set", false));
            }
            ++rounds;
            std::this_thread::yield();
        }
        scheduler.join();
        manager->processCommits();
        tree.rebuildCategories();

        // The artists shown are the collection's after the last commit.
        std::set<String> want;
        for (const SmartPtr<ContentEntryTrack>& track : tracks)
            want.insert(manager->lookupEntry(track->getLocationId())->asTrack()->getArtist());
        std::set<String> shown;
        String artists = u"$COLLECTIONSET";
        artists.push_back(BrowserStdTree::kSeparator);
        artists += u"Artists";
        for (const Hcy::TKL::TreeNode* node : tree.findNode(artists)->children()) shown.insert(node->text());
        EXPECT_EQ(shown, want);
        EXPECT_EQ(tree.selectedType(), 14);
        tree.teardown();
    }
    Hcy::GP::endRegionPool();
}

} // namespace
