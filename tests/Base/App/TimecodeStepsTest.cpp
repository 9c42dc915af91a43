/*
 * Drives the timecode steps around a real mixer engine with synthesised timecode and checks what
 * the decks, inputs and settings do. A rig renders each block into one stereo buffer pair, runs
 * the step before the engine, the engine and the step after it, so a test reads its results from
 * controls and inputs between blocks. The settings are shared by the whole process, which is why
 * the rig resets them on construction and destruction. Playback mode 0 is absolute and 1 relative,
 * with a separate value for internal.
 */
#include "Base/App/TimecodeSteps.h"

#include <gtest/gtest.h>

#include "Base/App/EngineSettings.h"
#include "Base/Audio/Mixer/EngineTimecode.h"
#include "Base/Settings/SettingsKeyRegistry.h"
#include "Base/Settings/SettingsStore.h"
#include "libs/gp/FloatMode.h"
#include "tests/Base/Audio/Mixer/EngineTestSupport.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/TimecodeSignal.h"

namespace {

using namespace EngineTest;
using namespace EngineControl;
using Gen2Signal = TestSupport::Gen2TimecodeSignal;

constexpr double kRate = 44100.0;
constexpr int32_t kBlock = 128;
// One block lasts 128 * 1000 / 44100, about 2.9 ms.
constexpr float kBlockMs = float(kBlock * 1000.0 / kRate);

// Returns the shared settings to zero and false, so that a value stored by one test cannot change
// how the next one behaves.
void resetTimecodeSettings()
{
    TimecodeSettings& s = timecodeSettings();
    s.leadInMs = 0.0;
    s.fortyFive = false;
    s.recordFlip = false;
    s.vinylLoad = false;
    s.switchAbsolute = false;
    s.switchAbsoluteOnLoad = false;
    s.dustDetect = false;
}

// The application's block around the engine: eight input channels, every
// pair fed the same signal.
struct AppRig : EngineFixture {
    AppRig()
    {
        resetTimecodeSettings();
        ControlManager& c = *engine.getControls();
        const int E = ControlManager::kAudioList;
        // Both controls are registered ahead of prepareUpdateLists() and configure(), so they
        // already exist when the engine and the steps are set up.
        c.addControl(E, u"Hum Warning", kHumWarning, 4, 0, F(0.0f), F(1.0f), F(0.0f));
        c.addControl(E, u"Scratch Monitor Timecode Ok", kScratchMonitorTimecodeOk, 4, 0, I(0), I(1), I(0));
        c.prepareUpdateLists();
        TimecodeSteps::configure(engine, uint32_t(kRate));
        // The pointers are set once and refer to the rig's own buffers: even channels to left, odd
        // to right. Rendering in place therefore feeds all four pairs, and a copied rig would
        // still point into the old one.
        for (int32_t ch = 0; ch < 8; ++ch) channels[ch] = ch % 2 == 0 ? left : right;
    }
    // Runs even when a failed ASSERT leaves the test early.
    ~AppRig() { resetTimecodeSettings(); }
    // With a null signal nothing is rendered and the buffers keep their last contents, which is
    // silence only until the first signal has been rendered.
    void block(Gen2Signal* s, bool on = true)
    {
        if (s) s->render(left, right, kBlock);
        TimecodeSteps::beforeEngineBlock(engine, channels, 8, kBlock, kBlockMs, on);
        engine.updateBlock(kBlock, kBlockMs);
        TimecodeSteps::afterEngineBlock(engine);
    }
    void run(Gen2Signal* s, double seconds)
    {
        // The count is cut to whole blocks: 3.0 s gives 1033 blocks, 0.5 s gives 172.
        for (int32_t n = int32_t(seconds * kRate / kBlock); n > 0; --n) block(s);
    }
    int32_t mode(int32_t d) { return ival(engine, kPlaybackMode, d); }
    float left[kBlock] = {}, right[kBlock] = {};
    const float* channels[8] = {};
    // Held as a member so that the mode covers the constructor's body and lasts as long as the
    // rig.
    Hcy::GP::AudioFloatModeScope fpMode;
};

Gen2Signal::Options vinyl(double secondsIn)
{
    const TimecodeMedium& m = gen2Media()[1];
    Gen2Signal::Options o;
    o.sampleRate = kRate;
    o.family = m.family;
    o.carrierHz = m.carrierHz;
    o.codesPerSecond = m.codesPerSecond;
    // Counted from the medium's zero code, so a position of 100 s starts 100 * codesPerSecond
    // codes after it.
    o.startCode = m.zeroCode + secondsIn * m.codesPerSecond;
    return o;
}

TEST(TimecodeSettingsApplied, TheStoredValuesReachEveryInput)
{
    initSettingsRegistry();
    resetTimecodeSettings();
    AppRig rig;
    SettingsStore store;
    ASSERT_TRUE(store.setValue("Scratch.Leadin.Mode", SettingValue(int32_t(3)), true));
    for (const char* key : {"Scratch.Mode.45RpM", "Transport.Scratch.RecordFlip", "Transport.Scratch.VinylLoad",
                            "Transport.Scratch.SwitchAbsolute", "Loading.Timecode.SwitchAbsolute"})
        ASSERT_TRUE(store.setValue(key, SettingValue(true), true)) << key;
    ASSERT_TRUE(store.setValue("Deck.DustDetect.Show", SettingValue(false), true));
    // Has to follow the rig's construction, which would reset the shared settings again.
    EngineSettings::applyTimecode(store, &rig.engine);
    const TimecodeSettings& s = timecodeSettings();
    // Lead-in mode 3 is stored as a length in milliseconds, just over three minutes.
    EXPECT_NEAR(s.leadInMs.load(), 180000.01, 1e-6);
    EXPECT_TRUE(s.fortyFive && s.recordFlip && s.vinylLoad && s.switchAbsolute && s.switchAbsoluteOnLoad);
    EXPECT_FALSE(s.dustDetect);

    // Locked on vinyl, the input takes 45 rpm when the settings are applied.
    Gen2Signal::Options o = vinyl(100.0);
    o.fortyFive = true;
    Gen2Signal signal(o);
    TimecodeSteps::enableInputs(rig.engine, true);
    rig.run(&signal, 3.0);
    ASSERT_TRUE(rig.engine.getTimecodeInput(0)->locked());
    EXPECT_TRUE(rig.engine.getTimecodeInput(0)->isFortyFive());
    // Switched off while the engine runs: the input's next block takes it.
    ASSERT_TRUE(store.setValue("Scratch.Mode.45RpM", SettingValue(false), true));
    EngineSettings::applyTimecode(store, &rig.engine);
    // The signal itself still runs at 45, so the change seen after this single block comes from
    // the setting.
    rig.block(&signal);
    EXPECT_FALSE(rig.engine.getTimecodeInput(0)->isFortyFive());
    resetTimecodeSettings();
}

TEST(TimecodeStepsAroundTheEngine, DeckModesFollowTheInputs)
{
    AppRig rig;
    // Decks 0..3 follow pairs 0..3; only pair 0 is fed timecode, the others
    // silence.
    for (int32_t d = 0; d < 4; ++d) setc(rig.engine, kPlaybackMode, d, I(0));
    TimecodeSteps::enableInputs(rig.engine, true);
    for (int32_t p = 0; p < 4; ++p) EXPECT_TRUE(rig.engine.getTimecodeInput(p)->enabled());

    // Silence: not locked, the decks go internal.
    rig.block(nullptr);
    for (int32_t d = 0; d < 4; ++d) EXPECT_EQ(rig.mode(d), kPlaybackModeInternal) << d;

    // A medium: locked, "Scratch Monitor Timecode Ok" on; relative mode
    // taken from the deck.
    Gen2Signal signal(vinyl(100.0));
    rig.run(&signal, 3.0);
    ASSERT_TRUE(rig.engine.getTimecodeInput(0)->locked());
    // The silent block left the decks internal, so their modes are set again once the input has
    // locked. Deck 0 alone is relative, which lets the checks below tell input 0 from input 1.
    for (int32_t d = 0; d < 4; ++d) setc(rig.engine, kPlaybackMode, d, I(d == 0 ? 1 : 0));
    rig.block(&signal);
    EXPECT_EQ(ival(rig.engine, kScratchMonitorTimecodeOk, 0), 1);
    EXPECT_TRUE(rig.engine.getTimecodeInput(0)->relativeMode());
    EXPECT_FALSE(rig.engine.getTimecodeInput(1)->relativeMode());

    // The needle in the lead-in with the setting on: back to absolute.
    timecodeSettings().switchAbsolute = true;
    signal.jumpTo(gen2Media()[1].zeroCode - 5000.0);
    rig.run(&signal, 0.5);
    EXPECT_LT(rig.engine.getTimecodeInput(0)->integratedPosition(), 0.0);
    EXPECT_EQ(rig.mode(0), 0);

    // The end of play: absolute goes relative.
    signal.jumpTo(gen2Media()[1].endOfPlay - 1000.0);
    rig.run(&signal, 2.0);
    EXPECT_TRUE(rig.engine.getTimecodeInput(0)->rescue());
    EXPECT_EQ(rig.mode(0), 1);

    // Timecode control off: every deck's pitch reset, allocation-free.
    for (int32_t d = 0; d < 4; ++d) setc(rig.engine, kDeckScratchPitch, d, F(2.0f));
    {
        // The inner scope limits the counting to this one block, leaving out the control writes
        // before it and the checks after it.
        TestSupport::AllocationCounter audio;
        rig.block(&signal, false);
        EXPECT_TRUE(audio.realTimeSafe());
    }
    for (int32_t d = 0; d < 4; ++d) EXPECT_EQ(fval(rig.engine, kDeckScratchPitch, d), 0.0f) << d;

    // No deck on a pair: not enabled.
    setc(rig.engine, kAssignDeckToScratchControl, 3, I(0));
    TimecodeSteps::enableInputs(rig.engine, true);
    EXPECT_FALSE(rig.engine.getTimecodeInput(3)->enabled());
    TimecodeSteps::enableInputs(rig.engine, false);
    EXPECT_FALSE(rig.engine.getTimecodeInput(0)->enabled());
}

TEST(TimecodeStepsAroundTheEngine, AFailedCalibrationSendsAbsoluteDecksToRelative)
{
    AppRig rig;
    TimecodeSteps::enableInputs(rig.engine, true);
    TestSupport::LegacyTimecodeSignal::Options o;
    o.sampleRate = kRate;
    o.startCode = 300000;
    o.steady = true; // no code: calibration is forced after 3 s
    TestSupport::LegacyTimecodeSignal signal(o);
    // 1722 blocks, just under 5 s, which leaves time after the forced calibration at 3 s. The
    // steps are called directly because block() accepts only the other signal type; the engine's
    // own update is left out.
    for (int32_t n = int32_t(5.0 * kRate / kBlock); n > 0; --n) {
        signal.render(rig.left, rig.right, kBlock);
        TimecodeSteps::beforeEngineBlock(rig.engine, rig.channels, 8, kBlock, kBlockMs, true);
        TimecodeSteps::afterEngineBlock(rig.engine);
    }
    ASSERT_TRUE(rig.engine.getTimecodeInput(0)->calibrationFailed());
    // Every deck went internal while the pair calibrated; set absolute
    // again, the next block makes them relative.
    for (int32_t d = 0; d < 4; ++d) setc(rig.engine, kPlaybackMode, d, I(0));
    signal.render(rig.left, rig.right, kBlock);
    TimecodeSteps::beforeEngineBlock(rig.engine, rig.channels, 8, kBlock, kBlockMs, true);
    TimecodeSteps::afterEngineBlock(rig.engine);
    EXPECT_EQ(rig.mode(0), 1);
    // The monitor control still reads 1 although calibration failed.
    EXPECT_EQ(ival(rig.engine, kScratchMonitorTimecodeOk, 0), 1);
    EXPECT_EQ(rig.mode(1), 1); // every pair hears the same signal
}

} // namespace
