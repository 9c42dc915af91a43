/*
 * Drives the WAV stream in both directions against real files in a temporary directory. The write
 * tests call beginWrite, writeBlock and then finishWrite or close, and check the raw bytes at
 * fixed header offsets, so a mistake shared by writer and reader cannot hide. The read tests build
 * WAV bytes by hand, open them and call readBlock until it returns 0 frames. The size fields at
 * offsets 4 and 40 describe the audio after closing or after updateHeader, and the repair tests
 * begin with files where that did not happen. Tests share no state, as each one makes its own
 * directory and streams.
 */
#include "Base/Audio/Streams/WAVAudioStream.h"

#include "Base/Audio/Streams/AudioWavePair.h"
#include "libs/gp/FileName.h"
#include "tests/Base/Audio/Streams/TaggedWavFiles.h"
#include "tests/libs/media/WaveBytes.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

namespace {

Hcy::GP::String wavPath(const std::filesystem::path& path)
{
    return Hcy::GP::W(path.string());
}

// A file that cannot be opened gives an empty string rather than an error, so check the size
// before indexing into the result.
std::string wavFileBytes(const std::filesystem::path& path)
{
    // Binary mode matters on Windows, where text mode would turn 0x0D 0x0A into one byte and shift
    // every later offset.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Each byte passes through uint8_t because plain char may be signed: 0x80 would widen to
// 0xFFFFFF80 and fill the higher bytes with ones. The bytes 24 00 00 00 (hex) give 36. There is no
// bounds check, so the string must reach at least to at + 3.
uint32_t le32At(const std::string& bytes, size_t at)
{
    return uint32_t(uint8_t(bytes[at])) | uint32_t(uint8_t(bytes[at + 1])) << 8 | uint32_t(uint8_t(bytes[at + 2])) << 16
           | uint32_t(uint8_t(bytes[at + 3])) << 24;
}

// The result is unsigned, 0 to 65535. Callers that read a sample cast it to int16_t, which turns
// 57344 (0xE000) into -8192.
uint32_t le16At(const std::string& bytes, size_t at)
{
    return uint32_t(uint8_t(bytes[at])) | uint32_t(uint8_t(bytes[at + 1])) << 8;
}

// A pair of `frames` frames: left = value, right = -value.
void fillPair(AudioWavePair& pair, uint32_t frames, float value)
{
    // A failed ASSERT returns from this helper alone, which is why it has to be void. The calling
    // test records the failure and goes on.
    ASSERT_TRUE(pair.resize(frames));
    for (uint32_t i = 0; i < frames; ++i) {
        // Opposite signs make swapped or duplicated channels show up in the checks.
        pair.left()[i] = value;
        pair.right()[i] = -value;
    }
}

// Output buffers poisoned before each read, so that stale values show.
struct WavBlock {
    // readBlock is given two pointers and no length, so both buffers must hold a full block of
    // 1024 frames whatever the file contains.
    std::vector<float> left = std::vector<float>(1024, 77.0f);
    std::vector<float> right = std::vector<float>(1024, 77.0f);
    // Returns the number of frames delivered: 1024 for a full block, fewer for the last one and 0
    // at the end.
    uint32_t readFrom(AudioStream& stream)
    {
        std::fill(left.begin(), left.end(), 77.0f);
        std::fill(right.begin(), right.end(), 77.0f);
        return stream.readBlock(left.data(), right.data());
    }
    // Checks that a short read cleared the rest of the block. A sample the stream left alone still
    // holds 77 and fails. With first = 1024 there is nothing to look at and the result is true.
    bool zeroFrom(uint32_t first) const
    {
        for (uint32_t i = first; i < 1024; ++i)
            if (left[i] != 0.0f || right[i] != 0.0f) return false;
        return true;
    }
};

// Gives a test access to the stream's data limit, so that reaching it takes 4000 bytes instead of
// nearly 4 GiB.
class LimitedWav : public WAVAudioStream {
public:
    void setLimit(uint32_t bytes) { m_dataLimit = bytes; }
};

} // namespace

TEST(WAVAudioStream, AFileWithoutBlocksIsTheBareHeader)
{
    TestSupport::TempDir dir;
    const auto path = dir / "empty.wav";
    WAVAudioStream out;
    // These are the values of a stream that has opened nothing: bitrate -1, a rate of 44100 and an
    // empty name.
    EXPECT_EQ(out.getBitrate(), -1);
    EXPECT_EQ(out.getSampleRate(), 44100u);
    EXPECT_EQ(Hcy::GP::String(out.getFormatName()), Hcy::GP::String());
    ASSERT_TRUE(out.beginWrite(Hcy::GP::FileName(wavPath(path)), 48000, 16));
    EXPECT_TRUE(out.isWriting());
    // While writing, the format name is the file's name without its extension.
    EXPECT_EQ(Hcy::GP::String(out.getFormatName()), Hcy::GP::W("empty"));
    // finishWrite reports success and also closes the stream, so no close is needed after it.
    EXPECT_TRUE(out.finishWrite());
    EXPECT_FALSE(out.isOpen());

    const std::string bytes = wavFileBytes(path);
    ASSERT_EQ(bytes.size(), 44u);
    EXPECT_EQ(bytes.substr(0, 4), "RIFF");
    // The RIFF size leaves out its own 8 leading bytes: 44 - 8 = 36 for a bare header, and 36 plus
    // the data size in general.
    EXPECT_EQ(le32At(bytes, 4), 36u);
    EXPECT_EQ(bytes.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(le32At(bytes, 16), 16u);
    EXPECT_EQ(le16At(bytes, 20), 1u);
    EXPECT_EQ(le16At(bytes, 22), 2u);
    EXPECT_EQ(le32At(bytes, 24), 48000u);
    // The byte rate is the sample rate times the 4 bytes of a 16-bit stereo frame, here 192000.
    EXPECT_EQ(le32At(bytes, 28), 48000u * 4);
    EXPECT_EQ(le16At(bytes, 32), 4u);
    EXPECT_EQ(le16At(bytes, 34), 16u);
    EXPECT_EQ(bytes.substr(36, 4), "data");
    EXPECT_EQ(le32At(bytes, 40), 0u);
}

TEST(WAVAudioStream, CloseWritesTheSizesOfTheFramesWritten)
{
    TestSupport::TempDir dir;
    const auto path = dir / "thousand.wav";
    WAVAudioStream out;
    ASSERT_TRUE(out.beginWrite(Hcy::GP::FileName(wavPath(path)), 44100, 16));
    AudioWavePair pair;
    fillPair(pair, 600, 0.25f);
    // writeBlock returns bytes, not frames: 600 frames of 4 bytes are 2400.
    EXPECT_EQ(out.writeBlock(pair), 2400u);
    fillPair(pair, 400, 0.5f);
    EXPECT_EQ(out.writeBlock(pair), 1600u);
    // An empty pair is accepted, but its return of 0 is the same as that of a refused block. The
    // totals below show that it added nothing.
    ASSERT_TRUE(pair.resize(0));
    EXPECT_EQ(out.writeBlock(pair), 0u);
    EXPECT_EQ(out.dataBytes(), 4000u);
    EXPECT_EQ(out.getTotalFrames(), 1000u);
    // 44100 frames a second times 16 bits times 2 channels.
    EXPECT_EQ(out.getBitrate(), 1411200);
    out.close();

    const std::string bytes = wavFileBytes(path);
    ASSERT_EQ(bytes.size(), 4044u);
    EXPECT_EQ(le32At(bytes, 4), 4036u);
    EXPECT_EQ(le32At(bytes, 28), 4u * 44100);
    EXPECT_EQ(le16At(bytes, 32), 4u);
    EXPECT_EQ(le32At(bytes, 40), 4000u);
    // 0.25 * 32768 is 8192 exactly, so the comparison needs no tolerance.
    EXPECT_EQ(int16_t(le16At(bytes, 44)), int16_t(0.25f * 32768));
    EXPECT_EQ(int16_t(le16At(bytes, 46)), int16_t(-0.25f * 32768));
    // The second block starts after 600 frames, at 44 + 2400 = 2444, which shows that it was
    // appended without a gap.
    EXPECT_EQ(int16_t(le16At(bytes, 44 + 600 * 4)), int16_t(0.5f * 32768));
}

TEST(WAVAudioStream, WritesEachDepthClippedAndTruncated)
{
    struct Case {
        uint32_t bits;
        float value;
        int64_t expected;      // left sample
        int64_t expectedRight; // of -value: full scale is one step further below 0
    };
    // A value is scaled by 2^(bits - 1), then clipped to the integer range. At 16 bits 1.0 becomes
    // 32768 and is held at 32767, while -1.0 fits as -32768. The value -0.00001 scales to about
    // -0.33 and must become 0: rounding down would give -1, a bias below zero.
    const Case cases[] = {
        {16, 0.5f, 16384, -16384},
        {16, 1.5f, 32767, -32768},
        {16, 1.0f, 32767, -32768},
        {16, -0.00001f, 0, 0},
        {24, 0.5f, 4194304, -4194304},
        {24, 1.0f, 8388607, -8388608},
        {32, 0.5f, 1073741824, -1073741824},
        {32, 1.0f, 2147483647, -2147483648LL},
        {32, -2.0f, -2147483648LL, 2147483647},
    };
    TestSupport::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bits << " bits, " << c.value);
        const auto path = dir / "depth.wav";
        WAVAudioStream out;
        ASSERT_TRUE(out.beginWrite(Hcy::GP::FileName(wavPath(path)), 44100, c.bits));
        // Two channels of bits / 8 bytes: 4, 6 or 8 bytes a frame.
        EXPECT_EQ(out.blockAlign(), 2 * c.bits / 8);
        AudioWavePair pair;
        fillPair(pair, 3, c.value);
        EXPECT_EQ(out.writeBlock(pair), 3 * 2 * c.bits / 8);
        out.close();
        const std::string bytes = wavFileBytes(path);
        ASSERT_EQ(bytes.size(), 44u + 3 * 2 * c.bits / 8);
        EXPECT_EQ(le16At(bytes, 34), c.bits);
        const uint32_t sampleBytes = c.bits / 8;
        int64_t left = 0, right = 0;
        // Rebuilds both samples of the first frame, lowest byte first. The right sample starts
        // sampleBytes after the left one.
        for (uint32_t b = 0; b < sampleBytes; ++b) {
            left |= int64_t(uint8_t(bytes[44 + b])) << (8 * b);
            right |= int64_t(uint8_t(bytes[44 + sampleBytes + b])) << (8 * b);
        }
        // Sign-extend from the sample's width.
        const int64_t sign = int64_t(1) << (c.bits - 1);
        // Flipping the sign bit and subtracting it maps the upper half of the range below zero. At
        // 16 bits 0xC000 is 49152; the flip gives 16384, and minus 32768 that is -16384.
        left = (left ^ sign) - sign;
        right = (right ^ sign) - sign;
        EXPECT_EQ(left, c.expected);
        EXPECT_EQ(right, c.expectedRight);
    }
    WAVAudioStream out;
    // The writer refuses 8 bits although the reader accepts them.
    EXPECT_FALSE(out.beginWrite(Hcy::GP::FileName(wavPath(dir / "eight.wav")), 44100, 8));
    // A missing parent directory makes beginWrite fail; it is not created. After both refusals the
    // stream must still be closed.
    EXPECT_FALSE(out.beginWrite(Hcy::GP::FileName(wavPath(dir / "missing" / "x.wav")), 44100, 16));
    EXPECT_FALSE(out.isOpen());
}

