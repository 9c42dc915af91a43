// The application's control handlers on a real engine: focus, tap tempo and
// the master clock, beat grid, crossfader assignment and auto crossfade,
// devices, timecode and the recorder controls.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "Base/App/RecorderControls.h"
#include "Base/Audio/Mixer/AudioMixer.h"
#include "Base/Audio/Mixer/EngineControlIds.h"
#include "Base/Audio/Recording/AudioFileRecorder.h"
#include "Base/Controls/Control.h"
#include "Base/Audio/Mixer/Decks/MediaReference.h"
#include "Base/Controls/ControlAdapter.h"
#include "tests/Base/App/AppControlsRig.h"

namespace {

using AppControlsTest::Rig;
using namespace EngineControl;

// Checks what the handlers do by writing a control through the rig, running a GUI or engine pass
// so that the change is dispatched, and then reading back controls, application, engine or
// settings. Values written between two passes take effect only when the pass runs. Where one
// handler sets another control, a second pass may be needed before that control's own handler has
// run. Each test builds its own rig, so the order of the tests does not matter for the controls;
// settings read through static functions are put back by hand. The sink counts the notifications
// it gets.
struct Sink : ControlSink {
    int calls = 0;
    void onControlChanged(Control&, int32_t, const ControlValue&) override { ++calls; }
};

} // namespace

// Going back to the last focus needs two different decks. When both are the same, the toggle picks
// deck 1 from deck 0 and deck 0 from any other, so the button always moves the focus.
TEST(AppControlsFocus, ToggleLastFocusAndEveryControlToldOfTheChange)
{
    Rig rig;
    struct Case {
        int32_t previous, focus, expected;
    };
    // Read as previous, focus, expected. {2, 0, 2} returns to the previous deck, while {0, 0, 1}
    // and {3, 3, 0} have no other deck to return to and take the fallback.
    const Case cases[] = {{0, 0, 1}, {1, 1, 0}, {3, 3, 0}, {2, 0, 2}, {0, 3, 0}, {1, 2, 1}};
    for (const Case& k : cases) {
        // The focus moves to `previous`, then to `focus`.
        rig.app.onDeckFocusSelect(ControlValue::fromInt(k.previous));
        // The first call has made `previous` the focused deck, so this second one pushes it into
        // the application's memory of the last focus, even when both are equal.
        rig.app.onDeckFocusSelect(ControlValue::fromInt(k.focus));
        // The two calls above went straight to the handler and bypassed the control, so its value
        // is brought in line before the toggle is pressed.
        rig.control(AppControls::kDeckFocusSelect).setValue(0, ControlValue::fromInt(k.focus), false);
        ASSERT_EQ(rig.app.previousFocusDeck(), k.previous);
        rig.setInt(AppControls::kToggleLastFocus, 0, 1);
        rig.guiPass(); // the toggle sets the focus control,
        rig.guiPass(); // whose handler (earlier in the pass) moves the focus on the next
        EXPECT_EQ(rig.value(AppControls::kDeckFocusSelect).toInt(), k.expected) << k.previous << " " << k.focus;
        EXPECT_EQ(rig.app.focusDeck(), k.expected) << k.previous << " " << k.focus;
        // The deck that was left becomes the previous one: after {2, 0, 2} the focus is 2 and the
        // previous deck 0, so another toggle would go back.
        EXPECT_EQ(rig.app.previousFocusDeck(), k.focus);
    }

    // A sink of an unrelated control hears its values again.
    Sink sink;
    rig.control(kMasterTempo).registerSink(&sink, 1, Control::kAllChannels);
    // The last case above left the focus on deck 1, so 2 is a real change. The master tempo itself
    // is not touched, and the one call counted below comes from the focus handler.
    rig.setInt(AppControls::kDeckFocusSelect, 0, 2);
    rig.guiPass();
    EXPECT_EQ(sink.calls, 1);
    // The sink was declared after the rig and is destroyed before it, so the control must let go
    // of the pointer first.
    rig.control(kMasterTempo).unregisterSink(&sink);
}

