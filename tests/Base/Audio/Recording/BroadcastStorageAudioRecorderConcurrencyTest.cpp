#include "Base/Audio/Recording/BroadcastStorageAudioRecorder.h"

#include "tests/libs/uia/Net/HTTPTestSupport.h"

#include "BroadcastTestRig.h"

#include <gtest/gtest.h>

namespace {

// The switch goes on and off while the audio thread pushes, the recorder
// thread encodes onto the connection, and the upstream's state changes come
// from the socket's threads through the GUI thread's queue; every other
// connection the server drops after a while, which schedules a reconnect.
TEST(BroadcastStorageAudioRecorderConcurrency, SwitchingWhileBlocksFlowAndTheServerDrops)
{
    NetTest::CleanNetworkSettings clean;
    BroadcastTest::GuiThread gui;
    ASSERT_TRUE(gui.ok());
    std::atomic<int> served{0};
    NetTest::ScriptedServer server({[&](NetTest::PeerConnection& peer) {
        peer.readHeader();
        peer.send("HTTP/1.0 200 OK\r\n\r\n");
        peer.readUntilQuiet(std::chrono::milliseconds(served.fetch_add(1) % 2 ? 100 : 1000));
    }}, 100);
    BroadcastStorageAudioRecorder recorder;
    ASSERT_TRUE(recorder.prepare(48000));
    recorder.setServer("127.0.0.1", server.port(), "/stream", "pw", 44100, 128000);
    BroadcastTest::Engine engine(recorder, 48000, 0.5, true);
    for (int round = 0; round < 6; ++round) {
        ASSERT_TRUE(recorder.setEnabled(true));
        recorder.setTrackName("Track " + std::to_string(round));
        // On a loaded machine the server may drop a connection before this
        // thread saw it running (it hears nothing for a while): the dropped
        // connection's reconnect comes once its delay has passed.
        ASSERT_TRUE(BroadcastTest::GuiThread::pumpUntil(
            [&] {
                if (recorder.isReconnectPending())
                    BroadcastTest::GuiThread::advance(BroadcastStorageAudioRecorder::kReconnectDelayMs);
                return recorder.isRunning();
            },
            std::chrono::seconds(60)))
            << round;
        BroadcastTest::GuiThread::pumpFor(std::chrono::milliseconds(200));
        BroadcastTest::GuiThread::advance(BroadcastStorageAudioRecorder::kReconnectDelayMs);
        recorder.setEnabled(false);
        EXPECT_FALSE(recorder.isRunning());
    }
    engine.stop();
    EXPECT_TRUE(TestSupport::AllocationCounter::realTimeSafe(engine.counts()));
}

} // namespace
