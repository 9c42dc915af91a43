// The application's load path on its real engine: which loads are refused
// (and which refusals arm the deck's countdown), the duplicate that waits for
// the target's load and then takes the source's position, tempo and play
// state, the next list entry that another deck holds, the file the recorder
// writes, the preview player, and the controls a finished load sets.

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include "Base/App/AppControls.h"
#include "Base/App/MixRecording.h"
#include "Base/App/StandardLists.h"
#include "Base/Audio/Mixer/MixerControlIds.h"
#include "Base/Audio/Recording/AudioFileRecorder.h"
#include "Base/Database/ContentList.h"
#include "Base/Database/ContentListAccessorBase.h"
#include "Base/Database/Scheduler.h"
#include "Base/Utils/Log.h"
#include "libs/gp/FileName.h"
#include "tests/Base/App/DeckLoadingRig.h"
#include "tests/Base/Utils/RecordingLogSink.h"

namespace {

using namespace DeckLoadingTest;
using namespace EngineControl;

// A playing deck takes no track while "Loading.Security.NoLoading" is on and
// cruise mode off: the load is refused and the deck's refusal shows for 100
// ticks. The other refusals (no entry, input straight through, live input)
// arm nothing; a stopped deck and a playing one under the other settings
// load.
TEST(DeckLoading, RefusalsAndTheRefusalCountdown)
{
    Rig rig;
    const SmartPtr<ContentEntry> a = rig.wavTrack("a", 440.0);
    const SmartPtr<ContentEntry> b = rig.wavTrack("b", 660.0);
    rig.loadAndPlay(0, a);

    const struct {
        const char* what;
        bool noLoading;
        int32_t cruise;
        bool loads;
    } cases[] = {
        {"no loading into playing decks", true, 0, false},
        {"loading into playing decks allowed", false, 0, true},
        {"cruise mode", true, 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        rig.setting("Loading.Security.NoLoading", c.noLoading);
        rig.app->setCruiseMode(c.cruise);
        rig.app->clearLoadRefusedCountdown(0);
        EXPECT_EQ(rig.app->loadDeckTrack(0, b, 0), c.loads);
        EXPECT_EQ(rig.app->loadRefusedCountdown(0), c.loads ? 0 : SorvaneApp::kLoadRefusedTicks);
        rig.drain();
        if (c.loads) {
            EXPECT_EQ(rig.loadedKey(0), b->getLocationId());
            // Back to a playing deck holding `a` for the next case.
            rig.app->setCruiseMode(0);
            rig.setting("Loading.Security.NoLoading", false);
            rig.loadAndPlay(0, a);
        } else {
            EXPECT_EQ(rig.loadedKey(0), a->getLocationId()) << "the playing track stays";
        }
    }
    rig.app->setCruiseMode(0);
    rig.setting("Loading.Security.NoLoading", true);
    // An unforced unload of the playing deck is refused the same way; a
    // forced one goes through.
    rig.app->clearLoadRefusedCountdown(0);
    EXPECT_FALSE(rig.app->unloadDeck(0, false));
    EXPECT_EQ(rig.app->loadRefusedCountdown(0), SorvaneApp::kLoadRefusedTicks);

    // Deck 1 is stopped: refusals of its own kind, no countdown.
    EXPECT_FALSE(rig.app->loadDeckTrack(1, SmartPtr<ContentEntry>(), 0));
    rig.set(MixerControl::kDirectThruSoftwareState, 1, I(1));
    EXPECT_FALSE(rig.app->loadDeckTrack(1, b, 0));
    rig.set(MixerControl::kDirectThruSoftwareState, 1, I(0));
    rig.set(MixerControl::kDeckFlavor, 1, I(2));
    rig.pump();
    EXPECT_FALSE(rig.app->loadDeckTrack(1, b, 0));
    rig.set(MixerControl::kDeckFlavor, 1, I(0));
    rig.pump();
    EXPECT_EQ(rig.app->loadRefusedCountdown(1), 0);
    EXPECT_TRUE(rig.app->loadDeckTrack(1, b, 0));
    rig.drain();
    EXPECT_EQ(rig.loadedKey(1), b->getLocationId());

    EXPECT_TRUE(rig.app->unloadDeck(0, true));
    rig.drain();
    EXPECT_EQ(rig.loadedKey(0), 0u);
}

// Every refused load says why: one warning (which the browser's status line
// shows) naming the deck and the reason; a load that takes writes none.
TEST(DeckLoading, EveryRefusedLoadSaysWhyInOneWarning)
{
    Rig rig;
    // The log open for the test, the sink on it until the end (or a failed
    // assertion's return).
    struct Watch {
        explicit Watch(const std::string& file) : open(openLogAtPath(file)) { addLogSink(&sink); }
        ~Watch()
        {
            removeLogSink(&sink);
            closeLog();
        }
        bool open;
        TestSupport::RecordingLogSink sink;
    } watch((rig.dir / "Sorvane.log").string());
    ASSERT_TRUE(watch.open);
    TestSupport::RecordingLogSink& sink = watch.sink;
    const auto refusals = [&] {
        std::vector<std::string> texts;
        for (const LogEntry& entry : sink.entries)
            if (entry.level == kLogWarning && Hcy::GP::toUtf8(entry.text).find("refused") != std::string::npos)
                texts.push_back(Hcy::GP::toUtf8(entry.text));
        sink.entries.clear();
        return texts;
    };
    const SmartPtr<ContentEntry> a = rig.wavTrack("a", 440.0);
    const SmartPtr<ContentEntry> b = rig.wavTrack("b", 660.0);
    rig.loadAndPlay(0, a);
    EXPECT_TRUE(refusals().empty());
    rig.setting("Loading.Security.NoLoading", true);

    // The mix recorder's file, as it is being written.
    const std::string folder = rig.dir.str() + "/Recordings";
    std::filesystem::create_directories(folder);
    rig.app->getSettings()->setValue("Browser.Dir.Recordings", SettingValue(Hcy::GP::pathFromNative(folder + "/")),
                                     true);
    MixRecording& recording = rig.app->mixRecording();
    recording.readSettings(*rig.app->getSettings());
    ASSERT_TRUE(recording.prepare(kRate));
    ASSERT_TRUE(recording.recorder().startStop(true, false));
    const SmartPtr<ContentEntry> being = rig.collection->lookupEntry(recording.recorder().currentEntry()->getLocationId());
    ASSERT_TRUE(being);

    const struct {
        const char* what;
        int32_t deck;
        std::function<void()> before, after;
        SmartPtr<ContentEntry> entry;
        const char* reason;
    } cases[] = {
        {"a playing deck", 0, {}, {}, b,
         "Deck A is playing (a playing deck takes no track while \"Loading.Security.NoLoading\" is on): the load "
         "into deck A is refused."},
        {"no entry", 1, {}, {}, SmartPtr<ContentEntry>(), "No track was chosen: the load into deck B is refused."},
        {"no such deck", 7, {}, {}, b, "There is no such deck: the load into deck H is refused."},
        {"the file the recorder writes", 1, {}, {}, being,
         "The mix recorder is still writing this track's file: the load into deck B is refused."},
        {"input straight through", 1, [&] { rig.set(MixerControl::kDirectThruSoftwareState, 1, I(1)); },
         [&] { rig.set(MixerControl::kDirectThruSoftwareState, 1, I(0)); }, b,
         "Deck B plays its audio input straight through (Direct Thru): the load into deck B is refused."},
        {"a live input", 1,
         [&] {
             rig.set(MixerControl::kDeckFlavor, 1, I(2));
             rig.pump();
         },
         [&] {
             rig.set(MixerControl::kDeckFlavor, 1, I(0));
             rig.pump();
         },
         b, "Deck B is a live input deck: the load into deck B is refused."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.before) c.before();
        EXPECT_FALSE(rig.app->loadDeckTrack(c.deck, c.entry, 0));
        const std::vector<std::string> said = refusals();
        ASSERT_EQ(said.size(), 1u);
        EXPECT_NE(said[0].find(c.reason), std::string::npos) << said[0];
        if (c.after) c.after();
    }
    recording.recorder().startStop(false, false);

    // What the refusals stood in the way of loads now, and says nothing.
    EXPECT_TRUE(rig.app->loadDeckTrack(1, b, 0));
    rig.drain();
    EXPECT_EQ(rig.loadedKey(1), b->getLocationId());
    EXPECT_TRUE(refusals().empty());
}

// A duplicate needs two different decks and a source with a track.
TEST(DeckLoading, ADuplicateOntoItselfOrFromAnEmptyDeckIsRefused)
{
    Rig rig;
    const SmartPtr<ContentEntry> a = rig.wavTrack("a", 440.0);
    ASSERT_TRUE(rig.app->loadDeckTrack(0, a, 0));
    rig.drain();
    const struct {
        int32_t target, source;
    } refused[] = {{0, 0}, {1, 1}, {-1, 0}, {1, -1}, {1, 2}, {0, 7}};
    for (const auto& r : refused) {
        EXPECT_FALSE(rig.app->requestDuplicate(r.target, r.source)) << r.target << " from " << r.source;
        if (r.target >= 0 && r.target < 4) {
            EXPECT_EQ(rig.app->pendingDuplicateSource(r.target), -1);
        }
    }
    rig.drain();
    EXPECT_EQ(rig.loadedKey(1), 0u);
}

// The target's load runs on the load thread: until it has finished (and the
// application has set the loaded deck's controls) the duplicate waits, block
// after block, and the target keeps its own position; then, in one block, it
// takes the source's position, tempo and play state and plays on in step.
TEST(DeckLoading, APendingDuplicateCompletesOnlyOnceTheTargetsLoadFinished)
{
    Rig rig;
    const SmartPtr<ContentEntry> a = rig.wavTrack("a", 440.0, 30.0);
    rig.loadAndPlay(0, a);
    rig.set(kTempo, 0, F(1.06f));
    rig.blocks(200);
    ASSERT_GT(rig.player(0).positionSeconds(), 0.5);

    rig.hold();
    ASSERT_TRUE(rig.app->requestDuplicate(1, 0));
    EXPECT_EQ(rig.app->pendingDuplicateSource(1), 0);
    for (int i = 0; i < 50; ++i) {
        rig.blocks(1);
        ASSERT_EQ(rig.app->pendingDuplicateSource(1), 0) << "block " << i;
    }
    EXPECT_EQ(rig.loadedKey(1), 0u);
    EXPECT_EQ(rig.value(kDeckPlay, 1).toInt(), 0);
    rig.release();
    rig.drain();
    ASSERT_EQ(rig.loadedKey(1), a->getLocationId());

    ASSERT_TRUE(rig.duplicateDone(1));
    EXPECT_EQ(rig.value(kDeckPlay, 1).toInt(), 1);
    EXPECT_FLOAT_EQ(float(rig.value(kTempo, 1).toDouble()), 1.06f);
    rig.blocks(20);
    EXPECT_NEAR(rig.player(1).positionSeconds(), rig.player(0).positionSeconds(), 1e-6);
}

// The next entry of the list that another deck holds already: with
// "Loading.Security.DuplicateWhenLoadingSameTrack" on, that deck is
// duplicated (its position taken over); off, the track loads from its
// start.
TEST(DeckLoading, TheNextListEntryOnAnotherDeckDuplicatesThatDeckWhenSetTo)
{
    for (const bool duplicate : {true, false}) {
        SCOPED_TRACE(duplicate ? "duplicate" : "load");
        Rig rig;
        const SmartPtr<ContentEntry> a = rig.wavTrack("a", 440.0, 30.0);
        const SmartPtr<ContentList> list = rig.collection->createList(ContentListTypePlain, u"Set", false, {});
        ASSERT_TRUE(list);
        list->insertEntry(a, -1, false, false, nullptr, 0);
        rig.pump();
        rig.app->setActiveListAccessor(rig.app->createListAccessor(list));
        rig.setting("Loading.Security.DuplicateWhenLoadingSameTrack", duplicate);

        rig.loadAndPlay(0, a);
        rig.blocks(300);
        ASSERT_TRUE(rig.app->loadNextEntry(1));
        EXPECT_EQ(rig.app->pendingDuplicateSource(1), duplicate ? 0 : -1);
        rig.drain();
        ASSERT_TRUE(rig.duplicateDone(1));
        rig.blocks(2);
        EXPECT_EQ(rig.loadedKey(1), a->getLocationId());
        if (duplicate) {
            EXPECT_NEAR(rig.player(1).positionSeconds(), rig.player(0).positionSeconds(), 1e-6);
            EXPECT_EQ(rig.value(kDeckPlay, 1).toInt(), 1);
        } else {
            EXPECT_LT(rig.player(1).positionSeconds(), 0.01);
            EXPECT_EQ(rig.value(kDeckPlay, 1).toInt(), 0);
        }
    }
}

// The file the mix recorder is writing grows while the deck would read it:
// no deck and no preview takes it, any other file loads.
TEST(DeckLoading, TheEntryTheRecorderWritesCannotBeLoaded)
{
    Rig rig;
    const std::string folder = rig.dir.str() + "/Recordings";
    std::filesystem::create_directories(folder);
    rig.app->getSettings()->setValue("Browser.Dir.Recordings", SettingValue(Hcy::GP::pathFromNative(folder + "/")),
                                     true);
    MixRecording& recording = rig.app->mixRecording();
    recording.readSettings(*rig.app->getSettings());
    ASSERT_TRUE(recording.prepare(kRate));
    ASSERT_TRUE(recording.recorder().startStop(true, false));
    // The recorder enters its file into the collection as it starts it.
    const SmartPtr<ContentEntryTrack> recorded = recording.recorder().currentEntry();
    ASSERT_TRUE(recorded);
    const SmartPtr<ContentEntry> being = rig.collection->lookupEntry(recorded->getLocationId());
    ASSERT_TRUE(being);
    const SmartPtr<ContentEntry> other = rig.wavTrack("other", 440.0);

    EXPECT_FALSE(rig.app->isEntryLoadable(being));
    EXPECT_TRUE(rig.app->isEntryLoadable(other));
    EXPECT_FALSE(rig.app->loadDeckTrack(0, being, 0));
    EXPECT_FALSE(rig.app->loadPreview(being));
    EXPECT_TRUE(rig.app->loadDeckTrack(0, other, 0));
    rig.drain();
    EXPECT_EQ(rig.loadedKey(0), other->getLocationId());

    recording.recorder().startStop(false, false);
    EXPECT_TRUE(rig.app->isEntryLoadable(being)) << "a finished recording is a track like any other";
}

// The preview player is the deck after the last: it loads through the same
// path (and plays on load), and unloads without the playing-deck guard.
TEST(DeckLoading, ThePreviewLoadsAndUnloads)
{
    Rig rig;
    const SmartPtr<ContentEntry> a = rig.wavTrack("a", 440.0);
    ASSERT_TRUE(rig.app->loadPreview(a));
    rig.drain();
    ASSERT_TRUE(rig.app->getPreviewEntry());
    EXPECT_EQ(rig.app->getPreviewEntry()->getLocationId(), a->getLocationId());
    EXPECT_FALSE(rig.app->isEntryOnDeck(a)) << "the preview is no deck";
    ASSERT_TRUE(rig.playUntilAudible(rig.app->previewDeck()));

    EXPECT_TRUE(rig.app->unloadDeck(rig.app->previewDeck(), false));
    rig.drain();
    EXPECT_FALSE(rig.app->getPreviewEntry());
}

// After a load the deck is stopped and shows the track's BPM, BPM quality
// and BPM lock; "Is Deck Loaded" goes back to 0 when the deck unloads.
TEST(DeckLoading, AFinishedLoadSetsTheDecksTrackControls)
{
    Rig rig;
    const SmartPtr<ContentEntry> a = rig.wavTrack("a", 440.0, 10.0, 128.0f);
    a->asTrack()->setBpmLocked(true);
    ASSERT_TRUE(rig.collection->commitChange(a, 0));
    rig.set(MixerControl::kPlayPause, 2, I(1));
    rig.pump();
    ASSERT_TRUE(rig.app->loadDeckTrack(2, a, 0));
    rig.drain();
    EXPECT_TRUE(rig.app->isEntryOnDeck(a));
    EXPECT_EQ(rig.value(MixerControl::kPlayPause, 2).toInt(), 0);
    EXPECT_FLOAT_EQ(float(rig.value(AppControls::kBpm, 2).toDouble()), 128.0f);
    EXPECT_EQ(rig.value(AppControls::kLockBpm, 2).toInt(), 1);

    rig.set(2591, 2, I(1));
    rig.pump();
    EXPECT_TRUE(rig.app->unloadDeck(2, false));
    rig.pump();
    EXPECT_EQ(rig.value(2591, 2).toInt(), 0);
}

// The decks' listeners (the engine's list, where the load results go too)
// hear of every unload the application queues: on the thread that asked for
// it, before "Is Deck Loaded" goes back to 0. A refused unload tells no one,
// nor does one while the application shuts down; a listener taken off the
// list hears nothing more.
TEST(DeckLoading, DeckListenersHearOfUnloads)
{
    struct Listener : MixerDeckSink {
        explicit Listener(Rig& rig) : rig(rig) {}
        void deckUnloaded(int32_t deck) override
        {
            const int32_t loaded = deck < rig.app->deckCount() ? rig.value(2591, deck).toInt() : -1;
            heard.push_back({deck, loaded, std::this_thread::get_id()});
        }
        struct Notice {
            int32_t deck;
            int32_t isDeckLoaded; // as the notice found it; -1 for the preview
            std::thread::id thread;
        };
        Rig& rig;
        std::vector<Notice> heard;
    };
    Rig rig;
    Listener listener(rig);
    Listener other(rig);
    rig.app->addMixerDeckSink(&listener);
    rig.app->addMixerDeckSink(&other);
    const SmartPtr<ContentEntry> a = rig.wavTrack("a", 440.0);
    rig.loadAndPlay(0, a);
    ASSERT_TRUE(rig.app->loadDeckTrack(2, a, 0));
    ASSERT_TRUE(rig.app->loadPreview(a));
    rig.drain();
    rig.set(2591, 2, I(1));
    rig.pump();

    // A load unloads the deck first: that is told too.
    ASSERT_FALSE(listener.heard.empty());
    EXPECT_EQ(listener.heard.back().deck, 2);
    listener.heard.clear();
    other.heard.clear();

    rig.setting("Loading.Security.NoLoading", true);
    EXPECT_FALSE(rig.app->unloadDeck(0, false));
    EXPECT_TRUE(listener.heard.empty()) << "a refused unload";

    EXPECT_TRUE(rig.app->unloadDeck(2, false));
    ASSERT_EQ(listener.heard.size(), 1u);
    EXPECT_EQ(listener.heard[0].deck, 2);
    EXPECT_EQ(listener.heard[0].isDeckLoaded, 1) << "told before the deck's loaded state goes";
    EXPECT_EQ(listener.heard[0].thread, std::this_thread::get_id());
    EXPECT_EQ(rig.value(2591, 2).toInt(), 0);
    EXPECT_EQ(other.heard.size(), 1u) << "every listener";

    EXPECT_TRUE(rig.app->unloadPreviewDeck());
    ASSERT_EQ(listener.heard.size(), 2u);
    EXPECT_EQ(listener.heard[1].deck, rig.app->previewDeck());

    rig.app->removeMixerDeckSink(&other);
    listener.heard.clear();
    rig.app->unloadAllDecks();
    ASSERT_EQ(listener.heard.size(), size_t(rig.app->deckCount())) << "forced: the playing deck too";
    for (int32_t d = 0; d < rig.app->deckCount(); ++d) EXPECT_EQ(listener.heard[size_t(d)].deck, d);
    EXPECT_EQ(other.heard.size(), 2u) << "taken off the list";
    rig.drain();

    // Shutting down: the decks go without a word, and keep their state.
    ASSERT_TRUE(rig.app->loadDeckTrack(1, a, 0));
    rig.drain();
    rig.set(2591, 1, I(1));
    rig.pump();
    listener.heard.clear();
    rig.app->markQuit();
    EXPECT_TRUE(rig.app->unloadDeck(1, true));
    EXPECT_TRUE(listener.heard.empty());
    EXPECT_EQ(rig.value(2591, 1).toInt(), 1);
    rig.drain();
    rig.app->removeMixerDeckSink(&listener);
}

// A temporary track (one the program keeps no books on) loads like any
// other, but its load neither updates and commits its analysis-file flags
// nor queues its analysis; a track of the collection gets both.
TEST(DeckLoading, ATemporaryTrackLoadsWithoutBookkeeping)
{
    Rig rig;
    rig.setting("BackgroundThread.AutoAnalyzeOnLoad", true);
    rig.app->readLoadingOptions();
    const SmartPtr<ContentEntry> stored = rig.wavTrack("stored", 440.0, 5.0);
    const SmartPtr<ContentEntry> scratch = rig.wavTrack("scratch", 660.0, 5.0);
    scratch->asTrack()->setTemporary(true);
    EXPECT_TRUE(scratch->clone()->asTrack()->isTemporary()) << "a clone is temporary too";
    Scheduler* scheduler = rig.app->getScheduler();
    ASSERT_NE(scheduler, nullptr);
    ASSERT_FALSE(scheduler->isRunning()) << "jobs stay queued for the test to read";
    const auto stripeTested = [](const SmartPtr<ContentEntry>& e) {
        return (e->asTrack()->getEntryFlags() & ContentEntryTrack::kEntryStripeTested) != 0;
    };

    for (const auto& [entry, books] : {std::pair{stored, true}, std::pair{scratch, false}}) {
        SCOPED_TRACE(books ? "collection track" : "temporary track");
        ASSERT_FALSE(stripeTested(entry));
        ASSERT_TRUE(rig.app->loadDeckTrack(books ? 0 : 1, entry, 0));
        rig.drain();
        EXPECT_EQ(rig.loadedKey(books ? 0 : 1), entry->getLocationId()) << "loaded either way";
        EXPECT_EQ(stripeTested(entry), books);
        EXPECT_EQ(stripeTested(rig.collection->lookupEntry(entry->getLocationId())), books);
        EXPECT_EQ(scheduler->hasJob(entry, JobKind::Analyze), books);
    }
    scheduler->clear();
}

} // namespace

namespace {

// A position of the collection's main list loads that row (the main list
// becomes the one "Load Next" and "Load Prev" walk); "Load Prev" then takes
// the row before it.
TEST(DeckLoading, AListPositionLoadsItsRowAndLoadPrevTheOneBefore)
{
    Rig rig;
    for (const char* name : {"a", "b", "c"}) rig.wavTrack(name, 440.0, 5.0);
    createStandardLists(*rig.collection);
    rig.pump();
    const SmartPtr<ContentList> main = rig.collection->getListByName(u"$COLLECTION");
    ASSERT_TRUE(main);
    const std::vector<uint32_t> rows = CollectionTest::rowIdsOf(*main);
    ASSERT_EQ(rows.size(), 3u);

    ASSERT_TRUE(rig.app->loadListEntry(3, 1));
    rig.drain();
    EXPECT_EQ(rig.loadedKey(3), rows[1]);
    ASSERT_TRUE(rig.app->loadPreviousEntry(3));
    rig.drain();
    EXPECT_EQ(rig.loadedKey(3), rows[0]);
    EXPECT_FALSE(rig.app->loadListEntry(3, 7)) << "no such row";
}

} // namespace

namespace {

// The mixer deck lowers its loading flag before the application's after-load
// step has stopped the deck and set its controls: a duplicate completed in
// between would be stopped again by that step. It waits for the step.
TEST(DeckLoading, ADuplicateWaitsForTheAfterLoadStepToo)
{
    Rig rig;
    const SmartPtr<ContentEntry> a = rig.wavTrack("a", 440.0, 30.0);
    rig.loadAndPlay(0, a);
    std::promise<void> gate;
    std::shared_future<void> open = gate.get_future().share();
    std::atomic<bool> inStep{false};
    rig.app->beforeDeckLoaded = [&](int32_t deck) {
        if (deck != 1) return;
        inStep = true;
        open.wait();
    };
    ASSERT_TRUE(rig.app->requestDuplicate(1, 0));
    ASSERT_TRUE(rig.blocksUntil([&] { return inStep.load() && !rig.mixer().isLoading(1); }));
    EXPECT_FALSE(rig.blocksUntil([&] { return rig.app->pendingDuplicateSource(1) == -1; }, 100));
    gate.set_value();
    rig.drain();
    rig.app->beforeDeckLoaded = nullptr;
    ASSERT_TRUE(rig.duplicateDone(1));
    rig.blocks(4);
    EXPECT_EQ(rig.value(kDeckPlay, 1).toInt(), 1) << "still playing after the load's own step";
    EXPECT_NEAR(rig.player(1).positionSeconds(), rig.player(0).positionSeconds(), 1e-6);
}

} // namespace

namespace {

// The source takes another track while the target still loads its old one:
// the duplicate is dropped rather than give the target a position in a track
// it does not hold.
TEST(DeckLoading, ADuplicateWhoseSourceChangedTrackMeanwhileIsDropped)
{
    Rig rig;
    const SmartPtr<ContentEntry> a = rig.wavTrack("a", 440.0, 30.0);
    const SmartPtr<ContentEntry> b = rig.wavTrack("b", 660.0, 30.0);
    rig.loadAndPlay(0, a);
    rig.blocks(300);
    rig.hold();
    ASSERT_TRUE(rig.app->requestDuplicate(1, 0));
    rig.setting("Loading.Security.NoLoading", false);
    ASSERT_TRUE(rig.app->loadDeckTrack(0, b, 0));
    rig.release();
    rig.drain();
    ASSERT_EQ(rig.loadedKey(0), b->getLocationId());
    ASSERT_EQ(rig.loadedKey(1), a->getLocationId());
    ASSERT_TRUE(rig.duplicateDone(1));
    rig.blocks(4);
    EXPECT_EQ(rig.value(kDeckPlay, 1).toInt(), 0);
    EXPECT_LT(rig.player(1).positionSeconds(), 0.01);
}

} // namespace

namespace {

// A sample slot takes a track only while its deck shows the sample deck;
// closing down unloads every deck, a playing one too.
TEST(DeckLoading, SampleSlotsAndUnloadingEveryDeck)
{
    Rig rig;
    const SmartPtr<ContentEntry> a = rig.wavTrack("a", 440.0, 5.0);
    const SmartPtr<ContentEntry> b = rig.wavTrack("b", 660.0, 5.0);
    EXPECT_FALSE(rig.app->loadIntoSampleSlot(2, 1, a)) << "deck C shows its track deck";
    rig.set(MixerControl::kDeckFlavor, 2, I(1));
    rig.pump();
    rig.blocks(2);
    EXPECT_TRUE(rig.app->loadIntoSampleSlot(2, 1, a));
    EXPECT_FALSE(rig.app->loadIntoSampleSlot(2, 4, a)) << "four slots a deck";
    rig.drain();
    rig.set(MixerControl::kDeckFlavor, 2, I(0));
    rig.pump();
    rig.blocks(2);

    rig.loadAndPlay(0, a);
    ASSERT_TRUE(rig.app->loadDeckTrack(1, b, 0));
    rig.drain();
    rig.app->unloadAllDecks();
    rig.drain();
    EXPECT_EQ(rig.loadedKey(0), 0u);
    EXPECT_EQ(rig.loadedKey(1), 0u);
}

} // namespace
