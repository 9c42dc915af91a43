// The browser tree's imported-library, portable-player and audio-CD nodes
// (see BrowserTreeLibraries.h for the threads, locks and tree paths).

#include "Base/GUI/Browser/BrowserTreeLibraries.h"

#include "Base/Database/ContentCollectionMgr.h"
#include "Base/Database/ITunes/ITunesImportThread.h"
#include "Base/Database/TrackFileServices.h"
#include "Base/GUI/Controls/BrowserControls.h"
#include "Base/Settings/SettingsStore.h"
#include "Base/Utils/FormatText.h"
#include "Base/Utils/InvokeInGuiThread.h"
#include "Base/Utils/Log.h"
#include "Base/Utils/StringTables.h"
#include "libs/gp/FileSystem.h"

#include <algorithm>
#include <atomic>
#include <set>

using Hcy::GP::CriticalSectionGuard;
using Hcy::GP::FileName;
using Hcy::GP::String;
using Hcy::TKL::TreeNode;

namespace {

constexpr int32_t kIconImportPlaylist = 0;
// Index 0 is the open icon and index 1 the closed one; updateImportNodes reads them by position,
// so the order matters.
constexpr int32_t kIconImportFolder[] = {2, 3};
constexpr int32_t kIconIPod = 26;
constexpr int32_t kIconAudioCd = 8;

// Not the Explorer folders' own mark (the tree's kLoadingMark): a library
// loads as a whole.
constexpr const char16_t* kLibraryLoadingMark = u" (loading)";
constexpr const char16_t* kQueuedMark = u" (queued)";
constexpr const char* kLibrarySetting = "Browser.Dir.ITunesMusic";

// The name and line a record without its folder's node is reported under.
constexpr const char* kCheckSource = "..\\Base\\GUI\\Browser\\BrowserStdTree";
constexpr int32_t kNoParentNodeLine = 576;

// How often (in ticks) a running import's changed records are shown: often
// enough to watch the playlists fill, rarely enough that a big library's
// thousands of record changes cost a few node updates a second.
constexpr int32_t kUpdateTicks = 25;

// The tree whose imports the import threads report to.
std::atomic<uint32_t> g_importEventId{0};

using Lock = std::lock_guard<std::recursive_mutex>;

// The number in a player's path prefix.
String playerPrefix(int32_t number, bool playlist)
{
    return formatText(playlist ? u"$IPOD%1%PLAYLIST" : u"$IPOD%1%", int64_t(number));
}

// What the user calls a player: the last folder of its mount point.
String volumeLabel(const String& mountPoint)
{
    // "/Volumes/MyPod/" loses its trailing slash, the last slash is then at index 8, and "MyPod"
    // is returned. The loop stops at one character, so "/" survives it, gives an empty last part
    // and is returned as it came.
    String path = mountPoint;
    while (path.size() > 1 && path.back() == u'/') path.pop_back();
    const size_t slash = path.rfind(u'/');
    const String last = slash == String::npos ? path : path.substr(slash + 1);
    return last.empty() ? mountPoint : last;
}

} // namespace

// ---- the state ------------------------------------------------------------------------------

BrowserTreeLibraries::BrowserTreeLibraries(BrowserStdTree& owner)
    : tree(owner), events(owner), alive(std::make_shared<BrowserStdTree*>(&owner))
{
}

BrowserTreeLibraries::~BrowserTreeLibraries()
{
    // Unregistering comes first, so that no volume change is reported to an object whose members
    // are already going.
    if (listening) removeVolumeListListener(this);
    uint32_t mine = events.getAsyncId();
    // The id is cleared only if it is still this tree's. If another tree has attached since, the
    // exchange fails and that tree goes on receiving the import reports.
    g_importEventId.compare_exchange_strong(mine, 0);
    alive.reset();
    // The sources stop their threads as they go.
    players.clear();
    iTunes.reset();
}

// Does no work itself: it queues onVolumesChanged with code 0, which refreshes drives, discs and
// players. The lambda captures the tree's address and not this object, and the call is tied to the
// alive handle that the destructor resets.
void BrowserTreeLibraries::volumeListChanged()
{
    BrowserStdTree* owner = &tree;
    invokeInGuiThreadWhileAlive(alive, [owner] { owner->onVolumesChanged(0, 0); });
}

