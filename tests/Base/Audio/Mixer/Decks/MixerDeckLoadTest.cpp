// Loads into the decks and the preview through the mixer deck: the checks on
// the caller's thread, the job on the load thread (the entry resolved again
// by its key), the loading bytes, the listeners and the engine's after-load
// step, and the recording render that waits for loads.
#include "Base/Audio/Mixer/Decks/DeckChannelParts.h"
#include "Base/Audio/Mixer/Decks/LoopRecorder.h"

#include "tests/Base/Audio/Mixer/Decks/MixerDeckChannelsRig.h"
#include "tests/Base/Audio/Mixer/Decks/MixerDeckLoadRig.h"
#include "tests/Base/Audio/Mixer/Decks/SampleSlotRig.h"
#include "Base/Audio/Effects/FXUnit.h"
#include "Base/Audio/Mixer/Decks/SamplePlayer.h"
#include "Base/Audio/Mixer/EngineControlIds.h"
#include "Base/Database/LocationRegistry.h"
#include "Base/Utils/StringTables.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/Eventually.h"
#include "libs/gp/Registry.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <array>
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
using MixerDeckLoadRig::BusyLoadThread;
using MixerDeckLoadRig::CommandRig;
using MixerDeckLoadRig::Heard;
using MixerDeckLoadRig::LoadRig;
using MixerDeckLoadRig::SlotCommandRig;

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

// Two loads queued for one deck: the deck is loading until the second has
// run, not only until the first.
TEST(MixerDeckLoad, TwoQueuedLoadsKeepTheDeckLoadingUntilTheLastHasRun)
{
    LoadRig rig;
    SmartPtr<ContentEntry> first = rig.stored(u"/music/first.wav", u"First");
    SmartPtr<ContentEntry> second = rig.stored(u"/music/second.wav", u"Second");
    rig.hold();
    ASSERT_TRUE(rig.deck().loadIntoDeck(1, first.get()));
    std::promise<void> between;
    std::shared_future<void> open = between.get_future().share();
    rig.deck().loadThread().post([open] { open.wait(); });
    ASSERT_TRUE(rig.deck().loadIntoDeck(1, second.get()));
    rig.release();
    ASSERT_TRUE(eventually([&] { return playerOf(*rig.channel(1).getTrackDeck()).loads == 1; }));
    // The first load has ended; the second waits behind the held job.
    EXPECT_TRUE(rig.deck().isLoading(1));
    EXPECT_TRUE(rig.deck().isAnyDeckLoading());
    between.set_value();
    rig.drain();
    EXPECT_FALSE(rig.deck().isLoading(1));
    EXPECT_EQ(playerOf(*rig.channel(1).getTrackDeck()).loadedKey, second->getLocationId());
    EXPECT_EQ(rig.engine.deckLoaded[1].load(), 2);
}

TEST(MixerDeckLoad, AFailedLoadIsHeardAsFailedAndStillEndsTheLoadAndTellsTheEngine)
{
    LoadRig rig;
    TestSupport::LogCapture log;
    SmartPtr<ContentEntry> track = rig.stored(u"/music/broken.wav", u"Broken");
    playerOf(*rig.channel(1).getTrackDeck()).loadResult = 1;
    ASSERT_TRUE(rig.deck().loadIntoDeck(1, track.get()));
    rig.drain();
    EXPECT_FALSE(rig.deck().isLoading(1));
    EXPECT_EQ(rig.heard.snapshot(), (std::vector<Heard::Call>{{false, 1, track->getLocationId()}}));
    EXPECT_EQ(rig.engine.deckLoaded[1].load(), 1);
    EXPECT_EQ(log.count("WARNING: Loading the track failed: Broken"), 1u);
}

// A sample slot whose file is gone by the time the job runs stays empty;
// the listeners hear of it as the channel's failed load and the log says
// which track failed.
TEST(MixerDeckSlotLoad, ASlotLoadWhoseFileIsGoneIsLoggedAndLeavesTheSlotEmpty)
{
    SlotCommandRig rig;
    SmartPtr<ContentEntry> track = rig.storedLoop(u"Gone");
    rig.channel(1).setDeckType(MixerDeckChannel::SampleDeckType);
    ASSERT_TRUE(std::filesystem::remove(rig.files.path() / ("loop" + std::to_string(rig.written) + ".wav")));
    TestSupport::LogCapture log;
    ASSERT_TRUE(rig.deck().loadIntoSampleSlot(5, track.get()));
    rig.drain();
    EXPECT_FALSE(rig.deck().isLoading(1));
    EXPECT_FALSE(rig.slot(5).hasContent());
    EXPECT_EQ(log.count("WARNING: Loading the track failed: Gone"), 1u);
    EXPECT_EQ(rig.heard.snapshot(), (std::vector<Heard::Call>{{false, 1, track->getLocationId()}}));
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
    rig.channel(0).setControlValue(MappedCommand::kDeckPlay, DecksTest::I(1));
    float loudest = 0.0f;
    for (int i = 0; i < 8; ++i) {
        rig.engine.processRecordingBlock(block);
        ASSERT_EQ(block.frames(), 128u);
        loudest = std::max(loudest, MixerDeckTest::peak(block));
    }
    EXPECT_GT(loudest, 0.0f);
}

// The recording render runs block by block on its caller's thread: a deck
// being loaded between blocks freed the buffer and the next block
// allocated it again.
TEST(MixerDeckLoad, TheRecordingRenderNeitherFreesNorAllocatesAroundALoad)
{
    LoadRig rig;
    // The render refreshes the elements itself: the stand-in loop recorder
    // notes every refresh in a list, which gets its room first (and no
    // other thread refreshes meanwhile).
    rig.deck().refreshThread().stop();
    for (const auto& element : rig.deck().elements())
        if (auto* recorder = dynamic_cast<MixerDeckTest::IdleLoopRecorder*>(element.get()))
            recorder->refreshes.reserve(64);
    AudioWavePair block;
    rig.engine.processRecordingBlock(block); // sizes the buffer once
    ASSERT_EQ(block.frames(), 128u);
    std::array<uint32_t, 16> frames{};
    std::array<bool, 16> storage{};
    {
        TestSupport::AllocationCounter counter;
        for (size_t i = 0; i < frames.size(); ++i) {
            rig.deck().setLoading(int32_t(i % 4), i % 2 == 0);
            rig.engine.processRecordingBlock(block);
            frames[i] = block.frames();
            storage[i] = block.hasStorage();
            rig.deck().setLoading(int32_t(i % 4), false);
        }
        EXPECT_TRUE(counter.realTimeSafe());
    }
    for (size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i], i % 2 == 0 ? 0u : 128u) << i;
        EXPECT_TRUE(storage[i]) << i;
    }
}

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
    BusyLoadThread busy(rig.deck().loadThread());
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
    busy.stop();
    EXPECT_GT(busy.filesOpened(), 0);
    EXPECT_TRUE(eventually([&] { return rig.engine.masterSyncs.load() == syncsBefore + kBurst; }));
    EXPECT_TRUE(eventually([&] { return rig.value(EngineControl::kLoadSelected, 2) == 1; }));
    EXPECT_EQ(rig.deck().loadThread().droppedRequests(), 0u);
}

// ---- sample slots ----

