// Damaged and crafted blocks against the decoder: truncations, byte flips and
// changed size, count and length words of valid blocks, half of them sealed
// again with a correct checksum so that the decoder gets past its checks and
// applies what it read. Every decode must answer 0 or 1, never read outside
// the block (scripts/test runs this file under AddressSanitizer and
// UndefinedBehaviorSanitizer), and a refused block must leave the track as
// it was.

#include "Base/Database/AudioFileTags/MetadataCodec.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "Base/Analysis/TransientList.h"
#include "Base/Analysis/TransientsFile.h"
#include "Base/Database/AudioFileTags/CoverArtManager.h"
#include "MetadataBlocks.h"
#include "tests/Base/Database/CollectionTestSupport.h"
#include "tests/support/TempDir.h"
#include "tests/support/MutationSeries.h"

namespace {

using namespace MetadataBlocks;
using namespace CollectionTest;
using Hcy::GP::FileName;
using TrackPtr = SmartPtr<ContentEntryTrack>;

constexpr int32_t kMutations = 100000;

FileName folderName(const std::filesystem::path& path) { return FileName(Hcy::GP::pathFromNative(path.string()) + u"/"); }

Bytes oldCue(const std::u16string& name, int32_t type, double start)
{
    Bytes r;
    putText(r, name);
    putI32(r, 0);
    putI32(r, type);
    putF64(r, start);
    putF64(r, 0.0);
    putI32(r, -1);
    return r;
}

// Every chunk header of a block (containers are entered), as offsets.
void collectHeaders(const Chunk& chunk, std::vector<size_t>& out)
{
    out.push_back(chunk.offset);
    for (const Chunk& child : chunk.children) collectHeaders(child, out);
}

class MetadataCodecMutationTest : public CollectionFixture {
protected:
    void SetUp() override
    {
        CollectionFixture::SetUp();
        if (!MetadataCodec::isInitialised()) MetadataCodec::init();
        ASSERT_TRUE(CoverArtManager::create(folderName(data.path())));
        ASSERT_TRUE(initTransientsFolder(folderName(data.path())));
    }
    void TearDown() override
    {
        CoverArtManager::shutdown();
        MetadataCodec::shutdown();
        CollectionFixture::TearDown();
    }

    TrackPtr fresh()
    {
        TrackPtr t = makeTrack(&engine);
        t->setFileSize(10'000'000);
        return t;
    }