TEST(WAVAudioStream, AnUnclosedFileKeepsItsFirstSizes)
{
    TestSupport::TempDir dir;
    const auto path = dir / "unclosed.wav";
    WAVAudioStream out;
    ASSERT_TRUE(out.beginWrite(Hcy::GP::FileName(wavPath(path)), 44100, 16));
    AudioWavePair pair;
    fillPair(pair, 200000, 0.1f);
    ASSERT_EQ(out.writeBlock(pair), 800000u);
    // The file's buffer has gone to disk several times by now; the header
    // is the one written at the start.
    const std::string bytes = wavFileBytes(path);
    // How much of the 800000 bytes has reached the disk depends on buffering, so only the header's
    // presence is certain here.
    ASSERT_GE(bytes.size(), 44u);
    EXPECT_EQ(le32At(bytes, 4), 36u);
    EXPECT_EQ(le32At(bytes, 40), 0u);
    out.close();
    EXPECT_EQ(le32At(wavFileBytes(path), 40), 800000u);
}

TEST(WAVAudioStream, UpdateHeaderStatesWhatTheFileHoldsAndWritingGoesOn)
{
    TestSupport::TempDir dir;
    const auto path = dir / "growing.wav";
    WAVAudioStream out;
    EXPECT_FALSE(out.updateHeader()); // nothing open
    ASSERT_TRUE(out.beginWrite(Hcy::GP::FileName(wavPath(path)), 44100, 16));
    AudioWavePair pair;
    fillPair(pair, 1000, 0.25f);
    ASSERT_EQ(out.writeBlock(pair), 4000u);
    // Still in the handle's buffer: the update writes it out first.
    ASSERT_TRUE(out.updateHeader());
    std::string bytes = wavFileBytes(path);
    ASSERT_EQ(bytes.size(), 4044u);
    EXPECT_EQ(le32At(bytes, 4), 4036u);
    EXPECT_EQ(le32At(bytes, 40), 4000u);
    // The next frames follow the last, not the header.
    fillPair(pair, 500, 0.5f);
    // updateHeader moves the file position back to the size fields and has to restore it to the
    // end. Otherwise these 2000 bytes would overwrite the start of the audio.
    ASSERT_EQ(out.writeBlock(pair), 2000u);
    ASSERT_TRUE(out.updateHeader());
    bytes = wavFileBytes(path);
    ASSERT_EQ(bytes.size(), 6044u);
    EXPECT_EQ(le32At(bytes, 40), 6000u);
    // Frames 999 and 1000 lie on either side of the update, so a gap or an overlap between the two
    // writes changes one of them.
    EXPECT_EQ(int16_t(le16At(bytes, 44 + 999 * 4)), int16_t(0.25f * 32768));
    EXPECT_EQ(int16_t(le16At(bytes, 44 + 1000 * 4)), int16_t(0.5f * 32768));
    out.close();
    EXPECT_EQ(le32At(wavFileBytes(path), 40), 6000u);
}

