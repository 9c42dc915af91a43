#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Base/Database/ContentEntryTrack.h"
#include "Base/Database/DatabaseTable.h"
#include "Base/Database/SearchExpression.h"
#include "libs/tkl/EditValue.h"
#include "tests/Base/Database/CollectionTestSupport.h"
#include "tests/support/ScopedLocale.h"

using namespace CollectionTest;
using Hcy::TKL::EditValue;

namespace {

class TrackSearchTest : public CollectionFixture {
protected:
    SmartPtr<ContentEntryTrack> track(const char* file = "/music/t.mp3")
    {
        SmartPtr<ContentEntryTrack> t = makeTrack(&engine);
        t->setLocation(path(file), String());
        t->setTitle(String());
        return t;
    }

    TestSupport::ScopedLocale locale{"en_US"};
};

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

bool matchesText(const ContentEntryTrack& t, const char* search)
{
    SearchExpression first;
    EXPECT_TRUE(parseSearchExpression(W(search), first)) << search;
    return t.matches(&first);
}

ByteKey256 keyOf(uint8_t seed)
{
    ByteKey256 key;
    for (uint32_t i = 0; i < ByteKey256::kSize; ++i) key.setByte(i, uint8_t(seed * 7 + i));
    return key;
}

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
        const bool a = bits & 1, b = bits & 2, c = bits & 4;
        auto first = node(SearchTitle, 5, a ? "ALP" : "NOPE");
        first->setConnective(SearchExpression::Or);
        auto second = node(SearchArtist, 5, b ? "BRA" : "NOPE");
        second->setConnective(SearchExpression::And);
        second->setNext(node(SearchGenre, 5, c ? "CHA" : "NOPE"));
        first->setNext(std::move(second));
        EXPECT_EQ(t->matches(first.get()), (a || b) && c) << bits;
    }
    // A connective other than and/or makes the result false, whatever the
    // nodes before it gave and wherever it stands.
    auto first = node(SearchTitle, 5, "ALP");
    first->setNext(node(SearchArtist, 5, "BRA"));
    first->getNext()->setConnective(2);
    first->getNext()->setNext(node(SearchGenre, 5, "CHA"));
    EXPECT_FALSE(t->matches(first.get()));
    first->setConnective(SearchExpression::Or);
    first->getNext()->setConnective(-1);
    EXPECT_FALSE(t->matches(first.get()));

    // No node: every track; a folder: never.
    EXPECT_TRUE(t->matches(nullptr));
    SmartPtr<ContentEntry> folder = makeEntry(&engine, ContentEntryTypeDir);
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
    t->setBitrate(320000);
    EXPECT_TRUE(t->matchesCondition(*node(SearchAll, 5, "BEAT")));
    EXPECT_FALSE(t->matchesCondition(*node(SearchAll, 5, "BEATS")));
    // <> on every field never matches, even what no field holds.
    EXPECT_FALSE(t->matchesCondition(*node(SearchAll, 1, "BEAT")));
    EXPECT_FALSE(t->matchesCondition(*node(SearchAll, 1, "ZZZ")));
    EXPECT_FALSE(t->matchesCondition(*node(SearchAll, 1, "")));
    // A word that reads as a number also searches numbers near it.
    EXPECT_TRUE(matchesText(*t, "128"));
    EXPECT_TRUE(matchesText(*t, "321"));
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
        EXPECT_EQ(t->matchesCondition(*node(SearchBitrate, 4, "", 1, 128.0f)), r.near128) << r.bitrate;
    }
    t->setAttr24Float(120.0f);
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
    ASSERT_EQ(base64.size(), 344u);
    String upper;
    upperCaseUnits(base64.substr(10, 12), upper);
    EXPECT_TRUE(t->matchesCondition(*node(SearchId, 5, Hcy::GP::toUtf8(upper).c_str())));
    EXPECT_FALSE(t->matchesCondition(*node(SearchAll, 5, Hcy::GP::toUtf8(upper).c_str())));
    String whole;
    upperCaseUnits(base64, whole);
    EXPECT_TRUE(t->matchesCondition(*node(SearchId, 0, Hcy::GP::toUtf8(whole).c_str())));
}

// ---- the tables and the tracks agree -----------------------------------------------

namespace {

// The tables a collection keeps for searching, filled and searched the way
// the collection's table set does it, as the yardstick for track matching.
struct SearchTables {
    using Text = DatabaseTableIndexedMap<String, lesscasecmp>;
    Text artist, title, album, label, genre, comment, comment2, lyrics, remixer, producer, mix, catalog, file,
        trackType;
    DatabaseTableIndexedMap<String> key;
    DatabaseTableIndexedMap<int32_t> bitrate;
    DatabaseTableIndexedMap<float> bpm;

