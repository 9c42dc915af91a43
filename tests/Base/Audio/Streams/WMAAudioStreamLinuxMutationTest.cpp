// Damaged and crafted WMA files, made by libavcodec's WMA version 2 encoder
// and libavformat's ASF muxer, against the WMA stream the decks read (our
// own read of the ASF header's file properties, then libavformat and
// libavcodec under our packet, seek and resample handling): cuts, flips,
// dropped and inserted bytes, and the size of any object of the header or
// the file, a byte of its GUID, a word at the head of its payload (the
// header's object count, durations, flags, the packet sizes and the
// stream's format), the data object's packet count and the words at the
// head of its packets changed. A file either is refused by open() or reads
// blocks of finite samples within the decoders' bound, never more than a
// block and never outside the caller's two buffers (scripts/test runs this
// file under AddressSanitizer and UndefinedBehaviorSanitizer), reaches its
// end within a bounded number of reads, and survives seeks anywhere.

#include "Base/Audio/Streams/WMAAudioStreamLinux.h"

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
#include <random>
#include <string>
#include <vector>

using namespace DecoderMutation;

namespace {

constexpr int32_t kMutations = 1500;

// GUIDs as stored: the objects whose children the walk visits, and the
// data object, whose packets follow its 50-byte head.
const char kHeaderGuid[] = "\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C";
const char kHeaderExtensionGuid[] = "\xB5\x03\xBF\x5F\x2E\xA9\xCF\x11\x8E\xE3\x00\xC0\x0C\x20\x53\x65";
const char kDataGuid[] = "\x36\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C";
const char kFilePropertiesGuid[] = "\xA1\xDC\xAB\x8C\x47\xA9\xCF\x11\x8E\xE4\x00\xC0\x0C\x20\x53\x65";

struct WmaFixture {
    const char* name = "";
    Bytes bytes;
    std::vector<size_t> objects; // offsets of the object headers
    std::vector<size_t> packets; // offsets of the data packets
};

uint64_t word64(const Bytes& b, size_t at)
{
    return uint64_t(word(b, at, false)) | uint64_t(word(b, at + 4, false)) << 32;
}

bool isGuid(const Bytes& b, size_t at, const char* guid)
{
    return at + 16 <= b.size() && std::memcmp(&b[at], guid, 16) == 0;
}

// The objects from `from` to `end`, those inside the header and its
// extension, and the packets of the data object.
void walk(const Bytes& b, size_t from, size_t end, WmaFixture& f)
{
    for (size_t at = from; at + 24 <= end;) {
        const uint64_t size = word64(b, at + 16);
        if (size < 24 || size > end - at) return;
        f.objects.push_back(at);
        if (isGuid(b, at, kHeaderGuid)) walk(b, at + 30, at + size, f);
        if (isGuid(b, at, kHeaderExtensionGuid)) walk(b, at + 46, at + size, f);
        if (isGuid(b, at, kDataGuid)) {
            // Fixed-size packets: the file properties' minimum packet size.
            uint32_t packetSize = 0;
            for (size_t o : f.objects)
                if (isGuid(b, o, kFilePropertiesGuid)) packetSize = word(b, o + 92, false);
            for (size_t p = at + 50; packetSize && p + packetSize <= at + size; p += packetSize) f.packets.push_back(p);
        }
        at += size_t(size);
    }
}

std::vector<WmaFixture> fixtures(TestSupport::TempDir& dir)
{
    struct Made {
        const char* name;
        TestSupport::EncodedFile file;
    };
    std::vector<Made> made(2);
    made[0] = {"WMA 2 stereo 44.1 kHz, titled", {}};
    made[0].file.format = "asf";
    made[0].file.codec = "wmav2";
    made[0].file.frames = 44100;
    made[0].file.title = "Tone";
    made[1] = {"WMA 2 mono 22.05 kHz", {}};
    made[1].file.format = "asf";
    made[1].file.codec = "wmav2";
    made[1].file.channels = 1;
    made[1].file.rate = 22050;
    made[1].file.frames = 44100;
    made[1].file.bitrate = 32000;

    std::vector<WmaFixture> out;
    for (const Made& m : made) {
        const std::string path = (dir.path() / "fixture.wma").string();
        EXPECT_TRUE(TestSupport::writeEncoded(path, m.file, TestSupport::tone(440.0, 0.5, m.file.rate)));
        WmaFixture f;
        f.name = m.name;
        f.bytes = TestSupport::TempDir::read(path);
        walk(f.bytes, 0, f.bytes.size(), f);
        out.push_back(f);
    }
    return out;
}

// A 64-bit size: its low word changed, or its high word set.
void changeSize(Bytes& b, size_t at, std::mt19937& rng)
{
    if (rng() % 4 == 0) setWord(b, at + 4, rng() % 2 ? 0xFFFFFFFFu : 1u, false);
    else changeWord(b, at, false, rng);
}

void mutate(const WmaFixture& f, Bytes& b, std::mt19937& rng)
{
    if (b.size() < f.bytes.size()) {
        mutateAnywhere(b, rng);
        return;
    }
    const size_t object = f.objects[rng() % f.objects.size()];
    const uint64_t objectSize = word64(f.bytes, object + 16);
    switch (rng() % 8) {
    case 0: mutateAnywhere(b, rng); break;
    case 1: changeSize(b, object + 16, rng); break;
    case 2: b[object + rng() % 16] ^= char(1 << (rng() % 8)); break; // the GUID
    case 3:
    case 4: { // a word at the head of the payload: counts, sizes, durations, flags, formats
        const size_t at = object + 24 + 2 * (rng() % 48);
        if (at + 4 <= object + objectSize) changeWord(b, at, false, rng);
        break;
    }
    case 5: // the packet sizes of the file properties, the data object's packet count
        for (size_t o : f.objects) {
            if (isGuid(f.bytes, o, kFilePropertiesGuid)) changeWord(b, o + (rng() % 2 ? 92 : 96), false, rng);
            if (isGuid(f.bytes, o, kDataGuid) && rng() % 2) changeSize(b, o + 40, rng);
        }
        break;
    case 6: // the head of a packet: flags, lengths, padding, send time, payload headers
        if (!f.packets.empty()) {
            const size_t packet = f.packets[rng() % f.packets.size()];
            if (rng() % 2) b[packet + rng() % 24] = char(rng());
            else changeWord(b, packet + rng() % 20, false, rng);
        }
        break;
    default:
        mutate(f, b, rng);
        mutate(f, b, rng);
        break;
    }
}

bool exercise(const Bytes& bytes, TestSupport::TempDir& dir, std::mt19937& rng)
{
    WMAAudioStreamLinux in;
    if (!StreamMutation::openDamaged(in, bytes, dir, "t.wma")) return false;
    EXPECT_GE(in.getSampleRate(), 1u);
    const uint32_t blockFrames = in.getBlockFrames();
    EXPECT_EQ(blockFrames, WMAAudioStreamLinux::kBlockFrames);
    if (testing::Test::HasFailure()) return true;
    // Even when a damaged duration announces billions of blocks, the reads
    // end where the sound does, within a generous bound on what the file's
    // bytes can hold.
    StreamMutation::readToEndAndSeek(in, uint64_t(bytes.size()) * 64 / blockFrames + 4, Hcy::MEDIA::kSampleBound, rng,
                                     2);
    return true;
}

class WMAAudioStreamLinuxMutationTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(startMediaDecoders()); }
    void TearDown() override { stopMediaDecoders(); }
};

TEST_F(WMAAudioStreamLinuxMutationTest, DamagedFilesAreRefusedOrReadToSound)
{
    const uint32_t seed = DecoderMutation::seed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    TestSupport::TempDir dir{TestSupport::TempDir::inMemory};
    const std::vector<WmaFixture> files = fixtures(dir);
    for (const WmaFixture& f : files) {
        WMAAudioStreamLinux in;
        ASSERT_TRUE(in.open(Hcy::GP::W(dir.write("clean.wma", f.bytes).string()).c_str())) << f.name;
        // Header, file and stream properties, extension, codec list, data.
        ASSERT_GE(f.objects.size(), 6u) << f.name;
        ASSERT_GE(f.packets.size(), 2u) << f.name;
    }

    std::mt19937 rng(seed);
    runSeries(files, rng, count(kMutations), 5, 20, mutate,
              [&](const Bytes& bytes, int32_t) { return exercise(bytes, dir, rng); });
}

} // namespace
