/*
 * Builds the browser's node tree and turns its control events into selections, branch loading and
 * drops. Nodes come from addRegisteredNode(), which pairs a control node with a pooled
 * TreeNodeInfo, filed in m_registry under its tree path and reachable from the node through
 * userData. Control events arrive in onControlEvent() and go on to selectPath(), onExpanded(),
 * onCollapsed() or the drop methods; selectPath() is the common route that tells the listeners.
 * Branches are filled when opened or when findInfo() needs a path inside them, so node and info
 * pointers can go stale across such calls while paths stay usable. Code that takes both locks
 * takes m_structureLock before m_paintLock. initControls() must have run before there are nodes to
 * work on, and teardown() undoes it.
 */
#include "Base/GUI/Browser/BrowserStdTree.h"

#include "Base/Database/ContentCollectionMgr.h"
#include "Base/Database/ITunes/ITunesImportThread.h"
#include "Base/Database/PlaylistTreeNode.h"
#include "Base/GUI/Browser/BrowserCategories.h"
#include "Base/GUI/Browser/BrowserTreeExplorer.h"
#include "Base/GUI/Browser/BrowserTreeLibraries.h"
#include "Base/GUI/Controls/BrowserControls.h"
#include "Base/GUI/Panels/PanelDragDrop.h"
#include "libs/tkl/TextPanelItem.h"
#include "libs/uia/DragDrop.h"
#include "libs/uia/MouseEvent.h"
#include "libs/uia/Picture.h"

#include <algorithm>
#include <type_traits>

using Hcy::GP::String;
using Hcy::TKL::TreeNode;

namespace {

// Icons of the tree's icon strip (open, closed).
constexpr int32_t kIconCollection[] = {12, 11};
constexpr int32_t kIconFolder[] = {10, 9};
constexpr int32_t kIconCategoryValue[] = {2, 3};
constexpr int32_t kIconList = 3;
constexpr int32_t kIconPlaylist = 0;
constexpr int32_t kIconPreparation = 14;
constexpr int32_t kIconMusicFolders = 15;
constexpr int32_t kIconRecordings = 17;
constexpr int32_t kIconHistory = 19;
constexpr int32_t kIconITunes[] = {29, 30};

// How far up the ancestors of the selected node a collapse looks.
constexpr int32_t kMaxAncestorSteps = 1000;

// Indexed by node type. Several types share a prefix: types 2 to 9 give $COLLECTIONSET, and both
// 15 and 18 give $EXPLORER, so a path's prefix alone does not tell the type.
constexpr const char16_t* kPrefixes[] = {
    u"",
    u"$COLLECTION",            // 1
    u"$COLLECTIONSET",         // 2
    u"$COLLECTIONSET",         // 3
    u"$COLLECTIONSET",         // 4
    u"$COLLECTIONSET",         // 5
    u"$COLLECTIONSET",         // 6
    u"$COLLECTIONSET",         // 7
    u"$COLLECTIONSET",         // 8
    u"$COLLECTIONSET",         // 9
    u"$DYNAMICPLAYLISTTRACKS", // 10
    u"$DYNAMICPLAYLISTLOOPS",  // 11
    u"$PLAYLISTS",             // 12
    u"$PLAYLISTFOLDER",        // 13
    u"$PLAYLIST",              // 14
    u"$EXPLORER",              // 15
    u"$EXPLORERPLAYLIST",      // 16
    u"$EXPLORERMIX",           // 17
    u"$EXPLORER",              // 18
    u"$LOOP_POOL",             // 19
    u"$RECORDER",              // 20
    u"$RADIO",                 // 21
    u"$HISTORY",               // 22
    u"$AUDIOCD0",              // 23
    u"$AUDIOCD1",              // 24
    u"$IPOD0",                 // 25
    u"$IPOD0PLAYLIST",         // 26
    u"$ITUNES",                // 27
    u"$ITUNESPLAYLIST",        // 28
    u"$SEARCH_RESULTS",        // 29
};

// Matches longer prefixes too: "$PLAYLIST" also accepts paths that begin with "$PLAYLISTS" or
// "$PLAYLISTFOLDER". findInfo() relies on this to treat a whole family of types alike.
bool startsWith(const String& text, const char16_t* prefix)
{
    const size_t n = std::char_traits<char16_t>::length(prefix);
    return text.size() >= n && text.compare(0, n, prefix) == 0;
}

// The name "Techno" with a count of 12 becomes "Techno (12)". The result is for display; callers
// put it in a node's shown text, not in the name that makes up its path.
String countText(const String& name, int32_t count)
{
    // "%1% (%2%)"
    String text = name;
    text += u" (";
    // std::to_string() gives plain ASCII digits, so widening them one by one yields correct
    // UTF-16.
    for (char c : std::to_string(count)) text.push_back(char16_t(c));
    text += u")";
    return text;
}

// The mutex is recursive because the methods nest while holding it: removeNode() calls
// removeChildren(), which calls forgetNode(), and each of them locks again.
class StructureLock {
public:
    explicit StructureLock(std::recursive_mutex& lock) : m_lock(lock) { m_lock.lock(); }
    ~StructureLock() { m_lock.unlock(); }
    StructureLock(const StructureLock&) = delete;
    StructureLock& operator=(const StructureLock&) = delete;

private:
    std::recursive_mutex& m_lock;
};

} // namespace

const char16_t* BrowserNodeType::prefixOf(int32_t type)
{
    // A type outside 1 to 29 yields an empty string rather than null, so callers can build a
    // String from the result unchecked.
    return type >= 1 && type <= 29 ? kPrefixes[type] : u"";
}

uint32_t TreeNodeDragDropData::formatId()
{
    // The format is registered on the first call and the id is kept for later ones, so the drag
    // source and the drop targets compare the same number.
    static const uint32_t id = Hcy::UIA::registerDragDataType(kFormatName);
    return id;
}

bool BrowserTreeOwner::addToList(const SmartPtr<ContentList>& target, const String& draggedPath,
                                 const SmartPtr<ContentList>& entries, int32_t position)
{
    // Without a form only dropped entries can be added: the content of a
    // dragged node is the form's to find.
    if (!target || !entries || !draggedPath.empty()) return false;
    // A negative result from the list counts as failure; zero or more is a success.
    return target->insertFromList(entries, position, false, false, true, false, -1) >= 0;
}

// ---- life -----------------------------------------------------------------------------------

BrowserStdTree::BrowserStdTree()
{
    // Stretched to its holder whatever size it is given.
    setMinimumSize(true, Hcy::TKL::Size{1, 1});
    m_libraries = std::make_unique<BrowserTreeLibraries>(*this);
}

BrowserStdTree::~BrowserStdTree()
{
    // Returns at once for a tree that is not built. After a real teardown the registry is already
    // empty and the loops below have nothing to do.
    teardown();
    // A tree never built may still hold infos; its nodes are the control's.
    std::vector<TreeNodeInfo*> infos;
    // The infos are collected first because the registry's keys are views of the paths inside
    // them: the map has to be cleared before an info is released.
    for (auto& [path, info] : m_registry) infos.push_back(info);
    m_registry.clear();
    for (TreeNodeInfo* info : infos) releaseInfo(info);
}

