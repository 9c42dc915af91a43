// The deck and track commands on the application's own mixer deck with real
// WAV tracks: grid markers, the BPM lock, the scheduler's jobs, the phase
// taken from the master clock, the timecode mode fall-back and "Load into
// Stopped Deck". The selection the loads take is the active list's cursor
// row, which the test sets as the browser would.

#include "tests/Base/App/AppDecksRig.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "Base/App/AppControls.h"
#include "Base/Database/ContentEntryTrack.h"
#include "Base/Database/ContentEntryTrackCue.h"
#include "Base/Analysis/TransientsFile.h"
#include "Base/Audio/Mixer/AudioDeck.h"
#include "Base/Database/AnalysisFileFolders.h"
#include "Base/Database/Scheduler.h"
#include "Base/Utils/Stripe/StripeFiles.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/LogCapture.h"

namespace {

using namespace EngineControl;

constexpr int32_t kSetGridMarker = 2248;
constexpr int32_t kDeleteGridMarker = 2249;
constexpr int32_t kMoveGridMarker = 2253;
constexpr int32_t kAutogrid = 2237;
constexpr int32_t kDetectBpm = 2254;
constexpr int32_t kPhaseFromMaster = 2255;
constexpr int32_t kLoadIntoStoppedDeck = 2198;
constexpr int32_t kAnalyzeLoadedTrack = 2798;
constexpr int32_t kAbsoluteAllowed = 5132;

// Forwards the collection's change notices to the application, as the
// application's own collection does.
struct Forwarder : ContentCollectionMgrSink {
    explicit Forwarder(SorvaneApp& app) : app(app) {}
    void onEntriesChanged(const std::set<uint32_t>& ids) override { app.onCollectionEntriesChanged(ids); }
    SorvaneApp& app;
};

struct DeckCommands : ::testing::Test {
    void SetUp() override
    {
        for (double hz : {220.0, 330.0, 440.0, 550.0}) tracks.push_back(rig.storeSine(hz, 6.0));
        list = rig.activePlaylist(tracks);
        ASSERT_TRUE(list);
        rig.world.manager->addSink(&forwarder);
    }
    void TearDown() override { rig.world.manager->removeSink(&forwarder); }

    // Both lists' passes, as the GUI tick and an engine block run them.
    void passes(int n = 1)
    {
        for (int i = 0; i < n; ++i) {
            rig.controls().updateControls(ControlManager::kUIList);
            rig.controls().updateControls(ControlManager::kAudioList);
            rig.pumpGuiThread();
        }
    }
    void press(int32_t id, int32_t deck, float value = 1.0f)
    {
        if (rig.control(id).currentValue(deck).type == ControlValue::Float)
            rig.setFloat(id, deck, value);
        else
            rig.setInt(id, deck, int32_t(value));
        passes(2);
    }
    SmartPtr<ContentEntryTrack> stored(size_t track)
    {
        return rig.world.manager->lookupEntry(tracks[track]->getLocationId())->asTrack();
    }
    std::vector<double> gridMarkers(size_t track)
    {
        std::vector<double> starts;
        const SmartPtr<ContentEntryTrack> t = stored(track);
        for (int32_t i = 0; i < t->getCueCount(); ++i)
            if (t->getCue(i)->getType() == ContentEntryTrackCue::TypeGrid) starts.push_back(t->getCue(i)->getStart());
        return starts;
    }
    void addGridMarker(size_t track, double startMs)
    {
        SmartPtr<ContentEntryTrack> copy = rig.world.manager->lookupEntryCopy(tracks[track]->getLocationId())->asTrack();
        ContentEntryTrackCue cue;
        cue.setType(ContentEntryTrackCue::TypeGrid);
        cue.setStart(startMs);
        copy->insertCue(cue, false);
        ASSERT_TRUE(rig.world.manager->commitChange(SmartPtr<ContentEntry>(copy.get()), 0));
    }
    uint32_t loadedKey(int32_t deck)
    {
        const SmartPtr<ContentEntry> entry = rig.mixer().getDeckTrackEntry(deck);
        return entry ? entry->getLocationId() : 0u;
    }
    void select(int32_t row)
    {
        list->setCursor(row);
    }

