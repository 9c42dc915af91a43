/*
 * Checks how a stream that wraps a decoder turns decoder calls into blocks of 1024 frames, and
 * what it answers while closed. A scripted decoder with predictable samples and call counters pins
 * down the seeks and reads; real wave and Ogg Vorbis decoders cover short, mono, refused and
 * chained files. Tests that need input write it to a temporary directory, open it through the
 * wrapper and pull blocks into a buffer prefilled with a marker value, so that unwritten samples
 * show.
 */
#include "Base/Audio/Streams/WrapperAudioStream.h"

#include "Base/Audio/Streams/AudioWavePair.h"
#include "Base/Audio/Streams/WAVAudioStream.h"
#include "libs/media/AudioDecoderStream.h"
#include "libs/media/OggVorbisDecoderStream.h"
#include "libs/media/WaveDecoderStream.h"
#include "tests/support/EncodedAudio.h"
#include "tests/libs/media/WaveBytes.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

namespace {

// A decoder that opens any storage, counts its seeks and delivers at most
// `piece` frames per call; sample value = frame index / 2^20 on channel 0,
// its negative on channel 1.
class ScriptedDecoder : public Hcy::MEDIA::AudioDecoderStream {
public:
    // The format stands from construction, not from open(). A closed wrapper must therefore answer
    // 44100 by itself although the decoder already says 32000.
    ScriptedDecoder()
    {
        Hcy::MEDIA::AudioFormat f;
        f.known = true;
        f.sampleRate = 32000;
        f.totalFrames = 5000;
        f.channels = 2;
        f.bitrate = 128000;
        setFormat(f);
    }
    bool open() override { return opens; }
    bool seek(uint32_t frame) override
    {
        ++seeks;
        position = frame;
        return true;
    }
    uint32_t decode(Hcy::AB::AudioBlock& block) override
    {
        // The comparison guards an unsigned subtraction: a seek to block 5 puts position at 5120,
        // beyond the 5000 frames, and the bare difference would wrap to a huge count instead of
        // giving 0.
        const uint32_t left = format().totalFrames > position ? format().totalFrames - position : 0;
        const uint32_t n = std::min({block.frames(), piece, left});
        for (uint32_t i = 0; i < n; ++i) {
            // Dividing a small integer by a power of two is exact in float, so the tests can
            // compare samples with EXPECT_EQ. Opposite signs make swapped or duplicated channels
            // visible.
            block.channel(0)[i] = float(position + i) / 1048576.0f;
            block.channel(1)[i] = -float(position + i) / 1048576.0f;
        }
        position += n;
        // Calls that deliver no frames count as well, so an expected count of 0 means that the
        // decoder was not asked at all.
        ++decodes;
        return n;
    }
    // Changes the format behind a stream that is already open, which shows that the wrapper's
    // length answers follow the decoder's present format and not one remembered from open().
    void setLength(uint32_t frames, bool known)
    {
        Hcy::MEDIA::AudioFormat f = format();
        f.totalFrames = frames;
        f.known = known;
        setFormat(f);
    }

    bool opens = true;
    uint32_t piece = 1024;
    uint32_t position = 0;
    int seeks = 0;
    int decodes = 0;
};

using ScriptedWrapper = WrapperAudioStream<ScriptedDecoder, 1024>;
using WaveWrapper = WrapperAudioStream<Hcy::MEDIA::WaveDecoderStream, 1024>;

Hcy::GP::String wrapperPath(const std::filesystem::path& p)
{
    return Hcy::GP::W(p.string());
}

struct WrapperBlock {
    std::vector<float> left = std::vector<float>(1024), right = std::vector<float>(1024);
    uint32_t readFrom(AudioStream& s)
    {
        // 33 lies far outside what the decoders deliver. A zero found after the end of a short
        // block was therefore written by readBlock() and is not left over from an earlier read.
        std::fill(left.begin(), left.end(), 33.0f);
        std::fill(right.begin(), right.end(), 33.0f);
        return s.readBlock(left.data(), right.data());
    }
};

} // namespace

TEST(WrapperAudioStream, ClosedAnswersTheFixedValues)
{
    ScriptedWrapper stream;
    EXPECT_FALSE(stream.isOpen());
    EXPECT_EQ(stream.getSampleRate(), 44100u);
    EXPECT_EQ(stream.getBitrate(), -1);
    EXPECT_EQ(stream.getTotalFrames(), 0u);
    EXPECT_EQ(stream.getBlockCount(), 1u);
    EXPECT_EQ(stream.getBlockFrames(), 1024u);
    EXPECT_EQ(stream.getFormatName(), nullptr);
    // With nothing open the seek must reach neither the decoder nor the wrapper's own position,
    // which stays 0 instead of becoming 3.
    stream.seekToBlock(3);
    EXPECT_EQ(stream.decoder().seeks, 0);
    EXPECT_EQ(stream.getCurrentBlock(), 0u);
    WrapperBlock block;
    EXPECT_EQ(block.readFrom(stream), 0u);
    EXPECT_EQ(stream.decoder().decodes, 0);
}

