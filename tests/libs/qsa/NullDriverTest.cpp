#include "libs/qsa/NullDriver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>

#include "tests/libs/qsa/QsaTestSupport.h"
#include "tests/support/Eventually.h"
#include "tests/support/TempDir.h"

namespace {

using namespace QsaTest;

NullDeviceConfig pumped(uint32_t block = 64)
{
    NullDeviceConfig c;
    c.clock = NullDeviceConfig::Clock::Pumped;
    c.blockSize = block;
    c.sampleRate = 48000;
    c.startTime = 5000000;
    return c;
}

// Copies input channel c to output channel c.
void passThrough(AudioDevice*, Hcy::AB::AudioBlock& in, uint64_t, Hcy::AB::AudioBlock& out, uint64_t)
{
    for (uint32_t c = 0; c < out.channelCount() && c < in.channelCount(); ++c)
        std::memcpy(out.channel(c), in.channel(c), out.frames() * sizeof(float));
}

TEST(NullDriverTest, ListsOneDeviceThatNeedsNoHardware)
{
    NullRig null(pumped());
    EXPECT_EQ(Hcy::GP::toUtf8(null.driver->getName()), "Null");
    EXPECT_EQ(Hcy::GP::toUtf8(null.device().getName()), "Null audio device");
    EXPECT_EQ(null.engine.takeLog(), std::vector<std::string>({"added Null audio device"}));
    uint32_t count = 9;
    EXPECT_FALSE(null.device().getOutputChannelCount(count));
    EXPECT_EQ(count, 0u);
    ASSERT_TRUE(null.device().open());
    EXPECT_TRUE(null.device().getOutputChannelCount(count));
    EXPECT_EQ(count, 2u);
    EXPECT_FALSE(null.device().setConfig(pumped())); // not while open
}

TEST(NullDriverTest, PumpedBlocksCarryAGeneratorsSignalWithExactStamps)
{
    NullDeviceConfig config = pumped(64);
    config.generator = [](uint32_t channel, uint64_t first, float* samples, uint32_t frames) {
        for (uint32_t i = 0; i < frames; ++i) samples[i] = float(first + i) + 0.5f * float(channel);
    };
    config.captureFrames = 1000;
    NullRig null(config);
    std::vector<uint64_t> inputStamps, outputStamps;
    null.engine.onProcess = [&](AudioDevice* d, Hcy::AB::AudioBlock& in, uint64_t inTime, Hcy::AB::AudioBlock& out,
                                uint64_t outTime) {
        inputStamps.push_back(inTime);
        outputStamps.push_back(outTime);
        passThrough(d, in, inTime, out, outTime);
    };
    null.run();
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(null.device().pumpBlock());
    EXPECT_TRUE(null.engine.audioThreadSeen.load()); // pumped blocks run as the audio thread
    EXPECT_FALSE(Hcy::GP::isAudioThread());          // and the caller is itself again
    null.device().stop();

    ASSERT_EQ(inputStamps.size(), 20u);
    // 64 frames at 48000 Hz are 1333.33 µs: the stamps follow the frame
    // count without drift.
    EXPECT_EQ(inputStamps[0], 5000000u);
    EXPECT_EQ(outputStamps[0], 5001333u);
    EXPECT_EQ(inputStamps[3], 5004000u);
    EXPECT_EQ(inputStamps[19], 5000000u + 19u * 64u * 1000000u / 48000u);
    EXPECT_EQ(null.device().blocksDelivered(), 20u);

    // 1280 frames ran, 1000 fit the capture.
    EXPECT_EQ(null.device().capturedFrames(), 1000u);
    const auto& captured = null.device().captured();
    ASSERT_EQ(captured.size(), 2u);
    for (uint32_t i = 0; i < 1000; ++i) {
        ASSERT_EQ(captured[0][i], float(i));
        ASSERT_EQ(captured[1][i], float(i) + 0.5f);
    }
    EXPECT_FALSE(null.device().pumpBlock()); // stopped
}

TEST(NullDriverTest, AWavFileGoesInAndTheOutputIsWrittenToAWavFile)
{
    TestSupport::TempDir dir;
    const std::string input = (dir.path() / "in.wav").string();
    const std::string output = (dir.path() / "out.wav").string();

    // A 16-bit stereo file of our own: a 1 kHz sine on the left, a ramp on
    // the right, 300 frames.
    WavData source;
    source.sampleRate = 48000;
    source.channels.assign(2, std::vector<float>(300));
    for (int i = 0; i < 300; ++i) {
        source.channels[0][i] = std::round(std::sin(2 * M_PI * 1000 * i / 48000.0) * 16000.0) / 32768.0f;
        source.channels[1][i] = float(i - 150) / 32768.0f;
    }
    {
        std::string bytes = "RIFF";
        auto put32 = [&](uint32_t v) { for (int k = 0; k < 4; ++k) bytes.push_back(char(v >> (8 * k))); };
        auto put16 = [&](uint16_t v) { bytes.push_back(char(v)); bytes.push_back(char(v >> 8)); };
        put32(36 + 300 * 4);
        bytes += "WAVEfmt ";
        put32(16);
        put16(1);
        put16(2);
        put32(48000);
        put32(48000 * 4);
        put16(4);
        put16(16);
        bytes += "data";
        put32(300 * 4);
        for (int i = 0; i < 300; ++i)
            for (int c = 0; c < 2; ++c) put16(uint16_t(int16_t(std::lround(source.channels[c][i] * 32768.0f))));
        std::ofstream(input, std::ios::binary) << bytes;
    }

    NullDeviceConfig config = pumped(128);
    config.inputWavPath = input;
    config.captureWavPath = output;
    NullRig null(config);
    null.engine.onProcess = passThrough;
    null.run();
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(null.device().pumpBlock());
    null.device().stop();
    ASSERT_TRUE(null.device().captureFileWritten());

    WavData written;
    std::string why;
    ASSERT_TRUE(readWavFile(output, written, &why)) << why;
    EXPECT_EQ(written.sampleRate, 48000u);
    ASSERT_EQ(written.channels.size(), 2u);
    ASSERT_EQ(written.frames(), 512u);
    for (int i = 0; i < 512; ++i) {
        const float left = i < 300 ? source.channels[0][i] : 0.0f; // played once, then silence
        const float right = i < 300 ? source.channels[1][i] : 0.0f;
        ASSERT_EQ(written.channels[0][i], left) << i;
        ASSERT_EQ(written.channels[1][i], right) << i;
    }
}

TEST(NullDriverTest, AMissingOrBrokenInputFileKeepsTheDeviceClosed)
{
    TestSupport::TempDir dir;
    NullDeviceConfig config = pumped();
    config.inputWavPath = (dir.path() / "missing.wav").string();
    NullRig null(config);
    EXPECT_FALSE(null.device().open());

    const std::string broken = (dir.path() / "broken.wav").string();
    // The data chunk claims more bytes than the file holds.
    {
        WavData tiny;
        tiny.sampleRate = 48000;
        tiny.channels.assign(1, std::vector<float>(4, 0.5f));
        std::string bytes = encodeWav(tiny);
        bytes[40] = char(0xFF); // data size: 0xFF + 16 bytes present
        std::ofstream(broken, std::ios::binary) << bytes;
    }
    config.inputWavPath = broken;
    ASSERT_TRUE(null.device().setConfig(config));
    EXPECT_FALSE(null.device().open());
    WavData data;
    std::string why;
    EXPECT_FALSE(readWavFile(broken, data, &why));
    EXPECT_EQ(why, "a chunk runs past the end of the file");
}

TEST(NullDriverTest, RatesAndBlockSizesChangeOnlyWhileStopped)
{
    NullRig null(pumped());
    NullAudioDevice& device = null.device();
    ASSERT_TRUE(device.open());
    EXPECT_TRUE(device.setSampleRate(96000));
    EXPECT_FALSE(device.setSampleRate(32000));
    uint32_t rate = 0;
    EXPECT_TRUE(device.getSampleRate(rate));
    EXPECT_EQ(rate, 96000u);
    uint32_t frames = 5;
    EXPECT_TRUE(device.setBlockSize(frames));
    EXPECT_EQ(frames, 16u); // kept within the range and written back
    frames = 100000;
    EXPECT_TRUE(device.setBlockSize(frames));
    EXPECT_EQ(frames, 8192u);
    frames = 128;
    EXPECT_TRUE(device.setBlockSize(frames));
    EXPECT_TRUE(device.isBlockSizeAdjustable());
    ASSERT_TRUE(device.setOutputChannelEnabled(0, true));
    ASSERT_TRUE(device.start());
    EXPECT_FALSE(device.setSampleRate(48000));
    EXPECT_FALSE(device.setBlockSize(frames));
    EXPECT_EQ(device.outputBlock().frames(), 128u);
    device.close(); // refused while running
    EXPECT_TRUE(device.isOpen());
    device.stop();
    device.close();
    EXPECT_FALSE(device.isOpen());
}

TEST(NullDriverTest, ThePacedThreadDeliversBlocksInRealTimeAsTheAudioThread)
{
    NullDeviceConfig config;
    config.blockSize = 48; // 1 ms at 48000 Hz
    config.sampleRate = 48000;
    NullRig null(config);
    null.run();
    ASSERT_TRUE(TestSupport::eventually([&] { return null.engine.blocks.load() >= 50; }));
    EXPECT_TRUE(null.engine.audioThreadSeen.load());
    EXPECT_FALSE(null.device().pumpBlock()); // paced devices are not pumped
    null.device().stop();
    const uint64_t blocks = null.device().blocksDelivered();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(null.device().blocksDelivered(), blocks); // stop ended the thread
}

// While the engine says its blocks rest, the paced thread wakes once for
// several blocks and runs them together: every block still comes, none
// before its time, each stamped with the time it stands for (one block's
// duration after the one before); once the engine no longer rests, the
// blocks come one a wake again.
TEST(NullDriverTest, BlocksAtRestRunTogetherEachStampedWithTheTimeItStandsFor)
{
    NullDeviceConfig config;
    config.blockSize = 480; // 10 ms at 48000 Hz: five blocks a wake at rest
    config.sampleRate = 48000;
    constexpr uint64_t kBlockMicroseconds = 10000;
    constexpr size_t kKept = 400;
    struct Block {
        uint64_t inputTime = 0, ranAt = 0;
    };
    std::vector<Block> seen(kKept);
    std::atomic<size_t> count{0};
    std::atomic<uint64_t> early{0};
    NullRig null(config);
    null.engine.resting = true;
    null.engine.onProcess = [&](AudioDevice*, Hcy::AB::AudioBlock&, uint64_t in, Hcy::AB::AudioBlock&, uint64_t) {
        const uint64_t now = currentTimeMicroseconds();
        // The input was captured one block before the time it stands for.
        if (now + 1000 < in + kBlockMicroseconds) ++early;
        const size_t n = count.load(std::memory_order_relaxed);
        if (n < kKept) seen[n] = {in, now};
        count.store(n + 1, std::memory_order_release);
    };
    null.run();
    ASSERT_TRUE(TestSupport::eventually([&] { return count.load(std::memory_order_acquire) >= 41; }));
    null.engine.resting = false;
    const size_t restedUpTo = count.load(std::memory_order_acquire);
    ASSERT_TRUE(TestSupport::eventually([&] { return count.load(std::memory_order_acquire) >= restedUpTo + 41; }));
    null.device().stop();
    EXPECT_EQ(early.load(), 0u) << "a block ran before its time";

    // Blocks a wake: a gap of over 3 ms on the clock between two blocks.
    auto wakes = [&](size_t from, size_t to) {
        size_t n = 0;
        for (size_t i = from + 1; i < to; ++i) n += seen[i].ranAt - seen[i - 1].ranAt > 3000 ? 1 : 0;
        return n;
    };
    size_t exact = 0;
    for (size_t i = 2; i < 41; ++i) exact += seen[i].inputTime - seen[i - 1].inputTime == kBlockMicroseconds ? 1 : 0;
    EXPECT_EQ(exact, 39u) << "blocks run together are stamped one block apart";
    EXPECT_LE(wakes(1, 41), 20u) << "at rest, blocks run together";
    // After the engine stopped resting (the block then still owed aside).
    const size_t from = restedUpTo + 6;
    EXPECT_GE(wakes(from, from + 30), 10u) << "out of rest, a block a wake";
}

} // namespace
