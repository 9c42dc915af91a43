/*
 * Checks how a CollectionTableSet spreads a track's fields over index tables numbered 0 to 49,
 * beside separate key and file name tables, and how searches, filters and sorts read them back.
 * The table tests use a bare set: they build a track, set its fields, pass it to indexEntry and
 * then query by its location id, either in a table or through SearchExpression nodes. The list
 * tests go through a manager instead: inserting a track commits it, which fills the collection's
 * own set, and rows of the list are then filtered or sorted against that set. Fields are set
 * before indexing in both, since the tables answer from what was indexed.
 */
#include "Base/Database/CollectionTableSet.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <vector>

#include "Base/Database/ContentCollection.h"
#include "Base/Database/ContentCollectionMgr.h"
#include "Base/Database/ContentList.h"
#include "Base/Database/SearchExpression.h"
#include "tests/Base/Database/CollectionTestSupport.h"

using namespace CollectionTest;

namespace {

using Ids = std::set<uint32_t>;

// One search condition; the text as the parser leaves it (upper case).
std::unique_ptr<SearchExpression> condition(int32_t field, int32_t op, std::string_view text,
                                            int32_t connective = SearchExpression::And)
{
    // The text must be passed in upper case: "VANISH" is what finds the title "Vanishing Act"
    // further down.
    auto node = std::make_unique<SearchExpression>();
    node->setField(field);
    node->setOperator(op);
    node->setText(W(text));
    // The connective joins this node to the one after it, not to the one before, so on a single
    // node it has no partner to act on.
    node->setConnective(connective);
    return node;
}

// Builds a condition that compares by number. Without the switch to ValueNumber the node would not
// be in number mode, which leaves the text tables out of the search even when the field is
// SearchAll.
std::unique_ptr<SearchExpression> numberCondition(int32_t field, int32_t op, float number)
{
    auto node = std::make_unique<SearchExpression>();
    node->setField(field);
    node->setOperator(op);
    node->setValueMode(SearchExpression::ValueNumber);
    node->setNumber(number);
    return node;
}

class TableSetTest : public CollectionFixture {
protected:
    // Runs a single condition. The set starts empty on each call, so the result holds only what
    // this node selected.
    Ids search(const SearchExpression& node) const
    {
        Ids ids;
        tables.searchNode(node, ids);
        return ids;
    }
    // Runs a whole chain: starting at the first node, the following ones are reached through their
    // next links and combined by the connectives.
    Ids evaluate(const SearchExpression& first) const
    {
        Ids ids;
        tables.evaluate(first, ids);
        return ids;
    }
    // A track indexed into the set.
    SmartPtr<ContentEntryTrack> indexed(std::string_view file, std::string_view title = {})
    {
        // The title has to be in place before indexEntry. The track is returned so that the caller
        // can ask for its location id, the key under which the tables hold its values.
        SmartPtr<ContentEntryTrack> track = trackAt(&engine, file, title);
        tables.indexEntry(*track);
        return track;
    }

