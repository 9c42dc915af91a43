// The application's steps around the engine block on the application object
// with its real mixer deck and decks playing WAV tracks: the device block's
// timecode reset, the load-next request, the fade cues, the play switch's
// effect on the timecode mode, the MIDI clock's plan and the engine restart.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "Base/App/AppControls.h"
#include "Base/App/CruiseMode.h"
#include "Base/App/EngineBlockHooks.h"
#include "Base/App/RecorderThread.h"
#include "Base/Audio/Mixer/Decks/TrackPlayer.h"
#include "Base/Audio/Mixer/MixerControlIds.h"
#include "Base/Database/ContentEntryTrackCue.h"
#include "Base/Settings/SettingValue.h"
#include "Base/Settings/SettingsStore.h"
#include "tests/Base/App/AppDecksRig.h"

namespace {

using namespace AppDecksTest;
using namespace EngineControl;

TrackPlayer& playerOf(Rig& rig, int32_t deck)
{
    return *rig.app.getDeckChannel(deck)->getTrackDeck()->getPlayer();
}

ContentEntryTrackCue cueAt(int32_t type, double ms)
{
    ContentEntryTrackCue cue;
    cue.setType(type);
    cue.setStart(ms);
    return cue;
}

TEST(EngineBlockHooks, WithTimecodeOffEveryDeviceBlockResetsEveryDecksScratchPitch)
{
    Rig rig;
    ASSERT_FALSE(rig.app.audioSettings().isTCProfileCurrent());
    const double initial = rig.value(kDeckScratchPitch, 0);
    for (int block = 0; block < 3; ++block) {
        for (int32_t deck = 0; deck < 4; ++deck) rig.setFloat(kDeckScratchPitch, deck, 0.75f);
        rig.app.processAudioBlock();
        for (int32_t deck = 0; deck < 4; ++deck)
            EXPECT_EQ(rig.value(kDeckScratchPitch, deck), initial) << "block " << block << " deck " << deck;
    }
}

// Every deck heard: the request waits, block after block, and is served by
// the first deck that falls silent, which ends every refusal indication.
TEST(EngineBlockHooks, ALoadNextRequestWaitsWhileEveryDeckIsHeardAndGoesToTheFirstSilentOne)
{
    Rig rig;
    // The browser registers "Load Selected"; this program has none yet.
    if (!rig.controls().control(kLoadSelected)) {
        rig.controls().addControl(ControlManager::kUIList, u"Load Selected", kLoadSelected, 4, 0,
                                  ControlValue::fromInt(0), ControlValue::fromInt(1), ControlValue::fromInt(0));
        rig.controls().prepareUpdateLists();
    }
    for (int32_t deck = 0; deck < 4; ++deck) {
        ASSERT_TRUE(rig.load(deck, rig.storeSine(220.0 * (deck + 1), 4.0)));
        rig.setFloat(kVolumeFader, deck, 1.0f);
        rig.play(deck, true);
    }
    rig.setFloat(kXFader, 0, 0.5f);
    for (int32_t deck = 0; deck < 4; ++deck) rig.app.armLoadRefused(deck);
    rig.app.setLoadNextRequest(true);
    rig.render(5);
    EXPECT_TRUE(rig.app.loadNextRequest());
    for (int32_t deck = 0; deck < 4; ++deck) EXPECT_EQ(rig.value(kLoadSelected, deck), 0.0) << deck;

    // The crossfader at the right end cuts deck A; B stays heard.
    rig.setFloat(kXFader, 0, 1.0f);
    rig.render(1);
    EXPECT_FALSE(rig.app.loadNextRequest());
    EXPECT_EQ(rig.value(kLoadSelected, 0), 1.0);
    for (int32_t deck = 1; deck < 4; ++deck) EXPECT_EQ(rig.value(kLoadSelected, deck), 0.0) << deck;
    for (int32_t deck = 0; deck < 4; ++deck) EXPECT_EQ(rig.app.loadRefusedCountdown(deck), 0) << deck;
}

// Deck A holds a "Fade Out" cue at 1 s, deck B a "Fade In" cue at 2 s.
struct FadeRig {
    FadeRig()
    {
        EXPECT_TRUE(rig.load(0, rig.storeSine(330.0, 4.0)));
        EXPECT_TRUE(rig.load(1, rig.storeSine(550.0, 4.0)));
        playerOf(rig, 0).setCues({cueAt(ContentEntryTrackCue::TypeFadeOut, 1000.0)});
        playerOf(rig, 1).setCues({cueAt(ContentEntryTrackCue::TypeFadeIn, 2000.0)});
        rig.app.blockHooks().setFadeMarkers(true);
        playerOf(rig, 0).seekSeconds(0.95, false, false);
        rig.render(1);
    }
    // Blocks until deck A is past its cue (at most 2 s of blocks).
    void renderPastCue()
    {
        for (int i = 0; i < 700 && playerOf(rig, 0).positionSeconds() < 1.01; ++i) rig.render(1);
        ASSERT_GE(playerOf(rig, 0).positionSeconds(), 1.01);
    }
    Rig rig;
};

TEST(EngineBlockHooks, AFadeOutCuePlayedPastStartsTheOtherDeckAtItsFadeInCue)
{
    FadeRig f;
    f.rig.play(0, true);
    ASSERT_EQ(f.rig.value(kDeckPlay, 1), 0.0);
    double startedAt = -1.0;
    for (int i = 0; i < 700 && startedAt < 0.0; ++i) {
        f.rig.render(1);
        if (f.rig.value(kDeckPlay, 1) != 0.0) startedAt = playerOf(f.rig, 1).positionSeconds();
    }
    ASSERT_GE(startedAt, 0.0) << "deck B never started";
    // The overshoot past the cue is less than one block (2.9 ms); B has
    // played at most a block since.
    EXPECT_NEAR(startedAt, 2.0, 0.01);
    EXPECT_NEAR(playerOf(f.rig, 0).positionSeconds() - 1.0, playerOf(f.rig, 1).positionSeconds() - 2.0, 0.01);
    // Once only: B is not pulled back to its cue by the blocks after.
    f.rig.render(100);
    EXPECT_GT(playerOf(f.rig, 1).positionSeconds(), 2.2);
}

TEST(EngineBlockHooks, AFadeOutCuePassedUnheardStartsNothing)
{
    {
        SCOPED_TRACE("the switch off");
        FadeRig f;
        f.rig.app.blockHooks().setFadeMarkers(false);
        f.rig.play(0, true);
        f.renderPastCue();
        EXPECT_EQ(f.rig.value(kDeckPlay, 1), 0.0);
    }
    {
        SCOPED_TRACE("the player installing a stream");
        FadeRig f;
        f.rig.play(0, true);
        playerOf(f.rig, 0).setInstallingStream(true);
        f.renderPastCue();
        playerOf(f.rig, 0).setInstallingStream(false);
        f.rig.render(20);
        EXPECT_EQ(f.rig.value(kDeckPlay, 1), 0.0);
        EXPECT_LT(playerOf(f.rig, 1).positionSeconds(), 0.1);
    }
    {
        SCOPED_TRACE("the transport not playing");
        FadeRig f;
        // Moved across the cue by a step shorter than a block, stopped.
        playerOf(f.rig, 0).seekSeconds(0.999, false, false);
        f.rig.render(1);
        playerOf(f.rig, 0).seekSeconds(1.001, false, false);
        f.rig.render(20);
        EXPECT_EQ(f.rig.value(kDeckPlay, 1), 0.0);
        EXPECT_LT(playerOf(f.rig, 1).positionSeconds(), 0.1);
    }
    {
        SCOPED_TRACE("a seek across the cue while playing");
        FadeRig f;
        f.rig.play(0, true);
        playerOf(f.rig, 0).seekSeconds(1.5, false, false);
        f.rig.render(20);
        EXPECT_EQ(f.rig.value(kDeckPlay, 1), 0.0);
    }
}

// In cruise mode the cue hands over through the cruise crossfade: deck B is
// moved to its "Fade In" cue (when it has one) but not started, and the
// crossfade that opens B's fader and starts it becomes due at once, long
// before the end of A's track would start it.
TEST(EngineBlockHooks, InCruiseModeAFadeOutCueMovesTheOtherDeckToItsCueAndStartsTheCrossfade)
{
    for (const bool otherHasCue : {true, false}) {
        SCOPED_TRACE(otherHasCue ? "B with a Fade In cue" : "B without one");
        Rig rig;
        // A's 10 s leave 9 s after the cue: far from the 1.5 s the timed
        // change-over waits for.
        ASSERT_TRUE(rig.load(0, rig.storeSine(330.0, 10.0)));
        ASSERT_TRUE(rig.load(1, rig.storeSine(550.0, 4.0)));
        playerOf(rig, 0).setCues({cueAt(ContentEntryTrackCue::TypeFadeOut, 1000.0)});
        if (otherHasCue) playerOf(rig, 1).setCues({cueAt(ContentEntryTrackCue::TypeFadeIn, 2000.0)});
        rig.app.blockHooks().setFadeMarkers(true);
        rig.app.getSettings()->setValue("Mixer.CrossfadeTime", SettingValue(1.5f), true);
        rig.setFloat(kVolumeFader, 0, 1.0f);
        rig.setFloat(kXFader, 0, 0.5f);
        playerOf(rig, 0).seekSeconds(0.9, false, false);
        rig.play(0, true);
        rig.setInt(AppControls::kCruiseMode, 0, 1);
        rig.controls().updateControls(ControlManager::kUIList);
        rig.pumpGuiThread();
        ASSERT_EQ(rig.app.getCruiseMode(), 1);
        rig.render(1);
        CruiseMode& cruise = rig.app.cruiseMode();
        ASSERT_EQ(cruise.deck(), 0);
        ASSERT_EQ(cruise.state(), CruiseMode::Running);
        ASSERT_EQ(cruise.fade(), CruiseMode::NoFade);
        ASSERT_LT(playerOf(rig, 0).positionSeconds(), 1.0);

        double aAtFade = -1.0, bAtFade = -1.0;
        for (int i = 0; i < 700 && aAtFade < 0.0; ++i) {
            rig.render(1);
            if (cruise.fade() != CruiseMode::NoFade) {
                aAtFade = playerOf(rig, 0).positionSeconds();
                bAtFade = playerOf(rig, 1).positionSeconds();
            }
        }
        ASSERT_GE(aAtFade, 0.0) << "the cue never started the crossfade";
        EXPECT_EQ(cruise.fade(), CruiseMode::TimedFade);
        // Within a block (2.9 ms) of the cue.
        EXPECT_NEAR(aAtFade, 1.0, 0.01);
        // B waits where the hook put it (the overshoot added) until the
        // crossfade opens its fader and the cruise step starts it.
        if (otherHasCue) { EXPECT_NEAR(bAtFade - 2.0, aAtFade - 1.0, 0.01); }
        else EXPECT_LT(bAtFade, 0.01);

        // The crossfade runs (A's fader holds full for its first half): B
        // starts and plays on from where it was put, never pulled back to
        // its cue.
        rig.render(50);
        EXPECT_EQ(rig.value(kDeckPlay, 1), 1.0);
        EXPECT_LT(cruise.level(), 1.0f);
        EXPECT_GT(rig.value(kVolumeFader, 1), 0.0);
        const double played = playerOf(rig, 1).positionSeconds() - bAtFade;
        EXPECT_GT(played, 0.05);
        EXPECT_LT(played, playerOf(rig, 0).positionSeconds() - aAtFade + 0.01);
    }
}

TEST(EngineBlockHooks, SwitchingPlayOnTakesATimecodeDeckToAbsoluteAndOffEndsItsRefusal)
{
    Rig rig;
    ASSERT_TRUE(rig.load(0, rig.storeSine(440.0, 4.0)));
    // Timecode control on and the deck on input pair 0, so that both
    // timecode modes are the deck's to take (a deck without a pair falls
    // back to internal).
    rig.app.getAudioSettings()->setMode(1);
    rig.setInt(kAssignDeckToScratchControl, 0, 0);
    rig.app.updateTimecodePermissions();
    rig.render(1);
    struct Case {
        int32_t modeBefore;
        int32_t modeAfter;
    };
    for (const Case& c : {Case{1, 0}, Case{0, 0}, Case{2, 2}}) {
        SCOPED_TRACE(c.modeBefore);
        rig.setInt(kPlaybackMode, 0, c.modeBefore);
        rig.render(1);
        ASSERT_EQ(rig.value(kPlaybackMode, 0), double(c.modeBefore));
        rig.setInt(MixerControl::kPlayPause, 0, 1);
        rig.render(1);
        EXPECT_EQ(rig.value(kPlaybackMode, 0), double(c.modeAfter));
        rig.app.armLoadRefused(0);
        rig.setInt(MixerControl::kPlayPause, 0, 0);
        rig.render(1);
        EXPECT_EQ(rig.app.loadRefusedCountdown(0), 0);
    }
}

TEST(EngineBlockHooks, TheEngineRestartsAtANewRateWithItsDecksAndPositions)
{
    Rig rig;
    ASSERT_TRUE(rig.load(0, rig.storeSine(440.0, 6.0)));
    ASSERT_TRUE(rig.load(1, rig.storeSine(660.0, 6.0)));
    playerOf(rig, 1).seekSeconds(3.0, false, false);
    rig.play(0, true);
    rig.render(400);
    const double a = playerOf(rig, 0).positionSeconds();
    const double b = playerOf(rig, 1).positionSeconds();
    ASSERT_GT(a, 1.0);

    rig.audio->sampleRateChanged(48000);
    EXPECT_EQ(rig.app.broadcastRate(), 48000);
    EXPECT_EQ(rig.app.broadcastBlockSize(), 139);
    EXPECT_TRUE(rig.app.getDeckChannel(0)->queryActiveDeck());
    EXPECT_TRUE(rig.app.getDeckChannel(1)->queryActiveDeck());
    EXPECT_NEAR(playerOf(rig, 0).positionSeconds(), a, 0.01);
    EXPECT_NEAR(playerOf(rig, 1).positionSeconds(), b, 0.01);
    EXPECT_EQ(rig.value(kDeckPlay, 0), 1.0);
    // It plays on at the new rate: 1 s of blocks moves it 1 s.
    const int blocks = int(std::lround(48000.0 / 139.0));
    rig.render(blocks);
    EXPECT_NEAR(playerOf(rig, 0).positionSeconds(), a + 1.0, 0.02);
    EXPECT_EQ(rig.block.sampleRate(), 48000);
}

// ---- the MIDI clock's plan ----

// 120 BPM at 44100 Hz: 22050 frames a beat, 918.75 a clock pulse; 128-frame
// blocks of 128000 / 44100 ms.
constexpr double kBpm = 120.0;
constexpr float kBlockMs = 128.0f * 1000.0f / 44100.0f;

// The phase at a block's start that puts the next beat `toBeat` frames
// after the block's end (no latency).
double phaseForBeatAfterEnd(double toBeat)
{
    const double end = 1.0 - toBeat / 22050.0;
    return end - kBpm * double(kBlockMs) / 60000.0;
}

TEST(MidiClockPlan, AStartGoesOutOnTheBlockWhoseNextBeatIsOneToThreeBlocksAhead)
{
    struct Case {
        double toBeat;
        int32_t latencyMs;
        int32_t startFrame;
    };
    const Case cases[] = {
        {200.5, 0, 72},   // the beat one block and 72 frames ahead
        {383.5, 0, 255},  // just inside three blocks
        {129.5, 0, 1},    // just past one block
        {100.5, 0, -1},   // within the next block: too close
        {400.5, 0, -1},   // beyond three blocks: a later block sends it
        {641.5, 10, 72},  // 10 ms early: 441 frames sooner
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.toBeat);
        const MidiClockBlock plan =
            planMidiClock(phaseForBeatAfterEnd(c.toBeat), kBpm, 44100, 128, kBlockMs, c.latencyMs, true, true, true, false);
        EXPECT_EQ(plan.startFrame, c.startFrame);
        EXPECT_EQ(plan.running, c.startFrame >= 0);
        EXPECT_EQ(plan.startPending, c.startFrame < 0);
    }
    // Not pending, switched off, or no output: no start.
    const double phase = phaseForBeatAfterEnd(200.5);
    EXPECT_EQ(planMidiClock(phase, kBpm, 44100, 128, kBlockMs, 0, true, true, false, false).startFrame, -1);
    EXPECT_EQ(planMidiClock(phase, kBpm, 44100, 128, kBlockMs, 0, false, true, true, false).startFrame, -1);
    const MidiClockBlock noOutput = planMidiClock(phase, kBpm, 44100, 128, kBlockMs, 0, true, false, true, false);
    EXPECT_EQ(noOutput.startFrame, -1);
    EXPECT_FALSE(noOutput.startPending) << "no output running: the start is dropped";
}

