/*
 * Drives transports through tempo matching, phase comparison and position lookup, and checks the
 * results against values worked out by hand. A transport takes its own speed from a control and,
 * once it has a master, gets its running speed from the master when update() is called, so the
 * tests set controls and masters first, then update, then read. Timecode controls read engine
 * control values of their deck pair, which the tests write directly. The last group steps the
 * engine's master clock by milliseconds and checks the tempo and phase it publishes.
 */
#include "Base/Audio/Mixer/Transport.h"

#include <gtest/gtest.h>

#include "Base/Audio/Mixer/MasterClock.h"
#include "Base/Audio/Mixer/TransportControl.h"
#include "tests/Base/Audio/Mixer/EngineTestSupport.h"

namespace {

using namespace EngineTest;

// A deck's transport on its own internal control.
struct Unit {
    Unit(double bpm, double tempoSpeed = 1.0, double phase = 0.0)
    {
        // A stopped internal control reports speed 0, so without this the unit would have no own
        // speed to sync from.
        control.setRunning(true);
        control.setSpeed(tempoSpeed);
        transport.setTransportControl(&control);
        transport.setReportedValue(bpm);
        transport.setPhase(phase);
        transport.setSpeed(tempoSpeed);
        transport.setTempoSpeed(tempoSpeed);
    }
    // Declared before the transport so that it is destroyed after it: the transport keeps reading
    // the control through the pointer it was given.
    TransportControlInternal control;
    Transport transport;
};

TEST(TransportSpeeds, AreClampedToSixteenEitherWay)
{
    struct Case {
        double in, out;
    } cases[] = {{20.0, 16.0}, {-20.0, -16.0}, {16.0, 16.0}, {-3.5, -3.5}, {0.0, 0.0}};
    for (const Case& c : cases) {
        Transport t;
        t.setSpeed(c.in);
        t.setTempoSpeed(c.in);
        EXPECT_EQ(t.getSpeed(), c.out) << c.in;
        EXPECT_EQ(t.getTempoSpeed(), c.out) << c.in;
        // Running backwards counts as moving; of these cases just the exact 0.0 does not.
        EXPECT_EQ(t.isMoving(), c.out != 0.0);
    }
}

TEST(SyncUnitUpdate, MatchesTemposOrFollowsSpeedsDirectly)
{
    // The master: 128 BPM, playing at 1.02 with tempo speed 1.01.
    struct Case {
        const char* what;
        double ownBpm;
        int32_t direct;
        bool withMaster, syncOn;
        // Expected after update(). A matched deck runs at the master's speed times the BPM ratio,
        // so 128 * 1.02 / 125 = 1.04448 puts both at the same effective tempo. Both 40 and 300 BPM
        // are still inside the range for matching; outside it the master's speeds are taken over
        // unscaled, as with the direct ratio.
        double speed, tempoSpeed;
    } cases[] = {
        {"tempo match", 125.0, 0, true, true, 128.0 * 1.02 / 125.0, 128.0 * 1.01 / 125.0},
        {"40 BPM still matched", 40.0, 0, true, true, 128.0 * 1.02 / 40.0, 128.0 * 1.01 / 40.0},
        {"300 BPM still matched", 300.0, 0, true, true, 128.0 * 1.02 / 300.0, 128.0 * 1.01 / 300.0},
        {"no tempo: the master's speeds", 0.0, 0, true, true, 1.02, 1.01},
        {"above 300: the master's speeds", 301.0, 0, true, true, 1.02, 1.01},
        {"direct ratio", 125.0, 1, true, true, 1.02, 1.01},
        {"no master", 125.0, 0, false, true, 1.0, 1.0},
        {"sync off", 125.0, 0, true, false, 1.0, 1.0},
    };
    for (const Case& c : cases) {
        Unit master(128.0);
        master.transport.setSpeed(1.02);
        master.transport.setTempoSpeed(1.01);
        Unit u(c.ownBpm);
        u.transport.setDirectRatio(c.direct);
        // A null return means the master was accepted. Without a master, or with sync off,
        // update() leaves the deck at its own 1.0.
        if (c.withMaster) { ASSERT_EQ(u.transport.setMaster(&master.transport), nullptr); }
        u.transport.setSyncEnabled(c.syncOn);
        u.transport.update();
        EXPECT_NEAR(u.transport.getSpeed(), c.speed, 1e-12) << c.what;
        EXPECT_NEAR(u.transport.getTempoSpeed(), c.tempoSpeed, 1e-12) << c.what;
    }
}

TEST(SyncUnitFactor, SwitchingSyncKeepsTheTempoInUse)
{
    Unit master(128.0);
    Unit u(125.0, 1.04); // the deck's own tempo fader at +4 %
    // Syncing cancels the own tempo: the deck runs at the master's tempo.
    u.transport.setMaster(&master.transport);
    // The factor multiplies the deck's own tempo speed, so 1 / 1.04 cancels the fader: 1.04 * (1 /
    // 1.04) * 128 / 125 = 1.024, which is 128 BPM on a 125 BPM track.
    EXPECT_NEAR(u.transport.factor(), 1.0 / 1.04, 1e-12);
    u.transport.update();
    EXPECT_NEAR(u.transport.getTempoSpeed(), 128.0 / 125.0, 1e-12);
    EXPECT_NEAR(u.transport.effectiveTempoBpm(), 128.0, 1e-9);
    // Leaving sync keeps that tempo: factor = current / own.
    u.transport.setSyncEnabled(false);
    // Here 1.024 / 1.04 = 0.9846. With the BPM ratio gone, the next update() still gets 1.04 *
    // 0.9846 = 1.024, so the listener hears no jump in tempo.
    EXPECT_NEAR(u.transport.factor(), (128.0 / 125.0) / 1.04, 1e-12);
    u.transport.update();
    EXPECT_NEAR(u.transport.getTempoSpeed(), 128.0 / 125.0, 1e-12);
    // A reset gives the own tempo back.
    u.transport.resetTempoFactor();
    // The reset reaches getTempoSpeed() at once; no update() is called in between.
    EXPECT_EQ(u.transport.factor(), 1.0);
    EXPECT_NEAR(u.transport.getTempoSpeed(), 1.04, 1e-12);
}

TEST(SyncUnitFactor, SmallSpeedsGiveFactorOne)
{
    Unit master(128.0);
    // Dividing by an own speed of 0.05 would give a factor of 20 when syncing, which would shoot
    // the deck up once its fader moved back to normal. Speeds this small give 1 instead, both on
    // entering and on leaving sync.
    Unit stopped(125.0, 0.05);
    stopped.transport.setMaster(&master.transport);
    EXPECT_EQ(stopped.transport.factor(), 1.0);
    stopped.transport.setSyncEnabled(false);
    EXPECT_EQ(stopped.transport.factor(), 1.0);
}

TEST(SyncUnitFactor, FromTempoDividesByTheSyncRatio)
{
    Unit master(128.0);
    Unit u(125.0);
    // The arguments are the own tempo speed and the one wanted, so the factor is 1.1 / 1.0 while
    // no sync ratio applies.
    u.transport.setFactorFromTempo(1.0, 1.1);
    EXPECT_NEAR(u.transport.factor(), 1.1, 1e-12);
    u.transport.setMaster(&master.transport);
    u.transport.update(); // BPM ratio 1/125
    // The ratio is now 128 / 125 = 1.024 and will be multiplied in again, so it is divided out
    // here: 1.1 / 1.024 = 1.0742.
    u.transport.setFactorFromTempo(1.0, 1.1);
    EXPECT_NEAR(u.transport.factor(), 1.1 / (128.0 / 125.0), 1e-12);
    u.transport.setFactorFromTempo(0.05, 1.1);
    EXPECT_EQ(u.transport.factor(), 1.0);
    // One argument: the displayed speed.
    u.transport.setSyncEnabled(false);
    u.transport.setSpeed(1.2);
    u.transport.setTempoSpeed(1.0);
    // The wanted tempo is now displayedSpeed(). At 125 BPM the speeds 1.2 and 1.0 lie 25 BPM
    // apart, so the speed is the one displayed and the factor becomes 1.2 / 1.0.
    u.transport.setFactorFromTempo(1.0);
    EXPECT_NEAR(u.transport.factor(), 1.2, 1e-12);
}

TEST(SyncUnitDisplay, ShowsTheSpeedOnlyWhileItIsHeardToDiffer)
{
    struct Case {
        double bpm, speed, tempoSpeed, shown;
    } cases[] = {
        {120.0, 1.0, 1.02, 1.02},   // 2.4 BPM apart: the tempo speed
        {120.0, 1.0, 1.03, 1.0},    // 3.6 BPM apart: the speed
        {120.0, 0.3, 1.0, 1.0},     // speed at 36 BPM: the tempo speed
        {120.0, 0.34, 1.0, 0.34},   // 40.8 BPM
    };
    // The speed is shown when two conditions hold: it is more than a few BPM away from the tempo
    // speed, and it gives a tempo of roughly 40 BPM or more. Otherwise the steadier tempo speed is
    // shown.
    for (const Case& c : cases) {
        Transport t;
        t.setReportedValue(c.bpm);
        t.setSpeed(c.speed);
        t.setTempoSpeed(c.tempoSpeed);
        EXPECT_DOUBLE_EQ(t.displayedSpeed(), c.shown) << c.speed << " " << c.tempoSpeed;
        EXPECT_DOUBLE_EQ(t.displayedBpm(), c.bpm * c.shown);
    }
    // The own form reads the control, keeping getSpeed for the 40 BPM test.
    Unit u(120.0, 1.05);
    u.control.setOverrideOn(true);
    u.control.setOverrideSpeed(0.5);
    u.transport.setSpeed(1.0);
    // The control's override gives 0.5, or 60 BPM, far from the tempo speed's 126 BPM, and
    // getSpeed() at 1.0 gives 120 BPM, which passes the 40 BPM test.
    EXPECT_DOUBLE_EQ(u.transport.ownDisplayedSpeed(), 0.5);
    u.transport.setSpeed(0.2);
    // The control still says 0.5, but getSpeed() at 0.2 is 24 BPM, so the tempo speed is shown.
    EXPECT_DOUBLE_EQ(u.transport.ownDisplayedSpeed(), 1.05);
}

TEST(SyncUnitMaster, AFollowerCannotBecomeItsMastersMaster)
{
    Unit a(120.0), b(120.0), c(120.0);
    EXPECT_EQ(b.transport.setMaster(&a.transport), nullptr);
    EXPECT_EQ(c.transport.setMaster(&b.transport), nullptr);
    // An accepted master would rewrite the factor, as syncing does, to 1 for an own speed of 1.0.
    // Setting 1.3 first makes it visible that a refused call leaves the factor alone.
    a.transport.setFactorFromTempo(1.0, 1.3);
    // a -> c would close a -> c -> b -> a.
    EXPECT_EQ(a.transport.setMaster(&c.transport), &a.transport);
    EXPECT_EQ(a.transport.master(), nullptr);
    EXPECT_NEAR(a.transport.factor(), 1.3, 1e-12);
    EXPECT_EQ(a.transport.setMaster(&a.transport), &a.transport);
    EXPECT_TRUE(c.transport.canSync());
    // Passing null detaches from the master and also returns null, so it reads as success.
    EXPECT_EQ(c.transport.setMaster(nullptr), nullptr);
}

TEST(SyncUnitPhase, ComparisonWrapsIntoHalfABeat)
{
    struct Case {
        // The plain comparison is against the direct master, the recursive one against the top of
        // the chain. For own -0.45 and master 0.45 the difference -0.9 wraps to 0.1, while against
        // the top's 0.0 it stays -0.45. Results lie in [-0.5, 0.5).
        double own, master, masterOfMaster, plain, recursive;
    } cases[] = {
        {0.3, 0.1, 0.1, 0.2, 0.2},
        {0.45, -0.45, -0.45, -0.1, -0.1},
        {-0.45, 0.45, 0.0, 0.1, -0.45},
        {0.25, -0.25, 0.0, -0.5, 0.25}, // exactly half: -0.5
    };
    for (const Case& c : cases) {
        Unit top(120.0, 1.0, c.masterOfMaster);
        Unit mid(120.0, 1.0, c.master);
        Unit u(120.0, 1.0, c.own);
        // The upper link is made first, so the chain is complete when the lowest unit joins it.
        mid.transport.setMaster(&top.transport);
        u.transport.setMaster(&mid.transport);
        EXPECT_NEAR(u.transport.compareWithMaster(false), c.plain, 1e-12) << c.own;
        EXPECT_NEAR(u.transport.compareWithMaster(true), c.recursive, 1e-12) << c.own;
        EXPECT_GE(u.transport.compareWithMaster(true), -0.5);
        EXPECT_LT(u.transport.compareWithMaster(true), 0.5);
    }
    Unit alone(120.0, 1.0, 0.3);
    // With no master there is nothing to differ from, so the result is 0 whatever the own phase
    // is.
    EXPECT_EQ(alone.transport.compareWithMaster(true), 0.0);
}

TEST(SyncUnitPhase, InSyncWithinThreeBpmAndASixtyFourthBeat)
{
    // Both limits are inclusive: exactly 3 BPM and exactly 1/64 beat still count as in sync, in
    // either direction of phase.
    struct Case {
        double bpm, speed, phase;
        bool inSync;
    } cases[] = {
        {39.9, 1.0, 0.0, false},
        {128.0, 1.0, 0.0, true},
        {125.0, 1.0, 0.0, true},            // 3 BPM apart
        {124.9, 1.0, 0.0, false},
        {128.0, 1.0, 1.0 / 64.0, true},
        {128.0, 1.0, 1.0 / 64.0 + 1e-9, false},
        {64.0, 2.0, -1.0 / 64.0, true},      // effective 128
    };
    for (const Case& c : cases) {
        Unit master(128.0);
        Unit u(c.bpm, 1.0, c.phase);
        // The comparison uses BPM times this speed, so 64 BPM at 2.0 matches 128. No update()
        // follows, since it would replace the speed with the matched one and make the tempos agree
        // in cases meant to differ.
        u.transport.setSpeed(c.speed);
        u.transport.setMaster(&master.transport);
        EXPECT_EQ(u.transport.isInSync(), c.inSync) << c.bpm << " " << c.phase;
    }
    Unit alone(120.0);
    // A deck without a master counts as in sync.
    EXPECT_TRUE(alone.transport.isInSync());
}

TEST(SyncUnitChain, SpeedsAlongTheChainAndBackToTheSource)
{
    Unit master(128.0, 1.5);
    Unit u(128.0, 2.0);
    u.transport.setMaster(&master.transport);
    // Own speeds multiply along the chain: 2.0 * 1.5.
    EXPECT_DOUBLE_EQ(u.transport.chainSpeed(), 3.0);
    u.transport.update();
    // Both tracks have 128 BPM, so the synced speed is the master's 1.5, and the ratio is that
    // speed over the own control speed of 2.0. Going back to the source divides by it: 3.0 / 0.75
    // = 4.0.
    EXPECT_NEAR(u.transport.speedRatio(), 1.5 / 2.0, 1e-12);
    EXPECT_NEAR(u.transport.speedToSource(3.0), 3.0 / 0.75, 1e-12);
    // A master standing still: the ratio is 0 and x stays x.
    master.transport.setSpeed(0.0);
    u.transport.setDirectRatio(1);
    u.transport.update();
    EXPECT_EQ(u.transport.speedRatio(), 0.0);
    // Dividing by a ratio of 0 would give infinity, so the value is passed through unchanged.
    EXPECT_EQ(u.transport.speedToSource(3.0), 3.0);
}

TEST(TransportControls, ConstantInternalAndTimecodeAnswers)
{
    TransportControlConstOne one;
    EXPECT_EQ(one.speed(), 1.0);
    EXPECT_EQ(one.tempoSpeed(), 1.0);
    EXPECT_EQ(one.averageSpeed(), 1.0);
    EXPECT_FALSE(one.hasAbsolutePosition());
    EXPECT_TRUE(one.active());

    TransportControlInternal internal;
    EXPECT_EQ(internal.speed(), 0.0); // stopped
    EXPECT_FALSE(internal.active());
    internal.setSpeed(1.1);
    internal.setRunning(true);
    EXPECT_EQ(internal.speed(), 1.1);
    EXPECT_EQ(internal.averageSpeed(), 1.1);
    // The override replaces speed() alone: tempoSpeed() keeps the normal 1.1. It also works while
    // the control is stopped, yet does not make it active, which follows the running state.
    internal.setOverrideSpeed(-2.0);
    internal.setOverrideOn(true);
    EXPECT_EQ(internal.speed(), -2.0);
    EXPECT_EQ(internal.tempoSpeed(), 1.1);
    internal.setRunning(false);
    EXPECT_EQ(internal.speed(), -2.0);
    EXPECT_FALSE(internal.active());

    EngineFixture f;
    ControlManager& c = *f.engine.getControls();
    // The values are exact in binary, so the floats written here come back as doubles that can be
    // compared for equality.
    c.control(kDeckScratchPitch)->setValue(2, F(-1.5f), true);
    c.control(kDeckScratchPitchStable)->setValue(2, F(1.25f), true);
    c.control(kDeckScratchPitchAvg)->setValue(2, F(0.75f), true);
    // Position and offset are written in milliseconds and read back in seconds: 61500 becomes 61.5
    // and -250 becomes -0.25.
    c.control(kDeckScratchPosition)->setValue(2, F(61500.0f), true);
    c.control(kDeckScratchPositionOffset)->setValue(2, F(-250.0f), true);
    c.control(kDeckScratchHugeSkipping)->setValue(2, I(1), true);
    TransportControlTimecode* tc = f.engine.getTimecodeControl(2);
    ASSERT_NE(tc, nullptr);
    EXPECT_EQ(tc->speed(), -1.5);
    EXPECT_EQ(tc->tempoSpeed(), 1.25);
    EXPECT_EQ(tc->averageSpeed(), 0.75);
    EXPECT_TRUE(tc->hasAbsolutePosition());
    EXPECT_DOUBLE_EQ(tc->position(), 61.5);
    EXPECT_DOUBLE_EQ(tc->positionOffset(), -0.25);
    EXPECT_TRUE(tc->skipping());
    EXPECT_TRUE(tc->active());
    // Another pair reads its own channel.
    EXPECT_EQ(f.engine.getTimecodeControl(1)->speed(), 0.0);
    EXPECT_FALSE(f.engine.getTimecodeControl(1)->active());
    // Pair numbers outside the valid range give null, so callers must check before using the
    // result.
    for (int32_t pair : {-1, 4}) EXPECT_EQ(f.engine.getTimecodeControl(pair), nullptr);
    // A control without a control manager answers 0 for its speeds instead of reading through the
    // null pointer.
    TransportControlTimecode detached(nullptr, 0);
    EXPECT_EQ(detached.speed(), 0.0);
    EXPECT_EQ(detached.tempoSpeed(), 0.0);
    EXPECT_EQ(detached.averageSpeed(), 0.0);
}

TEST(TransportControls, PositionAndSkippingFollowTheLinkedChain)
{
    EngineFixture f;
    ControlManager& c = *f.engine.getControls();
    c.control(kDeckScratchPosition)->setValue(0, F(2000.0f), true);
    c.control(kDeckScratchPositionOffset)->setValue(0, F(500.0f), true);
    c.control(kDeckScratchPositionOffset)->setValue(1, F(100.0f), true);
    Transport deck, player;
    // With no control attached, position and speeds read as 0 and the flag as false.
    EXPECT_EQ(deck.getControlPosition(), 0.0);
    EXPECT_EQ(deck.ownSpeed(), 0.0);
    EXPECT_EQ(deck.averageSpeed(), 0.0);
    EXPECT_FALSE(deck.getControlFlag());
    deck.setTransportControl(f.engine.getTimecodeControl(0));
    deck.setBendOffset(0.25);
    c.control(kDeckScratchPitch)->setValue(0, F(1.0f), true);
    c.control(kDeckScratchPitchAvg)->setValue(0, F(0.5f), true);
    // The bend offset is added to both readings: 1.0 + 0.25 here and 0.5 + 0.25 for the average.
    EXPECT_EQ(deck.ownSpeed(), 1.25);
    EXPECT_EQ(deck.averageSpeed(), 0.75);
    EXPECT_TRUE(deck.getControlFlag());
    EXPECT_DOUBLE_EQ(deck.getControlPosition(), 2.0);
    // A disabled control stays attached but its position reads as 0. It is enabled again below
    // because the linked player reads its position through this deck.
    deck.setControlEnabled(false);
    EXPECT_EQ(deck.getControlPosition(), 0.0);
    deck.setControlEnabled(true);

    player.setTransportControl(f.engine.getTimecodeControl(1));
    player.setLinkedTransport(&deck);
    // No position was written for pair 1, the player's own control, so the 2.0 comes from the
    // linked deck. Offsets differ: they are summed over both links.
    EXPECT_DOUBLE_EQ(player.getControlPosition(), 2.0);
    EXPECT_DOUBLE_EQ(player.positionOffsetSum(), 0.5 + 0.1);
    EXPECT_FALSE(player.skipping());
    c.control(kDeckScratchHugeSkipping)->setValue(0, I(1), true);
    // A skip on the deck's pair shows on the player, although the player's own control, checked
    // next, is not skipping.
    EXPECT_TRUE(player.skipping());
    EXPECT_FALSE(f.engine.getTimecodeControl(1)->skipping());
}

// A deck's chain as the engine links it: the player on internal play, the
// deck on a constant, the channel on whatever drives it. The offset of a
// timecode control reaches the player wherever along the chain it sits;
// links without one add nothing; several add up from the far end.
TEST(TransportControls, PositionOffsetsAddUpAlongTheWholeChain)
{
    EngineFixture f;
    ControlManager& c = *f.engine.getControls();
    // Seconds 0.3, 0.2 and 0.1 (written in ms): added from the near end,
    // the three round to another sum.
    c.control(kDeckScratchPositionOffset)->setValue(0, F(300.0f), true);
    c.control(kDeckScratchPositionOffset)->setValue(1, F(200.0f), true);
    c.control(kDeckScratchPositionOffset)->setValue(2, F(100.0f), true);
    TransportControlTimecode* far = f.engine.getTimecodeControl(0);
    TransportControlTimecode* middle = f.engine.getTimecodeControl(1);
    TransportControlTimecode* near = f.engine.getTimecodeControl(2);
    TransportControlInternal internal;
    TransportControlConstOne constant;
    EXPECT_FALSE(internal.mayOffsetPosition());
    EXPECT_FALSE(constant.mayOffsetPosition());
    EXPECT_TRUE(far->mayOffsetPosition());
    struct Case {
        const char* what;
        TransportControl *player, *deck, *channel;
        double sum;
    } cases[] = {
        {"internal play throughout", &internal, &constant, &internal, 0.0},
        {"a record on the channel", &internal, &constant, far, 0.3},
        {"a record on the deck", &internal, far, &internal, 0.3},
        {"a record on the player", far, &constant, nullptr, 0.3},
        {"records on player and channel", near, &constant, far, 0.4},
        {"a record on every link", near, middle, far, 0.6},
    };
    for (const Case& k : cases) {
        Transport player, deck, channel;
        player.setLinkedTransport(&deck);
        deck.setLinkedTransport(&channel);
        player.setTransportControl(k.player);
        deck.setTransportControl(k.deck);
        // One case has a null control on the channel. Such a link must add 0 and not break the sum
        // for the links before it.
        channel.setTransportControl(k.channel);
        const double channelOffset = k.channel ? k.channel->positionOffset() : 0.0;
        const double deckOffset = k.deck->positionOffset();
        const double playerOffset = k.player->positionOffset();
        // The same additions, in the same order, as one sum from the far end.
        EXPECT_EQ(player.positionOffsetSum(), ((0.0 + channelOffset) + deckOffset) + playerOffset) << k.what;
        EXPECT_NEAR(player.positionOffsetSum(), k.sum, 1e-6) << k.what;
        // The channel is the far end of the chain, so records on the player or deck must not show
        // in its sum.
        EXPECT_EQ(channel.positionOffsetSum(), 0.0 + channelOffset) << k.what;
    }
}

// The clock belongs to the engine in the base fixture, which is constructed before this reference
// is bound.
struct ClockFixture : EngineFixture {
    MasterClock& clock = engine.masterClock();
};

TEST(MasterClockTempo, SpeedIsOneAndTempoSpeedMultipliesTheMasterTempo)
{
    ClockFixture f;
    // Setting the clock's speed has no effect: it keeps running at 1.0, and its tempo is changed
    // through setTempoSpeed() instead.
    f.clock.setSpeed(3.0);
    EXPECT_EQ(f.clock.getSpeed(), 1.0);
    EXPECT_EQ(f.clock.getTempoSpeed(), 1.0);
    EXPECT_EQ(f.clock.ownSpeed(), 1.0);
    EXPECT_EQ(f.clock.ownTempoSpeed(), 1.0);
    EXPECT_EQ(f.clock.ownBpm(), 120.0);
    // The factor applies to the tempo in force at the call, so 120 becomes 132 and the next calls
    // start from 132. A result out of range is dropped, not clamped.
    f.clock.setTempoSpeed(1.1);
    EXPECT_FLOAT_EQ(fval(f.engine, kMasterTempo), 132.0f);
    f.clock.setTempoSpeed(2.5); // 330: refused
    EXPECT_FLOAT_EQ(fval(f.engine, kMasterTempo), 132.0f);
    f.clock.setTempoSpeed(0.25); // 33: refused
    EXPECT_FLOAT_EQ(fval(f.engine, kMasterTempo), 132.0f);
    EXPECT_TRUE(f.clock.getControlFlag());
}

TEST(MasterClockAdvance, MovesByTheTempoAndWraps)
{
    ClockFixture f;
    f.clock.advance(2.9);
    // 2.9 ms at 120 BPM is 2.9 / 60000 * 120 = 0.0058 beats. The same phase must also appear in
    // the published control value.
    EXPECT_NEAR(f.clock.phase(), 0.0058, 1e-12);
    EXPECT_NEAR(fval(f.engine, kMasterClockPhase), 0.0058f, 1e-7);
    // 250 ms at 120 BPM is half a beat: from 0.0058 past 0.5 into -0.4942.
    f.clock.advance(250.0);
    EXPECT_NEAR(f.clock.phase(), -0.4942, 1e-12);
    EXPECT_NEAR(fval(f.engine, kMasterClockPhase), -0.4942f, 1e-6);
}

TEST(MasterClockAdvance, PitchBendScalesTheTempoAndReturns)
{
    ClockFixture f;
    setc(f.engine, kMasterTempoPitchBend, 0, F(0.1f));
    f.clock.advance(2.9);
    EXPECT_NEAR(fval(f.engine, kMasterTempo), 132.0f, 1e-4);
    // The tempo moves when the bend changes, not on each call while it is held; otherwise this
    // step would give 132 * 1.1 = 145.2.
    f.clock.advance(2.9); // unchanged bend: no second step
    EXPECT_NEAR(fval(f.engine, kMasterTempo), 132.0f, 1e-4);
    setc(f.engine, kMasterTempoPitchBend, 0, F(0.0f));
    f.clock.advance(2.9);
    // Releasing the bend takes the 1.1 out again, so the tempo returns to 120.
    EXPECT_NEAR(fval(f.engine, kMasterTempo), 120.0f, 1e-4);
}

TEST(MasterClockAdvance, LocksTempoAndPhaseToItsMaster)
{
    ClockFixture f;
    Unit master(126.0, 1.0, 0.3);
    ASSERT_EQ(f.clock.setMaster(&master.transport), nullptr);
    // Applied to 120 BPM, this bend would give 144, clearly apart from the master's 126.
    setc(f.engine, kMasterTempoPitchBend, 0, F(0.2f)); // ignored while locked
    f.clock.advance(2.9);
    EXPECT_NEAR(fval(f.engine, kMasterTempo), 126.0f, 1e-4);
    // One step is enough to take over the master's phase; the clock does not drift towards it.
    EXPECT_NEAR(f.clock.phase(), 0.3, 1e-9);
    EXPECT_NEAR(f.clock.compareWithMaster(true), 0.0, 1e-9);
    // The ignored bend is not remembered as applied, so the clock holds no record of a bend that
    // never reached the tempo.
    EXPECT_EQ(f.clock.lastPitchBend(), 0.0f);
}

} // namespace
