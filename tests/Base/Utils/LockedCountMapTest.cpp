/*
 * Checks that LockedCountMap counts per pointer: an entry appears with its first increment and is
 * gone when its count is back at 0, while null and uncounted pointers change nothing. Further
 * cases cover keys that differ only in their upper half, the instance pointer that follows the
 * object's lifetime, and use from several threads.
 */
#include "Base/Utils/LockedCountMap.h"

#include <cstdint>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

TEST(LockedCountMapTest, CountsPairsOfIncrementsAndDecrements)
{
    LockedCountMap counts;
    int entry = 0;
    counts.increment(&entry);
    counts.increment(&entry);
    counts.decrement(&entry);
    EXPECT_EQ(counts.count(&entry), 1);
    EXPECT_TRUE(counts.isInUse(&entry));
    counts.decrement(&entry);
    EXPECT_EQ(counts.count(&entry), 0);
    EXPECT_FALSE(counts.isInUse(&entry));
    EXPECT_EQ(counts.size(), 0u); // removed at 0, not kept with a zero count
}

TEST(LockedCountMapTest, DecrementOfAnUncountedEntryAndNullChangeNothing)
{
    LockedCountMap counts;
    int counted = 0, stranger = 0;
    counts.increment(&counted);
    counts.decrement(&stranger);
    EXPECT_EQ(counts.count(&stranger), 0);
    EXPECT_EQ(counts.size(), 1u);
    counts.increment(nullptr);
    counts.decrement(nullptr);
    EXPECT_EQ(counts.count(nullptr), 0);
    EXPECT_FALSE(counts.isInUse(nullptr));
    EXPECT_EQ(counts.size(), 1u);
}

TEST(LockedCountMapTest, KeysAreWholePointers)
{
    // Two addresses with the same low 32 bits are different entries.
    LockedCountMap counts;
    // Made-up addresses that serve as keys only; they need a 64-bit uintptr_t to differ.
    const auto* low = reinterpret_cast<const void*>(uintptr_t(0x0000000112345678ull));
    const auto* high = reinterpret_cast<const void*>(uintptr_t(0x0000000212345678ull));
    counts.increment(low);
    EXPECT_EQ(counts.count(low), 1);
    EXPECT_EQ(counts.count(high), 0);
    counts.increment(high);
    counts.decrement(low);
    EXPECT_EQ(counts.count(high), 1);
}

TEST(LockedCountMapTest, OneProcessWideInstance)
{
    // No map may be alive at this point; those of the other tests here are locals and end with
    // their test.
    EXPECT_EQ(LockedCountMap::instance(), nullptr);
    {
        LockedCountMap counts;
        EXPECT_EQ(LockedCountMap::instance(), &counts);
    }
    EXPECT_EQ(LockedCountMap::instance(), nullptr);
}

TEST(LockedCountMapTest, HoldersOnManyThreadsBalanceOut)
{
    LockedCountMap counts;
    std::vector<int> entries(8);
    std::vector<std::thread> holders;
    for (int t = 0; t < 4; ++t)
        holders.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                // Each thread passes each of the 8 entries 250 times, so the threads keep meeting
                // on keys whose counts rise from 0 and fall back.
                int& e = entries[size_t(i) % entries.size()];
                counts.increment(&e);
                counts.decrement(&e);
            }
            // One hold per thread stays open: entry 0 must end at 4 and the other seven must be
            // gone.
            counts.increment(&entries[0]);
        });
    for (auto& t : holders) t.join();
    EXPECT_EQ(counts.count(&entries[0]), 4);
    EXPECT_EQ(counts.size(), 1u);
}

} // namespace
