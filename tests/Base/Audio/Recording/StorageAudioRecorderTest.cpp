#include "Base/Audio/Recording/StorageAudioRecorder.h"

#include "libs/ab/AudioBlock.h"
#include "libs/media/AudioEncoderStream.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// An encoder that keeps the left channel it is given, taking at most
// `perCall` frames a call (0: all).
class CollectingEncoder : public Hcy::MEDIA::AudioEncoderStream {
public:
    CollectingEncoder()
    {
        m_format.channels = 2;
        m_format.bitsPerSample = 16;
    }
    uint32_t encode(const Hcy::AB::ConstAudioBlock& block) override
    {
        ++calls;
        blockSizes.push_back(block.frames());
        uint32_t n = block.frames();
        if (perCall >= 0) n = std::min<uint32_t>(n, uint32_t(perCall));
        left.insert(left.end(), block.channel(0), block.channel(0) + n);
        return n;
    }
    int32_t perCall = -1;
    uint32_t calls = 0;
    std::vector<uint32_t> blockSizes;
    std::vector<float> left;
};

// Blocks whose samples count the frames pushed (1, 2, 3, ...), so the
// frames that reach the encoder show which ones they were.
class RampSource {
public:
    void pushBlocks(StorageAudioRecorder& recorder, uint32_t frames, uint32_t count)
    {
        AudioWavePair block;
        ASSERT_TRUE(block.setRateAndResize(frames, 44100));
        for (uint32_t b = 0; b < count; ++b) {
            for (uint32_t i = 0; i < frames; ++i) block.left()[i] = block.right()[i] = float(++m_next);
            recorder.push(block);
        }
    }

private:
    uint32_t m_next = 0;
};

TEST(StorageAudioRecorder, RateConversionAddsTheScaledFramesAndCarriesTheFraction)
{
    const struct {
        uint32_t in, out, block;
    } cases[] = {{48000, 44100, 256}, {48000, 44100, 1000}, {44100, 48000, 512}, {44100, 44100, 333}, {96000, 44100, 64}};
    for (const auto& c : cases) {
        StorageAudioRecorder recorder;
        ASSERT_TRUE(recorder.setOutputRate(c.out));
        ASSERT_TRUE(recorder.prepare(c.in));
        recorder.start();
        AudioWavePair block;
        ASSERT_TRUE(block.setRateAndResize(c.block, int32_t(c.in)));
        block.clear(c.block);
        uint64_t input = 0;
        for (int i = 0; i < 300; ++i) {
            ASSERT_TRUE(recorder.push(block));
            input += c.block;
            // Every block adds its share; what is left over waits in the carry.
            const double expected = double(input) * c.out / c.in;
            ASSERT_NEAR(double(recorder.framesPushed()), expected, 8.0 + expected * 2e-5)
                << c.in << " -> " << c.out << " block " << i;
            ASSERT_LE(recorder.carry(), 2u * c.in / c.out + 1) << c.in << " -> " << c.out;
        }
        recorder.stop();
    }
}

TEST(StorageAudioRecorder, PushesOnlyWhileRunningAndHandsOnWholeChunksInOrderAcrossTheRingsEnd)
{
    TestSupport::LogCapture log;
    StorageAudioRecorder recorder;
    CollectingEncoder encoder;
    ASSERT_TRUE(recorder.prepare(44100));
    recorder.setTarget(&encoder);
    RampSource ramp;
    AudioWavePair block;
    ASSERT_TRUE(block.setRateAndResize(512, 44100));
    EXPECT_FALSE(recorder.push(block));
    EXPECT_EQ(recorder.framesPushed(), 0u);

    recorder.start();
    EXPECT_EQ(log.count("Starting broadcast."), 1u);
    // Three times round the ring, drained as the recorder thread would.
    uint64_t pushed = 0;
    while (pushed < 3 * RecorderRing::kRingFrames) {
        ramp.pushBlocks(recorder, 512, 40);
        pushed += 512 * 40;
        ASSERT_TRUE(recorder.process());
        const uint64_t pending = recorder.framesPushed() - recorder.framesWritten();
        ASSERT_GE(pending, 1u);
        ASSERT_LE(pending, RecorderRing::kChunkFrames);
    }
    for (uint32_t size : encoder.blockSizes) ASSERT_EQ(size, RecorderRing::kChunkFrames);
    ASSERT_EQ(encoder.left.size(), recorder.framesWritten());
    for (size_t i = 0; i < encoder.left.size(); ++i) ASSERT_EQ(encoder.left[i], float(i + 1)) << i;
    EXPECT_EQ(recorder.bytesWritten(), recorder.framesPushed() * 4);
    EXPECT_EQ(recorder.secondsWritten(), uint64_t(double(recorder.framesPushed()) / 44100 + 0.5));

    recorder.stop();
    EXPECT_EQ(log.count("Stopping broadcast."), 1u);
    EXPECT_FALSE(recorder.push(block));
    recorder.stop();
    EXPECT_EQ(log.count("Stopping broadcast."), 1u);
}

