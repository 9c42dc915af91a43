// A minute of audio rendered through the mixer deck while a GUI thread
// records, overdubs, undoes and deletes loops at random: the audio thread's
// part (the recorder's step, its writes and gains, the input history, the
// loop player) neither allocates, frees nor blocks.

#include <gtest/gtest.h>

#include <array>
#include <chrono>

#include "tests/Base/Audio/Mixer/Decks/LoopRecorderScenario.h"
#include "tests/support/AllocationCounter.h"

using namespace LoopRecorderTest;

TEST(LoopRecorderRealTime, AMinuteOfRecordOverdubUndoAndDeleteNeverAllocatesOrBlocks)
{
    // 300 BPM, 4 beats: loops of 0.8 s, so that passes end and start often.
    RecorderRig rig(300.0f);
    rig.dc.store(0.05f);
    rig.blocks(50);
    std::array<int, 5> blocksIn{};
    {
        GuiHammer gui(rig);
        TestSupport::AllocationCounter audio;
        // A minute at least, and on until the GUI has acted often and every
        // state has been rendered in: on a busy machine the GUI thread may
        // get few turns, so the bound is the clock's (100 s), not a number
        // of blocks, which a fast audio loop ran through in seconds.
        const int minute = int(60 * kRate / kBlock);
        auto everyStateSeen = [&] {
            for (int n : blocksIn)
                if (n == 0) return false;
            return true;
        };
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(100);
        for (int b = 0; (b < minute || gui.actions() <= 100 || !everyStateSeen()) &&
                        (b % 64 != 0 || std::chrono::steady_clock::now() < deadline);
             ++b) {
            rig.block();
            ++blocksIn[size_t(rig.rec().getState())];
        }
        EXPECT_TRUE(audio.realTimeSafe());
        gui.stop();
        EXPECT_GT(gui.actions(), 100);
    }
    // Every state was rendered in.
    for (int s = 0; s < 5; ++s) EXPECT_GT(blocksIn[size_t(s)], 0) << s;
}
