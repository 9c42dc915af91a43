/*
 * Builds small AIFF and AIFF-C files byte by byte, writes them to a temporary directory and checks
 * what AIFFAudioStream makes of them. An Aiff value holds the header fields and the stored sample
 * bytes; bytes() nests them as chunks inside a FORM, and a test may then patch the result to
 * damage one field. The stream opens the written file, and AiffBlock pulls decoded samples out one
 * block at a time as separate left and right floats. Nothing ties the declared frame count to the
 * samples supplied, so each test must set both, and may make them disagree on purpose.
 */
#include "Base/Audio/Streams/AIFFAudioStream.h"

#include "libs/gp/String.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

// Only the low 16 bits of v are written, which lets putBe32 pass its halves and callers pass
// negative samples already cast to uint16_t.
void putBe16(std::string& out, uint32_t v)
{
    out += char((v >> 8) & 0xFF);
    out += char(v & 0xFF);
}

void putBe32(std::string& out, uint32_t v)
{
    putBe16(out, v >> 16);
    putBe16(out, v & 0xFFFF);
}

// The 80-bit IEEE 754 extended form of a positive value (0 for 0).
std::string extended(double value)
{
    // Ten zero bytes are the encoding of 0. Without the early return, frexp's exponent of 0 would
    // give a biased exponent of 16382 with an empty mantissa.
    std::string out(10, '\0');
    if (value == 0.0) return out;
    int exponent = 0;
    const double fraction = std::frexp(value, &exponent); // value = fraction x 2^exponent, fraction in [0.5, 1)
    // Scaling by 2^64 puts the fraction in [2^63, 2^64), so the explicit integer bit is set and
    // the value still fits 64 bits. A double has 53 significant bits, so nothing is lost.
    const uint64_t mantissa = uint64_t(std::ldexp(fraction, 64));
    // The format wants a significand in [1, 2), twice frexp's fraction, hence the exponent less
    // one. For 44100 frexp gives exponent 16, so the biased value is 16398 = 0x400E and the bytes
    // start 40 0E AC 44.
    const uint32_t biased = uint32_t(exponent - 1 + 16383);
    out[0] = char((biased >> 8) & 0x7F);
    out[1] = char(biased & 0xFF);
    for (int i = 0; i < 8; ++i) out[2 + i] = char((mantissa >> (56 - 8 * i)) & 0xFF);
    return out;
}

// A negative size declares the payload's real length; any other value is written as given,
// whatever the payload holds.
std::string aiffChunk(const std::string& id, const std::string& payload, int64_t size = -1)
{
    std::string out = id;
    putBe32(out, size < 0 ? uint32_t(payload.size()) : uint32_t(size));
    out += payload;
    // The pad byte keeps the next chunk on an even offset but is not counted in the declared size:
    // a 3-byte payload declares 3 and takes 12 bytes with its header.
    if (payload.size() & 1) out += '\0';
    return out;
}

struct Aiff {
    std::string form = "AIFF";
    uint32_t channels = 2;
    uint32_t frames = 0;
    uint32_t bits = 16;
    // Kept as the ten encoded bytes rather than a number, so a test can store patterns that
    // extended() cannot produce.
    std::string rate = extended(44100.0);
    std::string compression;     // AIFF-C only
    uint32_t ssndOffset = 0;
    std::string samples;         // as stored
    std::string before;          // chunks before COMM inside the form

    // Gives 18 bytes for plain AIFF (2 + 4 + 2 + 10). AIFF-C adds the four-byte compression code
    // and a six-byte name, 28 in all.
    std::string comm() const
    {
        std::string p;
        putBe16(p, channels);
        putBe32(p, frames);
        putBe16(p, bits);
        p += rate;
        if (form == "AIFC") {
            p += compression;
            p += char(4);
            p += "name"; // pascal string, with the pad to an even length
            p += '\0';
        }
        return p;
    }
    // The samples come last, so with an even sample length everything before them is header; the
    // test that cuts the file at every byte relies on this.
    std::string bytes() const
    {
        std::string ssnd;
        putBe32(ssnd, ssndOffset);
        putBe32(ssnd, 0);
        // The filler is non-zero, so a reader that ignored the offset would decode it as sound
        // instead of the expected sample.
        ssnd += std::string(ssndOffset, 'x');
        ssnd += samples;
        const std::string body = form + before + aiffChunk("COMM", comm()) + aiffChunk("SSND", ssnd);
        return aiffChunk("FORM", body);
    }
};