// Files as a killed writer leaves them, and files that are not ours.
TEST(WAVAudioStream, RepairGivesAKilledWritersFileTheSizesOfItsWholeFramesAndLeavesOthersAlone)
{
    using Repair = WAVAudioStream::HeaderRepair;
    // A 16-bit stereo file of the writer with `frames` frames, its header
    // stating `stated` and `extra` bytes of a cut frame or a chunk after.
    auto make = [](const std::filesystem::path& path, uint32_t frames, uint32_t stated, const std::string& extra) {
        WAVAudioStream out;
        ASSERT_TRUE(out.beginWrite(Hcy::GP::FileName(wavPath(path)), 48000, 16));
        AudioWavePair pair;
        fillPair(pair, frames, 0.25f);
        // The file is first written and closed properly, so that everything but the patched sizes
        // and the extra bytes is the writer's real output.
        out.writeBlock(pair);
        out.close();
        std::string bytes = wavFileBytes(path) + extra;
        // Patches both size fields together, lowest byte first, so that they agree with each
        // other. For 600 stated frames the data size is 2400 and the RIFF size 2436.
        for (int i = 0; i < 4; ++i) {
            bytes[4 + i] = char(((stated * 4 + 36) >> (8 * i)) & 0xFF);
            bytes[40 + i] = char(((stated * 4) >> (8 * i)) & 0xFF);
        }
        // The temporary stream is destroyed at the end of the statement, which flushes and closes
        // the file before anything reads it.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    };
    struct Case {
        const char* name;
        uint32_t frames, stated;
        std::string extra;
        Repair result;
        uint32_t framesAfter;
    };
    // The file length decides, counted in whole 4-byte frames. With 1000 frames and 3 extra bytes
    // the data is 4003 bytes, which still gives 1000 frames. When the header already states every
    // whole frame the result is Sound, even with 2 bytes left over.
    const Case cases[] = {
        {"killed before any update", 1000, 0, "", Repair::Repaired, 1000},
        {"killed after an update", 1000, 600, "", Repair::Repaired, 1000},
        {"killed mid-frame", 1000, 600, std::string("\x01\x02\x03", 3), Repair::Repaired, 1000},
        {"closed", 1000, 1000, "", Repair::Sound, 1000},
        {"only a cut frame after", 1000, 1000, std::string("\x01\x02", 2), Repair::Sound, 1000},
        {"empty", 0, 0, "", Repair::Sound, 0},
    };
    TestSupport::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = dir / "take.wav";
        make(path, c.frames, c.stated, c.extra);
        // Starts at a value that no case expects, so a call that leaves the output unset is
        // noticed.
        uint32_t frames = 99;
        EXPECT_EQ(WAVAudioStream::repairHeaderSizes(Hcy::GP::FileName(wavPath(path)), frames), c.result);
        EXPECT_EQ(frames, c.framesAfter);
        const std::string bytes = wavFileBytes(path);
        EXPECT_EQ(le32At(bytes, 40), c.framesAfter * 4);
        EXPECT_EQ(le32At(bytes, 4), c.framesAfter * 4 + 36);
        // The repaired file must also open in the reader, with the same frame count.
        WAVAudioStream in;
        ASSERT_TRUE(in.open(wavPath(path).c_str()));
        EXPECT_EQ(in.getTotalFrames(), c.framesAfter);
    }

    // A chunk after the data, counted in the RIFF size: another writer's
    // layout, never cut down or grown.
    const auto tagged = dir / "tagged.wav";
    make(tagged, 100, 100, "");
    // The explicit length of 12 is needed because the literal contains zero bytes, which would end
    // the string early.
    std::string bytes = wavFileBytes(tagged) + std::string("LIST\x04\0\0\0abcd", 12);
    // The file is 444 + 12 = 456 bytes, so the RIFF size is 448 while the data size stays 400.
    // That difference marks the chunk as a stated part of the file.
    const uint32_t riff = uint32_t(bytes.size() - 8);
    for (int i = 0; i < 4; ++i) bytes[4 + i] = char((riff >> (8 * i)) & 0xFF);
    std::ofstream(tagged, std::ios::binary | std::ios::trunc) << bytes;
    uint32_t frames = 99;
    EXPECT_EQ(WAVAudioStream::repairHeaderSizes(Hcy::GP::FileName(wavPath(tagged)), frames), Repair::NotOurLayout);
    // A refusal also sets the frame count to 0; it does not keep the caller's old value.
    EXPECT_EQ(frames, 0u);
    EXPECT_EQ(wavFileBytes(tagged), bytes);
    // Not a WAV file, too short, missing.
    const auto text = dir / "notes.wav";
    std::ofstream(text, std::ios::binary) << std::string(100, 'x');
    EXPECT_EQ(WAVAudioStream::repairHeaderSizes(Hcy::GP::FileName(wavPath(text)), frames), Repair::NotOurLayout);
    const auto stub = dir / "stub.wav";
    std::ofstream(stub, std::ios::binary) << "RIFF";
    EXPECT_EQ(WAVAudioStream::repairHeaderSizes(Hcy::GP::FileName(wavPath(stub)), frames), Repair::NotOurLayout);
    // A file that is not there gives Failed, which keeps it apart from one that was read and found
    // to have a different layout.
    EXPECT_EQ(WAVAudioStream::repairHeaderSizes(Hcy::GP::FileName(wavPath(dir / "gone.wav")), frames), Repair::Failed);
}

