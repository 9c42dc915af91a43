// The excluded values of a list control: per channel, growing past its
// first table, freed slots taken again.
#include "Base/Controls/ExcludedValues.h"

#include <gtest/gtest.h>

TEST(ExcludedValues, KeysPerChannelThroughGrowthAndRemoval)
{
    ExcludedValues set;
    EXPECT_TRUE(set.empty());
    EXPECT_FALSE(set.contains(0, 5));
    EXPECT_FALSE(set.containsOnAnyChannel(5));
    // More than the first table holds, on two channels, negative keys too.
    for (int32_t key = -20; key < 20; ++key) {
        set.add(0, key);
        set.add(1, key * 3);
    }
    set.add(0, 4); // twice: once
    EXPECT_EQ(set.size(), 80u);
    for (int32_t key = -20; key < 20; ++key) {
        EXPECT_TRUE(set.contains(0, key)) << key;
        EXPECT_TRUE(set.contains(1, key * 3)) << key;
    }
    EXPECT_FALSE(set.contains(1, 1));
    EXPECT_FALSE(set.contains(2, 0));
    EXPECT_FALSE(set.contains(-1, 0));
    EXPECT_TRUE(set.containsOnAnyChannel(57));
    EXPECT_FALSE(set.containsOnAnyChannel(58));

    EXPECT_TRUE(set.remove(0, 3));
    EXPECT_FALSE(set.remove(0, 3));
    EXPECT_FALSE(set.remove(1, 2));
    EXPECT_FALSE(set.contains(0, 3));
    EXPECT_TRUE(set.containsOnAnyChannel(3)); // channel 1 holds 3 (1 x 3)
    EXPECT_EQ(set.size(), 79u);
    // The freed slot is taken again.
    set.add(2, 100);
    EXPECT_TRUE(set.contains(2, 100));
    EXPECT_EQ(set.size(), 80u);
    for (int32_t key = -20; key < 20; ++key) {
        set.remove(0, key);
        set.remove(1, key * 3);
    }
    set.remove(2, 100);
    EXPECT_TRUE(set.empty());
    EXPECT_FALSE(set.containsOnAnyChannel(0));
}