// The first tap only opens a sequence and restarts the clock phase; the second gives an interval
// and with it a tempo. The idle timer then counts down once per GUI pass, not by the wall clock,
// so the passes can be counted exactly.
TEST(AppControlsClock, TapsEngageThenSetTheTempoAndTheIdleTimerRunsDown)
{
    Rig rig;
    // A phase other than 0, so that the restart by the first tap can be seen.
    rig.setFloat(kMasterClockPhase, 0, 0.25f);
    rig.setInt(AppControls::kMasterTempoBeatTap, 0, 1);
    rig.guiPass();
    EXPECT_EQ(rig.value(AppControls::kBeatTapEngaged).toInt(), 1);
    // The timer's own handler follows in the same pass and takes its first 50.
    EXPECT_FLOAT_EQ(float(rig.value(AppControls::kBeatTapIdleTimer).toDouble()), 8000.0f - 50.0f);
    EXPECT_FLOAT_EQ(float(rig.value(kMasterClockPhase).toDouble()), 0.0f);
    EXPECT_FLOAT_EQ(float(rig.value(kMasterTempo).toDouble()), 120.0f) << "one tap sets no tempo";

    // Two taps 400 ms apart are 60 / 0.4 = 150 beats a minute. A sleep may last longer but not
    // shorter, so the test compares with the measured tempo instead of a fixed 150.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    rig.setInt(AppControls::kMasterTempoBeatTap, 0, 1);
    rig.guiPass();
    const float bpm = rig.app.tapModule().getBpm();
    ASSERT_GT(bpm, 40.0f);
    const float tempo = float(rig.value(kMasterTempo).toDouble());
    // The tempo control takes the tapped value up to a ceiling of 300.
    EXPECT_FLOAT_EQ(tempo, std::min(bpm, 300.0f));
    // Four beats in milliseconds: at 150 BPM 60 / 150 * 4000 = 1600, of which the same pass
    // already takes 50, leaving 1550.
    const float idle = 60.0f / tempo * 4000.0f;
    EXPECT_NEAR(float(rig.value(AppControls::kBeatTapIdleTimer).toDouble()), idle - 50.0f, 0.01f);

    // 50 ms less per pass until the sequence ends and the taps are cleared.
    rig.guiPass();
    EXPECT_NEAR(float(rig.value(AppControls::kBeatTapIdleTimer).toDouble()), idle - 100.0f, 0.01f);
    // Two passes have counted down so far, the one with the second tap and the one after it. The
    // limit of 1000 only keeps a sequence that fails to end from hanging the test.
    int passes = 2;
    while (rig.value(AppControls::kBeatTapEngaged).toInt() == 1 && passes < 1000) {
        rig.guiPass();
        ++passes;
    }
    // A started step of 50 ms costs a whole pass: 1600 ms end after 32 passes, 1610 ms after 33.
    EXPECT_EQ(passes, int(std::ceil(idle / 50.0f)));
    EXPECT_EQ(rig.app.tapModule().tapCount(), 0);
    // Whatever remains when the sequence ends is kept; a pass without an engaged sequence must not
    // count further.
    const float left = float(rig.value(AppControls::kBeatTapIdleTimer).toDouble());
    rig.guiPass();
    EXPECT_FLOAT_EQ(float(rig.value(AppControls::kBeatTapIdleTimer).toDouble()), left) << "an idle timer stays";
}

// The pitch bend lasts as long as its button is held, 3 % up or down, and returns to 0 on release.
// The MIDI clock part follows two flags, a start that is pending and an output that is running.
TEST(AppControlsClock, PitchBendAndMidiClockSendStopAndSync)
{
    Rig rig;
    for (auto [id, expected] : {std::pair{AppControls::kPitchBendUp, 0.03f}, {AppControls::kPitchBendDown, -0.03f}}) {
        rig.setInt(id, 0, 1);
            rig.guiPass();
        EXPECT_FLOAT_EQ(float(rig.value(kMasterTempoPitchBend).toDouble()), expected);
        rig.setInt(id, 0, 0);
        rig.guiPass();
        EXPECT_FLOAT_EQ(float(rig.value(kMasterTempoPitchBend).toDouble()), 0.0f);
    }

    // A phase other than 0, so that the reset on switching the clock on shows.
    rig.app.setClockPhase(0.7f);
    rig.setInt(AppControls::kMasterTempoClockSend, 0, 1);
    rig.guiPass();
    EXPECT_TRUE(rig.app.clockStartPending());
    EXPECT_FLOAT_EQ(rig.app.clockPhase(), 0.0f);
    // The output has not sent a pulse yet: switching off stops nothing.
    rig.setInt(AppControls::kMasterTempoClockSend, 0, 0);
    rig.guiPass();
    EXPECT_FALSE(rig.app.clockStartPending());
    EXPECT_FALSE(rig.app.clockOutputRunning());

    // Sync: the running clock is stopped and the send switch re-arms it.
    rig.setInt(AppControls::kMasterTempoClockSend, 0, 1);
    rig.guiPass();
    // These two calls put the application in the state of a clock that has started: nothing
    // pending any more and the output running. Sync has something to stop only then.
    rig.app.clearClockStartPending();
    rig.app.setClockOutputRunning(true);
    rig.setInt(AppControls::kMasterTempoClockSyncMidi, 0, 1);
    rig.guiPass();
    EXPECT_FALSE(rig.app.clockOutputRunning());
    // Sync leaves the send switch on; the restart comes from its handler, which gets its turn in
    // the next pass.
    EXPECT_EQ(rig.value(AppControls::kMasterTempoClockSend).toInt(), 1);
    rig.guiPass();
    EXPECT_TRUE(rig.app.clockStartPending()) << "the send handler ran again";
}

