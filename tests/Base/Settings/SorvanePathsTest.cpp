/*
 * Checks the table of application folders and the start-up that chooses a root, creates the user's
 * folders and opens the log. A table is first initialised with the program folder and the observer
 * list, then given a root; entries below the root follow it, while the browser folders arrive
 * later with applied settings. Start-up reads the chosen root from the registry, falls back to the
 * default root when the chosen one is unusable, and gives up when the default or the log fails.
 * Failures are provoked with /proc, with files standing where folders belong, and with a folder in
 * the log's place.
 */
#include "Base/Settings/SorvanePaths.h"
#include "tests/support/ScopedEnv.h"

#include "Base/Settings/SettingValue.h"
#include "Base/Settings/SettingsKeyRegistry.h"
#include "Base/Settings/SettingsStore.h"
#include "Base/Utils/CallbackSink.h"
#include "Base/Utils/Log.h"
#include "Base/Utils/StringTables.h"
#include "libs/gp/FileSystem.h"
#include "libs/gp/FileType.h"
#include "libs/gp/Registry.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using Hcy::GP::FileName;
using Hcy::GP::String;
using Hcy::GP::W;

namespace {

// What the table takes from the application: its program folder and its
// observer list of settings rounds.
class FakeApp {
public:
    explicit FakeApp(const std::string& programDir) : programFolder(W(programDir + "/")) {}

    // The application's step that applies settings.
    void settingsApplied(SettingsStore& store)
    {
        // The list hands out plain void pointers, so the cast back is right only if exactly an
        // IAppBaseSink pointer was registered. A pointer to the derived object may have another
        // address.
        sinks.notify([&](void* s) { static_cast<IAppBaseSink*>(s)->readSettings(store); });
    }

    FileName programFolder;
    CallbackSink sinks{true};
};

// Entries are added under the mutex, but lines is public and read without it. A test therefore
// removes the sink first and looks at the lines afterwards.
class CapturingLog : public LogSink {
public:
    void onLogEntry(const LogEntry& e) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        lines.push_back(Hcy::GP::toUtf8(e.text));
    }
    std::vector<std::string> lines;

private:
    std::mutex m_mutex;
};

using TestSupport::ScopedEnv;

std::string text(const FileName& name)
{
    return Hcy::GP::toUtf8(name.fullPath());
}

class SorvanePathsTest : public ::testing::Test {
protected:
    // The string tables supply the words of the start-up messages, and the install prefix the
    // place of the shared factory folders. Both are global, like the registry, and set before any
    // path is computed.
    void SetUp() override
    {
        initSettingsRegistry();
        Hcy::GP::registerStandardFileTypes();
        StringTable::loadDefaultTables(nullptr);
        Hcy::GP::setInstallPrefix(W(prefix));
        Hcy::GP::setUserStoreFolder((dir / "registry-user").string());
        Hcy::GP::setMachineStoreFolder((dir / "registry-machine").string());
        Hcy::GP::Registry::open("Software\\Halcyra\\SorvanePathsTest", "Software\\Halcyra\\SorvanePathsTest");
    }
    void TearDown() override
    {
        // A start-up run leaves its log open inside the temporary folder. It is closed here, while
        // that folder still exists, since the members are destroyed after TearDown.
        closeLog();
        Hcy::GP::Registry::close();
        Hcy::GP::setUserStoreFolder("");
        Hcy::GP::setMachineStoreFolder("");
        Hcy::GP::setInstallPrefix(String());
    }

    // Has to stay the first member: home, prefix, the environment values and the program folder
    // are built from it, in order of declaration.
    TestSupport::TempDir dir;
    std::string home = (dir / "home").string();
    std::string prefix = (dir / "prefix").string();
    ScopedEnv envHome{"HOME", home};
    ScopedEnv envConfig{"XDG_CONFIG_HOME", (dir / "config").string()};
    FakeApp app{(dir / "program").string()};
    // Declared after app and so destroyed before it. The table takes itself off the observer list
    // in its destructor and needs that list alive.
    SorvanePaths paths;
};

} // namespace

