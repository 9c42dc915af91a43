/*
 * Checks the audio engine by driving it one block at a time against a fake mixer deck and then
 * reading back control values, counters and the calls the fake recorded. Most tests build their
 * own EngineFixture, write controls with setc, run blocks or call one step such as
 * updateCrossfadeTimer directly, and compare the result. Time is passed in as milliseconds per
 * block, so fades, holds and played time are tested without waiting for real time. Two callback
 * tests use real threads to check who waits for whom. The MIDI tests at the end need no engine.
 */
#include "Base/Audio/Mixer/SorvaneEngine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "Base/Audio/Mixer/EngineMidiUtilities.h"
#include "Base/Database/ContentEntryTrack.h"
#include "Base/Settings/AudioSettings.h"
#include "Base/Utils/RefCount.h"
#include "libs/ab/Interface/LockedMidiDevice.h"
#include "libs/gp/Registry.h"
#include "libs/gp/TableLock.h"
#include "libs/qsa/MidiDevice.h"
#include "tests/Base/Audio/Mixer/EngineTestSupport.h"
#include "tests/Base/Audio/Mixer/SorvaneAudioTestSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"

namespace {

using namespace EngineTest;

// A listener that records what it hears.
struct RecordingCallback : SorvaneEngineCallback {
    void sampleRateChanged(int32_t r) override { rates.push_back(r); }
    void blockSizeChanged(int32_t f) override { sizes.push_back(f); }
    // Both counters and the last values are stored before onBlock runs, so a hook sees this block
    // already counted. The hook runs inside the engine's pass over its listeners, on the thread
    // that runs the block.
    void onEngineBlock(int32_t r, int32_t f) override
    {
        ++blocks;
        lastRate = r;
        lastFrames = f;
        if (onBlock) onBlock();
    }
    void onEngineStop() override { ++stops; }
    std::vector<int32_t> rates, sizes;
    int blocks = 0, stops = 0;
    // -1 means that no block has been heard yet, a value no real rate or frame count takes.
    int32_t lastRate = -1, lastFrames = -1;
    std::function<void()> onBlock;
};

TEST(SorvaneEngineConstruction, MembersAndDefaults)
{
    // The raw pointer is taken before the move, which leaves deck empty. It stays usable only as
    // long as the engine owns the fake.
    auto deck = std::make_unique<FakeMixerDeck>();
    FakeMixerDeck* raw = deck.get();
    TestEngine engine(std::move(deck));
    EXPECT_EQ(engine.deckCount(), 4);
    EXPECT_EQ(engine.deckCountWithPreview(), 5);
    EXPECT_EQ(engine.sampleSlotCount(), 16);
    // The decks are 0 to 3 and the preview deck follows them as 4, which is why the pending load
    // loop below runs to 5 while the timecode pairs stop at 4.
    EXPECT_EQ(engine.previewDeck(), 4);
    EXPECT_EQ(engine.getCruiseMode(), 0);
    EXPECT_EQ(engine.getAutoGainMode(), 2);
    EXPECT_EQ(engine.getKeyLockMode(), 0);
    EXPECT_FALSE(engine.isExternalMixing());
    EXPECT_EQ(engine.broadcastRate(), 0);
    EXPECT_EQ(engine.broadcastBlockSize(), 0);
    EXPECT_EQ(engine.masterTransport(), nullptr);
    EXPECT_EQ(raw->clock, &engine.masterClock());
    // The constructor has registered one sink with the mixer deck. The next test sends its load
    // notices through that sink.
    ASSERT_EQ(raw->sinks.size(), 1u);
    for (int32_t pair = 0; pair < 4; ++pair) {
        ASSERT_NE(engine.getTimecodeControl(pair), nullptr);
        EXPECT_EQ(engine.getTimecodeControl(pair)->pair(), pair);
    }
    // A pair outside 0 to 3 gives null instead of an index past the controls, on both sides of the
    // range.
    for (int32_t pair : {-1, 4, 100}) EXPECT_EQ(engine.getTimecodeControl(pair), nullptr);
    for (int32_t d = 0; d < 5; ++d) EXPECT_FALSE(engine.hasPendingLoad(d));
    engine.setCruiseMode(3);
    EXPECT_EQ(engine.getCruiseMode(), 3);

    // Without a mixer deck the engine still runs its blocks.
    TestEngine bare(nullptr);
    registerEngineControls(bare);
    // 2.9 ms is the length of 128 frames at 44100 Hz: 128 / 44100 = 0.0029 s.
    EXPECT_TRUE(bare.updateBlock(128, 2.9));
    bare.restartEngine(44100, 128, 1);
    EXPECT_EQ(bare.broadcastRate(), 44100);
}

// The mixer deck knows only the engine's own sink, and the engine passes the notice on to the
// listeners added to it. The slot number arrives unchanged, including 4 for the preview deck.
TEST(SorvaneEngineConstruction, LoadNoticesReachTheEnginesListeners)
{
    EngineFixture f;
    struct Listener : MixerDeckSink {
        void loadSucceeded(int32_t slot, ContentEntry*) override { ok.push_back(slot); }
        void loadFailed(int32_t slot, ContentEntry*) override { failed.push_back(slot); }
        std::vector<int32_t> ok, failed;
    } listener;
    f.engine.addMixerDeckSink(&listener);
    f.engine.deck().sinks[0]->loadSucceeded(2, nullptr);
    f.engine.deck().sinks[0]->loadFailed(4, nullptr);
    f.engine.removeMixerDeckSink(&listener);
    // Sent after the removal, so slot 1 must not show up in the list: only the 2 from before is
    // there.
    f.engine.deck().sinks[0]->loadSucceeded(1, nullptr);
    EXPECT_EQ(listener.ok, std::vector<int32_t>{2});
    EXPECT_EQ(listener.failed, std::vector<int32_t>{4});
}

// The second add of the same listener must not count, or a would hear two calls per block. Null is
// accepted and ignored by both add and remove, and removing a twice does no harm.
TEST(SorvaneEngineCallbacks, AddedOnceNullIgnoredRemoved)
{
    EngineFixture f;
    RecordingCallback a, b;
    f.engine.addEngineCallback(&a);
    f.engine.addEngineCallback(&a);
    f.engine.addEngineCallback(nullptr);
    f.engine.addEngineCallback(&b);
    f.engine.removeEngineCallback(nullptr);
    f.engine.restartEngine(48000, 139, 1);
    f.blocks(1);
    EXPECT_EQ(a.blocks, 1);
    EXPECT_EQ(a.lastRate, 48000);
    EXPECT_EQ(a.lastFrames, 139);
    EXPECT_EQ(a.rates, std::vector<int32_t>{48000});
    f.engine.removeEngineCallback(&a);
    f.engine.removeEngineCallback(&a);
    f.blocks(1);
    EXPECT_EQ(a.blocks, 1);
    EXPECT_EQ(b.blocks, 2);
    // Stopping reaches the listeners still registered, so b hears it and a does not, and it stops
    // the mixer deck's thread as well.
    f.engine.stopEngineCallbacks();
    EXPECT_EQ(a.stops, 0);
    EXPECT_EQ(b.stops, 1);
    EXPECT_EQ(f.engine.deck().threadStops, 1);
}

// The audio thread may not wait for a lock that another thread holds, as a late block is heard as
// a dropout. When the listener list is taken, the block leaves out its listeners and still
// renders.
TEST(SorvaneEngineCallbacks, ABusyListIsSkippedForTheBlockNeverWaitedFor)
{
    EngineFixture f;
    RecordingCallback listener;
    std::atomic<bool> inside{false}, release{false};
    struct Blocking : SorvaneEngineCallback {
        std::atomic<bool>* inside;
        std::atomic<bool>* release;
        void sampleRateChanged(int32_t) override
        {
            // Tells the test that the restart is now inside the list, then keeps it there until
            // release is set. Without this signal the blocks could run before the list is taken,
            // and the test would prove nothing.
            inside->store(true);
            while (!release->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    } blocking;
    blocking.inside = &inside;
    blocking.release = &release;
    f.engine.addEngineCallback(&listener);
    f.engine.addEngineCallback(&blocking);
    // A restart on another thread holds the list while its listener waits.
    std::thread restart([&] { f.engine.restartEngine(44100, 128, 1); });
    while (!inside.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const auto start = std::chrono::steady_clock::now();
    f.blocks(3);
    const auto took = std::chrono::steady_clock::now() - start;
    // The listener was added before the restart, so it misses the three blocks only because the
    // list is held. Those calls are dropped and not made up later: after the release it counts 1,
    // not 4.
    EXPECT_EQ(listener.blocks, 0);
    EXPECT_EQ(f.engine.deck().blocks, 3u); // the blocks themselves ran
    // An engine that waited without limit would hang in the blocks above, since release is set
    // only afterwards. The bound catches one that waits for a while and then gives up.
    EXPECT_LT(took, std::chrono::milliseconds(500));
    // The release has to come before the join: the restart thread cannot return while its listener
    // still loops.
    release.store(true);
    restart.join();
    f.blocks(1);
    EXPECT_EQ(listener.blocks, 1);
}

// The counterpart of the busy list: a thread that adds a listener waits for the running pass to
// end, so the list never changes while a block walks over it.
TEST(SorvaneEngineCallbacks, OneAddedDuringABlockJoinsFromTheNextBlock)
{
    EngineFixture f;
    RecordingCallback running, late;
    std::thread adder;
    std::atomic<bool> started{false};
    bool launched = false;
    running.onBlock = [&] {
        // Runs in both blocks but starts the thread only in the first. A second thread would still
        // be joinable at the end of the test, and destroying it would terminate the program.
        if (launched) return;
        launched = true;
        adder = std::thread([&] {
            started.store(true);
            f.engine.addEngineCallback(&late); // waits for the block's pass
        });
        while (!started.load()) std::this_thread::yield();
        // started is set just before the add, so the pause gives the other thread time to reach
        // the list while this pass still holds it. Joining at this point instead would deadlock,
        // as the add waits for the pass to end.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    };
    f.engine.addEngineCallback(&running);
    f.blocks(1);
    // Joined between the two blocks, so the new listener is surely in the list before the second
    // one and the counts do not depend on timing.
    adder.join();
    EXPECT_EQ(late.blocks, 0);
    f.blocks(1);
    EXPECT_EQ(late.blocks, 1);
    EXPECT_EQ(running.blocks, 2);
}

// Points both stores at a temporary folder, so the log verbosity is written there and not into the
// user's own settings. The verbosity has to be set before the test body runs, because the test
// counts a debug line.
class RestartLog : public ::testing::Test {
protected:
    void SetUp() override
    {
        Hcy::GP::setUserStoreFolder((m_dir / "user").string());
        Hcy::GP::setMachineStoreFolder((m_dir / "machine").string());
        Hcy::GP::Registry::open("Software\\Halcyra\\SorvaneTest", "Software\\Halcyra\\SorvaneTest");
        ASSERT_TRUE(Hcy::GP::Registry::writeNumber("Log.Verbosity", 4, 0));
    }
    void TearDown() override
    {
        // The registry is closed while its folders still exist. The temporary directory is a
        // member and goes away only with the fixture, after TearDown.
        Hcy::GP::Registry::close();
        Hcy::GP::setUserStoreFolder("");
        Hcy::GP::setMachineStoreFolder("");
    }
    TestSupport::TempDir m_dir;
};

TEST_F(RestartLog, RestartTellsOnlyChangesYetAlwaysStartsTheMixerDeck)
{
    TestSupport::LogCapture log;
    EngineFixture f;
    RecordingCallback cb;
    f.engine.addEngineCallback(&cb);
    f.engine.restartEngine(44100, 128, 1);
    EXPECT_EQ(log.count("DBG: SorvaneEngine::restartEngine - Samplerate 44100 Hz (Blocksize 128 samples)."), 1u);
    EXPECT_EQ(cb.rates, std::vector<int32_t>{44100});
    EXPECT_EQ(cb.sizes, std::vector<int32_t>{128});
    EXPECT_EQ(f.engine.deck().startedWith, std::vector<int32_t>{4}); // click count 0: the deck count

    // Same values: no listener call, but the mixer deck restarts and the
    // master is re-applied.
    f.deck(1).play(124.0);
    setc(f.engine, kMasterTempoSelect, 1, I(0));
    f.engine.getControls()->control(kMasterTempoSelect)->setValue(0, I(1), false);
    f.engine.deck().setClickCount(6);
    f.engine.restartEngine(44100, 128, 0);
    EXPECT_EQ(cb.rates.size(), 1u);
    EXPECT_EQ(cb.sizes.size(), 1u);
    // The first restart had a click count of 0 and used the deck count, 4. The 6 set above is
    // passed on as it is.
    EXPECT_EQ(f.engine.deck().startedWith, (std::vector<int32_t>{4, 6}));
    // The engine and its clock have to agree on the master, so both are compared with the same
    // transport of deck 1.
    EXPECT_EQ(f.engine.masterTransport(), &f.deck(1).transportRef);
    EXPECT_EQ(f.engine.masterClock().master(), &f.deck(1).transportRef);

    // Only the block size changes.
    f.engine.restartEngine(44100, 256, 1);
    EXPECT_EQ(cb.rates.size(), 1u);
    EXPECT_EQ(cb.sizes, (std::vector<int32_t>{128, 256}));
    // The new deck count reaches the mixer deck as its click count and replaces the 6.
    f.engine.setMixerDeckCount(2);
    EXPECT_EQ(f.engine.deck().clicks, 2);
}

// Each step adds its name to one list, so the comparison at the end fixes the whole order. The
// tempo fader and the jog have no hook to log from, so their results are checked at the moment the
// mixer deck renders.
TEST(SorvaneEngineBlock, StepsRunInOrder)
{
    EngineFixture f;
    // The first pass runs every handler once with its start value (the
    // jog's starts its hold): the block below is a later one.
    f.blocks(1);
    std::vector<std::string> order;
    RecordingCallback cb;
    cb.onBlock = [&] { order.push_back("callbacks"); };
    f.engine.addEngineCallback(&cb);
    f.engine.onHook = [&] { order.push_back("hook"); };
    f.engine.onPhase = [&] { order.push_back("crossfade timer"); };
    // Logs the moment when changed controls are handled. Marking the channel changed again from
    // inside the handler keeps the control due for the next block too.
    f.engine.getControls()->control(kSyncDummy)->setCallback([&](int32_t, const ControlValue&) {
        order.push_back("controls");
        f.engine.getControls()->control(kSyncDummy)->markChannelChanged(0);
    });
    // A hold of 1 runs out in the very next block, so the touch must read 0 by the time the mixer
    // deck is called.
    f.engine.setJogHold(2, 1);
    setc(f.engine, kJogTouch, 2, I(1));
    setc(f.engine, kTempo, 0, F(1.04f));
    f.engine.deck().onBlock = [&] {
        // Steps 4 and 5 are done when the mixer deck renders.
        order.push_back("mixer deck");
        // The fader position is the distance from normal tempo over the range: (1.04 - 1) / 0.08 =
        // 0.5.
        EXPECT_NEAR(fval(f.engine, kTempoFader, 0), 0.5f, 1e-5);
        EXPECT_EQ(ival(f.engine, kJogTouch, 2), 0);
    };
    EXPECT_TRUE(f.engine.updateBlock(128, 2.5));
    EXPECT_EQ(order, (std::vector<std::string>{"hook", "crossfade timer", "callbacks", "controls", "mixer deck"}));
    EXPECT_EQ(f.engine.lastHookMs, 2.5f);
}

TEST(SorvaneEngineBlock, SyncStepRunsEveryBlockThroughItsControl)
{
    EngineFixture f;
    f.blocks(10, 2.9);
    EXPECT_EQ(f.engine.deck().transportUpdates, 10u);
    // Each 2.9 ms block moves the phase on by 0.0058, so ten blocks give 0.058. A block whose sync
    // step was left out, or run twice, would show in this sum.
    EXPECT_NEAR(f.engine.masterClock().phase(), 10 * 0.0058, 1e-6);
}

TEST(SorvaneEngineTempoFader, ShowsTheTempoUnlessAnotherWriteIsPending)
{
    struct Case {
        bool faderEnabled;
        float tempo, transportTempo, range, shown;
    } cases[] = {
        {true, 1.04f, 1.0f, 0.08f, 0.5f},
        {true, 0.92f, 1.0f, 0.08f, -1.0f},
        {true, 1.5f, 1.0f, 0.08f, 1.0f},  // clamped
        {false, 1.5f, 0.98f, 0.08f, -0.25f}, // the transport's tempo speed
        {false, 1.0f, 1.1f, 0.5f, 0.2f},
    };
    for (const Case& c : cases) {
        EngineFixture f;
        Control* fader = f.engine.getControls()->control(kTempoFader);
        setc(f.engine, kTempoFaderEnabled, 1, I(c.faderEnabled ? 1 : 0));
        setc(f.engine, kTempo, 1, F(c.tempo));
        setc(f.engine, kTempoRangeValue, 1, F(c.range));
        f.deck(1).transportRef.setTempoSpeed(c.transportTempo);
        // Drops the change bits left by the setup. A pending write would make the update leave the
        // fader alone, and the bits checked below have to come from the update itself.
        fader->clearChangedBits(1, ControlChange::All);
        f.engine.updateDeckTempoFader(1);
        EXPECT_NEAR(fader->currentValue(1).toDouble(), c.shown, 1e-5) << c.tempo << " " << c.transportTempo;
        // The display's own write leaves bit 0 clear (its handler must not
        // take it for a move of the fader) but others see it.
        EXPECT_FALSE(fader->testChanged(1, ControlChange::Dispatch));
        if (c.shown != 0.0f) { EXPECT_TRUE(fader->testChanged(1, ControlChange::Widget)); }
    }

    EngineFixture f;
    Control* fader = f.engine.getControls()->control(kTempoFader);
    setc(f.engine, kTempo, 0, F(1.04f));
    fader->setValue(0, F(-0.75f), true); // a controller moved the fader
    // The tempo of 1.04 would show 0.5, but the controller's move has not been handled yet.
    // Overwriting it would lose the user's move, so -0.75 stays and so does its dispatch bit.
    f.engine.updateDeckTempoFader(0);
    EXPECT_FLOAT_EQ(float(fader->currentValue(0).toDouble()), -0.75f);
    EXPECT_TRUE(fader->testChanged(0, ControlChange::Dispatch));
    // A range of 0 has no fader position: nothing is shown (a division by
    // zero would show the far end, or NaN taken for the maximum).
    setc(f.engine, kTempoRangeValue, 2, F(0.0f));
    fader->setValue(2, F(0.25f), false);
    f.engine.updateDeckTempoFader(2);
    EXPECT_FLOAT_EQ(float(fader->currentValue(2).toDouble()), 0.25f);
    // A deck without a channel is left alone.
    f.engine.deck().present[3] = false;
    setc(f.engine, kTempo, 3, F(1.04f));
    f.engine.updateDeckTempoFader(3);
    EXPECT_EQ(fval(f.engine, kTempoFader, 3), 0.0f);
}

// The hold is counted down once per block. After 33 blocks one is still left and the touch stands;
// the 34th block ends it and clears both the touch and the stepless bend.
TEST(SorvaneEngineJog, HoldEndsAfterItsBlocks)
{
    EngineFixture f;
    setc(f.engine, kJogTouch, 1, I(1));
    setc(f.engine, kTempoBendStepless, 1, F(0.3f));
    f.engine.setJogHold(1, SorvaneEngine::kJogHoldBlocks);
    f.blocks(33);
    EXPECT_EQ(ival(f.engine, kJogTouch, 1), 1);
    EXPECT_EQ(f.engine.jogHold(1), 1);
    f.blocks(1);
    EXPECT_EQ(ival(f.engine, kJogTouch, 1), 0);
    // The touch is cleared with an integer 0, so the control keeps its type for code that looks at
    // it.
    EXPECT_EQ(f.engine.getControls()->control(kJogTouch)->currentValue(1).type, ControlValue::Int);
    EXPECT_EQ(fval(f.engine, kTempoBendStepless, 1), 0.0f);
    // Once at 0 nothing is written any more.
    setc(f.engine, kJogTouch, 1, I(1));
    f.blocks(5);
    EXPECT_EQ(ival(f.engine, kJogTouch, 1), 1);
    f.engine.setJogPreviousValue(1, 0.5f);
    EXPECT_EQ(f.engine.jogPreviousValue(1), 0.5f);
}

// A negative duration is a delay and not a fade: -2 waits two seconds with the fader untouched and
// then sets the target at once. The control reads 2 while waiting, 1 while fading and 0 when idle.
TEST(SorvaneEngineCrossfade, DelayedFadeWaitsTwoSecondsOfAudioThenJumps)
{
    EngineFixture f;
    f.engine.startAutoCrossfade(-2.0f, 1.0f);
    EXPECT_EQ(ival(f.engine, kAutoXFade), 2);
    // 2 s of 10 ms blocks: 199 blocks still wait.
    for (int i = 0; i < 199; ++i) f.engine.updateCrossfadeTimer(10.0f);
    EXPECT_EQ(ival(f.engine, kAutoXFade), 2);
    EXPECT_FLOAT_EQ(fval(f.engine, kXFader), 0.5f);
    // 199 calls make 1990 ms and the next reaches 2000. The second call leaves room for the jump
    // to come one call later, so the test does not depend on which of the two makes it.
    f.engine.updateCrossfadeTimer(10.0f);
    f.engine.updateCrossfadeTimer(10.0f);
    EXPECT_EQ(ival(f.engine, kAutoXFade), 0);
    EXPECT_FLOAT_EQ(fval(f.engine, kXFader), 1.0f);
}

TEST(SorvaneEngineCrossfade, ShortFadesJumpLongOnesStep)
{
    for (float d : {0.05f, 0.0f}) {
        EngineFixture f;
        f.engine.startAutoCrossfade(d, 0.0f);
        EXPECT_EQ(ival(f.engine, kAutoXFade), 1);
        // One 2.9 ms call is only a small part of 50 ms, so reaching 0 at once shows a jump and
        // not a step. A duration of 0 takes the same way and never becomes a divisor.
        f.engine.updateCrossfadeTimer(2.9f);
        EXPECT_EQ(fval(f.engine, kXFader), 0.0f);
        EXPECT_EQ(ival(f.engine, kAutoXFade), 0);
    }
    EngineFixture f;
    f.engine.startAutoCrossfade(1.0f, 0.0f); // 0.5 -> 0 in a second: 0.01 per 10 ms
    // The step depends on the elapsed time and the duration and not on the distance: 10 / 1000 =
    // 0.01 per call. From 0.5 the fader therefore needs 50 calls to reach 0; after 49 it stands at
    // 0.01 and the fade still runs.
    f.engine.updateCrossfadeTimer(10.0f);
    EXPECT_NEAR(fval(f.engine, kXFader), 0.49f, 1e-6);
    for (int i = 0; i < 48; ++i) f.engine.updateCrossfadeTimer(10.0f);
    EXPECT_NEAR(fval(f.engine, kXFader), 0.01f, 1e-5);
    EXPECT_EQ(ival(f.engine, kAutoXFade), 1);
    // Fifty subtractions of 0.01 in float may leave a tiny rest, so one more call is allowed. The
    // end is then exactly 0, because the fader is set to the target and not just stepped near it.
    f.engine.updateCrossfadeTimer(10.0f);
    f.engine.updateCrossfadeTimer(10.0f);
    EXPECT_EQ(fval(f.engine, kXFader), 0.0f);
    EXPECT_EQ(ival(f.engine, kAutoXFade), 0);
    // Not running: the fader is left where it is.
    setc(f.engine, kXFader, 0, F(0.3f));
    f.engine.updateCrossfadeTimer(10.0f);
    EXPECT_FLOAT_EQ(fval(f.engine, kXFader), 0.3f);
}

TEST(SorvaneEngineCrossfade, StopKeepsThePlaceOrJumpsToTheTarget)
{
    EngineFixture f;
    f.engine.stopAutoCrossfade(false); // not running: nothing
    EXPECT_FLOAT_EQ(fval(f.engine, kXFader), 0.5f);
    f.engine.startAutoCrossfade(1.0f, 1.0f);
    // 100 ms of a one second fade moves the fader by 0.1, from 0.5 to 0.6.
    f.engine.updateCrossfadeTimer(100.0f);
    f.engine.stopAutoCrossfade(true);
    EXPECT_EQ(ival(f.engine, kAutoXFade), 0);
    EXPECT_NEAR(fval(f.engine, kXFader), 0.6f, 1e-6);
    // Stopping in place also moves the target to where the fader stands, so nothing is left that
    // would pull it on towards 1.
    EXPECT_NEAR(f.engine.autoCrossfadeTarget(), 0.6f, 1e-6);
    f.engine.startAutoCrossfade(1.0f, 1.0f);
    f.engine.updateCrossfadeTimer(100.0f);
    // With false the fade is finished at once: the fader skips the rest of the way and lands on
    // the target of 1.
    f.engine.stopAutoCrossfade(false);
    EXPECT_EQ(ival(f.engine, kAutoXFade), 0);
    EXPECT_FLOAT_EQ(fval(f.engine, kXFader), 1.0f);
    EXPECT_FLOAT_EQ(f.engine.autoCrossfadePosition(), 1.0f);
}

// The crossfade timer also adds up the played time. A deck counts when it plays or when its
// timecode moves, and when its volume fader is above 0.0625 or the mixing is external. The scratch
// pitch matters only in mode 1: the stopped deck has a pitch of 1 and still does not count.
TEST(SorvaneEnginePlayedTime, CountsAudibleRunningDecksAndTriggersOncePerCrossing)
{
    struct Case {
        const char* what;
        int32_t play, mode;
        float scratchPitch, fader;
        bool external, counts;
    } cases[] = {
        {"playing, fader up", 1, 2, 0.0f, 1.0f, false, true},
        {"playing, fader at 0.0625", 1, 2, 0.0f, 0.0625f, false, false},
        {"playing, fader just above", 1, 2, 0.0f, 0.07f, false, true},
        {"playing, fader down, external mixer", 1, 2, 0.0f, 0.0f, true, true},
        {"stopped", 0, 2, 1.0f, 1.0f, false, false},
        {"timecode moving", 0, 1, 1.0f, 1.0f, false, true},
        {"timecode still", 0, 0, 0.0f, 1.0f, false, false},
    };
    for (const Case& c : cases) {
        EngineFixture f;
        f.engine.threshold = 0.01f; // 10 ms
        setc(f.engine, kDeckPlay, 2, I(c.play));
        setc(f.engine, kPlaybackMode, 2, I(c.mode));
        setc(f.engine, kDeckScratchPitch, 2, F(c.scratchPitch));
        setc(f.engine, kVolumeFader, 2, F(c.fader));
        if (c.external) f.engine.setExternalMixing(true);
        // Two calls make 8 ms, just below the threshold of 10 ms, so the time is already counted
        // while the flag must still be 0.
        f.engine.updateCrossfadeTimer(4.0f);
        f.engine.updateCrossfadeTimer(4.0f);
        EXPECT_FLOAT_EQ(f.engine.getPlayedTime(2), c.counts ? 0.008f : 0.0f) << c.what;
        EXPECT_EQ(ival(f.engine, kTrackPlaytimeReachedThreshold, 2), 0) << c.what;
        f.engine.updateCrossfadeTimer(4.0f); // 8 -> 12 ms crosses 10
        EXPECT_EQ(ival(f.engine, kTrackPlaytimeReachedThreshold, 2), c.counts ? 1 : 0) << c.what;
        EXPECT_EQ(f.engine.getPlayedTime(1), 0.0f);
        // Reset by its reader, it stays reset: the crossing was once.
        f.engine.getControls()->control(kTrackPlaytimeReachedThreshold)->setValue(2, I(0), true);
        // The time is now 16 ms and still above the threshold. Only the step from below to above
        // sets the flag, so a reader that has cleared it is not told again.
        f.engine.updateCrossfadeTimer(4.0f);
        EXPECT_EQ(ival(f.engine, kTrackPlaytimeReachedThreshold, 2), 0) << c.what;
    }
    // The deck follows the input pair it is assigned to.
    EngineFixture f;
    setc(f.engine, kPlaybackMode, 0, I(1));
    setc(f.engine, kAssignDeckToScratchControl, 0, I(3));
    // Deck 0 takes its pitch from channel 3, the pair assigned to it. The negative value shows
    // that timecode running backwards counts as playing too.
    setc(f.engine, kDeckScratchPitch, 3, F(-1.0f));
    f.engine.updateCrossfadeTimer(5.0f);
    EXPECT_FLOAT_EQ(f.engine.getPlayedTime(0), 0.005f);
    f.engine.resetPlayedTime(0);
    EXPECT_EQ(f.engine.getPlayedTime(0), 0.0f);
}

TEST(SorvaneEnginePlayedTime, HoursOfBlocksStillAddUp)
{
    // After about three hours a float of milliseconds steps by 1 ms: each
    // 2.9 ms block would count 3 and the played time drift by 3 %.
    EngineFixture f;
    setc(f.engine, kDeckPlay, 0, I(1));
    f.engine.updateCrossfadeTimer(1.0e7f);
    for (int i = 0; i < 1000; ++i) f.engine.updateCrossfadeTimer(2.9f);
    // 10000 s plus 1000 times 0.0029 s is 10002.9 s, where the drift would give 10003.0. A float
    // of this size steps by about 0.001 s, hence the tolerance of 0.002.
    EXPECT_NEAR(f.engine.getPlayedTime(0), 10002.9f, 0.002f);
}

// Watches the audio settings' notice for the interface's suspension.
struct SettingsWatcher : AudioSettingsSink {
    void onAudioSettingsChanged(bool mixerModeChanged) override
    {
        ++notices;
        mixerChanged = mixerChanged || mixerModeChanged;
        // Read during the notice, so the test can tell that the audio interface was suspended at
        // that moment and not merely before or after it.
        if (audio) suspendDuring = audio->interface().suspendCount();
    }
    SorvaneAudio* audio = nullptr;
    int notices = 0;
    bool mixerChanged = false;
    int32_t suspendDuring = -1;
};

// Turning external mixing on suspends the interface, stores the setting, puts the mixer controls
// back to neutral and disables them, and switches the routing. The controls start at 0.9, away
// from both neutral values, 0.5 and 1, so a control left out of the reset would show.
TEST(SorvaneEngineExternalMixing, SuspendsStoresResetsAndSwitchesRouting)
{
    EngineFixture f;
    AudioSettings settings;
    f.engine.settings = &settings;
    HostTest::KeepFloatMode floatMode;
    SorvaneAudio audio(&f.engine,
                       std::make_unique<HostTest::NullHostInterface>(&f.engine, HostTest::pumpedDevice(128)));
    f.engine.audio = &audio;
    SettingsWatcher watcher;
    watcher.audio = &audio;
    settings.addListener(&watcher);

    for (int32_t d = 0; d < 4; ++d)
        for (int32_t id : {kEqLow, kEqMidLow, kEqMid, kEqHigh, kVolumeFader, kGain}) setc(f.engine, id, d, F(0.9f));
    setc(f.engine, kEqLowKill, 1, I(1));
    setc(f.engine, kDeckBalance, 2, F(-0.5f));
    ControlManager& c = *f.engine.getControls();
    // Clears the bits set by the writes above, so that a bit found later proves that the reset
    // itself reported its change.
    for (int32_t d = 0; d < 4; ++d) c.control(kEqHigh)->clearChangedBits(d, ControlChange::All);

    f.engine.setExternalMixing(true);
    EXPECT_TRUE(f.engine.isExternalMixing());
    EXPECT_TRUE(settings.mixerExternal());
    // Removed before the later switches, so the recorded suspend count belongs to this first one.
    settings.removeListener(&watcher);
    EXPECT_EQ(watcher.suspendDuring, 1);
    // The suspension is balanced: 1 during the notice and 0 again afterwards.
    EXPECT_EQ(audio.interface().suspendCount(), 0);
    EXPECT_EQ(f.engine.deck().routing, std::vector<bool>{true});
    for (int32_t d = 0; d < 4; ++d) {
        EXPECT_EQ(fval(f.engine, kEqHigh, d), 0.5f);
        EXPECT_EQ(fval(f.engine, kVolumeFader, d), 1.0f);
        EXPECT_EQ(fval(f.engine, kGain, d), 0.5f);
        EXPECT_FALSE(c.control(kVolumeFader)->channelEnabled(d));
        EXPECT_TRUE(c.control(kEqHigh)->testChanged(d, ControlChange::All));
    }
    EXPECT_EQ(ival(f.engine, kEqLowKill, 1), 0);
    EXPECT_EQ(fval(f.engine, kDeckBalance, 2), 0.0f);
    EXPECT_FALSE(c.control(kXFader)->channelEnabled(0));

    // Switching on again resets nothing; switching off re-enables.
    setc(f.engine, kEqHigh, 0, F(0.7f));
    f.engine.setExternalMixing(true);
    EXPECT_FLOAT_EQ(fval(f.engine, kEqHigh, 0), 0.7f);
    f.engine.setExternalMixing(false);
    EXPECT_FALSE(f.engine.isExternalMixing());
    EXPECT_FALSE(settings.mixerExternal());
    EXPECT_FLOAT_EQ(fval(f.engine, kEqHigh, 0), 0.7f);
    EXPECT_TRUE(c.control(kVolumeFader)->channelEnabled(0));
    EXPECT_TRUE(c.control(kXFader)->channelEnabled(0));
    // The second switch on is passed to the mixer deck as well, although it changes nothing else,
    // so there are three entries for three calls.
    EXPECT_EQ(f.engine.deck().routing, (std::vector<bool>{true, true, false}));
    // The audio object is destroyed before the fixture, since locals go in reverse order, and the
    // engine must not keep a pointer to it.
    f.engine.audio = nullptr;
}

TEST(SorvaneEngineAutoGain, GainFromTheTrackGainWithinTwelveDecibels)
{
    struct Case {
        float trackGain;
        int32_t mode;
        bool on;
        float factor, gain;
    } cases[] = {
        {1.0f, 2, true, 1.0f, 0.5f},  {4.0f, 2, true, 4.0f, 1.0f},   {0.25f, 2, true, 0.25f, 0.0f},
        {8.0f, 2, true, 4.0f, 1.0f},  {0.1f, 1, true, 0.25f, 0.0f},  {2.0f, 2, true, 2.0f, 0.75f},
        {2.0f, 0, true, 1.0f, 0.5f},  {2.0f, 2, false, 1.0f, 0.33f},
    };
    for (const Case& c : cases) {
        EngineFixture f;
        f.engine.deck().trackGain[1] = c.trackGain;
        f.engine.setAutoGainMode(c.mode);
        // A value none of the computed gains has. It remains only when auto gain is switched off
        // for the deck, which shows that the knob is then not written.
        setc(f.engine, kGain, 1, F(0.33f));
        f.engine.applyAutoGain(1, c.on);
        EXPECT_FLOAT_EQ(f.engine.autoGainFactor(1), c.factor) << c.trackGain;
        EXPECT_NEAR(fval(f.engine, kGain, 1), c.gain, 1e-6) << c.trackGain;
    }
}

// Only mode 0 clears the key locks; mode 2 leaves them on. The efficient mode query takes no
// engine, so its answer is shared state that follows the last mode set.
TEST(SorvaneEngineKeyLock, ModeZeroSwitchesKeyLockOffEverywhere)
{
    EngineFixture f;
    for (int32_t d = 0; d < 4; ++d) setc(f.engine, kKeyLock, d, I(1));
    f.engine.setKeyLockMode(2);
    EXPECT_FALSE(keyLockAllowsEfficientMode());
    EXPECT_EQ(ival(f.engine, kKeyLock, 3), 1);
    f.engine.setKeyLockMode(0);
    EXPECT_TRUE(keyLockAllowsEfficientMode());
    for (int32_t d = 0; d < 4; ++d) {
        EXPECT_EQ(ival(f.engine, kKeyLock, d), 0);
        EXPECT_EQ(f.engine.getControls()->control(kKeyLock)->currentValue(d).type, ControlValue::Int);
    }
    EXPECT_EQ(f.engine.getKeyLockMode(), 0);
}

// A collection entry held the way the collection holds one.
ContentEntryTrack* newTrack()
{
    // The caller owns the one reference added here and has to release it. The tests read the count
    // as 1 plus the references the engine holds.
    auto* t = new ContentEntryTrack(nullptr, nullptr, Hcy::GP::FileName());
    t->addRef(true);
    return t;
}

// A waiting load holds its own reference, so the entry cannot go away before it is serviced.
// Servicing loads the entry, empties the slot and releases that reference. The first entry stays
// when a second one arrives, and a refused entry gains no reference.
TEST(SorvaneEnginePendingLoads, OneWaitsPerDeckUntilTheGuiTick)
{
    EngineFixture f;
    ContentEntryTrack* first = newTrack();
    ContentEntryTrack* second = newTrack();
    f.engine.setPendingLoad(1, first);
    EXPECT_EQ(first->getRefCount(), 2);
    f.engine.setPendingLoad(1, second); // occupied: ignored
    EXPECT_EQ(second->getRefCount(), 1);
    f.engine.setPendingLoad(4, second); // the preview slot
    f.engine.setPendingLoad(5, second); // no such slot
    EXPECT_TRUE(f.engine.hasPendingLoad(1));
    EXPECT_TRUE(f.engine.hasPendingLoad(4));
    f.engine.servicePendingLoads(0); // empty: nothing
    EXPECT_TRUE(f.engine.loads.empty());
    f.engine.servicePendingLoads(1);
    ASSERT_EQ(f.engine.loads.size(), 1u);
    EXPECT_EQ(f.engine.loads[0].deck, 1);
    EXPECT_EQ(f.engine.loads[0].entry, first);
    EXPECT_EQ(f.engine.loads[0].flag, 0);
    EXPECT_FALSE(f.engine.hasPendingLoad(1));
    EXPECT_EQ(first->getRefCount(), 1); // released
    f.engine.servicePendingLoads(4);
    EXPECT_EQ(f.engine.loads.back().entry, second);

    // An entry on its way out (count 0) cannot be referenced: dropped.
    ContentEntryTrack* dying = newTrack();
    // The count goes 1, 2, 1, 0. The object still exists after the last release because deletion
    // is deferred, so it can be passed on although it takes no new reference.
    dying->addRef(true);
    dying->release();
    dying->release(); // queued for deferred deletion
    f.engine.setPendingLoad(2, dying);
    EXPECT_FALSE(f.engine.hasPendingLoad(2));
    first->release();
    second->release();
    // All three entries are at count 0 by now and are freed in this one call.
    deleteQueuedObjects(false);
}

// A MIDI port that opens and maybe starts.
class TestPort : public Hcy::QSA::MidiDevice {
public:
    TestPort() : MidiDevice(nullptr, true) {}
    Hcy::GP::String getName() override { return u"Port"; }
    Hcy::GP::String getUid() override { return u"Test Out Port"; }
    // The assignment is also the return value, so the recorded state and the reported result
    // cannot differ.
    bool open() override { return opens = canOpen; }
    // Counts every call, even on a closed port, so the test can see whether a needless close was
    // passed through.
    void close() override { opens = false, ++closes; }
    bool start() override { return runs = canStart; }
    void stop() override { runs = false, ++stops; }
    bool isOpen() override { return opens; }
    bool isRunning() override { return runs; }
    bool sendEvents(const Hcy::AB::EventList&) override { return true; }
    bool sendSysEx(const Hcy::AB::SysExRecordShared&) override { return true; }
    bool canOpen = true, canStart = true, opens = false, runs = false;
    int closes = 0, stops = 0;
};

// Opening succeeds only if the port both opens and starts. If the start fails the port is closed
// again, so no caller is left with a port that is open but not running. Closing counts as done
// when there is nothing to close, also for an absent device.
TEST(SorvaneEngineMidi, OpenIsOpenAndStartedOrClosedAgain)
{
    Hcy::GP::TableLock lock;
    TestPort port;
    Hcy::AB::LockedMidiDevice device(lock, &port);
    EXPECT_TRUE(openEngineMidiDevice(device));
    EXPECT_TRUE(port.opens && port.runs);
    EXPECT_TRUE(openEngineMidiDevice(device)); // already both
    EXPECT_TRUE(closeEngineMidiDevice(device));
    EXPECT_FALSE(port.opens || port.runs);
    EXPECT_EQ(port.stops, 1);
    EXPECT_EQ(port.closes, 1);
    EXPECT_TRUE(closeEngineMidiDevice(device)); // nothing to do: still true
    EXPECT_EQ(port.closes, 1);

    port.canStart = false;
    EXPECT_FALSE(openEngineMidiDevice(device));
    EXPECT_FALSE(port.opens);
    // One close from the normal shutdown and one from undoing the open whose start failed.
    EXPECT_EQ(port.closes, 2);
    port.canOpen = false;
    EXPECT_FALSE(openEngineMidiDevice(device));

    Hcy::AB::LockedMidiDevice absent(lock, nullptr);
    EXPECT_FALSE(openEngineMidiDevice(absent));
    EXPECT_TRUE(closeEngineMidiDevice(absent));
}

// The pool has two records. A push takes one and fails when none is left; a pop copies the record
// out and gives its place back, which is why the last push succeeds again.
TEST(SorvaneEngineMidi, RecordStackHasAFixedPool)
{
    EngineMidiRecordStack stack(2);
    EngineMidiRecord r;
    EXPECT_EQ(r.event.size, 32u);
    EXPECT_EQ(r.event.kind, 1u);
    r.event.setMessageWord(0x7F3C90);
    EXPECT_TRUE(stack.push(r));
    EXPECT_TRUE(stack.push(r));
    EXPECT_FALSE(stack.push(r)); // empty pool: dropped, nothing allocated
    EXPECT_EQ(stack.total(), 2);
    EngineMidiRecord out;
    ASSERT_TRUE(stack.pop(out));
    EXPECT_EQ(out.event.messageWord(), 0x7F3C90u);
    EXPECT_TRUE(stack.push(r));
}

} // namespace
