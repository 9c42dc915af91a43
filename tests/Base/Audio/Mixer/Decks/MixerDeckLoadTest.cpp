// Loads into the decks and the preview through the mixer deck: the checks on
// the caller's thread, the job on the load thread (the entry resolved again
// by its key), the loading bytes, the listeners and the engine's after-load
// step, and the recording render that waits for loads.
#include "Base/Audio/Mixer/Decks/DeckChannelParts.h"

#include "tests/Base/Audio/Mixer/Decks/MixerDeckChannelsRig.h"
#include "tests/Base/Audio/Mixer/Decks/SampleSlotRig.h"
#include "Base/Audio/Mixer/EngineControlIds.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/Eventually.h"
#include "libs/gp/Registry.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

namespace MixerDeckLoadTests {

using DecksTest::FakePlayer;
using DecksTest::playerOf;
using DecksTest::Rig;
using TestSupport::eventually;

// What the mixer deck's listeners heard (load thread).
struct Heard : MixerDeckSink {
    void loadSucceeded(int32_t slot, ContentEntry* entry) override { add(true, slot, entry); }
    void loadFailed(int32_t slot, ContentEntry* entry) override { add(false, slot, entry); }
    void add(bool ok, int32_t slot, ContentEntry* entry)
    {
        std::lock_guard<std::mutex> hold(lock);
        calls.push_back({ok, slot, entry ? entry->getLocationId() : 0u});
    }
    struct Call {
        bool ok;
        int32_t slot;
        uint32_t key;
        bool operator==(const Call&) const = default;
    };
    std::vector<Call> snapshot()
    {
        std::lock_guard<std::mutex> hold(lock);
        return calls;
    }
    std::mutex lock;
    std::vector<Call> calls;
};

// The log at trace verbosity, captured (the verbosity is read from the
// registry when the log opens).
struct TraceLog {
    TraceLog()
    {
        Hcy::GP::setUserStoreFolder((dir / "user").string());
        Hcy::GP::setMachineStoreFolder((dir / "machine").string());
        Hcy::GP::Registry::open("Software\\Halcyra\\SorvaneTest", "Software\\Halcyra\\SorvaneTest");
        EXPECT_TRUE(Hcy::GP::Registry::writeNumber("Log.Verbosity", 3, 0));
        log = std::make_unique<TestSupport::LogCapture>();
    }
    ~TraceLog()
    {
        log.reset();
        Hcy::GP::Registry::close();
        Hcy::GP::setUserStoreFolder("");
        Hcy::GP::setMachineStoreFolder("");
    }
    TestSupport::TempDir dir;
    std::unique_ptr<TestSupport::LogCapture> log;
};

// A rig whose engine owns a collection of stored tracks, with a listener on
// the mixer deck and a way to hold the load thread.
struct LoadRig : Rig {
    LoadRig()
    {
        engine.collection = ContentCollectionMgr::create(nullptr, false);
        deck().addSink(&heard);
    }
    ~LoadRig() { deck().removeSink(&heard); }

