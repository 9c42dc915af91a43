/*
 * Checks how a track's fields travel to and from ID3v2 tags in MP3 and AIFF files, with TagLib as
 * the second party. For reading, TagLib puts chosen frames into a generated file, the program
 * reads it into a track, and the track's fields are compared. For writing, the program saves a
 * track and TagLib reports which frames, tag version and private block ended up in the file. The
 * track's stored block size links the two directions, as a read records it and the next write pads
 * to it. The cover cache and the file opener are state outside the track, so the tests that swap
 * them do so in a fixed order.
 */
#include "Base/Database/AudioFileTags/TagLibId3v2FileTag.h"

#include <gtest/gtest.h>

#include <taglib/apetag.h>
#include <taglib/id3v1tag.h>
#include <taglib/tfilestream.h>

#include "Base/Database/AudioFileTags/TagFileAccess.h"
#include "CoverFixtures.h"
#include "TagFiles.h"

namespace {

using namespace TagFiles;

// The two helpers serve opposite directions: `filled` prepares a track to be written, `readWith`
// prepares a file to be read. Folders, file types, the codec and the cover cache come from the
// base fixture's SetUp, which is run for each test.
class Id3v2TagTest : public TagFileFixture {
protected:
    // Every field this mapping writes, set.
    TrackPtr filled(const fs::path& file)
    {
        // `trackAt` clears the change marks before the setters below run, so whatever marks the
        // returned track carries come from these values.
        TrackPtr t = trackAt(file);
        t->setTitle(W("Title Ł"));
        t->setAttribute19Text(W("Group"));
        t->setAlbum(W("Album"));
        t->setArtist(W("Artist"));
        t->setLabel(W("Label"));
        t->setAttribute18Text(W("Composer"));
        t->setRemixer(W("Remixer"));
        t->setProducer(W("Producer One"));
        t->setTrackNumber(5);
        t->setTrackCount(12);
        // A key of "off" has a one-letter form in TKEY: it is expected there as "o" and reads back
        // as "off".
        t->setKey(W("off"));
        t->setComment(W("A comment"));
        t->setKeyLyrics(W("Some lyrics"));
        t->setGenre(W("Deep House"));
        t->setReleaseDate(7, 3, 2011);
        t->setRanking(204);
        // The half is chosen for the rounding: TBPM holds a whole number, so 127.5 is written as
        // "128" and comes back as 128.0 when no private block is there.
        t->setAttr24Float(127.5f);
        return t;
    }

