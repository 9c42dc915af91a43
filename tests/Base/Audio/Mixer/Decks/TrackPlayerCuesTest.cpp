// The track player's position logic on a real deck stream reader: units,
// loops and their limits, jumps and their rounding, the cue, cue-play and
// hotcue buttons, snapping to the grid and to the transients of a click
// track decoded through the loader, the hand-over of cue lists to the audio
// thread, and refused input.
#include "Base/Audio/Mixer/EngineControlIds.h"
#include "Base/Audio/Mixer/EngineControlTable.h"
#include "tests/Base/Audio/Mixer/Decks/CuePlayerRig.h"
#include "tests/support/AllocationCounter.h"
#include "libs/gp/FileType.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <thread>

namespace TrackPlayerCuesTests {

using namespace CuesTest;

constexpr double kRate = 44100.0;

class Cues : public ::testing::Test {
protected:
    // A loop from startMs, engaged through "Loop Active".
    void engage(double startMs, double lengthMs)
    {
        rig.player->setActiveCue(cueRecord(ContentEntryTrackCue::TypeLoop, startMs, lengthMs));
        rig.send(kDeckCueLoopActive, I(1));
        ASSERT_TRUE(rig.player->isLoopEngaged());
    }
    double frames() const { return rig.pos() * kRate; }