// Doubling stops at 300 and halving at 40, both limits included. A result outside them leaves the
// tempo alone, but the quality reads 1 afterwards in either case.
TEST(AppControlsBeatGrid, BpmDoubledAndHalvedWithinTheirLimitsAndTheQualitySet)
{
    Rig rig;
    struct Case {
        int32_t id;
        float before, after;
    };
    // 150 * 2 = 300 is still taken and 150.5 * 2 = 301 is refused; 80 / 2 = 40 is taken and 79 / 2
    // = 39.5 refused.
    const Case cases[] = {{AppControls::kBpmDouble, 150.0f, 300.0f},
                          {AppControls::kBpmDouble, 150.5f, 150.5f},
                          {AppControls::kBpmHalve, 80.0f, 40.0f},
                          {AppControls::kBpmHalve, 79.0f, 79.0f}};
    for (const Case& k : cases) {
        rig.setFloat(AppControls::kBpm, 1, k.before);
        // Written anew for each case, since the case before left the quality at 1.
        rig.setFloat(AppControls::kBpmQuality, 1, 0.25f);
        rig.guiPass();
        ASSERT_FLOAT_EQ(float(rig.value(AppControls::kBpm, 1).toDouble()), k.before);
        rig.setInt(k.id, 1, 1);
        rig.guiPass();
        EXPECT_FLOAT_EQ(float(rig.value(AppControls::kBpm, 1).toDouble()), k.after) << k.id << " " << k.before;
        EXPECT_FLOAT_EQ(float(rig.value(AppControls::kBpmQuality, 1).toDouble()), 1.0f);
        EXPECT_FLOAT_EQ(float(rig.value(AppControls::kBpm, 0).toDouble()),
                        float(rig.value(AppControls::kBpm, 2).toDouble()))
            << "other decks keep theirs";
    }
}

// The handler does not move the deck itself. It puts a hundredth of a beat, with the sign of the
// step, into the beat jump control and leaves it marked for dispatch.
TEST(AppControlsBeatGrid, PhaseAdjustStepsAHundredthOfABeatAndZeroDoesNothing)
{
    Rig rig;
    Control& jump = rig.control(AppControls::kBeatjumpStayInLoop);
    for (auto [step, expected] : {std::pair{1, 0.01f}, {-1, -0.01f}}) {
        // Value and change bits are both cleared, so the mark and the value checked below can only
        // come from this step and not from the one before.
        jump.resetChannel(2);
        jump.clearChangedBits(2, Control::kAllChangeBits);
        rig.setInt(AppControls::kDeckPhaseAdjust, 2, step);
        rig.guiPass();
        EXPECT_TRUE(jump.testChanged(2, ControlChange::Dispatch)) << step;
        EXPECT_FLOAT_EQ(float(jump.currentValue(2).toDouble()), expected);
    }
    jump.clearChangedBits(2, Control::kAllChangeBits);
    // After the step of -1 this is a change of value, so the check covers a zero that really
    // arrives, not a set that was dropped as unchanged.
    rig.setInt(AppControls::kDeckPhaseAdjust, 2, 0);
    rig.guiPass();
    EXPECT_FALSE(jump.testChanged(2, ControlChange::Dispatch));
}

