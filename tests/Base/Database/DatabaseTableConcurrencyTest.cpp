#include "Base/Database/DatabaseTable.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <set>
#include <thread>
#include <vector>

#include "Base/Database/SearchExpression.h"
#include "tests/support/ScopedLocale.h"

using Hcy::GP::String;
using Hcy::GP::W;

namespace {

const char* const kArtistNames[] = {"Abba", "ABBA", "Beatles", "Blur", "Cher", "Daft Punk", "", "Zed"};
constexpr uint32_t kIdCount = 400;

// The value the writer leaves for an id in round `round`: ids move between
// values, some leave their table.
const char* artistFor(uint32_t id, uint32_t round) { return kArtistNames[(id * 3 + round) % std::size(kArtistNames)]; }
bool removedIn(uint32_t id, uint32_t round) { return (id + round) % 11 == 0; }

} // namespace

// Query threads racing to the first search of a table all wait for the one
// that makes its upper-cased copies, and every one of them finds what a
// search of the finished copies finds.
TEST(DatabaseTableConcurrency, FirstSearchesRacingForTheCopiesAllFindEveryValue)
{
    TestSupport::ScopedLocale locale("en_US");
    for (int attempt = 0; attempt < 5; ++attempt) {
        DatabaseTableIndexedMap<String, lesscasecmp> titles;
        for (uint32_t id = 1; id <= 20000; ++id)
            titles.set(id, W("track " + std::to_string(id) + (id % 4 == 0 ? " remix" : "")));
        std::atomic<int> ready{0};
        std::vector<std::set<uint32_t>> found(6);
        std::vector<std::thread> readers;
        for (size_t r = 0; r < found.size(); ++r)
            readers.emplace_back([&, r] {
                ++ready;
                while (ready.load() < int(found.size())) std::this_thread::yield();
                titles.searchText(W("REMIX"), SearchExpression::OpContains, found[r]);
            });
        for (std::thread& t : readers) t.join();
        for (const auto& ids : found) {
            ASSERT_EQ(ids.size(), 5000u);
            EXPECT_EQ(*ids.begin(), 4u);
            EXPECT_EQ(*ids.rbegin(), 20000u);
        }
    }
}

// The owner indexes while query threads search, sort and count: every
// operation holds its own table's lock, so readers see whole operations
// and the final state is the writer's.
TEST(DatabaseTableConcurrency, SearchesAndSortsBesideIndexing)
{
    TestSupport::ScopedLocale locale("en_US");
    DatabaseTableIndexedMap<String, lesscasecmp> artists;
    DatabaseTableIndexedMap<float> bpms;
    constexpr uint32_t kRounds = 60;
    std::atomic<bool> done{false};
    std::atomic<int> readersStarted{0};
    std::atomic<int> passes{0};

    std::thread writer([&] {
        while (readersStarted < 3) std::this_thread::yield();
        for (uint32_t round = 0; round < kRounds; ++round)
            for (uint32_t id = 1; id <= kIdCount; ++id) {
                if (removedIn(id, round)) {
                    artists.remove(id);
                    bpms.remove(id);
                } else {
                    artists.set(id, W(artistFor(id, round)));
                    bpms.set(id, 100.0f + float((id + round) % 60));
                }
            }
        // A loaded machine may have given the readers too few turns while
        // the writer ran: they go on until they made their passes.
        while (passes.load() < 3) std::this_thread::yield();
        done = true;
    });

    std::vector<std::thread> readers;
    std::atomic<int> faults{0};
    for (int r = 0; r < 3; ++r)
        readers.emplace_back([&, r] {
            std::vector<uint32_t> listIds;
            for (uint32_t id = 1; id <= kIdCount; ++id) listIds.push_back(id);
            ++readersStarted;
            while (!done) {
                ++passes;
                std::set<uint32_t> ids;
                artists.searchText(W("B"), SearchExpression::OpContains, ids);
                bpms.searchNumber(128.0f, SearchExpression::OpNear, ids);
                for (uint32_t id : ids)
                    if (id == 0 || id > kIdCount) ++faults;
                std::vector<uint32_t> rows(kIdCount);
                for (uint32_t i = 0; i < kIdCount; ++i) rows[i] = i;
                (r % 2 ? static_cast<void>(artists.sortPositions(listIds, rows, r == 1))
                       : static_cast<void>(bpms.sortPositions(listIds, rows, true)));
                std::set<uint32_t> seen(rows.begin(), rows.end());
                if (seen.size() != kIdCount) ++faults;
                std::map<String, int32_t> counts;
                artists.collectValueCounts(counts);
                if (artists.countValues() < 1 || counts.size() > std::size(kArtistNames)) ++faults;
                const String v = artists.get(1 + uint32_t(r) * 7);
                bool known = false;
                for (const char* name : kArtistNames) known = known || v == W(name);
                if (!known) ++faults;
            }
        });
    writer.join();
    for (std::thread& t : readers) t.join();
    EXPECT_EQ(faults.load(), 0);
    EXPECT_GE(passes.load(), 3);

    const uint32_t last = kRounds - 1;
    for (uint32_t id = 1; id <= kIdCount; ++id) {
        SCOPED_TRACE(id);
        EXPECT_EQ(artists.contains(id), !removedIn(id, last));
        if (!removedIn(id, last)) {
            // The first spelling stored stays for every case variant.
            EXPECT_EQ(Hcy::GP::compareStringsLocale(artists.get(id).c_str(), W(artistFor(id, last)).c_str(), false), 0);
            EXPECT_EQ(bpms.get(id), 100.0f + float((id + last) % 60));
        }
    }
}
