// The application's background work as the program runs it: the scheduler
// the application creates and hands out, its worker steps on the real
// background thread, start-up, the collection switch and shut-down.
#include "Base/App/ApplicationJobs.h"

#include "Base/App/IAppBase.h"
#include "Base/App/ProgressTasks.h"
#include "Base/Database/Scheduler.h"
#include "Base/Settings/SettingsStore.h"
#include "tests/Base/Database/SchedulerTestSupport.h"
#include "tests/support/Eventually.h"

#include <algorithm>

namespace ApplicationJobsTests {

using namespace SchedulerTest;

class JobsApp : public IAppBase {
public:
    void getProgramDirectory(Hcy::GP::FileName& folder) const override { folder.clear(); }
    ControlManager* getControls() override { return nullptr; }
    int32_t focusedDeckIndex() const override { return 0; }
    SettingsStore* getSettings() override { return &store; }
    SmartPtr<ContentCollectionMgr> getCollectionMgr() override { return main; }
    Scheduler* getScheduler() override { return jobs ? jobs->scheduler() : nullptr; }
    CallbackSink* getAppBaseSinks() override { return &sinks; }
    SettingsStore store;
    SmartPtr<ContentCollectionMgr> main;
    ApplicationJobs* jobs = nullptr;
    CallbackSink sinks{true};
};

class ApplicationJobsTest : public TrackFileFixture {
protected:
    void SetUp() override
    {
        TrackFileFixture::SetUp();
        // The program's own hooks: the collection reaches this application.
        registerApplicationHooks();
        app.main = ContentCollectionMgr::create(&app, true);
    }
    void TearDown() override
    {
        app.main->clear(false);
        app.main.reset();
        deleteQueuedObjects(false);
        TrackFileFixture::TearDown();
    }
    // A checked track of the application's manager at a new file; live.
    SmartPtr<ContentEntryTrack> addTrack(const std::string& name, const std::string& title)
    {
        const fs::path file = dir.write(name, title);
        SmartPtr<ContentEntryTrack> track = makeTrack(&app, fileAt(file));
        track->setLocation(fileAt(file), String());
        track->checkFile(false);
        track->storeFileStamp();
        app.main->commitChange(track, 0);
        return app.main->lookupEntry(track->getLocationId())->asTrack();
    }
    // Pumps the manager's commits, as the GUI tick does, until the
    // condition holds (false after 30 s).
    template <class Condition>
    bool pumpUntil(Condition condition)
    {
        return TestSupport::eventually([&] {
            app.main->processCommits();
            return condition();
        });
    }
    SmartPtr<ContentEntryTrack> live(const SmartPtr<ContentEntryTrack>& track)
    {
        return app.main->lookupEntry(track->getLocationId())->asTrack();
    }

    JobsApp app;
};

TEST_F(ApplicationJobsTest, JobsRunOnTheBackgroundThreadOnceStartUpIsOver)
{
    ApplicationJobs jobs(&app);
    app.jobs = &jobs;
    Scheduler* scheduler = jobs.scheduler();
    ASSERT_NE(scheduler, nullptr);
    // The scheduler observes the application's settings rounds.
    app.sinks.applyPendingChanges();
    EXPECT_TRUE(app.sinks.contains(static_cast<IAppBaseSink*>(scheduler)));

    auto track = addTrack("a.wav", "Tagged");
    const uint64_t passes = jobs.thread()->passCount();
    ASSERT_TRUE(track->requestTagRead()); // queued through the application
    EXPECT_TRUE(scheduler->hasJob(track, JobKind::ReadTag));
    // During start-up the pass the queued job wakes starts no job, and the
    // thread sleeps on (a stopped queue holds no work for it).
    ASSERT_TRUE(TestSupport::eventually([&] { return jobs.thread()->passCount() > passes; }));
    EXPECT_FALSE(jobs.hasPendingWork());
    EXPECT_EQ(codec.reads, 0);

    RecordingIndicator indicator;
    jobs.startRunning(&indicator);
    EXPECT_TRUE(pumpUntil([&] { return live(track)->getTitle() == W("Tagged"); }));
    EXPECT_FALSE(scheduler->hasJob(track, JobKind::ReadTag));
    // The step shows the empty text once its commit has been applied.
    ASSERT_TRUE(TestSupport::eventually([&] { return indicator.shown().size() >= 2; }));
    const std::vector<std::string> shown = indicator.shown();
    EXPECT_EQ(shown[shown.size() - 2], "Reading Tag a.wav");
    EXPECT_EQ(shown.back(), "");
}

TEST_F(ApplicationJobsTest, ATagWriteWaitsWhileAHolderUsesTheTrack)
{
    ApplicationJobs jobs(&app);
    app.jobs = &jobs;
    jobs.startRunning(nullptr);
    auto track = addTrack("a.wav", "Old");
    // Players, decks and the recorder count the stored track they hold.
    LockedCountMap uses;
    uses.increment(track.get());
    EXPECT_TRUE(app.isEntryInUse(track->getLocationId()));
    // A copy is never what they hold.
    SmartPtr<ContentEntry> copy = app.main->lookupEntryCopy(track->getLocationId());
    LockedCountMap::instance()->decrement(track.get());
    LockedCountMap::instance()->increment(copy.get());
    EXPECT_FALSE(app.isEntryInUse(track->getLocationId()));
    LockedCountMap::instance()->decrement(copy.get());
    uses.increment(track.get());
    track->setTitle(W("New"));
    ASSERT_TRUE(track->requestTagWrite());
    const uint64_t passes = jobs.thread()->passCount();
    ASSERT_TRUE(TestSupport::eventually([&] { return jobs.thread()->passCount() >= passes + 2; }));
    EXPECT_TRUE(jobs.scheduler()->hasJob(track, JobKind::WriteTag));
    uses.decrement(track.get());
    EXPECT_TRUE(pumpUntil([&] { return live(track)->areTagsInSync(); }));
    EXPECT_FALSE(jobs.scheduler()->hasJob(track, JobKind::WriteTag));
    std::ifstream in(dir / "a.wav");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "New");
}

