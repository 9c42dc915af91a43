// Damaged and crafted AIFF and AIFF-C files against the AIFF stream the
// decks read: cuts, flips, dropped and inserted bytes, the FORM, COMM and
// SSND sizes set to 0, odd values, beyond the file and to random values,
// the common record's channels, frames and bits changed, the 80-bit sample
// rate set to 0, a denormal, an infinity, a NaN, a negative or a huge value,
// the sound data's offset and block size changed, the compression renamed
// and chunks renamed. A file either is refused by open() or reads exactly
// the frames it reports as samples within full scale, never more than a
// block and never outside the caller's two buffers (scripts/test runs this
// file under AddressSanitizer and UndefinedBehaviorSanitizer), and a seek to
// any block gives the samples a straight read gave there.

#include "Base/Audio/Streams/AIFFAudioStream.h"

#include "libs/gp/String.h"
#include "tests/Base/Audio/Streams/StreamMutation.h"
#include "tests/libs/media/DecoderMutation.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

using namespace DecoderMutation;

namespace {

constexpr int32_t kMutations = 5000;

void putBe16(Bytes& out, uint32_t v)
{
    out += char((v >> 8) & 0xFF);
    out += char(v & 0xFF);
}

void putBe32(Bytes& out, uint32_t v)
{
    putBe16(out, v >> 16);
    putBe16(out, v & 0xFFFF);
}

// The 80-bit extended form: sign and exponent word, then 64 bits of
// significand with the integer bit on top.
Bytes extended(uint32_t signAndExponent, uint64_t significand)
{
    Bytes out;
    putBe16(out, signAndExponent);
    putBe32(out, uint32_t(significand >> 32));
    putBe32(out, uint32_t(significand));
    return out;
}

// A positive whole rate in the extended form.
Bytes rate(uint32_t hz)
{
    int top = 31;
    while (!(hz >> top)) --top;
    return extended(uint32_t(16383 + top), uint64_t(hz) << (63 - top));
}

Bytes chunk(const char* id, const Bytes& payload)
{
    Bytes out(id, 4);
    putBe32(out, uint32_t(payload.size()));
    out += payload;
    if (payload.size() & 1) out += '\0';
    return out;
}

struct AiffFixture {
    const char* name = "";
    Bytes bytes;
    std::vector<size_t> sizeWords; // FORM, COMM, SSND and others
    size_t comm = 0;               // the common record
    size_t ssnd = 0;               // the sound data header
    bool compressed = false;
    uint32_t frames = 0;
};

Bytes noise(size_t bytes, uint32_t seed)
{
    std::mt19937 rng(seed);
    Bytes out(bytes, '\0');
    for (char& c : out) c = char(rng());
    return out;
}

struct Layout {
    const char* name;
    bool aifc;
    const char* compression;
    uint32_t channels, bits, hz, frames, offset;
    bool commAfterSound; // SSND before COMM
    bool extraChunks;    // a NAME and an odd-sized ANNO chunk
};

AiffFixture build(const Layout& s)
{
    AiffFixture f;
    f.name = s.name;
    f.compressed = s.aifc;
    f.frames = s.frames;
    Bytes comm;
    putBe16(comm, s.channels);
    putBe32(comm, s.frames);
    putBe16(comm, s.bits);
    comm += rate(s.hz);
    if (s.aifc) {
        comm += Bytes(s.compression, 4);
        comm += char(3);
        comm += "abc"; // Pascal string of even total length
    }
    Bytes ssnd;
    putBe32(ssnd, s.offset);
    putBe32(ssnd, s.offset ? 8 : 0);
    ssnd += Bytes(s.offset, 'o');
    ssnd += noise(size_t(s.frames) * s.channels * (s.bits / 8), s.frames);

    Bytes body = s.aifc ? "AIFC" : "AIFF";
    auto add = [&](const char* id, const Bytes& payload) {
        f.sizeWords.push_back(12 + body.size() + 4);
        if (!std::strcmp(id, "COMM")) f.comm = 12 + body.size() + 8;
        if (!std::strcmp(id, "SSND")) f.ssnd = 12 + body.size() + 8;
        body += chunk(id, payload);
    };
    if (s.aifc) add("FVER", Bytes("\xA2\x80\x51\x40", 4));
    if (s.extraChunks) add("NAME", "Title");
    if (s.commAfterSound) {
        add("SSND", ssnd);
        add("COMM", comm);
    } else {
        add("COMM", comm);
        add("SSND", ssnd);
    }
    if (s.extraChunks) add("ANNO", "odd");
    f.bytes = chunk("FORM", body);
    f.sizeWords.push_back(4);
    return f;
}

std::vector<AiffFixture> fixtures()
{
    static const Layout kLayouts[] = {
        {"16-bit stereo AIFF", false, "", 2, 16, 44100, 2500, 0, false, true},
        {"8-bit mono AIFF, sound before the record", false, "", 1, 8, 22050, 1500, 0, true, false},
        {"24-bit stereo AIFF with a data offset", false, "", 2, 24, 96000, 1100, 12, false, true},
        {"16-bit mono AIFF-C NONE", true, "NONE", 1, 16, 48000, 2100, 0, false, false},
        {"24-bit stereo AIFF-C sowt", true, "sowt", 2, 24, 44100, 1030, 4, false, true},
    };
    std::vector<AiffFixture> out;
    for (const Layout& s : kLayouts) out.push_back(build(s));
    return out;
}

// Rates a damaged or crafted file holds: 0, negative 0, denormals (no
// integer bit), infinities, NaNs, just under 1 Hz and at 2^32 Hz, the
// largest exponent below them, negative rates, a random one.
Bytes interestingRate(std::mt19937& rng)
{
    const uint64_t top = uint64_t(1) << 63;
    const Bytes kRates[] = {
        extended(0, 0),
        extended(0x8000, 0),
        extended(0, 1),
        extended(0, top - 1),
        extended(0x3FFF, 0), // exponent of 1, no integer bit
        extended(0x7FFF, top),
        extended(0xFFFF, top),
        extended(0x7FFF, top | 1),
        extended(0x7FFF, 0xFFFFFFFFFFFFFFFFull),
        extended(0x7FFF, 0),
        extended(16382, top), // 0.5 Hz
        extended(16383, top), // 1 Hz
        extended(16383 + 31, 0xFFFFFFFFFFFFFFFFull), // just under 2^32, rounds to it
        extended(16383 + 32, top),                   // 2^32
        extended(16383 + 31, top),
        extended(16383 + 64, top),
        extended(0x8000 | (16383 + 15), top), // -32768 Hz
        rate(1),
        rate(8000),
        extended(uint32_t(rng()) & 0xFFFF, (uint64_t(rng()) << 32) | rng()),
    };
    return kRates[rng() % std::size(kRates)];
}

uint16_t interesting16(std::mt19937& rng)
{
    static constexpr uint16_t kValues[] = {0, 1, 2, 3, 4, 6, 7, 8, 9, 12, 15, 16, 17, 23, 24, 25, 32, 255, 256,
                                           0x7FFF, 0x8000, 0xFFFF};
    return kValues[rng() % std::size(kValues)];
}

void mutate(const AiffFixture& f, Bytes& b, std::mt19937& rng)
{
    // A change made first (of two) may have cut the file before the places.
    if (b.size() < f.bytes.size()) {
        mutateAnywhere(b, rng);
        return;
    }
    switch (rng() % 10) {
    case 0:
    case 1: mutateAnywhere(b, rng); break;
    case 2:
    case 3: changeWord(b, f.sizeWords[rng() % f.sizeWords.size()], true, rng); break;
    case 4: { // channels or bits
        const uint16_t v = interesting16(rng);
        const size_t at = f.comm + (rng() % 2 ? 0 : 6);
        b[at] = char(v >> 8);
        b[at + 1] = char(v);
        break;
    }
    case 5: changeWord(b, f.comm + 2, true, rng); break; // frames
    case 6: b.replace(f.comm + 8, 10, interestingRate(rng)); break;
    case 7: changeWord(b, f.ssnd + (rng() % 3 ? 0 : 4), true, rng); break; // offset or block size
    case 8: { // a chunk, the form or the compression renamed
        static const char* const kIds[] = {"COMM", "SSND", "FORM", "AIFF", "AIFC", "NONE", "sowt", "ima4", "\0\0\0\0"};
        size_t at = f.sizeWords[rng() % f.sizeWords.size()] - 4;
        const uint32_t where = rng() % 4;
        if (where == 0) at = 8; // the form type
        if (where == 1 && f.compressed) at = f.comm + 18;
        std::memcpy(&b[at], kIds[rng() % std::size(kIds)], 4);
        break;
    }
    default:
        mutate(f, b, rng);
        mutate(f, b, rng);
        break;
    }
}

// Reads one block into buffers of exactly a block (so that AddressSanitizer
// sees a write past them), checks the samples and the zeroed rest, and
// appends channel 0 and 1 to `kept` when given.
uint32_t readChecked(AIFFAudioStream& in, std::vector<float>* kept)
{
    std::vector<float> left(AIFFAudioStream::kBlockFrames, 77.0f), right(AIFFAudioStream::kBlockFrames, 77.0f);
    const uint32_t n = in.readBlock(left.data(), right.data());
    EXPECT_LE(n, AIFFAudioStream::kBlockFrames);
    for (uint32_t i = 0; i < AIFFAudioStream::kBlockFrames; ++i) {
        if (i < n) {
            EXPECT_TRUE(std::isfinite(left[i]) && std::fabs(left[i]) <= 1.0f) << "frame " << i << ": " << left[i];
            EXPECT_TRUE(std::isfinite(right[i]) && std::fabs(right[i]) <= 1.0f) << "frame " << i << ": " << right[i];
            if (kept) {
                kept->push_back(left[i]);
                kept->push_back(right[i]);
            }
        } else {
            EXPECT_EQ(left[i], 0.0f) << "the rest of the block, frame " << i;
            EXPECT_EQ(right[i], 0.0f) << "the rest of the block, frame " << i;
        }
        if (testing::Test::HasFailure()) break;
    }
    return n;
}

bool exercise(const Bytes& bytes, TestSupport::TempDir& dir, std::mt19937& rng)
{
    dumpForHunt(bytes);
    const std::string path = dir.write("t.aif", bytes).string();
    AIFFAudioStream in;
    if (!in.open(Hcy::GP::W(path).c_str())) {
        EXPECT_EQ(in.getSampleRate(), 0u);
        EXPECT_EQ(in.getTotalFrames(), 0u);
        return false;
    }
    EXPECT_GE(in.getSampleRate(), 1u);
    EXPECT_TRUE(in.channels() == 1 || in.channels() == 2);
    EXPECT_TRUE(in.bitsPerSample() == 8 || in.bitsPerSample() == 16 || in.bitsPerSample() == 24);
    const uint32_t total = in.getTotalFrames();
    EXPECT_LE(uint64_t(total) * in.channels() * (in.bitsPerSample() / 8), bytes.size()) << "frames the file cannot hold";
    const uint32_t blocks = in.getBlockCount();
    EXPECT_EQ(blocks, (uint64_t(total) + AIFFAudioStream::kBlockFrames - 1) / AIFFAudioStream::kBlockFrames);
    if (testing::Test::HasFailure()) return true;

    std::vector<float> straight;
    uint64_t frames = 0;
    for (uint32_t call = 0;; ++call) {
        if (call > blocks + 1) {
            ADD_FAILURE() << "no end after " << call << " blocks";
            return true;
        }
        const uint32_t n = readChecked(in, &straight);
        if (testing::Test::HasFailure()) return true;
        if (n == 0) break;
        frames += n;
    }
    EXPECT_EQ(frames, total) << "an AIFF file reads exactly its frames";

    for (uint32_t block : StreamMutation::seekPositions(blocks, rng)) {
        in.seekToBlock(block);
        std::vector<float> got;
        const uint32_t n = readChecked(in, &got);
        if (block >= blocks) {
            EXPECT_EQ(n, 0u) << "past the end at block " << block;
            continue;
        }
        const uint64_t first = uint64_t(block) * AIFFAudioStream::kBlockFrames;
        EXPECT_EQ(n, std::min<uint64_t>(AIFFAudioStream::kBlockFrames, total - first)) << "at block " << block;
        for (size_t i = 0; i < got.size() && !testing::Test::HasFailure(); ++i)
            EXPECT_EQ(got[i], straight[2 * first + i]) << "block " << block << " value " << i;
    }
    return true;
}

TEST(AIFFAudioStreamMutationTest, DamagedFilesAreRefusedOrReadToSound)
{
    const uint32_t seed = DecoderMutation::seed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    TestSupport::TempDir dir{TestSupport::TempDir::inMemory};
    const std::vector<AiffFixture> files = fixtures();
    for (const AiffFixture& f : files) {
        AIFFAudioStream in;
        ASSERT_TRUE(in.open(Hcy::GP::W(dir.write("clean.aif", f.bytes).string()).c_str())) << f.name;
        ASSERT_EQ(in.getTotalFrames(), f.frames) << f.name;
    }

    std::mt19937 rng(seed);
    runSeries(files, rng, count(kMutations), 5, 10, mutate,
              [&](const Bytes& bytes, int32_t) { return exercise(bytes, dir, rng); });
}

} // namespace
