// Dynamic lists and folder imports on threads that are not the manager's
// owner: copies of a dynamic list made while the owner commits, and an
// import into a private copy whose commits the owner's pump applies.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "Base/Database/ContentListDynamic.h"
#include "tests/Base/Database/ListKindsTestSupport.h"

using namespace ListKindsTest;
using namespace std::chrono_literals;

namespace {

class ListKindsConcurrencyTest : public ListKindsFixture {};

TEST_F(ListKindsConcurrencyTest, CopiesOfADynamicListBesideTheOwnersCommits)
{
    constexpr int kTracks = 60;
    std::vector<SmartPtr<ContentEntryTrack>> tracks;
    for (int i = 0; i < kTracks; ++i) tracks.push_back(trackAt(&engine, "/m/c/" + std::to_string(i) + ".mp3", "t"));
    for (int i = 0; i < kTracks / 2; ++i) ASSERT_TRUE(manager->commitChange(tracks[size_t(i)], 0));
    ASSERT_TRUE(manager->createList(ContentListTypeDynamic, u"Dyn", false, u"$TITLE = t"));

    std::atomic<bool> done{false};
    std::atomic<int> copies{0};
    std::thread reader([&] {
        while (!done.load()) {
            // A copy is made afresh: filled from a copy of "$COLLECTION",
            // then given the live list's rows.
            SmartPtr<ContentList> copy = manager->getListByName(u"Dyn");
            ASSERT_TRUE(copy);
            EXPECT_EQ(copy->getKind(), ContentListTypeDynamic);
            EXPECT_GE(copy->rowCount(), kTracks / 2);
            EXPECT_LE(copy->rowCount(), kTracks);
            for (int32_t row = 0; row < copy->rowCount(); ++row) EXPECT_TRUE(copy->getEntry(row)) << row;
            ++copies;
        }
    });
    SmartPtr<ContentList> live = manager->getListByPath(u"Dyn");
    auto* dynamic = static_cast<ContentListDynamic*>(live.get());
    for (int i = kTracks / 2; i < kTracks; ++i) {
        ASSERT_TRUE(manager->commitChange(tracks[size_t(i)], 0));
        // The browser's refresh: a copy refreshed and handed back, which the
        // manager copies into the live list under its lock; the live list
        // itself never changes beside a reader's copy.
        SmartPtr<ContentList> copy = live->clone(false);
        static_cast<ContentListDynamic*>(copy.get())->refresh();
        ASSERT_TRUE(manager->commitListChange(copy));
        manager->processCommits();
    }
    while (copies.load() < 5) {
        manager->processCommits();
        std::this_thread::sleep_for(1ms);
    }
    done = true;
    reader.join();
    EXPECT_EQ(live->rowCount(), kTracks);
    EXPECT_EQ(dynamic->getQueryText(), u"$TITLE = t");
}

TEST_F(ListKindsConcurrencyTest, AnImportIntoAPrivateCopyReachesTheCollectionThroughThePump)
{
    TestSupport::TempDir dir;
    for (int i = 0; i < 50; ++i) dir.write("in/" + std::to_string(i) + ".mp3", std::string());
    SmartPtr<ContentList> live = manager->createList(ContentListTypeHistory, u"Set", false, String());
    fill(live, "ab");

    std::atomic<bool> finished{false};
    std::atomic<int32_t> imported{-1};
    std::atomic<bool> committed{false};
    std::thread importer([&] {
        SmartPtr<ContentList> copy = manager->getListByName(u"Set");
        ASSERT_TRUE(copy);
        EXPECT_NE(copy.get(), live.get());
        // Returns once the owner applied the new entries.
        imported = copy->importFolder(FileName(W(dir.str() + "/in/")), 1, false, nullptr, true, nullptr, nullptr);
        committed = manager->commitListChange(copy);
        finished = true;
    });
    while (!finished.load()) {
        manager->processCommits();
        std::this_thread::sleep_for(1ms);
    }
    importer.join();
    manager->processCommits();
    EXPECT_EQ(imported.load(), 50);
    EXPECT_TRUE(committed.load());
    ASSERT_EQ(live->rowCount(), 52);
    EXPECT_EQ(historyOf(live)->playRecordCount(), 52u);
    EXPECT_EQ(namesOf(live).front(), 'a');
    EXPECT_EQ(namesOf(live).back(), 'b');
    for (int32_t row = 0; row < live->rowCount(); ++row)
        EXPECT_TRUE(manager->lookupEntry(live->entryRecordAt(row)->locationId)) << row;
}

} // namespace