TEST(WrapperAudioStream, OpensThroughTheDecoderAndSeeksOnlyWhenTheBlockChanges)
{
    TestSupport::TempDir dir;
    const auto path = dir.write("any.bin", "some bytes");
    ScriptedWrapper stream;
    EXPECT_FALSE(stream.open(wrapperPath(dir / "absent.bin").c_str()));
    // The file exists this time, so the refusal comes from the decoder. The failed open must also
    // let go of the storage it had handed over, or the stream would be left half open.
    stream.decoder().opens = false;
    EXPECT_FALSE(stream.open(wrapperPath(path).c_str()));
    EXPECT_FALSE(stream.isOpen());
    EXPECT_EQ(stream.decoder().storage(), nullptr);
    stream.decoder().opens = true;
    ASSERT_TRUE(stream.open(wrapperPath(path).c_str()));
    EXPECT_EQ(stream.getSampleRate(), 32000u);
    EXPECT_EQ(stream.getBitrate(), 128000);
    EXPECT_EQ(stream.getTotalFrames(), 5000u);
    // 5000 / 1024 is 4.88, rounded up: blocks 0 to 3 are full and block 4 holds the last 904
    // frames.
    EXPECT_EQ(stream.getBlockCount(), 5u);
    EXPECT_TRUE(stream.decoder().isAttached());

    // Block 5 is one past the last, yet the seek is passed on unclamped as frame 5120. The repeat
    // finds that block current and makes no decoder call.
    stream.seekToBlock(5);
    stream.seekToBlock(5);
    EXPECT_EQ(stream.decoder().seeks, 1);
    EXPECT_EQ(stream.decoder().position, 5u * 1024);
    // Block 0 is the exception to the skipped repeat: both calls reach the decoder, taking the
    // count from 1 to 3.
    stream.seekToBlock(0);
    stream.seekToBlock(0);
    EXPECT_EQ(stream.decoder().seeks, 3);

    WrapperBlock block;
    ASSERT_EQ(block.readFrom(stream), 1024u);
    EXPECT_EQ(stream.getCurrentBlock(), 1u);
    // The current block moved with the read: seeking to it is no seek.
    stream.seekToBlock(1);
    EXPECT_EQ(stream.decoder().seeks, 3);

    // A decoder that does not know its length: no total, but the blocks
    // are counted from its frames.
    stream.decoder().setLength(3000, false);
    EXPECT_EQ(stream.getTotalFrames(), 0u);
    // 3000 / 1024 is 2.93, rounded up to 3. The unknown length hides only the total.
    EXPECT_EQ(stream.getBlockCount(), 3u);

    stream.close();
    EXPECT_FALSE(stream.isOpen());
    EXPECT_EQ(stream.decoder().storage(), nullptr);
    EXPECT_EQ(stream.getBlockCount(), 1u);
}

TEST(WrapperAudioStream, ShortDecoderReadsArePulledUntilTheBlockIsFull)
{
    TestSupport::TempDir dir;
    ScriptedWrapper stream;
    ASSERT_TRUE(stream.open(wrapperPath(dir.write("any.bin", "x")).c_str()));
    stream.decoder().piece = 100;
    WrapperBlock block;
    ASSERT_EQ(block.readFrom(stream), 1024u);
    // Ten calls of 100 frames give 1000, and the eleventh covers the 24 still wanted.
    EXPECT_EQ(stream.decoder().decodes, 11);
    for (uint32_t i = 0; i < 1024; ++i) {
        ASSERT_EQ(block.left[i], float(i) / 1048576.0f);
        ASSERT_EQ(block.right[i], -float(i) / 1048576.0f);
    }
    // The last block: what is left, then the decoder runs dry.
    stream.seekToBlock(4);
    ASSERT_EQ(block.readFrom(stream), 5000u - 4096u);
    // Block 4 starts at frame 4096, so index 903 holds frame 4999, the last one.
    EXPECT_EQ(block.left[903], 4999.0f / 1048576.0f);
    EXPECT_EQ(block.readFrom(stream), 0u);
}

TEST(WrapperAudioStream, AWaveFileOf1023FramesIsOneBlockOf1023)
{
    TestSupport::TempDir dir;
    const auto path = dir / "short.wav";
    {
        // The writer lives only in this scope, so it is destroyed before the file is opened for
        // reading below.
        WAVAudioStream out;
        ASSERT_TRUE(out.beginWrite(Hcy::GP::FileName(wrapperPath(path)), 44100, 16));
        AudioWavePair pair;
        ASSERT_TRUE(pair.resize(1023));
        for (uint32_t i = 0; i < 1023; ++i) pair.left()[i] = pair.right()[i] = 0.5f;
        out.writeBlock(pair);
    }
    WaveWrapper stream;
    ASSERT_TRUE(stream.open(wrapperPath(path).c_str()));
    EXPECT_EQ(stream.getBlockCount(), 1u);
    EXPECT_EQ(stream.getTotalFrames(), 1023u);
    EXPECT_EQ(stream.getSampleRate(), 44100u);
    // 44100 frames of 4 bytes (two channels of 16 bits) at 8 bits each: 1411200 bits per second.
    EXPECT_EQ(stream.getBitrate(), 44100 * 4 * 8);
    WrapperBlock block;
    ASSERT_EQ(block.readFrom(stream), 1023u);
    // The sample went through 16 bits, whose step is about 3e-5, so it is compared with a
    // tolerance.
    EXPECT_NEAR(block.left[1022], 0.5f, 1e-4);
    EXPECT_EQ(block.left[1023], 0.0f);
    EXPECT_EQ(block.right[1023], 0.0f);
    EXPECT_EQ(block.readFrom(stream), 0u);
}

