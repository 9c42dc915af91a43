/*
 * Checks a set of unsigned ids that is filled in any order, walked in ascending order and cut down
 * by intersection with sets of other sizes.
 */
#include "Base/Database/IdBitSet.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

std::vector<uint32_t> idsOf(const IdBitSet& set)
{
    std::vector<uint32_t> ids;
    set.forEach([&](uint32_t id) { ids.push_back(id); });
    return ids;
}

TEST(IdBitSet, InsertContainsAndAscendingWalk)
{
    IdBitSet set;
    EXPECT_TRUE(set.empty());
    EXPECT_FALSE(set.contains(0));
    // An id far beyond anything held is answered with false.
    EXPECT_FALSE(set.contains(1u << 30));
    // 63 and 64 lie on both sides of a multiple of 64, and 700 comes twice but is counted once.
    for (uint32_t id : {700u, 0u, 63u, 64u, 1u, 700u, 129u}) set.insert(id);
    EXPECT_EQ(idsOf(set), (std::vector<uint32_t>{0, 1, 63, 64, 129, 700}));
    EXPECT_EQ(set.count(), 6u);
    EXPECT_TRUE(set.contains(63));
    EXPECT_FALSE(set.contains(62));
    EXPECT_FALSE(set.contains(701));
    EXPECT_FALSE(set.empty());

    // Room made in advance holds no id.
    IdBitSet reserved;
    reserved.reserveIds(1000);
    EXPECT_TRUE(reserved.empty());
    EXPECT_EQ(reserved.count(), 0u);
    set.clear();
    EXPECT_TRUE(set.empty());
}

TEST(IdBitSet, IntersectionKeepsCommonIdsWhateverTheSizes)
{
    IdBitSet a, b;
    for (uint32_t id : {1u, 5u, 64u, 200u, 5000u}) a.insert(id);
    for (uint32_t id : {5u, 200u, 300u}) b.insert(id);
    // Works on a copy because a is needed whole for the reverse intersection below.
    IdBitSet c = a;
    c.intersectWith(b);
    EXPECT_EQ(idsOf(c), (std::vector<uint32_t>{5, 200}));
    // The shorter one keeps its size; ids only the longer one has go.
    b.intersectWith(a);
    EXPECT_EQ(idsOf(b), (std::vector<uint32_t>{5, 200}));
    a.intersectWith(IdBitSet());
    EXPECT_TRUE(a.empty());
}

} // namespace
