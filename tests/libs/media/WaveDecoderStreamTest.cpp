/*
 * Runs a WAVE decoder over small files built in memory and checks what it accepts, what it refuses
 * and which samples come out. A test assembles bytes, wraps them in the fixture that attaches them
 * as storage, opens the decoder and then decodes; the fixture poisons the output block first, so
 * untouched samples can be told from samples set to silence. Expected values are worked out here
 * from the integer or float bits, so a change of scale in the decoder shows up as a failure. Later
 * tests cover positions, truncated files, very wide frames and limits on the chunk list.
 */
#include "libs/media/WaveDecoderStream.h"

#include "libs/ab/AudioBlock.h"
#include "tests/libs/media/WaveBytes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

using Hcy::MEDIA::WaveDecoderStream;

namespace {

// A decoder over the bytes in memory.
struct Decoding {
    // The decoder receives the address of the memory member and the storage a pointer into bytes,
    // so a Decoding is built in place and not copied or moved afterwards.
    explicit Decoding(std::string text) : bytes(std::move(text))
    {
        memory.attach(Hcy::GP::StorageModeRead, bytes.data(), uint32_t(bytes.size()));
        decoder.attachStorage(&memory, true, false);
    }
    bool open() { return decoder.open(); }
    // Decodes into a stereo block of `frames`, poisoned first.
    uint32_t decode(uint32_t frames)
    {
        // 99 lies far outside what decoding can give, since float samples are limited to 4 in size
        // and integer ones stay near 1. A sample that still reads 99 was therefore never written,
        // while 0 means the decoder wrote silence.
        block.allocate(2, frames);
        for (uint32_t c = 0; c < 2; ++c)
            for (uint32_t i = 0; i < frames; ++i) block.channel(c)[i] = 99.0f;
        return decoder.decode(block);
    }
    float left(uint32_t i) const { return block.channel(0)[i]; }
    float right(uint32_t i) const { return block.channel(1)[i]; }

    // The order of these members matters: bytes is built before the storage that points into it
    // and destroyed after the storage and the decoder.
    std::string bytes;
    Hcy::GP::MemoryStorage memory;
    WaveDecoderStream decoder;
    Hcy::AB::AudioBlock block{2};
};

// Takes ints so that values such as 0xFF can be listed without a narrowing error; the cast keeps
// the low eight bits. Zero bytes are kept too, which a plain string literal could not carry this
// way.
std::string bytesOf(std::initializer_list<int> values)
{
    std::string out;
    for (int v : values) out += char(v);
    return out;
}

} // namespace

TEST(WaveDecoderStream, OpenFillsTheFormatRecord)
{
    Decoding d(WaveBytes::wav(1, 2, 48000, 16, WaveBytes::ramp16(1500)));
    ASSERT_TRUE(d.open());
    const Hcy::MEDIA::AudioFormat& f = d.decoder.format();
    EXPECT_TRUE(f.known);
    EXPECT_EQ(f.sampleRate, 48000u);
    EXPECT_EQ(f.totalFrames, 1500u);
    EXPECT_EQ(f.channels, 2u);
    EXPECT_EQ(f.bitsPerSample, 16u);
    // A stereo 16-bit frame takes 4 bytes, so this is 48000 x 4 x 8 = 1536000 bits per second.
    EXPECT_EQ(f.bitrate, 48000u * 4 * 8);
    EXPECT_FALSE(f.variableBitrate);
    EXPECT_EQ(f.framesPerPacket, 8u); // channels x block align
    // Integer division gives 187 packets, which cover 1496 frames. The last 4 frames fill no
    // packet, yet totalFrames still counts them.
    EXPECT_EQ(f.packetCount, 1500u / 8);
    EXPECT_TRUE(f.seekable);
    EXPECT_FALSE(d.decoder.isLive());
}

