// The scheduler's analysis jobs with the real track analyzer on its analysis
// deck, on WAV files generated here: a drum pattern at a known tempo, and
// files that do not decode. The worker runs on a thread of its own while the
// test's thread, the manager's owner, pumps the commits.
#include "Base/Database/Scheduler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <thread>

#include "Base/Database/ContentEntryTrackAnalyzer.h"
#include "tests/Base/Database/CollectionTestSupport.h"
#include "tests/support/DrumPatterns.h"
#include "tests/support/TrackAnalysisRig.h"

namespace SchedulerAnalysisTests {

class Indicator : public ProgressIndicator {
public:
    void setText(const Hcy::GP::String& text) override { texts.push_back(Hcy::GP::toUtf8(text)); }
    void setRange(int32_t steps) override { ranges.push_back(steps); }
    void setPosition(int32_t step) override { positions.push_back(step); }
    std::vector<std::string> texts;
    std::vector<int32_t> ranges, positions;
};

// Stops the running job once the analysis is under way.
class StopHalfway : public AnalysisListener {
public:
    explicit StopHalfway(Scheduler& scheduler) : m_scheduler(scheduler) {}
    void onAnalysisProgress(ContentEntryTrackAnalyzer&, float percent) override
    {
        if (percent > 20.0f && !stopped.exchange(true)) m_scheduler.suspendCurrentJob();
    }
    std::atomic<bool> stopped{false};

private:
    Scheduler& m_scheduler;
};

// Holds the analysis at its first progress report until the scheduler is
// asked to stop the running job: whatever the machine's speed, a removal
// meets an analysis that is running.
class HoldUntilStopped : public AnalysisListener {
public:
    explicit HoldUntilStopped(Scheduler& scheduler) : m_scheduler(scheduler) {}
    void onAnalysisProgress(ContentEntryTrackAnalyzer&, float) override
    {
        if (held.exchange(true)) return;
        // Bounded, so that a removal that never comes fails the test rather
        // than hanging it.
        for (int i = 0; i < 60000 && m_scheduler.abortFlag()->load() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::atomic<bool> held{false};

private:
    Scheduler& m_scheduler;
};

class SchedulerAnalysis : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(rig.foldersReady);
        analyzer = std::make_unique<ContentEntryTrackAnalyzer>(nullptr);
        ASSERT_TRUE(analyzer->hasDeck());
        scheduler = RefPtr<Scheduler>(new Scheduler(nullptr));
        scheduler->setAnalyzer(analyzer.get());
        scheduler->setRunning(true);
    }
    void TearDown() override
    {
        scheduler->clear();
        scheduler.reset();
        analyzer.reset();
    }

