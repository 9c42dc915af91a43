// A track in the collection file: every attribute through a real file, each
// written only under its rule, the version-dependent readings, LOCATION on
// Linux, and damaged values.

#include "Base/Database/KxlTrackElements.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "Base/Database/ContentCollection.h"
#include "Base/Database/ContentList.h"
#include "libs/gp/DateTime.h"
#include "libs/xml/XmlDocument.h"
#include "tests/Base/Database/KxlTestSupport.h"

namespace {

using namespace KxlTest;

using KxlTrack = KxlFixture;

// Fills a key with a byte pattern that depends on the seed. Because 7 is odd, the 256 bytes run
// through each byte value once, and two seeds give keys that differ at every index: keyOf(3)
// begins 3, 10, 17 and keyOf(9) begins 9, 16, 23. A key that is shifted, cut short or swapped with
// the other one therefore fails equals().
ByteKey256 keyOf(uint8_t seed)
{
    ByteKey256 key;
    for (uint32_t i = 0; i < ByteKey256::kSize; ++i) key.setByte(i, uint8_t(seed + i * 7));
    return key;
}

// Gives the key's text from its own toString, as UTF-8, so that the tests can look for it in a
// file. For a full key this is 344 characters ending in "==", which
// AudioIdsAre344CharactersAndTheirPaddingMayBeMissing asserts before it cuts the text.
std::string base64Of(const ByteKey256& key)
{
    String text;
    key.toString(text);
    return Hcy::GP::toUtf8(text);
}

// The ENTRY element of the only track in the text, from "<ENTRY" to its end
// tag and line feed.
std::string entryOf(const std::string& text)
{
    // When no entry is found, start is npos, the second search then also gives npos, and the
    // result is empty. With several entries the first one is returned, so callers store a single
    // track.
    const size_t start = text.find("<ENTRY");
    const size_t end = text.find("</ENTRY>\n", start);
    if (start == std::string::npos || end == std::string::npos) return {};
    // The end tag "</ENTRY>" has 8 characters and its line feed is the ninth, hence the 9.
    return text.substr(start, end + 9 - start);
}

// Sets up the full track that the round-trip test and the attribute-order test share. The texts
// carry characters that need escaping in an attribute (quotes, "&", "<", tab, line breaks), and
// the numbers include zero, negative and very large values. A new attribute set here also needs
// its check in EveryAttributeRoundTripsThroughARealFile, and the order test relies on the INFO
// element staying at 20 attributes or more.
void fillEveryAttribute(ContentEntryTrack& t)
{
    t.setModifiedDate(Hcy::GP::DateTime::dateKey(2019, 11, 23));
    // Seconds since midnight: 45296 is 12 * 3600 + 34 * 60 + 56, that is 12:34:56.
    t.setModifiedTime(45296);
    t.setAudioId(keyOf(3));
    t.setTitle(u"Title & \"quoted\"\tone");
    t.setArtist(u"Artist <x> 'y'");
    t.setTrackCount(12);
    t.setTrackNumber(7);
    t.setAlbum(u"Album\nwith line");
    t.setBitrate(320000);
    t.setGenre(u"Deep House");
    t.setLabel(u"Label");
    t.setComment(u"Comment\r\nTwo");
    t.setKeyLyrics(u"Lyrics");
    t.setRating(u"Rating");
    t.setRemixer(u"Remixer");
    t.setProducer(u"Producer");
    // The backslash is the form in memory. The file carries "/" in its place and the reader turns
    // it back, so the check after reading expects the backslash again.
    t.setCoverArtId(u"012\\ABCDEF");
    t.setMix(u"Extended Mix");
    t.setCatalogNumber(u"CAT-1");
    t.setKey(u"8A");
    t.setPlayCount(5);
    t.setPlayTime(431);
    t.setRanking(204);
    // The date setters take day, month, year, while dateKey takes year, month, day. This is 2
    // March 2010, and the check after reading compares with dateKey(2010, 3, 2).
    t.setImportDate(2, 3, 2010);
    t.setLastPlayed(31, 12, 2020);
    t.setReleaseDate(1, 1, 1999);
    t.setFlags(ContentEntryTrack::kFlagStripe | ContentEntryTrack::kFlagBpmLocked);
    t.setFileSize(int64_t(5) << 30); // 5 GiB: beyond 32 bits
    t.setLastPlayedTime(3600);
    t.setBeatportId(u"123456");
    t.setSubgenre(u"Sub");
    t.setColor(3);
    t.setVinylTrack(u"A2");
    t.setIsrc(u"GBAYE0000001");
    t.setBpmTransientCoherence(127.5f);
    // The value set here comes back through getBpm, and the one from setUnitFloat through
    // getBpmQuality. Quality is a fraction in memory and a percentage in the file, so 0.75 is
    // written as 75.
    t.setAttr24Float(128.0f);
    t.setUnitFloat(0.75f);
    t.setPeakDb(-0.25f);
    t.setPerceivedDb(-9.5f);
    t.setAnalyzedDb(-8.0f);
    t.setAttr51Text(u"Original");
    t.setAttr52Key(keyOf(9));
    t.setAttr49Float(4.0f);
    // A loop start of zero is a real value and not the same as an unset one, so it has to survive
    // the file.
    t.setAttr50Float(0.0f);
    t.setAttr53State(2);
    ContentEntryTrackCue cue;
    cue.setName(u"Drop");
    cue.setDisplayOrder(2);
    cue.setType(ContentEntryTrackCue::TypeLoop);
    // Six significant digits would turn this into 1.23457e+006, more than two seconds... away from
    // the start, so the value shows whether cue times are written in full. The length 0.1 has no
    // exact binary form and tests the same for small numbers.
    cue.setStart(1234567.891);
    cue.setLength(0.1);
    cue.setRepeats(4);
    cue.setHotcue(3);
    ContentEntryTrackCue grid;
    grid.setType(ContentEntryTrackCue::TypeGrid);
    grid.setStart(31.5);
    // The grid cue goes first although it was built second. The test reads the cues back by index,
    // so it also notices a change in their order.
    t.setCues({grid, cue});
}

TEST_F(KxlTrack, EveryAttributeRoundTripsThroughARealFile)
{
    auto source = newManager();
    store(source, "/home/dj/Music/a.mp3", fillEveryAttribute);
    const std::string first = write(source, "first.kxl");

    // A second, empty manager does the reading, so whatever the checks find can only have come
    // from the file.
    auto target = newManager();
    ASSERT_EQ(read(target, file("first.kxl")), "");
    SmartPtr<ContentEntryTrack> t = onlyTrack(target);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->getModifiedDate(), Hcy::GP::DateTime::dateKey(2019, 11, 23));
    EXPECT_EQ(t->getModifiedTime(), 45296);
    EXPECT_TRUE(t->getAudioId().equals(keyOf(3)));
    EXPECT_EQ(t->getTitle(), u"Title & \"quoted\"\tone");
    EXPECT_EQ(t->getArtist(), u"Artist <x> 'y'");
    EXPECT_EQ(t->getLocation().fullPath(), u"/home/dj/Music/a.mp3");
    EXPECT_EQ(t->getTrackCount(), 12);
    EXPECT_EQ(t->getTrackNumber(), 7);
    EXPECT_EQ(t->getAlbum(), u"Album\nwith line");
    EXPECT_EQ(t->getBitrate(), 320000);
    EXPECT_EQ(t->getGenre(), u"Deep House");
    EXPECT_EQ(t->getLabel(), u"Label");
    EXPECT_EQ(t->getComment(), u"Comment\r\nTwo");
    EXPECT_EQ(t->getKeyLyrics(), u"Lyrics");
    EXPECT_EQ(t->getRating(), u"Rating");
    EXPECT_EQ(t->getRemixer(), u"Remixer");
    EXPECT_EQ(t->getProducer(), u"Producer");
    EXPECT_EQ(t->getCoverArtId(), u"012\\ABCDEF");
    EXPECT_EQ(t->getMix(), u"Extended Mix");
    EXPECT_EQ(t->getCatalogNumber(), u"CAT-1");
    EXPECT_EQ(t->getKey(), u"8A");
    EXPECT_EQ(t->getPlayCount(), 5);
    EXPECT_EQ(t->getPlayTime(), 431);
    EXPECT_EQ(t->getRanking(), 204);
    EXPECT_EQ(t->getImportDatePacked(), Hcy::GP::DateTime::dateKey(2010, 3, 2));
    EXPECT_EQ(t->getLastPlayedPacked(), Hcy::GP::DateTime::dateKey(2020, 12, 31));
    EXPECT_EQ(t->getReleaseDatePacked(), Hcy::GP::DateTime::dateKey(1999, 1, 1));
    EXPECT_EQ(t->getFlags(), ContentEntryTrack::kFlagStripe | ContentEntryTrack::kFlagBpmLocked);
    EXPECT_EQ(t->getFileSize(), int64_t(5) << 30);
    EXPECT_EQ(t->getLastPlayedTime(), 3600);
    EXPECT_EQ(t->getBeatportId(), u"123456");
    EXPECT_EQ(t->getSubgenre(), u"Sub");
    EXPECT_EQ(t->getColor(), 3);
    EXPECT_EQ(t->getVinylTrack(), u"A2");
    EXPECT_EQ(t->getIsrc(), u"GBAYE0000001");
    EXPECT_FLOAT_EQ(t->getBpmTransientCoherence(), 127.5f);
    EXPECT_FLOAT_EQ(t->getBpm(), 128.0f);
    EXPECT_FLOAT_EQ(t->getBpmQuality(), 0.75f);
    EXPECT_FLOAT_EQ(t->getPeakDb(), -0.25f);
    EXPECT_FLOAT_EQ(t->getPerceivedDb(), -9.5f);
    EXPECT_FLOAT_EQ(t->getAnalyzedDb(), -8.0f);
    EXPECT_EQ(t->getAttr51Text(), u"Original");
    EXPECT_TRUE(t->getAttr52Key().equals(keyOf(9)));
    EXPECT_FLOAT_EQ(t->getAttr49(), 4.0f);
    EXPECT_FLOAT_EQ(t->getAttr50(), 0.0f);
    EXPECT_EQ(t->getAttr53State(), 2);
    // This has to be an ASSERT: the lines below index the cue vector and would run past its end if
    // a cue were missing.
    ASSERT_EQ(t->getCueCount(), 2);
    EXPECT_EQ(t->getCues()[0].getType(), ContentEntryTrackCue::TypeGrid);
    EXPECT_EQ(t->getCues()[1].getName(), u"Drop");
    EXPECT_EQ(t->getCues()[1].getStart(), 1234567.891); // exactly: cues never move
    EXPECT_EQ(t->getCues()[1].getLength(), 0.1);
    EXPECT_EQ(t->getCues()[1].getHotcue(), 3);