    // Three blocks that between them reach every handler: one this codec
    // wrote, one of version 1 with its header first, one with a small cover,
    // ids, loop fields and unknown chunks.
    std::vector<Bytes> corpus()
    {
        TrackPtr t = fresh();
        t->setTitle(W("Title"));
        t->setArtist(W("Artist"));
        t->setKey(W("Am"));
        ByteKey256 id;
        for (uint32_t i = 0; i < 256; ++i) id.setByte(i, uint8_t(i));
        t->setAudioId(id);
        t->setPeakDb(-1.0f);
        t->setAttr24Float(126.0f);
        t->setUnitFloat(0.5f);
        t->setPlayTime(200);
        t->setFlags(0x10);
        t->setReleaseDatePacked(1 | 1 << 8 | 2000 << 16);
        t->setModifiedDate(2 | 2 << 8 | 2020 << 16);
        t->setAttr53State(0);
        t->setAttr51Text(W("Source"));
        for (int32_t i = 0; i < 12; ++i) {
            ContentEntryTrackCue cue;
            cue.setStart(500.0 * i);
            cue.setType(i % 6);
            cue.setHotcue(i < 4 ? i : -1);
            t->insertCue(cue, false);
        }
        TransientList lists[TransientList::kBands];
        for (TransientList& list : lists) {
            list.resize(24);
            for (int32_t i = 0; i < 24; ++i) list[i] = i * 40.0;
        }
        EXPECT_TRUE(writeTransientsFile(id, lists));
        t->getMetadataChunks()[{chunkId("DATA"), chunkId("NEWR")}] = serialize(Node{"NEWR", {1, 2, 3, 4}, {}});
        std::vector<Bytes> blocks = {encode(t)};

        Node oldCues{"CUEP", {}, {}};
        put32(oldCues.own, 3);
        for (int32_t i = 0; i < 3; ++i) {
            const Bytes r = oldCue(u"old", i + 1, 100.0 * i);
            oldCues.own.insert(oldCues.own.end(), r.begin(), r.end());
        }
        blocks.push_back(sealed(Node{"SRMD", {}, {header(1), Node{"DATA", {}, {textChunk("TIT2", u"Old"), oldCues, intChunk("TRCK", 3)}}}}));

        Node artw{"ARTW", {8}, {}};
        put32(artw.own, 4);
        put32(artw.own, 3);
        putText(artw.own, u"001/ABCDEFGHIJKLMNOPQRSTUVWXYZab");
        for (int32_t i = 0; i < 48; ++i) artw.own.push_back(uint8_t(i * 5));
        Node auid{"AUID", {}, {}};
        put32(auid.own, 256);
        auid.own.resize(auid.own.size() + 256, 0x5A);
        Node otid = auid;
        otid.id = "OTID";
        Node trns{"TRNS", {1}, {}};
        put32(trns.own, 2);
        for (int32_t band = 0; band < 2; ++band) {
            put32(trns.own, 3);
            for (int32_t i = 0; i < 3; ++i) putF64(trns.own, i * 10.0);
        }
        Node loop{"LOOP", {}, {floatChunk("OLSZ", 4.0f), otid, textChunk("OTTL", u"Loop"), Node{"XXXX", {9}, {}}}};
        Node hdr = header(4);
        hdr.children.insert(hdr.children.begin() + 1, intChunk("FMOD", 5 | 5 << 8 | 2005 << 16));
        blocks.push_back(sealed(Node{"SRMD", {}, {Node{"DATA", {}, {artw, auid, floatChunk("BPMQ", 3.0f), loop, trns, Node{"ZZZZ", {}, {}}}}, hdr}}));
        return blocks;
    }

