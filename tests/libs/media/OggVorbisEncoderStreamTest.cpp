/*
 * Encodes sine tones to Ogg Vorbis in memory and checks the bytes that reach the sink, either page
 * by page with libogg or as decoded audio and comments. Blocks of 4096 frames go from a ToneBlock
 * through the encoder into a ByteSink, while a running frame number keeps the sines continuous
 * from block to block. A test that encodes sets the format before it attaches the sink, and
 * detaches before it looks at the bytes, because the last link has to be complete by then.
 */
#include "libs/media/OggVorbisEncoderStream.h"

#include "libs/ab/AudioBlock.h"
#include "libs/gp/Storage.h"
#include "tests/support/OggStreamListener.h"
#include "tests/support/SineLevel.h"

#include <gtest/gtest.h>

#include <ogg/ogg.h>

#include <cmath>
#include <string>
#include <vector>

using Hcy::MEDIA::OggVorbisEncoderStream;

namespace {

// A storage that keeps what it is given, taking at most `budget` bytes
// (all when negative): a connection that stalls.
class ByteSink : public Hcy::GP::IStorage {
public:
    ByteSink()
    {
        // Both are inherited members, which an initialiser list cannot name, so they are set in
        // the body.
        m_mode = Hcy::GP::StorageModeWrite;
        m_state = Hcy::GP::StorageGood;
    }
    uint32_t read(void*, uint32_t) override { return 0; }
    uint32_t write(const void* data, uint32_t count) override
    {
        uint32_t n = count;
        // A short write: with a budget of 10 and a count of 25, n is 10 and the budget drops to 0,
        // so the next write takes nothing. n never exceeds the budget, so a limited budget cannot
        // slip below 0 and turn into the unlimited case.
        if (budget >= 0) n = uint32_t(std::min<int64_t>(budget, count)), budget -= n;
        bytes.append(static_cast<const char*>(data), n);
        return n;
    }
    // The position is the count of accepted bytes and seeks do nothing, so the output is kept
    // strictly in the order it was written.
    int64_t getPosition64() override { return int64_t(bytes.size()); }
    void seek64(int64_t, int) override {}