ITunesImportSource& BrowserTreeLibraries::iTunesSource()
{
    // Created on first use and then kept while the tree's nodes come and go, so attachLibraries
    // has to point treeNode at the new node after each rebuild.
    if (!iTunes) {
        BrowserTreeOwner* owner = tree.treeOwner();
        iTunes = std::make_unique<ITunesImportSource>(owner ? owner->treeAppBase() : nullptr);
        iTunes->treeNode = tree.m_itunes;
    }
    return *iTunes;
}

// Starts the first read of the library without touching the list on show. loadITunesLibrary puts
// the all-tracks list on show when no new run starts, so a source that already has a thread must
// be turned away here.
void BrowserTreeLibraries::loadForLookup()
{
    if (selfChanging != 0 || !tree.m_itunes) return;
    ITunesImportSource& import = iTunesSource();
    {
        // The guard has its own scope so that the lock is released before loadITunesLibrary, which
        // takes the same lock again.
        CriticalSectionGuard holdThread(import.threadLock);
        if (import.thread) return;
    }
    tree.loadITunesLibrary();
}

void BrowserTreeLibraries::onNodeExpanded(int32_t type, const String& path)
{
    // The tree's own changes, such as expandNode in updateImportNodes, can arrive here as
    // expansions; the counter keeps them from starting an import.
    if (selfChanging != 0) return;
    // An expansion reads what has not been read; it never changes the list
    // shown for the node that is selected.
    if (type == BrowserNodeType::ITunes) {
        loadForLookup();
    } else if (type == BrowserNodeType::IPod) {
        if (ITunesImportSource* player = playerOfRoot(tree.findNode(path))) tree.startImport(*player);
    }
}

// Matches by node address, so only a player's top node finds its source. A playlist's node below
// it gives null, and callers that hold one must climb to the top first, as libraryTreePath does.
ITunesImportSource* BrowserTreeLibraries::playerOfRoot(const TreeNode* root) const
{
    if (!root) return nullptr;
    for (const auto& [mount, player] : players)
        if (player.import->treeNode == root) return player.import.get();
    return nullptr;
}

// Gives -1 for a source that is not in the players map, for example the imported library's.
int32_t BrowserTreeLibraries::playerNumberOf(const ITunesImportSource& import) const
{
    for (const auto& [mount, player] : players)
        if (player.import.get() == &import) return player.number;
    return -1;
}

// ---- the tree's side ------------------------------------------------------------------------

uint32_t BrowserStdTree::currentImportEventId() { return g_importEventId.load(std::memory_order_acquire); }

uint32_t BrowserStdTree::importEventId() const { return m_libraries->events.getAsyncId(); }

ITunesImportSource* BrowserStdTree::iTunesImport() const { return m_libraries->iTunes.get(); }

// The players map keeps ownership. The pointer is good only until removeIPodImport erases that
// player.
ITunesImportSource* BrowserStdTree::iPodImport(const String& mountPoint) const
{
    auto found = m_libraries->players.find(mountPoint);
    return found == m_libraries->players.end() ? nullptr : found->second.import.get();
}

// Both refreshes at the end return at once unless m_tree and m_built are set, so those must be in
// place before this is called for the nodes to appear.
void BrowserStdTree::attachLibraries()
{
    BrowserTreeLibraries& libraries = *m_libraries;
    // detachLibraries leaves the listener registered and only the destructor removes it, so the
    // flag keeps a rebuilt tree from registering twice.
    if (!libraries.listening) {
        addVolumeListListener(&libraries);
        libraries.listening = true;
    }
    // One id serves the whole process: the tree that attached last gets the reports of the import
    // threads.
    g_importEventId.store(libraries.events.getAsyncId(), std::memory_order_release);
    if (libraries.iTunes) libraries.iTunes->treeNode = m_itunes;
    refreshAudioCds();
    refreshIPods();
}