    // Written again, the document is the same byte for byte: nothing was
    // lost or changed on the way.
    EXPECT_EQ(write(target, "second.kxl"), first);
}

// Every start tag's attributes in another order (reversed, rotated): the
// reader finds each wherever it stands, misses none and takes none twice, so
// the file read writes the original document again.
TEST_F(KxlTrack, AttributesInAnyOrderReadTheSame)
{
    auto source = newManager();
    store(source, "/home/dj/Music/a.mp3", fillEveryAttribute);
    store(source, "/home/dj/Music/b.mp3", [](ContentEntryTrack& t) { t.setTitle(u"Second"); });
    const std::string first = write(source, "ordered.kxl");

    // Matches a start tag with at least one attribute. It steps over whole quoted values instead
    // of searching for the next ">", because the writer leaves ">" unescaped inside a value, as in
    // the artist "Artist <x> 'y'". A raw quote cannot end a value early, since the writer puts
    // &quot; for it. The XML header line does not match because of its "?".
    const std::regex tag("<([A-Z_0-9]+)((?: [A-Za-z_0-9]+=\"[^\"]*\")+)>");
    const std::regex attribute(" [A-Za-z_0-9]+=\"[^\"]*\"");
    const struct {
        const char* name;
        int rotate; // -1: reversed
    } orders[] = {{"reversed", -1}, {"rotated by one", 1}, {"rotated by three", 3}};
    for (const auto& order : orders) {
        SCOPED_TRACE(order.name);
        std::string text;
        size_t longest = 0;
        auto at = first.cbegin();
        // The default-constructed iterator `end` marks the end of any regex sequence, so the inner
        // loop over the attributes uses it too.
        for (std::sregex_iterator m(first.begin(), first.end(), tag), end; m != end; ++m) {
            // Copies what lies between the previous tag and this one unchanged: end tags, line
            // feeds and tags without attributes.
            text.append(at, (*m)[0].first);
            // Kept in a named string because the inner iterator and its matches point into it. A
            // temporary would be gone before the loop body runs.
            const std::string all = (*m)[2].str();
            std::vector<std::string> parts;
            for (std::sregex_iterator a(all.begin(), all.end(), attribute); a != end; ++a) parts.push_back(a->str());
            longest = std::max(longest, parts.size());
            if (order.rotate < 0) std::reverse(parts.begin(), parts.end());
            else std::rotate(parts.begin(), parts.begin() + size_t(order.rotate) % parts.size(), parts.end());
            text += "<" + (*m)[1].str();
            for (const std::string& part : parts) text += part;
            text += ">";
            at = (*m)[0].second;
        }
        text.append(at, first.cend());
        // Guards the test itself: if the pattern stopped matching the writer's output, the text
        // would be unchanged and the comparison below would pass without testing anything.
        ASSERT_NE(text, first);
        ASSERT_GE(longest, 20u); // the INFO of the full track

        auto target = newManager();
        ASSERT_EQ(read(target, writeText("shuffled.kxl", text)), "");
        EXPECT_EQ(write(target, "again.kxl"), first);
    }
}