// Values are stored in the order given, so a stereo file takes them as left, right, left, right.
// The cast to int16_t first keeps the two's complement pattern: -32768 is stored as 80 00.
std::string be16Frames(std::initializer_list<int> values)
{
    std::string out;
    for (int v : values) putBe16(out, uint16_t(int16_t(v)));
    return out;
}

struct AiffBlock {
    std::vector<float> left = std::vector<float>(1024), right = std::vector<float>(1024);
    uint32_t readFrom(AudioStream& s)
    {
        // 55 lies far outside the range of decoded samples, so a 0 found after the last frame
        // shows that readBlock wrote silence there and did not just leave the buffer alone.
        std::fill(left.begin(), left.end(), 55.0f);
        std::fill(right.begin(), right.end(), 55.0f);
        return s.readBlock(left.data(), right.data());
    }
};

Hcy::GP::String aiffPath(const std::filesystem::path& p)
{
    // Returned by value: callers take c_str() of the temporary within the open() expression, which
    // keeps it alive until open() returns.
    return Hcy::GP::W(p.string());
}

} // namespace

TEST(AIFFAudioStream, ReadsBigEndianAiffAndReportsItsFormat)
{
    Aiff a;
    a.frames = 3;
    // Three left/right pairs covering both extremes. Samples are divided by 32768, so -32768
    // reaches exactly -1 while 32767 stays just below 1.
    a.samples = be16Frames({16384, -16384, 32767, -32768, 0, 1});
    TestSupport::TempDir dir;
    AIFFAudioStream in;
    EXPECT_EQ(in.getSampleRate(), 0u);
    EXPECT_EQ(in.getBitrate(), -1);
    ASSERT_TRUE(in.open(aiffPath(dir.write("a.aiff", a.bytes())).c_str()));
    EXPECT_EQ(Hcy::GP::String(in.getFormatName()), Hcy::GP::W("AIFF"));
    EXPECT_EQ(in.getSampleRate(), 44100u);
    EXPECT_EQ(in.getTotalFrames(), 3u);
    EXPECT_EQ(in.getBlockCount(), 1u);
    EXPECT_EQ(in.getBitrate(), 16 * 2 * 44100);
    AiffBlock block;
    ASSERT_EQ(block.readFrom(in), 3u);
    EXPECT_EQ(block.left[0], 0.5f);
    EXPECT_EQ(block.right[0], -0.5f);
    EXPECT_EQ(block.left[1], 32767.0f / 32768.0f);
    EXPECT_EQ(block.right[1], -1.0f);
    EXPECT_EQ(block.right[2], 1.0f / 32768.0f);
    // Index 3 is the first one past the three frames, and must be silence instead of the 55 filled
    // in before the read.
    EXPECT_EQ(block.left[3], 0.0f);
    EXPECT_EQ(block.readFrom(in), 0u);
    in.close();
    EXPECT_EQ(in.getSampleRate(), 0u);
    EXPECT_EQ(in.channels(), 0u);
    EXPECT_EQ(in.getTotalFrames(), 0u);
    EXPECT_EQ(block.readFrom(in), 0u);
}

TEST(AIFFAudioStream, AiffCNoneIsBigEndianSowtLittleEndianAndOtherCompressionsAreRefused)
{
    TestSupport::TempDir dir;
    Aiff a;
    a.form = "AIFC";
    a.channels = 1;
    a.frames = 2;
    a.compression = "NONE";
    a.samples = be16Frames({8192, -8192});
    AIFFAudioStream in;
    ASSERT_TRUE(in.open(aiffPath(dir.write("none.aifc", a.bytes())).c_str()));
    EXPECT_FALSE(in.isLittleEndian());
    AiffBlock block;
    ASSERT_EQ(block.readFrom(in), 2u);
    EXPECT_EQ(block.left[0], 0.25f);
    EXPECT_EQ(block.right[0], 0.25f); // mono on both
    EXPECT_EQ(block.left[1], -0.25f);

    a.compression = "sowt";
    a.samples = std::string("\x00\x20\x00\xE0", 4); // 0x2000, 0xE000 little-endian
    // The same stream is opened again without a close() between, so open() has to replace the byte
    // order and read position left by the previous file.
    ASSERT_TRUE(in.open(aiffPath(dir.write("sowt.aifc", a.bytes())).c_str()));
    EXPECT_TRUE(in.isLittleEndian());
    ASSERT_EQ(block.readFrom(in), 2u);
    EXPECT_EQ(block.left[0], 0.25f);
    EXPECT_EQ(block.left[1], -0.25f);

    for (const char* other : {"ima4", "ulaw", "fl32"}) {
        SCOPED_TRACE(other);
        a.compression = other;
        EXPECT_FALSE(in.open(aiffPath(dir.write("other.aifc", a.bytes())).c_str()));
    }
}

