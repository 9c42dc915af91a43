#include "Base/Audio/Streams/MP4AudioStream.h"

#include "Base/Audio/Streams/AudioStreamLoader.h"
#include "Base/Audio/Streams/MediaDecoders.h"
#include "libs/gp/FileType.h"
#include "libs/gp/String.h"
#include "tests/support/CommandLineEncoders.h"
#include "tests/support/DamagedFiles.h"
#include "tests/support/DrumPatterns.h"
#include "tests/support/EncodedAudio.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kMp4Block = 2048;

struct Mp4Block {
    std::vector<float> left = std::vector<float>(kMp4Block, 9.0f);
    std::vector<float> right = std::vector<float>(kMp4Block, 9.0f);
    uint32_t frames = 0;
};

Mp4Block readMp4Block(AudioStream& stream)
{
    Mp4Block b;
    b.frames = stream.readBlock(b.left.data(), b.right.data());
    return b;
}

class Mp4Files : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(startMediaDecoders()); }
    void TearDown() override { stopMediaDecoders(); }

    // Three seconds of a 440 Hz tone at half scale (its negative on the
    // right) in AAC.
    std::string write(const std::string& leaf, TestSupport::EncodedFile file = {})
    {
        if (file.frames == 0) file.frames = 3 * 44100;
        const std::string path = (m_dir / leaf).string();
        EXPECT_TRUE(TestSupport::writeEncoded(path, file, TestSupport::tone(440.0, 0.5, file.rate)));
        return path;
    }
    static bool openMp4(MP4AudioStream& stream, const std::string& path) { return stream.open(Hcy::GP::W(path).c_str()); }
    // The file with its audio sample entry renamed (and, for an unknown
    // codec, its decoder description hidden).
    std::string patched(const std::string& path, const std::string& leaf, const std::string& entry, bool hideEsds)
    {
        std::string bytes = TestSupport::TempDir::read(path);
        const size_t at = bytes.find("mp4a");
        EXPECT_NE(at, std::string::npos);
        bytes.replace(at, 4, entry);
        if (hideEsds) {
            const size_t esds = bytes.find("esds", at);
            EXPECT_NE(esds, std::string::npos);
            bytes.replace(esds, 4, "xsds");
        }
        return m_dir.write(leaf, bytes).string();
    }

    TestSupport::TempDir m_dir;
};

} // namespace

TEST_F(Mp4Files, OpensAacInM4aAndMp4In2048FrameBlocks)
{
    for (const char* format : {"ipod", "mp4"}) {
        SCOPED_TRACE(format);
        TestSupport::EncodedFile file;
        file.format = format;
        const std::string path = write(std::string("tone.") + (format[0] == 'i' ? "m4a" : "mp4"), file);
        MP4AudioStream stream;
        EXPECT_EQ(stream.getBlockFrames(), 1024u);
        EXPECT_EQ(stream.getSampleRate(), 44100u);
        ASSERT_TRUE(openMp4(stream, path));
        EXPECT_EQ(stream.getBlockFrames(), 2048u);
        EXPECT_EQ(stream.getSampleRate(), 44100u);
        // 132300 frames / 2048, rounded down.
        EXPECT_EQ(stream.getBlockCount(), 64u);
        EXPECT_EQ(stream.getTotalFrames(), 64u * 2048u);
        EXPECT_EQ(Hcy::GP::String(stream.getFormatName()), Hcy::GP::W("Unknown"));
        EXPECT_EQ(stream.getBitrate(), -1);
        EXPECT_FALSE(stream.isEncrypted());
        EXPECT_EQ(stream.getCurrentBlock(), 0u);
    }
}