TEST(StorageAudioRecorder, AnEncoderThatTakesLessIsOfferedTheRestAndWhatItRefusesIsDropped)
{
    for (const int32_t perCall : {1000, 0}) {
        StorageAudioRecorder recorder;
        CollectingEncoder encoder;
        encoder.perCall = perCall;
        ASSERT_TRUE(recorder.prepare(44100));
        recorder.setTarget(&encoder);
        recorder.start();
        RampSource ramp;
        ramp.pushBlocks(recorder, 4096, 3);
        recorder.process();
        // Two chunks leave one pending; each is taken to its end, or dropped
        // at the first call that takes nothing.
        EXPECT_EQ(recorder.framesWritten(), 2u * 4096) << perCall;
        EXPECT_EQ(encoder.left.size(), perCall ? 2u * 4096 : 0u) << perCall;
        EXPECT_EQ(encoder.calls, perCall ? 2u * 5 : 2u) << perCall;
    }
}

TEST(StorageAudioRecorder, ARecorderThreadARingBehindSkipsToTheNewestAudioWithAWarning)
{
    TestSupport::LogCapture log;
    StorageAudioRecorder recorder;
    CollectingEncoder encoder;
    ASSERT_TRUE(recorder.prepare(44100));
    recorder.setTarget(&encoder);
    recorder.start();
    RampSource ramp;
    // A ring and a half without a drain: the oldest frames are gone.
    ramp.pushBlocks(recorder, 4096, 48);
    ASSERT_TRUE(recorder.process());
    const uint64_t pushed = 48 * 4096;
    const uint64_t skipped = pushed - RecorderRing::kRingFrames / 2;
    EXPECT_EQ(log.count("frames skipped to the newest audio"), 1u);
    EXPECT_EQ(log.count("WARNING: "), 1u);
    EXPECT_EQ(log.count(std::to_string(skipped) + " frames skipped"), 1u);
    // What was encoded is the newest half ring, whole and in order.
    ASSERT_FALSE(encoder.left.empty());
    EXPECT_EQ(encoder.left.front(), float(skipped + 1));
    for (size_t i = 1; i < encoder.left.size(); ++i) ASSERT_EQ(encoder.left[i], encoder.left[i - 1] + 1.0f);
}

// The ring and the conversion buffers (3 MB) exist only while a broadcast
// runs: the engine's prepare makes none, the start makes them before the
// audio thread may push (the first block after it goes out whole, and its
// push neither allocates nor blocks), the stop frees them; a start before
// the engine told the rate is refused.
TEST(StorageAudioRecorder, TheBuffersExistOnlyWhileABroadcastRuns)
{
    StorageAudioRecorder recorder;
    CollectingEncoder encoder;
    recorder.setTarget(&encoder);
    {
        TestSupport::LogCapture log;
        EXPECT_FALSE(recorder.start()) << "no rate yet";
        EXPECT_EQ(log.count("ERROR: StorageAudioRecorder - the audio engine has not started: broadcast not started"), 1u);
        EXPECT_FALSE(recorder.isRunning());
    }
    {
        TestSupport::AllocationCounter restart;
        ASSERT_TRUE(recorder.prepare(48000));
        EXPECT_LT(restart.bytes(), 1024u) << restart.counts().describe();
    }
    ASSERT_TRUE(recorder.setOutputRate(48000));
    EXPECT_FALSE(recorder.holdsRing());
    AudioWavePair block;
    ASSERT_TRUE(block.setRateAndResize(4800, 48000));
    for (int run = 0; run < 2; ++run) {
        encoder.left.clear();
        ASSERT_TRUE(recorder.start());
        EXPECT_TRUE(recorder.holdsRing());
        float next = 1.0f;
        {
            TestSupport::AllocationCounter audio;
            for (int b = 0; b < 10; ++b) {
                for (uint32_t i = 0; i < block.frames(); ++i) block.left()[i] = block.right()[i] = next++;
                EXPECT_TRUE(recorder.push(block));
            }
            EXPECT_TRUE(audio.realTimeSafe());
        }
        EXPECT_EQ(recorder.framesPushed(), 48000u);
        EXPECT_TRUE(recorder.process());
        ASSERT_EQ(encoder.left.size(), 45056u) << "every whole chunk that leaves a frame";
        for (size_t i = 0; i < encoder.left.size(); ++i) ASSERT_EQ(encoder.left[i], float(i + 1)) << i;
        recorder.stop();
        EXPECT_FALSE(recorder.holdsRing());
        EXPECT_TRUE(recorder.isPrepared());
        EXPECT_FALSE(recorder.push(block));
    }
}

TEST(StorageAudioRecorder, NothingIsFedWithoutPrepareTargetOrWriting)
{
    StorageAudioRecorder recorder;
    CollectingEncoder encoder;
    EXPECT_FALSE(recorder.process()) << "not prepared";
    ASSERT_TRUE(recorder.prepare(44100));
    EXPECT_TRUE(recorder.process());
    recorder.setTarget(&encoder);
    recorder.start();
    RampSource ramp;
    ramp.pushBlocks(recorder, 4096, 4);
    recorder.stop();
    EXPECT_TRUE(recorder.process());
    EXPECT_EQ(encoder.calls, 0u) << "a stopped recorder feeds nothing";
    EXPECT_FALSE(recorder.setOutputRate(0));
    recorder.unprepare();
    EXPECT_FALSE(recorder.isPrepared());
    EXPECT_FALSE(recorder.process());
}

} // namespace
