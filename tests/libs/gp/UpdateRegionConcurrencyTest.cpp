#include "libs/gp/UpdateRegion.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

using Hcy::GP::RegionRect;
using Hcy::GP::UpdateRegion;

// Regions of several threads share the node pool: each thread's regions
// must come out as they would alone, and every node must come back.
TEST(UpdateRegionConcurrencyTest, ThreadsShareTheNodePool)
{
    ASSERT_TRUE(Hcy::GP::startRegionPool());
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &failures] {
            std::mt19937 random(uint32_t(t) + 1);
            std::uniform_int_distribution<int32_t> at(0, 200), size(1, 40);
            for (int round = 0; round < 300; ++round) {
                UpdateRegion a, b, joined, rest;
                for (int i = 0; i < 12; ++i) {
                    const int32_t x = at(random), y = at(random);
                    a.addRect({x, y, x + size(random), y + size(random)});
                    const int32_t u = at(random), v = at(random);
                    b.combine(b, UpdateRegion(RegionRect{u, v, u + size(random), v + size(random)}));
                }
                joined.combine(a, b);
                rest.subtract(joined, b);
                // (a united with b) minus b covers what a has outside b.
                UpdateRegion check;
                check.subtract(a, b);
                uint64_t n1 = 0, n2 = 0;
                for (const RegionRect& r : rest) n1 += uint64_t(r.right - r.left) * uint64_t(r.bottom - r.top);
                for (const RegionRect& r : check) n2 += uint64_t(r.right - r.left) * uint64_t(r.bottom - r.top);
                if (n1 != n2) ++failures;
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(Hcy::GP::regionNodesInUse(), 0u);
    Hcy::GP::endRegionPool();
}
