// Every engine-list control of the engine table that has a handler changes
// in every block, on a thread marked as the audio thread, while the real
// mixer deck renders four loaded decks (and its load and refresh threads
// run): not one allocation, release or blocking wait. The controls are found
// from the table, not named, so every handler bound to a row is covered.

#include "Base/Audio/Mixer/SorvaneEngine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "libs/gp/Thread.h"
#include "tests/Base/Audio/Mixer/EngineHandlersRig.h"
#include "tests/support/AllocationCounter.h"

namespace SorvaneEngineHandlersRealTimeTest {

using namespace EngineHandlersTest;

TEST(EngineHandlersRealTime, BlocksInWhichEveryEngineHandledControlChangesAllocateFreeAndWaitForNothing)
{
    EngineRig rig;
    for (int32_t d = 0; d < 4; ++d) {
        const double bpm = 118.0 + 4.0 * d;
        ASSERT_TRUE(rig.load(d, rig.storeTrack({cueAt(0.0, ContentEntryTrackCue::TypeGrid), cueAt(2000.0),
                                                cueAt(4000.0, ContentEntryTrackCue::TypeLoop, 2000.0), cueAt(9000.0)},
                                               bpm)));
        rig.seek(d, 3.0 + d);
    }
    // Two decks play, two stand (the jog scratches those, bends these).
    rig.set(EngineControl::kDeckPlay, 0, ControlValue::fromInt(1));
    rig.set(EngineControl::kDeckPlay, 2, ControlValue::fromInt(1));
    rig.blocks(20);

    // Warm-up outside the count: the first round of writes may settle
    // state that is made once (the first cue list hand-over included).
    // What a round asks of the other threads (the load thread's jobs, the
    // GUI thread's) is waited for before the next block: on a busy machine
    // they run late, and state made once would first be handed over inside
    // the count.
    for (int round = 0; round < 4; ++round) {
        rig.changeEveryEngineHandledControl(round);
        rig.blocks(2);
        rig.drainLoadThread();
        rig.blocks(2);
    }

    size_t handled = 0;
    for (const EngineControlTable::Row& row : EngineControlTable::kRows) {
        Control* c = row.hasHandler ? rig.controls().control(row.id) : nullptr;
        if (c && rig.controls().isAudioListMember(c) && c->hasCallback()) ++handled;
    }
    EXPECT_GE(handled, 10u) << "the engine's own handlers at least";

    // Where the standing decks went: the jumps the handlers caused.
    double lowest[2] = {1e9, 1e9}, highest[2] = {-1e9, -1e9};
    TestSupport::AllocationCounts counts;
    ASSERT_TRUE(Hcy::GP::threadFlagSlot() != 0 || Hcy::GP::initThreadFlagSlot());
    std::atomic<bool> audioDone{false};
    std::thread audio([&] {
        // Code that asks whether it runs on the audio thread (an effect
        // chosen there is made on the GUI thread) learns it as it would
        // from the device's thread.
        Hcy::GP::markAudioThread();
        TestSupport::AllocationCounter::markThisThread();
        for (int round = 0; round < 400; ++round) {
            rig.changeEveryEngineHandledControl(round);
            rig.blocks(1);
            // Their follow-ups (the deck commands they write) in the next.
            rig.blocks(1);
            for (int k = 0; k < 2; ++k) {
                const double at = rig.position(1 + 2 * k);
                lowest[k] = std::min(lowest[k], at);
                highest[k] = std::max(highest[k], at);
            }
        }
        counts = TestSupport::AllocationCounter::unmarkThisThread();
        Hcy::GP::unmarkAudioThread();
        audioDone.store(true);
    });
    // Meanwhile this thread is the GUI thread: it makes the effects the
    // handlers chose and runs the players' ticks, as the program's would.
    while (!audioDone.load()) {
        rig.pumpGuiThread();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    audio.join();
    EXPECT_TRUE(TestSupport::AllocationCounter::realTimeSafe(counts));
    // The handlers did work: the standing decks were moved by jumps.
    EXPECT_GT(highest[0] - lowest[0], 0.5);
    EXPECT_GT(highest[1] - lowest[1], 0.5);
}

} // namespace SorvaneEngineHandlersRealTimeTest