TEST(AppControlsDecks, DuplicateSourcesUnloadAndSetToMaster)
{
    Rig rig;
    for (int32_t source = 0; source < 4; ++source) {
        // Relies on the ids of the four source buttons following each other. Deck 3 is the target
        // throughout, and as the last source it even names itself.
        rig.setInt(AppControls::kDuplicateDeckA + source, 3, 1);
        rig.guiPass();
        EXPECT_EQ(rig.value(AppControls::kDuplicateDeck, 3).toInt(), source);
    }
    rig.setInt(AppControls::kUnload, 2, 1);
    rig.setInt(AppControls::kPreviewUnload, 0, 1);
    rig.guiPass();
    // Each entry is a channel index and a flag. The preview player is reported as channel 4,
    // although its control has only channel 0.
    EXPECT_EQ(rig.unloads, (std::vector<std::pair<int32_t, bool>>{{2, false}, {4, false}}));

    // Set to Master on deck 2 while deck 0 plays: the master moves there and
    // the other decks' start triggers are re-armed, 1 for a playing deck and
    // -1 for a stopped one.
    DecksTest::Collection collection;
    auto& first = static_cast<MixerDeckChannel&>(*rig.deck().getChannel(0));
    ASSERT_TRUE(first.loadTrack(MediaReference(collection.track), nullptr));
    // The player gets a length of 600 so that the deck has something to play; the play state is
    // then asserted, because the expected triggers depend on it.
    DecksTest::playerOf(*first.getTrackDeck()).length = 600.0;
    first.getTrackDeck()->setControlValue(MappedCommand::kDeckPlay, ControlValue::fromInt(1));
    rig.enginePass();
    rig.guiPass();
    ASSERT_EQ(rig.value(kDeckPlay, 0).toInt(), 1);
    rig.setInt(AppControls::kSetToMaster, 2, 1);
    rig.guiPass();
    EXPECT_EQ(rig.value(kMasterTempoSelect).toInt(), 2);
    EXPECT_EQ(rig.value(AppControls::kStartedTrigger, 0).toInt(), 1);
    for (int32_t deck : {1, 3}) EXPECT_EQ(rig.value(AppControls::kStartedTrigger, deck).toInt(), -1) << deck;
    // Pressed again on the master deck: nothing re-armed.
    for (int32_t deck : {0, 1, 3}) rig.setInt(AppControls::kStartedTrigger, deck, 0);
    rig.setInt(AppControls::kSetToMaster, 2, 1);
    rig.guiPass();
    for (int32_t deck : {0, 1, 3}) EXPECT_EQ(rig.value(AppControls::kStartedTrigger, deck).toInt(), 0) << deck;
}

TEST(AppControlsMixer, CrossfaderAssignmentLeftAndRight)
{
    Rig rig;
    auto side = [&](int32_t deck) { return rig.deck().getChannel(deck)->crossfaderSide(); };
    // The assignment made at construction reaches the channels only with the first GUI pass.
    rig.guiPass();
    EXPECT_EQ(side(0), MixerDeckChannelInterface::CrossfaderLeft);
    EXPECT_EQ(side(1), MixerDeckChannelInterface::CrossfaderRight);
    EXPECT_EQ(side(2), MixerDeckChannelInterface::CrossfaderNone);

    // Left on clears the right.
    rig.setInt(kXFaderAssignLeft, 1, 1);
    rig.guiPass();
    EXPECT_EQ(rig.value(kXFaderAssignRight, 1).toInt(), 0);
    EXPECT_EQ(side(1), MixerDeckChannelInterface::CrossfaderLeft);
    // Left off: unassigned.
    rig.setInt(kXFaderAssignLeft, 1, 0);
    rig.guiPass();
    EXPECT_EQ(side(1), MixerDeckChannelInterface::CrossfaderNone);
    // Left off while the right is on leaves the channel on the right.
    rig.setInt(kXFaderAssignRight, 3, 1);
    rig.guiPass();
    // Puts the left switch on without going through a pass, so that both switches are on when the
    // left one goes off.
    rig.control(kXFaderAssignLeft).setValue(3, ControlValue::fromInt(1), false);
    rig.setInt(kXFaderAssignLeft, 3, 0);
    rig.guiPass();
    EXPECT_EQ(side(3), MixerDeckChannelInterface::CrossfaderRight);
    EXPECT_EQ(rig.value(kXFaderAssignRight, 3).toInt(), 1);
}