TEST_F(SorvanePathsTest, EmptyRegistryValueGivesTheDocumentsRoot)
{
    paths.init(app.programFolder, &app.sinks);
    // Nothing has written RootDirectory in this test's own registry folder, so the value reads as
    // empty and the default root below HOME is taken.
    SorvaneStartup::applyRootFromRegistry(paths);

    const std::string root = home + "/Documents/Halcyra/Sorvane 2.1.2/";
    EXPECT_EQ(text(paths.path(SorvanePaths::Root)), root);
    EXPECT_EQ(text(paths.path(SorvanePaths::DefaultRoot)), root);
    EXPECT_EQ(text(paths.path(SorvanePaths::UserSettings)), root + "Settings/");
    EXPECT_EQ(paths.path(SorvanePaths::UserSettings).kind(), FileName::Folder);
    EXPECT_EQ(SorvanePaths::instance(), &paths);
}

TEST_F(SorvanePathsTest, EveryEntryOfTheTable)
{
    paths.init(app.programFolder, &app.sinks);
    // The root is given without a closing slash, and entry 0 is expected with one: "/data/dj"
    // becomes "/data/dj/".
    paths.setRootFromText(W("/data/dj"));

    const std::string common = prefix + "/share/sorvane/";
    const std::string factory = common + "Factory Settings/2.1.2/";
    const std::string program = (dir / "program").string() + "/";
    // Pairs each index with its full text. Entries 3 and 18 are expected empty, because a root
    // alone does not fill them; getPath returns false for these, just as it does for an index
    // outside the table.
    const std::vector<std::pair<int32_t, std::string>> expected = {
        {0, "/data/dj/"},
        {1, home + "/Documents/Halcyra/Sorvane 2.1.2/"},
        {2, "/data/dj/History/"},
        {3, ""},
        {4, factory},
        {5, factory + "Default Settings/"},
        {6, factory + "Default Settings/Layout/"},
        {7, factory + "Default Settings/Controller/"},
        {8, factory + "Default Settings/Audio/"},
        {9, factory + "Default Settings/Keyboard/"},
        {10, factory + "AutoConfig/"},
        {11, "/data/dj/Settings/"},
        {12, "/data/dj/Settings/Default Settings/"},
        {13, "/data/dj/Settings/Keyboard Mappings/"},
        {14, common + "Factory Sounds/"},
        {15, "/data/dj/Backup/"},
        {16, "/data/dj/Backup/Collection/"},
        {17, "/data/dj/Backup/Settings/"},
        {18, ""},
        {19, program},
        {20, common + "Documentation/"},
    };
    // Fails as soon as the table grows or shrinks without this list being brought up to date.
    ASSERT_EQ(expected.size(), size_t(SorvanePaths::EntryCount));
    for (const auto& [index, path] : expected) {
        SCOPED_TRACE(index);
        FileName out;
        EXPECT_EQ(paths.getPath(index, out), !path.empty());
        EXPECT_EQ(text(out), path);
        EXPECT_EQ(text(paths.path(index)), path);
    }
    // Outside the table: nothing, and no crash.
    for (int32_t index : {-1, 21, 1000}) {
        // Starts with a path in it, to show that a refused index clears the output and does not
        // leave the old value there.
        FileName out(W("/x/"));
        EXPECT_FALSE(paths.getPath(index, out));
        EXPECT_TRUE(out.isEmpty());
        EXPECT_TRUE(paths.path(index).isEmpty());
        EXPECT_FALSE(paths.exists(index));
        EXPECT_FALSE(paths.createIfMissing(index));
    }
}

