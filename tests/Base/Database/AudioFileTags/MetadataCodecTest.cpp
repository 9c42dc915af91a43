/*
 * Checks that a track's metadata survives being encoded into one binary block of nested chunks and
 * decoded back, and that a damaged, oversized or newer block leaves the track alone. The fixture
 * starts a chunk registry, a cover cache and a transients folder in a temporary directory, then
 * supplies bare or fully filled tracks. Tests encode such tracks or assemble blocks by hand from
 * nodes, seal them, and compare the parsed chunks or the decoded track. Transients and covers live
 * outside the track in shared folders, so many tests delete the file or swap the cache between
 * encoding and decoding, to be sure that what they find came from the block.
 */
#include "Base/Database/AudioFileTags/MetadataCodec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "Base/Analysis/TransientList.h"
#include "Base/Analysis/TransientsFile.h"
#include "Base/Database/AudioFileTags/CoverArtManager.h"
#include "Base/Database/AudioFileTags/TagReadProtocol.h"
#include "Base/Database/TrackInfoMerge.h"
#include "CoverFixtures.h"
#include "MetadataBlocks.h"
#include "libs/gp/BinaryStream.h"
#include "tests/Base/Database/CollectionTestSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"

namespace {

using namespace MetadataBlocks;
using namespace CollectionTest;
using Cue = ContentEntryTrackCue;
using Hcy::GP::FileName;
using Hcy::GP::String;
using TrackPtr = SmartPtr<ContentEntryTrack>;

// Takes a native path and appends the closing slash, so callers pass directory paths without one.
FileName folderName(const std::filesystem::path& path) { return FileName(Hcy::GP::pathFromNative(path.string()) + u"/"); }

// Byte i is seed + 7 * i modulo 256, so keyOf(3) starts 3, 10, 17. Two different seeds below 256
// differ in every byte, and the key is never all zeros because neighbouring bytes differ.
ByteKey256 keyOf(uint8_t seed)
{
    ByteKey256 key;
    for (uint32_t i = 0; i < ByteKey256::kSize; ++i) key.setByte(i, uint8_t(seed + i * 7));
    return key;
}

// Repeats and display order get the fixed values 3 and 7 for every cue; callers vary only the
// remaining fields. Leaving out the last two arguments gives a cue without a hotcue slot and with
// length 0.
Cue cue(double start, int32_t type, const char* name, int32_t hotcue = Cue::kNoHotcue, double length = 0.0)
{
    Cue c;
    c.setStart(start);
    c.setType(type);
    c.setName(W(name));
    c.setHotcue(hotcue);
    c.setLength(length);
    c.setRepeats(3);
    c.setDisplayOrder(7);
    return c;
}

// The caller passes an array of kBands lists. Entry i of a band is 12.5 * i + band, so values rise
// within a list and tell the bands apart: entry 29 of band 1 is 363.5, which a later test reads
// back from disk.
void fillTransients(TransientList* lists, int32_t n)
{
    for (int32_t band = 0; band < TransientList::kBands; ++band) {
        lists[band].resize(n);
        for (int32_t i = 0; i < n; ++i) lists[band][i] = 12.5 * i + band;
    }
}

class MetadataCodecTest : public CollectionFixture {
protected:
    // The registry is initialised only if it is not yet running, because a second init is reported
    // as a check failure. The transients folder is the temporary directory itself, while each
    // cover cache gets a subfolder of it.
    void SetUp() override
    {
        CollectionFixture::SetUp();
        if (!MetadataCodec::isInitialised()) MetadataCodec::init();
        useFreshCoverCache("covers");
        ASSERT_TRUE(initTransientsFolder(folderName(data.path())));
    }
    // The cover cache and the registry are shut down before the base fixture. The temporary
    // directory is a member, so it is destroyed only after this method has returned and the cache
    // no longer works in it.
    void TearDown() override
    {
        CoverArtManager::shutdown();
        MetadataCodec::shutdown();
        CollectionFixture::TearDown();
    }

    // A new cover-art cache in a folder of its own (the old one shut down).
    void useFreshCoverCache(const std::string& name)
    {
        // The folder is made before the cache is created in it. A failing ASSERT here leaves only
        // this helper, not the calling test, so the test body would go on with whatever cache
        // there is.
        std::filesystem::create_directories(data.path() / name);
        ASSERT_TRUE(CoverArtManager::create(folderName(data.path() / name)));
    }

    // Decoding refuses a block whose payload is larger than the track's file size, so the size is
    // set far above any block made here. Clearing the change mask lets a test read a mask of 0
    // after a decode as proof that nothing was written to the track.
    TrackPtr fresh()
    {
        TrackPtr t = makeTrack(&engine);
        t->setFileSize(50'000'000);
        t->clearChangedAttributes();
        return t;
    }

    // A track with every field of the block set, 64 cues, transients and a
    // cover.
    TrackPtr rich(bool withCover = true, int32_t transients = 2000)
    {
        TrackPtr t = fresh();
        t->setTitle(W("Title ü"));
        t->setArtist(W("Artist"));
        t->setAlbum(W("Album"));
        t->setGenre(W("Genre"));
        t->setLabel(W("Label"));
        t->setComment(W("Comment"));
        t->setKeyLyrics(W("Lyrics"));
        t->setRating(W("Comment2"));
        t->setRemixer(W("Remixer"));
        t->setProducer(W("Producer"));
        t->setMix(W("Mix"));
        t->setCatalogNumber(W("CAT-1"));
        t->setAttribute18Text(W("Composer"));
        t->setAttribute19Text(W("Group"));
        t->setKey(W("Am"));
        t->setBeatportId(W("123"));
        t->setSubgenre(W("Sub"));
        t->setVinylTrack(W("A1"));
        t->setIsrc(W("GBXXX"));
        // The id must be set before the transients are written below, since their file is stored
        // under it.
        t->setAudioId(keyOf(3));
        t->setPeakDb(-0.5f);
        t->setPerceivedDb(-9.25f);
        t->setAnalyzedDb(-11.0f);
        t->setBpmTransientCoherence(127.9f);
        t->setAttr24Float(128.0f);
        t->setUnitFloat(0.75f);
        t->setBitrate(320000);
        t->setPlayTime(301);
        // Set although no chunk carries it, so the round trip can show that the decoded track
        // stays at 0.
        t->setPlayCount(9);
        t->setRanking(200);
        t->setTrackNumber(4);
        t->setTrackCount(12);
        t->setColor(0x00FF8800);
        t->setFlags(0x18);
        // Packed dates hold three fields: the low byte, the next byte and the upper 16 bits.
        // Shifts bind tighter than the bitwise or, so this is 1, 2 and 2024, and no parentheses
        // are needed.
        t->setImportDatePacked(1 | 2 << 8 | 2024 << 16);
        t->setReleaseDatePacked(5 | 6 << 8 | 1999 << 16);
        t->setModifiedDate(7 | 8 << 8 | 2025 << 16);
        t->setAttr51Text(W("Original"));
        t->setAttr49Float(4.0f);
        t->setAttr50Float(1.5f);
        t->setAttr52Key(keyOf(9));
        t->setAttr53State(1);
        // Start times fall from 64000 to 1000, so the cues go in against start order. Types run
        // through 0 to 5, the first eight cues take hotcue slots 0 to 7, and only type 5 gets a
        // length.
        for (int32_t i = 0; i < 64; ++i)
            t->insertCue(cue(1000.0 * (64 - i), i % 6, "cue", i < 8 ? i : Cue::kNoHotcue, i % 6 == 5 ? 250.0 : 0.0),
                         false);
        // The encoder takes transients from the file under the audio id, not from the track, so a
        // track without this file would encode without a TRNS chunk. EXPECT is used because ASSERT
        // cannot return from a method that yields a value.
        TransientList lists[TransientList::kBands];
        fillTransients(lists, transients);
        EXPECT_TRUE(writeTransientsFile(t->getAudioId(), lists));
        // The picture is exactly as large as the box allows, 186 by 125; one more column or row is
        // refused when read. Storing it yields the id, and the encoder later fetches the pixels
        // from the current cache, so encoding has to come before a switch to another cache.
        if (withCover) {
            String id;
            EXPECT_TRUE(CoverArtManager::instance()->storePicture(*CoverFixtures::scene(186, 125, 4), id));
            t->setCoverArtId(id);
        }
        return t;
    }