using SampleSlotTest::heldAudio;
using SampleSlotTest::loadRamp;
using SampleSlotTest::LoopsFolder;

TEST(MixerDeckSlotLoad, ASlotTakesTracksUpToFortyEightSecondsOrWithoutAStoredPlayTime)
{
    struct Case {
        int32_t playTime;
        bool loads;
    };
    for (const Case c : {Case{48, true}, Case{49, false}, Case{-1, true}, Case{0, true}, Case{600, false}}) {
        SCOPED_TRACE(c.playTime);
        SlotCommandRig rig;
        TestSupport::LogCapture log;
        SmartPtr<ContentEntry> track = rig.storedLoop(u"Loop");
        track->asTrack()->setPlayTime(c.playTime);
        rig.channel(1).setDeckType(MixerDeckChannel::SampleDeckType);

        rig.hold();
        EXPECT_EQ(rig.deck().loadIntoSampleSlot(5, track.get()), c.loads);
        EXPECT_EQ(rig.deck().isLoading(1), c.loads);
        rig.release();
        rig.drain();

        EXPECT_FALSE(rig.deck().isLoading(1));
        EXPECT_EQ(rig.slot(5).sourceKey(), c.loads ? track->getLocationId() : 0u);
        EXPECT_EQ(rig.slot(5).hasContent(), c.loads);
        for (int32_t other = 0; other < 16; ++other)
            if (other != 5) {
                EXPECT_FALSE(rig.slot(other).hasContent()) << other;
            }
        EXPECT_EQ(playerOf(*rig.channel(1).getTrackDeck()).loads, 0);
        EXPECT_EQ(log.count("WARNING: Track is too long for being copied to loop slot (max. 48 seconds)"),
                  c.loads ? 0u : 1u);
        const std::vector<Heard::Call> heard = c.loads ? std::vector<Heard::Call>{{true, 1, track->getLocationId()}}
                                                       : std::vector<Heard::Call>{};
        EXPECT_EQ(rig.heard.snapshot(), heard);
    }
}

// A track without a stored play time passes the length check before the
// load; the slot finds it longer than it holds only when it opens it. The
// user is told that, with the limit, and the listeners hear no failed load
// (to them the file would be unplayable: the collection would mark it
// missing). The next load that fits is no refusal.
TEST(MixerDeckSlotLoad, ATrackFoundTooLongOnlyByTheSlotIsToldAsTooLongAndNotAsAFailedLoad)
{
    StringTable::loadDefaultTables(nullptr);
    SlotCommandRig rig;
    SmartPtr<ContentEntry> track = rig.storedLoop(u"Long", 50.0);
    track->asTrack()->setPlayTime(-1);
    rig.channel(1).setDeckType(MixerDeckChannel::SampleDeckType);
    TestSupport::LogCapture log;
    ASSERT_TRUE(rig.deck().loadIntoSampleSlot(5, track.get()));
    rig.drain();
    EXPECT_FALSE(rig.deck().isLoading(1));
    EXPECT_FALSE(rig.slot(5).hasContent());
    EXPECT_TRUE(rig.slot(5).lastLoadTooLong());
    const std::string path = Hcy::GP::toUtf8(track->getLocation().fullPath());
    EXPECT_EQ(log.count("WARNING: The sample " + path +
                        " is longer than a sample slot holds: a slot takes samples of at most 48 seconds."),
              1u);
    EXPECT_EQ(log.count("WARNING: Loading the track failed: Long"), 0u);
    EXPECT_EQ(rig.heard.snapshot(), std::vector<Heard::Call>{});

    SmartPtr<ContentEntry> fits = rig.storedLoop(u"Short");
    fits->asTrack()->setPlayTime(-1);
    ASSERT_TRUE(rig.deck().loadIntoSampleSlot(5, fits.get()));
    rig.drain();
    EXPECT_TRUE(rig.slot(5).hasContent());
    EXPECT_FALSE(rig.slot(5).lastLoadTooLong());
    EXPECT_EQ(rig.heard.snapshot(), (std::vector<Heard::Call>{{true, 1, fits->getLocationId()}}));
}

TEST(MixerDeckSlotLoad, RefusalsAreLoggedAndLeaveEverySlotAndLoadingByteAsTheyWere)
{
    SlotCommandRig rig;
    TestSupport::LogCapture log;
    SmartPtr<ContentEntry> track = rig.storedLoop(u"Short");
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
    for (int32_t i = 0; i < 16; ++i) EXPECT_FALSE(rig.slot(i).hasContent()) << i;
    EXPECT_TRUE(rig.heard.snapshot().empty());
}

// A slot's "Unload" fired on the audio thread only queues a request; the
// load thread unloads the slot through its channel, and only while that
// channel shows its sample deck.
TEST(MixerDeckSlotCommands, ASlotUnloadFromTheAudioThreadAllocatesNothingAndActsOnlyOnAShownSampleDeck)
{
    SlotCommandRig rig;
    SamplePlayer& shown = rig.slot(5);
    SamplePlayer& hidden = rig.slot(9);
    SmartPtr<ContentEntry> loop = rig.storedLoop(u"Slot");
    SmartPtr<ContentEntry> track = rig.stored(u"/music/deck.wav", u"Deck");
    rig.channel(1).setDeckType(MixerDeckChannel::SampleDeckType);
    ASSERT_TRUE(rig.deck().loadIntoSampleSlot(5, loop.get()));
    ASSERT_TRUE(rig.deck().loadIntoDeck(2, track.get()));
    rig.drain();
    ASSERT_EQ(shown.sourceKey(), loop->getLocationId());
    // Holding a sample while its channel shows the track deck.
    ASSERT_EQ(hidden.loadEntry(loop), 0);
    ASSERT_TRUE(rig.channel(2).getTrackDeck()->hasContent());

    MappedControlValue& unloadShown = *shown.findValue(MappedCommand::kDeckUnload);
    MappedControlValue& unloadHidden = *hidden.findValue(MappedCommand::kDeckUnload);
    const int syncsBefore = rig.engine.masterSyncs.load();
    rig.pass(); // first use of every path
    {
        TestSupport::AllocationCounter audio;
        rig.deck().requestUnload(unloadHidden);
        rig.deck().requestUnload(unloadShown);
        rig.pass();
        EXPECT_TRUE(audio.realTimeSafe());
    }
    EXPECT_TRUE(eventually([&] { return !shown.hasContent(); }));
    rig.drain();
    EXPECT_EQ(shown.sourceKey(), 0u);
    EXPECT_TRUE(hidden.hasContent());
    EXPECT_EQ(hidden.sourceKey(), loop->getLocationId());
    EXPECT_TRUE(rig.channel(2).getTrackDeck()->hasContent());
    for (int32_t i = 0; i < 16; ++i)
        if (i != 9) {
            EXPECT_FALSE(rig.slot(i).hasContent()) << i;
        }
    EXPECT_GE(rig.engine.masterSyncs.load(), syncsBefore + 1);
    EXPECT_EQ(rig.deck().loadThread().droppedRequests(), 0u);

    // On the load thread alone: the hidden slot's request runs no unload job
    // at all (no deck unloads, no new master choice).
    const int syncsNow = rig.engine.masterSyncs.load();
    LoadRequest request;
    request.kind = LoadRequestKind::Unload;
    request.requester = static_cast<Controllable*>(&hidden);
    rig.deck().loadThread().post([&rig, request] { rig.deck().executeLoadRequest(request); });
    rig.drain();
    EXPECT_EQ(rig.engine.masterSyncs.load(), syncsNow);
    EXPECT_EQ(hidden.sourceKey(), loop->getLocationId());
}

