/*
 * Checks how ITunesImportData turns an iPod's binary database, or failing that its music folder,
 * into tracks and playlists, and how those then fill content lists. The database tests compose
 * bytes with the ITunesDbWriter builders, write them to the same file under a temporary root and
 * read that file back into the fixture's data object. What came out is judged by the track map,
 * the playlist vector and the number of captured log messages. A derived fixture starts from a
 * finished folder scan instead and tests filling, resuming and interrupting. Since data lives for
 * a whole test, a test with several reads replaces it in between.
 */
#include "Base/Database/ITunes/ITunesImportData.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "Base/Utils/StringTables.h"
#include "libs/gp/DirectoryIterator.h"
#include "tests/Base/Database/ITunes/ITunesDbWriter.h"
#include "tests/Base/Database/ListKindsTestSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"

namespace {

using namespace ListKindsTest;
using namespace ITunesDbWriter;
namespace fs = std::filesystem;

// Lays out an empty iPod below the temporary folder: the two directories exist after SetUp, but
// there is no database file until writeDb or read makes one.
class ITunesImportDataTest : public ListKindsFixture {
protected:
    void SetUp() override
    {
        ListKindsFixture::SetUp();
        StringTable::loadDefaultTables(nullptr);
        root = dir.path() / "IPOD";
        fs::create_directories(root / "iPod_Control" / "iTunes");
        fs::create_directories(root / "iPod_Control" / "Music");
    }
    void TearDown() override
    {
        // Drops the track references while the base fixture is still set up. Left to the member's
        // destructor, they would go only after ListKindsFixture::TearDown had run.
        data = ITunesImportData();
        ListKindsFixture::TearDown();
    }

    FileName dbFile() const { return FileName(W((root / "iPod_Control" / "iTunes" / "iTunesDB").string())); }
    FileName musicFolder() const { return FileName(W((root / "iPod_Control" / "Music").string() + "/")); }
    void writeDb(const Bytes& bytes) const
    {
        // Opening truncates, so a second call in the same test replaces the database. The
        // temporary stream closes at the end of the statement, which puts the bytes on disk before
        // a reader opens the file.
        std::ofstream(root / "iPod_Control" / "iTunes" / "iTunesDB", std::ios::binary) << bytes;
    }
    // Creates missing parent folders first, since opening a stream does not. The content is a
    // single byte, so a title found for such a file has to come from its name.
    void touch(const fs::path& rel) const
    {
        fs::create_directories((root / "iPod_Control" / "Music" / rel).parent_path());
        std::ofstream(root / "iPod_Control" / "Music" / rel) << "x";
    }
    // Reads into the existing data object without resetting it; callers that read twice assign a
    // fresh ITunesImportData first.
    bool read(const Bytes& bytes)
    {
        writeDb(bytes);
        return data.readITunesDb(&engine, dbFile());
    }
    // at() throws for an id that was not read, so a missing track fails the test instead of being
    // inserted as an empty entry.
    std::string title(int32_t id) const { return toUtf8(data.tracks.at(id)->getTitle()); }
    std::string location(int32_t id) const
    {
        // The track holds only an id; the path text comes from the shared LocationRegistry.
        return toUtf8(LocationRegistry::instance().getLocation(data.tracks.at(id)->getLocationId()).fullPath());
    }