TEST_F(Mp4Files, BlocksHoldTheToneAtItsPlaceAndSilencePastTheEnd)
{
    const std::string path = write("tone.m4a");
    MP4AudioStream stream;
    ASSERT_TRUE(openMp4(stream, path));
    const TestSupport::FloatSignal tone = TestSupport::tone(440.0, 0.5);
    // The encoder's priming is gone: block n is the tone from n x 2048 on.
    for (uint32_t block = 0; block < 64; ++block) {
        const Mp4Block b = readMp4Block(stream);
        ASSERT_EQ(b.frames, 2048u);
        if (block < 2 || block > 60) continue; // AAC's own edges
        double error = 0.0;
        for (uint32_t i = 0; i < kMp4Block; ++i) {
            const uint64_t at = uint64_t(block) * kMp4Block + i;
            error = std::max(error, double(std::fabs(b.left[i] - tone(at, 0))));
            error = std::max(error, double(std::fabs(b.right[i] - tone(at, 1))));
        }
        ASSERT_LT(error, 0.02) << "block " << block;
    }
    // 132300 frames of sound: block 64, beyond the counted blocks, holds
    // the last 1228 and the encoder's last packet; then the sound has
    // ended, and the blocks say so.
    Mp4Block tail = readMp4Block(stream);
    EXPECT_GT(tail.frames, 1228u);
    EXPECT_GT(std::fabs(tail.left[100]), 0.1f);
    for (int n = 0; n < 3; ++n) {
        const Mp4Block past = readMp4Block(stream);
        ASSERT_EQ(past.frames, 0u) << "the end of the sound is reported";
        for (uint32_t i = 0; i < kMp4Block; ++i) ASSERT_EQ(past.left[i], 0.0f);
    }
    EXPECT_EQ(stream.getCurrentBlock(), 68u);
}

TEST_F(Mp4Files, ABlockAfterASeekEqualsTheSameBlockReadStraight)
{
    const std::string path = write("seek.m4a");
    MP4AudioStream straight;
    ASSERT_TRUE(openMp4(straight, path));
    std::vector<Mp4Block> blocks;
    for (uint32_t n = 0; n < 66; ++n) blocks.push_back(readMp4Block(straight));

    MP4AudioStream seeking;
    ASSERT_TRUE(openMp4(seeking, path));
    for (uint32_t block : {5u, 0u, 63u, 1u, 2u, 40u, 39u, 65u, 0u, 31u}) {
        SCOPED_TRACE(block);
        seeking.seekToBlock(block);
        EXPECT_EQ(seeking.getCurrentBlock(), block);
        const Mp4Block b = readMp4Block(seeking);
        ASSERT_EQ(b.frames, blocks[block].frames);
        EXPECT_EQ(b.left, blocks[block].left);
        EXPECT_EQ(b.right, blocks[block].right);
        // Reading on from there is the straight read too.
        if (block + 1 < blocks.size()) {
            EXPECT_EQ(readMp4Block(seeking).left, blocks[block + 1].left);
        }
    }
}

