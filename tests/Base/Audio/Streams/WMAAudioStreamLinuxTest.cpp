#include "Base/Audio/Streams/WMAAudioStreamLinux.h"

#include "Base/Audio/Streams/MediaDecoders.h"
#include "libs/gp/FileName.h"
#include "libs/gp/String.h"
#include "tests/support/DamagedFiles.h"
#include "tests/support/EncodedAudio.h"
#include "tests/support/LibraryLogCapture.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kWmaBlock = 1024;

struct WmaBlock {
    std::vector<float> left = std::vector<float>(kWmaBlock, 9.0f);
    std::vector<float> right = std::vector<float>(kWmaBlock, 9.0f);
    uint32_t frames = 0;
};

WmaBlock readWmaBlock(AudioStream& stream)
{
    WmaBlock b;
    b.frames = stream.readBlock(b.left.data(), b.right.data());
    return b;
}

// GUIDs as stored: the file properties object (flags 88 bytes in) and the
// stream properties object (its WAVEFORMATEX 78 bytes in).
const std::string kFilePropertiesGuid("\xA1\xDC\xAB\x8C\x47\xA9\xCF\x11\x8E\xE4\x00\xC0\x0C\x20\x53\x65", 16);
const std::string kStreamPropertiesGuid("\x91\x07\xDC\xB7\xB7\xA9\xCF\x11\x8E\xE6\x00\xC0\x0C\x20\x53\x65", 16);

// Lands every seek the test asks for `lateBy` frames past its target, the
// way a runtime whose seek overshoots would: the first sample after the
// seek loses its head. `times` seeks of the reader are spoiled so.
class LateLandingWma : public WMAAudioStreamLinux {
public:
    int64_t lateBy = 500;
    int times = 1;

    void seekToBlock(uint32_t block) override
    {
        m_target = int64_t(block) * kWmaBlock;
        m_spoil = times;
        WMAAudioStreamLinux::seekToBlock(block);
    }

protected:
    LibavAudioReader::Fetch fetchSample(LibavAudioReader::Sample& sample) override
    {
        const LibavAudioReader::Fetch fetched = WMAAudioStreamLinux::fetchSample(sample);
        if (fetched != LibavAudioReader::Fetch::Sample || m_spoil == 0) return fetched;
        const int64_t late = reader().firstSampleStart() + m_target + lateBy;
        const int64_t cut = late - sample.start;
        if (cut > 0 && cut < int64_t(sample.frames)) {
            sample.left += cut;
            sample.right += cut;
            sample.start += cut;
            sample.frames -= uint32_t(cut);
            --m_spoil;
        }
        return fetched;
    }

private:
    int64_t m_target = 0;
    int m_spoil = 0;
};

class WmaFiles : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(startMediaDecoders()); }
    void TearDown() override { stopMediaDecoders(); }

    // Three seconds of a 440 Hz tone at half scale in WMA version 2.
    std::string write(const std::string& leaf, const std::string& title = "Tone", uint32_t channels = 2)
    {
        TestSupport::EncodedFile file;
        file.format = "asf";
        file.codec = "wmav2";
        file.frames = 3 * 44100;
        file.channels = channels;
        file.title = title;
        const std::string path = (m_dir / leaf).string();
        EXPECT_TRUE(TestSupport::writeEncoded(path, file, TestSupport::tone(440.0, 0.5)));
        return path;
    }
    static bool openWma(WMAAudioStreamLinux& stream, const std::string& path) { return stream.open(Hcy::GP::W(path).c_str()); }
    std::string patched(const std::string& path, const std::string& leaf, const std::string& guid, size_t offset,
                        const std::function<void(std::string&, size_t)>& change)
    {
        std::string bytes = TestSupport::TempDir::read(path);
        const size_t at = bytes.find(guid);
        EXPECT_NE(at, std::string::npos);
        change(bytes, at + offset);
        return m_dir.write(leaf, bytes).string();
    }
    std::vector<WmaBlock> straightRead(const std::string& path, uint32_t blocks)
    {
        WMAAudioStreamLinux stream;
        EXPECT_TRUE(openWma(stream, path));
        std::vector<WmaBlock> out;
        for (uint32_t n = 0; n < blocks; ++n) out.push_back(readWmaBlock(stream));
        return out;
    }

    TestSupport::TempDir m_dir;
};

} // namespace