    TestSupport::TempDir dir;
    TestSupport::LogCapture log;
    fs::path root;
    ITunesImportData data;
};

// The four numbers are the track id, the play time in milliseconds, the track number and the
// bitrate in thousands: 1000 reads back as 1 second and 128 as 128000.
Bytes titled(int32_t id, std::string_view title) { return mhit({id, 1000, 1, 128}, mhod(1, title)); }

TEST_F(ITunesImportDataTest, AnotherFirstRecordIsAnUnknownFormatAndTheImportScansTheMusicFolder)
{
    touch("F00/song.mp3");
    // The content below the root is well formed and holds track 5, so the refusal rests on the
    // first record's tag alone.
    writeDb(record("mhbx", words({0}), trackSection(1, titled(5, "t"))));
    EXPECT_FALSE(data.readITunesDb(&engine, dbFile()));
    EXPECT_EQ(log.count("ERROR: iPod library has unknown format !"), 1u);
    EXPECT_TRUE(data.tracks.empty());

    EXPECT_TRUE(data.importIPod(&engine, dbFile(), musicFolder(), nullptr));
    ASSERT_EQ(data.tracks.size(), 1u);
    // Id 1 and the file's name show that the track came from the scan; the database would have
    // given id 5 with the title "t".
    EXPECT_EQ(title(1), "song");

    // No database file at all: the open fails, the scan still runs.
    fs::remove(root / "iPod_Control" / "iTunes" / "iTunesDB");
    ITunesImportData fallback;
    EXPECT_TRUE(fallback.importIPod(&engine, dbFile(), musicFolder(), nullptr));
    EXPECT_EQ(log.count("ERROR: Could not open iPod library !"), 1u);
    // An empty file name is reported with a message of its own, apart from a named file that
    // cannot be opened.
    EXPECT_FALSE(fallback.readITunesDb(&engine, FileName()));
    EXPECT_EQ(log.count("ERROR: Could not find iPod !"), 1u);
}

TEST_F(ITunesImportDataTest, TheTrackCountIsCheckedAfterEachRecordAndTheSectionBoundsTheSiblings)
{
    // A declared count of 0 still reads the first track, and only it.
    EXPECT_TRUE(read(database(trackSection(0, titled(1, "a") + titled(2, "b")))));
    ASSERT_EQ(data.tracks.size(), 1u);
    EXPECT_EQ(title(1), "a");

    // The same id twice keeps the later one; a record of another kind
    // between them is passed over without counting.
    data = ITunesImportData();
    // With a count of 2, "old" is the first track and "new" the second. Had the record between
    // them counted, the walk would have stopped before "new" and the title would still be "old".
    EXPECT_TRUE(read(database(trackSection(2, titled(7, "old") + record("mhzz", {}) + titled(7, "new")))));
    ASSERT_EQ(data.tracks.size(), 1u);
    EXPECT_EQ(title(7), "new");

    // A count larger than the section holds: the walk leaves at the
    // section's end and reads the playlist section after it.
    data = ITunesImportData();
    EXPECT_TRUE(read(database(trackSection(50, titled(1, "a") + titled(2, "b")) +
                              playlistSection(1, mhyp(mhod(1, "list") + mhip(2) + mhip(1))))));
    EXPECT_EQ(data.tracks.size(), 2u);
    ASSERT_EQ(data.playlists.size(), 1u);
    EXPECT_EQ(toUtf8(data.playlists[0].name), "list");
    // The ids keep the order of the entries in the file, 2 before 1, and are not sorted by track.
    EXPECT_EQ(data.playlists[0].trackIds, (std::vector<int32_t>{2, 1}));
    EXPECT_TRUE(data.playlists[0].persistentId.empty());
    EXPECT_FALSE(data.playlists[0].smart);
}

TEST_F(ITunesImportDataTest, AFileCutInsideATrackKeepsTheTracksReadBefore)
{
    // The section declares three tracks, so each cut below also leaves the declared count unmet.
    const Bytes whole = database(trackSection(3, titled(1, "a") + titled(2, "b") + titled(3, "c")));
    // Cut inside the second track's title string.
    const size_t cut = whole.find("mhit", whole.find("mhit") + 1) + 90;
    // The answer is true although an error is logged, because one track had been completed. The
    // half-read second track is not kept.
    EXPECT_TRUE(read(whole.substr(0, cut)));
    ASSERT_EQ(data.tracks.size(), 1u);
    EXPECT_EQ(title(1), "a");
    EXPECT_EQ(log.count("ERROR: iTunes import error"), 1u);

    // Cut inside the first one: nothing read, the empty-library warning.
    data = ITunesImportData();
    EXPECT_FALSE(read(whole.substr(0, whole.find("mhit") + 20)));
    EXPECT_EQ(log.count("WARNING: iTunes library is empty !"), 1u);
}

TEST_F(ITunesImportDataTest, TrackFieldsAreMappedToTheEntry)
{
    // Colons become slashes and the volume path given as the last argument goes in front; the file
    // passed in between is empty here.
    FileName file;
    EXPECT_EQ(toUtf8(makeIPodLocation(u":iPod_Control:Music:F01:ABCD.mp3", file, u"/media/dj/IPOD").fullPath()),
              "/media/dj/IPOD/iPod_Control/Music/F01/ABCD.mp3");
    // The volume is found from the database path by leaving off iPod_Control/iTunes/iTunesDB.
    EXPECT_EQ(toUtf8(iPodVolumeText(dbFile())), root.string());

    // The location string stands before the title on purpose: it gives the track a title from the
    // file name, which the real title must then replace. Kinds 0 and 6 and the record with another
    // tag must leave the other fields untouched.
    const Bytes strings = mhod(2, ":iPod_Control:Music:F01:ABCD.mp3") + mhod(1, "Real Title") + mhod(3, "Album") +
                          mhod(4, "Artist") + mhod(5, "Genre") + mhod(6, "Ignored") + mhod(0, "Ignored") +
                          record("mhxx", words({1, 2}));
    EXPECT_TRUE(read(database(trackSection(3, mhit({1, 1499, 4, 320}, strings) + mhit({2, 1500, 0, 0}) +
                                                  mhit({3, 2000, 0, 0}, mhod(1, u"\u00e9t\u00e9\0tail"))))));
    ASSERT_EQ(data.tracks.size(), 3u);
    const SmartPtr<ContentEntryTrack>& t = data.tracks.at(1);
    EXPECT_EQ(location(1), (root / "iPod_Control/Music/F01/ABCD.mp3").string());
    EXPECT_EQ(toUtf8(t->getTitle()), "Real Title"); // after the file-name title
    EXPECT_EQ(toUtf8(t->getAlbum()), "Album");
    EXPECT_EQ(toUtf8(t->getArtist()), "Artist");
    EXPECT_EQ(toUtf8(t->getGenre()), "Genre");
    // Milliseconds are rounded to the nearest second: 1499 gives 1, while the 1500 of track 2
    // gives 2.
    EXPECT_EQ(t->getPlayTime(), 1);
    EXPECT_EQ(t->getTrackNumber(), 4);
    EXPECT_EQ(t->getBitrate(), 320000);
    EXPECT_EQ(data.tracks.at(2)->getPlayTime(), 2);
    // A track without a location string is still kept, with location id 0.
    EXPECT_EQ(data.tracks.at(2)->getLocationId(), 0u);
    // UTF-16 text up to the first zero unit.
    EXPECT_EQ(data.tracks.at(3)->getTitle(), String(u"\u00e9t\u00e9"));
}

TEST_F(ITunesImportDataTest, TheWalkEndsOnceTracksAndPlaylistsAreRead)
{
    const Bytes tracks = trackSection(2, titled(1, "a") + titled(2, "b"));
    // Makes a section holding one playlist with one entry, so that a case can place sections
    // freely before or after the tracks.
    auto playlist = [](const char* name, int32_t id) { return playlistSection(1, mhyp(mhod(1, name) + mhip(id))); };
    struct Case {
        const char* name;
        Bytes sections;
        std::vector<std::string> playlists;
    };
    // The walk stops at the first point where both kinds are present. With tracks first, "after"
    // completes the pair and "later" is not reached. With playlists first, both are collected
    // while tracks are still missing, and the track section then ends the walk before "after".
    const Case cases[] = {
        {"tracks first", tracks + playlist("after", 2) + playlist("later", 1), {"after"}},
        {"playlists first", playlist("before", 1) + playlist("second", 2) + tracks + playlist("after", 2),
         {"before", "second"}},
        // Playlists without a single entry are dropped.
        {"no entries", tracks + playlistSection(2, mhyp(mhod(1, "x")) + mhyp(mhod(1, "y"))), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        data = ITunesImportData();
        EXPECT_TRUE(read(database(c.sections)));
        std::vector<std::string> names;
        for (const auto& p : data.playlists) names.push_back(toUtf8(p.name));
        EXPECT_EQ(names, c.playlists);
    }
}

// Damaged databases: each ends the walk without reading outside the file.
TEST_F(ITunesImportDataTest, DamagedLengthsEndTheWalk)
{
    // The edits below rely on the record layout: the header length is at +4 and the total length
    // at +8, each a 4-byte little-endian word.
    const Bytes good = titled(1, "a");
    Bytes stringPastRecord = titled(2, "b");
    // The string's byte length (+28 of the mhod) beyond the record.
    stringPastRecord.replace(stringPastRecord.find("mhod") + 28, 4, le32(400));
    Bytes stringHuge = titled(2, "b");
    // Adding 2 or more to this length overflows a signed 32-bit sum, so a bounds check done by
    // plain addition could wrap and let the string through.
    stringHuge.replace(stringHuge.find("mhod") + 28, 4, le32(0x7ffffffe));
    Bytes stringAndRecordHuge = stringHuge;
    stringAndRecordHuge.replace(stringAndRecordHuge.find("mhod") + 8, 4, le32(0x7fffffff));
    Bytes zeroTotal = titled(2, "b");
    zeroTotal.replace(8, 4, le32(0));
    Bytes negativeTotal = titled(2, "b");
    // Read as unsigned, -60 would be 4294967236, a huge step forward; read as signed, it would
    // step backwards.
    negativeTotal.replace(8, 4, le32(-60));
    Bytes shortHeader = titled(2, "b");
    // Tag, header length and total length take three words, 12 bytes, so a header of 8 cannot even
    // hold its own lengths.
    shortHeader.replace(4, 4, le32(8));
    Bytes headerPastTotal = titled(2, "b");
    headerPastTotal.replace(4, 4, le32(0x7fffff00));
    Bytes childLoop = titled(2, "b");
    // A child of length 0 would leave the walk over the track's children standing at the same
    // position.
    childLoop.replace(childLoop.find("mhod") + 8, 4, le32(0));

    // second is the damaged record, placed between two good ones.
    struct Case {
        const char* name;
        Bytes second;
        size_t tracks;
        bool readError;
    };
    const Case cases[] = {
        {"string past its record", stringPastRecord, 1, true},
        {"string of 2 GiB", stringHuge, 1, true},
        {"string and record of 2 GiB", stringAndRecordHuge, 1, true},
        // A total length below the header (0 included, which would visit the
        // same record again) is refused when the header is read.
        {"total length 0", zeroTotal, 1, true},
        {"negative total length", negativeTotal, 1, true},
        {"header shorter than 12", shortHeader, 1, true},
        {"header past the total", headerPastTotal, 1, true},
        {"child with total length 0", childLoop, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        data = ITunesImportData();
        // Clears the messages of the case before, so the error count below belongs to this case
        // alone.
        log.clear();
        // Track 3 is intact, yet only track 1 is expected: damage ends the walk and is not skipped
        // over.
        EXPECT_TRUE(read(database(trackSection(3, good + c.second + titled(3, "c")))));
        EXPECT_EQ(data.tracks.size(), c.tracks);
        EXPECT_EQ(log.count("ERROR: iTunes import error"), c.readError ? 1u : 0u);
    }

    // A root whose total length points far past the file: the walk meets
    // the end of the data and stops with a read error.
    data = ITunesImportData();
    Bytes longRoot = database(trackSection(1, good));
    // The root starts the file, so offset 8 is its total length. The tag appended next has no
    // length words behind it, which leaves the walk a record header that runs into the end of the
    // data.
    longRoot.replace(8, 4, le32(0x7fffffff));
    longRoot += "mhsd";
    EXPECT_TRUE(read(longRoot));
    EXPECT_EQ(data.tracks.size(), 1u);
}

TEST_F(ITunesImportDataTest, TheFolderScanNamesTracksByFileInScanOrder)
{
    touch("F00/one.mp3");
    touch("F01/two.mp3");
    touch("F01/.hidden.mp3");
    touch("F02/notes.txt");
    touch("three.mp3");
    // A playlist from before the scan; a completed scan must clear it, since its ids would now
    // point at other tracks.
    data.playlists.emplace_back(String(u"stale"));
    data.playlists.back().trackIds = {1};

    EXPECT_TRUE(data.scanIPodMusicFolder(&engine, musicFolder(), nullptr));
    std::vector<std::string> expected;
    // Folder order is not fixed by the names, so the expected order comes from the same kind of
    // iterator. The filter below drops the hidden file and the text file, leaving three of five.
    Hcy::GP::DirectoryIterator items(nullptr, musicFolder(), Hcy::GP::DirectoryIterator::Recursive);
    FileName item;
    while (items.next(item))
        if (item.kind() == FileName::File && item.extension() == u".mp3" && item.namePart()[0] != u'.')
            expected.push_back(toUtf8(item.namePart()));
    ASSERT_EQ(expected.size(), 3u);
    ASSERT_EQ(data.tracks.size(), 3u);
    for (int32_t id = 1; id <= 3; ++id) EXPECT_EQ(title(id), expected[size_t(id - 1)]);
    EXPECT_TRUE(data.playlists.empty());

    // An abort leaves everything as it was.
    ITunesImportData aborted;
    aborted.playlists.emplace_back(String(u"kept"));
    QueryFlag abort{1};
    EXPECT_FALSE(aborted.scanIPodMusicFolder(&engine, musicFolder(), &abort));
    // This test writes no database, so the import goes on to the scan, where the flag stops it as
    // well.
    EXPECT_FALSE(aborted.importIPod(&engine, dbFile(), musicFolder(), &abort));
    EXPECT_TRUE(aborted.tracks.empty());
    EXPECT_EQ(aborted.playlists.size(), 1u);
    EXPECT_FALSE(aborted.scanIPodMusicFolder(&engine, FileName(), nullptr));
}

TEST_F(ITunesImportDataTest, ALinkLoopAndAVeryDeepTreeEndTheScan)
{
    touch("a.mp3");
    // The link points back at the folder that contains it, so following it without a limit would
    // find loop/a.mp3, loop/loop/a.mp3 and so on.
    fs::create_directory_symlink(root / "iPod_Control" / "Music", root / "iPod_Control" / "Music" / "loop");
    // Made level by level relative to the one above, as no single path to
    // the deepest level would be accepted.
    fs::create_directory(root / "iPod_Control" / "Music" / "deep");
    int folder = ::open((root / "iPod_Control" / "Music" / "deep").c_str(), O_DIRECTORY | O_RDONLY);
    ASSERT_GE(folder, 0);
    for (int i = 0; i < 1000; ++i) {
        ASSERT_EQ(::mkdirat(folder, "d", 0755), 0);
        // The child is opened before its parent is closed, so no more than two descriptors are
        // held however deep the tree gets.
        const int next = ::openat(folder, "d", O_DIRECTORY | O_RDONLY);
        ::close(folder);
        ASSERT_GE(next, 0);
        folder = next;
    }
    const int deepest = ::openat(folder, "deepest.mp3", O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(deepest, 0);
    ::close(deepest);
    ::close(folder);
    EXPECT_TRUE(data.scanIPodMusicFolder(&engine, musicFolder(), nullptr));
    // How often a.mp3 is met through the link is left open. The titles are what is checked:
    // deepest.mp3 lies too deep and must not appear.
    ASSERT_GE(data.tracks.size(), 1u);
    for (const auto& [id, track] : data.tracks) EXPECT_EQ(toUtf8(track->getTitle()), "a");
}

// Starts each test with three scanned tracks, ids 1 to 3, and an empty plain list. Which letter
// has which id depends on the scan order, so the tests speak of ids only.
class ITunesFillTest : public ITunesImportDataTest {
protected:
    void SetUp() override
    {
        ITunesImportDataTest::SetUp();
        for (const char* name : {"a", "b", "c"}) touch(std::string(name) + ".mp3");
        ASSERT_TRUE(data.scanIPodMusicFolder(&engine, musicFolder(), nullptr));
        list = createContentList(&engine, ContentListTypePlain, manager, 0, String());
    }
    void TearDown() override
    {
        // The list is released before the base fixtures are torn down, for the same reason as
        // data.
        list.reset();
        ITunesImportDataTest::TearDown();
    }
    SmartPtr<ContentList> list;
};

TEST_F(ITunesFillTest, PlaylistFillsCountUnknownIdsAndResume)
{
    data.playlists.emplace_back(String(u"p"));
    // Four entries but three rows: 99 has no track and adds none, yet it counts in the result, and
    // the repeated 3 gets a row each time. The result is thus the number of entries handled, which
    // added to the start gives the next resume position.
    data.playlists[0].trackIds = {3, 99, 1, 3};
    data.tracks.at(1)->setImportDatePacked(0);
    EXPECT_EQ(data.addPlaylistToList(list, 0, false, false, nullptr, 0), 4);
    EXPECT_EQ(list->rowCount(), 3);
    // The date was set to 0 above, so a nonzero value shows that this fill stamped it.
    EXPECT_NE(data.tracks.at(1)->getImportDatePacked(), 0);
    EXPECT_EQ(list->getRefCount(), 1); // the call released its reference

    // Resume at the end: nothing, and the rows stay.
    EXPECT_EQ(data.addPlaylistToList(list, 0, false, false, nullptr, 4), 0);
    EXPECT_EQ(list->rowCount(), 3);
    // Resume in the middle appends; resume 0 starts over.
    EXPECT_EQ(data.addPlaylistToList(list, 0, false, true, nullptr, 2), 2);
    // Entries from position 2 on are 1 and 3, both known, so three rows become five.
    EXPECT_EQ(list->rowCount(), 5);
    EXPECT_EQ(data.addPlaylistToList(list, 0, false, true, nullptr, 0), 4);
    EXPECT_EQ(list->rowCount(), 3);

    // keepImportDate leaves the date alone.
    data.tracks.at(2)->setImportDatePacked(12345);
    data.playlists[0].trackIds = {2};
    EXPECT_EQ(data.addPlaylistToList(list, 0, false, true, nullptr, 0), 1);
    EXPECT_EQ(data.tracks.at(2)->getImportDatePacked(), 12345);
}

TEST_F(ITunesFillTest, AnInterruptStopsAfterTheItemThatSawIt)
{
    data.playlists.emplace_back(String(u"p"));
    data.playlists[0].trackIds = {1, 2, 3};
    QueryFlag interrupt{1};
    // The playlist fill looks at the flag after its first item only.
    EXPECT_EQ(data.addPlaylistToList(list, 0, false, false, &interrupt, 0), 1);
    EXPECT_EQ(list->rowCount(), 1);
    // The all-tracks fill looks before: nothing, the list not cleared.
    EXPECT_EQ(data.addAllTracksToList(list, false, false, &interrupt, 0), 0);
    EXPECT_EQ(list->rowCount(), 1);

    interrupt = 0;
    // Starting at 0 clears the row left by the interrupted playlist fill, hence 3 rows and not 4.
    EXPECT_EQ(data.addAllTracksToList(list, false, false, &interrupt, 0), 3);
    EXPECT_EQ(list->rowCount(), 3);
    EXPECT_EQ(data.addAllTracksToList(list, false, false, &interrupt, 1), 2);
    EXPECT_EQ(list->rowCount(), 5);
    EXPECT_EQ(data.addAllTracksToList(list, false, false, &interrupt, 3), 0);
    EXPECT_EQ(list->rowCount(), 5);
}

TEST(ITunesImportDataFinish, FinishAndParentOrder)
{
    TestSupport::LogCapture log;
    StringTable::loadDefaultTables(nullptr);
    ITunesImportData empty;
    empty.playlists.emplace_back(String(u"kept"));
    empty.playlists[0].trackIds = {1};
    // Without tracks the import fails with a warning, and the playlist is left in place.
    EXPECT_FALSE(empty.finishImport());
    EXPECT_EQ(log.count("WARNING: iTunes library is empty !"), 1u);
    EXPECT_EQ(empty.playlists.size(), 1u);

    // The id doubles as the name, so the printed order can be read directly as ids.
    auto make = [](const char16_t* id, const char16_t* parent) {
        ITunesPlaylistRecord p(id);
        p.persistentId = id;
        p.parentPersistentId = parent;
        return p;
    };
    auto order = [](const ITunesImportData& d) {
        std::string out;
        for (const auto& p : d.playlists) out += toUtf8(p.name) + " ";
        return out;
    };
    ITunesImportData d;
    // C's parent B stands after it, B's parent A after B: one pass of swaps
    // leaves a parent after its child.
    d.playlists = {make(u"C", u"B"), make(u"B", u"A"), make(u"A", u""), make(u"D", u"Z"), make(u"E", u"b")};
    d.orderPlaylistsByParent();
    // C changes places with its parent B, giving B C A D E. B now stands before the position being
    // looked at, so its own parent A is not moved ahead of it. D names a parent that is not in the
    // list and stays.
    EXPECT_EQ(order(d), "B C A D E ");
}

} // namespace
