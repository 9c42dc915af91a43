// The engine object's own control handlers in the running engine: the real
// mixer deck and its track players playing WAV files loaded from a
// collection, every handler reached by writing its control and running
// engine blocks (and GUI ticks for the GUI list), as mapped input does.

#include "Base/Audio/Mixer/SorvaneEngine.h"

#include <gtest/gtest.h>

#include <thread>

#include "Base/Audio/Effects/EffectsManager.h"
#include "Base/Utils/GlobalConfig.h"
#include "tests/Base/Audio/Mixer/EngineHandlersRig.h"

namespace SorvaneEngineHandlersTest {

using namespace EngineHandlersTest;
using namespace EngineControl;

ControlValue I(int32_t v) { return ControlValue::fromInt(v); }
ControlValue F(float v) { return ControlValue::fromFloat(v); }

// Ids of the table the handlers read and write.
constexpr int32_t kTempoRange = 19;
constexpr int32_t kClockPhaseSync = 72;
constexpr int32_t kScratch = 121;
constexpr int32_t kPlayPause = 135;
constexpr int32_t kLoopActive = 202;
constexpr int32_t kIsInActiveLoop = 203;
constexpr int32_t kCueSetStore = 213;
constexpr int32_t kJog = 225;
constexpr int32_t kLoopSize = 2196;
constexpr int32_t kNextPrevCue = 2306;
constexpr int32_t kSelectCuePoint = 2307;
constexpr int32_t kSnapMode = 2311;
constexpr int32_t kLoopSizeSet = 2317;
constexpr int32_t kBackwardLoopSizeSet = 2318;
constexpr int32_t kCueType = 2327;
constexpr int32_t kCueLoopMoveStep = 2351;
constexpr int32_t kCueLoopMoveSize = 2372;
constexpr int32_t kBeatjump = 2379;
constexpr int32_t kCueLoopMoveMode = 2391;

constexpr double kBeat = 0.5; // seconds at 120 BPM

// The effect units of the channels (filter, equaliser, the inserts, the
// sample slots' filters) and of the mixer leave the process-wide effects
// manager with the engine: the effect handlers of a later engine reach only
// its own units.
TEST(EngineHandlers, TheEffectUnitsOfAnEngineThatGoesLeaveTheEffectsManager)
{
    const EffectsManager& fx = EffectsManager::instance();
    const size_t before = fx.units().size();
    size_t during = 0;
    {
        EngineRig rig(false);
        during = fx.units().size();
        // Filter and equaliser of each channel, its slots' filters, the
        // limiters and the send units at the least.
        EXPECT_GT(during, before + 2 * size_t(MixerDeck::kChannelCount) + rig.deck().effectUnits().size());
    }
    EXPECT_EQ(fx.units().size(), before);
    {
        EngineRig rig(false);
        EXPECT_EQ(fx.units().size(), during);
    }
    EXPECT_EQ(fx.units().size(), before);
}

// ---- master clock and sync ----

TEST(EngineHandlers, TempoRangeSelectsTheFaderRangeOfItsDeck)
{
    EngineRig rig;
    const float ranges[] = {0.02f, 0.04f, 0.06f, 0.08f, 0.10f, 0.12f, 0.14f,
                            0.16f, 0.18f, 0.20f, 0.25f, 0.35f, 0.50f, 1.00f};
    for (int32_t i = 0; i < 14; ++i) {
        rig.set(kTempoRange, 2, I(i));
        rig.blocks(1);
        EXPECT_FLOAT_EQ(float(rig.fval(kTempoRangeValue, 2)), ranges[i]) << i;
        // Only the deck whose range changed.
        EXPECT_FLOAT_EQ(float(rig.fval(kTempoRangeValue, 1)), 0.08f);
    }
}

TEST(EngineHandlers, ClockIntExtEnablesTheClockTempoOnlyForTheInternalClock)
{
    EngineRig rig;
    // The clock's bend and tap controls come with the application's.
    rig.controls().addControl(ControlManager::kAudioList, u"Master Tempo Beat Tap", 2469, 1, 1, I(0), I(1), I(0));
    rig.controls().addControl(ControlManager::kAudioList, u"Master Tempo Pitch Bend Up", 2476, 1, 1, I(0), I(1), I(0));
    rig.controls().addControl(ControlManager::kAudioList, u"Master Tempo Pitch Bend Down", 2477, 1, 1, I(0), I(1), I(0));
    rig.controls().prepareUpdateLists();
    for (int32_t clock : {kClockExternal, kClockInternal, kClockExternal}) {
        rig.set(kClockIntExt, 0, I(clock));
        rig.blocks(1);
        for (int32_t id : {kMasterTempo, 2469, 2476, 2477})
            EXPECT_EQ(rig.control(id).channelEnabled(0), clock == kClockInternal) << id << " " << clock;
    }
}

TEST(EngineHandlers, AutoMasterModeLocksTheMasterSelectionAndSyncsAtOnceWhenSwitchedOn)
{
    EngineRig rig;
    Control& select = rig.control(kMasterTempoSelect);
    rig.set(kAutoMasterMode, 0, I(0));
    rig.blocks(1);
    EXPECT_TRUE(select.channelEnabled(0));
    const int before = rig.engine.masterSyncs.load();
    rig.set(kAutoMasterMode, 0, I(1));
    rig.engine.getControls()->updateControls(ControlManager::kAudioList);
    EXPECT_FALSE(select.channelEnabled(0));
    // The handler's own sync beside the block's.
    EXPECT_GT(rig.engine.masterSyncs.load(), before);
}

TEST(EngineHandlers, MasterTempoSelectTakesTheDecksTempoAndPhaseAndPhaseSyncAlignsTheClock)
{
    EngineRig rig;
    rig.set(kAutoMasterMode, 0, I(0));
    ASSERT_TRUE(rig.load(1, rig.storeTrack({cueAt(0.0, ContentEntryTrackCue::TypeGrid)}, 126.0)));
    rig.seek(1, 3.1);
    // A playing deck can lead.
    rig.set(kDeckPlay, 1, I(1));
    rig.blocks(2);
    rig.set(kMasterTempoSelect, 0, I(1));
    rig.blocks(1);
    Transport* deck = rig.channel(1).transport();
    EXPECT_EQ(rig.engine.masterTransport(), deck);
    EXPECT_NEAR(rig.fval(kMasterTempo), deck->displayedBpm(), 1e-3);
    EXPECT_NEAR(rig.fval(kMasterTempo), 126.0, 1e-3);

    // An empty deck chosen by hand leaves the clock's tempo alone.
    rig.set(kMasterTempoSelect, 0, I(3));
    rig.engine.getControls()->updateControls(ControlManager::kAudioList);
    EXPECT_NEAR(rig.fval(kMasterTempo), 126.0, 1e-3);
    rig.set(kMasterTempoSelect, 0, I(1));
    rig.blocks(1);
    ASSERT_EQ(rig.engine.masterTransport(), deck);

    // The clock drifts off the deck's beat; "Phase Sync" puts it back.
    MasterClock& clock = rig.engine.masterClock();
    clock.setPhase(SyncUnit::wrapPhase(clock.phase() + 0.3));
    ASSERT_GT(std::fabs(clock.compareWithMaster(true)), 0.2);
    rig.set(kClockPhaseSync, 0, I(1));
    rig.engine.getControls()->updateControls(ControlManager::kAudioList);
    EXPECT_NEAR(clock.compareWithMaster(true), 0.0, 1e-6);
    EXPECT_EQ(rig.ival(kClockPhaseSync), 0); // a trigger
}

TEST(EngineHandlers, SyncDummyRunsTheSyncStepInEveryBlock)
{
    EngineRig rig;
    rig.set(kAutoMasterMode, 0, I(0));
    rig.set(kMasterTempo, 0, F(120.0f));
    rig.blocks(1);
    MasterClock& clock = rig.engine.masterClock();
    clock.setPhase(0.0);
    // 120 BPM: two beats a second, each block moves the clock on by its
    // share; no write of the control is needed after the first.
    for (int n = 1; n <= 40; ++n) {
        rig.blocks(1);
        EXPECT_NEAR(clock.phase(), SyncUnit::wrapPhase(n * kBlockMs / 500.0), 1e-6) << n;
    }
}

TEST(EngineHandlers, SnapModeReachesSnapOnOfEveryDeck)
{
    EngineRig rig;
    for (int32_t v : {0, 1}) {
        rig.set(kSnapMode, 0, I(v));
        rig.guiTick();
        // The channels pass it on to their decks in the engine blocks.
        rig.blocks(2);
        for (int32_t d = 0; d < 4; ++d)
            EXPECT_EQ(rig.player(d).controlValueInherited(MappedCommand::kDeckSnapBeat).value_or(I(-1)).toInt(), v)
                << d;
    }
}

// ---- cues and loops ----

TEST(EngineHandlers, CueSetAndStoreSetsACueHereAndStoresItInTheCollection)
{
    EngineRig rig;
    SmartPtr<ContentEntryTrack> track = rig.storeTrack({cueAt(1000.0)});
    ASSERT_TRUE(rig.load(0, track));
    rig.seek(0, 7.25);
    rig.set(kCueSetStore, 0, I(1));
    rig.blocks(3);
    EXPECT_EQ(rig.ival(kCueSetStore, 0), 0);
    EXPECT_NEAR(rig.player(0).getCueData().getStart(), 7250.0, 1.0);
    rig.guiTick(); // "Store Cue/Loop" runs on the GUI list
    rig.guiTick(); // and the player's tick commits it
    const std::vector<ContentEntryTrackCue>& cues = rig.entry(track)->getCues();
    ASSERT_EQ(cues.size(), 2u);
    EXPECT_NEAR(cues[1].getStart(), 7250.0, 1.0);
}

TEST(EngineHandlers, LoopSizeSetTwiceWithTheSameSizeInsideTheLoopSwitchesItOff)
{
    EngineRig rig;
    ASSERT_TRUE(rig.load(0, rig.storeTrack({cueAt(0.0, ContentEntryTrackCue::TypeGrid)})));
    rig.seek(0, 4.0);
    rig.set(kLoopSizeSet, 0, I(5)); // "1": one beat
    rig.blocks(3);
    EXPECT_EQ(rig.ival(kLoopSizeSet, 0), -1);
    EXPECT_EQ(rig.ival(kLoopSize, 0), 5);
    EXPECT_EQ(rig.ival(kLoopActive, 0), 1);
    EXPECT_EQ(rig.ival(kIsInActiveLoop, 0), 1);
    EXPECT_NEAR(rig.player(0).activeLoopLengthMs(), kBeat * 1000.0, 1.0);

    // Another size inside the loop resizes it.
    rig.set(kLoopSizeSet, 0, I(7)); // "4"
    rig.blocks(3);
    EXPECT_EQ(rig.ival(kLoopActive, 0), 1);
    EXPECT_NEAR(rig.player(0).activeLoopLengthMs(), 4 * kBeat * 1000.0, 1.0);

    // The same size again: off.
    rig.set(kLoopSizeSet, 0, I(7));
    rig.blocks(3);
    EXPECT_EQ(rig.ival(kLoopActive, 0), 0);
    EXPECT_FALSE(rig.player(0).isLoopEngaged());
    EXPECT_EQ(rig.ival(kLoopSizeSet, 0), -1);
}

TEST(EngineHandlers, BackwardLoopSizeSetOutsideALoopJumpsBackOneLoopFirst)
{
    EngineRig rig;
    ASSERT_TRUE(rig.load(0, rig.storeTrack({cueAt(0.0, ContentEntryTrackCue::TypeGrid)})));
    // At the current size ("4", the default) the new loop ends where the
    // play head was; another size is set where that jump landed.
    struct Case {
        int32_t size;
        double start;
        double lengthBeats;
    } cases[] = {{7, 8.0, 4.0}, {6, 8.0, 2.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        rig.set(kLoopActive, 0, I(0));
        rig.set(kLoopSize, 0, I(7));
        rig.blocks(3);
        rig.seek(0, 10.0);
        rig.set(kBackwardLoopSizeSet, 0, I(c.size));
        rig.blocks(4);
        EXPECT_EQ(rig.ival(kBackwardLoopSizeSet, 0), -1);
        // The jump was a beat jump by "Loop"; "Beatjump" is back at rest.
        EXPECT_EQ(rig.ival(kCueLoopMoveMode, 0), 0);
        EXPECT_EQ(rig.ival(kCueLoopMoveSize, 0), 12);
        EXPECT_EQ(rig.ival(kBeatjump, 0), 0);
        EXPECT_EQ(rig.ival(kLoopActive, 0), 1);
        EXPECT_EQ(rig.ival(kLoopSize, 0), c.size);
        EXPECT_NEAR(rig.player(0).getLoopStartSeconds(), c.start, 0.001);
        EXPECT_NEAR(rig.player(0).activeLoopLengthMs(), c.lengthBeats * kBeat * 1000.0, 1.0);
    }

    // Inside that loop the same size switches it off again.
    rig.set(kBackwardLoopSizeSet, 0, I(6));
    rig.blocks(3);
    EXPECT_EQ(rig.ival(kLoopActive, 0), 0);
}

TEST(EngineHandlers, BeatjumpMinusThreeMovesBackOneSixteenthAndReadsZeroAfterwards)
{
    EngineRig rig;
    ASSERT_TRUE(rig.load(0, rig.storeTrack({cueAt(0.0, ContentEntryTrackCue::TypeGrid)})));
    struct Case {
        int32_t jump;
        int32_t size;
        double seconds;
    } cases[] = {{-3, 2, -kBeat / 16}, {3, 2, kBeat / 16}, {-8, 7, -2 * kBeat}, {9, 8, 4 * kBeat}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.jump);
        rig.seek(0, 10.0);
        rig.set(kBeatjump, 0, I(c.jump));
        rig.blocks(3);
        EXPECT_EQ(rig.ival(kCueLoopMoveMode, 0), 0); // BeatJump
        EXPECT_EQ(rig.ival(kCueLoopMoveSize, 0), c.size);
        EXPECT_EQ(rig.ival(kBeatjump, 0), 0);
        EXPECT_EQ(rig.ival(kCueLoopMoveStep, 0), 0);
        EXPECT_NEAR(rig.position(0), 10.0 + c.seconds, 0.002);
    }
}

TEST(EngineHandlers, NextPrevCueWalksTheDecksCuesAndKeepsTheLastOnNext)
{
    EngineRig rig;
    ASSERT_TRUE(rig.load(2, rig.storeTrack({cueAt(1000.0), cueAt(3000.0), cueAt(5000.0)})));
    struct Step {
        double from; // seconds, or < 0: where the last step left the deck
        int32_t dir;
        int32_t selected;
        double at;
    } steps[] = {
        {2.0, 1, 1, 3.0},   // between cues: the next one
        {-1, 1, 2, 5.0},    // on a cue: the one after it
        {-1, 1, 2, 5.0},    // on the last: kept, and jumped to
        {-1, -1, 1, 3.0},   // back
        {4.0, -1, 1, 3.0},  // between: the one before
        {0.5, -1, 0, 1.0},  // before the first: the first
        {6.0, 1, 2, 5.0},   // after the last: the last
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(testing::Message() << s.from << " " << s.dir);
        if (s.from >= 0.0) rig.seek(2, s.from);
        rig.set(kNextPrevCue, 2, I(s.dir));
        rig.blocks(3);
        EXPECT_EQ(rig.ival(kSelectCuePoint, 2), s.selected);
        EXPECT_NEAR(rig.position(2), s.at, 0.001);
        EXPECT_EQ(rig.ival(kNextPrevCue, 2), 0);
    }
}

TEST(EngineHandlers, NextPrevCueWithoutATrackOrWithoutCuesMovesNothing)
{
    EngineRig rig;
    ASSERT_TRUE(rig.load(2, rig.storeTrack({})));
    rig.seek(2, 4.0);
    for (int32_t d : {3, 2}) {
        SCOPED_TRACE(d);
        const double at = rig.position(d);
        rig.set(kSelectCuePoint, d, I(0));
        rig.set(kNextPrevCue, d, I(1));
        rig.blocks(2);
        EXPECT_EQ(rig.ival(kSelectCuePoint, d), 0);
        EXPECT_EQ(rig.position(d), at);
        EXPECT_EQ(rig.ival(kNextPrevCue, d), 0);
    }
}

TEST(EngineHandlers, NextPrevCueReadsThePlayersAudioCopyWhileTheCueListIsHeld)
{
    EngineRig rig;
    ASSERT_TRUE(rig.load(0, rig.storeTrack({cueAt(1000.0), cueAt(3000.0)})));
    rig.seek(0, 0.5);
    rig.set(kNextPrevCue, 0, I(1));
    rig.blocks(3);
    ASSERT_EQ(rig.ival(kSelectCuePoint, 0), 0);
    // Another thread holds the player's cue list: the handler neither
    // waits for it nor misses the cues.
    Hcy::GP::CriticalSectionGuard hold(&rig.player(0).cueLock());
    std::thread audio([&] {
        rig.set(kNextPrevCue, 0, I(1));
        rig.blocks(3);
    });
    audio.join();
    EXPECT_EQ(rig.ival(kSelectCuePoint, 0), 1);
    EXPECT_NEAR(rig.position(0), 3.0, 0.001);
}

TEST(EngineHandlers, CueTypeChangesTheSelectedCueThroughTheGuiTick)
{
    EngineRig rig;
    SmartPtr<ContentEntryTrack> track = rig.storeTrack({cueAt(1000.0), cueAt(3000.0)});
    ASSERT_TRUE(rig.load(1, track));
    rig.set(kSelectCuePoint, 1, I(1));
    rig.set(kLoopSize, 1, I(6)); // "2" beats
    rig.blocks(1);

    rig.set(kCueType, 1, I(ContentEntryTrackCue::TypeLoop));
    rig.controls().updateControls(ControlManager::kUIList);
    // Handed to the player: the collection changes on its tick.
    EXPECT_EQ(rig.entry(track)->getCue(1)->getType(), ContentEntryTrackCue::TypeCue);
    rig.player(1).onGuiTick();
    const ContentEntryTrackCue* loop = rig.entry(track)->getCue(1);
    ASSERT_NE(loop, nullptr);
    EXPECT_EQ(loop->getType(), ContentEntryTrackCue::TypeLoop);
    // Two beats at 120 BPM.
    EXPECT_NEAR(loop->getLength(), 2.0 / 120.0 * 60000.0, 1e-6);
    EXPECT_EQ(rig.entry(track)->getCue(0)->getType(), ContentEntryTrackCue::TypeCue);

    // Another type keeps the length.
    rig.set(kCueType, 1, I(ContentEntryTrackCue::TypeFadeIn));
    rig.guiTick();
    EXPECT_EQ(rig.entry(track)->getCue(1)->getType(), ContentEntryTrackCue::TypeFadeIn);
    EXPECT_NEAR(rig.entry(track)->getCue(1)->getLength(), 1000.0, 1e-6);
}

TEST(EngineHandlers, CueTypeChosenBeforeAnotherTrackIsLoadedChangesTheTrackItWasChosenOn)
{
    EngineRig rig;
    SmartPtr<ContentEntryTrack> first = rig.storeTrack({cueAt(1000.0), cueAt(3000.0)});
    SmartPtr<ContentEntryTrack> second = rig.storeTrack({cueAt(500.0), cueAt(2500.0)});
    ASSERT_TRUE(rig.load(1, first));
    rig.set(kSelectCuePoint, 1, I(1));
    rig.blocks(1);

    // Chosen on the first track; the next track is in the deck before the
    // player's tick commits the change.
    rig.set(kCueType, 1, I(ContentEntryTrackCue::TypeFadeOut));
    rig.controls().updateControls(ControlManager::kUIList);
    ASSERT_TRUE(rig.load(1, second));
    rig.player(1).onGuiTick();

    EXPECT_EQ(rig.entry(second)->getCue(1)->getType(), ContentEntryTrackCue::TypeCue);
    EXPECT_EQ(rig.entry(first)->getCue(1)->getType(), ContentEntryTrackCue::TypeFadeOut);
}

TEST(EngineHandlers, CueTypeGridOnALockedGridIsRefusedAndShowsTheOldType)
{
    EngineRig rig;
    SmartPtr<ContentEntryTrack> track = rig.storeTrack({cueAt(1000.0), cueAt(3000.0)}, 120.0, true);
    ASSERT_TRUE(rig.load(0, track));
    rig.set(kSelectCuePoint, 0, I(0));
    rig.set(kCueType, 0, I(0));
    rig.blocks(1);
    rig.guiTick();
    rig.set(kCueType, 0, I(ContentEntryTrackCue::TypeGrid));
    rig.guiTick();
    rig.guiTick();
    EXPECT_EQ(rig.ival(kCueType, 0), ContentEntryTrackCue::TypeCue);
    EXPECT_EQ(rig.entry(track)->getCue(0)->getType(), ContentEntryTrackCue::TypeCue);
    EXPECT_EQ(rig.entry(track)->getCues().size(), 2u);

    // Unlocked, the same change goes through.
    SmartPtr<ContentEntryTrack> open = rig.storeTrack({cueAt(1000.0)});
    ASSERT_TRUE(rig.load(0, open));
    rig.set(kCueType, 0, I(ContentEntryTrackCue::TypeGrid));
    rig.guiTick();
    EXPECT_EQ(rig.entry(open)->getCue(0)->getType(), ContentEntryTrackCue::TypeGrid);
}

// ---- the jog ----

TEST(EngineHandlers, AJogScratchesAStoppedDeckAndIsRecentredWithoutAStep)
{
    EngineRig rig;
    ASSERT_TRUE(rig.load(0, rig.storeTrack({})));
    rig.set(kPlayPause, 0, I(0));
    rig.set(kJog, 0, F(0.8f));
    rig.controls().updateControls(ControlManager::kAudioList);
    EXPECT_FLOAT_EQ(float(rig.fval(kScratch, 0)), 0.8f * 0.0625f);
    EXPECT_EQ(rig.ival(kJogTouch, 0), 1);
    EXPECT_EQ(rig.engine.jogHold(0), SorvaneEngine::kJogHoldBlocks);
    // Re-centred: the control and the remembered position at 0.5.
    EXPECT_FLOAT_EQ(float(rig.fval(kJog, 0)), 0.5f);
    EXPECT_FLOAT_EQ(rig.engine.jogPreviousValue(0), 0.5f);

    // The re-centring write runs the handler once more: no step from it.
    rig.control(kScratch).setValue(0, F(0.0f), false);
    rig.controls().updateControls(ControlManager::kAudioList);
    EXPECT_FLOAT_EQ(float(rig.fval(kScratch, 0)), 0.0f);
    EXPECT_FLOAT_EQ(float(rig.fval(kTempoBendStepless, 0)), 0.0f);
    EXPECT_FLOAT_EQ(float(rig.fval(kJog, 0)), 0.5f);

    // A turn from there scratches by the difference; the hold then runs
    // out after 34 blocks and lets go of the wheel.
    rig.set(kJog, 0, F(0.6f));
    rig.controls().updateControls(ControlManager::kAudioList);
    EXPECT_NEAR(rig.fval(kScratch, 0), 0.1 * 0.0625, 1e-6);
    rig.blocks(1);
    EXPECT_EQ(rig.engine.jogHold(0), SorvaneEngine::kJogHoldBlocks - 1);
    rig.blocks(SorvaneEngine::kJogHoldBlocks - 2);
    EXPECT_EQ(rig.ival(kJogTouch, 0), 1);
    rig.blocks(1);
    EXPECT_EQ(rig.engine.jogHold(0), 0);
    EXPECT_EQ(rig.ival(kJogTouch, 0), 0);
}

TEST(EngineHandlers, AJogBendsAPlayingUntouchedDeckAndZeroForgetsThePreviousPosition)
{
    EngineRig rig;
    ASSERT_TRUE(rig.load(1, rig.storeTrack({})));
    rig.set(kPlayPause, 1, I(1));
    rig.set(kJogTouch, 1, I(0));
    rig.set(kJog, 1, F(0.3f));
    rig.controls().updateControls(ControlManager::kAudioList);
    EXPECT_FLOAT_EQ(float(rig.fval(kTempoBendStepless, 1)), 0.3f);
    EXPECT_EQ(rig.ival(kJogTouch, 1), 0);
    rig.set(kJog, 1, F(0.1f));
    rig.controls().updateControls(ControlManager::kAudioList);
    EXPECT_FLOAT_EQ(float(rig.fval(kTempoBendStepless, 1)), -0.2f);
    // Back to 0: no step, the next move counts from 0.
    rig.set(kJog, 1, F(0.0f));
    rig.controls().updateControls(ControlManager::kAudioList);
    EXPECT_FLOAT_EQ(rig.engine.jogPreviousValue(1), 0.0f);
    rig.set(kJog, 1, F(-0.9f));
    rig.controls().updateControls(ControlManager::kAudioList);
    EXPECT_FLOAT_EQ(float(rig.fval(kTempoBendStepless, 1)), -0.9f);
    EXPECT_FLOAT_EQ(float(rig.fval(kJog, 1)), -0.5f);
    EXPECT_FLOAT_EQ(rig.engine.jogPreviousValue(1), -0.5f);
}

} // namespace SorvaneEngineHandlersTest