void BrowserStdTree::setSize(Hcy::TKL::Size size)
{
    BrowserComponentBase::setSize(size);
    // The tree fills the whole component. Before initControls() there is no control yet, and it
    // takes its first size from getSize() there.
    if (m_tree) m_tree->setRect(Hcy::UIA::Rect{0, 0, size.width, size.height});
}

bool BrowserStdTree::paintTo(Hcy::UIA::Picture& picture, const Hcy::GP::UpdateRegion& region)
{
    // Code that adds or removes nodes in bulk holds the same lock, so painting does not walk a
    // branch that is half replaced.
    std::lock_guard<std::recursive_mutex> guard(m_paintLock);
    return BrowserComponentBase::paintTo(picture, region);
}

void BrowserStdTree::initControls()
{
    // May be called again: an earlier build is taken down first, and a tree control found under
    // its key is used again instead of adding a second one.
    if (m_built) teardown();
    m_tree = dynamic_cast<SorvaneTreeControl*>(findControl(kTreeKey));
    if (!m_tree) {
        auto tree = std::make_unique<SorvaneTreeControl>();
        tree->setId(kTreeKey);
        const Hcy::TKL::Size size = getSize();
        // A component without a size yet still gets a usable control: 0 by 0 becomes 16 by 16.
        // setSize() corrects it later.
        tree->setRect(Hcy::UIA::Rect{0, 0, std::max(size.width, 16), std::max(size.height, 16)});
        m_tree = static_cast<SorvaneTreeControl*>(addControl(std::move(tree)));
    }
    if (!m_tree) return;
    // Below the last row the form shows through the tree: in the colour of
    // the rows and of the holder's form, not a form's default grey.
    setBackgroundColour(kRowColour);
    m_tree->setVisible(true);
    m_tree->setEnabled(true);
    // Removing first keeps this object from being registered twice on a control that is used
    // again.
    m_tree->removeListener(this);
    m_tree->addListener(this);
    m_tree->setPanelType(Hcy::TKL::TextPanelColour);
    m_tree->setRowColour(kRowColour);
    m_tree->setSelectionColour(kSelectionColour);
    m_tree->setRowFontId(kRowFont);
    m_tree->setRowHeight(kRowHeight);
    m_tree->setIconPictureId(kIconPicture);
    m_tree->setIndent(12);
    // The branches made below are children of the control's root, which itself stays hidden.
    // selectPreviousNode() therefore treats the root as no node.
    m_tree->showRoot = false;
    // A click anywhere on a row selects its node and arms a drag.
    m_tree->fullRowHit = true;
    m_tree->dragEnabled = true;
    m_tree->dropEnabled = true;

    m_built = true;
    // While this is set, onExpanded() remembers the open path but loads nothing; the raised
    // m_selecting keeps the control's selection events from reaching selectPath(). Both are undone
    // once the top level stands.
    m_initialising = true;
    ++m_selecting;
    {
        SorvaneTreeUpdate batch(m_tree);
        // A branch's own pointer has to be null while its node is made: pathPrefix() then finds no
        // anchor and computeTreePath() gives the bare prefix, such as "$COLLECTION", as the node's
        // path.
        m_history = m_explorer = m_musicFolders = m_collection = m_allTracks = m_allSamples = m_recordings =
            m_playlists = m_itunes = nullptr;
        m_collection = createTopLevelNode(BrowserNodeType::Collection, kCollectionName, kIconCollection[0],
                                          kIconCollection[1]);
        m_playlists = createTopLevelNode(BrowserNodeType::Playlists, kPlaylistsName, kIconFolder[0], kIconFolder[1]);
        m_explorer = createTopLevelNode(BrowserNodeType::Explorer, kExplorerName, kIconFolder[0], kIconFolder[1]);
        m_recordings = createTopLevelNode(BrowserNodeType::Recorder, kRecordingsName, kIconRecordings, -1);
        m_itunes = createTopLevelNode(BrowserNodeType::ITunes, kITunesName, kIconITunes[0], kIconITunes[1]);
        m_history = createTopLevelNode(BrowserNodeType::History, kHistoryName, kIconHistory, -1);
        // The four category groups. A group's type is one below the type of the values it will
        // hold, and its place among the children of the Collection node is the position
        // rebuildCategories() uses to find its field. They must therefore be added before the two
        // lists below.
        if (m_collection)
            for (int32_t position = 0; position < 4; ++position)
                addTreeNode(m_collection, nullptr,
                            TreeNodeInfo(BrowserCategories::valueTypeOfPosition(position) - 1,
                                         BrowserCategories::categoryName(position), kIconFolder[0], kIconFolder[1]));
        if (m_collection) {
            m_allTracks = addTreeNode(m_collection, nullptr, TreeNodeInfo(BrowserNodeType::AllTracks, kAllTracksName, kIconList));
            m_allSamples =
                addTreeNode(m_collection, nullptr, TreeNodeInfo(BrowserNodeType::AllSamples, kAllSamplesName, kIconList));
        }
    }
    --m_selecting;
    m_initialising = false;
    // A fresh handle for this build. teardown() resets it, so results queued for an earlier build
    // do not reach the new nodes.
    m_lifeline = std::make_shared<int>(0);
    trackBuiltTree(this, true);
    // After the top level: expanded folders it brings back queue their
    // reading.
    rebuildExplorer();
    // Branches the user had open come back with their content.
    if (m_playlists && m_playlists->expanded) rebuildPlaylists();
    if (m_collection && m_collection->expanded) rebuildCategories();
    attachLibraries();
}

TreeNode* BrowserStdTree::createTopLevelNode(int32_t type, const String& name, int32_t open, int32_t closed)
{
    // Without a control the parent is null, and addRegisteredNode() answers that with null. The
    // branch pointers can thus be null and are tested before use.
    return addTreeNode(m_tree ? m_tree->root() : nullptr, nullptr, TreeNodeInfo(type, name, open, closed));
}

void BrowserStdTree::teardown()
{
    if (!m_built) return;
    {
        // The selection goes without telling anyone: the tree is going.
        m_selectedPath.clear();
        m_selectedType = 0;
    }
    // The libraries and the folder reader are stopped before the nodes go, since they work on
    // branches of this tree. m_expanded is left alone, which is how a later build finds the
    // branches to reopen.
    detachLibraries();
    // Results still queued for the GUI thread are dropped with the handle;
    // the folder thread ends after the folder it reads.
    trackBuiltTree(this, false);
    m_lifeline.reset();
    m_explorerReader.reset();
    // Pointers into the tree are dropped along with its nodes, so a later build does not start
    // from nodes that have been deleted.
    m_demoContent = m_desktop = m_archive = nullptr;
    m_musicFolderNodes.clear();
    clearAll();
    m_history = m_explorer = m_musicFolders = m_collection = m_allTracks = m_allSamples = m_recordings = m_playlists =
        m_itunes = nullptr;
    if (m_tree) m_tree->removeListener(this);
    m_built = false;
}

