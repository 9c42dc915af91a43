// The manager's playlist tree and the registry that finds its nodes by path.

#include "Base/Database/ContentCollectionMgr.h"
#include "Base/Database/CollectionChanges.h"
#include "Base/Database/ContentEntry.h"
#include "Base/Database/ContentList.h"
#include "Base/Utils/Log.h"

#include <algorithm>
#include <optional>
#include <vector>

using Hcy::GP::CriticalSectionGuard;
using Hcy::GP::String;

namespace {

constexpr const char* kCheckSource = "..\\Base\\Database\\ContentCollectionMgr";
constexpr int32_t kEmptyListPathLine = 1637;
constexpr int32_t kForeignCreateFolderLine = 1660;
constexpr int32_t kUserListRemovalLine = 1337;
constexpr int32_t kUnresolvedItemLine = 2139;

const char16_t kPathSeparator = u'\\';

// The number of names in a normalised path (0 for an empty one).
int32_t pathDepth(const String& path)
{
    if (path.empty()) return 0;
    int32_t depth = 1;
    for (char16_t c : path)
        if (c == kPathSeparator) ++depth;
    return depth;
}

// The levels below the node: 0 for a list or an empty folder.
int32_t subtreeHeight(const PlaylistTreeNode& node)
{
    int32_t height = 0;
    for (const auto& [name, child] : node.children()) height = std::max(height, 1 + subtreeHeight(*child));
    return height;
}

} // namespace

bool ContentCollectionMgr::isSpecialListName(const String& name)
{
    static const String names[] = {u"$COLLECTION", u"$DYNAMICTRACKS",  u"$DYNAMICLOOPS",
                                   u"$RELOCATE",   u"$SEARCH_RESULTS", u"$OLD_PLAYLIST"};
    if (name.empty() || name[0] != u'$') return false;
    for (const String& special : names)
        if (special == name) return true;
    return false;
}

PlaylistTreeNode* ContentCollectionMgr::findByKey(const String& path)
{
    CriticalSectionGuard lists(m_listLock);
    auto found = m_listRegistry.find(normalizePath(path));
    return found == m_listRegistry.end() ? nullptr : found->second;
}

SmartPtr<ContentList> ContentCollectionMgr::getListByPath(const String& path)
{
    CriticalSectionGuard lists(m_listLock);
    PlaylistTreeNode* node = findByKey(path);
    // A list whose count reached 0 is being destroyed: the copy is refused.
    return node ? node->list() : nullptr;
}

SmartPtr<ContentList> ContentCollectionMgr::cloneRegisteredList(const String& path)
{
    SmartPtr<ContentList> live = getListByPath(path);
    return live ? live->clone(false) : nullptr;
}

SmartPtr<ContentList> ContentCollectionMgr::getListByName(const String& path)
{
    const bool owner = isOwnerThread();
    // A copy resolves every row through a lookup, which on another thread
    // takes tableLock: taken before listLock, in the order every thread
    // keeps.
    CriticalSectionGuard tables(owner ? nullptr : &m_tableLock);
    CriticalSectionGuard lists(m_listLock);
    return owner ? getListByPath(path) : cloneRegisteredList(path);
}

SmartPtr<ContentList> ContentCollectionMgr::findByKeyLocked(const String& path)
{
    CriticalSectionGuard tables(m_tableLock);
    CriticalSectionGuard lists(m_listLock);
    return cloneRegisteredList(path);
}

String ContentCollectionMgr::firstListPath()
{
    // Other threads rebuild the registry: it is read under its lock.
    CriticalSectionGuard lists(m_listLock);
    for (const auto& [path, node] : m_listRegistry)
        if (node->kind() == PlaylistTreeNode::List) return path;
    return String();
}

