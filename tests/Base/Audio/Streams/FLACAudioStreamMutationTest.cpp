// Damaged and crafted FLAC files, made by libFLAC's encoder, against the
// FLAC stream the decks read (libFLAC under our callbacks, seek and frame
// handling): cuts, flips, dropped and inserted bytes, STREAMINFO's block
// sizes, frame sizes, rate, channels, depth and total changed, the metadata
// block headers' sizes and types changed. A file either is refused by
// open() or reads blocks of samples within full scale, never more than a
// block and never outside the caller's two buffers (scripts/test runs this
// file under AddressSanitizer and UndefinedBehaviorSanitizer), reaches its
// end within a bounded number of reads, and survives seeks anywhere.

#include "Base/Audio/Streams/FLACAudioStream.h"

#include "libs/gp/String.h"
#include "tests/Base/Audio/Streams/StreamMutation.h"
#include "tests/libs/media/DecoderMutation.h"
#include "tests/support/EncodedAudio.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

using namespace DecoderMutation;

namespace {

constexpr int32_t kMutations = 3000;

struct FlacFixture {
    const char* name = "";
    Bytes bytes;
    std::vector<size_t> blockHeaders; // offsets of the metadata block headers
};

Bytes readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<FlacFixture> fixtures(TestSupport::TempDir& dir)
{
    struct Made {
        const char* name;
        TestSupport::FlacFile file;
    };
    std::vector<Made> made(4);
    made[0] = {"16-bit stereo, seek table", {}};
    made[0].file.frames = 5000;
    made[0].file.blockSize = 1152;
    made[0].file.seekPointEvery = 1000;
    made[1] = {"8-bit mono", {}};
    made[1].file.channels = 1;
    made[1].file.bits = 8;
    made[1].file.rate = 22050;
    made[1].file.frames = 3000;
    made[1].file.blockSize = 576;
    made[2] = {"24-bit stereo", {}};
    made[2].file.bits = 24;
    made[2].file.rate = 96000;
    made[2].file.frames = 2000;
    made[2].file.blockSize = 256;
    made[3] = {"16-bit six channels", {}};
    made[3].file.channels = 6;
    made[3].file.frames = 1500;
    made[3].file.blockSize = 1024;

    std::vector<FlacFixture> out;
    for (const Made& m : made) {
        const std::string path = (dir.path() / "fixture.flac").string();
        const uint32_t bits = m.file.bits;
        EXPECT_TRUE(TestSupport::writeFlac(path, m.file, [bits](uint64_t i, uint32_t c) {
            const double full = double((int64_t(1) << (bits - 1)) - 1);
            return int32_t(full * 0.8 * std::sin(0.013 * double(i) * double(c + 1)));
        }));
        FlacFixture f;
        f.name = m.name;
        f.bytes = readAll(path);
        for (size_t at = 4; at + 4 <= f.bytes.size();) {
            f.blockHeaders.push_back(at);
            const bool last = uint8_t(f.bytes[at]) & 0x80;
            at += 4 + ((size_t(uint8_t(f.bytes[at + 1])) << 16) | (size_t(uint8_t(f.bytes[at + 2])) << 8) |
                       uint8_t(f.bytes[at + 3]));
            if (last) break;
        }
        out.push_back(f);
    }
    return out;
}

void mutate(const FlacFixture& f, Bytes& b, std::mt19937& rng)
{
    if (b.size() < f.bytes.size()) {
        mutateAnywhere(b, rng);
        return;
    }
    constexpr size_t kInfo = 8; // STREAMINFO's payload
    switch (rng() % 9) {
    case 0:
    case 1:
    case 2: mutateAnywhere(b, rng); break;
    case 3: { // minimum or maximum block size
        static constexpr uint16_t kValues[] = {0, 1, 2, 15, 16, 17, 192, 256, 576, 1024, 4096, 4608, 16384, 65535};
        const uint16_t v = kValues[rng() % std::size(kValues)];
        const size_t at = kInfo + (rng() % 2 ? 0 : 2);
        b[at] = char(v >> 8);
        b[at + 1] = char(v);
        break;
    }
    case 4: // frame sizes, rate, channels, depth or the total: the words after the block sizes
        changeWord(b, kInfo + 4 + rng() % 11, true, rng);
        break;
    case 5: { // rate, channels and depth as a whole: bytes 10-12 of STREAMINFO
        b[kInfo + 10 + rng() % 3] = char(rng());
        break;
    }
    case 6: { // a metadata block header's type, last flag or size
        const size_t at = f.blockHeaders[rng() % f.blockHeaders.size()];
        if (rng() % 2) b[at] = char(rng());
        else changeWord(b, at, true, rng);
        break;
    }
    case 7: { // the total samples: 36 bits from byte 13's low half
        b[kInfo + 13] = char((uint8_t(b[kInfo + 13]) & 0xF0) | (rng() & 0x0F));
        for (size_t i = 14; i < 18; ++i) b[kInfo + i] = char(rng() % 3 == 0 ? 0xFF : rng() % 2 ? 0 : rng());
        break;
    }
    default:
        mutate(f, b, rng);
        mutate(f, b, rng);
        break;
    }
}

bool exercise(const Bytes& bytes, TestSupport::TempDir& dir, std::mt19937& rng)
{
    FLACAudioStream in;
    if (!StreamMutation::openDamaged(in, bytes, dir, "t.flac")) return false;
    EXPECT_GE(in.getSampleRate(), 1u);
    const uint32_t blockFrames = in.getBlockFrames();
    EXPECT_GE(blockFrames, 1u);
    if (testing::Test::HasFailure() || blockFrames == 0) return true;
    // A frame of a few bytes may stand for 65535 frames of sound.
    StreamMutation::readToEndAndSeek(in, uint64_t(in.getBlockCount()) + 4 + uint64_t(bytes.size()) * 65536 / blockFrames,
                                     1.0f, rng);
    return true;
}

TEST(FLACAudioStreamMutationTest, DamagedFilesAreRefusedOrReadToSound)
{
    const uint32_t seed = DecoderMutation::seed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    TestSupport::TempDir dir{TestSupport::TempDir::inMemory};
    const std::vector<FlacFixture> files = fixtures(dir);
    for (const FlacFixture& f : files) {
        FLACAudioStream in;
        ASSERT_TRUE(in.open(Hcy::GP::W(dir.write("clean.flac", f.bytes).string()).c_str())) << f.name;
        ASSERT_GE(f.blockHeaders.size(), 1u) << f.name;
    }

    std::mt19937 rng(seed);
    runSeries(files, rng, count(kMutations), 5, 20, mutate,
              [&](const Bytes& bytes, int32_t) { return exercise(bytes, dir, rng); });
}

} // namespace
