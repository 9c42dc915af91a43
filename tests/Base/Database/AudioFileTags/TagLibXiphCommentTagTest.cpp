/*
 * Drives the reading and writing of track tags in Ogg Vorbis and FLAC files, which both hold their
 * text in a Xiph comment. A test builds a small audio file, may plant fields in it through TagLib,
 * then passes a track through writeTrackTags or readTrackTags. What was written is checked twice:
 * by oracle, which returns the raw fields, and by readBack, which returns a track filled from the
 * file. The field SORVANE4 carries the program's own block as basE91 text, and several tests turn
 * on whether it is present, absent or garbled. Result codes are 0 for done and 1 for refused.
 */
#include "Base/Database/AudioFileTags/TagLibXiphCommentTag.h"

#include <gtest/gtest.h>

#include <taglib/tfilestream.h>

#include "Base/Database/AudioFileTags/TagFileAccess.h"
#include "CoverFixtures.h"
#include "XiphWmaFiles.h"

namespace {

using namespace TagFiles;

// Builds the packed form that getReleaseDatePacked is compared with: day in the low byte, month in
// the next, year from bit 16 up. 6 May 2010 gives 0x07DA0506. A date of 0 stands for no date in
// these tests.
constexpr int32_t packDate(int32_t day, int32_t month, int32_t year) { return (year << 16) | (month << 8) | day; }
using namespace XiphWmaFiles;

// Picks the container in the fixture's helpers. The tests loop over both values, so one set of
// expectations has to hold for both formats.
enum class Kind { Ogg, Flac };

const char* nameOf(Kind kind) { return kind == Kind::Ogg ? "Ogg Vorbis" : "FLAC"; }

class XiphCommentTagTest : public TagFileFixture {
protected:
    // The extension comes from the kind, so both kinds can share a stem without meeting. The same
    // kind and stem give the same path again, which the loops use to start each case from a fresh
    // file.
    fs::path make(Kind kind, const std::string& stem = "t")
    {
        if (kind == Kind::Ogg) return dir.write(stem + ".ogg", oggAudio());
        const fs::path path = dir.path() / (stem + ".flac");
        writeFlacFile(path);
        return path;
    }
    // Reads the fields back without going through readTrackTags, so a mistake made alike in the
    // writer and the reader still shows. Pass valid when the test must also know whether the file
    // itself could be read.
    static Fields oracle(Kind kind, const fs::path& path, bool* valid = nullptr)
    {
        return kind == Kind::Ogg ? oracleOgg(path, valid) : oracleFlac(path, valid);
    }
    // Counts the decoded audio frames. Comparing the count from before and after a tag write shows
    // whether the audio survived it.
    static int64_t decoded(Kind kind, const fs::path& path)
    {
        return kind == Kind::Ogg ? decodeOggFrames(path) : decodeFlacFrames(path);
    }
    // Both file types hand the callable a TagLib::Ogg::XiphComment, so one lambda serves Ogg and
    // FLAC. This puts fields in the file as another tagger would, without the program's writer.
    template <class Edit>
    static void edit(Kind kind, const fs::path& path, Edit e)
    {
        if (kind == Kind::Ogg) editComment<TagLib::Vorbis::File>(path, e);
        else editComment<TagLib::FLAC::File>(path, e);
    }

