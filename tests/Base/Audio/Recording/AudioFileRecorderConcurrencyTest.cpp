// The mix recorder under load: a minute of engine blocks pushed on an audio
// thread (at twenty times real time) while the recorder thread writes and a
// third thread starts, cuts and stops; the collection's owner takes the
// commits meanwhile. push must neither allocate, free nor wait, and every
// file must come out whole. Also run under ThreadSanitizer.
#include "Base/Audio/Recording/AudioFileRecorder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "tests/Base/Audio/Recording/RecorderTestSupport.h"
#include "tests/support/AllocationCounter.h"

namespace AudioFileRecorderConcurrencyTest {

using namespace RecorderTest;
using namespace std::chrono;

TEST(AudioFileRecorderConcurrency, AMinuteOfBlocksWhileTheWriterWritesAndAThirdThreadStartsCutsAndStops)
{
    TestSupport::TempDir dir;
    Collection collection;
    AudioFileRecorder recorder(collection.engine());
    Listener listener(dir.str());
    recorder.addSink(static_cast<AudioRecorderSink*>(&listener));
    ASSERT_TRUE(recorder.prepare(44100));

    constexpr int kBlocks = 44100 * 60 / 128;
    std::atomic<bool> audioDone{false}, writerDone{false}, controlDone{false};
    TestSupport::AllocationCounts audioCounts;
    std::atomic<int> blocksPushed{0};

    std::thread audio([&] {
        SignalSource signal;
        TestSupport::AllocationCounter::markThisThread();
        const auto start = steady_clock::now();
        for (int block = 0; block < kBlocks; ++block) {
            signal.push(recorder, 128);
            blocksPushed.store(block + 1, std::memory_order_relaxed);
            std::this_thread::sleep_until(start + microseconds(145 * block));
        }
        audioCounts = TestSupport::AllocationCounter::unmarkThisThread();
        audioDone = true;
    });
    std::thread writer([&] {
        while (!audioDone.load() || !controlDone.load()) {
            recorder.process();
            std::this_thread::sleep_for(milliseconds(5));
        }
        writerDone = true;
    });
    std::thread control([&] {
        auto at = [&](int block) {
            while (blocksPushed.load(std::memory_order_relaxed) < block && !audioDone.load())
                std::this_thread::sleep_for(milliseconds(1));
        };
        const int step = kBlocks / 10;
        EXPECT_TRUE(recorder.startStop(true, false));
        at(step * 2);
        EXPECT_TRUE(recorder.startStop(true, true));
        at(step * 4);
        EXPECT_TRUE(recorder.startStop(false, false));
        at(step * 5);
        EXPECT_TRUE(recorder.startStop(true, false));
        at(step * 7);
        EXPECT_TRUE(recorder.startStop(true, true));
        at(step * 8);
        EXPECT_TRUE(recorder.startStop(true, true));
        at(kBlocks);
        EXPECT_TRUE(recorder.startStop(false, false));
        controlDone = true;
    });
    // The collection's owner: the GUI tick's commit pump.
    while (!writerDone.load() || !controlDone.load()) {
        collection.manager().processCommits();
        std::this_thread::sleep_for(milliseconds(1));
    }
    audio.join();
    writer.join();
    control.join();
    collection.manager().processCommits();
    recorder.removeSink(static_cast<AudioRecorderSink*>(&listener));

    EXPECT_TRUE(TestSupport::AllocationCounter::realTimeSafe(audioCounts));
    EXPECT_FALSE(recorder.isRecording());
    ASSERT_EQ(listener.names.size(), 5u);
    EXPECT_EQ(listener.started.size(), 2u);
    EXPECT_EQ(listener.stopped.size(), 2u);
    EXPECT_EQ(collection.manager().getCollection()->size(), 5u);
    EXPECT_EQ(collection.inUse.size(), 0u);
    for (const std::string& name : listener.names) {
        EXPECT_GT(checkedDataBytes(name, 44100), 0) << name;
        EXPECT_TRUE(isRampInWholeChunks(name));
    }
}

} // namespace AudioFileRecorderConcurrencyTest