// A tag another program put after a file's data, left out of its RIFF
// size, is not audio: the repair leaves such a file byte for byte, while a
// killed recording still gets all its frames, the last of them the tone's.
TEST(WAVAudioStream, RepairLeavesFilesTaggedAfterTheirDataAsTheyAre)
{
    TestSupport::TempDir dir;
    for (const TaggedWav::File& f : TaggedWav::files()) {
        SCOPED_TRACE(f.name);
        const auto path = dir / "copied.wav";
        std::ofstream(path, std::ios::binary | std::ios::trunc) << f.bytes;
        uint32_t frames = 99, rate = 99;
        // The last argument is an optional pointer that receives the sample rate; the calls in the
        // test above leave it out.
        const auto result = WAVAudioStream::repairHeaderSizes(Hcy::GP::FileName(wavPath(path)), frames, &rate);
        if (f.foreign) {
            // For a foreign file both outputs are zeroed and the bytes on disk stay the same.
            EXPECT_EQ(result, WAVAudioStream::HeaderRepair::NotOurLayout);
            EXPECT_EQ(frames, 0u);
            EXPECT_EQ(rate, 0u);
            EXPECT_EQ(wavFileBytes(path), f.bytes);
            continue;
        }
        EXPECT_EQ(result, WAVAudioStream::HeaderRepair::Repaired);
        EXPECT_EQ(frames, f.framesAfter);
        EXPECT_EQ(rate, 44100u);
        const std::string bytes = wavFileBytes(path);
        EXPECT_EQ(le32At(bytes, 40), f.framesAfter * 4);
        // The repair may change the size fields but not the audio, so the frames are compared with
        // those of the input bytes.
        EXPECT_EQ(bytes.substr(44, f.framesAfter * 4), f.bytes.substr(44, f.framesAfter * 4));
        WAVAudioStream in;
        ASSERT_TRUE(in.open(wavPath(path).c_str()));
        ASSERT_EQ(in.getTotalFrames(), f.framesAfter);
        std::vector<float> left(WAVAudioStream::kBlockFrames), right(WAVAudioStream::kBlockFrames);
        uint32_t got = 0;
        float lastLeft = 0.0f, lastRight = 0.0f;
        // The last frame of a block is at n - 1. Both values are overwritten on each turn, so
        // after the loop they hold the file's final frame.
        while (const uint32_t n = in.readBlock(left.data(), right.data())) {
            got += n;
            lastLeft = left[n - 1];
            lastRight = right[n - 1];
        }
        EXPECT_EQ(got, f.framesAfter);
        // The expected value comes from the input bytes, not from the repaired file. A tag counted
        // as audio would put something else at the end.
        const int16_t expected = int16_t(le16At(f.bytes, 44 + (f.framesAfter - 1) * 4));
        EXPECT_NEAR(lastLeft, float(expected) / 32768.0f, 1e-4f);
        EXPECT_NEAR(lastRight, -lastLeft, 1e-4f);
    }
}