    // Gives a track whose values are all set, so a later loss is visible. The tempo 127.5 lies on
    // a rounding boundary and the date is given as day, month, year: 7, 3, 2011 must come out as
    // 2011-03-07.
    TrackPtr filled(const fs::path& file)
    {
        TrackPtr t = trackAt(file);
        t->setTitle(W("Title Ł"));
        t->setAlbum(W("Album"));
        t->setArtist(W("Artist"));
        t->setLabel(W("Label"));
        t->setRemixer(W("Remixer"));
        t->setTrackNumber(5);
        t->setKey(W("off"));
        t->setComment(W("A comment"));
        t->setGenre(W("Deep House"));
        t->setReleaseDate(7, 3, 2011);
        t->setRanking(153);
        t->setAttr24Float(127.5f);
        return t;
    }
};

// ---- write and read back ----------------------------------------------------------------

TEST_F(XiphCommentTagTest, EveryFieldReachesItsCommentFieldAndReadsBack)
{
    for (const Kind kind : {Kind::Ogg, Kind::Flac}) {
        SCOPED_TRACE(nameOf(kind));
        const fs::path file = make(kind);
        // Taken before the first tag is written, as the reference for the count after the write.
        const int64_t frames = decoded(kind, file);
        ASSERT_GT(frames, 0);
        // Fields of other names stay; other taggers' PUBLISHER and YEAR go.
        edit(kind, file, [](TagLib::Ogg::XiphComment& c) {
            c.addField("MOOD", "calm");
            c.addField("PUBLISHER", "Old label");
            c.addField("YEAR", "1999");
        });
        TrackPtr t = filled(file);
        // With the first two flags true the block is written next to the plain fields; with both
        // false, as further down, SORVANE4 is left out.
        ASSERT_EQ(writeTrackTags(*t, true, true, false), 0);

        bool valid = false;
        const Fields f = oracle(kind, file, &valid);
        ASSERT_TRUE(valid);
        // Values are compared as the file holds them: the ranking 153 goes in unscaled, the tempo
        // 127.5 is rounded to 128, and MOOD, which the track knows nothing of, must still be
        // there.
        const std::map<std::string, std::string> expected = {
            {"TITLE", "Title Ł"},     {"ALBUM", "Album"},          {"ARTIST", "Artist"},
            {"ORGANIZATION", "Label"}, {"MIXARTIST", "Remixer"},    {"TRACKNUMBER", "5"},
            {"INITIALKEY", "off"},    {"COMMENT", "A comment"},    {"GENRE", "Deep House"},
            {"DATE", "2011-03-07"},   {"RATING WMP", "153"},       {"BPM", "128"},
            {"MOOD", "calm"},
        };
        for (const auto& [name, value] : expected) {
            // Has to be an ASSERT, because at() below throws on a missing name. Comparing with a
            // vector of one value also catches a field that was added a second time instead of
            // replaced.
            ASSERT_EQ(f.count(name), 1u) << name;
            EXPECT_EQ(f.at(name), std::vector<std::string>{value}) << name;
        }
        EXPECT_EQ(f.count("PUBLISHER"), 0u);
        EXPECT_EQ(f.count("YEAR"), 0u);
        ASSERT_EQ(f.count("SORVANE4"), 1u);
        EXPECT_EQ(decoded(kind, file), frames) << "the audio decodes whole after the write";

        // Starts at -1, which is neither result code, so the check for 0 cannot pass on a value
        // that was never set.
        int32_t result = -1;
        TrackPtr back = readBack(file, &result);
        ASSERT_EQ(result, 0);
        EXPECT_EQ(back->getTitle(), W("Title Ł"));
        EXPECT_EQ(back->getLabel(), W("Label"));
        EXPECT_EQ(back->getRemixer(), W("Remixer"));
        EXPECT_EQ(back->getTrackNumber(), 5);
        EXPECT_EQ(back->getKey(), W("off")) << "no key translation in this format";
        EXPECT_EQ(back->getComment(), W("A comment"));
        EXPECT_EQ(back->getGenre(), W("Deep House"));
        EXPECT_EQ(back->getRanking(), 153);
        EXPECT_EQ(back->getReleaseDatePacked(), t->getReleaseDatePacked()) << "the program reads its own date back";
        EXPECT_GT(back->getBitrate(), 0);
        EXPECT_GT(back->getTagReserve(), 512);
        EXPECT_EQ(back->getMetadataVersion(), 4);

        // Without the block the date still comes back whole from DATE.
        ASSERT_EQ(writeTrackTags(*t, false, false, false), 0);
        EXPECT_EQ(readBack(file)->getReleaseDatePacked(), t->getReleaseDatePacked());
    }
}

TEST_F(XiphCommentTagTest, FieldsReadByTheirRules)
{
    // One row holds the fields to plant and the check to run on the track after reading. A new
    // reading rule needs just a new row, and it then runs for both formats.
    struct Case {
        const char* name;
        // The order counts and a name may occur twice. In one row ORGANIZATION comes first empty
        // and then as Org: the empty value is passed over, and Org wins although PUBLISHER was
        // added earlier.
        std::vector<std::pair<const char*, const char*>> fields;
        // The checks tell apart an absent, an empty and a blank field. An empty COMMENT keeps the
        // old text, a TITLE of blanks clears it, and a missing TRACKNUMBER sets 0. Reading cuts
        // the fraction off a tempo, so 128.9 becomes 128, while writing rounds. A bare YEAR of
        // 1998 becomes 1 January 1998.
        std::function<void(const ContentEntryTrack&)> check;
    } cases[] = {
        {"only PUBLISHER is the label", {{"PUBLISHER", "Pub"}}, [](const auto& t) { EXPECT_EQ(t.getLabel(), W("Pub")); }},
        {"ORGANIZATION before PUBLISHER", {{"PUBLISHER", "Pub"}, {"ORGANIZATION", ""}, {"ORGANIZATION", "Org"}},
         [](const auto& t) { EXPECT_EQ(t.getLabel(), W("Org")); }},
        {"BPM 128.9", {{"BPM", "128.9"}}, [](const auto& t) { EXPECT_EQ(t.getBpm(), 128.0f); }},
        {"BPM not a number", {{"BPM", "fast"}}, [](const auto& t) { EXPECT_EQ(t.getBpm(), 0.0f); }},
        {"no track number", {}, [](const auto& t) { EXPECT_EQ(t.getTrackNumber(), 0); }},
        {"RATING WMP", {{"RATING WMP", "153"}}, [](const auto& t) { EXPECT_EQ(t.getRanking(), 153); }},
        {"YEAR", {{"YEAR", "1998"}}, [](const auto& t) { EXPECT_EQ(t.getReleaseDatePacked(), packDate(1, 1, 1998)); }},
        {"DATE before YEAR", {{"YEAR", "1998"}, {"DATE", "2010-05-06T12:00"}},
         [](const auto& t) { EXPECT_EQ(t.getReleaseDatePacked(), packDate(6, 5, 2010)); }},
        {"a DATE without a year clears", {{"DATE", "soon"}}, [](const auto& t) { EXPECT_EQ(t.getReleaseDatePacked(), 0); }},
        {"a tab and two spaces clear the title", {{"TITLE", "\t  "}}, [](const auto& t) { EXPECT_EQ(t.getTitle(), String()); }},
        {"controls become spaces, no diaeresis folding", {{"ARTIST", "o\xcc\x88\x01x"}},
         [](const auto& t) { EXPECT_EQ(t.getArtist(), String(u"o\u0308 x")); }},
        {"an empty field leaves the text", {{"COMMENT", ""}}, [](const auto& t) { EXPECT_EQ(t.getComment(), W("Kept")); }},
        {"KEY unchanged", {{"INITIALKEY", "o"}}, [](const auto& t) { EXPECT_EQ(t.getKey(), W("o")); }},
        {"texts beyond ASCII and beyond the first plane", {{"ALBUM", "\xf0\x9d\x84\x9e caf\xc3\xa9 \xe2\x82\xac"}},
         [](const auto& t) { EXPECT_EQ(t.getAlbum(), String(u"\U0001D11E caf\u00e9 \u20ac")); }},
    };
    for (const Kind kind : {Kind::Ogg, Kind::Flac}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(nameOf(kind)) + ": " + c.name);
            const fs::path file = make(kind, "rules");
            edit(kind, file, [&](TagLib::Ogg::XiphComment& comment) {
                // Clears whatever the fresh file came with, so the row's fields are the only ones
                // the reader meets.
                comment.removeAllFields();
                // The last argument false appends instead of replacing, which the row with two
                // ORGANIZATION values needs. The UTF8 argument matters too: without it TagLib
                // takes the bytes as Latin-1 and the texts beyond ASCII arrive garbled.
                for (const auto& [name, value] : c.fields)
                    comment.addField(name, TagLib::String(value, TagLib::String::UTF8), false);
            });
            TrackPtr t = trackAt(file);
            // Old values that differ from the expected ones. On an empty track the rows that
            // expect 0 or an empty title would pass even if the reader did nothing; here the track
            // number must fall from 9 to 0 and the tempo from 99 to 0.
            t->setTitle(W("Old"));
            t->setComment(W("Kept"));
            t->setTrackNumber(9);
            t->setAttr24Float(99.0f);
            t->setReleaseDate(2, 2, 2002);
            t->clearChangedAttributes();
            // The second argument false asks for the full read; true would take just title, album
            // and artist.
            ASSERT_EQ(readTrackTags(*t, false, true), 0);
            c.check(*t);
        }
    }
}