TEST_F(WmaFiles, TakesLengthTitleAndBitrateFromTheFile)
{
    const std::string path = write("tone.wma");
    WMAAudioStreamLinux::AsfFileProperties header;
    ASSERT_TRUE(WMAAudioStreamLinux::readAsfFileProperties(Hcy::GP::FileName(Hcy::GP::W(path)), header));
    EXPECT_TRUE(header.seekable);
    EXPECT_NEAR(double(header.duration) / 1e7, 3.0, 0.1);

    WMAAudioStreamLinux stream;
    EXPECT_EQ(Hcy::GP::String(stream.getFormatName()), Hcy::GP::W("Untitled"));
    EXPECT_EQ(stream.getSampleRate(), 44100u);
    ASSERT_TRUE(openWma(stream, path));
    EXPECT_EQ(stream.getBlockFrames(), 1024u);
    EXPECT_EQ(stream.getSampleRate(), 44100u);
    const uint32_t frames = uint32_t(double(header.duration) / (1e7 / 44100.0));
    EXPECT_EQ(stream.durationFrames(), frames);
    EXPECT_EQ(stream.getBlockCount(), frames / 1024);
    EXPECT_EQ(stream.getTotalFrames(), frames / 1024 * 1024);
    EXPECT_DOUBLE_EQ(stream.lengthSeconds(), double(frames) / 44100.0);
    EXPECT_EQ(Hcy::GP::String(stream.getFormatName()), Hcy::GP::W("Tone"));
    EXPECT_EQ(stream.getBitrate(), 128000);
    EXPECT_FALSE(stream.isEncrypted());
    EXPECT_EQ(stream.getCurrentBlock(), 0u);

    ASSERT_TRUE(openWma(stream, write("untitled.wma", "")));
    EXPECT_EQ(Hcy::GP::String(stream.getFormatName()), Hcy::GP::W("Untitled"));
    stream.close();
    EXPECT_EQ(stream.getBitrate(), -1);
    EXPECT_EQ(stream.getBlockCount(), 0u);
}

TEST_F(WmaFiles, BlocksAreFullWithTheToneUpToTheHeadersLengthThenEmpty)
{
    const std::string path = write("tone.wma");
    WMAAudioStreamLinux stream;
    ASSERT_TRUE(openWma(stream, path));
    const uint32_t count = stream.getBlockCount();
    float loudest = 0.0f;
    for (uint32_t n = 0; n < count; ++n) {
        const WmaBlock b = readWmaBlock(stream);
        ASSERT_EQ(b.frames, 1024u);
        for (uint32_t i = 0; i < kWmaBlock; ++i) {
            ASSERT_NEAR(b.left[i], -b.right[i], 0.05f);
            loudest = std::max(loudest, std::fabs(b.left[i]));
        }
    }
    EXPECT_NEAR(loudest, 0.5f, 0.05f);
    // The sound ends before the header's length (the encoder's last packet
    // is counted there but never decoded): the counted blocks are full all
    // the same, padded with silence, and after them the end is reported.
    for (int n = 0; n < 3; ++n) {
        const WmaBlock past = readWmaBlock(stream);
        ASSERT_EQ(past.frames, 0u);
        for (uint32_t i = 0; i < kWmaBlock; ++i) ASSERT_EQ(past.left[i], 0.0f);
    }
}