void BrowserStdTree::detachLibraries()
{
    // Must run while the nodes still exist, because removing a player also removes its node from
    // the tree.
    releaseImports();
    // The source itself outlives the nodes. With a null node, updateImportNodes and stopImport
    // skip their tree work instead of using a node that is gone.
    if (m_libraries->iTunes) m_libraries->iTunes->treeNode = nullptr;
    // The nodes go with the rest of the tree.
    m_libraries->audioCd[0] = m_libraries->audioCd[1] = nullptr;
}

bool BrowserStdTree::libraryTreePath(TreeNode* node, int32_t type, String& out) const
{
    using namespace BrowserNodeType;
    if ((type != IPod && type != IPodPlaylist) || !node || !m_tree) return false;
    const BrowserTreeLibraries& libraries = *m_libraries;
    // While refreshIPods is inside addTreeNode, the new node is not yet stored in its source, so
    // playerOfRoot could not find it. The number is passed through addingPlayer instead.
    if (type == IPod && libraries.addingPlayer >= 0) {
        out = playerPrefix(libraries.addingPlayer, false);
        return true;
    }
    // Climbs to the ancestor directly below the tree's root, which for these types is the player's
    // own node.
    TreeNode* top = node;
    while (top->parent() && top->parent() != m_tree->root()) top = top->parent();
    const ITunesImportSource* player = libraries.playerOfRoot(top);
    if (!player) return false;
    const int32_t number = libraries.playerNumberOf(*player);
    if (type == IPod) {
        out = playerPrefix(number, false);
        return true;
    }
    // A playlist's path is the player's playlist prefix, a separator, and the node's path below
    // the player. If that last part is empty, the prefix stands alone.
    out = playerPrefix(number, true);
    String below;
    if (Hcy::TKL::TreeControl::getNodePath(top, node, kSeparator, below) && !below.empty()) {
        out.push_back(kSeparator);
        out += below;
    }
    return true;
}

void BrowserStdTree::runLibraryAction(int32_t type, const String& path)
{
    using namespace BrowserNodeType;
    if (m_libraries->selfChanging != 0) return;
    switch (type) {
    case ITunes: loadITunesLibrary(); break;
    case ITunesPlaylist: showITunesPlaylist(path); break;
    case IPod:
        if (ITunesImportSource* player = m_libraries->playerOfRoot(findNode(path))) {
            // startImport returns true when a run has begun, and it has then already cleared the
            // list on show. False with a thread present means the tracks read so far can be shown,
            // under the lock that guards the list pointer.
            if (!startImport(*player) && m_treeOwner) {
                CriticalSectionGuard hold(player->lock);
                m_treeOwner->setImportList(player->allTracksList);
            }
        }
        break;
    case IPodPlaylist: showIPodPlaylist(path); break;
    default: break;
    }
}

void BrowserStdTree::tickLibraries()
{
    BrowserTreeLibraries& libraries = *m_libraries;
    // Commits are processed on every tick; only the node updates below are slowed down.
    for (auto& [mount, player] : libraries.players) player.import->processCommitsIfFinished();
    if (libraries.iTunes) libraries.iTunes->processCommitsIfFinished();
    // With the countdown at 25, the next 24 calls return here and the 25th brings it to 0 and goes
    // on to update the nodes.
    if (--libraries.updateCountdown > 0) return;
    libraries.updateCountdown = kUpdateTicks;
    // The finished ones were shown by their completion.
    auto running = [](ITunesImportSource& import) {
        return import.thread && !import.finished.load(std::memory_order_acquire) &&
               import.changed.load(std::memory_order_acquire);
    };
    if (libraries.iTunes && running(*libraries.iTunes)) updateImportNodes(*libraries.iTunes);
    for (auto& [mount, player] : libraries.players)
        if (running(*player.import)) updateImportNodes(*player.import);
}

bool BrowserStdTree::handleEvent(int32_t type, void* event)
{
    if (type != kIPodImportFinished && type != kITunesImportFinished) return BrowserComponentBase::handleEvent(type, event);
    // Import events are consumed even when the tree is not built, and do not reach the base class.
    if (!m_built) return true;
    if (type == kIPodImportFinished) refreshIPods();
    else if (m_libraries->iTunes) updateImportNodes(*m_libraries->iTunes);
    // The node the user is looking at (the loading page while the import
    // ran) shows its list now.
    const TreeNodeInfo* selected = lookupInfo(m_selectedPath);
    const int32_t wanted = type == kIPodImportFinished ? BrowserNodeType::IPod : BrowserNodeType::ITunes;
    // The "+ 1" also accepts the library's playlists, so each playlist type must be numbered
    // directly after its library's type.
    if (selected && (selected->type == wanted || selected->type == wanted + 1)) {
        // A copy, so that the argument keeps its value even if selectPath rewrites m_selectedPath
        // on the way.
        const String path = m_selectedPath;
        selectPath(path, false, false, true);
    }
    return true;
}