// The fill does nothing, so the entry shows what is written for values nobody set. Elements such
// as INFO, TEMPO and LOUDNESS are left out as a whole, while VOLUME and VOLUMEID are written even
// when empty.
TEST_F(KxlTrack, ADefaultTrackWritesItsLocationAndTheTitleItWasGiven)
{
    auto manager = newManager();
    store(manager, "/home/dj/a.mp3", [](ContentEntryTrack&) {});
    EXPECT_EQ(entryOf(write(manager)), "<ENTRY TITLE=\"a\"><LOCATION DIR=\"//home//dj//\" FILE=\"a.mp3\" "
                                       "VOLUME=\"\" VOLUMEID=\"\"></LOCATION>\n</ENTRY>\n");
}

// Runs one small track per rule and looks for a piece of text that must, or must not, stand in its
// ENTRY. For many numbers zero is a value of its own and is written, so "not set" is a different
// state (an unset ranking reads as -1). Play count is an exception: 0 is left out. Some attributes
// also cannot open their element alone: an analysed level without the other levels gives no
// LOUDNESS, and a coherence without BPM or quality gives no TEMPO.
TEST_F(KxlTrack, EachAttributeIsWrittenOnlyUnderItsRule)
{
    const struct {
        // Names the case in failure messages and is also compared below to find the two lossy
        // cases, so a renamed case must be renamed there too.
        const char* what;
        std::function<void(ContentEntryTrack&)> fill;
        const char* present; // in the ENTRY element
        // An empty string in this field or the one above means that there is nothing to check on
        // that side.
        const char* absent;
    } cases[] = {
        {"play count 0", [](auto& t) { t.setPlayCount(0); }, "", "PLAYCOUNT"},
        {"play time 0", [](auto& t) { t.setPlayTime(0); }, "<INFO PLAYTIME=\"0\"></INFO>", ""},
        {"ranking 0", [](auto& t) { t.setRanking(0); }, "<INFO RANKING=\"0\"></INFO>", ""},
        {"file size 0", [](auto& t) { t.setFileSize(0); }, "<INFO FILESIZE=\"0\"></INFO>", ""},
        {"colour 0", [](auto& t) { t.setColor(0); }, "<INFO COLOR=\"0\"></INFO>", ""},
        {"last played time 0", [](auto& t) { t.setLastPlayedTime(0); }, "<INFO LASTPLAYEDTIME=\"0\"></INFO>", ""},
        {"negative bit rate", [](auto& t) { t.setBitrate(-1); }, "<INFO BITRATE=\"-1\"></INFO>", ""},
        {"mix alone", [](auto& t) { t.setMix(u"Dub"); }, "<INFO MIX=\"Dub\"></INFO>", ""},
        {"flags", [](auto& t) { t.setFlags(0x80000000u); }, "<INFO FLAGS=\"-2147483648\"></INFO>", ""},
        {"analysed level alone", [](auto& t) { t.setAnalyzedDb(-3.0f); }, "", "LOUDNESS"},
        {"peak alone", [](auto& t) { t.setPeakDb(0.0f); }, "<LOUDNESS PEAK_DB=\"0\"></LOUDNESS>", ""},
        {"quality without BPM", [](auto& t) { t.setUnitFloat(0.5f); }, "<TEMPO BPM_QUALITY=\"50\"></TEMPO>", ""},
        {"BPM without quality", [](auto& t) { t.setAttr24Float(128.0f); }, "<TEMPO BPM=\"128\"></TEMPO>", ""},
        {"coherence alone", [](auto& t) { t.setBpmTransientCoherence(120.0f); }, "", "TEMPO"},
        {"track number alone", [](auto& t) { t.setTrackNumber(3); }, "<ALBUM TRACK=\"3\"></ALBUM>", ""},
        {"sample type 0", [](auto& t) { t.setAttr53State(0); }, "<LOOPINFO SAMPLE_TYPE_INFO=\"0\"></LOOPINFO>", ""},
        {"sample type 1000000", [](auto& t) { t.setAttr53State(1000000); }, "SAMPLE_TYPE_INFO=\"1e+006\"", ""},
        {"loop fields without sample type", [](auto& t) { t.setAttr49Float(2.0f); }, "", "LOOPINFO"},
        {"loop start 0", [](auto& t) {
             // The sample type is needed here, because loop fields without it write no LOOPINFO,
             // as the case above shows. The loop size stays unset and is left out, while the start
             // is written although it is zero.
             t.setAttr53State(1);
             t.setAttr50Float(0.0f);
         },
         "<LOOPINFO ORIGINAL_LOOP_START=\"0\" SAMPLE_TYPE_INFO=\"1\"></LOOPINFO>", ""},
        {"large float", [](auto& t) { t.setAttr24Float(1234567.8f); }, "BPM=\"1.23457e+006\"", ""},
        {"invalid modification date", [](auto& t) { t.setModifiedDate(13 * 256 + 1); }, "MODIFIED_DATE=\"---\"", ""},
        {"cover art", [](auto& t) { t.setCoverArtId(u"ab\\cd\\e"); }, "COVERARTID=\"ab/cd/e\"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new manager for each case keeps the file down to one entry, which entryOf depends on.
        auto manager = newManager();
        store(manager, "/m/a.mp3", c.fill);
        const std::string entry = entryOf(write(manager));
        if (*c.present) {
            EXPECT_NE(entry.find(c.present), std::string::npos) << entry;
        }
        if (*c.absent) {
            EXPECT_EQ(entry.find(c.absent), std::string::npos) << entry;
        }
        // Read back and written again, the element stands as it was; the
        // forms that cannot carry the value say so ("---" reads as no date,
        // "1e+006" as the integer 1).
        auto back = newManager();
        // "out.kxl" is the default name write() used just above, so this reads that same file.
        ASSERT_EQ(read(back, file("out.kxl")), "");
        const std::string again = entryOf(write(back, "again.kxl"));
        const bool lossy = std::string(c.what) == "invalid modification date" ||
                           std::string(c.what) == "sample type 1000000";
        // Checks both directions: a lossy case must come back different, so the test also fails if
        // such a value starts to survive. What is compared is the text and not the value. The
        // large float 1234567.8 is written as 1.23457e+006, reads as 1234570 and is then written
        // the same way again, so it counts as unchanged here.
        EXPECT_EQ(again == entry, !lossy) << again;
    }
}

// BPM_QUALITY is a percentage. Reading divides it by 100 and holds it to at most 1, so 250 gives
// 1.0, but there is no lower bound at zero: -20 gives -0.2. In versions 10 and 0 a quality that
// reaches 1.0 also sets the BPM lock, and 99 does not. From version 11 the quality leaves the lock
// alone. A version that is not a number, "abc", behaves like an old one.
TEST_F(KxlTrack, BpmQualityReadsAsAFractionAndOldVersionsDeriveTheLock)
{
    const struct {
        const char* quality;
        const char* version;
        float expected;
        bool locked;
    } cases[] = {
        {"100", "14", 1.0f, false}, {"250", "14", 1.0f, false},  {"-20", "14", -0.2f, false},
        {"50", "14", 0.5f, false},  {"100", "10", 1.0f, true},   {"99", "10", 0.99f, false},
        {"250", "0", 1.0f, true},   {"100", "abc", 1.0f, true},  {"100", "11", 1.0f, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.quality) + " in version " + c.version);
        auto manager = newManager();
        const std::string entry = "<ENTRY><TEMPO BPM=\"128\" BPM_QUALITY=\"" + std::string(c.quality) +
                                  "\"></TEMPO><LOCATION DIR=\"//m//\" FILE=\"a.mp3\" VOLUME=\"\"></LOCATION></ENTRY>";
        ASSERT_EQ(read(manager, writeText("q.kxl", collectionDocument(entry, c.version))), "");
        SmartPtr<ContentEntryTrack> t = onlyTrack(manager);
        ASSERT_TRUE(t);
        EXPECT_FLOAT_EQ(t->getBpmQuality(), c.expected);
        EXPECT_EQ(t->isBpmLocked(), c.locked);
    }
    // A version-14 track keeps the lock its flags say, whatever the quality.
    auto manager = newManager();
    // The document has the default version 14. Flag value 16 carries the lock, and a quality of
    // 20, which would not lock a track in an old file, does not take it away.
    ASSERT_EQ(read(manager, writeText("f.kxl", collectionDocument(
                                                   "<ENTRY><INFO FLAGS=\"16\"></INFO><TEMPO BPM_QUALITY=\"20\">"
                                                   "</TEMPO><LOCATION DIR=\"//m//\" FILE=\"a.mp3\" VOLUME=\"\">"
                                                   "</LOCATION></ENTRY>"))),
              "");
    EXPECT_TRUE(onlyTrack(manager)->isBpmLocked());
    EXPECT_FLOAT_EQ(onlyTrack(manager)->getBpmQuality(), 0.2f);
}

