// The program started in full on an X server of the test's own honours the
// loading settings of its settings file: the options the load path reads,
// the process-wide switches, and the loop-detection size, which reaches
// every deck's player once the started program's GUI tick runs.

#include "Base/App/SorvaneAppLinux.h"
#include "Base/Audio/Mixer/Decks/TrackPlayer.h"
#include "Base/Audio/Mixer/Decks/TrackPlayerWithDB.h"
#include "Base/Audio/Mixer/MixerDeck.h"
#include "Base/Audio/Timecode/TimecodeInput.h"
#include "Base/Controls/MappedControlIds.h"
#include "Base/Settings/SettingsKeyRegistry.h"
#include "libs/uia/Events.h"
#include "tests/Base/App/OnXvfb/AppOnXvfbRig.h"
#include "tests/libs/uia/WindowProbe.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

// Starts as the real application does, except that the dialog installation step does nothing.
class QuietApp : public SorvaneAppLinux {
public:
    void installDialogs() override {}
};

// The start writes process-wide switches that outlive the application, so the fixture keeps their
// earlier values and puts them back for the tests that follow in the same process.
class StartSettingsOnXvfb : public AppOnXvfb::Fixture {
protected:
    void SetUp() override
    {
        initSettingsRegistry();
        AppOnXvfb::Fixture::SetUp();
    }
    void TearDown() override
    {
        // The base tear-down goes first because it deletes the application; the switches are
        // restored once nothing of it is left to write them again.
        AppOnXvfb::Fixture::TearDown();
        TrackPlayerWithDB::setJumpToLoadMarker(jump);
        timecodeSettings().dustDetect.store(dust);
    }
    bool start()
    {
        if (!connect() || !module.start()) return false;
        app = new QuietApp;
        // Set before the module receives the application, so the start already finds the null
        // device chosen.
        app->audioSettings().setDeviceName(u"Null audio device");
        return module.setApplication(app);
    }
    // Gives -1 both when the deck has no player and when the player has no value for the control,
    // so a caller polling for a size simply keeps waiting.
    int32_t playerAutoLoopSize(int32_t deck)
    {
        const std::shared_ptr<TrackPlayer> player = static_cast<MixerDeck*>(app->mixerDeck())->getChannelPlayer(deck);
        const std::optional<ControlValue> v =
            player ? player->controlValue(MappedCommand::kGlobalLoopAutoDetectSize) : std::nullopt;
        return v ? v->toInt() : -1;
    }

    // Read as the fixture is constructed, ahead of SetUp and the test body, hence before anything
    // here changes them.
    bool jump = TrackPlayerWithDB::jumpToLoadMarker();
    bool dust = timecodeSettings().dustDetect.load();
    QuietApp* app = nullptr;
};

} // namespace

TEST_F(StartSettingsOnXvfb, TheStartedProgramLoadsAsItsSettingsFileSays)
{
    {
        // The inner block closes the stream, and so flushes the file, before the program starts
        // and reads it.
        std::ofstream settings(root / "Sorvane Settings.qsi");
        settings << "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?>\n<HcyXML><SorvaneSettings>"
                    "<Entry Name=\"Version\" Type=\"1\" Value=\"3\"></Entry>\n"
                    "<Entry Name=\"Loading.Security.NoLoading\" Type=\"0\" Value=\"0\"></Entry>\n"
                    "<Entry Name=\"Loading.Reset.Mixer\" Type=\"0\" Value=\"1\"></Entry>\n"
                    "<Entry Name=\"Loading.Advanced.CueToMarker\" Type=\"0\" Value=\"1\"></Entry>\n"
                    "<Entry Name=\"Deck.DustDetect.Show\" Type=\"0\" Value=\"1\"></Entry>\n"
                    "<Entry Name=\"Transport.Loops.AutodetectSize\" Type=\"1\" Value=\"7\"></Entry>\n"
                    "</SorvaneSettings></HcyXML>\n";
    }
    // Both switches start off, so finding them on later proves that the file's "1" entries were
    // applied and not that an earlier value was left over.
    TrackPlayerWithDB::setJumpToLoadMarker(false);
    timecodeSettings().dustDetect.store(false);
    if (!start()) GTEST_SKIP() << "Xvfb unavailable";

    EXPECT_FALSE(app->loadingOptions().noLoadingIntoPlayingDeck);
    EXPECT_FALSE(app->playingDeckLock());
    EXPECT_TRUE(app->loadingOptions().resetMixer);
    EXPECT_TRUE(app->loadingOptions().cueToMarker);
    EXPECT_TRUE(TrackPlayerWithDB::jumpToLoadMarker());
    EXPECT_TRUE(timecodeSettings().dustDetect.load());

    // The start counts as complete only after this command.
    int32_t loaded = SorvaneApp::kCommandCollectionLoaded;
    app->handleEvent(Hcy::UIA::EventCommand, &loaded);
    ASSERT_TRUE(app->isStarted());
    // The size arrives with a later tick, so the loop is pumped until decks 0 and 3 both report 7.
    // The failure message prints deck 0 alone: a 7 there points to deck 3.
    EXPECT_TRUE(WindowTests::pumpUntil([&] { return playerAutoLoopSize(0) == 7 && playerAutoLoopSize(3) == 7; },
                                       std::chrono::seconds(20)))
        << playerAutoLoopSize(0);
}