TEST_F(SorvanePathsTest, NewRootMovesTheEntriesBelowItOnly)
{
    paths.init(app.programFolder, &app.sinks);
    paths.setRootFromText(W("/first"));
    std::vector<FileName> before;
    // Copies all entries before the root changes, so that each can be compared with its own
    // earlier value.
    for (int32_t i = 0; i < SorvanePaths::EntryCount; ++i) before.push_back(paths.path(i));

    paths.setRoot(FileName(W("/second/")));
    // These 8 entries lie below the root. Together with the 11 unchanged ones in the next loop and
    // the empty entries 3 and 18 they make up the 21 of the table.
    for (int32_t i : {0, 2, 11, 12, 13, 15, 16, 17}) {
        SCOPED_TRACE(i);
        EXPECT_FALSE(paths.path(i) == before[size_t(i)]);
        // rfind with start position 0 can match only at the beginning, so a result of 0 means that
        // the path starts with the new root.
        EXPECT_EQ(text(paths.path(i)).rfind("/second/", 0), 0u);
    }
    // The default root, the factory and documentation folders and the program folder come from
    // HOME, the install prefix and the application, none of which changes here.
    for (int32_t i : {1, 4, 5, 6, 7, 8, 9, 10, 14, 19, 20}) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(paths.path(i) == before[size_t(i)]);
    }

    paths.resetRoot();
    EXPECT_TRUE(paths.path(SorvanePaths::Root) == paths.path(SorvanePaths::DefaultRoot));
    // resetRoot must also recompute the entries below the root, not just the root entry.
    EXPECT_EQ(text(paths.path(SorvanePaths::History)), text(paths.path(SorvanePaths::DefaultRoot)) + "History/");
}

TEST_F(SorvanePathsTest, BrowserFoldersFollowAppliedSettings)
{
    paths.init(app.programFolder, &app.sinks);
    EXPECT_TRUE(paths.path(SorvanePaths::Recordings).isEmpty());
    EXPECT_FALSE(paths.exists(SorvanePaths::Recordings));

    SettingsStore store;
    store.setValue("Browser.Dir.Recordings", SettingValue(W("/music/rec")), true);
    store.setValue("Browser.Dir.Loops", SettingValue(W("/music/loops/")), true);
    // init put the table on the application's observer list, and this call reaches it there.
    // Writing to the store alone does not change the table.
    app.settingsApplied(store);
    // A folder text without a closing slash gets one, and the text below that already ends in a
    // slash does not get a second.
    EXPECT_EQ(text(paths.path(SorvanePaths::Recordings)), "/music/rec/");
    EXPECT_EQ(text(paths.path(SorvanePaths::Loops)), "/music/loops/");
}

TEST_F(SorvanePathsTest, CreateIfMissing)
{
    // Neither a nor b exists yet, so creating the root has to make three levels.
    const fs::path root = dir / "a" / "b" / "root";
    paths.init(app.programFolder, &app.sinks);
    paths.setRootFromText(W(root.string()));
    EXPECT_FALSE(paths.exists(SorvanePaths::Root));
    EXPECT_TRUE(paths.createIfMissing(SorvanePaths::Root)); // parents too
    EXPECT_TRUE(fs::is_directory(root));
    EXPECT_TRUE(paths.exists(SorvanePaths::Root));

    std::ofstream(root / "keep.txt") << "x";
    // The result tells whether the folder was created by this call. A caller must not take false
    // for a failure without asking exists.
    EXPECT_FALSE(paths.createIfMissing(SorvanePaths::Root)); // exists already: false, untouched
    EXPECT_TRUE(fs::exists(root / "keep.txt"));
}

TEST_F(SorvanePathsTest, WriteTestOnWritableFolderLeavesNothing)
{
    const fs::path folder = dir / "writable";
    fs::create_directory(folder);
    EXPECT_FALSE(isFolderWriteProtected(W(folder.string())));
    EXPECT_FALSE(isFolderWriteProtected(W(folder.string() + "/")));
    // The check has to try a real write to find out, and must take away again whatever it made.
    EXPECT_TRUE(fs::is_empty(folder));
}

