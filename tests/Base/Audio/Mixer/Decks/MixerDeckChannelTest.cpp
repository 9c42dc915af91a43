/*
 * Exercises a mixer channel end to end: values go in through its controls or setters, and results
 * are read back from the channel, its decks or the fake player behind the track deck. Every test
 * gets a fresh fixture whose channel is already registered with a control set. Nothing advances by
 * itself, so a test drives control passes, processBlock() and update() by hand, and the order of
 * these calls is part of what it checks. Clocks and timecodes are small local objects given to the
 * channel as its sync master or transport control. The last test also runs a real load thread to
 * follow an unload through its queue.
 */
#include "Base/Audio/Mixer/Decks/MixerDeckChannel.h"

#include "Base/Audio/Effects/EffectsManager.h"
#include "Base/Audio/Mixer/LoadThread.h"
#include "libs/uia/MillisecondClock.h"
#include "tests/Base/Audio/Mixer/Decks/DecksTestSupport.h"

#include <gtest/gtest.h>

#include <functional>

namespace MixerDeckChannelTests {

using namespace DecksTest;

class Channels : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes googletest skip the test body, so no test runs on a
        // channel without its controls.
        ASSERT_TRUE(channel.registerControls(&controls.manager));
        controls.prepare();
        pass();
    }
    // Runs two control passes, which matters wherever passes are counted. The progressive bend
    // test calls controls.pass() directly because there one pass is one step of growth.
    void pass()
    {
        controls.pass();
        controls.pass();
    }
    // Writes through the channel and then lets the passes run, so a check right after it sees the
    // settled state. Tests that must look before a pass, or count passes, call setControlValue()
    // themselves.
    void set(int32_t id, const ControlValue& v)
    {
        channel.setControlValue(id, v);
        pass();
    }
    // Gives the track deck whichever deck is active, so tests can still write to it and inspect it
    // after switching to type 1.
    TrackDeck& track() { return *channel.getTrackDeck(); }
    FakePlayer& player() { return playerOf(track()); }

    // Declared before the channel on purpose: members are destroyed in reverse order, so the
    // control manager outlives the channel registered with it.
    Controls controls;
    // The true argument gives the channel both decks; with false it gets the track deck alone, as
    // the preview channel below shows.
    MixerDeckChannel channel{u"Channel A", nullptr, true, fakePlayers()};
};

TEST_F(Channels, BuildsItsDecksStreamsAndTransportChain)
{
    EXPECT_EQ(channel.path(), "Channel A::Channel A");
    EXPECT_EQ(channel.fxStream().name(), u"FX");
    EXPECT_EQ(channel.cueStream().name(), u"Channel Cue");
    ASSERT_EQ(channel.decks().size(), 2u);
    // The deck type doubles as the index into decks(): 0 is the track deck, 1 the live deck. Types
    // outside that range, negative ones included, find no deck.
    EXPECT_EQ(channel.getDeckByType(0), channel.decks()[0]);
    EXPECT_EQ(channel.getDeckByType(1), channel.decks()[1]);
    EXPECT_FALSE(channel.getDeckByType(2));
    EXPECT_FALSE(channel.getDeckByType(-1));
    EXPECT_EQ(channel.getActiveDeck(), channel.decks()[0]);
    EXPECT_EQ(channel.getLiveDeck()->path(), "Channel A::Live Deck");
    EXPECT_TRUE(channel.isInternalControl());
    EXPECT_EQ(channel.transport(), static_cast<Transport*>(&channel));
    for (const auto& deck : channel.decks()) {
        // The channel is both sync master and linked transport of each deck. The cast goes by way
        // of Transport so that the address compared is that of Transport's own SyncUnit base.
        EXPECT_EQ(deck->master(), static_cast<SyncUnit*>(static_cast<Transport*>(&channel)));
        EXPECT_EQ(deck->linkedTransport(), static_cast<Transport*>(&channel));
    }
    MixerDeckChannel preview(u"Preview", nullptr, false, fakePlayers());
    EXPECT_EQ(preview.decks().size(), 1u);
    EXPECT_FALSE(preview.getDeckByType(1));
    // Type 1 has no deck here, so the request is dropped and the type stays 0 instead of pointing
    // at a missing deck.
    preview.setDeckType(1);
    EXPECT_EQ(preview.deckType(), 0);
    // No sample deck yet: the type is refused.
    channel.setDeckType(2);
    EXPECT_EQ(channel.deckType(), 0);
}

