#include "libs/media/MP3DecoderStream.h"
#include "libs/media/SampleBound.h"

#include "libs/ab/AudioBlock.h"
#include "libs/gp/FileName.h"
#include "libs/gp/FileStorage.h"
#include "libs/gp/MemoryStorage.h"
#include "libs/gp/String.h"
#include "tests/support/CommandLineEncoders.h"
#include "tests/support/EncodedAudio.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <random>

using Hcy::MEDIA::MP3DecoderStream;
using Hcy::MEDIA::MP3FrameHeader;

namespace {

constexpr uint32_t kMp3Block = 1024;

struct Mp3Case {
    uint32_t rate;
    uint32_t channels;
    uint32_t kbps;
    bool variable;
};

TestSupport::Mp3File makeMp3(const Mp3Case& c, uint32_t seconds = 2, uint32_t id3Size = 0)
{
    const TestSupport::Signal signal = TestSupport::tonesWithClicks(c.rate, c.channels, c.rate * seconds, c.rate / 4);
    return TestSupport::encodeMp3(signal, {c.kbps, c.variable, id3Size});
}

uint32_t bigEndian32(const std::string& bytes, size_t at)
{
    return uint32_t(uint8_t(bytes[at])) << 24 | uint32_t(uint8_t(bytes[at + 1])) << 16 | uint32_t(uint8_t(bytes[at + 2])) << 8 |
           uint8_t(bytes[at + 3]);
}

// The frames of an encoding as the stream lays them out: offsets and headers
// walked from the first frame by the frames' own lengths.
std::vector<size_t> frameOffsets(const std::string& bytes, size_t first)
{
    std::vector<size_t> offsets;
    for (size_t at = first; at + 4 <= bytes.size();) {
        MP3FrameHeader frame;
        if (!Hcy::MEDIA::parseMP3FrameHeader(bigEndian32(bytes, at), frame) || at + frame.length > bytes.size()) break;
        offsets.push_back(at);
        at += frame.length;
    }
    return offsets;
}

struct Decoded {
    std::vector<float> left, right;
    uint32_t frames() const { return uint32_t(left.size()); }
};

// A decoder over a real file written into a temporary folder.
struct Mp3Decoding {
    explicit Mp3Decoding(const std::string& bytes, bool attached = true)
    {
        path = dir.write("track.mp3", bytes);
        file.open(Hcy::GP::FileName(Hcy::GP::W(path.string())), Hcy::GP::StorageModeRead);
        EXPECT_TRUE(decoder.attachStorage(&file, attached, false));
    }
    // Decodes in blocks of `blockFrames` (poisoned first) until the decoder
    // delivers nothing or `limit` frames are in.
    Decoded decode(uint32_t limit = 0xFFFFFFFFu, uint32_t blockFrames = kMp3Block)
    {
        Decoded out;
        block.allocate(2, blockFrames);
        while (out.frames() < limit) {
            for (uint32_t c = 0; c < 2; ++c) std::fill_n(block.channel(c), blockFrames, 99.0f);
            const uint32_t n = decoder.decode(block);
            if (n == 0) break;
            out.left.insert(out.left.end(), block.channel(0), block.channel(0) + n);
            out.right.insert(out.right.end(), block.channel(1), block.channel(1) + n);
        }
        if (out.frames() > limit) {
            out.left.resize(limit);
            out.right.resize(limit);
        }
        return out;
    }

    TestSupport::TempDir dir;
    std::filesystem::path path;
    Hcy::GP::FileStorage file;
    MP3DecoderStream decoder;
    Hcy::AB::AudioBlock block{2};
};

// Where the loudest sample near `around` is.
uint32_t peakNear(const std::vector<float>& samples, uint32_t around, uint32_t radius)
{
    uint32_t best = around;
    float loudest = -1.0f;
    for (uint32_t i = around > radius ? around - radius : 0; i < std::min<size_t>(samples.size(), around + radius); ++i)
        if (std::fabs(samples[i]) > loudest) loudest = std::fabs(samples[i]), best = i;
    return best;
}

} // namespace

TEST(MP3DecoderStream, OpensEveryVersionAndModeAndDecodesEveryFrame)
{
    const Mp3Case cases[] = {
        {44100, 2, 128, false}, {44100, 1, 64, false}, {48000, 2, 320, false}, {32000, 2, 96, false},
        {22050, 2, 64, false},  {16000, 1, 32, false}, {24000, 1, 48, false},  {11025, 1, 32, false},
        {8000, 1, 16, false},   {12000, 2, 32, false}, {44100, 2, 0, true},    {22050, 1, 0, true},
    };
    for (const Mp3Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.channels << " ch, " << c.kbps << " kbit/s"
                                        << (c.variable ? " VBR" : ""));
        const TestSupport::Mp3File mp3 = makeMp3(c);
        Mp3Decoding d(mp3.bytes);
        ASSERT_TRUE(d.decoder.open());
        const uint32_t perFrame = c.rate >= 32000 ? 1152 : 576;
        const Hcy::MEDIA::AudioFormat& f = d.decoder.format();
        EXPECT_TRUE(f.known);
        EXPECT_EQ(f.sampleRate, c.rate);
        EXPECT_EQ(f.channels, c.channels);
        EXPECT_EQ(f.bitsPerSample, 16u);
        EXPECT_EQ(f.framesPerPacket, perFrame);
        EXPECT_EQ(f.packetCount, mp3.frames);
        EXPECT_EQ(f.totalFrames, mp3.frames * perFrame);
        EXPECT_TRUE(f.seekable);
        // Every frame indexed, where it is.
        const std::vector<size_t> offsets = frameOffsets(mp3.bytes, 0);
        ASSERT_EQ(d.decoder.seekIndex().size(), mp3.frames);
        ASSERT_EQ(offsets.size(), mp3.frames);
        for (size_t i = 0; i < offsets.size(); ++i) EXPECT_EQ(d.decoder.seekIndex()[i], int64_t(offsets[i]));
        if (c.variable) {
            // The rounded average of the frames after the first five.
            uint64_t sum = 0;
            bool varies = false;
            MP3FrameHeader frame, last;
            for (size_t i = 5; i < offsets.size(); ++i) {
                ASSERT_TRUE(Hcy::MEDIA::parseMP3FrameHeader(bigEndian32(mp3.bytes, offsets[i]), frame));
                sum += frame.bitrate;
                varies = varies || (i > 5 && frame.bitrate != last.bitrate);
                last = frame;
            }
            ASSERT_TRUE(varies);
            EXPECT_EQ(f.bitrate, uint32_t((sum + (offsets.size() - 5) / 2) / (offsets.size() - 5)));
            EXPECT_TRUE(f.variableBitrate);
        } else {
            EXPECT_EQ(f.bitrate, c.kbps * 1000);
            EXPECT_FALSE(f.variableBitrate);
        }

        // A straight decode: every frame's samples, the last frame's too.
        const Decoded all = d.decode();
        EXPECT_EQ(all.frames(), mp3.frames * perFrame);
        EXPECT_EQ(d.decoder.currentFrame(), mp3.frames);
        if (c.channels == 1) {
            EXPECT_EQ(all.right[100], 99.0f) << "a mono stream fills one channel";
        }
        // The clicks all come out at the same distance from where they went
        // in: no frame lost or doubled on the way.
        const std::vector<uint32_t> clicks = TestSupport::clickFrames(c.rate * 2, c.rate / 4);
        const uint32_t delay = peakNear(all.left, clicks[0] + 1500, 1500) - clicks[0];
        EXPECT_GT(delay, 0u);
        for (uint32_t click : clicks) EXPECT_NEAR(double(peakNear(all.left, click + delay, 200)), double(click + delay), 3.0);
    }
}