    // Holds the transients files and the cover cache folders of one test.
    TestSupport::TempDir data;
};

// ---- layout --------------------------------------------------------------------

TEST_F(MetadataCodecTest, AnEmptyTrackEncodesToTheContainersTheCueListAndTheHeader)
{
    const Bytes block = encode(fresh());
    // Each chunk has a 12 byte header of id, size and count. Root, DATA and HDR add 12 each; CUEP,
    // CHKS and VRSN add 16 each with their 4 byte values: 36 + 48 = 84. The root's size field
    // leaves out its own header, hence 72.
    ASSERT_EQ(block.size(), 84u);
    // The root's id stored little-endian: its letters reversed.
    EXPECT_EQ(std::string(block.begin(), block.begin() + 4), "DMRS");
    const Chunk root = parseBlock(block);
    EXPECT_EQ(root.size, 72u);
    EXPECT_EQ(root.childIds(), (std::vector<std::string>{"DATA", "HDR "}));
    const Chunk& dataChunk = root.children[0];
    ASSERT_EQ(dataChunk.childIds(), std::vector<std::string>{"CUEP"});
    // The cue list is written even without cues; its payload is then just the count 0.
    EXPECT_EQ(dataChunk.children[0].payload, Bytes(4, 0));
    const Chunk& hdr = root.children[1];
    EXPECT_EQ(hdr.childIds(), (std::vector<std::string>{"CHKS", "VRSN"}));
    EXPECT_EQ(get32(hdr.children[1].payload, 0), 4u);
    // The block ends with the version; the checksum is the sum from the
    // root's count word to before it, its own bytes 0 while summed.
    EXPECT_EQ(get32(block, block.size() - 4), 4u);
    // Offset 8 skips the root's id and size, which the sum does not cover. The loop adds the
    // stored checksum bytes as well, and the next loop takes them out again, which equals summing
    // with that field zeroed.
    uint32_t sum = 0;
    for (size_t i = 8; i < block.size() - 4; ++i) sum += block[i];
    const size_t at = checksumOffset(block);
    for (size_t i = at; i < at + 4; ++i) sum -= block[i];
    EXPECT_EQ(get32(block, at), sum);

    // computeBlockChecksum reads the same range of a stream and keeps its
    // position.
    Bytes copy = block;
    Hcy::GP::MemoryStream stream;
    stream.memory().attach(Hcy::GP::StorageModeRead, copy.data(), uint32_t(copy.size()));
    stream.seek(17, Hcy::GP::SeekFromStart);
    // The function adds the bytes as they stand and does not blank the checksum field, so its
    // result exceeds the stored sum by the four checksum bytes. Position 17 is an arbitrary spot
    // that must still be current afterwards.
    EXPECT_EQ(computeBlockChecksum(stream), sum + block[at] + block[at + 1] + block[at + 2] + block[at + 3]);
    EXPECT_EQ(stream.position(), 17);
}

// The order follows the letters of the id, not the reversed bytes in which it is stored. Digits
// come before letters, so COM2 precedes COMM. LOOP is sorted among its siblings like a plain chunk
// and sorts its own children in the same way.
TEST_F(MetadataCodecTest, ChildrenAreWrittenInAscendingIdOrder)
{
    const Chunk root = parseBlock(encode(rich()));
    EXPECT_EQ(root.child("HDR ")->childIds(), (std::vector<std::string>{"CHKS", "FMOD", "VRSN"}));
    const std::vector<std::string> data = root.child("DATA")->childIds();
    EXPECT_EQ(data, (std::vector<std::string>{"ANDB", "ARTW", "AUID", "BITR", "BPID", "BPMQ", "BPMT", "COLR",
                                              "COM2", "COMM", "CTLG", "CUEP", "FLGS", "HBPM", "IPDT", "LABL",
                                              "LOOP", "PCDB", "PKDB", "PROD", "RANK", "RLDT", "SGNR", "TALB",
                                              "TCOM", "TCON", "TIT1", "TIT2", "TKEY", "TLEN", "TMIX", "TNMO",
                                              "TPE1", "TPE4", "TRCK", "TRNS", "TSRC", "USLT", "VTRK"}));
    EXPECT_EQ(root.child("DATA")->child("LOOP")->childIds(),
              (std::vector<std::string>{"OLST", "OLSZ", "OTID", "OTTL", "SMPT"}));
}

// ---- round trips -----------------------------------------------------------------

TEST_F(MetadataCodecTest, EveryFieldSurvivesARoundTrip)
{
    const TrackPtr source = rich();
    // Encoding needs the cache that holds the source's picture. Only afterwards is an empty cache
    // put in place, so the cover found at the end of the test must have come out of the block's
    // pixels.
    const Bytes block = encode(source);
    useFreshCoverCache("other");
    TrackPtr target = fresh();
    ASSERT_EQ(decode(block, target), 0);

    // These are the attribute numbers of the text fields; a failure prints the number.
    const std::vector<int32_t> texts = {6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 21, 42, 43, 45, 46, 51};
    for (int32_t a : texts) EXPECT_EQ(target->getTextAttribute(a), source->getTextAttribute(a)) << a;
    EXPECT_TRUE(target->getAudioId().equals(source->getAudioId()));
    EXPECT_TRUE(target->getAttr52Key().equals(source->getAttr52Key()));
    EXPECT_EQ(target->getPeakDb(), -0.5f);
    EXPECT_EQ(target->getPerceivedDb(), -9.25f);
    EXPECT_EQ(target->getAnalyzedDb(), -11.0f);
    // 127.9 has no exact binary form, so plain equality holds only if the float's bits travel
    // unchanged, without a detour through text or another width.
    EXPECT_EQ(target->getBpmTransientCoherence(), 127.9f);
    EXPECT_EQ(target->getBpm(), 128.0f);
    EXPECT_EQ(target->getBpmQuality(), 0.75f);
    EXPECT_EQ(target->getBitrate(), 320000);
    EXPECT_EQ(target->getPlayTime(), 301);
    EXPECT_EQ(target->getPlayCount(), 0) << "the play count travels in no chunk";
    EXPECT_EQ(target->getRanking(), 200);
    EXPECT_EQ(target->getTrackNumber(), 4);
    EXPECT_EQ(target->getTrackCount(), 12);
    EXPECT_EQ(target->getColor(), 0x00FF8800);
    EXPECT_EQ(target->getFlags(), 0x18u);
    EXPECT_EQ(target->getImportDatePacked(), source->getImportDatePacked());
    EXPECT_EQ(target->getReleaseDatePacked(), source->getReleaseDatePacked());
    EXPECT_EQ(target->getModifiedDate(), source->getModifiedDate());
    EXPECT_EQ(target->getAttr49(), 4.0f);
    EXPECT_EQ(target->getAttr50(), 1.5f);
    EXPECT_EQ(target->getAttr53State(), 1);
    EXPECT_EQ(target->getCues(), source->getCues());
    EXPECT_EQ(target->getMetadataVersion(), 4);
    // Every chunk that the encoder wrote is known to the decoder, so none ends up in the table of
    // preserved chunks.
    EXPECT_TRUE(target->getMetadataChunks().empty());
    EXPECT_TRUE(target->isAttributeChanged(kAttrCues));
    // The cover came along: stored in this cache under the id it derives,
    // which is the same picture's id.
    EXPECT_EQ(target->getCoverArtId(), source->getCoverArtId());
    EXPECT_TRUE(CoverArtManager::instance()->hasCover(target->getCoverArtId()));
}

// Each row: what the source track gets, whether the chunk is then written
// (under DATA, or under LOOP for the loop fields) and what the decoded track
// must show.
TEST_F(MetadataCodecTest, EachChunkIsWrittenExactlyWhenItsConditionHolds)
{
    // When a chunk is not written, the decoded predicate describes what a fresh track shows for
    // that field, since the decode has nothing to set. The lambdas take auto& so that one style
    // serves both the setter and the const check.
    struct Row {
        const char* what;
        const char* id;
        std::function<void(ContentEntryTrack&)> set;
        bool written;
        std::function<bool(const ContentEntryTrack&)> decoded;
    };
    // One row's lambda captures this by reference, so it has to live as long as the rows do.
    const ByteKey256 zero;
    // The value that suppresses a chunk differs by field, so no common zero test would do. Play
    // time 0 is written and -1 is not, while bit rate is the other way round: 0 is left out and -1
    // is written. Ranking and colour are written even at 0; track number and flags are not.
    const std::vector<Row> rows = {
        {"play time 0", "TLEN", [](auto& t) { t.setPlayTime(0); }, true, [](auto& t) { return t.getPlayTime() == 0; }},
        {"play time -1", "TLEN", [](auto& t) { t.setPlayTime(-1); }, false, [](auto& t) { return t.getPlayTime() == -1; }},
        {"peak not analysed", "PKDB", [](auto& t) { t.setPeakDb(ContentEntryTrack::kNoLevel); }, false,
         [](auto& t) { return !t.hasPeakDb(); }},
        {"peak 0 dB", "PKDB", [](auto& t) { t.setPeakDb(0.0f); }, true, [](auto& t) { return t.hasPeakDb(); }},
        {"perceived not analysed", "PCDB", [](auto&) {}, false, [](auto& t) { return !t.hasPerceivedDb(); }},
        {"analysed not analysed", "ANDB", [](auto&) {}, false, [](auto& t) { return !t.hasAnalyzedDb(); }},
        {"quality 0", "BPMQ", [](auto& t) { t.setUnitFloat(0.0f); }, false, [](auto& t) { return t.getBpmQuality() == 0.0f; }},
        {"quality 1", "BPMQ", [](auto& t) { t.setUnitFloat(1.0f); }, true, [](auto& t) { return t.getBpmQuality() == 1.0f; }},
        {"no key", "TKEY", [](auto&) {}, false, [](auto& t) { return t.getKey().empty(); }},
        {"a key", "TKEY", [](auto& t) { t.setKey(W("8A")); }, true, [](auto& t) { return t.getKey() == W("8A"); }},
        {"zero audio id", "AUID", [&](auto& t) { t.setAudioId(zero); }, false, [](auto& t) { return t.getAudioId().isNull(); }},
        {"one byte of audio id", "AUID",
         [](auto& t) {
             // Only the last of the 256 bytes is set, so a null test that stopped early would
             // wrongly drop the chunk.
             ByteKey256 k;
             k.setByte(255, 1);
             t.setAudioId(k);
         },
         true, [](auto& t) { return t.getAudioId().byteAt(255) == 1; }},
        {"bit rate 0", "BITR", [](auto& t) { t.setBitrate(0); }, false, [](auto& t) { return t.getBitrate() == 0; }},
        {"bit rate -1", "BITR", [](auto& t) { t.setBitrate(-1); }, true, [](auto& t) { return t.getBitrate() == -1; }},
        {"ranking 0", "RANK", [](auto& t) { t.setRanking(0); }, true, [](auto& t) { return t.getRanking() == 0; }},
        {"track 0", "TRCK", [](auto& t) { t.setTrackNumber(0); }, false, [](auto& t) { return t.getTrackNumber() == 0; }},
        {"colour 0", "COLR", [](auto& t) { t.setColor(0); }, true, [](auto& t) { return t.getColor() == 0; }},
        {"flags 0", "FLGS", [](auto&) {}, false, [](auto& t) { return t.getFlags() == 0; }},
        {"play count", "PCNT", [](auto& t) { t.setPlayCount(5); }, false, [](auto& t) { return t.getPlayCount() == 0; }},
        {"last played", "LPDT", [](auto& t) { t.setLastPlayed(1, 2, 2020); }, false,
         [](auto& t) { return t.getLastPlayedPacked() == 0; }},
        {"last played time", "LPTM", [](auto& t) { t.setLastPlayedTime(99); }, false,
         [](auto& t) { return t.getLastPlayedTime() == -1; }},
        {"loop size 0", "LOOP", [](auto& t) { t.setAttr49Float(0.0f); }, false, [](auto& t) { return !t.hasAttr49(); }},
        {"loop start 0", "LOOP", [](auto& t) { t.setAttr50Float(0.0f); }, true, [](auto& t) { return t.getAttr50() == 0.0f; }},
        {"sample type 0", "LOOP", [](auto& t) { t.setAttr53State(0); }, true, [](auto& t) { return t.isStateZero(); }},
        {"original id", "LOOP", [](auto& t) { t.setAttr52Key(keyOf(1)); }, true,
         [](auto& t) { return t.getAttr52Key().equals(keyOf(1)); }},
    };
    // Source and target are made anew for each row, so a value set by one row cannot decide the
    // presence or the result of another.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TrackPtr source = fresh();
        row.set(*source);
        const Bytes block = encode(source);
        const Chunk root = parseBlock(block);
        EXPECT_EQ(root.child("DATA")->child(row.id) != nullptr, row.written);
        TrackPtr target = fresh();
        ASSERT_EQ(decode(block, target), 0);
        EXPECT_TRUE(row.decoded(*target));
    }
}