TEST_F(Channels, RegistrationFailsWithoutAControlSet)
{
    MixerDeckChannel other(u"Channel B", nullptr, true, fakePlayers());
    // A null manager is reported by the return value, and the controls stay without a value rather
    // than taking a default.
    EXPECT_FALSE(other.registerControls(nullptr));
    EXPECT_FALSE(other.controlValue(kDeckPlay).has_value());
}

TEST_F(Channels, PassesItsCommandsToTheActiveDeckOnly)
{
    set(kDeckCueMoveMode, I(2));
    EXPECT_TRUE(valueOf(track(), kDeckCueMoveMode).equalsInt(2));
    channel.setDeckType(1);
    pass();
    set(kDeckCueMoveMode, I(3));
    // Still 2: the 3 arrived while type 1 was active, so it stopped at the channel and the track
    // deck kept what it had.
    EXPECT_TRUE(valueOf(track(), kDeckCueMoveMode).equalsInt(2));
    // Every command of the pass-on list is one the channel owns.
    for (int32_t id : MixerDeckChannel::kPassedOn) EXPECT_TRUE(channel.isConnected(id)) << id;
}

TEST_F(Channels, MirrorsWhatTheActiveDeckPublishesAndNothingElse)
{
    // This is the opposite direction: the deck is written directly, and the channel shows the
    // value without a pass in between.
    track().setControlValue(kDeckCueQuantization, I(4));
    EXPECT_TRUE(valueOf(channel, kDeckCueQuantization).equalsInt(4));
    channel.setDeckType(1);
    pass();
    track().setControlValue(kDeckCueQuantization, I(5));
    // The track deck now holds 5 but is no longer active, so the channel keeps the 4 it mirrored
    // earlier.
    EXPECT_TRUE(valueOf(channel, kDeckCueQuantization).equalsInt(4));
}

TEST_F(Channels, DeckPlayInTimecodeModeSwitchesToInternalAndStarts)
{
    // Modes 0 and 1 must both give way to 2 when play goes on. Play is set back to 0 first, so the
    // second round again has a change from 0 to 1 to react to.
    for (int32_t mode : {0, 1}) {
        set(kDeckPlay, I(0));
        set(kTransportMode, I(mode));
        set(kDeckPlay, I(1));
        EXPECT_TRUE(valueOf(channel, kTransportMode).equalsInt(2)) << mode;
        EXPECT_TRUE(valueOf(channel, kDeckStartStop).toBool()) << mode;
        EXPECT_TRUE(channel.internalControl().running()) << mode;
        EXPECT_TRUE(valueOf(track(), kDeckStartStop).toBool());
        EXPECT_TRUE(track().isStarted());
    }
    set(kDeckPlay, I(0));
    EXPECT_FALSE(channel.internalControl().running());
    EXPECT_FALSE(track().isStarted());
}

TEST_F(Channels, StartedTriggerStampsTheClockInSecondsOrMinusOne)
{
    // The clock is read on both sides of the trigger, so the stamp must fall between the two
    // readings whatever the time is.
    const double before = Hcy::UIA::MillisecondClock::nowSeconds();
    set(kDeckResetStartTimestamp, I(1));
    const double after = Hcy::UIA::MillisecondClock::nowSeconds();
    const double stamp = valueOf(channel, kDeckStartedTimestamp).toDouble();
    // "Started Timestamp" holds a float: its precision at this clock value.
    const double ulp = std::max(1.0, after) * 1.2e-7;
    // The slack is 1.2e-7 of the clock value, just above 2^-23, the widest relative gap between
    // neighbouring floats. At 100000 seconds that is 0.012 seconds. The floor of 1.0 keeps it from
    // vanishing when the clock has barely started.
    EXPECT_GE(stamp, before - ulp);
    EXPECT_LE(stamp, after + ulp);
    set(kDeckResetStartTimestamp, I(-1));
    EXPECT_FLOAT_EQ(valueOf(channel, kDeckStartedTimestamp).payload.f, -1.0f);
    // Starting the deck stamps it; stopping clears it.
    set(kDeckStartStop, I(1));
    EXPECT_GT(valueOf(channel, kDeckStartedTimestamp).toDouble(), 0.0);
    set(kDeckStartStop, I(0));
    EXPECT_FLOAT_EQ(valueOf(channel, kDeckStartedTimestamp).payload.f, -1.0f);
}