TEST_F(XiphCommentTagTest, FieldsWrittenByTheirRules)
{
    // One row changes a single value of a filled track and names the one field to look at
    // afterwards.
    struct Case {
        const char* name;
        // Runs after filled, so it overrides a good value. The two tempo rows fix how halves
        // round: 126.5 gives 126 and 127.5 gives 128, to the even neighbour. Ranking 0 is a real
        // value and is written as "0", while -1 means none and removes the field.
        std::function<void(ContentEntryTrack&)> set;
        const char* field;
        std::vector<std::string> expected; // empty: the field is gone
    } cases[] = {
        {"BPM 126.5", [](auto& t) { t.setAttr24Float(126.5f); }, "BPM", {"126"}},
        {"BPM 127.5", [](auto& t) { t.setAttr24Float(127.5f); }, "BPM", {"128"}},
        {"no BPM", [](auto& t) { t.setAttr24Float(0.0f); }, "BPM", {}},
        {"a negative track", [](auto& t) { t.setTrackNumber(-3); }, "TRACKNUMBER", {}},
        {"ranking -1", [](auto& t) { t.setRanking(-1); }, "RATING WMP", {}},
        {"ranking 0", [](auto& t) { t.setRanking(0); }, "RATING WMP", {"0"}},
        {"no title", [](auto& t) { t.setTitle(String()); }, "TITLE", {}},
        {"no date", [](auto& t) { t.setReleaseDatePacked(0); }, "DATE", {}},
        {"no label", [](auto& t) { t.setLabel(String()); }, "ORGANIZATION", {}},
        {"a label", [](auto& t) { t.setLabel(W("New")); }, "ORGANIZATION", {"New"}},
    };
    for (const Kind kind : {Kind::Ogg, Kind::Flac}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(nameOf(kind)) + ": " + c.name);
            const fs::path file = make(kind, "write");
            // Plants an old value in each field the rows look at. A row that expects no field then
            // proves that the writer removes it, not merely that it adds nothing.
            edit(kind, file, [](TagLib::Ogg::XiphComment& comment) {
                for (const char* name : {"BPM", "TRACKNUMBER", "RATING WMP", "TITLE", "DATE", "ORGANIZATION"})
                    comment.addField(name, "old", false);
                // YEAR and PUBLISHER must be gone after the write in each row, even when the track
                // has no date or label to put in their place.
                comment.addField("YEAR", "1990", false);
                comment.addField("PUBLISHER", "old", false);
            });
            TrackPtr t = filled(file);
            c.set(*t);
            ASSERT_EQ(writeTrackTags(*t, false, false, false), 0);
            const Fields f = oracle(kind, file);
            // count is asked before at, so a field that is missing by mistake is reported as an
            // empty list instead of ending the test with an exception.
            if (c.expected.empty()) { EXPECT_EQ(f.count(c.field), 0u); }
            else EXPECT_EQ(f.count(c.field) ? f.at(c.field) : std::vector<std::string>(), c.expected);
            EXPECT_EQ(f.count("PUBLISHER"), 0u);
            EXPECT_EQ(f.count("YEAR"), 0u);
            EXPECT_EQ(f.count("SORVANE4"), 0u) << "written without the block";
        }
    }
}

