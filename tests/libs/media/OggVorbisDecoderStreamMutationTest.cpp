// Damaged and crafted Ogg Vorbis files against the Ogg Vorbis decoder's
// wrapper: its storage callbacks, lead-in, comment reading, hole handling,
// link changes (a chained file whose links differ in channels and rate) and
// seeks. Cuts, flips, dropped and inserted bytes, page headers with other
// granule positions, serial numbers, sequence numbers, flags and lacing, and
// damaged header packets (channels, rate, block sizes, comment lengths);
// half of the damaged pages are sealed again with a correct checksum, so
// that what they carry gets past the page layer. A file either is refused
// by open() or decodes to sound within a bounded number of decodes
// (scripts/test runs this file under AddressSanitizer and
// UndefinedBehaviorSanitizer), before and after seeks.

#include "libs/media/OggVorbisDecoderStream.h"

#include "libs/ab/AudioBlock.h"
#include "libs/gp/FileName.h"
#include "libs/gp/FileStorage.h"
#include "libs/gp/MemoryStorage.h"
#include "libs/gp/String.h"
#include "tests/libs/media/DecoderMutation.h"
#include "tests/support/EncodedAudio.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <random>
#include <string>
#include <vector>

using Hcy::MEDIA::OggVorbisDecoderStream;
using namespace DecoderMutation;

// libvorbisfile 1.3.7 loses memory inside ov_open_callbacks on damaged
// chained files: when the search for links fails past the second, the
// serial numbers and the headers (vorbis_info, vorbis_comment, codebooks)
// of the links it had read are dropped without being freed. Its own leak,
// which the wrapper can neither see nor free; the allocations are made in
// libvorbisfile and libvorbis, whose leaks are not reported here. Leaks of
// the wrapper's own allocations still are.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libvorbis\n";
}

namespace {

constexpr int32_t kMutations = 600;
constexpr size_t kPageHeader = 27;

struct OggFixture {
    const char* name = "";
    Bytes bytes;
    std::vector<size_t> pages; // offsets of the pages' capture patterns
};

// The pages of a stream: "OggS", then 22 bytes of fields, the segment
// count, the lacing values and the body. Walks while whole pages follow.
std::vector<size_t> pageOffsets(const Bytes& b)
{
    std::vector<size_t> out;
    size_t at = b.find("OggS");
    while (at != Bytes::npos && at + kPageHeader <= b.size()) {
        const size_t segments = uint8_t(b[at + 26]);
        size_t length = kPageHeader + segments;
        if (at + length > b.size()) break;
        for (size_t i = 0; i < segments; ++i) length += uint8_t(b[at + kPageHeader + i]);
        if (at + length > b.size()) break;
        out.push_back(at);
        at = b.find("OggS", at + length);
    }
    return out;
}

// The page checksum: CRC-32 with the polynomial 0x04C11DB7, no reflection,
// initial 0, over the page with its checksum field zero.
uint32_t oggCrc(const char* bytes, size_t length)
{
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t r = i << 24;
            for (int k = 0; k < 8; ++k) r = r & 0x80000000u ? (r << 1) ^ 0x04C11DB7u : r << 1;
            t[i] = r;
        }
        return t;
    }();
    uint32_t crc = 0;
    for (size_t i = 0; i < length; ++i) crc = (crc << 8) ^ table[((crc >> 24) ^ uint8_t(bytes[i])) & 0xFF];
    return crc;
}

// Seals every whole page again with a correct checksum.
void seal(Bytes& b)
{
    for (size_t at : pageOffsets(b)) {
        const size_t segments = uint8_t(b[at + 26]);
        size_t length = kPageHeader + segments;
        for (size_t i = 0; i < segments; ++i) length += uint8_t(b[at + kPageHeader + i]);
        setWord(b, at + 22, 0, false);
        setWord(b, at + 22, oggCrc(b.data() + at, length), false);
    }
}

OggFixture fixture(const char* name, const std::vector<std::pair<uint32_t, uint32_t>>& links, float seconds)
{
    OggFixture f;
    f.name = name;
    int serial = 7;
    for (const auto& [rate, channels] : links) {
        TestSupport::Signal signal = TestSupport::tonesWithClicks(rate, channels, uint32_t(float(rate) * seconds), rate / 4);
        TestSupport::addNoise(signal, rate + channels);
        TestSupport::VorbisSettings settings;
        settings.serial = serial++;
        settings.comments = {"TITLE=Title " + std::to_string(serial), "ARTIST=Artist", "ALBUM=x"};
        f.bytes += TestSupport::encodeVorbis(signal, settings);
    }
    f.pages = pageOffsets(f.bytes);
    return f;
}

