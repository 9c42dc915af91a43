// The loading settings as the running program applies them, end to end on
// the real engine: "Transport.Loops.AutodetectSize" reaches every deck's
// player through the global controllable, so a track no longer than the
// setting's seconds loads as one loop over its whole length and a longer one
// does not; and "Loading.Security.NoLoading" decides whether a playing deck
// takes a new track.

#include <gtest/gtest.h>

#include "Base/Controls/Controllable.h"
#include "Base/Controls/MappedControlIds.h"
#include "tests/Base/App/DeckLoadingRig.h"

namespace {

using namespace DeckLoadingTest;

// What the program's start does: the global controllable on the control
// table, the settings applied; then one pass of the GUI list, which spreads
// the global values to their owners.
void apply(Rig& rig)
{
    rig.app->applyLoadingSettings(*rig.app->getSettings());
    rig.pump();
}

std::optional<ControlValue> playerValue(Rig& rig, int32_t deck, int32_t command)
{
    return rig.player(deck).controlValue(command);
}

} // namespace

TEST(LoadingSettingsEndToEnd, ShortTracksLoopByTheAutodetectSizeTheSettingsGive)
{
    Rig rig;
    rig.app->connectGlobalControls();
    const SmartPtr<ContentEntry> shortTrack = rig.wavTrack("short", 440.0, 3.0);
    const SmartPtr<ContentEntry> longTrack = rig.wavTrack("long", 660.0, 8.0);

    // 5 seconds: the three-second track loops whole, the eight-second one
    // does not.
    rig.app->getSettings()->setValue("Transport.Loops.AutodetectSize", SettingValue(int32_t(5)), true);
    apply(rig);
    for (int32_t d = 0; d < 2; ++d) {
        ASSERT_TRUE(playerValue(rig, d, MappedCommand::kGlobalLoopAutoDetectSize)) << d;
        EXPECT_EQ(playerValue(rig, d, MappedCommand::kGlobalLoopAutoDetectSize)->toInt(), 5) << d;
    }
    ASSERT_TRUE(rig.app->loadDeckTrack(0, shortTrack, 0));
    ASSERT_TRUE(rig.app->loadDeckTrack(1, longTrack, 0));
    rig.drain();
    ASSERT_EQ(rig.loadedKey(0), shortTrack->getLocationId());
    ASSERT_EQ(rig.loadedKey(1), longTrack->getLocationId());
    EXPECT_TRUE(rig.player(0).isLoopEngaged());
    EXPECT_NEAR(rig.player(0).activeLoopLengthMs(), 3000.0, 1.0);
    EXPECT_FALSE(rig.player(1).isLoopEngaged());

    // 0 switches the detection off: the short track loads without a loop.
    rig.app->getSettings()->setValue("Transport.Loops.AutodetectSize", SettingValue(int32_t(0)), true);
    apply(rig);
    ASSERT_TRUE(rig.app->loadDeckTrack(0, longTrack, 0));
    rig.drain();
    ASSERT_TRUE(rig.app->loadDeckTrack(0, shortTrack, 0));
    rig.drain();
    ASSERT_EQ(rig.loadedKey(0), shortTrack->getLocationId());
    EXPECT_FALSE(rig.player(0).isLoopEngaged());
}

TEST(LoadingSettingsEndToEnd, APlayingDeckTakesANewTrackOnlyWhenTheSettingsAllowIt)
{
    Rig rig;
    rig.app->connectGlobalControls();
    const SmartPtr<ContentEntry> first = rig.wavTrack("first", 440.0);
    const SmartPtr<ContentEntry> second = rig.wavTrack("second", 660.0);
    rig.loadAndPlay(0, first);

    rig.setting("Loading.Security.NoLoading", true);
    apply(rig);
    EXPECT_FALSE(rig.app->loadDeckTrack(0, second, 0)) << "refused while the deck plays";
    rig.drain();
    EXPECT_EQ(rig.loadedKey(0), first->getLocationId());
    EXPECT_GT(rig.app->loadRefusedCountdown(0), 0);

    rig.setting("Loading.Security.NoLoading", false);
    apply(rig);
    ASSERT_TRUE(rig.app->loadDeckTrack(0, second, 0));
    rig.drain();
    EXPECT_EQ(rig.loadedKey(0), second->getLocationId());
}

// Applied settings make every main deck stop at the end of its track: Play
// goes out (what the quit's question looks at), the channel's transport
// stops, and
// the deck takes the next track even while "Loading.Security.NoLoading" is
// on. A short track that the settings loop whole plays on past its end.
TEST(LoadingSettingsEndToEnd, ADeckStopsAtTheEndOfItsTrackAndTakesTheNextOneUnlessItLoops)
{
    Rig rig;
    rig.app->connectGlobalControls();
    const SmartPtr<ContentEntry> shortTrack = rig.wavTrack("short", 440.0, 1.0);
    const SmartPtr<ContentEntry> next = rig.wavTrack("next", 660.0, 8.0);
    rig.setting("Loading.Security.NoLoading", true);
    rig.app->getSettings()->setValue("Transport.Loops.AutodetectSize", SettingValue(int32_t(0)), true);
    apply(rig);
    for (int32_t d = 0; d < rig.app->deckCount(); ++d)
        EXPECT_TRUE(rig.channel(d)->getTrackDeck()->stopAtEnd()) << d;

    rig.loadAndPlay(0, shortTrack);
    ASSERT_FALSE(rig.player(0).isLoopEngaged());
    const auto stopped = [&] {
        rig.pump();
        return rig.value(EngineControl::kDeckPlay, 0).toInt() == 0 && !rig.channel(0)->transport()->getControlFlag();
    };
    ASSERT_TRUE(rig.blocksUntil(stopped)) << "at " << rig.player(0).positionSeconds() << " s";
    EXPECT_GE(rig.player(0).positionSeconds(), 1.0);
    EXPECT_TRUE(rig.app->isLoadAllowed(0));
    ASSERT_TRUE(rig.app->loadDeckTrack(0, next, 0));
    rig.drain();
    EXPECT_EQ(rig.loadedKey(0), next->getLocationId());
    EXPECT_EQ(rig.app->loadRefusedCountdown(0), 0);

    // Looped whole, the short track never reaches its end.
    rig.app->getSettings()->setValue("Transport.Loops.AutodetectSize", SettingValue(int32_t(5)), true);
    apply(rig);
    rig.setting("Loading.Security.NoLoading", false);
    rig.loadAndPlay(1, shortTrack);
    ASSERT_TRUE(rig.player(1).isLoopEngaged());
    // Two seconds of blocks, twice round the loop: Play stays on.
    EXPECT_FALSE(rig.blocksUntil(
        [&] {
            rig.pump();
            return rig.value(EngineControl::kDeckPlay, 1).toInt() == 0;
        },
        int(2000.0 / kBlockMs)))
        << "a looping deck stopped";
    EXPECT_LT(rig.player(1).positionSeconds(), 1.1);
}