TEST_F(MetadataCodecTest, ReadingClampsTheQualityAndSkipsAnIdOfAnotherLength)
{
    // An AUID whose length word is not 256 is skipped to its end; BITR,
    // which follows it, is still read.
    Node auid{"AUID", {}, {}};
    // The length word says 255 but 256 bytes follow it. Continuing after 255 bytes would misread
    // the start of BITR, so the reader has to go by the chunk's own size. The quality of 2.5 in
    // the same block comes back as 1.0.
    put32(auid.own, 255);
    auid.own.resize(auid.own.size() + 256, 0xAB);
    const Bytes block = sealed(Node{"SRMD", {}, {Node{"DATA", {}, {floatChunk("BPMQ", 2.5f), auid, intChunk("BITR", 128000)}}, header(4)}});
    TrackPtr target = fresh();
    ASSERT_EQ(decode(block, target), 0);
    EXPECT_EQ(target->getBpmQuality(), 1.0f);
    EXPECT_TRUE(target->getAudioId().isNull());
    EXPECT_EQ(target->getBitrate(), 128000);
}

TEST_F(MetadataCodecTest, TheFlagsLeaveOutTransientsAndCoverOnBothSides)
{
    const TrackPtr source = rich();
    const Bytes all = encode(source);
    // Bit 1 leaves out transients and bit 2 the cover. The order matters: the pass for 0 stores
    // the cover in its new cache, and the pass for 1 encodes from that cache. Were 2 to run before
    // 1, the cache would be empty and there would be no picture to write.
    for (uint32_t flags : {0u, 1u, 2u, 3u}) {
        SCOPED_TRACE(flags);
        // Each pass deletes this file before its decode, and with bit 1 set the decode does not
        // bring it back, so it is rewritten for the next encode.
        TransientList lists[TransientList::kBands];
        fillTransients(lists, 2000);
        ASSERT_TRUE(writeTransientsFile(source->getAudioId(), lists));
        // The chunk is copied because the parsed root it belongs to is a temporary that ends with
        // this statement.
        const Chunk written = *parseBlock(encode(source, flags)).child("DATA");
        EXPECT_EQ(written.child("TRNS") == nullptr, (flags & 1) != 0);
        EXPECT_EQ(written.child("ARTW") == nullptr, (flags & 2) != 0);

        // Reading a block that holds both.
        ASSERT_TRUE(deleteTransientsFile(source->getAudioId()));
        // With the file deleted and the cache empty, whatever the checks below find can only have
        // come from this decode.
        useFreshCoverCache("flags" + std::to_string(flags));
        TrackPtr target = fresh();
        ASSERT_EQ(decode(all, target, flags), 0);
        EXPECT_EQ(transientsFileExists(source->getAudioId()), (flags & 1) == 0);
        EXPECT_EQ(target->getCoverArtId().empty(), (flags & 2) != 0);
        EXPECT_EQ(CoverArtManager::instance()->hasCover(source->getCoverArtId()), (flags & 2) == 0);
    }
}

