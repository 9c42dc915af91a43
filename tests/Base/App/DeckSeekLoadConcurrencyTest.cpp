// Seeks through the decks' controls while the load thread loads and unloads
// the same decks and the engine renders without pause: the seeks run in the
// control handlers of the audio thread's block, the unloads seek the
// outgoing track back to 0 on the load thread, and every load's after-load
// step picks the tempo master there (under "Auto Master Mode", with playing
// decks to choose from); some loads are duplicates of a playing deck, which
// the audio thread aims and completes while the unload comes. Under
// ThreadSanitizer they meet on the players' positions, active cues and
// loops, the readers' buffers and the transports the master pick reads.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "tests/Base/App/DeckLoadingRig.h"
#include "tests/support/Eventually.h"

namespace {

using namespace DeckLoadingTest;
using namespace EngineControl;

// Engine controls of the decks: the seek position (0..1 of the track) and
// the beat jump (beats), both handed to the deck's player by the block's
// control pass.
constexpr int32_t kSeekPosition = 103;
constexpr int32_t kBeatjump = 2379;

TEST(DeckSeekLoadConcurrency, ControlSeeksMeetTheLoadThreadsLoadsUnloadsAndMasterPick)
{
    Rig rig;
    const SmartPtr<ContentEntry> a = rig.wavTrack("a", 440.0, 20.0, 120.0f);
    const SmartPtr<ContentEntry> b = rig.wavTrack("b", 330.0, 20.0, 124.0f);
    // Decks that play take tracks: the decks B to D are loaded while they
    // play.
    rig.setting("Loading.Security.NoLoading", false);
    rig.set(kAutoMasterMode, 0, I(1));
    rig.loadAndPlay(0, a);
    rig.loadAndPlay(1, b);

    std::atomic<bool> stop{false};
    std::atomic<uint64_t> rendered{0};
    std::thread audio([&] {
        while (!stop.load()) {
            rig.app->updateBlock(kBlock, kBlockMs);
            rendered.fetch_add(1);
            std::this_thread::sleep_for(std::chrono::microseconds(700));
        }
    });
    std::atomic<uint64_t> seeks{0};
    std::thread seeker;
    // The threads stop and are joined however the test ends.
    struct Join {
        std::atomic<bool>& stop;
        std::thread& a;
        std::thread& b;
        ~Join()
        {
            stop = true;
            if (b.joinable()) b.join();
            if (a.joinable()) a.join();
        }
    } join{stop, audio, seeker};
    seeker = std::thread([&] {
        for (uint32_t i = 0; !stop.load(); ++i) {
            const int32_t deck = int32_t(i % 4);
            if (i % 3 == 2)
                rig.set(kBeatjump, deck, I((i / 3) % 2 ? 1 : -1));
            else
                rig.set(kSeekPosition, deck, F(float((i * 37) % 100) / 100.0f));
            seeks.fetch_add(1);
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    });

    // The GUI thread: decks B to D take a track, play it and lose it again,
    // while deck A plays on; deck B's own track goes and comes back too.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(240);
    int cycles = 0;
    for (; (cycles < 24 || rendered.load() < 600) && std::chrono::steady_clock::now() < deadline; ++cycles) {
        const int32_t deck = 1 + cycles % 3;
        SCOPED_TRACE(cycles);
        if (cycles % 4 == 3) {
            // A duplicate of deck A, unloaded while it aims at A's position
            // or just after it completed.
            ASSERT_TRUE(rig.app->requestDuplicate(deck, 0));
            rig.drain();
        } else {
            ASSERT_TRUE(rig.app->loadDeckTrack(deck, cycles % 2 ? a : b, 0));
            rig.drain();
            rig.set(kDeckPlay, deck, I(1));
        }
        const uint64_t now = rendered.load();
        ASSERT_TRUE(TestSupport::eventually([&] { return rendered.load() > now + 2 + cycles % 8; },
                                            std::chrono::seconds(60)));
        ASSERT_TRUE(rig.app->unloadDeck(deck, true));
        rig.drain();
    }
    stop = true;
    seeker.join();
    audio.join();
    EXPECT_GE(cycles, 24);
    EXPECT_GT(seeks.load(), 100u);
    // Deck A played through all of it.
    EXPECT_EQ(rig.loadedKey(0), a->getLocationId());
}

} // namespace