// The timecode as the channel's control: its speed set by the test.
class Timecode : public TransportControlInternal {
public:
    // Running from construction, so a test steers it with setSpeed() alone.
    Timecode() { setRunning(true); }
};

TEST_F(Channels, TimecodeStartRaisesTheTriggerOnceEachWay)
{
    Timecode timecode;
    channel.setTransportControl(&timecode);
    EXPECT_FALSE(channel.isInternalControl());
    EXPECT_EQ(channel.externalControl(), &timecode);
    // The trigger's handler stamps the start (a time) or clears it (-1).
    std::vector<int32_t> triggers;
    // The speeds climb to 1.0, fall back to 0.0 and rise again to 0.5. Ten blocks must give three
    // triggers, start, clear and start, so staying fast or slow raises nothing new. The exact
    // speed at which each one fires is left open.
    for (double speed : {0.0, 0.05, 0.1, 0.2, 1.0, 0.9, 0.1, 0.05, 0.0, 0.5}) {
        timecode.setSpeed(speed);
        // Zero marks "nothing happened": a start leaves a positive time and a clear leaves -1, so
        // a 0 that survives the block and the passes means no trigger. No pass runs between this
        // write and the block.
        channel.setControlValue(kDeckStartedTimestamp, F(0.0f));
        channel.processBlock();
        pass();
        const double stamp = valueOf(channel, kDeckStartedTimestamp).toDouble();
        if (stamp != 0.0) triggers.push_back(stamp > 0.0 ? 1 : -1);
    }
    EXPECT_EQ(triggers, (std::vector<int32_t>{1, -1, 1}));
}

TEST_F(Channels, SyncStateFollowsMasterTempoAndPhase)
{
    Master master(128.0, 1.0);
    set(kDeckTempoSyncSlave, I(1));
    channel.processBlock();
    EXPECT_TRUE(valueOf(channel, kDeckSyncState).equalsInt(0)); // no master

    channel.setSyncMaster(&master);
    channel.setReportedValue(128.0);
    set(kDeckTempoSyncSlave, I(0));
    set(kDeckTempoSyncSlave, I(1));
    channel.setSpeed(1.0);
    channel.processBlock();
    // The states seen here are 0 for not syncing, 1 for matched and 2 for syncing but not matched.
    // Each case below undoes the previous deviation before adding its own.
    EXPECT_TRUE(valueOf(channel, kDeckSyncState).equalsInt(1));
    // Out of phase by more than 1/64 beat.
    channel.setPhase(0.02);
    // 1/64 beat is 0.015625, so a phase of 0.02 is just outside the tolerance.
    channel.processBlock();
    EXPECT_TRUE(valueOf(channel, kDeckSyncState).equalsInt(2));
    channel.setPhase(0.0);
    // More than 3 BPM apart.
    channel.setSpeed(1.03);
    // 128 * 1.03 is 131.84 BPM, 3.84 away from the master's 128.
    channel.processBlock();
    EXPECT_TRUE(valueOf(channel, kDeckSyncState).equalsInt(2));
    // No tempo of its own.
    channel.setSpeed(1.0);
    channel.setReportedValue(30.0);
    channel.processBlock();
    EXPECT_TRUE(valueOf(channel, kDeckSyncState).equalsInt(2));
    set(kDeckTempoSyncSlave, I(0));
    channel.processBlock();
    EXPECT_TRUE(valueOf(channel, kDeckSyncState).equalsInt(0));
}