// ---- cues --------------------------------------------------------------------------

Bytes cueRecord(int32_t blockVersion, uint32_t recordVersion, const std::u16string& name, int32_t type, double start,
                double length, int32_t hotcue)
{
    Bytes r;
    // The record's own version word and the hotcue exist only from block version 3 on, so an older
    // record is 8 bytes shorter. With a one letter name it is 38 bytes instead of 46.
    if (blockVersion >= 3) put32(r, recordVersion);
    putText(r, name);
    putI32(r, 2); // display order
    putI32(r, type);
    putF64(r, start);
    putF64(r, length);
    putI32(r, 1); // repeats
    if (blockVersion >= 3) putI32(r, hotcue);
    return r;
}

// The count is passed separately from the records, so a test can announce more cues than the chunk
// holds.
Node cueList(uint32_t count, const std::vector<Bytes>& records)
{
    Node n{"CUEP", {}, {}};
    put32(n.own, count);
    for (const Bytes& r : records) n.own.insert(n.own.end(), r.begin(), r.end());
    return n;
}

// Old writers put the header first, so the cue list is read knowing the
// block's version.
Bytes blockOfVersion(int32_t version, const Node& cues, bool headerFirst)
{
    // FLGS follows the cue list so that its value shows whether the reader came out at the end of
    // CUEP, whatever happened inside it.
    Node data{"DATA", {}, {cues, intChunk("FLGS", 0x40)}};
    Node root{"SRMD", {}, {}};
    if (headerFirst)
        root.children = {header(version), data};
    else
        root.children = {data, header(version)};
    return sealed(root);
}

// The records are stored late, early, grid and have to come out by start time: 100, 500, 9000. The
// early cue has no slot and gets 0. In versions 1 and 2 the late cue has none either and gets 1,
// because the grid marker between them takes no slot.
TEST_F(MetadataCodecTest, CueListsOfEveryVersionComeInStartOrderWithTheirHotcuesFinished)
{
    struct Row {
        const char* what;
        int32_t version;
        bool headerFirst;
        int32_t storedType;
        int32_t expectedType;
        int32_t storedHotcue;
    };
    for (const Row& r : {Row{"version 4", 4, false, Cue::TypeLoop, Cue::TypeLoop, 6},
                         Row{"version 3", 3, true, Cue::TypeLoad, Cue::TypeLoad, 6},
                         Row{"version 2", 2, true, Cue::TypeLoad, Cue::TypeLoad, -1},
                         Row{"version 1 stores the type one higher", 1, true, 1, Cue::TypeCue, -1}}) {
        SCOPED_TRACE(r.what);
        // Set explicitly because the setting lies outside the track and decides whether grid
        // markers take part in handing out slots.
        setGridmarkerAsHotcue(false);
        // The slot is passed for each version, but the record builder drops it below version 3.
        // Types of a version 1 block are stored one higher, so the grid marker gets 1 added
        // through the comparison's value.
        const Node cues = cueList(3, {cueRecord(r.version, 1, u"late", r.storedType, 9000.0, 10.0, r.storedHotcue),
                                      cueRecord(r.version, 1, u"early", r.storedType, 100.0, -5.0, -1),
                                      cueRecord(r.version, 1, u"grid", Cue::TypeGrid + (r.version == 1), 500.0, 0.0, -1)});
        TrackPtr target = fresh();
        // This cue must be gone afterwards: a decoded list replaces the track's cues and is not
        // merged with them, so the count is 3 and not 4.
        target->insertCue(cue(1.0, Cue::TypeCue, "old"), false);
        ASSERT_EQ(decode(blockOfVersion(r.version, cues, r.headerFirst), target), 0);
        EXPECT_EQ(target->getMetadataVersion(), r.version);
        ASSERT_EQ(target->getCueCount(), 3);
        const Cue& early = *target->getCue(0);
        EXPECT_EQ(early.getName(), W("early"));
        EXPECT_EQ(early.getType(), r.expectedType);
        EXPECT_EQ(early.getLength(), 0.0) << "a negative length is not taken";
        EXPECT_EQ(early.getDisplayOrder(), 2);
        EXPECT_EQ(early.getRepeats(), 1);
        EXPECT_EQ(target->getCue(1)->getType(), Cue::TypeGrid);
        EXPECT_EQ(target->getCue(1)->getHotcue(), -1) << "grid markers get no slot while the setting is off";
        const Cue& late = *target->getCue(2);
        EXPECT_EQ(late.getStart(), 9000.0);
        EXPECT_EQ(late.getLength(), 10.0);
        // The stored slot where the version has one; the cues without one
        // get the lowest free slots when the list is finished.
        EXPECT_EQ(late.getHotcue(), r.storedHotcue >= 0 ? r.storedHotcue : 1);
        EXPECT_EQ(early.getHotcue(), 0);
        EXPECT_EQ(target->getFlags(), 0x40u) << "the chunk after the cue list";
    }
}

