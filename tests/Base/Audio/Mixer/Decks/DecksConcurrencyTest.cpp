// The audio thread switching a channel between its track and live decks
// while the load thread carries out the deferred unloads it posts.
#include "Base/Audio/Mixer/LoadThread.h"
#include "tests/Base/Audio/Mixer/Decks/DecksTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace DecksConcurrencyTests {

using namespace DecksTest;

// Receives the requests on the load thread and counts those the channel accepts as its own
// unloads. The count is atomic because the test's thread polls it meanwhile.
struct Unloads : LoadRequestHandler {
    MixerDeckChannel* channel = nullptr;
    std::atomic<int> handled{0};
    void executeLoadRequest(const LoadRequest& request) override
    {
        if (channel->executeUnloadRequest(request)) handled.fetch_add(1, std::memory_order_relaxed);
    }
};

TEST(DecksConcurrency, DeferredUnloadsRunOnTheLoadThreadWhileTheAudioThreadSwitchesDecks)
{
    Controls controls;
    MixerDeckChannel channel(u"Channel A", nullptr, true, fakePlayers());
    ASSERT_TRUE(channel.registerControls(&controls.manager));
    controls.prepare();
    controls.pass();
    Collection collection;
    ASSERT_TRUE(channel.loadTrack(MediaReference(collection.track), nullptr));
    FakePlayer& player = playerOf(*channel.getTrackDeck());
    player.length = 30.0;

    LoadThread loadThread;
    Unloads unloads;
    // Set before the thread starts, because the handler uses the pointer without a check.
    unloads.channel = &channel;
    channel.setLoadThread(&loadThread, 0);
    ASSERT_TRUE(loadThread.startWith(&unloads));

    constexpr int kBlocks = 4000;
    std::atomic<bool> done{false};
    int deactivations = 0;
    std::thread audio([&] {
        for (int b = 0; b < kBlocks; ++b) {
            // Blocks 5, 15, up to 3995 switch the deck: 400 switches in turn, so 200 of them leave
            // the track deck.
            if (b % 10 == 5) {
                const bool toLive = channel.deckType() == 0;
                channel.setDeckType(toLive ? 1 : 0);
                // A plain int is enough: only the audio thread writes it, and it is read after the
                // join.
                if (toLive) ++deactivations;
            }
            controls.manager.updateControls(ControlManager::kAudioList);
            channel.update();
            channel.processBlock();
            (void)channel.activeDeckHasContent();
        }
        done.store(true, std::memory_order_release);
    });
    // The refresh thread's tick wakes the load thread while requests wait.
    while (!done.load(std::memory_order_acquire)) {
        loadThread.wake();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    audio.join();
    // The last requests, at the load thread's pace (slow on a loaded machine).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // A request ends up either handled or dropped, so the sum is what has to reach the number of
    // deactivations. The deadline only ends the wait; the check below then reports any shortfall.
    while (unloads.handled.load() + int(loadThread.droppedRequests()) < deactivations &&
           std::chrono::steady_clock::now() < deadline) {
        loadThread.wake();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    loadThread.stop();
    // The track is loaded once, yet every switch away counts, also those after the first unload
    // has emptied the deck.
    EXPECT_EQ(unloads.handled.load() + int(loadThread.droppedRequests()), deactivations);
    // Without this the sum could be met by dropped requests alone, with no unload ever run beside
    // the audio thread.
    EXPECT_GT(unloads.handled.load(), 0);
    EXPECT_FALSE(player.hasStream());
    EXPECT_EQ(channel.getTrackDeck()->getLoadedKey(), 0u);
}

} // namespace DecksConcurrencyTests