TEST(MidiClockPlan, ARunningClockPulsesTwentyFourTimesABeatAtTheirFrames)
{
    // Blocks one after another through four beats: the pulses fall where
    // 24 to the beat put them, one per 918.75 frames.
    double phase = 0.25;
    std::vector<int64_t> pulses;
    const int blocks = int(4 * 22050 / 128);
    for (int b = 0; b < blocks; ++b) {
        const MidiClockBlock plan = planMidiClock(phase, kBpm, 44100, 128, kBlockMs, 0, true, true, false, true);
        if (plan.clockFrame >= 0) pulses.push_back(int64_t(b) * 128 + plan.clockFrame);
        phase += kBpm * double(kBlockMs) / 60000.0;
    }
    ASSERT_GE(pulses.size(), 94u);
    for (size_t i = 1; i < pulses.size(); ++i) EXPECT_NEAR(double(pulses[i] - pulses[i - 1]), 918.75, 1.5) << i;
    // Not running, or no output: no pulse.
    EXPECT_EQ(planMidiClock(0.0, kBpm, 44100, 128, kBlockMs, 0, true, true, false, false).clockFrame, -1);
    EXPECT_EQ(planMidiClock(0.0, kBpm, 44100, 128, kBlockMs, 0, true, false, false, true).clockFrame, -1);
    EXPECT_EQ(planMidiClock(0.0, 0.0, 44100, 128, kBlockMs, 0, true, true, false, true).clockFrame, -1) << "no tempo";
}

