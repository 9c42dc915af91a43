/*
 * Runs the stripe store against real files in a temporary folder: where a file goes, what its
 * bytes are, when it is refused, who is told of a write and how a folder of stripes is imported.
 * Folder and listeners are reached through StripeStore:: and not through an object a test could
 * drop, so the fixture sets the folder before each test and releases the listeners after it. Keys
 * come from keyOf and contents from overview, so a test can predict both. StripeData::writeFile
 * stores the file under the store's folder and has told the listeners by the time it returns.
 */
#include "Base/Utils/Stripe/StripeFiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <random>

#include "Base/Utils/ByteKey256.h"
#include "Base/Utils/ProgressIndicator.h"
#include "Base/Utils/Stripe/AnalysisFilePath.h"
#include "Base/Utils/Stripe/StripeData.h"
#include "libs/gp/FileName.h"
#include "libs/gp/FileSystem.h"
#include "tests/support/TempDir.h"

using Hcy::GP::FileName;
using Hcy::GP::String;
namespace fs = std::filesystem;

namespace {

// The same seed gives the same key, since the standard fixes the sequence of mt19937; the low 8
// bits of each draw are kept. The tests use different seeds, so their keys differ.
ByteKey256 keyOf(uint32_t seed)
{
    std::mt19937 random(seed);
    ByteKey256 key;
    for (uint32_t i = 0; i < ByteKey256::kSize; ++i) key.setByte(i, uint8_t(random()));
    return key;
}

// Sets one entry per row, in bin r % 64, and leaves the rest zero: row 70 has its entry in bin 6
// and nothing in bin 7. High is 1 whatever the level.
StripeData overview(float level)
{
    StripeData data;
    data.setDimensions(1024, 64, 7752);
    for (int r = 0; r < 1024; ++r) data.row(r)[r % 64] = StripeEntry{level, level / 2, level / 4, 1.0f};
    return data;
}

// Ends the path in a slash, the form in which the store is given its folders.
FileName folderOf(const fs::path& path) { return FileName(Hcy::GP::pathFromNative(path.string()) + u"/"); }

fs::path nativeOf(const FileName& name) { return fs::path(Hcy::GP::pathToNative(name.fullPath())); }

// Registered by address, so a test has to remove it before it goes out of scope. The mutex guards
// the append; the tests read ids without it, on the thread that made the write and after writeFile
// has returned.
class Recorder : public StripeManagerSink {
public:
    void stripeChanged(const ByteKey256& audioId) override
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        ids.push_back(audioId);
    }
    std::vector<ByteKey256> ids;

private:
    std::mutex m_mutex;
};

class StripeFilesTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(StripeStore::initStripeFolder(folderOf(m_dir.path()))); }
    void TearDown() override { StripeStore::releaseStripeListenerLock(); }

    // Passing false asks for the path without making its sub-folder, so looking a file up changes
    // nothing on disk.
    fs::path fileOf(const ByteKey256& key)
    {
        FileName path;
        EXPECT_TRUE(StripeStore::stripeFilePath(key, path, false));
        return nativeOf(path);
    }

    // Made anew with each test's fixture and, as a member, still there while TearDown runs.
    TestSupport::TempDir m_dir;
};

TEST_F(StripeFilesTest, InitMakesTheStripesFolderInTheDataFolderOnly)
{
    EXPECT_TRUE(fs::is_directory(m_dir / "Stripes"));
    EXPECT_EQ(StripeStore::stripesFolder().fullPath(), folderOf(m_dir / "Stripes").fullPath());
    // Only the last level: a data folder that does not exist is not made.
    EXPECT_FALSE(StripeStore::initStripeFolder(folderOf(m_dir / "none" / "deeper")));
    // The refused call must not have made the missing parent on its way either.
    EXPECT_FALSE(fs::exists(m_dir / "none"));
    EXPECT_FALSE(StripeStore::initStripeFolder(FileName()));
}