// Whole files of both WMA versions at the common rates: their sound ends
// 1010 to 2080 frames before their header's length (the encoder's last
// packet is counted there and never decoded; the header keeps
// milliseconds), yet no counted block may come short, or every whole WMA
// file would look cut.
TEST_F(WmaFiles, WholeFilesFillEveryCountedBlockAtEveryRate)
{
    struct Case {
        const char* codec;
        uint32_t rate, channels;
        double seconds;
    } cases[] = {
        {"wmav1", 22050, 1, 3.0}, {"wmav2", 22050, 2, 7.3}, {"wmav1", 32000, 2, 3.0}, {"wmav2", 32000, 2, 7.3},
        {"wmav1", 44100, 2, 7.3}, {"wmav2", 44100, 1, 3.0}, {"wmav1", 48000, 2, 7.3}, {"wmav2", 48000, 2, 3.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.codec) + " " + std::to_string(c.rate) + " " + std::to_string(c.seconds));
        TestSupport::EncodedFile file;
        file.format = "asf";
        file.codec = c.codec;
        file.rate = c.rate;
        file.channels = c.channels;
        file.frames = uint64_t(c.seconds * c.rate);
        const std::string path = (m_dir / "whole.wma").string();
        ASSERT_TRUE(TestSupport::writeEncoded(path, file, TestSupport::tone(440.0, 0.5, c.rate)));
        WMAAudioStreamLinux stream;
        ASSERT_TRUE(openWma(stream, path));
        for (uint32_t n = 0; n < stream.getBlockCount(); ++n) ASSERT_EQ(readWmaBlock(stream).frames, kWmaBlock) << n;
        EXPECT_EQ(readWmaBlock(stream).frames, 0u);
    }
}

TEST_F(WmaFiles, ABlockAfterASeekEqualsTheSameBlockReadStraight)
{
    const std::string path = write("seek.wma");
    const std::vector<WmaBlock> blocks = straightRead(path, 130);
    WMAAudioStreamLinux stream;
    ASSERT_TRUE(openWma(stream, path));
    for (uint32_t block : {10u, 0u, 1u, 2u, 3u, 64u, 63u, 127u, 0u, 77u, 128u}) {
        SCOPED_TRACE(block);
        stream.seekToBlock(block);
        EXPECT_EQ(stream.getCurrentBlock(), block);
        const WmaBlock b = readWmaBlock(stream);
        ASSERT_EQ(b.frames, 1024u);
        EXPECT_EQ(b.left, blocks[block].left);
        EXPECT_EQ(b.right, blocks[block].right);
        if (block + 1 < blocks.size()) {
            EXPECT_EQ(readWmaBlock(stream).left, blocks[block + 1].left);
        }
    }
}

TEST_F(WmaFiles, ASeekLandingTooLateBacksOffAndLogsBothTurns)
{
    const std::string path = write("late.wma");
    const std::vector<WmaBlock> blocks = straightRead(path, 70);
    TestSupport::LibraryLogCapture log;
    LateLandingWma stream;
    ASSERT_TRUE(openWma(stream, path));
    // Block 64 starts on the decoder's 2048-frame grid: 500 frames before it
    // lies in the sample before, which then ends before the target.
    stream.seekToBlock(64);
    const WmaBlock b = readWmaBlock(stream);
    EXPECT_EQ(b.left, blocks[64].left);
    EXPECT_EQ(b.right, blocks[64].right);
    EXPECT_EQ(readWmaBlock(stream).left, blocks[65].left);
    EXPECT_EQ(log.text(), "TRC: Seeked too far. Seeking backwards by 500 samples.\n"
                          "TRC: Too many samples to skip. Need new block.\n");
}

TEST_F(WmaFiles, WhenNothingEarlierCanBeFoundTheFramesBeforeALateSampleAreSilent)
{
    const std::string path = write("start.wma");
    const std::vector<WmaBlock> blocks = straightRead(path, 4);
    TestSupport::LibraryLogCapture log;
    LateLandingWma stream;
    stream.times = 1000; // every landing, back to the file's start
    ASSERT_TRUE(openWma(stream, path));
    stream.seekToBlock(2);
    const WmaBlock b = readWmaBlock(stream);
    for (uint32_t i = 0; i < 500; ++i) ASSERT_EQ(b.left[i], 0.0f) << i;
    for (uint32_t i = 500; i < kWmaBlock; ++i) ASSERT_EQ(b.left[i], blocks[2].left[i]) << i;
    EXPECT_EQ(readWmaBlock(stream).left, blocks[3].left);
    EXPECT_TRUE(log.contains("TRC: Seeked too far. Seeking backwards by 500 samples.\n"));
    EXPECT_TRUE(log.contains("TRC: Seeked too far. Seeking backwards by 1000 samples.\n"));
}

