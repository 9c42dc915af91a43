// The locked load and save of a collection file with its results, a write
// that fails part way (a file-size limit in a child process), a stopped
// read, and the start-up and shut-down file steps with their backups.

#include "Base/Database/CollectionFileSteps.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include <algorithm>
#include <atomic>
#include <map>
#include <regex>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Base/Database/ApplicationCollections.h"
#include "Base/Database/ContentCollection.h"
#include "Base/Database/EntryTextLimit.h"
#include "Base/Database/ContentList.h"
#include "Base/Database/ContentListHistory.h"
#include "Base/Utils/StringTables.h"
#include "tests/Base/Database/KxlTestSupport.h"

namespace {

using namespace KxlTest;
namespace fs = std::filesystem;

// Drives the locked load and save and the start-up and shut-down steps against real files in the
// fixture's directory, then judges them by result code, file bytes, folder listing and what a
// fresh manager reads back. The fixture's load and save both end in loadOrStoreFileLocked and
// differ in its flags. A typical test fills or reads a manager, changes the manager or the file on
// disk, runs one step and compares. Later tests turn to fileKnownCurrent, by which a manager tells
// that a file still matches what it holds.
class CollectionFileTest : public KxlFixture {
protected:
    // The index goes into the path so that the tracks have separate locations and none replaces
    // another: a count of 3 gives /m/t0.mp3, /m/t1.mp3 and /m/t2.mp3, and a collection of size 3.
    SmartPtr<ContentCollectionMgr> withTracks(int32_t count)
    {
        auto manager = newManager();
        for (int32_t i = 0; i < count; ++i)
            store(manager, "/m/t" + std::to_string(i) + ".mp3", [](ContentEntryTrack&) {});
        return manager;
    }
    // The first false selects reading; clearFirst decides whether the entries the manager already
    // holds are dropped before the read. The null stop pointer means a read started here runs to
    // its end, so tests of stopping call loadOrStoreFileLocked themselves.
    int32_t load(const SmartPtr<ContentCollectionMgr>& manager, const FileName& from, bool clearFirst = true)
    {
        return manager->loadOrStoreFileLocked(from, false, clearFirst, false, nullptr);
    }
    // The true selects writing. The clear flag stays false, because the manager's content is what
    // has to be written.
    int32_t save(const SmartPtr<ContentCollectionMgr>& manager, const FileName& to)
    {
        return manager->loadOrStoreFileLocked(to, true, false, false, nullptr);
    }
    fs::path at(const std::string& leaf) const { return dir / leaf; }
    // Directory iteration has no defined order, so the names are sorted. That lets a test compare
    // the whole listing with a fixed vector, which also shows up a stray file.
    static std::vector<std::string> namesIn(const fs::path& folder)
    {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

// The version attribute decides between current (14), older (13 and 12) and unsupported (15). A
// collection without a version is invalid, and so is a document that breaks off or goes on after
// its root element, even when a complete entry came first.
TEST_F(CollectionFileTest, ResultsOfAReadByVersionAndFailure)
{
    struct Case {
        std::string text;
        int32_t result;
        // Whether the read has to log its failure line. The two successful results, current and
        // older, stay silent.
        bool logged;
    } cases[] = {
        {collectionDocument("<ENTRY TITLE=\"x\"></ENTRY>"), ContentCollectionMgr::FileReadCurrent, false},
        {collectionDocument("<ENTRY TITLE=\"x\"></ENTRY>", "13"), ContentCollectionMgr::FileReadOlder, false},
        {collectionDocument("<ENTRY TITLE=\"x\"></ENTRY>", "12"), ContentCollectionMgr::FileReadOlder, false},
        {std::string(SaxSerializationHelper::kXmlHeaderLine) + "<KXL><COLLECTION><ENTRY/></COLLECTION></KXL>",
         ContentCollectionMgr::FileInvalid, true},
        {collectionDocument("<ENTRY TITLE=\"x\"></ENTRY>", "15"), ContentCollectionMgr::FileUnsupported, true},
        {collectionDocument("<ENTRY TITLE=\"x\"></ENTRY><ENTRY", "14"), ContentCollectionMgr::FileInvalid, true},
        {collectionDocument("<ENTRY TITLE=\"x\"></ENTRY>") + "<PLAYLISTS><NODE/></PLAYLISTS>",
         ContentCollectionMgr::FileInvalid, true},
    };
    for (const Case& c : cases) {
        // The log is set up before the read, so that a line the read writes is among those counted
        // below.
        CollectionTest::VerboseLog log;
        auto manager = newManager();
        const FileName from = writeText("read.kxl", c.text);
        EXPECT_EQ(load(manager, from), c.result) << c.text;
        // This leans on the numeric order of the results: current is 0 and older is 1, while
        // invalid (2) and unsupported (3) lie above. A new successful result with a higher number
        // would be taken for a failure here.
        const bool read = c.result <= ContentCollectionMgr::FileReadOlder;
        // A failed read leaves nothing behind.
        EXPECT_EQ(manager->getCollection()->size(), read ? 1u : 0u) << c.text;
        // The count means something only when the log could be set up; otherwise this part is
        // passed over and the other checks still run.
        if (log.ready()) {
            EXPECT_EQ(log.count("Could not read collection/playlist file:" + (dir / "read.kxl").string()),
                      c.logged ? 1u : 0u)
                << c.text;
        }
        // Checked for failed reads as well as good ones: whichever way the operation ends, it must
        // clear its active mark and hand the manager back to the calling thread.
        EXPECT_FALSE(manager->isFileOperationActive());
        EXPECT_TRUE(manager->isOwnerThread());
    }
}

// The clearing comes before the file is found to be missing. With clearFirst off the two tracks
// survive the result 4; with it on the same call answers 4 and the collection is empty, so a
// caller cannot count on its old entries after a missing file.
TEST_F(CollectionFileTest, AMissingFileAnswers4AfterClearing)
{
    auto manager = withTracks(2);
    EXPECT_EQ(load(manager, file("none.kxl"), false), ContentCollectionMgr::FileMissing);
    EXPECT_EQ(manager->getCollection()->size(), 2u);
    EXPECT_EQ(load(manager, file("none.kxl")), ContentCollectionMgr::FileMissing);
    EXPECT_EQ(manager->getCollection()->size(), 0u);
    // The names are matched with their case: "KXL" is kind 0, but "kxl" gets 3, the answer for a
    // name that is not known. In the other direction a kind without a name, such as 2, gives an
    // empty text.
    EXPECT_EQ(ContentCollectionMgr::fileKindOfName(u"M3U"), 1);
    EXPECT_EQ(ContentCollectionMgr::fileKindOfName(u"KXL"), 0);
    EXPECT_EQ(ContentCollectionMgr::fileKindOfName(u"kxl"), 3);
    EXPECT_EQ(ContentCollectionMgr::fileKindText(0), String(u"KXL"));
    EXPECT_EQ(ContentCollectionMgr::fileKindText(1), String(u"M3U"));
    EXPECT_EQ(ContentCollectionMgr::fileKindText(2), String());
}

TEST_F(CollectionFileTest, AWriteLeavesOutAudioCdTracksAndReadsBackWhole)
{
    auto manager = withTracks(3);
    // The mark is set on the entry that store returns, after it was stored. The collection now has
    // four entries, and the list filled below gets four rows, the CD track among them.
    store(manager, "/cd/Track01.cda", [](ContentEntryTrack&) {})->setAudioCd(true);
    auto list = manager->createList(ContentListTypePlain, u"L", false, String());
    for (const auto& entry : manager->getCollection()->entriesInOrder())
        list->insertEntry(entry, -1, false, false, nullptr, 0);
    ASSERT_EQ(save(manager, file("c.kxl")), ContentCollectionMgr::FileReadCurrent);
    // The write takes the CD track out of the manager itself, not just out of the file: four
    // entries become three here, and the list's four rows become three.
    EXPECT_EQ(manager->getCollection()->size(), 3u);
    EXPECT_EQ(list->rowCount(), 3);
    // The search covers the whole text, so neither an entry nor a list row may still name the CD
    // track's file.
    EXPECT_EQ(contents("c.kxl").find("cda"), std::string::npos);
    // No temporary is left beside the file.
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"c.kxl"});

