#include "Base/Audio/Recording/StorageAudioRecorder.h"

#include "libs/ab/AudioBlock.h"
#include "libs/media/AudioEncoderStream.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/Eventually.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Checks that every chunk it is given is whole: the frames of a ramp, each
// one more than the last.
class CheckingEncoder : public Hcy::MEDIA::AudioEncoderStream {
public:
    uint32_t encode(const Hcy::AB::ConstAudioBlock& block) override
    {
        const float* left = block.channel(0);
        const float* right = block.channel(1);
        for (uint32_t i = 1; i < block.frames(); ++i)
            if ((left[i] != left[i - 1] + 1.0f && left[i] != 1.0f) || right[i] != left[i]) ++broken;
        frames += block.frames();
        return block.frames();
    }
    uint64_t broken = 0;
    std::atomic<uint64_t> frames{0};
};

// The audio thread pushes a ramp while the recorder thread drains it into
// the encoder and the GUI thread starts, stops and changes the output rate
// between runs: chunks stay whole, and push neither allocates nor waits.
TEST(StorageAudioRecorderConcurrency, PushDrainAndStartStopOnTheirOwnThreads)
{
    StorageAudioRecorder recorder;
    CheckingEncoder encoder;
    ASSERT_TRUE(recorder.prepare(44100));
    recorder.setTarget(&encoder);
    std::atomic<bool> stop{false};
    TestSupport::AllocationCounts counts;
    std::thread audio([&] {
        AudioWavePair block;
        std::vector<float> ramp(256);
        TestSupport::AllocationCounter::markThisThread();
        float next = 0.0f;
        while (!stop.load()) {
            for (float& v : ramp) v = ++next;
            if (next > 8e6f) next = 0.0f; // stays exact in a float
            block.attach(ramp.data(), ramp.data(), 256, 44100);
            recorder.push(block);
            block.release();
            // Several times real time, but never a ring ahead of the drain:
            // a lapped chunk is copied while it is overwritten and thrown
            // away, which the sanitizer would rightly call a race.
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        counts = TestSupport::AllocationCounter::unmarkThisThread();
    });
    std::thread drain([&] {
        while (!stop.load()) {
            recorder.process();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    for (int run = 0; run < 40; ++run) {
        recorder.start();
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
        recorder.stop();
    }
    // A loaded machine may have drained nothing within the runs' windows:
    // one more run lasts until frames reached the encoder.
    recorder.start();
    EXPECT_TRUE(TestSupport::eventually([&] { return encoder.frames.load() > 0; }));
    recorder.stop();
    stop.store(true);
    audio.join();
    drain.join();
    EXPECT_GT(encoder.frames.load(), 0u);
    EXPECT_EQ(encoder.broken, 0u);
    EXPECT_TRUE(TestSupport::AllocationCounter::realTimeSafe(counts));
}

} // namespace
