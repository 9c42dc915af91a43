// Damaged iPod databases and property lists against the readers: byte flips,
// truncations and length, count and offset words of valid files set to
// extreme values. Every read must end (no loop), answer, and never read
// outside its data (scripts/test runs this file under AddressSanitizer and
// UndefinedBehaviorSanitizer).

#include "Base/Database/ITunes/ITunesImportData.h"
#include "Base/Database/ITunes/ITunesLibImport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "Base/Utils/StringTables.h"
#include "tests/Base/Database/CollectionTestSupport.h"
#include "tests/Base/Database/ITunes/ITunesDbWriter.h"
#include "tests/support/TempDir.h"

namespace {

using namespace CollectionTest;
using namespace ITunesDbWriter;
namespace fs = std::filesystem;

// Split by i % 4 into 1500 rounds of changed words, 750 of flipped bytes and 750 of cuts.
constexpr int kDbMutations = 3000;
constexpr int kPlistMutations = 3000;

// A valid library with six tracks and two playlists, so that damage can hit nested records of each
// kind the builders write here.
Bytes sampleDatabase()
{
    Bytes tracks;
    for (int32_t id = 1; id <= 6; ++id)
        tracks += mhit({id, 1000 * id, id, 128}, mhod(1, "Title " + std::to_string(id)) +
                                                     mhod(2, ":iPod_Control:Music:F0" + std::to_string(id) + ":x.mp3") +
                                                     mhod(4, "Artist"));
    return database(trackSection(6, tracks) +
                    playlistSection(2, mhyp(mhod(1, "one") + mhip(1) + mhip(3)) + mhyp(mhod(1, "two") + mhip(6))));
}

// Offsets of every record of the sample (found by their tags).
std::vector<size_t> recordOffsets(const Bytes& bytes)
{
    std::vector<size_t> out;
    // Looks at each byte position instead of stepping by record lengths, so children inside a
    // record are found as well as the outer records.
    for (size_t at = 0; at + 4 <= bytes.size(); ++at)
        if (bytes.compare(at, 2, "mh") == 0) out.push_back(at);
    return out;
}

class ITunesImportMutationTest : public CollectionFixture {
protected:
    void SetUp() override
    {
        CollectionFixture::SetUp();
        StringTable::loadDefaultTables(nullptr);
        fs::create_directories(dir.path() / "IPOD" / "iPod_Control" / "iTunes");
        file = dir.path() / "IPOD" / "iPod_Control" / "iTunes" / "iTunesDB";
    }
    TestSupport::TempDir dir{TestSupport::TempDir::inMemory};
    fs::path file;
};

TEST_F(ITunesImportMutationTest, DamagedDatabasesEndTheWalk)
{
    const Bytes sample = sampleDatabase();
    const std::vector<size_t> records = recordOffsets(sample);
    // 11 and 12 lie on either side of the shortest possible header, three 4-byte words; the file
    // size and one more lie on either side of the end of the data. The values near the 32-bit
    // limits make careless sums overflow.
    const int64_t extremes[] = {0, 1, -1, 11, 12, 0x7fffffff, INT32_MIN, 0x7ffffffe, int64_t(sample.size()),
                                int64_t(sample.size()) + 1};
    // The fixed seed makes a build repeat the same damage on each run, so a failing round can be
    // reproduced.
    std::mt19937 random(105);
    for (int i = 0; i < kDbMutations; ++i) {
        Bytes bytes = sample;
        switch (i % 4) {
        case 0: // a header, total, type or length word set to an extreme
        case 1: {
            // Picks one of the eight words after the tag, at +4 to +32, so the chosen record's own
            // tag stays intact.
            const size_t at = records[random() % records.size()] + 4 * (1 + random() % 8);
            // Near the end of the file the word may not fit; the sample is then read undamaged.
            if (at + 4 <= bytes.size()) bytes.replace(at, 4, le32(extremes[random() % std::size(extremes)]));
            break;
        }
        case 2: // flipped bytes
            // The mask is 1 to 255, not 0, so each single flip really changes its byte.
            for (int n = 0; n < 4; ++n) bytes[random() % bytes.size()] ^= char(1 + random() % 255);
            break;
        default: // cut anywhere
            // The new size runs from 0 to one below the full size, so an empty file is among the
            // cases.
            bytes.resize(random() % bytes.size());
            break;
        }
        std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
        ITunesImportData data;
        // The answer is not checked, as damage may leave a readable library or none; what counts
        // is that the call returns.
        data.readITunesDb(nullptr, FileName(W(file.string())));
        // The sample has six tracks, so this generous limit is meant for a walk that keeps
        // producing new ones.
        EXPECT_LE(data.tracks.size(), 64u);
    }
    // Runs after the loop, when each round's data object has already been destroyed.
    deleteQueuedObjects(false);
}

TEST_F(ITunesImportMutationTest, DamagedPropertyListsEndTheParse)
{
    const std::string sample =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE plist PUBLIC \"-//Apple Computer//DTD PLIST 1.0//EN\" \"PropertyList-1.0.dtd\">\n"
        "<plist version=\"1.0\"><dict><key>Tracks</key><dict>"
        "<key>1</key><dict><key>Track ID</key><integer>1</integer><key>Name</key><string>a</string></dict>"
        "<key>2</key><dict><key>Track ID</key><integer>2</integer><key>Rating</key><real>1</real></dict>"
        "</dict><key>Playlists</key><array><dict><key>Name</key><string>p</string>"
        "<key>Playlist Items</key><array><dict><key>Track ID</key><integer>2</integer></dict></array>"
        "</dict></array></dict></plist>";
    // Mostly unbalanced tags, along with an entity declaration and an unclosed CDATA start, to
    // upset the nesting wherever they land.
    const char* pieces[] = {"<dict>", "</dict>", "<key>", "</key>", "<array>", "<true/>", "<integer>",
                            "<![CDATA[", "&amp;", "<!ENTITY a \"x\">", "[", "<plist version=\"1.0\">"};
    std::mt19937 random(171);
    for (int i = 0; i < kPlistMutations; ++i) {
        std::string text = sample;
        if (i % 2 == 0) {
            // The new byte is plain ASCII and may be zero, which is why the parser is given the
            // size and not a terminated string.
            text[random() % text.size()] = char(random() % 128);
            text.insert(random() % text.size(), pieces[random() % std::size(pieces)]);
        } else {
            // Removes 1 to 20 characters; erase stops at the end of the text if fewer remain.
            text.erase(random() % text.size(), 1 + random() % 20);
        }
        // Declared outside the try block so that its tracks and playlists can still be asked for
        // after a parse that threw halfway.
        ITunesSAX::ITunesLibImport handler;
        try {
            ITunesSAX::parseITunesLibraryBytes(text.data(), text.size(), handler);
        } catch (const std::exception&) {
        }
        (void)handler.tracks();
        (void)handler.playlists();
    }
    deleteQueuedObjects(false);
}

} // namespace
