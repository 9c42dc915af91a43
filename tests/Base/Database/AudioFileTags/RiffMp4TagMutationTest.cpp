// Damaged and crafted WAV and MP4 files against the two tag walkers: cuts,
// byte flips, and chunk and atom sizes set to 0, 1, below their header,
// beyond their parent and to random values, also the counts of chunk-offset
// tables. Every read and write must answer 0 or 1 and never touch memory
// outside what it read (scripts/test runs this file under AddressSanitizer
// and UndefinedBehaviorSanitizer); a refused read must leave the track as it
// was and a refused write the file.

#include "Base/Database/AudioFileTags/MP4QtTag.h"
#include "Base/Database/AudioFileTags/WavTag.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "Base/Analysis/TransientsFile.h"
#include "Base/Database/AudioFileTags/CoverArtManager.h"
#include "Base/Database/AudioFileTags/MetadataCodec.h"
#include "Base/Database/AudioFileTags/TagReadProtocol.h"
#include "Base/Database/ContentEntryTrack.h"
#include "tests/Base/Database/CollectionTestSupport.h"
#include "libs/gp/PosixIo.h"
#include "tests/support/TempDir.h"
#include "tests/support/MutationSeries.h"

namespace {

using Hcy::GP::FileName;
using Hcy::GP::String;
using Hcy::GP::W;
using TrackPtr = SmartPtr<ContentEntryTrack>;
using Bytes = std::string;
namespace fs = std::filesystem;

// Builds a well-formed MP4 and a well-formed WAV in memory, noting where their size words lie,
// then damages copies from a seeded random series and feeds each to its tag class. The builders
// nest: a parent shifts its children's offsets to its own start, so the finished file's list
// points straight at the words to damage. mutate() first proves that the good file reads and
// writes, then checks the track after each refused read and the file after each write.
constexpr int32_t kMutationsPerFormat = 2500;

FileName nameOf(const fs::path& path) { return FileName(Hcy::GP::pathFromNative(path.string())); }

void putBe32(Bytes& b, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8) b += char(v >> shift);
}
void putLe32(Bytes& b, uint32_t v)
{
    for (int shift = 0; shift < 32; shift += 8) b += char(v >> shift);
}
// Overwrites four bytes in place, so at + 4 must not pass the end; 258 becomes 00 00 01 02
// big-endian and 02 01 00 00 little-endian.
void setWord(Bytes& b, size_t at, uint32_t v, bool bigEndian)
{
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = char(v >> (bigEndian ? 24 - 8 * i : 8 * i));
}
uint32_t word(const Bytes& b, size_t at, bool bigEndian)
{
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
        // Without the uint8_t step a byte from 0x80 up could be sign-extended and set the higher
        // bits of the word.
        const uint32_t byte = uint8_t(b[at + size_t(i)]);
        v |= bigEndian ? byte << (24 - 8 * i) : byte << (8 * i);
    }
    return v;
}

// ---- the files, with the offsets of their size words --------------------------------

struct Sized {
    Bytes bytes;
    // Counted from the start of this object's own bytes, so whoever embeds them must add what
    // stands before them.
    std::vector<size_t> sizeWords; // offsets of every header's size word (and table counts)
};

// An atom whose children's size words are moved along.
Sized mp4Atom(const std::string& type, const std::vector<Sized>& children, const Bytes& lead = Bytes())
{
    Sized out;
    Bytes body = lead;
    for (const Sized& c : children) {
        // 8 is this atom's header, body.size() what precedes the child. In stbl the 28-byte stco's
        // words 0 and 12 land at 8 and 20, those of the co64 after it at 36 and 48.
        for (size_t w : c.sizeWords) out.sizeWords.push_back(8 + body.size() + w);
        body += c.bytes;
    }
    // An MP4 size counts its own 8-byte header, unlike the RIFF size below.
    putBe32(out.bytes, uint32_t(body.size() + 8));
    out.bytes += type + body;
    out.sizeWords.push_back(0);
    return out;
}
Sized mp4Leaf(const std::string& type, const Bytes& payload) { return mp4Atom(type, {}, payload); }
Sized mp4Data(uint32_t type, const Bytes& value)
{
    Bytes p;
    putBe32(p, type);
    putBe32(p, 0);
    return mp4Leaf("data", p + value);
}

