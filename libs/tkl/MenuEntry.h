#pragma once
// The content of the toolkit's cascading popup menus: a tree of nodes, one
// node per menu line, each node owning the entry object that says what the
// line is (a command, a sub-menu, a separator, a check entry). The popup
// control is itself the root of its tree; the levels it opens show the
// children of one node each.
//
// Entries are addressed by paths: the child indices from the root (empty:
// the root itself). A path that leaves the tree (an index out of range)
// addresses nothing; every operation taking a path answers null or false
// for it instead of touching memory it does not own.
//
// Ownership: a node owns its children and its entry; deleting a node
// deletes its entry first, then its subtree, so every entry of a tree is
// deleted exactly once. Entries are never shared between nodes.
//
// GUI thread only.

#include "libs/gp/String.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace Hcy::TKL::DETAIL {

// Child indices from the root; empty is the root.
using MenuPath = std::vector<int32_t>;

class MenuEntry {
public:
    enum Kind : int32_t { KindCommand = 1, KindSubMenu = 2, KindSeparator = 3, KindCheck = 4 };

    explicit MenuEntry(int32_t value = 0) : m_value(value) {}
    // Destroys the callback with the entry.
    virtual ~MenuEntry();
    MenuEntry(const MenuEntry&) = delete;
    MenuEntry& operator=(const MenuEntry&) = delete;

    virtual int32_t getKind() const = 0;

    // The creator's word (a command or item number).
    int32_t value() const { return m_value; }
    void setValue(int32_t value) { m_value = value; }
    bool isEnabled() const { return m_enabled != 0; }
    void setEnabled(bool on) { m_enabled = on ? 1 : 0; }
    bool isSelectable() const { return m_selectable != 0; }
    void setSelectable(bool on) { m_selectable = on ? 1 : 0; }
    // Shown as the entry's tooltip by the menu lists.
    const GP::String& auxiliaryText() const { return m_auxiliaryText; }
    void setAuxiliaryText(const GP::String& text) { m_auxiliaryText = text; }
    // Run when the entry is chosen, before the menu closes.
    const std::function<void()>& callback() const { return m_callback; }
    void setCallback(std::function<void()> callback) { m_callback = std::move(callback); }

private:
    int32_t m_value = 0;
    uint8_t m_enabled = 0;
    uint8_t m_selectable = 0;
    GP::String m_auxiliaryText;
    std::function<void()> m_callback;
};

// A line with a caption that runs a command: enabled and selectable.
class CommonMenuEntry : public MenuEntry {
public:
    explicit CommonMenuEntry(const GP::String& caption, int32_t value = 0);
    int32_t getKind() const override { return KindCommand; }
    const GP::String& caption() const { return m_caption; }
    void setCaption(const GP::String& caption) { m_caption = caption; }

private:
    GP::String m_caption;
};

// A line whose node's children are a sub-menu.
class SubMenuMenuEntry : public CommonMenuEntry {
public:
    using CommonMenuEntry::CommonMenuEntry;
    int32_t getKind() const override { return KindSubMenu; }
};

// A line with a check mark that choosing leaves to the creator's callback.
class CheckMenuEntry : public CommonMenuEntry {
public:
    explicit CheckMenuEntry(const GP::String& caption, int32_t value = 0, bool checked = false)
        : CommonMenuEntry(caption, value), m_checked(checked)
    {
    }
    int32_t getKind() const override { return KindCheck; }
    bool isChecked() const { return m_checked; }
    void setChecked(bool on) { m_checked = on; }

private:
    bool m_checked = false;
};

// A dividing line: never enabled, never selectable, value 0.
class SeparatorMenuEntry : public MenuEntry {
public:
    SeparatorMenuEntry() : MenuEntry(0) {}
    int32_t getKind() const override { return KindSeparator; }
};

// The caption of an entry that has one; empty for separators.
const GP::String& menuEntryCaption(const MenuEntry& entry);

class MenuDataTreeNode {
public:
    // A root: no parent, depth 0, no entry.
    MenuDataTreeNode() = default;
    // The entry first, then every child with its own subtree.
    virtual ~MenuDataTreeNode();
    MenuDataTreeNode(const MenuDataTreeNode&) = delete;
    MenuDataTreeNode& operator=(const MenuDataTreeNode&) = delete;

    // A node with no entry one level below this one; the caller appends it.
    virtual std::unique_ptr<MenuDataTreeNode> newChild();

    MenuDataTreeNode* parentNode() const { return m_parent; }
    int32_t depth() const { return m_depth; }
    MenuEntry* entry() const { return m_entry.get(); }
    void setEntry(std::unique_ptr<MenuEntry> entry) { m_entry = std::move(entry); }
    int32_t childCount() const { return int32_t(m_children.size()); }
    // Null outside the children.
    MenuDataTreeNode* child(int32_t index) const;
    const std::vector<std::unique_ptr<MenuDataTreeNode>>& children() const { return m_children; }
    // The last child from now on.
    MenuDataTreeNode* appendChild(std::unique_ptr<MenuDataTreeNode> node);
    // Deletes every child with its subtree and entries.
    void clearChildren();

    // The node at the path below this one; null when an index leaves the tree.
    MenuDataTreeNode* nodeAt(const MenuPath& path);
    const MenuDataTreeNode* nodeAt(const MenuPath& path) const;
    // A new last child of the node at the path, owning the entry; null (the
    // entry deleted) when the path leaves the tree or there is no entry.
    MenuDataTreeNode* appendEntryAt(const MenuPath& path, std::unique_ptr<MenuEntry> entry);

private:
    std::vector<std::unique_ptr<MenuDataTreeNode>> m_children;
    MenuDataTreeNode* m_parent = nullptr;
    int32_t m_depth = 0;
    std::unique_ptr<MenuEntry> m_entry;
};

// A separator appended at the path of the menu's tree; null when the path
// leaves the tree.
MenuDataTreeNode* appendSeparator(MenuDataTreeNode& menu, const MenuPath& path);

} // namespace Hcy::TKL::DETAIL