    auto again = newManager();
    EXPECT_EQ(load(again, file("c.kxl")), ContentCollectionMgr::FileReadCurrent);
    EXPECT_EQ(again->getCollection()->size(), 3u);
    // The rows are checked after a read into a fresh manager, which shows that the stored list
    // still finds its three entries once the CD row is gone.
    EXPECT_EQ(again->getListByPath(u"L")->rowCount(), 3);
}

// The size limit applies to a whole process and its lowered hard value cannot simply be raised
// again, so the failing write runs in a forked child. The parent keeps its own copy of the manager
// and no limit, and can repeat the same write afterwards.
TEST_F(CollectionFileTest, AWriteThatFailsAnswers2AndKeepsTheOldFile)
{
    auto manager = withTracks(400);
    const std::string old = collectionDocument("<ENTRY TITLE=\"kept\"></ENTRY>");
    writeText("c.kxl", old);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A disk that fills after 4 KB: the write fails part way.
        std::signal(SIGXFSZ, SIG_IGN);
        // With SIGXFSZ ignored, a write past byte 4096 fails with EFBIG instead of ending the
        // child, so the writer's own error handling runs and gives a result.
        rlimit limit{4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        // The result travels to the parent as the exit status, which carries eight bits and so has
        // room for the small result codes. Leaving by _exit skips destructors and exit handlers,
        // which would otherwise run a second time for things the parent still uses.
        const int32_t result = manager->loadOrStoreFileLocked(file("c.kxl"), true, false, false, nullptr);
        ::_exit(result);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // WEXITSTATUS has a meaning only after a normal exit. A child ended by a signal stops the test
    // here instead of passing off a meaningless number as a result.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), ContentCollectionMgr::FileInvalid);
    // The old file must hold its earlier bytes exactly, so the failed write cannot have gone
    // straight into it. The listing below shows that the partial output was removed too.
    EXPECT_EQ(contents("c.kxl"), old);
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"c.kxl"});
    // Without the limit the same write succeeds.
    EXPECT_EQ(save(manager, file("c.kxl")), ContentCollectionMgr::FileReadCurrent);
    // Proves that the full text is longer than the child's limit, so the child's write really was
    // cut short and did not fail for some other reason.
    EXPECT_GT(contents("c.kxl").size(), 4096u);
}

// Names are followed through the whole round: native bytes to path text, into the file, back out,
// and to native bytes again. A lossy step would show up as a missing file, a merged entry or a
// changed name.
TEST_F(CollectionFileTest, EveryLinuxFileNameComesBackByteForByte)
{
    // Real files whose names are no UTF-8 (Latin-1 leftovers, stray bytes),
    // hold control characters or a non-character, or the marks that other
    // systems forbid; one in a folder whose name is no UTF-8 either.
    const std::string root = dir.path().string();
    const std::string latinFolder = root + "/m\xFC" "sik";
    fs::create_directories(latinFolder);
    // The first two names differ in a single byte, E9 against E8, and would become one if bad
    // bytes were replaced by a common mark. The name uDCE9.mp3 is plain ASCII and must not be
    // mistaken for an escaped byte. Tab, newline and carriage return matter because an XML reader
    // turns them into spaces in an attribute unless they are written as character references.
    const std::vector<std::string> names = {
        root + "/caf\xE9.mp3",       root + "/caf\xE8.mp3",           root + "/\x80\xFF.mp3",
        root + "/tab\there.mp3",     root + "/bell\x07\x01\x1F.mp3", root + "/\xEF\xBF\xBE\xEF\xBF\xBF.mp3",
        root + "/a\\b:c<d>e*f?\".mp3", root + "/uDCE9.mp3",            latinFolder + "/\xE9t\xE9.mp3",
        root + "/new\nline\r.mp3",
    };
    auto manager = newManager();
    auto list = manager->createList(ContentListTypePlain, u"L", false, String());
    for (const std::string& name : names) {
        std::ofstream(name) << "x";
        // Confirms that the file system took the name as given. Without this a later failed lookup
        // could not be blamed on the conversion.
        ASSERT_TRUE(fs::exists(name));
        SmartPtr<ContentEntryTrack> track = CollectionTest::makeTrack(&engine);
        // pathFromNative turns the raw bytes into the path text the manager works with; the checks
        // after the read use pathToNative, which has to be its exact reverse for these names.
        track->setLocation(FileName(Hcy::GP::pathFromNative(name)), String());
        manager->setFileOperationActive(true);
        ASSERT_TRUE(manager->commitChange(track, 0));
        manager->setFileOperationActive(false);
        // The row is made from the entry the manager finds under the track's location id, so the
        // list refers to what the collection holds after the commit.
        list->insertEntry(manager->lookupEntry(track->getLocationId()), -1, false, false, nullptr, 0);
    }
    manager->getCollection()->addMusicFolder(FileName(Hcy::GP::pathFromNative(latinFolder + "/")));
    // Ten names must give ten entries. A smaller number would mean that two different byte strings
    // had been turned into the same location.
    ASSERT_EQ(manager->getCollection()->size(), names.size());
    ASSERT_EQ(save(manager, file("c.kxl")), ContentCollectionMgr::FileReadCurrent);

    auto again = newManager();
    ASSERT_EQ(load(again, file("c.kxl")), ContentCollectionMgr::FileReadCurrent);
    std::set<std::string> read;
    for (const auto& entry : again->getCollection()->entriesInOrder()) {
        const std::string native = Hcy::GP::pathToNative(entry->asTrack()->getLocation().fullPath());
        // Opening by name is the real use of a location, so the converted path must lead to an
        // existing file, besides being equal to the original as text.
        EXPECT_TRUE(fs::exists(native)) << native;
        read.insert(native);
    }
    EXPECT_EQ(read, std::set<std::string>(names.begin(), names.end()));
    auto readList = again->getListByPath(u"L");
    ASSERT_TRUE(readList);
    ASSERT_EQ(readList->rowCount(), int32_t(names.size()));
    // The set above ignores order. Here row n has to be the n-th name, which checks that the list
    // rows were joined to the right entries and kept their sequence.
    for (int32_t row = 0; row < readList->rowCount(); ++row)
        EXPECT_EQ(Hcy::GP::pathToNative(readList->getEntry(row)->asTrack()->getLocation().fullPath()),
                  names[size_t(row)]);
    ASSERT_EQ(again->getCollection()->getMusicFolders().size(), 1u);
    // The folder's name is not UTF-8 either, and its closing slash has to come back as well.
    EXPECT_EQ(Hcy::GP::pathToNative(again->getCollection()->getMusicFolders()[0].fullPath()), latinFolder + "/");
}

TEST_F(CollectionFileTest, AStoppedReadAnswers5AndLeavesAnEmptyManager)
{
    auto manager = withTracks(50);
    manager->createList(ContentListTypePlain, u"L", false, String());
    ASSERT_EQ(save(manager, file("c.kxl")), 0);
    auto reader = newManager();
    volatile uint8_t stop = 1;
    // The flag is already set when the read starts, so the stop does not depend on timing. The
    // result is 5, and neither entries nor the list L may remain from the part that was read.
    EXPECT_EQ(reader->loadOrStoreFileLocked(file("c.kxl"), false, true, false, &stop),
              ContentCollectionMgr::FileReadAborted);
    EXPECT_EQ(reader->getCollection()->size(), 0u);
    EXPECT_EQ(reader->findByKey(u"L"), nullptr);
    stop = 0;
    // The same manager is used again with the flag back at 0. A stopped read must not leave a
    // state behind that hinders the next one, and all 50 tracks arrive.
    EXPECT_EQ(reader->loadOrStoreFileLocked(file("c.kxl"), false, true, false, &stop), 0);
    EXPECT_EQ(reader->getCollection()->size(), 50u);
}

// Holds the read at its first progress report until the test let it go.
class PausingSink : public ContentCollectionMgrSink {
public:
    // The exchange lets one report through to the wait; later ones find the flag set and return at
    // once. It is set before the waiting starts, because the test waits for it before it lets the
    // read go on. Both flags are atomic, as two threads use them.
    void onProgress(int32_t, float) override
    {
        if (reported.exchange(true)) return;
        while (!resume.load()) std::this_thread::yield();
    }
    std::atomic<bool> reported{false};
    std::atomic<bool> resume{false};
};

