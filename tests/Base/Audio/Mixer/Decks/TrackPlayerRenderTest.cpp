// The collection-linked track player inside a deck channel: real WAV files
// written here, a real collection manager owned by the test thread (which is
// also the GUI thread), the player's blocks rendered by hand.

#include "Base/Audio/Mixer/Decks/TrackPlayerWithDB.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

#include "Base/Analysis/TransientList.h"
#include "Base/Analysis/TransientsFile.h"
#include "Base/Audio/Mixer/Decks/DeckChannelParts.h"
#include "Base/Utils/InvokeInGuiThread.h"
#include "Base/Utils/LockedCountMap.h"
#include "Base/Utils/Stripe/StripeFiles.h"
#include "tests/Base/Audio/Mixer/Decks/CuePlayerRig.h"
#include "tests/Base/Audio/Mixer/EngineTestSupport.h"
#include "tests/Base/Database/CollectionTestSupport.h"
#include "tests/support/AllocationCounter.h"
#include "libs/gp/FileType.h"
#include "tests/support/TempDir.h"

namespace TrackPlayerRenderTest {

using namespace CuesTest;
using namespace MappedCommand;

struct Sink : TrackPlayerSink {
    void onTrackLoaded(TrackPlayer&) override { ++loaded; }
    void onCuesChanged(TrackPlayer&) override { ++cues; }
    void onStripeChanged(TrackPlayer&, const StripeData& s) override
    {
        ++stripes;
        lastRows = s.rowCount();
    }
    int loaded = 0, cues = 0, stripes = 0, lastRows = 0;
};

struct EntrySink : ContentCollectionMgrSink {
    void onEntriesChanged(const std::set<uint32_t>& ids) override { changes += int(ids.size()); }
    int changes = 0;
};

// A transport control with an absolute position (a timecode record).
struct Timecode : TransportControl {
    double speed() const override { return 1.0; }
    double tempoSpeed() const override { return 1.0; }
    double averageSpeed() const override { return 1.0; }
    bool hasAbsolutePosition() const override { return true; }
    double position() const override { return at; }
    double positionOffset() const override { return offset; }
    bool skipping() const override { return skip; }
    bool active() const override { return true; }
    double at = 0.0;
    double offset = 0.0;
    bool skip = false;
};

class Render : public CollectionTest::ManagerFixture {
protected:
    static constexpr uint32_t kBlock = 128;

    void SetUp() override
    {
        CollectionTest::ManagerFixture::SetUp();
        Hcy::GP::registerStandardFileTypes();
        Hcy::UIA::createAsyncEventWindow();
        gui = std::make_unique<InvokeInGuiThread>();
        layer = std::make_unique<UnifiedMacroLayer>(u"Channel A", DeckChannelParts::trackPlayers(&jobs));
        player = static_cast<TrackPlayerWithDB*>(layer->getTrackDeck()->getPlayer().get());
        player->setDeckMask(DeckChannelParts::deckBit(1));
        player->addSink(&sink);
        layer->registerControls(&controls.manager);
        controls.prepare();
        controls.pass();
        layer->setFormat(kBlock, 44100);
        player->setFormat(kBlock, 44100);
        manager->addSink(&entries);
        wav = writeClicks("track.wav", 20.0);
    }
    void TearDown() override
    {
        if (master) layer->getTrackDeck()->setMaster(nullptr);
        player->unload();
        events();
        manager->removeSink(&entries);
        player->removeSink(&sink);
        layer.reset();
        events();
        gui.reset();
        Hcy::UIA::destroyAsyncEventWindow();
        CollectionTest::ManagerFixture::TearDown();
    }

    std::string writeClicks(const std::string& name, double seconds)
    {
        const std::string path = dir.path().string() + "/" + name;
        std::shared_ptr<MemoryAudioStream> clicks = makeClickTrack(120.0, seconds, 0.0);
        EXPECT_TRUE(writeWav(path, *clicks));
        return path;
    }
    // A track at the file committed to the collection; its id.
    uint32_t addTrack(const std::string& path, float bpm, const std::vector<ContentEntryTrackCue>& cues = {})
    {
        SmartPtr<ContentEntryTrack> t = CollectionTest::trackAt(&engine, path);
        t->setAttr24Float(bpm);
        if (!cues.empty()) t->setCues(cues);
        EXPECT_TRUE(manager->commitChange(t, 0));
        return t->getLocationId();
    }
    SmartPtr<ContentEntryTrack> entry(uint32_t id) { return manager->lookupEntry(id)->asTrack(); }
    void events() { Hcy::UIA::processPendingEvents(); }
    void fill()
    {
        for (int i = 0; i < 8; ++i) player->refresh(250);
    }
    // A 120 BPM track with its grid marker at 0, loaded and decoded ahead.
    void loadGridTrack()
    {
        const uint32_t id = addTrack(wav, 120.0f, {cueRecord(ContentEntryTrackCue::TypeGrid, 0.0)});
        ASSERT_EQ(player->load(manager, id), 0);
        fill();
    }
    // The deck follows a master at 120 BPM for the rest of the test.
    DecksTest::Master& followMaster()
    {
        master = std::make_unique<DecksTest::Master>(120.0);
        layer->getTrackDeck()->setMaster(master.get());
        return *master;
    }
    // The player's beat phase at its position, taken over by the deck as the
    // engine's sync step does before comparing it with the master.
    void takePhase()
    {
        player->setPhase(player->computePhase());
        layer->getTrackDeck()->setPhase(player->phase());
    }
    // One block of the player alone at a speed.
    void block(double speed)
    {
        player->setSpeed(speed);
        player->processBlock();
    }
    // A control of the player as mapped input writes it, and its handler.
    void send(int32_t id, const ControlValue& v)
    {
        player->setControlValue(id, v);
        controls.pass();
    }
    double peak()
    {
        const AudioWavePair& out = player->getOutputBuffer();
        float m = 0.0f;
        for (uint32_t i = 0; i < out.frames(); ++i) m = std::max(m, std::fabs(out.left()[i]));
        return m;
    }

