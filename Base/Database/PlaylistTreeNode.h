#pragma once
// A node of a manager's playlist tree: a folder or a list, under a root
// folder named "$ROOT". A node owns its children; a list node holds its list
// counted. Children are filed by the user locale's collation with case
// ignored, so two names that differ only in case name the same child.
//
// A node's path is the names from just below the root down to the node,
// joined with "\" (the root's name is in no path). The manager's registry
// finds nodes by path.

#include <cstdint>
#include <map>
#include <memory>

#include "Base/Utils/SmartPtr.h"
#include "libs/gp/String.h"

class ContentList;

// A node kind's name in the collection file: 1 "FOLDER", 2 "PLAYLIST", any
// other kind "???".
Hcy::GP::String treeNodeKindName(int32_t kind);
// The kind of a name, compared exactly (case matters): "FOLDER" 1,
// "PLAYLIST" 2; any other name, or none, 0.
int32_t treeNodeKindFromName(const char16_t* name);

// The order of the children: the user's collation with case ignored.
struct PlaylistNameLess {
    bool operator()(const Hcy::GP::String& a, const Hcy::GP::String& b) const;
};

class PlaylistTreeNode {
public:
    enum Kind : int32_t { Folder = 1, List = 2 };
    using Children = std::map<Hcy::GP::String, std::unique_ptr<PlaylistTreeNode>, PlaylistNameLess>;

    PlaylistTreeNode(PlaylistTreeNode* parent, int32_t kind, const Hcy::GP::String& name);
    // clearChildren, then the list goes.
    ~PlaylistTreeNode();
    PlaylistTreeNode(const PlaylistTreeNode&) = delete;
    PlaylistTreeNode& operator=(const PlaylistTreeNode&) = delete;

    // A new child of this node filed under its name; null when a child of
    // that name (case ignored) exists already.
    PlaylistTreeNode* addChild(int32_t kind, const Hcy::GP::String& name);
    // Empties, unfiles and destroys the child; false when there is none.
    bool removeChild(const Hcy::GP::String& name);
    // Releases this node's list, then removes the children one by one.
    void clearChildren();
    // The child of that name (case ignored), or null.
    PlaylistTreeNode* findChild(const Hcy::GP::String& name) const;

    // Refiles the node under `parent` as `name`, with its subtree. False,
    // nothing changed, when the node has no parent to leave (the root),
    // `parent` is the node or lies below it, or `parent` has another child
    // of that name (case ignored): a clash would lose one of the two.
    bool moveTo(PlaylistTreeNode& parent, const Hcy::GP::String& name);
    // moveTo under its own name; true at once for the current parent.
    bool setParent(PlaylistTreeNode& parent);
    // moveTo in the same parent; a node without parent just takes the name.
    bool rename(const Hcy::GP::String& name);
    // Whether `node` lies below this one.
    bool isDescendant(const PlaylistTreeNode& node) const;

    int32_t kind() const { return m_kind; }
    const Hcy::GP::String& name() const { return m_name; }
    PlaylistTreeNode* parent() const { return m_parent; }
    const Children& children() const { return m_children; }
    const SmartPtr<ContentList>& list() const { return m_list; }
    void setList(const SmartPtr<ContentList>& list);

private:
    int32_t m_kind;
    Hcy::GP::String m_name;
    SmartPtr<ContentList> m_list;
    PlaylistTreeNode* m_parent;
    Children m_children;
};

// One leading "\" and then one trailing "\" removed.
Hcy::GP::String normalizePath(const Hcy::GP::String& path);
// The text before the last "\"; empty when there is none.
Hcy::GP::String pathParent(const Hcy::GP::String& path);
// The text after the last "\"; the whole text when there is none.
Hcy::GP::String pathLeaf(const Hcy::GP::String& path);
