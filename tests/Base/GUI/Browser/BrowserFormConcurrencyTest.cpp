// The browser form while other threads reach it: a scheduler thread commits
// changes to the collection and raises the collection's change
// notifications as the thread ending a commit does, and four threads write
// warnings to the log, while the GUI thread ticks the form, which shows a
// query list. The form only notes the notifications and leaves the work to
// its tick; the log's records are queued and shown by the tick.

#include "Base/GUI/Browser/BrowserForm.h"

#include "Base/Controls/ControlManager.h"
#include "Base/Database/ContentListAccessorBase.h"
#include "Base/GUI/Browser/BrowserEngine.h"
#include "Base/Utils/RefCount.h"
#include "libs/gp/UpdateRegion.h"
#include "tests/Base/GUI/Browser/TrackListTestSupport.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using namespace TrackListTest;

class ThreadsEngine : public BrowserEngine {
public:
    explicit ThreadsEngine(IAppBase* app) : app(app), accessor(new ContentListAccessorBase(app)) {}
    IAppBase* browserAppBase() override { return app; }
    ControlManager* browserControls() override { return &controls; }
    SmartPtr<ContentCollectionMgr> browserCollection() override { return collection; }
    ContentListAccessorBase* browserListAccessor() override { return accessor.get(); }
    SettingsStore* browserSettings() override { return nullptr; }
    CallbackSink* browserEngineSinks() override { return nullptr; }
    LayoutManager* browserLayouts() override { return nullptr; }

    IAppBase* app;
    ControlManager controls;
    SmartPtr<ContentCollectionMgr> collection;
    RefPtr<ContentListAccessorBase> accessor;
};

class BrowserFormThreads : public CollectionOnDisk {};

TEST_F(BrowserFormThreads, CommitsAndLogLinesFromOtherThreadsWhileTheTickRuns)
{
    TestSupport::LogCapture log;
    Hcy::GP::startRegionPool();
    std::vector<TrackTags> tags;
    for (int i = 0; i < 40; ++i) tags.push_back({"t" + std::to_string(i), i % 2 ? "Odd" : "Even"});
    addTracks(tags);
    ASSERT_TRUE(manager->createList(ContentListTypeDynamic, u"Even ones", true, u"$ARTIST == \"Even\""));
    {
        ThreadsEngine browserEngine(&engine);
        browserEngine.collection = manager;
        BrowserForm form(&browserEngine);
        form.onCollectionLoaded();
        form.selectNode(u"$PLAYLIST\x07" u"Even ones", 14, true);
        ASSERT_TRUE(form.currentList());
        ASSERT_EQ(form.currentList()->getKind(), ContentListTypeDynamic);

        std::atomic<int> finished{0};
        std::vector<std::thread> threads;
        // The scheduler's thread: commits, and the notifications the end of
        // a commit raises.
        threads.emplace_back([&] {
            for (int round = 0; round < 200; ++round) {
                const SmartPtr<ContentEntryTrack>& track = tracks[size_t(round % tracks.size())];
                SmartPtr<ContentEntry> copy = manager->lookupEntry(track->getLocationId());
                if (copy) {
                    copy->asTrack()->setComment(W("round " + std::to_string(round)));
                    manager->commitChange(copy, 0);
                }
                form.onEntriesChanged({track->getLocationId()});
                form.onListsChanged({u"Even ones"});
            }
            ++finished;
        });
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&, t] {
                for (int line = 0; line < 200; ++line)
                    writeLog(line % 3 == 0 ? kLogError : kLogWarning,
                             "browser thread " + std::to_string(t) + " line " + std::to_string(line));
                ++finished;
            });
        int ticks = 0;
        while (finished.load() < 5) {
            manager->processCommits();
            form.tick();
            ++ticks;
            std::this_thread::yield();
        }
        for (std::thread& thread : threads) thread.join();
        manager->processCommits();
        form.tick();
        EXPECT_GT(ticks, 0);
        EXPECT_EQ(form.currentList(), manager->getListByName(u"Even ones")) << "the shown list came back";
        EXPECT_EQ(form.currentList()->rowCount(), collection->rowCount()) << "refreshed from the collection";
        form.onQuit();
    }
    Hcy::GP::endRegionPool();
}

} // namespace