TEST_F(Channels, BeatSyncWhoseMasterChainLeadsBackStaysOff)
{
    // The channel is the master: the clock follows it.
    Master clock(120.0, 1.0);
    clock.setMaster(&channel);
    channel.setSyncMaster(&clock);
    // Accepting the clock would close a loop, channel to clock and back to channel, so the channel
    // is left without a master.
    EXPECT_EQ(channel.master(), nullptr);
    set(kDeckTempoSyncSlave, I(1));
    EXPECT_FALSE(channel.syncEnabled());
    EXPECT_FALSE(channel.isSynced());
    // The request is taken back in the control as well, so the control does not show a sync that
    // is not happening, and the track deck is not asked to sync either.
    EXPECT_FALSE(valueOf(channel, kDeckTempoSyncSlave).toBool());
    EXPECT_FALSE(track().isSyncRequested());

    Master other(120.0, 1.0);
    // With the clock's link to the channel cut and a master that does not lead back, the same
    // request now succeeds and reaches the track deck.
    clock.setMaster(nullptr);
    channel.setSyncMaster(&other);
    set(kDeckTempoSyncSlave, I(1));
    EXPECT_TRUE(channel.isSynced());
    EXPECT_TRUE(track().isSyncRequested());
    EXPECT_TRUE(valueOf(track(), kDeckTempoSyncSlave).toBool());
}

TEST_F(Channels, TempoSyncMatchesTheMastersTempo)
{
    Master master(126.0, 1.05);
    channel.setSyncMaster(&master);
    channel.setReportedValue(120.0);
    set(kDeckMatchTempo, I(1));
    // The master's real tempo is its base times its speed: 126 * 1.05 = 132.3 BPM. Against the
    // channel's own 120 this needs a tempo of 1.1025.
    EXPECT_NEAR(valueOf(channel, kDeckTempo).toDouble(), 126.0 * 1.05 / 120.0, 1e-6);
    EXPECT_NEAR(channel.internalControl().tempoSpeed(), 126.0 * 1.05 / 120.0, 1e-6);
    // Below 40 BPM of its own the channel has no tempo to match with.
    set(kDeckTempo, F(1.0f));
    channel.setReportedValue(39.0);
    set(kDeckMatchTempo, I(1));
    // Without the lower limit the match would have asked for 132.3 / 39, about 3.39; instead the
    // tempo keeps its 1.0.
    EXPECT_FLOAT_EQ(valueOf(channel, kDeckTempo).payload.f, 1.0f);
}

TEST_F(Channels, TrackToLiveUnloadsAndMutesAndBackDoesNotReload)
{
    Collection collection;
    const MediaReference reference(collection.track);
    ASSERT_TRUE(channel.loadTrack(reference, nullptr));
    EXPECT_TRUE(channel.queryActiveDeck());
    EXPECT_TRUE(player().isProcessEnabled());
    // Remembered so that the return to type 0 can be shown to load nothing: the count must be the
    // same at the end.
    const int loads = player().loads;

    channel.setDeckType(1);
    EXPECT_EQ(channel.deckType(), 1);
    EXPECT_FALSE(player().isProcessEnabled());
    EXPECT_TRUE(channel.getLiveDeck()->isActive());
    // Outside a mixer deck there is no load thread: the unload is done.
    EXPECT_FALSE(player().hasStream());
    EXPECT_FALSE(channel.queryActiveDeck());

    channel.setDeckType(0);
    EXPECT_TRUE(player().isProcessEnabled());
    EXPECT_FALSE(channel.getLiveDeck()->isActive());
    EXPECT_EQ(player().loads, loads);
    // Going back enables the player again but leaves the deck empty; a new loadTrack() is needed
    // to fill it.
    EXPECT_FALSE(channel.queryActiveDeck());
}

TEST_F(Channels, LoadTrackRefusedChangesNothing)
{
    channel.setReportedValue(100.0);
    const MediaReference empty;
    EXPECT_FALSE(channel.loadTrack(empty, nullptr));
    // The refusal comes before anything is touched: nothing is unloaded and the reported tempo
    // keeps its 100.
    EXPECT_EQ(player().unloads, 0);
    EXPECT_EQ(player().loads, 0);
    EXPECT_DOUBLE_EQ(channel.getReportedValue(), 100.0);
    channel.setDeckType(1);
    Collection collection;
    // Here the track is valid, but the live deck is active, and loading works only while the track
    // deck is.
    EXPECT_FALSE(channel.loadTrack(MediaReference(collection.track), nullptr));
    EXPECT_EQ(player().loads, 0);
}

