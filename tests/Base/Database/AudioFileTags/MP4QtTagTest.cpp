/*
 * Checks reading and writing of MP4 tags by taking real encoded files apart into atoms, changing
 * them, and running them through writeTrackTags and readTrackTags. Results are judged in several
 * ways: the item list atom by atom, the chunk offsets against how far the media data moved, the
 * decoded samples before and after, and TagLib as a second reader. The fixture keeps the encoded
 * files for all its tests, and each test works on copies in its own folder. The last tests feed
 * damaged files and failing system calls, and expect the file to stay byte for byte as it was.
 */
#include "Base/Database/AudioFileTags/MP4QtTag.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <optional>
#include <set>
#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>

#include "Base/Audio/Streams/MediaDecoders.h"
#include "CoverFixtures.h"
#include "Mp4Atoms.h"
#include "TagFiles.h"
#include "libs/gp/PosixIo.h"
#include "tests/support/FileSizeLimit.h"

namespace {

using namespace TagFiles;
using namespace Mp4Atoms;
using Mp4Atoms::Bytes;

// Names are gathered as a set, so a comparison with the expected files also shows a leftover
// temporary, whatever it is called.
std::set<std::string> folderContents(const fs::path& folder)
{
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
    return names;
}

// The ilst items of a file, by type in order.
std::vector<std::string> itemTypes(const Bytes& file)
{
    // itemList returns a pointer into this tree, so the tree has to live until the types are
    // copied out. A file without an item list gives an empty vector.
    std::vector<Node> top = parseFile(file);
    Node* ilst = itemList(top);
    return ilst ? ilst->childTypes() : std::vector<std::string>();
}

// The payload of an item's last "data" child.
Bytes itemData(const Bytes& file, const std::string& type)
{
    // Later matches overwrite earlier ones: among several data children, or several items of the
    // same type, the last wins. A missing item and an empty payload both give an empty string.
    std::vector<Node> top = parseFile(file);
    Node* ilst = itemList(top);
    Bytes out;
    if (ilst)
        for (Node& item : ilst->children)
            if (item.type == type)
                for (Node& c : item.children)
                    if (c.type == "data") out = c.payload;
    return out;
}

// The HYDX "data" payload's size; 0 without one.
size_t blockAtomSize(const Bytes& file)
{
    std::vector<Node> top = parseFile(file);
    // The path leads through the tag's own HYSV container in the item list. A missing step
    // anywhere gives null, which becomes size 0 below.
    Node* hydx = findPath(top, {"moov", "udta", "meta", "ilst", "HYSV", "HYDX"});
    Node* data = hydx ? hydx->child("data") : nullptr;
    return data ? data->payload.size() : 0;
}

// Runs the media decoders around each test, inside the base fixture's setup and teardown, and
// supplies the encoded files and a filled track.
class MP4QtTagTest : public TagFileFixture {
protected:
    void SetUp() override
    {
        TagFileFixture::SetUp();
        ASSERT_TRUE(startMediaDecoders());
    }
    void TearDown() override
    {
        // Passing null brings back the real file calls, so failures faked by one test can't reach
        // the next.
        Hcy::GP::setFileReplaceCalls(nullptr);
        stopMediaDecoders();
        TagFileFixture::TearDown();
    }

    // The encoder's files, made once per layout.
    const Bytes& encoded(bool indexFirst)
    {
        // An empty string means the layout has not been encoded yet. The result is a reference to
        // the shared copy, so tests that change the bytes take a copy first.
        Bytes& b = indexFirst ? s_indexFirst : s_dataFirst;
        if (b.empty()) b = m4aAudio(data.path(), indexFirst);
        return b;
    }

    // The values are picked to tell cases apart: the title has a two-byte UTF-8 letter, 127.9
    // shows how the tempo is rounded, and the remixer gets no item of its own, so reading it back
    // proves that the block was read.
    TrackPtr filled(const fs::path& file)
    {
        TrackPtr t = trackAt(file);
        t->setTitle(W("Tïtle"));
        t->setAlbum(W("Album"));
        t->setArtist(W("Artist"));
        t->setGenre(W("Deep House"));
        t->setComment(W("A comment"));
        t->setReleaseDate(17, 3, 2004);
        t->setTrackNumber(5);
        t->setTrackCount(12);
        t->setAttr24Float(127.9f);
        t->setLabel(W("Label"));
        t->setKey(W("Am"));
        t->setRanking(3);
        t->setRemixer(W("Only in the block"));
        return t;
    }