TEST(WaveDecoderStream, RefusesWhatItCannotRead)
{
    const std::string data = WaveBytes::ramp16(16);
    const std::string fmt = WaveBytes::chunk("fmt ", WaveBytes::fmtPayload(1, 2, 44100, 16));
    struct Case {
        const char* what;
        std::string bytes;
    };
    // The entries start from a readable stereo 16-bit file and spoil one thing. The short format
    // chunk keeps 12 of its 16 bytes and so loses block align and bit depth. The two block align
    // entries give 2 and 8 where a frame takes 4 bytes. The oversized chunks declare lengths just
    // under 2^32: added to an offset in 32 bits, 0xFFFFFFFE would wrap to two bytes before that
    // offset, so a wrapped sum could appear to lie inside the file.
    const Case cases[] = {
        {"no data chunk", WaveBytes::riff(fmt)},
        {"no format chunk", WaveBytes::riff(WaveBytes::chunk("data", data))},
        {"not RIFF", "RIFX" + WaveBytes::riff(fmt + WaveBytes::chunk("data", data)).substr(4)},
        {"not WAVE", WaveBytes::riff(fmt + WaveBytes::chunk("data", data)).replace(8, 4, "AVI ")},
        {"extensible tag without its extension", WaveBytes::wav(0xFFFE, 2, 44100, 16, data)},
        {"extensible ADPCM", WaveBytes::riff(WaveBytes::chunk("fmt ", WaveBytes::extensiblePayload(2, 2, 44100, 16, 16))
                                             + WaveBytes::chunk("data", data))},
        {"extensible of a format of its own", WaveBytes::riff(WaveBytes::chunk("fmt ", WaveBytes::extensiblePayload(1, 2, 44100, 16, 16, true))
                                                              + WaveBytes::chunk("data", data))},
        {"extensible 16-bit float", WaveBytes::riff(WaveBytes::chunk("fmt ", WaveBytes::extensiblePayload(3, 2, 44100, 16, 16))
                                                    + WaveBytes::chunk("data", data))},
        {"ADPCM tag", WaveBytes::wav(2, 2, 44100, 16, data)},
        {"rate 0", WaveBytes::wav(1, 2, 0, 16, data)},
        {"no channels", WaveBytes::wav(1, 0, 44100, 16, data, 4)},
        {"12 bits", WaveBytes::wav(1, 2, 44100, 12, data)},
        {"0 bits", WaveBytes::wav(1, 2, 44100, 0, data, 0)},
        {"16-bit float", WaveBytes::wav(3, 2, 44100, 16, data)},
        {"block align below the frame", WaveBytes::wav(1, 2, 44100, 16, data, 2)},
        {"block align above the frame", WaveBytes::wav(1, 2, 44100, 16, data, 8)},
        {"format chunk too short", WaveBytes::riff(WaveBytes::chunk("fmt ", WaveBytes::fmtPayload(1, 2, 44100, 16).substr(0, 12))
                                                  + WaveBytes::chunk("data", data))},
        {"format chunk beyond the file", WaveBytes::riff(WaveBytes::chunk("fmt ", WaveBytes::fmtPayload(1, 2, 44100, 16), true, 0xFFFFFFF0u)
                                                        + WaveBytes::chunk("data", data))},
        {"list beyond the file hides the data", WaveBytes::riff(fmt + WaveBytes::chunk("LIST", "abcd", true, 0xFFFFFFFEu)
                                                               + WaveBytes::chunk("data", data))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Decoding d(c.bytes);
        EXPECT_FALSE(d.open());
        // Attached but unusable: nothing decodes.
        EXPECT_EQ(d.decode(64), 0u);
        // A refused file must leave the block alone, not fill it with silence as happens after the
        // end of readable data.
        EXPECT_EQ(d.left(0), 99.0f);
    }
    // Without a storage there is nothing to open.
    WaveDecoderStream unattached;
    EXPECT_FALSE(unattached.open());
}

TEST(WaveDecoderStream, AcceptsTheDepthsItKnowsWithTheirOwnScale)
{
    // Slightly above 2^-31, for samples placed in the top bits of a 32-bit integer. The lowest
    // value, -2147483648, comes out as -1 once rounded to float.
    const double intScale = 4.656612890424627e-10;
    struct Case {
        uint32_t tag, bits;
        std::string sample; // one mono sample
        float expected;
    };
    const float f = 0.3125f;
    std::string floatBytes(4, '\0');
    std::memcpy(floatBytes.data(), &f, 4);
    // 8-bit samples are unsigned: 0 gives -1, 127 gives about 0 and 255 gives about 1.0079. For 16
    // bits, 32767 x 32769 is 2^30 - 1, and 1073741824 is 2^30, so the top value stays within 1
    // while -32768 reaches about -1.00003. The 20-bit sample sits in three bytes, low byte first:
    // F0 FF 7F is 0x7FFFF0, moved up one byte to 0x7FFFF000, with its four unused bits at the
    // bottom.
    const Case cases[] = {
        {1, 8, bytesOf({128}), float(128) * 0.0078740157f - 1.0f},
        {1, 8, bytesOf({0}), -1.0f},
        {1, 8, bytesOf({255}), float(255) * 0.0078740157f - 1.0f},
        {1, 16, bytesOf({0xFF, 0x7F}), float(32767) * float(32769.0 / 1073741824.0)},
        {1, 16, bytesOf({0x00, 0x80}), float(-32768) * float(32769.0 / 1073741824.0)},
        {1, 20, bytesOf({0xF0, 0xFF, 0x7F}), float(double(int32_t(0x7FFFF000)) * intScale)},
        {1, 24, bytesOf({0xFF, 0xFF, 0x7F}), float(double(int32_t(0x7FFFFF00)) * intScale)},
        {1, 24, bytesOf({0x00, 0x00, 0x80}), float(double(int32_t(0x80000000)) * intScale)},
        {1, 32, bytesOf({0x01, 0x00, 0x00, 0x40}), float(double(0x40000001) * intScale)},
        {3, 32, floatBytes, 0.3125f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "tag " << c.tag << ", " << c.bits << " bits");
        Decoding d(WaveBytes::wav(c.tag, 1, 44100, c.bits, c.sample));
        ASSERT_TRUE(d.open());
        EXPECT_EQ(d.decoder.format().totalFrames, 1u);
        // Asks for more frames than the file holds, so that the same call also shows the tail
        // after the single sample.
        ASSERT_EQ(d.decode(4), 1u);
        EXPECT_FLOAT_EQ(d.left(0), c.expected);
        // One channel fills one channel; after the data: silence.
        EXPECT_EQ(d.right(0), 99.0f);
        EXPECT_EQ(d.left(1), 0.0f);
    }
    // The documented values: 128 is 1/127 above 0 and the 16-bit scale
    // makes 32767 just short of 1.
    Decoding d8(WaveBytes::wav(1, 1, 44100, 8, bytesOf({128})));
    ASSERT_TRUE(d8.open());
    d8.decode(1);
    EXPECT_NEAR(d8.left(0), 0.0079, 0.0001);
}

TEST(WaveDecoderStream, DeliversTheFirstTwoOfSixChannels)
{
    // A sample encodes its channel and frame, so a wrong stride or a swapped channel is visible at
    // once: frame 99 holds 99 on the left and 1099 on the right, and channels 2 to 5 start at 2000
    // or above.
    std::string data;
    for (uint32_t i = 0; i < 100; ++i)
        for (uint32_t c = 0; c < 6; ++c) WaveBytes::putLe16(data, c * 1000 + i);
    Decoding d(WaveBytes::wav(1, 6, 44100, 16, data));
    ASSERT_TRUE(d.open());
    EXPECT_EQ(d.decoder.format().channels, 6u);
    ASSERT_EQ(d.decode(128), 100u);
    const float scale = float(32769.0 / 1073741824.0);
    for (uint32_t i = 0; i < 100; ++i) {
        // The comparison is exact, so the decoder has to arrive at the same rounded float as this
        // product.
        ASSERT_EQ(d.left(i), float(i) * scale);
        ASSERT_EQ(d.right(i), float(1000 + i) * scale);
    }
    EXPECT_EQ(d.left(100), 0.0f);
    EXPECT_EQ(d.right(127), 0.0f);
}

TEST(WaveDecoderStream, FindsTheDataAfterAnOddListWithItsPadByte)
{
    // The list payload has 9 bytes, so a pad byte follows that its size field does not count. The
    // list starts at 36 and the data chunk at 36 + 8 + 9 + 1 = 54; a walk that ignored the pad
    // would look for the next id at 53.
    const std::string bytes = WaveBytes::riff(WaveBytes::chunk("fmt ", WaveBytes::fmtPayload(1, 2, 44100, 16))
                                              + WaveBytes::chunk("LIST", "INFOabcde")
                                              + WaveBytes::chunk("data", WaveBytes::ramp16(10)));
    Decoding d(bytes);
    ASSERT_TRUE(d.open());
    ASSERT_EQ(d.decode(10), 10u);
    EXPECT_EQ(d.left(3), 3.0f * float(32769.0 / 1073741824.0));
    // Frame i of the ramp holds i on the left and -i on the right, so the sign also proves the
    // channel order.
    EXPECT_EQ(d.right(3), -3.0f * float(32769.0 / 1073741824.0));
}

TEST(WaveDecoderStream, SeeksAndReadsWithoutMovingItsPosition)
{
    Decoding d(WaveBytes::wav(1, 2, 44100, 16, WaveBytes::ramp16(3000)));
    ASSERT_TRUE(d.open());
    const float scale = float(32769.0 / 1073741824.0);
    ASSERT_EQ(d.decode(1024), 1024u);
    EXPECT_EQ(d.decoder.position(), 1024u);
    EXPECT_EQ(d.left(1023), 1023.0f * scale);
    EXPECT_TRUE(d.decoder.seek(2500));
    // From frame 2500 of 3000 there are 500 left; the rest of the block is silence.
    ASSERT_EQ(d.decode(1024), 500u);
    EXPECT_EQ(d.left(0), 2500.0f * scale);
    EXPECT_EQ(d.left(499), 2999.0f * scale);
    EXPECT_EQ(d.left(500), 0.0f);
    EXPECT_EQ(d.decode(1024), 0u);
    EXPECT_EQ(d.decoder.position(), 3000u);

    // The block still has the 1024 frames given by the last decode, and that size sets how much
    // read fetches. The start frame is passed in, so reading works even though the decoder's own
    // position is at the end.
    ASSERT_EQ(d.decoder.read(d.block, 7), 1024u);
    EXPECT_EQ(d.left(0), 7.0f * scale);
    EXPECT_EQ(d.decoder.position(), 3000u);
    // The filled channels' peaks are no longer known.
    EXPECT_FALSE(d.block.state(0).peakValid.load());
}

TEST(WaveDecoderStream, HeadersCutAtEveryByteFailAndShortDataDeliversWhatIsThere)
{
    const std::string full = WaveBytes::wav(1, 2, 44100, 16, WaveBytes::ramp16(25));
    for (size_t cut = 0; cut < full.size(); ++cut) {
        SCOPED_TRACE(cut);
        Decoding d(full.substr(0, cut));
        // The header takes 44 bytes: 12 for RIFF and WAVE, 8 + 16 for the format chunk and 8 for
        // the data chunk's id and size. A cut exactly there still opens, with zero frames.
        if (cut < 44) {
            EXPECT_FALSE(d.open());
            continue;
        }
        ASSERT_TRUE(d.open());
        // The size fields still promise 25 frames, but the bytes present decide. A cut at 50
        // leaves 6 bytes: one frame, with the 2 odd bytes dropped.
        const uint32_t frames = uint32_t(cut - 44) / 4;
        EXPECT_EQ(d.decoder.format().totalFrames, frames);
        EXPECT_EQ(d.decode(32), frames);
        for (uint32_t i = frames; i < 32; ++i) ASSERT_EQ(d.left(i), 0.0f);
    }
    // A data size near 2^32 over 40 bytes: ten frames.
    Decoding huge(WaveBytes::riff(WaveBytes::chunk("fmt ", WaveBytes::fmtPayload(1, 2, 44100, 16))
                                      + WaveBytes::chunk("data", WaveBytes::ramp16(10), true, 0xFFFFFFFFu),
                                  0xFFFFFFFFu));
    ASSERT_TRUE(huge.open());
    // The declared size alone would give 1073741823 frames; the count has to be limited by the 40
    // bytes that exist.
    EXPECT_EQ(huge.decoder.format().totalFrames, 10u);
    EXPECT_EQ(huge.decode(64), 10u);
}

TEST(WaveDecoderStream, ManyChannelsReadInPiecesOfBoundedSize)
{
    // 4000 channels x 4 bytes: one 1024-frame read would take 16 MB.
    const uint32_t channels = 4000;
    // Only channel 1 carries a value, the frame number in the upper 16 bits; the other channels
    // are zero.
    std::string data;
    for (uint32_t i = 0; i < 20; ++i)
        for (uint32_t c = 0; c < channels; ++c) WaveBytes::putLe32(data, c == 1 ? i << 16 : 0);
    Decoding d(WaveBytes::wav(1, channels, 44100, 32, data));
    ASSERT_TRUE(d.open());
    uint32_t delivered = 0, calls = 0;
    // Sized once here and decoded directly, because the fixture's decode would allocate and poison
    // the block again on each call.
    d.block.allocate(2, 20);
    while (uint32_t got = d.decoder.decode(d.block)) {
        // A piece has to begin at the frame where the previous one ended. After 4 frames the
        // expected sample is 4 x 65536 times the scale, about 0.000122.
        EXPECT_EQ(d.block.channel(1)[0], float(double((delivered) << 16) * 4.656612890424627e-10));
        delivered += got;
        ++calls;
    }
    EXPECT_EQ(delivered, 20u);
    // A call may return fewer frames than the block holds although more data follows, so callers
    // must go on until they get 0.
    EXPECT_GT(calls, 1u);
}

TEST(WaveDecoderStream, AnExtensibleHeaderReadsAsItsPlainTag)
{
    // What sox and ffmpeg write for 24- and 32-bit, high-rate and
    // multichannel files: the same samples as under the plain tag.
    struct Case {
        // Valid bits may be fewer than the stored bits, as with 20 in 24 or 24 in 32. The samples
        // must still match the plain file, which has no such field.
        uint32_t tag, channels, rate, bits, validBits;
    };
    for (const Case c : {Case{1, 2, 44100, 16, 16}, Case{1, 2, 48000, 24, 24}, Case{1, 2, 96000, 24, 20},
                         Case{1, 1, 44100, 32, 32}, Case{1, 2, 44100, 32, 24}, Case{3, 2, 44100, 32, 32},
                         Case{1, 6, 48000, 24, 24}, Case{1, 2, 22050, 8, 8}}) {
        SCOPED_TRACE(testing::Message() << "tag " << c.tag << ", " << c.channels << " channels, " << c.bits << " bits");
        // Rounds up to whole bytes, so 24 bits take 3 and 8 bits take 1.
        const uint32_t bytes = (c.bits + 7) / 8;
        std::string samples;
        for (uint32_t i = 0; i < 300 * c.channels; ++i)
            for (uint32_t b = 0; b < bytes; ++b) samples += char((i * 37 + b * 11 + 5) & 0xFF);
        // Arbitrary bytes read as floats could be NaN or huge, which the decoder replaces and
        // which would hide differences. A sine of at most 0.9 passes through unchanged.
        if (c.tag == 3) {
            samples.clear();
            for (uint32_t i = 0; i < 300 * c.channels; ++i) {
                const float v = std::sin(float(i) * 0.01f) * 0.9f;
                uint32_t bits;
                std::memcpy(&bits, &v, 4);
                WaveBytes::putLe32(samples, bits);
            }
        }
        Decoding plain(WaveBytes::wav(c.tag, c.channels, c.rate, c.bits, samples));
        Decoding extensible(WaveBytes::riff(
            WaveBytes::chunk("fmt ", WaveBytes::extensiblePayload(c.tag, c.channels, c.rate, c.bits, c.validBits))
            + WaveBytes::chunk("data", samples)));
        ASSERT_TRUE(plain.open());
        ASSERT_TRUE(extensible.open());
        EXPECT_EQ(extensible.decoder.format().sampleRate, c.rate);
        EXPECT_EQ(extensible.decoder.format().channels, c.channels);
        EXPECT_EQ(extensible.decoder.format().totalFrames, 300u);
        ASSERT_EQ(plain.decode(300), 300u);
        ASSERT_EQ(extensible.decode(300), 300u);
        for (uint32_t i = 0; i < 300; ++i) {
            ASSERT_EQ(extensible.left(i), plain.left(i)) << i;
            // With one channel, both sides still hold the poison value here, so the comparison
            // also holds for the mono case.
            ASSERT_EQ(extensible.right(i), plain.right(i)) << i;
        }
    }
}

TEST(WaveDecoderStream, FloatSamplesAreFiniteAndBoundedButOverRangeOnesStay)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float in, out;
    };
    // Infinities become 0, not 4, so the test for finite values has to come before the limiting.
    // Finite values are cut to between -4 and 4: 20 becomes 4, while -3.9 stays.
    const Case cases[] = {
        {0.5f, 0.5f},   {2.0f, 2.0f},     // a +6 dBFS float file is legal
        {-3.9f, -3.9f}, {nan, 0.0f},      {-nan, 0.0f}, {inf, 0.0f}, {-inf, 0.0f},
        {1e30f, 4.0f},  {-1e30f, -4.0f},  {20.0f, 4.0f},
    };
    std::string samples;
    for (const Case& c : cases) {
        uint32_t bits;
        std::memcpy(&bits, &c.in, 4);
        WaveBytes::putLe32(samples, bits);
    }
    Decoding d(WaveBytes::wav(3, 1, 44100, 32, samples));
    ASSERT_TRUE(d.open());
    const uint32_t n = uint32_t(std::size(cases));
    ASSERT_EQ(d.decode(n), n);
    for (uint32_t i = 0; i < n; ++i) EXPECT_EQ(d.left(i), cases[i].out) << cases[i].in;
}