// ---- listeners ------------------------------------------------------------------------------

void BrowserStdTree::addListener(BrowserStdTreeCallbackSink* sink)
{
    std::lock_guard<std::mutex> guard(m_listenerLock);
    // A null sink and one already in the list are ignored, so a sink is told once per notification
    // however often it was added.
    if (sink && std::find(m_listeners.begin(), m_listeners.end(), sink) == m_listeners.end())
        m_listeners.push_back(sink);
}

void BrowserStdTree::removeListener(BrowserStdTreeCallbackSink* sink)
{
    std::lock_guard<std::mutex> guard(m_listenerLock);
    m_listeners.erase(std::remove(m_listeners.begin(), m_listeners.end(), sink), m_listeners.end());
}

void BrowserStdTree::notifyListeners(const String& path, int32_t type)
{
    // The sinks are called from a copy with the lock released. The mutex is not recursive, so a
    // sink that adds or removes a listener from its callback would otherwise block itself. Such a
    // change takes effect from the next notification.
    std::vector<BrowserStdTreeCallbackSink*> listeners;
    {
        std::lock_guard<std::mutex> guard(m_listenerLock);
        listeners = m_listeners;
    }
    for (BrowserStdTreeCallbackSink* sink : listeners) sink->onTreeNodeSelected(path, type);
}

// ---- paths ----------------------------------------------------------------------------------

BrowserStdTree::Prefix BrowserStdTree::pathPrefix(int32_t type) const
{
    using namespace BrowserNodeType;
    // The anchor is the node from which the rest of a path is counted. It stays null for a type
    // without a branch here, or while the branch's own node is being made; the path is then the
    // prefix alone.
    TreeNode* anchor = nullptr;
    // The range tests depend on the numeric order of the types: a new type put inside one of these
    // ranges is counted as part of that branch.
    if (type >= Collection && type <= Genre) anchor = m_collection;
    else if (type == AllTracks) anchor = m_allTracks;
    else if (type == AllSamples) anchor = m_allSamples;
    else if (type >= Playlists && type <= Playlist) anchor = m_playlists;
    else if (type >= ExplorerFolder && type <= Explorer) anchor = m_explorer;
    else if (type == Recorder) anchor = m_recordings;
    else if (type == History) anchor = m_history;
    else if (type == ITunes || type == ITunesPlaylist) anchor = m_itunes;
    return Prefix{prefixOf(type), anchor};
}

String BrowserStdTree::computeTreePath(TreeNode* node, int32_t type) const
{
    // The library branches may supply a path of their own for a node; it is then taken as it is,
    // and the prefix rules below do not apply.
    if (String player; libraryTreePath(node, type, player)) return player;
    const Prefix prefix = pathPrefix(type);
    // A child of a registered node below the same anchor: the parent's path
    // and the child's name, without walking up the tree again (a large
    // folder adds thousands of children to one parent).
    if (prefix.anchor && node->parent() && node->parent() != prefix.anchor)
        if (const TreeNodeInfo* parent = infoOf(node->parent());
            parent && pathPrefix(parent->type).anchor == prefix.anchor) {
            // The parent's prefix is cut off because the child's type may use another. With /
            // standing for the separator, list "Warmup" under "$PLAYLISTFOLDER/House" has at = 15:
            // "$PLAYLIST" plus "/House" plus "/Warmup" gives "$PLAYLIST/House/Warmup".
            const size_t at = parent->treePath.find(kSeparator);
            if (at != String::npos) {
                String path = prefix.text;
                path.reserve(path.size() + parent->treePath.size() - at + node->text().size() + 1);
                path.append(parent->treePath, at, String::npos);
                path.push_back(kSeparator);
                path += node->text();
                return path;
            }
        }
    // The general way, used for direct children of an anchor among others: the names from the
    // anchor down to the node are joined and put behind the prefix. When nothing lies between
    // them, the prefix alone is the path.
    String path = prefix.text;
    String below;
    if (prefix.anchor && Hcy::TKL::TreeControl::getNodePath(prefix.anchor, node, kSeparator, below) && !below.empty()) {
        if (path.empty() || path.back() != kSeparator) path.push_back(kSeparator);
        path += below;
    }
    return path;
}

String BrowserStdTree::collectionPathOf(const String& treePath)
{
    // Drops the prefix and changes the separators: with / as the separator,
    // "$PLAYLIST/House/Warmup" becomes "House\Warmup". A branch's own path has no separator and
    // gives an empty string, which performDrop() passes on as the folder for a drop on the
    // Playlists node.
    const size_t at = treePath.find(kSeparator);
    if (at == String::npos) return {};
    String path = treePath.substr(at + 1);
    std::replace(path.begin(), path.end(), kSeparator, u'\\');
    return path;
}

String BrowserStdTree::treePathOfPlaylist(const String& collectionPath, bool folder)
{
    // The reverse of collectionPathOf(): "House\Warmup" as a list gives "$PLAYLIST/House/Warmup".
    // A name that contains the tree separator is refused, as it would read as an extra level;
    // addPlaylistNodes() makes no node for such a name either.
    if (collectionPath.empty() || collectionPath.find(kSeparator) != String::npos) return {};
    String path = folder ? u"$PLAYLISTFOLDER" : u"$PLAYLIST";
    path.push_back(kSeparator);
    for (char16_t c : collectionPath) path.push_back(c == u'\\' ? kSeparator : c);
    return path;
}

BrowserStdTree::TreeNodeInfo* BrowserStdTree::infoOf(const TreeNode* node)
{
    // Null for a null node and for one that forgetNode() or clearAll() has cut loose, so an event
    // for a node on its way out finds no info and is ignored.
    return node ? static_cast<TreeNodeInfo*>(node->userData) : nullptr;
}

BrowserStdTree::TreeNodeInfo* BrowserStdTree::lookupInfo(const String& path) const
{
    // Looks in the registry and loads nothing, unlike findInfo(). The lock covers just the search:
    // the returned info lasts until its node is removed, so look it up again after a call that may
    // rebuild a branch.
    StructureLock guard(m_structureLock);
    auto found = m_registry.find(std::u16string_view(path));
    return found == m_registry.end() ? nullptr : found->second;
}

TreeNode* BrowserStdTree::findNode(const String& path) const
{
    const TreeNodeInfo* info = lookupInfo(path);
    return info ? info->node : nullptr;
}

String BrowserStdTree::treePathOfNode(const TreeNode* node) const
{
    const TreeNodeInfo* info = infoOf(node);
    return info ? info->treePath : String();
}