PlaylistTreeNode* ContentCollectionMgr::getOrCreateNode(int32_t kind, const String& path)
{
    CriticalSectionGuard lists(m_listLock);
    const String normal = normalizePath(path);
    if (normal.empty() || pathDepth(normal) > kMaxTreeDepth) return nullptr;
    // A node without a name has no path of its own and no file takes it.
    if (normal.front() == kPathSeparator || normal.back() == kPathSeparator ||
        normal.find(String{kPathSeparator, kPathSeparator}) != String::npos)
        return nullptr;
    PlaylistTreeNode* node = &m_rootNode;
    String accumulated;
    for (size_t start = 0;;) {
        const size_t end = normal.find(kPathSeparator, start);
        const bool last = end == String::npos;
        const String component = normal.substr(start, last ? String::npos : end - start);
        // A list holds no nodes: one below it would never be written. (Its
        // ancestors exist already: the walk has made nothing yet.)
        if (node->kind() != PlaylistTreeNode::Folder) return nullptr;
        accumulated += component;
        // Children are found with case ignored, the registry is not: a
        // component spelt otherwise than its node registers the new nodes
        // below it under the spelling given, until the next rebuild.
        PlaylistTreeNode* child = node->findChild(component);
        if (!child) {
            child = node->addChild(last ? kind : PlaylistTreeNode::Folder, component);
            m_listRegistry[accumulated] = child;
        }
        if (last) return child;
        accumulated += kPathSeparator;
        node = child;
        start = end + 1;
    }
}

SmartPtr<ContentList> ContentCollectionMgr::createList(int32_t kind, const String& path, bool creationFlag,
                                                       const String& text)
{
    CriticalSectionGuard lists(m_listLock);
    const String normal = normalizePath(path);
    if (normal.empty()) {
        RTCheck("a list at an empty path", kCheckSource, kEmptyListPathLine);
        return nullptr;
    }
    if (m_listRegistry.count(normal) || pathDepth(normal) > kMaxTreeDepth) return nullptr;
    // The manager's own lists are never stored: making and filling them is
    // no change of what the collection file holds.
    std::optional<CollectionChangeExemption> unstored;
    if (isSpecialListName(normal)) unstored.emplace();
    // The list is made before its node, so that a kind the factory does not
    // make leaves no list node without a list in the tree.
    SmartPtr<ContentList> list = createContentList(m_context, kind, SmartPtr<ContentCollectionMgr>(this),
                                                   creationFlag ? 1 : 0, text);
    if (!list) return nullptr;
    PlaylistTreeNode* node = getOrCreateNode(PlaylistTreeNode::List, normal);
    // An existing folder (or list) reached with other case keeps its kind
    // and its list: it does not take this one.
    if (!node || node->kind() != PlaylistTreeNode::List || node->list()) return nullptr;
    list->setPath(normal);
    node->setList(list);
    return list;
}

bool ContentCollectionMgr::createFolder(const String& path)
{
    if (!isOwnerThread()) {
        RTCheck("a folder made off the owner thread", kCheckSource, kForeignCreateFolderLine);
        return false;
    }
    CriticalSectionGuard lists(m_listLock);
    const String normal = normalizePath(path);
    if (normal.empty() || m_listRegistry.count(normal) || pathDepth(normal) > kMaxTreeDepth) return false;
    return getOrCreateNode(PlaylistTreeNode::Folder, normal) != nullptr;
}

bool ContentCollectionMgr::removeNode(const String& path, int32_t kind)
{
    CriticalSectionGuard lists(m_listLock);
    auto found = m_listRegistry.find(normalizePath(path));
    if (found == m_listRegistry.end() || found->second->kind() != kind) return false;
    PlaylistTreeNode* node = found->second;
    PlaylistTreeNode* parent = node->parent() ? node->parent() : &m_rootNode;
    parent->removeChild(node->name());
    rebuildRegistry();
    return true;
}

