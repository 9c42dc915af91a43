// "Load Next", "Forced Load Next" and "Load Prev" as the application
// handles them, with and without cruise mode, on its own mixer deck with a
// playlist of real tracks; and the preview player's forced unload.

#include "tests/Base/App/AppDecksRig.h"

#include <gtest/gtest.h>

#include "Base/App/AppBrowserCommands.h"
#include "Base/App/AppControls.h"
#include "Base/App/CruiseMode.h"

namespace {

using namespace EngineControl;

struct LoadCommands : ::testing::Test {
    void SetUp() override
    {
        for (double hz : {220.0, 330.0, 440.0}) tracks.push_back(rig.storeSine(hz, 6.0));
        list = rig.activePlaylist(tracks);
        ASSERT_TRUE(list);
    }
    // The command set as a button does, its handler run, its load done.
    void press(int32_t id, int32_t deck)
    {
        rig.setInt(id, deck, 1);
        rig.controls().updateControls(ControlManager::kUIList);
        rig.drainLoadThread();
        rig.render(1);
    }
    uint32_t loadedKey(int32_t deck)
    {
        const SmartPtr<ContentEntry> entry = rig.mixer().getDeckTrackEntry(deck);
        return entry ? entry->getLocationId() : 0u;
    }
    uint32_t key(size_t track) { return tracks[track]->getLocationId(); }

    AppDecksTest::Rig rig;
    std::vector<SmartPtr<ContentEntryTrack>> tracks;
    SmartPtr<ContentList> list;
};

} // namespace

TEST_F(LoadCommands, LoadNextAndForcedLoadNextWalkTheListAndLoadPrevGoesBack)
{
    press(SorvaneApp::kLoadNextControl, 0);
    EXPECT_EQ(loadedKey(0), key(0));
    press(kForcedLoadNext, 2);
    EXPECT_EQ(loadedKey(2), key(1));
    press(SorvaneApp::kLoadNextControl, 2);
    EXPECT_EQ(loadedKey(2), key(2));
    press(SorvaneApp::kLoadPrevControl, 2);
    EXPECT_EQ(loadedKey(2), key(1));
}

// "Load Selected" from a search that shows rows 2 and 0, then "Load Next":
// the next track is the search's next row, and past its last row nothing
// else loads (the row the search hides is never reached).
TEST_F(LoadCommands, LoadNextAfterALoadFromASearchStaysInsideTheSearch)
{
    AppBrowserCommands browser(rig.app);
    const std::vector<int32_t> shown = {2, 0};
    ASSERT_TRUE(browser.loadFromListAccessor(0, list, &shown, 0));
    rig.drainLoadThread();
    rig.render(1);
    EXPECT_EQ(loadedKey(0), key(2));
    press(SorvaneApp::kLoadNextControl, 0);
    EXPECT_EQ(loadedKey(0), key(0));
    press(SorvaneApp::kLoadNextControl, 0);
    EXPECT_EQ(loadedKey(0), key(0)) << "the row the search hides was loaded";
}

TEST_F(LoadCommands, ALoadingDeckTakesNoFurtherLoad)
{
    int loads = 0;
    const auto count = [&](int32_t) { return ++loads > 0; };
    std::promise<void> gate;
    std::shared_future<void> open = gate.get_future().share();
    rig.mixer().loadThread().post([open] { open.wait(); });
    ASSERT_TRUE(rig.mixer().loadIntoDeck(1, tracks[0].get()));
    ASSERT_TRUE(rig.mixer().isLoading(1));
    rig.app.cruiseMode().onLoadNext(1, count);
    rig.app.cruiseMode().onLoadPrev(1, count);
    EXPECT_EQ(loads, 0);
    gate.set_value();
    rig.drainLoadThread();
    rig.app.cruiseMode().onLoadNext(1, count);
    rig.app.cruiseMode().onLoadPrev(1, count);
    EXPECT_EQ(loads, 2);
}

TEST_F(LoadCommands, InCruiseModeTheCurrentDeckFadesAndTheEndOfTheListEndsCruiseMode)
{
    press(SorvaneApp::kLoadNextControl, 0);
    rig.play(0, true);
    rig.setInt(AppControls::kCruiseMode, 0, 1);
    rig.controls().updateControls(ControlManager::kUIList);
    ASSERT_EQ(rig.app.getCruiseMode(), 1);
    ASSERT_EQ(rig.app.getCruiseDeck(), 0);
    // The start asks the empty partner for the next track ("Forced Load
    // Next"), which the next GUI pass loads.
    rig.render(1);
    rig.controls().updateControls(ControlManager::kUIList);
    rig.drainLoadThread();
    EXPECT_EQ(loadedKey(1), key(1));

    // "Load Prev" on the current deck is ignored; "Load Next" there fades.
    press(SorvaneApp::kLoadPrevControl, 0);
    EXPECT_EQ(loadedKey(0), key(0));
    press(SorvaneApp::kLoadNextControl, 0);
    EXPECT_EQ(loadedKey(0), key(0));
    EXPECT_EQ(rig.app.cruiseMode().fade(), CruiseMode::ForcedFade);

    // The partner loads on; once the list is over cruise mode ends.
    press(SorvaneApp::kLoadNextControl, 1);
    EXPECT_EQ(loadedKey(1), key(2));
    EXPECT_EQ(rig.app.getCruiseMode(), 1);
    press(SorvaneApp::kLoadNextControl, 1);
    EXPECT_EQ(loadedKey(1), key(2));
    EXPECT_EQ(rig.value(AppControls::kCruiseMode), 0.0);
    rig.controls().updateControls(ControlManager::kUIList);
    EXPECT_EQ(rig.app.getCruiseMode(), 0);
}

TEST_F(LoadCommands, ThePreviewIsUnloadedEvenWhilePlaying)
{
    ASSERT_TRUE(rig.app.loadPreview(tracks[0]));
    rig.drainLoadThread();
    rig.render(2);
    MixerDeckChannel* preview = rig.app.getDeckChannel(rig.app.previewDeck());
    ASSERT_NE(preview, nullptr);
    ASSERT_TRUE(preview->queryActiveDeck());
    EXPECT_TRUE(rig.app.unloadPreviewDeck());
    rig.drainLoadThread();
    EXPECT_FALSE(preview->queryActiveDeck());
}