// The two flags of the sink hold the worker's read still at a known point, so the checks in the
// middle do not depend on the speed of either thread.
TEST_F(CollectionFileTest, TheOperationsThreadOwnsTheManagerMeanwhile)
{
    auto manager = withTracks(20);
    ASSERT_EQ(save(manager, file("c.kxl")), 0);
    ASSERT_TRUE(manager->isOwnerThread());
    PausingSink sink;
    // The sink is a local object the manager calls from the worker thread. It has to stay alive
    // and registered until the worker is joined, and it is removed after that.
    manager->addSink(&sink);
    // Starts at -1, which is no result of a read, so the 0 expected later must come from the
    // worker. It is looked at after the join, so the two threads do not touch it at once.
    int32_t result = -1;
    std::thread worker([&] { result = load(manager, file("c.kxl")); });
    while (!sink.reported.load()) std::this_thread::yield();
    // Meanwhile the usual owner is a foreign thread.
    EXPECT_FALSE(manager->isOwnerThread());
    // This call has to come back while the read is paused. If it waited for the operation to end,
    // the test would hang, since the sink is released further down.
    EXPECT_EQ(manager->countEntries(), 0);
    EXPECT_TRUE(manager->isFileOperationActive());
    // The release has to come before the join, or the worker would wait in the sink while this
    // thread waits for the worker.
    sink.resume.store(true);
    worker.join();
    manager->removeSink(&sink);
    EXPECT_EQ(result, 0);
    // Its owner returned to this thread once the read ended.
    EXPECT_TRUE(manager->isOwnerThread());
    // The same call from the same thread counts the 20 tracks now that ownership is back.
    EXPECT_EQ(manager->countEntries(), 20);
}

// ---- start-up ---------------------------------------------------------------------

TEST_F(CollectionFileTest, StartUpCopiesAFactoryCollectionNeverOverAFile)
{
    // The steps go through the choice of a template in turn: just the light one present, both
    // present beside an existing collection, both present without a collection, and no template
    // folder at all.
    fs::create_directories(at("factory"));
    dir.write("factory/collection_light.kxl", collectionDocument("<ENTRY TITLE=\"light\"></ENTRY>"));
    auto manager = newManager();
    // There is no collection.kxl yet, so the template is copied to that name and then read like an
    // ordinary file. That is why the result is 0 and not the one for a missing file.
    auto startup = loadCollectionAtStartup(manager, file("collection.kxl"), file("factory"), nullptr);
    EXPECT_EQ(startup.result, 0);
    EXPECT_EQ(onlyTrack(manager)->getTitle(), String(u"light"));
    EXPECT_EQ(startup.messageId, nullptr);

    dir.write("factory/collection_full.kxl", collectionDocument("<ENTRY TITLE=\"full\"></ENTRY>"));
    // The full template has appeared, but the copy made by the first call is still there and wins,
    // so the title stays "light".
    startup = loadCollectionAtStartup(manager, file("collection.kxl"), file("factory"), nullptr);
    EXPECT_EQ(onlyTrack(manager)->getTitle(), String(u"light"));
    fs::remove(at("collection.kxl"));
    startup = loadCollectionAtStartup(manager, file("collection.kxl"), file("factory"), nullptr);
    // With the collection file gone and both templates present, the full one is preferred to the
    // light one.
    EXPECT_EQ(onlyTrack(manager)->getTitle(), String(u"full"));
    // Without any template the collection starts empty.
    fs::remove(at("collection.kxl"));
    startup = loadCollectionAtStartup(manager, file("collection.kxl"), file("nofactory"), nullptr);
    EXPECT_EQ(startup.result, ContentCollectionMgr::FileMissing);
    // The manager still held the "full" track from the call before. A missing file therefore has
    // to empty it, not just leave it as it was.
    EXPECT_EQ(manager->getCollection()->size(), 0u);
}

TEST_F(CollectionFileTest, StartUpBacksUpOutdatedInvalidAndFutureFilesUnderFreeNames)
{
    // The message texts are looked up in the string tables, so these are loaded before the first
    // start-up that has something to report.
    StringTable::loadDefaultTables(nullptr);
    struct Case {
        std::string text;
        int32_t result;
        std::string backup;
        const char* messageId;
        // True where the file has to be renamed away because it could not be read. An outdated
        // file is copied instead: it was read, and it stays in place until a later store replaces
        // it.
        bool moved;
    } cases[] = {
        {collectionDocument("", "12"), 1, "collection_backup_outdated", "IDS_MSG_OLD_COLLECTION", false},
        {"not xml", 2, "collection_backup_invalid", "IDS_MSG_INVALID_COLLECTION", true},
        {collectionDocument("", "15"), 3, "collection_backup_unsupported", "IDS_MSG_UNSUPPORTED_COLLECTION", true},
    };
    const std::map<std::string, std::string> texts = {
        {"IDS_MSG_OLD_COLLECTION", "The format of your collection was outdated. A backup has been made and the "
                                   "collection has been converted to the current version."},
        {"IDS_MSG_INVALID_COLLECTION", "Your collection is invalid and could not be read. It has been renamed and a "
                                       "new collection has been created."},
        {"IDS_MSG_UNSUPPORTED_COLLECTION", "The format of your collection is not supported (future version). It has "
                                           "been renamed and a new collection has been created."},
    };
    for (const Case& c : cases) {
        // The plain name and the first numbered one are taken.
        dir.write(c.backup + ".kxl", "older");
        // With the plain name and " (1)" both taken, the next free name is " (2)", as in
        // "collection_backup_invalid (2).kxl". The files already there are backups too and must
        // not be overwritten.
        dir.write(c.backup + " (1).kxl", "older");
        dir.write("collection.kxl", c.text);
        auto manager = newManager();
        auto startup = loadCollectionAtStartup(manager, file("collection.kxl"), file("factory"), nullptr);
        EXPECT_EQ(startup.result, c.result);
        EXPECT_EQ(Hcy::GP::toUtf8(startup.backup.fullPath()), (dir / (c.backup + " (2).kxl")).string());
        // Copy or rename, the backup must hold the bytes as they were found, before any
        // conversion.
        EXPECT_EQ(contents(c.backup + " (2).kxl"), c.text);
        EXPECT_EQ(fs::exists(at("collection.kxl")), !c.moved);
        EXPECT_STREQ(startup.messageId, c.messageId);
        EXPECT_EQ(Hcy::GP::toUtf8(startup.message), texts.at(c.messageId));
        EXPECT_EQ(Hcy::GP::toUtf8(StringTable::lookup(c.messageId)), texts.at(c.messageId));
        // Storing is allowed in all three cases because the original bytes now lie under the
        // backup name, so a later store cannot lose them.
        EXPECT_TRUE(startup.mayStore);
        fs::remove(at("collection.kxl"));
    }
    // These two texts contain the mark %1%, which is replaced by the folder or file concerned when
    // a message is built.
    EXPECT_EQ(Hcy::GP::toUtf8(StringTable::lookup(kBackupFolderFailedMessageId)),
              "Backup failed. Could not create backup directory: %1%");
    EXPECT_EQ(Hcy::GP::toUtf8(StringTable::lookup(kBackupFileFailedMessageId)),
              "Backup failed. Could not create backup file: %1%");
}

