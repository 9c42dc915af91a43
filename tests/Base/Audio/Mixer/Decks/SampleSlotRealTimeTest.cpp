// Sixteen sample slots in the mixer deck, all four channels showing their
// sample decks, every slot looping on air with the autosave on: a minute of
// engine blocks on a thread marked as the audio thread, each block changing
// play modes, sizes, cues and mutes through the slots' handlers, allocates,
// frees and waits for nothing. Switching a sample deck away there hands the
// slots' unloads to the load thread.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <thread>

#include "Base/Audio/Mixer/Decks/SampleDeck.h"
#include "libs/gp/Thread.h"
#include "tests/Base/Audio/Mixer/Decks/MixerDeckChannelsRig.h"
#include "tests/Base/Audio/Mixer/Decks/SampleSlotRig.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/Eventually.h"

namespace SampleSlotRealTimeTests {

using namespace MappedCommand;
using DecksTest::I;

struct SlotsRig : DecksTest::Rig {
    SlotsRig()
    {
        for (int32_t d = 0; d < 4; ++d) channel(d).setDeckType(MixerDeckChannel::SampleDeckType);
        pass();
        for (int32_t i = 0; i < 16; ++i) {
            SamplePlayer& s = slot(i);
            EXPECT_TRUE(SampleSlotTest::loadRamp(s, 0, 0.0, 500.0 + 125.0 * (i % 4), 96.0 + 4.0 * i));
            s.setControlValue(kSampleSlotPlayMode, I(1));
            s.setControlValue(kDeckPlay, I(1));
        }
        for (int32_t d = 0; d < 4; ++d) channel(d).setControlValue(kMixerOnAir, ControlValue::fromFloat(1.0f));
        for (int i = 0; i < 8; ++i) refreshAll();
        pass();
    }
    SamplePlayer& slot(int32_t i) { return *SampleSlotTest::slotOf(deck(), i); }
    // One engine block as the device runs it (the master clock the shown
    // sample decks follow included), then the GUI list's handlers.
    void pass()
    {
        engine.updateBlock(128, 128.0 * 1000.0 / 44100.0);
        engine.getControls()->updateControls(ControlManager::kUIList);
    }
    void refreshAll()
    {
        for (int32_t d = 0; d < 4; ++d) channel(d).refresh(20);
    }
};

TEST(SampleSlotRealTime, AMinuteOfSixteenLoopingSlotsWithTheirSettingsChangingAllocatesNothing)
{
    SlotsRig rig;
    for (int32_t i = 0; i < 16; ++i) ASSERT_EQ(rig.slot(i).slotState(), SamplePlayer::Playing) << i;
    // Warm-up outside the count: every handler's path once.
    for (int round = 0; round < 32; ++round) {
        SamplePlayer& s = rig.slot(round % 16);
        s.setControlValue(kSampleSlotPlayMode, I(round % 3 == 0 ? 0 : 1));
        s.setControlValue(kSampleSlotLoopSize, I(9 + round % 4));
        s.setControlValue(kMixerCue, I(round % 2));
        s.setControlValue(kMixerMute, I(round % 2));
        rig.pass();
    }
    // All looping again; below only slots 0 and 8 change their mode.
    for (int32_t i = 0; i < 16; ++i) {
        rig.slot(i).setControlValue(kSampleSlotPlayMode, I(1));
        rig.slot(i).setControlValue(kDeckPlay, I(1));
    }
    rig.pass();

    constexpr int kBlocks = 44100 * 60 / 128; // a minute
    TestSupport::AllocationCounts counts;
    ASSERT_TRUE(Hcy::GP::threadFlagSlot() != 0 || Hcy::GP::initThreadFlagSlot());
    std::atomic<bool> done{false};
    double travelled = 0.0;
    std::thread audio([&] {
        Hcy::GP::markAudioThread();
        TestSupport::AllocationCounter::markThisThread();
        for (int n = 0; n < kBlocks; ++n) {
            SamplePlayer& s = rig.slot(n % 16);
            switch (n % 8) {
            case 0: s.setControlValue(kSampleSlotPlayMode, I((n / 16) % 2)); break;
            case 1: s.setControlValue(kSampleSlotLoopSize, I(8 + (n / 16) % 5)); break;
            case 2: s.setControlValue(kSampleSlotLoopDouble, I(1)); break;
            case 3: s.setControlValue(kSampleSlotLoopHalf, I(1)); break;
            case 4: s.setControlValue(kMixerCue, I((n / 16) % 2)); break;
            case 5: s.setControlValue(kMixerMute, I((n / 16) % 2)); break;
            case 6: s.setControlValue(kDeckPlay, I(1)); break;
            default: s.setControlValue(kSampleSlotRetrigger, I((n / 16) % 2)); break;
            }
            rig.pass();
            travelled += rig.slot(5).getSpeed() * 128.0 / 44100.0;
        }
        counts = TestSupport::AllocationCounter::unmarkThisThread();
        Hcy::GP::unmarkAudioThread();
        done = true;
    });
    // Meanwhile the refresh thread's work: the slots decode ahead.
    while (!done.load()) {
        rig.refreshAll();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    audio.join();
    EXPECT_TRUE(TestSupport::AllocationCounter::realTimeSafe(counts));
    // Slot 5 looped through it: a minute at about its deck's tempo.
    EXPECT_GT(travelled, 50.0);
}

// A sample deck switched away on the audio thread: nothing allocated or
// waited for there; its slots are emptied on the load thread.
TEST(SampleSlotRealTime, ASampleDeckSwitchedAwayOnTheAudioThreadHandsItsUnloadsToTheLoadThread)
{
    SlotsRig rig;
    rig.pass();
    TestSupport::AllocationCounts counts;
    // The load thread is held: nothing can be unloaded before the check.
    // Requests from the audio thread run between jobs, so the holding job
    // must have started before the switch (a busy machine may not have
    // picked it up yet).
    std::promise<void> gate, held;
    std::shared_future<void> open = gate.get_future().share();
    auto holding = std::make_shared<std::promise<void>>(std::move(held));
    std::future<void> started = holding->get_future();
    rig.deck().loadThread().post([open, holding] {
        holding->set_value();
        open.wait();
    });
    started.wait();
    std::thread audio([&] {
        TestSupport::AllocationCounter::markThisThread();
        rig.channel(1).setDeckType(MixerDeckChannel::TrackDeckType);
        rig.pass();
        counts = TestSupport::AllocationCounter::unmarkThisThread();
    });
    audio.join();
    EXPECT_TRUE(TestSupport::AllocationCounter::realTimeSafe(counts));
    for (int32_t i = 4; i < 8; ++i) {
        EXPECT_TRUE(rig.slot(i).hasContent()) << i;
        EXPECT_FALSE(rig.slot(i).isProcessEnabled()) << i;
    }
    gate.set_value();
    EXPECT_TRUE(TestSupport::eventually([&] {
        for (int32_t i = 4; i < 8; ++i)
            if (rig.slot(i).hasContent()) return false;
        return true;
    }));
    for (int32_t i : {0, 3, 8, 15}) EXPECT_TRUE(rig.slot(i).hasContent()) << i;
    EXPECT_EQ(rig.deck().loadThread().droppedRequests(), 0u);
}

} // namespace SampleSlotRealTimeTests
