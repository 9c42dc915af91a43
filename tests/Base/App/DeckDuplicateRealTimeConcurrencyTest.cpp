// Duplicates requested on the GUI thread while an audio thread renders the
// real engine (it stands between blocks only while the test compares play
// heads): every one completes on the audio thread (in step with its source),
// and the blocks that wait for the targets' loads and audio and then
// complete them neither allocate, free nor wait for a lock.
// Under ThreadSanitizer it also checks the decks' load step against the
// running engine: the load thread leaves the new track's tempo factor, sync
// step and play-on-load to the audio thread, and its pick of the tempo
// master reads the transports and the graph's activity only through
// atomics.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tests/Base/App/DeckLoadingRig.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/Eventually.h"

namespace {

using namespace DeckLoadingTest;
using namespace EngineControl;

TEST(DeckDuplicateRealTime, DuplicatesCompleteOnTheRunningAudioThreadWithoutAllocating)
{
    Rig rig;
    const SmartPtr<ContentEntry> a = rig.wavTrack("a", 440.0, 30.0);
    rig.loadAndPlay(0, a);
    rig.blocks(100);

    std::atomic<bool> stop{false};
    std::atomic<uint64_t> rendered{0};
    // The audio thread stands between blocks while the test compares two
    // decks' play heads: read while it renders, they could be blocks apart
    // on a loaded machine that holds this thread between the two reads.
    std::atomic<bool> pause{false};
    std::atomic<uint64_t> pauseId{0}, pausedAt{0};
    TestSupport::AllocationCounts counts;
    std::thread audio([&] {
        TestSupport::AllocationCounter counter;
        while (!stop.load()) {
            if (pause.load()) {
                pausedAt.store(pauseId.load());
                std::this_thread::sleep_for(std::chrono::microseconds(100));
                continue;
            }
            rig.app->updateBlock(kBlock, kBlockMs);
            rendered.fetch_add(1);
            std::this_thread::sleep_for(std::chrono::microseconds(700));
        }
        counts = counter.counts();
    });

    // Every other deck in turn, twice: a target stopped again before its
    // next duplicate (a playing one would refuse it).
    for (int round = 0; round < 2; ++round) {
        for (int32_t target = 1; target < 4; ++target) {
            SCOPED_TRACE(target);
            ASSERT_TRUE(rig.app->requestDuplicate(target, 0));
            rig.drain();
            ASSERT_TRUE(TestSupport::eventually(
                [&] {
                    rig.pump();
                    return rig.app->pendingDuplicateSource(target) == -1;
                },
                std::chrono::seconds(30)));
            EXPECT_EQ(rig.loadedKey(target), a->getLocationId());
            EXPECT_TRUE(TestSupport::eventually([&] { return rig.value(kDeckPlay, target).toInt() == 1; }));
            const uint64_t now = rendered.load();
            ASSERT_TRUE(TestSupport::eventually([&] { return rendered.load() > now + 4; }));
            const uint64_t id = pauseId.fetch_add(1) + 1;
            pause.store(true);
            ASSERT_TRUE(TestSupport::eventually([&] { return pausedAt.load() == id; }));
            EXPECT_NEAR(rig.player(target).playhead().positionSeconds, rig.player(0).playhead().positionSeconds, 0.05)
                << "in step with the source";
            pause.store(false);
        }
        for (int32_t target = 1; target < 4; ++target) rig.set(kDeckPlay, target, I(0));
        const uint64_t now = rendered.load();
        ASSERT_TRUE(TestSupport::eventually([&] { return rendered.load() > now + 4; }));
    }
    stop = true;
    audio.join();
    EXPECT_TRUE(TestSupport::AllocationCounter::realTimeSafe(counts));
}

} // namespace