namespace {

const Mp3Case kStereo128{44100, 2, 128, false};

// The first `count` frames of an encoding (from its first frame on).
std::string firstFrames(const TestSupport::Mp3File& mp3, size_t count)
{
    const std::vector<size_t> offsets = frameOffsets(mp3.bytes, mp3.tagBytes);
    return count < offsets.size() ? mp3.bytes.substr(0, offsets[count]) : mp3.bytes;
}

std::vector<float> slice(const std::vector<float>& samples, size_t from, size_t count)
{
    from = std::min(from, samples.size());
    return std::vector<float>(samples.begin() + from, samples.begin() + std::min(samples.size(), from + count));
}

// The same samples but for rounding: the decoder's filter bank sums in
// another order after a reset than in a straight run.
void expectSameSamples(const std::vector<float>& got, const std::vector<float>& expected)
{
    ASSERT_EQ(got.size(), expected.size());
    float worst = 0.0f;
    for (size_t i = 0; i < got.size(); ++i) worst = std::max(worst, std::fabs(got[i] - expected[i]));
    EXPECT_LT(worst, 1e-5f);
}

} // namespace

TEST(MP3DecoderStream, AnId3TagIsSkippedByItsSize)
{
    const TestSupport::Mp3File plain = makeMp3(kStereo128, 1);
    Mp3Decoding reference(plain.bytes);
    ASSERT_TRUE(reference.decoder.open());
    const Decoded expected = reference.decode();
    for (uint32_t size : {1u, 1000u, 5000u}) {
        SCOPED_TRACE(size);
        const TestSupport::Mp3File tagged = makeMp3(kStereo128, 1, size);
        Mp3Decoding d(tagged.bytes);
        ASSERT_TRUE(d.decoder.open());
        // The scan starts after the 10-byte header and the tag.
        EXPECT_EQ(d.decoder.seekIndex().front(), int64_t(10 + size));
        EXPECT_EQ(d.decoder.seekIndex().size(), plain.frames);
        EXPECT_EQ(d.decode().left, expected.left);
    }
    // A tag that claims more than the file holds leaves nothing to scan.
    std::string lying = plain.bytes;
    lying.insert(0, TestSupport::id3v2Tag(0));
    lying[6] = lying[7] = lying[8] = lying[9] = 0x7F;
    Mp3Decoding d(lying);
    EXPECT_FALSE(d.decoder.open());
}

TEST(MP3DecoderStream, OpenInitialisesTheDecoderWithAPowerOfTwoOfTheFirstBytes)
{
    const TestSupport::Mp3File long128 = makeMp3(kStereo128, 1);
    const TestSupport::Mp3File low = makeMp3({8000, 1, 16, false}, 1);
    const struct {
        std::string bytes;
        uint32_t length;
    } cases[] = {
        {long128.bytes, 2048},           // 4096 bytes read
        {firstFrames(low, 3), 256},      // 3 x 144 = 432 bytes: 512 / 2
        {firstFrames(low, 8), 1024},     // 1152 bytes: 2048 / 2
        {firstFrames(long128, 5), 2048}, // 5 x 417 or 418 bytes: 4096 / 2
        {firstFrames(long128, 2), 512},  // 835 bytes: 1024 / 2
    };
    for (const auto& c : cases) {
        Mp3Decoding d(c.bytes);
        EXPECT_FALSE(d.decoder.isDecoderInitialised());
        ASSERT_TRUE(d.decoder.open());
        EXPECT_TRUE(d.decoder.isDecoderInitialised());
        EXPECT_EQ(d.decoder.initialisationLength(), c.length);
    }
}

TEST(MP3DecoderStream, FormatOfShortFilesComesFromTheirFirstFrames)
{
    // Five frames or fewer: no frames to average, so no bitrate.
    const TestSupport::Mp3File mp3 = makeMp3(kStereo128, 1);
    for (size_t frames : {2u, 5u, 6u}) {
        SCOPED_TRACE(frames);
        Mp3Decoding d(firstFrames(mp3, frames));
        ASSERT_TRUE(d.decoder.open());
        EXPECT_EQ(d.decoder.format().packetCount, frames);
        EXPECT_EQ(d.decoder.format().totalFrames, frames * 1152);
        EXPECT_EQ(d.decoder.format().bitrate, frames > 5 ? 128000u : 0u);
        EXPECT_FALSE(d.decoder.format().variableBitrate);
        EXPECT_EQ(d.decode().frames(), frames * 1152);
    }
    // One frame has nothing to confirm it: no stream.
    Mp3Decoding one(firstFrames(mp3, 1));
    EXPECT_FALSE(one.decoder.open());
}