// ---- the private block ----------------------------------------------------------------------

TEST_F(XiphCommentTagTest, TheBlockTravelsAsBase91AndItsSizeIsTheDecodedCount)
{
    for (const Kind kind : {Kind::Ogg, Kind::Flac}) {
        SCOPED_TRACE(nameOf(kind));
        const fs::path file = make(kind);
        TrackPtr t = filled(file);
        // The mix is not among the plain comment fields these tests expect, so reading it back
        // shows that the block was decoded.
        t->setMix(W("Extended Mix"));
        // Carried by the block alone: 100 KiB of lyrics.
        t->setKeyLyrics(String(50 * 1024, u'\u00e9'));
        ASSERT_EQ(writeTrackTags(*t, true, true, false), 0);
        Fields f = oracle(kind, file);
        ASSERT_EQ(f.count("SORVANE4"), 1u);
        const std::string text = f.at("SORVANE4")[0];
        // The lyrics are 50 * 1024 characters of two bytes each, 102400 bytes before encoding.
        EXPECT_GT(text.size(), 100u * 1024u);

        TrackPtr back = readBack(file);
        EXPECT_EQ(back->getMix(), W("Extended Mix"));
        EXPECT_EQ(back->getKeyLyrics(), t->getKeyLyrics());
        // basE91 puts 13 or 14 bits into two characters, so 102400 bytes become roughly 117000 to
        // 126000 characters. The reserve must lie between the byte count and the text length,
        // which tells the decoded size from the encoded one.
        const int32_t reserve = back->getTagReserve();
        EXPECT_GT(reserve, 100 * 1024);
        EXPECT_LT(size_t(reserve), text.size()) << "the decoded byte count, not the characters";
        // Written again, the block keeps its size (basE91's character count
        // follows the bytes' values, so the decoded count is compared).
        ASSERT_EQ(writeTrackTags(*back, true, true, false), 0);
        EXPECT_EQ(readBack(file)->getTagReserve(), reserve);

        // Line breaks and blanks inside the value are skipped.
        std::string broken;
        // Puts a break and a blank after each run of 76 characters, the first after index 75. None
        // of these three characters belongs to the basE91 alphabet, so a decoder can skip them
        // without losing data.
        for (size_t i = 0; i < text.size(); ++i) {
            broken += text[i];
            if (i % 76 == 75) broken += "\r\n ";
        }
        // Replaces the old value; appended, the intact text would still be there and could be read
        // instead.
        edit(kind, file, [&](TagLib::Ogg::XiphComment& c) { c.addField("SORVANE4", broken, true); });
        back = readBack(file);
        EXPECT_EQ(back->getMix(), W("Extended Mix"));
        EXPECT_EQ(back->getTagReserve(), reserve);
        EXPECT_GT(decoded(kind, file), 0);
    }
}