std::vector<OggFixture> fixtures()
{
    std::vector<OggFixture> out;
    out.push_back(fixture("stereo", {{44100, 2}}, 1.2f));
    out.push_back(fixture("chained stereo and mono", {{44100, 2}, {22050, 1}}, 0.8f));
    return out;
}

void mutate(const OggFixture& f, Bytes& b, std::mt19937& rng)
{
    const size_t page = f.pages[rng() % f.pages.size()];
    // A change made first (of two) may have cut the file before the place.
    if (page + kPageHeader + 255 > b.size()) {
        mutateAnywhere(b, rng);
        return;
    }
    switch (rng() % 8) {
    case 0:
    case 1: mutateAnywhere(b, rng); break;
    case 2: { // a field of the page header
        switch (rng() % 6) {
        case 0: b[page + 4] = char(rng()); break;                  // version
        case 1: b[page + 5] = char(rng() % 8); break;              // continued, first, last
        case 2: changeWord(b, page + 6 + 4 * (rng() % 2), false, rng); break; // granule position
        case 3: changeWord(b, page + 14, false, rng); break;                  // serial number
        case 4: changeWord(b, page + 18, false, rng); break;                  // sequence number
        default: b[page + 26] = char(rng()); break;                            // segment count
        }
        break;
    }
    case 3: // a lacing value
        b[page + kPageHeader + rng() % std::max<size_t>(1, uint8_t(b[page + 26]))] = char(rng());
        break;
    case 4: { // the header packets: identification, comments, setup
        const size_t header = f.pages[rng() % 3];
        const size_t body = header + kPageHeader + uint8_t(b[header + 26]);
        if (body + 64 > b.size()) break;
        // Identification: channels at 11, rate at 12, block sizes at 28;
        // comments: the vendor length at 7, then counts and lengths.
        static constexpr size_t kPlaces[] = {11, 12, 16, 20, 24, 28, 29, 7, 11, 15, 19, 23, 30, 40};
        const size_t at = body + kPlaces[rng() % std::size(kPlaces)];
        if (rng() % 2) b[at] = char(rng());
        else changeWord(b, at, false, rng);
        break;
    }
    case 5: { // audio packets of garbage
        const size_t body = page + kPageHeader + uint8_t(b[page + 26]);
        for (size_t i = body, n = 1 + rng() % 300; i < std::min(b.size(), body + n); ++i) b[i] = char(rng());
        break;
    }
    case 6: { // a page dropped or doubled
        const size_t next = std::min(b.size(), b.find("OggS", page + 4));
        const Bytes copy = b.substr(page, next - page);
        if (rng() % 2) b.erase(page, next - page);
        else b.insert(next, copy);
        break;
    }
    default:
        mutate(f, b, rng);
        mutate(f, b, rng);
        break;
    }
}

// The bits of a Vorbis packet, least significant first.
class BitReader {
public:
    BitReader(const Bytes& bytes, size_t byte) : m_bytes(bytes), m_bit(byte * 8) {}
    uint32_t read(uint32_t bits)
    {
        uint32_t v = 0;
        for (uint32_t k = 0; k < bits; ++k, ++m_bit) v |= uint32_t((uint8_t(m_bytes.at(m_bit / 8)) >> (m_bit % 8)) & 1) << k;
        return v;
    }
    size_t bit() const { return m_bit; }

private:
    const Bytes& m_bytes;
    size_t m_bit;
};

struct Codebook {
    uint32_t entries = 0;
    bool listed = false; // one 5-bit length per entry (neither ordered nor sparse)
    size_t lengths = 0;  // the bit where the lengths start
    size_t end = 0;      // the bit after the book
};