// The phase at a block's start that puts the next pulse `toPulse` frames
// ahead in the block's plan (no latency).
double phaseForPulse(double toPulse)
{
    const double end = (918.75 - toPulse) / 22050.0 + 3.0;
    return end - kBpm * double(kBlockMs) / 60000.0;
}

TEST(MidiClockPlan, TheEdgeCasesOfThePulseGrid)
{
    struct Case {
        const char* what;
        double toPulse;
        int32_t latencyMs;
        int32_t clockFrame;
    };
    const Case cases[] = {
        {"next pulse 130 frames ahead of a 128-frame block: not in this block", 130.5, 0, -1},
        {"the block after it: at offset 2", 2.5, 0, 2},
        {"a pulse at the block's first frame", 0.5, 0, 0},
        {"a pulse at its last frame", 127.5, 0, 127},
        {"200 frames ahead, not in the block", 200.5, 0, -1},
        {"the same with 3 ms offset: 132 frames earlier (trunc of 132.3)", 200.5, 3, 68},
        {"an offset wraps around the pulse period", 100.5, 3, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const MidiClockBlock plan =
            planMidiClock(phaseForPulse(c.toPulse), kBpm, 44100, 128, kBlockMs, c.latencyMs, true, true, false, true);
        EXPECT_EQ(plan.clockFrame, c.clockFrame);
    }
    // The two blocks in turn: the pulse the first leaves out is the
    // second's at offset 2.
    const double first = phaseForPulse(130.5);
    EXPECT_EQ(planMidiClock(first, kBpm, 44100, 128, kBlockMs, 0, true, true, false, true).clockFrame, -1);
    const double second = first + kBpm * double(kBlockMs) / 60000.0;
    EXPECT_EQ(planMidiClock(second, kBpm, 44100, 128, kBlockMs, 0, true, true, false, true).clockFrame, 2);
}

TEST(MidiClockPlan, ExtremeTemposAndOffsetsStayInsideTheBlockWithOnePulseAtMost)
{
    struct Case {
        double bpm;
        int32_t latencyMs;
    };
    const Case cases[] = {{0.0001, 0}, {10000.0, 0}, {120.0, -10000}, {120.0, 10000}, {10000.0, 10000}, {0.0001, -10000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bpm << " BPM, " << c.latencyMs << " ms");
        double phase = 0.125;
        bool pending = true, running = false;
        int pulses = 0;
        for (int b = 0; b < 2000; ++b) {
            const MidiClockBlock plan =
                planMidiClock(phase, c.bpm, 44100, 128, kBlockMs, c.latencyMs, true, true, pending, running);
            EXPECT_GE(plan.clockFrame, -1);
            EXPECT_LT(plan.clockFrame, 128);
            EXPECT_GE(plan.startFrame, -1);
            EXPECT_LT(plan.startFrame, 2 * 128);
            pending = plan.startPending;
            running = plan.running;
            pulses += plan.clockFrame >= 0;
            phase += c.bpm * double(kBlockMs) / 60000.0;
        }
        // 10,000 BPM: a pulse every 11 frames, one per block at most.
        if (c.bpm > 1000.0) {
            EXPECT_TRUE(running);
            EXPECT_GT(pulses, 1900);
        }
        // 0.0001 BPM: a beat every 7 years; the clock never starts.
        if (c.bpm < 1.0) { EXPECT_EQ(pulses, 0); }
    }
}

} // namespace