TEST_F(WmaFiles, AMonoFileDeliversItsSamplesOnBothChannels)
{
    WMAAudioStreamLinux stream;
    ASSERT_TRUE(openWma(stream, write("mono.wma", "Mono", 1)));
    readWmaBlock(stream);
    const WmaBlock b = readWmaBlock(stream);
    EXPECT_EQ(b.left, b.right);
}

TEST_F(WmaFiles, RefusesFilesNotSeekableOrOfAnUnknownCodec)
{
    const std::string path = write("tone.wma");
    const std::string fixed = patched(path, "fixed.wma", kFilePropertiesGuid, 88,
                                      [](std::string& bytes, size_t at) { bytes[at] = char(bytes[at] & ~0x02); });
    WMAAudioStreamLinux::AsfFileProperties header;
    ASSERT_TRUE(WMAAudioStreamLinux::readAsfFileProperties(Hcy::GP::FileName(Hcy::GP::W(fixed)), header));
    EXPECT_FALSE(header.seekable);
    const std::string unknown = patched(path, "unknown.wma", kStreamPropertiesGuid, 78, [](std::string& bytes, size_t at) {
        bytes[at] = '\x77';
        bytes[at + 1] = '\x77';
    });
    for (const std::string& bad : {fixed, unknown, (m_dir / "missing.wma").string()}) {
        SCOPED_TRACE(bad);
        WMAAudioStreamLinux stream;
        ASSERT_TRUE(openWma(stream, path));
        EXPECT_FALSE(openWma(stream, bad));
        EXPECT_EQ(stream.getBlockCount(), 0u);
        EXPECT_EQ(stream.getBitrate(), -1);
        std::vector<float> l(1024), r(1024);
        EXPECT_EQ(stream.readBlock(l.data(), r.data()), 0u);
    }
}

TEST_F(WmaFiles, WithoutTheWmaDecodersEveryOpenFails)
{
    const std::string path = write("tone.wma");
    stopMediaDecoders();
    WMAAudioStreamLinux stream;
    EXPECT_FALSE(openWma(stream, path));
    ASSERT_TRUE(startMediaDecoders([](const char* name) { return std::string(name) != "wmav2"; }));
    EXPECT_FALSE(openWma(stream, path));
    stopMediaDecoders();
    ASSERT_TRUE(startMediaDecoders());
    EXPECT_TRUE(openWma(stream, path));
}

TEST_F(WmaFiles, ADamagedPacketCostsSoundButNotTheRestOfTheTrack)
{
    std::string bytes = TestSupport::TempDir::read(write("whole.wma"));
    for (size_t i = bytes.size() / 3; i < bytes.size() / 3 + 600; ++i) bytes[i] = char(~bytes[i]);
    const std::string path = m_dir.write("damaged.wma", bytes).string();
    WMAAudioStreamLinux stream;
    ASSERT_TRUE(openWma(stream, path));
    std::vector<float> loudest;
    for (uint32_t n = 0; n < stream.getBlockCount(); ++n) {
        const WmaBlock b = readWmaBlock(stream);
        ASSERT_EQ(b.frames, kWmaBlock);
        float peak = 0.0f;
        for (float v : b.left) peak = std::max(peak, std::fabs(v));
        loudest.push_back(peak);
    }
    // The tone is back well after the damage, to the end of the decoded
    // sound (the last few blocks of the header's length hold none).
    for (size_t n = loudest.size() / 2; n + 8 < loudest.size(); ++n) EXPECT_NEAR(loudest[n], 0.5f, 0.05f) << n;
}

