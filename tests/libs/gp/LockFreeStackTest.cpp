#include "libs/gp/LockFreeStack.h"

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace Hcy::GP;

TEST(LockFreeStackTest, TagChangesOnEveryChangeSoARecycledHeadNeverMatches)
{
    LockFreeNodeTable table;
    LockFreeStack list(&table);
    LockFreeLink a, b;
    a.index = table.add(&a);
    b.index = table.add(&b);
    list.push(&a);
    const uint64_t before = list.headWord();
    // Another thread pops the head and pushes it back: same node on top...
    ASSERT_EQ(list.pop(), &a);
    list.push(&a);
    const uint64_t after = list.headWord();
    EXPECT_EQ(TaggedIndexHead::indexOf(before), TaggedIndexHead::indexOf(after));
    // ...but a different word, so a stale compare-and-exchange fails.
    EXPECT_NE(before, after);
    EXPECT_EQ(TaggedIndexHead::tagOf(after), TaggedIndexHead::tagOf(before) + 2);

    list.push(&b);
    LockFreeLink* chain = list.detachAll();
    EXPECT_TRUE(list.empty());
    ASSERT_EQ(chain, &b);
    EXPECT_EQ(list.next(chain), &a);
    EXPECT_EQ(list.next(&a), nullptr);
    EXPECT_EQ(list.pop(), nullptr);
    EXPECT_EQ(list.detachAll(), nullptr);
}

TEST(LockFreeStackTest, NodeTableKeepsEveryEntryAcrossSegments)
{
    LockFreeNodeTable table;
    std::vector<int> values(5000);
    for (size_t i = 0; i < values.size(); ++i) ASSERT_EQ(table.add(&values[i]), i + 1);
    for (size_t i = 0; i < values.size(); ++i) ASSERT_EQ(table.at(uint32_t(i + 1)), &values[i]) << i;
    EXPECT_EQ(table.at(0), nullptr);
}

} // namespace
