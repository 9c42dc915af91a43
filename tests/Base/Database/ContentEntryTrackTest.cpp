/*
 * Checks the track entry of a collection: its attributes with their defaults, setters and change
 * marks, the tags-in-sync flag, and how tracks copy, compare, reset and describe themselves. The
 * attribute table drives the main test row by row and also fills a track for the copy, equality
 * and reset tests, so a new row reaches all of them. Two pieces of state run through the checks:
 * the set of changed attributes, read back as a set of numbers, and the tags-in-sync flag, which a
 * mark on a tag-relevant attribute clears. Tests therefore clear the marks or set the flag just
 * before the call they examine. Tracks come from the fixture's engine, while paths are compared
 * through the shared location registry.
 */
#include "Base/Database/ContentEntryTrack.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "libs/gp/CriticalSection.h"
#include "tests/Base/Database/CollectionTestSupport.h"
#include "tests/support/LogCapture.h"

using namespace CollectionTest;

namespace {

// NaN is unequal to itself, so a setter that compares the old value with the new one sees a change
// even when it stores NaN over NaN.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Byte i becomes seed + i, cut to 8 bits, so keyOf(7) starts 7, 8, 9. Two seeds give keys that
// already differ in byte 0, which is what the equality checks rely on.
ByteKey256 keyOf(uint8_t seed)
{
    ByteKey256 key;
    for (uint32_t i = 0; i < ByteKey256::kSize; ++i) key.setByte(i, uint8_t(seed + i));
    return key;
}

// Sets the start, type and name only; the hot cue keeps the default of a new cue, so a test that
// changes it works on a cue built the usual way.
ContentEntryTrackCue cueAt(double start, int32_t type = ContentEntryTrackCue::TypeCue, const char* name = "Cue")
{
    ContentEntryTrackCue cue;
    cue.setStart(start);
    cue.setType(type);
    cue.setName(W(name));
    return cue;
}

// Asks for each number in the catalogue in turn, which lets a test compare the exact set of marks
// and so catch an unwanted mark as well as a missing one.
std::set<int32_t> marked(const ContentEntryTrack& track)
{
    std::set<int32_t> bits;
    for (int32_t a = 0; a < kTrackAttributeCount; ++a)
        if (track.isAttributeChanged(a)) bits.insert(a);
    return bits;
}

// One row per attribute: what a new track holds, a setter call with another
// value, what the track holds afterwards, and which attributes that call
// marks besides its own.
struct AttributeRow {
    // Must equal the row's position in the table; the main test asserts this.
    int32_t attribute;
    std::function<bool(const ContentEntryTrack&)> holdsDefault;
    // Has to store something other than the default, because a setter given the value already held
    // leaves no mark.
    std::function<void(ContentEntryTrack&)> set;
    std::function<bool(const ContentEntryTrack&)> holdsSet;
    // Filled only where one call touches a second attribute, as a new location does when it also
    // sets the title.
    std::set<int32_t> alsoMarks = {};
    // Marks again when the same value is set again.
    bool marksEveryTime = false;
};

// Writes through the named setter but reads through getTextAttribute with the number, so a setter
// tied to the wrong number fails both the value check and the mark check. The accented text also
// shows that characters beyond ASCII survive the store.
AttributeRow textRow(int32_t attribute, void (ContentEntryTrack::*set)(const String&))
{
    return {attribute, [attribute](const ContentEntryTrack& t) { return t.getTextAttribute(attribute).empty(); },
            [set](ContentEntryTrack& t) { (t.*set)(W("Ünïcode text")); },
            [attribute](const ContentEntryTrack& t) { return t.getTextAttribute(attribute) == W("Ünïcode text"); }};
}

// Callers name V explicitly, because the member pointers and the literals would otherwise deduce
// different types: for the file size, int64_t from the getter but int from -1. Values are compared
// with ==, so the float rows use numbers with an exact binary form, such as 128.25 and 0.75.
template <class V>
AttributeRow valueRow(int32_t attribute, V (ContentEntryTrack::*get)() const, void (ContentEntryTrack::*set)(V),
                      V defaultValue, V newValue)
{
    return {attribute, [get, defaultValue](const ContentEntryTrack& t) { return (t.*get)() == defaultValue; },
            [set, newValue](ContentEntryTrack& t) { (t.*set)(newValue); },
            [get, newValue](const ContentEntryTrack& t) { return (t.*get)() == newValue; }};
}

// Builds the table anew on each call, in order of attribute number. Both the index check and the
// filling of a track depend on that order: row 5 names an untitled track after its file, and row 6
// then replaces that title with its own text.
std::vector<AttributeRow> attributeRows()
{
    using T = ContentEntryTrack;
    // The lambdas capture the key by value, since they outlive this function inside the returned
    // rows.
    const ByteKey256 key = keyOf(7);
    // Attribute 0 has no value to read, so its row marks it directly and its predicates are
    // constant. It and the cue list, number 48, are the rows that mark again on a repeated call.
    // The cue row also shows that the list keeps the order given, with 100.0 before 50.0. Dates
    // hold the day in the low byte, the month in the next and the year above: 7 March 2010 is 7 +
    // 3 * 256 + 2010 * 65536, or 0x07DA0307. The file size of 5000000000 needs more than 32 bits.
    std::vector<AttributeRow> rows = {
        {0, [](const T&) { return true; }, [](T& t) { t.markAttributeChanged(0); }, [](const T&) { return true; }, {}, true},
        valueRow<int32_t>(1, &T::getModifiedDate, &T::setModifiedDate, 0, 0x07DA0307),
        valueRow<int32_t>(2, &T::getModifiedTime, &T::setModifiedTime, 0, 3600),
        {3, [](const T& t) { return t.getEntryFlags() == 0 && !t.isPresent(); }, [](T& t) { t.setPresent(true); },
         [](const T& t) { return t.getEntryFlags() == T::kEntryPresent && t.isPresent(); }},
        {4, [](const T& t) { return t.getAudioId().isNull(); }, [key](T& t) { t.setAudioId(key); },
         [key](const T& t) { return t.getAudioId().equals(key); }},
        // A new location also names the untitled track after its file.
        {5, [](const T& t) { return t.getLocationId() == 0; },
         [](T& t) { t.setLocation(path("/home/dj/Music/Artist - Song.mp3"), String()); },
         [](const T& t) {
             // The title drops both the folder and the extension of the file name.
             return t.getLocation().fullPath() == W("/home/dj/Music/Artist - Song.mp3") &&
                    t.getTitle() == W("Artist - Song");
         },
         {6}},
        textRow(6, &T::setTitle),
        textRow(7, &T::setArtist),
        textRow(8, &T::setAlbum),
        textRow(9, &T::setGenre),
        textRow(10, &T::setLabel),
        textRow(11, &T::setComment),
        textRow(12, &T::setKeyLyrics),
        textRow(13, &T::setRating),
        textRow(14, &T::setRemixer),
        textRow(15, &T::setProducer),
        textRow(16, &T::setMix),
        textRow(17, &T::setCatalogNumber),
        textRow(18, &T::setAttribute18Text),
        textRow(19, &T::setAttribute19Text),
        textRow(20, &T::setCoverArtId),
        textRow(21, &T::setKey),
        valueRow<int32_t>(22, &T::getBitrate, &T::setBitrate, 0, 320000),
        valueRow<float>(23, &T::getBpmTransientCoherence, &T::setBpmTransientCoherence, 0.0f, 127.5f),
        valueRow<float>(24, &T::getBpm, &T::setAttr24Float, 0.0f, 128.25f),
        valueRow<float>(25, &T::getBpmQuality, &T::setUnitFloat, 0.0f, 0.75f),
        {26, [](const T& t) { return !t.hasPeakDb() && t.getPeakDb() == 0.0f; }, [](T& t) { t.setPeakDb(-0.5f); },
         [](const T& t) { return t.hasPeakDb() && t.getPeakDb() == -0.5f; }},
        {27, [](const T& t) { return !t.hasPerceivedDb() && t.getPerceivedDb() == 0.0f; },
         [](T& t) { t.setPerceivedDb(-9.5f); }, [](const T& t) { return t.getPerceivedDb() == -9.5f; }},
        {28, [](const T& t) { return !t.hasAnalyzedDb() && t.getAnalyzedDb() == 0.0f; },
         [](T& t) { t.setAnalyzedDb(-6.25f); }, [](const T& t) { return t.getAnalyzedDb() == -6.25f; }},
        valueRow<int32_t>(29, &T::getPlayTime, &T::setPlayTime, -1, 245),
        valueRow<int32_t>(30, &T::getPlayCount, &T::setPlayCount, 0, 12),
        valueRow<int32_t>(31, &T::getRanking, &T::setRanking, -1, 204),
        valueRow<int32_t>(32, &T::getTrackCount, &T::setTrackCount, 0, 14),
        valueRow<int32_t>(33, &T::getTrackNumber, &T::setTrackNumber, 0, 3),
        {34, [](const T& t) { return t.getImportDatePacked() == 0; }, [](T& t) { t.setImportDate(7, 3, 2010); },
         [](const T& t) { return t.getImportDatePacked() == 7 + 3 * 256 + 2010 * 65536; }},
        {35, [](const T& t) { return t.getLastPlayedPacked() == 0; }, [](T& t) { t.setLastPlayed(1, 1, 1999); },
         [](const T& t) { return t.getLastPlayedPacked() == 1 + 256 + 1999 * 65536; }},
        {36, [](const T& t) { return t.getReleaseDatePacked() == 0; }, [](T& t) { t.setReleaseDate(31, 12, 1980); },
         [](const T& t) { return t.getReleaseDatePacked() == 31 + 12 * 256 + 1980 * 65536; }},
        valueRow<uint32_t>(37, &T::getPlayStateFlags, &T::setPlayStateFlags, 0, T::kPlayStatePlayed),
        valueRow<uint32_t>(38, &T::getFlags, &T::setFlags, 0, T::kFlagStripe | T::kFlagTagWritePending),
        valueRow<int32_t>(39, &T::getAttribute39, &T::setAttribute39, -1, 2),
        valueRow<int64_t>(40, &T::getFileSize, &T::setFileSize, -1, 5000000000),
        valueRow<int32_t>(41, &T::getLastPlayedTime, &T::setLastPlayedTime, -1, 1234),
        textRow(42, &T::setBeatportId),
        textRow(43, &T::setSubgenre),
        valueRow<int32_t>(44, &T::getColor, &T::setColor, -1, 3),
        textRow(45, &T::setVinylTrack),
        textRow(46, &T::setIsrc),
        valueRow<int32_t>(47, &T::getTagReserve, &T::setTagReserve, 0, 4096),
        {48, [](const T& t) { return t.getCues().empty(); },
         [](T& t) { t.setCues({cueAt(100.0), cueAt(50.0)}); },
         [](const T& t) { return t.getCues().size() == 2 && t.getCues()[0].getStart() == 100.0; }, {}, true},
        valueRow<float>(49, &T::getAttr49, &T::setAttr49Float, -1.0f, 4.0f),
        valueRow<float>(50, &T::getAttr50, &T::setAttr50Float, -1.0f, 0.0f),
        textRow(51, &T::setAttr51Text),
        {52, [](const T& t) { return !t.hasAttr52Key(); }, [key](T& t) { t.setAttr52Key(key); },
         [key](const T& t) { return t.hasAttr52Key() && t.getAttr52Key().equals(key); }},
        valueRow<int32_t>(53, &T::getAttr53State, &T::setAttr53State, -1, 1),
    };
    return rows;
}

// A second, hand-written statement of which attributes matter to the tags, kept apart from
// isTagRelevantAttribute so that the two can be checked against each other. A change to the
// catalogue has to be made in both places.
const std::set<int32_t>& tagRelevantByList()
{
    static const std::set<int32_t> set = [] {
        // Together with the ranges below this gives 37 of the 54 numbers. Left out are 0 to 3, 23,
        // 30, 35, 37, 38 and 40 to 47, among them the play count (30), the last played date (35)
        // and both flag words (37 and 38).
        std::set<int32_t> s = {4, 5, 36, 39};
        for (int32_t a = 6; a <= 22; ++a) s.insert(a);
        for (int32_t a = 24; a <= 29; ++a) s.insert(a);
        for (int32_t a = 31; a <= 34; ++a) s.insert(a);
        for (int32_t a = 48; a <= 53; ++a) s.insert(a);
        return s;
    }();
    return set;
}

class ContentEntryTrackTest : public CollectionFixture {
protected:
    // Without an argument the track gets an empty creation name, and so has neither a location nor
    // a hint file name.
    SmartPtr<ContentEntryTrack> track(const FileName& location = FileName()) { return makeTrack(&engine, location); }