// Puts the same oversized number into many attributes at once. The two exponent forms lie beyond
// the range of a double (about 1.8e308) and test the floating-point readings. The two long forms,
// about 1e26, fit a float but not a 64-bit integer and test the integer readings.
TEST_F(KxlTrack, EveryNumberReadIsHeldToTheRangeOfItsType)
{
    for (const char* huge : {"1e309", "-1e309", "99999999999999999999999999", "-99999999999999999999999999"}) {
        SCOPED_TRACE(huge);
        const std::string v = huge;
        const std::string entry =
            "<ENTRY MODIFIED_TIME=\"" + v + "\"><LOCATION VOLUME=\"\" DIR=\"//m//\" FILE=\"a.mp3\"></LOCATION>"
            "<ALBUM TRACK=\"" + v + "\" OF_TRACKS=\"" + v + "\"></ALBUM><INFO BITRATE=\"" + v + "\" PLAYTIME=\"" + v +
            "\" PLAYCOUNT=\"" + v + "\" FILESIZE=\"" + v + "\" COLOR=\"" + v + "\"></INFO><TEMPO BPM=\"" + v +
            "\" BPM_QUALITY=\"" + v + "\" BPM_TRANSIENTCOHERENCE=\"" + v + "\"></TEMPO><LOUDNESS PEAK_DB=\"" + v +
            "\" PERCEIVED_DB=\"" + v + "\" ANALYZED_DB=\"" + v + "\"></LOUDNESS><LOOPINFO ORIGINAL_LOOP_SIZE=\"" + v +
            "\" ORIGINAL_LOOP_START=\"" + v + "\" SAMPLE_TYPE_INFO=\"" + v + "\"></LOOPINFO><CUE_V2 NAME=\"c\" "
            "DISPL_ORDER=\"" + v + "\" TYPE=\"0\" START=\"" + v + "\" LEN=\"" + v + "\" REPEATS=\"" + v +
            "\" HOTCUE=\"-1\"></CUE_V2></ENTRY>";
        auto manager = newManager();
        ASSERT_EQ(read(manager, writeText("n.kxl", collectionDocument(entry))), "");
        SmartPtr<ContentEntryTrack> t = onlyTrack(manager);
        ASSERT_TRUE(t);
        // An infinity would come from a plain conversion of 1e309. The readings must stay finite
        // whichever of the four texts is used.
        for (float f : {t->getBpm(), t->getBpmQuality(), t->getBpmTransientCoherence(), t->getPeakDb(),
                        t->getPerceivedDb(), t->getAnalyzedDb(), t->getAttr49(), t->getAttr50()})
            EXPECT_TRUE(std::isfinite(f)) << f;
        ASSERT_EQ(t->getCueCount(), 1);
        EXPECT_TRUE(std::isfinite(t->getCue(0)->getStart()));
        EXPECT_TRUE(std::isfinite(t->getCue(0)->getLength()));
        // Integers read their leading number: "1e309" is 1.
        if (v.find('e') != std::string::npos) continue;
        const bool negative = huge[0] == '-';
        // The two limits are not alike: a negative file size stops at -INT64_MAX, one above the
        // smallest 64-bit value, while the play count goes down to INT32_MIN.
        EXPECT_EQ(t->getFileSize(), negative ? -INT64_MAX : INT64_MAX);
        EXPECT_EQ(t->getPlayCount(), negative ? INT32_MIN : INT32_MAX);
    }
}

