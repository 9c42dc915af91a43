// List views and list queries on other threads while the owner writes:
// several history builds, a table-based build and a query at once, beside
// entry commits (which pause them), list commits and removals (which abort
// them) and the owner's pump. Under ThreadSanitizer this shows that the
// queries read entries, tables and lists only under the manager's locks and
// that no owner write meets a query half-way.

#include "Base/Database/ContentCollectionMgr.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "Base/Database/ContentCollection.h"
#include "Base/Database/ContentList.h"
#include "Base/Database/SearchExpression.h"
#include "tests/Base/Database/CollectionTestSupport.h"

using namespace CollectionTest;
using namespace std::chrono_literals;

namespace {

// Fills a play history and a plain list from the same tracks, then keeps four worker threads
// building and querying while the owner's loop writes. The owner keeps changing artists, so the
// workers can't expect exact rows: they check only that row numbers and counts stay in range and
// that an aborted build gives no rows. They report through atomic counters, which are judged once
// the threads are joined.
class QueryConcurrencyTest : public ManagerFixture {};

TEST_F(QueryConcurrencyTest, QueriesBesideOwnerWritesPausesAndAborts)
{
    constexpr int kTracks = 40;
    constexpr int kPlays = 600;
    SmartPtr<ContentList> history = manager->createList(ContentListTypeHistory, u"HISTORY", false, String());
    SmartPtr<ContentList> set = manager->createList(ContentListTypePlain, u"Set", false, String());
    std::vector<uint32_t> ids;
    for (int i = 0; i < kTracks; ++i) {
        SmartPtr<ContentEntryTrack> t = trackAt(&engine, "/m/" + std::to_string(i) + ".mp3", "T" + std::to_string(i));
        t->setArtist(W(i % 2 ? "Odd" : "Even"));
        t->setTrackNumber(i);
        ASSERT_TRUE(manager->commitChange(t, 0));
        SmartPtr<ContentEntry> live = manager->lookupEntry(t->getLocationId());
        set->insertEntry(live, -1, false, false, nullptr, 0);
        ids.push_back(t->getLocationId());
    }
    // 7 and 40 share no factor, so the plays step through all the tracks (0, 7, 14, ... 35, 2,
    // ...) and each is played 15 times.
    for (int play = 0; play < kPlays; ++play)
        history->insertEntry(manager->lookupEntry(ids[size_t(play * 7) % ids.size()]), -1, false, false, nullptr, 0);
    SearchExpression odd;
    ASSERT_TRUE(parseSearchExpression(u"odd", odd));
    ASSERT_TRUE(manager->setListFilter(u"HISTORY", u"odd", 0, odd));
    ASSERT_TRUE(manager->setListSortOrder(u"HISTORY", {{3, 0}, {2, 1}}));
    ASSERT_TRUE(manager->setListFilter(u"Set", u"odd", 0, odd));
    ASSERT_TRUE(manager->setListSortOrder(u"Set", {{2, 0}}));
    // With every row selected, the rows that fail the filter give the builds deselections to post
    // to the owner.
    history->selectAll();

    std::atomic<bool> stop{false};
    std::atomic<int> builds{0}, aborted{0}, badRows{0};
    // From the first started thread on, only EXPECT checks are used: an ASSERT would return early
    // and destroy threads not yet joined, which ends the process.
    std::vector<std::thread> threads;
    for (int b = 0; b < 2; ++b) {
        threads.emplace_back([&] {
            while (!stop.load()) {
                // A fresh flag for each build, since one set by an earlier abort would still read
                // as aborted.
                QueryFlag abort{0};
                std::vector<uint32_t> rows;
                manager->buildListView(u"HISTORY", rows, &abort);
                if (abort.load()) {
                    ++aborted;
                    if (!rows.empty()) ++badRows;
                }
                for (uint32_t row : rows)
                    if (row >= uint32_t(kPlays)) ++badRows;
                ++builds;
            }
        });
    }
    threads.emplace_back([&] {
        while (!stop.load()) {
            std::vector<uint32_t> rows;
            // Without a flag an aborted build can't be told from an empty result, so only the
            // range is checked.
            manager->buildListView(u"Set", rows, nullptr);
            for (uint32_t row : rows)
                if (row >= uint32_t(kTracks)) ++badRows;
            ++builds;
        }
    });
    threads.emplace_back([&] {
        SmartPtr<ContentList> mine = createContentList(&engine, ContentListTypePlain, manager, 0, String());
        while (!stop.load()) {
            QueryFlag abort{0};
            // The number of "odd" tracks changes as the owner writes; the total of 40 is the only
            // firm bound.
            if (manager->runQuery(odd, mine, &abort) > kTracks) ++badRows;
            ++builds;
        }
    });

    // The owner: entry commits (paused queries), list commits and removals
    // (aborted ones), the pump for the posted deselections.
    const auto until = std::chrono::steady_clock::now() + 1500ms;
    int round = 0;
    // On a slow machine the loop runs past the 1.5 seconds until 20 builds have ended, so the
    // writes do overlap with queries.
    while (std::chrono::steady_clock::now() < until || builds.load() < 20) {
        const uint32_t id = ids[size_t(round) % ids.size()];
        if (SmartPtr<ContentEntry> copy = manager->lookupEntryCopy(id)) {
            SmartPtr<ContentEntryTrack> track = copy->asTrack();
            // 3 does not divide 40, so a track's artist changes between passes: track 0 gets
            // "Even" in round 0, "Odd" in rounds 40 and 80.
            track->setArtist(W(round % 3 ? "Odd" : "Even"));
            manager->commitChange(track, 0);
        }
        if (round % 10 == 5) {
            SmartPtr<ContentList> copy = manager->findByKeyLocked(u"Set");
            if (copy) manager->commitListChange(copy);
        }
        if (round % 40 == 39) {
            // Copied before the removal so that the track can be committed again; rounds 39, 79
            // and so on all pick the last id.
            SmartPtr<ContentEntry> gone = manager->lookupEntryCopy(id);
            manager->removeEntry(id);
            if (gone) manager->commitChange(gone, 0);
        }
        manager->processCommits();
        ++round;
        std::this_thread::sleep_for(1ms);
    }
    stop = true;
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(badRows.load(), 0);
    EXPECT_GT(builds.load(), 0);
    // With no query left running this holds trivially; it would fail if one had stayed registered
    // and unparked.
    EXPECT_TRUE(manager->isQueryParked());
    EXPECT_EQ(manager->runningQueryCount(), 0);
    history.reset();
    set.reset();
}

} // namespace
