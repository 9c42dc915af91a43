/*
 * Runs the iTunes importer on small libraries built as XML text and compares the tracks, playlist
 * records, counters and log lines that result. The fixture writes the text to a file in a
 * temporary directory, imports it into one data object and offers lookups by track id. The log
 * lives as long as the test, so where a test imports several times its message counts add up. The
 * data object is also shared by those imports, and a test that needs a clean start assigns a new
 * one first. The last test needs none of this and only checks how two messages are formatted.
 */
#include "Base/Database/ITunes/ITunesImportData.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "Base/Utils/FormatText.h"
#include "Base/Utils/StringTables.h"
#include "tests/Base/Database/ITunes/ITunesLibraryXml.h"
#include "tests/Base/Database/ListKindsTestSupport.h"
#include "tests/support/TempDir.h"

using namespace ListKindsTest;
using Hcy::GP::FileName;
using Hcy::GP::toUtf8;
using Hcy::GP::toWideString;
namespace fs = std::filesystem;

using namespace ITunesLibraryXml;

class ITunesXmlImportTest : public ListKindsFixture {
protected:
    void SetUp() override
    {
        // The base fixture is set up first and torn down last, so everything the import touches in
        // between can rely on it.
        ListKindsFixture::SetUp();
        StringTable::loadDefaultTables(nullptr);
    }
    void TearDown() override
    {
        // The member itself is destroyed only with the fixture object, after TearDown has run.
        // Assigning an empty object drops the imported entries while the base fixture is still set
        // up.
        data = ITunesImportData();
        ListKindsFixture::TearDown();
    }

    // Writes the text under the same file name on each call, so a second import in a test reads
    // only its own library. The result is the importer's own answer. It says nothing about whether
    // entries were made, because a failed import can leave some behind.
    bool import(const std::string& xml, const QueryFlag* abort = nullptr)
    {
        const fs::path file = tmp.path() / "iTunes Music Library.xml";
        // The stream is a temporary that is flushed and closed at the end of this statement,
        // before the importer opens the file. Binary mode keeps raw bytes such as \xC3 unchanged.
        std::ofstream(file, std::ios::binary) << xml;
        return data.importITunesXml(FileName(Hcy::GP::pathFromNative(file.string())), &engine, abort);
    }
    // The id must belong to an imported track; tests for missing tracks look at data.tracks
    // itself.
    ContentEntryTrack& at(int32_t id) { return *data.tracks.at(id); }
    // Goes from the entry's location id through the registry to a full path, and then to native
    // bytes, so that a name with the byte \xFF can be compared as well.
    std::string location(int32_t id)
    {
        return Hcy::GP::pathToNative(LocationRegistry::instance().getLocation(at(id).getLocationId()).fullPath());
    }

    TestSupport::TempDir tmp;
    VerboseLog log;
    ITunesImportData data;
};

TEST_F(ITunesXmlImportTest, EveryKeyOfTheTableSetsItsAttribute)
{
    ASSERT_TRUE(import(library(
        track(7, str("Name", "Intro") + str("Artist", "Ann") + str("Album", "First") + str("Genre", "House") +
                     str("Comments", "warm up") + integer("Bit Rate", "320") + integer("BPM", "128") +
                     integer("Total Time", "1499") + integer("Rating", "100") + integer("Track Number", "3") +
                     "<key>Date Added</key><date>2009-03-15T23:30:00Z</date>"
                     "<key>Play Date UTC</key><date>2010-12-01T00:00:01Z</date>"
                     "<key>Kind</key><string>MPEG audio file</string>"))));
    ContentEntryTrack& t = at(7);
    EXPECT_EQ(toUtf8(t.getTitle()), "Intro");
    EXPECT_EQ(toUtf8(t.getArtist()), "Ann");
    EXPECT_EQ(toUtf8(t.getAlbum()), "First");
    EXPECT_EQ(toUtf8(t.getGenre()), "House");
    EXPECT_EQ(toUtf8(t.getComment()), "warm up");
    // The file's number is multiplied by 1000.
    EXPECT_EQ(t.getBitrate(), 320000);
    EXPECT_FLOAT_EQ(t.getBpm(), 128.0f);
    // A tempo taken from the file also sets its quality to 1; a new entry has 0 for both.
    EXPECT_FLOAT_EQ(t.getBpmQuality(), 1.0f);
    // Total Time is in milliseconds and is rounded to whole seconds, so 1499 gives 1.
    EXPECT_EQ(t.getPlayTime(), 1);
    EXPECT_EQ(t.getRanking(), 255);
    EXPECT_EQ(t.getTrackNumber(), 3);
    // A packed date holds the day in the low 8 bits, the month from bit 8 and the year from bit
    // 16. This time is half an hour before midnight and the next one a second after it, so a shift
    // to a local time would move one of the two to another day.
    EXPECT_EQ(t.getImportDatePacked(), 15 | 3 << 8 | 2009 << 16);
    EXPECT_EQ(t.getLastPlayedPacked(), 1 | 12 << 8 | 2010 << 16);
}

