// Damaged and crafted WAV files against the WAV decoder and the chunk list
// under it: cuts, flips, dropped and inserted bytes, chunk sizes set to 0,
// odd values, below a header, beyond the file and to random values, format
// records with other tags, channel counts, bit depths and block aligns, and
// renamed chunks. A file either is refused by open() or decodes exactly
// its announced frames as sound (scripts/test runs this file under
// AddressSanitizer and UndefinedBehaviorSanitizer), whatever the block, and
// a seek anywhere gives the samples a straight decode gave there.

#include "libs/media/WaveDecoderStream.h"

#include "libs/ab/AudioBlock.h"
#include "libs/gp/FileName.h"
#include "libs/gp/FileStorage.h"
#include "libs/gp/MemoryStorage.h"
#include "libs/gp/String.h"
#include "tests/libs/media/DecoderMutation.h"
#include "tests/libs/media/WaveBytes.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

using Hcy::MEDIA::WaveDecoderStream;
using namespace DecoderMutation;

namespace {

constexpr int32_t kMutations = 12000;

// A WAV file built chunk by chunk, with the offsets of every size word and
// of the format record.
struct WaveFixture {
    const char* name = "";
    Bytes bytes;
    std::vector<size_t> sizeWords;
    size_t format = 0;       // offset of the fmt payload
    uint32_t formatSize = 0; // 16 or 40
    uint32_t frames = 0;
};

class WaveBuilder {
public:
    // Appends a chunk; an odd payload gets its pad byte unless `pad` is off.
    WaveBuilder& chunk(const std::string& id, const Bytes& payload, bool pad = true)
    {
        m_fixture.sizeWords.push_back(12 + m_body.size() + 4);
        if (id == "fmt ") {
            m_fixture.format = 12 + m_body.size() + 8;
            m_fixture.formatSize = uint32_t(payload.size());
        }
        m_body += WaveBytes::chunk(id, payload, pad);
        return *this;
    }
    WaveFixture build(const char* name, uint32_t frames)
    {
        m_fixture.name = name;
        m_fixture.bytes = WaveBytes::riff(m_body);
        m_fixture.sizeWords.push_back(4);
        m_fixture.frames = frames;
        return m_fixture;
    }

private:
    Bytes m_body;
    WaveFixture m_fixture;
};

Bytes noise(size_t bytes, uint32_t seed)
{
    std::mt19937 rng(seed);
    Bytes out(bytes, '\0');
    for (char& c : out) c = char(rng());
    return out;
}

// Floats in -1.5 .. 1.5: a float file may go past full scale.
Bytes floats(uint32_t count)
{
    Bytes out;
    for (uint32_t i = 0; i < count; ++i) {
        const float v = 1.5f * std::sin(0.01f * float(i));
        uint32_t bits;
        std::memcpy(&bits, &v, 4);
        WaveBytes::putLe32(out, bits);
    }
    return out;
}

Bytes list(const std::vector<std::pair<std::string, Bytes>>& items, const std::string& type)
{
    Bytes out = type;
    for (const auto& [id, payload] : items) out += WaveBytes::chunk(id, payload);
    return out;
}

std::vector<WaveFixture> fixtures()
{
    using WaveBytes::extensiblePayload;
    using WaveBytes::fmtPayload;
    std::vector<WaveFixture> out;
    out.push_back(WaveBuilder()
                      .chunk("fmt ", fmtPayload(1, 2, 44100, 16))
                      .chunk("LIST", list({{"INAM", "Title"}, {"IART", "Artist!"}}, "INFO"))
                      .chunk("data", WaveBytes::ramp16(300))
                      .chunk("cue ", Bytes(28, 'c'))
                      .build("16-bit stereo", 300));
    out.push_back(WaveBuilder()
                      .chunk("fmt ", fmtPayload(1, 1, 22050, 8))
                      .chunk("data", noise(301, 1))
                      .chunk("id3 ", Bytes(11, 'i'), false)
                      .chunk("bext", Bytes(20, 'b'))
                      .build("8-bit mono, odd data, a chunk without its pad byte", 301));
    out.push_back(WaveBuilder()
                      .chunk("fmt ", extensiblePayload(1, 2, 48000, 24, 24))
                      .chunk("data", noise(6 * 200, 2))
                      .build("24-bit stereo extensible", 200));
    out.push_back(WaveBuilder()
                      .chunk("fmt ", fmtPayload(1, 1, 96000, 20))
                      .chunk("data", noise(3 * 171, 3))
                      .build("20-bit mono", 171));
    out.push_back(WaveBuilder()
                      .chunk("data", noise(8 * 150, 4))
                      .chunk("fmt ", fmtPayload(1, 2, 44100, 32))
                      .build("32-bit stereo, data before fmt", 150));
    out.push_back(WaveBuilder()
                      .chunk("fmt ", fmtPayload(3, 2, 44100, 32))
                      .chunk("fact", Bytes(4, '\x10'))
                      .chunk("data", floats(2 * 250))
                      .build("float stereo", 250));
    out.push_back(WaveBuilder()
                      .chunk("fmt ", extensiblePayload(3, 6, 44100, 32, 32))
                      .chunk("data", floats(6 * 64))
                      .chunk("LIST", list({{"labl", "xyz"}}, "adtl"))
                      .build("float 6 channels extensible", 64));
    return out;
}

// Values a damaged or crafted format record holds in its 16-bit fields.
uint16_t interesting16(std::mt19937& rng)
{
    static constexpr uint16_t kValues[] = {0, 1, 2, 3, 4, 6, 7, 8, 9, 12, 16, 20, 23, 24, 25, 31, 32, 33, 48, 64, 255,
                                           256, 0x7FFF, 0x8000, 0xFFFE, 0xFFFF};
    return kValues[rng() % std::size(kValues)];
}

void mutate(const WaveFixture& fixture, Bytes& b, std::mt19937& rng)
{
    // A change made first (of two) may have cut the file before the places.
    if (b.size() < fixture.bytes.size()) {
        mutateAnywhere(b, rng);
        return;
    }
    switch (rng() % 9) {
    case 0:
    case 1: mutateAnywhere(b, rng); break;
    case 2:
    case 3: changeWord(b, fixture.sizeWords[rng() % fixture.sizeWords.size()], false, rng); break;
    case 4:
    case 5: { // a field of the format record, the extension's included
        static constexpr size_t kFields16[] = {0, 2, 12, 14, 16, 18, 24};
        static constexpr size_t kFields32[] = {4, 8, 20};
        const bool wide = rng() % 3 == 0;
        const size_t at = fixture.format + (wide ? kFields32[rng() % 3] : kFields16[rng() % 7]);
        if (at + (wide ? 4 : 2) > fixture.format + fixture.formatSize) break;
        if (wide) {
            changeWord(b, at, false, rng);
        } else {
            const uint16_t v = interesting16(rng);
            b[at] = char(v);
            b[at + 1] = char(v >> 8);
        }
        break;
    }
    case 6: { // a second change of the record: channels and bits together
        const uint16_t channels = interesting16(rng), bits = interesting16(rng);
        b[fixture.format + 2] = char(channels);
        b[fixture.format + 3] = char(channels >> 8);
        b[fixture.format + 14] = char(bits);
        b[fixture.format + 15] = char(bits >> 8);
        if (rng() % 2) b[fixture.format + 12] = b[fixture.format + 13] = 0; // block align left to the decoder
        break;
    }
    case 7: { // a chunk renamed: the data or the format missing, or twice
        const size_t at = fixture.sizeWords[rng() % fixture.sizeWords.size()] - 4;
        static const char* const kIds[] = {"data", "fmt ", "LIST", "JUNK", "\0\0\0\0", "RIFF", "WAVE"};
        std::memcpy(&b[at], kIds[rng() % std::size(kIds)], 4);
        break;
    }
    default: // two of the above
        mutate(fixture, b, rng);
        mutate(fixture, b, rng);
        break;
    }
}

// Opens the bytes and, when they open, decodes them to the end in blocks of
// a random size and channel count, then seeks to a few places and compares
// with the straight decode. Answers whether the file opened.
bool exercise(const Bytes& bytes, Hcy::GP::IStorage& storage, std::mt19937& rng)
{
    WaveDecoderStream decoder;
    decoder.attachStorage(&storage, true, false);
    if (!decoder.open()) return false;
    const Hcy::MEDIA::AudioFormat& format = decoder.format();
    EXPECT_TRUE(format.known);
    EXPECT_GE(format.channels, 1u);
    EXPECT_GT(format.sampleRate, 0u);
    EXPECT_GT(decoder.bytesPerFrame(), 0u);
    EXPECT_LE(uint64_t(format.totalFrames) * decoder.bytesPerFrame(), bytes.size()) << "frames the file cannot hold";

    static constexpr uint32_t kBlockFrames[] = {1, 3, 64, 1000, 4096};
    Hcy::AB::AudioBlock block(2);
    block.allocate(1 + rng() % 3, kBlockFrames[rng() % std::size(kBlockFrames)]);
    const uint32_t total = format.totalFrames;
    const Decoded straight = decodeToEnd(decoder, block, total + 3, 1, total);
    if (testing::Test::HasFailure()) return true;
    EXPECT_EQ(straight.frames, total) << "a WAV file decodes exactly its frames";

    const uint32_t positions[] = {0, total / 2, total ? total - 1 : 0, total, total + 1, uint32_t(rng() % (uint64_t(total) + 2)),
                                  0xFFFFFFFFu};
    for (uint32_t position : positions) {
        EXPECT_TRUE(decoder.seek(position));
        const uint32_t n = decoder.decode(block);
        if (position >= total) {
            EXPECT_EQ(n, 0u) << "past the end at " << position;
            continue;
        }
        EXPECT_GE(n, 1u) << "at " << position;
        EXPECT_LE(n, total - position);
        expectSound(block, n, format.channels);
        for (uint32_t i = 0; i < n && !testing::Test::HasFailure(); ++i)
            EXPECT_EQ(block.channel(0)[i], straight.first[position + i]) << "frame " << position + i;
    }
    return true;
}

TEST(WaveDecoderStreamMutationTest, DamagedFilesAreRefusedOrDecodeToSound)
{
    const uint32_t seed = DecoderMutation::seed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    const std::vector<WaveFixture> files = fixtures();
    for (const WaveFixture& f : files) {
        Hcy::GP::MemoryStorage memory;
        Bytes bytes = f.bytes;
        memory.attach(Hcy::GP::StorageModeRead, bytes.data(), uint32_t(bytes.size()));
        WaveDecoderStream decoder;
        decoder.attachStorage(&memory, true, false);
        ASSERT_TRUE(decoder.open()) << f.name;
        ASSERT_EQ(decoder.format().totalFrames, f.frames) << f.name;
    }

    TestSupport::TempDir dir{TestSupport::TempDir::inMemory};
    std::mt19937 rng(seed);
    runSeries(files, rng, count(kMutations), 5, 10, mutate, [&](Bytes& bytes, int32_t n) {
        return exerciseFromMemoryOrFile(bytes, n, dir, "t.wav", [&](const Bytes& b, Hcy::GP::IStorage& storage) {
            return exercise(b, storage, rng);
        });
    });
}

} // namespace