TEST(WAVAudioStream, ABlockThatWouldPassTheSizeLimitWritesNothing)
{
    TestSupport::TempDir dir;
    const auto path = dir / "limit.wav";
    LimitedWav out;
    out.setLimit(4000);
    ASSERT_TRUE(out.beginWrite(Hcy::GP::FileName(wavPath(path)), 44100, 16));
    AudioWavePair pair;
    fillPair(pair, 999, 0.5f);
    EXPECT_EQ(out.writeBlock(pair), 3996u);
    fillPair(pair, 2, 0.5f);
    // 3996 + 8 would be 4004. The block is refused whole: the one frame that would still fit is
    // not written.
    EXPECT_EQ(out.writeBlock(pair), 0u);
    fillPair(pair, 1, 0.5f);
    // 3996 + 4 is exactly 4000, so the limit itself is still allowed.
    EXPECT_EQ(out.writeBlock(pair), 4u);
    EXPECT_EQ(out.dataBytes(), 4000u);
    EXPECT_EQ(out.writeBlock(pair), 0u);
    out.close();
    const std::string bytes = wavFileBytes(path);
    EXPECT_EQ(bytes.size(), 4044u);
    EXPECT_EQ(le32At(bytes, 4), 4036u);
    // The RIFF size is a 32-bit field holding the data size plus 36, so the data may reach
    // 4294967259 bytes before that field would wrap.
    EXPECT_EQ(WAVAudioStream::kMaxDataBytes, 0xFFFFFFFFu - 36);
}

TEST(WAVAudioStream, ReadsBackWhatItWrote)
{
    TestSupport::TempDir dir;
    for (uint32_t bits : {16u, 24u, 32u}) {
        SCOPED_TRACE(bits);
        const auto path = dir / "round.wav";
        WAVAudioStream out;
        ASSERT_TRUE(out.beginWrite(Hcy::GP::FileName(wavPath(path)), 32000, bits));
        AudioWavePair pair;
        ASSERT_TRUE(pair.resize(2000));
        for (uint32_t i = 0; i < 2000; ++i) {
            // Left rises to nearly 1 while right falls at half the slope, so a frame read from the
            // wrong place or channel does not match.
            pair.left()[i] = float(i) / 2000.0f;
            pair.right()[i] = -float(i) / 4000.0f;
        }
        out.writeBlock(pair);
        out.close();

        WAVAudioStream in;
        ASSERT_TRUE(in.open(wavPath(path).c_str()));
        EXPECT_EQ(in.getSampleRate(), 32000u);
        EXPECT_EQ(in.getTotalFrames(), 2000u);
        // 2000 frames make one block of 1024 and a second of 976; a partial block counts.
        EXPECT_EQ(in.getBlockCount(), 2u);
        EXPECT_EQ(in.getBitrate(), int32_t(bits * 32000 * 2));
        WavBlock block;
        ASSERT_EQ(block.readFrom(in), 1024u);
        ASSERT_EQ(block.readFrom(in), 976u);
        EXPECT_TRUE(block.zeroFrom(976));
        // At 16 bits the tolerance is two steps of 1/32768. For the greater depths it is 2.5e-7,
        // about two 24-bit steps, which leaves room for float rounding.
        const float step = bits == 16 ? 1.0f / 16384 : 1.0f / 4000000;
        for (uint32_t i = 0; i < 976; ++i) {
            // The second read replaced the first block, so index i here is frame 1024 + i of the
            // file.
            ASSERT_NEAR(block.left[i], float(1024 + i) / 2000.0f, step);
            ASSERT_NEAR(block.right[i], -float(1024 + i) / 4000.0f, step);
        }
        EXPECT_EQ(block.readFrom(in), 0u);
        EXPECT_TRUE(block.zeroFrom(0));
    }
}

// A sample saved, loaded and saved again is the same file: the writer and
// the reader scale alike. With x 32767 out and / 32768 in, almost every
// value moved by one step on each round.
TEST(WAVAudioStream, SaveLoadSaveIsBitIdentical)
{
    TestSupport::TempDir dir;
    for (uint32_t bits : {16u, 24u}) {
        SCOPED_TRACE(bits);
        // Left: every 16-bit value once, the full-scale ends included;
        // right: arbitrary floats, some past full scale.
        constexpr uint32_t kFrames = 65536;
        AudioWavePair pair;
        ASSERT_TRUE(pair.resize(kFrames));
        // A fixed seed gives the same values on every run. The arithmetic is unsigned, so its
        // overflow wraps in a defined way.
        uint32_t seed = 7;
        for (uint32_t i = 0; i < kFrames; ++i) {
            // Runs from -1.0 to 32767/32768. A float holds each of these values exactly, which
            // allows the exact comparison after loading.
            pair.left()[i] = float(int32_t(i) - 32768) / 32768.0f;
            seed = seed * 1664525u + 1013904223u;
            // An int32_t divided by 1.9e9 reaches about 1.13 in both directions, so some samples
            // are clipped in the first save.
            pair.right()[i] = float(int32_t(seed)) / 1.9e9f;
        }
        auto save = [&](const AudioWavePair& from, const std::filesystem::path& path) {
            WAVAudioStream out;
            ASSERT_TRUE(out.beginWrite(Hcy::GP::FileName(wavPath(path)), 44100, bits));
            ASSERT_EQ(out.writeBlock(from), kFrames * 2 * bits / 8);
            ASSERT_TRUE(out.finishWrite());
        };
        auto load = [&](const std::filesystem::path& path, AudioWavePair& into) {
            WAVAudioStream in;
            ASSERT_TRUE(in.open(wavPath(path).c_str()));
            ASSERT_TRUE(into.resize(kFrames));
            WavBlock block;
            uint32_t at = 0;
            while (const uint32_t n = block.readFrom(in)) {
                // Checked before the copy, so that a reader delivering too many frames cannot
                // write past the end of the pair.
                ASSERT_LE(at + n, kFrames);
                std::copy_n(block.left.begin(), n, into.left() + at);
                std::copy_n(block.right.begin(), n, into.right() + at);
                at += n;
            }
            ASSERT_EQ(at, kFrames);
        };
        save(pair, dir / "first.wav");
        AudioWavePair loaded;
        load(dir / "first.wav", loaded);
        // The 16-bit values come back exactly as they were made.
        if (bits == 16) {
            for (uint32_t i = 0; i < kFrames; ++i) ASSERT_EQ(loaded.left()[i], pair.left()[i]) << i;
        }
        // The first save may clip and truncate the right channel. What was loaded from it is
        // already on the integer grid, so this save must not change it.
        save(loaded, dir / "second.wav");
        const std::string first = wavFileBytes(dir / "first.wav"), second = wavFileBytes(dir / "second.wav");
        ASSERT_EQ(first.size(), second.size());
        size_t moved = 0;
        // Counts the differing bytes instead of stopping at the first, so a failure shows whether
        // one sample or nearly all of them moved.
        for (size_t i = 44; i < first.size(); ++i) moved += first[i] != second[i];
        EXPECT_EQ(moved, 0u) << "bytes that moved in one more round";
    }
}

