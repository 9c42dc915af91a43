// The application's GUI tick: nothing before the start completed; the
// controller-input countdown; the refused-load indications; the pending
// loads; the battery on every 32nd tick; the audio, MIDI and recorder
// indicators; and a tick that, once its texts are cached, neither
// allocates nor waits.

#include "tests/Base/App/AppShellRig.h"

#include "Base/Audio/Mixer/Decks/MixerDeckChannel.h"
#include "Base/Audio/Mixer/Decks/TrackDeck.h"
#include "Base/Audio/Mixer/EngineControlIds.h"
#include "Base/Audio/Mixer/MixerDeck.h"
#include "Base/Controls/MappedControlIds.h"
#include "Base/Audio/Mixer/SorvaneAudio.h"
#include "Base/Controls/ControllerInputGate.h"
#include "Base/Database/ContentEntryTrack.h"
#include "Base/Settings/SettingValue.h"
#include "Base/Settings/SettingsStore.h"
#include "tests/support/AllocationCounter.h"

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
class AppTick : public AppShellTest::Rig {};

namespace {

void ticks(SorvaneApp& app, int32_t n)
{
    for (int32_t i = 0; i < n; ++i) app.onTick();
}

// The gate is process-wide: every test leaves it open.
struct GateOpenAfterwards {
    ~GateOpenAfterwards() { setControllerInputOpen(true); }
};

} // namespace

TEST_F(AppTick, ATickBeforeTheStartCompletedChangesNothing)
{
    GateOpenAfterwards gate;
    app->armLoadRefused(0);
    app->blockControllerInput();
    app->scheduleControllerInput();
    ticks(*app, 64);
    EXPECT_EQ(app->tickCount(), 0);
    EXPECT_EQ(app->loadRefusedCountdown(0), SorvaneApp::kLoadRefusedTicks);
    EXPECT_EQ(app->inputEnableCountdown(), SorvaneApp::kControllerInputDelayTicks);
    EXPECT_FALSE(isControllerInputOpen());
}

TEST_F(AppTick, ControllerInputReopensExactlyOnTheFiftiethTick)
{
    GateOpenAfterwards gate;
    app->setStarted(true);
    app->blockControllerInput();
    // No countdown armed: the tick never opens it.
    ticks(*app, 120);
    EXPECT_FALSE(isControllerInputOpen());

    app->scheduleControllerInput();
    ticks(*app, 49);
    EXPECT_FALSE(isControllerInputOpen());
    EXPECT_EQ(app->inputEnableCountdown(), 1);
    app->onTick();
    EXPECT_TRUE(isControllerInputOpen());
    EXPECT_EQ(app->inputEnableCountdown(), 0);

    // Nor does an idle countdown close or touch it.
    ticks(*app, 10);
    EXPECT_TRUE(isControllerInputOpen());
}

TEST_F(AppTick, ARefusedLoadEndsWhenItsDeckStopsElseAfterAHundredTicks)
{
    app->setStarted(true);
    // Deck 0 plays: its track deck's play switch, which "Deck Play" shows.
    app->restartEngine(44100, 128, 0);
    auto& mixer = static_cast<MixerDeck&>(*app->mixerDeck());
    auto& first = static_cast<MixerDeckChannel&>(*mixer.getChannel(0));
    // (No engine block runs here: the deck's handler would stop it, as it
    // has no track.)
    ASSERT_TRUE(first.getTrackDeck()->setControlValue(MappedCommand::kDeckPlay, ControlValue::fromInt(1)));
    Control* play = app->getControls()->control(EngineControl::kDeckPlay);
    ASSERT_NE(play, nullptr);
    ASSERT_EQ(play->currentValue(0).toInt(), 1);
    ASSERT_EQ(play->currentValue(1).toInt(), 0);
    app->armLoadRefused(0);
    app->armLoadRefused(1);
    app->armLoadRefused(4); // no such deck
    app->setLoadNextRequest(true);

    app->onTick();
    EXPECT_EQ(app->loadRefusedCountdown(1), 0) << "its deck does not play: ends on the next tick";
    EXPECT_FALSE(app->loadNextRequest());
    EXPECT_EQ(app->loadRefusedCountdown(0), 99);

    app->setLoadNextRequest(true);
    ticks(*app, 98);
    EXPECT_EQ(app->loadRefusedCountdown(0), 1);
    EXPECT_TRUE(app->loadNextRequest()) << "still waiting while the deck plays";
    app->onTick();
    EXPECT_EQ(app->loadRefusedCountdown(0), 0);
    EXPECT_FALSE(app->loadNextRequest()) << "the request lapses with the indication";
    EXPECT_EQ(app->loadRefusedCountdown(4), 0);

    app->armLoadRefused(2);
    app->clearLoadRefusedCountdown(2);
    EXPECT_EQ(app->loadRefusedCountdown(2), 0);
}

