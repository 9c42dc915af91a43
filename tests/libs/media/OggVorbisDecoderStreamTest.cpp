/*
 * Encodes signals to Ogg Vorbis in memory, feeds them to the decoder through a file or a storage
 * of its own, and compares what comes out with what went in. Most tests build an OggDecoding, open
 * the decoder and pull the sound through decodeOgg. The tests cover format fields, exact seeks,
 * comments across chained links, a storage that cannot seek, and files that are short, damaged or
 * not Vorbis. Decoding before a successful open is allowed, since each decode tries to open the
 * stream again.
 */
#include "libs/media/OggVorbisDecoderStream.h"

#include "libs/ab/AudioBlock.h"
#include "libs/gp/FileName.h"
#include "libs/gp/FileStorage.h"
#include "libs/gp/MemoryStorage.h"
#include "libs/gp/String.h"
#include "tests/support/EncodedAudio.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

using Hcy::MEDIA::OggVorbisDecoderStream;

namespace {

// Tones, clicks and a little noise, so that the stream takes a realistic
// number of bytes (pure tones compress to almost nothing).
TestSupport::Signal oggSignal(uint32_t channels, uint32_t frames, uint32_t rate = 44100)
{
    TestSupport::Signal s = TestSupport::tonesWithClicks(rate, channels, frames, rate / 4);
    TestSupport::addNoise(s, 6123);
    return s;
}

// Both channels always get the same number of frames, so left alone gives the count. For a mono
// stream, right holds only the poison value.
struct OggDecoded {
    std::vector<float> left, right;
    uint32_t frames() const { return uint32_t(left.size()); }
};

// Decodes in 1024-frame blocks (poisoned first) until the decoder delivers
// nothing or `limit` frames are in.
OggDecoded decodeOgg(Hcy::MEDIA::AudioDecoderStream& decoder, uint32_t limit = 0xFFFFFFFFu)
{
    OggDecoded out;
    Hcy::AB::AudioBlock block(2);
    block.allocate(2, 1024);
    while (out.frames() < limit) {
        // 99.0 lies far outside the range of normal samples, so a channel the decoder did not fill
        // can be told from decoded sound.
        for (uint32_t c = 0; c < 2; ++c) std::fill_n(block.channel(c), 1024, 99.0f);
        const uint32_t n = decoder.decode(block);
        if (n == 0) break;
        out.left.insert(out.left.end(), block.channel(0), block.channel(0) + n);
        out.right.insert(out.right.end(), block.channel(1), block.channel(1) + n);
    }
    // Whole blocks are appended, so the last may run past the limit: for 3000, three full blocks
    // give 3072 frames and 72 are cut. The decoder itself stays after those 72, so seek before
    // comparing positions again.
    out.left.resize(std::min<size_t>(out.left.size(), limit));
    out.right.resize(std::min<size_t>(out.right.size(), limit));
    return out;
}

// A decoder over a real file written into a temporary folder.
struct OggDecoding {
    explicit OggDecoding(const std::string& bytes)
    {
        path = dir.write("track.ogg", bytes);
        file.open(Hcy::GP::FileName(Hcy::GP::W(path.string())), Hcy::GP::StorageModeRead);
        decoder.attachStorage(&file, true, false);
    }
    // The order of the members matters: they are destroyed from the last to the first, so the
    // decoder goes before the file it reads, and the file before the folder that holds it.
    TestSupport::TempDir dir;
    std::filesystem::path path;
    Hcy::GP::FileStorage file;
    OggVorbisDecoderStream decoder;
};

std::string property(const Hcy::MEDIA::AudioStream& stream, const char* key)
{
    // Relies on get() leaving the text alone for a missing key, so "(none)" means the property was
    // never set, as opposed to set but empty.
    std::string value = "(none)";
    stream.properties().get(key, value);
    return value;
}

} // namespace

