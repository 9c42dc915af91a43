// The menu tree: the kinds and flags entries are made with, where a path
// puts a new node, that deleting a tree deletes each node and entry exactly
// once, and that paths leaving the tree address nothing.

#include "libs/tkl/MenuEntry.h"

#include <gtest/gtest.h>

#include <memory>

namespace MenuEntryTests {

using namespace Hcy::TKL::DETAIL;

// Kept outside the counted objects so that it can be read after they are gone. Equal numbers mean
// that each was deleted once: a leak leaves deleted too low, a second deletion makes it too high.
struct Counts {
    int made = 0;
    int deleted = 0;
};

class CountedEntry : public CommonMenuEntry {
public:
    CountedEntry(Counts& counts, int32_t value) : CommonMenuEntry(u"counted", value), m_counts(counts) { ++counts.made; }
    ~CountedEntry() override { ++m_counts.deleted; }

private:
    // Only a reference, so the counts must outlive the entry. The tests declare them before the
    // tree for that reason.
    Counts& m_counts;
};

class CountedNode : public MenuDataTreeNode {
public:
    explicit CountedNode(Counts& counts) : m_counts(counts) { ++counts.made; }
    ~CountedNode() override { ++m_counts.deleted; }
    // The tree makes its child nodes through this method, so below a counted root the nodes are
    // counted at every depth.
    std::unique_ptr<MenuDataTreeNode> newChild() override { return std::make_unique<CountedNode>(m_counts); }

private:
    Counts& m_counts;
};

TEST(MenuEntry, KindsAndFlagsAsMade)
{
    struct Case {
        std::unique_ptr<MenuEntry> entry;
        // The kinds are compared as plain numbers, 1 to 4 in the order of the table. The separator
        // is the one that starts out neither enabled nor selectable.
        int32_t kind;
        bool enabled;
        bool selectable;
        int32_t value;
    };
    Case cases[] = {
        {std::make_unique<CommonMenuEntry>(u"Open", 7), 1, true, true, 7},
        {std::make_unique<SubMenuMenuEntry>(u"More", 8), 2, true, true, 8},
        {std::make_unique<SeparatorMenuEntry>(), 3, false, false, 0},
        {std::make_unique<CheckMenuEntry>(u"Loop", 9, true), 4, true, true, 9},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.entry->getKind(), c.kind);
        EXPECT_EQ(c.entry->isEnabled(), c.enabled) << c.kind;
        EXPECT_EQ(c.entry->isSelectable(), c.selectable) << c.kind;
        EXPECT_EQ(c.entry->value(), c.value) << c.kind;
        EXPECT_TRUE(c.entry->auxiliaryText().empty());
        EXPECT_FALSE(c.entry->callback());
    }
    EXPECT_EQ(menuEntryCaption(*cases[1].entry), u"More");
    EXPECT_TRUE(menuEntryCaption(*cases[2].entry).empty());
}

TEST(MenuEntry, DestroyingTheEntryDestroysItsCallback)
{
    auto token = std::make_shared<int>(1);
    std::weak_ptr<int> watch = token;
    {
        CommonMenuEntry entry(u"x");
        // The lambda holds its own copy of the pointer. After the reset below it is the last
        // owner, so the watch expires exactly when the callback is destroyed.
        entry.setCallback([token]() { (void)*token; });
        token.reset();
        EXPECT_FALSE(watch.expired());
    }
    EXPECT_TRUE(watch.expired());
}

TEST(MenuDataTree, AppendingAtAPathMakesTheLastChildOneLevelDeeper)
{
    MenuDataTreeNode root;
    for (int i = 0; i < 3; ++i) ASSERT_NE(root.appendEntryAt({}, std::make_unique<CommonMenuEntry>(u"top", i)), nullptr);
    // The path names the parent, not the new node: {2} is the third top entry, and the second
    // child put there is found at {2, 1}.
    ASSERT_NE(root.appendEntryAt({2}, std::make_unique<CommonMenuEntry>(u"first", 20)), nullptr);
    MenuDataTreeNode* node = root.appendEntryAt({2}, std::make_unique<CommonMenuEntry>(u"second", 21));
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(root.childCount(), 3);
    EXPECT_EQ(root.child(2)->childCount(), 2);
    EXPECT_EQ(root.child(2)->child(1), node);
    EXPECT_EQ(node->parentNode(), root.child(2));
    // The depth is the number of steps from the root, the same as the length of the node's path.
    EXPECT_EQ(node->depth(), 2);
    EXPECT_EQ(root.child(2)->depth(), 1);
    EXPECT_EQ(root.depth(), 0);
    EXPECT_EQ(root.entry(), nullptr);
    EXPECT_EQ(root.nodeAt({2, 1}), node);
    EXPECT_EQ(root.nodeAt({}), &root);

    MenuDataTreeNode* separator = appendSeparator(root, {0});
    ASSERT_NE(separator, nullptr);
    EXPECT_EQ(separator->entry()->getKind(), 3);
    EXPECT_EQ(root.nodeAt({0, 0}), separator);
}