bool ContentCollectionMgr::moveNode(const String& from, const String& to)
{
    CriticalSectionGuard lists(m_listLock);
    const String source = normalizePath(from), target = normalizePath(to);
    if (source.empty() || target.empty()) return false;
    if (source == target) return true;
    auto found = m_listRegistry.find(source);
    if (found == m_listRegistry.end() || m_listRegistry.count(target)) return false;
    PlaylistTreeNode* node = found->second;
    if (pathDepth(target) + subtreeHeight(*node) > kMaxTreeDepth) return false;
    const String parentPath = pathParent(target);
    PlaylistTreeNode* parent = &m_rootNode;
    if (!parentPath.empty()) {
        // Only under a registered folder: a node filed anywhere else would
        // fall out of the registry with its lists at the next rebuild.
        auto at = m_listRegistry.find(parentPath);
        if (at == m_listRegistry.end() || at->second->kind() != PlaylistTreeNode::Folder) return false;
        parent = at->second;
    }
    // Refuses a target at or below the node and a name taken in the target
    // folder (case ignored).
    if (!node->moveTo(*parent, pathLeaf(target))) return false;
    rebuildRegistry();
    return true;
}

bool ContentCollectionMgr::removeUserLists()
{
    if (!isOwnerThread()) return false;
    CriticalSectionGuard lists(m_listLock);
    std::vector<String> paths;
    for (const auto& [path, node] : m_listRegistry) {
        if (node->kind() != PlaylistTreeNode::List) continue;
        // The list's own path decides: the program's lists ("$COLLECTION",
        // "_RECORDINGS", "_LOOPS") begin with "$" or "_".
        SmartPtr<ContentList> list = node->list();
        if (!list) continue;
        const String& own = list->getPath();
        if (own.empty() || (own[0] != u'$' && own[0] != u'_')) paths.push_back(path);
    }
    for (const String& path : paths)
        if (!listOperationMode2(path)) RTCheck("a user list could not be removed", kCheckSource, kUserListRemovalLine);
    return true;
}

bool ContentCollectionMgr::findListsContainingAll(const SmartPtr<ContentList>& list, std::set<String>& paths)
{
    if (!isOwnerThread() || !list) return false;
    // The given list's entries, resolved once: 0 for a row whose id the
    // collection no longer holds.
    std::vector<uint32_t> ids;
    list->collectRowIds(ids);
    for (uint32_t& id : ids)
        if (!m_collection->contains(id)) id = 0;
    forEachRegisteredList([&](const String& path, ContentList& candidate) {
        for (uint32_t id : ids) {
            if (id == 0) {
                // An item that does not resolve is held by no list.
                RTCheck("an item of the list does not resolve", kCheckSource, kUnresolvedItemLine);
                return;
            }
            if (!candidate.findRowsOfEntry(id)) return;
        }
        paths.insert(path);
    });
    return true;
}

// ---- list selection and view -------------------------------------------------------

SmartPtr<ContentList> ContentCollectionMgr::ownerList(const String& path)
{
    return isOwnerThread() ? getListByPath(path) : nullptr;
}

bool ContentCollectionMgr::clearListSelection(const String& path)
{
    SmartPtr<ContentList> list = ownerList(path);
    if (!list) return false;
    list->clearSelection();
    notifySelectionChanged(path, -1, false);
    return true;
}

bool ContentCollectionMgr::selectListItems(const String& path, const std::vector<int32_t>& rows)
{
    SmartPtr<ContentList> list = ownerList(path);
    if (!list) return false;
    list->clearSelection();
    for (int32_t row : rows) list->setSelected(row, true);
    notifySelectionChanged(path, -1, false);
    return true;
}

bool ContentCollectionMgr::setListSelection(const String& path, int32_t row, bool selected)
{
    SmartPtr<ContentList> list = ownerList(path);
    if (!list) return false;
    list->setSelected(row, selected);
    notifySelectionChanged(path, row, selected);
    return true;
}