// The read itself succeeds or fails as usual here; what fails is setting the file aside. The user
// must then get the backup message alone, since the usual texts say that a copy or a rename took
// place.
TEST_F(CollectionFileTest, AStartUpWhoseBackupFailsSaysSoAndNothingElse)
{
    StringTable::loadDefaultTables(nullptr);
    const std::string entry = "<ENTRY TITLE=\"t\"><LOCATION VOLUME=\"\" DIR=\"/m/\" FILE=\"t.mp3\"></LOCATION></ENTRY>";
    struct Case {
        std::string text;
        int32_t result;
        const char* backup;
    } cases[] = {
        {collectionDocument(entry, "12"), ContentCollectionMgr::FileReadOlder, "collection_backup_outdated"},
        {collectionDocument(entry, "15"), ContentCollectionMgr::FileUnsupported, "collection_backup_unsupported"},
        {collectionDocument(entry) + "<", ContentCollectionMgr::FileInvalid, "collection_backup_invalid"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.result);
        dir.write("collection.kxl", c.text);
        // Reached through a folder in which nothing can be made or renamed
        // (the process's open files): neither the copy of an outdated file
        // nor the rename of another can be made beside it.
        const int fd = ::open(at("collection.kxl").c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        // Opening this path opens the collection file itself, while its parent is a folder of the
        // proc file system. With descriptor 7 the file is /proc/self/fd/7, and its backup would
        // have to be made inside /proc/self/fd. The descriptor stays open until the start-up
        // returns, since the path exists no longer than that.
        const std::string reached = "/proc/self/fd/" + std::to_string(fd);
        auto manager = newManager();
        const CollectionStartup startup =
            loadCollectionAtStartup(manager, FileName(W(reached)), file("factory"), nullptr);
        ::close(fd);
        // The result still describes the read. A failed backup is reported through the message,
        // the empty backup name and mayStore.
        EXPECT_EQ(startup.result, c.result);
        EXPECT_TRUE(startup.backup.fullPath().empty());
        // Not "A backup has been made", nor "It has been renamed".
        EXPECT_STREQ(startup.messageId, kBackupFileFailedMessageId);
        // With the system's cause: nothing can be made in that folder.
        EXPECT_EQ(Hcy::GP::toUtf8(startup.message),
                  std::string("Backup failed. Could not create backup file: /proc/self/fd/") + c.backup + "\n" +
                      std::strerror(ENOENT));
        // A file that was not set aside is never stored over; an outdated
        // one is converted, its old form kept by the shut-down's backup.
        EXPECT_EQ(startup.mayStore, c.result == ContentCollectionMgr::FileReadOlder);
        // Whatever the case, the file reached through the descriptor keeps its bytes: the failed
        // step may not have changed it on the way.
        EXPECT_EQ(contents("collection.kxl"), c.text);
    }
}

// ---- shut-down ---------------------------------------------------------------------

TEST_F(CollectionFileTest, ShutDownReplacesTheFileAfterATimeStampedBackup)
{
    // The history starts out as a separate, empty manager. The first shut-down shows that an empty
    // history writes no file; the second, after a track was added to it, shows that it does.
    auto manager = withTracks(2);
    auto history = newManager();
    const FileName historyFile = file("history.kxl");
    // First store: nothing to back up.
    auto shutdown = storeCollectionAtShutdown(manager, file("collection.kxl"), file("Backup/Collection/"), true,
                                              history, historyFile);
    EXPECT_TRUE(shutdown.stored);
    EXPECT_TRUE(shutdown.problems.empty());
    EXPECT_TRUE(shutdown.backup.fullPath().empty());
    EXPECT_FALSE(shutdown.historyStored);
    EXPECT_FALSE(fs::exists(at("history.kxl")));
    EXPECT_FALSE(fs::exists(at("collectionNew.kxl")));
    // Kept for the second shut-down, whose backup has to hold exactly this text and not the newly
    // written one.
    const std::string first = contents("collection.kxl");

    // 50 backups lie there: the oldest goes, the new one joins.
    fs::create_directories(at("Backup/Collection"));
    for (int i = 0; i < 50; ++i) {
        const std::string name = "Backup/Collection/collection_old" + std::to_string(100 + i) + ".kxl";
        dir.write(name, "x");
        // The ages run from 100 hours for number 100 down to 51 hours for number 149, so number
        // 100 is the oldest. The times are set by hand because files written in one quick loop
        // would hardly differ.
        fs::last_write_time(at(name), fs::file_time_type::clock::now() - std::chrono::hours(100 - i));
    }
    // A file whose name is not that of a backup. It must neither count towards the 50 nor be
    // removed.
    dir.write("Backup/Collection/other.kxl", "x");
    // The collection has to differ from its file, or the second shut-down would have nothing to
    // store and would make no backup.
    store(manager, "/m/new.mp3", [](ContentEntryTrack&) {});
    store(history, "/m/new.mp3", [](ContentEntryTrack&) {});
    shutdown = storeCollectionAtShutdown(manager, file("collection.kxl"), file("Backup/Collection/"), true, history,
                                         historyFile);
    EXPECT_TRUE(shutdown.stored);
    EXPECT_TRUE(shutdown.problems.empty());
    const std::string backup = fs::path(Hcy::GP::toUtf8(shutdown.backup.fullPath())).filename().string();
    // The name carries the time down to the second, in fields of fixed width, so that sorting the
    // names also sorts the backups by time.
    EXPECT_TRUE(std::regex_match(backup, std::regex("collection_[0-9]{4}y[0-9]{2}m[0-9]{2}d_[0-9]{2}h[0-9]{2}m[0-9]{2}s\\.kxl")))
        << backup;
    EXPECT_EQ(contents("Backup/Collection/" + backup), first);
    EXPECT_FALSE(fs::exists(at("Backup/Collection/collection_old100.kxl")));
    EXPECT_TRUE(fs::exists(at("Backup/Collection/collection_old101.kxl")));
    // 50 old backups, less the oldest, plus the new one, plus other.kxl make 51.
    EXPECT_EQ(namesIn(at("Backup/Collection")).size(), 51u);
    EXPECT_TRUE(shutdown.historyStored);
    EXPECT_TRUE(fs::exists(at("history.kxl")));
    auto back = newManager();
    EXPECT_EQ(load(back, file("collection.kxl")), 0);
    EXPECT_EQ(back->getCollection()->size(), 3u);
}

// A collection that did not change since its file was read is not written
// again: the file keeps its bytes and its time, and no backup is made. Any
// difference, a change of the collection or bytes of the file's own (one
// more at its end, one fewer, one other), makes the usual store with its
// backup.
TEST_F(CollectionFileTest, ShutDownLeavesAnUnchangedFileAndItsBackupsAlone)
{
    // The first store creates the file, the second must leave it alone, and after that one thing
    // at a time is made different: first the bytes on disk, then the collection.
    auto manager = withTracks(3);
    auto shutdown = storeCollectionAtShutdown(manager, file("collection.kxl"), file("Backup/Collection/"), true,
                                              nullptr, FileName());
    ASSERT_TRUE(shutdown.stored);
    EXPECT_FALSE(shutdown.unchanged) << "no file to compare with";
    const std::string stored = contents("collection.kxl");
    const auto longAgo = fs::file_time_type::clock::now() - std::chrono::hours(30);
    // A time 30 hours back makes a rewrite visible: a newly written file would carry the present
    // time, even if its bytes were the same.
    fs::last_write_time(at("collection.kxl"), longAgo);

    // Read back in a new session and stored without a change.
    auto read = newManager();
    ASSERT_EQ(loadCollectionAtStartup(read, file("collection.kxl"), file("factory"), nullptr).result,
              ContentCollectionMgr::FileReadCurrent);
    shutdown = storeCollectionAtShutdown(read, file("collection.kxl"), file("Backup/Collection/"), true, nullptr,
                                         FileName());
    // Here stored means that the file holds the collection, not that it was written. The flag
    // unchanged tells the two apart.
    EXPECT_TRUE(shutdown.stored);
    EXPECT_TRUE(shutdown.unchanged);
    EXPECT_TRUE(shutdown.problems.empty());
    EXPECT_TRUE(shutdown.backup.fullPath().empty());
    EXPECT_EQ(contents("collection.kxl"), stored);
    EXPECT_EQ(fs::last_write_time(at("collection.kxl")), longAgo);
    // An empty backup folder is accepted, so the step may create the folder early; what must not
    // exist is a backup inside it.
    EXPECT_FALSE(fs::exists(at("Backup/Collection")) && !namesIn(at("Backup/Collection")).empty());
    EXPECT_FALSE(fs::exists(at("collectionNew.kxl")));

    // Changes the middle byte to 'a', or to 'b' if it already is an 'a', so the text is sure to
    // differ. Its length stays the same, so a comparison of sizes would not notice it.
    const std::string other = [&] {
        std::string text = stored;
        text[text.size() / 2] = text[text.size() / 2] == 'a' ? 'b' : 'a';
        return text;
    }();
    struct Case {
        const char* what;
        std::string file;
    } cases[] = {
        {"one byte more", stored + "\n"},
        {"one byte fewer", stored.substr(0, stored.size() - 1)},
        {"one byte other", other},
    };
    size_t backups = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dir.write("collection.kxl", c.file);
        // The manager is the same in all three cases and is not changed; the file alone differs.
        // Each store has to put the manager's text back, which the check against the stored text
        // confirms.
        shutdown = storeCollectionAtShutdown(read, file("collection.kxl"), file("Backup/Collection/"), true, nullptr,
                                             FileName());
        EXPECT_TRUE(shutdown.stored);
        EXPECT_FALSE(shutdown.unchanged);
        EXPECT_FALSE(shutdown.backup.fullPath().empty());
        EXPECT_EQ(contents("collection.kxl"), stored);
        // Backups of one second replace each other: at least one is there.
        backups = namesIn(at("Backup/Collection")).size();
        EXPECT_GE(backups, 1u);
        // The folder is emptied so that the next case counts its own backup and not one left from
        // this case.
        fs::remove_all(at("Backup/Collection"));
    }

    // An edit of a live entry on the owner thread, made without a commit,
    // is found by the comparison and stored.
    {
        const uint32_t id = read->getCollection()->entriesInOrder().front()->getLocationId();
        // This is the entry the collection holds, not a copy, so setting its title changes the
        // collection at once with no commit to announce it. The block lets go of the reference
        // before the store.
        SmartPtr<ContentEntry> live = read->lookupEntry(id);
        ASSERT_TRUE(live && live->asTrack());
        live->asTrack()->setTitle(u"edited in place");
    }
    shutdown = storeCollectionAtShutdown(read, file("collection.kxl"), file("Backup/Collection/"), true, nullptr,
                                         FileName());
    EXPECT_TRUE(shutdown.stored);
    EXPECT_FALSE(shutdown.unchanged);
    EXPECT_NE(contents("collection.kxl").find("edited in place"), std::string::npos);
    fs::remove_all(at("Backup/Collection"));

    // A change of the collection is stored.
    store(read, "/m/changed.mp3", [](ContentEntryTrack&) {});
    shutdown = storeCollectionAtShutdown(read, file("collection.kxl"), file("Backup/Collection/"), true, nullptr,
                                         FileName());
    EXPECT_TRUE(shutdown.stored);
    EXPECT_FALSE(shutdown.unchanged);
    EXPECT_NE(contents("collection.kxl").find("changed.mp3"), std::string::npos);
    // Exactly one, because the folder was removed just before this store.
    EXPECT_EQ(namesIn(at("Backup/Collection")).size(), 1u);
}