    AppDecksTest::Rig rig;
    Forwarder forwarder{rig.app};
    std::vector<SmartPtr<ContentEntryTrack>> tracks;
    SmartPtr<ContentList> list;
};

} // namespace

TEST_F(DeckCommands, GridMarkersAreSetMovedNeverBeforeTheStartAndDeleted)
{
    ASSERT_TRUE(rig.load(0, tracks[0]));
    press(kSetGridMarker, 0);
    ASSERT_EQ(gridMarkers(0), std::vector<double>{0.0});
    const SmartPtr<ContentEntryTrack> set = stored(0);
    EXPECT_TRUE(set->getCue(set->findCue(ContentEntryTrackCue::TypeGrid, 0))->getName() == u"Beat Marker");
    press(kDeleteGridMarker, 0);
    EXPECT_TRUE(gridMarkers(0).empty());

    // Each row moves the marker from `from` ms by the control's value.
    const struct {
        double from;
        float value;
        double to;
    } cases[] = {
        {4.0, -1.0f, 0.0}, // not -6: the grid cannot start before the track
        {4.0, 0.5f, 9.0},
        {30.0, -1.0f, 20.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " ms by " << c.value);
        addGridMarker(0, c.from);
        press(kMoveGridMarker, 0, c.value);
        EXPECT_EQ(gridMarkers(0), std::vector<double>{c.to});
        press(kDeleteGridMarker, 0);
        EXPECT_TRUE(gridMarkers(0).empty());
    }
    // An empty deck and a track without a marker take no change.
    press(kMoveGridMarker, 0, 1.0f);
    press(kDeleteGridMarker, 1);
    EXPECT_TRUE(gridMarkers(0).empty());
}

TEST_F(DeckCommands, LockBpmLocksTheTrackAndDisablesTheDecksGridCommands)
{
    ASSERT_TRUE(rig.load(0, tracks[0]));
    {
        SmartPtr<ContentEntryTrack> copy = rig.world.manager->lookupEntryCopy(tracks[0]->getLocationId())->asTrack();
        copy->setUnitFloat(0.4f);
        ASSERT_TRUE(rig.world.manager->commitChange(SmartPtr<ContentEntry>(copy.get()), 0));
    }
    press(AppControls::kLockBpm, 0, 1);
    EXPECT_TRUE(stored(0)->isBpmLocked());
    EXPECT_EQ(stored(0)->getBpmQuality(), 1.0f);
    EXPECT_FALSE(rig.control(kAutogrid).channelEnabled(0));
    EXPECT_FALSE(rig.control(AppControls::kBpmHalve).channelEnabled(0));
    EXPECT_TRUE(rig.control(AppControls::kLockBpm).channelEnabled(0)) << "or it could not be lifted";
    EXPECT_TRUE(rig.control(kAutogrid).channelEnabled(1));
    press(AppControls::kLockBpm, 0, 0);
    EXPECT_FALSE(stored(0)->isBpmLocked());
    EXPECT_TRUE(rig.control(kAutogrid).channelEnabled(0));

    // "BPM Quality" is stored, at most 1.
    press(AppControls::kBpmQuality, 0, 0.25f);
    EXPECT_EQ(stored(0)->getBpmQuality(), 0.25f);
}