TEST_F(SorvanePathsTest, WriteTestOnAFolderWhoseNameIsNotUtf8)
{
    // A root chosen in an old Latin-1 folder is writable, and the test
    // leaves nothing behind there.
    const std::string folder = (dir / "").string() + "Aufnahm\xE9n";
    fs::create_directory(folder);
    // The name goes through pathFromNative and not through W, because its bytes have to reach the
    // file system unchanged.
    EXPECT_FALSE(isFolderWriteProtected(Hcy::GP::pathFromNative(folder)));
    EXPECT_TRUE(fs::is_empty(folder));
}

TEST_F(SorvanePathsTest, WriteTestKeepsTheUsersOwnDummies)
{
    const fs::path folder = dir / "writable";
    // A file and a folder with names the write test might choose for itself. It must neither
    // overwrite nor delete them.
    fs::create_directories(folder / "dummy");
    std::ofstream(folder / "dummy.dummy") << "mine";
    EXPECT_FALSE(isFolderWriteProtected(W(folder.string())));
    EXPECT_EQ(TestSupport::TempDir::read(folder / "dummy.dummy"), "mine");
    EXPECT_TRUE(fs::is_directory(folder / "dummy"));
    size_t entries = 0;
    for (const auto& e : fs::directory_iterator(folder)) (void)e, ++entries;
    // Just the two entries made above: the check found another way to write and left no third one.
    EXPECT_EQ(entries, 2u);
}

TEST_F(SorvanePathsTest, WriteTestOnProtectedOrMissingFolder)
{
    // /proc refuses new files even to root.
    EXPECT_TRUE(isFolderWriteProtected(W("/proc")));
    EXPECT_TRUE(isFolderWriteProtected(W((dir / "missing").string())));
    EXPECT_TRUE(isFolderWriteProtected(String()));
    // The superuser may write in spite of the permission bits, so the read-only folder proves
    // something for ordinary users alone.
    if (::geteuid() != 0) {
        const fs::path folder = dir / "readonly";
        fs::create_directory(folder);
        ::chmod(folder.c_str(), 0555);
        EXPECT_TRUE(isFolderWriteProtected(W(folder.string())));
    }
}

TEST_F(SorvanePathsTest, StartWithUsableChosenRoot)
{
    const fs::path chosen = dir / "chosen";
    ASSERT_TRUE(Hcy::GP::Registry::writeString("RootDirectory", W(chosen.string()), 0));
    std::vector<String> messages;
    SettingsStore store;
    // The callback collects what the user would be told. An ordinary start returns true and tells
    // nothing.
    ASSERT_TRUE(SorvaneStartup::run(paths, app.programFolder, &app.sinks, store, [&](const String& m) { messages.push_back(m); }));

    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(text(paths.path(SorvanePaths::Root)), chosen.string() + "/");
    EXPECT_TRUE(fs::is_directory(chosen / "Settings"));
    EXPECT_TRUE(fs::is_directory(chosen / "History"));
    EXPECT_TRUE(fs::exists(chosen / "Sorvane.log"));
    EXPECT_FALSE(fs::exists(dir / "home" / "Documents")); // the default root is left alone

    // Empty browser settings get the music folder defaults, created and stored.
    SettingValue v;
    // tryGetValue succeeds only on marked entries, so the defaults were stored as valid settings
    // and not merely used for this run.
    ASSERT_TRUE(store.tryGetValue("Browser.Dir.Recordings", v));
    EXPECT_EQ(Hcy::GP::toUtf8(v.text()), home + "/Music/Sorvane/Recordings");
    EXPECT_TRUE(fs::is_directory(home + "/Music/Sorvane/Recordings"));
    ASSERT_TRUE(store.tryGetValue("Browser.Dir.Loops", v));
    EXPECT_EQ(Hcy::GP::toUtf8(v.text()), home + "/Music/Sorvane/Samples");
    EXPECT_TRUE(fs::is_directory(home + "/Music/Sorvane/Samples"));
}

