// The channel's audio-thread work under the allocation counter: control
// handling, the transport update and the render of a channel wired into a
// mixer graph, over blocks that switch decks, toggle Beat Sync, bend and
// run into the end of the track, with the load thread carrying out the
// deferred unloads meanwhile.
#include "Base/Audio/Mixer/LoadThread.h"
#include "tests/Base/Audio/Mixer/Decks/DecksTestSupport.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace DecksRealTimeTests {

using namespace DecksTest;

// The mixer deck's side of the load thread's requests, as far as a
// channel's deferred unload goes.
struct UnloadHandler : LoadRequestHandler {
    MixerDeckChannel* channel = nullptr;
    std::atomic<int> handled{0};
    void executeLoadRequest(const LoadRequest& request) override
    {
        if (channel->executeUnloadRequest(request)) handled.fetch_add(1);
    }
};

class RealTime : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(channel.registerControls(&controls.manager));
        channel.connect(kDeckLoadNextTrack, [this](MappedControlValue&) { ++nextTrackRequests; }, 0);
        channel.tempoBend().setControlValue(kGlobalTempoBendSensitivity, F(1.0f));
        controls.prepare();
        controls.pass();
        ASSERT_TRUE(channel.attachToGraph(mixer, {&input, nullptr, &cue}));
        mixer.connect(&channel, [] { return 1.0f; }, &master);
        ASSERT_TRUE(mixer.sort());
        mixer.setFormat(44100, 128);
        handler.channel = &channel;
        channel.setLoadThread(&loadThread, 0);
        ASSERT_TRUE(loadThread.startWith(&handler));
        ASSERT_TRUE(channel.loadTrack(MediaReference(collection.track), nullptr));
    }
    void TearDown() override { loadThread.stop(); }

    // One engine block on the audio thread.
    void block()
    {
        controls.manager.updateControls(ControlManager::kAudioList);
        channel.update();
        mixer.process(128.0f, 0.0f);
    }

    Controls controls;
    Collection collection;
    MixerDeckChannel channel{u"Channel A", nullptr, true, fakePlayers()};
    AudioMixer mixer;
    MixerTest::Stream input{0.25f, u"Audio In 1"};
    BufferedMixerStream cue{u"Cue Buffer"};
    BufferedMixerStream master{u"Master"};
    LoadThread loadThread;
    UnloadHandler handler;
    int nextTrackRequests = 0;
};

TEST_F(RealTime, SwitchingDecksSyncBendAndTrackEndAllocateAndBlockNothing)
{
    Master masterUnit;
    channel.setSyncMaster(&masterUnit);
    FakePlayer& player = playerOf(*channel.getTrackDeck());
    player.length = 60.0;
    channel.setControlValue(kDeckAutoLoadNextTrack, I(1));
    channel.setControlValue(kDeckPlay, I(1));
    constexpr int kBlocks = 20000;
    int switches = 0;
    {
        TestSupport::AllocationCounter audio;
        for (int b = 0; b < kBlocks; ++b) {
            if (b % 500 == 250) {
                channel.setDeckType(channel.deckType() == 0 ? 1 : 0);
                ++switches;
            }
            if (b % 300 == 0) channel.setControlValue(kDeckTempoSyncSlave, I((b / 300) % 2));
            if (b % 200 == 0) channel.setControlValue(kDeckTempoBendFwdBack, I((b / 200) % 3 - 1));
            if (b % 1000 == 0) channel.setControlValue(kGlobalTempoBendProgressive, I((b / 1000) % 2));
            player.position = (b % 1000 == 999) ? 61.0 : double(b % 1000) * 0.05;
            block();
        }
        EXPECT_TRUE(audio.realTimeSafe());
    }
    EXPECT_EQ(switches, kBlocks / 500);
    // "Load Next Track" is handled on the GUI tick.
    controls.manager.updateControls(ControlManager::kUIList);
    EXPECT_GT(nextTrackRequests, 0);
    // Every switch away from the track deck was handed to the load thread
    // (which the refresh thread's tick wakes in the program).
    loadThread.wake();
    for (int i = 0; i < 500 && handler.handled.load() < switches / 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(handler.handled.load(), switches / 2);
    EXPECT_EQ(loadThread.droppedRequests(), 0u);
}

// "Deck Flavor" and "Input Select" from a controller switch the deck kind in
// a handler on the audio thread. Deactivating the track deck used to unload
// its track right there: closing the stream waits on the loader's lock and
// frees its buffers. The player is muted at once instead, and the unload
// waits on the load thread's request queue.
TEST_F(RealTime, SwitchingAwayFromALoadedTrackOnTheAudioThreadNeitherBlocksNorFrees)
{
    FakePlayer& player = playerOf(*channel.getTrackDeck());
    ASSERT_TRUE(player.hasStream());
    loadThread.stop(); // the request stays queued where the test can see it
    {
        TestSupport::AllocationCounter audio;
        channel.setDeckType(1);
        EXPECT_TRUE(audio.realTimeSafe());
    }
    EXPECT_FALSE(player.isProcessEnabled());
    EXPECT_TRUE(player.hasStream());
    EXPECT_TRUE(loadThread.hasRequests());
    for (int b = 0; b < 3; ++b) block();
    EXPECT_EQ(player.getOutputBuffer().left()[0], 0.0f);
}

} // namespace DecksRealTimeTests