    // A track with every attribute away from its default.
    SmartPtr<ContentEntryTrack> filledTrack(const char* file = "/home/dj/Music/Filled.mp3")
    {
        SmartPtr<ContentEntryTrack> t = track(path(file));
        // Row 0 marks the whole entry too, so a filled track starts out with marks that a test of
        // partial copies has to clear first.
        for (const AttributeRow& row : attributeRows()) row.set(*t);
        // Moves the track from the path of row 5 to the caller's file and adds a volume text,
        // which no row sets. The title from row 6 stays, since a location names only a track
        // without a title.
        t->setLocation(path(file), W("VOL-7"));
        // The metadata version has no attribute number and therefore no row; its default is -1.
        t->setMetadataVersion(3);
        return t;
    }
};

// Runs each row twice on its own track: the first call must change the value and mark exactly the
// expected attributes, the second must find the value equal and mark nothing unless the row says
// otherwise.
TEST_F(ContentEntryTrackTest, EveryAttributeHasItsDefaultSetterAndMark)
{
    const std::vector<AttributeRow> rows = attributeRows();
    // An attribute added to the catalogue without a row stops the test here, before the loop could
    // pass with a gap.
    ASSERT_EQ(rows.size(), size_t(kTrackAttributeCount));
    for (const AttributeRow& row : rows) {
        SCOPED_TRACE("attribute " + std::to_string(row.attribute));
        // The loop variable is a reference into the vector's contiguous storage, so the pointer
        // difference is the row's index. Iterating by value would break this.
        ASSERT_EQ(row.attribute, int32_t(&row - rows.data()));
        // A new track for each row keeps the marks and values of earlier rows out of the
        // comparison.
        SmartPtr<ContentEntryTrack> t = track();
        EXPECT_TRUE(row.holdsDefault(*t));
        EXPECT_TRUE(marked(*t).empty());

        // Set beforehand because a new track is not in sync, and the flag could not be seen to
        // fall. Setting it leaves no mark, as the exact comparison below requires.
        t->setTagsInSync(true);
        row.set(*t);
        EXPECT_TRUE(row.holdsSet(*t));
        std::set<int32_t> expected = row.alsoMarks;
        expected.insert(row.attribute);
        EXPECT_EQ(marked(*t), expected);
        // Looking up the row's own number is enough: the one row with a further mark, the
        // location, is tag-relevant itself.
        EXPECT_EQ(t->areTagsInSync(), tagRelevantByList().count(row.attribute) == 0);

        // The same value again: a change only for the operations that mark
        // in every case.
        t->clearChangedAttributes();
        // The first call may have cleared the flag, so it is raised again to show that an equal
        // value leaves it alone.
        t->setTagsInSync(true);
        row.set(*t);
        EXPECT_TRUE(row.holdsSet(*t));
        // A row that marks every time may clear the flag again, as the cues do, so the flag is
        // checked only in the other branch.
        if (row.marksEveryTime)
            EXPECT_EQ(marked(*t), std::set<int32_t>{row.attribute});
        else {
            EXPECT_TRUE(marked(*t).empty());
            EXPECT_TRUE(t->areTagsInSync());
        }
    }
}

// Uses markAttributeChanged directly, which shows that the flag falls with the mark itself and not
// in the individual setters.
TEST_F(ContentEntryTrackTest, TagRelevantAttributesClearTagsInSyncAndOthersNever)
{
    for (int32_t a = 0; a < kTrackAttributeCount; ++a) {
        SCOPED_TRACE(a);
        const bool relevant = tagRelevantByList().count(a) != 0;
        EXPECT_EQ(isTagRelevantAttribute(a), relevant);
        SmartPtr<ContentEntryTrack> t = track();
        t->setTagsInSync(true);
        t->markAttributeChanged(a);
        EXPECT_TRUE(t->isAttributeChanged(a));
        EXPECT_EQ(t->areTagsInSync(), !relevant);
    }
    // The play count is counted at every play, which the tags never hold.
    SmartPtr<ContentEntryTrack> t = track();
    t->setTagsInSync(true);
    // Each count from 1 to 4 differs from the one before, so attribute 30 is marked and still the
    // flag stays up. The title afterwards proves that the flag can fall on this same track.
    for (int32_t n = 1; n < 5; ++n) t->setPlayCount(n);
    EXPECT_TRUE(t->areTagsInSync());
    t->setTitle(W("Retitled"));
    EXPECT_FALSE(t->areTagsInSync());
}

// Texts are equal only if their code units are, with no folding of case and no Unicode
// normalisation. A float setter counts NaN as new each time.
TEST_F(ContentEntryTrackTest, TextsCompareOrdinallyAndFloatsCountNaNAsAChange)
{
    SmartPtr<ContentEntryTrack> t = track();
    t->setTitle(W("abc"));
    t->clearChangedAttributes();
    t->setTitle(W("ABC")); // case is a change
    EXPECT_TRUE(t->isAttributeChanged(kAttrTitle));
    t->clearChangedAttributes();
    // The composed letter is the single code point U+00E9, while the bytes used next decode to a
    // plain e followed by the combining accent U+0301.
    t->setTitle(W("é"));
    t->clearChangedAttributes();
    t->setTitle(W("e\xCC\x81")); // the same letter decomposed: other code units
    EXPECT_TRUE(t->isAttributeChanged(kAttrTitle));
    t->clearChangedAttributes();
    // The same decomposed sequence once more compares equal, so the mark before came from the
    // different spelling and not from the accent as such.
    t->setTitle(W("e\xCC\x81"));
    EXPECT_FALSE(t->isAttributeChanged(kAttrTitle));

    using Setter = void (ContentEntryTrack::*)(float);
    // Lists the setters that take a float, with the number each one marks; a new float attribute
    // belongs here as well as in the table.
    const std::pair<int32_t, Setter> floats[] = {
        {23, &ContentEntryTrack::setBpmTransientCoherence}, {24, &ContentEntryTrack::setAttr24Float},
        {25, &ContentEntryTrack::setUnitFloat},             {26, &ContentEntryTrack::setPeakDb},
        {27, &ContentEntryTrack::setPerceivedDb},           {28, &ContentEntryTrack::setAnalyzedDb},
        {49, &ContentEntryTrack::setAttr49Float},           {50, &ContentEntryTrack::setAttr50Float},
    };
    for (const auto& [attribute, set] : floats) {
        SCOPED_TRACE(attribute);
        ((*t).*set)(kNaN);
        // The first call has put NaN in the store. Clearing now means that the mark seen below can
        // come only from storing NaN over NaN.
        t->clearChangedAttributes();
        ((*t).*set)(kNaN);
        EXPECT_TRUE(t->isAttributeChanged(attribute));
    }
}

// Valid numbers run from 0 to 53. The cases take the nearest number on either side, then 64, one
// past the last bit of a 64-bit word, where an unchecked shift would be undefined, and a number
// far beyond.
TEST_F(ContentEntryTrackTest, AttributeNumbersOutsideTheCatalogueAreRefused)
{
    // Has to exist before the first refused call, since the messages are counted from what it
    // collects.
    TestSupport::LogCapture log;
    SmartPtr<ContentEntryTrack> t = track();
    t->setTagsInSync(true);
    for (int32_t n : {-1, 54, 64, 1000}) {
        SCOPED_TRACE(n);
        t->markAttributeChanged(n);
        EXPECT_FALSE(t->isAttributeChanged(n));
    }
    EXPECT_EQ(t->getChangedMask(), 0u);
    EXPECT_TRUE(t->areTagsInSync());
    // Four numbers, each marked and then queried, give four messages: the refused mark is reported
    // and the query just answers false. The text reads below come after the count and are not part
    // of it.
    EXPECT_EQ(log.count("RTCheck failed: "), 4u);
    // A number outside the catalogue and a number that belongs to a non-text attribute both read
    // as an empty text.
    EXPECT_TRUE(t->getTextAttribute(54).empty());
    EXPECT_TRUE(t->getTextAttribute(-3).empty());
    EXPECT_TRUE(t->getTextAttribute(kAttrBpm).empty());
}

// The cap is applied before the comparison with the stored value, which decides whether a mark is
// made.
TEST_F(ContentEntryTrackTest, BpmQualityIsAtMostOne)
{
    SmartPtr<ContentEntryTrack> t = track();
    t->setUnitFloat(1.5f);
    EXPECT_EQ(t->getBpmQuality(), 1.0f);
    EXPECT_TRUE(t->isAttributeChanged(kAttrBpmQuality));
    t->clearChangedAttributes();
    t->setUnitFloat(2.0f);
    EXPECT_EQ(t->getBpmQuality(), 1.0f);
    // 2.0 is capped to 1.0, the value already held after 1.5, so nothing has changed.
    EXPECT_FALSE(t->isAttributeChanged(kAttrBpmQuality));
    t->setUnitFloat(0.25f);
    EXPECT_EQ(t->getBpmQuality(), 0.25f);
    EXPECT_TRUE(t->hasBpmQuality());
}

// Locking stores the flag and raises the quality to 1.0. A call that leaves the lock as it was
// does nothing at all, so a track that was never locked keeps its quality of 0.0.
TEST_F(ContentEntryTrackTest, BpmLockActsOnlyOnAChangeAndAlwaysConfirmsTheQuality)
{
    SmartPtr<ContentEntryTrack> t = track();
    t->setBpmLocked(false);
    EXPECT_TRUE(marked(*t).empty());
    EXPECT_EQ(t->getBpmQuality(), 0.0f);

    t->setTagsInSync(true);
    t->setBpmLocked(true);
    EXPECT_TRUE(t->isBpmLocked());
    EXPECT_EQ(t->getFlags(), ContentEntryTrack::kFlagBpmLocked);
    EXPECT_EQ(t->getBpmQuality(), 1.0f);
    // The flags attribute does not matter to the tags, but the quality does, and its mark is what
    // takes the track out of sync.
    EXPECT_EQ(marked(*t), (std::set<int32_t>{kAttrBpmQuality, kAttrFlags}));
    EXPECT_FALSE(t->areTagsInSync()); // the quality is tag-relevant

    t->clearChangedAttributes();
    t->setBpmLocked(true);
    EXPECT_TRUE(marked(*t).empty());

    // Unlocking marks the quality too, though it already is 1.0.
    t->setBpmLocked(false);
    EXPECT_FALSE(t->isBpmLocked());
    // Unlocking does not bring back the quality from before the lock. The mark made here is one
    // that setUnitFloat(1.0f) would not leave, because the value is equal.
    EXPECT_EQ(t->getBpmQuality(), 1.0f);
    EXPECT_EQ(marked(*t), (std::set<int32_t>{kAttrBpmQuality, kAttrFlags}));
}

// Accepts days 1 to 31, months 1 to 12 and years 1 to 3000. Anything else stores 0, which stands
// for no date, so a bad date erases the former one instead of leaving it in place.
TEST_F(ContentEntryTrackTest, DatesPackOnlyWithinTheirLimits)
{
    struct Case {
        int32_t day, month, year, packed;
    };
    // The order matters for the marks. The two valid dates come first, then day 32 turns 65793 (1
    // + 256 + 65536) into 0 and is marked; the refused dates after it replace 0 with 0 and are
    // not.
    const Case cases[] = {
        {31, 12, 3000, 31 + 12 * 256 + 3000 * 65536},
        {1, 1, 1, 1 + 256 + 65536},
        {32, 1, 2000, 0},
        {1, 13, 2000, 0},
        {1, 1, 0, 0},
        {1, 1, 3001, 0},
        {0, 1, 2000, 0},
        {1, 0, 2000, 0},
        {-1, 1, 2000, 0},
    };
    using Set = void (ContentEntryTrack::*)(int32_t, int32_t, int32_t);
    using Get = void (ContentEntryTrack::*)(int32_t&, int32_t&, int32_t&) const;
    using Packed = int32_t (ContentEntryTrack::*)() const;
    // Holds the member functions of one date attribute, so that the three dates run through the
    // same cases.
    struct Form {
        int32_t attribute;
        Set set;
        Get get;
        Packed packed;
    };
    const Form forms[] = {
        {kAttrImportDate, &ContentEntryTrack::setImportDate, &ContentEntryTrack::getImportDate,
         &ContentEntryTrack::getImportDatePacked},
        {kAttrLastPlayed, &ContentEntryTrack::setLastPlayed, &ContentEntryTrack::getLastPlayed,
         &ContentEntryTrack::getLastPlayedPacked},
        {kAttrReleaseDate, &ContentEntryTrack::setReleaseDate, &ContentEntryTrack::getReleaseDate,
         &ContentEntryTrack::getReleaseDatePacked},
    };
    for (const Form& form : forms) {
        // One track serves all cases of a form, so each case starts from the value the previous
        // one left.
        SmartPtr<ContentEntryTrack> t = track();
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(form.attribute) + ": " + std::to_string(c.day) + "." + std::to_string(c.month) +
                         "." + std::to_string(c.year));
            // Read before the call, as the expected mark depends on whether the packed value
            // really changes.
            const int32_t before = ((*t).*form.packed)();
            t->clearChangedAttributes();
            ((*t).*form.set)(c.day, c.month, c.year);
            EXPECT_EQ(((*t).*form.packed)(), c.packed);
            EXPECT_EQ(t->isAttributeChanged(form.attribute), before != c.packed);
            // Starting from -9 exposes a getter that leaves its outputs untouched for an empty
            // date: they must come back as 0.
            int32_t day = -9, month = -9, year = -9;
            ((*t).*form.get)(day, month, year);
            if (c.packed == 0) {
                EXPECT_EQ(day, 0);
                EXPECT_EQ(month, 0);
                EXPECT_EQ(year, 0);
            } else {
                EXPECT_EQ(day, c.day);
                EXPECT_EQ(month, c.month);
                EXPECT_EQ(year, c.year);
            }
        }
    }
    SmartPtr<ContentEntryTrack> t = track();
    // The packed setter does not check ranges. 0x7FFF0C1F splits into year 32767, month 12 and day
    // 31, a year that setImportDate would turn into 0.
    t->setImportDatePacked(0x7FFF0C1F); // stored as given
    EXPECT_EQ(t->getImportDatePacked(), 0x7FFF0C1F);
}