    TestSupport::TempDir data{TestSupport::TempDir::inMemory};
};

TEST_F(MetadataCodecMutationTest, DamagedBlocksDecodeToZeroOrOneAndARefusalChangesNothing)
{
    const std::vector<Bytes> blocks = corpus();
    std::vector<std::vector<size_t>> headers;
    for (const Bytes& b : blocks) {
        ASSERT_EQ(decode(b, fresh()), 0) << "every block of the corpus is valid";
        headers.emplace_back();
        collectHeaders(parseBlock(b), headers.back());
    }

    // The track the blocks are decoded into, with values of its own so that
    // a partial change would show.
    // (A clone would not do: copies leave the preserved chunks behind.)
    const auto makeTarget = [this] {
        TrackPtr t = fresh();
        t->setTitle(W("Kept"));
        t->setBitrate(128000);
        ContentEntryTrackCue kept;
        kept.setStart(42.0);
        t->insertCue(kept, true);
        t->getMetadataChunks()[{chunkId("DATA"), chunkId("MINE")}] = serialize(Node{"MINE", {7}, {}});
        t->setMetadataVersion(2);
        t->clearChangedAttributes();
        return t;
    };
    const TrackPtr model = makeTarget();

    const uint32_t seed = MutationSeries::seed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    const uint32_t interesting[] = {0, 1, 3, 4, 11, 12, 13, 255, 256, 257, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0xFFFFFFF4};
    int32_t refused = 0, applied = 0;
    TrackPtr target = makeTarget();
    for (int32_t n = 0; n < kMutations; ++n) {
        const size_t which = rng() % blocks.size();
        Bytes block = blocks[which];
        const int32_t kind = int32_t(rng() % 4);
        switch (kind) {
        case 0: // cut short
            block.resize(rng() % block.size());
            break;
        case 1: // flipped bytes
            for (uint32_t i = 0, flips = 1 + rng() % 4; i < flips; ++i) block[rng() % block.size()] ^= uint8_t(1 + rng() % 255);
            break;
        case 2: { // a header's size or count word
            const std::vector<size_t>& at = headers[which];
            const size_t header = at[rng() % at.size()];
            const size_t field = header + 4 + 4 * (rng() % 2);
            const uint32_t old = get32(block, field);
            const uint32_t choices[] = {old + 1, old - 1, old + 12, old - 12, old * 2, uint32_t(rng()), interesting[rng() % std::size(interesting)]};
            set32(block, field, choices[rng() % std::size(choices)]);
            break;
        }
        default: { // any word inside: text and list counts, versions, sizes
            if (block.size() < 4) break;
            const size_t at = rng() % (block.size() - 3);
            set32(block, at, interesting[rng() % std::size(interesting)]);
            break;
        }
        }
        if (rng() % 2) seal(block);

        const uint32_t flags = rng() % 4;
        HeldMetadataFiles held;
        const int32_t result = decode(block, target, flags, &held);
        ASSERT_TRUE(result == 0 || result == 1) << "mutation " << n;
        if (result == 1) {
            ++refused;
            ASSERT_TRUE(target->equals(SmartPtr<ContentEntry>(model))) << "mutation " << n;
            ASSERT_EQ(target->getMetadataChunks(), model->getMetadataChunks()) << "mutation " << n;
            ASSERT_EQ(target->getMetadataVersion(), 2) << "mutation " << n;
            ASSERT_EQ(target->getChangedMask(), 0u) << "mutation " << n;
            ASSERT_FALSE(held.cover) << "mutation " << n;
            ASSERT_FALSE(held.hasTransients) << "mutation " << n;
        } else {
            ++applied;
            // What the decoder took, the encoder writes in a form the
            // decoder takes again (files outside the block left out).
            const uint32_t without = kMetadataWithoutTransients | kMetadataWithoutCoverArt;
            TrackPtr again = fresh();
            ASSERT_EQ(decode(encode(target, without), again, without), 0) << "mutation " << n;
            ASSERT_EQ(again->getTitle(), target->getTitle()) << "mutation " << n;
            ASSERT_EQ(again->getBitrate(), target->getBitrate()) << "mutation " << n;
            target = makeTarget();
        }
    }
    // Both outcomes were reached often: the checks and the appliers ran.
    EXPECT_GT(refused, kMutations / 4);
    EXPECT_GT(applied, kMutations / 20);
}

// Found by fuzzing: a 97-byte block whose AUID has a length word of another
// length than 256 and a child. It read fine (the id skipped, the child
// kept), and the writer, with no id of the track to write, put the child
// where the reader looks for the length word: the block written back was
// refused whole at the next read, every per-track field with it. The chunk
// is now kept as read and written back as it was.
TEST_F(MetadataCodecMutationTest, AnIdOfAnotherLengthWithAChildIsWrittenBackAsRead)
{
    Node auid{"AUID", {}, {Node{"XTRA", {0x42}, {}}}};
    put32(auid.own, 1);
    const Bytes block = sealed(Node{"SRMD", {}, {Node{"DATA", {}, {auid}}, header(4)}});
    ASSERT_EQ(block.size(), 97u);
    TrackPtr first = fresh();
    ASSERT_EQ(decode(block, first), 0);
    const Bytes written = encode(first);
    TrackPtr second = fresh();
    ASSERT_EQ(decode(written, second), 0) << "the block written back is refused";
    EXPECT_EQ(second->getMetadataChunks(), first->getMetadataChunks());
    EXPECT_TRUE(second->getAudioId().isNull());
    EXPECT_EQ(encode(second), written) << "a second round changes nothing";
    const Chunk root = parseBlock(written);
    const Chunk* kept = root.child("DATA")->child("AUID");
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(serialize(auid), Bytes(written.begin() + std::ptrdiff_t(kept->offset),
                                     written.begin() + std::ptrdiff_t(kept->offset + 12 + kept->size)))
        << "kept as read";
}

} // namespace