TEST_F(Channels, LoadTrackTakesTheTracksTempoAndPlaysOnLoad)
{
    Collection collection(140.0f);
    track().setPlayOnLoad(true);
    set(kDeckTempo, F(1.1f));
    ASSERT_TRUE(channel.loadTrack(MediaReference(collection.track), nullptr));
    // The collection's 140 BPM replaces the channel's reported tempo and fills the base BPM
    // control. The tempo of 1.1 set before the load is kept, as the speeds at the end show.
    EXPECT_DOUBLE_EQ(channel.getReportedValue(), 140.0);
    EXPECT_FLOAT_EQ(valueOf(channel, kDeckBaseBpm).payload.f, 140.0f);
    EXPECT_DOUBLE_EQ(channel.factor(), 1.0);
    // The play on load comes with the audio thread's first update after the
    // load, and takes effect when the controls pass.
    EXPECT_FALSE(valueOf(channel, kDeckPlay).toBool());
    channel.update();
    pass();
    EXPECT_TRUE(valueOf(channel, kDeckPlay).toBool());
    EXPECT_TRUE(channel.internalControl().running());
    // The first update only requested play; this one runs with the transport started and brings
    // the 1.1 into the speeds of channel and deck.
    channel.update();
    EXPECT_NEAR(channel.getSpeed(), 1.1, 1e-6);
    EXPECT_NEAR(track().getSpeed(), 1.1, 1e-6);
}

TEST_F(Channels, TempoBendButtonsBendTheTransport)
{
    channel.tempoBend().setControlValue(kGlobalTempoBendSensitivity, F(1.0f));
    set(kDeckTempoBendFwdBack, I(1));
    // At sensitivity 1.0 one button press bends by 1/64, which a float holds exactly, so the
    // offsets below can be compared without a tolerance.
    EXPECT_FLOAT_EQ(valueOf(channel, kDeckTempoBend).payload.f, 0.015625f);
    pass();
    EXPECT_DOUBLE_EQ(channel.bendOffset(), 0.015625);
    set(kDeckTempoBendFwdBack, I(-1));
    pass();
    EXPECT_DOUBLE_EQ(channel.bendOffset(), -0.015625);
    set(kDeckTempoBendFwdBack, I(0));
    pass();
    EXPECT_DOUBLE_EQ(channel.bendOffset(), 0.0);
}

TEST_F(Channels, ProgressiveTempoBendGrowsEveryBlockWhileHeld)
{
    channel.tempoBend().setControlValue(kGlobalTempoBendSensitivity, F(1.0f));
    channel.tempoBend().setControlValue(kGlobalTempoBendProgressive, I(1));
    // Not set(), because its two passes would already grow the bend before the loop starts
    // counting.
    channel.setControlValue(kDeckTempoBendFwdBack, I(1));
    for (int n = 1; n <= 40; ++n) {
        controls.pass();
        // Each pass adds 0.00078125, a twentieth of the fixed 0.015625 bend, so the 40th pass
        // stands at 0.03125.
        EXPECT_NEAR(valueOf(channel, kDeckTempoBend).toDouble(), n * 0.00078125, 1e-6) << n;
    }
    // Clamped by "Tempo Bend (stepless)"'s range once it is reached.
    for (int n = 0; n < 1400; ++n) controls.pass();
    // Reaching 1.0 takes 1 / 0.00078125 = 1280 passes. The 40 above and these 1400 go well past
    // that, so the limit is really hit.
    EXPECT_FLOAT_EQ(valueOf(channel, kDeckTempoBend).payload.f, 1.0f);
    channel.setControlValue(kDeckTempoBendFwdBack, I(0));
    controls.pass();
    EXPECT_FLOAT_EQ(valueOf(channel, kDeckTempoBend).payload.f, 0.0f);
    // The release must clear the accumulated amount as well as the control, or the next press
    // would go on from the old bend.
    EXPECT_EQ(channel.tempoBend().accumulatedBend(), 0.0f);
}