// "Copy From Loop Recorder" and "Save Sample" fired on the audio thread:
// nothing allocated there; the load thread copies the recorder's loop into
// the slot (a capture the slot then holds) or saves the slot into the loops
// folder, with the warnings of an empty recorder and a failed copy.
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
        SlotCommandRig rig;
        TestSupport::TempDir loopsDir;
        LoopsFolder loops(loopsDir.path().string());
        TestSupport::LogCapture log;
        SamplePlayer& slot = rig.slot(14);
        auto& recorder = static_cast<MixerDeckTest::IdleLoopRecorder&>(*rig.deck().loopRecorder());
        recorder.recorded = c.recorded;
        recorder.copyFails = c.copyFails;
        recorder.capture = SampleSlotTest::rampStream(22050);
        recorder.captureTime = Hcy::GP::DateTime(15, 12, 2026, 9, 5, 7);
        MappedControlValue* copy = slot.findValue(MappedCommand::kSampleSlotLoadFromLoopRecorder);
        MappedControlValue* save = slot.findValue(MappedCommand::kSampleSlotExport);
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
        rig.drain();
        EXPECT_EQ(recorder.copies.load(), c.copies);
        if (c.copies) {
            EXPECT_EQ(recorder.copiedTo.load(), &slot);
        }
        for (const char* text : {empty, failed})
            EXPECT_EQ(log.count(text), c.warning == text ? 1u : 0u) << text;
        const bool captured = c.copies == 1 && !c.copyFails;
        EXPECT_EQ(slot.isCaptured(), captured);
        // Saved on the load thread, after the copy: a capture of that second.
        const std::vector<std::string> saved = loops.files();
        if (captured)
            EXPECT_EQ(saved, std::vector<std::string>{"Loop Recorder 2026y12m15d_07h05m09s.wav"});
        else
            EXPECT_TRUE(saved.empty());
        for (int32_t i = 0; i < 16; ++i)
            if (i != 14) {
                EXPECT_FALSE(rig.slot(i).hasContent()) << i;
            }
        EXPECT_EQ(rig.deck().loadThread().droppedRequests(), 0u);
    }
}

// The program's recorder behind "Copy From Loop Recorder": empty, the
// command warns; once a loop of 4 beats at 120 BPM is held, the slot gets its
// 88,200 frames from the loop's start as a capture at the loop player's
// tempo, named after the moment the loop was started.
TEST(MixerDeckSlotCommands, CopyFromTheProgramsLoopRecorderGivesTheSlotTheLoop)
{
    SlotCommandRig rig(nullptr);
    TestSupport::LogCapture log;
    auto& recorder = dynamic_cast<LoopRecorder&>(*rig.deck().loopRecorder());
    SamplePlayer& slot = rig.slot(5);
    MappedControlValue* copy = slot.findValue(MappedCommand::kSampleSlotLoadFromLoopRecorder);
    ASSERT_TRUE(copy);
    rig.deck().copySlotFromLoopRecorder(*copy);
    rig.pass();
    rig.drain();
    EXPECT_EQ(log.count("WARNING: Can't copy from empty loop recorder."), 1u);
    EXPECT_FALSE(slot.hasContent());

    recorder.record(true);
    recorder.setPlay(false);
    for (int i = 0; i < 800 && recorder.getState() != LoopRecorder::Held; ++i) rig.block();
    ASSERT_EQ(recorder.getState(), LoopRecorder::Held);
    ASSERT_TRUE(recorder.isLoopReady());
    rig.deck().copySlotFromLoopRecorder(*copy);
    rig.pass();
    rig.drain();
    EXPECT_EQ(log.count("WARNING: Can't copy from empty loop recorder."), 1u);
    ASSERT_TRUE(slot.isCaptured());
    std::shared_ptr<MemoryAudioStream> held = SampleSlotTest::heldAudio(slot);
    ASSERT_TRUE(held);
    EXPECT_EQ(held->getTotalFrames(), 88200u);
    EXPECT_DOUBLE_EQ(slot.getReportedValue(), 120.0);
    EXPECT_EQ(slot.contentName(false), u"Loop Recorder " + recorder.recordStartTime().toText());
}

// "Copy From Slot" fired on the audio thread: nothing allocated there; on
// the load thread the target slot (14) copies a looped source slot holding
// its audio in memory, takes its play mode and its gain, and has its "Copy
// From Slot" set back to -1; the same slot and a source without a loop are
// logged and change neither slot; a source index outside 0..15 or a target
// that is no slot changes nothing.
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
        bool copied;
        const char* warning;
    };
    const Case cases[] = {
        {"copy, loop play", 5, true, true, true, nullptr},
        {"copy, one-shot", 0, true, false, true, nullptr},
        {"same slot", 14, true, true, false, same},
        {"source without loop", 5, false, true, false, noLoop},
        {"source 16", 16, true, true, false, nullptr},
        {"source -2", -2, true, true, false, nullptr},
        {"no source (-1)", -1, true, true, false, nullptr},
    };
    constexpr uint32_t kSourceKey = 4242;
    constexpr uint32_t kTargetKey = 7;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SlotCommandRig rig;
        TestSupport::LogCapture log;
        SamplePlayer& target = rig.slot(14);
        ASSERT_TRUE(loadRamp(target, kTargetKey, 0.0, 250.0));
        SamplePlayer* source = nullptr;
        if (c.source >= 0 && c.source < 16 && c.source != 14) {
            source = &rig.slot(c.source);
            ContentEntryTrackCue cue = SampleSlotTest::loopCue(800.0, 500.0);
            if (!c.sourceLoop) cue.setType(ContentEntryTrackCue::TypeCue);
            ASSERT_EQ(source->loadFromDeck(SampleSlotTest::rampStream(22050), kSourceKey, cue, 128.0), 0);
            // At gain 2: a copy gives the target "Gain" 0.75 (the inverse of
            // the gain law).
            source->setControlValue(MappedCommand::kMixerGain, ControlValue::fromFloat(0.75f));
            source->setControlValue(MappedCommand::kSampleSlotPlayMode, DecksTest::I(c.sourcePlaysLoop ? 1 : 0));
        }
        MappedControlValue* copy = target.findValue(MappedCommand::kSampleSlotLoadFromSlot);
        MappedControlValue* mode = target.findValue(MappedCommand::kSampleSlotPlayMode);
        MappedControlValue* gain = target.findValue(MappedCommand::kMixerGain);
        ASSERT_TRUE(copy && mode && gain);
        gain->setValue(ControlValue::fromFloat(0.25f), false, false);
        const int32_t modeBefore = c.sourcePlaysLoop ? 0 : 1;
        mode->setValue(ControlValue::fromInt(modeBefore), false, false);
        const bool viaCommand = c.source >= -1 && c.source < 16;
        if (viaCommand) copy->setValue(ControlValue::fromInt(c.source), false, false);
        // A channel's own command value is no slot: nothing happens for it.
        MappedControlValue& notASlot = *rig.channel(0).findValue(MappedCommand::kDeckUnload);
        rig.pass(); // first use of every path: the source's play mode and gain
        {
            TestSupport::AllocationCounter audio;
            if (viaCommand) {
                rig.deck().copySlotFromSlot(*copy);
            } else {
                LoadRequest request;
                request.kind = LoadRequestKind::SlotCopyFromSlot;
                request.index = c.source;
                request.requester = static_cast<Controllable*>(&target);
                rig.deck().loadThread().postRequest(request);
            }
            rig.deck().copySlotFromSlot(notASlot);
            rig.pass();
            EXPECT_TRUE(audio.realTimeSafe());
        }
        rig.drain();
        EXPECT_EQ(target.sourceKey(), c.copied ? kSourceKey : kTargetKey);
        if (c.copied) {
            EXPECT_TRUE(target.holdsAudioInMemory());
            EXPECT_DOUBLE_EQ(target.slotCue().getStart(), 800.0);
            EXPECT_DOUBLE_EQ(target.getReportedValue(), 128.0);
            // A copy, not the source's own audio.
            EXPECT_NE(heldAudio(target), heldAudio(*source));
        }
        EXPECT_EQ(mode->currentValue().toInt(), c.copied ? (c.sourcePlaysLoop ? 1 : 0) : modeBefore);
        EXPECT_NEAR(gain->currentValue().toDouble(), c.copied ? 0.75 : 0.25, 1e-5);
        if (c.source != -1 && viaCommand) {
            EXPECT_EQ(copy->currentValue().toInt(), -1);
        }
        if (source) {
            EXPECT_EQ(source->sourceKey(), kSourceKey);
        }
        for (const char* text : {same, noLoop, failed})
            EXPECT_EQ(log.count(text), c.warning == text ? 1u : 0u) << text;
        for (int32_t i = 0; i < 16; ++i) {
            const SamplePlayer& other = rig.slot(i);
            if (&other != &target && &other != source) {
                EXPECT_FALSE(other.hasContent()) << i;
            }
        }
        EXPECT_EQ(rig.deck().loadThread().droppedRequests(), 0u);
    }
}