    // Reads a file whose tag holds the frames into a track set up by
    // `prepare`.
    TrackPtr readWith(const fs::path& file, const std::function<void(ID3v2::Tag&)>& frames,
                      const std::function<void(ContentEntryTrack&)>& prepare = nullptr)
    {
        // The assertions inside `editMp3Tag` return from that function alone, so after a failed
        // edit this helper goes on and the test reports further failures from the read.
        editMp3Tag(file, frames);
        TrackPtr t = trackAt(file);
        if (prepare) {
            // Preset values stand for what the collection knew before. Clearing the marks
            // afterwards makes them plain old values, so a test can tell a field the read left
            // alone from one it cleared or replaced.
            prepare(*t);
            t->clearChangedAttributes();
        }
        // A fatal ASSERT cannot be used here, since it needs a function returning void and this
        // one returns the track.
        EXPECT_EQ(readTrackTags(*t, false, true), 0);
        return t;
    }
};

// ---- write and read back ----------------------------------------------------------------

TEST_F(Id3v2TagTest, EveryFieldReachesItsFrameAndReadsBack)
{
    for (const bool isAiff : {false, true}) {
        SCOPED_TRACE(isAiff ? "AIFF" : "MP3");
        const fs::path file = isAiff ? aiff() : mp3();
        TrackPtr t = filled(file);
        // With these flags no private block is written, so the values read back further down must
        // come from the frames alone.
        ASSERT_EQ(writeTrackTags(*t, false, false, false), 0);

        // The oracle opens the file with TagLib directly, so a mistake made alike in the program's
        // writer and reader would still show here.
        const OracleFrames o = isAiff ? oracleAiff(file) : oracleMp3(file);
        ASSERT_TRUE(o.valid);
        EXPECT_EQ(o.version, 4);
        const std::map<std::string, std::vector<std::string>> expected = {
            {"TIT2", {"Title Ł"}},      {"TIT1", {"Group"}},      {"TALB", {"Album"}},
            {"TPE1", {"Artist"}},        {"TPUB", {"Label"}},      {"TCOM", {"Composer"}},
            {"TPE4", {"Remixer"}},       {"TIPL", {"Producer One"}}, {"TRCK", {"5/12"}},
            {"TKEY", {"o"}},             {"COMM", {"A comment"}},  {"USLT", {"Some lyrics"}},
            {"TCON", {"Deep House"}},    {"TDRC", {"2011-03-07"}}, {"TBPM", {"128"}},
        };
        for (const auto& [id, texts] : expected) {
            auto found = o.texts.find(id);
            // This has to be fatal: the next line dereferences `found`, which would be the end
            // iterator for a missing frame.
            ASSERT_NE(found, o.texts.end()) << id;
            // The whole list of texts is compared, so a second frame with the same id fails the
            // test as well as a wrong text.
            EXPECT_EQ(found->second, texts) << id;
        }
        // `texts` is keyed by frame id, so this counts distinct ids: the 15 in the table and POPM
        // make 16.
        EXPECT_EQ(o.texts.size(), expected.size() + 1) << "and POPM, nothing else";
        EXPECT_EQ(o.comments, (std::vector<std::pair<std::string, std::string>>{{"eng", ""}}));
        // `collect` joins rating and counter with a slash, so "204/0" is the track's ranking of
        // 204, unscaled, and a play count of zero.
        EXPECT_EQ(o.popm, (std::vector<std::pair<std::string, std::string>>{{TagLibId3v2FileTag::kRatingOwner, "204/0"}}));
        EXPECT_TRUE(o.priv.empty()) << "no block without the flag";
        EXPECT_FALSE(o.hasId3v1);
        EXPECT_FALSE(o.hasApe);

        int32_t result = -1;
        TrackPtr back = readBack(file, &result);
        ASSERT_EQ(result, 0);
        EXPECT_EQ(back->getTitle(), W("Title Ł"));
        EXPECT_EQ(back->getAttribute19Text(), W("Group"));
        EXPECT_EQ(back->getAlbum(), W("Album"));
        EXPECT_EQ(back->getArtist(), W("Artist"));
        EXPECT_EQ(back->getLabel(), W("Label"));
        EXPECT_EQ(back->getAttribute18Text(), W("Composer"));
        EXPECT_EQ(back->getRemixer(), W("Remixer"));
        EXPECT_EQ(back->getProducer(), W("Producer One"));
        EXPECT_EQ(back->getTrackNumber(), 5);
        EXPECT_EQ(back->getTrackCount(), 12);
        EXPECT_EQ(back->getKey(), W("off"));
        EXPECT_EQ(back->getComment(), W("A comment"));
        EXPECT_EQ(back->getKeyLyrics(), W("Some lyrics"));
        EXPECT_EQ(back->getGenre(), W("Deep House"));
        EXPECT_EQ(back->getReleaseDatePacked(), t->getReleaseDatePacked());
        EXPECT_EQ(back->getRanking(), 204);
        EXPECT_EQ(back->getPlayCount(), 0);
        // The track held 127.5, but the frame carried "128" and there is no block to restore the
        // fraction.
        EXPECT_EQ(back->getBpm(), 128.0f);
        EXPECT_EQ(back->getBpmQuality(), 1.0f);
        // The audio properties: two seconds; the MP3's constant 128 kbit/s.
        EXPECT_EQ(back->getPlayTime(), isAiff ? 1 : 2);
        // TagLib's average-accuracy rate of LAME's constant 128 kbit/s.
        if (!isAiff) {
            EXPECT_NEAR(back->getBitrate(), 128000, 8000);
        }
    }
}

// The .aiff name selects the AIFF tag class whatever the content is, so the refusal must come from
// looking at the bytes. Read and write both have to answer 1, and the write must leave the file's
// bytes as they are.
TEST_F(Id3v2TagTest, AFileTheTagClassCannotReadGivesOneAndChangesNothing)
{
    // A WAV and an MP3 named .aiff (TagLib would take any file for an AIFF
    // and add its tag chunk to the end), a FORM of another type.
    Bytes wav = "RIFF";
    // The length is given because the literal contains zero bytes; without it the string would end
    // after the first character. Four size bytes and the eight of "WAVEfmt " make 12.
    wav += Bytes("\x24\x00\x00\x00WAVEfmt ", 12);
    const fs::path wave = dir.write("wave.aiff", wav + Bytes(64, '\0'));
    const fs::path mpeg = dir.write("mpeg.aiff", mp3Audio());
    const fs::path form = dir.write("form.aiff", "FORM\x00\x00\x00\x04" "WAVE");
    for (const fs::path& file : {wave, mpeg, form}) {
        SCOPED_TRACE(file.filename().string());
        TrackPtr t = trackAt(file);
        t->setTitle(W("Kept"));
        t->clearChangedAttributes();
        EXPECT_EQ(readTrackTags(*t, false, true), 1);
        // The marks were cleared just before the read, so a zero mask shows that the failed read
        // marked no field as changed.
        EXPECT_EQ(t->getChangedMask(), 0u);
        const Bytes before = readBytes(file);
        EXPECT_EQ(writeTrackTags(*t, true, true, false), 1);
        // Comparing the whole content also catches an ID3 chunk added at the end, which would
        // leave the start of the file intact.
        EXPECT_EQ(readBytes(file), before);
    }
}

// ---- reading ----------------------------------------------------------------------------

TEST_F(Id3v2TagTest, NumbersAndDatesReadByTheirRules)
{
    // The expected values are to be read against the presets 9/9, 2.2.2002 and 90.0, which mean
    // "left alone". "7" gives track 7 and clears the count to 0, "x" clears both, while "-3/-4"
    // keeps 9/9. A month or day that is missing or out of range becomes 1, so "2010-13-40" gives
    // 1.1.2010, but a year of "999" keeps the old date. A tempo of "128.6" is cut to 128, and "0"
    // or "fast" keeps 90.
    struct Row {
        const char* id;
        const char* text;
        int32_t track, count, day, month, year;
        float bpm;
    } rows[] = {
        {"TRCK", "7/12", 7, 12, 2, 2, 2002, 90.0f},
        {"TRCK", "7", 7, 0, 2, 2, 2002, 90.0f},
        {"TRCK", "x", 0, 0, 2, 2, 2002, 90.0f},
        {"TRCK", "-3/-4", 9, 9, 2, 2, 2002, 90.0f},
        {"TDRC", "2010-05", 9, 9, 1, 5, 2010, 90.0f},
        {"TDRC", "2010-05-06T12:00", 9, 9, 6, 5, 2010, 90.0f},
        {"TDRC", "2010", 9, 9, 1, 1, 2010, 90.0f},
        {"TDRC", "2010-13-40", 9, 9, 1, 1, 2010, 90.0f},
        {"TDRC", "999", 9, 9, 2, 2, 2002, 90.0f},
        {"TBPM", "128.6", 9, 9, 2, 2, 2002, 128.0f},
        {"TBPM", "0", 9, 9, 2, 2, 2002, 90.0f},
        {"TBPM", "fast", 9, 9, 2, 2, 2002, 90.0f},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.id) + " " + row.text);
        // `mp3()` writes the untagged audio under the same name for every row, so a frame from the
        // row before cannot leak into this one.
        TrackPtr t = readWith(mp3(), [&](ID3v2::Tag& tag) { addText(tag, row.id, row.text); },
                              [](ContentEntryTrack& track) {
                                  track.setTrackNumber(9);
                                  track.setTrackCount(9);
                                  track.setReleaseDate(2, 2, 2002);
                                  track.setAttr24Float(90.0f);
                                  // This is the value `getBpmQuality` returns below; 0.5 differs
                                  // from the 1.0 that a tempo read from the tag sets.
                                  track.setUnitFloat(0.5f);
                              });
        EXPECT_EQ(t->getTrackNumber(), row.track);
        EXPECT_EQ(t->getTrackCount(), row.count);
        const UnpackedDate d = unpackDate(t->getReleaseDatePacked());
        EXPECT_EQ(d.day, row.day);
        EXPECT_EQ(d.month, row.month);
        EXPECT_EQ(d.year, row.year);
        EXPECT_EQ(t->getBpm(), row.bpm);
        // The quality rises to 1.0 in the one row whose tempo is taken from the tag; where TBPM is
        // absent or unusable, both tempo and quality keep their presets.
        EXPECT_EQ(t->getBpmQuality(), row.bpm == 128.0f ? 1.0f : 0.5f);
    }
}