TEST_F(Channels, CueSendAndMonitorCueGains)
{
    AudioMixer mixer;
    BufferedMixerStream live(u"Audio In 1"), cue(u"Cue Buffer");
    ASSERT_TRUE(channel.attachToGraph(mixer, {&live, nullptr, &cue}));
    // The edges checked below form this chain: live input and player feed the FX stream, which
    // feeds the channel, then the channel's cue stream, then the cue buffer. findInput() is asked
    // on the receiving end.
    EXPECT_NE(channel.findInput(&channel.fxStream()), nullptr);
    EXPECT_NE(channel.cueStream().findInput(&channel), nullptr);
    EXPECT_NE(cue.findInput(&channel.cueStream()), nullptr);
    EXPECT_NE(channel.fxStream().findInput(&live), nullptr);
    EXPECT_NE(channel.fxStream().findInput(static_cast<MixerStream*>(&player())), nullptr);
    EXPECT_EQ(channel.cueSendGain(), 1.0f);
    // The send into the cue stream is open from the start; the monitor gain behind it is what the
    // cue button switches, from 0 to 1.
    EXPECT_EQ(channel.monitorCueGain(), 0.0f);
    set(kMixerCue, I(1));
    EXPECT_EQ(channel.monitorCueGain(), 1.0f);
    GraphNodeBase::Edge* monitor = cue.findInput(&channel.cueStream());
    // The gain must also arrive at the graph edge itself, since getter and edge are checked
    // separately.
    EXPECT_EQ(monitor->gain(), 1.0f);
    // Without a live input the live deck cannot be wired.
    MixerDeckChannel other(u"Channel B", nullptr, true, fakePlayers());
    // The middle input may be null, as in the first call, but not the live input when the channel
    // has a live deck.
    EXPECT_FALSE(other.attachToGraph(mixer, {nullptr, nullptr, &cue}));
}

TEST_F(Channels, DisplaySpeedsFollowTheControlTheSyncAndTheBend)
{
    set(kDeckTempo, F(1.2f));
    EXPECT_NEAR(channel.getDisplaySpeed(), 1.2, 1e-6); // stopped, not synced: the tempo
    Master master(130.0, 1.0);
    channel.setSyncMaster(&master);
    channel.setReportedValue(100.0);
    set(kDeckTempoSyncSlave, I(1));
    // Still stopped, but synced: the display shows the speed the master demands, 130 / 100 = 1.3,
    // and not the 1.2 of the tempo control.
    EXPECT_NEAR(channel.getDisplaySpeed(), 1.3, 1e-9);
    EXPECT_NEAR(channel.getDisplayTempoSpeed(), 1.3, 1e-9);
    set(kDeckTempoSyncSlave, I(0));
    set(kDeckTempo, F(1.0f));
    set(kDeckStartStop, I(1));
    set(kDeckTempoBend, F(0.25f));
    channel.update();
    // Once running, the bend adds to the tempo, 1.0 + 0.25, and the sum is scaled by the speed
    // ratio.
    EXPECT_NEAR(channel.getDisplaySpeed(), 1.25 * channel.speedRatio(), 1e-6);
    Timecode timecode;
    timecode.setSpeed(0.8);
    channel.setTransportControl(&timecode);
    // The bend control still holds 0.25, but under an external control the display follows the
    // timecode's 0.8 alone.
    EXPECT_NEAR(channel.getDisplaySpeed(), 0.8 * channel.speedRatio(), 1e-6);
}

TEST_F(Channels, CrossfaderSideAndEffectInserts)
{
    EXPECT_FALSE(channel.isCrossfaderAssigned());
    channel.setCrossfaderSide(-1);
    EXPECT_EQ(channel.isCrossfaderLeft(), 1.0f);
    EXPECT_EQ(channel.isCrossfaderRight(), 0.0f);
    channel.setCrossfaderSide(1);
    EXPECT_EQ(channel.isCrossfaderRight(), 1.0f);
    // An unknown side does not keep the previous assignment to the right; it leaves the channel
    // unassigned.
    channel.setCrossfaderSide(7);
    EXPECT_FALSE(channel.isCrossfaderAssigned());

    channel.installEffectInserts(EffectsManager::instance());
    ASSERT_EQ(channel.fxStream().effects().size(), 4u);
    ASSERT_EQ(channel.effects().size(), 2u);
    EXPECT_EQ(channel.effects()[0].effect->type(), 7u);
    EXPECT_EQ(channel.effects()[1].effect->type(), 5u);
    EXPECT_TRUE(channel.fxStream().effects()[2].enabled());
    // Insert numbers start at 1, so insert 3 is the effect at index 2. With four inserts, 0 and 5
    // lie just outside the range and read as not inserted.
    channel.setEffectInsert(3, false);
    EXPECT_FALSE(channel.fxStream().effects()[2].enabled());
    EXPECT_FALSE(channel.isEffectInserted(0));
    EXPECT_FALSE(channel.isEffectInserted(5));
}