    TestSupport::TempDir dir;
    LockedCountMap counts;
    JobThread jobs;
    Controls controls;
    std::unique_ptr<InvokeInGuiThread> gui;
    std::unique_ptr<UnifiedMacroLayer> layer;
    TrackPlayerWithDB* player = nullptr;
    Sink sink;
    EntrySink entries;
    std::string wav;
    std::unique_ptr<DecksTest::Master> master;
};

TEST_F(Render, ATrackDeckPlaysAWavFileLoadedByItsCollectionKey)
{
    const uint32_t id = addTrack(wav, 120.0f, {cueRecord(ContentEntryTrackCue::TypeGrid, 0.0)});
    ASSERT_EQ(player->load(manager, id), 0);
    EXPECT_TRUE(player->hasStream());
    EXPECT_EQ(counts.count(reinterpret_cast<const void*>(uintptr_t(id))), 1);
    EXPECT_EQ(sink.loaded, 1);
    EXPECT_DOUBLE_EQ(player->getReportedValue(), 120.0);
    EXPECT_EQ(player->getCues(0).size(), 1u);
    // The deck bits and the collection sink wait for the GUI thread.
    EXPECT_EQ(entry(id)->getPlayStateFlags() & DeckChannelParts::deckBit(1), 0u);
    events();
    EXPECT_EQ(entry(id)->getPlayStateFlags() & DeckChannelParts::deckBit(1), DeckChannelParts::deckBit(1));

    fill();
    double loudest = 0.0;
    for (int i = 0; i < 400; ++i) {
        block(1.0);
        loudest = std::max(loudest, peak());
        if (i % 8 == 0) player->refresh(40);
    }
    EXPECT_GT(loudest, 0.1);
    EXPECT_NEAR(player->positionSeconds(), 400.0 * kBlock / 44100.0, 0.01);

    player->unload();
    EXPECT_FALSE(player->hasStream());
    EXPECT_EQ(counts.count(reinterpret_cast<const void*>(uintptr_t(id))), 0);
    events();
    EXPECT_EQ(entry(id)->getPlayStateFlags() & DeckChannelParts::deckBit(1), 0u);
    EXPECT_TRUE(player->getCues(0).empty());
}

TEST_F(Render, CueChangesReachTheSinksOnTheGuiThreadThroughTheRefreshTick)
{
    const uint32_t id = addTrack(wav, 120.0f, {cueRecord(ContentEntryTrackCue::TypeCue, 500.0)});
    ASSERT_EQ(player->load(manager, id), 0);
    events();
    sink.cues = 0;
    player->setCues({cueRecord(ContentEntryTrackCue::TypeCue, 700.0)});
    EXPECT_EQ(sink.cues, 0);
    // The refresh thread asks for the tick; the GUI thread runs it.
    std::thread refresher([&] { player->refresh(10); });
    refresher.join();
    EXPECT_EQ(sink.cues, 0);
    events();
    EXPECT_EQ(sink.cues, 1);
    EXPECT_FALSE(player->guiTickWanted());
}

TEST_F(Render, LoadsThatCannotSucceedLeaveThePlayerEmpty)
{
    const uint32_t id = addTrack(wav, 120.0f);
    const uint32_t missing = addTrack(dir.path().string() + "/gone.wav", 120.0f);
    const std::string junk = dir.path().string() + "/junk.wav";
    std::ofstream(junk) << "not audio at all";
    const uint32_t broken = addTrack(junk, 120.0f);
    EXPECT_EQ(player->load(nullptr, id), 1);
    EXPECT_EQ(player->load(manager, 0), 1);
    EXPECT_EQ(player->load(manager, id + 1000), 1);
    EXPECT_EQ(player->load(manager, missing), 1);
    EXPECT_EQ(player->load(manager, broken), 1);
    EXPECT_FALSE(player->hasStream());
    EXPECT_EQ(counts.size(), 0u);
    events();
    EXPECT_EQ(entry(id)->getPlayStateFlags(), 0u);
    // Rendering an empty player is silence.
    block(1.0);
    EXPECT_EQ(peak(), 0.0);
}

TEST_F(Render, AnEntryRemovedWhileLoadedKeepsThePlayerWhole)
{
    const uint32_t id = addTrack(wav, 120.0f);
    ASSERT_EQ(player->load(manager, id), 0);
    events();
    ASSERT_TRUE(manager->removeEntry(id));
    EXPECT_FALSE(player->getEntry());
    send(kDeckCueStore, I(1));
    player->onGuiTick();
    player->refreshFromEntry(true);
    fill();
    block(1.0);
    player->unload();
    events();
    EXPECT_FALSE(player->hasStream());
}

TEST_F(Render, AutoLoopDetectSizeLoopsShortTracksOverTheirWholeLength)
{
    struct Case {
        double seconds;
        bool loops;
    } cases[] = {{8.9, true}, {9.0, false}};
    player->setControlValue(kGlobalLoopAutoDetectSize, I(8));
    controls.pass();
    for (const Case& c : cases) {
        const std::string path = writeClicks("short" + std::to_string(c.seconds) + ".wav", c.seconds);
        ASSERT_EQ(player->loadFile(Hcy::GP::FileName(Hcy::GP::W(path)), nullptr), 0);
        EXPECT_EQ(player->isLoopEngaged(), c.loops) << c.seconds;
        if (c.loops) {
            EXPECT_NEAR(player->getCueData().getLength(), c.seconds * 1000.0, 1.0);
            EXPECT_EQ(valueOf(*player, kDeckCueLoopActive).toInt(), 1);
        }
        // A stream opens with its cue at 0.
        EXPECT_EQ(player->getCueData().getStart(), 0.0);
    }
}

TEST_F(Render, ABusyLoaderCostsOneSilentBlockAndTheControlsLessPlayerNeverRenders)
{
    ASSERT_EQ(player->loadFile(Hcy::GP::FileName(Hcy::GP::W(wav)), nullptr), 0);
    player->setStream(player->getAudioStream());
    fill();
    for (int i = 0; i < 40; ++i) block(1.0);
    const double before = player->positionSeconds();
    std::atomic<bool> held{false}, release{false};
    std::thread loaderThread([&] {
        player->reader()->loader().enterOpenLock();
        held = true;
        while (!release) std::this_thread::yield();
        player->reader()->loader().leaveOpenLock();
    });
    while (!held) std::this_thread::yield();
    block(1.0);
    EXPECT_EQ(peak(), 0.0);
    EXPECT_EQ(player->positionSeconds(), before);
    release = true;
    loaderThread.join();
    block(1.0);
    EXPECT_GT(player->positionSeconds(), before);

    // Without registered controls the reader never runs and the output is
    // left as it was.
    TrackPlayerWithDB bare(nullptr, TrackPlayer::ReaderOption::Track, &jobs);
    bare.setFormat(kBlock, 44100);
    ASSERT_EQ(bare.setStream(player->getAudioStream()), 0);
    AudioWavePair& out = bare.getWorkBuffer();
    for (uint32_t i = 0; i < out.frames(); ++i) out.left()[i] = 0.25f;
    bare.setSpeed(1.0);
    bare.processBlock();
    EXPECT_EQ(out.left()[7], 0.25f);
    EXPECT_EQ(bare.positionSeconds(), 0.0);
    // Switched off: zeros.
    bare.setProcessEnabled(false);
    bare.processBlock();
    EXPECT_EQ(out.left()[7], 0.0f);
}

TEST_F(Render, KeyLockKeyOnAndKeyDriveTheReader)
{
    ASSERT_EQ(player->loadFile(Hcy::GP::FileName(Hcy::GP::W(wav)), nullptr), 0);
    send(kDeckTimeStretchOn, I(1));
    EXPECT_TRUE(player->isKeyLock());
    EXPECT_EQ(valueOf(*player, kDeckTimeStretchMatch).toInt(), 1);
    send(kDeckTimeStretchOn, I(0));
    EXPECT_FALSE(player->isKeyLock());
    EXPECT_EQ(valueOf(*player, kDeckTimeStretchMatch).toInt(), 0);

    // "Key On" with a moving transport keeps the pitch heard.
    player->setSpeed(1.25);
    send(kDeckTimeStretchMatch, I(1));
    controls.pass();
    EXPECT_TRUE(player->isKeyLock());
    EXPECT_EQ(valueOf(*player, kDeckTimeStretchOn).toInt(), 1);
    EXPECT_NEAR(valueOf(*player, kDeckKey).toDouble(), 12.0 * std::log2(1.25) * 0.083333336, 1e-6);
    EXPECT_NEAR(player->reader()->key(), 1.25, 1e-5);
    send(kDeckTimeStretchMatch, I(0));
    EXPECT_FALSE(player->isKeyLock());
    send(kDeckKey, ControlValue::fromFloat(-1.0f));
    EXPECT_NEAR(player->reader()->key(), 0.5, 1e-6);
}

TEST_F(Render, TheStretchModeFollowsKeyLockTheEnginesModeAndTheHoldOff)
{
    EngineTest::EngineFixture engineFixture;
    ASSERT_EQ(player->loadFile(Hcy::GP::FileName(Hcy::GP::W(wav)), nullptr), 0);
    player->setStream(player->getAudioStream());
    fill();
    // Past the reader's restart blocks.
    for (int i = 0; i < 40; ++i) block(1.0);
    EXPECT_EQ(player->reader()->mode(), 0);
    send(kDeckTimeStretchOn, I(1));
    engineFixture.engine.setKeyLockMode(1);
    for (int i = 0; i < 40; ++i) block(1.0);
    EXPECT_EQ(player->reader()->mode(), 1);
    engineFixture.engine.setKeyLockMode(2);
    for (int i = 0; i < 40; ++i) block(1.0);
    EXPECT_EQ(player->reader()->mode(), 4);
    // Backwards: 100 ms without key lock.
    block(-1.0);
    EXPECT_EQ(player->reader()->mode(), 0);
    EXPECT_GT(player->reader()->keyLockHoldOff(), 90.0f);
    engineFixture.engine.setKeyLockMode(1);
}

TEST_F(Render, TimecodePositionsSeekOnlyBeyondTheirTolerance)
{
    ASSERT_EQ(player->loadFile(Hcy::GP::FileName(Hcy::GP::W(wav)), nullptr), 0);
    player->setStream(player->getAudioStream());
    fill();
    Timecode timecode;
    // The record drives the player itself here, not through its deck.
    player->setLinkedTransport(nullptr);
    player->setTransportControl(&timecode);
    player->setFlag(true);
    player->seekSeconds(2.0, false, false);
    timecode.at = 2.0 + 0.00009;
    block(0.0);
    EXPECT_NEAR(player->positionSeconds(), 2.0, 1e-6);
    timecode.at = 3.0;
    block(0.0);
    EXPECT_NEAR(player->positionSeconds(), 3.0, 1e-4);
    // A skipping record near its start (a timecode mode) goes back to 0.
    player->setFlag(false);
    send(kTransportMode, I(0));
    timecode.at = 0.05;
    timecode.skip = true;
    block(0.0);
    EXPECT_NEAR(player->positionSeconds(), 0.0, 1e-6);

    // An offset the control reports moves the play head by it (at the
    // transport's own speed ratio: 1 without sync).
    timecode.skip = false;
    send(kTransportMode, I(2));
    player->setSyncEnabled(false);
    player->update();
    ASSERT_EQ(player->speedRatio(), 1.0);
    player->seekSeconds(4.0, false, false);
    block(0.0);
    timecode.offset = 0.5;
    block(0.0);
    timecode.offset = 0.0;
    EXPECT_NEAR(player->positionSeconds(), 4.5, 1e-4);
    player->setSyncEnabled(true);
    player->setTransportControl(&player->ownControl());
    player->setLinkedTransport(layer->getTrackDeck().get());
}

TEST_F(Render, BeatPhaseFromTheGridAndPhaseSyncOntoTheMaster)
{
    ASSERT_NO_FATAL_FAILURE(loadGridTrack());
    struct Case {
        double position, phase;
    } cases[] = {{0.25, -0.5}, {0.1, 0.2}, {0.4, -0.2}, {1.05, 0.1}};
    for (const Case& c : cases) {
        player->seekSeconds(c.position, false, false);
        block(0.0);
        EXPECT_NEAR(player->computePhase(), c.phase, 1e-6) << c.position;
    }
    // The master is a quarter beat ahead: the player moves an eighth of a
    // second, the other way it stays.
    DecksTest::Master& master = followMaster();
    player->seekSeconds(1.0, false, false);
    block(0.0);
    takePhase();
    master.setPhase(0.25);
    player->phaseSync();
    block(0.0);
    EXPECT_NEAR(player->positionSeconds(), 1.125, 1e-4);
    takePhase();
    master.setPhase(player->phase() + 1e-6);
    const double before = player->positionSeconds();
    player->phaseSync();
    EXPECT_EQ(player->positionSeconds(), before);
}

TEST_F(Render, PhaseLockFollowsTheMasterWhileMovingAndNotWhileScratched)
{
    ASSERT_NO_FATAL_FAILURE(loadGridTrack());
    DecksTest::Master& master = followMaster();
    player->setPhaseSync(true);
    struct Case {
        int scratchOn;
        bool follows;
    } cases[] = {{0, true}, {1, false}};
    for (const Case& c : cases) {
        send(kDeckScratchOn, I(c.scratchOn));
        player->seekSeconds(1.0, false, false);
        block(0.0);
        takePhase();
        // A quarter beat behind the master: locked, the player jumps an
        // eighth of a second ahead within the block.
        master.setPhase(player->phase() + 0.25);
        const double before = player->positionSeconds();
        block(1.0);
        const double moved = player->positionSeconds() - before;
        EXPECT_NEAR(moved, c.follows ? 0.125 + kBlock / 44100.0 : kBlock / 44100.0, 2e-3) << c.scratchOn;
    }
    player->setPhaseSync(false);
}

TEST_F(Render, AnArmedStartWaitsForTheMastersBeatThenPhaseSyncs)
{
    ASSERT_NO_FATAL_FAILURE(loadGridTrack());
    DecksTest::Master& master = followMaster();
    TrackDeck& deck = *layer->getTrackDeck();
    player->setSpeed(0.0);
    player->syncOrArm();
    EXPECT_EQ(player->syncroCountdown(), 0);
    for (int i = 0; i < 10; ++i) block(0.0);
    EXPECT_EQ(player->syncroCountdown(), 0);
    // At 0 the player is on a beat; the master a quarter beat past its own.
    player->setPhase(0.0);
    deck.setPhase(0.0);
    master.setPhase(-0.25);
    player->setSpeed(1.0);
    const int32_t frames = player->framesToMasterBeat();
    EXPECT_EQ(frames, int32_t(0.25 * 0.5 * 44100.0));
    int waited = 0;
    while (true) {
        block(1.0);
        if (player->syncroCountdown() < 0) break;
        ++waited;
        EXPECT_EQ(player->positionSeconds(), 0.0);
        ASSERT_LT(waited, 1000);
    }
    EXPECT_EQ(waited, (frames + int32_t(kBlock) - 1) / int32_t(kBlock) - 1);
}

TEST_F(Render, AStoredLoopThePlayHeadRunsIntoEngagesItself)
{
    const uint32_t id = addTrack(wav, 120.0f, {cueRecord(ContentEntryTrackCue::TypeLoop, 1000.0, 500.0)});
    ASSERT_EQ(player->load(manager, id), 0);
    fill();
    send(kDeckCueLoopActive, I(1));
    player->seekSeconds(0.9, false, false);
    for (int i = 0; i < 400; ++i) {
        block(1.0);
        if (i % 8 == 0) player->refresh(40);
    }
    EXPECT_EQ(player->getCueData().getType(), ContentEntryTrackCue::TypeLoop);
    EXPECT_EQ(player->getCueData().getStart(), 1000.0);
    EXPECT_TRUE(player->reader()->isLoopActive());
    EXPECT_GE(player->positionSeconds(), 0.99);
    EXPECT_LE(player->positionSeconds(), 1.51);
}

// The position display after each block: "Seek Position" of the player,
// its deck and the channel show the play head's fraction of the track on
// the block after a seek, after every jump back of a loop and after a load
// of a shorter track; "Is In Active Loop" shows the loop while the play head
// is inside it. The engine's control pass runs before every block, as it
// does in the engine (the deck's and the channel's writes wait for it).
TEST_F(Render, TheSeekDisplayOfPlayerDeckAndChannelFollowsEveryBlock)
{
    ASSERT_EQ(player->load(manager, addTrack(wav, 120.0f)), 0);
    fill();
    TrackDeck& deck = *layer->getTrackDeck();
    const auto displayBlock = [&](double speed) {
        controls.pass();
        block(speed);
        player->afterRender();
    };
    // The fraction every display must show after the block.
    const auto expectShown = [&](const char* what) {
        const float fraction = float(player->positionSeconds() / player->trackLengthSeconds());
        EXPECT_FLOAT_EQ(valueOf(*player, kDeckSeek).toDouble(), fraction) << what;
        EXPECT_FLOAT_EQ(valueOf(deck, kDeckSeek).toDouble(), fraction) << what;
        EXPECT_FLOAT_EQ(valueOf(*layer, kDeckSeek).toDouble(), fraction) << what;
    };
    ASSERT_DOUBLE_EQ(player->trackLengthSeconds(), 20.0);
    player->seekSeconds(5.0, false, false);
    displayBlock(0.0);
    expectShown("a seek while stopped");
    EXPECT_FLOAT_EQ(valueOf(deck, kDeckSeek).toDouble(), 0.25f);
    player->seekSeconds(12.0, false, false);
    displayBlock(1.0);
    expectShown("a seek while playing");
    // A write of the deck's own seek still waiting for its handler wins
    // over the display; the handler's seek shows on the next block.
    controls.pass();
    deck.setControlValue(kDeckSeek, F(0.9f));
    player->seekSeconds(14.0, false, false);
    block(0.0);
    player->afterRender();
    EXPECT_FLOAT_EQ(valueOf(*player, kDeckSeek).toDouble(), 0.7f);
    EXPECT_FLOAT_EQ(valueOf(deck, kDeckSeek).toDouble(), 0.9f);
    controls.pass();
    displayBlock(0.0);
    expectShown("a seek from the deck");
    EXPECT_NEAR(player->positionSeconds(), 18.0, 1e-3);

    // A loop of 100 ms from 1 s, the play head just before its end: every
    // block shows where the play head is, jumps back included.
    player->setActiveCue(cueRecord(ContentEntryTrackCue::TypeLoop, 1000.0, 100.0));
    send(kDeckCueLoopActive, I(1));
    ASSERT_TRUE(player->isLoopEngaged());
    player->seekSeconds(1.09, false, false);
    int jumpsBack = 0;
    double last = player->positionSeconds();
    for (int i = 0; i < 40; ++i) {
        displayBlock(1.0);
        if (player->positionSeconds() < last) ++jumpsBack;
        last = player->positionSeconds();
        expectShown("in the loop");
        EXPECT_TRUE(valueOf(*player, kDeckIsInActiveLoop).equalsInt(1)) << i;
        if (i % 8 == 0) player->refresh(40);
    }
    EXPECT_GE(jumpsBack, 2);
    send(kDeckCueLoopActive, I(0));
    player->seekSeconds(3.0, false, false);
    displayBlock(1.0);
    expectShown("out of the loop");
    EXPECT_TRUE(valueOf(*player, kDeckIsInActiveLoop).equalsInt(0));

    // A track of half the length: the same position is twice the fraction.
    const std::string shorter = writeClicks("shorter.wav", 10.0);
    ASSERT_EQ(player->load(manager, addTrack(shorter, 120.0f)), 0);
    fill();
    ASSERT_DOUBLE_EQ(player->trackLengthSeconds(), 10.0);
    displayBlock(0.0);
    expectShown("right after a load");
    player->seekSeconds(4.0, false, false);
    displayBlock(0.0);
    expectShown("after a load");
    EXPECT_FLOAT_EQ(valueOf(*layer, kDeckSeek).toDouble(), 0.4f);
}

// The write-backs: the handlers run where mapped input is applied (the audio
// thread) and hand plain records over; only the GUI tick touches the
// collection.
TEST_F(Render, WriteBacksWaitForTheGuiTickAndTheHandlersNeitherAllocateNorCommit)
{
    const uint32_t id = addTrack(wav, 120.0f, {cueRecord(ContentEntryTrackCue::TypeCue, 5000.0)});
    ASSERT_EQ(player->load(manager, id), 0);
    events();
    player->seekSeconds(2.0, false, false);
    player->resetActiveCueAtPosition();
    controls.pass();
    entries.changes = 0;
    {
        TestSupport::AllocationCounter audio;
        player->setControlValue(kDeckCueStore, I(1));
        controls.pass();
        EXPECT_TRUE(audio.realTimeSafe());
    }
    EXPECT_EQ(entries.changes, 0);
    EXPECT_EQ(entry(id)->getCueCount(), 1);
    player->onGuiTick();
    ASSERT_EQ(entry(id)->getCueCount(), 2);
    EXPECT_EQ(entry(id)->getCue(0)->getName(), u"n.n.");
    EXPECT_EQ(entry(id)->getCue(0)->getStart(), 2000.0);
    EXPECT_EQ(entry(id)->getCue(0)->getType(), ContentEntryTrackCue::TypeCue);
    EXPECT_EQ(valueOf(*player, kDeckCueSelect).toInt(), 0);
    // The manager told the player: its list followed.
    EXPECT_EQ(player->getCues(0).size(), 2u);

    // As hotcue 3: inserted without renumbering, numbered, selected; the
    // control is reset.
    player->seekSeconds(7.0, false, false);
    player->resetActiveCueAtPosition();
    send(kDeckStoreCueAsHotcue, I(3));
    EXPECT_EQ(valueOf(*player, kDeckStoreCueAsHotcue).toInt(), -1);
    player->onGuiTick();
    ASSERT_EQ(entry(id)->getCueCount(), 3);
    EXPECT_EQ(entry(id)->getCue(2)->getHotcue(), 3);
    EXPECT_EQ(valueOf(*player, kDeckCueSelect).toInt(), 2);

    // Assign hotcue 5 to the selected cue, then delete by hotcue and the
    // selection.
    send(kDeckAssignHotcue, I(5));
    player->onGuiTick();
    EXPECT_EQ(entry(id)->getCue(2)->getHotcue(), 5);
    send(kDeckDeleteHotcue, I(5));
    player->onGuiTick();
    EXPECT_EQ(entry(id)->getCueCount(), 2);
    send(kDeckCueSelect, I(0));
    send(kDeckCueDelete, I(1));
    player->onGuiTick();
    EXPECT_EQ(entry(id)->getCueCount(), 1);
    EXPECT_EQ(valueOf(*player, kDeckCueSelect).toInt(), -1);
}

// Every write-back belongs to the track it was made on: a track loaded (or
// the deck unloaded) before the GUI tick takes none of them, and a track
// gone from the collection by then takes nothing.
TEST_F(Render, EveryWriteBackIsCommittedToTheTrackItWasMadeOn)
{
    using Cue = ContentEntryTrackCue;
    struct Case {
        const char* name;
        std::function<void()> press; // on track A, at 2 s, cue 1 selected
        std::function<void(const SmartPtr<ContentEntryTrack>&)> expectOnA;
    };
    const Case cases[] = {
        {"store cue", [this] { send(kDeckCueStore, I(1)); },
         [](const SmartPtr<ContentEntryTrack>& a) {
             ASSERT_EQ(a->getCueCount(), 3);
             EXPECT_EQ(a->getCue(0)->getStart(), 2000.0);
         }},
        {"store as hotcue", [this] { send(kDeckStoreCueAsHotcue, I(3)); },
         [](const SmartPtr<ContentEntryTrack>& a) {
             ASSERT_EQ(a->getCueCount(), 3);
             const ContentEntryTrackCue* stored = nullptr;
             for (int i = 0; i < 3; ++i)
                 if (a->getCue(i)->getHotcue() == 3) stored = a->getCue(i);
             ASSERT_NE(stored, nullptr);
             EXPECT_EQ(stored->getStart(), 2000.0);
         }},
        {"assign hotcue", [this] { send(kDeckAssignHotcue, I(5)); },
         [](const SmartPtr<ContentEntryTrack>& a) { EXPECT_EQ(a->getCue(1)->getHotcue(), 5); }},
        {"delete cue", [this] { send(kDeckCueDelete, I(1)); },
         [](const SmartPtr<ContentEntryTrack>& a) {
             ASSERT_EQ(a->getCueCount(), 1);
             EXPECT_EQ(a->getCue(0)->getStart(), 5000.0);
         }},
        {"delete hotcue",
         [this] {
             send(kDeckDeleteHotcue, I(-1));
             send(kDeckDeleteHotcue, I(2));
         },
         [](const SmartPtr<ContentEntryTrack>& a) {
             ASSERT_EQ(a->getCueCount(), 1);
             EXPECT_EQ(a->getCue(0)->getStart(), 8000.0);
         }},
        {"tempo", [this] { send(kDeckBaseBpm, ControlValue::fromFloat(124.5f)); },
         [](const SmartPtr<ContentEntryTrack>& a) { EXPECT_EQ(a->getBpm(), 124.5f); }},
        {"cue type", [this] { player->postCueType(1, Cue::TypeLoad, -1.0); },
         [](const SmartPtr<ContentEntryTrack>& a) { EXPECT_EQ(a->getCue(1)->getType(), Cue::TypeLoad); }},
    };
    const std::string otherWav = writeClicks("other.wav", 20.0);
    const std::vector<Cue> cuesOfA = {cueRecord(Cue::TypeCue, 5000.0, 0.0, 2), cueRecord(Cue::TypeCue, 8000.0)};
    const std::vector<Cue> cuesOfB = {cueRecord(Cue::TypeCue, 1000.0, 0.0, 2), cueRecord(Cue::TypeCue, 3000.0),
                                      cueRecord(Cue::TypeCue, 6000.0)};
    enum class Then { LoadB, Unload, RemoveA };
    for (const Case& c : cases) {
        for (const Then then : {Then::LoadB, Then::Unload, Then::RemoveA}) {
            SCOPED_TRACE(testing::Message() << c.name << ", then " << int(then));
            const uint32_t a = addTrack(wav, 120.0f, cuesOfA);
            const uint32_t b = addTrack(otherWav, 120.0f, cuesOfB);
            ASSERT_EQ(player->load(manager, a), 0);
            events();
            player->onGuiTick();
            player->seekSeconds(2.0, false, false);
            player->resetActiveCueAtPosition();
            send(kDeckCueSelect, I(1));
            c.press();
            if (then == Then::RemoveA) {
                ASSERT_TRUE(manager->removeEntry(a));
            }
            if (then == Then::Unload) {
                player->unload();
            } else {
                ASSERT_EQ(player->load(manager, b), 0);
            }
            events();
            player->onGuiTick();
            events();
            EXPECT_FALSE(player->guiTickWanted());
            // B is as it was.
            SmartPtr<ContentEntryTrack> onB = entry(b);
            ASSERT_EQ(onB->getCueCount(), 3);
            for (int i = 0; i < 3; ++i) {
                EXPECT_EQ(onB->getCue(i)->getStart(), cuesOfB[size_t(i)].getStart()) << i;
                EXPECT_EQ(onB->getCue(i)->getHotcue(), cuesOfB[size_t(i)].getHotcue()) << i;
                EXPECT_EQ(onB->getCue(i)->getType(), Cue::TypeCue) << i;
            }
            EXPECT_EQ(onB->getBpm(), 120.0f);
            if (then == Then::RemoveA) {
                EXPECT_FALSE(manager->lookupEntry(a));
            } else {
                c.expectOnA(entry(a));
            }
            // A loaded B shows B's own cues.
            if (then != Then::Unload) {
                EXPECT_EQ(player->getCues(0).size(), 3u);
            }
            EXPECT_EQ(player->droppedWriteBacks(), 0u);
            player->unload();
            events();
            if (then != Then::RemoveA) {
                ASSERT_TRUE(manager->removeEntry(a));
            }
            ASSERT_TRUE(manager->removeEntry(b));
        }
    }
}

TEST_F(Render, DeleteHotcueKeepsTheGridOfALockedTempo)
{
    ContentEntryTrackCue grid = cueRecord(ContentEntryTrackCue::TypeGrid, 0.0, 0.0, 1);
    const uint32_t id = addTrack(wav, 120.0f, {grid, cueRecord(ContentEntryTrackCue::TypeCue, 900.0, 0.0, 2)});
    {
        SmartPtr<ContentEntry> copy = manager->lookupEntryCopy(id);
        copy->asTrack()->changeFlags(ContentEntryTrack::kFlagBpmLocked, true);
        ASSERT_TRUE(manager->commitChange(copy, 0));
    }
    ASSERT_EQ(player->load(manager, id), 0);
    send(kDeckDeleteHotcue, I(1));
    player->onGuiTick();
    EXPECT_EQ(entry(id)->getCueCount(), 2);
    send(kDeckDeleteHotcue, I(2));
    player->onGuiTick();
    EXPECT_EQ(entry(id)->getCueCount(), 1);
}

TEST_F(Render, TheTempoIsWrittenBackOnlyWhenItChanges)
{
    const uint32_t id = addTrack(wav, 120.0f);
    ASSERT_EQ(player->load(manager, id), 0);
    events();
    player->onGuiTick();
    entries.changes = 0;
    send(kDeckBaseBpm, ControlValue::fromFloat(120.0f));
    player->onGuiTick();
    EXPECT_EQ(entries.changes, 0);
    send(kDeckBaseBpm, ControlValue::fromFloat(124.5f));
    EXPECT_EQ(entry(id)->getBpm(), 120.0f);
    player->onGuiTick();
    EXPECT_EQ(entry(id)->getBpm(), 124.5f);
    EXPECT_EQ(entries.changes, 1);
    EXPECT_DOUBLE_EQ(player->getReportedValue(), 124.5);
    // The player heard of its own change: taking the entry's tempo back
    // writes nothing again (two tempos queued would otherwise chase each
    // other through the collection for ever).
    EXPECT_FALSE(player->guiTickWanted());
    send(kDeckBaseBpm, ControlValue::fromFloat(126.0f));
    send(kDeckBaseBpm, ControlValue::fromFloat(127.0f));
    player->onGuiTick();
    EXPECT_EQ(entry(id)->getBpm(), 127.0f);
    EXPECT_FALSE(player->guiTickWanted());
}

TEST_F(Render, EveryFourthBeatTapWritesAndRecentTapsEngageTheIndicator)
{
    const uint32_t id = addTrack(wav, 120.0f);
    ASSERT_EQ(player->load(manager, id), 0);
    player->onGuiTick();
    entries.changes = 0;
    fill();
    player->setSpeed(1.0);
    // Taps 100 ms apart; the tempo goes to the entry on the 4th and 8th.
    const uint32_t expected[] = {0, 0, 0, 1, 1, 1, 1, 2};
    for (int tap = 1; tap <= 8; ++tap) {
        send(kDeckBeatTap, I(1));
        send(kDeckBeatTap, I(0));
        player->onGuiTick();
        EXPECT_EQ(player->tapWrites(), expected[tap - 1]) << tap;
        if (tap == 3) { EXPECT_EQ(entries.changes, 0); }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    block(1.0);
    EXPECT_EQ(valueOf(*player, kDeckBeatTapEngaged).toInt(), 1);
    // Without taps the indicator stays off.
    TrackPlayerWithDB other(nullptr, TrackPlayer::ReaderOption::Track, &jobs);
    EXPECT_EQ(valueOf(other, kDeckBeatTapEngaged).toInt(), 0);
}

TEST_F(Render, EntryChangesReachTheLoadedPlayerAndAnUnlinkedUnloadTouchesNothing)
{
    const uint32_t id = addTrack(wav, 120.0f);
    ASSERT_EQ(player->load(manager, id), 0);
    events();
    {
        SmartPtr<ContentEntry> copy = manager->lookupEntryCopy(id);
        copy->asTrack()->setAttr24Float(126.0f);
        copy->asTrack()->setCues({cueRecord(ContentEntryTrackCue::TypeCue, 300.0)});
        ASSERT_TRUE(manager->commitChange(copy, 0));
    }
    EXPECT_DOUBLE_EQ(player->getReportedValue(), 126.0);
    EXPECT_EQ(player->getCues(0).size(), 1u);
    player->unload();
    events();

    entries.changes = 0;
    ASSERT_EQ(player->loadFile(Hcy::GP::FileName(Hcy::GP::W(wav)), nullptr), 0);
    player->unload();
    events();
    EXPECT_EQ(entries.changes, 0);
    EXPECT_EQ(entry(id)->getPlayStateFlags(), 0u);
}

TEST_F(Render, TheLoadMarkerIsJumpedToWhenTheSettingAsks)
{
    const uint32_t id = addTrack(wav, 120.0f, {cueRecord(ContentEntryTrackCue::TypeCue, 500.0),
                                               cueRecord(ContentEntryTrackCue::TypeLoad, 3000.0)});
    TrackPlayerWithDB::setJumpToLoadMarker(true);
    ASSERT_EQ(player->load(manager, id), 0);
    TrackPlayerWithDB::setJumpToLoadMarker(false);
    EXPECT_NEAR(player->positionSeconds(), 3.0, 1e-3);
    EXPECT_EQ(valueOf(*player, kDeckCueSelect).toInt(), 1);
    ASSERT_EQ(player->load(manager, id), 0);
    EXPECT_NEAR(player->positionSeconds(), 0.0, 1e-3);
}

TEST_F(Render, TheStripeComesFromTheFileOfTheAudioIdAndABrokenOneStaysClear)
{
    TestSupport::TempDir data;
    ASSERT_TRUE(StripeStore::initStripeFolder(Hcy::GP::FileName(Hcy::GP::pathFromNative(data.path().string()) + u"/")));
    ByteKey256 key;
    key.setByte(0, 0x42);
    StripeData stripe;
    ASSERT_TRUE(stripe.setDimensions(64, 4, 512));
    ASSERT_TRUE(stripe.allocate());
    ASSERT_TRUE(StripeData::writeFile(key, stripe));
    ASSERT_EQ(player->loadFile(Hcy::GP::FileName(Hcy::GP::W(wav)), &key), 0);
    EXPECT_EQ(sink.stripes, 1);
    EXPECT_EQ(sink.lastRows, 64);
    EXPECT_EQ(player->getStripe().rowCount(), 64);
    player->unload();
    EXPECT_EQ(sink.stripes, 2);
    EXPECT_TRUE(player->getStripe().isEmpty());
    // A missing stripe file: loaded, with a clear stripe.
    ByteKey256 other;
    other.setByte(0, 0x43);
    ASSERT_EQ(player->loadFile(Hcy::GP::FileName(Hcy::GP::W(wav)), &other), 0);
    EXPECT_TRUE(player->getStripe().isEmpty());
    EXPECT_EQ(sink.stripes, 2);
    // A truncated one: the same.
    Hcy::GP::FileName path;
    ASSERT_TRUE(StripeStore::stripeFilePath(key, path, false));
    std::filesystem::resize_file(Hcy::GP::pathToNative(path.fullPath()), 300);
    ASSERT_EQ(player->loadFile(Hcy::GP::FileName(Hcy::GP::W(wav)), &key), 0);
    EXPECT_TRUE(player->getStripe().isEmpty());
    EXPECT_TRUE(player->hasStream() || player->reader()->loader().hasStream());
    StripeStore::releaseStripeListenerLock();
}

} // namespace TrackPlayerRenderTest

// Beat taps reach the collection as a tempo: a track whose transients file
// holds kicks every 500 ms (120 BPM) while its stored tempo is 100; taps at
// the tempo heard at the deck's speed, made in real time on a steady
// schedule while the deck plays; the entry's tempo after the GUI tick.
namespace TrackPlayerTapWriteBackTest {

using namespace CuesTest;
using namespace MappedCommand;

constexpr double kKickPeriodMs = 500.0;
constexpr float kStoredBpm = 100.0f;

struct TapCase {
    const char* name;
    double speed;     // the deck's speed while tapping
    double tappedBpm; // the tempo heard at that speed
    bool tickPerTap;  // a GUI tick after every tap, else one after the fourth
};
void PrintTo(const TapCase& c, std::ostream* out) { *out << c.name; }

class TapFixture : public TrackPlayerRenderTest::Render {
protected:
    void SetUp() override
    {
        TrackPlayerRenderTest::Render::SetUp();
        ASSERT_TRUE(initTransientsFolder(Hcy::GP::FileName(Hcy::GP::W(analysis.str() + "/"))));
    }
    void TearDown() override
    {
        TrackPlayerRenderTest::Render::TearDown();
        initTransientsFolder(Hcy::GP::FileName());
    }
    // The clicks file as an analysed track: an audio id whose transients
    // file holds low-band kicks every 500 ms for a minute; tempo 100.
    uint32_t analysedTrack()
    {
        SmartPtr<ContentEntryTrack> t = CollectionTest::trackAt(&engine, wav);
        ByteKey256 audioId;
        for (uint32_t i = 0; i < ByteKey256::kSize; ++i) audioId.setByte(i, uint8_t(7 + i * 5));
        TransientList markers[TransientList::kBands];
        const int32_t n = int32_t(60000.0 / kKickPeriodMs);
        markers[TransientList::kLow].resize(n);
        for (int32_t i = 0; i < n; ++i) markers[TransientList::kLow][i] = 20.0 + i * kKickPeriodMs;
        EXPECT_TRUE(writeTransientsFile(audioId, markers));
        t->setAudioId(audioId);
        t->setAttr24Float(kStoredBpm);
        EXPECT_TRUE(manager->commitChange(t, 0));
        return t->getLocationId();
    }

