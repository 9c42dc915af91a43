// The deck's tempo controls ("BPM", its quality and "Lock BPM") follow the
// collection's entry of the loaded track: the GUI thread takes a change of
// the entry over while the load thread may be giving the deck another track
// (and setting that track's tempo controls itself). What the GUI thread took
// for the old track must not land on the new one.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "Base/App/AppControls.h"
#include "tests/Base/App/DeckLoadingRig.h"

namespace {

using namespace DeckLoadingTest;

// The GUI thread has seen that deck A holds track A (whose entry changed to
// 125 BPM, locked) and is held before it sets the deck's controls from it
// (where a busy machine may preempt it) while the load thread loads track B
// (100 BPM, quality 0.5, not locked). Once it goes on, the deck must show
// B's tempo, and the controls' own handlers must leave B's entry as it was
// (a lock or quality shown for B is written to B's entry).
TEST(DeckTempoRefreshConcurrency, AnEntryChangeTakenOverWhileAnotherTrackLoadsStaysWithItsOwnTrack)
{
    Rig rig;
    const SmartPtr<ContentEntry> a = rig.wavTrack("a", 440.0, 10.0, 120.0f);
    const SmartPtr<ContentEntry> b = rig.wavTrack("b", 330.0, 10.0, 100.0f);
    const uint32_t aId = a->getLocationId();
    const uint32_t bId = b->getLocationId();
    {
        SmartPtr<ContentEntryTrack> copy = rig.collection->lookupEntryCopy(bId)->asTrack();
        copy->setUnitFloat(0.5f);
        ASSERT_TRUE(rig.collection->commitChange(SmartPtr<ContentEntry>(copy.get()), 0));
    }
    ASSERT_TRUE(rig.app->loadDeckTrack(0, a, 0));
    rig.drain();
    ASSERT_EQ(rig.loadedKey(0), aId);
    ASSERT_FLOAT_EQ(float(rig.value(AppControls::kBpm, 0).toDouble()), 120.0f);

    {
        SmartPtr<ContentEntryTrack> copy = rig.collection->lookupEntryCopy(aId)->asTrack();
        copy->setAttr24Float(125.0f);
        copy->setBpmLocked(true);
        ASSERT_TRUE(rig.collection->commitChange(SmartPtr<ContentEntry>(copy.get()), 0));
    }
    rig.pump();
    ASSERT_FLOAT_EQ(float(rig.value(AppControls::kBpm, 0).toDouble()), 125.0f);
    ASSERT_EQ(rig.value(AppControls::kLockBpm, 0).toInt(), 1);

    // The GUI thread takes A's change over (again: the test's thread, which
    // pumps the collection, took it over above) and is held where it asks
    // for the collection.
    TestSupport::HoldPoint hold(std::chrono::seconds(30));
    rig.app->collectionHold = &hold;
    std::thread gui([&] {
        LoadingApp::holdAtCollection = true;
        rig.app->onCollectionEntriesChanged({aId});
    });
    struct Join {
        TestSupport::HoldPoint& hold;
        std::thread& gui;
        ~Join()
        {
            hold.release();
            if (gui.joinable()) gui.join();
        }
    } join{hold, gui};
    ASSERT_TRUE(hold.waitHeld(std::chrono::seconds(60))) << "the GUI thread never took A's change over";

    // The load thread unloads A and loads B. It may finish first or wait
    // for the GUI thread: either is right, as long as what shows in the
    // end is B's. The test's thread pumps nothing meanwhile (it would take
    // the GUI thread's part, which is held).
    ASSERT_TRUE(rig.mixer().loadIntoDeck(0, b.get()));
    std::promise<void> done;
    std::future<void> loaded = done.get_future();
    rig.mixer().loadThread().post([&done] { done.set_value(); });
    loaded.wait_for(std::chrono::seconds(2));
    hold.release();
    gui.join();
    rig.app->collectionHold = nullptr;
    ASSERT_EQ(loaded.wait_for(std::chrono::seconds(60)), std::future_status::ready);

    ASSERT_EQ(rig.loadedKey(0), bId);
    auto showsB = [&] {
        EXPECT_FLOAT_EQ(float(rig.value(AppControls::kBpm, 0).toDouble()), 100.0f);
        EXPECT_FLOAT_EQ(float(rig.value(AppControls::kBpmQuality, 0).toDouble()), 0.5f);
        EXPECT_EQ(rig.value(AppControls::kLockBpm, 0).toInt(), 0);
    };
    {
        SCOPED_TRACE("once the load has finished");
        showsB();
    }
    // The controls' handlers run (the GUI list's pass) and what they
    // committed is applied: B's entry keeps its own tempo.
    rig.drain();
    rig.pump();
    {
        SCOPED_TRACE("after the GUI thread's passes");
        showsB();
    }
    const SmartPtr<ContentEntryTrack> stored = rig.collection->lookupEntry(bId)->asTrack();
    EXPECT_FALSE(stored->isBpmLocked());
    EXPECT_FLOAT_EQ(stored->getBpmQuality(), 0.5f);
    EXPECT_FLOAT_EQ(stored->getBpm(), 100.0f);
}

} // namespace