// Calls the date parser on tags held in memory, without a file or a track. A frame replaces what
// was found so far when it is more complete: year and month beat a year, a full date beats both,
// and a later frame that is less complete changes nothing.
TEST_F(Id3v2TagTest, TheMostCompleteRecordingDateWins)
{
    ID3v2::Tag tag;
    addText(tag, "TDRC", "1999");
    addText(tag, "TDRC", "1999-04-0x");
    addText(tag, "TDRC", "2001-02-03");
    TagLibId3v2FileTag::DateRecord date;
    EXPECT_EQ(TagLibId3v2FileTag::readRecordingDate(&tag, date), 0);
    // The second frame adds the month to the first one's year; the third
    // is the first with a day, and brings its year and month along.
    EXPECT_EQ(date.year, 2001);
    EXPECT_EQ(date.month, 2);
    EXPECT_EQ(date.day, 3);
    ID3v2::Tag partial;
    addText(partial, "TDRC", "1999");
    addText(partial, "TDRC", "2005-04-0x");
    addText(partial, "TDRC", "2008");
    // `date` still holds 2001-02-03 from the call above, so the day of 0 expected below also shows
    // that nothing is carried over from one call to the next.
    EXPECT_EQ(TagLibId3v2FileTag::readRecordingDate(&partial, date), 0);
    // "2005-04-0x" has a readable month and brings its own year along, replacing 1999; its day
    // does not parse. "2008" comes later but has no month, so it loses.
    EXPECT_EQ(date.year, 2005);
    EXPECT_EQ(date.month, 4);
    // The record keeps 0 for a day it did not find. A full read of a track turns such a gap into
    // 1, as the "2010-05" row of the reading test shows.
    EXPECT_EQ(date.day, 0);
    ID3v2::Tag empty;
    // With no TDRC frame at all the answer is -1, which tells "no date" apart from a date that was
    // found in part.
    EXPECT_EQ(TagLibId3v2FileTag::readRecordingDate(&empty, date), -1);
}