    // A press of "Beat Tap" and its release, as mapped input sends them.
    void tap()
    {
        send(kDeckBeatTap, I(1));
        send(kDeckBeatTap, I(0));
    }

    TestSupport::TempDir analysis;
};

class TapWriteBack : public TapFixture, public ::testing::WithParamInterface<TapCase> {};

// Taps that began on the previous track do not count towards the new one:
// two on a plain track, a load, then two on the analysed track make no
// write, two more do.
TEST_F(TapFixture, ANewTrackStartsItsOwnTapSeries)
{
    const uint32_t plain = addTrack(writeClicks("other.wav", 20.0), 120.0f);
    const uint32_t id = analysedTrack();
    ASSERT_NE(plain, id);
    ASSERT_EQ(player->load(manager, plain), 0);
    player->onGuiTick();
    const auto interval = std::chrono::milliseconds(500);
    auto next = std::chrono::steady_clock::now();
    for (int i = 0; i < 2; ++i) {
        std::this_thread::sleep_until(next);
        next += interval;
        tap();
        player->onGuiTick();
    }
    ASSERT_EQ(player->load(manager, id), 0);
    player->onGuiTick();
    events();
    fill();
    // The track plays on between the taps, half a second each.
    const int blocks = int(std::lround(0.5 * 44100.0 / kBlock));
    for (int i = 0; i < 4; ++i) {
        std::this_thread::sleep_until(next);
        next += interval;
        tap();
        player->onGuiTick();
        if (i == 1) {
            EXPECT_EQ(player->tapWrites(), 0u);
            EXPECT_EQ(entry(id)->getBpm(), kStoredBpm);
        }
        for (int b = 0; b < blocks; ++b) {
            block(1.0);
            if (b % 8 == 0) player->refresh(40);
        }
    }
    EXPECT_EQ(player->droppedWriteBacks(), 0u);
    EXPECT_EQ(player->tapWrites(), 1u);
    EXPECT_NEAR(entry(id)->getBpm(), 60000.0 / kKickPeriodMs, 0.5);
}

TEST_P(TapWriteBack, FourTapsGiveTheEntryTheDetectedTempoOfTheTrack)
{
    const TapCase& c = GetParam();
    const auto interval = std::chrono::microseconds(int64_t(60e6 / c.tappedBpm));
    // The blocks that play one tapped interval at the speed.
    const int blocks = int(std::lround(60.0 / c.tappedBpm * 44100.0 / kBlock));
    // The taps are timed by the clock: on a loaded machine the blocks
    // between two taps may take longer than the interval, and a late tap
    // is another tempo. Such a series is not judged: after the tap series'
    // 1.5 s it is tapped again on a fresh load, for up to 30 s of series
    // (beside busy loops on every core most series come late).
    const auto seriesUntil = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (int series = 1;; ++series) {
        const uint32_t id = analysedTrack();
        ASSERT_NE(id, 0u);
        ASSERT_EQ(player->load(manager, id), 0);
        player->onGuiTick();
        events();
        ASSERT_EQ(entry(id)->getBpm(), kStoredBpm);
        const uint32_t writesBefore = player->tapWrites();
        const uint32_t droppedBefore = player->droppedWriteBacks();

        auto latest = std::chrono::steady_clock::duration::zero();
        const auto start = std::chrono::steady_clock::now();
        for (int tap = 1; tap <= 4; ++tap) {
            const auto due = start + (tap - 1) * interval;
            std::this_thread::sleep_until(due);
            latest = std::max(latest, std::chrono::steady_clock::now() - due);
            this->tap();
            if (c.tickPerTap || tap == 4) player->onGuiTick();
            if (tap == 3) {
                EXPECT_EQ(player->tapWrites(), writesBefore);
                EXPECT_EQ(entry(id)->getBpm(), kStoredBpm);
            }
            if (tap == 4) break;
            fill();
            for (int b = 0; b < blocks; ++b) {
                block(c.speed);
                if (b % 8 == 0) player->refresh(40);
            }
        }
        if (latest > interval / 20 && std::chrono::steady_clock::now() < seriesUntil) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1600)); // past the series's 1.5 s
            player->onGuiTick();
            events();
            continue;
        }
        EXPECT_LE(latest, interval / 20) << "the taps came late in every series (" << series
                                         << "): no series to judge";
        EXPECT_EQ(player->droppedWriteBacks(), droppedBefore);
        EXPECT_EQ(player->tapWrites(), writesBefore + 1);
        // The track's own tempo, not the tapped one nor the stored one.
        EXPECT_NEAR(entry(id)->getBpm(), 60000.0 / kKickPeriodMs, 0.5);
        events();
        EXPECT_NEAR(player->getReportedValue(), 60000.0 / kKickPeriodMs, 0.5);
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(Speeds, TapWriteBack,
                         ::testing::Values(TapCase{"AtSpeedOne", 1.0, 120.0, false},
                                           TapCase{"FasterDeck", 1.25, 150.0, false},
                                           TapCase{"SlowerDeckTickedPerTap", 0.8, 96.0, true}),
                         [](const ::testing::TestParamInfo<TapCase>& info) { return std::string(info.param.name); });

} // namespace TrackPlayerTapWriteBackTest