TEST_F(StripeFilesTest, WritesTheFileLayoutAndReadsItBack)
{
    const ByteKey256 key = keyOf(1);
    const StripeData data = overview(0.5f);
    ASSERT_TRUE(StripeData::writeFile(key, data));

    const fs::path file = fileOf(key);
    // One sub-folder lies between Stripes and the file.
    EXPECT_EQ(file.parent_path().parent_path(), m_dir / "Stripes");
    const std::string bytes = TestSupport::TempDir::read(file);
    // 1 kind byte, 4 bytes of id length and 256 bytes of id make 261; 24 bytes of STRP header and
    // 262144 bytes of entries follow.
    ASSERT_EQ(bytes.size(), 261u + 24u + 1024u * 64u * 4u);
    EXPECT_EQ(bytes[0], '\x05');
    // The id length, 256, as a little-endian u32.
    EXPECT_EQ(bytes.substr(1, 4), std::string("\x00\x01\x00\x00", 4));
    EXPECT_EQ(bytes.substr(5, 256), std::string(reinterpret_cast<const char*>(key.data()), 256));
    EXPECT_EQ(bytes.substr(261, 4), std::string("PRTS"));

    StripeData back;
    ByteKey256 stored;
    ASSERT_TRUE(StripeData::readFile(key, back, &stored));
    EXPECT_TRUE(stored.equals(key));
    EXPECT_EQ(back.rowCount(), 1024);
    EXPECT_EQ(back.binCount(), 64);
    EXPECT_EQ(back.framesPerRow(), 7752);
    // 0.5 packs to byte 209, where one byte step is worth about 0.008, so 0.01 covers the loss.
    EXPECT_NEAR(back.row(70)[6].coverage, 0.5f, 0.01f);
    EXPECT_EQ(back.row(70)[6].high, 1.0f);
    EXPECT_EQ(back.row(70)[7].coverage, 0.0f);
    StripeData again;
    // The stored id is optional: a null pointer is accepted.
    EXPECT_TRUE(StripeData::readFile(key, again, nullptr));
}

TEST_F(StripeFilesTest, ANewWriteReplacesTheFileOfTheSameId)
{
    const ByteKey256 key = keyOf(2);
    ASSERT_TRUE(StripeData::writeFile(key, overview(0.25f)));
    ASSERT_TRUE(StripeData::writeFile(key, overview(1.0f)));
    StripeData back;
    ASSERT_TRUE(StripeData::readFile(key, back, nullptr));
    // 1.0 packs to 255 and comes back exactly, so plain equality tells the second write from the
    // first.
    EXPECT_EQ(back.row(3)[3].coverage, 1.0f);
    // No temporary is left beside it.
    size_t files = 0;
    // is_regular_file adds 1 or 0, so the sub-folder itself does not count.
    for (const auto& entry : fs::recursive_directory_iterator(m_dir / "Stripes")) files += entry.is_regular_file();
    EXPECT_EQ(files, 1u);
}

TEST_F(StripeFilesTest, TheNullIdAndMissingOrDamagedFilesAreNotRead)
{
    // Has to keep its 1024 rows through both refusals, for the null id and for an id that was not
    // written.
    StripeData target = overview(0.5f);
    EXPECT_FALSE(StripeData::readFile(ByteKey256(), target, nullptr));
    EXPECT_FALSE(StripeData::readFile(keyOf(3), target, nullptr));
    EXPECT_EQ(target.rowCount(), 1024);

    const ByteKey256 key = keyOf(4);
    ASSERT_TRUE(StripeData::writeFile(key, overview(0.5f)));
    const fs::path file = fileOf(key);
    const std::string whole = TestSupport::TempDir::read(file);
    // Each cut ends in another part: byte 100 lies in the id (5 to 260), byte 270 in the header
    // (261 to 284), and the last one leaves the final entry a byte short. Kind 6 changes nothing
    // but the first byte.
    std::vector<std::pair<std::string, std::string>> damaged = {
        {"empty", ""},
        {"kind 6", "\x06" + whole.substr(1)},
        {"cut in the id", whole.substr(0, 100)},
        {"cut in the header", whole.substr(0, 270)},
        {"cut in the entries", whole.substr(0, whole.size() - 1)},
        {"garbage", std::string(5000, '\xA7')},
    };
    // A forged count promising far more entries than the file holds.
    std::string oversized = whole;
    // The row count starts 12 bytes into the header. Setting its top byte to 0x10 turns 0x400 into
    // 0x10000400, about 268 million rows.
    oversized[261 + 12 + 3] = '\x10';
    damaged.emplace_back("oversized", oversized);
    for (const auto& [what, bytes] : damaged) {
        { std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes; }
        // The braces around the stream close it, so the bytes are in the file before the read.
        StripeData out;
        EXPECT_FALSE(StripeData::readFile(key, out, nullptr)) << what;
    }
    // A folder where the file should be is no stripe file either.
    fs::remove(file);
    // The file had to be removed first, as a folder cannot be made where a file stands.
    fs::create_directory(file);
    StripeData out;
    EXPECT_FALSE(StripeData::readFile(key, out, nullptr));
    EXPECT_FALSE(StripeStore::stripeFileExists(key, true));
}