    std::string bytes;
    int64_t budget = -1;
};

struct Page {
    uint32_t serial;
    // For Vorbis, the frame count reached by the last packet that ends on the page.
    int64_t granule;
    bool bos, eos;
    int packetsEnded; // packets that end on this page
};

std::vector<Page> pagesOf(const std::string& bytes)
{
    ogg_sync_state sync;
    ogg_sync_init(&sync);
    char* buffer = ogg_sync_buffer(&sync, long(bytes.size()));
    std::memcpy(buffer, bytes.data(), bytes.size());
    ogg_sync_wrote(&sync, long(bytes.size()));
    std::vector<Page> pages;
    ogg_page page;
    // libogg answers 1 for a whole page, 0 when it needs more data and -1 when it had to skip
    // bytes. The loop therefore stops at the first damage, and the page counts then come out too
    // low.
    while (ogg_sync_pageout(&sync, &page) == 1) {
        // The values are copied out because a page only points into the sync buffer, which
        // ogg_sync_clear() frees.
        pages.push_back({uint32_t(ogg_page_serialno(&page)), ogg_page_granulepos(&page), ogg_page_bos(&page) != 0,
                         ogg_page_eos(&page) != 0, ogg_page_packets(&page)});
    }
    ogg_sync_clear(&sync);
    return pages;
}

Hcy::MEDIA::AudioFormat formatOf(uint32_t rate, uint32_t bitrate)
{
    Hcy::MEDIA::AudioFormat format;
    format.sampleRate = rate;
    format.channels = 2;
    format.bitsPerSample = 16;
    format.bitrate = bitrate;
    format.framesPerPacket = 1024;
    return format;
}

// A block of `channels` channels, each a sine of its own (440 Hz times the
// channel's number), continuing from frame `first`.
struct ToneBlock {
    // data gets all its channels at once, and each channel is resized before its address is taken,
    // so the collected pointers stay valid.
    ToneBlock(uint32_t channels, uint32_t frames, uint32_t first, uint32_t rate) : data(channels)
    {
        for (uint32_t c = 0; c < channels; ++c) {
            data[c].resize(frames);
            TestSupport::fillSine(data[c].data(), frames, 0.5, 440.0 * (c + 1), rate, first);
            pointers.push_back(data[c].data());
        }
        block.bindBuffers(channels, frames, pointers.data(), false);
    }
    std::vector<std::vector<float>> data;
    std::vector<float*> pointers;
    Hcy::AB::AudioBlock block;
};

// Rounds up to whole blocks: 2.0 s at 48000 is 96000 frames, which takes 24 blocks or 98304
// frames. frame advances by what was really encoded, so the next call continues the sines without
// a jump.
void encodeSeconds(OggVorbisEncoderStream& encoder, uint32_t channels, double seconds, uint32_t rate,
                   uint32_t& frame)
{
    const auto total = uint32_t(seconds * rate);
    for (uint32_t done = 0; done < total; done += 4096, frame += 4096) {
        ToneBlock tone(channels, 4096, frame, rate);
        // A failed ASSERT leaves only this helper; the calling test goes on.
        ASSERT_EQ(encoder.encode(tone.block), 4096u);
    }
}

TEST(OggVorbisEncoderStream, FormatRecordStartsAsTheEncoderDescribesIt)
{
    OggVorbisEncoderStream encoder;
    const auto& f = encoder.format();
    EXPECT_FALSE(f.known);
    EXPECT_EQ(f.sampleRate, 44100u);
    EXPECT_EQ(f.channels, 2u);
    EXPECT_EQ(f.bitsPerSample, 16u);
    EXPECT_EQ(f.bitrate, 705600u);
    EXPECT_FALSE(f.variableBitrate);
    EXPECT_EQ(f.framesPerPacket, 1024u);
    EXPECT_FALSE(f.seekable);
    EXPECT_FALSE(encoder.seek(0));
}

TEST(OggVorbisEncoderStream, HeadersComeFirstOnPagesOfTheirOwnThenTheAudioDecodes)
{
    ByteSink sink;
    uint32_t frame = 0;
    {
        OggVorbisEncoderStream encoder;
        encoder.setFormat(formatOf(48000, 128000));
        ASSERT_TRUE(encoder.attachStorage(&sink, true, false));
        EXPECT_EQ(encoder.cache().cacheCapacity(), OggVorbisEncoderStream::kCacheBytes);
        // Other tests go from attachStorage() straight to encode(), so calling open() first is
        // optional.
        ASSERT_TRUE(encoder.open());
        encodeSeconds(encoder, 2, 2.0, 48000, frame);
        encoder.detachStorage();
    }
    const auto pages = pagesOf(sink.bytes);
    ASSERT_GE(pages.size(), 4u);
    // Identification alone on the first page; comment and codebooks end on
    // the header pages, whose granule position is 0; audio after them.
    EXPECT_TRUE(pages[0].bos);
    EXPECT_EQ(pages[0].packetsEnded, 1);
    // Page 0 is already counted with its one packet. If comment and codebooks share the next page,
    // the loop adds 2 and reaches the 3 Vorbis headers.
    size_t headerPages = 1, headerPackets = 1;
    while (headerPages < pages.size() && pages[headerPages].granule == 0) headerPackets += size_t(pages[headerPages++].packetsEnded);
    EXPECT_EQ(headerPackets, 3u);
    EXPECT_GT(pages[headerPages].granule, 0);
    EXPECT_TRUE(pages.back().eos);

    const auto links = TestSupport::decodeOggLinks(sink.bytes);
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(links[0].rate, 48000);
    EXPECT_EQ(links[0].comments, std::vector<std::string>{"ENCODER=Halcyra Media Library"});
    const auto& left = links[0].left;
    ASSERT_GT(left.size(), 48000u);
    // The tones come back: 440 Hz left, 880 Hz right, each near 0.5.
    EXPECT_NEAR(TestSupport::sineAmplitude(left.data(), 10000, 40000, 440.0, 48000), 0.5, 0.05);
    EXPECT_NEAR(TestSupport::sineAmplitude(links[0].right.data(), 10000, 40000, 880.0, 48000), 0.5, 0.05);
}

TEST(OggVorbisEncoderStream, APropertyChangeEndsTheLinkAndTheNextCarriesTitleAndArtistWithANewSerial)
{
    ByteSink sink;
    OggVorbisEncoderStream encoder;
    encoder.setFormat(formatOf(44100, 128000));
    ASSERT_TRUE(encoder.attachStorage(&sink, true, false));
    uint32_t frame = 0;
    encodeSeconds(encoder, 2, 0.5, 44100, frame);
    // Serials are read after the blocks of a link are encoded, so that entry i can be compared
    // with decoded link i at the end.
    std::vector<uint32_t> serials{encoder.serialNumber()};
    // Album keys stand in for missing track keys; track keys win.
    encoder.properties().set("Hcy-AlbumArtist", "Album Artist");
    encoder.properties().set("Hcy-AlbumName", "Album");
    encodeSeconds(encoder, 2, 0.5, 44100, frame);
    serials.push_back(encoder.serialNumber());
    encoder.properties().set("Hcy-TrackArtist", "Artist");
    encoder.properties().set("Hcy-TrackName", "Title One");
    encodeSeconds(encoder, 2, 0.5, 44100, frame);
    serials.push_back(encoder.serialNumber());
    // Many changes within one second: every link its own serial, never the
    // previous one.
    for (int i = 0; i < 20; ++i) {
        encoder.properties().set("Hcy-TrackName", "Quick " + std::to_string(i));
        // 0.1 s is about 4410 frames, which rounds up to two blocks.
        encodeSeconds(encoder, 2, 0.1, 44100, frame);
        // This compares neighbouring links only; the loop at the end of the test checks the whole
        // list.
        EXPECT_NE(encoder.serialNumber(), serials.back());
        serials.push_back(encoder.serialNumber());
    }
    encoder.detachStorage();

    const auto pages = pagesOf(sink.bytes);
    int eos = 0, bos = 0;
    for (const auto& p : pages) eos += p.eos, bos += p.bos;
    // One link at the start, one for the album keys, one for the track keys and 20 for the quick
    // titles. Two keys set before the same encode make one link, not two.
    EXPECT_EQ(bos, 23);
    EXPECT_EQ(eos, 23);

    const auto links = TestSupport::decodeOggLinks(sink.bytes);
    ASSERT_EQ(links.size(), 23u);
    // Comparing the whole list also proves that unset properties leave no empty ARTIST or TITLE
    // entry.
    EXPECT_EQ(links[0].comments, std::vector<std::string>{"ENCODER=Halcyra Media Library"});
    EXPECT_TRUE(links[1].hasComment("ARTIST=Album Artist"));
    EXPECT_TRUE(links[1].hasComment("TITLE=Album"));
    EXPECT_TRUE(links[2].hasComment("ARTIST=Artist"));
    EXPECT_TRUE(links[2].hasComment("TITLE=Title One"));
    EXPECT_TRUE(links[2].hasComment("ENCODER=Halcyra Media Library"));
    // Three links precede the quick titles, so the one made with i = 19 has index 3 + 19 = 22.
    EXPECT_TRUE(links[22].hasComment("TITLE=Quick 19"));
    for (size_t i = 0; i < links.size(); ++i) EXPECT_EQ(uint32_t(links[i].serial), serials[i]) << i;
}

TEST(OggVorbisEncoderStream, OneChannelFillsTheFirstAndThreeChannelsEncodeTwo)
{
    for (const uint32_t channels : {1u, 3u}) {
        ByteSink sink;
        OggVorbisEncoderStream encoder;
        encoder.setFormat(formatOf(44100, 128000));
        ASSERT_TRUE(encoder.attachStorage(&sink, true, false));
        uint32_t frame = 0;
        encodeSeconds(encoder, channels, 1.0, 44100, frame);
        encoder.detachStorage();
        const auto links = TestSupport::decodeOggLinks(sink.bytes);
        ASSERT_EQ(links.size(), 1u) << channels;
        // The channel count comes from formatOf(), which sets 2, and not from the blocks, which
        // have 1 or 3.
        ASSERT_EQ(links[0].channels, 2);
        EXPECT_NEAR(TestSupport::sineAmplitude(links[0].left.data(), 5000, 30000, 440.0, 44100), 0.5, 0.05);
        if (channels == 1) {
            double peak = 0.0;
            // Vorbis is lossy, so silence is tested as a small peak rather than as exact zeros.
            for (size_t i = 5000; i < 30000; ++i) peak = std::max(peak, double(std::fabs(links[0].right[i])));
            EXPECT_LT(peak, 0.01) << "the second channel of a mono block is silence";
        } else {
            EXPECT_NEAR(TestSupport::sineAmplitude(links[0].right.data(), 5000, 30000, 880.0, 44100), 0.5, 0.05);
            // Had the third channel been mixed into the second, its 1320 Hz would show up here.
            EXPECT_LT(TestSupport::sineAmplitude(links[0].right.data(), 5000, 30000, 1320.0, 44100), 0.02)
                << "the third channel stays out";
        }
    }
}

TEST(OggVorbisEncoderStream, ASlowStorageRefusesBlocksUntilWhatWasEncodedIsOut)
{
    ByteSink sink;
    OggVorbisEncoderStream encoder;
    encoder.setFormat(formatOf(44100, 128000));
    ASSERT_TRUE(encoder.attachStorage(&sink, true, false));
    uint32_t frame = 0;
    encodeSeconds(encoder, 2, 1.0, 44100, frame);
    // The connection takes nothing now: the next block cannot go.
    sink.budget = 0;
    ToneBlock tone(2, 4096, frame, 44100);
    ASSERT_EQ(encoder.encode(tone.block), 4096u); // flushes what is cached: this block was made before
    // A result of 0 means that no frame of the block was taken, so the caller has to offer the
    // same block again. The second try shows that repeating the call does not get it accepted
    // while the sink is stalled.
    EXPECT_EQ(encoder.encode(tone.block), 0u);
    EXPECT_EQ(encoder.encode(tone.block), 0u);
    // It takes bytes again: the buffered pages go first, then blocks.
    sink.budget = -1;
    EXPECT_EQ(encoder.encode(tone.block), 4096u);
    // The same tone was accepted twice, before and after the stall, but frame moves on by one
    // block. The sine thus repeats 4096 frames, which does not matter as only the link count and
    // length are checked.
    frame += 4096;
    encodeSeconds(encoder, 2, 0.5, 44100, frame);
    encoder.detachStorage();
    const auto links = TestSupport::decodeOggLinks(sink.bytes);
    // The stall must not split the output: everything accepted stays in one link.
    ASSERT_EQ(links.size(), 1u);
    // 11 blocks before the stall, 2 around it and 6 after make 77824 frames, so the bound is a
    // loose one.
    EXPECT_GT(links[0].left.size(), 44100u);
}

TEST(OggVorbisEncoderStream, AFormatLibvorbisCannotEncodeIsRefused)
{
    // 96000 Hz is listed with two bitrates to show that the higher one does not make it
    // acceptable.
    const struct {
        uint32_t rate, bitrate;
        bool ok;
    } cases[] = {
        {44100, 128000, true}, {48000, 128000, true}, {44100, 32000, false}, {96000, 128000, false},
        {96000, 320000, false},
    };
    for (const auto& c : cases) {
        ByteSink sink;
        OggVorbisEncoderStream encoder;
        encoder.setFormat(formatOf(c.rate, c.bitrate));
        // Attaching succeeds even with a format that cannot be encoded; it is open() that refuses
        // it.
        ASSERT_TRUE(encoder.attachStorage(&sink, true, false));
        EXPECT_EQ(encoder.open(), c.ok) << c.rate << " " << c.bitrate;
        ToneBlock tone(2, 4096, 0, c.rate);
        EXPECT_EQ(encoder.encode(tone.block), c.ok ? 4096u : 0u) << c.rate << " " << c.bitrate;
        EXPECT_EQ(encoder.areHeadersWritten(), c.ok);
        encoder.detachStorage();
        if (!c.ok) {
            // Checked after detaching, so it also covers anything that would be flushed at the
            // end.
            EXPECT_TRUE(sink.bytes.empty());
        }
    }
}

} // namespace