// ---- the recorder thread's stop ----

TEST(RecorderThreadStop, TheStopFlagEndsTheThreadWithinOnePeriodAndOneDrain)
{
    using namespace std::chrono;
    {
        SCOPED_TRACE("asleep: woken at once, with no pass after the flag");
        RecorderThread thread(seconds(5));
        std::atomic<int> passes{0};
        thread.addRecorder([&] { return ++passes > 0; });
        ASSERT_TRUE(thread.start());
        std::this_thread::sleep_for(milliseconds(20));
        const auto asked = steady_clock::now();
        thread.stop();
        EXPECT_LT(steady_clock::now() - asked, seconds(2)) << "far less than the 5 s period";
        EXPECT_EQ(passes.load(), 0);
        EXPECT_FALSE(thread.isRunning());
    }
    {
        SCOPED_TRACE("draining: the drain ends, and no other begins");
        RecorderThread thread; // the program's 50 ms
        std::atomic<bool> draining{false};
        std::atomic<int> passes{0};
        thread.addRecorder([&] {
            draining = true;
            std::this_thread::sleep_for(milliseconds(100));
            return ++passes > 0;
        });
        ASSERT_TRUE(thread.start());
        while (!draining) std::this_thread::sleep_for(milliseconds(1));
        thread.stop();
        EXPECT_EQ(passes.load(), 1);
    }
}