BrowserStdTree::TreeNodeInfo* BrowserStdTree::findInfo(const String& path, bool lookupOnly)
{
    // When the path is unknown and loading is allowed, the branch that could hold it is filled and
    // the registry asked once more. Such a call can replace nodes, so infos fetched earlier from
    // that branch must not be used afterwards.
    if (TreeNodeInfo* info = lookupInfo(path); info || lookupOnly) return info;
    if (startsWith(path, u"$COLLECTIONSET")) {
        rebuildCategories();
        return lookupInfo(path);
    }
    // A path without a separator names a top level node. Those are made by initControls(), so
    // there is no branch to load for it.
    if (path.find(kSeparator) == String::npos) return nullptr;
    if (startsWith(path, u"$PLAYLIST")) rebuildPlaylists();
    else if (startsWith(path, u"$EXPLORER") && m_explorer)
        revealExplorerPath(path.substr(path.find(kSeparator) + 1), m_explorer);
    else if (startsWith(path, u"$ITUNES")) m_libraries->loadForLookup();
    return lookupInfo(path);
}

// ---- nodes ----------------------------------------------------------------------------------

template <class Info>
TreeNode* BrowserStdTree::addRegisteredNode(TreeNode* parent, TreeNode* after, Info&& info, bool checkExpanded)
{
    // Makes the info, then the control node, then the path, in this order: the path is worked out
    // from the node's place in the tree, and the registry key is a view of the path stored in the
    // info. Returns null without a control or parent, or when the path is already taken.
    if (!m_tree || !parent) return nullptr;
    StructureLock guard(m_structureLock);
    std::pmr::polymorphic_allocator<TreeNodeInfo> pool(&m_nodePool);
    TreeNodeInfo* kept = pool.new_object<TreeNodeInfo>(std::forward<Info>(info));
    TreeNode* node = m_tree->addNode(parent, kept->name, nullptr, false, after);
    kept->node = node;
    kept->treePath = computeTreePath(node, kept->type);
    // A negative icon number leaves the control's own frame in place, as for the branches made
    // with a closed icon of -1.
    if (kept->openIcon >= 0) node->openIconFrame = kept->openIcon;
    if (kept->closedIcon >= 0) node->iconFrame = kept->closedIcon;
    // Paths are unique: a second child with the same name and prefix under one parent loses its
    // node again and the first one stays. Because the key is a view of kept->treePath, that string
    // must not change while the entry exists.
    if (!m_registry.try_emplace(std::u16string_view(kept->treePath), kept).second) {
        m_tree->deleteNode(node);
        pool.delete_object(kept);
        return nullptr;
    }
    // Set before the node is expanded, since onExpanded() finds the info through userData and
    // would otherwise ignore the event.
    node->userData = kept;
    if (checkExpanded && m_expanded.count(kept->treePath) != 0) m_tree->expandNode(node);
    return node;
}

TreeNode* BrowserStdTree::addTreeNode(TreeNode* parent, TreeNode* after, const TreeNodeInfo& info)
{
    return addRegisteredNode(parent, after, info, true);
}

template <class Items> void BrowserStdTree::addChildBatch(TreeNode* parent, Items&& items)
{
    // The batch is declared after both locks and so ends before they are released; painting does
    // not get in between.
    StructureLock guard(m_structureLock);
    std::lock_guard<std::recursive_mutex> paint(m_paintLock);
    SorvaneTreeUpdate batch(m_tree);
    // A folder's thousands of children: the registry grows once, not by
    // rehashing along the way.
    m_registry.reserve(m_registry.size() + items.size());
    // A child's path is its parent's with one more name (every anchor's
    // children are built through here too, so a parent without a path, or
    // whose children take another prefix, checks each child): when no
    // remembered open path lies below the parent's, no child is looked up.
    bool checkExpanded = true;
    // The prefix is left out of the comparison because children may carry another one. With / as
    // the separator, parent "$EXPLORER/Music" gives "/Music/", which also finds an open
    // "$EXPLORERFOLDER/Music/Sets" style path. A chance match elsewhere in a path costs lookups
    // but opens nothing, as each child is still checked by its full path.
    if (const TreeNodeInfo* above = infoOf(parent); above && !above->treePath.empty()) {
        const size_t at = above->treePath.find(kSeparator);
        if (at != String::npos) {
            String below(above->treePath, at);
            below.push_back(kSeparator);
            checkExpanded = std::any_of(m_expanded.begin(), m_expanded.end(), [&](const String& open) {
                return open.size() > below.size() && open.find(below) != String::npos;
            });
        }
    }
    for (auto& item : items) {
        // Items handed over as an rvalue are moved into the pool, sparing a string copy per child;
        // a list passed by reference is left untouched.
        if constexpr (std::is_rvalue_reference_v<Items&&>) addRegisteredNode(parent, nullptr, std::move(item), checkExpanded);
        else addRegisteredNode(parent, nullptr, item, checkExpanded);
    }
}

void BrowserStdTree::addChildNodes(TreeNode* parent, const std::vector<TreeNodeInfo>& items)
{
    addChildBatch(parent, items);
}

void BrowserStdTree::addChildNodes(TreeNode* parent, std::vector<TreeNodeInfo>&& items)
{
    addChildBatch(parent, std::move(items));
}

bool BrowserStdTree::fillNode(const String& path, const std::vector<TreeNodeInfo>& items, bool resetDisplayText)
{
    // Held from the lookup to the end of the filling, so another thread that takes this lock
    // cannot remove the node in between.
    StructureLock guard(m_structureLock);
    // The target is given by path because its node may have gone since the items were asked for.
    // Nothing is loaded to find it: an unknown path returns false and the items are dropped.
    TreeNode* node = findNode(path);
    if (!node) return false;
    // Puts the node's plain name back in place of a temporary shown text.
    if (resetDisplayText) node->setDisplayText(node->text());
    addChildNodes(node, items);
    repaintTree();
    return true;
}

bool BrowserStdTree::fillNode(const String& path, std::vector<TreeNodeInfo>&& items, bool resetDisplayText)
{
    // Same steps as the overload above, but the items are moved into the nodes, which suits large
    // lists the caller no longer needs.
    StructureLock guard(m_structureLock);
    TreeNode* node = findNode(path);
    if (!node) return false;
    if (resetDisplayText) node->setDisplayText(node->text());
    addChildNodes(node, std::move(items));
    repaintTree();
    return true;
}

void BrowserStdTree::releaseInfo(TreeNodeInfo* info)
{
    // The memory goes back to the pool it came from in addRegisteredNode(). The registry entry has
    // to be gone by now, because its key points into this info.
    std::pmr::polymorphic_allocator<TreeNodeInfo>(&m_nodePool).delete_object(info);
}

void BrowserStdTree::forgetNode(TreeNode* node)
{
    // Takes the info away but leaves the control's node in place for the caller to delete. A node
    // without an info is passed over, so a second call does no harm.
    TreeNodeInfo* info = infoOf(node);
    if (!info) return;
    StructureLock guard(m_structureLock);
    node->userData = nullptr;
    // Only the entry that is this info's: another info registered under
    // the same path (none can be) is never released through this node.
    if (auto found = m_registry.find(std::u16string_view(info->treePath));
        found != m_registry.end() && found->second == info) {
        // Erased before the info is released: the key is a view of the path held in that info.
        m_registry.erase(found);
        releaseInfo(info);
    }
}

