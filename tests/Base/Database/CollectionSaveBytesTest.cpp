// The bytes of a saved collection file stay the bytes the file has always
// had: a generated collection (every track attribute kind, texts that need
// escaping or cleaning, non-ASCII and surrogate pairs, cues, playlists in
// folders and a history with its play records) is saved through the locked
// file operation and compared byte for byte with the file committed beside
// this test (in data/). The writer may be made faster; the file it writes may not move.
//
// To write the committed file anew (only for a deliberate change of the file
// format), run with SORVANE_WRITE_COLLECTION_FIXTURE=1.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "Base/Database/ContentCollection.h"
#include "Base/Database/ContentEntryTrackCue.h"
#include "Base/Database/ContentList.h"
#include "Base/Database/ContentListHistory.h"
#include "Base/Utils/ByteKey256.h"
#include "tests/Base/Database/KxlTestSupport.h"

namespace {

using namespace KxlTest;
namespace fs = std::filesystem;

const fs::path kFixture = fs::path(__FILE__).parent_path() / "data" / "CollectionSaveBytes.kxl";

uint32_t mix(uint32_t x)
{
    x ^= x >> 16;
    x *= 0x7feb352dU;
    x ^= x >> 15;
    x *= 0x846ca68bU;
    x ^= x >> 16;
    return x;
}

// Texts a writer must escape, clean or encode: markup characters, control
// characters, units that are no XML characters, a lone surrogate of each
// half, a valid pair, two- and three-byte UTF-8.
String awkwardText(uint32_t n)
{
    static const char16_t* const kPieces[] = {
        u"Tom & Jerry", u"<b>bold</b>", u"say \"hi\"", u"it's > that", u"tab\there", u"line\nfeed\r",
        u"bell\x07" u"beep", u"\xFFFE" u"nochar", u"lone \xD800" u"high", u"lone \xDC00" u"low",
        u"pair \xD83C\xDFB5" u" note", u"Caf\x00E9 Bj\x00F6rk", u"\x6771\x4EAC", u"end\xD800"};
    return String(kPieces[n % std::size(kPieces)]) + String(u" ") + W(std::to_string(n));
}

void fill(ContentEntryTrack& t, uint32_t n)
{
    const uint32_t h = mix(n + 17);
    t.setTitle(n % 5 == 0 ? awkwardText(n) : W("Title " + std::to_string(n)));
    t.setArtist(W("Artist " + std::to_string(h % 40)));
    if (n % 2 == 0) t.setAlbum(W("Album " + std::to_string(n / 4)));
    t.setGenre(W(n % 7 == 0 ? "Drum & Bass" : "House"));
    if (n % 3 == 0) t.setLabel(W("Label <" + std::to_string(h % 9) + ">"));
    if (n % 4 == 0) t.setComment(awkwardText(h));
    if (n % 6 == 0) t.setKeyLyrics(u"la la");
    if (n % 9 == 0) t.setRating(u"\x2605\x2605");
    if (n % 5 == 1) t.setRemixer(W("Remixer " + std::to_string(n)));
    if (n % 8 == 0) t.setProducer(u"Producer");
    if (n % 3 == 1) t.setMix(u"Extended Mix");
    t.setCatalogNumber(W("CAT" + std::to_string(n)));
    if (n % 2 == 1) t.setKey(u"8A");
    if (n % 11 == 0) t.setCoverArtId(W("ab\\cd\\" + std::to_string(n)));
    t.setBitrate(n % 10 == 0 ? 192000 : 320000);
    t.setPlayTime(int32_t(150 + h % 400));
    if (n % 3 == 2) t.setPlayCount(int32_t(n % 13));
    t.setRanking(int32_t(h % 6) * 51);
    t.setTrackNumber(int32_t(n % 12 + 1));
    if (n % 2 == 0) t.setTrackCount(12);
    t.setImportDatePacked(int32_t(1 + 256 * (1 + n % 12) + 65536 * (2000 + n % 25)));
    if (n % 4 == 1) t.setLastPlayedPacked(int32_t(2 + 256 * 3 + 65536 * 2024));
    if (n % 5 == 2) t.setReleaseDatePacked(int32_t(28 + 256 * 2 + 65536 * 1999));
    if (n % 7 == 3) t.setFlags(uint32_t(n % 31));
    t.setFileSize(int64_t(4000000) + int64_t(h % 9000000) + (n % 13 == 0 ? int64_t(1) << 33 : 0));
    if (n % 6 == 5) t.setLastPlayedTime(int32_t(h % 86400));
    if (n % 10 == 4) t.setBeatportId(W(std::to_string(h)));
    if (n % 10 == 5) t.setSubgenre(u"Deep");
    if (n % 4 == 2) t.setColor(int32_t(n % 8));
    if (n % 15 == 0) t.setVinylTrack(u"A1");
    if (n % 16 == 0) t.setIsrc(u"GBAYE0000351");
    // Tempo and loudness: whole numbers, fractions, tiny and huge values.
    static const float kBpms[] = {128.0f, 127.5f, 90.1f, 174.0f, 99.99999f, 1234567.0f};
    t.setAttr24Float(kBpms[n % std::size(kBpms)]);
    if (n % 3 == 0) t.setBpmTransientCoherence(float(h % 1000) / 7.0f);
    if (n % 5 == 3) t.setPeakDb(-float(h % 100) / 9.0f);
    if (n % 5 == 3) t.setPerceivedDb(float(h % 50) / 3.0f - 8.0f);
    if (n % 10 == 8) t.setAnalyzedDb(0.0001f * float(h % 7));
    if (n % 9 == 4) {
        t.setAttr51Text(u"Original");
        ByteKey256 key;
        for (uint32_t i = 0; i < ByteKey256::kSize; ++i) key.setByte(i, uint8_t(mix(n * 31 + i)));
        t.setAttr52Key(key);
        t.setAttr49Float(8.0f);
        t.setAttr50Float(0.25f);
        t.setAttr53State(int32_t(n % 3));
    }
    t.setModifiedDate(int32_t(1 + 256 * 5 + 65536 * 2026));
    if (n % 2 == 0) t.setModifiedTime(int32_t(h % 86400));
    ByteKey256 id;
    for (uint32_t i = 0; i < ByteKey256::kSize; ++i) id.setByte(i, uint8_t(mix(n + i)));
    if (n % 7 != 6) t.setAudioId(id);

    std::vector<ContentEntryTrackCue> cues;
    ContentEntryTrackCue grid, hot, loop;
    grid.setName(u"AutoGrid");
    grid.setType(ContentEntryTrackCue::TypeGrid);
    grid.setStart(31.5 + n);
    cues.push_back(grid);
    if (n % 2 == 0) {
        hot.setName(n % 4 == 0 ? awkwardText(n) : String(u"Drop"));
        hot.setStart(62000.25 + double(h % 100000) / 3.0);
        hot.setHotcue(int32_t(n % 8));
        cues.push_back(hot);
    }
    if (n % 3 == 0) {
        loop.setName(u"Break loop");
        loop.setType(ContentEntryTrackCue::TypeLoop);
        loop.setStart(93500.0 + n);
        loop.setLength(60000.0 / 127.0 * 8.0);
        loop.setHotcue(1);
        cues.push_back(loop);
    }
    t.setCues(cues);
}

class CollectionSaveBytesTest : public KxlFixture {};

TEST_F(CollectionSaveBytesTest, AGeneratedCollectionSavesTheBytesItAlwaysHad)
{
    SmartPtr<ContentCollectionMgr> manager = newManager();
    constexpr uint32_t kTracks = 240;
    for (uint32_t n = 0; n < kTracks; ++n) {
        // Folders with markup, non-ASCII and spaces in their names.
        const std::string folder = n % 4 == 0   ? "/music/R&B <best>/"
                                   : n % 4 == 1 ? "/music/Caf\xC3\xA9 \xE6\x9D\xB1/"
                                   : n % 4 == 2 ? "/music/a b/c d/"
                                                : "/m/";
        store(manager, folder + "track " + std::to_string(n) + (n % 2 ? ".mp3" : ".flac"),
              [&](ContentEntryTrack& t) { fill(t, n); });
    }
    ASSERT_EQ(manager->getCollection()->size(), kTracks);

    const std::vector<SmartPtr<ContentEntry>> entries = manager->getCollection()->entriesInOrder();
    uint32_t pick = 5;
    for (int32_t f = 0; f < 3; ++f) {
        for (int32_t l = 0; l < 3; ++l) {
            const String path = W("Crate " + std::to_string(f) + (f == 1 ? " & \"more\"" : "") + "\\List " +
                                  std::to_string(l));
            SmartPtr<ContentList> list = manager->createList(ContentListTypePlain, path, false, String());
            ASSERT_TRUE(list);
            for (int32_t r = 0; r < 25; ++r) {
                pick = mix(pick);
                list->insertEntry(entries[pick % entries.size()], -1, false, false, nullptr, 0);
            }
        }
    }
    SmartPtr<ContentList> history = manager->createList(ContentListTypeHistory, u"HISTORY", false, String());
    ASSERT_TRUE(history);
    auto* records = static_cast<ContentListHistory*>(history.get());
    for (int32_t r = 0; r < 60; ++r) {
        pick = mix(pick);
        history->insertEntry(entries[pick % entries.size()], -1, false, false, nullptr, 0);
        records->setPlayRecord(r, float(r * 97 % 86400) + 0.5f, uint32_t(1 + 256 * (1 + r % 12) + 65536 * 2024),
                               float(120 + r % 300) + 0.25f, r % 4, uint8_t(r % 2));
    }

    const FileName out = file("saved.kxl");
    ASSERT_EQ(manager->loadOrStoreFileLocked(out, true, false, false, nullptr), 0);
    const std::string written = contents("saved.kxl");
    ASSERT_GT(written.size(), 100000u);

    if (const char* again = std::getenv("SORVANE_WRITE_COLLECTION_FIXTURE"); again && *again == '1') {
        std::ofstream(kFixture, std::ios::binary) << written;
        GTEST_SKIP() << "wrote " << kFixture;
    }
    std::ifstream in(kFixture, std::ios::binary);
    ASSERT_TRUE(in) << "no fixture at " << kFixture;
    const std::string expected{std::istreambuf_iterator<char>(in), {}};
    ASSERT_EQ(written.size(), expected.size());
    size_t first = 0;
    while (first < written.size() && written[first] == expected[first]) ++first;
    EXPECT_EQ(first, written.size()) << "the first difference, at byte " << first << ":\n  written:  "
                                     << written.substr(first > 80 ? first - 80 : 0, 200) << "\n  expected: "
                                     << expected.substr(first > 80 ? first - 80 : 0, 200);

    // The same collection saved again is the same file (nothing the first
    // save kept changes the second).
    ASSERT_EQ(manager->loadOrStoreFileLocked(out, true, false, false, nullptr), 0);
    EXPECT_TRUE(contents("saved.kxl") == expected);
}

} // namespace