namespace {

// The frames per packet of the format record are the channels times the
// block align (or the bytes per frame without one), both from the file; the
// product passed 32 bits, and for 32768 channels of 32 bits without a block
// align wrapped to 0, which open() then divided the packet count by
// (SIGFPE on a file of 44 bytes).
TEST(WaveDecoderStreamMutationTest, FramesPerPacketBeyond32BitsOpen)
{
    const struct {
        uint32_t tag, channels, bits, blockAlign, frames;
    } cases[] = {{1, 32768, 32, 0, 0}, {1, 32768, 32, 0, 2}, {3, 65535, 32, 0, 1}, {1, 65535, 8, 65535, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.channels << " channels of " << c.bits << " bits, block align " << c.blockAlign);
        const uint32_t bytesPerFrame = c.channels * ((c.bits + 7) / 8);
        Bytes bytes = WaveBytes::wav(c.tag, c.channels, 44100, c.bits, Bytes(size_t(bytesPerFrame) * c.frames + 8, '\0'),
                                     c.blockAlign);
        Hcy::GP::MemoryStorage memory;
        memory.attach(Hcy::GP::StorageModeRead, bytes.data(), uint32_t(bytes.size()));
        WaveDecoderStream decoder;
        decoder.attachStorage(&memory, true, false);
        ASSERT_TRUE(decoder.open());
        const uint64_t perPacket = uint64_t(c.channels) * (c.blockAlign ? c.blockAlign : bytesPerFrame);
        EXPECT_EQ(decoder.format().framesPerPacket, uint32_t(std::min<uint64_t>(perPacket, 0xFFFFFFFFu)));
        EXPECT_EQ(decoder.format().packetCount, 0u);
        EXPECT_EQ(decoder.format().totalFrames, c.frames);
        Hcy::AB::AudioBlock block(2);
        block.allocate(2, 16);
        EXPECT_EQ(decoder.decode(block), c.frames);
        EXPECT_EQ(decoder.decode(block), 0u);
    }
}

} // namespace