// Reset writes the defaults without going through the marks, so a track about to be read again
// does not appear changed.
TEST_F(ContentEntryTrackTest, ResetRestoresTheDefaultsInPlainStores)
{
    SmartPtr<ContentEntryTrack> t = filledTrack();
    t->setAudioCd(true);
    t->setTagsInSync(true);
    // Makes sure there is something to lose, as the checks after the reset would also hold for a
    // track that was empty from the start.
    ASSERT_TRUE(t->hasInfoValues());

    t->reset();
    EXPECT_EQ(t->getLocationId(), 0u);
    EXPECT_EQ(t->getChangedMask(), 0u);
    EXPECT_FALSE(t->areTagsInSync());
    // These values use -1 for unset because 0 is a value of its own, such as an empty file or a
    // play time under one second. The casts bring them to the 64-bit type of the file size, so
    // that one list can hold them.
    for (int64_t v : {int64_t(t->getPlayTime()), int64_t(t->getRanking()), int64_t(t->getAttribute39()),
                      t->getFileSize(), int64_t(t->getLastPlayedTime()), int64_t(t->getColor()),
                      int64_t(t->getAttr53State())})
        EXPECT_EQ(v, -1);
    // For this group 0 itself means unset, including the three packed dates.
    for (int32_t v : {t->getModifiedDate(), t->getModifiedTime(), t->getBitrate(), t->getPlayCount(),
                      t->getTrackCount(), t->getTrackNumber(), t->getImportDatePacked(), t->getLastPlayedPacked(),
                      t->getReleaseDatePacked(), t->getTagReserve()})
        EXPECT_EQ(v, 0);
    EXPECT_EQ(t->getEntryFlags(), 0u);
    EXPECT_EQ(t->getFlags(), 0u);
    EXPECT_EQ(t->getPlayStateFlags(), 0u);
    EXPECT_FALSE(t->hasPeakDb());
    EXPECT_FALSE(t->hasPerceivedDb());
    EXPECT_FALSE(t->hasAnalyzedDb());
    EXPECT_EQ(t->getBpm(), 0.0f);
    EXPECT_EQ(t->getBpmQuality(), 0.0f);
    EXPECT_EQ(t->getBpmTransientCoherence(), 0.0f);
    EXPECT_EQ(t->getAttr49(), -1.0f);
    EXPECT_EQ(t->getAttr50(), -1.0f);
    EXPECT_FALSE(t->hasAttr49());
    EXPECT_FALSE(t->hasAttr50());
    // The original title and the key of attribute 52 are cleared, unlike the texts checked further
    // down.
    EXPECT_FALSE(t->hasOriginalTitle());
    EXPECT_FALSE(t->hasAttr52Key());
    EXPECT_TRUE(t->getCues().empty());
    EXPECT_EQ(t->getMetadataVersion(), -1);
    EXPECT_FALSE(t->isAudioCd());
    // Texts other than the original title and the audio id are not the
    // reset's: a reader fills them anew.
    EXPECT_EQ(t->getArtist(), W("Ünïcode text"));
    EXPECT_FALSE(t->getAudioId().isNull());
    // The audio id is still there, so the text is not "no". The flags are gone, which drops the
    // words for them, and a level that was not analysed reads as 0.0.
    EXPECT_EQ(t->analysisStatusText(), W("Gain (+0.0 dB)"));

    // A new track is a reset one without texts: nothing of INFO is present.
    SmartPtr<ContentEntryTrack> fresh = track();
    EXPECT_FALSE(fresh->hasInfoValues());
    EXPECT_EQ(fresh->getChangedMask(), 0u);
    EXPECT_EQ(fresh->analysisStatusText(), W("no"));
}

