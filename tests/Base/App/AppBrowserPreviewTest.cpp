// The browser's preview player on the application's real engine (the Null
// device's blocks rendered by the test): "Preview Load Selected" through
// the application's command host loads the WAV into the preview deck,
// which plays it while deck A stays empty; the engine's report reaches the
// player; the same track again unloads the preview.

#include <gtest/gtest.h>

#include "Base/App/AppBrowserCommands.h"
#include "Base/GUI/Browser/BrowserPreviewPlayer.h"
#include "tests/Base/App/DeckLoadingRig.h"

namespace {

using namespace DeckLoadingTest;

TEST(AppBrowserPreview, ThePreviewDeckPlaysTheTrackAndDeckAStaysEmpty)
{
    Rig rig;
    const SmartPtr<ContentEntry> a = rig.wavTrack("a", 440.0);
    AppBrowserCommands host(*rig.app);
    BrowserPreviewPlayer player;
    player.attach(rig.app.get(), nullptr, &host, rig.app->getAppBaseSinks(), rig.collection);
    player.activate();

    ASSERT_TRUE(player.previewEntry(a));
    EXPECT_TRUE(player.isLoading());
    rig.drain();
    ASSERT_TRUE(rig.app->getPreviewEntry());
    EXPECT_EQ(rig.app->getPreviewEntry()->getLocationId(), a->getLocationId());
    ASSERT_TRUE(rig.playUntilAudible(rig.app->previewDeck()));
    EXPECT_FALSE(rig.app->isEntryOnDeck(a)) << "no playing deck took it";
    EXPECT_FALSE(rig.channel(0)->getTrackDeck()->getLoadedTrackEntry()) << "deck A is untouched";

    // The engine's report, stored off the form, shows on the tick.
    player.onTick();
    ASSERT_TRUE(player.currentEntry());
    EXPECT_EQ(player.currentEntry()->getLocationId(), a->getLocationId());
    EXPECT_FALSE(player.isLoading());

    ASSERT_TRUE(player.previewEntry(a));
    rig.drain();
    EXPECT_FALSE(rig.app->getPreviewEntry()) << "the same track again unloads the preview";
    player.detach();
}

} // namespace
