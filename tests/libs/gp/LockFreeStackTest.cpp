#include "libs/gp/LockFreeStack.h"

#include <cstdint>
#include <set>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace Hcy::GP;

struct IntNode : LockFreeLink {
    int value = 0;
};

IntNode* addNode(LockFreeNodeTable<IntNode>& table)
{
    uint32_t index = 0;
    EXPECT_EQ(table.add(1, index), 1u);
    IntNode* node = table.at(index);
    node->index = index;
    return node;
}

TEST(LockFreeStackTest, TagChangesOnEveryChangeSoARecycledHeadNeverMatches)
{
    LockFreeNodeTable<IntNode> table;
    LockFreeStack<IntNode> list;
    IntNode* a = addNode(table);
    IntNode* b = addNode(table);
    list.push(a);
    const uint64_t before = list.headWord();
    // Another thread pops the head and pushes it back: same node on top...
    ASSERT_EQ(list.pop(table), a);
    list.push(a);
    const uint64_t after = list.headWord();
    EXPECT_EQ(TaggedIndexHead::indexOf(before), TaggedIndexHead::indexOf(after));
    // ...but a different word, so a stale compare-and-exchange fails.
    EXPECT_NE(before, after);
    EXPECT_EQ(TaggedIndexHead::tagOf(after), TaggedIndexHead::tagOf(before) + 2);

    list.push(b);
    IntNode* chain = list.detachAll(table);
    EXPECT_TRUE(list.empty());
    ASSERT_EQ(chain, b);
    EXPECT_EQ(LockFreeStack<IntNode>::next(table, chain), a);
    EXPECT_EQ(LockFreeStack<IntNode>::next(table, a), nullptr);
    EXPECT_EQ(list.pop(table), nullptr);
    EXPECT_EQ(list.detachAll(table), nullptr);
}

// Claims of every size, from the first (which sizes the first level) to ones
// that span several later levels: every node is default-constructed, keeps
// its address and contents while later levels are made, and no two indices
// share one.
TEST(LockFreeStackTest, NodeTableKeepsEveryNodeInPlaceAcrossLevels)
{
    struct Case {
        std::vector<uint32_t> claims;
    };
    const Case cases[] = {
        {{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}}, // one at a time past the minimum
        {{3, 20, 1, 100}},                                          // small first level, then beyond it
        {{1024, 1024, 2048}},                                       // a pool doubling
        {{1000, 5000}},                                             // a first level with spare nodes, then 4 levels at once
        {{16, 17}},
    };
    for (const Case& c : cases) {
        LockFreeNodeTable<IntNode> table;
        std::vector<IntNode*> nodes;
        for (uint32_t wanted : c.claims) {
            uint32_t first = 0;
            ASSERT_EQ(table.add(wanted, first), wanted);
            ASSERT_EQ(first, nodes.size() + 1) << "indices run on from the last claim";
            for (uint32_t index = first; index < first + wanted; ++index) {
                IntNode* node = table.at(index);
                ASSERT_EQ(node->value, 0) << "not default-constructed: " << index;
                ASSERT_EQ(node->next.load(), 0u);
                ASSERT_EQ(reinterpret_cast<uintptr_t>(node) % alignof(IntNode), 0u);
                node->value = int(index);
                nodes.push_back(node);
            }
        }
        EXPECT_EQ(table.size(), nodes.size());
        EXPECT_EQ(std::set<const IntNode*>(nodes.begin(), nodes.end()).size(), nodes.size());
        for (uint32_t index = 1; index <= nodes.size(); ++index) {
            ASSERT_EQ(table.at(index), nodes[index - 1]) << index;
            ASSERT_EQ(table.at(index)->value, int(index)) << index;
        }
        EXPECT_EQ(table.find(0), nullptr);
    }
}

TEST(LockFreeStackTest, NodeTableRefusesClaimsPastItsLastIndex)
{
    LockFreeNodeTable<IntNode> table;
    uint32_t first = 0;
    // Too many at once: nothing is claimed, so the table stays usable.
    EXPECT_EQ(table.add(LockFreeNodeTable<IntNode>::kMaximumIndex + 1u, first), 0u);
    EXPECT_EQ(table.size(), 0u);
    EXPECT_EQ(table.add(0, first), 0u);
    ASSERT_EQ(table.add(2, first), 2u);
    EXPECT_EQ(first, 1u);
}

// clear() destroys every node a level built exactly once, including those no
// claim reached yet, and the next claim starts again at index 1 and sizes the
// first level anew.
TEST(LockFreeStackTest, NodeTableClearDestroysEveryNodeAndStartsAfresh)
{
    static int alive = 0;
    struct Counted : LockFreeLink {
        int value = 0;
        Counted() noexcept { ++alive; }
        ~Counted() { --alive; }
    };
    {
        LockFreeNodeTable<Counted> table;
        uint32_t first = 0;
        ASSERT_EQ(table.add(5, first), 5u);
        ASSERT_EQ(table.add(100, first), 100u);
        EXPECT_GE(alive, 105);
        table.at(3)->value = 7;
        table.clear();
        EXPECT_EQ(alive, 0);
        EXPECT_EQ(table.size(), 0u);

        ASSERT_EQ(table.add(300, first), 300u);
        EXPECT_EQ(first, 1u);
        EXPECT_EQ(table.at(3)->value, 0); // a fresh node
        EXPECT_GE(alive, 300);
    }
    EXPECT_EQ(alive, 0); // the destructor clears too
}

} // namespace