// With true as the second argument copyTo takes only marked attributes, but a mark on the whole
// entry widens that to everything.
TEST_F(ContentEntryTrackTest, CopyWithOnlyTheWholeEntryBitCopiesEverything)
{
    SmartPtr<ContentEntryTrack> source = filledTrack();
    source->setTagsInSync(true);
    // Drops the marks left by filling, so the whole-entry mark alone has to cause the full copy.
    source->clearChangedAttributes();
    source->markAttributeChanged(kAttrWholeEntry);

    SmartPtr<ContentEntryTrack> target = track();
    // Differs from the source on purpose, to show below that the copy leaves this flag of the
    // target alone.
    target->setAudioCd(true);
    ASSERT_TRUE(source->copyTo(SmartPtr<ContentEntry>(target.get()), true));
    EXPECT_TRUE(target->equals(SmartPtr<ContentEntry>(source.get())));
    // What equality leaves out is copied as well.
    EXPECT_EQ(target->getEntryFlags(), source->getEntryFlags());
    EXPECT_EQ(target->getFlags(), source->getFlags());
    EXPECT_EQ(target->getPlayStateFlags(), source->getPlayStateFlags());
    EXPECT_EQ(target->getFileSize(), source->getFileSize());
    EXPECT_EQ(target->getLastPlayedTime(), source->getLastPlayedTime());
    EXPECT_EQ(target->getModifiedDate(), source->getModifiedDate());
    EXPECT_EQ(target->getModifiedTime(), source->getModifiedTime());
    EXPECT_EQ(target->getBpmTransientCoherence(), source->getBpmTransientCoherence());
    EXPECT_EQ(target->getTagReserve(), source->getTagReserve());
    EXPECT_EQ(target->getColor(), source->getColor());
    // These texts are ones equality ignores, so the equals call above would not notice if they
    // were lost.
    for (int32_t a : {42, 43, 45, 46}) EXPECT_EQ(target->getTextAttribute(a), source->getTextAttribute(a)) << a;
    EXPECT_EQ(target->getVolumeId(), W("VOL-7"));
    EXPECT_EQ(target->getHintFileName(), source->getHintFileName());
    EXPECT_EQ(target->getLocationId(), source->getLocationId());
    EXPECT_TRUE(target->areTagsInSync()); // taken from the source after the setters
    EXPECT_TRUE(target->isAudioCd());     // the target's own
}