// With depth 1 the nodes below are deleted from the control as well, leaving the node itself to be
// filled again. With another value just their infos go; removeNode() passes 2 because it deletes
// the node afterwards.
void BrowserStdTree::removeChildren(TreeNode* node, int32_t depth)
{
    if (!node) return;
    StructureLock guard(m_structureLock);
    std::lock_guard<std::recursive_mutex> paint(m_paintLock);
    // A loop over the subtree, not a recursion: a deep branch costs no
    // stack.
    std::vector<TreeNode*> pending(node->children().begin(), node->children().end());
    while (!pending.empty()) {
        TreeNode* child = pending.back();
        pending.pop_back();
        // Releases the info, not the control's node, so the children can still be read from it in
        // the next step.
        forgetNode(child);
        pending.insert(pending.end(), child->children().begin(), child->children().end());
    }
    if (depth == 1 && m_tree) m_tree->deleteSubtree(node);
}

void BrowserStdTree::removeNode(TreeNode* node)
{
    if (!node || !m_tree) return;
    StructureLock guard(m_structureLock);
    std::lock_guard<std::recursive_mutex> paint(m_paintLock);
    // The infos below go first, then the node's own, and the control's node last, because the
    // infos are reached through the nodes.
    removeChildren(node, 2);
    forgetNode(node);
    m_tree->deleteNode(node);
    repaintTree();
}

void BrowserStdTree::clearAll()
{
    StructureLock guard(m_structureLock);
    std::vector<TreeNodeInfo*> infos;
    infos.reserve(m_registry.size());
    for (auto& [path, info] : m_registry) {
        // Cut loose before the control deletes its nodes, so that an event sent during the
        // deletion finds no info instead of a released one.
        if (info->node) info->node->userData = nullptr;
        infos.push_back(info);
    }
    // The keys view the infos' paths: the entries go before the infos.
    m_registry.clear();
    for (TreeNodeInfo* info : infos) releaseInfo(info);
    if (m_tree) {
        std::lock_guard<std::recursive_mutex> paint(m_paintLock);
        m_tree->deleteSubtree(m_tree->root());
    }
}

void BrowserStdTree::repaintTree()
{
    if (m_tree) m_tree->invalidate();
}

// ---- selection ------------------------------------------------------------------------------

TreeNode* BrowserStdTree::controlSelection() const { return m_tree ? m_tree->getSelectedNode() : nullptr; }

// Selects by path in the control and tells the listeners. A new or forced path also loads its
// branch and runs the explorer or library action; the path already selected just has its node
// selected again. An empty path clears the selection, as does one that cannot be found.
void BrowserStdTree::selectPath(const String& path, bool scroll, bool expand, bool force)
{
    if (path != m_selectedPath || force) {
        // Set before findInfo(), because a branch loaded there reads m_selectedPath to decide
        // which selection to keep.
        m_selectedPath = path;
        m_selectedType = 0;
        TreeNodeInfo* info = path.empty() ? nullptr : findInfo(path, false);
        if (info) {
            m_selectedType = info->type;
            if (info->type >= BrowserNodeType::ExplorerFolder && info->type <= BrowserNodeType::ExplorerMix)
                openExplorerPath(path, force);
            // The explorer, iPod and iTunes actions belong to their
            // branches; the node is looked up again as an action may
            // rebuild nodes.
            runLibraryAction(info->type, path);
            info = lookupInfo(path);
        }
        if (info && m_tree) {
            StructureLock guard(m_structureLock);
            // Keeps the control's answer to this selection from coming back through
            // handleTreeEvent() as a user's click. It is a counter and not a flag, since
            // selections can nest.
            ++m_selecting;
            m_tree->selectNode(info->node);
            if (scroll) m_tree->scrollToNode(info->node, true);
            --m_selecting;
            if (expand) m_tree->expandNode(info->node);
        } else {
            // No node stands for the path, so the stored selection is emptied along with the
            // control's. The listeners are still told the path that was asked for.
            m_selectedPath.clear();
            if (m_tree) {
                ++m_selecting;
                m_tree->clearSelection(nullptr, nullptr);
                m_tree->invalidate();
                --m_selecting;
            }
        }
        notifyListeners(path, m_selectedType);
        return;
    }
    // The path has not changed, but its node object may be a new one after a rebuild, so the
    // control is pointed at it again. Listeners are told here too.
    TreeNodeInfo* info = findInfo(path, false);
    if (!info) return;
    if (m_tree) {
        StructureLock guard(m_structureLock);
        ++m_selecting;
        m_tree->selectNode(info->node);
        if (scroll) m_tree->scrollToNode(info->node, false);
        --m_selecting;
    }
    notifyListeners(path, info->type);
}

int32_t BrowserStdTree::getSelectedType()
{
    // Asks the tree instead of the stored type, so a selected path whose branch is not loaded gets
    // loaded here. Returns 0 when nothing is selected or the node is gone.
    const TreeNodeInfo* info = m_selectedPath.empty() ? nullptr : findInfo(m_selectedPath, false);
    return info ? info->type : 0;
}

void BrowserStdTree::selectPreviousNode()
{
    String path;
    {
        // Just the path leaves this block. selectPath() then runs after the lock taken here is
        // released, and works from a path that stays valid if nodes are rebuilt.
        StructureLock guard(m_structureLock);
        TreeNode* selected = controlSelection();
        TreeNode* previous = selected && m_tree ? m_tree->previousNode(selected) : nullptr;
        if (previous == (m_tree ? m_tree->root() : nullptr)) previous = nullptr;
        path = treePathOfNode(previous);
    }
    if (!path.empty()) selectPath(path, true, false, false);
}

void BrowserStdTree::selectNextNode()
{
    String path;
    {
        StructureLock guard(m_structureLock);
        TreeNode* selected = controlSelection();
        // On the last row there is no next node and the path comes out empty, so the selection
        // stays where it is.
        path = treePathOfNode(selected && m_tree ? m_tree->nextNode(selected) : nullptr);
    }
    if (!path.empty()) selectPath(path, true, false, false);
}

void BrowserStdTree::expandOrCollapseSelected(int32_t mode)
{
    StructureLock guard(m_structureLock);
    TreeNode* selected = controlSelection();
    if (!selected || !m_tree) return;
    // Mode 0 toggles, 1 opens and 2 closes; other values do nothing. Closing uses collapseAll(),
    // so branches opened below the node are closed too.
    if (mode == 0) {
        if (selected->expanded) m_tree->collapseAll(selected);
        else m_tree->expandNode(selected);
    } else if (mode == 1) {
        if (!selected->expanded) m_tree->expandNode(selected);
    } else if (mode == 2) {
        if (selected->expanded) m_tree->collapseAll(selected);
    }
}

