#include "Base/Database/LocationRegistry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using Hcy::GP::FileName;
using Hcy::GP::W;

class LocationRegistryConcurrencyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        LocationRegistry::destroyInstance();
        LocationRegistry::instance().init();
    }
    void TearDown() override { LocationRegistry::destroyInstance(); }
};

// Eight threads registering the same new path at once: whoever loses the race
// finds the winner's registration when it looks again under the write lock.
TEST_F(LocationRegistryConcurrencyTest, EightThreadsRegisteringOnePathGetOneId)
{
    constexpr int kThreads = 8;
    constexpr int kRounds = 300;
    LocationRegistry& r = LocationRegistry::instance();
    std::vector<FileName> paths;
    for (int i = 0; i < kRounds; ++i) paths.emplace_back(W("/Music/race/" + std::to_string(i) + ".mp3"));

    std::vector<std::vector<uint32_t>> got(kThreads, std::vector<uint32_t>(kRounds));
    std::atomic<int> arrived{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                // All threads start each round together.
                arrived.fetch_add(1);
                while (arrived.load() < kThreads * (round + 1)) std::this_thread::yield();
                got[t][round] = (t % 2) ? r.lookupOrAddLocation(paths[round]) : r.addLocation(paths[round]);
            }
        });
    for (auto& th : threads) th.join();

    std::set<uint32_t> distinct;
    for (int round = 0; round < kRounds; ++round) {
        for (int t = 1; t < kThreads; ++t) ASSERT_EQ(got[t][round], got[0][round]) << "round " << round;
        distinct.insert(got[0][round]);
        EXPECT_EQ(r.getLocation(got[0][round]).fullPath(), paths[round].fullPath());
    }
    EXPECT_EQ(distinct.size(), size_t(kRounds));
    EXPECT_EQ(*distinct.begin(), 1u);
    EXPECT_EQ(*distinct.rbegin(), uint32_t(kRounds));
    EXPECT_EQ(r.size(), uint32_t(kRounds + 1));
}

// Readers resolve ids on eight threads while one thread registers past the
// table's first growth: every id they were given resolves to its own path,
// and references taken before the growth still read the same text after it.
TEST_F(LocationRegistryConcurrencyTest, ReadersResolveIdsWhileTheTableGrows)
{
    constexpr uint32_t kLocations = 12000;
    LocationRegistry& r = LocationRegistry::instance();
    auto textOf = [](uint32_t n) { return W("/Music/grow/" + std::to_string(n) + ".mp3"); };
    const FileName& early = r.getLocation(r.addLocation(FileName(textOf(1))));

    std::atomic<uint32_t> published{1}; // ids known to be registered
    std::atomic<bool> failed{false};
    std::atomic<bool> done{false};
    std::vector<std::thread> readers;
    for (int t = 0; t < 8; ++t)
        readers.emplace_back([&, t] {
            uint32_t n = uint32_t(t) + 1;
            while (!done.load()) {
                const uint32_t limit = published.load();
                n = (n * 2654435761u + 1) % limit + 1;
                if (r.getLocation(n).fullPath() != textOf(n)) failed = true;
                if (early.fullPath() != textOf(1)) failed = true;
                if (!r.getLocation(kLocations + 1 + n).isEmpty()) failed = true;
            }
        });
    for (uint32_t n = 2; n <= kLocations; ++n) {
        if (r.addLocation(FileName(textOf(n))) != n) failed = true;
        published.store(n);
    }
    done = true;
    for (auto& th : readers) th.join();
    EXPECT_FALSE(failed);
    EXPECT_EQ(r.reservedPlaces(), 20000u);
    EXPECT_EQ(&r.getLocation(1), &early);
}

// Eight readers asking at once for the FileNames of locations kept as text:
// each location's FileName is built once (the loser of a race drops its
// copy), and every reader gets the same one.
TEST_F(LocationRegistryConcurrencyTest, ReadersRacingForOneFileNameGetTheSameOne)
{
    constexpr uint32_t kLocations = 2000;
    constexpr int kThreads = 8;
    LocationRegistry& r = LocationRegistry::instance();
    for (uint32_t n = 1; n <= kLocations; ++n) r.addLocation(FileName(W("/Music/lazy/" + std::to_string(n) + ".mp3")));
    ASSERT_EQ(r.heldFileNames(), 0u);
    std::vector<std::vector<const FileName*>> got(kThreads, std::vector<const FileName*>(kLocations + 1));
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            ready.fetch_add(1);
            while (ready.load() < kThreads) std::this_thread::yield();
            for (uint32_t n = 1; n <= kLocations; ++n) got[t][n] = &r.getLocation(n);
        });
    for (auto& th : threads) th.join();
    for (uint32_t n = 1; n <= kLocations; ++n) {
        for (int t = 1; t < kThreads; ++t) ASSERT_EQ(got[t][n], got[0][n]) << n;
        ASSERT_EQ(got[0][n]->namePart(), W(std::to_string(n)));
    }
    EXPECT_EQ(r.heldFileNames(), kLocations);
}

} // namespace