// A GENRE_ID is looked up in a table of names whose last index is 147. 148 and -1 fall outside and
// give an empty genre, not an error. A GENRE text wins over the number even when the number stands
// first in the tag. For cover art, "/" reads as a backslash. A ":" does so in version 12 but is
// kept as it is in version 14.
TEST_F(KxlTrack, GenreNumbersCoverArtIdsAndOldRules)
{
    const struct {
        const char* info;
        const char* version;
        const char16_t* genre;
        const char16_t* coverArt;
    } cases[] = {
        {"GENRE_ID=\"17\"", "14", u"Rock", u""},
        {"GENRE_ID=\"147\"", "14", u"Synthpop", u""},
        {"GENRE_ID=\"148\"", "14", u"", u""},
        {"GENRE_ID=\"-1\"", "14", u"", u""},
        {"GENRE_ID=\"17\" GENRE=\"Techno Mine\"", "14", u"Techno Mine", u""},
        {"COVERARTID=\"012/ABCD\"", "13", u"", u"012\\ABCD"},
        {"COVERARTID=\"012:ABCD\"", "12", u"", u"012\\ABCD"},
        {"COVERARTID=\"012:ABCD\"", "14", u"", u"012:ABCD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.info);
        auto manager = newManager();
        const std::string entry = "<ENTRY><INFO " + std::string(c.info) +
                                  "></INFO><LOCATION DIR=\"//m//\" FILE=\"a.mp3\" VOLUME=\"\"></LOCATION></ENTRY>";
        ASSERT_EQ(read(manager, writeText("g.kxl", collectionDocument(entry, c.version))), "");
        EXPECT_EQ(onlyTrack(manager)->getGenre(), c.genre);
        EXPECT_EQ(onlyTrack(manager)->getCoverArtId(), c.coverArt);
    }
}

// A key of 256 bytes is 85 groups of three bytes and one byte left over. That makes 86 groups of
// four characters, 344 in all, and the last group holds two digits and "==". An id that does not
// decode makes the whole read fail with a message.
TEST_F(KxlTrack, AudioIdsAre344CharactersAndTheirPaddingMayBeMissing)
{
    auto manager = newManager();
    store(manager, "/m/a.mp3", [](ContentEntryTrack& t) { t.setAudioId(keyOf(1)); });
    const std::string entry = entryOf(write(manager));
    const std::string id = base64Of(keyOf(1));
    ASSERT_EQ(id.size(), 344u);
    ASSERT_EQ(id.substr(342), "==");
    EXPECT_NE(entry.find("AUDIO_ID=\"" + id + "\""), std::string::npos);

    const struct {
        std::string value;
        // The text read() returns; empty means that the file was read without an error.
        const char* error;
    } cases[] = {
        {id, ""},
        {id.substr(0, 342), ""},             // without the final "=="
        {id.substr(0, 343), "could not read TrackID"}, // "==" appended to one "=" is no Base64
        {"!!!!", "could not read TrackID"},  // not Base64
        {id + id.substr(0, 8), "could not read TrackID"}, // more than 256 bytes
    };
    for (const auto& c : cases) {
        // The lengths 344, 342, 343, 4 and 352 all differ, so the size is enough to tell the cases
        // apart and keeps the long ids out of the messages.
        SCOPED_TRACE(c.value.size());
        auto other = newManager();
        const std::string text = "<ENTRY AUDIO_ID=\"" + c.value +
                                 "\"><LOCATION DIR=\"//m//\" FILE=\"a.mp3\" VOLUME=\"\"></LOCATION></ENTRY>";
        EXPECT_EQ(read(other, writeText("id.kxl", collectionDocument(text))), c.error);
        if (!*c.error) {
            ASSERT_TRUE(onlyTrack(other));
            EXPECT_TRUE(onlyTrack(other)->getAudioId().equals(keyOf(1)));
        } else {
            EXPECT_EQ(other->getCollection()->size(), 0u); // the track is not committed
        }
    }
    // An original track id that does not decode is ignored.
    auto loop = newManager();
    // Unlike AUDIO_ID, a bad ORIGINAL_TRACKID does not stop the read. The track is committed
    // without that key, and the sample type beside it in the same element still counts.
    ASSERT_EQ(read(loop, writeText("o.kxl", collectionDocument(
                                                "<ENTRY><LOOPINFO ORIGINAL_TRACKID=\"!!\" SAMPLE_TYPE_INFO=\"0\">"
                                                "</LOOPINFO><LOCATION DIR=\"//m//\" FILE=\"a.mp3\" VOLUME=\"\">"
                                                "</LOCATION></ENTRY>"))),
              "");
    EXPECT_FALSE(onlyTrack(loop)->hasAttr52Key());
    EXPECT_EQ(onlyTrack(loop)->getAttr53State(), 0);
}

// Ids in the form this program writes take a shorter road than others; the
// key read must be the one the general Base64 reader gives, for the written
// form and for every near miss of it (bits beyond the last byte, a "=" out of
// place, characters beyond ASCII whose low byte is in the alphabet).
TEST_F(KxlTrack, AudioIdsReadAsTheGeneralBase64ReaderReadsThem)
{
    // A small generator with a fixed seed, so a failure comes back on each run with the same
    // texts. The unsigned arithmetic wraps by definition. The shift drops the lowest bits, which
    // repeat after very few steps in a generator of this kind.
    uint32_t seed = 12345;
    auto next = [&] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    const std::u16string alphabet = u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // In "AB==" and "AAB=" the last digit has bits set that belong to no whole byte. "QUJD" is a
    // clean group for the bytes 'A', 'B', 'C'. In the last text U+0142 has the low byte 0x42, the
    // letter 'B', so a reader that looked at low bytes alone would accept it.
    std::vector<std::u16string> texts = {u"AA==", u"AB==", u"AAA=", u"AAB=", u"A===", u"====", u"AAAA",
                                         u"AA=A", u"=AAA", u"AAAA====", u"QUJD", u"QU\u0142D"};
    for (int32_t n = 0; n < 160; ++n) {
        // 1 to 258 bytes' worth of digits, padded as the length asks.
        const uint32_t bytes = 1 + next() % 258;
        std::u16string text;
        // The digits needed for that many bytes, rounded up: 1 byte gives 6 / 3 = 2 digits, 2
        // bytes give 3, 3 bytes give 4 and 256 bytes give 342. The next line then pads to a
        // multiple of four.
        for (uint32_t i = 0; i < (bytes * 4 + 2) / 3; ++i) text += alphabet[next() % 64];
        while (text.size() % 4) text += u'=';
        // A text with n % 4 == 0 is left as generated. Its last digit is random, so bits beyond
        // the last byte may be set there too.
        if (n % 4 == 1) text[next() % text.size()] = alphabet[next() % 64];    // padding bits may become set
        if (n % 4 == 2) text[next() % text.size()] = u'=';                     // a "=" anywhere
        if (n % 4 == 3) text[next() % text.size()] = char16_t(0x100 + 'A'); // low byte 'A'
        texts.push_back(text);
    }
    for (const std::u16string& text : texts) {
        SCOPED_TRACE(Hcy::GP::toUtf8(String(text)));
        ByteKey256 expected;
        // Starts as zeros, so that for a text shorter than 256 bytes the rest of the expected key
        // is zero.
        uint8_t raw[ByteKey256::kSize] = {};
        String value(text);
        // Mirrors the rule for ids without padding: first the text as it stands, then once more
        // with "==" appended. An id counts as bad when both attempts fail.
        bool decodes = XmlValue(value).getBytes(raw, ByteKey256::kSize);
        if (!decodes) {
            // The failed attempt may have left bytes in the buffer; they must not get into the
            // result of the second one.
            std::fill(std::begin(raw), std::end(raw), 0);
            decodes = XmlValue(value + u"==").getBytes(raw, ByteKey256::kSize);
        }
        for (uint32_t i = 0; i < ByteKey256::kSize; ++i) expected.setByte(i, raw[i]);

        auto manager = newManager();
        const std::string entry = "<ENTRY AUDIO_ID=\"" + Hcy::GP::toUtf8(value) +
                                  "\"><LOCATION DIR=\"//m//\" FILE=\"a.mp3\" VOLUME=\"\"></LOCATION></ENTRY>";
        const std::string error = read(manager, writeText("k.kxl", collectionDocument(entry)));
        if (!decodes) {
            EXPECT_EQ(error, "could not read TrackID");
            continue;
        }
        ASSERT_EQ(error, "");
        ASSERT_TRUE(onlyTrack(manager));
        EXPECT_TRUE(onlyTrack(manager)->getAudioId().equals(expected));
    }
}

// With the read context switched on, the quality in the file (20) gives way to 1.0 and the
// modification stamp becomes the time of reading. The same file read without it keeps the stored
// quality, date and time.
TEST_F(KxlTrack, AReadContextGivesFullQualityAndTouchesEveryTrack)
{
    const std::string entry = "<ENTRY MODIFIED_DATE=\"2001/2/3\" MODIFIED_TIME=\"5\"><TEMPO BPM_QUALITY=\"20\">"
                              "</TEMPO><LOCATION DIR=\"//m//\" FILE=\"a.mp3\" VOLUME=\"\"></LOCATION></ENTRY>";
    auto manager = newManager();
    // The clock is read before and after the file, because midnight may pass in between. The
    // track's date may then be that of either moment.
    Hcy::GP::DateTime before;
    Hcy::GP::DateTime::now(before);
    ASSERT_EQ(read(manager, writeText("c.kxl", collectionDocument(entry)), true), "");
    Hcy::GP::DateTime after;
    Hcy::GP::DateTime::now(after);
    SmartPtr<ContentEntryTrack> t = onlyTrack(manager);
    ASSERT_TRUE(t);
    EXPECT_FLOAT_EQ(t->getBpmQuality(), 1.0f);
    EXPECT_TRUE(t->getModifiedDate() == Hcy::GP::DateTime::dateKey(before.year, before.month, before.day) ||
                t->getModifiedDate() == Hcy::GP::DateTime::dateKey(after.year, after.month, after.day));
    // 86399 is 23:59:59, the last second of a day. A stamp taken a moment later can already be 0
    // on the next day, so no lower bound can be asked for in that case.
    EXPECT_GE(t->getModifiedTime(), before.secondsOfDay == 86399 ? 0 : before.secondsOfDay);

    // Without it the values stand as read.
    auto plain = newManager();
    ASSERT_EQ(read(plain, file("c.kxl")), "");
    EXPECT_FLOAT_EQ(onlyTrack(plain)->getBpmQuality(), 0.2f);
    EXPECT_EQ(onlyTrack(plain)->getModifiedDate(), Hcy::GP::DateTime::dateKey(2001, 2, 3));
    EXPECT_EQ(onlyTrack(plain)->getModifiedTime(), 5);
}

// Covers the path escaping in both directions, locations with a part missing, the older escaping
// and a long folder. DIR and FILE are separate attributes, which matters for names that begin with
// ":", since "/:" is the escaped backslash.
TEST_F(KxlTrack, LocationOnLinux)
{
    // Written: the folder from the leading "/" to the last, the name, no
    // volume; every "/" doubled and every "\" as "/:".
    auto manager = newManager();
    // The file name begins with ":" right after a folder's "/". In the output these two land in
    // different attributes, DIR ending in "//" and FILE starting with ":", and so are not taken
    // for the escaped backslash "/:".
    store(manager, "/home/dj/Back\\slash/:intro \\ one.mp3", [](ContentEntryTrack& t) { t.setTitle(u"x"); });
    EXPECT_NE(write(manager).find("<LOCATION DIR=\"//home//dj//Back/:slash//\" FILE=\":intro /: one.mp3\" "
                                  "VOLUME=\"\" VOLUMEID=\"\"></LOCATION>"),
              std::string::npos);

    // Three folders (a component stays below 256 units).
    const std::string dir300 =
        "/" + std::string(98, 'a') + "/" + std::string(99, 'b') + "/" + std::string(99, 'c') + "/";
    const struct {
        // The attributes inside the LOCATION tag. A missing VOLUME is not the same as an empty
        // one: without the attribute there is no location, as without FILE. An empty DIR gives the
        // root folder, and the "/" put in front of ":a.mp3" must not be read together with the ":"
        // as a backslash.
        std::string location;
        const char16_t* path; // the location read, empty for none
        // The version decides how a lone "/" is read, so the case with the older escaping sets its
        // own.
        std::string version = "14";
    } cases[] = {
        {"DIR=\"//home//dj//\" FILE=\"a.mp3\" VOLUME=\"\"", u"/home/dj/a.mp3"},
        {"DIR=\"\" FILE=\"a.mp3\" VOLUME=\"\"", u"/a.mp3"},
        {"DIR=\"\" FILE=\":a.mp3\" VOLUME=\"\"", u"/:a.mp3"},
        {"DIR=\"//music//\" FILE=\":intro.mp3\" VOLUME=\"\"", u"/music/:intro.mp3"},
        {"DIR=\"//a/:b//\" FILE=\"c.mp3\" VOLUME=\"\"", u"/a\\b/c.mp3"},
        {"DIR=\"//m//\" VOLUME=\"\" VOLUMEID=\"vol-1\"", u""},
        {"DIR=\"//m//\" FILE=\"a.mp3\"", u""},
        // The older escaping: a lone "/" stood for "\".
        {"DIR=\"/Music/\" FILE=\"AC//DC.mp3\" VOLUME=\"\"", u"\\Music\\AC/DC.mp3", "12"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.location);
        auto other = newManager();
        const std::string entry = "<ENTRY TITLE=\"t\"><LOCATION " + c.location + "></LOCATION></ENTRY>";
        ASSERT_EQ(read(other, writeText("l.kxl", collectionDocument(entry, c.version))), "");
        // An entry without a usable location is still committed as a track, so this holds for the
        // cases with an empty path too.
        ASSERT_TRUE(onlyTrack(other));
        EXPECT_EQ(onlyTrack(other)->getLocation().fullPath(), c.path);
        if (!*c.path) {
            // A location id of 0 stands for a track that has no location.
            EXPECT_EQ(onlyTrack(other)->getLocationId(), 0u);
        }
    }

    // Without FILE the track has no location but keeps its volume id.
    SmartPtr<ContentEntryTrack> bare = CollectionTest::makeTrack(&engine);
    {
        // Drives the reader's nodes by hand, without a file or a manager, in the order a parser
        // would: the child's attributes, the child's end, then the parent. The entry is closed
        // with abortElement instead of endElement, since the test wants to look at the track
        // itself and not at a committed one.
        auto wrapper = new KxlSax::ContentEntryTrackReadWrapper(bare, nullptr, nullptr, 14, false);
        SaxNodeRead* location = wrapper->childNode(u"LOCATION");
        ASSERT_NE(location, nullptr);
        struct Attributes : SaxNodeAttributes {
            void setAttribute(const String&, const String&) override {}
            // The return value tells whether the attribute exists. VOLUME is therefore present but
            // empty, while FILE, which falls through to false, is missing.
            bool getAttribute(const String& name, String& out) const override
            {
                if (name == u"VOLUMEID") out = u"vol-1";
                else if (name == u"DIR") out = u"//m//";
                else if (name == u"VOLUME") out.clear();
                else return false;
                return true;
            }
        } attributes;
        location->readAttributes(attributes);
        location->endElement();
        wrapper->abortElement();
    }
    EXPECT_EQ(bare->getLocationId(), 0u);
    EXPECT_EQ(bare->getVolumeId(), u"vol-1");

    // A folder of 300 units (Linux allows 4,095) round-trips.
    auto longDir = newManager();
    store(longDir, dir300 + "long.mp3", [](ContentEntryTrack&) {});
    write(longDir, "long.kxl");
    auto back = newManager();
    ASSERT_EQ(read(back, file("long.kxl")), "");
    EXPECT_EQ(onlyTrack(back)->getLocation().fullPath(), W(dir300 + "long.mp3"));
    // The 300 units count the slashes at both ends: four slashes and folder names of 98, 99 and 99
    // letters.
    EXPECT_EQ(onlyTrack(back)->getLocation().directoryPart().size(), 300u);
}

// Two entries share one path. onlyTrack gives null unless the collection holds exactly one entry,
// so the check on the pointer shows that they were merged. Title, artist and ranking are taken
// from the later entry even where it has none, but the loudness levels are merged one by one.
TEST_F(KxlTrack, ALaterEntryWithTheSameLocationUpdatesTheSameTrack)
{
    const std::string first = "<ENTRY TITLE=\"First\" ARTIST=\"A\"><LOCATION DIR=\"//m//\" FILE=\"a.mp3\" "
                              "VOLUME=\"\" VOLUMEID=\"vol-7\"></LOCATION><LOUDNESS PEAK_DB=\"-1\" PERCEIVED_DB=\"-2\" "
                              "ANALYZED_DB=\"-3\"></LOUDNESS><INFO RANKING=\"51\"></INFO></ENTRY>\n";
    // Leaves out the artist, the ranking, the volume id and two of the three levels, so that each
    // rule for a missing value can be seen.
    const std::string second = "<ENTRY TITLE=\"Second\"><LOCATION DIR=\"//m//\" FILE=\"a.mp3\" VOLUME=\"\">"
                               "</LOCATION><LOUDNESS PERCEIVED_DB=\"-5\"></LOUDNESS></ENTRY>\n";
    auto manager = newManager();
    ASSERT_EQ(read(manager, writeText("same.kxl", collectionDocument(first + second))), "");
    SmartPtr<ContentEntryTrack> t = onlyTrack(manager);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->getTitle(), u"Second");
    EXPECT_EQ(t->getArtist(), u"");        // replaced by the second's (none)
    EXPECT_EQ(t->getRanking(), -1);        // likewise
    EXPECT_FLOAT_EQ(t->getPerceivedDb(), -5.0f);
    EXPECT_FLOAT_EQ(t->getPeakDb(), -1.0f); // not measured in the second: kept
    EXPECT_FLOAT_EQ(t->getAnalyzedDb(), -3.0f);
    // A committed location carries its volume id, an empty one too: a stale
    // id would move a file found elsewhere back onto its old volume.
    EXPECT_EQ(t->getVolumeId(), u"");
}