TEST(OggVorbisDecoderStream, OpensMonoAndStereoAndDecodesEveryFrameInPlace)
{
    for (uint32_t channels : {1u, 2u}) {
        SCOPED_TRACE(channels);
        // 88323 frames are 86 blocks of 1024 and 259 more, so a length rounded to whole blocks
        // would show.
        const uint32_t frames = 44100 * 2 + 123;
        OggDecoding d(TestSupport::encodeVorbis(oggSignal(channels, frames), {}));
        ASSERT_TRUE(d.decoder.open());
        EXPECT_TRUE(d.decoder.isOpened());
        const Hcy::MEDIA::AudioFormat& f = d.decoder.format();
        EXPECT_TRUE(f.known);
        EXPECT_EQ(f.sampleRate, 44100u);
        EXPECT_EQ(f.channels, channels);
        EXPECT_EQ(f.totalFrames, frames);
        EXPECT_EQ(f.bitsPerSample, 16u);
        EXPECT_GT(f.bitrate, 30000u);
        EXPECT_TRUE(f.seekable);

        const OggDecoded all = decodeOgg(d.decoder);
        EXPECT_EQ(all.frames(), frames);
        if (channels == 1) {
            EXPECT_EQ(all.right[500], 99.0f) << "a mono stream fills one channel";
        }
        // No delay: each click comes out where it went in.
        for (uint32_t click : TestSupport::clickFrames(frames, 44100 / 4)) {
            // Looks for the loudest sample within 20 frames of where the click went in and allows
            // one frame of difference. The arithmetic is unsigned and the index unchecked, so
            // clicks must lie at least 20 frames from either end.
            uint32_t loudest = click - 20;
            for (uint32_t i = click - 20; i < click + 20; ++i)
                if (std::fabs(all.left[i]) > std::fabs(all.left[loudest])) loudest = i;
            EXPECT_NEAR(double(loudest), double(click), 1.0);
        }
    }
}