TEST_F(ApplicationJobsTest, ACollectionSwitchDropsTheOldManagersJobs)
{
    ApplicationJobs jobs(&app);
    app.jobs = &jobs;
    auto track = addTrack("a.wav", "A");
    ASSERT_TRUE(track->requestTagRead());
    jobs.beforeCollectionSwitch();
    SmartPtr<ContentCollectionMgr> old = app.main;
    app.main = ContentCollectionMgr::create(&app, true);
    jobs.afterCollectionSwitch();
    EXPECT_EQ(jobs.scheduler()->queuedCount(), 0u);
    old->clear(false);
}

TEST_F(ApplicationJobsTest, ShutDownCompletesTheTagWritesAndDropsTheRest)
{
    RecordingIndicator window, dialog;
    ApplicationJobs jobs(&app);
    app.jobs = &jobs;
    auto written = addTrack("written.wav", "Old");
    auto read = addTrack("read.wav", "Unread");
    // Queued before running starts, so that the shut-down finds them.
    written->setTitle(W("Kept"));
    ASSERT_TRUE(written->requestTagWrite());
    ASSERT_TRUE(read->requestTagRead());
    jobs.scheduler()->setProgressSink(&window);
    jobs.shutDown(&dialog);
    std::ifstream in(dir / "written.wav");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "Kept");
    EXPECT_EQ(codec.reads, 0);
    EXPECT_EQ(jobs.scheduler()->queuedCount(), 0u);
    EXPECT_FALSE(jobs.scheduler()->isRunning());
    EXPECT_EQ(jobs.scheduler()->getProgressSink(), &window);
    // A pass of the worker woken before the flush (by the queued jobs) may
    // come late on a busy machine and reset the dialog first.
    std::vector<std::string> shown = dialog.shown();
    shown.erase(std::remove(shown.begin(), shown.end(), std::string()), shown.end());
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.front(), "Writing Tag written.wav");
}

// The same behind the flush dialog: the tag write runs while its dialog's
// worker flushes, its commit applied by the thread that waits (the owner of
// the collection); the window's indicator is blanked meanwhile and comes
// back; the queue is cleared once the dialog has gone.
TEST_F(ApplicationJobsTest, TheFlushStageCompletesTheTagWritesAndClearsTheQueueAfterwards)
{
    RecordingIndicator window;
    ApplicationJobs jobs(&app);
    app.jobs = &jobs;
    auto written = addTrack("written.wav", "Old");
    auto read = addTrack("read.wav", "Unread");
    written->setTitle(W("Kept"));
    ASSERT_TRUE(written->requestTagWrite());
    ASSERT_TRUE(read->requestTagRead());
    jobs.scheduler()->setProgressSink(&window);
    window.position = 77;

    ApplicationProgressTasks tasks(&jobs);
    tasks.setCollection(app.main);
    tasks.runFlushStage();
    std::ifstream in(dir / "written.wav");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "Kept");
    EXPECT_EQ(codec.reads, 0);
    EXPECT_EQ(jobs.scheduler()->queuedCount(), 0u);
    EXPECT_FALSE(jobs.scheduler()->isRunning());
    EXPECT_EQ(jobs.scheduler()->getProgressSink(), &window);
    // Blanked; the tag write was shown in the dialog, never here.
    const std::vector<std::string> shown = window.shown();
    ASSERT_FALSE(shown.empty());
    EXPECT_TRUE(std::all_of(shown.begin(), shown.end(), [](const std::string& t) { return t.empty(); }));
    EXPECT_EQ(window.position, 0);
    EXPECT_EQ(live(written)->getTitle(), W("Kept"));
}

// A step for a track of another manager (a player's, read from its stick)
// runs as the flush starts: its commit is open on that manager, which only
// the waiting owner thread can apply. The flush ends, the write done and
// seen in the player's manager.
TEST_F(ApplicationJobsTest, TheFlushStageAppliesTheCommitOfAStepForAnotherManager)
{
    ApplicationJobs jobs(&app);
    app.jobs = &jobs;
    SmartPtr<ContentCollectionMgr> player = ContentCollectionMgr::create(&app, true);
    const fs::path file = dir.write("player.wav", "Old");
    SmartPtr<ContentEntryTrack> made = makeTrack(&app, fileAt(file));
    made->setLocation(fileAt(file), String());
    made->checkFile(false);
    made->storeFileStamp();
    player->commitChange(made, 0);
    SmartPtr<ContentEntryTrack> track = player->lookupEntry(made->getLocationId())->asTrack();
    ASSERT_TRUE(track);
    track->setTitle(W("Kept"));
    ASSERT_TRUE(track->requestTagWrite());

    ApplicationProgressTasks tasks(&jobs);
    tasks.setCollection(app.main);
    tasks.runFlushStage();
    std::ifstream in(dir / "player.wav");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "Kept");
    EXPECT_EQ(jobs.scheduler()->queuedCount(), 0u);
    EXPECT_EQ(player->lookupEntry(track->getLocationId())->asTrack()->getTitle(), W("Kept"));
    player->clear(false);
}

} // namespace ApplicationJobsTests