TEST(MenuDataTree, PathsLeavingTheTreeAddressNothing)
{
    MenuDataTreeNode root;
    root.appendEntryAt({}, std::make_unique<CommonMenuEntry>(u"a"));
    Counts counts;
    // The root has one child without children, so {1} is just past the end and {0, 0} goes below a
    // leaf. The negative indices and the largest 32-bit value test the range check at its
    // extremes.
    const MenuPath bad[] = {{1}, {-1}, {0, 0}, {0, -5}, {2147483647}};
    for (const MenuPath& path : bad) {
        EXPECT_EQ(root.nodeAt(path), nullptr) << path.size();
        // The entry is handed over before the path is found wanting, so the refusal has to destroy
        // it.
        EXPECT_EQ(root.appendEntryAt(path, std::make_unique<CountedEntry>(counts, 1)), nullptr);
        EXPECT_EQ(appendSeparator(root, path), nullptr);
    }
    // Refused entries are not leaked.
    EXPECT_EQ(counts.made, counts.deleted);
    EXPECT_EQ(root.childCount(), 1);
    EXPECT_EQ(root.child(0)->childCount(), 0);
    // The path is good here, so it is the null entry that is refused, and no empty node may be
    // left behind.
    EXPECT_EQ(root.appendEntryAt({}, nullptr), nullptr);
    EXPECT_EQ(root.childCount(), 1);
}

TEST(MenuDataTree, DeletingTheRootDeletesEveryNodeAndEntryOnce)
{
    Counts nodes;
    Counts entries;
    {
        CountedNode root(nodes);
        for (int i = 0; i < 4; ++i) root.appendEntryAt({}, std::make_unique<CountedEntry>(entries, i));
        for (int i = 0; i < 3; ++i) root.appendEntryAt({1}, std::make_unique<CountedEntry>(entries, 10 + i));
        for (int i = 0; i < 2; ++i) root.appendEntryAt({1, 2}, std::make_unique<CountedEntry>(entries, 20 + i));
        root.appendEntryAt({1, 2, 0}, std::make_unique<CountedEntry>(entries, 30));
        EXPECT_EQ(root.nodeAt({1, 2, 0, 0})->depth(), 4);
        // The root, then 4, 3, 2 and 1 nodes on the levels below. The root has no entry, which is
        // why there are 11 nodes but 10 entries.
        EXPECT_EQ(nodes.made, 1 + 4 + 3 + 2 + 1);
        EXPECT_EQ(entries.made, 10);
        EXPECT_EQ(entries.deleted, 0);
    }
    EXPECT_EQ(nodes.deleted, nodes.made);
    EXPECT_EQ(entries.deleted, entries.made);
}

TEST(MenuDataTree, ClearingDeletesTheSubtreeWithItsEntries)
{
    Counts entries;
    MenuDataTreeNode root;
    root.appendEntryAt({}, std::make_unique<CountedEntry>(entries, 1));
    root.appendEntryAt({0}, std::make_unique<CountedEntry>(entries, 2));
    // Takes away what lies below the node but leaves the node and its own entry, so one of the two
    // entries is deleted here and the other by clearing the root.
    root.child(0)->clearChildren();
    EXPECT_EQ(entries.deleted, 1);
    EXPECT_EQ(root.child(0)->childCount(), 0);
    root.clearChildren();
    EXPECT_EQ(entries.deleted, 2);
    EXPECT_EQ(root.childCount(), 0);
}

} // namespace MenuEntryTests