TEST(WaveDecoderStream, AChunkListPastItsBoundsIsRefusedSoonAndSaysWhy)
{
    const std::string fmt = WaveBytes::chunk("fmt ", WaveBytes::fmtPayload(1, 2, 44100, 16));
    const std::string data = WaveBytes::chunk("data", WaveBytes::ramp16(16));
    // These chunks take only 8 bytes apiece, 1.6 MB in total, so it is their number that must trip
    // the limit.
    std::string many;
    for (uint32_t i = 0; i < 200000; ++i) many += WaveBytes::chunk("JUNK", "");
    // Five chunks of 16 MiB: few enough to pass the limit on number, so the amount of data is what
    // gets refused.
    std::string big;
    for (uint32_t i = 0; i < 5; ++i) big += WaveBytes::chunk("id3 ", std::string(16u << 20, 'p'));
    struct Case {
        const char* what;
        std::string bytes;
        Hcy::MEDIA::ChunkList::Error error;
    };
    const Case cases[] = {
        {"200000 empty chunks before the data", WaveBytes::riff(fmt + many + data), Hcy::MEDIA::ChunkList::Error::TooManyChunks},
        {"200000 empty chunks after the data", WaveBytes::riff(fmt + data + many), Hcy::MEDIA::ChunkList::Error::TooManyChunks},
        {"80 MiB of chunks held in memory", WaveBytes::riff(fmt + big + data), Hcy::MEDIA::ChunkList::Error::TooMuchData},
    };
    // The case with the surplus after the data shows that the walk does not stop once format and
    // data are found.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Decoding d(c.bytes);
        EXPECT_FALSE(d.open());
        EXPECT_EQ(d.decoder.chunkError(), c.error);
    }
    // Up to the bound the file opens as before.
    std::string some;
    for (uint32_t i = 0; i < 1000; ++i) some += WaveBytes::chunk("JUNK", "");
    Decoding fine(WaveBytes::riff(fmt + some + data));
    EXPECT_TRUE(fine.open());
    EXPECT_EQ(fine.decoder.chunkError(), Hcy::MEDIA::ChunkList::Error::None);
}