// A tag read decodes the file's private block into a clone and merges it
// back: the block's version and the chunks it did not know must survive both
// the clone and a commit of the changed attributes, or the next tag write
// drops the chunks.
TEST_F(ContentEntryTrackTest, CopiesCarryTheBlockVersionAndItsPreservedChunks)
{
    SmartPtr<ContentEntryTrack> source = filledTrack();
    // Differs from the 3 that filledTrack sets, so the clone cannot pass with a value from the
    // helper.
    source->setMetadataVersion(4);
    // The key is a pair of 32-bit numbers and the value the raw bytes, kept as they were read.
    source->getMetadataChunks()[{0x44415441u, 0x4E455758u}] = {1, 2, 3};
    SmartPtr<ContentEntry> copy = source->clone();
    ASSERT_TRUE(copy);
    const SmartPtr<ContentEntryTrack> clone = copy->asTrack();
    EXPECT_EQ(clone->getMetadataVersion(), 4);
    EXPECT_EQ(clone->getMetadataChunks(), source->getMetadataChunks());

    // Decoded into the clone, committed with only the changed attributes.
    clone->clearChangedAttributes();
    clone->setMetadataVersion(3);
    clone->getMetadataChunks().clear();
    clone->getMetadataChunks()[{1u, 2u}] = {9};
    ASSERT_TRUE(clone->copyTo(SmartPtr<ContentEntry>(source.get()), true));
    EXPECT_EQ(source->getMetadataVersion(), 3);
    // The source's former chunk is gone and only the new one remains: the commit replaces the set
    // of chunks and does not merge it.
    EXPECT_EQ(source->getMetadataChunks(), clone->getMetadataChunks());
}

// The filled source differs from the new target in nearly all respects, so an attribute copied
// without a mark would show, for instance a BPM of 128.25 in place of 0.0.
TEST_F(ContentEntryTrackTest, CopyOfChangedAttributesCopiesOnlyThose)
{
    SmartPtr<ContentEntryTrack> source = filledTrack();
    source->clearChangedAttributes();
    source->setTitle(W("New title"));
    source->setPlayCount(99);

    SmartPtr<ContentEntryTrack> target = track();
    target->setArtist(W("Target artist"));
    target->clearChangedAttributes();
    // Raised so that it can be seen to fall once the title has been copied.
    target->setTagsInSync(true);
    ASSERT_TRUE(source->copyTo(SmartPtr<ContentEntry>(target.get()), true));
    EXPECT_EQ(target->getTitle(), W("New title"));
    EXPECT_EQ(target->getPlayCount(), 99);
    EXPECT_EQ(target->getArtist(), W("Target artist"));
    EXPECT_EQ(target->getBpm(), 0.0f);
    // Through the target's setters: its own marks, and the source's
    // tags-in-sync flag.
    EXPECT_EQ(marked(*target), (std::set<int32_t>{kAttrTitle, kAttrPlayCount}));
    EXPECT_FALSE(target->areTagsInSync());
}

// A level that was not analysed reads as 0.0, and copying that would overwrite a real measurement
// with a made-up one. Even the full copy, with false as its second argument, therefore skips it.
TEST_F(ContentEntryTrackTest, UnanalysedLevelsAreNotCopied)
{
    SmartPtr<ContentEntryTrack> source = track();
    SmartPtr<ContentEntryTrack> target = track();
    target->setPeakDb(-1.0f);
    target->setPerceivedDb(-2.0f);
    target->setAnalyzedDb(-3.0f);
    ASSERT_TRUE(source->copyTo(SmartPtr<ContentEntry>(target.get()), false));
    EXPECT_EQ(target->getPeakDb(), -1.0f);
    EXPECT_EQ(target->getPerceivedDb(), -2.0f);
    EXPECT_EQ(target->getAnalyzedDb(), -3.0f);

    // Once the source has levels of its own, the same call does replace the target's.
    source->setPeakDb(-4.0f);
    source->setPerceivedDb(-5.0f);
    source->setAnalyzedDb(-6.0f);
    ASSERT_TRUE(source->copyTo(SmartPtr<ContentEntry>(target.get()), false));
    EXPECT_EQ(target->getPeakDb(), -4.0f);
    EXPECT_EQ(target->getPerceivedDb(), -5.0f);
    EXPECT_EQ(target->getAnalyzedDb(), -6.0f);
}

