// The track deck's end-of-track step on the audio thread while the load
// thread installs and closes the player's stream: the deck reads the
// length, the position and the loop state of the stream the load thread is
// replacing, so it may only read them while it holds the loader.
#include "tests/Base/Audio/Mixer/Decks/CuePlayerRig.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace TrackDeckStreamConcurrencyTests {

using namespace CuesTest;

TEST(TrackDeckStreamConcurrency, EndOfTrackStepWhileTheLoadThreadReplacesAndClosesTheStream)
{
    // Short tracks with the end warning armed over all of them, so that the
    // deck's step reads the length and the position of every block.
    std::shared_ptr<MemoryAudioStream> first = makeClickTrack(120.0, 2.0, 0.0);
    std::shared_ptr<MemoryAudioStream> second = makeClickTrack(100.0, 3.0, 0.0);
    CueRig rig(first);
    ASSERT_TRUE(rig.installed);
    rig.layer.getTrackDeck()->setControlValue(kGlobalTrackEndWarningTime, ControlValue::fromFloat(10.0f));
    rig.play(true);

    std::atomic<bool> stop{false};
    std::atomic<int> installs{0};
    std::thread load([&] {
        for (int i = 0; !stop.load(); ++i) {
            if (rig.player->setStream(i % 2 ? first : second) == 0) installs.fetch_add(1);
            std::this_thread::sleep_for(std::chrono::microseconds(300));
            rig.player->unload();
            std::this_thread::yield();
        }
    });
    std::thread refresh([&] {
        while (!stop.load()) {
            rig.player->refresh(20);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });

    int warned = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (int b = 0; b < 20000 || installs.load() < 50; ++b) {
        if (std::chrono::steady_clock::now() > deadline) break;
        rig.controls.pass();
        rig.layer.update();
        rig.player->processBlock();
        rig.layer.processBlock();
        if (valueOf(*rig.layer.getTrackDeck(), kDeckTrackEndWarning).equalsInt(1)) ++warned;
    }
    stop = true;
    load.join();
    refresh.join();
    EXPECT_GE(installs.load(), 50);
    EXPECT_GT(warned, 0);
}

} // namespace TrackDeckStreamConcurrencyTests