TEST(OggVorbisDecoderStream, BitrateAndVariableFlagComeFromTheStreamHeader)
{
    const TestSupport::Signal signal = oggSignal(2, 44100);
    // The managed settings are in thousands: 128 must come out as 128000 bits per second. The
    // variable flag is expected only where the lower and upper bounds differ, as with 96 and 192.
    // Equal bounds, or quality mode without bounds, leave it false.
    const struct {
        const char* what;
        TestSupport::VorbisSettings settings;
        uint32_t nominal; // 0: whatever the quality gives
        bool variable;
    } cases[] = {
        {"quality", {0.3f, 0, 0, 0, 1, {}}, 0, false},
        {"managed with bounds", {0, 128, 96, 192, 1, {}}, 128000, true},
        {"managed at one rate", {0, 128, 128, 128, 1, {}}, 128000, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        OggDecoding d(TestSupport::encodeVorbis(signal, c.settings));
        ASSERT_TRUE(d.decoder.open());
        if (c.nominal) { EXPECT_EQ(d.decoder.format().bitrate, c.nominal); }
        else EXPECT_GT(d.decoder.format().bitrate, 0u);
        EXPECT_EQ(d.decoder.format().variableBitrate, c.variable);
    }
}

TEST(OggVorbisDecoderStream, AStreamOpensOnceItHolds10240Bytes)
{
    const std::string bytes = TestSupport::encodeVorbis(oggSignal(2, 44100 * 2), {});
    ASSERT_GT(bytes.size(), 20000u);
    // A file still being written: 10239 bytes so far.
    OggDecoding d(bytes.substr(0, OggVorbisDecoderStream::kLeadInBytes - 1));
    // One byte short of the lead-in, open, seek and decode must all fail without spoiling the
    // decoder for later tries.
    EXPECT_FALSE(d.decoder.open());
    EXPECT_FALSE(d.decoder.seek(0));
    EXPECT_EQ(decodeOgg(d.decoder).frames(), 0u);
    EXPECT_FALSE(d.decoder.isOpened());
    // Every decode tries again; with the rest written it opens and plays.
    std::ofstream(d.path, std::ios::binary | std::ios::app) << bytes.substr(OggVorbisDecoderStream::kLeadInBytes - 1);
    // Nothing calls open() here: the first decode inside decodeOgg does it. All 88200 frames
    // arrive, so the failed tries lost nothing from the start.
    EXPECT_EQ(decodeOgg(d.decoder).frames(), 44100u * 2);
    EXPECT_TRUE(d.decoder.isOpened());

    // A whole stream below the lead-in never opens.
    const std::string tiny = TestSupport::encodeVorbis(oggSignal(1, 2000), {0.0f, 0, 0, 0, 1, {}});
    ASSERT_LT(tiny.size(), OggVorbisDecoderStream::kLeadInBytes);
    OggDecoding small(tiny);
    EXPECT_FALSE(small.decoder.open());
    EXPECT_EQ(decodeOgg(small.decoder).frames(), 0u);
}

TEST(OggVorbisDecoderStream, SeeksAreFrameExact)
{
    const uint32_t frames = 44100 * 3;
    OggDecoding d(TestSupport::encodeVorbis(oggSignal(2, frames), {}));
    ASSERT_TRUE(d.decoder.open());
    // One pass from start to end serves as the reference for every seek. It also leaves the
    // decoder at the end, so the first seek has to bring it back from there.
    const OggDecoded straight = decodeOgg(d.decoder);
    ASSERT_EQ(straight.frames(), frames);
    for (uint32_t target : {0u, 1u, 1000u, 44100u, 44100u * 2 + 7, frames - 100}) {
        SCOPED_TRACE(target);
        ASSERT_TRUE(d.decoder.seek(target));
        const OggDecoded after = decodeOgg(d.decoder, 3000);
        // Near the end fewer frames remain: the last target, 132200 of 132300, leaves 100.
        const size_t n = std::min<size_t>(3000, frames - target);
        ASSERT_EQ(after.frames(), n);
        for (size_t i = 0; i < n; ++i) {
            ASSERT_NEAR(after.left[i], straight.left[target + i], 1e-6f) << i;
            ASSERT_NEAR(after.right[i], straight.right[target + i], 1e-6f) << i;
        }
    }
    EXPECT_FALSE(d.decoder.seek(frames + 10000));
}

TEST(OggVorbisDecoderStream, TitleAndArtistCommentsBecomePropertiesPerLink)
{
    const TestSupport::Signal signal = oggSignal(2, 44100 * 2);
    const std::string first = TestSupport::encodeVorbis(
        signal, {0.3f, 0, 0, 0, 11, {"TITLE=First Title", "title=lower case", "ARTIST=First Artist", "NO EQUALS", "ALBUM=An Album"}});
    // The two streams are joined byte for byte into a chained file, so each needs its own serial
    // number (11 and 22). The title holds a second equals sign to show that only the first one
    // splits key from value.
    const std::string second =
        TestSupport::encodeVorbis(signal, {0.3f, 0, 0, 0, 22, {"ARTIST=Second Artist", "TITLE=Second=Title"}});
    OggDecoding d(first + second);
    ASSERT_TRUE(d.decoder.open());
    EXPECT_EQ(d.decoder.format().totalFrames, 44100u * 4);

    Hcy::AB::AudioBlock block(2);
    block.allocate(2, 1024);
    ASSERT_GT(d.decoder.decode(block), 0u);
    // Case-sensitive keys: the lower-case title is not taken.
    EXPECT_EQ(property(d.decoder, "Hcy-TrackName"), "First Title");
    EXPECT_EQ(property(d.decoder, "Hcy-TrackArtist"), "First Artist");
    // Only title and artist are kept: the album, the lower-case title and the entry without an
    // equals sign add nothing.
    EXPECT_EQ(d.decoder.properties().size(), 2u);

    // Into the second link: its comments are read.
    uint64_t total = 0;
    for (uint32_t n; (n = d.decoder.decode(block)) > 0;) {
        total += n;
        // total already includes the block just decoded. Below 88200 that block ended inside the
        // first link, so its title must still stand. From the boundary on, the title is checked
        // only after the loop.
        if (total < 44100u * 2) {
            EXPECT_EQ(property(d.decoder, "Hcy-TrackName"), "First Title");
        }
    }
    EXPECT_EQ(property(d.decoder, "Hcy-TrackName"), "Second=Title");
    EXPECT_EQ(property(d.decoder, "Hcy-TrackArtist"), "Second Artist");
    // And again after a seek back into the first.
    ASSERT_TRUE(d.decoder.seek(1000));
    ASSERT_GT(d.decoder.decode(block), 0u);
    EXPECT_EQ(property(d.decoder, "Hcy-TrackName"), "First Title");
}

TEST(OggVorbisDecoderStream, AStreamVorbisfileCannotMeasureHasNoLength)
{
    // A storage that can only go forwards and never tells where it is.
    class ForwardOnlyStorage : public Hcy::GP::IStorage {
    public:
        explicit ForwardOnlyStorage(std::string& bytes)
        {
            m_memory.attach(Hcy::GP::StorageModeRead, bytes.data(), uint32_t(bytes.size()));
            // The state starts out good and afterwards follows the memory storage after each read,
            // so the decoder sees the end of the data.
            m_state = Hcy::GP::StorageGood;
        }
        uint32_t read(void* buffer, uint32_t count) override
        {
            const uint32_t n = m_memory.read(buffer, count);
            m_state = m_memory.state();
            return n;
        }
        uint32_t write(const void*, uint32_t) override { return 0; }
        int64_t getPosition64() override { return -1; }
        void seek64(int64_t offset, int origin) override
        {
            // Only a seek from the start to the present position passes. Any other one marks the
            // storage as failed, which is how vorbisfile learns that it cannot seek.
            if (origin != Hcy::GP::SeekFromStart || offset != m_memory.getPosition64()) m_state = Hcy::GP::StorageFailed;
        }

    private:
        Hcy::GP::MemoryStorage m_memory;
    };

    std::string bytes = TestSupport::encodeVorbis(oggSignal(2, 44100 * 2), {});
    ForwardOnlyStorage storage(bytes);
    OggVorbisDecoderStream decoder;
    ASSERT_TRUE(decoder.attachStorage(&storage, true, false));
    ASSERT_TRUE(decoder.open());
    // 0 stands for an unknown length here, not an empty stream: all 88200 frames still decode from
    // front to back.
    EXPECT_EQ(decoder.format().totalFrames, 0u);
    EXPECT_FALSE(decoder.format().seekable);
    EXPECT_FALSE(decoder.seek(1000));
    EXPECT_EQ(decodeOgg(decoder).frames(), 44100u * 2);
}

TEST(OggVorbisDecoderStream, BadInputGivesFalseOrAShortStream)
{
    const uint32_t frames = 44100 * 4;
    const std::string good = TestSupport::encodeVorbis(oggSignal(2, frames), {});
    // A corrupt page in the middle: its audio is lost, the rest plays on.
    std::string corrupt = good;
    // Starts at a page in the second half. Offset 40 lies past the 27 fixed header bytes, so the
    // page is still recognised, but its checksum no longer fits and the whole page is dropped.
    const size_t page = corrupt.find("OggS", corrupt.size() / 2);
    ASSERT_NE(page, std::string::npos);
    for (size_t i = page + 40; i < page + 140; ++i) corrupt[i] = char(corrupt[i] ^ 0x5A);
    {
        OggDecoding d(corrupt);
        ASSERT_TRUE(d.decoder.open());
        const OggDecoded all = decodeOgg(d.decoder);
        EXPECT_LT(all.frames(), frames);
        // The loss must stay small: more than 132300 of the 176400 frames have to survive.
        EXPECT_GT(all.frames(), frames * 3 / 4);
        for (float v : all.left) ASSERT_TRUE(std::isfinite(v));
    }
    // Not Ogg, or an Ogg page that is no Vorbis, or zeros: no stream.
    std::string notVorbis = good;
    const size_t vorbis = notVorbis.find("vorbis");
    ASSERT_NE(vorbis, std::string::npos);
    notVorbis[vorbis] = 'V';
    for (const std::string& bytes : {std::string(20000, '\0'), std::string(20000, 'x'), notVorbis}) {
        OggDecoding d(bytes);
        EXPECT_FALSE(d.decoder.open());
        EXPECT_EQ(decodeOgg(d.decoder).frames(), 0u);
        EXPECT_FALSE(d.decoder.seek(0));
    }
    // Cut short: what is there plays.
    OggDecoding cut(good.substr(0, good.size() / 2));
    ASSERT_TRUE(cut.decoder.open());
    // The bounds are wide, 22050 to 176400 frames, because half the bytes need not hold half the
    // sound.
    const uint32_t got = decodeOgg(cut.decoder).frames();
    EXPECT_GT(got, frames / 8);
    EXPECT_LT(got, frames);
}