// Where the presentation time of the first payload of the ASF packet at
// `p` lies: the packet's own fields first, each as wide as its flags say.
size_t firstPresentationTime(const std::string& b, size_t p)
{
    auto width = [](uint32_t type) { return size_t(type & 3) == 3 ? size_t(4) : size_t(type & 3); };
    size_t at = p;
    const uint8_t correction = uint8_t(b[at]);
    at += (correction & 0x80) ? 1 + (correction & 0x0F) : 0;
    const uint8_t lengths = uint8_t(b[at++]);
    const uint8_t properties = uint8_t(b[at++]);
    at += width(lengths >> 5) + width(lengths >> 1) + width(lengths >> 3); // packet length, sequence, padding
    at += 6;                                                             // send time, duration
    if (lengths & 1) ++at;                                               // payload flags
    ++at;                                                                // stream number
    at += width(properties >> 4) + width(properties >> 2);               // media object number, offset
    at += width(properties);                                             // replicated data length
    return at + 4;                                                       // after the media object size
}

// One flipped bit in a packet's presentation time puts it half a minute
// past the end of a three-second track. The packet is dropped: the blocks
// end at the header's length instead of running silent to the damaged
// time, and the tone plays on after it.
TEST_F(WmaFiles, APacketWhoseTimeStampIsDamagedFarPastTheEndIsDropped)
{
    std::string bytes = TestSupport::TempDir::read(write("whole.wma"));
    const size_t properties = bytes.find(kFilePropertiesGuid);
    const size_t data = bytes.find(std::string("\x36\x26\xB2\x75\x8E\x66\xCF\x11", 8));
    ASSERT_NE(properties, std::string::npos);
    ASSERT_NE(data, std::string::npos);
    auto le32 = [&](size_t at) {
        return uint32_t(uint8_t(bytes[at])) | uint32_t(uint8_t(bytes[at + 1])) << 8 |
               uint32_t(uint8_t(bytes[at + 2])) << 16 | uint32_t(uint8_t(bytes[at + 3])) << 24;
    };
    const uint32_t packetSize = le32(properties + 92);
    const size_t packets = (bytes.size() - data - 50) / packetSize;
    ASSERT_GE(packets, 6u);
    const size_t time = firstPresentationTime(bytes, data + 50 + packets / 2 * packetSize);
    const uint32_t ms = le32(time);
    ASSERT_GT(ms, 500u);
    ASSERT_LT(ms, 10000u); // the preroll included
    bytes[time + 1] = char(uint8_t(bytes[time + 1]) ^ 0x80); // 32.768 s on
    WMAAudioStreamLinux stream;
    ASSERT_TRUE(openWma(stream, m_dir.write("late.wma", bytes).string()));
    const uint32_t count = stream.getBlockCount();
    std::vector<float> loudest;
    for (uint32_t n = 0; n < count + 40; ++n) {
        const WmaBlock b = readWmaBlock(stream);
        if (b.frames == 0) break;
        float peak = 0.0f;
        for (float v : b.left) peak = std::max(peak, std::fabs(v));
        loudest.push_back(peak);
    }
    EXPECT_EQ(loudest.size(), count);
    for (size_t n = loudest.size() * 3 / 4; n + 8 < loudest.size(); ++n) EXPECT_NEAR(loudest[n], 0.5f, 0.05f) << n;
}

TEST_F(WmaFiles, DamagedFilesGiveFalseOrBlocksUpToTheirSoundNeverMore)
{
    const std::string whole = TestSupport::TempDir::read(write("whole.wma"));
    std::vector<std::string> damaged;
    TestSupport::appendCuts(damaged, whole);
    // Random bytes after the header (the data object begins with its GUID,
    // 36 26 B2 75 ...).
    const size_t data = whole.find(std::string("\x36\x26\xB2\x75", 4));
    ASSERT_NE(data, std::string::npos);
    damaged.push_back(TestSupport::withNoiseFrom(whole, data + 50));

    size_t opened = 0, ended = 0;
    ASSERT_NO_FATAL_FAILURE(
        TestSupport::readDamagedFiles<WMAAudioStreamLinux>(m_dir, "damaged.wma", damaged, kWmaBlock, opened, &ended));
    EXPECT_GT(opened, 10u) << "files cut after their header still open";
    // Every cut file that opens ends where its sound does (the one whose
    // audio is noise has all its packets, only undecodable).
    EXPECT_GE(ended + 1, opened);
}
