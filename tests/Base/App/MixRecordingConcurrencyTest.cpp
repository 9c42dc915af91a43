// The broadcast recorder made at its start-up step while another thread
// already pushes record-bus blocks and the recorder thread runs its passes:
// the pointer the audio and recorder threads read is published whole.

#include "Base/App/MixRecording.h"

#include "Base/Audio/Streams/AudioWavePair.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

TEST(MixRecordingConcurrency, TheBroadcastRecorderMadeWhileBlocksArePushedIsSeenWhole)
{
    MixRecording recording(nullptr, {{}, [](const char*) {}, std::chrono::milliseconds(1)});
    ASSERT_TRUE(recording.prepare(44100));
    ASSERT_TRUE(recording.startThread());
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> pushes{0};
    std::thread audio([&] {
        AudioWavePair block;
        block.setRateAndResize(128, 44100);
        block.clear(128);
        while (!stop.load(std::memory_order_acquire)) {
            recording.push(block);
            pushes.fetch_add(1, std::memory_order_relaxed);
        }
    });
    while (pushes.load() < 100) std::this_thread::yield();
    BroadcastStorageAudioRecorder& broadcast = recording.createBroadcastRecorder();
    const uint64_t before = pushes.load();
    while (pushes.load() < before + 1000) std::this_thread::yield();
    stop.store(true, std::memory_order_release);
    audio.join();
    EXPECT_EQ(recording.broadcast(), &broadcast);
    recording.exit();
}