// ---- branches -------------------------------------------------------------------------------

bool BrowserStdTree::rebuildPlaylists()
{
    // Makes the whole Playlists branch anew. Without a collection the branch is emptied and the
    // result is false.
    if (!m_playlists) return false;
    SmartPtr<ContentCollectionMgr> collection = m_treeOwner ? m_treeOwner->treeCollection() : nullptr;
    {
        StructureLock guard(m_structureLock);
        SorvaneTreeUpdate batch(m_tree);
        removeChildren(m_playlists, 1);
        if (collection) {
            const String preparation = m_treeOwner->preparationListPath();
            addPlaylistNodes(collection->getRootNode(), m_playlists, preparation);
        }
        // A selected playlist made again keeps its selection in the control
        // (nobody is told: the selection did not change).
        if (const TreeNodeInfo* selected = lookupInfo(m_selectedPath); selected && !selected->node->selected) {
            ++m_selecting;
            m_tree->selectNode(selected->node);
            --m_selecting;
        }
    }
    repaintTree();
    return collection != nullptr;
}

void BrowserStdTree::addPlaylistNodes(const PlaylistTreeNode& hierarchy, TreeNode* parent, const String& preparation)
{
    if (hierarchy.kind() != PlaylistTreeNode::Folder) return;
    // A loop, not a recursion: the collection allows deep trees.
    std::vector<std::pair<const PlaylistTreeNode*, TreeNode*>> pending{{&hierarchy, parent}};
    while (!pending.empty()) {
        // Copied out of the vector, since pop_back() destroys the entry.
        auto [folder, under] = pending.back();
        pending.pop_back();
        std::vector<std::pair<const PlaylistTreeNode*, TreeNode*>> next;
        for (const auto& [name, child] : folder->children()) {
            // The collection's own lists ("$…", "_…") are no playlists; a
            // name holding the path separator could not be found again by
            // its path.
            if (name.empty() || name[0] == u'$' || name[0] == u'_' || name.find(kSeparator) != String::npos) continue;
            TreeNode* node = nullptr;
            if (child->kind() == PlaylistTreeNode::Folder) {
                node = addTreeNode(under, nullptr,
                                   TreeNodeInfo(BrowserNodeType::PlaylistFolder, name, kIconFolder[0], kIconFolder[1]));
                // A folder refused for its path gets no entry here, so its contents are skipped
                // with it.
                if (node) next.emplace_back(child.get(), node);
            } else if (child->kind() == PlaylistTreeNode::List) {
                // The preparation list is recognised by its path in the collection and differs
                // from other lists just in its icon. An empty preparation path marks none.
                const bool prepared =
                    !preparation.empty() && child->list() && child->list()->getPath() == preparation;
                const int32_t icon = prepared ? kIconPreparation : kIconPlaylist;
                addTreeNode(under, nullptr, TreeNodeInfo(BrowserNodeType::Playlist, name, icon, icon));
            }
        }
        // Children of the first folder are walked first: the stack takes
        // them in reverse.
        for (auto it = next.rbegin(); it != next.rend(); ++it) pending.push_back(*it);
    }
}

void BrowserStdTree::rebuildCategories()
{
    // Stops a second run from starting while one is at work, for instance when an expansion event
    // or a path lookup during the rebuild leads back here.
    if (m_categoriesRebuilding || !m_collection) return;
    m_categoriesRebuilding = true;
    const String kept = m_selectedPath;
    SmartPtr<ContentCollectionMgr> collection = m_treeOwner ? m_treeOwner->treeCollection() : nullptr;
    SmartPtr<ContentList> all = collection ? collection->getSharedMember() : nullptr;
    // A copy of the pointers, so the loop does not depend on the control's own list. The index has
    // to match the category position, which holds because initControls() adds the groups first.
    const std::vector<TreeNode*> groups = m_collection->children();
    bool built = false;
    for (size_t position = 0; position < groups.size() && position < 4; ++position) {
        TreeNode* group = groups[position];
        const TreeNodeInfo* groupInfo = infoOf(group);
        if (!groupInfo || !BrowserNodeType::isCategoryRoot(groupInfo->type)) continue;
        const int32_t field = BrowserCategories::fieldOfPosition(int32_t(position));
        const int32_t valueType = BrowserCategories::valueTypeOfPosition(int32_t(position));
        // The test also clears the mark, so it comes after the checks that skip a group. A group
        // whose field did not change keeps its nodes; without an owner the groups are all made
        // again.
        if (m_treeOwner && !m_treeOwner->testAndClearGroupingChanged(field)) continue;
        const std::map<String, int32_t> values =
            all ? BrowserCategories::countValues(*all, field) : std::map<String, int32_t>();
        // Shows the number of distinct values: 42 of them in a category named "Genre" read "Genre
        // (42)". Only the shown text changes; the node's name, and with it its registered path,
        // stays.
        group->setDisplayText(countText(BrowserCategories::categoryName(int32_t(position)), int32_t(values.size())));
        // Taken after the values have been counted, so a large collection does not hold up
        // painting while it is being read.
        StructureLock guard(m_structureLock);
        std::lock_guard<std::recursive_mutex> paint(m_paintLock);
        SorvaneTreeUpdate batch(m_tree);
        removeChildren(group, 1);
        for (const auto& [value, count] : values) {
            TreeNode* node = addTreeNode(group, nullptr,
                                         TreeNodeInfo(valueType, value, kIconCategoryValue[0], kIconCategoryValue[1]));
            if (!node) continue;
            // The count is shown but not part of the name, so a value keeps its path when its
            // count changes. An empty value is shown under kUnknownName.
            node->setDisplayText(countText(value.empty() ? String(kUnknownName) : value, count));
            node->expandWhenSelected = true;
        }
        built = true;
    }
    // Counts the runs in which at least one group was made again.
    if (built) ++m_categoryBuilds;
    repaintTree();
    m_categoriesRebuilding = false;
    // The control's selection follows the new node objects.
    const String path = lookupInfo(kept) ? kept : String(prefixOf(BrowserNodeType::Collection));
    selectPath(path, false, false, false);
}

void BrowserStdTree::refreshCategoriesIfExpanded()
{
    // A closed Collection branch is left as it is: onExpanded() rebuilds it when the user opens
    // it.
    if (!m_collection || !m_collection->expanded) return;
    rebuildCategories();
    if (!lookupInfo(m_selectedPath)) {
        m_selectedPath.clear();
        m_selectedType = 0;
    }
}

void BrowserStdTree::onTick(bool repaint)
{
    // canDropOn() starts this countdown when a drag comes to a new target and opens that target
    // once it has reached zero.
    if (m_hoverCountdown > 0) --m_hoverCountdown;
    if (m_refreshCountdown > 0) --m_refreshCountdown;
    // The change mark stays set while the countdown runs or a page switch is pending. Ten changes
    // in quick succession thus lead to one refresh, after which kRefreshTicks must pass before the
    // next.
    if (m_refreshCountdown == 0 && m_collectionChanged && !(m_treeOwner && m_treeOwner->isPageSwitchPending())) {
        refreshCategoriesIfExpanded();
        m_refreshCountdown = kRefreshTicks;
        m_collectionChanged = false;
    }
    tickLibraries();
    if (repaint) repaintTree();
}

