// "Load Selected" while the deck load thread is held: the press on the GUI
// thread only posts the load, so the GUI tick goes on turning (commands,
// control passes, engine blocks) for as long as the load thread is stopped,
// and the deck takes the track once the thread goes on.

#include "tests/Base/App/AppDecksRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "Base/GUI/Browser/BrowserCommands.h"
#include "Base/GUI/Browser/BrowserFormBase.h"
#include "Base/GUI/Browser/SorvaneListControl.h"
#include "tests/support/HoldPoint.h"

namespace BrowserLoadSelectedHoldTest {

using namespace EngineControl;
using Clock = std::chrono::steady_clock;

struct BrowserLoadSelectedHeld : ::testing::Test {
    void SetUp() override
    {
        for (double hz : {220.0, 330.0, 440.0}) tracks.push_back(rig.storeSine(hz, 6.0));
        list = rig.activePlaylist(tracks);
        ASSERT_TRUE(list);
        page.setEngine(&rig.app);
        page.setList(list, nullptr, 4);
        form.setListPage(&page);
        form.setCurrentNodeKind(14);
        ASSERT_TRUE(form.ownsCommands());
    }
    void TearDown() override
    {
        hold.release();
        form.setListPage(nullptr);
        page.setList(nullptr, nullptr, 0);
    }
    // One turn of the program's GUI tick as far as the commands go.
    void tick()
    {
        rig.controls().runMacros();
        rig.controls().updateControls(ControlManager::kUIList);
        rig.controls().notifySinks(1, ControlChange::SinkFlag1);
        rig.controls().updateControls(ControlManager::kAudioList);
        rig.pumpGuiThread();
        rig.render(1);
    }
    uint32_t loadedKey(int32_t deck)
    {
        const SmartPtr<ContentEntry> entry = rig.mixer().getDeckTrackEntry(deck);
        return entry ? entry->getLocationId() : 0u;
    }
    void select(int32_t entry)
    {
        rig.world.manager->clearListSelection(list->getPath());
        rig.world.manager->setListSelection(list->getPath(), entry, true);
    }

    AppDecksTest::Rig rig;
    std::vector<SmartPtr<ContentEntryTrack>> tracks;
    SmartPtr<ContentList> list;
    SorvaneListControl page;
    BrowserFormBase form{&rig.app};
    // Long enough that a GUI thread waiting for the load would show as a
    // tick of seconds, short enough that such a fault ends the test.
    TestSupport::HoldPoint hold{std::chrono::seconds(20)};
};

TEST_F(BrowserLoadSelectedHeld, TheGuiTickKeepsTurningWhileTheLoadThreadIsHeldAndTheDeckLoadsOnceItGoesOn)
{
    select(2);
    rig.mixer().loadThread().post([this] { hold.holdHere(); });
    ASSERT_TRUE(hold.waitHeld(std::chrono::seconds(10))) << "the load thread never reached the hold point";

    // The press and the ticks after it, each timed on the GUI thread.
    Clock::duration longest{};
    const auto pressedAt = Clock::now();
    rig.control(BrowserCommands::kLoadSelected).setValue(0, ControlValue::fromInt(1), true);
    longest = Clock::now() - pressedAt;
    int ticks = 0;
    const auto until = Clock::now() + std::chrono::milliseconds(400);
    while (Clock::now() < until) {
        const auto before = Clock::now();
        tick();
        longest = std::max(longest, Clock::now() - before);
        ++ticks;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // A busy machine may stretch one turn; one waiting for the held load
    // thread would last until the hold's limit.
    EXPECT_LT(longest, std::chrono::seconds(2)) << "a GUI turn waited for the held load thread";
    EXPECT_GE(ticks, 20) << "the GUI tick stalled behind the load";
    EXPECT_EQ(loadedKey(0), 0u) << "the deck loaded while its load thread was held";
    EXPECT_EQ(rig.value(BrowserCommands::kLoadSelected, 0), 0.0) << "the press is taken back at once";

    hold.release();
    const auto end = Clock::now() + std::chrono::seconds(20);
    while (loadedKey(0) != tracks[2]->getLocationId() && Clock::now() < end) {
        tick();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(loadedKey(0), tracks[2]->getLocationId()) << "the posted load never ran";
    EXPECT_EQ(loadedKey(1), 0u);
}

} // namespace BrowserLoadSelectedHoldTest