TEST(WAVAudioStream, ReadsMonoEightBitAndFloatFilesAndSkipsChunksBeforeTheData)
{
    TestSupport::TempDir dir;
    // The LIST payload is 7 bytes long, and RIFF chunks start at even offsets. The data is found
    // only if the odd length is skipped correctly.
    const auto path = dir.write("mono8.wav", WaveBytes::riff(WaveBytes::chunk("fmt ", WaveBytes::fmtPayload(1, 1, 22050, 8))
                                                             + WaveBytes::chunk("LIST", "INFOabc")
                                                             + WaveBytes::chunk("data", std::string("\x80\xff\x00", 3))));
    WAVAudioStream in;
    ASSERT_TRUE(in.open(wavPath(path).c_str()));
    EXPECT_FALSE(in.isStereo());
    EXPECT_EQ(in.getBitrate(), 8 * 22050);
    WavBlock block;
    ASSERT_EQ(block.readFrom(in), 3u);
    // 8-bit WAV samples are unsigned around 128: 0x80 is 0, 0xFF is 127/128 and 0x00 is -1. The
    // single channel is delivered on both sides.
    EXPECT_EQ(block.left[0], 0.0f);
    EXPECT_EQ(block.right[0], 0.0f);
    EXPECT_EQ(block.left[1], 127.0f / 128.0f);
    EXPECT_EQ(block.right[1], 127.0f / 128.0f);
    EXPECT_EQ(block.left[2], -1.0f);
    EXPECT_TRUE(block.zeroFrom(3));

    std::string floats;
    for (float v : {0.75f, -0.5f, 1.25f, 0.0f}) {
        uint32_t bits;
        std::memcpy(&bits, &v, 4);
        WaveBytes::putLe32(floats, bits);
    }
    const auto floatPath = dir.write("float.wav", WaveBytes::wav(3, 2, 44100, 32, floats));
    // The stream is opened again without a close between; the new file replaces the old one and
    // its format.
    ASSERT_TRUE(in.open(wavPath(floatPath).c_str()));
    EXPECT_TRUE(in.isFloat());
    ASSERT_EQ(block.readFrom(in), 2u);
    EXPECT_EQ(block.left[0], 0.75f);
    EXPECT_EQ(block.right[0], -0.5f);
    EXPECT_EQ(block.left[1], 1.25f); // float samples pass as they are

    // 20 bits in three bytes, integer 32 bits.
    std::string twenty;
    // A 20-bit sample fills a 3-byte container from the top, so it scales by 2^23 like a 24-bit
    // one: 0x400000 is 0.5, and 0xC00000 is -0x400000, thus -0.5.
    WaveBytes::putLe24(twenty, 0x400000);
    WaveBytes::putLe24(twenty, 0xC00000);
    ASSERT_TRUE(in.open(wavPath(dir.write("twenty.wav", WaveBytes::wav(1, 2, 44100, 20, twenty))).c_str()));
    ASSERT_EQ(block.readFrom(in), 1u);
    EXPECT_EQ(block.left[0], 0.5f);
    EXPECT_EQ(block.right[0], -0.5f);
    std::string thirtyTwo;
    WaveBytes::putLe32(thirtyTwo, 0x40000000);
    ASSERT_TRUE(in.open(wavPath(dir.write("int32.wav", WaveBytes::wav(1, 1, 44100, 32, thirtyTwo))).c_str()));
    ASSERT_EQ(block.readFrom(in), 1u);
    EXPECT_EQ(block.left[0], 0.5f);
    in.close();
    // Closing resets the frame count, and a read on the closed stream returns 0.
    EXPECT_EQ(in.getTotalFrames(), 0u);
    EXPECT_EQ(block.readFrom(in), 0u);
}