void BrowserStdTree::onExpanded(TreeNode* node)
{
    TreeNodeInfo* info = infoOf(node);
    if (!info) return;
    {
        StructureLock guard(m_structureLock);
        // Remembered by path, not by node, so that a node made again under the same path is opened
        // again by addRegisteredNode().
        m_expanded.insert(info->treePath);
    }
    // While the top level is made the branches wait for its end.
    if (m_initialising) return;
    if (info->type == BrowserNodeType::Collection) rebuildCategories();
    else if (info->type == BrowserNodeType::Playlists) rebuildPlaylists();
    else if (info->type == BrowserNodeType::ExplorerFolder && m_explorer) {
        // Copied because revealing the folder changes nodes, while the path is still needed. The
        // part behind the prefix is handed on, with the expanded node as the place to start from.
        const String path = info->treePath;
        const size_t at = path.find(kSeparator);
        if (at != String::npos) revealExplorerPath(path.substr(at + 1), node);
    }
    else m_libraries->onNodeExpanded(info->type, info->treePath);
}

void BrowserStdTree::onCollapsed(TreeNode* node)
{
    TreeNodeInfo* info = infoOf(node);
    if (!info) return;
    StructureLock guard(m_structureLock);
    m_expanded.erase(info->treePath);
    // The selection below the collapsed node moves up to it.
    TreeNode* selected = controlSelection();
    // The walk starts at the selection's parent, so a collapse of the selected node itself changes
    // nothing. If "House" closes while its list "Warmup" is selected, the first step reaches
    // "House" and the selection moves there.
    if (selected && node->hasChildren()) {
        int32_t steps = 0;
        for (TreeNode* up = selected->parent(); up && steps < kMaxAncestorSteps; up = up->parent(), ++steps)
            if (up == node) {
                const String path = info->treePath;
                selectPath(path, false, false, false);
                break;
            }
    }
    // A closed folder keeps no children: memory follows what is open, and
    // the next expansion reads the folder again.
    if (info->type == BrowserNodeType::ExplorerFolder) {
        removeChildren(node, 1);
        repaintTree();
    }
}

// ---- events ---------------------------------------------------------------------------------

bool BrowserStdTree::onControlEvent(int32_t widgetKey, int32_t eventType, void* event)
{
    // Events of other controls are reported as not handled.
    if (widgetKey != kTreeKey) return false;
    return handleTreeEvent(eventType, static_cast<Hcy::TKL::TreeEventRecord*>(event));
}

bool BrowserStdTree::handleTreeEvent(int32_t eventType, Hcy::TKL::TreeEventRecord* record)
{
    using Tree = Hcy::TKL::TreeControl;
    switch (eventType) {
    case Tree::EventTreeMouse: {
        if (!record || record->sourceType != Hcy::UIA::EventMouse || !record->event) return true;
        const auto& mouse = *static_cast<const Hcy::UIA::MouseEvent*>(record->event);
        // The press has already done the work; the release is swallowed so that one click does not
        // act twice.
        if (mouse.action == Hcy::UIA::MouseUp) return true;
        if (mouse.button == Hcy::UIA::MouseLeft && mouse.action == Hcy::UIA::MouseDoubleClick) {
            if (m_treeOwner) m_treeOwner->setTreeEngineControl(kListSelectAll, 1);
            return true;
        }
        if (mouse.button == Hcy::UIA::MouseRight) {
            // The node under the pointer is selected before the menu opens, so that the menu
            // concerns the row that was clicked. A click beside the rows leaves the selection
            // alone.
            if (const TreeNodeInfo* info = infoOf(record->node)) {
                const String path = info->treePath;
                selectPath(path, false, false, false);
            }
            return m_treeOwner ? m_treeOwner->showTreeContextMenu(mouse.x, mouse.y) : false;
        }
        return true;
    }
    case Tree::EventTreeDrag: return startDrag();
    case Tree::EventTreeDragOver: {
        if (!record || !record->node || !record->event) return false;
        // The record holds the event as const, but canDropOn() has to write the chosen effect into
        // it.
        auto* drag = const_cast<Hcy::UIA::DragDropEvent*>(static_cast<const Hcy::UIA::DragDropEvent*>(record->event));
        return canDropOn(treePathOfNode(record->node), *drag);
    }
    case Tree::EventTreeDrop: {
        if (!record || !record->node || !record->event) return false;
        auto* drag = const_cast<Hcy::UIA::DragDropEvent*>(static_cast<const Hcy::UIA::DragDropEvent*>(record->event));
        return dropOnPath(treePathOfNode(record->node), *drag);
    }
    case Tree::EventNodeSelected:
        // Zero means that the selection came from the user and not from code here. The path is
        // copied because selectPath() may rebuild nodes and release the info it belongs to.
        if (m_selecting == 0 && record)
            if (const TreeNodeInfo* info = infoOf(record->node)) {
                const String path = info->treePath;
                selectPath(path, false, false, false);
            }
        return true;
    case Tree::EventNodeDeselected:
        if (m_selecting == 0) selectPath({}, false, false, false);
        return true;
    case Tree::EventNodeExpanded:
        if (record) onExpanded(record->node);
        return true;
    case Tree::EventNodeCollapsed:
        if (record) onCollapsed(record->node);
        return true;
    default: return true;
    }
}

// ---- drag and drop --------------------------------------------------------------------------

bool BrowserStdTree::isITunesPath(const String& path) { return path == prefixOf(BrowserNodeType::ITunes); }

bool BrowserStdTree::isMusicFoldersPath(const String& path)
{
    // The node lies directly below the Explorer branch, so its path is that prefix, the separator
    // and the folder's name.
    String music = prefixOf(BrowserNodeType::Explorer);
    music.push_back(kSeparator);
    music += kMusicFoldersName;
    return path == music;
}