// With false a file at the path is enough, whatever it holds; with true its first byte has to be
// the stripe kind as well.
TEST_F(StripeFilesTest, ExistsTestsTheKindOnlyWhenAsked)
{
    const ByteKey256 key = keyOf(5);
    EXPECT_FALSE(StripeStore::stripeFileExists(key, false));
    EXPECT_FALSE(StripeStore::stripeFileExists(ByteKey256(), false));
    ASSERT_TRUE(StripeData::writeFile(key, overview(0.5f)));
    EXPECT_TRUE(StripeStore::stripeFileExists(key, false));
    EXPECT_TRUE(StripeStore::stripeFileExists(key, true));

    { std::ofstream(fileOf(key), std::ios::binary | std::ios::trunc) << "\x06rest"; }
    EXPECT_TRUE(StripeStore::stripeFileExists(key, false));
    EXPECT_FALSE(StripeStore::stripeFileExists(key, true));
    { std::ofstream(fileOf(key), std::ios::binary | std::ios::trunc); }
    // An empty file has no kind byte to test and fails like one with the wrong kind.
    EXPECT_FALSE(StripeStore::stripeFileExists(key, true));
}

TEST_F(StripeFilesTest, DeleteAnswersWhetherAFileWentAway)
{
    const ByteKey256 key = keyOf(6);
    // False stands for a file that was never there, for one already deleted and, further down, for
    // the null id.
    EXPECT_FALSE(StripeStore::deleteStripeFile(key));
    ASSERT_TRUE(StripeData::writeFile(key, overview(0.5f)));
    EXPECT_TRUE(StripeStore::deleteStripeFile(key));
    EXPECT_FALSE(fs::exists(fileOf(key)));
    EXPECT_FALSE(StripeStore::deleteStripeFile(key));
    EXPECT_FALSE(StripeStore::deleteStripeFile(ByteKey256()));
}

TEST_F(StripeFilesTest, ListenersHearOfEveryWriteEvenOfEmptyData)
{
    Recorder first;
    Recorder second;
    StripeStore::addStripeListener(&first);
    StripeStore::addStripeListener(&second);
    const ByteKey256 key = keyOf(7);
    ASSERT_TRUE(StripeData::writeFile(key, overview(0.5f)));
    // ASSERT and not EXPECT, because the access to ids[0] needs the entry to be there.
    ASSERT_EQ(first.ids.size(), 1u);
    EXPECT_TRUE(first.ids[0].equals(key));
    EXPECT_EQ(second.ids.size(), 1u);

    // Empty data leaves no file (the old one goes) but is still told, and
    // counts as written.
    StripeStore::removeStripeListener(&second);
    // second has left before this write, so it stays at 1 while first goes to 2.
    EXPECT_TRUE(StripeData::writeFile(key, StripeData()));
    EXPECT_FALSE(fs::exists(fileOf(key)));
    EXPECT_EQ(first.ids.size(), 2u);
    EXPECT_EQ(second.ids.size(), 1u);

    // After the exit step nobody is told any more.
    StripeStore::releaseStripeListenerLock();
    // The write itself still succeeds; only the telling has ended.
    EXPECT_TRUE(StripeData::writeFile(key, overview(0.5f)));
    EXPECT_EQ(first.ids.size(), 2u);
    // Removal has to remain possible after the release.
    StripeStore::removeStripeListener(&first);
}

// A deck that unloads while being told (its listener leaves from inside
// the call) neither hangs the writer nor is told again.
class LeavingListener : public StripeManagerSink {
public:
    // Leaves while the writer is still going round its listeners, so the store has to cope with
    // the list changing and with being entered again on the same thread.
    void stripeChanged(const ByteKey256&) override
    {
        ++calls;
        StripeStore::removeStripeListener(this);
    }
    int calls = 0;
};

TEST_F(StripeFilesTest, AListenerMayLeaveFromInsideItsCall)
{
    LeavingListener leaving;
    Recorder staying;
    StripeStore::addStripeListener(&leaving);
    StripeStore::addStripeListener(&staying);
    // The first write reaches both listeners and the second only the one that stayed. staying has
    // to count 2, so the departure must not make the round skip it.
    ASSERT_TRUE(StripeData::writeFile(keyOf(10), overview(0.5f)));
    ASSERT_TRUE(StripeData::writeFile(keyOf(10), overview(0.5f)));
    EXPECT_EQ(leaving.calls, 1);
    EXPECT_EQ(staying.ids.size(), 2u);
    StripeStore::removeStripeListener(&staying);
}