TEST_F(AppTick, PendingLoadsOfTheDecksAndThePreviewAreServedOnTheNextTick)
{
    const auto track = [] {
        auto* t = new ContentEntryTrack(nullptr, nullptr, Hcy::GP::FileName());
        t->addRef(true);
        return t;
    };
    ContentEntryTrack* deck = track();
    ContentEntryTrack* preview = track();
    app->setPendingLoad(2, deck);
    app->setPendingLoad(app->previewDeck(), preview);
    app->onTick();
    EXPECT_TRUE(app->hasPendingLoad(2)) << "not before the start completed";
    app->setStarted(true);
    app->onTick();
    EXPECT_FALSE(app->hasPendingLoad(2));
    EXPECT_FALSE(app->hasPendingLoad(app->previewDeck()));
    EXPECT_EQ(deck->getRefCount(), 1) << "the waiting reference was let go";
    EXPECT_EQ(preview->getRefCount(), 1);
    deck->release();
    preview->release();
}

namespace {

void writeLine(const fs::path& file, const std::string& text)
{
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text << "\n";
}

} // namespace

// On mains power the meter reads 1.0 whatever the charge; "Charger
// Connected" is set exactly when no mains power is reported.
TEST_F(AppTick, TheBatteryIsPublishedOnEveryThirtySecondTick)
{
    const struct {
        const char* name;
        bool battery;
        const char* mains; // null: no mains supply listed
        float level;
        int32_t charger;
    } cases[] = {
        {"on mains", true, "1", 1.0f, 0},
        {"on battery", true, "0", 0.4f, 1},
        {"no supply at all", false, nullptr, 1.0f, 1},
    };
    app->setStarted(true);
    Control* meter = app->getControls()->control(SorvaneApp::kBatteryMeterControl);
    Control* charger = app->getControls()->control(SorvaneApp::kChargerConnectedControl);
    ASSERT_TRUE(meter && charger);
    int32_t n = 0;
    for (const auto& c : cases) {
        const fs::path root = dir.path() / ("power" + std::to_string(n++));
        fs::create_directories(root);
        if (c.battery) {
            writeLine(root / "BAT0" / "type", "Battery");
            writeLine(root / "BAT0" / "capacity", "40");
        }
        if (c.mains) {
            writeLine(root / "AC" / "type", "Mains");
            writeLine(root / "AC" / "online", c.mains);
        }
        app->setPowerSupplyRoot(root.string());
        meter->setValue(0, ControlValue::fromFloat(0.25f), true);
        charger->setValue(0, ControlValue::fromInt(c.charger ? 0 : 1), true);
        while ((app->tickCount() + 1) % 32 != 0) app->onTick();
        EXPECT_FLOAT_EQ(float(meter->currentValue(0).toDouble()), 0.25f) << c.name << ": only every 32nd tick";
        app->onTick();
        EXPECT_FLOAT_EQ(float(meter->currentValue(0).toDouble()), c.level) << c.name;
        EXPECT_EQ(charger->currentValue(0).toInt(), c.charger) << c.name;
    }
}

TEST_F(AppTick, TheAudioLedTellsTheBuiltInDeviceApartAndTheMidiLedFollowsInput)
{
    app->setStarted(true);
    app->audioSettings().setDriverName(u"Null");
    app->audioSettings().setDeviceName(u"Null audio device");
    app->createAudio();
    SorvaneAudio& audio = *app->getAudio();
    SettingsStore& settings = *app->getSettings();
    const auto led = [&] {
        app->onTick();
        return value(SorvaneApp::kAudioLedControl);
    };
    EXPECT_EQ(led(), 0) << "no device running";
    ASSERT_TRUE(audio.openAudioDevice());
    EXPECT_EQ(led(), 1) << "no built-in device named";
    ASSERT_TRUE(settings.setValue(SorvaneApp::kBuiltInDeviceSetting, SettingValue(u"Null audio device")));
    EXPECT_EQ(led(), 2);
    // Ordinal: a name that differs in case is another device.
    ASSERT_TRUE(settings.setValue(SorvaneApp::kBuiltInDeviceSetting, SettingValue(u"null audio device")));
    EXPECT_EQ(led(), 1);
    ASSERT_TRUE(settings.setValue(SorvaneApp::kBuiltInDeviceSetting, SettingValue(u"Null audio device")));
    EXPECT_EQ(led(), 2);

    EXPECT_EQ(value(SorvaneApp::kMidiActivityLedControl), 0);
    audio.noteInputActivity();
    app->onTick();
    EXPECT_EQ(value(SorvaneApp::kMidiActivityLedControl), 1);
    EXPECT_EQ(value(SorvaneApp::kRecorderLedControl), 0) << "nothing records";

    // With its texts cached a tick neither allocates nor waits for a lock
    // (the battery's tick, which reads files, aside).
    while ((app->tickCount() + 1) % 32 == 0) app->onTick();
    {
        TestSupport::AllocationCounter counter;
        app->onTick();
        EXPECT_TRUE(counter.realTimeSafe());
    }

    audio.stopAudioDevice();
    EXPECT_EQ(led(), 0);
    audio.stopInterface();
}