TEST_F(DeckCommands, AnalysisCommandsQueueTheirJobsAndTheFoundBpmReachesTheDeck)
{
    ASSERT_TRUE(rig.load(0, tracks[0]));
    ASSERT_TRUE(rig.load(1, tracks[1]));
    Scheduler* scheduler = rig.app.getScheduler();
    ASSERT_NE(scheduler, nullptr);
    // The test takes the queued jobs itself: the application's background
    // thread, woken by a press or the switch to running (late, on a busy
    // machine), waits for the held step instead of taking a job first.
    Scheduler::HoldWorker hold(*scheduler);
    ASSERT_FALSE(scheduler->isRunning()) << "jobs stay queued for the test to read";
    press(kDetectBpm, 0);
    press(kAnalyzeLoadedTrack, 1);
    press(kAutogrid, 2); // an empty deck
    EXPECT_EQ(scheduler->queuedCount(), 2u);
    // Taken in priority order: BPM detection's default comes before the
    // loaded track's analysis.
    scheduler->setRunning(true);
    SchedulerJob job;
    ASSERT_TRUE(scheduler->popNextJob(job));
    EXPECT_EQ(job.kind, JobKind::DetectBpm);
    EXPECT_EQ(job.entryId, tracks[0]->getLocationId());
    EXPECT_EQ(job.priority, Scheduler::defaultPriority(JobKind::DetectBpm));
    ASSERT_TRUE(scheduler->popNextJob(job));
    EXPECT_EQ(job.kind, JobKind::Analyze);
    EXPECT_EQ(job.entryId, tracks[1]->getLocationId());
    EXPECT_EQ(job.priority, 200);
    scheduler->setRunning(false);
    press(kAutogrid, 0);
    EXPECT_TRUE(scheduler->hasJob(tracks[0], JobKind::DetectBpm));
    scheduler->clear();

    // The job's result committed to the collection reaches the deck.
    SmartPtr<ContentEntryTrack> copy = rig.world.manager->lookupEntryCopy(tracks[0]->getLocationId())->asTrack();
    copy->setAttr24Float(126.0f);
    copy->setUnitFloat(0.75f);
    ASSERT_TRUE(rig.world.manager->commitChange(SmartPtr<ContentEntry>(copy.get()), 0));
    rig.pumpGuiThread();
    EXPECT_FLOAT_EQ(float(rig.value(AppControls::kBpm, 0)), 126.0f);
    EXPECT_FLOAT_EQ(float(rig.value(AppControls::kBpmQuality, 0)), 0.75f);
    EXPECT_NE(rig.value(AppControls::kBpm, 1), 126.0) << "another deck's track";
}

TEST_F(DeckCommands, PhaseFromMasterPutsTheGridThroughThePlayPositionAtTheClocksPhase)
{
    {
        SmartPtr<ContentEntryTrack> copy = rig.world.manager->lookupEntryCopy(tracks[0]->getLocationId())->asTrack();
        copy->setAttr24Float(120.0f);
        ASSERT_TRUE(rig.world.manager->commitChange(SmartPtr<ContentEntry>(copy.get()), 0));
    }
    ASSERT_TRUE(rig.load(0, tracks[0]));
    rig.app.masterClock().setPhase(0.25);
    press(kPhaseFromMaster, 0);
    const std::vector<double> markers = gridMarkers(0);
    ASSERT_EQ(markers.size(), 1u);
    // At 120 BPM a beat is 500 ms: position 0 lies a quarter beat past a
    // beat, so the grid's beats fall on 375 ms, 875 ms, ...
    EXPECT_NEAR(markers[0], 375.0, 1.0);
}

TEST_F(DeckCommands, AModeTheDeckMayNotTakeFallsBackToInternal)
{
    // Timecode off: neither timecode mode is allowed.
    rig.app.updateTimecodePermissions();
    passes();
    ASSERT_EQ(rig.value(kAbsoluteAllowed, 0), 0.0);
    rig.setInt(kPlaybackMode, 0, 0);
    passes();
    EXPECT_EQ(rig.value(kPlaybackMode, 0), 1.0);
    passes();
    EXPECT_EQ(rig.value(kPlaybackMode, 0), 2.0);

    // Timecode on: absolute holds, and a deck on the same input goes internal.
    // An assignment recomputes the permissions.
    rig.app.getAudioSettings()->setMode(1);
    rig.control(kAssignDeckToScratchControl).markChannelChanged(0);
    passes();
    ASSERT_EQ(rig.value(kAbsoluteAllowed, 0), 1.0);
    EXPECT_EQ(rig.app.lastTimecodeAssignment(0), 0);
    AudioSettings& settings = *rig.app.getAudioSettings();
    for (int32_t i = 0; i < 8; ++i) settings.setInputChannel(i, i);
    settings.setInputChannel(3, 1); // deck B's right input is deck A's right one
    rig.setInt(kPlaybackMode, 1, 1);
    passes(2);
    ASSERT_EQ(rig.value(kPlaybackMode, 1), 1.0);
    rig.setInt(kPlaybackMode, 0, 0);
    passes(2);
    EXPECT_EQ(rig.value(kPlaybackMode, 0), 0.0);
    EXPECT_EQ(rig.value(kPlaybackMode, 1), 2.0);
    EXPECT_EQ(rig.value(kPlaybackMode, 2), 2.0) << "another input: untouched";
    rig.app.getAudioSettings()->setMode(0);
}