TEST_F(ContentEntryTrackTest, EqualityIgnoresStateAndComparesEveryValue)
{
    using Change = std::function<void(ContentEntryTrack&)>;
    SmartPtr<ContentEntryTrack> original = filledTrack();
    // Clones the original, first confirms that the clone is equal, then applies one change. The
    // result is true if either direction reports a difference, so an ignored value must be equal
    // both ways.
    auto differs = [&](const Change& change) {
        SmartPtr<ContentEntry> copy = original->clone();
        // The clone comes back as the general entry type; the cast gives the change access to the
        // track's setters while the smart pointer keeps the object alive.
        auto& track = static_cast<ContentEntryTrack&>(*copy);
        EXPECT_TRUE(original->equals(copy));
        change(track);
        return !original->equals(copy) || !copy->equals(SmartPtr<ContentEntry>(original.get()));
    };

    // State and bookkeeping that two otherwise equal tracks may differ in. Each change has to move
    // the value away from that of the filled track, or the case proves nothing.
    const std::pair<const char*, Change> ignored[] = {
        {"entry flags", [](ContentEntryTrack& t) { t.setEntryFlags(0xFF); }},
        {"track flags", [](ContentEntryTrack& t) { t.setFlags(0x1F); }},
        {"play-state flags", [](ContentEntryTrack& t) { t.setPlayStateFlags(0); }},
        {"file size", [](ContentEntryTrack& t) { t.setFileSize(1); }},
        {"last played time", [](ContentEntryTrack& t) { t.setLastPlayedTime(99); }},
        {"shop id", [](ContentEntryTrack& t) { t.setBeatportId(W("other")); }},
        {"subgenre", [](ContentEntryTrack& t) { t.setSubgenre(W("other")); }},
        {"colour", [](ContentEntryTrack& t) { t.setColor(7); }},
        {"vinyl track", [](ContentEntryTrack& t) { t.setVinylTrack(W("B2")); }},
        {"ISRC", [](ContentEntryTrack& t) { t.setIsrc(W("other")); }},
        {"modified date", [](ContentEntryTrack& t) { t.setModifiedDate(1); }},
        {"modified time", [](ContentEntryTrack& t) { t.setModifiedTime(1); }},
        {"transient BPM", [](ContentEntryTrack& t) { t.setBpmTransientCoherence(1.0f); }},
        {"tag reserve", [](ContentEntryTrack& t) { t.setTagReserve(1); }},
        {"tags in sync", [](ContentEntryTrack& t) { t.setTagsInSync(!t.areTagsInSync()); }},
    };
    for (const auto& [what, change] : ignored) EXPECT_FALSE(differs(change)) << what;

    // One changed value at a time must be enough for a difference, down to the case of a title or
    // of a cue name. The cue changes write straight into the clone's cues and are seen only
    // because the clone owns its list; the hot cue is changed on the second cue, so comparing just
    // the first would fail.
    const std::pair<const char*, Change> compared[] = {
        {"title case", [](ContentEntryTrack& t) { t.setTitle(W("ÜNÏCODE TEXT")); }},
        {"artist", [](ContentEntryTrack& t) { t.setArtist(W("x")); }},
        {"album", [](ContentEntryTrack& t) { t.setAlbum(W("x")); }},
        {"genre", [](ContentEntryTrack& t) { t.setGenre(W("x")); }},
        {"label", [](ContentEntryTrack& t) { t.setLabel(W("x")); }},
        {"comment", [](ContentEntryTrack& t) { t.setComment(W("x")); }},
        {"key lyrics", [](ContentEntryTrack& t) { t.setKeyLyrics(W("x")); }},
        {"comment 2", [](ContentEntryTrack& t) { t.setRating(W("x")); }},
        {"remixer", [](ContentEntryTrack& t) { t.setRemixer(W("x")); }},
        {"producer", [](ContentEntryTrack& t) { t.setProducer(W("x")); }},
        {"cover art", [](ContentEntryTrack& t) { t.setCoverArtId(W("x")); }},
        {"mix", [](ContentEntryTrack& t) { t.setMix(W("x")); }},
        {"catalog", [](ContentEntryTrack& t) { t.setCatalogNumber(W("x")); }},
        {"text 18", [](ContentEntryTrack& t) { t.setAttribute18Text(W("x")); }},
        {"text 19", [](ContentEntryTrack& t) { t.setAttribute19Text(W("x")); }},
        {"last played", [](ContentEntryTrack& t) { t.setLastPlayedPacked(5); }},
        {"number 39", [](ContentEntryTrack& t) { t.setAttribute39(5); }},
        {"import date", [](ContentEntryTrack& t) { t.setImportDatePacked(5); }},
        {"release date", [](ContentEntryTrack& t) { t.setReleaseDatePacked(5); }},
        {"bit rate", [](ContentEntryTrack& t) { t.setBitrate(5); }},
        {"BPM", [](ContentEntryTrack& t) { t.setAttr24Float(5); }},
        {"BPM quality", [](ContentEntryTrack& t) { t.setUnitFloat(0.5f); }},
        {"play time", [](ContentEntryTrack& t) { t.setPlayTime(5); }},
        {"track number", [](ContentEntryTrack& t) { t.setTrackNumber(5); }},
        {"track count", [](ContentEntryTrack& t) { t.setTrackCount(5); }},
        {"perceived", [](ContentEntryTrack& t) { t.setPerceivedDb(-1.0f); }},
        {"peak", [](ContentEntryTrack& t) { t.setPeakDb(-1.0f); }},
        {"analysed", [](ContentEntryTrack& t) { t.setAnalyzedDb(-1.0f); }},
        {"play count", [](ContentEntryTrack& t) { t.setPlayCount(5); }},
        {"ranking", [](ContentEntryTrack& t) { t.setRanking(5); }},
        {"audio id", [](ContentEntryTrack& t) { t.setAudioId(keyOf(99)); }},
        {"key", [](ContentEntryTrack& t) { t.setKey(W("x")); }},
        {"cue count", [](ContentEntryTrack& t) { t.insertCue(cueAt(5.0), false); }},
        {"cue name case", [](ContentEntryTrack& t) { t.getCue(0)->setName(W("CUE")); }},
        {"cue hot cue", [](ContentEntryTrack& t) { t.getCue(1)->setHotcue(7); }},
        {"original id", [](ContentEntryTrack& t) { t.setAttr52Key(keyOf(1)); }},
        {"original title", [](ContentEntryTrack& t) { t.setAttr51Text(W("x")); }},
        {"loop size", [](ContentEntryTrack& t) { t.setAttr49Float(1.0f); }},
        {"loop start", [](ContentEntryTrack& t) { t.setAttr50Float(1.0f); }},
        {"sample type", [](ContentEntryTrack& t) { t.setAttr53State(0); }},
        {"metadata version", [](ContentEntryTrack& t) { t.setMetadataVersion(4); }},
    };
    for (const auto& [what, change] : compared) EXPECT_TRUE(differs(change)) << what;

    // Levels compare as their accessors give them: not analysed is 0.0.
    SmartPtr<ContentEntryTrack> a = track(), b = track();
    // One track has analysed levels of exactly 0.0 and the other has none, which hasPeakDb tells
    // apart but equality does not.
    b->setPeakDb(0.0f);
    b->setPerceivedDb(0.0f);
    EXPECT_TRUE(a->equals(SmartPtr<ContentEntry>(b.get())));
}