TEST_F(Channels, SlotsBindTheChannelAndItsTrackDeckToTheDeckIndex)
{
    channel.registerSlots(&controls.manager, 2);
    // Slot kind 1 holds the channel and kind 0 its track deck, both under the same deck index.
    EXPECT_EQ(controls.manager.controllableForChannel(1, 2), static_cast<Controllable*>(&channel));
    EXPECT_EQ(controls.manager.controllableForChannel(0, 2), static_cast<Controllable*>(&track()));
    EXPECT_EQ(controls.manager.channelForControllable(1, &channel), 2);
    // A null manager and a negative index are both ignored, so the binding to index 2 survives.
    channel.registerSlots(nullptr, 3);
    channel.registerSlots(&controls.manager, -1);
    EXPECT_EQ(controls.manager.channelForControllable(0, &track()), 2);
}

TEST_F(Channels, TransportModeZeroEndsBeatSync)
{
    Master master(120.0, 1.0);
    channel.setSyncMaster(&master);
    set(kDeckTempoSyncSlave, I(1));
    EXPECT_TRUE(channel.isSynced());
    set(kTransportMode, I(0));
    // Choosing mode 0 drops the sync in the control and in the transport, and the mode itself is
    // still passed on to the track deck.
    EXPECT_FALSE(valueOf(channel, kDeckTempoSyncSlave).toBool());
    EXPECT_FALSE(channel.isSynced());
    EXPECT_TRUE(valueOf(track(), kTransportMode).equalsInt(0));
}

TEST_F(Channels, PhaseSyncIndicatorNeedsACloseMasterAndTheInternalControl)
{
    Master master(128.0, 1.0);
    channel.setSyncMaster(&master);
    channel.setReportedValue(128.0);
    set(kDeckTempoSyncSlave, I(1));
    channel.setSpeed(1.0);
    channel.setPhaseSync(true);
    channel.processBlock();
    EXPECT_TRUE(track().getPhaseSync());
    EXPECT_TRUE(player().getPhaseSync());
    // Each case breaks one condition, expects the indicator to go out within one block, then
    // repairs it and expects the indicator back, so the next case starts from a good state. The
    // first gives 128 * (1 + 3/128) = 131 BPM: exactly 3 apart is already too far.
    struct Case {
        const char* what;
        std::function<void()> spoil, restore;
    } const cases[] = {
        {"3 BPM apart", [&] { channel.setSpeed(1.0 + 3.0 / 128.0); }, [&] { channel.setSpeed(1.0); }},
        {"no tempo", [&] { channel.setReportedValue(39.0); }, [&] { channel.setReportedValue(128.0); }},
        {"own flag off", [&] { channel.setPhaseSync(false); }, [&] { channel.setPhaseSync(true); }},
        {"not synced", [&] { set(kDeckTempoSyncSlave, I(0)); }, [&] { set(kDeckTempoSyncSlave, I(1)); }},
    };
    for (const Case& c : cases) {
        c.spoil();
        channel.processBlock();
        EXPECT_FALSE(track().getPhaseSync()) << c.what;
        c.restore();
        // Only the first case restores the speed itself, so it is set here for all of them before
        // the block that must light the indicator again.
        channel.setSpeed(1.0);
        channel.processBlock();
        EXPECT_TRUE(track().getPhaseSync()) << c.what;
    }
    Timecode timecode;
    timecode.setSpeed(1.0);
    channel.setTransportControl(&timecode);
    channel.processBlock();
    // Tempo and sync are as they were when the indicator was lit; the external control alone puts
    // it out.
    EXPECT_FALSE(track().getPhaseSync());
}