Sized mp4File(const Bytes& block)
{
    Bytes stco(4, '\0');
    putBe32(stco, 3);
    for (uint32_t o : {0u, 40u, 90u}) putBe32(stco, o);
    Sized table = mp4Leaf("stco", stco);
    // The count follows the 8-byte header and four zero bytes, hence 12. Listed here, it gets
    // damaged like a size: doubled, it claims 6 offsets where 3 are stored.
    table.sizeWords.push_back(12); // the count
    Bytes co64(4, '\0');
    putBe32(co64, 1);
    // One 64-bit offset of 20, written as its high half and then its low half.
    putBe32(co64, 0);
    putBe32(co64, 20);
    Sized wide = mp4Leaf("co64", co64);
    wide.sizeWords.push_back(12);
    const Sized trak = mp4Atom("trak", {mp4Atom("mdia", {mp4Atom("minf", {mp4Atom("stbl", {table, wide})})})});
    Sized freeform = mp4Atom("----", {mp4Leaf("mean", Bytes(4, '\0') + "com.apple.iTunes"),
                                      mp4Leaf("name", Bytes(4, '\0') + "publisher"), mp4Data(1, "Label")});
    // The length 8 is given because the literal starts with a zero byte, at which a plain C string
    // would end.
    Bytes gnre, trkn("\0\0\0\5\0\x0C\0\0", 8);
    gnre += '\0';
    gnre += '\3';
    // "\xA9" stands apart from "day" because d and a are hex digits and would be taken into the
    // escape; the n of "nam" is not one.
    const Sized ilst = mp4Atom(
        "ilst", {mp4Atom("\xA9nam", {mp4Data(1, "Title")}), mp4Atom("\xA9" "day", {mp4Data(1, "2001-02-03")}),
                 mp4Atom("gnre", {mp4Data(0, gnre)}), mp4Atom("trkn", {mp4Data(0, trkn)}), freeform,
                 mp4Atom("covr", {mp4Data(13, "\xFF\xD8\xFF\xE0 not a picture")}),
                 mp4Atom("HYSV", {mp4Atom("HYDX", {mp4Leaf("data", block)})})});
    // The four zero bytes of "meta" stand before its first child, so the size word of "ilst" lies
    // at 12 in it, not at 8.
    const Sized moov = mp4Atom("moov", {mp4Leaf("mvhd", Bytes(100, '\0')), trak,
                                        mp4Atom("udta", {mp4Atom("meta", {ilst}, Bytes(4, '\0'))})});
    const Sized ftyp = mp4Leaf("ftyp", "M4A \0\0\0\0M4A mp42");
    const Sized mdat = mp4Leaf("mdat", Bytes(160, 'a'));
    Sized file;
    for (const Sized& part : {ftyp, moov, mdat}) {
        // No header encloses the top-level atoms, so only the bytes already in the file are added.
        for (size_t w : part.sizeWords) file.sizeWords.push_back(file.bytes.size() + w);
        file.bytes += part.bytes;
    }
    return file;
}

Sized riffChunk(const std::string& id, const std::vector<Sized>& children, const Bytes& lead = Bytes())
{
    Sized out;
    Bytes body = lead;
    for (const Sized& c : children) {
        // The form type in lead counts as body: in the RIFF chunk "WAVE" comes first, so the size
        // word of "fmt " lands at 8 + 4 + 4 = 16.
        for (size_t w : c.sizeWords) out.sizeWords.push_back(8 + body.size() + w);
        body += c.bytes;
    }
    out.bytes = id;
    putLe32(out.bytes, uint32_t(body.size()));
    out.bytes += body;
    // The pad byte is left out of the chunk's own size but counted by its parent: "Title" has size
    // 5 and takes 8 + 5 + 1 = 14 bytes.
    if (body.size() & 1) out.bytes += '\0';
    out.sizeWords.push_back(4);
    return out;
}
Sized riffLeaf(const std::string& id, const Bytes& payload) { return riffChunk(id, {}, payload); }