// The fade control reads 1 while moving left, 2 while moving right and 0 at rest. A press in
// either direction during a fade stops it instead of turning it round.
TEST(AppControlsMixer, AutoCrossfadeMovesOverTheBlocksAndASecondPressStopsIt)
{
    float seconds = 0.5f;
    AppControls::Services services;
    // The service holds a reference to `seconds`, which is declared ahead of the rig and so
    // outlives it.
    services.autoCrossfadeTime = [&] { return seconds; };
    Rig rig(std::move(services));
    rig.setFloat(kXFader, 0, 0.5f);
    rig.setInt(AppControls::kAutoXFadeLeft, 0, 1);
    rig.guiPass();
    EXPECT_EQ(rig.value(kAutoXFade).toInt(), 1);
    for (int i = 0; i < 10; ++i) rig.engine.updateCrossfadeTimer(10.0f);
    const float moved = float(rig.value(kXFader).toDouble());
    // The time is that of the full way from 0 to 1, so 100 ms of 0.5 s move the fader by 0.1 / 0.5
    // = 0.2, from 0.5 to 0.3.
    EXPECT_NEAR(moved, 0.5f - 0.1f / 0.5f, 1e-4f);

    // Right while the fade runs stops it where it is.
    rig.setInt(AppControls::kAutoXFadeRight, 0, 1);
    rig.guiPass();
    EXPECT_EQ(rig.value(kAutoXFade).toInt(), 0);
    for (int i = 0; i < 10; ++i) rig.engine.updateCrossfadeTimer(10.0f);
    EXPECT_FLOAT_EQ(float(rig.value(kXFader).toDouble()), moved);

    // Right from there runs to the right end.
    rig.setInt(AppControls::kAutoXFadeRight, 0, 1);
    rig.guiPass();
    EXPECT_EQ(rig.value(kAutoXFade).toInt(), 2);
    // The way from 0.3 to 1 takes 0.7 * 0.5 = 0.35 s, about 35 of these calls. The rest show that
    // the fader stays at the end and the fade switches itself off.
    for (int i = 0; i < 100; ++i) rig.engine.updateCrossfadeTimer(10.0f);
    EXPECT_FLOAT_EQ(float(rig.value(kXFader).toDouble()), 1.0f);
    EXPECT_EQ(rig.value(kAutoXFade).toInt(), 0);
}

TEST(AppControlsDevice, SwapChannelsBothWaysMulticoreAndOptimizedProcessing)
{
    Rig rig;
    // Every channel gets a number of its own, so a swapped, lost or doubled entry can be told
    // apart.
    for (int32_t i = 0; i < int32_t(AudioSettings::kInputCount); ++i) rig.settings.setInputChannel(i, 100 + i);
    for (int32_t i = 0; i < int32_t(AudioSettings::kExternalOutputCount); ++i)
        rig.settings.setOutputChannel(i, 200 + i);
    // Control channel and value are both stereo pairs: pair 1 is channels 2 and 3, pair 3 is 6 and
    // 7, and they change places in inputs and outputs alike.
    rig.setInt(AppControls::kSwapChannels, 1, 3);
    rig.guiPass();
    for (auto [a, b] : {std::pair{2, 6}, {3, 7}, {6, 2}, {7, 3}}) {
        EXPECT_EQ(rig.settings.inputChannel(a), 100 + b) << a;
        EXPECT_EQ(rig.settings.outputChannel(a), 200 + b) << a;
    }
    for (int32_t i : {0, 1, 4, 5, 8, 9}) EXPECT_EQ(rig.settings.inputChannel(i), 100 + i) << i;

    // The worker count is static and outlives the rig, so it is kept here and restored once the
    // multicore checks are done.
    const int32_t workers = AudioMixer::renderWorkerBaseCount();
    // Switched off first, so that the checks can tell "multicore off leaves it" from "multicore on
    // turns it on".
    rig.setInt(AppControls::kOptimizedProcessing, 0, 0);
    rig.guiPass();
    EXPECT_FALSE(rig.app.optimizedProcessing());
    rig.setInt(AppControls::kMulticoreSupport, 0, 0);
    rig.guiPass();
    EXPECT_EQ(rig.value(AppControls::kOptimizedProcessing).toInt(), 0) << "off leaves it as it was";
    EXPECT_EQ(AudioMixer::renderWorkerBaseCount(), 0);
    EXPECT_FALSE(rig.app.multiCore());
    rig.setInt(AppControls::kMulticoreSupport, 0, 1);
    rig.guiPass();
    EXPECT_EQ(rig.value(AppControls::kOptimizedProcessing).toInt(), 1);
    EXPECT_TRUE(rig.app.multiCore());
    // Turning multicore on sets the other switch; by the end of this further pass its own handler
    // has told the application.
    rig.guiPass();
    EXPECT_TRUE(rig.app.optimizedProcessing());
    AudioMixer::setRenderWorkerBaseCount(workers);

    rig.setInt(AppControls::kCruiseMode, 0, 1);
    rig.guiPass();
    EXPECT_EQ(rig.engine.getCruiseMode(), 1);
    rig.setInt(AppControls::kShowSliderValues, 0, 1);
    rig.guiPass();
    EXPECT_TRUE(AppControls::showSliderValues());
    // Read without an application object, so the setting is switched off again before the test
    // ends.
    rig.setInt(AppControls::kShowSliderValues, 0, 0);
    rig.guiPass();
    EXPECT_FALSE(AppControls::showSliderValues());
}