    // The set gets the engine's address before the test body runs. A main collection put into the
    // engine later is still consulted by the next indexEntry, which the test of the played and
    // lock flags depends on.
    CollectionTableSet tables{&engine};
};

// ---- the catalogue ----------------------------------------------------------------

TEST_F(TableSetTest, EveryIndexHasItsKind)
{
    // The range goes two past each end of 0 to 49, so that an index outside it is shown to give an
    // empty handle of kind None.
    for (int32_t k = -2; k <= 51; ++k) {
        SCOPED_TRACE(k);
        const CollectionIndexedTable t = tables.indexedTable(k);
        // The bounds are tested upwards, so each one is the last index of its kind: 39 fails k <=
        // 22, passes k <= 39 and is Integer, while 40 falls through to Float. Bool covers 45 to 47
        // and DateTime 48 and 49.
        const CollectionIndexedTable::Kind expected = k < 0 || k > 49 ? CollectionIndexedTable::None
                                                      : k <= 22        ? CollectionIndexedTable::Text
                                                      : k <= 39        ? CollectionIndexedTable::Integer
                                                      : k <= 44        ? CollectionIndexedTable::Float
                                                      : k <= 47        ? CollectionIndexedTable::Bool
                                                                       : CollectionIndexedTable::DateTime;
        EXPECT_EQ(t.kind(), expected);
        EXPECT_EQ(bool(t), expected != CollectionIndexedTable::None);
        // Every table starts with its default value alone.
        EXPECT_EQ(t.countValues(), expected == CollectionIndexedTable::None ? 0 : 1);
        // textTable gives null for a number that is out of range or belongs to another kind, so a
        // caller must know the kind before using the pointer.
        EXPECT_EQ(tables.textTable(k) != nullptr, expected == CollectionIndexedTable::Text);
    }
    // Each index reaches its own table.
    EXPECT_NE(tables.indexedTable(0).text(), tables.indexedTable(1).text());
    // Table 23 holds integers: asking its handle for text gives null, asking for integers gives
    // the table.
    EXPECT_EQ(tables.indexedTable(23).text(), nullptr);
    EXPECT_NE(tables.indexedTable(23).integer(), nullptr);
    EXPECT_NE(tables.indexedTable(41).floating(), nullptr);
    EXPECT_NE(tables.indexedTable(46).boolean(), nullptr);
}

// Indexes one track with nearly every field set and compares column by column. The text values all
// differ, so a column fed from the wrong field fails.
TEST_F(TableSetTest, IndexingFillsTheCatalogue)
{
    SmartPtr<ContentEntryTrack> t = trackAt(&engine, "/music/Deep/01 Opener.mp3", "Opener");
    t->setArtist(u"Artist");
    t->setAlbum(u"Release");
    t->setLabel(u"Label");
    t->setGenre(u"Genre");
    t->setKey(u"8A");
    t->setComment(u"Comment");
    // The rating text ends up in column 7, the one that the searches reach as SearchComment2.
    t->setRating(u"Comment2");
    t->setKeyLyrics(u"Lyrics");
    t->setRemixer(u"Remixer");
    t->setProducer(u"Producer");
    t->setMix(u"Mix");
    t->setCatalogNumber(u"CAT1");
    t->setCoverArtId(u"cover/1");
    // Packed dates are indexed as they are: columns 23 and 24 are expected to hold these same
    // integers.
    t->setImportDatePacked(0x07E30105);
    t->setReleaseDatePacked(0x07D00101);
    t->setPlayTime(321);
    // Chosen to show the scaling: column 27 holds the bit rate divided by 1000 with the rest
    // dropped, so 320999 becomes 320 and not 321.
    t->setBitrate(320999);
    t->setTrackNumber(4);
    t->setPlayCount(9);
    t->setRanking(204);
    t->setPlayStateFlags(0x5);
    // The two flag words are kept whole in columns 35 and 36 and also feed derived columns: 39
    // from the entry flags, 46 and 47 from the track flags.
    t->setEntryFlags(ContentEntryTrack::kEntryVerified | ContentEntryTrack::kEntryPresent);
    t->setFlags(ContentEntryTrack::kFlagStripe | ContentEntryTrack::kFlagTransients);
    t->setLastPlayedPacked(0x07E50A0B);
    t->setAttr24Float(128.5f);
    tables.indexEntry(*t);
    const uint32_t id = t->getLocationId();

    // Pairs of table number and expected text. The last two were not set as fields of their own:
    // 21 is the full path and 22 the track type, which is TRACK here because no sample type was
    // set.
    const std::pair<int32_t, const char16_t*> texts[] = {
        {0, u"Artist"},    {1, u"Opener"},   {2, u"Release"}, {3, u"Label"},   {4, u"Genre"},
        {5, u"8A"},        {6, u"Comment"},  {7, u"Comment2"}, {8, u"Lyrics"}, {9, u"Remixer"},
        {10, u"Producer"}, {11, u"Mix"},     {12, u"CAT1"},   {15, u"cover/1"},
        {21, u"/music/Deep/01 Opener.mp3"},  {22, u"TRACK"},
    };
    for (const auto& [k, value] : texts) EXPECT_EQ(tables.textTable(k)->get(id), String(value)) << k;

    const std::pair<int32_t, int32_t> integers[] = {
        {23, 0x07E30105}, {24, 0x07D00101}, {26, 321}, {27, 320}, {28, 4},          {30, 9},  {31, 204},
        {32, 5},          {35, 0x11},       {36, 0xC}, {37, 0x07E50A0B},
        {38, 1}, // played
        {39, 1}, // verified and present
    };
    for (const auto& [k, value] : integers) EXPECT_EQ(tables.indexedTable(k).integer()->get(id), value) << k;
    EXPECT_EQ(tables.indexedTable(41).floating()->get(id), 128.5f);
    EXPECT_TRUE(tables.indexedTable(46).boolean()->get(id));
    // Column 47 means unlocked, so it is true for a track whose BPM lock flag is not set.
    EXPECT_TRUE(tables.indexedTable(47).boolean()->get(id));

    // The tables no operation fills keep only their default value.
    for (int32_t k : {13, 14, 16, 17, 18, 19, 20, 25, 29, 33, 34, 40, 42, 43, 44, 45, 48, 49}) {
        // The id must be absent and the count must still be 1. Together they show that indexing
        // neither stored a value for the track nor touched the default.
        EXPECT_FALSE(tables.indexedTable(k).contains(id)) << k;
        EXPECT_EQ(tables.indexedTable(k).countValues(), 1) << k;
    }
    // Key indexing is off at construction.
    EXPECT_FALSE(tables.isKeyIndexing());
    EXPECT_FALSE(tables.keyTable().contains(id));
}

// Covers the columns that are computed instead of copied. In these cases a sample type of 0 or
// more gives LOOP and a negative one TRACK; presence is 1 for verified and present, 0 for verified
// but not present, and 2 when not verified, whatever the present flag says. Analysed needs both
// the stripe and the transients flag.
TEST_F(TableSetTest, DerivedValues)
{
    struct Case {
        const char* what;
        int32_t sampleType;
        int32_t bitrate;
        uint32_t entryFlags;
        uint32_t trackFlags;
        const char16_t* trackType;
        int32_t kbits;
        int32_t presence;
        bool analysed;
        bool unlocked;
    };
    const uint32_t verified = ContentEntryTrack::kEntryVerified, present = ContentEntryTrack::kEntryPresent;
    const uint32_t stripe = ContentEntryTrack::kFlagStripe, transients = ContentEntryTrack::kFlagTransients;
    // The bit rates sit at the edges of the division by 1000: 1000 gives 1, 999 gives 0, and -1500
    // gives -1 because the division truncates towards zero, where rounding down would give -2.
    const Case cases[] = {
        {"loop", 0, 1000, verified | present, stripe | transients, u"LOOP", 1, 1, true, true},
        {"sample 3", 3, 999, verified, stripe, u"LOOP", 0, 0, false, true},
        {"track", -1, 126000, present, transients, u"TRACK", 126, 2, false, true},
        {"locked", -2, -1500, 0, ContentEntryTrack::kFlagBpmLocked, u"TRACK", -1, 2, false, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case needs a path of its own: the same path gives the same location id, and the
        // cases would then write to the same rows.
        SmartPtr<ContentEntryTrack> t = trackAt(&engine, "/music/derived" + std::to_string(n++) + ".mp3");
        t->setAttr53State(c.sampleType);
        t->setBitrate(c.bitrate);
        t->setEntryFlags(c.entryFlags);
        t->setFlags(c.trackFlags);
        tables.indexEntry(*t);
        const uint32_t id = t->getLocationId();
        EXPECT_EQ(tables.textTable(22)->get(id), String(c.trackType));
        EXPECT_EQ(tables.indexedTable(27).integer()->get(id), c.kbits);
        EXPECT_EQ(tables.indexedTable(39).integer()->get(id), c.presence);
        EXPECT_EQ(tables.indexedTable(38).integer()->get(id), 2); // never played
        EXPECT_EQ(tables.indexedTable(46).boolean()->get(id), c.analysed);
        EXPECT_EQ(tables.indexedTable(47).boolean()->get(id), c.unlocked);
    }
}

// For a track that the main collection also holds, indexEntry takes the played state (column 38)
// and the unlocked state (column 47) from the main copy, matched by location id.
TEST_F(TableSetTest, PlayedAndLockFlagsComeFromTheMainCollectionsCopy)
{
    engine.mainCollection = ContentCollectionMgr::create(&engine, true);
    SmartPtr<ContentEntryTrack> inMain = trackAt(&engine, "/music/shared.mp3");
    inMain->setPlayStateFlags(ContentEntryTrack::kPlayStatePlayed);
    inMain->setBpmLocked(true);
    // The flags are set before the commit, and the commit comes before the copy is indexed,
    // because the lookup happens inside indexEntry.
    ASSERT_TRUE(engine.mainCollection->commitChange(inMain, 0));

    // A copy of the same file in another collection, neither played nor
    // locked there.
    SmartPtr<ContentEntryTrack> copy = trackAt(&engine, "/music/shared.mp3");
    // Both objects were made from the same path. This equality is what lets the copy find its
    // counterpart, so the checks below would mean nothing without it.
    ASSERT_EQ(copy->getLocationId(), inMain->getLocationId());
    tables.indexEntry(*copy);
    const uint32_t id = copy->getLocationId();
    // Column 38 says played (1, where 2 is never played) although the copy's own play state,
    // column 32, is 0. Likewise column 47 is false while the copy's flags in column 36 are 0.
    EXPECT_EQ(tables.indexedTable(38).integer()->get(id), 1);
    EXPECT_FALSE(tables.indexedTable(47).boolean()->get(id));
    // The other columns are the copy's own.
    EXPECT_EQ(tables.indexedTable(32).integer()->get(id), 0);
    EXPECT_EQ(tables.indexedTable(36).integer()->get(id), 0);

    // A track the main collection lacks keeps its own flags.
    SmartPtr<ContentEntryTrack> alone = trackAt(&engine, "/music/alone.mp3");
    alone->setPlayStateFlags(ContentEntryTrack::kPlayStatePlayed);
    tables.indexEntry(*alone);
    EXPECT_EQ(tables.indexedTable(38).integer()->get(alone->getLocationId()), 1);
    EXPECT_TRUE(tables.indexedTable(47).boolean()->get(alone->getLocationId()));
    engine.mainCollection->clear(false);
}

// Whether an audio id enters the key table is decided on each indexEntry call by the switch as it
// stands then. After turning it on, tracks already indexed must be indexed again before a search
// by id can find them.
TEST_F(TableSetTest, KeyTableFollowsKeyIndexingAtIndexingTime)
{
    ByteKey256 key;
    key.setByte(7, 0x42);
    String keyText;
    // The key table stores the text form of the key, so both the lookup and the search compare
    // against this string and not the raw bytes.
    key.toString(keyText);

    SmartPtr<ContentEntryTrack> t = trackAt(&engine, "/music/keyed.mp3");
    t->setAudioId(key);
    tables.indexEntry(*t);
    const uint32_t id = t->getLocationId();
    EXPECT_FALSE(tables.keyTable().contains(id));

    // Switching it on does not reach tracks indexed before.
    tables.setKeyIndexing(true);
    EXPECT_FALSE(tables.keyTable().contains(id));
    EXPECT_TRUE(search(*condition(SearchId, SearchExpression::OpEqual, toUtf8(keyText))).empty());

    // Indexing the same track a second time is allowed and now adds the key under the same
    // location id.
    tables.indexEntry(*t);
    EXPECT_EQ(tables.keyTable().get(id), keyText);
    EXPECT_EQ(search(*condition(SearchId, SearchExpression::OpEqual, toUtf8(keyText))), Ids{id});

    // A track without an audio id never enters it.
    SmartPtr<ContentEntryTrack> plain = indexed("/music/unkeyed.mp3");
    EXPECT_FALSE(tables.keyTable().contains(plain->getLocationId()));
}

// removeEntry clears the id from columns 0 to 44 but leaves it in the key, file name and bool
// tables. A search by audio id can therefore still return the id of a removed track.
TEST_F(TableSetTest, RemovalKeepsKeyFileNameAndBoolTables)
{
    tables.setKeyIndexing(true);
    ByteKey256 key;
    key.setByte(0, 1);
    String keyText;
    key.toString(keyText);
    SmartPtr<ContentEntryTrack> t = trackAt(&engine, "/music/gone.mp3", "Vanishing Act");
    t->setAudioId(key);
    t->setAttr24Float(124.0f);
    tables.indexEntry(*t);
    // The test fills the file name table itself, so that there is an entry whose survival can be
    // checked.
    tables.fileNameTable().set(t->getLocationId(), t->getLocation());
    const uint32_t id = t->getLocationId();
    // Proves that the track was findable, so that the empty results after the removal are due to
    // the removal.
    ASSERT_EQ(search(*condition(SearchTitle, SearchExpression::OpContains, "VANISH")), Ids{id});

    tables.removeEntry(id);
    // Stops at 44, just short of the bool tables, which start at 45.
    for (int32_t k = 0; k < 45; ++k) EXPECT_FALSE(tables.indexedTable(k).contains(id)) << k;
    EXPECT_TRUE(search(*condition(SearchAll, SearchExpression::OpContains, "VANISH")).empty());
    EXPECT_TRUE(search(*numberCondition(SearchBpm, SearchExpression::OpEqual, 124.0f)).empty());
    // The id comes back from the key table alone; the title and BPM searches above no longer find
    // it.
    EXPECT_EQ(search(*condition(SearchId, SearchExpression::OpEqual, toUtf8(keyText))), Ids{id});
    EXPECT_TRUE(tables.fileNameTable().contains(id));
    for (int32_t k : {46, 47}) EXPECT_TRUE(tables.indexedTable(k).contains(id)) << k;
}

// A reset set is not the same as a new one: the cleared tables lose even their default value and
// count 0 values, where a new table counts 1.
TEST_F(TableSetTest, ResetClearsAllButKeyFileNameAndBoolTables)
{
    tables.setKeyIndexing(true);
    ByteKey256 key;
    key.setByte(3, 3);
    SmartPtr<ContentEntryTrack> t = trackAt(&engine, "/music/reset.mp3", "Reset");
    t->setAudioId(key);
    tables.indexEntry(*t);
    tables.fileNameTable().set(t->getLocationId(), t->getLocation());
    const uint32_t id = t->getLocationId();

    tables.reset();
    for (int32_t k = 0; k < 50; ++k) {
        // Skips the three bool tables, which reset leaves alone; 45 therefore still counts its
        // default value and 46 still holds the track.
        if (k >= 45 && k <= 47) continue;
        EXPECT_EQ(tables.indexedTable(k).countValues(), 0) << k;
    }
    EXPECT_TRUE(tables.keyTable().contains(id));
    EXPECT_TRUE(tables.fileNameTable().contains(id));
    EXPECT_TRUE(tables.indexedTable(46).contains(id));
    EXPECT_EQ(tables.indexedTable(45).countValues(), 1);
    // The switch survives as well, so key indexing need not be turned on again after a reset.
    EXPECT_TRUE(tables.isKeyIndexing());

    // Indexing works again afterwards.
    tables.indexEntry(*t);
    // The cleared tables need no new set-up: indexing the track again is enough for the title
    // search to find it.
    EXPECT_EQ(search(*condition(SearchTitle, SearchExpression::OpContains, "RESET")), Ids{id});
}

// ---- searches ---------------------------------------------------------------------

TEST_F(TableSetTest, AnyFieldNumberTextFindsTextsBpmsAndBitRates)
{
    struct Track {
        const char* title;
        float bpm;
        int32_t bitrate;
        bool found;
    };
    // Each row can match 128 through one column only: the other values, 90 BPM and 192 kbit, are
    // far off, and the file names n0 to n8 do not contain it. The BPM edges are 125.5 and 130.5
    // inside, 125.4 and 130.6 outside. Bit rates are compared after the division by 1000, so
    // 130999 counts as 130 and is found, while 131000 counts as 131 and is not.
    const Track tracks[] = {
        {"Take 128", 90.0f, 192000, true}, // title
        {"Low", 125.5f, 192000, true},     {"Lower", 125.4f, 192000, false},
        {"High", 130.5f, 192000, true},    {"Higher", 130.6f, 192000, false},
        {"Rate", 90.0f, 126000, true},     {"Rate low", 90.0f, 125999, false},
        {"Rate high", 90.0f, 130999, true}, {"Rate higher", 90.0f, 131000, false},
    };
    Ids expected;
    int n = 0;
    for (const Track& track : tracks) {
        SmartPtr<ContentEntryTrack> t = trackAt(&engine, "/music/n" + std::to_string(n++) + ".mp3", track.title);
        t->setAttr24Float(track.bpm);
        t->setBitrate(track.bitrate);
        tables.indexEntry(*t);
        if (track.found) expected.insert(t->getLocationId());
    }
    EXPECT_EQ(search(*condition(SearchAll, SearchExpression::OpContains, "128")), expected);

    // A text that is no number searches the texts only.
    SmartPtr<ContentEntryTrack> word = indexed("/music/word.mp3", "Take Five");
    EXPECT_EQ(search(*condition(SearchAll, SearchExpression::OpContains, "FIVE")), Ids{word->getLocationId()});
}

// In number mode equality is exact, unlike the range around a number typed as text: 119.9 and
// 120.1 lie close to 120 but are not equal to it.
TEST_F(TableSetTest, NumberModeBpmComparisons)
{
    Ids all, exact;
    for (float bpm : {119.9f, 120.0f, 120.1f, 128.0f}) {
        SmartPtr<ContentEntryTrack> t = trackAt(&engine, "/music/bpm" + std::to_string(bpm) + ".mp3");
        t->setAttr24Float(bpm);
        tables.indexEntry(*t);
        all.insert(t->getLocationId());
        // 120 is exactly representable as a float, so comparing with == is reliable here.
        if (bpm == 120.0f) exact.insert(t->getLocationId());
    }
    EXPECT_EQ(search(*numberCondition(SearchBpm, SearchExpression::OpEqual, 120.0f)), exact);
    Ids others;
    for (uint32_t id : all)
        if (!exact.count(id)) others.insert(id);
    // OpNotEqual returns the other indexed tracks, here the three whose BPM is not 120.
    EXPECT_EQ(search(*numberCondition(SearchBpm, SearchExpression::OpNotEqual, 120.0f)), others);
    // Number mode on every field searches no text table.
    SmartPtr<ContentEntryTrack> titled = indexed("/music/titled.mp3", "120");
    // The track titled "120" must stay out of the result: a text search on all fields would look
    // at titles, but this one reads numbers.
    EXPECT_EQ(search(*numberCondition(SearchAll, SearchExpression::OpEqual, 120.0f)), exact);
    (void)titled;
}

TEST_F(TableSetTest, EachSearchFieldReadsItsTable)
{
    using Set = void (ContentEntryTrack::*)(const String&);
    // Pairs a search field with the setter that feeds it. A member function pointer lets one loop
    // fill a different field of each track.
    struct Case {
        int32_t field;
        Set set;
    };
    const Case cases[] = {
        {SearchArtist, &ContentEntryTrack::setArtist},       {SearchCatalogNo, &ContentEntryTrack::setCatalogNumber},
        {SearchComment, &ContentEntryTrack::setComment},     {SearchComment2, &ContentEntryTrack::setRating},
        {SearchGenre, &ContentEntryTrack::setGenre},         {SearchLyrics, &ContentEntryTrack::setKeyLyrics},
        {SearchLabel, &ContentEntryTrack::setLabel},         {SearchMix, &ContentEntryTrack::setMix},
        {SearchProducer, &ContentEntryTrack::setProducer},   {SearchRelease, &ContentEntryTrack::setAlbum},
        {SearchRemixer, &ContentEntryTrack::setRemixer},     {SearchTitle, &ContentEntryTrack::setTitle},
    };
    // Every track holds the word in one field only.
    std::vector<uint32_t> ids;
    for (const Case& c : cases) {
        // The path is made from the field number to keep the location ids apart. The title "x" is
        // a filler, replaced only in the case that sets the title itself.
        SmartPtr<ContentEntryTrack> t = trackAt(&engine, "/music/f" + std::to_string(c.field) + ".mp3", "x");
        ((*t).*c.set)(u"Needle");
        tables.indexEntry(*t);
        ids.push_back(t->getLocationId());
    }
    // ids was filled in the order of cases, so index i names the same track in both. Expecting
    // exactly one id also shows that a field does not read a neighbour's table.
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(search(*condition(cases[i].field, SearchExpression::OpContains, "NEEDLE")), Ids{ids[i]})
            << cases[i].field;

    SmartPtr<ContentEntryTrack> pathed = indexed("/music/Needle folder/y.mp3", "y");
    // The words stand in the folder and not in the file name, which shows that SearchFile matches
    // against the whole path.
    EXPECT_EQ(search(*condition(SearchFile, SearchExpression::OpContains, "NEEDLE FOLDER")),
              Ids{pathed->getLocationId()});
    SmartPtr<ContentEntryTrack> loop = trackAt(&engine, "/music/loop.wav", "z");
    // A sample type of 0 makes this the one track of type LOOP; the others keep the type TRACK.
    loop->setAttr53State(0);
    tables.indexEntry(*loop);
    EXPECT_EQ(search(*condition(SearchTrackType, SearchExpression::OpEqual, "LOOP")), Ids{loop->getLocationId()});
    SmartPtr<ContentEntryTrack> fast = trackAt(&engine, "/music/fast.mp3", "w");
    fast->setBitrate(320000);
    tables.indexEntry(*fast);
    // The number is in thousands, as the table stores it: 320000 is indexed as 320 and passes the
    // test for more than 300.
    EXPECT_EQ(search(*numberCondition(SearchBitrate, SearchExpression::OpGreater, 300.0f)),
              Ids{fast->getLocationId()});

    // Unknown fields and operators select nothing.
    for (int32_t field : {-1, 18, 100}) EXPECT_TRUE(search(*condition(field, SearchExpression::OpContains, "")).empty());
    // One track does have Needle as its artist, so the empty result is due to the unknown operator
    // 9.
    EXPECT_TRUE(search(*condition(SearchArtist, 9, "NEEDLE")).empty());
}

TEST_F(TableSetTest, EvaluationIsLeftToRightAndStopsAtAnUnknownConnective)
{
    // Adds a track whose title, artist and genre stand for the conditions A, B and C; lower-case
    // letters are fillers that match none of them.
    auto t = [&](std::string_view file, std::string_view title, std::string_view artist, std::string_view genre) {
        SmartPtr<ContentEntryTrack> track = trackAt(&engine, file, title);
        track->setArtist(W(artist));
        track->setGenre(W(genre));
        tables.indexEntry(*track);
        return track->getLocationId();
    };
    const uint32_t ab = t("/m/1.mp3", "A", "B", "x"), a = t("/m/2.mp3", "A", "y", "x"),
                   b = t("/m/3.mp3", "z", "B", "x"), c = t("/m/4.mp3", "z", "y", "C");
    (void)a, (void)b;

    // A AND B (7) C: the intersection of A and B; C ignored.
    auto first = condition(SearchTitle, SearchExpression::OpEqual, "A", SearchExpression::And);
    // 7 is no known connective. It sits on the second node, so evaluation ends before the third,
    // and A AND B is already complete by then.
    auto second = condition(SearchArtist, SearchExpression::OpEqual, "B", 7);
    second->setNext(condition(SearchGenre, SearchExpression::OpEqual, "C"));
    // The chain owns its nodes: after the move, second is empty, and later changes have to go
    // through first->getNext().
    first->setNext(std::move(second));
    EXPECT_EQ(evaluate(*first), Ids{ab});

    // A AND B OR C is (A AND B) OR C.
    first->getNext()->setConnective(SearchExpression::Or);
    EXPECT_EQ(evaluate(*first), (Ids{ab, c}));
    // A OR B AND C is (A OR B) AND C: nothing holds C and A or B.
    first->setConnective(SearchExpression::Or);
    first->getNext()->setConnective(SearchExpression::And);
    // The left side gives {ab, a, b}, and none of these has genre C, so the intersection is empty.
    // If AND bound more tightly, A OR (B AND C) would have given {ab, a}.
    EXPECT_TRUE(evaluate(*first).empty());
}

// ---- filtering and sorting ------------------------------------------------------

class TableSetListTest : public ManagerFixture {
protected:
    void SetUp() override
    {
        // The base class must run first, because the list is created with the manager it sets up.
        ManagerFixture::SetUp();
        list = createContentList(&engine, 0, manager, 0, String());
    }
    void TearDown() override
    {
        // Undoes SetUp in reverse: the test's hold on the list is dropped before the base class
        // takes down the manager.
        list.reset();
        ManagerFixture::TearDown();
    }
    // Appends a track (committed into the collection, which indexes it).
    uint32_t add(std::string_view file, std::string_view title, std::string_view artist = "", int32_t ranking = -1)
    {
        // Artist and ranking are set before the insert, because the commit inside it indexes the
        // values as they are then. Position -1 appends, so row numbers follow the order of the
        // calls.
        SmartPtr<ContentEntryTrack> t = trackAt(&engine, file, title);
        t->setArtist(W(artist));
        t->setRanking(ranking);
        list->insertEntry(t, -1, true, false, nullptr, 0);
        return t->getLocationId();
    }
    // The collection's own set, the one that add fills by committing; filterRows and sortRows
    // would not find these tracks in a set built separately.
    CollectionTableSet& tables() { return manager->getCollection()->tables(); }

    SmartPtr<ContentList> list;
};

TEST_F(TableSetListTest, MatchAllFilterKeepsEveryRowAndSelection)
{
    for (int i = 0; i < 5; ++i) add("/m/" + std::to_string(i) + ".mp3", "t");
    list->setSelected(1, true);
    list->setSelected(3, true);
    // The 99 is there to show that filterRows appends to the vector and does not clear it first.
    std::vector<uint32_t> rows{99};
    tables().filterRows(*list, rowIdsOf(*list), rows);
    EXPECT_EQ(rows, (std::vector<uint32_t>{99, 0, 1, 2, 3, 4}));
    EXPECT_TRUE(list->isSelected(1));
    EXPECT_TRUE(list->isSelected(3));
}

TEST_F(TableSetListTest, RowsFailingTheFilterAreDeselected)
{
    add("/m/0.mp3", "Keep one");
    add("/m/1.mp3", "drop");
    add("/m/2.mp3", "Keep two");
    add("/m/3.mp3", "drop");
    // With every row selected beforehand, a row that is not selected afterwards can only have been
    // deselected by the filter.
    list->selectAll();
    SearchExpression filter;
    ASSERT_TRUE(parseSearchExpression(u"keep", filter));
    list->setFilter(u"keep", 0, filter);
    std::vector<uint32_t> rows;
    tables().filterRows(*list, rowIdsOf(*list), rows);
    // The result holds row numbers of the list, not location ids. The lower-case filter "keep"
    // matches the titles beginning with "Keep".
    EXPECT_EQ(rows, (std::vector<uint32_t>{0, 2}));
    EXPECT_TRUE(list->isSelected(0));
    EXPECT_FALSE(list->isSelected(1));
    EXPECT_TRUE(list->isSelected(2));
    EXPECT_FALSE(list->isSelected(3));
}

TEST_F(TableSetListTest, SortColumnsAndDirections)
{
    // Rows 0..4; artists with ties, two flags.
    add("/m/0.mp3", "e", "B", 10);
    add("/m/1.mp3", "d", "a", 30);
    add("/m/2.mp3", "c", "B", 20);
    add("/m/3.mp3", "b", "c", 10);
    add("/m/4.mp3", "a", "A", 40);
    // Maps a row number to its location id, which sortRows needs to look up the value of each row.
    const std::vector<uint32_t> ids = rowIdsOf(*list);
    // Column numbers for sorting are not table numbers: 3 sorts by artist, which is table 0, 2 by
    // title and 22 by ranking. Every call starts again from row order, so one sort cannot
    // influence the next.
    auto sorted = [&](int32_t column, bool descending) {
        std::vector<uint32_t> rows{0, 1, 2, 3, 4};
        tables().sortRows(column, descending, ids, rows);
        return rows;
    };
    // Ties in row order; descending reverses the whole order.
    EXPECT_EQ(sorted(3, false), (std::vector<uint32_t>{1, 4, 0, 2, 3}));
    // Reversing includes the ties: "a" and "A" compare equal and come as 1, 4 when ascending, but
    // as 4, 1 here.
    EXPECT_EQ(sorted(3, true), (std::vector<uint32_t>{3, 2, 0, 4, 1}));
    EXPECT_EQ(sorted(2, false), (std::vector<uint32_t>{4, 3, 2, 1, 0}));
    // Rankings 40, 30 and 20 come first; rows 0 and 3 share 10 and therefore appear as 3, 0.
    EXPECT_EQ(sorted(22, true), (std::vector<uint32_t>{4, 1, 2, 3, 0}));

    // Columns 32..34 sort ascending whatever the flag: 34 by presence
    // (never verified: 2 each, so row order).
    for (int32_t column : {32, 33, 34}) EXPECT_EQ(sorted(column, true), sorted(column, false)) << column;
    EXPECT_EQ(sorted(34, true), (std::vector<uint32_t>{0, 1, 2, 3, 4}));

    // Columns without a table leave any order as it is.
    for (int32_t column : {0, 1, 24, 28, 29, 30, 31, 35, 200, -1}) {
        // Starts out of order on purpose: from 0 to 4 in sequence, a sort that fell back to row
        // order would go unnoticed.
        std::vector<uint32_t> rows{3, 1, 4, 0, 2};
        tables().sortRows(column, true, ids, rows);
        EXPECT_EQ(rows, (std::vector<uint32_t>{3, 1, 4, 0, 2})) << column;
    }
}

TEST_F(TableSetListTest, FilterAndSortLastKeyDecidesAndDirectionWordIsZeroForAscending)
{
    add("/m/0.mp3", "x 2", "B");
    add("/m/1.mp3", "x 1", "A");
    add("/m/2.mp3", "y", "C");
    add("/m/3.mp3", "x 3", "A");
    SearchExpression filter;
    ASSERT_TRUE(parseSearchExpression(u"x", filter));
    list->setFilter(u"x", 0, filter);

    // Leftover values, to show that filterAndSort clears the vector first, where filterRows would
    // append.
    std::vector<uint32_t> rows{7, 7};
    // Title descending, then artist: the artist sort alone decides.
    list->setSortOrder({{2, 1}, {3, 0}});
    manager->getCollection()->filterAndSort(*list, rowIdsOf(*list), rows);
    // The filter keeps rows 0, 1 and 3 with artists B, A and A. The tie between 1 and 3 goes by
    // row number; had the title order been kept as a second key, "x 3" would put row 3 before row
    // 1.
    EXPECT_EQ(rows, (std::vector<uint32_t>{1, 3, 0}));
    // Any direction word but 0 is descending.
    for (int32_t word : {1, 2, -1}) {
        list->setSortOrder({{3, word}});
        manager->getCollection()->filterAndSort(*list, rowIdsOf(*list), rows);
        EXPECT_EQ(rows, (std::vector<uint32_t>{0, 3, 1})) << word;
    }

    // A set abort flag stops before the first step.
    QueryFlag abort{1};
    // The vector still holds rows from the loop above, so the empty result shows that clearing
    // happens even when the work is aborted.
    manager->getCollection()->filterAndSort(*list, rowIdsOf(*list), rows, &abort);
    EXPECT_TRUE(rows.empty());
}

TEST_F(TableSetListTest, AListBeingDestroyedOnlyEmptiesTheRows)
{
    add("/m/0.mp3", "a");
    // A list whose count already reached 0 is being destroyed.
    auto* dying = new ContentList(&engine, manager, 0);
    // Filled in advance so that emptying it can be seen; the row ids passed below come from the
    // live list, which does have a row to offer.
    std::vector<uint32_t> rows{1, 2, 3};
    manager->getCollection()->filterAndSort(*dying, rowIdsOf(*list), rows);
    EXPECT_TRUE(rows.empty());
    // The object was held by a raw pointer throughout, so it has to be deleted by hand.
    delete dying;
}

} // namespace