TEST_F(SorvanePathsTest, ProtectedChosenRootFallsBackToDefault)
{
    ASSERT_TRUE(Hcy::GP::Registry::writeString("RootDirectory", W("/proc/sorvane-root"), 0));
    std::vector<String> messages;
    SettingsStore store;
    // Still true: an unusable chosen root costs one message, and the start goes on with the
    // default root.
    ASSERT_TRUE(SorvaneStartup::run(paths, app.programFolder, &app.sinks, store, [&](const String& m) { messages.push_back(m); }));

    ASSERT_EQ(messages.size(), 1u);
    // The path in the message has no closing slash, while the table's root entry below ends in
    // one.
    EXPECT_EQ(Hcy::GP::toUtf8(messages[0]),
              "Could not initialize Sorvane with root directory set to \"/proc/sorvane-root\" "
              "Reset root directory to default value!\n" +
                  std::string(std::strerror(ENOENT)))
        << "the table's words, then the system's cause";
    const std::string root = home + "/Documents/Halcyra/Sorvane 2.1.2";
    EXPECT_EQ(text(paths.path(SorvanePaths::Root)), root + "/");
    EXPECT_TRUE(fs::is_directory(root + "/Settings"));
}

TEST_F(SorvanePathsTest, NoDefaultRootGivesUp)
{
    // Moves the default root to a place where no folder can be made. No root was chosen in the
    // registry either, so nothing is left to fall back to.
    ScopedEnv badHome("HOME", "/proc/no-such-home");
    SorvanePaths local;
    std::vector<String> messages;
    SettingsStore store;
    EXPECT_FALSE(SorvaneStartup::run(local, app.programFolder, &app.sinks, store, [&](const String& m) { messages.push_back(m); }));
    // With no chosen root there is a single failure to tell, that of the default root.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(Hcy::GP::toUtf8(messages[0]),
              "Could not initialize Sorvane. Could not create default root directory at "
              "\"/proc/no-such-home/Documents/Halcyra/Sorvane 2.1.2\"!\n" +
                  std::string(std::strerror(ENOENT)));
}

TEST_F(SorvanePathsTest, UserFoldersThatCannotBeMadeAreLogged)
{
    const fs::path root = dir / "root";
    fs::create_directories(root);
    // Files in the way of both folders.
    std::ofstream(root / "Settings") << "";
    std::ofstream(root / "History") << "";
    const fs::path loops = dir / "deep" / "er" / "loops";

    paths.init(app.programFolder, &app.sinks);
    paths.setRootFromText(W(root.string()));
    SettingsStore store;
    // Stored without the valid mark. The folder is still created from it, so the text counts here
    // and not the mark.
    store.setValue("Browser.Dir.Loops", SettingValue(W(loops.string())), false);
    CapturingLog log;
    addLogSink(&log);
    std::vector<String> messages;
    // Called on its own, this step succeeds even when the settings and history folders fail: it
    // writes to the log and sends no message. The refusal of such a root is tested further down,
    // through run.
    EXPECT_TRUE(SorvaneStartup::prepareUserFolders(paths, store, [&](const String& m) { messages.push_back(m); }));
    // Taken off before the lines are read without a lock, and before the local sink goes out of
    // scope.
    removeLogSink(&log);
    EXPECT_TRUE(messages.empty());

    auto has = [&](const std::string& needle) {
        for (const auto& l : log.lines)
            if (l.find(needle) != std::string::npos) return true;
        return false;
    };
    EXPECT_TRUE(has("could not create user settings directory"));
    EXPECT_TRUE(has("could not create history directory"));
    // A set loops folder keeps its text and is created with its parents.
    EXPECT_TRUE(fs::is_directory(loops));
    SettingValue v;
    ASSERT_TRUE(store.getValue("Browser.Dir.Loops", v));
    EXPECT_EQ(Hcy::GP::toUtf8(v.text()), loops.string());
}

