// A minute of cue, loop, hotcue, beat-jump and jog commands on a playing
// player, ten a second, under the allocation counter: the control handlers,
// the transports, the player's render and the jog step neither allocate,
// free nor wait, while a refresh thread decodes ahead as the real one does.
#include "tests/Base/Audio/Mixer/Decks/CueScript.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace CuesRealTimeTests {

using namespace CuesTest;

TEST(CuesRealTime, AScriptedMinuteOnAPlayingPlayerNeitherAllocatesNorWaits)
{
    CueRig rig;
    ASSERT_TRUE(rig.installed);
    rig.player->setCues(scriptCues());
    rig.play(true);
    ASSERT_TRUE(rig.player->isMoving());
    rig.handRefresh = false;
    std::atomic<bool> stop{false};
    std::thread refresher([&] {
        while (!stop.load()) {
            rig.player->refresh(20);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    const std::vector<CueCommand> script = cueScript();
    size_t next = 0;
    double lowest = 1e9, highest = -1e9;
    ScriptSeen seen;
    {
        TestSupport::AllocationCounter audio;
        for (uint32_t second = 0; second < 60; ++second) {
            runScript(rig, script, kMinuteBlocks / 60, true, next, &seen);
            const double p = rig.pos();
            lowest = std::min(lowest, p);
            highest = std::max(highest, p);
        }
        EXPECT_TRUE(audio.realTimeSafe());
    }
    stop = true;
    refresher.join();
    EXPECT_GE(next, 600u);
    // The deck moved about the track and took the cue list in the first block.
    EXPECT_LT(lowest, highest);
    EXPECT_GT(seen.loopBlocks, 1000u);
    EXPECT_GT(seen.scratchBlocks, 10u);
    EXPECT_GT(seen.bendBlocks, 10u);
    EXPECT_LT(seen.stoppedBlocks, kMinuteBlocks / 2) << "the deck mostly plays";
    EXPECT_EQ(rig.player->getCues(TrackPlayer::kAudioCues).size(), scriptCues().size());
    // The cue changes reached the GUI tick.
    EXPECT_TRUE(rig.player->isCueChangePending());
    rig.player->onGuiTick();
    EXPECT_FALSE(rig.player->isCueChangePending());
}

} // namespace CuesRealTimeTests