TEST_F(KxlTrack, CuesKeepTheirPositionsExactlyAndTheirOrder)
{
    auto manager = newManager();
    // Chosen so that rounding shows: several have more digits than a six-digit form can hold, and
    // dividing by 3 gives lengths that need nearly the full precision of a double. 31.5 shows that
    // a short number stays short in the file.
    const double starts[] = {1234567.891, 0.1, 3600000.0000001, 31.5, 987654321.123};
    store(manager, "/m/a.mp3", [&](ContentEntryTrack& t) {
        ContentEntryTrack::CueVector cues;
        for (double s : starts) {
            ContentEntryTrackCue cue;
            cue.setStart(s);
            cue.setLength(s / 3.0);
            cues.push_back(cue);
        }
        t.setCues(cues); // deliberately not ordered by start
    });
    const std::string text = write(manager);
    EXPECT_NE(text.find("START=\"1234567.891\""), std::string::npos);
    EXPECT_NE(text.find("START=\"31.5\""), std::string::npos);
    auto back = newManager();
    ASSERT_EQ(read(back, file("out.kxl")), "");
    SmartPtr<ContentEntryTrack> t = onlyTrack(back);
    ASSERT_EQ(t->getCueCount(), 5);
    for (int i = 0; i < 5; ++i) {
        // Compared with plain equality on purpose: the written decimal must read back to the
        // identical double, and at the same index.
        EXPECT_EQ(t->getCues()[i].getStart(), starts[i]);
        EXPECT_EQ(t->getCues()[i].getLength(), starts[i] / 3.0);
    }
    // The reader takes any decimal: the six-digit form of older files too.
    auto old = newManager();
    ASSERT_EQ(read(old, writeText("old.kxl", collectionDocument(
                                                 "<ENTRY><LOCATION DIR=\"//m//\" FILE=\"a.mp3\" VOLUME=\"\">"
                                                 "</LOCATION><CUE_V2 NAME=\"n\" DISPL_ORDER=\"0\" TYPE=\"0\" "
                                                 "START=\"1.23457e+006\" LEN=\"-5\" REPEATS=\"-1\"></CUE_V2>"
                                                 "</ENTRY>"))),
              "");
    // 1.23457e+006 is 1234570, the precision such a file kept. The negative length reads as 0, and
    // the missing HOTCUE as -1, which means none.
    EXPECT_EQ(onlyTrack(old)->getCues()[0].getStart(), 1234570.0);
    EXPECT_EQ(onlyTrack(old)->getCues()[0].getLength(), 0.0);
    EXPECT_EQ(onlyTrack(old)->getCues()[0].getHotcue(), -1);
}