// The codebooks of the setup header that starts at `setup` ("\x05vorbis"),
// walked as the Vorbis I setup lays them out: sync, dimensions, entries,
// the lengths (ordered, sparse or listed) and the lookup table.
std::vector<Codebook> codebooks(const Bytes& bytes, size_t setup)
{
    BitReader in(bytes, setup + 7);
    std::vector<Codebook> books(in.read(8) + 1);
    for (Codebook& book : books) {
        EXPECT_EQ(in.read(24), 0x564342u) << "a codebook's sync pattern";
        const uint32_t dimensions = in.read(16);
        book.entries = in.read(24);
        const bool ordered = in.read(1);
        if (ordered) {
            in.read(5);
            for (uint32_t e = 0; e < book.entries;) e += in.read(uint32_t(std::bit_width(book.entries - e)));
        } else {
            const bool sparse = in.read(1);
            book.listed = !sparse;
            book.lengths = in.bit();
            for (uint32_t e = 0; e < book.entries; ++e)
                if (!sparse || in.read(1)) in.read(5);
        }
        const uint32_t lookup = in.read(4);
        if (lookup == 1 || lookup == 2) {
            in.read(32);
            in.read(32);
            const uint32_t bits = in.read(4) + 1;
            in.read(1);
            uint64_t values = uint64_t(book.entries) * dimensions;
            if (lookup == 1) {
                // The largest v with v to the power of the dimensions not above the entries.
                auto power = [dimensions](uint64_t v) {
                    uint64_t p = 1;
                    for (uint32_t d = 0; d < dimensions && p <= 0xFFFFFFFFu; ++d) p *= v;
                    return p;
                };
                values = 0;
                while (power(values + 1) <= book.entries) ++values;
            }
            for (uint64_t v = 0; v < values; ++v) in.read(bits);
        }
        book.end = in.bit();
    }
    return books;
}

// The stream's last listed codebook with its first three codewords one bit
// long: three one-bit codes overfill the code tree, which libvorbis finds
// only when it builds the books to decode. The page is sealed again.
void overfillLastCodebook(Bytes& bytes, size_t setup)
{
    const std::vector<Codebook> books = codebooks(bytes, setup);
    ASSERT_LT(books.back().end / 8, bytes.find("OggS", setup)) << "the setup header lies in one page";
    auto book = std::find_if(books.rbegin(), books.rend(), [](const Codebook& b) { return b.listed && b.entries >= 3; });
    ASSERT_NE(book, books.rend());
    for (size_t bit = book->lengths; bit < book->lengths + 15; ++bit) bytes[bit / 8] &= char(~(1 << (bit % 8)));
    seal(bytes);
}

bool exercise(const Bytes& bytes, Hcy::GP::IStorage& storage, std::mt19937& rng)
{
    OggVorbisDecoderStream decoder;
    decoder.attachStorage(&storage, true, false);
    Hcy::AB::AudioBlock block(2);
    block.allocate(1 + rng() % 3, rng() % 2 ? 1024 : 1 + rng() % 5000);
    if (!decoder.open()) {
        // A decode tries to open again; it must fail the same way.
        EXPECT_EQ(decoder.decode(block), 0u);
        return false;
    }
    const Hcy::MEDIA::AudioFormat& format = decoder.format();
    EXPECT_GE(format.channels, 1u);
    EXPECT_LE(format.channels, 255u);
    EXPECT_GT(format.sampleRate, 0u);
    const uint32_t total = format.totalFrames;

    // A packet holds at most 4096 frames and takes a byte at least.
    const uint32_t maxCalls = uint32_t(bytes.size() * (4096 / block.frames() + 2) + 64);
    decodeToEnd(decoder, block, maxCalls, 3);
    std::string title;
    decoder.properties().get("Hcy-TrackName", title);

    const uint32_t positions[] = {0, total / 2, total ? total - 1 : 0, uint32_t(rng() % (uint64_t(total) + 1)), total,
                                  total + 5000, 0xFFFFFFFFu};
    for (uint32_t position : positions) {
        if (!decoder.seek(position)) continue;
        const uint32_t n = decoder.decode(block);
        expectSound(block, n, decoder.decodedChannels());
        if (testing::Test::HasFailure()) break;
    }
    return true;
}

TEST(OggVorbisDecoderStreamMutationTest, DamagedFilesAreRefusedOrDecodeToSound)
{
    const uint32_t seed = DecoderMutation::seed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    const std::vector<OggFixture> files = fixtures();
    for (const OggFixture& f : files) {
        ASSERT_GT(f.bytes.size(), OggVorbisDecoderStream::kLeadInBytes + 2000) << f.name;
        ASSERT_GT(f.pages.size(), 6u) << f.name;
        Bytes sealed = f.bytes;
        seal(sealed);
        ASSERT_EQ(sealed, f.bytes) << "the checksum is the encoder's";
    }

    TestSupport::TempDir dir{TestSupport::TempDir::inMemory};
    std::mt19937 rng(seed);
    // Half of the damaged files sealed again with a correct checksum.
    const auto mutateAndSeal = [](const OggFixture& fixture, Bytes& bytes, std::mt19937& r) {
        mutate(fixture, bytes, r);
        if (r() % 2) seal(bytes);
    };
    runSeries(files, rng, count(kMutations), 4, 20, mutateAndSeal, [&](Bytes& bytes, int32_t n) {
        return exerciseFromMemoryOrFile(bytes, n, dir, "t.ogg", [&](const Bytes& b, Hcy::GP::IStorage& storage) {
            return exercise(b, storage, rng);
        });
    });
}

} // namespace