// The limit is inclusive, 48 fits and 49 does not. A negative play time counts as unknown, whether
// it is the default -1 or another value such as -100.
TEST_F(ContentEntryTrackTest, LoopSlotTakesTracksOfUpTo48SecondsOrUnknownLength)
{
    const std::pair<int32_t, bool> cases[] = {{-1, true}, {-100, true}, {0, true}, {48, true}, {49, false}, {600, false}};
    SmartPtr<ContentEntryTrack> t = track();
    for (const auto& [seconds, fits] : cases) {
        t->setPlayTime(seconds);
        EXPECT_EQ(t->fitsLoopSlot(), fits) << seconds;
    }
}

TEST_F(ContentEntryTrackTest, InfoValuesArePresentWhenAnyInfoAttributeMeetsItsRule)
{
    using Change = std::function<void(ContentEntryTrack&)>;
    // Each entry sets a single attribute to the smallest value that counts. Where the default is
    // -1, as for play time, ranking, file size, last played time and colour, 0 is already present;
    // the bit rate and play count need at least 1.
    const std::pair<const char*, Change> present[] = {
        {"bit rate", [](ContentEntryTrack& t) { t.setBitrate(1); }},
        {"genre", [](ContentEntryTrack& t) { t.setGenre(W("x")); }},
        {"label", [](ContentEntryTrack& t) { t.setLabel(W("x")); }},
        {"comment", [](ContentEntryTrack& t) { t.setComment(W("x")); }},
        {"key lyrics", [](ContentEntryTrack& t) { t.setKeyLyrics(W("x")); }},
        {"comment 2", [](ContentEntryTrack& t) { t.setRating(W("x")); }},
        {"key", [](ContentEntryTrack& t) { t.setKey(W("x")); }},
        {"remixer", [](ContentEntryTrack& t) { t.setRemixer(W("x")); }},
        {"producer", [](ContentEntryTrack& t) { t.setProducer(W("x")); }},
        {"cover art", [](ContentEntryTrack& t) { t.setCoverArtId(W("x")); }},
        {"mix", [](ContentEntryTrack& t) { t.setMix(W("x")); }},
        {"catalog", [](ContentEntryTrack& t) { t.setCatalogNumber(W("x")); }},
        {"play count", [](ContentEntryTrack& t) { t.setPlayCount(1); }},
        {"play time 0", [](ContentEntryTrack& t) { t.setPlayTime(0); }},
        {"ranking 0", [](ContentEntryTrack& t) { t.setRanking(0); }},
        {"import date", [](ContentEntryTrack& t) { t.setImportDate(1, 1, 2000); }},
        {"last played", [](ContentEntryTrack& t) { t.setLastPlayed(1, 1, 2000); }},
        {"release date", [](ContentEntryTrack& t) { t.setReleaseDate(1, 1, 2000); }},
        {"flags", [](ContentEntryTrack& t) { t.setFlags(ContentEntryTrack::kFlagTagReadPending); }},
        {"file size 0", [](ContentEntryTrack& t) { t.setFileSize(0); }},
        {"last played time 0", [](ContentEntryTrack& t) { t.setLastPlayedTime(0); }},
        {"shop id", [](ContentEntryTrack& t) { t.setBeatportId(W("x")); }},
        {"subgenre", [](ContentEntryTrack& t) { t.setSubgenre(W("x")); }},
        {"vinyl track", [](ContentEntryTrack& t) { t.setVinylTrack(W("x")); }},
        {"ISRC", [](ContentEntryTrack& t) { t.setIsrc(W("x")); }},
        {"colour 0", [](ContentEntryTrack& t) { t.setColor(0); }},
    };
    for (const auto& [what, change] : present) {
        // A new track each time, so that one attribute alone has to make the result true.
        SmartPtr<ContentEntryTrack> t = track();
        change(*t);
        EXPECT_TRUE(t->hasInfoValues()) << what;
    }
    // Values of other elements do not count.
    SmartPtr<ContentEntryTrack> t = track();
    t->setTitle(W("x"));
    t->setArtist(W("x"));
    t->setAlbum(W("x"));
    t->setAttr24Float(120.0f);
    t->setPerceivedDb(-3.0f);
    t->setPlayStateFlags(1);
    t->setEntryFlags(ContentEntryTrack::kEntryPresent);
    t->setAudioId(keyOf(1));
    // -1 is the unset value of the ranking, so setting it explicitly still does not make the
    // ranking present.
    t->setRanking(-1);
    EXPECT_FALSE(t->hasInfoValues());
}

// Locations are held as ids of registered paths. A path with a new id drops the known file size,
// since it belonged to the former file.
TEST_F(ContentEntryTrackTest, LocationIsRegisteredNamesUntitledTracksAndForgetsTheFileSize)
{
    LocationRegistry& registry = LocationRegistry::instance();
    SmartPtr<ContentEntryTrack> t = track();
    // Gives the track a size to forget; with the default of -1 the change and its mark would not
    // be seen.
    t->setFileSize(1000);
    t->clearChangedAttributes();
    const FileName first = path("/home/dj/Music/Daft/One More Time.flac");
    EXPECT_TRUE(t->setLocation(first, String()));
    // Adding a path that is already registered returns its existing id, which makes this a lookup
    // of what setLocation stored.
    EXPECT_EQ(t->getLocationId(), registry.addLocation(first));
    EXPECT_EQ(t->getTitle(), W("One More Time"));
    EXPECT_EQ(t->getFileSize(), -1);
    EXPECT_EQ(marked(*t), (std::set<int32_t>{kAttrLocation, kAttrTitle, kAttrFileSize}));

    // The registered path again: nothing changes, nothing is marked.
    t->clearChangedAttributes();
    t->setFileSize(2000);
    t->clearChangedAttributes();
    // Passes a separate copy of the name, so the path must be recognised by its content.
    EXPECT_TRUE(t->setLocation(FileName(first), String()));
    EXPECT_EQ(t->getFileSize(), 2000);
    EXPECT_TRUE(marked(*t).empty());

    // Another path keeps a title the track has, and takes the volume text.
    const FileName second = path("/media/usb/Daft/One More Time.flac");
    EXPECT_TRUE(t->setLocation(second, W("USB-1234")));
    EXPECT_EQ(t->getLocation(), second);
    EXPECT_EQ(t->getTitle(), W("One More Time"));
    EXPECT_EQ(t->getVolumeId(), W("USB-1234"));
    // No title mark this time, while the size falls from 2000 to -1 and is marked again.
    EXPECT_EQ(marked(*t), (std::set<int32_t>{kAttrLocation, kAttrFileSize}));

    // An unnamed path changes nothing; an empty volume text keeps the track's.
    t->clearChangedAttributes();
    // The call reports success although it does nothing, and the volume text is dropped along with
    // the empty path.
    EXPECT_TRUE(t->setLocation(FileName(), W("OTHER")));
    EXPECT_EQ(t->getLocation(), second);
    EXPECT_EQ(t->getVolumeId(), W("USB-1234"));
    EXPECT_TRUE(t->setLocation(first, String()));
    EXPECT_EQ(t->getVolumeId(), W("USB-1234"));
    EXPECT_EQ(t->getLocation(), first);
}