TEST(MP3DecoderStream, SeekingDeliversWhatAStraightDecodeDeliversThere)
{
    // Constant and variable rates, MPEG-1, 2 and 2.5, mono and stereo; the
    // low-rate VBR files reach back up to seven frames into the bit
    // reservoir, past a fixed pre-roll of four.
    struct Case {
        Mp3Case mp3;
        float vbrQuality;
    };
    const Case cases[] = {
        {{44100, 2, 128, false}, 2.0f}, {{44100, 2, 320, false}, 2.0f}, {{48000, 1, 128, false}, 2.0f},
        {{24000, 2, 128, false}, 2.0f}, {{32000, 2, 32, false}, 2.0f},  {{44100, 2, 0, true}, 2.0f},
        {{44100, 2, 0, true}, 9.0f},    {{22050, 1, 0, true}, 9.0f},    {{11025, 1, 0, true}, 9.0f},
        {{8000, 2, 0, true}, 9.0f},
    };
    for (const Case& k : cases) {
        const Mp3Case& c = k.mp3;
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.channels << " ch, "
                                        << (c.variable ? "VBR quality " : "kbit/s ") << (c.variable ? k.vbrQuality : c.kbps));
        TestSupport::Signal signal = TestSupport::tonesWithClicks(c.rate, c.channels, c.rate * 3, c.rate / 4);
        TestSupport::addNoise(signal, 7);
        TestSupport::Mp3Settings settings{c.kbps, c.variable, 0};
        settings.vbrQuality = k.vbrQuality;
        const TestSupport::Mp3File mp3 = TestSupport::encodeMp3(signal, settings);
        Mp3Decoding d(mp3.bytes);
        ASSERT_TRUE(d.decoder.open());
        const Decoded straight = d.decode();
        const uint32_t perFrame = d.decoder.format().framesPerPacket;
        std::vector<uint32_t> targets = {5000, 100, 0, perFrame * 3 + 17, perFrame * 4, perFrame * 9 + 1,
                                         perFrame * 40 + perFrame - 1, straight.frames() - 10};
        // Frame starts all through the file: some of them sit deep in the
        // reservoir.
        for (uint32_t f = 5; f + 2 < straight.frames() / perFrame; f += 7) targets.push_back(f * perFrame);
        uint32_t worstFrame = 0;
        float worst = 0.0f;
        for (const uint32_t t : targets) {
            SCOPED_TRACE(t);
            ASSERT_TRUE(d.decoder.seek(t));
            // At least four frames of pre-roll.
            EXPECT_LE(d.decoder.currentFrame(), t / perFrame - std::min(t / perFrame, 4u));
            // The reset keeps the decoder initialised.
            EXPECT_TRUE(d.decoder.isDecoderInitialised());
            const Decoded after = d.decode(2000);
            const std::vector<float> left = slice(straight.left, t, 2000);
            const std::vector<float> right = slice(straight.right, t, 2000);
            ASSERT_EQ(after.frames(), left.size());
            for (size_t i = 0; i < left.size(); ++i) {
                const float diff = std::max(std::fabs(after.left[i] - left[i]), std::fabs(after.right[i] - right[i]));
                if (diff > worst) worst = diff, worstFrame = t;
            }
        }
        // Bit for bit: the decode after a seek starts where libmpg123's
        // synthesis ring stands as in the straight decode. Left over: the
        // lowest-rate VBR mono files of MPEG-2 and 2.5, where a few seeks
        // still differ in the last bit of a sample (2^-24, -144 dB) whatever
        // the pre-roll, a state of libmpg123 not found.
        const float allowed = c.variable && c.channels == 1 && c.rate < 32000 ? 1.2e-7f : 0.0f;
        EXPECT_LE(worst, allowed) << "after a seek to " << worstFrame;
    }
}

TEST(MP3DecoderStream, PairsOfFalseHeadersBeforeTheFirstFrameAreNotTakenForFrames)
{
    // Garbage before the stream holding pairs of headers of the stream's
    // own kind, one frame apart: each pair confirmed itself, and the frames
    // found right after a taken one were taken unconfirmed, so the garbage
    // was indexed and decoded as hundreds of frames of noise.
    const TestSupport::Mp3File mp3 = makeMp3(kStereo128, 1);
    const std::vector<size_t> real = frameOffsets(mp3.bytes, 0);
    ASSERT_GT(real.size(), 10u);
    const uint32_t header = bigEndian32(mp3.bytes, real[1]);
    MP3FrameHeader frame;
    ASSERT_TRUE(Hcy::MEDIA::parseMP3FrameHeader(header, frame));
    std::mt19937 random(5);
    auto filler = [&random](size_t count) {
        std::string out;
        for (size_t i = 0; i < count; ++i) out += char(random() & 0x7F); // never a sync byte
        return out;
    };
    auto falseFrame = [&] {
        std::string out;
        for (int shift = 24; shift >= 0; shift -= 8) out += char((header >> shift) & 0xFF);
        return out + filler(frame.length - 4);
    };
    std::string garbage;
    for (int pair = 0; pair < 100; ++pair) garbage += filler(50 + random() % 150) + falseFrame() + falseFrame();
    garbage += filler(77);
    Mp3Decoding d(garbage + mp3.bytes);
    ASSERT_TRUE(d.decoder.open());
    ASSERT_EQ(d.decoder.seekIndex().size(), mp3.frames);
    EXPECT_EQ(d.decoder.seekIndex().front(), int64_t(garbage.size()));
    const Decoded decoded = d.decode();
    EXPECT_EQ(decoded.frames(), mp3.frames * 1152);
    float loudest = 0.0f;
    for (float v : decoded.left) loudest = std::max(loudest, std::fabs(v));
    EXPECT_LT(loudest, 1.1f);
}

TEST(MP3DecoderStream, DamagedPayloadsDecodeToFiniteSamplesWithinTheBound)
{
    // Headers intact, payloads of random bytes: what the decoder makes of
    // them is noise, but never more than the bound the mixer takes.
    const TestSupport::Mp3File mp3 = makeMp3(kStereo128, 2);
    const std::vector<size_t> offsets = frameOffsets(mp3.bytes, 0);
    std::string damaged = mp3.bytes;
    std::mt19937 random(11);
    for (size_t f = 3; f + 1 < offsets.size(); f += 2)
        for (size_t i = offsets[f] + 4; i < offsets[f + 1]; ++i) damaged[i] = char(random());
    Mp3Decoding d(damaged);
    ASSERT_TRUE(d.decoder.open());
    const Decoded decoded = d.decode();
    EXPECT_GT(decoded.frames(), 0u);
    float loudest = 0.0f;
    for (const std::vector<float>* channel : {&decoded.left, &decoded.right})
        for (float v : *channel) {
            ASSERT_TRUE(std::isfinite(v));
            loudest = std::max(loudest, std::fabs(v));
        }
    EXPECT_LE(loudest, Hcy::MEDIA::kSampleBound);
}

TEST(MP3DecoderStream, ASeekPastTheEndFailsAndDecodingGoesOnWhereItWas)
{
    const TestSupport::Mp3File mp3 = makeMp3(kStereo128, 1);
    Mp3Decoding d(mp3.bytes);
    ASSERT_TRUE(d.decoder.open());
    const Decoded straight = d.decode();
    ASSERT_TRUE(d.decoder.seek(0));
    const Decoded head = d.decode(3 * 1024);
    EXPECT_FALSE(d.decoder.seek(straight.frames() + 5000));
    EXPECT_FALSE(d.decoder.seek(0xFFFFFFFFu));
    EXPECT_EQ(d.decoder.seekIndex().size(), mp3.frames);
    // The rest of the block the decoder had begun, then on.
    const Decoded rest = d.decode();
    EXPECT_EQ(head.frames() + rest.frames(), straight.frames());
    EXPECT_EQ(rest.left, slice(straight.left, head.frames(), straight.frames()));
}