TEST_F(DeckCommands, LoadIntoStoppedDeckMovesToTheNextSilentDeckWhenPressedAgain)
{
    select(0);
    press(kLoadIntoStoppedDeck, 0);
    rig.drainLoadThread();
    EXPECT_EQ(loadedKey(0), tracks[0]->getLocationId());
    EXPECT_EQ(rig.app.lastLoadDeck(), 0);

    // Pressed again while deck A is silent: A is emptied, B takes it.
    press(kLoadIntoStoppedDeck, 0);
    rig.drainLoadThread();
    passes();
    rig.drainLoadThread();
    EXPECT_EQ(loadedKey(0), 0u);
    EXPECT_EQ(loadedKey(1), tracks[0]->getLocationId());
    EXPECT_EQ(rig.app.lastLoadDeck(), 1);

    // Another track starts at deck A again.
    select(1);
    press(kLoadIntoStoppedDeck, 0);
    rig.drainLoadThread();
    EXPECT_EQ(loadedKey(0), tracks[1]->getLocationId());
    EXPECT_EQ(loadedKey(1), tracks[0]->getLocationId());
}

TEST_F(DeckCommands, LoadIntoStoppedDeckWithEveryDeckHeardLoadsNothing)
{
    const int32_t decks = rig.app.deckCount();
    ASSERT_LE(decks, int32_t(tracks.size()));
    for (int32_t d = 0; d < decks; ++d) {
        ASSERT_TRUE(rig.load(d, tracks[size_t(d)]));
        rig.play(d, true);
    }
    rig.render(4);
    for (int32_t d = 0; d < decks; ++d) ASSERT_TRUE(rig.app.isDeckAudible(d, true)) << d;
    select(3);
    press(kLoadIntoStoppedDeck, 0);
    rig.drainLoadThread();
    for (int32_t d = 0; d < decks; ++d) {
        EXPECT_EQ(loadedKey(d), tracks[size_t(d)]->getLocationId()) << d;
        EXPECT_EQ(rig.app.loadRefusedCountdown(d), SorvaneApp::kLoadRefusedTicks) << d;
        EXPECT_EQ(rig.value(kLoadSelected, d), 0.0) << d;
    }
    EXPECT_TRUE(rig.app.loadNextRequest());
}

TEST_F(DeckCommands, ALoadedDeckIsMarkedLoadedAndADuplicateTakesTheSourcesTrack)
{
    ASSERT_TRUE(rig.load(0, tracks[0]));
    EXPECT_EQ(rig.value(2591, 0), 1.0) << "Is Deck Loaded";
    EXPECT_EQ(rig.value(2591, 1), 0.0);

    // "Duplicate Deck" on B with A as its source.
    rig.setInt(AppControls::kDuplicateDeck, 1, 0);
    passes();
    rig.drainLoadThread();
    rig.render(2);
    EXPECT_EQ(loadedKey(1), tracks[0]->getLocationId());
    EXPECT_EQ(rig.value(2591, 1), 1.0);
}

TEST_F(DeckCommands, ACdThatCannotBeEjectedIsReportedInTheLog)
{
    TestSupport::LogCapture log;
    press(2598, 0);
    EXPECT_EQ(log.count("Could not eject CD. Please make sure no tracks from CD still loaded"), 1u);
}

