/*
 * Tests the job scheduler from its tables of kinds and its progress text, through queueing, to
 * whole worker steps on real files. The queueing tests mostly take the jobs themselves, so that
 * the order and the counts can be compared directly. The step tests queue jobs for tracks, let a
 * step run in the background, then compare the collection's live entries, the codec's read count
 * and the log. The tests of running jobs stop a tag read at a gate, make one scheduler call at
 * that known moment, then open the gate before they wait for the step to finish.
 */
#include "Base/Database/Scheduler.h"

#include "tests/Base/Database/SchedulerTestSupport.h"
#include "tests/support/Eventually.h"

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>

namespace SchedulerTests {

using namespace SchedulerTest;
using TestSupport::eventually;

// ---- the kinds and their texts --------------------------------------------------------

TEST(SchedulerKinds, EachKindHasItsTextDefaultPriorityAndAnalysisMark)
{
    // The kind is a plain number, cast at each use, so that values without a named kind fit in the
    // same table.
    struct Row {
        int32_t kind;
        const char16_t* text;
        int32_t priority;
        bool analysis;
    };
    // Kinds 3, 6 and 7 share one text but differ in default priority (50, 1 and -1), so a text
    // alone does not tell the kind. The numbers 0, 11 and -3 pin the fallback: empty text,
    // priority -1, no analysis.
    const Row rows[] = {
        {1, u"Verifying", 250, false},        {2, u"Updating", 50, false},      {3, u"Analyzing", 50, true},
        {4, u"Reading Tag", 100, false},      {5, u"Writing Tag", 100, false},  {6, u"Analyzing", 1, true},
        {7, u"Analyzing", -1, true},          {8, u"Detecting Gain", -1, true}, {9, u"Determining Time", 220, false},
        {10, u"Detecting BPM", 221, true},    {0, u"", -1, false},              {11, u"", -1, false},
        {-3, u"", -1, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.kind);
        // Compared as strings: two plain char16_t pointers would be compared by address.
        EXPECT_EQ(std::u16string(Scheduler::stateText(JobKind(row.kind))), row.text);
        EXPECT_EQ(Scheduler::defaultPriority(JobKind(row.kind)), row.priority);
        EXPECT_EQ(Scheduler::isAnalysisJobKind(JobKind(row.kind)), row.analysis);
    }
}

// The place shown is done + 1 and the total is done + remaining: 5 done and 2 remaining give 6/7.
// With nothing remaining the suffix is empty, whatever was done.
TEST(SchedulerProgress, TheSuffixCountsTheJobsAndEstimatesTheTimeLeft)
{
    // formatProgress gets only the start and measures the elapsed time itself, so the rows must be
    // checked soon after this reading. The row at 100.9 s has a tenth of a second before it counts
    // as 101 s, which would give 303 s instead of 300.
    const int64_t now = Hcy::GP::queryPerformanceCounter();
    const int64_t second = int64_t(Hcy::GP::queryPerformanceFrequency());
    struct Row {
        uint32_t done, remaining;
        int64_t start;
        std::u16string text;
    };
    // The rows sit on both sides of each change: 5 done shows the place alone, 6 to 10 add the
    // "estimating" text, and 11 gives a time. That time is the elapsed whole seconds times
    // remaining over done: 100 * 33 / 11 = 300 s, shown as 5m.
    const Row rows[] = {
        {0, 3, now, u" (1/3)"},
        {5, 2, now, u" (6/7)"},
        {6, 2, now, u" (7/8, estimating time left)"},
        {7, 5, now, u" (8/12, estimating time left)"},
        {10, 1, now, u" (11/11, estimating time left)"},
        // Half done after 100 s: as long again.
        {11, 11, now - 100 * second, u" (12/22, time left: " + Hcy::GP::formatDuration(100) + u")"},
        // A quarter done after 100.9 s (whole seconds count): 300 s left.
        {11, 33, now - 100 * second - second * 9 / 10, u" (12/44, time left: 5m)"},
        {0, 0, now, u""},
        {20, 0, now, u""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(Hcy::GP::toUtf8(row.text));
        EXPECT_EQ(Scheduler::formatProgress(row.done, row.remaining, row.start), row.text);
    }
    // One row above builds its expected text with formatDuration itself; this pins what that
    // function returns for the same 100 s.
    EXPECT_EQ(Hcy::GP::formatDuration(100), u"1m 40s");
}

// ---- queueing ------------------------------------------------------------------------------

class SchedulerQueue : public SchedulerFixture {};

// drainOrder gives pairs of entry id and priority in the order taken. The ids belong to no entry,
// which queueing does not mind.
TEST_F(SchedulerQueue, HigherPrioritiesRunFirstAndEqualOnesInTheOrderQueued)
{
    // Kind 9 has no work: the order alone is tested.
    for (uint32_t id : {10u, 11u, 12u}) scheduler->addJob(manager, id, JobKind::DetermineTime, 100, false);
    scheduler->addJob(manager, 13, JobKind::DetermineTime, 150, false);
    scheduler->addJob(manager, 14, JobKind::DetermineTime, -1, false); // the default, 220
    EXPECT_EQ(scheduler->queuedCount(), 5u);
    // Entry 14 was queued last with -1 and still comes first, because the -1 became the kind's
    // default of 220. The three jobs at 100 keep their order 10, 11, 12.
    EXPECT_EQ(drainOrder(), (std::vector<std::pair<uint32_t, int32_t>>{{14, 220}, {13, 150}, {10, 100}, {11, 100}, {12, 100}}));
    EXPECT_EQ(scheduler->queuedCount(), 0u);
}

TEST_F(SchedulerQueue, ARepeatOnlyRaisesThePriorityAndGoesBehindTheEqualOnes)
{
    for (uint32_t id : {1u, 2u, 3u, 4u}) scheduler->addJob(manager, id, JobKind::DetermineTime, 100, false);
    scheduler->addJob(manager, 5, JobKind::DetermineTime, 150, false);
    // Lower or equal: the job keeps its place.
    scheduler->addJob(manager, 2, JobKind::DetermineTime, 50, false);
    scheduler->addJob(manager, 3, JobKind::DetermineTime, 100, false);
    // Higher: it moves to 150, behind the one queued there already.
    scheduler->addJob(manager, 1, JobKind::DetermineTime, 150, false);
    // Another kind for the same entry is another job.
    scheduler->addJob(manager, 4, JobKind::ReadTag, 100, false);
    // Nine calls leave six jobs: the repeats for entries 2, 3 and 1 were merged into the jobs
    // already queued.
    EXPECT_EQ(scheduler->queuedCount(), 6u);
    // Entry 1 was raised after entry 5 had been queued at 150, so it follows 5. Entry 4 appears
    // twice, once for each kind, and its tag read stands last because it was queued last at 100.
    EXPECT_EQ(drainOrder(), (std::vector<std::pair<uint32_t, int32_t>>{
                                {5, 150}, {1, 150}, {2, 100}, {3, 100}, {4, 100}, {4, 100}}));
}

// A negative priority asks for the kind's default, but only a default that is not negative
// replaces it. Analyze turns -9 into 1, while DetectGain, whose default is -1, keeps the -5 it was
// given. An unknown kind such as 42 keeps its -7 in the same way.
TEST_F(SchedulerQueue, KindsWithoutDefaultKeepANegativePriority)
{
    scheduler->addJob(manager, 1, JobKind::DetectGain, -5, false);
    scheduler->addJob(manager, 2, JobKind::AnalyzeQuiet, -1, false);
    scheduler->addJob(manager, 3, JobKind(42), -7, false);
    scheduler->addJob(manager, 4, JobKind::Analyze, -9, false); // default 1
    EXPECT_EQ(drainOrder(), (std::vector<std::pair<uint32_t, int32_t>>{{4, 1}, {2, -1}, {1, -5}, {3, -7}}));
}

TEST_F(SchedulerQueue, PrioritiesBeyondTheKindsRangeKeepTheOrderWithTheOthers)
{
    // Above 255, inside 0..255 and negative, each with two jobs in queue order,
    // and a job raised from inside the range to above it.
    const std::pair<uint32_t, int32_t> queued[] = {{1, 256}, {2, 255}, {3, 0},   {4, -1},    {5, 100000},
                                                  {6, 256}, {7, 0},   {8, -1},  {9, 100}, {10, -100000}};
    // DetectGain has a negative default, so the negative priorities in the table stay as given; a
    // kind with a default of 0 or more would replace them.
    for (const auto& [id, priority] : queued) scheduler->addJob(manager, id, JobKind::DetectGain, priority, false);
    // The raise from 100 to 300 has to take the job out of its old place as well: entry 9 must
    // come out once, between 100000 and 256.
    scheduler->addJob(manager, 9, JobKind::DetectGain, 300, false);
    EXPECT_EQ(drainOrder(), (std::vector<std::pair<uint32_t, int32_t>>{{5, 100000},
                                                                        {9, 300},
                                                                        {1, 256},
                                                                        {6, 256},
                                                                        {2, 255},
                                                                        {3, 0},
                                                                        {7, 0},
                                                                        {4, -1},
                                                                        {8, -1},
                                                                        {10, -100000}}));
}

TEST_F(SchedulerQueue, ALongQueueStillFindsEveryRepeat)
{
    // Enough jobs that the index grows several times on the way.
    constexpr uint32_t kJobs = 5000;
    // The priorities run from 0 to 6, so jobs are spread over several levels and the second pass,
    // at 0, raises none of them.
    for (uint32_t id = 1; id <= kJobs; ++id) scheduler->addJob(manager, id, JobKind::DetermineTime, int32_t(id % 7), false);
    // Each of these calls must find its job by entry and kind; any repeat that was missed would
    // push the count above kJobs.
    for (uint32_t id = 1; id <= kJobs; ++id) scheduler->addJob(manager, id, JobKind::DetermineTime, 0, false);
    EXPECT_EQ(scheduler->queuedCount(), kJobs);
    // 5000 % 7 is 2, so this job moves from 2 to 7, one above the highest priority in the queue,
    // and must be taken first.
    scheduler->addJob(manager, kJobs, JobKind::DetermineTime, 7, false); // raised: first
    SchedulerJob job;
    ASSERT_TRUE(scheduler->popNextJob(job));
    EXPECT_EQ(job.entryId, kJobs);
    // The 4999 jobs left are spread over the priorities 0 to 6; removal by kind has to reach all
    // of them.
    scheduler->removeJobsOfKind(JobKind::DetermineTime, false);
    EXPECT_EQ(scheduler->queuedCount(), 0u);
    EXPECT_FALSE(scheduler->popNextJob(job));
}

TEST_F(SchedulerQueue, TheAnalysisCountFollowsTheQueuedAnalysisJobs)
{
    auto a = addTrack("a.wav");
    auto b = addTrack("b.wav");
    queue(a, JobKind::Analyze);
    // The repeat raises the priority of the queued job and must not be counted a second time.
    queue(a, JobKind::Analyze, 30); // merged
    queue(b, JobKind::DetectBpm);
    queue(b, JobKind::ReadTag);
    queue(a, JobKind::UpdateAndCheckAnalysis);
    queue(a, JobKind::DetectGain);
    // Four of the five queued jobs count: Analyze, UpdateAndCheckAnalysis and DetectGain for a,
    // DetectBpm for b. The tag read does not.
    EXPECT_EQ(scheduler->analysisCount(), 4u);
    EXPECT_TRUE(scheduler->hasJob(b, JobKind::DetectBpm));
    scheduler->removeJob(b, JobKind::DetectBpm, false);
    EXPECT_FALSE(scheduler->hasJob(b, JobKind::DetectBpm));
    EXPECT_EQ(scheduler->analysisCount(), 3u);
    scheduler->removeJob(b, JobKind::DetectBpm, false); // nothing left to remove
    // A removal that finds no job must leave the count alone, or it would drift below the number
    // of jobs queued.
    EXPECT_EQ(scheduler->analysisCount(), 3u);
    scheduler->removeJobsOfKind(JobKind::Analyze, false);
    EXPECT_FALSE(scheduler->hasJob(a, JobKind::Analyze));
    EXPECT_TRUE(scheduler->hasJob(a, JobKind::DetectGain));
    EXPECT_EQ(scheduler->analysisCount(), 2u);
    SchedulerJob job;
    ASSERT_TRUE(scheduler->popNextJob(job)); // the tag read, priority 100
    EXPECT_EQ(job.kind, JobKind::ReadTag);
    ASSERT_TRUE(scheduler->popNextJob(job)); // kind 3 at 50
    // Taking a job lowers the count only if its kind is an analysis kind: the tag read taken first
    // left it at 2, this one brings it to 1, with the gain job still queued for clear to drop.
    EXPECT_EQ(scheduler->analysisCount(), 1u);
    scheduler->clear();
    EXPECT_EQ(scheduler->analysisCount(), 0u);
    EXPECT_EQ(scheduler->queuedCount(), 0u);
}

TEST_F(SchedulerQueue, NothingIsTakenWhileNotRunning)
{
    scheduler->addJob(manager, 1, JobKind::DetermineTime, -1, false);
    // Switching running off keeps the queue: the job is refused to the first popNextJob and handed
    // out unchanged once running is on again. The last call returns false for the other reason, an
    // empty queue.
    scheduler->setRunning(false);
    SchedulerJob job;
    EXPECT_FALSE(scheduler->popNextJob(job));
    scheduler->setRunning(true);
    EXPECT_TRUE(scheduler->popNextJob(job));
    EXPECT_FALSE(scheduler->popNextJob(job));
}

TEST_F(SchedulerQueue, QueuedWorkAndRunningWakeTheWorkerAndPendingWorkNeedsBoth)
{
    // The worker's thread sleeps until told: every queued job (a repeat
    // too) and every switch to running tells it; a switch off does not.
    int woken = 0;
    // The hook is called on the thread that queues or switches, so a plain int is enough for the
    // count here.
    scheduler->setWorkHook([&] { ++woken; });
    scheduler->setRunning(false);
    EXPECT_EQ(woken, 0);
    EXPECT_FALSE(scheduler->hasPendingWork());
    scheduler->addJob(manager, 1, JobKind::DetermineTime, -1, false);
    EXPECT_EQ(woken, 1);
    EXPECT_FALSE(scheduler->hasPendingWork()) << "not running: nothing to pass for";
    // 90 is below the default of 220 the job already has, so the queue does not change, yet the
    // hook is still told.
    scheduler->addJob(manager, 1, JobKind::DetermineTime, 90, false);
    EXPECT_EQ(woken, 2);
    scheduler->setRunning(true);
    EXPECT_EQ(woken, 3);
    EXPECT_TRUE(scheduler->hasPendingWork());
    SchedulerJob job;
    ASSERT_TRUE(scheduler->popNextJob(job));
    EXPECT_FALSE(scheduler->hasPendingWork()) << "the queue is empty";
    // The hook refers to a local variable, so it is taken out before that variable goes; the
    // fixture's scheduler lives longer than the test body.
    scheduler->setWorkHook({});
}

// The state letter of one of this process's threads ('S' while it sleeps,
// as in a lock's wait).
char threadState(pid_t task)
{
    // Opening fails once the thread has ended. The line then stays empty and the result is 0,
    // which no caller can mistake for a state letter.
    std::ifstream stat("/proc/self/task/" + std::to_string(task) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The name in parentheses may itself contain a closing one, so the last is searched for: in
    // "12 (a) b) S 1" it is the one after b, and two characters further stands the S.
    const size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() ? line[close + 2] : 0;
}

// A test taking the jobs itself holds the worker step: the step of a
// thread woken meanwhile (the background thread) waits until the hold
// ends, and the job stays the holder's.
TEST_F(SchedulerQueue, AHeldWorkerStepKeepsAWokenStepWaitingAndTheJobsForTheHolder)
{
    // Running stays off until the hold and the hook are in place, so that the switch to running is
    // what starts the other step.
    scheduler->setRunning(false);
    scheduler->addJob(manager, 1, JobKind::DetermineTime, -1, false);
    std::atomic<pid_t> task{0};
    std::atomic<bool> stepped{false};
    std::thread woken;
    {
        // The hold lasts until the end of this block. Everything that must happen before the other
        // step may run belongs inside it.
        Scheduler::HoldWorker hold(*scheduler);
        scheduler->setWorkHook([&] {
            woken = std::thread([&] {
                // The id is stored before the step is entered, because the waiting test needs it
                // to look up the state of this thread; 0 means the thread has not got this far.
                task = ::gettid();
                scheduler->workerFunc(nullptr);
                stepped = true;
            });
        });
        scheduler->setRunning(true);
        // The hook must go before the next job is queued: queueing calls it too, and assigning a
        // new thread to woken while the first is still joinable would end the process.
        scheduler->setWorkHook({});
        // Its step either waits in the worker lock (asleep) or, were the
        // hold no hold, runs and ends.
        ASSERT_TRUE(eventually([&] { return stepped.load() || (task.load() != 0 && threadState(task) == 'S'); }));
        EXPECT_FALSE(stepped.load()) << "a step ran while the worker step was held";
        SchedulerJob job;
        EXPECT_TRUE(scheduler->popNextJob(job)) << "the held step's job went to another thread";
        // The holder's own step runs inside its hold.
        scheduler->addJob(manager, 2, JobKind::DetermineTime, -1, false);
        // The holding thread can enter the step again, so the hold excludes other threads only. A
        // lock that could not be taken twice by one thread would hang here.
        scheduler->workerFunc(nullptr);
        EXPECT_EQ(scheduler->queuedCount(), 0u);
    }
    // The woken step finds an empty queue by now; what matters is that it gets in and returns once
    // the hold has ended.
    EXPECT_TRUE(eventually([&] { return stepped.load(); })) << "the woken step never ran after the hold";
    woken.join();
}

// A worker the switch to running wakes at once (the background thread)
// must find only what the flush keeps: the jobs below its priority are
// dropped before running is switched on.
TEST_F(SchedulerQueue, AFlushDropsTheLowerJobsBeforeTheWokenWorkerCanTakeThem)
{
    scheduler->setRunning(false);
    scheduler->addJob(manager, 1, JobKind::DetermineTime, 10, false);
    scheduler->addJob(manager, 2, JobKind::DetermineTime, 90, false);
    std::vector<uint32_t> taken;
    // The hook drains the queue inside the call that switches running on, which is the earliest
    // moment a woken worker could take a job. If the switch came before the dropping, job 1 would
    // show up in taken.
    scheduler->setWorkHook([&] {
        SchedulerJob job;
        while (scheduler->popNextJob(job)) taken.push_back(job.entryId);
    });
    // Entry 1 at 10 is below 50 and goes; entry 2 at 90 stays and is taken by the hook during this
    // call.
    scheduler->flush(50);
    scheduler->setWorkHook({});
    EXPECT_EQ(taken, std::vector<uint32_t>{2});
    EXPECT_EQ(scheduler->queuedCount(), 0u);
}

TEST_F(SchedulerQueue, ATagWriteWaitsWhileTheTrackIsInUseAndReadsWaitWhileItIsRecorded)
{
    auto a = addTrack("a.wav");
    auto b = addTrack("b.wav");
    // A deck holds the stored track.
    LockedCountMap uses;
    // The use is counted for the stored track's address, so the count has to be given back for the
    // same object.
    uses.increment(a.get());
    queue(a, JobKind::WriteTag, 255);
    queue(b, JobKind::DetermineTime, 10);
    // The waiting tag write has the higher priority, 255 against 10, yet it is passed over and
    // does not hold up the job behind it. It stays queued at its old priority.
    EXPECT_EQ(drainOrder(), (std::vector<std::pair<uint32_t, int32_t>>{{b->getLocationId(), 10}}));
    EXPECT_TRUE(scheduler->hasJob(a, JobKind::WriteTag));
    uses.decrement(a.get());
    EXPECT_EQ(drainOrder(), (std::vector<std::pair<uint32_t, int32_t>>{{a->getLocationId(), 255}}));

    // The recording's target: updates and tag reads wait, checks and writes
    // do not.
    recordingTarget() = a->getLocationId();
    // All six jobs get the same priority, so those that may run come out in the order they are
    // queued here.
    for (JobKind kind : {JobKind::Verify, JobKind::Update, JobKind::UpdateAndCheckAnalysis, JobKind::ReadTag,
                         JobKind::WriteTag, JobKind::Analyze})
        queue(a, kind, 100);
    std::vector<JobKind> taken;
    SchedulerJob job;
    while (scheduler->popNextJob(job)) taken.push_back(job.kind);
    // Update, UpdateAndCheckAnalysis and ReadTag are the three held back. They remain in the
    // queue, in contrast to a refused job being dropped, and come out once the recording target is
    // reset.
    EXPECT_EQ(taken, (std::vector<JobKind>{JobKind::Verify, JobKind::WriteTag, JobKind::Analyze}));
    EXPECT_EQ(scheduler->queuedCount(), 3u);
    recordingTarget() = 0;
    EXPECT_EQ(drainOrder().size(), 3u);
}

TEST_F(SchedulerQueue, ReplacingAManagerMovesItsJobsAndMergesThemWithTheTargetsOwn)
{
    SmartPtr<ContentCollectionMgr> other = ContentCollectionMgr::create(&engine, true);
    scheduler->addJob(manager, 1, JobKind::Analyze, 10, false);
    scheduler->addJob(manager, 2, JobKind::Analyze, 90, false);
    scheduler->addJob(manager, 3, JobKind::ReadTag, 40, false);
    scheduler->addJob(other, 1, JobKind::Analyze, 50, false);
    scheduler->addJob(other, 2, JobKind::Analyze, 20, false);
    EXPECT_EQ(scheduler->analysisCount(), 4u);
    // The higher priority wins in both directions: 10 meets 50 and 90 meets 20. Each merge also
    // has to take one analysis job off the count, which falls from 4 to 2; the tag read has no
    // counterpart and simply moves.
    scheduler->replaceManager(manager, other);
    // Entry 1 keeps the target's 50, entry 2 takes the moved 90.
    EXPECT_EQ(scheduler->queuedCount(), 3u);
    EXPECT_EQ(scheduler->analysisCount(), 2u);
    std::vector<std::tuple<ContentCollectionMgr*, uint32_t, int32_t>> order;
    SchedulerJob job;
    while (scheduler->popNextJob(job)) order.emplace_back(job.manager.get(), job.entryId, job.priority);
    // The manager is compared as well: the jobs taken must name the target, not the manager they
    // were queued for.
    EXPECT_EQ(order, (std::vector<std::tuple<ContentCollectionMgr*, uint32_t, int32_t>>{
                         {other.get(), 2, 90}, {other.get(), 1, 50}, {other.get(), 3, 40}}));
    other->clear(false);
}

TEST_F(SchedulerQueue, JobsOfOtherManagersAreDroppedAfterACollectionSwitch)
{
    SmartPtr<ContentCollectionMgr> old = ContentCollectionMgr::create(&engine, true);
    scheduler->addJob(old, 1, JobKind::Analyze, 10, false);
    scheduler->addJob(manager, 2, JobKind::Analyze, 10, false);
    // A job without a manager is accepted by the queue, and counts as another manager's when these
    // are dropped.
    scheduler->addJob(nullptr, 3, JobKind::ReadTag, 10, false);
    scheduler->removeJobsOfOtherManagers();
    EXPECT_EQ(drainOrder(), (std::vector<std::pair<uint32_t, int32_t>>{{2, 10}}));
    // Of the two analysis jobs one was dropped and one was taken by drainOrder; both ways must
    // lower the count.
    EXPECT_EQ(scheduler->analysisCount(), 0u);
    old->clear(false);
}

TEST_F(SchedulerQueue, DescriptionsNameTheStateAndTheEntrysFile)
{
    auto a = addTrack("Some Track.wav");
    // The job is built by hand and never queued: describeJob works from the values in it alone.
    SchedulerJob job{manager, a->getLocationId(), JobKind::Analyze, 1};
    EXPECT_EQ(scheduler->describeJob(job), u"Analyzing Some Track.wav");
    job.kind = JobKind::WriteTag;
    EXPECT_EQ(scheduler->describeJob(job), u"Writing Tag Some Track.wav");
    // No entry, no manager: the state text and its blank.
    job.entryId = 999;
    EXPECT_EQ(scheduler->describeJob(job), u"Writing Tag ");
    job = SchedulerJob{nullptr, a->getLocationId(), JobKind::Verify, 1};
    EXPECT_EQ(scheduler->describeJob(job), u"Verifying ");
    // Kind 11 has no text, and then the file name is left out too, although the entry exists.
    job = SchedulerJob{manager, a->getLocationId(), JobKind(11), 1};
    EXPECT_EQ(scheduler->describeJob(job), u"");
}

// ---- the worker step ------------------------------------------------------------------------------

class SchedulerWorker : public SchedulerFixture {};

TEST_F(SchedulerWorker, JobsRunInOneStepSharingACommitPerKindAndManager)
{
    VerboseLog log;
    ASSERT_TRUE(log.ready());
    auto a = addTrack("a.wav", "File A");
    auto b = addTrack("b.wav", "File B");
    auto c = addTrack("c.wav", "File C");
    // The priorities fix the order a, b, c, which puts the two tag reads next to each other and
    // the check after them.
    queue(a, JobKind::ReadTag, 30);
    queue(b, JobKind::ReadTag, 20);
    queue(c, JobKind::Verify, 10);
    stepInBackground();
    EXPECT_EQ(scheduler->queuedCount(), 0u);
    // The file check of c does not read its tags, so only a and b count.
    EXPECT_EQ(codec.reads, 2);
    EXPECT_EQ(live(a->getLocationId())->getTitle(), W("File A"));
    EXPECT_EQ(live(b->getLocationId())->getTitle(), W("File B"));
    // Two tag reads share one commit; the check opens the next one; the
    // step ends that.
    EXPECT_EQ(log.count("DBG: ContentCollectionMgr::beginCommit() called in executeJob()"), 2u);
    EXPECT_EQ(log.count("DBG: ContentCollectionMgr::endCommit() called in executeJob()"), 1u);
    EXPECT_EQ(log.count("DBG: ContentCollectionMgr::endCommit() called in workerFunc()"), 1u);
    EXPECT_EQ(log.count("TRC: Scheduler executes: Reading Tag a.wav"), 1u);
    EXPECT_EQ(log.count("TRC: Scheduler completed: Reading Tag a.wav"), 1u);
    EXPECT_EQ(log.count("TRC: Scheduler completed: Reading Tag b.wav"), 1u);
    EXPECT_EQ(log.count("TRC: Scheduler completed: Verifying c.wav"), 1u);
}

TEST_F(SchedulerWorker, WithRunningOffAStepStartsNothingButStillResetsTheIndicator)
{
    RecordingIndicator indicator;
    scheduler->setProgressSink(&indicator);
    EXPECT_EQ(scheduler->getProgressSink(), &indicator);
    auto a = addTrack("a.wav");
    queue(a, JobKind::ReadTag);
    scheduler->setRunning(false);
    stepInBackground();
    EXPECT_EQ(codec.reads, 0);
    EXPECT_TRUE(scheduler->hasJob(a, JobKind::ReadTag));
    // The empty text is the only one shown: no job was announced, and the end of the step cleared
    // the indicator and set it back to 0 of 100.
    EXPECT_EQ(indicator.shown(), std::vector<std::string>{""});
    EXPECT_EQ(indicator.range.load(), 100);
    EXPECT_EQ(indicator.position.load(), 0);
}

TEST_F(SchedulerWorker, TheIndicatorShowsEachJobWithItsPlaceAmongTheAnalysisJobs)
{
    RecordingIndicator indicator;
    scheduler->setProgressSink(&indicator);
    // Gain jobs of analysed tracks need no analysis: they count as analysis
    // jobs all the same.
    std::vector<SmartPtr<ContentEntryTrack>> tracks;
    for (const char* name : {"a.wav", "b.wav", "c.wav"}) {
        auto t = addTrack(name);
        // The stored entry is changed through a copy that is then committed. With both flags set
        // and a loudness stored, the gain job finds its result ready and has no audio to analyse.
        SmartPtr<ContentEntry> copy = manager->lookupEntryCopy(t->getLocationId());
        copy->asTrack()->changeFlags(ContentEntryTrack::kFlagStripe | ContentEntryTrack::kFlagTransients, true);
        copy->asTrack()->setAnalyzedDb(-7.5f);
        manager->commitChange(copy, 0);
        tracks.push_back(t);
    }
    queue(tracks[0], JobKind::DetectGain, 30);
    queue(tracks[1], JobKind::ReadTag, 25);
    queue(tracks[1], JobKind::DetectGain, 20);
    queue(tracks[2], JobKind::DetectGain, 10);
    stepInBackground();
    // The tag read is not an analysis job but still shows the count: one done and two left give
    // (2/3), the same place as the gain job after it.
    EXPECT_EQ(indicator.shown(), (std::vector<std::string>{"Detecting Gain a.wav (1/3)", "Reading Tag b.wav (2/3)",
                                                           "Detecting Gain b.wav (2/3)", "Detecting Gain c.wav (3/3)", ""}));
    for (auto& t : tracks) EXPECT_FLOAT_EQ(live(t->getLocationId())->getPerceivedDb(), -7.5f);
    // After a clear the count starts from 1 again.
    queue(tracks[0], JobKind::DetectGain);
    // Two gain jobs are queued and cleared before the third. They must leave no trace in the
    // count, or the text would not say (1/1).
    queue(tracks[1], JobKind::DetectGain);
    scheduler->clear();
    queue(tracks[2], JobKind::DetectGain);
    // Drops the texts of the first step, so that the comparison below sees the second step alone.
    indicator.texts.clear();
    stepInBackground();
    EXPECT_EQ(indicator.shown(), (std::vector<std::string>{"Detecting Gain c.wav (1/1)", ""}));
}

TEST_F(SchedulerWorker, AJobForAMissingEntryOrWithoutWorkCompletesSilently)
{
    VerboseLog log;
    ASSERT_TRUE(log.ready());
    auto a = addTrack("a.wav");
    const uint32_t id = a->getLocationId();
    queue(a, JobKind::ReadTag, 50);
    queue(a, JobKind::DetermineTime, 40);
    // Kind 12 has no work and no text, so its log line ends right after "completed: ".
    scheduler->addJob(manager, id, JobKind(12), 30, false);
    a.reset();
    ASSERT_TRUE(manager->removeEntry(id));
    // The entry is looked up when the job runs, not when it is queued. All three jobs were queued
    // for an existing entry and find none now.
    stepInBackground();
    EXPECT_EQ(codec.reads, 0);
    EXPECT_EQ(log.count("TRC: Scheduler completed: Reading Tag "), 1u);
    EXPECT_EQ(log.count("TRC: Scheduler completed: Determining Time "), 1u);
    // count matches part of a line, so this finds all three completions, the two checked above
    // included.
    EXPECT_EQ(log.count("TRC: Scheduler completed: "), 3u);
    EXPECT_EQ(log.count("beginCommit"), 0u);
}

// ---- the work of each kind, on real files -------------------------------------------------------------

class SchedulerJobs : public SchedulerFixture {};

// Kind 1 checks a copy of the track on the background thread and commits
// it: the manager's own check works on its owner thread only, so the job
// used to change nothing and be logged as completed.
TEST_F(SchedulerJobs, AFileCheckOnTheBackgroundThreadReachesTheCollection)
{
    auto gone = addTrack("gone.wav");
    auto there = addTrack("there.wav");
    fs::remove(dir / "gone.wav");
    SmartPtr<ContentEntry> copy = manager->lookupEntryCopy(there->getLocationId());
    // The mark has to be cleared first: only then does finding it set afterwards prove that the
    // job's result was committed.
    copy->clearVerified();
    manager->commitChange(copy, 0);
    ASSERT_FALSE(live(there->getLocationId())->isVerified());
    queue(gone, JobKind::Verify);
    queue(there, JobKind::Verify);
    stepInBackground();
    EXPECT_FALSE(live(gone->getLocationId())->isPresent());
    // Verified means that the file was looked for, not that it was found: the missing file ends up
    // verified and not present.
    EXPECT_TRUE(live(gone->getLocationId())->isVerified());
    EXPECT_TRUE(live(there->getLocationId())->isPresent());
    EXPECT_TRUE(live(there->getLocationId())->isVerified());
}

TEST_F(SchedulerJobs, AnUpdateReadsTheTagsOfAFileChangedSinceItsStamp)
{
    auto changed = addTrack("changed.wav", "Old");
    auto same = addTrack("same.wav", "Same");
    dir.write("changed.wav", "New");
    // The rewrite may fall into the same second as the first write, so the time is moved an hour
    // ahead to make the stamp differ for certain.
    setModified(dir / "changed.wav", time(nullptr) + 3600);
    queue(changed, JobKind::Update);
    queue(same, JobKind::Update);
    stepInBackground();
    EXPECT_EQ(codec.reads, 1);
    EXPECT_EQ(live(changed->getLocationId())->getTitle(), W("New"));
    // The read has to store the new stamp too; otherwise the next update would take the file for
    // changed again.
    EXPECT_TRUE(live(changed->getLocationId())->isFileStampCurrent());
    EXPECT_EQ(live(same->getLocationId())->getTitle(), W("same")); // named after its file, not read
}

TEST_F(SchedulerJobs, AnUpdateChecksAnUnverifiedTrackAndCommitsThat)
{
    auto a = addTrack("a.wav");
    SmartPtr<ContentEntry> copy = manager->lookupEntryCopy(a->getLocationId());
    copy->clearVerified();
    manager->commitChange(copy, 0);
    queue(a, JobKind::Update);
    stepInBackground();
    // Here the check is the only change, so the commit must not depend on tags having been read.
    EXPECT_TRUE(live(a->getLocationId())->isVerified());
    EXPECT_EQ(codec.reads, 0); // the stamp is current
}

TEST_F(SchedulerJobs, AnUpdateWithAnalysisQueuesTheMissingAnalysis)
{
    VerboseLog log;
    ASSERT_TRUE(log.ready());
    auto bare = addTrack("bare.wav");
    auto analysed = addTrack("analysed.wav");
    SmartPtr<ContentEntry> copy = manager->lookupEntryCopy(analysed->getLocationId());
    // Both flags are needed for a track to pass as analysed; the bare track has neither.
    copy->asTrack()->changeFlags(ContentEntryTrack::kFlagStripe | ContentEntryTrack::kFlagTransients, true);
    manager->commitChange(copy, 0);
    queue(bare, JobKind::UpdateAndCheckAnalysis);
    queue(analysed, JobKind::UpdateAndCheckAnalysis);
    // The step runs the analysis the update queued for the bare track (the
    // same description as the update's).
    stepInBackground();
    // One line is the update itself and one the analysis it queued, as both kinds read
    // "Analyzing". For the analysed track only the update appears.
    EXPECT_EQ(log.count("TRC: Scheduler executes: Analyzing bare.wav"), 2u);
    EXPECT_EQ(log.count("TRC: Scheduler executes: Analyzing analysed.wav"), 1u);
}

TEST_F(SchedulerJobs, ATagReadAndATagWriteAreCommittedOnlyWhenTheyWorked)
{
    auto reads = addTrack("reads.wav", "From File");
    auto fails = addTrack("fails.wav", "Kept");
    auto writes = addTrack("writes.wav", "Before");
    // The deleted file makes the tag read fail while the entry stays in the collection.
    fs::remove(dir / "fails.wav");
    SmartPtr<ContentEntry> copy = manager->lookupEntryCopy(writes->getLocationId());
    copy->asTrack()->setTitle(W("Edited"));
    copy->asTrack()->changeFlags(ContentEntryTrack::kFlagTagWritePending, true);
    manager->commitChange(copy, ContentCollectionMgr::CommitNoUpkeep);
    for (auto& t : {reads, fails}) {
        SmartPtr<ContentEntry> c = manager->lookupEntryCopy(t->getLocationId());
        // This title differs from the one in the file, so the title found afterwards tells whether
        // the read was committed.
        c->asTrack()->setTitle(W("Collection"));
        c->asTrack()->changeFlags(ContentEntryTrack::kFlagTagReadPending, true);
        manager->commitChange(c, ContentCollectionMgr::CommitNoUpkeep);
    }
    queue(reads, JobKind::ReadTag);
    queue(fails, JobKind::ReadTag);
    queue(writes, JobKind::WriteTag);
    stepInBackground();
    EXPECT_EQ(live(reads->getLocationId())->getTitle(), W("From File"));
    EXPECT_EQ(live(reads->getLocationId())->getFlags() & ContentEntryTrack::kFlagTagReadPending, 0u);
    EXPECT_EQ(live(fails->getLocationId())->getTitle(), W("Collection"));
    // A failed read leaves the pending mark set, so the track still counts as waiting for its
    // tags.
    EXPECT_NE(live(fails->getLocationId())->getFlags() & ContentEntryTrack::kFlagTagReadPending, 0u);
    // The tests' files hold the title as their whole content, so the written file can be compared
    // as text.
    EXPECT_EQ(fileText("writes.wav"), "Edited");
    EXPECT_EQ(live(writes->getLocationId())->getFlags() & ContentEntryTrack::kFlagTagWritePending, 0u);
    EXPECT_TRUE(live(writes->getLocationId())->areTagsInSync());
}

TEST_F(SchedulerJobs, AGainJobTakesTheAnalysedLoudnessAsPerceivedLoudness)
{
    auto a = addTrack("a.wav");
    auto unanalysed = addTrack("b.wav");
    for (auto& t : {a, unanalysed}) {
        SmartPtr<ContentEntry> copy = manager->lookupEntryCopy(t->getLocationId());
        copy->asTrack()->changeFlags(ContentEntryTrack::kFlagStripe | ContentEntryTrack::kFlagTransients, true);
        // The starting value differs from the analysed one, so an unchanged and a replaced
        // loudness can be told apart.
        copy->asTrack()->setPerceivedDb(-2.0f);
        if (t == a) copy->asTrack()->setAnalyzedDb(-9.25f);
        manager->commitChange(copy, 0);
    }
    queue(a, JobKind::DetectGain);
    queue(unanalysed, JobKind::DetectGain);
    stepInBackground();
    EXPECT_FLOAT_EQ(live(a->getLocationId())->getPerceivedDb(), -9.25f);
    // Without an analysed loudness there is nothing to take over, and the value set before must
    // survive the job.
    EXPECT_FLOAT_EQ(live(unanalysed->getLocationId())->getPerceivedDb(), -2.0f);
}

// ---- running jobs: never queued twice, preemption, suspension, removal ----------------------------------

class SchedulerRunning : public SchedulerFixture {
protected:
    void SetUp() override
    {
        SchedulerFixture::SetUp();
        // Runs on the thread that reads the tags. The count goes up before it is compared, so
        // reads are numbered from 1, and just the one with the chosen number waits; later ones
        // pass. The starting value -1 matches no read, so the gate is not touched before blockRead
        // has made one.
        codec.onRead = [this] {
            if (++m_reads == m_blockAtRead.load()) gate->arriveAndWait();
        };
    }
    // The step's n-th tag read (from 1) will wait at a new gate.
    void blockRead(int32_t n)
    {
        // Call this only while no step runs: the step's thread uses the gate pointer without a
        // lock, and replacing it would destroy a gate a read may be waiting at.
        gate = std::make_unique<Gate>();
        m_reads = 0;
        m_blockAtRead = n;
    }
    // Starts a step whose first job, a tag read of `track` at the
    // priority, waits at the gate.
    void startBlockedRead(const SmartPtr<ContentEntryTrack>& track, int32_t priority)
    {
        // The gate must be set up before the step starts, or the read could pass before there is
        // anything to wait at.
        blockRead(1);
        queue(track, JobKind::ReadTag, priority);
        startStep();
        // Once the read has arrived, its job is the scheduler's current one and stays so until the
        // test opens the gate.
        ASSERT_TRUE(gate->waitForArrival());
    }
    std::unique_ptr<Gate> gate;

private:
    // Atomic because the step's thread counts the reads while the test's thread sets both values.
    std::atomic<int32_t> m_reads{0}, m_blockAtRead{-1};
};

TEST_F(SchedulerRunning, TheRunningJobIsNeverQueuedAgain)
{
    auto a = addTrack("a.wav");
    startBlockedRead(a, 100);
    SchedulerJob running;
    ASSERT_TRUE(scheduler->currentJob(running));
    EXPECT_EQ(running.entryId, a->getLocationId());
    // The call returns true although nothing is queued: the running job already covers the
    // request, even at a higher priority and with preemption asked for.
    EXPECT_TRUE(queue(a, JobKind::ReadTag, 200, true));
    EXPECT_FALSE(scheduler->hasJob(a, JobKind::ReadTag));
    gate->open();
    finishStep();
    EXPECT_EQ(codec.reads, 1);
    EXPECT_EQ(scheduler->queuedCount(), 0u);
}

TEST_F(SchedulerRunning, APreemptingJobMustOutrankTheRunningOneByMoreThan40)
{
    // Against the running 100 these give 140 and 141. At 140 the read completes and the same step
    // goes on to the other job, so nothing stays queued. At 141 the read is aborted and both jobs
    // are in the queue when the step ends.
    for (int32_t margin : {40, 41}) {
        SCOPED_TRACE(margin);
        VerboseLog log;
        // Both rounds use the same collection and folder, so the margin keeps their file names
        // apart.
        auto a = addTrack("a" + std::to_string(margin) + ".wav");
        auto b = addTrack("b" + std::to_string(margin) + ".wav");
        startBlockedRead(a, 100);
        queue(b, JobKind::DetermineTime, 100 + margin, true);
        gate->open();
        finishStep();
        const bool preempted = margin > 40;
        // The aborted read goes back at its old priority; the step ends.
        EXPECT_EQ(scheduler->hasJob(a, JobKind::ReadTag), preempted);
        EXPECT_EQ(scheduler->hasJob(b, JobKind::DetermineTime), preempted);
        EXPECT_EQ(log.count("TRC: Scheduler aborts: Reading Tag a"), preempted ? 1u : 0u);
        if (preempted) {
            EXPECT_EQ(drainOrder(), (std::vector<std::pair<uint32_t, int32_t>>{{b->getLocationId(), 141},
                                                                               {a->getLocationId(), 100}}));
        }
    }
}

TEST_F(SchedulerRunning, ASuspendedJobIsQueuedAgainAndARemovedOneIsNot)
{
    auto a = addTrack("a.wav");
    startBlockedRead(a, 70);
    // The call only asks for the stop and returns while the read still waits at the gate; the job
    // goes back to the queue when the step ends.
    scheduler->suspendCurrentJob();
    gate->open();
    finishStep();
    EXPECT_TRUE(scheduler->hasJob(a, JobKind::ReadTag));
    // Besides checking the kept priority of 70, this empties the queue for the second half.
    EXPECT_EQ(drainOrder(), (std::vector<std::pair<uint32_t, int32_t>>{{a->getLocationId(), 70}}));

    auto b = addTrack("b.wav");
    queue(b, JobKind::ReadTag, 60); // runs after a's read, unless the step stops
    startBlockedRead(a, 70);
    // Called without waiting: the job cannot end before this thread opens the gate, so waiting
    // here would never finish.
    scheduler->removeJob(a, JobKind::ReadTag, false);
    gate->open();
    finishStep();
    // The removed job is gone, and the step ended with it: had it gone on, b's read would have run
    // and left the queue empty.
    EXPECT_EQ(scheduler->queuedCount(), 1u);
    EXPECT_TRUE(scheduler->hasJob(b, JobKind::ReadTag));
}

TEST_F(SchedulerRunning, RemovingTheRunningJobsKindStopsItWithoutQueueingItAgain)
{
    auto a = addTrack("a.wav");
    auto b = addTrack("b.wav");
    queue(b, JobKind::ReadTag, 10);
    startBlockedRead(a, 70);
    // Takes b's queued job out at once and marks the running one to be stopped; a must not come
    // back at the end of the step, as a suspended job would.
    scheduler->removeJobsOfKind(JobKind::ReadTag, false);
    EXPECT_EQ(scheduler->queuedCount(), 0u);
    gate->open();
    finishStep();
    EXPECT_EQ(scheduler->queuedCount(), 0u);
}

TEST_F(SchedulerRunning, FlushRunsTheTagWritesAndDropsEverythingElse)
{
    VerboseLog log;
    auto a = addTrack("a.wav", "A");
    auto b = addTrack("b.wav", "B");
    SmartPtr<ContentEntry> copy = manager->lookupEntryCopy(b->getLocationId());
    copy->asTrack()->setTitle(W("Written"));
    manager->commitChange(copy, ContentCollectionMgr::CommitNoUpkeep);
    // The running priority-1 job is stopped by the flush: its read goes on
    // once the abort flag is set.
    startBlockedRead(a, 1);
    queue(b, JobKind::WriteTag, 255);
    queue(b, JobKind::DetermineTime, 254);
    // flush keeps this thread until the running job has stopped, so another thread has to open the
    // gate, and only after the abort has been requested.
    std::thread opener([this] {
        eventually([this] { return scheduler->abortFlag()->load() != 0; });
        gate->open();
    });
    // The background thread's steps run meanwhile.
    std::atomic<bool> flushing{true};
    // The tag write that flush waits for needs a thread to run it. The check avoids entering a
    // second step while the one started above is still at work.
    std::thread background([&] {
        while (flushing) {
            if (!stepRunning()) scheduler->workerFunc(nullptr);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    scheduler->flush(255);
    // Switched off only after flush has returned, as flush depends on the steps of that thread.
    flushing = false;
    background.join();
    opener.join();
    finishStep();
    EXPECT_EQ(fileText("b.wav"), "Written");
    EXPECT_EQ(scheduler->queuedCount(), 0u);
    // Only the write at 255 is left to flush. The job at 254 misses the limit by one and is
    // dropped without being executed.
    EXPECT_EQ(log.count("TRC: Scheduler flushes 1 entries..."), 1u);
    EXPECT_EQ(log.count("TRC: Scheduler flush done."), 1u);
    EXPECT_EQ(log.count("TRC: Scheduler aborts: Reading Tag a.wav"), 1u);
    EXPECT_EQ(log.count("TRC: Scheduler completed: Writing Tag b.wav"), 1u);
    EXPECT_EQ(log.count("Determining Time"), 0u);
}

TEST_F(SchedulerRunning, AnEntryRemovedWhileItsJobRunsStaysRemoved)
{
    auto a = addTrack("a.wav", "Read");
    const uint32_t id = a->getLocationId();
    startBlockedRead(a, 100);
    a.reset();
    // The step is in the middle of its read and completes it; its commit must then find the entry
    // gone and not put it back.
    ASSERT_TRUE(manager->removeEntry(id));
    gate->open();
    finishStep();
    EXPECT_EQ(codec.reads, 1);
    EXPECT_FALSE(manager->containsEntry(id));
}

TEST_F(SchedulerRunning, JobsMovedToNoManagerCompleteWithoutWork)
{
    VerboseLog log;
    auto a = addTrack("a.wav");
    auto b = addTrack("b.wav");
    queue(b, JobKind::ReadTag, 10);
    startBlockedRead(a, 100);
    // The collection goes while a job of it runs: the queued one resolves
    // nothing any more, the running one ends as it would.
    scheduler->replaceManager(manager, nullptr);
    SchedulerJob running;
    ASSERT_TRUE(scheduler->currentJob(running));
    // The move reaches the running job's record as well as the queue, so currentJob no longer
    // hands out the manager that went.
    EXPECT_EQ(running.manager.get(), nullptr);
    gate->open();
    finishStep();
    // Only the read that had begun before the move took place; b's job found no manager and
    // completed without touching its file.
    EXPECT_EQ(codec.reads, 1);
    EXPECT_EQ(scheduler->queuedCount(), 0u);
    EXPECT_EQ(log.count("TRC: Scheduler completed: Reading Tag "), 2u);
}

// clear, flush and removeJob with wait, called on the manager's owner thread
// (the GUI thread) while the worker step's endCommit waits for that thread
// to apply the step's commits: the waiting call applies them, so that both
// go on. They used to wait for each other for ever.
TEST_F(SchedulerRunning, WaitingCallsOnTheOwnerThreadApplyTheStepsCommits)
{
    enum Call { Clear, Flush, RemoveWaiting };
    for (Call call : {Clear, Flush, RemoveWaiting}) {
        SCOPED_TRACE(int(call));
        auto first = addTrack("first" + std::to_string(call) + ".wav", "First");
        auto blocked = addTrack("blocked" + std::to_string(call) + ".wav", "Blocked");
        // The first read is committed (queued for this thread); the second
        // waits at the gate until the waiting call has begun.
        queue(first, JobKind::ReadTag, 90);
        queue(blocked, JobKind::ReadTag, 80);
        // The first read passes and leaves a commit for this thread to apply, the second stops at
        // the gate. That is the state in which the step and the waiting call depend on each other.
        blockRead(2);
        startStep();
        ASSERT_TRUE(gate->waitForArrival());
        // This thread is about to block in the call under test, so another one opens the gate,
        // after a pause that lets the call begin.
        std::thread opener([this] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            gate->open();
        });
        // A rescue for the fault: should the call hang, the queued commits
        // are discarded after 10 s, which lets the step end.
        std::atomic<bool> returned{false};
        std::thread watchdog([&] {
            if (!eventually([&] { return returned.load(); }, std::chrono::seconds(10))) manager->clear(false);
        });
        switch (call) {
        case Clear: scheduler->clear(); break;
        case Flush: scheduler->flush(255); break;
        case RemoveWaiting: scheduler->removeJob(blocked, JobKind::ReadTag, true); break;
        }
        // Set before the join: the watchdog would otherwise sit out its 10 s and then discard the
        // collection's commits.
        returned = true;
        watchdog.join();
        opener.join();
        // Tags in sync mean that the first read's commit was applied. After the watchdog's clear
        // the entry is gone or never got its tags, which fails here instead of hanging.
        EXPECT_TRUE(live(first->getLocationId()) && live(first->getLocationId())->areTagsInSync())
            << "the waiting call hung until the step's commits were discarded";
        finishStep();
        // Empties the queue, so that nothing left by this round can run in the next one.
        scheduler->clear();
    }
}

} // namespace SchedulerTests