TEST(WAVAudioStream, BlocksSeeksAndTheLastShortBlock)
{
    TestSupport::TempDir dir;
    const auto path = dir.write("ramp.wav", WaveBytes::wav(1, 2, 44100, 16, WaveBytes::ramp16(1500)));
    WAVAudioStream in;
    ASSERT_TRUE(in.open(wavPath(path).c_str()));
    EXPECT_EQ(in.getBlockCount(), 2u);
    EXPECT_EQ(in.getBlockFrames(), 1024u);
    EXPECT_FLOAT_EQ(in.getBlockDurationMs(), 1024.0f * 1000.0f / 44100.0f);
    in.seekToBlock(1);
    EXPECT_EQ(in.getCurrentBlock(), 1u);
    WavBlock block;
    // Block 1 begins at frame 1024, which leaves 1500 - 1024 = 476 frames.
    ASSERT_EQ(block.readFrom(in), 476u);
    EXPECT_EQ(block.left[0], 1024.0f / 32768.0f);
    EXPECT_EQ(block.right[475], -1499.0f / 32768.0f);
    EXPECT_TRUE(block.zeroFrom(476));
    // A short block also moves the position on, so it now equals the block count.
    EXPECT_EQ(in.getCurrentBlock(), 2u);
    in.seekToBlock(0);
    ASSERT_EQ(block.readFrom(in), 1024u);
    EXPECT_EQ(block.left[5], 5.0f / 32768.0f);
    // A seek beyond the last block is not an error in itself; the next read simply delivers
    // nothing.
    in.seekToBlock(7);
    EXPECT_EQ(block.readFrom(in), 0u);
}

TEST(WAVAudioStream, RefusesFormatsItCannotRead)
{
    const std::string data = WaveBytes::ramp16(8);
    const std::string fmt = WaveBytes::chunk("fmt ", WaveBytes::fmtPayload(1, 2, 44100, 16));
    struct Case {
        const char* what;
        std::string bytes;
    };
    // Nearly every case differs from a readable file in one respect. Two state sizes near or above
    // 2^31: in 32-bit arithmetic 0xFFFFFFF0 plus an offset of 20 wraps to 4, so the bounds check
    // must not be done on a wrapped sum. At 4 bits, bits / 8 is 0 and would agree with a block
    // align of 0, which leaves no frame size to divide by.
    const Case cases[] = {
        {"extensible tag", WaveBytes::wav(0xFFFE, 2, 44100, 16, data)},
        {"three channels", WaveBytes::wav(1, 3, 44100, 16, data)},
        {"no channels", WaveBytes::wav(1, 0, 44100, 16, data, 4)},
        {"rate 0", WaveBytes::wav(1, 2, 0, 16, data)},
        {"block align below the frame", WaveBytes::wav(1, 2, 44100, 16, data, 1)},
        {"block align 0 and 4 bits", WaveBytes::wav(1, 2, 44100, 4, data, 0)},
        {"12 bits", WaveBytes::wav(1, 2, 44100, 12, data)},
        {"16-bit float", WaveBytes::wav(3, 2, 44100, 16, data)},
        {"data before format", WaveBytes::riff(WaveBytes::chunk("data", data) + fmt)},
        {"no data", WaveBytes::riff(fmt + WaveBytes::chunk("LIST", "INFO"))},
        {"format beyond the file", WaveBytes::riff(WaveBytes::chunk("fmt ", WaveBytes::fmtPayload(1, 2, 44100, 16), true, 0xFFFFFFF0u)
                                                  + WaveBytes::chunk("data", data))},
        {"list beyond the file", WaveBytes::riff(fmt + WaveBytes::chunk("LIST", "abcd", true, 0x80000000u) + WaveBytes::chunk("data", data))},
        {"format chunk too short", WaveBytes::riff(WaveBytes::chunk("fmt ", WaveBytes::fmtPayload(1, 2, 44100, 16).substr(0, 14))
                                                  + WaveBytes::chunk("data", data))},
        {"not a WAVE", WaveBytes::wav(1, 2, 44100, 16, data).replace(8, 4, "AIFF")},
    };
    TestSupport::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WAVAudioStream in;
        EXPECT_FALSE(in.open(wavPath(dir.write("bad.wav", c.bytes)).c_str()));
        EXPECT_FALSE(in.isOpen());
        // A failed open leaves the stream as if nothing had been opened, with the bitrate back at
        // -1.
        EXPECT_EQ(in.getBitrate(), -1);
        WavBlock block;
        EXPECT_EQ(block.readFrom(in), 0u);
    }
    WAVAudioStream in;
    EXPECT_FALSE(in.open((wavPath(dir / "absent.wav")).c_str()));
    EXPECT_FALSE(in.open(nullptr));
}

TEST(WAVAudioStream, HeadersCutAtEveryByteAndDataShorterThanItsHeader)
{
    const std::string full = WaveBytes::riff(WaveBytes::chunk("fmt ", WaveBytes::fmtPayload(1, 2, 44100, 16))
                                             + WaveBytes::chunk("LIST", "INFOabc")
                                             + WaveBytes::chunk("data", WaveBytes::ramp16(40)));
    // 40 frames of 4 bytes are 160, so this is the offset of the first sample, with the LIST chunk
    // included.
    const size_t header = full.size() - 160;
    TestSupport::TempDir dir;
    for (size_t cut = 0; cut < full.size(); ++cut) {
        SCOPED_TRACE(cut);
        WAVAudioStream in;
        const bool opened = in.open(wavPath(dir.write("cut.wav", full.substr(0, cut))).c_str());
        // A cut exactly at this offset leaves the data chunk's header whole: the file opens and
        // has 0 frames.
        if (cut < header) {
            EXPECT_FALSE(opened);
            continue;
        }
        ASSERT_TRUE(opened);
        // The division drops a cut frame: 7 bytes of audio are 1 frame. The count follows the
        // bytes present, not the 160 the header still states.
        const uint32_t frames = uint32_t(cut - header) / 4;
        EXPECT_EQ(in.getTotalFrames(), frames);
        WavBlock block;
        EXPECT_EQ(block.readFrom(in), frames);
        EXPECT_TRUE(block.zeroFrom(frames));
        if (frames > 0) {
            EXPECT_EQ(block.left[frames - 1], float(frames - 1) / 32768.0f);
        }
    }
    // A data size near 2^32 over 40 frames: the 40 frames.
    WAVAudioStream in;
    // The stated size is a multiple of 4 and would mean 1073741823 frames, so the count has to be
    // bounded by the file's length.
    ASSERT_TRUE(in.open(wavPath(dir.write("huge.wav", WaveBytes::riff(WaveBytes::chunk("fmt ", WaveBytes::fmtPayload(1, 2, 44100, 16))
                                                                          + WaveBytes::chunk("data", WaveBytes::ramp16(40), true, 0xFFFFFFFCu),
                                                                      0xFFFFFFFFu)))
                            .c_str()));
    EXPECT_EQ(in.getTotalFrames(), 40u);
}