TEST(AIFFAudioStream, ReadsEachDepthAndHonoursTheSoundDataOffset)
{
    TestSupport::TempDir dir;
    struct Case {
        uint32_t bits;
        std::string sample;
        float expected;
    };
    // Samples are signed at each depth and scaled by 2^(bits - 1): the byte C0 is -64, and -64 /
    // 128 = -0.5; FF FF FF is -1, giving -1 / 8388608.
    const Case cases[] = {
        {8, std::string("\xC0", 1), -0.5f},
        {8, std::string("\x7F", 1), 127.0f / 128.0f},
        {16, std::string("\x40\x00", 2), 0.5f},
        {24, std::string("\x40\x00\x00", 3), 0.5f},
        {24, std::string("\xFF\xFF\xFF", 3), -1.0f / 8388608.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bits);
        Aiff a;
        a.channels = 1;
        a.frames = 1;
        a.bits = c.bits;
        // Six filler bytes now sit between the SSND header and the sample, and the reader must
        // step over them.
        a.ssndOffset = 6;
        a.samples = c.sample;
        AIFFAudioStream in;
        ASSERT_TRUE(in.open(aiffPath(dir.write("depth.aif", a.bytes())).c_str()));
        AiffBlock block;
        ASSERT_EQ(block.readFrom(in), 1u);
        EXPECT_EQ(block.left[0], c.expected);
        EXPECT_EQ(block.right[0], c.expected);
    }
}

TEST(AIFFAudioStream, SampleRatesAreTheTruncatedExtendedValue)
{
    TestSupport::TempDir dir;
    const struct {
        std::string rate;
        uint32_t expected;
    } cases[] = {
        {extended(44100.0), 44100},
        {extended(22050.9), 22050},
        {extended(96000.0), 96000},
        {extended(1.0), 1},
        {extended(4294967295.0), 4294967295u},
        // Integer bit clear: read by its value, 22050.
        {std::string("\x40\x0E\x56\x22\0\0\0\0\0\0", 10), 22050},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        Aiff a;
        a.frames = 1;
        a.samples = be16Frames({1, 2});
        a.rate = c.rate;
        AIFFAudioStream in;
        ASSERT_TRUE(in.open(aiffPath(dir.write("r.aif", a.bytes())).c_str()));
        EXPECT_EQ(in.getSampleRate(), c.expected);
    }
}

