// The application's long operations behind the progress dialog, on real
// files: the collection load with its backups and messages, the store with
// its dated backups, and the copy of the factory settings.
#include "Base/App/ProgressTasks.h"

#include "Base/GUI/Dialogs/MessageDialog.h"
#include "Base/Utils/Log.h"
#include "tests/Base/Database/KxlTestSupport.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <regex>

namespace ProgressTasksTests {

using namespace KxlTest;
namespace fs = std::filesystem;

// Answers every message; notes what it was told and which backups existed
// when it was told.
class ScriptedMessages : public MessageDialogPresenter {
public:
    // Construction installs this object as the presenter and destruction puts a null one back, so
    // it is active for exactly its own scope. Two of them must not overlap, because the end of
    // either clears the slot for both.
    explicit ScriptedMessages(fs::path root) : m_root(std::move(root)) { setMessageDialogPresenter(this); }
    ~ScriptedMessages() { setMessageDialogPresenter(nullptr); }
    // The answer is given at once, so a stage that reports to the user does not wait for a real
    // dialog during the test.
    bool present(const MessageDialog& dialog, const String&, int32_t& result, bool&) override
    {
        texts.push_back(Hcy::GP::toUtf8(dialog.text()));
        // Looking at the folder inside the call is what fixes the order of events: a backup made
        // after the message would be missing from backupsSeen. The root must exist by then, as
        // this iterator form throws on a missing folder. The rfind call with position 0 is a
        // prefix test.
        for (const auto& e : fs::directory_iterator(m_root))
            if (e.path().filename().string().rfind("collection_backup", 0) == 0)
                backupsSeen.push_back(e.path().filename().string());
        result = MessageDialog::ResultOk;
        return true;
    }
    std::vector<std::string> texts, backupsSeen;

private:
    fs::path m_root;
};

// Every test gets temporary folders and a new collection manager. The presenter is not part of the
// fixture, so a test that expects messages creates its own.
class ProgressTasksTest : public KxlFixture {
protected:
    void SetUp() override
    {
        KxlFixture::SetUp();
        // Just the root and the factory folder are created. The backup and user settings folders
        // stay absent, so the stages have to make them.
        fs::create_directories(dir / "root");
        fs::create_directories(dir / "factory");
        ProgressTaskFolders folders;
        folders.root = FileName(W((dir / "root").string() + "/"));
        folders.factoryCollection = FileName(W((dir / "factory").string() + "/"));
        folders.collectionBackups = FileName(W((dir / "root/Backup/Collection").string() + "/"));
        folders.factorySettings = FileName(W((dir / "factory").string() + "/"));
        folders.userDefaultSettings = FileName(W((dir / "root/Settings/Default Settings").string() + "/"));
        tasks.setFolders(folders);
        tasks.setCollection(newManager());
    }
    fs::path root() const { return dir / "root"; }
    fs::path backups() const { return dir / "root/Backup/Collection"; }
    // A folder that does not exist yields an empty list instead of an exception, which lets a test
    // ask for backups before any were made. Directory order is unspecified, so the names are
    // sorted to make whole lists comparable.
    std::vector<std::string> names(const fs::path& folder) const
    {
        std::vector<std::string> out;
        std::error_code error;
        for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
            out.push_back(it->path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
    // The collection is fetched from the tasks on each call, so the count reflects whatever the
    // last load left there.
    int32_t entries() { return int32_t(tasks.collection()->getCollection()->entriesInOrder().size()); }

    ApplicationProgressTasks tasks{nullptr};
};

TEST_F(ProgressTasksTest, TheLoadKeepsAnUnreadableFileBeforeItTellsTheUser)
{
    struct Case {
        std::string text;
        int32_t result;
        std::string backup;       // empty: none
        bool originalStays;       // copied rather than moved
        std::string messageStart; // empty: no message
        int32_t entries;
    };
    const std::string entry = "<ENTRY TITLE=\"a\"><LOCATION DIR=\"//m//\" FILE=\"a.mp3\" VOLUME=\"\"></LOCATION></ENTRY>";
    // The rows differ in one point each: the document as it is, format "12" that is older but
    // still readable, a stray "<" at the end that breaks the XML, and format "15" from the future.
    // The first two keep the entry, the last two give an empty collection.
    const Case cases[] = {
        {collectionDocument(entry), 0, "", true, "", 1},
        {collectionDocument(entry, "12"), 1, "collection_backup_outdated.kxl", true, "The format of your collection was outdated", 1},
        {collectionDocument(entry) + "<", 2, "collection_backup_invalid.kxl", false, "Your collection is invalid", 0},
        {collectionDocument(entry, "15"), 3, "collection_backup_unsupported.kxl", false,
         "The format of your collection is not supported (future version)", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.result);
        // The previous row's backup has to go, otherwise the presenter would list it too and the
        // comparison with a single name below would fail.
        fs::remove_all(root());
        fs::create_directories(root());
        dir.write("root/collection.kxl", c.text);
        ScriptedMessages messages(root());
        const CollectionStartup loaded = tasks.runCollectionLoadStage();
        EXPECT_EQ(loaded.result, c.result);
        // The same tasks object serves all rows. The outdated row leaves one entry behind, so the
        // 0 expected for the invalid row also shows that a failed load does not keep the earlier
        // content.
        EXPECT_EQ(entries(), c.entries);
        EXPECT_EQ(fs::exists(root() / "collection.kxl"), c.originalStays);
        if (c.backup.empty()) {
            EXPECT_TRUE(messages.texts.empty());
            continue;
        }
        EXPECT_TRUE(fs::exists(root() / c.backup));
        // This one is an assertion because the next line reads texts[0], which does not exist if
        // no message came.
        ASSERT_EQ(messages.texts.size(), 1u);
        EXPECT_EQ(messages.texts[0].rfind(c.messageStart, 0), 0u) << messages.texts[0];
        EXPECT_EQ(messages.backupsSeen, std::vector<std::string>{c.backup}) << "the backup exists when the user reads of it";
    }
}

TEST_F(ProgressTasksTest, AMissingFileComesFromTheFactoryOrStartsEmpty)
{
    {
        // The presenter lives only in this block. It proves that a missing file with no factory
        // copy is silent: an empty collection and no message.
        ScriptedMessages messages(root());
        EXPECT_EQ(tasks.runCollectionLoadStage().result, ContentCollectionMgr::FileMissing);
        EXPECT_EQ(entries(), 0);
        EXPECT_TRUE(messages.texts.empty());
    }
    // Now the factory has a collection under its own name, collection_light.kxl. The load takes
    // it, reports a normally read file and leaves it in the root as collection.kxl.
    dir.write("factory/collection_light.kxl",
              collectionDocument("<ENTRY TITLE=\"light\"><LOCATION DIR=\"//m//\" FILE=\"l.mp3\" VOLUME=\"\"></LOCATION></ENTRY>"));
    EXPECT_EQ(tasks.runCollectionLoadStage().result, ContentCollectionMgr::FileReadCurrent);
    EXPECT_EQ(entries(), 1);
    EXPECT_TRUE(fs::exists(root() / "collection.kxl"));
}

TEST_F(ProgressTasksTest, TheFirstStoreMakesNoBackupAndLaterOnesKeepFifty)
{
    store(tasks.collection(), "/m/one.mp3", [](ContentEntryTrack&) {});
    ASSERT_TRUE(tasks.runCollectionStoreStage());
    EXPECT_EQ(names(root()), std::vector<std::string>{"collection.kxl"});
    // Nothing was there to save before the first store, so the backup folder is empty or does not
    // exist at all; names() gives the same answer for both.
    EXPECT_TRUE(names(backups()).empty());

    // Fifty backups of earlier days, the oldest written longest ago.
    fs::create_directories(backups());
    const auto now = fs::file_time_type::clock::now();
    // Each month gets 28 days so that every date is valid: i = 0 gives m01d01, i = 27 gives
    // m01d28, i = 28 gives m02d01 and i = 49 gives m02d22.
    for (int i = 0; i < 50; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "Backup/Collection/collection_2011y%02dm%02dd_10h00m00s.kxl", 1 + i / 28,
                      1 + i % 28);
        dir.write(std::string("root/") + name, "old");
        // File times run in the same order as the names, from 60 days ago for i = 0 to 11 days ago
        // for i = 49. All lie in the past, so the backup made by the next store is the newest.
        fs::last_write_time(root() / name, now - std::chrono::hours(24 * (60 - i)));
    }
    const std::vector<std::string> before = names(backups());
    ASSERT_EQ(before.size(), 50u);
    // A collection that did not change is not stored again: a second track.
    store(tasks.collection(), "/m/two.mp3", [](ContentEntryTrack&) {});
    ASSERT_TRUE(tasks.runCollectionStoreStage());
    const std::vector<std::string> after = names(backups());
    // Fifty old backups plus the new one make 51, and one is removed to return to the limit.
    EXPECT_EQ(after.size(), 50u);
    EXPECT_EQ(std::count(after.begin(), after.end(), "collection_2011y01m01d_10h00m00s.kxl"), 0)
        << "the oldest backup goes";
    const std::regex dated("collection_\\d{4}y\\d{2}m\\d{2}d_\\d{2}h\\d{2}m\\d{2}s\\.kxl");
    // Counts names that have the dated form and were not there before the store. Exactly one means
    // that the new backup was kept and that the removal did not hit it.
    EXPECT_EQ(std::count_if(after.begin(), after.end(),
                            [&](const std::string& n) {
                                return std::regex_match(n, dated) &&
                                       std::find(before.begin(), before.end(), n) == before.end();
                            }),
              1);
    EXPECT_EQ(tasks.lastStore().backup.fullPath().empty(), false);
}

TEST_F(ProgressTasksTest, ABackupFolderThatCannotBeMadeKeepsTheOldFile)
{
    dir.write("root/collection.kxl", collectionDocument(""));
    // A plain file named Backup makes it impossible to create the folder Backup/Collection below
    // it, whatever rights the test runs with.
    dir.write("root/Backup", "a file where the folder belongs");
    store(tasks.collection(), "/m/new.mp3", [](ContentEntryTrack&) {});
    TestSupport::LogCapture log;
    EXPECT_FALSE(tasks.runCollectionStoreStage());
    EXPECT_EQ(log.count("Backup failed. Could not create backup directory: "), 1u);
    // Without a backup the old collection must not be replaced. The new content has already been
    // written to collectionNew.kxl at this point, so neither version is lost.
    EXPECT_EQ(contents("root/collection.kxl"), collectionDocument(""));
    EXPECT_TRUE(fs::exists(root() / "collectionNew.kxl")) << "the new file stays beside the old one";
}

TEST_F(ProgressTasksTest, TheFactorySettingsAreCopiedOverTheUsersOrAWarningIsLogged)
{
    dir.write("factory/Default Settings/Layout/main.qsi", "layout");
    dir.write("factory/top.qsi", "factory");
    // The user's file has the same name as a factory file but other content, so the check below
    // can tell an overwrite from a copy that skips existing files.
    dir.write("root/Settings/Default Settings/top.qsi", "user's old");
    tasks.runSettingsUpdateStage();
    EXPECT_EQ(contents("root/Settings/Default Settings/top.qsi"), "factory");
    // The doubled folder name is right for these paths: the content of the factory folder goes
    // into the user's Default Settings, and that content includes a subfolder which is itself
    // called Default Settings.
    EXPECT_EQ(contents("root/Settings/Default Settings/Default Settings/Layout/main.qsi"), "layout");

    // The capture starts after the successful copy, and both failing runs below write into it.
    // Their messages differ, so each is expected exactly once.
    TestSupport::LogCapture log;
    ProgressTaskFolders folders = tasks.folders();
    folders.factorySettings = FileName(W((dir / "nowhere").string() + "/"));
    tasks.setFolders(folders);
    tasks.runSettingsUpdateStage();
    EXPECT_EQ(log.count("Could not locate factory settings folder: " + (dir / "nowhere").string() + "/! Please reinstall!"),
              1u);

    dir.write("blocked", "a file where the folder belongs");
    folders = tasks.folders();
    // The factory folder is made valid again so that this run gets past the source check and fails
    // at the target, whose parent is a plain file.
    folders.factorySettings = FileName(W((dir / "factory").string() + "/"));
    folders.userDefaultSettings = FileName(W((dir / "blocked/Default Settings").string() + "/"));
    tasks.setFolders(folders);
    tasks.runSettingsUpdateStage();
    EXPECT_EQ(log.count("Could not create folder: " + (dir / "blocked/Default Settings").string()), 1u);
}

} // namespace ProgressTasksTests
