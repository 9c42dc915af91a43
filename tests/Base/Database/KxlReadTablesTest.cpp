// A collection file's read fills the search and sort tables in one pass
// over every track after the tracks are in (on helper threads, in runs per
// table). These tests hold that pass to the tables one-by-one stores give.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "Base/Database/CollectionTableSet.h"
#include "Base/Database/ContentCollection.h"
#include "Base/Database/ContentEntry.h"
#include "tests/Base/Database/KxlTestSupport.h"

using namespace KxlTest;

namespace {

uint32_t nextRandom(uint32_t& state)
{
    state = state * 1664525u + 1013904223u;
    return state >> 8;
}

// Texts from a small vocabulary (so that values repeat across tracks), some
// differing only in case (one value to the tables, first spelling kept), some
// empty.
String pick(uint32_t& state, const char* stem, uint32_t spread)
{
    const uint32_t n = nextRandom(state) % (spread + 2);
    if (n == spread) return String();
    if (n == spread + 1) return W(std::string(stem) + " " + std::to_string(nextRandom(state) % 3) + " UPPER");
    return W(std::string(stem) + " " + std::to_string(n) + (n % 5 == 0 ? " upper" : ""));
}

std::vector<uint32_t> idsOf(const SmartPtr<ContentCollectionMgr>& manager)
{
    std::vector<uint32_t> ids;
    for (const SmartPtr<ContentEntry>& entry : manager->getCollection()->entriesInOrder())
        ids.push_back(entry->getLocationId());
    return ids;
}

} // namespace

class KxlReadTables : public KxlFixture {};

// 2,600 tracks of random values, written and read back: every indexed table
// of the read answers each track's value, value count and sort order exactly
// as the tables of the same tracks stored one at a time in the same order,
// and the read collection writes the same file again byte for byte.
TEST_F(KxlReadTables, AReadIndexesEveryTableAsStoresOneByOneDo)
{
    constexpr int32_t kTracks = 2600;
    SmartPtr<ContentCollectionMgr> source = newManager();
    uint32_t state = 4242;
    for (int32_t n = 0; n < kTracks; ++n) {
        store(source, "/music/random/track " + std::to_string(n) + ".mp3", [&](ContentEntryTrack& t) {
            t.setTitle(W("Title " + std::to_string(n)));
            t.setArtist(pick(state, "Artist", 60));
            t.setAlbum(pick(state, "Album", 200));
            t.setGenre(pick(state, "Genre", 12));
            t.setLabel(pick(state, "Label", 40));
            t.setComment(pick(state, "Comment", 1000));
            t.setRemixer(pick(state, "Remixer", 8));
            t.setMix(pick(state, "Mix", 4));
            t.setKey(pick(state, "Key", 24));
            t.setCatalogNumber(pick(state, "CAT", 3000));
            t.setBitrate(int32_t(nextRandom(state) % 4) * 64000);
            t.setPlayCount(int32_t(nextRandom(state) % 7));
            t.setRanking(int32_t(nextRandom(state) % 6) * 51);
            t.setTrackNumber(int32_t(nextRandom(state) % 20));
            t.setPlayTime(int32_t(nextRandom(state) % 600));
            t.setAttr24Float(float(nextRandom(state) % 800) / 4.0f);
            t.setImportDate(1 + int32_t(nextRandom(state) % 28), 1 + int32_t(nextRandom(state) % 12), 2020);
            t.setFlags(nextRandom(state) % 2 ? 0u : 0x6u);
        });
    }
    const std::string written = write(source, "random.kxl");

    SmartPtr<ContentCollectionMgr> read = newManager();
    ASSERT_EQ(KxlFixture::read(read, file("random.kxl")), "");
    ASSERT_EQ(read->getCollection()->size(), size_t(kTracks));
    EXPECT_EQ(write(read, "again.kxl"), written);

    // The same tracks, in the order the read stored them, one commit each.
    SmartPtr<ContentCollectionMgr> single = newManager();
    single->setFileOperationActive(true);
    for (const SmartPtr<ContentEntry>& entry : read->getCollection()->entriesInOrder())
        ASSERT_TRUE(single->commitChange(entry->clone(), 0));
    single->setFileOperationActive(false);

    const std::vector<uint32_t> ids = idsOf(read);
    ASSERT_EQ(ids, idsOf(single));
    std::vector<uint32_t> rows(ids.size());
    for (uint32_t i = 0; i < rows.size(); ++i) rows[i] = i;
    CollectionTableSet& got = read->getCollection()->tables();
    CollectionTableSet& want = single->getCollection()->tables();
    for (int32_t k = 0; k < CollectionTableSet::kFirstDateTime; ++k) {
        const CollectionIndexedTable a = got.indexedTable(k), b = want.indexedTable(k);
        ASSERT_EQ(a.kind(), b.kind()) << "table " << k;
        EXPECT_EQ(a.countValues(), b.countValues()) << "table " << k;
        const auto compare = [&](auto* x, auto* y) {
            for (uint32_t id : ids) ASSERT_EQ(x->get(id), y->get(id)) << "table " << k << ", id " << id;
            std::vector<uint32_t> byX = rows, byY = rows;
            x->sortPositions(ids, byX, true);
            y->sortPositions(ids, byY, true);
            EXPECT_EQ(byX, byY) << "table " << k;
        };
        if (a.text()) {
            compare(a.text(), b.text());
            std::map<String, int32_t> countsA, countsB;
            a.text()->collectValueCounts(countsA);
            b.text()->collectValueCounts(countsB);
            EXPECT_EQ(countsA, countsB) << "table " << k;
        } else if (a.integer()) {
            compare(a.integer(), b.integer());
        } else if (a.floating()) {
            compare(a.floating(), b.floating());
        } else if (a.boolean()) {
            compare(a.boolean(), b.boolean());
        }
    }
    // The titles (table 1) and paths (table 21) are viewed where the tracks
    // and the location registry keep them: the read's pass copies none into
    // its tables, as one store at a time copies none.
    for (const int32_t k : {1, 21}) {
        ASSERT_NE(got.indexedTable(k).text(), nullptr) << "table " << k;
        EXPECT_TRUE(got.indexedTable(k).text()->isBorrowing()) << "table " << k;
        EXPECT_EQ(got.indexedTable(k).text()->keptCopies(), 0u) << "table " << k;
        EXPECT_EQ(want.indexedTable(k).text()->keptCopies(), 0u) << "table " << k;
    }
}