// ---- slots loaded from decks, group play ----

// The default source deck of every slot: deck A's slots load from deck C,
// B's from D, C's from A, D's from B; an index outside 0..15 reads row 0.
TEST(MixerDeckSlotTable, EverySlotHasTheDefaultSourceDeckOfItsRow)
{
    const int32_t expected[16] = {2, 2, 2, 2, 3, 3, 3, 3, 0, 0, 0, 0, 1, 1, 1, 1};
    for (int32_t slot = 0; slot < 16; ++slot) EXPECT_EQ(MixerDeck::defaultSourceDeck(slot), expected[slot]) << slot;
    EXPECT_EQ(MixerDeck::defaultSourceDeck(9), 0);
    EXPECT_EQ(MixerDeck::defaultSourceDeck(4), 3);
    for (int32_t absent : {-1, 16, 1000}) EXPECT_EQ(MixerDeck::defaultSourceDeck(absent), 2) << absent;
}

// Checks the audio a copy brought into the slot: the source's frames from
// the cue's start, as many as the cue is long, faded in and out over 64
// frames.
void expectCopiedFrames(SamplePlayer& slot, double startMs, double lengthMs)
{
    std::shared_ptr<MemoryAudioStream> stream = heldAudio(slot);
    ASSERT_TRUE(stream);
    const uint32_t first = uint32_t(startMs * 44.1 + 0.5);
    const uint32_t count = uint32_t(lengthMs * 44.1 + 0.5);
    EXPECT_EQ(stream->getSampleRate(), 44100u);
    ASSERT_EQ(stream->getTotalFrames(), count);
    for (uint32_t i : {0u, 1u, 32u, 63u, 64u, count / 2, count - 2, count - 1}) {
        const float g = SampleSlotTest::fadeGain(i, count);
        EXPECT_FLOAT_EQ(stream->leftData()[i], float(first + i) * g) << i;
        EXPECT_FLOAT_EQ(stream->rightData()[i], -float(first + i) * g) << i;
    }
}

// "Load From Default Deck" on slot 9 copies deck A's loop into it, on slot
// 4 deck D's, the handlers on the audio thread allocating nothing: the copy
// is the loop's range as an in-memory stream with the track's key, cue and
// stored tempo; the slot then loops ("Slot Play Mode" 1), takes its
// channel's gain, and its "Load From Deck" reads -1 again.
TEST(MixerDeckSlotFromDeck, LoadFromDefaultDeckCopiesTheLoopOfTheRowsDeckOnTheRefreshThread)
{
    struct Case {
        int32_t slot;
        int32_t sourceDeck;
    };
    for (const Case c : {Case{9, 0}, Case{4, 3}}) {
        SCOPED_TRACE(c.slot);
        SlotCommandRig rig;
        TestSupport::LogCapture log;
        SmartPtr<ContentEntry> track = rig.loadLoop(c.sourceDeck, 124.0f, 1500.0, 2000.0);
        for (int32_t other = 0; other < 4; ++other)
            if (other != c.sourceDeck) rig.loadLoop(other, 90.0f, 0.0, 1000.0);
        SamplePlayer& slot = rig.slot(c.slot);
        MappedControlValue& command = *slot.findValue(MappedCommand::kSampleSlotLoadFromDefaultDeck);
        rig.pass(); // first use of every path
        {
            TestSupport::AllocationCounter audio;
            command.setValue(DecksTest::I(1), true, true);
            rig.pass();
            rig.pass();
            EXPECT_TRUE(audio.realTimeSafe());
        }
        ASSERT_TRUE(rig.passUntil([&] { return slot.hasContent(); }));
        rig.drainRefresh();
        EXPECT_EQ(slot.sourceKey(), track->getLocationId());
        EXPECT_TRUE(slot.isModified());
        const ContentEntryTrackCue cue = slot.slotCue();
        EXPECT_EQ(cue.getType(), ContentEntryTrackCue::TypeLoop);
        EXPECT_DOUBLE_EQ(cue.getStart(), 1500.0);
        EXPECT_DOUBLE_EQ(cue.getLength(), 2000.0);
        EXPECT_DOUBLE_EQ(slot.getReportedValue(), 124.0);
        expectCopiedFrames(slot, 1500.0, 2000.0);
        EXPECT_EQ(rig.slotInt(c.slot, MappedCommand::kSampleSlotPlayMode), 1);
        EXPECT_NEAR(rig.slotDouble(c.slot, MappedCommand::kMixerGain), 0.5, 1e-5); // the channel at unity gain
        EXPECT_TRUE(rig.passUntil([&] { return rig.slotInt(c.slot, MappedCommand::kSampleSlotLoadFromDeck) == -1; }));
        // The source deck is not running: the slot stands, unmuted.
        EXPECT_EQ(rig.slotInt(c.slot, MappedCommand::kDeckPlay), 0);
        EXPECT_EQ(rig.slotInt(c.slot, MappedCommand::kMixerMute), 0);
        for (int32_t i = 0; i < 16; ++i)
            if (i != c.slot) {
                EXPECT_FALSE(rig.slot(i).hasContent()) << i;
            }
        EXPECT_EQ(log.count("WARNING:"), 0u);
        EXPECT_EQ(rig.deck().loadThread().droppedRequests(), 0u);
    }
}

