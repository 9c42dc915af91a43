// The scheduler under threads: queueing, removing and moving jobs from
// several threads while the worker runs steps, and the worker's commits
// reaching the owner thread that pumps them.
#include "Base/Database/Scheduler.h"

#include "tests/Base/Database/SchedulerTestSupport.h"
#include "tests/support/Eventually.h"

namespace SchedulerConcurrencyTests {

using namespace SchedulerTest;

class SchedulerThreads : public SchedulerFixture {};

TEST_F(SchedulerThreads, TheQueueStaysConsistentWhileThreadsQueueRemoveAndMoveJobs)
{
    SmartPtr<ContentCollectionMgr> other = ContentCollectionMgr::create(&engine, true);
    std::atomic<bool> working{true};
    // The worker: steps one after another; the jobs name no entry, so they
    // complete at once.
    std::thread worker([&] {
        while (working) scheduler->workerFunc(nullptr);
    });
    std::vector<std::thread> queuers;
    for (int t = 0; t < 4; ++t) {
        queuers.emplace_back([&, t] {
            for (uint32_t i = 0; i < 2000; ++i) {
                const uint32_t id = 100000 + (i * 7 + uint32_t(t)) % 300;
                const JobKind kind = JobKind(1 + int32_t((i + uint32_t(t)) % 10));
                scheduler->addJob(i % 3 ? manager : other, id, kind, int32_t(i % 50), i % 5 == 0);
                if (i % 11 == 0) scheduler->removeJobsOfKind(JobKind::DetectGain, false);
                if (i % 97 == 0) scheduler->replaceManager(other, manager);
                if (i % 13 == 0) scheduler->suspendCurrentJob();
            }
        });
    }
    for (auto& q : queuers) q.join();
    working = false;
    worker.join();
    // Every queued job is counted once; the analysis count matches them.
    const uint32_t counted = scheduler->analysisCount();
    uint32_t analysis = 0;
    size_t total = 0;
    SchedulerJob job;
    const size_t queued = scheduler->queuedCount();
    while (scheduler->popNextJob(job)) {
        ++total;
        if (Scheduler::isAnalysisJobKind(job.kind)) ++analysis;
    }
    EXPECT_EQ(total, queued);
    EXPECT_EQ(analysis, counted);
    EXPECT_EQ(scheduler->analysisCount(), 0u);
    other->clear(false);
}

TEST_F(SchedulerThreads, JobsQueuedFromManyThreadsAreAllCommittedToTheOwner)
{
    std::vector<uint32_t> ids;
    for (int i = 0; i < 24; ++i) {
        auto t = addTrack("t" + std::to_string(i) + ".wav", "Title " + std::to_string(i));
        ids.push_back(t->getLocationId());
    }
    std::atomic<bool> working{true};
    std::thread worker([&] {
        while (working) {
            scheduler->workerFunc(nullptr);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    std::vector<std::thread> queuers;
    for (int t = 0; t < 3; ++t)
        queuers.emplace_back([&, t] {
            for (size_t i = size_t(t); i < ids.size(); i += 3) scheduler->addJob(manager, ids[i], JobKind::ReadTag, -1, true);
        });
    for (auto& q : queuers) q.join();
    // This thread is the GUI thread: it pumps the commits.
    EXPECT_TRUE(TestSupport::eventually([&] {
        manager->processCommits();
        for (size_t i = 0; i < ids.size(); ++i)
            if (live(ids[i])->getTitle() != W("Title " + std::to_string(i))) return false;
        return true;
    }));
    // A clear from this thread while the worker runs steps does not wait
    // for ever.
    scheduler->clear();
    working = false;
    // The worker's last step may wait for this thread: pump until it ends.
    std::atomic<bool> joined{false};
    std::thread joiner([&] {
        worker.join();
        joined = true;
    });
    while (!joined) {
        manager->processCommits();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    joiner.join();
    EXPECT_EQ(codec.reads, int32_t(ids.size()));
}

} // namespace SchedulerConcurrencyTests