namespace {

// What the application's analyzer needs, in place before the application
// makes it: the stripe and transients folders and the analysis deck.
struct AnalysisFolders {
    AnalysisFolders()
    {
        const Hcy::GP::FileName root(Hcy::GP::W(dir.str() + "/"));
        ready = StripeStore::initStripeFolder(root) && initTransientsFolder(root);
        setAnalysisFileStore(&AnalysisFileFolders::instance());
        registerAnalysisDeckFactory();
    }
    ~AnalysisFolders()
    {
        setAnalysisDeckFactory(nullptr);
        setAnalysisFileStore(nullptr);
    }
    TestSupport::TempDir dir;
    bool ready = false;
};

struct DeckAnalysis : ::testing::Test {
    // One scheduler step on its own thread while this one, the collection's
    // owner, applies the commits.
    void runJobs()
    {
        Scheduler& scheduler = *rig.app.getScheduler();
        // The step is this test's: its thread holds the worker step before
        // running is switched on, so the application's background thread,
        // woken by the switch, waits for it instead of taking the jobs.
        std::atomic<bool> done{false};
        std::thread worker([&] {
            {
                Scheduler::HoldWorker hold(scheduler);
                scheduler.setRunning(true);
                scheduler.workerFunc(nullptr);
            }
            done = true;
        });
        while (!done) {
            rig.pumpGuiThread();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        worker.join();
        rig.pumpGuiThread();
        scheduler.setRunning(false);
    }
    void press(int32_t id, int32_t deck)
    {
        rig.setInt(id, deck, 1);
        rig.controls().updateControls(ControlManager::kUIList);
    }

    void TearDown() override { rig.world.manager->removeSink(&forwarder); }

    AnalysisFolders folders;
    AppDecksTest::Rig rig;
    Forwarder forwarder{rig.app};
};

} // namespace

TEST_F(DeckAnalysis, TheTempoTheJobsFindReachesTheDeck)
{
    ASSERT_TRUE(folders.ready);
    TestSupport::BeatPattern pattern;
    pattern.bpm = 124.0;
    pattern.seconds = 20.0;
    const std::string path = rig.dir.path().string() + "/beats.wav";
    ASSERT_TRUE(TestSupport::writeWav16(path, TestSupport::renderPattern(pattern), pattern.rate));
    SmartPtr<ContentEntryTrack> track = CollectionTest::trackAt(&rig.world.appBase, path);
    ASSERT_TRUE(rig.world.manager->commitChange(track, 0));
    track = rig.world.manager->lookupEntry(track->getLocationId())->asTrack();
    rig.world.manager->addSink(&forwarder);
    ASSERT_TRUE(rig.load(0, track));
    ASSERT_EQ(rig.value(AppControls::kBpm, 0), 0.0);

    press(2798, 0); // "Analyze Loaded Track"
    runJobs();
    EXPECT_NEAR(rig.value(AppControls::kBpm, 0), 124.0, 0.1);

    // A wrong tempo put right by "Detect BPM".
    SmartPtr<ContentEntryTrack> copy = rig.world.manager->lookupEntryCopy(track->getLocationId())->asTrack();
    copy->setAttr24Float(100.0f);
    ASSERT_TRUE(rig.world.manager->commitChange(SmartPtr<ContentEntry>(copy.get()), 0));
    rig.pumpGuiThread();
    ASSERT_NEAR(rig.value(AppControls::kBpm, 0), 100.0, 0.01);
    press(2254, 0); // "Detect BPM"
    runJobs();
    EXPECT_NEAR(rig.value(AppControls::kBpm, 0), 124.0, 0.1);
}

// The timecode controls are handled in the engine list's pass, on the audio
// thread: the fall-back from absolute to internal and an input assignment
// allocate nothing and wait for nothing there.
TEST_F(DeckCommands, TheTimecodeHandlersAreRealTimeSafe)
{
    passes(2);
    for (int round = 0; round < 50; ++round) {
        rig.setInt(kPlaybackMode, 0, 0);
        rig.control(kAssignDeckToScratchControl).markChannelChanged(0);
        TestSupport::AllocationCounter audio;
        for (int pass = 0; pass < 3; ++pass) rig.controls().updateControls(ControlManager::kAudioList);
        ASSERT_TRUE(audio.realTimeSafe());
    }
    EXPECT_EQ(rig.value(kPlaybackMode, 0), 2.0);
}

TEST_F(DeckCommands, LoadFromListLoadsTheSelectionIntoTheAddressedSlot)
{
    rig.app.getDeckChannel(1)->setDeckType(MixerDeckChannel::SampleDeckType);
    select(2);
    std::promise<void> gate;
    std::shared_future<void> open = gate.get_future().share();
    rig.mixer().loadThread().post([open] { open.wait(); });
    // Channel 5: the second sample deck's second slot; channel 1 is deck A's,
    // which plays tracks and takes no slot load.
    press(244, 5);
    press(244, 1);
    EXPECT_TRUE(rig.mixer().isLoading(1));
    EXPECT_FALSE(rig.mixer().isLoading(0));
    gate.set_value();
    rig.drainLoadThread();
}