TEST_F(ITunesXmlImportTest, NumbersAreScaledAndRoundedAsTheTableSays)
{
    // A rating is scaled by 255 / 100 and its fraction dropped: 50 gives 127.5 and is held as 127.
    // Play time is rounded to the nearest second instead, so 1500 gives 2. The text " +12abc"
    // shows that a leading blank and a plus sign are accepted and that reading stops at the first
    // character that is no digit.
    struct Case {
        const char* key;
        const char* value;
        int32_t expected;
        // A pointer to the getter lets one loop check different attributes.
        int32_t (ContentEntryTrack::*get)() const;
    } cases[] = {
        {"Rating", "100", 255, &ContentEntryTrack::getRanking},
        {"Rating", "80", 204, &ContentEntryTrack::getRanking},
        {"Rating", "50", 127, &ContentEntryTrack::getRanking},
        {"Rating", "20", 51, &ContentEntryTrack::getRanking},
        {"Total Time", "1499", 1, &ContentEntryTrack::getPlayTime},
        {"Total Time", "1500", 2, &ContentEntryTrack::getPlayTime},
        {"Total Time", "0", 0, &ContentEntryTrack::getPlayTime},
        {"Bit Rate", "320", 320000, &ContentEntryTrack::getBitrate},
        {"Track Number", " +12abc", 12, &ContentEntryTrack::getTrackNumber},
    };
    std::string tracks;
    int id = 1;
    // Track ids count up from 1 in table order, and the checking loop counts the same way to find
    // each case again.
    for (const Case& c : cases) tracks += track(id++, integer(c.key, c.value));
    // The element kind of a number is not checked.
    tracks += track(id, str("Track Number", "7"));
    ASSERT_TRUE(import(library(tracks)));
    id = 1;
    for (const Case& c : cases) {
        EXPECT_EQ((at(id).*c.get)(), c.expected) << c.key << " " << c.value;
        ++id;
    }
    // After the loop id is one past the table, which is the track whose number came in a string
    // element.
    EXPECT_EQ(at(id).getTrackNumber(), 7);
}

