// "Load Loop Play" and the control links on the application's controls.
//
// The command runs on the engine as the program builds it: the mixer deck
// with collection-linked track players, click tracks written here as WAV
// files and loaded by the mixer deck's load thread. The browser is not part
// of these tests: its "Load Selected" is a trigger that loads the track the
// test selected, as the browser loads its selection. The GUI tick is its
// control step as the application's tick runs it (the macros, then the GUI
// list's pass), with engine blocks in between.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Base/App/AppControls.h"
#include "Base/App/ControlLinks.h"
#include "Base/App/LoadLoopPlay.h"
#include "tests/Base/App/AppControlsRig.h"
#include "tests/Base/Audio/Mixer/EngineHandlersRig.h"
#include "tests/support/LogCapture.h"

namespace {

using namespace LoadLoopPlay;

ControlValue I(int32_t v) { return ControlValue::fromInt(v); }

// The engine rig with the application's controls and a browser that loads
// the selected track into the deck whose "Load Selected" fired.
struct LoadLoopPlayRig : EngineHandlersTest::EngineRig {
    LoadLoopPlayRig()
    {
        controls().addControl(ControlManager::kUIList, u"Load Selected", kLoadSelected, 4, 1, I(0), I(1), I(0),
                              [this](int32_t deck, const ControlValue&) {
                                  loads.push_back(deck);
                                  if (selected) this->deck().loadIntoDeck(deck, selected.get());
                              });
        app.registerControls();
    }
    ~LoadLoopPlayRig() { selected.reset(); }

    // One GUI tick's control step, then the engine blocks of a 20 ms tick.
    void tick()
    {
        controls().runMacros();
        guiTick();
        blocks(7);
    }
    void press(int32_t deck) { set(kCommand, deck, I(1)); }
    int32_t state(int32_t deck) { return ival(kState, deck); }

    AppControls app{engine, {}};
    SmartPtr<ContentEntryTrack> selected;
    std::vector<int32_t> loads; // the decks "Load Selected" fired for
};

} // namespace

TEST(LoadLoopPlay, LoadsWaitsForTheDeckThenSetsALoopAndPlaysOnThatDeckOnly)
{
    LoadLoopPlayRig rig;
    rig.selected = rig.storeTrack({});
    rig.tick();
    ASSERT_EQ(rig.state(1), kIdle);

    rig.press(1);
    // The press is dispatched by this tick's pass; the program runs from the
    // next tick.
    rig.tick();
    EXPECT_TRUE(rig.loads.empty());
    rig.tick();
    // Steps 0-3: the load asked for, the deck marked waiting, then a wait.
    EXPECT_EQ(rig.loads, std::vector<int32_t>{1});
    rig.drainLoadThread();
    ASSERT_TRUE(rig.player(1).hasStream());
    // The deck reported the load.
    EXPECT_EQ(rig.state(1), kLoaded);
    EXPECT_EQ(rig.ival(kDeckPlay, 1), 0);

    // The tick that sees the report only waits one tick more.
    rig.tick();
    EXPECT_EQ(rig.ival(kDeckPlay, 1), 0);
    EXPECT_EQ(rig.state(1), kLoaded);
    EXPECT_FALSE(rig.player(1).isLoopEngaged());
    rig.tick();
    // Steps 6-8: loop, play, back to idle.
    EXPECT_EQ(rig.state(1), kIdle);
    EXPECT_EQ(rig.ival(kDeckPlay, 1), 1);
    rig.blocks(40);
    EXPECT_TRUE(rig.player(1).isLoopEngaged());
    EXPECT_GT(rig.position(1), 0.05);

    // Deck A was never touched.
    EXPECT_EQ(rig.loads, std::vector<int32_t>{1});
    EXPECT_EQ(rig.state(0), kIdle);
    EXPECT_EQ(rig.ival(kDeckPlay, 0), 0);
    EXPECT_FALSE(rig.player(0).hasStream());

    // The program has ended: the deck's state stays where the user puts it.
    rig.set(kState, 1, I(kLoaded));
    rig.set(kDeckPlay, 1, I(0));
    for (int i = 0; i < 5; ++i) rig.tick();
    EXPECT_EQ(rig.ival(kDeckPlay, 1), 0);
    EXPECT_EQ(rig.state(1), kLoaded);
    EXPECT_EQ(rig.loads.size(), 1u);
}

