// The application's duplicate and refusal state between the GUI thread and
// the audio thread: duplicates whose loads have finished complete on a
// running audio thread (which arms refusal countdowns of its own when a
// target plays) while the GUI thread's loads into playing decks are refused,
// arm the same countdowns and read the pending duplicates.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tests/Base/App/DeckLoadingRig.h"
#include "tests/support/Eventually.h"

namespace {

using namespace DeckLoadingTest;
using namespace EngineControl;

TEST(DeckDuplicateConcurrency, RefusalsOnTheGuiThreadBesideDuplicatesCompletingOnTheAudioThread)
{
    Rig rig;
    // The GUI list's first pass before any load: its handlers then run
    // again only for what the test changes.
    rig.pump();
    const SmartPtr<ContentEntry> a = rig.wavTrack("a", 440.0, 30.0);
    const SmartPtr<ContentEntry> b = rig.wavTrack("b", 660.0, 30.0);
    rig.loadAndPlay(0, a);
    // Deck D plays a track of its own; decks B and C wait as duplicates of
    // A whose loads finish before the audio thread starts.
    rig.loadAndPlay(3, b);
    ASSERT_TRUE(rig.app->requestDuplicate(1, 0));
    ASSERT_TRUE(rig.app->requestDuplicate(2, 0));
    rig.drain();
    ASSERT_EQ(rig.app->pendingDuplicateSource(1), 0);

    std::atomic<bool> stop{false};
    std::thread audio([&] {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; !stop.load(); ++i) {
            rig.app->updateBlock(kBlock, kBlockMs);
            std::this_thread::sleep_until(start + std::chrono::microseconds(int64_t((i + 1) * kBlockMs * 1000.0)));
        }
    });
    int refused = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while ((rig.app->pendingDuplicateSource(1) != -1 || rig.app->pendingDuplicateSource(2) != -1 || refused < 200) &&
           std::chrono::steady_clock::now() < deadline) {
        // Deck A plays: refused, its countdown armed, by the GUI thread.
        if (!rig.app->loadDeckTrack(0, b, 0)) ++refused;
        EXPECT_FALSE(rig.app->unloadDeck(3, false));
        EXPECT_EQ(rig.app->loadRefusedCountdown(0), SorvaneApp::kLoadRefusedTicks);
        rig.app->clearLoadRefusedCountdown(0);
        rig.app->clearLoadRefusedCountdown(3);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    stop = true;
    audio.join();
    EXPECT_EQ(rig.app->pendingDuplicateSource(1), -1);
    EXPECT_EQ(rig.app->pendingDuplicateSource(2), -1);
    EXPECT_GE(refused, 200);
    EXPECT_EQ(rig.value(kDeckPlay, 1).toInt(), 1);
    EXPECT_EQ(rig.value(kDeckPlay, 2).toInt(), 1);
}

} // namespace
