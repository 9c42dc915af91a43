/*
 * Puts search conditions to tracks and checks which of them hold, then checks the text a track
 * gives for its property columns. Conditions come either from hand-built nodes, which reach
 * operators and modes directly, or from search text run through the parser; both end in a track's
 * own matching. A larger test fills a set of tables from 42 tracks and sends the same parsed
 * expression to the tables and to the tracks, so the two evaluations have to agree. The fixture
 * supplies the engine, a fixed locale and a track with an empty title, on which many expected
 * results rest.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Base/Database/CollectionTableSet.h"
#include "Base/Database/ContentEntryTrack.h"
#include "Base/Database/DatabaseTable.h"
#include "Base/Database/SearchExpression.h"
#include "libs/tkl/EditValue.h"
#include "tests/Base/Database/CollectionTestSupport.h"
#include "tests/support/ScopedLocale.h"

using namespace CollectionTest;
using Hcy::TKL::EditValue;

namespace {

// Fixture for the tests here. gtest builds a new one for each test, so nothing set on a track or
// on the engine member carries over from one test to the next.
class TrackSearchTest : public CollectionFixture {
protected:
    SmartPtr<ContentEntryTrack> track(const char* file = "/music/t.mp3")
    {
        SmartPtr<ContentEntryTrack> t = makeTrack(&engine);
        t->setLocation(path(file), String());
        // Leaves the title empty whatever came before. The empty-title cases rely on it, such as
        // `$TITLE = ""` being true and <> on every field being false for an empty text.
        t->setTitle(String());
        return t;
    }

    // As a member it lasts from the fixture's construction to its destruction, so SetUp, the test
    // body and TearDown run under the same locale.
    TestSupport::ScopedLocale locale{"en_US"};
};

// Builds one unlinked condition and leaves its connective at the default. As used below, operator
// 0 is equal, 1 not equal, 2 greater, 4 near and 5 contains; mode 0 compares the text and mode 1
// the number. The text goes in as given, without the parser, so the callers pass it in upper case
// already.
std::unique_ptr<SearchExpression> node(int32_t field, int32_t op, const char* text, int32_t mode = 0,
                                       float number = 0.0f)
{
    auto n = std::make_unique<SearchExpression>();
    n->setField(field);
    n->setOperator(op);
    n->setValueMode(mode);
    n->setText(W(text));
    n->setNumber(number);
    return n;
}

// Parses the search and asks the track. The head node lives on the stack and owns the nodes
// chained behind it, so the expression is gone on return. A failed parse is reported with the
// search text but does not stop the test; the match still runs on whatever the node then holds.
bool matchesText(const ContentEntryTrack& t, const char* search)
{
    SearchExpression first;
    EXPECT_TRUE(parseSearchExpression(W(search), first)) << search;
    return t.matches(&first);
}

// Fills a key with a run of bytes rising by one and wrapping at 256: seed 3 starts at 21, 22, 23.
// Since 7 is odd, two different seeds cannot give the same first byte, so their keys differ.
ByteKey256 keyOf(uint8_t seed)
{
    ByteKey256 key;
    for (uint32_t i = 0; i < ByteKey256::kSize; ++i) key.setByte(i, uint8_t(seed * 7 + i));
    return key;
}

// Reads a column that is expected to hold text. Column 23 holds a number and would fail the type
// check, so its test calls getPropertyText itself.
String propertyText(const ContentEntryTrack& t, int32_t column)
{
    EditValue v;
    t.getPropertyText(column, v);
    EXPECT_EQ(v.type(), EditValue::TypeText) << column;
    return v.text();
}

} // namespace

// ---- the chain ----------------------------------------------------------------------

TEST_F(TrackSearchTest, ChainIsEvaluatedLeftToRight)
{
    SmartPtr<ContentEntryTrack> t = track();
    t->setTitle(W("Alpha"));
    t->setArtist(W("Bravo"));
    t->setGenre(W("Charlie"));
    // A OR B AND C is (A OR B) AND C, for every truth of A, B and C.
    for (int bits = 0; bits < 8; ++bits) {
        // The cases that tell the two readings apart are bits 1 and 3, where A is true and C is
        // false: left to right gives false, while A OR (B AND C) would give true.
        const bool a = bits & 1, b = bits & 2, c = bits & 4;
        auto first = node(SearchTitle, 5, a ? "ALP" : "NOPE");
        // A node's connective joins it to the node after it, so Or stands between A and B, and And
        // between B and C.
        first->setConnective(SearchExpression::Or);
        auto second = node(SearchArtist, 5, b ? "BRA" : "NOPE");
        second->setConnective(SearchExpression::And);
        second->setNext(node(SearchGenre, 5, c ? "CHA" : "NOPE"));
        // Has to come after the second node is complete, because the move hands its ownership to
        // the first and leaves the local pointer null.
        first->setNext(std::move(second));
        EXPECT_EQ(t->matches(first.get()), (a || b) && c) << bits;
    }
    // A connective other than and/or makes the result false, whatever the
    // nodes before it gave and wherever it stands.
    auto first = node(SearchTitle, 5, "ALP");
    first->setNext(node(SearchArtist, 5, "BRA"));
    // Each of the three conditions holds on its own here, so only the connective can make the
    // result false.
    first->getNext()->setConnective(2);
    first->getNext()->setNext(node(SearchGenre, 5, "CHA"));
    EXPECT_FALSE(t->matches(first.get()));
    first->setConnective(SearchExpression::Or);
    first->getNext()->setConnective(-1);
    EXPECT_FALSE(t->matches(first.get()));

    // No node: every track; a folder: never.
    EXPECT_TRUE(t->matches(nullptr));
    SmartPtr<ContentEntry> folder = makeEntry(&engine, ContentEntryTypeDir);
    // Left as constructed, so that the folder is refused for its type, with an expression as well
    // as with none.
    SearchExpression all;
    EXPECT_FALSE(folder->matches(&all));
    EXPECT_FALSE(folder->matches(nullptr));
}

// ---- single conditions ---------------------------------------------------------------

TEST_F(TrackSearchTest, EachFieldTestsItsAttribute)
{
    struct Row {
        int32_t field;
        std::function<void(ContentEntryTrack&)> set;
    };
    // Pairs a search field with the setter that feeds it; note that SearchComment2 reads what
    // setRating stores and SearchRelease what setAlbum stores. The x on both sides means that a
    // whole-value or prefix comparison would miss the needle, and the mixed case checks that
    // upper-case search text still finds it.
    const Row rows[] = {
        {SearchArtist, [](ContentEntryTrack& t) { t.setArtist(W("xNeedlex")); }},
        {SearchCatalogNo, [](ContentEntryTrack& t) { t.setCatalogNumber(W("xNeedlex")); }},
        {SearchComment, [](ContentEntryTrack& t) { t.setComment(W("xNeedlex")); }},
        {SearchComment2, [](ContentEntryTrack& t) { t.setRating(W("xNeedlex")); }},
        {SearchGenre, [](ContentEntryTrack& t) { t.setGenre(W("xNeedlex")); }},
        {SearchLyrics, [](ContentEntryTrack& t) { t.setKeyLyrics(W("xNeedlex")); }},
        {SearchLabel, [](ContentEntryTrack& t) { t.setLabel(W("xNeedlex")); }},
        {SearchMix, [](ContentEntryTrack& t) { t.setMix(W("xNeedlex")); }},
        {SearchProducer, [](ContentEntryTrack& t) { t.setProducer(W("xNeedlex")); }},
        {SearchRelease, [](ContentEntryTrack& t) { t.setAlbum(W("xNeedlex")); }},
        {SearchRemixer, [](ContentEntryTrack& t) { t.setRemixer(W("xNeedlex")); }},
        {SearchTitle, [](ContentEntryTrack& t) { t.setTitle(W("xNeedlex")); }},
    };
    for (const Row& row : rows) {
        // A new track for each row, so that just one attribute holds the needle when the inner
        // loop asks all twelve fields. A needle left from an earlier row would make a wrong field
        // match.
        SmartPtr<ContentEntryTrack> t = track();
        row.set(*t);
        for (const Row& other : rows) {
            auto n = node(other.field, 5, "NEEDLE");
            EXPECT_EQ(t->matchesCondition(*n), other.field == row.field) << row.field << " asked " << other.field;
        }
        // Every one of them is searched for any field.
        EXPECT_TRUE(t->matchesCondition(*node(SearchAll, 5, "NEEDLE"))) << row.field;
    }

    // The file: by field 7 only.
    SmartPtr<ContentEntryTrack> t = track("/music/Needle Drop/x.mp3");
    EXPECT_TRUE(t->matchesCondition(*node(SearchFile, 5, "NEEDLE DROP")));
    EXPECT_FALSE(t->matchesCondition(*node(SearchAll, 5, "NEEDLE DROP")));
    // Unknown fields match nothing.
    EXPECT_FALSE(t->matchesCondition(*node(18, 5, "")));
    EXPECT_FALSE(t->matchesCondition(*node(-1, 5, "")));
}

TEST_F(TrackSearchTest, AnyFieldSearch)
{
    SmartPtr<ContentEntryTrack> t = track();
    t->setComment(W("offbeat"));
    t->setAttr24Float(127.0f);
    // Stored in bit/s but searched in kbit/s, so this track answers as 320: the word 321 below
    // finds it by nearness, as 128 finds the BPM of 127.
    t->setBitrate(320000);
    EXPECT_TRUE(t->matchesCondition(*node(SearchAll, 5, "BEAT")));
    EXPECT_FALSE(t->matchesCondition(*node(SearchAll, 5, "BEATS")));
    // <> on every field: no field equals the value. The comment contains
    // BEAT but is not it; the empty title equals the empty text; the BPM
    // lies near 128, which == on every field counts as equal.
    EXPECT_TRUE(t->matchesCondition(*node(SearchAll, 1, "BEAT")));
    EXPECT_TRUE(t->matchesCondition(*node(SearchAll, 1, "ZZZ")));
    EXPECT_FALSE(t->matchesCondition(*node(SearchAll, 1, "OFFBEAT")));
    // False because the track type text is exactly TRACK, so one field does equal the value.
    EXPECT_FALSE(t->matchesCondition(*node(SearchAll, 1, "TRACK")));
    EXPECT_FALSE(t->matchesCondition(*node(SearchAll, 1, "")));
    EXPECT_FALSE(t->matchesCondition(*node(SearchAll, 1, "128")));
    EXPECT_TRUE(t->matchesCondition(*node(SearchAll, 1, "140")));
    // A word that reads as a number also searches numbers near it.
    EXPECT_TRUE(matchesText(*t, "128"));
    EXPECT_TRUE(matchesText(*t, "321"));
    // 140 is 13 away from the BPM and 180 from the bit rate, too far for either, and no text
    // contains it.
    EXPECT_FALSE(matchesText(*t, "140"));
    // The track type is a field like the others.
    EXPECT_TRUE(matchesText(*t, "track"));
    EXPECT_FALSE(matchesText(*t, "loop"));
    // A number node on every field: the numbers only.
    EXPECT_TRUE(t->matchesCondition(*node(SearchAll, 2, "", 1, 300.0f)));
    EXPECT_FALSE(t->matchesCondition(*node(SearchAll, 2, "", 1, 400.0f)));
}

TEST_F(TrackSearchTest, NumberFields)
{
    SmartPtr<ContentEntryTrack> t = track();
    // Bit rate in whole kbit/s: near 128 is 125.5 .. 130.5.
    const struct {
        int32_t bitrate;
        bool near128;
    } rates[] = {{128000, true}, {130000, true}, {131000, false}, {125999, false}, {126000, true}, {130999, true}};
    for (const auto& r : rates) {
        t->setBitrate(r.bitrate);
        // The rate is cut to whole kbit/s before the comparison: 130999 counts as 130 and is near,
        // while 125999 counts as 125 and falls just below 125.5.
        EXPECT_EQ(t->matchesCondition(*node(SearchBitrate, 4, "", 1, 128.0f)), r.near128) << r.bitrate;
    }
    t->setAttr24Float(120.0f);
    // Unlike the bit rate, the BPM keeps its fraction, so 120 is above 119.9 and below 120.1. On
    // this field = and ~ both ask for nearness, with the limit of 2.5 included: 122.5 and 117.5
    // hold, 122.6 does not. These halves are exact in a float, so the edge cases do not hang on
    // rounding.
    const struct {
        const char* search;
        bool holds;
    } cases[] = {
        {"$BPM == 120", true},  {"$BPM == 120.5", false}, {"$BPM <> 120", false}, {"$BPM <> 121", true},
        {"$BPM > 120", false},  {"$BPM > 119.9", true},   {"$BPM < 120", false},  {"$BPM < 120.1", true},
        {"$BPM = 122.5", true}, {"$BPM = 122.6", false},  {"$BPM ~ 117.5", true}, {"$BPM \"120\"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(matchesText(*t, c.search), c.holds) << c.search;
}

TEST_F(TrackSearchTest, TextOperators)
{
    SmartPtr<ContentEntryTrack> t = track();
    t->setArtist(W("Abba"));
    // Case is ignored throughout. On a single text field <> means "does not contain", so `<> bb`
    // is false for Abba, whereas <> on every field asks for whole values. Greater and less compare
    // by order: Abba comes after abb, being longer, and before b. An empty value is special: = ""
    // holds for an empty field only, and <> "" for a filled one only.
    const struct {
        const char* search;
        bool holds;
    } cases[] = {
        {"$ARTIST == abba", true},    {"$ARTIST == \"ABBA\"", true}, {"$ARTIST == abb", false},
        {"$ARTIST <> bb", false},     {"$ARTIST <> x", true},        {"$ARTIST <> \"\"", true},
        {"$ARTIST > abb", true},      {"$ARTIST > abba", false},     {"$ARTIST > b", false},
        {"$ARTIST < b", true},        {"$ARTIST < abba", false},     {"$ARTIST < \"\"", false},
        {"$ARTIST = bb", true},       {"$ARTIST = \"\"", false},     {"$ARTIST ~ BBA", true},
        {"$ARTIST > \"\"", true},     {"$TITLE = \"\"", true},       {"$TITLE <> \"\"", false},
        {"$TITLE < \"\"", false},     {"$TITLE > \"\"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(matchesText(*t, c.search), c.holds) << c.search;
    // Near on a text field (a hand-made node) matches nothing.
    EXPECT_FALSE(t->matchesCondition(*node(SearchArtist, 4, "ABBA")));
    EXPECT_FALSE(t->matchesCondition(*node(SearchArtist, 6, "ABBA")));
}

TEST_F(TrackSearchTest, TrackTypeAndAudioId)
{
    SmartPtr<ContentEntryTrack> t = track();
    EXPECT_EQ(String(t->getTrackTypeText()), W("TRACK"));
    EXPECT_TRUE(matchesText(*t, "$TRACKTYPE == \"TRACK\""));
    EXPECT_FALSE(matchesText(*t, "$TRACKTYPE == \"LOOP\""));
    // States 0 and 3 both read as LOOP, while a track whose state was not set reads as TRACK.
    t->setAttr53State(0);
    EXPECT_EQ(String(t->getTrackTypeText()), W("LOOP"));
    EXPECT_TRUE(matchesText(*t, "$TRACKTYPE == \"LOOP\""));
    t->setAttr53State(3);
    EXPECT_TRUE(matchesText(*t, "$TRACKTYPE == loop"));

    // Field 17: the audio id as Base64; no other field reads it, and a track
    // without one has nothing to match.
    EXPECT_FALSE(t->matchesCondition(*node(SearchId, 1, "ZZZ")));
    EXPECT_FALSE(t->matchesCondition(*node(SearchId, 5, "")));
    t->setAudioId(keyOf(3));
    String base64;
    t->getAudioId().toString(base64);
    // 256 bytes make 86 Base64 groups of four characters, hence 344. An ASSERT, because the substr
    // below needs the text to be that long.
    ASSERT_EQ(base64.size(), 344u);
    String upper;
    // Base64 tells upper and lower case apart, but the search does not: the upper-cased piece has
    // to be found in the mixed-case id.
    upperCaseUnits(base64.substr(10, 12), upper);
    EXPECT_TRUE(t->matchesCondition(*node(SearchId, 5, Hcy::GP::toUtf8(upper).c_str())));
    EXPECT_FALSE(t->matchesCondition(*node(SearchAll, 5, Hcy::GP::toUtf8(upper).c_str())));
    String whole;
    upperCaseUnits(base64, whole);
    EXPECT_TRUE(t->matchesCondition(*node(SearchId, 0, Hcy::GP::toUtf8(whole).c_str())));
}

// ---- the tables and the tracks agree -----------------------------------------------

TEST_F(TrackSearchTest, TablesAndTracksAnswerEveryQueryAlike)
{
    // Chosen to strain the comparison: the same name in three cases, a name with a non-ASCII
    // capital in UTF-8 that is searched with its small letter, one with digits, one that reads as
    // a number, and an empty one.
    const char* const artists[] = {"Abba", "ABBA", "abba", "Zed", "\xC3\x89lan", "m83", "128", ""};
    const char* const genres[] = {"House", "Techno", "Deep House", ""};
    std::vector<SmartPtr<ContentEntryTrack>> tracks;
    // The collection's own tables, filled the way the collection fills them.
    CollectionTableSet tables(&engine);
    // Switched on before the first track is indexed, since the $ID searches further down ask the
    // tables about audio ids.
    tables.setKeyIndexing(true);
    // The differing moduli give tracks that hold some attributes and lack others, so that a search
    // seldom hits all or none. Artist and genre are not independent: the artist repeats every 8
    // tracks and the genre every 4, so a given artist slot comes with one genre.
    for (int i = 0; i < 42; ++i) {
        SmartPtr<ContentEntryTrack> t = track(("/music/folder " + std::to_string(i % 5) + "/" + std::to_string(i) +
                                               (i % 3 ? ".mp3" : ".flac"))
                                                  .c_str());
        t->setArtist(W(artists[i % std::size(artists)]));
        t->setTitle(W(i % 4 ? "Title " + std::to_string(i) : std::string()));
        t->setGenre(W(genres[i % std::size(genres)]));
        if (i % 5 == 0) t->setComment(W("offbeat groove"));
        if (i % 7 == 0) t->setLabel(W("Beat Records"));
        // Odd tracks get 999 bit/s on top, so track 1 has 128999 and counts as 128. If tables and
        // tracks cut the rate differently, `$BITRATE == 128` would show it.
        t->setBitrate(int32_t(96000 + (i % 8) * 32000 + (i % 2) * 999));
        // Every sixth track has a BPM of 0; the rest run from 115.75 for track 1 to 145.75 for
        // track 41, on both sides of the limits searched below.
        t->setAttr24Float(i % 6 ? 115.0f + float(i) * 0.75f : 0.0f);
        t->setAttr53State(i % 9 == 0 ? 0 : -1);
        // Tracks 1, 5, 9 and so on get an id and the others none, so the $ID searches also cover
        // tracks without one.
        if (i % 4 == 1) t->setAudioId(keyOf(uint8_t(i)));
        // Comes after the setters, so that the tables take in the finished track.
        tables.indexEntry(*t);
        tracks.push_back(t);
    }
    String someKey;
    // Track 1 is one of those with an audio id (1 % 4 == 1). A change to that condition has to
    // keep an id here, or the $ID searches lose their key.
    tracks[1]->getAudioId().toString(someKey);
    String keyPart;
    upperCaseUnits(someKey.substr(20, 6), keyPart);

    std::vector<std::string> searches = {
        "beat", "BEAT", "house", "128", "130", "title 1", "abba", "\xC3\xA9lan", "loop", "track", "x",
        "$BPM > 120", "$BPM < 120", "$BPM = 128", "$BPM == 121", "$BPM <> 121", "$BPM ~ 130",
        "$BITRATE = 320", "$BITRATE > 192", "$BITRATE == 128", "$BITRATE <> 128",
        "$ARTIST == abba", "$ARTIST == \xC3\xA9LAN", "$ARTIST > m", "$ARTIST < m", "$ARTIST <> abba",
        "$ARTIST = \"\"", "$ARTIST <> \"\"", "$ARTIST > \"\"", "$ARTIST < \"\"", "$TITLE = \"\"",
        "$COMMENT <> \"\"", "$COMMENT <> groove", "$TRACKTYPE == \"TRACK\"", "$TRACKTYPE == \"LOOP\"",
        "$GENRE = house | $GENRE = techno", "$GENRE == house", "a | b & c", "$LABEL = beat & $BPM > 125",
        "$FILE = flac", "$FILE = \"folder 3\"", "$RELEASE = x", "$ID = \"" + Hcy::GP::toUtf8(keyPart) + "\"",
        "$ID <> \"" + Hcy::GP::toUtf8(keyPart) + "\"", "$ID == x", "$TITLE = 1 | $BPM < 118 & $GENRE <> deep",
        "$ALL <> abba & $BPM > 120", "house | $ALL <> techno",
    };
    // Every operator on every field, with a word, a number, a word only
    // some fields hold whole, and nothing.
    for (const char* op : {"==", "<>", ">", "<", "=", "~"})
        for (const char* value : {"abba", "128", "house", "\"\"", "\"beat records\""})
            searches.push_back(std::string("$ALL ") + op + " " + value);
    // Most searches must split the tracks, or agreeing would prove little
    // (every track has an empty field and the track type, which "<" and ">"
    // on every field find whatever the value).
    size_t splitting = 0;
    for (const std::string& search : searches) {
        SearchExpression first;
        ASSERT_TRUE(parseSearchExpression(W(search), first)) << search;
        // Tracks are identified by location id. Their paths all differ by the number in the file
        // name, which keeps two tracks from merging into one entry of the set.
        std::set<uint32_t> byTrack, byTables;
        for (const auto& t : tracks)
            if (t->matches(&first)) byTrack.insert(t->getLocationId());
        tables.evaluate(first, byTables);
        EXPECT_EQ(byTables, byTrack) << search;
        // The collection's query takes the ids as a list, ascending; a list
        // handed over with ids in it is replaced.
        std::vector<uint32_t> listed{9999, 1};
        tables.evaluate(first, listed);
        // The set iterates in ascending order, so this checks the order of the list as well as its
        // contents.
        EXPECT_EQ(listed, std::vector<uint32_t>(byTrack.begin(), byTrack.end())) << search;
        // Counts a search only when it finds at least one track and misses at least one.
        if (!byTrack.empty() && byTrack.size() < tracks.size()) ++splitting;
    }
    // The list holds 48 written searches and 30 generated ones, so at least 58 of the 78 have to
    // split the tracks. Adding searches that find all or nothing uses up the allowance of 20. The
    // subtraction is unsigned, so the list must not shrink below 20.
    EXPECT_GE(splitting, searches.size() - 20);
    // A node on every field in number mode (no text names it, a caller may
    // build it), with every operator.
    for (int32_t op = 0; op <= 6; ++op) {
        std::unique_ptr<SearchExpression> n = node(SearchAll, op, "", 1, 128.0f);
        std::set<uint32_t> byTrack, byTables;
        for (const auto& t : tracks)
            if (t->matches(n.get())) byTrack.insert(t->getLocationId());
        tables.evaluate(*n, byTables);
        EXPECT_EQ(byTables, byTrack) << "number mode, operator " << op;
    }
}

// ---- display values -------------------------------------------------------------------

TEST_F(TrackSearchTest, PropertyTextOfEveryColumn)
{
    SmartPtr<ContentEntryTrack> t = track("/music/Some Artist/Song.mp3");
    t->setTitle(W("Song"));
    t->setArtist(W("Some Artist"));
    // 187 seconds are 3 minutes and 7 seconds, shown as 03:07; the hours part is left out.
    t->setPlayTime(187);
    t->setAttr24Float(128.0f);
    // Number and count are each padded to three characters, giving "  3 of  12". With this padding
    // 3 also sorts before 12 when the column is compared as text.
    t->setTrackNumber(3);
    t->setTrackCount(12);
    t->setAlbum(W("Album"));
    t->setLabel(W("Label"));
    t->setGenre(W("Genre"));
    t->setKey(W("8A"));
    t->setComment(W("Comment"));
    t->setKeyLyrics(W("Lyrics"));
    t->setRating(W("Second comment"));
    t->setRemixer(W("Remixer"));
    t->setProducer(W("Producer"));
    t->setMix(W("Extended"));
    t->setCatalogNumber(W("CAT 001"));
    // The arguments are day, month, year, but the column shows year/month/day without leading
    // zeros: 2009/3/7.
    t->setReleaseDate(7, 3, 2009);
    // Shown as 320 kbps: the remaining 999 bit/s are dropped, not rounded up.
    t->setBitrate(320999);
    t->setRanking(102);
    t->setPlayCount(17);
    t->setCoverArtId(W("064/1234"));
    t->setLastPlayed(1, 12, 2020);
    t->setImportDate(31, 1, 2019);
    t->setAudioId(keyOf(1));
    // Column 15 joins this flag and the loudness set on the next line into one text, "Stripe, Gain
    // (-8.5 dB)".
    t->setFlags(ContentEntryTrack::kFlagStripe);
    t->setPerceivedDb(-8.5f);

    const struct {
        int32_t column;
        const char* text;
    } columns[] = {
        {2, "Song"},          {3, "Some Artist"},        {4, "03:07"},           {5, "128.000"},
        {6, "  3 of  12"},    {7, "Album"},              {8, "Label"},           {9, "Genre"},
        {10, "8A"},           {11, "Comment"},           {12, "Lyrics"},         {13, "Second comment"},
        {14, "/music/Some Artist/Song.mp3"}, {15, "Stripe, Gain (-8.5 dB)"},      {16, "Remixer"},
        {17, "Producer"},     {18, "Extended"},          {19, "CAT 001"},        {20, "2009/3/7"},
        {21, "320 kbps"},     {22, "**"},                {24, ""},               {25, ""},
        {26, "2020/12/1"},    {27, "2019/1/31"},         {33, "1_bpm_locked"},   {0, "unknown property"},
        {1, "unknown property"}, {28, "unknown property"}, {32, "unknown property"}, {34, "unknown property"},
        {-1, "unknown property"},
    };
    for (const auto& c : columns) EXPECT_EQ(propertyText(*t, c.column), W(c.text)) << c.column;

    // The play count is a number.
    EditValue count;
    // Read without propertyText, whose check for a text value would fail on this column.
    t->getPropertyText(23, count);
    EXPECT_EQ(count.type(), EditValue::TypeInt);
    EXPECT_EQ(count.intValue(), 17);
}

TEST_F(TrackSearchTest, PropertyTextEdgeValues)
{
    SmartPtr<ContentEntryTrack> t = track();
    // Track number: empty without one, alone without a count.
    EXPECT_EQ(propertyText(*t, 6), String());
    t->setTrackNumber(3);
    EXPECT_EQ(propertyText(*t, 6), W("  3"));
    t->setTrackCount(12);
    EXPECT_EQ(propertyText(*t, 6), W("  3 of  12"));
    // A negative number empties the column although the count of 12 is still set: the count is not
    // shown by itself.
    t->setTrackNumber(-2);
    EXPECT_EQ(propertyText(*t, 6), String());
    // Ranking in stars of 51.
    const struct {
        int32_t ranking;
        const char* stars;
    } rankings[] = {{-1, "---"}, {0, ""}, {50, ""}, {51, "*"}, {102, "**"}, {255, "*****"}};
    // Whole steps of 51 count, so 50 gives no star, 51 one and 255 five. A ranking of -1 shows
    // dashes, which sets it apart from the empty text for 0.
    for (const auto& r : rankings) {
        t->setRanking(r.ranking);
        EXPECT_EQ(propertyText(*t, 22), W(r.stars)) << r.ranking;
    }
    // Unknown values: play time, dates, analysis.
    EXPECT_EQ(propertyText(*t, 4), W("---"));
    EXPECT_EQ(propertyText(*t, 20), W("---"));
    EXPECT_EQ(propertyText(*t, 26), W("---"));
    EXPECT_EQ(propertyText(*t, 15), W("no"));
    // Bit rate and BPM have no dashes for an unset value; they print their zero.
    EXPECT_EQ(propertyText(*t, 21), W("0 kbps"));
    EXPECT_EQ(propertyText(*t, 5), W("0.000"));
    // A full hour brings in the third part, so the text changes from the mm:ss form to hh:mm:ss.
    t->setPlayTime(3600);
    EXPECT_EQ(propertyText(*t, 4), W("01:00:00"));
    // The BPM lock sorts locked tracks first.
    t->setBpmLocked(true);
    EXPECT_EQ(propertyText(*t, 33), W("0_not_bpm_locked"));
    t->setBpmLocked(false);
    EXPECT_EQ(propertyText(*t, 33), W("1_bpm_locked"));
}