// The hint is the name a track was created with, separate from its location, and it stays when the
// location is set.
TEST_F(ContentEntryTrackTest, HintFileNameIsTheCreationNameAndTravelsWithTheLocation)
{
    LocationRegistry& registry = LocationRegistry::instance();
    const FileName collectionFile = path("/home/dj/Sorvane/collection.kxl");
    SmartPtr<ContentEntryTrack> first = track(collectionFile);
    // Taken after the first track exists, so its name is already counted and ten more tracks must
    // add nothing.
    const uint32_t size = registry.size();
    // Every track read from one file keeps that name; it is held once.
    std::vector<SmartPtr<ContentEntryTrack>> more;
    for (int n = 0; n < 10; ++n) more.push_back(track(collectionFile));
    EXPECT_EQ(registry.size(), size);
    EXPECT_EQ(more.back()->getHintFileName(), collectionFile);
    EXPECT_TRUE(track()->getHintFileName().isEmpty());

    // The hint is not the location, and is copied only with attribute 5.
    first->setLocation(path("/home/dj/Music/a.mp3"), String());
    EXPECT_EQ(first->getHintFileName(), collectionFile);
    SmartPtr<ContentEntryTrack> target = track(path("/elsewhere/b.mp3"));
    // Leaves only the title marked, so the first copy must keep the target's own hint.
    first->clearChangedAttributes();
    first->setTitle(W("Only the title"));
    ASSERT_TRUE(first->copyTo(SmartPtr<ContentEntry>(target.get()), true));
    EXPECT_EQ(target->getHintFileName(), path("/elsewhere/b.mp3"));
    // Marks the location without changing it, which is enough for the next copy to take the hint
    // along.
    first->markAttributeChanged(kAttrLocation);
    ASSERT_TRUE(first->copyTo(SmartPtr<ContentEntry>(target.get()), true));
    EXPECT_EQ(target->getHintFileName(), collectionFile);
    target->setHintFileName(path("/media/usb/"));
    EXPECT_EQ(target->getHintFileName().fullPath(), W("/media/usb/"));
}

// The text names the flags in a fixed order and ends with the gain. Without an audio id it is
// "no", whatever the flags say.
TEST_F(ContentEntryTrackTest, AnalysisStatusTextFollowsTheFlagsAndTheLevel)
{
    SmartPtr<ContentEntryTrack> t = track();
    t->setFlags(ContentEntryTrack::kFlagStripe);
    EXPECT_EQ(t->getAnalysisStatusText(), W("no")); // no audio id
    t->setAudioId(keyOf(3));
    t->setPerceivedDb(-3.25f);
    // -3.25 has an exact binary form and lies midway between -3.2 and -3.3; with one decimal it is
    // expected to round to the even digit, -3.2.
    EXPECT_EQ(t->analysisStatusText(), W("Stripe, Gain (-3.2 dB)"));
    t->changeFlags(ContentEntryTrack::kFlagTransients, true);
    EXPECT_EQ(t->analysisStatusText(), W("Stripe, Transients, Gain (-3.2 dB)"));
    t->changeFlags(ContentEntryTrack::kFlagStripe, false);
    EXPECT_EQ(t->analysisStatusText(), W("Transients, Gain (-3.2 dB)"));
    t->setPerceivedDb(12.04f);
    // A positive level carries a plus sign, and 12.04 is rounded to +12.0.
    EXPECT_EQ(t->getAnalysisStatusText(), W("Transients, Gain (+12.0 dB)"));
    // Needs both flags together, and the stripe flag was cleared above.
    EXPECT_FALSE(t->hasStripeAndTransients());
    t->changeFlags(ContentEntryTrack::kFlagStripe, true);
    EXPECT_TRUE(t->hasStripeAndTransients());
}

// The mask says which bits to touch and the boolean whether to set or clear them; other bits of
// the word stay as they are.
TEST_F(ContentEntryTrackTest, FlagWordsSetAndClearByMask)
{
    SmartPtr<ContentEntryTrack> t = track();
    t->changeFlags(ContentEntryTrack::kFlagTagReadPending | ContentEntryTrack::kFlagStripe, true);
    EXPECT_EQ(t->getFlags(), 0x5u);
    t->clearChangedAttributes();
    // The bit is already set, so the word stays 0x5 and no mark is made.
    t->changeFlags(ContentEntryTrack::kFlagStripe, true);
    EXPECT_FALSE(t->isAttributeChanged(kAttrFlags));
    t->changeFlags(ContentEntryTrack::kFlagTagReadPending, false);
    EXPECT_EQ(t->getFlags(), 0x4u);
    EXPECT_TRUE(t->isAttributeChanged(kAttrFlags));

    t->changePlayStateFlags(0x3, true);
    t->changePlayStateFlags(0x1, false);
    // Setting 0x3 and then clearing 0x1 leaves 0x2.
    EXPECT_EQ(t->getPlayStateFlags(), 0x2u);

    t->setPresent(true);
    // setEntryFlags replaces the whole word, so the present bit has to be carried over by hand.
    t->setEntryFlags(t->getEntryFlags() | ContentEntryTrack::kEntryVerified);
    EXPECT_TRUE(t->isVerified());
    t->clearChangedAttributes();
    EXPECT_TRUE(t->clearVerified());
    EXPECT_FALSE(t->isVerified());
    EXPECT_TRUE(t->isPresent());
    EXPECT_TRUE(t->isAttributeChanged(kAttrEntryFlags));
    t->setPresent(false);
    EXPECT_FALSE(t->isPresent());
}

// The state starts at -1, which is neither zero nor one and counts as not set.
TEST_F(ContentEntryTrackTest, SampleAndLoopAccessors)
{
    SmartPtr<ContentEntryTrack> t = track();
    EXPECT_FALSE(t->isStateNonNegative());
    t->setAttr53State(0);
    EXPECT_TRUE(t->isStateNonNegative());
    EXPECT_TRUE(t->isStateZero());
    EXPECT_FALSE(t->isStateOne());
    t->setAttr53State(1);
    EXPECT_TRUE(t->isStateOne());
    t->setAttr49Float(0.0f);
    EXPECT_FALSE(t->hasAttr49()); // a size must be above 0
    t->setAttr50Float(0.0f);
    EXPECT_TRUE(t->hasAttr50()); // a start may be 0
    t->setAttr24Float(0.0f);
    EXPECT_FALSE(t->hasBpm());
    t->setBpmTransientCoherence(1.0f);
    EXPECT_TRUE(t->hasBpmTransientCoherence());
}

TEST(ContentEntryTrackClass, TagLockLivesFromInitToExit)
{
    // Asserts that no earlier code in the process has left the class initialised, as the checks on
    // creation below would mean nothing otherwise.
    ASSERT_EQ(ContentEntryTrack::tagLock(), nullptr);
    ContentEntryTrack::initClass();
    Hcy::GP::CriticalSection* lock = ContentEntryTrack::tagLock();
    ASSERT_NE(lock, nullptr);
    // A second call keeps the lock that is there; replacing it would leave holders of the first
    // pointer with a lock nobody else uses.
    ContentEntryTrack::initClass();
    EXPECT_EQ(ContentEntryTrack::tagLock(), lock);
    {
        // The inner scope releases the lock before exitClass takes it away; a guard that lived
        // longer would unlock through a pointer no longer valid.
        Hcy::GP::CriticalSectionGuard hold(lock);
        EXPECT_TRUE(lock->isInitialised());
    }
    // One exit is enough after two inits, so the calls are not counted. The last exit, with no
    // lock left, must pass without effect.
    ContentEntryTrack::exitClass();
    EXPECT_EQ(ContentEntryTrack::tagLock(), nullptr);
    ContentEntryTrack::exitClass();
}

} // namespace