TEST(WrapperAudioStream, AMonoFileDeliversIdenticalChannels)
{
    std::string data;
    // The samples rise by 7 from -5000 to 5493, covering both signs with no two alike, and spill
    // into a second block: 1500 = 1024 + 476.
    for (int i = 0; i < 1500; ++i) WaveBytes::putLe16(data, uint16_t(int16_t(i * 7 - 5000)));
    TestSupport::TempDir dir;
    WaveWrapper stream;
    ASSERT_TRUE(stream.open(wrapperPath(dir.write("mono.wav", WaveBytes::wav(1, 1, 22050, 16, data))).c_str()));
    WrapperBlock block;
    for (uint32_t expected : {1024u, 476u}) {
        ASSERT_EQ(block.readFrom(stream), expected);
        EXPECT_EQ(block.left, block.right);
    }
    // Index 475 of the second block is frame 1499, sample 5493. The factor equals 1/32768 +
    // 1/2^30, a hair above the plain 1/32768, and the exact comparison holds the decoder to it.
    EXPECT_EQ(block.left[475], float(1499 * 7 - 5000) * float(32769.0 / 1073741824.0));
    EXPECT_EQ(block.left[476], 0.0f);
}

TEST(WrapperAudioStream, AWaveFileTheDecoderRefusesDoesNotOpen)
{
    TestSupport::TempDir dir;
    WaveWrapper stream;
    // Built like the mono file, but with 0xFFFE in place of 1 as first argument, which the decoder
    // turns down.
    EXPECT_FALSE(stream.open(wrapperPath(dir.write("bad.wav", WaveBytes::wav(0xFFFE, 2, 44100, 16, "abcd"))).c_str()));
    EXPECT_FALSE(stream.isOpen());
    EXPECT_EQ(stream.getSampleRate(), 44100u);
    EXPECT_FALSE(stream.open(nullptr));
}

TEST(WrapperAudioStream, AChainedOggFileOfAStereoThenAMonoLinkFillsBothChannelsInEach)
{
    // The channel count follows the link: the mono link's samples are
    // copied to the right buffer although the file opened as stereo, and
    // the stereo link keeps its own right channel.
    const uint32_t rate = 44100, frames = 88200;
    TestSupport::Signal stereo = TestSupport::tonesWithClicks(rate, 2, frames, 0);
    TestSupport::Signal mono;
    mono.rate = rate;
    mono.channels.assign(1, std::vector<float>(frames));
    for (uint32_t i = 0; i < frames; ++i) mono.channels[0][i] = float(0.5 * std::sin(2.0 * M_PI * 330.0 * i / rate));
    TestSupport::VorbisSettings first, second;
    // Ogg tells logical streams apart by serial number, so the second link gets its own.
    second.serial = 2;
    const std::string bytes = TestSupport::encodeVorbis(stereo, first) + TestSupport::encodeVorbis(mono, second);
    TestSupport::TempDir dir;
    WrapperAudioStream<Hcy::MEDIA::OggVorbisDecoderStream, 1024> stream;
    ASSERT_TRUE(stream.open(wrapperPath(dir.write("chained.ogg", bytes)).c_str()));
    ASSERT_EQ(stream.getTotalFrames(), 2 * frames);
    std::vector<float> left, right;
    WrapperBlock block;
    // Only the first n samples are kept, because 176400 frames are no multiple of 1024 and some
    // block must be short. The links meet at frame 88200 = 86 * 1024 + 136, away from a multiple
    // of the block size.
    for (uint32_t n; (n = block.readFrom(stream)) > 0;) {
        left.insert(left.end(), block.left.begin(), block.left.begin() + n);
        right.insert(right.end(), block.right.begin(), block.right.begin() + n);
    }
    ASSERT_EQ(left.size(), size_t(2 * frames));
    double differ = 0.0, level = 0.0;
    // Skipping 2000 frames at both ends of each link keeps the transition out of the measurements;
    // the divisor frames - 4000 matches the 84200 frames summed.
    for (uint32_t i = 2000; i < frames - 2000; ++i) differ += std::fabs(left[i] - right[i]);
    EXPECT_GT(differ / (frames - 4000), 0.05) << "the stereo link's channels are its own";
    for (uint32_t i = frames + 2000; i < 2 * frames - 2000; ++i) {
        ASSERT_EQ(right[i], left[i]) << i;
        level += std::fabs(left[i]);
    }
    // A sine of amplitude 0.5 averages 0.5 * 2 / pi = 0.32 in magnitude, so 0.2 leaves room for
    // coding loss while silence would fail.
    EXPECT_GT(level / (frames - 4000), 0.2) << "the mono link is heard";
}
