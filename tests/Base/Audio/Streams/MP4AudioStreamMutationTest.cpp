// Damaged and crafted M4A files, made by libavcodec's AAC encoder and
// libavformat's muxer, against the MP4 stream the decks read (libavformat
// and libavcodec under our packet, seek and resample handling): cuts,
// flips, dropped and inserted bytes, and the size of any atom of the index
// or a word at the head of its payload (versions, entry counts, sample
// sizes, chunk offsets, the time scale) changed. A file either is refused
// by open() or reads blocks of finite samples within the decoders' bound,
// never more than a block and never outside the caller's two buffers
// (scripts/test runs this file under AddressSanitizer and
// UndefinedBehaviorSanitizer), reaches its end within a bounded number of
// reads, and survives seeks anywhere.

#include "Base/Audio/Streams/MP4AudioStream.h"

#include "Base/Audio/Streams/MediaDecoders.h"
#include "libs/gp/String.h"
#include "libs/media/SampleBound.h"
#include "tests/Base/Audio/Streams/StreamMutation.h"
#include "tests/libs/media/DecoderMutation.h"
#include "tests/support/EncodedAudio.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

using namespace DecoderMutation;

namespace {

constexpr int32_t kMutations = 1200;

struct Mp4Fixture {
    const char* name = "";
    Bytes bytes;
    std::vector<size_t> atoms; // offsets of the atom headers
};

Bytes readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The atoms from `from` to `end`, and those inside the containers of the
// index.
void walk(const Bytes& b, size_t from, size_t end, std::vector<size_t>& atoms)
{
    static const char* const kContainers[] = {"moov", "trak", "mdia", "minf", "stbl", "udta", "edts", "dinf"};
    for (size_t at = from; at + 8 <= end;) {
        const uint32_t size = word(b, at, true);
        if (size < 8 || at + size > end) return;
        atoms.push_back(at);
        for (const char* c : kContainers)
            if (!std::memcmp(&b[at + 4], c, 4)) walk(b, at + 8, at + size, atoms);
        at += size;
    }
}

std::vector<Mp4Fixture> fixtures(TestSupport::TempDir& dir)
{
    struct Made {
        const char* name;
        TestSupport::EncodedFile file;
    };
    std::vector<Made> made(2);
    made[0] = {"AAC stereo 44.1 kHz, index last", {}};
    made[0].file.frames = 20000;
    made[1] = {"AAC mono 22.05 kHz, index first", {}};
    made[1].file.channels = 1;
    made[1].file.rate = 22050;
    made[1].file.frames = 12000;
    made[1].file.bitrate = 64000;
    made[1].file.indexFirst = true;

    std::vector<Mp4Fixture> out;
    for (const Made& m : made) {
        const std::string path = (dir.path() / "fixture.m4a").string();
        EXPECT_TRUE(TestSupport::writeEncoded(path, m.file, TestSupport::tone(440.0, 0.5, m.file.rate)));
        Mp4Fixture f;
        f.name = m.name;
        f.bytes = readAll(path);
        walk(f.bytes, 0, f.bytes.size(), f.atoms);
        out.push_back(f);
    }
    return out;
}

void mutate(const Mp4Fixture& f, Bytes& b, std::mt19937& rng)
{
    if (b.size() < f.bytes.size()) {
        mutateAnywhere(b, rng);
        return;
    }
    const size_t atom = f.atoms[rng() % f.atoms.size()];
    switch (rng() % 6) {
    case 0:
    case 1: mutateAnywhere(b, rng); break;
    case 2: changeWord(b, atom, true, rng); break;
    case 3:
    case 4: { // a word at the head of the payload: version and flags, counts, first entries
        const size_t at = atom + 8 + 4 * (rng() % 8);
        if (at + 4 <= std::min<size_t>(b.size(), atom + word(f.bytes, atom, true))) changeWord(b, at, true, rng);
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
    MP4AudioStream in;
    if (!StreamMutation::openDamaged(in, bytes, dir, "t.m4a")) return false;
    EXPECT_GE(in.getSampleRate(), 1u);
    const uint32_t blockFrames = in.getBlockFrames();
    EXPECT_GE(blockFrames, 1u);
    if (testing::Test::HasFailure() || blockFrames == 0) return true;
    // The blocks the stream announced, or a generous bound on what the
    // file's bytes can hold when the announcement is damaged.
    StreamMutation::readToEndAndSeek(in, uint64_t(in.getBlockCount()) + 4 + uint64_t(bytes.size()) * 64 / blockFrames,
                                     Hcy::MEDIA::kSampleBound, rng);
    return true;
}

class MP4AudioStreamMutationTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(startMediaDecoders()); }
    void TearDown() override { stopMediaDecoders(); }
};

TEST_F(MP4AudioStreamMutationTest, DamagedFilesAreRefusedOrReadToSound)
{
    const uint32_t seed = DecoderMutation::seed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    TestSupport::TempDir dir{TestSupport::TempDir::inMemory};
    const std::vector<Mp4Fixture> files = fixtures(dir);
    for (const Mp4Fixture& f : files) {
        MP4AudioStream in;
        ASSERT_TRUE(in.open(Hcy::GP::W(dir.write("clean.m4a", f.bytes).string()).c_str())) << f.name;
        ASSERT_GE(f.atoms.size(), 10u) << f.name;
    }

    std::mt19937 rng(seed);
    runSeries(files, rng, count(kMutations), 5, 20, mutate,
              [&](const Bytes& bytes, int32_t) { return exercise(bytes, dir, rng); });
}

} // namespace