TEST_F(CollectionFileTest, ShutDownKeepsTheOldFileWhenTheBackupOrTheLoadFailed)
{
    auto manager = withTracks(1);
    const std::string old = collectionDocument("<ENTRY TITLE=\"old\"></ENTRY>");
    dir.write("collection.kxl", old);
    // The backup folder cannot be made: a file stands in its way.
    dir.write("Backup", "a file");
    // Backup is an ordinary file, so making Backup/Collection/ fails with ENOTDIR. Without a
    // backup the old file must not be replaced, and the store is given up with one problem
    // reported.
    auto shutdown = storeCollectionAtShutdown(manager, file("collection.kxl"), file("Backup/Collection/"), true,
                                              nullptr, FileName());
    EXPECT_FALSE(shutdown.stored);
    ASSERT_EQ(shutdown.problems.size(), 1u);
    // The expected text is the message with the folder put in for its mark, then a line break and
    // the system's own words for the cause.
    EXPECT_EQ(Hcy::GP::toUtf8(shutdown.problems[0]),
              "Backup failed. Could not create backup directory: " + (dir / "Backup/Collection/").string() + "\n" +
                  std::strerror(ENOTDIR));
    EXPECT_EQ(contents("collection.kxl"), old);

    // A collection whose read was stopped is never stored over its file.
    volatile uint8_t stop = 1;
    auto startup = loadCollectionAtStartup(manager, file("collection.kxl"), file("factory"), &stop);
    EXPECT_EQ(startup.result, ContentCollectionMgr::FileReadAborted);
    EXPECT_FALSE(startup.mayStore);
    // With the obstacle gone a backup would be possible again, so the refusal that follows can
    // come from mayStore alone.
    fs::remove(at("Backup"));
    shutdown = storeCollectionAtShutdown(manager, file("collection.kxl"), file("Backup/Collection/"),
                                         startup.mayStore, nullptr, FileName());
    EXPECT_FALSE(shutdown.stored);
    // The refusal is reported as a problem too, so the caller learns that nothing was written.
    EXPECT_EQ(shutdown.problems.size(), 1u);
    EXPECT_EQ(contents("collection.kxl"), old);
}

// Sessions as the application runs them: its collections made, the
// collection file read at start-up, stored at shut-down, released.
TEST_F(CollectionFileTest, ALongTextSurvivesStartUpAndShutDownTwice)
{
    CollectionTest::VerboseLog log;
    const std::u16string longComment(1100000, u'x');
    // One run of the application. The first session fills the collection by hand; later ones must
    // get the same 1000 tracks from the file. Each ends with a store and the release of what it
    // made.
    auto session = [&](bool first) {
        ApplicationCollections made = createApplicationCollections(&engine, nullptr);
        engine.mainCollection = made.main;
        if (first) {
            for (int32_t i = 0; i < 1000; ++i)
                store(made.main, "/m/t" + std::to_string(i) + ".mp3", [&](ContentEntryTrack& t) {
                    t.setTitle(W("track " + std::to_string(i)));
                    // A single track in the middle gets the long text, so there are entries before
                    // and after it that would be lost if the reader gave up there.
                    if (i == 500) t.setComment(longComment);
                });
        } else {
            const CollectionStartup startup =
                loadCollectionAtStartup(made.main, file("collection.kxl"), file("factory"), nullptr);
            EXPECT_EQ(startup.result, ContentCollectionMgr::FileReadCurrent);
            EXPECT_EQ(startup.messageId, nullptr);
            EXPECT_TRUE(startup.mayStore);
        }
        EXPECT_EQ(made.main->getCollection()->size(), 1000u);
        const CollectionShutdown shutdown = storeCollectionAtShutdown(
            made.main, file("collection.kxl"), file("Backup/Collection/"), true, made.history, file("history.kxl"));
        EXPECT_TRUE(shutdown.stored);
        EXPECT_TRUE(shutdown.problems.empty());
        // The engine's own reference is dropped before the collections are released, so that it
        // does not keep the main one alive into the next session.
        engine.mainCollection.reset();
        releaseApplicationCollections(made, nullptr);
    };
    // The first session writes the file, and the next two read and store it again. An error that
    // builds up from one round to the next, such as a text cut a second time, would show by the
    // third.
    session(true);
    session(false);
    session(false);

    auto last = newManager();
    ASSERT_EQ(load(last, file("collection.kxl")), ContentCollectionMgr::FileReadCurrent);
    ASSERT_EQ(last->getCollection()->size(), 1000u);
    // An invalid backup would mean that one of the start-ups had found the stored file unreadable
    // and begun anew.
    EXPECT_FALSE(fs::exists(at("collection_backup_invalid.kxl")));
    size_t longOnes = 0;
    for (const auto& entry : last->getCollection()->entriesInOrder()) {
        const String& comment = entry->asTrack()->getComment();
        if (comment.empty()) continue;
        ++longOnes;
        // Kept as far as an entry keeps texts.
        EXPECT_EQ(comment.size(), size_t(kMaxEntryTextUnits));
        EXPECT_EQ(std::u16string(comment), longComment.substr(0, kMaxEntryTextUnits));
    }
    EXPECT_EQ(longOnes, 1u);
    if (log.ready()) {
        // The text is cut when it is first set. After that it is exactly as long as the limit
        // allows, so the later reads and stores have nothing to cut and the line appears once for
        // all sessions.
        EXPECT_EQ(log.count("cut to " + std::to_string(kMaxEntryTextUnits)), 1u);
    }
}

