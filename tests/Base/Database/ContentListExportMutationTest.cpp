// Damaged M3U playlists against the import: cuts, byte flips, and line ends,
// zero bytes, long and odd lines put anywhere into a valid playlist. Every
// import must end, never read outside its data (scripts/test runs this file
// under AddressSanitizer and UndefinedBehaviorSanitizer), keep the rows the
// list held, and append only rows that name a file of a line it read.

#include "Base/Database/ContentListExport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <set>
#include <string>

#include "Base/Database/ContentList.h"
#include "tests/Base/Database/ListKindsTestSupport.h"
#include "tests/support/MutationSeries.h"

namespace {

using namespace ListKindsTest;

constexpr int32_t kMutations = 1000;

class ContentListExportMutationTest : public ListKindsFixture {
protected:
    std::string pathOf(const ContentList& list, int32_t row) const
    {
        return Hcy::GP::pathToNative(
            LocationRegistry::instance().getLocation(list.entryRecordAt(row)->locationId).fullPath());
    }
    TestSupport::TempDir dir{TestSupport::TempDir::inMemory};
};

TEST_F(ContentListExportMutationTest, DamagedPlaylistsAppendOnlyTheFilesOfTheirLines)
{
    const std::string sample = "#EXTM3U\r\n"
                               "#EXTINF:312,\xC3\x91u Ensemble - Intro\r\n"
                               "/home/dj/Music/House/intro.mp3\r\n"
                               "#EXTINF:200,Back\r\n"
                               "../Music/a\\b.flac\r\n"
                               "relative/sample.wav\n"
                               "http://stream.example/live.mp3\n"
                               "\n"
                               "/media/usb/Crates/crate.mp3";
    // The empty piece stands for a zero byte.
    const char* pieces[] = {"\r", "\n", "\r\n", "", "/", "//", "/..", "../../..",
                            "#EXT", "http://", "\xFF\xFE", "\xC3", "/music/", "\t"};
    const std::string folder = dir.str() + "/";
    const std::string playlist = (dir / "list.m3u").string();

    // Two rows the list held before: an import only appends.
    const SmartPtr<ContentList> list = createContentList(&engine, ContentListTypePlain, manager, 0, String());
    for (const char* at : {"/held/one.mp3", "/held/two.mp3"}) {
        SmartPtr<ContentEntryTrack> t = makeTrack(&engine, path(at));
        t->setLocation(path(at), String());
        manager->commitChange(t, 0);
        list->insertEntry(manager->lookupEntry(t->getLocationId()), -1, false, false, nullptr, 0);
    }
    const std::string held[] = {pathOf(*list, 0), pathOf(*list, 1)};

    const uint32_t seed = MutationSeries::seed();
    const int32_t count = MutationSeries::count(kMutations);
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    int32_t appended = 0;
    for (int32_t n = 0; n < count; ++n) {
        std::string bytes = sample;
        switch (rng() % 4) {
        case 0: bytes.resize(rng() % bytes.size()); break;
        case 1:
            for (uint32_t i = 0, flips = 1 + rng() % 4; i < flips; ++i) bytes[rng() % bytes.size()] ^= char(1 + rng() % 255);
            break;
        case 2: {
            const char* piece = pieces[rng() % std::size(pieces)];
            bytes.insert(rng() % bytes.size(), piece[0] ? std::string(piece) : std::string(1, '\0'));
            break;
        }
        default: bytes.insert(rng() % bytes.size(), std::string(1 + rng() % 5000, char('a' + rng() % 26))); break;
        }
        dir.write("list.m3u", bytes);

        // The names a line may give: each line as it stands and below the
        // playlist's folder, up to the first zero byte.
        std::set<std::string> named;
        const std::string text = bytes.substr(0, bytes.find('\0'));
        for (size_t start = 0; start <= text.size();) {
            const size_t end = std::min(text.find_first_of("\r\n", start), text.size());
            const std::string line = text.substr(start, end - start);
            named.insert(line);
            named.insert(folder + line);
            start = end + 1;
        }

        ASSERT_TRUE(list->importM3u(FileName(Hcy::GP::pathFromNative(playlist)), nullptr)) << "mutation " << n;
        ASSERT_GE(list->rowCount(), 2) << "mutation " << n;
        ASSERT_EQ(pathOf(*list, 0), held[0]) << "mutation " << n;
        ASSERT_EQ(pathOf(*list, 1), held[1]) << "mutation " << n;
        for (int32_t row = 2; row < list->rowCount(); ++row) {
            const std::string at = pathOf(*list, row);
            ASSERT_TRUE(named.count(at)) << "mutation " << n << ": row " << at << " names no line";
            ASSERT_FALSE(at.empty() || at.back() == '/') << "mutation " << n << ": row " << at << " is no file";
        }
        appended += list->rowCount() - 2;
        while (list->rowCount() > 2) list->removeEntry(list->rowCount() - 1);
        // Released tracks wait for the program's deferred deletion.
        deleteQueuedObjects(false);
    }
    EXPECT_GT(appended, count);
}

} // namespace