TEST_F(StripeFilesTest, AWriteWhoseFolderCannotBeMadeLeavesNothingAndTellsNobody)
{
    Recorder listener;
    StripeStore::addStripeListener(&listener);
    const ByteKey256 key = keyOf(8);
    // The sub-folder's place is taken by a file.
    FileName path;
    // Asked for with false, so the sub-folder is not made and its name is free for the plain file
    // put there next.
    ASSERT_TRUE(StripeStore::stripeFilePath(key, path, false));
    const fs::path subFolder = nativeOf(path).parent_path();
    { std::ofstream(subFolder) << "x"; }
    // Here true asks for the sub-folder to be made, which fails on the file in its place.
    EXPECT_FALSE(StripeStore::stripeFilePath(key, path, true));
    EXPECT_FALSE(StripeData::writeFile(key, overview(0.5f)));
    EXPECT_TRUE(listener.ids.empty());
    EXPECT_FALSE(StripeStore::stripeFileExists(key, false));
    StripeStore::removeStripeListener(&listener);

    // Before any folder is set nothing can be written or found.
    StripeStore::initStripeFolder(FileName());
    EXPECT_FALSE(StripeData::writeFile(keyOf(9), overview(0.5f)));
    EXPECT_FALSE(StripeStore::stripeFilePath(keyOf(9), path, false));
}

// Keeps texts and positions in order of arrival, so a test can check what was reported and how far
// the count went. The range is dropped.
class RecordingProgress : public ProgressIndicator {
public:
    void setText(const String& text) override { texts.push_back(text); }
    void setRange(int32_t) override {}
    void setPosition(int32_t step) override { positions.push_back(step); }
    std::vector<String> texts;
    std::vector<int32_t> positions;
};

TEST_F(StripeFilesTest, ImportCopiesTheTreeButNeverReplacesAFile)
{
    TestSupport::TempDir source;
    source.write("Stripes/007/AAAA", "imported-a");
    source.write("Stripes/007/BBBB", "imported-b");
    source.write("Stripes/120/CCCC", "imported-c");
    fs::create_directories(m_dir / "Stripes" / "007");
    { std::ofstream(m_dir / "Stripes" / "007" / "BBBB") << "mine"; }

    RecordingProgress progress;
    std::atomic<bool> cancel{false};
    EXPECT_TRUE(StripeStore::importStripes(progress, cancel, folderOf(source / "Stripes")));
    EXPECT_EQ(TestSupport::TempDir::read(m_dir / "Stripes" / "007" / "AAAA"), "imported-a");
    EXPECT_EQ(TestSupport::TempDir::read(m_dir / "Stripes" / "007" / "BBBB"), "mine");
    EXPECT_EQ(TestSupport::TempDir::read(m_dir / "Stripes" / "120" / "CCCC"), "imported-c");
    // BBBB is skipped but still counted, so the last position equals the number of files found.
    EXPECT_EQ(progress.positions, (std::vector<int32_t>{1, 2, 3}));
    // The order in which a folder lists its files is unspecified, so the texts are compared as a
    // set, while the positions have to rise in order.
    std::set<String> texts(progress.texts.begin(), progress.texts.end());
    EXPECT_EQ(texts, (std::set<String>{u"Copying /007/AAAA", u"Copying /007/BBBB", u"Copying /120/CCCC"}));
}

TEST_F(StripeFilesTest, ImportStopsWhenCancelledAndReportsFoldersItCouldNotMake)
{
    TestSupport::TempDir source;
    source.write("s/001/AAAA", "a");
    source.write("s/002/BBBB", "b");
    RecordingProgress progress;
    std::atomic<bool> cancel{true};
    // A cancelled import still answers true; false stands for files that could not be copied, as
    // below.
    EXPECT_TRUE(StripeStore::importStripes(progress, cancel, folderOf(source / "s")));
    EXPECT_TRUE(progress.texts.empty());
    EXPECT_FALSE(fs::exists(m_dir / "Stripes" / "001"));

    // A file in the place of one destination folder: that file fails, the
    // other is still copied, and the result says so.
    { std::ofstream(m_dir / "Stripes" / "001") << "x"; }
    cancel = false;
    // The good file has to arrive whichever of the two folders is visited first.
    EXPECT_FALSE(StripeStore::importStripes(progress, cancel, folderOf(source / "s")));
    EXPECT_EQ(TestSupport::TempDir::read(m_dir / "Stripes" / "002" / "BBBB"), "b");
}

} // namespace