Sized wavFile(const Bytes& block)
{
    Bytes fmt;
    // Two 16-bit fields share the first and the last word, low half first: PCM (1) with 2
    // channels, and 4 bytes per frame with 16 bits per sample.
    for (uint32_t w : {0x00020001u, 44100u, 44100u * 4, 0x00100004u}) putLe32(fmt, w);
    // The good file already holds edge cases: an empty ICMT, and odd sizes in INAM, IART, labl and
    // free, the last of which ends the file on a pad byte.
    return riffChunk("RIFF",
                     {riffLeaf("fmt ", fmt), riffLeaf("data", Bytes(400, 'd')), riffLeaf("cue ", Bytes(28, 'c')),
                      riffChunk("LIST", {riffLeaf("INAM", "Title"), riffLeaf("IART", "Art"), riffLeaf("ICMT", ""),
                                         riffChunk("HYSV", {riffChunk("HYDX", {riffLeaf("data", block)})})},
                                "INFO"),
                      riffChunk("LIST", {riffLeaf("labl", "xyz")}, "adtl"), riffLeaf("free", "12345")},
                     "WAVE");
}

class RiffMp4TagMutationTest : public CollectionTest::CollectionFixture {
protected:
    void SetUp() override
    {
        CollectionFixture::SetUp();
        // Thousands of rewrites: flushing each to the disk would test the
        // disk, not the walkers.
        static Hcy::GP::FileReplaceCalls unflushed;
        unflushed.fsync = [](int) { return 0; };
        // The table is handed over by address, so it is static to outlive SetUp; TearDown takes it
        // out again.
        Hcy::GP::setFileReplaceCalls(&unflushed);
        if (!MetadataCodec::isInitialised()) MetadataCodec::init();
        fs::create_directories(data.path() / "covers");
        ASSERT_TRUE(CoverArtManager::create(FileName(Hcy::GP::pathFromNative((data.path() / "covers").string()) + u"/")));
        ASSERT_TRUE(initTransientsFolder(FileName(Hcy::GP::pathFromNative(data.path().string()) + u"/")));
    }
    void TearDown() override
    {
        Hcy::GP::setFileReplaceCalls(nullptr);
        CoverArtManager::shutdown();
        MetadataCodec::shutdown();
        CollectionFixture::TearDown();
    }

    TrackPtr trackAt(const fs::path& path)
    {
        TrackPtr t = CollectionTest::makeTrack(&engine, nameOf(path));
        t->setLocation(nameOf(path), String());
        t->setFileSize(10'000'000);
        t->setTitle(W("Kept"));
        t->setLabel(W("Kept label"));
        // Clears the marks of the setters above, so that a mask other than 0 after a refused read
        // can only come from that read.
        t->clearChangedAttributes();
        return t;
    }

    // The block a tag carries: one this program wrote, with cues.
    Bytes block()
    {
        // Title and remixer differ from the file's own items, which lets mutate() tell which
        // source a value came from.
        TrackPtr t = trackAt(dir.path() / "x");
        t->setTitle(W("Block title"));
        t->setRemixer(W("Remixer"));
        for (int32_t i = 0; i < 4; ++i) {
            ContentEntryTrackCue cue;
            cue.setStart(100.0 * i);
            cue.setHotcue(i);
            t->insertCue(cue, false);
        }
        const std::vector<uint8_t> b = encodePaddedTrackMetadata(t, true);
        return Bytes(b.begin(), b.end());
    }