    // A track committed to the collection; the live entry.
    SmartPtr<ContentEntry> stored(const char16_t* path, const char16_t* title)
    {
        SmartPtr<ContentEntry> made;
        createContentEntryOfKind(made, nullptr, ContentEntryTypeTrack, engine.collection->getCollection(),
                                 Hcy::GP::FileName(path));
        made->asTrack()->setTitle(title);
        EXPECT_TRUE(engine.collection->commitChange(made, 0));
        return engine.collection->lookupEntry(made->getLocationId());
    }
    // The load thread waits in a job until release() (jobs run in order).
    void hold()
    {
        gate = std::promise<void>();
        std::shared_future<void> open = gate.get_future().share();
        deck().loadThread().post([open] { open.wait(); });
    }
    void release() { gate.set_value(); }
    // Every job queued so far has run.
    void drain()
    {
        std::promise<void> done;
        std::future<void> ran = done.get_future();
        deck().loadThread().post([&done] { done.set_value(); });
        ASSERT_EQ(ran.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    }

    Heard heard;
    std::promise<void> gate;
};

TEST(MixerDeckLoad, ADeckLoadsOnTheLoadThreadWithItsLoadingByteSetUntilTheJobEnds)
{
    LoadRig rig;
    TraceLog trace;
    SmartPtr<ContentEntry> track = rig.stored(u"/music/one.wav", u"One");
    const uint32_t key = track->getLocationId();

    rig.hold();
    ASSERT_TRUE(rig.deck().loadIntoDeck(2, track.get()));
    EXPECT_TRUE(rig.deck().isLoading(2));
    EXPECT_TRUE(rig.deck().isAnyDeckLoading());
    EXPECT_EQ(playerOf(*rig.channel(2).getTrackDeck()).loads, 0); // nothing on the caller's thread
    rig.release();
    rig.drain();

    EXPECT_FALSE(rig.deck().isLoading(2));
    EXPECT_EQ(playerOf(*rig.channel(2).getTrackDeck()).loadedKey, key);
    EXPECT_EQ(rig.channel(2).getTrackDeck()->getLoadedKey(), key);
    EXPECT_EQ(rig.heard.snapshot(), (std::vector<Heard::Call>{{true, 2, key}}));
    EXPECT_EQ(rig.engine.deckLoaded[2].load(), 1);
    EXPECT_EQ(trace.log->count("TRC: Execute load Deck: One"), 1u);
}

TEST(MixerDeckLoad, AFailedLoadIsHeardAsFailedAndStillEndsTheLoadAndTellsTheEngine)
{
    LoadRig rig;
    SmartPtr<ContentEntry> track = rig.stored(u"/music/broken.wav", u"Broken");
    playerOf(*rig.channel(1).getTrackDeck()).loadResult = 1;
    ASSERT_TRUE(rig.deck().loadIntoDeck(1, track.get()));
    rig.drain();
    EXPECT_FALSE(rig.deck().isLoading(1));
    EXPECT_EQ(rig.heard.snapshot(), (std::vector<Heard::Call>{{false, 1, track->getLocationId()}}));
    EXPECT_EQ(rig.engine.deckLoaded[1].load(), 1);
}

TEST(MixerDeckLoad, ThePreviewLoadSetsAndClearsItsOwnByteAndRunsTheAfterLoadStepForFour)
{
    LoadRig rig;
    SmartPtr<ContentEntry> track = rig.stored(u"/music/pre.wav", u"Pre");
    rig.hold();
    ASSERT_TRUE(rig.deck().loadIntoPreview(track.get()));
    EXPECT_TRUE(rig.deck().isLoading(MixerDeck::kPreviewIndex));
    // The preview is not one of the decks: the recording render goes on.
    EXPECT_FALSE(rig.deck().isAnyDeckLoading());
    rig.release();
    rig.drain();
    EXPECT_FALSE(rig.deck().isLoading(MixerDeck::kPreviewIndex));
    EXPECT_EQ(rig.engine.deckLoaded[MixerDeck::kPreviewIndex].load(), 1);
    EXPECT_EQ(playerOf(*rig.channel(MixerDeck::kPreviewIndex).getTrackDeck()).loads, 1);
}

TEST(MixerDeckLoad, AnEntryDeletedBeforeTheJobRunsIsLoggedAndLeavesTheDeckAsItWas)
{
    LoadRig rig;
    TestSupport::LogCapture log;
    SmartPtr<ContentEntry> track = rig.stored(u"/music/gone.wav", u"Gone");
    rig.hold();
    ASSERT_TRUE(rig.deck().loadIntoDeck(0, track.get()));
    ASSERT_TRUE(rig.engine.collection->removeEntry(track->getLocationId()));
    rig.release();
    rig.drain();
    EXPECT_EQ(log.count("WARNING: Error loading track (!pEntry)."), 1u);
    EXPECT_FALSE(rig.deck().isLoading(0));
    EXPECT_EQ(playerOf(*rig.channel(0).getTrackDeck()).loads, 0);
    EXPECT_TRUE(rig.heard.snapshot().empty()); // listeners hear only of entries found
    EXPECT_EQ(rig.engine.deckLoaded[0].load(), 0);
}

TEST(MixerDeckLoad, RefusalsQueueNothingAndLeaveEveryLoadingByteClear)
{
    LoadRig rig;
    SmartPtr<ContentEntry> track = rig.stored(u"/music/ok.wav", u"Ok");
    SmartPtr<ContentEntry> folder;
    createContentEntryOfKind(folder, nullptr, ContentEntryTypeDir, rig.engine.collection->getCollection(),
                             Hcy::GP::FileName(u"/music/"));
    // Made but never referenced: its count is 0, as for an entry being
    // destroyed, so no live reference can be taken.
    ContentEntry* unreferenced = createContentEntry(nullptr, ContentEntryTypeTrack,
                                                    rig.engine.collection->getCollection(),
                                                    Hcy::GP::FileName(u"/music/dying.wav"));
    MixerDeckTest::ToneChannel stranger(u"Other");

    struct Case {
        const char* what;
        std::function<bool()> load;
    } cases[] = {
        {"null entry", [&] { return rig.deck().loadTrack(&rig.channel(0), nullptr, nullptr); }},
        {"entry being destroyed", [&] { return rig.deck().loadTrack(&rig.channel(0), nullptr, unreferenced); }},
        {"not a track", [&] { return rig.deck().loadTrack(&rig.channel(0), nullptr, folder.get()); }},
        {"null channel", [&] { return rig.deck().loadTrack(nullptr, nullptr, track.get()); }},
        {"another mixer deck's channel", [&] { return rig.deck().loadTrack(&stranger, nullptr, track.get()); }},
        {"deck index 4 (the preview is not a deck)", [&] { return rig.deck().loadIntoDeck(4, track.get()); }},
        {"deck index -1", [&] { return rig.deck().loadIntoDeck(-1, track.get()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(c.load());
        for (int32_t i = 0; i < MixerDeck::kSlotCount; ++i) EXPECT_FALSE(rig.deck().isLoading(i));
    }
    rig.drain();
    EXPECT_TRUE(rig.heard.snapshot().empty());
    for (int32_t i = 0; i < MixerDeck::kSlotCount; ++i) EXPECT_EQ(rig.engine.deckLoaded[size_t(i)].load(), 0);
    delete unreferenced;
}

// A refused load into a channel without a track deck once left its loading
// byte set for good, so the recording render stayed silent from then on.
TEST(MixerDeckLoad, AChannelWithoutATrackDeckIsRefusedWithoutSettingItsLoadingByte)
{
    MixerDeckTest::DeckRig rig;
    SmartPtr<ContentCollectionMgr> manager = ContentCollectionMgr::create(nullptr, false);
    SmartPtr<ContentEntry> track;
    createContentEntryOfKind(track, nullptr, ContentEntryTypeTrack, manager->getCollection(),
                             Hcy::GP::FileName(u"/music/t.wav"));
    rig.channel(1).withTrackDeck = false;
    EXPECT_FALSE(rig.deck().loadIntoDeck(1, track.get()));
    EXPECT_FALSE(rig.deck().isLoading(1));

    AudioWavePair block;
    rig.engine.processRecordingBlock(block);
    EXPECT_EQ(block.frames(), 128u);
}

TEST(MixerDeckLoad, JobsRunInTheOrderQueuedAndAnUnloadAlsoSyncsTheMasterAgain)
{
    LoadRig rig;
    SmartPtr<ContentEntry> a = rig.stored(u"/music/a.wav", u"A");
    SmartPtr<ContentEntry> b = rig.stored(u"/music/b.wav", u"B");
    rig.hold();
    ASSERT_TRUE(rig.deck().loadIntoDeck(3, a.get()));
    ASSERT_TRUE(rig.deck().loadIntoDeck(3, b.get()));
    ASSERT_TRUE(rig.deck().unloadDeck(3));
    ASSERT_TRUE(rig.deck().loadIntoDeck(0, a.get()));
    const int syncsBefore = rig.engine.masterSyncs.load();
    rig.release();
    rig.drain();
    EXPECT_EQ(rig.heard.snapshot(), (std::vector<Heard::Call>{{true, 3, a->getLocationId()},
                                                               {true, 3, b->getLocationId()},
                                                               {true, 0, a->getLocationId()}}));
    FakePlayer& three = playerOf(*rig.channel(3).getTrackDeck());
    EXPECT_EQ(three.loads, 2);
    EXPECT_FALSE(three.hasStream()); // the unload came after both loads
    EXPECT_EQ(rig.channel(3).getTrackDeck()->getLoadedKey(), 0u);
    EXPECT_GE(rig.engine.masterSyncs.load(), syncsBefore + 1);
    EXPECT_TRUE(rig.channel(0).getTrackDeck()->hasContent());
    EXPECT_FALSE(rig.deck().unloadDeck(7));
}

TEST(MixerDeckLoad, TheRecordingRenderIsEmptyWhileADeckLoadsAndOneRecordBusBlockOtherwise)
{
    LoadRig rig;
    AudioWavePair block;
    rig.engine.processRecordingBlock(block);
    EXPECT_EQ(block.frames(), 128u);
    EXPECT_EQ(block.sampleRate(), 44100);

    for (int32_t deck = 0; deck < MixerDeck::kChannelCount; ++deck) {
        SCOPED_TRACE(deck);
        rig.deck().setLoading(deck, true);
        rig.engine.processRecordingBlock(block);
        EXPECT_EQ(block.frames(), 0u);
        rig.deck().setLoading(deck, false);
    }
    rig.deck().setLoading(MixerDeck::kPreviewIndex, true);
    rig.engine.processRecordingBlock(block);
    EXPECT_EQ(block.frames(), 128u);
    rig.deck().setLoading(MixerDeck::kPreviewIndex, false);

    // A loaded deck playing into the mix reaches the record bus.
    SmartPtr<ContentEntry> track = rig.stored(u"/music/rec.wav", u"Rec");
    ASSERT_TRUE(rig.deck().loadIntoDeck(0, track.get()));
    rig.drain();
    rig.engine.getControls()->control(EngineControl::kVolumeFader)->setValue(0, ControlValue::fromFloat(1.0f), true);
    rig.channel(0).getTrackDeck()->setControlValue(MappedCommand::kDeckPlay, DecksTest::I(1));
    float loudest = 0.0f;
    for (int i = 0; i < 8; ++i) {
        rig.engine.processRecordingBlock(block);
        ASSERT_EQ(block.frames(), 128u);
        loudest = std::max(loudest, MixerDeckTest::peak(block));
    }
    EXPECT_GT(loudest, 0.0f);
}

// The controls the browser and the application register, which the load
// commands set.
struct CommandRig : LoadRig {
    CommandRig()
    {
        ControlManager& c = *engine.getControls();
        using namespace EngineControl;
        c.addControl(ControlManager::kUIList, u"Load Selected", kLoadSelected, 4, 2, DecksTest::I(0),
                     DecksTest::I(1), DecksTest::I(0));
        c.addControl(ControlManager::kUIList, u"Preview Load Selected", kPreviewLoadSelected, 1, 2,
                     DecksTest::I(0), DecksTest::I(1), DecksTest::I(0));
        c.addControl(ControlManager::kUIList, u"Forced Load Next", kForcedLoadNext, 4, 2, DecksTest::I(0),
                     DecksTest::I(1), DecksTest::I(0));
        c.prepareUpdateLists();
    }
    int32_t value(int32_t id, int32_t channel)
    {
        return engine.getControls()->control(id)->currentValue(channel).toInt();
    }
    void fire(int32_t channel, int32_t command)
    {
        Rig::channel(channel).setControlValue(command, DecksTest::I(1));
    }
    // One engine block and one pass of the GUI list, where the mapped
    // commands' handlers run (both held to the audio thread's rules).
    void pass()
    {
        block();
        engine.getControls()->updateControls(ControlManager::kUIList);
    }
};

TEST(MixerDeckLoadCommands, TheDeckCommandsOnlyQueueARequestOnTheAudioThreadAndTheLoadThreadCarriesThemOut)
{
    CommandRig rig;
    SmartPtr<ContentEntry> track = rig.stored(u"/music/cmd.wav", u"Cmd");
    ASSERT_TRUE(rig.deck().loadIntoDeck(0, track.get()));
    rig.drain();
    ASSERT_TRUE(rig.channel(0).getTrackDeck()->hasContent());
    const int syncsBefore = rig.engine.masterSyncs.load();

    rig.pass(); // first use of every path
    rig.fire(2, MappedCommand::kDeckLoadFromList);
    rig.fire(MixerDeck::kPreviewIndex, MappedCommand::kDeckLoadFromList);
    rig.fire(1, MappedCommand::kDeckLoadNextTrack);
    rig.fire(0, MappedCommand::kDeckUnload);
    {
        TestSupport::AllocationCounter audio;
        rig.pass();
        EXPECT_TRUE(audio.realTimeSafe());
    }
    using namespace EngineControl;
    EXPECT_TRUE(eventually([&] {
        return rig.value(kLoadSelected, 2) == 1 && rig.value(kPreviewLoadSelected, 0) == 1 &&
               rig.value(kForcedLoadNext, 1) == 1 && !rig.channel(0).getTrackDeck()->hasContent();
    }));
    for (int32_t i : {0, 1, 3}) EXPECT_EQ(rig.value(kLoadSelected, i), 0) << i;
    for (int32_t i : {0, 2, 3}) EXPECT_EQ(rig.value(kForcedLoadNext, i), 0) << i;
    EXPECT_TRUE(eventually([&] { return rig.engine.masterSyncs.load() >= syncsBefore + 1; }));
    EXPECT_EQ(rig.deck().loadThread().droppedRequests(), 0u);
}

TEST(MixerDeckLoadCommands, ARequestFromAnOwnerThatIsNoChannelOfThisMixerDeckChangesNothing)
{
    CommandRig rig;
    MixerDeckTest::ToneChannel stranger(u"Other");
    const int syncsBefore = rig.engine.masterSyncs.load();
    for (LoadRequestKind kind : {LoadRequestKind::ListLoad, LoadRequestKind::LoadNext, LoadRequestKind::Unload}) {
        LoadRequest request;
        request.kind = kind;
        request.requester = &stranger.controllable();
        rig.deck().loadThread().post([&rig, request] { rig.deck().executeLoadRequest(request); });
    }
    rig.drain();
    using namespace EngineControl;
    for (int32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(rig.value(kLoadSelected, i), 0);
        EXPECT_EQ(rig.value(kForcedLoadNext, i), 0);
    }
    EXPECT_EQ(rig.value(kPreviewLoadSelected, 0), 0);
    EXPECT_EQ(rig.engine.masterSyncs.load(), syncsBefore);
}

// Commands keep arriving from the audio thread while the load thread is
// busy with files: the audio thread neither allocates nor waits, and every
// command of a burst as large as the request pool reaches the load thread.
TEST(MixerDeckLoadCommands, ABurstOfCommandsFromTheAudioThreadAllocatesNothingAndLosesNothing)
{
    CommandRig rig;
    TestSupport::TempDir dir;
    const std::string path = (dir / "busy.bin").string();
    std::atomic<bool> stop{false};
    std::atomic<int> filesOpened{0};
    std::promise<void> busy;
    std::future<void> busyNow = busy.get_future();
    // The load thread opens, writes and reads files until told to stop.
    rig.deck().loadThread().post([&] {
        std::vector<char> bytes(1 << 16, 'x');
        bool told = false;
        while (!stop.load()) {
            std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
            std::ifstream(path, std::ios::binary).read(bytes.data(), std::streamsize(bytes.size()));
            filesOpened.fetch_add(1);
            if (!told) {
                told = true;
                busy.set_value();
            }
        }
    });
    busyNow.wait();
    rig.pass(); // first use of every path
    const int syncsBefore = rig.engine.masterSyncs.load();
    MappedControlValue& unload = *rig.channel(3).findValue(MappedCommand::kDeckUnload);
    constexpr int kBurst = 1000;
    static_assert(kBurst <= LoadThread::kRequestNodes);
    {
        TestSupport::AllocationCounter audio;
        for (int i = 0; i < kBurst; ++i) rig.deck().requestUnload(unload);
        rig.fire(2, MappedCommand::kDeckLoadFromList);
        rig.pass();
        EXPECT_TRUE(audio.realTimeSafe());
    }
    stop.store(true);
    EXPECT_GT(filesOpened.load(), 0);
    EXPECT_TRUE(eventually([&] { return rig.engine.masterSyncs.load() == syncsBefore + kBurst; }));
    EXPECT_TRUE(eventually([&] { return rig.value(EngineControl::kLoadSelected, 2) == 1; }));
    EXPECT_EQ(rig.deck().loadThread().droppedRequests(), 0u);
}

// ---- sample slots ----

// A load rig whose four deck channels have a sample deck of four test slots.
struct SlotRig : LoadRig {
    SlotRig() : sampleDecks(SampleSlotTest::addSampleDecks(deck(), *engine.getControls())) {}
    SampleSlotTest::TestSlot& slot(int32_t index)
    {
        return *sampleDecks[size_t(index / 4)]->slots[size_t(index % 4)];
    }
    std::array<std::shared_ptr<SampleSlotTest::TestSampleDeck>, 4> sampleDecks;
};

TEST(MixerDeckSlotLoad, ASlotTakesTracksUpToFortyEightSecondsOrWithoutAStoredPlayTime)
{
    struct Case {
        int32_t playTime;
        bool loads;
    };
    for (const Case c : {Case{48, true}, Case{49, false}, Case{-1, true}, Case{0, true}, Case{600, false}}) {
        SCOPED_TRACE(c.playTime);
        SlotRig rig;
        TestSupport::LogCapture log;
        SmartPtr<ContentEntry> track = rig.stored(u"/music/loop.wav", u"Loop");
        track->asTrack()->setPlayTime(c.playTime);
        rig.channel(1).setDeckType(MixerDeckChannel::SampleDeckType);

        rig.hold();
        EXPECT_EQ(rig.deck().loadIntoSampleSlot(5, track.get()), c.loads);
        EXPECT_EQ(rig.deck().isLoading(1), c.loads);
        rig.release();
        rig.drain();

        EXPECT_FALSE(rig.deck().isLoading(1));
        EXPECT_EQ(rig.slot(5).loadedKey.load(), c.loads ? track->getLocationId() : 0u);
        for (int32_t other = 0; other < 16; ++other)
            if (other != 5) EXPECT_EQ(rig.slot(other).loads.load(), 0) << other;
        EXPECT_EQ(playerOf(*rig.channel(1).getTrackDeck()).loads, 0);
        EXPECT_EQ(log.count("WARNING: Track is too long for being copied to loop slot (max. 48 seconds)"),
                  c.loads ? 0u : 1u);
        const std::vector<Heard::Call> heard = c.loads ? std::vector<Heard::Call>{{true, 1, track->getLocationId()}}
                                                       : std::vector<Heard::Call>{};
        EXPECT_EQ(rig.heard.snapshot(), heard);
    }
}

TEST(MixerDeckSlotLoad, RefusalsAreLoggedAndLeaveEverySlotAndLoadingByteAsTheyWere)
{
    SlotRig rig;
    TestSupport::LogCapture log;
    SmartPtr<ContentEntry> track = rig.stored(u"/music/short.wav", u"Short");
    for (int32_t d = 0; d < 4; ++d) rig.channel(d).setDeckType(MixerDeckChannel::SampleDeckType);

    EXPECT_FALSE(rig.deck().loadIntoSampleSlot(3, nullptr));
    EXPECT_EQ(log.count("WARNING: Error while loading loop slot from collection."), 1u);
    // No slot there: refused without a word.
    EXPECT_FALSE(rig.deck().loadIntoSampleSlot(-1, track.get()));
    EXPECT_FALSE(rig.deck().loadIntoSampleSlot(16, track.get()));
    EXPECT_FALSE(rig.deck().loadIntoSampleSlot(1000, track.get()));
    // A slot whose channel shows its track deck.
    rig.channel(2).setDeckType(MixerDeckChannel::TrackDeckType);
    EXPECT_FALSE(rig.deck().loadIntoSampleSlot(9, track.get()));
    EXPECT_EQ(log.count("WARNING: Cannot load Sample into a non active Sample Slot."), 1u);
    rig.drain();

    for (int32_t i = 0; i < MixerDeck::kSlotCount; ++i) EXPECT_FALSE(rig.deck().isLoading(i)) << i;
    for (int32_t i = 0; i < 16; ++i) EXPECT_EQ(rig.slot(i).loads.load(), 0) << i;
    EXPECT_TRUE(rig.heard.snapshot().empty());
}

// A slot's "Unload" fired on the audio thread only queues a request; the
// load thread unloads the slot through its channel, and only while that
// channel shows its sample deck.
TEST(MixerDeckSlotCommands, ASlotUnloadFromTheAudioThreadAllocatesNothingAndActsOnlyOnAShownSampleDeck)
{
    CommandRig rig;
    auto decks = SampleSlotTest::addSampleDecks(rig.deck(), *rig.engine.getControls());
    SampleSlotTest::TestSlot& shown = *decks[1]->slots[1];  // slot 5
    SampleSlotTest::TestSlot& hidden = *decks[2]->slots[1]; // slot 9
    SmartPtr<ContentEntry> loop = rig.stored(u"/music/slot.wav", u"Slot");
    SmartPtr<ContentEntry> track = rig.stored(u"/music/deck.wav", u"Deck");
    rig.channel(1).setDeckType(MixerDeckChannel::SampleDeckType);
    ASSERT_TRUE(rig.deck().loadIntoSampleSlot(5, loop.get()));
    ASSERT_TRUE(rig.deck().loadIntoDeck(2, track.get()));
    rig.drain();
    ASSERT_EQ(shown.loadedKey.load(), loop->getLocationId());
    hidden.loadedKey = loop->getLocationId(); // loaded while its sample deck was shown
    ASSERT_TRUE(rig.channel(2).getTrackDeck()->hasContent());

    for (SampleSlotTest::TestSlot* slot : {&shown, &hidden}) slot->setManager(rig.engine.getControls());
    MappedControlValue& unloadShown = *shown.connect(MappedCommand::kDeckUnload, 1);
    MappedControlValue& unloadHidden = *hidden.connect(MappedCommand::kDeckUnload, 1);
    const int syncsBefore = rig.engine.masterSyncs.load();
    rig.pass(); // first use of every path
    {
        TestSupport::AllocationCounter audio;
        rig.deck().requestUnload(unloadHidden);
        rig.deck().requestUnload(unloadShown);
        rig.pass();
        EXPECT_TRUE(audio.realTimeSafe());
    }
    EXPECT_EQ(shown.unloads.load(), 0); // nothing on the audio thread
    EXPECT_TRUE(eventually([&] { return shown.unloads.load() == 1; }));
    rig.drain();
    EXPECT_EQ(shown.loadedKey.load(), 0u);
    EXPECT_EQ(hidden.unloads.load(), 0);
    EXPECT_EQ(hidden.loadedKey.load(), loop->getLocationId());
    EXPECT_TRUE(rig.channel(2).getTrackDeck()->hasContent());
    for (int32_t i = 0; i < 16; ++i)
        if (i != 5) EXPECT_EQ(decks[size_t(i / 4)]->slots[size_t(i % 4)]->unloads.load(), 0) << i;
    EXPECT_GE(rig.engine.masterSyncs.load(), syncsBefore + 1);
    EXPECT_EQ(rig.deck().loadThread().droppedRequests(), 0u);

    // On the load thread alone: the hidden slot's request runs no unload job
    // at all (no deck unloads, no new master choice).
    const int syncsNow = rig.engine.masterSyncs.load();
    LoadRequest request;
    request.kind = LoadRequestKind::Unload;
    request.requester = &hidden;
    rig.deck().loadThread().post([&rig, request] { rig.deck().executeLoadRequest(request); });
    rig.drain();
    EXPECT_EQ(rig.engine.masterSyncs.load(), syncsNow);
    EXPECT_EQ(hidden.loadedKey.load(), loop->getLocationId());
}

// "Copy From Loop Recorder" and "Save Sample" fired on the audio thread:
// nothing allocated there; the load thread copies the recorder's loop into
// the slot or exports the slot, with the warnings of an empty recorder and
// a failed copy.
TEST(MixerDeckSlotCommands, LoopRecorderCopyAndSaveRunOnTheLoadThreadWithTheirWarnings)
{
    struct Case {
        bool recorded;
        bool copyFails;
        int copies;
        const char* warning;
    };
    const char* const empty = "WARNING: Can't copy from empty loop recorder.";
    const char* const failed = "WARNING: Something went wrong while copying from loop recorder to loop slot.";
    for (const Case c : {Case{false, false, 0, empty}, Case{true, true, 1, failed}, Case{true, false, 1, nullptr}}) {
        SCOPED_TRACE(::testing::Message() << c.recorded << c.copyFails);
        CommandRig rig;
        TestSupport::LogCapture log;
        auto decks = SampleSlotTest::addSampleDecks(rig.deck(), *rig.engine.getControls());
        SampleSlotTest::TestSlot& slot = *decks[3]->slots[2]; // slot 14
        auto& recorder = static_cast<MixerDeckTest::IdleLoopRecorder&>(*rig.deck().loopRecorder());
        recorder.recorded = c.recorded;
        recorder.copyFails = c.copyFails;
        slot.setManager(rig.engine.getControls());
        MappedControlValue* copy = slot.connect(MappedCommand::kSampleSlotLoadFromLoopRecorder, 1);
        MappedControlValue* save = slot.connect(MappedCommand::kSampleSlotExport, 1);
        ASSERT_TRUE(copy && save);
        // A channel's own command value is no slot: nothing happens for it.
        MappedControlValue& notASlot = *rig.channel(0).findValue(MappedCommand::kDeckUnload);
        rig.pass(); // first use of every path
        {
            TestSupport::AllocationCounter audio;
            rig.deck().copySlotFromLoopRecorder(*copy);
            rig.deck().saveSlot(*save);
            rig.deck().copySlotFromLoopRecorder(notASlot);
            rig.deck().saveSlot(notASlot);
            rig.pass();
            EXPECT_TRUE(audio.realTimeSafe());
        }
        EXPECT_TRUE(eventually([&] { return slot.exports.load() == 1; }));
        rig.drain();
        EXPECT_EQ(recorder.copies.load(), c.copies);
        if (c.copies) EXPECT_EQ(recorder.copiedTo.load(), static_cast<SamplePlayer*>(&slot));
        for (const char* text : {empty, failed})
            EXPECT_EQ(log.count(text), c.warning == text ? 1u : 0u) << text;
        for (int32_t i = 0; i < 16; ++i)
            if (i != 14) EXPECT_EQ(decks[size_t(i / 4)]->slots[size_t(i % 4)]->exports.load(), 0) << i;
        EXPECT_EQ(rig.deck().loadThread().droppedRequests(), 0u);
    }
}

// "Copy From Slot" fired on the audio thread: nothing allocated there; on
// the load thread the target slot (14) copies a looped source slot, takes
// its play mode and its channel's gain, and has its "Copy From Slot" set
// back to -1; the same slot,
// a source without a loop and a failed copy are logged and change neither
// slot; a source index outside 0..15 or a target that is no slot changes
// nothing.
TEST(MixerDeckSlotCommands, CopyFromSlotCopiesALoopedSourceOnTheLoadThreadAndRefusesWithItsWarnings)
{
    const char* const same = "WARNING: Source and target slot cannot be the same.";
    const char* const noLoop = "WARNING: Source loop slot needs to have a loop set in order to be copied.";
    const char* const failed = "WARNING: Something went wrong while copying into the sample slot.";
    struct Case {
        const char* name;
        int32_t source; // posted as the command's value; outside -1..15 posted directly
        bool sourceLoop;
        bool sourcePlaysLoop;
        bool copyFails;
        bool copied;
        const char* warning;
    };
    const Case cases[] = {
        {"copy, loop play", 5, true, true, false, true, nullptr},
        {"copy, one-shot", 0, true, false, false, true, nullptr},
        {"same slot", 14, true, true, false, false, same},
        {"source without loop", 5, false, true, false, false, noLoop},
        {"failed copy", 15, true, true, true, false, failed},
        {"source 16", 16, true, true, false, false, nullptr},
        {"source -2", -2, true, true, false, false, nullptr},
        {"no source (-1)", -1, true, true, false, false, nullptr},
    };
    constexpr uint32_t kSourceKey = 4242;
    constexpr uint32_t kTargetKey = 7;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CommandRig rig;
        TestSupport::LogCapture log;
        auto decks = SampleSlotTest::addSampleDecks(rig.deck(), *rig.engine.getControls());
        SampleSlotTest::TestSlot& target = *decks[3]->slots[2]; // slot 14
        target.loadedKey = kTargetKey;
        target.copyFails = c.copyFails;
        SampleSlotTest::TestSlot* source = nullptr;
        // The source's stream, owned by a channel at gain 2: a copy gives
        // the target "Gain" 0.75 (the inverse of the gain law).
        BufferedMixerStream sourceChannel{u"Channel"};
        BufferedMixerStream sourcePlayer{u"Player"};
        sourcePlayer.setOwner(&sourceChannel);
        sourceChannel.setGain(2.0f);
        sourceChannel.advanceRamps(64);
        if (c.source >= 0 && c.source < 16 && c.source != 14) {
            source = decks[size_t(c.source / 4)]->slots[size_t(c.source % 4)].get();
            source->loadedKey = kSourceKey;
            source->loopCue = c.sourceLoop;
            source->loopPlay = c.sourcePlaysLoop;
            source->stream = &sourcePlayer;
        } else if (c.source == 14) {
            target.loopCue = c.sourceLoop;
            target.loopPlay = c.sourcePlaysLoop;
        }
        target.setManager(rig.engine.getControls());
        MappedControlValue* copy = target.connect(MappedCommand::kSampleSlotLoadFromSlot, 1);
        MappedControlValue* mode = target.connect(MappedCommand::kSampleSlotPlayMode, 1);
        MappedControlValue* save = target.connect(MappedCommand::kSampleSlotExport, 1);
        MappedControlValue* gain = target.connect(MappedCommand::kMixerGain, 1);
        ASSERT_TRUE(copy && mode && save && gain);
        gain->setValue(ControlValue::fromFloat(0.25f), false, false);
        const int32_t modeBefore = c.sourcePlaysLoop ? 0 : 1;
        mode->setValue(ControlValue::fromInt(modeBefore), false, false);
        const bool viaCommand = c.source >= -1 && c.source < 16;
        if (viaCommand) copy->setValue(ControlValue::fromInt(c.source), false, false);
        // A channel's own command value is no slot: nothing happens for it.
        MappedControlValue& notASlot = *rig.channel(0).findValue(MappedCommand::kDeckUnload);
        rig.pass(); // first use of every path
        {
            TestSupport::AllocationCounter audio;
            if (viaCommand) {
                rig.deck().copySlotFromSlot(*copy);
            } else {
                LoadRequest request;
                request.kind = LoadRequestKind::SlotCopyFromSlot;
                request.index = c.source;
                request.requester = &target;
                rig.deck().loadThread().postRequest(request);
            }
            rig.deck().copySlotFromSlot(notASlot);
            rig.deck().saveSlot(*save); // marks the end of the requests
            rig.pass();
            EXPECT_TRUE(audio.realTimeSafe());
        }
        EXPECT_TRUE(eventually([&] { return target.exports.load() == 1; }));
        rig.drain();
        EXPECT_EQ(target.copies.load(), c.copied ? 1 : 0);
        EXPECT_EQ(target.loadedKey.load(), c.copied ? kSourceKey : kTargetKey);
        EXPECT_EQ(mode->currentValue().toInt(), c.copied ? (c.sourcePlaysLoop ? 1 : 0) : modeBefore);
        EXPECT_NEAR(gain->currentValue().toDouble(), c.copied ? 0.75 : 0.25, 1e-5);
        if (c.source != -1 && viaCommand) EXPECT_EQ(copy->currentValue().toInt(), -1);
        if (source) {
            EXPECT_EQ(source->loadedKey.load(), kSourceKey);
            EXPECT_EQ(source->copies.load(), 0);
        }
        for (const char* text : {same, noLoop, failed})
            EXPECT_EQ(log.count(text), c.warning == text ? 1u : 0u) << text;
        for (int32_t i = 0; i < 16; ++i) {
            const SampleSlotTest::TestSlot& other = *decks[size_t(i / 4)]->slots[size_t(i % 4)];
            if (&other != &target && &other != source) EXPECT_EQ(other.loadedKey.load(), 0u) << i;
        }
        EXPECT_EQ(rig.deck().loadThread().droppedRequests(), 0u);
    }
}

} // namespace MixerDeckLoadTests