TEST(AppControlsTimecode, SignalLossGoesInternalAndResetTempoOffsetInRelativeMode)
{
    Rig rig;
    // Relative: the reset clears Beat Sync and resets the sync factor.
    rig.setInt(kPlaybackMode, 1, 1);
    rig.setInt(kBeatSync, 1, 1);
    rig.enginePass();
    rig.guiPass();
    Control& factor = rig.control(AppControls::kResetSyncFactor);
    // Drops marks left by the passes before, so the one found below belongs to the reset.
    factor.clearChangedBits(1, Control::kAllChangeBits);
    rig.setInt(AppControls::kResetTempoOffset, 1, 1);
    rig.guiPass();
    EXPECT_EQ(rig.value(kBeatSync, 1).toInt(), 0);
    EXPECT_TRUE(factor.testChanged(1, ControlChange::Dispatch));
    // Not in relative mode: nothing.
    rig.setInt(kPlaybackMode, 2, 2);
    rig.setInt(kBeatSync, 2, 1);
    rig.enginePass();
    rig.setInt(AppControls::kResetTempoOffset, 2, 1);
    rig.guiPass();
    EXPECT_EQ(rig.value(kBeatSync, 2).toInt(), 1);

    // The signal goes away on the engine list: the deck goes internal.
    rig.setInt(kPlaybackMode, 0, 0);
    // The signal has to be seen as present first; the loss is the change from 1 to 0 between two
    // engine passes.
    rig.setInt(kScratchMonitorTimecodeOk, 0, 1);
    rig.enginePass();
    rig.setInt(kScratchMonitorTimecodeOk, 0, 0);
    rig.enginePass();
    EXPECT_EQ(rig.value(kPlaybackMode, 0).toInt(), kPlaybackModeInternal);
    // Back with the signal only under scratch control ("Deck Mode" 1), and
    // there the deck is not in "Deck Mode" 1 without its control.
    rig.setInt(kScratchMonitorTimecodeOk, 0, 1);
    rig.enginePass();
    EXPECT_EQ(rig.value(kPlaybackMode, 0).toInt(), kPlaybackModeInternal);

    // Jump to start resets the deck's seek position on the engine list; the
    // seek is dispatched after the jump, so in the same pass.
    rig.setFloat(AppControls::kDeckSeek, 3, 0.5f);
    rig.enginePass();
    Control& seek = rig.control(AppControls::kDeckSeek);
    // The first pass has taken the 0.5 and its marks are wiped. The Widget bit found later shows
    // that the jump set the control, and the missing Dispatch bit that the same pass has already
    // handled it.
    seek.clearChangedBits(3, Control::kAllChangeBits);
    rig.setInt(AppControls::kDeckJumpToStart, 3, 1);
    rig.enginePass();
    EXPECT_EQ(seek.currentValue(3), seek.defaultValue());
    EXPECT_TRUE(seek.testChanged(3, ControlChange::Widget));
    EXPECT_FALSE(seek.testChanged(3, ControlChange::Dispatch));
}

// The switch stays on and no message is shown. Recorder, message list and recorder controls are
// declared ahead of the rig because it keeps a plain pointer to the controls, which in turn refer
// to the other two.
TEST(AppControlsRecording, BroadcastingWithoutABroadcastRecorderChangesOnlyTheControl)
{
    AudioFileRecorder recorder(nullptr);
    std::vector<std::string> shown;
    RecorderControls recorderControls(recorder, [&](const char* id) { shown.push_back(id); }, nullptr);
    AppControls::Services services;
    services.recorder = &recorderControls;
    Rig rig(std::move(services));
    rig.setInt(RecorderControls::kBroadcastingOn, 0, 1);
    rig.guiPass();
    EXPECT_EQ(rig.value(RecorderControls::kBroadcastingOn).toInt(), 1);
    EXPECT_TRUE(shown.empty());
}