TEST_F(MetadataCodecTest, ANewerCueRecordEndsTheListAndTheChunkIsSkipped)
{
    // The list announces three records and the second has record version 2. Its layout is unknown,
    // so the start of the third cannot be found either; only the first cue is kept, yet the decode
    // still succeeds.
    const Node cues = cueList(3, {cueRecord(4, 1, u"first", 0, 10.0, 0.0, -1), cueRecord(4, 2, u"newer", 0, 20.0, 0.0, -1),
                                  cueRecord(4, 1, u"after", 0, 30.0, 0.0, -1)});
    TrackPtr target = fresh();
    ASSERT_EQ(decode(blockOfVersion(4, cues, false), target), 0);
    ASSERT_EQ(target->getCueCount(), 1);
    EXPECT_EQ(target->getCue(0)->getName(), W("first"));
    EXPECT_EQ(target->getFlags(), 0x40u);
}

// ---- the cover picture ---------------------------------------------------------------

TEST_F(MetadataCodecTest, TheCoverTravelsWithAPortableIdAndItsPixels)
{
    const TrackPtr source = rich();
    const String id = source->getCoverArtId();
    // Without a backslash in the id, the later check that the stored id has none would prove
    // nothing.
    ASSERT_NE(id.find(u'\\'), String::npos);
    const Chunk artw = *parseBlock(encode(source)).child("DATA")->child("ARTW");
    // The payload is a version byte, then width at 1, height at 5, the number of UTF-16 units at 9
    // and the text from 13. The pixels follow directly: an id of 32 units would put them at 13 +
    // 64 = 77, followed by 93000 bytes.
    EXPECT_EQ(artw.payload[0], 8);
    EXPECT_EQ(get32(artw.payload, 1), 186u);
    EXPECT_EQ(get32(artw.payload, 5), 125u);
    const uint32_t units = get32(artw.payload, 9);
    ASSERT_EQ(units, id.size());
    String stored;
    for (uint32_t i = 0; i < units; ++i) stored.push_back(char16_t(artw.payload[13 + 2 * i] | artw.payload[14 + 2 * i] << 8));
    EXPECT_EQ(stored, toPortableCoverId(id));
    EXPECT_EQ(stored.find(u'\\'), String::npos);
    const CoverPicture picture = CoverArtManager::instance()->loadStoredPicture(id, 0);
    ASSERT_TRUE(picture);
    const size_t pixels = 13 + 2 * size_t(units);
    ASSERT_EQ(artw.payload.size(), pixels + 186 * 125 * 4);
    EXPECT_EQ(std::memcmp(artw.payload.data() + pixels, picture->pixels(), 186 * 125 * 4), 0);
}

TEST_F(MetadataCodecTest, PixelsAreReadOnlyWhenTheCacheLacksTheIdAndCommittedAfterTheDecode)
{
    const TrackPtr source = rich();
    const Bytes block = encode(source);
    {
        // Passing a holder makes the decode hand over the picture and transients instead of
        // storing them. The id is set on the track in either case, even when the cached picture
        // makes reading the pixels unnecessary.
        HeldMetadataFiles held;
        TrackPtr target = fresh();
        ASSERT_EQ(decode(block, target, 0, &held), 0);
        EXPECT_FALSE(held.cover) << "the cache already holds the id";
        EXPECT_EQ(target->getCoverArtId(), source->getCoverArtId());
    }
    useFreshCoverCache("empty");
    HeldMetadataFiles held;
    TrackPtr target = fresh();
    ASSERT_EQ(decode(block, target, 0, &held), 0);
    ASSERT_TRUE(held.cover);
    EXPECT_EQ(held.coverArtId, source->getCoverArtId());
    EXPECT_FALSE(CoverArtManager::instance()->hasCover(source->getCoverArtId())) << "nothing stored before the commit";
    // The commit stores the picture and empties the holder, so the holder carries nothing over to
    // a later commit.
    commitHeldMetadataFiles(held, *target);
    EXPECT_TRUE(CoverArtManager::instance()->hasCover(target->getCoverArtId()));
    EXPECT_FALSE(held.cover);
}

// The number of pixel bytes is independent of width and height, so a chunk can claim a size that
// its data does not match.
Node coverChunk(uint8_t version, uint32_t width, uint32_t height, const std::u16string& id, size_t pixelBytes)
{
    Node n{"ARTW", {version}, {}};
    put32(n.own, width);
    put32(n.own, height);
    putText(n.own, id);
    for (size_t i = 0; i < pixelBytes; ++i) n.own.push_back(uint8_t(i * 13));
    return n;
}