// A loop copied from a deck takes the gain and filter the deck is heard
// with: those of its channel strip, not of the player inside it.
TEST(MixerDeckSlotFromDeck, ACopyFromADeckTakesTheGainAndFilterOfTheDecksChannel)
{
    SlotCommandRig rig;
    TestSupport::LogCapture log;
    rig.loadLoop(1, 120.0f, 0.0, 500.0);
    MixerDeckChannel& source = rig.channel(1);
    rig.pass(); // the mixing controls' first pass carries their defaults
    source.setGain(2.0f); // the inverse of the gain law: 0.75
    FXUnit* filter = source.findEffect(7);
    ASSERT_TRUE(filter);
    filter->setOn(true);
    filter->setSlotKnob(0, 0, 0.3f);
    SamplePlayer& slot = rig.slot(6);
    slot.setControlValue(MappedCommand::kFxFilterOn, DecksTest::I(0));
    slot.setControlValue(MappedCommand::kFxFilterAmt, ControlValue::fromFloat(0.9f));
    slot.setControlValue(MappedCommand::kSampleSlotLoadFromDeck, DecksTest::I(1));
    ASSERT_TRUE(rig.passUntil([&] { return slot.hasContent(); }));
    rig.drainRefresh();
    EXPECT_NEAR(rig.slotDouble(6, MappedCommand::kMixerGain), 0.75, 1e-5);
    EXPECT_EQ(rig.slotInt(6, MappedCommand::kFxFilterOn), 1);
    EXPECT_NEAR(rig.slotDouble(6, MappedCommand::kFxFilterAmt), 0.3, 1e-6);
    // The slot's own filter and gain follow its controls.
    rig.pass();
    ASSERT_TRUE(slot.filter());
    EXPECT_TRUE(slot.filter()->isOn());
    EXPECT_NEAR(slot.filter()->slotKnob(0, 0), 0.3f, 1e-6);
    EXPECT_NEAR(slot.gainTarget(), 2.0f, 1e-4);
    EXPECT_EQ(log.count("WARNING:"), 0u);
}