bool ContentCollectionMgr::removeListDuplicates(const String& path)
{
    SmartPtr<ContentList> list = ownerList(path);
    if (!list) return false;
    const bool removed = list->removeDuplicates();
    notifyListsChanged({path});
    return removed;
}

bool ContentCollectionMgr::moveSelectedListItems(const String& path, int32_t row)
{
    SmartPtr<ContentList> list = ownerList(path);
    if (!list) return false;
    const bool moved = list->moveSelectedTo(row);
    // The viewer learns of the move with whatever else is recorded; the
    // record stays for the next notification.
    std::set<String> recorded;
    {
        CriticalSectionGuard lists(m_listLock);
        recorded = m_changedListPaths;
    }
    notifyListsChanged(recorded);
    return moved;
}

bool ContentCollectionMgr::setListSortOrder(const String& path, const std::vector<ListSortKey>& order)
{
    SmartPtr<ContentList> list = ownerList(path);
    return list && list->setSortOrder(order);
}

bool ContentCollectionMgr::setListFilter(const String& path, const String& text, int32_t field,
                                         const SearchExpression& expression)
{
    SmartPtr<ContentList> list = ownerList(path);
    return list && list->setFilter(text, field, expression);
}

bool ContentCollectionMgr::setListViewPosition(const String& path, std::pair<int32_t, int32_t> positions)
{
    SmartPtr<ContentList> list = ownerList(path);
    if (!list) return false;
    list->setViewPositions(positions.first, positions.second);
    return true;
}

bool ContentCollectionMgr::setListCursor(const String& path, int32_t row)
{
    SmartPtr<ContentList> list = ownerList(path);
    if (!list) return false;
    list->setCursor(row);
    return true;
}

// ---- registry -----------------------------------------------------------------------

void ContentCollectionMgr::rebuildRegistry()
{
    CriticalSectionGuard lists(m_listLock);
    m_listRegistry.clear();
    registerSubtree(String(), m_rootNode);
}

void ContentCollectionMgr::registerSubtree(const String& path, PlaylistTreeNode& node)
{
    if (node.kind() == PlaylistTreeNode::List) {
        if (SmartPtr<ContentList> list = node.list()) list->setPath(path);
        return;
    }
    for (const auto& [name, child] : node.children()) {
        const String childPath = path.empty() ? name : String(path + kPathSeparator + name);
        m_listRegistry[childPath] = child.get();
        registerSubtree(childPath, *child);
    }
}

void ContentCollectionMgr::forEachRegisteredList(const std::function<void(const String&, ContentList&)>& fn)
{
    CriticalSectionGuard lists(m_listLock);
    for (const auto& [path, node] : m_listRegistry) {
        if (node->kind() != PlaylistTreeNode::List) continue;
        if (SmartPtr<ContentList> list = node->list()) fn(path, *list);
    }
}

// ---- "$COLLECTION" ----------------------------------------------------------------

void ContentCollectionMgr::setCollectionListEnabled(bool on)
{
    if (m_collectionListEnabled.exchange(on, std::memory_order_acq_rel) == on) return;
    if (!on) {
        if (SmartPtr<ContentList> list = m_collectionList) listOperationMode2(list->getPath());
        return;
    }
    SmartPtr<ContentList> list = createList(ContentListTypePlain, u"$COLLECTION", true, String());
    // A "$COLLECTION" list already in the tree (read from a file) is the one
    // to mirror the collection.
    if (!list) list = getListByPath(u"$COLLECTION");
    m_collectionList = list;
    fillCollectionList();
}

void ContentCollectionMgr::fillCollectionList()
{
    SmartPtr<ContentList> list = m_collectionList;
    if (!list) return;
    list->clear();
    for (const SmartPtr<ContentEntry>& entry : m_collection->entriesInOrder())
        list->insertEntry(entry, -1, false, false, nullptr, 0);
}

SmartPtr<ContentList> ContentCollectionMgr::getSharedMember() { return m_collectionList; }