    // Static because GoogleTest builds a new fixture object for every test; plain members would
    // encode again each time.
    static inline Bytes s_dataFirst, s_indexFirst;
};

// ---- writing ---------------------------------------------------------------------------

TEST_F(MP4QtTagTest, WritesTheItemsInOrderMovesChunkOffsetsWithTheIndexAndKeepsTheAudio)
{
    // The two layouts need opposite handling: with the index in front, growing it pushes the media
    // data along, while with the media data in front nothing before the audio changes.
    for (const bool indexFirst : {false, true}) {
        SCOPED_TRACE(indexFirst ? "index first" : "media data first");
        const Bytes original = encoded(indexFirst);
        const fs::path file = dir.write("t.m4a", original);
        // Decoded before the write as the reference. Comparing samples afterwards catches wrong
        // chunk offsets that a look at the media bytes alone would miss.
        const std::vector<float> audio = decodedSamples(file);
        ASSERT_FALSE(audio.empty());
        std::vector<Node> before = parseFile(original);
        ASSERT_NE(itemList(before), nullptr) << "the muxer writes its encoder item";
        const std::vector<std::string> foreign = itemList(before)->childTypes();
        // The index's full size before the write. The difference from its later size is the
        // distance the media data has to move when it lies behind.
        const size_t indexBefore = serialize(*findPath(before, {"moov"})).size();

        TrackPtr t = filled(file);
        ASSERT_EQ(writeTrackTags(*t, true, true, false), 0);
        const Bytes written = readBytes(file);

        // Items already in the file keep their place at the front, and the written ones follow in
        // a fixed order. The three "----" items are the label, key and rating that TagLib reads by
        // name below.
        std::vector<std::string> expected = foreign;
        for (const std::string& type : {a9("day"), a9("nam"), a9("alb"), a9("ART"), a9("gen"), a9("cmt"),
                                        std::string("trkn"), std::string("tmpo"), std::string("----"),
                                        std::string("----"), std::string("----"), std::string("HYSV")})
            expected.push_back(type);
        EXPECT_EQ(itemTypes(written), expected);
        // The whole date (the year alone lost month and day for every other
        // reader).
        EXPECT_EQ(itemData(written, a9("day")), Bytes("\0\0\0\1\0\0\0\0" "2004-03-17", 18));
        // Eight bytes come before the text: type 1 for UTF-8 and four zero bytes. "Tïtle" takes 6
        // bytes, so 14 in all, as the ten characters of the date make 18. The literal is split so
        // that a digit after \0, as in the date, can't become part of the octal escape.
        EXPECT_EQ(itemData(written, a9("nam")), Bytes("\0\0\0\1\0\0\0\0" "T\xC3\xAFtle", 14));
        // After the eight leading bytes come 16-bit big-endian numbers: a zero, track 5, count 12
        // (0x0C) and a closing zero, 16 bytes together.
        EXPECT_EQ(itemData(written, "trkn"), Bytes("\0\0\0\0\0\0\0\0\0\0\0\5\0\x0C\0\0", 16));
        EXPECT_EQ(itemData(written, "tmpo"), Bytes("\0\0\0\x15\0\0\0\0\0\x7F", 10)); // 127.9 cut to 127

        // The media data is untouched; the offsets move with it.
        EXPECT_EQ(mediaData(written), mediaData(original));
        std::vector<Node> after = parseFile(written);
        const int64_t growth = int64_t(serialize(*findPath(after, {"moov"})).size()) - int64_t(indexBefore);
        EXPECT_GT(growth, 0);
        // Measured on the media data itself and compared with the index's growth, so it is an
        // independent check that nothing else was added in front of the audio.
        const int64_t shift = int64_t(mediaDataPayloadAt(written)) - int64_t(mediaDataPayloadAt(original));
        EXPECT_EQ(shift, indexFirst ? growth : 0);
        const std::vector<Node*> oldTables = offsetTables(before), newTables = offsetTables(after);
        ASSERT_EQ(oldTables.size(), 1u);
        ASSERT_EQ(newTables.size(), 1u);
        const std::vector<uint64_t> oldOffsets = chunkOffsets(*oldTables[0]), newOffsets = chunkOffsets(*newTables[0]);
        ASSERT_EQ(oldOffsets.size(), newOffsets.size());
        // Chunk offsets count from the start of the file, so each has to move by exactly the media
        // data's shift, or by nothing when the index lies behind.
        for (size_t i = 0; i < oldOffsets.size(); ++i) ASSERT_EQ(int64_t(newOffsets[i] - oldOffsets[i]), shift) << i;
        EXPECT_EQ(decodedSamples(file), audio);

        // TagLib parses the file by its own code, so an error shared by the tag class's reader and
        // writer would still show here.
        TagLib::MP4::File oracle(file.c_str());
        ASSERT_TRUE(oracle.isValid());
        TagLib::MP4::Tag* tag = oracle.tag();
        EXPECT_EQ(tag->title().to8Bit(true), "Tïtle");
        EXPECT_EQ(tag->album().to8Bit(true), "Album");
        EXPECT_EQ(tag->artist().to8Bit(true), "Artist");
        EXPECT_EQ(tag->genre().to8Bit(true), "Deep House");
        EXPECT_EQ(tag->comment().to8Bit(true), "A comment");
        EXPECT_EQ(tag->year(), 2004u);
        EXPECT_EQ(tag->track(), 5u);
        EXPECT_EQ(tag->item("tmpo").toInt(), 127);
        EXPECT_EQ(tag->item("----:com.apple.iTunes:publisher").toStringList().toString().to8Bit(true), "Label");
        EXPECT_EQ(tag->item("----:com.apple.iTunes:initialkey").toStringList().toString().to8Bit(true), "Am");
        EXPECT_EQ(tag->item("----:com.apple.iTunes:rating wmp").toStringList().toString().to8Bit(true), "3");

        // Starts at -1 so that a result that was not filled in can't pass for success.
        int32_t result = -1;
        TrackPtr back = readBack(file, &result);
        ASSERT_EQ(result, 0);
        EXPECT_EQ(back->getTitle(), W("Tïtle"));
        EXPECT_EQ(back->getGenre(), W("Deep House"));
        EXPECT_EQ(back->getReleaseDatePacked(), t->getReleaseDatePacked()); // the block's day and month
        EXPECT_EQ(back->getTrackNumber(), 5);
        EXPECT_EQ(back->getTrackCount(), 12);
        EXPECT_EQ(back->getLabel(), W("Label"));
        EXPECT_EQ(back->getKey(), W("Am"));
        EXPECT_EQ(back->getRanking(), 3);
        EXPECT_EQ(back->getRemixer(), W("Only in the block"));
        // Reading stores the block's present size in the track as its reserve. The second write
        // below keeps that size although the title has become shorter.
        EXPECT_EQ(back->getTagReserve(), int32_t(blockAtomSize(written)));

        // A second write repeats no item, rewrites the container where it
        // stands and keeps the block's size; the offsets still point at the
        // same audio.
        back->setTitle(W("abc"));
        ASSERT_EQ(writeTrackTags(*back, true, true, false), 0);
        const Bytes again = readBytes(file);
        // The date item already says the track's date: it stays where it is.
        expected.pop_back();
        // The container was last and now stands right behind the date. The date item at index
        // foreign.size() and the container stay put, while the other items are taken out and
        // appended again behind them, so HYSV belongs at foreign.size() + 1.
        expected.insert(expected.begin() + std::ptrdiff_t(foreign.size()) + 1, "HYSV");
        EXPECT_EQ(itemTypes(again), expected);
        // "abc" needs less room than "Tïtle", yet the size is the same, so the block is padded and
        // not shrunk.
        EXPECT_EQ(blockAtomSize(again), blockAtomSize(written));
        EXPECT_EQ(itemData(again, a9("nam")), Bytes("\0\0\0\1\0\0\0\0" "abc", 11));
        EXPECT_EQ(mediaData(again), mediaData(original));
        EXPECT_EQ(decodedSamples(file), audio);
        EXPECT_EQ(readBack(file)->getTitle(), W("abc"));
    }
}

// A co64 table holds 64-bit entries where stco holds 32-bit ones. The write has to move them by
// the same shift and leave the table's type alone.
TEST_F(MP4QtTagTest, WideOffsetTablesMoveAsNarrowOnesDo)
{
    // The encoder's index-first file with its stco turned into a co64.
    const Bytes original = rebuiltIndexFirst(encoded(true), [](std::vector<Node>& top) {
        Node* table = offsetTables(top).at(0);
        // The offsets are read while the node is still an stco, since the entry width follows from
        // the type. Only then do type and payload change together.
        const std::vector<uint64_t> offsets = chunkOffsets(*table);
        table->type = "co64";
        table->payload = offsetTable("co64", offsets);
    });
    const fs::path file = dir.write("wide.m4a", original);
    const std::vector<float> audio = decodedSamples(file);
    // Decoding the fixture before the write shows that the rebuilt file is sound, so a later
    // mismatch comes from the write.
    ASSERT_FALSE(audio.empty()) << "the fixture decodes";

    TrackPtr t = filled(file);
    ASSERT_EQ(writeTrackTags(*t, true, true, false), 0);
    const Bytes written = readBytes(file);
    std::vector<Node> before = parseFile(original), after = parseFile(written);
    const int64_t shift = int64_t(mediaDataPayloadAt(written)) - int64_t(mediaDataPayloadAt(original));
    // The index stands in front and grows with the new items, so the media data has to move
    // towards the end.
    EXPECT_GT(shift, 0);
    const std::vector<uint64_t> oldOffsets = chunkOffsets(*offsetTables(before).at(0));
    const std::vector<uint64_t> newOffsets = chunkOffsets(*offsetTables(after).at(0));
    ASSERT_EQ(offsetTables(after).at(0)->type, "co64");
    ASSERT_EQ(oldOffsets.size(), newOffsets.size());
    for (size_t i = 0; i < oldOffsets.size(); ++i) ASSERT_EQ(int64_t(newOffsets[i] - oldOffsets[i]), shift) << i;
    EXPECT_EQ(decodedSamples(file), audio);
    TagLib::MP4::File oracle(file.c_str());
    ASSERT_TRUE(oracle.isValid());
    EXPECT_EQ(oracle.tag()->title().to8Bit(true), "Tïtle");
}

// An atom's size field has two special values: 1 says that a 64-bit size follows the type, and 0
// says that the atom runs to the end of the file. Both are tried on the media data.
TEST_F(MP4QtTagTest, SizeZeroAndSixtyFourBitSizesAreCopiedAndTheirOffsetsKept)
{
    // Media data first with a 64-bit size, then media data last running to
    // the end of the file (size 0), behind a growing index.
    std::vector<Node> tree = parseFile(encoded(false));
    ASSERT_EQ(topAtoms(encoded(false)).back().type, "moov") << "the muxer's default puts the media data first";
    // A 16-byte header moves the media data by 8.
    for (Node* table : offsetTables(tree)) {
        // The offsets point at the audio itself, behind the header. Going from an 8-byte to a
        // 16-byte header puts the audio 8 bytes further on, so an offset of 48 becomes 56.
        std::vector<uint64_t> offsets = chunkOffsets(*table);
        for (uint64_t& o : offsets) o += 8;
        table->payload = offsetTable(table->type, offsets);
    }
    Bytes large;
    // The atoms are written back in their old order and only the media data gets the longer
    // header, so the index stays last.
    for (const Node& n : tree) {
        if (n.type != "mdat") {
            large += serialize(n);
            continue;
        }
        putBe32(large, 1);
        large += "mdat";
        // The size covers the whole atom with its 16 header bytes: a payload of 1000 bytes is
        // stored as 1016.
        putBe64(large, n.payload.size() + 16);
        large += n.payload;
    }
    Bytes toEnd = encoded(true);
    // The 8-byte header sits right before the payload and starts with its size, so these four
    // bytes are the size field. Zero is valid here because the index-first file has its media data
    // last.
    toEnd.replace(mediaDataPayloadAt(toEnd) - 8, 4, Bytes(4, '\0'));

    for (const auto& [name, original] : {std::pair<std::string, Bytes>{"64-bit size", large}, {"size 0", toEnd}}) {
        SCOPED_TRACE(name);
        const fs::path file = dir.write("odd.m4a", original);
        const std::vector<float> audio = decodedSamples(file);
        ASSERT_FALSE(audio.empty()) << "the fixture decodes";
        TrackPtr t = filled(file);
        ASSERT_EQ(writeTrackTags(*t, true, true, false), 0);
        const Bytes written = readBytes(file);
        // In the first case the index grows behind the media data and the offsets stay; in the
        // second it grows in front and they move. The decoded samples below cover both.
        EXPECT_EQ(mediaData(written), mediaData(original));
        EXPECT_EQ(decodedSamples(file), audio);
        int32_t result = -1;
        EXPECT_EQ(readBack(file, &result)->getTitle(), W("Tïtle"));
        EXPECT_EQ(result, 0);
        TagLib::MP4::File oracle(file.c_str());
        ASSERT_TRUE(oracle.isValid());
        EXPECT_EQ(oracle.tag()->title().to8Bit(true), "Tïtle");
    }
}

// An existing item is replaced only if it is one of the tag's own; others survive byte for byte. A
// file that lacks the item list or one of its parents is left alone.
TEST_F(MP4QtTagTest, ForeignItemsStayAndFilesWithoutAnItemListAreCopiedUnchanged)
{
    // These items probe the match on mean and name together: the first has a known name under a
    // foreign mean, the second the iTunes mean with an unknown name. Both have to stay, while the
    // publisher and mixartist items under the iTunes mean have to go.
    const Bytes foreignMean = freeformItem("org.example", "publisher", "Other");
    const Bytes foreignName = freeformItem("com.apple.iTunes", "iTunNORM", " 0000");
    const Bytes ours = freeformItem("com.apple.iTunes", "publisher", "Old label");
    const Bytes mixartist = freeformItem("com.apple.iTunes", "mixartist", "Old remixer");
    const Bytes original = rebuiltIndexFirst(encoded(true), [&](std::vector<Node>& top) {
        Node* ilst = itemList(top);
        for (const Bytes& item : {foreignMean, ours, foreignName, mixartist, textItem(a9("nam"), "Old")})
            ilst->children.push_back(parseAtoms(item, 0, item.size(), "ilst").at(0));
    });
    const fs::path file = dir.write("t.m4a", original);
    TrackPtr t = trackAt(file);
    t->setTitle(W("New"));
    ASSERT_EQ(writeTrackTags(*t, false, false, false), 0);
    const Bytes written = readBytes(file);
    std::vector<Node> top = parseFile(written);
    Node* ilst = itemList(top);
    ASSERT_NE(ilst, nullptr);
    std::vector<Bytes> freeforms;
    for (const Node& item : ilst->children)
        if (item.type == "----") freeforms.push_back(serialize(item));
    // Whole atoms are compared, so the order and the bytes of the foreign items both count. The
    // old label and remixer are gone although the track has no values to put in their place.
    EXPECT_EQ(freeforms, (std::vector<Bytes>{foreignMean, foreignName}));
    // Without the block an empty container ends the list.
    EXPECT_EQ(serialize(ilst->children.back()), atom("HYSV", ""));
    EXPECT_EQ(itemData(written, a9("nam")), Bytes("\0\0\0\1\0\0\0\0" "New", 11));

    // No ilst, meta or udta: the bytes stay as they were.
    const Bytes plain = encoded(false);
    // Each pair names the atom to take out and the path to its parent. Removing an outer atom
    // takes the inner ones with it, so the three cases cut the path at each level below moov.
    const std::vector<std::pair<std::string, std::vector<std::string>>> strip = {
        {"ilst", {"moov", "udta", "meta"}}, {"meta", {"moov", "udta"}}, {"udta", {"moov"}}};
    for (const auto& [gone, parent] : strip) {
        SCOPED_TRACE(gone);
        std::vector<Node> tree = parseFile(plain);
        // The pointer leads into the tree, so erasing the child there changes what is serialized
        // below.
        Node* p = findPath(tree, parent);
        ASSERT_NE(p, nullptr);
        std::erase_if(p->children, [&](const Node& n) { return n.type == gone; });
        // Media data first: the index may shrink without moving the audio.
        const Bytes bytes = serialize(tree);
        const fs::path bare = dir.write("bare.m4a", bytes);
        TrackPtr b = filled(bare);
        // The write reports success although there is no place to put the items; the unchanged
        // bytes are the proof.
        ASSERT_EQ(writeTrackTags(*b, true, true, false), 0);
        EXPECT_EQ(readBytes(bare), bytes);
    }
}

// ---- reading ---------------------------------------------------------------------------

TEST_F(MP4QtTagTest, ReadsTheItemsOfTheTable)
{
    const CoverFixtures::Bytes picture = CoverFixtures::pngOf(*CoverFixtures::scene(40, 30));
    const Bytes png(picture.begin(), picture.end());
    Bytes gnre1, gnre0, tmpo, trkn;
    // Genre numbers in this item count from 1, so 1 is Blues, the first of the ID3v1 list, and 0
    // stands for no genre.
    putBe16(gnre1, 1);
    putBe16(gnre0, 0);
    putBe16(tmpo, 128);
    // The 16-bit fields are 0, track 7, count 20 (0x14) and 0.
    trkn = Bytes("\0\0\0\7\0\x14\0\0", 8);
    const std::string longText(1500, 'L');
    // Each case gives the raw items to put into the list and a check on the track after the read.
    struct Case {
        const char* name;
        std::vector<Bytes> items;
        std::function<void(ContentEntryTrack&)> check;
    } cases[] = {
        {"texts, the last data child, cut at 1024 bytes",
         {atom(a9("nam"), dataAtom(1, "First") + dataAtom(1, "Second")), textItem(a9("ART"), longText),
          textItem(a9("alb"), "Caf\xC3\xA9"), textItem(a9("cmt"), "")},
         [&](ContentEntryTrack& t) {
             // The item holds two data children; the title comes from the second.
             EXPECT_EQ(t.getTitle(), W("Second"));
             // 1500 letters go in and the first 1024 come out.
             EXPECT_EQ(t.getArtist(), W(std::string(1024, 'L')));
             EXPECT_EQ(t.getAlbum(), W("Café"));
             EXPECT_TRUE(t.getComment().empty()); // an empty item clears its field
         }},
        {"a date read whole (a time after it ignored), numbers",
         {textItem(a9("day"), "1999-05-06T00:00:00Z"), atom("gnre", dataAtom(0, gnre1)), atom("tmpo", dataAtom(21, tmpo)),
          atom("trkn", dataAtom(0, trkn))},
         [&](ContentEntryTrack& t) {
             int32_t day = 0, month = 0, year = 0;
             t.getReleaseDate(day, month, year);
             EXPECT_EQ(std::vector<int32_t>({day, month, year}), std::vector<int32_t>({6, 5, 1999}));
             EXPECT_EQ(t.getGenre(), W("Blues"));
             EXPECT_EQ(t.getBpm(), 128.0f);
             EXPECT_EQ(t.getTrackNumber(), 7);
             EXPECT_EQ(t.getTrackCount(), 20);
         }},
        {"genre 0 sets nothing; a year out of range neither",
         {atom("gnre", dataAtom(0, gnre0)), textItem(a9("day"), "3001")},
         [&](ContentEntryTrack& t) {
             // The track had this genre before the read, so an item that sets nothing leaves it in
             // place. The year 3001 leaves the date at 0 in the same way.
             EXPECT_EQ(t.getGenre(), W("kept genre"));
             EXPECT_EQ(t.getReleaseDatePacked(), 0);
         }},
        {"freeform items by exact name under the iTunes mean",
         {freeformItem("com.apple.iTunes", "rating wmp", "4"), freeformItem("com.apple.iTunes", "mixartist", "Mix"),
          freeformItem("com.apple.iTunes", "publisher", "Pub"), freeformItem("com.apple.iTunes", "initialkey", "F#m"),
          freeformItem("com.apple.iTunes", "Publisher", "not this"), freeformItem("org.example", "publisher", "nor this")},
         [&](ContentEntryTrack& t) {
             EXPECT_EQ(t.getRanking(), 4);
             EXPECT_EQ(t.getRemixer(), W("Mix"));
             // "Publisher" and the org.example item come later in the list, so either would
             // overwrite "Pub" if names were matched without regard to case or the mean were
             // ignored.
             EXPECT_EQ(t.getLabel(), W("Pub"));
             EXPECT_EQ(t.getKey(), W("F#m"));
         }},
        {"a cover when the track names none",
         {atom("covr", dataAtom(14, png))},
         [&](ContentEntryTrack& t) { EXPECT_FALSE(t.getCoverArtId().empty()); }},
        {"a data child larger than its item leaves the field unset",
         {atom(a9("nam"), Bytes("\0\0\0\x40" "data\0\0\0\1\0\0\0\0abc", 19)), textItem(a9("ART"), "Artist")},
         [&](ContentEntryTrack& t) {
             // The child claims 0x40 = 64 bytes, but its item holds 19. The title keeps its old
             // value, and the read goes on to the next item, so the artist is still set.
             EXPECT_EQ(t.getTitle(), W("kept title"));
             EXPECT_EQ(t.getArtist(), W("Artist"));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes bytes = rebuiltIndexFirst(encoded(true), [&](std::vector<Node>& top) {
            Node* ilst = itemList(top);
            // The encoder's own items are dropped, so what the track receives can come only from
            // the case.
            ilst->children.clear();
            for (const Bytes& item : c.items) {
                Node n;
                // An item's first four bytes are its size, the next four its type, and the rest
                // its payload. Not parsing the payload lets the malformed child through as it is.
                n.type = item.substr(4, 4);
                n.payload = item.substr(8);
                ilst->children.push_back(n); // kept as raw bytes
            }
        });
        const fs::path file = dir.write("r.m4a", bytes);
        TrackPtr t = trackAt(file);
        // Values set beforehand tell a field that was left alone from one that was cleared: the
        // empty comment item has to wipe "old comment", while the title and genre stay where a
        // case gives none.
        t->setTitle(W("kept title"));
        t->setGenre(W("kept genre"));
        t->setComment(W("old comment"));
        ASSERT_EQ(readTrackTags(*t, false, true), 0);
        c.check(*t);
        // TagLib reads the fixture as well.
        TagLib::MP4::File oracle(file.c_str());
        EXPECT_TRUE(oracle.isValid());
    }
}

// The second argument of readTrackTags makes it pass over the block. The title has an item and
// still arrives; the remixer is stored in the block alone and stays empty.
TEST_F(MP4QtTagTest, TheSkipReadLeavesTheBlockUnread)
{
    const fs::path file = dir.write("t.m4a", encoded(true));
    TrackPtr t = filled(file);
    ASSERT_EQ(writeTrackTags(*t, true, true, false), 0);
    TrackPtr skipped = trackAt(file);
    ASSERT_EQ(readTrackTags(*skipped, true, true), 0);
    EXPECT_EQ(skipped->getTitle(), W("Tïtle"));
    EXPECT_TRUE(skipped->getRemixer().empty());
    // An ordinary read of the same file finds the remixer, so the block was there and was skipped.
    EXPECT_EQ(readBack(file)->getRemixer(), W("Only in the block"));
}

// Covers two rules about which source wins: the last data child supplies the block, and a cover
// the track already names beats the file's picture.
TEST_F(MP4QtTagTest, TheBlockComesFromTheLastDataChildAndACoverTheTrackNamesStays)
{
    const fs::path file = dir.write("t.m4a", encoded(true));
    ASSERT_EQ(writeTrackTags(*filled(file), true, true, false), 0);
    // A damaged "data" child in front of the block's own.
    const Bytes withBlock = readBytes(file);
    const Bytes twoData = rebuiltIndexFirst(withBlock, [](std::vector<Node>& top) {
        Node* hydx = findPath(top, {"moov", "udta", "meta", "ilst", "HYSV", "HYDX"});
        Node bogus;
        bogus.type = "data";
        // 40 equal bytes make no valid block, so reading this child instead of the last would lose
        // the remixer.
        bogus.payload = Bytes(40, '\x5A');
        hydx->children.insert(hydx->children.begin(), bogus);
    });
    // Written over the same name, so the path in file now leads to the damaged version.
    dir.write("t.m4a", twoData);
    EXPECT_EQ(readBack(file)->getRemixer(), W("Only in the block"));

    // The first picture read names the track's cover; a second file's
    // picture does not replace it.
    const CoverFixtures::Bytes first = CoverFixtures::pngOf(*CoverFixtures::scene(40, 30, 1));
    const CoverFixtures::Bytes second = CoverFixtures::pngOf(*CoverFixtures::scene(40, 30, 2));
    const auto withCover = [&](const CoverFixtures::Bytes& png) {
        return rebuiltIndexFirst(encoded(true), [&](std::vector<Node>& top) {
            const Bytes item = atom("covr", dataAtom(14, Bytes(png.begin(), png.end())));
            itemList(top)->children.push_back(parseAtoms(item, 0, item.size(), "ilst").at(0));
        });
    };
    const fs::path a = dir.write("a.m4a", withCover(first)), b = dir.write("b.m4a", withCover(second));
    TrackPtr t = trackAt(a);
    ASSERT_EQ(readTrackTags(*t, false, true), 0);
    const String named = t->getCoverArtId();
    ASSERT_FALSE(named.empty());
    // The same track is pointed at the second file and keeps its cover id, which is the state the
    // next read has to respect.
    t->setLocation(fileName(b), String());
    ASSERT_EQ(readTrackTags(*t, false, true), 0);
    EXPECT_EQ(t->getCoverArtId(), named);
    // A fresh track gets another id from the second file. Without this, equal ids above could just
    // mean that the two pictures count as the same cover.
    EXPECT_NE(readBack(b)->getCoverArtId(), named) << "the second picture is another cover";
}

// ---- failures --------------------------------------------------------------------------

TEST_F(MP4QtTagTest, BadFilesFailWithTrackAndFileUntouched)
{
    const Bytes good = encoded(true);
    // In this layout the index is the second atom, behind ftyp. The next line makes sure of it,
    // because the patches below write at positions counted from here.
    const size_t moovAt = topAtoms(good).at(1).start;
    ASSERT_EQ(good.substr(moovAt + 4, 4), "moov");
    // Overwrites bytes in place and keeps the length, so the rest of the file stays where it was
    // and the patch is the sole damage.
    const auto patched = [&](size_t at, const Bytes& with) {
        Bytes b = good;
        b.replace(at, with.size(), with);
        return b;
    };
    const auto be = [](uint32_t v) {
        Bytes b;
        putBe32(b, v);
        return b;
    };
    // The index's first child starts right behind its 8-byte header, with its size field in front.
    const size_t firstChild = moovAt + 8;
    // An stco table whose count exceeds its payload.
    const Bytes countBeyond = [&] {
        Bytes b = good;
        const size_t stco = b.find("stco");
        // find returns the position of the type. Four bytes of type and four of version and flags
        // lie before the count, so it is at +8, and the first offset follows at +12. One entry too
        // many reaches past the payload.
        b.replace(stco + 8, 4, be(be32(b, stco + 8) + 1));
        return b;
    }();
    // A 32-bit offset that no longer fits once the index grows.
    const Bytes offsetLimit = [&] {
        Bytes b = good;
        const size_t stco = b.find("stco");
        // The value is 15 below the largest 32-bit number, so a growth of 16 bytes or more would
        // overflow it. The write has to fail and not store a wrapped offset.
        b.replace(stco + 12, 4, be(0xFFFFFFF0u));
        return b;
    }();
    // The sizes are wrong by small, telling amounts. The moov case claims the length of the whole
    // file although the atom starts behind ftyp; the child case is one byte larger than its
    // parent; the 64-bit case says 15, one less than its own 16-byte header.
    const std::vector<std::pair<std::string, Bytes>> cases = {
        {"no ftyp", patched(4, "ftyq")},
        {"moov beyond the file", patched(moovAt, be(uint32_t(good.size())))},
        {"a child below 8 bytes", patched(firstChild, be(7))},
        {"a child beyond its parent", patched(firstChild, be(be32(good, moovAt) + 1))},
        {"a 64-bit size below its header", patched(moovAt, be(1) + "moov" + Bytes(7, '\0') + "\x0F")},
        {"stco count beyond its payload", countBeyond},
        {"stco offset beyond 32 bits", offsetLimit},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        const fs::path file = dir.write("bad.m4a", bytes);
        TrackPtr t = trackAt(file);
        t->setTitle(W("kept"));
        // The two stco cases read well and fail only on writing, since moving the audio is what
        // needs the tables.
        const bool readable = name.rfind("stco", 0) == 0; // the reader does not look at the tables
        EXPECT_EQ(readTrackTags(*t, false, true), readable ? 0 : 1);
        if (!readable) {
            EXPECT_EQ(t->getTitle(), W("kept"));
        }
        t->setTitle(W("new"));
        EXPECT_EQ(writeTrackTags(*t, true, true, false), 1);
        EXPECT_EQ(readBytes(file), bytes);
    }
    // Cuts from 5 to 95 percent end the file at many different places. Even with a complete index,
    // the media data then claims more bytes than are left, and both calls have to refuse.
    for (int percent = 5; percent < 100; percent += 5) {
        SCOPED_TRACE(percent);
        const Bytes cut = good.substr(0, good.size() * size_t(percent) / 100);
        const fs::path file = dir.write("cut.m4a", cut);
        TrackPtr t = trackAt(file);
        t->setTitle(W("kept"));
        EXPECT_EQ(readTrackTags(*t, false, true), 1);
        EXPECT_EQ(t->getTitle(), W("kept"));
        EXPECT_EQ(writeTrackTags(*t, true, true, false), 1);
        EXPECT_EQ(readBytes(file), cut);
    }
    // Both loops reuse one file name each, so any third name would be a temporary left by a failed
    // write.
    EXPECT_EQ(folderContents(dir.path()), (std::set<std::string>{"bad.m4a", "cut.m4a"}));
}

// Replacing the file fails at the rename or the flush, or the disk is full:
// the file stays as it was. A temporary that could not be removed either is
// taken away by the next write.
TEST_F(MP4QtTagTest, AFailingReplaceKeepsTheFile)
{
    // Each set replaces just the calls named below. In the plain rename case the temporary is
    // still removed, which needs a working unlink.
    Hcy::GP::FileReplaceCalls failRename, failFlush, failRenameAndDelete;
    failRename.rename = [](const char*, const char*) {
        errno = EIO;
        return -1;
    };
    failFlush.fsync = [](int) {
        errno = EIO;
        return -1;
    };
    failRenameAndDelete.rename = failRename.rename;
    failRenameAndDelete.unlink = [](const char*) {
        errno = EIO;
        return -1;
    };
    // The disk-full case has no replaced calls; its null pointer also tells the loop to limit the
    // file size instead.
    const struct {
        const char* name;
        const Hcy::GP::FileReplaceCalls* calls;
        bool temporaryLeft;
    } cases[] = {{"rename", &failRename, false},
                 {"flush", &failFlush, false},
                 {"rename and delete", &failRenameAndDelete, true},
                 {"disk full", nullptr, false}};
    const Bytes original = encoded(false);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = dir.write("t.m4a", original);
        TrackPtr t = filled(file);
        {
            // The limit lasts as long as this object, so the inner block lifts it before the
            // checks and the second write. At half the original's size, the new copy can't be
            // completed.
            std::optional<TestSupport::FileSizeLimit> full;
            if (!c.calls) {
                full.emplace(rlim_t(original.size() / 2));
                ASSERT_TRUE(full->ok());
            }
            Hcy::GP::setFileReplaceCalls(c.calls);
            EXPECT_EQ(writeTrackTags(*t, true, true, false), 1);
            Hcy::GP::setFileReplaceCalls(nullptr);
        }
        EXPECT_EQ(readBytes(file), original);
        // Two names mean the file and the temporary whose removal failed; in the other cases the
        // file is alone.
        EXPECT_EQ(folderContents(dir.path()).size(), c.temporaryLeft ? 2u : 1u);
        // The same track is written again with the real calls. Success shows that the failed
        // attempt left the track usable, and the folder check that a leftover temporary is
        // cleared.
        ASSERT_EQ(writeTrackTags(*t, true, true, false), 0);
        EXPECT_EQ(folderContents(dir.path()), std::set<std::string>{"t.m4a"});
        EXPECT_EQ(readBack(file)->getTitle(), W("Tïtle"));
    }
}

} // namespace