TEST(AIFFAudioStream, RefusesHeadersItCannotTrust)
{
    TestSupport::TempDir dir;
    // Every case starts from a fresh well-formed stereo file and spoils one thing, so a refusal
    // can be put down to that one change.
    auto base = [] {
        Aiff a;
        a.frames = 2;
        a.samples = be16Frames({1, 2, 3, 4});
        return a;
    };
    struct Case {
        const char* what;
        std::string bytes;
    };
    std::vector<Case> cases;
    Aiff a = base();
    a.channels = 3;
    cases.push_back({"three channels", a.bytes()});
    a = base();
    a.channels = 0;
    cases.push_back({"no channels", a.bytes()});
    a = base();
    a.bits = 12;
    cases.push_back({"12 bits", a.bytes()});
    a = base();
    a.bits = 32;
    cases.push_back({"32 bits", a.bytes()});
    a = base();
    a.rate = extended(0.0);
    cases.push_back({"rate 0", a.bytes()});
    a = base();
    // 2^32 is one more than the largest rate a uint32_t holds, which the sample rate test above
    // expects to be accepted.
    a.rate = extended(4294967296.0);
    cases.push_back({"rate of 33 bits", a.bytes()});
    // Rates no integer conversion may be asked for: infinite, not a number,
    // beyond 64 bits, below 1 Hz (truncated to 0) or negative.
    const struct {
        const char* what;
        // Raw bytes serve where extended() cannot: it masks the sign bit off and encodes finite
        // values in normalised form. The explicit length of 10 is needed because the literals
        // contain zero bytes, which would otherwise end the string.
        std::string rate;
    } rates[] = {
        {"rate +infinity", std::string("\x7F\xFF\x80\0\0\0\0\0\0\0", 10)},
        {"rate -infinity", std::string("\xFF\xFF\x80\0\0\0\0\0\0\0", 10)},
        {"rate of an extended NaN pattern", std::string("\x7F\xFF\xC0\0\0\0\0\0\0\0", 10)},
        {"rate NaN", std::string("\x7F\xFF\0\0\0\0\0\0\0\0", 10)},
        {"rate beyond a double", std::string("\x43\xFF\x80\0\0\0\0\0\0\0", 10)},
        {"rate 1e19", extended(1e19)},
        {"rate 0.5", extended(0.5)},
        {"rate 0.9999", extended(0.9999)},
        {"rate -44100", std::string("\xC0\x0E\xAC\x44\0\0\0\0\0\0", 10)},
        {"rate -0", std::string("\x80\0\0\0\0\0\0\0\0\0", 10)},
        {"rate of an extended denormal", std::string("\0\0\x7F\xFF\0\0\0\0\0\0", 10)},
    };
    for (const auto& r : rates) {
        a = base();
        a.rate = r.rate;
        cases.push_back({r.what, a.bytes()});
    }
    a = base();
    a.frames = 0;
    cases.push_back({"no frames", a.bytes()});
    a = base();
    // The product is 2^32, which would wrap to 0 in 32-bit arithmetic and look like an empty sound
    // chunk.
    a.frames = 0x40000000; // x 4 bytes = 4 GiB
    cases.push_back({"sound data of 4 GiB", a.bytes()});
    a = base();
    a.ssndOffset = 0;
    {
        std::string bytes = a.bytes();
        // The SSND offset pointing beyond its chunk.
        const size_t at = bytes.find("SSND") + 8;
        // Eight bytes past the start of "SSND" skip its id and size and land on the top byte of
        // the offset, which becomes 0x7F000000.
        bytes[at] = char(0x7F);
        cases.push_back({"offset beyond the chunk", bytes});
    }
    {
        std::string bytes = base().bytes();
        bytes[4] = char(0x80); // FORM size with the top bit set
        cases.push_back({"form size with the top bit", bytes});
    }
    {
        std::string bytes = base().bytes();
        const size_t at = bytes.find("COMM") + 4;
        // Declares 16 bytes, two short of the 18 that the plain fields need, so the rate would be
        // cut off.
        bytes.replace(at, 4, std::string("\0\0\0\x10", 4));
        cases.push_back({"COMM too short", bytes});
    }
    {
        Aiff c = base();
        c.form = "AIFC";
        c.compression = "NONE";
        std::string bytes = c.bytes();
        const size_t at = bytes.find("COMM") + 4;
        // 0x12 is 18: enough for the plain AIFF fields, but it ends just before the compression
        // code that an AIFC form needs.
        bytes.replace(at, 4, std::string("\0\0\0\x12", 4));
        cases.push_back({"AIFF-C COMM without its compression", bytes});
    }
    {
        std::string bytes = base().bytes();
        const size_t at = bytes.find("COMM") + 4;
        bytes.replace(at, 4, std::string("\xFF\xFF\xFF\x00", 4));
        cases.push_back({"COMM beyond the file hides the sound data", bytes});
    }
    {
        // The largest size: rounded up to even in 32 bits it became 0, and
        // the walk went on right after the header as if the chunk were
        // empty.
        Aiff c = base();
        // Only a header, with no payload behind it: a reader that took the chunk for empty would
        // go on to find a valid COMM and SSND and open the file.
        c.before = std::string("JUNK\xFF\xFF\xFF\xFF", 8);
        cases.push_back({"a chunk of 0xFFFFFFFF bytes hides the rest of the form", c.bytes()});
    }
    cases.push_back({"not a FORM", "RIFF" + base().bytes().substr(4)});
    {
        std::string bytes = base().bytes();
        bytes.replace(8, 4, "8SVX");
        cases.push_back({"another form type", bytes});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AIFFAudioStream in;
        EXPECT_FALSE(in.open(aiffPath(dir.write("bad.aif", c.bytes)).c_str()));
        // A refused open must leave the stream looking like one that was never opened, with no
        // rate and nothing to read.
        EXPECT_EQ(in.getSampleRate(), 0u);
        AiffBlock block;
        EXPECT_EQ(block.readFrom(in), 0u);
    }
}