    CueRig rig;
};

TEST_F(Cues, EveryJumpAndSeekLeavesAbsoluteTimecodeMode)
{
    ASSERT_TRUE(rig.installed);
    const std::vector<std::pair<const char*, std::function<void(TrackPlayer&)>>> jumps = {
        {"seekSeconds", [](TrackPlayer& p) { p.seekSeconds(3.0, true, false); }},
        {"seekRelative", [](TrackPlayer& p) { p.seekRelative(1.0, false); }},
        {"moveByBeats", [](TrackPlayer& p) { p.moveByBeats(2.0, false); }},
        {"jumpToActiveCue", [](TrackPlayer& p) { p.jumpToActiveCue(false); }},
        {"seekToFraction", [](TrackPlayer& p) { p.seekToFraction(0.5); }},
        {"reanchorIntoLoop",
         [](TrackPlayer& p) {
             p.setActiveCue(cueRecord(5, 1000.0, 500.0));
             p.setControlValue(kDeckCueLoopActive, I(1));
             p.seekSeconds(5.0, false, false);
             p.reanchorIntoLoop();
         }},
    };
    for (const auto& [name, jump] : jumps) {
        rig.send(kTransportMode, I(0));
        rig.send(kDeckCueLoopActive, I(0));
        jump(*rig.player);
        rig.controls.pass();
        EXPECT_TRUE(rig.value(kTransportMode).equalsInt(1)) << name;
    }
    // A relative or internal mode stays.
    rig.send(kTransportMode, I(2));
    rig.player->seekSeconds(1.0, true, false);
    EXPECT_TRUE(rig.value(kTransportMode).equalsInt(2));
}

TEST_F(Cues, CuePositionsAreMillisecondsOfTheStreamsRate)
{
    rig.player->setActiveCue(cueRecord(0, 1500.0));
    rig.player->jumpToActiveCue(false);
    EXPECT_DOUBLE_EQ(frames(), 1500.0 * 0.001 * kRate);
    EXPECT_DOUBLE_EQ(rig.player->getLoopStartSeconds(), 1.5);
    EXPECT_DOUBLE_EQ(rig.player->trackLengthSeconds(), 60.0);
    EXPECT_DOUBLE_EQ(rig.player->getRemainingSeconds(), 58.5);
    // A beat at 120 BPM is half a second.
    rig.player->moveByBeats(3.0, false);
    EXPECT_DOUBLE_EQ(rig.pos(), 3.0);
}

// The beat count whose loop is exactly `frames` long at 120 BPM, or as
// close below as doubles get.
double beatsForFrames(double frames)
{
    double beats = frames * 120.0 / (60.0 * kRate);
    while (beats / 120.0 * 60.0 * kRate > frames) beats = std::nextafter(beats, 0.0);
    return beats;
}

TEST_F(Cues, LoopsOf32FramesOrLessAreRefused)
{
    const double b32 = beatsForFrames(32.0);
    ASSERT_GT(b32 / 120.0 * 60.0 * kRate, 31.999);
    rig.player->setActiveCue(cueRecord(0, 1000.0));
    rig.player->setLoopSizeBeats(b32);
    EXPECT_EQ(rig.player->getCueData().getType(), 0);
    EXPECT_DOUBLE_EQ(rig.player->getCueData().getLength(), 0.0);
    rig.player->setLoopSizeBeats(33.0 * 120.0 / (60.0 * kRate));
    EXPECT_EQ(rig.player->getCueData().getType(), 5);
    EXPECT_NEAR(rig.player->getCueData().getLength() * 0.001 * kRate, 33.0, 1e-6);

    // Edge moves: a loop of 40 frames shortened by 8 frames is 32 (refused),
    // by 7 frames 33 (taken).
    const double loopMs = 40.0 / kRate * 1000.0;
    const struct {
        bool start;
        double frames;
        bool taken;
    } moves[] = {{false, -8.0, false}, {false, -7.0, true}, {true, 8.0, false}, {true, 7.0, true}};
    for (const auto& m : moves) {
        rig.player->setActiveCue(cueRecord(5, 1000.0, loopMs));
        rig.player->moveLoop(m.frames / kRate, m.start, !m.start);
        EXPECT_EQ(std::fabs(rig.player->getCueData().getLength() - loopMs) > 1e-9, m.taken)
            << (m.start ? "start " : "end ") << m.frames;
    }
}

TEST_F(Cues, At40BpmLoopSizesDisengageWhileBeatJumpsWork)
{
    engage(1000.0, 500.0);
    rig.player->setReportedValue(40.0);
    rig.player->setLoopSizeBeats(4.0);
    rig.controls.pass();
    EXPECT_FALSE(rig.player->isLoopEngaged());
    EXPECT_TRUE(rig.value(kDeckCueLoopActive).equalsInt(0));
    EXPECT_DOUBLE_EQ(rig.player->getCueData().getLength(), 500.0);
    rig.seek(10.0);
    rig.player->moveByBeats(1.0, false);
    EXPECT_DOUBLE_EQ(rig.pos(), 11.5);
    // Below 40 the tempo counts as missing.
    rig.player->setReportedValue(39.9);
    rig.player->moveByBeats(1.0, false);
    EXPECT_DOUBLE_EQ(rig.pos(), 11.5);
}

TEST_F(Cues, QuickLoopsBelowABeatAlsoJumpIntoTheLoop)
{
    // Snapping puts the cue point on the beat at 1.0 s, before the position.
    rig.player->setCues({cueRecord(4, 0.0)});
    rig.send(kDeckSnapBeat, I(1));
    const struct {
        int32_t sizeIndex;
        double position;
        double lengthMs;
    } cases[] = {{3, 1.075, 125.0}, {5, 1.2, 500.0}};
    for (const auto& c : cases) {
        rig.send(kDeckCueLoopActive, I(0));
        rig.seek(1.2);
        rig.send(kDeckFastLoopMode, I(c.sizeIndex));
        rig.send(kDeckSetFastLoop, I(1));
        EXPECT_TRUE(rig.player->isLoopEngaged()) << c.sizeIndex;
        EXPECT_DOUBLE_EQ(rig.player->getCueData().getStart(), 1000.0) << c.sizeIndex;
        EXPECT_NEAR(rig.player->getCueData().getLength(), c.lengthMs, 1e-9) << c.sizeIndex;
        EXPECT_NEAR(rig.pos(), c.position, 1e-9) << c.sizeIndex;
    }
    // Inside the engaged loop the same button leaves it.
    rig.send(kDeckSetFastLoop, I(1));
    EXPECT_FALSE(rig.player->isLoopEngaged());
}

TEST_F(Cues, MovesBySizeAndMode)
{
    // Position mode, "Loop" size with "Loop Size" = "4": 4 beats.
    rig.seek(10.0);
    rig.send(kDeckFastLoopMode, I(7));
    rig.send(kDeckCueQuantization, I(12));
    rig.send(kDeckCueMoveMode, I(0));
    rig.send(kDeckCueMove, F(1.0f));
    EXPECT_DOUBLE_EQ(rig.pos(), 12.0);
    rig.send(kDeckCueQuantization, I(6)); // "1"
    rig.send(kDeckCueMove, F(-1.0f));
    EXPECT_DOUBLE_EQ(rig.pos(), 11.5);

    // Loop modes with the "Loop" size: both edges by loops, one edge by a
    // loop forwards or by L / (2x) backwards.
    const struct {
        int32_t mode;
        float x;
        double start, length;
    } loops[] = {
        {1, 1.0f, 3000.0, 2000.0}, {2, -1.0f, 2000.0, 1000.0}, {3, -1.0f, 1000.0, 1000.0},
        {3, 1.0f, 1000.0, 4000.0}, {2, 0.25f, 500.0, 2500.0},  {3, -2.0f, 1000.0, 1500.0},
        // A start that would fall before the track: refused.
        {2, 1.0f, 1000.0, 2000.0},
    };
    rig.send(kDeckCueQuantization, I(12));
    for (const auto& l : loops) {
        rig.player->setActiveCue(cueRecord(5, 1000.0, 2000.0));
        rig.send(kDeckCueMoveMode, I(l.mode));
        rig.send(kDeckCueMove, F(l.x));
        EXPECT_NEAR(rig.player->getCueData().getStart(), l.start, 1e-9) << l.mode << " " << l.x;
        EXPECT_NEAR(rig.player->getCueData().getLength(), l.length, 1e-9) << l.mode << " " << l.x;
    }
    // By beats: "1" moves the end of the loop half a second at 120 BPM.
    rig.send(kDeckCueQuantization, I(6));
    rig.player->setActiveCue(cueRecord(5, 1000.0, 2000.0));
    rig.send(kDeckCueMoveMode, I(3));
    rig.send(kDeckCueMove, F(1.0f));
    EXPECT_NEAR(rig.player->getCueData().getLength(), 2500.0, 1e-9);
}

TEST_F(Cues, CommandsOnTheDecksOwnControlsActOnce)
{
    // A mapping bound to the deck (not the channel): the deck hands the
    // command to the player, and the channel's mirror of it must not hand it
    // on a second time.
    TrackDeck& deck = *rig.layer.getTrackDeck();
    rig.player->setActiveCue(cueRecord(5, 1000.0, 2000.0));
    rig.send(kDeckCueMoveMode, I(3));
    rig.send(kDeckCueQuantization, I(6));
    deck.setControlValue(kDeckCueMove, F(1.0f));
    for (int i = 0; i < 4; ++i) rig.controls.pass();
    EXPECT_NEAR(rig.player->getCueData().getLength(), 2500.0, 1e-9);
    rig.seek(10.0);
    deck.setControlValue(kDeckCuePointSetIn, I(1));
    for (int i = 0; i < 4; ++i) rig.controls.pass();
    EXPECT_NEAR(rig.player->getCueData().getStart(), 10000.0, 1e-9);
    rig.send(kDeckCueLoopActive, I(0));
    rig.send(kDeckFastLoopMode, I(5));
    deck.setControlValue(kDeckSetFastLoop, I(1));
    for (int i = 0; i < 4; ++i) rig.controls.pass();
    EXPECT_TRUE(rig.player->isLoopEngaged()) << "a second quick loop would have left it";
    // States still reach the channel.
    EXPECT_TRUE(rig.layer.controlValue(kDeckCueLoopActive)->toBool());
}

TEST_F(Cues, QuantisedJumpsRoundHalvesAwayFromZero)
{
    const struct {
        double position, cueMs, landing;
    } cases[] = {
        {0.0, 1250.0, 1.5},  // +2.5 beats -> 3
        {2.5, 1250.0, 1.0},  // -2.5 beats -> -3
        {0.0, 1200.0, 1.0},  // +2.4 -> 2
        {0.1, 1000.0, 1.1},  // +1.8 -> 2: the beat phase is kept
    };
    for (const auto& c : cases) {
        rig.seek(c.position);
        rig.player->setActiveCue(cueRecord(0, c.cueMs));
        rig.player->jumpToActiveCue(true);
        EXPECT_NEAR(rig.pos(), c.landing, 1e-9) << c.position << " -> " << c.cueMs;
    }
}

TEST_F(Cues, QuantisedSeekByFractionRoundsTiesToEven)
{
    EngineControlTable::registerRows(rig.controls.manager, {});
    GlobalControllable::instance().init(&rig.controls.manager);
    Control* quant = rig.controls.manager.control(EngineControl::kQuantOn);
    ASSERT_NE(quant, nullptr);
    GlobalControllable::instance().setControlValue(kDeckQuant, I(1));
    ASSERT_TRUE(quant->currentValue(0).equalsInt(1));
    rig.play(true);
    ASSERT_TRUE(rig.player->isMoving());
    const struct {
        double target, landing;
    } cases[] = {{1.25, 1.0}, {0.75, 1.0}, {1.75, 2.0}, {1.3, 1.5}};
    for (const auto& c : cases) {
        rig.seek(0.0);
        rig.player->seekToFraction(c.target / 60.0);
        EXPECT_NEAR(rig.player->reader()->targetPosition() / kRate, c.landing, 1e-9) << c.target;
    }
    // Without quantise the target itself.
    GlobalControllable::instance().setControlValue(kDeckQuant, I(0));
    rig.seek(0.0);
    rig.player->seekToFraction(1.25 / 60.0);
    EXPECT_NEAR(rig.player->reader()->targetPosition() / kRate, 1.25, 1e-9);
}

TEST_F(Cues, ReanchoringKeepsThePhaseInsideTheLoop)
{
    engage(1000.0, 1000.0);
    const struct {
        double from, to;
    } cases[] = {
        {44100.0 - 0.0005, 44100.0}, {44100.0 - 10.0, 88200.0 - 10.0}, {88200.0 + 10.0, 44100.0 + 10.0},
        {44100.0 + 500.0, 44100.0 + 500.0}, {3 * 44100.0 + 7.0, 44100.0 + 7.0},
    };
    for (const auto& c : cases) {
        rig.player->reader()->seekPlain(c.from);
        rig.player->reanchorIntoLoop();
        EXPECT_NEAR(frames(), c.to, 1e-6) << c.from;
    }
    // A stay-in-loop beat jump from inside wraps; a plain one leaves.
    rig.seek(1.25);
    rig.send(kDeckCueBeatjumpStayInLoop, F(2.0f));
    EXPECT_NEAR(rig.pos(), 1.25, 1e-9);
    rig.send(kDeckCueBeatjump, F(2.0f));
    EXPECT_NEAR(rig.pos(), 2.25, 1e-9);
}

TEST_F(Cues, CueButtonPreviewsNearTheCueAndSetsANewOneFartherAway)
{
    rig.player->setActiveCue(cueRecord(0, 1000.0));
    rig.seek(1.003);
    rig.send(kDeckCueSetCue, I(1));
    EXPECT_NEAR(rig.pos(), 1.0, 1e-12);
    EXPECT_TRUE(rig.layer.controlValue(kDeckStartStop)->toBool()) << "previews while held";
    EXPECT_TRUE(rig.player->isCueHeld());
    rig.blocks_(20);
    EXPECT_GT(rig.pos(), 1.01);
    // Released without play: back to the cue, stopped.
    rig.send(kDeckCueSetCue, I(0));
    EXPECT_NEAR(rig.pos(), 1.0, 1e-12);
    EXPECT_FALSE(rig.layer.controlValue(kDeckStartStop)->toBool());
    rig.settle();

    rig.seek(1.0031);
    rig.send(kDeckCueSetCue, I(1));
    EXPECT_NEAR(rig.player->getCueData().getStart(), 1003.1, 1e-6) << "a new cue point here";
    EXPECT_FALSE(rig.layer.controlValue(kDeckStartStop)->toBool());
    EXPECT_TRUE(rig.value(kDeckStartPosIsCue).equalsInt(1));
    rig.send(kDeckCueSetCue, I(0));
}

TEST_F(Cues, CueButtonWhilePlayingStopsAtTheCue)
{
    rig.player->setActiveCue(cueRecord(0, 1000.0));
    rig.seek(5.0);
    rig.play(true);
    rig.blocks_(10);
    rig.send(kDeckCueSetCue, I(1));
    EXPECT_NEAR(rig.pos(), 1.0, 1e-12);
    EXPECT_FALSE(rig.layer.controlValue(kDeckPlay)->toBool());
    // Play pressed while held: playback continues after the release.
    rig.play(true);
    rig.send(kDeckCueSetCue, I(0));
    EXPECT_FALSE(rig.player->isCueHeld());
    EXPECT_TRUE(rig.layer.controlValue(kDeckPlay)->toBool());
}

TEST_F(Cues, AScratchedDeckCuesAsAStoppedOneAndJumpsUnquantised)
{
    rig.player->setActiveCue(cueRecord(0, 1000.0));
    rig.seek(1.002);
    rig.play(true);
    // The jog touched: "Scratch On (internal)" reaches the player through
    // the channel and the deck.
    rig.layer.setControlValue(kDeckJogTouch, I(1));
    rig.block();
    rig.settle();
    rig.settle();
    ASSERT_TRUE(rig.player->isBeingScratched());
    // The cue where the scratch holds the deck: a preview, no stop.
    const double at = rig.pos();
    rig.player->setActiveCue(cueRecord(0, at * 1000.0));
    rig.send(kDeckCueSetCue, I(1));
    EXPECT_TRUE(rig.layer.controlValue(kDeckPlay)->toBool()) << "no stop while scratched";
    EXPECT_TRUE(rig.player->isCueHeld());
    EXPECT_NEAR(rig.pos(), at, 1e-9);
    rig.send(kDeckCueSetCue, I(0));
    // Quantise on: a scratched deck's jump to the cue is a plain one.
    rig.send(kDeckQuant, I(1));
    rig.seek(at + 1.1);
    rig.send(kDeckJumpToActiveCueQuant, I(1));
    EXPECT_NEAR(rig.pos(), at, 1e-9);
    // In a timecode mode nothing counts as scratched.
    rig.send(kTransportMode, I(1));
    EXPECT_FALSE(rig.player->isBeingScratched());
}

TEST_F(Cues, CueButtonInTimecodeModeLetsGoAtOnce)
{
    rig.player->setActiveCue(cueRecord(0, 1000.0));
    rig.send(kTransportMode, I(1));
    rig.seek(1.0);
    rig.send(kDeckCueSetCue, I(1));
    EXPECT_FALSE(rig.player->isCueHeld());
    EXPECT_TRUE(rig.layer.controlValue(kDeckStartStop)->toBool());
}

TEST_F(Cues, CuePlayModes)
{
    const struct {
        int32_t mode;
        double position;
        bool playsAfterPress;
        double cueMs;
    } cases[] = {
        {0, 2.0, true, 2000.0},  // far from the cue: new cue here, play
        {1, 2.0, false, 2000.0}, // far: new cue here, nothing more
        {1, 1.0, false, 1000.0}, // at the cue: held at the cue
        {0, 1.0, true, 1000.0},  // at the cue: play from it
    };
    for (const auto& c : cases) {
        rig.play(false);
        rig.settle();
        rig.player->setActiveCue(cueRecord(0, 1000.0));
        rig.send(kDeckCupMode, I(c.mode));
        rig.seek(c.position);
        rig.send(kDeckCuePlay, I(1));
        EXPECT_EQ(rig.layer.controlValue(kDeckPlay)->toBool(), c.playsAfterPress) << c.mode << " " << c.position;
        EXPECT_NEAR(rig.player->getCueData().getStart(), c.cueMs, 1e-9);
        EXPECT_NEAR(rig.pos(), c.cueMs * 0.001, 1e-12);
        rig.send(kDeckCuePlay, I(0));
        EXPECT_TRUE(rig.layer.controlValue(kDeckPlay)->toBool()) << "release plays";
    }
}

TEST_F(Cues, HotcuesAssignStoreJumpAndPreview)
{
    rig.player->setCues({cueRecord(0, 2000.0, 0.0, 1), cueRecord(0, 4000.0, 0.0, 3)});
    // "Map Hotcue" on: the number goes to "Assign Hotcue".
    rig.send(kDeckMapHotcue, I(1));
    rig.send(kDeckSelectHotcue, I(5));
    EXPECT_TRUE(rig.value(kDeckAssignHotcue).equalsInt(5));
    EXPECT_FALSE(rig.value(kDeckMapHotcue).toBool());

    // Found while stopped: jump there and preview while held.
    rig.seek(10.0);
    rig.send(kDeckSelectHotcue, I(3));
    EXPECT_NEAR(rig.pos(), 4.0, 1e-12);
    EXPECT_TRUE(rig.value(kDeckCueSelect).equalsInt(1));
    rig.controls.pass();
    EXPECT_TRUE(rig.player->isCueHeld());
    EXPECT_TRUE(rig.layer.controlValue(kDeckStartStop)->toBool());
    // Released: cue off, back at the hotcue.
    rig.send(kDeckSelectHotcue, I(-1));
    rig.controls.pass();
    EXPECT_FALSE(rig.player->isCueHeld());
    EXPECT_FALSE(rig.layer.controlValue(kDeckStartStop)->toBool());
    EXPECT_NEAR(rig.pos(), 4.0, 1e-12);

    // A number without a cue stores the active cue: a new cue point here...
    rig.seek(7.0);
    rig.send(kDeckSelectHotcue, I(6));
    EXPECT_TRUE(rig.value(kDeckStoreCueAsHotcue).equalsInt(6));
    EXPECT_NEAR(rig.player->getCueData().getStart(), 7000.0, 1e-9);
    EXPECT_TRUE(rig.value(kDeckSelectHotcue).equalsInt(-1));
    // ...but inside an engaged loop, while playing, the loop itself.
    engage(8000.0, 1000.0);
    rig.seek(8.2);
    rig.play(true);
    rig.blocks_(4);
    rig.send(kDeckSelectHotcue, I(7));
    EXPECT_TRUE(rig.value(kDeckStoreCueAsHotcue).equalsInt(7));
    EXPECT_EQ(rig.player->getCueData().getType(), 5);
    EXPECT_DOUBLE_EQ(rig.player->getCueData().getStart(), 8000.0);
    EXPECT_DOUBLE_EQ(rig.player->getCueData().getLength(), 1000.0);
}

TEST_F(Cues, SnapsToTheGridOfTheAudioThreadsList)
{
    // Grid markers at 0.1 s and 10.1 s, 120 BPM.
    rig.player->setCues({cueRecord(0, 333.0), cueRecord(4, 100.0), cueRecord(4, 10100.0)});
    double r = 0.0;
    for (double beat : {0.1, 1.1, 5.6, 10.1, 12.6})
        EXPECT_NEAR(rig.player->snapNearest(beat, TrackPlayer::kSnapDistance), beat, 1e-9) << "on the beat " << beat;
    EXPECT_NEAR(rig.player->snapNearest(1.3, 600.0), 1.1, 1e-9);
    EXPECT_NEAR(rig.player->snapNearest(1.4, 600.0), 1.6, 1e-9);
    ASSERT_TRUE(rig.player->snapForward(1.3, r));
    EXPECT_NEAR(r, 1.6, 1e-9);
    ASSERT_TRUE(rig.player->snapBackward(1.3, r));
    EXPECT_NEAR(r, 1.1, 1e-9);
    // The later marker anchors beyond it (10.1 + 0.25 beats).
    ASSERT_TRUE(rig.player->snapForward(10.2, r));
    EXPECT_NEAR(r, 10.6, 1e-9);
    // A cue point at a snapped position: "Snap On" with "Loop In".
    rig.send(kDeckSnapBeat, I(1));
    rig.seek(3.2);
    rig.send(kDeckCuePointSetIn, I(1));
    EXPECT_NEAR(rig.player->getCueData().getStart(), 3100.0, 1e-6);
    // With a grid but no tempo the backward snap keeps the position.
    rig.player->setReportedValue(0.0);
    ASSERT_TRUE(rig.player->snapBackward(1.3, r));
    EXPECT_DOUBLE_EQ(r, 1.3);
}

TEST(CueSnapping, WithoutAGridTheTransientsOfTheDecodedTrackServe)
{
    // A click track at 120 BPM from 0.25 s, written as a WAV file and
    // decoded through the loader while it plays ahead.
    Hcy::GP::registerStandardFileTypes();
    TestSupport::TempDir dir;
    const std::string path = (dir / "clicks.wav").string();
    ASSERT_TRUE(writeWav(path, *makeClickTrack(120.0, 8.0, 0.25)));
    CueRig rig(makeClickTrack(120.0, 1.0, 0.25));
    ASSERT_TRUE(rig.player->installFile(path));
    rig.fill();
    ASSERT_GE(rig.player->reader()->loader().beatDetector().onsetCount(0), 10u);
    EXPECT_FALSE(rig.player->hasGrid());
    // The clicks sit at 0.25 + k/2 s; the detector marks them within a few
    // milliseconds of their start.
    for (double position : {1.3, 2.2, 4.74}) {
        const double nearest = 0.25 + std::round((position - 0.25) * 2.0) / 2.0;
        EXPECT_NEAR(rig.player->snapNearest(position, 600.0), nearest, 0.035) << position;
    }
    double r = 0.0;
    ASSERT_TRUE(rig.player->snapForward(1.3, r));
    EXPECT_NEAR(r, 1.75, 0.035);
    ASSERT_TRUE(rig.player->snapBackward(1.3, r));
    EXPECT_NEAR(r, 1.25, 0.035);
    // Without a tempo the forward snap also takes the transients.
    rig.player->setReportedValue(0.0);
    rig.player->setCues({cueRecord(4, 0.0)});
    ASSERT_TRUE(rig.player->snapForward(1.3, r));
    EXPECT_NEAR(r, 1.75, 0.035);
}

TEST(CueSnapping, WithoutAnOnsetTheSnapFailsAndThePositionStays)
{
    auto silence = std::make_shared<MemoryAudioStream>(44100);
    AudioWavePair pair;
    pair.resize(44100 * 4);
    pair.clear(pair.frames());
    silence->append(pair);
    CueRig rig(silence);
    double r = -1.0;
    EXPECT_FALSE(rig.player->snapForward(1.3, r));
    EXPECT_FALSE(rig.player->snapBackward(1.3, r));
    EXPECT_DOUBLE_EQ(rig.player->snapNearest(1.3, 600.0), 1.3);
}

TEST_F(Cues, TheAudioThreadTakesNewCuesOnlyWhenTheLockIsFree)
{
    rig.player->setCues({cueRecord(0, 1000.0, 0.0, 1)});
    EXPECT_EQ(rig.player->getCues(TrackPlayer::kAudioCues).size(), 1u);
    std::atomic<bool> held{false}, release{false};
    std::thread holder([&] {
        Hcy::GP::CriticalSectionGuard hold(&rig.player->cueLock());
        held = true;
        while (!release) std::this_thread::yield();
    });
    while (!held) std::this_thread::yield();
    // Handed in from a third thread while the lock is held elsewhere.
    std::thread setter([&] { rig.player->setCues({cueRecord(0, 1.0), cueRecord(0, 2.0)}); });
    {
        TestSupport::AllocationCounter audio;
        EXPECT_EQ(rig.player->getCues(TrackPlayer::kAudioCues).size(), 1u);
        EXPECT_TRUE(audio.realTimeSafe());
    }
    release = true;
    holder.join();
    setter.join();
    {
        TestSupport::AllocationCounter audio;
        EXPECT_EQ(rig.player->getCues(TrackPlayer::kAudioCues).size(), 2u);
        EXPECT_TRUE(audio.realTimeSafe());
    }
    std::vector<ContentEntryTrackCue> copy;
    rig.player->copyCueList(copy);
    EXPECT_EQ(copy.size(), 2u);
    EXPECT_EQ(rig.player->getCues(0).size(), 2u);
}

// The cue-change notification of a loop change: a flag on the thread that
// changed it, onCuesChanged on the GUI tick, nothing allocated meanwhile.
struct CueSink : TrackPlayerSink {
    void onCuesChanged(TrackPlayer&) override { ++changes; }
    int changes = 0;
};

TEST_F(Cues, ApplyLoopOnlyFlagsTheCueChangeForTheGuiTick)
{
    CueSink sink;
    rig.player->addSink(&sink);
    rig.player->onGuiTick();
    const int before = sink.changes;
    {
        TestSupport::AllocationCounter audio;
        rig.player->setActiveCue(cueRecord(5, 1000.0, 500.0));
        rig.send(kDeckCueLoopActive, I(1));
        rig.player->setLoopSizeBeats(2.0);
        EXPECT_TRUE(audio.realTimeSafe());
    }
    EXPECT_EQ(sink.changes, before) << "no one is told on the audio thread";
    EXPECT_TRUE(rig.player->isCueChangePending());
    rig.player->onGuiTick();
    EXPECT_EQ(sink.changes, before + 1);
    rig.player->onGuiTick();
    EXPECT_EQ(sink.changes, before + 1);
    rig.player->removeSink(&sink);
}

TEST_F(Cues, BadInputChangesNothing)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    rig.player->setCues({cueRecord(0, 2000.0, 0.0, 1)});
    engage(1000.0, 500.0);
    rig.seek(1.2);
    const ContentEntryTrackCue before = rig.player->getCueData();
    const std::vector<std::pair<const char*, std::function<void(TrackPlayer&)>>> inputs = {
        {"beat jump NaN", [&](TrackPlayer& p) { p.moveByBeats(nan, false); }},
        {"beat jump inf", [&](TrackPlayer& p) { p.moveByBeats(inf, true); }},
        {"seek NaN", [&](TrackPlayer& p) { p.seekToFraction(nan); }},
        {"seek seconds inf", [&](TrackPlayer& p) { p.seekSeconds(inf, true, true); }},
        {"relative NaN", [&](TrackPlayer& p) { p.seekRelative(nan, true); }},
        {"loop size NaN", [&](TrackPlayer& p) { p.setLoopSizeBeats(nan); }},
        {"loop size inf", [&](TrackPlayer& p) { p.setLoopSizeBeats(inf); }},
        {"negative loop size", [&](TrackPlayer& p) { p.setLoopSizeBeats(-4.0); }},
        {"loop length NaN", [&](TrackPlayer& p) { p.setLoopLengthSeconds(nan); }},
        {"move loop NaN", [&](TrackPlayer& p) { p.moveLoop(nan, true, true); }},
        {"move by loops inf", [&](TrackPlayer& p) { p.moveLoopByLoops(inf, true, false); }},
        {"end before start", [&](TrackPlayer& p) { p.moveLoop(-1.0, false, true); }},
        {"start before the track", [&](TrackPlayer& p) { p.moveLoop(-5.0, true, false); }},
        {"cue index out of range", [&](TrackPlayer& p) { p.selectCue(7); }},
        {"negative cue index", [&](TrackPlayer& p) { p.selectCue(-3); }},
        {"hotcue without cue", [&](TrackPlayer& p) { EXPECT_FALSE(p.findHotcue(4)); }},
        {"negative hotcue", [&](TrackPlayer& p) { EXPECT_FALSE(p.findHotcue(-1)); }},
        {"snap NaN", [&](TrackPlayer& p) { EXPECT_TRUE(std::isnan(p.snapNearest(nan, 600.0))); }},
    };
    for (const auto& [name, input] : inputs) {
        input(*rig.player);
        rig.controls.pass();
        EXPECT_NEAR(rig.pos(), 1.2, 1e-12) << name;
        EXPECT_EQ(rig.player->getCueData(), before) << name;
        EXPECT_TRUE(rig.player->isLoopEngaged()) << name;
    }
    // A jump by the largest count a command holds (where a NaN written
    // straight into it ends up) goes nowhere.
    rig.send(kDeckCueBeatjump, F(std::numeric_limits<float>::max()));
    rig.send(kDeckCueBeatjumpStayInLoop, F(-std::numeric_limits<float>::max()));
    EXPECT_NEAR(rig.pos(), 1.2, 1e-12);
    // A tempo of 0: no beat jump, no loop size, no beat moves.
    rig.player->setReportedValue(0.0);
    rig.player->moveByBeats(4.0, false);
    rig.player->moveLoopByBeats(1.0, true, true);
    rig.player->jumpToActiveCue(true);
    EXPECT_NEAR(rig.pos(), 1.0, 1e-12) << "the unquantised jump only";
    EXPECT_EQ(rig.player->getCueData(), before);
}

} // namespace TrackPlayerCuesTests