// ---- the imported library -------------------------------------------------------------------

void BrowserStdTree::loadITunesLibrary()
{
    if (!m_itunes) return;
    const auto notFound = [] { writeLog(kLogError, StringTable::lookup("IDS_COULD_NOT_FIND_ITUNES_LIB")); };
    SettingsStore* settings = m_treeOwner ? m_treeOwner->treeSettings() : nullptr;
    SettingValue value;
    String text;
    // A missing setting, or one that is not text, leaves the text empty and ends in notFound
    // below.
    if (settings && settings->getValue(kLibrarySetting, value) && SettingValue::isTextType(value.type()))
        text = value.text();
    FileName file(text);
    if (text.empty() || file.kind() != FileName::File) return notFound();
    if (!Hcy::GP::fileExists(file)) {
        // A library whose folder was moved one level up is found by its
        // name in the folder above.
        String name;
        // For "/a/b/lib.xml", folder becomes "/a/b" and above "/a", so "/a/lib.xml" is tried. A
        // hit is used for this run only; the stored setting is not rewritten.
        file.getFileName(name, true);
        FileName folder, above;
        if (!file.getParent(folder) || !folder.getParent(above)) return notFound();
        above.setName(name, true);
        if (!Hcy::GP::fileExists(above)) return notFound();
        file = above;
    }
    ITunesImportSource& import = m_libraries->iTunesSource();
    {
        // The running thread reads the file's name: it changes only between
        // runs.
        CriticalSectionGuard holdThread(import.threadLock);
        if (!import.thread) import.databaseFile = file;
    }
    // True means a run has begun and the list was cleared. Otherwise the source keeps what it has,
    // and its all-tracks list is shown.
    if (startImport(import)) return;
    CriticalSectionGuard hold(import.lock);
    if (m_treeOwner) m_treeOwner->setImportList(import.allTracksList);
}

// The path only serves to find the node; the entry is then found by node address. Entries without
// a node, such as those whose name holds the separator, cannot be reached this way.
void BrowserStdTree::showITunesPlaylist(const String& path)
{
    TreeNode* node = findNode(path);
    ITunesImportSource* import = m_libraries->iTunes.get();
    if (!node || !import) return;
    CriticalSectionGuard hold(import->lock);
    for (size_t i = 0; i < import->entries.size(); ++i)
        if (import->entries[i].treeNode == node) {
            import->selectList(int32_t(i));
            if (m_treeOwner) m_treeOwner->setImportList(import->entries[i].list);
            return;
        }
}

void BrowserStdTree::showIPodPlaylist(const String& path)
{
    TreeNode* node = findNode(path);
    if (!node) return;
    // Keeps the tree's structure still while every player's entries are searched for the node; the
    // first match ends the search.
    Lock structure(m_structureLock);
    for (auto& [mount, player] : m_libraries->players) {
        ITunesImportSource& import = *player.import;
        CriticalSectionGuard hold(import.lock);
        for (size_t i = 0; i < import.entries.size(); ++i)
            if (import.entries[i].treeNode == node) {
                import.selectList(int32_t(i));
                if (m_treeOwner) m_treeOwner->setImportList(import.entries[i].list);
                return;
            }
    }
}

void BrowserStdTree::loadIPodForPath(const String& path)
{
    Lock structure(m_structureLock);
    // Only the path of a player's top node starts a run. The result is ignored, so a player
    // already read stays as it is.
    if (ITunesImportSource* player = m_libraries->playerOfRoot(findNode(path))) startImport(*player);
}