TEST(MP3DecoderStream, ASeekPastTheIndexExtendsItOverWhatTheFileHasGrown)
{
    // A file still being written: opened with its first 20 frames, sought
    // into frames written after the open.
    const TestSupport::Mp3File mp3 = makeMp3(kStereo128, 2);
    Mp3Decoding full(mp3.bytes);
    ASSERT_TRUE(full.decoder.open());
    const Decoded straight = full.decode();

    const std::string head = firstFrames(mp3, 20);
    Mp3Decoding d(head);
    ASSERT_TRUE(d.decoder.open());
    ASSERT_EQ(d.decoder.seekIndex().size(), 20u);
    EXPECT_FALSE(d.decoder.seek(1152 * 40));
    std::ofstream(d.path, std::ios::binary | std::ios::app) << mp3.bytes.substr(head.size());

    ASSERT_TRUE(d.decoder.seek(1152 * 40 + 5));
    EXPECT_LE(d.decoder.currentFrame(), 36u);
    EXPECT_GE(d.decoder.seekIndex().size(), 41u);
    EXPECT_EQ(d.decoder.format().packetCount, d.decoder.seekIndex().size());
    expectSameSamples(d.decode(3000).left, slice(straight.left, 1152 * 40 + 5, 3000));
    // The index holds the frames where the whole file has them.
    const std::vector<size_t> offsets = frameOffsets(mp3.bytes, 0);
    for (size_t i = 0; i < d.decoder.seekIndex().size(); ++i) EXPECT_EQ(d.decoder.seekIndex()[i], int64_t(offsets[i]));
}

TEST(MP3DecoderStream, DecodingWithoutOpenInitialisesFromTheFirstFrames)
{
    for (const Mp3Case& c : {kStereo128, Mp3Case{22050, 1, 32, false}}) {
        SCOPED_TRACE(c.rate);
        const TestSupport::Mp3File mp3 = makeMp3(c, 1);
        Mp3Decoding opened(mp3.bytes);
        ASSERT_TRUE(opened.decoder.open());
        const Decoded expected = opened.decode();

        Mp3Decoding d(mp3.bytes);
        EXPECT_EQ(d.decoder.format().channels, 2u);
        const Decoded all = d.decode();
        EXPECT_TRUE(d.decoder.isDecoderInitialised());
        // Whole frames collected up to 4096 bytes or more, then a power of two.
        EXPECT_EQ(d.decoder.initialisationLength(), 4096u);
        EXPECT_EQ(all.left, expected.left);
        // The channels follow the frames; the index grew on the way.
        EXPECT_EQ(d.decoder.format().channels, c.channels);
        EXPECT_EQ(d.decoder.seekIndex().size(), mp3.frames);
        EXPECT_FALSE(d.decoder.format().known);
    }
}

TEST(MP3DecoderStream, WithoutTheAttachFlagFramesAreTakenUnconfirmedAndNotIndexed)
{
    const TestSupport::Mp3File mp3 = makeMp3(kStereo128, 1);
    Mp3Decoding d(mp3.bytes, false);
    EXPECT_FALSE(d.decoder.open());
    EXPECT_EQ(d.decode().frames(), mp3.frames * 1152);
    EXPECT_TRUE(d.decoder.seekIndex().empty());
    EXPECT_FALSE(d.decoder.seek(0));
}

TEST(MP3DecoderStream, OneDecodeNeverMixesMonoAndStereoFrames)
{
    // Without the attach flag a stream of stereo frames then mono ones is
    // read through; a reader copies the mono channel to the other side by
    // decodedChannels(), so one decode must not hand over both kinds.
    const TestSupport::Mp3File stereo = makeMp3(kStereo128, 1);
    const TestSupport::Mp3File mono = makeMp3(Mp3Case{44100, 1, 128, false}, 1);
    Mp3Decoding d(stereo.bytes + mono.bytes + stereo.bytes, false);
    d.block.allocate(2, 4096);
    uint32_t frames[3] = {0, 0, 0};
    uint32_t part = 0;
    uint32_t last = 2;
    for (;;) {
        const uint32_t n = d.decoder.decode(d.block);
        if (n == 0) break;
        const uint32_t channels = d.decoder.decodedChannels();
        ASSERT_TRUE(channels == 1 || channels == 2);
        if (channels != last) ++part;
        last = channels;
        ASSERT_LT(part, 3u);
        frames[part] += n;
    }
    EXPECT_EQ(frames[0], stereo.frames * 1152);
    EXPECT_EQ(frames[1], mono.frames * 1152);
    EXPECT_EQ(frames[2], stereo.frames * 1152);
}

TEST(MP3DecoderStream, OnceLockedFramesOfAnotherRateAreNotTakenButMonoAndStereoFramesAre)
{
    // A second stream of another rate is not taken for more of the first.
    // Mono frames after stereo ones are: the stream switches its channel
    // mode (a broadcast does), and every frame of it plays. (This test once
    // pinned the opposite for mono, which lost everything after the switch.)
    const TestSupport::Mp3File first = makeMp3(kStereo128, 1);
    const struct {
        Mp3Case other;
        bool taken;
    } cases[] = {
        {{48000, 2, 128, false}, false}, {{22050, 2, 64, false}, false}, {{44100, 1, 128, false}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.other.rate << " " << c.other.channels);
        const TestSupport::Mp3File second = makeMp3(c.other, 1);
        Mp3Decoding d(first.bytes + second.bytes);
        ASSERT_TRUE(d.decoder.open());
        const uint32_t frames = first.frames + (c.taken ? second.frames : 0);
        EXPECT_EQ(d.decoder.seekIndex().size(), frames);
        EXPECT_EQ(d.decoder.format().totalFrames, frames * 1152);
        EXPECT_EQ(d.decode().frames(), frames * 1152);
    }
}