    void index(const ContentEntryTrack& t)
    {
        const uint32_t id = t.getLocationId();
        artist.set(id, t.getArtist());
        title.set(id, t.getTitle());
        album.set(id, t.getAlbum());
        label.set(id, t.getLabel());
        genre.set(id, t.getGenre());
        comment.set(id, t.getComment());
        comment2.set(id, t.getRating());
        lyrics.set(id, t.getKeyLyrics());
        remixer.set(id, t.getRemixer());
        producer.set(id, t.getProducer());
        mix.set(id, t.getMix());
        catalog.set(id, t.getCatalogNumber());
        file.set(id, t.getLocation().fullPath());
        trackType.set(id, String(t.getTrackTypeText()));
        if (!t.getAudioId().isNull()) {
            String base64;
            t.getAudioId().toString(base64);
            key.set(id, base64);
        }
        bitrate.set(id, t.getBitrate() / 1000);
        bpm.set(id, t.getBpm());
    }

    const Text* textTable(int32_t field) const
    {
        switch (field) {
        case SearchArtist: return &artist;
        case SearchCatalogNo: return &catalog;
        case SearchComment: return &comment;
        case SearchComment2: return &comment2;
        case SearchFile: return &file;
        case SearchGenre: return &genre;
        case SearchLyrics: return &lyrics;
        case SearchLabel: return &label;
        case SearchMix: return &mix;
        case SearchProducer: return &producer;
        case SearchRelease: return &album;
        case SearchRemixer: return &remixer;
        case SearchTitle: return &title;
        case SearchTrackType: return &trackType;
        default: return nullptr;
        }
    }

    void searchNode(const SearchExpression& n, std::set<uint32_t>& ids) const
    {
        const SearchExpression::NumericReading reading = n.numericReading();
        switch (n.getField()) {
        case SearchAll:
            if (n.getValueMode() == SearchExpression::ValueText)
                for (const Text* t : {&artist, &title, &album, &label, &genre, &comment, &comment2, &lyrics, &remixer,
                                      &producer, &mix, &catalog, &trackType})
                    t->searchText(n.getText(), n.getOperator(), ids);
            if (reading.numeric) {
                bitrate.searchNumber(reading.number, reading.op, ids);
                bpm.searchNumber(reading.number, reading.op, ids);
            }
            return;
        case SearchBitrate: bitrate.searchNumber(reading.number, reading.op, ids); return;
        case SearchBpm: bpm.searchNumber(reading.number, reading.op, ids); return;
        case SearchId: key.searchText(n.getText(), n.getOperator(), ids); return;
        default:
            if (const Text* t = textTable(n.getField())) t->searchText(n.getText(), n.getOperator(), ids);
        }
    }

    std::set<uint32_t> evaluate(const SearchExpression& first) const
    {
        std::set<uint32_t> ids;
        searchNode(first, ids);
        for (const SearchExpression *before = &first, *n = first.getNext(); n; before = n, n = n->getNext()) {
            if (before->getConnective() == SearchExpression::Or) {
                searchNode(*n, ids);
            } else {
                std::set<uint32_t> more, both;
                searchNode(*n, more);
                std::set_intersection(ids.begin(), ids.end(), more.begin(), more.end(),
                                      std::inserter(both, both.end()));
                ids.swap(both);
            }
        }
        return ids;
    }
};

} // namespace

