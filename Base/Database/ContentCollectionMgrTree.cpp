// The manager's playlist tree and the registry that finds its nodes by path.

#include "Base/Database/ContentCollectionMgr.h"
#include "Base/Database/ContentEntry.h"
#include "Base/Database/ContentList.h"
#include "Base/Utils/Log.h"

using Hcy::GP::CriticalSectionGuard;
using Hcy::GP::String;

namespace {

constexpr const char* kCheckSource = "..\\Base\\Database\\ContentCollectionMgr";
constexpr int32_t kEmptyListPathLine = 1637;

const char16_t kPathSeparator = u'\\';

} // namespace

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

PlaylistTreeNode* ContentCollectionMgr::getOrCreateNode(int32_t kind, const String& path)
{
    CriticalSectionGuard lists(m_listLock);
    const String normal = normalizePath(path);
    if (normal.empty()) return nullptr;
    PlaylistTreeNode* node = &m_rootNode;
    String accumulated;
    for (size_t start = 0;;) {
        const size_t end = normal.find(kPathSeparator, start);
        const bool last = end == String::npos;
        const String component = normal.substr(start, last ? String::npos : end - start);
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
    if (m_listRegistry.count(normal)) return nullptr;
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
    if (on == m_collectionListEnabled) return;
    m_collectionListEnabled = on;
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
