// The application interface's own answers: the beat-grid offsets, the
// rendered time, the timecode mode a seek leaves, the audio device opened
// again, the file-type switches, the mixer mode, and the layouts menu
// following "Select Layout".

#include "tests/Base/App/AppDecksRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "Base/Controls/ControlInterface.h"
#include "Base/GUI/Layouts/LayoutManager.h"
#include "Base/Settings/SettingsKeyRegistry.h"
#include "Base/Settings/SettingValue.h"
#include "Base/Settings/SettingsStore.h"
#include "Base/App/MainMenu.h"
#include "libs/uia/Menu.h"

namespace {

using namespace EngineControl;
using AppDecksTest::Rig;

} // namespace

TEST(AppBeatGrid, OffsetsToTheNextBeatAndToTheNextClockTick)
{
    const struct {
        double beats, bpm;
        uint32_t rate;
        int32_t frames;
        int32_t toBeat, toTick;
    } cases[] = {
        {2.3, 60.0, 1000, 0, 700, 33},  // 0.7 beat = 700 frames; 700 mod 41.67
        {2.0, 60.0, 1000, 0, 0, 0},     // on the beat
        {2.3, 0.0, 1000, 0, -1, -1},    // no tempo
        {0.25, 120.0, 44100, 0, 16537, 0},  // a quarter beat is six whole ticks
        // The MIDI output's latency moves the position back.
        {2.0, 60.0, 1000, -100, 900, 25},
        // Far into the set: still within one period.
        {100000.5, 120.0, 48000, 0, 12000, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.beats << " beats at " << c.bpm << " BPM, " << c.frames << " frames");
        EXPECT_EQ(SorvaneApp::computeBeatOffset(c.beats, c.bpm, c.rate, c.frames), c.toBeat);
        EXPECT_EQ(SorvaneApp::computeBeatPhaseFrames(c.beats, c.bpm, c.rate, c.frames), c.toTick);
    }
    // A tempo that is no number has no offset (its cast would be undefined).
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(SorvaneApp::computeBeatOffset(1.0, nan, 44100, 0), -1);
    EXPECT_EQ(SorvaneApp::computeBeatPhaseFrames(nan, 120.0, 44100, 0), -1);
}

TEST(AppRenderedTime, FramesCountAtFortyFourPointOneKilohertz)
{
    EXPECT_EQ(SorvaneApp::renderedMilliseconds(44100), 1000);
    EXPECT_EQ(SorvaneApp::renderedMilliseconds(441), 10);
    EXPECT_EQ(SorvaneApp::renderedMilliseconds(0), 0);
    EXPECT_EQ(SorvaneApp::renderedMilliseconds(440), 9);
    // An hour's frames, beyond a float's whole numbers.
    EXPECT_EQ(SorvaneApp::renderedMilliseconds(44100u * 3600u), 3600000);

    // The blocks the off-device render makes count; those it skips while
    // a deck loads do not.
    Rig rig;
    EXPECT_EQ(rig.app.getRenderedMilliseconds(), 0);
    rig.render(345); // 44160 frames
    EXPECT_EQ(rig.app.getRenderedMilliseconds(), 1001);
    const SmartPtr<ContentEntryTrack> track = rig.storeSine(440.0, 1.0);
    rig.mixer().loadThread().post([] { std::this_thread::sleep_for(std::chrono::milliseconds(50)); });
    ASSERT_TRUE(rig.mixer().loadIntoDeck(0, track.get()));
    rig.render(1);
    EXPECT_EQ(rig.block.frames(), 0u) << "a deck is loading";
    EXPECT_EQ(rig.app.getRenderedMilliseconds(), 1001);
    rig.drainLoadThread();
}

TEST(AppTimecodeMode, ASeekMovesOnlyAnAbsoluteDeckToRelative)
{
    Rig rig;
    Control& mode = rig.control(kPlaybackMode);
    const struct {
        int32_t before;
        bool keepMark;
        int32_t after;
        bool dispatched;
    } cases[] = {
        {0, false, 1, false},
        {0, true, 1, true},
        {1, false, 1, false},
        {2, false, 2, false},
        {2, true, 2, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.before << (c.keepMark ? ", mark kept" : ""));
        // The mode as a dispatched change left it.
        mode.setValue(1, ControlValue::fromInt(c.before), true);
        mode.clearChangedBits(1, ControlChange::Dispatch);
        ASSERT_EQ(mode.currentValue(1).toInt(), c.before);
        rig.app.switchToRelativeMode(1, c.keepMark);
        EXPECT_EQ(mode.currentValue(1).toInt(), c.after);
        EXPECT_EQ(mode.testChanged(1, ControlChange::Dispatch), c.dispatched);
        // Deck 0 is left as it is.
        EXPECT_EQ(mode.currentValue(0).toInt(), 2);
    }
}

