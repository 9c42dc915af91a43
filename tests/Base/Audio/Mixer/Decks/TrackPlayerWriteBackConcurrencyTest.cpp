// The collection-linked player's hand-overs across threads: an audio thread
// runs the write-back handlers and renders while the test's thread (the GUI
// thread, owner of the collection) drains the write-backs and commits them,
// and a refresh thread decodes ahead and asks for GUI ticks.

#include "Base/Audio/Mixer/Decks/TrackPlayerWithDB.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "Base/Audio/Mixer/Decks/DeckChannelParts.h"
#include "Base/Utils/InvokeInGuiThread.h"
#include "Base/Utils/LockedCountMap.h"
#include "tests/Base/Audio/Mixer/Decks/CuePlayerRig.h"
#include "tests/Base/Database/CollectionTestSupport.h"
#include "libs/gp/FileType.h"
#include "tests/support/TempDir.h"

namespace TrackPlayerWriteBackConcurrency {

using namespace CuesTest;
using namespace MappedCommand;

// Set on the thread that plays the GUI thread's part.
thread_local bool onGuiThread = false;

class WriteBacks : public CollectionTest::ManagerFixture {
protected:
    void SetUp() override
    {
        CollectionTest::ManagerFixture::SetUp();
        Hcy::GP::registerStandardFileTypes();
        Hcy::UIA::createAsyncEventWindow();
        gui = std::make_unique<InvokeInGuiThread>();
        const std::string path = dir.path().string() + "/clicks.wav";
        ASSERT_TRUE(writeWav(path, *makeClickTrack(120.0, 10.0, 0.0)));
        layer = std::make_unique<UnifiedMacroLayer>(u"Channel A", DeckChannelParts::trackPlayers(&jobs));
        player = static_cast<TrackPlayerWithDB*>(layer->getTrackDeck()->getPlayer().get());
        layer->registerControls(&controls.manager);
        controls.prepare();
        controls.pass();
        layer->setFormat(128, 44100);
        player->setFormat(128, 44100);
        SmartPtr<ContentEntryTrack> t = CollectionTest::trackAt(&engine, path);
        t->setAttr24Float(120.0f);
        ASSERT_TRUE(manager->commitChange(t, 0));
        id = t->getLocationId();
        ASSERT_EQ(player->load(manager, id), 0);
        Hcy::UIA::processPendingEvents();
    }
    void TearDown() override
    {
        player->unload();
        Hcy::UIA::processPendingEvents();
        layer.reset();
        Hcy::UIA::processPendingEvents();
        gui.reset();
        Hcy::UIA::destroyAsyncEventWindow();
        CollectionTest::ManagerFixture::TearDown();
    }

