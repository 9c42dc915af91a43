// The main window's meters read the mixer deck's level and clip readings on
// the GUI thread while the audio thread renders and updates the meters: ten
// seconds of 128-frame blocks with four decks playing, the GUI reading every
// reading as its tick does all the while. The readings are relaxed atomics:
// ThreadSanitizer sees no race, and the audio thread allocates, frees and
// waits for nothing.

#include "Base/Audio/Mixer/MixerDeck.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tests/Base/Audio/Mixer/MixerDeckTestParts.h"
#include "tests/support/AllocationCounter.h"

using namespace MixerDeckTest;

TEST(MixerLevelReadings, TheGuiReadsEveryLevelWhileFourDecksPlayForTenSeconds)
{
    DeckRig r;
    const float amplitudes[4] = {0.25f, 0.5f, 0.75f, 1.0f};
    for (int32_t d = 0; d < 4; ++d) {
        r.channel(d).node.amplitude = amplitudes[d];
        r.channel(d).setMonitorCue(true);
    }
    r.deck().vars().monitorCue = 1.0f;
    r.blocks(2); // the graph's first-block work done before the count

    constexpr int kBlocks = 44100 * 10 / 128;
    std::atomic<bool> done{false};
    TestSupport::AllocationCounts counts;
    std::thread audio([&] {
        TestSupport::AllocationCounter::markThisThread();
        r.blocks(kBlocks);
        counts = TestSupport::AllocationCounter::unmarkThisThread();
        done.store(true, std::memory_order_release);
    });
    float loudest = 0.0f;
    int64_t reads = 0;
    const MixerDeck& deck = r.deck();
    while (!done.load(std::memory_order_acquire)) {
        float l = 0.0f, rr = 0.0f;
        int32_t cl = 0, cr = 0;
        for (int32_t d = 0; d < 4; ++d) {
            deck.getChannelLevel(d, false, l, rr);
            deck.getChannelLevel(d, true, l, rr);
            loudest = std::max(loudest, l);
        }
        deck.getMonitorLevel(l, rr);
        deck.getMasterLevel(l, rr);
        deck.getMasterClip(cl, cr);
        deck.getRecordLevel(l, rr);
        deck.getRecordClip(cl, cr);
        ++reads;
        std::this_thread::yield();
    }
    audio.join();
    EXPECT_TRUE(TestSupport::AllocationCounter::realTimeSafe(counts)) << counts.describe();
    EXPECT_GT(reads, 0);
    EXPECT_GT(loudest, 0.0f) << "the decks played";
    float l = 0.0f, rr = 0.0f;
    deck.getMonitorLevel(l, rr);
    EXPECT_GT(l, 0.0f) << "the decks on the cue reach the monitor's meter";
}
