// Damaged and crafted MP3 files against the MP3 decoder's own framing: the
// frame search and its confirmation, the seek index, the ID3v2 skip and the
// pre-roll that reads main_data_begin back over the frames before a seek
// target. Cuts, flips, dropped and inserted bytes, frame headers with other
// versions, layers, bitrates, rates, padding and modes, side information
// that reaches back further than the reservoir holds, ID3v2 sizes beyond
// the file, frames dropped or doubled, runs of false sync patterns, and
// damaged info frames (Xing, Info and LAME, which libmpg123 is told to
// decode as audio). A file either is refused by open() or decodes to sound
// within a bounded number of decodes (scripts/test runs this file under
// AddressSanitizer and UndefinedBehaviorSanitizer), before and after seeks;
// a decoder without open() reads the same bytes to sound too.

#include "libs/media/MP3DecoderStream.h"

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
#include <cstring>
#include <random>
#include <string>
#include <vector>

using Hcy::MEDIA::MP3DecoderStream;
using Hcy::MEDIA::MP3FrameHeader;
using namespace DecoderMutation;

namespace {

constexpr int32_t kMutations = 2500;

struct Mp3Fixture {
    const char* name = "";
    Bytes bytes;
    uint32_t tagBytes = 0;
    std::vector<size_t> frames; // offsets of the frame headers
};

std::vector<size_t> frameOffsets(const Bytes& bytes, size_t first)
{
    std::vector<size_t> offsets;
    for (size_t at = first; at + 4 <= bytes.size();) {
        MP3FrameHeader frame;
        if (!Hcy::MEDIA::parseMP3FrameHeader(word(bytes, at, true), frame) || at + frame.length > bytes.size()) break;
        offsets.push_back(at);
        at += frame.length;
    }
    return offsets;
}

Mp3Fixture fixture(const char* name, uint32_t rate, uint32_t channels, const TestSupport::Mp3Settings& settings,
                   const Bytes& closingTag = Bytes())
{
    TestSupport::Signal signal = TestSupport::tonesWithClicks(rate, channels, rate * 2 / 5, rate / 8);
    TestSupport::addNoise(signal, rate);
    const TestSupport::Mp3File mp3 = TestSupport::encodeMp3(signal, settings);
    Mp3Fixture f;
    f.name = name;
    f.bytes = mp3.bytes + closingTag;
    f.tagBytes = mp3.tagBytes;
    f.frames = frameOffsets(f.bytes, mp3.tagBytes);
    return f;
}

std::vector<Mp3Fixture> fixtures()
{
    Bytes id3v1 = "TAG";
    id3v1.resize(128, ' ');
    std::vector<Mp3Fixture> out;
    out.push_back(fixture("MPEG-1 stereo CBR with ID3v2", 44100, 2, {128, false, 64}));
    out.push_back(fixture("MPEG-2 mono VBR", 22050, 1, {0, true, 0, 5.0f}));
    out.push_back(fixture("MPEG-2.5 stereo with ID3v1", 11025, 2, {32, false, 0}, id3v1));
    return out;
}

// A header with one field changed to another value it can hold.
uint32_t changedHeader(uint32_t header, std::mt19937& rng)
{
    struct Field {
        uint32_t shift, bits;
    };
    // version, layer, protection, bitrate, rate, padding, mode, emphasis
    static constexpr Field kFields[] = {{19, 2}, {17, 2}, {16, 1}, {12, 4}, {10, 2}, {9, 1}, {6, 2}, {0, 2}};
    const Field field = kFields[rng() % std::size(kFields)];
    const uint32_t mask = ((1u << field.bits) - 1) << field.shift;
    return (header & ~mask) | ((uint32_t(rng()) << field.shift) & mask);
}

void mutate(const Mp3Fixture& f, Bytes& b, std::mt19937& rng)
{
    const size_t frame = f.frames[rng() % f.frames.size()];
    // A change made first (of two) may have cut the file before the place.
    if (frame + 8 > b.size() || f.frames[0] + 160 > b.size()) {
        mutateAnywhere(b, rng);
        return;
    }
    switch (rng() % 10) {
    case 0:
    case 1: mutateAnywhere(b, rng); break;
    case 2: setWord(b, frame, changedHeader(word(b, frame, true), rng), true); break;
    case 3: // main_data_begin (after the CRC, when there is one) reaching back
        b[frame + 4 + (b[frame + 1] & 1 ? 0 : 2)] = char(rng());
        b[frame + 5 + (b[frame + 1] & 1 ? 0 : 2)] = char(rng());
        break;
    case 4: { // the ID3v2 size, or a tag where there was none
        if (f.tagBytes == 0) b.insert(0, TestSupport::id3v2Tag(0));
        for (int i = 6; i < 10; ++i) b[size_t(i)] = char(rng() % 3 == 0 ? 0x7F : rng() & 0x7F);
        break;
    }
    case 5: { // a frame dropped or doubled
        const size_t next = std::min(
            b.size(), frame == f.frames.back() ? b.size() : *std::upper_bound(f.frames.begin(), f.frames.end(), frame));
        const Bytes copy = b.substr(frame, next - frame);
        if (rng() % 2) b.erase(frame, next - frame);
        else b.insert(next, copy);
        break;
    }
    case 6: { // false sync patterns: headers of this stream without frames
        Bytes run;
        const uint32_t header = word(b, f.frames[0], true);
        for (uint32_t i = 0, n = 1 + rng() % 40; i < n; ++i) {
            for (int k = 24; k >= 0; k -= 8) run += char(header >> k);
            run.append(rng() % 3, char(rng()));
        }
        b.insert(rng() % b.size(), run);
        break;
    }
    case 7: // the info frame's payload: Xing or Info, LAME, their flags and counts
        for (uint32_t i = 0, n = 1 + rng() % 6; i < n; ++i)
            setWord(b, f.frames[0] + 4 + rng() % 150, rng() % 2 ? uint32_t(rng()) : interesting(rng), true);
        break;
    case 8: // a payload of garbage: Huffman data that decodes loud
        for (size_t i = frame + 6; i < std::min(b.size(), frame + 400); ++i) b[i] = char(rng());
        break;
    default:
        mutate(f, b, rng);
        mutate(f, b, rng);
        break;
    }
}

// Decodes to the end: a damaged frame gives 0 once and the decode goes on
// after it, so only a run of empty decodes is the end. A frame takes 48
// bytes at least and gives at most 1152 frames, over one decode or more.
Decoded decodeAll(MP3DecoderStream& decoder, Hcy::AB::AudioBlock& block, size_t fileSize)
{
    return decodeToEnd(decoder, block, uint32_t((fileSize / 48 + 8) * (1152 / block.frames() + 2)), 8);
}

bool exercise(const Bytes& bytes, Hcy::GP::IStorage& storage, bool attached, std::mt19937& rng)
{
    MP3DecoderStream decoder;
    EXPECT_TRUE(decoder.attachStorage(&storage, attached, false));
    Hcy::AB::AudioBlock block(2);
    block.allocate(1 + rng() % 2, rng() % 2 ? 1152 : 1 + rng() % 3000);
    if (!attached) {
        // Without open: the decoder finds its frames and initialises itself.
        decodeAll(decoder, block, bytes.size());
        return false;
    }
    if (!decoder.open()) return false;

    const Hcy::MEDIA::AudioFormat& format = decoder.format();
    const std::vector<int64_t>& index = decoder.seekIndex();
    EXPECT_TRUE(format.known);
    EXPECT_TRUE(format.channels == 1 || format.channels == 2) << format.channels;
    EXPECT_TRUE(format.framesPerPacket == 1152 || format.framesPerPacket == 576) << format.framesPerPacket;
    EXPECT_FALSE(index.empty());
    EXPECT_EQ(format.packetCount, index.size());
    EXPECT_EQ(uint64_t(format.totalFrames), uint64_t(format.packetCount) * format.framesPerPacket);
    for (size_t i = 0; i < index.size(); ++i) {
        EXPECT_LT(index[i], int64_t(bytes.size()));
        if (i > 0) {
            EXPECT_GT(index[i], index[i - 1]);
        }
    }
    const uint32_t perFrame = format.framesPerPacket;
    const uint32_t total = format.totalFrames;

    const Decoded all = decodeAll(decoder, block, bytes.size());
    EXPECT_LE(all.frames, uint64_t(index.size()) * perFrame) << "more samples than frames found";

    const uint32_t positions[] = {0, total / 2, total ? total - 1 : 0, uint32_t(rng() % (uint64_t(total) + 1)), total,
                                  total + perFrame * 3, 0xFFFFFFFFu};
    for (uint32_t position : positions) {
        const bool sought = decoder.seek(position);
        if (position < total) {
            EXPECT_TRUE(sought) << "an indexed frame at " << position;
        }
        const uint32_t n = decoder.decode(block);
        if (!sought) continue;
        expectSound(block, n, decoder.decodedChannels());
        if (testing::Test::HasFailure()) break;
    }
    return true;
}

TEST(MP3DecoderStreamMutationTest, DamagedFilesAreRefusedOrDecodeToSound)
{
    const uint32_t seed = DecoderMutation::seed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    const std::vector<Mp3Fixture> files = fixtures();
    for (const Mp3Fixture& f : files) {
        ASSERT_GT(f.frames.size(), 10u) << f.name;
        Bytes bytes = f.bytes;
        Hcy::GP::MemoryStorage memory;
        memory.attach(Hcy::GP::StorageModeRead, bytes.data(), uint32_t(bytes.size()));
        MP3DecoderStream decoder;
        decoder.attachStorage(&memory, true, false);
        ASSERT_TRUE(decoder.open()) << f.name;
        ASSERT_EQ(decoder.seekIndex().size(), f.frames.size()) << f.name;
    }

    TestSupport::TempDir dir{TestSupport::TempDir::inMemory};
    std::mt19937 rng(seed);
    const int32_t mutations = count(kMutations);
    int32_t opened = 0, refused = 0;
    for (int32_t n = 0; n < mutations; ++n) {
        const Mp3Fixture& fixture = files[rng() % files.size()];
        Bytes bytes = fixture.bytes;
        mutate(fixture, bytes, rng);
        SCOPED_TRACE(std::string("mutation ") + std::to_string(n) + " of " + fixture.name);
        dumpForHunt(bytes);
        // Every eighth without the attach flag (no index, no open), every
        // eighth through a file.
        const bool attached = n % 8 != 3;
        bool open = false;
        if (n % 8 == 0) {
            const std::string path = dir.write("t.mp3", bytes).string();
            Hcy::GP::FileStorage file;
            ASSERT_TRUE(file.open(Hcy::GP::FileName(Hcy::GP::W(path)), Hcy::GP::StorageModeRead));
            open = exercise(bytes, file, attached, rng);
        } else {
            Hcy::GP::MemoryStorage memory;
            memory.attach(Hcy::GP::StorageModeRead, bytes.data(), uint32_t(bytes.size()));
            open = exercise(bytes, memory, attached, rng);
        }
        ASSERT_FALSE(testing::Test::HasFailure());
        if (attached) ++(open ? opened : refused);
    }
    EXPECT_GT(opened, mutations / 2);
    EXPECT_GT(refused, 0);
}

} // namespace
