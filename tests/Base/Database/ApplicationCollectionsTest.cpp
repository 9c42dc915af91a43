// The application's two start-up collections and their release order.

#include "Base/Database/ApplicationCollections.h"

#include <gtest/gtest.h>

#include "Base/Database/ContentCollectionMgr.h"
#include "Base/Database/ContentList.h"
#include "libs/gp/CriticalSection.h"
#include "tests/Base/Database/CollectionTestSupport.h"

using namespace CollectionTest;

namespace {

class StartupSink : public ContentCollectionMgrSink {
public:
    void onEntriesChanged(const std::set<uint32_t>& ids) override { changed += int32_t(ids.size()); }
    int32_t changed = 0;
};

class ApplicationCollectionsTest : public CollectionFixture {};

TEST_F(ApplicationCollectionsTest, MainAndHistoryAreMadeAsTheApplicationNeedsThem)
{
    const uint32_t locksBefore = Hcy::GP::criticalSectionPoolBlocksInUse();
    StartupSink listener;
    ApplicationCollections made = createApplicationCollections(&engine, &listener);
    ASSERT_TRUE(made.main);
    ASSERT_TRUE(made.history);
    ContentCollectionMgr& main = *made.main;
    ContentCollectionMgr& history = *made.history;

    EXPECT_TRUE(main.isOwnerThread());
    EXPECT_TRUE(main.acceptsForeignCommits());
    EXPECT_TRUE(main.getOptionA());
    EXPECT_TRUE(main.getOptionB());
    EXPECT_TRUE(main.getOptionC());
    EXPECT_TRUE(main.isCollectionListEnabled());
    ASSERT_TRUE(main.getSharedMember());
    EXPECT_EQ(main.getListByPath(u"$COLLECTION").get(), main.getSharedMember().get());
    EXPECT_EQ(main.getContext(), &engine);

    EXPECT_TRUE(history.isOwnerThread());
    EXPECT_TRUE(history.acceptsForeignCommits());
    EXPECT_FALSE(history.getOptionA());
    EXPECT_FALSE(history.getOptionB());
    EXPECT_FALSE(history.isCollectionListEnabled());
    // The history list is the one at "HISTORY", as the list factory makes
    // history lists.
    EXPECT_EQ(made.historyList.get(), history.getListByPath(u"HISTORY").get());
    if (made.historyList) {
        EXPECT_EQ(made.historyList->getKind(), ContentListTypeHistory);
    }

    // The application's listener hears of the main collection.
    ASSERT_TRUE(main.commitChange(trackAt(&engine, "/m/a.mp3", "a"), 0));
    EXPECT_EQ(listener.changed, 1);
    EXPECT_EQ(main.getSharedMember()->rowCount(), 1);

    releaseApplicationCollections(made, &listener);
    EXPECT_FALSE(made.main);
    EXPECT_FALSE(made.history);
    EXPECT_FALSE(made.historyList);
    // Cleared first, so that nothing of theirs keeps them: both go, and
    // their locks with them.
    deleteQueuedObjects(false);
    EXPECT_EQ(Hcy::GP::criticalSectionPoolBlocksInUse(), locksBefore);
}

} // namespace