TEST(LoadLoopPlay, ADeckThatNeverReportsKeepsItsChannelWaitingUntilTheCommandStartsOverWithASecondLoad)
{
    LoadLoopPlayRig rig;
    // A track whose file is gone by the time the deck opens it: the load
    // fails and the deck never reports.
    const SmartPtr<ContentEntryTrack> good = rig.storeTrack({});
    rig.selected = rig.storeTrack({});
    std::filesystem::remove(rig.dir.path() / "track2.wav");
    rig.tick();

    rig.press(2);
    rig.tick();
    rig.tick();
    rig.drainLoadThread();
    EXPECT_FALSE(rig.player(2).hasStream());
    for (int i = 0; i < 60; ++i) rig.tick();
    EXPECT_EQ(rig.state(2), kWaiting);
    EXPECT_EQ(rig.ival(kDeckPlay, 2), 0);
    EXPECT_EQ(rig.loads, std::vector<int32_t>{2}); // the wait only tests

    // Pressed again while waiting: from step 0, a second load.
    rig.selected = good;
    rig.press(2);
    rig.tick();
    rig.tick();
    EXPECT_EQ(rig.loads, (std::vector<int32_t>{2, 2}));
    rig.drainLoadThread();
    ASSERT_TRUE(rig.player(2).hasStream());
    rig.tick();
    rig.tick();
    EXPECT_EQ(rig.state(2), kIdle);
    EXPECT_EQ(rig.ival(kDeckPlay, 2), 1);
    rig.blocks(40);
    EXPECT_TRUE(rig.player(2).isLoopEngaged());
    for (int32_t deck : {0, 1, 3}) {
        EXPECT_EQ(rig.state(deck), kIdle) << deck;
        EXPECT_EQ(rig.ival(kDeckPlay, deck), 0) << deck;
    }
}

TEST(LoadLoopPlay, WithoutABrowserTheProgramEndsAtItsFirstStepWithAWarning)
{
    TestSupport::LogCapture log;
    AppControlsTest::Rig rig;
    ASSERT_EQ(rig.controls().control(kLoadSelected), nullptr);
    rig.setInt(kCommand, 3, 1);
    for (int i = 0; i < 3; ++i) {
        rig.controls().runMacros();
        rig.guiPass();
    }
    EXPECT_EQ(log.count("WARNING: Controls: step 0 of the macro of control 2395 names control 3076, which does not "
                        "exist; the macro ends for channel 3"),
              1u);
    // Step 1 never ran: the deck is not left waiting.
    for (int32_t deck = 0; deck < 4; ++deck) EXPECT_TRUE(rig.value(kState, deck).equalsInt(kIdle)) << deck;
}

// Every declared link holds on the update lists of the application's
// controls: a control comes after the control it is linked to on each list
// that dispatches it, the GUI list and the engine list alike. A link that
// would turn the order round is refused and logged, and the lists stay
// ordered.
TEST(ControlLinks, EveryLinkOrdersTheListsThatHoldItsControlAndACycleIsRefused)
{
    TestSupport::LogCapture log;
    AppControlsTest::Rig rig;
    ControlManager& c = rig.controls();
    EXPECT_EQ(log.count("refused"), 0u);
    EXPECT_EQ(log.count("attachment cycle"), 0u);

    auto position = [&](int32_t list, ControlInterface* object) {
        const auto& entries = c.updateList(list);
        return size_t(std::find(entries.begin(), entries.end(), object) - entries.begin());
    };
    int onList[2] = {0, 0};
    for (const ControlLinks::Link& link : ControlLinks::kLinks) {
        SCOPED_TRACE(std::to_string(link.after) + " after " + std::to_string(link.before));
        Control* after = c.control(link.after);
        Control* before = c.control(link.before);
        ASSERT_NE(after, nullptr);
        ASSERT_NE(before, nullptr);
        const auto& attached = after->self()->attachments();
        EXPECT_NE(std::find(attached.begin(), attached.end(), before->self()), attached.end());
        bool listed = false;
        for (int32_t list : {ControlManager::kUIList, ControlManager::kAudioList}) {
            const size_t at = position(list, after->self());
            if (at == c.updateList(list).size()) continue;
            listed = true;
            ++onList[list];
            EXPECT_LT(position(list, before->self()), at) << "list " << list;
        }
        EXPECT_TRUE(listed);
    }
    EXPECT_GT(onList[ControlManager::kUIList], 0);
    EXPECT_GT(onList[ControlManager::kAudioList], 0);

    // "Loop Size" after "Loop In/Set Cue", which already comes after it
    // through "Loop Set": refused.
    const size_t lists[2] = {c.updateList(0).size(), c.updateList(1).size()};
    EXPECT_FALSE(c.control(2196)->addLink(c.control(2392)));
    EXPECT_EQ(log.count("WARNING: Controls: the link of \"Loop Size"), 1u);
    EXPECT_TRUE(c.prepareUpdateLists());
    EXPECT_EQ(c.updateList(0).size(), lists[0]);
    EXPECT_EQ(c.updateList(1).size(), lists[1]);
}
