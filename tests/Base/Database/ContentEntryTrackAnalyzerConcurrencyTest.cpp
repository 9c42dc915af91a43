// The analyzer on a background thread, as the scheduler runs it, while the
// manager's owner thread pumps the commits: its results arrive through the
// pump; an abort from another thread or the manager emptied under it ends the
// analysis without a result, and without a hang.

#include "Base/Database/ContentEntryTrackAnalyzer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "tests/support/DrumPatterns.h"
#include "tests/support/TrackAnalysisRig.h"

namespace ContentEntryTrackAnalyzerConcurrencyTest {

// The callback runs on the worker while the owner's loop reads the value, hence the atomic. Only
// the newest percentage is kept.
class Progress : public AnalysisListener {
public:
    void onAnalysisProgress(ContentEntryTrackAnalyzer&, float percent) override { latest.store(percent); }
    std::atomic<float> latest{0.0f};
};

// What the owner thread does to the analysis once it is past 40 percent.
enum class Interference { None, Abort, EmptyManager };

struct Outcome {
    bool result = false;
    bool hasKey = false;
    bool hasBits = false;
    bool entryThere = false;
};

// Runs one analysis on a worker thread while this thread plays the manager's owner, and reports
// what the track looks like afterwards. The owner has to keep pumping, because the worker's
// commits are carried out only here.
Outcome runAnalysis(Interference interference)
{
    TestSupport::TrackAnalysisRig rig;
    EXPECT_TRUE(rig.foldersReady);
    TestSupport::BeatPattern pattern;
    pattern.seconds = 20.0;
    const std::string path = rig.dir.str() + "/beats.wav";
    EXPECT_TRUE(TestSupport::writeWav16(path, TestSupport::renderPattern(pattern), pattern.rate));
    const uint32_t id = rig.addTrack(path);

    // The analyzer is given the address of this flag and watches it. Setting it to 1 from this
    // thread is the whole abort.
    std::atomic<uint8_t> abort{0};
    std::atomic<bool> done{false};
    Progress progress;
    Outcome outcome;
    SmartPtr<ContentCollectionMgr> manager = rig.manager;
    std::thread worker([&] {
        ContentEntryTrackAnalyzer analyzer(nullptr);
        analyzer.addListener(&progress);
        outcome.result = analyzer.analyzeTrack(manager, id, &abort, true, true, false);
        analyzer.removeListener(&progress);
        done.store(true);
    });
    bool interfered = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (!done.load() && std::chrono::steady_clock::now() < deadline) {
        // Waiting for 40 percent makes sure the analysis is under way, and the flag makes the
        // interference happen once.
        if (!interfered && progress.latest.load() > 40.0f) {
            interfered = true;
            if (interference == Interference::Abort) abort.store(1);
            if (interference == Interference::EmptyManager) rig.manager->clear(false);
        }
        rig.manager->processCommits();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(done.load()) << "the analysis did not end";
    worker.join();
    // Takes in anything the worker queued between the loop's last pump and its end.
    rig.manager->processCommits();
    // Joining the worker comes first, which also makes its plain write to outcome.result visible
    // here. If the manager was emptied the track is null, and hasKey and hasBits stay false.
    const SmartPtr<ContentEntryTrack> track = rig.track(id);
    outcome.entryThere = track != nullptr;
    if (track) {
        outcome.hasKey = !track->getAudioId().isNull();
        outcome.hasBits = track->hasStripeAndTransients();
    }
    return outcome;
}

TEST(AnalyzerOnAWorker, ItsResultsArriveThroughTheOwnersPump)
{
    const Outcome o = runAnalysis(Interference::None);
    EXPECT_TRUE(o.result);
    EXPECT_TRUE(o.hasKey);
    EXPECT_TRUE(o.hasBits);
}

// The entry survives an abort but gets neither key nor file bits, so a later analysis finds it
// untouched.
TEST(AnalyzerOnAWorker, AnAbortFromAnotherThreadStoresNothing)
{
    const Outcome o = runAnalysis(Interference::Abort);
    EXPECT_FALSE(o.result);
    EXPECT_TRUE(o.entryThere);
    EXPECT_FALSE(o.hasKey);
    EXPECT_FALSE(o.hasBits);
}

// The entry itself is gone here, so only the failed result and its absence can be checked.
TEST(AnalyzerOnAWorker, AManagerEmptiedUnderItEndsTheAnalysis)
{
    const Outcome o = runAnalysis(Interference::EmptyManager);
    EXPECT_FALSE(o.result);
    EXPECT_FALSE(o.entryThere);
}

} // namespace ContentEntryTrackAnalyzerConcurrencyTest