TEST(WAVAudioStream, AFileThatShrinksUnderTheReaderDeliversWhatIsThere)
{
    // Larger than the file's read buffer, so the cut is met by a read.
    TestSupport::TempDir dir;
    const auto path = dir.write("shrink.wav", WaveBytes::wav(1, 2, 44100, 16, WaveBytes::ramp16(100000)));
    WAVAudioStream in;
    ASSERT_TRUE(in.open(wavPath(path).c_str()));
    EXPECT_EQ(in.getTotalFrames(), 100000u);
    // The reader took its count of 100000 frames when it opened the file, so it meets the missing
    // half during a read.
    std::filesystem::resize_file(path, 44 + 50000 * 4);
    WavBlock block;
    uint32_t delivered = 0, got = 0;
    while ((got = block.readFrom(in)) == 1024) delivered += got;
    // The loop ends on the first short block without adding it. 50000 frames are 48 full blocks
    // and 848 frames, and those 848 are added here.
    delivered += got;
    EXPECT_EQ(delivered, 50000u);
    EXPECT_TRUE(block.zeroFrom(got));
    // The ramp wraps at 16 bits: 49999 becomes 49999 - 65536 = -15537.
    EXPECT_EQ(block.left[got - 1], float(int16_t(49999)) / 32768.0f);
    EXPECT_EQ(block.readFrom(in), 0u);
    // Seeking back reads again.
    in.seekToBlock(0);
    ASSERT_EQ(block.readFrom(in), 1024u);
    EXPECT_EQ(block.left[1], 1.0f / 32768.0f);
}

TEST(WAVAudioStream, ReadsExtensibleHeadersBoundsFloatSamplesAndRefusesEndlessChunkLists)
{
    TestSupport::TempDir dir;
    WAVAudioStream in;
    WavBlock block;
    // 24-bit stereo as sox writes it: tag 0xFFFE, PCM sub-format.
    std::string samples;
    WaveBytes::putLe24(samples, 0x400000);
    WaveBytes::putLe24(samples, 0xC00000);
    const std::string fmt24 = WaveBytes::chunk("fmt ", WaveBytes::extensiblePayload(1, 2, 96000, 24, 24));
    ASSERT_TRUE(in.open(wavPath(dir.write("x24.wav", WaveBytes::riff(fmt24 + WaveBytes::chunk("data", samples)))).c_str()));
    EXPECT_EQ(in.getSampleRate(), 96000u);
    ASSERT_EQ(block.readFrom(in), 1u);
    EXPECT_EQ(block.left[0], 0.5f);
    EXPECT_EQ(block.right[0], -0.5f);
    // A sub-format of its own stays refused.
    const std::string foreign = WaveBytes::chunk("fmt ", WaveBytes::extensiblePayload(1, 2, 96000, 24, 24, true));
    EXPECT_FALSE(in.open(wavPath(dir.write("xf.wav", WaveBytes::riff(foreign + WaveBytes::chunk("data", samples)))).c_str()));

    // Float: NaN and infinity become 0, 1e30 is held at the bound, +6 dBFS stays.
    std::string floats;
    // The values alternate left and right, so NaN and 1e30 form frame 0, and 2.0 and minus
    // infinity form frame 1. The bound is 4.0.
    for (float v : {std::numeric_limits<float>::quiet_NaN(), 1e30f, 2.0f, -std::numeric_limits<float>::infinity()}) {
        uint32_t bits;
        std::memcpy(&bits, &v, 4);
        WaveBytes::putLe32(floats, bits);
    }
    const std::string fmtFloat = WaveBytes::chunk("fmt ", WaveBytes::extensiblePayload(3, 2, 44100, 32, 32));
    ASSERT_TRUE(in.open(wavPath(dir.write("xfloat.wav", WaveBytes::riff(fmtFloat + WaveBytes::chunk("data", floats)))).c_str()));
    ASSERT_EQ(block.readFrom(in), 2u);
    EXPECT_EQ(block.left[0], 0.0f);
    EXPECT_EQ(block.right[0], 4.0f);
    EXPECT_EQ(block.left[1], 2.0f);
    EXPECT_EQ(block.right[1], 0.0f);

    // 200000 empty chunks before the data: refused, not walked for minutes.
    std::string many;
    // An empty chunk is 8 bytes, so the whole list takes just 1.6 MB. The refusal therefore has to
    // come from the number of chunks, not from the file's size.
    for (uint32_t i = 0; i < 200000; ++i) many += WaveBytes::chunk("JUNK", "");
    const std::string fmt16 = WaveBytes::chunk("fmt ", WaveBytes::fmtPayload(1, 2, 44100, 16));
    EXPECT_FALSE(in.open(wavPath(dir.write("many.wav", WaveBytes::riff(fmt16 + many + WaveBytes::chunk("data", WaveBytes::ramp16(4))))).c_str()));
}