namespace {

// A setup header whose codebooks libvorbis cannot build: the first start
// of decoding fails and leaves the books after the bad one zeroed, and a
// second start (the next read or seek) took those as built and divided by
// their dimension of 0 in the residue decode. The file is refused at open,
// in the first link or in a later one.
TEST(OggVorbisDecoderStreamMutationTest, ALinkWhoseCodebooksCannotBeBuiltIsRefused)
{
    for (const OggFixture& f : fixtures()) {
        SCOPED_TRACE(f.name);
        for (size_t setup = f.bytes.find("\x05vorbis"); setup != Bytes::npos; setup = f.bytes.find("\x05vorbis", setup + 1)) {
            Bytes bytes = f.bytes;
            ASSERT_NO_FATAL_FAILURE(overfillLastCodebook(bytes, setup));
            Hcy::GP::MemoryStorage memory;
            memory.attach(Hcy::GP::StorageModeRead, bytes.data(), uint32_t(bytes.size()));
            OggVorbisDecoderStream decoder;
            decoder.attachStorage(&memory, true, false);
            EXPECT_FALSE(decoder.open()) << "setup at " << setup;
            Hcy::AB::AudioBlock block(2);
            block.allocate(2, 1024);
            for (int i = 0; i < 3; ++i) EXPECT_EQ(decoder.decode(block), 0u);
            EXPECT_FALSE(decoder.seek(0));
            EXPECT_EQ(decoder.decode(block), 0u);
        }
    }
}

} // namespace

namespace {

// Pages that vorbisfile's sample-exact seek cannot start from: a seek whose
// page search lands on such a page at the start of a link's audio read a
// packet it never got and could spin for ever (found with a version byte
// of 219 on the first audio page of a chained file's second link, sought
// to its last frame). Such files are refused at open, in any link.
TEST(OggVorbisDecoderStreamMutationTest, PagesTheSeekCannotStartFromAreRefused)
{
    const OggFixture chained = fixture("chained stereo and mono", {{44100, 2}, {22050, 1}}, 0.8f);
    // The first audio page of each link: the page after its setup header's.
    std::vector<size_t> firstAudio;
    for (size_t setup = chained.bytes.find("\x05vorbis"); setup != Bytes::npos;
         setup = chained.bytes.find("\x05vorbis", setup + 1))
        firstAudio.push_back(*std::upper_bound(chained.pages.begin(), chained.pages.end(), setup));
    ASSERT_EQ(firstAudio.size(), 2u);

    const struct {
        const char* what;
        size_t offset; // in the page
        char value;
    } cases[] = {{"a version other than 0", 4, char(219)}, {"marked as continuing a packet", 5, 1}};
    for (const auto& c : cases) {
        for (size_t page : firstAudio) {
            SCOPED_TRACE(std::string(c.what) + " at " + std::to_string(page));
            Bytes bytes = chained.bytes;
            bytes[page + c.offset] = c.value;
            seal(bytes);
            Hcy::GP::MemoryStorage memory;
            memory.attach(Hcy::GP::StorageModeRead, bytes.data(), uint32_t(bytes.size()));
            OggVorbisDecoderStream decoder;
            decoder.attachStorage(&memory, true, false);
            EXPECT_FALSE(decoder.open());
            EXPECT_FALSE(decoder.seek(decoder.format().totalFrames - 1));
            Hcy::AB::AudioBlock block(2);
            block.allocate(2, 1024);
            EXPECT_EQ(decoder.decode(block), 0u);
        }
    }
    // The same file undamaged opens, seeks to its last frame and decodes it.
    Bytes bytes = chained.bytes;
    Hcy::GP::MemoryStorage memory;
    memory.attach(Hcy::GP::StorageModeRead, bytes.data(), uint32_t(bytes.size()));
    OggVorbisDecoderStream decoder;
    decoder.attachStorage(&memory, true, false);
    ASSERT_TRUE(decoder.open());
    ASSERT_TRUE(decoder.seek(decoder.format().totalFrames - 1));
    Hcy::AB::AudioBlock block(2);
    block.allocate(2, 1024);
    EXPECT_EQ(decoder.decode(block), 1u);
}

} // namespace
