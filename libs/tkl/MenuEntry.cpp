/*
 * Builds and searches the tree of menu lines. Lookups walk a path one index at a time and give
 * null as soon as an index fits no child, and appending by path rests on the same lookup. Nodes
 * own their children and entry through unique pointers, while the parent link is a plain pointer
 * set when a child is made or appended.
 */
#include "libs/tkl/MenuEntry.h"

namespace Hcy::TKL::DETAIL {

MenuEntry::~MenuEntry() = default;

CommonMenuEntry::CommonMenuEntry(const GP::String& caption, int32_t value) : MenuEntry(value), m_caption(caption)
{
    // The base class starts with both flags off, which is what separators keep.
    setEnabled(true);
    setSelectable(true);
}

const GP::String& menuEntryCaption(const MenuEntry& entry)
{
    // Static because a reference to it is returned and must outlive the call.
    static const GP::String none;
    if (const auto* common = dynamic_cast<const CommonMenuEntry*>(&entry)) return common->caption();
    return none;
}

MenuDataTreeNode::~MenuDataTreeNode()
{
    // The entry goes before the subtree: an entry's callback may still hold
    // on to its node's children until then.
    m_entry.reset();
    clearChildren();
}

std::unique_ptr<MenuDataTreeNode> MenuDataTreeNode::newChild()
{
    auto node = std::make_unique<MenuDataTreeNode>();
    node->m_parent = this;
    node->m_depth = m_depth + 1;
    return node;
}

MenuDataTreeNode* MenuDataTreeNode::child(int32_t index) const
{
    if (index < 0 || index >= childCount()) return nullptr;
    return m_children[size_t(index)].get();
}

MenuDataTreeNode* MenuDataTreeNode::appendChild(std::unique_ptr<MenuDataTreeNode> node)
{
    if (!node) return nullptr;
    node->m_parent = this;
    node->m_depth = m_depth + 1;
    m_children.push_back(std::move(node));
    return m_children.back().get();
}

void MenuDataTreeNode::clearChildren()
{
    // Moved out first: a child's destructor must not see a half-emptied list.
    std::vector<std::unique_ptr<MenuDataTreeNode>> children;
    children.swap(m_children);
    children.clear();
}

MenuDataTreeNode* MenuDataTreeNode::nodeAt(const MenuPath& path)
{
    MenuDataTreeNode* node = this;
    for (const int32_t index : path) {
        node = node->child(index);
        if (!node) return nullptr;
    }
    return node;
}

const MenuDataTreeNode* MenuDataTreeNode::nodeAt(const MenuPath& path) const
{
    // Casting const away changes nothing, as the other overload only reads the tree.
    return const_cast<MenuDataTreeNode*>(this)->nodeAt(path);
}

MenuDataTreeNode* MenuDataTreeNode::appendEntryAt(const MenuPath& path, std::unique_ptr<MenuEntry> entry)
{
    MenuDataTreeNode* parent = nodeAt(path);
    if (!parent || !entry) return nullptr;
    // newChild is virtual, so a derived node can decide the type of its children.
    MenuDataTreeNode* node = parent->appendChild(parent->newChild());
    node->setEntry(std::move(entry));
    return node;
}

MenuDataTreeNode* appendSeparator(MenuDataTreeNode& menu, const MenuPath& path)
{
    return menu.appendEntryAt(path, std::make_unique<SeparatorMenuEntry>());
}

} // namespace Hcy::TKL::DETAIL