TEST_F(TrackSearchTest, TablesAndTracksAnswerEveryQueryAlike)
{
    const char* const artists[] = {"Abba", "ABBA", "abba", "Zed", "\xC3\x89lan", "m83", ""};
    const char* const genres[] = {"House", "Techno", "Deep House", ""};
    std::vector<SmartPtr<ContentEntryTrack>> tracks;
    SearchTables tables;
    for (int i = 0; i < 42; ++i) {
        SmartPtr<ContentEntryTrack> t = track(("/music/folder " + std::to_string(i % 5) + "/" + std::to_string(i) +
                                               (i % 3 ? ".mp3" : ".flac"))
                                                  .c_str());
        t->setArtist(W(artists[i % std::size(artists)]));
        t->setTitle(W(i % 4 ? "Title " + std::to_string(i) : std::string()));
        t->setGenre(W(genres[i % std::size(genres)]));
        if (i % 5 == 0) t->setComment(W("offbeat groove"));
        if (i % 7 == 0) t->setLabel(W("Beat Records"));
        t->setBitrate(int32_t(96000 + (i % 8) * 32000 + (i % 2) * 999));
        t->setAttr24Float(i % 6 ? 115.0f + float(i) * 0.75f : 0.0f);
        t->setAttr53State(i % 9 == 0 ? 0 : -1);
        if (i % 4 == 1) t->setAudioId(keyOf(uint8_t(i)));
        tables.index(*t);
        tracks.push_back(t);
    }
    String someKey;
    tracks[1]->getAudioId().toString(someKey);
    String keyPart;
    upperCaseUnits(someKey.substr(20, 6), keyPart);

    const std::string searches[] = {
        "beat", "BEAT", "house", "128", "130", "title 1", "abba", "\xC3\xA9lan", "loop", "track", "x",
        "$BPM > 120", "$BPM < 120", "$BPM = 128", "$BPM == 121", "$BPM <> 121", "$BPM ~ 130",
        "$BITRATE = 320", "$BITRATE > 192", "$BITRATE == 128", "$BITRATE <> 128",
        "$ARTIST == abba", "$ARTIST == \xC3\xA9LAN", "$ARTIST > m", "$ARTIST < m", "$ARTIST <> abba",
        "$ARTIST = \"\"", "$ARTIST <> \"\"", "$ARTIST > \"\"", "$ARTIST < \"\"", "$TITLE = \"\"",
        "$COMMENT <> \"\"", "$COMMENT <> groove", "$TRACKTYPE == \"TRACK\"", "$TRACKTYPE == \"LOOP\"",
        "$GENRE = house | $GENRE = techno", "$GENRE == house", "a | b & c", "$LABEL = beat & $BPM > 125",
        "$FILE = flac", "$FILE = \"folder 3\"", "$RELEASE = x", "$ID = \"" + Hcy::GP::toUtf8(keyPart) + "\"",
        "$ID <> \"" + Hcy::GP::toUtf8(keyPart) + "\"", "$ID == x", "$TITLE = 1 | $BPM < 118 & $GENRE <> deep",
    };
    // Most searches must split the tracks, or agreeing would prove little.
    size_t splitting = 0;
    for (const std::string& search : searches) {
        SearchExpression first;
        ASSERT_TRUE(parseSearchExpression(W(search), first)) << search;
        std::set<uint32_t> byTrack;
        for (const auto& t : tracks)
            if (t->matches(&first)) byTrack.insert(t->getLocationId());
        EXPECT_EQ(tables.evaluate(first), byTrack) << search;
        if (!byTrack.empty() && byTrack.size() < tracks.size()) ++splitting;
    }
    EXPECT_GE(splitting, std::size(searches) - 5);
}

// ---- display values -------------------------------------------------------------------

TEST_F(TrackSearchTest, PropertyTextOfEveryColumn)
{
    SmartPtr<ContentEntryTrack> t = track("/music/Some Artist/Song.mp3");
    t->setTitle(W("Song"));
    t->setArtist(W("Some Artist"));
    t->setPlayTime(187);
    t->setAttr24Float(128.0f);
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
    t->setReleaseDate(7, 3, 2009);
    t->setBitrate(320999);
    t->setRanking(102);
    t->setPlayCount(17);
    t->setCoverArtId(W("064/1234"));
    t->setLastPlayed(1, 12, 2020);
    t->setImportDate(31, 1, 2019);
    t->setAudioId(keyOf(1));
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
    t->setTrackNumber(-2);
    EXPECT_EQ(propertyText(*t, 6), String());
    // Ranking in stars of 51.
    const struct {
        int32_t ranking;
        const char* stars;
    } rankings[] = {{-1, "---"}, {0, ""}, {50, ""}, {51, "*"}, {102, "**"}, {255, "*****"}};
    for (const auto& r : rankings) {
        t->setRanking(r.ranking);
        EXPECT_EQ(propertyText(*t, 22), W(r.stars)) << r.ranking;
    }
    // Unknown values: play time, dates, analysis.
    EXPECT_EQ(propertyText(*t, 4), W("---"));
    EXPECT_EQ(propertyText(*t, 20), W("---"));
    EXPECT_EQ(propertyText(*t, 26), W("---"));
    EXPECT_EQ(propertyText(*t, 15), W("no"));
    EXPECT_EQ(propertyText(*t, 21), W("0 kbps"));
    EXPECT_EQ(propertyText(*t, 5), W("0.000"));
    t->setPlayTime(3600);
    EXPECT_EQ(propertyText(*t, 4), W("01:00:00"));
    // The BPM lock sorts locked tracks first.
    t->setBpmLocked(true);
    EXPECT_EQ(propertyText(*t, 33), W("0_not_bpm_locked"));
    t->setBpmLocked(false);
    EXPECT_EQ(propertyText(*t, 33), W("1_bpm_locked"));
}