    uint32_t drums(const std::string& name, double bpm, double seconds = 20.0)
    {
        TestSupport::BeatPattern pattern;
        pattern.bpm = bpm;
        pattern.seconds = seconds;
        const std::string path = rig.dir.str() + "/" + name;
        EXPECT_TRUE(TestSupport::writeWav16(path, TestSupport::renderPattern(pattern), pattern.rate));
        return rig.addTrack(path);
    }
    uint32_t fileOf(const std::string& name, const std::string& bytes)
    {
        const std::string path = rig.dir.str() + "/" + name;
        std::ofstream(path, std::ios::binary) << bytes;
        return rig.addTrack(path);
    }
    void queue(uint32_t id, JobKind kind, int32_t priority = -1)
    {
        scheduler->addJob(rig.manager, id, kind, priority, false);
    }
    void setPerceived(uint32_t id, float db)
    {
        SmartPtr<ContentEntry> copy = rig.manager->lookupEntryCopy(id);
        copy->asTrack()->setPerceivedDb(db);
        ASSERT_TRUE(rig.manager->commitChange(copy, 0));
    }
    // One worker step on its own thread; this thread pumps the commits.
    void stepInBackground()
    {
        std::atomic<bool> done{false};
        std::thread worker([&] {
            scheduler->workerFunc(nullptr);
            done = true;
        });
        while (!done) {
            rig.manager->processCommits();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        worker.join();
        rig.manager->processCommits();
    }

    using Snapshot = TestSupport::TrackAnalysisRig::Snapshot;
    Snapshot snapshot(uint32_t id) { return rig.snapshot(id); }

    TestSupport::TrackAnalysisRig rig;
    std::unique_ptr<ContentEntryTrackAnalyzer> analyzer;
    RefPtr<Scheduler> scheduler;
};

TEST_F(SchedulerAnalysis, AnAnalysisJobStoresTheAnalysisAndTheTempo)
{
    Indicator indicator;
    scheduler->setProgressSink(&indicator);
    const uint32_t id = drums("beats.wav", 124.0);
    queue(id, JobKind::Analyze);
    stepInBackground();
    const SmartPtr<ContentEntryTrack> t = rig.track(id);
    EXPECT_TRUE(t->hasStripeAndTransients());
    EXPECT_FALSE(t->getAudioId().isNull());
    EXPECT_EQ(t->getPlayTime(), 20);
    EXPECT_NEAR(t->getBpm(), 124.0, 0.5);
    // No perceived loudness before: the analysed one is taken.
    EXPECT_TRUE(t->hasPerceivedDb());
    EXPECT_EQ(t->getPerceivedDb(), t->getAnalyzedDb());
    // The job's line, the analysis on 1000 steps, the empty line at the end.
    ASSERT_EQ(indicator.texts, (std::vector<std::string>{"Analyzing beats.wav (1/1)", ""}));
    EXPECT_NE(std::find(indicator.ranges.begin(), indicator.ranges.end(), 1000), indicator.ranges.end());
    EXPECT_EQ(indicator.ranges.back(), 100);
    EXPECT_GE(*std::max_element(indicator.positions.begin(), indicator.positions.end()), 900);
    EXPECT_EQ(analyzer->progressSink(), nullptr);
}

TEST_F(SchedulerAnalysis, AQuietAnalysisKeepsAPerceivedLoudnessTheTrackHas)
{
    const uint32_t id = drums("beats.wav", 110.0, 8.0);
    setPerceived(id, -3.5f);
    queue(id, JobKind::AnalyzeQuiet, 5);
    stepInBackground();
    EXPECT_TRUE(rig.track(id)->hasStripeAndTransients());
    EXPECT_EQ(rig.track(id)->getPerceivedDb(), -3.5f);
}

TEST_F(SchedulerAnalysis, GainAndTempoJobsAnalyseATrackFirstWhenItLacksTheData)
{
    const uint32_t gain = drums("gain.wav", 120.0, 8.0);
    const uint32_t tempo = drums("tempo.wav", 132.0, 20.0);
    setPerceived(gain, -3.5f);
    queue(gain, JobKind::DetectGain, 50);
    queue(tempo, JobKind::DetectBpm);
    stepInBackground();
    // The gain job sets the perceived loudness whatever it was.
    EXPECT_TRUE(rig.track(gain)->hasStripeAndTransients());
    EXPECT_EQ(rig.track(gain)->getPerceivedDb(), rig.track(gain)->getAnalyzedDb());
    EXPECT_NE(rig.track(gain)->getPerceivedDb(), -3.5f);
    // The tempo job's analysis leaves the BPM to the job itself.
    EXPECT_TRUE(rig.track(tempo)->hasStripeAndTransients());
    EXPECT_NEAR(rig.track(tempo)->getBpm(), 132.0, 0.5);
    EXPECT_EQ(scheduler->analysisCount(), 0u);
}

TEST_F(SchedulerAnalysis, FilesThatDoNotDecodeLeaveTheTrackAsItWas)
{
    TestSupport::BeatPattern pattern;
    pattern.seconds = 4.0;
    const std::string path = rig.dir.str() + "/whole.wav";
    ASSERT_TRUE(TestSupport::writeWav16(path, TestSupport::renderPattern(pattern), pattern.rate));
    std::ifstream in(path, std::ios::binary);
    const std::string whole((std::istreambuf_iterator<char>(in)), {});
    const uint32_t ids[] = {
        fileOf("empty.wav", ""),
        fileOf("noise.wav", std::string(5000, '\x5a')),
        fileOf("header.wav", whole.substr(0, 30)),
    };
    for (uint32_t id : ids)
        for (JobKind kind : {JobKind::Analyze, JobKind::DetectBpm, JobKind::DetectGain}) queue(id, kind);
    const Snapshot before[] = {snapshot(ids[0]), snapshot(ids[1]), snapshot(ids[2])};
    stepInBackground();
    EXPECT_EQ(scheduler->queuedCount(), 0u);
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(snapshot(ids[i]), before[i]);
    }
}

TEST_F(SchedulerAnalysis, AnAnalysisStoppedWhileDecodingChangesNothingAndGoesBackToTheQueue)
{
    const uint32_t id = drums("beats.wav", 120.0, 20.0);
    const Snapshot before = snapshot(id);
    StopHalfway stop(*scheduler);
    analyzer->addListener(&stop);
    queue(id, JobKind::DetectBpm);
    stepInBackground();
    analyzer->removeListener(&stop);
    ASSERT_TRUE(stop.stopped);
    EXPECT_EQ(snapshot(id), before);
    // Suspended, not dropped: the next step does the whole job.
    SmartPtr<ContentEntry> entry = rig.manager->lookupEntry(id);
    EXPECT_TRUE(scheduler->hasJob(entry, JobKind::DetectBpm));
    stepInBackground();
    EXPECT_NEAR(rig.track(id)->getBpm(), 120.0, 0.5);
}

// Removing a running analysis with wait from the manager's owner thread:
// the analysis stops, its commit does not wait for ever, the job is gone.
TEST_F(SchedulerAnalysis, RemovingARunningAnalysisWithWaitFromTheOwnerThreadReturns)
{
    const uint32_t id = drums("beats.wav", 120.0, 30.0);
    const Snapshot before = snapshot(id);
    HoldUntilStopped hold(*scheduler);
    analyzer->addListener(&hold);
    queue(id, JobKind::Analyze);
    std::atomic<bool> done{false};
    std::thread worker([&] {
        scheduler->workerFunc(nullptr);
        done = true;
    });
    for (int i = 0; i < 60000 && !hold.held && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    SchedulerJob running;
    const bool wasRunning = scheduler->currentJob(running);
    SmartPtr<ContentEntry> entry = rig.manager->lookupEntry(id);
    scheduler->removeJob(entry, JobKind::Analyze, true);
    EXPECT_TRUE(done);
    worker.join();
    analyzer->removeListener(&hold);
    rig.manager->processCommits();
    ASSERT_TRUE(hold.held);
    ASSERT_TRUE(wasRunning);
    EXPECT_EQ(running.kind, JobKind::Analyze);
    EXPECT_EQ(running.entryId, id);
    EXPECT_FALSE(scheduler->hasJob(entry, JobKind::Analyze));
    // Stopped half-way, it stored nothing.
    EXPECT_EQ(snapshot(id), before);
}

} // namespace SchedulerAnalysisTests