TEST_F(CollectionFileTest, AFileWrittenBeforeTextsWereBoundedStillReads)
{
    // As the writer wrote it while texts had no bound: a comment and a cue
    // name of 1.1 million characters, over a megabyte each.
    const std::string comment(1100000, 'c'), cueName(1100000, 'n');
    // The document is put together by hand, since the entry setters would cut such texts before
    // they reached the writer. A short second entry follows the long one.
    dir.write("collection.kxl",
              collectionDocument("<ENTRY TITLE=\"long\"><LOCATION VOLUME=\"\" DIR=\"//m//\" FILE=\"long.mp3\"></LOCATION>"
                                 "<INFO COMMENT=\"" + comment + "\"></INFO><CUE_V2 NAME=\"" +
                                 cueName +
                                 "\" DISPL_ORDER=\"0\" TYPE=\"0\" START=\"10\" LEN=\"0\" REPEATS=\"-1\" "
                                 "HOTCUE=\"0\"></CUE_V2></ENTRY><ENTRY TITLE=\"short\"><LOCATION VOLUME=\"\" DIR=\"//m//\" "
                                 "FILE=\"short.mp3\"></LOCATION></ENTRY>"));
    auto manager = newManager();
    const CollectionStartup startup =
        loadCollectionAtStartup(manager, file("collection.kxl"), file("factory"), nullptr);
    EXPECT_EQ(startup.result, ContentCollectionMgr::FileReadCurrent);
    // The second entry counts as much as the first: the reader has to get past both long
    // attributes and carry on.
    ASSERT_EQ(manager->getCollection()->size(), 2u);
    const auto track = manager->getCollection()->entriesInOrder()[0]->asTrack();
    // The characters are ASCII, so one byte of UTF-8 stands for one unit and the limit can be used
    // directly as a length for substr.
    EXPECT_EQ(Hcy::GP::toUtf8(track->getComment()), comment.substr(0, kMaxEntryTextUnits));
    ASSERT_EQ(track->getCueCount(), 1);
    EXPECT_EQ(Hcy::GP::toUtf8(track->getCue(0)->getName()), cueName.substr(0, kMaxEntryTextUnits));
    // Stored, it reads back as it is now.
    ASSERT_EQ(save(manager, file("again.kxl")), ContentCollectionMgr::FileReadCurrent);
    auto again = newManager();
    ASSERT_EQ(load(again, file("again.kxl")), ContentCollectionMgr::FileReadCurrent);
    // The first read cut the comment, and what was saved is the cut text. The second read must
    // give it back without a further change.
    EXPECT_EQ(again->getCollection()->entriesInOrder()[0]->asTrack()->getComment(), track->getComment());
}

TEST_F(CollectionFileTest, PlaysRecordedThroughTheHeldHistoryListReachTheHistoryFile)
{
    // The session as the application runs it: the history list it holds
    // from start-up is the one the shut-down writes (nothing reads a
    // history file into the history collection, which would replace it).
    ApplicationCollections made = createApplicationCollections(&engine, nullptr);
    engine.mainCollection = made.main;
    // The pointers are compared, not the contents: rows added through the held list reach the file
    // only if it is the very list the history collection finds under that path.
    ASSERT_EQ(made.historyList.get(), made.history->getListByPath(u"HISTORY").get());
    for (const char* at : {"/m/a.mp3", "/m/b.mp3"}) {
        const SmartPtr<ContentEntryTrack> track = CollectionTest::trackAt(&engine, at, at);
        const int32_t row = made.historyList->insertEntry(track, -1, false, false, nullptr, 0);
        ASSERT_GE(row, 0);
        // The row number serves for both values, so the two records can be told apart later: row 0
        // starts at 0 on deck 0, row 1 at 60 on deck 1.
        static_cast<ContentListHistory*>(made.historyList.get())->setPlayRecord(row, 60.0f * float(row), 0, 0.0f, row, 1);
    }
    const CollectionShutdown shutdown = storeCollectionAtShutdown(
        made.main, file("collection.kxl"), file("Backup/Collection/"), true, made.history, file("history.kxl"));
    EXPECT_TRUE(shutdown.historyStored);
    engine.mainCollection.reset();
    releaseApplicationCollections(made, nullptr);

    auto read = newManager();
    ASSERT_EQ(load(read, file("history.kxl")), ContentCollectionMgr::FileReadCurrent);
    // A list read back as a plain one would give null here, so the cast also checks that the kind
    // of list was stored along with its rows.
    auto* history = dynamic_cast<ContentListHistory*>(read->getListByPath(u"HISTORY").get());
    ASSERT_NE(history, nullptr);
    ASSERT_EQ(history->rowCount(), 2);
    for (int32_t row = 0; row < 2; ++row) {
        EXPECT_EQ(history->playRecordAt(row).deck, row);
        // An exact comparison of floats is fine, because 0 and 60 can be held without rounding.
        EXPECT_EQ(history->playRecordAt(row).startTime, 60.0f * float(row));
    }
}

// SIGKILL cannot be caught, so the child gets no chance to tidy up. What protects the file is that
// the new text takes its place in one step and is never written into it bit by bit.
TEST_F(CollectionFileTest, AKillBetweenWriteAndRenameLeavesAReadableCollection)
{
    auto manager = withTracks(300);
    ASSERT_EQ(save(manager, file("collection.kxl")), 0);
    const std::string whole = contents("collection.kxl");
    // Saves killed at many moments: the file is always the whole old one or
    // the whole new one.
    store(manager, "/m/extra.mp3", [](ContentEntryTrack&) {});
    // Saved elsewhere beforehand to learn the exact bytes of the new state, so that the file found
    // after a kill can be compared with both complete versions.
    ASSERT_EQ(save(manager, file("expected.kxl")), 0);
    const std::string fresh = contents("expected.kxl");
    ASSERT_NE(fresh, whole);
    // Delays in microseconds, meant to spread the kill over the course of the store. Where it
    // falls is left to the scheduler, so both outcomes are accepted for each delay. The file is
    // not put back in between: once a child got through, later rounds start from the new one.
    for (int delayUs : {0, 200, 1000, 3000, 8000}) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child works on its own copy of the manager made by the fork, so the parent's manager
        // stays as it was for the next round.
        if (child == 0) {
            storeCollectionAtShutdown(manager, file("collection.kxl"), file("Backup/"), true, nullptr, FileName());
            ::_exit(0);
        }
        ::usleep(useconds_t(delayUs));
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        auto reader = newManager();
        const int32_t result = load(reader, file("collection.kxl"));
        EXPECT_EQ(result, 0) << delayUs;
        const size_t size = reader->getCollection()->size();
        // 300 tracks before the extra one, 301 with it. The byte comparison below is stricter and
        // also rules out a mixture with a plausible count.
        EXPECT_TRUE(size == 300u || size == 301u) << size;
        const std::string now = contents("collection.kxl");
        EXPECT_TRUE(now == whole || now == fresh) << delayUs << ": " << now.size() << " bytes";
    }
}

} // namespace

namespace {

// A collection of every kind of thing the file holds: tracks with cues and
// a volume id, a music folder, a folder with a plain list, and a play
// history with its records.
void fillEveryKind(KxlFixture& fixture, const SmartPtr<ContentCollectionMgr>& manager,
                   const std::function<SmartPtr<ContentEntryTrack>(const std::string&)>& store)
{
    (void)fixture;
    for (const char* at : {"/m/a.mp3", "/m/b.mp3", "/m/c.mp3"}) {
        // The cue and the volume id are set on the returned entry after it was stored. Each track
        // ends up with one cue at index 0, which the later cases replace or remove.
        SmartPtr<ContentEntryTrack> track = store(at);
        ContentEntryTrackCue cue;
        cue.setName(u"Drop");
        cue.setStart(1000.0);
        track->insertCue(cue, false);
        track->setVolumeId(u"VOL1");
    }
    manager->getCollection()->addMusicFolder(FileName(u"/m/"));
    // The folder is made before the list inside it; the backslash separates the parts of a list
    // path. A failing ASSERT returns without a value, which is why this helper has to be void.
    ASSERT_TRUE(manager->createFolder(u"Sets"));
    SmartPtr<ContentList> list = manager->createList(ContentListTypePlain, u"Sets\\Friday", false, String());
    ASSERT_TRUE(list);
    SmartPtr<ContentList> history = manager->createList(ContentListTypeHistory, u"Played", false, String());
    ASSERT_TRUE(history);
    // Both lists get the three tracks in collection order. The history rows 0, 1 and 2 start at 0,
    // 10 and 20, on decks 0, 1 and 2.
    for (const SmartPtr<ContentEntry>& entry : manager->getCollection()->entriesInOrder()) {
        list->insertEntry(entry, -1, false, false, nullptr, 0);
        const int32_t row = history->insertEntry(entry, -1, false, false, nullptr, 0);
        static_cast<ContentListHistory*>(history.get())->setPlayRecord(row, 10.0f * float(row), 0, 5.0f, row, 1);
    }
}

} // namespace