bool BrowserStdTree::startImport(ITunesImportSource& import)
{
    // The thread lock is taken before the data lock and both are held to the end, so the check for
    // a running thread and the start of a new one are a single step.
    CriticalSectionGuard holdThread(import.threadLock);
    CriticalSectionGuard hold(import.lock);
    // False tells callers that nothing was started and that the lists are as they were.
    if (import.thread || import.aborted.load(std::memory_order_acquire)) return false;
    if (!import.startImport(m_treeOwner ? m_treeOwner->treeAppBase() : nullptr)) return false;
    // The list of the last run is gone with its entries.
    if (m_treeOwner) m_treeOwner->setImportList(nullptr);
    auto* root = static_cast<TreeNode*>(import.treeNode);
    if (root && m_tree) {
        Lock structure(m_structureLock);
        // Removing and collapsing nodes can call back into onNodeExpanded or runLibraryAction,
        // which do nothing while this is above zero. It is a counter so that changes may nest;
        // each increment needs its decrement.
        ++m_libraries->selfChanging;
        removeChildren(root, 1);
        const TreeNodeInfo* info = infoOf(root);
        root->setDisplayText((info ? info->name : root->text()) + kLibraryLoadingMark);
        m_tree->collapseAll(root);
        --m_libraries->selfChanging;
        repaintTree();
    }
    return true;
}

void BrowserStdTree::stopImport(ITunesImportSource& import)
{
    // Releases the lists and entries and ends the thread; a stop by the
    // owner leaves the source ready for the next start.
    import.stopImport();
    auto* root = static_cast<TreeNode*>(import.treeNode);
    if (!root || !m_tree) return;
    // The playlists' nodes would show lists that are gone.
    Lock structure(m_structureLock);
    ++m_libraries->selfChanging;
    removeChildren(root, 1);
    // Replaces a display text that may still carry the loading mark.
    root->setDisplayText(String());
    --m_libraries->selfChanging;
    repaintTree();
}

// Brings the nodes in line with the entries and can be called again and again: an entry that has a
// node keeps it and only gets new text, while an entry without one gets a node now. The tick, the
// completion event and refreshIPods all come through here.
void BrowserStdTree::updateImportNodes(ITunesImportSource& import)
{
    using namespace BrowserNodeType;
    // The entries are shared with the import thread, so the lock covers the whole walk. The
    // changed flag is cleared before the entries are read, so that a change flagged later leads to
    // another update.
    CriticalSectionGuard hold(import.lock);
    import.changed.store(false, std::memory_order_release);
    auto* root = static_cast<TreeNode*>(import.treeNode);
    if (!root || !m_tree) return;
    Lock structure(m_structureLock);
    ++m_libraries->selfChanging;
    const int32_t type = import.isIPod ? IPodPlaylist : ITunesPlaylist;
    bool added = false;
    bool waiting = false;
    {
        // The batch ends with this block, before the root is expanded and repainted.
        SorvaneTreeUpdate batch(m_tree);
        std::vector<ITunesImportListEntry>& entries = import.entries;
        for (ITunesImportListEntry& entry : entries) {
            // Counted before the name check below, so an entry that never gets a node still keeps
            // the root marked as loading.
            const bool pending =
                entry.state == ITunesImportListEntry::Waiting || entry.state == ITunesImportListEntry::Filling;
            waiting = waiting || pending;
            // A name holding the path separator could not be found again by
            // its path.
            if (entry.name.find(kSeparator) != String::npos) continue;
            if (!entry.treeNode) {
                TreeNode* parent = root;
                // The parent is an index into the same vector, and a negative one means the root.
                // With parent 1, the node goes below that of entries[1], so a parent must come
                // before its children. If its node is missing, the entry is reported and goes
                // below the root.
                if (entry.parent >= 0) {
                    parent = size_t(entry.parent) < entries.size()
                                 ? static_cast<TreeNode*>(entries[size_t(entry.parent)].treeNode)
                                 : nullptr;
                    if (!parent) {
                        RTCheck("parent node", kCheckSource, kNoParentNodeLine);
                        parent = root;
                    }
                }
                const int32_t open = entry.hasChildren ? kIconImportFolder[0] : kIconImportPlaylist;
                const int32_t closed = entry.hasChildren ? kIconImportFolder[1] : kIconImportPlaylist;
                entry.treeNode = addTreeNode(parent, nullptr, TreeNodeInfo(type, entry.name, open, closed));
                added = added || entry.treeNode != nullptr;
            }
            if (auto* node = static_cast<TreeNode*>(entry.treeNode)) {
                // Stays empty for an entry that is neither waiting nor filling, which takes the
                // mark off its node.
                String shown;
                if (entry.state == ITunesImportListEntry::Waiting) shown = entry.name + kQueuedMark;
                else if (entry.state == ITunesImportListEntry::Filling) shown = entry.name + kLibraryLoadingMark;
                node->setDisplayText(shown);
            }
        }
    }
    // Done while selfChanging is still raised, so this expansion does not count as the user's.
    // Without new nodes the root is left as the user has it.
    if (added) m_tree->expandNode(root);
    // While the file is still read there are no records yet: the root says
    // it is loading until the run is over.
    if (!waiting && import.finished.load(std::memory_order_acquire)) root->setDisplayText(String());
    --m_libraries->selfChanging;
    repaintTree();
}

