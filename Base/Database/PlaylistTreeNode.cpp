/*
 * Edits a tree of playlist folders and lists in which the parent's map owns each child under its
 * name. A node's own name must match its key in that map, because a move finds the node's entry by
 * that name. Renaming a node that has a parent and changing its parent both go through moveTo,
 * while removeChild and clearChildren call each other to take a subtree apart. Edits to the tree
 * also report a collection change. The free functions split backslash paths and translate node
 * kinds to and from their names.
 */
#include "Base/Database/PlaylistTreeNode.h"

#include "Base/Database/CollectionChanges.h"
#include "Base/Database/ContentList.h"
#include "Base/Database/DatabaseTable.h"
#include "Base/Database/KxlNames.h"

using Hcy::GP::String;

bool PlaylistNameLess::operator()(const String& a, const String& b) const { return lesscasecmp()(a, b); }

PlaylistTreeNode::PlaylistTreeNode(PlaylistTreeNode* parent, int32_t kind, const String& name)
    : m_kind(kind), m_name(name), m_parent(parent)
{
}

PlaylistTreeNode::~PlaylistTreeNode()
{
    clearChildren();
    m_list.reset();
}

PlaylistTreeNode* PlaylistTreeNode::addChild(int32_t kind, const String& name)
{
    auto [at, added] = m_children.try_emplace(name);
    if (!added) return nullptr;
    noteCollectionChange();
    at->second = std::make_unique<PlaylistTreeNode>(this, kind, name);
    return at->second.get();
}

bool PlaylistTreeNode::removeChild(const String& name)
{
    auto found = m_children.find(name);
    if (found == m_children.end()) return false;
    noteCollectionChange();
    // The subtree is emptied before the node leaves the map, so that no
    // list of it outlives the tree's view of it.
    found->second->clearChildren();
    // clearChildren passes the map's own key as the name, so that reference dangles after this
    // erase and must not be read again.
    m_children.erase(found);
    return true;
}

void PlaylistTreeNode::clearChildren()
{
    // A node that is already empty reports nothing, so the destructor adds no second change after
    // removeChild has emptied the node.
    if (m_list || !m_children.empty()) noteCollectionChange();
    m_list.reset();
    while (!m_children.empty()) removeChild(m_children.begin()->first);
}

PlaylistTreeNode* PlaylistTreeNode::findChild(const String& name) const
{
    auto found = m_children.find(name);
    return found == m_children.end() ? nullptr : found->second.get();
}

void PlaylistTreeNode::setList(const SmartPtr<ContentList>& list)
{
    if (m_list.get() != list.get()) noteCollectionChange();
    m_list = list;
}

bool PlaylistTreeNode::moveTo(PlaylistTreeNode& parent, const String& name)
{
    if (!m_parent || &parent == this || isDescendant(parent)) return false;
    // The node itself may be the match: renaming "house" to "House" in the same parent finds this
    // node and is allowed.
    if (PlaylistTreeNode* clash = parent.findChild(name); clash && clash != this) return false;
    auto at = m_parent->m_children.find(m_name);
    if (at == m_parent->m_children.end() || at->second.get() != this) return false;
    // The node leaves its old place only to be filed in the new one at once:
    // ownership is never left with nobody.
    noteCollectionChange();
    std::unique_ptr<PlaylistTreeNode> self = std::move(at->second);
    // The old entry goes first, since for a rename that changes only case the emplace below would
    // meet it as an equal key and not insert.
    m_parent->m_children.erase(at);
    m_name = name;
    m_parent = &parent;
    parent.m_children.emplace(name, std::move(self));
    return true;
}

bool PlaylistTreeNode::setParent(PlaylistTreeNode& parent)
{
    return &parent == m_parent || moveTo(parent, m_name);
}

bool PlaylistTreeNode::rename(const String& name)
{
    if (m_parent) return moveTo(*m_parent, name);
    if (m_name != name) noteCollectionChange();
    m_name = name;
    return true;
}

// A node does not count as its own descendant, so moveTo tests for that case separately.
bool PlaylistTreeNode::isDescendant(const PlaylistTreeNode& node) const
{
    // Up from the node rather than down through every subtree: as deep as
    // the tree, never as wide.
    for (const PlaylistTreeNode* above = node.m_parent; above; above = above->m_parent)
        if (above == this) return true;
    return false;
}

String normalizePath(const String& path)
{
    String normal = path;
    if (!normal.empty() && normal.front() == u'\\') normal.erase(0, 1);
    // A lone "\" is empty by now, hence the second emptiness test before back().
    if (!normal.empty() && normal.back() == u'\\') normal.pop_back();
    return normal;
}

String pathParent(const String& path)
{
    const size_t last = path.rfind(u'\\');
    return last == String::npos ? String() : String(path.substr(0, last));
}

String pathLeaf(const String& path)
{
    // "A\B" gives "B", but "A\B\" gives an empty leaf unless it is normalized first.
    const size_t last = path.rfind(u'\\');
    return last == String::npos ? path : String(path.substr(last + 1));
}

Hcy::GP::String treeNodeKindName(int32_t kind)
{
    const KxlNames& n = kxlNames();
    switch (kind) {
    case PlaylistTreeNode::Folder: return n.folderKind;
    case PlaylistTreeNode::List: return n.playlistKind;
    default: return u"???";
    }
}

int32_t treeNodeKindFromName(const char16_t* name)
{
    if (!name) return 0;
    const KxlNames& n = kxlNames();
    if (n.folderKind == name) return PlaylistTreeNode::Folder;
    if (n.playlistKind == name) return PlaylistTreeNode::List;
    return 0;
}