TEST_F(KxlTrack, DamagedValuesReadAsTheFormsSayWithoutCrashing)
{
    auto manager = newManager();
    // Control characters cannot stand in an XML file: the writer puts "?",
    // and the file stays readable.
    store(manager, "/m/a.mp3", [](ContentEntryTrack& t) {
        // The literal is split because a hex escape takes in all hex digits that follow: "\x01b"
        // would be one character, not a control character and a "b".
        t.setTitle(u"a\x01" u"b\x1F" u"c");
        t.setComment(u"tab\there & \"there\" <x>");
        t.setArtist(String(u"lone ") + char16_t(0xD800) + u" surrogate");
    });
    const std::string text = write(manager);
    EXPECT_NE(text.find("TITLE=\"a?b?c\""), std::string::npos);
    // The tab has to be written as a character reference, since an XML parser turns a raw tab in
    // an attribute value into a space. ">" needs no escape there and stays as it is.
    EXPECT_NE(text.find("COMMENT=\"tab&#x9;here &amp; &quot;there&quot; &lt;x>\""), std::string::npos);
    auto back = newManager();
    ASSERT_EQ(read(back, file("out.kxl")), "");
    EXPECT_EQ(onlyTrack(back)->getTitle(), u"a?b?c");
    EXPECT_EQ(onlyTrack(back)->getComment(), u"tab\there & \"there\" <x>");
    EXPECT_EQ(onlyTrack(back)->getArtist(), u"lone ? surrogate");

    // Forty digits, far beyond 64 bits, so integer fields have to stop at the limit of their own
    // type.
    const std::string huge(40, '9');
    auto numbers = newManager();
    ASSERT_EQ(read(numbers, writeText("n.kxl", collectionDocument(
                                                   "<ENTRY MODIFIED_DATE=\"2010/13/1\" MODIFIED_TIME=\"" + huge +
                                                   "\"><LOCATION DIR=\"//m//\" FILE=\"a.mp3\" VOLUME=\"\"></LOCATION>"
                                                   "<INFO PLAYCOUNT=\"-" + huge + "\" FILESIZE=\"" + huge +
                                                   "\" RANKING=\"12abc\" COLOR=\"x\" IMPORT_DATE=\"2010/3\" "
                                                   "LAST_PLAYED=\"2010/3/7/9\" RELEASE_DATE=\"\xC3\xA9\"></INFO>"
                                                   "<TEMPO BPM=\"1e999\"></TEMPO></ENTRY>"))),
              "");
    SmartPtr<ContentEntryTrack> t = onlyTrack(numbers);
    ASSERT_TRUE(t);
    // Month 13 makes the whole date invalid, and an invalid date reads as 0, meaning no date. The
    // import date with two parts and the release date that is not a number end the same way.
    EXPECT_EQ(t->getModifiedDate(), 0);
    EXPECT_EQ(t->getModifiedTime(), INT32_MAX);
    EXPECT_EQ(t->getPlayCount(), INT32_MIN);
    EXPECT_EQ(t->getFileSize(), INT64_MAX);
    // The leading digits count and the rest is dropped, so "12abc" is 12. A text without leading
    // digits, like the colour "x", reads as 0 and not as unset.
    EXPECT_EQ(t->getRanking(), 12);
    EXPECT_EQ(t->getColor(), 0);
    EXPECT_EQ(t->getImportDatePacked(), 0);
    // The first three parts form the date and the fourth is ignored.
    EXPECT_EQ(t->getLastPlayedPacked(), Hcy::GP::DateTime::dateKey(2010, 3, 7));
    EXPECT_EQ(t->getReleaseDatePacked(), 0);
    // 1e999 overflows a double as well, and the result is held to the largest float instead of
    // infinity.
    EXPECT_EQ(t->getBpm(), std::numeric_limits<float>::max());
}