// "Load From Deck" names the source deck: a running source gives the slot a
// pending start from its player (the slot plays at once, muted); a source
// showing another deck kind or without a track is refused with its warning;
// -1 does nothing.
TEST(MixerDeckSlotFromDeck, LoadFromDeckStartsInPhaseWithARunningSourceAndRefusesOtherSources)
{
    const char* const notTrack = "WARNING: Error loading sample slot from deck: Current active deck is not a track deck.";
    const char* const noTrack = "WARNING: Error loading sample slot from deck: Current active deck has no track loaded.";
    {
        SlotCommandRig rig;
        rig.loadLoop(1, 120.0f, 0.0, 500.0);
        rig.channel(1).setControlValue(MappedCommand::kDeckPlay, DecksTest::I(1));
        ASSERT_TRUE(rig.passUntil([&] { return rig.channel(1).getControlFlag(); }));
        SamplePlayer& slot = rig.slot(2);
        slot.setControlValue(MappedCommand::kSampleSlotLoadFromDeck, DecksTest::I(1));
        ASSERT_TRUE(rig.passUntil([&] { return slot.hasContent(); }));
        rig.drainRefresh();
        EXPECT_FALSE(slot.hasPendingStart()); // taken by the load
        EXPECT_EQ(rig.slotInt(2, MappedCommand::kDeckPlay), 1);
        EXPECT_EQ(rig.slotInt(2, MappedCommand::kMixerMute), 1);
        EXPECT_TRUE(rig.passUntil([&] { return slot.isTransportRunning(); }));
        expectCopiedFrames(slot, 0.0, 500.0);
    }
    {
        // A running source whose loop is refused leaves no start pending.
        SlotCommandRig rig;
        TestSupport::LogCapture log;
        rig.loadLoop(1, 120.0f, 0.0, 48001.0);
        rig.channel(1).setControlValue(MappedCommand::kDeckPlay, DecksTest::I(1));
        ASSERT_TRUE(rig.passUntil([&] { return rig.channel(1).getControlFlag(); }));
        SamplePlayer& slot = rig.slot(2);
        slot.setControlValue(MappedCommand::kSampleSlotLoadFromDeck, DecksTest::I(1));
        ASSERT_TRUE(rig.passUntil([&] {
            return log.count("WARNING: Loop is too long for being copied to loop slot (max. 48 seconds)") == 1;
        }));
        rig.drain();
        EXPECT_FALSE(slot.hasPendingStart());
        EXPECT_FALSE(slot.hasContent());
    }
    struct Case {
        const char* name;
        std::function<void(SlotCommandRig&)> arrange;
        int32_t value;
        const char* warning;
    };
    const Case cases[] = {
        {"source shows its live deck",
         [](SlotCommandRig& rig) { rig.channel(0).setDeckType(MixerDeckChannel::LiveDeckType); }, 0, notTrack},
        {"source without a track", [](SlotCommandRig&) {}, 3, noTrack},
        {"no source (-1)", [](SlotCommandRig&) {}, -1, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SlotCommandRig rig;
        TestSupport::LogCapture log;
        rig.loadLoop(0, 120.0f, 0.0, 500.0);
        c.arrange(rig);
        SamplePlayer& slot = rig.slot(6);
        ASSERT_TRUE(loadRamp(slot, 77, 0.0, 300.0));
        slot.setControlValue(MappedCommand::kSampleSlotLoadFromDeck, DecksTest::I(c.value));
        for (int i = 0; i < 3; ++i) rig.pass();
        rig.drain();
        rig.drainRefresh();
        for (const char* text : {notTrack, noTrack}) EXPECT_EQ(log.count(text), c.warning == text ? 1u : 0u) << text;
        EXPECT_EQ(slot.sourceKey(), 77u);
        EXPECT_DOUBLE_EQ(slot.slotCue().getLength(), 300.0);
        if (c.warning) {
            EXPECT_EQ(rig.slotInt(6, MappedCommand::kSampleSlotLoadFromDeck), -1);
        }
    }
    // A deck index the command's range does not reach, as a plain request:
    // nothing.
    SlotCommandRig rig;
    TestSupport::LogCapture log;
    rig.loadLoop(0, 120.0f, 0.0, 500.0);
    ASSERT_TRUE(loadRamp(rig.slot(6), 77, 0.0, 300.0));
    for (int32_t deck : {5, 7, -2}) {
        LoadRequest request;
        request.kind = LoadRequestKind::SlotLoadFromDeck;
        request.index = deck;
        request.requester = static_cast<Controllable*>(&rig.slot(6));
        rig.deck().loadThread().post([&rig, request] { rig.deck().executeLoadRequest(request); });
    }
    rig.drain();
    rig.drainRefresh();
    EXPECT_EQ(rig.slot(6).sourceKey(), 77u);
    EXPECT_EQ(log.count("WARNING:"), 0u);
}

// The copy's checks (load thread) and the copy (refresh thread): a loop
// of exactly 48000 ms is copied, 48000.5 ms refused; outside a loop the
// length is the "Loop Size" beats at the deck's tempo; a source without a
// track or without a stream is refused with its warning. A refusal leaves
// the slot as it was.
TEST(MixerDeckSlotFromDeck, TheCopyTakesLoopsUpToFortyEightSecondsAndOutsideALoopTheLoopSizeAtTheDeckTempo)
{
    const char* const tooLong = "WARNING: Loop is too long for being copied to loop slot (max. 48 seconds)";
    const char* const noKey = "WARNING: Deck needs a track to copy to sample slot.";
    const char* const notLoaded = "WARNING: Source deck needs to be loaded for copying to sampler slot.";
    struct Case {
        const char* name;
        double loopMs;       // > 0: an engaged loop the play head is in
        int32_t loopSize;    // "Loop Size" index, outside a loop
        double bpm;
        bool withKey;
        bool loaded;
        double copiedMs;     // < 0: refused
        const char* warning;
    };
    const Case cases[] = {
        {"loop of 48000 ms", 48000.0, 0, 120.0, true, true, 48000.0, nullptr},
        {"loop of 48000.5 ms", 48000.5, 0, 120.0, true, true, -1.0, tooLong},
        {"16 beats at 120 BPM", 0.0, 9, 120.0, true, true, 8000.0, nullptr},
        {"32 beats at 40 BPM", 0.0, 10, 40.0, true, true, 48000.0, nullptr},
        {"32 beats just over 48 s", 0.0, 10, 32.0 * 60.0 * 1000.0 / 48000.5, true, true, -1.0, tooLong},
        {"a deck without a tempo", 0.0, 10, 0.0, true, true, -1.0, tooLong},
        {"no track", 2000.0, 0, 120.0, false, true, -1.0, noKey},
        {"no stream", 2000.0, 0, 120.0, true, false, -1.0, notLoaded},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SlotCommandRig rig;
        TestSupport::LogCapture log;
        SmartPtr<ContentEntry> track = rig.loadLoop(2, 120.0f, 250.0, c.loopMs > 0.0 ? c.loopMs : 1000.0);
        FakePlayer& player = rig.player(2);
        player.loopEngaged = c.loopMs > 0.0;
        player.insideLoop = c.loopMs > 0.0;
        player.setReportedValue(c.bpm);
        player.stream = c.loaded;
        ASSERT_TRUE(player.connect(MappedCommand::kDeckFastLoopMode, 0));
        player.setControlValue(MappedCommand::kDeckFastLoopMode, DecksTest::I(c.loopSize));
        SamplePlayer& slot = rig.slot(11);
        ASSERT_TRUE(loadRamp(slot, 5, 0.0, 300.0));
        rig.deck().copyDeckLoopToSampleSlot(rig.slotPtr(11), rig.playerPtr(2), c.withKey ? track->getLocationId() : 0u,
                                            false);
        rig.drainRefresh();
        for (const char* text : {tooLong, noKey, notLoaded})
            EXPECT_EQ(log.count(text), c.warning == text ? 1u : 0u) << text;
        if (c.copiedMs < 0.0) {
            EXPECT_EQ(slot.sourceKey(), 5u);
            EXPECT_DOUBLE_EQ(slot.slotCue().getLength(), 300.0);
            EXPECT_EQ(rig.slotInt(11, MappedCommand::kSampleSlotPlayMode), 1);
            continue;
        }
        EXPECT_EQ(slot.sourceKey(), track->getLocationId());
        EXPECT_NEAR(player.copiedLengthMs.load(), c.copiedMs, 1e-6);
        const ContentEntryTrackCue cue = slot.slotCue();
        EXPECT_EQ(cue.getType(), ContentEntryTrackCue::TypeLoop);
        EXPECT_NEAR(cue.getLength(), c.copiedMs, 1e-6);
        EXPECT_EQ(rig.slotInt(11, MappedCommand::kSampleSlotPlayMode), 0); // loop flag false: one-shot
    }
}

// What goes wrong after the checks: a throwing copy and a source deck
// unloaded before the copy ran (both logged, play mode and gain untouched,
// nothing loaded), and an entry deleted meanwhile (nothing, silently).
TEST(MixerDeckSlotFromDeck, ACopyThatFailsOrWhoseSourceWentLeavesTheSlotEmptyAndItsSettingsAlone)
{
    const char* const failed = "WARNING: Something went wrong during loop copy process.";
    struct Case {
        const char* name;
        std::function<void(SlotCommandRig&, FakePlayer&, ContentEntry&)> meanwhile;
        bool warned;
    };
    const Case cases[] = {
        {"the copy throws", [](SlotCommandRig&, FakePlayer& p, ContentEntry&) { p.copyThrows = true; }, true},
        {"the source unloaded", [](SlotCommandRig&, FakePlayer& p, ContentEntry&) { p.unload(); }, true},
        {"the entry deleted",
         [](SlotCommandRig& rig, FakePlayer&, ContentEntry& e) {
             EXPECT_TRUE(rig.engine.collection->removeEntry(e.getLocationId()));
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SlotCommandRig rig;
        TestSupport::LogCapture log;
        SmartPtr<ContentEntry> track = rig.loadLoop(3, 120.0f, 0.0, 1000.0);
        FakePlayer& player = rig.player(3);
        SamplePlayer& slot = rig.slot(0);
        slot.setControlValue(MappedCommand::kSampleSlotPlayMode, DecksTest::I(0)); // a copy would make it 1
        slot.setPendingStart(rig.playerPtr(3)); // as a running source leaves it
        // The refresh thread waits until the change is made.
        std::promise<void> gate;
        std::shared_future<void> open = gate.get_future().share();
        rig.deck().refreshThread().post([open] { open.wait(); });
        rig.deck().copyDeckLoopToSampleSlot(rig.slotPtr(0), rig.playerPtr(3), track->getLocationId(), true);
        c.meanwhile(rig, player, *track);
        gate.set_value();
        rig.drainRefresh();
        EXPECT_EQ(log.count(failed), c.warned ? 1u : 0u);
        EXPECT_FALSE(slot.hasContent());
        EXPECT_EQ(slot.sourceKey(), 0u);
        EXPECT_EQ(rig.slotInt(0, MappedCommand::kSampleSlotPlayMode), 0);
        EXPECT_NEAR(rig.slotDouble(0, MappedCommand::kMixerGain), 0.125, 1e-6);
        EXPECT_FALSE(slot.hasPendingStart()); // nothing loaded to take it
    }
}

// "Copy From Slot" from a slot whose audio was opened from a file (not in
// memory): the source's loop is copied out of its stream as from a deck,
// with the source's key and its play mode; a playing source into a running
// channel starts the target in phase with the source slot.
TEST(MixerDeckSlotFromDeck, CopyFromASlotNotHeldInMemoryCopiesItsLoopAsFromADeck)
{
    for (const bool running : {false, true}) {
        SCOPED_TRACE(running);
        SlotCommandRig rig;
        TestSupport::LogCapture log;
        SmartPtr<ContentEntry> track = rig.storedLoop(u"File Loop", 1.5);
        SamplePlayer& source = rig.slot(5);
        ASSERT_EQ(source.loadEntry(track), 0);
        ASSERT_FALSE(source.holdsAudioInMemory());
        ASSERT_TRUE(source.hasLoopCue());
        if (running) {
            rig.channel(3).setControlValue(MappedCommand::kDeckPlay, DecksTest::I(1));
            rig.loadLoop(3, 100.0f, 0.0, 100.0);
            ASSERT_TRUE(rig.passUntil([&] { return rig.channel(3).getControlFlag(); }));
            source.setControlValue(MappedCommand::kDeckPlay, DecksTest::I(1));
            ASSERT_TRUE(rig.passUntil([&] { return source.isTransportRunning(); }));
        }
        SamplePlayer& target = rig.slot(13);
        ASSERT_TRUE(loadRamp(target, 9, 0.0, 300.0));
        target.setControlValue(MappedCommand::kSampleSlotLoadFromSlot, DecksTest::I(5));
        ASSERT_TRUE(rig.passUntil([&] { return target.sourceKey() == track->getLocationId(); }));
        rig.drainRefresh();
        EXPECT_TRUE(target.holdsAudioInMemory());
        ASSERT_TRUE(heldAudio(target));
        EXPECT_EQ(heldAudio(target)->getTotalFrames(), uint32_t(1.5 * 44100));
        EXPECT_EQ(rig.slotInt(13, MappedCommand::kSampleSlotPlayMode), 1);
        EXPECT_EQ(rig.slotInt(13, MappedCommand::kDeckPlay), running ? 1 : 0);
        EXPECT_EQ(rig.slotInt(13, MappedCommand::kMixerMute), running ? 1 : 0);
        EXPECT_EQ(source.sourceKey(), track->getLocationId());
        EXPECT_EQ(log.count("WARNING:"), 0u);
    }
    // A source whose content went has no loop to copy: the target stays.
    SlotCommandRig rig;
    TestSupport::LogCapture log;
    SamplePlayer& source = rig.slot(5);
    ASSERT_EQ(source.loadEntry(rig.storedLoop(u"Gone")), 0);
    source.unload();
    SamplePlayer& target = rig.slot(13);
    ASSERT_TRUE(loadRamp(target, 9, 0.0, 300.0));
    target.setControlValue(MappedCommand::kSampleSlotLoadFromSlot, DecksTest::I(5));
    ASSERT_TRUE(rig.passUntil([&] {
        return log.count("WARNING: Source loop slot needs to have a loop set in order to be copied.") == 1;
    }));
    rig.drainRefresh();
    EXPECT_EQ(target.sourceKey(), 9u);
    EXPECT_DOUBLE_EQ(target.slotCue().getLength(), 300.0);
}

// A slot's "Load From List" sets the application's "Load From List" at the
// slot's index (the browser then loads its selection into the slot).
TEST(MixerDeckSlotCommands, ASlotsLoadFromListSetsLoadFromListAtTheSlotsIndex)
{
    SlotCommandRig rig;
    MappedControlValue& command = *rig.slot(13).findValue(MappedCommand::kDeckLoadFromList);
    rig.pass(); // first use of every path
    {
        TestSupport::AllocationCounter audio;
        command.setValue(DecksTest::I(1), true, true);
        rig.pass();
        EXPECT_TRUE(audio.realTimeSafe());
    }
    EXPECT_TRUE(eventually([&] { return rig.value(EngineControl::kSlotLoadFromList, 13) == 1; }));
    rig.drain();
    for (int32_t i = 0; i < 16; ++i)
        if (i != 13) {
            EXPECT_EQ(rig.value(EngineControl::kSlotLoadFromList, i), 0) << i;
        }
    EXPECT_EQ(rig.value(EngineControl::kLoadSelected, 3), 0); // not the deck's
}

// "Group Play" starts all four slots of its sample deck, and pressed while
// one of them plays stops all four; "Group Trigger" sets every slot's
// "Retrigger" of that deck. On the audio thread, nothing allocated.
TEST(MixerDeckSampleDeckControls, GroupPlayStartsOrStopsAllFourSlotsAndGroupTriggerRetriggersThem)
{
    SlotCommandRig rig;
    using namespace EngineControl;
    Control& group = *rig.engine.getControls()->control(kGroupPlay);
    Control& trigger = *rig.engine.getControls()->control(kGroupTrigger);
    auto deckPlay = [&](int32_t slot) { return rig.slotInt(slot, MappedCommand::kDeckPlay); };
    rig.pass(); // first use of every path
    {
        TestSupport::AllocationCounter audio;
        group.setValue(2, DecksTest::I(1), true);
        rig.pass();
        rig.pass();
        EXPECT_TRUE(audio.realTimeSafe());
    }
    for (int32_t s = 8; s < 12; ++s) EXPECT_EQ(deckPlay(s), 1) << s;
    for (int32_t s : {0, 7, 12, 15}) EXPECT_NE(deckPlay(s), 1) << s;

    // Only slot 9 still plays: a press stops all four.
    for (int32_t s : {8, 10, 11}) rig.slot(s).setControlValue(MappedCommand::kDeckPlay, DecksTest::I(0));
    group.setValue(2, DecksTest::I(0), false);
    {
        TestSupport::AllocationCounter audio;
        group.setValue(2, DecksTest::I(1), true);
        for (int i = 0; i < 3; ++i) rig.pass();
        EXPECT_TRUE(audio.realTimeSafe());
    }
    for (int32_t s = 8; s < 12; ++s) EXPECT_EQ(deckPlay(s), 0) << s;
    EXPECT_EQ(group.currentValue(2).toInt(), 0);

    {
        TestSupport::AllocationCounter audio;
        trigger.setValue(1, DecksTest::I(1), true);
        rig.pass();
        EXPECT_TRUE(audio.realTimeSafe());
    }
    for (int32_t s = 0; s < 16; ++s) {
        const int32_t retrigger = rig.slotInt(s, MappedCommand::kSampleSlotRetrigger);
        if (s >= 4 && s < 8) {
            EXPECT_EQ(retrigger, 1) << s;
        } else {
            EXPECT_NE(retrigger, 1) << s;
        }
    }
}

// The first start connects every slot of every channel's sample deck: each
// slot's commands are bound to the mixer deck's handlers.
TEST(MixerDeckSlotCommands, TheFirstStartBindsTheCommandsOfEverySlotOfEverySampleDeck)
{
    Rig rig;
    TestSupport::TempDir loopsDir;
    LoopsFolder loops(loopsDir.path().string());
    rig.engine.collection = ContentCollectionMgr::create(nullptr, false);
    ControlManager& controls = *rig.engine.getControls();
    for (int32_t d = 0; d < 4; ++d) {
        for (int32_t s = 0; s < 4; ++s) {
            SamplePlayer& slot = *SampleSlotTest::slotOf(rig.deck(), d * 4 + s);
            SCOPED_TRACE(::testing::Message() << "deck " << d << " slot " << s);
            EXPECT_EQ(slot.path(), "Channel " + std::string(1, char('A' + d)) + "::Sample Slot " + std::to_string(s));
            EXPECT_EQ(controls.channelForControllable(MixerDeck::kSampleSlotMap, &slot), d * 4 + s);
            for (int32_t id : {MappedCommand::kDeckLoadFromList, MappedCommand::kDeckUnload,
                               MappedCommand::kSampleSlotLoadFromDeck, MappedCommand::kSampleSlotLoadFromDefaultDeck,
                               MappedCommand::kSampleSlotLoadFromLoopRecorder, MappedCommand::kSampleSlotLoadFromSlot,
                               MappedCommand::kSampleSlotExport})
                EXPECT_TRUE(slot.isConnected(id)) << id;
        }
    }
    // A bound command reaches its handler: "Save Sample" saves the slot's
    // sample into the loops folder on the load thread.
    SamplePlayer& slot = *SampleSlotTest::slotOf(rig.deck(), 6);
    ASSERT_TRUE(loadRamp(slot, 0, 0.0, 200.0));
    slot.setControlValue(MappedCommand::kSampleSlotExport, DecksTest::I(1));
    EXPECT_TRUE(eventually([&] {
        controls.updateControls(ControlManager::kAudioList);
        controls.updateControls(ControlManager::kUIList);
        return loops.files().size() == 1;
    }));
}


// Every slot command and the sample decks' group controls fired on the audio
// thread while the load thread is busy with files: nothing allocated or
// waited for there, and each command is carried out afterwards.
TEST(MixerDeckSlotCommands, EverySlotCommandFromTheAudioThreadAllocatesNothingWhileTheLoadThreadOpensFiles)
{
    SlotCommandRig rig;
    TestSupport::TempDir loopsDir;
    LoopsFolder loops(loopsDir.path().string());
    TestSupport::LogCapture log;
    SmartPtr<ContentEntry> track = rig.loadLoop(0, 120.0f, 0.0, 500.0);
    rig.loadLoop(2, 120.0f, 0.0, 500.0);
    rig.channel(1).setDeckType(MixerDeckChannel::SampleDeckType);
    ASSERT_TRUE(loadRamp(rig.slot(5), 3, 0.0, 200.0));   // to be unloaded
    ASSERT_TRUE(loadRamp(rig.slot(12), 44, 0.0, 200.0)); // the source of a copy
    ASSERT_TRUE(loadRamp(rig.slot(10), 0, 0.0, 200.0));  // to be saved
    BusyLoadThread busy(rig.deck().loadThread());
    auto command = [&](int32_t slot, int32_t id) -> MappedControlValue& { return *rig.slot(slot).findValue(id); };
    Control& group = *rig.engine.getControls()->control(EngineControl::kGroupPlay);
    Control& trigger = *rig.engine.getControls()->control(EngineControl::kGroupTrigger);
    rig.pass(); // first use of every path
    {
        TestSupport::AllocationCounter audio;
        // As mapped input sets them: the handlers run in the pass.
        command(7, MappedCommand::kDeckLoadFromList).setValue(DecksTest::I(1), true, true);
        command(5, MappedCommand::kDeckUnload).setValue(DecksTest::I(1), true, true);
        command(1, MappedCommand::kSampleSlotLoadFromDeck).setValue(DecksTest::I(0), true, true);
        command(9, MappedCommand::kSampleSlotLoadFromDefaultDeck).setValue(DecksTest::I(1), true, true);
        command(14, MappedCommand::kSampleSlotLoadFromLoopRecorder).setValue(DecksTest::I(1), true, true);
        command(3, MappedCommand::kSampleSlotLoadFromSlot).setValue(DecksTest::I(12), true, true);
        command(10, MappedCommand::kSampleSlotExport).setValue(DecksTest::I(1), true, true);
        group.setValue(3, DecksTest::I(1), true);
        trigger.setValue(0, DecksTest::I(1), true);
        rig.pass();
        EXPECT_TRUE(audio.realTimeSafe());
    }
    busy.stop();
    EXPECT_GT(busy.filesOpened(), 0);
    EXPECT_TRUE(rig.passUntil([&] {
        return rig.value(EngineControl::kSlotLoadFromList, 7) == 1 && !rig.slot(5).hasContent() &&
               rig.slot(1).hasContent() && rig.slot(9).hasContent() && rig.slot(3).sourceKey() == 44u &&
               loops.files().size() == 1 && log.count("WARNING: Can't copy from empty loop recorder.") == 1;
    }));
    rig.drainRefresh();
    EXPECT_EQ(rig.value(EngineControl::kSlotLoadFromList, 7), 1);
    EXPECT_FALSE(rig.slot(5).hasContent());
    EXPECT_EQ(rig.slot(1).sourceKey(), track->getLocationId());
    EXPECT_EQ(rig.slot(9).sourceKey(), track->getLocationId());
    EXPECT_TRUE(rig.slot(3).holdsAudioInMemory());
    EXPECT_EQ(loops.files().size(), 1u);
    for (int32_t s = 12; s < 16; ++s) EXPECT_EQ(rig.slotInt(s, MappedCommand::kDeckPlay), 1) << s;
    for (int32_t s = 0; s < 4; ++s) EXPECT_EQ(rig.slotInt(s, MappedCommand::kSampleSlotRetrigger), 1) << s;
    EXPECT_EQ(rig.deck().loadThread().droppedRequests(), 0u);
}


// An idle mixer deck's refresh thread sleeps; a track loaded meanwhile is
// refreshed (read ahead) as soon as its load ends, and while it is loaded
// the thread ticks on; unloaded, it sleeps again.
TEST(MixerDeckLoad, TheRefreshThreadSleepsWhileNothingIsLoadedAndALoadWakesIt)
{
    LoadRig rig;
    for (int32_t i = 0; i <= MixerDeck::kPreviewIndex; ++i) playerOf(*rig.channel(i).getTrackDeck()).restsEmpty = true;
    RefreshThread& refresh = rig.deck().refreshThread();
    // The engine's blocks go on meanwhile, as the device runs them.
    const auto blocksUntil = [&](const std::function<bool()>& done) {
        return eventually([&] {
            rig.block();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            return done();
        });
    };
    ASSERT_TRUE(blocksUntil([&] { return refresh.isAsleep(); })) << "quiet: " << rig.deck().mixer().lastBlockQuiet();

    FakePlayer& player = playerOf(*rig.channel(1).getTrackDeck());
    const uint32_t refreshedBefore = player.refreshedMs.load();
    SmartPtr<ContentEntry> track = rig.stored(u"/music/one.wav", u"One");
    ASSERT_TRUE(rig.deck().loadIntoDeck(1, track.get()));
    // Read ahead at once after the load, with no engine block needed.
    ASSERT_TRUE(eventually([&] { return player.refreshedMs.load() > refreshedBefore; }));
    ASSERT_TRUE(player.stream.load());
    const uint64_t sleeps = refresh.sleeps();
    const uint32_t loadedRefresh = player.refreshedMs.load();
    // Loaded: refreshed tick after tick (200 ms of them), never asleep.
    ASSERT_TRUE(blocksUntil([&] { return player.refreshedMs.load() >= loadedRefresh + 200; }));
    EXPECT_EQ(refresh.sleeps(), sleeps);

    ASSERT_TRUE(rig.deck().unloadDeck(1));
    ASSERT_TRUE(blocksUntil([&] { return !player.stream.load() && refresh.isAsleep(); }));
    EXPECT_EQ(refresh.sleeps(), sleeps + 1);
}

} // namespace MixerDeckLoadTests