TEST_F(XiphCommentTagTest, AGarbledBlockIsNotReadAndASkipReadTakesOnlyThreeFields)
{
    for (const Kind kind : {Kind::Ogg, Kind::Flac}) {
        SCOPED_TRACE(nameOf(kind));
        const fs::path file = make(kind);
        TrackPtr written = filled(file);
        written->setMix(W("Block mix"));
        ASSERT_EQ(writeTrackTags(*written, true, true, false), 0);

        // The skip read: title, album and artist, nothing merged.
        TrackPtr t = trackAt(file);
        t->setLabel(W("Collection label"));
        t->setMix(W("Collection mix"));
        // Drops the marks left by the two setters above. Otherwise label and mix would show up in
        // the changed mask checked below.
        t->clearChangedAttributes();
        ASSERT_EQ(readTrackTags(*t, true, true), 0);
        EXPECT_EQ(t->getTitle(), W("Title Ł"));
        EXPECT_EQ(t->getAlbum(), W("Album"));
        EXPECT_EQ(t->getArtist(), W("Artist"));
        EXPECT_EQ(t->getLabel(), W("Collection label"));
        EXPECT_EQ(t->getMix(), W("Collection mix"));
        // The file does hold a block, so 0 shows that the skip read left it alone.
        EXPECT_EQ(t->getTagReserve(), 0);
        // Masks out the three permitted bits and demands that nothing else is left. The 1 is
        // widened to 64 bits before the shift because the mask is 64 bits wide and an attribute
        // number may exceed 31.
        EXPECT_EQ(t->getChangedMask() & ~((uint64_t(1) << kAttrTitle) | (uint64_t(1) << kAttrAlbum) |
                                           (uint64_t(1) << kAttrArtist)),
                  0u);

        // basE91 text that decodes to bytes that are no block.
        edit(kind, file, [](TagLib::Ogg::XiphComment& c) {
            c.addField("SORVANE4", "Hello, this is not a block at all {}", true);
            // A label that differs from the one written before. Finding it afterwards shows that a
            // bad block does not stop the plain fields from being read, and the result stays 0.
            c.addField("ORGANIZATION", "Tag label", true);
        });
        t = trackAt(file);
        t->setMix(W("Collection mix"));
        t->clearChangedAttributes();
        ASSERT_EQ(readTrackTags(*t, false, true), 0);
        EXPECT_EQ(t->getLabel(), W("Tag label"));
        EXPECT_EQ(t->getMix(), W("Collection mix"));
        EXPECT_EQ(t->getTagReserve(), 0);
    }
}

// ---- FLAC pictures ----------------------------------------------------------------------------