// Uses the wrapper's other constructor, which takes a list in place of a manager. At the end of
// the element the list gets a row and its manager's collection gets the track, so both are
// checked.
TEST_F(KxlTrack, IntoAListTheListHandsTheTrackToItsManager)
{
    auto manager = newManager();
    SmartPtr<ContentList> list = createContentList(&engine, 0, manager, 0, String());
    ASSERT_TRUE(list);
    SmartPtr<ContentEntryTrack> track = CollectionTest::makeTrack(&engine);
    struct Attributes : SaxNodeAttributes {
        void setAttribute(const String&, const String&) override {}
        bool getAttribute(const String& name, String& out) const override
        {
            // One object answers for both elements: the entry takes TITLE from it and LOCATION
            // takes the path parts. Other names report a missing attribute.
            if (name == u"TITLE") out = u"Listed";
            else if (name == u"DIR") out = u"//m//";
            else if (name == u"FILE") out = u"l.mp3";
            else if (name == u"VOLUME") out.clear();
            else return false;
            return true;
        }
    } attributes;
    // The `true` has the effect of a read context: although no TEMPO is read, the stored track has
    // full quality and a modification date.
    auto* wrapper = new KxlSax::ContentEntryTrackReadWrapper(track, 14, true, list);
    wrapper->readAttributes(attributes);
    SaxNodeRead* location = wrapper->childNode(u"LOCATION");
    location->readAttributes(attributes);
    location->endElement();
    // Committing happens in endElement, so the flag is raised just around that call, as the
    // fixture's read() raises it around a whole file.
    manager->setFileOperationActive(true);
    wrapper->endElement();
    manager->setFileOperationActive(false);
    ASSERT_EQ(list->rowCount(), 1);
    SmartPtr<ContentEntryTrack> stored = onlyTrack(manager);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->getTitle(), u"Listed");
    EXPECT_FLOAT_EQ(stored->getBpmQuality(), 1.0f);
    EXPECT_GT(stored->getModifiedDate(), 0); // committed with the touch flag
}

} // namespace