// ---- portable players -----------------------------------------------------------------------

void BrowserStdTree::refreshIPods()
{
    if (!m_tree || !m_built) return;
    BrowserTreeLibraries& libraries = *m_libraries;
    Lock structure(m_structureLock);
    std::set<String> attached;
    const int32_t count = getPortablePlayerCount();
    for (int32_t i = 0; i < count; ++i) {
        const String mount = getPortablePlayerRoot(i);
        if (mount.empty()) continue;
        attached.insert(mount);
        auto found = libraries.players.find(mount);
        if (found != libraries.players.end()) {
            if (found->second.import->changed.load(std::memory_order_acquire)) updateImportNodes(*found->second.import);
            continue;
        }
        std::set<int32_t> taken;
        // Starts at the library's node and moves on to whichever player's node stands furthest
        // down among its siblings. With the library, A and B in that order, it ends at B, whatever
        // order the map lists them in.
        TreeNode* after = m_itunes;
        for (const auto& [other, player] : libraries.players) {
            taken.insert(player.number);
            // The new node follows the players shown already.
            auto* node = static_cast<TreeNode*>(player.import->treeNode);
            if (node && after && node->parent() == after->parent()) {
                const auto& top = m_tree->root()->children();
                const auto at = std::find(top.begin(), top.end(), node);
                const auto atAfter = std::find(top.begin(), top.end(), after);
                if (at > atAfter) after = node;
            }
        }
        // Takes the lowest free number: with 0 and 2 taken the new player gets 1. The number is
        // part of the tree path, so no two present players may share one.
        int32_t number = 0;
        while (taken.count(number) != 0) ++number;
        BrowserTreeLibraries::Player player;
        player.number = number;
        player.import = std::make_unique<ITunesImportSource>(m_treeOwner ? m_treeOwner->treeAppBase() : nullptr, true,
                                                             getPortablePlayerDatabaseFile(i),
                                                             getPortablePlayerMusicFolder(i));
        // The source lives on the heap, so this reference stays valid when the player is moved
        // into the map on the next line.
        ITunesImportSource& import = *player.import;
        libraries.players.emplace(mount, std::move(player));
        libraries.addingPlayer = number;
        import.treeNode = addTreeNode(m_tree->root(), after,
                                      TreeNodeInfo(BrowserNodeType::IPod, String(u"iPod (") + volumeLabel(mount) + u")",
                                                   kIconIPod, kIconIPod));
        libraries.addingPlayer = -1;
        updateImportNodes(import);
    }
    // Gathered first, because removeIPodImport erases from the map and would invalidate the
    // iterator of a loop over it.
    std::vector<ITunesImportSource*> gone;
    for (auto& [mount, player] : libraries.players)
        if (attached.count(mount) == 0) gone.push_back(player.import.get());
    for (ITunesImportSource* import : gone) removeIPodImport(*import);
    repaintTree();
}