bool BrowserStdTree::startDrag()
{
    if (m_selectedPath.empty()) return false;
    // The imported library drags (to be imported into the collection) only
    // once it has been read; its playlists do not drag.
    if (m_selectedType == BrowserNodeType::ITunesPlaylist) return false;
    if (m_selectedType == BrowserNodeType::ITunes &&
        !(iTunesImport() && iTunesImport()->finished.load(std::memory_order_acquire)))
        return false;
    // The drag runs inside the call: the payload lives as long as it.
    TreeNodeDragDropData payload(m_selectedPath);
    // An empty hover path tells canDropOn() that no target has been accepted yet, and hence that
    // the selected node is still the dragged one.
    m_dragHoverPath.clear();
    const String remembered = m_selectedPath;
    // The image: the node's shown text on the selection's colour.
    Hcy::UIA::Picture picture;
    Hcy::UIA::DragImage image;
    if (TreeNode* node = findNode(m_selectedPath); node && m_tree) {
        const String text = node->shownText();
        // Room for the icon column, its gap, the text and 4 spare pixels: a text of 80 with an
        // icon of 16 and a gap of 4 makes 104. The text starts at 20, where it stands in a row.
        const int32_t width = std::max(m_tree->textWidth(*node), 0) + m_tree->iconWidth() + m_tree->iconGap() + 4;
        const int32_t height = std::max(m_tree->rowHeight(), 1);
        // If the picture cannot be made, the drag still runs, just without an image.
        if (picture.resize(width, height, true)) {
            picture.fill(kSelectionColour);
            m_tree->rowItem().drawText(picture, Hcy::UIA::Rect{m_tree->iconWidth() + m_tree->iconGap(), 0, width, height},
                                       text.c_str(), true, 0);
            image.picture = &picture;
            image.hotSpotX = kDragImageX;
            image.hotSpotY = kDragImageY;
        }
    }
    Hcy::UIA::startInternalDragDrop(&payload, Hcy::UIA::DropEffectCopy | Hcy::UIA::DropEffectLink, nullptr,
                                    image.picture ? &image : nullptr);
    // Hovering may have selected other nodes on the way.
    if (!remembered.empty()) selectPath(remembered, true, false, false);
    return true;
}

bool BrowserStdTree::canDropOn(const String& targetPath, Hcy::UIA::DragDropEvent& drag)
{
    using namespace BrowserNodeType;
    String dragged;
    bool known = false;
    // Three kinds of data are accepted: files, a node of this tree and a deck. A tree node alone
    // sets the dragged path, so the rules for particular sources below do not touch the others.
    if (drag.hasFormat(Hcy::UIA::FileListClipBoardFormat::formatIdValue())) {
        known = true;
    } else if (auto* node = dynamic_cast<TreeNodeDragDropData*>(drag.getInternalObject(TreeNodeDragDropData::formatId()))) {
        dragged = node->path;
        known = true;
    } else if (drag.getInternalObject(DuplicateDeckDragDropData::formatId())) {
        known = true;
    }
    if (!known || targetPath.empty()) return false;
    const TreeNodeInfo* target = findInfo(targetPath, false);
    if (!target) return false;
    if (!dragged.empty()) {
        // A node cannot be dropped on itself. The iTunes library and the music folders are
        // imported rather than copied, so they have their own, shorter lists of targets.
        if (dragged == targetPath) return false;
        if (isITunesPath(dragged)) return target->type == Collection || target->type == Playlists;
        if (isMusicFoldersPath(dragged)) return target->type == Collection;
    }
    // Until the first accepted hover of a drag the dragged node is the
    // selected one: the Playlists node itself is never dropped.
    if (m_dragHoverPath.empty() && m_selectedType == Playlists) return false;
    const int32_t type = target->type;
    if (type != Collection && type != Playlists && type != PlaylistFolder && type != Playlist && type != LoopPool)
        return false;
    drag.chosenEffect = Hcy::UIA::DropEffectCopy;
    // Resting on a target opens it: the first event over it starts the countdown, onTick() lowers
    // it, and an event at zero selects and expands the node. Going to another target starts again.
    // The "-" equals no node's path but is not empty, so it ends the waiting and still marks the
    // drag as having been accepted once.
    if (targetPath == m_selectedPath) {
        m_dragHoverPath = u"-";
    } else if (targetPath != m_dragHoverPath) {
        m_hoverCountdown = kHoverTicks;
        m_dragHoverPath = targetPath;
    } else if (m_hoverCountdown == 0) {
        selectPath(targetPath, false, true, false);
        m_dragHoverPath = u"-";
    }
    return true;
}

bool BrowserStdTree::dropOnPath(const String& targetPath, Hcy::UIA::DragDropEvent& drag)
{
    if (targetPath.empty()) return false;
    // The owner is asked for a list of entries first. If it has none, the drop must be a tree
    // node, whose path is passed on instead; performDrop() then gets one or the other.
    SmartPtr<ContentList> entries = m_treeOwner ? m_treeOwner->listOfDrop(drag) : nullptr;
    String dragged;
    if (!entries) {
        auto* node = dynamic_cast<TreeNodeDragDropData*>(drag.getInternalObject(TreeNodeDragDropData::formatId()));
        if (!node) return false;
        dragged = node->path;
    }
    const bool result = performDrop(targetPath, dragged, entries);
    if (result) drag.chosenEffect = Hcy::UIA::DropEffectCopy;
    return result;
}

bool BrowserStdTree::performDrop(const String& targetPath, const String& draggedPath,
                                 const SmartPtr<ContentList>& entries)
{
    using namespace BrowserNodeType;
    const TreeNodeInfo* target = findInfo(targetPath, false);
    if (!target) return false;
    // Copied now, because selecting the target may rebuild its branch and release the info.
    const int32_t targetType = target->type;
    const String remembered = m_selectedPath;
    // The target becomes the selection for the length of the drop, since the last case below adds
    // to the owner's current list. The former selection comes back at the end, whether or not the
    // drop worked.
    selectPath(targetPath, false, false, false);
    bool result = false;
    if (!draggedPath.empty() && isITunesPath(draggedPath)) {
        // The argument tells the two targets apart: true for a drop on Playlists, false for one on
        // Collection.
        if (m_treeOwner) m_treeOwner->importITunesLibrary(targetType == Playlists);
        result = true;
    } else if (!draggedPath.empty() && isMusicFoldersPath(draggedPath)) {
        if (m_treeOwner) m_treeOwner->importMusicFolders();
        result = true;
    } else if (targetType == Playlists || targetType == PlaylistFolder) {
        const String folder = collectionPathOf(targetPath);
        const TreeNodeInfo* source = draggedPath.empty() ? nullptr : findInfo(draggedPath, false);
        // An existing list or folder is moved into the target folder. Other sources, such as files
        // or a category node, get a new playlist there instead.
        if (source && (source->type == Playlist || source->type == PlaylistFolder)) {
            result = m_treeOwner && m_treeOwner->movePlaylist(collectionPathOf(draggedPath), folder);
        } else if (m_treeOwner) {
            // An empty name: the form asks the user for one.
            const String created = m_treeOwner->createPlaylist(folder, {});
            SmartPtr<ContentCollectionMgr> collection = created.empty() ? nullptr : m_treeOwner->treeCollection();
            SmartPtr<ContentList> list = collection ? collection->getListByName(created) : nullptr;
            // Fails when no list was created, for example because an empty name came back, or when
            // the owner refuses the entries.
            result = list && m_treeOwner->addToList(list, draggedPath, entries, -1);
        }
    } else if (m_treeOwner) {
        SmartPtr<ContentList> list = m_treeOwner->treeCurrentList();
        result = list && m_treeOwner->addToList(list, draggedPath, entries, -1);
    }
    selectPath(remembered, false, false, false);
    return result;
}
