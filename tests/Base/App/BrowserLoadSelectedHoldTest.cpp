// "Load Selected" while the deck load thread is held: the press on the GUI
// thread only posts the load, so the GUI tick goes on turning (commands,
// control passes, engine blocks) for as long as the load thread is stopped,
// and the deck takes the track once the thread goes on.

#include "tests/Base/App/AppDecksRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "Base/Database/ContentListAccessorBase.h"
#include "Base/GUI/Browser/BrowserCommands.h"
#include "Base/GUI/Browser/BrowserEngine.h"
#include "Base/GUI/Browser/BrowserForm.h"
#include "Base/GUI/Browser/SorvaneListControl.h"
#include "Base/GUI/Controls/SplitterControl.h"
#include "tests/Base/GUI/Browser/BrowserFormsTestSupport.h"
#include "tests/support/HoldPoint.h"

namespace BrowserLoadSelectedHoldTest {

using namespace EngineControl;
using Clock = std::chrono::steady_clock;

// The program's browser form, built from the program's resources, on the
// application of the rig: its list page shows the playlist, and its own
// dispatcher takes the press.
class RigBrowserEngine : public BrowserEngine {
public:
    explicit RigBrowserEngine(AppDecksTest::Rig& rig) : rig(rig), accessor(new ContentListAccessorBase(&rig.app)) {}
    IAppBase* browserAppBase() override { return &rig.app; }
    ControlManager* browserControls() override { return &rig.controls(); }
    SmartPtr<ContentCollectionMgr> browserCollection() override { return rig.world.manager; }
    ContentListAccessorBase* browserListAccessor() override { return accessor.get(); }
    SettingsStore* browserSettings() override { return nullptr; }
    CallbackSink* browserEngineSinks() override { return nullptr; }
    LayoutManager* browserLayouts() override { return nullptr; }

    AppDecksTest::Rig& rig;
    RefPtr<ContentListAccessorBase> accessor;
};

struct BrowserFormLoadSelectedHeld : ::testing::Test {
    void SetUp() override
    {
        ASSERT_TRUE(toolkit.started);
        Hcy::TKL::registerControlTypeByFunction(&Hcy::TKL::TabSubFormControl::registeredTypeName,
                                                &Hcy::TKL::TabSubFormControl::create);
        Hcy::TKL::registerControlTypeByFunction(&SplitterControl::registeredTypeName, &SplitterControl::create);
        for (double hz : {220.0, 330.0, 440.0}) tracks.push_back(rig.storeSine(hz, 6.0));
        list = rig.activePlaylist(tracks);
        ASSERT_TRUE(list);
        form = std::make_unique<BrowserForm>(&engine);
        ASSERT_TRUE(form->build(&toolkit.resources));
        form->setSize(Hcy::TKL::Size{1018, 300});
        form->onCollectionLoaded();
        form->selectNode(u"$PLAYLIST\x07" u"Set", 14, true);
        ASSERT_EQ(form->currentList(), list) << "the form shows the playlist";
        ASSERT_TRUE(form->ownsCommands());
    }
    void TearDown() override
    {
        hold.release();
        if (form) form->onQuit();
        form.reset();
    }
    // One turn of the program's GUI tick: the commands, the control
    // passes, the browser form's own tick, an engine block.
    void tick()
    {
        rig.commandPass();
        form->tick();
        rig.render(1);
    }
    uint32_t loadedKey(int32_t deck)
    {
        const SmartPtr<ContentEntry> entry = rig.mixer().getDeckTrackEntry(deck);
        return entry ? entry->getLocationId() : 0u;
    }

    BrowserFormsTest::Toolkit toolkit;
    AppDecksTest::Rig rig;
    RigBrowserEngine engine{rig};
    std::vector<SmartPtr<ContentEntryTrack>> tracks;
    SmartPtr<ContentList> list;
    std::unique_ptr<BrowserForm> form;
    TestSupport::HoldPoint hold{std::chrono::seconds(20)};
};

TEST_F(BrowserFormLoadSelectedHeld, TheProgramsBrowserFormKeepsTheGuiTickTurningWhileTheLoadThreadIsHeld)
{
    rig.world.manager->clearListSelection(list->getPath());
    rig.world.manager->setListSelection(list->getPath(), 1, true);
    tick();
    rig.mixer().loadThread().post([this] { hold.holdHere(); });
    ASSERT_TRUE(hold.waitHeld(std::chrono::seconds(10))) << "the load thread never reached the hold point";

    const auto pressedAt = Clock::now();
    rig.control(BrowserCommands::kLoadSelected).setValue(0, ControlValue::fromInt(1), true);
    Clock::duration longest = Clock::now() - pressedAt;
    int ticks = 0;
    const auto until = Clock::now() + std::chrono::milliseconds(400);
    while (Clock::now() < until) {
        const auto before = Clock::now();
        tick();
        longest = std::max(longest, Clock::now() - before);
        ++ticks;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_LT(longest, std::chrono::seconds(2)) << "a GUI turn waited for the held load thread";
    EXPECT_GE(ticks, 20) << "the GUI tick stalled behind the load";
    EXPECT_EQ(loadedKey(0), 0u) << "the deck loaded while its load thread was held";
    EXPECT_EQ(rig.value(BrowserCommands::kLoadSelected, 0), 0.0) << "the press is taken back at once";

    hold.release();
    const auto end = Clock::now() + std::chrono::seconds(20);
    while (loadedKey(0) != tracks[1]->getLocationId() && Clock::now() < end) {
        tick();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(loadedKey(0), tracks[1]->getLocationId()) << "the posted load never ran";
    EXPECT_EQ(loadedKey(1), 0u);
}

} // namespace BrowserLoadSelectedHoldTest