// A start-up message keeps the table's words exactly and says the cause the
// system gave after them: a full disk is "No space left on device", not
// the "propably write protected" the log's text supposes.
TEST_F(SorvanePathsTest, AStartMessageSaysTheSystemsCauseAfterTheTablesWords)
{
    const String path = W("/home/user/Documents/Halcyra/Sorvane 2.1.2/Sorvane.log");
    const std::string words =
        "Could not initialize Sorvane. Logfile \"/home/user/Documents/Halcyra/Sorvane 2.1.2/Sorvane.log\" could not "
        "be accessed and is propably write protected.";
    // The error number is passed in, so causes that are hard to provoke can be tested directly.
    // The cause follows on a line of its own; an error number of 0 adds neither line break nor
    // text.
    EXPECT_EQ(Hcy::GP::toUtf8(SorvaneStartup::formatMessage("IDS_MSG_ERR_INIT_LOGFILE", path, ENOSPC)),
              words + "\nNo space left on device");
    EXPECT_EQ(Hcy::GP::toUtf8(SorvaneStartup::formatMessage("IDS_MSG_ERR_INIT_LOGFILE", path, EROFS)),
              words + "\nRead-only file system");
    EXPECT_EQ(Hcy::GP::toUtf8(SorvaneStartup::formatMessage("IDS_MSG_ERR_INIT_LOGFILE", path, 0)), words)
        << "no cause, no line";
    EXPECT_EQ(Hcy::GP::toUtf8(SorvaneStartup::formatMessage("IDS_MSG_ERR_INIT_NO_ROOT_DIR", W("/x"), ENOSPC)),
              "Could not initialize Sorvane. Could not create default root directory at \"/x\"!\nNo space left on "
              "device");
}

TEST_F(SorvanePathsTest, LogThatCannotBeOpenedGivesUpTheStart)
{
    // A folder where the log file should be: the log cannot be opened.
    const fs::path chosen = dir / "chosen";
    // Creates the root together with a folder named like the log file. The root itself is usable,
    // so the start gets as far as opening the log and fails there with EISDIR.
    fs::create_directories(chosen / "Sorvane.log");
    ASSERT_TRUE(Hcy::GP::Registry::writeString("RootDirectory", W(chosen.string()), 0));
    std::vector<String> messages;
    SettingsStore store;
    EXPECT_FALSE(SorvaneStartup::run(paths, app.programFolder, &app.sinks, store, [&](const String& m) { messages.push_back(m); }));

    ASSERT_EQ(messages.size(), 1u);
    // The table's own words, then the system's cause.
    EXPECT_EQ(Hcy::GP::toUtf8(messages[0]), "Could not initialize Sorvane. Logfile \"" + chosen.string() +
                                                 "/Sorvane.log\" could not be accessed and is propably write protected.\n" +
                                                 std::strerror(EISDIR));
    EXPECT_FALSE(isLogOpen());
    // Given up before the browser folders were filled in.
    SettingValue v;
    // The log is opened before the browser folders are handled, so a start given up at the log
    // leaves the store without these defaults.
    EXPECT_FALSE(store.tryGetValue("Browser.Dir.Recordings", v));
}