namespace {

// The frames of an encoding without LAME's info frame: a stream as a
// broadcast carries it, and one that ffmpeg decodes whole (an info frame
// would have it trim the encoder's delay).
std::string withoutInfoFrame(const TestSupport::Mp3File& mp3)
{
    const std::vector<size_t> offsets = frameOffsets(mp3.bytes, mp3.tagBytes);
    return mp3.bytes.substr(offsets.at(1));
}

// ffmpeg's decode of the file as interleaved stereo floats; false when
// ffmpeg is missing or fails.
bool ffmpegDecode(const std::filesystem::path& mp3, std::vector<float>& left, std::vector<float>& right)
{
    const std::string raw = mp3.string() + ".f32";
    if (!TestSupport::ffmpegEncode(mp3.string(), raw, {"-ac", "2", "-f", "f32le", "-c:a", "pcm_f32le"})) return false;
    std::ifstream in(raw, std::ios::binary);
    float pair[2];
    while (in.read(reinterpret_cast<char*>(pair), sizeof pair)) {
        left.push_back(pair[0]);
        right.push_back(pair[1]);
    }
    return true;
}

// How far `ours` is from `theirs` over [from, to) once scaled by the gain
// that fits best (ffmpeg spreads mono over stereo at -3 dB where we play it
// at full level on both sides): the residual's RMS over theirs. The gain is
// returned too.
double fittedResidual(const std::vector<float>& ours, const std::vector<float>& theirs, size_t from, size_t to,
                      double& gain)
{
    double cross = 0.0, own = 0.0, power = 0.0;
    for (size_t i = from; i < to; ++i) {
        cross += double(ours[i]) * theirs[i];
        own += double(ours[i]) * ours[i];
        power += double(theirs[i]) * theirs[i];
    }
    gain = own > 0.0 ? cross / own : 0.0;
    double residual = 0.0;
    for (size_t i = from; i < to; ++i) {
        const double e = theirs[i] - gain * ours[i];
        residual += e * e;
    }
    return power > 0.0 ? std::sqrt(residual / power) : 1.0;
}

} // namespace