TEST_F(XiphCommentTagTest, FlacPicturesGiveTheLastAcceptedCoverOnlyWithoutOne)
{
    const std::vector<uint8_t> first = CoverFixtures::pngOf(*CoverFixtures::scene(40, 30, 1));
    const std::vector<uint8_t> second = CoverFixtures::pngOf(*CoverFixtures::scene(30, 40, 2));
    String firstId, secondId;
    // Stores both pictures directly to learn their ids. The same bytes found in a file must lead
    // to the same id, which is what the comparisons below rest on.
    ASSERT_TRUE(storeEmbeddedCover(first.data(), first.size(), firstId));
    ASSERT_TRUE(storeEmbeddedCover(second.data(), second.size(), secondId));
    // If the two ids were equal, the checks for which picture wins would prove nothing.
    ASSERT_NE(firstId, secondId);

    const fs::path none = make(Kind::Flac, "none");
    EXPECT_EQ(readBack(none)->getCoverArtId(), String());

    const fs::path one = make(Kind::Flac, "one");
    addFlacPictures(one, {first});
    EXPECT_EQ(readBack(one)->getCoverArtId(), firstId);

    const fs::path two = make(Kind::Flac, "two");
    addFlacPictures(two, {first, second});
    EXPECT_EQ(readBack(two)->getCoverArtId(), secondId);
    EXPECT_GT(decodeFlacFrames(two), 0);

    // A picture the cache refuses is passed over.
    const fs::path refused = make(Kind::Flac, "refused");
    // 64 equal bytes are no image. They come last, so plain last-one-wins would choose them; the
    // expected id is that of the picture before.
    addFlacPictures(refused, {first, std::vector<uint8_t>(64, 0x42)});
    EXPECT_EQ(readBack(refused)->getCoverArtId(), firstId);

    // A cover the track has stays; no picture is read.
    TrackPtr covered = trackAt(two);
    // The file holds two pictures and would give secondId, so keeping firstId shows that the
    // track's own cover takes precedence.
    covered->setCoverArtId(firstId);
    ASSERT_EQ(readTrackTags(*covered, false, true), 0);
    EXPECT_EQ(covered->getCoverArtId(), firstId);

    // The comment written beside the pictures leaves them in the file.
    TrackPtr t = filled(two);
    ASSERT_EQ(writeTrackTags(*t, true, true, false), 0);
    EXPECT_EQ(TagLib::FLAC::File(two.c_str()).pictureList().size(), 2u);
    EXPECT_EQ(readBack(two)->getCoverArtId(), secondId);

    // A picture block whose data length reaches past its block: the chain
    // cannot be read, the comment was: 0, no cover.
    Bytes bytes = readBytes(one);
    // Finds where the picture data starts. The first 16 bytes of a PNG, its signature and the IHDR
    // chunk's length and name, are the same in any PNG, so this search relies on the file holding
    // a single picture.
    const size_t at = bytes.find(std::string(reinterpret_cast<const char*>(first.data()), 16));
    ASSERT_NE(at, std::string::npos);
    // The data length is the four bytes before the data.
    bytes[at - 4] = char(0x7F);
    // The changed top byte makes the big-endian length at least 0x7F000000, about 2 billion, while
    // a FLAC metadata block can hold less than 16 MiB.
    const fs::path broken = dir.write("broken.flac", bytes);
    int32_t result = -1;
    TrackPtr b = readBack(broken, &result);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(b->getCoverArtId(), String());

    // A data length short of its block: TagLib takes the picture, libFLAC's
    // chain cannot be read past it. Still 0 once the comment was read.
    Bytes shortBytes = readBytes(one);
    const uint32_t shorter = uint32_t(first.size() - 10);
    // Writes the length with its highest byte first, as FLAC stores it. A length of 300, or 0x12C,
    // becomes the bytes 00 00 01 2C.
    for (int i = 0; i < 4; ++i) shortBytes[at - 4 + size_t(i)] = char((shorter >> (8 * (3 - i))) & 0xFF);
    const fs::path shortFile = dir.write("short.flac", shortBytes);
    // Guards the premise of this case: TagLib must still list the picture, or the empty cover
    // below would have another cause.
    ASSERT_EQ(TagLib::FLAC::File(shortFile.c_str()).pictureList().size(), 1u);
    result = -1;
    TrackPtr s = readBack(shortFile, &result);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(s->getCoverArtId(), String());
}

// ---- bad input ----------------------------------------------------------------------------

std::unique_ptr<TagLib::IOStream> readOnlyOpener(const std::string& path)
{
    // The second argument opens the stream read only, so reading works and saving fails without
    // touching file permissions. The caller owns the stream.
    return std::make_unique<TagLib::FileStream>(path.c_str(), true);
}