// A root in which the user's folders cannot be made is no usable root: the
// user is told with the root messages instead of starting without settings
// and history folders. Files standing where the folders belong stand in for
// a write-protected place, which the superuser running the tests could write.
TEST_F(SorvanePathsTest, RootThatCannotHoldTheUserFoldersIsReported)
{
    // Two choices combined: whether the blocked root is the chosen or the default one, and which
    // of the two user folders a file blocks.
    struct Case {
        const char* name;
        bool chosenRoot;
        const char* blocked;
    };
    for (const Case& c : {Case{"chosen root, settings", true, "Settings"}, Case{"chosen root, history", true, "History"},
                          Case{"default root, settings", false, "Settings"},
                          Case{"default root, history", false, "History"}}) {
        SCOPED_TRACE(c.name);
        // Each case gets its own home, hiding the fixture's member of the same name. Otherwise a
        // default root made by one case would be found by the next.
        TestSupport::TempDir home;
        ScopedEnv envHome("HOME", home.str());
        const std::string defaultRoot = home.str() + "/Documents/Halcyra/Sorvane 2.1.2";
        const fs::path chosen = home / "chosen";
        const fs::path blockedRoot = c.chosenRoot ? chosen : fs::path(defaultRoot);
        // The root itself exists already, so the failure can come only from the folder inside it.
        fs::create_directories(blockedRoot);
        std::ofstream(blockedRoot / c.blocked) << "";
        // Written in each round, with an empty text for the default root, because the registry
        // stays open across the cases and would keep the previous choice.
        ASSERT_TRUE(Hcy::GP::Registry::writeString("RootDirectory", c.chosenRoot ? W(chosen.string()) : String(), 0));

        SorvanePaths local;
        std::vector<String> messages;
        SettingsStore store;
        const bool started =
            SorvaneStartup::run(local, app.programFolder, &app.sinks, store, [&](const String& m) { messages.push_back(m); });
        // Closed inside the round, since the log lies in this round's temporary home, which goes
        // away at its end. It also comes before the assertions, which may leave the test early.
        closeLog();
        ASSERT_EQ(messages.size(), 1u);
        // The same obstacle ends differently: a blocked chosen root still leaves the default root
        // to start with, a blocked default root leaves nothing.
        if (c.chosenRoot) {
            // Back to the default root, which holds them.
            EXPECT_TRUE(started);
            // A file stands where the folder belongs.
            EXPECT_EQ(Hcy::GP::toUtf8(messages[0]), "Could not initialize Sorvane with root directory set to \"" +
                                                        chosen.string() + "\" Reset root directory to default value!\n" +
                                                        std::strerror(EEXIST));
            EXPECT_EQ(text(local.path(SorvanePaths::Root)), defaultRoot + "/");
            EXPECT_TRUE(fs::is_directory(defaultRoot + "/Settings"));
            EXPECT_TRUE(fs::is_directory(defaultRoot + "/History"));
        } else {
            EXPECT_FALSE(started);
            EXPECT_EQ(Hcy::GP::toUtf8(messages[0]),
                      "Could not initialize Sorvane. Could not create default root directory at \"" + defaultRoot +
                          "\"!\n" + std::strerror(EEXIST));
        }
    }
}

TEST_F(SorvanePathsTest, StoredRootIsReadAtNextStart)
{
    paths.init(app.programFolder, &app.sinks);
    SorvaneStartup::applyRootFromRegistry(paths);
    const FileName chosen(W("/srv/sorvane/"));
    ASSERT_TRUE(SorvaneStartup::storeRootDirectory(paths, &chosen));
    String stored;
    ASSERT_TRUE(Hcy::GP::Registry::readString("RootDirectory", String(), stored, 0));
    // Stored without the closing slash: "/srv/sorvane/" is written as "/srv/sorvane", and reading
    // it back adds the slash again.
    EXPECT_EQ(Hcy::GP::toUtf8(stored), "/srv/sorvane");

    // A second table stands for the next start. It shares nothing with the first but the registry
    // and the application, so the root it shows must have come from the stored value.
    SorvanePaths next;
    next.init(app.programFolder, &app.sinks);
    SorvaneStartup::applyRootFromRegistry(next);
    EXPECT_EQ(text(next.path(SorvanePaths::UserSettings)), "/srv/sorvane/Settings/");
}

TEST_F(SorvanePathsTest, DestroyedTableLeavesTheObserverList)
{
    {
        SorvanePaths temporary;
        temporary.init(app.programFolder, &app.sinks);
        EXPECT_EQ(SorvanePaths::instance(), &temporary);
    }
    // The destructor clears the global pointer as well, so later callers get null and not the
    // address of a dead table.
    EXPECT_EQ(SorvanePaths::instance(), nullptr);
    SettingsStore store;
    app.settingsApplied(store); // must not reach the destroyed table
    EXPECT_FALSE(app.sinks.contains(static_cast<IAppBaseSink*>(&paths)));
}