// A library is outside input: a number beyond what its attribute takes sets
// nothing (the attribute keeps its default) and is counted, where it used to
// wrap (a rating of 2,000,000,000 gave a ranking of 805,032,704) or be stored
// as a sure value (a tempo of -120). Numbers at the edges still import.
TEST_F(ITunesXmlImportTest, NumbersOutsideTheirAttributesRangeSetNothingAndAreCounted)
{
    // A bit rate is limited by its product with 1000: 2147483 gives 2147483000, which fits a
    // signed 32-bit number, while 5000000 would give 5000000000. A tempo of 999 is taken and 1000
    // is refused.
    struct Case {
        const char* key;
        const char* value;
        bool taken;
    } cases[] = {
        {"Rating", "101", false},         {"Rating", "2000000000", false}, {"Rating", "-1", false},
        {"Rating", "0", true},            {"Rating", "100", true},         {"Bit Rate", "5000000", false},
        {"Bit Rate", "-320", false},      {"Bit Rate", "2147483", true},   {"BPM", "-120", false},
        {"BPM", "2100000000", false},     {"BPM", "999", true},            {"BPM", "1000", false},
        {"Total Time", "-5000", false},   {"Total Time", "99999999999", false},
        {"Track Number", "-3", false},    {"Track Number", "99999999999", false},
    };
    std::string tracks;
    int id = 1;
    for (const Case& c : cases) tracks += track(id++, integer(c.key, c.value));
    ASSERT_TRUE(import(library(tracks)));
    id = 1;
    int refused = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " + c.value);
        ContentEntryTrack& t = at(id++);
        // The defaults of a new track entry.
        const bool untouched = t.getRanking() == -1 && t.getBitrate() == 0 && t.getBpm() == 0.0f &&
                               t.getBpmQuality() == 0.0f && t.getPlayTime() == -1 && t.getTrackNumber() == 0;
        // A refused value must leave all of these attributes at their defaults, not just its own,
        // so a number stored in the wrong place would show too.
        if (!c.taken) {
            EXPECT_TRUE(untouched);
            ++refused;
        }
    }
    // The ids are positions in the table: 5 is the rating of 100, 8 the bit rate of 2147483 and 11
    // the tempo of 999.
    EXPECT_EQ(at(5).getRanking(), 255);
    EXPECT_EQ(at(8).getBitrate(), 2147483000);
    EXPECT_FLOAT_EQ(at(11).getBpm(), 999.0f);
    // Four of the 16 cases are taken, which leaves 12 refused. The log sums them up in one line
    // instead of one line for each value.
    EXPECT_EQ(data.report.valuesOutOfRange, refused);
    EXPECT_EQ(log.count(std::to_string(refused) + " value(s) out of range not set"), 1u);
}