    // Runs the mutations of one file through the tag; both read outcomes
    // must be reached.
    void mutate(AudioFileTag& tag, const Sized& good, const char* leaf, bool bigEndian, uint32_t seed)
    {
        const fs::path file = dir.path() / leaf;
        {
            dir.write(leaf, good.bytes);
            TrackPtr t = trackAt(file);
            ASSERT_EQ(tag.read(t, false, true), 0) << "the good file reads";
            // The block says "Block title", so the file's own title item has to win; the remixer
            // is found in the block alone.
            ASSERT_EQ(t->getTitle(), W("Title"));
            ASSERT_EQ(t->getRemixer(), W("Remixer")) << "its block too";
            ASSERT_EQ(tag.write(t, true, true, false), 0) << "and is written";
        }
        // The whole series follows from this seed, which the tests put in their trace so that a
        // failure can be repeated.
        std::mt19937 rng(seed);
        // Values around the 8-byte header, the MP4 special sizes 0 and 1, the edge of the signed
        // range, and 0xFFFFFFF8, which wraps to 0 in 32 bits when 8 is added.
        const uint32_t interesting[] = {0, 1, 4, 7, 8, 9, 16, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0xFFFFFFF8};
        int32_t refused = 0, read = 0;
        for (int32_t n = 0; n < kMutationsPerFormat; ++n) {
            // Starts from the good bytes each time, so damage does not pile up and the write of
            // the round before leaves no trace.
            Bytes bytes = good.bytes;
            switch (rng() % 4) {
            // The new length runs from 0 to one below the old, so the cut always removes something
            // and may leave an empty file.
            case 0: bytes.resize(rng() % bytes.size()); break;
            case 1:
                // The XOR value is 1 to 255, never 0, so each flip changes its byte; only a later
                // flip on the same byte can undo it.
                for (uint32_t i = 0, flips = 1 + rng() % 4; i < flips; ++i)
                    bytes[rng() % bytes.size()] ^= char(1 + rng() % 255);
                break;
            case 2: {
                const size_t at = good.sizeWords[rng() % good.sizeWords.size()];
                const uint32_t old = word(bytes, at, bigEndian);
                // Unsigned arithmetic wraps on purpose: for the empty ICMT old - 1 is 0xFFFFFFFF
                // and old - 8 is 0xFFFFFFF8.
                const uint32_t choices[] = {old + 1,  old - 1, old + 8, old - 8, old * 2, uint32_t(rng()),
                                            interesting[rng() % std::size(interesting)]};
                setWord(bytes, at, choices[rng() % std::size(choices)], bigEndian);
                break;
            }
            default:
                // Hits any position, aligned or not, text and media data too; the - 3 keeps all
                // four bytes inside.
                setWord(bytes, rng() % (bytes.size() - 3), interesting[rng() % std::size(interesting)], bigEndian);
                break;
            }
            dir.write(leaf, bytes);
            TrackPtr t = trackAt(file);
            const int32_t r = tag.read(t, rng() % 4 == 0, rng() % 2 == 0);
            ASSERT_TRUE(r == 0 || r == 1) << "mutation " << n;
            if (r == 1) {
                ++refused;
                // trackAt() set these values, so a refused read that had stored part of a tag
                // would show here.
                ASSERT_EQ(t->getTitle(), W("Kept")) << "mutation " << n;
                ASSERT_EQ(t->getLabel(), W("Kept label")) << "mutation " << n;
                ASSERT_EQ(t->getChangedMask(), 0u) << "mutation " << n;
            } else {
                ++read;
            }
            // The write follows a refused read as well, then with the track's "Kept" values.
            const int32_t w = tag.write(t, rng() % 2 == 0, true, false);
            ASSERT_TRUE(w == 0 || w == 1) << "mutation " << n;
            if (w == 1) {
                ASSERT_EQ(TestSupport::TempDir::read(file), bytes) << "mutation " << n;
            } else {
                // What was written reads again.
                TrackPtr again = trackAt(file);
                // A fresh track is used, so nothing from the first read can hide a file that no
                // longer reads.
                ASSERT_EQ(tag.read(again, false, true), 0) << "mutation " << n;
            }
        }
        // With 2500 mutations, more than 500 must be refused and more than 250 read; otherwise the
        // series would exercise one outcome too little.
        EXPECT_GT(refused, kMutationsPerFormat / 5);
        EXPECT_GT(read, kMutationsPerFormat / 10);
    }

    // Covers and transients go into data, the damaged file into dir.
    TestSupport::TempDir data{TestSupport::TempDir::inMemory}, dir{TestSupport::TempDir::inMemory};
};

TEST_F(RiffMp4TagMutationTest, DamagedMp4FilesAnswerZeroOrOneAndARefusalChangesNothing)
{
    const uint32_t seed = MutationSeries::seed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    MP4QtTag tag;
    // true because MP4 size words are big-endian; it must match the builder, or old in mutate()
    // would be read with its bytes reversed.
    mutate(tag, mp4File(block()), "t.m4a", true, seed);
}

TEST_F(RiffMp4TagMutationTest, DamagedWavFilesAnswerZeroOrOneAndARefusalChangesNothing)
{
    const uint32_t seed = MutationSeries::seed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    WavTag tag;
    // false, as RIFF stores its sizes little-endian.
    mutate(tag, wavFile(block()), "t.wav", false, seed);
}

} // namespace
