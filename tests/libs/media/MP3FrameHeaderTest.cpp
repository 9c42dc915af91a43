/*
 * Builds 32-bit MP3 frame headers field by field and checks what parseMP3FrameHeader reads from
 * them. Valid headers must give the right samples, rate, bitrate, channels and length. Headers
 * with a single bad field must be refused with the output left as it was. The last test pins the
 * payload limit to the byte. The tests share only layer3Header, which puts together valid layer
 * III headers.
 */
#include "libs/media/MP3FrameHeader.h"

#include <gtest/gtest.h>

using Hcy::MEDIA::MP3FrameHeader;
using Hcy::MEDIA::parseMP3FrameHeader;

namespace {

// sync, version, layer III, no CRC, bitrate and rate index, padding, mode.
uint32_t layer3Header(uint32_t version, uint32_t bitrateIndex, uint32_t rateIndex, uint32_t padding, uint32_t mode)
{
    // The fields do not overlap, so OR joins them, and arguments must fit their field because
    // nothing is masked. layer3Header(3, 9, 0, 0, 1) gives 0xFFFB9040.
    return 0xFFE00000u | version << 19 | 1u << 17 | 1u << 16 | bitrateIndex << 12 | rateIndex << 10 | padding << 9 | mode << 6;
}

} // namespace

TEST(MP3FrameHeader, ReadsTheStandardsTables)
{
    // The length is samples / 8 x bitrate / rate, rounded down, plus the padding byte. For 576
    // samples the factor is 72: 72 x 96000 / 12000 = 576, and padding makes it 577.
    const struct {
        uint32_t version, bitrateIndex, rateIndex, padding, mode;
        uint32_t samples, rate, bitrate, channels, length;
    } cases[] = {
        {3, 9, 0, 0, 1, 1152, 44100, 128000, 2, 417},  // 144 x 128000 / 44100
        {3, 9, 0, 1, 0, 1152, 44100, 128000, 2, 418},
        {3, 14, 1, 0, 2, 1152, 48000, 320000, 2, 960},
        {3, 1, 2, 0, 3, 1152, 32000, 32000, 1, 144},
        {3, 14, 2, 1, 3, 1152, 32000, 320000, 1, 1441}, // the longest frame there is
        {2, 1, 0, 0, 3, 576, 22050, 8000, 1, 26},
        {2, 14, 1, 0, 1, 576, 24000, 160000, 2, 480},
        {2, 8, 2, 0, 0, 576, 16000, 64000, 2, 288},
        {0, 4, 0, 0, 3, 576, 11025, 32000, 1, 208},
        {0, 10, 1, 1, 1, 576, 12000, 96000, 2, 577},
        {0, 14, 2, 0, 3, 576, 8000, 160000, 1, 1440},
    };
    for (const auto& c : cases) {
        const uint32_t header = layer3Header(c.version, c.bitrateIndex, c.rateIndex, c.padding, c.mode);
        SCOPED_TRACE(testing::Message() << std::hex << header);
        MP3FrameHeader frame;
        ASSERT_TRUE(parseMP3FrameHeader(header, frame));
        EXPECT_EQ(frame.samplesPerFrame, c.samples);
        EXPECT_EQ(frame.sampleRate, c.rate);
        EXPECT_EQ(frame.bitrate, c.bitrate);
        EXPECT_EQ(frame.channels, c.channels);
        EXPECT_EQ(frame.mono(), c.mode == 3);
        EXPECT_EQ(Hcy::MEDIA::isMonoMP3Header(header), c.mode == 3);
        EXPECT_EQ(frame.length, c.length);
        // The length counts the 4 header bytes, the payload does not.
        EXPECT_EQ(frame.payload(), c.length - 4);
    }
}

TEST(MP3FrameHeader, RefusesWhatLayerThreeCannotPlay)
{
    const uint32_t good = layer3Header(3, 9, 0, 0, 1);
    MP3FrameHeader frame;
    ASSERT_TRUE(parseMP3FrameHeader(good, frame));
    // Each case spoils one field of a header that was just accepted, so a refusal can only come
    // from that field.
    const struct {
        const char* what;
        uint32_t header;
    } cases[] = {
        {"reserved version 1", (good & ~(3u << 19)) | 1u << 19},
        {"layer I", (good & ~(3u << 17)) | 3u << 17},
        {"layer II", (good & ~(3u << 17)) | 2u << 17},
        {"reserved layer 0", good & ~(3u << 17)},
        {"free format", good & ~(15u << 12)},
        {"bitrate index 15", good | 15u << 12},
        {"rate index 3", good | 3u << 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MP3FrameHeader untouched;
        // 77 is a marker: a refused header must not write to the caller's frame.
        untouched.length = 77;
        EXPECT_FALSE(parseMP3FrameHeader(c.header, untouched));
        EXPECT_EQ(untouched.length, 77u);
    }
}

TEST(MP3FrameHeader, APayloadOverTheLimitIsNoFrame)
{
    // No table entry comes near 8192 bytes; the limit is the payload buffer's.
    MP3FrameHeader frame;
    const uint32_t longest = layer3Header(3, 14, 2, 1, 3);
    EXPECT_TRUE(parseMP3FrameHeader(longest, frame));
    EXPECT_LE(frame.payload(), Hcy::MEDIA::kMP3MaxPayload);
    // The longest frame has 1441 bytes, so its payload is 1437. The limit is inclusive: 1437 still
    // passes and 1436 refuses.
    EXPECT_TRUE(parseMP3FrameHeader(longest, frame, 1437));
    EXPECT_FALSE(parseMP3FrameHeader(longest, frame, 1436));
    // MPEG-2 and 2.5 differ in the version's high bit: one rate index means
    // another rate in each, so a stream never takes the other's frames.
    EXPECT_EQ(Hcy::MEDIA::kMP3LockMask, 0xFFFE0C00u);
}