// The order matters: the view leaves the player's lists, the import stops, the node goes, and the
// source is destroyed last. After the erase, the reference passed in is dead.
void BrowserStdTree::removeIPodImport(ITunesImportSource& import)
{
    BrowserTreeLibraries& libraries = *m_libraries;
    auto found = std::find_if(libraries.players.begin(), libraries.players.end(),
                              [&](const auto& item) { return item.second.import.get() == &import; });
    if (found == libraries.players.end()) return;
    const SmartPtr<ContentList> current = m_treeOwner ? m_treeOwner->treeCurrentList() : nullptr;
    bool shown = false;
    if (current) {
        // The lock covers only the comparison; it is released before selectPath runs.
        CriticalSectionGuard hold(import.lock);
        shown = import.allTracksList == current;
        for (const ITunesImportListEntry& entry : import.entries) shown = shown || entry.list == current;
    }
    if (shown) selectPath({}, true, false, false);
    stopImport(import);
    if (auto* root = static_cast<TreeNode*>(import.treeNode)) {
        import.treeNode = nullptr;
        removeNode(root);
    }
    libraries.players.erase(found);
}

void BrowserStdTree::releaseImports()
{
    Lock structure(m_structureLock);
    BrowserTreeLibraries& libraries = *m_libraries;
    while (!libraries.players.empty()) removeIPodImport(*libraries.players.begin()->second.import);
    // Stopped but not destroyed, unlike the players, so the same source can be used for the next
    // tree.
    if (libraries.iTunes) stopImport(*libraries.iTunes);
}

bool BrowserStdTree::isITunesLoading() const
{
    const ITunesImportSource* import = m_libraries->iTunes.get();
    // A source can still have its thread after the run is over, so the finished flag has to be
    // checked as well.
    return import && import->thread && !import->finished.load(std::memory_order_acquire);
}

bool BrowserStdTree::isAnyIPodLoading() const
{
    for (const auto& [mount, player] : m_libraries->players)
        if (player.import->thread && !player.import->finished.load(std::memory_order_acquire)) return true;
    return false;
}

// ---- audio CDs ------------------------------------------------------------------------------

void BrowserStdTree::removeAudioCdNode(int32_t slot)
{
    if (slot < 0 || slot > 1) return;
    // A reference to the array's slot, so that setting it to null below clears the stored pointer
    // and a second call does nothing.
    TreeNode*& node = m_libraries->audioCd[slot];
    if (!node) return;
    Lock structure(m_structureLock);
    removeNode(node);
    node = nullptr;
    repaintTree();
}

void BrowserStdTree::refreshAudioCds()
{
    if (!m_tree || !m_built) return;
    // Both nodes are dropped and built anew, so a changed disc needs no comparison with the old
    // one.
    removeAudioCdNode(0);
    removeAudioCdNode(1);
    // There are two slots and two node types, so drives after the second are not shown.
    const int32_t drives = std::min(getAudioCdDriveCount(), 2);
    for (int32_t slot = 0; slot < drives; ++slot) {
        const String drive = getAudioCdDriveName(slot);
        int32_t start = 0;
        // A drive without a disc whose track table could be read shows no
        // node.
        if (drive.empty() || !getCdTrackStartByDriveLetter(drive, 0, start)) continue;
        String text = kAudioCdName;
        // Depends on the number of drives, not of discs: with two drives and one disc, the single
        // node still names its drive.
        if (getAudioCdDriveCount() > 1) text += String(u" (") + drive + u")";
        TreeNode* after = slot == 0 ? m_explorer : m_libraries->audioCd[0];
        Lock structure(m_structureLock);
        m_libraries->audioCd[slot] = addTreeNode(
            m_tree->root(), after,
            TreeNodeInfo(slot == 0 ? BrowserNodeType::AudioCd0 : BrowserNodeType::AudioCd1, text, kIconAudioCd));
    }
    repaintTree();
}

void BrowserStdTree::onVolumesChanged(int32_t code, int32_t detail)
{
    (void)detail;
    if (!m_tree || !m_built) return;
    // Other codes change no nodes; they only lead to the selection check and the repaint.
    if (code == 0 || code == 1) {
        updateExplorerDrives();
        refreshAudioCds();
        refreshIPods();
    }
    // A removed disc's or player's node may have been the selected one.
    if (!m_selectedPath.empty() && !lookupInfo(m_selectedPath))
        selectPath(BrowserNodeType::prefixOf(BrowserNodeType::Collection), true, false, false);
    repaintTree();
}