TEST(AIFFAudioStream, FindsTheFormAfterOtherChunksAndSkipsChunksInsideIt)
{
    Aiff a;
    a.frames = 1;
    a.samples = be16Frames({16384, 8192});
    a.before = aiffChunk("NAME", "odd"); // 3 bytes and a pad
    // Both skipped chunks have odd sizes, 5 and 3, so forgetting either pad byte would put the
    // search one byte off the next chunk id.
    const std::string bytes = aiffChunk("JUNK", "12345") + a.bytes();
    TestSupport::TempDir dir;
    AIFFAudioStream in;
    ASSERT_TRUE(in.open(aiffPath(dir.write("later.aif", bytes)).c_str()));
    AiffBlock block;
    ASSERT_EQ(block.readFrom(in), 1u);
    EXPECT_EQ(block.right[0], 0.25f);
}

TEST(AIFFAudioStream, HeadersCutAtEveryByteAndShortSoundData)
{
    Aiff a;
    a.frames = 30;
    std::string samples;
    for (int i = 0; i < 30; ++i) putBe16(samples, uint16_t(i)), putBe16(samples, uint16_t(-i));
    a.samples = samples;
    const std::string full = a.bytes();
    // 54 bytes: 12 for the FORM header and type, 26 for COMM, and 16 for the SSND chunk header
    // with its offset and block size.
    const size_t header = full.size() - samples.size();
    TestSupport::TempDir dir;
    for (size_t cut = 0; cut < full.size(); ++cut) {
        SCOPED_TRACE(cut);
        AIFFAudioStream in;
        const bool opened = in.open(aiffPath(dir.write("cut.aif", full.substr(0, cut))).c_str());
        if (cut < header) {
            EXPECT_FALSE(opened);
            continue;
        }
        ASSERT_TRUE(opened);
        // Only whole 4-byte frames count: a cut 7 bytes into the samples leaves one frame. A cut
        // exactly at the end of the header still opens, with 0 frames, although a declared count
        // of 0 is refused.
        const uint32_t frames = uint32_t(cut - header) / 4;
        EXPECT_EQ(in.getTotalFrames(), frames);
        AiffBlock block;
        ASSERT_EQ(block.readFrom(in), frames);
        for (uint32_t i = frames; i < 1024; ++i) ASSERT_EQ(block.left[i], 0.0f);
    }
}

TEST(AIFFAudioStream, SeeksByBlock)
{
    Aiff a;
    a.channels = 1;
    a.bits = 24;
    a.frames = 2500;
    std::string samples;
    // The frame index fills the upper two bytes of each 24-bit sample, so frame i decodes to i x
    // 256 / 8388608 and any sample read back tells which frame it came from.
    for (uint32_t i = 0; i < 2500; ++i) {
        samples += char((i >> 8) & 0xFF);
        samples += char(i & 0xFF);
        samples += '\0';
    }
    a.samples = samples;
    TestSupport::TempDir dir;
    AIFFAudioStream in;
    ASSERT_TRUE(in.open(aiffPath(dir.write("seek.aif", a.bytes())).c_str()));
    EXPECT_EQ(in.getBlockCount(), 3u);
    // 2500 frames make blocks of 1024, 1024 and 452, so block 2 starts at frame 2048 and is the
    // short one.
    in.seekToBlock(2);
    EXPECT_EQ(in.getCurrentBlock(), 2u);
    AiffBlock block;
    ASSERT_EQ(block.readFrom(in), 452u);
    EXPECT_EQ(block.left[0], float(2048 * 256) / 8388608.0f);
    // Goes backwards after the short last block. Index 3 of block 1 is frame 1027, and the read
    // leaves the current block at 2.
    in.seekToBlock(1);
    ASSERT_EQ(block.readFrom(in), 1024u);
    EXPECT_EQ(block.left[3], float(1027 * 256) / 8388608.0f);
    EXPECT_EQ(in.getCurrentBlock(), 2u);
}
