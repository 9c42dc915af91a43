/*
 * Checks how tags read from a file are merged into a track of the collection, and the two small
 * tag helpers for comparing texts and sizing padding. Most merge tests go through merged(), which
 * builds a target and a source at the same path, lets the test fill both, merges them and returns
 * the target for inspection. The last test calls mergeTrackInfo itself, because it is about which
 * of two candidates becomes the target. Fields follow different rules on empty, zero or already
 * known values, and the cases here pin them one by one.
 */
#include "Base/Database/TrackInfoMerge.h"

#include <functional>

#include "tests/Base/Database/CollectionTestSupport.h"

using namespace CollectionTest;

namespace {

class TrackInfoMergeTest : public CollectionFixture {
protected:
    // Each call makes a separate track at the same path, so target and source differ only in what
    // the test sets on them.
    SmartPtr<ContentEntryTrack> fresh() { return makeTrack(&engine, path("/music/a.wav")); }
    // Merges `source` into a target built by `target` and returns the target.
    SmartPtr<ContentEntryTrack> merged(const std::function<void(ContentEntryTrack&)>& target,
                                       const std::function<void(ContentEntryTrack&)>& source)
    {
        SmartPtr<ContentEntryTrack> t = fresh(), s = fresh();
        target(*t);
        source(*s);
        // Marks left by the set-up are dropped here, so getChangedMask() afterwards shows what the
        // merge alone has changed.
        t->clearChangedAttributes();
        SmartPtr<ContentEntryTrack> copy = mergeTrackInfo(t, nullptr, s, false);
        EXPECT_TRUE(copy);
        // The merge changes the target in place and returns a different object, so a caller must
        // not take the result for the target.
        EXPECT_NE(copy.get(), t.get());
        return t;
    }
};

TEST(TagTextTest, FileTextsOf8BitTagsEqualTheLowBytesOfTheCollectionsText)
{
    // The comparison works in one direction: the collection's units may be cut to their low byte,
    // the file's may not. U+0141 has the low byte 0x41, which is "A", so U+0141 followed by "ad"
    // in the collection equals "Aad" in the file, while "A" in the collection does not equal
    // U+0141 in the file. Differing lengths are never equal here.
    struct Case {
        const char16_t* collection;
        const char16_t* file;
        bool equal;
    } cases[] = {
        {u"Same", u"Same", true},
        {u"\u0141ad", u"Aad", true},          // the 8-bit tag lost the stroke
        {u"\u0410", u"\u0411", false},         // two Cyrillic letters
        {u"\u0100abc", u"\u0100xyz", false},   // a first unit whose low byte is 0 ends nothing
        {u"\u4E00\u4E01", u"\u4E00\u4E02", false},
        {u"A", u"\u0141", false},             // the file corrects the collection
        {u"abc", u"abcd", false},
        {u"", u"", true},
        {u"Caf\u00E9", u"Cafe", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(textsEqualForTags(c.collection, c.file), c.equal) << toUtf8(String(c.collection)) << " / "
                                                                      << toUtf8(String(c.file));
}

TEST(TagTextTest, PaddingIsTheReserveLeftOr512)
{
    // An exact fit gives -1 and not 0, so it can be told from a padding size. Otherwise the rest
    // is used: 1000 - 400 = 600. A reserve that is too small (100 for 400) falls back to 512, and
    // with the flag false the sizes do not count.
    EXPECT_EQ(tagPaddingSize(true, 1000, 1000), -1);
    EXPECT_EQ(tagPaddingSize(true, 1000, 400), 600);
    EXPECT_EQ(tagPaddingSize(false, 0, 0), 512);
    EXPECT_EQ(tagPaddingSize(true, 100, 400), 512);
    EXPECT_EQ(tagPaddingSize(false, 1000, 400), 512);
}

TEST_F(TrackInfoMergeTest, TextsAreTakenOnlyWhenTheFileSaysSomethingNew)
{
    using Setter = void (ContentEntryTrack::*)(const String&);
    using Getter = const String& (ContentEntryTrack::*)() const;
    // Pairs of setter and getter send each of these texts through the same four cases below; a
    // further text that follows the same rule needs only a new row.
    const std::pair<Setter, Getter> texts[] = {
        {&ContentEntryTrack::setTitle, &ContentEntryTrack::getTitle},
        {&ContentEntryTrack::setArtist, &ContentEntryTrack::getArtist},
        {&ContentEntryTrack::setAttribute19Text, &ContentEntryTrack::getAttribute19Text},
        {&ContentEntryTrack::setAlbum, &ContentEntryTrack::getAlbum},
        {&ContentEntryTrack::setLabel, &ContentEntryTrack::getLabel},
        {&ContentEntryTrack::setProducer, &ContentEntryTrack::getProducer},
        {&ContentEntryTrack::setRating, &ContentEntryTrack::getRating},
        {&ContentEntryTrack::setComment, &ContentEntryTrack::getComment},
        {&ContentEntryTrack::setGenre, &ContentEntryTrack::getGenre},
        {&ContentEntryTrack::setSubgenre, &ContentEntryTrack::getSubgenre},
        {&ContentEntryTrack::setKeyLyrics, &ContentEntryTrack::getKeyLyrics},
        {&ContentEntryTrack::setRemixer, &ContentEntryTrack::getRemixer},
        {&ContentEntryTrack::setMix, &ContentEntryTrack::getMix},
        {&ContentEntryTrack::setCatalogNumber, &ContentEntryTrack::getCatalogNumber},
        {&ContentEntryTrack::setAttribute18Text, &ContentEntryTrack::getAttribute18Text},
        {&ContentEntryTrack::setCoverArtId, &ContentEntryTrack::getCoverArtId},
    };
    for (const auto& pair : texts) {
        // Plain names: clang 14 does not let a lambda capture a structured
        // binding (C++20 does).
        const auto set = pair.first;
        const auto get = pair.second;
        // Empty in the file: kept.
        auto t = merged([&](ContentEntryTrack& x) { (x.*set)(u"Known"); }, [](ContentEntryTrack&) {});
        EXPECT_EQ(((*t).*get)(), W("Known"));
        // The same text as an 8-bit tag holds it: kept, nothing marked.
        t = merged([&](ContentEntryTrack& x) { (x.*set)(u"\u0141odz"); },
                   [&](ContentEntryTrack& x) { (x.*set)(u"Aodz"); });
        EXPECT_EQ(((*t).*get)(), String(u"\u0141odz"));
        // An empty mask shows that the merge did not write the text at all: the low byte of U+0141
        // is "A", so the file's "Aodz" brings nothing new.
        EXPECT_EQ(t->getChangedMask(), 0u);
        // A wide text that differs: taken.
        t = merged([&](ContentEntryTrack& x) { (x.*set)(u"\u0410"); },
                   [&](ContentEntryTrack& x) { (x.*set)(u"\u0411"); });
        EXPECT_EQ(((*t).*get)(), String(u"\u0411"));
        // Nothing in the collection: taken.
        t = merged([](ContentEntryTrack&) {}, [&](ContentEntryTrack& x) { (x.*set)(u"New"); });
        EXPECT_EQ(((*t).*get)(), W("New"));
    }
    // The key is tried with two plain values only: they differ, so the file's wins.
    auto t = merged([](ContentEntryTrack& x) { x.setKey(u"Am"); }, [](ContentEntryTrack& x) { x.setKey(u"Cm"); });
    EXPECT_EQ(t->getKey(), W("Cm"));
}

TEST_F(TrackInfoMergeTest, BpmIsReplacedOnlyByADifferentWholeTempoAndNeverWhenLocked)
{
    // Tempos are compared as whole numbers: 128.4 and 127.6 both round to 128, so the target keeps
    // its value and its quality of 0.5. 126.4 rounds to 126, so it replaces 128 and the quality
    // becomes 1. The lock protects only a tempo that is there: a target of 0 is filled even when
    // locked. A source of 0 replaces nothing.
    struct Case {
        float target, source;
        bool locked;
        float bpm, quality;
    } cases[] = {
        {128.4f, 127.6f, false, 128.4f, 0.5f},
        {128.0f, 126.4f, false, 126.4f, 1.0f},
        {128.0f, 126.4f, true, 128.0f, 0.5f},
        {0.0f, 126.4f, true, 126.4f, 1.0f},
        {128.0f, 0.0f, false, 128.0f, 0.5f},
    };
    for (const Case& c : cases) {
        auto t = merged(
            [&](ContentEntryTrack& x) {
                x.setAttr24Float(c.target);
                if (c.locked) x.setBpmLocked(true);
                // This is the value getBpmQuality() reads back. Starting from 0.5 shows whether
                // the merge touched it, since a tempo that is taken sets it to 1.
                x.setUnitFloat(0.5f);
            },
            [&](ContentEntryTrack& x) { x.setAttr24Float(c.source); });
        EXPECT_EQ(t->getBpm(), c.bpm) << c.target << " / " << c.source;
        EXPECT_EQ(t->getBpmQuality(), c.quality) << c.target << " / " << c.source;
    }
}

TEST_F(TrackInfoMergeTest, NumbersDatesAndLevelsFollowTheirRules)
{
    auto t = merged(
        [](ContentEntryTrack& x) {
            x.setImportDate(1, 2, 2010);
            x.setTrackNumber(4);
            x.setTrackCount(10);
            x.setRanking(100);
            x.setPlayCount(3);
            x.setBitrate(320000);
            x.setPlayTime(200);
            x.setPeakDb(-1.0f);
        },
        [](ContentEntryTrack& x) {
            // The source offers a different import date, and several zeros, to show which fields
            // take a zero as "unknown" and which as a value.
            x.setImportDate(5, 6, 2020);
            x.setReleaseDate(7, 8, 1999);
            x.setLastPlayed(9, 10, 2021);
            x.setTrackNumber(0);
            x.setTrackCount(12);
            x.setRanking(0);
            x.setPlayCount(0);
            x.setBitrate(0);
            x.setPlayTime(0);
            x.setPerceivedDb(-6.5f);
        });
    int32_t d, m, y;
    t->getImportDate(d, m, y);
    EXPECT_EQ(std::make_tuple(d, m, y), std::make_tuple(1, 2, 2010)); // never replaced
    t->getReleaseDate(d, m, y);
    EXPECT_EQ(std::make_tuple(d, m, y), std::make_tuple(7, 8, 1999));
    t->getLastPlayed(d, m, y);
    EXPECT_EQ(std::make_tuple(d, m, y), std::make_tuple(9, 10, 2021));
    // Zero in the file leaves the track number (4), play count (3) and bitrate (320000) alone, but
    // it does replace the ranking (100) and the play time (200). Treating all numbers alike would
    // break one group or the other.
    EXPECT_EQ(t->getTrackNumber(), 4);
    EXPECT_EQ(t->getTrackCount(), 12);
    EXPECT_EQ(t->getRanking(), 0);
    EXPECT_EQ(t->getPlayCount(), 3);
    EXPECT_EQ(t->getBitrate(), 320000);
    EXPECT_EQ(t->getPlayTime(), 0);
    EXPECT_EQ(t->getPerceivedDb(), -6.5f);
    EXPECT_EQ(t->getPeakDb(), -1.0f); // not analysed in the file: kept

    // An empty import date is filled.
    t = merged([](ContentEntryTrack&) {}, [](ContentEntryTrack& x) { x.setImportDate(5, 6, 2020); });
    t->getImportDate(d, m, y);
    EXPECT_EQ(std::make_tuple(d, m, y), std::make_tuple(5, 6, 2020));
}

TEST_F(TrackInfoMergeTest, TargetIsChosenByTheSecondCandidatesMetadataVersion)
{
    SmartPtr<ContentEntryTrack> first = fresh(), second = fresh(), source = fresh();
    source->setTitle(W("From File"));
    source->setCoverArtId(W("1\\new"));
    first->setCoverArtId(W("1\\old"));
    // With the last argument true, version 5 on the second candidate makes the first one the
    // target; version 4, set further down, makes it the second.
    second->setMetadataVersion(5);
    SmartPtr<ContentEntryTrack> copy = mergeTrackInfo(first, second, source, true);
    ASSERT_TRUE(copy);
    EXPECT_EQ(first->getTitle(), W("From File"));
    // Preferring by version, a cover-art id the target has is kept.
    EXPECT_EQ(first->getCoverArtId(), W("1\\old"));
    EXPECT_EQ(copy->getTitle(), W("From File"));
    // The candidate that was not chosen stays untouched.
    EXPECT_TRUE(second->getTitle().empty());

    second->setMetadataVersion(4);
    // The first merge filled this title; emptying it lets the check below prove that the second
    // merge left this track alone.
    first->setTitle(String());
    mergeTrackInfo(first, second, source, true);
    EXPECT_EQ(second->getTitle(), W("From File"));
    // This candidate had no cover-art id yet, so the source's is taken even when preferring by
    // version.
    EXPECT_EQ(second->getCoverArtId(), W("1\\new"));
    EXPECT_TRUE(first->getTitle().empty());

    // Without preferring: the first candidate, and the cover art as any text.
    mergeTrackInfo(first, second, source, false);
    // The second candidate still has version 4, yet the first is the target now, and its old
    // cover-art id is replaced.
    EXPECT_EQ(first->getCoverArtId(), W("1\\new"));
    // Without preferring, a null first candidate gives a null result; the valid second one does
    // not step in.
    EXPECT_FALSE(mergeTrackInfo(nullptr, second, source, false));
}

} // namespace