// AAC's noise substitution (on by default in ffmpeg's encoder) sends a
// noisy band as its level alone, and the decoder fills it with noise from
// its own random generator, whose sequence depends on all it decoded
// before: no seek can repeat it. So on such a file the block after a seek
// equals the straight read's below the substituted bands (this encoder
// substitutes from 4 kHz up; the spectrum of the difference below 3 kHz is
// float rounding) and differs above them. The priming and the pre-roll are
// exact: StreamFactoryEncoders compares whole blocks of the same encoder
// without noise substitution.
TEST_F(Mp4Files, WithNoiseSubstitutionOnlyTheSubstitutedBandsDifferAfterASeek)
{
    if (!TestSupport::haveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed (scripts/setup installs it)";
    TestSupport::Signal signal = TestSupport::tonesWithClicks(44100, 2, 6 * 44100, 0);
    TestSupport::addNoise(signal, 3);
    TestSupport::StereoSamples interleaved;
    for (uint32_t i = 0; i < signal.frames(); ++i) {
        interleaved.push_back(signal.channels[0][i]);
        interleaved.push_back(signal.channels[1][i]);
    }
    const std::string source = (m_dir / "source.wav").string();
    ASSERT_TRUE(TestSupport::writeWav16(source, interleaved, 44100));
    const std::string path = (m_dir / "pns.m4a").string();
    ASSERT_TRUE(TestSupport::ffmpegEncode(source, path, {"-c:a", "aac", "-aac_pns", "1", "-b:a", "128k"}));

    MP4AudioStream straight;
    ASSERT_TRUE(openMp4(straight, path));
    std::vector<Mp4Block> blocks;
    for (uint32_t n = 0; n < straight.getBlockCount(); ++n) blocks.push_back(readMp4Block(straight));
    MP4AudioStream seeking;
    ASSERT_TRUE(openMp4(seeking, path));
    // The largest magnitude of the Hann-windowed difference's spectrum
    // below and above 3 kHz.
    auto spectrum = [](const std::vector<float>& a, const std::vector<float>& b, double& low, double& high) {
        low = high = 0.0;
        for (uint32_t k = 1; k < kMp4Block / 2; ++k) {
            double re = 0.0, im = 0.0;
            for (uint32_t n = 0; n < kMp4Block; ++n) {
                const double w = 0.5 - 0.5 * std::cos(2.0 * M_PI * n / kMp4Block);
                const double d = (double(a[n]) - double(b[n])) * w;
                re += d * std::cos(2.0 * M_PI * k * n / kMp4Block);
                im -= d * std::sin(2.0 * M_PI * k * n / kMp4Block);
            }
            const double magnitude = std::sqrt(re * re + im * im) / (kMp4Block / 2);
            double& side = k * 44100.0 / kMp4Block < 3000.0 ? low : high;
            side = std::max(side, magnitude);
        }
    };
    double noisiest = 0.0;
    for (uint32_t block : {40u, 7u, 90u, 23u, 61u}) {
        SCOPED_TRACE(block);
        seeking.seekToBlock(block);
        const Mp4Block b = readMp4Block(seeking);
        ASSERT_EQ(b.frames, kMp4Block);
        double low = 0.0, high = 0.0;
        spectrum(b.left, blocks[block].left, low, high);
        EXPECT_LT(low, 1e-6);
        noisiest = std::max(noisiest, high);
    }
    EXPECT_GT(noisiest, 1e-5) << "the encoder substituted noise";
}

TEST_F(Mp4Files, IntegerSamplesOfOtherCodecsBecomeFloatsAtTheirRate)
{
    // ALAC decodes to planar 16-bit samples: converted, not resampled, and
    // lossless, so every frame is known.
    TestSupport::EncodedFile file;
    file.codec = "alac";
    file.rate = 48000;
    file.frames = 48000;
    const std::string path = write("lossless.m4a", file);
    MP4AudioStream stream;
    ASSERT_TRUE(openMp4(stream, path));
    EXPECT_EQ(stream.getSampleRate(), 48000u);
    EXPECT_EQ(stream.getBlockCount(), 48000u / 2048u);
    const TestSupport::FloatSignal tone = TestSupport::tone(440.0, 0.5, 48000);
    auto expectBlock = [&](const Mp4Block& b, uint32_t block) {
        for (uint32_t i = 0; i < kMp4Block; ++i) {
            const uint64_t at = uint64_t(block) * kMp4Block + i;
            ASSERT_EQ(b.left[i], float(TestSupport::pcm16(tone(at, 0))) / 32768.0f) << at;
            ASSERT_EQ(b.right[i], float(TestSupport::pcm16(tone(at, 1))) / 32768.0f) << at;
        }
    };
    for (uint32_t block = 0; block < stream.getBlockCount(); ++block) expectBlock(readMp4Block(stream), block);
    for (uint32_t block : {7u, 2u, 20u}) {
        stream.seekToBlock(block);
        expectBlock(readMp4Block(stream), block);
    }
}

TEST_F(Mp4Files, AMonoFileDeliversItsSamplesOnBothChannels)
{
    TestSupport::EncodedFile file;
    file.channels = 1;
    const std::string path = write("mono.m4a", file);
    MP4AudioStream stream;
    ASSERT_TRUE(openMp4(stream, path));
    readMp4Block(stream);
    const Mp4Block b = readMp4Block(stream);
    EXPECT_EQ(b.left, b.right);
    EXPECT_GT(std::fabs(b.left[500]), 0.0f);
}

TEST_F(Mp4Files, MoreThanTwoChannelsAreRefused)
{
    TestSupport::EncodedFile file;
    file.channels = 3;
    file.frames = 44100;
    const std::string path = write("three.m4a", file);
    MP4AudioStream stream;
    EXPECT_FALSE(openMp4(stream, path));
    EXPECT_EQ(stream.getBlockCount(), 0u);
}

TEST_F(Mp4Files, DrmAudioFailsAsEncryptedAndTheFactoryKeepsTheAnswer)
{
    const std::string plain = write("plain.m4a");
    const std::string drm = patched(plain, "bought.m4a", "drms", false);
    MP4AudioStream stream;
    EXPECT_FALSE(openMp4(stream, drm));
    EXPECT_TRUE(stream.isEncrypted());
    std::vector<float> l(2048), r(2048);
    EXPECT_EQ(stream.readBlock(l.data(), r.data()), 0u) << "a failed open leaves the stream closed";
    ASSERT_TRUE(openMp4(stream, plain));
    EXPECT_FALSE(stream.isEncrypted()) << "every open starts afresh";

    Hcy::GP::registerStandardFileTypes();
    Hcy::GP::FileTypeRegistration batch = Hcy::GP::beginFileTypeRegistration();
    Hcy::GP::FileType* mp4 = Hcy::GP::registerFileType(Hcy::GP::W("MP4"), Hcy::GP::W("MP4"), Hcy::GP::W("mp4"));
    Hcy::GP::addFileTypeExtension(mp4, u"M4A");
    Hcy::GP::endFileTypeRegistration(batch);
    ApplicationStreamTypes types;
    types.mp4 = mp4;
    setApplicationStreamTypes(types);
    AudioStreamLoader loader;
    EXPECT_FALSE(loader.openFile(Hcy::GP::FileName(Hcy::GP::W(drm))));
    EXPECT_FALSE(loader.hasStream());
    EXPECT_TRUE(loader.takeEncrypted());
    EXPECT_TRUE(loader.openFile(Hcy::GP::FileName(Hcy::GP::W(plain))));
    EXPECT_EQ(loader.totalFrames(), 64u * 2048u);
    setApplicationStreamTypes({});
    Hcy::GP::unregisterFileTypes(batch);
}

TEST_F(Mp4Files, AnUnknownCodecInsideIsNoEncryption)
{
    const std::string path = patched(write("plain.m4a"), "unknown.m4a", "zzzz", true);
    MP4AudioStream stream;
    EXPECT_FALSE(openMp4(stream, path));
    EXPECT_FALSE(stream.isEncrypted());
}

TEST_F(Mp4Files, WithoutTheAacDecoderEveryOpenFails)
{
    const std::string path = write("tone.m4a");
    stopMediaDecoders();
    MP4AudioStream stream;
    EXPECT_FALSE(openMp4(stream, path));
    ASSERT_TRUE(startMediaDecoders([](const char* name) { return std::string(name) != "aac"; }));
    EXPECT_FALSE(openMp4(stream, path));
    stopMediaDecoders();
    ASSERT_TRUE(startMediaDecoders());
    EXPECT_TRUE(openMp4(stream, path));
}

TEST_F(Mp4Files, ADamagedPacketCostsSoundButNotTheRestOfTheTrack)
{
    TestSupport::EncodedFile file;
    file.indexFirst = true;
    std::string bytes = TestSupport::TempDir::read(write("whole.m4a", file));
    for (size_t i = bytes.size() / 3; i < bytes.size() / 3 + 600; ++i) bytes[i] = char(~bytes[i]);
    const std::string path = m_dir.write("damaged.m4a", bytes).string();
    MP4AudioStream stream;
    ASSERT_TRUE(openMp4(stream, path));
    std::vector<float> loudest;
    for (uint32_t n = 0; n < stream.getBlockCount(); ++n) {
        const Mp4Block b = readMp4Block(stream);
        ASSERT_EQ(b.frames, kMp4Block);
        float peak = 0.0f;
        for (float v : b.left) peak = std::max(peak, std::fabs(v));
        loudest.push_back(peak);
    }
    // The tone is back well after the damage, to the last block.
    for (size_t n = loudest.size() / 2; n < loudest.size(); ++n) EXPECT_NEAR(loudest[n], 0.5f, 0.05f) << n;
}

TEST_F(Mp4Files, DamagedFilesGiveFalseOrBlocksUpToTheirSoundNeverMore)
{
    std::vector<std::string> wholes;
    for (bool indexFirst : {false, true}) {
        TestSupport::EncodedFile file;
        file.frames = 44100;
        file.indexFirst = indexFirst;
        wholes.push_back(TestSupport::TempDir::read(write("whole.m4a", file)));
    }
    std::vector<std::string> damaged;
    for (const std::string& whole : wholes) TestSupport::appendCuts(damaged, whole);
    // Random bytes in place of the audio of the file whose index comes first.
    const size_t mdat = wholes[1].find("mdat");
    ASSERT_NE(mdat, std::string::npos);
    damaged.push_back(TestSupport::withNoiseFrom(wholes[1], mdat + 4));

    size_t opened = 0, ended = 0;
    ASSERT_NO_FATAL_FAILURE(
        TestSupport::readDamagedFiles<MP4AudioStream>(m_dir, "damaged.m4a", damaged, kMp4Block, opened, &ended));
    EXPECT_GT(opened, 5u) << "files cut after their index still open";
    // Every cut file that opens ends where its sound does (the one whose
    // audio is noise has all its packets, only undecodable).
    EXPECT_GE(ended + 1, opened);
}