TEST_F(MetadataCodecTest, CoverIdsOfEveryPictureVersionAndPicturesOutsideTheBox)
{
    const std::u16string portable = u"042/ABCDEFGHIJKLMNOPQRSTUVWXYZab";
    const String expected = W("042\\ABCDEFGHIJKLMNOPQRSTUVWXYZab");
    struct Row {
        const char* what;
        Node chunk;
        int32_t result;
        bool coverTaken;
        bool pictureHeld;
    };
    // There are two kinds of refusal. An old version or an unusable size only skips the cover and
    // the decode returns 0, whereas data ending too early fails the whole block with 1. For
    // 0x10000 by 0x10000 the byte count is 2 to the power of 34, which is 0 in 32 bits, so a
    // narrow product would seem to fit the 16 bytes present.
    const std::vector<Row> rows = {
        {"version 8", coverChunk(8, 4, 3, portable, 48), 0, true, true},
        {"version 7 used a colon", coverChunk(7, 4, 3, u"042:ABCDEFGHIJKLMNOPQRSTUVWXYZab", 48), 0, true, true},
        {"version 6 is not read", coverChunk(6, 4, 3, portable, 48), 0, false, false},
        {"wider than the box", coverChunk(8, 187, 1, portable, 187 * 4), 0, false, false},
        {"higher than the box", coverChunk(8, 1, 126, portable, 126 * 4), 0, false, false},
        {"a size whose byte count wraps 32 bits", coverChunk(8, 0x10000, 0x10000, portable, 16), 0, false, false},
        {"no pixels", coverChunk(8, 0, 0, portable, 0), 0, false, false},
        {"pixels cut short", coverChunk(8, 4, 3, portable, 47), 1, false, false},
        {"an id cut short", Node{"ARTW", {8, 1, 0, 0, 0, 1, 0, 0, 0, 200, 0, 0, 0}, {}}, 1, false, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        TrackPtr target = fresh();
        // A refused cover must leave this id standing.
        target->setCoverArtId(W("before"));
        // The holder is never committed. Otherwise the cache would know the id after the first
        // row, and later rows would skip their pixels instead of reading them.
        HeldMetadataFiles held;
        const Bytes block = sealed(Node{"SRMD", {}, {Node{"DATA", {}, {r.chunk}}, header(4)}});
        ASSERT_EQ(decode(block, target, 0, &held), r.result);
        EXPECT_EQ(target->getCoverArtId(), r.coverTaken ? expected : W("before"));
        EXPECT_EQ(held.cover != nullptr, r.pictureHeld);
        if (held.cover) {
            EXPECT_EQ(held.cover->width(), 4);
            // Bytes 52, 65, 78, 91: blue first, alpha last.
            EXPECT_EQ(held.cover->pixels()[1], 0x5B4E4134u) << "little-endian ARGB words";
        }
    }
}

// ---- preserved chunks ------------------------------------------------------------------

TEST_F(MetadataCodecTest, UnknownChunksAreKeptOnceAndWrittenBackAfterTheKnownOnes)
{
    // Two chunks share an id under the same parent, and the table is keyed by parent and chunk id,
    // so there is room for one; the first, with payload 1, 2, 3, wins. What is kept is the whole
    // chunk with its header, ready to be written back as it is.
    Node first{"ZZZZ", {1, 2, 3}, {}};
    Node second{"ZZZZ", {9}, {}};
    Node inHeader{"XTRA", {7, 7}, {}};
    Node hdr = header(4);
    hdr.children.push_back(inHeader);
    const Bytes block = sealed(Node{"SRMD", {}, {Node{"DATA", {}, {first, textChunk("TIT2", u"T"), second, cueList(0, {})}}, hdr}});
    TrackPtr target = fresh();
    ASSERT_EQ(decode(block, target), 0);
    const auto& kept = target->getMetadataChunks();
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept.at({chunkId("DATA"), chunkId("ZZZZ")}), serialize(first));
    EXPECT_EQ(kept.at({chunkId("HDR "), chunkId("XTRA")}), serialize(inHeader));

    const Bytes again = encode(target);
    const Chunk root = parseBlock(again);
    const Chunk& dataChunk = *root.child("DATA");
    // The count word in the chunk's header has to include preserved chunks: two known ones and one
    // from the table.
    EXPECT_EQ(dataChunk.count, 3u);
    EXPECT_EQ(dataChunk.childIds(), (std::vector<std::string>{"CUEP", "TIT2", "ZZZZ"}));
    EXPECT_EQ(dataChunk.children[2].payload, (Bytes{1, 2, 3}));
    EXPECT_EQ(root.child("HDR ")->childIds(), (std::vector<std::string>{"CHKS", "VRSN", "XTRA"}));
    // The re-encoded block reads back the same.
    TrackPtr copy = fresh();
    ASSERT_EQ(decode(again, copy), 0);
    EXPECT_EQ(copy->getMetadataChunks(), kept);

    // An empty entry is no chunk: it lowers the count.
    target->getMetadataChunks()[{chunkId("DATA"), chunkId("ZZZY")}] = {};
    EXPECT_EQ(parseBlock(encode(target)).child("DATA")->count, 3u);
}

TEST_F(MetadataCodecTest, OnlyASuccessfulDecodeReplacesTheTableAndTheVersion)
{
    TrackPtr target = fresh();
    target->getMetadataChunks()[{chunkId("DATA"), chunkId("OLD!")}] = serialize(Node{"OLD!", {1}, {}});
    target->setMetadataVersion(3);
    const auto before = target->getMetadataChunks();
    // DATA comes before the header, so NEW! has been read by the time version 5 is met. The
    // unknown chunks must therefore be gathered aside and swapped in only on success.
    Bytes bad = sealed(Node{"SRMD", {}, {Node{"DATA", {}, {Node{"NEW!", {2}, {}}, cueList(0, {})}}, header(5)}});
    EXPECT_EQ(decode(bad, target), 1);
    EXPECT_EQ(target->getMetadataChunks(), before);
    EXPECT_EQ(target->getMetadataVersion(), 3);
    // This block has no unknown chunk, and OLD! disappears all the same: the table is replaced as
    // a whole, not added to.
    const Bytes good = sealed(Node{"SRMD", {}, {Node{"DATA", {}, {cueList(0, {})}}, Node{"HDR ", {}, {Node{"CHKS", Bytes(4, 0), {}}}}}});
    EXPECT_EQ(decode(good, target), 0);
    EXPECT_TRUE(target->getMetadataChunks().empty());
    EXPECT_EQ(target->getMetadataVersion(), 4) << "a block without VRSN is of this version";
}

// ---- checks -----------------------------------------------------------------------------

TEST_F(MetadataCodecTest, ANewerVersionFailsAndNothingReachesTheTrack)
{
    // The title and the cue stand before the version in the block and are readable, so the decoder
    // has to hold decoded values back until the whole block has been accepted.
    const Bytes block = sealed(Node{"SRMD", {}, {Node{"DATA", {}, {textChunk("TIT2", u"New"), cueList(1, {cueRecord(4, 1, u"c", 0, 1.0, 0.0, 2)})}}, header(5)}});
    TrackPtr target = fresh();
    target->setTitle(W("Old"));
    target->clearChangedAttributes();
    EXPECT_EQ(decode(block, target), 1);
    EXPECT_EQ(target->getTitle(), W("Old"));
    EXPECT_EQ(target->getCueCount(), 0);
    EXPECT_EQ(target->getChangedMask(), 0u);
}