// One playlist item without a track id used to refuse the whole library; it
// now costs that item, and the library and the playlist import.
TEST_F(ITunesXmlImportTest, APlaylistItemWithoutATrackIdIsSkippedAndTheLibraryImports)
{
    // The item without an id stands between two good ones, so the result shows that reading goes
    // on after it.
    const std::string items = "<key>Playlist Items</key><array>"
                              "<dict><key>Track ID</key><integer>1</integer></dict>"
                              "<dict><key>Track Name</key><string>lost</string></dict>"
                              "<dict><key>Track ID</key><integer>2</integer></dict></array>";
    ASSERT_TRUE(import(library(track(1, str("Name", "a")) + track(2, str("Name", "b")),
                               playlist(str("Name", "Set") + items))));
    EXPECT_EQ(data.tracks.size(), 2u);
    ASSERT_EQ(data.playlists.size(), 1u);
    EXPECT_EQ(data.playlists[0].trackIds, (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(data.report.playlistItemsSkipped, 1);
    EXPECT_EQ(log.count("1 playlist item(s) without a track id skipped"), 1u);
}

TEST_F(ITunesXmlImportTest, LocationsAreLocalFileUrlsAndNameReplacesTheFileName)
{
    // An empty host and "localhost" both mean a local file, and escapes are decoded, so %20
    // becomes a blank. Another scheme or host, a cut-off or invalid escape, %00 and the row with
    // ..%2F give no location.
    struct Case {
        const char* url;
        const char* path;   // null: imported without a location
        const char* title;  // the title without a "Name" key
    } cases[] = {
        {"file://localhost/home/dj/A%20B.mp3", "/home/dj/A B.mp3", "A B"},
        {"file:///home/dj/A%20B.mp3", "/home/dj/A B.mp3", "A B"},
        {"file://localhost/home/dj/Caf%C3%A9.mp3", "/home/dj/Caf\xC3\xA9.mp3", "Caf\xC3\xA9"},
        {"file:///home/dj/Caf\xC3\xA9.mp3", "/home/dj/Caf\xC3\xA9.mp3", "Caf\xC3\xA9"},
        {"file://localhost/C:/Music/a.mp3", "/C:/Music/a.mp3", "a"},
        {"file:///home/dj/%FF.mp3", "/home/dj/\xFF.mp3", nullptr},
        {"http://host/a.mp3", nullptr, ""},
        {"file://server/share/a.mp3", nullptr, ""},
        {"file:///home/dj/a%", nullptr, ""},
        {"file:///home/dj/a%zz.mp3", nullptr, ""},
        {"file:///home/dj/a%00.mp3", nullptr, ""},
        {"file:///home/dj/..%2F..%2Fetc%2Fpasswd", nullptr, ""},
        {"", nullptr, ""},
    };
    std::string tracks;
    int id = 1;
    for (const Case& c : cases) {
        // Each URL is imported twice, once without and once with a "Name". The offset of 100 keeps
        // the two groups of ids apart as long as the table has fewer than 100 rows.
        tracks += track(id, str("Location", c.url));
        tracks += track(id + 100, str("Name", "Own title") + str("Location", c.url));
        ++id;
    }
    // A URL that gives no location costs the track its location, not its place in the library, so
    // the import still succeeds.
    ASSERT_TRUE(import(library(tracks)));
    id = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        if (c.path) {
            EXPECT_EQ(location(id), c.path);
            EXPECT_EQ(location(id + 100), c.path);
        } else {
            // Tracks without a location share one location id, and the registry resolves it to an
            // empty location.
            EXPECT_EQ(at(id).getLocationId(), at(id + 100).getLocationId());
            EXPECT_TRUE(LocationRegistry::instance().getLocation(at(id).getLocationId()).isEmpty());
        }
        // Not compared for the %FF row, whose name is not valid UTF-8.
        if (c.title) {
            EXPECT_EQ(toUtf8(at(id).getTitle()), c.title);
        }
        // "Name" comes after "Location" whatever the document order.
        EXPECT_EQ(toUtf8(at(id + 100).getTitle()), "Own title");
        ++id;
    }
}

TEST_F(ITunesXmlImportTest, DatesKeepTheDayAndADateOfTheWrongKindEndsTheImport)
{
    ASSERT_TRUE(import(library(track(1, "<key>Date Added</key><date>2009</date>") +
                               track(2, "<key>Date Added</key><date>2009-02-30T00:00:00Z</date>") +
                               track(3, "<key>Date Added</key><date>1999-12-31</date>"))));
    // A year alone is not a full date and leaves the packed value at 0. The second track, with 30
    // February, only shows that such a day does not end the import.
    EXPECT_EQ(at(1).getImportDatePacked(), 0);
    // The time of day may be missing.
    EXPECT_EQ(at(3).getImportDatePacked(), 31 | 12 << 8 | 1999 << 16);

    // Drops the three tracks of the first import, so that the count below belongs to the second
    // one alone.
    data = ITunesImportData();
    // The second track gives its date in a string element. The import stops there, so that track
    // is lost although its name was already read, and the third is never reached.
    EXPECT_FALSE(import(library(track(1, str("Name", "kept")) +
                                track(2, str("Name", "half") + str("Date Added", "2009-03-15T23:30:00Z")) +
                                track(3, str("Name", "never")),
                                playlist(str("Name", "L") + itemsOf({1, 2})))));
    EXPECT_EQ(log.count("WARNING: exception during ITunes import: type mismatch: expected date"), 1u);
    // The entries made before stay; no playlist was read, finishImport never
    // ran.
    ASSERT_EQ(data.tracks.size(), 1u);
    EXPECT_EQ(toUtf8(at(1).getTitle()), "kept");
    EXPECT_TRUE(data.playlists.empty());
}

// Playlists without items give no record, except a folder that another
// playlist names as its parent: it stays, so its children are not moved to
// the top of the tree.
TEST_F(ITunesXmlImportTest, MoviesAreSkippedAndPlaylistsWithItemsOrChildrenBecomeRecords)
{
    // A "Movie" key set to false keeps its track; only true skips it.
    ASSERT_TRUE(import(library(
        track(30, str("Name", "c")) + track(10, str("Name", "a") + "<key>Movie</key><false/>") +
            track(20, str("Name", "film") + "<key>Movie</key><true/>") + track(5, str("Name", "first")),
        playlist(str("Name", "Library") + str("Playlist Persistent ID", "AAA") + "<key>Master</key><true/>" +
                 itemsOf({30, 10, 5})) +
            playlist(str("Name", "Folder") + str("Playlist Persistent ID", "BBB") + "<key>Folder</key><true/>") +
            playlist(str("Name", "Empty") + str("Playlist Persistent ID", "CCC") +
                     "<key>Playlist Items</key><array/>") +
            playlist(str("Name", "Smart") + str("Playlist Persistent ID", "DDD") +
                     str("Parent Persistent ID", "BBB") + "<key>Smart Info</key><data>AQID</data>" +
                     itemsOf({10, 10, 99}))))) ;
    std::vector<int32_t> ids;
    for (const auto& [id, entry] : data.tracks) ids.push_back(id);
    // The walk goes by ascending id and not in document order. Track 20, the film, is missing.
    EXPECT_EQ(ids, (std::vector<int32_t>{5, 10, 30}));
    // Four playlists were given and only "Empty" is gone. "Folder" has no items either, but
    // "Smart" names BBB as its parent.
    ASSERT_EQ(data.playlists.size(), 3u);
    const ITunesPlaylistRecord& master = data.playlists[0];
    EXPECT_EQ(toUtf8(master.name), "Library");
    EXPECT_EQ(toUtf8(master.persistentId), "AAA");
    EXPECT_EQ(master.trackIds, (std::vector<int32_t>{30, 10, 5}));
    EXPECT_FALSE(master.smart);
    const ITunesPlaylistRecord& folder = data.playlists[1];
    EXPECT_EQ(toUtf8(folder.name), "Folder");
    EXPECT_TRUE(folder.trackIds.empty());
    const ITunesPlaylistRecord& smart = data.playlists[2];
    EXPECT_EQ(toUtf8(smart.name), "Smart");
    EXPECT_EQ(toUtf8(smart.parentPersistentId), "BBB");
    // Item ids are kept as written: 10 stays twice, and 99 stays although no track has it.
    EXPECT_EQ(smart.trackIds, (std::vector<int32_t>{10, 10, 99}));
    EXPECT_TRUE(smart.smart);
}

TEST_F(ITunesXmlImportTest, ParseEndingsAreLoggedAndAnswered)
{
    // Malformed XML.
    ASSERT_TRUE(log.ready());
    EXPECT_FALSE(import("<plist version=\"1.0\"><dict><key>Tracks</dict></plist>"));
    EXPECT_EQ(log.count("WARNING: unknown exception during ITunes import"), 1u);
    EXPECT_TRUE(data.tracks.empty());

    // No plist root: nothing read, finishImport finds the library empty.
    EXPECT_FALSE(import("<?xml version=\"1.0\"?><dict><key>Tracks</key><dict>" + track(1, str("Name", "x")) +
                        "</dict></dict>"));
    EXPECT_TRUE(data.tracks.empty());
    // Still the one from the malformed file: this import fails because its result is empty, not by
    // an exception.
    EXPECT_EQ(log.count("unknown exception"), 1u);
    EXPECT_EQ(log.count("WARNING: iTunes library is empty !"), 1u);

    // A missing file is a failed parse.
    EXPECT_FALSE(data.importITunesXml(FileName(Hcy::GP::pathFromNative((tmp.path() / "none.xml").string())),
                                      &engine, nullptr));
    EXPECT_EQ(log.count("WARNING: unknown exception during ITunes import"), 2u);


    // An abort ends the parse at the first element end; the import goes on
    // with the (empty) tree instead of failing on it.
    QueryFlag abort{1};
    EXPECT_FALSE(import(library(track(1, str("Name", "x"))), &abort));
    EXPECT_EQ(log.count("TRC: ITunes import aborted by user"), 1u);
    // Unchanged from before: an abort is logged under its own message and not as an exception.
    EXPECT_EQ(log.count("exception during"), 2u);
}

// The two messages use different placeholders, %1% and %s, and both must take the argument.
TEST(ITunesXmlImportFormat, TheImportMessagesFormatTheirArgument)
{
    EXPECT_EQ(toUtf8(formatText(u"exception during ITunes import: %1%", Hcy::GP::String(u"bad"))),
              "exception during ITunes import: bad");
    EXPECT_EQ(toUtf8(formatText(u"Exception during Sax-Parse: %s", Hcy::GP::String(u"bad"))),
              "Exception during Sax-Parse: bad");
}