TEST_F(XiphCommentTagTest, FilesThatAreNotWhatTheyAreNamedOrCannotBeWrittenAreRefused)
{
    // Content that does not match the extension: refused, never saved.
    const fs::path flacBytes = make(Kind::Flac, "real");
    // The extension in the name and the format of the bytes disagree, or the bytes are empty. Both
    // reading and writing must return 1.
    struct Mismatch {
        const char* name;
        Bytes bytes;
    } mismatches[] = {
        {"mp3.ogg", mp3Audio()},
        {"mp3.flac", mp3Audio()},
        {"flac.ogg", readBytes(flacBytes)},
        {"ogg.flac", oggAudio()},
        {"empty.ogg", Bytes()},
    };
    for (const Mismatch& m : mismatches) {
        SCOPED_TRACE(m.name);
        const fs::path file = dir.write(m.name, m.bytes);
        TrackPtr t = filled(file);
        EXPECT_EQ(writeTrackTags(*t, true, true, false), 1);
        // A refusal must also leave the file byte for byte as it was; the result code alone would
        // not show a partial write.
        EXPECT_EQ(readBytes(file), m.bytes);
        int32_t result = -1;
        readBack(file, &result);
        EXPECT_EQ(result, 1);
    }

    // Read only: the save fails; the file still reads.
    for (const Kind kind : {Kind::Ogg, Kind::Flac}) {
        SCOPED_TRACE(nameOf(kind));
        const fs::path file = make(kind, "locked");
        const Bytes before = readBytes(file);
        // The opener is shared by the whole program and stays set until it is reset at the end of
        // the loop body. The checks in between are EXPECT on purpose of flow: an ASSERT that
        // failed would return early and leave later tests with read-only files.
        setTagFileOpener(&readOnlyOpener);
        TrackPtr t = filled(file);
        EXPECT_EQ(writeTrackTags(*t, true, true, false), 1);
        EXPECT_EQ(readBytes(file), before);
        int32_t result = -1;
        readBack(file, &result);
        EXPECT_EQ(result, 0);
        setTagFileOpener(nullptr);
    }

    // A track without a file: 1.
    TrackPtr missing = trackAt(dir.path() / "missing.ogg");
    EXPECT_EQ(readTrackTags(*missing, false, true), 1);
    EXPECT_EQ(writeTrackTags(*missing, true, true, false), 1);
}

TEST_F(XiphCommentTagTest, CutFilesGiveResultCodesNeverACrash)
{
    for (const Kind kind : {Kind::Ogg, Kind::Flac}) {
        SCOPED_TRACE(nameOf(kind));
        const fs::path file = make(kind, "whole");
        TrackPtr t = filled(file);
        // 4000 characters of two bytes make the block alone larger than 8000 bytes, so the fixed
        // cut lengths below all lie inside the file and before its middle.
        t->setKeyLyrics(String(4000, u'x'));
        ASSERT_EQ(writeTrackTags(*t, true, true, false), 0);
        if (kind == Kind::Flac) addFlacPictures(file, {CoverFixtures::pngOf(*CoverFixtures::scene(20, 20, 5))});
        const Bytes whole = readBytes(file);
        // A length of 3 ends inside the four-byte marker OggS or fLaC, the middle values fall at
        // various depths, and the last one loses just the final seven bytes.
        for (const size_t length : {size_t(3), size_t(30), size_t(200), size_t(2000), whole.size() / 2, whole.size() - 7}) {
            SCOPED_TRACE(length);
            // Written anew for each length, since the write at the end of the previous round may
            // have changed the file.
            const fs::path cut = dir.write(kind == Kind::Ogg ? "cut.ogg" : "cut.flac", whole.substr(0, length));
            int32_t result = -1;
            TrackPtr back = readBack(cut, &result);
            // Either code is accepted, because how much of a cut file can still be read depends on
            // where the cut falls. The -1 set before would fail here.
            EXPECT_TRUE(result == 0 || result == 1);
            TrackPtr w = filled(cut);
            const int32_t written = writeTrackTags(*w, true, true, false);
            EXPECT_TRUE(written == 0 || written == 1);
            // A refused write promises nothing about the damaged file, so its validity is checked
            // only after a result of 0.
            if (written == 0) {
                bool valid = false;
                oracle(kind, cut, &valid);
                EXPECT_TRUE(valid) << "a write that succeeded leaves a file TagLib reads";
            }
        }
    }
}

} // namespace