TEST_F(MetadataCodecTest, EveryChangedByteFailsButTheVersionValueAtTheEnd)
{
    // The block is decoded about once per byte, so the cover, 93000 bytes of pixels, is left out
    // and the transients are few.
    const TrackPtr source = rich(false, 20);
    const Bytes block = encode(source);
    ASSERT_GT(block.size(), 1000u);
    // One target serves all passes, so a change let through by any single decode would still show
    // in the checks after the loop.
    TrackPtr target = fresh();
    size_t decoded = 0;
    for (size_t i = 0; i < block.size() - 4; ++i) {
        Bytes changed = block;
        // Flipping bits 0 and 5 moves a byte's value by 31 or 33 up or down, so the byte sum
        // always differs. The first 8 bytes lie outside the sum, so a change there has to be
        // caught by other checks on the id and the size.
        changed[i] ^= 0x21;
        if (decode(changed, target) == 0) {
            ADD_FAILURE() << "a change at " << i << " decoded";
            ++decoded;
        }
    }
    EXPECT_EQ(decoded, 0u);
    EXPECT_EQ(target->getChangedMask(), 0u) << "no failed decode changed the track";
    EXPECT_EQ(target->getTitle(), String());
    // The last four bytes are the version, outside the sum.
    Bytes older = block;
    // Version 3 is accepted although the checksum is not recomputed; 5 is refused for its value
    // alone.
    set32(older, older.size() - 4, 3);
    EXPECT_EQ(decode(older, target), 0);
    EXPECT_EQ(target->getMetadataVersion(), 3);
    set32(older, older.size() - 4, 5);
    EXPECT_EQ(decode(older, fresh()), 1);
}

// Both forms: from a stream, and in place from a carrier's bytes.
TEST_F(MetadataCodecTest, ABlockMustFitTheFileAndTheStream)
{
    const Bytes block = encode(rich(false, 10));
    // The file size is compared with the payload, the block less its 12 byte header. A file
    // exactly as large as the payload passes, one byte less fails, and so does a size of -1.
    const int64_t payload = int64_t(block.size()) - 12;
    // Default arguments do not apply to calls through a function pointer, which is why all four
    // are spelled out below.
    for (auto form : {&decode, &decodeInPlace}) {
        SCOPED_TRACE(form == &decode ? "stream" : "in place");
        struct Row {
            int64_t fileSize;
            int32_t result;
        };
        for (const Row& r : {Row{-1, 1}, Row{payload - 1, 1}, Row{payload, 0}}) {
            SCOPED_TRACE(r.fileSize);
            TrackPtr target = makeTrack(&engine);
            target->setFileSize(r.fileSize);
            EXPECT_EQ(form(block, target, 0, nullptr), r.result);
        }
        // The cuts leave nothing, one byte less than a header, the bare header, half the block,
        // and all but the last byte. From 12 bytes on the size field is readable and promises more
        // than is there.
        for (size_t cut : {size_t(0), size_t(11), size_t(12), block.size() / 2, block.size() - 1}) {
            SCOPED_TRACE(cut);
            EXPECT_EQ(form(Bytes(block.begin(), block.begin() + std::ptrdiff_t(cut)), fresh(), 0, nullptr), 1);
        }
        // Padding after the block is not part of it.
        Bytes padded = block;
        padded.resize(block.size() + 300, 0);
        TrackPtr viaPadding = fresh();
        EXPECT_EQ(form(padded, viaPadding, 0, nullptr), 0);
        EXPECT_EQ(viaPadding->getTitle(), W("Title ü"));
        EXPECT_EQ(viaPadding->getCues().size(), 64u);
        // A changed byte fails either form alike.
        Bytes broken = block;
        broken[block.size() / 2] ^= 0x5A;
        EXPECT_EQ(form(broken, fresh(), 0, nullptr), 1);
    }
}

TEST_F(MetadataCodecTest, CountsFromTheBlockAreCheckedAgainstTheirChunk)
{
    Node hugeText{"TIT2", {}, {}};
    // Twice this count is 0xFFFFFFFE bytes, which is -2 as a signed 32 bit number; only 36 bytes
    // follow. A check done in signed 32 bit arithmetic would let it through.
    put32(hugeText.own, 0x7FFFFFFF);
    hugeText.own.resize(40, 0x41);
    Node hugeCues = cueList(0xFFFFFFFF, {cueRecord(4, 1, u"x", 0, 1.0, 0.0, -1)});
    Node hugeTransients{"TRNS", {1}, {}};
    put32(hugeTransients.own, 2);
    // At 8 bytes each this wraps to 0 in 32 bits, while a single double follows.
    put32(hugeTransients.own, 0x20000000); // 4 GiB of doubles
    putF64(hugeTransients.own, 1.0);
    // The fourth value overrides the child count in the header; just one child is present.
    Node manyChildren{"LOOP", {}, {intChunk("SMPT", 0)}, 0x7FFFFFFF};
    Node textBeyondChunk{"TIT2", {}, {}};
    putText(textBeyondChunk.own, u"abcdef");
    // The text announces 6 units, 12 bytes, and 8 are left in the chunk.
    textBeyondChunk.own.resize(textBeyondChunk.own.size() - 4);
    for (const Node& bad : {hugeText, hugeCues, hugeTransients, manyChildren, textBeyondChunk}) {
        SCOPED_TRACE(bad.id);
        // A cue list follows the bad chunk, so a read running past the
        // chunk's end would find bytes.
        const Bytes block = sealed(Node{"SRMD", {}, {Node{"DATA", {}, {bad, cueList(1, {cueRecord(4, 1, u"y", 0, 5.0, 0.0, -1)})}}, header(4)}});
        TrackPtr target = fresh();
        EXPECT_EQ(decode(block, target), 1);
        EXPECT_EQ(target->getChangedMask(), 0u);
    }
}

// ---- files outside the track ----------------------------------------------------------------

TEST_F(MetadataCodecTest, AFailedDecodeWritesNoTransientsAndStoresNoCover)
{
    // A block naming another track's audio id, with a wrong checksum.
    const TrackPtr other = rich(true, 30);
    Bytes block = encode(other);
    // Encoding needed the file and the picture. Both are taken away now, so that finding them
    // after the decode would mean the decode had written them.
    ASSERT_TRUE(deleteTransientsFile(other->getAudioId()));
    useFreshCoverCache("clean");
    const size_t at = checksumOffset(block);
    set32(block, at, get32(block, at) + 1);
    // No holder is passed, so a successful decode would write the file and store the cover itself.
    // It must not do so before the checksum has been verified.
    TrackPtr target = fresh();
    EXPECT_EQ(decode(block, target), 1);
    EXPECT_FALSE(transientsFileExists(other->getAudioId()));
    EXPECT_EQ(CoverArtManager::instance()->memoryCacheCount(), 0u);
    EXPECT_FALSE(CoverArtManager::instance()->hasCover(other->getCoverArtId()));
}

