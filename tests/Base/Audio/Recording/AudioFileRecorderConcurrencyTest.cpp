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
#include "tests/support/LogCapture.h"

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
            // At twenty times real time the ring holds 150 ms of the
            // writer's time, not the 3 s it has in the program: on a loaded
            // machine (or under ThreadSanitizer) a writer thread left
            // unscheduled that long would lose whole files. The clock waits
            // for a writer more than half a ring behind, as real time would.
            const auto behindSince = steady_clock::now();
            while (recorder.isRecording() &&
                   recorder.framesPushed() - recorder.framesWritten() > RecorderRing::kRingFrames / 2 &&
                   steady_clock::now() - behindSince < seconds(10))
                std::this_thread::sleep_for(microseconds(200));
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

// The cut before the size limit is decided on the frames pending when the
// writer comes round; blocks that arrive before it writes must not take the
// file past the limit, where the writer refuses a chunk and the recording
// would stop as if the disk were full. The limit is three chunks here (it
// stands for 4 GiB) and whole chunks arrive as fast as the writer keeps up.
TEST(AudioFileRecorderConcurrency, BlocksArrivingWhileTheWriterCutsAtTheSizeLimitNeverStopTheRecording)
{
    TestSupport::TempDir dir;
    TestSupport::LogCapture log;
    AudioFileRecorder recorder(nullptr);
    Listener listener(dir.str());
    recorder.addSink(static_cast<AudioRecorderSink*>(&listener));
    ASSERT_TRUE(recorder.prepare(44100));
    recorder.setSplitSize(0);
    recorder.setMaxFileDataBytes(3 * 4096 * 4);
    ASSERT_TRUE(recorder.startStop(true, false));

    std::atomic<bool> done{false};
    std::thread audio([&] {
        SignalSource signal(4096);
        while (!done.load()) {
            // Never more than half the ring ahead of the writer: no skips.
            if (recorder.framesPushed() - recorder.framesWritten() < 65536)
                signal.push(recorder, 4096);
            else
                std::this_thread::yield();
        }
    });
    // Until 300 files were cut, however slowly a busy machine lets the two
    // threads run (for at most a minute).
    const auto end = steady_clock::now() + minutes(1);
    while (steady_clock::now() < end && recorder.isRecording() && recorder.fileIndex() < 300) recorder.process();
    done = true;
    audio.join();
    EXPECT_TRUE(recorder.isRecording());
    EXPECT_EQ(log.count("could not write"), 0u);
    EXPECT_GE(recorder.fileIndex(), 300);
    recorder.startStop(false, false);
    recorder.removeSink(static_cast<AudioRecorderSink*>(&listener));
    for (const std::string& name : listener.names) {
        const int64_t data = checkedDataBytes(name, 44100);
        ASSERT_GE(data, 0) << name;
        ASSERT_LE(data, 3 * 4096 * 4) << name;
    }
}

} // namespace AudioFileRecorderConcurrencyTest
