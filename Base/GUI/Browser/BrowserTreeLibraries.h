#pragma once
// The browser tree's nodes for music outside the collection: the imported
// desktop library ("iTunes"), each attached portable player
// ("iPod (<volume>)") and the audio CDs in the first two CD drives
// ("Audio CD", with " (<drive>)" when there are two drives).
//
// The library and every player are an ITunesImportSource each, read by its
// own ITunesImportThread at idle priority. The tree starts and stops them,
// makes their playlists and folders nodes as the import reports (its
// completion command, and its `changed` flag looked at on the tick), and
// labels what is still loading: the root " (loading)", a playlist
// " (queued)" or " (loading)".
//
// Tree paths. Each player has a number of its own (the lowest one free when
// it is attached): its node is "$IPOD<n>", its playlists
// "$IPOD<n>PLAYLIST"␇<folders>␇<name>. One prefix shared by every player
// would give the second player's node the first one's path, which the tree
// refuses as a duplicate.
//
// Threads. Everything here runs on the GUI thread. The import threads change
// their sources' entries under the source's `lock` and post their
// completions to this tree's asynchronous id; the volume list tells its
// changes on the rescanning thread, and the tree hears them through the GUI
// thread's call queue, checked against a token that dies with the tree, so a
// queued call never reaches a tree that is gone. Lock order: a source's
// threadLock, then its lock, then the tree's structure lock.

#include "Base/Database/VolumeList.h"
#include "Base/GUI/Browser/BrowserStdTree.h"
#include "libs/uia/AsyncEvent.h"

#include <map>
#include <memory>

class ITunesImportSource;

struct BrowserTreeLibraries final : public VolumeListListener {
    explicit BrowserTreeLibraries(BrowserStdTree& tree);
    ~BrowserTreeLibraries();
    BrowserTreeLibraries(const BrowserTreeLibraries&) = delete;
    BrowserTreeLibraries& operator=(const BrowserTreeLibraries&) = delete;

    // The rescanning thread: queues the tree's volume refresh on the GUI
    // thread.
    void volumeListChanged() override;

    // The iTunes source, made for the owner's application at first need.
    ITunesImportSource& iTunesSource();
    // A lookup of an unknown "$ITUNES…" path: the library is read when it has
    // not been read yet.
    void loadForLookup();
    // An expansion the user (not the tree itself) made.
    void onNodeExpanded(int32_t type, const Hcy::GP::String& path);
    // The player whose node is `root`; null when none.
    ITunesImportSource* playerOfRoot(const Hcy::TKL::TreeNode* root) const;
    int32_t playerNumberOf(const ITunesImportSource& import) const;

    // Delivers the import threads' completions to the tree.
    class Events : public Hcy::UIA::AsyncEventTarget<> {
    public:
        explicit Events(BrowserStdTree& tree) : m_tree(tree) {}
        bool handleEvent(int32_t type, void* event) override { return m_tree.handleEvent(type, event); }

    private:
        BrowserStdTree& m_tree;
    };

    struct Player {
        std::unique_ptr<ITunesImportSource> import;
        int32_t number = 0;
    };

    BrowserStdTree& tree;
    Events events;
    std::unique_ptr<ITunesImportSource> iTunes;
    // By mount point.
    std::map<Hcy::GP::String, Player> players;
    // The number of the player whose root node is being added (its path is
    // made before the node is the player's), -1 otherwise.
    int32_t addingPlayer = -1;
    Hcy::TKL::TreeNode* audioCd[2] = {nullptr, nullptr};
    // Set while the tree changes the library nodes itself: the expansions and
    // selections it causes are not the user's and start nothing.
    int32_t selfChanging = 0;
    // Ticks until the running imports' changes are looked at again.
    int32_t updateCountdown = 0;
    // Lives as long as the tree; the calls queued by other threads hold it
    // weakly.
    std::shared_ptr<BrowserStdTree*> alive;
    bool listening = false;
};