TEST_F(MetadataCodecTest, HeldTransientsGoUnderTheAudioIdTheMergedTrackHolds)
{
    const TrackPtr source = rich(false, 30);
    const Bytes block = encode(source);
    const ByteKey256 blockId = source->getAudioId();
    ASSERT_TRUE(deleteTransientsFile(blockId));

    // The decode goes into a staging track first, and its transients stay in the holder until the
    // merge has settled which audio id the final track has.
    HeldMetadataFiles held;
    TrackPtr staging = fresh();
    ASSERT_EQ(decode(block, staging, 0, &held), 0);
    EXPECT_TRUE(held.hasTransients);
    EXPECT_EQ(held.transients[1].count(), 30);
    EXPECT_FALSE(transientsFileExists(blockId)) << "nothing written before the commit";

    // The collection's track keeps its own audio id through the merge.
    TrackPtr collection = fresh();
    // The id differs from the block's, so the name of the written file shows which track the
    // commit went by.
    collection->setAudioId(keyOf(77));
    ASSERT_TRUE(mergeTrackInfo(collection, nullptr, staging, false));
    EXPECT_EQ(collection->getTitle(), source->getTitle());
    commitHeldMetadataFiles(held, *collection);
    EXPECT_FALSE(transientsFileExists(blockId));
    TransientList lists[TransientList::kBands];
    ASSERT_TRUE(readTransientsFile(keyOf(77), lists, nullptr));
    EXPECT_EQ(lists[0].count(), 30);
    EXPECT_EQ(lists[1][29], 12.5 * 29 + 1);
    EXPECT_FALSE(held.hasTransients);

    // A track without an audio id gets no file.
    ASSERT_EQ(decode(block, staging, 0, &held), 0);
    // The holder was filled again by the decode above. Removing the earlier file means that one
    // found under this id could only come from the commit to the track without an id.
    ASSERT_TRUE(deleteTransientsFile(keyOf(77)));
    commitHeldMetadataFiles(held, *fresh());
    EXPECT_FALSE(transientsFileExists(keyOf(77)));
    EXPECT_FALSE(transientsFileExists(ByteKey256()));
}

// The block names the audio id its transients go under, and a new track
// (a file just downloaded) takes that id: a tag may name any id, the id of
// another track analysed here included. Its transients never replace a file
// that is there; with none there, they are written.
TEST_F(MetadataCodecTest, ABlocksTransientsNeverReplaceAnExistingFile)
{
    const TrackPtr source = rich(false, 30);
    const Bytes block = encode(source);
    const ByteKey256 id = source->getAudioId();
    // The analysis made here of the track that has the id.
    TransientList local[TransientList::kBands];
    // Five entries against the block's 30, so the count alone tells which transients are on disk.
    fillTransients(local, 5);
    ASSERT_TRUE(writeTransientsFile(id, local));

    // The tag read of a new file whose tag holds the block.
    const auto importFile = [&] {
        TrackPtr imported = fresh();
        {
            // The inner scope ends the reader before the file is looked at, so anything it does up
            // to its destruction is included in the result.
            TagReadProtocol read(imported);
            EXPECT_TRUE(read.applyPrivateBlock(block.data(), block.size(), true));
        }
        EXPECT_EQ(std::memcmp(imported->getAudioId().data(), id.data(), ByteKey256::kSize), 0);
        TransientList lists[TransientList::kBands];
        EXPECT_TRUE(readTransientsFile(id, lists, nullptr));
        return lists[0].count();
    };
    // The first import finds the local file and leaves it with 5 entries; once that is deleted,
    // the same block writes its 30.
    EXPECT_EQ(importFile(), 5);
    ASSERT_TRUE(deleteTransientsFile(id));
    EXPECT_EQ(importFile(), 30);
}

TEST_F(MetadataCodecTest, TransientsAreWrittenOnlyWhenTheirFileLoads)
{
    TrackPtr source = rich(false, 5);
    EXPECT_NE(parseBlock(encode(source)).child("DATA")->child("TRNS"), nullptr);
    // The track itself is unchanged between the two encodes; removing the file alone makes the
    // chunk disappear.
    ASSERT_TRUE(deleteTransientsFile(source->getAudioId()));
    EXPECT_EQ(parseBlock(encode(source)).child("DATA")->child("TRNS"), nullptr);
    // A broken transients chunk fails the decode.
    Node broken{"TRNS", {2, 0, 0, 0, 0}, {}};
    // Unlike a cover of unusable size, which is skipped, transients that cannot be read reject the
    // block as a whole.
    EXPECT_EQ(decode(sealed(Node{"SRMD", {}, {Node{"DATA", {}, {broken}}, header(4)}}), fresh()), 1);
}

// ---- registry and helpers ------------------------------------------------------------------

TEST_F(MetadataCodecTest, RegistryMisuseIsReportedAsACheckFailure)
{
    TestSupport::LogCapture log;
    const std::string prefix = "ERROR: RTCheck failed: ..\\Base\\Database\\AudioFileTags\\MetadataCodec (";
    // SetUp has already initialised the registry, so this call is the first misuse. The next
    // shutdown is in order, the one after it is the second misuse, and encoding without a registry
    // is the third, which also returns an empty block. That makes the three lines expected below.
    MetadataCodec::init();
    MetadataCodec::shutdown();
    MetadataCodec::shutdown();
    EXPECT_FALSE(MetadataCodec::isInitialised());
    EXPECT_EQ(encode(fresh()), Bytes());
    const std::vector<std::string> lines = log.lines();
    ASSERT_EQ(lines.size(), 3u);
    for (const std::string& line : lines) {
        EXPECT_EQ(line.rfind(prefix, 0), 0u) << line;
        EXPECT_EQ(line.substr(line.size() - 3), ") !") << line;
    }
    EXPECT_NE(lines[0], lines[1]) << "each check names its own line";
    // The registry has to be running again for TearDown, whose shutdown would otherwise be
    // reported as well. A proper init adds no line, so the count stays at 3.
    MetadataCodec::init();
    EXPECT_EQ(log.lines().size(), 3u);
}

// These helpers are called without the fixture, so no registry or cover cache is set up for them.
TEST(MetadataCodecHelpers, CoverIdSpellingsZeroBytesAndByteOrder)
{
    EXPECT_EQ(toPortableCoverId(W("042\\ABC\\D")), W("042/ABC/D"));
    EXPECT_EQ(fromPortableCoverId(W("042/ABC/D")), W("042\\ABC\\D"));
    EXPECT_EQ(fromLegacyCoverId(W("042:ABC:D")), W("042\\ABC\\D"));
    // The portable form converts slashes only and leaves a colon alone; colons belong to the
    // legacy form.
    EXPECT_EQ(fromPortableCoverId(W("a:b")), W("a:b"));

    Hcy::GP::MemoryStream stream;
    // The memory starts at 16 bytes and must grow to 10002. The 5 and the 6 around the zeros would
    // reveal a run that is too long, too short or misplaced.
    stream.memory().allocateGrowing(Hcy::GP::StorageModeReadWrite, 16, 1.0f);
    stream.writeInt8(5);
    writeZeroBytes(stream, 10000);
    stream.writeInt8(6);
    ASSERT_EQ(stream.memory().position(), 10002u);
    // Fetched after the last write, because growing can move the memory.
    const uint8_t* bytes = stream.memory().data();
    EXPECT_EQ(bytes[0], 5);
    EXPECT_EQ(std::count(bytes + 1, bytes + 10001, 0), 10000);
    EXPECT_EQ(bytes[10001], 6);

    // Order 1 leaves the value as it is; both 2 and 0 reverse its four bytes.
    for (int32_t order : {1, 2, 0}) {
        uint32_t v = 0x11223344;
        swapForByteOrder(order, v);
        EXPECT_EQ(v, order == 1 ? 0x11223344u : 0x44332211u) << order;
    }
}

} // namespace