// A number becomes a genre name when it is plain digits without sign, blank or leading zero and
// lies within the list, whose last accepted entry here is 147. Everything else stays text, though
// a control character such as the tab turns into a blank. 4294967313 is 2^32 + 17: a parser that
// wrapped at 32 bits would see 17 and answer "Rock".
TEST_F(Id3v2TagTest, GenreNumbersBecomeNamesOnlyWhenPlain)
{
    const struct {
        const char* text;
        const char* genre;
    } rows[] = {
        {"17", "Rock"}, {"0", "Blues"}, {"147", "Synthpop"}, {"017", "017"},
        {"17 ", "17 "},  {"200", "200"}, {"148", "148"},       {"-1", "-1"}, {"Techno\t", "Techno "},
        {"+17", "+17"},  {"-0", "-0"},   {"4294967313", "4294967313"}, {" 17", " 17"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        TrackPtr t = readWith(mp3(), [&](ID3v2::Tag& tag) { addText(tag, "TCON", row.text); });
        EXPECT_EQ(t->getGenre(), W(row.genre));
    }
    // A number with a content group of blanks: the name, and the group
    // cleared.
    TrackPtr t = readWith(
        mp3(),
        [](ID3v2::Tag& tag) {
            addText(tag, "TCON", "2");
            addText(tag, "TIT1", "   ");
        },
        [](ContentEntryTrack& track) { track.setAttribute19Text(W("Old group")); });
    EXPECT_EQ(t->getGenre(), W("Country"));
    // Blanks are content, so this frame clears the old group, whereas a frame with an empty text
    // would leave its field alone.
    EXPECT_EQ(t->getAttribute19Text(), String());
}

TEST_F(Id3v2TagTest, TextsAreCleanedAndEmptyFramesLeaveTheirFields)
{
    TrackPtr t = readWith(
        mp3(),
        [](ID3v2::Tag& tag) {
            // The literal is split because a hex escape takes in every hex digit that follows:
            // "\x01C" and "\x88e" would each be read as one escape. CC 88 is the UTF-8 form of the
            // combining diaeresis, so o plus mark must come out as the single letter ö, and the
            // control character between the words becomes a blank.
            addText(tag, "TIT2", "Mo\xcc\x88tley\x01" "Cru\xcc\x88" "e");
            addText(tag, "TPE1", "\x07\x08");
            // The counterpart to TPE1 above: a text with nothing in it counts as no information
            // and the old album stays, while a text that is empty only after cleaning clears the
            // artist.
            addText(tag, "TALB", "");
            addText(tag, "TKEY", "o");
        },
        [](ContentEntryTrack& track) {
            track.setArtist(W("Old artist"));
            track.setAlbum(W("Old album"));
        });
    EXPECT_EQ(t->getTitle(), W("Mötley Crüe"));
    EXPECT_EQ(t->getArtist(), String()) << "a text of control characters clears its field";
    EXPECT_EQ(t->getAlbum(), W("Old album"));
    EXPECT_EQ(t->getKey(), W("off"));
}

// Three cases for each field: no usable frame clears it, a usable one sets it, and an empty one
// leaves it. For comments, usable means without a description, in whatever language; for lyrics
// the description does not matter.
TEST_F(Id3v2TagTest, CommentsWithADescriptionAreNeverReadAndLyricsFollowTheirFrame)
{
    const auto comment = [](ID3v2::Tag& tag, const char* language, const char* description, const char* text) {
        auto* frame = new ID3v2::CommentsFrame(TagLib::String::Latin1);
        frame->setLanguage(language);
        frame->setDescription(description);
        frame->setText(text);
        // The tag takes ownership of the frame and deletes it with itself, so the frame must come
        // from `new` and must not be freed here. The same holds for the other frames added in
        // these tests.
        tag.addFrame(frame);
    };
    const auto lyrics = [](ID3v2::Tag& tag, const char* description, const char* text) {
        auto* frame = new ID3v2::UnsynchronizedLyricsFrame(TagLib::String::Latin1);
        frame->setDescription(description);
        frame->setText(text);
        tag.addFrame(frame);
    };
    const auto before = [](ContentEntryTrack& track) {
        track.setComment(W("Old comment"));
        track.setKeyLyrics(W("Old lyrics"));
    };
    // Only described comments, no lyrics: both cleared.
    TrackPtr t = readWith(mp3(), [&](ID3v2::Tag& tag) { comment(tag, "deu", "iTunNORM", "0000"); }, before);
    EXPECT_EQ(t->getComment(), String());
    EXPECT_EQ(t->getKeyLyrics(), String());
    // The first comment without a description, any language; lyrics of any
    // description.
    t = readWith(
        mp3(),
        [&](ID3v2::Tag& tag) {
            comment(tag, "eng", "desc", "skipped");
            comment(tag, "fra", "", "Taken");
            lyrics(tag, "verse", "La la");
        },
        before);
    EXPECT_EQ(t->getComment(), W("Taken"));
    EXPECT_EQ(t->getKeyLyrics(), W("La la"));
    // An empty first comment and lyrics frame leave both.
    t = readWith(
        mp3(),
        [&](ID3v2::Tag& tag) {
            comment(tag, "eng", "", "");
            lyrics(tag, "", "");
            // The first lyrics frame decides even when it is empty: the search does not go on to
            // "second", so the old lyrics remain.
            lyrics(tag, "", "second");
        },
        before);
    EXPECT_EQ(t->getComment(), W("Old comment"));
    EXPECT_EQ(t->getKeyLyrics(), W("Old lyrics"));
}

// The order in the tag decides, not the owner: the foreign frame with 153 and 42 stands first and
// wins over the later one with 51 and 1, which carries an owner this program uses.
TEST_F(Id3v2TagTest, TheFirstPopularimeterOfAnyOwnerIsRead)
{
    TrackPtr t = readWith(mp3(), [](ID3v2::Tag& tag) {
        for (auto [owner, rating, counter] : {std::tuple{"someone@else.org", 153, 42u}, {"rating@halcyra.com", 51, 1u}}) {
            auto* frame = new ID3v2::PopularimeterFrame();
            frame->setEmail(owner);
            frame->setRating(rating);
            frame->setCounter(counter);
            tag.addFrame(frame);
        }
    });
    EXPECT_EQ(t->getRanking(), 153);
    EXPECT_EQ(t->getPlayCount(), 42);
}

// ---- writing ------------------------------------------------------------------------------

TEST_F(Id3v2TagTest, NumbersAndDatesWrittenByTheirRules)
{
    // The lists hold the exact texts expected per frame id. A count of 0 drops the slash ("5"), a
    // date without month and day shrinks to the year ("2011"), and the tempo is rounded: 127.5
    // gives "128", 127.49 gives "127". A count without a track number is not written.
    struct Row {
        int32_t track, count;
        int32_t day, month, year;
        float bpm;
        std::vector<std::string> trck, tdrc, tbpm;
    } rows[] = {
        {5, 0, 7, 3, 2011, 127.5f, {"5"}, {"2011-03-07"}, {"128"}},
        {5, 12, 0, 0, 2011, 127.49f, {"5/12"}, {"2011"}, {"127"}},
        // Nothing to write: TRCK and TDRC cleared, the old TBPM kept.
        {0, 12, 0, 0, 0, 0.0f, {}, {}, {"99"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.track);
        const fs::path file = mp3();
        // Old frames are planted first so that replacing can be told from adding; the second TRCK
        // shows that duplicates go too, since one text or none is expected afterwards.
        editMp3Tag(file, [](ID3v2::Tag& tag) {
            addText(tag, "TRCK", "3/4");
            addText(tag, "TRCK", "1");
            addText(tag, "TDRC", "1999-01-01");
            addText(tag, "TBPM", "99");
        });
        TrackPtr t = trackAt(file);
        t->setTrackNumber(row.track);
        t->setTrackCount(row.count);
        // The packed date has the day in the lowest byte, the month in the next and the year from
        // bit 16 up. It lets the second row state a year with month and day 0; the third row, with
        // year 0, sets no date.
        if (row.year) t->setReleaseDatePacked(row.day | row.month << 8 | row.year << 16);
        t->setAttr24Float(row.bpm);
        ASSERT_EQ(writeTrackTags(*t, false, false, false), 0);
        OracleFrames o = oracleMp3(file);
        // Looking up an id the file lacks creates an empty list, which equals the `{}` in the
        // table; this is why `o` is not const.
        EXPECT_EQ(o.texts["TRCK"], row.trck);
        EXPECT_EQ(o.texts["TDRC"], row.tdrc);
        EXPECT_EQ(o.texts["TBPM"], row.tbpm);
    }
}

// A save takes over COMM and POPM completely, including frames with other descriptions, languages
// or owners, and leaves frames it does not map as they were.
TEST_F(Id3v2TagTest, AWriteLeavesOneCommentOnePopularimeterAndForeignFramesAlone)
{
    const fs::path file = mp3();
    editMp3Tag(file, [](ID3v2::Tag& tag) {
        for (const char* description : {"", "iTunNORM", "other"}) {
            auto* c = new ID3v2::CommentsFrame(TagLib::String::Latin1);
            c->setLanguage("deu");
            c->setDescription(description);
            c->setText("old");
            tag.addFrame(c);
        }
        for (const char* owner : {"a@b.c", "rating@halcyra.com"}) {
            auto* p = new ID3v2::PopularimeterFrame();
            p->setEmail(owner);
            p->setRating(10);
            tag.addFrame(p);
        }
        auto* foreign = new ID3v2::PrivateFrame();
        foreign->setOwner("OtherApp");
        foreign->setData(TagLib::ByteVector("xyz"));
        tag.addFrame(foreign);
        addText(tag, "TXXX", "kept");
        addText(tag, "TSRC", "GBXXX0000001");
    });
    // The new track has no ranking, so the save removes both planted POPM frames instead of
    // writing one with rating 0.
    TrackPtr t = trackAt(file);
    t->setComment(W("New"));
    ASSERT_EQ(writeTrackTags(*t, false, false, false), 0);
    OracleFrames o = oracleMp3(file);
    EXPECT_EQ(o.comments, (std::vector<std::pair<std::string, std::string>>{{"eng", ""}}));
    EXPECT_EQ(o.texts["COMM"], std::vector<std::string>{"New"});
    EXPECT_TRUE(o.popm.empty()) << "unrated: no POPM of any owner";
    // The private frame of another owner survives although the program's own block is not written
    // with these flags.
    EXPECT_EQ(o.priv, (std::vector<std::pair<std::string, size_t>>{{"OtherApp", 3}}));
    EXPECT_EQ(o.texts["TSRC"], std::vector<std::string>{"GBXXX0000001"});
    EXPECT_EQ(o.texts["TXXX"].size(), 1u);

    // An empty comment leaves no COMM frame.
    t->setComment(String());
    ASSERT_EQ(writeTrackTags(*t, false, false, false), 0);
    o = oracleMp3(file);
    EXPECT_TRUE(o.comments.empty());
}

// Version 2.3 is kept and everything else ends as 2.4, because TagLib can read a 2.2 tag but saves
// only 2.3 or 2.4.
TEST_F(Id3v2TagTest, TheTagKeepsVersionThreeOtherwiseBecomesVersionFour)
{
    struct Row {
        const char* name;
        Bytes file;
        int before, after;
    } rows[] = {
        {"v2.3", mp3Audio(), 3, 3},
        {"v2.4", mp3Audio(), 4, 4},
        {"v2.2", id3v22Tag({{"TT2", "Old title"}, {"TP1", "Old artist"}}) + mp3Audio(), 2, 4},
        {"none", mp3Audio(), 0, 4},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const fs::path file = dir.write(std::string(row.name) + ".mp3", row.file);
        // TagLib cannot save a 2.2 tag, so that row brings a tag built by hand in front of its
        // audio; the row without a tag is left untouched.
        if (row.before == 3 || row.before == 4)
            editMp3Tag(file, [](ID3v2::Tag& tag) { addText(tag, "TIT2", "Old title"); }, row.before);
        // The version is taken from the file's own fourth byte, which confirms that the fixture is
        // what the row claims before the write is judged.
        ASSERT_EQ(id3Major(file), row.before);
        if (row.before) {
            int32_t result = -1;
            EXPECT_EQ(readBack(file, &result)->getTitle(), W("Old title"));
            EXPECT_EQ(result, 0);
        }
        TrackPtr t = trackAt(file);
        t->setTitle(W("New title"));
        t->setReleaseDate(6, 5, 2010);
        ASSERT_EQ(writeTrackTags(*t, false, false, false), 0);
        EXPECT_EQ(id3Major(file), row.after);
        const OracleFrames o = oracleMp3(file);
        EXPECT_EQ(o.version, row.after);
        EXPECT_EQ(o.texts.at("TIT2"), std::vector<std::string>{"New title"});
        TrackPtr back = readBack(file);
        EXPECT_EQ(back->getTitle(), W("New title"));
        // Version 2.3 has no TDRC: TagLib splits the date into a year frame and a day-and-month
        // frame on saving and joins them on loading. Equal dates show that nothing is lost on that
        // way.
        EXPECT_EQ(back->getReleaseDatePacked(), t->getReleaseDatePacked());
    }
}

// The ID3v2 tag gets the title in each of the three cases. An ID3v1 or APE tag is brought up to
// date if the file already has one, so no old title is left behind, and neither is created where
// it was missing.
TEST_F(Id3v2TagTest, TheOtherTagsAFileHasAreWrittenAndNoneIsAdded)
{
    // ID3v1 only, APE only, neither.
    for (const char* kind : {"id3v1", "ape", "none"}) {
        SCOPED_TRACE(kind);
        const fs::path file = mp3(std::string(kind) + ".mp3");
        if (std::string(kind) != "none") {
            TagLib::MPEG::File f(file.c_str());
            if (std::string(kind) == "id3v1") f.ID3v1Tag(true)->setTitle("Old");
            else f.APETag(true)->setTitle("Old");
            // `DoNotDuplicate` keeps TagLib from copying the title between ID3v1 and ID3v2, so the
            // fixture starts with just the one kind of tag under test.
            ASSERT_TRUE(f.save(std::string(kind) == "id3v1" ? TagLib::MPEG::File::ID3v1 : TagLib::MPEG::File::APE,
                               TagLib::File::StripNone, ID3v2::v4, TagLib::File::DoNotDuplicate));
        }
        TrackPtr t = trackAt(file);
        t->setTitle(W("New"));
        ASSERT_EQ(writeTrackTags(*t, false, false, false), 0);
        const OracleFrames o = oracleMp3(file);
        EXPECT_EQ(o.hasId3v1, std::string(kind) == "id3v1");
        EXPECT_EQ(o.hasApe, std::string(kind) == "ape");
        EXPECT_EQ(o.id3v1Title, o.hasId3v1 ? "New" : "");
        EXPECT_EQ(o.apeTitle, o.hasApe ? "New" : "");
        EXPECT_EQ(o.texts.at("TIT2"), std::vector<std::string>{"New"});
    }
}

// ---- the private block -------------------------------------------------------------------

TEST_F(Id3v2TagTest, ThePrivateBlockIsPaddedToItsStoredSize)
{
    // The rule traced here: if the stored size is at least the encoded size, zero bytes fill the
    // difference; otherwise, or with no stored size, 512 are added. With an encoded size of 900,
    // for example, a stored 1000 gives 100 zeros, 900 gives none, and 800 gives a block of 1412.
    const fs::path file = mp3();
    TrackPtr t = filled(file);
    // Never read: 512 bytes of padding.
    ASSERT_EQ(writeTrackTags(*t, true, true, false), 0);
    OracleFrames o = oracleMp3(file);
    ASSERT_EQ(o.priv.size(), 1u);
    ASSERT_GT(o.privateBlock.size(), 512u);
    // The encoded length is derived from the first write and reused for all later steps, so it
    // relies on this track encoding to the same length each time.
    const size_t encoded = o.privateBlock.size() - 512;
    EXPECT_EQ(o.privateBlock.substr(encoded), Bytes(512, '\0'));
    EXPECT_EQ(o.privateBlock.substr(0, 4), "DMRS");

    // The read records the carrier's size; a block that keeps its size keeps
    // it from write to write.
    TrackPtr back = readBack(file);
    // The recorded size includes the padding, so the next write can fill the same space again.
    EXPECT_EQ(back->getTagReserve(), int32_t(encoded + 512));
    ASSERT_EQ(writeTrackTags(*back, true, true, false), 0);
    EXPECT_EQ(oracleMp3(file).privateBlock.size(), encoded + 512);

    // Stored earlier as 100 bytes more than the block: 100 zero bytes.
    t->setTagReserve(int32_t(encoded + 100));
    ASSERT_EQ(writeTrackTags(*t, true, true, false), 0);
    o = oracleMp3(file);
    EXPECT_EQ(o.privateBlock.size(), encoded + 100);
    EXPECT_EQ(o.privateBlock.substr(encoded), Bytes(100, '\0'));
    // Exactly the block's size: nothing appended.
    t->setTagReserve(int32_t(encoded));
    ASSERT_EQ(writeTrackTags(*t, true, true, false), 0);
    EXPECT_EQ(oracleMp3(file).privateBlock.size(), encoded);
    // Grown beyond its stored size: 512 again.
    t->setTagReserve(int32_t(encoded - 100));
    ASSERT_EQ(writeTrackTags(*t, true, true, false), 0);
    EXPECT_EQ(oracleMp3(file).privateBlock.size(), encoded + 512);
    // Without the flag the block goes.
    ASSERT_EQ(writeTrackTags(*t, false, false, false), 0);
    EXPECT_TRUE(oracleMp3(file).priv.empty());
}

// Mix, colour and cue have no frame in this mapping, so they can come back only through the
// private block. For fields stored in both places, the second half of the test shows which one
// counts.
TEST_F(Id3v2TagTest, TheBlockCarriesWhatNoFrameHoldsAndKeepsWideTexts)
{
    for (const bool isAiff : {false, true}) {
        SCOPED_TRACE(isAiff ? "AIFF" : "MP3");
        const fs::path file = isAiff ? aiff() : mp3();
        TrackPtr t = filled(file);
        t->setMix(W("Extended Mix"));
        t->setColor(0x00336699);
        ContentEntryTrackCue cue;
        cue.setStart(1234.5);
        cue.setName(W("Drop"));
        t->insertCue(cue, true);
        ASSERT_EQ(writeTrackTags(*t, true, true, false), 0);

        // The title's Ł survives a tag that stored it as it could.
        int32_t result = -1;
        TrackPtr back = readBack(file, &result);
        ASSERT_EQ(result, 0);
        EXPECT_EQ(back->getTitle(), W("Title Ł"));
        EXPECT_EQ(back->getMix(), W("Extended Mix"));
        EXPECT_EQ(back->getColor(), 0x00336699);
        ASSERT_EQ(back->getCues().size(), 1u);
        EXPECT_EQ(back->getCues()[0].getName(), W("Drop"));
        EXPECT_EQ(back->getMetadataVersion(), 4);
        // The track was never read before its first save, so the block got 512 bytes of padding on
        // top of its content, and the recorded size must exceed that.
        EXPECT_GT(back->getTagReserve(), 512);
        // The tag's own values still win where the file says something new.
        if (!isAiff) {
            // Changes the artist frame while the block still says "Artist", as another program
            // would. AIFF is left out because the helper opens its file as MPEG.
            editMp3Tag(file, [](ID3v2::Tag& tag) { tag.setArtist("Tagged Elsewhere"); });
            EXPECT_EQ(readBack(file)->getArtist(), W("Tagged Elsewhere"));
        }
    }
}

// A block under the right owner name but with unusable content must not spoil the read: the result
// is still 0, the frames are taken, and a field that lives in the block alone keeps its collection
// value.
TEST_F(Id3v2TagTest, AGarbledBlockIsNotReadWhileEveryOtherFieldIs)
{
    const fs::path file = mp3();
    editMp3Tag(file, [](ID3v2::Tag& tag) {
        addText(tag, "TIT2", "Tag title");
        addText(tag, "TPUB", "Tag label");
        auto* priv = new ID3v2::PrivateFrame();
        priv->setOwner("SORVANE4");
        priv->setData(TagLib::ByteVector(700, '\x5a'));
        tag.addFrame(priv);
    });
    TrackPtr t = trackAt(file);
    t->setMix(W("Collection mix"));
    // Set explicitly so that recording the 700 bytes of the rejected block would be noticed. With
    // 0 kept, the next save treats the block as never read.
    t->setTagReserve(0);
    EXPECT_EQ(readTrackTags(*t, false, true), 0);
    EXPECT_EQ(t->getTitle(), W("Tag title"));
    EXPECT_EQ(t->getLabel(), W("Tag label"));
    EXPECT_EQ(t->getMix(), W("Collection mix"));
    EXPECT_EQ(t->getTagReserve(), 0) << "no block read, no stored size";
}

// A cover id on the track counts as long as the cache holds its picture. If not, the id is dropped
// and the picture in the tag is stored under a new one; if that fails too, the track ends without
// an id.
TEST_F(Id3v2TagTest, AStaleCoverIdIsClearedAndTheEmbeddedPictureReadOnlyWithoutOne)
{
    const CoverFixtures::Bytes png = CoverFixtures::pngOf(*CoverFixtures::scene(40, 30));
    const auto withPicture = [&](const fs::path& file, const std::string& bytes) {
        editMp3Tag(file, [&](ID3v2::Tag& tag) {
            auto* apic = new ID3v2::AttachedPictureFrame();
            apic->setMimeType("image/png");
            apic->setPicture(TagLib::ByteVector(bytes.data(), uint32_t(bytes.size())));
            tag.addFrame(apic);
        });
    };
    const fs::path file = mp3();
    withPicture(file, std::string(png.begin(), png.end()));

    // A cover id whose picture the cache does not hold is stale.
    TrackPtr t = trackAt(file);
    t->setCoverArtId(W("001\\AAAAAAAAAAAAAAAAAAAAAAAAAAAA"));
    ASSERT_EQ(readTrackTags(*t, false, true), 0);
    const String id = t->getCoverArtId();
    EXPECT_TRUE(isCoverArtId(id));
    EXPECT_TRUE(CoverArtManager::instance()->hasCover(id));

    // A cover the cache holds stays, the picture is not read again.
    CoverArtManager::shutdown();
    // The second cache starts in an empty folder and so does not know the embedded picture. That
    // makes the last check of this part meaningful: the picture's id would appear in this cache if
    // the read had stored it again.
    fs::create_directories(data.path() / "covers2");
    ASSERT_TRUE(CoverArtManager::create(folderName(data.path() / "covers2")));
    const CoverFixtures::Bytes other = CoverFixtures::pngOf(*CoverFixtures::scene(20, 20, 9));
    String otherId;
    ASSERT_TRUE(storeEmbeddedCover(other.data(), other.size(), otherId));
    TrackPtr kept = trackAt(file);
    kept->setCoverArtId(otherId);
    ASSERT_EQ(readTrackTags(*kept, false, true), 0);
    EXPECT_EQ(kept->getCoverArtId(), otherId);
    EXPECT_FALSE(CoverArtManager::instance()->hasCover(id));

    // A picture the cache refuses leaves no cover id; the read is done.
    const fs::path bad = mp3("bad.mp3");
    // 64 letters under the type image/png are no picture, so the cache has to judge the data and
    // not the declared type.
    withPicture(bad, std::string(64, 'x'));
    int32_t result = -1;
    EXPECT_EQ(readBack(bad, &result)->getCoverArtId(), String());
    EXPECT_EQ(result, 0);
}

// ---- bad input ----------------------------------------------------------------------------

std::unique_ptr<TagLib::IOStream> readOnlyOpener(const std::string& path)
{
    // The second argument opens the stream read-only. TagLib can then still parse the file, but a
    // save fails, whatever rights the test's user has.
    return std::make_unique<TagLib::FileStream>(path.c_str(), true);
}

TEST_F(Id3v2TagTest, AFileThatCannotBeWrittenFailsTheWriteAndStillReads)
{
    for (const bool isAiff : {false, true}) {
        SCOPED_TRACE(isAiff ? "AIFF" : "MP3");
        const fs::path file = isAiff ? aiff() : mp3();
        const Bytes before = readBytes(file);
        // The opener stays in force for later calls until it is reset at the end of the pass. The
        // checks in between are non-fatal, so a failed one does not skip that reset.
        setTagFileOpener(&readOnlyOpener);
        TrackPtr t = filled(file);
        // Taken after `filled` has set its values, so the comparison shows that a failed write
        // leaves the record of pending changes intact for another attempt.
        const uint64_t marks = t->getChangedMask();
        EXPECT_EQ(writeTrackTags(*t, true, true, false), 1);
        EXPECT_EQ(t->getChangedMask(), marks) << "a write never changes the track";
        EXPECT_EQ(readBytes(file), before);
        // The read-only opener is still in place here, which shows that reading needs no write
        // access.
        EXPECT_EQ(readBack(file)->getPlayTime(), isAiff ? 1 : 2);
        setTagFileOpener(nullptr);
    }
}

// Damaged or extreme files may be refused with 1 or read with 0, but no other answer is accepted.
// Where the damage is confined to a text or a picture, the read must still succeed and leave just
// that field empty.
TEST_F(Id3v2TagTest, HostileFilesGiveResultCodesNeverACrash)
{
    // Frames full of control characters, a 16 MB picture, a name that is no
    // UTF-8, a tag cut in the middle of a frame.
    const fs::path controls = mp3("controls.mp3");
    editMp3Tag(controls, [](ID3v2::Tag& tag) {
        std::string all;
        // Starts at 1 because a zero byte separates strings inside a text frame and would split
        // the text.
        for (int c = 1; c < 32; ++c) all += char(c);
        for (const char* id : {"TIT2", "TPE1", "TALB", "TKEY", "TRCK", "TBPM", "TDRC", "TCON"}) addText(tag, id, all);
    });
    int32_t result = -1;
    TrackPtr t = readBack(controls, &result);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(t->getTitle(), String());
    EXPECT_EQ(t->getGenre(), String());

    const fs::path big = mp3("big.mp3");
    editMp3Tag(big, [](ID3v2::Tag& tag) {
        auto* apic = new ID3v2::AttachedPictureFrame();
        apic->setMimeType("image/jpeg");
        // The picture begins like a JPEG, but the rest is one repeated byte. It passes a look at
        // its first bytes and fails as an image, so the read ends with 0 and no cover id.
        TagLib::ByteVector picture(16 * 1024 * 1024, '\x11');
        picture[0] = char(0xFF);
        picture[1] = char(0xD8);
        picture[2] = char(0xFF);
        picture[3] = char(0xE0);
        apic->setPicture(picture);
        tag.addFrame(apic);
    });
    t = readBack(big, &result);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(t->getCoverArtId(), String());

    // The bytes FF and FE do not occur in UTF-8. The name has to survive the way from native path
    // to the program's string and back unchanged, or the save would miss the file.
    const fs::path odd = dir.write(std::string("name-\xff\xfe-") + ".mp3", mp3Audio());
    t = trackAt(odd);
    t->setTitle(W("Odd name"));
    EXPECT_EQ(writeTrackTags(*t, true, true, false), 0);
    EXPECT_EQ(oracleMp3(odd).texts.at("TIT2"), std::vector<std::string>{"Odd name"});
    EXPECT_EQ(readBack(odd)->getTitle(), W("Odd name"));

    // MP3 and AIFF files cut anywhere: in the tag header, in a frame, in
    // the audio, in the AIFF's COMM, in its ID3 chunk.
    const fs::path taggedAiff = aiff("tagged.aiff");
    TrackPtr aiffTrack = trackAt(taggedAiff);
    aiffTrack->setTitle(W("\x01\x02 controls"));
    ASSERT_EQ(writeTrackTags(*aiffTrack, true, true, false), 0);
    // `controls` still has the tag TagLib gave it, as it was read but not saved by the program;
    // the AIFF has the program's own tag with a private block.
    const Bytes whole = readBytes(controls), wholeAiff = readBytes(taggedAiff);
    // The ID3v2 header takes 10 bytes, so 12 leaves two bytes of the first frame's id and 40 ends
    // inside that frame's text. In the AIFF the form header takes 12 bytes and a chunk header 8:
    // 20 ends right before the COMM data, which is 18 bytes long, and 40 ends two bytes into the
    // SSND header. Taking 30 bytes off the end cuts the ID3 chunk.
    struct Cut {
        const char* name;
        const Bytes* bytes;
        size_t length;
    } cuts[] = {
        {"cut.mp3", &whole, 12},       {"cut.mp3", &whole, 40},          {"cut.mp3", &whole, whole.size() / 2},
        {"cut.aiff", &wholeAiff, 20},  {"cut.aiff", &wholeAiff, 40},     {"cut.aiff", &wholeAiff, wholeAiff.size() - 30},
    };
    for (const Cut& cut : cuts) {
        SCOPED_TRACE(std::string(cut.name) + " " + std::to_string(cut.length));
        const fs::path truncated = dir.write(cut.name, cut.bytes->substr(0, cut.length));
        t = readBack(truncated, &result);
        EXPECT_TRUE(result == 0 || result == 1);
        t->setTitle(W("x"));
        // The write is tried even when the read answered 1, so the save path meets the damaged
        // file as well.
        const int32_t written = writeTrackTags(*t, true, true, false);
        EXPECT_TRUE(written == 0 || written == 1);
    }
}

} // namespace