TEST(AppTimecodeMode, ADeckSeekMovesItsOwnDeckFromAbsoluteToRelativeWithTheChangeMarkKept)
{
    Rig rig;
    ASSERT_TRUE(rig.load(1, rig.storeSine(440.0, 4.0)));
    TrackPlayer& player = *rig.app.getDeckChannel(1)->getTrackDeck()->getPlayer();
    Control& mode = rig.control(kPlaybackMode);
    const struct {
        const char* name;
        std::function<void(TrackPlayer&)> seek;
    } seeks[] = {
        {"seek", [](TrackPlayer& p) { p.seekSeconds(1.0, true, false); }},
        {"seek by fraction", [](TrackPlayer& p) { p.seekToFraction(0.5); }},
        {"relative seek", [](TrackPlayer& p) { p.seekRelative(0.25, false); }},
        {"jump to the cue", [](TrackPlayer& p) { p.jumpToActiveCue(false); }},
    };
    const struct {
        int32_t before, after;
        bool dispatched;
    } modes[] = {
        {0, 1, true},   // absolute: relative, and the mode's handlers see it
        {1, 1, false},  // relative stays
        {2, 2, false},  // internal stays
    };
    for (const auto& s : seeks) {
        for (const auto& m : modes) {
            SCOPED_TRACE(testing::Message() << s.name << " in mode " << m.before);
            // Both decks as a dispatched change left them; deck 0 absolute.
            for (const int32_t deck : {0, 1}) {
                mode.setValue(deck, ControlValue::fromInt(deck == 1 ? m.before : 0), true);
                mode.clearChangedBits(deck, ControlChange::Dispatch);
            }
            s.seek(player);
            EXPECT_EQ(mode.currentValue(1).toInt(), m.after);
            EXPECT_EQ(mode.testChanged(1, ControlChange::Dispatch), m.dispatched);
            // The other deck's record still matches its track.
            EXPECT_EQ(mode.currentValue(0).toInt(), 0);
            EXPECT_FALSE(mode.testChanged(0, ControlChange::Dispatch));
        }
    }
}

TEST(AppAudioDevice, RestartOpensTheConfiguredDeviceAgainOnlyOnceStarted)
{
    Rig rig;
    ASSERT_TRUE(rig.audio->startInterface());
    rig.app.audioSettings().setDeviceName(u"Null audio device");
    rig.app.audioSettings().setSampleRate(44100);
    EXPECT_FALSE(rig.app.restartAudioDevice()) << "the start has not completed";
    EXPECT_FALSE(rig.audio->isDeviceRunning());
    rig.app.setStarted(true);
    EXPECT_TRUE(rig.app.restartAudioDevice());
    EXPECT_TRUE(rig.audio->isDeviceRunning());
    // A running device is stopped first, then opened again.
    EXPECT_TRUE(rig.app.restartAudioDevice());
    EXPECT_TRUE(rig.audio->isDeviceRunning());
    // A device that is not there cannot be opened.
    rig.app.audioSettings().setDeviceName(u"No such device");
    EXPECT_FALSE(rig.app.restartAudioDevice());
    EXPECT_FALSE(rig.audio->isDeviceRunning());
    rig.audio->stopInterface();
}

TEST(AppInterfaceAnswers, FileTypeSwitchesMixerModeAndWhatExistsBeforeTheStart)
{
    Rig rig;
    SorvaneApp& app = rig.app;
    EXPECT_TRUE(app.getFileTypeFlag(0));
    EXPECT_TRUE(app.getFileTypeFlag(1));
    for (int32_t i = 2; i <= 9; ++i) EXPECT_FALSE(app.getFileTypeFlag(i)) << i;
    EXPECT_FALSE(app.getFileTypeFlag(10));
    EXPECT_FALSE(app.getFileTypeFlag(-1));
    app.setFileTypeFlag(10, true);
    EXPECT_FALSE(app.getFileTypeFlag(10));
    app.setFileTypeFlag(9, true);
    EXPECT_TRUE(app.getFileTypeFlag(9));

    EXPECT_TRUE(app.isEngineReady());
    EXPECT_EQ(app.getMainWindowElement(), nullptr) << "no main window yet";

    app.setMixerMode(true);
    EXPECT_TRUE(app.getMixerMode());
    EXPECT_EQ(rig.value(kMixerMode), 1.0);
    app.setMixerMode(false);
    EXPECT_FALSE(app.getMixerMode());
}

TEST(AppLayoutsMenu, SelectLayoutChecksExactlyItsItem)
{
    initSettingsRegistry();
    Rig rig;
    SorvaneApp& app = rig.app;
    app.buildMenuBar();
    LayoutManager* layouts = LayoutManager::create(Hcy::GP::FileName(u"/l"), Hcy::GP::FileName(u"/f"));
    layouts->addSink(app.mainMenu());
    SettingsStore store;
    store.setValue(LayoutManager::kVersionKey, SettingValue(int32_t(1)), true);
    store.setValue(LayoutManager::kUserLayoutsKey,
                   SettingValue(std::vector<Hcy::GP::String>{u"Club 0 0", u"Home 1 0", u"Radio 2 0", u"Bar 3 0"}), true);
    layouts->loadFromSettings(store);
    const Hcy::UIA::HMenu& menu = app.mainMenu()->layoutsMenu();
    ASSERT_EQ(menu.getItemCount(), 4);

    // The layouts' controls register "Select Layout"; here the test does.
    Control* select = rig.controls().control(SorvaneApp::kSelectLayoutControl);
    if (!select)
        select = rig.controls().addControl(ControlManager::kUIList, u"Select Layout", SorvaneApp::kSelectLayoutControl, 1,
                                           3, ControlValue::fromInt(0), ControlValue::fromInt(15), ControlValue::fromInt(0));
    ASSERT_NE(select, nullptr);
    app.onControlChanged(*select, 0, ControlValue::fromInt(2));
    for (int32_t i = 0; i < 4; ++i)
        EXPECT_EQ((menu.getItemFlags(i) & Hcy::UIA::MenuItemChecked) != 0, i == 2) << i;
    // Another control changes nothing.
    app.onControlChanged(rig.control(kXFader), 0, ControlValue::fromInt(0));
    EXPECT_NE(menu.getItemFlags(2) & Hcy::UIA::MenuItemChecked, 0u);
    // A layout removed takes its item.
    layouts->deleteLayout(u"Home");
    EXPECT_EQ(menu.getItemCount(), 3);
    layouts->removeSink(app.mainMenu());
    LayoutManager::destroyInstance();
}