TEST(MP3DecoderStream, AStreamSwitchingBetweenStereoAndMonoPlaysEveryFrameAsFfmpegDoes)
{
    if (!TestSupport::haveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    const std::string stereo = withoutInfoFrame(makeMp3(kStereo128, 3));
    const std::string mono = withoutInfoFrame(makeMp3(Mp3Case{44100, 1, 128, false}, 3));
    const uint32_t stereoFrames = uint32_t(frameOffsets(stereo, 0).size());
    const uint32_t monoFrames = uint32_t(frameOffsets(mono, 0).size());
    for (const bool stereoFirst : {true, false}) {
        SCOPED_TRACE(stereoFirst ? "stereo, then mono" : "mono, then stereo");
        Mp3Decoding d(stereoFirst ? stereo + mono : mono + stereo);
        ASSERT_TRUE(d.decoder.open());
        const uint32_t frames = stereoFrames + monoFrames;
        // The length counts every frame; the stream is of the kind it
        // starts with.
        EXPECT_EQ(d.decoder.seekIndex().size(), frames);
        EXPECT_EQ(d.decoder.format().totalFrames, frames * 1152);
        EXPECT_EQ(d.decoder.format().channels, stereoFirst ? 2u : 1u);
        const Decoded ours = d.decode();
        EXPECT_EQ(d.decoder.decodedChannels(), stereoFirst ? 2u : 1u);

        std::vector<float> left, right;
        ASSERT_TRUE(ffmpegDecode(d.path, left, right));
        ASSERT_EQ(ours.frames(), left.size()) << "ffmpeg delivers every frame";
        const size_t switchAt = size_t(stereoFirst ? stereoFrames : monoFrames) * 1152;
        // The decoders' output settles within a frame of the switch.
        const size_t firstEnd = switchAt - 1152, secondStart = switchAt + 1152;
        double gain = 0.0;
        if (stereoFirst) {
            // Stereo as it is; then the mono frames on both sides.
            EXPECT_LT(fittedResidual(ours.left, left, 0, firstEnd, gain), 1e-3);
            EXPECT_NEAR(gain, 1.0, 1e-3);
            EXPECT_LT(fittedResidual(ours.right, right, 0, firstEnd, gain), 1e-3);
            EXPECT_NEAR(gain, 1.0, 1e-3);
            EXPECT_EQ(slice(ours.left, secondStart, left.size()), slice(ours.right, secondStart, left.size()));
            EXPECT_LT(fittedResidual(ours.left, left, secondStart, left.size(), gain), 1e-3);
            EXPECT_GT(gain, 0.7);
            EXPECT_LT(gain, 1.01);
        } else {
            // Mono as it is; then the stereo frames mixed down to one
            // channel, as ffmpeg's left and right added at half each.
            EXPECT_LT(fittedResidual(ours.left, left, 0, firstEnd, gain), 1e-3);
            EXPECT_GT(gain, 0.7);
            EXPECT_LT(gain, 1.01);
            std::vector<float> mixed(left.size());
            for (size_t i = 0; i < left.size(); ++i) mixed[i] = 0.5f * (left[i] + right[i]);
            EXPECT_LT(fittedResidual(ours.left, mixed, secondStart, left.size(), gain), 1e-3);
            EXPECT_NEAR(gain, 1.0, 1e-3);
            EXPECT_EQ(ours.right[secondStart], 99.0f) << "a mono stream fills one channel";
        }

        // Seeks count every frame: into the second part, and across the
        // switch, the samples are the straight decode's.
        for (const uint32_t target : {uint32_t(switchAt + 1152 * 7 + 3), uint32_t(switchAt - 500), 1000u}) {
            SCOPED_TRACE(target);
            ASSERT_TRUE(d.decoder.seek(target));
            const Decoded after = d.decode(3000);
            EXPECT_EQ(after.left, slice(ours.left, target, 3000));
            if (stereoFirst) { EXPECT_EQ(after.right, slice(ours.right, target, 3000)); }
        }
    }
}

TEST(MP3DecoderStream, TwentyThousandFalseHeadersInGarbagePlayNoFalseFrame)
{
    // Garbage before the stream, between its frames and after it, full of
    // headers of the stream's kind: alone, in pairs and in triples one
    // frame apart, stereo and mono, of any bitrate, and at the very end a
    // pair whose second frame would run past the file. A triple locked the
    // stream on noise (and the frames after a taken one followed
    // unchecked), and a frame claiming to run past the end counted as
    // confirmed by it: 20,000 such headers played dozens of false frames at
    // up to +12 dBFS.
    const TestSupport::Mp3File mp3 = makeMp3(kStereo128, 4);
    const std::vector<size_t> real = frameOffsets(mp3.bytes, 0);
    const uint32_t header = bigEndian32(mp3.bytes, real[1]);
    std::mt19937 random(123);
    auto filler = [&random](size_t count) {
        std::string out;
        for (size_t i = 0; i < count; ++i) out += char(random() & 0x7F); // never a sync byte
        return out;
    };
    uint32_t fakes = 0;
    auto falseFrame = [&](bool whole) {
        // Another bitrate and mode of the same stream kind agree with it.
        uint32_t h = (header & 0xFFFF0F3Fu) | uint32_t(1 + random() % 5) << 12 | uint32_t(random() % 4) << 6;
        MP3FrameHeader frame;
        EXPECT_TRUE(Hcy::MEDIA::parseMP3FrameHeader(h, frame));
        std::string out;
        for (int shift = 24; shift >= 0; shift -= 8) out += char((h >> shift) & 0xFF);
        ++fakes;
        return out + filler(whole ? frame.length - 4 : (frame.length - 4) / 2);
    };
    auto garbage = [&](int groups) {
        std::string out;
        for (int g = 0; g < groups; ++g) {
            out += filler(1 + random() % 40);
            const int run = 1 + int(random() % 3);
            for (int i = 0; i < run; ++i) out += falseFrame(true);
        }
        return out + filler(1 + random() % 40);
    };
    // Each stretch of garbage within a search's 0xA0000 bytes.
    std::string bytes = garbage(500);
    std::vector<size_t> expectedOffsets;
    for (size_t i = 0; i < real.size(); ++i) {
        const size_t end = i + 1 < real.size() ? real[i + 1] : mp3.bytes.size();
        expectedOffsets.push_back(bytes.size());
        bytes += mp3.bytes.substr(real[i], end - real[i]);
        if (i % 10 == 9 && i + 1 < real.size()) bytes += garbage(int(19000 / (real.size() / 10)) / 2);
    }
    bytes += garbage(300) + falseFrame(true) + falseFrame(false);
    ASSERT_GE(fakes, 20000u);

    Mp3Decoding clean(mp3.bytes);
    ASSERT_TRUE(clean.decoder.open());
    const Decoded expected = clean.decode();
    Mp3Decoding d(bytes);
    ASSERT_TRUE(d.decoder.open());
    ASSERT_EQ(d.decoder.seekIndex().size(), expectedOffsets.size());
    for (size_t i = 0; i < expectedOffsets.size(); ++i) ASSERT_EQ(d.decoder.seekIndex()[i], int64_t(expectedOffsets[i]));
    // Only the real frames reach the decoder, in their order: the samples
    // are the clean file's.
    const Decoded decoded = d.decode();
    EXPECT_EQ(decoded.frames(), expected.frames());
    EXPECT_EQ(decoded.left, expected.left);
    EXPECT_EQ(decoded.right, expected.right);
}

TEST(MP3DecoderStream, AHeaderOverwrittenByAFalseOneDoesNotPlay)
{
    // False headers written over real ones, right where the frame before
    // ends: one of another bitrate (garbage follows it, where the real
    // frame's length leads to the next frames), and one of the same length
    // but the other channel mode between two stereo frames. Each was taken
    // and played the real payload under the wrong header, as noise.
    const TestSupport::Mp3File mp3 = makeMp3(kStereo128, 2);
    const std::vector<size_t> offsets = frameOffsets(mp3.bytes, 0);
    ASSERT_GT(offsets.size(), 40u);
    std::string bytes = mp3.bytes;
    auto overwrite = [&](size_t frame, uint32_t header) {
        for (int i = 0; i < 4; ++i) bytes[offsets[frame] + size_t(i)] = char((header >> (24 - 8 * i)) & 0xFF);
    };
    const uint32_t real = bigEndian32(mp3.bytes, offsets[10]);
    overwrite(10, (real & 0xFFFF0FFFu) | 5u << 12);     // 64 kbit/s
    overwrite(20, (real & 0xFFFF0FFFu) | 14u << 12);    // 320 kbit/s
    overwrite(30, (bigEndian32(mp3.bytes, offsets[30]) & ~0xC0u) | 0xC0u); // mono, same length
    Mp3Decoding d(bytes);
    ASSERT_TRUE(d.decoder.open());
    std::vector<int64_t> expected;
    for (size_t i = 0; i < offsets.size(); ++i)
        if (i != 10 && i != 20 && i != 30) expected.push_back(int64_t(offsets[i]));
    EXPECT_EQ(d.decoder.seekIndex(), expected);
    EXPECT_EQ(d.decode().frames(), expected.size() * 1152);
    // Seeks agree with the index past the damage.
    Mp3Decoding clean(mp3.bytes);
    ASSERT_TRUE(clean.decoder.open());
    ASSERT_TRUE(d.decoder.seek(1152 * 45));
    ASSERT_TRUE(clean.decoder.seek(1152 * 48));
    EXPECT_EQ(d.decode(1152).left, clean.decode(1152).left);
}

TEST(MP3DecoderStream, AbortStopsARunningScan)
{
    // A storage that raises the decoder's abort flag on its second read.
    class AbortingStorage : public Hcy::GP::IStorage {
    public:
        AbortingStorage(std::string& bytes, MP3DecoderStream& decoder) : m_decoder(decoder)
        {
            m_memory.attach(Hcy::GP::StorageModeRead, bytes.data(), uint32_t(bytes.size()));
            m_state = Hcy::GP::StorageGood;
        }
        uint32_t read(void* buffer, uint32_t count) override
        {
            if (++reads == 2) m_decoder.abort();
            const uint32_t n = m_memory.read(buffer, count);
            m_state = m_memory.state();
            return n;
        }
        uint32_t write(const void*, uint32_t) override { return 0; }
        int64_t getPosition64() override { return m_memory.getPosition64(); }
        void seek64(int64_t offset, int origin) override
        {
            m_memory.seek64(offset, origin);
            m_state = m_memory.state();
        }
        int reads = 0;

    private:
        Hcy::GP::MemoryStorage m_memory;
        MP3DecoderStream& m_decoder;
    };

    std::string bytes = makeMp3(kStereo128, 20).bytes; // about 320 KB, five windows
    MP3DecoderStream decoder;
    AbortingStorage storage(bytes, decoder);
    ASSERT_TRUE(decoder.attachStorage(&storage, true, false));
    EXPECT_FALSE(decoder.open());
    EXPECT_TRUE(decoder.isAborted());
    EXPECT_LE(storage.reads, 3);
    EXPECT_LT(decoder.seekIndex().size(), 200u);

    // Raised before the open: nothing is scanned.
    MP3DecoderStream early;
    AbortingStorage other(bytes, early);
    ASSERT_TRUE(early.attachStorage(&other, true, false));
    early.abort();
    EXPECT_FALSE(early.open());
    EXPECT_TRUE(early.seekIndex().empty());
}

// ---- bad input -------------------------------------------------------------

TEST(MP3DecoderStream, GarbageBetweenFramesAndFalseSyncsAreNotIndexed)
{
    const TestSupport::Mp3File mp3 = makeMp3(kStereo128, 1);
    Mp3Decoding clean(mp3.bytes);
    ASSERT_TRUE(clean.decoder.open());
    const Decoded expected = clean.decode();
    const std::vector<size_t> offsets = frameOffsets(mp3.bytes, 0);
    const std::string header = mp3.bytes.substr(offsets[3], 4);

    // Before the first frame: a header whose next frame is not where it
    // says. Inside payloads: copies of a real header. Between frames:
    // random bytes.
    std::mt19937 random(28);
    std::string bytes = header + std::string(100, '\x11');
    std::vector<size_t> expectedOffsets;
    for (size_t i = 0; i < offsets.size(); ++i) {
        const size_t end = i + 1 < offsets.size() ? offsets[i + 1] : mp3.bytes.size();
        std::string frame = mp3.bytes.substr(offsets[i], end - offsets[i]);
        if (i > 2 && i % 5 == 0) frame.replace(100, 4, header);
        expectedOffsets.push_back(bytes.size());
        bytes += frame;
        if (i > 2 && i % 7 == 0) {
            // Random bytes with a header among them.
            for (size_t n = 1 + random() % 300; n > 0; --n) bytes += char(random());
            bytes += header;
            for (size_t n = random() % 300; n > 0; --n) bytes += char(random());
        }
    }
    Mp3Decoding d(bytes);
    ASSERT_TRUE(d.decoder.open());
    ASSERT_EQ(d.decoder.seekIndex().size(), expectedOffsets.size());
    for (size_t i = 0; i < expectedOffsets.size(); ++i) EXPECT_EQ(d.decoder.seekIndex()[i], int64_t(expectedOffsets[i]));
    const Decoded all = d.decode();
    EXPECT_EQ(all.frames(), expected.frames());
    // Only the frames with a header copied into their payload sound otherwise.
    EXPECT_EQ(slice(all.left, 0, 1152 * 5), slice(expected.left, 0, 1152 * 5));
}

TEST(MP3DecoderStream, ATruncatedLastFrameIsDropped)
{
    const TestSupport::Mp3File mp3 = makeMp3(kStereo128, 1);
    Mp3Decoding d(mp3.bytes.substr(0, mp3.bytes.size() - 100));
    ASSERT_TRUE(d.decoder.open());
    EXPECT_EQ(d.decoder.seekIndex().size(), mp3.frames - 1);
    EXPECT_EQ(d.decoder.format().totalFrames, (mp3.frames - 1) * 1152);
    EXPECT_EQ(d.decode().frames(), (mp3.frames - 1) * 1152);
    // Asked again at the end: still nothing.
    Hcy::AB::AudioBlock block(2);
    block.allocate(2, 1024);
    EXPECT_EQ(d.decoder.decode(block), 0u);
}

TEST(MP3DecoderStream, CorruptFramesMidStreamEndABlockShortAndDecodingGoesOn)
{
    const TestSupport::Mp3File mp3 = makeMp3(kStereo128, 2);
    const std::vector<size_t> offsets = frameOffsets(mp3.bytes, 0);
    // Frame 20's payload is noise; after frame 41 come more zeros than a
    // search reads, and a damaged header.
    std::string bytes = mp3.bytes;
    std::mt19937 random(6123);
    for (size_t i = offsets[20] + 4; i < offsets[21]; ++i) bytes[i] = char(random());
    bytes.insert(offsets[41], std::string(0xA0000 + 64, '\0') + "\xFF\xFB\x90");

    Mp3Decoding d(bytes);
    ASSERT_TRUE(d.decoder.open());
    EXPECT_EQ(d.decoder.seekIndex().size(), 41u);
    d.block.allocate(2, kMp3Block);
    std::vector<uint32_t> blocks;
    uint64_t total = 0;
    for (int empty = 0; empty < 3;) {
        const uint32_t n = d.decoder.decode(d.block);
        empty = n ? 0 : empty + 1;
        if (n) blocks.push_back(n);
        total += n;
        for (uint32_t i = 0; i < n; ++i) ASSERT_TRUE(std::isfinite(d.block.channel(0)[i]));
    }
    EXPECT_EQ(total, uint64_t(mp3.frames) * 1152);
    // 41 frames are 46 blocks of 1024 and 128 frames: that block ends short.
    ASSERT_GT(blocks.size(), 47u);
    EXPECT_EQ(blocks[45], 1024u);
    EXPECT_EQ(blocks[46], 128u);
    EXPECT_EQ(blocks[47], 1024u);
    EXPECT_EQ(d.decoder.seekIndex().size(), mp3.frames);
}

TEST(MP3DecoderStream, FilesWithoutFramesDoNotOpen)
{
    const TestSupport::Mp3File mp3 = makeMp3(kStereo128, 1);
    const struct {
        const char* what;
        std::string bytes;
        bool opens;
    } cases[] = {
        {"empty", "", false},
        {"zeros", std::string(100000, '\0'), false},
        {"ones", std::string(5000, '\xFF'), false},
        // A search reads at most 0xA0000 bytes: the first header must be
        // complete within them.
        {"zeros up to the search limit", std::string(0xA0000 - 4, '\0') + mp3.bytes, true},
        {"zeros past the search limit", std::string(0xA0000 - 3, '\0') + mp3.bytes, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Mp3Decoding d(c.bytes);
        EXPECT_EQ(d.decoder.open(), c.opens);
        if (!c.opens) {
            EXPECT_TRUE(d.decoder.seekIndex().empty());
            EXPECT_FALSE(d.decoder.seek(0));
        }
    }
}

TEST(MP3DecoderStream, EightChainedFalseFramesBeforeTheStreamDoNotPlay)
{
    // Junk before the stream holding eight headers of the stream's own
    // kind, each a whole frame after the one before, the last where the
    // stream's first frame begins: by their headers alone a run of frames
    // that leads into the stream. Their payloads are junk, so each of them
    // played as a frame of silence: the music came 8 x 1152 samples
    // (0.21 s) late, and with it every cue point and beat grid set against
    // another player. No frame of junk is taken: the music's first sample
    // comes where it comes in the file without the junk, whatever the junk.
    const TestSupport::Mp3File mp3 = makeMp3(kStereo128, 2);
    const std::vector<size_t> real = frameOffsets(mp3.bytes, 0);
    ASSERT_GT(real.size(), 10u);
    Mp3Decoding clean(mp3.bytes);
    ASSERT_TRUE(clean.decoder.open());
    const Decoded expected = clean.decode();
    const auto onset = [](const Decoded& d) {
        for (uint32_t i = 0; i < d.frames(); ++i)
            if (std::fabs(d.left[i]) > 0.01f) return i;
        return d.frames();
    };
    ASSERT_LT(onset(expected), 1152u * 3);

    // Seeds 1-25: each false frame as long as its header says, so each
    // header is followed by the next one a frame later; seeds 26-30: each
    // cut short by 1 to 40 bytes, so no header is followed by another
    // where its frame ends.
    for (uint32_t seed = 1; seed <= 30; ++seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        std::mt19937 random(seed);
        std::string junk;
        for (int f = 0; f < 8; ++f) {
            // Another bitrate, padding and mode of the stream's kind.
            const uint32_t header = (bigEndian32(mp3.bytes, real[1]) & 0xFFFF0D3Fu) | uint32_t(5 + random() % 9) << 12 |
                                    uint32_t(random() % 2) << 9 | uint32_t(random() % 3) << 6;
            MP3FrameHeader frame;
            ASSERT_TRUE(Hcy::MEDIA::parseMP3FrameHeader(header, frame));
            for (int shift = 24; shift >= 0; shift -= 8) junk += char((header >> shift) & 0xFF);
            const uint32_t cut = seed > 25 ? 1 + random() % 40 : 0;
            for (uint32_t i = 4; i + cut < frame.length; ++i) junk += char(random() % 0xFF); // any byte but 0xFF
        }
        Mp3Decoding d(junk + mp3.bytes);
        ASSERT_TRUE(d.decoder.open());
        ASSERT_EQ(d.decoder.seekIndex().size(), real.size());
        EXPECT_EQ(d.decoder.seekIndex().front(), int64_t(junk.size()));
        const Decoded decoded = d.decode();
        EXPECT_EQ(onset(decoded), onset(expected));
        EXPECT_EQ(decoded.frames(), expected.frames());
        EXPECT_EQ(decoded.left, expected.left);
    }
}

TEST(MP3DecoderStream, FramesOfSilenceBeforeAStreamWithoutATagFrameArePlayedAsTheyAre)
{
    // Frames whose payload is all zeros are frames of silence by the
    // standard (no main data, nothing to play): an encoder may write them,
    // and every decoder plays them. Before a stream without a tag frame
    // they stay; before one with its tag frame (an encoder's first) they go
    // like any other frames found before it.
    const TestSupport::Mp3File mp3 = makeMp3(kStereo128, 1);
    const std::vector<size_t> real = frameOffsets(mp3.bytes, 0);
    const uint32_t header = bigEndian32(mp3.bytes, real[1]);
    MP3FrameHeader frame;
    ASSERT_TRUE(Hcy::MEDIA::parseMP3FrameHeader(header, frame));
    std::string silence;
    for (int f = 0; f < 3; ++f) {
        for (int shift = 24; shift >= 0; shift -= 8) silence += char((header >> shift) & 0xFF);
        silence.append(frame.length - 4, '\0');
    }
    const std::string untagged = mp3.bytes.substr(real[1]);
    Mp3Decoding d(silence + untagged);
    ASSERT_TRUE(d.decoder.open());
    EXPECT_EQ(d.decoder.seekIndex().size(), real.size() - 1 + 3);
    EXPECT_EQ(d.decoder.seekIndex().front(), 0);
    const Decoded decoded = d.decode();
    EXPECT_EQ(decoded.frames(), (real.size() - 1 + 3) * 1152);
    for (uint32_t i = 0; i < 3 * 1152; ++i) ASSERT_EQ(decoded.left[i], 0.0f) << i;

    Mp3Decoding tagged(silence + mp3.bytes);
    ASSERT_TRUE(tagged.decoder.open());
    EXPECT_EQ(tagged.decoder.seekIndex().size(), real.size());
    EXPECT_EQ(tagged.decoder.seekIndex().front(), int64_t(silence.size()));
}

TEST(MP3DecoderStream, EveryRealFramesSideInformationIsPlayableAndRandomBytesSeldom)
{
    const Mp3Case cases[] = {{44100, 2, 128, false}, {44100, 1, 64, false}, {48000, 2, 320, false},
                             {22050, 2, 64, false},  {16000, 1, 32, false}, {8000, 1, 16, false},
                             {44100, 2, 0, true},    {22050, 1, 0, true}};
    for (const Mp3Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.channels << " ch, " << c.kbps << " kbit/s");
        const TestSupport::Mp3File mp3 = makeMp3(c);
        const std::vector<size_t> offsets = frameOffsets(mp3.bytes, 0);
        ASSERT_EQ(offsets.size(), mp3.frames);
        for (size_t at : offsets) {
            const uint32_t header = bigEndian32(mp3.bytes, at);
            MP3FrameHeader frame;
            ASSERT_TRUE(Hcy::MEDIA::parseMP3FrameHeader(header, frame));
            const bool mpeg1 = ((header >> 19) & 3) == 3;
            const uint32_t crc = (header & 0x10000u) ? 0 : 2;
            const uint32_t side = mpeg1 ? (frame.mono() ? 17 : 32) : (frame.mono() ? 9 : 17);
            const auto* bytes = reinterpret_cast<const unsigned char*>(mp3.bytes.data() + at + 4 + crc);
            ASSERT_TRUE(Hcy::MEDIA::playableSideInformation(header, bytes, frame.length - 4 - crc - side))
                << "frame at " << at;
        }
        // Random side information of the same headers.
        std::mt19937 random(c.rate + c.kbps);
        const uint32_t header = bigEndian32(mp3.bytes, offsets[1]);
        MP3FrameHeader frame;
        ASSERT_TRUE(Hcy::MEDIA::parseMP3FrameHeader(header, frame));
        const uint32_t side = ((header >> 19) & 3) == 3 ? (frame.mono() ? 17 : 32) : (frame.mono() ? 9 : 17);
        uint32_t passed = 0;
        constexpr uint32_t kTries = 20000;
        for (uint32_t t = 0; t < kTries; ++t) {
            unsigned char bytes[32];
            for (unsigned char& b : bytes) b = uint8_t(random());
            passed += Hcy::MEDIA::playableSideInformation(header, bytes, frame.length - 4 - side);
        }
        // Four granules and channels of a stereo MPEG-1 frame each check:
        // at 128 kbit/s about 1 in 150 passes, at 320 (more bytes for the
        // claimed bits to fit in) 1 in 25. The single granule of a mono
        // MPEG-2 frame is one check: about 1 in 4, and 1 in 3 in the
        // larger frames.
        const uint32_t checks = (((header >> 19) & 3) == 3 ? 2 : 1) * c.channels;
        EXPECT_LT(passed, checks == 4 ? kTries / 20 : kTries * 4 / 10) << passed << " of " << kTries;
    }
}