TEST_F(Channels, RefreshFlagAndSyncPermissionGoThroughTheActiveDeck)
{
    channel.refresh(35);
    EXPECT_EQ(player().refreshedMs, 35u);
    channel.setDeckType(1);
    channel.refresh(20);
    // The live deck is active now, so the 20 never reaches the player and it keeps the 35.
    EXPECT_EQ(player().refreshedMs, 35u);
    channel.setDeckType(0);

    channel.setFlag(false);
    EXPECT_FALSE(channel.getFlag());
    // Unlike refresh(), the flag goes to both decks and on to the player, whichever deck is
    // active.
    EXPECT_FALSE(track().getFlag());
    EXPECT_FALSE(channel.getLiveDeck()->getFlag());
    EXPECT_FALSE(player().getFlag());

    // A deck that plays can be phase-synced (the continuous phase lock
    // asks this every block); one that follows a record's absolute
    // position cannot: it goes where the record is. Otherwise the master
    // chain decides.
    EXPECT_TRUE(track().getControlFlag());
    EXPECT_TRUE(channel.canSync());
    player().ownControl.setRunning(false);
    // The answer is the same whether or not the player's own control is running.
    EXPECT_TRUE(channel.canSync());
    player().ownControl.setRunning(true);
    Timecode timecode;
    timecode.setSpeed(1.0);
    channel.setTransportControl(&timecode);
    channel.setFlag(true);
    // It takes both the external control and the flag to forbid syncing; with the flag cleared the
    // same timecode allows it again.
    EXPECT_FALSE(channel.canSync());
    channel.setFlag(false);
    EXPECT_TRUE(channel.canSync());
    channel.setTransportControl(nullptr);
}

TEST_F(Channels, ScratchDrivesTheInternalControl)
{
    set(kDeckScratch, F(-2.5f));
    set(kDeckScratchOn, I(1));
    // The speed was written before the switch, and the control then runs at exactly that value,
    // negative meaning backwards.
    EXPECT_TRUE(channel.internalControl().overrideOn());
    EXPECT_DOUBLE_EQ(channel.internalControl().speed(), -2.5);
    EXPECT_TRUE(valueOf(track(), kDeckScratchOn).toBool());
}

TEST_F(Channels, DeferredUnloadGoesThroughTheLoadThreadsRequestQueue)
{
    LoadThread loadThread;
    // With a load thread set, the switch to type 1 queues the unload instead of doing it on the
    // spot.
    channel.setLoadThread(&loadThread, 2);
    Collection collection;
    ASSERT_TRUE(channel.loadTrack(MediaReference(collection.track), nullptr));
    channel.setDeckType(1);
    // Muted at once, still loaded: the request waits on the load thread.
    EXPECT_FALSE(player().isProcessEnabled());
    EXPECT_TRUE(player().hasStream());
    ASSERT_TRUE(loadThread.hasRequests());
    LoadRequest request{LoadRequestKind::LoadIntoDeck, -1, 0, nullptr};
    // A request that is not the channel's is left to its owner.
    EXPECT_FALSE(channel.executeUnloadRequest(request));
    // The queue's consumer is the load thread; here the test is.
    struct Take : LoadRequestHandler {
        MixerDeckChannel* channel;
        int handled = 0;
        // executeUnloadRequest() returns whether the request was the channel's, so the sum counts
        // accepted requests only.
        void executeLoadRequest(const LoadRequest& r) override { handled += channel->executeUnloadRequest(r); }
    } take;
    take.channel = &channel;
    // Started only now, so that the checks above find the request still waiting in the queue.
    ASSERT_TRUE(loadThread.startWith(&take));
    loadThread.wake();
    for (int i = 0; i < 500 && take.handled == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    loadThread.stop();
    EXPECT_EQ(take.handled, 1);
    EXPECT_FALSE(player().hasStream());

    // A newer track loaded before the request ran is not unloaded.
    LoadThread second;
    // This thread is never started. The stale and current unloads are run by hand below, which
    // fixes their order.
    channel.setLoadThread(&second, 2);
    channel.setDeckType(0);
    ASSERT_TRUE(channel.loadTrack(MediaReference(collection.track), nullptr));
    // The serial names one particular load. An unload carrying the previous number is refused and
    // the stream stays; only the current number empties the player.
    const uint32_t serial = track().loadSerial();
    EXPECT_FALSE(track().executeDeferredUnload(serial - 1));
    EXPECT_TRUE(player().hasStream());
    EXPECT_TRUE(track().executeDeferredUnload(serial));
    EXPECT_FALSE(player().hasStream());
}

} // namespace MixerDeckChannelTests