    TestSupport::TempDir dir;
    LockedCountMap counts;
    JobThread jobs;
    Controls controls;
    std::unique_ptr<InvokeInGuiThread> gui;
    std::unique_ptr<UnifiedMacroLayer> layer;
    TrackPlayerWithDB* player = nullptr;
    uint32_t id = 0;
};

TEST_F(WriteBacks, HandlersOnTheAudioThreadAndCommitsOnTheGuiThreadShareNothingUnguarded)
{
    std::atomic<bool> done{false}, stop{false};
    std::thread refresher([&] {
        while (!stop.load()) {
            player->refresh(10);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    std::thread audio([&] {
        for (uint32_t n = 0; n < 3000; ++n) {
            if (n % 200 == 0) player->setControlValue(kDeckCueStore, I(1));
            if (n % 200 == 2) player->setControlValue(kDeckCueStore, I(0));
            if (n % 300 == 0) player->setControlValue(kDeckBaseBpm, ControlValue::fromFloat(118.0f + float(n % 7)));
            if (n % 500 == 0) player->setControlValue(kDeckStoreCueAsHotcue, I(int32_t(n / 500 % 8)));
            controls.pass();
            player->setSpeed(1.0);
            player->processBlock();
            player->afterRender();
            if (n % 100 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        done = true;
    });
    while (!done.load()) {
        Hcy::UIA::processPendingEvents();
        player->onGuiTick();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    audio.join();
    stop = true;
    refresher.join();
    player->onGuiTick();
    EXPECT_GE(manager->lookupEntry(id)->asTrack()->getCueCount(), 15);
    EXPECT_EQ(player->droppedWriteBacks(), 0u);
}

// A tick off the collection's owner thread (where no GUI thread runs, the
// refresh thread ticks itself) waits until the owner takes its commit. The
// owner may meanwhile wait for a load, whose unload must not wait for that
// tick: the tick holds nothing a load needs while it waits.
TEST_F(WriteBacks, ATickWaitingForTheOwnersCommitHoldsNothingAnUnloadNeeds)
{
    player->onGuiTick(); // the load's cue change told: only the record below waits
    ASSERT_FALSE(player->guiTickWanted());
    player->setReportedValue(131.0); // a tempo to write back
    ASSERT_TRUE(player->guiTickWanted());
    std::atomic<bool> ticked{false};
    std::thread tick([&] {
        player->onGuiTick();
        ticked = true;
    });
    // The tick has taken the record and waits for this thread's pump.
    while (player->guiTickWanted()) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(ticked.load());

    std::atomic<bool> unloaded{false};
    std::thread load([&] {
        player->unload();
        unloaded = true;
    });
    // An unload that waited for the tick would wait for good: the bound only
    // has to outlast a loaded machine.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!unloaded.load() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_TRUE(unloaded.load()) << "the unload waited for a tick that waits for the owner";

    // The owner's pump: the tick ends, its tempo in the track it was made on.
    while (!ticked.load()) {
        manager->processCommits();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    tick.join();
    load.join();
    Hcy::UIA::processPendingEvents();
    EXPECT_FLOAT_EQ(manager->lookupEntry(id)->asTrack()->getBpm(), 131.0f);
}

// A change of the loaded track's entry is taken over on the GUI thread while
// the load thread may be giving the player another track. What the GUI
// thread read for the old track must not land on the new one: here the GUI
// thread has read track A (tempo 125, one cue) and is held inside the apply
// (where a busy machine may preempt it) while track B is loaded; once it
// goes on, the player must still show B's tempo and cues.
TEST_F(WriteBacks, AnEntryChangeTakenOverWhileAnotherTrackLoadsStaysWithItsOwnTrack)
{
    const std::string otherPath = dir.path().string() + "/other.wav";
    ASSERT_TRUE(writeWav(otherPath, *makeClickTrack(100.0, 10.0, 0.0)));
    SmartPtr<ContentEntryTrack> other = CollectionTest::trackAt(&engine, otherPath);
    other->setAttr24Float(100.0f);
    ASSERT_TRUE(manager->commitChange(other, 0));
    const uint32_t otherId = other->getLocationId();

    // The change is stored without telling the player: the test's GUI
    // thread tells it below.
    manager->removeSink(player);
    SmartPtr<ContentEntryTrack> changed = manager->lookupEntryCopy(id)->asTrack();
    changed->setAttr24Float(125.0f);
    ContentEntryTrackCue cue;
    cue.setStart(1000.0);
    changed->insertCue(cue, false);
    ASSERT_TRUE(manager->commitChange(changed, 0));

    // The tempo's report to the player's parent is the one step of the
    // apply a test can hold: only the GUI thread's report of A waits.
    std::atomic<bool> reached{false}, release{false};
    ASSERT_DOUBLE_EQ(player->getReportedValue(), 120.0) << "A's change must still be waiting for the GUI thread";
    layer->getTrackDeck()->setChildCallback(kDeckBaseBpm, [&](Controllable&, MappedControlValue& v) {
        if (!onGuiThread || v.currentValue().toDouble() != 125.0) return;
        reached = true;
        while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    std::thread gui([&] {
        onGuiThread = true;
        player->onEntriesChanged({id});
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!reached.load() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!reached.load()) {
        release = true;
        gui.join();
        FAIL() << "the GUI thread never took A's change over";
    }

    std::atomic<bool> loaded{false};
    std::thread load([&] {
        EXPECT_EQ(player->load(manager, otherId), 0);
        loaded = true;
    });
    // The load may finish first or wait for the apply: either is right, as
    // long as what shows in the end is B's.
    const auto loadDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!loaded.load() && std::chrono::steady_clock::now() < loadDeadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    release = true;
    gui.join();
    load.join();

    EXPECT_EQ(player->loadedId(), otherId);
    EXPECT_DOUBLE_EQ(player->getReportedValue(), 100.0);
    std::vector<ContentEntryTrackCue> cues;
    player->copyCueList(cues);
    EXPECT_EQ(cues.size(), size_t(other->getCueCount()));
}

} // namespace TrackPlayerWriteBackConcurrency