// The shut-down knows an unchanged file without writing the collection to
// compare it; every kind of change made after the read makes it store the
// collection again, and what it stores holds the change.
TEST_F(CollectionFileTest, EveryKindOfChangeAfterTheReadIsStoredAtShutDown)
{
    auto made = newManager();
    fillEveryKind(*this, made, [&](const std::string& at) { return store(made, at, [](ContentEntryTrack&) {}); });
    ASSERT_EQ(save(made, file("collection.kxl")), ContentCollectionMgr::FileReadCurrent);
    EXPECT_TRUE(made->fileKnownCurrent(file("collection.kxl"))) << "a write leaves its file current";
    const std::string original = contents("collection.kxl");

    // Gives the n-th track as the collection holds it. A setter called on it changes the live
    // entry without going through a commit, which is what several of the cases are about.
    auto track = [](const SmartPtr<ContentCollectionMgr>& m, int32_t n) {
        return m->getCollection()->entriesInOrder()[size_t(n)]->asTrack();
    };
    using Change = std::function<void(const SmartPtr<ContentCollectionMgr>&)>;
    // Each case holds one single change, so a failure names the kind of change that went
    // unnoticed.
    struct Case {
        const char* what;
        Change change;
    } cases[] = {
        {"a text of a live track, no commit", [&](auto& m) { track(m, 0)->setTitle(u"Retitled"); }},
        {"a number of a live track, no commit", [&](auto& m) { track(m, 1)->setAttr24Float(128.0f); }},
        {"a flag of a live track", [&](auto& m) { track(m, 2)->setFlags(track(m, 2)->getFlags() ^ 1u); }},
        {"the volume id of a live track", [&](auto& m) { track(m, 0)->setVolumeId(u"VOL2"); }},
        {"a cue inserted", [&](auto& m) {
             ContentEntryTrackCue cue;
             cue.setName(u"Break");
             cue.setStart(2000.0);
             track(m, 0)->insertCue(cue, false);
         }},
        {"a cue replaced", [&](auto& m) {
             // Works on a copy of the cue. Moving its start from 1000 to 1500 has no effect on the
             // track until setCue puts the copy back at index 0.
             ContentEntryTrackCue cue = *track(m, 1)->getCue(0);
             cue.setStart(1500.0);
             track(m, 1)->setCue(0, cue);
         }},
        {"a cue removed", [&](auto& m) { track(m, 2)->removeCue(0); }},
        {"a copy committed", [&](auto& m) {
             // The other way of changing a track: the clone is edited apart from the collection,
             // and the commit makes the difference.
             SmartPtr<ContentEntry> copy = track(m, 0)->clone();
             copy->asTrack()->setComment(u"committed");
             ASSERT_TRUE(m->commitChange(copy, 0));
         }},
        {"a track added", [&](auto& m) { store(m, "/m/new.mp3", [](ContentEntryTrack&) {}); }},
        {"a track removed", [&](auto& m) { ASSERT_TRUE(m->removeEntry(track(m, 1)->getLocationId())); }},
        {"the track's file moved", [&](auto& m) { track(m, 2)->setLocation(path("/n/c.mp3"), String()); }},
        {"a row appended to a live list", [&](auto& m) {
             m->getListByPath(u"Sets\\Friday")->insertEntry(track(m, 0), -1, false, false, nullptr, 0);
         }},
        {"a row moved", [&](auto& m) { m->getListByPath(u"Sets\\Friday")->moveEntry(0, 2); }},
        {"a row removed", [&](auto& m) { m->getListByPath(u"Sets\\Friday")->removeEntry(1); }},
        {"a list emptied", [&](auto& m) { m->getListByPath(u"Sets\\Friday")->clear(); }},
        {"a copy of a list committed", [&](auto& m) {
             SmartPtr<ContentList> copy = m->findByKeyLocked(u"Sets\\Friday");
             ASSERT_TRUE(copy);
             // The row is moved in the list found under the key, and the change is then handed
             // over by commitListChange, unlike the cases above that work on the live list
             // directly.
             copy->moveEntry(2, 0);
             ASSERT_TRUE(m->commitListChange(copy));
         }},
        {"a play record changed", [&](auto& m) {
             // The first row was filled with start 0 on deck 0 and now gets 99 and 3. No row is
             // added or removed, so the change lies in the record alone.
             static_cast<ContentListHistory*>(m->getListByPath(u"Played").get())
                 ->setPlayRecord(0, 99.0f, 0, 1.0f, 3, 0);
         }},
        {"a folder made", [&](auto& m) { ASSERT_TRUE(m->createFolder(u"Sets\\Saturday")); }},
        {"a list made", [&](auto& m) { ASSERT_TRUE(m->createList(ContentListTypePlain, u"New", false, String())); }},
        {"a list moved", [&](auto& m) { ASSERT_TRUE(m->moveNode(u"Sets\\Friday", u"Friday")); }},
        {"a list renamed", [&](auto& m) { ASSERT_TRUE(m->moveNode(u"Sets\\Friday", u"Sets\\Fri")); }},
        {"a list removed", [&](auto& m) { ASSERT_TRUE(m->removeNode(u"Sets\\Friday", PlaylistTreeNode::List)); }},
        {"a folder removed", [&](auto& m) { ASSERT_TRUE(m->removeFolder(u"Sets")); }},
        {"a music folder added", [&](auto& m) { m->getCollection()->addMusicFolder(FileName(u"/n/")); }},
        {"every entry removed", [&](auto& m) { ASSERT_TRUE(m->removeAllEntries(ContentCollectionMgr::RemoveEntriesOnly)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The case before stored its own change into this file, so the original bytes are put back
        // before the next manager reads them.
        dir.write("collection.kxl", original);
        fs::remove_all(at("Backup"));
        auto read = newManager();
        ASSERT_EQ(loadCollectionAtStartup(read, file("collection.kxl"), file("factory"), nullptr).result,
                  ContentCollectionMgr::FileReadCurrent);
        // The file must count as current right after the read; otherwise the opposite answer after
        // the change would prove nothing.
        ASSERT_TRUE(read->fileKnownCurrent(file("collection.kxl")));
        c.change(read);
        EXPECT_FALSE(read->fileKnownCurrent(file("collection.kxl")));
        const CollectionShutdown shutdown = storeCollectionAtShutdown(
            read, file("collection.kxl"), file("Backup/Collection/"), true, nullptr, FileName());
        EXPECT_TRUE(shutdown.stored);
        EXPECT_FALSE(shutdown.unchanged);
        const std::string stored = contents("collection.kxl");
        EXPECT_NE(stored, original);
        // What was stored is what the manager holds now, byte for byte.
        EXPECT_EQ(write(read, "expected.kxl"), stored);
        // And the file written is current again: a second quit writes nothing.
        EXPECT_TRUE(read->fileKnownCurrent(file("collection.kxl")));
        read->clear(false);
    }
}

// What leaves the file's state unknown, or known current, beside changes.
TEST_F(CollectionFileTest, WhatMakesAFileKnownCurrent)
{
    auto made = newManager();
    fillEveryKind(*this, made, [&](const std::string& at) { return store(made, at, [](ContentEntryTrack&) {}); });
    ASSERT_EQ(save(made, file("collection.kxl")), ContentCollectionMgr::FileReadCurrent);
    const std::string original = contents("collection.kxl");

    // The manager's own lists are no part of the file: making and filling
    // them changes nothing it holds.
    {
        auto read = newManager();
        ASSERT_EQ(load(read, file("collection.kxl")), ContentCollectionMgr::FileReadCurrent);
        read->setCollectionListEnabled(true);
        // The true marks the list as the manager's own. Further down, a list with the same last
        // name but without that mark, placed in a folder, does count as a change, so the name
        // alone does not decide.
        SmartPtr<ContentList> results = read->createList(ContentListTypePlain, u"$SEARCH_RESULTS", true, String());
        ASSERT_TRUE(results);
        results->insertEntry(read->getCollection()->entriesInOrder()[0], -1, false, false, nullptr, 0);
        EXPECT_TRUE(read->fileKnownCurrent(file("collection.kxl")));
        // A user list of that name below a folder is stored.
        ASSERT_TRUE(read->createList(ContentListTypePlain, u"Sets\\$SEARCH_RESULTS", false, String()));
        EXPECT_FALSE(read->fileKnownCurrent(file("collection.kxl")));
    }
    // The read puts manager and file into some relation, and after may then touch the file. In all
    // cases the answer has to be that the file is not known to be current.
    struct Case {
        const char* what;
        std::function<int32_t(const SmartPtr<ContentCollectionMgr>&)> read;
        std::function<void()> after;
    } cases[] = {
        {"a read into a manager that held entries",
         [&](auto& m) {
             // This track is not in the file, and with clearFirst off it stays: the manager ends
             // with four tracks against the file's three.
             store(m, "/m/own.mp3", [](ContentEntryTrack&) {});
             return load(m, file("collection.kxl"), false);
         },
         [] {}},
        {"a read that commits its tracks as touched",
         [&](auto& m) { return m->loadOrStoreFileLocked(file("collection.kxl"), false, true, true, nullptr); }, [] {}},
        {"an older version read",
         [&](auto& m) {
             std::string older = original;
             // The attribute with its quotes is 12 characters long and is replaced by one of the
             // same length. The rest of the text stays, but a write would now give version 14, so
             // the file no longer matches the manager.
             older.replace(older.find("VERSION=\"14\""), 12, "VERSION=\"13\"");
             dir.write("older.kxl", older);
             fs::rename(at("older.kxl"), at("collection.kxl"));
             return load(m, file("collection.kxl"));
         },
         [] {}},
        {"the file replaced after the read", [&](auto& m) { return load(m, file("collection.kxl")); },
         [&] {
             // The new file has the very same bytes, yet it is another file under the old name.
             // Being known current therefore rests on the file that was read, not on its name or
             // content.
             dir.write("other.kxl", original);
             fs::rename(at("other.kxl"), at("collection.kxl"));
         }},
        {"the file written over in place after the read", [&](auto& m) { return load(m, file("collection.kxl")); },
         [&] {
             // Opening for reading and writing at once keeps the file from being emptied. One byte
             // at the start is written over in place, so the file and its length stay the same.
             std::fstream out(at("collection.kxl"), std::ios::in | std::ios::out | std::ios::binary);
             out.seekp(0);
             out.put('<');
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dir.write("collection.kxl", original);
        auto read = newManager();
        const int32_t result = c.read(read);
        // The older version answers 1 and the other cases 0. Checking this first makes sure that
        // the answer below does not come from a read that failed.
        EXPECT_TRUE(result == ContentCollectionMgr::FileReadCurrent || result == ContentCollectionMgr::FileReadOlder);
        c.after();
        EXPECT_FALSE(read->fileKnownCurrent(file("collection.kxl")));
        read->clear(false);
    }
}

// A change stored at shut-down leaves every other byte of the file as it
// was: the collection read, one title changed, stored, is the file read
// with only that title's text replaced.
TEST_F(CollectionFileTest, AStoredChangeAltersOnlyItsOwnBytes)
{
    auto made = newManager();
    fillEveryKind(*this, made, [&](const std::string& at) {
        // The path becomes part of the title, so each title occurs under a text of its own and can
        // be found in the file later.
        return store(made, at, [&](ContentEntryTrack& t) { t.setTitle(String(W("Title of " + at))); });
    });
    ASSERT_EQ(save(made, file("collection.kxl")), ContentCollectionMgr::FileReadCurrent);
    const std::string original = contents("collection.kxl");
    // Without this text in the file the search further down would find nothing, and the
    // replacement would fail for a misleading reason.
    ASSERT_NE(original.find("Title of /m/b.mp3"), std::string::npos);

    auto read = newManager();
    ASSERT_EQ(loadCollectionAtStartup(read, file("collection.kxl"), file("factory"), nullptr).result,
              ContentCollectionMgr::FileReadCurrent);
    // An unchanged store comes first, to show that start-up alone alters nothing. The difference
    // found afterwards is then due to the new title.
    const CollectionShutdown unchanged = storeCollectionAtShutdown(
        read, file("collection.kxl"), file("Backup/Collection/"), true, nullptr, FileName());
    EXPECT_TRUE(unchanged.unchanged);
    EXPECT_EQ(contents("collection.kxl"), original);

    // The entries keep the order in which they were stored, so index 1 is b.mp3.
    read->getCollection()->entriesInOrder()[1]->asTrack()->setTitle(u"Renamed B");
    const CollectionShutdown shutdown = storeCollectionAtShutdown(
        read, file("collection.kxl"), file("Backup/Collection/"), true, nullptr, FileName());
    ASSERT_TRUE(shutdown.stored);
    EXPECT_FALSE(shutdown.unchanged);
    std::string expected = original;
    // The 17 characters of the old title give way to the 9 of the new one, so the expected file is
    // 8 bytes shorter and otherwise the same.
    expected.replace(expected.find("Title of /m/b.mp3"), std::string("Title of /m/b.mp3").size(), "Renamed B");
    EXPECT_EQ(contents("collection.kxl"), expected);
}

// Reading a collection keeps its tracks' locations as path texts: the read,
// the tables' indexing, the lists and a write of the whole collection build
// no FileName for them, and the file written again is the file read, byte
// for byte (the write's locations are passing copies).
TEST_F(CollectionFileTest, AReadAndWriteOfACollectionBuildNoFileNamePerTrack)
{
    auto made = newManager();
    auto list = made->createList(ContentListTypePlain, u"L", false, String());
    for (int32_t i = 0; i < 300; ++i) {
        // Seven artist folders share the 300 tracks, so many locations have a directory in common.
        // Number 5, for example, becomes /zqdir/Artist 5/5 Title.mp3.
        const std::string at = "/zqdir/Artist " + std::to_string(i % 7) + "/" + std::to_string(i) + " Title.mp3";
        auto track = store(made, at, [&](ContentEntryTrack& t) {
            t.setTitle(String(W("Title " + std::to_string(i))));
        });
        list->insertEntry(made->lookupEntry(track->getLocationId()), -1, false, false, nullptr, 0);
    }
    // A name that begins with a dot, as a special case for splitting name and extension. It is not
    // put into the list, so the collection has 301 entries and the list 300 rows.
    store(made, "/zqdir/.hidden.mp3", [](ContentEntryTrack& t) { t.setTitle(u"Hidden"); });
    ASSERT_EQ(save(made, file("first.kxl")), ContentCollectionMgr::FileReadCurrent);
    // The same collection under paths nothing has registered yet.
    std::string text = contents("first.kxl");
    ASSERT_NE(text.find("zqdir"), std::string::npos);
    // Turns each zqdir into zrdir without changing the length. The search can go on from the same
    // position, because the changed spot no longer matches.
    for (size_t at = text.find("zqdir"); at != std::string::npos; at = text.find("zqdir", at)) text[at + 1] = 'r';
    writeText("moved.kxl", text);

    // The registry is shared by the whole process and already holds what was made above, so the
    // checks compare with these starting counts and not with fixed numbers.
    LocationRegistry& registry = LocationRegistry::instance();
    const uint32_t heldBefore = registry.heldFileNames();
    const uint32_t registeredBefore = registry.size();
    auto read = newManager();
    ASSERT_EQ(load(read, file("moved.kxl")), ContentCollectionMgr::FileReadCurrent);
    ASSERT_EQ(read->getCollection()->size(), 301u);
    ASSERT_EQ(read->getListByPath(u"L")->rowCount(), 300);
    // All 301 paths were new to the registry. At least that many must be added, while the number
    // of FileNames it holds stays where it was.
    EXPECT_GE(registry.size(), registeredBefore + 301);
    EXPECT_EQ(registry.heldFileNames(), heldBefore);

    ASSERT_EQ(save(read, file("again.kxl")), ContentCollectionMgr::FileReadCurrent);
    // Equal bytes show that the write gets full locations out of the path texts, and the next
    // check shows that it leaves no FileName behind in doing so.
    EXPECT_EQ(contents("again.kxl"), text);
    EXPECT_EQ(registry.heldFileNames(), heldBefore);

    // The FileNames asked for are the ones the read made.
    const FileName& location = read->getListByPath(u"L")->getEntry(5)->getLocation();
    // Row 5 is track number 5, and 5 modulo 7 is 5, which gives the folder "Artist 5". The
    // directory part keeps its closing slash, and the name part comes without the extension.
    EXPECT_EQ(location.fullPath(), W("/zrdir/Artist 5/5 Title.mp3"));
    EXPECT_EQ(location.directoryPart(), W("/zrdir/Artist 5/"));
    EXPECT_EQ(location.namePart(), W("5 Title"));
    // Asking one entry for its location builds one FileName, and the three questions about its
    // parts add no more.
    EXPECT_EQ(registry.heldFileNames(), heldBefore + 1);
}
